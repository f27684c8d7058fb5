// The MB86960/MB86965 Ethernet core: frames batched into one of two
// alternating transmit buffers in the chip's memory and sent a buffer at
// a time, received frames read through the one data port, and the
// multicast hash, which takes effect only while the controller is
// stopped, held back until both directions are idle. Front ends fill the
// register window, flags and hooks, then call mb86960_attach and
// mb86960_config.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/rnd.h"
#include "sys/syslog.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"
#include "net/bpf.h"
#include "netinet/if_inarp.h"
#include "dev/ic/mb86960reg.h"
#include "dev/ic/mb86960var.h"
#include "lib/libkern/libkern.h"

namespace {

// Frames without their check sequence: the shortest the wire takes and
// the longest sent or taken in.
constexpr int FE_MIN_FRAME = 60, FE_MAX_FRAME = 1514;
// Room a frame needs in a transmit buffer: the longest and its length word.
constexpr int FE_TXB_ROOM = FE_MAX_FRAME + 2;
// Frames taken in per receive interrupt, and tries at emptying the
// receive buffer: the buffer holds no more than this.
constexpr int FE_MAX_RECV_COUNT = 960;
// Frames this short fit in a header mbuf with the 2-byte alignment pad.
constexpr int FE_SMALL_FRAME = MHLEN - 2;

inline uint8_t
rd1(struct mb86960_softc *sc, bus_size_t o)
{
	return bus_space_read_1(sc->sc_bst, sc->sc_bsh, o);
}

inline void
wr1(struct mb86960_softc *sc, bus_size_t o, uint8_t v)
{
	bus_space_write_1(sc->sc_bst, sc->sc_bsh, o, v);
}

inline uint16_t
rd2(struct mb86960_softc *sc, bus_size_t o)
{
	return bus_space_read_2(sc->sc_bst, sc->sc_bsh, o);
}

inline void
wr2(struct mb86960_softc *sc, bus_size_t o, uint16_t v)
{
	bus_space_write_2(sc->sc_bst, sc->sc_bsh, o, v);
}

// Tells whether the data port is accessed a byte at a time or in 16-bit words.
inline bool
byte_bus(const struct mb86960_softc *sc)
{
	return (sc->sc_flags & FE_FLAGS_SBW_BYTE) != 0;
}

// Hands the filled buffer to the transmitter; the other one fills next.
void
mb86960_xmit(struct mb86960_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	// Callers make sure txb_sched is 0 first, as the count of a batch still being sent would be
	// lost here. The next buffer to fill starts out empty, with txb_count 0 and txb_free at full
	// size.
	sc->txb_sched = sc->txb_count;
	sc->txb_count = 0;
	// One second for each frame and one to spare: a batch of 3 gets 4.
	ifp->if_timer = sc->txb_sched + 1;
	sc->txb_free = sc->txb_size;
	wr1(sc, FE_BMPR10, (uint8_t)(FE_B10_START | (sc->txb_sched & FE_B10_CNT_MASK)));
}

// Copies sc->filter into the chip's hash registers. The controller is stopped meanwhile, so
// callers first make sure that neither transmit buffer holds a frame.
void
mb86960_loadmar(struct mb86960_softc *sc)
{
	wr1(sc, FE_DLCR6, sc->proto_dlcr6 | FE_D6_DLC_DISABLE);
	wr1(sc, FE_DLCR7, sc->proto_dlcr7 | FE_D7_BANK_MAR | FE_D7_POWER_UP);
	for (int i = 0; i < 8; i++)
		wr1(sc, FE_MAR8 + (bus_size_t)i, sc->filter[i]);
	// The data port and the transmit registers are in the BMPR bank, so it is selected again
	// before the controller restarts.
	wr1(sc, FE_DLCR7, sc->proto_dlcr7 | FE_D7_BANK_BMPR | FE_D7_POWER_UP);
	wr1(sc, FE_DLCR6, sc->proto_dlcr6);
	sc->filter_pending = 0;
}

// The frame into the filling buffer behind its length word, padded to
// the wire's shortest frame.
void
mb86960_write_mbufs(struct mb86960_softc *sc, struct mbuf *m)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if ((m->m_flags & M_PKTHDR) == 0)
		panic("mb86960_write_mbufs: no header mbuf");
	int length = m->m_pkthdr.len;
	// A refused frame leaves txb_count and txb_free alone, so mb86960_start does not send a buffer
	// on its account.
	if (length < ETHER_HDR_LEN || length > FE_MAX_FRAME) {
		log(LOG_ERR, "%s: got a %s packet (%u bytes) to send\n", device_xname(sc->sc_dev),
		    length < ETHER_HDR_LEN ? "partial" : "big", (unsigned)length);
		ifp->if_oerrors++;
		return;
	}
	// wire is the length the chip is told, while length becomes the number of bytes written. On
	// the word bus a 61-byte frame has 61 in its length word, 62 bytes of data, and takes 64 from
	// txb_free.
	const int wire = length < FE_MIN_FRAME ? FE_MIN_FRAME : length;
	if (byte_bus(sc)) {
		wr1(sc, FE_BMPR8, (uint8_t)wire);
		wr1(sc, FE_BMPR8, (uint8_t)(wire >> 8));
	} else {
		wr2(sc, FE_BMPR8, (uint16_t)wire);
		// The chip moves whole words.
		length = (length + 1) & ~1;
	}
	// Padding and the length word are charged to the buffer too: a 42-byte frame uses 60 + 2
	// bytes.
	const int used = length < FE_MIN_FRAME ? FE_MIN_FRAME : length;
	sc->txb_free -= used + 2;
	sc->txb_count++;

	if (byte_bus(sc)) {
		for (; m != nullptr; m = m->m_next) {
			const uint8_t *p = mtod(m, const uint8_t *);
			for (int i = 0; i < m->m_len; i++)
				wr1(sc, FE_BMPR8, p[i]);
		}
	} else {
		int left = -1;	// a byte carried to the next mbuf, the word's low one
		for (; m != nullptr; m = m->m_next) {
			KASSERTMSG(m->m_len >= 0, "mb86960_write_mbufs: negative len");
			const uint8_t *p = mtod(m, const uint8_t *);
			const uint8_t *lim = p + m->m_len;
			if (p == lim)
				continue;
			// An odd mbuf splits a word with the next one. Two mbufs of 3 bytes go out as bytes 0
			// and 1, then 2 and 3 joined here, then 4 and 5.
			if (left >= 0) {
				wr2(sc, FE_BMPR8, (uint16_t)(left | *p++ << 8));
				left = -1;
			}
			while (lim - p >= 2) {
				wr2(sc, FE_BMPR8, (uint16_t)(p[0] | p[1] << 8));
				p += 2;
			}
			if (p != lim)
				left = *p;
		}
		// The last byte of an odd frame goes out with a zero high half, which is the extra byte
		// the rounded length allowed for.
		if (left >= 0)
			wr2(sc, FE_BMPR8, (uint16_t)left);
	}
	// On the word bus length is even by now, so the padding is whole words: 42 bytes leave 18, or
	// nine zero words.
	if (length < FE_MIN_FRAME) {
		const int pad = FE_MIN_FRAME - length;
		if (byte_bus(sc)) {
			for (int i = 0; i < pad; i++)
				wr1(sc, FE_BMPR8, 0);
		} else {
			for (int i = 0; i < pad / 2; i++)
				wr2(sc, FE_BMPR8, 0);
		}
	}
}

// Settles the counters for the batch being sent and, once it is done, starts the other buffer if
// frames have gathered there. tstat holds DLCR0 bits that mb86960_intr has already acknowledged.
void
mb86960_tint(struct mb86960_softc *sc, uint8_t tstat)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (tstat & FE_D0_COLL16) {
		// The frame is given up; the rest of the batch goes on.
		const int left = rd1(sc, FE_BMPR10);
		ifp->if_collisions += 16;
		ifp->if_oerrors++;
		// left includes the frame given up. With 5 scheduled and 3 left, 2 were sent, 1 is lost,
		// and txb_sched becomes 2 for the TXDONE that follows.
		ifp->if_opackets += sc->txb_sched - left;
		// COLLID is cleared so that TXDONE does not count these collisions a second time.
		wr1(sc, FE_DLCR0, FE_D0_COLLID);
		wr1(sc, FE_BMPR11, FE_B11_CTRL_SKIP | 0x01);
		sc->txb_sched = left - 1;
	}
	if (tstat & FE_D0_TXDONE) {
		if (rd1(sc, FE_DLCR0) & FE_D0_COLLID) {
			wr1(sc, FE_DLCR0, FE_D0_COLLID);
			const int col = rd1(sc, FE_DLCR4) >> FE_D4_COL_SHIFT;
			// COLLID says there was at least one collision, so a count of 0 is taken as 1.
			ifp->if_collisions += col != 0 ? col : 1;
		}
		ifp->if_opackets += sc->txb_sched;
		sc->txb_sched = 0;
	}
	// This also holds when the frame given up was the last of its batch. The timer is cleared
	// before mb86960_xmit, which sets it anew for the next batch.
	if (sc->txb_sched == 0) {
		ifp->if_flags &= ~IFF_OACTIVE;
		ifp->if_timer = 0;
		if (sc->txb_count > 0)
			mb86960_xmit(sc);
	}
}

// A frame of length bytes from the data port up the stack; false when
// no mbuf is to be had.
bool
mb86960_get_packet(struct mb86960_softc *sc, int length)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return false;
	m->m_pkthdr.rcvif = ifp;
	m->m_pkthdr.len = length;
	if (length > FE_SMALL_FRAME) {
		m_clget(m, M_DONTWAIT);
		// Nothing of the frame's data has been read at this point, so mb86960_rint can still skip
		// the whole of it.
		if ((m->m_flags & M_EXT) == 0) {
			m_freem(m);
			return false;
		}
	}
	m->m_len = length;
	// The network header on a 4-byte boundary.
	m->m_data = mtod(m, char *) + 2;
	uint8_t *p = mtod(m, uint8_t *);
	if (byte_bus(sc)) {
		for (int i = 0; i < length; i++)
			p[i] = rd1(sc, FE_BMPR8);
	} else {
		// Words come low byte first. A 61-byte frame takes 31 reads, and the high half of the last
		// word is dropped instead of being stored past the end.
		for (int i = 0; i < (length + 1) / 2; i++) {
			const uint16_t w = rd2(sc, FE_BMPR8);
			p[2 * i] = (uint8_t)w;
			if (2 * i + 1 < length)
				p[2 * i + 1] = (uint8_t)(w >> 8);
		}
	}
	// The tap comes before if_input, which takes the mbuf over.
	if (ifp->if_bpf != nullptr)
		bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
	(*ifp->if_input)(ifp, m);
	return true;
}

void
mb86960_rint(struct mb86960_softc *sc, uint8_t rstat)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (rstat & FE_D1_ERRMASK)
		ifp->if_ierrors++;
	// The limit keeps a chip that never reports an empty buffer from holding the interrupt handler
	// forever.
	for (int i = 0; i < FE_MAX_RECV_COUNT; i++) {
		if (rd1(sc, FE_DLCR5) & FE_D5_BUFEMP)
			return;
		uint8_t status;
		int len;
		// Each frame follows a 4-byte header: status, an unused byte, then the length, low byte
		// first. The unused byte must be read as well, because each read moves the port along.
		if (byte_bus(sc)) {
			status = rd1(sc, FE_BMPR8);
			(void)rd1(sc, FE_BMPR8);
			len = rd1(sc, FE_BMPR8);
			len |= rd1(sc, FE_BMPR8) << 8;
		} else {
			status = (uint8_t)rd2(sc, FE_BMPR8);
			len = rd2(sc, FE_BMPR8);
		}
		// A frame without GOODPKT is kept in promiscuous mode, but the length limits hold in
		// either mode, as mb86960_get_packet sizes its buffer by them.
		if (((status & FE_RXSTAT_GOODPKT) == 0 && (ifp->if_flags & IFF_PROMISC) == 0) ||
		    len < ETHER_HDR_LEN || len > FE_MAX_FRAME) {
			ifp->if_ierrors++;
			// The header is already consumed; SKIP drops the rest, so that the port stands at the
			// next frame's header.
			wr1(sc, FE_BMPR14, FE_B14_SKIP);
			continue;
		}
		if (!mb86960_get_packet(sc, len)) {
			ifp->if_ierrors++;
			// Running out of mbufs ends this pass after dropping the one frame.
			wr1(sc, FE_BMPR14, FE_B14_SKIP);
			return;
		}
		ifp->if_ipackets++;
	}
}

// The registers of every bank, for a driver's debugging; the bank in use
// is given back.
void
mb86960_dump(int level, struct mb86960_softc *sc)
{
	const uint8_t save = rd1(sc, FE_DLCR7);
	uint8_t r[20];
	for (int i = 0; i < 8; i++)
		r[i] = rd1(sc, (bus_size_t)i);
	log(level, "\tDLCR = %02x %02x %02x %02x %02x %02x %02x %02x\n", r[0], r[1], r[2], r[3],
	    r[4], r[5], r[6], r[7]);
	// The bits masked by 0x0C choose the bank that offsets 8 and up show; the rest of DLCR7 stays
	// as saved.
	wr1(sc, FE_DLCR7, (uint8_t)((save & ~0x0C) | FE_D7_BANK_DLCR));
	for (int i = 8; i < 16; i++)
		r[i] = rd1(sc, (bus_size_t)i);
	log(level, "\t       %02x %02x %02x %02x %02x %02x %02x %02x\n", r[8], r[9], r[10], r[11],
	    r[12], r[13], r[14], r[15]);
	wr1(sc, FE_DLCR7, (uint8_t)((save & ~0x0C) | FE_D7_BANK_MAR));
	for (int i = 8; i < 16; i++)
		r[i] = rd1(sc, (bus_size_t)i);
	log(level, "\tMAR  = %02x %02x %02x %02x %02x %02x %02x %02x\n", r[8], r[9], r[10], r[11],
	    r[12], r[13], r[14], r[15]);
	wr1(sc, FE_DLCR7, (uint8_t)((save & ~0x0C) | FE_D7_BANK_BMPR));
	// Offsets 8 and 9 are the data port in this bank, and reading them would take bytes out of the
	// receive buffer, so the loop starts at 10.
	for (int i = 10; i < 20; i++)
		r[i] = rd1(sc, (bus_size_t)i);
	log(level, "\tBMPR = xx xx %02x %02x %02x %02x %02x %02x %02x %02x xx %02x\n", r[10],
	    r[11], r[12], r[13], r[14], r[15], r[16], r[17], r[19]);
	wr1(sc, FE_DLCR7, save);
}

} // namespace

// Sets up the proto_ values, which later routines write to the mode registers with the bits of the
// moment added. It must run before mb86960_config, whose first step already uses them. A null
// enaddr panics.
void
mb86960_attach(struct mb86960_softc *sc, const uint8_t *enaddr)
{
	sc->proto_dlcr7 = (sc->sc_flags & FE_FLAGS_MB86960) ? 0xC0 : 0;
	sc->proto_dlcr5 = 0;
	sc->proto_dlcr6 = (sc->sc_flags & FE_FLAGS_SBW_BYTE) ? 0x7A : 0x5A;
	if (sc->sc_flags & FE_FLAGS_SRAM_150ns)
		sc->proto_dlcr6 &= (uint8_t)~FE_D6_SBW_MASK;
	sc->proto_dlcr4 = 6;
	sc->proto_bmpr13 = 0;

	wr1(sc, FE_DLCR6, sc->proto_dlcr6 | FE_D6_DLC_DISABLE);
	delay(200);
	if (enaddr == nullptr) {
		printf("ethernet address shouldn't be NULL\n");
		panic("NULL ethernet address");
	}
	memcpy(sc->sc_enaddr, enaddr, ETHER_ADDR_LEN);
	// DLCR2 and DLCR3 are the interrupt masks; zero keeps the chip quiet until mb86960_init.
	wr1(sc, FE_DLCR2, 0);
	wr1(sc, FE_DLCR3, 0);
}

// Registers the interface with the stack. media lists nmedia choices, with defmedia selected at
// first; a null media gives a single manual entry.
void
mb86960_config(struct mb86960_softc *sc, int *media, int nmedia, int defmedia)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	device_t dev = sc->sc_dev;

	mb86960_stop(sc);
	strlcpy(ifp->if_xname, device_xname(dev), IFNAMSIZ);
	ifp->if_softc = sc;
	ifp->if_start = mb86960_start;
	ifp->if_ioctl = mb86960_ioctl;
	ifp->if_watchdog = mb86960_watchdog;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_NOTRAILERS | IFF_MULTICAST;
	ifp->if_mtu = ETHERMTU;
	if (ifp->if_snd.ifq_maxlen == 0)
		ifp->if_snd.ifq_maxlen = 50;

	// Configuration flags with 0x80 set replace the DLCR6 value with their low seven bits: 0xDA
	// gives 0x5A. This comes before the switch, so that txb_size follows the override.
	if (cfdata_t cf = device_cfdata(dev))
		if (cf->cf_flags & 0x80)
			sc->proto_dlcr6 = (uint8_t)(cf->cf_flags & 0x7F);
	switch (sc->proto_dlcr6 & FE_D6_TXBSIZ_MASK) {
	case FE_D6_TXBSIZ_2x4KB:
		sc->txb_size = 4096;
		break;
	case FE_D6_TXBSIZ_2x8KB:
		sc->txb_size = 8192;
		break;
	case FE_D6_TXBSIZ_1x2KB:
		sc->txb_size = 2048;
		break;
	default:
		// Other codes are rewritten to the one setting that matches, so that the chip and txb_size
		// agree on the buffer size.
		sc->proto_dlcr6 = (uint8_t)((sc->proto_dlcr6 & ~FE_D6_TXBSIZ_MASK) |
		    FE_D6_TXBSIZ_1x2KB);
		sc->txb_size = 2048;
		break;
	}

	ifmedia_init(&sc->sc_media, 0, mb86960_mediachange, mb86960_mediastatus);
	if (media != nullptr) {
		for (int i = 0; i < nmedia; i++)
			ifmedia_add(&sc->sc_media, media[i], 0, nullptr);
		ifmedia_set(&sc->sc_media, defmedia);
	} else {
		ifmedia_add(&sc->sc_media, IFM_ETHER | IFM_MANUAL, 0, nullptr);
		ifmedia_set(&sc->sc_media, IFM_ETHER | IFM_MANUAL);
	}

	if_attach(ifp);
	ether_ifattach(ifp, sc->sc_enaddr);
	rnd_attach_source(&sc->rnd_source, device_xname(dev), RND_TYPE_NET, 0);
	aprint_normal_dev(dev, "Ethernet address %s\n", ether_sprintf(sc->sc_enaddr));
	sc->sc_stat |= FE_STAT_ATTACHED;
}

// Masks interrupts, stops the controller and then powers the chip down. IFF_RUNNING and the buffer
// counts are left alone: mb86960_ioctl clears the flag, and mb86960_init resets the counts.
void
mb86960_stop(struct mb86960_softc *sc)
{
	wr1(sc, FE_DLCR2, 0);
	wr1(sc, FE_DLCR3, 0);
	delay(200);
	wr1(sc, FE_DLCR6, sc->proto_dlcr6 | FE_D6_DLC_DISABLE);
	delay(200);
	// Writing ones clears the latched events.
	wr1(sc, FE_DLCR0, 0xFF);
	wr1(sc, FE_DLCR1, 0xFF);
	delay(200);
	// Written without FE_D7_POWER_UP, this takes the chip's power down.
	wr1(sc, FE_DLCR7, sc->proto_dlcr7);
	delay(200);
	// A waiting filter can be dropped, since mb86960_init has mb86960_setmode work it out again.
	sc->filter_pending = 0;
	if (sc->stop_card != nullptr)
		sc->stop_card(sc);
}

// Programs the chip from scratch and starts it. The counts are zeroed, so frames still in the
// transmit buffers are forgotten. Its callers run at splnet, and the card must be enabled already.
void
mb86960_init(struct mb86960_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	ifp->if_flags &= ~IFF_OACTIVE;
	ifp->if_timer = 0;
	sc->txb_free = sc->txb_size;
	sc->txb_count = 0;
	sc->txb_sched = 0;
	if (sc->init_card != nullptr)
		sc->init_card(sc);

	wr1(sc, FE_DLCR6, sc->proto_dlcr6 | FE_D6_DLC_DISABLE);
	delay(200);
	// The station address is in the DLCR bank, which is selected just for the copy; the BMPR bank
	// chosen after it stays in use from then on.
	wr1(sc, FE_DLCR7, sc->proto_dlcr7 | FE_D7_BANK_DLCR | FE_D7_POWER_UP);
	delay(200);
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		wr1(sc, FE_DLCR8 + (bus_size_t)i, sc->sc_enaddr[i]);
	wr1(sc, FE_DLCR7, sc->proto_dlcr7 | FE_D7_BANK_BMPR | FE_D7_POWER_UP);

	wr1(sc, FE_DLCR0, 0xFF);
	wr1(sc, FE_DLCR1, 0xFF);
	wr1(sc, FE_DLCR2, 0);
	wr1(sc, FE_DLCR3, 0);
	wr1(sc, FE_DLCR4, sc->proto_dlcr4);
	wr1(sc, FE_DLCR5, sc->proto_dlcr5);
	wr1(sc, FE_BMPR10, 0);
	wr1(sc, FE_BMPR11, 0x01);
	wr1(sc, FE_BMPR12, 0);
	wr1(sc, FE_BMPR13, sc->proto_bmpr13);
	wr1(sc, FE_BMPR14, FE_B14_FILTER);
	wr1(sc, FE_BMPR15, 0);
	// Interrupts are unmasked while the controller is still stopped; the DLCR6 write below,
	// without FE_D6_DLC_DISABLE, is what starts it.
	wr1(sc, FE_DLCR2, FE_D2_IMASK);
	wr1(sc, FE_DLCR3, FE_D3_IMASK);
	delay(200);
	wr1(sc, FE_DLCR6, sc->proto_dlcr6);
	delay(200);

	int i;
	// Throws away what the receive buffer holds, one SKIP a round. If it still has not reported
	// empty at the limit, that is logged and the start goes on.
	for (i = 0; i < FE_MAX_RECV_COUNT; i++) {
		if (rd1(sc, FE_DLCR5) & FE_D5_BUFEMP)
			break;
		wr1(sc, FE_BMPR14, FE_B14_SKIP);
	}
	if (i == FE_MAX_RECV_COUNT)
		log(LOG_ERR, "%s: cannot empty receive buffer\n", device_xname(sc->sc_dev));

	wr1(sc, FE_DLCR0, 0xFF);
	wr1(sc, FE_DLCR1, 0xFF);
	// The flag has to be set first, because mb86960_setmode does nothing without IFF_RUNNING.
	ifp->if_flags |= IFF_RUNNING;
	mb86960_setmode(sc);
	mb86960_start(ifp);
}

void
mb86960_reset(struct mb86960_softc *sc)
{
	// Keeps the interrupt handler away while the chip is stopped and half programmed.
	const int s = splnet();
	mb86960_stop(sc);
	mb86960_init(sc);
	splx(s);
}

// Fills one buffer while the other is being sent. With the transmitter idle the first frame goes
// out alone at once, and those after it gather until mb86960_tint sends them as a batch.
void
mb86960_start(struct ifnet *ifp)
{
	struct mb86960_softc *sc = (struct mb86960_softc *)ifp->if_softc;
	const char *name = device_xname(sc->sc_dev);

	// txb_count is 0 exactly when txb_free equals txb_size; mb86960_write_mbufs and mb86960_xmit
	// change the two together.
	if ((sc->txb_count == 0) != (sc->txb_free == sc->txb_size)) {
		log(LOG_ERR, "%s: inconsistent txb variables (%d, %d)\n", name, sc->txb_count,
		    sc->txb_free);
		sc->txb_count = 0;
	} else if (sc->txb_count > 0 && sc->txb_sched == 0) {
		log(LOG_ERR, "%s: transmitter idle with %d buffered packets\n", name, sc->txb_count);
		mb86960_xmit(sc);
	}
	// Taking no new frames lets both buffers run empty, which mb86960_intr waits for before it
	// loads the filter and clears IFF_OACTIVE.
	if (sc->filter_pending) {
		ifp->if_flags |= IFF_OACTIVE;
		return;
	}
	for (;;) {
		// Room for the longest frame is required because the next one's size is not known before
		// it is dequeued. A 4096-byte buffer takes two frames of 1514 bytes: 4096 - 2 * 1516 =
		// 1064, which is below 1516.
		if (sc->txb_free < FE_TXB_ROOM) {
			ifp->if_flags |= IFF_OACTIVE;
			return;
		}
		struct mbuf *m = IF_DEQUEUE(&ifp->if_snd);
		if (m == nullptr) {
			ifp->if_flags &= ~IFF_OACTIVE;
			return;
		}
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
		mb86960_write_mbufs(sc, m);
		m_freem(m);
		if (sc->txb_sched == 0 && sc->txb_count > 0)
			mb86960_xmit(sc);
	}
}

// Handles events until no enabled one is left. Returns 1 if there was one to handle and 0
// otherwise.
int
mb86960_intr(void *arg)
{
	struct mb86960_softc *sc = (struct mb86960_softc *)arg;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if ((sc->sc_stat & FE_STAT_ENABLED) == 0 || !device_is_active(sc->sc_dev))
		return 0;
	int serviced = 0;
	for (;;) {
		const uint8_t d0 = rd1(sc, FE_DLCR0), d1 = rd1(sc, FE_DLCR1);
		// A card pulled from its socket reads all ones, which would
		// look like every event at once and never clear.
		if (d0 == 0xFF && d1 == 0xFF)
			break;
		const uint8_t tstat = d0 & FE_D2_IMASK, rstat = d1 & FE_D3_IMASK;
		if (tstat == 0 && rstat == 0)
			break;
		serviced = 1;
		// Cleared before the handlers run, so that an event arriving meanwhile is seen in the next
		// round.
		wr1(sc, FE_DLCR0, tstat);
		wr1(sc, FE_DLCR1, rstat);
		if (tstat)
			mb86960_tint(sc, tstat);
		if (rstat)
			mb86960_rint(sc, rstat);
		// The handlers above may just have emptied the transmit buffers, which is when a filter
		// held back by mb86960_setmode can go in.
		if (sc->filter_pending && sc->txb_count == 0 && sc->txb_sched == 0) {
			mb86960_loadmar(sc);
			ifp->if_flags &= ~IFF_OACTIVE;
		}
		if ((ifp->if_flags & IFF_OACTIVE) == 0)
			mb86960_start(ifp);
		rnd_add_uint32(&sc->rnd_source, (uint32_t)(tstat + rstat));
	}
	return serviced;
}

// Fires when the time mb86960_xmit allowed for a batch runs out.
void
mb86960_watchdog(struct ifnet *ifp)
{
	struct mb86960_softc *sc = (struct mb86960_softc *)ifp->if_softc;
	log(LOG_ERR, "%s: device timeout\n", device_xname(sc->sc_dev));
	// Every frame in both buffers is lost with the reset.
	ifp->if_oerrors += sc->txb_count + sc->txb_sched;
	mb86960_reset(sc);
}

// Fills af with the 64-bit multicast hash and sets IFF_ALLMULTI to match: on when af is all ones
// because of promiscuous mode or a range, off when it was built from single addresses.
void
mb86960_getmcaf(struct ethercom *ec, uint8_t af[8])
{
	struct ifnet *ifp = &ec->ec_if;
	if (ifp->if_flags & IFF_PROMISC) {
		ifp->if_flags |= IFF_ALLMULTI;
		memset(af, 0xFF, 8);
		return;
	}
	memset(af, 0, 8);
	struct ether_multi *enm;
	LIST_FOREACH(enm, &ec->ec_multiaddrs, enm_list) {
		// Differing ends mark an address range, which single hash bits cannot describe.
		if (memcmp(enm->enm_addrlo, enm->enm_addrhi, ETHER_ADDR_LEN) != 0) {
			ifp->if_flags |= IFF_ALLMULTI;
			memset(af, 0xFF, 8);
			return;
		}
		const uint32_t crc = ether_crc32_le(enm->enm_addrlo, ETHER_ADDR_LEN);
		// The top three CRC bits pick the byte and the next three the bit: 0x94000000 sets bit 5
		// of af[4].
		af[crc >> 29] |= (uint8_t)(1u << ((crc >> 26) & 7));
	}
	ifp->if_flags &= ~IFF_ALLMULTI;
}

// Brings the chip's receive mode in line with the interface flags and the multicast list. On a
// stopped interface it does nothing, as mb86960_init calls it again.
void
mb86960_setmode(struct mb86960_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if ((ifp->if_flags & IFF_RUNNING) == 0)
		return;
	if (ifp->if_flags & IFF_PROMISC) {
		wr1(sc, FE_DLCR5, sc->proto_dlcr5 | FE_D5_AFM_PROMISC);
		// Promiscuous mode does not need the hash, so a waiting load is dropped; the call made on
		// leaving the mode computes it afresh.
		sc->filter_pending = 0;
		return;
	}
	wr1(sc, FE_DLCR5, sc->proto_dlcr5 | FE_D5_AFM_NORMAL);
	mb86960_getmcaf(&sc->sc_ec, sc->filter);
	sc->filter_pending = 1;
	// The hash goes in at once if no frame is buffered, being sent or waiting to be read.
	// Otherwise filter_pending stays set, mb86960_start holds new frames back, and mb86960_intr
	// loads it later.
	if (sc->txb_count == 0 && sc->txb_sched == 0 && (rd1(sc, FE_DLCR1) & FE_D1_PKTRDY) == 0)
		mb86960_loadmar(sc);
}

// Calls the front end's hook unless the card is already enabled, so repeated calls are harmless.
// Having no hook counts as success. Until the flag is set, mb86960_intr ignores interrupts.
int
mb86960_enable(struct mb86960_softc *sc)
{
	if ((sc->sc_stat & FE_STAT_ENABLED) == 0 && sc->sc_enable != nullptr) {
		if (sc->sc_enable(sc) != 0) {
			aprint_error_dev(sc->sc_dev, "device enable failed\n");
			return EIO;
		}
	}
	sc->sc_stat |= FE_STAT_ENABLED;
	return 0;
}

// The flag is cleared together with the hook's call, so a front end without sc_disable stays
// marked enabled.
void
mb86960_disable(struct mb86960_softc *sc)
{
	if ((sc->sc_stat & FE_STAT_ENABLED) != 0 && sc->sc_disable != nullptr) {
		sc->sc_disable(sc);
		sc->sc_stat &= ~FE_STAT_ENABLED;
	}
}

int
mb86960_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct mb86960_softc *sc = (struct mb86960_softc *)ifp->if_softc;
	// Meaningful for SIOCINITIFADDR; the other commands pass a different type in data.
	struct ifaddr *ifa = (struct ifaddr *)data;
	int error = 0;
	const int s = splnet();

	switch (cmd) {
	case SIOCINITIFADDR:
		if ((error = mb86960_enable(sc)) != 0)
			break;
		ifp->if_flags |= IFF_UP;
		mb86960_init(sc);
		if (ifa->ifa_addr->sa_family == AF_INET)
			arp_ifinit(ifp, ifa);
		break;
	case SIOCSIFFLAGS:
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		switch (ifp->if_flags & (IFF_UP | IFF_RUNNING)) {
		case IFF_RUNNING:
			// mb86960_stop writes the chip's registers, so it has to come before mb86960_disable,
			// after which the card may not answer.
			mb86960_stop(sc);
			ifp->if_flags &= ~IFF_RUNNING;
			mb86960_disable(sc);
			break;
		case IFF_UP:
			if ((error = mb86960_enable(sc)) != 0)
				break;
			mb86960_init(sc);
			break;
		case IFF_UP | IFF_RUNNING:
			// Already running, so a change such as IFF_PROMISC needs just the receive mode
			// updated, without losing buffered frames.
			mb86960_setmode(sc);
			break;
		default:
			break;
		}
		if (ifp->if_flags & IFF_DEBUG) {
			log(LOG_INFO, "%s: SIOCSIFFLAGS(DEBUG)\n", device_xname(sc->sc_dev));
			mb86960_dump(LOG_DEBUG, sc);
		}
		break;
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		if ((sc->sc_stat & FE_STAT_ENABLED) == 0) {
			error = EIO;
			break;
		}
		error = ether_ioctl(ifp, cmd, data);
		// The multicast list changed, so the hash must be rebuilt; to the caller this is success.
		if (error == ENETRESET) {
			if (ifp->if_flags & IFF_RUNNING)
				mb86960_setmode(sc);
			error = 0;
		}
		break;
	case SIOCGIFMEDIA:
	case SIOCSIFMEDIA:
		error = ifmedia_ioctl(ifp, (struct ifreq *)data, &sc->sc_media, cmd);
		break;
	default:
		error = ether_ioctl(ifp, cmd, data);
		break;
	}
	splx(s);
	return error;
}

// A front end with no media hook has nothing to switch, which counts as success.
int
mb86960_mediachange(struct ifnet *ifp)
{
	struct mb86960_softc *sc = (struct mb86960_softc *)ifp->if_softc;
	return sc->sc_mediachange != nullptr ? sc->sc_mediachange(sc) : 0;
}

void
mb86960_mediastatus(struct ifnet *ifp, struct ifmediareq *req)
{
	struct mb86960_softc *sc = (struct mb86960_softc *)ifp->if_softc;
	// A disabled card cannot be asked, so it reports no media and a status with no bits set.
	if ((sc->sc_stat & FE_STAT_ENABLED) == 0) {
		req->ifm_active = IFM_ETHER | IFM_NONE;
		req->ifm_status = 0;
		return;
	}
	if (sc->sc_mediastatus != nullptr)
		sc->sc_mediastatus(sc, req);
}

int
mb86960_activate(device_t self, devact_t act)
{
	struct mb86960_softc *sc = (struct mb86960_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if_deactivate(&sc->sc_ec.ec_if);
	return 0;
}

// Undoes mb86960_config, which sets FE_STAT_ATTACHED as its last step; without that flag there is
// nothing to undo. The interface leaves the stack before the card is disabled.
int
mb86960_detach(struct mb86960_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if ((sc->sc_stat & FE_STAT_ATTACHED) == 0)
		return 0;
	ifmedia_delete_instance(&sc->sc_media, IFM_INST_ANY);
	rnd_detach_source(&sc->rnd_source);
	ether_ifdetach(ifp);
	if_detach(ifp);
	mb86960_disable(sc);
	sc->sc_stat &= ~FE_STAT_ATTACHED;
	return 0;
}

// Reads 16 words from the serial EEPROM by driving its select, clock and data lines through BMPR16
// and BMPR17. It takes a tag and handle instead of a softc, so it can be used before
// mb86960_attach to find the station address.
void
mb86965_read_eeprom(bus_space_tag_t iot, bus_space_handle_t ioh, uint8_t data[32])
{
	for (int n = 0; n < 16; n++) {
		// Dropping select between words ends the previous command, so that each read starts
		// afresh.
		bus_space_write_1(iot, ioh, FE_BMPR16, 0);
		bus_space_write_1(iot, ioh, FE_BMPR17, 0);
		bus_space_write_1(iot, ioh, FE_BMPR16, FE_B16_SELECT);
		// A start bit, then the read command with the word number.
		const uint32_t cmd = 0x100u | 0x80u | (uint32_t)n;
		// Nine bits go out, highest first: word 5 is 0x185, sent as 1 1000 0101. Data is set while
		// the clock is low and held for 4 us on either side of the rising edge.
		for (int bit = 8; bit >= 0; bit--) {
			bus_space_write_1(iot, ioh, FE_BMPR17, (cmd >> bit) & 1 ? FE_B17_DATA : 0);
			delay(4);
			bus_space_write_1(iot, ioh, FE_BMPR16, FE_B16_SELECT | FE_B16_CLOCK);
			delay(4);
			bus_space_write_1(iot, ioh, FE_BMPR16, FE_B16_SELECT);
		}
		bus_space_write_1(iot, ioh, FE_BMPR17, 0);
		uint16_t val = 0;
		// The word arrives highest bit first, each bit being sampled while the clock is high.
		for (int bit = 0; bit < 16; bit++) {
			delay(4);
			bus_space_write_1(iot, ioh, FE_BMPR16, FE_B16_SELECT | FE_B16_CLOCK);
			delay(4);
			val = (uint16_t)(val << 1);
			if (bus_space_read_1(iot, ioh, FE_BMPR17) & FE_B17_DATA)
				val |= 1;
			bus_space_write_1(iot, ioh, FE_BMPR16, FE_B16_SELECT);
		}
		// The high byte is stored first: 0x1234 in word 3 puts 0x12 in data[6] and 0x34 in
		// data[7].
		data[2 * n] = (uint8_t)(val >> 8);
		data[2 * n + 1] = (uint8_t)val;
	}
	// Leaves the EEPROM deselected with its lines low.
	bus_space_write_1(iot, ioh, FE_BMPR16, 0);
	bus_space_write_1(iot, ioh, FE_BMPR17, 0);
}
