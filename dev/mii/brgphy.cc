// The Broadcom 10/100/1000 copper PHYs and the BCM5709S 1000/2500baseSX
// PHY: DSP programming by model, the work-arounds a "bge" or "bnx"
// parent asks for through its "phyflags" and "chipid" properties, jumbo
// and wire-speed settings, and DSP code reloaded on every link change.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "net/if.h"
#include "common/lib/libprop/proplib.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

// Drives these PHYs through the service, status and reset hooks in brgphy_funcs. Attach stores the
// model, revision and the parent's flags in brgphy_softc, and the later calls branch on those
// fields. A command to brgphy_service that needs a fresh report ends in refresh, which reads the
// status, reloads the DSP code when the state changed or the medium was set, and then calls
// mii_phy_update. The parent's work-arounds are applied in brgphy_reset alone, so a new medium on
// a running interface is always programmed after a reset.
constexpr uint32_t MII_OUI_BROADCOM = 0x001018, MII_OUI_BROADCOM2 = 0x000af7,
	MII_OUI_BROADCOM3 = 0x0050ef;

enum : int {
	MODEL_BCM5400 = 0x04, MODEL_BCM5401 = 0x05, MODEL_BCM5411 = 0x07,
	MODEL_BCM5421 = 0x0e, MODEL_BCM54K2 = 0x2e, MODEL_BCM5701 = 0x11,
	MODEL_BCM5709S = 0x3f,
};

// These bits arrive in the parent's "phyflags" property, so their values must agree with what the
// parent driver stores there. Several may be set at once; brgphy_reset tests them in a fixed
// order.
enum : uint32_t {
	BGE_PHY_2500 = 0x8, BGE_PHY_JUMBO = 0x200, BGE_PHY_CRC_BUG = 0x2000,
	BGE_PHY_ADC_BUG = 0x4000, BGE_PHY_5704_A0_BUG = 0x8000, BGE_PHY_JITTER_BUG = 0x10000,
	BGE_PHY_BER_BUG = 0x20000, BGE_PHY_ADJUST_TRIM = 0x40000,
	BGE_PHY_NO_WIRESPEED = 0x80000,
};

enum : int {
	BRGPHY_MII_AUXCTL = 0x18, BRGPHY_MII_DSP_RW_PORT = 0x15, BRGPHY_MII_DSP_ADDR_REG = 0x17,
	BRGPHY_MII_AUXSTS = 0x19, BRGPHY_MII_IMR = 0x1b, BRGPHY_MII_SHADOW_1C = 0x1c,
	BRGPHY_MII_BLOCK_ADDR = 0x1f, BRGPHY_MII_PHY_EXTCTL = 0x10,
	AUXSTS_AN_RES = 0x0700,
};

struct brgphy_softc {
	// Must stay the first member: reset, status and refresh get a mii_softc pointer and cast it to
	// brgphy_softc.
	struct mii_softc sc_mii;
	int sc_model;
	int sc_rev;
	bool sc_isbge;
	bool sc_isbnx;
	// Used for bnx parents only: the upper 16 bits are the chip number and bits 12 to 15 the
	// revision, so 0x57091000 reads as chip 0x5709, revision 1.
	uint32_t sc_chipid;
	uint32_t sc_phyflags;
};

const struct mii_phydesc brgphys[] = {
	{MII_OUI_BROADCOM, 0x04, "BCM5400 1000BASE-T media interface"},
	{MII_OUI_BROADCOM, 0x05, "BCM5401 1000BASE-T media interface"},
	{MII_OUI_BROADCOM, 0x07, "BCM5411 1000BASE-T media interface"},
	{MII_OUI_BROADCOM, 0x0e, "BCM5421 1000BASE-T media interface"},
	{MII_OUI_BROADCOM, 0x0d, "BCM5462 1000BASE-T media interface"},
	{MII_OUI_BROADCOM, 0x0c, "BCM5461 1000BASE-T media interface"},
	{MII_OUI_BROADCOM, 0x2e, "BCM54K2 1000BASE-T media interface"},
	{MII_OUI_BROADCOM, 0x0b, "BCM5464 1000BASE-T media interface"},
	{MII_OUI_BROADCOM, 0x11, "BCM5701 1000BASE-T media interface"},
	{MII_OUI_BROADCOM, 0x16, "BCM5703 1000BASE-T media interface"},
	{MII_OUI_BROADCOM, 0x19, "BCM5704 1000BASE-T media interface"},
	{MII_OUI_BROADCOM, 0x1a, "BCM5705 1000BASE-T media interface"},
	{MII_OUI_BROADCOM, 0x34, "BCM5714 1000BASE-T media interface"},
	{MII_OUI_BROADCOM, 0x18, "BCM5750 1000BASE-T media interface"},
	{MII_OUI_BROADCOM, 0x10, "BCM5752 1000BASE-T media interface"},
	{MII_OUI_BROADCOM, 0x35, "BCM5780 1000BASE-T media interface"},
	{MII_OUI_BROADCOM, 0x36, "BCM5708C 1000BASE-T media interface"},
	{MII_OUI_BROADCOM2, 0x0a, "BCM5481 1000BASE-T media interface"},
	{MII_OUI_BROADCOM2, 0x0b, "BCM5482 1000BASE-T media interface"},
	{MII_OUI_BROADCOM2, 0x3c, "BCM5709 10/100/1000baseT PHY"},
	{MII_OUI_BROADCOM2, 0x3f, "BCM5709S 1000/2500baseSX PHY"},
	{MII_OUI_BROADCOM2, 0x2c, "BCM5709CAX 10/100/1000baseT PHY"},
	{MII_OUI_BROADCOM2, 0x2d, "BCM5722 1000BASE-T media interface"},
	{MII_OUI_BROADCOM2, 0x0e, "BCM5754/5787 1000BASE-T media interface"},
	{MII_OUI_BROADCOM2, 0x0c, "BCM5755 1000BASE-T media interface"},
	{MII_OUI_BROADCOM2, 0x3d, "BCM5761 10/100/1000baseT PHY"},
	{MII_OUI_BROADCOM2, 0x3a, "BCM5784 10/100/1000baseT PHY"},
	{MII_OUI_BROADCOM2, 0x16, "BCM5785 1000BASE-T media interface"},
	{MII_OUI_BROADCOM3, 0x04, "BCM5906 10/100baseTX media interface"},
	{0, 0, nullptr},
};

// One register write. A reg of 0 ends a table, so register 0, the basic control register, can
// never be written from one.
struct reg_val {
	int reg, val;
};

// Order matters in the DSP tables: a write to 0x17 sets the DSP address and the following write to
// 0x15 supplies its data, so the two must stay together.
const reg_val bcm5401_dspcode[] = {
	{0x18, 0x0c20}, {0x17, 0x0012}, {0x15, 0x1804}, {0x17, 0x0013}, {0x15, 0x1204},
	{0x17, 0x8006}, {0x15, 0x0132}, {0x17, 0x8006}, {0x15, 0x0232}, {0x17, 0x201f},
	{0x15, 0x0a20}, {0, 0},
};
const reg_val bcm5411_dspcode[] = {{0x1c, 0x8c23}, {0x1c, 0x8ca3}, {0x1c, 0x8c23}, {0, 0}};
// Registers 4 and 9 are the standard 10/100 and 1000 advertisements. Both brgphy_auto and the
// forced-media path write them again after the reset.
const reg_val bcm54k2_setup[] = {{0x04, 0x01e1}, {0x09, 0x0300}, {0, 0}};
const reg_val adc_bug[] = {
	{0x18, 0x0c00}, {0x17, 0x201f}, {0x15, 0x2aaa}, {0x17, 0x000a}, {0x15, 0x0323},
	{0x18, 0x0400}, {0, 0},
};
const reg_val bcm5704_a0_bug[] = {{0x1c, 0x8d68}, {0x1c, 0x8d68}, {0, 0}};
const reg_val ber_bug[] = {
	{0x18, 0x0c00}, {0x17, 0x000a}, {0x15, 0x310b}, {0x17, 0x201f}, {0x15, 0x9506},
	{0x17, 0x401f}, {0x15, 0x14e2}, {0x18, 0x0400}, {0, 0},
};
const reg_val crc_bug[] = {
	{0x17, 0x0a75}, {0x1c, 0x8c68}, {0x1c, 0x8d68}, {0x1c, 0x8c68}, {0, 0},
};

void
write_table(struct mii_softc *sc, const reg_val *t)
{
	for (; t->reg != 0; t++)
		PHY_WRITE(sc, t->reg, t->val);
}

void
brgphy_bcm5401_dspcode(struct mii_softc *sc)
{
	write_table(sc, bcm5401_dspcode);
	delay(40);
}

void
brgphy_bcm5411_dspcode(struct mii_softc *sc)
{
	write_table(sc, bcm5411_dspcode);
}

void
brgphy_ber_bug(struct mii_softc *sc)
{
	write_table(sc, ber_bug);
}

// Clears before it sets, so a bit given in both masks ends up set. With set 0x0001 and clear
// 0x0010, a register holding 0x0150 becomes 0x0141.
void
setbits(struct mii_softc *sc, int reg, int set, int clear = 0)
{
	PHY_WRITE(sc, reg, (PHY_READ(sc, reg) & ~clear) | set);
}

// The BCM5401 takes one whole value. On the others 0x0007 goes out first, because that write picks
// what register 0x18 returns to the read inside setbits.
void
brgphy_jumbo_settings(struct brgphy_softc *bsc)
{
	struct mii_softc *sc = &bsc->sc_mii;
	if (bsc->sc_model == MODEL_BCM5401)
		PHY_WRITE(sc, BRGPHY_MII_AUXCTL, 0x4c20);
	else {
		PHY_WRITE(sc, BRGPHY_MII_AUXCTL, 0x0007);
		setbits(sc, BRGPHY_MII_AUXCTL, 0, 0x4007);
	}
	setbits(sc, BRGPHY_MII_PHY_EXTCTL, 0, 0x0001);
}

void
brgphy_eth_wirespeed(struct mii_softc *sc)
{
	// Same select-then-modify order as above: without this write, setbits would read back and
	// alter whatever register 0x18 was last pointed at.
	PHY_WRITE(sc, BRGPHY_MII_AUXCTL, 0x7007);
	setbits(sc, BRGPHY_MII_AUXCTL, 0x8010);
}

// Puts the PHY in loopback, which also drops the old speed and negotiation bits, and waits for the
// link bit to clear. The wait is bounded at 15000 polls of 10 microseconds, about 150 ms, and
// running out is not reported as an error.
void
brgphy_loop(struct mii_softc *sc)
{
	PHY_WRITE(sc, MII_BMCR, BMCR_LOOP);
	for (int i = 0; i < 15000; i++) {
		if (!(PHY_READ(sc, MII_BMSR) & BMSR_LINK))
			break;
		delay(10);
	}
}

// Repeats only the DSP part of brgphy_reset, without resetting the PHY, so it can run on a live
// link. Of the BCM5401 only revisions 1 and 3 take the code.
void
load_dspcode(struct brgphy_softc *bsc)
{
	struct mii_softc *sc = &bsc->sc_mii;
	switch (bsc->sc_model) {
	case MODEL_BCM5400:
		brgphy_bcm5401_dspcode(sc);
		break;
	case MODEL_BCM5401:
		if (bsc->sc_rev == 1 || bsc->sc_rev == 3)
			brgphy_bcm5401_dspcode(sc);
		break;
	case MODEL_BCM5411:
		brgphy_bcm5411_dspcode(sc);
		break;
	default:
		break;
	}
}

// The generic reset comes first, since it would undo register settings made before it. Model
// programming follows, then the work-arounds for the parent; with a parent that is neither bge nor
// bnx, the model part is all that runs.
void
brgphy_reset(struct mii_softc *sc)
{
	struct brgphy_softc *bsc = (struct brgphy_softc *)sc;
	mii_phy_reset(sc);
	switch (bsc->sc_model) {
	case MODEL_BCM5400:
		brgphy_bcm5401_dspcode(sc);
		break;
	case MODEL_BCM5401:
		if (bsc->sc_rev == 1 || bsc->sc_rev == 3)
			brgphy_bcm5401_dspcode(sc);
		break;
	case MODEL_BCM5411:
		brgphy_bcm5411_dspcode(sc);
		break;
	case MODEL_BCM5421:
		PHY_WRITE(sc, BRGPHY_MII_AUXCTL, 0x1007);
		setbits(sc, BRGPHY_MII_AUXCTL, 0x0400);
		PHY_WRITE(sc, BRGPHY_MII_AUXCTL, 0x0007);
		setbits(sc, BRGPHY_MII_AUXCTL, 0x0800);
		PHY_WRITE(sc, BRGPHY_MII_DSP_ADDR_REG, 0x000a);
		setbits(sc, BRGPHY_MII_DSP_RW_PORT, 0x0200);
		break;
	case MODEL_BCM54K2:
		write_table(sc, bcm54k2_setup);
		break;
	default:
		break;
	}
	const uint32_t f = bsc->sc_phyflags;
	const bool fiber = (sc->mii_flags & MIIF_HAVEFIBER) != 0;
	if (bsc->sc_isbge) {
		// The bge work-arounds below are for copper; a fiber PHY leaves with just the reset and
		// its model programming.
		if (fiber)
			return;
		if (f & BGE_PHY_ADC_BUG)
			write_table(sc, adc_bug);
		if (f & BGE_PHY_5704_A0_BUG)
			write_table(sc, bcm5704_a0_bug);
		// The bit-error fix takes precedence: with both flags set, the jitter sequence is skipped,
		// as both write DSP address 0x000a and the later one would win.
		if (f & BGE_PHY_BER_BUG)
			brgphy_ber_bug(sc);
		else if (f & BGE_PHY_JITTER_BUG) {
			PHY_WRITE(sc, BRGPHY_MII_AUXCTL, 0x0c00);
			PHY_WRITE(sc, BRGPHY_MII_DSP_ADDR_REG, 0x000a);
			if (f & BGE_PHY_ADJUST_TRIM) {
				PHY_WRITE(sc, BRGPHY_MII_DSP_RW_PORT, 0x110b);
				PHY_WRITE(sc, 0x1e, 0x0014);
			} else
				PHY_WRITE(sc, BRGPHY_MII_DSP_RW_PORT, 0x010b);
			PHY_WRITE(sc, BRGPHY_MII_AUXCTL, 0x0400);
		}
		if (f & BGE_PHY_CRC_BUG)
			write_table(sc, crc_bug);
		if (f & BGE_PHY_JUMBO)
			brgphy_jumbo_settings(bsc);
		if (bsc->sc_model == MODEL_BCM5400)
			PHY_WRITE(sc, BRGPHY_MII_DSP_ADDR_REG, 0x0012);
		if (!(f & BGE_PHY_NO_WIRESPEED))
			brgphy_eth_wirespeed(sc);
		return;
	}
	if (bsc->sc_isbnx) {
		if (bsc->sc_model == MODEL_BCM5709S) {
			// Register 0x1f selects the block that the following register numbers refer to, so
			// each access belongs to the select before it. The last write, 0xffe0, puts back the
			// block the rest of the driver works in; brgphy_status does the same.
			PHY_WRITE(sc, BRGPHY_MII_BLOCK_ADDR, 0x8300);
			setbits(sc, 0x10, 0x0001, 0x0010);
			if (f & BGE_PHY_2500) {
				PHY_WRITE(sc, BRGPHY_MII_BLOCK_ADDR, 0x8320);
				setbits(sc, 0x19, 0x0001);
			}
			PHY_WRITE(sc, BRGPHY_MII_BLOCK_ADDR, 0x8350);
			setbits(sc, 0x10, 0x0001);
			PHY_WRITE(sc, BRGPHY_MII_BLOCK_ADDR, 0x8370);
			PHY_WRITE(sc, 0x12, 0xe000);
			PHY_WRITE(sc, BRGPHY_MII_BLOCK_ADDR, 0xffe0);
			return;
		}
		if ((bsc->sc_chipid >> 16) == 0x5709) {
			const int chiprev = (int)(bsc->sc_chipid >> 12 & 0xf);
			// Only revisions 0 and 1 get this DSP bit cleared; a chipid of 0x57092000 gives 2 and
			// goes straight to the jumbo settings.
			if (chiprev == 0 || chiprev == 1) {
				PHY_WRITE(sc, BRGPHY_MII_DSP_ADDR_REG, 0x0f08);
				setbits(sc, BRGPHY_MII_DSP_RW_PORT, 0, 0x0100);
			}
			brgphy_jumbo_settings(bsc);
		} else {
			if (fiber)
				return;
			brgphy_ber_bug(sc);
			brgphy_jumbo_settings(bsc);
		}
		brgphy_eth_wirespeed(sc);
	}
}

void
brgphy_status(struct mii_softc *sc)
{
	struct brgphy_softc *bsc = (struct brgphy_softc *)sc;
	struct mii_data *mii = sc->mii_pdata;
	struct ifmedia_entry *ife = mii->mii_media.ifm_cur;
	mii->mii_media_status = IFM_AVALID;
	mii->mii_media_active = IFM_ETHER;
	// The link bit latches low, so the first read may still show a past drop. The second read
	// gives the present state, and OR-ing them keeps a link that is up now.
	int bmsr = PHY_READ(sc, MII_BMSR);
	bmsr |= PHY_READ(sc, MII_BMSR);
	if (bmsr & BMSR_LINK)
		mii->mii_media_status |= IFM_ACTIVE;
	const int bmcr = PHY_READ(sc, MII_BMCR);
	// An isolated PHY has nothing valid to report, so even IFM_AVALID is withdrawn.
	if (bmcr & BMCR_ISO) {
		mii->mii_media_active |= IFM_NONE;
		mii->mii_media_status = 0;
		return;
	}
	if (bmcr & BMCR_LOOP)
		mii->mii_media_active |= IFM_LOOP;
	// Without negotiation there is no result to decode; the selected medium is reported instead,
	// replacing the bits gathered so far, IFM_LOOP included.
	if (!(bmcr & BMCR_AUTOEN)) {
		mii->mii_media_active = ife->ifm_media;
		return;
	}
	if (!(bmsr & BMSR_ACOMP)) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}
	if (bsc->sc_model == MODEL_BCM5709S) {
		// The result sits in another register block, so the block is switched for one read and
		// restored at once, before any exit. A value of 0x0308 decodes as 2500baseSX from 0x0300
		// and full duplex from 0x0008.
		PHY_WRITE(sc, BRGPHY_MII_BLOCK_ADDR, 0x8120);
		const int st = PHY_READ(sc, BRGPHY_MII_IMR);
		PHY_WRITE(sc, BRGPHY_MII_BLOCK_ADDR, 0xffe0);
		switch (st & 0x3f00) {
		case 0x0000: mii->mii_media_active |= IFM_10_FL; break;
		case 0x0100: mii->mii_media_active |= IFM_100_FX; break;
		case 0x0200: mii->mii_media_active |= IFM_1000_SX; break;
		case 0x0300: mii->mii_media_active |= IFM_2500_SX; break;
		default:
			mii->mii_media_active |= IFM_NONE;
			mii->mii_media_status = 0;
			return;
		}
		if (st & 0x0008)
			mii->mii_media_active |= IFM_FDX;
	} else {
		// The three masked bits hold the negotiated result as one code, not as separate flags:
		// 0x0500 is 100baseTX full duplex. Code 0 has no medium and clears the status.
		switch (PHY_READ(sc, BRGPHY_MII_AUXSTS) & AUXSTS_AN_RES) {
		case 0x0700: mii->mii_media_active |= IFM_1000_T | IFM_FDX; break;
		case 0x0600: mii->mii_media_active |= IFM_1000_T; break;
		case 0x0500: mii->mii_media_active |= IFM_100_TX | IFM_FDX; break;
		case 0x0400: mii->mii_media_active |= IFM_100_T4; break;
		case 0x0300: mii->mii_media_active |= IFM_100_TX; break;
		case 0x0200: mii->mii_media_active |= IFM_10_T | IFM_FDX; break;
		case 0x0100: mii->mii_media_active |= IFM_10_T; break;
		default:
			mii->mii_media_active |= IFM_NONE;
			mii->mii_media_status = 0;
			return;
		}
		if (IFM_SUBTYPE(mii->mii_media_active) == IFM_1000_T &&
		    (PHY_READ(sc, MII_100T2SR) & GTSR_MS_RES))
			mii->mii_media_active |= IFM_ETH_MASTER;
	}
	// Pause applies only to full duplex, so this waits until the duplex bit has been settled
	// above.
	if (mii->mii_media_active & IFM_FDX)
		mii->mii_media_active |= mii_phy_flowstatus(sc);
}

// The status call fills in mii_data, while the softc still holds the earlier state to compare
// with. The comparison therefore stands before mii_phy_update. A media change reloads the DSP code
// even if both states are equal.
int
refresh(struct mii_softc *sc, int cmd)
{
	struct mii_data *mii = sc->mii_pdata;
	mii_phy_status(sc);
	if (sc->mii_media_active != mii->mii_media_active ||
	    sc->mii_media_status != mii->mii_media_status || cmd == MII_MEDIACHG)
		load_dspcode((struct brgphy_softc *)sc);
	mii_phy_update(sc, cmd);
	return 0;
}

// Drops the old link through loopback, resets the PHY through its hook, and only then writes the
// advertisements, which must be in place before BMCR_STARTNEG starts the exchange.
void
brgphy_auto(struct brgphy_softc *bsc)
{
	struct mii_softc *sc = &bsc->sc_mii;
	brgphy_loop(sc);
	(*sc->mii_funcs->pf_reset)(sc);
	int gtcr = GTCR_ADV_1000TFDX | GTCR_ADV_1000THDX;
	if (bsc->sc_model == MODEL_BCM5701)
		gtcr |= GTCR_MAN_MS | GTCR_ADV_MS;
	PHY_WRITE(sc, MII_100T2CR, gtcr);
	(void)PHY_READ(sc, MII_100T2CR);
	delay(1000);
	int anar;
	// On fiber register 4 has the 1000BASE-X layout: 0x0060 offers both duplexes and 0x01e0 adds
	// the two pause bits.
	if (sc->mii_flags & MIIF_HAVEFIBER)
		anar = (sc->mii_flags & MIIF_DOPAUSE) ? 0x01e0 : 0x0060;
	else {
		// The ability bits of the status register lie six places above their advertisement bits:
		// 0x7800 becomes 0x01e0, and 0x01e1 with the selector.
		anar = ((sc->mii_capabilities & BMSR_MEDIAMASK) >> 6) | ANLPAR_CSMA;
		if (sc->mii_flags & MIIF_DOPAUSE)
			anar |= ANAR_PAUSE_SYM | ANAR_PAUSE_ASYM;
	}
	PHY_WRITE(sc, MII_ANAR, anar);
	delay(1000);
	PHY_WRITE(sc, MII_BMCR, BMCR_AUTOEN | BMCR_STARTNEG);
	PHY_WRITE(sc, BRGPHY_MII_IMR, 0xff00);
}

int
brgphy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	struct brgphy_softc *bsc = (struct brgphy_softc *)sc;
	struct ifmedia_entry *ife = mii->mii_media.ifm_cur;
	const bool selected = (int)IFM_INST(ife->ifm_media) == sc->mii_inst;
	switch (cmd) {
	case MII_TICK:
		if (!selected)
			return 0;
		if (mii_phy_tick(sc) == EJUSTRETURN)
			return 0;
		break;
	case MII_MEDIACHG: {
		if (!selected) {
			// Isolation takes this PHY off the shared bus, so that the selected instance can use
			// it.
			PHY_WRITE(sc, MII_BMCR, PHY_READ(sc, MII_BMCR) | BMCR_ISO);
			return 0;
		}
		// While the interface is down no medium is programmed, yet refresh still runs and, for
		// MII_MEDIACHG, reloads the DSP code.
		if (!(mii->mii_ifp->if_flags & IFF_UP))
			break;
		(*sc->mii_funcs->pf_reset)(sc);
		int speed;
		switch (IFM_SUBTYPE(ife->ifm_media)) {
		case IFM_AUTO:
			brgphy_auto(bsc);
			return refresh(sc, cmd);
		case IFM_10_T:
			speed = 0;
			break;
		case IFM_100_TX:
			speed = BMCR_S100;
			break;
		case IFM_1000_T:
			speed = BMCR_S1000;
			break;
		default:
			return EINVAL;
		}
		brgphy_loop(sc);
		int gig;
		if (ife->ifm_media & IFM_FDX) {
			speed |= BMCR_FDX;
			gig = GTCR_ADV_1000TFDX;
		} else
			gig = GTCR_ADV_1000THDX;
		PHY_WRITE(sc, MII_100T2CR, 0);
		PHY_WRITE(sc, MII_ANAR, ANLPAR_CSMA);
		PHY_WRITE(sc, MII_BMCR, speed);
		// 1000BASE-T needs negotiation to settle master and slave even at a forced speed, so
		// negotiation is started with a single duplex advertised. The slower speeds stay forced;
		// 100 full duplex writes 0x2100.
		if (IFM_SUBTYPE(ife->ifm_media) == IFM_1000_T) {
			PHY_WRITE(sc, MII_100T2CR, gig);
			PHY_WRITE(sc, MII_BMCR, speed | BMCR_AUTOEN | BMCR_STARTNEG);
			if (bsc->sc_model == MODEL_BCM5701 &&
			    (mii->mii_media.ifm_media & IFM_ETH_MASTER)) {
				gig |= GTCR_MAN_MS | GTCR_ADV_MS;
				PHY_WRITE(sc, MII_100T2CR, gig);
			}
		}
		break;
	}
	case MII_POLLSTAT:
		if (!selected)
			return 0;
		break;
	case MII_DOWN:
		mii_phy_down(sc);
		return 0;
	default:
		break;
	}
	return refresh(sc, cmd);
}

const struct mii_phy_funcs brgphy_funcs = {brgphy_service, brgphy_status, brgphy_reset};

int
brgphymatch(device_t, cfdata_t, void *aux)
{
	return mii_phy_match((const struct mii_attach_args *)aux, brgphys) != nullptr ? 10 : 0;
}

void
brgphyattach(device_t parent, device_t self, void *aux)
{
	struct brgphy_softc *bsc = (struct brgphy_softc *)device_private(self);
	struct mii_softc *sc = &bsc->sc_mii;
	const struct mii_attach_args *ma = (const struct mii_attach_args *)aux;
	struct mii_data *mii = ma->mii_data;
	// Not tested for null: attach relies on brgphymatch having found the same entry.
	const struct mii_phydesc *mpd = mii_phy_match(ma, brgphys);
	aprint_naive(": Media interface\n");
	aprint_normal(": %s, rev. %d\n", mpd->mpd_name, MII_REV(ma->mii_id2));
	sc->mii_dev = self;
	sc->mii_inst = mii->mii_instance;
	sc->mii_phy = ma->mii_phyno;
	bsc->sc_model = MII_MODEL(ma->mii_id2);
	bsc->sc_rev = MII_REV(ma->mii_id2);
	sc->mii_pdata = mii;
	sc->mii_flags = ma->mii_flags;
	sc->mii_anegticks = 5;
	sc->mii_funcs = &brgphy_funcs;
	brgphy_reset(sc);
	sc->mii_capabilities = PHY_READ(sc, MII_BMSR) & ma->mii_capmask;
	if (sc->mii_capabilities & BMSR_EXTSTAT)
		sc->mii_extcapabilities = PHY_READ(sc, MII_EXTSR);

	if (device_is_a(parent, "bge"))
		bsc->sc_isbge = true;
	else if (device_is_a(parent, "bnx"))
		bsc->sc_isbnx = true;
	if (bsc->sc_isbge || bsc->sc_isbnx) {
		prop_dictionary_t dict = device_properties(parent);
		// A missing property is logged and attach goes on, with the field left as it was.
		if (!prop_dictionary_get_uint32(dict, "phyflags", &bsc->sc_phyflags))
			aprint_error_dev(self, "failed to get phyflags\n");
		if (!prop_dictionary_get_uint32(dict, "chipid", &bsc->sc_chipid))
			aprint_error_dev(self, "failed to get chipid\n");
	}

	aprint_normal("%s: ", device_xname(self));
	if ((sc->mii_capabilities & BMSR_MEDIAMASK) ||
	    (sc->mii_extcapabilities & EXTSR_MEDIAMASK)) {
		// The fiber adjustments must precede mii_phy_add_media, which builds the media list from
		// these capabilities and flags. The 2500 entry is added by hand, for bnx parents that set
		// the flag.
		if (sc->mii_flags & MIIF_HAVEFIBER) {
			sc->mii_flags |= MIIF_NOISOLATE | MIIF_NOLOOP;
			sc->mii_capabilities = (sc->mii_capabilities & ~BMSR_100T4) | BMSR_ANEG;
			sc->mii_extcapabilities |= EXTSR_1000XFDX;
			if (bsc->sc_isbnx && (bsc->sc_phyflags & BGE_PHY_2500)) {
				ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_2500_SX | IFM_FDX |
				    sc->mii_inst << IFM_IMASK_SHIFT, 0, nullptr);
				aprint_normal("2500baseSX-FDX, ");
			}
		}
		mii_phy_add_media(sc);
	} else
		aprint_error("no media present");
	aprint_normal("\n");
}

} // namespace

// The size must be that of brgphy_softc, not mii_softc, because the hooks cast to the larger type.
struct cfattach brgphy_ca = {
	"brgphy", {nullptr, nullptr}, sizeof(struct brgphy_softc), DEV_PRIV_SEPARATE,
	brgphymatch, brgphyattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
