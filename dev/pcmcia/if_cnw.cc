// The cnw 1 Mbit/s radio PC Card: an Ethernet interface whose card does
// the radio work itself. Frames pass through 0x8010 bytes of card memory
// (from card address 0x20000) in chains of card buffers, commands through
// a one-byte mailbox; the only radio settings are the network domain and
// the scramble code. The card is powered only while the interface runs.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "sys/kauth.h"
#include "sys/mbuf.h"
#include "sys/time.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/bpf.h"
#include "netinet/if_inarp.h"
#include "dev/pcmcia/pcmciavar.h"
#include "dev/pcmcia/if_cnwioctl.h"

// The settings the card starts with. The scramble code is the network's
// secret: none is built in, and the interface stays down until a request
// sets one (-1: none).
int cnw_domain = 0x100;
// Both defaults are copied into the softc at attach, so changing them later has no effect on a
// card already attached; the set requests do that per interface.
int cnw_skey = -1;

namespace {

// Offsets count from the start of the mapped window: CNW_STATUS at 0x8004 is card address 0x28004.
// CNW_MEM_SIZE also serves as the limit when buffer chains are followed.
enum : uint32_t {
	CNW_CARD_ADDR = 0x20000,
	CNW_MEM_SIZE = 0x8010,
	// Card memory, from the window offset.
	CNW_CMD = 0x0100,		// command byte, arguments after it
	CNW_RESET_REG = 0x0114,
	CNW_RX_STATUS = 0x0120,
	CNW_RX_ACK = 0x0124,
	CNW_TX_STATUS = 0x0130,
	CNW_TX_ACK = 0x0134,
	CNW_TX_FIRST = 0x0140,
	CNW_TX_CAPACITY = 0x0142,
	CNW_TX_DATA = 0x0144,
	CNW_TX_FREE = 0x014e,
	CNW_RX_LENGTH = 0x0150,
	CNW_RX_LINK = 0x0152,
	CNW_MAC = 0x0160,
	CNW_INIT_DONE = 0x8000,
	CNW_INTR_PENDING = 0x8002,
	CNW_STATUS = 0x8004,
	CNW_INIT_REG = 0x800a,
	CNW_RESET_LINE = 0x800c,
};

// Equal values here belong to different registers. CNW_ST_ bits are read from CNW_STATUS,
// CNW_RX_WAITING from CNW_RX_STATUS, and CNW_TX_ACKED and CNW_TX_ERRORS from CNW_TX_STATUS.
enum : uint8_t {
	CNW_CMD_NOP = 0x00, CNW_CMD_RXCONF = 0x01, CNW_CMD_SMODE = 0x02, CNW_CMD_ENABLE = 0x06,
	CNW_CMD_SEND = 0x08, CNW_CMD_RELEASE = 0x09, CNW_CMD_SCRAMBLE = 0x0a,
	CNW_CMD_DOMAIN = 0x0b,
	// Card status bits.
	CNW_ST_TXOK = 0x01, CNW_ST_READY = 0x08, CNW_ST_TXDONE = 0x20, CNW_ST_RXERR = 0x40,
	CNW_ST_RX = 0x80,
	// CNW_TX_ERRORS joins the three error bits that cnw_intr counts one by one: 0x80 + 0x40 + 0x10
	// = 0xd0.
	CNW_RX_WAITING = 0x80, CNW_TX_ACKED = 0x20, CNW_TX_ERRORS = 0xd0,
};

enum {
	// At 100 microseconds a poll, 5000 polls wait about half a second before wait_WOC gives up.
	CNW_READY_POLLS = 5000,
	CNW_TX_HOLD_US = 200000,
	CNW_TX_TIMEOUT = 3,
	CNW_RX_ALIGN = 2,
	// Resource word.
	CNW_RES_PCIC = 0x1, CNW_RES_MEM = 0x4, CNW_RES_NET = 0x8,
};

// sc_resource records what is held at the moment: CNW_RES_PCIC for power, CNW_RES_MEM for the
// mapped window, CNW_RES_NET for the attached interface. Detach goes by the last two. sc_active
// and sc_txlast together pace the transmitter.
struct cnw_softc {
	device_t sc_dev;
	struct ethercom sc_ethercom;
	int	sc_domain;
	int	sc_skey;		// -1: not set yet
	struct cnw_counters sc_stats;
	struct pcmcia_function *sc_pf;
	struct pcmcia_mem_handle sc_pcmemh;
	bus_size_t sc_memoff;
	int	sc_memwin;
	void	*sc_ih;
	struct timeval sc_txlast;
	int	sc_active;		// a transmit awaits its acknowledgement
	int	sc_resource;
};

// off is relative to the card memory window; sc_memoff, from pcmcia_mem_map, leads to the window's
// place within the mapping. The card must be powered.
inline uint8_t
rd1(struct cnw_softc *sc, uint32_t off)
{
	return bus_space_read_1(sc->sc_pcmemh.memt, sc->sc_pcmemh.memh, sc->sc_memoff + off);
}

inline void
wr1(struct cnw_softc *sc, uint32_t off, uint8_t v)
{
	bus_space_write_1(sc->sc_pcmemh.memt, sc->sc_pcmemh.memh, sc->sc_memoff + off, v);
}

// Card words are little-endian, read a byte at a time.
uint16_t
read16(struct cnw_softc *sc, uint32_t off)
{
	// Bytes 0x34 and 0x12 at off and off + 1 give 0x1234.
	return (uint16_t)(rd1(sc, off) | rd1(sc, off + 1) << 8);
}

// Waits for the card to take a command; line > 0 names the caller in the
// complaint. The callers go on regardless.
int
wait_WOC(struct cnw_softc *sc, int line)
{
	for (int i = 0; i < CNW_READY_POLLS; i++) {
		if (rd1(sc, CNW_STATUS) & CNW_ST_READY)
			return 0;
		delay(100);
	}
	if (line > 0)
		printf("%s: wedged at line %d\n", device_xname(sc->sc_dev), line);
	return 1;
}

// Writes a command of up to two arguments into the mailbox, ended by a zero byte. With count 2 the
// arguments land at 0x101 and 0x102 and the zero at 0x103. A card that stays busy is reported, and
// the command is written all the same.
void
cnw_cmd(struct cnw_softc *sc, uint8_t cmd, int count, uint8_t a0, uint8_t a1)
{
	if (wait_WOC(sc, 0))
		printf("%s: wedged when issuing cmd 0x%x\n", device_xname(sc->sc_dev), cmd);
	wr1(sc, CNW_CMD, cmd);
	if (count > 0) {
		wr1(sc, CNW_CMD + 1, a0);
		if (count > 1)
			wr1(sc, CNW_CMD + 2, a1);
	}
	wr1(sc, CNW_CMD + 1 + (uint32_t)count, 0);
}

// Pulses the reset line: raised with 0x80, the reset register written, then lowered.
void
cnw_reset(struct cnw_softc *sc)
{
	(void)wait_WOC(sc, 1);
	wr1(sc, CNW_RESET_LINE, 0x80);
	wr1(sc, CNW_RESET_REG, 0x08);
	wr1(sc, CNW_RESET_LINE, 0x00);
}

// Programs the card from scratch out of the softc and the interface flags. Besides power-up, the
// watchdog and the ioctl path use it to apply changed settings. The card must be powered and have
// a scramble code, which cnw_enable has checked before IFF_RUNNING is set.
void
cnw_init(struct cnw_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	cnw_reset(sc);
	cnw_cmd(sc, CNW_CMD_NOP, 0, 0, 0);
	// Promiscuous reception differs by the one bit 0x10, and it is set only here, so a change of
	// IFF_PROMISC needs another cnw_init.
	cnw_cmd(sc, CNW_CMD_RXCONF, 1, (ifp->if_flags & IFF_PROMISC) ? 0x9c : 0x8c, 0);
	cnw_cmd(sc, CNW_CMD_SMODE, 1, 0x80, 0);
	// Arguments go low byte first: domain 0x100 is sent as 0x00, 0x01.
	cnw_cmd(sc, CNW_CMD_DOMAIN, 2, (uint8_t)sc->sc_domain, (uint8_t)(sc->sc_domain >> 8));
	cnw_cmd(sc, CNW_CMD_SCRAMBLE, 2, (uint8_t)sc->sc_skey, (uint8_t)(sc->sc_skey >> 8));
	(void)wait_WOC(sc, 2);
	wr1(sc, CNW_INIT_REG, 0x12);
	cnw_cmd(sc, CNW_CMD_ENABLE, 0, 0, 0);
	(void)wait_WOC(sc, 3);
	wr1(sc, CNW_INIT_DONE, 0x41);
}

int cnw_intr(void *);

// Brings the interface from off to running. A failure at any step returns with the handler removed
// and IFF_RUNNING still clear; a call while running returns 0 and changes nothing.
int
cnw_enable(struct cnw_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	if (ifp->if_flags & IFF_RUNNING)
		return 0;
	// A card without the network's scramble code would only talk to
	// strangers, if to anyone.
	if (sc->sc_skey < 0) {
		printf("%s: no scramble code set\n", device_xname(sc->sc_dev));
		return EINVAL;
	}
	// The handler is ready before the card gets power. An interrupt that comes before IFF_RUNNING
	// is set below is declined by cnw_intr.
	sc->sc_ih = pcmcia_intr_establish(sc->sc_pf, IPL_NET, cnw_intr, sc);
	if (sc->sc_ih == nullptr) {
		aprint_error_dev(sc->sc_dev, "couldn't establish interrupt handler\n");
		return EIO;
	}
	if (pcmcia_function_enable(sc->sc_pf) != 0) {
		aprint_error_dev(sc->sc_dev, "couldn't enable card\n");
		pcmcia_intr_disestablish(sc->sc_pf, sc->sc_ih);
		sc->sc_ih = nullptr;
		return EIO;
	}
	sc->sc_resource |= CNW_RES_PCIC;
	cnw_init(sc);
	ifp->if_flags &= ~IFF_OACTIVE;
	ifp->if_flags |= IFF_RUNNING;
	return 0;
}

void
cnw_disable(struct cnw_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	if ((ifp->if_flags & IFF_RUNNING) == 0)
		return;
	pcmcia_function_disable(sc->sc_pf);
	sc->sc_resource &= ~CNW_RES_PCIC;
	pcmcia_intr_disestablish(sc->sc_pf, sc->sc_ih);
	sc->sc_ih = nullptr;
	ifp->if_flags &= ~IFF_RUNNING;
	// Stops the countdown, or the watchdog would run cnw_init on a card without power.
	ifp->if_timer = 0;
}

// Copies the frame into the card's transmit chain and frees it.
void
cnw_transmit(struct cnw_softc *sc, struct mbuf *m0)
{
	// The card describes its chain with three words: the first buffer, the capacity of a buffer,
	// and where data starts within one. The word at the start of a buffer links to the next.
	uint32_t buffer = read16(sc, CNW_TX_FIRST);
	const uint32_t capacity = read16(sc, CNW_TX_CAPACITY);
	const uint32_t dataoff = read16(sc, CNW_TX_DATA);
	uint32_t pos = buffer + dataoff, room = capacity;
	uint32_t total = 0;
	for (struct mbuf *m = m0; m != nullptr;) {
		const uint8_t *p = mtod(m, const uint8_t *);
		uint32_t left = (uint32_t)m->m_len;
		while (left > 0) {
			if (room == 0) {
				buffer = read16(sc, buffer);
				pos = buffer + dataoff;
				room = capacity;
				// A card that names no room at all has nowhere
				// to put the rest.
				if (room == 0)
					break;
			}
			// Copies as much as fits both sides. With 100 bytes left and room for 60, 60 go here,
			// the next buffer is fetched, and the other 40 follow there.
			const uint32_t n = left < room ? left : room;
			// A chain that leads out of the window ends the copy.
			if (pos + n > CNW_MEM_SIZE) {
				left = 0;
				break;
			}
			for (uint32_t i = 0; i < n; i++)
				wr1(sc, pos + i, p[i]);
			p += n;
			pos += n;
			room -= n;
			left -= n;
			total += n;
		}
		// m_free returns the next mbuf, so this both frees the frame and advances the loop.
		m = m_free(m);
	}
	// The length sent is the number of bytes copied, low byte first, not the length in the packet
	// header.
	cnw_cmd(sc, CNW_CMD_SEND, 2, (uint8_t)total, (uint8_t)(total >> 8));
}

// Sends queued frames for as long as the card takes them. It is called by the interface layer and
// by cnw_intr once a transmission has finished.
void
cnw_start(struct ifnet *ifp)
{
	struct cnw_softc *sc = (struct cnw_softc *)ifp->if_softc;
	ifp->if_flags |= IFF_OACTIVE;
	for (;;) {
		// One frame at a time: while one is unacknowledged, the next is held back for 200 ms.
		// After 150000 microseconds the loop stops here; after 250000 it goes on without the
		// acknowledgement. The seconds are tested too, since 1 s and 50000 microseconds is also
		// past the limit.
		if (sc->sc_active) {
			struct timeval now, since;
			microtime(&now);
			timevalsub(&now, &sc->sc_txlast, &since);
			if (since.tv_sec == 0 && since.tv_usec < CNW_TX_HOLD_US)
				break;
		}
		(void)wait_WOC(sc, 4);
		if (rd1(sc, CNW_TX_FREE) == 0)
			break;
		(void)wait_WOC(sc, 5);
		if ((rd1(sc, CNW_STATUS) & CNW_ST_TXOK) == 0)
			break;
		sc->sc_stats.tx_try++;
		// The frame leaves the queue only after the card has passed both checks; until then it
		// stays queued for a later call.
		struct mbuf *m0 = IF_DEQUEUE(&ifp->if_snd);
		if (m0 == nullptr)
			break;
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m0);
		cnw_transmit(sc, m0);
		ifp->if_opackets++;
		ifp->if_timer = CNW_TX_TIMEOUT;
		// Starts the hold, so the next pass normally stops at the top of the loop until cnw_intr
		// clears sc_active.
		microtime(&sc->sc_txlast);
		sc->sc_active = 1;
	}
	ifp->if_flags &= ~IFF_OACTIVE;
}

// Takes the waiting frame out of the card's receive chain.
struct mbuf *
cnw_read(struct cnw_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	(void)wait_WOC(sc, 6);
	uint32_t totbytes = read16(sc, CNW_RX_LENGTH);
	struct mbuf *top = m_gethdr(M_DONTWAIT, MT_DATA);
	if (top == nullptr)
		return nullptr;
	top->m_pkthdr.rcvif = ifp;
	top->m_pkthdr.len = (int)totbytes;
	struct mbuf *m = top, *last = nullptr;
	int mbytes = MHLEN;
	// Starts at the link word, not at a buffer: the first read in the copy loop turns it into the
	// first buffer's address. A buffer holds its link at +0, its byte count at +2 and its data
	// offset, relative to itself, at +4.
	uint32_t buffer = CNW_RX_LINK;
	uint32_t bufbytes = 0, bufptr = 0;
	bool first = true;
	// Mbufs and card buffers are used up independently. bufptr and bufbytes carry over from one
	// mbuf to the next, so a card buffer may be split between two mbufs and an mbuf may be filled
	// from several buffers.
	while (totbytes > 0) {
		if (!first) {
			m = m_get(M_DONTWAIT, MT_DATA);
			if (m == nullptr) {
				m_freem(top);
				return nullptr;
			}
			mbytes = MLEN;
		}
		// Decided on what is still to come: a cluster is used while the rest would not fit a
		// header mbuf plus a plain one.
		if (totbytes > (uint32_t)(MHLEN + MLEN)) {
			if (m_clget(m, M_DONTWAIT) == nullptr || (m->m_flags & M_EXT) == 0) {
				// A later mbuf is not linked to the chain yet and has to be freed on its own; on
				// the first pass m is top itself and must not be freed twice.
				if (m != top)
					m_free(m);
				m_freem(top);
				return nullptr;
			}
			mbytes = MCLBYTES;
		}
		if (first) {
			// The data behind the Ethernet header on a 4-byte boundary.
			m->m_data = mtod(m, char *) + CNW_RX_ALIGN;
			// Two bytes of padding plus the 14-byte header make 16; the padding comes off the
			// space available.
			mbytes -= CNW_RX_ALIGN;
		}
		if (last != nullptr)
			last->m_next = m;
		last = m;
		first = false;
		uint8_t *bp = mtod(m, uint8_t *);
		m->m_len = 0;
		const uint32_t want = totbytes < (uint32_t)mbytes ? totbytes : (uint32_t)mbytes;
		uint32_t got = 0;
		while (got < want) {
			if (bufbytes == 0) {
				buffer = read16(sc, buffer);
				bufbytes = read16(sc, buffer + 2);
				bufptr = read16(sc, buffer + 4) + buffer;
				// An empty buffer would never end the frame; one
				// outside the window is not the card's.
				if (bufbytes == 0 || buffer + 6 > CNW_MEM_SIZE ||
				    bufptr + bufbytes > CNW_MEM_SIZE) {
					m_freem(top);
					return nullptr;
				}
			}
			// With 50 bytes still wanted and 80 in the card buffer, 50 are copied and 30 remain
			// for the next mbuf.
			const uint32_t n = want - got < bufbytes ? want - got : bufbytes;
			for (uint32_t i = 0; i < n; i++)
				bp[got + i] = rd1(sc, bufptr + i);
			got += n;
			bufptr += n;
			bufbytes -= n;
		}
		m->m_len = (int)want;
		totbytes -= want;
	}
	return top;
}

void
cnw_recv(struct cnw_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	for (;;) {
		(void)wait_WOC(sc, 7);
		if ((rd1(sc, CNW_RX_STATUS) & CNW_RX_WAITING) == 0)
			return;
		struct mbuf *m = cnw_read(sc);
		// Released whether or not the read worked, so a frame that could not be taken is dropped
		// and does not stay at the head of the card's chain. The release must follow the copy,
		// which reads those buffers.
		cnw_cmd(sc, CNW_CMD_RELEASE, 0, 0, 0);
		if (m == nullptr) {
			ifp->if_ierrors++;
			return;
		}
		ifp->if_ipackets++;
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
		(*ifp->if_input)(ifp, m);
	}
}

// Handles events until the card shows none pending. The result is 1 if at least one was found and
// 0 otherwise.
int
cnw_intr(void *arg)
{
	struct cnw_softc *sc = (struct cnw_softc *)arg;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	// The card may be without power or gone, so its memory is not read.
	if ((ifp->if_flags & IFF_RUNNING) == 0 || !device_is_active(sc->sc_dev))
		return 0;
	// A sign of life from the card stops the watchdog; cnw_start arms it again with the next
	// frame.
	ifp->if_timer = 0;
	int ret = 0;
	for (;;) {
		(void)wait_WOC(sc, 8);
		// Checked again after each round, so an event that arrives during the handling is picked
		// up in the same call.
		if ((rd1(sc, CNW_INTR_PENDING) & 0x02) == 0)
			return ret;
		ret = 1;
		const uint8_t status = rd1(sc, CNW_STATUS);
		if (status & CNW_ST_RX) {
			sc->sc_stats.rx_intr++;
			cnw_recv(sc);
		}
		if (status & CNW_ST_RXERR) {
			const uint8_t rser = rd1(sc, CNW_RX_STATUS);
			sc->sc_stats.rx_err++;
			// Each comparison adds 0 or 1, so one error can raise several of these counters.
			sc->sc_stats.rx_err10 += (rser & 0x10) != 0;
			sc->sc_stats.rx_err08 += (rser & 0x08) != 0;
			sc->sc_stats.rx_err04 += (rser & 0x04) != 0;
			sc->sc_stats.rx_err02 += (rser & 0x02) != 0;
			sc->sc_stats.rx_err40 += (rser & 0x40) != 0;
			sc->sc_stats.rx_err80 += (rser & 0x80) != 0;
			(void)wait_WOC(sc, 9);
			// Acknowledges bits 0x02 and 0x04 if they were seen, and 0x40 regardless: a status of
			// 0x12 is answered with 0x42.
			wr1(sc, CNW_RX_ACK, (uint8_t)((rser & 0x06) | 0x40));
			(void)wait_WOC(sc, 10);
			wr1(sc, CNW_RESET_REG, 0x40);
		}
		if (status & CNW_ST_TXDONE) {
			const uint8_t tser = rd1(sc, CNW_TX_STATUS);
			sc->sc_stats.tx_err10 += (tser & 0x10) != 0;
			sc->sc_stats.tx_err40 += (tser & 0x40) != 0;
			sc->sc_stats.tx_err80 += (tser & 0x80) != 0;
			if (tser & CNW_TX_ACKED) {
				sc->sc_stats.tx_ack++;
				// The index is the low four bits of the card status, not of the transmit status,
				// so it runs from 0 to 15.
				sc->sc_stats.tx_status[status & 0x0f]++;
				(void)wait_WOC(sc, 11);
				wr1(sc, CNW_TX_ACK, 0x2f);
			}
			if (tser & CNW_TX_ERRORS) {
				ifp->if_oerrors++;
				(void)wait_WOC(sc, 12);
				// Hands back just the error bits seen, with the low four set: 0x90 is answered
				// with 0x9f.
				wr1(sc, CNW_TX_ACK, (uint8_t)((tser & CNW_TX_ERRORS) | 0x0f));
			}
			// Acknowledged or failed, the transmission is over: the hold ends and the next queued
			// frame can go at once.
			sc->sc_active = 0;
			ifp->if_flags &= ~IFF_OACTIVE;
			cnw_start(ifp);
		}
	}
}

// Runs when CNW_TX_TIMEOUT expires after a transmit with no interrupt having stopped the timer.
void
cnw_watchdog(struct ifnet *ifp)
{
	struct cnw_softc *sc = (struct cnw_softc *)ifp->if_softc;
	printf("%s: device timeout; card reset\n", device_xname(sc->sc_dev));
	ifp->if_oerrors++;
	cnw_init(sc);
}

// Picks the privilege to ask for: changing a setting needs the set privilege, reading card memory
// the get one. Zero means allowed.
int
cnw_authorize(struct ifnet *ifp, u_long cmd, bool set)
{
	return kauth_authorize_network(kauth_cred_get(), KAUTH_NETWORK_INTERFACE,
	    set ? KAUTH_REQ_NETWORK_INTERFACE_SETPRIV : KAUTH_REQ_NETWORK_INTERFACE_GETPRIV,
	    ifp, (void *)cmd, nullptr);
}

int
cnw_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct cnw_softc *sc = (struct cnw_softc *)ifp->if_softc;
	struct ifreq *ifr = (struct ifreq *)data;
	struct ifaddr *ifa = (struct ifaddr *)data;
	int error = 0;
	// Keeps network interrupts, and with them cnw_intr, out of the mailbox and the softc. The
	// cases must leave by break, not return, to reach the splx below.
	const int s = splnet();

	switch (cmd) {
	case SIOCINITIFADDR:
		if ((ifp->if_flags & IFF_RUNNING) == 0 && (error = cnw_enable(sc)) != 0)
			break;
		ifp->if_flags |= IFF_UP;
		cnw_init(sc);
		if (ifa->ifa_addr->sa_family == AF_INET)
			arp_ifinit(ifp, ifa);
		break;
	case SIOCSIFFLAGS:
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		// Up but not running powers the card on, and a failure takes IFF_UP back. Running but no
		// longer up powers it off. Both set means some other flag may have changed, so the card is
		// programmed again.
		if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) == IFF_UP) {
			if ((error = cnw_enable(sc)) != 0)
				ifp->if_flags &= ~IFF_UP;
		} else if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) == IFF_RUNNING)
			cnw_disable(sc);
		else if (ifp->if_flags & IFF_RUNNING)
			cnw_init(sc);
		// Neither up nor running: the card is off, nothing to set.
		break;
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		error = ether_ioctl(ifp, cmd, data);
		// ENETRESET says that the multicast list changed and the hardware has to follow; for the
		// caller that is success.
		if (error == ENETRESET) {
			if (ifp->if_flags & IFF_RUNNING)
				cnw_init(sc);
			error = 0;
		}
		break;
	case CNW_SET_DOMAIN:
		if ((error = cnw_authorize(ifp, cmd, true)) != 0)
			break;
		// Compared as unsigned, so a negative value counts as a large one: -1 is 65535.
		if ((uint16_t)ifr->ifr_flags > CNW_DOMAIN_MAX) {
			error = EINVAL;
			break;
		}
		sc->sc_domain = (uint16_t)ifr->ifr_flags;
		// A card that is off learns it when it is initialised.
		if (ifp->if_flags & IFF_RUNNING)
			cnw_cmd(sc, CNW_CMD_DOMAIN, 2, (uint8_t)sc->sc_domain,
			    (uint8_t)(sc->sc_domain >> 8));
		break;
	case CNW_SET_SCRAMBLE:
		if ((error = cnw_authorize(ifp, cmd, true)) != 0)
			break;
		// Negative values are refused because sc_skey uses them for "not set".
		if (ifr->ifr_flags < 0) {
			error = EINVAL;
			break;
		}
		sc->sc_skey = ifr->ifr_flags;
		if (ifp->if_flags & IFF_RUNNING)
			cnw_cmd(sc, CNW_CMD_SCRAMBLE, 2, (uint8_t)sc->sc_skey,
			    (uint8_t)(sc->sc_skey >> 8));
		break;
	case CNW_GET_DOMAIN:
		ifr->ifr_flags = (int16_t)sc->sc_domain;
		break;
	case CNW_GET_COUNTERS:
		memcpy(&((struct cnw_counters_req *)data)->counters, &sc->sc_stats,
		    sizeof(sc->sc_stats));
		break;
	case CNW_GET_MEMORY:
		if ((error = cnw_authorize(ifp, cmd, false)) != 0)
			break;
		// Without power there is no card memory to read; the request then succeeds and leaves the
		// buffer untouched.
		if (ifp->if_flags & IFF_RUNNING) {
			uint8_t *to = ((struct cnw_memory_req *)data)->bytes;
			for (uint32_t i = 0; i < CNW_MEMORY_LEN; i++)
				to[i] = rd1(sc, CNW_CMD + i);
		}
		break;
	// What the interface layer reports of itself.
	case SIOCGIFFLAGS:
	case SIOCGIFMETRIC:
	case SIOCGIFMTU:
	case SIOCGIFDLT:
	case SIOCGIFCAP:
	case SIOCGIFDATA:
	case SIOCZIFDATA:
		error = ifioctl_common(ifp, cmd, data);
		break;
	// Settings this card has none of.
	case SIOCSIFMETRIC:
	case SIOCSIFMTU:
	case SIOCSIFCAP:
	case SIOCSIFMEDIA:
	case SIOCGIFMEDIA:
	case SIOCSIFDSTADDR:
	case SIOCSDRVSPEC:
	case SIOCSLINKSTR:
		error = EINVAL;
		break;
	// For example, number 0xe5 in group 'i' gives EINVAL, while 0x10 in that group, or a request
	// of another group, gives ENOTTY.
	default:
		// Address requests and the like belong to the protocols; a
		// driver's own group of requests ends in the table above.
		error = (cmd & 0xff00) == ('i' << 8) && (cmd & 0xff) >= 0xe0 ? EINVAL : ENOTTY;
		break;
	}
	splx(s);
	return error;
}

int
cnw_match(device_t, cfdata_t, void *aux)
{
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;
	return pa->manufacturer == 0x0105 && (pa->product == 0x0801 || pa->product == 0x0802) ?
	    1 : 0;
}

// Powers the card just long enough to map its memory and read its address, then leaves it off with
// the window still mapped. sc_resource gains a bit as each stage succeeds, so detach can follow an
// attach that stopped halfway.
void
cnw_attach(device_t, device_t self, void *aux)
{
	struct cnw_softc *sc = (struct cnw_softc *)device_private(self);
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;

	aprint_naive("\n");
	aprint_normal("\n");
	sc->sc_dev = self;
	sc->sc_resource = 0;
	sc->sc_pf = pa->pf;
	struct pcmcia_config_entry *cfe = SIMPLEQ_FIRST(&pa->pf->cfe_head);
	if (cfe == nullptr) {
		aprint_error_dev(self, "function enable failed\n");
		return;
	}
	pcmcia_function_init(sc->sc_pf, cfe);
	if (pcmcia_function_enable(sc->sc_pf) != 0) {
		aprint_error_dev(self, "function enable failed\n");
		return;
	}
	sc->sc_resource |= CNW_RES_PCIC;
	if (pcmcia_mem_alloc(sc->sc_pf, CNW_MEM_SIZE, &sc->sc_pcmemh) != 0) {
		aprint_error_dev(self, "can't allocate memory\n");
		goto fail;
	}
	if (pcmcia_mem_map(sc->sc_pf, PCMCIA_MEM_COMMON | PCMCIA_WIDTH_MEM8, CNW_CARD_ADDR,
	    CNW_MEM_SIZE, &sc->sc_pcmemh, &sc->sc_memoff, &sc->sc_memwin) != 0) {
		aprint_error_dev(self, "can't map memory\n");
		// Freed here because CNW_RES_MEM is not set yet, and the fail path only turns the power
		// off.
		pcmcia_mem_free(sc->sc_pf, &sc->sc_pcmemh);
		goto fail;
	}
	sc->sc_resource |= CNW_RES_MEM;
	sc->sc_domain = cnw_domain & CNW_DOMAIN_MAX;
	// -1 has to bypass the mask, which would turn "not set" into the valid code 0x7fff.
	sc->sc_skey = cnw_skey < 0 ? -1 : cnw_skey & 0x7fff;
	cnw_reset(sc);
	{
		uint8_t macaddr[ETHER_ADDR_LEN];
		for (int i = 0; i < ETHER_ADDR_LEN; i++)
			macaddr[i] = rd1(sc, CNW_MAC + (uint32_t)i);
		printf("%s: address %s\n", device_xname(self), ether_sprintf(macaddr));

		strlcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);
		ifp->if_softc = sc;
		ifp->if_start = cnw_start;
		ifp->if_ioctl = cnw_ioctl;
		ifp->if_watchdog = cnw_watchdog;
		ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_NOTRAILERS | IFF_MULTICAST;
		if (ifp->if_snd.ifq_maxlen == 0)
			ifp->if_snd.ifq_maxlen = 50;
		if_attach(ifp);
		ether_ifattach(ifp, macaddr);
		ifp->if_baudrate = 1000000;
		sc->sc_resource |= CNW_RES_NET;
	}
	// Off until the interface is used.
	pcmcia_function_disable(sc->sc_pf);
	sc->sc_resource &= ~CNW_RES_PCIC;
	return;

fail:
	pcmcia_function_disable(sc->sc_pf);
	sc->sc_resource &= ~CNW_RES_PCIC;
}

// Stops the card first, then removes the interface, and unmaps the window last because the
// interface's handlers read through it. Bits are cleared as things are released, so a second call
// finds nothing left to do.
int
cnw_detach(device_t self, int)
{
	struct cnw_softc *sc = (struct cnw_softc *)device_private(self);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	cnw_disable(sc);
	if (sc->sc_resource & CNW_RES_NET) {
		ether_ifdetach(ifp);
		if_detach(ifp);
		sc->sc_resource &= ~CNW_RES_NET;
	}
	if (sc->sc_resource & CNW_RES_MEM) {
		pcmcia_mem_unmap(sc->sc_pf, sc->sc_memwin);
		pcmcia_mem_free(sc->sc_pf, &sc->sc_pcmemh);
		sc->sc_resource &= ~CNW_RES_MEM;
	}
	return 0;
}

// Only deactivation is supported. The interface is touched only if attach got as far as creating
// it.
int
cnw_activate(device_t self, devact_t act)
{
	struct cnw_softc *sc = (struct cnw_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if (sc->sc_resource & CNW_RES_NET)
		if_deactivate(&sc->sc_ethercom.ec_if);
	return 0;
}

} // namespace

struct cfattach cnw_ca = {
	"cnw", {nullptr, nullptr}, sizeof(struct cnw_softc), DEV_PRIV_SEPARATE, cnw_match,
	cnw_attach, cnw_detach, cnw_activate, nullptr, nullptr,
};
