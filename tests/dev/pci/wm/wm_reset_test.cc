// The chip reset on the model: the packet buffer share by chip and MTU,
// the 82547's FIFO, how each family issues the reset, the waits' messages
// and the start-up sequence of an 82575-family part without an NVM.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "dev/pci/if_wmreg.h"
#include "dev/pci/if_wmvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/pci/wm/wm_env.h"

namespace {

int64_t
wlog(int i)
{
	return hw_test_hook("wm.wlog", i);
}

// The register writes from the from-th on to reg, into out.
int
writes_to(uint32_t reg, int from, uint32_t *out, int max)
{
	int n = 0;
	for (int i = from; n < max; i++) {
		const int64_t w = wlog(i);
		if (w < 0)
			break;
		if ((uint32_t)(w >> 32) == reg)
			out[n++] = (uint32_t)w;
	}
	return n;
}

struct wm_softc *
make(int chip, uint32_t flags, int mtu = 1500)
{
	static bool booted;
	if (!booted)
		twm_boot();
	booted = true;
	struct wm_softc *sc = twm_make(0x1076, TWM_EERD, 0, chip, flags);
	sc->sc_ethercom.ec_if.if_mtu = mtu;
	twm_set(TWM_EECD_EXTRA, EECD_EE_AUTORD);
	return sc;
}

} // namespace

KTEST(wm_reset, packet_buffer_share)
{
	static const struct {
		int chip, mtu;
		uint32_t pba;
		int fifo_base, fifo_size;
	} cases[] = {
		{WM_CHIP_82540, 9000, 40, 0, 0},
		{WM_CHIP_82540, 1500, 48, 0, 0},
		{WM_CHIP_82547, 1500, 30, 0xf00, 10240},
		{WM_CHIP_82547_2, 9000, 22, 0xb00, 18432},
		{WM_CHIP_82571, 1500, 32, 0, 0},
		{WM_CHIP_82573, 1500, 12, 0, 0},
		{WM_CHIP_82574, 9000, 20, 0, 0},
		{WM_CHIP_82576, 1500, 64, 0, 0},
		{WM_CHIP_82580ER, 1500, 35, 0, 0},
		{WM_CHIP_ICH8, 1500, 8, 0, 0},
		{WM_CHIP_ICH10, 1500, 10, 0, 0},
		{WM_CHIP_PCH2, 1500, 26, 0, 0},
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = make(c.chip, 0, c.mtu);
		twm_set(TWM_STATUS, STATUS_LAN_INIT_DONE);
		twm_set(TWM_FWSM, FWSM_RSPCIPHY);
		wm_reset(sc);
		uint32_t v[4];
		KT_ASSERT_EQ(writes_to(WMREG_PBA, 0, v, 4), 1);
		KT_EXPECT_EQ(v[0], c.pba);
		KT_EXPECT_EQ(writes_to(WMREG_PBS, 0, v, 4), c.chip == WM_CHIP_ICH8 ? 1 : 0);
		if (c.fifo_size != 0) {
			KT_EXPECT_EQ(sc->sc_fifo_base, c.fifo_base);
			KT_EXPECT_EQ(sc->sc_fifo_size, c.fifo_size);
		}
		KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	}
}

KTEST(wm_reset, how_each_family_issues_it)
{
	static const struct {
		int chip;
		uint32_t reg, val;	// the reset write
	} cases[] = {
		{WM_CHIP_82541_2, WMREG_CTRL, CTRL_RST},
		{WM_CHIP_82546_3, WMREG_CTRL_DUP, CTRL_RST},
		{WM_CHIP_82540, WMREG_CTRL, CTRL_RST},
		{WM_CHIP_80003, WMREG_CTRL, CTRL_RST | CTRL_LRST},
		{WM_CHIP_ICH9, WMREG_CTRL, CTRL_RST | CTRL_PHY_RESET | CTRL_LRST},
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = make(c.chip, c.chip == WM_CHIP_80003 ? WM_FLAG_SWFW_SYNC
		    : WM_FLAG_SWFWHW_SYNC);
		twm_set(TWM_FWSM, FWSM_RSPCIPHY);
		const int from = (int)twm_get(TWM_WRITES);
		wm_reset(sc);
		uint32_t v[16];
		const int n = writes_to(c.reg, from, v, 16);
		bool found = false;
		// Pin 2 reads the management line's level (high when idle), which a
		// read-modify-write carries along.
		for (int i = 0; i < n; i++)
			found |= (v[i] & ~CTRL_SWDPIN(2)) == c.val;
		KT_EXPECT(found);
		// The shadow follows the register after the reset.
		KT_EXPECT_EQ(sc->sc_ctrl, CSR_READ(sc, WMREG_CTRL));
		KT_EXPECT_EQ(twm_get(TWM_SW_FW_SYNC), 0);
		KT_EXPECT_EQ(twm_get(TWM_EXTCNF) & EXTCNF_CTRL_SWFLAG, 0);
		KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	}
}

KTEST(wm_reset, waits_that_run_out_are_logged)
{
	twm_boot();
	struct wm_softc *sc = twm_make(0x10cc, TWM_EERD, 0, WM_CHIP_ICH10, WM_FLAG_SWFWHW_SYNC);
	twm_set(TWM_FWSM, FWSM_RSPCIPHY);
	twm_set(TWM_STATUS, 0);
	wm_reset(sc);
	KT_EXPECT(twm_console_has("wm0: wm_lan_init_done: lan_init_done failed to complete\n"));
	twm_console_reset();
	sc = twm_make(0x105e, TWM_EERD, 0, WM_CHIP_82571, 0);
	twm_set(TWM_EECD_EXTRA, 0);
	wm_reset(sc);
	KT_EXPECT(twm_console_has("wm0: auto read from eeprom failed to complete\n"));
	// With init done, the bit is cleared after the wait.
	twm_console_reset();
	sc = twm_make(0x10cc, TWM_EERD, 0, WM_CHIP_ICH10, WM_FLAG_SWFWHW_SYNC);
	twm_set(TWM_FWSM, FWSM_RSPCIPHY);
	twm_set(TWM_STATUS, STATUS_LAN_INIT_DONE);
	wm_reset(sc);
	KT_EXPECT(!twm_console_has("lan_init_done"));
	KT_EXPECT_EQ(twm_get(TWM_STATUS) & STATUS_LAN_INIT_DONE, 0);
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
}

KTEST(wm_reset, i82576_without_nvm_runs_the_start_up_sequence)
{
	static const uint32_t want[][2] = {
		{WMREG_SCTL, 0x000c}, {WMREG_SCTL, 0x0178}, {WMREG_SCTL, 0x1b23},
		{WMREG_SCTL, 0x2315}, {WMREG_CCMCTL, 0x1400}, {WMREG_CCMCTL, 0x1000},
		{WMREG_GIOCTL, 0x00ec}, {WMREG_GIOCTL, 0x61df}, {WMREG_GIOCTL, 0x3405},
		{WMREG_GIOCTL, 0x2f81}, {WMREG_SCCTL, 0x0247}, {WMREG_SCCTL, 0x1400},
		{WMREG_SCCTL, 0x1000},
	};
	struct wm_softc *sc = make(WM_CHIP_82576, WM_FLAG_SWFW_SYNC | WM_FLAG_NEWQUEUE);
	twm_set(TWM_NO_NVM, 1);
	const int from = (int)twm_get(TWM_WRITES);
	wm_reset(sc);
	KT_EXPECT(sc->sc_flags & WM_FLAG_EEPROM_INVALID);
	int k = 0;
	for (int i = from; k < 13; i++) {
		const int64_t w = wlog(i);
		KT_ASSERT(w >= 0);
		const uint32_t reg = (uint32_t)(w >> 32);
		if (reg == WMREG_SCTL || reg == WMREG_CCMCTL || reg == WMREG_GIOCTL ||
		    reg == WMREG_SCCTL) {
			KT_EXPECT_EQ(reg, want[k][0]);
			KT_EXPECT_EQ((uint32_t)w, want[k][1]);
			k++;
		}
	}
	// A completion time-out of 10 ms set, resend cleared; the wake-up
	// control cleared on the new queues.
	uint32_t v[4];
	KT_ASSERT_EQ(writes_to(WMREG_GCR, from, v, 4), 1);
	KT_EXPECT_EQ(v[0], 0x1000u);
	KT_ASSERT_EQ(writes_to(WMREG_WUC, from, v, 4), 1);
	KT_EXPECT_EQ(v[0], 0u);
	KT_EXPECT(!twm_console_has("did not indicate ready"));
	// With an NVM: neither.
	sc = make(WM_CHIP_82576, WM_FLAG_SWFW_SYNC | WM_FLAG_NEWQUEUE);
	const int from2 = (int)twm_get(TWM_WRITES);
	wm_reset(sc);
	KT_EXPECT_EQ(writes_to(WMREG_SCTL, from2, v, 4), 0);
	KT_EXPECT(!(sc->sc_flags & WM_FLAG_EEPROM_INVALID));
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
}

namespace {

// The register writes from the from-th on, as "NAME=value" in order
// (registers the table does not name by their offset).
const char *
writes_since(int from)
{
	static const struct {
		uint32_t reg;
		const char *name;
	} names[] = {
		{WMREG_CTRL, "CTRL"}, {WMREG_CTRL_DUP, "CTRL_DUP"}, {WMREG_STATUS, "STATUS"},
		{WMREG_EECD, "EECD"}, {WMREG_CTRL_EXT, "CTRL_EXT"}, {WMREG_MDIC, "MDIC"},
		{WMREG_IMC, "IMC"}, {WMREG_RCTL, "RCTL"}, {WMREG_TCTL, "TCTL"},
		{WMREG_EEER, "EEER"}, {WMREG_IPCNFG, "IPCNFG"}, {WMREG_EXTCNF_CTRL, "EXTCNF"},
		{WMREG_PBA, "PBA"}, {WMREG_PBS, "PBS"}, {WMREG_WUC, "WUC"}, {WMREG_GCR, "GCR"},
		{WMREG_SWSM, "SWSM"}, {WMREG_SW_FW_SYNC, "SW_FW_SYNC"},
		{WMREG_CRC_OFFSET, "CRC_OFFSET"},
	};
	static char buf[2048];
	size_t n = 0;
	buf[0] = '\0';
	for (int i = from; n < sizeof(buf) - 48; i++) {
		const int64_t w = wlog(i);
		if (w < 0)
			break;
		const uint32_t reg = (uint32_t)(w >> 32), v = (uint32_t)w;
		const char *name = nullptr;
		for (const auto &r : names)
			if (r.reg == reg)
				name = r.name;
		const char *sep = n != 0 ? " " : "";
		if (name != nullptr)
			n += (size_t)snprintf(buf + n, sizeof(buf) - n, "%s%s=%x", sep, name, v);
		else
			n += (size_t)snprintf(buf + n, sizeof(buf) - n, "%s%x=%x", sep, reg, v);
	}
	return buf;
}

} // namespace

// Every register write of a reset, in order, and the time it waits, by
// family: the buffer share, a PCI Express part's master disable, the
// completion time-out of the 82575 family, interrupts masked and both
// directions stopped, the 82573 family's software flag, the 82541's PHY
// reset, the reset by the family's own register, the NVM reload of the
// oldest, the settle each needs, the 82580 family's reset status, the
// I350's energy-efficient Ethernet by its flag, the PCH's CRC offset.
KTEST(wm_reset, each_familys_writes_in_order_and_its_waits)
{
	static const struct {
		const char *name;
		int chip;
		uint32_t flags;
		const char *want;
		uint64_t waited_us;
	} cases[] = {
		// CTRL's pin 2 (0x100000) reads the management line's idle level
		// when a read-modify-write carries it along.
		{"82540", WM_CHIP_82540, 0,
		    "PBA=30 IMC=ffffffff RCTL=0 TCTL=8 CTRL=4100000 IMC=ffffffff",
		    15000},
		{"82544", WM_CHIP_82544, 0,
		    "PBA=30 IMC=ffffffff RCTL=0 TCTL=8 CTRL=4000000 CTRL_EXT=2000 IMC=ffffffff",
		    12010},
		{"82541", WM_CHIP_82541, 0,
		    "PBA=30 IMC=ffffffff RCTL=0 TCTL=8 CTRL=80100000 CTRL=4000000 IMC=ffffffff",
		    35000},
		{"82546_3", WM_CHIP_82546_3, 0,
		    "PBA=30 IMC=ffffffff RCTL=0 TCTL=8 CTRL_DUP=4000000 IMC=ffffffff",
		    15000},
		{"82547_2", WM_CHIP_82547_2, 0,
		    "PBA=1e IMC=ffffffff RCTL=0 TCTL=8 CTRL=4000000 IMC=ffffffff",
		    30000},
		{"82571", WM_CHIP_82571, 0,
		    "PBA=20 CTRL=8 IMC=ffffffff RCTL=0 TCTL=8 CTRL=4100008 IMC=ffffffff",
		    10000},
		{"82573", WM_CHIP_82573, 0,
		    "PBA=c CTRL=8 IMC=ffffffff RCTL=0 TCTL=8 EXTCNF=20 CTRL=4100008 IMC=ffffffff",
		    35000},
		{"82574 flash", WM_CHIP_82574, WM_FLAG_EEPROM_FLASH,
		    "PBA=14 CTRL=8 IMC=ffffffff RCTL=0 TCTL=8 EXTCNF=20 CTRL=4100008 CTRL_EXT=2000 IMC=ffffffff",
		    35010},
		{"82575", WM_CHIP_82575, WM_FLAG_SWFW_SYNC,
		    "PBA=20 CTRL=8 GCR=1000 IMC=ffffffff RCTL=0 TCTL=8 CTRL=4100008 IMC=ffffffff",
		    10000},
		{"82580", WM_CHIP_82580, WM_FLAG_SWFW_SYNC | WM_FLAG_NEWQUEUE,
		    "PBA=23 CTRL=8 IMC=ffffffff RCTL=0 TCTL=8 CTRL=4100008 STATUS=100000 IMC=ffffffff WUC=0",
		    10000},
		{"I350", WM_CHIP_I350, WM_FLAG_SWFW_SYNC | WM_FLAG_NEWQUEUE,
		    "PBA=20 CTRL=8 GCR=1000 IMC=ffffffff RCTL=0 TCTL=8 CTRL=4100008 STATUS=100000 IMC=ffffffff IPCNFG=0 EEER=0 WUC=0",
		    10000},
		{"I350 EEE", WM_CHIP_I350, WM_FLAG_SWFW_SYNC | WM_FLAG_NEWQUEUE | WM_FLAG_EEE,
		    "PBA=20 CTRL=8 GCR=1000 IMC=ffffffff RCTL=0 TCTL=8 CTRL=4100008 STATUS=100000 IMC=ffffffff IPCNFG=c EEER=70000 WUC=0",
		    10000},
		{"ICH8", WM_CHIP_ICH8, WM_FLAG_SWFWHW_SYNC,
		    "PBA=8 PBS=10 CTRL=8 IMC=ffffffff RCTL=0 TCTL=8 EXTCNF=20 CTRL=84100008 EXTCNF=0 "
		    "IMC=ffffffff",
		    40000},
		{"ICH10", WM_CHIP_ICH10, WM_FLAG_SWFWHW_SYNC,
		    "PBA=a CTRL=8 IMC=ffffffff RCTL=0 TCTL=8 EXTCNF=20 CTRL=84100008 EXTCNF=0 STATUS=0 "
		    "IMC=ffffffff",
		    40000},
		// The PCH reads the wake-up page's register 1 (page 800 through the
		// PHY's page select, its enable bit set and put back) and writes
		// its CRC offset.
		{"PCH", WM_CHIP_PCH, WM_FLAG_SWFWHW_SYNC,
		    "PBA=1a CTRL=8 IMC=ffffffff RCTL=0 TCTL=8 EXTCNF=20 CTRL=84100008 EXTCNF=0 STATUS=0 "
		    "IMC=ffffffff SW_FW_SYNC=2 MDIC=43f6020 MDIC=8310000 MDIC=4310004 MDIC=43f6400 "
		    "MDIC=4310001 MDIC=8320000 MDIC=43f6020 MDIC=4310000 SW_FW_SYNC=0 "
		    "CRC_OFFSET=65656565",
		    40000},
		{"PCH2", WM_CHIP_PCH2, WM_FLAG_SWFWHW_SYNC,
		    "PBA=1a CTRL=8 IMC=ffffffff RCTL=0 TCTL=8 EXTCNF=20 CTRL=84100008 EXTCNF=0 STATUS=0 "
		    "IMC=ffffffff",
		    40000},
		{"80003", WM_CHIP_80003, WM_FLAG_SWFW_SYNC,
		    "PBA=20 CTRL=8 IMC=ffffffff RCTL=0 TCTL=8 SW_FW_SYNC=2 CTRL=4100008 SW_FW_SYNC=0 IMC=ffffffff",
		    10000},
	};
	for (const auto &c : cases) {
		hw_test_note(c.name);
		struct wm_softc *sc = make(c.chip, c.flags);
		twm_set(TWM_FWSM, FWSM_RSPCIPHY);
		twm_set(TWM_STATUS, STATUS_LAN_INIT_DONE);
		const int from = (int)twm_get(TWM_WRITES);
		twm_waited_us = 0;
		wm_reset(sc);
		KT_EXPECT_STREQ(writes_since(from), c.want);
		KT_EXPECT_EQ(twm_waited_us, c.waited_us);
		KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	}
}

// The waits after a reset by family, each the polls it makes times its
// delay: the configuration-done bit of this function (of function 0 on
// the 82571), a flat 10 ms on the parts that have none to poll, none on
// the 82542; the NVM auto-read of the 82571 to ICH9 parts.
KTEST(wm_reset, the_waits_for_configuration_and_auto_read_by_family)
{
	constexpr uint32_t DONE0 = 1u << 18, DONE1 = 1u << 19;
	static const struct {
		int chip, function;
		uint32_t eemngctl;
		uint64_t waited;
	} cfg[] = {
		{WM_CHIP_82571, 0, 0, 100000},
		{WM_CHIP_82571, 0, DONE0, 0},
		{WM_CHIP_82571, 1, DONE0, 0},
		{WM_CHIP_82572, 1, DONE0, 100000},
		{WM_CHIP_82572, 1, DONE1, 0},
		{WM_CHIP_80003, 0, DONE1, 100000},
		{WM_CHIP_I350, 1, DONE1, 0},
		{WM_CHIP_82542_2_0, 0, 0, 0},
		{WM_CHIP_82542_2_1, 0, 0, 0},
		{WM_CHIP_82540, 0, DONE0, 10000},
		{WM_CHIP_ICH9, 0, DONE0, 10000},
	};
	for (const auto &c : cfg) {
		struct wm_softc *sc = make(c.chip, 0);
		sc->sc_lan_function = c.function;
		(void)hw_test_hook("wm.plain", (int64_t)WMREG_EEMNGCTL << 32 | c.eemngctl);
		twm_waited_us = 0;
		wm_get_cfg_done(sc);
		KT_EXPECT_EQ(twm_waited_us, c.waited);
	}
	static const struct {
		int chip;
		uint32_t eecd;
		uint64_t waited;
	} autord[] = {
		{WM_CHIP_82571, 0, 10000}, {WM_CHIP_82571, EECD_EE_AUTORD, 0}, {WM_CHIP_ICH9, 0, 10000},
		{WM_CHIP_82547_2, 0, 0}, {WM_CHIP_ICH10, 0, 0},
	};
	for (const auto &c : autord) {
		struct wm_softc *sc = make(c.chip, 0);
		twm_set(TWM_EECD_EXTRA, c.eecd);
		twm_console_reset();
		twm_waited_us = 0;
		wm_get_auto_rd_done(sc);
		KT_EXPECT_EQ(twm_waited_us, c.waited);
		KT_EXPECT_EQ(twm_console_has("auto read from eeprom failed to complete"),
		    c.waited != 0);
	}
}
