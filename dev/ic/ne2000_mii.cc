// The PHY of the ASIX AX88190/AX88790 and D-Link DL10019/DL10022 clones,
// reached by clocking management frames through one of the card's
// registers: the ASIC's port 4 on the ASIX chips, NIC offset 0x1C on the
// D-Link ones, whose low four bits belong to the chip and are kept.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "net/if.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"
#include "dev/mii/mii_bitbang.h"
#include "dev/ic/dp8390var.h"
#include "dev/ic/ne2000var.h"
#include "dev/ic/ne2000_media.h"

namespace {

// Connects the MII layer to a PHY whose management bus is driven by hand through one card
// register. The MII layer calls a family's readreg and writereg hooks, which give the bit-bang
// code a table of pin masks and port accessors; that code calls the accessors back for each level
// it sets or samples. The media entry points then work on sc->mii, which mii_media_init fills in.
// On the DL10022 a pulse sequence on the port comes before the PHY probe and before each media
// setup.
constexpr bus_size_t AX88190_MII_PORT = 4;	// in the ASIC window
constexpr bus_size_t DL10019_MII_PORT = 0x1C, DL10022_DUPLEX = 0x1D;	// in the NIC window
constexpr uint8_t DL10022_DUPLEX_FULL = 0x04;
constexpr int MEDIA_INSTANCE_MASK = (int)0xF0000000u;

struct ne2000_softc *
ne_of(device_t self)
{
	return (struct ne2000_softc *)device_private(self);
}

uint32_t
ax88190_mii_read(device_t self)
{
	struct ne2000_softc *nsc = ne_of(self);
	return bus_space_read_1(nsc->asic_tag, nsc->asic_handle, AX88190_MII_PORT);
}

void
ax88190_mii_write(device_t self, uint32_t v)
{
	struct ne2000_softc *nsc = ne_of(self);
	bus_space_write_1(nsc->asic_tag, nsc->asic_handle, AX88190_MII_PORT, (uint8_t)v);
}

// Only the high four bits are returned, so the chip's own low bits never reach the bit-bang code
// as management data.
uint32_t
dl10019_mii_read(device_t self)
{
	struct dp8390_softc *sc = &ne_of(self)->sc_dp8390;
	return bus_space_read_1(sc->nic_tag, sc->nic_handle, DL10019_MII_PORT) & 0xF0u;
}

void
dl10019_mii_write(device_t self, uint32_t v)
{
	struct dp8390_softc *sc = &ne_of(self)->sc_dp8390;
	// The low four bits are read again at each write because the chip may own their value. With
	// 0x05 there and v at 0xC0, the port gets 0xC5; the masks in the D-Link tables all lie in the
	// high half, so the two parts don't collide.
	const uint8_t keep = bus_space_read_1(sc->nic_tag, sc->nic_handle, DL10019_MII_PORT) & 0x0F;
	bus_space_write_1(sc->nic_tag, sc->nic_handle, DL10019_MII_PORT, (uint8_t)(keep | v));
}

// Bits: data out, data in, clock, host drives, PHY drives.
const struct mii_bitbang_ops ax88190_mii_ops = {
	ax88190_mii_read, ax88190_mii_write, {0x08, 0x04, 0x01, 0x00, 0x02},
};
// Here 0x10 is both the input pin and the host-drives bit; the DL10022 table has a separate bit,
// 0x20, for the direction.
const struct mii_bitbang_ops dl10019_mii_ops = {
	dl10019_mii_read, dl10019_mii_write, {0x40, 0x10, 0x80, 0x10, 0x00},
};
const struct mii_bitbang_ops dl10022_mii_ops = {
	dl10019_mii_read, dl10019_mii_write, {0x40, 0x10, 0x80, 0x20, 0x00},
};

int
ax88190_mii_readreg(device_t self, int phy, int reg)
{
	return mii_bitbang_readreg(self, &ax88190_mii_ops, phy, reg);
}

void
ax88190_mii_writereg(device_t self, int phy, int reg, int val)
{
	mii_bitbang_writereg(self, &ax88190_mii_ops, phy, reg, val);
}

// Nothing in the ASIC follows the link state here; the empty function gives the MII layer a hook
// it can call.
void
ax88190_mii_statchg(device_t)
{
}

mii_bitbang_ops_t
dl10019_ops(device_t self)
{
	return ne_of(self)->chip_type == NE2000_TYPE_DL10022 ? &dl10022_mii_ops : &dl10019_mii_ops;
}

int
dl10019_mii_readreg(device_t self, int phy, int reg)
{
	return mii_bitbang_readreg(self, dl10019_ops(self), phy, reg);
}

void
dl10019_mii_writereg(device_t self, int phy, int reg, int val)
{
	mii_bitbang_writereg(self, dl10019_ops(self), phy, reg, val);
}

// Copies the negotiated duplex into the DL10022's own register, as 0x04 or 0; any other chip type
// returns untouched.
void
dl10019_mii_statchg(device_t self)
{
	struct ne2000_softc *nsc = ne_of(self);
	struct dp8390_softc *sc = &nsc->sc_dp8390;
	if (nsc->chip_type != NE2000_TYPE_DL10022)
		return;
	const uint8_t v = (sc->mii.mii_media_active & IFM_FDX) ? DL10022_DUPLEX_FULL : 0;
	bus_space_write_1(sc->nic_tag, sc->nic_handle, DL10022_DUPLEX, v);
}

void
dl10019_mii_reset(struct dp8390_softc *sc)
{
	// The cast holds because sc_dp8390 is the first member of ne2000_softc.
	if (((struct ne2000_softc *)sc)->chip_type != NE2000_TYPE_DL10022)
		return;
	for (int i = 0; i < 2; i++) {
		// These writes go straight to the port because dl10019_mii_write keeps the low four bits
		// and could not clear them.
		bus_space_write_1(sc->nic_tag, sc->nic_handle, DL10019_MII_PORT, 0x08);
		delay(1);
		bus_space_write_1(sc->nic_tag, sc->nic_handle, DL10019_MII_PORT, 0x0C);
		delay(1);
	}
	bus_space_write_1(sc->nic_tag, sc->nic_handle, DL10019_MII_PORT, 0x00);
}

void
mii_media_init(struct dp8390_softc *sc, mii_readreg_t readreg, mii_writereg_t writereg,
    mii_statchg_t statchg)
{
	struct mii_data *mii = &sc->mii;
	// The hooks must be in place before mii_attach, which probes for PHYs through readreg.
	mii->mii_ifp = &sc->ec.ec_if;
	mii->mii_readreg = readreg;
	mii->mii_writereg = writereg;
	mii->mii_statchg = statchg;
	ifmedia_init(&mii->mii_media, MEDIA_INSTANCE_MASK, dp8390_mediachange, dp8390_mediastatus);
	mii_attach(sc->dev, mii, (int)0xFFFFFFFF, -1, -1, 0);
	// With no PHY found, "none" is added and selected, so that the media list still has a current
	// entry.
	if (LIST_FIRST(&mii->mii_phys) == nullptr) {
		ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_NONE, 0, nullptr);
		ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_NONE);
	} else {
		ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_AUTO);
	}
}

int
mii_change(struct dp8390_softc *sc)
{
	const int error = mii_mediachg(&sc->mii);
	// ENXIO counts as success; other errors reach the caller.
	return error == ENXIO ? 0 : error;
}

void
mii_status(struct dp8390_softc *sc, struct ifmediareq *req)
{
	// The poll refreshes the two fields copied below, so it has to come first.
	mii_pollstat(&sc->mii);
	req->ifm_status = sc->mii.mii_media_status;
	req->ifm_active = sc->mii.mii_media_active;
}

} // namespace

void
ax88190_media_init(struct dp8390_softc *sc)
{
	mii_media_init(sc, ax88190_mii_readreg, ax88190_mii_writereg, ax88190_mii_statchg);
}

void
ax88190_media_fini(struct dp8390_softc *sc)
{
	mii_detach(&sc->mii, -1, -1);
}

int
ax88190_mediachange(struct dp8390_softc *sc)
{
	return mii_change(sc);
}

void
ax88190_mediastatus(struct dp8390_softc *sc, struct ifmediareq *req)
{
	mii_status(sc, req);
}

void
ax88190_init_card(struct dp8390_softc *sc)
{
	(void)mii_mediachg(&sc->mii);
}

void
ax88190_stop_card(struct dp8390_softc *sc)
{
	mii_down(&sc->mii);
}

void
dl10019_media_init(struct dp8390_softc *sc)
{
	dl10019_mii_reset(sc);
	mii_media_init(sc, dl10019_mii_readreg, dl10019_mii_writereg, dl10019_mii_statchg);
}

void
dl10019_media_fini(struct dp8390_softc *sc)
{
	mii_detach(&sc->mii, -1, -1);
}

int
dl10019_mediachange(struct dp8390_softc *sc)
{
	return mii_change(sc);
}

void
dl10019_mediastatus(struct dp8390_softc *sc, struct ifmediareq *req)
{
	mii_status(sc, req);
}

void
dl10019_init_card(struct dp8390_softc *sc)
{
	// The port is pulsed again before the media setup sends its first management frame.
	dl10019_mii_reset(sc);
	(void)mii_mediachg(&sc->mii);
}

void
dl10019_stop_card(struct dp8390_softc *sc)
{
	mii_down(&sc->mii);
}
