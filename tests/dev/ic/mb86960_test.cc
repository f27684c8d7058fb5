// The MB86960 core against the chip's model: the transmit buffer's size
// from the configuration flags, frames too short or too long dropped with
// their message, the length word and data-port writes of short frames on
// either bus width, the room a buffer must have for the next frame, a
// multicast change held back while frames are in flight, the watchdog's
// count of the frames it loses, sixteen collisions on one frame of a
// batch, random receive status words and lengths through the receive
// path on either bus width, the interrupt of a card pulled with an
// event pending, and the interface gone once detached; frames in odd
// pieces on a 16-bit bus, and the MB86965's EEPROM against a 93C46 kept
// by the test.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "dev/ic/mb86960reg.h"
#include "dev/ic/mb86960var.h"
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

const struct chip_hooks hooks = {"mbe_rd", "mbe_wr"};
struct bus_space chip_tag = chip_tag_for(&hooks, false);

void (*saved_putc)(int);

const uint8_t station[6] = {0x00, 0x00, 0x0e, 0x1a, 0x2b, 0x3c};

// A fresh chip and the core attached and configured on it, with the
// device's configuration flags and the core's flags; up and running,
// the console captured until done.
// A fresh chip's core attached, not yet enabled.
struct mb86960_softc *
attached(int cf_flags, uint32_t flags, bool hold_tx)
{
	net_boot();
	hw_test_hook("mbe_new", hold_tx);
	static int unit;
	struct device *dev = (struct device *)kmem_zalloc(sizeof *dev, KM_SLEEP);
	snprintf(dev->dv_xname, sizeof dev->dv_xname, "mbe%d", unit++);
	dev->dv_flags |= DVF_ACTIVE;
	struct cfdata *cf = (struct cfdata *)kmem_zalloc(sizeof *cf, KM_SLEEP);
	cf->cf_flags = cf_flags;
	dev->dv_cfdata = cf;
	struct mb86960_softc *sc = (struct mb86960_softc *)kmem_zalloc(sizeof *sc, KM_SLEEP);
	dev->dv_private = sc;
	sc->sc_dev = dev;
	sc->sc_bst = &chip_tag;
	sc->sc_bsh = 0;
	sc->sc_flags = flags;
	saved_putc = v_putc;
	ktest_console_capture();
	mb86960_attach(sc, station);
	return sc;
}

struct mb86960_softc *
running(int cf_flags, uint32_t flags, bool hold_tx = false)
{
	struct mb86960_softc *sc = attached(cf_flags, flags, hold_tx);
	mb86960_config(sc, nullptr, 0, 0);
	KT_EXPECT_EQ(mb86960_enable(sc), 0);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	ifp->if_flags |= IFF_UP;
	mb86960_init(sc);
	return sc;
}

void
done(struct mb86960_softc *sc)
{
	KT_EXPECT_EQ(hw_test_hook("mbe_faults", 0), 0);
	(void)mb86960_detach(sc);
	v_putc = saved_putc;
}

void
enqueue(struct mb86960_softc *sc, int len)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m_clget(m, M_DONTWAIT);
	for (int k = 0; k < len; k++)
		mtod(m, uint8_t *)[k] = (uint8_t)(k + 1);
	m->m_len = m->m_pkthdr.len = len;
	IF_ENQUEUE(&ifp->if_snd, m);
}

void
send(struct mb86960_softc *sc, int len)
{
	enqueue(sc, len);
	mb86960_start(&sc->sc_ec.ec_if);
}

// The chip's interrupt, taken while its line is up.
void
interrupts(struct mb86960_softc *sc)
{
	while (hw_test_hook("mbe_irq", 0))
		KT_EXPECT_EQ(mb86960_intr(sc), 1);
}

int
join(struct mb86960_softc *sc, uint8_t last)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	struct sockaddr *sa = &ifr.ifr_addr;
	sa->sa_family = AF_UNSPEC;
	sa->sa_len = sizeof(struct sockaddr);
	const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, last};
	memcpy(sa->sa_data, group, 6);
	return mb86960_ioctl(&sc->sc_ec.ec_if, SIOCADDMULTI, &ifr);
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

// The interrupt masks: closed from the attach until init opens them,
// closed again by a stop.
KTEST(mb86960, interrupts_are_masked_until_init_and_after_a_stop)
{
	struct mb86960_softc *sc = attached(0, 0, false);
	KT_EXPECT_EQ(hw_test_hook("mbe_dlcr", 2), 0);
	KT_EXPECT_EQ(hw_test_hook("mbe_dlcr", 3), 0);
	mb86960_config(sc, nullptr, 0, 0);
	KT_EXPECT_EQ(mb86960_enable(sc), 0);
	sc->sc_ec.ec_if.if_flags |= IFF_UP;
	mb86960_init(sc);
	KT_EXPECT_EQ(hw_test_hook("mbe_dlcr", 2), FE_D2_IMASK);
	KT_EXPECT_EQ(hw_test_hook("mbe_dlcr", 3), FE_D3_IMASK);
	mb86960_stop(sc);
	KT_EXPECT_EQ(hw_test_hook("mbe_dlcr", 2), 0);
	KT_EXPECT_EQ(hw_test_hook("mbe_dlcr", 3), 0);
	done(sc);
}

KTEST(mb86960, configuration_flags_set_the_transmit_buffer_size)
{
	struct Case {
		int cf_flags;
		uint8_t dlcr6;
		int txb_size;
	};
	const Case cases[] = {
		{0x8C, 0x0C, 8192},
		{0x88, 0x08, 4096},
		{0x84, 0x04, 2048},
		// No size in bits 2-3: the smallest.
		{0x80, 0x04, 2048},
		// Bit 0x80 clear: the flags are not a prototype.
		{0x0C, 0x5A, 4096},
	};
	for (const Case &c : cases) {
		struct mb86960_softc *sc = running(c.cf_flags, 0);
		KT_EXPECT_EQ(sc->proto_dlcr6, c.dlcr6);
		KT_EXPECT_EQ(sc->txb_size, c.txb_size);
		// Enabled with the prototype.
		KT_EXPECT_EQ(hw_test_hook("mbe_dlcr", 6), c.dlcr6);
		KT_EXPECT(printed(": Ethernet address 00:00:0e:1a:2b:3c\n"));
		done(sc);
	}
}

KTEST(mb86960, frames_of_impossible_length_are_dropped_with_their_message)
{
	struct Case {
		int len;
		const char *message;
	};
	const Case cases[] = {
		{13, "partial packet (13 bytes) to send\n"},
		{1515, "big packet (1515 bytes) to send\n"},
		{14, nullptr},
		{1514, nullptr},
	};
	for (const Case &c : cases) {
		struct mb86960_softc *sc = running(0, 0);
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		send(sc, c.len);
		KT_EXPECT_EQ(ifp->if_oerrors, c.message != nullptr ? 1u : 0u);
		KT_EXPECT_EQ(hw_test_hook("mbe_sent", 0), c.message != nullptr ? 0 : 1);
		if (c.message != nullptr)
			KT_EXPECT(printed(c.message));
		else
			KT_EXPECT(!printed("packet ("));
		done(sc);
	}
}

KTEST(mb86960, short_frames_are_padded_to_60_in_words_or_bytes)
{
	struct Case {
		uint32_t flags;
		int len, len_word, writes;
	};
	const Case cases[] = {
		// 29 words, the odd byte in a word of its own, no pad words:
		// the pad is counted from the even length 60.
		{0, 59, 60, 30},
		{0, 41, 60, 30},
		{0, 60, 60, 30},
		{0, 61, 61, 31},
		{FE_FLAGS_SBW_BYTE, 59, 60, 60},
		{FE_FLAGS_SBW_BYTE, 61, 61, 61},
	};
	for (const Case &c : cases) {
		struct mb86960_softc *sc = running(0, c.flags);
		send(sc, c.len);
		KT_EXPECT_EQ(hw_test_hook("mbe_len_word", 0), c.len_word);
		KT_EXPECT_EQ(hw_test_hook("mbe_data_writes", 0), c.writes);
		KT_EXPECT_EQ(hw_test_hook("mbe_sent", 0), 1);
		KT_EXPECT_EQ(hw_test_hook("mbe_last_len", 0), c.len_word);
		KT_EXPECT_EQ(hw_test_hook("mbe_last", c.len - 1), c.len & 0xff);
		for (int i = c.len; i < c.len_word; i++)
			KT_EXPECT_EQ(hw_test_hook("mbe_last", i), 0);
		done(sc);
	}
}

KTEST(mb86960, the_next_frame_waits_for_1516_free_bytes)
{
	struct Case {
		uint32_t flags;
		int second;	// the frame that leaves the buffer its room
		int free;
		bool third_goes;
	};
	// A 2048-byte buffer: 531 bytes and their length word leave 1515
	// on an 8-bit bus; a 16-bit one takes whole words.
	const Case cases[] = {
		{FE_FLAGS_SBW_BYTE, 531, 1515, false},
		{FE_FLAGS_SBW_BYTE, 530, 1516, true},
		{0, 531, 1514, false},
		{0, 530, 1516, true},
	};
	for (const Case &c : cases) {
		// The flags are the whole prototype, bus width included.
		const int cf = (c.flags & FE_FLAGS_SBW_BYTE) ? 0xA4 : 0x84;
		struct mb86960_softc *sc = running(cf, c.flags, true);
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		send(sc, 100);	// handed to the transmitter: the other buffer fills
		send(sc, c.second);
		KT_EXPECT_EQ(sc->txb_free, c.free);
		send(sc, 60);
		KT_EXPECT_EQ(sc->txb_count, c.third_goes ? 2 : 1);
		KT_EXPECT_EQ(ifp->if_snd.ifq_len, c.third_goes ? 0 : 1);
		if (!c.third_goes)
			KT_EXPECT(ifp->if_flags & IFF_OACTIVE);
		// Every batch out: every frame went.
		for (int i = 0; i < 3; i++) {
			hw_test_hook("mbe_finish_tx", 0);
			interrupts(sc);
		}
		KT_EXPECT_EQ(hw_test_hook("mbe_sent", 0), 3);
		KT_EXPECT_EQ(ifp->if_opackets, 3u);
		// Nothing in flight: the watchdog is off and output open again.
		KT_EXPECT_EQ(ifp->if_timer, 0);
		KT_EXPECT(!(ifp->if_flags & IFF_OACTIVE));
		done(sc);
	}
}

KTEST(mb86960, a_multicast_change_in_flight_loads_after_transmit_done)
{
	struct mb86960_softc *sc = running(0, 0, true);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const int64_t loads = hw_test_hook("mbe_mar_loads", 0);
	send(sc, 100);
	send(sc, 100);
	KT_EXPECT_EQ(sc->txb_sched, 1);
	KT_EXPECT_EQ(sc->txb_count, 1);
	KT_EXPECT_EQ(join(sc, 7), 0);
	KT_EXPECT_EQ(sc->filter_pending, 1);
	KT_EXPECT_EQ(hw_test_hook("mbe_mar_loads", 0), loads);
	KT_EXPECT(!hw_test_hook("mbe_accepts", 7));
	// No new frames while the filter waits.
	send(sc, 100);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 1);
	// The first batch done: the second goes, the filter still waits.
	hw_test_hook("mbe_finish_tx", 0);
	interrupts(sc);
	KT_EXPECT_EQ(hw_test_hook("mbe_mar_loads", 0), loads);
	// The second done: the hash is loaded, then the waiting frame goes.
	hw_test_hook("mbe_finish_tx", 0);
	interrupts(sc);
	KT_EXPECT_EQ(hw_test_hook("mbe_mar_loads", 0), loads + 1);
	KT_EXPECT_EQ(sc->filter_pending, 0);
	KT_EXPECT(hw_test_hook("mbe_accepts", 7));
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 0);
	KT_EXPECT_EQ(sc->txb_sched, 1);
	done(sc);
}

KTEST(mb86960, sixteen_collisions_skip_the_frame_and_send_the_rest)
{
	struct mb86960_softc *sc = running(0, 0, true);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	send(sc, 100);
	for (int i = 0; i < 3; i++)
		send(sc, 100);
	hw_test_hook("mbe_finish_tx", 0);
	interrupts(sc);
	KT_EXPECT_EQ(sc->txb_sched, 3);
	// The batch's first frame collides sixteen times.
	hw_test_hook("mbe_collide16", 0);
	interrupts(sc);
	KT_EXPECT_EQ(ifp->if_collisions, 16u);
	KT_EXPECT_EQ(ifp->if_oerrors, 1u);
	KT_EXPECT_EQ(sc->txb_sched, 2);
	hw_test_hook("mbe_finish_tx", 0);
	interrupts(sc);
	KT_EXPECT_EQ(hw_test_hook("mbe_sent", 0), 3);
	KT_EXPECT_EQ(ifp->if_opackets, 3u);
	KT_EXPECT_EQ(sc->txb_sched, 0);
	KT_EXPECT_EQ(ifp->if_flags & IFF_OACTIVE, 0);
	done(sc);
}

KTEST(mb86960, the_watchdog_counts_the_frames_of_both_buffers)
{
	struct mb86960_softc *sc = running(0, 0, true);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	send(sc, 100);
	send(sc, 100);
	send(sc, 100);
	KT_EXPECT_EQ(sc->txb_sched + sc->txb_count, 3);
	mb86960_watchdog(ifp);
	KT_EXPECT_EQ(ifp->if_oerrors, 3u);
	KT_EXPECT(printed(": device timeout\n"));
	KT_EXPECT_EQ(sc->txb_sched + sc->txb_count, 0);
	done(sc);
}

namespace {

int fuzz_frames, fuzz_wrong;
int fuzz_want[16];
int fuzz_nwant, fuzz_next;

// A frame of the fuzz: the next good one queued, whole, its bytes
// counting up.
void
fuzz_input(struct ifnet *, struct mbuf *m)
{
	int len = 0;
	for (struct mbuf *n = m; n != nullptr; n = n->m_next) {
		for (int i = 0; i < n->m_len; i++)
			if (mtod(n, uint8_t *)[i] != (uint8_t)(len + i))
				fuzz_wrong++;
		len += n->m_len;
	}
	if (fuzz_next >= fuzz_nwant || fuzz_want[fuzz_next++] != len || len != m->m_pkthdr.len)
		fuzz_wrong++;
	fuzz_frames++;
	m_freem(m);
}

} // namespace

KTEST(mb86960, random_receive_status_and_lengths_drain_whole)
{
	uint32_t seed = 0x86960u;
	auto next = [&seed] {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	const uint32_t widths[] = {0, FE_FLAGS_SBW_BYTE};
	for (uint32_t flags : widths) {
		// The 8-bit bus in the flags' prototype too.
		struct mb86960_softc *sc = running(flags ? 0xA8 : 0, flags);
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		ifp->if_input = fuzz_input;
		fuzz_frames = fuzz_wrong = 0;
		int good = 0, bad = 0;
		for (int round = 0; round < 40; round++) {
			const int n = 1 + (int)(next() % 8);
			fuzz_nwant = fuzz_next = 0;
			for (int i = 0; i < n; i++) {
				const uint8_t status = (uint8_t)next();
				// Lengths around both bounds and anywhere up to 2047.
				const uint32_t pick = next() % 4;
				const int len = pick == 0 ? (int)(next() % 20) :
				    pick == 1 ? 1505 + (int)(next() % 20) : (int)(next() % 2048);
				hw_test_hook("mbe_rx", (int64_t)status << 16 | len);
				if ((status & FE_RXSTAT_GOODPKT) && len >= 14 && len <= 1514) {
					fuzz_want[fuzz_nwant++] = len;
					good++;
				} else {
					bad++;
				}
			}
			interrupts(sc);
			KT_EXPECT_EQ(fuzz_next, fuzz_nwant);
		}
		KT_EXPECT_EQ(fuzz_frames, good);
		KT_EXPECT_EQ(fuzz_wrong, 0);
		KT_EXPECT_EQ(ifp->if_ipackets, (uint64_t)good);
		KT_EXPECT_EQ(ifp->if_ierrors, (uint64_t)bad);
		// The ring is empty.
		KT_EXPECT(hw_test_hook("mbe_rd", 1 << 16 | FE_DLCR5) & FE_D5_BUFEMP);
		done(sc);
	}
}

namespace {

int powered_down;

void
power_down(struct mb86960_softc *)
{
	powered_down++;
}

} // namespace

KTEST(mb86960, detach_takes_the_interface_away_and_powers_down)
{
	struct mb86960_softc *sc = running(0, 0);
	powered_down = 0;
	sc->sc_disable = power_down;
	char name[IFNAMSIZ];
	strlcpy(name, sc->sc_ec.ec_if.if_xname, sizeof name);
	KT_EXPECT(ifunit(name) == &sc->sc_ec.ec_if);
	KT_EXPECT_EQ(mb86960_detach(sc), 0);
	KT_EXPECT(ifunit(name) == nullptr);
	KT_EXPECT_EQ(sc->sc_stat & (FE_STAT_ATTACHED | FE_STAT_ENABLED), 0u);
	KT_EXPECT_EQ(powered_down, 1);
	// Once gone, a second detach finds nothing to do.
	KT_EXPECT_EQ(mb86960_detach(sc), 0);
	KT_EXPECT_EQ(powered_down, 1);
	KT_EXPECT_EQ(hw_test_hook("mbe_faults", 0), 0);
	v_putc = saved_putc;
}

// The card pulled with a transmit done pending: the empty socket reads
// all ones, which is no event to service, and the handler returns at
// once instead of clearing and re-reading them for ever.
KTEST(mb86960, a_pulled_card_reading_all_ones_is_not_serviced)
{
	struct mb86960_softc *sc = running(0, 0, true);
	send(sc, 100);
	hw_test_hook("mbe_finish_tx", 0);
	KT_EXPECT(hw_test_hook("mbe_irq", 0));
	hw_test_hook("mbe_pull", 1);
	KT_EXPECT_EQ(mb86960_intr(sc), 0);
	KT_EXPECT(hw_test_hook("mbe_pulled_reads", 0) <= 2);
	hw_test_hook("mbe_pull", 0);
	interrupts(sc);
	KT_EXPECT_EQ(sc->sc_ec.ec_if.if_opackets, 1u);
	done(sc);
}

// Init sets the buffer-memory registers whatever they held: no DMA, the
// collision control of 0x01, the DMA burst the core keeps, nothing in
// BMPR15; the receiver in normal mode, the core's prototype words in
// DLCR4 and DLCR6.
KTEST(mb86960, init_sets_the_buffer_memory_registers_whatever_they_held)
{
	struct mb86960_softc *sc = running(0, 0);
	static const bus_size_t junk[] = {FE_BMPR11, FE_BMPR12, FE_BMPR13, FE_BMPR15};
	for (bus_size_t o : junk)
		bus_space_write_1(sc->sc_bst, sc->sc_bsh, o, 0xEE);
	KT_EXPECT_EQ(hw_test_hook("mbe_bmpr", 12), 0xEE);
	mb86960_init(sc);
	KT_EXPECT_EQ(hw_test_hook("mbe_bmpr", 11), 0x01);
	KT_EXPECT_EQ(hw_test_hook("mbe_bmpr", 12), 0);
	KT_EXPECT_EQ(hw_test_hook("mbe_bmpr", 13), sc->proto_bmpr13);
	KT_EXPECT_EQ(hw_test_hook("mbe_bmpr", 14), FE_B14_FILTER);
	KT_EXPECT_EQ(hw_test_hook("mbe_bmpr", 15), 0);
	KT_EXPECT_EQ(hw_test_hook("mbe_dlcr", 4), sc->proto_dlcr4);
	KT_EXPECT_EQ(hw_test_hook("mbe_dlcr", 5) & FE_D5_AFM_MASK, FE_D5_AFM_NORMAL);
	KT_EXPECT_EQ(hw_test_hook("mbe_dlcr", 6), sc->proto_dlcr6);
	done(sc);
}

namespace {

int
hash_bits()
{
	int n = 0;
	for (int i = 0; i < 8; i++)
		n += __builtin_popcount((unsigned)hw_test_hook("mbe_mar", i));
	return n;
}

int
join_all_ip(struct mb86960_softc *sc, u_long cmd)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	ifr.ifr_addr.sa_family = AF_INET;	// 0.0.0.0: every IP group
	ifr.ifr_addr.sa_len = sizeof(struct sockaddr);
	return mb86960_ioctl(&sc->sc_ec.ec_if, cmd, &ifr);
}

} // namespace

// The hash the chip filters groups with: one bit a group, at the place
// the chip's CRC gives it, gone again when the group is left; a range
// fills the hash and takes all groups; promiscuous mode takes every frame.
KTEST(mb86960, the_hash_filter_passes_the_groups_joined)
{
	struct mb86960_softc *sc = running(0, 0);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	KT_EXPECT_EQ(hash_bits(), 0);
	KT_EXPECT_EQ(join(sc, 7), 0);
	KT_EXPECT_EQ(hash_bits(), 1);
	KT_EXPECT(hw_test_hook("mbe_accepts", 7));
	// Other groups pass only where they share its bit.
	int others = 0;
	for (int g = 0; g < 64; g++)
		others += g != 7 && hw_test_hook("mbe_accepts", g);
	KT_EXPECT(others < 8);
	KT_EXPECT_EQ(join(sc, 9), 0);
	KT_EXPECT(hw_test_hook("mbe_accepts", 9));
	KT_EXPECT(hw_test_hook("mbe_accepts", 7));
	KT_EXPECT_EQ(ifp->if_flags & IFF_ALLMULTI, 0);
	KT_EXPECT_EQ(join_all_ip(sc, SIOCADDMULTI), 0);
	KT_EXPECT_EQ(hash_bits(), 64);
	KT_EXPECT(ifp->if_flags & IFF_ALLMULTI);
	KT_EXPECT_EQ(join_all_ip(sc, SIOCDELMULTI), 0);
	KT_EXPECT_EQ(ifp->if_flags & IFF_ALLMULTI, 0);
	KT_EXPECT(hw_test_hook("mbe_accepts", 9));
	// Leaving both empties the hash.
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	ifr.ifr_addr.sa_family = AF_UNSPEC;
	ifr.ifr_addr.sa_len = sizeof(struct sockaddr);
	const uint8_t g7[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 7}, g9[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 9};
	memcpy(ifr.ifr_addr.sa_data, g7, 6);
	KT_EXPECT_EQ(mb86960_ioctl(ifp, SIOCDELMULTI, &ifr), 0);
	memcpy(ifr.ifr_addr.sa_data, g9, 6);
	KT_EXPECT_EQ(mb86960_ioctl(ifp, SIOCDELMULTI, &ifr), 0);
	KT_EXPECT_EQ(hash_bits(), 0);
	KT_EXPECT(!hw_test_hook("mbe_accepts", 7));
	// Promiscuous.
	ifp->if_flags |= IFF_PROMISC;
	mb86960_setmode(sc);
	KT_EXPECT_EQ(hw_test_hook("mbe_dlcr", 5) & FE_D5_AFM_MASK, FE_D5_AFM_PROMISC);
	KT_EXPECT(hw_test_hook("mbe_accepts", 33));
	ifp->if_flags &= ~IFF_PROMISC;
	mb86960_setmode(sc);
	KT_EXPECT_EQ(hw_test_hook("mbe_dlcr", 5) & FE_D5_AFM_MASK, FE_D5_AFM_NORMAL);
	done(sc);
}

namespace {

// A 93C46 on the MB86965's BMPR16 (select, clock) and BMPR17 (data in and
// out), kept by the test: it takes a start bit, the read opcode and six
// address bits on rising clock edges while selected, then shifts the word
// out most significant bit first, one bit a rising edge after a dummy 0.
struct eeprom93c46 {
	uint16_t	words[64];
	uint8_t		b16, b17;
	bool		out;		// data out
	int		nbits;		// command bits taken, start bit included
	uint32_t	cmd;
	int		outbit;		// bits of the word left to shift out; -1 none
	uint16_t	word;
	int		reads;
	int		order[64];	// addresses read, in order
	int		bad;		// clocks while deselected, wrong opcodes
} rom;

void
rom_edge()
{
	const bool din = (rom.b17 & FE_B17_DATA) != 0;
	if (rom.outbit >= 0) {
		if (rom.outbit == 0) {
			rom.bad++;	// clocked past the word's end
			return;
		}
		rom.outbit--;
		rom.out = (rom.word >> rom.outbit) & 1;
		return;
	}
	if (rom.nbits == 0 && !din)
		return;	// waiting for the start bit
	rom.cmd = rom.cmd << 1 | din;
	if (++rom.nbits < 9)
		return;
	if ((rom.cmd >> 6) != 0x6) {
		rom.bad++;
		rom.nbits = 0;
		rom.cmd = 0;
		return;
	}
	const int a = (int)(rom.cmd & 0x3f);
	if (rom.reads < 64)
		rom.order[rom.reads] = a;
	rom.reads++;
	rom.word = rom.words[a];
	rom.outbit = 16;
	rom.out = false;	// the dummy bit
}

void
rom_w1(void *, bus_space_handle_t, bus_size_t o, uint8_t v)
{
	if (o == FE_BMPR17) {
		rom.b17 = v;
		return;
	}
	if (o != FE_BMPR16)
		return;
	const bool rising = !(rom.b16 & FE_B16_CLOCK) && (v & FE_B16_CLOCK);
	rom.b16 = v;
	if (!(v & FE_B16_SELECT)) {
		if (rising)
			rom.bad++;
		// Deselected: the next select starts a new command.
		rom.nbits = 0;
		rom.cmd = 0;
		rom.outbit = -1;
		rom.out = true;
		return;
	}
	if (rising)
		rom_edge();
}

uint8_t
rom_r1(void *, bus_space_handle_t, bus_size_t o)
{
	if (o == FE_BMPR17)
		return rom.out ? FE_B17_DATA : 0;
	rom.bad++;
	return 0xff;
}

} // namespace

// The MB86965's EEPROM read word by word as the 93C46 answers: each of the
// 16 words read once, in order, by a well-formed read command, high byte
// first; the part deselected and its lines low at the end.
KTEST(mb86960, the_mb86965_eeprom_is_read_word_by_word_high_byte_first)
{
	memset(&rom, 0, sizeof rom);
	rom.outbit = -1;
	rom.out = true;
	for (int i = 0; i < 64; i++)
		rom.words[i] = (uint16_t)(0xa000 | i << 8 | (0x5a ^ i));
	// Words whose every bit matters: the first and last bits of a word.
	rom.words[3] = 0x8001;
	rom.words[15] = 0xffff;
	struct bus_space tag;
	memset(&tag, 0, sizeof tag);
	tag.bs_r_1 = rom_r1;
	tag.bs_w_1 = rom_w1;
	uint8_t data[33];
	memset(data, 0xee, sizeof data);
	mb86965_read_eeprom(&tag, 0, data);
	KT_EXPECT_EQ(rom.bad, 0);
	KT_EXPECT_EQ(rom.reads, 16);
	for (int n = 0; n < 16; n++) {
		KT_EXPECT_EQ(rom.order[n], n);
		KT_EXPECT_EQ(data[2 * n], rom.words[n] >> 8);
		KT_EXPECT_EQ(data[2 * n + 1], rom.words[n] & 0xff);
	}
	KT_EXPECT_EQ(data[32], 0xee);
	KT_EXPECT_EQ(rom.b16, 0);
	KT_EXPECT_EQ(rom.b17, 0);
}

// A frame in pieces of odd lengths on a 16-bit bus: each odd byte goes out
// as the low half of the word the next piece's first byte completes, an
// empty piece carries nothing, and a last odd byte (0 as much as any other)
// goes in a word of its own; on the wire the bytes come out in order.
KTEST(mb86960, odd_pieces_of_a_frame_reach_the_wire_in_order)
{
	struct Case {
		int pieces[6];
		int n;
	};
	const Case cases[] = {
		{{14, 3, 5, 7, 0, 1}, 6},	// 30 bytes, padded to 60
		{{15, 1, 46, 3}, 4},		// 65 bytes, the last odd one 0
		{{1, 1, 1, 61}, 4},		// 64 bytes, carried twice running
	};
	for (const Case &c : cases) {
		struct mb86960_softc *sc = running(0, 0);
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		struct mbuf *top = m_gethdr(M_DONTWAIT, MT_DATA), *m = top;
		int total = 0;
		for (int i = 0; i < c.n; i++) {
			if (i != 0) {
				m->m_next = m_get(M_DONTWAIT, MT_DATA);
				m = m->m_next;
			}
			m->m_len = c.pieces[i];
			for (int k = 0; k < m->m_len; k++)
				mtod(m, uint8_t *)[k] = (uint8_t)(0x40 + total + k);
			total += m->m_len;
		}
		top->m_pkthdr.len = total;
		// The last byte of the second row is 0.
		if (total == 65)
			mtod(m, uint8_t *)[m->m_len - 1] = 0;
		IF_ENQUEUE(&ifp->if_snd, top);
		mb86960_start(ifp);
		const int wire = total < 60 ? 60 : total;
		KT_EXPECT_EQ(hw_test_hook("mbe_sent", 0), 1);
		KT_EXPECT_EQ(hw_test_hook("mbe_len_word", 0), wire);
		KT_EXPECT_EQ(hw_test_hook("mbe_data_writes", 0), (wire + 1) / 2);
		for (int i = 0; i < wire; i++) {
			const int want = i >= total ? 0 : total == 65 && i == 64 ? 0 : (0x40 + i) & 0xff;
			KT_EXPECT_EQ(hw_test_hook("mbe_last", i), want);
		}
		done(sc);
	}
}

namespace {

int mbe_media_changes, mbe_enables, mbe_disables;

int
count_media_change(struct mb86960_softc *)
{
	mbe_media_changes++;
	return 0;
}

int
count_enable(struct mb86960_softc *)
{
	mbe_enables++;
	return 0;
}

void
count_disable(struct mb86960_softc *)
{
	mbe_disables++;
}

} // namespace

// The flags request: down stops and disables a running chip; up enables
// and starts it again; up and running with promiscuous mode only sets the
// receive mode. A disabled chip refuses groups and has no medium; a media
// change goes to the front end; only a deactivation is taken.
KTEST(mb86960, the_flags_request_media_and_activation)
{
	struct mb86960_softc *sc = running(0, 0);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	mbe_enables = mbe_disables = 0;
	sc->sc_enable = count_enable;
	sc->sc_disable = count_disable;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	ifr.ifr_flags = (short)(ifp->if_flags & ~IFF_UP);
	KT_EXPECT_EQ(mb86960_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
	KT_EXPECT_EQ(sc->sc_stat & FE_STAT_ENABLED, 0);
	KT_EXPECT_EQ(mbe_disables, 1);
	KT_EXPECT_EQ(join(sc, 5), EIO);
	struct ifmediareq req;
	memset(&req, 0, sizeof req);
	req.ifm_status = 77;
	sc->sc_media.ifm_status(ifp, &req);
	KT_EXPECT_EQ(req.ifm_active, IFM_ETHER | IFM_NONE);
	KT_EXPECT_EQ(req.ifm_status, 0);
	ifr.ifr_flags = (short)(ifp->if_flags | IFF_UP);
	KT_EXPECT_EQ(mb86960_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	KT_EXPECT(sc->sc_stat & FE_STAT_ENABLED);
	KT_EXPECT_EQ(mbe_enables, 1);
	KT_EXPECT_EQ(hw_test_hook("mbe_dlcr", 5) & FE_D5_AFM_MASK, FE_D5_AFM_NORMAL);
	ifp->if_flags |= IFF_PROMISC;
	ifr.ifr_flags = (short)ifp->if_flags;
	KT_EXPECT_EQ(mb86960_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT_EQ(hw_test_hook("mbe_dlcr", 5) & FE_D5_AFM_MASK, FE_D5_AFM_PROMISC);
	ifp->if_flags &= ~IFF_PROMISC;
	KT_EXPECT_EQ(join(sc, 5), 0);
	mbe_media_changes = 0;
	KT_EXPECT_EQ(sc->sc_media.ifm_change(ifp), 0);
	sc->sc_mediachange = count_media_change;
	KT_EXPECT_EQ(sc->sc_media.ifm_change(ifp), 0);
	KT_EXPECT_EQ(mbe_media_changes, 1);
	sc->sc_mediachange = nullptr;
	KT_EXPECT_EQ(mb86960_activate(sc->sc_dev, (devact_t)1), EOPNOTSUPP);
	KT_EXPECT_EQ(mbe_enables, 1);
	sc->sc_enable = nullptr;
	sc->sc_disable = nullptr;
	done(sc);
}
