// The EtherLink XL core against the chip's model behind a PCI host
// model: the address from the EEPROM, the receive filter and the hash
// bits of joined groups, frames sent byte for byte with the sums they
// ask for, underruns raising the start threshold to its cap, frames
// received whole up to the armed fragment's length, a lost upload list,
// the chip's sum checks, and attach's allocation failures.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/ic/elinkxlreg.h"
#include "dev/ic/elinkxlvar.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "tests/dev/ic/ex_regs.h"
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


const uint8_t MAC[ETHER_ADDR_LEN] = {0x00, 0x04, 0x75, 0x90, 0x55, 0x01};

int frames_in, last_len, first_len;
uint8_t last_bytes[2048];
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

struct ex_softc *
new_softc(int conf)
{
	static int unit;
	struct device *dev = (struct device *)kmem_zalloc(sizeof *dev, KM_SLEEP);
	snprintf(dev->dv_xname, sizeof dev->dv_xname, "ex%d", unit++);
	dev->dv_flags = DVF_ACTIVE;
	struct ex_softc *sc = (struct ex_softc *)kmem_zalloc(sizeof *sc, KM_SLEEP);
	dev->dv_private = sc;
	sc->sc_dev = dev;
	sc->sc_iot = &tsup_reg_bst;
	sc->sc_ioh = TEX_WINDOW + TEX_PCI;
	sc->sc_dmat = &tsup_dma_tag;
	sc->ex_conf = conf;
	sc->enabled = true;
	return sc;
}

// The PCI front end's flags for each product.
constexpr int C905B = EX_CONF_MII | EX_CONF_INTPHY | EX_CONF_90XB;
constexpr int C905C = EX_CONF_MII | EX_CONF_90XB;
constexpr int C900B = EX_CONF_90XB;

// The chip a test made last: stopped before the next is made, so its
// callouts leave the next alone.
struct ex_softc *last_sc;

struct ex_softc *
attached(uint16_t product = 0x9055, int conf = C905B)
{
	net_boot();
	if (last_sc != nullptr && last_sc->sc_ethercom.ec_if.if_softc != nullptr)
		ex_stop(&last_sc->sc_ethercom.ec_if, 1);
	last_sc = nullptr;
	(void)hw_test_hook("ex.make", product);
	struct ex_softc *sc = new_softc(conf);
	tsup_hear();
	ex_config(sc);
	tsup_hear_end();
	last_sc = sc;
	return sc;
}

struct ex_softc *
running(uint16_t product = 0x9055, int conf = C905B, int ifflags = 0)
{
	struct ex_softc *sc = attached(product, conf);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_flags |= IFF_UP | ifflags;
	KT_EXPECT_EQ(ex_init(ifp), 0);
	ifp->if_input = record_input;
	frames_in = 0;
	return sc;
}

int64_t
count(int what)
{
	return hw_test_hook("ex.count", what);
}

uint32_t
pa_of(const void *p)
{
	return (uint32_t)((uintptr_t)p - 0xC0000000u);
}

int64_t
arrive_bytes(const uint8_t *p, int len)
{
	uint8_t *f = (uint8_t *)kmem_alloc(2048, KM_SLEEP);
	memcpy(f, p, (size_t)len);
	const int64_t r = hw_test_hook("ex.arrive", (int64_t)len << 32 | pa_of(f));
	kmem_free(f, 2048);
	return r;
}

// A frame of len bytes to dst: type 0x88b5, bytes i * 7 + seed.
int64_t
arrive(const uint8_t *dst, int len, uint8_t seed = 0, uint8_t *keep = nullptr)
{
	uint8_t f[2048];
	for (int i = 0; i < len; i++)
		f[i] = (uint8_t)(i * 7 + seed);
	memcpy(f, dst, ETHER_ADDR_LEN);
	f[12] = 0x88;
	f[13] = 0xb5;
	if (keep != nullptr)
		memcpy(keep, f, (size_t)len);
	return arrive_bytes(f, len);
}

void
send_bytes(struct ex_softc *sc, const uint8_t *p, int len, uint32_t csum)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (len > MHLEN)
		m_clget(m, M_DONTWAIT);
	memcpy(mtod(m, void *), p, (size_t)len);
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.csum_flags = csum;
	IF_ENQUEUE(&ifp->if_snd, m);
	ifp->if_start(ifp);
}

void
send(struct ex_softc *sc, int len, uint8_t first, uint32_t csum = 0)
{
	uint8_t f[2048];
	for (int k = 0; k < len; k++)
		f[k] = (uint8_t)(first + k);
	send_bytes(sc, f, len, csum);
}

int
add_multi(struct ex_softc *sc, const uint8_t *group, u_long cmd = SIOCADDMULTI)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	ifr.ifr_addr.sa_family = AF_UNSPEC;
	memcpy(ifr.ifr_addr.sa_data, group, ETHER_ADDR_LEN);
	return ifp->if_ioctl(ifp, cmd, &ifr);
}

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

// An IPv4 frame to us with a 40-byte TCP (6) or UDP (17) payload, both
// sums zero, or right when summed is set (spoil 1: the IP header's
// wrong, 2: the payload's).
int
ip_frame(uint8_t *f, int proto, bool summed, int spoil = 0)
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
	const int at = proto == 6 ? 16 : 6;
	if (proto == 6)
		l4[12] = 0x50;
	else
		l4[4] = 0, l4[5] = 40;
	l4[at] = l4[at + 1] = 0;
	if (!summed)
		return len;
	uint16_t c = fold(sum16(l4, 40, sum16(ip + 12, 8) + (uint32_t)proto + 40));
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

// The address is the EEPROM's words 10-12, high byte first.
KTEST(ex, config_reads_the_address_from_the_eeprom)
{
	static const struct {
		uint16_t product;
		int conf;
	} cases[] = {{0x9055, C905B}, {0x9200, C905C}, {0x9004, C900B}};
	for (const auto &c : cases) {
		struct ex_softc *sc = attached(c.product, c.conf);
		KT_EXPECT(tsup_heard_line("MAC address 00:04:75:90:55:01"));
		KT_EXPECT_EQ(memcmp(CLLADDR(sc->sc_ethercom.ec_if.if_sadl), MAC, 6), 0);
		KT_EXPECT_EQ(sc->tx_start_thresh, 20);
		KT_EXPECT(!tsup_heard_line("can't"));
	}
}

// The filter takes our address and broadcasts; joined groups set the hash
// bit of their CRC's low byte; promiscuous takes everything.
KTEST(ex, the_receive_filter_and_the_hash_bits)
{
	struct ex_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_EXPECT_EQ(count(5), FIL_INDIVIDUAL | FIL_BRDCST);
	static const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x07};
	KT_ASSERT_EQ(add_multi(sc, group), 0);
	KT_EXPECT_EQ(count(5), FIL_INDIVIDUAL | FIL_BRDCST | FIL_MULTIHASH);
	const unsigned bit = ether_crc32_be(group, 6) & 0xff;
	for (unsigned i = 0; i < 256; i++)
		KT_EXPECT_EQ(hw_test_hook("ex.hash", i), i == bit ? 1 : 0);
	KT_EXPECT_EQ(arrive(group, 64), 1);
	(void)ex_intr(sc);
	KT_EXPECT_EQ(frames_in, 1);
	KT_ASSERT_EQ(add_multi(sc, group, SIOCDELMULTI), 0);
	KT_EXPECT_EQ(count(5), FIL_INDIVIDUAL | FIL_BRDCST);
	KT_EXPECT_EQ(ifp->if_flags & IFF_ALLMULTI, 0);

	sc = running(0x9055, C905B, IFF_PROMISC);
	KT_EXPECT_EQ(count(5), FIL_INDIVIDUAL | FIL_BRDCST | FIL_PROMISC | FIL_MULTICAST);
	// A chip without the hash filter takes all groups once one is joined.
	sc = running(0x9055, EX_CONF_MII | EX_CONF_INTPHY);
	KT_ASSERT_EQ(add_multi(sc, group), 0);
	KT_EXPECT_EQ(count(5), FIL_INDIVIDUAL | FIL_BRDCST | FIL_MULTICAST);
	KT_EXPECT_EQ(sc->sc_ethercom.ec_if.if_flags & IFF_ALLMULTI, IFF_ALLMULTI);
}

// Frames leave byte for byte, each its own fragment; the download's end
// frees them and counts them.
KTEST(ex, frames_sent_byte_for_byte)
{
	static const int lens[] = {60, 20, 100, 1514};
	struct ex_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const struct ktest_mem_out before = ktest_mem_out();
	int i = 0;
	for (int len : lens) {
		send(sc, len, (uint8_t)(0x30 + i));
		KT_ASSERT_EQ(count(0), i + 1);
		KT_EXPECT(hw_test_hook("ex.sent", i) >= len);
		for (int j = 0; j < len; j++)
			KT_EXPECT_EQ(hw_test_hook("ex.sent_byte", (int64_t)i << 16 | j),
			    (uint8_t)(0x30 + i + j));
		KT_EXPECT_EQ(count(6), 1);
		KT_EXPECT_EQ(count(7) & 0x1fff, len);
		KT_EXPECT_EQ(ifp->if_timer, 5);
		KT_EXPECT_EQ(ex_intr(sc), 1);
		KT_EXPECT_EQ(ifp->if_opackets, (uint64_t)(i + 1));
		KT_EXPECT_EQ(ifp->if_timer, 0);
		KT_EXPECT_EQ(ifp->if_flags & IFF_OACTIVE, 0);
		i++;
	}
	KT_EXPECT_EQ(ifp->if_obytes, 60u + 20 + 100 + 1514);
	KT_EXPECT_MEM_OUT(before);
}

// The 90xB fills the sums a frame asks for; an IP-summed frame of 36
// bytes or less goes out with a pad fragment up to 37.
KTEST(ex, the_chip_fills_the_sums_a_frame_asks_for)
{
	static const struct {
		uint32_t csum;
		int proto;
		bool ip, l4;
	} cases[] = {
		{M_CSUM_IPv4, 6, true, false},
		{M_CSUM_IPv4 | M_CSUM_TCPv4, 6, true, true},
		{M_CSUM_IPv4 | M_CSUM_UDPv4, 17, true, true},
		{0, 17, false, false},
	};
	for (const auto &c : cases) {
		struct ex_softc *sc = running();
		uint8_t f[100];
		const int len = ip_frame(f, c.proto, false);
		send_bytes(sc, f, len, c.csum);
		KT_ASSERT_EQ(count(0), 1);
		KT_ASSERT_EQ(hw_test_hook("ex.sent", 0), len);
		uint8_t out[100];
		for (int j = 0; j < len; j++)
			out[j] = (uint8_t)hw_test_hook("ex.sent_byte", j);
		KT_EXPECT_EQ(fold(sum16(out + 14, 20)) == 0, c.ip);
		const uint32_t pseudo = sum16(out + 26, 8) + (uint32_t)c.proto + 40;
		KT_EXPECT_EQ(fold(sum16(out + 34, 40, pseudo)) == 0, c.l4);
		KT_EXPECT_EQ(count(7) & 0x0e000000, (c.csum & M_CSUM_IPv4 ? 0x02000000 : 0) |
		    (c.csum & M_CSUM_TCPv4 ? 0x04000000 : 0) | (c.csum & M_CSUM_UDPv4 ? 0x08000000 : 0));
	}
	static const struct {
		int len;
		uint32_t csum;
		int frags, total;
	} pads[] = {
		{36, M_CSUM_IPv4, 2, 37}, {37, M_CSUM_IPv4, 1, 37}, {20, M_CSUM_IPv4, 2, 37},
		{20, 0, 1, 20},
	};
	for (const auto &c : pads) {
		struct ex_softc *sc = running();
		send(sc, c.len, 0, c.csum);
		KT_ASSERT_EQ(count(0), 1);
		KT_EXPECT_EQ(count(6), c.frags);
		KT_EXPECT_EQ(count(7) & 0x1fff, c.total);
		for (int j = 0; j < c.len; j++)
			KT_EXPECT_EQ(hw_test_hook("ex.sent_byte", j), j);
		for (int j = c.len; j < c.total; j++)
			KT_EXPECT_EQ(hw_test_hook("ex.sent_byte", j), 0);
	}
}

// An underrun is an output error and raises the start threshold by 20
// up to 1518, unless 256 frames went well since the last one.
KTEST(ex, underruns_raise_the_start_threshold_to_its_cap)
{
	struct ex_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	int want = 20;
	for (int i = 0; i < 80; i++) {
		(void)hw_test_hook("ex.underrun", 1);
		send(sc, 100, 0);
		(void)ex_intr(sc);
		KT_EXPECT_EQ(ifp->if_oerrors, (uint64_t)(i + 1));
		want = want + 20 < 1518 ? want + 20 : 1518;
		KT_EXPECT_EQ(sc->tx_start_thresh, want);
		KT_EXPECT_EQ(count(4), want & 0x67ff);
		// The frame goes again after the reset.
		(void)ex_intr(sc);
	}
	KT_EXPECT_EQ(sc->tx_start_thresh, 1518);
	// 256 good frames in a row keep the threshold through the next.
	sc = running();
	for (int i = 0; i < 256; i++) {
		send(sc, 60, 0);
		(void)ex_intr(sc);
	}
	KT_EXPECT_EQ(sc->tx_succ_ok, 256);
	(void)hw_test_hook("ex.underrun", 1);
	send(sc, 60, 0);
	(void)ex_intr(sc);
	KT_EXPECT_EQ(sc->tx_start_thresh, 20);
	// The frame went again after the reset.
	KT_EXPECT_EQ(sc->tx_succ_ok, 1);
	(void)hw_test_hook("ex.underrun", 1);
	send(sc, 60, 0);
	(void)ex_intr(sc);
	KT_EXPECT_EQ(sc->tx_start_thresh, 40);
}

// Frames come up whole; the upload's length is believed from a header's
// 14 bytes to the armed fragment's 2046, an error past it, nothing below.
KTEST(ex, frames_received_whole_and_lengths_bounded)
{
	struct ex_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	static const int lens[] = {60, 61, 1514};
	int got = 0;
	for (int round = 0; round < 50; round++) {
		for (int len : lens) {
			uint8_t want[2048];
			KT_ASSERT_EQ(arrive(MAC, len, (uint8_t)got, want), got + 1);
			got++;
			KT_EXPECT_EQ(ex_intr(sc), 1);
			KT_ASSERT_EQ(frames_in, got);
			KT_EXPECT_EQ(last_len, len);
			KT_EXPECT_EQ(memcmp(last_bytes, want, (size_t)len), 0);
		}
	}
	KT_EXPECT_EQ(ifp->if_ipackets, (uint64_t)got);
	KT_EXPECT_EQ(ifp->if_ibytes, (uint64_t)(got / 3 * (60 + 61 + 1514)));
	static const struct {
		int stated, in, ierrors;
	} cases[] = {{14, 1, 0}, {13, 0, 0}, {2046, 1, 0}, {2047, 0, 1}};
	for (const auto &c : cases) {
		sc = running();
		ifp = &sc->sc_ethercom.ec_if;
		(void)hw_test_hook("ex.uplen", c.stated);
		KT_ASSERT_EQ(arrive(MAC, 100), 1);
		(void)ex_intr(sc);
		KT_EXPECT_EQ(frames_in, c.in);
		KT_EXPECT_EQ(ifp->if_ierrors, (uint64_t)c.ierrors);
		if (c.in)
			KT_EXPECT_EQ(last_len, c.stated);
		KT_ASSERT_EQ(arrive(MAC, 100), 2);
		(void)ex_intr(sc);
		KT_EXPECT_EQ(frames_in, c.in + 1);
		KT_EXPECT_EQ(last_len, 100);
	}
}

// An upload list the chip lost is set up again by init.
KTEST(ex, a_lost_upload_list_starts_the_chip_over)
{
	struct ex_softc *sc = running();
	(void)hw_test_hook("ex.lose", 0);
	KT_ASSERT_EQ(arrive(MAC, 100), 1);
	tsup_hear();
	KT_EXPECT_EQ(ex_intr(sc), 1);
	tsup_hear_end();
	KT_EXPECT(tsup_heard_line("uplistptr was 0"));
	KT_EXPECT_EQ(frames_in, 1);
	KT_ASSERT_EQ(arrive(MAC, 100), 2);
	(void)ex_intr(sc);
	KT_EXPECT_EQ(frames_in, 2);
}

// What the chip found of a frame's sums goes up as the interface asks.
KTEST(ex, the_chips_sum_checks_go_up)
{
	static const struct {
		int proto, spoil;
		uint32_t want;
	} cases[] = {
		{6, 0, M_CSUM_IPv4 | M_CSUM_TCPv4},
		{17, 0, M_CSUM_IPv4 | M_CSUM_UDPv4},
		{6, 2, M_CSUM_IPv4 | M_CSUM_TCPv4 | M_CSUM_TCP_UDP_BAD},
		{17, 2, M_CSUM_IPv4 | M_CSUM_UDPv4 | M_CSUM_TCP_UDP_BAD},
		{6, 1, M_CSUM_IPv4 | M_CSUM_IPv4_BAD},
	};
	for (const auto &c : cases) {
		struct ex_softc *sc = running();
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		ifp->if_csum_flags_rx = M_CSUM_IPv4 | M_CSUM_TCPv4 | M_CSUM_UDPv4;
		uint8_t f[100];
		const int len = ip_frame(f, c.proto, true, c.spoil);
		KT_ASSERT_EQ(arrive_bytes(f, len), 1);
		(void)ex_intr(sc);
		KT_ASSERT_EQ(frames_in, 1);
		KT_EXPECT_EQ(last_csum & (M_CSUM_IPv4 | M_CSUM_IPv4_BAD), c.want & (M_CSUM_IPv4 | M_CSUM_IPv4_BAD));
		if (!(c.spoil & 1))
			KT_EXPECT_EQ(last_csum, c.want);
		ifp->if_csum_flags_rx = 0;
		KT_ASSERT_EQ(arrive_bytes(f, len), 2);
		(void)ex_intr(sc);
		KT_EXPECT_EQ(last_csum, 0u);
	}
}

// Each allocation config makes, failed, leaves nothing behind.
KTEST(ex, config_undoes_each_allocation_failure)
{
	net_boot();
	static const u_int nths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 262, 263, 391, 392};
	for (u_int n : nths) {
		(void)hw_test_hook("ex.make", 0x9055);
		struct ex_softc *sc = new_softc(C905B);
		const struct ktest_mem_out before = ktest_mem_out();
		ktest_allocfail_nth(n);
		ex_config(sc);
		const u_int failed = ktest_allocfail_off();
		if (ktest_mem_out().kmem == before.kmem)
			KT_EXPECT_EQ(failed, 1u);
		KT_EXPECT(sc->sc_ethercom.ec_if.if_softc == nullptr);
		KT_EXPECT_MEM_OUT(before);
	}
}

// The watchdog counts an output error and starts the chip over; stop and
// detach give back what a run and attach took.
KTEST(ex, watchdog_stop_and_detach)
{
	struct ex_softc *sc = attached();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const struct ktest_mem_out before = ktest_mem_out();
	ifp->if_flags |= IFF_UP;
	KT_ASSERT_EQ(ex_init(ifp), 0);
	ifp->if_input = record_input;
	send(sc, 100, 0);
	ex_watchdog(ifp);
	KT_EXPECT_EQ(ifp->if_oerrors, 1u);
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, IFF_RUNNING);
	KT_EXPECT_EQ(arrive(MAC, 100), 1);
	(void)ex_intr(sc);
	KT_EXPECT_EQ(frames_in, 1);
	send(sc, 100, 0);
	ex_stop(ifp, 1);
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
	KT_EXPECT(sc->tx_head == nullptr);
	KT_EXPECT_MEM_OUT(before);
	KT_EXPECT_EQ(ex_detach(sc), 0);
	KT_EXPECT(ktest_mem_out().kmem < before.kmem);
}

// The upload list holds all 128 buffers, after init and after each stop:
// 128 frames are taken before the driver looks, the next is missed.
KTEST(ex, the_upload_list_holds_all_its_buffers)
{
	struct ex_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	for (int pass = 0; pass < 2; pass++) {
		const int64_t got = count(1);
		for (int i = 0; i < EX_NUPD; i++)
			KT_ASSERT_EQ(arrive(MAC, 64), got + i + 1);
		KT_EXPECT_EQ(count(3), pass);
		KT_EXPECT_EQ(arrive(MAC, 64), got + EX_NUPD);
		KT_EXPECT_EQ(count(3), pass + 1);
		frames_in = 0;
		(void)ex_intr(sc);
		KT_EXPECT_EQ(frames_in, EX_NUPD);
		ex_stop(ifp, 0);
		KT_ASSERT_EQ(ex_init(ifp), 0);
	}
}

// A card without MII (the 3c900B-TPO shows 10BASE-T alone in window 3)
// offers 10BASE-T and its full duplex, the half-duplex one by default;
// a card with the MII bit takes the MII path whatever its flags said.
KTEST(ex, the_media_a_card_offers_come_from_its_media_options)
{
	struct ex_softc *sc = attached(0x9004, C900B);
	KT_EXPECT(tsup_heard_line(": 10baseT, 10baseT-FDX, default 10baseT\n"));
	KT_EXPECT_EQ(sc->ex_conf & EX_CONF_MII, 0);
	KT_EXPECT_EQ(sc->ex_connectors, 0x08);
	KT_ASSERT(sc->ex_mii.mii_media.ifm_cur != nullptr);
	KT_EXPECT_EQ(sc->ex_mii.mii_media.ifm_cur->ifm_media, IFM_ETHER | IFM_10_T);
	int n = 0;
	struct ifmedia_entry *ife;
	TAILQ_FOREACH(ife, &sc->ex_mii.mii_media.ifm_list, ifm_list)
		n++;
	KT_EXPECT_EQ(n, 2);
	// Running, it sends and receives as the others.
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_flags |= IFF_UP;
	KT_ASSERT_EQ(ex_init(ifp), 0);
	ifp->if_input = record_input;
	frames_in = 0;
	send(sc, 100, 5);
	KT_EXPECT_EQ(count(0), 1);
	KT_EXPECT_EQ(hw_test_hook("ex.sent_byte", 99), (uint8_t)(5 + 99));
	KT_EXPECT_EQ(arrive(MAC, 100), 1);
	(void)ex_intr(sc);
	KT_EXPECT_EQ(frames_in, 1);

	sc = attached(0x9200, EX_CONF_90XB);
	KT_EXPECT_EQ(sc->ex_conf & EX_CONF_MII, EX_CONF_MII);
	KT_EXPECT(!tsup_heard_line("default"));
}

// Without a fresh buffer the frame is dropped as an input error and its
// buffer goes back on the upload list; the next frame comes up whole.
KTEST(ex, a_frame_without_a_fresh_buffer_is_an_error_and_its_buffer_stays)
{
	static const u_int nths[] = {1, 2};
	for (u_int n : nths) {
		struct ex_softc *sc = running();
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		KT_ASSERT_EQ(arrive(MAC, 100), 1);
		ktest_allocfail_nth(n);
		(void)ex_intr(sc);
		KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
		KT_EXPECT_EQ(frames_in, 0);
		KT_EXPECT_EQ(ifp->if_ierrors, 1u);
		uint8_t want[2048];
		KT_ASSERT_EQ(arrive(MAC, 300, 3, want), 2);
		(void)ex_intr(sc);
		KT_EXPECT_EQ(frames_in, 1);
		KT_EXPECT_EQ(last_len, 300);
		KT_EXPECT_EQ(memcmp(last_bytes, want, 300), 0);
		// Every buffer still on the list: 128 more are taken.
		const int64_t got = count(1);
		for (int i = 0; i < EX_NUPD; i++)
			KT_ASSERT_EQ(arrive(MAC, 64), got + i + 1);
	}
}

// The statistics of window 6, read each tick: errors and collisions
// (multiple collisions twice) go to the interface's counters; frames
// counted as they were sent and received are not counted again.
KTEST(ex, the_statistics_tick_counts_errors_and_collisions_once)
{
	struct ex_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	for (int i = 0; i < 3; i++) {
		KT_ASSERT_EQ(arrive(MAC, 100, (uint8_t)i), i + 1);
		(void)ex_intr(sc);
	}
	send(sc, 60, 1);
	send(sc, 60, 2);
	(void)ex_intr(sc);
	KT_ASSERT_EQ(ifp->if_ipackets, 3u);
	const uint64_t opackets = ifp->if_opackets;
	const uint64_t ierrors = ifp->if_ierrors, collisions = ifp->if_collisions;
	hw_test_hook("ex.stat", 0x05 << 8 | 2);	// receive overruns
	hw_test_hook("ex.stat", 0x04 << 8 | 3);	// single collisions
	hw_test_hook("ex.stat", 0x02 << 8 | 4);	// multiple collisions
	ex_getstats(sc);
	KT_EXPECT_EQ(ifp->if_ipackets, 3u);
	KT_EXPECT_EQ(ifp->if_opackets, opackets);
	KT_EXPECT_EQ(ifp->if_ierrors - ierrors, 2u);
	KT_EXPECT_EQ(ifp->if_collisions - collisions, 3u + 2 * 4);
	// Read once: the chip cleared them.
	ex_getstats(sc);
	KT_EXPECT_EQ(ifp->if_ierrors - ierrors, 2u);
	KT_EXPECT_EQ(ifp->if_collisions - collisions, 11u);
	KT_EXPECT_EQ(hw_test_hook("ex.count", 0), 2);
}

namespace {

int ex_enables, ex_disables, ex_enable_answer;

int
count_enable(struct ex_softc *)
{
	ex_enables++;
	return ex_enable_answer;
}

void
count_disable(struct ex_softc *)
{
	ex_disables++;
}

} // namespace

// The front end's power hooks: init powers a card that is off (a failing
// hook leaves the interface down), not one that is on; a stop powers it
// down only when asked to, once; a shutdown stops the card and leaves it
// powered for what boots next. Only a deactivation is taken.
KTEST(ex, power_hooks_at_init_stop_and_shutdown)
{
	struct ex_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ex_enables = ex_disables = 0;
	ex_enable_answer = 5;
	sc->enable = count_enable;
	sc->disable = count_disable;
	ex_stop(ifp, 0);
	KT_EXPECT_EQ(ex_disables, 0);
	sc->enabled = false;
	KT_EXPECT(ex_init(ifp) != 0);
	KT_EXPECT_EQ(ex_enables, 1);
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
	KT_EXPECT(!sc->enabled);
	ex_enable_answer = 0;
	KT_EXPECT_EQ(ex_init(ifp), 0);
	KT_EXPECT_EQ(ex_enables, 2);
	KT_EXPECT(sc->enabled);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	KT_EXPECT_EQ(ex_init(ifp), 0);
	KT_EXPECT_EQ(ex_enables, 2);
	ex_stop(ifp, 1);
	KT_EXPECT_EQ(ex_disables, 1);
	KT_EXPECT(!sc->enabled);
	ex_stop(ifp, 1);
	KT_EXPECT_EQ(ex_disables, 1);
	KT_EXPECT_EQ(ex_init(ifp), 0);
	KT_EXPECT(ex_shutdown(sc->sc_dev, 0));
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
	KT_EXPECT_EQ(ex_disables, 2);
	KT_EXPECT_EQ(ex_enables, 4);
	KT_EXPECT(sc->enabled);
	KT_EXPECT_EQ(ex_activate(sc->sc_dev, (devact_t)1), EOPNOTSUPP);
	KT_EXPECT_EQ(ex_activate(sc->sc_dev, DVACT_DEACTIVATE), 0);
}

// The media status of a card without a PHY: nothing said while the
// interface is down or not running; running, the chosen medium, valid,
// and active while the link beat is seen.
KTEST(ex, the_media_status_without_a_phy)
{
	struct ex_softc *sc = running(0x9004, C900B);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct ifmediareq req;
	memset(&req, 0, sizeof req);
	req.ifm_status = 77;
	req.ifm_active = 78;
	ifp->if_flags &= ~IFF_UP;
	sc->ex_mii.mii_media.ifm_status(ifp, &req);
	KT_EXPECT_EQ(req.ifm_status, 77);
	KT_EXPECT_EQ(req.ifm_active, 78);
	ifp->if_flags |= IFF_UP;
	ifp->if_flags &= ~IFF_RUNNING;
	sc->ex_mii.mii_media.ifm_status(ifp, &req);
	KT_EXPECT_EQ(req.ifm_status, 77);
	ifp->if_flags |= IFF_RUNNING;
	sc->ex_mii.mii_media.ifm_status(ifp, &req);
	KT_EXPECT(req.ifm_status & IFM_AVALID);
	KT_EXPECT_EQ(req.ifm_active, sc->ex_mii.mii_media.ifm_cur->ifm_media);
}
