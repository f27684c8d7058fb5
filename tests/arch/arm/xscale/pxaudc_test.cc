// The PXA27x's USB device controller on the SoC model's: matched on a
// PXA27x only, switched on with its port set up in order, and set up
// again on resume.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/hook.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0_space.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/arm/xscale/pxa27x_udcvar.h"
#include "tests/arch/arm/xscale/pxa2x0_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/kvm.h"

// Runs the driver's match, attach, power hook and detach entry points against the modelled
// controller and checks the register writes they cause. Each test starts with boot, which picks
// the processor identification and clears the state the tests share, then passes fresh attach
// arguments to match and on to attach. The power hook functions here stand in for the kernel's, so
// a test can play a suspend or resume by calling the saved hook itself.
extern struct cfattach pxaudc_ca;

// The power hook the driver asks for: kept, so a test can call it.
void (*hook_fn)(int, void *);
void *hook_arg;
int hooks_removed;

void *
powerhook_establish(const char *, void (*fn)(int, void *), void *arg)
{
	hook_fn = fn;
	hook_arg = arg;
	// The address of hook_fn serves only as a non-null handle; powerhook_disestablish ignores what
	// it is given and just counts the call.
	return &hook_fn;
}

void
powerhook_disestablish(void *)
{
	hooks_removed++;
}

void
aprint_error_dev(device_t d, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	printf("%s: ", device_xname(d));
	vprintf(fmt, ap);
	va_end(ap);
}

namespace {

constexpr uint32_t PXA270_ID = 0x69054117, PXA255_ID = 0x69052d06;

struct pxaudc_softc sc;
struct device dev;
struct cfdata cf;

struct pxaip_attach_args
args(void)
{
	struct pxaip_attach_args pxa = {};
	pxa.pxa_name = "pxaudc";
	pxa.pxa_iot = &pxa2x0_bs_tag;
	pxa.pxa_addr = 0x40600000;
	return pxa;
}

void
boot(uint32_t id)
{
	ktest_kvm_init();
	curcpu()->ci_cpl = IPL_NONE;
	pxa_env_fresh();
	(void)hw_test_hook("pxa_main_id", id);
	pxa2x0_clkman_bootstrap(PXA_ENV_CLKMAN_VA);
	sc = {};
	dev = {};
	dev.dv_private = &sc;
	strlcpy(dev.dv_xname, "pxaudc0", sizeof(dev.dv_xname));
	cf.cf_name = "pxaudc";
	// Cleared so that a non-null hook after attach proves this attach registered it, not an
	// earlier test's.
	hook_fn = nullptr;
	hooks_removed = 0;
}

int64_t
up2ocr_write(int i)
{
	return hw_test_hook("pxa_udc_up2ocr_write", i);
}

} // namespace

KTEST(pxaudc, only_a_pxa27x_has_it)
{
	boot(PXA255_ID);
	struct pxaip_attach_args pxa = args();
	KT_EXPECT_EQ(pxaudc_ca.ca_match(nullptr, &cf, &pxa), 0);
	boot(PXA270_ID);
	// Taken afresh because match fills in pxa_size, so the size checked below comes from this
	// match alone.
	pxa = args();
	KT_EXPECT_EQ(pxaudc_ca.ca_match(nullptr, &cf, &pxa), 1);
	KT_EXPECT_EQ(pxa.pxa_size, (bus_size_t)1120);
	// Same chip and same arguments, so the configuration name alone makes this match fail.
	struct cfdata other = {};
	other.cf_name = "pxaohci";
	KT_EXPECT_EQ(pxaudc_ca.ca_match(nullptr, &other, &pxa), 0);
}

KTEST(pxaudc, attach_switches_it_on_and_a_resume_again)
{
	boot(PXA270_ID);
	struct pxaip_attach_args pxa = args();
	KT_ASSERT_EQ(pxaudc_ca.ca_match(nullptr, &cf, &pxa), 1);
	pxa_env_capture(true);
	pxaudc_ca.ca_attach(nullptr, &dev, &pxa);
	pxa_env_capture(false);
	KT_EXPECT_EQ(strcmp(pxa_env_console, ": USB Device Controller\n"), 0);
	KT_EXPECT_EQ(hw_test_hook("pxa_cken", 0) & CKEN_USBDC, (int64_t)CKEN_USBDC);
	KT_EXPECT_EQ(hw_test_hook("pxa_udc_reg", 0x00) & 1, 0);
	KT_EXPECT_EQ(hw_test_hook("pxa_udc_reg", 0x08), 0x8000000);
	// The port is built up from zero, each write keeping the bits already set: 0x10000, then
	// 0x20000 added, then 0xc.
	static const int64_t want[] = {0, 0x10000, 0x30000, 0x3000c};
	KT_EXPECT_EQ(hw_test_hook("pxa_udc_up2ocr_writes", 0), 4);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(up2ocr_write(i), want[i]);
	KT_ASSERT(hook_fn != nullptr);
	hook_fn(PWR_SUSPEND, hook_arg);
	// Still 4: a suspend writes nothing to the port register.
	KT_EXPECT_EQ(hw_test_hook("pxa_udc_up2ocr_writes", 0), 4);
	hook_fn(PWR_RESUME, hook_arg);
	KT_EXPECT_EQ(hw_test_hook("pxa_udc_up2ocr_writes", 0), 8);
	// The resume's writes are numbered 4 to 7, after attach's 0 to 3, and must repeat the whole
	// sequence, starting with the zero.
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(up2ocr_write(4 + i), want[i]);
	KT_EXPECT_EQ(pxaudc_ca.ca_detach(&dev, 0), 0);
	KT_EXPECT_EQ(hooks_removed, 1);
}
