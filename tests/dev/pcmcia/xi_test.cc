// The Xircom CE driver against the chip's model: short frames padded to
// 60 bytes with 62 in the length register (the driver writing the pad on
// variant 0, the chip on the others), the address table with nine, ten
// and a range of memberships, the byte order of its entries by variant,
// a received packet of no bytes skipped as an input error, the interrupt
// of a card pulled with a packet waiting, the media
// status from the PHY, random receive status words and byte counts
// through the receive path, the interrupt path's debugging switch, the
// interface taken down and up by its flags, and the watchdog; the
// registers each reset, init, stop and interrupt writes, page by page, as
// the chip's write log saw them, the management frames to the PHY, the
// transmit space a frame waits for and an address bringing it up.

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
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "dev/pcmcia/if_xivar.h"
#include "dev/mii/miivar.h"
#include "net/if_media.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"
#include "tests/dev/ic/chip_tag.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "kern/subr_prf.h"
#include "tests/net/net_env.h"

namespace {

const struct chip_hooks hooks = {"xi_rd", "xi_wr"};
struct bus_space chip_tag = chip_tag_for(&hooks, false);

int frames_in, last_len;

void
record_input(struct ifnet *, struct mbuf *m)
{
	frames_in++;
	last_len = m->m_pkthdr.len;
	m_freem(m);
}

const uint8_t station[6] = {0x00, 0x80, 0xc7, 0x11, 0x22, 0x33};

// A fresh chip of the variant (its revision register as given) and the
// driver attached to it, not yet enabled.
struct xi_softc *
attached(int variant, int revision = 2)
{
	net_boot();
	hw_test_hook("xi_new", variant);
	hw_test_hook("xi_rev", revision);
	static int unit;
	struct device *dev = (struct device *)kmem_zalloc(sizeof *dev, KM_SLEEP);
	snprintf(dev->dv_xname, sizeof dev->dv_xname, "xi%d", unit++);
	dev->dv_flags |= DVF_ACTIVE;
	struct xi_softc *sc = (struct xi_softc *)kmem_zalloc(sizeof *sc, KM_SLEEP);
	dev->dv_private = sc;
	sc->sc_dev = dev;
	sc->sc_bst = &chip_tag;
	sc->sc_bsh = 0;
	sc->sc_chipset = variant;
	xi_attach(sc, station);
	return sc;
}

// The same, up and running.
struct xi_softc *
running(int variant)
{
	struct xi_softc *sc = attached(variant);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_EXPECT_EQ(xi_enable(sc), 0);
	ifp->if_flags |= IFF_UP;
	xi_init(sc);
	ifp->if_input = record_input;
	return sc;
}

void
done(struct xi_softc *sc)
{
	(void)xi_detach(sc->sc_dev, 0);
}

void
send(struct xi_softc *sc, int len)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m_clget(m, M_DONTWAIT);
	for (int k = 0; k < len; k++)
		mtod(m, uint8_t *)[k] = (uint8_t)(k + 1);
	m->m_len = m->m_pkthdr.len = len;
	IF_ENQUEUE(&ifp->if_snd, m);
	xi_start(ifp);
}

int
multi(struct xi_softc *sc, u_long cmd, const uint8_t lo[6], bool range)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	struct sockaddr *sa = &ifr.ifr_addr;
	if (range) {
		// An IPv4 membership of every group: a range of addresses.
		sa->sa_family = AF_INET;
		sa->sa_len = 16;
	} else {
		sa->sa_family = AF_UNSPEC;
		sa->sa_len = sizeof(struct sockaddr);
		memcpy(sa->sa_data, lo, 6);
	}
	return xi_ioctl(&sc->sc_ethercom.ec_if, cmd, &ifr);
}

// The chip's writes since the last call, in order: a page select as "P"
// and the page, a write as the register's offset, "=" and the value (four
// digits for a 16-bit one); the address table's pages as "Pnn#" and the
// number of writes made to it.
const char *
writes(void)
{
	static char buf[4096];
	size_t n = 0;
	buf[0] = '\0';
	const int64_t count = hw_test_hook("xi_log_n", 0);
	auto field = [](int64_t w, int shift) { return (unsigned)(w >> shift & 0xff); };
	for (int64_t i = 0; i < count && n < sizeof buf - 16; i++) {
		const int64_t w = hw_test_hook("xi_log", i);
		const unsigned off = field(w, 32), width = field(w, 40);
		const uint32_t v = (uint32_t)w;
		const char *sep = n != 0 ? " " : "";
		if (off == XI_PR && v >= 0x50 && v <= 0x57) {
			int k = 0;
			while (i + 1 < count && field(hw_test_hook("xi_log", i + 1), 32) != XI_PR) {
				i++;
				k++;
			}
			n += (size_t)snprintf(buf + n, sizeof buf - n, "%sP%02x#%d", sep, v, k);
		} else if (off == XI_PR) {
			n += (size_t)snprintf(buf + n, sizeof buf - n, "%sP%02x", sep, v);
		} else if (width == 2) {
			n += (size_t)snprintf(buf + n, sizeof buf - n, "%s%x=%04x", sep, off, v);
		} else {
			n += (size_t)snprintf(buf + n, sizeof buf - n, "%s%x=%02x", sep, off, v);
		}
	}
	hw_test_hook("xi_log_clear", 0);
	return buf;
}

// Entry n of the chip's table, in the order the driver wrote it.
void
entry(int n, uint8_t out[6])
{
	for (int i = 0; i < 6; i++)
		out[i] = (uint8_t)hw_test_hook("xi_table", 6 * n + i);
}

} // namespace

// The board's busy wait, on the machine's clock: a driver's settle and
// poll loops take the time they ask for, as on the board.
void
delay(unsigned int us)
{
	hw_delay_ns((uint64_t)us * 1000);
}

void
arp_ifinit(struct ifnet *, struct ifaddr *)
{
}

KTEST(xi, a_42_byte_frame_is_sent_padded_to_60_with_62_in_the_length)
{
	struct Case {
		int variant, len, wire, host_bytes;
	};
	// Variant 0 writes the 18 pad bytes as 9 zero words (17 as 8 and a
	// byte); the others leave the padding to the chip.
	const Case cases[] = {{0, 42, 60, 60}, {0, 43, 60, 60}, {1, 42, 60, 42}, {2, 42, 60, 42},
		{1, 59, 60, 59}, {0, 61, 61, 61}, {1, 1514, 1514, 1514}};
	for (const Case &c : cases) {
		struct xi_softc *sc = running(c.variant);
		send(sc, c.len);
		KT_EXPECT_EQ(hw_test_hook("xi_sent", 0), 1);
		KT_EXPECT_EQ(hw_test_hook("xi_len_reg", 0), c.wire + 2);
		KT_EXPECT_EQ(hw_test_hook("xi_last_len", 0), c.wire);
		KT_EXPECT_EQ(hw_test_hook("xi_data_bytes", 0), c.host_bytes);
		KT_EXPECT_EQ(hw_test_hook("xi_last", c.len - 1), c.len & 0xff);
		for (int i = c.len; i < c.wire; i++)
			KT_EXPECT_EQ(hw_test_hook("xi_last", i), 0);
		done(sc);
	}
}

KTEST(xi, nine_memberships_fill_the_table_ten_go_all_multicast)
{
	struct xi_softc *sc = running(0);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	uint8_t groups[10][6];
	for (int g = 0; g < 10; g++) {
		const uint8_t a[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, (uint8_t)(g + 1)};
		memcpy(groups[g], a, 6);
	}
	for (int g = 0; g < 9; g++)
		KT_EXPECT_EQ(multi(sc, SIOCADDMULTI, groups[g], false), 0);
	// Entry 0 the station, 1-9 the memberships in list order.
	uint8_t e[6];
	entry(0, e);
	KT_EXPECT_EQ(memcmp(e, station, 6), 0);
	int n = 1;
	struct ether_multi *enm;
	LIST_FOREACH(enm, &sc->sc_ethercom.ec_multiaddrs, enm_list) {
		entry(n++, e);
		KT_EXPECT_EQ(memcmp(e, enm->enm_addrlo, 6), 0);
	}
	KT_EXPECT_EQ(n, 10);
	KT_EXPECT_EQ(hw_test_hook("xi_mode", 0) & 0x02, 0);
	KT_EXPECT_EQ(ifp->if_flags & IFF_ALLMULTI, 0);

	KT_EXPECT_EQ(multi(sc, SIOCADDMULTI, groups[9], false), 0);
	KT_EXPECT_EQ(hw_test_hook("xi_mode", 0) & 0x02, 0x02);
	KT_EXPECT(ifp->if_flags & IFF_ALLMULTI);
	entry(0, e);
	KT_EXPECT_EQ(memcmp(e, station, 6), 0);
	for (int i = 6; i < 60; i++)
		KT_EXPECT_EQ(hw_test_hook("xi_table", i), 0xff);

	// Back to nine: the table again, all-multicast off.
	KT_EXPECT_EQ(multi(sc, SIOCDELMULTI, groups[9], false), 0);
	KT_EXPECT_EQ(hw_test_hook("xi_mode", 0) & 0x02, 0);
	KT_EXPECT_EQ(ifp->if_flags & IFF_ALLMULTI, 0);
	done(sc);
}

KTEST(xi, a_range_membership_goes_all_multicast)
{
	struct xi_softc *sc = running(0);
	const uint8_t one[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	KT_EXPECT_EQ(multi(sc, SIOCADDMULTI, one, false), 0);
	KT_EXPECT_EQ(hw_test_hook("xi_mode", 0) & 0x02, 0);
	KT_EXPECT_EQ(multi(sc, SIOCADDMULTI, nullptr, true), 0);
	KT_EXPECT_EQ(hw_test_hook("xi_mode", 0) & 0x02, 0x02);
	KT_EXPECT(sc->sc_ethercom.ec_if.if_flags & IFF_ALLMULTI);
	done(sc);
}

KTEST(xi, variants_1_and_2_store_the_address_bytes_reversed)
{
	struct Case {
		int variant;
		uint8_t stored[6];
	};
	const Case cases[] = {
		{0, {0x00, 0x80, 0xc7, 0x11, 0x22, 0x33}},
		{1, {0x33, 0x22, 0x11, 0xc7, 0x80, 0x00}},
		{2, {0x33, 0x22, 0x11, 0xc7, 0x80, 0x00}},
	};
	for (const Case &c : cases) {
		struct xi_softc *sc = running(c.variant);
		uint8_t e[6];
		entry(0, e);
		KT_EXPECT_EQ(memcmp(e, c.stored, 6), 0);
		// Individual addresses, automatic media with no PHY.
		KT_EXPECT_EQ(hw_test_hook("xi_mode", 0), 0x81);
		done(sc);
	}
}

// With the interrupt path's debugging switch the interrupt status and
// the receive and transmit status are told; without it the same
// interrupt says nothing.
KTEST(xi, the_debugging_switch_tells_the_interrupt_path)
{
	struct xi_softc *sc = running(1);
	const int crc_bad = XI_RSR_CRC;
	static const int debugs[] = {0, 0x04};
	for (int debug : debugs) {
		xidebug = debug;
		hw_test_hook("xi_rx_fifo", (int64_t)crc_bad << 16 | 64);
		void (*saved)(int) = v_putc;
		ktest_console_capture();
		KT_EXPECT_EQ(xi_intr(sc), 1);
		v_putc = saved;
		const char *out = ktest_console_captured();
		KT_EXPECT_EQ(strstr(out, "xi: isr=") != nullptr, debug != 0);
		KT_EXPECT_EQ(strstr(out, "xi: rx_status=") != nullptr, debug != 0);
		if (debug == 0)
			KT_EXPECT_STREQ(out, "");
	}
	xidebug = 0;
	done(sc);
}

KTEST(xi, a_received_packet_of_no_bytes_is_skipped_as_an_input_error)
{
	struct xi_softc *sc = running(1);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const uint64_t ierrors = ifp->if_ierrors;
	frames_in = 0;
	hw_test_hook("xi_rx", 0);
	hw_test_hook("xi_rx", 64);
	KT_EXPECT_EQ(xi_intr(sc), 1);
	KT_EXPECT_EQ(ifp->if_ierrors, ierrors + 1);
	// The packet behind it comes up, its CRC trimmed.
	KT_EXPECT_EQ(frames_in, 1);
	KT_EXPECT_EQ(last_len, 64);
	KT_EXPECT_EQ(hw_test_hook("xi_rd", 1 << 16 | 0) & 0x01, 0);
	done(sc);
}

// A chip that shows packets of no bytes faster than they are skipped would
// keep the handler at the card's level for ever: one interrupt serves 64
// packets and leaves the rest for the next.
KTEST(xi, one_interrupt_serves_at_most_64_packets)
{
	struct xi_softc *sc = running(1);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const uint64_t ierrors = ifp->if_ierrors;
	for (int i = 0; i < 70; i++)
		hw_test_hook("xi_rx", 0);
	KT_EXPECT_EQ(xi_intr(sc), 1);
	KT_EXPECT_EQ(ifp->if_ierrors, ierrors + 64);
	KT_EXPECT_EQ(hw_test_hook("xi_rx_waiting", 0), 1);
	(void)xi_intr(sc);
	KT_EXPECT_EQ(ifp->if_ierrors, ierrors + 70);
	KT_EXPECT_EQ(hw_test_hook("xi_rx_waiting", 0), 0);
	done(sc);
}

// The card pulled with a packet waiting: the empty socket reads all ones,
// which is no status of a chip, and the handler returns at once instead
// of serving every event it seems to show.
KTEST(xi, a_pulled_card_reading_all_ones_ends_the_interrupt)
{
	struct xi_softc *sc = running(1);
	frames_in = 0;
	hw_test_hook("xi_rx", 64);
	hw_test_hook("xi_pull", 1);
	(void)xi_intr(sc);
	KT_EXPECT(hw_test_hook("xi_pulled_reads", 0) <= 3);
	KT_EXPECT_EQ(frames_in, 0);
	// Put back, the card's packet comes up.
	hw_test_hook("xi_pull", 0);
	KT_EXPECT_EQ(xi_intr(sc), 1);
	KT_EXPECT_EQ(frames_in, 1);
	done(sc);
}

namespace {

int fuzz_frames, fuzz_wrong, fuzz_good, fuzz_next;
int fuzz_want[64];

// A frame of the fuzz: its chain adds up to its length and holds the
// counting bytes of the length the chip's byte count gave, less the CRC,
// of a good packet after the last one that came up (the byte limit may
// have dropped those between).
void
fuzz_input(struct ifnet *, struct mbuf *m)
{
	int len = 0, at = 0;
	for (struct mbuf *n = m; n != nullptr; n = n->m_next) {
		for (int i = 0; i < n->m_len; i++)
			if (mtod(n, uint8_t *)[i] != (uint8_t)(at + i))
				fuzz_wrong++;
		at += n->m_len;
		len += n->m_len;
	}
	while (fuzz_next < fuzz_good && fuzz_want[fuzz_next] != len)
		fuzz_next++;
	if (len != m->m_pkthdr.len || fuzz_next++ >= fuzz_good)
		fuzz_wrong++;
	fuzz_frames++;
	m_freem(m);
}

// An xi attached through autoconfiguration, so that a PHY can attach
// below it ("ukphy" at its "mii").
const struct cflocdesc mii_locs[] = {{"phy", "-1", -1}};
const struct cfiattrdata mii_iattr = {"mii", 1, mii_locs};
const struct cfiattrdata *const txi_attrs[] = {&mii_iattr, nullptr};
struct cfdriver txi_cd = {{}, {}, nullptr, "xi", DV_IFNET, 0, txi_attrs};
struct cfdriver tukphy_cd = {{}, {}, nullptr, "ukphy", DV_DULL, 0, nullptr};

int
txi_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
txi_attach(device_t, device_t, void *)
{
}

// The interface is detached by the test before the device goes.
int
txi_detach(device_t, int)
{
	return 0;
}

struct cfattach txi_ca = {"xi", {}, sizeof(struct xi_softc), DEV_PRIV_SEPARATE, txi_match,
	txi_attach, txi_detach, nullptr, nullptr, nullptr};
const struct cfparent phy_at_mii = {"mii", nullptr, -1};
int phy_anyloc[1] = {-1};
struct cfdata txi_cfdata[] = {
	{"xi", "xi", 0, FSTATE_STARRED, nullptr, 0, nullptr},
	{"ukphy", "ukphy", 0, FSTATE_STARRED, phy_anyloc, 0, &phy_at_mii},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

} // namespace

extern struct cfattach ukphy_ca;

// The chip's PHY behind its management lines: found at attach, its
// negotiated 100BASE-TX full duplex and its link as the media status;
// without it the interface offers only automatic media.
KTEST(xi, media_status_reads_from_the_phy)
{
	static const struct {
		int phy;	// 1 present, 2 a cable to a partner
		int status, active;
	} cases[] = {
		{3, IFM_AVALID | IFM_ACTIVE, IFM_ETHER | IFM_100_TX | IFM_FDX},
		{1, IFM_AVALID, IFM_ETHER | IFM_NONE},
		// Nothing to poll: no status, the medium the driver set.
		{0, 0, IFM_NONE},
	};
	net_boot();
	prop_kern_init();
	config_init();
	KT_ASSERT_EQ(config_cfdriver_attach(&txi_cd), 0);
	KT_ASSERT_EQ(config_cfattach_attach("xi", &txi_ca), 0);
	KT_ASSERT_EQ(config_cfdriver_attach(&tukphy_cd), 0);
	KT_ASSERT_EQ(config_cfattach_attach("ukphy", &ukphy_ca), 0);
	KT_ASSERT_EQ(config_cfdata_attach(txi_cfdata, 0), 0);
	for (const auto &c : cases) {
		hw_test_hook("xi_new", 1);
		hw_test_hook("xi_phy", c.phy);
		device_t dev = config_attach_pseudo(&txi_cfdata[0]);
		KT_ASSERT(dev != nullptr);
		struct xi_softc *sc = (struct xi_softc *)device_private(dev);
		sc->sc_dev = dev;
		sc->sc_bst = &chip_tag;
		sc->sc_bsh = 0;
		sc->sc_chipset = XI_CHIPVER_1;
		xi_attach(sc, station);
		struct mii_data *mii = &sc->sc_mii;
		KT_EXPECT_EQ(LIST_FIRST(&mii->mii_phys) != nullptr, c.phy != 0);
		struct ifmediareq req;
		memset(&req, 0, sizeof req);
		ether_mediastatus(&sc->sc_ethercom.ec_if, &req);
		KT_EXPECT_EQ(req.ifm_status, c.status);
		KT_EXPECT_EQ(req.ifm_active, c.active);
		KT_EXPECT_EQ(mii->mii_media.ifm_cur->ifm_media, IFM_ETHER | IFM_AUTO);
		// The reset of an enable selects the PHY's media only with a PHY.
		(void)writes();
		KT_EXPECT_EQ(xi_enable(sc), 0);
		KT_EXPECT(strstr(writes(), c.phy != 0 ? " P02 c=08 a=3b P00" : " P02 c=00 a=3b P00") !=
		    nullptr);
		KT_EXPECT_EQ(xi_detach(dev, 0), 0);
		KT_EXPECT(LIST_FIRST(&mii->mii_phys) == nullptr);
		KT_EXPECT_EQ(config_detach(dev, DETACH_FORCE), 0);
	}
}

// Random receive status words and byte counts (zero, runts, odd counts,
// giants up to the register's 8191) through the chip into the receive
// path: every interrupt ends, the chip's buffer drains within one
// interrupt per 64 packets, each good packet comes up whole unless the
// per-interrupt byte limit dropped it, and every other is an input error.
KTEST(xi, random_receive_status_and_counts_drain_and_come_up_whole)
{
	struct xi_softc *sc = running(1);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_input = fuzz_input;
	uint32_t x = 0x2545f491;
	auto rnd = [&x] {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		return x;
	};
	for (int round = 0; round < 300; round++) {
		const int packets = 1 + (int)(rnd() % 8);
		int good = 0;
		fuzz_frames = fuzz_next = 0;
		const uint64_t ierrors = ifp->if_ierrors, drops = ifp->if_iqdrops;
		for (int p = 0; p < packets; p++) {
			const uint32_t r = rnd();
			// Half the packets good, the rest any status at all.
			const uint8_t status = (r & 1) ? 0x80 : (uint8_t)(r >> 8);
			int count;
			switch ((r >> 16) % 4) {
			case 0: count = (int)(rnd() % 20); break;
			case 1: count = 60 + (int)(rnd() % 8); break;
			case 2: count = 1510 + (int)(rnd() % 16); break;
			default: count = (int)(rnd() % 8192); break;
			}
			if ((status & 0x80) && count > 0 && good < 64)
				fuzz_want[good++] = count > 4 ? count - 4 : 0;
			hw_test_hook("xi_rx_fifo", (int64_t)status << 16 | count);
		}
		fuzz_good = good;
		int calls = 0;
		while (hw_test_hook("xi_rx_waiting", 0) != 0 && calls++ < 2)
			KT_EXPECT_EQ(xi_intr(sc), 1);
		KT_EXPECT_EQ(hw_test_hook("xi_rx_waiting", 0), 0);
		KT_EXPECT_EQ(fuzz_wrong, 0);
		const int lost = packets - fuzz_frames;
		const int errors = (int)(ifp->if_ierrors - ierrors);
		const int dropped = (int)(ifp->if_iqdrops - drops);
		// Frames come up in order; the byte limit may drop some.
		KT_EXPECT(fuzz_frames <= good);
		KT_EXPECT(lost <= errors + dropped);
		if (hw_test_hook("xi_rx_waiting", 0) != 0 || fuzz_wrong != 0)
			break;
	}
	done(sc);
}

namespace {

int n_enable, n_disable, enable_error;

int
count_enable(struct xi_softc *)
{
	n_enable++;
	return enable_error;
}

void
count_disable(struct xi_softc *)
{
	n_disable++;
}

int
set_flags(struct xi_softc *sc, int flags)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	ifr.ifr_flags = (short)flags;
	return xi_ioctl(&sc->sc_ethercom.ec_if, SIOCSIFFLAGS, &ifr);
}

} // namespace

// Down, the running interface stops and gives the card's power back, once;
// up, it asks for it again (a refusal is the ioctl's error and leaves it
// down) and runs; up while running only rewrites the filter, its mode by
// the flags. A multicast change of a card without power is refused.
KTEST(xi, the_flags_take_the_interface_down_and_up)
{
	struct xi_softc *sc = running(1);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	sc->sc_enable = count_enable;
	sc->sc_disable = count_disable;
	n_enable = n_disable = enable_error = 0;
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	KT_EXPECT_EQ(hw_test_hook("xi_mode", 0), XI_SWC1_IND_ADDR | XI_SWC1_AUTO_MEDIA);

	KT_EXPECT_EQ(set_flags(sc, 0), 0);
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
	KT_EXPECT_EQ(sc->sc_enabled, 0);
	KT_EXPECT_EQ(n_disable, 1);
	KT_EXPECT_EQ(set_flags(sc, 0), 0);
	xi_disable(sc);
	KT_EXPECT_EQ(n_disable, 1);
	static const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	KT_EXPECT_EQ(multi(sc, SIOCADDMULTI, group, false), EIO);

	enable_error = EIO;
	KT_EXPECT_EQ(set_flags(sc, IFF_UP), EIO);
	KT_EXPECT_EQ(n_enable, 1);
	KT_EXPECT_EQ(sc->sc_enabled, 0);
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);

	enable_error = 0;
	KT_EXPECT_EQ(set_flags(sc, IFF_UP), 0);
	KT_EXPECT_EQ(n_enable, 2);
	KT_EXPECT_EQ(sc->sc_enabled, 1);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	// Enabling an enabled card asks nothing of the socket.
	KT_EXPECT_EQ(xi_enable(sc), 0);
	KT_EXPECT_EQ(n_enable, 2);

	// Promiscuous mode is the stack's to set; the flags call rewrites it.
	ifp->if_flags |= IFF_PROMISC;
	KT_EXPECT_EQ(set_flags(sc, IFF_UP), 0);
	KT_EXPECT_EQ(n_enable, 2);
	KT_EXPECT_EQ(hw_test_hook("xi_mode", 0),
	    XI_SWC1_IND_ADDR | XI_SWC1_ALLMULTI | XI_SWC1_PROMISC | XI_SWC1_AUTO_MEDIA);
	ifp->if_flags &= ~IFF_PROMISC;
	KT_EXPECT_EQ(set_flags(sc, IFF_UP), 0);
	KT_EXPECT_EQ(hw_test_hook("xi_mode", 0), XI_SWC1_IND_ADDR | XI_SWC1_AUTO_MEDIA);
	KT_EXPECT_EQ(n_disable, 1);
	done(sc);
}

// A transmit that never ends: the watchdog counts an output error and
// starts the chip over, still running; a media change of an interface up
// does the same without the error.
KTEST(xi, the_watchdog_starts_the_chip_over)
{
	struct xi_softc *sc = running(1);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const uint64_t oerrors = ifp->if_oerrors;
	void (*saved)(int) = v_putc;
	ktest_console_capture();
	ifp->if_watchdog(ifp);
	v_putc = saved;
	KT_EXPECT(strstr(ktest_console_captured(), ": device timeout\n") != nullptr);
	KT_EXPECT_EQ(ifp->if_oerrors, oerrors + 1);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	KT_EXPECT_EQ(ifp->if_timer, 0);
	// Running again: a frame goes out.
	const int sent = (int)hw_test_hook("xi_sent", 0);
	send(sc, 60);
	KT_EXPECT_EQ(hw_test_hook("xi_sent", 0), sent + 1);
	KT_EXPECT_EQ(sc->sc_mii.mii_media.ifm_change(ifp), 0);
	KT_EXPECT_EQ(ifp->if_oerrors, oerrors + 1);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	done(sc);
}

// The reset of an enable, register by register: power cycled on page 4
// (0x05 on the CE), the soft reset, the CE2's and Dingo's GPR0 before the
// revision is read and the CE's after it, the Dingo without the SWC0 and
// transmit-mask writes and with its third LED, the receive buffer size
// only when the revision (two bits on the CE, three on the others) is not
// 1, the event masks and statuses on page 0x40, no PHY in the media
// select, the LEDs.
KTEST(xi, an_enable_resets_each_chip_register_by_register)
{
	static const struct {
		int chipset, revision, rev;
		const char *want;
	} cases[] = {
		{XI_CHIPVER_1, 2, 2,
		    "P04 9=00 9=01 0=02 0=00 P04 8=0e P42 8=20 P02 8=2000 P00 c=2000 "
		    "P40 d=da e=fb f=b0 9=00 b=00 c=00 P02 c=00 a=3b P00"},
		{XI_CHIPVER_0, 2, 2,
		    "P04 9=00 9=05 0=02 0=00 P04 8=04 P42 8=20 P02 8=2000 P00 c=2000 "
		    "P40 d=da e=fb f=b0 9=00 b=00 c=00 P02 c=00 a=3b P00"},
		{XI_CHIPVER_DINGO, 2, 2,
		    "P04 9=00 9=01 0=02 0=00 P04 8=0e P02 8=2000 P00 c=2000 "
		    "P40 d=da e=fb 9=00 b=00 c=00 P02 c=00 a=3b b=04 P00"},
		{XI_CHIPVER_1, 1, 1,
		    "P04 9=00 9=01 0=02 0=00 P04 8=0e P42 8=20 P00 c=2000 "
		    "P40 d=da e=fb f=b0 9=00 b=00 c=00 P02 c=00 a=3b P00"},
		// 5 is revision 1 to the CE, 5 to a CE2.
		{XI_CHIPVER_0, 5, 1,
		    "P04 9=00 9=05 0=02 0=00 P04 8=04 P42 8=20 P00 c=2000 "
		    "P40 d=da e=fb f=b0 9=00 b=00 c=00 P02 c=00 a=3b P00"},
		{XI_CHIPVER_1, 5, 5,
		    "P04 9=00 9=01 0=02 0=00 P04 8=0e P42 8=20 P02 8=2000 P00 c=2000 "
		    "P40 d=da e=fb f=b0 9=00 b=00 c=00 P02 c=00 a=3b P00"},
		{XI_CHIPVER_DINGO, 0x0f, 7,
		    "P04 9=00 9=01 0=02 0=00 P04 8=0e P02 8=2000 P00 c=2000 "
		    "P40 d=da e=fb 9=00 b=00 c=00 P02 c=00 a=3b b=04 P00"},
	};
	for (const auto &c : cases) {
		char note[32];
		snprintf(note, sizeof note, "chip %d revision %d", c.chipset, c.revision);
		hw_test_note(note);
		struct xi_softc *sc = attached(c.chipset, c.revision);
		(void)writes();
		KT_EXPECT_EQ(xi_enable(sc), 0);
		KT_EXPECT_STREQ(writes(), c.want);
		KT_EXPECT_EQ(sc->sc_rev, c.rev);
		done(sc);
	}
}

// Bringing the interface up: the interrupt masks (IMR1 not on the Dingo),
// interrupts on, the ten-entry table over eight pages of 8 bytes and one
// of 4, the filter mode, the receiver on line; and stopping it: offline,
// interrupts off, the first mask cleared.
KTEST(xi, init_and_stop_write_the_masks_the_table_and_the_receiver)
{
	static const struct {
		int chipset;
		const char *init;
	} cases[] = {
		{XI_CHIPVER_1, "P01 c=e7 d=01 P00 0=04 P50#8 P51#8 P52#8 P53#8 P54#8 P55#8 P56#8 "
		    "P57#4 P42 9=81 P40 8=24 P00"},
		{XI_CHIPVER_0, "P01 c=e7 d=01 P00 0=04 P50#8 P51#8 P52#8 P53#8 P54#8 P55#8 P56#8 "
		    "P57#4 P42 9=81 P40 8=24 P00"},
		{XI_CHIPVER_DINGO, "P01 c=e7 P00 0=04 P50#8 P51#8 P52#8 P53#8 P54#8 P55#8 P56#8 "
		    "P57#4 P42 9=81 P40 8=24 P00"},
	};
	for (const auto &c : cases) {
		struct xi_softc *sc = attached(c.chipset);
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		KT_EXPECT_EQ(xi_enable(sc), 0);
		ifp->if_flags |= IFF_UP;
		(void)writes();
		xi_init(sc);
		KT_EXPECT_STREQ(writes(), c.init);
		KT_EXPECT_EQ(ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE), IFF_RUNNING);
		ifp->if_timer = 3;
		xi_stop(sc);
		KT_EXPECT_STREQ(writes(), "P40 8=80 P00 0=00 P01 c=00");
		KT_EXPECT_EQ(ifp->if_timer, 0);
		done(sc);
	}
}

// What one interrupt writes and counts by the statuses it reads: the
// receive events written back inverted, the transmit ones cleared; an
// overrun cleared by its command and counted; excessive collisions
// restart the transmitter, an abort only counts, both only once a frame
// went out; each receive error of the status counts once; the CE leaves
// its command register alone on entry.
KTEST(xi, an_interrupt_acknowledges_and_counts_what_its_statuses_say)
{
	static const struct {
		const char *name;
		int chipset;
		int page, reg, value;	// a status the chip shows (page -1: none)
		uint64_t opackets;
		const char *want;
		int ierrors, oerrors;
	} cases[] = {
		{"quiet", XI_CHIPVER_1, -1, 0, 0, 0, "P00 0=00 P40 9=ff b=00 c=00 P00 P00 0=04", 0, 0},
		{"quiet CE", XI_CHIPVER_0, -1, 0, 0, 0, "P00 P40 9=ff b=00 c=00 P00 P00 0=04", 0, 0},
		{"overrun", XI_CHIPVER_1, 0x40, XI_RXST0, 0x10, 0,
		    "P00 0=00 P40 9=ef b=00 c=00 P00 0=20 P00 0=04", 1, 0},
		{"other receive events", XI_CHIPVER_1, 0x40, XI_RXST0, 0x2f, 0,
		    "P00 0=00 P40 9=d0 b=00 c=00 P00 P00 0=04", 0, 0},
		{"excessive collisions", XI_CHIPVER_1, 0x40, XI_TXST0, 0x02, 1,
		    "P00 0=00 P40 9=ff b=00 c=00 P00 0=40 P00 0=04", 0, 1},
		{"collisions before any frame", XI_CHIPVER_1, 0x40, XI_TXST0, 0x02, 0,
		    "P00 0=00 P40 9=ff b=00 c=00 P00 P00 0=04", 0, 0},
		{"abort", XI_CHIPVER_1, 0x40, XI_TXST0, 0x40, 1,
		    "P00 0=00 P40 9=ff b=00 c=00 P00 P00 0=04", 0, 1},
		{"abort before any frame", XI_CHIPVER_1, 0x40, XI_TXST0, 0x40, 0,
		    "P00 0=00 P40 9=ff b=00 c=00 P00 P00 0=04", 0, 0},
		{"transmit status high byte", XI_CHIPVER_1, 0x40, XI_TXST1, 0x42, 1,
		    "P00 0=00 P40 9=ff b=00 c=00 P00 P00 0=04", 0, 0},
		{"too long", XI_CHIPVER_1, 0, XI_RSR, 0x04, 0,
		    "P00 0=00 P40 9=ff b=00 c=00 P00 P00 0=04", 1, 0},
		{"CRC", XI_CHIPVER_1, 0, XI_RSR, 0x20, 0,
		    "P00 0=00 P40 9=ff b=00 c=00 P00 P00 0=04", 1, 0},
		{"alignment", XI_CHIPVER_1, 0, XI_RSR, 0x10, 0,
		    "P00 0=00 P40 9=ff b=00 c=00 P00 P00 0=04", 1, 0},
		{"all three", XI_CHIPVER_1, 0, XI_RSR, 0x34, 0,
		    "P00 0=00 P40 9=ff b=00 c=00 P00 P00 0=04", 3, 0},
		{"no error bits", XI_CHIPVER_1, 0, XI_RSR, 0x4b, 0,
		    "P00 0=00 P40 9=ff b=00 c=00 P00 P00 0=04", 0, 0},
	};
	for (const auto &c : cases) {
		hw_test_note(c.name);
		struct xi_softc *sc = running(c.chipset);
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		ifp->if_opackets = c.opackets;
		const uint64_t ierrors = ifp->if_ierrors, oerrors = ifp->if_oerrors;
		if (c.page >= 0)
			hw_test_hook("xi_force", (int64_t)c.page << 24 | c.reg << 16 | c.value);
		ifp->if_timer = 4;
		(void)writes();
		KT_EXPECT_EQ(xi_intr(sc), 1);
		KT_EXPECT_STREQ(writes(), c.want);
		KT_EXPECT_EQ(ifp->if_ierrors, ierrors + (uint64_t)c.ierrors);
		KT_EXPECT_EQ(ifp->if_oerrors, oerrors + (uint64_t)c.oerrors);
		KT_EXPECT_EQ(ifp->if_timer, 0);
		done(sc);
	}
}

// The management frames on page 2's lines against the model's PHY at
// address 0: its identifier read, a register written and read back, and a
// write to another address leaving it alone.
KTEST(xi, management_frames_reach_the_phy_at_its_address)
{
	struct xi_softc *sc = running(1);
	hw_test_hook("xi_phy", 1);
	device_t dev = sc->sc_dev;
	KT_EXPECT_EQ(xi_mdi_read(dev, 0, 2), 0x0007);
	KT_EXPECT_EQ(xi_mdi_read(dev, 0, 3), 0xf7f0);
	static const int values[] = {0x0061, 0x01e1, 0x8c01};
	for (int v : values) {
		xi_mdi_write(dev, 0, 4, v);
		KT_EXPECT_EQ(xi_mdi_read(dev, 0, 4), v);
	}
	xi_mdi_write(dev, 1, 4, 0x0021);
	xi_mdi_write(dev, 0, 5, 0x0021);
	KT_EXPECT_EQ(xi_mdi_read(dev, 0, 4), 0x8c01);
	// Nobody answers at address 1: the line reads pulled up.
	KT_EXPECT_EQ(xi_mdi_read(dev, 1, 2), 0xffff);
	done(sc);
}

// A frame goes out only when the chip's free transmit space holds its
// padded length and the length word: at that space it is sent, one byte
// less keeps it queued (and says so under debugging switch 0x08).
KTEST(xi, a_frame_waits_for_room_for_its_length_and_word)
{
	static const struct {
		int len, space, debug;
		bool sent;
	} cases[] = {
		{42, 62, 0, true}, {42, 61, 0, false}, {100, 102, 0, true}, {100, 101, 0x08, false},
		{100, 101, 0x04, false},
	};
	for (const auto &c : cases) {
		struct xi_softc *sc = running(1);
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		hw_test_hook("xi_force", (int64_t)0 << 24 | XI_TSO << 16 | c.space);
		xidebug = c.debug;
		void (*saved)(int) = v_putc;
		ktest_console_capture();
		send(sc, c.len);
		v_putc = saved;
		xidebug = 0;
		KT_EXPECT_EQ(hw_test_hook("xi_sent", 0), c.sent ? 1 : 0);
		KT_EXPECT_EQ(ifp->if_snd.ifq_len, c.sent ? 0 : 1);
		KT_EXPECT_EQ(ifp->if_timer, c.sent ? 5 : 0);
		char want[80];
		snprintf(want, sizeof want, "xi: not enough space in output FIFO (%d > %d)\n",
		    (c.len < 60 ? 60 : c.len) + 2, c.space);
		KT_EXPECT_EQ(strstr(ktest_console_captured(), want) != nullptr, c.debug == 0x08);
		done(sc);
	}
}

// An address given to the interface enables the card, brings it up and
// running; a card the socket will not enable keeps it down with that error.
KTEST(xi, an_address_brings_the_interface_up_or_says_why_not)
{
	static const int errors[] = {0, EIO};
	for (int e : errors) {
		struct xi_softc *sc = attached(1);
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		sc->sc_enable = count_enable;
		sc->sc_disable = count_disable;
		n_enable = n_disable = 0;
		enable_error = e;
		struct sockaddr sa;
		memset(&sa, 0, sizeof sa);
		sa.sa_family = AF_INET;
		sa.sa_len = sizeof sa;
		struct ifaddr ifa;
		memset(&ifa, 0, sizeof ifa);
		ifa.ifa_addr = &sa;
		KT_EXPECT_EQ(xi_ioctl(ifp, SIOCINITIFADDR, &ifa), e);
		KT_EXPECT_EQ(n_enable, 1);
		KT_EXPECT_EQ(sc->sc_enabled, e == 0 ? 1 : 0);
		KT_EXPECT_EQ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) != 0, e == 0);
		enable_error = 0;
		done(sc);
	}
}
