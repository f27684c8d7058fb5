// The transmit path on an initialised interface, the test playing the
// chip: it reads the descriptors the start routine wrote, marks them done
// and runs the reclaim, the handler or the watchdog.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/mbuf.h"
#include "sys/endian.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "dev/pci/if_wmreg.h"
#include "dev/pci/if_wmvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/pci/wm/wm_env.h"

namespace {

// Attaches a fresh part of the given product and brings it up by hand, so a test can call the
// driver's routines directly. A failed attach or init shows up as a failed expectation here and
// not as a null return, so the caller gets the softc either way.
struct wm_softc *
running(unsigned product = 0x100e, unsigned kind = TWM_UWIRE, int addrbits = 6)
{
	// The flag outlives the call: the boot happens on the first use and later calls only attach
	// another part.
	static bool booted;
	if (!booted)
		twm_boot();
	booted = true;
	struct wm_softc *sc = twm_attach_make(product, kind, addrbits);
	KT_EXPECT_EQ(twm_attach_run(), 0);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_mtu = 1500;
	ifp->if_flags |= IFF_BROADCAST | IFF_UP;
	ifp->if_start = wm_start;
	KT_EXPECT_EQ(wm_init(ifp), 0);
	// What attach and init printed is dropped here, so a later twm_console_has() can match only
	// what the test itself provoked.
	twm_console_reset();
	return sc;
}

// A chain of mbufs of these lengths (0 ends), bytes counting up from 0.
struct mbuf *
chain(const int *lens, uint32_t csum = 0, uint32_t csum_data = 0, uint32_t segsz = 0)
{
	// total is the offset of the current mbuf within the packet. It makes the byte pattern run on
	// across mbufs and ends up as the header's packet length.
	struct mbuf *top = nullptr, *prev = nullptr;
	int total = 0;
	for (; *lens != 0; lens++) {
		// Only the first mbuf carries a packet header, which is also why its inline room is
		// compared with MHLEN and that of the others with MLEN.
		struct mbuf *m = top == nullptr ? m_gethdr(M_DONTWAIT, MT_DATA)
		    : m_get(M_DONTWAIT, MT_DATA);
		if (*lens > (top == nullptr ? (int)MHLEN : (int)MLEN))
			(void)m_clget(m, M_DONTWAIT);
		// The pattern wraps at 256. With lengths 14, 100 and 46 the second mbuf starts at byte
		// value 14 and the third at 114, so a frame byte tells its own offset modulo 256.
		for (int i = 0; i < *lens; i++)
			((uint8_t *)(char *)m->m_data)[i] = (uint8_t)(total + i);
		m->m_len = *lens;
		total += *lens;
		if (prev != nullptr)
			prev->m_next = m;
		else
			top = m;
		prev = m;
	}
	// The list must hold at least one length before its 0, or there is no first mbuf to fill in
	// here.
	top->m_pkthdr.len = total;
	top->m_pkthdr.csum_flags = csum;
	top->m_pkthdr.csum_data = csum_data;
	top->m_pkthdr.segsz = segsz;
	return top;
}

// Nothing is sent yet: the packet waits on the interface queue until a start routine takes it.
// From here on the chain belongs to the interface.
void
queue(struct wm_softc *sc, struct mbuf *m)
{
	IF_ENQUEUE(&sc->sc_ethercom.ec_if.if_snd, m);
}

// A reference into the live ring, not a copy: tests read through it what the start routine wrote
// and store the done status through it as the chip would.
struct wm_txdesc &
desc(struct wm_softc *sc, int i)
{
	return wm_txdescs(sc)[i];
}

// The command bits and the segment length share this little-endian word, so one comparison checks
// both.
uint32_t
cmdlen(struct wm_softc *sc, int i)
{
	return le32dec(&desc(sc, i).wtx_cmdlen);
}


// An Ethernet frame of this type with a 20-byte IPv4 header from
// 10.0.0.1 to 10.0.0.2 and a 20-byte TCP header, in the first mbuf.
void
ip_frame(struct mbuf *m, int type)
{
	// Overwrites part of chain()'s counting pattern; bytes not set here, such as the addresses of
	// the Ethernet header, keep their pattern values. The first mbuf must reach past byte 54, or
	// 58 behind a VLAN header.
	uint8_t *p = (uint8_t *)(char *)m->m_data;
	p[12] = (uint8_t)(type >> 8);
	p[13] = (uint8_t)type;
	int l2 = 14;
	// The inner type behind a VLAN header is IPv4, and the IP header moves from offset 14 to 18.
	// The two tag bytes in between are left as they are.
	if (type == ETHERTYPE_VLAN) {
		p[16] = 0x08;
		p[17] = 0x00;
		l2 = 18;
	}
	uint8_t *ip = p + l2;
	// The bytes are IPv4 whatever the type says. The length is set to 0x1234 and the TCP checksum
	// to 0xaabb, values that do not fit the packet, so a test can tell whether the driver rewrote
	// them.
	ip[0] = 0x45;
	ip[2] = 0x12;
	ip[3] = 0x34;
	const uint8_t addrs[8] = {10, 0, 0, 1, 10, 0, 0, 2};
	memcpy(ip + 12, addrs, 8);
	ip[9] = 6;
	ip[20 + 12] = 0x50;	// data offset 5
	ip[20 + 16] = 0xaa;
	ip[20 + 17] = 0xbb;
}

constexpr uint32_t IDE = WTX_CMD_IDE, IFCS = WTX_CMD_IFCS, EOP = WTX_CMD_EOP, RS = WTX_CMD_RS,
		   DEXT = WTX_CMD_DEXT, DTYP = WTX_DTYP_D, TSE = WTX_CMD_TSE;

} // namespace

// Checks the plain path: each segment gets a legacy descriptor with no context before it, and the
// ring counters, job record and tail register must agree on the number used.
KTEST(wm_tx, a_chain_is_one_descriptor_per_segment)
{
	static const struct {
		// Unnamed elements are zero, which ends the list for chain(). A case can therefore name at
		// most four lengths.
		int lens[5];
	} cases[] = {{{60}}, {{14, 100, 46}}, {{1514}}, {{2048, 2048, 1000}}};
	for (const auto &c : cases) {
		struct wm_softc *sc = running();
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		// The pointer stays usable after the start, because the driver keeps the chain until the
		// job is reclaimed or the interface stopped. The loops below depend on that.
		struct mbuf *m = chain(c.lens);
		queue(sc, m);
		wm_start(ifp);
		KT_EXPECT_EQ(ifp->if_snd.ifq_len, 0);
		// Segments stop at 4096 bytes.
		int segs[8], n = 0;
		// The expected split is worked out from the mbufs alone: {14, 100, 46} gives three
		// segments of those lengths, and {2048, 2048, 1000} also three, as no mbuf passes 4096.
		for (struct mbuf *p = m; p != nullptr; p = p->m_next)
			for (int off = 0; off < p->m_len; off += 4096)
				segs[n++] = MIN(p->m_len - off, 4096);
		struct mbuf *p = m;
		int off = 0;
		for (int i = 0; i < n; i++) {
			// EOP and RS belong on the last descriptor alone, so the chip reports status once per
			// packet. IDE and IFCS are repeated on each one.
			KT_EXPECT_EQ(cmdlen(sc, i), IDE | IFCS | (uint32_t)segs[i] |
			    (i == n - 1 ? EOP | RS : 0u));
			// Compares the bus address with the kernel address itself, so the test relies on the
			// two being equal on the machine it runs on.
			KT_EXPECT_EQ(desc(sc, i).wtx_addr_lo,
			    (uint32_t)(uintptr_t)((char *)p->m_data + off));
			KT_EXPECT_EQ(desc(sc, i).wtx_options, 0);
			off += segs[i];
			if (off == p->m_len) {
				p = p->m_next;
				off = 0;
			}
		}
		// The tail is the index one past the last descriptor written. The ring starts at 0 after
		// init, so it equals the number of descriptors used.
		KT_EXPECT_EQ(twm_last_write(WMREG_TDT), n);
		KT_EXPECT_EQ(sc->sc_txdesc_free, sc->sc_txdesc_count - n);
		KT_EXPECT_EQ(sc->sc_txjobs[0].txj_ndesc, n);
		KT_EXPECT_EQ(sc->sc_txjobs[0].txj_last, n - 1);
		// A start that sends something arms the interface watchdog with 5; the reclaim test below
		// shows it going back to 0 once no job is left.
		KT_EXPECT_EQ(ifp->if_timer, 5);
		KT_EXPECT(!(ifp->if_flags & IFF_OACTIVE));
		wm_stop(ifp, 1);
	}
}

// Plays the chip by storing a status and running the reclaim directly. The done bit decides
// whether the job is looked at; the error bits then decide how it is counted.
KTEST(wm_tx, the_reclaim_counts_by_the_done_status)
{
	// Excessive collisions count as 16 collisions and one error. With the late bit also set, the
	// late message is expected and no collisions are added. Without the done bit, the error bit
	// changes nothing.
	static const struct {
		uint8_t status;
		bool done;
		int opackets, oerrors, collisions;
		const char *logged;
	} cases[] = {
		{WTX_ST_DD, true, 1, 0, 0, nullptr},
		{WTX_ST_DD | WTX_ST_EC, true, 0, 1, 16, "wm0: excessive collisions\n"},
		{WTX_ST_DD | WTX_ST_LC | WTX_ST_EC, true, 0, 1, 0, "wm0: late collision\n"},
		{WTX_ST_EC, false, 0, 0, 0, nullptr},
	};
	static const int lens[] = {14, 50, 0};
	for (const auto &c : cases) {
		struct wm_softc *sc = running();
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		// Taken after init, so the count already includes the maps of the receive buffers. That is
		// why the stop at the end brings it below this value.
		const int live = twm_dma_live();
		queue(sc, chain(lens));
		wm_start(ifp);
		KT_EXPECT_EQ(twm_dma_live(), live + 1);
		// The job has two descriptors, and the status goes to the second because that is the one
		// the job's txj_last names.
		desc(sc, 1).wtx_status = c.status;
		wm_txintr(sc);
		KT_EXPECT_EQ((int)ifp->if_opackets, c.opackets);
		KT_EXPECT_EQ((int)ifp->if_oerrors, c.oerrors);
		KT_EXPECT_EQ((int)ifp->if_collisions, c.collisions);
		if (c.logged != nullptr)
			KT_EXPECT(twm_console_has(c.logged));
		// An unfinished job keeps its two descriptors, its job slot, its DMA map and the armed
		// timer; a finished one gives all four back.
		KT_EXPECT_EQ(sc->sc_txdesc_free, sc->sc_txdesc_count - (c.done ? 0 : 2));
		KT_EXPECT_EQ(sc->sc_txjobs_free, sc->sc_txjob_count - (c.done ? 0 : 1));
		KT_EXPECT_EQ(sc->sc_txjob_dirty, c.done ? 1 : 0);
		KT_EXPECT_EQ(ifp->if_timer, c.done ? 0 : 5);
		KT_EXPECT_EQ(twm_dma_live(), live + (c.done ? 0 : 1));
		wm_stop(ifp, 1);
		// The stop releases the transmit map if the job was still pending, and the WM_NRXSLOTS
		// receive maps in both cases.
		KT_EXPECT_EQ(twm_dma_live(), live - WM_NRXSLOTS);
	}
}

// One checksum request costs one extra descriptor: a context holding the offsets, followed by the
// data descriptor that uses it. A frame without an applicable request gets neither a context nor
// the extended format.
KTEST(wm_tx, offload_requests_make_one_context)
{
	// The upper half is the length of the IP header and the lower half the offset of the checksum
	// field within the TCP or UDP header.
	constexpr uint32_t TCPD = 20u << 16 | 16, UDPD = 20u << 16 | 6;
	// ipcs packs the start, checksum offset and last byte of the IP header: 14, 14 + 10 = 24 and
	// 14 + 20 - 1 = 33. tucs packs the start and checksum offset of the next header: 34 and 34 +
	// 16 = 50 for TCP, 34 + 6 = 40 for UDP. A VLAN header adds 4 to each, and a 40-byte IPv6
	// header moves the end to 53 and the TCP start to 54.
	static const struct {
		const char *what;
		int type;
		uint32_t csum, csum_data;
		bool ctx;
		uint32_t ipcs, tucs;
		uint8_t options;
	} cases[] = {
		{"IPv4 and TCP", ETHERTYPE_IP, M_CSUM_IPv4 | M_CSUM_TCPv4, TCPD, true,
		 14 | 24 << 8 | 33 << 16, 34 | 50 << 8, WTX_IXSM | WTX_TXSM},
		{"UDP alone", ETHERTYPE_IP, M_CSUM_UDPv4, UDPD, true, 14 | 24 << 8 | 33 << 16,
		 34 | 40 << 8, WTX_TXSM},
		{"the IP header alone", ETHERTYPE_IP, M_CSUM_IPv4, TCPD, true,
		 14 | 24 << 8 | 33 << 16, 34 | 50 << 8, WTX_IXSM},
		{"behind a VLAN header", ETHERTYPE_VLAN, M_CSUM_IPv4, TCPD, true,
		 18 | 28 << 8 | 37 << 16, 38 | 54 << 8, WTX_IXSM},
		{"TCP over IPv6", ETHERTYPE_IPV6, M_CSUM_TCPv6, 40u << 16 | 16, true,
		 14 | 24 << 8 | 53 << 16, 54 | 70 << 8, WTX_TXSM},
		{"an ARP frame", ETHERTYPE_ARP, M_CSUM_TCPv4, TCPD, false, 0, 0, 0},
		{"no request", ETHERTYPE_IP, 0, 0, false, 0, 0, 0},
	};
	for (const auto &c : cases) {
		hw_test_note(c.what);
		struct wm_softc *sc = running();
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		static const int lens[] = {100, 0};
		struct mbuf *m = chain(lens, c.csum, c.csum_data);
		ip_frame(m, c.type);
		queue(sc, m);
		wm_start(ifp);
		// Index of the data descriptor: the context, when there is one, takes slot 0 and pushes
		// the data to slot 1.
		const int d0 = c.ctx ? 1 : 0;
		KT_EXPECT_EQ(sc->sc_txdesc_free, sc->sc_txdesc_count - 1 - d0);
		KT_EXPECT_EQ(sc->sc_txjobs[0].txj_ndesc, 1 + d0);
		KT_EXPECT_EQ(twm_last_write(WMREG_TDT), 1 + d0);
		if (c.ctx) {
			// The context occupies an ordinary ring slot, so the same memory is read through the
			// other layout.
			const struct wm_txctx *x = (const struct wm_txctx *)&desc(sc, 0);
			KT_EXPECT_EQ(le32dec(&x->tcpip_ipcs), c.ipcs);
			KT_EXPECT_EQ(le32dec(&x->tcpip_tucs), c.tucs);
			KT_EXPECT_EQ(le32dec(&x->tcpip_cmdlen), IDE | DEXT);
			KT_EXPECT_EQ(le32dec(&x->tcpip_seg), 0u);
			KT_EXPECT_EQ(cmdlen(sc, 1), IDE | IFCS | DEXT | DTYP | EOP | RS | 100);
		} else {
			KT_EXPECT_EQ(cmdlen(sc, 0), IDE | IFCS | EOP | RS | 100);
		}
		// The options choose which sums are inserted. With the IP header alone, the context still
		// holds the TCP offsets, but TXSM stays off and they are not acted on.
		KT_EXPECT_EQ(desc(sc, d0).wtx_options, c.options);
		wm_stop(ifp, 1);
	}
}

// A segmented packet takes a context with the segment size and then its data, where the end of the
// last segment may be cut off into a descriptor of its own.
KTEST(wm_tx, segmentation_splits_the_last_four_bytes)
{
	// A last segment longer than 8 bytes loses its final 4 to another descriptor: 9 becomes 5 + 4
	// and 1000 becomes 996 + 4, while 8 stays whole.
	static const struct {
		int tail;
		int ndata;
		uint32_t lens[3];
	} cases[] = {
		{9, 3, {54, 5, 4}},
		{8, 2, {54, 8, 0}},
		{1000, 3, {54, 996, 4}},
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = running();
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		const int lens[] = {54, c.tail, 0};
		struct mbuf *m = chain(lens, M_CSUM_TSOv4, 20u << 16 | 16, 1000);
		ip_frame(m, ETHERTYPE_IP);
		queue(sc, m);
		wm_start(ifp);
		const struct wm_txctx *x = (const struct wm_txctx *)&desc(sc, 0);
		// The length in a segmentation context is the payload only. For the first case that is 63
		// - 54 = 9.
		KT_EXPECT_EQ(le32dec(&x->tcpip_cmdlen), IDE | DEXT | WTX_TCPIP_CMD_TSE |
		    WTX_TCPIP_CMD_TCP | WTX_TCPIP_CMD_IP | (uint32_t)c.tail);
		// The header length is 14 + 20 + 20 = 54, the bytes the chip repeats in front of each
		// segment, and the upper half is the segment size from the packet header.
		KT_EXPECT_EQ(le32dec(&x->tcpip_seg), 54u << 8 | 1000u << 16);
		KT_EXPECT_EQ(le32dec(&x->tcpip_ipcs), 14u | 24u << 8 | 33u << 16);
		for (int i = 0; i < c.ndata; i++) {
			KT_EXPECT_EQ(cmdlen(sc, 1 + i), IDE | IFCS | DEXT | DTYP | TSE | c.lens[i] |
			    (i == c.ndata - 1 ? EOP | RS : 0u));
			KT_EXPECT_EQ(desc(sc, 1 + i).wtx_options, WTX_IXSM | WTX_TXSM);
		}
		// A split tail continues the bytes of the descriptor before it.
		if (c.ndata == 3)
			KT_EXPECT_EQ(desc(sc, 3).wtx_addr_lo - desc(sc, 2).wtx_addr_lo, c.lens[1]);
		// The context counts as a descriptor of the job, so a split tail makes four in all. The
		// reclaim must return that many.
		KT_EXPECT_EQ(sc->sc_txjobs[0].txj_ndesc, 1 + c.ndata);
		KT_EXPECT_EQ(sc->sc_txdesc_free, sc->sc_txdesc_count - 1 - c.ndata);
		// The IP length is zeroed and the TCP sum is the pseudo-header's
		// without a length: 0a00 + 0001 + 0a00 + 0002 + 0006.
		const uint8_t *p = (const uint8_t *)(char *)m->m_data;
		// Bytes 16 and 17 are the IP length, at 14 + 2, and 50 and 51 the TCP checksum, at 14 + 20
		// + 16. ip_frame() left 0x1234 and 0xaabb there, so both values show a rewrite by the
		// start routine.
		KT_EXPECT_EQ(p[16] << 8 | p[17], 0);
		KT_EXPECT_EQ(p[50] << 8 | p[51], 0x1409);
		wm_stop(ifp, 1);
	}
}

// Sends the same packet twice, with zone 0 and zone 7 in the second word of the link-local source,
// and expects the same pseudo-header sum. Were the zone counted, the second sum would be 0x2c4a.
KTEST(wm_tx, an_ipv6_link_local_sum_leaves_out_the_zone_word)
{
	uint16_t sums[2];
	for (int k = 0; k < 2; k++) {
		struct wm_softc *sc = running();
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		static const int lens[] = {74, 100, 0};
		struct mbuf *m = chain(lens, M_CSUM_TSOv6, 40u << 16 | 16, 1000);
		uint8_t *p = (uint8_t *)(char *)m->m_data;
		memset(p, 0, 74);
		p[12] = 0x86;
		p[13] = 0xdd;
		p[14] = 0x60;
		p[18] = 0x05;	// payload length, zeroed for the chip
		p[20] = 6;
		// fe80:ZONE::1 to 2001:db8::2.
		const uint8_t src[16] = {0xfe, 0x80, 0, (uint8_t)(k ? 7 : 0), 0, 0, 0, 0, 0, 0, 0, 0, 0,
			0, 0, 1};
		const uint8_t dst[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
		memcpy(p + 22, src, 16);
		memcpy(p + 38, dst, 16);
		p[54 + 12] = 0x50;
		queue(sc, m);
		wm_start(ifp);
		// The TCP checksum field: 14 bytes of Ethernet, 40 of IPv6, then offset 16.
		sums[k] = (uint16_t)(p[70] << 8 | p[71]);
		KT_EXPECT_EQ(p[18] << 8 | p[19], 0);
		const struct wm_txctx *x = (const struct wm_txctx *)&desc(sc, 0);
		// No IP bit in the command for IPv6, unlike the IPv4 segmentation context. The length is
		// the 100 payload bytes.
		KT_EXPECT_EQ(le32dec(&x->tcpip_cmdlen), IDE | DEXT | WTX_TCPIP_CMD_TSE |
		    WTX_TCPIP_CMD_TCP | 100u);
		KT_EXPECT_EQ(le32dec(&x->tcpip_ipcs) >> 16, 0u);
		// IPv6 has no header checksum, so only the TCP sum is requested.
		KT_EXPECT_EQ(desc(sc, 1).wtx_options, WTX_TXSM);
		wm_stop(ifp, 1);
	}
	// fe80 + 0001 + 2001 + 0db8 + 0002 + 0006, folded.
	KT_EXPECT_EQ(sums[0], 0x2c43);
	KT_EXPECT_EQ(sums[1], 0x2c43);
}

// A packet the driver has no room for must stay at the head of the queue, uncounted, and leave
// once the shortage ends. Three separate shortages are forced: descriptors, jobs and DMA memory.
KTEST(wm_tx, shortages_leave_the_packet_queued)
{
	static const int lens[] = {60, 0};
	// Two free descriptors refuse a one-segment packet.
	{
		struct wm_softc *sc = running();
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		// With 3 free the first packet goes and leaves 2. The second also needs just one, yet it
		// is refused and the interface marked busy.
		sc->sc_txdesc_free = 3;
		queue(sc, chain(lens));
		queue(sc, chain(lens));
		wm_start(ifp);
		KT_EXPECT_EQ(ifp->if_snd.ifq_len, 1);
		KT_EXPECT_EQ(sc->sc_txdesc_free, 2);
		KT_EXPECT(ifp->if_flags & IFF_OACTIVE);
		// The refused packet still sits on the queue, and the test frees it before stopping.
		IF_PURGE(&ifp->if_snd);
		wm_stop(ifp, 1);
	}
	// Jobs run out: the last packet waits for the chip, and the handler's
	// reclaim sends it.
	{
		struct wm_softc *sc = running();
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		// One packet more than there are jobs, hence the inclusive bound.
		for (int i = 0; i <= sc->sc_txjob_count; i++)
			queue(sc, chain(lens));
		wm_start(ifp);
		KT_EXPECT_EQ(ifp->if_snd.ifq_len, 1);
		KT_EXPECT_EQ(sc->sc_txjobs_free, 0);
		KT_EXPECT(ifp->if_flags & IFF_OACTIVE);
		// A start on a busy interface must change nothing; the packet is neither lost nor sent.
		wm_start(ifp);
		KT_EXPECT_EQ(ifp->if_snd.ifq_len, 1);
		// Each packet here is a single segment without a context, so job i and descriptor i match
		// and the index serves for both.
		for (int i = 0; i < sc->sc_txjob_count; i++)
			desc(sc, i).wtx_status = WTX_ST_DD;
		(void)hw_test_hook("wm.plain", (int64_t)WMREG_ICR << 32 | ICR_TXDW);
		// One interrupt does both halves: it reclaims the finished jobs and then restarts the
		// output, which sends the waiting packet. That packet holds the one job still in use
		// below.
		KT_EXPECT_EQ(wm_intr(sc), 1);
		KT_EXPECT_EQ(ifp->if_snd.ifq_len, 0);
		KT_EXPECT_EQ((int)ifp->if_opackets, sc->sc_txjob_count);
		KT_EXPECT_EQ(sc->sc_txjobs_free, sc->sc_txjob_count - 1);
		KT_EXPECT(!(ifp->if_flags & IFF_OACTIVE));
		KT_EXPECT_EQ(twm_last_write(WMREG_TDT), sc->sc_txjob_count + 1);
		wm_stop(ifp, 1);
	}
	// A map that cannot be loaded for want of memory: the packet waits,
	// neither dropped nor counted, and goes at the next start.
	{
		struct wm_softc *sc = running();
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		queue(sc, chain(lens));
		// Passing the number of loads made so far makes the very next load the one that fails; -1
		// below turns the failure off again.
		twm_dma_fail(TWM_DMA_LOAD, twm_dma_count(TWM_DMA_LOAD));
		wm_start(ifp);
		KT_EXPECT_EQ(ifp->if_snd.ifq_len, 1);
		KT_EXPECT_EQ((int)ifp->if_oerrors, 0);
		KT_EXPECT(!twm_console_has("too many DMA segments"));
		// The failed attempt must not have consumed a descriptor.
		KT_EXPECT_EQ(sc->sc_txdesc_free, sc->sc_txdesc_count);
		twm_dma_fail(TWM_DMA_LOAD, -1);
		wm_start(ifp);
		KT_EXPECT_EQ(ifp->if_snd.ifq_len, 0);
		KT_EXPECT_EQ(twm_last_write(WMREG_TDT), 1);
		wm_stop(ifp, 1);
	}
}

// Unlike a shortage, a packet with too many segments can never fit, so it is dropped with a
// message and must not block the packet behind it.
KTEST(wm_tx, too_many_segments_drop_the_packet)
{
	struct wm_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	static int many[300];
	// Each one-byte mbuf is a segment of its own. The array is static, so the entries after the
	// 257th are 0 and end the list.
	for (int i = 0; i < 257; i++)
		many[i] = 1;
	const int live = twm_dma_live();
	queue(sc, chain(many));
	static const int lens[] = {60, 0};
	queue(sc, chain(lens));
	wm_start(ifp);
	KT_EXPECT(twm_console_has("wm0: Tx packet consumes too many DMA segments, dropping...\n"));
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 0);
	// Only the second packet holds a job, a map and descriptor 0: the dropped one has used up
	// nothing.
	KT_EXPECT_EQ(sc->sc_txjobs_free, sc->sc_txjob_count - 1);
	KT_EXPECT_EQ(cmdlen(sc, 0), IDE | IFCS | EOP | RS | 60);
	KT_EXPECT_EQ(twm_dma_live(), live + 1);
	wm_stop(ifp, 1);
}

// Checks the log of a chain, including the singular "mbuf" for a chain of one.
KTEST(wm_tx, a_chain_logged_counts_its_mbufs)
{
	struct wm_softc *sc = running();
	static const int one[] = {10, 0}, three[] = {10, 20, 30, 0};
	struct mbuf *m = chain(one);
	wm_dump_mbuf_chain(sc, m);
	KT_EXPECT(twm_console_has("wm0: mbuf chain:\n"));
	KT_EXPECT(twm_console_has("m_len = 10, m_flags = 0x"));
	KT_EXPECT(twm_console_has("wm0:\t1 mbuf in chain\n"));
	// This chain was never queued, so the test still owns it and frees it after the dump.
	m_freem(m);
	m = chain(three);
	wm_dump_mbuf_chain(sc, m);
	KT_EXPECT(twm_console_has("wm0:\t3 mbufs in chain\n"));
	m_freem(m);
	wm_stop(&sc->sc_ethercom.ec_if, 1);
}

// The watchdog reclaims before it judges. If the packet turns out to be done, it is counted as
// sent and the ring is left alone; otherwise the timeout is logged, an error counted and the
// interface reinitialised.
KTEST(wm_tx, the_watchdog_reinitialises_a_stuck_ring)
{
	static const int lens[] = {60, 0};
	for (int done = 0; done < 2; done++) {
		struct wm_softc *sc = running();
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		ifp->if_watchdog = wm_watchdog;
		queue(sc, chain(lens));
		wm_start(ifp);
		if (done)
			desc(sc, 0).wtx_status = WTX_ST_DD;
		// Taken with the packet in the ring. Both outcomes release just its map, and the receive
		// buffers are mapped again or still are, so the count falls by one.
		const int live = twm_dma_live();
		wm_watchdog(ifp);
		KT_EXPECT_EQ(twm_console_has("wm0: device timeout (txfree 4095 txsfree 63 txnext 1)\n"),
		    done == 0);
		KT_EXPECT_EQ((int)ifp->if_oerrors, done ? 0 : 1);
		KT_EXPECT_EQ((int)ifp->if_opackets, done ? 1 : 0);
		KT_EXPECT_EQ(sc->sc_txdesc_free, sc->sc_txdesc_count);
		// The next index tells the outcomes apart: a reinitialised ring starts again at 0, while a
		// merely reclaimed one goes on from 1.
		KT_EXPECT_EQ(sc->sc_txdesc_next, done ? 1 : 0);
		KT_EXPECT(ifp->if_flags & IFF_RUNNING);
		KT_EXPECT_EQ(twm_dma_live(), live - 1);
		wm_stop(ifp, 1);
	}
}

// At half duplex a frame that would run too far past the end of the transmit FIFO is held until
// the FIFO has drained. At full duplex it is sent regardless of the room left.
KTEST(wm_tx, the_82547_holds_a_frame_that_would_wrap_its_fifo)
{
	static const int lens[] = {1514, 0};
	// The frame is charged 1536 bytes. With 544 left it would run 992 past the end and is held;
	// with 545 it runs 991 past and goes. The last case has only 100 left but full duplex.
	static const struct {
		int room;
		bool fdx;
		bool stalls;
	} cases[] = {{544, false, true}, {545, false, false}, {100, true, false}};
	for (const auto &c : cases) {
		struct wm_softc *sc = running(0x1019, TWM_SPI, 16);
		KT_ASSERT_EQ(sc->sc_chip, WM_CHIP_82547);
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		KT_EXPECT_EQ(sc->sc_fifo_size, 10240);
		// Places the driver's software head so that the wanted room is left; no earlier traffic is
		// needed.
		sc->sc_fifo_head = sc->sc_fifo_size - c.room;
		sc->sc_mii.mii_media_active = c.fdx ? IFM_FDX : 0;
		queue(sc, chain(lens));
		wm_start(ifp);
		KT_EXPECT_EQ(ifp->if_snd.ifq_len, c.stalls ? 1 : 0);
		KT_EXPECT_EQ(sc->sc_fifo_stalled, c.stalls ? 1 : 0);
		KT_EXPECT_EQ((bool)(ifp->if_flags & IFF_OACTIVE), c.stalls);
		if (!c.stalls) {
			// The head wraps round the FIFO size: with 545 left, 10240 - 545 + 1536 - 10240 = 991.
			KT_EXPECT_EQ(sc->sc_fifo_head, 1536 - c.room);
		} else {
			// Drained: the FIFO pointers go back to its base and the frame
			// leaves.
			wm_82547_txfifo_stall(sc);
			KT_EXPECT_EQ(sc->sc_fifo_stalled, 0);
			static const uint32_t fifo_regs[] = {WMREG_TDFT, WMREG_TDFH, WMREG_TDFTS,
				WMREG_TDFHS};
			for (uint32_t r : fifo_regs)
				KT_EXPECT_EQ(twm_last_write(r), sc->sc_fifo_base);
			// The last value written to the transmit control register must be the softc's own
			// copy, so any temporary change made for the reset has been undone.
			KT_EXPECT_EQ(twm_last_write(WMREG_TCTL), sc->sc_tctl);
			KT_EXPECT_EQ(ifp->if_snd.ifq_len, 0);
			// The head was reset to 0 before the frame was sent, so only its 1536 bytes are
			// counted.
			KT_EXPECT_EQ(sc->sc_fifo_head, 1536);
		}
		wm_stop(ifp, 1);
		KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	}
}

namespace {

// The frame of the vectors below (computed by an independent packet
// library): 00:0e:0c:aa:bb:cc to 02:00:00:00:00:02, IPv4 10.0.0.1 to
// 10.0.0.2, identifier 0x1234, TTL 64, TCP 1000 to 2000, sequence 1,
// PSH and ACK, window 8192; both sums left to the chip.
const uint8_t hdr54[54] = {0x02, 0, 0, 0, 0, 0x02, 0x00, 0x0e, 0x0c, 0xaa, 0xbb, 0xcc, 0x08,
	0x00, 0x45, 0, 0x00, 0x56, 0x12, 0x34, 0, 0, 0x40, 0x06, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2,
	0x03, 0xe8, 0x07, 0xd0, 0, 0, 0, 1, 0, 0, 0, 0, 0x50, 0x18, 0x20, 0x00, 0, 0, 0, 0};

// The hook takes one argument: the frame number above bit 16 and the byte offset in the low 16
// bits.
int
sent_byte(int frame, int i)
{
	return (int)hw_test_hook("wm.sent_byte", (int64_t)frame << 16 | i);
}

// Joins two bytes in network order, so header fields compare directly with their numeric values.
int
sent_word(int frame, int i)
{
	return sent_byte(frame, i) << 8 | sent_byte(frame, i + 1);
}

// A chain of the header and payload mbufs of these lengths, the payload
// bytes made by pay(i).
struct mbuf *
tcp_chain(const int *paylens, uint8_t (*pay)(int), uint16_t th_sum)
{
	// The header comes first and one place is needed for the ending 0, which leaves room for three
	// payload lengths.
	int lens[5] = {54};
	int n = 1;
	for (const int *p = paylens; *p != 0; p++)
		lens[n++] = *p;
	lens[n] = 0;
	struct mbuf *m = chain(lens);
	// Only the first 54 bytes are replaced. The total that chain() put in the packet header
	// already counts them and stays right.
	memcpy((char *)m->m_data, hdr54, sizeof(hdr54));
	((uint8_t *)(char *)m->m_data)[50] = (uint8_t)(th_sum >> 8);
	((uint8_t *)(char *)m->m_data)[51] = (uint8_t)th_sum;
	// k runs on across mbufs, so the payload depends on the lengths' sum and not on where the
	// chain is divided.
	int k = 0;
	for (struct mbuf *p = m->m_next; p != nullptr; p = p->m_next)
		for (int i = 0; i < p->m_len; i++)
			((uint8_t *)(char *)p->m_data)[i] = pay(k++);
	return m;
}

} // namespace

// Here the model walks the rings itself, and the test checks the frame that left instead of the
// descriptors.
KTEST(wm_tx, the_chip_fills_in_the_offloaded_sums)
{
	struct wm_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	(void)hw_test_hook("wm.rings", 0);
	static const int paylen[] = {46, 0};
	// The stack leaves the pseudo-header sum with the length (66) in the
	// TCP checksum field.
	struct mbuf *m = tcp_chain(paylen, [](int i) { return (uint8_t)i; }, 0x144b);
	// 0x144b is the bare pseudo-header sum 0x1409 plus the TCP length 66 (0x42). Plain checksum
	// offload needs the length in it; segmentation does not, as the chip adds each segment's own.
	m->m_pkthdr.csum_flags = M_CSUM_IPv4 | M_CSUM_TCPv4;
	m->m_pkthdr.csum_data = 20u << 16 | 16;
	queue(sc, m);
	wm_start(ifp);
	// The frame is already out when the start returns, so it can be read at once. Frame 1 giving
	// -1 means that nothing else was sent.
	KT_ASSERT_EQ(hw_test_hook("wm.sent", 0), 100);
	KT_EXPECT_EQ(hw_test_hook("wm.sent", 1), -1);
	// The IP words add up to 0xab93 with the checksum field at zero, and the complement of that is
	// 0x546c.
	KT_EXPECT_EQ(sent_word(0, 24), 0x546c);
	KT_EXPECT_EQ(sent_word(0, 50), 0x73d0);
	KT_EXPECT_EQ(sent_byte(0, 99), 45);
	// The chip's done bit and cause: the handler reclaims the job.
	KT_EXPECT_EQ(wm_intr(sc), 1);
	KT_EXPECT_EQ((int)ifp->if_opackets, 1);
	KT_EXPECT_EQ(sc->sc_txdesc_free, sc->sc_txdesc_count);
	KT_EXPECT_EQ(ifp->if_timer, 0);
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	wm_stop(ifp, 1);
}

// 3000 payload bytes in mbufs of 2000 and 1000 leave as three frames of 1000, so the first cut
// falls inside an mbuf.
KTEST(wm_tx, the_chip_cuts_a_segmented_packet)
{
	struct wm_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	(void)hw_test_hook("wm.rings", 0);
	static const int paylens[] = {2000, 1000, 0};
	struct mbuf *m = tcp_chain(paylens, [](int i) { return (uint8_t)(i * 7); }, 0);
	m->m_pkthdr.csum_flags = M_CSUM_TSOv4;
	m->m_pkthdr.csum_data = 20u << 16 | 16;
	m->m_pkthdr.segsz = 1000;
	queue(sc, m);
	wm_start(ifp);
	// The IP sum drops by one per frame because the identifier rises by one and nothing else in
	// the header changes. PSH (0x08) shows only in the last frame's flags.
	static const struct {
		int ipsum, tcpsum, flags;
	} segs[] = {{0x50b2, 0x2f4a, 0x10}, {0x50b1, 0x4980, 0x10}, {0x50b0, 0x63ae, 0x18}};
	for (int k = 0; k < 3; k++) {
		KT_ASSERT_EQ(hw_test_hook("wm.sent", k), 1054);
		// The chip writes these fields anew for each frame: IP length 20 + 20 + 1000, the
		// identifier counting up from 0x1234, and the sequence number advancing by the payload
		// already sent.
		KT_EXPECT_EQ(sent_word(k, 16), 1040);
		KT_EXPECT_EQ(sent_word(k, 18), 0x1234 + k);
		KT_EXPECT_EQ(sent_word(k, 40), 1 + 1000 * k);
		KT_EXPECT_EQ(sent_byte(k, 47), segs[k].flags);
		KT_EXPECT_EQ(sent_word(k, 24), segs[k].ipsum);
		KT_EXPECT_EQ(sent_word(k, 50), segs[k].tcpsum);
	}
	KT_EXPECT_EQ(hw_test_hook("wm.sent", 3), -1);
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	wm_stop(ifp, 1);
}

// A UDP datagram with both sums left to the chip and a tag for VLAN
// 0x123: the tag goes in behind the addresses, and the sums (read by
// tshark on a host TAP, the wm_wire test) count the untagged offsets.
KTEST(wm_tx, a_tagged_udp_datagram_leaves_with_the_chips_sums)
{
	struct wm_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	(void)hw_test_hook("wm.rings", 0);
	// 342 bytes before the tag, with an IP length of 328 and a UDP length of 308.
	constexpr int PAYLOAD = 300, LEN = 14 + 20 + 8 + PAYLOAD;
	static const int lens[] = {LEN, 0};
	struct mbuf *m = chain(lens, M_CSUM_IPv4 | M_CSUM_UDPv4, 20u << 16 | 6);
	uint8_t *f = (uint8_t *)(char *)m->m_data;
	memset(f, 0xff, 6);
	memcpy(f + 6, "\x02\x00\x00\x00\x00\x01", 6);
	// Starts at the Ethernet type, byte 12, as the two addresses were written above. Both checksum
	// fields are 0 at this point.
	const uint8_t hdr[14 + 20 + 8 - 12] = {0x08, 0x00, 0x45, 0, (LEN - 14) >> 8, (LEN - 14) & 0xff,
		0, 1, 0, 0, 64, 17, 0, 0, 10, 0, 0, 5, 10, 0, 0, 255, 0x30, 0x39, 0x30, 0x39,
		(8 + PAYLOAD) >> 8, (8 + PAYLOAD) & 0xff, 0, 0};
	memcpy(f + 12, hdr, sizeof(hdr));
	// The stack leaves the pseudo-header sum, with the length, in the
	// UDP checksum field.
	uint32_t ph = 0x0a00 + 0x0005 + 0x0a00 + 0x00ff + 17 + 8 + PAYLOAD;
	// Folds the carry back into 16 bits. For these values the sum is 0x1649 and the fold leaves it
	// unchanged.
	ph = (ph & 0xffff) + (ph >> 16);
	f[40] = (uint8_t)(ph >> 8);
	f[41] = (uint8_t)ph;
	struct m_tag *mt = m_tag_get(PACKET_TAG_VLAN, sizeof(u_int), M_NOWAIT);
	KT_ASSERT(mt != nullptr);
	*(u_int *)(mt + 1) = 0x123;
	m_tag_prepend(m, mt);
	// Set by hand, as no VLAN interface is configured in this test, and put back to 0 as soon as
	// the packet has been taken.
	sc->sc_ethercom.ec_nvlans = 1;
	queue(sc, m);
	wm_start(ifp);
	sc->sc_ethercom.ec_nvlans = 0;
	// The tag adds four bytes behind the addresses, so each later field sits 4 further on than in
	// the mbuf: the type at 16, the IP checksum at 28 and the UDP destination port at 40.
	KT_ASSERT_EQ(hw_test_hook("wm.sent", 0), LEN + 4);
	KT_EXPECT_EQ(sent_word(0, 12), 0x8100);
	KT_EXPECT_EQ(sent_word(0, 14), 0x123);
	KT_EXPECT_EQ(sent_word(0, 16), 0x0800);
	KT_EXPECT_EQ(sent_word(0, 40), 0x3039);
	// The IP checksum was queued as 0, so any other value shows that the chip filled it in, at the
	// shifted place.
	KT_EXPECT(sent_word(0, 28) != 0);
	KT_EXPECT_EQ(wm_intr(sc), 1);
	KT_EXPECT_EQ((int)ifp->if_opackets, 1);
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	wm_stop(ifp, 1);
}

// An IPv6 TCP packet of 2500 payload bytes cut at 1000: each segment
// carries its own payload length, sequence number and sum (tshark checks
// the sums on a host TAP, the wm_wire test), PSH only on the last.
KTEST(wm_tx, an_ipv6_packet_leaves_in_segments_of_their_own)
{
	struct wm_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	(void)hw_test_hook("wm.rings", 0);
	static const int lens[] = {74, 1500, 1000, 0};
	struct mbuf *m = chain(lens, M_CSUM_TSOv6, 40u << 16 | 16, 1000);
	uint8_t *p = (uint8_t *)(char *)m->m_data;
	static const uint8_t hdr[74] = {
		0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01, 0x86, 0xdd,
		0x60, 0, 0, 0, 0x09, 0xf8, 6, 64,
		0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
		0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2,
		0x30, 0x39, 0x00, 0x50, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0,
		0x50, 0x18, 0xff, 0xff, 0, 0, 0, 0};
	memcpy(p, hdr, sizeof(hdr));
	queue(sc, m);
	wm_start(ifp);
	// The last segment is short: 2500 = 1000 + 1000 + 500.
	static const int pay[] = {1000, 1000, 500};
	// The segments' TCP sums, as python3-scapy computes them.
	static const int sums[] = {0xf9d4, 0xd4cb, 0x07fe};
	for (int k = 0; k < 3; k++) {
		KT_ASSERT_EQ(hw_test_hook("wm.sent", k), 74 + pay[k]);
		KT_EXPECT_EQ(sent_word(k, 12), 0x86dd);
		// The IPv6 payload length excludes the IPv6 header but includes the 20 bytes of TCP.
		KT_EXPECT_EQ(sent_word(k, 18), 20 + pay[k]);
		// The sequence number is at 14 + 40 + 4 = 58 and is read as two words; it grows by 1000
		// per segment.
		KT_EXPECT_EQ(sent_word(k, 58) << 16 | sent_word(k, 60), 0x01020304 + 1000 * k);
		KT_EXPECT_EQ(sent_byte(k, 67), k == 2 ? 0x18 : 0x10);
		KT_EXPECT_EQ(sent_word(k, 70), sums[k]);
	}
	KT_EXPECT_EQ(hw_test_hook("wm.sent", 3), -1);
	KT_EXPECT_EQ(wm_intr(sc), 1);
	KT_EXPECT_EQ((int)ifp->if_opackets, 1);
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	wm_stop(ifp, 1);
}

namespace {

// What keep() saw last: the full packet length, and at most the first 64 bytes of the contents.
int got_len;
uint8_t got[64];

// Stands in for the network stack's input routine. It owns the packet it is handed and so must
// free it.
void
keep(struct ifnet *, struct mbuf *m)
{
	got_len = m->m_pkthdr.len;
	m_copydata(m, 0, MIN(got_len, (int)sizeof(got)), got);
	m_freem(m);
}

// A 60-byte broadcast frame brought by the wire (in kernel memory the
// model reads), taken in by the handler whole.
uint8_t *
arrives_whole(struct wm_softc *sc, struct mbuf *w)
{
	uint8_t *p = (uint8_t *)(char *)w->m_data;
	// Six 0xff bytes make the broadcast address. The remaining bytes equal their offsets, so a
	// shifted or cut copy would differ.
	for (int i = 0; i < 60; i++)
		p[i] = (uint8_t)(i < 6 ? 0xff : i);
	// The hook takes the length in the upper 32 bits and the kernel address in the lower 32, so
	// the buffer must stay allocated while the model reads it.
	KT_EXPECT_EQ(hw_test_hook("wm.arrive", (int64_t)60 << 32 | (uint32_t)(uintptr_t)p), 1);
	KT_EXPECT_EQ(wm_intr(sc), 1);
	KT_EXPECT_EQ(got_len, 60);
	KT_EXPECT_EQ(memcmp(got, p, 60), 0);
	// The count is absolute, so this helper must bring in the first frame the interface receives.
	KT_EXPECT_EQ((int)sc->sc_ethercom.ec_if.if_ipackets, 1);
	return p;
}

} // namespace

KTEST(wm_rx, the_chip_fills_a_buffer_from_the_wire)
{
	struct wm_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_input = keep;
	(void)hw_test_hook("wm.rings", 0);
	struct mbuf *w = m_gethdr(M_DONTWAIT, MT_DATA);
	uint8_t *p = arrives_whole(sc, w);
	KT_EXPECT_EQ(sc->sc_rx_next, 1);
	// Addressed to another station: the filter keeps it out.
	p[0] = 0x02;
	// The wire accepts the frame all the same. That it was filtered shows in the handler finding
	// nothing to claim and in the packet count staying at 1.
	KT_EXPECT_EQ(hw_test_hook("wm.arrive", (int64_t)60 << 32 | (uint32_t)(uintptr_t)p), 1);
	KT_EXPECT_EQ(wm_intr(sc), 0);
	KT_EXPECT_EQ((int)ifp->if_ipackets, 1);
	m_freem(w);
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	wm_stop(ifp, 1);
}

// The 82542 keeps its rings at the old registers: a frame goes out and
// one comes in through them.
KTEST(wm_rx, the_82542_walks_its_old_rings)
{
	(void)running();
	// This part is made by hand because its revision has to be set between making and running the
	// attach, which running() has no argument for. The steps up to wm_init() otherwise follow that
	// helper.
	struct wm_softc *sc = twm_attach_make(0x1000, TWM_UWIRE, 6);
	// The driver tells the 82542 variants apart by revision; 3 selects the one asserted below.
	twm_set_rev(3);
	KT_ASSERT_EQ(twm_attach_run(), 0);
	KT_ASSERT_EQ(sc->sc_chip, WM_CHIP_82542_2_1);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_mtu = 1500;
	ifp->if_flags |= IFF_BROADCAST | IFF_UP;
	ifp->if_start = wm_start;
	ifp->if_input = keep;
	KT_ASSERT_EQ(wm_init(ifp), 0);
	(void)hw_test_hook("wm.rings", 0);
	static const int lens[] = {60, 0};
	queue(sc, chain(lens));
	wm_start(ifp);
	KT_ASSERT_EQ(hw_test_hook("wm.sent", 0), 60);
	KT_EXPECT_EQ(sent_byte(0, 59), 59);
	KT_EXPECT_EQ(twm_last_write(WMREG_OLD_TDT), 1);
	struct mbuf *w = m_gethdr(M_DONTWAIT, MT_DATA);
	(void)arrives_whole(sc, w);
	KT_EXPECT_EQ((int)ifp->if_opackets, 1);
	// The tail names the descriptor just refilled and handed back: slot 0, where the frame
	// arrived.
	KT_EXPECT_EQ(twm_last_write(WMREG_OLD_RDT0), 0);
	m_freem(w);
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	wm_stop(ifp, 1);
}

// These chips take a different start routine and descriptor layout. One plain packet and one
// segmented packet are queued on the same ring, so the second begins at descriptor 2 and job 1.
KTEST(wm_tx, the_82575_family_takes_advanced_descriptors)
{
	(void)running();
	struct wm_softc *sc = twm_attach_make(0x1521, TWM_EERD, 8);
	// Set before the attach runs, so that it is in place when the driver reads the EEPROM control
	// register.
	twm_set(TWM_EECD_EXTRA, EECD_EE_AUTORD);
	KT_ASSERT_EQ(twm_attach_run(), 0);
	KT_ASSERT(sc->sc_flags & WM_FLAG_NEWQUEUE);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_mtu = 1500;
	ifp->if_flags |= IFF_BROADCAST | IFF_UP;
	ifp->if_start = wm_nq_start;
	KT_ASSERT_EQ(wm_init(ifp), 0);
	// Reads 32-bit word w of descriptor i. In a data descriptor word 2 is the command and length
	// and word 3 the fields; in a context word 0 holds the header lengths and word 3 the segment
	// size.
	auto word = [sc](int i, int w) { return le32dec((uint32_t *)&desc(sc, i) + w); };
	// Without offload: legacy descriptors, the length alone after the first.
	static const int lens[] = {14, 46, 0};
	queue(sc, chain(lens));
	wm_nq_start(ifp);
	// The checksum-insert command sits on the first descriptor only, unlike the older chips, where
	// each one repeats it. EOP and RS still go on the last.
	KT_EXPECT_EQ(word(0, 2), NQTX_CMD_IFCS | 14);
	KT_EXPECT_EQ(word(0, 3), 0u);
	KT_EXPECT_EQ(word(1, 2), NQTX_CMD_EOP | NQTX_CMD_RS | 46);
	KT_EXPECT_EQ(sc->sc_txjobs[0].txj_ndesc, 2);
	// Segmentation: a context, then advanced data descriptors.
	static const int paylens[] = {2000, 1000, 0};
	struct mbuf *m = tcp_chain(paylens, [](int i) { return (uint8_t)i; }, 0);
	m->m_pkthdr.csum_flags = M_CSUM_TSOv4;
	m->m_pkthdr.csum_data = 20u << 16 | 16;
	m->m_pkthdr.segsz = 1000;
	queue(sc, m);
	wm_nq_start(ifp);
	constexpr uint32_t D = NQTX_CMD_DEXT | NQTX_DTYP_D;
	KT_EXPECT_EQ(word(2, 0), 20u | 14u << NQTXC_VLLEN_MACLEN_SHIFT);
	KT_EXPECT_EQ(word(2, 2), NQTX_CMD_DEXT | NQTX_DTYP_C | NQTXC_CMD_IP4 | NQTXC_CMD_TCP);
	// The segment size above and the TCP header length below; the IP and MAC lengths are in word
	// 0.
	KT_EXPECT_EQ(word(2, 3), 1000u << 16 | 20u << 8);
	KT_EXPECT_EQ(word(3, 2), D | NQTX_CMD_IFCS | NQTX_CMD_TSE | 54);
	// The payload length leaves out the 54 header bytes: 3054 - 54 = 3000. It and the insert bits
	// appear on the first data descriptor alone, and the ones after it have 0 here.
	KT_EXPECT_EQ(word(3, 3), 3000u << 14 | NQTXD_FIELDS_TXSM | NQTXD_FIELDS_IXSM);
	KT_EXPECT_EQ(word(4, 2), D | 2000);
	KT_EXPECT_EQ(word(4, 3), 0u);
	// The final 1000 bytes stay in one descriptor; the four-byte split of the older chips is not
	// made here.
	KT_EXPECT_EQ(word(5, 2), D | NQTX_CMD_EOP | NQTX_CMD_RS | 1000);
	KT_EXPECT_EQ(sc->sc_txjobs[1].txj_ndesc, 4);
	// Descriptor 2 is the context and 3 to 5 the data, four in all.
	KT_EXPECT_EQ(sc->sc_txjobs[1].txj_last, 5);
	KT_EXPECT_EQ(twm_last_write(WMREG_TDT), 6);
	KT_EXPECT_EQ(sc->sc_txdesc_free, sc->sc_txdesc_count - 6);
	KT_EXPECT_EQ(ifp->if_timer, 5);
	wm_stop(ifp, 1);
}

// The advanced context of each checksum request on the 82575 family: the
// header lengths (a VLAN header counted in the MAC's), the IPv4 and TCP
// command bits by family and protocol, the insert bits of the data
// descriptor, the chip's VLAN insertion in the context or, without
// offload, in the legacy descriptor's special field; no request, no
// context.
KTEST(wm_tx, the_82575_family_context_by_each_request)
{
	(void)running();
	struct wm_softc *sc = twm_attach_make(0x1521, TWM_EERD, 8);
	twm_set(TWM_EECD_EXTRA, EECD_EE_AUTORD);
	KT_ASSERT_EQ(twm_attach_run(), 0);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_mtu = 1500;
	ifp->if_flags |= IFF_BROADCAST | IFF_UP;
	ifp->if_start = wm_nq_start;
	KT_ASSERT_EQ(wm_init(ifp), 0);
	constexpr uint32_t C = NQTX_CMD_DEXT | NQTX_DTYP_C, D = NQTX_CMD_DEXT | NQTX_DTYP_D;
	constexpr uint32_t END = NQTX_CMD_EOP | NQTX_CMD_RS, IFCS = NQTX_CMD_IFCS;
	constexpr uint32_t IXSM = NQTXD_FIELDS_IXSM, TXSM = NQTXD_FIELDS_TXSM;
	constexpr int MAC = NQTXC_VLLEN_MACLEN_SHIFT;
	// iphl goes into csum_data and not into the packet: the row with 24 still has the 20-byte
	// header of ip_frame(), so the expected length comes from the request. Without segmentation
	// the payload length is the whole frame, 80.
	static const struct {
		const char *name;
		int type;
		uint32_t csum, iphl;
		int tag;	// -1 none
		bool ctx;
		uint32_t vl_len, cmd, cmdlen, fields;
	} cases[] = {
		{"IPv4 header", ETHERTYPE_IP, M_CSUM_IPv4, 20, -1, true, 20 | 14 << MAC,
		    C | NQTXC_CMD_IP4, D | IFCS | END | 80, 80u << 14 | IXSM},
		{"UDP over IPv4", ETHERTYPE_IP, M_CSUM_UDPv4, 20, -1, true, 20 | 14 << MAC,
		    C | NQTXC_CMD_IP4, D | IFCS | END | 80, 80u << 14 | TXSM},
		{"TCP over IPv4", ETHERTYPE_IP, M_CSUM_TCPv4, 24, -1, true, 24 | 14 << MAC,
		    C | NQTXC_CMD_IP4 | NQTXC_CMD_TCP, D | IFCS | END | 80, 80u << 14 | TXSM},
		{"TCP over IPv6", ETHERTYPE_IPV6, M_CSUM_TCPv6, 40, -1, true, 40 | 14 << MAC,
		    C | NQTXC_CMD_TCP, D | IFCS | END | 80, 80u << 14 | TXSM},
		{"UDP over IPv6", ETHERTYPE_IPV6, M_CSUM_UDPv6, 40, -1, true, 40 | 14 << MAC, C,
		    D | IFCS | END | 80, 80u << 14 | TXSM},
		{"both over a VLAN header", ETHERTYPE_VLAN, M_CSUM_IPv4 | M_CSUM_TCPv4, 20, -1, true,
		    20 | 18 << MAC, C | NQTXC_CMD_IP4 | NQTXC_CMD_TCP, D | IFCS | END | 80,
		    80u << 14 | IXSM | TXSM},
		{"tagged by the chip", ETHERTYPE_IP, M_CSUM_UDPv4, 20, 0x5a7, true,
		    20 | 14 << MAC | 0x5a7u << NQTXC_VLLEN_VLAN_SHIFT, C | NQTXC_CMD_IP4,
		    D | IFCS | NQTX_CMD_VLE | END | 80, 80u << 14 | TXSM},
		{"no request", ETHERTYPE_IP, 0, 20, -1, false, 0, 0, IFCS | END | 80, 0},
		{"a type with no offload", 0x0806, M_CSUM_IPv4, 20, -1, false, 0, 0, IFCS | END | 80, 0},
		{"tagged, no request", ETHERTYPE_IP, 0, 20, 0x123, false, 0, 0,
		    IFCS | NQTX_CMD_VLE | END | 80, 0x123u << 16},
	};
	auto word = [sc](int i, int w) { return le32dec((uint32_t *)&desc(sc, i) + w); };
	for (const auto &c : cases) {
		hw_test_note(c.name);
		static const int lens[] = {80, 0};
		struct mbuf *m = chain(lens, c.csum, c.iphl << 16);
		ip_frame(m, c.type);
		if (c.tag >= 0) {
			// The tag value gets extra bits above the 12-bit VLAN number (0x5a7 becomes 0x75a7),
			// and the expected words hold only the number, so the driver must mask it.
			struct m_tag *mt = m_tag_get(PACKET_TAG_VLAN, sizeof(u_int), M_NOWAIT);
			KT_ASSERT(mt != nullptr);
			*(u_int *)(mt + 1) = (u_int)c.tag | 0x7000;
			m_tag_prepend(m, mt);
			sc->sc_ethercom.ec_nvlans = 1;
		}
		// The rows share one interface and nothing is reclaimed between them, so each begins where
		// the last one ended and the indexes are relative to this.
		const int at = sc->sc_txdesc_next;
		queue(sc, m);
		wm_nq_start(ifp);
		// Cleared for the next row, which may carry no tag.
		sc->sc_ethercom.ec_nvlans = 0;
		int d = at;
		if (c.ctx) {
			KT_EXPECT_EQ(word(at, 0), c.vl_len);
			KT_EXPECT_EQ(word(at, 1), 0u);
			KT_EXPECT_EQ(word(at, 2), c.cmd);
			KT_EXPECT_EQ(word(at, 3), 0u);
			d = at + 1;
		}
		KT_EXPECT_EQ(word(d, 2), c.cmdlen);
		KT_EXPECT_EQ(word(d, 3), c.fields);
		// Checks the descriptor count as well: two used with a context, one without.
		KT_EXPECT_EQ(sc->sc_txdesc_next, d + 1);
		KT_EXPECT_EQ(twm_last_write(WMREG_TDT), d + 1);
	}
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	wm_stop(ifp, 1);
}
