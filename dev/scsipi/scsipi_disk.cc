// The disk drivers' shared steps over the SCSI/ATAPI midlayer (see
// scsipi_disk.h).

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
#include "sys/pmf.h"
#include "sys/vnode.h"
#include "sys/rnd.h"
#include "common/lib/libprop/proplib.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/scsipi_disk.h"

int
scsipi_disk_match(void *aux, const void *patterns, size_t n, size_t size)
{
	auto *sa = (struct scsipi_attach_info *)aux;
	int prio;
	(void)scsipi_inqmatch(&sa->sa_inqpat, patterns, n, size, &prio);
	return prio;
}

void
scsipi_disk_attach(device_t self, struct scsipi_periph *periph, const struct periphsw *sw,
    struct disk *dk, const struct dkdriver *drv)
{
	struct scsipi_channel *chan = periph->periph_bus;
	periph->periph_dev = self;
	periph->periph_drvsw = sw;
	periph->periph_slots = (chan->chn_opts & CHN_F_OWN_SLOTS) ? chan->chn_max_per_periph :
	    chan->chn_hba->hba_periph_max;
	if (periph->periph_slots < 1)
		periph->periph_slots = 1;
	periph->periph_state |= PSTATE_MAY_GROW;
	disk_init(dk, device_xname(self), drv);
	disk_attach(dk);
}

void
scsipi_disk_revoke(device_t self, const struct bdevsw *bdev, const struct cdevsw *cdev,
    callout_t *restart)
{
	int unit = device_unit(self);
	int bmaj = bdevsw_lookup_major(bdev), cmaj = cdevsw_lookup_major(cdev);
	vdevgone(bmaj, unit * 8, unit * 8 + 7, VBLK);
	vdevgone(cmaj, unit * 8, unit * 8 + 7, VCHR);
	callout_stop(restart);
}

void
scsipi_disk_drain(struct scsipi_periph *periph, struct bufq_state *q)
{
	int s = splbio();
	bufq_drain(q);
	bufq_free(q);
	scsipi_kill_pending(periph);
	splx(s);
}

void
scsipi_disk_gone(device_t self, struct disk *dk, callout_t *restart, krndsource_t *rnd)
{
	disk_detach(dk);
	disk_destroy(dk);
	if (restart != nullptr)
		callout_destroy(restart);
	pmf_device_deregister(self);
	rnd_detach_source(rnd);
}

int
scsipi_disk_ready(struct scsipi_periph *periph, int quiet)
{
	int error = scsipi_test_unit_ready(periph, XS_CTL_OK_MEDIACHG | XS_CTL_OK_ILLREQ | quiet);
	if (error == EIO) {
		int e = scsipi_start(periph, 1, quiet);
		if (e == 0)
			error = 0;
		else if (e != EIO && e != EINVAL)
			error = e;
	}
	return error;
}

void
scsipi_disk_open_failed(struct scsipi_periph *periph, const struct disk *dk, bool in_use,
    bool unlock, int unlock_flags)
{
	if (dk->dk_openmask != 0)
		return;
	if (in_use) {
		if (unlock)
			(void)scsipi_prevent(periph, 0, unlock_flags);
		periph->periph_state &= ~PSTATE_IN_USE;
	}
	scsipi_adapter_delref(periph->periph_bus->chn_hba);
}

bool
scsipi_disk_has_part(const struct disk *dk, int part)
{
	return part == RAW_PART || (part < dk->dk_label->d_npartitions &&
	    dk->dk_label->d_partitions[part].p_fstype != FS_UNUSED);
}

void
scsipi_disk_done(struct scsipi_xfer *xs, int error, struct disk *dk, krndsource_t *rnd)
{
	struct buf *bp = xs->xs_iobuf;
	if (bp == nullptr)
		return;
	bp->b_error = error;
	bp->b_resid = error != 0 ? bp->b_bcount : xs->xs_leftover;
	disk_unbusy(dk, bp->b_bcount - bp->b_resid, bp->b_flags & B_READ);
	_rnd_add_uint32(rnd, (uint32_t)bp->b_rawblkno);
	biodone(bp);
}

void
scsipi_disk_minphys(struct buf *bp, struct scsipi_periph *periph, bool ancient,
    uint32_t secsize)
{
	if (ancient) {
		int max = 255 * (int)secsize;
		if (bp->b_bcount > max)
			bp->b_bcount = max;
	}
	periph->periph_bus->chn_hba->hba_minphys(bp);
}

void
scsipi_disk_set_info(device_t self, struct disk *dk, prop_dictionary_t geom)
{
	prop_dictionary_t disk_info = prop_dictionary_create();
	prop_dictionary_set(disk_info, "geometry", geom);
	prop_object_release(geom);
	prop_dictionary_set(device_properties(self), "disk-info", disk_info);
	if (dk->dk_info != nullptr)
		prop_object_release(dk->dk_info);
	dk->dk_info = disk_info;
}

void
scsipi_disk_label_finish(struct disklabel *lp, uint8_t fstype)
{
	lp->d_partitions[RAW_PART].p_offset = 0;
	lp->d_partitions[RAW_PART].p_size = lp->d_secperunit;
	lp->d_partitions[RAW_PART].p_fstype = fstype;
	lp->d_npartitions = RAW_PART + 1;
	lp->d_magic = DISKMAGIC;
	lp->d_magic2 = DISKMAGIC;
	lp->d_checksum = dkcksum(lp);
}

bool
scsipi_disk_eject_busy(const struct disk *dk, int part)
{
	int bit = 1 << part;
	return (dk->dk_openmask & ~bit) != 0 ||
	    ((dk->dk_bopenmask & bit) && (dk->dk_copenmask & bit));
}

int
scsipi_disk_ioctl(struct disk *dk, struct bufq_state **q, int part, u_long cmd, void *data,
    int flag, struct lwp *l)
{
	int error = disk_ioctl(dk, cmd, data, flag, l);
	if (error != EPASSTHROUGH)
		return error;
	switch (cmd) {
	case DIOCGDINFO:
		*(struct disklabel *)data = *dk->dk_label;
		return 0;
	case DIOCGPARTREF: {
		struct partinfo *pi = (struct partinfo *)data;
		pi->disklab = dk->dk_label;
		pi->part = &dk->dk_label->d_partitions[part];
		return 0;
	}
	case DIOCGBUFQSTRATEGY:
		return disk_bufq_get(*q, (struct disk_bufq_req *)data);
	case DIOCSBUFQSTRATEGY:
		if ((flag & FWRITE) == 0)
			return EBADF;
		return disk_bufq_set(q, (struct disk_bufq_req *)data);
	default:
		return EPASSTHROUGH;
	}
}

void
scsipi_periph_hold_for(struct scsipi_periph *periph, int ticks)
{
	int s = splbio();
	if (!callout_pending(&periph->periph_thaw_timer))
		periph->periph_holds++;
	callout_reset(&periph->periph_thaw_timer, ticks, scsipi_periph_timed_thaw, periph);
	splx(s);
}

int
scsipi_disk_poll(dev_t, int events, struct lwp *)
{
	return events;
}

int
scsipi_disk_kqfilter(dev_t, struct knote *)
{
	return 0;
}
