// The SMSC LAN9118 family's Ethernet core: 32-bit registers in a 256-byte
// window, packets by programmed I/O through the TX and RX data FIFOs, the
// MAC's registers and the PHY's behind indirect command/data pairs.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/callout.h"
#include "sys/timevar.h"
#include "sys/rnd.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"
#include "dev/ic/lan9118reg.h"
#include "dev/ic/lan9118var.h"

namespace {

// Waits on the chip: polls 100 us apart for at most 3 s for the MAC CSR
// pair, 1 us apart for at most 5 ms for what the chip ends promptly.
constexpr int CSR_POLLS = 30000;
constexpr int SHORT_POLLS = 5000;
// Further buffers a packet may have and be written as is.
constexpr int TX_MAX_SEGS = 86;
// Frames up to this size fit a header mbuf.
constexpr int RX_HDR_ROOM = 198;
// The longest frame (with its offset and check sequence) a cluster takes.
constexpr int RX_MAX_FRAME = MCLBYTES - 8;
// Frames shorter than this are drained by reading, not fast-forwarded.
constexpr int RX_FFWD_MIN = 16;
// lan9118_init tests the selected media word for this bit and, when it is set, programs the MAC's
// flow register and AFC_CFG.
constexpr int FLOW_CONTROL_MEDIA = 0x400000;

uint32_t
rd(struct lan9118_softc *sc, bus_size_t off)
{
	return bus_space_read_4(sc->sc_iot, sc->sc_ioh, off);
}

void
wr(struct lan9118_softc *sc, bus_size_t off, uint32_t v)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, off, v);
}

// The MAC's registers share one command/data pair, so a new command must wait until BUSY drops.
// The register accessors below ignore a false result and carry on, while lan9118_attach gives up
// on it.
bool
csr_wait(struct lan9118_softc *sc, const char *who)
{
	for (int i = 0; i < CSR_POLLS; i++) {
		if (!(rd(sc, LAN9118_MAC_CSR_CMD) & LAN9118_MAC_CSR_BUSY))
			return true;
		delay(100);
	}
	printf("%s: command busy\n", who);
	return false;
}

// A wait the chip ends promptly; one it never ends is reported under the
// waiting routine's name.
template <typename F>
bool
poll(const char *who, F done)
{
	// The condition is tested before the first delay, so a chip that is already done costs no
	// wait. A condition that reads a MAC register can also wait inside each test.
	for (int i = 0; i < SHORT_POLLS; i++) {
		if (done())
			return true;
		delay(1);
	}
	printf("%s: command busy\n", who);
	return false;
}

// The command word starts the access, and DATA holds the value once BUSY drops. After a timeout
// the caller gets whatever DATA holds.
uint32_t
lan9118_mac_readreg(struct lan9118_softc *sc, uint32_t reg)
{
	wr(sc, LAN9118_MAC_CSR_CMD, reg | LAN9118_MAC_CSR_BUSY | LAN9118_MAC_CSR_READ);
	(void)csr_wait(sc, "lan9118_mac_readreg");
	return rd(sc, LAN9118_MAC_CSR_DATA);
}

void
lan9118_mac_writereg(struct lan9118_softc *sc, uint32_t reg, uint32_t v)
{
	// DATA is loaded first, because writing the command with BUSY starts the transfer that takes
	// the value from there.
	wr(sc, LAN9118_MAC_CSR_DATA, v);
	wr(sc, LAN9118_MAC_CSR_CMD, reg | LAN9118_MAC_CSR_BUSY);
	(void)csr_wait(sc, "lan9118_mac_writereg");
}

// MII_ACC is itself a MAC register, so each poll here is a full command/data exchange with its own
// wait.
void
mii_wait(struct lan9118_softc *sc, const char *who)
{
	(void)poll(who, [sc] { return !(lan9118_mac_readreg(sc, LAN9118_MII_ACC) & LAN9118_MII_ACC_BUSY); });
}

// The PHY's registers are two levels of indirection away. The first wait lets an earlier access
// finish, as MII_ACC and MII_DATA are shared; the second comes before MII_DATA is read for the
// result.
int
lan9118_miibus_readreg(device_t dev, int phy, int reg)
{
	struct lan9118_softc *sc = (struct lan9118_softc *)device_private(dev);
	mii_wait(sc, "lan9118_miibus_readreg");
	// The PHY number starts at bit 11 and the register number at bit 6: PHY 1, register 4 gives
	// 0x800 | 0x100 = 0x900.
	lan9118_mac_writereg(sc, LAN9118_MII_ACC, (uint32_t)phy << 11 | (uint32_t)reg << 6);
	mii_wait(sc, "lan9118_miibus_readreg");
	return (int)(lan9118_mac_readreg(sc, LAN9118_MII_DATA) & 0xffff);
}

void
lan9118_miibus_writereg(device_t dev, int phy, int reg, int val)
{
	struct lan9118_softc *sc = (struct lan9118_softc *)device_private(dev);
	mii_wait(sc, "lan9118_miibus_writereg");
	// The value has to be in MII_DATA before the command word goes to MII_ACC.
	lan9118_mac_writereg(sc, LAN9118_MII_DATA, (uint32_t)val);
	lan9118_mac_writereg(sc, LAN9118_MII_ACC,
	    (uint32_t)phy << 11 | (uint32_t)reg << 6 | LAN9118_MII_ACC_WRITE);
	mii_wait(sc, "lan9118_miibus_writereg");
}

// The MII layer calls this when the link's mode changes, so that the MAC's duplex setting follows
// the PHY's.
void
lan9118_miibus_statchg(device_t dev)
{
	struct lan9118_softc *sc = (struct lan9118_softc *)device_private(dev);
	uint32_t cr = lan9118_mac_readreg(sc, LAN9118_MAC_CR);
	// FDPX and RCVOWN are kept opposite: in half duplex the MAC must not take in its own
	// transmissions, while in full duplex it has to receive as it sends.
	if (sc->sc_mii.mii_media_active & IFM_FDX) {
		cr |= LAN9118_MAC_CR_FDPX;
		cr &= ~LAN9118_MAC_CR_RCVOWN;
	} else {
		cr &= ~LAN9118_MAC_CR_FDPX;
		cr |= LAN9118_MAC_CR_RCVOWN;
	}
	lan9118_mac_writereg(sc, LAN9118_MAC_CR, cr);
}

// Picks the PHY by the chosen media's instance: above 0 the external one, otherwise, or with no
// media chosen, the internal one. The PHY clocks are stopped before the switch. Each HW_CFG write
// here replaces the whole register, so its other fields must be set afterwards, as lan9118_init
// does.
int
lan9118_ifm_change(struct ifnet *ifp)
{
	struct lan9118_softc *sc = (struct lan9118_softc *)ifp->if_softc;
	struct mii_data *mii = &sc->sc_mii;
	wr(sc, LAN9118_HW_CFG, LAN9118_HW_CFG_PHY_CLK_OFF);
	delay(1);
	const struct ifmedia_entry *cur = mii->mii_media.ifm_cur;
	if (cur != nullptr && IFM_INST(cur->ifm_media) > 0) {
		wr(sc, LAN9118_HW_CFG, LAN9118_HW_CFG_EXT_PHY);
		delay(1);
		return mii_mediachg(mii);
	}
	mii->mii_media_status = IFM_AVALID;
	mii->mii_media_active = IFM_ETHER;
	wr(sc, LAN9118_HW_CFG, LAN9118_HW_CFG_INT_PHY);
	delay(1);
	// PHY_RST reads back as set until the reset ends. mii_mediachg comes after that, so the mode
	// it programs is not wiped by the reset.
	wr(sc, LAN9118_PMT_CTRL, rd(sc, LAN9118_PMT_CTRL) | LAN9118_PMT_CTRL_PHY_RST);
	(void)poll("lan9118_ifm_change",
	    [sc] { return !(rd(sc, LAN9118_PMT_CTRL) & LAN9118_PMT_CTRL_PHY_RST); });
	return mii_mediachg(mii);
}

void
lan9118_ifm_status(struct ifnet *ifp, struct ifmediareq *ifmr)
{
	struct lan9118_softc *sc = (struct lan9118_softc *)ifp->if_softc;
	// Refreshes the two fields copied below; without it they would show the state at the last
	// poll.
	mii_pollstat(&sc->sc_mii);
	ifmr->ifm_status = sc->sc_mii.mii_media_status;
	ifmr->ifm_active = sc->sc_mii.mii_media_active;
}

// Rebuilds the receive filter from the interface flags and the multicast list. MAC_CR is read and
// changed bit by bit because it also holds the duplex bits and the receiver and transmitter
// enables.
void
lan9118_set_filter(struct lan9118_softc *sc)
{
	struct ethercom *ec = &sc->sc_ec;
	struct ifnet *ifp = &ec->ec_if;
	uint32_t cr = lan9118_mac_readreg(sc, LAN9118_MAC_CR);
	// Promiscuous mode takes in everything, so no hash is computed; the other filter bits stay as
	// they are until a call without IFF_PROMISC rebuilds them.
	if (ifp->if_flags & IFF_PROMISC) {
		lan9118_mac_writereg(sc, LAN9118_MAC_CR, cr | LAN9118_MAC_CR_PRMS);
		return;
	}
	cr &= ~(LAN9118_MAC_CR_BCAST | LAN9118_MAC_CR_HPFILT | LAN9118_MAC_CR_PRMS |
	    LAN9118_MAC_CR_MCPAS);
	// BCAST is a blocking bit: when set, the MAC drops broadcasts, hence the inverted test.
	if (!(ifp->if_flags & IFF_BROADCAST))
		cr |= LAN9118_MAC_CR_BCAST;
	uint32_t hash[2] = {0, 0};
	if (ifp->if_flags & IFF_ALLMULTI) {
		cr |= LAN9118_MAC_CR_MCPAS;
	} else {
		struct ether_multi *enm;
		LIST_FOREACH(enm, &ec->ec_multiaddrs, enm_list) {
			// An entry whose two ends differ is a range of addresses, which the hash cannot
			// express, so all multicast is let in instead.
			if (memcmp(enm->enm_addrlo, enm->enm_addrhi, ETHER_ADDR_LEN) != 0) {
				ifp->if_flags |= IFF_ALLMULTI;
				cr |= LAN9118_MAC_CR_MCPAS;
				break;
			}
			// The top six bits of the CRC number one of 64 filter bits. A CRC of 0x94000000 gives
			// h = 37, which sets bit 5 of hash[1].
			const uint32_t h = ether_crc32_le(enm->enm_addrlo, ETHER_ADDR_LEN) >> 26;
			hash[h >> 5] |= 1u << (h & 0x1f);
			cr |= LAN9118_MAC_CR_HPFILT;
		}
	}
	// The table is written before MAC_CR, so hashing is not switched on with an old table in
	// place.
	if (cr & LAN9118_MAC_CR_HPFILT) {
		lan9118_mac_writereg(sc, LAN9118_HASHH, hash[1]);
		lan9118_mac_writereg(sc, LAN9118_HASHL, hash[0]);
	}
	lan9118_mac_writereg(sc, LAN9118_MAC_CR, cr);
}

// Runs once a second: lan9118_init starts it, it rearms itself, and lan9118_stop ends it. splnet
// keeps other users of the shared MAC command pair out while mii_tick talks to the PHY.
void
lan9118_tick(void *arg)
{
	struct lan9118_softc *sc = (struct lan9118_softc *)arg;
	const int s = splnet();
	mii_tick(&sc->sc_mii);
	callout_reset(&sc->sc_tick, hz, lan9118_tick, sc);
	splx(s);
}

void
lan9118_txintr(struct lan9118_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const char *name = device_xname(sc->sc_dev);
	// Bits 16 to 23 count the status words waiting, and each read of TXSFIFOP removes one, which
	// is what ends the loop.
	while ((rd(sc, LAN9118_TX_FIFO_INF) >> 16) & 0xff) {
		const uint32_t st = rd(sc, LAN9118_TXSFIFOP);
		if (!(st & LAN9118_TXS_ES)) {
			ifp->if_opackets++;
			continue;
		}
		if (st & LAN9118_TXS_LOC)
			printf("%s: Loss Of Carrier\n", name);
		// Carrier sense means nothing to a full-duplex sender, so the bit is ignored there.
		if ((st & LAN9118_TXS_NC) && !(sc->sc_mii.mii_media_active & IFM_FDX))
			printf("%s: No Carrier\n", name);
		if (st & LAN9118_TXS_LCOL)
			printf("%s: Late Collision\n", name);
		// The chip gives a frame up after 16 tries, so that many collisions are counted.
		if (st & LAN9118_TXS_ECOL) {
			printf("%s: Excessive Collision\n", name);
			ifp->if_collisions += 16;
		}
		// Bits 3 to 6 hold the collision count: 0x28 in them prints as 5.
		if (st & 0x78)
			printf("%s: Collision Count: %d\n", name, (int)((st >> 3) & 0xf));
		if (st & LAN9118_TXS_ED)
			printf("%s: Excessive Deferral\n", name);
		if (st & LAN9118_TXS_DEFERRED)
			printf("%s: Deferred\n", name);
		ifp->if_oerrors++;
	}
	// A wholly free data FIFO has nothing left to send, so the watchdog is disarmed.
	// LAN9118_TX_ROOM is also the limit at which lan9118_start stops, so clearing IFF_OACTIVE here
	// lets it write at least one more packet.
	const uint32_t free = rd(sc, LAN9118_TX_FIFO_INF) & 0xffff;
	if (free == LAN9118_TX_DATA_FIFO)
		ifp->if_timer = 0;
	if (free >= LAN9118_TX_ROOM)
		ifp->if_flags &= ~IFF_OACTIVE;
}

// Skips the rest of a frame in the RX data FIFO: short ones by reading
// their words, longer ones by the chip's fast-forward.
void
rx_discard(struct lan9118_softc *sc, int len, bool force_ffwd)
{
	if (len >= RX_FFWD_MIN || force_ffwd) {
		// The bit reads back as set until the skip ends, and the FIFO must not be read before
		// then.
		wr(sc, LAN9118_RX_DP_CTRL, LAN9118_RX_DP_CTRL_FFWD);
		(void)poll("lan9118_rxframe",
		    [sc] { return !(rd(sc, LAN9118_RX_DP_CTRL) & LAN9118_RX_DP_CTRL_FFWD); });
		return;
	}
	for (int i = 0; i < (len + 3) / 4; i++)
		(void)rd(sc, LAN9118_RXDFIFOP);
}

// A status word may carry several error bits and each gets its own message, but lan9118_rxframe
// counts the frame as one input error.
void
rx_errors(struct lan9118_softc *sc, uint32_t st)
{
	static const struct {
		uint32_t bit;
		const char *msg;
	} errs[] = {
		{LAN9118_RXS_LENERR, "Length Error"},
		{LAN9118_RXS_RUNTF, "Runt Frame"},
		{LAN9118_RXS_FTL, "Frame Too Long"},
		{LAN9118_RXS_RWTO, "Receive Watchdog time-out"},
		{LAN9118_RXS_MIIERR, "MII Error"},
		{LAN9118_RXS_DBIT, "Drabbling Bit"},
		{LAN9118_RXS_CS, "Collision Seen"},
		{LAN9118_RXS_CRCERR, "CRC Error"},
	};
	for (const auto &e : errs)
		if (st & e.bit)
			printf("%s: %s\n", device_xname(sc->sc_dev), e.msg);
}

// One frame out of the RX data FIFO whose status word is st.
void
lan9118_rxframe(struct lan9118_softc *sc, uint32_t st)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	// The length, check sequence included, is in bits 16 to 29: a status word of 0x00400000 means
	// 64 bytes.
	const int flen = (int)((st >> 16) & 0x3fff);
	// An unwanted frame still has to leave the data FIFO, or the next status word would be paired
	// with this frame's data. The same holds for the other early returns below.
	if (st & (LAN9118_RXS_ERRS | LAN9118_RXS_ES)) {
		rx_errors(sc, st);
		ifp->if_ierrors++;
		rx_discard(sc, flen, false);
		return;
	}
	// A length no Ethernet frame has would overrun the buffer.
	if (flen < ETHER_HDR_LEN + ETHER_CRC_LEN || flen > RX_MAX_FRAME) {
		ifp->if_ierrors++;
		rx_discard(sc, flen, false);
		return;
	}
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr) {
		ifp->if_ierrors++;
		rx_discard(sc, flen, false);
		return;
	}
	// With the 2-byte offset, a 198-byte frame takes (198 + 5) / 4 = 50 words, or 200 bytes;
	// anything longer gets a cluster.
	if (flen > RX_HDR_ROOM) {
		m_clget(m, M_DONTWAIT);
		if (!(m->m_flags & M_EXT)) {
			m_freem(m);
			ifp->if_ierrors++;
			rx_discard(sc, flen, true);
			return;
		}
	}
	// Has the chip put 2 bytes ahead of the frame, so that the 14-byte Ethernet header ends on a
	// 4-byte boundary.
	wr(sc, LAN9118_RX_CFG, LAN9118_RX_CFG_RXDOFF_2);
	uint32_t *p = mtod(m, uint32_t *);
	// The count covers the offset and the frame, rounded up to words: 61 bytes take (61 + 5) / 4 =
	// 16 reads. The 8 bytes RX_MAX_FRAME leaves spare in a cluster are more than the offset and
	// the rounding need.
	for (int i = 0; i < (flen + 5) / 4; i++)
		p[i] = rd(sc, LAN9118_RXDFIFOP);
	m->m_data = mtod(m, char *) + 2;
	// The check sequence was read into the buffer but is left out of the length handed up.
	m->m_len = m->m_pkthdr.len = flen - ETHER_CRC_LEN;
	m->m_pkthdr.rcvif = ifp;
	// Counting and tapping come before if_input, which takes the mbuf over; it must not be touched
	// afterwards.
	ifp->if_ipackets++;
	if (ifp->if_bpf != nullptr)
		bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
	(*ifp->if_input)(ifp, m);
}

// The packet's buffers as the chip takes them: at least 4 bytes each and
// at most TX_MAX_SEGS after the first.
bool
tx_as_is(struct mbuf *m)
{
	// The first buffer is checked apart because the count covers those after it: a packet of 87
	// buffers passes, one of 88 does not.
	if (m->m_len < 4)
		return false;
	int n = 0;
	for (struct mbuf *b = m->m_next; b != nullptr; b = b->m_next)
		if (b->m_len < 4 || ++n > TX_MAX_SEGS)
			return false;
	return true;
}

// Copies the packet into one new mbuf, with a cluster when it is longer than MHLEN. The caller
// still owns m and frees it either way; null means no buffer was to be had.
struct mbuf *
tx_linearize(struct mbuf *m)
{
	struct mbuf *n = m_gethdr(M_DONTWAIT, MT_DATA);
	if (n == nullptr)
		return nullptr;
	if (m->m_pkthdr.len > (int)MHLEN) {
		m_clget(n, M_DONTWAIT);
		if (!(n->m_flags & M_EXT)) {
			m_freem(n);
			return nullptr;
		}
	}
	m_copydata(m, 0, m->m_pkthdr.len, mtod(n, void *));
	n->m_len = n->m_pkthdr.len = m->m_pkthdr.len;
	return n;
}

// Each buffer goes out behind two command words: its length, byte offset and first/last marks,
// then the packet's total length. The caller must have checked for room beforehand and still owns
// the mbufs.
void
tx_write(struct lan9118_softc *sc, struct mbuf *m0)
{
	const uint32_t total = (uint32_t)m0->m_pkthdr.len;
	for (struct mbuf *m = m0; m != nullptr; m = m->m_next) {
		const uintptr_t addr = (uintptr_t)mtod(m, uint8_t *);
		const uint32_t off = (uint32_t)(addr & 3);
		uint32_t a = (uint32_t)m->m_len | off << 16;
		if (m == m0)
			a |= LAN9118_TXCA_FIRST;
		if (m->m_next == nullptr)
			a |= LAN9118_TXCA_LAST;
		wr(sc, LAN9118_TXDFIFOP, a);
		wr(sc, LAN9118_TXDFIFOP, total);
		// The FIFO takes whole words, so reading starts at the aligned address below the data, and
		// the offset in the command word tells the chip which bytes to pass over. 61 bytes at an
		// address ending in 2 give (61 + 2 + 3) / 4 = 16 words.
		const uint32_t *w = (const uint32_t *)(addr - off);
		for (uint32_t i = 0; i < ((uint32_t)m->m_len + off + 3) / 4; i++)
			wr(sc, LAN9118_TXDFIFOP, w[i]);
	}
}

} // namespace

// Returns EINVAL when the byte-order test register reads wrong and ETIMEDOUT when the MAC stays
// busy; in both cases neither the interface nor a PHY has been registered yet.
int
lan9118_attach(struct lan9118_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const char *name = device_xname(sc->sc_dev);
	// The word order has to be set before the test register is read, or the comparison below would
	// fail on a swapped bus.
	if (sc->sc_flags & LAN9118_FLAGS_SWAP)
		wr(sc, LAN9118_WORD_SWAP, LAN9118_WORD_SWAP_SWAPPED);
	if (rd(sc, LAN9118_BYTE_TEST) != LAN9118_BYTE_TEST_VALUE) {
		aprint_error(": failed to detect chip\n");
		return EINVAL;
	}
	const uint32_t idr = rd(sc, LAN9118_ID_REV);
	sc->sc_id = (uint16_t)(idr >> 16);
	sc->sc_rev = (uint16_t)idr;
	// Turns the id into the printed part number: 0x117 prints as LAN9117, 0x115a becomes 0x115 +
	// 0x100 and prints as LAN9215, and other ids show their low 12 bits.
	unsigned shown = sc->sc_id & 0xfff;
	if (sc->sc_id >= 0x115 && sc->sc_id <= 0x118)
		shown = sc->sc_id;
	else if (sc->sc_id >= 0x115a && sc->sc_id <= 0x118a)
		shown = (unsigned)(sc->sc_id >> 4) + 0x100;
	aprint_normal(": SMSC LAN9%03x Rev %d\n", shown, sc->sc_rev);
	if (sc->sc_flags & LAN9118_FLAGS_SWAP)
		aprint_normal_dev(sc->sc_dev, "byte swap mode\n");
	if (!csr_wait(sc, "lan9118_attach"))
		return ETIMEDOUT;
	// The address registers are read back low byte first: lo 0x33221100 with hi 0x5544 gives
	// 00:11:22:33:44:55. Without an EEPROM the address already in sc_enaddr stands.
	if (!(sc->sc_flags & LAN9118_FLAGS_NO_EEPROM)) {
		const uint32_t lo = lan9118_mac_readreg(sc, LAN9118_ADDRL);
		const uint32_t hi = lan9118_mac_readreg(sc, LAN9118_ADDRH);
		for (int i = 0; i < 4; i++)
			sc->sc_enaddr[i] = (uint8_t)(lo >> (8 * i));
		sc->sc_enaddr[4] = (uint8_t)hi;
		sc->sc_enaddr[5] = (uint8_t)(hi >> 8);
	}
	aprint_normal_dev(sc->sc_dev, "MAC address %s\n", ether_sprintf(sc->sc_enaddr));

	sc->sc_afc_cfg = LAN9118_AFC_CFG_DEFAULT;
	strlcpy(ifp->if_xname, name, IFNAMSIZ);
	ifp->if_softc = sc;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_start = lan9118_start;
	ifp->if_ioctl = lan9118_ioctl;
	ifp->if_init = lan9118_init;
	ifp->if_stop = lan9118_stop;
	ifp->if_watchdog = lan9118_watchdog;
	ifp->if_mtu = ETHERMTU;
	if (ifp->if_snd.ifq_maxlen == 0)
		ifp->if_snd.ifq_maxlen = 50;

	// These hooks must be in place before mii_attach, which probes for PHYs through them.
	struct mii_data *mii = &sc->sc_mii;
	mii->mii_ifp = ifp;
	mii->mii_readreg = lan9118_miibus_readreg;
	mii->mii_writereg = lan9118_miibus_writereg;
	mii->mii_statchg = lan9118_miibus_statchg;
	sc->sc_ec.ec_mii = mii;
	ifmedia_init(&mii->mii_media, 0, lan9118_ifm_change, lan9118_ifm_status);
	mii_attach(sc->sc_dev, mii, 0xffffffff, 1, -1, 0);
	const bool ext_capable = sc->sc_id == 0x115 || sc->sc_id == 0x117 ||
	    sc->sc_id == 0x115a || sc->sc_id == 0x117a;
	if (ext_capable && (rd(sc, LAN9118_HW_CFG) & LAN9118_HW_CFG_EXT_PHY_DET)) {
		wr(sc, LAN9118_HW_CFG, LAN9118_HW_CFG_PHY_CLK_OFF);
		delay(1);
		wr(sc, LAN9118_HW_CFG, LAN9118_HW_CFG_EXT_PHY);
		delay(1);
		// The internal PHY at address 1 was probed first and is passed over here, so external ones
		// get the later instances that lan9118_ifm_change looks for.
		mii_attach(sc->sc_dev, mii, 0xffffffff, 0, -1, 0);
		for (int phy = 2; phy < 32; phy++)
			mii_attach(sc->sc_dev, mii, 0xffffffff, phy, -1, 0);
	}
	// Without a PHY driver for what answered there is no media to choose.
	if (LIST_FIRST(&mii->mii_phys) == nullptr) {
		ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_NONE, 0, nullptr);
		ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_NONE);
	} else {
		ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_AUTO);
	}
	if_attach(ifp);
	ether_ifattach(ifp, sc->sc_enaddr);
	callout_init(&sc->sc_tick, 0);
	rnd_attach_source(&sc->sc_rnd_source, name, RND_TYPE_NET, 0);
	return 0;
}

// Wakes and resets the chip, then sets the address, PHY, FIFOs and interrupts before the MAC is
// enabled. On EBUSY or ETIMEDOUT it returns early with the interface flags unchanged.
int
lan9118_init(struct ifnet *ifp)
{
	struct lan9118_softc *sc = (struct lan9118_softc *)ifp->if_softc;
	const int s = splnet();
	int tries = 0;
	while (!(rd(sc, LAN9118_PMT_CTRL) & LAN9118_PMT_CTRL_READY)) {
		// Each try sleeps one tick, so the limit is about 5 seconds.
		if (++tries > 5 * hz) {
			splx(s);
			return EBUSY;
		}
		// Any write to the byte-order test register wakes the chip.
		wr(sc, LAN9118_BYTE_TEST, 0xbad0c0de);
		(void)tsleep(sc, 0, "lan9118_pmt_ready", 1);
	}
	wr(sc, LAN9118_HW_CFG, LAN9118_HW_CFG_SRST);
	bool reset_timeout = false;
	// The reset ends when SRST clears or when SRST_TO reports that the chip gave up. The poll
	// stops at either, and the flag tells the two apart afterwards.
	const bool reset_done = poll("lan9118_init", [sc, &reset_timeout] {
		const uint32_t hw = rd(sc, LAN9118_HW_CFG);
		reset_timeout = (hw & LAN9118_HW_CFG_SRST_TO) != 0;
		return reset_timeout || !(hw & LAN9118_HW_CFG_SRST);
	});
	if (reset_timeout)
		printf("%s: soft reset timeouted out\n", device_xname(sc->sc_dev));
	if (!reset_done || reset_timeout) {
		splx(s);
		return ETIMEDOUT;
	}
	// The reset undoes the word order set in lan9118_attach.
	if (sc->sc_flags & LAN9118_FLAGS_SWAP)
		wr(sc, LAN9118_WORD_SWAP, LAN9118_WORD_SWAP_SWAPPED);
	(void)poll("lan9118_init", [sc] { return !(rd(sc, LAN9118_E2P_CMD) & LAN9118_E2P_CMD_BUSY); });
	// With no address loaded from an EEPROM, sc_enaddr is written in the layout lan9118_attach
	// reads: bytes 0 to 3 in ADDRL from the low end, 4 and 5 in ADDRH.
	if (!(rd(sc, LAN9118_E2P_CMD) & LAN9118_E2P_CMD_LOADED)) {
		const uint8_t *a = sc->sc_enaddr;
		lan9118_mac_writereg(sc, LAN9118_ADDRL, (uint32_t)a[0] | (uint32_t)a[1] << 8 |
		    (uint32_t)a[2] << 16 | (uint32_t)a[3] << 24);
		lan9118_mac_writereg(sc, LAN9118_ADDRH, (uint32_t)a[4] | (uint32_t)a[5] << 8);
	}
	const struct ifmedia_entry *cur = sc->sc_mii.mii_media.ifm_cur;
	if (cur != nullptr && (cur->ifm_media & FLOW_CONTROL_MEDIA)) {
		lan9118_mac_writereg(sc, LAN9118_FLOW, LAN9118_FLOW_DEFAULT);
		wr(sc, LAN9118_AFC_CFG, sc->sc_afc_cfg);
	}
	(void)lan9118_ifm_change(ifp);
	// This follows lan9118_ifm_change, whose plain HW_CFG writes would wipe the FIFO size field.
	// Reading the register first keeps the PHY selection made there.
	wr(sc, LAN9118_HW_CFG, (rd(sc, LAN9118_HW_CFG) & ~LAN9118_HW_CFG_TX_FIF_MASK) | 5u << 16);
	wr(sc, LAN9118_GPIO_CFG, LAN9118_GPIO_CFG_LEDS);
	wr(sc, LAN9118_IRQ_CFG, LAN9118_IRQ_CFG_IRQ_EN);
	// Writing the status bits back clears them, so old events do not interrupt as soon as INT_EN
	// is set.
	wr(sc, LAN9118_INT_STS, rd(sc, LAN9118_INT_STS));
	wr(sc, LAN9118_FIFO_INT, 0);
	wr(sc, LAN9118_INT_EN, LAN9118_INT_RUNNING);
	wr(sc, LAN9118_RX_CFG, LAN9118_RX_CFG_RXDOFF_2);
	wr(sc, LAN9118_TX_CFG, LAN9118_TX_CFG_TX_ON);
	lan9118_mac_writereg(sc, LAN9118_MAC_CR,
	    lan9118_mac_readreg(sc, LAN9118_MAC_CR) | LAN9118_MAC_CR_RXEN_TXEN);
	lan9118_set_filter(sc);
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	callout_reset(&sc->sc_tick, hz, lan9118_tick, sc);
	splx(s);
	return 0;
}

void
lan9118_stop(struct ifnet *ifp, int)
{
	struct lan9118_softc *sc = (struct lan9118_softc *)ifp->if_softc;
	const int s = splnet();
	wr(sc, LAN9118_INT_EN, 0);
	// Each direction is told to stop and waited for before its FIFO is dumped, so the chip is not
	// still using the FIFO being emptied.
	wr(sc, LAN9118_TX_CFG, LAN9118_TX_CFG_STOP_TX);
	(void)poll("lan9118_stop", [sc] { return !(rd(sc, LAN9118_TX_CFG) & 0x3); });
	wr(sc, LAN9118_TX_CFG, LAN9118_TX_CFG_DUMP);
	lan9118_mac_writereg(sc, LAN9118_MAC_CR,
	    lan9118_mac_readreg(sc, LAN9118_MAC_CR) & ~LAN9118_MAC_CR_RXEN_TXEN);
	(void)poll("lan9118_stop",
	    [sc] { return (rd(sc, LAN9118_INT_STS) & LAN9118_INT_RXSTOP_INT) != 0; });
	wr(sc, LAN9118_RX_CFG, LAN9118_RX_CFG_RX_DUMP);
	callout_stop(&sc->sc_tick);
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	splx(s);
}

// Moves packets from if_snd to the chip until the queue is empty or room runs short. IFF_OACTIVE
// then keeps later calls out until lan9118_txintr finds room again.
void
lan9118_start(struct ifnet *ifp)
{
	struct lan9118_softc *sc = (struct lan9118_softc *)ifp->if_softc;
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING)
		return;
	const int s = splnet();
	bool sent = false;
	while (ifp->if_snd.ifq_head != nullptr) {
		if ((rd(sc, LAN9118_TX_FIFO_INF) & 0xffff) < LAN9118_TX_ROOM) {
			ifp->if_flags |= IFF_OACTIVE;
			break;
		}
		struct mbuf *m = IF_DEQUEUE(&ifp->if_snd);
		// The original is freed whether or not the copy succeeds. Without a copy the packet is
		// dropped as an output error and the loop goes on to the next.
		if (!tx_as_is(m)) {
			struct mbuf *n = tx_linearize(m);
			m_freem(m);
			if (n == nullptr) {
				ifp->if_oerrors++;
				continue;
			}
			m = n;
		}
		tx_write(sc, m);
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
		// The data has been copied into the chip's FIFO, so the mbuf can go without waiting for
		// the frame to be sent.
		m_freem(m);
		sent = true;
	}
	if (sent)
		ifp->if_timer = 5;
	splx(s);
}

int
lan9118_intr(void *arg)
{
	struct lan9118_softc *sc = (struct lan9118_softc *)arg;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const char *name = device_xname(sc->sc_dev);
	uint32_t last = 0;
	for (;;) {
		const uint32_t st = rd(sc, LAN9118_INT_STS) & rd(sc, LAN9118_INT_EN);
		if (st == 0)
			break;
		// Events are acknowledged before they are handled, so one that arrives meanwhile sets its
		// bit again and brings another round.
		wr(sc, LAN9118_INT_STS, st);
		if (st & LAN9118_INT_RXE) {
			ifp->if_ierrors++;
			printf("%s: Receive Error\n", name);
		}
		if (st & LAN9118_INT_TSFL)
			lan9118_txintr(sc);
		if (st & LAN9118_INT_RXDF_INT) {
			ifp->if_ierrors++;
			printf("%s: RX Dropped Frame Interrupt\n", name);
		}
		if (st & LAN9118_INT_RSFF) {
			ifp->if_ierrors++;
			printf("%s: RX Status FIFO Full\n", name);
		}
		if (st & LAN9118_INT_RSFL) {
			// Status words and frames come in the same order, so lan9118_rxframe has to take or
			// discard its frame before the next status word is read.
			while ((rd(sc, LAN9118_RX_FIFO_INF) >> 16) & 0xff) {
				last = rd(sc, LAN9118_RXSFIFOP);
				lan9118_rxframe(sc, last);
			}
		}
	}
	// Picks up packets queued while IFF_OACTIVE was set; lan9118_start returns at once if there is
	// still no room.
	if (ifp->if_snd.ifq_head != nullptr)
		lan9118_start(ifp);
	rnd_add_uint32(&sc->sc_rnd_source, last);
	return 0;
}

int
lan9118_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct lan9118_softc *sc = (struct lan9118_softc *)ifp->if_softc;
	const int s = splnet();
	int error = 0;
	switch (cmd) {
	case SIOCSIFFLAGS:
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		// IFF_UP is what is asked for and IFF_RUNNING what the chip is doing. When they differ the
		// chip is stopped or started; when both are set, a filter update is enough.
		switch (ifp->if_flags & (IFF_UP | IFF_RUNNING)) {
		case IFF_RUNNING:
			lan9118_stop(ifp, 0);
			break;
		case IFF_UP | IFF_RUNNING:
			lan9118_set_filter(sc);
			break;
		case IFF_UP:
			error = lan9118_init(ifp);
			break;
		default:
			break;
		}
		break;
	case SIOCSIFMEDIA:
	case SIOCGIFMEDIA:
		error = ifmedia_ioctl(ifp, (struct ifreq *)data, &sc->sc_mii.mii_media, cmd);
		break;
	default:
		error = ether_ioctl(ifp, cmd, data);
		// ENETRESET means the multicast list changed and the filter must follow, which is no error
		// to the caller. A stopped interface gets its filter from lan9118_init later.
		if (error == ENETRESET) {
			if (ifp->if_flags & IFF_RUNNING)
				lan9118_set_filter(sc);
			error = 0;
		}
		break;
	}
	splx(s);
	return error;
}

// Runs when if_timer, set to 5 by lan9118_start, expires before the data FIFO drains. Finished
// frames are collected first, so that they are counted before lan9118_init resets the chip.
void
lan9118_watchdog(struct ifnet *ifp)
{
	struct lan9118_softc *sc = (struct lan9118_softc *)ifp->if_softc;
	lan9118_txintr(sc);
	printf("%s: watchdog timeout\n", device_xname(sc->sc_dev));
	ifp->if_oerrors++;
	(void)lan9118_init(ifp);
}
