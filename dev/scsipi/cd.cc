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
#include "sys/vnode.h"
#include "kern/kern_physio.h"
#include "lib/libkern/libkern.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/cdvar.h"

extern struct cfdriver cd_cd;
extern const struct bdevsw cd_bdevsw;
extern const struct cdevsw cd_cdevsw;

// Where the image has the vnode layer.
void	vdevgone(int, int, int, enum vtype) __attribute__((weak));

namespace {

constexpr int CDF_WLABEL = 0x04, CDF_LABELLING = 0x08, CDF_ANCIENT = 0x10;
constexpr int CD_MAXBOUNCE = 65536;

inline int cdunit(dev_t d) { return (int)(minor(d) / 8); }
inline int cdpart(dev_t d) { return (int)(minor(d) % 8); }

struct cd_private *
cd_lookup(dev_t dev)
{
	return (struct cd_private *)device_lookup_private(&cd_cd, cdunit(dev));
}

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

void
cd_fail(struct buf *bp, int error)
{
	bp->b_error = error;
	bp->b_resid = bp->b_bcount;
	biodone(bp);
}

void
cd_set_openmask(struct disk *dk, int part, int fmt, bool open)
{
	int bit = 1 << part;
	int *mask = fmt == S_IFCHR ? &dk->dk_copenmask : &dk->dk_bopenmask;
	if (open)
		*mask |= bit;
	else
		*mask &= ~bit;
	dk->dk_openmask = dk->dk_copenmask | dk->dk_bopenmask;
}

void
cdrestart(void *arg)
{
	int s = splbio();
	cdstart((struct scsipi_periph *)arg);
	splx(s);
}

}  // namespace

void cdstrategy(struct buf *);
const struct dkdriver cddkdriver = {cdstrategy, nullptr};

int
cdmatch(device_t, cfdata_t, void *aux)
{
	auto *sa = (struct scsipi_attach_info *)aux;
	int prio;
	(void)scsipi_inqmatch(&sa->sa_inqpat, cd_patterns, sizeof(cd_patterns) /
	    sizeof(cd_patterns[0]), sizeof(cd_patterns[0]), &prio);
	return prio;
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
	periph->periph_dev = self;
	periph->periph_drvsw = &cd_switch;
	periph->periph_slots = (chan->chn_opts & CHN_F_OWN_SLOTS) ? chan->chn_max_per_periph :
	    chan->chn_hba->hba_periph_max;
	if (periph->periph_slots < 1)
		periph->periph_slots = 1;
	periph->periph_state |= PSTATE_MAY_GROW;
	disk_init(&cd->sc_dk, device_xname(self), &cddkdriver);
	disk_attach(&cd->sc_dk);
	aprint_normal("\n");
	aprint_naive("\n");
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
}

int
cddetach(device_t self, int)
{
	auto *cd = (struct cd_private *)device_private(self);
	int unit = device_unit(self);
	if (vdevgone != nullptr) {
		int bmaj = bdevsw_lookup_major(&cd_bdevsw), cmaj = cdevsw_lookup_major(&cd_cdevsw);
		vdevgone(bmaj, unit * 8, unit * 8 + 7, VBLK);
		vdevgone(cmaj, unit * 8, unit * 8 + 7, VCHR);
	}
	callout_stop(&cd->sc_callout);
	int s = splbio();
	bufq_drain(cd->buf_queue);
	bufq_free(cd->buf_queue);
	scsipi_kill_pending(cd->sc_periph);
	splx(s);
	mutex_destroy(&cd->sc_lock);
	disk_detach(&cd->sc_dk);
	disk_destroy(&cd->sc_dk);
	pmf_device_deregister(self);
	return 0;
}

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
	if (*blksize < 512 || *blksize % 512 != 0)
		*blksize = 2048;
	// The last track of the last session, where the drive tells it.
	uint8_t di[34];
	uint8_t dcmd[10] = {0x51, 0, 0, 0, 0, 0, 0, 0, sizeof(di), 0};
	if (scsipi_command(periph, dcmd, 10, di, sizeof(di), 4, 30000, nullptr,
	    XS_CTL_IN | XS_CTL_QUIET) == 0) {
		uint32_t track = (uint32_t)di[11] << 8 | di[6];
		uint8_t ti[36];
		uint8_t tcmd[10] = {0x52, 1, 0, 0, 0, 0, 0, 0, sizeof(ti), 0};
		put_be32(tcmd + 2, track);
		if (scsipi_command(periph, tcmd, 10, ti, sizeof(ti), 4, 30000, nullptr,
		    XS_CTL_IN | XS_CTL_QUIET) == 0) {
			uint32_t sz = be32(ti + 8) + be32(ti + 24);
			if (sz > 99)
				*size = sz;
		}
	}
	if (*size <= 99)
		*size = 400000;
	return 0;
}

namespace {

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
	lp->d_partitions[RAW_PART].p_offset = 0;
	lp->d_partitions[RAW_PART].p_size = lp->d_secperunit;
	lp->d_partitions[RAW_PART].p_fstype = FS_UDF;
	lp->d_npartitions = RAW_PART + 1;
	lp->d_magic = DISKMAGIC;
	lp->d_magic2 = DISKMAGIC;
	lp->d_checksum = dkcksum(lp);
}

namespace {

void
cdgetdisklabel(struct cd_private *cd)
{
	struct disklabel *lp = cd->sc_dk.dk_label;
	memset(cd->sc_dk.dk_cpulabel, 0, sizeof(*cd->sc_dk.dk_cpulabel));
	cdgetdefaultlabel(cd, lp);
	dev_t rawdev = makedev((uint32_t)bdevsw_lookup_major(&cd_bdevsw),
	    (uint32_t)(device_unit(cd->sc_dev) * 8 + RAW_PART));
	const char *errstring = readdisklabel(rawdev, cdstrategy, lp, cd->sc_dk.dk_cpulabel);
	if (errstring != nullptr) {
		aprint_error_dev(cd->sc_dev, "%s\n", errstring);
		memset(cd->sc_dk.dk_cpulabel, 0, sizeof(*cd->sc_dk.dk_cpulabel));
		cdgetdefaultlabel(cd, lp);
	}
}

}  // namespace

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
	if (cd->sc_dk.dk_openmask == 0) {
		error = scsipi_adapter_addref(adapt);
		if (error != 0)
			return error;
	}
	mutex_enter(&cd->sc_lock);
	if ((periph->periph_state & PSTATE_IN_USE) == 0) {
		int quiet = rawopen ? XS_CTL_QUIET : 0;
		error = scsipi_test_unit_ready(periph, XS_CTL_OK_MEDIACHG | XS_CTL_OK_ILLREQ | quiet);
		if (error == EIO) {
			int e = scsipi_start(periph, 1, quiet);
			if (e == 0)
				error = 0;
			else if (e != EIO && e != EINVAL)
				error = e;
		}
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
			if (read_cd_capacity(periph, &bsize, &size) != 0 ||
			    (periph->periph_quirkbits & QUIRK_SKIP_CAPACITY)) {
				// The medium opens with the fallback values.
				bsize = 2048;
				size = 400000;
			}
			cd->params.blksize = bsize;
			cd->params.disksize = size;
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
			periph->periph_state |= PSTATE_MEDIA_IN;
			cdgetdisklabel(cd);
		}
	} else if ((periph->periph_state & PSTATE_MEDIA_IN) == 0) {
		if (!rawopen) {
			error = EIO;
			goto bad3;
		}
		goto out;
	}
	if (part != RAW_PART && (part >= cd->sc_dk.dk_label->d_npartitions ||
	    cd->sc_dk.dk_label->d_partitions[part].p_fstype == FS_UNUSED)) {
		error = ENXIO;
		goto bad;
	}
out:
	cd_set_openmask(&cd->sc_dk, part, fmt, true);
	mutex_exit(&cd->sc_lock);
	return 0;
bad:
	if (cd->sc_dk.dk_openmask == 0) {
		(void)scsipi_prevent(periph, 0, XS_CTL_OK_MEDIACHG | XS_CTL_OK_ILLREQ);
		periph->periph_state &= ~PSTATE_IN_USE;
	}
bad3:
	mutex_exit(&cd->sc_lock);
	if (cd->sc_dk.dk_openmask == 0)
		scsipi_adapter_delref(adapt);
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
	if (part == RAW_PART && (lp->d_npartitions == 0 || (lp->d_npartitions > 2 &&
	    lp->d_partitions[RAW_PART].p_fstype == FS_UNUSED)))
		silent = XS_CTL_QUIET;
	mutex_enter(&cd->sc_lock);
	cd_set_openmask(&cd->sc_dk, part, fmt, false);
	if (cd->sc_dk.dk_openmask == 0) {
		uint8_t cmd[10] = {0x35};
		(void)scsipi_command(periph, cmd, 10, nullptr, 0, 4, 30000, nullptr,
		    silent | XS_CTL_OK_ILLREQ);
		scsipi_wait_drain(periph);
		(void)scsipi_prevent(periph, 0, silent | XS_CTL_OK_NOTREADY | XS_CTL_OK_MEDIACHG |
		    XS_CTL_OK_ILLREQ);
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
	uint32_t secsize = cd->sc_dk.dk_label->d_secsize, blksize = cd->params.blksize;
	uint64_t pos = sector * secsize;
	bs->cb_soff = (int)(pos % blksize);
	bs->cb_bcount = bs->cb_resid;
	uint64_t count = blksize * (((uint64_t)bs->cb_soff + (uint64_t)bs->cb_resid + blksize - 1) /
	    blksize);
	if (count > CD_MAXBOUNCE) {
		count = CD_MAXBOUNCE;
		bs->cb_bcount = CD_MAXBOUNCE - bs->cb_soff;
	}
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
			uint64_t next = (uint64_t)obp->b_rawblkno +
			    (uint64_t)(obp->b_bcount - bs->cb_resid) / secsize;
			bp->b_data = nullptr;
			putiobuf(bp);
			if (cd_bounce_piece(cd, bs, obp, next, area) == 0)
				return;
			error = ENOMEM;
			bp = nullptr;
		}
	}
	obp->b_error = error;
	obp->b_resid = error != 0 ? obp->b_bcount : (bp != nullptr ? bp->b_resid : 0);
	kmem_free(area, CD_MAXBOUNCE);
	kmem_free(bs, sizeof(*bs));
	if (bp != nullptr) {
		bp->b_data = nullptr;
		putiobuf(bp);
	}
	biodone(obp);
}

void
cdstrategy(struct buf *bp)
{
	struct cd_private *cd = cd_lookup(bp->b_dev);
	if (cd == nullptr) {
		cd_fail(bp, ENXIO);
		return;
	}
	struct scsipi_periph *periph = cd->sc_periph;
	struct disklabel *lp = cd->sc_dk.dk_label;
	if ((periph->periph_state & PSTATE_MEDIA_IN) == 0) {
		cd_fail(bp, (periph->periph_state & PSTATE_IN_USE) ? EIO : ENODEV);
		return;
	}
	if (bp->b_bcount % lp->d_secsize != 0 || bp->b_blkno < 0) {
		cd_fail(bp, EINVAL);
		return;
	}
	if (bp->b_bcount == 0) {
		bp->b_resid = 0;
		biodone(bp);
		return;
	}
	int part = cdpart(bp->b_dev);
	int ok = part == RAW_PART ?
	    bounds_check_with_mediasize(bp, DEV_BSIZE, cd->params.disksize512) :
	    bounds_check_with_label(&cd->sc_dk, bp, (cd->flags & (CDF_WLABEL | CDF_LABELLING)) != 0);
	if (ok <= 0) {
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	uint64_t sector = (uint64_t)bp->b_blkno / (lp->d_secsize / DEV_BSIZE);
	if (part != RAW_PART)
		sector += lp->d_partitions[part].p_offset;
	bp->b_rawblkno = (daddr_t)sector;
	uint32_t blksize = cd->params.blksize;
	if (lp->d_secsize != blksize) {
		uint64_t pos = sector * lp->d_secsize;
		if ((uint32_t)bp->b_bcount % blksize == 0 && pos % blksize == 0) {
			bp->b_rawblkno = (daddr_t)(pos / blksize);
		} else {
			if ((bp->b_flags & B_READ) == 0) {
				cd_fail(bp, EACCES);
				return;
			}
			auto *bs = (struct cd_bounce_state *)kmem_zalloc(sizeof(struct cd_bounce_state),
			    KM_NOSLEEP);
			void *area = bs != nullptr ? kmem_alloc(CD_MAXBOUNCE, KM_NOSLEEP) : nullptr;
			if (area == nullptr) {
				if (bs != nullptr)
					kmem_free(bs, sizeof(*bs));
				cd_fail(bp, ENOMEM);
				return;
			}
			bs->cb_obp = bp;
			bs->cb_resid = bp->b_bcount;
			if (cd_bounce_piece(cd, bs, bp, sector, area) != 0) {
				kmem_free(area, CD_MAXBOUNCE);
				kmem_free(bs, sizeof(*bs));
				cd_fail(bp, ENOMEM);
			}
			return;
		}
	}
	int s = splbio();
	bufq_put(cd->buf_queue, bp);
	cdstart(periph);
	splx(s);
}

namespace {

void
cdstart(struct scsipi_periph *periph)
{
	auto *cd = (struct cd_private *)device_private(periph->periph_dev);
	for (;;) {
		if (periph->periph_inuse >= periph->periph_slots)
			return;
		struct buf *bp = bufq_get(cd->buf_queue);
		if (bp == nullptr)
			return;
		uint32_t blksize = cd->params.blksize;
		uint32_t nblks = (uint32_t)(((uint64_t)bp->b_bcount + blksize - 1) / blksize);
		uint64_t blkno = (uint64_t)bp->b_rawblkno;
		uint8_t cmd[10];
		int len;
		bool reading = (bp->b_flags & B_READ) != 0;
		memset(cmd, 0, sizeof(cmd));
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
		disk_busy(&cd->sc_dk);
		int error = scsipi_command(periph, cmd, len, bp->b_data, bp->b_bcount, 4, 30000, bp,
		    XS_CTL_NOWAIT | XS_CTL_ASYNC | XS_CTL_TAG_SIMPLE |
		    (reading ? XS_CTL_IN : XS_CTL_OUT));
		if (error == ENOMEM) {
			// No transfer record: try again in half a second.
			disk_unbusy(&cd->sc_dk, 0, reading);
			bufq_put(cd->buf_queue, bp);
			callout_reset(&cd->sc_callout, hz / 2, cdrestart, periph);
			return;
		}
	}
}

void
cddone(struct scsipi_xfer *xs, int error)
{
	auto *cd = (struct cd_private *)device_private(xs->xs_owner->periph_dev);
	struct buf *bp = xs->xs_iobuf;
	if (bp == nullptr)
		return;
	bp->b_error = error;
	bp->b_resid = error != 0 ? bp->b_bcount : xs->xs_leftover;
	disk_unbusy(&cd->sc_dk, bp->b_bcount - bp->b_resid, bp->b_flags & B_READ);
	biodone(bp);
}

int
cd_interpret_sense(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_owner;
	const uint8_t *sense = xs->xs_sensebuf;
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
	int s = splbio();
	if (!callout_pending(&periph->periph_thaw_timer))
		periph->periph_holds++;
	callout_reset(&periph->periph_thaw_timer, ticks, scsipi_periph_timed_thaw, periph);
	splx(s);
	return ERESTART;
}

void
cdminphys(struct buf *bp)
{
	struct cd_private *cd = cd_lookup(bp->b_dev);
	if (cd->flags & CDF_ANCIENT) {
		int max = 255 * (int)cd->sc_dk.dk_label->d_secsize;
		if (bp->b_bcount > max)
			bp->b_bcount = max;
	}
	cd->sc_periph->periph_bus->chn_hba->hba_minphys(bp);
}

}  // namespace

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
	memset(buf, 0, (size_t)len);
	return scsipi_command(cd->sc_periph, cmd, 10, buf, len, 4, 30000, nullptr, XS_CTL_IN);
}

int
cd_copyout(const void *from, uint32_t to, size_t len, int flag)
{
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

}  // namespace

int
cdioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct cd_private *cd = cd_lookup(dev);
	if (cd == nullptr)
		return ENXIO;
	struct scsipi_periph *periph = cd->sc_periph;
	int error = disk_ioctl(&cd->sc_dk, cmd, data, flag, l);
	if (error != EPASSTHROUGH)
		return error;
	switch (cmd) {
	case DIOCGDINFO:
		*(struct disklabel *)data = *cd->sc_dk.dk_label;
		return 0;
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
		xs->xs_cdblen = 0;
		xs->xs_tries_left = 4;
		xs->xs_time_ms = 30000;
		return scsipi_execute_xs(xs);
	}
	case CD_READ_TOC_HEADER: {
		uint8_t h[4];
		if ((error = cd_read_toc(cd, 1, 0, h, 4)) != 0)
			return error;
		if (little_toc(cd)) {
			uint8_t t = h[0];
			h[0] = h[1];
			h[1] = t;
		}
		memcpy(data, h, 4);
		return 0;
	}
	case CD_READ_TOC_ENTRIES: {
		auto *te = (struct cd_toc_entries_req *)data;
		if (te->data_len < 8 || te->data_len > 800)
			return EINVAL;
		int len = te->data_len + 4;
		auto *buf = (uint8_t *)kmem_zalloc(804, KM_SLEEP);
		error = cd_read_toc(cd, te->address_format, te->starting_track, buf, len);
		if (error == 0) {
			uint16_t tlen = little_toc(cd) ? (uint16_t)(buf[1] << 8 | buf[0]) :
			    (uint16_t)(buf[0] << 8 | buf[1]);
			if (te->address_format == 1) {
				int last = buf[3] - te->starting_track + 1;
				for (int i = last; i >= 0; i--) {
					uint8_t *e = buf + 4 + 8 * i;
					if (e + 8 > buf + len)
						continue;
					e[1] = (uint8_t)((e[1] & 0x0f) | 0x10);
					if (!little_toc(cd)) {
						uint32_t a = be32(e + 4);
						memcpy(e + 4, &a, 4);
					}
				}
			}
			int n = tlen - 2 < te->data_len ? tlen - 2 : te->data_len;
			if (n < 0)
				n = 0;
			error = cd_copyout(buf + 4, te->data, (size_t)n, flag);
		}
		kmem_free(buf, 804);
		return error;
	}
	case CD_READ_MSADDR: {
		if (*(int *)data != 0)
			return EINVAL;
		return cdreadmsaddr(cd, (int *)data);
	}
	default:
		return scsipi_do_ioctl(periph, dev, cmd, data, flag, l);
	}
}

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

namespace {
int cd_poll(dev_t, int events, struct lwp *) { return events; }
int cd_kqfilter(dev_t, struct knote *) { return 0; }
}  // namespace

struct cfattach cd_ca = {"cd", {}, sizeof(struct cd_private), 0x82, cdmatch, cdattach, cddetach,
	nullptr, nullptr, nullptr};

const struct bdevsw cd_bdevsw = {cdopen, cdclose, cdstrategy, cdioctl, cddump, cdsize, D_DISK};
const struct cdevsw cd_cdevsw = {cdopen, cdclose, cdread, cdwrite, cdioctl, nullptr, nullptr,
	cd_poll, nullptr, cd_kqfilter, D_DISK};
