// The usb bus device on a host controller's usb_bus: the root hub's
// enumeration, one explore thread per bus that walks the hubs when one
// reports a change, and the two shared task threads.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/device.h"
#include "sys/kthread.h"
#include "sys/intr.h"
#include "sys/pmf.h"
#include "sys/errno.h"
#include "sys/timevar.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_task.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/usbdi_util.h"
#include "sys/conf.h"
#include "sys/uio.h"
#include "sys/poll.h"
#include "sys/event.h"
#include "sys/select.h"
#include "sys/fcntl.h"
#include "sys/time.h"
#include "sys/signalvar.h"
#include "sys/lwp.h"

namespace {

struct usb_softc {
	device_t sc_dev;
	struct usb_bus *sc_bus;
	struct usb_port sc_port;	// the root hub's port
	struct lwp *sc_event_thread;
	char	sc_dying;
};

struct usb_taskq {
	TAILQ_HEAD(, usb_task) tasks;
	struct lwp *task_thread_lwp;
	const char *name;
	int	taskcreated;
};

constexpr int USB_MAX_BUSES = 16;
struct usb_softc *usb_buses[USB_MAX_BUSES];

struct usb_event_q {
	struct usb_event ue;
	SIMPLEQ_ENTRY(usb_event_q) next;
};
SIMPLEQ_HEAD(, usb_event_q) usb_events = SIMPLEQ_HEAD_INITIALIZER(usb_events);
int usb_nevents;
struct selinfo usb_selevent;
bool usb_selevent_made;
struct proc *usb_async_proc;
void *usb_async_sih;
int usb_dev_open;

const char *const taskq_names[USB_NUM_TASKQS] = {"usbtask-hc", "usbtask-dr"};
struct usb_taskq usb_taskq[USB_NUM_TASKQS];

void
usb_discover(struct usb_softc *sc)
{
	while (sc->sc_bus->explore_wanted && !sc->sc_dying) {
		sc->sc_bus->explore_wanted = 0;
		sc->sc_bus->root_hub->hub->explore(sc->sc_bus->root_hub);
	}
}

void
usb_event_thread(void *arg)
{
	struct usb_softc *sc = (struct usb_softc *)arg;

	// The root hub's devices are found before the system mounts its root.
	usb_delay_ms(sc->sc_bus, 500);
	sc->sc_bus->explore_wanted = 1;
	usb_discover(sc);
	config_pending_decr();

	while (!sc->sc_dying) {
		usb_discover(sc);
		(void)tsleep(&sc->sc_bus->explore_wanted, 32, "usbevt", 60 * hz);
	}
	sc->sc_event_thread = nullptr;
	wakeup(sc);
	kthread_exit(0);
}

void
usb_task_thread(void *arg)
{
	struct usb_taskq *taskq = (struct usb_taskq *)arg;
	for (;;) {
		int s = splsoftnet();
		struct usb_task *task;
		while ((task = TAILQ_FIRST(&taskq->tasks)) == nullptr)
			tsleep(taskq, 32, "usbtsk", 0);
		TAILQ_REMOVE(&taskq->tasks, task, next);
		task->queue = -1;
		splx(s);
		task->fun(task->arg);
	}
}

void
usb_create_event_thread(device_t self)
{
	struct usb_softc *sc = (struct usb_softc *)device_private(self);

	if (kthread_create(PRI_NONE, 0, nullptr, usb_event_thread, sc, &sc->sc_event_thread,
	    "%s", device_xname(self)) != 0) {
		printf("%s: unable to create event thread for\n", device_xname(self));
		panic("usb_create_event_thread");
	}
	usb_task_threads_start();
}

void
usb_async_intr(void *)
{
	mutex_enter(proc_lock);
	if (usb_async_proc != nullptr)
		psignal(usb_async_proc, SIGIO);
	mutex_exit(proc_lock);
}

void
usb_doattach(device_t self)
{
	struct usb_softc *sc = (struct usb_softc *)device_private(self);
	struct usb_bus *bus = sc->sc_bus;

	if (!usb_selevent_made) {
		selinit(&usb_selevent);
		usb_selevent_made = true;
	}
	bus->bus_device = self;
	sc->sc_port.power = 500;
	int speed;
	switch (bus->revision) {
	case USBREV_1_0:
	case USBREV_1_1:
		speed = USB_SPEED_FULL;
		break;
	case USBREV_2_0:
		speed = USB_SPEED_HIGH;
		break;
	default:
		panic("usb_doattach");
	}
	if (device_unit(self) < USB_MAX_BUSES)
		usb_buses[device_unit(self)] = sc;
	{
		struct usb_event *ue = (struct usb_event *)kmem_zalloc(sizeof(*ue), KM_SLEEP);
		ue->u.ue_ctrlr.ue_bus = device_unit(self);
		usb_add_event(USB_EVENT_BUS_ATTACH, ue);
	}

	bus->soft_handle = softint_establish(SOFTINT_NET, bus->methods->soft_intr, bus);
	if (bus->soft_handle == nullptr) {
		aprint_error("%s: can't register softintr\n", device_xname(self));
		sc->sc_dying = 1;
		return;
	}

	usb_status err = usbd_new_device(self, bus, 0, speed, 0, &sc->sc_port);
	if (err == NORMAL_COMPLETION) {
		struct usb_device *dev = sc->sc_port.device;
		if (dev->hub == nullptr) {
			sc->sc_dying = 1;
			aprint_error("%s: root device is not a hub\n", device_xname(self));
			return;
		}
		bus->root_hub = dev;
		if (cold && (device_cfdata(self)->cf_flags & 1))
			dev->hub->explore(bus->root_hub);
	} else {
		aprint_error("%s: root hub problem, error=%d\n", device_xname(self), err);
		sc->sc_dying = 1;
	}

	config_pending_incr();
	usb_create_event_thread(self);

	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
	usb_async_sih = softint_establish(SOFTINT_CLOCK | SOFTINT_MPSAFE, usb_async_intr, nullptr);
}

int
usb_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
usb_attach(device_t parent, device_t self, void *aux)
{
	struct usb_softc *sc = (struct usb_softc *)device_private(self);
	sc->sc_dev = self;
	sc->sc_bus = (struct usb_bus *)aux;
	const int rev = sc->sc_bus->revision;

	aprint_naive("\n");
	aprint_normal(": USB revision %s", usbrev_str[rev >= 0 && rev < 5 ? rev : 0]);
	switch (rev) {
	case USBREV_1_0:
	case USBREV_1_1:
	case USBREV_2_0:
		break;
	default:
		aprint_error(", not supported\n");
		sc->sc_dying = 1;
		return;
	}
	aprint_normal("\n");
	config_interrupts(self, usb_doattach);
}

int
usb_activate(device_t self, devact_t act)
{
	struct usb_softc *sc = (struct usb_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

void
usb_childdet(device_t self, device_t child)
{
	struct usb_softc *sc = (struct usb_softc *)device_private(self);
	struct usb_device *dev = sc->sc_port.device;
	if (dev == nullptr || dev->subdevs == nullptr)
		return;
	for (int i = 0; i < dev->n_subdevs; i++)
		if (dev->subdevs[i] == child)
			dev->subdevs[i] = nullptr;
}

int
usb_detach(device_t self, int flags)
{
	struct usb_softc *sc = (struct usb_softc *)device_private(self);
	if (sc->sc_port.device != nullptr) {
		usb_status err = usb_disconnect_port(&sc->sc_port, self, flags);
		if (err != NORMAL_COMPLETION)
			return (int)err;
	}
	pmf_device_deregister(self);
	sc->sc_dying = 1;
	while (sc->sc_event_thread != nullptr) {
		wakeup(&sc->sc_bus->explore_wanted);
		tsleep(sc, 32, "usbdet", 60 * hz);
	}
	if (sc->sc_bus->soft_handle != nullptr) {
		softint_disestablish(sc->sc_bus->soft_handle);
		sc->sc_bus->soft_handle = nullptr;
	}
	if (device_unit(self) < USB_MAX_BUSES)
		usb_buses[device_unit(self)] = nullptr;
	struct usb_event *ue = (struct usb_event *)kmem_zalloc(sizeof(*ue), KM_SLEEP);
	ue->u.ue_ctrlr.ue_bus = device_unit(self);
	usb_add_event(USB_EVENT_BUS_DETACH, ue);
	return 0;
}

constexpr uint32_t USB_DEV_MINOR = 255;
constexpr int IO_NDELAY = 0x100;	// the read's non-blocking flag (sys/vnode.h)

// The old layout's texts are plain ASCII: one "?" for each character
// outside it, however many bytes its UTF-8 form has.
void
usb_ascii(char *dst, size_t n, const char *src)
{
	size_t i = 0;
	for (const uint8_t *p = (const uint8_t *)src; *p != 0 && i + 1 < n; p++) {
		if (*p < 0x80)
			dst[i++] = (char)*p;
		else if ((*p & 0xc0) != 0x80)
			dst[i++] = '?';
	}
	dst[i] = '\0';
}

void
usb_event_to_old(const struct usb_event *ue, struct usb_event_old *oue)
{
	memset(oue, 0, sizeof(*oue));
	oue->ue_type = ue->ue_type;
	oue->ue_time = ue->ue_time;
	switch (ue->ue_type) {
	case USB_EVENT_DEVICE_ATTACH:
	case USB_EVENT_DEVICE_DETACH: {
		const struct usb_device_info *d = &ue->u.ue_device;
		struct usb_device_info_old *o = &oue->u.ue_device;
		o->udi_bus = d->udi_bus;
		o->udi_addr = d->udi_addr;
		o->udi_cookie = d->udi_cookie;
		usb_ascii(o->udi_product, sizeof(o->udi_product), d->udi_product);
		usb_ascii(o->udi_vendor, sizeof(o->udi_vendor), d->udi_vendor);
		memcpy(o->udi_release, d->udi_release, sizeof(o->udi_release));
		o->udi_productNo = d->udi_productNo;
		o->udi_vendorNo = d->udi_vendorNo;
		o->udi_releaseNo = d->udi_releaseNo;
		o->udi_class = d->udi_class;
		o->udi_subclass = d->udi_subclass;
		o->udi_protocol = d->udi_protocol;
		o->udi_config = d->udi_config;
		o->udi_speed = d->udi_speed;
		o->udi_power = d->udi_power;
		o->udi_nports = d->udi_nports;
		memcpy(o->udi_devnames, d->udi_devnames, sizeof(o->udi_devnames));
		memcpy(o->udi_ports, d->udi_ports, sizeof(o->udi_ports));
		break;
	}
	default:
		memcpy(&oue->u, &ue->u, sizeof(ue->u.ue_driver));
		break;
	}
}

struct usb_softc *
usb_bus_of(dev_t dev)
{
	const uint32_t unit = minor(dev);
	return unit < USB_MAX_BUSES ? usb_buses[unit] : nullptr;
}

int
usbopen(dev_t dev, int, int, struct lwp *)
{
	if (minor(dev) == USB_DEV_MINOR) {
		if (usb_dev_open)
			return EBUSY;
		usb_dev_open = 1;
		mutex_enter(proc_lock);
		usb_async_proc = nullptr;
		mutex_exit(proc_lock);
		return 0;
	}
	struct usb_softc *sc = usb_bus_of(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->sc_dying)
		return EIO;
	return 0;
}

int
usbclose(dev_t dev, int, int, struct lwp *)
{
	if (minor(dev) == USB_DEV_MINOR) {
		mutex_enter(proc_lock);
		usb_async_proc = nullptr;
		mutex_exit(proc_lock);
		usb_dev_open = 0;
	}
	return 0;
}

int
usbread(dev_t dev, struct uio *uio, int flag)
{
	if (minor(dev) != USB_DEV_MINOR)
		return ENXIO;
	const bool old = uio->uio_resid == (int)sizeof(struct usb_event_old);
	if (uio->uio_resid != (int)sizeof(struct usb_event) && !old)
		return EINVAL;
	struct usb_event *ue = (struct usb_event *)kmem_zalloc(sizeof(*ue), KM_SLEEP);
	int error = 0;
	int s = splsoftnet();
	for (;;) {
		if (usb_get_next_event(ue))
			break;
		if (flag & IO_NDELAY) {
			error = EWOULDBLOCK;
			break;
		}
		error = tsleep(&usb_events, 22 | PCATCH, "usbrea", 0);
		if (error != 0)
			break;
	}
	splx(s);
	if (error == 0) {
		if (old) {
			struct usb_event_old *oue =
			    (struct usb_event_old *)kmem_zalloc(sizeof(*oue), KM_SLEEP);
			usb_event_to_old(ue, oue);
			error = uiomove(oue, sizeof(*oue), uio);
			kmem_free(oue, sizeof(*oue));
		} else {
			error = uiomove(ue, sizeof(*ue), uio);
		}
	}
	usb_free_event(ue);
	return error;
}

int
usb_do_request(struct usb_softc *sc, struct usb_ctl_request *ur, int flag, struct lwp *l)
{
	if (!(flag & FWRITE))
		return EBADF;
	const int len = UGETW(ur->ucr_request.wLength);
	const int addr = ur->ucr_addr;
	if (len < 0 || len > 32768 || addr < 0 || addr >= USB_MAX_DEVICES ||
	    sc->sc_bus->devices[addr] == nullptr)
		return EINVAL;
	void *ptr = nullptr;
	const bool in = (ur->ucr_request.bmRequestType & UT_READ) != 0;
	int error = 0;
	if (len != 0) {
		// Zeroed: the caller's transfer flags may keep the device's data
		// out of this buffer, and it goes back to the caller either way.
		ptr = kmem_zalloc((size_t)len, KM_SLEEP);
		if (!in)
			error = copyin((void *)(uintptr_t)ur->ucr_data, ptr, (size_t)len);
	}
	if (error == 0) {
		int actlen = 0;
		usb_status err = usbd_do_request_flags(sc->sc_bus->devices[addr], &ur->ucr_request,
		    ptr, (uint16_t)ur->ucr_flags, &actlen, USBD_DEFAULT_TIMEOUT);
		ur->ucr_actlen = actlen;
		if (err != NORMAL_COMPLETION)
			error = EIO;
		else if (in && len != 0)
			error = copyout(ptr, (void *)(uintptr_t)ur->ucr_data,
			    (size_t)(actlen < len ? actlen : len));
	}
	if (ptr != nullptr)
		kmem_free(ptr, (size_t)len);
	(void)l;
	return error;
}

int
usbioctl(dev_t devt, u_long cmd, void *data, int flag, struct lwp *l)
{
	if (minor(devt) == USB_DEV_MINOR) {
		switch (cmd) {
		case 0x8004667e:	// non-blocking: nothing to set
			return 0;
		case 0x8004667d:	// asynchronous notification
			mutex_enter(proc_lock);
			usb_async_proc = *(int *)data ? l->l_proc : nullptr;
			mutex_exit(proc_lock);
			return 0;
		default:
			return EINVAL;
		}
	}
	struct usb_softc *sc = usb_bus_of(devt);
	if (sc == nullptr || sc->sc_dying)
		return EIO;
	switch (cmd) {
	case USBIOC_DO_REQUEST:
		return usb_do_request(sc, (struct usb_ctl_request *)data, flag, l);
	case USBIOC_DEVICE_INFO:
	case USBIOC_DEVICE_INFO_OLD: {
		const int addr = (int8_t)((uint8_t *)data)[1];
		if (addr < 1 || addr >= USB_MAX_DEVICES)
			return EINVAL;
		struct usb_device *dev = sc->sc_bus->devices[addr];
		if (dev == nullptr)
			return ENXIO;
		if (cmd == USBIOC_DEVICE_INFO)
			usbd_fill_deviceinfo(dev, (struct usb_device_info *)data, 1);
		else
			usbd_fill_deviceinfo_old(dev, (struct usb_device_info_old *)data, 1);
		return 0;
	}
	case USBIOC_BUS_STATS:
		memcpy(data, sc->sc_bus->xfers_done, sizeof(sc->sc_bus->xfers_done));
		return 0;
	default:
		return EINVAL;
	}
}

int
usbpoll(dev_t dev, int events, struct lwp *l)
{
	if (minor(dev) != USB_DEV_MINOR)
		return 0;
	int revents = 0;
	const int mask = POLLIN | POLLRDNORM;
	int s = splsoftnet();
	if ((events & mask) && usb_nevents > 0)
		revents |= events & mask;
	if (revents == 0 && (events & mask))
		selrecord(l, &usb_selevent);
	splx(s);
	return revents;
}

void
filt_usbrdetach(struct knote *kn)
{
	int s = splsoftnet();
	SLIST_REMOVE(&usb_selevent.sel_klist, kn, knote, kn_selnext);
	splx(s);
}

int
filt_usbread(struct knote *kn, long)
{
	if (usb_nevents == 0)
		return 0;
	kn->kn_data = sizeof(struct usb_event);
	return 1;
}

const struct filterops usbread_filtops = {1, nullptr, filt_usbrdetach, filt_usbread};

int
usbkqfilter(dev_t dev, struct knote *kn)
{
	if (kn->kn_filter != EVFILT_READ)
		return EINVAL;
	if (minor(dev) != USB_DEV_MINOR)
		return 1;
	kn->kn_fop = &usbread_filtops;
	kn->kn_hook = nullptr;
	int s = splsoftnet();
	SLIST_INSERT_HEAD(&usb_selevent.sel_klist, kn, kn_selnext);
	splx(s);
	return 0;
}

} // namespace

// The first bus to attach starts the shared task threads; later ones find
// them running.
void
usb_task_threads_start(void)
{
	for (int i = 0; i < USB_NUM_TASKQS; i++) {
		struct usb_taskq *taskq = &usb_taskq[i];
		if (taskq->taskcreated)
			continue;
		taskq->taskcreated = 1;
		taskq->name = taskq_names[i];
		TAILQ_INIT(&taskq->tasks);
		if (kthread_create(PRI_NONE, 0, nullptr, usb_task_thread, taskq,
		    &taskq->task_thread_lwp, "%s", taskq->name) != 0) {
			printf("unable to create task thread: %s\n", taskq->name);
			panic("usb_create_event_thread task");
		}
	}
}

struct cfattach usb_ca = {
	"usb", {nullptr, nullptr}, sizeof(struct usb_softc), DEV_PRIV_SEPARATE,
	usb_match, usb_attach, usb_detach, usb_activate, nullptr, usb_childdet,
};

extern const struct cdevsw usb_cdevsw;
const struct cdevsw usb_cdevsw = {usbopen, usbclose, usbread, nullptr, usbioctl, nullptr, nullptr,
	usbpoll, nullptr, usbkqfilter, 0};
DEVSW_RECORD(usb, nullptr, &usb_cdevsw);

void
usb_free_event(struct usb_event *uep)
{
	kmem_free(uep, sizeof(*uep));
}

void
usb_add_event(int type, struct usb_event *uep)
{
	struct usb_event_q *ueq = (struct usb_event_q *)kmem_zalloc(sizeof(*ueq), KM_SLEEP);
	ueq->ue = *uep;
	ueq->ue.ue_type = type;
	struct timespec ts;
	getnanotime(&ts);
	ueq->ue.ue_time.tv_sec_lo = (uint32_t)ts.tv_sec;
	ueq->ue.ue_time.tv_sec_hi = (uint32_t)((uint64_t)ts.tv_sec >> 32);
	ueq->ue.ue_time.tv_nsec = (int32_t)(ts.tv_nsec / 1000 * 1000);
	usb_free_event(uep);

	int s = splsoftnet();
	if (++usb_nevents >= USB_EVENT_QUEUE_MAX) {
		struct usb_event_q *old = SIMPLEQ_FIRST(&usb_events);
		SIMPLEQ_REMOVE_HEAD(&usb_events, next);
		kmem_free(old, sizeof(*old));
		usb_nevents--;
	}
	SIMPLEQ_INSERT_TAIL(&usb_events, ueq, next);
	wakeup(&usb_events);
	if (usb_selevent_made)
		selnotify(&usb_selevent, 0, 0);
	if (usb_async_proc != nullptr && usb_async_sih != nullptr)
		softint_schedule(usb_async_sih);
	splx(s);
}

int
usb_get_next_event(struct usb_event *ue)
{
	struct usb_event_q *ueq = SIMPLEQ_FIRST(&usb_events);
	if (ueq == nullptr) {
#ifdef DIAGNOSTIC
		if (usb_nevents != 0) {
			printf("usb: usb_nevents got out of sync! %d\n", usb_nevents);
			usb_nevents = 0;
		}
#endif
		return 0;
	}
	if (ue != nullptr)
		*ue = ueq->ue;
	SIMPLEQ_REMOVE_HEAD(&usb_events, next);
	kmem_free(ueq, sizeof(*ueq));
	usb_nevents--;
	return 1;
}

void
usbd_add_dev_event(int type, struct usb_device *udev)
{
	struct usb_event *ue = (struct usb_event *)kmem_zalloc(sizeof(*ue), KM_SLEEP);
	usbd_fill_deviceinfo(udev, &ue->u.ue_device, type == USB_EVENT_DEVICE_ATTACH);
	usb_add_event(type, ue);
}

void
usbd_add_drv_event(int type, struct usb_device *udev, device_t dev)
{
	struct usb_event *ue = (struct usb_event *)kmem_zalloc(sizeof(*ue), KM_SLEEP);
	ue->u.ue_driver.ue_cookie = udev->cookie;
	strlcpy(ue->u.ue_driver.ue_devname, device_xname(dev), sizeof(ue->u.ue_driver.ue_devname));
	usb_add_event(type, ue);
}

void
usbd_fill_deviceinfo(struct usb_device *dev, struct usb_device_info *di, int usedev)
{
	const struct usb_device_descriptor *dd = &dev->device_desc;
	di->udi_bus = (uint8_t)device_unit(dev->bus->bus_device);
	di->udi_addr = dev->address;
	di->udi_cookie = dev->cookie;
	usbd_devinfo_vp(dev, di->udi_vendor, sizeof(di->udi_vendor), di->udi_product,
	    sizeof(di->udi_product), usedev, 1);
	const uint16_t rel = UGETW(dd->bcdDevice);
	snprintf(di->udi_release, sizeof(di->udi_release), "%x.%02x", rel >> 8, rel & 0xff);
	di->udi_serial[0] = '\0';
	if (usedev) {
		char *buf = (char *)kmem_alloc(USB_MAX_ENCODED_STRING_LEN, KM_SLEEP);
		if (usbd_get_string(dev, dd->iSerialNumber, buf) == NORMAL_COMPLETION)
			strlcpy(di->udi_serial, buf, sizeof(di->udi_serial));
		kmem_free(buf, USB_MAX_ENCODED_STRING_LEN);
	}
	di->udi_vendorNo = UGETW(dd->idVendor);
	di->udi_productNo = UGETW(dd->idProduct);
	di->udi_releaseNo = rel;
	di->udi_class = dd->bDeviceClass;
	di->udi_subclass = dd->bDeviceSubClass;
	di->udi_protocol = dd->bDeviceProtocol;
	di->udi_config = dev->config_value;
	di->udi_power = dev->self_powered ? 0 : dev->power_ma;
	di->udi_speed = dev->speed;
	memset(di->udi_devnames, 0, sizeof(di->udi_devnames));
	int n = 0;
	for (int i = 0; dev->subdevs != nullptr && i < dev->n_subdevs && n < USB_MAX_DEVNAMES; i++) {
		if (dev->subdevs[i] == nullptr)
			continue;
		strlcpy(di->udi_devnames[n++], device_xname(dev->subdevs[i]), USB_MAX_DEVNAMELEN);
	}
	memset(di->udi_ports, 0, sizeof(di->udi_ports));
	if (dev->hub != nullptr) {
		const int nports = dev->hub->hubdesc.bNbrPorts;
		for (int i = 0; i < nports && i < 16; i++) {
			const struct usb_port *p = &dev->hub->ports[i];
			int err;
			if (p->device != nullptr)
				err = p->device->address;
			else if (p->status & UPS_PORT_ENABLED)
				err = USB_PORT_ENABLED;
			else if (p->status & UPS_SUSPEND)
				err = USB_PORT_SUSPENDED;
			else if (p->status & UPS_PORT_POWER)
				err = USB_PORT_POWERED;
			else
				err = USB_PORT_DISABLED;
			di->udi_ports[i] = (uint8_t)err;
		}
		di->udi_nports = nports;
	} else {
		di->udi_nports = 0;
	}
}

void
usbd_fill_deviceinfo_old(struct usb_device *dev, struct usb_device_info_old *o, int usedev)
{
	struct usb_device_info *di = (struct usb_device_info *)kmem_zalloc(sizeof(*di), KM_SLEEP);
	usbd_fill_deviceinfo(dev, di, usedev);
	memset(o, 0, sizeof(*o));
	o->udi_bus = di->udi_bus;
	o->udi_addr = di->udi_addr;
	o->udi_cookie = di->udi_cookie;
	usb_ascii(o->udi_product, sizeof(o->udi_product), di->udi_product);
	usb_ascii(o->udi_vendor, sizeof(o->udi_vendor), di->udi_vendor);
	memcpy(o->udi_release, di->udi_release, sizeof(o->udi_release));
	o->udi_productNo = di->udi_productNo;
	o->udi_vendorNo = di->udi_vendorNo;
	o->udi_releaseNo = di->udi_releaseNo;
	o->udi_class = di->udi_class;
	o->udi_subclass = di->udi_subclass;
	o->udi_protocol = di->udi_protocol;
	o->udi_config = di->udi_config;
	o->udi_speed = di->udi_speed;
	o->udi_power = di->udi_power;
	o->udi_nports = di->udi_nports;
	memcpy(o->udi_devnames, di->udi_devnames, sizeof(o->udi_devnames));
	memcpy(o->udi_ports, di->udi_ports, sizeof(o->udi_ports));
	kmem_free(di, sizeof(*di));
}

int
usbctlprint(void *, const char *pnp)
{
	if (pnp != nullptr)
		aprint_normal("usb at %s", pnp);
	return UNCONF;
}

void
usb_needs_explore(struct usb_device *dev)
{
	dev->bus->explore_wanted = 1;
	wakeup(&dev->bus->explore_wanted);
}

void
usb_needs_reattach(struct usb_device *dev)
{
	dev->power_port->reattach = 1;
	usb_needs_explore(dev);
}

void
usb_add_task(struct usb_device *, struct usb_task *task, int queue)
{
	struct usb_taskq *taskq = &usb_taskq[queue];
	// A task queued before any bus started the threads would never run.
	KASSERT(taskq->taskcreated);
	int s = splsoftnet();
	if (task->queue == -1) {
		TAILQ_INSERT_TAIL(&taskq->tasks, task, next);
		task->queue = queue;
	}
	wakeup(taskq);
	splx(s);
}

void
usb_rem_task(struct usb_device *, struct usb_task *task)
{
	int s = splsoftnet();
	if (task->queue != -1) {
		TAILQ_REMOVE(&usb_taskq[task->queue].tasks, task, next);
		task->queue = -1;
	}
	splx(s);
}
