// The EP93xx Ethernet MAC driver against the MAC's model, its queues in
// the test's RAM: the address from the filter, at most 15 descriptors in
// use and 8 per batch, an unaligned packet copied, bad receive statuses
// counted with their buffers reused, three groups in the two extra
// addresses and the hash, the duplex bit, and a bounded run of random
// frames and statuses.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "common/lib/libprop/proplib.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "arch/arm/ep93xx/ep93xxvar.h"
#include "arch/arm/ep93xx/epereg.h"
#include "arch/arm/ep93xx/epevar.h"
#include "dev/mii/mii.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "tests/arch/arm/ep93xx/epe_regs.h"
#include "tests/support/tsup_dma.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/net/net_env.h"
#include "tests/kern/thread/thread_env.h"

extern struct cfattach epe_ca;
extern int hz;

namespace {

char console[4096];
size_t console_len;

void
capture(int c)
{
	if (console_len + 1 < sizeof console) {
		console[console_len++] = (char)c;
		console[console_len] = '\0';
	}
}

uint32_t
rd(void *, bus_space_handle_t h, bus_size_t o, uint32_t w)
{
	uint32_t v = 0;
	(void)hw_reg_read((uint32_t)(h + o), w, &v);
	return v;
}

uint8_t r1(void *c, bus_space_handle_t h, bus_size_t o) { return (uint8_t)rd(c, h, o, 1); }
uint32_t r4(void *c, bus_space_handle_t h, bus_size_t o) { return rd(c, h, o, 4); }
void w1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v) { (void)hw_reg_write((uint32_t)(h + o), 1, v); }
void w4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v) { (void)hw_reg_write((uint32_t)(h + o), 4, v); }

// The MAC's registers at the model's address, whatever the locator says.
int
map(void *, bus_addr_t, bus_size_t, int, bus_space_handle_t *h)
{
	*h = TEPE_BASE;
	return 0;
}

struct bus_space epe_bst = [] {
	struct bus_space t;
	memset(&t, 0, sizeof t);
	t.bs_map = map;
	t.bs_r_1 = r1;
	t.bs_r_4 = r4;
	t.bs_w_1 = w1;
	t.bs_w_4 = w4;
	return t;
}();

int frames_in, last_len;
// Each frame of a pass: its length, first byte after the header and last.
struct {
	int len;
	uint8_t first, last;
} seen[64];

void
record_input(struct ifnet *, struct mbuf *m)
{
	last_len = m->m_pkthdr.len;
	if (frames_in < 64 && last_len > 6) {
		seen[frames_in].len = last_len;
		m_copydata(m, 6, 1, &seen[frames_in].first);
		m_copydata(m, last_len - 1, 1, &seen[frames_in].last);
	}
	frames_in++;
	m_freem(m);
}

int64_t
count(int what)
{
	return hw_test_hook("epe_count", what);
}

uint32_t
reg(uint32_t off)
{
	return (uint32_t)hw_test_hook("epe_reg", off);
}

// A MAC attached and running, with the console captured at attach; the
// station address from the device's "mac-address" when given, the
// configuration's flags when not -1.
struct epe_softc *
running(const uint8_t *mac = nullptr, int flags = -1)
{
	static bool booted;
	if (!booted) {
		net_boot();
		prop_kern_init();
	}
	booted = true;
	static int unit;
	struct device *dev = (struct device *)kmem_zalloc(sizeof *dev, KM_SLEEP);
	snprintf(dev->dv_xname, sizeof dev->dv_xname, "epe%d", unit++);
	if (mac != nullptr) {
		dev->dv_properties = prop_dictionary_create();
		prop_data_t d = prop_data_create_data(mac, ETHER_ADDR_LEN);
		KT_EXPECT(prop_dictionary_set(dev->dv_properties, "mac-address", d));
	}
	if (flags != -1) {
		struct cfdata *cf = (struct cfdata *)kmem_zalloc(sizeof *cf, KM_SLEEP);
		cf->cf_flags = flags;
		dev->dv_cfdata = cf;
	}
	struct epe_softc *sc = (struct epe_softc *)kmem_zalloc(sizeof *sc, KM_SLEEP);
	dev->dv_private = sc;
	struct epsoc_attach_args sa = {};
	sa.sa_iot = &epe_bst;
	sa.sa_dmat = &tsup_dma_tag;
	sa.sa_addr = 0x80010000;
	sa.sa_size = 0x10000;
	sa.sa_intr = 39;
	console_len = 0;
	console[0] = '\0';
	void (*saved)(int) = v_putc;
	v_putc = capture;
	epe_ca.ca_attach(nullptr, dev, &sa);
	v_putc = saved;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	ifp->if_flags |= IFF_UP;
	KT_EXPECT_EQ(ifp->if_init(ifp), 0);
	ifp->if_input = record_input;
	frames_in = 0;
	return sc;
}

// A packet of len bytes, its data starting off bytes into its buffer,
// queued.
void
queue(struct epe_softc *sc, int len, int off)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (len + off > MHLEN)
		m_clget(m, M_DONTWAIT);
	m->m_data = mtod(m, char *) + off;
	for (int i = 0; i < len; i++)
		mtod(m, uint8_t *)[i] = (uint8_t)(i + off);
	m->m_len = m->m_pkthdr.len = len;
	IF_ENQUEUE(&ifp->if_snd, m);
}

} // namespace

// The board's busy wait, on the machine's clock: a driver's settle and
// poll loops take the time they ask for, as on the board.
void
delay(unsigned int us)
{
	hw_delay_ns((uint64_t)us * 1000);
}

void *
ep93xx_intr_establish(int, int, int (*)(void *), void *arg)
{
	return arg;
}

KTEST(epe, attach_takes_the_address_from_the_filter)
{
	struct epe_softc *sc = running();
	KT_EXPECT(strstr(console, ": MAC address 00:d0:69:00:72:00\n") != nullptr);
	KT_EXPECT_EQ(sc->sc_txfree, 15);
	KT_EXPECT_EQ(reg(EPE_RXCTL), (uint32_t)RXCTL_INIT);
	KT_EXPECT_EQ(reg(EPE_BMCTL), (uint32_t)BMCTL_ON);
	KT_EXPECT_EQ(reg(EPE_MAXFRMLEN), 0x07FF0DC8u);
	KT_EXPECT_EQ(reg(EPE_RXDQBLEN), 512u);
	KT_EXPECT_EQ(reg(EPE_TXSTSQBLEN), 64u);
	// The DMA thresholds as set after the reset.
	static const struct {
		uint32_t off, value;
	} thresholds[] = {{EPE_RXBUFTHRSHLD, 0x00800040u}, {EPE_TXBUFTHRSHLD, 0x00200010u},
	    {EPE_RXSTSTHRSHLD, 0x00040002u}, {EPE_TXSTSTHRSHLD, 0x00040002u},
	    {EPE_RXDTHRSHLD, 0x00040002u}, {EPE_TXDTHRSHLD, 0x00040002u}};
	for (const auto &c : thresholds)
		KT_EXPECT_EQ(reg(c.off), c.value);
}

// A stop quiets the MAC, its watchdog and the interface's flags; init
// starts it again.
KTEST(epe, stop_quiets_the_mac_and_init_starts_it_again)
{
	struct epe_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	for (int round = 0; round < 2; round++) {
		ifp->if_timer = 5;
		ifp->if_flags |= IFF_OACTIVE;
		(*ifp->if_stop)(ifp, 0);
		KT_EXPECT_EQ(reg(EPE_RXCTL), 0u);
		KT_EXPECT_EQ(reg(EPE_TXCTL), 0u);
		KT_EXPECT_EQ(reg(EPE_GIINTMSK), 0u);
		KT_EXPECT_EQ(ifp->if_timer, 0);
		KT_EXPECT_EQ(ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE), 0);
		KT_EXPECT_EQ((*ifp->if_init)(ifp), 0);
		KT_EXPECT(ifp->if_flags & IFF_RUNNING);
		KT_EXPECT_EQ(reg(EPE_RXCTL), (uint32_t)RXCTL_INIT);
		KT_EXPECT_EQ(reg(EPE_TXCTL), 1u);
		KT_EXPECT_EQ(reg(EPE_GIINTMSK), (uint32_t)GIINT_ON);
	}
}

// A PHY register by the PHY's address in bits 9-5 of the command and the
// register in bits 4-0: the PHY at address 1 gives its identifier, other
// addresses all ones, a write lands where it names.
KTEST(epe, phy_registers_by_address_and_number)
{
	struct epe_softc *sc = running();
	struct mii_data *mii = &sc->sc_mii;
	(void)hw_test_hook("epe_phy", 1);
	static const struct {
		int phy, reg, value;
	} reads[] = {{1, MII_PHYIDR1, 0x0022}, {1, MII_PHYIDR2, 0x1619}, {0, MII_PHYIDR1, 0xffff},
	    {2, MII_PHYIDR2, 0xffff}, {31, MII_PHYIDR1, 0xffff}};
	for (const auto &c : reads) {
		KT_EXPECT_EQ(mii->mii_readreg(sc->sc_dev, c.phy, c.reg), c.value);
		KT_EXPECT_EQ(reg(EPE_MIICMD), (uint32_t)(MIICMD_READ | c.phy << 5 | c.reg));
	}
	mii->mii_writereg(sc->sc_dev, 1, MII_ANAR, 0x01e1);
	KT_EXPECT_EQ(reg(EPE_MIICMD), (uint32_t)(MIICMD_WRITE | 1 << 5 | MII_ANAR));
	KT_EXPECT_EQ(mii->mii_readreg(sc->sc_dev, 1, MII_ANAR), 0x01e1);
	KT_EXPECT_EQ(mii->mii_readreg(sc->sc_dev, 1, MII_PHYIDR1), 0x0022);
	(void)hw_test_hook("epe_phy", 99);
}

// Twenty packets queued at once: a batch takes at most 8 descriptors, and
// at most 15 of the 16 are ever in use; every packet goes out whole.
KTEST(epe, at_most_15_descriptors_and_8_per_batch)
{
	struct epe_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const int64_t sent = count(3);
	for (int i = 0; i < 20; i++)
		queue(sc, 60 + i, 0);
	ifp->if_start(ifp);
	// The model sends as the enqueue count arrives: one batch of 8.
	KT_EXPECT_EQ(count(3) - sent, 8);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 12);
	for (int i = 0; i < 10 && ifp->if_snd.ifq_len != 0; i++)
		(void)epe_intr(sc);
	(void)epe_intr(sc);
	KT_EXPECT_EQ(count(4), 8);
	KT_EXPECT_EQ(count(3) - sent, 20);
	KT_EXPECT_EQ(sc->sc_txfree, 15);
	KT_EXPECT_EQ(hw_test_hook("epe_last", 78), 78);
	KT_EXPECT_EQ(hw_test_hook("epe_last", 79), -1);
}

// With the MAC holding every descriptor but one back, the driver never
// writes the 16th: the free count stops it and the status interrupt is
// asked for.
KTEST(epe, a_full_queue_waits_for_the_status_interrupt)
{
	struct epe_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	// The transmitter off: descriptors are handed over but not sent.
	(void)hw_reg_write((uint32_t)TEPE_BASE + EPE_TXCTL, 4, 0);
	for (int i = 0; i < 17; i++)
		queue(sc, 64, 0);
	ifp->if_start(ifp);
	ifp->if_start(ifp);
	KT_EXPECT_EQ(sc->sc_txfree, 0);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 2);
	ifp->if_start(ifp);
	KT_EXPECT(ifp->if_flags & IFF_OACTIVE);
	KT_EXPECT_EQ(reg(EPE_INTEN), (uint32_t)(INT_RXSQ | INT_TXSQ));
	(void)hw_reg_write((uint32_t)TEPE_BASE + EPE_TXCTL, 4, 1);
	(void)epe_intr(sc);
	(void)epe_intr(sc);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 0);
	KT_EXPECT(!(ifp->if_flags & IFF_OACTIVE));
	KT_EXPECT_EQ(reg(EPE_INTEN), (uint32_t)INT_RXSQ);
}

// Packets whose data is not word-aligned are copied; aligned ones are not.
KTEST(epe, an_unaligned_packet_is_copied)
{
	struct epe_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	static const struct {
		int len, off;
		bool copied;
	} cases[] = {{100, 0, false}, {100, 2, true}, {300, 1, true}, {1500, 4, false},
	    {199, 3, true}, {1514, 2, true}};
	for (const auto &c : cases) {
		const uint64_t copies = sc->sc_copies;
		queue(sc, c.len, c.off);
		ifp->if_start(ifp);
		(void)epe_intr(sc);
		KT_EXPECT_EQ(sc->sc_copies - copies, c.copied ? 1u : 0u);
		const int at[3] = {0, c.len / 2, c.len - 1};
		for (int i : at)
			KT_EXPECT_EQ(hw_test_hook("epe_last", i), (i + c.off) & 0xff);
		KT_EXPECT_EQ(hw_test_hook("epe_last", c.len), -1);
	}
}

// A receive status without 0xD in bits 28-31 is an input error; its
// buffer goes back to the MAC and the next frame lands in it.
KTEST(epe, bad_receive_statuses_are_errors_and_reuse_the_buffer)
{
	struct epe_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	static const uint32_t bad[] = {0x00000001u, 0x80000000u, 0xC0000000u, 0x50000000u,
	    0xE0000000u};
	for (uint32_t st : bad) {
		const uint64_t ierr = ifp->if_ierrors;
		struct mbuf *before = sc->sc_rx[sc->sc_rxsq_cur - sc->sc_rxsq].m;
		(void)hw_test_hook("epe_rx_status", st);
		KT_EXPECT_EQ(hw_test_hook("epe_rx", 100), 1);
		frames_in = 0;
		(void)epe_intr(sc);
		KT_EXPECT_EQ(ifp->if_ierrors - ierr, 1u);
		KT_EXPECT_EQ(frames_in, 0);
		// The slot keeps its buffer.
		const int slot = (int)((sc->sc_rxsq_cur - sc->sc_rxsq + (int)EPE_NRXDESC - 1) % (int)EPE_NRXDESC);
		KT_EXPECT(sc->sc_rx[slot].m == before);
	}
	KT_EXPECT_EQ(hw_test_hook("epe_rx", 1514), 1);
	(void)epe_intr(sc);
	KT_EXPECT_EQ(frames_in, 1);
	KT_EXPECT_EQ(last_len, 1514);
	// All 63 buffers went back: as many frames again are taken.
	for (int i = 0; i < 63; i++)
		KT_EXPECT_EQ(hw_test_hook("epe_rx", 64), 1);
	KT_EXPECT_EQ(hw_test_hook("epe_rx", 64), 0);
	(void)epe_intr(sc);
	KT_EXPECT_EQ(frames_in, 64);
}

// Each frame comes from the buffer its status entry's index names (bits
// 30-16 of its second word): frames of their own bytes, in batches of
// one up to the 63 the queue takes, round it more than once.
KTEST(epe, each_frame_comes_from_the_buffer_its_status_names)
{
	struct epe_softc *sc = running();
	static const int batches[] = {1, 1, 2, 3, 7, 40, 63, 5};
	int seed = 0;
	for (int batch : batches) {
		for (int k = 1; k <= batch; k++)
			KT_EXPECT_EQ(hw_test_hook("epe_rx", (int64_t)(seed + k) << 16 | 80), 1);
		frames_in = 0;
		(void)epe_intr(sc);
		KT_EXPECT_EQ(frames_in, batch);
		for (int k = 0; k < batch && k < (int)(sizeof seen / sizeof seen[0]); k++) {
			KT_EXPECT_EQ(seen[k].len, 80);
			KT_EXPECT_EQ(seen[k].first, (uint8_t)(6 + seed + k + 1));
			KT_EXPECT_EQ(seen[k].last, (uint8_t)(79 + seed + k + 1));
		}
		seed += batch;
	}
}

// Three groups: the interface lists the newest first, so groups 3 and 2
// take extra addresses 2 and 3 and group 1 the hash, at bit 54 (the
// little-endian CRC-32 of 01:00:5e:00:00:01 >> 26, as python's zlib.crc32
// gives it without its final inversion).
KTEST(epe, three_groups_fill_both_extra_addresses_and_the_hash)
{
	struct epe_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	for (uint8_t last = 1; last <= 3; last++) {
		struct ifreq ifr;
		memset(&ifr, 0, sizeof ifr);
		ifr.ifr_addr.sa_len = sizeof(struct sockaddr);
		ifr.ifr_addr.sa_family = AF_UNSPEC;
		const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, last};
		memcpy(ifr.ifr_addr.sa_data, group, 6);
		KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCADDMULTI, &ifr), 0);
	}
	const uint32_t rxctl = reg(EPE_RXCTL);
	KT_EXPECT_EQ(rxctl & (RXCTL_IA2 | RXCTL_IA3 | RXCTL_MA | RXCTL_SRXON),
	    (uint32_t)(RXCTL_IA2 | RXCTL_IA3 | RXCTL_MA | RXCTL_SRXON));
	KT_EXPECT_EQ(hw_test_hook("epe_filter", 2 << 8 | 5), 3);
	KT_EXPECT_EQ(hw_test_hook("epe_filter", 3 << 8 | 5), 2);
	KT_EXPECT_EQ(hw_test_hook("epe_filter", 2 << 8 | 0), 1);
	uint64_t hash = 0;
	for (int i = 0; i < 8; i++)
		hash |= (uint64_t)hw_test_hook("epe_filter", 7 << 8 | i) << (8 * i);
	KT_EXPECT_EQ(hash, (uint64_t)1 << 54);
	for (int i = 0; i < 6; i++)
		KT_EXPECT_EQ(hw_test_hook("epe_filter", i), sc->sc_enaddr[i]);
}

// The status change sets test control's full-duplex bit and clears it.
KTEST(epe, statchg_sets_full_duplex)
{
	struct epe_softc *sc = running();
	sc->sc_mii.mii_media_active = IFM_ETHER | IFM_100_TX | IFM_FDX;
	sc->sc_mii.mii_statchg(sc->sc_dev);
	KT_EXPECT_EQ(reg(EPE_TESTCTL) & TESTCTL_MFDX, (uint32_t)TESTCTL_MFDX);
	sc->sc_mii.mii_media_active = IFM_ETHER | IFM_100_TX;
	sc->sc_mii.mii_statchg(sc->sc_dev);
	KT_EXPECT_EQ(reg(EPE_TESTCTL) & TESTCTL_MFDX, 0u);
}

// Random frames, statuses and sends: the counts stay in bounds and the
// MAC still takes and gives frames after.
KTEST(epe, random_frames_statuses_and_sends)
{
	struct epe_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	uint32_t seed = 0x9301;
	auto next = [&seed] {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	for (int step = 0; step < 3000; step++) {
		const uint32_t r = next();
		switch (r % 4) {
		case 0:
			(void)hw_test_hook("epe_rx_status", (r >> 4) % 3 == 0 ? (r & 0xF0000000u) : 0);
			(void)hw_test_hook("epe_rx", 14 + (r >> 8) % 1501);
			break;
		case 1:
			queue(sc, 14 + (int)((r >> 8) % 1501), (int)((r >> 4) & 3));
			ifp->if_start(ifp);
			break;
		default:
			(void)epe_intr(sc);
			break;
		}
		KT_EXPECT_GE(sc->sc_txfree, 0);
		KT_EXPECT_LE(sc->sc_txfree, 15);
	}
	(void)epe_intr(sc);
	(void)epe_intr(sc);
	frames_in = 0;
	KT_EXPECT_EQ(hw_test_hook("epe_rx", 80), 1);
	(void)epe_intr(sc);
	KT_EXPECT_EQ(frames_in, 1);
}

// The once-a-second tick tells of frames the MAC missed since the last,
// and only then: a second with none says nothing, one with a single miss
// says so.
KTEST(epe, the_tick_tells_of_missed_frames_only_when_there_are_some)
{
	struct epe_softc *sc = running();
	void (*saved)(int) = v_putc;
	console_len = 0;
	console[0] = '\0';
	v_putc = capture;
	thread_sleep(2 * hz);
	v_putc = saved;
	KT_EXPECT(strstr(console, "rx misses") == nullptr);
	// The queue takes 63 frames; the 64th is missed.
	for (int i = 0; i < 63; i++)
		KT_EXPECT_EQ(hw_test_hook("epe_rx", 64), 1);
	KT_EXPECT_EQ(hw_test_hook("epe_rx", 64), 0);
	console_len = 0;
	console[0] = '\0';
	v_putc = capture;
	thread_sleep(2 * hz);
	v_putc = saved;
	char want[64];
	snprintf(want, sizeof want, "%s: 1 rx misses\n", device_xname(sc->sc_dev));
	KT_ASSERT(strstr(console, want) != nullptr);
	KT_EXPECT(strstr(strstr(console, want) + strlen(want), "rx misses") == nullptr);
	(void)epe_intr(sc);
}

// The queues' bases and lengths at attach, each a place in the one DMA
// page: 16 transmit descriptors of 8 bytes and their 4-byte statuses, 64
// receive descriptors and statuses of 8; the MAC is handed all 63
// receive slots it may fill, and only the receive status interrupt.
KTEST(epe, attach_places_the_four_queues_in_the_page)
{
	struct epe_softc *sc = running();
	const uint32_t pa = (uint32_t)sc->sc_ctrlpage_pa;
	static const struct {
		uint32_t off, value;
	} regs[] = {
		{EPE_TXDQBADD, 0x000}, {EPE_TXDQCURADD, 0x000}, {EPE_TXDQBLEN, 128},
		{EPE_TXSTSQBADD, 0x080}, {EPE_TXSTSQCURADD, 0x080}, {EPE_TXSTSQBLEN, 64},
		{EPE_RXDQBADD, 0x0c0}, {EPE_RXDQBLEN, 512},
		{EPE_RXSTSQBADD, 0x2c0}, {EPE_RXSTSQBLEN, 512},
	};
	for (const auto &r : regs) {
		const bool addr = r.off != EPE_TXDQBLEN && r.off != EPE_TXSTSQBLEN &&
		    r.off != EPE_RXDQBLEN && r.off != EPE_RXSTSQBLEN;
		KT_EXPECT_EQ(reg(r.off), addr ? pa + r.value : r.value);
	}
	KT_EXPECT_EQ(reg(EPE_INTEN), (uint32_t)INT_RXSQ);
	// Each receive descriptor: its buffer's address, its index in bits
	// 30-16 and the buffer's 2048 bytes.
	for (int i = 0; i < (int)EPE_NRXDESC; i++) {
		KT_EXPECT_EQ(sc->sc_rxdq[i].ctl, (uint32_t)i << 16 | 2048u);
		KT_EXPECT_EQ(sc->sc_rxdq[i].addr, (uint32_t)sc->sc_rx[i].map->dm_segs[0].ds_addr);
	}
	for (int i = 0; i < (int)EPE_NTXDESC; i++)
		KT_EXPECT_EQ(sc->sc_txdq[i].ctl, (uint32_t)i << 16);
	// The 63 frames the MAC was handed slots for are taken; the 64th not.
	for (int i = 0; i < 63; i++)
		KT_EXPECT_EQ(hw_test_hook("epe_rx", 64), 1);
	KT_EXPECT_EQ(hw_test_hook("epe_rx", 64), 0);
}

// A "mac-address" property is the station address, written to the filter;
// the configuration's flags set the management clock's divisor (flags *
// 512 - 256 in the self-control register), 0x3F00 without any. Without
// the property the address is what the filter already holds.
KTEST(epe, attach_takes_the_property_address_and_the_flags_divisor)
{
	const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x5f};
	const uint8_t model[6] = {0x00, 0xd0, 0x69, 0x00, 0x72, 0x00};
	const struct {
		const uint8_t *mac;
		int flags;
		uint32_t selfctl;
	} rows[] = {{nullptr, -1, 0x3f00}, {nullptr, 1, 0x100}, {nullptr, 32, 0x3f00},
	    {mac, 0, 0x3f00}, {mac, 4, 0x700}};
	for (const auto &r : rows) {
		struct epe_softc *sc = running(r.mac, r.flags);
		KT_EXPECT_EQ(reg(EPE_SELFCTL), r.selfctl);
		const uint8_t *want = r.mac != nullptr ? r.mac : model;
		for (int i = 0; i < 6; i++) {
			KT_EXPECT_EQ(sc->sc_enaddr[i], want[i]);
			KT_EXPECT_EQ(hw_test_hook("epe_filter", i), want[i]);
		}
	}
}

// A frame whose fresh buffer cannot be had (the header or its cluster) is
// an input error: the slot keeps its buffer and the next frame lands.
KTEST(epe, a_frame_without_a_fresh_buffer_is_an_error_and_the_slot_is_kept)
{
	struct epe_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	for (u_int nth = 1; nth <= 2; nth++) {
		const uint64_t ierr = ifp->if_ierrors;
		const int slot = (int)(sc->sc_rxsq_cur - sc->sc_rxsq);
		struct mbuf *before = sc->sc_rx[slot].m;
		KT_EXPECT_EQ(hw_test_hook("epe_rx", 100), 1);
		frames_in = 0;
		ktest_allocfail_nth(nth);
		(void)epe_intr(sc);
		KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
		KT_EXPECT_EQ(frames_in, 0);
		KT_EXPECT_EQ(ifp->if_ierrors - ierr, 1u);
		KT_EXPECT(sc->sc_rx[slot].m == before);
		KT_EXPECT_EQ(hw_test_hook("epe_rx", 90), 1);
		(void)epe_intr(sc);
		KT_EXPECT_EQ(frames_in, 1);
		KT_EXPECT_EQ(last_len, 90);
	}
}

// An unaligned packet whose copy cannot be had (the header, or the cluster
// of one past 200 bytes) stays queued, nothing handed to the MAC; it goes
// once memory is there.
KTEST(epe, an_unaligned_packet_without_a_copy_waits_in_the_queue)
{
	const struct {
		int len;
		u_int nth;
	} rows[] = {{100, 1}, {201, 1}, {201, 2}, {1500, 2}};
	for (const auto &r : rows) {
		struct epe_softc *sc = running();
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		const int64_t sent = count(3);
		queue(sc, r.len, 2);
		ktest_allocfail_nth(r.nth);
		ifp->if_start(ifp);
		KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
		KT_EXPECT_EQ(ifp->if_snd.ifq_len, 1);
		KT_EXPECT_EQ(count(3) - sent, 0);
		KT_EXPECT_EQ(sc->sc_txfree, 15);
		KT_EXPECT_EQ(sc->sc_copies, 0u);
		ifp->if_start(ifp);
		KT_EXPECT_EQ(ifp->if_snd.ifq_len, 0);
		KT_EXPECT_EQ(count(3) - sent, 1);
		KT_EXPECT_EQ(hw_test_hook("epe_last", r.len - 1), (r.len - 1 + 2) & 0xff);
		KT_EXPECT_EQ(hw_test_hook("epe_last", r.len), -1);
	}
}
