// The Ethernet port as the board's tree attaches it, on the unit model,
// with a DMA tag over the test's kernel memory (virtual = 0xC0000000 +
// physical): the PHY address and window the controller programs, a short
// frame's descriptor, a packet that does not fit beside 253 descriptors,
// receive lengths, promiscuous mode without a reset, the multicast
// filter, and the two-stage watchdog.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/bus_dma.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "dev/cons.h"
#include "dev/marvell/if_mvgbevar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/autoconf/autoconf_env.h"

namespace {

constexpr uintptr_t KVA = 0xC0000000u;

bus_addr_t
pa_of(const void *va)
{
	return (bus_addr_t)((uintptr_t)va - KVA);
}

int
t_alloc(bus_dma_tag_t, bus_size_t size, bus_size_t, bus_size_t, bus_dma_segment_t *segs, int,
    int *rsegs, int)
{
	char *p = (char *)kmem_alloc(size + PAGE_SIZE, KM_NOSLEEP);
	if (p == nullptr)
		return ENOMEM;
	p = (char *)(((uintptr_t)p + PAGE_SIZE - 1) & ~(uintptr_t)(PAGE_SIZE - 1));
	segs[0].ds_addr = pa_of(p);
	segs[0].ds_len = size;
	*rsegs = 1;
	return 0;
}

void t_free(bus_dma_tag_t, bus_dma_segment_t *, int) {}

int
t_map(bus_dma_tag_t, bus_dma_segment_t *segs, int, size_t, void **kva, int)
{
	*kva = (void *)(KVA + segs[0].ds_addr);
	return 0;
}

void t_unmap(bus_dma_tag_t, void *, size_t) {}

int
t_load(bus_dma_tag_t, bus_dmamap_t map, void *buf, bus_size_t len, struct proc *, int)
{
	map->dm_segs[0].ds_addr = pa_of(buf);
	map->dm_segs[0].ds_len = len;
	map->dm_nsegs = 1;
	map->dm_mapsize = len;
	return 0;
}

int
t_load_mbuf(bus_dma_tag_t, bus_dmamap_t map, struct mbuf *m, int)
{
	int n = 0;
	bus_size_t total = 0;
	for (; m != nullptr; m = m->m_next) {
		if (m->m_len == 0)
			continue;
		if (n == map->_dm_segcnt)
			return EFBIG;
		map->dm_segs[n].ds_addr = pa_of(mtod(m, char *));
		map->dm_segs[n].ds_len = (bus_size_t)m->m_len;
		total += (bus_size_t)m->m_len;
		n++;
	}
	map->dm_nsegs = n;
	map->dm_mapsize = total;
	return 0;
}

void
t_unload(bus_dma_tag_t, bus_dmamap_t map)
{
	map->dm_nsegs = 0;
	map->dm_mapsize = 0;
}

void t_sync(bus_dma_tag_t, bus_dmamap_t, bus_addr_t, bus_size_t, int) {}

size_t
map_bytes(int nsegs)
{
	return sizeof(struct arm32_bus_dmamap) + sizeof(bus_dma_segment_t) * (size_t)(nsegs - 1);
}

int
t_create(bus_dma_tag_t, bus_size_t size, int nsegs, bus_size_t maxsegsz, bus_size_t, int,
    bus_dmamap_t *mapp)
{
	bus_dmamap_t map = (bus_dmamap_t)kmem_zalloc(map_bytes(nsegs), KM_NOSLEEP);
	if (map == nullptr)
		return ENOMEM;
	map->_dm_size = size;
	map->_dm_segcnt = nsegs;
	map->dm_maxsegsz = maxsegsz;
	*mapp = map;
	return 0;
}

void
t_destroy(bus_dma_tag_t, bus_dmamap_t map)
{
	kmem_free(map, map_bytes(map->_dm_segcnt));
}

} // namespace

// The SoC bus hands this tag to its units.
struct arm32_bus_dma_tag mvsoc_bus_dma_tag = {
	nullptr, 0, nullptr, t_create, t_destroy, t_load, t_load_mbuf, nullptr,
	nullptr, t_unload, t_sync, t_sync, t_alloc, t_free, t_map, t_unmap, nullptr,
};

namespace {

int64_t
reg(uint32_t off)
{
	return hw_test_hook("orion.gbe_reg", off);
}

int last_len, frames_in;

void
record_input(struct ifnet *, struct mbuf *m)
{
	last_len = m->m_pkthdr.len;
	frames_in++;
	m_freem(m);
}

struct mvgbe_softc *
boot_port()
{
	autoconf_boot();
	mbinit();
	set_cpufuncs();
	mvsoc_bootstrap(0xF1000000);
	orion_intr_bootstrap();
	nwindow = 8;
	nremap = 2;
	orion_getclks(0xF1000000);
	consinit();
	cpu_configure();
	device_t dev = device_find_by_xname("mvgbe0");
	if (dev == nullptr)
		return nullptr;
	struct mvgbe_softc *sc = (struct mvgbe_softc *)device_private(dev);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	hw_test_hook("orion.gbe_cable", 1);
	ifp->if_flags |= IFF_UP;
	ifp->if_input = record_input;
	return sc;
}

// A packet of n segments of len bytes each.
struct mbuf *
packet(int nseg, int len)
{
	struct mbuf *top = m_gethdr(M_DONTWAIT, MT_DATA), *m = top;
	for (int i = 0; i < nseg; i++) {
		if (i != 0) {
			m->m_next = m_get(M_DONTWAIT, MT_DATA);
			m = m->m_next;
		}
		memset(mtod(m, char *), 0x11 * (i + 1), (size_t)len);
		m->m_len = len;
	}
	top->m_pkthdr.len = nseg * len;
	return top;
}

void
interrupt(struct mvgbe_softc *sc)
{
	delay(100);	// the model's engines run
	(void)mvgbe_intr(sc);
}

} // namespace

KTEST(mvgbe_port, programs_the_unit_and_moves_frames)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_EXPECT_EQ(reg(0x2000), 8);	// the PHY's address for port 0
	KT_EXPECT_EQ(reg(0x2290), 0x3e);	// one window: the one chip select with memory
	KT_EXPECT_EQ(reg(0x2204), 0x07ff0000);
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);

	// A 60-byte frame in one segment: one descriptor, handed over whole.
	IF_ENQUEUE(&ifp->if_snd, packet(1, 60));
	int64_t before = hw_test_hook("orion.gbe_tx_frames", 0);
	ifp->if_start(ifp);
	KT_EXPECT_EQ(sc->sc_rdata->mvgbe_tx_ring[0].cmdsts, 0x80F80000u);
	interrupt(sc);
	KT_EXPECT_EQ(hw_test_hook("orion.gbe_tx_frames", 0), before + 1);
	KT_EXPECT_EQ(sc->sc_tx_cnt, 0);
	KT_EXPECT_EQ(ifp->if_opackets, 1u);

	// Received byte count 1518 arrives as 1512: CRC and padding dropped.
	KT_EXPECT_EQ(hw_test_hook("orion.gbe_rx", 1512), 1);
	interrupt(sc);
	KT_EXPECT_EQ(frames_in, 1);
	KT_EXPECT_EQ(last_len, 1512);

	// Promiscuous through the flags callback: the filter, not a reset.
	(void)sc->sc_ethercom.ec_ifflags_cb(&sc->sc_ethercom);
	int rx_prod = sc->sc_rx_prod;
	ifp->if_flags |= IFF_PROMISC;
	KT_EXPECT_EQ(sc->sc_ethercom.ec_ifflags_cb(&sc->sc_ethercom), 0);
	KT_EXPECT_EQ(reg(0x2400) & 1, 1);
	KT_EXPECT_EQ(reg(0x3400) & 0xff, 1);	// every multicast byte passes
	KT_EXPECT_EQ(sc->sc_rx_prod, rx_prod);
	ifp->if_flags &= ~IFF_PROMISC;
	KT_EXPECT_EQ(sc->sc_ethercom.ec_ifflags_cb(&sc->sc_ethercom), 0);
	KT_EXPECT_EQ(reg(0x2400) & 1, 0);
	KT_EXPECT_EQ(reg(0x3400) & 0xff, 0);

	// Groups: 01:00:5E:00:00:FB in the special table at 0xFB, another
	// group in the other table at its CRC-8 (0x0E, by polynomial division
	// outside this system).
	const uint8_t groups[2][6] = {{0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb},
	    {0x01, 0x00, 0x5e, 0x7f, 0xff, 0xfa}};
	for (const auto &gaddr : groups) {
		struct sockaddr sa;
		memset(&sa, 0, sizeof(sa));
		sa.sa_len = sizeof(sa);
		sa.sa_family = AF_UNSPEC;
		memcpy(sa.sa_data, gaddr, 6);
		KT_EXPECT_EQ(ether_addmulti(&sa, &sc->sc_ethercom), ENETRESET);
	}
	mvgbe_filter_setup(sc);
	KT_EXPECT_EQ(reg(0x3400 + 0xF8), 0x01000000);
	KT_EXPECT_EQ(reg(0x3400 + 0x100 + 0x0C), 0x00010000);
	KT_EXPECT_EQ(reg(0x3400 + 0x100), 0);

	// An offloaded IPv4 packet with options: its own header length (6
	// words) goes into the descriptor, not a fixed 5.
	struct mbuf *m = packet(1, 80);
	m->m_pkthdr.csum_flags = M_CSUM_IPv4 | M_CSUM_UDPv4;
	m->m_pkthdr.csum_data = 24u << 16;
	IF_ENQUEUE(&ifp->if_snd, m);
	int idx = sc->sc_tx_prod;
	hw_test_hook("orion.gbe_tx_stall", 1);
	ifp->if_start(ifp);
	uint32_t cmd = sc->sc_rdata->mvgbe_tx_ring[idx].cmdsts;
	KT_EXPECT_EQ((cmd >> 11) & 0xf, 6u);
	KT_EXPECT_EQ(cmd & 0x00070400u, 0x00070400u);	// IP, L4, UDP, not a fragment
	hw_test_hook("orion.gbe_tx_stall", 0);
}

KTEST(mvgbe_port, full_ring_and_stalled_transmitter)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	hw_test_hook("orion.gbe_tx_stall", 1);
	for (int i = 0; i < 253; i++)
		IF_ENQUEUE(&ifp->if_snd, packet(1, 64));
	ifp->if_start(ifp);
	KT_EXPECT_EQ(sc->sc_tx_cnt, 253);
	KT_EXPECT_EQ(ifp->if_flags & IFF_OACTIVE, 0);
	// Three segments do not fit beside 253 descriptors in use.
	IF_ENQUEUE(&ifp->if_snd, packet(3, 100));
	ifp->if_start(ifp);
	KT_EXPECT_EQ(sc->sc_tx_cnt, 253);
	KT_EXPECT(ifp->if_flags & IFF_OACTIVE);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 1);

	// The first expiry restarts the queue, the second re-initialises.
	KT_EXPECT_EQ(ifp->if_timer, 1);
	ifp->if_watchdog(ifp);
	KT_EXPECT_EQ(ifp->if_timer, 5);
	KT_EXPECT_EQ(ifp->if_oerrors, 0u);
	ifp->if_watchdog(ifp);
	KT_EXPECT_EQ(ifp->if_oerrors, 1u);
	KT_EXPECT_EQ(sc->sc_tx_cnt, 0);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	hw_test_hook("orion.gbe_tx_stall", 0);
}

// A chain compacted for a short unaligned segment and then refused for
// want of descriptors stays queued as its copy (the original is freed);
// with nothing in flight, a packet the map can never take is dropped and
// the one behind it goes out.
KTEST(mvgbe_port, compacted_and_unsendable_packets_in_the_queue)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	hw_test_hook("orion.gbe_tx_stall", 1);
	for (int i = 0; i < 255; i++)
		IF_ENQUEUE(&ifp->if_snd, packet(1, 64));
	ifp->if_start(ifp);
	KT_ASSERT_EQ(sc->sc_tx_cnt, 255);
	struct mbuf *m = packet(3, 64);
	m->m_next->m_data = mtod(m->m_next, char *) + 3;
	m->m_next->m_len = 4;
	m->m_pkthdr.len = 132;
	IF_ENQUEUE(&ifp->if_snd, m);
	ifp->if_start(ifp);
	KT_EXPECT(ifp->if_flags & IFF_OACTIVE);
	KT_ASSERT_EQ(ifp->if_snd.ifq_len, 1);
	struct mbuf *q = ifp->if_snd.ifq_head;
	KT_EXPECT(q != m);
	KT_EXPECT(ifp->if_snd.ifq_tail == q);
	KT_EXPECT(q->m_next == nullptr);
	KT_EXPECT_EQ(q->m_pkthdr.len, 132);
	KT_EXPECT_EQ(q->m_len, 132);
	KT_EXPECT_EQ((int)(uint8_t)mtod(q, char *)[64], 0x22);
	KT_EXPECT_EQ((int)(uint8_t)mtod(q, char *)[68], 0x33);

	hw_test_hook("orion.gbe_tx_stall", 0);
	interrupt(sc);
	KT_EXPECT_EQ(ifp->if_flags & IFF_OACTIVE, 0);
	ifp->if_start(ifp);
	interrupt(sc);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 0);
	KT_EXPECT_EQ(sc->sc_tx_cnt, 0);
	KT_EXPECT_EQ(ifp->if_opackets, 256u);

	IF_ENQUEUE(&ifp->if_snd, packet(MVGBE_NTXSEG + 1, 20));
	IF_ENQUEUE(&ifp->if_snd, packet(1, 64));
	ifp->if_start(ifp);
	KT_EXPECT_EQ(ifp->if_flags & IFF_OACTIVE, 0);
	KT_EXPECT_EQ(ifp->if_oerrors, 1u);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 0);
	KT_EXPECT_EQ(sc->sc_tx_cnt, 1);
	interrupt(sc);
	KT_EXPECT_EQ(ifp->if_opackets, 257u);
}

namespace {

int max_len, bad_chains;

void
check_input(struct ifnet *, struct mbuf *m)
{
	int sum = 0;
	for (struct mbuf *n = m; n != nullptr; n = n->m_next)
		sum += n->m_len;
	if (sum != m->m_pkthdr.len || m->m_pkthdr.len < 0)
		bad_chains++;
	if (m->m_pkthdr.len > max_len)
		max_len = m->m_pkthdr.len;
	frames_in++;
	last_len = m->m_pkthdr.len;
	m_freem(m);
}

} // namespace

// Seeded random frames through the model, and every third closed receive
// descriptor rewritten with random status and byte count before the
// driver reads it, as a faulty unit might: nothing longer than a buffer
// reaches the stack, chains agree with their length, and the ring still
// carries an ordinary frame afterwards.
KTEST(mvgbe_port, random_frames_and_descriptors)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	ifp->if_input = check_input;
	uint32_t x = 0x2545F491u;
	int taken = 0;
	for (int i = 0; i < 2000; i++) {
		int idx = sc->sc_rx_prod;
		if (hw_test_hook("orion.gbe_rx_random", i) == 1) {
			taken++;
			struct mvgbe_rx_desc *d = &sc->sc_rdata->mvgbe_rx_ring[idx];
			x = x * 1664525u + 1013904223u;
			if (x % 3 == 0) {
				d->cmdsts = (x >> 1) & 0x7fffffffu;	// the unit's, not owned
				d->bytecnt = (uint16_t)(x >> 7);
				d->bufsize = (uint16_t)(x >> 15);
			}
		}
		if (i % 7 == 0 || i == 1999)
			interrupt(sc);
	}
	KT_EXPECT(taken > 500);
	KT_EXPECT_EQ(bad_chains, 0);
	KT_EXPECT(max_len <= MVGBE_JLEN - 2);
	KT_EXPECT(ifp->if_ierrors > 0u);
	frames_in = 0;
	KT_EXPECT_EQ(hw_test_hook("orion.gbe_rx", 1512), 1);
	interrupt(sc);
	KT_EXPECT_EQ(frames_in, 1);
	KT_EXPECT_EQ(last_len, 1512);
}

namespace {

uint32_t last_csum;

void
record_csum(struct ifnet *, struct mbuf *m)
{
	last_len = m->m_pkthdr.len;
	last_csum = m->m_pkthdr.csum_flags;
	frames_in++;
	m_freem(m);
}

} // namespace

// A received frame's descriptor as the unit closes it, rewritten at its
// bounds: byte counts that leave exactly the two alignment bytes or fill
// the buffer are handed up without the CRC and the alignment; one byte
// fewer or more, or the error summary bit, is an input error. The status
// bits give the checksum flags: each flag from its own bit, the layer-4
// protocol from its two-bit field, nothing for a fragment.
KTEST(mvgbe_port, receive_byte_counts_at_the_bounds_and_checksum_status_bits)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	ifp->if_input = record_csum;
	constexpr uint32_t IP = 0x01000000, HDROK = 0x02000000, L4OK = 0x40000000;
	constexpr uint32_t TCP = 0u << 21, UDP = 1u << 21, OTHER = 2u << 21;
	static const struct {
		const char *what;
		uint32_t status;
		int bytecnt;
		bool fragment;
		int len;	// handed up, -1 an input error
		uint32_t csum;
	} cases[] = {
		{"alignment bytes alone", 0, 2 + 4, false, 0, 0},
		{"a byte short of them", 0, 1 + 4, false, -1, 0},
		{"the whole buffer", 0, MVGBE_JLEN + 4, false, MVGBE_JLEN - 2, 0},
		{"a byte past the buffer", 0, MVGBE_JLEN + 5, false, -1, 0},
		{"error summary", 0x1, 64 + 6, false, -1, 0},
		{"TCP checked good", IP | HDROK | L4OK | TCP, 66, false, 60, M_CSUM_IPv4 | M_CSUM_TCPv4},
		{"UDP checked good", IP | HDROK | L4OK | UDP, 66, false, 60, M_CSUM_IPv4 | M_CSUM_UDPv4},
		{"UDP not good", IP | HDROK | UDP, 66, false, 60, M_CSUM_IPv4},
		{"another protocol", IP | HDROK | L4OK | OTHER, 66, false, 60, M_CSUM_IPv4},
		{"a bad IPv4 header", IP | L4OK | TCP, 66, false, 60, M_CSUM_IPv4 | M_CSUM_IPv4_BAD},
		{"a fragment", IP | HDROK | L4OK | TCP, 66, true, 60, M_CSUM_IPv4},
		{"not IPv4", HDROK | L4OK | TCP, 66, false, 60, 0},
	};
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		const int idx = sc->sc_rx_prod;
		KT_ASSERT_EQ(hw_test_hook("orion.gbe_rx", 60), 1);
		struct mvgbe_rx_desc *d = &sc->sc_rdata->mvgbe_rx_ring[idx];
		KT_ASSERT_EQ(d->cmdsts & 0x80000000u, 0u);
		// The model's own bits stay; the status bits are the case's.
		d->cmdsts = (d->cmdsts & ~(IP | HDROK | L4OK | (3u << 21) | 0x1u)) | k.status;
		d->bytecnt = (uint16_t)k.bytecnt;
		if (k.fragment)
			d->bufsize |= 0x4;
		else
			d->bufsize &= (uint16_t)~0x4;
		const int in = frames_in;
		const u_long errs = ifp->if_ierrors;
		interrupt(sc);
		KT_EXPECT_EQ(frames_in - in, k.len < 0 ? 0 : 1);
		KT_EXPECT_EQ(ifp->if_ierrors - errs, k.len < 0 ? 1u : 0u);
		if (k.len >= 0 && frames_in - in == 1) {
			KT_EXPECT_EQ(last_len, k.len);
			KT_EXPECT_EQ(last_csum, k.csum);
		}
		KT_EXPECT_EQ(sc->sc_rx_prod, (idx + 1) % MVGBE_RX_RING_CNT);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
	}
	// The ring still carries an ordinary frame.
	const int in = frames_in;
	KT_EXPECT_EQ(hw_test_hook("orion.gbe_rx", 1512), 1);
	interrupt(sc);
	KT_EXPECT_EQ(frames_in - in, 1);
	KT_EXPECT_EQ(last_len, 1512);
}
