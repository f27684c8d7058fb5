// SiS 900, DP83815 and DP83820 Ethernet: the product and variant tables,
// attach and its staged teardown, reset, the EEPROM and station address,
// PHY access, media changes with flow control, the receive filters, the
// ioctl entry and the flags callback.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/pmf.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"
#include "dev/mii/mii_bitbang.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/if_sipvar.h"
#include "lib/libkern/libkern.h"

// Drives three related Ethernet chip families through one softc, under two driver names: sip for
// the 10/100 parts and gsip for the gigabit one. Attach looks up the product, which selects a
// parameter table and a variant, a set of functions for PHY access, link changes, filter and
// station address. Shared code then works through those pointers. Link changes and filter updates
// edit copies of the chip's registers in the softc and write them out. Attach acquires resources
// in a fixed order, and sipcom_do_detach releases them from a numbered stage onwards.
int gsip_copy_small = 0;

// Register offsets, field masks and sizes that differ between the families, for the 10/100 chips.
// The values are positional, so they must keep the order in which struct sip_parm declares its
// members.
const struct sip_parm sip_parm = {
	0x34, 0x24, 0x000000, 0x500000, 0x3f00, 0x3f, 0x000000, 0x500000,
	0x800000, 0x400000, 0x200000, 0x100000, 0x7ff, 0x200, 0x7ff, 2048, 16, 8, 128,
};

// The same members for the gigabit chip.
const struct sip_parm gsip_parm = {
	0x38, 0x28, 0x700000, 0x400000, 0xff00, 0xff, 0x700000, 0x400000,
	0x100000, 0x080000, 0x040000, 0x020000, 0xffff, 0x100, 0x7f8, 9018, 64, 16, 256,
};

namespace {

constexpr int SIP_PCI_IOBA = 0x10, SIP_PCI_MEMBA = 0x14;
constexpr pcireg_t SIP_PCI_COMMAND_INVALIDATE = 0x0010;
// The flow-control bits of a media word. The driver keeps them apart in sc_flowflags and merges
// them back when status is asked for.
constexpr int FLOW_MASK = IFM_FLOW | IFM_ETH_RXPAUSE | IFM_ETH_TXPAUSE;
// Interface flag bits that may change without a full restart; sip_ifflags_cb only rewrites the
// filter for them.
constexpr int IFF_NORESET = 0x8f56;

int sipcom_sis900_mii_readreg(device_t, int, int);
void sipcom_sis900_mii_writereg(device_t, int, int, int);
void sipcom_sis900_mii_statchg(device_t);
void sipcom_sis900_read_macaddr(struct sipcom_softc *, const struct pci_attach_record *, uint8_t *);
int sipcom_dp83815_mii_readreg(device_t, int, int);
void sipcom_dp83815_mii_writereg(device_t, int, int, int);
void sipcom_dp83815_mii_statchg(device_t);
void sipcom_dp83815_read_macaddr(struct sipcom_softc *, const struct pci_attach_record *,
    uint8_t *);
int sipcom_dp83820_mii_readreg(device_t, int, int);
void sipcom_dp83820_mii_writereg(device_t, int, int, int);
void sipcom_dp83820_mii_statchg(device_t);
void sipcom_dp83820_read_macaddr(struct sipcom_softc *, const struct pci_attach_record *,
    uint8_t *);

} // namespace

// Shares the DP83815's filter function, which sizes its hash by sc_gigabit.
const struct sipcom_variant sipcom_variant_dp83820 = {
	sipcom_dp83820_mii_readreg, sipcom_dp83820_mii_writereg, sipcom_dp83820_mii_statchg,
	sipcom_dp83815_set_filter, sipcom_dp83820_read_macaddr,
};
const struct sipcom_variant sipcom_variant_sis900 = {
	sipcom_sis900_mii_readreg, sipcom_sis900_mii_writereg, sipcom_sis900_mii_statchg,
	sipcom_sis900_set_filter, sipcom_sis900_read_macaddr,
};
// The address of this object is compared in sipcom_ioctl and sipcom_attach to tell the chip
// without flow control, so it must stay a single object.
const struct sipcom_variant sipcom_variant_dp83815 = {
	sipcom_dp83815_mii_readreg, sipcom_dp83815_mii_writereg, sipcom_dp83815_mii_statchg,
	sipcom_dp83815_set_filter, sipcom_dp83815_read_macaddr,
};

namespace {

// The last member decides which of the two driver names may claim the product. A null name ends
// the table.
const struct sipcom_product sipcom_products[] = {
	{0x100b, 0x0022, "NatSemi DP83820 Gigabit Ethernet", &sipcom_variant_dp83820, true},
	{0x1039, 0x0900, "SiS 900 10/100 Ethernet", &sipcom_variant_sis900, false},
	{0x1039, 0x7016, "SiS 7016 10/100 Ethernet", &sipcom_variant_sis900, false},
	{0x100b, 0x0020, "NatSemi DP83815 10/100 Ethernet", &sipcom_variant_dp83815, false},
	{0, 0, nullptr, nullptr, false},
};

// Subsystem numbers of boards allowed to use 64-bit transfers; attach checks them only when the
// chip reports a 64-bit slot. A zero vendor ends the list.
const struct {
	uint16_t vendor, id;
} card64[] = {
	{0x128a, 0x0002}, {0x1113, 0x1407}, {0x1385, 0x621a}, {0x1385, 0x622a}, {0x10b8, 0x9462},
	{0, 0},
};

// Entry i is the four bits of i in reverse order: 1 gives 8 and 3 gives 12.
const uint8_t bbr4[] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// Reverses a byte by swapping its reversed halves: 0x12 gives 4 << 4 | 8, which is 0x48.
inline uint8_t
bbr(uint8_t b)
{
	return (uint8_t)(bbr4[b & 0xf] << 4 | bbr4[b >> 4 & 0xf]);
}

inline struct sipcom_softc *
sip_sc(device_t self)
{
	return (struct sipcom_softc *)device_private(self);
}

// Null unless the product belongs to the asking driver: a DP83820 is found with gigabit true and
// not otherwise.
const struct sipcom_product *
sipcom_lookup(const struct pci_attach_record *pa, bool gigabit)
{
	for (const struct sipcom_product *p = sipcom_products; p->sip_name != nullptr; p++)
		if (PCI_VENDOR(pa->id) == p->sip_vendor && PCI_PRODUCT(pa->id) == p->sip_product &&
		    p->sip_gigabit == gigabit)
			return p;
	return nullptr;
}

// These SiS 900 revisions have a hash filter of 256 bits instead of 128, which changes both the
// hash shift and the number of words written.
bool
sis_wide_hash(const struct sipcom_softc *sc)
{
	return sc->sc_model->sip_product == 0x0900 &&
	    (sc->sc_rev == 3 || sc->sc_rev == 0x90 || sc->sc_rev == 0x91);
}

uint32_t
sipcom_mii_bitbang_read(device_t self)
{
	return sip_read(sip_sc(self), SIP_EROMAR);
}

void
sipcom_mii_bitbang_write(device_t self, uint32_t v)
{
	sip_write(sip_sc(self), SIP_EROMAR, v);
}

// Data in and data out are the same pin, so MDDIR is raised to drive it and dropped (the 0) to
// listen.
const struct mii_bitbang_ops sipcom_mii_bitbang_ops = {
	sipcom_mii_bitbang_read, sipcom_mii_bitbang_write,
	{EROMAR_MDIO, EROMAR_MDIO, EROMAR_MDC, EROMAR_MDDIR, 0},
};

// SiS 900 and 7016.
int
sipcom_sis900_mii_readreg(device_t self, int phy, int reg)
{
	struct sipcom_softc *sc = sip_sc(self);
	// Only the SiS 900 is bit-banged; the 7016 has a register that performs the whole PHY cycle.
	if (sc->sc_model->sip_product == 0x0900)
		return mii_bitbang_readreg(self, &sipcom_mii_bitbang_ops, phy, reg);
	// PHY in bits 11 and up, register in bits 6 and up, 0x20 for a read and 0x10 to start: PHY 1,
	// register 1 gives 0x870.
	sip_write(sc, SIP_ENPHY, (uint32_t)(phy << 11 | reg << 6 | 0x20 | 0x10));
	uint32_t v;
	// The chip clears 0x10 when the cycle is done, and only then does the upper half hold the
	// register's value.
	do
		v = sip_read(sc, SIP_ENPHY);
	while (v & 0x10);
	return (int)(v >> 16 & 0xffff);
}

void
sipcom_sis900_mii_writereg(device_t self, int phy, int reg, int val)
{
	struct sipcom_softc *sc = sip_sc(self);
	if (sc->sc_model->sip_product == 0x0900) {
		mii_bitbang_writereg(self, &sipcom_mii_bitbang_ops, phy, reg, val);
		return;
	}
	// A write leaves out 0x20 and carries its value in the upper half. Waiting for 0x10 to clear
	// keeps the next access from overlapping this one.
	sip_write(sc, SIP_ENPHY, (uint32_t)(phy << 11 | reg << 6 | 0x10) | (uint32_t)val << 16);
	while (sip_read(sc, SIP_ENPHY) & 0x10)
		;
}

// The part every chip shares: flow flags from an automatic media's
// negotiated result, and the duplex bits of both configurations.
void
statchg_common(struct sipcom_softc *sc, bool take_flow)
{
	struct mii_data *mii = &sc->sc_mii;
	// With hand-set media the flags stay as sipcom_ioctl stored them. For automatic media a
	// changed result is moved to sc_flowflags and removed from the active media word.
	if (take_flow && mii->mii_media.ifm_cur != nullptr &&
	    IFM_SUBTYPE(mii->mii_media.ifm_cur->ifm_media) == IFM_AUTO &&
	    sc->sc_flowflags != (mii->mii_media_active & FLOW_MASK)) {
		sc->sc_flowflags = mii->mii_media_active & FLOW_MASK;
		mii->mii_media_active &= ~FLOW_MASK;
	}
	// Only the softc copies change here. The caller must write them to the chip afterwards.
	if (mii->mii_media_active & IFM_FDX) {
		sc->sc_txcfg |= TXCFG_CSI | TXCFG_HBI;
		sc->sc_rxcfg |= RXCFG_ATX;
	} else {
		sc->sc_txcfg &= ~(TXCFG_CSI | TXCFG_HBI);
		sc->sc_rxcfg &= ~RXCFG_ATX;
	}
}

// Runs when the link changes. Pause interrupts are unmasked only while flow control is on, and the
// mask is kept in sc_imr as well as in the chip so that both agree.
void
sipcom_sis900_mii_statchg(device_t self)
{
	struct sipcom_softc *sc = sip_sc(self);
	statchg_common(sc, true);
	uint32_t flow;
	if (sc->sc_flowflags & IFM_FLOW) {
		sc->sc_imr |= ISR_PAUSE_ST | ISR_PAUSE_END;
		flow = 1;
	} else {
		sc->sc_imr &= ~(ISR_PAUSE_ST | ISR_PAUSE_END);
		flow = 0;
	}
	sip_write(sc, (int)sc->sc_parm->p_txcfg, sc->sc_txcfg);
	sip_write(sc, (int)sc->sc_parm->p_rxcfg, sc->sc_rxcfg);
	sip_write(sc, SIP_IMR, sc->sc_imr);
	sip_write(sc, SIP_FLOWCTL, flow);
}

// DP83815: one internal PHY, its registers in the chip's window.
int
sipcom_dp83815_mii_readreg(device_t self, int phy, int reg)
{
	struct sipcom_softc *sc = sip_sc(self);
	// Zero for other addresses keeps a scan of the bus from finding more than the one PHY.
	if (phy != 0)
		return 0;
	uint32_t v;
	// PHY registers lie four bytes apart. A working PHY's status register has capability bits set,
	// so zero there means no valid answer yet and the read is repeated; other registers may be
	// zero and are read once.
	do
		v = sip_read(sc, SIP_NS_PHY + 4 * reg) & 0xffff;
	while (reg == MII_BMSR && v == 0);
	return (int)v;
}

void
sipcom_dp83815_mii_writereg(device_t self, int phy, int reg, int val)
{
	if (phy != 0)
		return;
	sip_write(sip_sc(self), SIP_NS_PHY + 4 * reg, (uint32_t)val);
}

void
sipcom_dp83815_mii_statchg(device_t self)
{
	struct sipcom_softc *sc = sip_sc(self);
	// The negotiated flow flags are not taken over, as this chip is attached without pause
	// support.
	statchg_common(sc, false);
	sip_write(sc, (int)sc->sc_parm->p_txcfg, sc->sc_txcfg);
	sip_write(sc, (int)sc->sc_parm->p_rxcfg, sc->sc_rxcfg);
	if (IFM_SUBTYPE(sc->sc_mii.mii_media_active) == IFM_100_TX) {
		// The registers at 0xf4 and 0xfc are reached with the page select at 1. It must go back to
		// 0 on both paths through this block.
		sip_write(sc, SIP_NS_PGSEL, 1);
		sip_write(sc, 0xf4, (sip_read(sc, 0xf4) & 0xfff) | 0x1000);
		delay(100);
		// The low byte is a signed reading. 0xe0 is -32 and gets the adjustment; 0xc0 is -64 and
		// does not.
		if ((int8_t)(sip_read(sc, 0xfc) & 0xff) >= -40) {
			sip_write(sc, 0xfc, 0xe8);
			sip_write(sc, 0xf4, sip_read(sc, 0xf4) | 0x20);
		}
		sip_write(sc, SIP_NS_PGSEL, 0);
	}
}

// DP83820: bit-banged, or its ten-bit interface seen as PHY 0.
int
sipcom_dp83820_mii_readreg(device_t self, int phy, int reg)
{
	struct sipcom_softc *sc = sip_sc(self);
	// CFG_TBI_EN enters sc_cfg in attach, which must happen before mii_attach scans for PHYs
	// through this function.
	if (!(sc->sc_cfg & CFG_TBI_EN))
		return mii_bitbang_readreg(self, &sipcom_mii_bitbang_ops, phy, reg);
	if (phy != 0)
		return 0;
	switch (reg) {
	case MII_BMCR:
		return (int)(sip_read(sc, SIP_TBICR) & 0xffff);
	case MII_BMSR: {
		const uint32_t s = sip_read(sc, SIP_TBISR);
		// Builds a standard status word: 0x108 claims extended status and negotiation ability,
		// 0x20 a finished negotiation, 0x04 a link. A TBISR of 0x24 gives 0x12c.
		return 0x108 | (s & 0x4 ? 0x20 : 0) | (s & 0x20 ? 0x04 : 0);
	}
	case MII_ANAR:
		return (int)(sip_read(sc, SIP_TANAR) & 0xffff);
	case MII_ANLPAR:
		return (int)(sip_read(sc, SIP_TANLPAR) & 0xffff);
	case MII_ANER:
		return (int)(sip_read(sc, SIP_TANER) & 0xffff);
	case MII_EXTSR:
		// Advertises 1000BASE-X in full and half duplex, the modes of a ten-bit interface.
		return 0xc000;
	default:
		return 0;
	}
}

void
sipcom_dp83820_mii_writereg(device_t self, int phy, int reg, int val)
{
	struct sipcom_softc *sc = sip_sc(self);
	if (!(sc->sc_cfg & CFG_TBI_EN)) {
		mii_bitbang_writereg(self, &sipcom_mii_bitbang_ops, phy, reg, val);
		return;
	}
	if (phy != 0)
		return;
	// Writes to other registers have no counterpart in this interface and are dropped.
	if (reg == MII_BMCR)
		sip_write(sc, SIP_TBICR, (uint32_t)val);
	else if (reg == MII_ANAR)
		sip_write(sc, SIP_TANAR, (uint32_t)val);
	else if (reg == MII_ANLPAR)
		sip_write(sc, SIP_TANLPAR, (uint32_t)val);
}

void
sipcom_dp83820_mii_statchg(device_t self)
{
	struct sipcom_softc *sc = sip_sc(self);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	statchg_common(sc, true);
	// The gigabit mode bit goes only into this local copy, so it disappears by itself when the
	// link comes back at a lower speed.
	uint32_t cfg = sc->sc_cfg;
	if (ifp->if_baudrate == 1000000000ull)
		cfg |= CFG_MODE_1000;
	uint32_t pcr = 0;
	// The transmit case assigns and the receive case adds its bits, so the order matters. Without
	// flow control, zero is written and pausing is off.
	if (sc->sc_flowflags & IFM_FLOW) {
		if (sc->sc_flowflags & IFM_ETH_TXPAUSE)
			pcr = sc->sc_pause_val;
		if (sc->sc_flowflags & IFM_ETH_RXPAUSE)
			pcr |= 0xc0000000;
	}
	sip_write(sc, SIP_CFG, cfg);
	sip_write(sc, (int)sc->sc_parm->p_txcfg, sc->sc_txcfg);
	sip_write(sc, (int)sc->sc_parm->p_rxcfg, sc->sc_rxcfg);
	sip_write(sc, SIP_PCR, pcr);
}

// Adds nbytes bytes, low half of each word first, to a start of 0x55 and compares with the negated
// high byte of word sumword. A sum of 0x30 fits a stored 0xd0. A mismatch is only reported: the
// caller goes on to use the address.
void
eeprom_sum(struct sipcom_softc *sc, const uint16_t *w, int nbytes, int sumword)
{
	unsigned s = 0x55;
	for (int i = 0; i < nbytes; i++)
		s += (unsigned)(w[i / 2] >> (i & 1 ? 8 : 0) & 0xff);
	s &= 0xff;
	const unsigned want = (unsigned)(-(int)(w[sumword] >> 8)) & 0xff;
	if (s != want)
		printf("%s: Checksum (%x) mismatch (%x)", device_xname(sc->sc_dev), s, want);
}

void
sipcom_sis900_read_macaddr(struct sipcom_softc *sc, const struct pci_attach_record *,
    uint8_t *enaddr)
{
	uint16_t w[3] = {0, 0, 0};
	// On these revisions a reload puts the address into the receive filter's memory, from where
	// its three words are read, one per index.
	if ((sc->sc_rev >= 0x81 && sc->sc_rev <= 0x84) || sc->sc_rev == 0x90) {
		sip_write(sc, SIP_CR, CR_RELOAD);
		for (int i = 0; i < 3; i++) {
			sip_write(sc, SIP_RFCR, (uint32_t)i << RFCR_SIS_RFADDR_SHIFT);
			w[i] = (uint16_t)sip_read(sc, SIP_RFDR);
		}
	} else if (sc->sc_rev == 0x91) {
		// The EEPROM is shared with another function: ask for it.
		sip_write(sc, SIP_EROMAR, sip_read(sc, SIP_EROMAR) | EROMAR_REQ);
		// Up to 1000 tries. Each runs 26 clocks with the EEPROM selected, deselects it and then
		// looks for the grant; the dummy reads of SIP_CR space out the edges. If the grant never
		// comes, w stays zero and so does the address.
		for (int tries = 0; tries < 1000; tries++) {
			sip_write(sc, SIP_EROMAR, sip_read(sc, SIP_EROMAR) | EROMAR_EECS);
			for (int k = 0; k < 10; k++)
				(void)sip_read(sc, SIP_CR);
			for (int n = 0; n < 26; n++) {
				sip_write(sc, SIP_EROMAR, sip_read(sc, SIP_EROMAR) | EROMAR_EECK);
				for (int k = 0; k < 10; k++)
					(void)sip_read(sc, SIP_CR);
				sip_write(sc, SIP_EROMAR, sip_read(sc, SIP_EROMAR) & ~EROMAR_EECK);
				for (int k = 0; k < 10; k++)
					(void)sip_read(sc, SIP_CR);
			}
			sip_write(sc, SIP_EROMAR, sip_read(sc, SIP_EROMAR) & ~EROMAR_EECS);
			for (int k = 0; k < 10; k++)
				(void)sip_read(sc, SIP_CR);
			sip_write(sc, SIP_EROMAR, 0);
			if (sip_read(sc, SIP_EROMAR) & EROMAR_GNT) {
				sipcom_read_eeprom(sc, 8, 3, w);
				break;
			}
			delay(1);
		}
		sip_write(sc, SIP_EROMAR, sip_read(sc, SIP_EROMAR) | EROMAR_EECK);
		// Gives the EEPROM back to the other function, whether or not it was ever granted.
		sip_write(sc, SIP_EROMAR, sip_read(sc, SIP_EROMAR) | EROMAR_DONE);
	} else {
		sipcom_read_eeprom(sc, 8, 3, w);
	}
	// Low byte first: 0x1234 yields 0x34, then 0x12.
	for (int i = 0; i < 3; i++) {
		enaddr[2 * i] = (uint8_t)w[i];
		enaddr[2 * i + 1] = (uint8_t)(w[i] >> 8);
	}
}

void
sipcom_dp83815_read_macaddr(struct sipcom_softc *sc, const struct pci_attach_record *,
    uint8_t *enaddr)
{
	uint16_t w[12];
	// The sum covers 22 bytes, words 0 to 10, and is checked against word 11.
	sipcom_read_eeprom(sc, 0, 12, w);
	eeprom_sum(sc, w, 22, 11);
	// The address is stored one bit off the word boundary. Byte 0 takes bit 0 of word 6 as its top
	// bit and bits 15 to 9 of word 7 below it; byte 1 takes bits 8 to 1, and so on.
	enaddr[0] = (uint8_t)((w[6] & 1) << 7 | w[7] >> 9);
	enaddr[1] = (uint8_t)(w[7] >> 1);
	enaddr[2] = (uint8_t)((w[7] & 1) << 7 | w[8] >> 9);
	enaddr[3] = (uint8_t)(w[8] >> 1);
	enaddr[4] = (uint8_t)((w[8] & 1) << 7 | w[9] >> 9);
	enaddr[5] = (uint8_t)(w[9] >> 1);
	// The bits are also stored in reverse, so a byte assembled as 0x01 becomes 0x80.
	for (int i = 0; i < 6; i++)
		enaddr[i] = bbr(enaddr[i]);
}

void
sipcom_dp83820_read_macaddr(struct sipcom_softc *sc, const struct pci_attach_record *,
    uint8_t *enaddr)
{
	uint16_t w[14];
	sipcom_read_eeprom(sc, 0, 14, w);
	eeprom_sum(sc, w, 26, 13);
	// The words are stored last first: bytes 0 and 1 come from word 12, bytes 4 and 5 from word
	// 10.
	for (int i = 0; i < 3; i++) {
		enaddr[2 * i] = (uint8_t)w[12 - i];
		enaddr[2 * i + 1] = (uint8_t)(w[12 - i] >> 8);
	}
}

// Each stage falls through to the next, so a stage number means "undo this and everything acquired
// before it", in reverse order of attach. 0 is a full detach and 8 gives back the register window
// alone. A new resource in attach needs its own place in this order.
void
sipcom_do_detach(device_t self, int stage)
{
	struct sipcom_softc *sc = sip_sc(self);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	switch (stage) {
	case 0:
		// The chip is stopped before anything else, so that no DMA or interrupt work is under way
		// while its memory is released.
		sipcom_stop(ifp, 1);
		pmf_device_deregister(self);
		rnd_detach_source(&sc->sc_rnd);
		ether_ifdetach(ifp);
		if_detach(ifp);
		mii_detach(&sc->sc_mii, -1, -1);
		[[fallthrough]];
	case 1:
		// Maps that were never created are null and skipped, so a failure halfway through attach's
		// loop can use this stage.
		for (int i = 0; i <= sc->sc_nrxdesc_mask; i++)
			if (sc->sc_rxsoft[i].rxs_dmamap != nullptr) {
				bus_dmamap_destroy(sc->sc_dmat, sc->sc_rxsoft[i].rxs_dmamap);
				sc->sc_rxsoft[i].rxs_dmamap = nullptr;
			}
		[[fallthrough]];
	case 2:
		for (auto &t : sc->sc_txsoft)
			if (t.txs_dmamap != nullptr) {
				bus_dmamap_destroy(sc->sc_dmat, t.txs_dmamap);
				t.txs_dmamap = nullptr;
			}
		[[fallthrough]];
	case 3:
		bus_dmamap_unload(sc->sc_dmat, sc->sc_cddmamap);
		[[fallthrough]];
	case 4:
		bus_dmamap_destroy(sc->sc_dmat, sc->sc_cddmamap);
		[[fallthrough]];
	case 5:
		bus_dmamem_unmap(sc->sc_dmat, sc->sc_txdescs, SIP_CDSIZE);
		[[fallthrough]];
	case 6:
		bus_dmamem_free(sc->sc_dmat, &sc->sc_cdseg, sc->sc_cdnseg);
		[[fallthrough]];
	case 7:
		// Comes after the DMA memory is freed but before the window is unmapped, as the handler
		// needs the registers.
		sc->sc_pc->intr_disestablish(sc->sc_pc->intr_cookie, sc->sc_ih);
		sc->sc_ih = nullptr;
		[[fallthrough]];
	case 8:
	default:
		break;
	}
	bus_space_unmap(sc->sc_st, sc->sc_sh, sc->sc_sz);
	sc->sc_sz = 0;
}

// Only the receive buffers are given up here.
bool
sipcom_suspend(device_t self, const pmf_qual_t *)
{
	sipcom_rxdrain(sip_sc(self));
	return true;
}

// A reset that times out returns false, which reports the resume as failed.
bool
sipcom_resume(device_t self, const pmf_qual_t *)
{
	return sipcom_reset(sip_sc(self));
}

// Every multicast entry's bit, the big-endian CRC shifted right by
// shift, set in hash; an address range instead lets all multicast pass.
// Whether any entry was hashed.
bool
hash_multicast(struct sipcom_softc *sc, uint16_t *hash, int shift)
{
	struct ethercom *ec = &sc->sc_ethercom;
	bool hashed = false;
	struct ether_multi *enm;
	LIST_FOREACH(enm, &ec->ec_multiaddrs, enm_list) {
		// A range can't be expressed as hash bits. Bits already set are harmless, since
		// filter_words writes no hash once IFF_ALLMULTI is on.
		if (memcmp(enm->enm_addrlo, enm->enm_addrhi, ETHER_ADDR_LEN) != 0) {
			sc->sc_rfcr |= RFCR_AAM;
			ec->ec_if.if_flags |= IFF_ALLMULTI;
			break;
		}
		// The shift must fit the caller's array: 25 leaves 7 bits for 8 words, 24 leaves 8 for 16,
		// 23 leaves 9 for 32 and 21 leaves 11 for 128. A hash of 0x47 sets bit 7 of word 4.
		const uint32_t h = ether_crc32_be(enm->enm_addrlo, ETHER_ADDR_LEN) >> shift;
		hash[h >> 4] = (uint16_t)(hash[h >> 4] | 1u << (h & 0xf));
		hashed = true;
	}
	return hashed;
}

// The filter memory, each write followed by a microsecond: the three
// words of the interface's current address from control addr0 on (step
// astep), then, unless all multicast passes, the n hash words from
// control hbase on (step hstep); last the control value itself.
void
filter_words(struct sipcom_softc *sc, uint32_t addr0, uint32_t astep, const uint16_t *hash,
    int n, uint32_t hbase, uint32_t hstep)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	// Read from the interface at each call, so a changed station address takes effect with the
	// next filter update.
	const uint8_t *ll = (const uint8_t *)CLLADDR(ifp->if_sadl);
	// The control register selects the cell that the data register then writes, which overwrites
	// the filter's settings for the moment.
	auto put = [sc](uint32_t ctl, uint32_t val) {
		sip_write(sc, SIP_RFCR, ctl);
		delay(1);
		sip_write(sc, SIP_RFDR, val);
		delay(1);
	};
	for (uint32_t i = 0; i < 3; i++)
		put(addr0 + astep * i, (uint32_t)(ll[2 * i] | ll[2 * i + 1] << 8));
	if (!(ifp->if_flags & IFF_ALLMULTI))
		for (int k = 0; k < n; k++)
			put(hbase + hstep * (uint32_t)k, hash[k]);
	// Puts the real settings back, and with them the enable bit; without this the receiver would
	// be left on the last cell selected.
	sip_write(sc, SIP_RFCR, sc->sc_rfcr);
}

} // namespace

bool
sipcom_reset(struct sipcom_softc *sc)
{
	// Interrupts and the receive filter are shut off before the reset is requested.
	sip_write(sc, SIP_IER, 0);
	sip_write(sc, SIP_IMR, 0);
	sip_write(sc, SIP_RFCR, 0);
	sip_write(sc, SIP_CR, CR_RST);
	int i;
	// At most 1000 polls two microseconds apart, about 2 ms in all, before the reset counts as
	// failed.
	for (i = 0; i < 1000; i++) {
		if (!(sip_read(sc, SIP_CR) & CR_RST))
			break;
		delay(2);
	}
	if (i == 1000) {
		printf("%s: reset failed to complete\n", device_xname(sc->sc_dev));
		return false;
	}
	delay(1000);
	// The pin settings saved by attach are written again after each reset. In attach's own first
	// reset they have not been read yet.
	if (sc->sc_gigabit) {
		sip_write(sc, SIP_GPIOR, sc->sc_gpior);
		delay(1000);
	}
	return true;
}

void
sipcom_read_eeprom(struct sipcom_softc *sc, int word, int wordcnt, uint16_t *data)
{
	for (int i = 0; i < wordcnt; i++) {
		// Each word is a read cycle of its own, begun by selecting the EEPROM and ended by the
		// zero written below.
		sip_write(sc, SIP_EROMAR, EROMAR_EECS);
		// The read opcode (start bit, 1, 0), then the address.
		const uint32_t cmd = 0x6u << 6 | (uint32_t)((word + i) & 0x3f);
		// Nine bits, highest first. Word 8 gives 0x188, sent as 110001000. Each bit is put on the
		// line before the clock rises and held until it has fallen.
		for (int b = 8; b >= 0; b--) {
			const uint32_t v = EROMAR_EECS | (cmd >> b & 1 ? (uint32_t)EROMAR_EEDI : 0u);
			sip_write(sc, SIP_EROMAR, v);
			sip_write(sc, SIP_EROMAR, v | EROMAR_EECK);
			delay(4);
			sip_write(sc, SIP_EROMAR, v);
			delay(4);
		}
		uint16_t w = 0;
		// The EEPROM answers highest bit first, and each bit is sampled while the clock is high.
		for (int b = 15; b >= 0; b--) {
			sip_write(sc, SIP_EROMAR, EROMAR_EECS | EROMAR_EECK);
			delay(4);
			if (sip_read(sc, SIP_EROMAR) & EROMAR_EEDO)
				w = (uint16_t)(w | 1u << b);
			sip_write(sc, SIP_EROMAR, EROMAR_EECS);
			delay(4);
		}
		data[i] = w;
		sip_write(sc, SIP_EROMAR, 0);
		delay(4);
	}
}

void
sipcom_sis900_set_filter(struct sipcom_softc *sc)
{
	struct ethercom *ec = &sc->sc_ethercom;
	struct ifnet *ifp = &ec->ec_if;
	// Selects sizes, shift and the preset bit together. That bit is 14 in the wide table and 7 in
	// the narrow one: the same hash with one bit less.
	const bool wide = sis_wide_hash(sc);
	uint16_t hash[16] = {};
	sc->sc_rfcr = RFCR_RFEN;
	if (ifp->if_flags & IFF_BROADCAST)
		sc->sc_rfcr |= RFCR_AAB;
	if (ifp->if_flags & IFF_PROMISC) {
		sc->sc_rfcr |= RFCR_AAM | RFCR_AAU;
		ifp->if_flags |= IFF_ALLMULTI;
	} else {
		// The MAC control frames' multicast address always passes.
		hash[0] = wide ? 0x4000 : 0x0080;
		// Cleared before hashing, because hash_multicast sets it again when it meets an address
		// range.
		ifp->if_flags &= ~IFF_ALLMULTI;
		(void)hash_multicast(sc, hash, wide ? 24 : 25);
	}
	// Cells 0 to 2 hold the station address and the hash begins at cell 4.
	filter_words(sc, 0, 1u << RFCR_SIS_RFADDR_SHIFT, hash, wide ? 16 : 8,
	    4u << RFCR_SIS_RFADDR_SHIFT, 1u << RFCR_SIS_RFADDR_SHIFT);
}

void
sipcom_dp83815_set_filter(struct sipcom_softc *sc)
{
	struct ethercom *ec = &sc->sc_ethercom;
	struct ifnet *ifp = &ec->ec_if;
	uint16_t hash[128] = {};
	// 128 words make 2048 hash bits on the gigabit chip, and 32 words make 512 on the DP83815.
	const int nwords = sc->sc_gigabit ? 128 : 32;
	sc->sc_rfcr = RFCR_RFEN | RFCR_APM;
	if (ifp->if_flags & IFF_BROADCAST)
		sc->sc_rfcr |= RFCR_AAB;
	if (ifp->if_flags & IFF_PROMISC) {
		sc->sc_rfcr |= RFCR_AAM | RFCR_AAU;
		ifp->if_flags |= IFF_ALLMULTI;
	} else {
		ifp->if_flags &= ~IFF_ALLMULTI;
		const bool hashed = hash_multicast(sc, hash, sc->sc_gigabit ? 21 : 23);
		// An entry may have been hashed before a range turned on all-multicast, so both conditions
		// are needed. Hash matching stays off when the list is empty.
		if (hashed && !(ifp->if_flags & IFF_ALLMULTI))
			sc->sc_rfcr |= RFCR_MHEN;
	}
	// Cells are addressed in steps of two here, with the hash starting at the family's p_filtmem.
	filter_words(sc, 0, 2, hash, nwords, sc->sc_parm->p_filtmem, 2);
}

void
sipcom_mediastatus(struct ifnet *ifp, struct ifmediareq *ifmr)
{
	struct sipcom_softc *sc = (struct sipcom_softc *)ifp->if_softc;
	// An inactive device reports no media at once, without asking the PHY.
	if (!device_is_active(sc->sc_dev)) {
		ifmr->ifm_active = IFM_ETHER | IFM_NONE;
		ifmr->ifm_status = 0;
		return;
	}
	ether_mediastatus(ifp, ifmr);
	// The active word may or may not still carry flow bits, so they are replaced by the driver's
	// own.
	ifmr->ifm_active = (ifmr->ifm_active & ~FLOW_MASK) | sc->sc_flowflags;
}

int
sip_ifflags_cb(struct ethercom *ec)
{
	struct ifnet *ifp = &ec->ec_if;
	struct sipcom_softc *sc = (struct sipcom_softc *)ifp->if_softc;
	// The new flags are remembered before the decision, so the same change is not seen twice.
	const int change = ifp->if_flags ^ sc->sc_if_flags;
	sc->sc_if_flags = ifp->if_flags;
	// ENETRESET asks the caller for a full restart. For VLANs only the step between none and some
	// counts: going from one to two changes nothing.
	if ((change & ~IFF_NORESET) != 0 || ec->ec_capenable != sc->sc_prev_ec_capenable ||
	    (ec->ec_nvlans != 0) != sc->sc_prev_vlans ||
	    ifp->if_capenable != sc->sc_prev_capenable)
		return ENETRESET;
	(*sc->sc_variant->sipv_set_filter)(sc);
	return 0;
}

int
sipcom_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct sipcom_softc *sc = (struct sipcom_softc *)ifp->if_softc;
	struct ifreq *ifr = (struct ifreq *)data;
	const int s = splnet();
	if (cmd == SIOCSIFMEDIA) {
		// Flow control can be set by hand only for fixed full-duplex media, and not at all on the
		// DP83815; otherwise the request's bits are dropped.
		if (IFM_SUBTYPE(ifr->ifr_media) == IFM_AUTO || !(ifr->ifr_media & IFM_FDX) ||
		    sc->sc_variant == &sipcom_variant_dp83815)
			ifr->ifr_media &= ~FLOW_MASK;
		if (IFM_SUBTYPE(ifr->ifr_media) != IFM_AUTO) {
			if (ifr->ifr_media & IFM_FLOW)
				ifr->ifr_media |= IFM_ETH_TXPAUSE | IFM_ETH_RXPAUSE;
			// Stored before ether_ioctl runs, since the media change made there may reach the
			// link-change function, which reads these flags.
			sc->sc_flowflags = ifr->ifr_media & FLOW_MASK;
		}
	}
	int error = ether_ioctl(ifp, cmd, data);
	if (error == ENETRESET) {
		// Changed capabilities restart the interface. A changed multicast list needs only the
		// filter, and only while running, and any other case counts as done.
		error = 0;
		if (cmd == SIOCSIFCAP)
			error = (*ifp->if_init)(ifp);
		else if ((cmd == SIOCADDMULTI || cmd == SIOCDELMULTI) &&
		    (ifp->if_flags & IFF_RUNNING))
			(*sc->sc_variant->sipv_set_filter)(sc);
	}
	sipcom_start(ifp);
	sc->sc_if_flags = ifp->if_flags;
	splx(s);
	return error;
}

namespace {

// Serves both attachments below. The configured name tells which is asking, so each claims only
// its own products.
int
sipcom_match(device_t, cfdata_t cf, void *aux)
{
	const bool gigabit = strcmp(cf->cf_name, "gsip") == 0;
	return sipcom_lookup((const struct pci_attach_record *)aux, gigabit) != nullptr;
}

// Acquires the window, interrupt, descriptor memory and DMA maps in the order that
// sipcom_do_detach undoes. Only then does it reset the chip, read its address and attach PHYs and
// network interface.
void
sipcom_attach(device_t, device_t self, void *aux)
{
	struct sipcom_softc *sc = sip_sc(self);
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	pci_chipset_tag_t pc = pa->pc;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;

	sc->sc_dev = self;
	callout_init(&sc->sc_tick_ch, 0);
	callout_setfunc(&sc->sc_tick_ch, sipcom_tick, sc);
	const bool gigabit = strcmp(device_cfdata(self)->cf_name, "gsip") == 0;
	const struct sipcom_product *sip = sipcom_lookup(pa, gigabit);
	if (sip == nullptr) {
		printf("\n");
		panic("%s: impossible", "sipcom_attach");
	}
	sc->sc_gigabit = sip->sip_gigabit;
	sc->sc_rxintr = sc->sc_gigabit ? gsip_rxintr : sip_rxintr;
	sc->sc_parm = sc->sc_gigabit ? &gsip_parm : &sip_parm;
	// Both descriptor counts must be powers of two, because ring indices wrap by these masks.
	sc->sc_ntxdesc = SIP_NTXSOFT * (int)sc->sc_parm->p_ntxdesc_job;
	sc->sc_ntxdesc_mask = sc->sc_ntxdesc - 1;
	sc->sc_nrxdesc_mask = (int)sc->sc_parm->p_nrxdesc - 1;
	sc->sc_rev = (int)PCI_REVISION(pa->class_);
	sc->sc_model = sip;
	sc->sc_variant = sip->sip_variant;
	sc->sc_pc = pc;
	sc->sc_pcitag = pa->tag;
	aprint_normal(": %s, rev %#02x\n", sip->sip_name, sc->sc_rev);

	// PCI lets a device share one address decoder between its ROM and its other windows, so ROM
	// decoding is turned off before the registers are used.
	pc->conf_write(pc->conf_cookie, pa->tag, PCI_MAPREG_ROM,
	    pc->conf_read(pc->conf_cookie, pa->tag, PCI_MAPREG_ROM) & ~PCI_MAPREG_ROM_ENABLE);

	bus_space_tag_t iot, memt;
	bus_space_handle_t ioh, memh;
	bus_size_t iosz = 0, memsz = 0;
	// Both windows are tried. Memory is preferred below, and the I/O window is then released,
	// since only one is kept for detach.
	const bool ioh_valid = pci_mapreg_map(pa, SIP_PCI_IOBA, PCI_MAPREG_TYPE_IO, 0, &iot,
	    &ioh, nullptr, &iosz) == 0;
	bool memh_valid = false;
	if (sc->sc_gigabit) {
		const pcireg_t t = pci_mapreg_type(pc, pa->tag, SIP_PCI_MEMBA);
		if (t == (PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT) ||
		    t == (PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_64BIT))
			memh_valid = pci_mapreg_map(pa, SIP_PCI_MEMBA, t, 0, &memt, &memh,
			    nullptr, &memsz) == 0;
	} else {
		memh_valid = pci_mapreg_map(pa, SIP_PCI_MEMBA,
		    PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT, 0, &memt, &memh, nullptr,
		    &memsz) == 0;
	}
	if (memh_valid) {
		sc->sc_st = memt;
		sc->sc_sh = memh;
		sc->sc_sz = memsz;
		if (ioh_valid)
			bus_space_unmap(iot, ioh, iosz);
	} else if (ioh_valid) {
		sc->sc_st = iot;
		sc->sc_sh = ioh;
		sc->sc_sz = iosz;
	} else {
		aprint_error_dev(self, "unable to map device registers\n");
		return;
	}

	sc->sc_dmat = pa->dmat;
	pcireg_t cmd = pc->conf_read(pc->conf_cookie, pa->tag, PCI_COMMAND_STATUS_REG) |
	    PCI_COMMAND_MASTER_ENABLE;
	if (pa->flags & PCI_ATTACH_WRINV)
		cmd |= SIP_PCI_COMMAND_INVALIDATE;
	pc->conf_write(pc->conf_cookie, pa->tag, PCI_COMMAND_STATUS_REG, cmd);
	if (int error = pci_activate(pc, pa->tag, self, pci_activate_null);
	    error != 0 && error != EOPNOTSUPP) {
		aprint_error_dev(self, "cannot activate %d\n", error);
		return;
	}

	pci_intr_handle ih;
	if (pc->intr_map(pa, &ih) != 0) {
		aprint_error_dev(self, "unable to map interrupt\n");
		return;
	}
	const char *intrstr = pc->intr_string(pc->intr_cookie, ih);
	sc->sc_ih = pc->intr_establish(pc->intr_cookie, ih, IPL_NET, sipcom_intr, sc);
	if (sc->sc_ih == nullptr) {
		aprint_error_dev(self, "unable to establish interrupt");
		if (intrstr != nullptr)
			aprint_error(" at %s", intrstr);
		aprint_error("\n");
		sipcom_do_detach(self, 8);
		return;
	}
	aprint_normal_dev(self, "interrupting at %s\n", intrstr);

	SIMPLEQ_INIT(&sc->sc_txfreeq);
	SIMPLEQ_INIT(&sc->sc_txdirtyq);
	void *kva;
	int error;
	// A single segment is requested, because transmit and receive descriptors share one block that
	// is mapped and loaded as a whole.
	if ((error = bus_dmamem_alloc(sc->sc_dmat, SIP_CDSIZE, PAGE_SIZE, 0, &sc->sc_cdseg, 1,
	    &sc->sc_cdnseg, 0)) != 0) {
		aprint_error_dev(self, "unable to allocate control data, error = %d\n", error);
		sipcom_do_detach(self, 7);
		return;
	}
	if ((error = bus_dmamem_map(sc->sc_dmat, &sc->sc_cdseg, sc->sc_cdnseg, SIP_CDSIZE, &kva,
	    BUS_DMA_COHERENT)) != 0) {
		aprint_error_dev(self, "unable to map control data, error = %d\n", error);
		sipcom_do_detach(self, 6);
		return;
	}
	sc->sc_txdescs = (struct sip_desc *)kva;
	sc->sc_rxdescs = (struct sip_desc *)((char *)kva + SIP_CD_RXOFF);
	// Each failure passes the stage just after its own resource: creating this map fails with 5,
	// loading it with 4.
	if ((error = bus_dmamap_create(sc->sc_dmat, SIP_CDSIZE, 1, SIP_CDSIZE, 0, 0,
	    &sc->sc_cddmamap)) != 0) {
		aprint_error_dev(self, "unable to create control data DMA map, error = %d\n", error);
		sipcom_do_detach(self, 5);
		return;
	}
	if ((error = bus_dmamap_load(sc->sc_dmat, sc->sc_cddmamap, kva, SIP_CDSIZE, nullptr,
	    0)) != 0) {
		aprint_error_dev(self, "unable to load control data DMA map, error = %d\n", error);
		sipcom_do_detach(self, 4);
		return;
	}
	for (int i = 0; i < (int)SIP_NTXSOFT; i++) {
		struct sip_txsoft *txs = &sc->sc_txsoft[i];
		// A packet may be spread over up to p_ntxsegs pieces, whereas a receive buffer below is
		// always one cluster in one piece.
		if ((error = bus_dmamap_create(sc->sc_dmat, sc->sc_parm->p_txpktmax,
		    (int)sc->sc_parm->p_ntxsegs, MCLBYTES, 0, 0, &txs->txs_dmamap)) != 0) {
			aprint_error_dev(self, "unable to create tx DMA map %d, error = %d\n", i,
			    error);
			sipcom_do_detach(self, 2);
			return;
		}
	}
	for (int i = 0; i <= sc->sc_nrxdesc_mask; i++) {
		if ((error = bus_dmamap_create(sc->sc_dmat, MCLBYTES, 1, MCLBYTES, 0, 0,
		    &sc->sc_rxsoft[i].rxs_dmamap)) != 0) {
			aprint_error_dev(self, "unable to create rx DMA map %d, error = %d\n", i,
			    error);
			sipcom_do_detach(self, 1);
			return;
		}
		sc->sc_rxsoft[i].rxs_mbuf = nullptr;
	}

	(void)sipcom_reset(sc);
	sc->sc_cfg = 0;
	// Revisions 3 and 0x90 get both settings, 0x91 only the bit read back from the chip. The read
	// must follow the reset.
	if (PCI_PRODUCT(pa->id) == 0x0900) {
		if (sc->sc_rev == 0x90 || sc->sc_rev == 3)
			sc->sc_cfg = CFG_SIS_MAGIC;
		if (sc->sc_rev == 3 || sc->sc_rev == 0x90 || sc->sc_rev == 0x91)
			sc->sc_cfg |= sip_read(sc, SIP_CFG) & CFG_EDB_MASTER;
	}

	uint8_t enaddr[ETHER_ADDR_LEN];
	(*sc->sc_variant->sipv_read_macaddr)(sc, pa, enaddr);
	aprint_normal_dev(self, "Ethernet address %s\n", ether_sprintf(enaddr));

	if (sc->sc_gigabit) {
		// Starts loading the configuration from the EEPROM and waits for the bit to clear, up to
		// 10000 times 10 microseconds, or 100 ms. On a timeout attach goes on without the settings
		// below.
		sip_write(sc, SIP_PTSCR, 0x4);
		int i;
		for (i = 0; i < 10000 && (sip_read(sc, SIP_PTSCR) & 0x4); i++)
			delay(10);
		if (sip_read(sc, SIP_PTSCR) & 0x4) {
			printf("%s: timeout loading configuration from EEPROM\n", device_xname(self));
		} else {
			// Kept because sipcom_reset writes it back after each later reset.
			sc->sc_gpior = sip_read(sc, SIP_GPIOR);
			const uint32_t reg = sip_read(sc, SIP_CFG);
			if (reg & CFG_EDB_MASTER) {
				printf("%s: 64-bit PCI slot detected", device_xname(self));
				const pcireg_t sub = pc->conf_read(pc->conf_cookie, pa->tag,
				    PCI_SUBSYS_ID_REG);
				// A wide slot isn't enough: the board itself must also be listed.
				for (int k = 0; card64[k].vendor != 0; k++)
					if (PCI_VENDOR(sub) == card64[k].vendor &&
					    PCI_PRODUCT(sub) == card64[k].id) {
						sc->sc_cfg |= CFG_DATA64_EN;
						printf(", using 64-bit data transfers");
					}
				printf("\n");
			}
			if (reg & (CFG_EXT_125 | CFG_TBI_EN)) {
				const char *sep = "";
				printf("%s: using ", device_xname(self));
				if (reg & CFG_EXT_125) {
					sc->sc_cfg |= CFG_EXT_125;
					printf("%s125MHz clock", sep);
					sep = ", ";
				}
				if (reg & CFG_TBI_EN) {
					sc->sc_cfg |= CFG_TBI_EN;
					printf("%sten-bit interface", sep);
				}
				printf("\n");
			}
			// Each of these bus commands stays enabled only if the host bridge allows it and the
			// loaded configuration doesn't forbid it.
			if (!(pa->flags & PCI_ATTACH_RDMULT) || (reg & CFG_MRM_DIS))
				sc->sc_cfg |= CFG_MRM_DIS;
			if (!(pa->flags & PCI_ATTACH_WRINV) || (reg & CFG_MWI_DIS))
				sc->sc_cfg |= CFG_MWI_DIS;
			sc->sc_cfg |= CFG_GIGA;
		}
	}

	// Needs sc_cfg complete, since the gigabit access functions choose between bit-banging and the
	// ten-bit interface by it.
	sc->sc_mii.mii_ifp = ifp;
	sc->sc_mii.mii_readreg = sc->sc_variant->sipv_mii_readreg;
	sc->sc_mii.mii_writereg = sc->sc_variant->sipv_mii_writereg;
	sc->sc_mii.mii_statchg = sc->sc_variant->sipv_mii_statchg;
	sc->sc_ethercom.ec_mii = &sc->sc_mii;
	ifmedia_init(&sc->sc_mii.mii_media, 0, ether_mediachange, sipcom_mediastatus);
	mii_attach(self, &sc->sc_mii, (int)0xffffffff, -1, -1,
	    sc->sc_variant == &sipcom_variant_dp83815 ? 0 : MIIF_DOPAUSE);
	// Without a PHY a "none" entry is still added, so that the media list has a current choice.
	if (LIST_FIRST(&sc->sc_mii.mii_phys) == nullptr) {
		ifmedia_add(&sc->sc_mii.mii_media, IFM_ETHER | IFM_NONE, 0, nullptr);
		ifmedia_set(&sc->sc_mii.mii_media, IFM_ETHER | IFM_NONE);
	} else {
		ifmedia_set(&sc->sc_mii.mii_media, IFM_ETHER | IFM_AUTO);
	}

	ifp->if_softc = sc;
	strlcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	sc->sc_if_flags = ifp->if_flags;
	ifp->if_ioctl = sipcom_ioctl;
	ifp->if_start = sipcom_start;
	ifp->if_watchdog = sipcom_watchdog;
	ifp->if_init = sipcom_init;
	ifp->if_stop = sipcom_stop;
	ifp->if_mtu = ETHERMTU;
	ifp->if_snd.ifq_maxlen = 256;
	sc->sc_ethercom.ec_capabilities |= ETHERCAP_VLAN_MTU;
	if (sc->sc_gigabit) {
		sc->sc_ethercom.ec_capabilities |= ETHERCAP_VLAN_HWTAGGING | ETHERCAP_JUMBO_MTU;
		ifp->if_capabilities |= IFCAP_CSUM_IPv4_Rx | IFCAP_CSUM_IPv4_Tx |
		    IFCAP_CSUM_TCPv4_Rx | IFCAP_CSUM_TCPv4_Tx | IFCAP_CSUM_UDPv4_Rx |
		    IFCAP_CSUM_UDPv4_Tx;
	}
	if_attach(ifp);
	ether_ifattach(ifp, enaddr);
	ether_set_ifflags_cb(&sc->sc_ethercom, sip_ifflags_cb);
	// The starting values against which sip_ifflags_cb measures later changes.
	sc->sc_prev_ec_capenable = sc->sc_ethercom.ec_capenable;
	sc->sc_prev_capenable = ifp->if_capenable;
	sc->sc_prev_vlans = sc->sc_ethercom.ec_nvlans != 0;
	rnd_attach_source(&sc->sc_rnd, device_xname(self), RND_TYPE_NET, 0);

	sc->sc_tx_fill_thresh = 2;
	sc->sc_tx_drain_thresh = sc->sc_gigabit ? 200 : 47;
	sc->sc_rx_drain_thresh = 16;

	if (pmf_device_register(self, sipcom_suspend, sipcom_resume))
		pmf_class_network_register(self, ifp);
	else
		aprint_error_dev(self, "couldn't establish power handler\n");
}

// Network interrupts are blocked for the whole teardown, so that the handler doesn't run into
// half-released state.
int
sipcom_detach(device_t self, int)
{
	const int s = splnet();
	sipcom_do_detach(self, 0);
	splx(s);
	return 0;
}

} // namespace

// Both attachments share their functions and softc; only the name differs, and sipcom_match and
// sipcom_attach read the driver's identity from the configuration entry.
struct cfattach sip_ca = {
	"sip", {nullptr, nullptr}, sizeof(struct sipcom_softc), 0x82, sipcom_match,
	sipcom_attach, sipcom_detach, nullptr, nullptr, nullptr,
};

struct cfattach gsip_ca = {
	"gsip", {nullptr, nullptr}, sizeof(struct sipcom_softc), 0x82, sipcom_match,
	sipcom_attach, sipcom_detach, nullptr, nullptr, nullptr,
};
