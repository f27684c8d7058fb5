// The raw HID device over a hand-made multiplexer record on the scripted
// device: the ioctls that describe the device it belongs to, the report
// requests byte by byte, the read queue, writes and the signal owner.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/lwp.h"
#include "sys/intr.h"
#include "sys/uio.h"
#include "sys/poll.h"
#include "sys/event.h"
#include "sys/ttycom.h"
#include "sys/proc.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/uhidev.h"
#include "dev/usb/ugen.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/support/tsup_usbdev.h"
#include "tests/runner/ktest.h"

extern struct cfattach uhid_ca;
extern const struct cdevsw uhid_cdevsw;

namespace {

// One vendor input byte.
const uint8_t repdesc[] = {
	0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x15, 0x00, 0x26, 0xff, 0x00,
	0x75, 0x08, 0x95, 0x01, 0x09, 0x01, 0x81, 0x02, 0xc0,
};

struct device self, busdev;
alignas(8) uint8_t softc[4096];
device_t units[1] = {&self};
struct uhidev_softc parent;
struct usb_interface_attach_args uiaa;

constexpr dev_t UHID0 = makedev(65, 0);
constexpr int IO_NDELAY = 0x100;	// the descriptor layer's no-delay flag

} // namespace

struct cfdriver uhid_cd = {{nullptr, nullptr}, {nullptr}, units, "uhid", DV_DULL, 1, nullptr};

KTEST(uhid, device_information_and_string_descriptors)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	USETW(dev->device_desc.idVendor, 0x1234);
	USETW(dev->device_desc.idProduct, 0x5678);
	// The bus the information names: usb1.
	memset(&busdev, 0, sizeof(busdev));
	busdev.dv_unit = 1;
	struct device *was = dev->bus->bus_device;
	dev->bus->bus_device = &busdev;
	memset(&parent, 0, sizeof(parent));
	parent.sc_udev = dev;
	parent.sc_repdesc = const_cast<uint8_t *>(repdesc);
	parent.sc_repdesc_size = sizeof(repdesc);
	memset(&uiaa, 0, sizeof(uiaa));
	uiaa.device = dev;
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	KT_ASSERT(uhid_ca.ca_devsize <= sizeof(softc));
	strlcpy(self.dv_xname, "uhid0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	// The bus is polled, as at enumeration.
	const int s = splvm();
	struct uhidev_child_args uha = {&uiaa, &parent, 0};
	uhid_ca.ca_attach(nullptr, &self, &uha);
	KT_EXPECT(usbenv_has_line(usbenv_console(), ": input=1, output=0, feature=0"));

	static struct usb_device_info di;
	memset(&di, 0xee, sizeof(di));
	KT_ASSERT_EQ(uhid_cdevsw.d_ioctl(UHID0, UGENIOC_DEVICE_INFO, &di, 0, curlwp), 0);
	KT_EXPECT_EQ(di.udi_bus, 1);
	KT_EXPECT_EQ(di.udi_addr, 5);
	KT_EXPECT_EQ(di.udi_vendorNo, 0x1234);
	KT_EXPECT_EQ(di.udi_productNo, 0x5678);
	KT_EXPECT_EQ(di.udi_nports, 0);
	static struct usb_device_info_old old;
	memset(&old, 0xee, sizeof(old));
	KT_ASSERT_EQ(uhid_cdevsw.d_ioctl(UHID0, UGENIOC_DEVICE_INFO_OLD, &old, 0, curlwp), 0);
	KT_EXPECT_EQ(old.udi_addr, 5);
	KT_EXPECT_EQ(old.udi_productNo, 0x5678);

	// String 0 is the device's language table: English (US).
	static struct usb_string_desc sd;
	memset(&sd, 0, sizeof(sd));
	sd.usd_string_index = 0;
	sd.usd_language_id = 0;
	KT_ASSERT_EQ(uhid_cdevsw.d_ioctl(UHID0, UGENIOC_STRING_DESC, &sd, 0, curlwp), 0);
	KT_EXPECT_EQ(sd.usd_desc.bLength, 4);
	KT_EXPECT_EQ(sd.usd_desc.bDescriptorType, UDESC_STRING);
	KT_EXPECT_EQ(UGETW(sd.usd_desc.bString[0]), 0x0409);
	// A string the device does not have.
	sd.usd_string_index = 9;
	sd.usd_language_id = 0x0409;
	KT_EXPECT_EQ(uhid_cdevsw.d_ioctl(UHID0, UGENIOC_STRING_DESC, &sd, 0, curlwp), EINVAL);
	KT_EXPECT_EQ(uhid_cdevsw.d_ioctl(UHID0, 0x40045599, &sd, 0, curlwp), EINVAL);
	KT_EXPECT_EQ(uhid_ca.ca_detach(&self, 0), 0);
	splx(s);
	dev->bus->bus_device = was;
}

namespace {

void
nothing(void *)
{
}

} // namespace

// The signal soft interrupt goes with the device: the slot it took is free
// again after detach.
KTEST(uhid, detach_gives_back_the_soft_interrupt)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	memset(&parent, 0, sizeof(parent));
	parent.sc_udev = dev;
	parent.sc_repdesc = const_cast<uint8_t *>(repdesc);
	parent.sc_repdesc_size = sizeof(repdesc);
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	strlcpy(self.dv_xname, "uhid0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	// The lowest free slot, which the attach takes next.
	void *lowest = softint_establish(SOFTINT_CLOCK, nothing, nullptr);
	KT_ASSERT(lowest != nullptr);
	softint_disestablish(lowest);
	struct uhidev_child_args uha = {&uiaa, &parent, 0};
	uhid_ca.ca_attach(nullptr, &self, &uha);
	void *other = softint_establish(SOFTINT_CLOCK, nothing, nullptr);
	KT_EXPECT(other != lowest);
	softint_disestablish(other);
	KT_EXPECT_EQ(uhid_ca.ca_detach(&self, 0), 0);
	void *again = softint_establish(SOFTINT_CLOCK, nothing, nullptr);
	KT_EXPECT(again == lowest);
	softint_disestablish(again);
}

namespace {

// Input 2 bytes, output 3, feature 4, all of vendor bytes; `id' nonzero
// puts them under that report id.
size_t
sized_desc(uint8_t *d, uint8_t id)
{
	static const uint8_t head[] = {0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01};
	static const uint8_t body[] = {
		0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08,
		0x95, 0x02, 0x09, 0x01, 0x81, 0x02,
		0x95, 0x03, 0x09, 0x02, 0x91, 0x02,
		0x95, 0x04, 0x09, 0x03, 0xb1, 0x02,
		0xc0,
	};
	size_t n = 0;
	memcpy(d + n, head, sizeof(head));
	n += sizeof(head);
	if (id != 0) {
		d[n++] = 0x85;
		d[n++] = id;
	}
	memcpy(d + n, body, sizeof(body));
	return n + sizeof(body);
}

uint8_t sized[64];

// Interface 1 of the device, a HID one, first.
const uint8_t hid_iface[] = {9, 4, 1, 0, 1, 3, 0, 0, 0, 7, 5, 0x84, 3, 8, 0, 10};

struct kuio {
	struct iovec iov;
	struct uio uio;
	kuio(void *b, size_t n, enum uio_rw rw)
	{
		iov = {b, n};
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = (int)n;
		uio.uio_rw = rw;
	}
};

// uhid0 attached for report `id' of the sized descriptor, on interface 3
// of a fresh scripted device, its bus polled: at splvm, the level it was
// at in *spl.
void
plug_sized(uint8_t id, int *spl)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	dev->device_desc.bMaxPacketSize = 64;
	tsup_usbdev_config_insert(9, hid_iface, sizeof(hid_iface));
	tsup_usbdev_accept(0x21, 0x09);
	*spl = splvm();
	KT_ASSERT_EQ(usbd_set_config_index(dev, 0, 0), NORMAL_COMPLETION);
	memset(&parent, 0, sizeof(parent));
	parent.sc_udev = dev;
	parent.sc_iface = &dev->interfaces[0];
	parent.sc_repdesc = sized;
	parent.sc_repdesc_size = (int)sized_desc(sized, id);
	memset(&uiaa, 0, sizeof(uiaa));
	uiaa.device = dev;
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	strlcpy(self.dv_xname, "uhid0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	(void)usbenv_console();
	struct uhidev_child_args uha = {&uiaa, &parent, id};
	uhid_ca.ca_attach(nullptr, &self, &uha);
	KT_EXPECT(usbenv_has_line(usbenv_console(), ": input=2, output=3, feature=4"));
}

struct req {
	uint8_t type, request;
	uint16_t value, index, len;
};

void
expect_request(int64_t from, const req &w)
{
	KT_ASSERT_EQ(tsup_usbdev_requests(), from + 1);
	const int64_t bytes[8] = {w.type, w.request, w.value & 0xff, w.value >> 8,
		w.index & 0xff, w.index >> 8, w.len & 0xff, w.len >> 8};
	for (int k = 0; k < 8; k++)
		KT_EXPECT_EQ(tsup_usbdev_request((int)from, k), bytes[k]);
}

// The ioctl records as the driver lays them out.
struct ctl_report {
	int32_t report;
	uint8_t data[1024];
};
constexpr u_long GET_REPORT_DESC = 0x44045515, SET_IMMED = 0x80045516,
	GET_REPORT = 0xc4045517, SET_REPORT = 0x84045518, GET_REPORT_ID = 0x40045519;

int
ioctl(u_long cmd, void *arg)
{
	return uhid_cdevsw.d_ioctl(UHID0, cmd, arg, 0, curlwp);
}

} // namespace

// Get and set report are class requests at the interface, the report
// type in the value's high byte and the id in its low one. With an id the
// device's answer starts with it, taken off, and an output starts with
// it; without, the bytes are the report's alone. A type that is none of
// input, output and feature, or a stalled request, is refused.
KTEST(uhid, report_requests_byte_by_byte_with_and_without_an_id)
{
	static const uint8_t ids[] = {0, 2};
	for (uint8_t id : ids) {
		int s;
		plug_sized(id, &s);
		const int extra = id != 0;
		int rid = -1;
		KT_EXPECT_EQ(ioctl(GET_REPORT_ID, &rid), 0);
		KT_EXPECT_EQ(rid, id);
		static struct ctl_report rd;
		memset(&rd, 0xee, sizeof(rd));
		KT_EXPECT_EQ(ioctl(GET_REPORT_DESC, &rd), 0);
		KT_EXPECT_EQ(rd.report, parent.sc_repdesc_size);
		KT_EXPECT_EQ(memcmp(rd.data, sized, (size_t)parent.sc_repdesc_size), 0);
		KT_EXPECT_EQ(rd.data[parent.sc_repdesc_size], 0xee);

		static const struct {
			int type, size;
		} gets[] = {{1, 2}, {3, 4}, {2, 3}};
		for (const auto &g : gets) {
			const uint8_t answer[5] = {id, 0x11, 0x22, 0x33, 0x44};
			tsup_usbdev_answer(0xa1, 0x01, g.type << 8 | id, answer + 1 - extra,
			    g.size + extra);
			tsup_usbdev_answer_times(1);
			static struct ctl_report re;
			memset(&re, 0xee, sizeof(re));
			re.report = g.type;
			const int64_t n = tsup_usbdev_requests();
			KT_EXPECT_EQ(ioctl(GET_REPORT, &re), 0);
			expect_request(n, {0xa1, 0x01, (uint16_t)(g.type << 8 | id), 1,
				(uint16_t)(g.size + extra)});
			for (int k = 0; k < g.size; k++)
				KT_EXPECT_EQ(re.data[k], answer[1 + k]);
		}
		static struct ctl_report re;
		memset(&re, 0, sizeof(re));
		re.report = 2;
		re.data[0] = 0xa1, re.data[1] = 0xb2, re.data[2] = 0xc3, re.data[3] = 0xd4;
		int64_t n = tsup_usbdev_requests();
		KT_EXPECT_EQ(ioctl(SET_REPORT, &re), 0);
		expect_request(n, {0x21, 0x09, (uint16_t)(0x200 | id), 1, (uint16_t)(3 + extra)});
		if (extra)
			KT_EXPECT_EQ(tsup_usbdev_request((int)n, 8), id);
		for (int k = 0; k < 3; k++)
			KT_EXPECT_EQ(tsup_usbdev_request((int)n, 8 + extra + k), re.data[k]);
		re.report = 3;
		n = tsup_usbdev_requests();
		KT_EXPECT_EQ(ioctl(SET_REPORT, &re), 0);
		expect_request(n, {0x21, 0x09, (uint16_t)(0x300 | id), 1, (uint16_t)(4 + extra)});
		static const int bad[] = {0, 4, -1};
		for (int type : bad) {
			re.report = type;
			n = tsup_usbdev_requests();
			KT_EXPECT_EQ(ioctl(GET_REPORT, &re), EINVAL);
			KT_EXPECT_EQ(ioctl(SET_REPORT, &re), EINVAL);
			KT_EXPECT_EQ(tsup_usbdev_requests(), n);
		}
		// Not answered: the device stalls the get; a set it refuses.
		re.report = 1;
		KT_EXPECT_EQ(ioctl(GET_REPORT, &re), EIO);
		KT_EXPECT_EQ(uhid_ca.ca_detach(&self, 0), 0);
		splx(s);
	}
}

// A write is one output report, exactly its size, as a set report; a
// read takes what reports came in, in order, up to what was asked, and
// with none waiting and no delay allowed says so. Poll and the read
// filter see the queue; writing is always possible.
KTEST(uhid, reads_queue_the_reports_and_writes_are_whole_output_reports)
{
	int s;
	plug_sized(0, &s);
	KT_ASSERT_EQ(uhid_cdevsw.d_open(UHID0, 0, 0, curlwp), 0);
	KT_EXPECT_EQ(uhid_cdevsw.d_open(UHID0, 0, 0, curlwp), EBUSY);
	uint8_t out[4] = {1, 2, 3, 4};
	static const size_t wrong[] = {0, 2, 4};
	for (size_t len : wrong) {
		kuio w(out, len, UIO_WRITE);
		const int64_t n = tsup_usbdev_requests();
		KT_EXPECT_EQ(uhid_cdevsw.d_write(UHID0, &w.uio, 0), EINVAL);
		KT_EXPECT_EQ(tsup_usbdev_requests(), n);
	}
	kuio w(out, 3, UIO_WRITE);
	int64_t n = tsup_usbdev_requests();
	KT_EXPECT_EQ(uhid_cdevsw.d_write(UHID0, &w.uio, 0), 0);
	KT_EXPECT_EQ(w.uio.uio_resid, 0);
	expect_request(n, {0x21, 0x09, 0x200, 1, 3});
	for (int k = 0; k < 3; k++)
		KT_EXPECT_EQ(tsup_usbdev_request((int)n, 8 + k), out[k]);

	uint8_t in[8];
	memset(in, 0xee, sizeof(in));
	kuio r0(in, sizeof(in), UIO_READ);
	KT_EXPECT_EQ(uhid_cdevsw.d_read(UHID0, &r0.uio, IO_NDELAY), EWOULDBLOCK);
	KT_EXPECT_EQ(uhid_cdevsw.d_poll(UHID0, POLLIN | POLLOUT, curlwp), POLLOUT);
	static struct knote kn;
	memset(&kn, 0, sizeof(kn));
	kn.kn_filter = EVFILT_READ;
	KT_ASSERT_EQ(uhid_cdevsw.d_kqfilter(UHID0, &kn), 0);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 0);
	struct uhidev_child *child = (struct uhidev_child *)softc;
	uint8_t rep1[2] = {0x10, 0x20}, rep2[2] = {0x30, 0x40};
	child->sc_intr(child, rep1, 2);
	child->sc_intr(child, rep2, 2);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 1);
	KT_EXPECT_EQ(kn.kn_data, 4);
	KT_EXPECT_EQ(uhid_cdevsw.d_poll(UHID0, POLLIN | POLLRDNORM, curlwp), POLLIN | POLLRDNORM);
	kuio r1(in, 3, UIO_READ);
	KT_EXPECT_EQ(uhid_cdevsw.d_read(UHID0, &r1.uio, IO_NDELAY), 0);
	KT_EXPECT_EQ(r1.uio.uio_resid, 0);
	KT_EXPECT_EQ(in[0], 0x10);
	KT_EXPECT_EQ(in[1], 0x20);
	KT_EXPECT_EQ(in[2], 0x30);
	KT_EXPECT_EQ(in[3], 0xee);
	kuio r2(in, sizeof(in), UIO_READ);
	KT_EXPECT_EQ(uhid_cdevsw.d_read(UHID0, &r2.uio, IO_NDELAY), 0);
	KT_EXPECT_EQ(r2.uio.uio_resid, (int)sizeof(in) - 1);
	KT_EXPECT_EQ(in[0], 0x40);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 0);
	kn.kn_fop->f_detach(&kn);
	struct knote wk;
	memset(&wk, 0, sizeof(wk));
	wk.kn_filter = EVFILT_WRITE;
	KT_ASSERT_EQ(uhid_cdevsw.d_kqfilter(UHID0, &wk), 0);
	KT_EXPECT_EQ(wk.kn_fop->f_event(&wk, 0), 1);
	wk.kn_fop->f_detach(&wk);
	wk.kn_filter = EVFILT_SIGNAL;
	KT_EXPECT_EQ(uhid_cdevsw.d_kqfilter(UHID0, &wk), EINVAL);

	// Immediate mode: a read is a get report of the input, answered
	// first when set.
	int on = 1;
	KT_EXPECT_EQ(ioctl(SET_IMMED, &on), EOPNOTSUPP);
	const uint8_t now[2] = {0x5a, 0xa5};
	tsup_usbdev_answer(0xa1, 0x01, 0x100, now, 2);
	tsup_usbdev_answer_times(2);
	n = tsup_usbdev_requests();
	KT_EXPECT_EQ(ioctl(SET_IMMED, &on), 0);
	expect_request(n, {0xa1, 0x01, 0x100, 1, 2});
	memset(in, 0xee, sizeof(in));
	kuio r3(in, sizeof(in), UIO_READ);
	n = tsup_usbdev_requests();
	KT_EXPECT_EQ(uhid_cdevsw.d_read(UHID0, &r3.uio, IO_NDELAY), 0);
	expect_request(n, {0xa1, 0x01, 0x100, 1, 2});
	KT_EXPECT_EQ(r3.uio.uio_resid, (int)sizeof(in) - 2);
	KT_EXPECT_EQ(in[0], 0x5a);
	KT_EXPECT_EQ(in[1], 0xa5);
	int off = 0;
	KT_EXPECT_EQ(ioctl(SET_IMMED, &off), 0);
	kuio r4(in, sizeof(in), UIO_READ);
	n = tsup_usbdev_requests();
	KT_EXPECT_EQ(uhid_cdevsw.d_read(UHID0, &r4.uio, IO_NDELAY), EWOULDBLOCK);
	KT_EXPECT_EQ(tsup_usbdev_requests(), n);

	KT_EXPECT_EQ(uhid_cdevsw.d_close(UHID0, 0, 0, curlwp), 0);
	KT_EXPECT_EQ(uhid_ca.ca_detach(&self, 0), 0);
	splx(s);
}

// One process takes the signal at a time; the owner it names must be
// itself. Deactivated, the device refuses ioctls, opens and polls.
KTEST(uhid, the_signal_owner_and_a_deactivated_device)
{
	int s;
	plug_sized(0, &s);
	KT_ASSERT_EQ(uhid_cdevsw.d_open(UHID0, 0, 0, curlwp), 0);
	int zero = 0, one = 1;
	KT_EXPECT_EQ(ioctl(FIONBIO, &one), 0);
	int pid = curlwp->l_proc->p_pid;
	KT_EXPECT_EQ(ioctl(FIOSETOWN, &pid), EINVAL);
	KT_EXPECT_EQ(ioctl(FIOASYNC, &one), 0);
	KT_EXPECT_EQ(ioctl(FIOASYNC, &one), EBUSY);
	KT_EXPECT_EQ(ioctl(FIOSETOWN, &pid), 0);
	if (curlwp->l_proc->p_pgrp != nullptr) {
		int pg = curlwp->l_proc->p_pgrp->pg_id;
		KT_EXPECT_EQ(ioctl(TIOCSPGRP, &pg), 0);
		int neg = -pg;
		KT_EXPECT_EQ(ioctl(FIOSETOWN, &neg), 0);
		int other = pg + 1000;
		KT_EXPECT_EQ(ioctl(TIOCSPGRP, &other), EPERM);
		int stranger = pid + 1000;
		if (stranger != pg && -stranger != pg)
			KT_EXPECT_EQ(ioctl(FIOSETOWN, &stranger), EPERM);
	}
	KT_EXPECT_EQ(ioctl(FIOASYNC, &zero), 0);
	KT_EXPECT_EQ(ioctl(TIOCSPGRP, &pid), EINVAL);
	KT_EXPECT_EQ(ioctl(FIOASYNC, &one), 0);
	KT_EXPECT_EQ(uhid_cdevsw.d_close(UHID0, 0, 0, curlwp), 0);
	// Close forgets the owner: another may take it.
	KT_ASSERT_EQ(uhid_cdevsw.d_open(UHID0, 0, 0, curlwp), 0);
	KT_EXPECT_EQ(ioctl(FIOASYNC, &one), 0);
	KT_EXPECT_EQ(uhid_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(uhid_ca.ca_activate(&self, (enum devact_t)1), EOPNOTSUPP);
	KT_EXPECT_EQ(ioctl(FIONBIO, &one), EIO);
	uint8_t out[3] = {};
	kuio w(out, 3, UIO_WRITE);
	KT_EXPECT_EQ(uhid_cdevsw.d_write(UHID0, &w.uio, 0), EIO);
	KT_EXPECT_EQ(uhid_cdevsw.d_poll(UHID0, POLLOUT, curlwp), POLLHUP);
	struct knote kn;
	memset(&kn, 0, sizeof(kn));
	KT_EXPECT_EQ(uhid_cdevsw.d_kqfilter(UHID0, &kn), ENXIO);
	KT_EXPECT_EQ(uhid_cdevsw.d_close(UHID0, 0, 0, curlwp), 0);
	KT_EXPECT_EQ(uhid_cdevsw.d_open(UHID0, 0, 0, curlwp), ENXIO);
	KT_EXPECT_EQ(uhid_ca.ca_detach(&self, 0), 0);
	splx(s);
	// The match: a config flag makes it the first choice.
	struct cfdata cf;
	memset(&cf, 0, sizeof(cf));
	KT_EXPECT_EQ(uhid_ca.ca_match(nullptr, &cf, nullptr), 2);
	cf.cf_flags = 1;
	KT_EXPECT_EQ(uhid_ca.ca_match(nullptr, &cf, nullptr), UMATCH_HIGHEST);
	KT_EXPECT_EQ(uhid_ca.ca_match(nullptr, nullptr, nullptr), 2);
}
