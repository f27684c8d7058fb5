// The RTL8139 core against the chip's model behind a PCI host model: the
// EEPROM's width told by its word 0 and the address it holds, the
// receive and transmit set-up by the registers' values, frames sent
// byte for byte from the four slots (short ones padded, unaligned ones
// copied), underruns raising the early threshold, frames received whole
// across the ring's end, headers the chip is still writing or that are
// out of bounds, the multicast hash, and attach's allocation failures.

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
#include "dev/mii/mii.h"
#include "net/if_ether.h"
#include "dev/ic/rtl81x9reg.h"
#include "dev/ic/rtl81x9var.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "tests/dev/ic/rtk_regs.h"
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


const uint8_t MAC[ETHER_ADDR_LEN] = {0x00, 0xe0, 0x4c, 0x81, 0x39, 0x01};

int frames_in, last_len, first_len;
uint8_t last_bytes[1600];

void
record_input(struct ifnet *, struct mbuf *m)
{
	if (frames_in++ == 0)
		first_len = m->m_pkthdr.len;
	last_len = m->m_pkthdr.len;
	m_copydata(m, 0, MIN(last_len, (int)sizeof last_bytes), last_bytes);
	m_freem(m);
}

struct rtk_softc *
new_softc(void)
{
	static int unit;
	struct device *dev = (struct device *)kmem_zalloc(sizeof *dev, KM_SLEEP);
	snprintf(dev->dv_xname, sizeof dev->dv_xname, "rtk%d", unit++);
	dev->dv_flags = DVF_ACTIVE;
	struct rtk_softc *sc = (struct rtk_softc *)kmem_zalloc(sizeof *sc, KM_SLEEP);
	dev->dv_private = sc;
	sc->sc_dev = dev;
	sc->rtk_btag = &tsup_reg_bst;
	sc->rtk_bhandle = TRTK_WINDOW;
	sc->sc_dmat = &tsup_dma_tag;
	return sc;
}

// The chip a test made last: stopped before the next is made, so its
// callouts leave the next alone.
struct rtk_softc *last_sc;

struct rtk_softc *
attached(bool ee8 = false)
{
	net_boot();
	if (last_sc != nullptr && (last_sc->sc_flags & RTK_ATTACHED))
		rtk_stop(&last_sc->sc_ethercom.ec_if, 1);
	last_sc = nullptr;
	(void)hw_test_hook("rtk.make", 0x8139);
	if (ee8)
		(void)hw_test_hook("rtk.ee8", 0);
	struct rtk_softc *sc = new_softc();
	tsup_hear();
	rtk_attach(sc);
	tsup_hear_end();
	last_sc = sc;
	return sc;
}

struct rtk_softc *
running(int ifflags = 0)
{
	struct rtk_softc *sc = attached();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_flags |= IFF_UP | ifflags;
	KT_EXPECT_EQ(rtk_init(ifp), 0);
	ifp->if_input = record_input;
	frames_in = 0;
	return sc;
}

int64_t
reg(int off)
{
	return hw_test_hook("rtk.reg", off);
}

int64_t
count(int what)
{
	return hw_test_hook("rtk.count", what);
}

uint32_t
pa_of(const void *p)
{
	return (uint32_t)((uintptr_t)p - 0xC0000000u);
}

// A frame of len bytes to dst from the wire: type 0x88b5, bytes i * 3 + seed.
int64_t
arrive(const uint8_t *dst, int len, uint8_t seed = 0, uint8_t *keep = nullptr)
{
	uint8_t *f = (uint8_t *)kmem_alloc(2048, KM_SLEEP);
	for (int i = 0; i < len; i++)
		f[i] = (uint8_t)(i * 3 + seed);
	memcpy(f, dst, ETHER_ADDR_LEN);
	f[12] = 0x88;
	f[13] = 0xb5;
	if (keep != nullptr)
		memcpy(keep, f, (size_t)len);
	const int64_t r = hw_test_hook("rtk.arrive", (int64_t)len << 32 | pa_of(f));
	kmem_free(f, 2048);
	return r;
}

// One packet of the given piece lengths (the first offset by skew bytes
// in its mbuf), bytes counting from first, on the send queue and output
// started.
void
send(struct rtk_softc *sc, const int *lens, int n, uint8_t first, int skew = 0)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct mbuf *top = m_gethdr(M_DONTWAIT, MT_DATA), *m = top;
	int total = 0;
	uint8_t b = first;
	for (int i = 0; i < n; i++) {
		if (i != 0) {
			m->m_next = m_get(M_DONTWAIT, MT_DATA);
			m = m->m_next;
		}
		if (lens[i] + skew > MLEN - 16)
			m_clget(m, M_DONTWAIT);
		if (i == 0)
			m->m_data = (char *)m->m_data + skew;
		for (int k = 0; k < lens[i]; k++)
			mtod(m, uint8_t *)[k] = b++;
		m->m_len = lens[i];
		total += lens[i];
	}
	top->m_pkthdr.len = total;
	IF_ENQUEUE(&ifp->if_snd, top);
	ifp->if_start(ifp);
}

int
add_multi(struct rtk_softc *sc, const uint8_t *group, u_long cmd = SIOCADDMULTI)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	ifr.ifr_addr.sa_family = AF_UNSPEC;
	memcpy(ifr.ifr_addr.sa_data, group, ETHER_ADDR_LEN);
	return ifp->if_ioctl(ifp, cmd, &ifr);
}

} // namespace

// Word 0 read with 8 address bits names a 93C56 only when it comes back
// as 0x8129; the address is words 7-9 either way.
KTEST(rtk, attach_reads_the_address_at_the_eeproms_width)
{
	struct rtk_softc *sc = attached();
	KT_ASSERT(sc->sc_flags & RTK_ATTACHED);
	KT_EXPECT(tsup_heard_line("Ethernet address 00:e0:4c:81:39:01"));
	KT_EXPECT_EQ(memcmp(CLLADDR(sc->sc_ethercom.ec_if.if_sadl), MAC, 6), 0);
	sc = attached(true);
	KT_ASSERT(sc->sc_flags & RTK_ATTACHED);
	KT_EXPECT(tsup_heard_line("Ethernet address 00:e0:4c:81:29:02"));
	KT_EXPECT_EQ(sc->rtk_tx_descs[3].txd_txaddr, (bus_addr_t)(RTK_TXADDR0 + 12));
	KT_EXPECT_EQ(sc->rtk_tx_descs[3].txd_txstat, (bus_addr_t)(RTK_TXSTAT0 + 12));
}

// Init writes the address, the ring's start, the configuration words and
// the interrupt mask; promiscuous and broadcast bits follow the flags.
KTEST(rtk, init_sets_up_the_receiver_and_transmitter)
{
	static const struct {
		int ifflags;
		uint32_t rxcfg;
	} cases[] = {
		{0, 0x9c00 | 0x02 | 0x08},
		{IFF_PROMISC, 0x9c00 | 0x01 | 0x02 | 0x04 | 0x08},
	};
	for (const auto &c : cases) {
		struct rtk_softc *sc = running(c.ifflags);
		KT_EXPECT_EQ(reg(RTK_RXCFG), c.rxcfg);
		// The chip's version bits read back above the burst size.
		KT_EXPECT_EQ(reg(RTK_TXCFG) & 0xffff, 0x0400);
		KT_EXPECT_EQ(reg(RTK_RXADDR), sc->recv_dmamap->dm_segs[0].ds_addr);
		KT_EXPECT_EQ(reg(RTK_IMR) & 0xffff, 0xc07f);
		KT_EXPECT_EQ(reg(RTK_IDR0), 0x814ce000);
		KT_EXPECT_EQ(reg(RTK_IDR0 + 4) & 0xffff, 0x0139);
		KT_EXPECT_EQ(reg(RTK_COMMAND - 3) >> 24 & 0x0c, 0x0c);
		KT_EXPECT_EQ(sc->sc_txthresh, 8);
		const bool prm = c.ifflags & IFF_PROMISC;
		KT_EXPECT_EQ(reg(RTK_MAR0), prm ? 0xffffffff : 0);
		KT_EXPECT_EQ(reg(RTK_MAR4), prm ? 0xffffffff : 0);
		KT_EXPECT_EQ(sc->sc_ethercom.ec_if.if_flags & IFF_RUNNING, IFF_RUNNING);
	}
}

// Frames leave byte for byte from the slots in turn; one below the
// shortest frame, one in pieces or one not on a dword goes from a padded
// copy; done slots come back free.
KTEST(rtk, frames_sent_byte_for_byte_from_the_four_slots)
{
	static const struct {
		int n, lens[3], skew, want;
	} cases[] = {
		{1, {60}, 0, 60}, {1, {59}, 0, 60}, {1, {20}, 0, 60}, {1, {61}, 0, 61},
		{2, {14, 86}, 0, 100}, {1, {100}, 2, 100}, {1, {1514}, 0, 1514},
		{3, {14, 1000, 500}, 0, 1514},
	};
	struct rtk_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const struct ktest_mem_out before = ktest_mem_out();
	int i = 0;
	for (const auto &c : cases) {
		send(sc, c.lens, c.n, (uint8_t)(0x40 + i), c.skew);
		KT_ASSERT_EQ(count(0), i + 1);
		KT_EXPECT_EQ(hw_test_hook("rtk.sent", i), c.want);
		int total = 0;
		for (int k = 0; k < c.n; k++)
			total += c.lens[k];
		for (int j = 0; j < c.want; j++)
			KT_EXPECT_EQ(hw_test_hook("rtk.sent_byte", (int64_t)i << 16 | j),
			    j < total ? (uint8_t)(0x40 + i + j) : 0);
		// The slot used is i % 4; its status word says the length.
		KT_EXPECT_EQ(reg(RTK_TXSTAT0 + 4 * (i % 4)) & 0x1fff, c.want);
		KT_EXPECT_EQ(count(4), 8 * 32);
		KT_EXPECT_EQ(ifp->if_timer, 5);
		KT_EXPECT_EQ(rtk_intr(sc), 1);
		KT_EXPECT_EQ(ifp->if_opackets, (uint64_t)(i + 1));
		KT_EXPECT_EQ(ifp->if_timer, 0);
		i++;
	}
	KT_EXPECT_EQ(ifp->if_oerrors, 0u);
	KT_EXPECT_MEM_OUT(before);
}

// Four frames fill the four slots: the fifth waits, the interface says
// so, and goes once a slot is done.
KTEST(rtk, a_fifth_frame_waits_for_a_slot)
{
	struct rtk_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const int lens[] = {100};
	for (int i = 0; i < 4; i++) {
		KT_EXPECT_EQ(ifp->if_flags & IFF_OACTIVE, 0);
		send(sc, lens, 1, (uint8_t)i);
	}
	KT_EXPECT_EQ(ifp->if_flags & IFF_OACTIVE, IFF_OACTIVE);
	send(sc, lens, 1, 4);
	KT_EXPECT_EQ(count(0), 4);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 1);
	KT_EXPECT_EQ(rtk_intr(sc), 1);
	KT_EXPECT_EQ(count(0), 5);
	KT_EXPECT_EQ(hw_test_hook("rtk.sent_byte", 4 << 16 | 6), 10);
	KT_EXPECT_EQ(ifp->if_opackets, 4u);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 0);
}

// Each underrun is an output error and raises the early threshold by 64
// bytes, up to 48 steps of 32.
KTEST(rtk, underruns_raise_the_early_threshold_to_its_cap)
{
	struct rtk_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const int lens[] = {100};
	int want = 8;
	for (int i = 0; i < 25; i++) {
		(void)hw_test_hook("rtk.underrun", 1);
		send(sc, lens, 1, 0);
		KT_EXPECT_EQ(count(4), want * 32);
		(void)rtk_intr(sc);
		KT_EXPECT_EQ(ifp->if_oerrors, (uint64_t)(i + 1));
		if (want < 48)
			want += 2;
		KT_EXPECT_EQ(sc->sc_txthresh, want);
	}
	KT_EXPECT_EQ(sc->sc_txthresh, 48);
	KT_EXPECT_EQ(ifp->if_opackets, 0u);
	KT_EXPECT_EQ(count(0), 0);
}

// Frames come up whole without their CRC, short ones padded to 60, one
// after another past the end of the 64 KiB ring.
KTEST(rtk, frames_received_whole_across_the_rings_end)
{
	struct rtk_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	static const int lens[] = {60, 61, 62, 63, 64, 1514, 20, 1000, 1513};
	int got = 0;
	for (int round = 0; round < 12; round++) {
		for (int len : lens) {
			uint8_t want[1600];
			KT_ASSERT_EQ(arrive(MAC, len, (uint8_t)got, want), got + 1);
			got++;
			KT_EXPECT_EQ(rtk_intr(sc), 1);
			KT_ASSERT_EQ(frames_in, got);
			KT_EXPECT_EQ(last_len, len < 60 ? 60 : len);
			KT_EXPECT_EQ(memcmp(last_bytes, want, (size_t)len), 0);
		}
	}
	KT_EXPECT_EQ(ifp->if_ipackets, (uint64_t)got);
	KT_EXPECT_EQ(ifp->if_ierrors, 0u);
	KT_EXPECT_EQ(count(3), 0);
	// Frames for others and broadcasts as the receive word says.
	static const uint8_t other[6] = {0x00, 0xe0, 0x4c, 0x81, 0x39, 0x02};
	static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	(void)arrive(other, 64);
	KT_EXPECT_EQ(count(2), 1);
	KT_EXPECT_EQ(arrive(bcast, 64), got + 1);
}

// A header the chip is still writing stops the pass; one without its
// good bit or outside 64..2046 bytes is an input error and starts the
// chip over.
KTEST(rtk, receive_headers_out_of_bounds_restart_the_chip)
{
	static const struct {
		uint32_t header;
		int in, ierrors;
	} cases[] = {
		{0xfff0u << 16 | 1, 0, 0},
		{64u << 16 | 1, 1, 0},
		{63u << 16 | 1, 0, 1},
		{2046u << 16 | 1, 1, 0},
		{2047u << 16 | 1, 0, 1},
		{68u << 16 | 0, 0, 1},
	};
	for (const auto &c : cases) {
		struct rtk_softc *sc = running();
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		(void)hw_test_hook("rtk.header", c.header);
		// A second frame behind it: room for the longest header.
		KT_ASSERT_EQ(arrive(MAC, 1514), 1);
		KT_ASSERT_EQ(arrive(MAC, 1514), 2);
		(void)rtk_intr(sc);
		if (c.in) {
			KT_EXPECT(frames_in >= 1);
			KT_EXPECT_EQ(first_len, (int)(c.header >> 16) - 4);
			continue;
		}
		KT_EXPECT_EQ(frames_in, 0);
		KT_EXPECT_EQ(ifp->if_ierrors, (uint64_t)c.ierrors);
		// A restarted chip reads its ring from the start again.
		if (c.ierrors) {
			KT_EXPECT_EQ(reg(RTK_CURRXADDR) & 0xffff, 0xfff0);
			KT_EXPECT_EQ(arrive(MAC, 100), 3);
			(void)rtk_intr(sc);
			KT_EXPECT_EQ(frames_in, 1);
			KT_EXPECT_EQ(last_len, 100);
		}
	}
}

// Joined groups set the bit the top six bits of their big-endian CRC
// name; a promiscuous interface takes all, and the multicast bit goes off
// with the last group.
KTEST(rtk, joined_groups_set_their_hash_bits)
{
	struct rtk_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	static const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	KT_EXPECT_EQ(reg(RTK_RXCFG) & RTK_RXCFG_RX_MULTI, 0);
	KT_ASSERT_EQ(add_multi(sc, group), 0);
	const uint32_t h = ether_crc32_be(group, 6) >> 26;
	KT_EXPECT_EQ(reg(h < 32 ? RTK_MAR0 : RTK_MAR4), 1u << (h % 32));
	KT_EXPECT_EQ(reg(h < 32 ? RTK_MAR4 : RTK_MAR0), 0);
	KT_EXPECT_EQ(reg(RTK_RXCFG) & RTK_RXCFG_RX_MULTI, RTK_RXCFG_RX_MULTI);
	KT_EXPECT_EQ(arrive(group, 64), 1);
	(void)rtk_intr(sc);
	KT_EXPECT_EQ(frames_in, 1);
	KT_ASSERT_EQ(add_multi(sc, group, SIOCDELMULTI), 0);
	KT_EXPECT_EQ(reg(RTK_MAR0) | reg(RTK_MAR4), 0);
	KT_EXPECT_EQ(reg(RTK_RXCFG) & RTK_RXCFG_RX_MULTI, 0);
	KT_EXPECT_EQ(ifp->if_flags & IFF_ALLMULTI, 0);
}

// Each allocation attach makes, failed, leaves it unattached with
// nothing behind.
KTEST(rtk, attach_undoes_each_allocation_failure)
{
	net_boot();
	static const u_int nths[] = {1, 2, 3, 4, 5};
	for (u_int n : nths) {
		(void)hw_test_hook("rtk.make", 0x8139);
		struct rtk_softc *sc = new_softc();
		const struct ktest_mem_out before = ktest_mem_out();
		ktest_allocfail_nth(n);
		rtk_attach(sc);
		KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
		KT_EXPECT_EQ(sc->sc_flags & RTK_ATTACHED, 0);
		KT_EXPECT_MEM_OUT(before);
	}
}

// The watchdog counts an output error and starts the chip over; stop and
// detach give back what a run took.
KTEST(rtk, watchdog_stop_and_detach)
{
	struct rtk_softc *sc = attached();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const struct ktest_mem_out before = ktest_mem_out();
	ifp->if_flags |= IFF_UP;
	KT_ASSERT_EQ(rtk_init(ifp), 0);
	ifp->if_input = record_input;
	const int lens[] = {100};
	send(sc, lens, 1, 0);
	send(sc, lens, 1, 0);
	rtk_watchdog(ifp);
	KT_EXPECT_EQ(ifp->if_oerrors, 1u);
	KT_EXPECT_EQ(ifp->if_opackets, 2u);
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, IFF_RUNNING);
	send(sc, lens, 1, 0);
	rtk_stop(ifp, 1);
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
	KT_EXPECT_EQ(reg(RTK_IMR) & 0xffff, 0);
	KT_EXPECT_MEM_OUT(before);
	KT_EXPECT_EQ(rtk_detach(sc), 0);
	KT_EXPECT_EQ(sc->sc_flags & RTK_ATTACHED, 0);
}

// Only the built-in PHY answers, at its own address, its registers in
// the chip's window.
KTEST(rtk, only_the_built_in_phy_answers)
{
	struct rtk_softc *sc = attached();
	KT_ASSERT(reg(RTK_BMSR) & 0xffff);
	// Registers it lacks read as 0; those it has through the window.
	KT_EXPECT_EQ(rtk_phy_readreg(sc->sc_dev, RTK_PHY_INTERNAL, MII_PHYIDR1), 0);
	KT_EXPECT_EQ(rtk_phy_readreg(sc->sc_dev, RTK_PHY_INTERNAL + 1, MII_BMSR), 0);
	KT_EXPECT_EQ(rtk_phy_readreg(sc->sc_dev, RTK_PHY_INTERNAL, MII_BMSR),
	    (int)(reg(RTK_BMSR) & 0xffff));
	KT_EXPECT_EQ(rtk_phy_readreg(sc->sc_dev, RTK_PHY_INTERNAL, MII_ANAR),
	    (int)(reg(RTK_ANAR) & 0xffff));
	rtk_phy_writereg(sc->sc_dev, RTK_PHY_INTERNAL, MII_ANAR, 0x01e1);
	KT_EXPECT_EQ(reg(RTK_ANAR) & 0xffff, 0x01e1);
	rtk_phy_writereg(sc->sc_dev, RTK_PHY_INTERNAL + 1, MII_ANAR, 0x0021);
	KT_EXPECT_EQ(reg(RTK_ANAR) & 0xffff, 0x01e1);
}

// Without an mbuf (or a cluster for a long frame) a received frame is an
// input error and the ring moves past it; the next comes up whole.
KTEST(rtk, a_frame_without_a_buffer_is_an_error_and_the_ring_moves_on)
{
	static const struct {
		int len;
		u_int nth;
	} cases[] = {{100, 1}, {1000, 1}, {1000, 2}};
	for (const auto &c : cases) {
		struct rtk_softc *sc = running();
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		KT_ASSERT_EQ(arrive(MAC, c.len), 1);
		ktest_allocfail_nth(c.nth);
		(void)rtk_intr(sc);
		KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
		KT_EXPECT_EQ(frames_in, 0);
		KT_EXPECT_EQ(ifp->if_ierrors, 1u);
		uint8_t want[1600];
		KT_ASSERT_EQ(arrive(MAC, 300, 9, want), 2);
		(void)rtk_intr(sc);
		KT_EXPECT_EQ(frames_in, 1);
		KT_EXPECT_EQ(last_len, 300);
		KT_EXPECT_EQ(memcmp(last_bytes, want, 300), 0);
	}
}

// A short frame waiting for its padded copy stays queued while no mbuf
// is to be had, and goes at the next start.
KTEST(rtk, a_frame_waiting_for_its_copy_stays_queued)
{
	struct rtk_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct mbuf *top = m_gethdr(M_DONTWAIT, MT_DATA);
	for (int k = 0; k < 20; k++)
		mtod(top, uint8_t *)[k] = (uint8_t)k;
	top->m_len = top->m_pkthdr.len = 20;
	IF_ENQUEUE(&ifp->if_snd, top);
	ktest_allocfail_from(1);
	rtk_start(ifp);
	KT_EXPECT(ktest_allocfail_off() >= 1u);
	KT_EXPECT_EQ(count(0), 0);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 1);
	rtk_start(ifp);
	KT_EXPECT_EQ(count(0), 1);
	KT_EXPECT_EQ(hw_test_hook("rtk.sent", 0), 60);
	KT_EXPECT_EQ(hw_test_hook("rtk.sent_byte", 19), 19);
	KT_EXPECT_EQ(hw_test_hook("rtk.sent_byte", 20), 0);
}

// The PCI Express parts take the hash words the other way round, each
// byte-swapped.
KTEST(rtk, pci_express_parts_take_the_hash_words_swapped)
{
	struct rtk_softc *sc = running();
	sc->sc_quirk |= RTKQ_PCIE;
	static const uint8_t groups[2][6] = {
		{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}, {0x01, 0x00, 0x5e, 0x00, 0x00, 0x02},
	};
	uint32_t want[2] = {0, 0};
	for (const auto &g : groups) {
		KT_ASSERT_EQ(add_multi(sc, g), 0);
		const uint32_t h = ether_crc32_be(g, 6) >> 26;
		want[h / 32] |= 1u << (h % 32);
	}
	KT_EXPECT_EQ(reg(RTK_MAR0), __builtin_bswap32(want[1]));
	KT_EXPECT_EQ(reg(RTK_MAR4), __builtin_bswap32(want[0]));
}

namespace {

int rtk_enables, rtk_disables, rtk_enable_answer;

int
count_enable(struct rtk_softc *)
{
	rtk_enables++;
	return rtk_enable_answer;
}

void
count_disable(struct rtk_softc *)
{
	rtk_disables++;
}

} // namespace

// The front end's power hooks: init powers a chip that is off (a failing
// hook fails the init and leaves it off), not one already on; a stop
// powers it down only when asked to and only once.
KTEST(rtk, init_and_stop_call_the_power_hooks_only_when_they_must)
{
	struct rtk_softc *sc = attached();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	rtk_enables = rtk_disables = 0;
	rtk_enable_answer = 5;
	sc->sc_enable = count_enable;
	sc->sc_disable = count_disable;
	sc->sc_flags &= ~RTK_ENABLED;
	ifp->if_flags |= IFF_UP;
	KT_EXPECT(rtk_init(ifp) != 0);
	KT_EXPECT_EQ(rtk_enables, 1);
	KT_EXPECT_EQ(sc->sc_flags & RTK_ENABLED, 0);
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
	rtk_enable_answer = 0;
	KT_ASSERT_EQ(rtk_init(ifp), 0);
	KT_EXPECT_EQ(rtk_enables, 2);
	KT_EXPECT(sc->sc_flags & RTK_ENABLED);
	KT_ASSERT_EQ(rtk_init(ifp), 0);
	KT_EXPECT_EQ(rtk_enables, 2);
	rtk_stop(ifp, 0);
	KT_EXPECT_EQ(rtk_disables, 0);
	KT_EXPECT(sc->sc_flags & RTK_ENABLED);
	rtk_stop(ifp, 1);
	KT_EXPECT_EQ(rtk_disables, 1);
	KT_EXPECT_EQ(sc->sc_flags & RTK_ENABLED, 0);
	rtk_stop(ifp, 1);
	KT_EXPECT_EQ(rtk_disables, 1);
}

// The 8129's external PHY over its bit-banged management lines, decoded
// by the PHY's end of the line: a read of each identifier register by its
// address, a register written and read back, one management frame a
// request; a PHY address nothing answers at reads 0.
KTEST(rtk, the_8129s_phy_answers_over_the_management_lines)
{
	struct rtk_softc *sc = attached();
	sc->sc_quirk |= RTKQ_8129;
	(void)hw_test_hook("rtk.mdio", 5);
	KT_EXPECT_EQ(rtk_phy_readreg(sc->sc_dev, 5, MII_PHYIDR1), 0x001c);
	KT_EXPECT_EQ(rtk_phy_readreg(sc->sc_dev, 5, MII_PHYIDR2), 0xc912);
	KT_EXPECT_EQ(hw_test_hook("rtk.mdio_frames", 0), 2);
	rtk_phy_writereg(sc->sc_dev, 5, MII_ANAR, 0x05e1);
	KT_EXPECT_EQ(hw_test_hook("rtk.mdio_reg", 4), 0x05e1);
	KT_EXPECT_EQ(rtk_phy_readreg(sc->sc_dev, 5, MII_ANAR), 0x05e1);
	rtk_phy_writereg(sc->sc_dev, 5, MII_BMCR, 0x2100);
	KT_EXPECT_EQ(hw_test_hook("rtk.mdio_reg", 0), 0x2100);
	KT_EXPECT_EQ(hw_test_hook("rtk.mdio_frames", 0), 5);
	static const int absent[] = {0, 4, 6, 31};
	for (int phy : absent)
		KT_EXPECT_EQ(rtk_phy_readreg(sc->sc_dev, phy, MII_PHYIDR1), 0);
	KT_EXPECT_EQ(hw_test_hook("rtk.mdio_reg", 4), 0x05e1);
}
