// The SMC91Cxx core against the chip's model: the attach line by chip and
// buffer size, the padding and byte count of frames sent with the bound
// at 1514 bytes, the received byte counts the core takes, refuses, or
// takes one byte longer for an odd frame, the interrupt of a card pulled
// with a packet waiting, the 91C111's internal PHY read and written over
// the management lines, and a bounded fuzz of receive status words and
// counts.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "dev/ic/smc91cxxreg.h"
#include "dev/ic/smc91cxxvar.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "tests/dev/ic/chip_tag.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/net/net_env.h"

namespace {

bool
printed(const char *s)
{
	return strstr(ktest_console_captured(), s) != nullptr;
}

const struct chip_hooks hooks = {"sm_rd", "sm_wr"};
struct bus_space chip_tag = chip_tag_for(&hooks, true);

int frames_in, last_len;

void
record_input(struct ifnet *, struct mbuf *m)
{
	frames_in++;
	last_len = m->m_pkthdr.len;
	m_freem(m);
}

// The test's chips, detached at its end.
struct smc91cxx_softc *made[16];
int nmade;

void
detach_all()
{
	for (int i = 0; i < nmade; i++)
		(void)smc91cxx_detach(made[i]->sc_dev, 0);
	nmade = 0;
}

// A fresh chip (id, free-page byte shown, configuration at reset) and
// the core attached to it with the console captured.
struct smc91cxx_softc *
attached(uint8_t id, uint8_t free_pages, uint16_t config, bool phy = false)
{
	net_boot();
	hw_test_hook("sm_new", (int64_t)phy << 32 | (int64_t)config << 16 |
	    (int64_t)free_pages << 8 | id);
	static int unit;
	struct device *dev = (struct device *)kmem_zalloc(sizeof *dev, KM_SLEEP);
	snprintf(dev->dv_xname, sizeof dev->dv_xname, "sm%d", unit++);
	dev->dv_flags |= DVF_ACTIVE;
	struct smc91cxx_softc *sc = (struct smc91cxx_softc *)kmem_zalloc(sizeof *sc, KM_SLEEP);
	dev->dv_private = sc;
	sc->sc_dev = dev;
	sc->sc_bst = &chip_tag;
	sc->sc_bsh = 0;
	sc->sc_flags = SMC_FLAGS_ENABLED;
	void (*saved)(int) = v_putc;
	ktest_console_capture();
	smc91cxx_attach(sc, nullptr);
	v_putc = saved;
	if (nmade < 16)
		made[nmade++] = sc;
	return sc;
}

// A 91C96 attached, up and running.
struct smc91cxx_softc *
running()
{
	struct smc91cxx_softc *sc = attached(CHIP_9194, 0, 0x20b1);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	ifp->if_flags |= IFF_UP;
	smc91cxx_init(sc);
	ifp->if_input = record_input;
	return sc;
}

void
send(struct smc91cxx_softc *sc, int len)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m_clget(m, M_DONTWAIT);
	for (int k = 0; k < len; k++)
		mtod(m, uint8_t *)[k] = (uint8_t)(k + 1);
	m->m_len = m->m_pkthdr.len = len;
	IF_ENQUEUE(&ifp->if_snd, m);
	smc91cxx_start(ifp);
	(void)smc91cxx_intr(sc);
}

} // namespace

// The board's busy wait, on the machine's clock: a driver's settle and
// poll loops take the time they ask for, as on the board.
void
delay(unsigned int us)
{
	hw_delay_ns((uint64_t)us * 1000);
}

// No IPv4 in this test: an address is never given.
void
arp_ifinit(struct ifnet *, struct ifaddr *)
{
}

KTEST(smc91cxx, the_attach_line_by_chip_and_buffer_size)
{
	struct Case {
		uint8_t id, free_pages;
		uint16_t config;
		const char *line;
	};
	const Case cases[] = {
		{CHIP_9194, 0, 0x20b1, "sm0: SMC91C94/91C96, revision 1, buffer size: 8192\n"
		    "sm0: MAC address 02:00:00:91:c9:06, default media UTP\n"},
		{CHIP_9194, 0, 0x21b1, "default media AUI\n"},
		// A 91C111 counts 2048-byte pages; 0xFF free pages are 256.
		{CHIP_91C111, 0xff, 0x20b1, "SMC91C111, revision 1, buffer size: 512 KB\n"},
		{CHIP_91C111, 0xff, 0x20b1, "EPH interface in low power mode\n"},
		{6, 0, 0x20b1, "unknown chip id 6, revision 1, "},
	};
	for (const Case &c : cases) {
		struct smc91cxx_softc *sc = attached(c.id, c.free_pages, c.config);
		KT_EXPECT(printed(c.line));
		// The 91C111 without its PHY selected is not marked attached.
		KT_EXPECT_EQ((sc->sc_flags & SMC_FLAGS_ATTACHED) != 0,
		    c.id != CHIP_91C111);
	}
	detach_all();
}

// The driver's MII routines reach the 91C111's internal PHY: its
// identifiers, status with link and negotiation done, and register 18's
// resolved speed and duplex, which follows an advertisement written
// through the same lines and sets the wire's rate. No other address
// answers, nor a 91C96's lines, nor a 91C111 with its external PHY
// selected.
KTEST(smc91cxx, the_internal_phy_answers_on_the_management_lines)
{
	struct Case {
		uint8_t id;
		uint16_t config;
		int phy, reg, anar;	// anar written first unless 0
		int value, mbit;
	};
	const Case cases[] = {
		{CHIP_91C111, 0x20b1, 0, 2, 0, 0x0016, 100},
		{CHIP_91C111, 0x20b1, 0, 3, 0, 0xf830, 100},
		{CHIP_91C111, 0x20b1, 0, 1, 0, 0x782d, 100},
		{CHIP_91C111, 0x20b1, 0, 18, 0, 0x00c0, 100},
		{CHIP_91C111, 0x20b1, 0, 18, 0x0061, 0x0040, 10},
		{CHIP_91C111, 0x20b1, 0, 4, 0x0061, 0x0061, 10},
		{CHIP_91C111, 0x20b1, 1, 2, 0, 0, 100},
		{CHIP_9194, 0x20b1, 0, 2, 0, 0, 10},
		{CHIP_91C111, 0x21b1, 0, 2, 0, 0, 10},
	};
	for (const Case &c : cases) {
		struct smc91cxx_softc *sc = attached(c.id, 0, c.config, true);
		if (c.anar != 0)
			smc91cxx_mii_writereg(sc->sc_dev, c.phy, 4, c.anar);
		KT_EXPECT_EQ(smc91cxx_mii_readreg(sc->sc_dev, c.phy, c.reg), c.value);
		KT_EXPECT_EQ(hw_test_hook("sm_mbit", 0), c.mbit);
	}
	detach_all();
}

KTEST(smc91cxx, short_frames_are_padded_and_1515_bytes_are_discarded)
{
	struct smc91cxx_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct Case {
		int len;
		int64_t wire;	// bytes on the wire, -1 none
	};
	const Case cases[] = {{59, 60}, {60, 60}, {61, 62}, {1513, 1514}, {1514, 1514},
		{1515, -1}, {1600, -1}};
	for (const Case &c : cases) {
		const int64_t sent = hw_test_hook("sm_sent", 0);
		const uint64_t oerrors = ifp->if_oerrors;
		void (*saved)(int) = v_putc;
		ktest_console_capture();
		send(sc, c.len);
		v_putc = saved;
		if (c.wire < 0) {
			KT_EXPECT_EQ(hw_test_hook("sm_sent", 0), sent);
			KT_EXPECT_EQ(ifp->if_oerrors, oerrors + 1);
			KT_EXPECT(printed("sm0: large packet discarded\n") ||
			    printed(": large packet discarded\n"));
			continue;
		}
		KT_EXPECT_EQ(hw_test_hook("sm_sent", 0), sent + 1);
		KT_EXPECT_EQ(hw_test_hook("sm_last_len", 0), c.wire);
		KT_EXPECT_EQ(hw_test_hook("sm_last", c.len - 1), (c.len & 0xff));
		// The pad bytes are zero.
		for (int i = c.len; i < c.wire; i++)
			KT_EXPECT_EQ(hw_test_hook("sm_last", i), 0);
		KT_EXPECT_EQ(ifp->if_oerrors, oerrors);
	}
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 0);
	detach_all();
}

// A frame in odd-length mbufs whose bytes carried across each boundary,
// and its last odd byte, are zero: every byte reaches the wire in order,
// a zero carried like any other, and the pad byte after them is zero.
KTEST(smc91cxx, zero_bytes_carried_across_mbufs_and_a_last_odd_zero_are_sent)
{
	struct smc91cxx_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	static const int lens[] = {15, 1, 2, 21, 1, 21};	// 61 bytes
	uint8_t want[61];
	for (int k = 0; k < 61; k++)
		want[k] = (uint8_t)(k + 1);
	// The bytes left over at each odd boundary, and the last.
	static const int zeros[] = {14, 15, 38, 39, 60};
	for (int k : zeros)
		want[k] = 0;
	struct mbuf *top = m_gethdr(M_DONTWAIT, MT_DATA), *m = top;
	int at = 0;
	for (size_t i = 0; i < __arraycount(lens); i++) {
		if (i != 0) {
			m->m_next = m_get(M_DONTWAIT, MT_DATA);
			m = m->m_next;
		}
		memcpy(mtod(m, uint8_t *), want + at, (size_t)lens[i]);
		m->m_len = lens[i];
		at += lens[i];
	}
	top->m_pkthdr.len = at;
	// A longer frame first leaves its bytes in the chip's packet memory
	// past where this one ends.
	send(sc, 100);
	const int64_t sent = hw_test_hook("sm_sent", 0);
	IF_ENQUEUE(&ifp->if_snd, top);
	smc91cxx_start(ifp);
	(void)smc91cxx_intr(sc);
	KT_ASSERT_EQ(hw_test_hook("sm_sent", 0), sent + 1);
	KT_EXPECT_EQ(hw_test_hook("sm_last_len", 0), 62);
	for (int k = 0; k < 61; k++)
		KT_EXPECT_EQ(hw_test_hook("sm_last", k), want[k]);
	KT_EXPECT_EQ(hw_test_hook("sm_last", 61), 0);
	detach_all();
}

KTEST(smc91cxx, received_byte_counts_outside_66_to_1534_are_errors)
{
	struct smc91cxx_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct Case {
		uint16_t status, count;
		int len;	// the frame passed up, -1 an input error
	};
	const Case cases[] = {
		{0, 65, -1}, {0, 66, 60}, {0, 1534, 1528}, {0, 1535, -1},
		// An odd frame: its last byte sits in the control word.
		{RS_ODDFRAME, 66, 61},
		{RS_ALGNERR, 100, -1}, {RS_BADCRC, 100, -1}, {RS_TOOLONG, 100, -1},
		{RS_TOOSHORT, 100, -1}, {RS_MULTICAST, 100, 94},
	};
	for (const Case &c : cases) {
		const int in = frames_in;
		const uint64_t ierrors = ifp->if_ierrors;
		KT_EXPECT_EQ(hw_test_hook("sm_raw", (int64_t)c.status << 16 | c.count), 1);
		KT_EXPECT_EQ(smc91cxx_intr(sc), 1);
		if (c.len < 0) {
			KT_EXPECT_EQ(frames_in, in);
			KT_EXPECT_EQ(ifp->if_ierrors, ierrors + 1);
		} else {
			KT_EXPECT_EQ(frames_in, in + 1);
			KT_EXPECT_EQ(last_len, c.len);
			KT_EXPECT_EQ(ifp->if_ierrors, ierrors);
		}
	}
	// Every packet went back to the chip: a full frame still fits.
	send(sc, 1514);
	KT_EXPECT_EQ(hw_test_hook("sm_last_len", 0), 1514);
	detach_all();
}

// The card pulled with a packet waiting: the empty socket reads all ones,
// which is no status of a chip, and the handler returns at once instead
// of serving every event it seems to show.
KTEST(smc91cxx, a_pulled_card_reading_all_ones_ends_the_interrupt)
{
	struct smc91cxx_softc *sc = running();
	const int in = frames_in;
	KT_EXPECT_EQ(hw_test_hook("sm_raw", 100), 1);
	hw_test_hook("sm_pull", 1);
	KT_EXPECT_EQ(smc91cxx_intr(sc), 0);
	KT_EXPECT(hw_test_hook("sm_pulled_reads", 0) <= 4);
	// Put back, the card's packet comes up.
	hw_test_hook("sm_pull", 0);
	KT_EXPECT_EQ(smc91cxx_intr(sc), 1);
	KT_EXPECT_EQ(frames_in, in + 1);
	detach_all();
}

// Bounded fuzz: random receive status words and byte counts; each packet
// is passed up or counted as one input error, and every one goes back to
// the chip.
KTEST(smc91cxx, random_receive_status_and_counts_drain_whole)
{
	struct smc91cxx_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	uint32_t seed = 0x5eed91c9u;
	for (int i = 0; i < 400; i++) {
		seed = seed * 1103515245u + 12345u;
		const uint16_t status = (uint16_t)(seed >> 16);
		seed = seed * 1103515245u + 12345u;
		const uint16_t count = (uint16_t)((seed >> 16) & 0x7FF);
		const int in = frames_in;
		const uint64_t ierrors = ifp->if_ierrors;
		KT_EXPECT_EQ(hw_test_hook("sm_raw", (int64_t)status << 16 | count), 1);
		KT_EXPECT_EQ(smc91cxx_intr(sc), 1);
		KT_EXPECT_EQ((frames_in - in) + (int)(ifp->if_ierrors - ierrors), 1);
	}
	send(sc, 1514);
	KT_EXPECT_EQ(hw_test_hook("sm_last_len", 0), 1514);
	detach_all();
}

// A frame that fails to go is an output error (a late collision also a
// collision); the transmitter is enabled again and the next frame goes
// whole.
KTEST(smc91cxx, a_failed_frame_counts_and_the_transmitter_starts_again)
{
	static const struct {
		uint16_t status;
		uint64_t collisions;
	} cases[] = {{0x0004, 0}, {0x0200, 1}, {0x0204, 1}};
	for (const auto &c : cases) {
		struct smc91cxx_softc *sc = running();
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		hw_test_hook("sm_txfail", c.status);
		send(sc, 100);
		KT_EXPECT_EQ(hw_test_hook("sm_sent", 0), 0);
		KT_EXPECT_EQ(ifp->if_oerrors, 1u);
		KT_EXPECT_EQ(ifp->if_collisions, c.collisions);
		KT_EXPECT_EQ(ifp->if_timer, 0);
		send(sc, 76);
		KT_EXPECT_EQ(hw_test_hook("sm_sent", 0), 1);
		KT_EXPECT_EQ(hw_test_hook("sm_last_len", 0), 76);
		for (int i = 0; i < 76; i++)
			KT_EXPECT_EQ(hw_test_hook("sm_last", i), (i + 1) & 0xff);
		KT_EXPECT_EQ(ifp->if_oerrors, 1u);
		// The watchdog counts another error and starts the chip over.
		smc91cxx_watchdog(ifp);
		KT_EXPECT_EQ(ifp->if_oerrors, 2u);
		send(sc, 60);
		KT_EXPECT_EQ(hw_test_hook("sm_sent", 0), 2);
	}
	detach_all();
}

// Init leaves the chip receiving (all groups, the CRC stripped, every
// frame when promiscuous), transmitting, with the station address, the
// control defaults, the port the medium names, and the receive, overrun
// and EPH interrupts open.
KTEST(smc91cxx, init_leaves_the_receiver_transmitter_port_and_mask_set)
{
	const struct {
		bool promisc;
		int media;
		int rcr;
		bool aui;
	} rows[] = {
		{false, IFM_ETHER | IFM_10_T, 0x0304, false},
		{true, IFM_ETHER | IFM_10_T, 0x0306, false},
		{false, IFM_ETHER | IFM_10_5, 0x0304, true},
	};
	for (const auto &r : rows) {
		struct smc91cxx_softc *sc = attached(CHIP_9194, 0, 0x20b1);
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		ifp->if_flags |= IFF_UP | (r.promisc ? IFF_PROMISC : 0);
		ifmedia_set(&sc->sc_mii.mii_media, r.media);
		smc91cxx_init(sc);
		KT_EXPECT_EQ(hw_test_hook("sm_peek", 0 << 8 | 4), r.rcr);
		KT_EXPECT_EQ(hw_test_hook("sm_peek", 0 << 8 | 0), 0x0001);
		KT_EXPECT_EQ((hw_test_hook("sm_peek", 1 << 8 | 0) & 0x0100) != 0, r.aui);
		KT_EXPECT_EQ(hw_test_hook("sm_peek", 1 << 8 | 12), 0x08e0);
		const uint8_t *lla = (const uint8_t *)CLLADDR(ifp->if_sadl);
		for (int i = 0; i < 6; i += 2)
			KT_EXPECT_EQ(hw_test_hook("sm_peek", 1 << 8 | (4 + i)), lla[i] | lla[i + 1] << 8);
		KT_EXPECT_EQ(hw_test_hook("sm_peek", 2 << 8 | 12) >> 8, 0x31);
		KT_EXPECT(ifp->if_flags & IFF_RUNNING);
		// The medium read back.
		struct ifmediareq imr;
		memset(&imr, 0, sizeof imr);
		smc91cxx_mediastatus(ifp, &imr);
		KT_EXPECT_EQ(imr.ifm_active, r.media);
	}
	detach_all();
}

// The flags ioctl: down stops a running chip (receiver and transmitter
// off, mask shut) and disables it; up initialises it again.
KTEST(smc91cxx, the_flags_ioctl_stops_and_starts_the_chip)
{
	struct smc91cxx_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	ifr.ifr_flags = (short)(ifp->if_flags & ~IFF_UP);
	KT_EXPECT_EQ(smc91cxx_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
	KT_EXPECT_EQ(hw_test_hook("sm_peek", 0 << 8 | 4) & 0x0100, 0);
	KT_EXPECT_EQ(hw_test_hook("sm_peek", 0 << 8 | 0) & 0x0001, 0);
	KT_EXPECT_EQ(hw_test_hook("sm_peek", 2 << 8 | 12) >> 8, 0);
	ifr.ifr_flags = (short)(ifp->if_flags | IFF_UP);
	KT_EXPECT_EQ(smc91cxx_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	KT_EXPECT_EQ(hw_test_hook("sm_peek", 0 << 8 | 4), 0x0304);
	// Joining a group on a disabled chip is refused.
	sc->sc_flags &= ~SMC_FLAGS_ENABLED;
	memset(&ifr, 0, sizeof ifr);
	ifr.ifr_addr.sa_family = AF_UNSPEC;
	KT_EXPECT_EQ(smc91cxx_ioctl(ifp, SIOCADDMULTI, &ifr), EIO);
	sc->sc_flags |= SMC_FLAGS_ENABLED;
	detach_all();
}

// A promiscuous interface hears its own frames echoed and drops them
// (counted as received); without promiscuous mode a frame from its own
// address goes up like any other, and a promiscuous one takes frames
// from other stations.
KTEST(smc91cxx, own_frames_are_dropped_only_in_promiscuous_mode)
{
	struct smc91cxx_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	// The frames the chip stores come from 06:07:08:09:0a:0b.
	const uint8_t echo[6] = {0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b};
	const uint8_t other[6] = {0x06, 0x07, 0x08, 0x09, 0x0a, 0x0c};
	static const struct {
		bool promisc, own;
		bool up;
	} cases[] = {
		{false, true, true}, {true, true, false}, {true, false, true}, {false, false, true},
	};
	for (const auto &c : cases) {
		if_set_sadl(ifp, c.own ? echo : other, ETHER_ADDR_LEN, false);
		if (c.promisc)
			ifp->if_flags |= IFF_PROMISC;
		else
			ifp->if_flags &= ~IFF_PROMISC;
		const int in = frames_in;
		const uint64_t ipackets = ifp->if_ipackets;
		KT_EXPECT_EQ(hw_test_hook("sm_raw", 100), 1);
		KT_EXPECT_EQ(smc91cxx_intr(sc), 1);
		KT_EXPECT_EQ(frames_in, in + (c.up ? 1 : 0));
		KT_EXPECT_EQ(ifp->if_ipackets, ipackets + 1);
		KT_EXPECT_EQ(ifp->if_ierrors, 0u);
	}
	detach_all();
}

// A chip with MII selected says which PHY it uses and takes its media
// from the PHYs found (none drives here: no medium), marked attached
// with the MII; a 91C111 with the AUI bit uses its external PHY. The
// 91C96 keeps its own two media whatever its MII bit.
KTEST(smc91cxx, an_mii_chip_says_its_phy_and_takes_its_media_from_it)
{
	struct Case {
		uint8_t id;
		uint16_t config;
		const char *line;
		bool mii;
		int internal;
	};
	const Case cases[] = {
		{CHIP_91C111, 0xa0b1, "default media MII (internal PHY)\n", true, 1},
		{CHIP_91C111, 0xa1b1, "default media MII (external PHY)\n", true, 0},
		{CHIP_91100, 0xa0b1, "default media MII\n", true, -1},
		{CHIP_91100FD, 0xa0b1, "default media MII\n", true, -1},
		{CHIP_9194, 0xa0b1, "default media UTP\n", false, -1},
	};
	for (const Case &c : cases) {
		struct smc91cxx_softc *sc = attached(c.id, 0, c.config, c.id == CHIP_91C111);
		KT_EXPECT(printed(c.line));
		KT_EXPECT(sc->sc_flags & SMC_FLAGS_ATTACHED);
		KT_EXPECT_EQ((sc->sc_flags & SMC_FLAGS_HAS_MII) != 0, c.mii);
		if (c.internal >= 0)
			KT_EXPECT_EQ(sc->sc_internal_phy, c.internal);
		KT_ASSERT(sc->sc_mii.mii_media.ifm_cur != nullptr);
		const int want = c.mii ? IFM_ETHER | IFM_NONE : IFM_ETHER | IFM_10_T;
		KT_EXPECT_EQ(sc->sc_mii.mii_media.ifm_cur->ifm_media, want);
	}
	detach_all();
}

// A media change: 10BASE5 sets the configuration's AUI bit and 10BASE-T
// clears it; a chip with MII whose PHYs give no medium still takes the
// change; another network's word or subtype is refused; a disabled chip
// takes anything without a word to it.
KTEST(smc91cxx, media_changes_select_the_port_or_are_refused)
{
	struct Case {
		uint8_t id;
		uint16_t config;
		int media;
		int error;
		int aui;	// the AUI bit after, -1 not looked at
	};
	const Case cases[] = {
		{CHIP_9194, 0x20b1, IFM_ETHER | IFM_10_5, 0, 0x100},
		{CHIP_9194, 0x21b1, IFM_ETHER | IFM_10_T, 0, 0},
		{CHIP_9194, 0x20b1, IFM_ETHER | IFM_100_TX, EINVAL, -1},
		{CHIP_9194, 0x20b1, 0x40 | IFM_10_T, EINVAL, -1},
		{CHIP_91C111, 0xa0b1, IFM_ETHER | IFM_10_T, 0, 0},
		{CHIP_91C111, 0xa0b1, IFM_ETHER | IFM_10_5, 0, 0x100},
	};
	for (const Case &c : cases) {
		struct smc91cxx_softc *sc = attached(c.id, 0, c.config, c.id == CHIP_91C111);
		KT_EXPECT_EQ(smc91cxx_set_media(sc, c.media), c.error);
		if (c.aui >= 0)
			KT_EXPECT_EQ(hw_test_hook("sm_peek", 1 << 8 | 0) & 0x100, c.aui);
	}
	struct smc91cxx_softc *sc = attached(CHIP_9194, 0, 0x20b1);
	sc->sc_flags &= ~SMC_FLAGS_ENABLED;
	KT_EXPECT_EQ(smc91cxx_set_media(sc, 0x40 | IFM_10_T), 0);
	KT_EXPECT_EQ(hw_test_hook("sm_peek", 1 << 8 | 0) & 0x100, 0);
	sc->sc_flags |= SMC_FLAGS_ENABLED;
	detach_all();
}
