// The CS8900/CS8920 core against the chip's model: the attach's
// identification, type, revision, EEPROM and address paths; memory mode
// that does not verify; receive lengths at the bounds and the header
// mbuf's room; refused bids; odd-length mbufs in a chain; the
// early-transmit entry's moves; the multicast filter; and a bounded run of
// random frames and interrupt status words.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "dev/mii/miivar.h"
#include "dev/ic/cs89x0reg.h"
#include "dev/ic/cs89x0var.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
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

uint8_t
t_io_read_1(struct cs_softc *, bus_size_t off)
{
	return (uint8_t)hw_test_hook("cs_rd", 1 << 16 | (int64_t)off);
}

uint16_t
t_io_read_2(struct cs_softc *, bus_size_t off)
{
	return (uint16_t)hw_test_hook("cs_rd", 2 << 16 | (int64_t)off);
}

void
t_io_read_multi_2(struct cs_softc *sc, bus_size_t off, uint16_t *buf, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		buf[i] = t_io_read_2(sc, off);
}

void
t_io_write_2(struct cs_softc *, bus_size_t off, uint16_t v)
{
	(void)hw_test_hook("cs_wr", (int64_t)off << 32 | v);
}

void
t_io_write_multi_2(struct cs_softc *sc, bus_size_t off, const uint16_t *buf, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		t_io_write_2(sc, off, buf[i]);
}

uint16_t
t_mem_read_2(struct cs_softc *, bus_size_t off)
{
	return (uint16_t)hw_test_hook("cs_rd", (int64_t)1 << 32 | 2 << 16 | (int64_t)off);
}

void
t_mem_write_2(struct cs_softc *, bus_size_t off, uint16_t v)
{
	(void)hw_test_hook("cs_wr", (int64_t)1 << 48 | (int64_t)off << 32 | v);
}

int frames_in, last_len, last_ext;

void
record_input(struct ifnet *, struct mbuf *m)
{
	frames_in++;
	last_len = m->m_pkthdr.len;
	last_ext = (m->m_flags & M_EXT) != 0;
	m_freem(m);
}

const uint8_t BOARD_ADDR[ETHER_ADDR_LEN] = {0x00, 0x0a, 0xb1, 0x00, 0x01, 0xff};

// The test's chips, detached at its end: the power handlers of a run's
// earlier tests must not outlive them.
struct cs_softc *made[16];
int nmade;

void
detach_all()
{
	for (int i = 0; i < nmade; i++)
		(void)cs_detach(made[i]);
	nmade = 0;
}

struct cs_softc *
new_softc(int flags)
{
	net_boot();
	static int unit;
	struct device *dev = (struct device *)kmem_zalloc(sizeof *dev, KM_SLEEP);
	snprintf(dev->dv_xname, sizeof dev->dv_xname, "cs%d", unit++);
	struct cs_softc *sc = (struct cs_softc *)kmem_zalloc(sizeof *sc, KM_SLEEP);
	dev->dv_private = sc;
	sc->sc_dev = dev;
	sc->sc_irq = 10;
	sc->sc_cfgflags = flags;
	sc->sc_io_read_1 = t_io_read_1;
	sc->sc_io_read_2 = t_io_read_2;
	sc->sc_io_read_multi_2 = t_io_read_multi_2;
	sc->sc_io_write_2 = t_io_write_2;
	sc->sc_io_write_multi_2 = t_io_write_multi_2;
	sc->sc_mem_read_2 = t_mem_read_2;
	sc->sc_mem_write_2 = t_mem_write_2;
	sc->sc_mem_write_multi_2 = nullptr;
	if (nmade < 16)
		made[nmade++] = sc;
	return sc;
}

// Attaches with the console captured; 0 on success.
int
attach(struct cs_softc *sc, const uint8_t *enaddr)
{
	console_len = 0;
	console[0] = '\0';
	void (*saved)(int) = v_putc;
	v_putc = capture;
	static const int media[] = {IFM_ETHER | IFM_10_T};
	const int r = cs_attach(sc, enaddr, media, 1, IFM_ETHER | IFM_10_T);
	v_putc = saved;
	return r;
}

// A chip attached with the board's address, up and running.
struct cs_softc *
running(int flags)
{
	hw_test_hook("cs_new", 0x0a00);
	struct cs_softc *sc = new_softc(CFGFLG_NOT_EEPROM | flags);
	KT_EXPECT_EQ(attach(sc, BOARD_ADDR), 0);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_flags |= IFF_UP;
	KT_EXPECT_EQ(cs_init(ifp), 0);
	ifp->if_input = record_input;
	return sc;
}

// Sends one packet of the given segment lengths, bytes counting up; with
// offs, each segment's data that far into its mbuf.
void
send(struct cs_softc *sc, const int *lens, int n, const int *offs = nullptr)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct mbuf *top = m_gethdr(M_DONTWAIT, MT_DATA), *m = top;
	int total = 0;
	uint8_t b = 0;
	for (int i = 0; i < n; i++) {
		if (i != 0) {
			m->m_next = m_get(M_DONTWAIT, MT_DATA);
			m = m->m_next;
		}
		if (offs != nullptr)
			m->m_data = mtod(m, char *) + offs[i];
		for (int k = 0; k < lens[i]; k++)
			mtod(m, uint8_t *)[k] = b++;
		m->m_len = lens[i];
		total += lens[i];
	}
	top->m_pkthdr.len = total;
	IF_ENQUEUE(&ifp->if_snd, top);
	cs_start_output(ifp);
	(void)cs_intr(sc);
}

} // namespace

// The board's busy wait, on the machine's clock: a driver's settle and
// poll loops take the time they ask for, as on the board.
void
delay(unsigned int us)
{
	hw_delay_ns((uint64_t)us * 1000);
}

KTEST(cs89x0, attach_lines_by_chip_and_address_source)
{
	struct Case {
		uint16_t rev;
		int flags;
		bool given;
		const char *line;
	};
	const Case cases[] = {
		{0x0a00, CFGFLG_NOT_EEPROM, true, "CS8900 rev. K, address 00:0a:b1:00:01:ff, media UTP"},
		{0x4300, CFGFLG_NOT_EEPROM, true, "CS8920 rev. D, address 00:0a:b1:00:01:ff, media UTP"},
		{0x6000, CFGFLG_NOT_EEPROM, true, "CS8920M rev. A, address 00:0a:b1:00:01:ff, media UTP"},
		// No EEPROM: the individual-address registers.
		{0x0a00, CFGFLG_NOT_EEPROM, false, "CS8900 rev. K, address 02:00:00:00:00:07, media UTP"},
	};
	for (const Case &c : cases) {
		hw_test_hook("cs_new", c.rev);
		struct cs_softc *sc = new_softc(c.flags);
		KT_EXPECT_EQ(attach(sc, c.given ? BOARD_ADDR : nullptr), 0);
		KT_EXPECT(printed(c.line));
		KT_EXPECT_EQ(sc->sc_cfgflags & CFGFLG_ATTACHED, CFGFLG_ATTACHED);
		// Deactivation is the one request taken.
		KT_EXPECT_EQ(cs_activate(sc->sc_dev, DVACT_DEACTIVATE), 0);
		KT_EXPECT_EQ(cs_activate(sc->sc_dev, (devact_t)1), 45);
	}
	detach_all();
}

KTEST(cs89x0, wrong_id_and_bad_eeprom_images)
{
	hw_test_hook("cs_new", 0x0a00);
	hw_test_hook("cs_eisa", 0x1234);
	KT_EXPECT_EQ(attach(new_softc(CFGFLG_NOT_EEPROM), BOARD_ADDR), 1);
	KT_EXPECT(printed("wrong id(0x1234)\n"));

	// A 12-byte image (the individual address, then the check byte) whose
	// bytes sum to 1: rejected, and the chip's own address registers serve.
	hw_test_hook("cs_new", 0x0a00);
	const uint16_t image[] = {0xa00a, 0x2158, 0x0a00, 0x01b1, 0xfe00, 0x0000};
	uint8_t sum = 0;
	for (int i = 0; i < 5; i++)
		sum = (uint8_t)(sum + (image[i] & 0xff) + (image[i] >> 8));
	hw_test_hook("cs_eeprom", 5 << 16 | (uint8_t)(1 - sum));
	for (int i = 0; i < 5; i++)
		hw_test_hook("cs_eeprom", (int64_t)i << 16 | image[i]);
	struct cs_softc *sc = new_softc(CFGFLG_PARSE_EEPROM);
	KT_EXPECT_EQ(attach(sc, nullptr), 0);
	KT_EXPECT(printed("eeprom checksum failure\n"));
	KT_EXPECT(printed("unable to scan EEPROM\n"));
	KT_EXPECT(printed("address 02:00:00:00:00:07"));

	// The same image summing to 0: its individual address is taken.
	hw_test_hook("cs_eeprom", 5 << 16 | (uint8_t)(0 - sum));
	sc = new_softc(CFGFLG_PARSE_EEPROM);
	KT_EXPECT_EQ(attach(sc, nullptr), 0);
	KT_EXPECT(!printed("checksum"));
	KT_EXPECT(printed("address 00:0a:b1:01:00:fe"));
	detach_all();
}

// Without an image to parse the address is the EEPROM's three words from
// word 28, low byte first; an image may run to 128 words (a header's
// count of 0xfe bytes) and no further.
KTEST(cs89x0, eeprom_address_words_and_the_largest_image)
{
	hw_test_hook("cs_new", 0x0a00);
	hw_test_hook("cs_eeprom", 28 << 16 | 0x0a00);
	hw_test_hook("cs_eeprom", 29 << 16 | 0x01b1);
	hw_test_hook("cs_eeprom", 30 << 16 | 0xfe00);
	KT_EXPECT_EQ(attach(new_softc(0), nullptr), 0);
	KT_EXPECT(printed("address 00:0a:b1:01:00:fe"));

	static const struct {
		uint8_t count;	// the header's low byte
		bool taken;
	} rows[] = {{0xfc, true}, {0xfd, true}, {0xfe, true}, {0xff, false}};
	for (const auto &r : rows) {
		hw_test_hook("cs_new", 0x0a00);
		const int words = (r.count + 3) / 2;
		uint16_t image[130] = {};
		image[0] = (uint16_t)(0xa000 | r.count);
		image[1] = 0x2158;
		image[2] = 0x0a00;
		image[3] = 0x01b1;
		image[4] = 0xfe00;
		uint8_t sum = 0;
		for (int i = 0; i < words; i++)
			sum = (uint8_t)(sum + (image[i] & 0xff) + (image[i] >> 8));
		image[words - 1] = (uint16_t)(image[words - 1] | (uint8_t)(0 - sum));
		for (int i = 0; i < words; i++)
			hw_test_hook("cs_eeprom", (int64_t)i << 16 | image[i]);
		KT_EXPECT_EQ(attach(new_softc(CFGFLG_PARSE_EEPROM), nullptr), 0);
		KT_EXPECT_EQ(printed("unable to scan EEPROM\n"), !r.taken);
		KT_EXPECT_EQ(printed("address 00:0a:b1:01:00:fe"), r.taken);
	}
	detach_all();
}

// A reset ends when the EEPROM is idle and the chip says it is
// initialised; a chip that never does fails the reset, still resetting.
KTEST(cs89x0, a_reset_waits_for_the_eeprom_and_the_chip)
{
	static const struct {
		int stuck, result, resetting;
	} cases[] = {{0, 1, 0}, {SELF_ST_INIT_DONE, -1, 1}, {SELF_ST_SI_BUSY, -1, 1}};
	for (const auto &c : cases) {
		hw_test_hook("cs_new", 0x0a00);
		struct cs_softc *sc = new_softc(CFGFLG_NOT_EEPROM);
		KT_EXPECT_EQ(attach(sc, BOARD_ADDR), 0);
		hw_test_hook("cs_self_st", c.stuck);
		KT_EXPECT_EQ(cs_reset_chip(sc), c.result);
		KT_EXPECT_EQ(sc->sc_resetting, c.resetting);
		hw_test_hook("cs_self_st", 0);
		detach_all();
	}
}

KTEST(cs89x0, memory_mode_that_does_not_verify_stays_in_io_mode)
{
	hw_test_hook("cs_new", 0x0a00);
	hw_test_hook("cs_mem_broken", 1);
	struct cs_softc *sc = new_softc(CFGFLG_NOT_EEPROM | CFGFLG_MEM_MODE);
	sc->sc_pktpgaddr = 0x18000000;
	KT_EXPECT_EQ(attach(sc, BOARD_ADDR), 0);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_flags |= IFF_UP;
	void (*saved)(int) = v_putc;
	v_putc = capture;
	KT_EXPECT_EQ(cs_init(ifp), 0);
	v_putc = saved;
	KT_EXPECT(printed("failed to enable memory mode\n"));
	KT_EXPECT_EQ(sc->sc_memorymode, 0);
	const int len[] = {60};
	send(sc, len, 1);
	KT_EXPECT_EQ(hw_test_hook("cs_sent", 0), 1);

	// A chip whose window works goes into memory mode and sends from it.
	sc = running(CFGFLG_MEM_MODE);
	KT_EXPECT_EQ(sc->sc_memorymode, 1);
	KT_EXPECT_EQ(hw_test_hook("cs_pp", PKTPG_BUF_CFG), BUF_CFG_MEMORY);
	send(sc, len, 1);
	KT_EXPECT_EQ(hw_test_hook("cs_sent", 0), 1);
	KT_EXPECT_EQ(hw_test_hook("cs_last", 59), 59);
	detach_all();
}

KTEST(cs89x0, receive_lengths_at_the_bounds)
{
	struct Case {
		int flags;
		int len;
		bool taken;
		bool cluster;
	};
	const Case cases[] = {
		{0, 197, true, false}, {0, 198, true, true}, {0, 1518, true, true},
		{0, 1519, false, false}, {CFGFLG_MEM_MODE, 197, true, false},
		{CFGFLG_MEM_MODE, 1518, true, true}, {CFGFLG_MEM_MODE, 1519, false, false},
	};
	for (const Case &c : cases) {
		struct cs_softc *sc = running(c.flags);
		frames_in = 0;
		KT_EXPECT_EQ(hw_test_hook("cs_rx", c.len), 1);
		console_len = 0;
		console[0] = '\0';
		void (*saved)(int) = v_putc;
		v_putc = capture;
		KT_EXPECT_EQ(cs_intr(sc), 1);
		v_putc = saved;
		KT_EXPECT_EQ(frames_in, c.taken ? 1 : 0);
		if (c.taken) {
			KT_EXPECT_EQ(last_len, c.len);
			KT_EXPECT_EQ(last_ext, c.cluster ? 1 : 0);
		} else {
			KT_EXPECT(printed("invalid packet length 1519\n"));
			KT_EXPECT_EQ(hw_test_hook("cs_skipped", 0), 1);
		}
		// The next frame still comes through.
		KT_EXPECT_EQ(hw_test_hook("cs_rx", 64), 1);
		KT_EXPECT_EQ(cs_intr(sc), 1);
		KT_EXPECT_EQ(last_len, 64);
	}
	detach_all();
}

KTEST(cs89x0, refused_bids_and_odd_segments)
{
	struct cs_softc *sc = running(0);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	hw_test_hook("cs_refuse", 101);
	const int one[] = {100};
	send(sc, one, 1);
	KT_EXPECT_EQ(hw_test_hook("cs_bids", 0), 101);
	KT_EXPECT_EQ(hw_test_hook("cs_sent", 0), 0);
	KT_EXPECT_EQ(ifp->if_oerrors, 1u);
	KT_EXPECT_EQ(sc->sc_txbusy, 0);

	// 100 refused, the 101st answered: sent.
	hw_test_hook("cs_refuse", 100);
	send(sc, one, 1);
	KT_EXPECT_EQ(hw_test_hook("cs_sent", 0), 1);
	KT_EXPECT_EQ(ifp->if_oerrors, 1u);

	const int chain[] = {15, 1, 0, 7, 2, 33, 5};
	send(sc, chain, 7);
	KT_EXPECT_EQ(hw_test_hook("cs_sent", 0), 2);
	for (int i = 0; i < 63; i++)
		KT_EXPECT_EQ(hw_test_hook("cs_last", i), i);
	KT_EXPECT_EQ(hw_test_hook("cs_last", 63), -1);
	detach_all();
}

// Segments starting at odd and even addresses, with and without a byte
// carried from the one before, in I/O and memory mode: every byte reaches
// the chip in order.
KTEST(cs89x0, mbufs_at_odd_and_even_addresses_reach_the_chip_in_order)
{
	struct Chain {
		int n;
		int lens[4], offs[4];
	};
	const Chain chains[] = {
		{2, {20, 40}, {0, 1}},		// odd address, nothing carried
		{2, {21, 40}, {0, 1}},		// odd address after a carried byte
		{3, {1, 33, 26}, {1, 0, 3}},
		{4, {17, 2, 9, 32}, {1, 1, 0, 1}},
	};
	const int modes[] = {0, CFGFLG_MEM_MODE};
	for (int flags : modes) {
		struct cs_softc *sc = running(flags);
		for (const Chain &c : chains) {
			printf("chain %d/%d at %d/%d, flags %d\n", c.lens[0], c.lens[1], c.offs[0],
			    c.offs[1], flags);
			const int64_t sent = hw_test_hook("cs_sent", 0);
			send(sc, c.lens, c.n, c.offs);
			KT_EXPECT_EQ(hw_test_hook("cs_sent", 0), sent + 1);
			int total = 0;
			for (int i = 0; i < c.n; i++)
				total += c.lens[i];
			for (int i = 0; i < total; i++)
				KT_EXPECT_EQ(hw_test_hook("cs_last", i), i);
		}
		detach_all();
	}
}

KTEST(cs89x0, early_transmit_entry_moves)
{
	struct cs_softc *sc = running(0);
	sc->sc_xe_ent = 2;
	sc->sc_xe_togo = cs_xmit_early_table[2].better_count;
	const int one[] = {60};
	for (int i = 0; i < 4999; i++)
		send(sc, one, 1);
	KT_EXPECT_EQ(sc->sc_xe_ent, 2);
	send(sc, one, 1);
	KT_EXPECT_EQ(sc->sc_xe_ent, 1);
	for (int i = 0; i < 49999; i++)
		send(sc, one, 1);
	KT_EXPECT_EQ(sc->sc_xe_ent, 1);
	send(sc, one, 1);
	KT_EXPECT_EQ(sc->sc_xe_ent, 0);
	KT_EXPECT_EQ(hw_test_hook("cs_sent", 0), 55000);
	// An underrun at entry 0 moves to the worse entry 1.
	hw_test_hook("cs_buf_event", BUF_EVENT_TX_UNDR);
	KT_EXPECT_EQ(cs_intr(sc), 1);
	KT_EXPECT_EQ(sc->sc_xe_ent, 1);
	KT_EXPECT_EQ(sc->sc_xe_togo, 50000);
	detach_all();
}

KTEST(cs89x0, multicast_filter)
{
	struct cs_softc *sc = running(0);
	struct ethercom *ec = &sc->sc_ethercom;
	static struct ether_multi one, range;
	const uint8_t group[ETHER_ADDR_LEN] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	memcpy(one.enm_addrlo, group, ETHER_ADDR_LEN);
	memcpy(one.enm_addrhi, group, ETHER_ADDR_LEN);
	LIST_INSERT_HEAD(&ec->ec_multiaddrs, &one, enm_list);
	KT_EXPECT_EQ(cs_init(&ec->ec_if), 0);
	// The chip's own hash takes the group's frames.
	KT_EXPECT_EQ(hw_test_hook("cs_rx", 0x10000 | 64), 1);
	int set = 0;
	for (int i = 0; i < 4; i++)
		set += __builtin_popcount((unsigned)hw_test_hook("cs_pp", PKTPG_LOG_ADDR + 2 * i));
	KT_EXPECT_EQ(set, 1);

	memcpy(range.enm_addrlo, group, ETHER_ADDR_LEN);
	memcpy(range.enm_addrhi, group, ETHER_ADDR_LEN);
	range.enm_addrhi[5] = 0xff;
	LIST_INSERT_HEAD(&ec->ec_multiaddrs, &range, enm_list);
	KT_EXPECT_EQ(cs_init(&ec->ec_if), 0);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(hw_test_hook("cs_pp", PKTPG_LOG_ADDR + 2 * i), 0xffff);
	KT_EXPECT(ec->ec_if.if_flags & IFF_ALLMULTI);
	LIST_REMOVE(&range, enm_list);
	LIST_REMOVE(&one, enm_list);
	detach_all();
}

KTEST(cs89x0, random_frames_and_status_words)
{
	uint32_t x = 0x2545f491;
	auto rnd = [&x](uint32_t n) {
		x = x * 1103515245u + 12345u;
		return (x >> 8) % n;
	};
	// Event registers' numbers and a few the core does not know.
	const uint16_t regs[] = {ISQ_RX_EVENT, ISQ_TX_EVENT, ISQ_BUFFER_EVENT, ISQ_RX_MISS_EVENT,
	    ISQ_TX_COL_EVENT, 0x0002, 0x0016, 0x003e};
	for (int mode = 0; mode < 2; mode++) {
		struct cs_softc *sc = running(mode ? CFGFLG_MEM_MODE : 0);
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		void (*saved)(int) = v_putc;
		v_putc = capture;
		int want = 0;
		frames_in = 0;
		for (int step = 0; step < 3000; step++) {
			console_len = 0;
			if (rnd(2) == 0) {
				const int len = 14 + (int)rnd(1600);
				KT_EXPECT_EQ(hw_test_hook("cs_rx", len), 1);
				const int before = frames_in;
				(void)cs_intr(sc);
				const int got = len < 60 ? 60 : len;
				if (got <= 1518) {
					want++;
					KT_EXPECT_EQ(frames_in, before + 1);
					KT_EXPECT_EQ(last_len, got);
				}
			} else {
				const uint16_t reg = regs[rnd(sizeof regs / sizeof regs[0])];
				uint16_t bits = (uint16_t)(rnd(0x10000) & ~0x3fu);
				// Received OK always comes with a frame; early receive
				// only in memory mode with one arriving.
				if (reg == ISQ_RX_EVENT)
					bits &= (uint16_t)~RX_EVENT_RX_OK;
				if (reg == ISQ_BUFFER_EVENT)
					bits &= (uint16_t)~(BUF_EVENT_RX_DEST | BUF_EVENT_RX_128);
				if (rnd(4) == 0)
					ifp->if_flags ^= IFF_DEBUG;
				hw_test_hook("cs_queue_word", reg | bits);
				KT_EXPECT_EQ(cs_intr(sc), 1);
			}
			KT_EXPECT(sc->sc_xe_ent >= 0 && sc->sc_xe_ent < CS_EARLY_TX_ENTRIES);
			// The queue is drained: nothing more to handle.
			KT_EXPECT_EQ(cs_intr(sc), 0);
		}
		v_putc = saved;
		KT_EXPECT_EQ(frames_in, want);
		// Still sending afterwards.
		sc->sc_txbusy = 0;
		const int one[] = {60};
		const int64_t before = hw_test_hook("cs_sent", 0);
		send(sc, one, 1);
		KT_EXPECT_EQ(hw_test_hook("cs_sent", 0), before + 1);
	}
	detach_all();
}

// A transmission under way, an output marked active or an interface not
// running: start leaves the queue and the chip alone; the frame goes when
// the state is clear again.
KTEST(cs89x0, start_bids_only_when_running_and_the_transmitter_is_free)
{
	enum { TXBUSY, OACTIVE, STOPPED };
	const int states[] = {TXBUSY, OACTIVE, STOPPED};
	for (int st : states) {
		struct cs_softc *sc = running(0);
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		if (st == TXBUSY)
			sc->sc_txbusy = 1;
		else if (st == OACTIVE)
			ifp->if_flags |= IFF_OACTIVE;
		else
			ifp->if_flags &= ~IFF_RUNNING;
		const int64_t bids = hw_test_hook("cs_bids", 0), sent = hw_test_hook("cs_sent", 0);
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 60;
		memset(mtod(m, void *), 0x5a, 60);
		IF_ENQUEUE(&ifp->if_snd, m);
		cs_start_output(ifp);
		KT_EXPECT_EQ(hw_test_hook("cs_bids", 0), bids);
		KT_EXPECT_EQ(hw_test_hook("cs_sent", 0), sent);
		KT_EXPECT_EQ(ifp->if_snd.ifq_len, 1);
		sc->sc_txbusy = 0;
		ifp->if_flags = (ifp->if_flags | IFF_RUNNING) & ~IFF_OACTIVE;
		cs_start_output(ifp);
		KT_EXPECT_EQ(hw_test_hook("cs_sent", 0), sent + 1);
		KT_EXPECT_EQ(ifp->if_snd.ifq_len, 0);
		detach_all();
	}
}

// With no default given the media come from the EEPROM's adapter
// configuration (bits 5-6) and transmit control (bit 15, full duplex);
// without a good EEPROM, twisted pair with a warning.
KTEST(cs89x0, the_default_media_come_from_the_eeprom)
{
	static const struct {
		bool valid;
		uint16_t adptr, xmit;
		const char *name;
	} cases[] = {
		{true, 0x0040, 0x0000, "media AUI"},
		{true, 0x0060, 0x0000, "media BNC"},
		{true, 0x0020, 0x0000, "media UTP\n"},
		{true, 0x0000, 0x8000, "media UTP <full-duplex>"},
		{true, 0x0020, 0x7fff, "media UTP\n"},
		{true, 0x009f, 0x0000, "media UTP\n"},
		{false, 0x0040, 0x0000, "media UTP\n"},
	};
	static const int media[] = {IFM_ETHER | IFM_10_T, IFM_ETHER | IFM_10_T | IFM_FDX,
	    IFM_ETHER | IFM_10_2, IFM_ETHER | IFM_10_5};
	for (const auto &c : cases) {
		hw_test_hook("cs_new", 0x0a00);
		hw_test_hook("cs_eeprom_valid", c.valid ? 1 : 0);
		hw_test_hook("cs_eeprom", 35 << 16 | c.xmit);
		hw_test_hook("cs_eeprom", 36 << 16 | c.adptr);
		struct cs_softc *sc = new_softc(CFGFLG_NOT_EEPROM);
		console_len = 0;
		console[0] = '\0';
		void (*saved)(int) = v_putc;
		v_putc = capture;
		const int r = cs_attach(sc, BOARD_ADDR, media, 4, 0);
		v_putc = saved;
		KT_EXPECT_EQ(r, 0);
		KT_EXPECT(printed(c.name));
		KT_EXPECT_EQ(printed("EEPROM missing or bad"), !c.valid);
		KT_EXPECT_EQ(printed("default media setting may be inaccurate"), !c.valid);
	}
	detach_all();
}

// Each transmit event counts the frame, its collisions (the count in bits
// 11-14, 16 for the excessive-collision bit) and an output error for any
// error bit; a lost carrier marks the carrier gone until a clean frame.
// A missed-frames event counts its upper ten bits as input errors.
KTEST(cs89x0, transmit_and_missed_frame_events_are_counted)
{
	const struct {
		uint16_t bits;
		u_long collisions, oerrors;
		int carrier;
	} rows[] = {
		{0x0000, 0, 0, 1},
		{0x0800, 1, 0, 1},
		{0x7800, 15, 0, 1},
		{0x8000, 16, 1, 1},
		{0xF800, 16, 1, 1},
		{TX_EVENT_LOSS_CRS, 0, 1, 0},
		{TX_EVENT_SQE_ERR, 0, 1, 1},
		{TX_EVENT_OUT_WIN | 0x1000, 2, 1, 1},
		{TX_EVENT_JABBER, 0, 1, 1},
	};
	for (const auto &r : rows) {
		struct cs_softc *sc = running(0);
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		sc->sc_carrier = 1;
		sc->sc_txbusy = 1;
		const u_long opackets = ifp->if_opackets, collisions = ifp->if_collisions,
		    oerrors = ifp->if_oerrors;
		hw_test_hook("cs_queue_word", ISQ_TX_EVENT | r.bits);
		KT_EXPECT_EQ(cs_intr(sc), 1);
		KT_EXPECT_EQ(ifp->if_opackets - opackets, 1u);
		KT_EXPECT_EQ(ifp->if_collisions - collisions, r.collisions);
		KT_EXPECT_EQ(ifp->if_oerrors - oerrors, r.oerrors);
		KT_EXPECT_EQ(sc->sc_carrier, r.carrier);
		KT_EXPECT_EQ(sc->sc_txbusy, 0);
	}
	struct cs_softc *sc = running(0);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const u_long ierrors = ifp->if_ierrors;
	hw_test_hook("cs_queue_word", ISQ_RX_MISS_EVENT | 5 << 6);
	KT_EXPECT_EQ(cs_intr(sc), 1);
	KT_EXPECT_EQ(ifp->if_ierrors - ierrors, 5u);
	detach_all();
}

// A chip that never finishes its reset fails the attach, said so.
KTEST(cs89x0, an_attach_whose_reset_fails_says_so)
{
	hw_test_hook("cs_new", 0x0a00);
	struct cs_softc *sc = new_softc(CFGFLG_NOT_EEPROM);
	hw_test_hook("cs_self_st", SELF_ST_INIT_DONE);
	KT_EXPECT_EQ(attach(sc, BOARD_ADDR), 1);
	hw_test_hook("cs_self_st", 0);
	KT_EXPECT(printed("reset failed\n"));
	KT_EXPECT_EQ(sc->sc_cfgflags & CFGFLG_ATTACHED, 0);
	nmade--;
}

namespace {

int cs_enables, cs_disables;

int
count_enable(struct cs_softc *)
{
	cs_enables++;
	return 0;
}

void
count_disable(struct cs_softc *)
{
	cs_disables++;
}

} // namespace

// A stop turns the receiver, the transmitter, the buffer events and the
// bus's interrupt off, and powers the chip down only when asked to and
// only once; the next init powers it up again.
KTEST(cs89x0, a_stop_clears_the_configuration_and_powers_down_when_asked)
{
	struct cs_softc *sc = running(0);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	static const int regs[] = {PKTPG_RX_CFG, PKTPG_TX_CFG, PKTPG_BUF_CFG, PKTPG_BUS_CTL};
	for (int r : regs)
		KT_EXPECT((hw_test_hook("cs_pp", r) & ~0x3f) != 0);
	cs_enables = cs_disables = 0;
	sc->sc_enable = count_enable;
	sc->sc_disable = count_disable;
	sc->sc_cfgflags |= CFGFLG_ENABLED;
	cs_stop(ifp, 0);
	for (int r : regs)
		KT_EXPECT_EQ(hw_test_hook("cs_pp", r) & ~0x3f, 0);
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
	KT_EXPECT_EQ(cs_disables, 0);
	cs_stop(ifp, 1);
	KT_EXPECT_EQ(cs_disables, 1);
	KT_EXPECT_EQ(sc->sc_cfgflags & CFGFLG_ENABLED, 0);
	cs_stop(ifp, 1);
	KT_EXPECT_EQ(cs_disables, 1);
	KT_EXPECT_EQ(cs_init(ifp), 0);
	KT_EXPECT_EQ(cs_enables, 1);
	KT_EXPECT(sc->sc_cfgflags & CFGFLG_ENABLED);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
}

// The media status: nothing known of a down interface; an up one is
// valid, and active while it has its carrier.
KTEST(cs89x0, the_media_status_by_the_interface_and_its_carrier)
{
	struct cs_softc *sc = running(0);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	static const struct {
		bool up;
		int carrier;
		int status;
	} cases[] = {
		{false, 1, 0}, {false, 0, 0}, {true, 0, IFM_AVALID}, {true, 1, IFM_AVALID | IFM_ACTIVE},
	};
	for (const auto &c : cases) {
		if (c.up)
			ifp->if_flags |= IFF_UP;
		else
			ifp->if_flags &= ~IFF_UP;
		sc->sc_carrier = c.carrier;
		struct ifmediareq req;
		memset(&req, 0, sizeof req);
		req.ifm_status = 77;
		sc->sc_media.ifm_status(ifp, &req);
		KT_EXPECT_EQ(req.ifm_status, c.status);
		KT_EXPECT_EQ(req.ifm_active, IFM_ETHER | IFM_10_T);
	}
}

// Init sets the line for the chosen medium: the AUI port alone for
// 10BASE5 and 10BASE2, the DC/DC converter's polarity bit (0x8000) for
// 10BASE2 the other way round from the others and flipped again by the
// board's polarity flag, full duplex in the test register when asked.
KTEST(cs89x0, init_sets_the_line_for_the_chosen_medium)
{
	struct Case {
		int media;
		int flags;
		int aui, self, fdx;
	};
	const Case cases[] = {
		{IFM_ETHER | IFM_10_T, 0, 0, 0x2000, 0},
		{IFM_ETHER | IFM_10_T | IFM_FDX, 0, 0, 0x2000, 0x4000},
		{IFM_ETHER | IFM_10_5, 0, 0x100, 0x2000, 0},
		{IFM_ETHER | IFM_10_2, 0, 0x100, 0xa000, 0},
		{IFM_ETHER | IFM_10_T, CFGFLG_DCDC_POL, 0, 0xa000, 0},
		{IFM_ETHER | IFM_10_2, CFGFLG_DCDC_POL, 0x100, 0x2000, 0},
	};
	static const int media[] = {IFM_ETHER | IFM_10_T, IFM_ETHER | IFM_10_T | IFM_FDX,
	    IFM_ETHER | IFM_10_5, IFM_ETHER | IFM_10_2};
	for (const Case &c : cases) {
		hw_test_hook("cs_new", 0x0a00);
		struct cs_softc *sc = new_softc(CFGFLG_NOT_EEPROM | c.flags);
		void (*saved)(int) = v_putc;
		v_putc = capture;
		KT_ASSERT_EQ(cs_attach(sc, BOARD_ADDR, media, 4, c.media), 0);
		v_putc = saved;
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		ifp->if_flags |= IFF_UP;
		KT_ASSERT_EQ(cs_init(ifp), 0);
		KT_EXPECT_EQ(hw_test_hook("cs_pp", PKTPG_LINE_CTL) & 0x100, c.aui);
		KT_EXPECT_EQ(hw_test_hook("cs_pp", PKTPG_SELF_CTL) & 0xa000, c.self);
		KT_EXPECT_EQ(hw_test_hook("cs_pp", PKTPG_TEST_CTL) & 0x4000, c.fdx);
	}
}
