// SCSI pass-through (the 'Q' ioctls of every peripheral node) and the
// identity helpers buses and drivers share: periph allocation, inquiry
// pattern matching, device-type names and printable inquiry text.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/buf.h"
#include "sys/uio.h"
#include "sys/fcntl.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "kern/kern_physio.h"
#include "lib/libkern/libkern.h"
#include "dev/scsipi/scsipiconf.h"
#include "sys/scsiio.h"

namespace {

// One SCSI_IOC_COMMAND in flight: the buffer physio hands to scsistrategy
// leads back to it.
struct scsi_ioctl {
	LIST_ENTRY(scsi_ioctl) si_list;
	struct buf	*si_bp;
	struct uio	 si_uio;
	struct iovec	 si_iov;
	struct scsi_user_cmd si_cmd;
	struct scsipi_periph *si_periph;
};

LIST_HEAD(, scsi_ioctl) si_head = LIST_HEAD_INITIALIZER(si_head);

struct scsi_ioctl *
si_get(struct scsipi_periph *periph)
{
	auto *si = (struct scsi_ioctl *)kmem_zalloc(sizeof(struct scsi_ioctl), KM_SLEEP);
	si->si_bp = getiobuf(nullptr, true);
	si->si_periph = periph;
	int s = splbio();
	LIST_INSERT_HEAD(&si_head, si, si_list);
	splx(s);
	return si;
}

void
si_free(struct scsi_ioctl *si)
{
	int s = splbio();
	LIST_REMOVE(si, si_list);
	splx(s);
	putiobuf(si->si_bp);
	kmem_free(si, sizeof(*si));
}

struct scsi_ioctl *
si_find(struct buf *bp)
{
	int s = splbio();
	struct scsi_ioctl *si;
	LIST_FOREACH(si, &si_head, si_list)
		if (si->si_bp == bp)
			break;
	splx(s);
	return si;
}

void
strategy_fail(struct buf *bp, int error)
{
	bp->b_error = error;
	bp->b_resid = bp->b_bcount;
	biodone(bp);
}

// Opcodes that only report or read: what a read-only descriptor may send.
constexpr uint8_t readonly_opcodes[] = {
	0x03,	// REQUEST SENSE
	0x08,	// READ(6)
	0x12,	// INQUIRY
	0x1a,	// MODE SENSE(6)
	0x25,	// READ CAPACITY(10)
	0x28,	// READ(10)
	0x34,	// READ POSITION
	0x42,	// READ SUB-CHANNEL
	0x43,	// READ TOC/PMA/ATIP
	0x46,	// GET CONFIGURATION
	0x4a,	// GET EVENT STATUS NOTIFICATION
	0x51,	// READ DISC INFORMATION
	0x52,	// READ TRACK INFORMATION
	0x5a,	// MODE SENSE(10)
	0x88,	// READ(16)
	0x9e,	// READ CAPACITY(16) (service action in)
	0xa8,	// READ(12)
	0xad,	// READ DVD STRUCTURE
	0xb9,	// READ CD MSF
	0xbe,	// READ CD
};

}  // namespace

bool
scsipi_readonly_cmd_ok(const uint8_t *cdb, int flags, int datalen)
{
	if ((flags & SUC_READ) == 0 || datalen == 0)
		return false;
	for (uint8_t op : readonly_opcodes)
		if (cdb[0] == op)
			return op != 0x9e || (cdb[1] & 0x1f) == 0x10;
	return false;
}

void
scsistrategy(struct buf *bp)
{
	struct scsi_ioctl *si = si_find(bp);
	if (si == nullptr) {
		printf("scsistrategy: No matching ioctl request found in queue\n");
		strategy_fail(bp, EINVAL);
		return;
	}
	struct scsi_user_cmd *c = &si->si_cmd;
	struct scsipi_periph *periph = si->si_periph;
	if ((uint32_t)bp->b_bcount != c->datalen) {
		scsipi_printaddr(periph);
		printf("physio split the request.. cannot proceed\n");
		strategy_fail(bp, EIO);
		return;
	}
	if (c->timeout == 0) {
		strategy_fail(bp, EINVAL);
		return;
	}
	if (c->cmdlen > 16) {
		scsipi_printaddr(periph);
		printf("cmdlen too big\n");
		strategy_fail(bp, EFAULT);
		return;
	}
	int flags = XS_CTL_USER;
	if ((c->flags & SUC_READ) && c->datalen != 0)
		flags |= XS_CTL_IN;
	if ((c->flags & SUC_WRITE) && c->datalen != 0)
		flags |= XS_CTL_OUT;
	if (c->flags & SUC_TARGET)
		flags |= XS_CTL_USER_TARGET;
	if (c->flags & SUC_ESCAPE)
		flags |= XS_CTL_USER_ESCAPE;
	int error = scsipi_command(periph, c->cmd, c->cmdlen, bp->b_data, bp->b_bcount, 0,
	    (int)c->timeout, bp, flags);
	if (error != 0)
		bp->b_resid = bp->b_bcount;
	else
		bp->b_resid = 0;
	bp->b_error = error;
	biodone(bp);
}

void
scsipi_user_done(struct scsipi_xfer *xs)
{
	struct scsi_ioctl *si = si_find(xs->xs_iobuf);
	if (si == nullptr) {
		printf("scsipi_user_done: no ioctl\n");
		return;
	}
	struct scsi_user_cmd *c = &si->si_cmd;
	struct scsipi_periph *periph = xs->xs_owner;
	c->retsts = SUC_OK;
	c->status = xs->xs_status_byte;
	switch (xs->xs_result) {
	case XS_R_OK:
		c->datalen_used = (uint32_t)(xs->xs_buflen - xs->xs_leftover);
		break;
	case XS_R_HAVE_SENSE:
	case XS_R_ERRREG: {
		int n = c->senselen < 32 ? c->senselen : 32;
		c->senselen_used = xs->xs_result == XS_R_HAVE_SENSE ? 32 : 4;
		memcpy(c->sense, xs->xs_sensebuf, (size_t)n);
		c->retsts = xs->xs_result == XS_R_HAVE_SENSE ? SUC_SENSE : SUC_ERROR;
		break;
	}
	case XS_R_DRVFAIL:
		scsipi_printaddr(periph);
		printf("passthrough: adapter inconsistency\n");
		c->retsts = SUC_ERROR;
		break;
	case XS_R_NOTARGET:
	case XS_R_TIMED_OUT:
		c->retsts = SUC_TIMEOUT;
		break;
	case XS_R_TARGET_BUSY:
		c->retsts = SUC_BUSY;
		break;
	default:
		scsipi_printaddr(periph);
		printf("unknown error category %d from adapter\n", xs->xs_result);
		c->retsts = SUC_ERROR;
		break;
	}
	if (xs->xs_ctl & XS_CTL_ASYNC) {
		int s = splbio();
		scsipi_put_xs(xs);
		splx(s);
	}
}

namespace {

int
scsi_ioc_command(struct scsipi_periph *periph, dev_t dev, struct scsi_user_cmd *uc, int flag)
{
	// Narrower than "read flag means a reader may": a read-only descriptor
	// sends only commands that read data and change nothing.
	if ((flag & FWRITE) == 0 && !scsipi_readonly_cmd_ok(uc->cmd, (int)uc->flags,
	    (int)uc->datalen))
		return EBADF;
	struct scsi_ioctl *si = si_get(periph);
	si->si_cmd = *uc;
	struct buf *bp = si->si_bp;
	int error;
	if (uc->datalen != 0) {
		si->si_iov.iov_base = (void *)(uintptr_t)uc->databuf;
		si->si_iov.iov_len = uc->datalen;
		si->si_uio.uio_iov = &si->si_iov;
		si->si_uio.uio_iovcnt = 1;
		si->si_uio.uio_offset = 0;
		si->si_uio.uio_resid = (int)uc->datalen;
		si->si_uio.uio_rw = (uc->flags & SUC_READ) ? UIO_READ : UIO_WRITE;
		if (flag & FKIOCTL)
			si->si_uio.uio_vmspace = proc0.p_vmspace;
		else
			si->si_uio.uio_vmspace = curproc->p_vmspace;
		error = physio(scsistrategy, bp, dev, (uc->flags & SUC_READ) ? B_READ : B_WRITE,
		    periph->periph_bus->chn_hba->hba_minphys, &si->si_uio);
	} else {
		bp->b_data = nullptr;
		bp->b_bcount = bp->b_bufsize = 0;
		bp->b_dev = dev;
		bp->b_proc = curproc;
		bp->b_oflags = 0;
		bp->b_flags = 0;
		scsistrategy(bp);
		error = bp->b_error;
	}
	*uc = si->si_cmd;
	si_free(si);
	return error;
}

}  // namespace

int
scsipi_do_ioctl(struct scsipi_periph *periph, dev_t dev, u_long cmd, void *addr, int flag,
    struct lwp *)
{
	if (addr == nullptr && cmd != SCSI_IOC_Q5 && cmd != SCSI_IOC_Q6)
		return EINVAL;
	switch (cmd) {
	case SCSI_IOC_COMMAND:
		return scsi_ioc_command(periph, dev, (struct scsi_user_cmd *)addr, flag);
	case SCSI_IOC_IDENTIFY: {
		auto *id = (struct scsi_addr *)addr;
		switch (scsipi_bustype_kind(periph->periph_bus->chn_btype)) {
		case SCSIPI_BUSTYPE_SCSI:
			id->type = SCSI_ADDR_SCSI;
			id->lun = periph->periph_lunno;
			break;
		case SCSIPI_BUSTYPE_ATAPI:
			id->type = SCSI_ADDR_ATAPI;
			break;
		default:
			return ENXIO;
		}
		id->bus = device_unit(device_parent(periph->periph_dev));
		id->target = periph->periph_tgt;
		return 0;
	}
	case SCSI_IOC_IDENTIFY_OLD:
		return ENOTTY;
	default:
		break;
	}
	if ((flag & FWRITE) == 0)
		return EBADF;
	switch (cmd) {
	case SCSI_IOC_DEBUG:
		periph->periph_debug = *(int *)addr & 0xf;
		return 0;
	case SCSI_IOC_Q5:
	case SCSI_IOC_Q6:
		return EINVAL;
	default:
		return ENOTTY;
	}
}

struct scsipi_periph *
scsipi_alloc_periph(int kmflags)
{
	auto *p = (struct scsipi_periph *)kmem_zalloc(sizeof(struct scsipi_periph), kmflags);
	if (p == nullptr)
		return nullptr;
	p->periph_slots = 1;
	for (auto &w : p->periph_tagmap)
		w = 0xffffffffu;
	TAILQ_INIT(&p->periph_xfers);
	callout_init(&p->periph_thaw_timer, 0);
	return p;
}

void
scsipi_free_periph(struct scsipi_periph *p)
{
	callout_destroy(&p->periph_thaw_timer);
	kmem_free(p, sizeof(*p));
}

const void *
scsipi_inqmatch(const struct scsipi_match_pattern *inq, const void *table, size_t rows,
    size_t rowsize, int *priority)
{
	const void *best = nullptr;
	*priority = 0;
	for (size_t i = 0; i < rows; i++) {
		auto *row = (const struct scsipi_match_pattern *)((const char *)table + i * rowsize);
		if (row->sm_type != inq->sm_type || row->sm_removable != inq->sm_removable)
			continue;
		size_t lv = strlen(row->sm_vendor), lp = strlen(row->sm_product),
		    lr = strlen(row->sm_revision);
		if (memcmp(row->sm_vendor, inq->sm_vendor, lv) != 0 ||
		    memcmp(row->sm_product, inq->sm_product, lp) != 0 ||
		    memcmp(row->sm_revision, inq->sm_revision, lr) != 0)
			continue;
		int p = 2 + (int)(lv + lp + lr);
		if (p > *priority) {
			best = row;
			*priority = p;
		}
	}
	return best;
}

const char *
scsipi_dtype(int type)
{
	switch (type) {
	case 0: return "disk";
	case 1: return "tape";
	case 2: return "printer";
	case 3: return "processor";
	case 4: return "worm";
	case 5: return "cdrom";
	case 6: return "scanner";
	case 7: return "optical";
	case 8: return "changer";
	case 9: return "communication";
	case 10:
	case 11: return "graphic arts pre-press";
	case 12: return "storage array";
	case 13: return "enclosure services";
	case 14: return "simplified direct";
	case 15: return "optical card r/w";
	case 17: return "object-based storage";
	case 31: panic("scsipi_dtype: impossible device type");
	default: return "unknown";
	}
}

void
scsipi_strvis(char *dst, int dlen, const char *src, int slen)
{
	auto blank = [](uint8_t c) { return c == ' ' || c == '\0' || c == 0xff; };
	while (slen > 0 && blank((uint8_t)*src)) {
		src++;
		slen--;
	}
	while (slen > 0 && blank((uint8_t)src[slen - 1]))
		slen--;
	int n = 0;
	for (int i = 0; i < slen; i++) {
		uint8_t c = (uint8_t)src[i];
		if (c == '\\') {
			if (n + 2 >= dlen)
				break;
			dst[n++] = '\\';
			dst[n++] = '\\';
		} else if (c >= 0x20 && c <= 0x7f) {
			if (n + 1 >= dlen)
				break;
			dst[n++] = (char)c;
		} else {
			if (n + 4 >= dlen)
				break;
			dst[n++] = '\\';
			dst[n++] = (char)('0' + ((c >> 6) & 7));
			dst[n++] = (char)('0' + ((c >> 3) & 7));
			dst[n++] = (char)('0' + (c & 7));
		}
	}
	if (dlen > 0)
		dst[n] = '\0';
}
