// Tape drives on a SCSI or ATAPI bus: mount and modes at open, fixed or
// variable records through READ and WRITE, filemarks and end of data,
// tape motion, the magnetic-tape control requests and the two bus
// front-ends with their drive operations.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/fcntl.h"
#include "sys/conf.h"
#include "sys/param.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "sys/vnode.h"
#include "sys/iostat.h"
#include "kern/kern_physio.h"
#include "lib/libkern/libkern.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/stvar.h"

// Turns opens, transfers and control requests on a tape drive into SCSI commands. Opening mounts
// the tape and settles density and block size; ststrategy then queues buffers, ststart issues them
// and stdone completes them, while st_interpret_sense turns sense data into residues, errors and
// flags. Those flags are the shared state: a filemark, end of tape or error met by one command is
// remembered for the next. fileno and blkno follow the head, with -1 for unknown. Drive
// differences come from the quirk table and from st->ops, which must be set before stattach runs.
extern struct cfdriver st_cd;
extern const struct bdevsw st_bdevsw;
extern const struct cdevsw st_cdevsw;

namespace {

// TAPE_DATA_WRITTEN and TAPE_ONE_FM_WRITTEN together tell whether closing filemarks are owed.
// TAPE_POS_UPDATED is cleared before a transfer or a space command and set by the sense handler
// once it has adjusted the position itself, so that the same motion is not counted twice.
constexpr int TAPE_DATA_WRITTEN = 0x4, TAPE_FIXED_BLOCKS = 0x8, TAPE_AT_FILEMARK = 0x10,
	TAPE_ERR_PENDING = 0x20, TAPE_MOUNTING = 0x40, TAPE_WRITE_PROTECTED = 0x80,
	TAPE_ONE_FM_WRITTEN = 0x100, TAPE_EOD_SEEN = 0x200, TAPE_TWO_FM_EOD = 0x400,
	TAPE_MOUNTED = 0x800, TAPE_UNBUFFERED = 0x1000, TAPE_EARLY_WARN = 0x2000,
	TAPE_EOM_SEEN = 0x4000, TAPE_POS_UPDATED = 0x8000;
// Conditions that one command leaves behind for the next; a rewind clears the whole set.
constexpr int TAPE_PER_ACTION = TAPE_EOM_SEEN | TAPE_EOD_SEEN | TAPE_ERR_PENDING |
	TAPE_AT_FILEMARK;
constexpr int TAPEQ_PROBE_BLKSIZE = 0x2;
// The quirk table writes these bits as plain numbers, so 0x40 there is TAPEQ_ERASE_NO_IMMED. A bit
// may stand in a drive's row or in one of its modes; mounting ORs the two.
constexpr int TAPEQ_FORCE_BLKSIZE = 0x1, TAPEQ_LOAD_IS_REWIND = 0x4, TAPEQ_SINGLE_MODE = 0x10, TAPEQ_NO_LOCK = 0x20,
	TAPEQ_ERASE_NO_IMMED = 0x40, TAPEQ_NO_FM_COUNT = 0x80;
// The _REQ bits mark a value set through the control device, the _QUIRK bits one from the table.
// Either makes st_mount_tape prefer the mode's value to what the drive reports.
constexpr int MODEF_DENS_REQ = 0x1, MODEF_DENS_QUIRK = 0x2, MODEF_BSIZE_REQ = 0x4,
	MODEF_BSIZE_QUIRK = 0x8;
// These go straight into the SPACE command, and the LD_ values below into LOAD UNLOAD, so they
// must stay the SCSI codes.
constexpr int SP_BLKS = 0, SP_FILEMARKS = 1, SP_EOM = 3;
constexpr int LD_UNLOAD = 0, LD_LOAD = 1, LD_RETENSION = 2;
constexpr int CTRL_MODE = 3;

// Minor 0x26 splits into unit 2, mode 1 and closing style 2, which ejects at close.
inline int stunit(dev_t d) { return (int)(minor(d) >> 4); }
inline int stmode(dev_t d) { return (int)((minor(d) >> 2) & 3); }
inline int stdsty(dev_t d) { return (int)(minor(d) & 3); }

struct st_private *
st_lookup(dev_t dev)
{
	return (struct st_private *)device_lookup_private(&st_cd, stunit(dev));
}

bool
on_atapi(struct st_private *st)
{
	return scsipi_bustype_kind(st->sc_periph->periph_bus->chn_btype) == SCSIPI_BUSTYPE_ATAPI;
}

// Stores the low n bytes of v, high byte first. A negative count passed as uint32_t keeps its
// two's complement form: -1 in 3 bytes is ff ff ff, which SPACE takes as one step backward.
void
put_be(uint8_t *p, uint64_t v, int n)
{
	for (int i = 0; i < n; i++)
		p[i] = (uint8_t)(v >> (8 * (n - 1 - i)));
}

// A 4-byte field can come out negative, but shorter ones are not sign-extended: ff ff ff gives
// 16777215.
int32_t
be_s(const uint8_t *p, int n)
{
	uint32_t v = 0;
	for (int i = 0; i < n; i++)
		v = v << 8 | p[i];
	return (int32_t)v;
}

// One known drive: its inquiry pattern, quirks for the whole drive, the number of page 0 bytes to
// carry from sense to select, and four defaults picked by the mode bits of the minor number.
// page_0_size must not exceed 64, the room the mode buffers leave for it.
struct st_quirk_row {
	struct scsipi_match_pattern pattern;
	int quirks;
	int page_0_size;
	struct st_mode modes[4];
};

// Quirk bits, block size, density. A zero density means no override. The block size counts only
// where TAPEQ_FORCE_BLKSIZE is set in the row or the mode, and there a 0 asks for variable
// records.
#define M(q, b, d) {q, b, d}
const struct st_quirk_row st_quirk_patterns[] = {
	{{1, 1, "        ", "                ", "    "}, 0, 0,
	    {M(0x1, 512, 0), M(0x1, 512, 0x05), M(0x1, 0, 0x02), M(0x1, 0, 0x03)}},
	{{1, 1, "TANDBERG", " TDC 3600       ", ""}, 0, 12,
	    {M(0, 0, 0), M(0x1, 0, 0x11), M(0, 0, 0x10), M(0, 0, 0x0f)}},
	{{1, 1, "TANDBERG", " TDC 3800       ", ""}, 0, 0,
	    {M(0x1, 512, 0), M(0, 0, 0x11), M(0, 0, 0x10), M(0, 0, 0x0f)}},
	{{1, 1, "TANDBERG", " SLR5 4/8GB     ", ""}, 0, 0,
	    {M(0x1, 1024, 0), M(0, 0, 0), M(0, 0, 0), M(0, 0, 0)}},
	{{1, 1, "TANDBERG", " TDC 4200       ", ""}, 0, 0,
	    {M(0x1, 512, 0), M(0, 0, 0x11), M(0, 0, 0x10), M(0, 0, 0x0f)}},
	{{1, 1, "ARCHIVE ", "VIPER 2525 25462", ""}, 0, 0,
	    {M(0x2, 0, 0), M(0x2, 0, 0x11), M(0, 0, 0x10), M(0, 0, 0x0f)}},
	{{1, 1, "SANKYO  ", "CP525           ", ""}, 0, 0,
	    {M(0x1, 512, 0), M(0x1, 512, 0x11), M(0, 0, 0x10), M(0, 0, 0x0f)}},
	{{1, 1, "ANRITSU ", "DMT780          ", ""}, 0, 0,
	    {M(0x1, 512, 0), M(0x1, 512, 0x11), M(0, 0, 0x10), M(0, 0, 0x0f)}},
	{{1, 1, "ARCHIVE ", "VIPER 150  21247", ""}, 0x40, 12,
	    {M(0x2, 0, 0), M(0, 0, 0x10), M(0, 0, 0x0f), M(0, 0, 0x05)}},
	{{1, 1, "ARCHIVE ", "VIPER 150  21531", ""}, 0x40, 12,
	    {M(0x2, 0, 0), M(0, 0, 0x10), M(0, 0, 0x0f), M(0, 0, 0x05)}},
	{{1, 1, "WANGTEK ", "5099ES SCSI", ""}, 0, 0,
	    {M(0x1, 512, 0), M(0, 0, 0x04), M(0, 0, 0x05), M(0, 0, 0x05)}},
	{{1, 1, "WANGTEK ", "5150ES SCSI", ""}, 0, 0,
	    {M(0x1, 512, 0), M(0, 0, 0x05), M(0, 0, 0x0f), M(0, 0, 0x10)}},
	{{1, 1, "WANGTEK ", "5525ES SCSI REV7", ""}, 0, 0,
	    {M(0, 0, 0), M(0x8, 0, 0x11), M(0, 0, 0x10), M(0, 0, 0x0f)}},
	{{1, 1, "WangDAT ", "Model 1300      ", ""}, 0, 0,
	    {M(0, 0, 0), M(0x1, 512, 0x13), M(0x1, 1024, 0x13), M(0x1, 0, 0x13)}},
	{{1, 1, "EXABYTE ", "EXB-8200        ", "263H"}, 0, 5,
	    {M(0, 0, 0), M(0, 0, 0), M(0, 0, 0), M(0, 0, 0)}},
	{{1, 1, "STK", "9490", ""}, 0x1, 0, {}},
	{{1, 1, "STK", "SD-3", ""}, 0x1, 0, {}},
	{{1, 1, "IBM", "03590", ""}, 0x4, 0, {}},
	{{1, 1, "HP      ", "T4000s          ", ""}, 0x10, 0,
	    {M(0, 0, 0x45), M(0, 0, 0x45), M(0, 0, 0x45), M(0, 0, 0x45)}},
	{{1, 1, "TEAC    ", "MT-2ST/N50      ", ""}, 0x4, 0, {}},
	{{1, 1, "OnStream", "ADR50 Drive", ""}, 0x10, 0,
	    {M(0x1, 512, 0), M(0x1, 512, 0), M(0x1, 512, 0), M(0x1, 512, 0)}},
	{{1, 1, "OnStream DI-30", "", "1.0"}, 0x80, 0, {}},
	{{1, 1, "NCR H621", "0-STD-03-46F880 ", ""}, 0x20, 0, {}},
	{{1, 1, "Seagate STT3401A", "hp0atxa", ""}, 0, 0,
	    {M(0x1, 512, 0), M(0x1, 1024, 0), M(0x1, 512, 0), M(0x1, 512, 0)}},
};
#undef M
static_assert(sizeof(st_quirk_patterns) / sizeof(st_quirk_patterns[0]) == 24);

void ststart(struct scsipi_periph *);
void stdone(struct scsipi_xfer *, int);
int st_interpret_sense(struct scsipi_xfer *);
const struct periphsw st_switch = {st_interpret_sense, ststart, nullptr, stdone};

// Completes a buffer that was not sent to the drive: the residue equals the count, so nothing is
// reported as transferred.
void
st_fail(struct buf *bp, int error)
{
	bp->b_error = error;
	bp->b_resid = bp->b_bcount;
	biodone(bp);
}

// Callout handler armed by ststart when no transfer structure was free.
void
strestart(void *arg)
{
	int s = splbio();
	ststart((struct scsipi_periph *)arg);
	splx(s);
}

}  // namespace

// Common part of both attachments. The tape is sensed here just for the boot message; an empty
// drive attaches all the same, and mounting senses again.
void
stattach(device_t self, struct scsipi_attach_info *sa)
{
	auto *st = (struct st_private *)device_private(self);
	struct scsipi_periph *periph = sa->sa_periph;
	st->sc_dev = self;
	st->sc_periph = periph;
	periph->periph_dev = self;
	periph->periph_drvsw = &st_switch;
	st->flags = 0;
	st->fileno = st->blkno = -1;
	bufq_alloc(&st->buf_queue, "fcfs", 0);
	callout_init(&st->sc_callout, 0);
	int prio;
	auto *row = (const struct st_quirk_row *)scsipi_inqmatch(&sa->sa_inqpat, st_quirk_patterns,
	    sizeof(st_quirk_patterns) / sizeof(st_quirk_patterns[0]), sizeof(st_quirk_patterns[0]),
	    &prio);
	if (row != nullptr) {
		st->drive_quirks = st->quirks = row->quirks;
		st->page_0_size = row->page_0_size;
		for (int i = 0; i < 4; i++) {
			const struct st_mode *m = &row->modes[i];
			st->modes[i] = {};
			// Drops the four MODEF bits, so the table row alone decides which values override the
			// drive's.
			st->modeflags[i] &= (uint8_t)~0xf;
			if ((row->quirks | m->quirks) & TAPEQ_FORCE_BLKSIZE) {
				st->modes[i].blksize = m->blksize;
				st->modeflags[i] |= MODEF_BSIZE_QUIRK;
			}
			if (m->density != 0) {
				st->modes[i].density = m->density;
				st->modeflags[i] |= MODEF_DENS_QUIRK;
			}
			st->modes[i].quirks |= m->quirks;
		}
	}
	aprint_naive("\n");
	aprint_normal("\n");
	aprint_normal("%s : %s", device_xname(self), row != nullptr ? "quirks apply, " : "");
	int flags = XS_CTL_OK_MEDIACHG | XS_CTL_QUIET | XS_CTL_PROBING;
	if (scsipi_test_unit_ready(periph, flags) != 0 || st->ops(st, TAPEOP_SENSE, flags) != 0) {
		aprint_normal("drive empty\n");
	} else {
		aprint_normal("density code %d, ", st->media_density);
		if (st->media_blksize > 0)
			aprint_normal("%d-byte", st->media_blksize);
		else
			aprint_normal("variable");
		aprint_normal(" blocks, write-%s\n",
		    (st->flags & TAPE_WRITE_PROTECTED) ? "protected" : "enabled");
	}
	st->stats = iostat_alloc(IOSTAT_TAPE, device_parent(self), device_xname(self));
	rnd_attach_source(&st->rnd_source, device_xname(self), RND_TYPE_TAPE, 0);
}

// Sends density, block size and buffering to the drive, followed by the page 0 bytes that the last
// sense saved, so that page goes back as it was read. With TAPEQ_SINGLE_MODE no command is sent
// and the call succeeds.
int
st_mode_select(struct st_private *st, int flags)
{
	if (st->quirks & TAPEQ_SINGLE_MODE)
		return 0;
	uint8_t buf[12 + 64];
	memset(buf, 0, sizeof(buf));
	if (!(st->flags & TAPE_UNBUFFERED))
		buf[2] = 0x10;
	// A 4-byte header and an 8-byte block descriptor. The block length in bytes 9 to 11 stays zero
	// unless fixed blocks are in use, and zero means variable records.
	buf[3] = 8;
	buf[4] = st->density;
	if (st->flags & TAPE_FIXED_BLOCKS)
		put_be(buf + 9, st->blksize, 3);
	memcpy(buf + 12, st->sense_data, (size_t)st->page_0_size);
	return scsipi_mode_select(st->sc_periph, 0, buf, 12 + st->page_0_size, flags, 4, 30000);
}

// ---- the bus front-ends' drive operations ----

namespace {

// Data compression on or off through the data-compression page (0x0f)
// or, failing that, the device-configuration page (0x10).
int
st_compression(struct st_private *st, bool on, int flags)
{
	struct scsipi_periph *periph = st->sc_periph;
	uint8_t buf[28];
	int page = 0x0f, byte1 = 0;
	int error;
	// Runs at most twice. Page 0x0f is tried with and without a block descriptor, then page 0x10
	// in the same way; a select refused on page 0x0f also moves on to 0x10.
	for (;;) {
		memset(buf, 0, sizeof(buf));
		error = scsipi_mode_sense(periph, byte1, page, buf, 28, flags, 4, 30000);
		if (error != 0) {
			// Asks the drive to leave out the block descriptor; the page then starts at byte 4
			// instead of 12.
			byte1 = 0x08;
			memset(buf, 0, sizeof(buf));
			error = scsipi_mode_sense(periph, byte1, page, buf, 28, flags, 4, 30000);
		}
		if (error != 0 && page == 0x0f) {
			page = 0x10;
			byte1 = 0;
			memset(buf, 0, sizeof(buf));
			error = scsipi_mode_sense(periph, byte1, page, buf, 28, flags, 4, 30000);
			if (error != 0) {
				byte1 = 0x08;
				memset(buf, 0, sizeof(buf));
				error = scsipi_mode_sense(periph, byte1, page, buf, 28, flags, 4, 30000);
			}
		}
		if (error != 0)
			return error;
		bool have_bd = buf[3] != 0;
		uint8_t *p = buf + (have_bd ? 12 : 4);
		bool state;
		if (page == 0x0f) {
			state = (p[2] & 0x80) != 0;
			if (on)
				p[2] |= 0x80;
			else
				p[2] &= 0x7f;
			// Sense may set the top bit of the page code byte, but select reserves it, so it has
			// to be cleared.
			p[0] &= 0x7f;
		} else {
			// The device-configuration page is 16 bytes; the buffer
			// holds it after a block descriptor too.
			state = p[14] != 0;
			p[14] = on ? 1 : 0;
			p[0] &= 0x7f;
			p[2] = p[3] = p[4] = p[5] = 0;
			p[9] = 0;
			p[11] = p[12] = p[13] = 0;
			p[15] = 0;
			p[8] &= (uint8_t)~0x30;
			p[10] &= 0x18;
		}
		if (state == on)
			return 0;
		// The length that sense filled in is reserved in a select and goes back as zero. Buffering
		// is set from the driver's own flag instead of echoing the drive's answer.
		buf[0] = buf[1] = 0;
		buf[2] = (st->flags & TAPE_UNBUFFERED) ? 0 : 0x10;
		if (have_bd)
			buf[4] = buf[5] = buf[6] = buf[7] = 0;
		error = scsipi_mode_select(periph, 0x10, buf, 28, flags, 4, 30000);
		if (error != 0 && page == 0x0f) {
			page = 0x10;
			continue;
		}
		return error;
	}
}

}  // namespace

// LIMITS and SENSE fill st with what drive and tape report; SELECT pushes the driver's choice the
// other way. An unknown op is a programming error and panics.
int
st_scsibus_ops(struct st_private *st, int op, int flags)
{
	struct scsipi_periph *periph = st->sc_periph;
	switch (op) {
	case TAPEOP_LIMITS: {
		uint8_t cmd[6] = {0x05};
		uint8_t d[6];
		int error = scsipi_command(periph, cmd, 6, d, 6, 4, 30000, nullptr, flags | XS_CTL_IN);
		if (error != 0)
			return error;
		// After byte 0 come the largest block in 3 bytes and the smallest in 2: 00 ff ff ff 00 01
		// gives 16777215 and 1.
		st->blkmax = (uint32_t)be_s(d + 1, 3);
		st->blkmin = (uint32_t)be_s(d + 4, 2);
		return 0;
	}
	case TAPEOP_SENSE: {
		uint8_t buf[12 + 64];
		int len = 12 + st->page_0_size;
		memset(buf, 0, sizeof(buf));
		int error = scsipi_mode_sense(periph, 0, 0, buf, len, flags, 4, 30000);
		if (error != 0)
			return error;
		st->numblks = (uint32_t)be_s(buf + 5, 3);
		st->media_blksize = (uint32_t)be_s(buf + 9, 3);
		st->media_density = buf[4];
		if (buf[2] & 0x80)
			st->flags |= TAPE_WRITE_PROTECTED;
		else
			st->flags &= ~TAPE_WRITE_PROTECTED;
		// Kept for st_mode_select, which has to send the page along with its own settings.
		memcpy(st->sense_data, buf + 12, (size_t)st->page_0_size);
		periph->periph_state |= PSTATE_MEDIA_IN;
		return 0;
	}
	case TAPEOP_SELECT:
		return st_mode_select(st, flags);
	case TAPEOP_COMP_ON:
	case TAPEOP_COMP_OFF:
		return st_compression(st, op == TAPEOP_COMP_ON, flags);
	default:
		panic("st_scsibus_ops: invalid op");
	}
}

// LIMITS has no command here. SENSE instead sets both limits to the one block size it finds, and
// equal limits make st_mount_tape choose fixed blocks.
int
st_atapibus_ops(struct st_private *st, int op, int flags)
{
	struct scsipi_periph *periph = st->sc_periph;
	switch (op) {
	case TAPEOP_LIMITS:
		return 0;
	case TAPEOP_SENSE: {
		int error = ENODEV;
		// Up to five tries, as the sense may fail or name no known block size; if none succeeds,
		// the last error is returned.
		for (int i = 0; i < 5; i++) {
			uint8_t buf[4 + 24];
			memset(buf, 0, sizeof(buf));
			error = scsipi_mode_sense(periph, 0x08, 0x2a, buf, sizeof(buf), flags, 4, 30000);
			if (error != 0)
				continue;
			const uint8_t *page = buf + 4;
			// The largest size flagged wins: 0x84 in this byte gives 32768, 0x06 gives 1024.
			uint32_t bs = (page[7] & 0x80) ? 32768 : (page[7] & 0x04) ? 1024 :
			    (page[7] & 0x02) ? 512 : 0;
			if (bs == 0) {
				error = ENODEV;
				continue;
			}
			st->numblks = 0;
			st->media_blksize = st->blkmin = st->blkmax = bs;
			st->media_density = 0;
			if (buf[2] & 0x80)
				st->flags |= TAPE_WRITE_PROTECTED;
			else
				st->flags &= ~TAPE_WRITE_PROTECTED;
			periph->periph_state |= PSTATE_MEDIA_IN;
			return 0;
		}
		return error;
	}
	case TAPEOP_SELECT:
		return st_mode_select(st, flags);
	case TAPEOP_COMP_ON:
	case TAPEOP_COMP_OFF:
		return ENODEV;
	default:
		panic("st_scsibus_ops: invalid op");
	}
}

namespace {

const struct scsipi_match_pattern st_patterns[] = {{1, 1, "", "", ""}};

// Gives the match priority, or 0 for a device on the other kind of bus, so the two front-ends do
// not both claim one drive.
int
st_match_kind(void *aux, int kind)
{
	auto *sa = (struct scsipi_attach_info *)aux;
	if (scsipi_bustype_kind(sa->sa_periph->periph_bus->chn_btype) != kind)
		return 0;
	int prio;
	(void)scsipi_inqmatch(&sa->sa_inqpat, st_patterns, 1, sizeof(st_patterns[0]), &prio);
	return prio;
}

}  // namespace

int
st_scsibus_match(device_t, cfdata_t, void *aux)
{
	return st_match_kind(aux, SCSIPI_BUSTYPE_SCSI);
}

void
st_scsibus_attach(device_t, device_t self, void *aux)
{
	auto *st = (struct st_private *)device_private(self);
	st->ops = st_scsibus_ops;
	stattach(self, (struct scsipi_attach_info *)aux);
}

int
st_atapibus_match(device_t, cfdata_t, void *aux)
{
	return st_match_kind(aux, SCSIPI_BUSTYPE_ATAPI);
}

void
st_atapibus_attach(device_t, device_t self, void *aux)
{
	auto *st = (struct st_private *)device_private(self);
	auto *sa = (struct scsipi_attach_info *)aux;
	// This drive first gets four identifying bytes written into its page 0x36: the page is read,
	// changed and sent back. On an error stattach is not reached and sc_periph stays unset, which
	// stopen and stdetach test for.
	if (strcmp(sa->sa_inqpat.sm_vendor, "OnStream DI-30") == 0) {
		uint8_t buf[12];
		memset(buf, 0, sizeof(buf));
		int error = scsipi_mode_sense(sa->sa_periph, 0x08, 0x36, buf, sizeof(buf),
		    XS_CTL_PROBING, 4, 30000);
		if (error != 0) {
			printf("onstream get identify: error %d\n", error);
			st->onstream_failed = true;
			return;
		}
		memcpy(buf + 6, "ZRVX", 4);
		error = scsipi_mode_select(sa->sa_periph, 0x10, buf, sizeof(buf), XS_CTL_PROBING, 4,
		    30000);
		if (error != 0) {
			printf("onstream set identify: error %d\n", error);
			st->onstream_failed = true;
			return;
		}
	}
	st->ops = st_atapibus_ops;
	stattach(self, sa);
}

// The callout is stopped first, so that a pending restart does not reach the queue after it is
// drained and freed.
int
stdetach(device_t self, int)
{
	auto *st = (struct st_private *)device_private(self);
	// Attach gave up before it set anything up, so there is nothing to undo.
	if (st->sc_periph == nullptr)
		return 0;
	callout_stop(&st->sc_callout);
	int s = splbio();
	bufq_drain(st->buf_queue);
	bufq_free(st->buf_queue);
	scsipi_kill_pending(st->sc_periph);
	splx(s);
	int unit = device_unit(self);
	// A unit owns 16 minor numbers, four modes times four closing styles: unit 2 has 32 to 47.
	vdevgone(bdevsw_lookup_major(&st_bdevsw), unit * 16, unit * 16 + 15, VBLK);
	vdevgone(cdevsw_lookup_major(&st_cdevsw), unit * 16, unit * 16 + 15, VCHR);
	rnd_detach_source(&st->rnd_source);
	if (st->stats != nullptr) {
		iostat_free(st->stats);
		st->stats = nullptr;
	}
	return 0;
}

// ---- tape motion ----

int
st_space(struct st_private *st, int number, int what, int flags);

// Writes number filemarks; 0 writes none but makes the drive flush its buffer, which st_rdpos
// relies on. Two or more marks clear TAPE_DATA_WRITTEN at once. A first single mark sets
// TAPE_ONE_FM_WRITTEN, and a second single one clears TAPE_DATA_WRITTEN.
int
st_write_filemarks(struct st_private *st, int number, int flags)
{
	if (number < 0)
		return EINVAL;
	if (number == 1) {
		if (st->flags & TAPE_ONE_FM_WRITTEN)
			st->flags &= ~TAPE_DATA_WRITTEN;
		else
			st->flags |= TAPE_ONE_FM_WRITTEN;
		st->flags &= ~TAPE_PER_ACTION;
	} else if (number > 1) {
		st->flags &= ~(TAPE_PER_ACTION | TAPE_DATA_WRITTEN);
	}
	uint8_t cmd[6] = {0x10};
	// The immediate bit: an ATAPI drive may answer before the marks are on the tape.
	if (on_atapi(st))
		cmd[1] = 1;
	if (!(st->quirks & TAPEQ_NO_FM_COUNT))
		put_be(cmd + 2, (uint32_t)number, 3);
	int error = scsipi_command(st->sc_periph, cmd, 6, nullptr, 0, 0, 720000, nullptr, flags);
	if (error == 0 && st->fileno != -1)
		st->fileno += number;
	return error;
}

// Writes closing filemarks after data and, with position set, moves back in front of them. Under
// TAPE_TWO_FM_EOD fresh data gets 2, or 1 when one mark already follows it. nmarks tells the
// caller how many, so that it can correct its own count.
int
st_check_eod(struct st_private *st, bool position, int *nmarks, int flags)
{
	int n = 0;
	if (st->flags & TAPE_DATA_WRITTEN) {
		if ((st->flags & TAPE_TWO_FM_EOD) && !(st->flags & TAPE_ONE_FM_WRITTEN))
			n = 2;
		else
			n = 1;
	}
	if (nmarks != nullptr)
		*nmarks = n;
	if (n == 0)
		return 0;
	int error = st_write_filemarks(st, n, flags);
	if (error == 0 && position)
		error = st_space(st, -n, SP_FILEMARKS, flags);
	return error;
}

// Moves by blocks or filemarks, backward for a negative number, or to the end of data. Conditions
// left by the previous command are settled first; they can change the count or end the call before
// the drive gets a command.
int
st_space(struct st_private *st, int number, int what, int flags)
{
	switch (what) {
	case SP_BLKS:
		if (st->flags & TAPE_PER_ACTION) {
			// Skipping forward over a remembered filemark, error or end is refused once with EIO.
			// The flags are cleared, so a repeated request goes to the drive.
			if (number > 0) {
				st->flags &= ~TAPE_PER_ACTION;
				return EIO;
			}
			if (number < 0) {
				if (st->flags & TAPE_AT_FILEMARK) {
					// The head is already past a mark that has not been reported. Spacing 0
					// filemarks becomes -1 in the case below, which steps back over it before
					// blocks are counted.
					int error = st_space(st, 0, SP_FILEMARKS, flags);
					if (error != 0)
						return error;
				}
				if (st->flags & TAPE_EOD_SEEN) {
					st->flags &= ~TAPE_EOD_SEEN;
					return EIO;
				}
				st->flags &= ~(TAPE_ERR_PENDING | TAPE_EOM_SEEN);
			}
		}
		break;
	case SP_FILEMARKS:
		if (st->flags & TAPE_ERR_PENDING) {
			st->flags &= ~TAPE_ERR_PENDING;
			if (number > 0)
				return EIO;
		}
		if (st->flags & TAPE_AT_FILEMARK) {
			st->flags &= ~TAPE_AT_FILEMARK;
			// One mark was already crossed. A request for 1 forward becomes 0 and needs no motion;
			// 1 backward becomes -2, since the crossed mark has to be passed again.
			number--;
		}
		// Reaching the end of data stands for one step, so going back by 1 becomes 0 and merely
		// clears the flag.
		if (number < 0 && (st->flags & TAPE_EOD_SEEN)) {
			st->flags &= ~TAPE_EOD_SEEN;
			number++;
		}
		break;
	case SP_EOM:
		if (st->flags & TAPE_EOM_SEEN) {
			st->flags &= ~TAPE_EOM_SEEN;
			return 0;
		}
		if (st->flags & TAPE_ERR_PENDING) {
			st->flags &= ~TAPE_ERR_PENDING;
			return EIO;
		}
		st->flags &= ~TAPE_AT_FILEMARK;
		break;
	}
	// The adjustments above may have used up the count. SP_EOM does not depend on it.
	if (number == 0 && what != SP_EOM)
		return 0;
	uint8_t cmd[6] = {0x11, (uint8_t)what};
	put_be(cmd + 2, (uint32_t)number, 3);
	// st_interpret_sense fills in both during the command, so old values must be gone before it
	// starts.
	st->flags &= ~TAPE_POS_UPDATED;
	st->last_ctl_resid = 0;
	int error = scsipi_command(st->sc_periph, cmd, 6, nullptr, 0, 0, 14400000, nullptr, flags);
	// A motion cut short is known by its residue: 5 blocks asked with 2 left over move blkno by 3.
	// Going forward over a mark lands on block 0 of a file; going backward lands at the end of
	// one, where the block number is unknown.
	if (error == 0 && !(st->flags & TAPE_POS_UPDATED)) {
		int done = number - st->last_ctl_resid;
		if (what == SP_BLKS) {
			if (st->blkno != -1)
				st->blkno += done;
		} else if (what == SP_FILEMARKS) {
			if (st->fileno != -1) {
				st->fileno += done;
				st->blkno = done > 0 ? 0 : -1;
			}
		} else {
			st->fileno = st->blkno = -1;
		}
	}
	return error;
}

// Closing filemarks are written first, because the end of the data can no longer be marked once
// the head has left it; a failure there stops the rewind. On ATAPI the immediate bit is set, so
// success may come before the motion has ended.
int
st_rewind(struct st_private *st, int flags)
{
	int error = st_check_eod(st, false, nullptr, flags);
	if (error != 0) {
		aprint_error_dev(st->sc_dev, "failed to write closing filemarks at rewind, errno=%d\n",
		    error);
		return error;
	}
	st->flags &= ~TAPE_PER_ACTION;
	uint8_t cmd[6] = {0x01, (uint8_t)(on_atapi(st) ? 1 : 0)};
	error = scsipi_command(st->sc_periph, cmd, 6, nullptr, 0, 4, 14400000, nullptr, flags);
	if (error != 0) {
		aprint_error_dev(st->sc_dev, "error %d trying to rewind\n", error);
		st->fileno = st->blkno = -1;
	} else
		st->fileno = st->blkno = 0;
	return error;
}

// Unloading and retensioning move the tape away from the data, so closing filemarks go first. With
// TAPEQ_LOAD_IS_REWIND a load is replaced by a rewind.
int
st_load(struct st_private *st, int type, int flags)
{
	if (type != LD_LOAD) {
		int error = st_check_eod(st, false, nullptr, flags);
		if (error != 0) {
			aprint_error_dev(st->sc_dev,
			    "failed to write closing filemarks at unload, errno=%d\n", error);
			return error;
		}
	}
	if (type == LD_LOAD && (st->quirks & TAPEQ_LOAD_IS_REWIND))
		return st_rewind(st, flags);
	uint8_t cmd[6] = {0x1b, (uint8_t)(on_atapi(st) ? 1 : 0), 0, 0, (uint8_t)type};
	int error = scsipi_command(st->sc_periph, cmd, 6, nullptr, 0, 4, 14400000, nullptr, flags);
	if (error != 0)
		aprint_error_dev(st->sc_dev, "error %d in st_load (op %d)\n", error, type);
	return error;
}

// Ends the use of a tape. Errors on the way do not stop it, so a mounted tape ends up unmounted in
// any case. Without TAPE_MOUNTED it does nothing, not even eject.
void
st_unmount(struct st_private *st, bool eject)
{
	if (!(st->flags & TAPE_MOUNTED))
		return;
	(void)st_check_eod(st, false, nullptr, 0);
	(void)st_rewind(st, XS_CTL_OK_NOTREADY);
	// Density 0 selects the drive's default. st_mode_select takes the value from st->density, so
	// the driver's own is saved round the call.
	uint8_t density = st->density;
	st->density = 0;
	if (st->ops(st, TAPEOP_SELECT, 0) != 0)
		aprint_error_dev(st->sc_dev, "WARNING: cannot revert to default density\n");
	st->density = density;
	if (eject) {
		// The lock must go before the unload, as a drive told to hold its medium refuses to eject
		// it.
		if (!(st->quirks & TAPEQ_NO_LOCK))
			(void)scsipi_prevent(st->sc_periph, 0, XS_CTL_OK_ILLREQ | XS_CTL_OK_NOTREADY);
		(void)st_load(st, LD_UNLOAD, XS_CTL_OK_NOTREADY);
		st->fileno = st->blkno = -1;
	} else
		st->fileno = st->blkno = 0;
	st->flags &= ~(TAPE_MOUNTED | TAPE_MOUNTING);
	st->sc_periph->periph_state &= ~PSTATE_MEDIA_IN;
}

namespace {

// Density codes of quarter-inch cartridges, which st_mount_tape gives fixed blocks and a single
// closing filemark unless the mode sets its own block size.
bool
qic_density(uint8_t d)
{
	return d == 0x04 || d == 0x05 || (d >= 0x0f && d <= 0x12) || d == 0x45 || d == 0x47;
}

// Drives that cannot tell their block size: try 1024, 512, then
// variable blocks, reading one record of each and rewinding.
int
st_probe_blksize(struct st_private *st)
{
	auto *buf = (uint8_t *)kmem_alloc(1024, KM_NOSLEEP);
	if (buf == nullptr)
		return ENOMEM;
	int error = st->ops(st, TAPEOP_SENSE, 0);
	if (error != 0) {
		kmem_free(buf, 1024);
		return error;
	}
	// Starts from the tape's own size if known. On a drive that refuses both fixed sizes, 1024
	// drops to 512, then to 0, and 0 selects variable records with a 1-byte read, the last try.
	st->blksize = (int32_t)st->media_blksize > 0 ? st->media_blksize : 1024;
	int readsize;
	do {
		if (st->blksize == 512 || st->blksize == 1024) {
			readsize = (int)st->blksize;
			st->flags |= TAPE_FIXED_BLOCKS;
		} else {
			readsize = 1;
			st->flags &= ~TAPE_FIXED_BLOCKS;
		}
		error = st->ops(st, TAPEOP_SELECT, XS_CTL_QUIET);
		if (error != 0) {
			if (readsize == 1)
				break;
			st->blksize -= 512;
			// In a do loop this jumps to the condition at the bottom: readsize 1024 is above the
			// lowered 512, so another pass follows.
			continue;
		}
		bool fixed = (st->flags & TAPE_FIXED_BLOCKS) != 0;
		uint32_t count = fixed ? 1 : (uint32_t)readsize;
		uint8_t cmd[6] = {0x08, (uint8_t)(fixed ? 1 : 0), (uint8_t)(count >> 16),
			(uint8_t)(count >> 8), (uint8_t)count, 0};
		(void)scsipi_command(st->sc_periph, cmd, 6, buf, readsize, 0, 180000, nullptr,
		    XS_CTL_IN | XS_CTL_QUIET);
		// The test read moved the tape, so it goes back to the start before another size or the
		// mount.
		if ((error = st_rewind(st, 0)) != 0)
			break;
	} while (readsize != 1 && readsize > (int)st->blksize);
	kmem_free(buf, 1024);
	return error;
}

// Loads the tape and settles its format. Order matters: LIMITS and SENSE supply the values that
// the choice below reads, and SELECT then makes the drive follow that choice. An error return
// leaves TAPE_MOUNTING set for stopen to clear.
int
st_mount_tape(struct st_private *st, int mode)
{
	st->flags |= TAPE_MOUNTING;
	// Built afresh from drive and mode, so quirks of a mode used earlier do not linger.
	st->quirks = st->drive_quirks | st->modes[mode].quirks;
	int error = st_load(st, LD_LOAD, XS_CTL_QUIET);
	if (error != 0)
		return error;
	(void)scsipi_test_unit_ready(st->sc_periph, XS_CTL_QUIET);
	if ((st->quirks & TAPEQ_PROBE_BLKSIZE) && (error = st_probe_blksize(st)) != 0)
		return error;
	if ((error = st->ops(st, TAPEOP_LIMITS, 0)) != 0)
		return error;
	if ((error = st->ops(st, TAPEOP_SENSE, 0)) != 0)
		return error;
	const struct st_mode *m = &st->modes[mode];
	if (st->modeflags[mode] & (MODEF_DENS_REQ | MODEF_DENS_QUIRK))
		st->density = m->density;
	else
		st->density = st->media_density;
	if (st->modeflags[mode] & (MODEF_BSIZE_REQ | MODEF_BSIZE_QUIRK)) {
		st->blksize = m->blksize;
		if (st->blksize != 0)
			st->flags |= TAPE_FIXED_BLOCKS;
	} else {
		// Equal nonzero limits leave a single possible size. Otherwise cartridge densities take
		// the tape's size, or 512 if it names none, and other densities use variable records, kept
		// as blksize 0.
		if (st->blkmin != 0 && st->blkmin == st->blkmax) {
			st->flags |= TAPE_FIXED_BLOCKS;
			st->blksize = st->blkmin;
		} else if (qic_density(st->density)) {
			st->flags |= TAPE_FIXED_BLOCKS;
			st->blksize = st->media_blksize > 0 ? st->media_blksize : 512;
		} else {
			st->flags &= ~TAPE_FIXED_BLOCKS;
			st->blksize = 0;
		}
		if (qic_density(st->density))
			st->flags &= ~TAPE_TWO_FM_EOD;
		else
			st->flags |= TAPE_TWO_FM_EOD;
	}
	error = st->ops(st, TAPEOP_SELECT, 0);
	// ENODEV is let through: the drive is then used in the mode it has.
	if (error != 0 && error != ENODEV) {
		aprint_error_dev(st->sc_dev, "cannot set selected mode\n");
		return error;
	}
	st->flags &= ~TAPE_MOUNTING;
	st->flags |= TAPE_MOUNTED;
	st->sc_periph->periph_state |= PSTATE_MEDIA_IN;
	st->fileno = st->blkno = 0;
	st->last_dsty = mode;
	if (!(st->quirks & TAPEQ_NO_LOCK))
		(void)scsipi_prevent(st->sc_periph, 1, XS_CTL_OK_ILLREQ | XS_CTL_OK_NOTREADY);
	return 0;
}

}  // namespace

// One open at a time per drive, kept by PSTATE_IN_USE. The adapter reference taken here is held
// until stclose, so each failure after it must drop it again.
int
stopen(dev_t dev, int, int, struct lwp *)
{
	struct st_private *st = st_lookup(dev);
	if (st == nullptr || st->sc_periph == nullptr)
		return ENXIO;
	struct scsipi_periph *periph = st->sc_periph;
	int mode = stmode(dev), dsty = stdsty(dev);
	if (periph->periph_state & PSTATE_IN_USE) {
		aprint_error_dev(st->sc_dev, "already open\n");
		return EBUSY;
	}
	int error = scsipi_adapter_addref(periph->periph_bus->chn_hba);
	if (error != 0)
		return error;
	// Cleared first, so that the sense key examined below comes from this readiness test.
	st->asc = st->ascq = 0;
	st->sense_key = 0;
	st->sense_info = 0;
	bool mounted = (st->flags & TAPE_MOUNTED) && dsty != CTRL_MODE;
	// A tape that counts as mounted gets no tolerance for a media change, since another cartridge
	// would make the remembered format and position wrong.
	error = scsipi_test_unit_ready(periph, mounted ? 0 : (XS_CTL_OK_MEDIACHG | XS_CTL_QUIET));
	if (error != 0) {
		// Sense key 2 is "not ready". The control device may be opened without a tape, and the
		// adapter reference is kept for its close.
		if (dsty == CTRL_MODE && st->sense_key == 2) {
			periph->periph_state |= PSTATE_IN_USE;
			return 0;
		}
		scsipi_adapter_delref(periph->periph_bus->chn_hba);
		return error;
	}
	periph->periph_state |= PSTATE_IN_USE;
	if (dsty == CTRL_MODE)
		return 0;
	// A tape left mounted by a no-rewind close is used on from where it stands, unless the device
	// of another mode is opened.
	if (!(st->flags & TAPE_MOUNTED) || st->last_dsty != mode) {
		if (st->flags & TAPE_MOUNTED)
			st_unmount(st, false);
		error = st_mount_tape(st, mode);
		if (error != 0) {
			st_unmount(st, false);
			// st_unmount returns at once when the mount did not complete, so this flag has to be
			// cleared here.
			st->flags &= ~TAPE_MOUNTING;
			scsipi_adapter_delref(periph->periph_bus->chn_hba);
			periph->periph_state &= ~PSTATE_IN_USE;
			return error;
		}
	}
	return 0;
}

// Closes written data, unlocks the drive and then acts by closing style: 0 rewinds, 2 ejects, 1
// and 3 leave the tape where it is as long as the medium is present.
int
stclose(dev_t dev, int flag, int, struct lwp *)
{
	struct st_private *st = st_lookup(dev);
	struct scsipi_periph *periph = st->sc_periph;
	int error = 0;
	// Taken before st_check_eod changes these flags, because the step back further down still
	// depends on the answer.
	bool was_writing = (flag & FWRITE) && (st->flags & TAPE_DATA_WRITTEN) &&
	    !(st->flags & TAPE_ONE_FM_WRITTEN);
	if (was_writing)
		error = st_check_eod(st, false, nullptr, 0);
	if (!(st->quirks & TAPEQ_NO_LOCK))
		(void)scsipi_prevent(periph, 0, XS_CTL_OK_ILLREQ | XS_CTL_OK_NOTREADY);
	switch (stdsty(dev)) {
	case 0:
		st_unmount(st, false);
		break;
	case 2:
		st_unmount(st, true);
		break;
	// With two marks at the end, the tape is left between them. The next file then overwrites the
	// second mark, and no empty file appears in the middle.
	default:
		if (!(periph->periph_state & PSTATE_MEDIA_IN))
			st_unmount(st, false);
		else if (error == 0 && was_writing && (st->flags & TAPE_TWO_FM_EOD))
			error = st_space(st, -1, SP_FILEMARKS, 0);
		break;
	}
	// Commands must have finished before the adapter reference is dropped.
	scsipi_wait_drain(periph);
	scsipi_adapter_delref(periph->periph_bus->chn_hba);
	periph->periph_state &= ~PSTATE_IN_USE;
	return error;
}

void
ststrategy(struct buf *bp)
{
	struct st_private *st = st_lookup(bp->b_dev);
	if (bp->b_bcount == 0) {
		bp->b_resid = 0;
		biodone(bp);
		return;
	}
	if (bp->b_blkno < 0) {
		st_fail(bp, EINVAL);
		return;
	}
	// Fixed mode transfers whole blocks: with 512-byte blocks 1536 bytes pass and 1000 do not. In
	// variable mode the request is one record and must lie within the drive's limits, where a
	// maximum of 0 means no upper limit.
	if (st->flags & TAPE_FIXED_BLOCKS) {
		if (bp->b_bcount % st->blksize != 0) {
			aprint_error_dev(st->sc_dev, "bad request, must be multiple of %d\n",
			    st->blksize);
			st_fail(bp, EIO);
			return;
		}
	} else if ((uint32_t)bp->b_bcount < st->blkmin ||
	    (st->blkmax != 0 && (uint32_t)bp->b_bcount > st->blkmax)) {
		aprint_error_dev(st->sc_dev, "bad request, must be between %d and %d\n", st->blkmin,
		    st->blkmax);
		st_fail(bp, EIO);
		return;
	}
	// The bus layer can call ststart through st_switch as well, so the queue is worked on at
	// splbio.
	int s = splbio();
	bufq_put(st->buf_queue, bp);
	ststart(st->sc_periph);
	splx(s);
}

namespace {

// Issues queued buffers while the drive has free command slots. Conditions remembered from an
// earlier transfer are settled first, and may finish a buffer without a command.
void
ststart(struct scsipi_periph *periph)
{
	auto *st = (struct st_private *)device_private(periph->periph_dev);
	while (periph->periph_inuse < periph->periph_slots) {
		// Somebody is waiting for a transfer structure; wake them and leave the slot to them.
		if (periph->periph_state & PSTATE_WAIT_XS) {
			periph->periph_state &= ~PSTATE_WAIT_XS;
			wakeup(periph);
			return;
		}
		if (!(st->flags & TAPE_MOUNTED) || !(periph->periph_state & PSTATE_MEDIA_IN)) {
			// Without a usable tape the queue is emptied, each buffer failing with EIO.
			struct buf *bp = bufq_get(st->buf_queue);
			if (bp == nullptr)
				return;
			periph->periph_state &= ~PSTATE_MEDIA_IN;
			st_fail(bp, EIO);
			continue;
		}
		// Only peeked at: the buffer leaves the queue once a transfer is in hand, so a shortage
		// does not change the order.
		struct buf *bp = bufq_peek(st->buf_queue);
		if (bp == nullptr)
			return;
		bool reading = (bp->b_flags & B_READ) != 0;
		if ((st->flags & TAPE_FIXED_BLOCKS) && (st->flags & TAPE_AT_FILEMARK)) {
			// An earlier read stopped at the mark and returned what came before it. This one
			// returns no bytes, which the reader sees as end of file, and uses up the mark.
			if (reading) {
				(void)bufq_get(st->buf_queue);
				bp->b_error = 0;
				bp->b_resid = bp->b_bcount;
				biodone(bp);
				st->flags &= ~TAPE_AT_FILEMARK;
				continue;
			}
			// A write first steps back over the unreported mark, so the data replaces it instead
			// of following it.
			if (st_space(st, 0, SP_FILEMARKS, 0) != 0) {
				(void)bufq_get(st->buf_queue);
				st_fail(bp, EIO);
				continue;
			}
		}
		if (st->flags & (TAPE_ERR_PENDING | TAPE_EOM_SEEN)) {
			(void)bufq_get(st->buf_queue);
			// An owed error gives EIO; end of tape alone gives a transfer of 0 bytes without an
			// error.
			bp->b_error = (st->flags & TAPE_ERR_PENDING) ? EIO : 0;
			bp->b_resid = bp->b_bcount;
			st->flags &= ~(TAPE_ERR_PENDING | TAPE_EOM_SEEN);
			biodone(bp);
			continue;
		}
		uint8_t cmd[6] = {(uint8_t)(reading ? 0x08 : 0x0a)};
		// New data will follow the mark already written, so that mark no longer closes the tape.
		if (!reading)
			st->flags &= ~TAPE_ONE_FM_WRITTEN;
		uint32_t count = (uint32_t)bp->b_bcount;
		// 10240 bytes in 512-byte blocks go out as a count of 20 with the fixed bit set; without
		// that bit the count is in bytes.
		if (st->flags & TAPE_FIXED_BLOCKS) {
			cmd[1] = 1;
			count /= st->blksize;
		}
		put_be(cmd + 2, count, 3);
		st->flags &= ~TAPE_POS_UPDATED;
		struct scsipi_xfer *xs = scsipi_get_xs(periph, XS_CTL_NOWAIT | XS_CTL_ASYNC |
		    (reading ? XS_CTL_IN : XS_CTL_OUT));
		if (xs == nullptr) {
			callout_reset(&st->sc_callout, hz / 2, strestart, periph);
			return;
		}
		memcpy(xs->xs_cdbbuf, cmd, 6);
		xs->xs_cdb = xs->xs_cdbbuf;
		xs->xs_cdblen = 6;
		xs->xs_databuf = (uint8_t *)bp->b_data;
		xs->xs_buflen = bp->b_bcount;
		// No retries: the tape may have moved, and a repeat would act on the next record.
		xs->xs_tries_left = 0;
		xs->xs_time_ms = 180000;
		xs->xs_iobuf = bp;
		(void)bufq_get(st->buf_queue);
		if (st->stats != nullptr)
			iostat_busy(st->stats);
		(void)scsipi_execute_xs(xs);
	}
}

// Finishes a buffer; a command without one has nothing to complete here. A residue below 0 or
// above the count is reported as the full count, that is, nothing transferred.
void
stdone(struct scsipi_xfer *xs, int error)
{
	auto *st = (struct st_private *)device_private(xs->xs_owner->periph_dev);
	struct buf *bp = xs->xs_iobuf;
	if (bp == nullptr)
		return;
	bp->b_error = error;
	bp->b_resid = xs->xs_leftover < 0 || xs->xs_leftover > bp->b_bcount ? bp->b_bcount :
	    xs->xs_leftover;
	if (bp->b_flags & B_READ)
		st->flags &= ~TAPE_DATA_WRITTEN;
	else
		st->flags |= TAPE_DATA_WRITTEN;
	if (st->stats != nullptr)
		iostat_unbusy(st->stats, bp->b_bcount, (bp->b_flags & B_READ) != 0);
	// The sense handler has not placed the head, so it is done here: 10240 bytes at 512 add 20
	// blocks, a variable record adds 1. After an error the position is unknown.
	if (!(st->flags & TAPE_POS_UPDATED)) {
		if (error != 0)
			st->fileno = st->blkno = -1;
		else if (st->blkno != -1)
			st->blkno += (st->flags & TAPE_FIXED_BLOCKS) ? bp->b_bcount / st->blksize : 1;
	}
	_rnd_add_uint32(&st->rnd_source, (uint32_t)bp->b_blkno);
	// Comes last, since the buffer may be reused by its owner once biodone has run.
	biodone(bp);
}

// Decides the outcome of a command that returned sense data: 0 for success, an error number,
// ERESTART to run it again, or SCSIPI_EPASSTHROUGH to leave the decision to the bus layer. It also
// sets xs_leftover, the flags and the position that ststart, stdone and st_space read afterwards.
int
st_interpret_sense(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_owner;
	auto *st = (struct st_private *)device_private(periph->periph_dev);
	const uint8_t *sense = xs->xs_sensebuf;
	struct buf *bp = xs->xs_iobuf;
	// Codes 0x70 and 0x71 are the fixed sense format; the byte offsets used below hold for no
	// other.
	int code = sense[0] & 0x7f;
	if (code != 0x70 && code != 0x71)
		return SCSIPI_EPASSTHROUGH;
	int key = sense[2] & 0xf;
	bool fixed = (st->flags & TAPE_FIXED_BLOCKS) != 0;
	int32_t info;
	// The top bit says that the information field is valid. It gives what was asked minus what was
	// moved, in blocks for fixed mode and in bytes otherwise. Without it the whole request counts
	// as left over.
	if (sense[0] & 0x80)
		info = be_s(sense + 3, 4);
	else
		info = fixed ? xs->xs_buflen / (int)(st->blksize ? st->blksize : 1) : xs->xs_buflen;
	// Saved ahead of the in-use test, because stopen examines sense_key before it sets
	// PSTATE_IN_USE.
	st->sense_key = (uint16_t)key;
	st->sense_info = (uint16_t)info;
	st->asc = sense[12];
	st->ascq = sense[13];
	// The drive is becoming ready: hold its commands for a second, then restart. The hold is
	// counted only when no thaw timer is pending, so that one timer releases one hold.
	if (key == 2 && sense[12] == 0x04 && sense[13] == 0x01) {
		int s = splbio();
		if (!callout_pending(&periph->periph_thaw_timer))
			periph->periph_holds++;
		callout_reset(&periph->periph_thaw_timer, hz, scsipi_periph_timed_thaw, periph);
		splx(s);
		return ERESTART;
	}
	if (!(periph->periph_state & PSTATE_IN_USE))
		return SCSIPI_EPASSTHROUGH;
	xs->xs_leftover = info;
	int error = SCSIPI_EPASSTHROUGH;
	if (fixed) {
		// The field counts blocks here: 3 left over at 512 bytes make 1536.
		xs->xs_leftover = info * (int)st->blksize;
		if (bp != nullptr)
			st->last_io_resid = xs->xs_leftover;
		else
			st->last_ctl_resid = info;
		// In byte 2, 0x40 is end of medium, 0x80 a filemark and 0x20 a wrong record length. These
		// cases set a flag and give 0, because blocks moved before the event still count; the
		// condition is shown on a later request unless nothing moved at all.
		if (key == 13) {
			st->flags |= TAPE_ERR_PENDING;
			error = 0;
		} else if (sense[2] & 0x40) {
			// Unless MTEARLYW asked for early warning, the end of the tape is an owed error too,
			// so the next transfer gets EIO and not an empty result.
			if (!(st->flags & TAPE_EARLY_WARN))
				st->flags |= TAPE_ERR_PENDING;
			st->flags |= TAPE_EOM_SEEN;
			if (bp != nullptr)
				xs->xs_leftover = 0;
			error = 0;
		} else if (sense[2] & 0x80) {
			st->flags |= TAPE_AT_FILEMARK;
			if (st->fileno != -1) {
				st->fileno++;
				st->blkno = 0;
				st->flags |= TAPE_POS_UPDATED;
			}
			error = 0;
		} else if (sense[2] & 0x20) {
			st->flags |= TAPE_ERR_PENDING;
			if (!(xs->xs_ctl & XS_CTL_QUIET) && (sense[0] & 0x80))
				aprint_error_dev(st->sc_dev, "block wrong size, %d blocks residual\n",
				    info);
			if ((st->quirks & TAPEQ_PROBE_BLKSIZE) &&
			    !(periph->periph_state & PSTATE_MEDIA_IN)) {
				if (st->blksize >= 512)
					st->blksize -= 512;
			} else if (!(st->flags & TAPE_POS_UPDATED) && st->blkno != -1 &&
			    st->blksize != 0) {
				st->blkno += xs->xs_buflen / (int)st->blksize;
				// Tells stdone that these blocks are already counted.
				st->flags |= TAPE_POS_UPDATED;
			}
			error = 0;
		}
		// Nothing of the transfer moved: a pending error shows now, a
		// filemark is an empty read.
		if (error == 0 && xs->xs_buflen != 0 && xs->xs_leftover == xs->xs_buflen) {
			if (st->flags & TAPE_ERR_PENDING) {
				// Owed once: shown here, not again on the next transfer.
				st->flags &= ~TAPE_ERR_PENDING;
				error = EIO;
			}
			if (st->flags & TAPE_AT_FILEMARK)
				error = 0;
		}
	} else {
		if (bp != nullptr)
			st->last_io_resid = info;
		else
			st->last_ctl_resid = info;
		if (sense[2] & 0x40) {
			if (st->flags & TAPE_EARLY_WARN) {
				st->flags |= TAPE_EOM_SEEN;
				error = 0;
			} else {
				if (xs->xs_leftover == 0)
					xs->xs_leftover = xs->xs_buflen;
				error = EIO;
				if (key == 0)
					return error;
			}
		} else if (sense[2] & 0x80) {
			// The head is now past the mark, at block 0 of the next file. Nothing needs
			// remembering as in fixed mode, since this read itself reports the end of file.
			if (st->fileno != -1) {
				st->fileno++;
				st->blkno = 0;
				st->flags |= TAPE_POS_UPDATED;
			}
			error = 0;
		} else if (sense[2] & 0x20) {
			// A negative value means that the record was longer than the buffer: a 512-byte read
			// with -512 met a record of 512 + 512 = 1024 bytes. The rest of it is lost, hence EIO.
			// A shorter record is a success with a residue.
			if (info < 0) {
				if (!(xs->xs_ctl & XS_CTL_QUIET))
					aprint_error_dev(st->sc_dev,
					    "%d-byte tape record too big for %d-byte user buffer\n",
					    xs->xs_buflen - info, xs->xs_buflen);
				error = EIO;
			} else if ((st->quirks & TAPEQ_PROBE_BLKSIZE) &&
			    !(periph->periph_state & PSTATE_MEDIA_IN)) {
				if (st->blksize >= 512)
					st->blksize -= 512;
				error = 0;
			} else {
				if (st->blkno != -1) {
					st->blkno++;
					st->flags |= TAPE_POS_UPDATED;
				}
				error = 0;
			}
		}
	}
	if (error == 0 && key == 0)
		return 0;
	bool probing = (st->quirks & TAPEQ_PROBE_BLKSIZE) && !(periph->periph_state & PSTATE_MEDIA_IN);
	if (key == 8 && probing && st->blksize >= 512)
		st->blksize -= 512;
	else if (key == 8) {
		// Key 8 is a blank check. The first one, on a drive without TAPE_TWO_FM_EOD, is shown as
		// end of file: full residue and no error. TAPE_EOD_SEEN lets the next one go through as a
		// failure.
		if (!(st->flags & (TAPE_EOD_SEEN | TAPE_TWO_FM_EOD))) {
			st->flags |= TAPE_EOD_SEEN;
			xs->xs_leftover = xs->xs_buflen;
			st->fileno = st->blkno = -1;
			return 0;
		}
	}
	if (error == SCSIPI_EPASSTHROUGH)
		return error;
	// When scsipi_print_sense reports that it has printed the message, the plain text below is not
	// needed.
	if ((xs->xs_ctl & XS_CTL_QUIET) || scsipi_print_sense(xs, 0))
		return error;
	scsipi_printaddr(periph);
	printf("Sense Key 0x%02x", key);
	if (sense[0] & 0x80) {
		switch (key) {
		case 0x2:
		case 0x5:
		case 0x6:
		case 0x7:
			break;
		case 0x8:
		case 0xd:
			printf(", requested size: %d (decimal)", info);
			break;
		case 0xb:
			if (xs->xs_tries_left > 0)
				printf(", retrying");
			printf(", cmd 0x%x, info 0x%x", xs->xs_cdb[0], info);
			break;
		default:
			printf(", info = %d (decimal)", info);
			break;
		}
	}
	if (sense[7] != 0) {
		printf(", data =");
		// Stops at the end of the sense buffer even if the length byte claims more.
		for (int i = 0; i < sense[7] && 8 + i < (int)sizeof(xs->xs_sensebuf); i++)
			printf(" %02x", sense[8 + i]);
	}
	printf("\n");
	return error;
}

}  // namespace

// physio hands the user's memory to ststrategy in pieces, each limited by the adapter's minphys.
int
stread(dev_t dev, struct uio *uio, int)
{
	struct st_private *st = st_lookup(dev);
	return physio(ststrategy, nullptr, dev, B_READ,
	    st->sc_periph->periph_bus->chn_hba->hba_minphys, uio);
}

int
stwrite(dev_t dev, struct uio *uio, int)
{
	struct st_private *st = st_lookup(dev);
	return physio(ststrategy, nullptr, dev, B_WRITE,
	    st->sc_periph->periph_bus->chn_hba->hba_minphys, uio);
}

namespace {

// Puts a changed setting into effect on the drive. Through the control device, block size and
// density are also stored in the mode, and later mounts pick them up by the _REQ bits; other
// devices change the present tape only.
int
st_mode_update(struct st_private *st, dev_t dev, uint8_t old_density, uint32_t old_blksize,
    int op, int count)
{
	bool ctrl = stdsty(dev) == CTRL_MODE;
	if (!(ctrl && !(st->flags & TAPE_MOUNTED))) {
		int error = st->ops(st, TAPEOP_SELECT, 0);
		if (error != 0) {
			aprint_error_dev(st->sc_dev, "cannot set selected mode\n");
			// The drive refused, so density, block size and the fixed flag return to the values
			// from before the request.
			st->density = old_density;
			st->blksize = old_blksize;
			if (old_blksize != 0)
				st->flags |= TAPE_FIXED_BLOCKS;
			else
				st->flags &= ~TAPE_FIXED_BLOCKS;
			return error;
		}
	}
	if (!ctrl)
		return 0;
	int mode = stmode(dev);
	if (op == MTSETBLK) {
		st->modes[mode].blksize = (uint32_t)count;
		st->modeflags[mode] |= MODEF_BSIZE_REQ;
	} else if (op == MTSETDENS) {
		st->modes[mode].density = (uint8_t)count;
		st->modeflags[mode] |= MODEF_DENS_REQ;
	}
	return 0;
}

}  // namespace

int
stioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct st_private *st = st_lookup(dev);
	if (st == nullptr)
		return ENXIO;
	switch (cmd) {
	case MTIOCOPER: {
		auto *mt = (struct mtop *)data;
		int c = mt->mt_count, n = 0, error;
		// Saved before the cases below change them, for st_mode_update to put back on failure.
		uint8_t od = st->density;
		uint32_t ob = st->blksize;
		switch (mt->mt_op) {
		case MTWRFM:
			// Filemarks change the medium: only a writer may.
			if ((flag & FWRITE) == 0)
				return EBADF;
			return st_write_filemarks(st, c, 0);
		case MTFSF:
		case MTBKSF:
			if ((error = st_check_eod(st, false, &n, 0)) != 0)
				return error;
			// The n closing marks just written lie behind the head and are taken off the count:
			// after 2 marks, MTBKSF 1 spaces by -3 and MTFSF 1 by -1.
			return st_space(st, (mt->mt_op == MTFSF ? c : -c) - n, SP_FILEMARKS, 0);
		case MTFWREC:
		case MTBKREC:
			// Blocks are counted from the end of the data, so here the tape is first moved back in
			// front of the new marks.
			if ((error = st_check_eod(st, true, nullptr, 0)) != 0)
				return error;
			return st_space(st, mt->mt_op == MTFWREC ? c : -c, SP_BLKS, 0);
		case MTREWIND:
			return st_rewind(st, 0);
		case MTUNLOAD:
			st_unmount(st, true);
			return 0;
		case MTNOOP:
			return 0;
		case MTRETENS:
			if ((error = st_load(st, LD_RETENSION, 0)) != 0)
				return error;
			return st_load(st, LD_LOAD, 0);
		case MTERASEM: {
			if ((flag & FWRITE) == 0)
				return EBADF;
			uint8_t ec[6] = {0x19};
			// A nonzero count asks for the long erase to the end of the tape, hence four hours
			// instead of three minutes. The second bit lets the drive answer at once, unless a
			// quirk rules that out.
			if (c != 0)
				ec[1] |= 1;
			if (!(st->quirks & TAPEQ_ERASE_NO_IMMED))
				ec[1] |= 2;
			return scsipi_command(st->sc_periph, ec, 6, nullptr, 0, 4,
			    c != 0 ? 14400000 : 180000, nullptr, 0);
		}
		case MTTOEOD:
			if ((error = st_check_eod(st, false, nullptr, 0)) != 0)
				return error;
			return st_space(st, 1, SP_EOM, 0);
		case MTBUFON:
			st->flags &= ~TAPE_UNBUFFERED;
			return st_mode_update(st, dev, od, ob, mt->mt_op, c);
		case MTBUFOFF:
			st->flags |= TAPE_UNBUFFERED;
			return st_mode_update(st, dev, od, ob, mt->mt_op, c);
		case MTSETBLK:
			if (c == 0) {
				st->flags &= ~TAPE_FIXED_BLOCKS;
			} else {
				// Limits of 0 and 0 are unknown and not checked. Against known limits a negative
				// count turns into a huge unsigned value and is refused.
				if ((st->blkmin != 0 || st->blkmax != 0) &&
				    ((uint32_t)c < st->blkmin || (uint32_t)c > st->blkmax))
					return EINVAL;
				st->flags |= TAPE_FIXED_BLOCKS;
			}
			st->blksize = (uint32_t)c;
			return st_mode_update(st, dev, od, ob, mt->mt_op, c);
		case MTSETDENS:
			// The density has one byte in the mode data.
			if (c < 0 || c > 255)
				return EINVAL;
			st->density = (uint8_t)c;
			return st_mode_update(st, dev, od, ob, mt->mt_op, c);
		case MTCOMPR:
			return st->ops(st, c != 0 ? TAPEOP_COMP_ON : TAPEOP_COMP_OFF, XS_CTL_QUIET);
		case MTEARLYW:
			if (c != 0)
				st->flags |= TAPE_EARLY_WARN;
			else
				st->flags &= ~TAPE_EARLY_WARN;
			return 0;
		default:
			return EINVAL;
		}
	}
	case MTIOCSTATUS: {
		int error = st->ops(st, TAPEOP_SENSE, XS_CTL_QUIET);
		// The control device may be open without a tape; a failed sense is then no obstacle and
		// the last known values are reported.
		if (error != 0 && stdsty(dev) != CTRL_MODE)
			return error;
		auto *g = (struct mtget *)data;
		memset(g, 0, sizeof(*g));
		g->mt_type = 7;
		// A mounted, write-protected tape gives 0x13.
		g->mt_dsreg = (int16_t)(((st->flags & TAPE_WRITE_PROTECTED) ? 0x10 : 0) |
		    ((st->flags & TAPE_MOUNTED) ? 0x3 : 0));
		g->mt_erreg = (int16_t)st->sense_key;
		g->mt_resid = (int16_t)st->sense_info;
		g->mt_fileno = (int32_t)st->fileno;
		g->mt_blkno = (int32_t)st->blkno;
		g->mt_blksiz = (int32_t)st->blksize;
		g->mt_density = st->density;
		for (int i = 0; i < 4; i++) {
			g->mt_mblksiz[i] = (int32_t)st->modes[i].blksize;
			g->mt_mdensity[i] = st->modes[i].density;
		}
		// Reading the status uses up the saved sense data, so an error is shown once.
		st->sense_key = 0;
		st->sense_info = 0;
		st->asc = st->ascq = 0;
		return 0;
	}
	case MTIOCIGNEOT:
	case MTIOCENAEOT:
		return 0;
	case MTIOCRDLPOS:
	case MTIOCRDPPOS:
		return st_rdpos(st, cmd == MTIOCRDPPOS, (uint32_t *)data);
	case MTIOCLLOCATE:
	case MTIOCPLOCATE:
		return st_setpos(st, cmd == MTIOCPLOCATE, (uint32_t *)data);
	default:
		return scsipi_do_ioctl(st->sc_periph, dev, cmd, data, flag, l);
	}
}

// Asks the drive for its block address, device-specific when hard is set and logical otherwise.
// The hard address needs written data out of the drive's buffer, so 0 filemarks are written first
// to flush it; EACCES and EROFS from that do not stop the query.
int
st_rdpos(struct st_private *st, bool hard, uint32_t *blkptr)
{
	struct scsipi_periph *periph = st->sc_periph;
	if (hard && (st->flags & TAPE_DATA_WRITTEN)) {
		int error = st_write_filemarks(st, 0, XS_CTL_QUIET);
		if (error != 0 && error != EACCES && error != EROFS)
			return error;
	}
	uint8_t cmd[10] = {0x34, (uint8_t)(hard ? 1 : 0)};
	uint8_t d[20];
	memset(d, 0, sizeof(d));
	int error = scsipi_command(periph, cmd, 10, d, sizeof(d), 4, 30000, nullptr,
	    XS_CTL_IN | XS_CTL_QUIET);
	if (error != 0)
		return error;
	// The drive says that its position is unknown, so the address field means nothing.
	if (d[0] & 0x04)
		return EINVAL;
	*blkptr = (uint32_t)be_s(d + 4, 4);
	return 0;
}

// Sends LOCATE with the address high byte first in bytes 3 to 6; hard picks the device-specific
// form, matching st_rdpos. File and block numbers cannot be derived from an address, so both
// become unknown, after a failure too.
int
st_setpos(struct st_private *st, bool hard, uint32_t *blkptr)
{
	uint32_t b = *blkptr;
	uint8_t cmd[10] = {0x2b, (uint8_t)(hard ? 4 : 0), 0, (uint8_t)(b >> 24), (uint8_t)(b >> 16),
		(uint8_t)(b >> 8), (uint8_t)b, 0, 0, 0};
	int error = scsipi_command(st->sc_periph, cmd, 10, nullptr, 0, 4, 14400000, nullptr, 0);
	st->fileno = st->blkno = -1;
	return error;
}

// Crash dumps to tape are refused.
int
stdump(dev_t, daddr_t, void *, size_t)
{
	return ENXIO;
}

namespace {
// The tape is reported ready for whatever events were asked about.
int st_poll(dev_t, int events, struct lwp *) { return events; }
int st_kqfilter(dev_t, struct knote *) { return 0; }
}  // namespace

// Both attachments share the record size and stdetach; only match and attach differ.
struct cfattach st_scsibus_ca = {"st_scsibus", {}, sizeof(struct st_private), 0x02,
	st_scsibus_match, st_scsibus_attach, stdetach, nullptr, nullptr, nullptr};
struct cfattach st_atapibus_ca = {"st_atapibus", {}, sizeof(struct st_private), 0x02,
	st_atapibus_match, st_atapibus_attach, stdetach, nullptr, nullptr, nullptr};

// stdetach finds the major numbers by the addresses of these two tables.
const struct bdevsw st_bdevsw = {stopen, stclose, ststrategy, stioctl, stdump, nullptr, D_TAPE};
const struct cdevsw st_cdevsw = {stopen, stclose, stread, stwrite, stioctl, nullptr, nullptr,
	st_poll, nullptr, st_kqfilter, D_TAPE};
DEVSW_RECORD(st, &st_bdevsw, &st_cdevsw);
