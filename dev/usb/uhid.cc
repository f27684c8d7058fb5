// The raw HID device: one report id of a HID interface as a character
// device with a read queue of input reports, report get and set requests
// and SIGIO to one registered process.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/device.h"
#include "sys/conf.h"
#include "sys/uio.h"
#include "sys/poll.h"
#include "sys/event.h"
#include "sys/select.h"
#include "sys/errno.h"
#include "sys/tty.h"
#include "sys/vnode.h"
#include "sys/pmf.h"
#include "sys/intr.h"
#include "sys/ttycom.h"
#include "sys/signalvar.h"
#include "sys/timevar.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/hid.h"
#include "dev/usb/uhidev.h"
#include "dev/usb/ugen.h"

extern struct cfdriver uhid_cd;
extern const struct cdevsw uhid_cdevsw;

namespace {

constexpr int UHID_BSIZE = 1020, UHID_CHUNK = 128;
enum : int { UHID_ASLP = 0x01, UHID_IMMED = 0x02 };

// The ioctl records: ARM layouts.
struct usb_ctl_report_desc {
	int32_t ucrd_size;
	uint8_t ucrd_data[1024];
};
static_assert(sizeof(struct usb_ctl_report_desc) == 1028);
struct usb_ctl_report {
	int32_t ucr_report;
	uint8_t ucr_data[1024];
};
static_assert(sizeof(struct usb_ctl_report) == 1028);

constexpr u_long USB_GET_REPORT_DESC = _IOR('U', 21, sizeof(struct usb_ctl_report_desc));
constexpr u_long USB_SET_IMMED = _IOW('U', 22, sizeof(int));
constexpr u_long USB_GET_REPORT = _IOC(IOC_IN | IOC_OUT, 'U', 23, sizeof(struct usb_ctl_report));
constexpr u_long USB_SET_REPORT = _IOW('U', 24, sizeof(struct usb_ctl_report));
constexpr u_long USB_GET_REPORT_ID = _IOR('U', 25, sizeof(int));
static_assert(USB_GET_REPORT_DESC == 0x44045515 && USB_SET_IMMED == 0x80045516 &&
    USB_GET_REPORT == 0xc4045517 && USB_SET_REPORT == 0x84045518 &&
    USB_GET_REPORT_ID == 0x40045519);

struct uhid_softc {
	struct uhidev_child sc_hdev;
	int	sc_isize, sc_osize, sc_fsize;
	uint8_t	*sc_obuf;
	struct clist sc_q;
	struct selinfo sc_rsel;
	struct proc *sc_async;	// under proc_lock
	void	*sc_sih;
	int	sc_state;
	int	sc_refcnt;
	uint8_t	sc_dying;
};

struct uhid_softc *
uhid_lookup(dev_t dev)
{
	return (struct uhid_softc *)device_lookup_private(&uhid_cd, (int)minor(dev));
}

void
uhid_leave(struct uhid_softc *sc)
{
	if (--sc->sc_refcnt < 0)
		wakeup(&sc->sc_refcnt);
}

void
uhid_softintr(void *arg)
{
	struct uhid_softc *sc = (struct uhid_softc *)arg;
	mutex_enter(proc_lock);
	if (sc->sc_async != nullptr)
		psignal(sc->sc_async, SIGIO);
	mutex_exit(proc_lock);
}

void
uhid_intr(struct uhidev_child *addr, void *data, u_int len)
{
	struct uhid_softc *sc = (struct uhid_softc *)addr;
	(void)b_to_q((const u_char *)data, (int)len, &sc->sc_q);
	if (sc->sc_state & UHID_ASLP) {
		sc->sc_state &= ~UHID_ASLP;
		wakeup(&sc->sc_q);
	}
	selnotify(&sc->sc_rsel, 0, 0);
	if (sc->sc_async != nullptr && sc->sc_sih != nullptr)
		softint_schedule(sc->sc_sih);
}

int
uhid_match(device_t, cfdata_t match, void *)
{
	if (match != nullptr && (match->cf_flags & 1))
		return UMATCH_HIGHEST;
	return 2;
}

void
uhid_attach(device_t parent, device_t self, void *aux)
{
	struct uhid_softc *sc = (struct uhid_softc *)device_private(self);
	struct uhidev_child_args *uha = (struct uhidev_child_args *)aux;
	(void)parent;
	sc->sc_hdev.sc_dev = self;
	sc->sc_hdev.sc_intr = uhid_intr;
	sc->sc_hdev.sc_parent = uha->parent;
	sc->sc_hdev.sc_report_id = (uint8_t)uha->reportid;
	sc->sc_sih = softint_establish(SOFTINT_CLOCK | SOFTINT_MPSAFE, uhid_softintr, sc);
	void *desc;
	int size;
	uhidev_get_report_desc(uha->parent, &desc, &size);
	const uint8_t id = (uint8_t)uha->reportid;
	sc->sc_isize = hid_report_size(desc, size, HID_KIND_INPUT, id);
	sc->sc_osize = hid_report_size(desc, size, HID_KIND_OUTPUT, id);
	sc->sc_fsize = hid_report_size(desc, size, HID_KIND_FEATURE, id);
	selinit(&sc->sc_rsel);
	aprint_naive("\n");
	aprint_normal(": input=%d, output=%d, feature=%d\n", sc->sc_isize, sc->sc_osize,
	    sc->sc_fsize);
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
}

int
uhid_activate(device_t self, enum devact_t act)
{
	struct uhid_softc *sc = (struct uhid_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

int
uhid_detach(device_t self, int)
{
	struct uhid_softc *sc = (struct uhid_softc *)device_private(self);
	sc->sc_dying = 1;
	if (sc->sc_hdev.sc_state & UHIDEV_OPEN) {
		int s = splsoftnet();
		if (--sc->sc_refcnt >= 0) {
			wakeup(&sc->sc_q);
			(void)tsleep(&sc->sc_refcnt, 22, "uhiddt", 60 * hz);
		}
		splx(s);
	}
	const int maj = cdevsw_lookup_major(&uhid_cdevsw);
	const int mn = device_unit(self);
	vdevgone(maj, mn, mn, VCHR);
	seldestroy(&sc->sc_rsel);
	if (sc->sc_sih != nullptr)
		softint_disestablish(sc->sc_sih);
	sc->sc_sih = nullptr;
	pmf_device_deregister(self);
	return 0;
}

int
uhidopen(dev_t dev, int, int, struct lwp *)
{
	struct uhid_softc *sc = uhid_lookup(dev);
	if (sc == nullptr || sc->sc_dying)
		return ENXIO;
	int error = uhidev_open(&sc->sc_hdev);
	if (error != 0)
		return error;
	if (clalloc(&sc->sc_q, UHID_BSIZE, 0) == -1) {
		uhidev_close(&sc->sc_hdev);
		return ENOMEM;
	}
	sc->sc_obuf = sc->sc_osize > 0 ? (uint8_t *)kmem_alloc((size_t)sc->sc_osize, KM_SLEEP)
	    : nullptr;
	sc->sc_state &= ~UHID_IMMED;
	mutex_enter(proc_lock);
	sc->sc_async = nullptr;
	mutex_exit(proc_lock);
	return 0;
}

int
uhidclose(dev_t dev, int, int, struct lwp *)
{
	struct uhid_softc *sc = uhid_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	clfree(&sc->sc_q);
	if (sc->sc_obuf != nullptr)
		kmem_free(sc->sc_obuf, (size_t)sc->sc_osize);
	sc->sc_obuf = nullptr;
	mutex_enter(proc_lock);
	sc->sc_async = nullptr;
	mutex_exit(proc_lock);
	uhidev_close(&sc->sc_hdev);
	return 0;
}

int
uhid_do_read(struct uhid_softc *sc, struct uio *uio, int flag)
{
	if (sc->sc_state & UHID_IMMED) {
		uint8_t buf[UHID_CHUNK];
		const int extra = sc->sc_hdev.sc_report_id != 0;
		// A report that with its id does not fit the buffer is refused.
		if (sc->sc_isize + extra > UHID_CHUNK)
			return EINVAL;
		if (uhidev_get_report(&sc->sc_hdev, UHID_INPUT_REPORT, buf, sc->sc_isize + extra) !=
		    NORMAL_COMPLETION)
			return EIO;
		return uiomove(buf + extra, (size_t)sc->sc_isize, uio);
	}
	int error = 0;
	int s = splsoftnet();
	while (sc->sc_q.cl_count == 0) {
		if (flag & IO_NDELAY) {
			splx(s);
			return EWOULDBLOCK;
		}
		sc->sc_state |= UHID_ASLP;
		error = tsleep(&sc->sc_q, 22 | PCATCH, "uhidrea", 0);
		if (sc->sc_dying)
			error = EIO;
		if (error != 0) {
			sc->sc_state &= ~UHID_ASLP;
			break;
		}
	}
	splx(s);
	uint8_t buf[UHID_CHUNK];
	while (error == 0 && sc->sc_q.cl_count > 0 && uio->uio_resid > 0) {
		const int n = imin(sc->sc_q.cl_count, imin((int)uio->uio_resid, UHID_CHUNK));
		s = splsoftnet();
		const int got = q_to_b(&sc->sc_q, buf, n);
		splx(s);
		error = uiomove(buf, (size_t)got, uio);
	}
	return error;
}

int
uhidread(dev_t dev, struct uio *uio, int flag)
{
	struct uhid_softc *sc = uhid_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	sc->sc_refcnt++;
	const int error = uhid_do_read(sc, uio, flag);
	uhid_leave(sc);
	return error;
}

int
uhidwrite(dev_t dev, struct uio *uio, int)
{
	struct uhid_softc *sc = uhid_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->sc_dying)
		return EIO;
	sc->sc_refcnt++;
	int error = 0;
	const int size = sc->sc_osize;
	if (uio->uio_resid != size || size == 0) {
		error = EINVAL;
	} else {
		error = uiomove(sc->sc_obuf, (size_t)size, uio);
		if (error == 0 && uhidev_set_report(&sc->sc_hdev, UHID_OUTPUT_REPORT, sc->sc_obuf,
		    size) != NORMAL_COMPLETION)
			error = EIO;
	}
	uhid_leave(sc);
	return error;
}

int
uhid_report_size(struct uhid_softc *sc, int type)
{
	switch (type) {
	case UHID_INPUT_REPORT: return sc->sc_isize;
	case UHID_OUTPUT_REPORT: return sc->sc_osize;
	case UHID_FEATURE_REPORT: return sc->sc_fsize;
	default: return -1;
	}
}

int
uhid_do_ioctl(struct uhid_softc *sc, u_long cmd, void *addr, struct lwp *l)
{
	if (sc->sc_dying)
		return EIO;
	switch (cmd) {
	case FIONBIO:
		return 0;
	case FIOASYNC: {
		int error = 0;
		mutex_enter(proc_lock);
		if (*(int *)addr) {
			if (sc->sc_async != nullptr)
				error = EBUSY;
			else
				sc->sc_async = l->l_proc;
		} else {
			sc->sc_async = nullptr;
		}
		mutex_exit(proc_lock);
		return error;
	}
	case FIOSETOWN:
	case TIOCSPGRP: {
		int error = 0;
		const int v = *(int *)addr;
		mutex_enter(proc_lock);
		struct proc *p = sc->sc_async;
		if (p == nullptr)
			error = EINVAL;
		else if (cmd == FIOSETOWN && v != p->p_pid && -v != p->p_pgrp->pg_id)
			error = EPERM;
		else if (cmd == TIOCSPGRP && v != p->p_pgrp->pg_id)
			error = EPERM;
		mutex_exit(proc_lock);
		return error;
	}
	case USB_GET_REPORT_DESC: {
		auto *rd = (struct usb_ctl_report_desc *)addr;
		void *desc;
		int size;
		uhidev_get_report_desc(sc->sc_hdev.sc_parent, &desc, &size);
		if (size > (int)sizeof(rd->ucrd_data))
			size = (int)sizeof(rd->ucrd_data);
		rd->ucrd_size = size;
		memcpy(rd->ucrd_data, desc, (size_t)size);
		return 0;
	}
	case USB_SET_IMMED:
		if (*(int *)addr) {
			uint8_t buf[UHID_CHUNK];
			const int extra = sc->sc_hdev.sc_report_id != 0;
			// A report that with its id does not fit the buffer is refused.
			if (sc->sc_isize + extra > UHID_CHUNK)
				return EINVAL;
			if (uhidev_get_report(&sc->sc_hdev, UHID_INPUT_REPORT, buf,
			    sc->sc_isize + extra) != NORMAL_COMPLETION)
				return EOPNOTSUPP;
			sc->sc_state |= UHID_IMMED;
		} else {
			sc->sc_state &= ~UHID_IMMED;
		}
		return 0;
	case USB_GET_REPORT:
	case USB_SET_REPORT: {
		auto *re = (struct usb_ctl_report *)addr;
		const int size = uhid_report_size(sc, re->ucr_report);
		if (size < 0)
			return EINVAL;
		const int extra = cmd == USB_GET_REPORT && sc->sc_hdev.sc_report_id != 0;
		// Reports that do not fit the record are refused.
		if (size + extra > (int)sizeof(re->ucr_data))
			return EINVAL;
		if (cmd == USB_SET_REPORT)
			return uhidev_set_report(&sc->sc_hdev, re->ucr_report, re->ucr_data, size) ==
			    NORMAL_COMPLETION ? 0 : EIO;
		if (uhidev_get_report(&sc->sc_hdev, re->ucr_report, re->ucr_data, size + extra) !=
		    NORMAL_COMPLETION)
			return EIO;
		if (extra)
			memmove(re->ucr_data, re->ucr_data + 1, (size_t)size);
		return 0;
	}
	case USB_GET_REPORT_ID:
		*(int *)addr = sc->sc_hdev.sc_report_id;
		return 0;
	case UGENIOC_DEVICE_INFO:
		memset(addr, 0, sizeof(struct usb_device_info));
		usbd_fill_deviceinfo(sc->sc_hdev.sc_parent->sc_udev, (struct usb_device_info *)addr,
		    0);
		return 0;
	case UGENIOC_DEVICE_INFO_OLD:
		usbd_fill_deviceinfo_old(sc->sc_hdev.sc_parent->sc_udev,
		    (struct usb_device_info_old *)addr, 0);
		return 0;
	case UGENIOC_STRING_DESC: {
		auto *si = (struct usb_string_desc *)addr;
		int size;
		if (usbd_get_string_desc(sc->sc_hdev.sc_parent->sc_udev, si->usd_string_index,
		    si->usd_language_id, &si->usd_desc, &size) != NORMAL_COMPLETION)
			return EINVAL;
		return 0;
	}
	default:
		return EINVAL;
	}
}

int
uhidioctl(dev_t dev, u_long cmd, void *addr, int, struct lwp *l)
{
	struct uhid_softc *sc = uhid_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	sc->sc_refcnt++;
	const int error = uhid_do_ioctl(sc, cmd, addr, l);
	uhid_leave(sc);
	return error;
}

int
uhidpoll(dev_t dev, int events, struct lwp *l)
{
	struct uhid_softc *sc = uhid_lookup(dev);
	if (sc == nullptr || sc->sc_dying)
		return POLLHUP;
	int revents = 0;
	int s = splsoftnet();
	revents |= events & (POLLOUT | POLLWRNORM);
	if (events & (POLLIN | POLLRDNORM)) {
		if (sc->sc_q.cl_count > 0)
			revents |= events & (POLLIN | POLLRDNORM);
		else
			selrecord(l, &sc->sc_rsel);
	}
	splx(s);
	return revents;
}

void
filt_uhidrdetach(struct knote *kn)
{
	struct uhid_softc *sc = (struct uhid_softc *)kn->kn_hook;
	int s = splsoftnet();
	SLIST_REMOVE(&sc->sc_rsel.sel_klist, kn, knote, kn_selnext);
	splx(s);
}

int
filt_uhidread(struct knote *kn, long)
{
	struct uhid_softc *sc = (struct uhid_softc *)kn->kn_hook;
	kn->kn_data = sc->sc_q.cl_count;
	return kn->kn_data > 0;
}

int
filt_uhidwrite(struct knote *, long)
{
	return 1;
}

const struct filterops uhidread_filtops = {1, nullptr, filt_uhidrdetach, filt_uhidread};
const struct filterops uhid_seltrue_filtops = {1, nullptr, filt_uhidrdetach, filt_uhidwrite};

int
uhidkqfilter(dev_t dev, struct knote *kn)
{
	struct uhid_softc *sc = uhid_lookup(dev);
	if (sc == nullptr || sc->sc_dying)
		return ENXIO;
	switch (kn->kn_filter) {
	case EVFILT_READ:
		kn->kn_fop = &uhidread_filtops;
		break;
	case EVFILT_WRITE:
		kn->kn_fop = &uhid_seltrue_filtops;
		break;
	default:
		return EINVAL;
	}
	kn->kn_hook = sc;
	int s = splsoftnet();
	SLIST_INSERT_HEAD(&sc->sc_rsel.sel_klist, kn, kn_selnext);
	splx(s);
	return 0;
}

} // namespace

struct cfattach uhid_ca = {
	"uhid", {nullptr, nullptr}, sizeof(struct uhid_softc), DEV_PRIV_SEPARATE,
	uhid_match, uhid_attach, uhid_detach, uhid_activate, nullptr, nullptr,
};

const struct cdevsw uhid_cdevsw = {uhidopen, uhidclose, uhidread, uhidwrite, uhidioctl, nullptr,
	nullptr, uhidpoll, nullptr, uhidkqfilter, 0};
DEVSW_RECORD(uhid, nullptr, &uhid_cdevsw);
