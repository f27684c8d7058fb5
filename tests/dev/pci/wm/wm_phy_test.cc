// The controller's ways to its PHY on the model, with PHY models behind
// MDIC, I2CCMD and the pins: what each path writes to the PHY, in order,
// and what it answers.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "net/if_media.h"
#include "dev/pci/if_wmreg.h"
#include "dev/pci/if_wmvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/pci/wm/wm_env.h"

namespace {

int
phy_add(unsigned addr, uint16_t id1, uint16_t id2)
{
	return (int)hw_test_hook("phy.add", (int64_t)addr << 32 | (int64_t)id1 << 16 | id2);
}

void
phy_vendor(int p, unsigned reg, uint16_t v)
{
	(void)hw_test_hook("phy.set", (int64_t)p << 56 | (int64_t)(0x100 + reg) << 40 | v);
}

uint16_t
phy_get(int p, unsigned reg)
{
	return (uint16_t)hw_test_hook("phy.get", (int64_t)p << 8 | reg);
}

int
phy_nwrites(int p)
{
	return (int)hw_test_hook("phy.nwrites", p);
}

int64_t
phy_write(int p, int i)
{
	return hw_test_hook("phy.write", (int64_t)p << 32 | (uint32_t)i);
}

struct wr {
	int reg, val;
};

// The PHY's writes from the from-th on are exactly these.
bool
writes_are(int p, int from, const wr *want, int n)
{
	if (phy_nwrites(p) - from != n)
		return false;
	for (int i = 0; i < n; i++)
		if (phy_write(p, from + i) != ((int64_t)want[i].reg << 16 | (want[i].val & 0xffff)))
			return false;
	return true;
}

device_t
make(int chip, uint32_t flags)
{
	static bool booted;
	if (!booted)
		twm_boot();
	booted = true;
	struct wm_softc *sc = twm_make(0x1076, TWM_EERD, 0, chip, flags);
	return sc->sc_dev;
}

} // namespace

KTEST(wm_phy, mdic_reads_writes_and_absent_phys)
{
	device_t dev = make(WM_CHIP_82541_2, 0);
	const int p = phy_add(1, 0x02a8, 0x0382);
	KT_EXPECT_EQ(wm_gmii_i82544_readreg(dev, 1, 2), 0x02a8);
	KT_EXPECT_EQ(wm_gmii_i82544_readreg(dev, 1, 3), 0x0382);
	// Nobody at address 5: the line reads 0xffff, which is 0.
	KT_EXPECT_EQ(wm_gmii_i82544_readreg(dev, 5, 2), 0);
	wm_gmii_i82544_writereg(dev, 1, 4, 0x01e1);
	KT_EXPECT_EQ(phy_get(p, 4), 0x01e1);
	// An error answer reads 0 and a write reports it.
	twm_set(TWM_MDIC_ERROR, 1);
	KT_EXPECT_EQ(wm_gmii_i82544_readreg(dev, 1, 2), 0);
	wm_gmii_i82544_writereg(dev, 1, 4, 0x0001);
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
}

KTEST(wm_phy, pins_of_the_82543)
{
	device_t dev = make(WM_CHIP_82543, 0);
	const int p = phy_add(1, 0x0141, 0x0c25);
	KT_EXPECT_EQ(wm_gmii_i82543_readreg(dev, 1, 2), 0x0141);
	KT_EXPECT_EQ(wm_gmii_i82543_readreg(dev, 1, 3), 0x0c25);
	wm_gmii_i82543_writereg(dev, 1, 4, 0xffff);
	KT_EXPECT_EQ(phy_get(p, 4), 0xffff);
	wm_gmii_i82543_writereg(dev, 1, 9, 0x0300);
	KT_EXPECT_EQ(wm_gmii_i82543_readreg(dev, 1, 9), 0x0300);
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
}

KTEST(wm_phy, paged_paths_select_the_page_first)
{
	device_t dev = make(WM_CHIP_80003, WM_FLAG_SWFW_SYNC);
	const int p = phy_add(1, 0x0141, 0x0cb0);
	int from = phy_nwrites(p);
	// Page 2, register 30: the page through register 29, 200 us to settle
	// after each step.
	twm_waited_us = 0;
	wm_gmii_i80003_writereg(dev, 1, 2 << 5 | 30, 0x1234);
	KT_EXPECT_EQ(twm_waited_us, 400u);
	const wr alt[] = {{29, 2}, {30, 0x1234}};
	KT_EXPECT(writes_are(p, from, alt, 2));
	from = phy_nwrites(p);
	// Page 2, register 21: through register 22.
	twm_waited_us = 0;
	(void)wm_gmii_i80003_readreg(dev, 1, 2 << 5 | 21);
	KT_EXPECT_EQ(twm_waited_us, 400u);
	const wr std[] = {{22, 2}};
	KT_EXPECT(writes_are(p, from, std, 1));
	// Only address 1 is served.
	KT_EXPECT_EQ(wm_gmii_i80003_readreg(dev, 2, 2), 0);
	KT_EXPECT_EQ(twm_get(TWM_SW_FW_SYNC), 0);

	// BM: register 20 at address 1 writes 20 into register 31 first.
	from = phy_nwrites(p);
	wm_gmii_bm_writereg(dev, 1, 20, 0x00aa);
	const wr bm[] = {{31, 20}, {20, 0x00aa}};
	KT_EXPECT(writes_are(p, from, bm, 2));
	from = phy_nwrites(p);
	wm_gmii_bm_writereg(dev, 1, 4, 0x01e1);
	const wr low[] = {{4, 0x01e1}};
	KT_EXPECT(writes_are(p, from, low, 1));
	from = phy_nwrites(p);
	(void)wm_gmii_82580_readreg(dev, 1, 2);
	KT_EXPECT_EQ(phy_nwrites(p), from);
	KT_EXPECT_EQ(twm_get(TWM_SW_FW_SYNC), 0);

	// Firmware holding this function's PHY bit: a read is 0.
	twm_set(TWM_SW_FW_SYNC, (uint32_t)SWFW_PHY0_SM << SWFW_FIRM_SHIFT);
	twm_console_reset();
	KT_EXPECT_EQ(wm_gmii_i80003_readreg(dev, 1, 2), 0);
	KT_EXPECT(twm_console_has("wm0: wm_gmii_i80003_readreg: failed to get semaphore\n"));
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
}

KTEST(wm_phy, pch_pages_and_the_wakeup_page)
{
	device_t dev = make(WM_CHIP_PCH, WM_FLAG_SWFWHW_SYNC | WM_FLAG_SWFW_SYNC);
	const int p = phy_add(1, 0x0154, 0x00a2);
	phy_vendor(p, 17, 0x0013);
	phy_vendor(p, 18, 0xbeef);
	// Pages 1-767 are refused.
	int from = phy_nwrites(p);
	twm_console_reset();
	KT_EXPECT_EQ(wm_gmii_hv_readreg(dev, 1, 0x0020), 0);
	KT_EXPECT(twm_console_has("gmii_hv_readreg!!!\n"));
	wm_gmii_hv_writereg(dev, 1, 0x0020, 1);
	KT_EXPECT(twm_console_has("gmii_hv_writereg!!!\n"));
	KT_EXPECT_EQ(phy_nwrites(p), from);
	// Page 800 register 1 through the page that enables it.
	KT_EXPECT_EQ(wm_gmii_hv_readreg(dev, 1, 800 << 5 | 1), 0xbeef);
	const wr wake[] = {{31, 0x6020}, {17, 0x0007}, {31, 0x6400}, {17, 1}, {31, 0x6020},
		{17, 0x0003}};
	KT_EXPECT(writes_are(p, from, wake, 6));
	// A write there goes the same way, the value through register 18.
	from = phy_nwrites(p);
	wm_gmii_hv_writereg(dev, 1, 800 << 5 | 1, 0x1234);
	const wr wake_w[] = {{31, 0x6020}, {17, 0x0007}, {31, 0x6400}, {17, 1}, {18, 0x1234},
		{31, 0x6020}, {17, 0x0003}};
	KT_EXPECT(writes_are(p, from, wake_w, 7));
	// Page 0 register 25 (above 15) selects page 0 first; register 4 does not.
	from = phy_nwrites(p);
	wm_gmii_hv_writereg(dev, 1, 25, 0x0400);
	wm_gmii_hv_writereg(dev, 1, 4, 0x01e1);
	const wr hv[] = {{31, 0}, {25, 0x0400}, {4, 0x01e1}};
	KT_EXPECT(writes_are(p, from, hv, 3));
	KT_EXPECT_EQ(twm_get(TWM_SW_FW_SYNC), 0);
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
}

KTEST(wm_phy, sgmii_swaps_the_bytes)
{
	device_t dev = make(WM_CHIP_82575, WM_FLAG_SWFW_SYNC | WM_FLAG_SGMII);
	const int p = phy_add(1, 0x0141, 0x0cc2);
	wm_sgmii_writereg(dev, 1, 4, 0x1234);
	KT_EXPECT_EQ(twm_get(TWM_I2CCMD_WRITTEN) & 0xffff, 0x3412);
	KT_EXPECT_EQ(twm_get(TWM_I2CCMD_WRITTEN) >> 16, 1 << 8 | 4);
	KT_EXPECT_EQ(phy_get(p, 4), 0x1234);
	KT_EXPECT_EQ(wm_sgmii_readreg(dev, 1, 4), 0x1234);
	KT_EXPECT_EQ(wm_sgmii_readreg(dev, 1, 2), 0x0141);
	KT_EXPECT_EQ(twm_get(TWM_SW_FW_SYNC), 0);
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
}

KTEST(wm_phy, kumeran_registers_under_their_semaphore)
{
	static const uint32_t flags[] = {WM_FLAG_SWFW_SYNC, WM_FLAG_SWFWHW_SYNC, 0};
	for (uint32_t f : flags) {
		(void)make(WM_CHIP_80003, f);
		wm_kmrn_writereg(&twm_sc, 9, 0x003f);
		wm_kmrn_writereg(&twm_sc, 4, 0xffff);
		KT_EXPECT_EQ(wm_kmrn_readreg(&twm_sc, 9), 0x003f);
		KT_EXPECT_EQ(wm_kmrn_readreg(&twm_sc, 4), 0xffff);
		KT_EXPECT_EQ(twm_get(TWM_SW_FW_SYNC), 0);
		KT_EXPECT_EQ(twm_get(TWM_EXTCNF) & EXTCNF_CTRL_SWFLAG, 0);
	}
	twm_set(TWM_FW_EXTCNF, 1);
	twm_console_reset();
	twm_sc.sc_flags = WM_FLAG_SWFWHW_SYNC;
	KT_EXPECT_EQ(wm_kmrn_readreg(&twm_sc, 9), 0);
	KT_EXPECT(twm_console_has("wm0: wm_kmrn_readreg: failed to get semaphore\n"));
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
}

// The PHY's reset on the ICH family and what follows it on the PCH parts,
// as PHY writes in order: the 82577's slow MDIO mode (page 769 register 16
// gains 0x0400), the 82578 of revision 2 or less its two fixes (on pages 2
// and 3, which the paged path refuses), page 0 and the K1 setting at link
// (page 770 register 19: 0x0100), then the wake-up page's register 1 read
// and the OEM bits (register 25: 0x44 cleared, 0x400 set). An ICH8 stops
// after the reset.
KTEST(wm_phy, the_pch_phy_reset_sequence)
{
	static const wr slow[] = {{31, 0x6020}, {31, 0x6020}, {16, 0x0411}};
	static const wr page0[] = {{31, 0}};
	static const wr k1[] = {{31, 0x6040}, {19, 0x0100}};
	static const wr wuc_oem[] = {{31, 0x6020}, {17, 0x0007}, {31, 0x6400}, {17, 1},
		{31, 0x6020}, {17, 0x0003}, {31, 0}, {31, 0}};
	static const struct {
		int chip, kind, rev;
		bool slow, fixes, k1;
		bool pch;
		uint16_t oem, oem_after;
	} cases[] = {
		{WM_CHIP_PCH, WMPHY_82577, 3, true, false, true, true, 0x0045, 0x0401},
		{WM_CHIP_PCH, WMPHY_82578, 2, false, true, true, true, 0x0044, 0x0400},
		{WM_CHIP_PCH, WMPHY_82578, 3, false, false, true, true, 0x0804, 0x0c00},
		{WM_CHIP_PCH2, WMPHY_82579, 1, true, false, false, true, 0x0045, 0x0401},
		{WM_CHIP_ICH8, WMPHY_IGP_3, 1, false, false, false, false, 0x0045, 0},
	};
	for (const auto &c : cases) {
		(void)make(c.chip, WM_FLAG_SWFWHW_SYNC | WM_FLAG_SWFW_SYNC);
		struct wm_softc *sc = &twm_sc;
		(void)hw_test_hook("phy.clear", 0);
		const int p = phy_add(1, 0x0154, 0x00a2);
		phy_vendor(p, 16, 0x0011);
		phy_vendor(p, 17, 0x0013);
		phy_vendor(p, 25, c.oem);
		sc->sc_phy_kind = c.kind;
		sc->sc_revision = c.rev;
		sc->sc_k1_enable = 1;
		twm_console_reset();
		const int64_t from_mac = twm_get(TWM_WRITES);
		const int from = phy_nwrites(p);
		wm_gmii_reset(sc);
		wr want[24];
		int n = 0;
		auto add = [&](const wr *w, int k) {
			for (int i = 0; i < k; i++)
				want[n++] = w[i];
		};
		if (c.slow)
			add(slow, 3);
		if (c.chip == WM_CHIP_PCH) {
			add(page0, 1);
			add(k1, 2);
		}
		if (c.pch) {
			add(wuc_oem, 8);
			want[n++] = {25, c.oem_after};
		}
		char got[400] = "", wanted[400] = "";
		for (int i = from; i < phy_nwrites(p); i++) {
			const int64_t w = phy_write(p, i);
			snprintf(got + strlen(got), sizeof(got) - strlen(got), "%d=%04x ", (int)(w >> 16),
			    (unsigned)(w & 0xffff));
		}
		for (int i = 0; i < n; i++)
			snprintf(wanted + strlen(wanted), sizeof(wanted) - strlen(wanted), "%d=%04x ",
			    want[i].reg, (unsigned)want[i].val);
		KT_EXPECT_STREQ(got, wanted);
		KT_EXPECT_EQ(twm_console_has("gmii_hv_writereg!!!\n"), c.fixes);
		// The PHY held in reset, then let go.
		KT_EXPECT(twm_last_write(WMREG_CTRL, from_mac) >= 0);
		KT_EXPECT_EQ(twm_last_write(WMREG_CTRL, from_mac) & CTRL_PHY_RESET, 0);
		if (c.k1) {
			// K1 off at link in the Kumeran register 7.
			const int64_t kw = twm_last_write(WMREG_KUMCTRLSTA, from_mac);
			KT_EXPECT_EQ(kw & 0x1f0002, 0x00070000);
		} else {
			KT_EXPECT_EQ(twm_last_write(WMREG_KUMCTRLSTA, from_mac), -1);
		}
		KT_EXPECT_EQ(twm_get(TWM_EXTCNF) & EXTCNF_CTRL_SWFLAG, 0);
		KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	}
}

// An ICH8's IGP-3 losing its gigabit link: without the PCS lock-loss bit
// in its Kumeran diagnostic register (page 770 register 19) the PHY is
// reset ten times, then gigabit is turned off in PHY_CTRL and the near-end
// loopback bit of Kumeran register 3 pulsed; with the bit, nothing of it.
KTEST(wm_phy, an_igp3_that_loses_gigabit_falls_back_after_ten_resets)
{
	for (int lost = 0; lost < 2; lost++) {
		(void)make(WM_CHIP_ICH8, WM_FLAG_SWFWHW_SYNC | WM_FLAG_SWFW_SYNC);
		struct wm_softc *sc = &twm_sc;
		(void)hw_test_hook("phy.clear", 0);
		const int p = phy_add(1, 0x02a8, 0x0390);
		phy_vendor(p, 19, lost ? 0x0002 : 0);
		sc->sc_phy_kind = WMPHY_IGP_3;
		sc->sc_mii.mii_media_active = IFM_ETHER | IFM_1000_T | IFM_FDX;
		twm_set(TWM_STATUS, 0);
		const int64_t from = twm_get(TWM_WRITES);
		twm_waited_us = 0;
		wm_gmii_linkintr(sc, ICR_LSC);
		if (lost) {
			KT_EXPECT_EQ(twm_last_write(WMREG_PHY_CTRL, from), -1);
			KT_EXPECT_EQ(twm_last_write(WMREG_KUMCTRLSTA, from), -1);
		} else {
			KT_EXPECT((twm_last_write(WMREG_PHY_CTRL, from) & 0x18) == 0x18);
			const int64_t k = twm_last_write(WMREG_KUMCTRLSTA, from);
			KT_EXPECT_EQ(k & 0x1f1000, 0x00030000);
			// Ten resets, each with its 5 ms pause after it.
			KT_EXPECT(twm_waited_us >= 10 * 5000);
		}
	}
}

// Every semaphored way to the PHY, with the firmware holding this
// function's PHY bit: a read answers 0, a write writes nothing, no MDIC or
// I2C command is issued, and each says which routine could not go on.
KTEST(wm_phy, each_semaphored_path_stops_when_the_firmware_holds_the_phy)
{
	static const struct {
		const char *fn;
		int (*read)(device_t, int, int);
		void (*write)(device_t, int, int, int);
	} paths[] = {
		{"wm_gmii_bm_readreg", wm_gmii_bm_readreg, nullptr},
		{"wm_gmii_bm_writereg", nullptr, wm_gmii_bm_writereg},
		{"wm_gmii_82580_readreg", wm_gmii_82580_readreg, nullptr},
		{"wm_gmii_82580_writereg", nullptr, wm_gmii_82580_writereg},
		{"wm_gmii_hv_readreg", wm_gmii_hv_readreg, nullptr},
		{"wm_gmii_hv_writereg", nullptr, wm_gmii_hv_writereg},
		{"wm_gmii_i80003_writereg", nullptr, wm_gmii_i80003_writereg},
		{"wm_sgmii_readreg", wm_sgmii_readreg, nullptr},
		{"wm_sgmii_writereg", nullptr, wm_sgmii_writereg},
	};
	for (const auto &p : paths) {
		hw_test_note(p.fn);
		device_t dev = make(WM_CHIP_82576, WM_FLAG_SWFW_SYNC);
		(void)hw_test_hook("phy.clear", 0);
		const int phy = phy_add(1, 0x0141, 0x0cb0);
		// Free, a read reaches the PHY.
		if (p.read != nullptr)
			KT_EXPECT_EQ(p.read(dev, 1, 2), 0x0141);
		twm_set(TWM_SW_FW_SYNC, (uint32_t)SWFW_PHY0_SM << SWFW_FIRM_SHIFT);
		twm_console_reset();
		const int from = phy_nwrites(phy);
		const int64_t writes = twm_get(TWM_WRITES);
		if (p.read != nullptr)
			KT_EXPECT_EQ(p.read(dev, 1, 2), 0);
		else
			p.write(dev, 1, 4, 0x01e1);
		KT_EXPECT_EQ(phy_nwrites(phy), from);
		KT_EXPECT_EQ(twm_last_write(WMREG_MDIC, writes), -1);
		KT_EXPECT_EQ(twm_last_write(WMREG_I2CCMD, writes), -1);
		char want[96];
		snprintf(want, sizeof(want), "wm0: %s: failed to get semaphore\n", p.fn);
		KT_EXPECT(twm_console_has(want));
		// Software's half of the word is left as it was.
		KT_EXPECT_EQ(twm_get(TWM_SW_FW_SYNC) & 0xffff, 0);
	}
}
