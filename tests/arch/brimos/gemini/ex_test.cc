// The EtherLink XL driver over the card model in the GEMINI's third PCI
// slot (no cable: frames come from the board's hooks), in the image's
// own kernel booted to the root question. The same tests run over a
// 3c905B-TX, a 3c905C-TX, a 3c905B-TX found in D3, a 3c900B-TPO with
// native media and a 3c905B-TX without power management (five programs,
// the board told by its environment).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/elinkxlvar.h"
#include "dev/pci/pcireg.h"
#include "tests/runner/ktest.h"
#include "tests/arch/brimos/gemini/gemini_card_boot.h"
#include "tests/arch/brimos/gemini/gemini_card_capture.h"

namespace {

struct ex_softc *
card(void)
{
	device_t dv = device_find_by_xname("ex0");
	return dv == nullptr ? nullptr : (struct ex_softc *)device_private(dv);
}

struct ifnet *
ifp_of(struct ex_softc *sc)
{
	return &sc->sc_ethercom.ec_if;
}

// The card up, its input captured; at splnet, so only the test runs the
// interrupt handler.
struct ex_softc *
up(int *s)
{
	struct ex_softc *sc = card();
	if (sc == nullptr)
		return nullptr;
	*s = splnet();
	ifp_of(sc)->if_input = capture_input;
	ifp_of(sc)->if_flags |= IFF_UP;
	if (ex_init(ifp_of(sc)) != 0)
		return nullptr;
	got = {};
	return sc;
}

// A packet of n bytes to the broadcast address, sent.
void
send(struct ex_softc *sc, int n, uint32_t csum = 0)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (n > MHLEN)
		(void)m_clget(m, M_DONTWAIT);
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0xff, 6);
	memcpy(p + 6, CLLADDR(ifp_of(sc)->if_sadl), 6);
	for (int i = 12; i < n; i++)
		p[i] = (uint8_t)i;
	m->m_pkthdr.len = m->m_len = n;
	m->m_pkthdr.csum_flags = csum;
	IF_ENQUEUE(&ifp_of(sc)->if_snd, m);
	ex_start(ifp_of(sc));
}

bool
in_d3_program(void)
{
	return hw_test_hook("gemini_ex_conf", 0x110) != 0;
}

// The card's status register says whether it has a capability list.
bool
has_capabilities(void)
{
	return (hw_test_hook("gemini_ex_conf", 0x04) & PCI_STATUS_CAPLIST_SUPPORT) != 0;
}

} // namespace

KTEST(ex, attaches_with_its_name_the_eeproms_address_and_its_media)
{
	KT_ASSERT(boot());
	const char *out = console_text();
	struct ex_softc *sc = card();
	KT_ASSERT(sc != nullptr);
	const int64_t product = hw_test_hook("gemini_ex_conf", 0) >> 16;
	// Per product: the attach line, the flags, whether an MII PHY attaches.
	static const struct { int64_t product; const char *line; int conf; bool mii; } cards[] = {
		{0x9055, "ex0 at pci0 dev 2 function 0: 3Com 3c905B-TX 10/100 Ethernet (rev. 0x30)\n",
		    EX_CONF_MII | EX_CONF_INTPHY | EX_CONF_90XB, true},
		{0x9200, "ex0 at pci0 dev 2 function 0: 3Com 3c905C-TX 10/100 Ethernet with mngmt "
		    "(rev. 0x78)\n", EX_CONF_MII | EX_CONF_90XB, true},
		{0x9004, "ex0 at pci0 dev 2 function 0: 3Com 3c900B-TPO Ethernet (rev. 0x4)\n",
		    EX_CONF_90XB, false},
	};
	bool found = false;
	for (const auto &c : cards) {
		if (c.product != product)
			continue;
		found = true;
		KT_EXPECT(strstr(out, c.line));
		KT_EXPECT_EQ(sc->ex_conf & (EX_CONF_MII | EX_CONF_INTPHY | EX_CONF_90XB), c.conf);
		// The 3c905B's PHY answers at every address; only 24 attaches.
		KT_EXPECT_EQ(strstr(out, "ukphy0 at ex0 phy 24: ") != nullptr, c.mii);
		KT_EXPECT(strstr(out, "ukphy1") == nullptr);
		// Native media: the list and the default the configuration names.
		KT_EXPECT_EQ(strstr(out, "ex0: 10baseT, 10baseT-FDX, default 10baseT\n") != nullptr,
		    !c.mii);
	}
	KT_EXPECT(found);
	KT_EXPECT(strstr(out, "ex0: MAC address 02:5a:56:00:00:01\n"));
	KT_EXPECT(strstr(out, "ex0: interrupting at "));
	// Without power management the bus answers "not supported" and the
	// card attaches with no enable hook.
	KT_EXPECT_EQ(sc->enable != nullptr, has_capabilities());
	KT_EXPECT(sc->disable == nullptr);
	KT_EXPECT(sc->enabled);
	KT_EXPECT(strstr(out, "ex0: cannot activate") == nullptr);
	KT_EXPECT_EQ(in_d3_program(),
	    strstr(out, "ex0: found in power state D3, attempting to recover.\n") != nullptr);
	KT_EXPECT_EQ(in_d3_program(), strstr(out, "ex0: changed power state to D0.\n") != nullptr);
}

KTEST(ex, a_card_found_in_d3_comes_back_with_its_configuration_and_command_5)
{
	KT_ASSERT(boot());
	if (!in_d3_program())
		return;
	// As the bus had them before the wake, which cleared them.
	static const int kept[] = {0x0c, 0x10, 0x30, 0x3c};
	for (int r : kept)
		KT_EXPECT_EQ(hw_test_hook("gemini_ex_conf", r), hw_test_hook("gemini_ex_conf", 0x100 + r));
	KT_EXPECT(hw_test_hook("gemini_ex_conf", 0x10) & ~0x3);
	KT_EXPECT_EQ(hw_test_hook("gemini_ex_conf", 0x04) & 0x7, 5);
	KT_EXPECT_EQ(hw_test_hook("gemini_ex_conf", 0xe0) & 0x3, 0);
	// And the card answers: it comes up and sends.
	int s;
	struct ex_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	send(sc, 60);
	KT_EXPECT_EQ(hw_test_hook("gemini_ex_last", -1), 60);
	splx(s);
}

KTEST(ex, a_card_without_power_management_comes_up_and_sends_with_no_enable_hook)
{
	KT_ASSERT(boot());
	if (has_capabilities())
		return;
	KT_EXPECT_EQ(hw_test_hook("gemini_ex_conf", 0x34) & 0xff, 0);
	int s;
	struct ex_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	KT_EXPECT(sc->enable == nullptr);
	KT_EXPECT(ifp_of(sc)->if_flags & IFF_RUNNING);
	send(sc, 60);
	ex_intr(sc);
	KT_EXPECT_EQ(hw_test_hook("gemini_ex_last", -1), 60);
	KT_EXPECT(sc->tx_head == nullptr);
	splx(s);
}

KTEST(ex, short_frames_asking_for_the_ip_checksum_get_a_pad_fragment_to_37_bytes)
{
	KT_ASSERT(boot());
	int s;
	struct ex_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	static const struct { int n; uint32_t csum; int frags, len; } cases[] = {
		{20, M_CSUM_IPv4, 2, 37}, {36, M_CSUM_IPv4, 2, 37}, {37, M_CSUM_IPv4, 1, 37},
		{60, M_CSUM_IPv4, 1, 60}, {20, 0, 1, 20}, {20, M_CSUM_UDPv4, 1, 20},
	};
	for (const auto &c : cases) {
		send(sc, c.n, c.csum);
		ex_intr(sc);
		KT_EXPECT_EQ(hw_test_hook("gemini_ex_frags", 0), c.frags);
		const int64_t fsh = hw_test_hook("gemini_ex_frags", 1);
		KT_EXPECT_EQ(fsh & 0x1fff, c.len);
		KT_EXPECT_EQ((fsh & 0x02000000) != 0, (c.csum & M_CSUM_IPv4) != 0);
		// The pad is zeros, the frame on the wire the shortest there is.
		KT_EXPECT_EQ(hw_test_hook("gemini_ex_last", -1), 60);
		if (c.frags == 2)
			KT_EXPECT_EQ(hw_test_hook("gemini_ex_last", c.n), 0);
	}
	splx(s);
}

KTEST(ex, underruns_raise_the_start_threshold_by_20_to_1518_while_close_together)
{
	KT_ASSERT(boot());
	int s;
	struct ex_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	// Good completions sent between underruns, and the threshold after;
	// each retry after an underrun is one more good completion.
	static const struct { int good; int thresh; } cases[] = {
		{0, 40}, {0, 60}, {254, 80}, {255, 80}, {0, 100}, {10, 120},
	};
	for (const auto &c : cases) {
		for (int i = 0; i < c.good; i++) {
			send(sc, 60);
			ex_intr(sc);
		}
		KT_ASSERT_EQ(hw_test_hook("gemini_ex_underruns", 1), 0);
		const uint64_t sent = (uint64_t)hw_test_hook("gemini_ex", 0);
		send(sc, 60);
		ex_intr(sc);
		KT_EXPECT_EQ(sc->tx_start_thresh, c.thresh);
		// The frame went out once, on the retry.
		KT_EXPECT_EQ((uint64_t)hw_test_hook("gemini_ex", 0), sent + 1);
		KT_EXPECT(sc->tx_head == nullptr);
	}
	KT_EXPECT(strstr(console_text(), "ex0: transmit underrun (9000) @20, new threshold is 40\n"));
	KT_EXPECT(strstr(console, "ex0: transmit underrun (9000) @80\n"));
	for (int i = 0; i < 80; i++) {
		KT_ASSERT_EQ(hw_test_hook("gemini_ex_underruns", 1), 0);
		send(sc, 60);
		ex_intr(sc);
	}
	KT_EXPECT_EQ(sc->tx_start_thresh, 1518);
	KT_EXPECT_EQ(ifp_of(sc)->if_flags & IFF_OACTIVE, 0);
	splx(s);
}

KTEST(ex, frames_arrive_whole_and_a_lost_upload_list_reinitialises)
{
	KT_ASSERT(boot());
	int s;
	struct ex_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	static const int lens[] = {60, 1514};
	for (int n : lens) {
		got = {};
		KT_ASSERT_EQ(hw_test_hook("gemini_ex_rx", n), 0);
		ex_intr(sc);
		KT_EXPECT_EQ(got.count, 1);
		KT_EXPECT_EQ(got.len[0], n);
		KT_EXPECT(got.pattern_ok[0]);
	}
	got = {};
	KT_ASSERT_EQ(hw_test_hook("gemini_ex_uplost", 0), 0);
	KT_ASSERT_EQ(hw_test_hook("gemini_ex_rx", 100), 0);
	ex_intr(sc);
	KT_EXPECT_EQ(got.count, 1);
	KT_EXPECT(strstr(console_text(), "ex0: uplistptr was 0\n"));
	// Re-initialised: the next frame lands on the rebuilt list.
	KT_ASSERT_EQ(hw_test_hook("gemini_ex_rx", 200), 0);
	ex_intr(sc);
	KT_EXPECT_EQ(got.count, 2);
	KT_EXPECT_EQ(got.len[1], 200);
	splx(s);
}

KTEST(ex, a_length_past_the_armed_2046_bytes_is_an_input_error)
{
	KT_ASSERT(boot());
	int s;
	struct ex_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	// (length the status reports, delivered?) on a 100-byte frame.
	static const struct { int len; bool taken; } cases[] = {
		{13, false}, {14, true}, {2046, true}, {2047, false}, {8191, false},
	};
	for (const auto &c : cases) {
		got = {};
		const uint64_t ierrors = ifp_of(sc)->if_ierrors;
		KT_ASSERT_EQ(hw_test_hook("gemini_ex_uplen", c.len), 0);
		KT_ASSERT_EQ(hw_test_hook("gemini_ex_rx", 100), 0);
		ex_intr(sc);
		KT_EXPECT_EQ(got.count, c.taken ? 1 : 0);
		if (c.taken)
			KT_EXPECT_EQ(got.len[0], c.len);
		KT_EXPECT_EQ(ifp_of(sc)->if_ierrors, ierrors + (c.len > 2046 ? 1 : 0));
	}
	// The ring goes on taking frames.
	got = {};
	KT_ASSERT_EQ(hw_test_hook("gemini_ex_rx", 200), 0);
	ex_intr(sc);
	KT_EXPECT_EQ(got.count, 1);
	KT_EXPECT_EQ(got.len[0], 200);
	splx(s);
}

KTEST(ex, the_multicast_hash_takes_the_low_byte_of_the_big_endian_crc)
{
	KT_ASSERT(boot());
	int s;
	struct ex_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	// Bits from zlib's CRC-32 of the addresses, taken bit-reversed and
	// uncomplemented (the big-endian CRC), its low byte.
	static const struct { uint8_t addr[6]; int bit; } groups[] = {
		{{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}, 155},
		{{0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb}, 33},
		{{0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, 186},
	};
	KT_EXPECT_EQ(hw_test_hook("gemini_ex_filter", 0), 0x05);
	for (const auto &g : groups) {
		struct ifreq ifr = {};
		struct sockaddr *sa = &ifr.ifr_addr;
		sa->sa_len = sizeof(*sa);
		sa->sa_family = AF_UNSPEC;
		memcpy(sa->sa_data, g.addr, 6);
		KT_EXPECT_EQ(ex_ioctl(ifp_of(sc), SIOCADDMULTI, &ifr), 0);
	}
	int set = 0;
	for (int i = 0; i < 256; i++)
		set += (int)hw_test_hook("gemini_ex_filter", 0x100 + i);
	KT_EXPECT_EQ(set, 3);
	for (const auto &g : groups)
		KT_EXPECT_EQ(hw_test_hook("gemini_ex_filter", 0x100 + g.bit), 1);
	KT_EXPECT_EQ(hw_test_hook("gemini_ex_filter", 0), 0x15);
	KT_EXPECT(!(ifp_of(sc)->if_flags & IFF_ALLMULTI));
	splx(s);
}

KTEST(ex, a_receive_buffer_shortage_drops_the_frame_and_keeps_the_ring)
{
	KT_ASSERT(boot());
	int s;
	struct ex_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	// Every cluster the pool will give, held until the end.
	struct mbuf *held = nullptr;
	for (;;) {
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (m == nullptr)
			break;
		if (m_clget(m, M_DONTWAIT) == nullptr || !(m->m_flags & M_EXT)) {
			m_freem(m);
			break;
		}
		m->m_nextpkt = held;
		held = m;
	}
	const uint64_t ierrors = ifp_of(sc)->if_ierrors;
	struct ex_rxdesc *head = sc->rx_head;
	struct mbuf *buf = head->rx_mbhead;
	KT_ASSERT_EQ(hw_test_hook("gemini_ex_rx", 300), 0);
	ex_intr(sc);
	KT_EXPECT_EQ(got.count, 0);
	KT_EXPECT_EQ(ifp_of(sc)->if_ierrors, ierrors + 1);
	// The descriptor went back, with its buffer, behind the tail.
	KT_EXPECT(sc->rx_tail == head);
	KT_EXPECT(head->rx_mbhead == buf);
	KT_EXPECT_EQ(head->rx_upd->upd_pktstatus, 2046u);
	while (held != nullptr) {
		struct mbuf *n = held->m_nextpkt;
		m_freem(held);
		held = n;
	}
	// With clusters again, frames arrive: 128 of them go round the ring.
	for (int i = 0; i < 130; i++) {
		KT_ASSERT_EQ(hw_test_hook("gemini_ex_rx", 300), 0);
		ex_intr(sc);
	}
	KT_EXPECT_EQ(got.count, 130);
	KT_EXPECT_EQ(got.len[0], 300);
	KT_EXPECT(got.pattern_ok[7]);
	splx(s);
}

namespace {

int
ring_length(const struct ex_softc *sc)
{
	int n = 0;
	for (const struct ex_rxdesc *r = sc->rx_head; r != nullptr && n <= EX_NUPD; r = r->rx_next)
		n++;
	return n;
}

int
tx_descs(const struct ex_softc *sc)
{
	int n = 0;
	for (const struct ex_txdesc *t = sc->tx_free; t != nullptr && n <= EX_NDPD; t = t->tx_next)
		n++;
	for (const struct ex_txdesc *t = sc->tx_head; t != nullptr && n <= EX_NDPD; t = t->tx_next)
		n++;
	return n;
}

} // namespace

KTEST(ex, a_seeded_random_run_keeps_both_lists_whole)
{
	KT_ASSERT(boot());
	int s;
	struct ex_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	uint32_t x = 0x2545f491;
	auto next = [&x]() {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		return x;
	};
	static const uint32_t csums[] = {0, M_CSUM_IPv4, M_CSUM_IPv4 | M_CSUM_UDPv4,
	    M_CSUM_IPv4 | M_CSUM_TCPv4};
	int frames = 0;
	for (int round = 0; round < 2000; round++) {
		const uint32_t r = next();
		switch (r % 5) {
		case 0:
		case 1:
			// Frames of 12 to 1600 bytes: the model refuses what no wire carries.
			(void)hw_test_hook("gemini_ex_rx", (12 + (int64_t)(r >> 8) % 1589) |
			    ((r & 0x80) ? 0x10000 : 0));
			frames++;
			break;
		case 2:
			send(sc, 14 + (int)((r >> 8) % 1501), csums[(r >> 4) & 3]);
			break;
		case 3:
			if ((r >> 8) % 8 == 0)
				(void)hw_test_hook("gemini_ex_underruns", 1 + (r >> 12) % 3);
			else if ((r >> 8) % 16 == 1)
				(void)hw_test_hook("gemini_ex_uplost", 0);
			break;
		default:
			break;
		}
		if ((r >> 20) % 3 != 0)
			ex_intr(sc);
		KT_ASSERT_EQ(ring_length(sc), EX_NUPD);
		KT_ASSERT_EQ(tx_descs(sc), EX_NDPD);
	}
	ex_intr(sc);
	KT_EXPECT(sc->tx_head == nullptr);
	KT_EXPECT_GT(got.count, 0);
	KT_EXPECT_LE(got.count, frames);
	KT_EXPECT(ifp_of(sc)->if_flags & IFF_RUNNING);
	splx(s);
}

namespace {

// The ones'-complement sum of big-endian words of the frame as it left.
uint32_t
wire_sum(int from, int n, uint32_t s)
{
	return card_wire_sum("gemini_ex_last", from, n, s);
}

} // namespace

KTEST(ex, the_chip_fills_in_the_ip_and_udp_sums_asked_for)
{
	KT_ASSERT(boot());
	int s;
	struct ex_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	// An IPv4/UDP frame with both sums zero, 10.9.0.2 to 10.9.0.1.
	static const int lens[] = {42, 200};
	for (int n : lens) {
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		uint8_t *p = mtod(m, uint8_t *);
		memset(p, 0, (size_t)n);
		memset(p, 0xff, 6);
		memcpy(p + 6, CLLADDR(ifp_of(sc)->if_sadl), 6);
		p[12] = 0x08;
		const int ipl = n - 14, udpl = ipl - 20;
		const uint8_t ip[] = {0x45, 0, (uint8_t)(ipl >> 8), (uint8_t)ipl, 0, 1, 0, 0, 64, 17,
		    0, 0, 10, 9, 0, 2, 10, 9, 0, 1};
		memcpy(p + 14, ip, sizeof(ip));
		const uint8_t udp[] = {0x1b, 0x5c, 0x1b, 0x5d, (uint8_t)(udpl >> 8), (uint8_t)udpl};
		memcpy(p + 34, udp, sizeof(udp));
		for (int i = 42; i < n; i++)
			p[i] = (uint8_t)i;
		m->m_pkthdr.len = m->m_len = n;
		m->m_pkthdr.csum_flags = M_CSUM_IPv4 | M_CSUM_UDPv4;
		IF_ENQUEUE(&ifp_of(sc)->if_snd, m);
		ex_start(ifp_of(sc));
		ex_intr(sc);
		KT_EXPECT_EQ(hw_test_hook("gemini_ex_last", -1), n < 60 ? 60 : n);
		KT_EXPECT_EQ(wire_sum(14, 20, 0), 0xffffu);
		// The pseudo-header: addresses, protocol, UDP length.
		const uint32_t pseudo = wire_sum(26, 8, 17 + (uint32_t)udpl);
		KT_EXPECT_EQ(wire_sum(34, udpl, pseudo), 0xffffu);
		KT_EXPECT(hw_test_hook("gemini_ex_last", 40) != 0 || hw_test_hook("gemini_ex_last", 41) != 0);
	}
	splx(s);
}
