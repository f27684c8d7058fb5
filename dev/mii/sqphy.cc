// The Seeq 80220, 80225 and 84220 10/100 PHYs: speed and duplex from
// register 0x12; the 84220 may come out of reset still isolated.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

// Serves three PHYs with one service and one status routine; they part at the reset, where model
// 0x04 gets a table whose reset also clears the isolate bit. sqphyattach picks the table by model,
// and the shared mii_phy code calls back through it. The status takes link first, then the end of
// negotiation, then the vendor register.
const struct mii_phydesc sqphys[] = {
	{0x00a07d, 0x03, "Seeq 80220 10/100 media interface"},
	{0x00a07d, 0x08, "Seeq 80225 10/100 media interface"},
	{0x00a07d, 0x04, "Seeq 84220 10/100 media interface"},
	{0, 0, nullptr},
};

// Declared early because sqphy_84220_funcs names both functions before they are defined.
int sqphy_service(struct mii_softc *, struct mii_data *, int);
void sqphy_status(struct mii_softc *);

// Enough passes for any 84220 that recovers; one that never does must not
// hold its caller for ever.
constexpr int SQPHY_84220_MAX_PASSES = 100;

void
sqphy_84220_reset(struct mii_softc *sc)
{
	mii_phy_reset(sc);
	// A PHY other than instance 0 that may be isolated is left as the generic reset put it, so
	// that it does not contend with another PHY on the bus.
	if (sc->mii_inst != 0 && !(sc->mii_flags & MIIF_NOISOLATE))
		return;
	int reg = PHY_READ(sc, MII_BMCR);
	// Each pass waits 35 ms on both sides of the write and reads BMCR again. 100 passes take about
	// 7 seconds, after which the loop ends with no error even if the bit is still set.
	for (int pass = 0; (reg & BMCR_ISO) && pass < SQPHY_84220_MAX_PASSES; pass++) {
		delay(35000);
		PHY_WRITE(sc, MII_BMCR, reg & ~BMCR_ISO);
		delay(35000);
		reg = PHY_READ(sc, MII_BMCR);
	}
}

const struct mii_phy_funcs sqphy_84220_funcs = {sqphy_service, sqphy_status, sqphy_84220_reset};
extern const struct mii_phy_funcs sqphy_funcs;

int
sqphy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	return mii_phy_std_service(sc, mii, cmd);
}

void
sqphy_status(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	int bmsr = PHY_READ(sc, MII_BMSR);
	bmsr |= PHY_READ(sc, MII_BMSR);
	if (!mii_phy_status_frame(sc, (bmsr & BMSR_LINK) != 0))
		return;
	if (!(bmsr & BMSR_ACOMP)) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}
	const int status = PHY_READ(sc, 0x12);
	// 0x00c0 gives 100BASE-TX full duplex, 0x0040 gives 10BASE-T full duplex.
	mii->mii_media_active |= (status & 0x0080) ? IFM_100_TX : IFM_10_T;
	if (status & 0x0040)
		mii->mii_media_active |= IFM_FDX;
}

const struct mii_phy_funcs sqphy_funcs = {sqphy_service, sqphy_status, mii_phy_reset};

int
sqphymatch(device_t, cfdata_t, void *aux)
{
	return mii_phy_match((const struct mii_attach_args *)aux, sqphys) != nullptr ? 10 : 0;
}

void
sqphyattach(device_t, device_t self, void *aux)
{
	struct mii_softc *sc = (struct mii_softc *)device_private(self);
	const struct mii_attach_args *ma = (const struct mii_attach_args *)aux;
	const struct mii_phydesc *mpd = mii_phy_match(ma, sqphys);
	aprint_naive(": Media interface\n");
	aprint_normal(": %s, rev. %d\n", mpd->mpd_name, MII_REV(ma->mii_id2));
	const struct mii_phy_funcs *funcs = &sqphy_funcs;
	// The table entries share one OUI, so the model alone tells the 84220.
	if (MII_MODEL(ma->mii_id2) == 0x04) {
		funcs = &sqphy_84220_funcs;
		aprint_normal("%s: using Seeq 84220 isolate/reset hack\n", device_xname(self));
	}
	mii_phy_attach_common(sc, self, ma, funcs, ma->mii_flags, false);
}

} // namespace

struct cfattach sqphy_ca = {
	"sqphy", {nullptr, nullptr}, sizeof(struct mii_softc), DEV_PRIV_SEPARATE,
	sqphymatch, sqphyattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
