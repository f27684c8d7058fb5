// The generic device's configuration requests on a scripted device (39
// bytes: interface 0 with bulk IN 1, OUT 2 and interrupt IN 3) whose
// whole descriptor, read for another configuration than the current one,
// claims a different total length than its header did; and setting its
// configuration to none and back.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/fcntl.h"
#include "sys/conf.h"
#include "sys/lwp.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/ugen.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/support/tsup_usbdev.h"
#include "tests/support/tsup_user.h"
#include "sys/kmem.h"
#include "sys/uio.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/intr.h"
#include "sys/event.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "dev/usb/usbdi_util.h"
#include "machine/intr.h"

extern struct cfattach ugen_ca;
extern const struct cdevsw ugen_cdevsw;

namespace {

struct device self;
device_t units[1] = {&self};

// A user page at UBASE for the descriptor handed out; kernel memory sits
// in the section window at 0xC0000000 + physical.
constexpr vaddr_t UBASE = 0x10000;
uint8_t *upage;

void
user_setup(void)
{
	if (upage != nullptr)
		return;
	const vaddr_t mem = (vaddr_t)kmem_zalloc(3 * PAGE_SIZE, KM_SLEEP);
	const vaddr_t l2 = (mem + PAGE_SIZE - 1) & ~(vaddr_t)(PAGE_SIZE - 1);
	const vaddr_t pg = l2 + PAGE_SIZE;
	tsup_user_table(UBASE, l2 - 0xC0000000u, 0);
	tsup_user_page((uint32_t *)l2, UBASE, pg - 0xC0000000u);
	tsup_user_flush();
	upage = (uint8_t *)pg;
}

} // namespace

struct cfdriver ugen_cd = {{nullptr, nullptr}, {nullptr}, units, "ugen", DV_DULL, 1, nullptr};

// The whole descriptor says 38, 39 or 40 bytes, or far more, where its
// header said 39: the copy handed out and the walks over it never go
// past the 39 bytes read.
KTEST(ugen, a_whole_descriptor_longer_than_its_header_said_is_cut_to_what_was_read)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	user_setup();
	const int s = splvm();
	alignas(8) static uint8_t sc[65536];
	KT_ASSERT(ugen_ca.ca_devsize <= sizeof(sc));
	memset(&self, 0, sizeof(self));
	snprintf(self.dv_xname, sizeof(self.dv_xname), "ugen0");
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = sc;
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.device = dev;
	ugen_ca.ca_attach(nullptr, &self, &uaa);
	KT_ASSERT(dev->config_desc != nullptr);
	// The device's own configuration, as its header says.
	uint8_t whole[39];
	memcpy(whole, dev->config_desc, sizeof(whole));
	KT_ASSERT_EQ(UGETW(whole + 2), 39);
	static const struct {
		uint16_t claimed;	// wTotalLength of the whole read
		size_t out;		// bytes handed out of 256 asked
	} cases[] = {{38, 38}, {39, 39}, {40, 39}, {200, 39}, {0xffff, 39}};
	for (const auto &c : cases) {
		uint8_t full[39];
		memcpy(full, whole, sizeof(full));
		USETW(full + 2, c.claimed);
		// The header's read takes the later answer, the whole read the first.
		tsup_usbdev_answer(0x80, 6, 0x0200, full, sizeof(full));
		tsup_usbdev_answer_times(1);
		tsup_usbdev_answer(0x80, 6, 0x0200, whole, 9);
		tsup_usbdev_answer_times(1);
		uint8_t *out = upage;
		memset(out, 0xee, 256);
		struct usb_full_desc fd;
		fd.ufd_config_index = 0;
		fd.ufd_size = 256;
		fd.ufd_data = (uint32_t)UBASE;
		KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(makedev(0, 0), UGENIOC_FULL_DESC, &fd, FREAD,
		    curlwp), 0);
		// Nothing past what was read reaches the caller.
		KT_EXPECT_NE(out[c.out - 1], 0xee);
		KT_EXPECT_EQ(out[c.out], 0xee);
		KT_EXPECT_EQ(memcmp(out + 4, whole + 4, c.out - 4), 0);
		// Interface 0 has one setting, found within the bytes read.
		tsup_usbdev_answer(0x80, 6, 0x0200, full, sizeof(full));
		tsup_usbdev_answer_times(1);
		tsup_usbdev_answer(0x80, 6, 0x0200, whole, 9);
		tsup_usbdev_answer_times(1);
		struct usb_alt_interface ai;
		memset(&ai, 0, sizeof(ai));
		ai.uai_config_index = 0;
		ai.uai_interface_index = 0;
		KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(makedev(0, 0), UGENIOC_COUNT_ALTS, &ai, FREAD,
		    curlwp), 0);
		KT_EXPECT_EQ(ai.uai_alt_no, 1);
	}
	splx(s);
	usbenv_console();
}

// Setting the configuration: refused without write access; 0 leaves the
// device unconfigured and its endpoints gone, its own value again brings
// them back.
KTEST(ugen, set_configuration_to_none_and_back)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	const int s = splvm();
	alignas(8) static uint8_t sc[65536];
	KT_ASSERT(ugen_ca.ca_devsize <= sizeof(sc));
	memset(&self, 0, sizeof(self));
	snprintf(self.dv_xname, sizeof(self.dv_xname), "ugen0");
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = sc;
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.device = dev;
	ugen_ca.ca_attach(nullptr, &self, &uaa);
	KT_ASSERT(dev->config_desc != nullptr);
	const int value = dev->config_value;
	int32_t conf = 0;
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(makedev(0, 0), UGENIOC_SET_CONFIG, &conf, FREAD, curlwp),
	    EPERM);
	KT_EXPECT(dev->config_desc != nullptr);
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(makedev(0, 0), UGENIOC_SET_CONFIG, &conf, FWRITE,
	    curlwp), 0);
	KT_EXPECT(dev->config_desc == nullptr);
	int32_t n = -1;
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(makedev(0, 0), UGENIOC_GET_CONFIG, &n, FREAD, curlwp), 0);
	KT_EXPECT_EQ(n, 0);
	conf = value;
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(makedev(0, 0), UGENIOC_SET_CONFIG, &conf, FWRITE,
	    curlwp), 0);
	KT_EXPECT(dev->config_desc != nullptr);
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(makedev(0, 0), UGENIOC_GET_CONFIG, &n, FREAD, curlwp), 0);
	KT_EXPECT_EQ(n, value);
	splx(s);
	usbenv_console();
}

// The endpoint commands on the bulk IN endpoint 1 opened for reading:
// its timeout and short-transfer flag are taken, read-ahead options on its
// missing OUT half refused; after detach (which succeeds) nothing opens.
KTEST(ugen, endpoint_commands_need_an_open_pipe_and_detach_closes_the_device)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	const int s = splvm();
	alignas(8) static uint8_t sc[65536];
	KT_ASSERT(ugen_ca.ca_devsize <= sizeof(sc));
	memset(sc, 0, sizeof(sc));
	memset(&self, 0, sizeof(self));
	snprintf(self.dv_xname, sizeof(self.dv_xname), "ugen0");
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = sc;
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.device = dev;
	ugen_ca.ca_attach(nullptr, &self, &uaa);
	KT_ASSERT(dev->config_desc != nullptr);
	int32_t v = 1000;
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(makedev(0, 0), UGENIOC_TIMEOUT, &v, FREAD, curlwp), 0);
	const dev_t ep1 = makedev(0, 1);
	v = 1;
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_SHORT_OK, &v, FREAD, curlwp), EINVAL);
	KT_ASSERT(ugen_cdevsw.d_open(ep1, FREAD, 0, curlwp) == 0);
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_TIMEOUT, &v, FREAD, curlwp), 0);
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_SHORT_OK, &v, FREAD, curlwp), 0);
	struct usb_bulk_ra_wb_opt opt = {1024, 64};
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_WRITE_BEHIND_OPT, &opt, FREAD, curlwp),
	    EINVAL);
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_READ_AHEAD_OPT, &opt, FREAD, curlwp), 0);
	KT_EXPECT_EQ(ugen_cdevsw.d_close(ep1, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(ugen_ca.ca_detach(&self, 0), 0);
	KT_EXPECT_EQ(ugen_cdevsw.d_open(makedev(0, 0), FREAD, 0, curlwp), ENXIO);
	splx(s);
	usbenv_console();
}

namespace {

alignas(8) uint8_t ugen_rec[65536];
constexpr int NDELAY = 0x100;	// the read flag of a non-blocking descriptor

// The generic device attached to the scripted device at dev; the caller
// holds the bus's interrupt out, as a polling bus needs.
void
ugen_up(struct usb_device *dev)
{
	KT_EXPECT(ugen_ca.ca_devsize <= sizeof(ugen_rec));
	memset(ugen_rec, 0, sizeof(ugen_rec));
	memset(&self, 0, sizeof(self));
	snprintf(self.dv_xname, sizeof(self.dv_xname), "ugen0");
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = ugen_rec;
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.device = dev;
	ugen_ca.ca_attach(nullptr, &self, &uaa);
}

// A read or write of len bytes at buf through the endpoint's device; the
// error and the bytes moved.
int
rw(dev_t d, bool read, uint8_t *buf, size_t len, int flag, size_t *moved)
{
	struct iovec iov = {buf, len};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (int)len;
	uio.uio_rw = read ? UIO_READ : UIO_WRITE;
	const int e = read ? ugen_cdevsw.d_read(d, &uio, flag) : ugen_cdevsw.d_write(d, &uio, flag);
	*moved = len - (size_t)uio.uio_resid;
	return e;
}

} // namespace

// Bulk reads without buffering go in pieces of 1024 bytes; a short piece
// ends a read, and without the short-transfer flag fails it.
KTEST(ugen, unbuffered_bulk_reads_by_the_piece)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	const int s = splvm();
	ugen_up(dev);
	KT_ASSERT(dev->config_desc != nullptr);
	const dev_t ep1 = makedev(0, 1), ep2 = makedev(0, 2), ep3 = makedev(0, 3);
	KT_ASSERT_EQ(ugen_cdevsw.d_open(ep1, FREAD, 0, curlwp), 0);
	KT_ASSERT_EQ(ugen_cdevsw.d_open(ep2, FWRITE, 0, curlwp), 0);
	int32_t v = 200;
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_TIMEOUT, &v, FREAD, curlwp), 0);
	v = 1;
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_SHORT_OK, &v, FREAD, curlwp), 0);
	static uint8_t buf[4096];
	size_t moved = 0;
	static const struct {
		uint32_t ready[2];	// what the device has, in two transfers
		size_t asked, got;
	} reads[] = {
		{{1023, 0}, 4096, 1023},
		{{1024, 10}, 4096, 1034},
		{{1024, 1024}, 2048, 2048},
		{{1025, 0}, 1025, 1025},
	};
	for (const auto &r : reads) {
		uint32_t seed = 11;
		for (uint32_t n : r.ready)
			if (n != 0) {
				tsup_usbdev_in(0x81, n, seed);
				seed += 100;
			}
		memset(buf, 0, sizeof(buf));
		size_t moved = 0;
		KT_EXPECT_EQ(rw(ep1, true, buf, r.asked, 0, &moved), 0);
		KT_EXPECT_EQ(moved, r.got);
		// Byte i of each transfer is i plus its seed.
		uint32_t at = 0, sd = 11;
		bool same = true;
		for (uint32_t n : r.ready) {
			for (uint32_t i = 0; i < n && at < r.got; i++, at++)
				same = same && buf[at] == (uint8_t)(i + sd);
			sd += 100;
		}
		KT_EXPECT(same);
	}
	// Nothing to read: the endpoint's time-out; interrupt IN without
	// data and without waiting: would block.
	KT_EXPECT_EQ(rw(ep1, true, buf, 64, 0, &moved), ETIMEDOUT);
	KT_ASSERT_EQ(ugen_cdevsw.d_open(ep3, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(rw(ep3, true, buf, 8, NDELAY, &moved), EWOULDBLOCK);
	KT_EXPECT_EQ(ugen_cdevsw.d_close(ep3, FREAD, 0, curlwp), 0);
	// A short piece without the flag fails the read.
	v = 0;
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_SHORT_OK, &v, FREAD, curlwp), 0);
	tsup_usbdev_in(0x81, 100, 1);
	KT_EXPECT_EQ(rw(ep1, true, buf, 512, 0, &moved), EIO);

	// The control endpoint has no data device; an IN endpoint no write.
	KT_EXPECT_EQ(rw(makedev(0, 0), true, buf, 8, 0, &moved), ENODEV);
	KT_EXPECT_EQ(rw(makedev(0, 0), false, buf, 8, 0, &moved), ENODEV);
	usbenv_console();
	KT_EXPECT_EQ(rw(ep1, false, buf, 8, 0, &moved), EIO);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "ugenwrite: no edesc"));
	KT_EXPECT_EQ(ugen_cdevsw.d_close(ep1, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(ugen_cdevsw.d_close(ep2, FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(ugen_ca.ca_detach(&self, 0), 0);
	splx(s);
	usbenv_console();
}

namespace {

int
ctl(u_long cmd, void *arg, int flag = FREAD | FWRITE)
{
	return ugen_cdevsw.d_ioctl(makedev(0, 0), cmd, arg, flag, curlwp);
}

// Interface 0's second setting (alternate 1): one interrupt IN endpoint 4
// of 8 bytes every 10 frames, put after the device's own 39 bytes.
const uint8_t alt1[] = {9, 4, 0, 1, 1, 0xfe, 1, 2, 0, 7, 5, 0x84, 3, 8, 0, 10};

} // namespace

// The descriptor requests by configuration, interface, setting and
// endpoint index, one below, at and one past each end.
KTEST(ugen, descriptors_by_every_index)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	tsup_usbdev_config_insert(39, alt1, sizeof(alt1));
	const int s = splvm();
	ugen_up(dev);
	KT_ASSERT(dev->config_desc != nullptr);
	KT_ASSERT_EQ(UGETW(dev->config_desc->wTotalLength), 55);
	static const struct {
		int cfg, ifc;
		int err, n;
	} alts[] = {
		{-1, 0, 0, 2}, {0, 0, 0, 2}, {0, 1, EINVAL, 0}, {-1, 1, EINVAL, 0},
		{1, 0, EINVAL, 0}, {-2, 0, EINVAL, 0},
	};
	for (const auto &c : alts) {
		struct usb_alt_interface ai = {c.cfg, c.ifc, -7};
		KT_EXPECT_EQ(ctl(UGENIOC_COUNT_ALTS, &ai), c.err);
		KT_EXPECT_EQ(ai.uai_alt_no, c.err == 0 ? c.n : -7);
	}
	static const struct {
		int cfg;
		int err;
	} cfgs[] = {{-1, 0}, {0, 0}, {1, EINVAL}, {-2, EINVAL}};
	for (const auto &c : cfgs) {
		struct usb_config_desc cd;
		memset(&cd, 0xee, sizeof(cd));
		cd.ucd_config_index = c.cfg;
		KT_EXPECT_EQ(ctl(UGENIOC_CONFIG_DESC, &cd), c.err);
		if (c.err != 0)
			continue;
		KT_EXPECT_EQ(cd.ucd_desc.bLength, 9);
		KT_EXPECT_EQ(cd.ucd_desc.bDescriptorType, 2);
		KT_EXPECT_EQ(UGETW(cd.ucd_desc.wTotalLength), 55);
		KT_EXPECT_EQ(cd.ucd_desc.bNumInterface, 1);
		KT_EXPECT_EQ(cd.ucd_desc.bConfigurationValue, 1);
		KT_EXPECT_EQ(cd.ucd_desc.bmAttributes, 0x80);
		KT_EXPECT_EQ(cd.ucd_desc.bMaxPower, 50);
	}
	// Interface descriptors: {config, interface, setting} -> endpoints and
	// class of the setting found.
	static const struct {
		int cfg, ifc, alt;
		int err, alt_no, neps, cls;
	} ifcs[] = {
		{-1, 0, -1, 0, 0, 3, 0xff}, {0, 0, 0, 0, 0, 3, 0xff}, {0, 0, 1, 0, 1, 1, 0xfe},
		{-1, 0, 1, 0, 1, 1, 0xfe}, {0, 0, 2, EINVAL, 0, 0, 0}, {0, 1, 0, EINVAL, 0, 0, 0},
		{-1, 1, -1, EINVAL, 0, 0, 0}, {1, 0, 0, EINVAL, 0, 0, 0},
	};
	for (const auto &c : ifcs) {
		struct usb_interface_desc id;
		memset(&id, 0, sizeof(id));
		id.uid_config_index = c.cfg;
		id.uid_interface_index = c.ifc;
		id.uid_alt_index = c.alt;
		KT_EXPECT_EQ(ctl(UGENIOC_IFACE_DESC, &id), c.err);
		if (c.err != 0)
			continue;
		KT_EXPECT_EQ(id.uid_desc.bInterfaceNumber, 0);
		KT_EXPECT_EQ(id.uid_desc.bAlternateSetting, c.alt_no);
		KT_EXPECT_EQ(id.uid_desc.bNumEndpoints, c.neps);
		KT_EXPECT_EQ(id.uid_desc.bInterfaceClass, c.cls);
	}
	// Endpoint descriptors: {config, interface, setting, index} -> address,
	// attributes, packet size, interval.
	static const struct {
		int cfg, ifc, alt, ep;
		int err, addr, attr, mps, ival;
	} eps[] = {
		{-1, 0, -1, 0, 0, 0x81, 2, 512, 0}, {-1, 0, -1, 1, 0, 0x02, 2, 512, 0},
		{-1, 0, -1, 2, 0, 0x83, 3, 64, 4}, {-1, 0, -1, 3, EINVAL, 0, 0, 0, 0},
		{0, 0, 1, 0, 0, 0x84, 3, 8, 10}, {0, 0, 1, 1, EINVAL, 0, 0, 0, 0},
		{0, 0, 2, 0, EINVAL, 0, 0, 0, 0}, {0, 1, 0, 0, EINVAL, 0, 0, 0, 0},
		{1, 0, 0, 0, EINVAL, 0, 0, 0, 0},
	};
	for (const auto &c : eps) {
		struct usb_endpoint_desc ed;
		memset(&ed, 0, sizeof(ed));
		ed.ued_config_index = c.cfg;
		ed.ued_interface_index = c.ifc;
		ed.ued_alt_index = c.alt;
		ed.ued_endpoint_index = c.ep;
		KT_EXPECT_EQ(ctl(UGENIOC_EP_DESC, &ed), c.err);
		if (c.err != 0)
			continue;
		KT_EXPECT_EQ(ed.ued_desc.bLength, 7);
		KT_EXPECT_EQ(ed.ued_desc.bEndpointAddress, c.addr);
		KT_EXPECT_EQ(ed.ued_desc.bmAttributes, c.attr);
		KT_EXPECT_EQ(UGETW(ed.ued_desc.wMaxPacketSize), c.mps);
		KT_EXPECT_EQ(ed.ued_desc.bInterval, c.ival);
	}
	// String descriptors: the language list, one string, a missing one.
	const uint8_t ab[] = {6, 3, 'A', 0, 'b', 0};
	tsup_usbdev_answer(0x80, 6, 0x0301, ab, sizeof(ab));
	static const struct {
		int index, lang;
		int err, len;
		uint16_t first;
	} strs[] = {{0, 0, 0, 4, 0x0409}, {1, 0x0409, 0, 6, 'A'}, {7, 0x0409, EINVAL, 0, 0}};
	for (const auto &c : strs) {
		struct usb_string_desc sd;
		memset(&sd, 0, sizeof(sd));
		sd.usd_string_index = c.index;
		sd.usd_language_id = c.lang;
		KT_EXPECT_EQ(ctl(UGENIOC_STRING_DESC, &sd), c.err);
		if (c.err != 0)
			continue;
		KT_EXPECT_EQ(sd.usd_desc.bLength, c.len);
		KT_EXPECT_EQ(sd.usd_desc.bDescriptorType, 3);
		KT_EXPECT_EQ(UGETW(sd.usd_desc.bString[0]), c.first);
	}
	// The device descriptor is the record's own.
	struct usb_device_descriptor dd;
	memset(&dd, 0xee, sizeof(dd));
	KT_EXPECT_EQ(ctl(UGENIOC_DEVICE_DESC, &dd), 0);
	KT_EXPECT_EQ(memcmp(&dd, &dev->device_desc, sizeof(dd)), 0);
	KT_EXPECT_EQ(ugen_ca.ca_detach(&self, 0), 0);
	splx(s);
	usbenv_console();
}

// Alternate settings: read and set by interface, refused without write
// access, past the last interface or setting; the endpoints that open
// follow the setting, and the device sees each SET_INTERFACE.
KTEST(ugen, alternate_settings_choose_the_endpoints)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	tsup_usbdev_config_insert(39, alt1, sizeof(alt1));
	const int s = splvm();
	ugen_up(dev);
	KT_ASSERT(dev->config_desc != nullptr);
	static const struct {
		int ifc, alt, flag;
		int err, now;		// the setting read back after
		bool ep4, ep1;		// endpoints 4 IN and 1 IN open
	} sets[] = {
		{0, 1, FREAD, EPERM, 0, false, true},
		{0, 1, FWRITE, 0, 1, true, false},
		{0, 2, FWRITE, EINVAL, 1, true, false},
		{1, 0, FWRITE, EINVAL, 1, true, false},
		{-1, 0, FWRITE, EINVAL, 1, true, false},
		{0, 0, FWRITE, 0, 0, false, true},
	};
	for (const auto &c : sets) {
		const int64_t before = tsup_usbdev_requests();
		struct usb_alt_interface ai = {0, c.ifc, c.alt};
		KT_EXPECT_EQ(ctl(UGENIOC_SET_ALT, &ai, c.flag), c.err);
		if (c.err == 0) {
			KT_ASSERT_EQ(tsup_usbdev_requests(), before + 1);
			static const uint8_t want[8] = {0x01, 11, 0, 0, 0, 0, 0, 0};
			for (int k = 0; k < 8; k++)
				KT_EXPECT_EQ(tsup_usbdev_request((int)before, k),
				    k == 2 ? c.alt : want[k]);
		} else {
			KT_EXPECT_EQ(tsup_usbdev_requests(), before);
		}
		struct usb_alt_interface got = {0, 0, -7};
		KT_EXPECT_EQ(ctl(UGENIOC_GET_ALT, &got, FREAD), 0);
		KT_EXPECT_EQ(got.uai_alt_no, c.now);
		const dev_t ep4 = makedev(0, 4), ep1 = makedev(0, 1);
		const int e4 = ugen_cdevsw.d_open(ep4, FREAD, 0, curlwp);
		KT_EXPECT_EQ(e4, c.ep4 ? 0 : ENXIO);
		if (e4 == 0)
			KT_EXPECT_EQ(ugen_cdevsw.d_close(ep4, FREAD, 0, curlwp), 0);
		const int e1 = ugen_cdevsw.d_open(ep1, FREAD, 0, curlwp);
		KT_EXPECT_EQ(e1, c.ep1 ? 0 : ENXIO);
		if (e1 == 0)
			KT_EXPECT_EQ(ugen_cdevsw.d_close(ep1, FREAD, 0, curlwp), 0);
	}
	// Past the last interface, and before the first.
	static const int past[] = {1, -1};
	for (int ifc : past) {
		struct usb_alt_interface got = {0, ifc, -7};
		KT_EXPECT_EQ(ctl(UGENIOC_GET_ALT, &got, FREAD), EINVAL);
		KT_EXPECT_EQ(got.uai_alt_no, -7);
	}
	KT_EXPECT_EQ(ugen_ca.ca_detach(&self, 0), 0);
	splx(s);
	usbenv_console();
}

// Control requests through the control endpoint: refused without write
// access, for the three requests that would change the device under the
// stack (by type and number both), and at 32768 bytes; passed on whole
// otherwise, with the length the device gave and only that copied out.
KTEST(ugen, control_requests_pass_or_are_refused_by_type_number_and_length)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	user_setup();
	tsup_usbdev_accept(0x01, 5);
	tsup_usbdev_accept(0x00, 11);
	tsup_usbdev_accept(0x01, 9);
	tsup_usbdev_accept(0x40, 0x21);
	const int s = splvm();
	ugen_up(dev);
	KT_ASSERT(dev->config_desc != nullptr);
	// The control endpoint's time-out is the requests' own.
	int32_t ms = 1000;
	KT_EXPECT_EQ(ctl(UGENIOC_TIMEOUT, &ms), 0);
	static const uint8_t out4[4] = {0xa1, 0xb2, 0xc3, 0xd4};
	static const uint8_t devd[18] = {18, 1, 0x00, 0x02, 0xff, 0, 0, 64, 0x34, 0x12, 0x78,
	    0x56, 0x00, 0x01, 1, 2, 3, 1};
	static const struct {
		int flag;
		uint8_t type, req;
		uint16_t value, index, len;
		int xflags;
		int err, actlen;
		int sent;		// requests the device sees (a stall: its recovery too)
	} reqs[] = {
		{FREAD, 0xc0, 0x21, 0, 0, 4, 0, EPERM, 0, 0},
		{FREAD | FWRITE, 0x00, 5, 9, 0, 0, 0, EINVAL, 0, 0},
		{FREAD | FWRITE, 0x00, 9, 1, 0, 0, 0, EINVAL, 0, 0},
		{FREAD | FWRITE, 0x01, 11, 1, 0, 0, 0, EINVAL, 0, 0},
		{FWRITE, 0x01, 5, 9, 0, 0, 0, 0, 0, 1},
		{FWRITE, 0x00, 11, 1, 0, 0, 0, 0, 0, 1},
		{FWRITE, 0x01, 9, 1, 0, 0, 0, 0, 0, 1},
		{FWRITE, 0x80, 6, 0x0100, 0, 18, 0, 0, 18, 1},
		{FWRITE, 0x80, 6, 0x0100, 0, 8, 0, 0, 8, 1},
		{FWRITE, 0x80, 6, 0x0100, 0, 64, XFER_SHORT_OK, 0, 18, 1},
		{FWRITE, 0x80, 6, 0x0100, 0, 32767, XFER_SHORT_OK, 0, 18, 1},
		{FWRITE, 0x80, 6, 0x0100, 0, 32768, XFER_SHORT_OK, EINVAL, 0, 0},
		{FWRITE, 0x40, 0x21, 0x1234, 0x0056, 4, 0, 0, 4, 1},
		{FWRITE, 0x40, 0x22, 0x1234, 0x0056, 4, 0, EIO, 0, 2},
	};
	for (const auto &c : reqs) {
		memset(upage, 0xee, 64);
		memcpy(upage, out4, sizeof(out4));
		struct usb_ctl_request ur;
		memset(&ur, 0, sizeof(ur));
		ur.ucr_request.bmRequestType = c.type;
		ur.ucr_request.bRequest = c.req;
		USETW(ur.ucr_request.wValue, c.value);
		USETW(ur.ucr_request.wIndex, c.index);
		USETW(ur.ucr_request.wLength, c.len);
		ur.ucr_data = (uint32_t)UBASE;
		ur.ucr_flags = c.xflags;
		ur.ucr_actlen = -5;
		const int64_t before = tsup_usbdev_requests();
		KT_EXPECT_EQ(ctl(UGENIOC_REQUEST, &ur, c.flag), c.err);
		KT_EXPECT_EQ(tsup_usbdev_requests() - before, c.sent);
		if (c.sent == 0) {
			KT_EXPECT_EQ(ur.ucr_actlen, -5);
			continue;
		}
		const uint8_t setup[8] = {c.type, c.req, (uint8_t)c.value, (uint8_t)(c.value >> 8),
		    (uint8_t)c.index, (uint8_t)(c.index >> 8), (uint8_t)c.len,
		    (uint8_t)(c.len >> 8)};
		for (int k = 0; k < 8; k++)
			KT_EXPECT_EQ(tsup_usbdev_request((int)before, k), setup[k]);
		if (c.err != 0)
			continue;
		KT_EXPECT_EQ(ur.ucr_actlen, c.actlen);
		if (c.type & 0x80) {
			// What the device gave, and not a byte past it.
			KT_EXPECT_EQ(memcmp(upage, devd, (size_t)c.actlen), 0);
			KT_EXPECT_EQ(upage[c.actlen], c.actlen < 4 ? out4[c.actlen] : 0xee);
		} else {
			for (int k = 0; k < c.len; k++)
				KT_EXPECT_EQ(tsup_usbdev_request((int)before, 8 + k), out4[k]);
			KT_EXPECT_EQ(tsup_usbdev_request((int)before, 8 + c.len), -1);
		}
	}
	KT_EXPECT_EQ(ugen_ca.ca_detach(&self, 0), 0);
	splx(s);
	usbenv_console();
}

// Read-ahead and write-behind options: buffer 1 to 1 MiB, pieces 1 to the
// buffer; each half's option only on an open half; other endpoint
// commands refused on an endpoint, endpoint commands on the control one.
KTEST(ugen, buffering_options_by_their_bounds)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	const int s = splvm();
	ugen_up(dev);
	KT_ASSERT(dev->config_desc != nullptr);
	const dev_t ep1 = makedev(0, 1), ep2 = makedev(0, 2);
	// Not open yet: no option taken.
	struct usb_bulk_ra_wb_opt early = {64, 64};
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_READ_AHEAD_OPT, &early, FREAD, curlwp),
	    EINVAL);
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep2, UGENIOC_WRITE_BEHIND_OPT, &early, FWRITE, curlwp),
	    EINVAL);
	KT_ASSERT_EQ(ugen_cdevsw.d_open(ep1, FREAD, 0, curlwp), 0);
	KT_ASSERT_EQ(ugen_cdevsw.d_open(ep2, FWRITE, 0, curlwp), 0);
	static const struct {
		uint32_t buf, piece;
		int err;
	} opts[] = {
		{0, 0, EINVAL}, {0, 1, EINVAL}, {1, 0, EINVAL}, {1, 1, 0}, {1, 2, EINVAL},
		{100, 99, 0}, {100, 100, 0}, {100, 101, EINVAL}, {1u << 20, 1u << 20, 0},
		{(1u << 20) + 1, 1, EINVAL}, {0xffffffffu, 1, EINVAL},
	};
	for (const auto &c : opts) {
		struct usb_bulk_ra_wb_opt opt = {c.buf, c.piece};
		KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_READ_AHEAD_OPT, &opt, FREAD, curlwp),
		    c.err);
		KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep2, UGENIOC_WRITE_BEHIND_OPT, &opt, FWRITE,
		    curlwp), c.err);
	}
	struct usb_bulk_ra_wb_opt opt = {64, 64};
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep2, UGENIOC_READ_AHEAD_OPT, &opt, FWRITE, curlwp),
	    EINVAL);
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_WRITE_BEHIND_OPT, &opt, FREAD, curlwp),
	    EINVAL);
	// Buffering only on the bulk half that is open.
	int32_t on = 1;
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep2, UGENIOC_READ_AHEAD, &on, FWRITE, curlwp), EINVAL);
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_WRITE_BEHIND, &on, FREAD, curlwp), EINVAL);
	on = 0;
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep2, UGENIOC_WRITE_BEHIND, &on, FWRITE, curlwp), 0);
	int32_t conf = 0;
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_GET_CONFIG, &conf, FREAD, curlwp), EINVAL);
	KT_EXPECT_EQ(ctl(UGENIOC_SHORT_OK, &on), EINVAL);
	KT_EXPECT_EQ(ctl(UGENIOC_READ_AHEAD, &on), EINVAL);
	// The configuration stays while an endpoint is open; the control
	// endpoint open does not hold it.
	conf = 1;
	KT_EXPECT_EQ(ctl(UGENIOC_SET_CONFIG, &conf), EBUSY);
	KT_EXPECT_EQ(ugen_cdevsw.d_close(ep1, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(ctl(UGENIOC_SET_CONFIG, &conf), EBUSY);
	KT_EXPECT_EQ(ugen_cdevsw.d_close(ep2, FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(ugen_cdevsw.d_close(ep2, FWRITE, 0, curlwp), EINVAL);
	KT_ASSERT_EQ(ugen_cdevsw.d_open(makedev(0, 0), FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(ctl(UGENIOC_SET_CONFIG, &conf), 0);
	KT_EXPECT_EQ(ugen_cdevsw.d_close(makedev(0, 0), FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(ugen_cdevsw.d_open(ep1, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(ugen_cdevsw.d_open(ep1, FREAD, 0, curlwp), EBUSY);
	KT_EXPECT_EQ(ugen_cdevsw.d_close(ep1, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(ugen_ca.ca_detach(&self, 0), 0);
	splx(s);
	usbenv_console();
}

namespace {

void
run_bus(void)
{
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	usb_delay_ms(bus, 1);
	bus->methods->do_poll(bus);
}

// The bus completes by its interrupt from here on, as attached outside a
// test: transfers with no time-out stay queued until the device answers.
void
bus_by_interrupt(void)
{
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	bus->poll_depth = 0;
	bus->soft_handle = softint_establish(SOFTINT_NET, bus->methods->soft_intr, bus);
	KT_EXPECT(bus->soft_handle != nullptr);
	cold = 0;
}

void
bus_by_polling(void)
{
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	cold = 1;
	softint_disestablish(bus->soft_handle);
	bus->soft_handle = nullptr;
	bus->poll_depth = 1;
}

// Runs the bus until poll says the events are there (or gives up): the
// events seen.
int
poll_until(dev_t d, int events)
{
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	int got = 0;
	for (int i = 0; i < 300 && (got = ugen_cdevsw.d_poll(d, events, curlwp)) == 0; i++) {
		usb_delay_ms(bus, 1);
		bus->methods->do_poll(bus);
	}
	return got;
}

// Byte i of a transfer tsup_usbdev_in queued with this seed.
bool
seeded(const uint8_t *b, size_t n, uint32_t seed, uint32_t from = 0)
{
	for (size_t i = 0; i < n; i++)
		if (b[i] != (uint8_t)(from + i + seed))
			return false;
	return true;
}

} // namespace

// Interrupt input is queued as it comes and read in any pieces; poll says
// readable only while some is queued; reads without it would block.
KTEST(ugen, interrupt_input_is_queued_and_read_in_pieces)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	const int s = splvm();
	ugen_up(dev);
	KT_ASSERT(dev->config_desc != nullptr);
	const dev_t ep3 = makedev(0, 3);
	KT_ASSERT_EQ(ugen_cdevsw.d_open(ep3, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(ugen_cdevsw.d_poll(ep3, POLLIN | POLLOUT, curlwp), 0);
	tsup_usbdev_in(0x83, 8, 50);
	tsup_usbdev_in(0x83, 64, 10);
	tsup_usbdev_in(0x83, 1, 200);
	KT_ASSERT_EQ(poll_until(ep3, POLLIN | POLLRDNORM), POLLIN | POLLRDNORM);
	// All three transfers in (73 bytes), then read 4 and the rest.
	for (int i = 0; i < 20; i++) {
		run_bus();
	}
	static uint8_t buf[256];
	size_t moved = 0;
	KT_EXPECT_EQ(rw(ep3, true, buf, 4, NDELAY, &moved), 0);
	KT_EXPECT_EQ(moved, 4u);
	KT_EXPECT(seeded(buf, 4, 50));
	KT_EXPECT_EQ(rw(ep3, true, buf, 68, NDELAY, &moved), 0);
	KT_EXPECT_EQ(moved, 68u);
	KT_EXPECT(seeded(buf, 4, 50, 4));
	KT_EXPECT(seeded(buf + 4, 64, 10));
	// One byte left is readable.
	KT_EXPECT_EQ(ugen_cdevsw.d_poll(ep3, POLLIN, curlwp), POLLIN);
	KT_EXPECT_EQ(rw(ep3, true, buf, 70, NDELAY, &moved), 0);
	KT_EXPECT_EQ(moved, 1u);
	KT_EXPECT_EQ(buf[0], 200);
	KT_EXPECT_EQ(rw(ep3, true, buf, 70, NDELAY, &moved), EWOULDBLOCK);
	KT_EXPECT_EQ(ugen_cdevsw.d_poll(ep3, POLLIN, curlwp), 0);
	// No OUT half, and poll on the control endpoint or a closed one.
	KT_EXPECT_EQ(rw(ep3, false, buf, 4, 0, &moved), EIO);
	KT_EXPECT_EQ(ugen_cdevsw.d_poll(makedev(0, 0), POLLIN, curlwp), POLLERR);
	KT_EXPECT_EQ(ugen_cdevsw.d_poll(makedev(0, 1), POLLIN, curlwp), POLLERR);
	KT_EXPECT_EQ(ugen_cdevsw.d_poll(makedev(0, 5), POLLIN, curlwp), POLLERR);
	KT_EXPECT_EQ(ugen_cdevsw.d_close(ep3, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(ugen_ca.ca_detach(&self, 0), 0);
	splx(s);
	usbenv_console();
}

// Read-ahead fills a ring of the buffer's size in pieces of the set size,
// stops when it is full and starts again when a read makes room; the
// bytes come out in order across the ring's end.
KTEST(ugen, read_ahead_fills_its_ring_and_starts_again)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	int s = splvm();
	ugen_up(dev);
	splx(s);
	KT_ASSERT(dev->config_desc != nullptr);
	bus_by_interrupt();
	const dev_t ep1 = makedev(0, 1);
	KT_ASSERT_EQ(ugen_cdevsw.d_open(ep1, FREAD, 0, curlwp), 0);
	// Unbuffered, a bulk endpoint is always readable.
	KT_EXPECT_EQ(ugen_cdevsw.d_poll(ep1, POLLIN, curlwp), POLLIN);
	struct usb_bulk_ra_wb_opt opt = {128, 64};
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_READ_AHEAD_OPT, &opt, FREAD, curlwp), 0);
	int32_t on = 1;
	KT_ASSERT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_READ_AHEAD, &on, FREAD, curlwp), 0);
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_READ_AHEAD, &on, FREAD, curlwp), 0);
	static uint8_t buf[256];
	size_t moved = 0;
	KT_EXPECT_EQ(rw(ep1, true, buf, 16, NDELAY, &moved), EWOULDBLOCK);
	KT_EXPECT_EQ(ugen_cdevsw.d_poll(ep1, POLLIN, curlwp), 0);
	// Three pieces ready: two fill the ring, the third waits.
	tsup_usbdev_in(0x81, 64, 1);
	tsup_usbdev_in(0x81, 64, 70);
	tsup_usbdev_in(0x81, 64, 140);
	KT_ASSERT_EQ(poll_until(ep1, POLLIN), POLLIN);
	for (int i = 0; i < 20; i++) {
		(void)kpause("ugenpl", false, 1, nullptr);
	}
	KT_EXPECT_EQ(tsup_usbdev_packets(0x81), 2);
	KT_EXPECT_EQ(rw(ep1, true, buf, 100, NDELAY, &moved), 0);
	KT_EXPECT_EQ(moved, 100u);
	KT_EXPECT(seeded(buf, 64, 1));
	KT_EXPECT(seeded(buf + 64, 36, 70));
	// The read made room: the third piece comes in behind the ring's end.
	for (int i = 0; i < 20; i++) {
		(void)kpause("ugenpl", false, 1, nullptr);
	}
	KT_EXPECT_EQ(tsup_usbdev_packets(0x81), 3);
	KT_EXPECT_EQ(rw(ep1, true, buf, 92, NDELAY, &moved), 0);
	KT_EXPECT_EQ(moved, 92u);
	KT_EXPECT(seeded(buf, 28, 70, 36));
	KT_EXPECT(seeded(buf + 28, 64, 140));
	KT_EXPECT_EQ(rw(ep1, true, buf, 16, NDELAY, &moved), EWOULDBLOCK);
	// Off, the endpoint reads unbuffered again.
	on = 0;
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_READ_AHEAD, &on, FREAD, curlwp), 0);
	KT_EXPECT_EQ(ugen_cdevsw.d_poll(ep1, POLLIN, curlwp), POLLIN);
	KT_EXPECT_EQ(ugen_cdevsw.d_close(ep1, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(ugen_ca.ca_detach(&self, 0), 0);
	bus_by_polling();
	usbenv_console();
}

// Read-ahead and write-behind switched on without memory for their
// transfer fail as ENOMEM, a read-ahead whose first piece
// cannot start as EIO; either way the endpoint stays unbuffered and a
// later switch works.
KTEST(ugen, buffering_without_memory_or_a_first_transfer_stays_off)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	int s = splvm();
	ugen_up(dev);
	splx(s);
	KT_ASSERT(dev->config_desc != nullptr);
	bus_by_interrupt();
	const dev_t ep1 = makedev(0, 1), ep2 = makedev(0, 2);
	KT_ASSERT_EQ(ugen_cdevsw.d_open(ep1, FREAD, 0, curlwp), 0);
	KT_ASSERT_EQ(ugen_cdevsw.d_open(ep2, FWRITE, 0, curlwp), 0);
	struct usb_bulk_ra_wb_opt opt = {128, 64};
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_READ_AHEAD_OPT, &opt, FREAD, curlwp), 0);
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep2, UGENIOC_WRITE_BEHIND_OPT, &opt, FWRITE, curlwp), 0);
	static const struct {
		dev_t ep;
		u_long cmd;
		int flag;
	} sides[] = {
		{ep1, UGENIOC_READ_AHEAD, FREAD},
		{ep2, UGENIOC_WRITE_BEHIND, FWRITE},
	};
	for (const auto &side : sides) {
		u_int n;
		int32_t on = 1, off = 0;
		for (n = 1; n < 20; n++) {
			// Transfer records from the allocator, not the controller's cache.
			SIMPLEQ_INIT(&usbenv_sc.sc.sc_xfer_cache);
			ktest_allocfail_nth(n);
			const int error = ugen_cdevsw.d_ioctl(side.ep, side.cmd, &on, side.flag, curlwp);
			if (ktest_allocfail_off() == 0) {
				KT_EXPECT_EQ(error, 0);
				break;
			}
			KT_EXPECT_EQ(n << 8 | error, n << 8 | ENOMEM);
		}
		KT_EXPECT_EQ(n, 2u);	// the transfer's record
		KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(side.ep, side.cmd, &off, side.flag, curlwp), 0);
	}
	// Its first piece refused by the controller: off again.
	int32_t on = 1;
	usbenv_sc.sc.sc_deactivated = 1;
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_READ_AHEAD, &on, FREAD, curlwp), EIO);
	usbenv_sc.sc.sc_deactivated = 0;
	KT_EXPECT_EQ(ugen_cdevsw.d_poll(ep1, POLLIN, curlwp), POLLIN);	// unbuffered
	tsup_usbdev_in(0x81, 64, 1);
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_READ_AHEAD, &on, FREAD, curlwp), 0);
	KT_EXPECT_EQ(poll_until(ep1, POLLIN), POLLIN);
	static uint8_t buf[64];
	size_t moved = 0;
	KT_EXPECT_EQ(rw(ep1, true, buf, 64, NDELAY, &moved), 0);
	KT_EXPECT_EQ(moved, 64u);
	KT_EXPECT(seeded(buf, 64, 1));
	KT_EXPECT_EQ(ugen_cdevsw.d_close(ep1, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(ugen_cdevsw.d_close(ep2, FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(ugen_ca.ca_detach(&self, 0), 0);
	bus_by_polling();
	usbenv_console();
}

// Write-behind takes what fits in its ring at once and sends it in pieces
// of the set size; the device gets every byte in order, across the ring's
// end; a full ring is not writable.
KTEST(ugen, write_behind_sends_its_ring_in_pieces)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	int s = splvm();
	ugen_up(dev);
	splx(s);
	KT_ASSERT(dev->config_desc != nullptr);
	bus_by_interrupt();
	const dev_t ep2 = makedev(0, 2);
	KT_ASSERT_EQ(ugen_cdevsw.d_open(ep2, FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(ugen_cdevsw.d_poll(ep2, POLLOUT | POLLIN, curlwp), POLLOUT);
	struct usb_bulk_ra_wb_opt opt = {128, 48};
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep2, UGENIOC_WRITE_BEHIND_OPT, &opt, FWRITE, curlwp), 0);
	int32_t on = 1;
	KT_ASSERT_EQ(ugen_cdevsw.d_ioctl(ep2, UGENIOC_WRITE_BEHIND, &on, FWRITE, curlwp), 0);
	static uint8_t buf[1024];
	for (size_t i = 0; i < sizeof(buf); i++)
		buf[i] = (uint8_t)(i * 7 + 3);
	size_t moved = 0;
	// 100, then 128 more (28 to the ring's end, 100 from its start).
	static const struct {
		size_t at, len;
	} writes[] = {{0, 100}, {100, 128}, {228, 1}};
	size_t sent = 0;
	for (const auto &w : writes) {
		KT_EXPECT_EQ(rw(ep2, false, buf + w.at, w.len, NDELAY, &moved), 0);
		KT_EXPECT_EQ(moved, w.len);
		sent += w.len;
		for (int i = 0; i < 300 && tsup_usbdev_out_len(0x02) < (int64_t)sent; i++) {
			(void)kpause("ugenpl", false, 1, nullptr);
		}
		KT_EXPECT_EQ(tsup_usbdev_out_len(0x02), (int64_t)sent);
	}
	bool same = true;
	for (size_t i = 0; i < sent; i++)
		same = same && tsup_usbdev_out_byte(0x02, (uint32_t)i) == buf[i];
	KT_EXPECT(same);
	// Pieces of at most 48 bytes: 100 = 48 + 48 + 4, 128 = 48 + 48 + 32, 1.
	KT_EXPECT_EQ(tsup_usbdev_packets(0x02), 7);
	KT_EXPECT_EQ(ugen_cdevsw.d_poll(ep2, POLLOUT, curlwp), POLLOUT);
	// More than the ring holds without waiting: the ring's worth is
	// taken (a short write to the caller) and sent.
	KT_EXPECT_EQ(rw(ep2, false, buf + sent, 200, NDELAY, &moved), EWOULDBLOCK);
	KT_EXPECT_EQ(moved, 128u);
	sent += 128;
	for (int i = 0; i < 300 && tsup_usbdev_out_len(0x02) < (int64_t)sent; i++)
		(void)kpause("ugenpl", false, 1, nullptr);
	KT_EXPECT_EQ(tsup_usbdev_out_len(0x02), (int64_t)sent);
	// More than the ring holds, waiting for room: all of it goes.
	KT_EXPECT_EQ(rw(ep2, false, buf + sent, 280, 0, &moved), 0);
	KT_EXPECT_EQ(moved, 280u);
	sent += 280;
	for (int i = 0; i < 300 && tsup_usbdev_out_len(0x02) < (int64_t)sent; i++)
		(void)kpause("ugenpl", false, 1, nullptr);
	KT_EXPECT_EQ(tsup_usbdev_out_len(0x02), (int64_t)sent);
	for (size_t i = 229; i < sent; i++)
		same = same && tsup_usbdev_out_byte(0x02, (uint32_t)i) == buf[i];
	KT_EXPECT(same);
	KT_EXPECT_EQ(ugen_cdevsw.d_poll(ep2, POLLOUT, curlwp), POLLOUT);
	on = 0;
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep2, UGENIOC_WRITE_BEHIND, &on, FWRITE, curlwp), 0);
	KT_EXPECT_EQ(ugen_cdevsw.d_close(ep2, FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(ugen_ca.ca_detach(&self, 0), 0);
	bus_by_polling();
	usbenv_console();
}

// A write-behind transfer that fails stops the ring; a halted endpoint
// also gets its halt cleared, a failure of another kind does not.
KTEST(ugen, a_failed_write_behind_stops_and_only_a_halt_is_cleared)
{
	static const struct {
		bool halt;
		int clears;
	} cases[] = {{true, 1}, {false, 0}};
	for (const auto &c : cases) {
		struct usb_device *dev = usbenv_scripted_device(5);
		int s = splvm();
		ugen_up(dev);
		splx(s);
		KT_ASSERT(dev->config_desc != nullptr);
		bus_by_interrupt();
		const dev_t ep2 = makedev(0, 2);
		KT_ASSERT_EQ(ugen_cdevsw.d_open(ep2, FWRITE, 0, curlwp), 0);
		struct usb_bulk_ra_wb_opt opt = {128, 48};
		KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep2, UGENIOC_WRITE_BEHIND_OPT, &opt, FWRITE,
		    curlwp), 0);
		int32_t on = 1;
		KT_ASSERT_EQ(ugen_cdevsw.d_ioctl(ep2, UGENIOC_WRITE_BEHIND, &on, FWRITE, curlwp), 0);
		if (c.halt)
			tsup_usbdev_stall_after(0x02, 0);
		else
			tsup_usbdev_inject(0x02, 3, 12);	// transaction errors
		const int64_t before = tsup_usbdev_requests();
		static uint8_t buf[16];
		size_t moved = 0;
		KT_EXPECT_EQ(rw(ep2, false, buf, sizeof(buf), NDELAY, &moved), 0);
		KT_EXPECT_EQ(moved, sizeof(buf));
		auto clears = [&] {
			int n = 0;
			for (int64_t i = before; i < tsup_usbdev_requests(); i++)
				n += tsup_usbdev_request((int)i, 0) == 0x02 &&
				    tsup_usbdev_request((int)i, 1) == 1 &&
				    tsup_usbdev_request((int)i, 4) == 0x02;
			return n;
		};
		for (int i = 0; i < 300 && clears() < c.clears; i++)
			(void)kpause("ugenpl", false, 1, nullptr);
		for (int i = 0; i < 20; i++)
			(void)kpause("ugenpl", false, 1, nullptr);
		KT_EXPECT_EQ(clears(), c.clears);
		KT_EXPECT_EQ(tsup_usbdev_out_len(0x02), 0);
		on = 0;
		KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep2, UGENIOC_WRITE_BEHIND, &on, FWRITE, curlwp), 0);
		KT_EXPECT_EQ(ugen_cdevsw.d_close(ep2, FWRITE, 0, curlwp), 0);
		KT_EXPECT_EQ(ugen_ca.ca_detach(&self, 0), 0);
		bus_by_polling();
		usbenv_console();
	}
}

// A read-ahead transfer that fails stops the ring (what it holds is still
// read, then nothing more comes); a halted endpoint also gets its halt
// cleared, a failure of another kind does not. A non-blocking read ends
// with what was buffered (the read call makes that a short read).
KTEST(ugen, a_failed_read_ahead_stops_and_only_a_halt_is_cleared)
{
	static const struct {
		bool halt;
		int clears;
	} cases[] = {{true, 1}, {false, 0}};
	for (const auto &c : cases) {
		struct usb_device *dev = usbenv_scripted_device(5);
		int s = splvm();
		ugen_up(dev);
		splx(s);
		KT_ASSERT(dev->config_desc != nullptr);
		bus_by_interrupt();
		const dev_t ep1 = makedev(0, 1);
		KT_ASSERT_EQ(ugen_cdevsw.d_open(ep1, FREAD, 0, curlwp), 0);
		struct usb_bulk_ra_wb_opt opt = {128, 64};
		KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_READ_AHEAD_OPT, &opt, FREAD, curlwp),
		    0);
		const int64_t before = tsup_usbdev_requests();
		int32_t on = 1;
		KT_ASSERT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_READ_AHEAD, &on, FREAD, curlwp), 0);
		tsup_usbdev_in(0x81, 64, 9);
		static uint8_t buf[128];
		size_t moved = 0;
		KT_ASSERT_EQ(poll_until(ep1, POLLIN), POLLIN);
		if (c.halt)
			tsup_usbdev_stall_after(0x81, 0);
		else
			tsup_usbdev_inject(0x81, 3, 12);	// transaction errors
		auto clears = [&] {
			int n = 0;
			for (int64_t i = before; i < tsup_usbdev_requests(); i++)
				n += tsup_usbdev_request((int)i, 0) == 0x02 &&
				    tsup_usbdev_request((int)i, 1) == 1 &&
				    tsup_usbdev_request((int)i, 4) == 0x81;
			return n;
		};
		for (int i = 0; i < 300 && clears() < c.clears; i++)
			(void)kpause("ugenpl", false, 1, nullptr);
		for (int i = 0; i < 20; i++)
			(void)kpause("ugenpl", false, 1, nullptr);
		KT_EXPECT_EQ(clears(), c.clears);
		// A non-blocking read of more than the ring holds gets what it
		// holds and does not wait for the rest.
		KT_EXPECT_EQ(rw(ep1, true, buf, sizeof(buf), NDELAY, &moved), EWOULDBLOCK);
		KT_EXPECT_EQ(moved, 64u);
		KT_EXPECT(seeded(buf, 64, 9));
		tsup_usbdev_in(0x81, 64, 50);
		for (int i = 0; i < 20; i++)
			(void)kpause("ugenpl", false, 1, nullptr);
		KT_EXPECT_EQ(rw(ep1, true, buf, sizeof(buf), NDELAY, &moved), EWOULDBLOCK);
		on = 0;
		KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep1, UGENIOC_READ_AHEAD, &on, FREAD, curlwp), 0);
		KT_EXPECT_EQ(ugen_cdevsw.d_close(ep1, FREAD, 0, curlwp), 0);
		KT_EXPECT_EQ(ugen_ca.ca_detach(&self, 0), 0);
		bus_by_polling();
		usbenv_console();
	}
}

// Unbuffered writes go in pieces of 1024 bytes on a bulk endpoint and of
// the packet size on an interrupt one; a halted endpoint fails the write.
KTEST(ugen, unbuffered_writes_by_the_piece)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	// Setting 1 of interface 0 with an interrupt OUT endpoint 5 of 8 bytes.
	static const uint8_t alt[] = {9, 4, 0, 1, 1, 0xfe, 1, 2, 0, 7, 5, 0x05, 3, 8, 0, 10};
	tsup_usbdev_config_insert(39, alt, sizeof(alt));
	int s = splvm();
	ugen_up(dev);
	splx(s);
	KT_ASSERT(dev->config_desc != nullptr);
	bus_by_interrupt();
	const dev_t ep2 = makedev(0, 2), ep5 = makedev(0, 5);
	KT_ASSERT_EQ(ugen_cdevsw.d_open(ep2, FWRITE, 0, curlwp), 0);
	static uint8_t buf[8192];	// room for every write in turn (5573 bytes)
	for (size_t i = 0; i < sizeof(buf); i++)
		buf[i] = (uint8_t)(i * 13 + 5);
	static const struct {
		size_t len;
		int64_t packets;	// of 512 bytes at most, each piece ending short or whole
	} writes[] = {{1, 1}, {1023, 2}, {1024, 2}, {1025, 3}, {2500, 5}};
	size_t sent = 0;
	for (const auto &w : writes) {
		const int64_t before = tsup_usbdev_packets(0x02);
		size_t moved = 0;
		KT_EXPECT_EQ(rw(ep2, false, buf + sent, w.len, 0, &moved), 0);
		KT_EXPECT_EQ(moved, w.len);
		sent += w.len;
		KT_EXPECT_EQ(tsup_usbdev_out_len(0x02), (int64_t)sent);
		KT_EXPECT_EQ(tsup_usbdev_packets(0x02) - before, w.packets);
	}
	bool same = true;
	for (size_t i = 0; i < sent; i++)
		same = same && tsup_usbdev_out_byte(0x02, (uint32_t)i) == buf[i];
	KT_EXPECT(same);
	// Halted after two more packets: the piece fails.
	tsup_usbdev_stall_after(0x02, (int)tsup_usbdev_packets(0x02) + 2);
	size_t moved = 0;
	KT_EXPECT_EQ(rw(ep2, false, buf, 2048, 0, &moved), EIO);
	KT_EXPECT_EQ(ugen_cdevsw.d_close(ep2, FWRITE, 0, curlwp), 0);
	// The interrupt endpoint of setting 1, by its packet size.
	struct usb_alt_interface ai = {0, 0, 1};
	KT_ASSERT_EQ(ctl(UGENIOC_SET_ALT, &ai), 0);
	KT_ASSERT_EQ(ugen_cdevsw.d_open(ep5, FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(rw(ep5, false, buf, 20, 0, &moved), 0);
	KT_EXPECT_EQ(moved, 20u);
	KT_EXPECT_EQ(tsup_usbdev_out_len(0x05), 20);
	KT_EXPECT_EQ(tsup_usbdev_packets(0x05), 3);
	same = true;
	for (uint32_t i = 0; i < 20; i++)
		same = same && tsup_usbdev_out_byte(0x05, i) == buf[i];
	KT_EXPECT(same);
	KT_EXPECT_EQ(rw(ep5, true, buf, 8, 0, &moved), EIO);
	KT_EXPECT_EQ(ugen_cdevsw.d_close(ep5, FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(ugen_ca.ca_detach(&self, 0), 0);
	bus_by_polling();
	usbenv_console();
}

// An isochronous IN endpoint reads from its ring of 32 packets, kept
// filled by four transfers of eight frames each: packets come in order,
// whole, and a reader that falls behind finds the newest ones, still in
// order; nothing is there before the first transfer ends.
KTEST(ugen, isochronous_input_fills_a_ring_of_frames)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	// Setting 1 of interface 0 with an isochronous IN endpoint 6 of 64
	// bytes, every eighth microframe: a packet a millisecond.
	static const uint8_t alt[] = {9, 4, 0, 1, 1, 0xfe, 1, 2, 0, 7, 5, 0x86, 1, 64, 0, 4};
	tsup_usbdev_config_insert(39, alt, sizeof(alt));
	int s = splvm();
	ugen_up(dev);
	splx(s);
	KT_ASSERT(dev->config_desc != nullptr);
	bus_by_interrupt();
	struct usb_alt_interface ai = {0, 0, 1};
	KT_ASSERT_EQ(ctl(UGENIOC_SET_ALT, &ai), 0);
	tsup_usbdev_stream(0x86, 64);
	const dev_t ep6 = makedev(0, 6);
	KT_EXPECT_EQ(ugen_cdevsw.d_open(ep6, FWRITE, 0, curlwp), ENXIO);
	KT_ASSERT_EQ(ugen_cdevsw.d_open(ep6, FREAD, 0, curlwp), 0);
	static uint8_t buf[64 * 40];
	size_t moved = 0;
	// Read as it comes: every packet numbered one more than the last.
	uint32_t next = 0;
	int packets = 0, bad = 0;
	for (int round = 0; round < 200 && packets < 64; round++) {
		(void)kpause("ugenpl", false, 1, nullptr);
		if (rw(ep6, true, buf, 64 * 8, NDELAY, &moved) != 0)
			continue;
		KT_EXPECT_EQ(moved % 64, 0u);
		for (size_t at = 0; at + 64 <= moved; at += 64, packets++) {
			const uint32_t n = buf[at] | buf[at + 1] << 8 | buf[at + 2] << 16 |
			    (uint32_t)buf[at + 3] << 24;
			bad += n != next;
			for (int i = 4; i < 64; i++)
				bad += buf[at + i] != (uint8_t)(n * 7 + i);
			next = n + 1;
		}
	}
	KT_EXPECT_GE(packets, 64);
	KT_EXPECT_EQ(bad, 0);
	// Left alone for many transfers: the ring holds the newest packets,
	// in order, fewer than 32.
	for (int i = 0; i < 40; i++)
		(void)kpause("ugenpl", false, 1, nullptr);
	KT_EXPECT_EQ(rw(ep6, true, buf, sizeof(buf), NDELAY, &moved), 0);
	KT_EXPECT_GT(moved, 0u);
	KT_EXPECT_LT(moved, 64u * 32);
	KT_EXPECT_EQ(moved % 64, 0u);
	uint32_t first = buf[0] | buf[1] << 8 | buf[2] << 16 | (uint32_t)buf[3] << 24;
	KT_EXPECT_GT(first, next + 32);
	for (size_t at = 64; at + 64 <= moved; at += 64) {
		const uint32_t n = buf[at] | buf[at + 1] << 8 | buf[at + 2] << 16 |
		    (uint32_t)buf[at + 3] << 24;
		KT_EXPECT_EQ(n, first + (uint32_t)(at / 64));
	}
	KT_EXPECT_EQ(ugen_cdevsw.d_close(ep6, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(ugen_ca.ca_detach(&self, 0), 0);
	bus_by_polling();
	usbenv_console();
}

namespace {

struct knote knotes[8];

// A knote of this filter attached through the device: the error, and
// then (when attached) its event and data.
int
kq_attach(dev_t d, int filter, int slot)
{
	struct knote *kn = &knotes[slot];
	memset(kn, 0, sizeof(*kn));
	kn->kn_filter = (int16_t)filter;
	return ugen_cdevsw.d_kqfilter(d, kn);
}

int
kq_event(int slot, int64_t *data)
{
	struct knote *kn = &knotes[slot];
	const int r = kn->kn_fop->f_event(kn, 0);
	*data = kn->kn_data;
	return r;
}

} // namespace

// Event filters by endpoint kind and direction: refused where no open
// half of the kind is, and each says ready as poll does, with the bytes
// queued or the room left as its data.
KTEST(ugen, event_filters_by_endpoint_kind)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	const int s = splvm();
	ugen_up(dev);
	KT_ASSERT(dev->config_desc != nullptr);
	const dev_t ep0 = makedev(0, 0), ep1 = makedev(0, 1), ep2 = makedev(0, 2),
	    ep3 = makedev(0, 3);
	static const struct {
		dev_t d;
		int filter, err;
	} refused[] = {
		{ep0, EVFILT_READ, ENODEV}, {ep1, EVFILT_READ, EINVAL}, {ep2, EVFILT_WRITE, EINVAL},
		{ep3, EVFILT_READ, EINVAL},
	};
	for (const auto &c : refused)
		KT_EXPECT_EQ(kq_attach(c.d, c.filter, 0), c.err);
	KT_ASSERT_EQ(ugen_cdevsw.d_open(ep1, FREAD, 0, curlwp), 0);
	KT_ASSERT_EQ(ugen_cdevsw.d_open(ep2, FWRITE, 0, curlwp), 0);
	KT_ASSERT_EQ(ugen_cdevsw.d_open(ep3, FREAD, 0, curlwp), 0);
	static const struct {
		dev_t d;
		int filter, err;
	} wrong[] = {
		{ep1, EVFILT_WRITE, EINVAL}, {ep2, EVFILT_READ, EINVAL}, {ep3, EVFILT_WRITE, EINVAL},
		{ep1, EVFILT_VNODE, EINVAL},
	};
	for (const auto &c : wrong)
		KT_EXPECT_EQ(kq_attach(c.d, c.filter, 0), c.err);
	KT_ASSERT_EQ(kq_attach(ep1, EVFILT_READ, 1), 0);
	KT_ASSERT_EQ(kq_attach(ep2, EVFILT_WRITE, 2), 0);
	KT_ASSERT_EQ(kq_attach(ep3, EVFILT_READ, 3), 0);
	int64_t data = -1;
	// Unbuffered bulk halves are always ready.
	KT_EXPECT_EQ(kq_event(1, &data), 1);
	KT_EXPECT_EQ(kq_event(2, &data), 1);
	// Interrupt input: ready with what is queued.
	KT_EXPECT_EQ(kq_event(3, &data), 0);
	KT_EXPECT_EQ(data, 0);
	tsup_usbdev_in(0x83, 1, 1);
	KT_ASSERT_EQ(poll_until(ep3, POLLIN), POLLIN);
	KT_EXPECT_EQ(kq_event(3, &data), 1);
	KT_EXPECT_EQ(data, 1);
	tsup_usbdev_in(0x83, 6, 1);
	tsup_usbdev_in(0x83, 3, 1);
	for (int i = 0; i < 20; i++)
		run_bus();
	KT_EXPECT_EQ(kq_event(3, &data), 1);
	KT_EXPECT_EQ(data, 10);
	// Write-behind: the room left in its ring.
	struct usb_bulk_ra_wb_opt opt = {200, 50};
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep2, UGENIOC_WRITE_BEHIND_OPT, &opt, FWRITE, curlwp), 0);
	int32_t on = 1;
	KT_ASSERT_EQ(ugen_cdevsw.d_ioctl(ep2, UGENIOC_WRITE_BEHIND, &on, FWRITE, curlwp), 0);
	KT_EXPECT_EQ(kq_event(2, &data), 1);
	KT_EXPECT_EQ(data, 200);
	// 30 bytes kept in the ring by a halted endpoint.
	tsup_usbdev_stall_after(0x02, 0);
	static uint8_t buf[30];
	size_t moved = 0;
	KT_EXPECT_EQ(rw(ep2, false, buf, sizeof(buf), NDELAY, &moved), 0);
	KT_EXPECT_EQ(moved, sizeof(buf));
	KT_EXPECT_EQ(kq_event(2, &data), 1);
	KT_EXPECT_EQ(data, 170);
	on = 0;
	KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep2, UGENIOC_WRITE_BEHIND, &on, FWRITE, curlwp), 0);
	for (int slot = 1; slot <= 3; slot++)
		knotes[slot].kn_fop->f_detach(&knotes[slot]);
	KT_EXPECT_EQ(ugen_cdevsw.d_close(ep1, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(ugen_cdevsw.d_close(ep2, FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(ugen_cdevsw.d_close(ep3, FREAD, 0, curlwp), 0);
	// Deactivated, nothing attaches, reads or opens.
	KT_EXPECT_EQ(ugen_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(kq_attach(ep1, EVFILT_READ, 0), ENXIO);
	KT_EXPECT_EQ(ugen_cdevsw.d_poll(ep1, POLLIN, curlwp), POLLHUP);
	KT_EXPECT_EQ(ugen_cdevsw.d_open(ep1, FREAD, 0, curlwp), ENXIO);
	int32_t conf = 0;
	KT_EXPECT_EQ(ctl(UGENIOC_GET_CONFIG, &conf), EIO);
	KT_EXPECT_EQ(ugen_ca.ca_detach(&self, 0), 0);
	splx(s);
	usbenv_console();
}

// The device information, new and old record, read back from the device
// record: numbers, release, power, the names of its drivers and, for a
// hub, each port's state.
KTEST(ugen, device_information_fields)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	static const uint8_t dd[18] = {18, 1, 0x10, 0x02, 0xfe, 3, 7, 64, 0x34, 0x12, 0x78, 0x56,
	    0x23, 0x01, 0, 0, 0, 1};
	memcpy(&dev->device_desc, dd, sizeof(dd));
	const int s = splvm();
	ugen_up(dev);
	KT_ASSERT(dev->config_desc != nullptr);
	KT_EXPECT(usbenv_has_line(usbenv_console(),
	    ": vendor 0x1234 product 0x5678, class 254/3, rev 2.10/1.23, addr 5"));
	// Five drivers' slots, the third empty; a hub of five ports.
	static struct device kids[5];
	static device_t subdevs[5];
	for (int i = 0; i < 5; i++) {
		memset(&kids[i], 0, sizeof(kids[i]));
		snprintf(kids[i].dv_xname, sizeof(kids[i].dv_xname), "kid%d", i);
		subdevs[i] = i == 2 ? nullptr : &kids[i];
	}
	dev->subdevs = subdevs;
	dev->n_subdevs = 5;
	// The bus's own device, unit 3.
	static struct device usb3;
	memset(&usb3, 0, sizeof(usb3));
	usb3.dv_unit = 3;
	device_t bus_dev = dev->bus->bus_device;
	dev->bus->bus_device = &usb3;
	alignas(8) static uint8_t hubmem[sizeof(struct usb_hub) + 20 * sizeof(struct usb_port)];
	struct usb_hub *hub = (struct usb_hub *)hubmem;
	memset(hubmem, 0, sizeof(hubmem));
	static struct usb_device child;
	memset(&child, 0, sizeof(child));
	child.address = 7;
	hub->ports[0].device = &child;
	hub->ports[1].status = UPS_PORT_ENABLED | UPS_PORT_POWER;
	hub->ports[2].status = UPS_SUSPEND | UPS_PORT_POWER;
	hub->ports[3].status = UPS_PORT_POWER;
	hub->ports[16].status = UPS_PORT_POWER;
	static const uint8_t want_ports[5] = {7, USB_PORT_ENABLED, USB_PORT_SUSPENDED,
	    USB_PORT_POWERED, USB_PORT_DISABLED};
	static const struct {
		int nports;
		bool self_powered;
	} cases[] = {{0, false}, {5, false}, {17, true}};
	for (const auto &c : cases) {
		hub->hubdesc.bNbrPorts = (uint8_t)c.nports;
		dev->hub = c.nports == 0 ? nullptr : hub;
		dev->self_powered = c.self_powered;
		dev->power_ma = 100;
		static struct usb_device_info di;
		memset(&di, 0xee, sizeof(di));
		KT_EXPECT_EQ(ctl(UGENIOC_DEVICE_INFO, &di), 0);
		static struct usb_device_info_old od;
		memset(&od, 0xee, sizeof(od));
		KT_EXPECT_EQ(ctl(UGENIOC_DEVICE_INFO_OLD, &od), 0);
		KT_EXPECT_EQ(di.udi_bus, 3);
		KT_EXPECT_EQ(di.udi_addr, 5);
		KT_EXPECT_STREQ(di.udi_vendor, "vendor 0x1234");
		KT_EXPECT_STREQ(di.udi_product, "product 0x5678");
		KT_EXPECT_STREQ(di.udi_release, "1.23");
		KT_EXPECT_STREQ(di.udi_serial, "");
		KT_EXPECT_EQ(di.udi_vendorNo, 0x1234);
		KT_EXPECT_EQ(di.udi_productNo, 0x5678);
		KT_EXPECT_EQ(di.udi_releaseNo, 0x0123);
		KT_EXPECT_EQ(di.udi_class, 0xfe);
		KT_EXPECT_EQ(di.udi_subclass, 3);
		KT_EXPECT_EQ(di.udi_protocol, 7);
		KT_EXPECT_EQ(di.udi_config, 1);
		KT_EXPECT_EQ(di.udi_speed, USB_SPEED_HIGH);
		KT_EXPECT_EQ(di.udi_power, c.self_powered ? 0 : 100);
		KT_EXPECT_EQ(di.udi_nports, c.nports);
		KT_EXPECT_STREQ(di.udi_devnames[0], "kid0");
		KT_EXPECT_STREQ(di.udi_devnames[1], "kid1");
		KT_EXPECT_STREQ(di.udi_devnames[2], "kid3");
		KT_EXPECT_STREQ(di.udi_devnames[3], "kid4");
		for (int i = 0; i < 16; i++) {
			const uint8_t want = c.nports == 0 ? 0 : i < 5 ? want_ports[i] :
			    i < c.nports ? USB_PORT_DISABLED : 0;
			KT_EXPECT_EQ(di.udi_ports[i], want);
		}
		// The old record carries the same.
		KT_EXPECT_EQ(od.udi_bus, 3);
		KT_EXPECT_EQ(od.udi_addr, 5);
		KT_EXPECT_STREQ(od.udi_vendor, "vendor 0x1234");
		KT_EXPECT_STREQ(od.udi_product, "product 0x5678");
		KT_EXPECT_STREQ(od.udi_release, "1.23");
		KT_EXPECT_EQ(od.udi_vendorNo, 0x1234);
		KT_EXPECT_EQ(od.udi_productNo, 0x5678);
		KT_EXPECT_EQ(od.udi_releaseNo, 0x0123);
		KT_EXPECT_EQ(od.udi_class, 0xfe);
		KT_EXPECT_EQ(od.udi_subclass, 3);
		KT_EXPECT_EQ(od.udi_protocol, 7);
		KT_EXPECT_EQ(od.udi_config, 1);
		KT_EXPECT_EQ(od.udi_speed, USB_SPEED_HIGH);
		KT_EXPECT_EQ(od.udi_power, c.self_powered ? 0 : 100);
		KT_EXPECT_EQ(od.udi_nports, c.nports);
		KT_EXPECT_EQ(memcmp(od.udi_devnames, di.udi_devnames, sizeof(od.udi_devnames)), 0);
		KT_EXPECT_EQ(memcmp(od.udi_ports, di.udi_ports, sizeof(od.udi_ports)), 0);
	}
	dev->hub = nullptr;
	dev->subdevs = nullptr;
	dev->n_subdevs = 0;
	dev->bus->bus_device = bus_dev;
	KT_EXPECT_EQ(ugen_ca.ca_detach(&self, 0), 0);
	// Without room for the names the attach line says nothing of the
	// device, and the device still attaches.
	usbenv_console();
	ktest_allocfail_nth(1);
	ugen_up(dev);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT(usbenv_has_line(usbenv_console(), ": "));
	int32_t conf = 0;
	KT_EXPECT_EQ(ctl(UGENIOC_GET_CONFIG, &conf), 0);
	KT_EXPECT_EQ(conf, 1);
	KT_EXPECT_EQ(ugen_ca.ca_detach(&self, 0), 0);
	splx(s);
	usbenv_console();
}

namespace {

// The device's configuration as read back by index 0, its header read and
// (reads 2) its whole read given these bytes: the status.
usb_status
config_with(struct usb_device *dev, const uint8_t *cd, int len, int reads)
{
	tsup_usbdev_answer(0x80, 6, 0x0200, cd, len);
	tsup_usbdev_answer_times(reads);
	return usbd_set_config_index(dev, 0, 1);
}

int
config_reads(int64_t from)
{
	int n = 0;
	for (int64_t i = from; i < tsup_usbdev_requests(); i++)
		n += tsup_usbdev_request((int)i, 0) == 0x80 && tsup_usbdev_request((int)i, 1) == 6 &&
		    tsup_usbdev_request((int)i, 3) == 2;
	return n;
}

} // namespace

// Configuring by index: only existing indices; the power the
// configuration asks (twice its bMaxPower) up to the port's budget, and
// its self-powered flag; a descriptor of another type refused; the whole
// read tried three times; -1 unconfigures.
KTEST(usb_subr, configuring_by_index)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	const int s = splvm();
	// The bus's own device names the power message.
	static struct device usb0;
	memset(&usb0, 0, sizeof(usb0));
	strlcpy(usb0.dv_xname, "usb0", sizeof(usb0.dv_xname));
	device_t bus_dev = dev->bus->bus_device;
	dev->bus->bus_device = &usb0;
	usbenv_console();
	KT_EXPECT_EQ(usbd_set_config_index(dev, 1, 1), INVAL);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "usbd_set_config_index: illegal index"));
	KT_EXPECT(dev->config_desc == nullptr);
	uint8_t cd[39];
	KT_ASSERT_EQ(usbd_set_config_index(dev, 0, 1), NORMAL_COMPLETION);
	memcpy(cd, dev->config_desc, sizeof(cd));
	// The whole read fails twice and is taken the third time; three
	// failures end it.
	static const struct {
		int stalls;
		usb_status status;
		int reads;		// header and whole reads the device saw
	} retries[] = {{2, NORMAL_COMPLETION, 4}, {3, STALLED, 4}};
	for (const auto &r : retries) {
		tsup_usbdev_answer(0x80, 6, 0x0200, nullptr, 0);
		tsup_usbdev_answer_hs(TSUP_STALL);
		tsup_usbdev_answer_times(r.stalls);
		tsup_usbdev_answer(0x80, 6, 0x0200, cd, 9);
		tsup_usbdev_answer_times(1);
		const int64_t from = tsup_usbdev_requests();
		KT_EXPECT_EQ(usbd_set_config_index(dev, 0, 1), r.status);
		KT_EXPECT_EQ(config_reads(from), r.reads);
		KT_EXPECT_EQ(dev->config_desc != nullptr, r.status == NORMAL_COMPLETION);
	}
	static const struct {
		uint8_t type, attributes, max_power;
		usb_status status;
		int power;
		bool self;
	} cases[] = {
		{2, 0x80, 250, NORMAL_COMPLETION, 500, false},
		{2, 0xc0, 0, NORMAL_COMPLETION, 0, true},
		{2, 0x80, 251, NO_POWER, 0, false},
		{4, 0x80, 50, INVAL, 0, false},
	};
	for (const auto &c : cases) {
		uint8_t mine[39];
		memcpy(mine, cd, sizeof(mine));
		mine[1] = c.type;
		mine[7] = c.attributes;
		mine[8] = c.max_power;
		usbenv_console();
		// A header of another type is the only read.
		KT_EXPECT_EQ(config_with(dev, mine, sizeof(mine), c.type == 2 ? 2 : 1), c.status);
		if (c.status == NO_POWER)
			KT_EXPECT(usbenv_has_line(usbenv_console(),
			    "usb0: device addr 5 (config 1) exceeds power budget, 502 mA > 500 mA"));
		if (c.status != NORMAL_COMPLETION) {
			KT_EXPECT(dev->config_desc == nullptr);
			KT_EXPECT_EQ(dev->config_value, 0);
			continue;
		}
		KT_EXPECT(dev->config_desc != nullptr);
		KT_EXPECT_EQ(dev->config_value, 1);
		KT_EXPECT_EQ(dev->power_ma, c.power);
		KT_EXPECT_EQ(dev->self_powered, c.self);
	}
	// -1: unconfigured, SET_CONFIGURATION 0 sent.
	KT_ASSERT_EQ(usbd_set_config_index(dev, 0, 1), NORMAL_COMPLETION);
	const int64_t from = tsup_usbdev_requests();
	KT_EXPECT_EQ(usbd_set_config_index(dev, -1, 1), NORMAL_COMPLETION);
	KT_EXPECT(dev->config_desc == nullptr);
	KT_EXPECT_EQ(dev->config_value, 0);
	KT_ASSERT_EQ(tsup_usbdev_requests(), from + 1);
	KT_EXPECT_EQ(tsup_usbdev_request((int)from, 0), 0x00);
	KT_EXPECT_EQ(tsup_usbdev_request((int)from, 1), 9);
	KT_EXPECT_EQ(tsup_usbdev_request((int)from, 2), 0);
	dev->bus->bus_device = bus_dev;
	splx(s);
	usbenv_console();
}

// Every no-wait allocation of a configuration failed in turn: each fails
// the whole, keeps nothing, and the next try configures.
KTEST(usb_subr, configuring_without_memory_keeps_nothing)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	const int s = splvm();
	KT_ASSERT_EQ(usbd_set_config_index(dev, 0, 1), NORMAL_COMPLETION);
	KT_ASSERT_EQ(usbd_set_config_index(dev, -1, 1), NORMAL_COMPLETION);
	ktest_allocfail_nth(1000);
	KT_ASSERT_EQ(usbd_set_config_index(dev, 0, 1), NORMAL_COMPLETION);
	const u_int seen = ktest_allocfail_seen();
	(void)ktest_allocfail_off();
	KT_EXPECT(seen >= 2);
	for (u_int k = 1; k <= seen; k++) {
		KT_ASSERT_EQ(usbd_set_config_index(dev, -1, 1), NORMAL_COMPLETION);
		const struct ktest_mem_out before = ktest_mem_out();
		ktest_allocfail_nth(k);
		const usb_status err = usbd_set_config_index(dev, 0, 1);
		KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
		KT_EXPECT_NE(err, NORMAL_COMPLETION);
		KT_EXPECT(dev->config_desc == nullptr);
		KT_EXPECT(dev->interfaces == nullptr);
		KT_EXPECT_EQ(dev->config_value, 0);
		KT_EXPECT_MEM_OUT(before);
		KT_EXPECT_EQ(usbd_set_config_index(dev, 0, 1), NORMAL_COMPLETION);
	}
	splx(s);
	usbenv_console();
}

// The request helpers by the SETUP packet the device sees and the bytes
// each moves: standard, hub and port, and HID class requests on interface
// 1 of a two-interface configuration with a HID descriptor.
KTEST(usbdi_util, request_helpers_by_their_setup_packets)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	const int s = splvm();
	static const uint8_t cd[36] = {
		9, 2, 36, 0, 2, 1, 0, 0x80, 50,
		9, 4, 0, 0, 0, 0xff, 0, 0, 0,
		9, 4, 1, 0, 0, 3, 0, 0, 0,
		9, 0x21, 0x11, 0x01, 0, 1, 0x22, 5, 0,
	};
	tsup_usbdev_answer(0x80, 6, 0x0200, cd, sizeof(cd));
	tsup_usbdev_answer_times(2);
	KT_ASSERT_EQ(usbd_set_config_index(dev, 0, 1), NORMAL_COMPLETION);
	struct usb_interface *ifc = &dev->interfaces[1];
	KT_ASSERT_EQ(ifc->desc->bInterfaceNumber, 1);
	static const uint8_t rdesc[5] = {0x05, 0x01, 0x09, 0x06, 0xc0};
	tsup_usbdev_answer(0x81, 6, 0x2200, rdesc, sizeof(rdesc));
	static const uint8_t four[4] = {0x11, 0x22, 0x33, 0x44};
	tsup_usbdev_answer(0xa1, 1, -1, four, sizeof(four));
	tsup_usbdev_answer(0xa1, 3, -1, four, 1);
	tsup_usbdev_answer(0xa3, 0, -1, four, 4);
	tsup_usbdev_answer(0xa0, 0, -1, four + 2, 2);
	tsup_usbdev_answer(0x81, 10, -1, four + 1, 1);
	static const uint8_t writes[][2] = {{0x21, 9}, {0x21, 10}, {0x21, 11}, {0x23, 1},
	    {0x23, 3}, {0x20, 1}, {0x20, 3}};
	for (const auto &w : writes)
		tsup_usbdev_accept(w[0], w[1]);
	static const struct {
		uint8_t setup[8];
		int out;		// data bytes the device takes (from "four")
	} want[] = {
		{{0x21, 9, 5, 2, 1, 0, 4, 0}, 4},	// set report, output 5
		{{0x21, 10, 7, 3, 1, 0, 0, 0}, 0},	// set idle 3, report 7
		{{0xa1, 1, 4, 1, 1, 0, 4, 0}, 0},	// get report, input 4
		{{0x21, 11, 1, 0, 1, 0, 0, 0}, 0},	// set protocol 1
		{{0xa1, 3, 0, 0, 1, 0, 1, 0}, 0},	// get protocol
		{{0x81, 10, 0, 0, 1, 0, 1, 0}, 0},	// get interface
		{{0x81, 6, 0, 0x22, 1, 0, 5, 0}, 0},	// the report descriptor
		{{0x23, 1, 16, 0, 3, 0, 0, 0}, 0},	// clear port 3's connection change
		{{0x23, 3, 4, 0, 2, 0, 0, 0}, 0},	// reset port 2
		{{0x20, 1, 1, 0, 0, 0, 0, 0}, 0},	// clear a hub feature
		{{0x20, 3, 0, 0, 0, 0, 0, 0}, 0},	// set a hub feature
		{{0xa3, 0, 0, 0, 3, 0, 4, 0}, 0},	// port 3's status
		{{0xa0, 0, 0, 0, 0, 0, 4, 0}, 0},	// the hub's status
		{{0x80, 0, 0, 0, 0, 0, 2, 0}, 0},	// the device's status
		{{0x80, 8, 0, 0, 0, 0, 1, 0}, 0},	// the configuration
		{{0x21, 9, 9, 2, 1, 0, 2, 0}, 2},	// set report without waiting
	};
	const int64_t from = tsup_usbdev_requests();
	uint8_t got[8];
	memset(got, 0, sizeof(got));
	KT_EXPECT_EQ(usbd_set_report(ifc, 2, 5, (void *)four, 4), NORMAL_COMPLETION);
	KT_EXPECT_EQ(usbd_set_idle(ifc, 3, 7), NORMAL_COMPLETION);
	KT_EXPECT_EQ(usbd_get_report(ifc, 1, 4, got, 4), NORMAL_COMPLETION);
	KT_EXPECT_EQ(memcmp(got, four, 4), 0);
	KT_EXPECT_EQ(usbd_set_protocol(ifc, 1), NORMAL_COMPLETION);
	uint8_t b = 0;
	KT_EXPECT_EQ(usbd_get_protocol(ifc, &b), NORMAL_COMPLETION);
	KT_EXPECT_EQ(b, 0x11);
	KT_EXPECT_EQ(usbd_get_interface(ifc, &b), NORMAL_COMPLETION);
	KT_EXPECT_EQ(b, 0x22);
	void *rd = nullptr;
	int rsize = 0;
	KT_EXPECT_EQ(usbd_read_report_desc(ifc, &rd, &rsize, 0), NORMAL_COMPLETION);
	KT_EXPECT_EQ(rsize, 5);
	KT_ASSERT(rd != nullptr);
	KT_EXPECT_EQ(memcmp(rd, rdesc, sizeof(rdesc)), 0);
	kmem_free(rd, (size_t)rsize);
	KT_EXPECT_EQ(usbd_clear_port_feature(dev, 3, UHF_C_PORT_CONNECTION), NORMAL_COMPLETION);
	KT_EXPECT_EQ(usbd_set_port_feature(dev, 2, UHF_PORT_RESET), NORMAL_COMPLETION);
	KT_EXPECT_EQ(usbd_clear_hub_feature(dev, 1), NORMAL_COMPLETION);
	KT_EXPECT_EQ(usbd_set_hub_feature(dev, 0), NORMAL_COMPLETION);
	struct usb_port_status ps;
	KT_EXPECT_EQ(usbd_get_port_status(dev, 3, &ps), NORMAL_COMPLETION);
	KT_EXPECT_EQ(UGETW(ps.wPortStatus), 0x2211);
	KT_EXPECT_EQ(UGETW(ps.wPortChange), 0x4433);
	struct usb_hub_status hs;
	memset(&hs, 0, sizeof(hs));
	KT_EXPECT_NE(usbd_get_hub_status(dev, &hs), NORMAL_COMPLETION);	// 2 of 4 bytes
	struct usb_status_word st;
	KT_EXPECT_EQ(usbd_get_device_status(dev, &st), NORMAL_COMPLETION);
	KT_EXPECT_EQ(usbd_get_config(dev, &b), NORMAL_COMPLETION);
	KT_EXPECT_EQ(b, 1);
	static uint8_t two[2] = {0x55, 0x66};
	KT_EXPECT_EQ(usbd_set_report_async(ifc, 2, 9, two, 2), NORMAL_COMPLETION);
	for (int i = 0; i < 20 && tsup_usbdev_requests() < from + 16; i++)
		run_bus();
	KT_ASSERT_EQ(tsup_usbdev_requests() - from, 16);
	for (int i = 0; i < 16; i++) {
		for (int k = 0; k < 8; k++)
			KT_EXPECT_EQ(tsup_usbdev_request((int)from + i, k), want[i].setup[k]);
		const uint8_t *data = i == 15 ? two : four;
		for (int k = 0; k < want[i].out; k++)
			KT_EXPECT_EQ(tsup_usbdev_request((int)from + i, 8 + k), data[k]);
	}
	// Without room for the report descriptor: nothing asked, nothing kept.
	const int64_t before = tsup_usbdev_requests();
	ktest_allocfail_nth(1);
	KT_EXPECT_EQ(usbd_read_report_desc(ifc, &rd, &rsize, 0), NOMEM);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT_EQ(tsup_usbdev_requests(), before);
	splx(s);
	usbenv_console();
}

extern volatile int hardclock_ticks;

// A read's time-out in milliseconds as clock ticks (100 a second): never
// less than one, exact to the millisecond below 131072 ms and to the
// second from there; the read ends with the sleep's error. Virtual time:
// the ticks slept are exactly those asked.
KTEST(ugen, a_read_times_out_after_its_milliseconds_as_ticks)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	const int s = splvm();
	ugen_up(dev);
	const dev_t ep3 = makedev(0, 3);
	KT_ASSERT_EQ(ugen_cdevsw.d_open(ep3, FREAD, 0, curlwp), 0);
	static const struct {
		int32_t ms;
		int ticks;
	} cases[] = {
		{1, 1}, {9, 1}, {10, 1}, {25, 2}, {1000, 100}, {131071, 13107}, {131072, 13100},
		{140999, 14000},
	};
	for (const auto &c : cases) {
		int32_t t = c.ms;
		KT_EXPECT_EQ(ugen_cdevsw.d_ioctl(ep3, UGENIOC_TIMEOUT, &t, FREAD, curlwp), 0);
		static uint8_t buf[8];
		size_t moved = 0;
		// The clock ticks only with the level down.
		const int lv = spl0();
		cold = 0;
		const int from = hardclock_ticks;
		KT_EXPECT_EQ(rw(ep3, true, buf, sizeof(buf), 0, &moved), EWOULDBLOCK);
		const int took = hardclock_ticks - from;
		cold = 1;
		splx(lv);
		KT_EXPECT_EQ(took, c.ticks);
		KT_EXPECT_EQ(moved, 0u);
	}
	KT_EXPECT_EQ(ugen_cdevsw.d_close(ep3, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(ugen_ca.ca_detach(&self, 0), 0);
	splx(s);
	usbenv_console();
}

extern int ugen_override;

// The generic device takes what no other driver wants, or anything when
// its configuration's flag 1 or the override says so; the override, once
// set, is taken over the flag either way.
KTEST(ugen, match_by_the_generic_offer_the_flag_and_the_override)
{
	static const struct {
		int override, flags, usegeneric, want;
	} cases[] = {
		{-1, 0, 0, UMATCH_NONE}, {-1, 0, 1, UMATCH_GENERIC}, {-1, 1, 0, UMATCH_HIGHEST},
		{-1, 2, 0, UMATCH_NONE}, {-1, 3, 1, UMATCH_HIGHEST}, {0, 1, 0, UMATCH_NONE},
		{0, 1, 1, UMATCH_GENERIC}, {1, 0, 0, UMATCH_HIGHEST},
	};
	for (const auto &c : cases) {
		ugen_override = c.override;
		struct cfdata cf;
		memset(&cf, 0, sizeof(cf));
		cf.cf_flags = c.flags;
		struct usb_device_attach_args uaa;
		memset(&uaa, 0, sizeof(uaa));
		uaa.usegeneric = c.usegeneric;
		KT_EXPECT_EQ(ugen_ca.ca_match(nullptr, &cf, &uaa), c.want);
	}
	ugen_override = -1;
}
