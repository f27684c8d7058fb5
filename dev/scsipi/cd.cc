// CD and DVD drives on a SCSI or ATAPI bus as read-mostly disks: the
// medium's block size and size at first open, a fabricated label, READ and
// WRITE commands from buffer requests, and bounced reads when the label's
// sectors are smaller than the drive's blocks.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/conf.h"
#include "sys/param.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/disk.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/pmf.h"
#include "sys/timevar.h"
#include "sys/proc.h"
#include "sys/vnode.h"
#include "common/lib/libprop/proplib.h"
#include "kern/kern_physio.h"
#include "lib/libkern/libkern.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/cdvar.h"
#include "dev/scsipi/scsipi_disk.h"

// Runs optical drives as disks behind the block and character switches. The first open measures
// the medium, sets PSTATE_MEDIA_IN and builds a label; then cdstrategy converts buffers to drive
// blocks and queues them, and cdstart turns them into commands. Reads that do not fall on drive
// blocks go piecewise through cd_bounce_piece and cdbounce. cdioctl serves audio, tables of
// contents, disc and track information and write setup with commands of its own. The shared state
// is in cd_private: the label, the medium's params and the queue, which is filled at splbio, while
// sc_lock serialises open, close and label changes.
extern struct cfdriver cd_cd;
extern const struct bdevsw cd_bdevsw;
extern const struct cdevsw cd_cdevsw;

namespace {

// cdstrategy passes the first two, as one yes or no, to scsipi_disk_strategy_ok; cdminphys passes
// on CDF_ANCIENT, which cdattach sets for a SCSI device that reports ANSI version 0.
constexpr int CDF_WLABEL = 0x04, CDF_LABELLING = 0x08, CDF_ANCIENT = 0x10;
// Size of the bounce area and so the largest single device read of a bounced request. The
// allocation and its frees must all use this size.
constexpr int CD_MAXBOUNCE = 65536;

// Eight minors per unit: minor 19 is unit 2, partition 3.
inline int cdunit(dev_t d) { return (int)(minor(d) / 8); }
inline int cdpart(dev_t d) { return (int)(minor(d) % 8); }

struct cd_private *
cd_lookup(dev_t dev)
{
	return (struct cd_private *)device_lookup_private(&cd_cd, cdunit(dev));
}

// Progress of one bounced request, carried in b_private from read to read. After each read cb_doff
// grows and cb_resid shrinks by cb_bcount, so their sum stays the request's b_bcount. One read is
// outstanding at a time, which is why one record and one bounce area are enough.
struct cd_bounce_state {
	struct buf *cb_obp;	// the requesting buffer
	int cb_doff;		// offset reached in its data
	int cb_soff;		// offset of the wanted bytes in the device read
	int cb_resid;		// bytes still to deliver
	int cb_bcount;		// bytes the current device read delivers
};

const struct scsipi_match_pattern cd_patterns[] = {
	{5, 1, "", "", ""},
	{4, 1, "", "", ""},
	{0, 1, "NEC                 CD-ROM DRIVE:260", "", ""},
};

uint32_t
be32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void
put_be32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

void cdstart(struct scsipi_periph *);
void cddone(struct scsipi_xfer *, int);
int cd_interpret_sense(struct scsipi_xfer *);
void cdminphys(struct buf *);

const struct periphsw cd_switch = {cd_interpret_sense, cdstart, nullptr, cddone};

}  // namespace

void cdstrategy(struct buf *);
const struct dkdriver cddkdriver = {cdstrategy, nullptr};

int
cdmatch(device_t, cfdata_t, void *aux)
{
	return scsipi_disk_match(aux, cd_patterns, sizeof(cd_patterns) / sizeof(cd_patterns[0]),
	    sizeof(cd_patterns[0]));
}

void
cdattach(device_t, device_t self, void *aux)
{
	auto *cd = (struct cd_private *)device_private(self);
	auto *sa = (struct scsipi_attach_info *)aux;
	struct scsipi_periph *periph = sa->sa_periph;
	struct scsipi_channel *chan = periph->periph_bus;
	cd->sc_dev = self;
	mutex_init(&cd->sc_lock, MUTEX_DEFAULT, IPL_NONE);
	if (scsipi_bustype_kind(chan->chn_btype) == SCSIPI_BUSTYPE_SCSI && periph->periph_ansi == 0)
		cd->flags |= CDF_ANCIENT;
	bufq_alloc(&cd->buf_queue, "disksort", BUFQ_SORT_RAWBLOCK);
	callout_init(&cd->sc_callout, 0);
	cd->sc_periph = periph;
	scsipi_disk_attach(self, periph, &cd_switch, &cd->sc_dk, &cddkdriver);
	aprint_normal("\n");
	aprint_naive("\n");
	rnd_attach_source(&cd->rnd_source, device_xname(self), RND_TYPE_DISK, 0);
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
}

int
cddetach(device_t self, int)
{
	auto *cd = (struct cd_private *)device_private(self);
	// Revoking and draining come before the teardown, because the open and close paths take
	// sc_lock and the queue must be empty of work before the disk goes.
	scsipi_disk_revoke(self, &cd_bdevsw, &cd_cdevsw, &cd->sc_callout);
	scsipi_disk_drain(cd->sc_periph, cd->buf_queue);
	mutex_destroy(&cd->sc_lock);
	scsipi_disk_gone(self, &cd->sc_dk, nullptr, &cd->rnd_source);
	return 0;
}

// Asks the drive to use 2048-byte blocks through the block descriptor of
// the mode parameters; 0 when it took them.
int
cd_setblksize(struct scsipi_periph *periph)
{
	bool big = (periph->periph_quirkbits & QUIRK_BIG_CMDS_ONLY) != 0;
	uint8_t buf[16];
	memset(buf, 0, sizeof(buf));
	int hdr = big ? 8 : 4, len = hdr + 8;
	int error = big ? scsipi_mode_sense_big(periph, 0, 0, buf, len, 0, 4, 20000) :
	    scsipi_mode_sense(periph, 0, 0, buf, len, 0, 4, 20000);
	if (error != 0)
		return error;
	// The block size travels in a block descriptor; if the drive returns none there is nothing to
	// edit.
	int desclen = big ? (buf[6] << 8 | buf[7]) : buf[3];
	if (desclen == 0) {
		printf("cd_setblksize: trying to change bsize, but no blk_desc\n");
		return EINVAL;
	}
	uint8_t *bd = buf + hdr;
	// Bytes 5 to 7 of the descriptor hold the block length, high byte first. Finding 2048 there
	// already counts as a failure, since a select would change nothing, and cdopen then keeps the
	// size the drive reported.
	if ((bd[5] << 16 | bd[6] << 8 | bd[7]) == 2048) {
		printf("cd_setblksize: trying to change bsize, but blk_desc is correct\n");
		return EINVAL;
	}
	bd[5] = 0;
	bd[6] = 2048 >> 8;
	bd[7] = 0;
	// The sensed data goes back as the parameter list of the select, where the length field at its
	// start is reserved and must be zero.
	buf[0] = 0;
	if (big) {
		buf[1] = 0;
		return scsipi_mode_select_big(periph, 0x10, buf, len, 0, 4, 20000);
	}
	return scsipi_mode_select(periph, 0x10, buf, len, 0, 4, 20000);
}

// Both outputs must be preset by the caller: with QUIRK_SKIP_CAPACITY this returns 0 and leaves
// them alone, and when the first command fails they are untouched too. The two later commands are
// optional refinements, so their failure does not change the result.
int
read_cd_capacity(struct scsipi_periph *periph, uint32_t *blksize, uint32_t *size)
{
	if (periph->periph_quirkbits & QUIRK_SKIP_CAPACITY)
		return 0;
	uint8_t cmd[10] = {0x25};
	uint8_t data[8];
	int error = scsipi_command(periph, cmd, 10, data, 8, 4, 30000, nullptr, XS_CTL_IN);
	if (error != 0)
		return error;
	*blksize = be32(data + 4);
	*size = be32(data);
	// cdstrategy divides by the sector size in units of DEV_BSIZE, so a size below 512 or not a
	// multiple of it cannot be used. A reported 2352, for instance, becomes 2048.
	if (*blksize < 512 || *blksize % 512 != 0)
		*blksize = 2048;
	// The last track of the last session, where the drive tells it.
	uint8_t di[34];
	uint8_t dcmd[10] = {0x51, 0, 0, 0, 0, 0, 0, 0, sizeof(di), 0};
	if (scsipi_command(periph, dcmd, 10, di, sizeof(di), 4, 30000, nullptr,
	    XS_CTL_IN | XS_CTL_QUIET) == 0) {
		// The track number's low byte is at 6 and its high byte at 11: 0x02 and 0x01 make track
		// 258.
		uint32_t track = (uint32_t)di[11] << 8 | di[6];
		uint8_t ti[36];
		uint8_t tcmd[10] = {0x52, 1, 0, 0, 0, 0, 0, 0, sizeof(ti), 0};
		put_be32(tcmd + 2, track);
		if (scsipi_command(periph, tcmd, 10, ti, sizeof(ti), 4, 30000, nullptr,
		    XS_CTL_IN | XS_CTL_QUIET) == 0) {
			// Track start plus track size is the first block past that track, so 10000 and 5000
			// give 15000. A sum of 99 or less is disbelieved and the earlier capacity stands.
			uint32_t sz = be32(ti + 8) + be32(ti + 24);
			if (sz > 99)
				*size = sz;
		}
	}
	// An implausibly small size, zero included, is replaced, so whenever the drive was really
	// asked a success comes with a nonzero size.
	if (*size <= 99)
		*size = 400000;
	return 0;
}

namespace {

// Finds where the last session starts. The address counts only if the reply is complete (its
// length excludes its own two bytes, so 12 bytes report 10) and that session's first track is 2 or
// higher; otherwise *addr is 0, the start of the disc. On a command error *addr is left alone.
int
cdreadmsaddr(struct cd_private *cd, int *addr)
{
	uint8_t data[12];
	uint8_t cmd[10] = {0x43, 0, 0, 0, 0, 0, 0, 0, sizeof(data), 0x40};
	int error = scsipi_command(cd->sc_periph, cmd, 10, data, sizeof(data), 4, 30000, nullptr,
	    XS_CTL_IN | XS_CTL_QUIET);
	if (error != 0)
		return error;
	uint32_t len, a;
	if (cd->sc_periph->periph_quirkbits & QUIRK_TOC_LITTLE_ENDIAN) {
		len = (uint32_t)data[1] << 8 | data[0];
		a = (uint32_t)data[11] << 24 | data[10] << 16 | data[9] << 8 | data[8];
	} else {
		len = (uint32_t)data[0] << 8 | data[1];
		a = be32(data + 8);
	}
	*addr = (len >= 10 && data[6] >= 2) ? (int)a : 0;
	return 0;
}

}  // namespace

// Builds a label from params alone, with the raw geometry invented: at 100 sectors per cylinder,
// 330000 sectors give 3301 cylinders, the extra one covering any remainder. It asks the drive for
// the last session, and a refusal there just means address 0.
void
cdgetdefaultlabel(struct cd_private *cd, struct disklabel *lp)
{
	memset(lp, 0, sizeof(*lp));
	lp->d_secsize = cd->params.blksize;
	lp->d_ntracks = 1;
	lp->d_nsectors = 100;
	lp->d_secpercyl = 100;
	lp->d_ncylinders = cd->params.disksize / 100 + 1;
	bool scsi = scsipi_bustype_kind(cd->sc_periph->periph_bus->chn_btype) == SCSIPI_BUSTYPE_SCSI;
	lp->d_type = scsi ? 4 : 13;
	strncpy(lp->d_typename, "optical media", sizeof(lp->d_typename));
	strncpy(lp->d_packname, "fictitious", sizeof(lp->d_packname));
	lp->d_secperunit = cd->params.disksize;
	lp->d_rpm = 300;
	lp->d_interleave = 1;
	lp->d_flags = 0x21;
	int msaddr = 0;
	if (cdreadmsaddr(cd, &msaddr) != 0)
		msaddr = 0;
	lp->d_partitions[0].p_offset = 0;
	lp->d_partitions[0].p_size = lp->d_secperunit;
	lp->d_partitions[0].p_fstype = FS_ISO9660;
	// The last session's start sits where other labels keep the fragment size.
	lp->d_partitions[0].p_fsize = (uint32_t)msaddr;
	scsipi_disk_label_finish(lp, FS_UDF);
}

namespace {

void
cdgetdisklabel(struct cd_private *cd)
{
	struct disklabel *lp = cd->sc_dk.dk_label;
	memset(cd->sc_dk.dk_cpulabel, 0, sizeof(*cd->sc_dk.dk_cpulabel));
	// The default label has to be in place first: readdisklabel reads through cdstrategy, which
	// divides by the label's d_secsize.
	cdgetdefaultlabel(cd, lp);
	dev_t rawdev = makedev((uint32_t)bdevsw_lookup_major(&cd_bdevsw),
	    (uint32_t)(device_unit(cd->sc_dev) * 8 + RAW_PART));
	const char *errstring = readdisklabel(rawdev, cdstrategy, lp, cd->sc_dk.dk_cpulabel);
	if (errstring != nullptr) {
		aprint_error_dev(cd->sc_dev, "%s\n", errstring);
		// A failed read may have left parts of a label in either structure, so both are reset and
		// the default is built again.
		memset(cd->sc_dk.dk_cpulabel, 0, sizeof(*cd->sc_dk.dk_cpulabel));
		cdgetdefaultlabel(cd, lp);
	}
}

}  // namespace

namespace {

void
cd_set_disk_info(struct cd_private *cd)
{
	prop_dictionary_t geom = prop_dictionary_create();
	prop_dictionary_set_uint64(geom, "sectors-per-unit", cd->params.disksize);
	prop_dictionary_set_uint32(geom, "sector-size", cd->params.blksize);
	scsipi_disk_set_info(cd->sc_dev, &cd->sc_dk, geom);
}

}  // namespace

// The first open readies the drive, locks the medium in and measures it unless PSTATE_MEDIA_IN
// still stands; later opens check the medium and the partition. A raw character open succeeds even
// when readying, locking or measuring fails, so that requests such as closing the tray can reach
// an empty drive.
int
cdopen(dev_t dev, int flag, int fmt, struct lwp *)
{
	struct cd_private *cd = cd_lookup(dev);
	if (cd == nullptr)
		return ENXIO;
	struct scsipi_periph *periph = cd->sc_periph;
	struct scsipi_adapter *adapt = periph->periph_bus->chn_hba;
	int part = cdpart(dev);
	bool rawopen = part == RAW_PART && fmt == S_IFCHR;
	int error = 0;
	(void)flag;
	// The adapter reference belongs to the set of open partitions: the first open takes it and the
	// last cdclose drops it.
	if (cd->sc_dk.dk_openmask == 0) {
		error = scsipi_adapter_addref(adapt);
		if (error != 0)
			return error;
	}
	mutex_enter(&cd->sc_lock);
	if ((periph->periph_state & PSTATE_IN_USE) == 0) {
		// If this fails on a raw open, the code at out still returns 0. PSTATE_IN_USE stays clear
		// in that case, so the next open tries the drive again.
		error = scsipi_disk_ready(periph, rawopen ? XS_CTL_QUIET : 0);
		if (error != 0) {
			if (rawopen)
				goto out;
			goto bad3;
		}
		periph->periph_state |= PSTATE_IN_USE;
		error = scsipi_prevent(periph, 1, XS_CTL_OK_MEDIACHG | XS_CTL_OK_ILLREQ);
		if (error != 0) {
			if (rawopen) {
				error = 0;
				goto out;
			}
			goto bad;
		}
		if ((periph->periph_state & PSTATE_MEDIA_IN) == 0) {
			uint32_t bsize = 2048, size = 0;
			// The capacity is counted in the drive's current blocks, so after a successful switch
			// to 2048 bytes it must be read a second time; the first count would be in the old
			// unit.
			int cerr = read_cd_capacity(periph, &bsize, &size);
			if (cerr == 0 && bsize != 2048 &&
			    (periph->periph_quirkbits & QUIRK_SKIP_CAPACITY) == 0 &&
			    cd_setblksize(periph) == 0) {
				bsize = 2048;
				cerr = read_cd_capacity(periph, &bsize, &size);
			}
			if (cerr != 0 || (periph->periph_quirkbits & QUIRK_SKIP_CAPACITY)) {
				// The medium opens with the fallback values.
				bsize = 2048;
				size = 400000;
			}
			cd->params.blksize = bsize;
			cd->params.disksize = size;
			// The product is formed in 64 bits because it can pass 32: 2295104 blocks of 2048
			// bytes are about 4.7 billion bytes, and the result is 9180416 units of 512.
			cd->params.disksize512 = (uint32_t)((uint64_t)size * bsize / 512);
			if (size == 0) {
				error = ENXIO;
				if (rawopen) {
					error = 0;
					goto out;
				}
				goto bad;
			}
			disk_blocksize(&cd->sc_dk, (int)bsize);
			// Must precede cdgetdisklabel: its read passes through cdstart, which fails buffers
			// with EIO while this bit is clear.
			periph->periph_state |= PSTATE_MEDIA_IN;
			cdgetdisklabel(cd);
			cd_set_disk_info(cd);
		}
	} else if ((periph->periph_state & PSTATE_MEDIA_IN) == 0) {
		if (!rawopen) {
			error = EIO;
			goto bad3;
		}
		goto out;
	}
	if (!scsipi_disk_has_part(&cd->sc_dk, part)) {
		error = ENXIO;
		goto bad;
	}
out:
	disk_set_openmask(&cd->sc_dk, part, fmt, true);
	mutex_exit(&cd->sc_lock);
	return 0;
bad:
	scsipi_disk_open_failed(periph, &cd->sc_dk, true, true,
	    XS_CTL_OK_MEDIACHG | XS_CTL_OK_ILLREQ);
	mutex_exit(&cd->sc_lock);
	return error;
bad3:
	// Nothing was marked in use or locked in by an open that ends here, so unlike the path above
	// it asks for no undoing of those and drops sc_lock first.
	mutex_exit(&cd->sc_lock);
	scsipi_disk_open_failed(periph, &cd->sc_dk, false, false, 0);
	return error;
}

int
cdclose(dev_t dev, int, int fmt, struct lwp *)
{
	struct cd_private *cd = cd_lookup(dev);
	struct scsipi_periph *periph = cd->sc_periph;
	int part = cdpart(dev);
	struct disklabel *lp = cd->sc_dk.dk_label;
	int silent = 0;
	// Closing the raw partition of a medium without a usable label keeps the closing commands
	// quiet. That means a label with no partitions, or one with more than two whose raw partition
	// is unused.
	if (part == RAW_PART && (lp->d_npartitions == 0 || (lp->d_npartitions > 2 &&
	    lp->d_partitions[RAW_PART].p_fstype == FS_UNUSED)))
		silent = XS_CTL_QUIET;
	mutex_enter(&cd->sc_lock);
	disk_set_openmask(&cd->sc_dk, part, fmt, false);
	if (cd->sc_dk.dk_openmask == 0) {
		// The last close flushes the drive's cache and waits for outstanding transfers before it
		// unlocks the medium; the other order would let the disc out while data is still on its
		// way.
		uint8_t cmd[10] = {0x35};
		(void)scsipi_command(periph, cmd, 10, nullptr, 0, 4, 30000, nullptr,
		    silent | XS_CTL_OK_ILLREQ);
		scsipi_wait_drain(periph);
		(void)scsipi_prevent(periph, 0, silent | XS_CTL_OK_NOTREADY | XS_CTL_OK_MEDIACHG |
		    XS_CTL_OK_ILLREQ);
		// PSTATE_MEDIA_IN is left as it is, so reopening an unchanged disc can skip the measuring
		// and the label read.
		periph->periph_state &= ~PSTATE_IN_USE;
		scsipi_wait_drain(periph);
		scsipi_adapter_delref(periph->periph_bus->chn_hba);
	}
	mutex_exit(&cd->sc_lock);
	return 0;
}

namespace {

// Queues one device read of a bounced request, from the given label sector.
int
cd_bounce_piece(struct cd_private *cd, struct cd_bounce_state *bs, struct buf *obp,
    uint64_t sector, void *area)
{
	// Widens the wanted range to whole drive blocks. Label sector 5 of 512 bytes is byte 2560, so
	// with 2048-byte blocks the read starts at block 1 and the wanted bytes lie 512 into it. For
	// 4096 wanted bytes, 512 + 4096 rounds up to three blocks, or 6144 bytes.
	uint32_t secsize = cd->sc_dk.dk_label->d_secsize, blksize = cd->params.blksize;
	uint64_t pos = sector * secsize;
	bs->cb_soff = (int)(pos % blksize);
	bs->cb_bcount = bs->cb_resid;
	uint64_t count = blksize * (((uint64_t)bs->cb_soff + (uint64_t)bs->cb_resid + blksize - 1) /
	    blksize);
	// A read too big for the area is cut to it and delivers what is left after the skipped head:
	// with cb_soff 512 that is 65024 bytes, and cdbounce requests the rest.
	if (count > CD_MAXBOUNCE) {
		count = CD_MAXBOUNCE;
		bs->cb_bcount = CD_MAXBOUNCE - bs->cb_soff;
	}
	// Called without permission to sleep, since cdbounce comes here from I/O completion. On ENOMEM
	// nothing has been queued, and area and bs still belong to the caller.
	struct buf *nbp = getiobuf(nullptr, false);
	if (nbp == nullptr)
		return ENOMEM;
	nbp->b_data = area;
	nbp->b_error = 0;
	nbp->b_proc = obp->b_proc;
	nbp->b_bcount = nbp->b_bufsize = (int)count;
	nbp->b_rawblkno = (daddr_t)(pos / blksize);
	nbp->b_blkno = nbp->b_rawblkno;
	nbp->b_flags = obp->b_flags | B_READ;
	nbp->b_oflags = obp->b_oflags;
	nbp->b_cflags = obp->b_cflags;
	// From here on cdbounce is responsible for area and bs, which travel in b_data and b_private.
	nbp->b_iodone = cdbounce;
	nbp->b_private = bs;
	nbp->b_dev = obp->b_dev;
	int s = splbio();
	bufq_put(cd->buf_queue, nbp);
	cdstart(cd->sc_periph);
	splx(s);
	return 0;
}

}  // namespace

// Completion of one device read: copies the wanted bytes into the original buffer, then either
// queues the next piece or finishes the request and frees area and bs.
void
cdbounce(struct buf *bp)
{
	auto *bs = (struct cd_bounce_state *)bp->b_private;
	struct buf *obp = bs->cb_obp;
	struct cd_private *cd = cd_lookup(obp->b_dev);
	void *area = bp->b_data;
	int error = bp->b_error;
	if (error == 0) {
		memcpy((char *)obp->b_data + bs->cb_doff, (char *)area + bs->cb_soff,
		    (size_t)bs->cb_bcount);
		bs->cb_doff += bs->cb_bcount;
		bs->cb_resid -= bs->cb_bcount;
		if (bs->cb_resid > 0) {
			uint32_t secsize = cd->sc_dk.dk_label->d_secsize;
			// The original buffer's b_rawblkno holds its first label sector, put there by
			// cdstrategy, so the next piece starts at that plus the bytes delivered so far. After
			// 65024 bytes in 512-byte sectors that is 127 sectors further on.
			uint64_t next = (uint64_t)obp->b_rawblkno +
			    (uint64_t)(obp->b_bcount - bs->cb_resid) / secsize;
			// The area serves the next read too, so it is detached from the finished buffer before
			// that goes back to the pool.
			bp->b_data = nullptr;
			putiobuf(bp);
			if (cd_bounce_piece(cd, bs, obp, next, area) == 0)
				return;
			error = ENOMEM;
			// The finished buffer has already been given back; the null keeps the code below from
			// using or releasing it again.
			bp = nullptr;
		}
	}
	obp->b_error = error;
	// An error in a later piece reports the whole request as undelivered, even though earlier
	// pieces were copied.
	obp->b_resid = error != 0 ? obp->b_bcount : (bp != nullptr ? bp->b_resid : 0);
	kmem_free(area, CD_MAXBOUNCE);
	kmem_free(bs, sizeof(*bs));
	if (bp != nullptr) {
		bp->b_data = nullptr;
		putiobuf(bp);
	}
	// Comes last because it hands the original buffer back to its owner, after which it must not
	// be touched.
	biodone(obp);
}

void
cdstrategy(struct buf *bp)
{
	struct cd_private *cd = cd_lookup(bp->b_dev);
	if (cd == nullptr) {
		scsipi_buf_fail(bp, ENXIO);
		return;
	}
	struct scsipi_periph *periph = cd->sc_periph;
	struct disklabel *lp = cd->sc_dk.dk_label;
	int part = cdpart(bp->b_dev);
	if (!scsipi_disk_strategy_ok(periph, bp, true, &cd->sc_dk, part == RAW_PART,
		(cd->flags & (CDF_WLABEL | CDF_LABELLING)) != 0, cd->params.disksize512))
		return;
	// b_blkno counts units of DEV_BSIZE: with 2048-byte sectors, block 64 is sector 16. A
	// d_secsize below DEV_BSIZE would make the divisor zero.
	uint64_t sector = (uint64_t)bp->b_blkno / (lp->d_secsize / DEV_BSIZE);
	if (part != RAW_PART)
		sector += lp->d_partitions[part].p_offset;
	bp->b_rawblkno = (daddr_t)sector;
	uint32_t blksize = cd->params.blksize;
	if (lp->d_secsize != blksize) {
		uint64_t pos = sector * lp->d_secsize;
		// Label sectors and drive blocks differ in size here. A request that covers whole drive
		// blocks just has its number converted, so sector 8 of 512 bytes becomes block 2; any
		// other has to be bounced.
		if ((uint32_t)bp->b_bcount % blksize == 0 && pos % blksize == 0) {
			bp->b_rawblkno = (daddr_t)(pos / blksize);
		} else {
			// Writing part of a drive block would mean reading it, merging and writing it back.
			// That is not done, so such writes fail with EACCES.
			if ((bp->b_flags & B_READ) == 0) {
				scsipi_buf_fail(bp, EACCES);
				return;
			}
			// Neither allocation may sleep, so running out is an ordinary outcome that fails the
			// buffer with ENOMEM; whichever piece was obtained is freed first.
			auto *bs = (struct cd_bounce_state *)kmem_zalloc(sizeof(struct cd_bounce_state),
			    KM_NOSLEEP);
			void *area = bs != nullptr ? kmem_alloc(CD_MAXBOUNCE, KM_NOSLEEP) : nullptr;
			if (area == nullptr) {
				if (bs != nullptr)
					kmem_free(bs, sizeof(*bs));
				scsipi_buf_fail(bp, ENOMEM);
				return;
			}
			bs->cb_obp = bp;
			bs->cb_resid = bp->b_bcount;
			if (cd_bounce_piece(cd, bs, bp, sector, area) != 0) {
				kmem_free(area, CD_MAXBOUNCE);
				kmem_free(bs, sizeof(*bs));
				scsipi_buf_fail(bp, ENOMEM);
			}
			return;
		}
	}
	// Blocks disk completions while the queue changes and cdstart looks at it.
	int s = splbio();
	bufq_put(cd->buf_queue, bp);
	cdstart(periph);
	splx(s);
}

namespace {

// Sends queued buffers to the drive for as long as it has free slots. It is called after each
// buffer is queued, is the start routine in cd_switch, and runs again through the restart callout
// when transfer records were short.
void
cdstart(struct scsipi_periph *periph)
{
	auto *cd = (struct cd_private *)device_private(periph->periph_dev);
	while (periph->periph_inuse < periph->periph_slots) {
		// A thread waiting for a transfer record goes first.
		if (periph->periph_state & PSTATE_WAIT_XS) {
			// Returns at once so that the woken thread gets the slot; carrying on with the loop
			// would use it up for a buffer.
			periph->periph_state &= ~PSTATE_WAIT_XS;
			wakeup(periph);
			return;
		}
		// The medium went: what is queued was meant for it.
		if ((periph->periph_state & PSTATE_MEDIA_IN) == 0) {
			struct buf *bp = bufq_get(cd->buf_queue);
			if (bp == nullptr)
				return;
			scsipi_buf_fail(bp, EIO);
			continue;
		}
		// The buffer is looked at but left queued, because without a transfer record it must still
		// be at the head for the next attempt.
		struct buf *bp = bufq_peek(cd->buf_queue);
		if (bp == nullptr)
			return;
		uint32_t blksize = cd->params.blksize;
		// Rounds up to whole blocks: 3000 bytes with 2048-byte blocks need two.
		uint32_t nblks = (uint32_t)(((uint64_t)bp->b_bcount + blksize - 1) / blksize);
		uint64_t blkno = (uint64_t)bp->b_rawblkno;
		uint8_t cmd[10];
		int len;
		bool reading = (bp->b_flags & B_READ) != 0;
		memset(cmd, 0, sizeof(cmd));
		// The short form has 21 bits for the block and 8 for the count, so anything larger, or a
		// drive that takes no short commands, gets the 10-byte form. Block 0x12345 with 16 blocks
		// is coded as 01 23 45 10 in bytes 1 to 4.
		if (blkno < (1u << 21) && nblks < 256 &&
		    !(periph->periph_quirkbits & QUIRK_BIG_CMDS_ONLY)) {
			cmd[0] = reading ? 0x08 : 0x0a;
			cmd[1] = (uint8_t)((blkno >> 16) & 0x1f);
			cmd[2] = (uint8_t)(blkno >> 8);
			cmd[3] = (uint8_t)blkno;
			cmd[4] = (uint8_t)nblks;
			len = 6;
		} else {
			cmd[0] = reading ? 0x28 : 0x2a;
			put_be32(cmd + 2, (uint32_t)blkno);
			cmd[7] = (uint8_t)(nblks >> 8);
			cmd[8] = (uint8_t)nblks;
			len = 10;
		}
		// Counted as busy before the transfer record is asked for, so the failure path below has
		// to balance it with an unbusy of zero bytes.
		disk_busy(&cd->sc_dk);
		struct scsipi_xfer *xs = scsipi_get_xs(periph, XS_CTL_NOWAIT | XS_CTL_ASYNC |
		    XS_CTL_TAG_SIMPLE | (reading ? XS_CTL_IN : XS_CTL_OUT));
		if (xs == nullptr) {
			// No transfer record: try again in half a second.
			disk_unbusy(&cd->sc_dk, 0, reading);
			callout_reset(&cd->sc_callout, hz / 2, scsipi_periph_restart, periph);
			return;
		}
		memcpy(xs->xs_cdbbuf, cmd, (size_t)len);
		xs->xs_cdb = xs->xs_cdbbuf;
		xs->xs_cdblen = len;
		xs->xs_databuf = (uint8_t *)bp->b_data;
		xs->xs_buflen = bp->b_bcount;
		xs->xs_tries_left = 4;
		xs->xs_time_ms = 30000;
		// Ties the buffer to the transfer; the peeked buffer leaves the queue just after this,
		// before the command starts.
		xs->xs_iobuf = bp;
		(void)bufq_get(cd->buf_queue);
		(void)scsipi_execute_xs(xs);
	}
}

void
cddone(struct scsipi_xfer *xs, int error)
{
	auto *cd = (struct cd_private *)device_private(xs->xs_owner->periph_dev);
	scsipi_disk_done(xs, error, &cd->sc_dk, &cd->rnd_source);
}

// Deals with a drive that is still getting ready: sense key 2, code 04. Qualifier 01 holds the
// periph for five seconds, 07 and 08 for half a second, and ERESTART repeats the command after the
// pause. Anything else is left to the general code.
int
cd_interpret_sense(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_owner;
	const uint8_t *sense = xs->xs_sensebuf;
	// Bit 7 is not part of the response code. Codes 0x70 and 0x71 are the fixed format, where the
	// key, code and qualifier sit in bytes 2, 12 and 13 as read below.
	int code = sense[0] & 0x7f;
	if (xs->xs_result != XS_R_HAVE_SENSE || (code != 0x70 && code != 0x71))
		return SCSIPI_EPASSTHROUGH;
	if ((sense[2] & 0xf) != 2 || sense[12] != 0x04)
		return SCSIPI_EPASSTHROUGH;
	int ticks;
	if (sense[13] == 0x01)
		ticks = 5 * hz;
	else if (sense[13] == 0x07 || sense[13] == 0x08)
		ticks = hz / 2;
	else
		return SCSIPI_EPASSTHROUGH;
	scsipi_periph_hold_for(periph, ticks);
	return ERESTART;
}

void
cdminphys(struct buf *bp)
{
	struct cd_private *cd = cd_lookup(bp->b_dev);
	scsipi_disk_minphys(bp, cd->sc_periph, (cd->flags & CDF_ANCIENT) != 0,
	    cd->sc_dk.dk_label->d_secsize);
}

}  // namespace

// physio sizes each piece with cdminphys and passes it to cdstrategy, so raw reads get the same
// conversion and bouncing as block reads.
int
cdread(dev_t dev, struct uio *uio, int)
{
	return physio(cdstrategy, nullptr, dev, B_READ, cdminphys, uio);
}

int
cdwrite(dev_t dev, struct uio *uio, int)
{
	return physio(cdstrategy, nullptr, dev, B_WRITE, cdminphys, uio);
}

namespace {

// As used by cdioctl, type 0 stops the disc, 1 starts it, 2 ejects it and 3 closes the tray.
int
cd_start_stop(struct cd_private *cd, int type, int flags)
{
	return scsipi_start(cd->sc_periph, type, flags);
}

// READ TOC into buf: format (1 block address, 2 minute/second/frame),
// starting track, length; the header length and, for block addresses, the
// entries' addresses in host order.
int
cd_read_toc(struct cd_private *cd, int format, int track, uint8_t *buf, int len)
{
	uint8_t cmd[10] = {0x43, (uint8_t)(format == 2 ? 0x02 : 0), 0, 0, 0, 0, (uint8_t)track, 0,
		0, 0};
	cmd[7] = (uint8_t)(len >> 8);
	cmd[8] = (uint8_t)len;
	// The buffer is cleared first so that a short reply leaves zeros rather than old stack or heap
	// bytes. The reply itself stays in the drive's byte order, and callers convert what they need.
	memset(buf, 0, (size_t)len);
	return scsipi_command(cd->sc_periph, cmd, 10, buf, len, 4, 30000, nullptr, XS_CTL_IN);
}

int
cd_copyout(const void *from, uint32_t to, size_t len, int flag)
{
	// A request made from inside the kernel gives a kernel address, for which copyout would be the
	// wrong call.
	if (flag & FKIOCTL) {
		memcpy((void *)(uintptr_t)to, from, len);
		return 0;
	}
	return copyout(from, (void *)(uintptr_t)to, len);
}

bool
little_toc(struct cd_private *cd)
{
	return (cd->sc_periph->periph_quirkbits & QUIRK_TOC_LITTLE_ENDIAN) != 0;
}

int
cdcachesync(struct scsipi_periph *periph, int flags)
{
	uint8_t cmd[10] = {0x35};
	return scsipi_command(periph, cmd, 10, nullptr, 0, 4, 30000, nullptr,
	    flags | XS_CTL_OK_ILLREQ);
}

uint16_t
be16(const uint8_t *p)
{
	return (uint16_t)(p[0] << 8 | p[1]);
}

// READ TOC with every field: minute/second/frame addressing, format
// (byte 2), track or session, control byte.
int
cd_read_toc_x(struct cd_private *cd, bool msf, int format, int track, int control, uint8_t *buf,
    int len)
{
	uint8_t cmd[10] = {0x43, (uint8_t)(msf ? 0x02 : 0), (uint8_t)format, 0, 0, 0,
		(uint8_t)track, (uint8_t)(len >> 8), (uint8_t)len, (uint8_t)control};
	memset(buf, 0, (size_t)len);
	return scsipi_command(cd->sc_periph, cmd, 10, buf, len, 4, 30000, nullptr, XS_CTL_IN);
}

// Mode pages: the 10-byte forms for periphs that take no 6-byte commands.
constexpr int CD_MODEBUF = 8 + 64;

int
cd_mode_sense(struct cd_private *cd, int byte1, uint8_t *buf, int len, int page, bool *big)
{
	struct scsipi_periph *periph = cd->sc_periph;
	// Clears the full CD_MODEBUF whatever len is, so buf must be that large. len counts the page
	// alone, and the 4- or 8-byte header is added below; *big tells the caller which form was
	// used, which cd_page_offset and cd_mode_select need to know.
	memset(buf, 0, CD_MODEBUF);
	*big = (periph->periph_quirkbits & QUIRK_BIG_CMDS_ONLY) != 0;
	if (*big)
		return scsipi_mode_sense_big(periph, byte1, page, buf, len + 8, 0, 4, 20000);
	return scsipi_mode_sense(periph, byte1, page, buf, len + 4, 0, 4, 20000);
}

int
cd_mode_select(struct cd_private *cd, uint8_t *buf, int len, bool big)
{
	struct scsipi_periph *periph = cd->sc_periph;
	buf[0] = 0;
	if (big) {
		buf[1] = 0;
		return scsipi_mode_select_big(periph, 0x10, buf, len + 8, 0, 4, 20000);
	}
	return scsipi_mode_select(periph, 0x10, buf, len + 4, 0, 4, 20000);
}

// The page's offset after the header and block descriptors, or -1 when
// the page of len bytes would not fit the buffer.
int
cd_page_offset(const uint8_t *buf, bool big, int len)
{
	// The descriptor length comes from the drive, so the result is checked against the buffer. In
	// the short form 8 descriptor bytes put the page at 12, and 12 + 16 fits in 72; a claimed 60
	// would give 64 + 16 = 80 and so -1.
	int off = big ? 8 + be16(buf + 6) : 4 + buf[3];
	return off + len <= CD_MODEBUF ? off : -1;
}

// The audio-control page (0x0e) of the given page field, 16 bytes.
int
cd_audio_page(struct cd_private *cd, int pagefield, int *byte1, uint8_t *buf, bool *big, int *off)
{
	// Callers start with *byte1 at 0x08; a drive that refuses it is asked again with 0. The value
	// left in *byte1 is the one that worked, and CD_SET_VOLUME uses it again for the mask page.
	int error = cd_mode_sense(cd, *byte1, buf, 16, pagefield, big);
	if (error != 0 && *byte1 == 0x08) {
		*byte1 = 0;
		error = cd_mode_sense(cd, 0, buf, 16, pagefield, big);
	}
	if (error != 0)
		return error;
	*off = cd_page_offset(buf, *big, 16);
	return *off < 0 ? EIO : 0;
}

int
cd_write_audio_page(struct cd_private *cd, uint8_t *buf, bool big, int off)
{
	// The page goes back after the header alone.
	int hdr = big ? 8 : 4;
	uint8_t *p = buf + off;
	// The page's second byte counts what follows it, hence the 2. The cap matches the 16 bytes
	// that cd_audio_page requested and checked.
	int plen = p[1] + 2;
	if (plen > 16)
		plen = 16;
	// The page slides down over the descriptors, for example from offset 12 to 4, and the two
	// ranges can overlap, so memmove is required. The descriptor length is then zeroed to agree
	// with the new layout.
	if (off != hdr)
		memmove(buf + hdr, p, (size_t)plen);
	if (big) {
		buf[6] = buf[7] = 0;
	} else
		buf[3] = 0;
	// Keeps the six-bit page code and clears the two bits above it, which a sense reply may have
	// set.
	buf[hdr] &= 0x3f;
	return cd_mode_select(cd, buf, plen, big);
}

int
cd_setchan(struct cd_private *cd, int p0, int p1, int p2, int p3)
{
	uint8_t buf[CD_MODEBUF];
	bool big;
	int off, byte1 = 0x08;
	int error = cd_audio_page(cd, 0x0e, &byte1, buf, &big, &off);
	if (error != 0)
		return error;
	uint8_t *p = buf + off;
	// Bytes 8, 10, 12 and 14 select the channel of each output port. The volumes in the odd bytes
	// between them go back as they were read.
	p[8] = (uint8_t)p0;
	p[10] = (uint8_t)p1;
	p[12] = (uint8_t)p2;
	p[14] = (uint8_t)p3;
	return cd_write_audio_page(cd, buf, big, off);
}

int
cd_set_pa_immed(struct cd_private *cd)
{
	uint8_t buf[CD_MODEBUF];
	bool big;
	int off, byte1 = 0x08;
	int error = cd_audio_page(cd, 0x0e, &byte1, buf, &big, &off);
	if (error != 0)
		return error;
	uint8_t *p = buf + off;
	uint8_t old = p[2];
	// Every play request passes through here first. If the page already has the one bit set and
	// the other clear, the mode select is skipped.
	p[2] = (uint8_t)((p[2] | 0x04) & ~0x02);
	if (p[2] == old)
		return 0;
	return cd_write_audio_page(cd, buf, big, off);
}

int
cd_play_msf_cmd(struct cd_private *cd, int sm, int ss, int sf, int em, int es, int ef)
{
	uint8_t cmd[10] = {0x47, 0, 0, (uint8_t)sm, (uint8_t)ss, (uint8_t)sf, (uint8_t)em,
		(uint8_t)es, (uint8_t)ef, 0};
	return scsipi_command(cd->sc_periph, cmd, 10, nullptr, 0, 4, 30000, nullptr, 0);
}

int
cd_pause(struct cd_private *cd, int resume)
{
	uint8_t cmd[10] = {0x4b, 0, 0, 0, 0, 0, 0, 0, (uint8_t)resume, 0};
	return scsipi_command(cd->sc_periph, cmd, 10, nullptr, 0, 4, 30000, nullptr, 0);
}

int
cd_read_subchannel(struct cd_private *cd, int af, int df, int track, uint8_t *buf, int len)
{
	uint8_t cmd[10] = {0x42, (uint8_t)(af == 2 ? 0x02 : 0), 0x40, (uint8_t)df, 0, 0,
		(uint8_t)track, (uint8_t)(len >> 8), (uint8_t)len, 0};
	memset(buf, 0, (size_t)len);
	return scsipi_command(cd->sc_periph, cmd, 10, buf, len, 4, 30000, nullptr,
	    XS_CTL_IN | XS_CTL_QUIET);
}

int
cd_play_tracks(struct cd_private *cd, const struct cd_play_track *pt)
{
	int error = cd_set_pa_immed(cd);
	if (error != 0)
		return error;
	if (pt->end_track == 0)
		return EIO;
	if (pt->start_track > pt->end_track)
		return EINVAL;
	uint8_t h[4];
	if ((error = cd_read_toc_x(cd, false, 0, 0, 0, h, 4)) != 0)
		return error;
	int first = h[2], last = h[3];
	// One 8-byte entry per track, one for the lead-out, and the 4-byte header: tracks 1 to 10 need
	// 11 * 8 + 4 = 92. The upper bound 804 is tracks 1 to 99, and also the size allocated below.
	int len = (last - first + 2) * 8 + 4;
	if (len < 12 || len > 804)
		return EIO;
	auto *toc = (uint8_t *)kmem_zalloc(804, KM_SLEEP);
	error = cd_read_toc_x(cd, true, 0, 0, 0, toc, len);
	if (error == 0) {
		int si = pt->start_track - first;
		// Playing stops where the track after end_track begins, and the lead-out plays that part
		// for the last track. With tracks 1 to 10, end_track 5 uses entry 5, which is track 6,
		// while 10 or more uses entry 10, the lead-out.
		int end = pt->end_track + 1 < last + 1 ? pt->end_track + 1 : last + 1;
		int ei = end - first;
		if (si < 0 || ei < 0 || 4 + 8 * ei + 8 > len)
			error = EINVAL;
		else {
			const uint8_t *s0 = toc + 4 + 8 * si + 4, *e0 = toc + 4 + 8 * ei + 4;
			error = cd_play_msf_cmd(cd, s0[1], s0[2], s0[3], e0[1], e0[2], e0[3]);
		}
	}
	kmem_free(toc, 804);
	return error;
}

int
cd_toc_entries(struct cd_private *cd, const struct cd_toc_entries_req *te, uint8_t *dst, int flag,
    bool inline_dst)
{
	// Room for one to a hundred entries of 8 bytes; with the 4-byte header the largest request
	// fills the 804 bytes allocated below exactly.
	if (te->data_len < 8 || te->data_len > 800)
		return EINVAL;
	int len = te->data_len + 4;
	auto *buf = (uint8_t *)kmem_zalloc(804, KM_SLEEP);
	int error = cd_read_toc(cd, te->address_format, te->starting_track, buf, len);
	if (error == 0) {
		uint16_t tlen = little_toc(cd) ? (uint16_t)(buf[1] << 8 | buf[0]) :
		    (uint16_t)(buf[0] << 8 | buf[1]);
		if (te->address_format == 1) {
			// Every entry the drive returned, the lead-out's too (a
			// request from track 0xAA returns that one alone).
			const int count = (tlen - 2) / 8;
			for (int i = count - 1; i >= 0; i--) {
				uint8_t *e = buf + 4 + 8 * i;
				// The count comes from the drive's length field, which can exceed what was asked
				// for; entries past the requested bytes are skipped.
				if (e + 8 > buf + len)
					continue;
				e[1] = (uint8_t)((e[1] & 0x0f) | 0x10);
				// Converts the block address to host order in place; for a drive with the
				// byte-order quirk the four bytes stay as they came.
				if (!little_toc(cd)) {
					uint32_t a = be32(e + 4);
					memcpy(e + 4, &a, 4);
				}
			}
		}
		// tlen also counts the two header bytes behind it, so 26 means 24 bytes, or three entries.
		// A tlen below 2 would go negative and is turned into a copy of nothing.
		int n = tlen - 2 < te->data_len ? tlen - 2 : te->data_len;
		if (n < 0)
			n = 0;
		if (inline_dst)
			memcpy(dst, buf + 4, (size_t)n);
		else
			error = cd_copyout(buf + 4, te->data, (size_t)n, flag);
	}
	kmem_free(buf, 804);
	return error;
}

// Stores the current profile from bytes 6 and 7 of the reply; on an error *profile keeps its old
// value.
int
mmc_get_profile(struct scsipi_periph *periph, int *profile)
{
	uint8_t cmd[10] = {0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0};
	uint8_t h[8];
	memset(h, 0, sizeof(h));
	int error = scsipi_command(periph, cmd, 10, h, 8, 4, 30000, nullptr, XS_CTL_IN);
	if (error == 0)
		*profile = be16(h + 6);
	return error;
}

// Groups profiles into the classes reported in mmc_class. Class 2 is the one mmc_setup_writeparams
// acts on, and an unknown profile yields 0.
int
mmc_class_of(int profile)
{
	switch (profile) {
	case 0x00: case 0x08: case 0x09: case 0x0a:
		return 2;
	case 0x01: case 0x02:
		return 1;
	case 0x03: case 0x04: case 0x05:
		return 4;
	case 0x10: case 0x11: case 0x12: case 0x13: case 0x14: case 0x1a: case 0x1b:
	case 0x2a: case 0x2b: case 0x50: case 0x51: case 0x52:
		return 3;
	case 0x40: case 0x41: case 0x42: case 0x43:
		return 5;
	default:
		return 0;
	}
}

// One feature descriptor's capability bits.
uint64_t
mmc_feature_caps(const uint8_t *d, bool current, struct mmc_discinfo *di)
{
	int feature = be16(d);
	switch (feature) {
	case 0x10:
		return be16(d + 8) > 1 ? 0x80 : 0;
	case 0x20:
		return 0x22 | (be16(d + 12) > 1 ? 0x80 : 0);
	case 0x21:
		// Of a feature's fields, this penalty is taken just when the feature is current, since it
		// describes the medium that is loaded.
		if (current)
			di->link_block_penalty = d[8];
		return 0x3 | ((d[6] & 1) ? 0x400 : 0);
	case 0x22:
		return 0x6;
	case 0x23:
		return 0x12;
	case 0x24:
		return 0x800;
	case 0x25:
		return 0x2;
	case 0x26:
		return 0x122;
	case 0x28:
		return 0x40;
	case 0x2b:
		return 0x1 | ((d[4] & 1) ? 0x2 : 0);
	case 0x2c:
		return 0x122 | ((d[4] & 1) ? 0x8 : 0);
	case 0x2d:
		return 0x3;
	case 0x2f:
		return 0x2 | ((d[4] & 2) ? 0x8 : 0);
	case 0x38:
		return 0x200;
	default:
		return 0;
	}
}

// Combines three sources: the profile and capacity, whose failure ends the call, the feature list,
// whose failure merely ends the walk, and the disc information. If the drive refuses the last one,
// profiles 0x08 and 0x10 get values worked out from the table of contents, and any other profile
// gives EIO.
int
mmc_getdiscinfo(struct cd_private *cd, struct mmc_discinfo *di)
{
	struct scsipi_periph *periph = cd->sc_periph;
	memset(di, 0, sizeof(*di));
	int profile = 0;
	int error = mmc_get_profile(periph, &profile);
	if (error != 0)
		return error;
	di->mmc_profile = (uint16_t)profile;
	di->mmc_class = (uint16_t)mmc_class_of(profile);
	di->sector_size = 2048;
	uint32_t blksize = 2048, size = 0;
	if ((error = read_cd_capacity(periph, &blksize, &size)) != 0)
		return error;
	di->last_possible_lba = size - 1;
	const int buflen = 1024;
	auto *buf = (uint8_t *)kmem_zalloc(buflen, KM_SLEEP);
	int start = 0, last_start = -1;
	for (;;) {
		uint8_t cmd[10] = {0x46, 0, (uint8_t)(start >> 8), (uint8_t)start, 0, 0, 0,
			(uint8_t)(buflen >> 8), (uint8_t)buflen, 0};
		memset(buf, 0, buflen);
		if (scsipi_command(periph, cmd, 10, buf, buflen, 4, 30000, nullptr, XS_CTL_IN) != 0)
			break;
		uint32_t dlen = be32(buf);
		if (dlen < 4)
			break;
		uint32_t end = dlen + 4 < (uint32_t)buflen ? dlen + 4 : (uint32_t)buflen;
		// Descriptors follow the 8-byte header, each with 4 bytes of its own plus the length in
		// its byte 3. One at 8 with length 8 is followed by the next at 20.
		for (uint32_t pos = 8; pos + 4 <= end; pos += 4 + buf[pos + 3]) {
			const uint8_t *d = buf + pos;
			if (pos + 4 + d[3] > (uint32_t)buflen)
				break;
			bool current = (d[2] & 1) != 0;
			uint64_t caps = mmc_feature_caps(d, current, di);
			if (current)
				di->mmc_cur |= caps;
			else
				di->mmc_cap |= caps;
			if (be16(d) > start)
				start = be16(d);
		}
		// A drive that repeats itself ends the walk.
		if (dlen <= 65534 || start == last_start)
			break;
		last_start = start;
	}
	kmem_free(buf, buflen);
	if (profile == 0x0a) {
		// The order of these steps matters, as each tests bits the one before may have changed.
		// Starting from 0x840, 0x100 is added and then removed because 0x40 is set, leaving 0x840;
		// starting from 0x801, 0x40 is clear, so 0x800 goes and 0x001 is left.
		if ((di->mmc_cur & 0x1) == 0)
			di->mmc_cur |= 0x100;
		if (di->mmc_cur & 0x100)
			di->mmc_cur &= ~(uint64_t)0x1;
		if (di->mmc_cur & 0x40)
			di->mmc_cur &= ~(uint64_t)0x101;
		else
			di->mmc_cur &= ~(uint64_t)0x800;
	} else if (profile == 0x09)
		di->mmc_cur &= ~(uint64_t)0x20;

	uint8_t d[34];
	memset(d, 0, sizeof(d));
	uint8_t cmd[10] = {0x51, 0, 0, 0, 0, 0, 0, 0, sizeof(d), 0};
	if (scsipi_command(periph, cmd, 10, d, sizeof(d), 4, 30000, nullptr, XS_CTL_IN |
	    XS_CTL_QUIET) == 0) {
		di->disc_state = d[2] & 3;
		di->last_session_state = (d[2] >> 2) & 3;
		if (d[2] & 0x10)
			di->mmc_cur |= 0x8;
		di->bg_format_state = d[7] & 3;
		// The low and high bytes of these numbers lie apart: 4 with 9, 5 with 10 and 6 with 11.
		di->num_sessions = (uint16_t)(d[4] | d[9] << 8);
		di->first_track_last_session = (uint16_t)(d[5] | d[10] << 8);
		di->first_track_on_disc = d[3];
		di->last_track_last_session = (uint16_t)(d[6] | d[11] << 8);
		di->num_tracks = (uint16_t)(di->last_track_last_session - di->first_track_on_disc + 1);
		// Byte 7 says which of the optional fields are valid. Just those are copied, and
		// disc_flags tells the caller which they are.
		if (d[7] & 0x80) {
			di->disc_id = be32(d + 12);
			di->disc_flags |= 0x2;
		}
		if (d[7] & 0x40) {
			di->disc_barcode = (uint64_t)be32(d + 24) << 32 | be32(d + 28);
			di->disc_flags |= 0x1;
		}
		if (d[7] & 0x20)
			di->disc_flags |= 0x8;
		if (d[7] & 0x10) {
			di->application_code = d[32];
			di->disc_flags |= 0x4;
		}
		return 0;
	}
	uint8_t t[12];
	if (profile == 0x08) {
		di->disc_state = 2;
		di->last_session_state = 2;
		di->bg_format_state = 3;
		di->link_block_penalty = 7;
		if ((error = cd_read_toc_x(cd, true, 1, 0, 0, t, 12)) != 0)
			return error;
		di->num_sessions = (uint16_t)(t[3] - t[2] + 1);
		di->first_track_on_disc = t[2];
		// Has to be taken now: the next command reuses t and overwrites the session reply.
		di->first_track_last_session = t[6];
		if ((error = cd_read_toc_x(cd, false, 0, 0, 0, t, 4)) != 0)
			return error;
		di->last_track_last_session = t[3];
		di->num_tracks = (uint16_t)(t[3] - t[2] + 1);
		return 0;
	}
	if (profile == 0x10) {
		di->disc_state = 2;
		di->last_session_state = 2;
		di->bg_format_state = 3;
		di->link_block_penalty = 16;
		if ((error = cd_read_toc_x(cd, false, 0, 1, 0, t, 4)) != 0)
			return error;
		// With this profile each track counts as a session of its own, in line with
		// mmc_trackinfo_dvdrom, which reports the track number as the session.
		di->num_sessions = di->num_tracks = (uint16_t)(t[3] - t[2] + 1);
		di->first_track_on_disc = t[2];
		di->first_track_last_session = di->last_track_last_session = t[3];
		return 0;
	}
	return EIO;
}

int
mmc_doclose(struct scsipi_periph *periph, int func, int number)
{
	uint8_t cmd[10] = {0x5b, 0, (uint8_t)func, 0, (uint8_t)(number >> 8), (uint8_t)number};
	// Closing can take long, so it gets two minutes instead of the 30 seconds of most commands
	// here.
	return scsipi_command(periph, cmd, 10, nullptr, 0, 4, 120000, nullptr, 0);
}

int
mmc_do_reserve_track(struct scsipi_periph *periph, uint32_t extent)
{
	uint8_t cmd[10] = {0x53, 0, 0, 0, 0, (uint8_t)(extent >> 24), (uint8_t)(extent >> 16),
		(uint8_t)(extent >> 8), (uint8_t)extent, 0};
	return scsipi_command(periph, cmd, 10, nullptr, 0, 4, 30000, nullptr, 0);
}

// Reads or writes mode page 5 in a 60-byte buffer: 8 bytes of header, then 52 bytes of page, which
// callers edit at buf + 8. Use it in pairs, since a select sends back the whole page as last read
// apart from the edits.
int
mmc_write_page5(struct scsipi_periph *periph, uint8_t *buf, bool select)
{
	if (select) {
		buf[0] = buf[1] = 0;
		return scsipi_mode_select_big(periph, 0x10, buf, 60, 0, 4, 20000);
	}
	memset(buf, 0, 60);
	return scsipi_mode_sense_big(periph, 0x10, 5, buf, 60, 0, 4, 20000);
}

int
mmc_do_op(struct cd_private *cd, struct mmc_op *op)
{
	struct scsipi_periph *periph = cd->sc_periph;
	if (op->operation < 1 || op->operation > 9)
		return EINVAL;
	// Flushing the cache does not depend on the medium, so it is answered before the profile is
	// required.
	if (op->operation == 1)
		return cdcachesync(periph, 0);
	int profile = op->mmc_profile;
	if (profile == 0)
		return EINVAL;
	bool closed_kind = profile == 0x12 || profile == 0x1a || profile == 0x2a ||
	    profile == 0x42 || profile == 0x43 || profile == 0x52;
	switch (op->operation) {
	case 2:
		if (closed_kind)
			return EINVAL;
		return mmc_doclose(periph, 1, op->tracknr);
	case 3:
	case 4: {
		int func;
		if (profile == 0x09 || profile == 0x0a) {
			uint8_t buf[60];
			int error = mmc_write_page5(periph, buf, false);
			if (error != 0)
				return error;
			uint8_t *p = buf + 8;
			// Operation 3 sets the top two bits and operation 4 clears them, while the low six
			// stay: 0x05 becomes 0xc5 or remains 0x05. The page must be written before the close
			// command, or the session would be closed under the old setting.
			p[3] = (uint8_t)((p[3] & 0x3f) | (op->operation == 3 ? 0xc0 : 0));
			if ((error = mmc_write_page5(periph, buf, true)) != 0)
				return error;
			func = 2;
		} else if (profile == 0x11 || profile == 0x13 || profile == 0x14)
			func = op->operation == 3 ? 2 : 3;
		else if (profile == 0x1b || profile == 0x2b || profile == 0x41 || profile == 0x51)
			func = op->operation == 3 ? 2 : 6;
		else if (closed_kind)
			return EINVAL;
		else {
			printf("MMC close/finalise passed wrong device type! (%d)\n", profile);
			return EINVAL;
		}
		return mmc_doclose(periph, func, op->sessionnr);
	}
	case 5:
		return mmc_do_reserve_track(periph, op->extent);
	case 6: {
		uint32_t e = op->extent;
		if (profile == 0x09) {
			// An extent of 152 or less would come out as zero or wrap round below it. An extent of
			// 1000 becomes 848, and op->extent is updated to match.
			if (e <= 152)
				return EINVAL;
			e -= 152;
		} else if (profile == 0x11 || profile == 0x1b || profile == 0x2b) {
			if (e % 16 != 0)
				return EINVAL;
			e -= 16;
		} else if (profile == 0x41 || profile == 0x51) {
			if (e % 32 != 0)
				return EINVAL;
			e -= 32;
		} else
			return EINVAL;
		op->extent = e;
		return mmc_do_reserve_track(periph, e);
	}
	case 7:
		printf("mmc_do_op: unhandled operation %d\n", op->operation);
		return EINVAL;
	case 8: {
		uint8_t cmd[10] = {0x58, 0, 0, 0, (uint8_t)(op->tracknr >> 8), (uint8_t)op->tracknr};
		return scsipi_command(periph, cmd, 10, nullptr, 0, 4, 30000, nullptr, 0);
	}
	default:
		return EINVAL;
	}
}

int
mmc_setup_writeparams(struct cd_private *cd, struct mmc_writeparams *wp)
{
	struct scsipi_periph *periph = cd->sc_periph;
	// Other classes have nothing to set up here, which counts as success.
	if (wp->mmc_class != 2)
		return 0;
	uint8_t buf[60];
	int error = mmc_write_page5(periph, buf, false);
	if (error != 0)
		return error;
	uint8_t *p = buf + 8;
	// The page length byte: 50 bytes follow the first two, which makes the 52 that mmc_write_page5
	// transfers after the header.
	p[1] = 0x32;
	p[2] &= 0xf0;
	int tmode = wp->track_mode, dmode = wp->data_mode;
	if (tmode < 1 || tmode > 15 || (dmode != 1 && dmode != 2))
		return EINVAL;
	if (wp->tracknr != 0) {
		struct mmc_trackinfo ti;
		memset(&ti, 0, sizeof(ti));
		ti.tracknr = wp->tracknr;
		if ((error = mmc_gettrackinfo(periph, &ti)) != 0)
			return error;
		// Flag 0x10 is copied by mmc_gettrackinfo from the drive's reply. When it is clear the
		// track's own modes override the caller's; the packet size is taken from the track either
		// way.
		if ((ti.flags & 0x10) == 0) {
			tmode = ti.track_mode;
			dmode = ti.data_mode;
		}
		wp->blockingnr = ti.packet_size;
	}
	// Keeps one bit of the old byte and fills in the rest: an old value of 0x10 with track mode 4
	// gives 0xd4.
	p[3] = (uint8_t)(0xc0 | (p[3] & 0x10) | (tmode & 0x0f));
	p[4] = (uint8_t)((p[4] & 0xf0) | (dmode == 1 ? 8 : 10));
	p[8] = dmode == 1 ? 0x00 : 0x20;
	if (wp->mmc_cur & 0x1) {
		if (wp->mmc_cur & 0x400)
			p[2] |= 0x40;
	} else {
		p[3] |= 0x20;
		put_be32(p + 10, wp->blockingnr);
	}
	return mmc_write_page5(periph, buf, true);
}

int
dvd_read_structure(struct cd_private *cd, struct dvd_struct *ds)
{
	struct scsipi_periph *periph = cd->sc_periph;
	int format, len;
	switch (ds->type) {
	// The lengths are the 4-byte header plus the payload: four layers of 20 bytes make 84, and the
	// other two types allow for 188 and 2048 bytes. The largest, 2052, is what gets allocated.
	case 0:
		format = 0;
		len = 84;
		break;
	case 3:
		format = 3;
		len = 192;
		break;
	case 4:
		format = 4;
		len = 2052;
		break;
	default:
		return EINVAL;
	}
	auto *buf = (uint8_t *)kmem_zalloc(2052, KM_SLEEP);
	uint8_t cmd[12] = {0xad, 0, 0, 0, 0, 0, (uint8_t)(ds->type == 0 ? ds->layer_num : 0),
		(uint8_t)format, (uint8_t)(len >> 8), (uint8_t)len};
	int error = scsipi_command(periph, cmd, 12, buf, len, 4, 30000, nullptr, XS_CTL_IN);
	if (error == 0) {
		if (ds->type == 0) {
			for (int i = 0; i < 4; i++) {
				const uint8_t *a = buf + 4 + 20 * i;
				struct dvd_layer *l = &ds->u.layer[i];
				memset(l, 0, sizeof(*l));
				l->book = a[0];
				l->rate_size = a[1];
				l->layers = a[2];
				l->density = a[3];
				l->start_sector = be32(a + 4);
				l->end_sector = be32(a + 8);
				l->end_sector_l0 = be32(a + 12);
				l->bca = (a[16] & 0x80) ? 1 : 0;
			}
		} else {
			uint32_t n = be16(buf);
			// n is the drive's own figure, so it is checked before it sizes the copy. The upper
			// limits keep the copy inside the bytes requested, as 4 + 188 = 192 and 4 + 2048 =
			// 2052.
			if (ds->type == 3 && (n < 12 || n > 188))
				error = EIO;
			else if (ds->type == 4 && n > 2048)
				error = EIO;
			else {
				ds->u.data.len = n;
				memcpy(ds->u.data.value, buf + 4, n);
			}
		}
	}
	kmem_free(buf, 2052);
	return error;
}

}  // namespace

namespace {

// Track flags from a control nibble.
int
mmc_control_flags(int control, bool four_channel)
{
	// Bit 0x04 separates data from audio. Control 4 gives 0x100; control 1 gives 0x200 with 0x800;
	// control 9 adds 0x400 when four_channel is set, making 0xe00.
	int f = 0;
	if ((control & 0x0c) == 0x04)
		f |= 0x100;
	if ((control & 0x04) == 0) {
		f |= 0x200;
		if (four_channel && (control & 0x08))
			f |= 0x400;
		if (control & 0x01)
			f |= 0x800;
	}
	return f;
}

// Track information of a CD-ROM from its full table of contents.
int
mmc_trackinfo_cdrom(struct scsipi_periph *periph, struct mmc_trackinfo *ti, uint8_t *buf)
{
	uint8_t cmd[10] = {0x43, 0x02, 2, 0, 0, 0, 1, 0, 4, 0};
	int error = scsipi_command(periph, cmd, 10, buf, 4, 4, 30000, nullptr, XS_CTL_IN);
	if (error != 0)
		return error;
	int len = be16(buf);
	// len excludes its own two bytes, so 4094 is the most that fits the 4096-byte buffer supplied
	// by mmc_gettrackinfo. Rounding an odd length up to even cannot pass that limit.
	if (len > 4094)
		return 55;
	len = (len + 1) & ~1;
	cmd[7] = (uint8_t)((len + 2) >> 8);
	cmd[8] = (uint8_t)(len + 2);
	if ((error = scsipi_command(periph, cmd, 10, buf, len + 2, 4, 30000, nullptr,
	    XS_CTL_IN)) != 0)
		return error;
	int track = ti->tracknr, session = 0, flags = 0;
	uint32_t start = 0, next = 0, size = 0, nwa = 0;
	// One lead-out address per session number, kept until the end because a session's lead-out may
	// be listed before the entry that tells which session the track is in.
	uint32_t leadout[256] = {};
	for (int pos = 4; pos + 11 <= len + 2; pos += 11) {
		const uint8_t *d = buf + pos;
		int sess = d[0], adr = d[1] >> 4, point = d[3];
		if (d[2] != 0 || sess == 0)
			continue;
		if (adr == 1) {
			// Turns minute, second and frame into a block number at 75 frames a second, less the
			// 150 frames before block 0: 0:02:00 is block 0 and 0:03:00 is block 75.
			uint32_t a = (uint32_t)((d[8] * 60 + d[9]) * 75 + d[10] - 150);
			if (point == track) {
				start = a;
				session = sess;
			} else if (point == track + 1) {
				next = a;
				size = next - start;
			} else if (point == 0xa2)
				leadout[sess] = a;
		} else if (adr == 5 && sess == session)
			nwa = (uint32_t)((d[4] * 60 + d[5]) * 75 + d[6] - 150);
		flags |= mmc_control_flags(d[1] & 0x0f, false);
	}
	uint32_t lo = leadout[session];
	if (lo != 0) {
		if (size == 0)
			size = lo - start;
		// Detects the last track of a session, whose successor starts beyond the lead-out. With
		// start 1000, next track 20000 and lead-out 8600, the size drops from 19000 to 7600 and
		// 0x80 is set; a lead-out farther away than the next track changes nothing.
		if (lo - start <= size) {
			size = lo - start;
			flags |= 0x80;
		}
	}
	if (nwa != 0 && nwa < next)
		flags |= 0x40;
	ti->track_mode = 7;
	ti->data_mode = 8;
	ti->sessionnr = (uint16_t)session;
	ti->track_start = start;
	ti->next_writable = (flags & 0x40) ? nwa : 0;
	ti->free_blocks = 0;
	ti->packet_size = 1;
	ti->track_size = size;
	ti->last_recorded = (flags & 0x80) ? lo : 0;
	ti->flags = (uint16_t)flags;
	return 0;
}

// Track information of a DVD-ROM from its table of contents.
int
mmc_trackinfo_dvdrom(struct scsipi_periph *periph, struct mmc_trackinfo *ti, uint8_t *buf)
{
	uint8_t cmd[10] = {0x43, 0, 0, 0, 0, 0, 1, 0, 4, 0};
	int error = scsipi_command(periph, cmd, 10, buf, 4, 4, 30000, nullptr, XS_CTL_IN);
	if (error != 0)
		return error;
	int len = be16(buf);
	if (len > 4094)
		return 55;
	cmd[7] = (uint8_t)((len + 2) >> 8);
	cmd[8] = (uint8_t)(len + 2);
	if ((error = scsipi_command(periph, cmd, 10, buf, len + 2, 4, 30000, nullptr,
	    XS_CTL_IN)) != 0)
		return error;
	int track = ti->tracknr, flags = 0;
	uint32_t start = 0, size = 0, lo = 0;
	for (int pos = 4; pos + 8 <= len + 2; pos += 8) {
		const uint8_t *e = buf + pos;
		// An entry's address may start the track, end it or be the lead-out, which is numbered
		// 170. If the track starts at 0 and the next at 5016, the size is 5000, as 16 blocks are
		// taken off.
		uint32_t a = be32(e + 4);
		if (e[2] == track)
			start = a;
		else if (e[2] == track + 1)
			size = a - 16 - start;
		else if (e[2] == 170)
			lo = a;
		flags |= mmc_control_flags(e[1] & 0x0f, true);
	}
	// The last track has no following entry, so its size runs up to the lead-out; buf[3] is the
	// last track's number.
	if (track == buf[3])
		size = lo - start;
	ti->sessionnr = (uint16_t)track;
	ti->track_mode = 0;
	ti->data_mode = 8;
	ti->track_start = start;
	ti->next_writable = 0;
	ti->free_blocks = 0;
	ti->packet_size = 16;
	ti->track_size = size;
	ti->last_recorded = 0;
	ti->flags = (uint16_t)flags;
	return 0;
}

}  // namespace

// ti->tracknr is the input and the rest is output: the structure is cleared before the drive is
// asked. If the drive refuses the direct command, the table of contents is used instead, which
// works for profiles 0x08 and 0x10.
int
mmc_gettrackinfo(struct scsipi_periph *periph, struct mmc_trackinfo *ti)
{
	uint16_t track = ti->tracknr;
	memset(ti, 0, sizeof(*ti));
	ti->tracknr = track;
	uint8_t d[36];
	memset(d, 0, sizeof(d));
	uint8_t cmd[10] = {0x52, 1, (uint8_t)(track >> 24), (uint8_t)(track >> 16),
		(uint8_t)(track >> 8), (uint8_t)track, 0, 0, sizeof(d), 0};
	if (scsipi_command(periph, cmd, 10, d, sizeof(d), 4, 30000, nullptr, XS_CTL_IN |
	    XS_CTL_QUIET) == 0) {
		// The high bytes of the track and session numbers sit at 32 and 33, and a shorter reply
		// does not contain them. Track 258 comes as 2 in byte 2 and 1 in byte 32.
		bool high = be16(d) > 32;
		ti->tracknr = (uint16_t)(d[2] | (high ? d[32] << 8 : 0));
		ti->sessionnr = (uint16_t)(d[3] | (high ? d[33] << 8 : 0));
		ti->track_mode = d[5] & 0x0f;
		ti->data_mode = d[6] & 0x0f;
		int f = 0;
		if (d[5] & 0x10)
			f |= 0x1;
		if (d[5] & 0x20)
			f |= 0x2;
		if (d[6] & 0x10)
			f |= 0x4;
		if (d[6] & 0x20)
			f |= 0x8;
		if (d[6] & 0x40)
			f |= 0x10;
		if (d[6] & 0x80)
			f |= 0x20;
		if (d[7] & 0x01)
			f |= 0x40;
		if (d[7] & 0x02)
			f |= 0x80;
		f |= mmc_control_flags(d[5] & 0x0f, true);
		ti->flags = (uint16_t)f;
		ti->track_start = be32(d + 8);
		ti->next_writable = be32(d + 12);
		ti->free_blocks = be32(d + 16);
		ti->packet_size = be32(d + 20);
		ti->track_size = be32(d + 24);
		ti->last_recorded = be32(d + 28);
		return 0;
	}
	int profile = 0;
	int error = mmc_get_profile(periph, &profile);
	if (error != 0)
		return error;
	if (profile != 0x08 && profile != 0x10)
		return EIO;
	// This size is what the 4094 limit in both helpers is based on.
	auto *buf = (uint8_t *)kmem_zalloc(4096, KM_SLEEP);
	error = profile == 0x08 ? mmc_trackinfo_cdrom(periph, ti, buf) :
	    mmc_trackinfo_dvdrom(periph, ti, buf);
	kmem_free(buf, 4096);
	return error;
}

// Requests pass three stages: a check of what is allowed without a medium, the common disk
// requests, then the ones handled below. What none of them knows goes to scsipi_do_ioctl, from the
// raw partition alone.
int
cdioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct cd_private *cd = cd_lookup(dev);
	if (cd == nullptr)
		return ENXIO;
	struct scsipi_periph *periph = cd->sc_periph;
	int part = cdpart(dev);
	if ((periph->periph_state & PSTATE_MEDIA_IN) == 0) {
		static const u_long without_medium[] = {DIOCGBUFQSTRATEGY, DIOCSBUFQSTRATEGY,
			DIOCWLABEL, DIOCLOCKMEDIA, DIOCEJECTMEDIA, ODIOCEJECTMEDIA, DIOCSYNCCACHE,
			DIOCTESTUNIT, CD_GET_VOLUME, CD_SET_VOLUME, CD_LOAD_UNLOAD, CD_SET_MONO,
			CD_SET_STEREO, CD_SET_MUTE, CD_SET_LEFT, CD_SET_RIGHT, CD_SET_DEBUG,
			CD_CLR_DEBUG, CD_RESET, CD_EJECT, CD_ALLOW_REMOVAL, CD_PREVENT_REMOVAL,
			CD_CLOSE_TRAY, SCSI_RESET_UNIT, DVD_READ_STRUCTURE, 0xc0605101, 0x80045102,
			0x40105104, 0x400c5104};
		bool ok = false;
		for (u_long c : without_medium)
			ok = ok || c == cmd;
		// Even a request on the list has to come through the raw partition. The error tells an
		// open drive that has lost its medium (EIO) from one that was never readied (ENODEV).
		if (!ok || part != RAW_PART)
			return (periph->periph_state & PSTATE_IN_USE) ? EIO : ENODEV;
	}
	int error = scsipi_disk_ioctl(&cd->sc_dk, &cd->buf_queue, part, cmd, data, flag, l);
	// EPASSTHROUGH means the common code did not recognise the request; any other value, 0
	// included, is final.
	if (error != EPASSTHROUGH)
		return error;
	switch (cmd) {
	case DIOCSDINFO:
	case DIOCWDINFO:
		if ((flag & FWRITE) == 0)
			return EBADF;
		mutex_enter(&cd->sc_lock);
		// While this flag is up cdstrategy allows writes to the label area; sc_lock keeps the flag
		// and the label change together. Both requests change the label in memory, and no write to
		// the disc follows.
		cd->flags |= CDF_LABELLING;
		error = setdisklabel(cd->sc_dk.dk_label, (struct disklabel *)data, 0,
		    cd->sc_dk.dk_cpulabel);
		cd->flags &= ~CDF_LABELLING;
		mutex_exit(&cd->sc_lock);
		return error;
	case DIOCEJECTMEDIA:
		// A zero argument asks for a polite eject, refused while scsipi_disk_eject_busy objects; a
		// nonzero one skips that check. The medium must then be unlocked, or the drive would
		// refuse to release it.
		if (*(int *)data == 0 && scsipi_disk_eject_busy(&cd->sc_dk, part))
			return EBUSY;
		if ((error = scsipi_prevent(periph, 0, XS_CTL_OK_NOTREADY)) != 0)
			return error;
		return cd_start_stop(cd, 2, 0);
	case DIOCSYNCCACHE:
		return cdcachesync(periph, 0);
	case CD_PAUSE:
	case CD_RESUME:
		return cd_pause(cd, cmd == CD_RESUME ? 1 : 0);
	case CD_SET_DEBUG:
		cd->sc_debug |= 3;
		return 0;
	case CD_CLR_DEBUG:
		cd->sc_debug &= ~3;
		return 0;
	case CD_SET_MONO:
		return cd_setchan(cd, 3, 3, 0, 0);
	case CD_SET_STEREO:
		return cd_setchan(cd, 1, 2, 0, 0);
	case CD_SET_MUTE:
		return cd_setchan(cd, 0, 0, 0, 0);
	case CD_SET_LEFT:
		return cd_setchan(cd, 1, 1, 0, 0);
	case CD_SET_RIGHT:
		return cd_setchan(cd, 2, 2, 0, 0);
	case CD_SET_PATCH: {
		auto *pa = (const struct cd_patch *)data;
		return cd_setchan(cd, pa->patch[0], pa->patch[1], pa->patch[2], pa->patch[3]);
	}
	case CD_GET_VOLUME: {
		uint8_t buf[CD_MODEBUF];
		bool big;
		int off, byte1 = 0x08;
		if ((error = cd_audio_page(cd, 0x0e, &byte1, buf, &big, &off)) != 0)
			return error;
		auto *v = (struct cd_vol *)data;
		for (int i = 0; i < 4; i++)
			v->vol[i] = buf[off + 9 + 2 * i];
		return 0;
	}
	case CD_SET_VOLUME: {
		uint8_t buf[CD_MODEBUF], mask[CD_MODEBUF];
		bool big, mbig;
		int off, moff, byte1 = 0x08;
		if ((error = cd_audio_page(cd, 0x0e, &byte1, buf, &big, &off)) != 0)
			return error;
		int mbyte1 = byte1;
		// Fetches the page again with page field 0x4e, whose bytes serve as a mask of the volume
		// bits. It may use a different offset from the first page, hence the separate moff and
		// mbig.
		if ((error = cd_mode_sense(cd, mbyte1, mask, 16, 0x4e, &mbig)) != 0)
			return error;
		if ((moff = cd_page_offset(mask, mbig, 16)) < 0)
			return EIO;
		auto *v = (const struct cd_vol *)data;
		// Volumes sit in the odd bytes 9 to 15. Bits outside the mask are dropped, so 0xff against
		// a mask of 0xf0 is sent as 0xf0.
		for (int i = 0; i < 4; i++)
			buf[off + 9 + 2 * i] = v->vol[i] & mask[moff + 9 + 2 * i];
		buf[off + 8] = 1;
		buf[off + 10] = 2;
		return cd_write_audio_page(cd, buf, big, off);
	}
	case CD_PLAY_MSF: {
		auto *m = (const struct cd_play_msf *)data;
		if ((error = cd_set_pa_immed(cd)) != 0)
			return error;
		return cd_play_msf_cmd(cd, m->start_m, m->start_s, m->start_f, m->end_m, m->end_s,
		    m->end_f);
	}
	case CD_PLAY_BLOCKS: {
		auto *b = (const struct cd_play_blocks *)data;
		if ((error = cd_set_pa_immed(cd)) != 0)
			return error;
		uint8_t c[10] = {0x45, 0, 0, 0, 0, 0, 0, (uint8_t)(b->len >> 8), (uint8_t)b->len, 0};
		put_be32(c + 2, b->blk);
		return scsipi_command(periph, c, 10, nullptr, 0, 4, 30000, nullptr, 0);
	}
	case CD_PLAY_TRACKS:
		return cd_play_tracks(cd, (const struct cd_play_track *)data);
	case CD_READ_SUBCHANNEL: {
		auto *r = (struct cd_sub_channel_req *)data;
		if (r->data_len < 4 || r->data_len > 48)
			return EINVAL;
		uint8_t buf[48];
		error = cd_read_subchannel(cd, r->address_format, r->data_format, r->track, buf,
		    (int)r->data_len);
		if (error != 0)
			return error;
		// The reply's length field leaves out the 4-byte header, so that is added, and the result
		// is held to the caller's data_len, which is at most the 48 bytes of buf.
		uint32_t n = (uint32_t)be16(buf + 2) + 4;
		if (n > r->data_len)
			n = r->data_len;
		return cd_copyout(buf, r->data, n, flag);
	}
	case CD_READ_SUBCHANNEL_INLINE: {
		auto *r = (struct cd_sub_channel_inline_req *)data;
		// The drive's reply goes straight into the request's own buffer, so just the full 48 bytes
		// are accepted.
		if (r->req.data_len != 48)
			return EINVAL;
		return cd_read_subchannel(cd, r->req.address_format, r->req.data_format,
		    r->req.track, r->buf, 48);
	}
	case MMC_GET_DISCINFO:
		return mmc_getdiscinfo(cd, (struct mmc_discinfo *)data);
	case MMC_GET_TRACKINFO:
		return mmc_gettrackinfo(periph, (struct mmc_trackinfo *)data);
	case MMC_OPERATION:
		// Closing and reserving tracks change the medium: only a writer may.
		if ((flag & FWRITE) == 0)
			return EBADF;
		return mmc_do_op(cd, (struct mmc_op *)data);
	case MMC_SETUP_WRITEPARAMS:
		if ((flag & FWRITE) == 0)
			return EBADF;
		return mmc_setup_writeparams(cd, (struct mmc_writeparams *)data);
	case DVD_READ_STRUCTURE:
		return dvd_read_structure(cd, (struct dvd_struct *)data);
	case DIOCGDEFAULTLABEL:
		cdgetdefaultlabel(cd, (struct disklabel *)data);
		return 0;
	case DIOCWLABEL:
		return EBADF;
	case DIOCLOCKMEDIA:
		return scsipi_prevent(periph, *(int *)data ? 1 : 0, 0);
	case CD_ALLOW_REMOVAL:
	case CD_PREVENT_REMOVAL:
		return scsipi_prevent(periph, cmd == CD_PREVENT_REMOVAL ? 1 : 0, 0);
	case CD_START:
	case CD_STOP:
		return cd_start_stop(cd, cmd == CD_START ? 1 : 0, 0);
	case CD_CLOSE_TRAY:
		return cd_start_stop(cd, 3, XS_CTL_OK_NOTREADY | XS_CTL_OK_MEDIACHG);
	case ODIOCEJECTMEDIA:
	case CD_EJECT:
		return cd_start_stop(cd, 2, 0);
	case DIOCTESTUNIT: {
		error = scsipi_test_unit_ready(periph, XS_CTL_QUIET);
		*(int *)data = error == 0;
		// The answer, 1 or 0, is already in *data. ENODEV and EIO simply mean not ready, so they
		// are not reported as a failure of the request.
		return (error == 0 || error == ENODEV || error == EIO) ? 0 : error;
	}
	case CD_LOAD_UNLOAD: {
		// Loading and unloading change the medium: only a writer may.
		if ((flag & FWRITE) == 0)
			return EBADF;
		auto *a = (const uint8_t *)data;
		uint8_t c[12] = {0xa6, 0, 0, 0, a[0], 0, 0, 0, a[1]};
		return scsipi_command(periph, c, 12, nullptr, 0, 4, 200000, nullptr, 0);
	}
	case CD_RESET:
	case SCSI_RESET_UNIT: {
		if ((flag & FWRITE) == 0)
			return EBADF;
		struct scsipi_xfer *xs = scsipi_get_xs(periph, XS_CTL_DEV_RESET);
		if (xs == nullptr)
			return ENOMEM;
		xs->xs_cdb = xs->xs_cdbbuf;
		// No command bytes are sent: XS_CTL_DEV_RESET on the transfer is the whole request.
		xs->xs_cdblen = 0;
		xs->xs_tries_left = 4;
		xs->xs_time_ms = 30000;
		return scsipi_execute_xs(xs);
	}
	case CD_READ_TOC_HEADER: {
		uint8_t h[4];
		if ((error = cd_read_toc(cd, 1, 0, h, 4)) != 0)
			return error;
		// Swaps the length for a drive that sends it low byte first, so the caller sees one byte
		// order from every drive.
		if (little_toc(cd)) {
			uint8_t t = h[0];
			h[0] = h[1];
			h[1] = t;
		}
		memcpy(data, h, 4);
		return 0;
	}
	case CD_READ_TOC_ENTRIES:
		return cd_toc_entries(cd, (struct cd_toc_entries_req *)data, nullptr, flag, false);
	case CD_READ_TOC_ENTRIES_INLINE: {
		auto *ti = (struct cd_toc_entries_inline_req *)data;
		return cd_toc_entries(cd, &ti->req, ti->entries, flag, true);
	}
	case CD_READ_MSADDR: {
		// The argument is read before it is overwritten: it names the session on entry, where 0 is
		// the one value accepted, and receives the address.
		if (*(int *)data != 0)
			return EINVAL;
		return cdreadmsaddr(cd, (int *)data);
	}
	default:
		if (part != RAW_PART)
			return ENOTTY;
		return scsipi_do_ioctl(periph, dev, cmd, data, flag, l);
	}
}

// Reports no size, which together with the refusal in cddump keeps the drive from serving as a
// dump device.
int
cdsize(dev_t)
{
	return -1;
}

int
cddump(dev_t, daddr_t, void *, size_t)
{
	return ENXIO;
}

struct cfattach cd_ca = {"cd", {}, sizeof(struct cd_private), 0x82, cdmatch, cdattach, cddetach,
	nullptr, nullptr, nullptr};

const struct bdevsw cd_bdevsw = {cdopen, cdclose, cdstrategy, cdioctl, cddump, cdsize, D_DISK};
const struct cdevsw cd_cdevsw = {cdopen, cdclose, cdread, cdwrite, cdioctl, nullptr, nullptr,
	scsipi_disk_poll, nullptr, scsipi_disk_kqfilter, D_DISK};
DEVSW_RECORD(cd, &cd_bdevsw, &cd_cdevsw);
