// The i8255x core against the chip's model behind a PCI host model: the
// EEPROM's size, address and PHY type at attach (and the standby bit
// cleared with the sum sealed again), the configure block of each chip
// kind by its bytes, the individual and multicast addresses, frames sent
// and received byte for byte at the length bounds, receive counts past
// the cluster, the 82559's receive sums, the statistics tick, the
// microcode, and attach's allocation failures undone.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "dev/ic/i82557reg.h"
#include "dev/ic/i82557var.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "tests/dev/ic/fxp_regs.h"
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


const uint8_t MAC[ETHER_ADDR_LEN] = {0x00, 0xa0, 0xc9, 0x12, 0x34, 0x56};
constexpr int64_t MAC48 = 0x00a0c9123456;

// Chip kinds as the PCI front end sets them up.
constexpr int K82557 = 0;
constexpr int K82559 = (int)FXPF_FC | (int)FXPF_82559_RXCSUM | (int)FXPF_EXT_TXCB |
    (int)FXPF_HAS_RESUME_BUG;
constexpr int K82550 = (int)FXPF_FC | (int)FXPF_EXT_RFA | (int)FXPF_EXT_TXCB |
    (int)FXPF_HAS_RESUME_BUG;
constexpr int CL = MCLBYTES, RFA = RFA_SIZE, RFAX = RFA_EXT_SIZE;

int frames_in, last_len;
uint8_t last_bytes[1600];
uint32_t last_csum_flags, last_csum_data;
bool last_ext;
int last_vtag;

void
record_input(struct ifnet *, struct mbuf *m)
{
	frames_in++;
	last_ext = (m->m_flags & M_EXT) != 0;
	struct m_tag *mt = m_tag_find(m, PACKET_TAG_VLAN, nullptr);
	last_vtag = mt != nullptr ? (int)*(u_int *)(mt + 1) : -1;
	last_len = m->m_pkthdr.len;
	m_copydata(m, 0, MIN(last_len, (int)sizeof last_bytes), last_bytes);
	last_csum_flags = m->m_pkthdr.csum_flags;
	last_csum_data = m->m_pkthdr.csum_data;
	m_freem(m);
}

void
make_chip(uint16_t product, int rev, int eebits)
{
	(void)hw_test_hook("fxp.make", product | (int64_t)rev << 16 | (int64_t)eebits << 24);
}

// The core attached to a chip made as make_chip makes it; flags as the
// front end would set them. Null when attach gave up.
// The chip a test made last: stopped before the next is made, so its
// callouts leave the next alone.
struct fxp_softc *last_sc;

struct fxp_softc *
attached(int flags, int rev = 8, int eebits = 6, bool make = true)
{
	net_boot();
	if (last_sc != nullptr && (last_sc->sc_flags & FXPF_ATTACHED))
		fxp_stop(&last_sc->sc_ethercom.ec_if, 1);
	last_sc = nullptr;
	if (make)
		make_chip(0x1229, rev, eebits);
	static int unit;
	struct device *dev = (struct device *)kmem_zalloc(sizeof *dev, KM_SLEEP);
	snprintf(dev->dv_xname, sizeof dev->dv_xname, "fxp%d", unit++);
	dev->dv_flags = DVF_ACTIVE;
	struct fxp_softc *sc = (struct fxp_softc *)kmem_zalloc(sizeof *sc, KM_SLEEP);
	dev->dv_private = sc;
	sc->sc_dev = dev;
	sc->sc_st = &tsup_reg_bst;
	sc->sc_sh = TFXP_WINDOW;
	sc->sc_dmat = &tsup_dma_tag;
	sc->sc_rev = rev;
	sc->sc_flags = flags;
	sc->sc_enabled = 1;
	tsup_hear();
	fxp_attach(sc);
	tsup_hear_end();
	if (!(sc->sc_flags & FXPF_ATTACHED))
		return nullptr;
	last_sc = sc;
	return sc;
}

// Interrupts taken until the chip has none to give.
void
service(struct fxp_softc *sc)
{
	for (int i = 0; i < 8 && fxp_intr(sc); i++)
		;
}

struct fxp_softc *
running(int flags, int rev = 8, int ifflags = 0)
{
	struct fxp_softc *sc = attached(flags, rev);
	KT_EXPECT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_flags |= IFF_UP | ifflags;
	KT_EXPECT_EQ(fxp_init(ifp), 0);
	ifp->if_input = record_input;
	frames_in = 0;
	service(sc);	// the software interrupt starts the receive unit
	return sc;
}

uint32_t
pa_of(const void *p)
{
	return (uint32_t)((uintptr_t)p - 0xC0000000u);
}

// A frame of len bytes to dst from the wire: type 0x88b5, bytes i & 0xff.
int64_t
arrive(const uint8_t *dst, int len, uint8_t *keep = nullptr)
{
	uint8_t *f = (uint8_t *)kmem_alloc(2048, KM_SLEEP);
	for (int i = 0; i < len; i++)
		f[i] = (uint8_t)i;
	memcpy(f, dst, ETHER_ADDR_LEN);
	f[12] = 0x88;
	f[13] = 0xb5;
	if (keep != nullptr)
		memcpy(keep, f, (size_t)len);
	const int64_t r = hw_test_hook("fxp.arrive", (int64_t)len << 32 | pa_of(f));
	kmem_free(f, 2048);
	return r;
}

int64_t
arrive_bytes(const uint8_t *p, int len)
{
	uint8_t *f = (uint8_t *)kmem_alloc(2048, KM_SLEEP);
	memcpy(f, p, (size_t)len);
	const int64_t r = hw_test_hook("fxp.arrive", (int64_t)len << 32 | pa_of(f));
	kmem_free(f, 2048);
	return r;
}

// One packet of the given piece lengths, bytes counting from first, on
// the send queue and output started.
void
send(struct fxp_softc *sc, const int *lens, int n, uint8_t first)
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
		if (lens[i] > MLEN)
			m_clget(m, M_DONTWAIT);
		for (int k = 0; k < lens[i]; k++)
			mtod(m, uint8_t *)[k] = b++;
		m->m_len = lens[i];
		total += lens[i];
	}
	top->m_pkthdr.len = total;
	IF_ENQUEUE(&ifp->if_snd, top);
	ifp->if_start(ifp);
}

int64_t
config(int i)
{
	return hw_test_hook("fxp.config", i);
}

int64_t
count(int what)
{
	return hw_test_hook("fxp.count", what);
}

int
add_multi(struct fxp_softc *sc, const uint8_t *group, u_long cmd = SIOCADDMULTI)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	ifr.ifr_addr.sa_family = AF_UNSPEC;
	memcpy(ifr.ifr_addr.sa_data, group, ETHER_ADDR_LEN);
	return ifp->if_ioctl(ifp, cmd, &ifr);
}

} // namespace

// The EEPROM's size is found by its address bits; the address and the
// PHY type come from its words 0-2 and 6.
KTEST(fxp, attach_sizes_the_eeprom_and_reads_the_address_and_phy)
{
	// Only 6 and 8 address bits are sized; others are read as 6.
	static const struct {
		int bits, size;
	} sizes[] = {{6, 6}, {7, 6}, {8, 8}};
	for (const auto &z : sizes) {
		struct fxp_softc *sc = attached(K82557, 2, z.bits);
		KT_ASSERT(sc != nullptr);
		KT_EXPECT_EQ(sc->sc_eeprom_size, z.size);
		KT_EXPECT_EQ(tsup_heard_line("failed to detect EEPROM size"), z.bits != z.size);
		KT_EXPECT_EQ(count(6), 0);
		KT_EXPECT_EQ(sc->sc_flags & FXPF_MII, FXPF_MII);
		KT_EXPECT_EQ(sc->sc_txcmd, FXP_CB_COMMAND_XMIT);
		KT_EXPECT_EQ(sc->sc_rfa_size, RFA_SIZE);
		if (z.bits != z.size)
			continue;
		KT_EXPECT_EQ(memcmp(sc->sc_enaddr, MAC, ETHER_ADDR_LEN), 0);
		KT_EXPECT_EQ(sc->sc_phytype, 7);
		KT_EXPECT(tsup_heard_line("Ethernet address 00:a0:c9:12:34:56"));
		KT_EXPECT(!tsup_heard_line("lock-up workaround"));
	}
	struct fxp_softc *sc = attached(K82550, 12);
	KT_ASSERT(sc != nullptr);
	KT_EXPECT_EQ(sc->sc_txcmd, FXP_CB_COMMAND_IPCBXMIT);
	KT_EXPECT_EQ(sc->sc_rfa_size, RFA_EXT_SIZE);
}

// Word 3 without both low bits asks for the receiver workaround; a chip
// with the resume bug has its standby bit (word 10 bit 1) cleared and the
// sum sealed again, one word after the other, only when the bit is set.
KTEST(fxp, resume_bug_clears_the_standby_bit_and_seals_the_sum)
{
	static const struct {
		int flags;
		uint16_t word10, want10;
		int writes;
	} cases[] = {
		{K82559, 0x1002, 0x1000, 2},
		{K82559, 0x1000, 0x1000, 0},
		{K82559, 0x0003, 0x0001, 2},
		{K82557, 0x1002, 0x1002, 0},
	};
	for (const auto &c : cases) {
		net_boot();
		make_chip(0x1229, 8, 6);
		(void)hw_test_hook("fxp.ee_set", 10 << 16 | c.word10);
		(void)hw_test_hook("fxp.ee_set", 3 << 16 | 0x0001);
		struct fxp_softc *sc = attached(c.flags, 8, 6, false);
		KT_ASSERT(sc != nullptr);
		KT_EXPECT_EQ(hw_test_hook("fxp.ee", 10), c.want10);
		KT_EXPECT_EQ(count(6), c.writes);
		KT_EXPECT(tsup_heard_line("May need receiver lock-up workaround") == false);
		if (c.writes != 0) {
			char want[40];
			snprintf(want, sizeof want, "new EEPROM ID: 0x%04x", c.want10);
			KT_EXPECT(tsup_heard_line(want));
			// The checksum word makes the 64 words sum to 0xbaba again.
			uint16_t sum = 0;
			for (int i = 0; i < 64; i++)
				sum = (uint16_t)(sum + hw_test_hook("fxp.ee", i));
			KT_EXPECT_EQ(sum, 0xbaba);
		}
	}
}

// The configure block each kind sends, by its bytes, as the chip keeps
// them (an 82550 sends 32, the others 22).
KTEST(fxp, init_configures_each_chip_kind)
{
	static const struct {
		int flags, rev, ifflags;
		uint8_t want[32];
	} cases[] = {
		{K82557, 2, 0, {0x16, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3a, 0x03, 0x01, 0x00, 0x2e, 0x00,
		    0x60, 0x00, 0xf2, 0x48, 0x00, 0x40, 0xb3, 0x80, 0x3f, 0x05}},
		{K82559, 8, 0, {0x16, 0x08, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x03, 0x01, 0x01, 0x2e, 0x00,
		    0x60, 0x00, 0xf2, 0x48, 0x1f, 0x01, 0xb3, 0xb8, 0x3f, 0x05}},
		{K82559, 8, IFF_PROMISC, {0x16, 0x08, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x02, 0x01, 0x01,
		    0x2e, 0x00, 0x60, 0x00, 0xf2, 0x49, 0x1f, 0x01, 0xb2, 0x98, 0x3f, 0x0d}},
		{K82557 | (int)FXPF_MWI | (int)FXPF_READ_ALIGN, 2, IFF_PROMISC, {0x16, 0x08, 0x00, 0x05, 0x00,
		    0x00, 0x3a, 0x02, 0x01, 0x00, 0x2e, 0x00, 0x60, 0x00, 0xf2, 0x49, 0x00, 0x40, 0xb2,
		    0x80, 0x3f, 0x0d}},
		{K82550 | (int)FXPF_MWI | (int)FXPF_READ_ALIGN | (int)FXPF_WRITE_ALIGN, 12, 0, {0x20, 0x08, 0x00,
		    0x0d, 0x00, 0x00, 0x0a, 0x23, 0x01, 0x00, 0x2e, 0x00, 0x60, 0x00, 0xf2, 0x48, 0x1f,
		    0x01, 0xb3, 0xb8, 0x3f, 0x05, 0x01}},
	};
	for (const auto &c : cases) {
		struct fxp_softc *sc = running(c.flags, c.rev, c.ifflags);
		KT_EXPECT_EQ(count(4), 1);
		for (int i = 0; i < 32; i++)
			KT_EXPECT_EQ(config(i), c.want[i]);
		KT_EXPECT_EQ(hw_test_hook("fxp.ia", 0), MAC48);
		KT_EXPECT_EQ(sc->sc_ethercom.ec_if.if_flags & IFF_RUNNING, IFF_RUNNING);
		KT_EXPECT_EQ(sc->sc_rxq_len, FXP_NRFABUFS);
		KT_EXPECT_EQ(sc->sc_txlast, FXP_NTXCB - 1);
	}
}

// Frames to the chip's address, to all and to a joined group are taken
// in whole, at the length bounds; others never reach the driver.
KTEST(fxp, frames_received_whole_at_the_length_bounds)
{
	static const uint8_t other[6] = {0x00, 0xa0, 0xc9, 0x12, 0x34, 0x57};
	static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	static const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x09};
	static const int kinds[] = {K82557, K82559, K82550};
	for (int flags : kinds) {
		struct fxp_softc *sc = running(flags, flags == K82550 ? 12 : 8);
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		static const int lens[] = {60, 61, 200, 1500, 1514, 1518};
		int got = 0;
		for (int len : lens) {
			uint8_t want[1600];
			KT_ASSERT(arrive(MAC, len, want) == ++got);
			service(sc);
			KT_EXPECT_EQ(frames_in, got);
			KT_EXPECT_EQ(last_len, len);
			KT_EXPECT_EQ(memcmp(last_bytes, want, (size_t)len), 0);
		}
		// Short frames come padded to 60 bytes.
		uint8_t want[60];
		KT_ASSERT(arrive(bcast, 20, want) == ++got);
		service(sc);
		KT_EXPECT_EQ(last_len, 60);
		KT_EXPECT_EQ(memcmp(last_bytes, want, 20), 0);
		KT_EXPECT_EQ(last_bytes[59], 0);
		const int64_t filtered = count(2);
		(void)arrive(other, 64);
		(void)arrive(group, 64);
		KT_EXPECT_EQ(count(2), filtered + 2);
		KT_ASSERT_EQ(add_multi(sc, group), 0);
		KT_EXPECT_EQ(hw_test_hook("fxp.mcast", -1), 1);
		KT_EXPECT_EQ(hw_test_hook("fxp.mcast", 0), 0x01005e000009);
		service(sc);
		const int before = frames_in;
		(void)arrive(group, 64);
		service(sc);
		KT_EXPECT_EQ(frames_in, before + 1);
		KT_EXPECT_EQ(ifp->if_ipackets, (uint64_t)frames_in);
		KT_EXPECT_EQ(ifp->if_ierrors, 0u);
	}
}

// The count the chip writes is believed up to the cluster's room past
// the RFA (and the 82559's two sum bytes taken off); past it, and below a
// header, the frame is dropped and the RFA given back.
KTEST(fxp, receive_counts_are_bounded_by_the_cluster)
{
	static const struct {
		int flags;
		uint16_t count;
		int want_len;	// -1: dropped as an error, 0: dropped quietly
	} cases[] = {
		{K82557, CL - RFA - 2, CL - RFA - 2},
		{K82557, CL - RFA - 1, -1},
		{K82550, CL - RFAX - 2, CL - RFAX - 2},
		{K82550, CL - RFAX - 1, -1},
		{K82557, 14, 14},
		{K82557, 13, 0},
		{K82559, 16, 14},
		{K82559, 15, 0},
		{K82559, 1, 0},
	};
	for (const auto &c : cases) {
		struct fxp_softc *sc = running(c.flags, c.flags == K82550 ? 12 : 8);
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		(void)hw_test_hook("fxp.force", c.count | (int64_t)0x2000 << 16);
		KT_ASSERT(arrive(MAC, 100) == 1);
		service(sc);
		KT_EXPECT_EQ(frames_in, c.want_len > 0 ? 1 : 0);
		if (c.want_len > 0)
			KT_EXPECT_EQ(last_len, c.want_len);
		KT_EXPECT_EQ(ifp->if_ierrors, c.want_len < 0 ? 1u : 0u);
		// The RFA went back on the list: the next frame is taken.
		KT_ASSERT(arrive(MAC, 100) == 2);
		service(sc);
		KT_EXPECT_EQ(frames_in, c.want_len > 0 ? 2 : 1);
		KT_EXPECT_EQ(last_len, 100);
		KT_EXPECT_EQ(sc->sc_rxq_len, FXP_NRFABUFS);
	}
}

// Frames go out byte for byte in one TBD (pieces copied together first);
// short ones padded by the chip; the ring given back on completion.
KTEST(fxp, frames_sent_byte_for_byte)
{
	static const struct {
		int n, lens[4];
		int want;	// the length on the wire
	} cases[] = {
		{1, {60}, 60}, {1, {20}, 60}, {2, {14, 46}, 60}, {4, {14, 1, 2, 100}, 117},
		{1, {1514}, 1514}, {3, {14, 1000, 500}, 1514},
	};
	static const int kinds[] = {K82557, K82559, K82550};
	for (int flags : kinds) {
		struct fxp_softc *sc = running(flags, flags == K82550 ? 12 : 8);
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		const struct ktest_mem_out before = ktest_mem_out();
		int i = 0;
		for (const auto &c : cases) {
			send(sc, c.lens, c.n, (uint8_t)(0x30 + i));
			KT_ASSERT_EQ(count(0), i + 1);
			KT_EXPECT_EQ(hw_test_hook("fxp.sent", i), c.want);
			int total = 0;
			for (int k = 0; k < c.n; k++)
				total += c.lens[k];
			for (int j = 0; j < c.want; j++)
				KT_EXPECT_EQ(hw_test_hook("fxp.sent_byte", (int64_t)i << 16 | j),
				    j < total ? (uint8_t)(0x30 + i + j) : 0);
			KT_EXPECT_EQ(hw_test_hook("fxp.tbds", 0), total);
			KT_EXPECT_EQ(hw_test_hook("fxp.tbds", 1), -1);
			KT_EXPECT_EQ(ifp->if_timer, 5);
			service(sc);
			KT_EXPECT_EQ(sc->sc_txpending, 0);
			KT_EXPECT_EQ(ifp->if_timer, 0);
			KT_EXPECT_EQ(ifp->if_flags & IFF_OACTIVE, 0);
			i++;
		}
		KT_EXPECT_MEM_OUT(before);
	}
}

// An IPv4 packet the 82550 sums, 36 bytes or less, gets a pad TBD up to
// 37 bytes, and the IP control block asks for the sums it wants.
KTEST(fxp, short_summed_packets_get_a_pad_tbd_on_the_82550)
{
	static const struct {
		int len, csum;
		int tbd1;	// -1: no pad
	} cases[] = {
		{34, M_CSUM_IPv4, 3}, {36, M_CSUM_IPv4, 1}, {37, M_CSUM_IPv4, -1},
		{34, M_CSUM_UDPv4, -1}, {34, 0, -1},
	};
	for (const auto &c : cases) {
		struct fxp_softc *sc = running(K82550, 12);
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		memset(mtod(m, void *), 0, (size_t)c.len);
		uint8_t *p = mtod(m, uint8_t *);
		memcpy(p, MAC, 6);
		p[12] = 0x08;
		p[14] = 0x45;
		p[17] = (uint8_t)(c.len - 14);
		p[22] = 64;
		p[23] = 17;
		m->m_len = m->m_pkthdr.len = c.len;
		m->m_pkthdr.csum_flags = c.csum;
		IF_ENQUEUE(&sc->sc_ethercom.ec_if.if_snd, m);
		sc->sc_ethercom.ec_if.if_start(&sc->sc_ethercom.ec_if);
		KT_ASSERT_EQ(count(0), 1);
		KT_EXPECT_EQ(hw_test_hook("fxp.tbds", 0), c.len);
		KT_EXPECT_EQ(hw_test_hook("fxp.tbds", 1), c.tbd1);
		const struct fxp_cb_tx *txd = &sc->sc_control_data->fcd_txcbs[0];
		const struct fxp_ipcb *ipcb = (const struct fxp_ipcb *)&txd->tbd[0];
		const int sched = (c.csum & M_CSUM_IPv4 ? FXP_IPCB_IP_CHECKSUM_ENABLE : 0) |
		    (c.csum & M_CSUM_UDPv4 ? FXP_IPCB_TCPUDP_CHECKSUM_ENABLE : 0);
		KT_EXPECT_EQ(ipcb->ip_schedule, sched);
		KT_EXPECT_EQ(ipcb->ip_activation, sched ? FXP_IPCB_HARDWAREPARSING_ENABLE : 0);
		KT_EXPECT_EQ(txd->cb_hdr.cb_command & 0xf, FXP_CB_COMMAND_IPCBXMIT);
		KT_EXPECT_EQ(txd->tbd_number, c.tbd1 < 0 ? 1 : 2);
		KT_EXPECT_EQ(txd->tx_threshold, 64);
	}
}

namespace {

// An Ethernet frame with an IPv4 packet: header length hl words, total
// length iplen (0: what the frame holds), fragment word frag, protocol
// proto, payload bytes i * 7; with its payload's one's-complement sum.
int
ip_frame(uint8_t *f, int len, int hl, int iplen, int frag, int proto, uint32_t *sum)
{
	memset(f, 0, (size_t)len);
	memcpy(f, MAC, 6);
	f[12] = 0x08;
	f[13] = 0x00;
	uint8_t *ip = f + 14;
	ip[0] = (uint8_t)(0x40 | hl);
	if (iplen == 0)
		iplen = len - 14;
	ip[2] = (uint8_t)(iplen >> 8);
	ip[3] = (uint8_t)iplen;
	ip[6] = (uint8_t)(frag >> 8);
	ip[7] = (uint8_t)frag;
	ip[8] = 64;
	ip[9] = (uint8_t)proto;
	for (int i = 14 + hl * 4; i < len; i++)
		f[i] = (uint8_t)(i * 7);
	// The sum of the payload as big-endian words, folded.
	uint32_t s = 0;
	for (int i = 14 + hl * 4; i < len; i += 2)
		s += (uint32_t)(f[i] << 8 | (i + 1 < len ? f[i + 1] : 0));
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	*sum = s;
	return len;
}

} // namespace

// The 82559 sums each frame's IP payload; the driver hands the sum up
// for an unfragmented TCP or UDP packet that fills the frame, and for
// nothing else.
KTEST(fxp, the_82559s_receive_sum_is_handed_up_for_whole_tcp_and_udp)
{
	static const struct {
		int len, hl, iplen, frag, proto;
		bool udp_zero;
		bool want;
	} cases[] = {
		{100, 5, 0, 0, 6, false, true},
		{300, 5, 0, 0, 6, false, true},
		{60, 5, 40, 0, 6, false, false},
		{100, 5, 0, 0, 17, false, true},
		{100, 5, 0, 0, 17, true, false},
		{100, 5, 0, 0, 1, false, false},
		{100, 5, 0, 0x2000, 6, false, false},
		{100, 5, 0, 0x0001, 6, false, false},
		{100, 5, 0, 0x4000, 6, false, true},
		{100, 5, 85, 0, 6, false, false},
		{100, 6, 0, 0, 6, false, true},
		{100, 4, 0, 0, 6, false, false},
		{94, 15, 0, 0, 6, false, true},
		{93, 15, 0, 0, 6, false, false},
		{82, 15, 0, 0, 17, false, true},
		{81, 15, 0, 0, 17, false, false},
	};
	for (const auto &c : cases) {
		struct fxp_softc *sc = running(K82559, 8);
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		ifp->if_csum_flags_rx = M_CSUM_TCPv4 | M_CSUM_UDPv4;
		uint8_t f[400];
		uint32_t sum = 0;
		ip_frame(f, c.len, c.hl, c.iplen, c.frag, c.proto, &sum);
		if (c.proto == 17 && !c.udp_zero && c.len >= 14 + c.hl * 4 + 8)
			f[14 + c.hl * 4 + 7] = 1;
		if (c.proto == 17 && c.len >= 14 + c.hl * 4 + 8) {
			// The sum changes with the UDP checksum byte.
			ip_frame(f, c.len, c.hl, c.iplen, c.frag, c.proto, &sum);
			f[14 + c.hl * 4 + 6] = 0;
			f[14 + c.hl * 4 + 7] = c.udp_zero ? 0 : 1;
			uint32_t s = 0;
			for (int i = 14 + c.hl * 4; i < c.len; i += 2)
				s += (uint32_t)(f[i] << 8 | (i + 1 < c.len ? f[i + 1] : 0));
			while (s >> 16)
				s = (s & 0xffff) + (s >> 16);
			sum = s;
		}
		KT_ASSERT(arrive_bytes(f, c.len) == 1);
		service(sc);
		KT_ASSERT_EQ(frames_in, 1);
		if (c.want) {
			KT_EXPECT_EQ(last_csum_flags, (c.proto == 6 ? (uint32_t)M_CSUM_TCPv4 :
			    (uint32_t)M_CSUM_UDPv4) | M_CSUM_DATA | M_CSUM_NO_PSEUDOHDR);
			KT_EXPECT_EQ(last_csum_data, sum);
		} else {
			KT_EXPECT_EQ(last_csum_flags, 0u);
		}
	}
}

// Each allocation attach makes, failed, leaves nothing attached and
// nothing behind: the control data, its map, a transmit map and a
// receive map, first and last of each.
KTEST(fxp, attach_undoes_each_allocation_failure)
{
	net_boot();
	static const u_int nths[] = {1, 2, 3, 4, 258, 259, 260, 386};
	for (u_int n : nths) {
		make_chip(0x1229, 8, 6);
		const struct ktest_mem_out before = ktest_mem_out();
		struct device *dev = (struct device *)kmem_zalloc(sizeof *dev, KM_SLEEP);
		strlcpy(dev->dv_xname, "fxp9", sizeof dev->dv_xname);
		struct fxp_softc *sc = (struct fxp_softc *)kmem_zalloc(sizeof *sc, KM_SLEEP);
		dev->dv_private = sc;
		sc->sc_dev = dev;
		sc->sc_st = &tsup_reg_bst;
		sc->sc_sh = TFXP_WINDOW;
		sc->sc_dmat = &tsup_dma_tag;
		ktest_allocfail_nth(n);
		fxp_attach(sc);
		KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
		KT_EXPECT_EQ(sc->sc_flags & FXPF_ATTACHED, 0);
		kmem_free(sc, sizeof *sc);
		kmem_free(dev, sizeof *dev);
		KT_EXPECT_MEM_OUT(before);
	}
}

// Without clusters for its receive list init gives up with the list
// drained and the interface down; detach after a run gives back all.
KTEST(fxp, init_without_clusters_gives_up_and_a_run_leaves_nothing_behind)
{
	struct fxp_softc *sc = attached(K82559);
	KT_ASSERT(sc != nullptr);
	const struct ktest_mem_out before = ktest_mem_out();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_flags |= IFF_UP;
	static const u_int nths[] = {1, 2, 100, 2 * FXP_NRFABUFS};
	for (u_int n : nths) {
		ktest_allocfail_nth(n);
		KT_EXPECT_EQ(fxp_init(ifp), ENOBUFS);
		KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
		KT_EXPECT_EQ(sc->sc_rxq_len, 0);
		KT_EXPECT_EQ(sc->sc_rxfree, 0);
		KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
		KT_EXPECT_MEM_OUT(before);
	}
	KT_ASSERT_EQ(fxp_init(ifp), 0);
	ifp->if_input = record_input;
	service(sc);
	const int lens[] = {100};
	send(sc, lens, 1, 1);
	(void)arrive(MAC, 100);
	service(sc);
	KT_EXPECT_EQ(frames_in, 1);
	// Stopping keeps the receive list unless it disables.
	fxp_stop(ifp, 0);
	KT_EXPECT_EQ(sc->sc_rxq_len, FXP_NRFABUFS);
	fxp_stop(ifp, 1);
	KT_EXPECT_EQ(sc->sc_rxq_len, 0);
	KT_EXPECT_EQ(sc->sc_rxfree, 0);
	KT_EXPECT_MEM_OUT(before);
	KT_EXPECT_EQ(fxp_detach(sc, 0), 0);
	KT_EXPECT(ktest_mem_out().kmem < before.kmem);
}

// The tick adds what the chip's last dump counted and asks for the next;
// with the receiver workaround, sixteen idle ticks restart the chip.
KTEST(fxp, the_tick_counts_the_dump_and_restarts_an_idle_receiver)
{
	struct fxp_softc *sc = running(K82559, 8, IFF_LINK1);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const int lens[] = {100};
	for (int i = 0; i < 3; i++) {
		send(sc, lens, 1, 1);
		service(sc);
	}
	KT_EXPECT_EQ(ifp->if_opackets, 0u);
	fxp_tick(sc);		// the first dump
	fxp_tick(sc);		// counted
	KT_EXPECT_EQ(ifp->if_opackets, 3u);
	fxp_tick(sc);		// reset by the dump before
	KT_EXPECT_EQ(ifp->if_opackets, 3u);
	KT_EXPECT_EQ(ifp->if_ierrors, 0u);
	KT_EXPECT_EQ(sc->sc_flags & FXPF_RECV_WORKAROUND, FXPF_RECV_WORKAROUND);
	const int64_t configures = count(4);
	while (sc->sc_rxidle < 15)
		fxp_tick(sc);
	KT_EXPECT_EQ(count(4), configures);
	fxp_tick(sc);
	KT_EXPECT_EQ(count(4), configures + 1);
	KT_EXPECT_EQ(sc->sc_rxidle, 0);
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, IFF_RUNNING);

	// Without the workaround idle ticks change nothing.
	sc = running(K82559, 8);
	for (int i = 0; i < 20; i++)
		fxp_tick(sc);
	KT_EXPECT_EQ(sc->sc_rxidle, 0);
	KT_EXPECT_EQ(count(4), 1);
}

// A frame past the last free receive buffer is missed and counted as an
// error at the next dump; the interrupt starts the receive unit again at
// the list's head.
KTEST(fxp, a_frame_past_the_receive_list_is_missed_and_the_unit_restarted)
{
	struct fxp_softc *sc = running(K82557, 2);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	for (int i = 0; i < FXP_NRFABUFS; i++)
		KT_ASSERT_EQ(arrive(MAC, 64), i + 1);
	KT_EXPECT_EQ(count(3), 0);
	KT_EXPECT_EQ(arrive(MAC, 64), FXP_NRFABUFS);
	KT_EXPECT_EQ(count(3), 1);
	service(sc);
	KT_EXPECT_EQ(frames_in, FXP_NRFABUFS);
	KT_EXPECT_EQ(arrive(MAC, 64), FXP_NRFABUFS + 1);
	service(sc);
	KT_EXPECT_EQ(frames_in, FXP_NRFABUFS + 1);
	fxp_tick(sc);
	fxp_tick(sc);
	KT_EXPECT_EQ(ifp->if_ierrors, 1u);
}

// With LINK0 the revision's microcode goes in, its interrupt delay and
// bundle words patched; revisions without an image load none.
KTEST(fxp, link0_loads_the_revisions_microcode)
{
	static const struct {
		int rev, delay_at, bundle_at;
	} cases[] = {
		{4, 0x48, 0}, {5, 0x48, 0}, {8, 0x4e, 0x41}, {9, 0x4e, 0x43}, {12, 0x5b, 0x73},
		{13, 0x2e, 0x36}, {15, 0x2a, 0x36}, {16, 0x2a, 0x36}, {2, -1, 0}, {14, -1, 0},
	};
	for (const auto &c : cases) {
		struct fxp_softc *sc = running(K82557, c.rev, IFF_LINK0);
		if (c.delay_at < 0) {
			KT_EXPECT_EQ(count(5), 0);
			continue;
		}
		KT_EXPECT_EQ(count(5), 1);
		KT_EXPECT_EQ(hw_test_hook("fxp.ucode", c.delay_at), 1500);
		if (c.bundle_at != 0)
			KT_EXPECT_EQ(hw_test_hook("fxp.ucode", c.bundle_at), 6);
		for (int i = 0; i < 134; i++)
			if (i != c.delay_at && i != c.bundle_at)
				KT_EXPECT_EQ(hw_test_hook("fxp.ucode", i), 0);
		KT_EXPECT_EQ(sc->sc_int_delay, 1000);
		KT_EXPECT_EQ(sc->sc_bundle_max, c.bundle_at ? 6 : 0);
		KT_EXPECT_EQ(sc->sc_flags & FXPF_UCODE_LOADED, FXPF_UCODE_LOADED);
		// Loaded once until the chip is stopped.
		KT_EXPECT_EQ(fxp_init(&sc->sc_ethercom.ec_if), 0);
		KT_EXPECT_EQ(count(5), 2);
	}
	struct fxp_softc *sc = running(K82557, 8);
	KT_EXPECT_EQ(count(5), 0);
	KT_EXPECT_EQ(sc->sc_int_delay, 0);
}

// Up to 80 groups go in the chip's list; one more, or a range, takes
// every multicast frame.
KTEST(fxp, the_multicast_list_holds_eighty_groups)
{
	struct fxp_softc *sc = running(K82557, 2);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x00};
	for (int i = 0; i < FXP_MAXMCADDR; i++) {
		group[5] = (uint8_t)i;
		KT_ASSERT_EQ(add_multi(sc, group), 0);
	}
	KT_EXPECT_EQ(hw_test_hook("fxp.mcast", -1), FXP_MAXMCADDR);
	// Newest first, as the interface keeps them.
	KT_EXPECT_EQ(hw_test_hook("fxp.mcast", 0), 0x01005e00004f);
	KT_EXPECT_EQ(hw_test_hook("fxp.mcast", FXP_MAXMCADDR - 1), 0x01005e000000);
	KT_EXPECT_EQ(ifp->if_flags & IFF_ALLMULTI, 0);
	KT_EXPECT_EQ(config(21), 0x05);
	group[5] = FXP_MAXMCADDR;
	KT_ASSERT_EQ(add_multi(sc, group), 0);
	KT_EXPECT_EQ(ifp->if_flags & IFF_ALLMULTI, IFF_ALLMULTI);
	KT_EXPECT_EQ(config(21), 0x0d);
	KT_ASSERT_EQ(add_multi(sc, group, SIOCDELMULTI), 0);
	KT_EXPECT_EQ(ifp->if_flags & IFF_ALLMULTI, 0);
	KT_EXPECT_EQ(config(21), 0x05);
	KT_EXPECT_EQ(hw_test_hook("fxp.mcast", -1), FXP_MAXMCADDR);
}

// A timeout counts an output error and starts the chip over.
KTEST(fxp, the_watchdog_counts_an_error_and_starts_over)
{
	struct fxp_softc *sc = running(K82557, 2);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	fxp_watchdog(ifp);
	KT_EXPECT_EQ(ifp->if_oerrors, 1u);
	KT_EXPECT_EQ(count(4), 2);
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, IFF_RUNNING);
}

// With small-frame copying on, a frame that fits a header mbuf comes up
// in one (the cluster stays on the list); larger ones in their cluster.
KTEST(fxp, small_frames_come_up_copied_when_asked)
{
	struct fxp_softc *sc = running(K82557, 2);
	fxp_copy_small = 1;
	const int lens[] = {60, MHLEN - 2, MHLEN - 1, 200};
	int got = 0;
	for (int len : lens) {
		uint8_t want[1600];
		KT_ASSERT(arrive(MAC, len, want) == ++got);
		service(sc);
		KT_EXPECT_EQ(frames_in, got);
		KT_EXPECT_EQ(last_len, len);
		KT_EXPECT_EQ(memcmp(last_bytes, want, (size_t)len), 0);
		KT_EXPECT_EQ(last_ext, len > MHLEN - 2);
		KT_EXPECT_EQ(sc->sc_rxq_len, FXP_NRFABUFS);
	}
	fxp_copy_small = 0;
}

// The 82550 takes a VLAN tag off and leaves it in the extended RFA, in
// network order: it comes up as the frame's tag.
KTEST(fxp, the_82550s_vlan_tag_comes_up_with_the_frame)
{
	struct fxp_softc *sc = running(K82550, 12);
	(void)hw_test_hook("fxp.force", 100 | (int64_t)(0x2000 | FXP_RFA_STATUS_VLAN) << 16 |
	    (int64_t)0x0123 << 32);
	KT_ASSERT(arrive(MAC, 100) == 1);
	service(sc);
	KT_ASSERT_EQ(frames_in, 1);
	KT_EXPECT_EQ(last_vtag, 0x0123);
	(void)hw_test_hook("fxp.force", 100 | (int64_t)0x2000 << 16 | (int64_t)0x0456 << 32);
	KT_ASSERT(arrive(MAC, 100) == 2);
	service(sc);
	KT_EXPECT_EQ(last_vtag, -1);
}

// Without a fresh cluster the frame is dropped as an input error and its
// RFA goes back on the list; the next frame comes up whole.
KTEST(fxp, a_frame_without_a_fresh_cluster_is_an_error_and_its_rfa_stays)
{
	static const u_int nths[] = {1, 2};
	for (u_int n : nths) {
		struct fxp_softc *sc = running(K82557, 2);
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		KT_ASSERT(arrive(MAC, 100) == 1);
		ktest_allocfail_nth(n);
		service(sc);
		KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
		KT_EXPECT_EQ(frames_in, 0);
		KT_EXPECT_EQ(ifp->if_ierrors, 1u);
		KT_EXPECT_EQ(sc->sc_rxq_len, FXP_NRFABUFS);
		uint8_t want[1600];
		KT_ASSERT(arrive(MAC, 300, want) == 2);
		service(sc);
		KT_EXPECT_EQ(frames_in, 1);
		KT_EXPECT_EQ(last_len, 300);
		KT_EXPECT_EQ(memcmp(last_bytes, want, 300), 0);
	}
}

// Received frames are counted as they come up: the dump's count of them
// only tells the tick the receiver is alive, it adds nothing.
KTEST(fxp, received_frames_are_counted_once_with_the_dumps)
{
	struct fxp_softc *sc = running(K82559, 8, IFF_LINK1);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	for (int i = 0; i < 3; i++)
		KT_ASSERT_EQ(arrive(MAC, 64), i + 1);
	service(sc);
	KT_EXPECT_EQ(frames_in, 3);
	KT_EXPECT_EQ(ifp->if_ipackets, 3u);
	fxp_tick(sc);
	fxp_tick(sc);
	fxp_tick(sc);
	KT_EXPECT_EQ(ifp->if_ipackets, 3u);
	KT_EXPECT_EQ(sc->sc_rxidle, 1);
}
