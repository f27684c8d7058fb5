// A bounded run of random PHY answers through every driver's status
// decoding and command routine: no crash, and what they report stays a
// valid media word and status.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "net/if.h"
#include "net/if_media.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"
#include "dev/pci/if_wmvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/mii/phy_env.h"

namespace {

// Must not be zero: the shifts and exclusive-ors in rnd would then yield zero for ever.
uint32_t seed = 0x2545f491;

uint32_t
rnd(void)
{
	seed ^= seed << 13;
	seed ^= seed >> 17;
	seed ^= seed << 5;
	return seed;
}

// An OUI of 0 stands for identifier registers that are both zero, and a mactype of -1 for no such
// property.
struct profile {
	uint32_t oui;
	int model, rev;
	const char *parent;
	int mactype;
	const char *driver;
};

const profile profiles[] = {
	{0x20b1a8, 0x27, 8, "tphyc", -1, "ukphy"},
	{0x005500, 0x38, 2, "tphyc", WM_CHIP_82547, "igphy"},
	{0x001018, 0x05, 1, "bge", -1, "brgphy"},
	{0x000af7, 0x3f, 0, "bnx", -1, "brgphy"},
	{0x000732, 0x11, 1, "tphyc", -1, "rgephy"},
	{0x000732, 0x11, 3, "tphyc", -1, "rgephy"},
	{0x0003f1, 0x01, 0, "tphyc", -1, "ciphy"},
	{0x080028, 0x01, 0, "tphyc", -1, "tlphy"},
	{0x1000e8, 0x00, 0, "tphyc", -1, "nsphy"},
	{0x782000, 0x00, 0, "tphyc", -1, "lxtphy"},
	{0, 0, 0, "ex", -1, "exphy"},
	{0, 0, 0, "url", -1, "urlphy"},
	{0x0010a9, 0x21, 0, "tphyc", -1, "acphy"},
	{0x000058, 0x37, 0, "tphyc", -1, "amhphy"},
	{0x000818, 0x1e, 0, "tphyc", -1, "bmtphy"},
	{0x000676, 0x04, 0, "tphyc", -1, "dmphy"},
	{0x00a0be, 0x03, 0, "tphyc", -1, "icsphy"},
	{0x005500, 0x15, 0, "tphyc", -1, "inphy"},
	{0x001f00, 0x00, 0, "tphyc", -1, "iophy"},
	{0x1000e8, 0x02, 0, "tphyc", -1, "nsphyter"},
	{0x000058, 0x39, 0, "tphyc", -1, "pnaphy"},
	{0x00068a, 0x00, 0, "tphyc", -1, "qsphy"},
	{0x00a07d, 0x04, 0, "tphyc", -1, "sqphy"},
	{0x00039c, 0x14, 5, "tphyc", -1, "tqphy"},
	{0x00207b, 0x03, 0, "tphyc", -1, "glxtphy"},
	{0x1000e8, 0x06, 0, "tphyc", -1, "gphyter"},
	{0x20b1a8, 0x01, 0, "tphyc", -1, "gentbi"},
};

void
scramble(int p)
{
	for (unsigned r = 16; r < 32; r++)
		tphy_set(p, TPHY_VENDOR + r, (uint16_t)rnd());
	// The reset bit 0x8000 is masked out, so the random control word is not a reset request.
	tphy_set(p, TPHY_BMCR, (uint16_t)(rnd() & ~0x8000u));
	tphy_set(p, TPHY_CABLE, rnd() & 1);
	tphy_set(p, TPHY_PARTNER_ANAR, (uint16_t)rnd());
	tphy_set(p, TPHY_PARTNER_GIG, (uint16_t)rnd());
	tphy_set(p, TPHY_MASTER, rnd() & 1);
	tphy_set(p, TPHY_PARTNER_ANEG, rnd() & 1);
	tphy_set(p, TPHY_GTSR_EXTRA, (uint16_t)(rnd() & 0x8000));
	tphy_ctl_status = (int)(rnd() & 0x1f);
}

// A media word of the list, by index.
int
nth_media(int n)
{
	struct ifmedia_entry *ife;
	int count = 0;
	TAILQ_FOREACH(ife, &tphy_mii.mii_media.ifm_list, ifm_list)
		count++;
	// The list holds at least one entry after phy_env_attach, so the division is defined. With
	// seven entries, n = 100 gives 2, the third entry. The index is below count, so the loop finds
	// it.
	int i = n % count;
	TAILQ_FOREACH(ife, &tphy_mii.mii_media.ifm_list, ifm_list)
		if (i-- == 0)
			return ife->ifm_media;
	return IFM_ETHER | IFM_NONE;
}

} // namespace

KTEST(phy_fuzz, random_answers_through_every_driver)
{
	// The generator starts from what ktest_seed makes of the default, once for the whole run, so a
	// profile's random values depend on the profiles before it.
	seed = ktest_seed(seed);
	phy_env_boot();
	for (const profile &pr : profiles) {
		hw_test_note(pr.driver);
		const int p = pr.oui == 0 ? tphy_add(1, 0, 0) : tphy_add_oui(1, pr.oui, pr.model, pr.rev);
		// The "gentbi" row needs capabilities without 10/100 media and an extended status of
		// 1000BASE-X; with the other values it would not be taken for a ten-bit interface.
		tphy_set(p, TPHY_CAPS, pr.model == 0x01 && pr.oui == 0x20b1a8 ? 0x0169 : 0x7949);
		tphy_set(p, TPHY_EXTSR, pr.oui == 0x20b1a8 && pr.model == 0x01 ? 0x8000 : 0x3000);
		tphy_set(p, TPHY_PAGED, pr.oui == 0x005500);
		if (pr.mactype >= 0)
			tphy_prop("mactype", (uint32_t)pr.mactype);
		// Queued for all profiles, though it is there for "tlphy", which takes its ports from the
		// controller.
		tphy_prop("tlphy-media", 0x3);
		(void)phy_env_attach(0, -1, -1, pr.parent);
		struct mii_softc *sc = tphy_child(1);
		KT_ASSERT(sc != nullptr);
		KT_EXPECT(strncmp(device_xname(sc->mii_dev), pr.driver, strlen(pr.driver)) == 0);
		// A tick that returns early reports nothing: start from a report.
		mii_pollstat(&tphy_mii);
		for (int round = 0; round < 24; round++) {
			scramble(p);
			tphy_ec.ec_if.if_flags = IFF_UP | ((rnd() & 1) ? IFF_LINK0 : 0);
			// One round in eight changes the media, three in eight tick and the remaining half
			// poll.
			const uint32_t what = rnd() % 8;
			int e = 0;
			if (what == 0) {
				ifmedia_set(&tphy_mii.mii_media, nth_media((int)(rnd() & 0xff)));
				e = mii_mediachg(&tphy_mii);
				// A driver may refuse a medium it cannot program, and random selection reaches
				// such media; other errors fail the test.
				KT_EXPECT(e == 0 || e == EINVAL);
			} else if (what < 4)
				mii_tick(&tphy_mii);
			else
				mii_pollstat(&tphy_mii);
			const int st = tphy_mii.mii_media_status, act = tphy_mii.mii_media_active;
			KT_EXPECT_EQ(st & ~(IFM_AVALID | IFM_ACTIVE), 0);
			// Active without valid would be a contradiction: a link may be reported up only if the
			// status itself holds.
			KT_EXPECT(!(st & IFM_ACTIVE) || (st & IFM_AVALID));
			// A media change starts from a bare "none", which stays when
			// the PHY refuses the media.
			if (!(e == EINVAL && act == IFM_NONE))
				KT_EXPECT_EQ(act & IFM_NMASK, IFM_ETHER);
		}
		// Ends a negotiation still under way before the driver instance it belongs to is detached.
		mii_down(&tphy_mii);
		phy_env_detach();
	}
}
