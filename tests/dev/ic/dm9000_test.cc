// The DM9000 core against the chip's model: the attach's address, the
// 16-bit packet words out and in at odd lengths, two sends in the chip at
// once with a third waiting, a long frame drained and counted, a bad ready
// mark resetting the chip, media without a cable, and a bounded run of
// random frames, statuses and marks.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "sys/callout.h"
#include "sys/timevar.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "dev/mii/miivar.h"
#include "dev/ic/dm9000reg.h"
#include "dev/ic/dm9000var.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "tests/dev/ic/dm9000_regs.h"
#include "tests/runner/ktest.h"
#include "tests/net/net_env.h"

namespace {

char console[8192];
size_t console_len;

void
capture(int c)
{
	if (console_len + 1 < sizeof console) {
		console[console_len++] = (char)c;
		console[console_len] = '\0';
	}
}

bool
printed(const char *s)
{
	return strstr(console, s) != nullptr;
}

uint16_t
r2(void *, bus_space_handle_t h, bus_size_t o)
{
	uint32_t v = 0;
	(void)hw_reg_read((uint32_t)(h + o), 2, &v);
	return (uint16_t)v;
}

void
w2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v)
{
	(void)hw_reg_write((uint32_t)(h + o), 2, v);
}

struct bus_space dme_bst = [] {
	struct bus_space t;
	memset(&t, 0, sizeof t);
	t.bs_r_2 = r2;
	t.bs_w_2 = w2;
	return t;
}();

int frames_in, last_len;
uint8_t last_bytes[64];

void
record_input(struct ifnet *, struct mbuf *m)
{
	frames_in++;
	last_len = m->m_pkthdr.len;
	m_copydata(m, 0, MIN(last_len, (int)sizeof last_bytes), last_bytes);
	m_freem(m);
}

const uint8_t ADDR[ETHER_ADDR_LEN] = {0x02, 0x5a, 0x56, 0x00, 0x00, 0x01};

int64_t
count(int what)
{
	return hw_test_hook("dme_count", what);
}

// A chip attached with the board's address, with the console captured.
struct dme_softc *
attached()
{
	net_boot();
	static int unit;
	struct device *dev = (struct device *)kmem_zalloc(sizeof *dev, KM_SLEEP);
	snprintf(dev->dv_xname, sizeof dev->dv_xname, "dme%d", unit++);
	struct dme_softc *sc = (struct dme_softc *)kmem_zalloc(sizeof *sc, KM_SLEEP);
	dev->dv_private = sc;
	sc->sc_dev = dev;
	sc->sc_iot = &dme_bst;
	sc->sc_ioh = TDME_BASE;
	sc->dme_io = 0;
	sc->dme_data = 4;
	(void)hw_test_hook("dme_cable", 1);
	console_len = 0;
	console[0] = '\0';
	void (*saved)(int) = v_putc;
	v_putc = capture;
	KT_EXPECT_EQ(dme_attach(sc, ADDR), 0);
	v_putc = saved;
	return sc;
}

struct dme_softc *
running()
{
	struct dme_softc *sc = attached();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_flags |= IFF_UP;
	KT_EXPECT_EQ(dme_init(ifp), 0);
	ifp->if_input = record_input;
	frames_in = 0;
	return sc;
}

// One packet of the given segment lengths, bytes counting up, queued.
void
queue(struct dme_softc *sc, const int *lens, int n, uint8_t first)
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
		for (int k = 0; k < lens[i]; k++)
			mtod(m, uint8_t *)[k] = b++;
		m->m_len = lens[i];
		total += lens[i];
	}
	top->m_pkthdr.len = total;
	IF_ENQUEUE(&ifp->if_snd, top);
}

} // namespace

// The board's busy wait, on the machine's clock: a driver's settle and
// poll loops take the time they ask for, as on the board.
void
delay(unsigned int us)
{
	hw_delay_ns((uint64_t)us * 1000);
}

KTEST(dm9000, attach_takes_the_given_address_into_the_chip)
{
	struct dme_softc *sc = attached();
	KT_EXPECT_EQ(sc->sc_vendor_id, 0x0A46);
	KT_EXPECT_EQ(sc->sc_product_id, 0x9000);
	KT_EXPECT_EQ(sc->sc_data_width, 2);
	KT_EXPECT(printed("dme0: Ethernet address 02:5a:56:00:00:01\n"));
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		KT_EXPECT_EQ(hw_test_hook("dme_reg", 0x10 + i), ADDR[i]);
}

// Packets of odd and even lengths in one or more buffers go out as 16-bit
// words, byte-exact, the last odd byte with a zero high byte.
KTEST(dm9000, packet_words_out_at_odd_lengths)
{
	struct dme_softc *sc = running();
	static const struct {
		int lens[3], n, words;
	} cases[] = {
		{{61}, 1, 31},
		{{60}, 1, 30},
		{{31, 30}, 2, 31},
		{{1, 1, 59}, 3, 31},
		{{33, 33, 33}, 3, 50},
	};
	for (const auto &c : cases) {
		const int64_t before = count(5);
		queue(sc, c.lens, c.n, 0x10);
		dme_start_output(&sc->sc_ethercom.ec_if);
		KT_EXPECT_EQ(count(5) - before, c.words);
		KT_EXPECT_EQ(count(4), 2 * c.words);
		KT_EXPECT_EQ(hw_test_hook("dme_finish", 0), 0);
		(void)dme_intr(sc);
		int total = 0;
		for (int i = 0; i < c.n; i++)
			total += c.lens[i];
		for (int i = 0; i < total; i++)
			KT_EXPECT_EQ(hw_test_hook("dme_last", i), (0x10 + i) & 0xff);
		KT_EXPECT_EQ(hw_test_hook("dme_last", total), total % 2 ? 0 : -1);
	}
	KT_EXPECT_EQ(sc->sc_ethercom.ec_if.if_opackets, 5u);
}

// A 65-byte frame (61 and the check sequence) is read as the status, the
// length and 33 words; the packet is 66 bytes, its last byte zero.
KTEST(dm9000, packet_words_in_at_an_odd_length)
{
	struct dme_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_EXPECT_EQ(hw_test_hook("dme_rx", 61), 1);
	bus_space_write_2(sc->sc_iot, sc->sc_ioh, 0, DM9000_MRCMDX);
	(void)bus_space_read_2(sc->sc_iot, sc->sc_ioh, 4);
	KT_EXPECT_EQ(bus_space_read_2(sc->sc_iot, sc->sc_ioh, 4) & 0xff, DM9000_RX_READY);
	bus_space_write_2(sc->sc_iot, sc->sc_ioh, 0, DM9000_MRCMD);
	const int64_t before = count(6);
	struct mbuf *m = nullptr;
	KT_EXPECT_EQ(dme_pkt_read_2(sc, ifp, &m), 0);
	KT_EXPECT_EQ(count(6) - before, 2 + 33);
	KT_EXPECT(m != nullptr);
	if (m != nullptr) {
		KT_EXPECT_EQ(m->m_pkthdr.len, 66);
		KT_EXPECT_EQ(mtod(m, uint8_t *)[65], 0);
		KT_EXPECT_EQ(mtod(m, uint8_t *)[20], 20);
		m_freem(m);
	}
	// Through the interrupt the interface gets the frame without its
	// check sequence.
	KT_EXPECT_EQ(hw_test_hook("dme_rx", 61), 1);
	(void)dme_intr(sc);
	KT_EXPECT_EQ(frames_in, 1);
	KT_EXPECT_EQ(last_len, 61);
}

// The first send goes on the wire, the second is loaded behind it, the
// third waits for the transmit interrupt.
KTEST(dm9000, two_sends_overlap_and_a_third_waits)
{
	struct dme_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const int len[] = {100};
	const int64_t sent = count(0);
	for (int i = 0; i < 3; i++)
		queue(sc, len, 1, (uint8_t)(i * 16));
	dme_start_output(ifp);
	KT_EXPECT_EQ(count(0), sent);
	KT_EXPECT_EQ(count(3), 2);
	KT_EXPECT(sc->txbusy && sc->txready);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 1);
	for (int i = 1; i <= 3; i++) {
		KT_EXPECT_EQ(hw_test_hook("dme_finish", 0), 0);
		(void)dme_intr(sc);
		KT_EXPECT_EQ(count(0), sent + i);
		KT_EXPECT_EQ(hw_test_hook("dme_last", 0), ((i - 1) * 16) & 0xff);
	}
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 0);
	KT_EXPECT(!sc->txbusy && !sc->txready);
	KT_EXPECT_EQ(hw_test_hook("dme_finish", 0), -1);
}

// A frame longer than the longest Ethernet frame is drained from the
// chip and counted; the next one is read as usual.
KTEST(dm9000, long_frames_are_drained_and_counted)
{
	struct dme_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	static const struct {
		int bytes;
		bool taken;
	} cases[] = {{1514, true}, {1515, false}, {1522, false}, {1600, false}, {60, true}};
	for (const auto &c : cases) {
		frames_in = 0;
		const uint64_t ierr = ifp->if_ierrors;
		console_len = 0;
		console[0] = '\0';
		KT_EXPECT_EQ(hw_test_hook("dme_rx", c.bytes), 1);
		KT_EXPECT_EQ(hw_test_hook("dme_rx", 64), 1);
		void (*saved)(int) = v_putc;
		v_putc = capture;
		(void)dme_intr(sc);
		v_putc = saved;
		KT_EXPECT_EQ(frames_in, c.taken ? 2 : 1);
		KT_EXPECT_EQ(last_len, 64);
		KT_EXPECT_EQ(ifp->if_ierrors - ierr, c.taken ? 0u : 1u);
		if (!c.taken) {
			char want[64];
			snprintf(want, sizeof want, "Got frame of length: %d\n", c.bytes + 4);
			KT_EXPECT(printed(want));
		}
	}
}

// Statuses 0x02 and 0x08 are input errors, 0x20 a collision; a mark other
// than 0 or 1 resets the chip.
KTEST(dm9000, receive_statuses_and_a_bad_mark)
{
	struct dme_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	static const struct {
		int status;
		int ierrors, collisions, in;
	} cases[] = {{0x02, 1, 0, 0}, {0x08, 1, 0, 0}, {0x20, 0, 1, 0}, {0x00, 0, 0, 1}};
	for (const auto &c : cases) {
		frames_in = 0;
		const uint64_t ie = ifp->if_ierrors, co = ifp->if_collisions;
		KT_EXPECT_EQ(hw_test_hook("dme_rx", (int64_t)c.status << 16 | 80), 1);
		(void)dme_intr(sc);
		KT_EXPECT_EQ((int)(ifp->if_ierrors - ie), c.ierrors);
		KT_EXPECT_EQ((int)(ifp->if_collisions - co), c.collisions);
		KT_EXPECT_EQ(frames_in, c.in);
	}
	const int64_t resets = count(2);
	console_len = 0;
	console[0] = '\0';
	KT_EXPECT_EQ(hw_test_hook("dme_rx", (int64_t)0x02 << 24 | 80), 1);
	void (*saved)(int) = v_putc;
	v_putc = capture;
	(void)dme_intr(sc);
	v_putc = saved;
	KT_EXPECT(printed(": Resetting chip\n"));
	KT_EXPECT_GT(count(2), resets);
	// The chip works after its reset.
	frames_in = 0;
	KT_EXPECT_EQ(hw_test_hook("dme_rx", 80), 1);
	(void)dme_intr(sc);
	KT_EXPECT_EQ(frames_in, 1);
}

// Each group joined sets the bit its CRC-32's low six bits name: the top
// two pick the 16-bit word of the filter, the chip's eight registers from
// 0x16 low byte first. The indices are those of zlib's CRC-32, before its
// final inversion.
KTEST(dm9000, joined_groups_set_their_hash_bits)
{
	struct dme_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	static const struct {
		uint8_t last;
		int word, bit;
	} groups[] = {{0x02, 0, 4}, {0x03, 1, 2}, {0x05, 2, 7}, {0x01, 3, 14}};
	uint16_t want[4] = {};
	for (const auto &g : groups) {
		struct ifreq ifr;
		memset(&ifr, 0, sizeof ifr);
		ifr.ifr_addr.sa_family = AF_UNSPEC;
		const uint8_t group[ETHER_ADDR_LEN] = {0x01, 0x00, 0x5e, 0x00, 0x00, g.last};
		memcpy(ifr.ifr_addr.sa_data, group, ETHER_ADDR_LEN);
		KT_ASSERT_EQ(ifp->if_ioctl(ifp, SIOCADDMULTI, &ifr), 0);
		want[g.word] |= (uint16_t)(1u << g.bit);
		for (int w = 0; w < 4; w++) {
			KT_EXPECT_EQ(hw_test_hook("dme_reg", 0x16 + 2 * w), want[w] & 0xff);
			KT_EXPECT_EQ(hw_test_hook("dme_reg", 0x17 + 2 * w), want[w] >> 8);
		}
	}
	KT_EXPECT(!(ifp->if_flags & IFF_ALLMULTI));
}

// Without a cable auto-negotiation never completes: the set-up still
// returns, the media as the PHY stands.
KTEST(dm9000, init_without_a_cable_returns)
{
	struct dme_softc *sc = attached();
	(void)hw_test_hook("dme_cable", 0);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_flags |= IFF_UP;
	KT_EXPECT_EQ(dme_init(ifp), 0);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	KT_EXPECT_EQ(sc->sc_media_active & IFM_ETHER, IFM_ETHER);
	(void)hw_test_hook("dme_cable", 1);
}

// Random frames, statuses and marks: the driver neither stops nor leaves
// a good frame behind it in the chip.
KTEST(dm9000, random_frames_statuses_and_marks)
{
	struct dme_softc *sc = running();
	uint32_t seed = 0x9000;
	auto next = [&seed] {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	for (int step = 0; step < 2000; step++) {
		const uint32_t r = next();
		const int bytes = 14 + (int)(r % 1600);
		const int status = (r >> 12) % 4 == 0 ? (int)((r >> 14) & 0xff) : 0;
		const int mark = (r >> 22) % 16 == 0 ? (int)((r >> 24) & 0x3) : 0;
		(void)hw_test_hook("dme_rx", (int64_t)mark << 24 | (int64_t)status << 16 | bytes);
		if (r % 3 == 0)
			(void)dme_intr(sc);
	}
	(void)dme_intr(sc);
	frames_in = 0;
	KT_EXPECT_EQ(hw_test_hook("dme_rx", 70), 1);
	(void)dme_intr(sc);
	KT_EXPECT_EQ(frames_in, 1);
}

namespace {

// n clock ticks, the callouts run at each.
void
ticks(int n)
{
	for (int i = 0; i < n; i++) {
		hardclock_ticks = hardclock_ticks + 1;
		callout_hardclock();
		callout_softclock(nullptr);
	}
}

} // namespace

// The link is looked at every two seconds from attach on: a cable
// plugged or pulled shows at the next look and not before.
KTEST(dm9000, the_link_is_looked_at_every_two_seconds)
{
	(void)hw_test_hook("dme_cable", 0);
	struct dme_softc *sc = attached();
	(void)hw_test_hook("dme_cable", 1);
	const int before = sc->sc_media_status;
	ticks(2 * hz - 1);
	KT_EXPECT_EQ(sc->sc_media_status, before);
	ticks(1);
	KT_EXPECT_EQ(sc->sc_media_status, IFM_ETHER | IFM_AVALID | IFM_ACTIVE);
	(void)hw_test_hook("dme_cable", 0);
	ticks(2 * hz - 1);
	KT_EXPECT_EQ(sc->sc_media_status, IFM_ETHER | IFM_AVALID | IFM_ACTIVE);
	ticks(1);
	KT_EXPECT_EQ(sc->sc_media_status, IFM_ETHER | IFM_AVALID);
	KT_EXPECT_EQ(sc->sc_media_active, IFM_ETHER | IFM_NONE);
}

// Each medium chosen through the media request as the PHY takes it: a
// fixed one turns auto-negotiation off and advertises its own ability
// alone (10BASE-T 0x20, its full duplex 0x40, 100BASE-TX 0x80, its full
// duplex 0x100) with the speed and duplex bits set to match, and is
// reported active as chosen; automatic keeps every ability the PHY
// advertises with auto-negotiation on.
KTEST(dm9000, each_medium_reaches_the_phys_control_and_advertisement)
{
	static const struct {
		int media;
		int abilities;	// ANAR bits 5-8
		int bmcr;	// auto-negotiation, 100 Mb/s, full duplex
		int mask;	// the bits the medium decides
	} cases[] = {
		{IFM_ETHER | IFM_AUTO, 0x1e0, 0x1000, 0x1000},
		{IFM_ETHER | IFM_10_T, 0x020, 0x0000, 0x3100},
		{IFM_ETHER | IFM_10_T | IFM_FDX, 0x040, 0x0100, 0x3100},
		{IFM_ETHER | IFM_100_TX, 0x080, 0x2000, 0x3100},
		{IFM_ETHER | IFM_100_TX | IFM_FDX, 0x100, 0x2100, 0x3100},
	};
	struct dme_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	// An init disarms the watchdog.
	ifp->if_timer = 3;
	KT_EXPECT_EQ(dme_init(ifp), 0);
	KT_EXPECT_EQ(ifp->if_timer, 0);
	for (const auto &c : cases) {
		struct ifreq ifr;
		memset(&ifr, 0, sizeof ifr);
		ifr.ifr_media = c.media;
		KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCSIFMEDIA, &ifr), 0);
		KT_EXPECT_EQ(hw_test_hook("dme_phy", 4) & 0x1e0, c.abilities);
		KT_EXPECT_EQ(hw_test_hook("dme_phy", 0) & c.mask, c.bmcr);
		if (c.media != (IFM_ETHER | IFM_AUTO)) {
			KT_EXPECT_EQ(sc->sc_media_active, c.media);
			struct ifmediareq req;
			memset(&req, 0, sizeof req);
			KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCGIFMEDIA, &req), 0);
			KT_EXPECT_EQ(req.ifm_active, c.media);
		}
	}
}

// A stop leaves the receiver to a later init unless it disables the
// chip, which turns the receiver off; either way the interface stops.
KTEST(dm9000, a_stop_turns_the_receiver_off_only_when_it_disables)
{
	struct dme_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const int64_t rcr = hw_test_hook("dme_reg", DM9000_RCR);
	KT_EXPECT(rcr & 1);
	ifp->if_timer = 2;
	dme_stop(ifp, 0);
	KT_EXPECT_EQ(hw_test_hook("dme_reg", DM9000_RCR), rcr);
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
	KT_EXPECT_EQ(ifp->if_timer, 0);
	dme_stop(ifp, 1);
	KT_EXPECT_EQ(hw_test_hook("dme_reg", DM9000_RCR), 0);
}
