// The Intel IGP01E1000 and 82566 gigabit PHYs behind the Intel gigabit
// controllers: DSP set-up after every reset chosen by the controller's
// chip type (its "mactype" property), the 82547's analog fuse
// correction, and retrying negotiation when master/slave resolution
// keeps failing.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "net/if.h"
#include "common/lib/libprop/proplib.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"
#include "dev/pci/if_wmvar.h"

namespace {

// Attach copies the controller's chip type and flags from the parent device's properties, and
// these steer everything that is special here: which table a reset loads, whether the fuses are
// corrected, and whether ticks run the master/slave workaround. Registers are reached through a
// page select register that keeps its last value, so code that changes the page has to put page 0
// back before the status and service functions run. The tick counter in the softc carries the
// workaround from one tick to the next.
constexpr uint32_t MII_OUI_INTEL_IGP = 0x005500;

// Some numbers occur twice because they lie on different pages: 17 is the port status on page 0
// but the spare fuse status on PAGE_ANALOG. Reading one with the wrong page selected returns the
// other.
enum : int {
	MII_IGPHY_PORT_STATUS = 17,
	MII_IGPHY_PORT_CTRL = 18,
	MII_IGPHY_ANALOG_FUSE_STATUS = 16,
	MII_IGPHY_ANALOG_SPARE_FUSE_STATUS = 17,
	MII_IGPHY_ANALOG_FUSE_CTRL = 28,
	MII_IGPHY_ANALOG_FUSE_BYPASS = 30,
	MII_IGPHY_ANALOG_CTRL = 27,
	MII_IGPHY_PAGE_SELECT = 31,
};
enum : int {
	PSTAT_LINK_UP = 0x0400,
	PSTAT_FDX = 0x0200,
	PSTAT_SPEED_MASK = 0xc000,
	PSTAT_SPEED_10 = 0x4000,
	PSTAT_SPEED_100 = 0x8000,
	PSTAT_SPEED_1000 = 0xc000,
	PCTRL_MDIX_MASK = 0x3000,
	PCTRL_MDIX_AUTO = 0x1000,
	GTSR_MS_FAULT = 0x8000,
	SPARE_FUSE_ENABLED = 0x0100,
	FUSE_COARSE_MASK = 0x0070,
	FUSE_FINE_MASK = 0x0f80,
	FUSE_COARSE_THRESH = 0x0040,
	FUSE_COARSE_10 = 0x0010,
	FUSE_FINE_1 = 0x0080,
	FUSE_FINE_10 = 0x0500,
	FUSE_POLY_MASK = 0xf000,
	FUSE_ENABLE_SW_CONTROL = 0x0002,
	PAGE_ANALOG = 0x20c0,
	PAGE_ANALOG_CTRL = 0x2f40,
};

struct igphy_softc {
	// Must stay the first member, since the reset and service functions cast the mii_softc pointer
	// they get to igphy_softc.
	struct mii_softc sc_mii;
	// Ticks spent without link in the current round, 0 to 15; link coming up sets it back to 0.
	int sc_downshift_ticks;
	int sc_mac_chip;
	int sc_mac_flags;
};

const struct mii_phydesc igphys[] = {
	{MII_OUI_INTEL_IGP, 0x38, "Intel IGP01E1000 Gigabit PHY"},
	{MII_OUI_INTEL_IGP, 0x39, "i82566 10/100/1000 media interface"},
	{0, 0, nullptr},
};

// reg packs page and register together: the low five bits are the register number, the rest the
// page.
struct dsp_reg {
	uint16_t reg, val;
};

const dsp_reg igp1code[] = {
	{0x1f95, 0x0001}, {0x1f71, 0xbd21}, {0x1f79, 0x0018}, {0x1f30, 0x1600},
	{0x1f31, 0x0014}, {0x1f32, 0x161c}, {0x1f94, 0x0003}, {0x1f96, 0x003f},
	{0x2010, 0x0008}, {0, 0},
};

const dsp_reg igp1code_r2[] = {{0x1f73, 0x0099}, {0, 0}};

// Two of these write BMCR (register 0 of page 0); only (0, 0) ends it.
const dsp_reg igp3code[] = {
	{0x2f5b, 0x9018}, {0x2f52, 0x0000}, {0x2fb1, 0x8b24}, {0x2fb2, 0xf8f0},
	{0x2010, 0x10b0}, {0x2011, 0x0000}, {0x20dd, 0x249a}, {0x20de, 0x00d3},
	{0x28b4, 0x04ce}, {0x2f70, 0x29e4}, {0x0000, 0x0140}, {0x1f30, 0x1606},
	{0x1f31, 0xb814}, {0x1f35, 0x002a}, {0x1f3e, 0x0067}, {0x1f54, 0x0065},
	{0x1f55, 0x002a}, {0x1f56, 0x002a}, {0x1f72, 0x3fb0}, {0x1f76, 0xc0ff},
	{0x1f77, 0x1dec}, {0x1f78, 0xf9ef}, {0x1f79, 0x0210}, {0x1895, 0x0003},
	{0x1796, 0x0008}, {0x1798, 0xd008}, {0x1898, 0xd918}, {0x187a, 0x0800},
	{0x0019, 0x008d}, {0x001b, 0x2080}, {0x0014, 0x0045}, {0x0000, 0x1340},
	{0, 0},
};

int igphy_service(struct mii_softc *, struct mii_data *, int);
void igphy_status(struct mii_softc *);
void igphy_reset(struct mii_softc *);

const struct mii_phy_funcs igphy_funcs = {igphy_service, igphy_status, igphy_reset};

void
page(struct mii_softc *sc, int p)
{
	PHY_WRITE(sc, MII_IGPHY_PAGE_SELECT, p);
}

void
write_table(struct mii_softc *sc, const dsp_reg *t)
{
	// Both fields must be zero to stop, because an entry for register 0 of page 0 is valid. As an
	// example, 0x2f5b selects page 0x2f40 and writes register 0x1b. The page of the last entry
	// stays selected, so callers must select their own afterwards.
	for (; t->reg != 0 || t->val != 0; t++) {
		page(sc, t->reg & ~0x1f);
		PHY_WRITE(sc, t->reg & 0x1f, t->val);
	}
}

void
igphy_load_dspcode(struct igphy_softc *isc)
{
	struct mii_softc *sc = &isc->sc_mii;
	const dsp_reg *code;
	switch (isc->sc_mac_chip) {
	case WM_CHIP_82541:
	case WM_CHIP_82547:
		code = igp1code;
		break;
	case WM_CHIP_82541_2:
	case WM_CHIP_82547_2:
		code = igp1code_r2;
		break;
	// Other chip types have no table here and leave before any delay or register write.
	default:
		return;
	}
	delay(20000);
	page(sc, PAGE_ANALOG_CTRL);
	// The table is loaded while this register holds 3; the value found here goes back as the very
	// last step, so each path past this point must reach the restore.
	const int saved = PHY_READ(sc, MII_IGPHY_ANALOG_CTRL);
	page(sc, PAGE_ANALOG_CTRL);
	PHY_WRITE(sc, MII_IGPHY_ANALOG_CTRL, 3);
	delay(20000);
	// BMCR is on page 0, while the previous write left PAGE_ANALOG_CTRL selected.
	page(sc, 0);
	PHY_WRITE(sc, MII_BMCR, 0x0140);
	delay(5000);
	write_table(sc, code);
	// Both tables end on another page, igp1code on 0x2000 for instance, so page 0 is needed again
	// before BMCR is written.
	page(sc, 0);
	PHY_WRITE(sc, MII_BMCR, 0x3300);
	delay(20000);
	page(sc, PAGE_ANALOG_CTRL);
	PHY_WRITE(sc, MII_IGPHY_ANALOG_CTRL, saved);
}

void
igphy_fuse_correction(struct mii_softc *sc)
{
	page(sc, PAGE_ANALOG);
	// When the spare fuse is enabled nothing is corrected, and PAGE_ANALOG stays selected;
	// igphy_reset puts page 0 back.
	if (PHY_READ(sc, MII_IGPHY_ANALOG_SPARE_FUSE_STATUS) & SPARE_FUSE_ENABLED)
		return;
	page(sc, PAGE_ANALOG);
	const int fuse = PHY_READ(sc, MII_IGPHY_ANALOG_FUSE_STATUS);
	int coarse = fuse & FUSE_COARSE_MASK, fine = fuse & FUSE_FINE_MASK;
	// Above the threshold both fields drop by one small step; exactly on it only the fine field
	// drops, by the larger step; below it nothing changes. A fuse value of 0x3250 has coarse
	// 0x0050 and fine 0x0200, which become 0x0040 and 0x0180, so 0x31c0 is written. With 0x3640
	// the fine field goes from 0x0600 to 0x0100, giving 0x3140.
	if (coarse > FUSE_COARSE_THRESH) {
		coarse -= FUSE_COARSE_10;
		fine -= FUSE_FINE_1;
	} else if (coarse == FUSE_COARSE_THRESH)
		fine -= FUSE_FINE_10;
	const int fixed = (fuse & FUSE_POLY_MASK) | (fine & FUSE_FINE_MASK) |
	    (coarse & FUSE_COARSE_MASK);
	page(sc, PAGE_ANALOG);
	PHY_WRITE(sc, MII_IGPHY_ANALOG_FUSE_CTRL, fixed);
	page(sc, PAGE_ANALOG);
	// The corrected value is written first and software control is enabled after it, so the switch
	// finds the new value in place.
	PHY_WRITE(sc, MII_IGPHY_ANALOG_FUSE_BYPASS, FUSE_ENABLE_SW_CONTROL);
}

void
igphy_reset(struct mii_softc *sc)
{
	struct igphy_softc *isc = (struct igphy_softc *)sc;
	// The tables go in after the reset, since a reset could discard them; that is why they are
	// loaded here and not once at attach.
	mii_phy_reset(sc);
	delay(150);
	switch (isc->sc_mac_chip) {
	case WM_CHIP_82541:
	case WM_CHIP_82547:
	case WM_CHIP_82541_2:
	case WM_CHIP_82547_2:
		igphy_load_dspcode(isc);
		break;
	case WM_CHIP_ICH8:
	case WM_CHIP_ICH9:
		// These controllers get the table only when their flags mark the EEPROM as invalid.
		if (isc->sc_mac_flags & WM_FLAG_EEPROM_INVALID)
			write_table(sc, igp3code);
		break;
	default:
		break;
	}
	if (isc->sc_mac_chip == WM_CHIP_82547)
		igphy_fuse_correction(sc);
	// The steps above leave various pages selected, and igphy_status and igphy_service use page 0
	// registers without selecting a page.
	page(sc, 0);
}

void
igphy_status(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	struct ifmedia_entry *ife = mii->mii_media.ifm_cur;
	mii->mii_media_status = IFM_AVALID;
	mii->mii_media_active = IFM_ETHER;
	const int pstat = PHY_READ(sc, MII_IGPHY_PORT_STATUS);
	// Link is taken from the chip's port status; BMSR below only tells whether negotiation has
	// finished.
	if (pstat & PSTAT_LINK_UP)
		mii->mii_media_status |= IFM_ACTIVE;
	const int bmcr = PHY_READ(sc, MII_BMCR);
	if (bmcr & BMCR_ISO) {
		mii->mii_media_active |= IFM_NONE;
		mii->mii_media_status = 0;
		return;
	}
	if (bmcr & BMCR_LOOP)
		mii->mii_media_active |= IFM_LOOP;
	int bmsr = PHY_READ(sc, MII_BMSR);
	bmsr |= PHY_READ(sc, MII_BMSR);
	if (!(bmcr & BMCR_AUTOEN)) {
		mii->mii_media_active = ife->ifm_media;
		return;
	}
	if (!(bmsr & BMSR_ACOMP)) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}
	// For example, pstat 0xc600 gives speed 0xc000, link and full duplex: IFM_1000_T with IFM_FDX
	// and the flow-control flags. A speed field of zero matches no case and is reported as no
	// medium and no valid status.
	switch (pstat & PSTAT_SPEED_MASK) {
	case PSTAT_SPEED_10:
		mii->mii_media_active |= IFM_10_T;
		break;
	case PSTAT_SPEED_100:
		mii->mii_media_active |= IFM_100_TX;
		break;
	case PSTAT_SPEED_1000:
		mii->mii_media_active |= IFM_1000_T;
		if (PHY_READ(sc, MII_100T2SR) & GTSR_MS_RES)
			mii->mii_media_active |= IFM_ETH_MASTER;
		break;
	default:
		mii->mii_media_active |= IFM_NONE;
		mii->mii_media_status = 0;
		return;
	}
	if (pstat & PSTAT_FDX)
		mii->mii_media_active |= IFM_FDX | mii_phy_flowstatus(sc);
}

// Master/slave resolution that keeps failing stops negotiation from
// finishing: drop the manual configuration at the start of each round of
// sixteen ticks without link and take it up again three ticks later.
void
igphy_smartspeed_workaround(struct igphy_softc *isc)
{
	struct mii_softc *sc = &isc->sc_mii;
	// The link bit in BMSR latches low, so one read may still show an earlier loss; the second
	// read shows the present state.
	int bmsr = PHY_READ(sc, MII_BMSR);
	bmsr |= PHY_READ(sc, MII_BMSR);
	if (bmsr & BMSR_LINK) {
		isc->sc_downshift_ticks = 0;
		return;
	}
	if (isc->sc_downshift_ticks == 0) {
		int gtsr = PHY_READ(sc, MII_100T2SR);
		// The fault bit is read twice, and only a fault that is still there on the second read
		// counts, so a stale one does not restart negotiation.
		if (gtsr & GTSR_MS_FAULT) {
			gtsr = PHY_READ(sc, MII_100T2SR);
			const int gtcr = PHY_READ(sc, MII_100T2CR);
			if ((gtsr & GTSR_MS_FAULT) && (gtcr & GTCR_MAN_MS)) {
				PHY_WRITE(sc, MII_100T2CR, gtcr & ~GTCR_MAN_MS);
				(void)mii_phy_auto(sc, 0);
			}
		}
	} else if (isc->sc_downshift_ticks == 3) {
		PHY_WRITE(sc, MII_100T2CR, PHY_READ(sc, MII_100T2CR) | GTCR_MAN_MS);
		(void)mii_phy_auto(sc, 0);
	}
	// Counts 0 to 15 and wraps: the drop is tried at 0, the manual setting returns at 3, and the
	// ticks from 4 to 15 just give negotiation time.
	if (++isc->sc_downshift_ticks > 15)
		isc->sc_downshift_ticks = 0;
}

int
igphy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	struct igphy_softc *isc = (struct igphy_softc *)sc;
	struct ifmedia_entry *ife = mii->mii_media.ifm_cur;
	const bool selected = (int)IFM_INST(ife->ifm_media) == sc->mii_inst;
	switch (cmd) {
	case MII_POLLSTAT:
		if (!selected)
			return 0;
		break;
	case MII_MEDIACHG:
		if (!selected) {
			// A PHY that is not the chosen instance is isolated so that it does not drive the bus
			// shared with the chosen one.
			PHY_WRITE(sc, MII_BMCR, PHY_READ(sc, MII_BMCR) | BMCR_ISO);
			return 0;
		}
		if (mii->mii_ifp->if_flags & IFF_UP) {
			// Automatic crossover is enabled only for automatic media; any forced medium clears
			// the whole field. It is written before mii_phy_setmedia, so the new setting is in
			// place when the media change starts.
			int pctrl = PHY_READ(sc, MII_IGPHY_PORT_CTRL) & ~PCTRL_MDIX_MASK;
			if (IFM_SUBTYPE(ife->ifm_media) == IFM_AUTO)
				pctrl |= PCTRL_MDIX_AUTO;
			PHY_WRITE(sc, MII_IGPHY_PORT_CTRL, pctrl);
			mii_phy_setmedia(sc);
		}
		break;
	case MII_TICK:
		if (!selected)
			return 0;
		// The range test relies on if_wmvar.h keeping the 82541 and 82547 types next to each
		// other. With negotiation off the workaround is skipped, as there is nothing to retry.
		if (isc->sc_mac_chip >= WM_CHIP_82541 && isc->sc_mac_chip <= WM_CHIP_82547_2 &&
		    (PHY_READ(sc, MII_BMCR) & BMCR_AUTOEN))
			igphy_smartspeed_workaround(isc);
		// EJUSTRETURN means this tick needs no status update, so the common tail is skipped.
		if (mii_phy_tick(sc) == EJUSTRETURN)
			return 0;
		break;
	case MII_DOWN:
		mii_phy_down(sc);
		return 0;
	default:
		break;
	}
	mii_phy_status(sc);
	mii_phy_update(sc, cmd);
	return 0;
}

int
igphymatch(device_t, cfdata_t, void *aux)
{
	return mii_phy_match((const struct mii_attach_args *)aux, igphys) != nullptr ? 10 : 0;
}

void
igphyattach(device_t parent, device_t self, void *aux)
{
	struct igphy_softc *isc = (struct igphy_softc *)device_private(self);
	struct mii_softc *sc = &isc->sc_mii;
	const struct mii_attach_args *ma = (const struct mii_attach_args *)aux;
	const struct mii_phydesc *mpd = mii_phy_match(ma, igphys);
	aprint_naive(": Media interface\n");
	aprint_normal(": %s, rev. %d\n", mpd->mpd_name, MII_REV(ma->mii_id2));

	prop_dictionary_t dict = device_properties(parent);
	uint32_t v;
	// This default remains if the property is missing; no switch here names it, so a reset then
	// loads no table.
	isc->sc_mac_chip = WM_CHIP_UNKNOWN;
	isc->sc_mac_flags = 0;
	if (prop_dictionary_get_uint32(dict, "mactype", &v))
		isc->sc_mac_chip = (int)v;
	else
		aprint_error("WARNING! Failed to get mactype\n");
	if (prop_dictionary_get_uint32(dict, "macflags", &v))
		isc->sc_mac_flags = (int)v;
	else
		aprint_error("WARNING! Failed to get macflags\n");

	// The chip type and flags must be set by now, because a reset through igphy_funcs reads both.
	mii_phy_attach_common(sc, self, ma, &igphy_funcs, ma->mii_flags, true);
	// Assigned after the shared attach, so this value holds whatever that function stored.
	sc->mii_anegticks = 10;
}

} // namespace

struct cfattach igphy_ca = {
	"igphy", {nullptr, nullptr}, sizeof(struct igphy_softc), DEV_PRIV_SEPARATE,
	igphymatch, igphyattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
