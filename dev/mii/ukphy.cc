// The PHY driver of last resort: any PHY no other driver claims, run
// from the standard registers.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

// Takes PHYs that no other driver claims, with ukphy_status reading the standard registers and the
// shared mii_phy code doing the rest.
int
ukphy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	return mii_phy_std_service(sc, mii, cmd, true);
}

} // namespace

// Stands outside the unnamed namespace, which would have kept the name private to this source.
const struct mii_phy_funcs ukphy_funcs = {ukphy_service, ukphy_status, mii_phy_reset};

namespace {

int
ukphymatch(device_t, cfdata_t, void *)
{
	// Accepts a PHY without looking at it; 1 is the lowest bid that still matches, below the 2 and
	// 10 of the specific drivers.
	return 1;
}

void
ukphyattach(device_t, device_t self, void *aux)
{
	struct mii_softc *sc = (struct mii_softc *)device_private(self);
	const struct mii_attach_args *ma = (const struct mii_attach_args *)aux;
	const uint32_t oui = MII_OUI(ma->mii_id1, ma->mii_id2);
	const int model = MII_MODEL(ma->mii_id2), rev = MII_REV(ma->mii_id2);
	// The mii_get_descr pointer may be null, and so may its result; in both cases the raw numbers
	// are printed alone.
	const char *descr = mii_get_descr != nullptr ? mii_get_descr((int)oui, model) : nullptr;
	if (descr != nullptr)
		aprint_normal(": %s (OUI 0x%06x, model 0x%04x), rev. %d\n", descr, oui, model, rev);
	else
		aprint_normal(": OUI 0x%06x, model 0x%04x, rev. %d\n", oui, model, rev);
	aprint_naive(": Media interface\n");
	mii_phy_attach_common(sc, self, ma, &ukphy_funcs, ma->mii_flags | MIIF_NOLOOP, true);
}

} // namespace

struct cfattach ukphy_ca = {
	"ukphy", {nullptr, nullptr}, sizeof(struct mii_softc), DEV_PRIV_SEPARATE,
	ukphymatch, ukphyattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
