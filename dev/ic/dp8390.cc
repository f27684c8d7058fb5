// The DP8390 core: the interface, the transmit buffers in the chip's
// memory, the receive ring, the multicast hash filter, the interrupt
// handler and the watchdog. Every error recovery is a full reset; the
// front end reaches the chip's memory through the hooks.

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
#include "net/bpf.h"
#include "netinet/if_inarp.h"
#include "dev/ic/dp8390reg.h"
#include "dev/ic/dp8390var.h"

namespace {

// The largest length dp8390_rint accepts from a ring header; anything above it is treated as
// corrupt buffer memory.
constexpr int MAX_FRAME = 2048;
// The shortest frame the wire carries, before its CRC.
constexpr int MIN_FRAME = 60;
// The one fixed medium: Ethernet, no selection.
constexpr int MEDIUM_FIXED = IFM_ETHER | 1;

// Gives the byte address of transmit buffer n, as the write hook needs it. The chip itself is
// given the page number, which dp8390_xmit works out from tx_page.
inline int
txbuf_addr(const struct dp8390_softc *sc, int n)
{
	return sc->buf_start + n * ED_TXBUF_SIZE * ED_PAGE_SIZE;
}

// Starts the oldest filled buffer. On entry txbuf_send plus txbuf_busy must lead to txbuf_fill:
// with two buffers, send 1 and busy 1 require fill 0. txbuf_send then moves on at once, while
// txbuf_busy keeps counting the frame until the interrupt reports it done.
void
dp8390_xmit(struct dp8390_softc *sc)
{
	struct ifnet *ifp = &sc->ec.ec_if;
	if ((sc->txbuf_send + sc->txbuf_busy) % sc->txbuf_count != sc->txbuf_fill)
		panic("dp8390_xmit: desync, next_tx=%d inuse=%d cnt=%d new=%d", sc->txbuf_send,
		    sc->txbuf_busy, sc->txbuf_count, sc->txbuf_fill);
	if (sc->txbuf_busy == 0)
		panic("dp8390_xmit: no packets to xmit");
	const u_short len = sc->txbuf_len[sc->txbuf_send];
	dp8390_cmd(sc, sc->cmd_bits | ED_CR_PAGE_0 | ED_CR_STA);
	// Start page and length must be set before the command with ED_CR_TXP makes the chip read
	// them.
	NIC_PUT(sc, ED_P0_TPSR, (uint8_t)(sc->tx_page + sc->txbuf_send * ED_TXBUF_SIZE));
	NIC_PUT(sc, ED_P0_TBCR0, (uint8_t)len);
	NIC_PUT(sc, ED_P0_TBCR1, (uint8_t)(len >> 8));
	dp8390_cmd(sc, sc->cmd_bits | ED_CR_PAGE_0 | ED_CR_TXP | ED_CR_STA);
	sc->txbuf_send = (u_short)((sc->txbuf_send + 1) % sc->txbuf_count);
	// The watchdog resets the chip if no completion arrives within two seconds; dp8390_intr clears
	// the timer when one does.
	ifp->if_timer = 2;
}

// A frame from the chip's memory into an mbuf chain; the first mbuf's data
// start leaves the network header 4-byte aligned.
struct mbuf *
dp8390_get(struct dp8390_softc *sc, int src, u_short total)
{
	struct ifnet *ifp = &sc->ec.ec_if;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	m->m_pkthdr.rcvif = ifp;
	m->m_pkthdr.len = total;
	int len = MHLEN;
	struct mbuf *top = nullptr, *prev = nullptr;
	u_short left = total;
	// Each pass takes one mbuf, with a cluster if at least MINCLSIZE bytes remain, and fills it as
	// far as it goes. The ring_copy hook returns the address to continue from, so a wrap at the
	// end of the ring stays hidden from this loop.
	while (left > 0) {
		if (top != nullptr) {
			m = m_get(M_DONTWAIT, MT_DATA);
			if (m == nullptr) {
				m_freem(top);
				return nullptr;
			}
			len = MLEN;
		}
		if (left >= MINCLSIZE) {
			(void)m_clget(m, M_DONTWAIT);
			// The new mbuf isn't linked to the chain yet, so it and the chain have to be freed
			// separately.
			if ((m->m_flags & M_EXT) == 0) {
				m_freem(m);
				if (top != nullptr)
					m_freem(top);
				return nullptr;
			}
			len = MCLBYTES;
		}
		if (top == nullptr) {
			char *data = mtod(m, char *);
			// Rounds the address after the Ethernet header up to a multiple of four, then steps
			// back over the header. Data at 0x1000 moves to 0x1002, which puts the network header
			// at 0x1010 and costs two bytes of room.
			char *newdata = (char *)((((uintptr_t)data + ETHER_HDR_LEN + 3) & ~(uintptr_t)3) -
			    ETHER_HDR_LEN);
			len -= (int)(newdata - data);
			m->m_data = newdata;
		}
		m->m_len = len = len < left ? len : left;
		src = sc->ring_copy(sc, src, mtod(m, char *), (u_short)len);
		left = (u_short)(left - len);
		if (prev == nullptr)
			top = m;
		else
			prev->m_next = m;
		prev = m;
	}
	return top;
}

void
dp8390_read(struct dp8390_softc *sc, int buf, u_short len)
{
	struct ifnet *ifp = &sc->ec.ec_if;
	struct mbuf *m = dp8390_get(sc, buf, len);
	if (m == nullptr) {
		ifp->if_ierrors++;
		return;
	}
	ifp->if_ipackets++;
	if (ifp->if_bpf != nullptr)
		bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
	(*ifp->if_input)(ifp, m);
}

} // namespace

// The command register also selects the register page, so the same offset means different
// registers before and after this write. The barriers on both sides keep other register accesses
// from slipping across the switch.
void
dp8390_cmd(struct dp8390_softc *sc, uint8_t v)
{
	bus_space_barrier(sc->nic_tag, sc->nic_handle, 0, 16,
	    BUS_SPACE_BARRIER_READ | BUS_SPACE_BARRIER_WRITE);
	NIC_PUT(sc, ED_P0_CR, v);
	bus_space_barrier(sc->nic_tag, sc->nic_handle, 0, 16,
	    BUS_SPACE_BARRIER_READ | BUS_SPACE_BARRIER_WRITE);
}

// Fills in default hooks, divides the buffer memory and attaches the interface. The front end must
// have set buf_start, buf_size, hwaddr and media_init, which has no default here. The memory test
// runs before anything is attached, so its failure leaves nothing to undo.
int
dp8390_config(struct dp8390_softc *sc)
{
	struct ifnet *ifp = &sc->ec.ec_if;

	if (sc->test_mem == nullptr)
		sc->test_mem = dp8390_test_mem;
	if (sc->read_hdr == nullptr)
		sc->read_hdr = dp8390_read_hdr;
	if (sc->rint == nullptr)
		sc->rint = dp8390_rint;
	if (sc->ring_copy == nullptr)
		sc->ring_copy = dp8390_ring_copy;
	if (sc->write_mbuf == nullptr)
		sc->write_mbuf = dp8390_write_mbuf;

	// Less than 16384 bytes gives one transmit buffer, 16384 up to 24575 gives two, and 24576 or
	// more gives three. The receive ring gets the pages that remain.
	if (sc->buf_size < 16384 || (sc->flags & DP8390_ONE_TXBUF))
		sc->txbuf_count = 1;
	else if (sc->buf_size < 16384 * 3 / 2)
		sc->txbuf_count = 2;
	else
		sc->txbuf_count = 3;
	sc->tx_page = (u_short)(sc->buf_start / ED_PAGE_SIZE);
	sc->rx_page_first = (u_short)(sc->tx_page + sc->txbuf_count * ED_TXBUF_SIZE);
	// The stop page is the first one past the ring. For example, a buf_start of 0x4000 with 16384
	// bytes gives tx_page 0x40 and rx_page_stop 0x80.
	sc->rx_page_stop = (u_short)(sc->tx_page + sc->buf_size / ED_PAGE_SIZE);
	sc->ring_start = sc->buf_start + sc->txbuf_count * ED_TXBUF_SIZE * ED_PAGE_SIZE;
	sc->buf_end = sc->buf_start + sc->buf_size;

	if (sc->test_mem(sc) != 0)
		return 1;
	dp8390_stop(sc);

	strlcpy(ifp->if_xname, device_xname(sc->dev), IFNAMSIZ);
	ifp->if_softc = sc;
	ifp->if_start = dp8390_start;
	ifp->if_ioctl = dp8390_ioctl;
	if (ifp->if_watchdog == nullptr)
		ifp->if_watchdog = dp8390_watchdog;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_NOTRAILERS | IFF_MULTICAST;
	ifp->if_mtu = ETHERMTU;
	ifp->if_snd.ifq_maxlen = 50;

	aprint_normal_dev(sc->dev, "Ethernet address %s\n", ether_sprintf(sc->hwaddr));
	sc->media_init(sc);
	sc->ec.ec_capabilities |= ETHERCAP_VLAN_MTU;
	if_attach(ifp);
	ether_ifattach(ifp, sc->hwaddr);
	rnd_attach_source(&sc->rnd_source, device_xname(sc->dev), RND_TYPE_NET, 0);
	// Set last, so that dp8390_detach does nothing for a device whose configuration failed.
	sc->flags |= DP8390_CONFIGURED;
	return 0;
}

void
dp8390_media_init(struct dp8390_softc *sc)
{
	ifmedia_init(&sc->mii.mii_media, 0, dp8390_mediachange, dp8390_mediastatus);
	ifmedia_add(&sc->mii.mii_media, MEDIUM_FIXED, 0, nullptr);
	ifmedia_set(&sc->mii.mii_media, MEDIUM_FIXED);
}

int
dp8390_mediachange(struct ifnet *ifp)
{
	struct dp8390_softc *sc = (struct dp8390_softc *)ifp->if_softc;
	return sc->mediachange != nullptr ? sc->mediachange(sc) : 0;
}

void
dp8390_mediastatus(struct ifnet *ifp, struct ifmediareq *req)
{
	struct dp8390_softc *sc = (struct dp8390_softc *)ifp->if_softc;
	if (!sc->enabled) {
		req->ifm_status = 0;
		req->ifm_active = IFM_ETHER | IFM_NONE;
		return;
	}
	if (sc->mediastatus != nullptr)
		sc->mediastatus(sc, req);
}

void
dp8390_reset(struct dp8390_softc *sc)
{
	const int s = splnet();
	dp8390_stop(sc);
	dp8390_init(sc);
	splx(s);
}

// Waits up to about 5 ms for the chip to report that it has stopped, then carries on either way,
// so missing hardware can't hang the caller.
void
dp8390_stop(struct dp8390_softc *sc)
{
	dp8390_cmd(sc, sc->cmd_bits | ED_CR_PAGE_0 | ED_CR_STP);
	for (int n = 5000; n > 0; n--) {
		if (NIC_GET(sc, ED_P0_ISR) & ED_ISR_RST)
			break;
		delay(1);
	}
	if (sc->stop_card != nullptr)
		sc->stop_card(sc);
}

void
dp8390_watchdog(struct ifnet *ifp)
{
	struct dp8390_softc *sc = (struct dp8390_softc *)ifp->if_softc;
	log(LOG_ERR, "%s: device timeout\n", device_xname(sc->dev));
	ifp->if_oerrors++;
	dp8390_reset(sc);
}

// Programs the stopped chip from scratch and starts it. Frames in the transmit buffers are
// dropped, and tx_resets is raised so that a copy in progress in dp8390_fill_txbufs can notice.
// Callers that find the chip running stop it first.
void
dp8390_init(struct dp8390_softc *sc)
{
	struct ifnet *ifp = &sc->ec.ec_if;

	sc->txbuf_busy = sc->txbuf_fill = sc->txbuf_send = 0;
	sc->tx_resets++;
	ifp->if_timer = 0;
	dp8390_cmd(sc, sc->cmd_bits | ED_CR_PAGE_0 | ED_CR_STP);
	NIC_PUT(sc, ED_P0_DCR, (sc->dcr_value & ED_DCR_LS) ? sc->dcr_value :
	    (uint8_t)(ED_DCR_FT1 | ED_DCR_LS));
	NIC_PUT(sc, ED_P0_RBCR0, 0);
	NIC_PUT(sc, ED_P0_RBCR1, 0);
	// Monitor mode and loopback keep the chip off the network while its ring and addresses are
	// still being set. The real receive and transmit settings follow once those are in place.
	NIC_PUT(sc, ED_P0_RCR, sc->rcr_bits | ED_RCR_MON);
	NIC_PUT(sc, ED_P0_TCR, ED_TCR_LB0);
	if (sc->zero_reg9)
		NIC_PUT(sc, ED_P0_RSAR1, 0);
	NIC_PUT(sc, ED_P0_BNRY, (uint8_t)sc->rx_page_first);
	NIC_PUT(sc, ED_P0_PSTART, (uint8_t)sc->rx_page_first);
	NIC_PUT(sc, ED_P0_PSTOP, (uint8_t)sc->rx_page_stop);
	NIC_PUT(sc, ED_P0_IMR, ED_IMR_ALL);
	NIC_PUT(sc, ED_P0_ISR, 0xFF);

	dp8390_cmd(sc, sc->cmd_bits | ED_CR_PAGE_1 | ED_CR_STP);
	const uint8_t *lla = (const uint8_t *)CLLADDR(ifp->if_sadl);
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		NIC_PUT(sc, ED_P1_PAR0 + i, lla[i]);
	uint8_t mcaf[8];
	dp8390_getmcaf(&sc->ec, mcaf);
	for (int i = 0; i < 8; i++)
		NIC_PUT(sc, ED_P1_MAR0 + i, mcaf[i]);
	// The next page to read is one past BNRY, which was set to the ring's first page above.
	// dp8390_rint keeps that same distance as it frees pages.
	sc->rx_page_next = (u_short)(sc->rx_page_first + 1);
	NIC_PUT(sc, ED_P1_CURR, (uint8_t)sc->rx_page_next);

	dp8390_cmd(sc, sc->cmd_bits | ED_CR_PAGE_0 | ED_CR_STP);
	NIC_PUT(sc, ED_P0_RCR, (ifp->if_flags & IFF_PROMISC) ?
	    (uint8_t)(sc->rcr_bits | ED_RCR_PRO | ED_RCR_AM | ED_RCR_AB | ED_RCR_AR |
	    ED_RCR_SEP) : (uint8_t)(sc->rcr_bits | ED_RCR_AB | ED_RCR_AM));
	NIC_PUT(sc, ED_P0_TCR, 0);
	if (sc->init_card != nullptr)
		sc->init_card(sc);
	dp8390_cmd(sc, sc->cmd_bits | ED_CR_PAGE_0 | ED_CR_STA);
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	// Frames still in the interface queue go out now. If this reset came from within a running
	// dp8390_start, the call returns at once and the outer loop continues.
	dp8390_start(ifp);
}

// Builds the 64-bit hash filter and keeps IFF_ALLMULTI in step with it. Promiscuous mode, or an
// entry that covers a range of addresses, sets all bits, because a range can't be hashed.
void
dp8390_getmcaf(struct ethercom *ec, uint8_t af[8])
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
		if (memcmp(enm->enm_addrlo, enm->enm_addrhi, ETHER_ADDR_LEN) != 0) {
			ifp->if_flags |= IFF_ALLMULTI;
			memset(af, 0xFF, 8);
			return;
		}
		const uint32_t crc = ether_crc32_be(enm->enm_addrlo, ETHER_ADDR_LEN);
		// The top three CRC bits choose the byte and the next three the bit. A CRC of 0xB4000000
		// gives byte 5 and bit 5, so af[5] gains 0x20.
		af[crc >> 29] |= (uint8_t)(1u << ((crc >> 26) & 7));
	}
	ifp->if_flags &= ~IFF_ALLMULTI;
}

static void dp8390_fill_txbufs(struct dp8390_softc *, struct ifnet *);

void
dp8390_start(struct ifnet *ifp)
{
	struct dp8390_softc *sc = (struct dp8390_softc *)ifp->if_softc;
	// A copy that resets the chip re-enters through dp8390_init; the run
	// in progress carries on with the queue from the fresh state instead.
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING || sc->tx_starting)
		return;
	sc->tx_starting = true;
	dp8390_fill_txbufs(sc, ifp);
	sc->tx_starting = false;
}

static void
dp8390_fill_txbufs(struct dp8390_softc *sc, struct ifnet *ifp)
{
	for (;;) {
		// All buffers are taken. IFF_OACTIVE stops further calls until a completed transmission or
		// a reset clears it.
		if (sc->txbuf_busy == sc->txbuf_count) {
			ifp->if_flags |= IFF_OACTIVE;
			return;
		}
		struct mbuf *m = IF_DEQUEUE(&ifp->if_snd);
		if (m == nullptr)
			return;
		if ((m->m_flags & M_PKTHDR) == 0)
			panic("dp8390_start: no header mbuf");
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
		// The write hook may reset the chip, which sets the buffer indexes back to zero. Comparing
		// this count afterwards shows whether the index used for the copy still holds; recording
		// the frame after a reset would queue a buffer whose contents were dropped.
		const u_int resets = sc->tx_resets;
		const int len = sc->write_mbuf(sc, m, txbuf_addr(sc, sc->txbuf_fill));
		m_freem(m);
		// The reset dropped the transmit buffers, this frame's with them.
		if (sc->tx_resets != resets)
			continue;
		sc->txbuf_len[sc->txbuf_fill] = (u_short)len;
		sc->txbuf_fill = (u_short)((sc->txbuf_fill + 1) % sc->txbuf_count);
		// Only the first frame on an idle transmitter is started here; later ones are started by
		// dp8390_intr as each predecessor finishes.
		if (sc->txbuf_busy++ == 0)
			dp8390_xmit(sc);
	}
}

// Works out the length from the page pointers and uses only the low byte of the chip's count. From
// page 0x50 to next page 0x52 with low byte 0x40 the result is 0x140. With low byte 0xFE the
// result is 0xFE, because the header pushes those 254 bytes onto a second page.
u_short
dp8390_frame_length(const struct dp8390_softc *sc, const struct dp8390_ring *hdr)
{
	uint8_t pages;
	if (hdr->next_packet >= sc->rx_page_next)
		pages = (uint8_t)(hdr->next_packet - sc->rx_page_next);
	else
		pages = (uint8_t)(hdr->next_packet + sc->rx_page_stop - sc->rx_page_next -
		    sc->rx_page_first);
	pages = (uint8_t)(pages - 1);
	if ((hdr->count & 0xFF) + sizeof(struct dp8390_ring) > ED_PAGE_SIZE)
		pages = (uint8_t)(pages - 1);
	return (u_short)((pages << 8) | (hdr->count & 0xFF));
}

namespace {

// The chip writes whole frames up to CURR, so a frame's next page lies
// after it and no further than CURR: a page beyond would send the drain
// through stale pages, round and round the ring.
bool
dp8390_next_written(const struct dp8390_softc *sc, uint8_t next, uint8_t curr)
{
	// Distances are taken around the ring, so next must already be within it. With a ring from
	// 0x46 to 0x80, current page 0x7E and CURR 0x48, the written part is 4 pages long: 0x46 is 2
	// away and accepted, 0x4A is 6 away and refused.
	const int ring = sc->rx_page_stop - sc->rx_page_first;
	const int to_next = (next - sc->rx_page_next + ring) % ring;
	const int to_curr = (curr - sc->rx_page_next + ring) % ring;
	return to_next != 0 && to_next <= to_curr;
}

// A card pulled from its socket reads all ones: every event at once, and
// never cleared. A chip that is there reads back the page 0 just chosen.
bool
dp8390_gone(struct dp8390_softc *sc, uint8_t isr)
{
	return isr == 0xFF && (NIC_GET(sc, ED_P0_CR) & ED_CR_PAGE_3) != 0;
}

} // namespace

// Hands over every frame between rx_page_next and CURR, then reads CURR again, since frames may
// arrive during the drain. CURR is on page 1 and BNRY on page 0, hence the switches. It returns
// with page 1 selected, so the caller must choose page 0 again.
void
dp8390_rint(struct dp8390_softc *sc)
{
	struct ifnet *ifp = &sc->ec.ec_if;
	for (;;) {
		dp8390_cmd(sc, sc->cmd_bits | ED_CR_PAGE_1 | ED_CR_STA);
		const uint8_t curr = NIC_GET(sc, ED_P1_CURR);
		if (sc->rx_page_next == curr)
			return;
		dp8390_cmd(sc, sc->cmd_bits | ED_CR_PAGE_0 | ED_CR_STA);
		while (sc->rx_page_next != curr) {
			const int frame = sc->ring_start +
			    ((sc->rx_page_next - sc->rx_page_first) << 8);
			struct dp8390_ring hdr;
			sc->read_hdr(sc, frame, &hdr);
			const u_short len = dp8390_frame_length(sc, &hdr);
			// A mismatch is only logged; the length worked out from the page pointers is the one
			// used from here on.
			if (len != hdr.count) {
				aprint_verbose_dev(sc->dev, "length does not match next packet pointer\n");
				aprint_verbose_dev(sc->dev, "len %04x nlen %04x start %02x first %02x "
				    "curr %02x next %02x stop %02x\n", hdr.count, len,
				    sc->rx_page_first, sc->rx_page_next, curr, hdr.next_packet,
				    sc->rx_page_stop);
			}
			// Once a header is implausible, the position of the next frame is unknown as well. The
			// ring is therefore restarted by a reset instead of skipping one frame.
			if (len > MAX_FRAME || len < sizeof(struct dp8390_ring) ||
			    hdr.next_packet < sc->rx_page_first ||
			    hdr.next_packet >= sc->rx_page_stop ||
			    !dp8390_next_written(sc, hdr.next_packet, curr)) {
				log(LOG_ERR, "%s: NIC memory corrupt - invalid packet length %d\n",
				    device_xname(sc->dev), len);
				ifp->if_ierrors++;
				dp8390_reset(sc);
				return;
			}
			dp8390_read(sc, frame + (int)sizeof(struct dp8390_ring),
			    (u_short)(len - sizeof(struct dp8390_ring)));
			sc->rx_page_next = hdr.next_packet;
			// BNRY stays one page behind the next unread one and wraps from the ring's first page
			// to its last. It moves only after the copy, since the chip may overwrite pages once
			// they are released.
			int bnry = sc->rx_page_next - 1;
			if (bnry < sc->rx_page_first)
				bnry = sc->rx_page_stop - 1;
			NIC_PUT(sc, ED_P0_BNRY, (uint8_t)bnry);
		}
	}
}

// Handles events until the status register reads zero, so anything that arrives during the work is
// picked up in the same call. It returns 0 when the device is disabled, absent or has nothing
// pending, which leaves a shared interrupt to other handlers.
int
dp8390_intr(void *arg)
{
	struct dp8390_softc *sc = (struct dp8390_softc *)arg;
	struct ifnet *ifp = &sc->ec.ec_if;

	if (!sc->enabled || !device_is_active(sc->dev))
		return 0;
	dp8390_cmd(sc, sc->cmd_bits | ED_CR_PAGE_0 | ED_CR_STA);
	uint8_t isr = NIC_GET(sc, ED_P0_ISR);
	if (isr == 0 || dp8390_gone(sc, isr))
		return 0;
	const uint8_t first = isr;
	while (isr != 0 && !dp8390_gone(sc, isr)) {
		// Acknowledged before the work, so that an event raised meanwhile sets its bit again and
		// the next pass sees it.
		NIC_PUT(sc, ED_P0_ISR, isr);
		if (sc->flags & DP8390_ISR_REARM) {
			while ((NIC_GET(sc, ED_P0_ISR) & isr) != 0) {
				NIC_PUT(sc, ED_P0_ISR, 0);
				NIC_PUT(sc, ED_P0_ISR, isr);
			}
		}
		// The test of txbuf_busy keeps a completion that is still flagged after a reset from
		// taking the count below zero.
		if ((isr & (ED_ISR_PTX | ED_ISR_TXE)) && sc->txbuf_busy != 0) {
			int collisions = NIC_GET(sc, ED_P0_NCR) & 0x0F;
			if (isr & ED_ISR_TXE) {
				// The collision counter has four bits, so 16 collisions read as 0; an aborted
				// frame showing 0 is therefore counted as 16.
				if ((NIC_GET(sc, ED_P0_TSR) & ED_TSR_ABT) && collisions == 0)
					collisions = 16;
				ifp->if_oerrors++;
			} else {
				(void)NIC_GET(sc, ED_P0_TSR);
				ifp->if_opackets++;
			}
			ifp->if_timer = 0;
			ifp->if_flags &= ~IFF_OACTIVE;
			ifp->if_collisions += collisions;
			// The next filled buffer is started before reception is handled, which keeps the wire
			// busy during a long drain.
			if (--sc->txbuf_busy != 0)
				dp8390_xmit(sc);
		}
		if (isr & (ED_ISR_PRX | ED_ISR_RXE | ED_ISR_OVW)) {
			if (isr & ED_ISR_OVW) {
				ifp->if_ierrors++;
				log(LOG_WARNING, "%s: warning - receiver ring buffer overrun\n",
				    device_xname(sc->dev));
				// After an overrun the ring isn't drained: the reset discards its contents along
				// with any frames waiting in the transmit buffers.
				dp8390_reset(sc);
			} else {
				if (isr & ED_ISR_RXE)
					ifp->if_ierrors++;
				sc->rint(sc);
			}
		}
		dp8390_start(ifp);
		// The receive hook may leave page 1 selected, and the counter and status reads below need
		// page 0.
		dp8390_cmd(sc, sc->cmd_bits | ED_CR_PAGE_0 | ED_CR_STA);
		// Reading the tally counters clears them, which removes the cause of this event; the
		// values aren't used.
		if (isr & ED_ISR_CNT) {
			(void)NIC_GET(sc, ED_P0_CNTR0);
			(void)NIC_GET(sc, ED_P0_CNTR1);
			(void)NIC_GET(sc, ED_P0_CNTR2);
		}
		isr = NIC_GET(sc, ED_P0_ISR);
	}
	rnd_add_uint32(&sc->rnd_source, first);
	return 1;
}

int
dp8390_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct dp8390_softc *sc = (struct dp8390_softc *)ifp->if_softc;
	struct ifaddr *ifa = (struct ifaddr *)data;
	int error = 0;
	const int s = splnet();

	switch (cmd) {
	case SIOCINITIFADDR:
		if ((error = dp8390_enable(sc)) != 0)
			break;
		ifp->if_flags |= IFF_UP;
		dp8390_init(sc);
		if (ifa->ifa_addr->sa_family == AF_INET)
			arp_ifinit(ifp, ifa);
		break;
	case SIOCSIFFLAGS:
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		// The flags show what was asked for and what is running. Running but no longer up means
		// shut down, up but not running means start, and both together means reinitialize, so that
		// a changed flag such as IFF_PROMISC reaches the chip.
		switch (ifp->if_flags & (IFF_UP | IFF_RUNNING)) {
		case IFF_RUNNING:
			dp8390_stop(sc);
			ifp->if_flags &= ~IFF_RUNNING;
			dp8390_disable(sc);
			break;
		case IFF_UP:
			if ((error = dp8390_enable(sc)) != 0)
				break;
			dp8390_init(sc);
			break;
		case IFF_UP | IFF_RUNNING:
			dp8390_stop(sc);
			dp8390_init(sc);
			break;
		default:
			break;
		}
		break;
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		if (!sc->enabled) {
			error = EIO;
			break;
		}
		error = ether_ioctl(ifp, cmd, data);
		// The multicast filter is written only by dp8390_init, so a changed list needs a stop and
		// a full init while the interface runs.
		if (error == ENETRESET) {
			if (ifp->if_flags & IFF_RUNNING) {
				dp8390_stop(sc);
				dp8390_init(sc);
			}
			error = 0;
		}
		break;
	case SIOCGIFMEDIA:
	case SIOCSIFMEDIA:
		error = ifmedia_ioctl(ifp, (struct ifreq *)data, &sc->mii.mii_media, cmd);
		break;
	default:
		error = ether_ioctl(ifp, cmd, data);
		break;
	}
	splx(s);
	return error;
}

// Calling this again on an enabled device does nothing. Without an enable hook the device is
// simply marked enabled, and a failing hook leaves it disabled with EIO.
int
dp8390_enable(struct dp8390_softc *sc)
{
	if (!sc->enabled && sc->enable != nullptr && sc->enable(sc) != 0) {
		aprint_error_dev(sc->dev, "device enable failed\n");
		return EIO;
	}
	sc->enabled = 1;
	return 0;
}

// The enabled mark is cleared only when a disable hook exists; without one the device stays marked
// as enabled.
void
dp8390_disable(struct dp8390_softc *sc)
{
	if (sc->enabled && sc->disable != nullptr) {
		sc->disable(sc);
		sc->enabled = 0;
	}
}

int
dp8390_activate(device_t self, int act)
{
	struct dp8390_softc *sc = (struct dp8390_softc *)device_private(self);
	if (act != 0)
		return EOPNOTSUPP;
	if_deactivate(&sc->ec.ec_if);
	return 0;
}

int
dp8390_detach(struct dp8390_softc *sc, int)
{
	struct ifnet *ifp = &sc->ec.ec_if;
	if ((sc->flags & DP8390_CONFIGURED) == 0)
		return 0;
	dp8390_disable(sc);
	if (sc->media_fini != nullptr)
		sc->media_fini(sc);
	ifmedia_delete_instance(&sc->mii.mii_media, IFM_INST_ANY);
	rnd_detach_source(&sc->rnd_source);
	ether_ifdetach(ifp);
	if_detach(ifp);
	return 0;
}

// The default hooks: buffer memory addressable through the buffer window.

int
dp8390_test_mem(struct dp8390_softc *sc)
{
	for (int i = 0; i < sc->buf_size; i++)
		bus_space_write_1(sc->buf_tag, sc->buf_handle, (bus_size_t)(sc->buf_start + i), 0);
	for (int i = 0; i < sc->buf_size; i++) {
		if (bus_space_read_1(sc->buf_tag, sc->buf_handle, (bus_size_t)(sc->buf_start + i))) {
			aprint_error(": failed to clear NIC buffer at offset %x - check configuration\n",
			    sc->buf_start + i);
			return 1;
		}
	}
	return 0;
}

void
dp8390_read_hdr(struct dp8390_softc *sc, int buf, struct dp8390_ring *hdr)
{
	uint8_t b[4];
	for (int i = 0; i < 4; i++)
		b[i] = bus_space_read_1(sc->buf_tag, sc->buf_handle, (bus_size_t)(buf + i));
	hdr->rsr = b[0];
	hdr->next_packet = b[1];
	// The count is put together from single bytes, low byte first, so it doesn't depend on the
	// host's byte order.
	hdr->count = (uint16_t)(b[2] | b[3] << 8);
}

// Copies across the ring's end in two parts. With buf_end 0x8000, src 0x7F80 and amount 0x100,
// 0x80 bytes come from each side and ring_start + 0x80 is returned. If a copy ends exactly at
// buf_end, that address is returned and the next call wraps with an empty first part.
int
dp8390_ring_copy(struct dp8390_softc *sc, int src, void *dstv, u_short amount)
{
	uint8_t *dst = (uint8_t *)dstv;
	if (src + amount > sc->buf_end) {
		const int tmp = sc->buf_end - src;
		for (int i = 0; i < tmp; i++)
			dst[i] = bus_space_read_1(sc->buf_tag, sc->buf_handle, (bus_size_t)(src + i));
		amount = (u_short)(amount - tmp);
		dst += tmp;
		src = sc->ring_start;
	}
	for (int i = 0; i < amount; i++)
		dst[i] = bus_space_read_1(sc->buf_tag, sc->buf_handle, (bus_size_t)(src + i));
	return src + amount;
}

// Writes the chain's buffers back to back and returns the length to transmit. A 42-byte frame gets
// 18 zero bytes, which also keeps remnants of an earlier frame in that buffer off the wire.
int
dp8390_write_mbuf(struct dp8390_softc *sc, struct mbuf *m, int buf)
{
	int total = 0;
	for (; m != nullptr; m = m->m_next) {
		const uint8_t *p = mtod(m, const uint8_t *);
		for (int i = 0; i < m->m_len; i++)
			bus_space_write_1(sc->buf_tag, sc->buf_handle, (bus_size_t)(buf + total + i),
			    p[i]);
		total += m->m_len;
	}
	for (; total < MIN_FRAME; total++)
		bus_space_write_1(sc->buf_tag, sc->buf_handle, (bus_size_t)(buf + total), 0);
	return total;
}
