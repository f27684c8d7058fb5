// The RTL8169 core against the chip's model behind a PCI host model: the
// quirks each transmit revision brings and the address from the EEPROM
// or the chip, the set-up registers, frames sent byte for byte with the
// sums they ask for in their descriptors (short summed ones padded),
// transmit errors, frames received whole, over several buffers, at the
// length bounds, with the sums the chip checked, and attach's
// allocation failures; groups joined while running against the CRC's
// hash, and which activations are taken.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "dev/mii/mii.h"
#include "dev/ic/rtl81x9reg.h"
#include "dev/ic/rtl81x9var.h"
#include "dev/ic/rtl8169var.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "tests/dev/ic/re_regs.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/net/net_env.h"
#include "tests/support/tsup_dma.h"
#include "tests/support/tsup_regs.h"

// The chip's waits pass in virtual time.
void
delay(unsigned int us)
{
	hw_delay_ns((uint64_t)us * 1000);
}

namespace {


const uint8_t MAC[ETHER_ADDR_LEN] = {0x00, 0xe0, 0x4c, 0x81, 0x69, 0x01};

int frames_in, last_len, first_len;
uint8_t last_bytes[10000];
uint32_t last_csum;

void
record_input(struct ifnet *, struct mbuf *m)
{
	if (frames_in++ == 0)
		first_len = m->m_pkthdr.len;
	last_len = m->m_pkthdr.len;
	last_csum = m->m_pkthdr.csum_flags;
	m_copydata(m, 0, MIN(last_len, (int)sizeof last_bytes), last_bytes);
	m_freem(m);
}

struct re_softc *
new_softc(void)
{
	static int unit;
	struct device *dev = (struct device *)kmem_zalloc(sizeof *dev, KM_SLEEP);
	snprintf(dev->dv_xname, sizeof dev->dv_xname, "re%d", unit++);
	dev->dv_flags = DVF_ACTIVE;
	struct re_softc *sc = (struct re_softc *)kmem_zalloc(sizeof *sc, KM_SLEEP);
	dev->dv_private = sc;
	sc->sc_rtk.sc_dev = dev;
	sc->sc_rtk.rtk_btag = &tsup_reg_bst;
	sc->sc_rtk.rtk_bhandle = TRE_WINDOW;
	sc->sc_rtk.sc_dmat = &tsup_dma_tag;
	return sc;
}

constexpr int64_t R8169S = 0x04000000, R8168 = 0x2c000000;

// The chip a test made last: stopped before the next is made, so its
// callouts leave the next alone.
struct re_softc *last_sc;

struct re_softc *
attached(int64_t rev = R8169S, uint16_t product = 0x8169)
{
	net_boot();
	if (last_sc != nullptr && (last_sc->sc_rtk.sc_flags & RTK_ATTACHED))
		re_stop(&last_sc->sc_rtk.sc_ethercom.ec_if, 1);
	last_sc = nullptr;
	(void)hw_test_hook("re.make", product | rev);
	struct re_softc *sc = new_softc();
	if (product == 0x8139)
		sc->sc_rtk.sc_quirk = RTKQ_8139CPLUS;
	tsup_hear();
	re_attach(sc);
	tsup_hear_end();
	last_sc = sc;
	return sc;
}

struct re_softc *
running(int64_t rev = R8169S, int ifflags = 0, uint16_t product = 0x8169)
{
	struct re_softc *sc = attached(rev, product);
	struct ifnet *ifp = &sc->sc_rtk.sc_ethercom.ec_if;
	ifp->if_flags |= IFF_UP | ifflags;
	KT_EXPECT_EQ(re_init(ifp), 0);
	ifp->if_input = record_input;
	frames_in = 0;
	return sc;
}

int64_t
reg(int off)
{
	return hw_test_hook("re.reg", off);
}

int64_t
count(int what)
{
	return hw_test_hook("re.count", what);
}

uint32_t
pa_of(const void *p)
{
	return (uint32_t)((uintptr_t)p - 0xC0000000u);
}

int64_t
arrive_bytes(const uint8_t *p, int len)
{
	uint8_t *f = (uint8_t *)kmem_alloc(10000, KM_SLEEP);
	memcpy(f, p, (size_t)len);
	const int64_t r = hw_test_hook("re.arrive", (int64_t)len << 32 | pa_of(f));
	kmem_free(f, 10000);
	return r;
}

// A frame of len bytes to us: type 0x88b5, bytes i * 5 + seed.
int64_t
arrive(int len, uint8_t seed = 0, uint8_t *keep = nullptr)
{
	static uint8_t f[10000];
	for (int i = 0; i < len; i++)
		f[i] = (uint8_t)(i * 5 + seed);
	memcpy(f, MAC, ETHER_ADDR_LEN);
	f[12] = 0x88;
	f[13] = 0xb5;
	if (keep != nullptr)
		memcpy(keep, f, (size_t)len);
	return arrive_bytes(f, len);
}

// One packet of len bytes counting from first, with these sum requests,
// on the send queue and output started.
void
send(struct re_softc *sc, int len, uint8_t first, uint32_t csum = 0)
{
	struct ifnet *ifp = &sc->sc_rtk.sc_ethercom.ec_if;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (len > MHLEN)
		m_clget(m, M_DONTWAIT);
	for (int k = 0; k < len; k++)
		mtod(m, uint8_t *)[k] = (uint8_t)(first + k);
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.csum_flags = csum;
	IF_ENQUEUE(&ifp->if_snd, m);
	ifp->if_start(ifp);
}

void
send_bytes(struct re_softc *sc, const uint8_t *p, int len, uint32_t csum)
{
	struct ifnet *ifp = &sc->sc_rtk.sc_ethercom.ec_if;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	memcpy(mtod(m, void *), p, (size_t)len);
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.csum_flags = csum;
	IF_ENQUEUE(&ifp->if_snd, m);
	ifp->if_start(ifp);
}

// The one's-complement sum of n bytes as big-endian words.
uint32_t
sum16(const uint8_t *p, int n, uint32_t s = 0)
{
	for (int i = 0; i < n; i += 2)
		s += (uint32_t)(p[i] << 8 | (i + 1 < n ? p[i + 1] : 0));
	return s;
}

uint16_t
fold(uint32_t s)
{
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)~s;
}

// An IPv4 frame to us with a TCP (6), UDP (17) or ICMP (1) payload of
// 40 bytes, its sums right unless spoiled (1: the IP header's, 2: the
// payload's).
int
ip_frame(uint8_t *f, int proto, int spoil)
{
	const int len = 14 + 20 + 40;
	memset(f, 0, (size_t)len);
	memcpy(f, MAC, 6);
	f[12] = 0x08;
	uint8_t *ip = f + 14;
	ip[0] = 0x45;
	ip[3] = 60;
	ip[8] = 64;
	ip[9] = (uint8_t)proto;
	ip[12] = 10, ip[15] = 1, ip[16] = 10, ip[19] = 2;
	uint8_t *l4 = ip + 20;
	for (int i = 0; i < 40; i++)
		l4[i] = (uint8_t)(i * 11);
	if (proto == 6) {
		l4[12] = 0x50;
		l4[16] = l4[17] = 0;
	} else if (proto == 17) {
		l4[4] = 0, l4[5] = 40;
		l4[6] = l4[7] = 0;
	}
	const int at = proto == 6 ? 16 : proto == 17 ? 6 : 2;
	if (proto == 1)
		l4[2] = l4[3] = 0;
	uint32_t s = proto == 1 ? 0 : sum16(ip + 12, 8) + (uint32_t)proto + 40;
	uint16_t c = fold(sum16(l4, 40, s));
	if (spoil & 2)
		c ^= 0x0101;
	l4[at] = (uint8_t)(c >> 8);
	l4[at + 1] = (uint8_t)c;
	uint16_t h = fold(sum16(ip, 20));
	if (spoil & 1)
		h ^= 0x0101;
	ip[10] = (uint8_t)(h >> 8);
	ip[11] = (uint8_t)h;
	return len;
}

} // namespace

// Each transmit revision brings its quirks; an unknown one is said and
// taken as a PCI Express part. The address comes from the EEPROM's
// words 7-9, or the chip's registers where the EEPROM holds none.
KTEST(re, attach_takes_the_revisions_quirks_and_the_address)
{
	static const struct {
		int64_t rev;
		int quirk;
		bool unknown;
	} cases[] = {
		{0x00000000, RTKQ_8169NONS, false},
		{0x04000000, RTKQ_MACLDPS, false},
		{0x7cc00000, RTKQ_MACLDPS, false},
		{0x24800000, 0x3e0, false},
		{0x3c800000, 0x3e0, false},
		{0x2c000000, 0x7e0, false},
		{0x30000000, RTKQ_CMDSTOP, false},
		{0x38400000, RTKQ_CMDSTOP, false},
		{0x30800000, RTKQ_NOJUMBO, false},
		{0x38800000, RTKQ_NOJUMBO, false},
		{0x40000000, 0x0e0, true},
	};
	for (const auto &c : cases) {
		struct re_softc *sc = attached(c.rev);
		KT_ASSERT(sc->sc_rtk.sc_flags & RTK_ATTACHED);
		KT_EXPECT_EQ(sc->sc_rtk.sc_quirk, c.quirk);
		KT_EXPECT_EQ(tsup_heard_line("Unknown revision"), c.unknown);
		KT_EXPECT(tsup_heard_line("Ethernet address 00:e0:4c:81:69:01"));
		KT_EXPECT_EQ(sc->re_ldata.re_tx_desc_cnt, RE_TX_DESC_MAX);
		KT_EXPECT_EQ(sc->re_rxlenmask, 0x3fffu);
		const uint64_t caps = sc->sc_rtk.sc_ethercom.ec_if.if_capabilities;
		KT_EXPECT_EQ((caps & IFCAP_TSOv4) != 0, !(c.quirk & RTKQ_DESCV2));
		KT_EXPECT_EQ((sc->sc_rtk.sc_ethercom.ec_capabilities & ETHERCAP_JUMBO_MTU) != 0,
		    !(c.quirk & RTKQ_NOJUMBO));
	}
	struct re_softc *sc = attached(0, 0x8139);
	KT_ASSERT(sc->sc_rtk.sc_flags & RTK_ATTACHED);
	KT_EXPECT_EQ(sc->re_ldata.re_tx_desc_cnt, RE_TX_DESC_CNT_8139);
	KT_EXPECT_EQ(sc->re_rxlenmask, 0x1fffu);
	KT_EXPECT_EQ(sc->sc_rtk.sc_quirk, RTKQ_8139CPLUS | RTKQ_NOJUMBO);
}

// Init writes the rings' addresses, the configuration words, the mask
// and the timers, by their values.
KTEST(re, init_sets_up_the_rings_and_registers)
{
	static const struct {
		int64_t rev;
		int ifflags;
		uint16_t product;
		uint32_t rxcfg, cplus;
	} cases[] = {
		{R8169S, 0, 0x8169, 0xff00 | 0x02 | 0x08, 0x0008 | 0x40 | 0x20 | 0x03},
		{0, IFF_PROMISC, 0x8169, 0xff00 | 0x01 | 0x02 | 0x04 | 0x08,
		    0x0008 | 0x40 | 0x20 | 0x03 | 0x4000},
		{0x30000000, 0, 0x8169, 0xff00 | 0x02 | 0x08, 0x0008 | 0x40 | 0x20 | 0x81},
		{0, 0, 0x8139, 0xff00 | 0x02 | 0x08, 0x0008 | 0x40 | 0x20 | 0x03},
	};
	for (const auto &c : cases) {
		struct re_softc *sc = running(c.rev, c.ifflags, c.product);
		struct re_list_data *ld = &sc->re_ldata;
		KT_EXPECT_EQ(reg(RE_RXCFG) & 0xffff, c.rxcfg);
		KT_EXPECT_EQ(reg(RE_CPLUS_CMD) & 0xffff, c.cplus);
		KT_EXPECT_EQ(reg(RE_RXLIST_LO), ld->re_rx_list_map->dm_segs[0].ds_addr);
		KT_EXPECT_EQ(reg(RE_TXLIST_LO), ld->re_tx_list_map->dm_segs[0].ds_addr);
		KT_EXPECT_EQ(reg(RE_IMR) & 0xffff, 0xc07b);
		KT_EXPECT_EQ(reg(RE_IDR0), 0x814ce000);
		KT_EXPECT_EQ(reg(RE_IDR4) & 0xffff, 0x0169);
		if (c.product == 0x8139) {
			KT_EXPECT_EQ(reg(RE_TIMERINT), 0x400);
		} else {
			KT_EXPECT_EQ(reg(RE_TIMERINT_8169), 0x800);
			KT_EXPECT_EQ(reg(RE_MAXRXPKTLEN - 2) >> 16, 0x3fff);
		}
		KT_EXPECT_EQ(ld->re_tx_free, ld->re_tx_desc_cnt);
		KT_EXPECT_EQ(ld->re_txq_free, RE_TX_QLEN);
		// Every receive descriptor is the chip's, the last ends the ring.
		for (int i = 0; i < RE_RX_DESC_CNT; i++) {
			const uint32_t cmd = ld->re_rx_list[i].re_cmdstat;
			KT_EXPECT_EQ(cmd & 0xffff, (uint32_t)RE_RX_BUFLEN);
			KT_EXPECT_EQ(cmd & 0xc0000000u, i == RE_RX_DESC_CNT - 1 ? 0xc0000000u : 0x80000000u);
		}
		KT_EXPECT_EQ(sc->sc_rtk.sc_ethercom.ec_if.if_flags & IFF_RUNNING, IFF_RUNNING);
	}
}

// Frames leave byte for byte; a done descriptor frees its place at the
// timer's interrupt and counts the frame.
KTEST(re, frames_sent_byte_for_byte_and_reaped)
{
	static const int lens[] = {60, 20, 100, 1514, 2000};
	static const int64_t revs[] = {R8169S, R8168, -1};
	for (int64_t rev : revs) {
		struct re_softc *sc = rev < 0 ? running(0, 0, 0x8139) : running(rev);
		struct ifnet *ifp = &sc->sc_rtk.sc_ethercom.ec_if;
		const struct ktest_mem_out before = ktest_mem_out();
		int i = 0;
		for (int len : lens) {
			send(sc, len, (uint8_t)(0x30 + i));
			KT_ASSERT_EQ(count(0), i + 1);
			KT_EXPECT(hw_test_hook("re.sent", i) >= len);
			for (int j = 0; j < len; j++)
				KT_EXPECT_EQ(hw_test_hook("re.sent_byte", (int64_t)i << 16 | j),
				    (uint8_t)(0x30 + i + j));
			KT_EXPECT_EQ(ifp->if_timer, 5);
			KT_EXPECT_EQ(sc->re_ldata.re_txq_free, RE_TX_QLEN - 1);
			KT_EXPECT_EQ(re_intr(sc), 1);
			KT_EXPECT_EQ(sc->re_ldata.re_txq_free, RE_TX_QLEN);
			KT_EXPECT_EQ(sc->re_ldata.re_tx_free, sc->re_ldata.re_tx_desc_cnt);
			KT_EXPECT_EQ(ifp->if_opackets, (uint64_t)(i + 1));
			KT_EXPECT_EQ(ifp->if_timer, 0);
			i++;
		}
		(void)hw_test_hook("re.txerr", 1);
		send(sc, 100, 0);
		(void)re_intr(sc);
		KT_EXPECT_EQ(ifp->if_oerrors, 1u);
		KT_EXPECT_EQ(ifp->if_opackets, (uint64_t)i);
		KT_EXPECT_MEM_OUT(before);
	}
}

// A frame asking for sums gets them from the chip, in either descriptor
// format, and only those it asks for; in the first format an IP-summed
// frame of 42 bytes or less takes a pad descriptor up to 43.
KTEST(re, the_chip_fills_the_sums_a_frame_asks_for)
{
	static const struct {
		int64_t rev;
		uint32_t csum;
		int proto;
		bool ip, l4;
	} cases[] = {
		{R8169S, M_CSUM_IPv4, 6, true, false},
		{R8169S, M_CSUM_IPv4 | M_CSUM_TCPv4, 6, true, true},
		{R8169S, M_CSUM_UDPv4, 17, true, true},
		{R8169S, 0, 6, false, false},
		{R8168, M_CSUM_IPv4, 6, true, false},
		{R8168, M_CSUM_TCPv4, 6, true, true},
		{R8168, M_CSUM_UDPv4, 17, true, true},
		{R8168, 0, 17, false, false},
	};
	for (const auto &c : cases) {
		struct re_softc *sc = running(c.rev);
		uint8_t f[100];
		const int len = ip_frame(f, c.proto, 0);
		const int at = 34 + (c.proto == 6 ? 16 : 6);
		f[24] = f[25] = 0;
		f[at] = f[at + 1] = 0;
		send_bytes(sc, f, len, c.csum);
		KT_ASSERT_EQ(count(0), 1);
		KT_ASSERT_EQ(hw_test_hook("re.sent", 0), len);
		uint8_t out[100];
		for (int j = 0; j < len; j++)
			out[j] = (uint8_t)hw_test_hook("re.sent_byte", j);
		KT_EXPECT_EQ(fold(sum16(out + 14, 20)) == 0, c.ip);
		const uint32_t pseudo = sum16(out + 26, 8) + (uint32_t)c.proto + 40;
		KT_EXPECT_EQ(fold(sum16(out + 34, 40, pseudo)) == 0, c.l4);
		KT_EXPECT_EQ(memcmp(out + 34, f + 34, at - 34), 0);
		KT_EXPECT_EQ(re_intr(sc), 1);
		KT_EXPECT_EQ(sc->re_ldata.re_tx_free, sc->re_ldata.re_tx_desc_cnt);
	}
	static const struct {
		int64_t rev;
		int len;
		uint32_t csum;
		int descs;
	} pads[] = {
		{R8169S, 42, M_CSUM_IPv4, 2}, {R8169S, 43, M_CSUM_IPv4, 1},
		{R8169S, 20, M_CSUM_IPv4, 2}, {R8169S, 20, 0, 1}, {R8168, 42, M_CSUM_IPv4, 1},
	};
	for (const auto &c : pads) {
		struct re_softc *sc = running(c.rev);
		send(sc, c.len, 0, c.csum);
		KT_ASSERT_EQ(count(0), 1);
		KT_EXPECT_EQ(sc->re_ldata.re_tx_nextfree, c.descs);
		KT_EXPECT_EQ(hw_test_hook("re.sent", 0), 60);
		for (int j = 0; j < c.len; j++)
			KT_EXPECT_EQ(hw_test_hook("re.sent_byte", j), j);
		KT_EXPECT_EQ(re_intr(sc), 1);
		KT_EXPECT_EQ(sc->re_ldata.re_tx_free, sc->re_ldata.re_tx_desc_cnt);
	}
}

// Frames come up whole without their CRC, over as many buffers as they
// fill, the buffers' bounds at one below, at and one above a multiple.
KTEST(re, frames_received_whole_over_their_buffers)
{
	static const int lens[] = {60, 61, 1514, 2042, 2043, 2046, 2047, 4088, 4089, 4092, 9014};
	struct re_softc *sc = running(R8169S);
	struct ifnet *ifp = &sc->sc_rtk.sc_ethercom.ec_if;
	int got = 0;
	static uint8_t want[10000];
	for (int round = 0; round < 3; round++) {
		for (int len : lens) {
			KT_ASSERT_EQ(arrive(len, (uint8_t)got, want), got + 1);
			got++;
			KT_EXPECT_EQ(re_intr(sc), 1);
			KT_ASSERT_EQ(frames_in, got);
			KT_EXPECT_EQ(last_len, len);
			KT_EXPECT_EQ(memcmp(last_bytes, want, (size_t)len), 0);
		}
	}
	KT_EXPECT_EQ(ifp->if_ipackets, (uint64_t)got);
	KT_EXPECT_EQ(ifp->if_ierrors, 0u);
	KT_EXPECT(sc->re_head == nullptr);

	// The 8139C+ the same, its length field 13 bits wide.
	sc = running(0, 0, 0x8139);
	static const int cplens[] = {60, 61, 1514, 2046, 4100};
	got = 0;
	for (int len : cplens) {
		KT_ASSERT_EQ(arrive(len, (uint8_t)got, want), got + 1);
		got++;
		KT_EXPECT_EQ(re_intr(sc), 1);
		KT_ASSERT_EQ(frames_in, got);
		KT_EXPECT_EQ(last_len, len);
		KT_EXPECT_EQ(memcmp(last_bytes, want, (size_t)len), 0);
	}
}

// The length a single buffer's descriptor states is believed from the
// CRC's 4 bytes up to the buffer's size; outside, the frame is an input
// error and its buffer goes back to the chip.
KTEST(re, receive_lengths_outside_the_buffer_are_errors)
{
	static const struct {
		int stated, in;
	} cases[] = {
		{4, 1}, {3, 0}, {RE_RX_BUFLEN, 1}, {RE_RX_BUFLEN + 1, 0}, {100, 1},
	};
	for (const auto &c : cases) {
		struct re_softc *sc = running(R8169S);
		struct ifnet *ifp = &sc->sc_rtk.sc_ethercom.ec_if;
		(void)hw_test_hook("re.rxlen", c.stated);
		KT_ASSERT_EQ(arrive(100), 1);
		(void)re_intr(sc);
		KT_EXPECT_EQ(frames_in, c.in);
		KT_EXPECT_EQ(ifp->if_ierrors, c.in ? 0u : 1u);
		if (c.in)
			KT_EXPECT_EQ(last_len, c.stated - 4);
		KT_ASSERT_EQ(arrive(100), 2);
		(void)re_intr(sc);
		KT_EXPECT_EQ(frames_in, c.in + 1);
		KT_EXPECT_EQ(last_len, 100);
	}
}

// What the chip found of a frame's sums goes up as the interface asks:
// IPv4, TCP and UDP, good or bad, in either descriptor format.
KTEST(re, the_chips_sum_checks_go_up)
{
	static const struct {
		int proto, spoil;
		uint32_t want;
	} cases[] = {
		{6, 0, M_CSUM_IPv4 | M_CSUM_TCPv4},
		{17, 0, M_CSUM_IPv4 | M_CSUM_UDPv4},
		{6, 2, M_CSUM_IPv4 | M_CSUM_TCPv4 | M_CSUM_TCP_UDP_BAD},
		{17, 2, M_CSUM_IPv4 | M_CSUM_UDPv4 | M_CSUM_TCP_UDP_BAD},
		{6, 1, M_CSUM_IPv4 | M_CSUM_IPv4_BAD | M_CSUM_TCPv4},
		{1, 0, M_CSUM_IPv4},
		{1, 1, M_CSUM_IPv4 | M_CSUM_IPv4_BAD},
	};
	// The 8139C+ as a third kind: its status bits one place lower.
	static const int64_t revs[] = {R8169S, R8168, -1};
	for (int64_t rev : revs) {
		for (const auto &c : cases) {
			struct re_softc *sc = rev < 0 ? running(0, 0, 0x8139) : running(rev);
			struct ifnet *ifp = &sc->sc_rtk.sc_ethercom.ec_if;
			ifp->if_csum_flags_rx = M_CSUM_IPv4 | M_CSUM_TCPv4 | M_CSUM_UDPv4;
			uint8_t f[100];
			const int len = ip_frame(f, c.proto, c.spoil);
			KT_ASSERT_EQ(arrive_bytes(f, len), 1);
			(void)re_intr(sc);
			KT_ASSERT_EQ(frames_in, 1);
			uint32_t want = c.want;
			if (c.spoil & 1)
				want &= ~(uint32_t)M_CSUM_TCP_UDP_BAD;
			// The second format flags ICMP as IPv4 through its own bit.
			KT_EXPECT_EQ(last_csum & ~(uint32_t)M_CSUM_TCP_UDP_BAD,
			    want & ~(uint32_t)M_CSUM_TCP_UDP_BAD);
			KT_EXPECT_EQ(last_csum & M_CSUM_TCP_UDP_BAD, c.want & M_CSUM_TCP_UDP_BAD);
			// Sums not asked for are not reported.
			ifp->if_csum_flags_rx = 0;
			KT_ASSERT_EQ(arrive_bytes(f, len), 2);
			(void)re_intr(sc);
			KT_EXPECT_EQ(last_csum, 0u);
		}
	}
}

// Each allocation attach makes, failed, leaves it unattached with
// nothing behind.
KTEST(re, attach_undoes_each_allocation_failure)
{
	net_boot();
	static const u_int nths[] = {1, 2, 3, 4, 64, 65, 66, 67, 68, 69, 100, 132};
	for (u_int n : nths) {
		(void)hw_test_hook("re.make", 0x8169 | R8169S);
		struct re_softc *sc = new_softc();
		const struct ktest_mem_out before = ktest_mem_out();
		ktest_allocfail_nth(n);
		re_attach(sc);
		KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
		KT_EXPECT_EQ(sc->sc_rtk.sc_flags & RTK_ATTACHED, 0);
		KT_EXPECT_MEM_OUT(before);
	}
}

// Init without clusters for its ring gives up; stop gives back what a
// run took, and detach the rest.
KTEST(re, init_without_clusters_gives_up_and_stop_gives_back)
{
	struct re_softc *sc = attached();
	struct ifnet *ifp = &sc->sc_rtk.sc_ethercom.ec_if;
	const struct ktest_mem_out before = ktest_mem_out();
	ifp->if_flags |= IFF_UP;
	static const u_int nths[] = {1, 2, 64, 128};
	for (u_int n : nths) {
		ktest_allocfail_nth(n);
		KT_EXPECT(re_init(ifp) != 0);
		KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
		KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
		re_stop(ifp, 1);
		KT_EXPECT_MEM_OUT(before);
	}
	KT_ASSERT_EQ(re_init(ifp), 0);
	ifp->if_input = record_input;
	send(sc, 100, 0);
	(void)arrive(3000);
	(void)re_intr(sc);
	KT_EXPECT_EQ(frames_in, 1);
	send(sc, 100, 0);
	re_stop(ifp, 1);
	KT_EXPECT_MEM_OUT(before);
	KT_EXPECT_EQ(re_detach(sc), 0);
	KT_EXPECT_EQ(sc->sc_rtk.sc_flags & RTK_ATTACHED, 0);
}

// The 8169's PHY answers at address 7 through the access register, the
// 8139C+'s at 0 through its mapped registers (no identifier there);
// other addresses read as nothing and take no writes.
KTEST(re, the_phy_answers_at_the_chips_own_address)
{
	struct re_softc *sc = attached(R8169S);
	device_t dev = sc->sc_rtk.sc_dev;
	const int bmsr = re_miibus_readreg(dev, 7, MII_BMSR);
	KT_EXPECT(bmsr != 0 && bmsr != 0xffff);
	KT_EXPECT_EQ(re_miibus_readreg(dev, 6, MII_BMSR), 0);
	KT_EXPECT_EQ(re_miibus_readreg(dev, 8, MII_BMSR), 0);
	static const int anars[] = {0x01e1, 0x0061};
	for (int v : anars) {
		re_miibus_writereg(dev, 7, MII_ANAR, v);
		KT_EXPECT_EQ(re_miibus_readreg(dev, 7, MII_ANAR), v);
	}
	re_miibus_writereg(dev, 6, MII_ANAR, 0x0021);
	KT_EXPECT_EQ(re_miibus_readreg(dev, 7, MII_ANAR), 0x0061);

	sc = attached(0, 0x8139);
	dev = sc->sc_rtk.sc_dev;
	KT_EXPECT_EQ(re_miibus_readreg(dev, 0, MII_BMSR), (int)(reg(0x64) & 0xffff));
	KT_EXPECT(re_miibus_readreg(dev, 0, MII_BMSR) != 0);
	KT_EXPECT_EQ(re_miibus_readreg(dev, 1, MII_BMSR), 0);
	KT_EXPECT_EQ(re_miibus_readreg(dev, 0, MII_PHYIDR1), 0);
	KT_EXPECT_EQ(re_miibus_readreg(dev, 0, MII_PHYIDR2), 0);
	re_miibus_writereg(dev, 0, MII_ANAR, 0x01e1);
	KT_EXPECT_EQ(reg(0x64) >> 16, 0x01e1);
	re_miibus_writereg(dev, 1, MII_ANAR, 0x0021);
	KT_EXPECT_EQ(reg(0x64) >> 16, 0x01e1);
}

// The MTU takes 46 up to 1500, or up to the jumbo size on parts that
// carry jumbo frames.
KTEST(re, the_mtu_is_bounded_by_the_parts_frames)
{
	static const struct {
		int64_t rev;
		int mtu, error;
	} cases[] = {
		{R8169S, ETHERMIN - 1, EINVAL}, {R8169S, ETHERMIN, 0}, {R8169S, ETHERMTU_JUMBO, 0},
		{R8169S, ETHERMTU_JUMBO + 1, EINVAL}, {0x30800000, ETHERMTU, 0},
		{0x30800000, ETHERMTU + 1, EINVAL},
	};
	for (const auto &c : cases) {
		struct re_softc *sc = attached(c.rev);
		struct ifnet *ifp = &sc->sc_rtk.sc_ethercom.ec_if;
		struct ifreq ifr;
		memset(&ifr, 0, sizeof ifr);
		ifr.ifr_mtu = c.mtu;
		KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCSIFMTU, &ifr), c.error);
		KT_EXPECT_EQ(ifp->if_mtu, (u_int)(c.error ? ETHERMTU : c.mtu));
	}
}

// The watchdog counts an output error, reaps what is done and starts the
// chip over.
KTEST(re, the_watchdog_counts_an_error_and_starts_over)
{
	struct re_softc *sc = running(R8169S);
	struct ifnet *ifp = &sc->sc_rtk.sc_ethercom.ec_if;
	send(sc, 100, 0);
	(void)arrive(100);
	re_watchdog(ifp);
	KT_EXPECT_EQ(ifp->if_oerrors, 1u);
	KT_EXPECT_EQ(ifp->if_opackets, 1u);
	KT_EXPECT_EQ(frames_in, 1);
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, IFF_RUNNING);
	KT_EXPECT_EQ(sc->re_ldata.re_txq_free, RE_TX_QLEN);
	KT_EXPECT_EQ(arrive(100), 2);
	(void)re_intr(sc);
	KT_EXPECT_EQ(frames_in, 2);
}

// Without a fresh cluster the frame is dropped as an input error and its
// buffer goes back to the chip; the next frame comes up whole, and a
// frame over several buffers loses only itself.
KTEST(re, a_frame_without_a_fresh_cluster_is_an_error_and_its_buffer_stays)
{
	static const struct {
		int len;
		u_int nth;
	} cases[] = {{100, 1}, {100, 2}, {5000, 1}, {5000, 2}, {5000, 3}};
	for (const auto &c : cases) {
		struct re_softc *sc = running(R8169S);
		struct ifnet *ifp = &sc->sc_rtk.sc_ethercom.ec_if;
		KT_ASSERT_EQ(arrive(c.len), 1);
		ktest_allocfail_nth(c.nth);
		(void)re_intr(sc);
		KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
		KT_EXPECT_EQ(frames_in, 0);
		// A frame over several buffers may count once more at its end.
		if (c.len <= RE_RX_BUFLEN)
			KT_EXPECT_EQ(ifp->if_ierrors, 1u);
		else
			KT_EXPECT(ifp->if_ierrors >= 1u && ifp->if_ierrors <= 2u);
		KT_EXPECT(sc->re_head == nullptr);
		static uint8_t want[10000];
		KT_ASSERT_EQ(arrive(3000, 7, want), 2);
		(void)re_intr(sc);
		KT_EXPECT_EQ(frames_in, 1);
		KT_EXPECT_EQ(last_len, 3000);
		KT_EXPECT_EQ(memcmp(last_bytes, want, 3000), 0);
		for (int i = 0; i < RE_RX_DESC_CNT; i++)
			KT_EXPECT(sc->re_ldata.re_rxsoft[i].rxs_mbuf != nullptr);
	}
}

namespace {

// The big-endian Ethernet CRC of an address, bit by bit: the hash index
// is its top six bits.
uint32_t
crc32_be(const uint8_t *p, int n)
{
	uint32_t crc = 0xffffffffu;
	for (int i = 0; i < n; i++)
		for (int b = 0; b < 8; b++) {
			const uint32_t bit = ((crc >> 31) ^ (p[i] >> b)) & 1;
			crc = crc << 1 ^ (bit ? 0x04c11db7u : 0);
		}
	return crc;
}

// A group (lo) or, with lo null, all of IPv4's groups: a range.
int
group_request(struct re_softc *sc, u_long cmd, const uint8_t *lo)
{
	struct ifnet *ifp = &sc->sc_rtk.sc_ethercom.ec_if;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	ifr.ifr_addr.sa_family = lo != nullptr ? AF_UNSPEC : AF_INET;
	ifr.ifr_addr.sa_len = lo != nullptr ? sizeof ifr.ifr_addr : 16;
	if (lo != nullptr)
		memcpy(ifr.ifr_addr.sa_data, lo, 6);
	return ifp->if_ioctl(ifp, cmd, &ifr);
}

} // namespace

// Groups joined or left on a running chip go into its hash at once: the
// bit the group's CRC names (the words swapped on a part with the PCI
// Express layout),
// multicast reception on while a group is joined and off after the last
// leaves; a range of groups opens the hash whole. A chip not running
// keeps its registers until its init.
KTEST(re, groups_joined_while_running_reach_the_hash_at_once)
{
	static const uint8_t g1[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	static const uint8_t g2[6] = {0x01, 0x00, 0x5e, 0x12, 0x34, 0x56};
	static const int64_t revs[] = {R8169S, R8168, 0x40000000};
	for (const int64_t rev : revs) {
		struct re_softc *sc = running(rev);
		struct ifnet *ifp = &sc->sc_rtk.sc_ethercom.ec_if;
		const bool pcie = (sc->sc_rtk.sc_quirk & RTKQ_PCIE) != 0;
		KT_EXPECT_EQ(reg(RTK_MAR0), 0);
		KT_EXPECT_EQ(reg(RTK_MAR4), 0);
		KT_EXPECT_EQ(reg(RTK_RXCFG) & 0x04, 0);
		uint32_t want[2] = {0, 0};
		const uint8_t *const groups[] = {g1, g2};
		for (const uint8_t *g : groups) {
			KT_EXPECT_EQ(group_request(sc, SIOCADDMULTI, g), 0);
			const uint32_t h = crc32_be(g, 6) >> 26;
			want[h / 32] |= 1u << (h % 32);
			const uint32_t mar0 = pcie ? __builtin_bswap32(want[1]) : want[0];
			const uint32_t mar4 = pcie ? __builtin_bswap32(want[0]) : want[1];
			KT_EXPECT_EQ(reg(RTK_MAR0), (int64_t)mar0);
			KT_EXPECT_EQ(reg(RTK_MAR4), (int64_t)mar4);
			KT_EXPECT_EQ(reg(RTK_RXCFG) & 0x04, 0x04);
		}
		KT_EXPECT_EQ(group_request(sc, SIOCADDMULTI, nullptr), 0);
		KT_EXPECT_EQ(reg(RTK_MAR0), 0xffffffffll);
		KT_EXPECT_EQ(reg(RTK_MAR4), 0xffffffffll);
		KT_EXPECT(ifp->if_flags & IFF_ALLMULTI);
		KT_EXPECT_EQ(group_request(sc, SIOCDELMULTI, nullptr), 0);
		KT_EXPECT_EQ(ifp->if_flags & IFF_ALLMULTI, 0);
		KT_EXPECT_EQ(group_request(sc, SIOCDELMULTI, g1), 0);
		KT_EXPECT_EQ(group_request(sc, SIOCDELMULTI, g2), 0);
		KT_EXPECT_EQ(reg(RTK_MAR0), 0);
		KT_EXPECT_EQ(reg(RTK_MAR4), 0);
		KT_EXPECT_EQ(reg(RTK_RXCFG) & 0x04, 0);
		// Stopped: the join waits for the next init.
		re_stop(ifp, 0);
		KT_EXPECT_EQ(group_request(sc, SIOCADDMULTI, g1), 0);
		KT_EXPECT_EQ(reg(RTK_MAR0) | reg(RTK_MAR4), 0);
		KT_EXPECT_EQ(re_init(ifp), 0);
		KT_EXPECT(reg(RTK_MAR0) | reg(RTK_MAR4));
	}
}

// Only a deactivation is taken, and it leaves the interface unable to
// send.
KTEST(re, only_a_deactivation_is_taken)
{
	struct re_softc *sc = running(R8169S);
	struct ifnet *ifp = &sc->sc_rtk.sc_ethercom.ec_if;
	void (*start)(struct ifnet *) = ifp->if_start;
	KT_EXPECT_EQ(re_activate(sc->sc_rtk.sc_dev, (devact_t)1), EOPNOTSUPP);
	KT_EXPECT(ifp->if_start == start);
	KT_EXPECT_EQ(re_activate(sc->sc_rtk.sc_dev, DVACT_DEACTIVATE), 0);
	KT_EXPECT(ifp->if_start != start);
}

// The loopback diagnostic: the 8169 without its S revision sends its test
// frame to itself (MAC loopback) and passes, nothing on the wire; another
// part, never looped back, fails with EIO and says so. Either way the
// interface is left stopped and not promiscuous.
KTEST(re, the_loopback_diagnostic_passes_only_a_looped_frame)
{
	static const struct {
		int64_t rev;
		int error;
	} cases[] = {{0x00000000, 0}, {R8169S, EIO}};
	for (const auto &c : cases) {
		struct re_softc *sc = attached(c.rev);
		struct ifnet *ifp = &sc->sc_rtk.sc_ethercom.ec_if;
		const int64_t sent = count(0), received = count(1);
		tsup_hear();
		KT_EXPECT_EQ(re_diag(sc), c.error);
		tsup_hear_end();
		KT_EXPECT_EQ(tsup_heard_line("failed to receive packet in loopback mode"), c.error != 0);
		KT_EXPECT_EQ(count(1) - received, c.error == 0 ? 1 : 0);
		KT_EXPECT_EQ(count(0) - sent, 1);
		// On the wire only when not looped back: 60 bytes to 00:68:65:6c:6c:6f.
		KT_EXPECT_EQ(hw_test_hook("re.sent", 0), c.error == 0 ? -1 : 60);
		if (c.error != 0) {
			static const uint8_t dst[6] = {0x00, 0x68, 0x65, 0x6c, 0x6c, 0x6f};
			for (int i = 0; i < 6; i++)
				KT_EXPECT_EQ(hw_test_hook("re.sent_byte", i), dst[i]);
			KT_EXPECT_EQ(hw_test_hook("re.sent_byte", 12), 0x08);
			KT_EXPECT_EQ(hw_test_hook("re.sent_byte", 13), 0x00);
		}
		KT_EXPECT_EQ(ifp->if_flags & (IFF_RUNNING | IFF_PROMISC), 0);
		KT_EXPECT_EQ(sc->re_testmode, 0);
	}
}
