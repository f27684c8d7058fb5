// Enclosure services: the fans, supplies, sensors, locks, alarms and slots
// of a disk enclosure as numbered objects with element statuses, read and
// set by programs. Enclosure services processors are reached through
// their diagnostic pages; SAF-TE processors through their buffers
// (ses_safte.cc).

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/fcntl.h"
#include "sys/kmem.h"
#include "sys/poll.h"
#include "sys/select.h"
#include "sys/event.h"
#include "sys/vnode.h"
#include "sys/sesio.h"
#include "lib/libkern/libkern.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/sesvar.h"

// Classifies a device from its inquiry data, attaches it with a table of back-end operations, and
// serves one opener at a time through ioctls on numbered objects. The first successful sesopen
// runs softc_init, which for enclosure services reads the configuration page and builds the object
// map; sesioctl answers ENODEV until that has happened. Status requests then go through ses_vec to
// ses_getputstat, which finds an object's four bytes in the status page. The back end's commands
// go through ses_runcmd, with ses_done handing back the leftover byte count in the softc field
// ses_resid.
extern struct cfdriver ses_cd;
extern const struct cdevsw ses_cdevsw;

namespace {

// Indexed directly by ses_type in ses_attach, so the entries must stay in the order of enum
// ses_kind.
const char *const ses_kind_names[] = {
	"No SES device", "SCSI-2 SES Device", "SCSI-3 SES Device", "SES Passthrough Device",
	"UNISYS SEN Device (NOT HANDLED YET)", "SAF-TE Compliant Device",
};

struct ses_softc *
ses_lookup(dev_t dev)
{
	return (struct ses_softc *)device_lookup_private(&ses_cd, (int)minor(dev));
}

// The midlayer ends every command here before its transfer is freed:
// what the device did not send is what the back ends must not read.
void
ses_done(struct scsipi_xfer *xs, int)
{
	auto *ssc = (struct ses_softc *)device_private(xs->xs_owner->periph_dev);
	ssc->ses_resid = xs->xs_leftover;
}

const struct periphsw ses_switch = {nullptr, nullptr, nullptr, ses_done};

}  // namespace

void
ses_log(struct ses_softc *ssc, const char *fmt, ...)
{
	printf("%s: ", device_xname(ssc->sc_dev));
	va_list ap;
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
}

// The usable length is the smaller of what the device claims and what the caller holds, and it
// bounds each string test. The 24-byte compare at offset 8 ends at byte 31, hence the minimum of
// 32; the SAF- compare ends at byte 47, hence more than 47.
enum ses_kind
ses_device_type(const uint8_t *inq, int len)
{
	if (inq == nullptr || len < 5)
		return SES_NONE;
	int length = inq[4] + 4;
	if (length > len)
		length = len;
	if (length < 32)
		return SES_NONE;
	if ((inq[0] & 0x1f) == 0x0d) {
		if (memcmp(&inq[8], "UNISYS           SUN_SEN", 24) == 0)
			return SES_SEN;
		return (inq[2] & 0x7) > 2 ? SES_SES : SES_SES_SCSI2;
	}
	if (length > 47 && memcmp(&inq[44], "SAF-", 4) == 0)
		return SES_SAFT;
	return SES_NONE;
}

// The sign of *len picks the direction: positive reads that many bytes into buf, negative writes
// that many from it, and zero or a null buf moves no data. On success *len comes back as the
// residue, not the count moved: a read of 8192 that delivers 200 leaves 7992. On failure *len is
// unchanged.
int
ses_runcmd(struct ses_softc *ssc, const uint8_t *cdb, int cdblen, uint8_t *buf, int *len)
{
	int n = 0, flags = XS_CTL_QUIET;
	if (buf != nullptr && len != nullptr) {
		if (*len < 0) {
			n = -*len;
			flags |= XS_CTL_OUT;
		} else {
			n = *len;
			flags |= XS_CTL_IN;
		}
	}
	// Count everything as unmoved at first; ses_done replaces this with the real leftover.
	ssc->ses_resid = n;
	int error = scsipi_command(ssc->sc_periph, cdb, cdblen, n != 0 ? buf : nullptr, n, 4,
	    30000, nullptr, flags);
	if (error == 0 && len != nullptr)
		*len = n != 0 ? ssc->ses_resid : 0;
	return error;
}

int
ses_match(device_t, cfdata_t, void *aux)
{
	auto *sa = (struct scsipi_attach_info *)aux;
	enum ses_kind k = ses_device_type(sa->sa_inqbuf, SCSIPI_INQBUF_LEN);
	return k != SES_NONE ? 24 : 0;
}

void
ses_attach(device_t, device_t self, void *aux)
{
	auto *ssc = (struct ses_softc *)device_private(self);
	auto *sa = (struct scsipi_attach_info *)aux;
	ssc->sc_dev = self;
	ssc->sc_periph = sa->sa_periph;
	ssc->sc_periph->periph_dev = self;
	ssc->sc_periph->periph_drvsw = &ses_switch;
	ssc->sc_periph->periph_slots = 1;
	ssc->ses_type = ses_device_type(sa->sa_inqbuf, SCSIPI_INQBUF_LEN);
	switch (ssc->ses_type) {
	case SES_SES_SCSI2:
	case SES_SES:
	case SES_SES_PASSTHROUGH:
		ssc->ses_vec = &ses_ses_ops;
		break;
	case SES_SAFT:
		ssc->ses_vec = &ses_safte_ops;
		break;
	default:
		// SES_SEN matches and attaches but gets no operations, so sesopen answers ENXIO for it.
		ssc->ses_vec = nullptr;
		break;
	}
	aprint_naive("\n");
	aprint_normal("\n%s: %s\n", device_xname(self), ses_kind_names[ssc->ses_type]);
}

int
ses_detach(device_t self, int)
{
	auto *ssc = (struct ses_softc *)device_private(self);
	if (ssc->ses_vec != nullptr && ssc->ses_private != nullptr)
		(void)ssc->ses_vec->softc_init(ssc, 0);
	int cmaj = cdevsw_lookup_major(&ses_cdevsw);
	vdevgone(cmaj, device_unit(self), device_unit(self), VCHR);
	return 0;
}

// The adapter reference taken here is held until sesclose, or dropped at once if first-time setup
// fails. SES_FLAG_INITIALIZED outlives the close, so later opens skip setup; after a failure it
// stays clear and the next open tries again.
int
sesopen(dev_t dev, int, int, struct lwp *)
{
	struct ses_softc *ssc = ses_lookup(dev);
	if (ssc == nullptr)
		return ENXIO;
	if (ssc->ses_flags & SES_FLAG_OPEN)
		return EBUSY;
	if (ssc->ses_vec == nullptr)
		return ENXIO;
	struct scsipi_adapter *hba = ssc->sc_periph->periph_bus->chn_hba;
	int error = scsipi_adapter_addref(hba);
	if (error != 0)
		return error;
	ssc->ses_flags |= SES_FLAG_OPEN;
	if ((ssc->ses_flags & SES_FLAG_INITIALIZED) == 0) {
		error = ssc->ses_vec->softc_init(ssc, 1);
		if (error != 0) {
			scsipi_adapter_delref(hba);
			ssc->ses_flags &= ~SES_FLAG_OPEN;
			return error;
		}
		ssc->ses_flags |= SES_FLAG_INITIALIZED;
	}
	return 0;
}

int
sesclose(dev_t dev, int, int, struct lwp *)
{
	struct ses_softc *ssc = ses_lookup(dev);
	if (ssc == nullptr)
		return ENXIO;
	// Commands still in progress need the adapter, so wait for them before giving up the
	// reference.
	scsipi_wait_drain(ssc->sc_periph);
	scsipi_adapter_delref(ssc->sc_periph->periph_bus->chn_hba);
	ssc->ses_flags &= ~SES_FLAG_OPEN;
	return 0;
}

namespace {

// The argument is a program's address, or the kernel's own for a caller
// inside the kernel.
int
ses_copyout(const void *k, void *u, size_t len, int flag)
{
	return (flag & FKIOCTL) ? kcopy(k, u, len) : copyout(k, u, len);
}

int
ses_copyin(const void *u, void *k, size_t len, int flag)
{
	return (flag & FKIOCTL) ? kcopy(u, k, len) : copyin(u, k, len);
}

}  // namespace

int
sesioctl(dev_t dev, u_long cmd, void *arg_addr, int flag, struct lwp *l)
{
	struct ses_softc *ssc = ses_lookup(dev);
	if ((ssc->ses_flags & SES_FLAG_INITIALIZED) == 0)
		return ENODEV;
	// arg_addr points at the ioctl argument, which is itself an address in the caller's space;
	// that inner address must be reached through ses_copyin and ses_copyout.
	void *addr = arg_addr != nullptr ? *(void **)arg_addr : nullptr;
	switch (cmd) {
	case SES_OBJECT_COUNT:
	case SES_OBJECT_MAP:
	case SES_ENCLOSURE_STATUS_GET:
	case SES_OBJECT_STATUS_GET:
		break;
	// Whatever is not listed above as a query, including commands passed on to scsipi_do_ioctl,
	// needs a descriptor open for writing.
	default:
		if ((flag & FWRITE) == 0)
			return EBADF;
		break;
	}
	switch (cmd) {
	case SES_OBJECT_COUNT:
	case SES_OBJECT_MAP:
	case SES_ENCLOSURE_STATUS_GET:
	case SES_ENCLOSURE_STATUS_SET:
	case SES_OBJECT_STATUS_GET:
	case SES_OBJECT_STATUS_SET:
		if (addr == nullptr)
			return EINVAL;
		break;
	default:
		break;
	}
	int error;
	switch (cmd) {
	case SES_OBJECT_COUNT: {
		uint32_t n = ssc->ses_nobjects;
		return ses_copyout(&n, addr, sizeof(n), flag);
	}
	case SES_OBJECT_MAP: {
		for (uint32_t i = 0; i < ssc->ses_nobjects; i++) {
			struct ses_object obj;
			// Clears any padding too, since the whole struct is copied out and could otherwise
			// carry old kernel stack bytes.
			memset(&obj, 0, sizeof(obj));
			obj.obj_id = i;
			obj.subencid = ssc->ses_objmap[i].subenclosure;
			obj.object_type = ssc->ses_objmap[i].enctype;
			error = ses_copyout(&obj, (struct ses_object *)addr + i, sizeof(obj), flag);
			if (error != 0)
				return error;
		}
		return 0;
	}
	case SES_ENCLOSURE_STATUS_GET: {
		error = ssc->ses_vec->get_encstat(ssc);
		if (error != 0)
			return error;
		// Bit 7 is set by ses_get_encstat on a fetched value; the program gets the status without
		// it, so 0x82 becomes 0x02.
		uint8_t st = ssc->ses_encstat & 0x7f;
		ssc->ses_encstat = st;
		return ses_copyout(&st, addr, 1, flag);
	}
	case SES_ENCLOSURE_STATUS_SET: {
		uint8_t st;
		if ((error = ses_copyin(addr, &st, 1, flag)) != 0)
			return error;
		return ssc->ses_vec->set_encstat(ssc, st);
	}
	case SES_OBJECT_STATUS_GET: {
		struct ses_objstat os;
		if ((error = ses_copyin(addr, &os, sizeof(os), flag)) != 0)
			return error;
		// The number comes from the program and indexes ses_objmap, so it is checked before any
		// back-end call.
		if (os.obj_id >= ssc->ses_nobjects)
			return EINVAL;
		if ((error = ssc->ses_vec->get_objstat(ssc, os.obj_id, os.cstat)) != 0)
			return error;
		error = ses_copyout(&os, addr, sizeof(os), flag);
		// Dropping svalid makes the next request ask the device again instead of repeating this
		// cached status.
		ssc->ses_objmap[os.obj_id].svalid = 0;
		return error;
	}
	case SES_OBJECT_STATUS_SET: {
		struct ses_objstat os;
		if ((error = ses_copyin(addr, &os, sizeof(os), flag)) != 0)
			return error;
		if (os.obj_id >= ssc->ses_nobjects)
			return EINVAL;
		error = ssc->ses_vec->set_objstat(ssc, os.obj_id, os.cstat);
		ssc->ses_objmap[os.obj_id].svalid = 0;
		return error;
	}
	case SES_INIT_ENCLOSURE:
		return ssc->ses_vec->init_enc(ssc);
	default:
		return scsipi_do_ioctl(ssc->sc_periph, dev, cmd, arg_addr, flag, l);
	}
}

// ---- the enclosure services back end ----

namespace {

constexpr int SES_CFLEN = 8192;

// Maps a flat object number to its place in the status page. obj_type and obj_elt have
// ses_nobjects entries, type_count has ntypes. With two headers of 3 and 2 elements, object 4 has
// obj_type 1 and obj_elt 1.
struct ses_private {
	int	ntypes;		// type descriptor headers
	uint16_t *obj_type;	// per object: its header
	uint16_t *obj_elt;	// and its element within the header
	int	*type_count;	// per header: its elements
};

int
ses_recv_diag(struct ses_softc *ssc, int page, uint8_t *buf, int len, int *got)
{
	// RECEIVE DIAGNOSTIC RESULTS, with the length sent high byte first: 8192 becomes 0x20, 0x00.
	uint8_t cdb[6] = {0x1c, 0x01, (uint8_t)page, (uint8_t)(len >> 8), (uint8_t)len, 0};
	int n = len;
	int error = ses_runcmd(ssc, cdb, 6, buf, &n);
	// n now holds the residue, so the difference is what arrived; *got is left unset on failure.
	if (error == 0)
		*got = len - n;
	return error;
}

int
ses_send_diag(struct ses_softc *ssc, uint8_t *buf, int len)
{
	uint8_t cdb[6] = {0x1d, 0x10, 0, (uint8_t)(len >> 8), (uint8_t)len, 0};
	// The negative length makes ses_runcmd send the buffer.
	int n = -len;
	return ses_runcmd(ssc, cdb, 6, buf, &n);
}

}  // namespace

// Type descriptor header n of a configuration page of len bytes, or -1.
int
ses_getthdr(const uint8_t *buf, int len, int n, uint8_t thdr[4])
{
	if (len < 12)
		return -1;
	int nenc = buf[1] + 1;
	int at = 8;
	for (int i = 0; i < nenc; i++) {
		if (at + 3 >= len)
			return -1;
		// Enclosure descriptors vary in size; byte 3 counts what follows the first four bytes.
		// With a single descriptor whose byte 3 is 36, the type headers begin at 8 + 4 + 36 = 48
		// and header 2 is at 56.
		at += 4 + buf[at + 3];
	}
	at += 4 * n;
	if (n < 0 || at + 4 > len)
		return -1;
	memcpy(thdr, buf + at, 4);
	return 0;
}

namespace {

// kmem_free needs the size that was allocated, so ses_nobjects and ntypes are zeroed only after
// the arrays they measure are gone. Null pointers are skipped, so calling this before anything is
// allocated is harmless. The ses_private record itself stays.
void
ses_free_private(struct ses_softc *ssc)
{
	auto *p = (struct ses_private *)ssc->ses_private;
	if (ssc->ses_objmap != nullptr)
		kmem_free(ssc->ses_objmap, sizeof(struct ses_encobj) * ssc->ses_nobjects);
	ssc->ses_objmap = nullptr;
	if (p != nullptr) {
		if (p->obj_type != nullptr) {
			kmem_free(p->obj_type, sizeof(uint16_t) * ssc->ses_nobjects);
			kmem_free(p->obj_elt, sizeof(uint16_t) * ssc->ses_nobjects);
		}
		if (p->type_count != nullptr)
			kmem_free(p->type_count, sizeof(int) * (size_t)p->ntypes);
		p->obj_type = p->obj_elt = nullptr;
		p->type_count = nullptr;
		p->ntypes = 0;
	}
	ssc->ses_nobjects = 0;
}

// Makes two passes over the type headers: the first checks that each lies within the page and adds
// up the elements, the second fills the arrays. Existing arrays are released only after the first
// pass succeeds.
int
ses_getconfig(struct ses_softc *ssc)
{
	auto *p = (struct ses_private *)ssc->ses_private;
	auto *buf = (uint8_t *)kmem_zalloc(SES_CFLEN, KM_SLEEP);
	int len;
	int error = ses_recv_diag(ssc, 1, buf, SES_CFLEN, &len);
	if (error != 0)
		goto out;
	if (len < 12) {
		ses_log(ssc, "Unable to parse SES Config Header\n");
		error = EIO;
		goto out;
	}
	if (len < 48) {
		ses_log(ssc, "runt enclosure length (%d)\n", len);
		error = EIO;
		goto out;
	}
	{
		// These locals sit in an inner block because C++ does not let a goto jump forward past
		// initialised variables into their scope.
		int nenc = buf[1] + 1, ntypes = 0, at = 8;
		for (int i = 0; i < nenc; i++) {
			if (at + 4 > len) {
				ses_log(ssc, "Cannot Extract Enclosure Header %d\n", i);
				error = EIO;
				goto out;
			}
			if (at + 4 + buf[at + 3] > len) {
				ses_log(ssc, "Can't get Enclosure Descriptor %d\n", i);
				error = EIO;
				goto out;
			}
			ntypes += buf[at + 2];
			at += 4 + buf[at + 3];
		}
		uint32_t nobj = 0;
		for (int t = 0; t < ntypes; t++) {
			uint8_t th[4];
			if (ses_getthdr(buf, len, t, th) != 0) {
				ses_log(ssc, "Can't get Enclosure Type Header %d\n", t);
				error = EIO;
				goto out;
			}
			ses_log(ssc, " Type Desc[%d]: Type 0x%x, MaxElt %d, In Subenc %d, "
			    "Text Length %d\n", t, th[0], th[1], th[2], th[3]);
			nobj += th[1];
		}
		ses_free_private(ssc);
		ssc->ses_nobjects = nobj;
		p->ntypes = ntypes;
		if (nobj != 0) {
			ssc->ses_objmap = (struct ses_encobj *)kmem_zalloc(
			    sizeof(struct ses_encobj) * nobj, KM_SLEEP);
			p->obj_type = (uint16_t *)kmem_zalloc(sizeof(uint16_t) * nobj, KM_SLEEP);
			p->obj_elt = (uint16_t *)kmem_zalloc(sizeof(uint16_t) * nobj, KM_SLEEP);
		}
		if (ntypes != 0)
			p->type_count = (int *)kmem_zalloc(sizeof(int) * (size_t)ntypes, KM_SLEEP);
		// o runs on across the headers, so object numbers follow the page order.
		uint32_t o = 0;
		for (int t = 0; t < ntypes; t++) {
			uint8_t th[4];
			(void)ses_getthdr(buf, len, t, th);
			p->type_count[t] = th[1];
			for (int e = 0; e < th[1]; e++, o++) {
				ssc->ses_objmap[o].enctype = th[0];
				ssc->ses_objmap[o].subenclosure = th[2];
				p->obj_type[o] = (uint16_t)t;
				p->obj_elt[o] = (uint16_t)e;
			}
		}
	}
out:
	kmem_free(buf, SES_CFLEN);
	return error;
}

// If reading the configuration fails, the private record is kept and the next attempt reuses it.
int
ses_softc_init(struct ses_softc *ssc, int doinit)
{
	if (doinit == 0) {
		ses_free_private(ssc);
		if (ssc->ses_private != nullptr)
			kmem_free(ssc->ses_private, sizeof(struct ses_private));
		ssc->ses_private = nullptr;
		return 0;
	}
	if (ssc->ses_private == nullptr)
		ssc->ses_private = kmem_zalloc(sizeof(struct ses_private), KM_SLEEP);
	ssc->ses_nobjects = 0;
	ssc->ses_encstat = 0;
	return ses_getconfig(ssc);
}

int ses_init_enc(struct ses_softc *) { return 0; }

// One status of the status page: object o's, or the enclosure's (o < 0).
int
ses_getputstat(struct ses_softc *ssc, int o, uint8_t st[4], bool set)
{
	auto *p = (struct ses_private *)ssc->ses_private;
	if (o < 0) {
		uint8_t b[2] = {0, 0};
		if (set) {
			b[1] = st[0] & 0x0f;
			return ses_send_diag(ssc, b, 2);
		}
		int got;
		int error = ses_recv_diag(ssc, 2, b, 2, &got);
		if (error != 0)
			return error;
		if (got < 2)
			return EIO;
		st[0] = b[1];
		st[1] = st[2] = st[3] = 0;
		return 0;
	}
	// The page has an 8-byte header, then for each type header one overall status and one status
	// per element, four bytes each; the 2 stands for the header's two words.
	int len = ((int)ssc->ses_nobjects + p->ntypes + 2) * 4;
	auto *buf = (uint8_t *)kmem_zalloc((size_t)len, KM_SLEEP);
	int got;
	int error = ses_recv_diag(ssc, 2, buf, len, &got);
	if (error == 0) {
		int t = p->obj_type[o], e = p->obj_elt[o];
		int at = 8;
		for (int i = 0; i < t; i++)
			at += (p->type_count[i] + 1) * 4;
		// Steps over this type's overall status. With 3 elements in header 0, element 2 of header
		// 1 is at 8 + 16 + 4 + 8 = 36.
		at += 4 + 4 * e;
		// The device may send less than was asked for, so got, not len, bounds the access.
		if (e >= p->type_count[t] || at + 4 > got) {
			error = EIO;
		} else if (!set) {
			memcpy(st, buf + at, 4);
		} else {
			memcpy(buf + at, st, 4);
			// The page just read serves as the template for the one sent. Clearing bit 7, the
			// select bit, in the other statuses leaves object o as the only one to be changed.
			for (int i = 8; i + 4 <= got; i += 4)
				if (i != at)
					buf[i] &= 0x7f;
			buf[2] &= ~0x10;
			error = ses_send_diag(ssc, buf, got);
		}
	}
	kmem_free(buf, (size_t)len);
	return error;
}

int
ses_get_encstat(struct ses_softc *ssc)
{
	uint8_t st[4];
	int error = ses_getputstat(ssc, -1, st, false);
	if (error == 0)
		ssc->ses_encstat = (uint8_t)(0x80 | (st[0] & 0x7f));
	return error;
}

int
ses_set_encstat(struct ses_softc *ssc, uint8_t v)
{
	// Only the low four bits are passed on, and the cached copy changes only once the device has
	// accepted them.
	uint8_t st[4] = {(uint8_t)(v & 0x0f), 0, 0, 0};
	int error = ses_getputstat(ssc, -1, st, true);
	if (error == 0)
		ssc->ses_encstat = v & 0x0f;
	return error;
}

int
ses_get_objstat(struct ses_softc *ssc, uint32_t o, uint8_t *st)
{
	struct ses_encobj *ep = &ssc->ses_objmap[o];
	// The read goes straight into the cache entry, and svalid is set only on success, so a failed
	// read is not served later.
	if (!ep->svalid) {
		int error = ses_getputstat(ssc, (int)o, ep->encstat, false);
		if (error != 0)
			return error;
		ep->svalid = 1;
	}
	memcpy(st, ep->encstat, 4);
	return 0;
}

int
ses_set_objstat(struct ses_softc *ssc, uint32_t o, const uint8_t *st)
{
	// Without the select bit there is nothing to change, so the call succeeds without a command.
	if ((st[0] & SESCTL_CSEL) == 0)
		return 0;
	uint8_t b[4];
	memcpy(b, st, 4);
	int error = ses_getputstat(ssc, (int)o, b, true);
	// The status may differ from the control bytes sent, so the cache is dropped even when the
	// command failed.
	ssc->ses_objmap[o].svalid = 0;
	return error;
}

}  // namespace

const struct ses_encops ses_ses_ops = {ses_softc_init, ses_init_enc, ses_get_encstat,
	ses_set_encstat, ses_get_objstat, ses_set_objstat};

namespace {
int ses_rw(dev_t, struct uio *, int) { return ENODEV; }
}  // namespace

// DVF_PRIV_ALLOC has autoconf allocate the softc at the size given here; attach and detach fetch
// it with device_private.
struct cfattach ses_ca = {"ses", {}, sizeof(struct ses_softc), DVF_PRIV_ALLOC, ses_match,
	ses_attach, ses_detach, nullptr, nullptr, nullptr};

// Read and write share ses_rw and fail with ENODEV, so the work is done through sesioctl; seltrue
// makes poll report ready at once.
const struct cdevsw ses_cdevsw = {sesopen, sesclose, ses_rw, ses_rw, sesioctl, nullptr, nullptr,
	seltrue, nullptr, seltrue_kqfilter, 0};
DEVSW_RECORD(ses, nullptr, &ses_cdevsw);
