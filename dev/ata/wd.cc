// The ATA disk driver: attachment, identification, addressing mode and
// capacity.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/proc.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"
#include "dev/ata/atareg.h"
#include "dev/ata/atavar.h"
#include "dev/ata/wdvar.h"
#include "sys/ataio.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/disk.h"
#include "sys/disklabel.h"
#include "sys/param.h"
#include "sys/timevar.h"
#include "sys/pmf.h"
#include "sys/reboot.h"
#include "sys/rnd.h"

// Wedges and detaching come with the vnode layer; images without them
// keep their disks for good.
#pragma weak dkwedge_discover
#pragma weak wddetach

namespace {

// wdq_match is compared with the text from wd_model_string, which drops trailing blanks, so an
// entry must be written without padding.
struct wd_quirk {
	const char *wdq_match;
	int wdq_quirks;
};

const struct wd_quirk wd_quirk_table[] = {
	{"ST3120023AS", WD_QUIRK_SPLIT_MOD15_WRITE},
	{"ST380023AS", WD_QUIRK_SPLIT_MOD15_WRITE},
	{"ST360015AS", WD_QUIRK_SPLIT_MOD15_WRITE},
};

const char WD_QUIRK_BITS[] = "\177\020b\0SPLIT_MOD15_WRITE\0b\1FORCE_LBA48\0";

// Takes the first entry for which pmatch returns 2, a match of the whole name; a partial match
// does not count. An unlisted model gives 0.
int
wd_lookup_quirks(const char *name)
{
	for (const auto &q : wd_quirk_table) {
		const char *estr;
		if (pmatch(name, q.wdq_match, &estr) == 2)
			return q.wdq_quirks;
	}
	return 0;
}

void	wddone(device_t);
void	wdstart(struct wd_softc *);
void	wdstart1(struct wd_softc *, struct buf *);
void	wdrestart(void *);
void	wd_split_mod15_write(struct buf *);

const struct dkdriver wddkdriver = {wdstrategy, wdminphys};

int
wdprobe(device_t parent, cfdata_t match, void *aux)
{
	struct ata_hl_args *adev = (struct ata_hl_args *)aux;
	if (adev == nullptr)
		return 0;
	if (adev->aha_bustype->bustype_type != ATABUS_TYPE_ATA)
		return 0;
	// A locator of -1 accepts either drive; another value must equal the drive's unit number.
	if (match->cf_loc[0] != -1 && match->cf_loc[0] != adev->aha_drive->drv_unit)
		return 0;
	return 1;
}

// Each step feeds the next: the IDENTIFY words give the model and the addressing flags, the model
// gives the quirks, the flags choose the capacity, and the default label needs them all. When
// identification asks for a retry, the function returns before the disk is registered.
void
wdattach(device_t parent, device_t self, void *aux)
{
	struct wd_softc *wd = (struct wd_softc *)device_private(self);
	struct ata_hl_args *adev = (struct ata_hl_args *)aux;
	char tbuf[41], pbuf[9];

	wd->sc_dev = self;
	callout_init(&wd->sc_restart_ch, 0);
	bufq_alloc(&wd->sc_q, BUFQ_STRAT_ANY, BUFQ_SORT_RAWBLOCK);
	wd->atabus = adev->aha_bustype;
	wd->openings = adev->aha_openings;
	wd->drvp = adev->aha_drive;
	// wddone finds the softc through drv_softc and returns at once while sc_bp is null, so the
	// hook has no effect until a block request runs.
	wd->drvp->drv_complete = wddone;
	wd->drvp->drv_softc = self;
	aprint_naive("\n");
	aprint_normal("\n");

	if (wd_get_params(wd, ATREQ_SLEEP, wd->sc_params) != 0) {
		aprint_error_dev(self, "IDENTIFY failed\n");
		return;
	}
	wd_model_string(wd->sc_params, tbuf, sizeof(tbuf));
	aprint_normal_dev(self, "<%s>\n", tbuf);
	wd->sc_quirks = wd_lookup_quirks(tbuf);
	if (wd->sc_quirks != 0) {
		char sbuf[64];
		snprintb(sbuf, sizeof(sbuf), WD_QUIRK_BITS, (uint64_t)wd->sc_quirks);
		aprint_normal_dev(self, "quirks %s\n", sbuf);
	}
	const uint16_t *p = wd->sc_params;
	// The low byte of word 47 is the sector count per PIO block; zero becomes 1 so that the count
	// is never zero.
	wd->sc_wdc_bio.multi_count = (p[47] & 0xff) != 0 ? (p[47] & 0xff) : 1;
	aprint_verbose_dev(self, "drive supports %d-sector PIO transfers,",
	    wd->sc_wdc_bio.multi_count);
	if (p[86] & (1 << 10))
		wd->sc_flags |= WD_USE_LBA48;
	if (p[49] & (1 << 9))
		wd->sc_flags |= WD_USE_LBA;
	// The low word comes first: p[60] = 0xffff and p[61] = 0x0fff give 0x0fffffff sectors.
	uint32_t cap28 = (uint32_t)p[60] | (uint32_t)p[61] << 16;
	if (wd->sc_flags & WD_USE_LBA48) {
		aprint_verbose(" LBA48 addressing\n");
		wd->sc_capacity = (uint64_t)p[100] | (uint64_t)p[101] << 16 |
		    (uint64_t)p[102] << 32 | (uint64_t)p[103] << 48;
		wd->sc_capacity28 = cap28;
	} else if (wd->sc_flags & WD_USE_LBA) {
		aprint_verbose(" LBA addressing\n");
		wd->sc_capacity = wd->sc_capacity28 = cap28;
	} else {
		aprint_verbose(" chs addressing\n");
		// With the geometry that wd_get_params makes up for a drive that fails IDENTIFY, this is
		// 1024 * 8 * 17 = 139264 sectors.
		wd->sc_capacity = wd->sc_capacity28 = (uint32_t)p[1] * p[3] * p[6];
	}
	format_bytes(pbuf, sizeof(pbuf), wd->sc_capacity * 512);
	// Heads and sectors are tested before they divide; if either is zero, the drive's own cylinder
	// count is printed instead.
	uint64_t cyls = (wd->sc_flags & (WD_USE_LBA | WD_USE_LBA48)) && p[3] && p[6] ?
	    wd->sc_capacity / ((uint64_t)p[3] * p[6]) : p[1];
	aprint_normal_dev(self, "%s, %d cyl, %d head, %d sec, %d bytes/sect x %llu sectors\n", pbuf,
	    (int)cyls, p[3], p[6], 512, (unsigned long long)wd->sc_capacity);
	// -1 marks an unused slot, since no block has that number.
	for (auto &b : wd->sc_wdc_bio.bad_blocks)
		b = -1;
	disk_init(&wd->sc_dk, device_xname(self), &wddkdriver);
	disk_attach(&wd->sc_dk);
	// The label pointer is taken after disk_attach, and block requests then share the label that
	// the next line fills in.
	wd->sc_wdc_bio.label = wd->sc_dk.dk_label;
	wdgetdefaultlabel(wd, wd->sc_dk.dk_label);
	rnd_attach_source(&wd->rnd_source, device_xname(self), RND_TYPE_DISK, 0);
	if (dkwedge_discover != nullptr)
		dkwedge_discover(&wd->sc_dk);
	if (!pmf_device_register1(self, wd_suspend, nullptr, wd_shutdown))
		aprint_error_dev(self, "couldn't establish power handler\n");
}

} // namespace

// The flush comes before the standby so that cached writes are on the medium before the drive
// spins down. Both results are ignored, so a drive without a flush command does not stop the
// suspend.
bool
wd_suspend(device_t dv, const pmf_qual_t *)
{
	struct wd_softc *wd = (struct wd_softc *)device_private(dv);
	wd_flushcache(wd, ATREQ_SLEEP);
	wd_standby(wd, ATREQ_SLEEP);
	return true;
}

// Holds a controller reference around the commands; if it can't get one, it sends nothing and
// still reports success. The commands poll here, where wd_suspend sleeps.
bool
wd_shutdown(device_t dv, int how)
{
	struct wd_softc *wd = (struct wd_softc *)device_private(dv);
	if (wd->atabus->ata_addref(wd->drvp) != 0)
		return true;
	wd_flushcache(wd, ATREQ_POLL);
	// Both bits must be set: a plain halt or a reboot flushes the cache but leaves the drive
	// spinning.
	if ((how & (RB_HALT | RB_POWERDOWN)) == (RB_HALT | RB_POWERDOWN))
		wd_standby(wd, ATREQ_POLL);
	wd->atabus->ata_delref(wd->drvp);
	return true;
}

namespace {

// Ends a buffer that never reached the drive.
void
wd_fail_buf(struct buf *bp, int error)
{
	bp->b_error = error;
	bp->b_resid = bp->b_bcount;
	biodone(bp);
}

// Each buffer taken from the queue uses up one opening, which comes back when the whole buffer is
// finished. The retry count starts afresh here and not in wdstart1, because wdstart1 also runs for
// retries.
void
wdstart(struct wd_softc *wd)
{
	while (device_is_active(wd->sc_dev) && wd->openings > 0) {
		struct buf *bp = bufq_get(wd->sc_q);
		if (bp == nullptr)
			return;
		wd->retries = 0;
		wd->openings--;
		wdstart1(wd, bp);
	}
}

// Starts a new buffer, a retry of the current one or the second half of a split write. sc_bp must
// be empty or already be this buffer, as the softc has a single ata_bio for the request in
// progress.
void
wdstart1(struct wd_softc *wd, struct buf *bp)
{
	KASSERTMSG(bp == wd->sc_bp || wd->sc_bp == nullptr, "bp == wd->sc_bp || wd->sc_bp == NULL");
	int first, second;
	if ((wd->sc_quirks & WD_QUIRK_SPLIT_MOD15_WRITE) && !(bp->b_flags & B_READ) &&
	    bp->b_bcount > 512 && wd_split_mod15(bp->b_bcount / 512, &first, &second)) {
		// The caller's buffer is left as it is and a second one describes the first half;
		// b_private leads back to the whole. A retry passes the half itself, whose size no longer
		// calls for a split.
		struct buf *nbp = getiobuf(nullptr, false);
		if (nbp == nullptr) {
			wd_fail_buf(bp, ENOMEM);
			wd->openings++;
			return;
		}
		nbp->b_error = 0;
		nbp->b_proc = bp->b_proc;
		nbp->b_dev = bp->b_dev;
		nbp->b_vp = bp->b_vp;
		nbp->b_data = bp->b_data;
		nbp->b_blkno = bp->b_blkno;
		nbp->b_rawblkno = bp->b_rawblkno;
		nbp->b_flags = bp->b_flags;
		nbp->b_bcount = nbp->b_bufsize = first * 512;
		nbp->b_iodone = wd_split_mod15_write;
		nbp->b_private = bp;
		bp = nbp;
	}
	struct ata_bio *ab = &wd->sc_wdc_bio;
	int secsize = (int)wd->sc_dk.dk_label->d_secsize;
	ab->start_block = bp->b_rawblkno;
	ab->blocks_done = 0;
	ab->byte_count = bp->b_bcount;
	ab->buffer = bp->b_data;
	wd->sc_bp = bp;
	// wddone allows five retries, six attempts in all; the last two, with retries at 4 and 5, go
	// sector by sector.
	ab->flags = wd->retries >= 4 ? ATA_SINGLE : 0;
	// The end of the request decides, not its start. With a 28-bit capacity of 268435455, 8
	// sectors at 268435440 stay 28-bit, but 8 at 268435448 end at 268435456 and need the 48-bit
	// form.
	if ((wd->sc_flags & WD_USE_LBA48) &&
	    (uint64_t)bp->b_rawblkno + (uint64_t)(bp->b_bcount / secsize) > wd->sc_capacity28)
		ab->flags |= ATA_LBA48_ADDR;
	if (wd->sc_flags & WD_USE_LBA)
		ab->flags |= ATA_LBA28;
	if (bp->b_flags & B_READ)
		ab->flags |= ATA_READING;
	disk_busy(&wd->sc_dk);
	switch (wd->atabus->ata_bio(wd->drvp, ab)) {
	case ATACMD_DONE:
	case ATACMD_PENDING:
		return;
	case ATACMD_RETRY:
		// The request was not taken, so it is tried again after a second. This does not raise the
		// retry count, and sc_bp keeps the buffer for wdrestart.
		callout_reset(&wd->sc_restart_ch, hz, wdrestart, wd);
		return;
	default:
		panic("wdstart1: bad return code from ata_bio()");
	}
}

void
wdrestart(void *v)
{
	struct wd_softc *wd = (struct wd_softc *)v;
	int s = splbio();
	wdstart1(wd, wd->sc_bp);
	splx(s);
}

} // namespace

// Prints a message for each bit set in the saved error register. 0x44 has bits 2 and 6, which
// gives "aborted command, uncorrectable data error". A level of -1, set when IDENTIFY failed,
// selects the older table.
void
wdperror(const struct wd_softc *wd)
{
	static const char *const errstr0_3[] = {"address mark not found", "track 0 not found",
		"aborted command", "media change requested", "id not found", "media changed",
		"uncorrectable data error", "bad block detected"};
	static const char *const errstr4_5[] = {"obsolete (address mark not found)",
		"no media/write protected", "aborted command", "media change requested",
		"id not found", "media changed", "uncorrectable data error", "interface CRC error"};
	const char *const *errstr = wd->drvp->drv_ata_level <= 3 ? errstr0_3 : errstr4_5;
	uint8_t errno_reg = wd->sc_wdc_bio.reg_error;
	printf("%s: (", device_xname(wd->sc_dev));
	if (errno_reg == 0)
		printf("error not notified");
	const char *sep = "";
	for (int i = 0; i < 8; i++) {
		if (errno_reg & (1 << i)) {
			printf("%s%s", sep, errstr[i]);
			sep = ", ";
		}
	}
	printf(")\n");
}

namespace {

// The controller side calls this through drv_complete when a block request ends. It either
// schedules the same buffer again and returns with sc_bp still set, or completes the buffer and
// starts the next one.
void
wddone(device_t self)
{
	struct wd_softc *wd = (struct wd_softc *)device_private(self);
	struct buf *bp = wd->sc_bp;
	if (bp == nullptr)
		return;
	struct ata_bio *ab = &wd->sc_wdc_bio;
	bp->b_resid = ab->byte_count;
	switch (wd_classify(ab->result, ab->reg_error)) {
	case WD_DONE:
		if ((ab->result == ATABIO_OK || ab->result == ATABIO_ERROR) &&
		    ((ab->flags & ATA_CORRECTED) || wd->retries > 0))
			printf("%s: soft error (corrected)\n", device_xname(wd->sc_dev));
		break;
	case WD_RETRY_RESET:
		// The drive is reset before the retry. After ATABIO_RESET this step is skipped, since the
		// channel has just been through a reset.
		wd->atabus->ata_reset_drive(wd->drvp, ATRST_KEEP_QUEUE);
		[[fallthrough]];
	case WD_RETRY:
		diskerr(bp, "wd", wd_outcome_message(ab->result), -1, (int)ab->blocks_done,
		    wd->sc_dk.dk_label);
		if (wd->retries <= 4)
			printf(", retrying");
		printf("\n");
		if (ab->result == ATABIO_ERROR)
			wdperror(wd);
		// The count is tested before it is raised, so a failure with retries at 5 is final; the
		// break goes on to the common completion below.
		if (wd->retries > 4) {
			bp->b_error = EIO;
			break;
		}
		wd->retries++;
		callout_reset(&wd->sc_restart_ch, hz / 2, wdrestart, wd);
		return;
	case WD_FAIL:
		bp->b_error = EIO;
		break;
	}
	// An error with nothing left over would look like a full transfer, so the whole length is
	// reported as not done.
	if (bp->b_error != 0 && bp->b_resid == 0)
		bp->b_resid = bp->b_bcount;
	disk_unbusy(&wd->sc_dk, bp->b_bcount - bp->b_resid, bp->b_flags & B_READ);
	_rnd_add_uint32(&wd->rnd_source, (uint32_t)bp->b_blkno);
	// This is read before biodone, because the completion routine of a split half may release the
	// buffer.
	bool half = bp->b_iodone == wd_split_mod15_write;
	// Cleared before the completion: a split half's routine starts the
	// second half as the new current buffer.
	wd->sc_bp = nullptr;
	biodone(bp);
	// A half gives no opening back here; wd_split_mod15_write does so once, when the whole write
	// is over.
	if (!half)
		wd->openings++;
	wdstart(wd);
}

// Runs as the completion routine for both halves. After a good first half it turns the same buffer
// into the second half and starts it; otherwise it passes the result to the caller's buffer and
// returns the opening.
void
wd_split_mod15_write(struct buf *nbp)
{
	struct buf *obp = (struct buf *)nbp->b_private;
	struct wd_softc *wd = (struct wd_softc *)device_lookup_private(&wd_cd, WDUNIT(obp->b_dev));
	// Only the first half begins at the data address of the whole buffer.
	bool first = nbp->b_data == obp->b_data;
	if (nbp->b_error == 0 && first) {
		// The second half: what is left of the whole buffer.
		nbp->b_flags = obp->b_flags;
		nbp->b_oflags &= ~BO_DONE;
		// The address and block numbers move on by the old b_bcount, so they must change before it
		// does. For 31 sectors split 14 + 17, they advance by 14 and the new length is 31 - 14 =
		// 17.
		nbp->b_data = (char *)nbp->b_data + nbp->b_bcount;
		nbp->b_blkno += nbp->b_bcount / 512;
		nbp->b_rawblkno += nbp->b_bcount / 512;
		nbp->b_bcount = nbp->b_bufsize = obp->b_bcount - nbp->b_bcount;
		nbp->b_resid = 0;
		nbp->b_iodone = wd_split_mod15_write;
		int s = splbio();
		wdstart1(wd, nbp);
		splx(s);
		return;
	}
	// The second half of a failed first half never ran.
	if (nbp->b_error != 0 && first)
		nbp->b_resid += obp->b_bcount - nbp->b_bcount;
	obp->b_error = nbp->b_error;
	obp->b_resid = nbp->b_resid;
	putiobuf(nbp);
	biodone(obp);
	int s = splbio();
	wd->openings++;
	splx(s);
	wdstart(wd);
}

} // namespace

// 65536 bytes are 128 sectors of 512, well below the 256 at which wdstrategy refuses a request.
void
wdminphys(struct buf *bp)
{
	if (bp->b_bcount > 65536)
		bp->b_bcount = 65536;
	if (bp->b_bcount > MAXPHYS)
		bp->b_bcount = MAXPHYS;
}

// Each path ends in biodone or in the queue, so a refused buffer is completed too and its waiter
// wakes.
void
wdstrategy(struct buf *bp)
{
	struct wd_softc *wd = (struct wd_softc *)device_lookup_private(&wd_cd, WDUNIT(bp->b_dev));
	if (wd == nullptr) {
		wd_fail_buf(bp, ENXIO);
		return;
	}
	struct disklabel *lp = wd->sc_dk.dk_label;
	int secsize = (int)lp->d_secsize;
	// The largest request is 255 sectors, 130560 bytes at 512 each; 131072 is refused.
	if (bp->b_blkno < 0 || bp->b_bcount % secsize != 0 || bp->b_bcount / secsize >= 256) {
		wd_fail_buf(bp, EINVAL);
		return;
	}
	if (!(wd->sc_flags & WD_PARAMS_LOADED) || !device_is_enabled(wd->sc_dev)) {
		wd_fail_buf(bp, EIO);
		return;
	}
	// An empty request succeeds here, before its block number is checked against the disk's size.
	if (bp->b_bcount == 0) {
		bp->b_resid = 0;
		biodone(bp);
		return;
	}
	int part = WDPART(bp->b_dev);
	// The raw partition is checked against the drive's capacity, converted to DEV_BSIZE units, and
	// the others against the label.
	int ok = part == RAW_PART ?
	    bounds_check_with_mediasize(bp, DEV_BSIZE, wd->sc_capacity * (uint64_t)secsize / DEV_BSIZE) :
	    bounds_check_with_label(&wd->sc_dk, bp,
		(wd->sc_flags & (WD_LABEL_WRITABLE | WD_SETTING_LABEL)) != 0);
	if (ok <= 0) {
		biodone(bp);
		return;
	}
	// b_blkno counts DEV_BSIZE units while the drive counts its own sectors: with 4096-byte
	// sectors, block 80 becomes sector 10.
	if (secsize < DEV_BSIZE)
		bp->b_rawblkno = bp->b_blkno * (DEV_BSIZE / secsize);
	else
		bp->b_rawblkno = bp->b_blkno / (secsize / DEV_BSIZE);
	if (part != RAW_PART)
		bp->b_rawblkno += lp->d_partitions[part].p_offset;
	// wddone and the restart callout change the same queue, openings and current buffer, so block
	// interrupts are held off here.
	int s = splbio();
	bufq_put(wd->sc_q, bp);
	wdstart(wd);
	splx(s);
}

// Turns the label's bad-sector table into absolute block numbers. At most 126 entries are taken,
// so the 127-slot list always ends with at least one -1.
void
bad144intern(struct wd_softc *wd)
{
	const struct dkbad *bt = &wd->sc_dk.dk_cpulabel->bad;
	const struct disklabel *lp = wd->sc_dk.dk_label;
	int i = 0;
	for (; i < 126; i++) {
		if (bt->bt_bad[i].bt_cyl == 0xffff)
			break;
		// The upper byte of bt_trksec is the track and the lower the sector. With 17 sectors a
		// track and 136 a cylinder, cylinder 2 and 0x0305 give 272 + 51 + 5 = 328.
		wd->sc_wdc_bio.bad_blocks[i] = (int64_t)bt->bt_bad[i].bt_cyl * lp->d_secpercyl +
		    (bt->bt_bad[i].bt_trksec >> 8) * lp->d_nsectors + (bt->bt_bad[i].bt_trksec & 0xff);
	}
	for (; i < 127; i++)
		wd->sc_wdc_bio.bad_blocks[i] = -1;
}

// Builds a label from the IDENTIFY words, with the raw partition over the whole disk. sc_flags and
// sc_capacity must be set before the call.
void
wdgetdefaultlabel(struct wd_softc *wd, struct disklabel *lp)
{
	const uint16_t *p = wd->sc_params;
	memset(lp, 0, sizeof(*lp));
	lp->d_secsize = DEV_BSIZE;
	lp->d_ntracks = p[3];
	lp->d_nsectors = p[6];
	lp->d_secpercyl = lp->d_ntracks * lp->d_nsectors;
	lp->d_ncylinders = (wd->sc_flags & (WD_USE_LBA | WD_USE_LBA48)) && lp->d_secpercyl != 0 ?
	    (uint32_t)(wd->sc_capacity / lp->d_secpercyl) : p[1];
	char model[41];
	wd_model_string(p, model, sizeof(model));
	lp->d_type = strcmp(model, "ST506") == 0 ? WD_DTYPE_ST506 : WD_DTYPE_ESDI;
	// A model name as long as the field or longer fills it without a closing NUL.
	memcpy(lp->d_typename, model, sizeof(lp->d_typename) < strlen(model) ? sizeof(lp->d_typename) : strlen(model));
	strncpy(lp->d_packname, "fictitious", sizeof(lp->d_packname));
	// The label holds 32 bits, so a larger capacity is cut to UINT32_MAX; wdstrategy checks the
	// raw partition against sc_capacity instead.
	lp->d_secperunit = wd->sc_capacity > UINT32_MAX ? UINT32_MAX : (uint32_t)wd->sc_capacity;
	lp->d_rpm = 3600;
	lp->d_interleave = 1;
	lp->d_partitions[RAW_PART].p_offset = 0;
	lp->d_partitions[RAW_PART].p_size = lp->d_secperunit;
	lp->d_partitions[RAW_PART].p_fstype = FS_UNUSED;
	lp->d_npartitions = RAW_PART + 1;
	lp->d_magic = DISKMAGIC;
	lp->d_magic2 = DISKMAGIC;
	// The checksum covers the rest of the label, so it is computed last, with its own field still
	// zero from the memset.
	lp->d_checksum = dkcksum(lp);
}

struct cfattach wd_ca = {
	"wd", {nullptr, nullptr}, sizeof(struct wd_softc), DEV_PRIV_SEPARATE,
	wdprobe, wdattach, wddetach, nullptr, nullptr, nullptr,
};

// Copies the 40 bytes from word 27, stopping at a NUL. A run of blanks becomes one blank, written
// only when another character follows, so trailing padding vanishes but leading blanks leave one.
// len must be at least 1.
void
wd_model_string(const uint16_t *params, char *buf, size_t len)
{
	const char *src = (const char *)&params[27];
	size_t o = 0;
	bool blank = false;
	for (size_t i = 0; i < 40 && src[i] != '\0' && o + 1 < len; i++) {
		if (src[i] == ' ') {
			blank = true;
			continue;
		}
		// Room is kept for the blank, the character after it and the closing NUL.
		if (blank && o + 2 < len)
			buf[o++] = ' ';
		blank = false;
		buf[o++] = src[i];
	}
	buf[o] = '\0';
}

// A drive that answers IDENTIFY with an error is still attached, with a made-up old geometry; only
// a request to retry returns nonzero. params must hold 256 words, as all 512 bytes are cleared.
int
wd_get_params(struct wd_softc *wd, uint8_t flags, uint16_t *params)
{
	switch (wd->atabus->ata_get_params(wd->drvp, flags, params)) {
	case ATAPARAM_ERROR: {
		memset(params, 0, 512);
		const char *m = "ST506";
		memcpy(&params[27], m, 5);
		params[0] = 0x40;
		params[1] = 1024;
		params[3] = 8;
		params[6] = 17;
		params[47] = 1;
		params[49] = params[50] = 0;
		// With this level and word 83 zero, wd_flushcache returns ENODEV and sends such a drive no
		// command.
		wd->drvp->drv_ata_level = -1;
		break;
	}
	case ATAPARAM_RETRY:
		return 1;
	case ATAPARAM_OK:
		break;
	default:
		panic("wd_get_params: bad return code from ata_get_params");
	}
	return 0;
}

namespace {

// The octal number before each name is a bit position counted from 1: \10 is position 8, mask
// 0x80, which is ATREQ_ERROR.
const char at_errbits[] = "\20\10ERROR\11TIMEOU\12DF";

// The drive's IDENTIFY words anew, or EIO.
int
wd_reidentify(struct wd_softc *wd, uint16_t *params)
{
	// This goes to the bus directly, because wd_get_params would turn an IDENTIFY error into
	// invented words and report success.
	if (wd->atabus->ata_get_params(wd->drvp, ATREQ_SLEEP, params) != ATAPARAM_OK)
		return EIO;
	return 0;
}

bool
wd_has_write_cache(const uint16_t *p)
{
	// Words of all zeros or all ones are taken as not reported, though 0xffff would have bit 5
	// set.
	return p[82] != 0 && p[82] != 0xffff && (p[82] & (1 << 5));
}

// A non-data command with DRDY wanted before and after; the messages name
// the routine.
int
wd_simple_command(struct wd_softc *wd, uint8_t command, int flags, const char *incomplete,
    const char *who)
{
	struct ata_cmdreq cmd;
	memset(&cmd, 0, sizeof(cmd));
	cmd.command = command;
	cmd.ready_mask = WDCS_DRDY;
	cmd.data_mask = WDCS_DRDY;
	cmd.rq_flags = (uint16_t)flags;
	cmd.timeout_ms = 30000;
	if (wd->atabus->ata_exec_command(wd->drvp, &cmd) != ATACMD_DONE) {
		aprint_error_dev(wd->sc_dev, "%s", incomplete);
		return EIO;
	}
	// After an error, features holds the error register. An abort alone means that the drive does
	// not know the command, so it gets its own code and no message.
	if ((cmd.rq_flags & ATREQ_ERROR) && cmd.features == WDCE_ABRT)
		return ENODEV;
	if (cmd.rq_flags & (ATREQ_ERROR | ATREQ_TIMEOUT | ATREQ_FAULT)) {
		char sbuf[64];
		snprintb(sbuf, sizeof(sbuf), at_errbits, cmd.rq_flags);
		aprint_error_dev(wd->sc_dev, "%s: status=%s\n", who, sbuf);
		return EIO;
	}
	return 0;
}

} // namespace

int
wd_getcache(struct wd_softc *wd, int *bitsp)
{
	uint16_t params[256];
	if (wd_reidentify(wd, params) != 0)
		return EIO;
	// Without a write cache the result is 0, and the read cache is not reported either.
	if (!wd_has_write_cache(params)) {
		*bitsp = 0;
		return 0;
	}
	*bitsp = DKCACHE_READ | DKCACHE_WCHANGE;
	if (params[85] & (1 << 5))
		*bitsp |= DKCACHE_WRITE;
	return 0;
}

int
wd_setcache(struct wd_softc *wd, int bits)
{
	uint16_t params[256];
	if (wd_reidentify(wd, params) != 0)
		return EIO;
	if (!wd_has_write_cache(params))
		return EOPNOTSUPP;
	// The read cache can't be turned off and the setting can't be saved, so such requests are
	// refused before a command is sent.
	if (!(bits & DKCACHE_READ) || (bits & DKCACHE_SAVE))
		return EOPNOTSUPP;
	struct ata_cmdreq cmd;
	memset(&cmd, 0, sizeof(cmd));
	cmd.command = WDCC_SETFEATURES;
	cmd.features = (bits & DKCACHE_WRITE) ? WDSF_WRITE_CACHE_EN : WDSF_WRITE_CACHE_DS;
	cmd.rq_flags = ATREQ_SLEEP;
	cmd.timeout_ms = 30000;
	if (wd->atabus->ata_exec_command(wd->drvp, &cmd) != ATACMD_DONE) {
		aprint_error_dev(wd->sc_dev, "wd_setcache command not complete\n");
		return EIO;
	}
	if (cmd.rq_flags & (ATREQ_ERROR | ATREQ_TIMEOUT | ATREQ_FAULT)) {
		char sbuf[64];
		snprintb(sbuf, sizeof(sbuf), at_errbits, cmd.rq_flags);
		aprint_error_dev(wd->sc_dev, "wd_setcache: status=%s\n", sbuf);
		return EIO;
	}
	return 0;
}

// Relies on the IDENTIFY words saved at attachment, so it sends no IDENTIFY of its own.
int
wd_flushcache(struct wd_softc *wd, int flags)
{
	const uint16_t *p = wd->sc_params;
	// Up to level 3 the drive must announce the flush command in bit 12 of word 83; above that the
	// test is skipped.
	if (wd->drvp->drv_ata_level <= 3 && (p[83] == 0xffff || !(p[83] & (1 << 12))))
		return ENODEV;
	uint8_t cmd = ((p[86] & 0x400) && (p[86] & 0x2000)) ? WDCC_FLUSHCACHE_EXT : WDCC_FLUSHCACHE;
	return wd_simple_command(wd, cmd, flags, "flush cache command didn't complete\n",
	    "wd_flushcache");
}

int
wd_standby(struct wd_softc *wd, int flags)
{
	return wd_simple_command(wd, WDCC_STANDBY_IMMED, flags,
	    "standby immediate command didn't complete\n", "wd_standby");
}

bool
wd_atacmd_readonly_ok(const struct atareq *atareq)
{
	switch (atareq->command) {
	case WDCC_IDENTIFY:
	case ATAPI_IDENTIFY_DEVICE:
	case WDCC_CHECK_PWR:
		return true;
	case WDCC_SMART:
		// SMART covers many operations under one opcode, so the features value decides, and
		// reading the data is the one allowed.
		return atareq->features == WDSM_RD_DATA;
	default:
		return false;
	}
}

// Translates a user's request into a raw command, runs it and writes the outcome into retsts. It
// may sleep, and READ wins if both directions are flagged.
void
wd_atacmd_run(struct wd_softc *wd, struct atareq *atareq, void *data)
{
	struct ata_cmdreq cmd;
	memset(&cmd, 0, sizeof(cmd));
	if (atareq->flags & ATACMD_READ)
		cmd.rq_flags |= ATREQ_READ;
	else if (atareq->flags & ATACMD_WRITE)
		cmd.rq_flags |= ATREQ_WRITE;
	if (atareq->flags & ATACMD_READREG)
		cmd.rq_flags |= ATREQ_READBACK;
	if (atareq->flags & ATACMD_LBA)
		cmd.rq_flags |= ATREQ_LBA;
	cmd.rq_flags |= ATREQ_SLEEP;
	cmd.timeout_ms = (int)atareq->timeout;
	cmd.command = atareq->command;
	// Sector 0x12, cylinder 0x5634 and head 7 pack into 0x07563412; the upper half of head is
	// dropped.
	cmd.lba = (uint64_t)atareq->sec_num | (uint64_t)atareq->cylinder << 8 |
	    (uint64_t)(atareq->head & 0xf) << 24;
	cmd.count = atareq->sec_count;
	cmd.features = atareq->features;
	cmd.ready_mask = WDCS_DRDY;
	cmd.data_mask = WDCS_DRDY;
	cmd.rq_data = data;
	cmd.length = (int)atareq->datalen;
	if (wd->atabus->ata_exec_command(wd->drvp, &cmd) != ATACMD_DONE) {
		atareq->retsts = ATACMD_ERROR;
		return;
	}
	// Several flags may be set at once; the drive's error comes first because it alone brings a
	// register value to return.
	if (cmd.rq_flags & ATREQ_ERROR) {
		atareq->retsts = ATACMD_ERROR;
		atareq->error = (uint8_t)cmd.features;
	} else if (cmd.rq_flags & ATREQ_FAULT) {
		atareq->retsts = ATACMD_DF;
	} else if (cmd.rq_flags & ATREQ_TIMEOUT) {
		atareq->retsts = ATACMD_TIMEOUT;
	} else {
		atareq->retsts = ATACMD_OK;
		if (atareq->flags & ATACMD_READREG) {
			atareq->command = cmd.command;
			atareq->features = (uint8_t)cmd.features;
			atareq->sec_count = (uint8_t)cmd.count;
			atareq->sec_num = (uint8_t)cmd.lba;
			atareq->cylinder = (uint16_t)(cmd.lba >> 8);
			// Reverses the packing above and takes the upper half from the device register: device
			// 0xe0 with LBA 0x07563412 gives head 0xe7.
			atareq->head = (uint8_t)((cmd.device & 0xf0) | ((cmd.lba >> 24) & 0x0f));
		}
	}
}

// Tells wddone what to do with a result. An error register of 0x28 counts as done, while 0x24
// leaves 0x04 under the mask and is retried after a reset, as is an error with an empty register.
enum wd_outcome
wd_classify(int result, uint8_t reg_error)
{
	switch (result) {
	case ATABIO_OK:
		return WD_DONE;
	case ATABIO_ERROR:
		// Media-change bits alone are news, not a failure.
		if (reg_error != 0 && (reg_error & 0xd7) == 0)
			return WD_DONE;
		return WD_RETRY_RESET;
	case ATABIO_FAULT:
	case ATABIO_DMA_ERROR:
	case ATABIO_TIMEOUT:
		return WD_RETRY_RESET;
	// A missing drive can't answer a retry, so the request fails at once.
	case ATABIO_NO_DEVICE:
		return WD_FAIL;
	case ATABIO_RESET:
		return WD_RETRY;
	default:
		return WD_DONE;
	}
}

// Has text for each result that wd_classify sends to a retry; wddone asks for it only there, so it
// does not meet the null.
const char *
wd_outcome_message(int result)
{
	switch (result) {
	case ATABIO_ERROR: return "error";
	case ATABIO_FAULT: return "device fault";
	case ATABIO_DMA_ERROR: return "DMA error";
	case ATABIO_TIMEOUT: return "device timeout";
	case ATABIO_RESET: return "channel reset";
	default: return nullptr;
	}
}

// Splits counts of the form 15k + 1, from 16 upwards; 16 becomes 8 + 8. When it returns false,
// first and second are left unwritten.
bool
wd_split_mod15(int nsectors, int *first, int *second)
{
	if (nsectors <= 1 || nsectors % 15 != 1)
		return false;
	int a = nsectors / 2, b = nsectors - a;
	// An odd count leaves the larger half at 15k + 1 (31 = 15 + 16): move
	// a sector over so that neither piece has the firmware's bad size.
	while (a > 1 && (a % 15 == 1 || b % 15 == 1)) {
		// For 31 sectors one step is enough: 15 + 16 becomes 14 + 17, with remainders 14 and 2.
		// The sum stays the same.
		a--;
		b++;
	}
	*first = a;
	*second = b;
	return true;
}
