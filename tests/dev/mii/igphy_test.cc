// The IGP PHY driver over the software-clocked line: the DSP set-up by
// the controller's chip type, the 82547 fuse correction, the status from
// the port status register, and the master/slave retry on ticks.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "net/if_media.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"
#include "dev/pci/if_wmvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/mii/phy_env.h"

namespace {

constexpr uint32_t OUI_IGP = 0x005500;

int
add_igp(void)
{
	const int p = tphy_add_oui(1, OUI_IGP, 0x38, 2);
	tphy_set(p, TPHY_PAGED, 1);
	return p;
}

// How many writes the PHY took of (reg, val); val -1 for any value.
int
count_writes(int p, int reg, int val = -1)
{
	int n = 0;
	for (int i = 0; i < tphy_nwrites(p); i++) {
		const int64_t w = tphy_write(p, i);
		if ((int)(w >> 16) == reg && (val < 0 || (int)(w & 0xffff) == val))
			n++;
	}
	return n;
}

} // namespace

KTEST(igphy, dsp_setup_by_chip_type)
{
	static const uint16_t r2_writes[][2] = {
		{0, 0x8400}, {31, 0x2f40}, {31, 0x2f40}, {27, 3}, {31, 0}, {0, 0x0140},
		{31, 0x1f60}, {0x13, 0x0099}, {31, 0}, {0, 0x3300}, {31, 0x2f40}, {27, 0x1234},
		{31, 0},
	};
	static const struct {
		int mactype, macflags;
		int nwrites;		// the attach's reset
		bool warns;
	} cases[] = {
		{WM_CHIP_82541_2, 0, 13, false},
		{WM_CHIP_82547_2, 0, 13, false},
		{WM_CHIP_82541, 0, 1 + 5 + 18 + 4 + 1, false},	// nine pairs of igp1code
		{WM_CHIP_ICH9, 0, 2, false},
		{WM_CHIP_ICH9, WM_FLAG_EEPROM_INVALID, 2 + 64, false},
		{WM_CHIP_ICH8, WM_FLAG_EEPROM_INVALID, 2 + 64, false},
		{WM_CHIP_ICH10, WM_FLAG_EEPROM_INVALID, 2, false},
		{-1, -1, 2, true},	// no "mactype": no table
	};
	phy_env_boot();
	for (const auto &c : cases) {
		tphy_console_reset();
		const int p = add_igp();
		tphy_set(p, TPHY_PAGE_REG + (0x2f40 | 27), 0x1234);
		(void)phy_env_attach(0, c.mactype, c.macflags);
		KT_EXPECT_EQ(tphy_nwrites(p), c.nwrites);
		KT_EXPECT_EQ(tphy_console_has("WARNING! Failed to get mactype\n"), c.warns);
		KT_EXPECT_EQ(tphy_console_has("WARNING! Failed to get macflags\n"), c.warns);
		if (c.mactype == WM_CHIP_82541_2)
			for (int i = 0; i < 13; i++)
				KT_EXPECT_EQ(tphy_write(p, i),
				    (int64_t)r2_writes[i][0] << 16 | r2_writes[i][1]);
		if (c.nwrites == 2 + 64) {
			// Both BMCR pairs of the table were written, the last one last.
			KT_EXPECT_EQ(count_writes(p, 0, 0x0140), 1);
			KT_EXPECT_EQ(tphy_write(p, 64), (int64_t)0 << 16 | 0x1340);
			KT_EXPECT_EQ(tphy_write(p, 1), (int64_t)31 << 16 | 0x2f40);
		}
		// The analog control register is put back as it was.
		const bool igp1 = c.mactype >= WM_CHIP_82541 && c.mactype <= WM_CHIP_82547_2;
		KT_EXPECT_EQ(count_writes(p, 27, 0x1234), igp1 ? 1 : 0);
		phy_env_detach();
	}
}

KTEST(igphy, fuse_correction_on_the_82547)
{
	static const struct {
		uint16_t spare, fuse;
		int want;	// register 28 as written, or -1 for none
	} cases[] = {
		{0x0000, 0x5450, 0x53c0},
		{0x0000, 0x5440, 0x5f40},
		{0x0000, 0x5430, 0x5430},	// below the threshold: as it is
		{0x0100, 0x5450, -1},		// the spare fuse is in use
	};
	phy_env_boot();
	for (const auto &c : cases) {
		const int p = add_igp();
		tphy_set(p, TPHY_PAGE_REG + (0x20c0 | 17), c.spare);
		tphy_set(p, TPHY_PAGE_REG + (0x20c0 | 16), c.fuse);
		(void)phy_env_attach(0, WM_CHIP_82547, 0);
		if (c.want < 0) {
			KT_EXPECT_EQ(count_writes(p, 28), 0);
			KT_EXPECT_EQ(count_writes(p, 30), 0);
		} else {
			KT_EXPECT_EQ(count_writes(p, 28), 1);
			KT_EXPECT_EQ(count_writes(p, 28, c.want), 1);
			KT_EXPECT_EQ(count_writes(p, 30, 2), 1);
		}
		KT_EXPECT_EQ(tphy_write(p, tphy_nwrites(p) - 1), (int64_t)31 << 16 | 0);
		phy_env_detach();
	}
}

KTEST(igphy, status_from_the_port_status_register)
{
	static const struct {
		uint16_t bmcr, pstat;
		bool cable, master;
		int active, status;
	} cases[] = {
		{0x1140, 0xc600, true, true, IFM_ETHER | IFM_1000_T | IFM_FDX | IFM_ETH_MASTER,
		    IFM_AVALID | IFM_ACTIVE},
		{0x1140, 0x8400, true, false, IFM_ETHER | IFM_100_TX, IFM_AVALID | IFM_ACTIVE},
		{0x1140, 0x4600, true, false, IFM_ETHER | IFM_10_T | IFM_FDX, IFM_AVALID | IFM_ACTIVE},
		{0x1140, 0x0400, true, false, IFM_ETHER | IFM_NONE, 0},	// no speed
		{0x1140, 0x0000, false, false, IFM_ETHER | IFM_NONE, IFM_AVALID},
		{0x1540, 0xc600, true, false, IFM_ETHER | IFM_NONE, 0},
		{0x0100, 0x0600, true, false, IFM_ETHER | IFM_AUTO, IFM_AVALID | IFM_ACTIVE},
	};
	phy_env_boot();
	const int p = add_igp();
	(void)phy_env_attach(0, WM_CHIP_82541_2, 0);
	struct mii_softc *sc = tphy_child(1);
	KT_ASSERT(sc != nullptr);
	for (const auto &c : cases) {
		tphy_set(p, TPHY_BMCR, c.bmcr);
		tphy_set(p, TPHY_VENDOR + 17, c.pstat);
		tphy_set(p, TPHY_CABLE, c.cable);
		tphy_set(p, TPHY_MASTER, c.master);
		mii_phy_status(sc);
		KT_EXPECT_EQ(tphy_mii.mii_media_active, c.active);
		KT_EXPECT_EQ(tphy_mii.mii_media_status, c.status);
	}
}

KTEST(igphy, smart_speed_acts_at_zero_and_three_of_sixteen)
{
	phy_env_boot();
	const int p = add_igp();
	(void)phy_env_attach(0, WM_CHIP_82541_2, 0);
	// No link, negotiation on, master/slave resolution failing, manual
	// master/slave configuration set.
	tphy_set(p, TPHY_GTSR_EXTRA, 0x8000);
	tphy_set(p, TPHY_GTCR, 0x1300);
	int set_at[4], nset = 0, clear_at[4], nclear = 0;
	for (int tick = 0; tick < 32; tick++) {
		const int before = tphy_nwrites(p);
		mii_tick(&tphy_mii);
		for (int i = before; i < tphy_nwrites(p); i++) {
			const int64_t w = tphy_write(p, i);
			if ((w >> 16) != MII_100T2CR)
				continue;
			// The work-around's own write comes before negotiation restarts.
			if (i == before && (w & 0x1000) == 0 && nclear < 4)
				clear_at[nclear++] = tick;
			if ((w & 0x1000) != 0 && nset < 4)
				set_at[nset++] = tick;
		}
		// The fault shows again once the bit is back.
		if (tphy_get(p, MII_100T2CR) & 0x1000)
			tphy_set(p, TPHY_GTCR, tphy_get(p, MII_100T2CR));
	}
	KT_ASSERT_EQ(nset, 2);
	KT_EXPECT_EQ(set_at[0], 3);
	KT_EXPECT_EQ(set_at[1], 19);
	KT_ASSERT(nclear >= 2);
	KT_EXPECT_EQ(clear_at[0], 0);
	KT_EXPECT_EQ(clear_at[1], 16);
	// With link the counter starts over.
	tphy_set(p, TPHY_CABLE, 1);
	mii_tick(&tphy_mii);
	mii_down(&tphy_mii);
}
