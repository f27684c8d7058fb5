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
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_media.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "dev/cons.h"
#include "dev/marvell/if_mvgbevar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/kern/autoconf/autoconf_env.h"

namespace {

constexpr uintptr_t KVA = 0xC0000000u;

bus_addr_t
pa_of(const void *va)
{
	return (bus_addr_t)((uintptr_t)va - KVA);
}

// The allocation's own start and size sit in the page below the aligned
// block, so that a free gives it back.
struct dma_head {
	void *p;
	size_t size;
};

int dma_allocs, dma_creates;

int
t_alloc(bus_dma_tag_t, bus_size_t size, bus_size_t, bus_size_t, bus_dma_segment_t *segs, int,
    int *rsegs, int)
{
	dma_allocs++;
	const size_t all = size + 2 * PAGE_SIZE;
	char *p = (char *)kmem_alloc(all, KM_NOSLEEP);
	if (p == nullptr)
		return ENOMEM;
	char *q = (char *)(((uintptr_t)p + 2 * PAGE_SIZE - 1) & ~(uintptr_t)(PAGE_SIZE - 1));
	struct dma_head *h = (struct dma_head *)(q - sizeof(struct dma_head));
	h->p = p;
	h->size = all;
	segs[0].ds_addr = pa_of(q);
	segs[0].ds_len = size;
	*rsegs = 1;
	return 0;
}

void
t_free(bus_dma_tag_t, bus_dma_segment_t *segs, int)
{
	char *q = (char *)(KVA + segs[0].ds_addr);
	struct dma_head *h = (struct dma_head *)(q - sizeof(struct dma_head));
	kmem_free(h->p, h->size);
}

// The nth mapping or loading of memory fails (0: none).
int fail_map, fail_load;

int
t_map(bus_dma_tag_t, bus_dma_segment_t *segs, int, size_t, void **kva, int)
{
	if (fail_map != 0 && --fail_map == 0)
		return ENOMEM;
	*kva = (void *)(KVA + segs[0].ds_addr);
	return 0;
}

void t_unmap(bus_dma_tag_t, void *, size_t) {}

int
t_load(bus_dma_tag_t, bus_dmamap_t map, void *buf, bus_size_t len, struct proc *, int)
{
	if (fail_load != 0 && --fail_load == 0)
		return ENOMEM;
	if (len > map->_dm_size || len > map->dm_maxsegsz * (bus_size_t)map->_dm_segcnt)
		return EFBIG;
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

// The last syncs, for the descriptors a test hands the unit.
struct sync_rec {
	bus_dmamap_t map;
	bus_addr_t off;
	bus_size_t len;
	int ops;
};
sync_rec syncs[64];
unsigned nsyncs;

void
t_sync(bus_dma_tag_t, bus_dmamap_t map, bus_addr_t off, bus_size_t len, int ops)
{
	syncs[nsyncs++ % 64] = {map, off, len, ops};
}

size_t
map_bytes(int nsegs)
{
	return sizeof(struct arm32_bus_dmamap) + sizeof(bus_dma_segment_t) * (size_t)(nsegs - 1);
}

int
t_create(bus_dma_tag_t, bus_size_t size, int nsegs, bus_size_t maxsegsz, bus_size_t, int,
    bus_dmamap_t *mapp)
{
	dma_creates++;
	if (nsegs < 1 || size == 0 || maxsegsz == 0)
		return EINVAL;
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

extern struct cfattach mvgbe_ca;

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

namespace {

uint32_t
port_reg(uint32_t off)
{
	return (uint32_t)reg(0x2400 + off);
}

void
port_write(struct mvgbe_softc *sc, bus_size_t off, uint32_t v)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, off, v);
}

struct mvgbec_softc *
controller_of(struct mvgbe_softc *sc)
{
	return (struct mvgbec_softc *)device_private(device_parent(sc->sc_dev));
}

int
count_jpool(const struct mvgbe_softc *sc, bool in_use)
{
	int n = 0;
	const struct mvgbe_jpool_entry *e;
	if (in_use) {
		LIST_FOREACH(e, &sc->sc_jinuse_listhead, jpool_entries)
			n++;
	} else {
		LIST_FOREACH(e, &sc->sc_jfree_listhead, jpool_entries)
			n++;
	}
	return n;
}

// The unit's byte of a filter table.
int
table_byte(uint32_t table, unsigned i)
{
	return (int)((uint32_t)reg(0x3400 + table + (i & ~3u)) >> (8 * (i % 4)) & 0xff);
}

} // namespace

// What attach leaves: the address from the MAC registers byte by byte, the
// interface's flags, capabilities and queue limit, full access through the
// one window, the controller's flags for its model, and the jumbo pool with
// one entry in use and 383 free.
KTEST(mvgbe_port, attach_takes_the_address_from_the_mac_registers)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const uint32_t hi = port_reg(0x018), lo = port_reg(0x014);
	const uint8_t want[6] = {(uint8_t)(hi >> 24), (uint8_t)(hi >> 16), (uint8_t)(hi >> 8),
	    (uint8_t)hi, (uint8_t)(lo >> 8), (uint8_t)lo};
	KT_EXPECT(hi != 0 || lo != 0);
	KT_EXPECT_EQ(memcmp(sc->sc_enaddr, want, 6), 0);
	KT_EXPECT_EQ(memcmp(CLLADDR(ifp->if_sadl), want, 6), 0);
	KT_EXPECT_EQ((uint16_t)(ifp->if_flags & ~IFF_UP), 0x8802);
	KT_EXPECT_EQ(ifp->if_capabilities, 0x3700);
	KT_EXPECT_EQ(sc->sc_ethercom.ec_capabilities, 0x5);
	KT_EXPECT_EQ(ifp->if_snd.ifq_maxlen, 256);
	KT_EXPECT_EQ(reg(0x2294), 0x3);	// window 0: read and write
	KT_EXPECT_EQ(mvsoc_model(), 0x5182);
	KT_EXPECT_EQ(controller_of(sc)->sc_flags, 0x2);
	KT_EXPECT_EQ(count_jpool(sc, true), 1);
	KT_EXPECT_EQ(count_jpool(sc, false), 383);
	KT_EXPECT_EQ(sc->sc_mii.mii_media.ifm_cur->ifm_media, IFM_ETHER | IFM_AUTO);
}

// The port matches only with an address in its MAC registers.
KTEST(mvgbe_port, a_port_matches_only_with_a_programmed_address)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct mvgbec_softc *csc = controller_of(sc);
	const uint32_t hi = port_reg(0x018), lo = port_reg(0x014);
	static const struct {
		uint32_t hi, lo;
		int match;
	} cases[] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 1}, {0x00505400, 0x1234, 1}};
	for (const auto &k : cases) {
		port_write(sc, 0x018, k.hi);
		port_write(sc, 0x014, k.lo);
		struct mvsoc_attach_args mva;
		memset(&mva, 0, sizeof(mva));
		mva.mva_name = "mvgbe";
		mva.mva_iot = csc->sc_iot;
		mva.mva_ioh = csc->sc_ioh;
		mva.mva_unit = 0;
		KT_EXPECT_EQ(mvgbe_ca.ca_match(device_parent(sc->sc_dev), nullptr, &mva), k.match);
	}
	port_write(sc, 0x018, hi);
	port_write(sc, 0x014, lo);
}

// Initialisation writes every register it owns with its value, whatever
// the register held, leaves queue 0's token bucket to the unit on this
// model, links both rings into circles and hands every receive descriptor
// over; stop undoes the masks, the queues and the port enable and returns
// every receive buffer to the pool.
KTEST(mvgbe_port, initialisation_programs_the_port_and_stop_undoes_it)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	port_write(sc, 0x058, 0x5555);	// MTU
	port_write(sc, 0x004, 0x77);	// configuration extension
	port_write(sc, 0x300, 0x1234);	// queue 0 token bucket: not the driver's
	port_write(sc, 0x304, 0x5678);
	port_write(sc, 0x04C, 0x10);
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	static const struct {
		uint32_t off, value;
	} regs[] = {
		{0x000, 0x02000000}, {0x004, 0}, {0x01C, 0x01000038}, {0x03C, 0x00260609},
		{0x04C, 0x18}, {0x058, 0}, {0x068, 0x0007ffff}, {0x06C, 0x00100101}, {0x074, 0},
		{0x0DC, 1}, {0x300, 0x1234}, {0x304, 0x5678},
	};
	for (const auto &r : regs)
		if (port_reg(r.off) != r.value) {
			printf("register 0x%x: 0x%x, want 0x%x\n", r.off, port_reg(r.off), r.value);
			ktest_fail(__FILE__, __LINE__, "an initial register value");
		}
	for (uint32_t q = 1; q < 8; q++) {
		KT_EXPECT_EQ(port_reg(0x300 + 16 * q), 0x3fffffffu);
		KT_EXPECT_EQ(port_reg(0x304 + 16 * q), 0xffff7fffu);
		KT_EXPECT_EQ(port_reg(0x308 + 16 * q), 0xfc0000ffu);
	}
	KT_EXPECT_EQ(port_reg(0x280) & 0xff, 1u);	// link: receive queue 0 on
	const bus_addr_t ring = sc->sc_ring_map->dm_segs[0].ds_addr;
	KT_EXPECT_EQ(port_reg(0x20C), (uint32_t)(ring + 32 * 256));
	KT_EXPECT_EQ(port_reg(0x2C0), (uint32_t)ring);
	// Unicast table: the byte of the address's low nibble, nothing else.
	for (unsigned i = 0; i < 16; i++)
		KT_EXPECT_EQ(table_byte(0x200, i), i == (sc->sc_enaddr[5] & 0xfu) ? 1 : 0);
	int bad_tx = 0, bad_rx = 0;
	const bus_addr_t jumbo = sc->sc_rx_jumbo_map->dm_segs[0].ds_addr;
	for (int i = 0; i < 256; i++) {
		const struct mvgbe_tx_desc *t = &sc->sc_rdata->mvgbe_tx_ring[i];
		if (t->cmdsts != 0 || t->bytecnt != 0 || t->bufptr != 0 || t->l4ichk != 0 ||
		    t->nextdescptr != (uint32_t)(ring + 32 * ((i + 1) % 256)))
			bad_tx++;
		const struct mvgbe_rx_desc *r = &sc->sc_rdata->mvgbe_rx_ring[i];
		if (r->cmdsts != 0xA0000000u || r->bufsize != 9024 || r->bufptr % 32 != 0 ||
		    r->bufptr < jumbo || r->bufptr >= jumbo + MVGBE_JMEM ||
		    r->nextdescptr != (uint32_t)(ring + 32 * 256 + 32 * ((i + 1) % 256)) ||
		    sc->sc_rx_chain[i].mvgbe_mbuf == nullptr)
			bad_rx++;
	}
	KT_EXPECT_EQ(bad_tx, 0);
	KT_EXPECT_EQ(bad_rx, 0);
	KT_EXPECT_EQ(count_jpool(sc, false), 383 - 256);

	// A frame held in the ring keeps the transmit queue active until stop.
	hw_test_hook("orion.gbe_tx_stall", 1);
	IF_ENQUEUE(&ifp->if_snd, packet(1, 60));
	ifp->if_start(ifp);
	KT_EXPECT_EQ(port_reg(0x048) & 1, 1u);
	hw_test_hook("orion.gbe_tx_stall", 0);
	bus_space_write_4(sc->sc_iot, controller_of(sc)->sc_ioh, 0x2080, 0xff);
	bus_space_write_4(sc->sc_iot, controller_of(sc)->sc_ioh, 0x2084, 0xff);
	ifp->if_stop(ifp, 0);
	KT_EXPECT_EQ(port_reg(0x068), 0u);
	KT_EXPECT_EQ(port_reg(0x06C), 0u);
	KT_EXPECT_EQ(port_reg(0x03C) & 0x401, 0u);
	KT_EXPECT_EQ(port_reg(0x280) & 0xff, 0u);
	KT_EXPECT_EQ(port_reg(0x048) & 1, 0u);
	KT_EXPECT_EQ(reg(0x2080), 0);
	KT_EXPECT_EQ(reg(0x2084), 0);
	KT_EXPECT_EQ(ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE), 0);
	KT_EXPECT_EQ(count_jpool(sc, false), 383);
	int held = 0;
	for (int i = 0; i < 256; i++)
		held += sc->sc_rx_chain[i].mvgbe_mbuf != nullptr;
	KT_EXPECT_EQ(held, 0);
}

// A link change turns both queues on or off; without link a packet waits in
// the queue and goes out when the link returns.
KTEST(mvgbe_port, link_changes_turn_the_queues_on_and_off)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	hw_test_hook("orion.gbe_cable", 0);
	interrupt(sc);
	KT_EXPECT_EQ(port_reg(0x280) & 0xff, 0u);
	KT_EXPECT_EQ(port_reg(0x044) & 0x2, 0u);
	const int64_t sent = hw_test_hook("orion.gbe_tx_frames", 0);
	IF_ENQUEUE(&ifp->if_snd, packet(1, 60));
	ifp->if_start(ifp);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 1);
	KT_EXPECT_EQ(sc->sc_tx_cnt, 0);
	hw_test_hook("orion.gbe_cable", 1);
	interrupt(sc);
	KT_EXPECT_EQ(port_reg(0x280) & 0xff, 1u);
	interrupt(sc);	// the packet the link change started
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 0);
	KT_EXPECT_EQ(hw_test_hook("orion.gbe_tx_frames", 0), sent + 1);
	KT_EXPECT_EQ(mvgbe_intr(sc), 0);	// nothing pending: not claimed
	KT_ASSERT_EQ(hw_test_hook("orion.gbe_rx", 60), 1);
	delay(100);
	KT_EXPECT_EQ(mvgbe_intr(sc), 1);

	// A frame already in the ring when the link goes: the link's return
	// restarts the transmit queue by itself.
	hw_test_hook("orion.gbe_tx_stall", 1);
	IF_ENQUEUE(&ifp->if_snd, packet(1, 60));
	ifp->if_start(ifp);
	KT_ASSERT_EQ(sc->sc_tx_cnt, 1);
	hw_test_hook("orion.gbe_cable", 0);
	interrupt(sc);
	hw_test_hook("orion.gbe_tx_stall", 0);
	interrupt(sc);
	KT_EXPECT_EQ(hw_test_hook("orion.gbe_tx_frames", 0), sent + 1);
	hw_test_hook("orion.gbe_cable", 1);
	interrupt(sc);
	interrupt(sc);
	KT_EXPECT_EQ(hw_test_hook("orion.gbe_tx_frames", 0), sent + 2);
	KT_EXPECT_EQ(sc->sc_tx_cnt, 0);
}

// A packet in three segments: the first descriptor handed over last and
// synchronised, the middle one owned only, the last closing the frame; the
// completion status of each error code; and the checksum request without a
// header length (five words).
KTEST(mvgbe_port, descriptors_of_a_chain_and_the_completion_error_codes)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	hw_test_hook("orion.gbe_tx_stall", 1);
	struct mbuf *m = packet(3, 40);
	IF_ENQUEUE(&ifp->if_snd, m);
	nsyncs = 0;
	ifp->if_start(ifp);
	KT_ASSERT_EQ(sc->sc_tx_cnt, 3);
	const struct mvgbe_tx_desc *d = sc->sc_rdata->mvgbe_tx_ring;
	KT_EXPECT_EQ(d[0].cmdsts, 0x80600000u);
	KT_EXPECT_EQ(d[1].cmdsts, 0x80000000u);
	KT_EXPECT_EQ(d[2].cmdsts, 0x80980000u);
	struct mbuf *n = m;
	for (int i = 0; i < 3; i++, n = n->m_next) {
		KT_EXPECT_EQ(d[i].bytecnt, 40);
		KT_EXPECT_EQ(d[i].bufptr, (uint32_t)pa_of(mtod(n, char *)));
	}
	KT_EXPECT(sc->sc_tx_chain[2].mvgbe_mbuf == m);
	KT_EXPECT(sc->sc_tx_chain[0].mvgbe_mbuf == nullptr);
	KT_EXPECT_EQ(sc->sc_tx_prod, 3);
	// Every descriptor of the chain is synchronised for the unit.
	for (bus_addr_t off = 0; off < 96; off += 32) {
		bool synced = false;
		for (unsigned i = 0; i < nsyncs && i < 64; i++)
			if (syncs[i].map == sc->sc_ring_map && syncs[i].off == off &&
			    syncs[i].len == 32 && (syncs[i].ops & BUS_DMASYNC_PREWRITE))
				synced = true;
		if (!synced)
			ktest_fail(__FILE__, __LINE__, "a descriptor of the chain not synchronised");
	}

	// Each descriptor closed by hand with an error code; the watchdog reaps.
	static const struct {
		uint32_t code;
		u_long collisions, oerrors;
	} codes[] = {{0, 1, 0}, {1, 0, 1}, {2, 1, 0}, {3, 0, 0}};
	int idx = 0;
	ifp->if_watchdog(ifp);	// the soft stage: nothing reaped yet
	for (int i = 0; i < 3; i++)
		sc->sc_rdata->mvgbe_tx_ring[i].cmdsts &= ~0x80000000u;
	ifp->if_watchdog(ifp);
	KT_EXPECT_EQ(sc->sc_tx_cnt, 0);
	KT_EXPECT_EQ(ifp->if_opackets, 1u);
	idx = sc->sc_tx_prod;
	for (const auto &k : codes) {
		const u_long col = ifp->if_collisions, oerr = ifp->if_oerrors, out = ifp->if_opackets;
		IF_ENQUEUE(&ifp->if_snd, packet(1, 60));
		ifp->if_start(ifp);
		KT_ASSERT_EQ(sc->sc_tx_cnt, 1);
		struct mvgbe_tx_desc *t = &sc->sc_rdata->mvgbe_tx_ring[idx];
		t->cmdsts = 0x00100000u | 0x1 | k.code << 1;
		ifp->if_watchdog(ifp);
		KT_EXPECT_EQ(sc->sc_tx_cnt, 0);
		KT_EXPECT_EQ(ifp->if_collisions - col, k.collisions);
		KT_EXPECT_EQ(ifp->if_oerrors - oerr, k.oerrors);
		KT_EXPECT_EQ(ifp->if_opackets - out, 1u);
		KT_EXPECT_EQ(ifp->if_timer, 0);
		idx = (idx + 1) % 256;
	}

	struct mbuf *c = packet(1, 60);
	c->m_pkthdr.csum_flags = M_CSUM_IPv4 | M_CSUM_TCPv4;
	c->m_pkthdr.csum_data = 0;
	IF_ENQUEUE(&ifp->if_snd, c);
	ifp->if_start(ifp);
	const uint32_t cmd = sc->sc_rdata->mvgbe_tx_ring[idx].cmdsts;
	KT_EXPECT_EQ(cmd & 0x0007fc00u, 0x00062c00u);	// IP, L4 (TCP), five words, not a fragment
	hw_test_hook("orion.gbe_tx_stall", 0);
}

// A segment of 1 to 8 bytes at an address not a multiple of 8, the first
// or a later one, makes the chain one copy; 9 bytes, or 8 at an aligned
// address, go as they are.
KTEST(mvgbe_port, short_misaligned_segments_are_compacted)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	hw_test_hook("orion.gbe_tx_stall", 1);
	static const struct {
		int len, skew, descriptors, seg;
	} cases[] = {{1, 1, 1, 1}, {8, 3, 1, 1}, {9, 3, 3, 1}, {8, 0, 3, 1}, {8, 8, 3, 1},
	    {4, 3, 1, 0}};
	for (const auto &k : cases) {
		struct mbuf *m = packet(3, 64);
		struct mbuf *short_seg = k.seg == 0 ? m : m->m_next;
		short_seg->m_data = mtod(short_seg, char *) + k.skew;
		short_seg->m_len = k.len;
		m->m_pkthdr.len = 128 + k.len;
		const int before = sc->sc_tx_cnt;
		IF_ENQUEUE(&ifp->if_snd, m);
		ifp->if_start(ifp);
		if (sc->sc_tx_cnt - before != k.descriptors) {
			printf("%d bytes at +%d: %d descriptors\n", k.len, k.skew, sc->sc_tx_cnt - before);
			ktest_fail(__FILE__, __LINE__, "segments compacted or not");
		}
	}
	hw_test_hook("orion.gbe_tx_stall", 0);
}

// Requests: media through the port's media record, a group joined through
// the Ethernet layer reprogrammed at once when running; flag changes the
// port cannot follow without a reset.
KTEST(mvgbe_port, requests_and_flag_changes)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	struct ifmediareq ifmr;
	memset(&ifmr, 0, sizeof(ifmr));
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCGIFMEDIA, &ifmr), 0);
	KT_EXPECT_EQ(ifmr.ifm_current, IFM_ETHER | IFM_AUTO);

	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_addr.sa_len = sizeof(ifr.ifr_addr);
	ifr.ifr_addr.sa_family = AF_UNSPEC;
	static const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x42};
	memcpy(ifr.ifr_addr.sa_data, group, 6);
	KT_EXPECT_EQ(table_byte(0x000, 0x42), 0);
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCADDMULTI, &ifr), 0);
	KT_EXPECT_EQ(table_byte(0x000, 0x42), 1);
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCDELMULTI, &ifr), 0);
	KT_EXPECT_EQ(table_byte(0x000, 0x42), 0);

	// All multicast: every byte of both tables; without the broadcast
	// flag, broadcasts are refused.
	(void)sc->sc_ethercom.ec_ifflags_cb(&sc->sc_ethercom);
	ifp->if_flags |= IFF_ALLMULTI;
	mvgbe_filter_setup(sc);
	int ones = 0;
	for (unsigned i = 0; i < 256; i++)
		ones += table_byte(0x000, i) + table_byte(0x100, i);
	KT_EXPECT_EQ(ones, 512);
	ifp->if_flags &= ~(IFF_ALLMULTI | IFF_BROADCAST);
	mvgbe_filter_setup(sc);
	KT_EXPECT_EQ(port_reg(0x000) & 0x381, 0x380u);
	ifp->if_flags |= IFF_BROADCAST;
	mvgbe_filter_setup(sc);
	KT_EXPECT_EQ(port_reg(0x000) & 0x381, 0u);

	(void)sc->sc_ethercom.ec_ifflags_cb(&sc->sc_ethercom);
	static const struct {
		int flag, result;
	} flags[] = {{IFF_DEBUG, 0}, {IFF_ALLMULTI, 0}, {IFF_BROADCAST, 0}, {IFF_LINK0, ENETRESET},
	    {IFF_NOARP, ENETRESET}, {IFF_UP, ENETRESET}, {IFF_PROMISC, 0}};
	for (const auto &k : flags) {
		ifp->if_flags ^= k.flag;
		KT_EXPECT_EQ(sc->sc_ethercom.ec_ifflags_cb(&sc->sc_ethercom), k.result);
		KT_EXPECT_EQ(sc->sc_ethercom.ec_ifflags_cb(&sc->sc_ethercom), 0);	// saved
		ifp->if_flags ^= k.flag;
		(void)sc->sc_ethercom.ec_ifflags_cb(&sc->sc_ethercom);
	}
}

// The other table's index: CRC-8 with polynomial 0x07 from 0, whose
// published check value over "123456789" is 0xF4.
KTEST(mvgbe_port, the_group_hash_is_crc8_over_the_address)
{
	KT_EXPECT_EQ(mvgbe_crc8((const uint8_t *)"123456789", 9), 0xF4);
	KT_EXPECT_EQ(mvgbe_crc8((const uint8_t *)"", 0), 0);
	const uint8_t one[1] = {0x01};
	KT_EXPECT_EQ(mvgbe_crc8(one, 1), 0x07);
}

namespace {

struct mbuf *held[200];
int nheld;

void
hold_input(struct ifnet *, struct mbuf *m)
{
	last_len = m->m_pkthdr.len;
	frames_in++;
	if (nheld < 200)
		held[nheld++] = m;
	else
		m_freem(m);
}

} // namespace

// Frames the stack keeps hold their pool buffers; with the pool empty a
// frame is copied into ordinary mbufs and its buffer stays in the ring,
// and buffers freed later return to the pool.
KTEST(mvgbe_port, an_empty_pool_copies_frames_instead_of_dropping_them)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	ifp->if_input = hold_input;
	KT_ASSERT_EQ(count_jpool(sc, false), 127);
	for (int i = 0; i < 127; i++) {
		KT_ASSERT_EQ(hw_test_hook("orion.gbe_rx", 100), 1);
		interrupt(sc);
	}
	KT_EXPECT_EQ(nheld, 127);
	KT_EXPECT_EQ(count_jpool(sc, false), 0);
	for (int i = 0; i < nheld; i++)
		KT_EXPECT(held[i]->m_flags & M_EXT);
	const int idx = sc->sc_rx_prod;
	struct mbuf *slot = sc->sc_rx_chain[idx].mvgbe_mbuf;
	const u_long errs = ifp->if_ierrors;
	KT_ASSERT_EQ(hw_test_hook("orion.gbe_rx", 1512), 1);
	interrupt(sc);
	KT_EXPECT_EQ(nheld, 128);
	KT_EXPECT_EQ(last_len, 1512);
	KT_EXPECT_EQ(ifp->if_ierrors, errs);
	struct mbuf *copy = held[127];
	KT_EXPECT(copy != slot);
	KT_EXPECT(sc->sc_rx_chain[idx].mvgbe_mbuf == slot);	// back in its slot
	KT_EXPECT_EQ(sc->sc_rdata->mvgbe_rx_ring[idx].cmdsts, 0xA0000000u);
	KT_EXPECT_EQ(m_length(copy), 1512);
	uint8_t head[15];
	m_copydata(copy, 0, sizeof(head), head);
	KT_EXPECT_EQ(memcmp(head, sc->sc_enaddr, 6), 0);
	KT_EXPECT_EQ(head[12] << 8 | head[13], 0x88b5);
	KT_EXPECT_EQ(head[14], 0x5a);
	for (int i = 0; i < nheld; i++)
		m_freem(held[i]);
	nheld = 0;
	KT_EXPECT_EQ(count_jpool(sc, false), 127);
}

// A receive buffer returned from outside the pool's slots.
KTEST(mvgbe_port, DISABLED_a_buffer_past_the_pool_panics)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	ktest_console_to_host();
	struct mbuf *m = sc->sc_rx_chain[0].mvgbe_mbuf;
	m_ext_free_fn *fn = m->m_ext.ext_free;
	fn(nullptr, (char *)sc->sc_jumbo_buf + 384 * 9024, 9024, sc);
}

namespace {

struct reg_write {
	uint32_t off, val;
};

// The unit's register writes since the log started, SMI commands left
// out (the PHY's own sequence), compared with a hand-written list.
void
expect_writes(const char *what, const reg_write *want, int n, bool prefix = false)
{
	int at = 0;
	const int64_t count = hw_test_hook("orion.gbe_log_count", 0);
	bool bad = false;
	for (int64_t i = 0; i < count; i++) {
		const uint32_t off = (uint32_t)hw_test_hook("orion.gbe_log_off", i);
		const uint32_t val = (uint32_t)hw_test_hook("orion.gbe_log_val", i);
		if (off == 0x2004)
			continue;
		if (prefix && at == n)
			break;
		if (at >= n || want[at].off != off || want[at].val != val) {
			printf("%s: write %d is 0x%x = 0x%x, want 0x%x = 0x%x\n", what, at, off, val,
			    at < n ? want[at].off : 0, at < n ? want[at].val : 0);
			bad = true;
			break;
		}
		at++;
	}
	if (!bad && at != n) {
		printf("%s: %d writes, want %d\n", what, at, n);
		bad = true;
	}
	if (bad)
		ktest_fail(__FILE__, __LINE__, what);
}

} // namespace

// Stop turns the queues off only when they run, then the port's
// transmit and the port itself, then every mask and cause of the unit and
// the port, in that order and nothing else; initialisation, after its own
// stop, writes its registers in order with the coalescing values, starts
// the queues on link and unmasks last.
KTEST(mvgbe_port, stop_and_initialisation_write_their_registers_in_order)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const int rximt = mvgbe_rximt, tximt = mvgbe_tximt;
	mvgbe_rximt = 0x12;
	mvgbe_tximt = 0x345;
	const uint32_t psc1 = port_reg(0x04C);
	hw_test_hook("orion.gbe_log", 1);
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	const uint32_t ring = (uint32_t)sc->sc_ring_map->dm_segs[0].ds_addr;
	reg_write init[64] = {
		// its stop, with nothing running
		{0x243C, 0}, {0x243C, 0}, {0x2084, 0}, {0x2080, 0}, {0x2460, 0}, {0x2464, 0},
		{0x2468, 0}, {0x246C, 0},
		{0x2464, 0}, {0x2460, 0}, {0x2458, 0}, {0x243C, 0x00260608}, {0x244C, psc1 | 0x8},
		{0x24DC, 1}, {0x260C, ring + 32 * 256}, {0x26C0, ring},
	};
	int n = 16;
	for (uint32_t q = 1; q < 8; q++) {
		init[n++] = {0x2700 + 16 * q, 0x3fffffff};
		init[n++] = {0x2704 + 16 * q, 0xffff7fff};
		init[n++] = {0x2708 + 16 * q, 0xfc0000ff};
	}
	static const reg_write tail[] = {
		{0x2400, 0x02000000}, {0x2404, 0}, {0x241C, 0x01001238}, {0x2474, 0x3450},
		{0x2400, 0x02000000},	// the filter's: broadcasts taken
		{0x243C, 0x00260609}, {0x2680, 1}, {0x2448, 1}, {0x2468, 0x0007ffff},
		{0x246C, 0x00100101},
	};
	for (const auto &w : tail)
		init[n++] = w;
	expect_writes("initialisation", init, n);
	mvgbe_rximt = rximt;
	mvgbe_tximt = tximt;

	// A frame held in the ring keeps the transmit queue on.
	hw_test_hook("orion.gbe_tx_stall", 1);
	IF_ENQUEUE(&ifp->if_snd, packet(1, 60));
	ifp->if_start(ifp);
	KT_ASSERT_EQ(port_reg(0x048) & 1, 1u);
	hw_test_hook("orion.gbe_log", 1);
	ifp->if_stop(ifp, 0);
	static const reg_write stop[] = {
		{0x2680, 0x100}, {0x2448, 0x100}, {0x243C, 0x00260209}, {0x243C, 0x00260208},
		{0x2084, 0}, {0x2080, 0}, {0x2460, 0}, {0x2464, 0}, {0x2468, 0}, {0x246C, 0},
	};
	expect_writes("stop with both queues on", stop, 10);
	hw_test_hook("orion.gbe_tx_stall", 0);

	hw_test_hook("orion.gbe_log", 1);
	ifp->if_stop(ifp, 0);
	static const reg_write again[] = {
		{0x243C, 0x00260208}, {0x243C, 0x00260208}, {0x2084, 0}, {0x2080, 0}, {0x2460, 0},
		{0x2464, 0}, {0x2468, 0}, {0x246C, 0},
	};
	expect_writes("stop with the queues off", again, 8);
	hw_test_hook("orion.gbe_log", 0);
}

// The other controller kind (flags 0x1) has no MTU register and owns the
// token buckets: queue 0's filled, the other seven's cleared, no
// arbitration writes.
KTEST(mvgbe_port, initialisation_on_the_other_controller_kind)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct mvgbec_softc *csc = controller_of(sc);
	const int flags = csc->sc_flags;
	csc->sc_flags = 0x1;
	const uint32_t psc1 = port_reg(0x04C);
	hw_test_hook("orion.gbe_log", 1);
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	const uint32_t ring = (uint32_t)sc->sc_ring_map->dm_segs[0].ds_addr;
	reg_write init[64] = {
		{0x243C, 0}, {0x243C, 0}, {0x2084, 0}, {0x2080, 0}, {0x2460, 0}, {0x2464, 0},
		{0x2468, 0}, {0x246C, 0},
		{0x2464, 0}, {0x2460, 0}, {0x243C, 0x00260608}, {0x244C, psc1 | 0x8},
		{0x24DC, 1}, {0x260C, ring + 32 * 256}, {0x26C0, ring},
		{0x2700, 0x3fffffff}, {0x2704, 0x03ffffff},
	};
	int n = 17;
	for (uint32_t q = 1; q < 8; q++) {
		init[n++] = {0x2700 + 16 * q, 0};
		init[n++] = {0x2704 + 16 * q, 0};
	}
	static const reg_write tail[] = {
		{0x2400, 0x02000000}, {0x2404, 0}, {0x241C, 0x01000038}, {0x2474, 0},
		{0x2400, 0x02000000}, {0x243C, 0x00260609}, {0x2680, 1}, {0x2448, 1},
		{0x2468, 0x0007ffff}, {0x246C, 0x00100101},
	};
	for (const auto &w : tail)
		init[n++] = w;
	expect_writes("initialisation", init, n);
	hw_test_hook("orion.gbe_log", 0);
	csc->sc_flags = flags;
}

// Attach on a port of its own, every no-wait request of its own failed in
// turn: the ring's memory and map, each transmit map and its entry, the
// buffer pool's memory and map and each pool entry. Each failure ends the
// attach at once (no later request), with what it took given back and the
// interface left unset; without a DMA tag nothing is asked for.
KTEST(mvgbe_port, attach_gives_back_what_it_took_when_a_request_fails)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct mvgbec_softc *csc = controller_of(sc);
	struct mvgbe_softc *other = (struct mvgbe_softc *)kmem_zalloc(sizeof(*other), KM_SLEEP);
	struct device *dev = (struct device *)kmem_zalloc(sizeof(*dev), KM_SLEEP);
	strlcpy(dev->dv_xname, "mvgbe9", sizeof(dev->dv_xname));
	dev->dv_parent = device_parent(sc->sc_dev);
	dev->dv_private = other;
	struct mvsoc_attach_args mva;
	memset(&mva, 0, sizeof(mva));
	mva.mva_name = "mvgbe";
	mva.mva_model = mvsoc_model();
	mva.mva_iot = csc->sc_iot;
	mva.mva_ioh = csc->sc_ioh;
	mva.mva_unit = 0;
	mva.mva_irq = -1;	// no handler for a port that never runs

	mva.mva_dmat = nullptr;
	ktest_allocfail_nth(1);
	mvgbe_ca.ca_attach(dev->dv_parent, dev, &mva);
	KT_EXPECT_EQ(ktest_allocfail_seen(), 0u);
	(void)ktest_allocfail_off();
	KT_EXPECT(other->sc_ethercom.ec_if.if_softc == nullptr);

	mva.mva_dmat = &mvsoc_bus_dma_tag;
	// The address is read before anything is asked for: each of its six
	// bytes from its own place in the two registers.
	const uint32_t hi = port_reg(0x018), lo = port_reg(0x014);
	port_write(sc, 0x018, 0x0211a2b3);
	port_write(sc, 0x014, 0xffffc4d5);
	ktest_allocfail_nth(1);
	mvgbe_ca.ca_attach(dev->dv_parent, dev, &mva);
	(void)ktest_allocfail_off();
	static const uint8_t want[6] = {0x02, 0x11, 0xa2, 0xb3, 0xc4, 0xd5};
	KT_EXPECT_EQ(memcmp(other->sc_enaddr, want, 6), 0);
	port_write(sc, 0x018, hi);
	port_write(sc, 0x014, lo);
	int bad = 0;
	char first[160] = "";
	// Ring 1, its map 2, transmit maps and entries 3-514, pool memory
	// 515, its map 516, pool entries 517-900.
	for (u_int n = 1; n <= 900; n++) {
		memset(other, 0, sizeof(*other));
		const struct ktest_mem_out before = ktest_mem_out();
		dma_allocs = dma_creates = 0;
		ktest_allocfail_nth(n);
		mvgbe_ca.ca_attach(dev->dv_parent, dev, &mva);
		const u_int seen = ktest_allocfail_seen();
		const u_int failed = ktest_allocfail_off();
		const struct ktest_mem_out now = ktest_mem_out();
		const int allocs = n < 515 ? 1 : 2;
		const int creates = n == 1 ? 0 : n == 2 ? 1 : n < 515 ? 2 + (int)(n - 3) / 2 :
		    n == 515 ? 257 : 258;
		if (seen != n || failed != 1 || now.kmem != before.kmem ||
		    dma_allocs != allocs || dma_creates != creates ||
		    other->sc_ethercom.ec_if.if_softc != nullptr) {
			if (bad++ == 0)
				snprintf(first, sizeof(first), "request %u failed: %u seen, %u failed, "
				    "kmem %ld, %d allocs, %d maps", n, seen, failed,
				    (long)now.kmem - (long)before.kmem, dma_allocs, dma_creates);
		}
	}
	if (bad != 0)
		ktest_fail(__FILE__, __LINE__, first);

	// Mapping or loading the ring (the first of each) or the pool (the
	// second) fails: the same, with no request failed.
	static const struct {
		int map, load, allocs, creates;
	} steps[] = {{1, 0, 1, 0}, {0, 1, 1, 1}, {2, 0, 2, 257}, {0, 2, 2, 258}};
	for (const auto &k : steps) {
		memset(other, 0, sizeof(*other));
		const struct ktest_mem_out before = ktest_mem_out();
		dma_allocs = dma_creates = 0;
		fail_map = k.map;
		fail_load = k.load;
		mvgbe_ca.ca_attach(dev->dv_parent, dev, &mva);
		KT_EXPECT_EQ(fail_map, 0);
		KT_EXPECT_EQ(fail_load, 0);
		fail_map = fail_load = 0;
		KT_EXPECT_EQ(ktest_mem_out().kmem, before.kmem);
		KT_EXPECT_EQ(dma_allocs, k.allocs);
		KT_EXPECT_EQ(dma_creates, k.creates);
		KT_EXPECT(other->sc_ethercom.ec_if.if_softc == nullptr);
	}
	kmem_free(dev, sizeof(*dev));
	kmem_free(other, sizeof(*other));
}

// Each cause bit by itself, with a received frame and a sent one waiting:
// receive-buffer bits 0 and 10 take the frame, transmit-buffer bit 0 and
// transmit-end bit 8 of the extended causes reap the sent one, the link
// bit turns both queues on or off by the link and nothing else does;
// each cause read is written back inverted, once.
KTEST(mvgbe_port, interrupt_causes_bit_by_bit)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	static const struct {
		uint32_t ic, ice;
		bool link, rx, tx, queues;
	} cases[] = {
		{0x00000001, 0, true, true, false, false},
		{0x00000400, 0, true, true, false, false},
		{0x00000002, 0, true, false, false, false},
		{0x00000800, 0, true, false, false, false},
		{0x00000200, 0, true, false, false, false},
		{0, 0x00000001, true, false, true, false},
		{0, 0x00000100, true, false, true, false},
		{0, 0x00000002, true, false, false, false},
		{0, 0x00000200, true, false, false, false},
		{0, 0x00080000, true, false, false, false},
		{0, 0x00200000, true, false, false, false},
		{0, 0x00100000, true, false, false, true},
		{0, 0x00100000, false, false, false, true},
	};
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		// A frame in, a frame out, their causes cleared.
		hw_test_hook("orion.gbe_cable", 1);
		KT_ASSERT_EQ(hw_test_hook("orion.gbe_rx", 60), 1);
		IF_ENQUEUE(&ifp->if_snd, packet(1, 60));
		ifp->if_start(ifp);
		delay(100);
		KT_ASSERT_EQ(sc->sc_tx_cnt, 1);
		if (!k.link) {
			hw_test_hook("orion.gbe_cable", 0);
			delay(100);
		}
		port_write(sc, 0x060, 0);
		port_write(sc, 0x064, 0);
		hw_test_hook("orion.gbe_raise", (int64_t)((uint64_t)k.ice << 32 | k.ic));
		const int in = frames_in;
		hw_test_hook("orion.gbe_log", 1);
		KT_EXPECT_EQ(mvgbe_intr(sc), 1);
		reg_write want[4] = {{0x2464, ~k.ice}, {0x2460, ~k.ic}};
		int n = 2;
		if (k.queues) {
			want[n++] = {0x2680, k.link ? 1u : 0x100u};
			want[n++] = {0x2448, k.link ? 1u : 0x100u};
		}
		// Turning the transmit queue on ends it at once (nothing new to
		// send): the loop's next round reaps.
		expect_writes("the interrupt's writes", want, n, k.queues);
		hw_test_hook("orion.gbe_log", 0);
		KT_EXPECT_EQ(frames_in - in, k.rx ? 1 : 0);
		if (!k.queues)
			KT_EXPECT_EQ(sc->sc_tx_cnt, k.tx ? 0 : 1);
		if (!failed && ktest_failed())
			printf("causes 0x%x extended 0x%x\n", k.ic, k.ice);
		// Whatever is left goes.
		hw_test_hook("orion.gbe_cable", 1);
		hw_test_hook("orion.gbe_raise", (int64_t)((uint64_t)0x101 << 32 | 0x401));
		interrupt(sc);
		KT_ASSERT_EQ(sc->sc_tx_cnt, 0);
	}

	// Not running: the causes are taken and cleared, nothing received.
	KT_ASSERT_EQ(hw_test_hook("orion.gbe_rx", 60), 1);
	delay(100);
	ifp->if_flags &= ~IFF_RUNNING;
	const int in = frames_in;
	KT_EXPECT_EQ(mvgbe_intr(sc), 1);
	KT_EXPECT_EQ(frames_in, in);
	KT_EXPECT_EQ(port_reg(0x060), 0u);
	ifp->if_flags |= IFF_RUNNING;
	KT_EXPECT_EQ(mvgbe_intr(sc), 0);
	hw_test_hook("orion.gbe_raise", 0x401);
	KT_EXPECT_EQ(mvgbe_intr(sc), 1);
	KT_EXPECT_EQ(frames_in, in + 1);
}

// Every interface flag by itself: those the port follows without a reset
// (broadcast, debug, point-to-point, running, promiscuous, all multicast,
// output active, simplex) and the others, which ask for one. The
// multicast flag, the sign bit of the saved copy, is left out.
KTEST(mvgbe_port, each_flag_change_with_or_without_a_reset)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	(void)sc->sc_ethercom.ec_ifflags_cb(&sc->sc_ethercom);
	static const int quiet[] = {0x2, 0x4, 0x10, 0x40, 0x100, 0x200, 0x400, 0x800};
	for (int bit = 0; bit < 15; bit++) {
		bool q = false;
		for (int f : quiet)
			q |= f == 1 << bit;
		const int was = ifp->if_flags;
		ifp->if_flags ^= 1 << bit;
		const int r = sc->sc_ethercom.ec_ifflags_cb(&sc->sc_ethercom);
		if (r != (q ? 0 : ENETRESET)) {
			printf("flag 0x%x: %d\n", 1 << bit, r);
			ktest_fail(__FILE__, __LINE__, "a flag change");
		}
		KT_EXPECT_EQ(sc->sc_if_flags, (short)ifp->if_flags);
		ifp->if_flags = was;
		(void)sc->sc_ethercom.ec_ifflags_cb(&sc->sc_ethercom);
	}
}

// Output stays blocked while 254 descriptors are in use and opens at 253.
KTEST(mvgbe_port, output_opens_again_two_below_the_ring)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	hw_test_hook("orion.gbe_tx_stall", 1);
	for (int i = 0; i < 254; i++)
		IF_ENQUEUE(&ifp->if_snd, packet(1, 64));
	ifp->if_start(ifp);
	KT_ASSERT_EQ(sc->sc_tx_cnt, 254);
	ifp->if_flags |= IFF_OACTIVE;
	hw_test_hook("orion.gbe_raise", (int64_t)1 << 32);	// a transmit buffer done
	(void)mvgbe_intr(sc);
	KT_EXPECT_EQ(sc->sc_tx_cnt, 254);
	KT_EXPECT(ifp->if_flags & IFF_OACTIVE);
	sc->sc_rdata->mvgbe_tx_ring[0].cmdsts &= ~0x80000000u;
	hw_test_hook("orion.gbe_raise", (int64_t)1 << 32);
	(void)mvgbe_intr(sc);
	KT_EXPECT_EQ(sc->sc_tx_cnt, 253);
	KT_EXPECT_EQ(sc->sc_tx_cons, 1);
	KT_EXPECT_EQ(ifp->if_flags & IFF_OACTIVE, 0);
	hw_test_hook("orion.gbe_tx_stall", 0);
}

extern struct cfattach mvgbec_mbus_ca;

// The controller matches its own name at a real offset on a model it
// knows (the table's first and last included) and sets its 16 KiB window.
KTEST(mvgbe_port, the_controller_matches_known_models_only)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	static const struct {
		const char *name;
		bus_size_t offset;
		int model, match;
	} cases[] = {
		{"mvgbec", 0x70000, 0x5182, 1}, {"mvgbec", 0x70000, 0x6460, 1},
		{"mvgbec", 0x70000, 0x7820, 1}, {"mvgbec", 0x70000, 0x1234, 0},
		{"mvgbec", 0x70000, 0x7821, 0}, {"mvgbe", 0x70000, 0x5182, 0},
		{"mvgbec", (bus_size_t)-1, 0x5182, 0}, {"mvgbec", 0, 0x5182, 1},
	};
	struct cfdata cf;
	memset(&cf, 0, sizeof(cf));
	cf.cf_name = "mvgbec";
	for (const auto &k : cases) {
		struct mvsoc_attach_args mva;
		memset(&mva, 0, sizeof(mva));
		mva.mva_name = k.name;
		mva.mva_offset = k.offset;
		mva.mva_model = k.model;
		mva.mva_size = 0x123;
		const int m = mvgbec_mbus_ca.ca_match(nullptr, &cf, &mva);
		if (m != k.match || mva.mva_size != (k.match ? 0x4000u : 0x123u)) {
			printf("%s at 0x%lx, model 0x%x: %d, size 0x%lx\n", k.name,
			    (unsigned long)k.offset, k.model, m, (unsigned long)mva.mva_size);
			ktest_fail(__FILE__, __LINE__, "a controller match");
		}
	}
}

// The controller's DRAM windows, one for each chip select with memory in
// order, with its base, attribute, target and size, full access each, the
// rest disabled; a model without ports leaves the PHY addresses 0.
KTEST(mvgbe_port, the_controller_opens_a_window_per_chip_select)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct mvgbec_softc *csc = controller_of(sc);
	const uint32_t cs0 = bus_space_read_4(csc->sc_iot, dsc_base, 0x0);
	const uint32_t sr0 = bus_space_read_4(csc->sc_iot, dsc_base, 0x4);
	KT_ASSERT_EQ(sr0 & 1, 1u);
	const uint32_t base0 = cs0 & 0xff000000u, size0 = (sr0 & 0xff000000u) + 0x1000000;
	static const struct {
		uint32_t sr2, bare, epap;
	} cases[] = {{0, 0x38, 0x3f}, {0x01000001, 0x30, 0xff}};
	for (const auto &k : cases) {
		bus_space_write_4(csc->sc_iot, dsc_base, 0x08, 0x10000000);
		bus_space_write_4(csc->sc_iot, dsc_base, 0x0C, 0x0f000001);
		bus_space_write_4(csc->sc_iot, dsc_base, 0x10, 0x20000000);
		bus_space_write_4(csc->sc_iot, dsc_base, 0x14, k.sr2);
		bus_space_write_4(csc->sc_iot, dsc_base, 0x18, 0x40000000);
		bus_space_write_4(csc->sc_iot, dsc_base, 0x1C, 0x00000001);
		struct mvgbec_softc other;
		memset(&other, 0, sizeof(other));
		struct device dev;
		memset(&dev, 0, sizeof(dev));
		strlcpy(dev.dv_xname, "mvgbec9", sizeof(dev.dv_xname));
		dev.dv_private = &other;
		struct mvsoc_attach_args mva;
		memset(&mva, 0, sizeof(mva));
		mva.mva_name = "mvgbec";
		mva.mva_model = 0x1234;	// no ports
		mva.mva_iot = csc->sc_iot;
		mva.mva_ioh = csc->sc_ioh - 0x70000;
		mva.mva_offset = 0x70000;
		mva.mva_size = 0x4000;
		mva.mva_unit = -1;
		mva.mva_irq = -1;
		hw_test_hook("orion.gbe_log", 1);
		mvgbec_mbus_ca.ca_attach(nullptr, &dev, &mva);
		KT_EXPECT(other.sc_ioh == csc->sc_ioh);
		reg_write want[20] = {
			{0x2000, 0}, {0x2084, 0}, {0x2080, 0}, {0x2290, 0x3f},
			{0x2200, base0 | 0x0e00}, {0x2204, ((size0 - 1) >> 16) << 16},
			{0x2208, 0x10000d00}, {0x220C, 0x0fff0000},
		};
		int n = 8;
		if (k.sr2 != 0) {
			want[n++] = {0x2210, 0x20000b00};
			want[n++] = {0x2214, 0x01ff0000};
		}
		const uint32_t w = k.sr2 != 0 ? 3 : 2;	// chip select 3's window
		want[n++] = {0x2200 + 8 * w, 0x40000700};
		want[n++] = {0x2204 + 8 * w, 0x00ff0000};
		want[n++] = {0x2294, k.epap};
		want[n++] = {0x2290, k.bare};
		want[n++] = {0x2000, 0};
		expect_writes("the controller's windows", want, n);
		hw_test_hook("orion.gbe_log", 0);
	}
}

// Initialisation that runs out of mbufs at the first or the last receive
// slot fails with ENOBUFS and does not run; the buffers taken so far stay
// accounted for and the next initialisation and every stop after it
// leave the pool's counts where they were.
KTEST(mvgbe_port, initialisation_without_mbufs_and_the_pool_over_repeated_runs)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	static const u_int nth[] = {1, 2, 256};
	for (u_int k : nth) {
		ktest_allocfail_nth(k);
		const int error = ifp->if_init(ifp);
		(void)ktest_allocfail_off();
		KT_EXPECT_EQ(error, ENOBUFS);
		KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
		int held = 0;
		for (int i = 0; i < 256; i++)
			held += sc->sc_rx_chain[i].mvgbe_mbuf != nullptr;
		KT_EXPECT_EQ(held, (int)k - 1);
		KT_EXPECT_EQ(count_jpool(sc, false), 383 - ((int)k - 1));
		KT_EXPECT_EQ(count_jpool(sc, true), 1 + (int)k - 1);
	}
	for (int run = 0; run < 3; run++) {
		KT_ASSERT_EQ(ifp->if_init(ifp), 0);
		KT_EXPECT_EQ(count_jpool(sc, false), 127);
		KT_EXPECT_EQ(count_jpool(sc, true), 257);
		ifp->if_stop(ifp, 0);
		KT_EXPECT_EQ(count_jpool(sc, false), 383);
		KT_EXPECT_EQ(count_jpool(sc, true), 1);
	}
}

// A frame whose slot cannot get a new mbuf is copied out and its buffer
// stays in the slot; when the copy cannot be had either it is dropped as
// an input error, the slot handed back to the unit as it was.
KTEST(mvgbe_port, receive_when_requests_fail)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	static const struct {
		bool every;	// the copy fails too
		int taken;
	} cases[] = {{false, 1}, {true, 0}};
	for (const auto &k : cases) {
		const int idx = sc->sc_rx_prod;
		struct mbuf *slot = sc->sc_rx_chain[idx].mvgbe_mbuf;
		const uint32_t bufptr = sc->sc_rdata->mvgbe_rx_ring[idx].bufptr;
		const u_long errs = ifp->if_ierrors, in_packets = ifp->if_ipackets;
		const int in = frames_in;
		KT_ASSERT_EQ(hw_test_hook("orion.gbe_rx", 200), 1);
		delay(100);
		if (k.every)
			ktest_allocfail_from(1);
		else
			ktest_allocfail_nth(1);
		(void)mvgbe_intr(sc);
		(void)ktest_allocfail_off();
		KT_EXPECT_EQ(frames_in - in, k.taken);
		KT_EXPECT_EQ(ifp->if_ipackets - in_packets, (u_long)k.taken);
		KT_EXPECT_EQ(ifp->if_ierrors - errs, k.taken ? 0u : 1u);
		if (k.taken)
			KT_EXPECT_EQ(last_len, 200);
		KT_EXPECT(sc->sc_rx_chain[idx].mvgbe_mbuf == slot);
		KT_EXPECT_EQ(sc->sc_rdata->mvgbe_rx_ring[idx].cmdsts, 0xA0000000u);
		KT_EXPECT_EQ(sc->sc_rdata->mvgbe_rx_ring[idx].bufptr, bufptr);
		KT_EXPECT_EQ(sc->sc_rdata->mvgbe_rx_ring[idx].bufsize, 9024);
		KT_EXPECT_EQ(sc->sc_rx_prod, (idx + 1) % 256);
		KT_EXPECT_EQ(count_jpool(sc, false), 127);
	}
	const int in = frames_in;
	KT_ASSERT_EQ(hw_test_hook("orion.gbe_rx", 1512), 1);
	interrupt(sc);
	KT_EXPECT_EQ(frames_in, in + 1);
	KT_EXPECT_EQ(last_len, 1512);
}

// Stop's waits: for the receive queue to stop and for the transmit FIFO
// to empty, each 0x1000000 polls at most; an empty FIFO is read twice,
// and a second read that finds it busy sends the wait round again.
KTEST(mvgbe_port, stop_waits_for_the_queues_by_count)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	static const struct {
		bool rx_stuck;
		int64_t fifo_busy;
		int64_t rqc_reads, ps_reads;
	} cases[] = {
		{false, 0, 2, 2},
		{false, 5, 2, 7},
		{false, -1, 2, 4},
		{false, 0xffffff, 2, 0x1000001},
		{false, 0x1000000, 2, 0x1000000},
		{true, 0, 0x1000002, 2},
	};
	for (const auto &k : cases) {
		KT_ASSERT_EQ(ifp->if_init(ifp), 0);
		hw_test_hook("orion.gbe_rx_stuck", k.rx_stuck);
		hw_test_hook("orion.gbe_fifo_busy", k.fifo_busy);
		hw_test_hook("orion.gbe_reads", -1);
		ifp->if_stop(ifp, 0);
		const int64_t rqc = hw_test_hook("orion.gbe_reads", 0x280);
		const int64_t ps = hw_test_hook("orion.gbe_reads", 0x044);
		hw_test_hook("orion.gbe_rx_stuck", 0);
		hw_test_hook("orion.gbe_fifo_busy", 0);
		if (rqc != k.rqc_reads || ps != k.ps_reads) {
			printf("stuck %d, busy %lld: %lld queue reads, %lld status reads\n", k.rx_stuck,
			    (long long)k.fifo_busy, (long long)rqc, (long long)ps);
			ktest_fail(__FILE__, __LINE__, "stop's polls");
		}
		// Past the waits the port goes off all the same.
		KT_EXPECT_EQ(port_reg(0x03C) & 0x401, 0u);
		KT_EXPECT_EQ(port_reg(0x068), 0u);
	}
}

namespace {

// CRC-8 (x^8 + x^2 + x + 1, from 0) of the 48 address bits as one
// polynomial divided at once, independent of the driver's byte loop.
int
crc8_of(const uint8_t a[6])
{
	uint64_t v = 0;
	for (int i = 0; i < 6; i++)
		v = v << 8 | a[i];
	v <<= 8;	// times x^8
	for (int bit = 55; bit >= 8; bit--)
		if (v >> bit & 1)
			v ^= (uint64_t)0x107 << (bit - 8);
	return (int)(v & 0xff);
}

void
join(struct mvgbe_softc *sc, int family, const uint8_t *data, size_t len)
{
	struct sockaddr sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_len = sizeof(sa);
	sa.sa_family = (uint8_t)family;
	memcpy(sa.sa_data, data, len);
	KT_EXPECT_EQ(ether_addmulti(&sa, &sc->sc_ethercom), ENETRESET);
}

} // namespace

// The three filter tables byte by byte after groups at the special
// table's ends and in the other table (at their CRC-8, computed here),
// nothing written past the unicast table; a range of groups opens both
// tables whole.
KTEST(mvgbe_port, filter_tables_byte_by_byte)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	for (bus_size_t off = 0x210; off < 0x400; off += 4)
		bus_space_write_4(sc->sc_iot, sc->sc_dafh, off, 0xa5a5a5a5);
	static const uint8_t groups[][6] = {
		{0x01, 0x00, 0x5e, 0x00, 0x00, 0x00}, {0x01, 0x00, 0x5e, 0x00, 0x00, 0xff},
		{0x01, 0x00, 0x5e, 0x00, 0x01, 0x00}, {0x01, 0x00, 0x5f, 0x00, 0x00, 0x07},
		{0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, {0x03, 0x00, 0x00, 0x00, 0x00, 0x01},
	};
	const uint8_t known[6] = {0x01, 0x00, 0x5e, 0x7f, 0xff, 0xfa};
	KT_EXPECT_EQ(crc8_of(known), 0x0E);	// the division done by hand
	uint8_t other[256] = {};
	for (const auto &g : groups) {
		join(sc, AF_UNSPEC, g, 6);
		if (!(g[0] == 0x01 && g[1] == 0 && g[2] == 0x5e && g[3] == 0 && g[4] == 0))
			other[crc8_of(g)] = 1;
	}
	mvgbe_filter_setup(sc);
	int bad = 0;
	for (unsigned i = 0; i < 256; i++) {
		bad += table_byte(0x000, i) != (i == 0 || i == 255 ? 1 : 0);
		bad += table_byte(0x100, i) != other[i];
	}
	for (unsigned i = 0; i < 16; i++)
		bad += table_byte(0x200, i) != (i == (sc->sc_enaddr[5] & 0xfu) ? 1 : 0);
	for (uint32_t off = 0x210; off < 0x400; off += 4)
		bad += reg(0x3400 + off) != 0xa5a5a5a5;
	KT_EXPECT_EQ(bad, 0);
	KT_EXPECT_EQ(port_reg(0x000) & 0x381, 0u);

	// Every IPv4 group: a range.
	const uint8_t any[6] = {0, 0, 0, 0, 0, 0};
	join(sc, AF_INET, any, 6);
	mvgbe_filter_setup(sc);
	int ones = 0;
	for (unsigned i = 0; i < 256; i++)
		ones += table_byte(0x000, i) + table_byte(0x100, i);
	KT_EXPECT_EQ(ones, 512);
}

// The whole first command word of a one-segment frame for each checksum
// request: the header length in words from the request's upper half (5
// without one, 15 at the field's top, 16 wrapping to 0).
KTEST(mvgbe_port, checksum_requests_in_the_command_word)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	hw_test_hook("orion.gbe_tx_stall", 1);
	static const struct {
		int flags;
		uint32_t hlen, cmd;
	} cases[] = {
		{0, 0, 0x80F80000},
		{0, 24, 0x80F80000},
		{M_CSUM_IPv4, 0, 0x80FC2C00},
		{M_CSUM_TCPv4, 0, 0x80FA2C00},
		{M_CSUM_UDPv4, 0, 0x80FB2C00},
		{M_CSUM_IPv4 | M_CSUM_TCPv4, 20, 0x80FE2C00},
		{M_CSUM_IPv4 | M_CSUM_TCPv4, 60, 0x80FE7C00},
		{M_CSUM_IPv4, 64, 0x80FC0400},
		{M_CSUM_IPv4 | M_CSUM_UDPv4, 36, 0x80FF4C00},
	};
	for (const auto &k : cases) {
		struct mbuf *m = packet(1, 80);
		m->m_pkthdr.csum_flags = k.flags;
		m->m_pkthdr.csum_data = k.hlen << 16 | 0x1234;
		const int idx = sc->sc_tx_prod;
		IF_ENQUEUE(&ifp->if_snd, m);
		ifp->if_start(ifp);
		const struct mvgbe_tx_desc *d = &sc->sc_rdata->mvgbe_tx_ring[idx];
		if (d->cmdsts != k.cmd || d->bytecnt != 80 || d->bufptr != (uint32_t)pa_of(mtod(m, char *))) {
			printf("flags 0x%x, header %u: 0x%08x, %u bytes\n", k.flags, k.hlen, d->cmdsts,
			    d->bytecnt);
			ktest_fail(__FILE__, __LINE__, "a checksum request");
		}
	}
	hw_test_hook("orion.gbe_tx_stall", 0);
}

// A frame in the ring at stop is freed with its map back on the free list;
// start does nothing while output is blocked or the port is not running;
// a completion synchronises the frame's whole map for the CPU before it
// is unloaded.
KTEST(mvgbe_port, stop_frees_what_the_ring_holds_and_start_waits_its_turn)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	auto free_maps = [sc]() {
		int n = 0;
		const struct mvgbe_txmap_entry *e;
		SIMPLEQ_FOREACH(e, &sc->sc_txmap_head, link)
			n++;
		return n;
	};
	KT_EXPECT_EQ(free_maps(), 256);
	const struct ktest_mem_out before = ktest_mem_out();
	hw_test_hook("orion.gbe_tx_stall", 1);
	IF_ENQUEUE(&ifp->if_snd, packet(1, 60));
	IF_ENQUEUE(&ifp->if_snd, packet(2, 60));
	ifp->if_start(ifp);
	KT_ASSERT_EQ(sc->sc_tx_cnt, 3);
	KT_EXPECT(sc->sc_tx_chain[0].mvgbe_mbuf != nullptr);
	KT_EXPECT(sc->sc_tx_chain[2].mvgbe_mbuf != nullptr);
	KT_EXPECT_EQ(free_maps(), 254);
	ifp->if_stop(ifp, 0);
	hw_test_hook("orion.gbe_tx_stall", 0);
	int held = 0;
	for (int i = 0; i < 256; i++)
		held += sc->sc_tx_chain[i].mvgbe_mbuf != nullptr || sc->sc_tx_entry[i] != nullptr;
	KT_EXPECT_EQ(held, 0);
	KT_EXPECT_EQ(free_maps(), 256);
	KT_EXPECT_EQ(ktest_mem_out().mbufs, before.mbufs - 256);	// the receive ring's too

	// Not running, then blocked: the packet stays queued.
	IF_ENQUEUE(&ifp->if_snd, packet(1, 60));
	ifp->if_start(ifp);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 1);
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	ifp->if_flags |= IFF_OACTIVE;
	ifp->if_start(ifp);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 1);
	KT_EXPECT_EQ(sc->sc_tx_cnt, 0);
	ifp->if_flags &= ~IFF_OACTIVE;
	hw_test_hook("orion.gbe_tx_stall", 1);
	ifp->if_start(ifp);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 0);
	KT_ASSERT_EQ(sc->sc_tx_cnt, 1);
	struct mvgbe_txmap_entry *e = sc->sc_tx_entry[0];
	KT_ASSERT(e != nullptr);
	const bus_size_t size = e->dmamap->dm_mapsize;
	KT_EXPECT_EQ(size, 60u);
	hw_test_hook("orion.gbe_tx_stall", 0);
	nsyncs = 0;
	interrupt(sc);
	KT_EXPECT_EQ(sc->sc_tx_cnt, 0);
	bool synced = false;
	for (unsigned i = 0; i < nsyncs && i < 64; i++)
		if (syncs[i].map == e->dmamap && syncs[i].off == 0 && syncs[i].len == size &&
		    syncs[i].ops == BUS_DMASYNC_POSTWRITE)
			synced = true;
	KT_EXPECT(synced);
}

// Setting media: automatic selection goes to the PHY; manual media,
// which a port with a PHY does not offer, is refused and changes nothing.
KTEST(mvgbe_port, media_the_phy_offers_and_one_it_does_not)
{
	struct mvgbe_softc *sc = boot_port();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_media = IFM_ETHER | IFM_MANUAL;
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCSIFMEDIA, &ifr), EINVAL);
	KT_EXPECT_EQ(sc->sc_mii.mii_media.ifm_cur->ifm_media, IFM_ETHER | IFM_AUTO);
	hw_test_hook("orion.gbe_smi_reads", 0);
	ifr.ifr_media = IFM_ETHER | IFM_AUTO;
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCSIFMEDIA, &ifr), 0);
	KT_EXPECT(hw_test_hook("orion.gbe_smi_reads", 0) > 0);	// the PHY was told
	KT_EXPECT_EQ(sc->sc_mii.mii_media.ifm_cur->ifm_media, IFM_ETHER | IFM_AUTO);
}
