// The PHY framework and the Marvell PHY driver on a bus of recorded
// registers: identification, the fixed 1000baseT-FDX write sequence,
// renegotiation after ticks without link, pause resolution, status from
// the chip's status register, and the descriptions module.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/net/net_env.h"

// The board's busy wait, on the machine's clock: a driver's settle and
// poll loops take the time they ask for, as on the board.
void
delay(unsigned int us)
{
	hw_delay_ns((uint64_t)us * 1000);
}

namespace {

struct reg_write {
	int reg, val;
};

uint16_t regs[32];
struct reg_write writes[64];
int nwrites;

int
bus_read(device_t, int, int reg)
{
	return regs[reg & 31];
}

void
bus_write(device_t, int, int reg, int val)
{
	if (nwrites < 64)
		writes[nwrites++] = {reg, val};
	regs[reg & 31] = (uint16_t)(val & ~0x8000);	// reset clears at once
}

void
bus_statchg(device_t)
{
}

struct ethercom ec;
struct mii_data mii;
struct mii_softc phy;
struct device phydev, ctldev;

void
setup(int flags = 0)
{
	net_boot();
	memset(regs, 0, sizeof(regs));
	nwrites = 0;
	memset(&mii, 0, sizeof(mii));
	// The timer is made once: a pending one must not be wiped.
	static bool timer_made;
	callout_t timer = phy.mii_nway_ch;
	memset(&phy, 0, sizeof(phy));
	phy.mii_nway_ch = timer;
	if (!timer_made)
		callout_init(&phy.mii_nway_ch, 0);
	timer_made = true;
	memset(&ec, 0, sizeof(ec));
	memset(&phydev, 0, sizeof(phydev));
	phydev.dv_parent = &ctldev;
	phydev.dv_flags = DVF_ACTIVE;
	ec.ec_if.if_flags = IFF_UP;
	mii.mii_ifp = &ec.ec_if;
	mii.mii_readreg = bus_read;
	mii.mii_writereg = bus_write;
	mii.mii_statchg = bus_statchg;
	ifmedia_init(&mii.mii_media, 0, nullptr, nullptr);
	LIST_INIT(&mii.mii_phys);
	phy.mii_dev = &phydev;
	phy.mii_pdata = &mii;
	phy.mii_funcs = &makphy_funcs;
	phy.mii_flags = flags;
	phy.mii_anegticks = 5;
	LIST_INSERT_HEAD(&mii.mii_phys, &phy, mii_list);
}

void
select_media(int media, int data)
{
	ifmedia_add(&mii.mii_media, media, data, nullptr);
	ifmedia_set(&mii.mii_media, media);
}

KTEST(mii, identifiers_and_match_table)
{
	KT_EXPECT_EQ(mii_oui(0x0141, 0x0E91), 0x000AC2u);
	struct mii_attach_args ma = {};
	ma.mii_id1 = 0x0141;
	ma.mii_id2 = 0x0E91;
	KT_EXPECT_EQ(makphy_match_args(&ma), 10);
	ma.mii_id2 = 0x0C40 | 1;	// model 4 of the same OUI
	KT_EXPECT_EQ(makphy_match_args(&ma), 0);
	KT_EXPECT_EQ(mii_anar(IFM_ETHER | IFM_10_T | (3 << 28)), 0x0021);
	KT_EXPECT_EQ(mii_anar(IFM_ETHER | IFM_1000_T), 0);
	mii_get_descr = mii_get_descr_stub;
	mii_verbose_loaded = 0;
	KT_EXPECT_EQ(strcmp(mii_get_descr(0x000AC2, 41), "Marvell 88E1116R Gigabit PHY"), 0);
	KT_EXPECT_EQ(miiverbose_modcmd(1, nullptr), 0);
	KT_EXPECT_EQ(mii_get_descr == mii_get_descr_stub, true);
	KT_EXPECT_EQ(miiverbose_modcmd(7, nullptr), ENOTTY);
}

KTEST(mii, fixed_gigabit_full_duplex_goes_through_autonegotiation)
{
	setup();
	phy.mii_capabilities = 0x7949;
	phy.mii_extcapabilities = 0x3000;
	phy.mii_flags |= MIIF_HAVE_GTCR;
	select_media(IFM_ETHER | IFM_1000_T | IFM_FDX, 9);
	mii_phy_setmedia(&phy);
	const struct reg_write want[] = {
	    {MII_ANAR, 0x0001}, {MII_100T2CR, 0x0200},
	    {MII_ANAR, 0x0001}, {MII_100T2CR, 0x0300}, {MII_BMCR, 0x1200},
	};
	KT_ASSERT_EQ(nwrites, 5);
	for (int i = 0; i < 5; i++) {
		KT_EXPECT_EQ(writes[i].reg, want[i].reg);
		KT_EXPECT_EQ(writes[i].val, want[i].val);
	}
	mii_phy_down(&phy);
}

KTEST(mii, renegotiates_on_the_sixth_tick_without_link)
{
	setup();
	phy.mii_capabilities = 0x7949;
	select_media(IFM_ETHER | IFM_AUTO, MII_MEDIA_AUTO);
	regs[MII_BMSR] = 0x7949;	// no link
	for (int t = 1; t <= 5; t++)
		KT_EXPECT_EQ(mii_phy_tick(&phy), EJUSTRETURN);
	KT_EXPECT_EQ(nwrites, 0);
	KT_EXPECT_EQ(mii_phy_tick(&phy), EJUSTRETURN);
	KT_ASSERT(nwrites >= 3);
	KT_EXPECT_EQ(writes[0].reg, 16);	// the driver's reset first
	KT_EXPECT_EQ(writes[nwrites - 1].reg, MII_BMCR);
	KT_EXPECT_EQ(writes[nwrites - 1].val, 0x1200);
	KT_EXPECT_EQ(phy.mii_ticks, 0);
	mii_phy_down(&phy);
	KT_EXPECT_EQ(phy.mii_flags & MIIF_DOINGAUTO, 0);
}

KTEST(mii, pause_resolution_table)
{
	setup(MIIF_DOPAUSE);
	const struct {
		int local, partner, want;
	} cases[] = {
	    {0x0401, 0x0401, 0x400600}, {0x0801, 0x0C01, 0x400400}, {0x0801, 0x0401, 0},
	    {0x0001, 0x0C01, 0}, {0x0401, 0x0801, 0}, {0x0C01, 0x0801, 0x400200},
	    {0x0C01, 0x0001, 0},
	};
	for (const auto &c : cases) {
		regs[MII_ANAR] = (uint16_t)c.local;
		regs[MII_ANLPAR] = (uint16_t)c.partner;
		KT_EXPECT_EQ(mii_phy_flowstatus(&phy), c.want);
	}
	phy.mii_flags = 0;
	KT_EXPECT_EQ(mii_phy_flowstatus(&phy), 0);
}

KTEST(mii, status_from_the_chip_register)
{
	setup();
	select_media(IFM_ETHER | IFM_AUTO, MII_MEDIA_AUTO);
	regs[MII_BMCR] = BMCR_AUTOEN;
	regs[17] = 0x8C00;	// 1000, resolved, link, half duplex
	mii_phy_status(&phy);
	KT_EXPECT_EQ(mii.mii_media_active, 0x30);
	KT_EXPECT_EQ(mii.mii_media_status, 0x3);
	regs[MII_100T2SR] = 0x4000;
	mii_phy_status(&phy);
	KT_EXPECT_EQ(mii.mii_media_active, 0x130);
	regs[17] = 0xC800;	// speed 3, resolved
	mii_phy_status(&phy);
	KT_EXPECT_EQ(mii.mii_media_active, 0x22);
	KT_EXPECT_EQ(mii.mii_media_status, 0);
	regs[MII_BMCR] = 0;	// fixed media: the selected word
	mii_phy_status(&phy);
	KT_EXPECT_EQ(mii.mii_media_active, IFM_ETHER | IFM_AUTO);
}

} // namespace
