// The Marvell attachment of the EHCI controllers on the SoC model: the
// block's settings by model and revision, the DMA windows onto the enabled
// DRAM chip selects only, the controller reset, the speed fix-up of the
// port status, and the EHCI code started on what the attachment filled.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "lib/libkern/libkern.h"
#include "sys/evcnt.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "dev/marvell/marvellvar.h"
#include "dev/marvell/ehci_mvvar.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/support/tsup_dma.h"

namespace {

constexpr uint32_t ORION_REGBASE = 0xF1000000, USB0 = 0x50000;

void
orion_irq_entry(void *)
{
	static struct trapframe tf;
	mvsoc_irq_handler(&tf);
}

struct mvusb_softc sc;
struct device self;

// The SoC as the board start-up leaves it, then the unit attached as the
// given model and revision.
int
attach(int model, int rev)
{
	static bool once;
	if (!once) {
		thread_boot();
		evcnt_init();
		mvsoc_bootstrap(ORION_REGBASE);
		orion_intr_bootstrap();
		nwindow = 8;
		nremap = 2;
		orion_getclks(ORION_REGBASE);
		curcpu()->ci_cpl = IPL_NONE;
		orion_intr_init();
		hw_set_entry(HW_EXC_IRQ, orion_irq_entry);
		once = true;
	}
	strlcpy(self.dv_xname, "ehci0", sizeof(self.dv_xname));
	memset(&sc, 0, sizeof(sc));
	sc.sc_model = model;
	sc.sc_rev = rev;
	bus_space_handle_t ioh;
	KT_EXPECT_EQ(bus_space_subregion(&mvsoc_bs_tag, ORION_REGBASE, USB0, MVUSB_SIZE, &ioh), 0);
	return mvusb_attach_common(&sc, &self, &mvsoc_bs_tag, ioh, &tsup_dma_tag, 17);
}

int64_t
reg(uint32_t off)
{
	return hw_test_hook("orion.usb0", off);
}

} // namespace

KTEST(mvusb, windows_only_for_enabled_chip_selects)
{
	hw_test_hook("orion.usb0", -2);
	KT_ASSERT_EQ(attach(0x5182, 2), 0);
	// The board's 128 MiB sit on chip select 0; 1-3 are disabled.
	int target, attr;
	uint64_t base;
	uint32_t size;
	KT_ASSERT_EQ(marvell_winparams_by_tag(nullptr, MARVELL_TAG_SDRAM_CS0, &target, &attr, &base,
	    &size), 0);
	KT_EXPECT_EQ(size, 128u << 20);
	for (int tag = 1; tag < 4; tag++) {
		uint32_t s = 1;
		KT_EXPECT_EQ(marvell_winparams_by_tag(nullptr, tag, nullptr, nullptr, nullptr, &s), 0);
		KT_EXPECT_EQ(s, 0u);
	}
	KT_EXPECT_EQ(reg(MVUSB_WCR(0)),
	    (int64_t)((((uint32_t)target << 4) & 0xff) | ((uint32_t)attr << 8) | 1u | 0x07ff0000u));
	KT_EXPECT_EQ(reg(MVUSB_WBR(0)), (int64_t)(base & 0xffff0000u));
	// The rest get control 0, and no base.
	int wcr_writes[4] = {}, wbr_writes[4] = {};
	const int64_t n = hw_test_hook("orion.usb0", -1);
	for (int64_t i = 0; i < n; i++) {
		const int64_t w = hw_test_hook("orion.usb0.write", i);
		const uint32_t off = (uint32_t)(w >> 32), v = (uint32_t)w;
		for (int win = 0; win < 4; win++) {
			if (off == MVUSB_WCR(win)) {
				wcr_writes[win]++;
				if (win > 0)
					KT_EXPECT_EQ(v, 0u);
			}
			if (off == MVUSB_WBR(win))
				wbr_writes[win]++;
		}
	}
	for (int win = 0; win < 4; win++) {
		KT_EXPECT_EQ(wcr_writes[win], 1);
		KT_EXPECT_EQ(wbr_writes[win], win == 0 ? 1 : 0);
	}
}

KTEST(mvusb, phy_setting_by_model_and_revision)
{
	// Out of reset the PHY register reads 0x7f00.
	static const struct {
		int model, rev;
		int64_t phy;
	} cases[] = {
		{0x5182, 1, 0x7f00},	// left alone
		{0x5182, 2, 0x0c00},
		{0x5281, 1, 0x7f00},
		{0x5181, 3, 0x7f00},
		{0x5181, 8, 0x7f00},
		{0x5181, 4, 0x0c00},
	};
	for (const auto &c : cases) {
		hw_test_hook("orion.usb0", -2);
		// Each case starts from the reset value.
		uint32_t v = 0x7f00;
		KT_EXPECT_EQ(hw_reg_write(ORION_REGBASE + USB0 + MVUSB_PHY, 4, v), 0);
		hw_test_hook("orion.usb0", -2);
		KT_ASSERT_EQ(attach(c.model, c.rev), 0);
		KT_EXPECT_EQ(reg(MVUSB_PHY), c.phy);
	}
}

KTEST(mvusb, controller_reset_completes_and_the_ehci_code_starts)
{
	const int64_t resets = hw_test_hook("orion.usb0", -3);
	hw_test_hook("orion.usb0", -2);
	KT_ASSERT_EQ(attach(0x5182, 2), 0);
	// The attachment's reset, then the EHCI code's own.
	KT_EXPECT_EQ(hw_test_hook("orion.usb0", -3), resets + 2);
	const struct ehci_controller &e = sc.sc;
	KT_EXPECT_EQ(e.sc_regs_size, 4096u);
	KT_EXPECT_EQ(e.sc_op_offset, 0x40u);
	KT_EXPECT_EQ(e.sc_usbrev, USBREV_2_0);
	KT_EXPECT_EQ(e.sc_companions, 0);
	KT_EXPECT(ktest_streq(e.sc_vendor_name, "Marvell"));
	KT_EXPECT(e.sc_init_hook == mvusb_vendor_init);
	KT_EXPECT(e.sc_port_status_hook == mvusb_vendor_port_status);
	KT_EXPECT_EQ(e.sc_usbbus.revision, USBREV_2_0);
	KT_EXPECT(e.sc_usbbus.hc_softc == &sc.sc);
	// Running, with both schedules on and the EHCI code's interrupts.
	KT_EXPECT_EQ(reg(0x140) & 0x33, 0x31);
	KT_EXPECT_EQ(reg(0x144) & 0x1000, 0);
	KT_EXPECT_EQ(reg(0x148), 0x37);
	// Interrupts stay off until the EHCI code has the controller running:
	// the attachment's 0 comes before the write that sets RS.
	int64_t intr_off = -1, run = -1;
	const int64_t n = hw_test_hook("orion.usb0", -1);
	for (int64_t i = 0; i < n; i++) {
		const int64_t w = hw_test_hook("orion.usb0.write", i);
		const uint32_t off = (uint32_t)(w >> 32), v = (uint32_t)w;
		if (off == 0x148 && v == 0 && intr_off < 0)
			intr_off = i;
		if (off == 0x140 && (v & 1) && run < 0)
			run = i;
	}
	KT_EXPECT(intr_off >= 0 && run > intr_off);
	// The vendor hook set the controller mode's low bits after the reset.
	KT_EXPECT_EQ(reg(0x140 + 0x68) & 0xb, 0xb);
}

KTEST(mvusb, port_speed_fix_up)
{
	static const struct {
		uint32_t v;
		int in, out;
	} cases[] = {
		{0x1 | (1u << 26), UPS_HIGH_SPEED, UPS_LOW_SPEED},	// low
		{0x1 | (0u << 26), UPS_HIGH_SPEED, 0},			// full
		{0x1 | (2u << 26), 0, UPS_HIGH_SPEED},			// high
		{0x1 | (3u << 26), 0, UPS_HIGH_SPEED},
		{0x0 | (2u << 26), UPS_HIGH_SPEED, 0},			// not connected
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(mvusb_vendor_port_status(nullptr, c.v, c.in | 0x1), c.out | 0x1);
}

KTEST(mvusb, both_attachment_records_share_the_routines)
{
	extern struct cfattach mvusb_mbus_ca, mvusb_gt_ca;
	KT_EXPECT_EQ(strcmp(mvusb_mbus_ca.ca_name, "mvusb_mbus"), 0);
	KT_EXPECT_EQ(strcmp(mvusb_gt_ca.ca_name, "mvusb_gt"), 0);
	KT_EXPECT(mvusb_gt_ca.ca_match == mvusb_mbus_ca.ca_match);
	KT_EXPECT(mvusb_gt_ca.ca_attach == mvusb_mbus_ca.ca_attach);
	KT_EXPECT(mvusb_gt_ca.ca_activate == ehci_activate);
	KT_EXPECT(mvusb_gt_ca.ca_childdetached == ehci_childdet);
	KT_EXPECT_EQ(mvusb_gt_ca.ca_devsize, mvusb_mbus_ca.ca_devsize);
}
