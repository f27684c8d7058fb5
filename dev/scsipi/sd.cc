// Direct-access devices on a SCSI or ATAPI bus as disks: capacity and
// geometry (READ CAPACITY 10 and 16, mode pages 4 and 5, or a fabricated
// geometry), the disk label, READ and WRITE commands of 6, 10 or 16 bytes
// from buffer requests, and the write cache's flush at last close.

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
#include "sys/proc.h"
#include "sys/timevar.h"
#include "sys/vnode.h"
#include "sys/rnd.h"
#include "sys/cprng.h"
#include "common/lib/libprop/proplib.h"
#include "kern/kern_physio.h"
#include "lib/libkern/libkern.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/sdvar.h"
#include "dev/scsipi/scsipi_disk.h"

// Serves disk requests by sorting buffers into a queue and turning them into READ and WRITE
// commands. The open path locks a removable medium, reads capacity and geometry into params and
// builds the label by which sdstrategy translates block numbers. sdstrategy queues, sdstart issues
// while the periph has free slots, sddone finishes, and sd_interpret_sense judges failed commands.
// PSTATE_MEDIA_IN gates this path: while it is clear, queued buffers fail and only selected
// raw-partition ioctls pass. Writes set SDF_DIRTY, which makes the last close, shutdown and
// suspend flush the device's cache.
extern struct cfdriver sd_cd;
extern const struct bdevsw sd_bdevsw;
extern const struct cdevsw sd_cdevsw;

// Wedges, where the image has them.
#pragma weak dkwedge_discover
#pragma weak dkwedge_delall
#pragma weak dkwedge_add
#pragma weak dkwedge_del
#pragma weak dkwedge_list

namespace {

// Bits of sd->flags. sdstart sets SDF_DIRTY for a write, and sd_flush sets SDF_FLUSHING while its
// command is under way; a caller whose flush failed clears SDF_FLUSHING but keeps SDF_DIRTY, so
// that a later flush tries again.
constexpr int SDF_WLABEL = 0x04, SDF_LABELLING = 0x08, SDF_ANCIENT = 0x10, SDF_DIRTY = 0x20,
	SDF_FLUSHING = 0x40;
// Results of sd_get_parms, not errno values: OFFLINE makes an open fail, while UNFORMATTED lets it
// go on without reading a label.
constexpr int SDGP_RESULT_OK = 0, SDGP_RESULT_OFFLINE = 1, SDGP_RESULT_UNFORMATTED = 2;
// Made by sd_interpret_sense for an unformatted medium and recognized again in sd_get_parms.
constexpr int EFTYPE_ = 79;
// The label-pinning request (declared beside the ATA disk's requests).
constexpr u_long DIOCKEEPLABEL_ = 0x80046477;
constexpr u_long DIOCEJECTMEDIA_ = 0x80046470, DIOCLOCKMEDIA_ = 0x80046471,
	ODIOCEJECTMEDIA_ = 0x20006470, DIOCGCACHEMODE_ = 0x40046474, DIOCSCACHEMODE_ = 0x80046475;
constexpr int DKCACHE_READ_ = 0x1, DKCACHE_WRITE_ = 0x2, DKCACHE_RCHANGE_ = 0x100,
	DKCACHE_WCHANGE_ = 0x200, DKCACHE_SAVE_ = 0x10000;

// Eight minors belong to each unit: minor 19 is unit 2, partition 3.
inline int sdunit(dev_t d) { return (int)(minor(d) / 8); }
inline int sdpart(dev_t d) { return (int)(minor(d) % 8); }

struct sd_private *
sd_lookup(dev_t dev)
{
	return (struct sd_private *)device_lookup_private(&sd_cd, sdunit(dev));
}

// Device types 0, 7 and 14, each fixed and removable. sd->type takes its value from the matched
// type, and the tests for 7 and 14 further down rely on it.
const struct scsipi_match_pattern sd_patterns[] = {
	{0, 0, "", "", ""}, {0, 1, "", "", ""},
	{7, 0, "", "", ""}, {7, 1, "", "", ""},
	{14, 0, "", "", ""}, {14, 1, "", "", ""},
};

uint32_t
be32(const uint8_t *p)
{
	// The casts come before the shifts because a byte promotes to signed int, where a top byte of
	// 0x80 or more would not fit after a shift by 24.
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

uint64_t
be64(const uint8_t *p)
{
	return (uint64_t)be32(p) << 32 | be32(p + 4);
}

// Stores the low n bytes of v, highest first: 0x12345 with n = 3 gives 01 23 45. Higher bytes are
// dropped, so the caller must make sure that v fits.
void
put_be(uint8_t *p, uint64_t v, int n)
{
	for (int i = 0; i < n; i++)
		p[i] = (uint8_t)(v >> (8 * (n - 1 - i)));
}

void sdstart(struct scsipi_periph *);
void sddone(struct scsipi_xfer *, int);
int sd_interpret_sense(struct scsipi_xfer *);

const struct periphsw sd_switch = {sd_interpret_sense, sdstart, nullptr, sddone};

}  // namespace

void	sdstrategy(struct buf *);
void	sdminphys(struct buf *);
const struct dkdriver sddkdriver = {sdstrategy, sdminphys};

// Returns the number of blocks, or 0 when the command failed. The device reports its last block's
// number, hence the added 1. The block size is stored only on success, so the caller's preset
// survives a failure.
uint64_t
sd_read_capacity(struct scsipi_periph *periph, uint32_t *blksize, int flags)
{
	uint8_t data[32];
	uint8_t cmd[10] = {0x25};
	if (scsipi_command(periph, cmd, 10, data, 8, 4, 20000, nullptr,
	    flags | XS_CTL_IN | XS_CTL_QUIET) != 0)
		return 0;
	uint32_t last = be32(data);
	// All ones means that the count does not fit 32 bits, and the 16-byte command is asked
	// instead. A last block of 999999 is answered here as 1000000.
	if (last != 0xffffffffu) {
		*blksize = be32(data + 4);
		return (uint64_t)last + 1;
	}
	uint8_t cmd16[16] = {0x9e, 0x10};
	// Bytes 10 to 13 hold the reply length, here 00 00 00 20 for 32 bytes.
	put_be(cmd16 + 10, sizeof(data), 4);
	if (scsipi_command(periph, cmd16, 16, data, sizeof(data), 4, 20000, nullptr,
	    flags | XS_CTL_IN | XS_CTL_QUIET) != 0)
		return 0;
	*blksize = be32(data + 8);
	return be64(data) + 1;
}

// With a null periph the check is silent, which lets callers test a size and try another source
// before the final check reports it.
bool
sd_validate_blksize(struct scsipi_periph *periph, uint32_t size)
{
	switch (size) {
	case 256:
	case 512:
	case 1024:
	case 2048:
	case 4096:
		return true;
	}
	if (periph != nullptr) {
		scsipi_printaddr(periph);
		printf("%s sector size: 0x%x.  Defaulting to %d bytes.\n",
		    (size & (size - 1)) == 0 ? "unsupported" : "preposterous", size, 512);
	}
	return false;
}

namespace {

// MODE SENSE of a page into buf; the page's offset in it, or -1.
int
sd_mode_sense(struct sd_private *sd, int byte2, uint8_t *buf, int len, int page, int flags)
{
	struct scsipi_periph *periph = sd->sc_periph;
	// Clears 8 bytes more than len to cover the longer of the two headers, so the caller's buffer
	// must have room for len + 8.
	memset(buf, 0, (size_t)len + 8);
	// The second quirk overrides the first: a device that wants big commands but cannot do the big
	// MODE SENSE gets the short one.
	if ((periph->periph_quirkbits & QUIRK_BIG_CMDS_ONLY) &&
	    !(periph->periph_quirkbits & QUIRK_NO_BIG_MODESENSE)) {
		if (scsipi_mode_sense_big(periph, byte2, page, buf, len + 8, flags, 4, 6000) != 0)
			return -1;
		// The 8-byte header keeps the block descriptors' length in bytes 6 and 7. The offset comes
		// from the device and is not bounded here; callers must check it before reading the page.
		return 8 + (buf[6] << 8 | buf[7]);
	}
	if (scsipi_mode_sense(periph, byte2, page, buf, len + 4, flags, 4, 6000) != 0)
		return -1;
	// The short header is 4 bytes with the descriptor length in byte 3: one 8-byte descriptor puts
	// the page at offset 12.
	return 4 + buf[3];
}

// Needs g->disksize already set, as the page gives heads and cylinders but no sectors per track.
// Returns 0, EIO when the device did not answer, or ERESTART when the answer is unusable;
// sd_get_parms then tries its next source.
int
sd_get_parms_page4(struct sd_private *sd, struct sd_geometry *g, int flags)
{
	// A page behind block descriptors runs past the bytes asked for: what
	// was not answered reads as zero.
	uint8_t buf[48];
	memset(buf, 0, sizeof(buf));
	// The first try asks for no block descriptors (0x08); a device that refuses is asked again
	// with room for them.
	int off = sd_mode_sense(sd, 0x08, buf, 24, 4, flags | XS_CTL_QUIET);
	if (off < 0)
		off = sd_mode_sense(sd, 0, buf, 32, 4, flags | XS_CTL_QUIET);
	if (off < 0)
		return EIO;
	// The highest byte read is p[21], so an offset of 24 reaches buf[45] and stays inside the 48
	// bytes. The low six bits must name the page that was asked for.
	if (off > 24 || (buf[off] & 0x3f) != 4)
		return ERESTART;
	const uint8_t *p = buf + off;
	g->heads = p[5];
	g->cyls = (uint32_t)p[2] << 16 | p[3] << 8 | p[4];
	if (g->heads == 0 || g->cyls == 0)
		return ERESTART;
	// With 2097152 blocks, 64 heads and 1024 cylinders this gives 32 sectors.
	g->sectors = (uint32_t)(g->disksize / ((uint64_t)g->heads * g->cyls));
	g->rot_rate = (uint32_t)(p[20] << 8 | p[21]);
	if (g->rot_rate == 0)
		g->rot_rate = 3600;
	return 0;
}

// This page states all three dimensions, so it does not depend on disksize. The return values are
// those of sd_get_parms_page4.
int
sd_get_parms_page5(struct sd_private *sd, struct sd_geometry *g, int flags)
{
	uint8_t buf[48];
	memset(buf, 0, sizeof(buf));
	int off = sd_mode_sense(sd, 0, buf, 32, 5, flags | XS_CTL_QUIET);
	if (off < 0)
		off = sd_mode_sense(sd, 0, buf, 40, 5, flags | XS_CTL_QUIET);
	if (off < 0)
		return EIO;
	// The limit is lower than for page 4 because p[29] is read: 16 + 29 is again buf[45].
	if (off > 16 || (buf[off] & 0x3f) != 5)
		return ERESTART;
	const uint8_t *p = buf + off;
	g->heads = p[4];
	g->cyls = (uint32_t)(p[8] << 8 | p[9]);
	g->sectors = p[5];
	if (g->heads == 0 || g->cyls == 0 || g->sectors == 0)
		return ERESTART;
	g->rot_rate = (uint32_t)(p[28] << 8 | p[29]);
	if (g->rot_rate == 0)
		g->rot_rate = 3600;
	return 0;
}

// Simplified direct-access devices: the capacity from the device
// parameters page, a fabricated geometry and no disk-info dictionary.
int
sd_get_parms_rbc(struct sd_private *sd, struct sd_geometry *g, uint64_t size, uint32_t blksize,
    int flags)
{
	struct scsipi_periph *periph = sd->sc_periph;
	if (size == 0)
		return SDGP_RESULT_OFFLINE;
	uint8_t buf[32];
	memset(buf, 0, sizeof(buf));
	if (scsipi_mode_sense(periph, 0x08, 6, buf, 4 + 17, flags, 4, 6000) != 0)
		return SDGP_RESULT_OFFLINE;
	const uint8_t *p = buf + 4 + buf[3];
	// Leaves room for 17 page bytes after the header and descriptors: 32 - 4 - 17 allows a
	// descriptor length of at most 11. The pointer formed above is not read before this test.
	if (buf[3] > sizeof(buf) - 4 - 17)
		return SDGP_RESULT_OFFLINE;
	// Three sources in order: the capacity command's block size, the page's, then 512. Only the
	// last check is given the periph, so only that one prints.
	if (!sd_validate_blksize(nullptr, blksize))
		blksize = (uint32_t)(p[3] << 8 | p[4]);
	if (!sd_validate_blksize(periph, blksize))
		blksize = 512;
	g->blksize = blksize;
	g->heads = 64;
	g->sectors = 32;
	g->cyls = (uint32_t)(size / 2048);
	// The page holds a 5-byte block count, with p[5] as its highest byte.
	uint64_t pagesize = (uint64_t)p[5] << 32 | be32(p + 6);
	g->disksize = pagesize;
	// When the page's count fits 32 bits and differs from the capacity command's, the latter wins.
	// With a nonzero top byte the page's count stands.
	if (p[5] == 0 && pagesize != size) {
		printf("RBC size: mode sense=%llu, get cap=%llu\n", (unsigned long long)pagesize,
		    (unsigned long long)size);
		g->disksize = size;
	}
	g->disksize512 = g->disksize * blksize / 512;
	disk_blocksize(&sd->sc_dk, (int)blksize);
	return SDGP_RESULT_OK;
}

}  // namespace

// Fills g from the device and returns an SDGP_RESULT code. Capacity and block size come first,
// since page 4 and the fabricated geometry are computed from them. Failure to obtain a geometry is
// not an error, as one is made up; only missing or unformatted media ends the work early.
int
sd_get_parms(struct sd_private *sd, struct sd_geometry *g, int flags)
{
	struct scsipi_periph *periph = sd->sc_periph;
	uint32_t blksize = 512;
	uint64_t size = sd_read_capacity(periph, &blksize, flags);
	if (sd->type == 14)
		return sd_get_parms_rbc(sd, g, size, blksize, flags);
	// No capacity does not yet mean no medium: a second command tells unformatted media from an
	// absent one and may still supply a size.
	if (size == 0) {
		uint8_t data[12];
		uint8_t cmd[12] = {0x23, 0, 0, 0, 0, 0, 0, 0, sizeof(data)};
		int error = scsipi_command(periph, cmd, 12, data, sizeof(data), 4, 20000, nullptr,
		    flags | XS_CTL_IN);
		if (error == EFTYPE_)
			return SDGP_RESULT_UNFORMATTED;
		if (error != 0 || data[3] == 0)
			return SDGP_RESULT_OFFLINE;
		// The low two bits of byte 8 give the state: 1 is taken as unformatted and 3 as offline;
		// with other values the block count and size that follow are used.
		if ((data[8] & 3) == 1)
			return SDGP_RESULT_UNFORMATTED;
		if ((data[8] & 3) == 3)
			return SDGP_RESULT_OFFLINE;
		size = be32(data + 4);
		if (size == 0)
			return SDGP_RESULT_OFFLINE;
		// A 24-bit block length: bytes 00 02 00 make 512.
		blksize = (uint32_t)data[9] << 16 | data[10] << 8 | data[11];
	} else if (!sd_validate_blksize(nullptr, blksize)) {
		uint8_t buf[48];
		int off = sd_mode_sense(sd, 0, buf, 8, 0, flags | XS_CTL_QUIET);
		int bdlen = (periph->periph_quirkbits & QUIRK_BIG_CMDS_ONLY) &&
		    !(periph->periph_quirkbits & QUIRK_NO_BIG_MODESENSE) ? (buf[6] << 8 | buf[7]) : buf[3];
		if (off >= 0 && bdlen >= 8) {
			// The first block descriptor directly follows the header, because off is header plus
			// descriptor length. Its last three bytes hold the block length, read only if a full
			// 8-byte descriptor is present.
			const uint8_t *bd = buf + off - bdlen;
			blksize = (uint32_t)bd[5] << 16 | bd[6] << 8 | bd[7];
		}
	}
	if (!sd_validate_blksize(periph, blksize))
		blksize = 512;
	g->blksize = blksize;
	g->disksize = size;
	// The same capacity in 512-byte units, used for bounds on the raw partition: 1000 blocks of
	// 2048 bytes become 4000.
	g->disksize512 = size * blksize / 512;
	disk_blocksize(&sd->sc_dk, (int)blksize);

	int error = ERESTART;
	// Type 7 skips both pages and gets a fabricated geometry. Removable units are asked for page 5
	// first, fixed ones for page 4, each with the other as second choice.
	if (sd->type != 7) {
		if (periph->periph_state & PSTATE_REMOVABLE) {
			error = sd_get_parms_page5(sd, g, flags);
			if (error != 0)
				error = sd_get_parms_page4(sd, g, flags);
		} else {
			error = sd_get_parms_page4(sd, g, flags);
			if (error != 0)
				error = sd_get_parms_page5(sd, g, flags);
		}
	}
	if (error != 0) {
		printf("%s: fabricating a geometry\n", device_xname(sd->sc_dev));
		struct scsipi_adapter *adapt = periph->periph_bus->chn_hba;
		// The adapter may supply its own translation; otherwise 64 heads and 32 sectors make
		// cylinders of 2048 blocks, so 2097152 blocks give 1024 cylinders. A remainder below 2048
		// blocks is not counted in cyls, but disksize keeps it.
		if (adapt->hba_getgeom == nullptr ||
		    adapt->hba_getgeom(periph, g, (u_long)(uint32_t)size) == 0) {
			g->heads = 64;
			g->sectors = 32;
			g->cyls = (uint32_t)(size / 2048);
		}
		g->rot_rate = 3600;
	}
	prop_dictionary_t geom = prop_dictionary_create();
	prop_dictionary_set_uint64(geom, "sectors-per-unit", g->disksize);
	prop_dictionary_set_uint32(geom, "sector-size", g->blksize);
	prop_dictionary_set_uint16(geom, "sectors-per-track", (uint16_t)g->sectors);
	prop_dictionary_set_uint16(geom, "tracks-per-cylinder", (uint16_t)g->heads);
	prop_dictionary_set_uint64(geom, "cylinders-per-unit", g->cyls);
	scsipi_disk_set_info(sd->sc_dev, &sd->sc_dk, geom);
	return SDGP_RESULT_OK;
}

int
sdmatch(device_t, cfdata_t, void *aux)
{
	return scsipi_disk_match(aux, sd_patterns, sizeof(sd_patterns) / sizeof(sd_patterns[0]),
	    sizeof(sd_patterns[0]));
}

// Sets the unit up and prints what it finds. A unit without a usable medium still attaches,
// because sdopen reads the parameters when a medium is there. The queue, callout and sc_periph are
// prepared before scsipi_disk_attach makes sd_switch known to the periph.
void
sdattach(device_t, device_t self, void *aux)
{
	auto *sd = (struct sd_private *)device_private(self);
	auto *sa = (struct scsipi_attach_info *)aux;
	struct scsipi_periph *periph = sa->sa_periph;
	struct scsipi_channel *chan = periph->periph_bus;
	sd->sc_dev = self;
	sd->seed = cprng_strong32();
	sd->type = sa->sa_inqpat.sm_type & 0x1f;
	memcpy(sd->name, sa->sa_inqpat.sm_product, sizeof(sd->name));
	// Together these make sd_build_rw avoid 6-byte commands while sd_mode_sense keeps using the
	// short form.
	if (sd->type == 14)
		periph->periph_quirkbits |= QUIRK_BIG_CMDS_ONLY | QUIRK_NO_BIG_MODESENSE;
	// SCSI units reporting version 0 are marked; sdminphys passes the mark on when it limits
	// transfer sizes.
	if (scsipi_bustype_kind(chan->chn_btype) == SCSIPI_BUSTYPE_SCSI && periph->periph_ansi == 0)
		sd->flags |= SDF_ANCIENT;
	bufq_alloc(&sd->buf_queue, BUFQ_STRAT_ANY, BUFQ_SORT_RAWBLOCK);
	callout_init(&sd->sc_callout, 0);
	sd->sc_periph = periph;
	scsipi_disk_attach(self, periph, &sd_switch, &sd->sc_dk, &sddkdriver);
	aprint_naive("\n");
	aprint_normal("\n");
	int result;
	// Becoming ready is tested first, so that sd_get_parms is not sent to a drive that cannot
	// answer. A changed medium or a rejected command does not count as offline.
	if (scsipi_test_unit_ready(periph, XS_CTL_PROBING | XS_CTL_OK_MEDIACHG | XS_CTL_OK_ILLREQ |
	    XS_CTL_QUIET_NOMEDIA) != 0)
		result = SDGP_RESULT_OFFLINE;
	else
		result = sd_get_parms(sd, &sd->params, XS_CTL_PROBING);
	aprint_normal("%s: ", device_xname(self));
	switch (result) {
	case SDGP_RESULT_OFFLINE:
		aprint_normal("drive offline");
		break;
	case SDGP_RESULT_UNFORMATTED:
		aprint_normal("unformatted media");
		break;
	default: {
		char pbuf[9];
		format_bytes(pbuf, sizeof(pbuf), sd->params.disksize * sd->params.blksize);
		aprint_normal("%s, %ld cyl, %ld head, %ld sec, %ld bytes/sect x %llu sectors", pbuf,
		    (long)sd->params.cyls, (long)sd->params.heads, (long)sd->params.sectors,
		    (long)sd->params.blksize, (unsigned long long)sd->params.disksize);
		break;
	}
	}
	aprint_normal("\n");
	if (!pmf_device_register1(self, sd_suspend, nullptr, sd_shutdown))
		aprint_error_dev(self, "couldn't establish power handler\n");
	rnd_attach_source(&sd->rnd_source, device_xname(self), RND_TYPE_DISK, 0);
	// A weak symbol: it is null in a kernel without wedges and must be tested before the call.
	if (dkwedge_discover != nullptr)
		dkwedge_discover(&sd->sc_dk);
	rnd_add_uint32(&sd->rnd_source, sd->seed);
}

// The order matters: device nodes are revoked first so that no new requests arrive, wedges are
// removed next, then the queue is drained, and only then are the disk, callout and entropy source
// taken down.
int
sddetach(device_t self, int)
{
	auto *sd = (struct sd_private *)device_private(self);
	_rnd_add_uint32(&sd->rnd_source, cprng_strong32());
	scsipi_disk_revoke(self, &sd_bdevsw, &sd_cdevsw, &sd->sc_callout);
	if (dkwedge_delall != nullptr)
		dkwedge_delall(&sd->sc_dk);
	scsipi_disk_drain(sd->sc_periph, sd->buf_queue);
	scsipi_disk_gone(self, &sd->sc_dk, &sd->sc_callout, &sd->rnd_source);
	return 0;
}

// Builds a label from params alone. sdopen gives it to readdisklabel as the starting point, and
// DIOCGDEFAULTLABEL returns it without touching the label in use.
void
sdgetdefaultlabel(struct sd_private *sd, struct disklabel *lp)
{
	memset(lp, 0, sizeof(*lp));
	lp->d_secsize = sd->params.blksize;
	lp->d_ntracks = sd->params.heads;
	lp->d_nsectors = sd->params.sectors;
	lp->d_ncylinders = sd->params.cyls;
	lp->d_secpercyl = lp->d_ntracks * lp->d_nsectors;
	int kind = scsipi_bustype_kind(sd->sc_periph->periph_bus->chn_btype);
	lp->d_type = kind == SCSIPI_BUSTYPE_SCSI ? 4 : kind == SCSIPI_BUSTYPE_ATAPI ? 13 : 0;
	memcpy(lp->d_typename, sd->name, sizeof(sd->name) < sizeof(lp->d_typename) ?
	    sizeof(sd->name) : sizeof(lp->d_typename));
	strncpy(lp->d_packname, "fictitious", sizeof(lp->d_packname));
	lp->d_secperunit = (uint32_t)sd->params.disksize;
	lp->d_rpm = (uint16_t)sd->params.rot_rate;
	lp->d_interleave = 1;
	lp->d_flags = (sd->sc_periph->periph_state & PSTATE_REMOVABLE) ? 0x01 : 0;
	scsipi_disk_label_finish(lp, FS_UNUSED);
}

namespace {

// Returns 0 without sending anything for devices older than version 2 or marked as lacking the
// command; callers then clear SDF_DIRTY as after a real flush. Clearing SDF_FLUSHING after a
// failure is the caller's task.
int
sd_flush(struct sd_private *sd, int flags)
{
	struct scsipi_periph *periph = sd->sc_periph;
	if (periph->periph_ansi < 2 || (periph->periph_quirkbits & QUIRK_NO_SYNC_CACHE))
		return 0;
	sd->flags |= SDF_FLUSHING;
	uint8_t cmd[10] = {0x35};
	// Allows 100 seconds a try, since a full cache can take long to write; a device that rejects
	// the command is not treated as failing.
	return scsipi_command(periph, cmd, 10, nullptr, 0, 4, 100000, nullptr,
	    flags | XS_CTL_OK_ILLREQ);
}

}  // namespace

// A dirty write cache is written back before power goes; the flush polls,
// since no interrupts may come any more.
bool
sd_shutdown(device_t self, int)
{
	auto *sd = (struct sd_private *)device_private(self);
	// Nothing is sent when no write has happened since the last successful flush.
	if (sd->flags & SDF_DIRTY) {
		if (sd_flush(sd, XS_CTL_NOWAIT | XS_CTL_POLLED) != 0) {
			aprint_error_dev(sd->sc_dev, "cache synchronization failed\n");
			sd->flags &= ~SDF_FLUSHING;
		} else
			sd->flags &= ~(SDF_DIRTY | SDF_FLUSHING);
	}
	// A failed flush is reported but does not hold up the shutdown or suspend.
	return true;
}

bool
sd_suspend(device_t self, const pmf_qual_t *)
{
	return sd_shutdown(self, 0);
}

namespace {

// Runs with dk_openlock held by sdclose. The flush goes out while the unit is still in use, and
// the adapter reference is dropped last, because the unlock command and the drains still need the
// adapter.
void
sdlastclose(struct sd_private *sd)
{
	struct scsipi_periph *periph = sd->sc_periph;
	if (sd->flags & SDF_DIRTY) {
		if (sd_flush(sd, 0) != 0) {
			aprint_error_dev(sd->sc_dev, "cache synchronization failed\n");
			sd->flags &= ~SDF_FLUSHING;
		} else
			sd->flags &= ~(SDF_DIRTY | SDF_FLUSHING);
	}
	scsipi_wait_drain(periph);
	// Releases the medium so that it can be removed by hand; the result is ignored, as the close
	// has to finish anyway.
	if (periph->periph_state & PSTATE_REMOVABLE)
		(void)scsipi_prevent(periph, 0, XS_CTL_OK_ILLREQ | XS_CTL_OK_NOTREADY | XS_CTL_QUIET);
	periph->periph_state &= ~PSTATE_IN_USE;
	scsipi_wait_drain(periph);
	scsipi_adapter_delref(periph->periph_bus->chn_hba);
}

}  // namespace

// Holds dk_openlock throughout, so that opens and closes of partitions of one disk cannot overlap.
// Only an open that finds PSTATE_IN_USE clear does the readiness test, the media lock and the
// label; later ones merely check that the medium and the partition exist.
int
sdopen(dev_t dev, int flag, int fmt, struct lwp *)
{
	struct sd_private *sd = sd_lookup(dev);
	if (sd == nullptr)
		return ENXIO;
	if (!device_is_active(sd->sc_dev))
		return ENODEV;
	struct scsipi_periph *periph = sd->sc_periph;
	struct scsipi_adapter *adapt = periph->periph_bus->chn_hba;
	int part = sdpart(dev);
	bool rawopen = part == RAW_PART && fmt == S_IFCHR;
	bool silent = (flag & 0x40000000) != 0;
	int error = 0;
	mutex_enter(&sd->sc_dk.dk_openlock);
	// Once wedges describe the disk, the old partitions may not be opened beside them; the raw
	// partition stays available.
	if (sd->sc_dk.dk_nwedges != 0 && part != RAW_PART) {
		mutex_exit(&sd->sc_dk.dk_openlock);
		return EBUSY;
	}
	// One adapter reference covers all open partitions: the first open takes it and sdlastclose
	// gives it back.
	if (sd->sc_dk.dk_openmask == 0) {
		error = scsipi_adapter_addref(adapt);
		if (error != 0) {
			mutex_exit(&sd->sc_dk.dk_openlock);
			return error;
		}
	}
	if ((periph->periph_state & PSTATE_IN_USE) == 0) {
		error = scsipi_disk_ready(periph, (rawopen || silent) ? XS_CTL_QUIET : 0);
		if (error != 0) {
			// A raw character open succeeds even on a unit that is not ready, so that ioctls such
			// as eject can reach it. PSTATE_IN_USE stays clear, and the next open therefore
			// repeats the whole setup.
			if (rawopen && !silent) {
				error = 0;
				goto out;
			}
			goto bad3;
		}
		periph->periph_state |= PSTATE_IN_USE;
		if (periph->periph_state & PSTATE_REMOVABLE) {
			error = scsipi_prevent(periph, 1, XS_CTL_QUIET | XS_CTL_OK_MEDIACHG |
			    XS_CTL_OK_ILLREQ);
			if (error != 0)
				goto bad;
		}
		if ((periph->periph_state & PSTATE_MEDIA_IN) == 0) {
			// Must be set before the label is read: readdisklabel goes through sdstrategy and
			// sdstart, and sdstart fails buffers while this bit is clear. It is taken back when
			// the unit proves offline.
			periph->periph_state |= PSTATE_MEDIA_IN;
			int result = sd_get_parms(sd, &sd->params, 0);
			if (result == SDGP_RESULT_OFFLINE) {
				periph->periph_state &= ~PSTATE_MEDIA_IN;
				error = ENXIO;
				goto bad;
			}
			if (result == SDGP_RESULT_OK) {
				struct disklabel *lp = sd->sc_dk.dk_label;
				memset(sd->sc_dk.dk_cpulabel, 0, sizeof(*sd->sc_dk.dk_cpulabel));
				sdgetdefaultlabel(sd, lp);
				// A geometry with zero heads or sectors would leave no cylinder size for the label
				// reader to work with.
				if (lp->d_secpercyl == 0)
					lp->d_secpercyl = 100;
				// Major 0 is enough, because sdstrategy uses only the minor to find unit and
				// partition.
				dev_t rawdev = makedev(0, (uint32_t)(device_unit(sd->sc_dev) * 8 +
				    RAW_PART));
				const char *msg = readdisklabel(rawdev, sdstrategy, lp,
				    sd->sc_dk.dk_cpulabel);
				if (msg != nullptr) {
					aprint_error_dev(sd->sc_dev, "%s\n", msg);
					// An unreadable label stops opens of ordinary partitions, but the raw
					// partition remains open to whoever wants to write a new one.
					if (part != RAW_PART) {
						error = EIO;
						goto bad;
					}
				}
			}
		}
	} else if ((periph->periph_state & PSTATE_MEDIA_IN) == 0) {
		// The unit is in use but its medium has gone: a raw character open may proceed, any other
		// gets EIO.
		if (rawopen)
			goto out;
		error = EIO;
		goto bad3;
	}
	if (!scsipi_disk_has_part(&sd->sc_dk, part)) {
		error = ENXIO;
		goto bad;
	}
out:
	disk_set_openmask(&sd->sc_dk, part, fmt, true);
	mutex_exit(&sd->sc_dk.dk_openlock);
	return 0;
bad:
	scsipi_disk_open_failed(periph, &sd->sc_dk, true,
	    (periph->periph_state & PSTATE_REMOVABLE) != 0,
	    XS_CTL_QUIET | XS_CTL_OK_MEDIACHG | XS_CTL_OK_ILLREQ);
	mutex_exit(&sd->sc_dk.dk_openlock);
	return error;
bad3:
	scsipi_disk_open_failed(periph, &sd->sc_dk, false, false, 0);
	mutex_exit(&sd->sc_dk.dk_openlock);
	return error;
}

int
sdclose(dev_t dev, int, int fmt, struct lwp *)
{
	struct sd_private *sd = sd_lookup(dev);
	mutex_enter(&sd->sc_dk.dk_openlock);
	disk_set_openmask(&sd->sc_dk, sdpart(dev), fmt, false);
	// The mask is updated first, so it is zero exactly when this was the last open partition.
	if (sd->sc_dk.dk_openmask == 0)
		sdlastclose(sd);
	mutex_exit(&sd->sc_dk.dk_openlock);
	return 0;
}

// Checks a buffer, translates its block number and queues it at splbio, then starts the queue. A
// buffer that fails the checks is already finished when scsipi_disk_strategy_ok returns false and
// must not be touched again.
void
sdstrategy(struct buf *bp)
{
	struct sd_private *sd = sd_lookup(bp->b_dev);
	if (sd == nullptr) {
		scsipi_buf_fail(bp, ENXIO);
		return;
	}
	struct scsipi_periph *periph = sd->sc_periph;
	struct disklabel *lp = sd->sc_dk.dk_label;
	int part = sdpart(bp->b_dev);
	if (!scsipi_disk_strategy_ok(periph, bp, device_is_active(sd->sc_dev), &sd->sc_dk,
		part == RAW_PART, (sd->flags & (SDF_WLABEL | SDF_LABELLING)) != 0,
		sd->params.disksize512))
		return;
	uint32_t secsize = lp->d_secsize;
	// b_blkno counts DEV_BSIZE units and b_rawblkno device sectors. With a DEV_BSIZE of 512, block
	// 16 becomes sector 4 on 2048-byte sectors and sector 32 on 256-byte ones.
	if (secsize == DEV_BSIZE)
		bp->b_rawblkno = bp->b_blkno;
	else if (secsize < DEV_BSIZE)
		bp->b_rawblkno = bp->b_blkno * (DEV_BSIZE / secsize);
	else
		bp->b_rawblkno = (daddr_t)((uint64_t)bp->b_blkno / (secsize / DEV_BSIZE));
	// p_offset is in sectors, so it is added only after the conversion; the raw partition starts
	// at sector 0.
	if (part != RAW_PART)
		bp->b_rawblkno += lp->d_partitions[part].p_offset;
	int s = splbio();
	bufq_put(sd->buf_queue, bp);
	sdstart(periph);
	splx(s);
}

// The command block of a transfer: 6 bytes when the block number fits 21
// bits and the count 8 (unless only big commands go), 10 when the block
// number fits 32 bits, else 16.
int
sd_build_rw(struct scsipi_periph *periph, bool reading, uint64_t blkno, uint32_t nblks,
    uint8_t *cmd)
{
	memset(cmd, 0, 16);
	// Block 0x1fffff is the last one the short form takes. Its 21 bits leave the top three bits of
	// command byte 1 zero, and a count below 256 fits the single length byte.
	if (blkno < (1u << 21) && nblks < 256 && !(periph->periph_quirkbits & QUIRK_BIG_CMDS_ONLY)) {
		cmd[0] = reading ? 0x08 : 0x0a;
		put_be(cmd + 1, blkno, 3);
		cmd[4] = (uint8_t)nblks;
		return 6;
	}
	if (blkno <= 0xffffffffu) {
		cmd[0] = reading ? 0x28 : 0x2a;
		put_be(cmd + 2, blkno, 4);
		put_be(cmd + 7, nblks, 2);
		return 10;
	}
	cmd[0] = reading ? 0x88 : 0x8a;
	put_be(cmd + 2, blkno, 8);
	put_be(cmd + 10, nblks, 4);
	return 16;
}

namespace {

// Takes buffers off the queue while the periph has free slots. It runs from sdstrategy at splbio
// and again from the callout after a shortage; a call with nothing queued simply returns.
void
sdstart(struct scsipi_periph *periph)
{
	auto *sd = (struct sd_private *)device_private(periph->periph_dev);
	while (periph->periph_inuse < periph->periph_slots) {
		// Someone is sleeping for a transfer of this periph: wake them and leave the free slot to
		// them rather than fill it with the next buffer.
		if (periph->periph_state & PSTATE_WAIT_XS) {
			periph->periph_state &= ~PSTATE_WAIT_XS;
			wakeup(periph);
			return;
		}
		// Without a medium this empties the queue, failing each buffer with EIO, so that none
		// waits forever.
		if ((periph->periph_state & PSTATE_MEDIA_IN) == 0) {
			struct buf *bp = bufq_get(sd->buf_queue);
			if (bp == nullptr)
				return;
			scsipi_buf_fail(bp, EIO);
			continue;
		}
		// Only peeked at: the buffer leaves the queue after a transfer has been obtained, and so
		// keeps its place if none is available.
		struct buf *bp = bufq_peek(sd->buf_queue);
		if (bp == nullptr)
			return;
		uint32_t secsize = sd->sc_dk.dk_label->d_secsize;
		// A partial sector is rounded up: 5000 bytes in 2048-byte sectors make 3.
		uint32_t nblks = secsize == DEV_BSIZE ? (uint32_t)bp->b_bcount / DEV_BSIZE :
		    (uint32_t)(((uint64_t)bp->b_bcount + secsize - 1) / secsize);
		bool reading = (bp->b_flags & B_READ) != 0;
		uint8_t cmd[16];
		int len = sd_build_rw(periph, reading, (uint64_t)bp->b_rawblkno, nblks, cmd);
		disk_busy(&sd->sc_dk);
		if (!reading)
			sd->flags |= SDF_DIRTY;
		struct scsipi_xfer *xs = scsipi_get_xs(periph, XS_CTL_NOWAIT | XS_CTL_ASYNC |
		    XS_CTL_TAG_SIMPLE | (reading ? XS_CTL_IN : XS_CTL_OUT));
		if (xs == nullptr) {
			// Undoes disk_busy with zero bytes moved, then retries in half a second. Without the
			// callout the queue could stand still if no other completion or request restarted it.
			disk_unbusy(&sd->sc_dk, 0, reading);
			callout_reset(&sd->sc_callout, hz / 2, scsipi_periph_restart, periph);
			return;
		}
		// cmd lives on the stack, while the asynchronous transfer outlives this call; the bytes
		// are therefore copied into the transfer itself.
		memcpy(xs->xs_cdbbuf, cmd, (size_t)len);
		xs->xs_cdb = xs->xs_cdbbuf;
		xs->xs_cdblen = len;
		xs->xs_databuf = (uint8_t *)bp->b_data;
		xs->xs_buflen = bp->b_bcount;
		xs->xs_tries_left = 4;
		xs->xs_time_ms = 60000;
		xs->xs_iobuf = bp;
		(void)bufq_get(sd->buf_queue);
		(void)scsipi_execute_xs(xs);
	}
}

void
sddone(struct scsipi_xfer *xs, int error)
{
	auto *sd = (struct sd_private *)device_private(xs->xs_owner->periph_dev);
	if (sd->flags & SDF_FLUSHING)
		sd->flags &= ~(SDF_DIRTY | SDF_FLUSHING);
	scsipi_disk_done(xs, error, &sd->sc_dk, &sd->rnd_source);
}

// Judges a failed command before the bus's general interpretation does. It handles a missing door
// lock, a unit spinning up or stopped, and an unformatted medium, and passes everything else
// through.
int
sd_interpret_sense(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_owner;
	auto *sd = (struct sd_private *)device_private(periph->periph_dev);
	const uint8_t *sense = xs->xs_sensebuf;
	// The restart command issued below can fail and come back here; passing it through keeps it
	// from starting another restart.
	if (periph->periph_state & PSTATE_ERROR_RECOVERY)
		return SCSIPI_EPASSTHROUGH;
	int key = sense[2] & 0xf;
	// The unit rejects the media lock command. Marking the transfer as tolerating illegal requests
	// lets the general interpretation accept this, so units without a lock can still be opened.
	if (xs->xs_cdb[0] == 0x1e && key == 5 && sense[12] == 0x24 && sense[13] == 0) {
		if (!(xs->xs_ctl & XS_CTL_QUIET)) {
			scsipi_printaddr(periph);
			printf("no door lock\n");
		}
		xs->xs_ctl |= XS_CTL_OK_ILLREQ;
		return SCSIPI_EPASSTHROUGH;
	}
	int code = sense[0] & 0x7f;
	// The fields below mean what is assumed only in sense formats 0x70 and 0x71. While no medium
	// is established, such as during attach, no waiting or restarting is done.
	if (xs->xs_result != XS_R_HAVE_SENSE || (periph->periph_state & PSTATE_MEDIA_IN) == 0 ||
	    (code != 0x70 && code != 0x71))
		return SCSIPI_EPASSTHROUGH;
	int result = SCSIPI_EPASSTHROUGH;
	if (key == 2 && sense[12] == 0x04) {
		if (sense[13] == 0x01) {
			printf("%s: waiting for pack to spin up...\n", device_xname(sd->sc_dev));
			// Holds the periph's queue for five seconds, so that the retry asked for by ERESTART
			// does not reach the drive at once.
			scsipi_periph_hold_for(periph, 5 * hz);
			result = ERESTART;
		} else if (sense[13] == 0x02) {
			printf("%s: pack is stopped, restarting...\n", device_xname(sd->sc_dev));
			periph->periph_state |= PSTATE_ERROR_RECOVERY;
			// The failed command's error may have stopped the queue, so this one goes to the head
			// with priority and lets the queue run when it is enqueued, then holds it again when
			// done.
			int error = scsipi_start(periph, 1, XS_CTL_PRIO | XS_CTL_TAG_HEAD |
			    XS_CTL_THAW_ON_ENQUEUE | XS_CTL_HOLD_ON_DONE);
			if (error != 0) {
				aprint_error_dev(sd->sc_dev, "unable to restart pack\n");
				result = error;
			} else
				result = ERESTART;
			periph->periph_state &= ~PSTATE_ERROR_RECOVERY;
		}
	}
	if (key == 3 && sense[12] == 0x31 && sense[13] == 0)
		result = EFTYPE_;
	return result;
}

}  // namespace

void
sdminphys(struct buf *bp)
{
	struct sd_private *sd = sd_lookup(bp->b_dev);
	struct scsipi_periph *periph = sd->sc_periph;
	// The old-device limit applies to units marked SDF_ANCIENT, except removable ones with no
	// medium present.
	scsipi_disk_minphys(bp, periph, (sd->flags & SDF_ANCIENT) &&
	    !((periph->periph_state & PSTATE_REMOVABLE) && !(periph->periph_state & PSTATE_MEDIA_IN)),
	    sd->sc_dk.dk_label->d_secsize);
}

int
sdread(dev_t dev, struct uio *uio, int)
{
	return physio(sdstrategy, nullptr, dev, B_READ, sdminphys, uio);
}

int
sdwrite(dev_t dev, struct uio *uio, int)
{
	return physio(sdstrategy, nullptr, dev, B_WRITE, sdminphys, uio);
}

namespace {

// The caching page (8) of the given page field (0x08 current, 0x48
// changeable values); the page follows the mode header directly.
int
sd_cache_sense(struct sd_private *sd, int page, uint8_t *buf, int *hdr, bool *big)
{
	struct scsipi_periph *periph = sd->sc_periph;
	// Clears the whole buffer for either header size, so page bytes that the device does not
	// return read as zero.
	memset(buf, 0, 8 + 20);
	*big = (periph->periph_quirkbits & QUIRK_BIG_CMDS_ONLY) &&
	    !(periph->periph_quirkbits & QUIRK_NO_BIG_MODESENSE);
	*hdr = *big ? 8 : 4;
	if (*big)
		return scsipi_mode_sense_big(periph, 0x08, page, buf, 8 + 19, 0, 4, 6000);
	return scsipi_mode_sense(periph, 0x08, page, buf, 4 + 19, 0, 4, 6000);
}

int
sd_getcache(struct sd_private *sd, int *bitsp)
{
	if (sd->sc_periph->periph_ansi < 2)
		return EOPNOTSUPP;
	uint8_t buf[8 + 20];
	int hdr;
	bool big;
	int error = sd_cache_sense(sd, 0x08, buf, &hdr, &big);
	if (error != 0)
		return error;
	const uint8_t *p = buf + hdr;
	int bits = 0;
	// The two bits have opposite senses: 0x01 disables the read cache, 0x04 enables the write
	// cache. A byte of 0x04 thus means that both are on.
	if ((p[2] & 0x01) == 0)
		bits |= DKCACHE_READ_;
	if (p[2] & 0x04)
		bits |= DKCACHE_WRITE_;
	if (p[0] & 0x80)
		bits |= DKCACHE_SAVE_;
	// The second query reuses buf, which is why the current values were gathered first. In its
	// answer a set bit means changeable; if it fails, the current state is still returned without
	// the change bits.
	if (sd_cache_sense(sd, 0x48, buf, &hdr, &big) == 0) {
		if (p[2] & 0x01)
			bits |= DKCACHE_RCHANGE_;
		if (p[2] & 0x04)
			bits |= DKCACHE_WCHANGE_;
	}
	*bitsp = bits;
	return 0;
}

// Reads the current page, alters only the two cache bits and writes the page back, so other
// settings keep their values. If the bits already match, nothing is sent, not even when a saved
// change was asked for.
int
sd_setcache(struct sd_private *sd, int bits)
{
	struct scsipi_periph *periph = sd->sc_periph;
	if (periph->periph_ansi < 2)
		return EOPNOTSUPP;
	uint8_t buf[8 + 20];
	int hdr;
	bool big;
	int error = sd_cache_sense(sd, 0x08, buf, &hdr, &big);
	if (error != 0)
		return error;
	uint8_t *p = buf + hdr;
	uint8_t old = p[2];
	// Both bits are rebuilt from the request: write cache without read cache gives 0x05, both give
	// 0x04, neither gives 0x01.
	p[2] &= (uint8_t)~0x05;
	if ((bits & DKCACHE_READ_) == 0)
		p[2] |= 0x01;
	if (bits & DKCACHE_WRITE_)
		p[2] |= 0x04;
	if (p[2] == old)
		return 0;
	p[0] &= 0x3f;
	int byte1 = 0x10 | ((bits & DKCACHE_SAVE_) ? 0x01 : 0);
	// p[1] counts the page bytes after the first two: 18 with a 4-byte header gives 24. The length
	// comes from the device, so it is capped at the buffer's size.
	int len = p[1] + 2 + hdr;
	if (len > (int)sizeof(buf))
		len = (int)sizeof(buf);
	// The mode data length is meaningful only in a reply and must be zero when the page is sent
	// back; the long header keeps it in two bytes.
	buf[0] = 0;
	if (big) {
		buf[1] = 0;
		return scsipi_mode_select_big(periph, byte1, buf, len, 0, 4, 6000);
	}
	return scsipi_mode_select(periph, byte1, buf, len, 0, 4, 6000);
}

}  // namespace

int
sdioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct sd_private *sd = sd_lookup(dev);
	if (sd == nullptr)
		return ENXIO;
	struct scsipi_periph *periph = sd->sc_periph;
	int part = sdpart(dev);
	// Without a medium only the listed requests pass, and only on the raw partition. Others get
	// EIO if the unit is in use and ENODEV if it is not.
	if ((periph->periph_state & PSTATE_MEDIA_IN) == 0) {
		bool ok = part == RAW_PART && (cmd == DIOCKEEPLABEL_ || cmd == DIOCWLABEL ||
		    cmd == DIOCLOCKMEDIA_ || cmd == DIOCEJECTMEDIA_ || cmd == ODIOCEJECTMEDIA_ ||
		    cmd == DIOCGCACHEMODE_ || cmd == DIOCSCACHEMODE_ || cmd == DIOCSBUFQSTRATEGY ||
		    cmd == DIOCGBUFQSTRATEGY || cmd == 0xc0605101 || cmd == 0x80045102 ||
		    cmd == 0x40105104 || cmd == 0x400c5104);
		if (!ok)
			return (periph->periph_state & PSTATE_IN_USE) ? EIO : ENODEV;
	}
	// The requests common to disks are tried first; EPASSTHROUGH means that the request was not
	// one of them.
	int error = scsipi_disk_ioctl(&sd->sc_dk, &sd->buf_queue, part, cmd, data, flag, l);
	if (error != EPASSTHROUGH)
		return error;
	switch (cmd) {
	case DIOCGDEFAULTLABEL:
		sdgetdefaultlabel(sd, (struct disklabel *)data);
		return 0;
	case DIOCWLABEL:
		if ((flag & FWRITE) == 0)
			return EBADF;
		if (*(int *)data)
			sd->flags |= SDF_WLABEL;
		else
			sd->flags &= ~SDF_WLABEL;
		return 0;
	case DIOCKEEPLABEL_:
		if (*(int *)data)
			periph->periph_state |= PSTATE_LABEL_PINNED;
		else
			periph->periph_state &= ~PSTATE_LABEL_PINNED;
		return 0;
	case DIOCSYNCCACHE:
		if ((flag & FWRITE) == 0)
			return EBADF;
		// A clean cache is flushed only when the caller's value is nonzero, which forces the
		// command.
		if ((sd->flags & SDF_DIRTY) == 0 && *(int *)data == 0)
			return 0;
		error = sd_flush(sd, 0);
		if (error != 0)
			sd->flags &= ~SDF_FLUSHING;
		else
			sd->flags &= ~(SDF_DIRTY | SDF_FLUSHING);
		return error;
	case DIOCLOCKMEDIA_:
		if ((periph->periph_state & PSTATE_REMOVABLE) == 0)
			return ENOTTY;
		return scsipi_prevent(periph, *(int *)data ? 1 : 0, 0);
	case DIOCEJECTMEDIA_:
		if ((periph->periph_state & PSTATE_REMOVABLE) == 0)
			return ENOTTY;
		// A zero argument refuses to eject while the disk is busy otherwise; a nonzero one skips
		// that test. The medium must then be unlocked before the eject command can work.
		if (*(int *)data == 0 && scsipi_disk_eject_busy(&sd->sc_dk, part))
			return EBUSY;
		error = scsipi_prevent(periph, 0, XS_CTL_OK_NOTREADY);
		if (error != 0)
			return error;
		return scsipi_start(periph, 2, 0);
	case ODIOCEJECTMEDIA_:
		if ((periph->periph_state & PSTATE_REMOVABLE) == 0)
			return ENOTTY;
		return scsipi_start(periph, 2, 0);
	case DIOCGCACHEMODE_:
		return sd_getcache(sd, (int *)data);
	case DIOCSCACHEMODE_:
		if ((flag & FWRITE) == 0)
			return EBADF;
		return sd_setcache(sd, *(int *)data);
	case DIOCADDWEDGE:
	case DIOCDELWEDGE: {
		if ((flag & FWRITE) == 0)
			return EBADF;
		if (dkwedge_add == nullptr)
			return ENOTTY;
		struct dkwedge_desc *dkw = (struct dkwedge_desc *)data;
		// The parent is overwritten with this disk's own name, so a request cannot name another
		// disk.
		strlcpy(dkw->dkw_parent, device_xname(sd->sc_dev), sizeof(dkw->dkw_parent));
		return cmd == DIOCADDWEDGE ? dkwedge_add(dkw) : dkwedge_del(dkw);
	}
	case DIOCLISTWEDGES:
		if (dkwedge_list == nullptr)
			return ENOTTY;
		return dkwedge_list(&sd->sc_dk, (struct dkwedge_listreq *)data, l);
	default:
		// Anything unknown is treated as a pass-through request, which reaches the whole device
		// and so is confined to the raw partition.
		if (part != RAW_PART)
			return ENOTTY;
		return scsipi_do_ioctl(periph, dev, cmd, data, flag, l);
	}
}

// Returns the size of a swap partition in DEV_BSIZE units, or -1 for any other partition or a
// failure: 1000 sectors of 2048 bytes give 4000 with a DEV_BSIZE of 512.
int
sdsize(dev_t dev)
{
	struct sd_private *sd = sd_lookup(dev);
	if (sd == nullptr || !device_is_active(sd->sc_dev))
		return -1;
	int part = sdpart(dev);
	bool opened = false;
	// The label is valid only after an open, so a partition that is not open is opened for the
	// query and closed again below.
	if ((sd->sc_dk.dk_openmask & (1 << part)) == 0) {
		if (sdopen(dev, 0, S_IFBLK, nullptr) != 0)
			return -1;
		opened = true;
	}
	int size = -1;
	const struct disklabel *lp = sd->sc_dk.dk_label;
	if ((sd->sc_periph->periph_state & PSTATE_MEDIA_IN) && part < lp->d_npartitions &&
	    lp->d_partitions[part].p_fstype == FS_SWAP)
		size = (int)(lp->d_partitions[part].p_size * (lp->d_secsize / DEV_BSIZE));
	if (opened && sdclose(dev, 0, S_IFBLK, nullptr) != 0)
		return -1;
	return size;
}

namespace {
int sddoingadump;
// Static, so that writing a dump needs no memory from a system that may have none to give.
struct scsipi_xfer sd_dump_xfer;
}  // namespace

// Writes one piece of a crash dump by handing a transfer straight to the adapter, past the queue
// and sdstart. The request must be whole sectors and lie inside the partition.
int
sddump(dev_t dev, daddr_t blkno, void *va, size_t size)
{
	if (sddoingadump)
		return EFAULT;
	sddoingadump = 1;
	struct sd_private *sd = sd_lookup(dev);
	if (sd == nullptr)
		return ENXIO;
	if (!device_is_active(sd->sc_dev))
		return ENODEV;
	struct scsipi_periph *periph = sd->sc_periph;
	if ((periph->periph_state & PSTATE_MEDIA_IN) == 0)
		return ENXIO;
	const struct disklabel *lp = sd->sc_dk.dk_label;
	uint32_t secsize = lp->d_secsize;
	if (secsize == 0 || size % secsize != 0)
		return EFAULT;
	int part = sdpart(dev);
	// Converts to device sectors: with a DEV_BSIZE of 512, block 8 is sector 2 of a disk with
	// 2048-byte sectors. The bound below is checked before the partition offset is added, as
	// p_size counts from the partition's start.
	int64_t blk = (int64_t)((uint64_t)blkno * DEV_BSIZE / secsize);
	uint64_t nblks = size / secsize;
	if (blkno < 0 || blk < 0)
		return EINVAL;
	if ((uint64_t)blk + nblks > lp->d_partitions[part].p_size)
		return EINVAL;
	blk += lp->d_partitions[part].p_offset;
	if (nblks > 0) {
		struct scsipi_xfer *xs = &sd_dump_xfer;
		memset(xs, 0, sizeof(*xs));
		callout_init(&xs->xs_timer, 0);
		xs->xs_owner = periph;
		// Polled and without sleeping, since neither interrupts nor the scheduler can be relied on
		// during a dump.
		xs->xs_ctl = XS_CTL_OUT | XS_CTL_POLLED | XS_CTL_NOWAIT;
		xs->xs_tries_left = 4;
		xs->xs_time_ms = 10000;
		xs->xs_cdb = xs->xs_cdbbuf;
		xs->xs_cdblen = 10;
		xs->xs_cdbbuf[0] = 0x2a;
		put_be(xs->xs_cdbbuf + 2, (uint32_t)blk, 4);
		put_be(xs->xs_cdbbuf + 7, nblks, 2);
		xs->xs_databuf = (uint8_t *)va;
		xs->xs_buflen = (int)(nblks * secsize);
		// The adapter's completion returns a slot and an issue count
		// the queue never took: take them here.
		struct scsipi_channel *chan = periph->periph_bus;
		int *slots = (chan->chn_opts & CHN_F_OWN_SLOTS) ? &chan->chn_slots :
		    &chan->chn_hba->hba_slots;
		int holds = periph->periph_holds;
		(*slots)--;
		periph->periph_issued++;
		chan->chn_hba->hba_request(chan, SCSIPI_REQ_RUN, xs);
		// The completion never ran, so it returned neither count; both are put back by hand.
		if ((xs->xs_state & XS_ST_DONE) == 0) {
			(*slots)++;
			periph->periph_issued--;
		}
		// Restores the hold count to its value before the request, so that an error during this
		// transfer does not leave the periph held for the next piece.
		periph->periph_holds = holds;
		callout_destroy(&xs->xs_timer);
		// The done bit is tested as well because the zeroed transfer starts out with XS_R_OK.
		if ((xs->xs_state & XS_ST_DONE) == 0 || xs->xs_result != XS_R_OK)
			return EIO;
	}
	sddoingadump = 0;
	return 0;
}

struct cfattach sd_ca = {"sd", {}, sizeof(struct sd_private), 0x82, sdmatch, sdattach, sddetach,
	nullptr, nullptr, nullptr};

// The block and character switches share open, close and ioctl; sdread and sdwrite reach the same
// sdstrategy through physio.
const struct bdevsw sd_bdevsw = {sdopen, sdclose, sdstrategy, sdioctl, sddump, sdsize, D_DISK};
const struct cdevsw sd_cdevsw = {sdopen, sdclose, sdread, sdwrite, sdioctl, nullptr, nullptr,
	scsipi_disk_poll, nullptr, scsipi_disk_kqfilter, D_DISK};
DEVSW_RECORD(sd, &sd_bdevsw, &sd_cdevsw);
