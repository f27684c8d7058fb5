// The ASIX driver's attach and detach over a recorded command file in
// place of the chip: the adapter is an entropy source under its own name
// while attached, and detach waits for a command sequence still in flight
// before it takes the lock away.

// Every request and device step of the driver comes here instead of the
// USB stack.
#define ueth_request axe_t_request
#define ueth_attach_banner axe_t_banner
#define usbd_set_config_no axe_t_set_config
#define usbd_device2interface_handle axe_t_iface
#define usbd_delay_ms axe_t_delay
#define usbd_add_drv_event axe_t_drv_event
#include "dev/usb/if_axe.cc"
#undef ueth_request
#undef ueth_attach_banner
#undef usbd_set_config_no
#undef usbd_device2interface_handle
#undef usbd_delay_ms
#undef usbd_add_drv_event
#include "tests/net/net_env.h"
#include "tests/kern/thread/thread_env.h"
#include "sys/rnd.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/msgbuf.h"
#include "tests/support/tsup_msgbuf.h"
#include "tests/runner/ktest.h"

namespace {

struct device dev;
struct axe_softc sc;
struct usb_device udev;
struct usb_interface_descriptor idesc;
struct usb_endpoint_descriptor eds[3];
struct usb_endpoint eps[3];
struct usb_interface iface;
int requests, drv_events;

} // namespace

// A chip that answers every command with zeros: no PHY at either
// address it names, an address of zeros.
usb_status
axe_t_request(struct usb_device *, uint8_t type, uint8_t, uint16_t, uint16_t, void *buf,
    uint16_t len)
{
	requests++;
	if ((type & UT_READ) && buf != nullptr)
		memset(buf, 0, len);
	return NORMAL_COMPLETION;
}

void
axe_t_banner(device_t, struct usb_device *)
{
}

usb_status
axe_t_set_config(struct usb_device *, int, int)
{
	return NORMAL_COMPLETION;
}

usb_status
axe_t_iface(struct usb_device *, uint8_t, struct usb_interface **ifp)
{
	*ifp = &iface;
	return NORMAL_COMPLETION;
}

void
axe_t_delay(struct usb_device *, u_int)
{
}

void
axe_t_drv_event(int, struct usb_device *, device_t)
{
	drv_events++;
}

namespace {

alignas(8) char msgbuf[MSGBUF_HDRSIZE + 4096];

bool
source_named(const char *name)
{
	bool found = false;
	mutex_spin_enter(&rndpool_mtx);
	struct krndsource *rs;
	LIST_FOREACH(rs, &rnd_sources, list)
		if (strcmp(rs->name, name) == 0)
			found = true;
	mutex_spin_exit(&rndpool_mtx);
	return found;
}

// An AX88772 with bulk IN 1, bulk OUT 2 and interrupt IN 3, attached.
void
attach(void)
{
	net_boot();
	static bool rnd_up;
	if (!rnd_up) {
		rnd_init();
		rnd_up = true;
	}
	memset(msgbuf, 0, sizeof(msgbuf));
	initmsgbuf(msgbuf, sizeof(msgbuf));
	memset(&dev, 0, sizeof(dev));
	memset(&sc, 0, sizeof(sc));
	memset(&udev, 0, sizeof(udev));
	strlcpy(dev.dv_xname, "axe0", sizeof(dev.dv_xname));
	dev.dv_private = &sc;
	dev.dv_flags = DVF_ACTIVE;
	memset(&idesc, 0, sizeof(idesc));
	idesc.bLength = 9;
	idesc.bDescriptorType = UDESC_INTERFACE;
	idesc.bNumEndpoints = 3;
	static const uint8_t addrs[3] = {0x81, 0x02, 0x83};
	static const uint8_t kinds[3] = {UE_BULK, UE_BULK, UE_INTERRUPT};
	for (int i = 0; i < 3; i++) {
		memset(&eds[i], 0, sizeof(eds[i]));
		eds[i].bLength = 7;
		eds[i].bDescriptorType = UDESC_ENDPOINT;
		eds[i].bEndpointAddress = addrs[i];
		eds[i].bmAttributes = kinds[i];
		eps[i] = {};
		eps[i].desc = &eds[i];
	}
	memset(&iface, 0, sizeof(iface));
	iface.device = &udev;
	iface.desc = &idesc;
	iface.endpoints = eps;
	requests = drv_events = 0;
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.device = &udev;
	uaa.vendor = 0x0b95;
	uaa.product = 0x7720;
	axe_attach(nullptr, &dev, &uaa);
}

int unlocked_at = -1;

// A PHY register sequence on a thread of its own: it holds the lock for
// ten ticks, as one sleeping in the USB stack would.
void
sequence(void *)
{
	axe_lock_mii(&sc);
	kpause("axeseq", false, 10, nullptr);
	unlocked_at = hardclock_ticks;
	axe_unlock_mii(&sc);
	kthread_exit(0);
}

} // namespace

KTEST(axe, attached_adapters_are_entropy_sources_by_name)
{
	attach();
	KT_ASSERT(sc.axe_attached);
	KT_EXPECT(requests > 0);
	KT_EXPECT_EQ(drv_events, 1);
	KT_EXPECT(source_named("axe0"));
	KT_EXPECT_EQ(sc.rnd_source.type, (uint32_t)RND_TYPE_NET);
	KT_EXPECT_EQ(axe_detach(&dev, 0), 0);
	KT_EXPECT(!source_named("axe0"));
	KT_EXPECT_EQ(drv_events, 2);
	KT_EXPECT_EQ(sc.axe_refcnt, -1);
}

// A command sequence that holds the lock when the plug comes out: detach
// sleeps until the sequence has let the lock go, ten ticks later, and
// only then destroys it; none in flight, it does not sleep.
KTEST(axe, detach_waits_for_a_sequence_in_flight)
{
	attach();
	KT_ASSERT(sc.axe_attached);
	unlocked_at = -1;
	const int start = hardclock_ticks;
	KT_ASSERT_EQ(kthread_create(PRI_KERNEL, 0, nullptr, sequence, nullptr, nullptr, "axeseq"),
	    0);
	while (sc.axe_refcnt == 0)
		thread_sleep(1);
	KT_EXPECT_EQ(axe_detach(&dev, 0), 0);
	KT_EXPECT(unlocked_at >= start + 10);
	KT_EXPECT(hardclock_ticks < start + 60 * hz);
	KT_EXPECT(!tsup_msgbuf_has("didn't detach"));
	KT_EXPECT_EQ(sc.axe_refcnt, -1);

	attach();
	const int before = hardclock_ticks;
	KT_EXPECT_EQ(axe_detach(&dev, 0), 0);
	KT_EXPECT_EQ(hardclock_ticks, before);
}
