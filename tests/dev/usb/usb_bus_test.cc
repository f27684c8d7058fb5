// The bus device over the EHCI unit: a stand-in root-hub driver makes the
// root device a hub that has nothing to explore, and requests go to it
// through the bus device's ioctl with user addresses. Also the event
// device's reads and queue, and the shared task queue.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/fcntl.h"
#include "sys/conf.h"
#include "sys/lwp.h"
#include "sys/kmem.h"
#include "sys/errno.h"
#include "sys/uio.h"
#include "sys/poll.h"
#include "sys/event.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/usb_task.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/support/tsup_user.h"
#include "tests/runner/ktest.h"

extern struct cfattach usb_ca;
extern const struct cdevsw usb_cdevsw;

namespace {

const struct cfiattrdata usbus_iattr = {"usbus", 0, nullptr};
const struct cfiattrdata *const tctl_attrs[] = {&usbus_iattr, nullptr};
const struct cfiattrdata usbroothubif_iattr = {"usbroothubif", 0, nullptr};
const struct cfiattrdata *const usb_attrs[] = {&usbroothubif_iattr, nullptr};
struct cfdriver tctl_cd = {{}, {}, nullptr, "tctl", DV_DULL, 0, tctl_attrs};
struct cfdriver troot_cd = {{}, {}, nullptr, "troot", DV_DULL, 0, nullptr};

int
t_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
t_attach(device_t, device_t, void *)
{
}

usb_status
troot_explore(struct usb_device *)
{
	return NORMAL_COMPLETION;
}

struct usb_hub troot_hub;

// What the bus offered the stand-in root-hub driver.
struct usb_device_attach_args troot_uaa;

void
troot_attach(device_t, device_t, void *aux)
{
	const struct usb_device_attach_args *uaa = (const struct usb_device_attach_args *)aux;
	troot_uaa = *uaa;
	troot_hub.explore = troot_explore;
	uaa->device->hub = &troot_hub;
}

// What the stand-in root-hub driver answers a detach.
int troot_refuse;

int
troot_detach(device_t, int)
{
	return troot_refuse;
}

struct cfattach tctl_ca = {"tctl", {}, sizeof(struct device), 0, t_match, t_attach, nullptr,
	nullptr, nullptr, nullptr};
struct cfattach troot_ca = {"troot", {}, sizeof(struct device), 0, t_match, troot_attach,
	troot_detach, nullptr, nullptr, nullptr};

const struct cfparent usb_pspec = {"usbus", "tctl", -1};
const struct cfparent troot_pspec = {"usbroothubif", "usb", -1};
struct cfdata t_cfdata[] = {
	{"tctl", "tctl", 0, FSTATE_NOTFOUND, nullptr, 0, nullptr},
	{"usb", "usb", 0, FSTATE_STARRED, nullptr, 0, &usb_pspec},
	{"troot", "troot", 0, FSTATE_STARRED, nullptr, 0, &troot_pspec},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

// A user page at UBASE; kernel memory sits in the section window at
// 0xC0000000 + physical.
constexpr vaddr_t UBASE = 0x10000;
uint8_t *upage;

void
user_setup(void)
{
	const vaddr_t mem = (vaddr_t)kmem_zalloc(3 * PAGE_SIZE, KM_SLEEP);
	const vaddr_t l2 = (mem + PAGE_SIZE - 1) & ~(vaddr_t)(PAGE_SIZE - 1);
	const vaddr_t pg = l2 + PAGE_SIZE;
	tsup_user_table(UBASE, l2 - 0xC0000000u, 0);
	tsup_user_page((uint32_t *)l2, UBASE, pg - 0xC0000000u);
	tsup_user_flush();
	upage = (uint8_t *)pg;
}

} // namespace

struct cfdriver usb_cd = {{}, {}, nullptr, "usb", DV_DULL, 0, usb_attrs};

namespace {

// The bus device attached over unit 0 once; the root hub's address.
int
bus_setup(void)
{
	static int addr = -1;
	if (addr >= 0)
		return addr;
	KT_EXPECT_EQ(usbenv_attach(), 0);
	cold = 0;
	prop_kern_init();
	config_init();
	KT_EXPECT_EQ(config_cfdriver_attach(&tctl_cd), 0);
	KT_EXPECT_EQ(config_cfdriver_attach(&usb_cd), 0);
	KT_EXPECT_EQ(config_cfdriver_attach(&troot_cd), 0);
	KT_EXPECT_EQ(config_cfattach_attach("tctl", &tctl_ca), 0);
	KT_EXPECT_EQ(config_cfattach_attach("usb", &usb_ca), 0);
	KT_EXPECT_EQ(config_cfattach_attach("troot", &troot_ca), 0);
	KT_EXPECT_EQ(config_cfdata_attach(t_cfdata, 0), 0);
	device_t ctl = config_attach_pseudo(&t_cfdata[0]);
	if (ctl == nullptr)
		return -1;
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	if (config_found_ia(ctl, "usbus", bus, nullptr) == nullptr || bus->root_hub == nullptr)
		return -1;
	user_setup();
	addr = bus->root_hub->address;
	return addr;
}

struct usb_ctl_request
device_desc_request(int addr, uint16_t len, int flags)
{
	struct usb_ctl_request ur;
	memset(&ur, 0, sizeof(ur));
	ur.ucr_addr = addr;
	ur.ucr_request.bmRequestType = UT_READ_DEVICE;
	ur.ucr_request.bRequest = UR_GET_DESCRIPTOR;
	USETW2(ur.ucr_request.wValue, UDESC_DEVICE, 0);
	USETW(ur.ucr_request.wIndex, 0);
	USETW(ur.ucr_request.wLength, len);
	ur.ucr_data = (uint32_t)UBASE;
	ur.ucr_flags = flags;
	return ur;
}

int
bus_ioctl(u_long cmd, void *data, int flag)
{
	return usb_cdevsw.d_ioctl(makedev(64, 0), cmd, data, flag, curlwp);
}

} // namespace


// The root hub's device descriptor read through the bus device: with the
// transfer flags as given, and with the flag that keeps the device's data
// out of the kernel's buffer, where what goes back must be zeros and not
// what that memory held before.
KTEST(usb_bus, a_request_whose_data_bypass_the_buffer_returns_zeros)
{
	const int addr = bus_setup();
	KT_ASSERT(addr > 0);
	static const struct {
		int flags;
		bool device_data;	// the descriptor, else zeros
	} cases[] = {
		{0, true},
		{XFER_SHORT_OK, true},
		{XFER_NO_COPY, false},
		{XFER_NO_COPY | XFER_SHORT_OK, false},
	};
	for (const auto &c : cases) {
		// What the buffer's memory last held: a freed block of the
		// request's size, the one the allocator hands out next.
		uint8_t *old = (uint8_t *)kmem_alloc(18, KM_SLEEP);
		memset(old, 0xa5, 18);
		kmem_free(old, 18);
		memset(upage, 0xee, 64);
		struct usb_ctl_request ur = device_desc_request(addr, 18, c.flags);
		KT_EXPECT_EQ(bus_ioctl(USBIOC_DO_REQUEST, &ur, FREAD | FWRITE), 0);
		KT_EXPECT_EQ(ur.ucr_actlen, 18);
		if (c.device_data) {
			KT_EXPECT_EQ(upage[0], 18);
			KT_EXPECT_EQ(upage[1], UDESC_DEVICE);
		} else {
			for (int i = 0; i < 18; i++)
				KT_EXPECT_EQ(upage[i], 0);
		}
		// Nothing past the request's length is written.
		KT_EXPECT_EQ(upage[18], 0xee);
	}
	usbenv_console();
}

// The request's length and address at and past their bounds, the
// descriptor's open mode, and a request the device refuses.
KTEST(usb_bus, a_request_is_held_to_its_length_address_and_open_mode)
{
	const int addr = bus_setup();
	KT_ASSERT(addr > 0);
	static const struct {
		int addr;		// -1: the root hub's, -2: -1
		uint16_t len;
		int xflags;
		int flag;
		int error;
		int actlen;		// -1 when the request is not run
		bool copied;
	} cases[] = {
		{-1, 18, 0, FREAD | FWRITE, 0, 18, true},
		{-1, 8, 0, FREAD | FWRITE, 0, 8, true},
		{-1, 32768, XFER_SHORT_OK, FREAD | FWRITE, 0, 18, true},
		// Short without leave: a USB error, the length still stored.
		{-1, 32768, 0, FREAD | FWRITE, EIO, 18, false},
		{-1, 32769, XFER_SHORT_OK, FREAD | FWRITE, EINVAL, -1, false},
		{-1, 0xffff, XFER_SHORT_OK, FREAD | FWRITE, EINVAL, -1, false},
		{-1, 18, 0, FREAD, EBADF, -1, false},
		{127, 18, 0, FREAD | FWRITE, EINVAL, -1, false},
		{128, 18, 0, FREAD | FWRITE, EINVAL, -1, false},
		{-2, 18, 0, FREAD | FWRITE, EINVAL, -1, false},
	};
	for (const auto &c : cases) {
		memset(upage, 0xee, 64);
		const int a = c.addr == -1 ? addr : c.addr == -2 ? -1 : c.addr;
		struct usb_ctl_request ur = device_desc_request(a, c.len, c.xflags);
		ur.ucr_actlen = 99;
		KT_EXPECT_EQ(bus_ioctl(USBIOC_DO_REQUEST, &ur, c.flag), c.error);
		KT_EXPECT_EQ(ur.ucr_actlen, c.actlen == -1 ? 99 : c.actlen);
		if (c.copied) {
			KT_EXPECT_EQ(upage[0], 18);
			KT_EXPECT_NE(upage[c.actlen - 1], 0xee);
			KT_EXPECT_EQ(upage[c.actlen], 0xee);
		} else {
			KT_EXPECT_EQ(upage[0], 0xee);
		}
	}
	// A request the root hub does not know stalls: EIO, nothing moved.
	struct usb_ctl_request ur = device_desc_request(addr, 4, 0);
	ur.ucr_request.bmRequestType = UT_READ_VENDOR_DEVICE;
	ur.ucr_request.bRequest = 0xfe;
	ur.ucr_actlen = 99;
	memset(upage, 0xee, 64);
	KT_EXPECT_EQ(bus_ioctl(USBIOC_DO_REQUEST, &ur, FREAD | FWRITE), EIO);
	KT_EXPECT_EQ(ur.ucr_actlen, 0);
	KT_EXPECT_EQ(upage[0], 0xee);
	usbenv_console();
}

// A device's record asked for by its address, read as a signed byte.
KTEST(usb_bus, device_info_takes_an_address_from_1_to_127)
{
	const int addr = bus_setup();
	KT_ASSERT(addr > 0);
	static const struct {
		int addr;		// -1: the root hub's
		int error;
	} cases[] = {
		{-1, 0}, {0, EINVAL}, {127, ENXIO}, {128, EINVAL}, {255, EINVAL},
	};
	for (const auto &c : cases) {
		static struct usb_device_info di;
		memset(&di, 0, sizeof(di));
		di.udi_addr = (uint8_t)(c.addr == -1 ? addr : c.addr);
		KT_EXPECT_EQ(bus_ioctl(USBIOC_DEVICE_INFO, &di, FREAD), c.error);
		static struct usb_device_info_old oi;
		memset(&oi, 0, sizeof(oi));
		((uint8_t *)&oi)[1] = (uint8_t)(c.addr == -1 ? addr : c.addr);
		KT_EXPECT_EQ(bus_ioctl(USBIOC_DEVICE_INFO_OLD, &oi, FREAD), c.error);
		if (c.error == 0) {
			KT_EXPECT_EQ(di.udi_addr, addr);
			KT_EXPECT_EQ(di.udi_bus, 0);
			KT_EXPECT_STREQ(di.udi_devnames[0], "troot0");
			KT_EXPECT_EQ(di.udi_speed, USB_SPEED_HIGH);
		}
	}
	// The root hub: offered to the root-hub attribute on port 0, as the
	// bus's first device, at depth 0 under no hub, its power from the
	// bus's own port, at 100 mA.
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	struct usb_device *root = bus->root_hub;
	KT_EXPECT_EQ(troot_uaa.port, 0);
	KT_EXPECT_EQ(troot_uaa.usegeneric, 0);
	KT_EXPECT(troot_uaa.device == root);
	KT_EXPECT_EQ(root->address, 1);
	KT_EXPECT_EQ(root->depth, 0);
	KT_EXPECT(root->parent_hub == nullptr);
	KT_EXPECT(root->hs_port == nullptr);
	KT_ASSERT(root->power_port != nullptr);
	KT_EXPECT(root->power_port->device == root);
	KT_EXPECT(root->power_port->parent == nullptr);
	KT_EXPECT_EQ(root->power_port->number, 0);
	KT_EXPECT_EQ(root->power_ma, 100);
	KT_EXPECT_EQ(root->n_subdevs, 1);
	// The bus's transfer counts: the requests above were control ones.
	uint32_t stats[4] = {};
	KT_EXPECT_EQ(bus_ioctl(USBIOC_BUS_STATS, stats, FREAD), 0);
	KT_EXPECT_GT(stats[0], 0u);
	KT_EXPECT_EQ(bus_ioctl(0xc0185502, stats, FREAD | FWRITE), EINVAL);
	usbenv_console();
}

namespace {

constexpr int IO_NDELAY = 0x100;

void
post_bus_event(int type, int bus)
{
	struct usb_event *ue = (struct usb_event *)kmem_zalloc(sizeof(*ue), KM_SLEEP);
	ue->u.ue_ctrlr.ue_bus = bus;
	usb_add_event(type, ue);
}

int
event_read(void *buf, int len, int flag)
{
	struct iovec iov = {buf, (size_t)len};
	struct uio uio = {&iov, 1, 0, len, UIO_READ, nullptr};
	return usb_cdevsw.d_read(makedev(64, 255), &uio, flag);
}

} // namespace

// The event device: its one opener, its read sizes, a read with nothing
// queued, and a queue that keeps the newest 99 of 150 events in order.
KTEST(usb_bus, the_event_device_keeps_the_newest_99_events_in_order)
{
	KT_ASSERT(bus_setup() > 0);
	while (usb_get_next_event(nullptr))
		;
	KT_EXPECT_EQ(usb_cdevsw.d_open(makedev(64, 255), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(usb_cdevsw.d_open(makedev(64, 255), FREAD, 0, curlwp), EBUSY);
	KT_EXPECT_EQ(usb_cdevsw.d_open(makedev(64, 0), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(usb_cdevsw.d_open(makedev(64, 1), FREAD, 0, curlwp), ENXIO);
	int on = 0;
	KT_EXPECT_EQ(usb_cdevsw.d_ioctl(makedev(64, 255), 0x8004667e, &on, FREAD, curlwp), 0);
	KT_EXPECT_EQ(usb_cdevsw.d_ioctl(makedev(64, 255), USBIOC_DEVICE_INFO, &on, FREAD,
	    curlwp), EINVAL);

	static struct usb_event ue;
	KT_EXPECT_EQ(event_read(&ue, sizeof(ue), IO_NDELAY), EWOULDBLOCK);
	post_bus_event(USB_EVENT_BUS_ATTACH, 7);
	static const struct {
		int len;
		int error;
	} sizes[] = {{0, EINVAL}, {387, EINVAL}, {389, EINVAL}, {1000, EINVAL}, {1283, EINVAL},
		{1285, EINVAL}};
	for (const auto &c : sizes)
		KT_EXPECT_EQ(event_read(&ue, c.len, IO_NDELAY), c.error);
	{
		struct iovec iov = {&ue, sizeof(ue)};
		struct uio uio = {&iov, 1, 0, (int)sizeof(ue), UIO_READ, nullptr};
		KT_EXPECT_EQ(usb_cdevsw.d_read(makedev(64, 0), &uio, IO_NDELAY), ENXIO);
	}
	// The event the wrong sizes left queued, in the old layout.
	static struct usb_event_old oue;
	memset(&oue, 0, sizeof(oue));
	KT_EXPECT_EQ(event_read(&oue, sizeof(oue), IO_NDELAY), 0);
	KT_EXPECT_EQ(oue.ue_type, USB_EVENT_BUS_ATTACH);
	KT_EXPECT_EQ(oue.u.ue_ctrlr.ue_bus, 7);

	for (int i = 0; i < 150; i++)
		post_bus_event(USB_EVENT_BUS_ATTACH, i);
	for (int i = 51; i < 150; i++) {
		memset(&ue, 0, sizeof(ue));
		KT_EXPECT_EQ(event_read(&ue, sizeof(ue), IO_NDELAY), 0);
		KT_EXPECT_EQ(ue.ue_type, USB_EVENT_BUS_ATTACH);
		KT_EXPECT_EQ(ue.u.ue_ctrlr.ue_bus, i);
	}
	KT_EXPECT_EQ(event_read(&ue, sizeof(ue), IO_NDELAY), EWOULDBLOCK);
	KT_EXPECT_EQ(usb_cdevsw.d_close(makedev(64, 255), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(usb_cdevsw.d_open(makedev(64, 255), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(usb_cdevsw.d_close(makedev(64, 255), FREAD, 0, curlwp), 0);
	usbenv_console();
}

// A device event's texts: UTF-8 in the current layout, one "?" for each
// character outside ASCII in the old one, however long its encoding.
KTEST(usb_bus, the_old_event_layout_has_a_question_mark_for_each_non_ascii_character)
{
	KT_ASSERT(bus_setup() > 0);
	while (usb_get_next_event(nullptr))
		;
	static const struct {
		const char *vendor;
		const char *old;
	} cases[] = {
		{"Caf\xc3\xa9 Labs", "Caf? Labs"},
		{"\xe2\x82\xac\xf0\x9f\x98\x80!", "?" "?!"},
		{"plain", "plain"},
		{"", ""},
	};
	for (const auto &c : cases) {
		for (int old = 0; old < 2; old++) {
			struct usb_event *e = (struct usb_event *)kmem_zalloc(sizeof(*e), KM_SLEEP);
			strlcpy(e->u.ue_device.udi_vendor, c.vendor, sizeof(e->u.ue_device.udi_vendor));
			strlcpy(e->u.ue_device.udi_product, c.vendor, sizeof(e->u.ue_device.udi_product));
			e->u.ue_device.udi_addr = 9;
			e->u.ue_device.udi_vendorNo = 0x1234;
			usb_add_event(USB_EVENT_DEVICE_ATTACH, e);
			if (old) {
				static struct usb_event_old oue;
				KT_EXPECT_EQ(event_read(&oue, sizeof(oue), IO_NDELAY), 0);
				KT_EXPECT_STREQ(oue.u.ue_device.udi_vendor, c.old);
				KT_EXPECT_STREQ(oue.u.ue_device.udi_product, c.old);
				KT_EXPECT_EQ(oue.u.ue_device.udi_addr, 9);
				KT_EXPECT_EQ(oue.u.ue_device.udi_vendorNo, 0x1234);
			} else {
				static struct usb_event ue;
				KT_EXPECT_EQ(event_read(&ue, sizeof(ue), IO_NDELAY), 0);
				KT_EXPECT_STREQ(ue.u.ue_device.udi_vendor, c.vendor);
				KT_EXPECT_EQ(ue.u.ue_device.udi_addr, 9);
			}
		}
	}
	usbenv_console();
}

namespace {

int task_runs[2];

void
count_task(void *arg)
{
	task_runs[(intptr_t)arg]++;
}

} // namespace

// A task queued twice before its thread runs runs once; one taken off
// its queue never runs; taking off a task that is not queued does nothing.
KTEST(usb_bus, a_task_queued_twice_runs_once_and_a_removed_one_never)
{
	KT_ASSERT(bus_setup() > 0);
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	static struct usb_task twice, removed;
	usb_init_task(&twice, count_task, (void *)0);
	usb_init_task(&removed, count_task, (void *)1);
	task_runs[0] = task_runs[1] = 0;
	usb_rem_task(bus->root_hub, &removed);
	KT_EXPECT_EQ(removed.queue, -1);
	const int s = splsoftnet();
	usb_add_task(bus->root_hub, &twice, USB_TASKQ_DRIVER);
	usb_add_task(bus->root_hub, &removed, USB_TASKQ_DRIVER);
	usb_add_task(bus->root_hub, &twice, USB_TASKQ_DRIVER);
	KT_EXPECT_EQ(twice.queue, USB_TASKQ_DRIVER);
	usb_rem_task(bus->root_hub, &removed);
	KT_EXPECT_EQ(removed.queue, -1);
	usb_rem_task(bus->root_hub, &removed);
	splx(s);
	for (int i = 0; i < 50 && task_runs[0] == 0; i++)
		usb_delay_ms(bus, 10);
	usb_delay_ms(bus, 10);
	KT_EXPECT_EQ(task_runs[0], 1);
	KT_EXPECT_EQ(task_runs[1], 0);
	KT_EXPECT_EQ(twice.queue, -1);
	// Once run, it can be queued again.
	usb_add_task(bus->root_hub, &twice, USB_TASKQ_DRIVER);
	for (int i = 0; i < 50 && task_runs[0] == 1; i++)
		usb_delay_ms(bus, 10);
	KT_EXPECT_EQ(task_runs[0], 2);
	usbenv_console();
}

// Poll and kqueue on the event device: readable exactly while an event is
// queued, a knote's data one event's size; the bus devices are never
// readable that way, and only read filters are taken.
KTEST(usb_bus, the_event_device_is_readable_while_an_event_is_queued)
{
	KT_ASSERT(bus_setup() > 0);
	while (usb_get_next_event(nullptr))
		;
	const dev_t ev = makedev(64, 255), bus = makedev(64, 0);
	static const struct {
		int events, queued, want;
	} polls[] = {
		{POLLIN, 0, 0}, {POLLIN, 1, POLLIN}, {POLLRDNORM, 1, POLLRDNORM},
		{POLLIN | POLLRDNORM, 2, POLLIN | POLLRDNORM}, {POLLOUT, 1, 0},
		{POLLOUT | POLLIN, 1, POLLIN},
	};
	for (const auto &c : polls) {
		for (int i = 0; i < c.queued; i++)
			post_bus_event(USB_EVENT_BUS_ATTACH, i);
		KT_EXPECT_EQ(usb_cdevsw.d_poll(ev, c.events, curlwp), c.want);
		KT_EXPECT_EQ(usb_cdevsw.d_poll(bus, c.events, curlwp), 0);
		while (usb_get_next_event(nullptr))
			;
	}

	static struct knote kn;
	memset(&kn, 0, sizeof(kn));
	kn.kn_filter = EVFILT_WRITE;
	KT_EXPECT_EQ(usb_cdevsw.d_kqfilter(ev, &kn), EINVAL);
	kn.kn_filter = EVFILT_READ;
	KT_EXPECT_EQ(usb_cdevsw.d_kqfilter(bus, &kn), 1);
	KT_EXPECT_EQ(usb_cdevsw.d_kqfilter(ev, &kn), 0);
	KT_ASSERT(kn.kn_fop != nullptr);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 0);
	post_bus_event(USB_EVENT_BUS_ATTACH, 3);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 1);
	KT_EXPECT_EQ(kn.kn_data, (int64_t)sizeof(struct usb_event));
	(void)usb_get_next_event(nullptr);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 0);
	kn.kn_fop->f_detach(&kn);

	// Asynchronous notice: set for the caller's process and cleared.
	int on = 1;
	KT_EXPECT_EQ(usb_cdevsw.d_ioctl(ev, 0x8004667d, &on, FREAD, curlwp), 0);
	on = 0;
	KT_EXPECT_EQ(usb_cdevsw.d_ioctl(ev, 0x8004667d, &on, FREAD, curlwp), 0);
	KT_EXPECT_EQ(usb_cdevsw.d_ioctl(ev, 0x8004667c, &on, FREAD, curlwp), EINVAL);
	usbenv_console();
}

// A child detached below the bus clears its own slot of the root device's
// and no other.
KTEST(usb_bus, a_detached_child_leaves_the_other_slots)
{
	const int addr = bus_setup();
	KT_ASSERT(addr > 0);
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	struct usb_device *root = bus->devices[addr];
	KT_ASSERT(root != nullptr);
	const int n = root->n_subdevs;
	device_t *const saved = root->subdevs;
	static struct device a, b, c;
	device_t kids[3] = {&a, &b, &c};
	root->subdevs = kids;
	root->n_subdevs = 3;
	usb_ca.ca_childdetached(bus->bus_device, &b);
	KT_EXPECT(kids[0] == &a);
	KT_EXPECT(kids[1] == nullptr);
	KT_EXPECT(kids[2] == &c);
	usb_ca.ca_childdetached(bus->bus_device, &c);
	KT_EXPECT(kids[0] == &a);
	KT_EXPECT(kids[2] == nullptr);
	root->subdevs = saved;
	root->n_subdevs = n;
}

// The bus's detach: refused while its root hub's driver refuses, with that
// driver's error and the bus kept; then the root hub disconnected, the
// bus's slot freed, and the device's and the bus's detach told in order.
KTEST(usb_bus, a_bus_detach_waits_for_its_root_hub_and_is_told)
{
	const int addr = bus_setup();
	KT_ASSERT(addr > 0);
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	device_t self = bus->bus_device;
	KT_ASSERT(self != nullptr);
	while (usb_get_next_event(nullptr))
		;
	(void)usbenv_console();
	troot_refuse = EBUSY;
	KT_EXPECT_EQ(usb_ca.ca_detach(self, 0), EBUSY);
	KT_EXPECT(bus->devices[addr] != nullptr);
	KT_EXPECT_EQ(usb_cdevsw.d_open(makedev(64, 0), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(usb_get_next_event(nullptr), 0);
	troot_refuse = 0;
	KT_EXPECT_EQ(usb_ca.ca_detach(self, 0), 0);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "troot0: at usb0 (addr 1) disconnected"));
	KT_EXPECT(bus->devices[addr] == nullptr);
	KT_EXPECT(bus->soft_handle == nullptr);
	KT_EXPECT_EQ(usb_cdevsw.d_open(makedev(64, 0), FREAD, 0, curlwp), ENXIO);
	static struct usb_event ue;
	KT_ASSERT_EQ(usb_get_next_event(&ue), 1);
	KT_EXPECT_EQ(ue.ue_type, USB_EVENT_DEVICE_DETACH);
	KT_ASSERT_EQ(usb_get_next_event(&ue), 1);
	KT_EXPECT_EQ(ue.ue_type, USB_EVENT_BUS_DETACH);
	KT_EXPECT_EQ(ue.u.ue_ctrlr.ue_bus, 0);
	KT_EXPECT_EQ(usb_get_next_event(&ue), 0);
}

// Deactivated, the bus refuses opens and ioctls; it knows no other
// activation.
KTEST(usb_bus, a_deactivated_bus_refuses_its_device)
{
	const int addr = bus_setup();
	KT_ASSERT(addr > 0);
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	device_t self = bus->bus_device;
	KT_ASSERT(self != nullptr);
	const dev_t d = makedev(64, 0);
	KT_EXPECT_EQ(usb_cdevsw.d_open(d, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(usb_ca.ca_activate(self, (devact_t)1), EOPNOTSUPP);
	KT_EXPECT_EQ(usb_cdevsw.d_open(d, FREAD, 0, curlwp), 0);
	static struct usb_device_info di;
	memset(&di, 0, sizeof(di));
	di.udi_addr = (uint8_t)addr;
	KT_EXPECT_EQ(bus_ioctl(USBIOC_DEVICE_INFO, &di, FREAD), 0);
	KT_EXPECT_EQ(usb_ca.ca_activate(self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(usb_cdevsw.d_open(d, FREAD, 0, curlwp), EIO);
	KT_EXPECT_EQ(bus_ioctl(USBIOC_DEVICE_INFO, &di, FREAD), EIO);
}
