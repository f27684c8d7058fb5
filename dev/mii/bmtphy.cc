// The Broadcom 10/100 PHYs (BCM5201 family and the 3c905B/C internal
// ones): speed and duplex from register 0x18; the BCM5221 needs its
// shadow registers set after each reset.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

const struct mii_phydesc bmtphys[] = {
	{0x000818, 0x12, "Broadcom 3c905B internal PHY"},
	{0x000818, 0x17, "Broadcom 3c905C internal PHY"},
	{0x000818, 0x21, "BCM5201 10/100 media interface"},
	{0x000818, 0x28, "BCM5214 Quad 10/100 media interface"},
	{0x000818, 0x1e, "BCM5221 10/100 media interface"},
	{0x000818, 0x32, "BCM5222 Dual 10/100 media interface"},
	{0x000818, 0x36, "BCM4401 10/100 media interface"},
	{0, 0, nullptr},
};

// sc_mii must stay the first member: bmtphy_reset receives a mii_softc pointer and casts it to
// this type to find the model.
struct bmtphy_softc {
	struct mii_softc sc_mii;
	int sc_model;
};

// Reads the register first so that its other bits are written back as they were.
void
setbit(struct mii_softc *sc, int reg, int bit, bool on)
{
	const int v = PHY_READ(sc, reg);
	PHY_WRITE(sc, reg, on ? v | bit : v & ~bit);
}

void
bmtphy_reset(struct mii_softc *sc)
{
	mii_phy_reset(sc);
	if (((struct bmtphy_softc *)sc)->sc_model != 0x1e)
		return;
	// The shadow registers are reached with bit 0x80 of register 0x1f set.
	setbit(sc, 0x1f, 0x0080, true);
	// These two writes must fall between setting and clearing the select bit, or they would land
	// in the ordinary registers. Clearing it last makes later accesses reach the ordinary set
	// again.
	setbit(sc, 0x1b, 0x0020, true);
	setbit(sc, 0x1a, 0x0004, true);
	setbit(sc, 0x1f, 0x0080, false);
}

int
bmtphy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	return mii_phy_std_service(sc, mii, cmd);
}

void
bmtphy_status(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	int bmsr = PHY_READ(sc, MII_BMSR);
	// Two reads, since the link bit latches low and the first may report a loss already over.
	bmsr |= PHY_READ(sc, MII_BMSR);
	if (!mii_phy_status_frame(sc, (bmsr & BMSR_LINK) != 0))
		return;
	if (!(bmsr & BMSR_ACOMP)) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}
	const int aux = PHY_READ(sc, 0x18);
	mii->mii_media_active |= (aux & 0x0002) ? IFM_100_TX : IFM_10_T;
	// Pause frames apply only to full duplex, so flow control status is added in this branch
	// alone. For example, aux = 0x0003 gives 100 Mb/s full duplex with flow flags, and aux =
	// 0x0002 gives 100 Mb/s half duplex.
	if (aux & 0x0001)
		mii->mii_media_active |= IFM_FDX | mii_phy_flowstatus(sc);
	else
		mii->mii_media_active |= IFM_HDX;
}

const struct mii_phy_funcs bmtphy_funcs = {bmtphy_service, bmtphy_status, bmtphy_reset};

int
bmtphymatch(device_t, cfdata_t, void *aux)
{
	return mii_phy_match((const struct mii_attach_args *)aux, bmtphys) != nullptr ? 10 : 0;
}

void
bmtphyattach(device_t, device_t self, void *aux)
{
	struct bmtphy_softc *bsc = (struct bmtphy_softc *)device_private(self);
	const struct mii_attach_args *ma = (const struct mii_attach_args *)aux;
	// Stored before the common attach, which is handed bmtphy_funcs: a reset made through them
	// needs the model to decide on the shadow setup.
	bsc->sc_model = MII_MODEL(ma->mii_id2);
	mii_phy_std_attach(self, ma, bmtphys, &bmtphy_funcs, false);
}

} // namespace

// The size is that of the larger bmtphy_softc, so that sc_model lies inside the allocated record.
struct cfattach bmtphy_ca = {
	"bmtphy", {nullptr, nullptr}, sizeof(struct bmtphy_softc), DEV_PRIV_SEPARATE,
	bmtphymatch, bmtphyattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
