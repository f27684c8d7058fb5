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
#include "tests/runner/ktest.h"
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
