// PHY drivers attached by the MII layer over a management line clocked in
// software, with PHY models of chosen identities behind it: which driver
// takes which PHY and what it prints, isolation of the PHY not selected,
// the generic status decoding, and the generic driver's ticks.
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

// An address without a PHY gives an empty string, so a comparison fails with a readable message
// instead of following a null pointer.
const char *
attached_as(int phyaddr)
{
	struct mii_softc *c = tphy_child(phyaddr);
	return c != nullptr ? device_xname(c->mii_dev) : "";
}

} // namespace

// Compares the complete console output of each attach, so an additional line fails as surely as a
// missing one. The rows cover the choice of driver, the revision limits and the media derived from
// the capability registers.
KTEST(phy, profiles_attach_to_their_drivers)
{
	static const char ALL[] =
	    "10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, 1000baseT, 1000baseT-FDX, auto\n";
	static const char TEN100[] = "10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, auto\n";
	static const struct {
		uint32_t oui;
		int model, rev;
		uint16_t caps, extsr;
		const char *dev;	// the instance it attaches as
		const char *line;	// what follows "DEV at tphyc0 phy 1"
		const char *media;	// the media line after "DEV: "
		// -1 leaves out both "mactype" and "macflags"; any other value is passed on together with
		// macflags 0.
		int mactype;
		const char *more;	// lines after the media line
	} cases[] = {
		// An identity no table lists: the generic driver.
		{0x20b1a8, 0x27, 8, 0x7949, 0x3000, "ukphy0",
		    ": OUI 0x20b1a8, model 0x0027, rev. 8\n", ALL, -1, ""},
		// Capabilities without a medium.
		{0x20b1a8, 0x27, 8, 0x0100, 0x0000, "ukphy0",
		    ": OUI 0x20b1a8, model 0x0027, rev. 8\n", "no media present\n", -1, ""},
		{0x005500, 0x38, 2, 0x7949, 0x3000, "igphy0",
		    ": Intel IGP01E1000 Gigabit PHY, rev. 2\n", ALL, WM_CHIP_82541_2, ""},
		{0x005500, 0x39, 0, 0x7949, 0x0000, "igphy0",
		    ": i82566 10/100/1000 media interface, rev. 0\n",
		    "10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, auto\n", WM_CHIP_ICH9, ""},
		// A ten-bit interface: no 10/100 media, 1000BASE-X only.
		{0x20b1a8, 0x01, 1, 0x0169, 0x8000, "gentbi0",
		    ": Generic ten-bit interface, rev. 1\n", "1000baseSX-FDX, auto\n", -1, ""},
		// The same registers with 10/100 media are not one.
		{0x20b1a8, 0x01, 1, 0x7969, 0x8000, "ukphy0",
		    ": OUI 0x20b1a8, model 0x0001, rev. 1\n",
		    "10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, 1000baseSX-FDX, auto\n", -1, ""},
		{0x00207b, 0x03, 1, 0x7949, 0x3000, "glxtphy0",
		    ": LXT1000 1000BASE-T media interface, rev. 1\n", ALL, -1, ""},
		// The first row of an OUI and model wins: never the Am79C874 name.
		{0x0010a9, 0x21, 1, 0x7809, 0, "acphy0", ": AC101 10/100 media interface, rev. 1\n",
		    TEN100, -1, ""},
		{0x000058, 0x37, 0, 0x1809, 0, "amhphy0", ": Am79C901 10BASE-T interface, rev. 0\n",
		    "10baseT, 10baseT-FDX, auto\n", -1, ""},
		{0x000818, 0x1e, 4, 0x7809, 0, "bmtphy0", ": BCM5221 10/100 media interface, rev. 4\n",
		    TEN100, -1, ""},
		{0x00606e, 0x00, 0, 0x7809, 0, "dmphy0",
		    ": DM9101 (AMD Am79C873) 10/100 media interface, rev. 0\n", TEN100, -1, ""},
		{0x00a0be, 0x03, 1, 0x7809, 0, "icsphy0", ": ICS1892 10/100 media interface, rev. 1\n",
		    TEN100, -1, ""},
		{0x005500, 0x33, 0, 0x7809, 0, "inphy0", ": i82562ET 10/100 media interface, rev. 0\n",
		    TEN100, -1, ""},
		{0x001f00, 0x00, 0, 0x7809, 0, "iophy0", ": i82553 10/100 media interface, rev. 0\n",
		    TEN100, -1, ""},
		{0x1000e8, 0x02, 0, 0x7809, 0, "nsphyter0",
		    ": DP83815 10/100 media interface, rev. 0\n", TEN100, -1, ""},
		// Priority 2 still wins over the generic driver; HomePNA only.
		{0x000058, 0x39, 0, 0x7809, 0, "pnaphy0",
		    ": Am79C901 HomePNA 1.0 interface, rev. 0\n", "HomePNA1\n", -1, ""},
		{0x00068a, 0x00, 0, 0x7809, 0, "qsphy0", ": QS6612 10/100 media interface, rev. 0\n",
		    TEN100, -1, ""},
		{0x00a07d, 0x04, 0, 0x7809, 0, "sqphy0",
		    ": Seeq 84220 10/100 media interface, rev. 0\n"
		    "sqphy0: using Seeq 84220 isolate/reset hack\n", TEN100, -1, ""},
		// The 78Q2120 from revision 4 on; before that, the generic driver.
		{0x00039c, 0x14, 4, 0x7809, 0, "tqphy0", ": 78Q2120 10/100 media interface, rev. 4\n",
		    TEN100, -1, ""},
		{0x00039c, 0x14, 3, 0x7809, 0, "ukphy0", ": OUI 0x00039c, model 0x0014, rev. 3\n",
		    TEN100, -1, ""},
		// No 10 Mb/s bits in the status register: the advertisement's count.
		{0x0003f1, 0x01, 2, 0x7949, 0x3000, "ciphy0",
		    ": Cicada CS8201 10/100/1000TX PHY, rev. 2\n", ALL, -1, ""},
		{0x00c08f, 0x21, 0, 0x7949, 0x3000, "ciphy0",
		    ": Cicada CS8201 10/100/1000TX PHY, rev. 0\n", ALL, -1, ""},
		// "auto" comes last, added by the driver itself.
		{0x000732, 0x11, 2, 0x7949, 0x3000, "rgephy0",
		    ": RTL8169S/8110S/8211 1000BASE-T media interface, rev. 2\n", ALL, -1, ""},
		{0x1000e8, 0x06, 3, 0x6149, 0x3000, "gphyter0",
		    ": DP83861 1000BASE-T media interface, rev. 3\n", ALL, -1,
		    "gphyter0: strapped to slave mode\n"},
	};
	phy_env_boot();
	for (const auto &c : cases) {
		// Drops the output of boot and of the previous row, since the whole buffer is compared
		// below.
		tphy_console_reset();
		const int p = tphy_add_oui(1, c.oui, c.model, c.rev);
		// Capabilities must be in the model before the attach, because the driver builds its media
		// list from them at that moment.
		tphy_set(p, TPHY_CAPS, c.caps);
		tphy_set(p, TPHY_EXTSR, c.extsr);
		device_t ctl = phy_env_attach(0, c.mactype, c.mactype >= 0 ? 0 : -1);
		KT_EXPECT_STREQ(attached_as(1), c.dev);
		char want[512];
		// The controller unit is asked for because controllers stay after a detach and their units
		// climb. The first row gives "ukphy0 at tphyc0 phy 1: OUI 0x20b1a8, model 0x0027, rev. 8"
		// and then "ukphy0: " with the media list.
		snprintf(want, sizeof(want), "%s at tphyc%d phy 1%s%s: %s%s", c.dev,
		    device_unit(ctl), c.line, c.dev, c.media, c.more);
		KT_EXPECT_STREQ(tphy_console(), want);
		// Releases the PHY unit as well, which is why every row can expect an instance numbered 0.
		phy_env_detach();
	}
}

KTEST(phy, strap_report)
{
	// Bit 0x0080 stands for master and 0x0400 for the compatibility mode; 0x0480 has both, and
	// 0x0400 alone reports slave.
	static const struct {
		uint16_t strap;
		const char *line;
	} cases[] = {
		{0x0080, "gphyter0: strapped to master mode\n"},
		{0x0480, "gphyter0: strapped to master mode, pre-C5 BCM5400 compat enabled\n"},
		{0x0400, "gphyter0: strapped to slave mode, pre-C5 BCM5400 compat enabled\n"},
	};
	phy_env_boot();
	for (const auto &c : cases) {
		tphy_console_reset();
		const int p = tphy_add_oui(1, 0x1000e8, 0x07, 0);
		// Register 0x10 is filled before the attach because the strap line is printed during it.
		tphy_set(p, TPHY_VENDOR + 0x10, c.strap);
		(void)phy_env_attach();
		// Searches for the line instead of comparing everything, since the identity and media
		// lines are printed too.
		KT_EXPECT(tphy_console_has(c.line));
		phy_env_detach();
	}
}

// Feeds one vendor register per row to the driver's status routine and checks the media word and
// status it derives. The partner and cable settings often disagree with the vendor register on
// purpose, which shows which source the driver believes.
KTEST(phy, vendor_status_decoding)
{
	// Link valid and up, the status most rows expect.
	constexpr int UP = IFM_AVALID | IFM_ACTIVE;
	static const struct {
		const char *what;
		uint32_t oui;
		int model;
		uint16_t caps, extsr;
		// 0 means the row sets no vendor register and the standard ones decide.
		unsigned reg;
		// For glxtphy the top two bits of val are the speed and 0x0200 is full duplex: 0xc680 is
		// 1000 full, 0x8480 is 100 half and 0x4680 is 10 full. In 0x0400 the bit 0x0080 is
		// missing, and the result is "none".
		uint16_t val, bmcr;
		bool cable, master;
		// The partner's advertisement, used by the gentbi rows: there 0x0020 means full duplex and
		// 0x0040 half.
		uint16_t partner;
		int active, status;
	} cases[] = {
		{"glxtphy 1000 full master", 0x00207b, 3, 0x7949, 0x3000, 0x11, 0xc680, 0x1140,
		    true, true, 0, IFM_ETHER | IFM_1000_T | IFM_FDX | IFM_ETH_MASTER, UP},
		{"glxtphy 100 half", 0x00207b, 3, 0x7949, 0x3000, 0x11, 0x8480, 0x1140, true, false,
		    0, IFM_ETHER | IFM_100_TX, UP},
		{"glxtphy speed 1 is 10", 0x00207b, 3, 0x7949, 0x3000, 0x11, 0x4680, 0x1140, true,
		    false, 0, IFM_ETHER | IFM_10_T | IFM_FDX, UP},
		{"glxtphy not negotiated", 0x00207b, 3, 0x7949, 0x3000, 0x11, 0x0400, 0x1140, true,
		    false, 0, IFM_ETHER | IFM_NONE, UP},
		{"gphyter 1000 full", 0x1000e8, 6, 0x7949, 0x3000, 0x11, 0x0016, 0x1140, true, false,
		    0, IFM_ETHER | IFM_1000_T | IFM_FDX, UP},
		{"gphyter 10 half", 0x1000e8, 6, 0x7949, 0x3000, 0x11, 0x0004, 0x1140, true, false,
		    0, IFM_ETHER | IFM_10_T, UP},
		{"gphyter invalid speed", 0x1000e8, 6, 0x7949, 0x3000, 0x11, 0x001e, 0x1140, true,
		    false, 0, IFM_ETHER | IFM_NONE | IFM_FDX, 0},
		{"acphy 100 full", 0x0010a9, 0x21, 0x7809, 0, 0x12, 0x0c00, 0x1140, true, false, 0,
		    IFM_ETHER | IFM_100_TX | IFM_FDX, UP},
		{"amhphy link from 0x18", 0x000058, 0x37, 0x7809, 0, 0x18, 0x000d, 0x1140, true,
		    false, 0, IFM_ETHER | IFM_100_TX | IFM_FDX, UP},
		{"bmtphy half duplex option", 0x000818, 0x21, 0x7809, 0, 0x18, 0x0002, 0x1140, true,
		    false, 0, IFM_ETHER | IFM_100_TX | IFM_HDX, UP},
		{"dmphy 10 full", 0x000676, 0x04, 0x7809, 0, 0x11, 0x2000, 0x1140, true, false, 0,
		    IFM_ETHER | IFM_10_T | IFM_FDX, UP},
		{"dmphy none of 0xf000", 0x000676, 0x04, 0x7809, 0, 0x11, 0x0800, 0x1140, true,
		    false, 0, IFM_ETHER | IFM_NONE, UP},
		{"icsphy from 0x11", 0x00a0be, 0x01, 0x7809, 0, 0x11, 0xc011, 0x1140, false, false,
		    0, IFM_ETHER | IFM_100_TX | IFM_FDX, UP},
		{"icsphy not complete", 0x00a0be, 0x01, 0x7809, 0, 0x11, 0xc001, 0x1140, false,
		    false, 0, IFM_ETHER | IFM_NONE, UP},
		{"inphy T4", 0x005500, 0x15, 0xf809, 0, 0x10, 0x0004, 0x1140, true, false, 0,
		    IFM_ETHER | IFM_100_T4, UP},
		{"iophy 100 without 100 abilities", 0x001f00, 0x00, 0x1809, 0, 0x10, 0x0003, 0x1140,
		    true, false, 0, IFM_ETHER | IFM_FDX, UP},
		{"nsphyter link from 0x10", 0x1000e8, 0x01, 0x7809, 0, 0x10, 0x0005, 0x1140, true,
		    false, 0, IFM_ETHER | IFM_100_TX | IFM_FDX, UP},
		{"qsphy 100 full", 0x00068a, 0x00, 0x7809, 0, 0x1f, 0x0018, 0x1140, true, false, 0,
		    IFM_ETHER | IFM_100_TX | IFM_FDX, UP},
		{"qsphy other", 0x00068a, 0x00, 0x7809, 0, 0x1f, 0x001c, 0x1140, true, false, 0,
		    IFM_ETHER | IFM_NONE, UP},
		{"sqphy 10 full", 0x00a07d, 0x03, 0x7809, 0, 0x12, 0x0040, 0x1140, true, false, 0,
		    IFM_ETHER | IFM_10_T | IFM_FDX, UP},
		{"tqphy 100 half", 0x00039c, 0x14, 0x7809, 0, 0x12, 0x0400, 0x1140, true, false, 0,
		    IFM_ETHER | IFM_100_TX, UP},
		{"pnaphy: the selected word", 0x000058, 0x39, 0x7809, 0, 0, 0, 0x1140, true, false,
		    0, IFM_ETHER | IFM_NONE, UP},
		{"gentbi full duplex", 0x20b1a8, 1, 0x0169, 0x8000, 0, 0, 0x1140, true, false,
		    0x0020, IFM_ETHER | IFM_1000_SX | IFM_FDX, UP},
		{"gentbi partner half", 0x20b1a8, 1, 0x0169, 0x8000, 0, 0, 0x1140, true, false,
		    0x0040, IFM_ETHER | IFM_1000_SX, UP},
		// 0x0169 above carries the completion bit itself.
		{"gentbi no link", 0x20b1a8, 1, 0x0149, 0x8000, 0, 0, 0x1140, false, false,
		    0x0020, IFM_ETHER | IFM_NONE, IFM_AVALID},
	};
	phy_env_boot();
	for (const auto &c : cases) {
		hw_test_note(c.what);
		// Revision 4 for all rows, because the tqphy driver takes its PHY from that revision on;
		// an earlier one would go to the generic driver.
		const int p = tphy_add_oui(1, c.oui, c.model, 4);
		tphy_set(p, TPHY_CAPS, c.caps);
		tphy_set(p, TPHY_EXTSR, c.extsr);
		(void)phy_env_attach();
		struct mii_softc *sc = tphy_child(1);
		KT_ASSERT(sc != nullptr);
		// Set after the attach, so that whatever the driver wrote while resetting the PHY cannot
		// replace the value under test.
		if (c.reg != 0)
			tphy_set(p, TPHY_VENDOR + c.reg, c.val);
		// 0x1140 has negotiation enabled (0x1000). Without that bit a driver could report the
		// selected medium instead of decoding its register.
		tphy_set(p, TPHY_BMCR, c.bmcr);
		tphy_set(p, TPHY_CABLE, c.cable);
		tphy_set(p, TPHY_MASTER, c.master);
		tphy_set(p, TPHY_PARTNER_ANAR, c.partner);
		// Calls the decoding directly: no tick, no poll and no media change comes between the
		// register values and the result.
		mii_phy_status(sc);
		KT_EXPECT_EQ(tphy_mii.mii_media_active, c.active);
		KT_EXPECT_EQ(tphy_mii.mii_media_status, c.status);
		phy_env_detach();
	}
}

// Two PHYs share one MII record, and the instance in the media word says which one is meant.
// Choosing a medium of instance 1 must isolate the first PHY, bring up the second and report the
// second one's status.
KTEST(phy, selecting_one_phy_isolates_the_other)
{
	phy_env_boot();
	// The identifiers differ in the revision alone and belong to no table, so both PHYs go to the
	// generic driver.
	const int a = tphy_add(1, 0x1234, 0x5678), b = tphy_add(3, 0x1234, 0x5679);
	(void)phy_env_attach();
	KT_EXPECT_STREQ(attached_as(1), "ukphy0");
	KT_EXPECT_STREQ(attached_as(3), "ukphy1");
	// Cable on the second PHY alone, so an active link in the result can come from that one only.
	tphy_set(b, TPHY_CABLE, 1);
	const int before_a = tphy_nwrites(a);
	// A fixed medium: "auto" would leave the isolated second PHY as it is
	// (its negotiation is enabled already).
	const int media = IFM_ETHER | IFM_100_TX | IFM_FDX | 1 << IFM_IMASK_SHIFT;
	// The instance bits in media make this an entry of the PHY at address 3, the second one found.
	ifmedia_set(&tphy_mii.mii_media, media);
	KT_EXPECT_EQ(mii_mediachg(&tphy_mii), 0);
	// The first PHY took one write, its control register with isolate.
	KT_ASSERT_EQ(tphy_nwrites(a), before_a + 1);
	// The PHY keeps the rest of its control word: 0x1140 with the isolate bit 0x0400 is written as
	// 0x1540.
	KT_EXPECT_EQ(tphy_write(a, before_a), (int64_t)MII_BMCR << 16 | 0x1140 | BMCR_ISO);
	KT_EXPECT(tphy_get(a, MII_BMCR) & BMCR_ISO);
	KT_EXPECT_EQ(tphy_get(b, MII_BMCR) & BMCR_ISO, 0);
	// The status is the selected one's.
	KT_EXPECT_EQ(tphy_mii.mii_media_status, IFM_AVALID | IFM_ACTIVE);
	// 0x2000 selects 100 Mb/s and 0x0100 full duplex; the negotiation bit 0x1000 is off, as the
	// medium is fixed.
	KT_EXPECT_EQ(tphy_get(b, MII_BMCR), 0x2100);
	// With a fixed medium the driver reports the selected word itself, instance bits included.
	KT_EXPECT_EQ(tphy_mii.mii_media_active, media);
}

// One generic PHY is attached once and its registers are changed row by row. Each row sets all
// five inputs, so nothing carries over from the row before.
KTEST(phy, generic_status_decoding)
{
	static const struct {
		const char *what;
		// 0x1000 enables negotiation, 0x0400 isolates and 0x4000 is loopback: 0x1540 is the usual
		// 0x1140 isolated and 0x5140 the same in loopback. 0x2100 has no negotiation, so the
		// selected word comes back, here "auto" from phy_env_attach.
		uint16_t bmcr;
		bool cable;
		// The best common ability wins. 0x0141 offers 100 full (0x0100) and 10 full (0x0040) and
		// gives 100 full; 0x0221 offers T4 (0x0200) and 10 half (0x0020), and as T4 is not
		// advertised on this side it gives 10 half. In partner_gig 0x0800 is 1000 full and 0x0400
		// is 1000 half.
		uint16_t partner, partner_gig;
		bool master;
		int active, status;
	} cases[] = {
		{"fixed media: the selected word", 0x2100, true, 0x45e1, 0x0c00, false,
		    IFM_ETHER | IFM_AUTO, IFM_AVALID | IFM_ACTIVE},
		{"negotiation not complete", 0x1140, false, 0x45e1, 0x0c00, false,
		    IFM_ETHER | IFM_NONE, IFM_AVALID},
		{"100TX full before 10 full", 0x1140, true, 0x0141, 0, false,
		    IFM_ETHER | IFM_100_TX | IFM_FDX, IFM_AVALID | IFM_ACTIVE},
		{"100TX half", 0x1140, true, 0x00a1, 0, false, IFM_ETHER | IFM_100_TX,
		    IFM_AVALID | IFM_ACTIVE},
		{"100T4 not advertised here", 0x1140, true, 0x0221, 0, false, IFM_ETHER | IFM_10_T,
		    IFM_AVALID | IFM_ACTIVE},
		{"nothing in common", 0x1140, true, 0x0201, 0, false, IFM_ETHER | IFM_NONE,
		    IFM_AVALID | IFM_ACTIVE},
		{"1000T full as master", 0x1140, true, 0x45e1, 0x0800, true,
		    IFM_ETHER | IFM_1000_T | IFM_FDX | IFM_ETH_MASTER, IFM_AVALID | IFM_ACTIVE},
		{"1000T half", 0x1140, true, 0x45e1, 0x0400, true,
		    IFM_ETHER | IFM_1000_T | IFM_ETH_MASTER, IFM_AVALID | IFM_ACTIVE},
		{"isolated", 0x1540, true, 0x45e1, 0x0c00, false, IFM_ETHER | IFM_NONE, 0},
		{"loopback", 0x5140, true, 0x0081, 0, false, IFM_ETHER | IFM_LOOP | IFM_100_TX,
		    IFM_AVALID | IFM_ACTIVE},
	};
	phy_env_boot();
	const int p = tphy_add(1, 0x1234, 0x5678);
	(void)phy_env_attach();
	struct mii_softc *sc = tphy_child(1);
	KT_ASSERT(sc != nullptr);
	// The 1000T rows depend on this flag: without a gigabit control register the driver would not
	// look at the gigabit abilities.
	KT_EXPECT(sc->mii_flags & MIIF_HAVE_GTCR);
	for (const auto &c : cases) {
		hw_test_note(c.what);
		tphy_set(p, TPHY_BMCR, c.bmcr);
		tphy_set(p, TPHY_CABLE, c.cable);
		tphy_set(p, TPHY_PARTNER_ANAR, c.partner);
		tphy_set(p, TPHY_PARTNER_GIG, c.partner_gig);
		tphy_set(p, TPHY_MASTER, c.master);
		mii_phy_status(sc);
		KT_EXPECT_EQ(tphy_mii.mii_media_active, c.active);
		KT_EXPECT_EQ(tphy_mii.mii_media_status, c.status);
	}
}

// A fixed medium must leave the PHY alone however often the tick runs, while "auto" without link
// restarts negotiation after a wait.
KTEST(phy, generic_driver_ticks_only_on_auto)
{
	phy_env_boot();
	const int p = tphy_add(1, 0x1234, 0x5678);
	(void)phy_env_attach();
	ifmedia_add(&tphy_mii.mii_media, IFM_ETHER | IFM_100_TX, 4, nullptr);
	ifmedia_set(&tphy_mii.mii_media, IFM_ETHER | IFM_100_TX);
	// Baselines taken after the attach, which itself writes registers and may report a status.
	const int writes = tphy_nwrites(p), calls = tphy_statchg_calls;
	// Twelve ticks are one more than "auto" needs to restart, so silence here is due to the fixed
	// medium and not to a wait still running.
	for (int i = 0; i < 12; i++)
		mii_tick(&tphy_mii);
	KT_EXPECT_EQ(tphy_nwrites(p), writes);
	KT_EXPECT_EQ(tphy_statchg_calls, calls);
	// With "auto" and no link, the eleventh tick (a gigabit PHY waits ten)
	// starts negotiation again.
	ifmedia_set(&tphy_mii.mii_media, IFM_ETHER | IFM_AUTO);
	// The ticks on the fixed medium did not shorten the wait: ten more still write nothing.
	for (int i = 0; i < 10; i++)
		mii_tick(&tphy_mii);
	KT_EXPECT_EQ(tphy_nwrites(p), writes);
	mii_tick(&tphy_mii);
	KT_EXPECT_GT(tphy_nwrites(p), writes);
	// 0x1200 is negotiation enabled (0x1000) with the restart bit (0x0200), and it must be the
	// last write of that tick.
	KT_EXPECT_EQ(tphy_write(p, tphy_nwrites(p) - 1), (int64_t)MII_BMCR << 16 | 0x1200);
	// The restart leaves a negotiation pending; this ends it before the test returns.
	mii_down(&tphy_mii);
}
