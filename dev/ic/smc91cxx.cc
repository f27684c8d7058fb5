// The SMC91C9x/91C1xx Ethernet core: attach with the chip's identity,
// buffer size and media (the built-in EPH or an MII PHY), set-up, one
// transmit allocation in flight from the chip's memory manager, received
// packets copied out of the chip's memory, and one interrupt handler.
// Front ends fill the register window and hooks, then call
// smc91cxx_attach.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/timevar.h"
#include "sys/mbuf.h"
#include "sys/rnd.h"
#include "sys/syslog.h"
#include "sys/time.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "netinet/if_inarp.h"
#include "dev/mii/miivar.h"
#include "dev/mii/mii_bitbang.h"
#include "dev/ic/smc91cxxreg.h"
#include "dev/ic/smc91cxxvar.h"
#include "lib/libkern/libkern.h"

// Chip registers sit in banks behind one select register, and the working bank is 2, with the
// interrupt, memory manager and FIFO registers. smc91cxx_init resets and programs the chip, then
// calls smc91cxx_start, which loads queued frames until the queue is empty, no chip memory is free
// or received packets wait. smc91cxx_intr serves events with the chip's interrupts masked and
// calls smc91cxx_start again before it unmasks them. The two share sc_intmask, the interrupts
// wanted, and sc_txpacketno, which carries an allocation from the interrupt to the frame that
// waited for it. A timer armed for output leads to the watchdog, which stops the chip and sets it
// up anew.
const char *const smc91cxx_idstrs[16] = {
	nullptr, nullptr, nullptr, "SMC91C90/91C92", "SMC91C94/91C96", "SMC91C95", nullptr,
	"SMC91C100", "SMC91C100FD", "SMC91C111", nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr,
};

namespace {

// Frames without their check sequence: the shortest the wire takes and
// the longest sent.
constexpr int SMC_MIN_FRAME = 60, SMC_MAX_FRAME = 1514;
// Polls of the allocation result before output waits for its interrupt.
constexpr int SMC_ALLOC_POLLS = 1000;
// Polls of the memory manager's busy bit: a chip that stays busy longer
// is taken for gone.
constexpr int SMC_MMU_POLLS = 100000;

inline uint16_t
rd2(struct smc91cxx_softc *sc, bus_size_t o)
{
	return bus_space_read_2(sc->sc_bst, sc->sc_bsh, o);
}

inline uint8_t
rd1(struct smc91cxx_softc *sc, bus_size_t o)
{
	return bus_space_read_1(sc->sc_bst, sc->sc_bsh, o);
}

inline void
wr2(struct smc91cxx_softc *sc, bus_size_t o, uint16_t v)
{
	bus_space_write_2(sc->sc_bst, sc->sc_bsh, o, v);
}

inline void
wr1(struct smc91cxx_softc *sc, bus_size_t o, uint8_t v)
{
	bus_space_write_1(sc->sc_bst, sc->sc_bsh, o, v);
}

// Offsets mean different registers in different banks, so the right bank must be current before an
// access. write_mask, mmu_wait and rx_fifo_empty expect bank 2 and do not select it themselves.
inline void
select_bank(struct smc91cxx_softc *sc, int bank)
{
	wr2(sc, BANK_SELECT_REG_W, (uint16_t)bank);
}

// Early receive is never enabled; the mask written must not hold it.
void
write_mask(struct smc91cxx_softc *sc, uint8_t mask)
{
	KASSERT((mask & IM_ERCV_INT) == 0);
	wr1(sc, INTR_MASK_REG_B, mask);
	KASSERT((rd1(sc, INTR_MASK_REG_B) & IM_ERCV_INT) == 0);
}

// Waits out the memory manager; false when the chip reads as gone or
// never finishes.
bool
mmu_wait(struct smc91cxx_softc *sc)
{
	for (int i = 0; i < SMC_MMU_POLLS; i++) {
		const uint16_t v = rd2(sc, MMU_CMD_REG_W);
		// All ones is what the bus returns when no card drives it, so further polling would be
		// pointless.
		if (v == 0xffff)
			return false;
		if ((v & MMUCR_BUSY) == 0)
			return true;
	}
	return false;
}

// A removed card reads as all ones, which counts as empty here and so ends the receive loop in
// smc91cxx_read.
bool
rx_fifo_empty(struct smc91cxx_softc *sc)
{
	return (rd2(sc, FIFO_PORTS_REG_W) & FIFO_REMPTY) != 0;
}

// Runs from inside the bit-bang library, with bank 3 already selected by smc91cxx_mii_readreg or
// smc91cxx_mii_writereg.
uint32_t
mii_bitbang_read(device_t self)
{
	struct smc91cxx_softc *sc = (struct smc91cxx_softc *)device_private(self);
	return rd2(sc, MGMT_REG_W);
}

void
mii_bitbang_write(device_t self, uint32_t val)
{
	struct smc91cxx_softc *sc = (struct smc91cxx_softc *)device_private(self);
	wr2(sc, MGMT_REG_W, (uint16_t)val);
}

const struct mii_bitbang_ops smc91cxx_mii_bitbang_ops = {
	mii_bitbang_read,
	mii_bitbang_write,
	{MR_MDO, MR_MDI, MR_MCLK, MR_MDOE, 0},
};

void
smc91cxx_tick(void *arg)
{
	struct smc91cxx_softc *sc = (struct smc91cxx_softc *)arg;
	if ((sc->sc_flags & SMC_FLAGS_HAS_MII) == 0)
		panic("smc91cxx_tick");
	// An inactive device leaves before the callout is set again, so the once-a-second cycle ends
	// by itself.
	if (!device_is_active(sc->sc_dev))
		return;
	const int s = splnet();
	mii_tick(&sc->sc_mii);
	splx(s);
	callout_reset(&sc->sc_mii_callout, hz, smc91cxx_tick, sc);
}

// The frame in 16-bit words, first byte low, a byte carried across mbuf
// boundaries; a last odd byte goes alone.
void
smc91cxx_copy_tx_frame(struct smc91cxx_softc *sc, struct mbuf *m0)
{
	// Holds the low byte of an unfinished word, 0 to 255, or -1 for none. Mbufs of 3 and 2 bytes,
	// A B C and D E, go out as the word A B, the word C D across the boundary, and E as a single
	// byte.
	int left = -1;
	for (struct mbuf *m = m0; m != nullptr; m = m->m_next) {
		KASSERTMSG(m->m_len >= 0, "smc91cxx_copy_tx_frame: negative len");
		const uint8_t *p = mtod(m, const uint8_t *);
		const uint8_t *lim = p + m->m_len;
		if (p == lim)
			continue;
		if (left >= 0) {
			wr2(sc, DATA_REG_W, (uint16_t)(left | *p++ << 8));
			left = -1;
		}
		while (lim - p >= 2) {
			wr2(sc, DATA_REG_W, (uint16_t)(p[0] | p[1] << 8));
			p += 2;
		}
		if (p != lim)
			left = *p++;
		KASSERTMSG(p == lim, "smc91cxx_copy_tx_frame: p != lim");
	}
	if (left >= 0)
		wr1(sc, DATA_REG_B, (uint8_t)left);
}

// Receives until the chip's receive queue is empty.
void
smc91cxx_read(struct smc91cxx_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	do {
		// Points the data register at the received packet and lets it step on with each read. The
		// status and the byte count come first and the frame follows, so the reads below must keep
		// this order.
		wr2(sc, POINTER_REG_W, PTR_RCV | PTR_AUTOINC | PTR_READ);
		uint16_t status, count;
		if (sc->sc_flags & SMC_FLAGS_32BIT_READ) {
			// One 32-bit read takes both words, the status in the low half and the count in the
			// high half.
			const uint32_t v = bus_space_read_4(sc->sc_bst, sc->sc_bsh, DATA_REG_W);
			status = (uint16_t)v;
			count = (uint16_t)(v >> 16);
		} else {
			status = rd2(sc, DATA_REG_W);
			count = rd2(sc, DATA_REG_W);
		}
		count &= RS_COUNT_MASK;
		struct mbuf *m = nullptr;
		// The count sets the length of the copy below, so its range is checked before it is used.
		if (count < SMC_RX_MIN_COUNT || count > SMC_RX_MAX_COUNT || (status & RS_ERRORS)) {
			ifp->if_ierrors++;
			goto out;
		}
		{
			// The count covers more than the frame, so the overhead is taken off; the odd-frame
			// bit then adds one last byte.
			int packetlen = count - SMC_PACKET_OVERHEAD;
			if (status & RS_ODDFRAME)
				packetlen++;
			m = m_gethdr(M_DONTWAIT, MT_DATA);
			// Even without an mbuf the path goes through out, where the packet's chip memory is
			// released; otherwise the loop would meet the same packet again.
			if (m == nullptr)
				goto out;
			m->m_pkthdr.rcvif = ifp;
			m->m_pkthdr.len = packetlen;
			m_clget(m, M_DONTWAIT);
			if ((m->m_flags & M_EXT) == 0) {
				m_freem(m);
				ifp->if_ierrors++;
				aprint_error_dev(sc->sc_dev,
				    "can't allocate cluster for incoming packet\n");
				goto out;
			}
			uint8_t *data;
			if (sc->sc_flags & SMC_FLAGS_32BIT_READ) {
				data = (uint8_t *)roundup2((uintptr_t)mtod(m, uint8_t *), 4);
				m->m_data = (char *)data;
				uint32_t *dp = (uint32_t *)(void *)data;
				// Rounded up to whole 32-bit reads: 61 bytes take 15 reads and one more, which
				// store 64 bytes, of which m_len covers 61.
				int n = packetlen / 4;
				if (packetlen & 3)
					n++;
				for (int i = 0; i < n; i++)
					dp[i] = bus_space_read_4(sc->sc_bst, sc->sc_bsh, DATA_REG_W);
			} else {
				// The byte after the Ethernet header on a word boundary.
				data = (uint8_t *)roundup2((uintptr_t)mtod(m, uint8_t *) +
				    ETHER_HDR_LEN, 4) - ETHER_HDR_LEN;
				// With the mbuf data at an address ending in 0, 14 rounds up to 16, and less the
				// 14-byte header that gives 2: the header starts at 2 and the payload at 16.
				m->m_data = (char *)data;
				uint16_t *dp = (uint16_t *)(void *)data;
				for (int i = 0; i < packetlen / 2; i++)
					dp[i] = rd2(sc, DATA_REG_W);
				if (packetlen & 1)
					data[packetlen - 1] = rd1(sc, DATA_REG_B);
			}
			KASSERT(trunc_page((uintptr_t)data) ==
			    trunc_page((uintptr_t)data + packetlen - 1));
			m->m_len = packetlen;
			ifp->if_ipackets++;
			const struct ether_header *eh = (const struct ether_header *)data;
			// The interface is simplex, so frames it sent itself are not passed up when
			// promiscuous mode picks them up again.
			if ((ifp->if_flags & IFF_PROMISC) && memcmp(eh->ether_shost,
			    CLLADDR(ifp->if_sadl), ETHER_ADDR_LEN) == 0) {
				// Our own frame, echoed by the wire.
				m_freem(m);
				goto out;
			}
			if (ifp->if_bpf != nullptr)
				bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
			(*ifp->if_input)(ifp, m);
		}
	out:
		(void)mmu_wait(sc);
		// Dropped and delivered packets alike end here. The memory manager must be idle before it
		// takes a command, hence the wait above. This one takes the packet off the queue and frees
		// its memory, so the loop's test looks at the next packet.
		wr2(sc, MMU_CMD_REG_W, MMUCR_REMOVE_RELEASE);
	} while (!rx_fifo_empty(sc));
}

} // namespace

void
smc91cxx_attach(struct smc91cxx_softc *sc, const uint8_t *enaddr)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	device_t dev = sc->sc_dev;
	const char *name = device_xname(dev);

	// The bank register carries a fixed signature. Without it the attach ends before the interface
	// exists and without SMC_FLAGS_ATTACHED, so smc91cxx_detach has nothing to undo.
	uint16_t tmp = rd2(sc, BANK_SELECT_REG_W);
	if ((tmp & BSR_DETECT_MASK) != BSR_DETECT_VALUE) {
		aprint_error_dev(dev, "failed to detect chip, bsr=%04x\n", tmp);
		return;
	}
	// Interrupts, receiver and transmitter are turned off before the chip is examined further.
	smc91cxx_stop(sc);

	select_bank(sc, 3);
	tmp = rd2(sc, REVISION_REG_W);
	sc->sc_chipid = (uint8_t)((tmp & REVISION_CHIPID_MASK) >> REVISION_CHIPID_SHIFT);
	const char *idstr = smc91cxx_idstrs[sc->sc_chipid];
	printf("%s: ", name);
	if (idstr != nullptr)
		printf("%s, ", idstr);
	else
		printf("unknown chip id %d, ", sc->sc_chipid);
	printf("revision %d, ", tmp & REVISION_REVISION_MASK);

	select_bank(sc, 0);
	uint32_t mult;
	if (sc->sc_chipid == CHIP_91C111)
		mult = 2048;
	else
		mult = ((rd2(sc, MEMORY_CFG_REG_W) & MCR_MEM_MULT_MASK) >> MCR_MEM_MULT_SHIFT) * 256u;
	// The page count is 8 bits wide, and 0xff is taken as 256. With a multiplier field of 1, a
	// page is 256 bytes and 0xff gives 256 * 256 = 65536 bytes.
	uint32_t pages = rd2(sc, MEMORY_INFO_REG_W) & 0xff;
	if (pages == 0xff)
		pages = 256;
	char pbuf[9];
	(void)format_bytes(pbuf, sizeof pbuf, (uint64_t)mult * pages);
	printf("buffer size: %s\n", pbuf);

	select_bank(sc, 1);
	uint8_t myea[ETHER_ADDR_LEN];
	// An address from the caller takes precedence. Otherwise it is read from the chip, two bytes
	// to a word with the first in the low half, the same layout smc91cxx_init uses to write it.
	if (enaddr != nullptr) {
		memcpy(myea, enaddr, ETHER_ADDR_LEN);
	} else {
		for (int i = 0; i < ETHER_ADDR_LEN; i += 2) {
			const uint16_t w = rd2(sc, IAR_ADDR0_REG_W + (bus_size_t)i);
			myea[i] = (uint8_t)w;
			myea[i + 1] = (uint8_t)(w >> 8);
		}
	}
	printf("%s: MAC address %s, ", name, ether_sprintf(myea));

	strlcpy(ifp->if_xname, name, IFNAMSIZ);
	ifp->if_softc = sc;
	ifp->if_start = smc91cxx_start;
	ifp->if_ioctl = smc91cxx_ioctl;
	ifp->if_watchdog = smc91cxx_watchdog;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_NOTRAILERS | IFF_MULTICAST;
	ifp->if_mtu = ETHERMTU;
	// A queue limit set before the attach is kept.
	if (ifp->if_snd.ifq_maxlen == 0)
		ifp->if_snd.ifq_maxlen = 50;
	if_attach(ifp);
	ether_ifattach(ifp, myea);

	struct mii_data *mii = &sc->sc_mii;
	mii->mii_ifp = ifp;
	mii->mii_readreg = smc91cxx_mii_readreg;
	mii->mii_writereg = smc91cxx_mii_writereg;
	mii->mii_statchg = smc91cxx_statchg;
	sc->sc_ec.ec_mii = mii;
	ifmedia_init(&mii->mii_media, (int)0xf0000000, smc91cxx_mediachange, smc91cxx_mediastatus);

	select_bank(sc, 1);
	tmp = rd2(sc, CONFIG_REG_W);
	const bool mii_chip = sc->sc_chipid == CHIP_91100 || sc->sc_chipid == CHIP_91100FD ||
	    sc->sc_chipid == CHIP_91C111;
	// The chip type alone does not decide: the configuration register must also have the MII
	// selected.
	if (mii_chip && (tmp & CR_MII_SELECT)) {
		printf("default media MII");
		if (sc->sc_chipid == CHIP_91C111) {
			const bool external = (tmp & CR_AUI_SELECT) != 0;
			printf(" (%s PHY)\n", external ? "external" : "internal");
			sc->sc_internal_phy = !external;
		} else {
			printf("\n");
		}
		mii_attach(dev, mii, sc->sc_chipid == CHIP_91100 ? 0xae08 : 0xfe08, -1, -1, 0);
		// With no PHY found, a "none" entry is added so that there is a medium to select.
		// SMC_FLAGS_HAS_MII is set in either case.
		if (LIST_FIRST(&mii->mii_phys) == nullptr) {
			ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_NONE, 0, nullptr);
			ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_NONE);
		} else {
			ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_AUTO);
		}
		sc->sc_flags |= SMC_FLAGS_HAS_MII;
	} else if (sc->sc_chipid == CHIP_91C111) {
		// Attached to the interface layer, not marked attached: no
		// media and no entropy source.
		printf("EPH interface in low power mode\n");
		sc->sc_internal_phy = 0;
		return;
	} else {
		const bool aui = (tmp & CR_AUI_SELECT) != 0;
		printf("default media %s\n", aui ? "AUI" : "UTP");
		ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_10_T, 0, nullptr);
		ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_10_5, 0, nullptr);
		ifmedia_set(&mii->mii_media, IFM_ETHER | (aui ? IFM_10_5 : IFM_10_T));
	}

	rnd_attach_source(&sc->rnd_source, name, RND_TYPE_NET, 0);
	callout_init(&sc->sc_mii_callout, 0);
	// Set last, because smc91cxx_detach takes this flag as proof that the media, the entropy
	// source and the callout exist.
	sc->sc_flags |= SMC_FLAGS_ATTACHED;
}

int
smc91cxx_set_media(struct smc91cxx_softc *sc, int media)
{
	// A disabled device's registers are left alone and the call succeeds; smc91cxx_init applies
	// the current media entry once the device is in use.
	if (!SMC_IS_ENABLED(sc))
		return 0;
	if ((media & IFM_NMASK) != IFM_ETHER)
		return EINVAL;
	int error = 0;
	if (sc->sc_flags & SMC_FLAGS_HAS_MII) {
		error = mii_mediachg(&sc->sc_mii);
		// ENXIO from the MII layer does not count as a failure.
		if (error == ENXIO)
			error = 0;
	}
	switch (IFM_SUBTYPE(media)) {
	case IFM_10_T:
	case IFM_10_5: {
		select_bank(sc, 1);
		uint16_t cfg = rd2(sc, CONFIG_REG_W);
		if (IFM_SUBTYPE(media) == IFM_10_5)
			cfg |= CR_AUI_SELECT;
		else
			cfg &= (uint16_t)~CR_AUI_SELECT;
		// Read, changed and written back, so the other configuration bits stay as they were; the
		// port then gets 20 ms to settle.
		wr2(sc, CONFIG_REG_W, cfg);
		delay(20000);
		return error;
	}
	default:
		return EINVAL;
	}
}

int
smc91cxx_mediachange(struct ifnet *ifp)
{
	struct smc91cxx_softc *sc = (struct smc91cxx_softc *)ifp->if_softc;
	return smc91cxx_set_media(sc, sc->sc_mii.mii_media.ifm_media);
}

void
smc91cxx_mediastatus(struct ifnet *ifp, struct ifmediareq *req)
{
	struct smc91cxx_softc *sc = (struct smc91cxx_softc *)ifp->if_softc;
	// A disabled device cannot be asked, so it reports no medium and no link status.
	if (!SMC_IS_ENABLED(sc)) {
		req->ifm_active = IFM_ETHER | IFM_NONE;
		req->ifm_status = 0;
		return;
	}
	if (sc->sc_flags & SMC_FLAGS_HAS_MII) {
		mii_pollstat(&sc->sc_mii);
		req->ifm_status = sc->sc_mii.mii_media_status;
		req->ifm_active = sc->sc_mii.mii_media_active;
		return;
	}
	select_bank(sc, 1);
	const uint16_t cfg = rd2(sc, CONFIG_REG_W);
	req->ifm_active = IFM_ETHER | ((cfg & CR_AUI_SELECT) ? IFM_10_5 : IFM_10_T);
}

void
smc91cxx_init(struct smc91cxx_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const int s = splnet();

	select_bank(sc, 0);
	// The reset is held for 100 us, and another 200 us pass before the next register is written.
	wr2(sc, RECEIVE_CONTROL_REG_W, RCR_SOFTRESET);
	delay(100);
	wr2(sc, RECEIVE_CONTROL_REG_W, 0);
	delay(200);
	wr2(sc, TXMIT_CONTROL_REG_W, 0);

	select_bank(sc, 1);
	const uint8_t *lla = (const uint8_t *)CLLADDR(ifp->if_sadl);
	for (int i = 0; i < ETHER_ADDR_LEN; i += 2)
		wr2(sc, IAR_ADDR0_REG_W + (bus_size_t)i, (uint16_t)(lla[i] | lla[i + 1] << 8));
	wr2(sc, CONTROL_REG_W, CTR_DEFAULTS);

	select_bank(sc, 2);
	wr2(sc, MMU_CMD_REG_W, MMUCR_RESET);
	// Resetting the memory manager frees the packets in the chip, so a number kept from an earlier
	// allocation must not reach smc91cxx_start.
	sc->sc_txpacketno = ARR_FAILED;
	if (!mmu_wait(sc)) {
		// The card is gone.
		splx(s);
		// This way out neither sets IFF_RUNNING nor starts output.
		return;
	}

	write_mask(sc, 0);
	select_bank(sc, 0);
	if (sc->sc_chipid == CHIP_91C111)
		wr2(sc, RX_PHY_CONTROL_REG_W, RPC_DEFAULT);

	// The current entry can be null when smc91cxx_attach added no media; IFM_NONE then stands in.
	// The result is ignored, so set-up goes on whatever the media code answers.
	const struct ifmedia_entry *cur = sc->sc_mii.mii_media.ifm_cur;
	(void)smc91cxx_set_media(sc, cur != nullptr ? cur->ifm_media : IFM_ETHER | IFM_NONE);

	select_bank(sc, 0);
	// IFF_PROMISC reaches the chip only here, which is why a flag change on a running interface
	// goes through a reset. Multicast frames are let in either way, so no filter has to be loaded.
	wr2(sc, RECEIVE_CONTROL_REG_W, (ifp->if_flags & IFF_PROMISC) ?
	    (uint16_t)(RCR_ENABLE | RCR_STRIP_CRC | RCR_ALLMULTI | RCR_PROMISC) :
	    (uint16_t)(RCR_ENABLE | RCR_STRIP_CRC | RCR_ALLMULTI));
	wr2(sc, TXMIT_CONTROL_REG_W, TCR_ENABLE);

	select_bank(sc, 2);
	// The base set has no transmit or allocation interrupts; smc91cxx_start adds those when it has
	// something to wait for.
	sc->sc_intmask = IM_RCV_INT | IM_RX_OVRN_INT | IM_EPH_INT;
	if (sc->sc_chipid == CHIP_91C111 && sc->sc_internal_phy)
		sc->sc_intmask |= IM_MD_INT;
	write_mask(sc, sc->sc_intmask);

	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	if (sc->sc_flags & SMC_FLAGS_HAS_MII)
		callout_reset(&sc->sc_mii_callout, hz, smc91cxx_tick, sc);
	// Sends what was queued while the chip was down. It must follow the flag changes, since
	// smc91cxx_start returns at once unless IFF_RUNNING is set and IFF_OACTIVE clear.
	smc91cxx_start(ifp);
	splx(s);
}

void
smc91cxx_start(struct ifnet *ifp)
{
	struct smc91cxx_softc *sc = (struct smc91cxx_softc *)ifp->if_softc;
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING)
		return;
	for (;;) {
		// The frame is only looked at here and stays at the head of the queue until it has chip
		// memory, so a failed allocation leaves nothing to put back.
		struct mbuf *m = ifp->if_snd.ifq_head;
		if (m == nullptr)
			return;
		int len = 0;
		for (struct mbuf *n = m; n != nullptr; n = n->m_next)
			len += n->m_len;
		// Both branches give an even length: 57 bytes are padded to 60 and 61 to 62, while 1513
		// rounds up to 1514 and is still sent.
		const int even = len + (len & 1);
		const int padded = len < SMC_MIN_FRAME ? SMC_MIN_FRAME : even;

		if (even > SMC_MAX_FRAME) {
			printf("%s: large packet discarded\n", device_xname(sc->sc_dev));
			ifp->if_oerrors++;
			(void)IF_DEQUEUE(&ifp->if_snd);
			m_freem(m);
		} else {
			select_bank(sc, 2);
			bool timed_out = false;
			uint8_t packetno;
			if (sc->sc_txpacketno == ARR_FAILED) {
				// The request carries the total size divided by 256 and rounded down: a total of
				// 600 bytes asks with 2.
				wr2(sc, MMU_CMD_REG_W, (uint16_t)(MMUCR_ALLOCATE |
				    (((padded & ~1) + SMC_PACKET_OVERHEAD) >> 8)));
				// Assumed until a poll sees the allocation bit. With 1 us between polls the wait
				// is about a millisecond at most.
				timed_out = true;
				for (int i = 0; i < SMC_ALLOC_POLLS; i++) {
					if (rd1(sc, INTR_STAT_REG_B) & IM_ALLOC_INT) {
						timed_out = false;
						break;
					}
					delay(1);
				}
				packetno = rd1(sc, ALLOC_RESULT_REG_B);
			} else {
				// The allocation the interrupt reported is this
				// frame's: asking again would leave that packet
				// allocated for good.
				packetno = sc->sc_txpacketno;
				sc->sc_txpacketno = ARR_FAILED;
			}
			if (timed_out || (packetno & ARR_FAILED)) {
				// Output resumes on the allocation interrupt.
				sc->sc_intmask |= IM_ALLOC_INT;
				write_mask(sc, sc->sc_intmask);
				// The timer covers an interrupt that never comes. IFF_OACTIVE turns further calls
				// away until smc91cxx_intr stores the packet number and clears it.
				ifp->if_timer = 5;
				ifp->if_flags |= IFF_OACTIVE;
				return;
			}
			wr1(sc, PACKET_NUM_REG_B, packetno);
			wr2(sc, POINTER_REG_W, PTR_AUTOINC);
			// The packet in chip memory begins with a status word, zero for now and read back by
			// the transmit interrupt, and then the total byte count.
			wr2(sc, DATA_REG_W, 0);
			wr2(sc, DATA_REG_W, (uint16_t)((padded + SMC_PACKET_OVERHEAD) & 0x7ff));
			(void)IF_DEQUEUE(&ifp->if_snd);
			smc91cxx_copy_tx_frame(sc, m);
			// Zeros fill the frame up to the length announced above: 57 bytes leave 3, written as
			// one word and one byte.
			int pad = padded - len;
			for (; pad > 1; pad -= 2)
				wr2(sc, DATA_REG_W, 0);
			if (pad)
				wr1(sc, DATA_REG_B, 0);

			// The transmit interrupts are enabled before the packet is handed over, so its
			// completion is not missed.
			sc->sc_intmask |= IM_TX_EMPTY_INT | IM_TX_INT;
			write_mask(sc, sc->sc_intmask);
			wr2(sc, MMU_CMD_REG_W, MMUCR_ENQUEUE);
			ifp->if_timer = 5;
			if (ifp->if_bpf != nullptr)
				bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
			ifp->if_opackets++;
			m_freem(m);
		}
		// Receive first when packets wait.
		if (!rx_fifo_empty(sc))
			return;
	}
}

int
smc91cxx_intr(void *arg)
{
	struct smc91cxx_softc *sc = (struct smc91cxx_softc *)arg;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (!SMC_IS_ENABLED(sc) || !device_is_active(sc->sc_dev))
		return 0;

	select_bank(sc, 2);
	const uint8_t mask = rd1(sc, INTR_MASK_REG_B);
	// Only events that the mask lets through count; with none of them the interrupt is not
	// claimed.
	const uint8_t status = (uint8_t)(rd1(sc, INTR_STAT_REG_B) & mask);
	if (status == 0)
		return 0;
	// Every event under a full mask, and no chip's signature in the
	// bank register: the card was pulled, and there is nothing to serve.
	if (status == 0xff && (rd2(sc, BANK_SELECT_REG_W) & BSR_DETECT_MASK) != BSR_DETECT_VALUE)
		return 0;
	// The chip's interrupts stay masked while events are served; the earlier value is kept in mask
	// for the end of the handler.
	write_mask(sc, 0);
	// Collects the events whose mask bits are to go off unless smc91cxx_start turns them on again.
	uint8_t handled = 0;

	if (status & IM_RX_OVRN_INT) {
		wr1(sc, INTR_ACK_REG_B, IM_RX_OVRN_INT);
		KASSERT((rd1(sc, INTR_MASK_REG_B) & IM_ERCV_INT) == 0);
		ifp->if_ierrors++;
	}
	if (status & IM_RCV_INT) {
		if (rx_fifo_empty(sc)) {
			aprint_error_dev(sc->sc_dev, "receive interrupt on empty fifo\n");
			// The mask must be put back before this early return, or the chip would raise no more
			// interrupts.
			write_mask(sc, mask);
			rnd_add_uint32(&sc->rnd_source, status);
			return 1;
		}
		smc91cxx_read(sc);
	}
	if (status & IM_ALLOC_INT) {
		sc->sc_intmask &= (uint8_t)~IM_ALLOC_INT;
		// The frame that asked for this memory is still at the head of the queue, so the
		// smc91cxx_start call below uses the number for it. Clearing IFF_OACTIVE lets that call
		// proceed.
		sc->sc_txpacketno = rd1(sc, ALLOC_RESULT_REG_B);
		KASSERT((sc->sc_txpacketno & ARR_FAILED) == 0);
		ifp->if_flags &= ~IFF_OACTIVE;
		ifp->if_timer = 0;
		handled |= IM_ALLOC_INT;
	}
	if (status & IM_TX_INT) {
		wr1(sc, INTR_ACK_REG_B, IM_TX_INT);
		KASSERT((rd1(sc, INTR_MASK_REG_B) & IM_ERCV_INT) == 0);
		// The FIFO register names the packet that finished. Selecting it and reading from its
		// start returns the status word that smc91cxx_start had written as zero.
		const uint8_t packetno = (uint8_t)(rd2(sc, FIFO_PORTS_REG_W) & FIFO_TX_MASK);
		wr1(sc, PACKET_NUM_REG_B, packetno);
		wr2(sc, POINTER_REG_W, PTR_AUTOINC | PTR_READ);
		const uint16_t txstat = rd2(sc, DATA_REG_W);
		if (txstat & EPHSR_TX_SUC) {
			struct timeval once_a_second;
			memset(&once_a_second, 0, sizeof once_a_second);
			// The message is limited to one a second, so a stream of such interrupts cannot flood
			// the console.
			once_a_second.tv_sec = 1;
			if (ratecheck(&sc->sc_txintr_last, &once_a_second))
				printf("%s: successful packet caused TX interrupt?!\n",
				    device_xname(sc->sc_dev));
		} else {
			ifp->if_oerrors++;
		}
		if (txstat & EPHSR_LATCOL)
			ifp->if_collisions++;
		sc->sc_intmask &= (uint8_t)~IM_TX_INT;
		select_bank(sc, 0);
		wr2(sc, TXMIT_CONTROL_REG_W, TCR_ENABLE);
		select_bank(sc, 2);
		(void)mmu_wait(sc);
		// The frame is not sent again; its chip memory is given back once the manager is idle.
		wr2(sc, MMU_CMD_REG_W, MMUCR_RELEASE);
		ifp->if_timer = 0;
		handled |= IM_TX_INT;
	}
	if (status & IM_TX_EMPTY_INT) {
		wr1(sc, INTR_ACK_REG_B, IM_TX_EMPTY_INT);
		KASSERT((rd1(sc, INTR_MASK_REG_B) & IM_ERCV_INT) == 0);
		sc->sc_intmask &= (uint8_t)~IM_TX_EMPTY_INT;
		// The collision counters are in bank 0, so bank 2 has to be selected again before the
		// interrupt registers are used.
		select_bank(sc, 0);
		const uint16_t ctr = rd2(sc, COUNTER_REG_W);
		ifp->if_collisions += (ctr & ECR_SINGLE_COL_MASK) +
		    ((ctr & ECR_MULTI_COL_MASK) >> ECR_MULTI_COL_SHIFT);
		select_bank(sc, 2);
		ifp->if_timer = 0;
		handled |= IM_TX_EMPTY_INT;
	}
	if (sc->sc_chipid == CHIP_91C111 && sc->sc_internal_phy && (status & IM_MD_INT)) {
		wr1(sc, INTR_ACK_REG_B, IM_MD_INT);
		mii_tick(&sc->sc_mii);
	}
	if (status & IM_EPH_INT) {
		// The chip is set up from scratch, which also rebuilds sc_intmask and drops a held packet
		// number.
		smc91cxx_stop(sc);
		smc91cxx_init(sc);
	}

	smc91cxx_start(ifp);
	select_bank(sc, 2);
	// The old mask loses the handled events and gains what sc_intmask now wants. A transmit bit
	// handled above thus comes back if smc91cxx_start has just loaded another frame.
	write_mask(sc, (uint8_t)((mask & ~handled) | sc->sc_intmask));
	rnd_add_uint32(&sc->rnd_source, status);
	return 1;
}

void
smc91cxx_stop(struct smc91cxx_softc *sc)
{
	// Interrupts are masked before receiver and transmitter go off. Bank 0 is left selected, so a
	// caller that goes on must choose its own bank. The send queue is not touched, and its frames
	// go out after the next smc91cxx_init.
	select_bank(sc, 2);
	write_mask(sc, 0);
	select_bank(sc, 0);
	wr2(sc, RECEIVE_CONTROL_REG_W, 0);
	wr2(sc, TXMIT_CONTROL_REG_W, 0);
	// A pending timer would otherwise run the watchdog and restart a chip that was stopped on
	// purpose.
	sc->sc_ec.ec_if.if_timer = 0;
}

void
smc91cxx_reset(struct smc91cxx_softc *sc)
{
	// splnet nests, so callers already at that level, such as smc91cxx_ioctl, can use this too.
	const int s = splnet();
	smc91cxx_stop(sc);
	smc91cxx_init(sc);
	splx(s);
}

void
smc91cxx_watchdog(struct ifnet *ifp)
{
	struct smc91cxx_softc *sc = (struct smc91cxx_softc *)ifp->if_softc;
	log(LOG_ERR, "%s: device timeout\n", device_xname(sc->sc_dev));
	ifp->if_oerrors++;
	smc91cxx_reset(sc);
}

int
smc91cxx_enable(struct smc91cxx_softc *sc)
{
	// The hook runs only when the device is not yet enabled, so repeated calls do nothing more. If
	// it fails the flag stays clear and the caller gets EIO.
	if ((sc->sc_flags & SMC_FLAGS_ENABLED) == 0 && sc->sc_enable != nullptr) {
		if (sc->sc_enable(sc) != 0) {
			aprint_error_dev(sc->sc_dev, "device enable failed\n");
			return EIO;
		}
	}
	sc->sc_flags |= SMC_FLAGS_ENABLED;
	return 0;
}

void
smc91cxx_disable(struct smc91cxx_softc *sc)
{
	// The flag is cleared only where there is a hook to turn the device off; without one the
	// device stays marked as enabled.
	if ((sc->sc_flags & SMC_FLAGS_ENABLED) != 0 && sc->sc_disable != nullptr) {
		sc->sc_disable(sc);
		sc->sc_flags &= ~SMC_FLAGS_ENABLED;
	}
}

int
smc91cxx_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct smc91cxx_softc *sc = (struct smc91cxx_softc *)ifp->if_softc;
	struct ifaddr *ifa = (struct ifaddr *)data;
	int error = 0;
	const int s = splnet();

	switch (cmd) {
	case SIOCINITIFADDR:
		// The device is enabled before smc91cxx_init, which writes its registers; on failure the
		// interface is not marked up.
		if ((error = smc91cxx_enable(sc)) != 0)
			break;
		ifp->if_flags |= IFF_UP;
		smc91cxx_init(sc);
		if (ifa->ifa_addr->sa_family == AF_INET)
			arp_ifinit(ifp, ifa);
		break;
	case SIOCSIFFLAGS:
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		// The wanted state (IFF_UP) is set against the actual one (IFF_RUNNING). Running but not
		// wanted stops the chip, wanted but not running starts it, and both together reset it so
		// that changed flags take effect.
		switch (ifp->if_flags & (IFF_UP | IFF_RUNNING)) {
		case IFF_RUNNING:
			// The registers are written before the disable hook runs, since they may not answer
			// afterwards.
			smc91cxx_stop(sc);
			ifp->if_flags &= ~IFF_RUNNING;
			smc91cxx_disable(sc);
			break;
		case IFF_UP:
			if ((error = smc91cxx_enable(sc)) != 0)
				break;
			smc91cxx_init(sc);
			break;
		case IFF_UP | IFF_RUNNING:
			smc91cxx_reset(sc);
			break;
		default:
			break;
		}
		break;
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		if (!SMC_IS_ENABLED(sc)) {
			error = EIO;
			break;
		}
		error = ether_ioctl(ifp, cmd, data);
		// ENETRESET says that the multicast list changed and the hardware should follow. It is not
		// an error for the caller, so it becomes 0 even when the interface is not running.
		if (error == ENETRESET) {
			if (ifp->if_flags & IFF_RUNNING)
				smc91cxx_reset(sc);
			error = 0;
		}
		break;
	case SIOCGIFMEDIA:
	case SIOCSIFMEDIA:
		error = ifmedia_ioctl(ifp, (struct ifreq *)data, &sc->sc_mii.mii_media, cmd);
		break;
	default:
		error = ether_ioctl(ifp, cmd, data);
		break;
	}
	splx(s);
	return error;
}

int
smc91cxx_activate(device_t self, devact_t act)
{
	struct smc91cxx_softc *sc = (struct smc91cxx_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	// Only the interface is shut off here; smc91cxx_tick and smc91cxx_intr check device_is_active
	// for themselves.
	if_deactivate(&sc->sc_ec.ec_if);
	return 0;
}

int
smc91cxx_detach(device_t self, int)
{
	struct smc91cxx_softc *sc = (struct smc91cxx_softc *)device_private(self);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if ((sc->sc_flags & SMC_FLAGS_ATTACHED) == 0)
		return 0;
	// The tick works on the MII data, so its callout is stopped before the PHYs are detached.
	callout_stop(&sc->sc_mii_callout);
	smc91cxx_disable(sc);
	if (sc->sc_flags & SMC_FLAGS_HAS_MII)
		mii_detach(&sc->sc_mii, -1, -1);
	ifmedia_delete_instance(&sc->sc_mii.mii_media, IFM_INST_ANY);
	rnd_detach_source(&sc->rnd_source);
	ether_ifdetach(ifp);
	if_detach(ifp);
	sc->sc_flags &= ~SMC_FLAGS_ATTACHED;
	return 0;
}

int
smc91cxx_mii_readreg(device_t self, int phy, int reg)
{
	struct smc91cxx_softc *sc = (struct smc91cxx_softc *)device_private(self);
	// The management register is in bank 3. Bank 2 is selected again afterwards, so callers
	// working with the interrupt registers can go on.
	select_bank(sc, 3);
	const int v = mii_bitbang_readreg(self, &smc91cxx_mii_bitbang_ops, phy, reg);
	select_bank(sc, 2);
	return v;
}

void
smc91cxx_mii_writereg(device_t self, int phy, int reg, int val)
{
	struct smc91cxx_softc *sc = (struct smc91cxx_softc *)device_private(self);
	select_bank(sc, 3);
	mii_bitbang_writereg(self, &smc91cxx_mii_bitbang_ops, phy, reg, val);
	select_bank(sc, 2);
}

void
smc91cxx_statchg(device_t self)
{
	struct smc91cxx_softc *sc = (struct smc91cxx_softc *)device_private(self);
	select_bank(sc, 0);
	// Only the duplex bit is changed; the rest of the register, the transmit enable included, is
	// written back as read.
	uint16_t tcr = rd2(sc, TXMIT_CONTROL_REG_W);
	if (sc->sc_mii.mii_media_active & IFM_FDX)
		tcr |= TCR_SWFDUP;
	else
		tcr &= (uint16_t)~TCR_SWFDUP;
	wr2(sc, TXMIT_CONTROL_REG_W, tcr);
	select_bank(sc, 2);
}
