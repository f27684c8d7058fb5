// The DP8390 core's receive path over the NE2000 layer, on the NE2000
// model reached through hooks: frames in the ring reach the interface, a
// ring header whose next page is outside the ring or past CURR and a full
// ring each reset the chip, and the
// frames after arrive whole; a card pulled while its interrupt is served
// (every register all ones) ends the interrupt; a bounded run of random headers and status
// leaves the ring and the interrupt sound. The clones' media: the PHY of
// the ASIX and D-Link chips found through their ports and its medium
// reported, the RTL8019's default medium read from its configuration and
// a chosen one written back. Buffer memory that does not clear, when the
// core tests it itself through a directly addressed window, leaves the
// interface unattached with its message. A frame's mbufs, whatever their
// lengths and addresses, reach the card's memory in order; a transmit
// copy whose remote DMA hangs resets the chip and the queue behind it
// leaves whole.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/dp8390reg.h"
#include "dev/ic/dp8390var.h"
#include "dev/ic/ne2000var.h"
#include "dev/ic/ne2000_media.h"
#include "dev/mii/miivar.h"
#include "net/if_media.h"
#include "tests/runner/ktest.h"
#include "tests/net/net_env.h"
#include "common/lib/libprop/proplib.h"

extern struct cfattach ukphy_ca;

namespace {

char console[8192];
size_t console_len;
void (*saved_putc)(int);

void
capture(int c)
{
	if (console_len + 1 < sizeof console) {
		console[console_len++] = (char)c;
		console[console_len] = '\0';
	}
}

void
capture_on()
{
	console_len = 0;
	console[0] = '\0';
	saved_putc = v_putc;
	v_putc = capture;
}

void
capture_off()
{
	v_putc = saved_putc;
}

bool
printed(const char *s)
{
	return strstr(console, s) != nullptr;
}

// The card's window: the handle is the offset of its part (the NIC at 0,
// the ASIC at 0x10).
uint8_t
card_r_1(void *, bus_space_handle_t h, bus_size_t o)
{
	return (uint8_t)hw_test_hook("ne_rd", (int64_t)(h + o) | 1 << 8);
}

uint16_t
card_r_2(void *, bus_space_handle_t h, bus_size_t o)
{
	return (uint16_t)hw_test_hook("ne_rd", (int64_t)(h + o) | 2 << 8);
}

void
card_w_1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	(void)hw_test_hook("ne_wr", (int64_t)(h + o) | 1 << 8 | (int64_t)v << 16);
}

void
card_w_2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v)
{
	(void)hw_test_hook("ne_wr", (int64_t)(h + o) | 2 << 8 | (int64_t)v << 16);
}

void
card_barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int)
{
}

struct bus_space card_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_1 = card_r_1;
	t.bs_r_2 = card_r_2;
	t.bs_w_1 = card_w_1;
	t.bs_w_2 = card_w_2;
	t.bs_barrier = card_barrier;
	return t;
}();

// The card's buffer RAM as a directly addressed window (offset 0 is the
// first byte of RAM), for the core's own hooks.
uint8_t
ram_r_1(void *, bus_space_handle_t h, bus_size_t o)
{
	return (uint8_t)hw_test_hook("ne_ram", (int64_t)(h + o));
}

void
ram_w_1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	(void)hw_test_hook("ne_ram", (int64_t)(h + o) | (int64_t)v << 16 | (int64_t)1 << 32);
}

struct bus_space ram_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_1 = ram_r_1;
	t.bs_w_1 = ram_w_1;
	t.bs_barrier = card_barrier;
	return t;
}();

int delivered;
int last_len;

void
count_input(struct ifnet *, struct mbuf *m)
{
	delivered++;
	last_len = m->m_pkthdr.len;
	m_freem(m);
}

// The card attached (its lines left in the capture) and up.
void
attached_and_up(struct ne2000_softc *nsc)
{
	struct dp8390_softc *sc = &nsc->sc_dp8390;
	capture_on();
	const int r = ne2000_attach(nsc, nullptr);
	capture_off();
	KT_EXPECT_EQ(r, 0);
	KT_EXPECT(printed(": Ethernet address 02:5a:56:00:00:09"));
	struct ifnet *ifp = &sc->ec.ec_if;
	ifp->if_input = count_input;
	ifp->if_flags |= IFF_UP;
	KT_EXPECT_EQ(dp8390_enable(sc), 0);
	dp8390_init(sc);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	delivered = 0;
}

// The board's ne0 on a fresh card, attached and up.
struct dp8390_softc *
running()
{
	net_boot(true);
	hw_test_hook("ne_new", 0);
	static struct device dev;
	memset(&dev, 0, sizeof dev);
	snprintf(dev.dv_xname, sizeof dev.dv_xname, "ne0");
	dev.dv_flags |= DVF_ACTIVE;
	static struct ne2000_softc nsc;
	memset(&nsc, 0, sizeof nsc);
	dev.dv_private = &nsc;
	struct dp8390_softc *sc = &nsc.sc_dp8390;
	sc->dev = &dev;
	sc->nic_tag = &card_tag;
	sc->nic_handle = 0;
	nsc.asic_tag = &card_tag;
	nsc.asic_handle = NE2000_ASIC_OFFSET;
	nsc.chip_type = NE2000_TYPE_NE2000;
	sc->flags = DP8390_NO_RDMA_WAIT;
	attached_and_up(&nsc);
	return sc;
}

// The interrupt served until the card lowers its line; false when it
// never does.
bool
served(struct dp8390_softc *sc)
{
	for (int n = 0; n < 8; n++) {
		if (hw_test_hook("ne_line", 0) == 0)
			return true;
		(void)dp8390_intr(sc);
	}
	return hw_test_hook("ne_line", 0) == 0;
}

bool
ring_sound(const struct dp8390_softc *sc)
{
	return sc->rx_page_first <= sc->rx_page_next && sc->rx_page_next < sc->rx_page_stop;
}

// A frame of len bytes taken and delivered whole.
void
arrives(struct dp8390_softc *sc, int len, int seed)
{
	const int before = delivered;
	KT_EXPECT_EQ(hw_test_hook("ne_frame", len | (int64_t)seed << 16), 1);
	KT_EXPECT(served(sc));
	KT_EXPECT_EQ(delivered, before + 1);
	KT_EXPECT_EQ(last_len, len < 60 ? 60 : len);
}

// A clone attached through autoconfiguration, so that PHYs can attach
// below it ("ukphy" at its "mii"), with the hooks a card front end gives
// it, and up.
const struct cflocdesc mii_locs[] = {{"phy", "-1", -1}};
const struct cfiattrdata mii_iattr = {"mii", 1, mii_locs};
const struct cfiattrdata *const tne_attrs[] = {&mii_iattr, nullptr};
struct cfdriver tne_cd = {{}, {}, nullptr, "ne", DV_IFNET, 0, tne_attrs};
struct cfdriver tukphy_cd = {{}, {}, nullptr, "ukphy", DV_DULL, 0, nullptr};

int
tne_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
tne_attach(device_t, device_t, void *)
{
}

// The interface is detached by the test before the device goes.
int
tne_detach(device_t, int)
{
	return 0;
}

struct cfattach tne_ca = {"ne", {}, sizeof(struct ne2000_softc), DEV_PRIV_SEPARATE, tne_match,
	tne_attach, tne_detach, nullptr, nullptr, nullptr};
const struct cfparent phy_at_mii = {"mii", nullptr, -1};
int phy_anyloc[1] = {-1};
struct cfdata tne_cfdata[] = {
	{"ne", "ne", 0, FSTATE_STARRED, nullptr, 0, nullptr},
	{"ukphy", "ukphy", 0, FSTATE_STARRED, phy_anyloc, 0, &phy_at_mii},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

enum : int { CHIP_NE2000, CHIP_RTL8019, CHIP_AX88190, CHIP_DL10019, CHIP_DL10022 };

struct dp8390_softc *
clone_running(int chip, int64_t card)
{
	net_boot(true);
	static bool registered;
	if (!registered) {
		registered = true;
		prop_kern_init();
		config_init();
		KASSERT(config_cfdriver_attach(&tne_cd) == 0);
		KASSERT(config_cfattach_attach("ne", &tne_ca) == 0);
		KASSERT(config_cfdriver_attach(&tukphy_cd) == 0);
		KASSERT(config_cfattach_attach("ukphy", &ukphy_ca) == 0);
		KASSERT(config_cfdata_attach(tne_cfdata, 0) == 0);
	}
	KASSERT(hw_test_hook("ne_chip", chip | card) == 0);
	device_t dev = config_attach_pseudo(&tne_cfdata[0]);
	KASSERT(dev != nullptr);
	struct ne2000_softc *nsc = (struct ne2000_softc *)device_private(dev);
	struct dp8390_softc *sc = &nsc->sc_dp8390;
	sc->dev = dev;
	sc->nic_tag = &card_tag;
	sc->nic_handle = 0;
	nsc->asic_tag = &card_tag;
	nsc->asic_handle = NE2000_ASIC_OFFSET;
	sc->flags = DP8390_NO_RDMA_WAIT;
	static const int types[] = {NE2000_TYPE_UNKNOWN, NE2000_TYPE_UNKNOWN,
		NE2000_TYPE_AX88190, NE2000_TYPE_DL10019, NE2000_TYPE_DL10022};
	nsc->chip_type = types[chip];
	if (chip == CHIP_AX88190) {
		sc->media_init = ax88190_media_init;
		sc->media_fini = ax88190_media_fini;
		sc->mediachange = ax88190_mediachange;
		sc->mediastatus = ax88190_mediastatus;
		sc->init_card = ax88190_init_card;
		sc->stop_card = ax88190_stop_card;
	} else if (chip == CHIP_DL10019 || chip == CHIP_DL10022) {
		sc->media_init = dl10019_media_init;
		sc->media_fini = dl10019_media_fini;
		sc->mediachange = dl10019_mediachange;
		sc->mediastatus = dl10019_mediastatus;
		sc->init_card = dl10019_init_card;
		sc->stop_card = dl10019_stop_card;
	}
	attached_and_up(nsc);
	return sc;
}

struct ifmediareq
media_of(struct dp8390_softc *sc)
{
	struct ifmediareq req;
	memset(&req, 0, sizeof req);
	dp8390_mediastatus(&sc->ec.ec_if, &req);
	return req;
}

} // namespace

KTEST(dp8390, a_lying_ring_header_or_a_full_ring_resets_and_the_next_frames_arrive)
{
	static const struct {
		int64_t fault;
		const char *notice;
	} cases[] = {
		{0, "ne0: NIC memory corrupt - invalid packet length"},
		{(int64_t)1 << 32, "ne0: warning - receiver ring buffer overrun"},
		// A next page inside the ring but past CURR: the stale pages
		// after it are not frames.
		{(int64_t)2 << 32, "ne0: NIC memory corrupt - invalid packet length"},
	};
	for (const auto &c : cases) {
		struct dp8390_softc *sc = running();
		struct ifnet *ifp = &sc->ec.ec_if;
		// Enough frames to wrap the ring once before the fault.
		for (int i = 0; i < 12; i++)
			arrives(sc, 1514 - 97 * i, i);
		hw_test_hook("ne_fault", c.fault | 1);
		capture_on();
		(void)hw_test_hook("ne_frame", 1000 | (int64_t)99 << 16);
		KT_EXPECT(served(sc));
		capture_off();
		KT_EXPECT(printed(c.notice));
		KT_EXPECT_EQ(ifp->if_ierrors, 1);
		KT_EXPECT_EQ(delivered, 12);
		KT_EXPECT(ring_sound(sc));
		KT_EXPECT(ifp->if_flags & IFF_RUNNING);
		for (int i = 0; i < 12; i++)
			arrives(sc, 60 + 111 * i, 100 + i);
		KT_EXPECT_EQ(ifp->if_ierrors, 1);
	}
}

KTEST(dp8390, a_pulled_card_reading_all_ones_ends_the_interrupt)
{
	struct dp8390_softc *sc = running();
	arrives(sc, 1000, 1);
	(void)hw_test_hook("ne_frame", 1000 | (int64_t)2 << 16);
	hw_test_hook("ne_gone", 0);
	capture_on();
	KT_EXPECT_EQ(dp8390_intr(sc), 0);
	capture_off();
	KT_EXPECT(!printed("overrun"));
}

// Chains of mbufs of odd and even lengths, some of them at odd addresses
// (length, then offset from the mbuf's start): the card's memory holds
// the frame's bytes as they come, each once.
KTEST(ne2000, a_frames_mbufs_reach_the_card_in_order_at_any_address)
{
	static const int chains[][3][2] = {
		{{14, 0}, {101, 1}, {0, 0}},
		{{15, 0}, {50, 1}, {33, 0}},
		{{13, 1}, {2, 1}, {60, 0}},
		{{20, 1}, {49, 0}, {48, 1}},
	};
	struct dp8390_softc *sc = running();
	// The 16-bit path, into the first transmit buffer, where the card's
	// RAM starts.
	KT_EXPECT(((struct ne2000_softc *)sc)->use_word);
	KT_EXPECT_EQ(sc->buf_start, 16384);
	for (const auto &chain : chains) {
		struct mbuf *top = m_gethdr(M_DONTWAIT, MT_DATA), *m = top;
		int total = 0;
		uint8_t b = 1;
		for (int i = 0; i < 3 && chain[i][0] != 0; i++) {
			if (i != 0) {
				m->m_next = m_get(M_DONTWAIT, MT_DATA);
				m = m->m_next;
			}
			m->m_data = mtod(m, char *) + chain[i][1];
			for (int k = 0; k < chain[i][0]; k++)
				mtod(m, uint8_t *)[k] = b++;
			m->m_len = chain[i][0];
			total += chain[i][0];
		}
		top->m_pkthdr.len = total;
		KT_EXPECT_EQ(sc->write_mbuf(sc, top, sc->buf_start), total < 60 ? 60 : total);
		m_freem(top);
		int wrong = 0;
		for (int i = 0; i < total; i++)
			wrong += hw_test_hook("ne_ram", i) != (int64_t)(uint8_t)(i + 1);
		KT_EXPECT_EQ(wrong, 0);
	}
}

KTEST(dp8390_fuzz, random_ring_headers_and_status_leave_the_ring_sound)
{
	const uint32_t seed = ktest_seed(0x8390);
	struct dp8390_softc *sc = running();
	struct ifnet *ifp = &sc->ec.ec_if;
	capture_on();
	for (int i = 0; i < 3000; i++) {
		(void)hw_test_hook("ne_fuzz", (int64_t)(seed + (uint32_t)i));
		KT_EXPECT(served(sc));
		KT_EXPECT(ring_sound(sc));
		KT_EXPECT(ifp->if_flags & IFF_RUNNING);
		console_len = 0;
	}
	capture_off();
	KT_EXPECT(ifp->if_ierrors > 0);
	// Whatever came before, a clean frame after a reset arrives whole.
	dp8390_reset(sc);
	for (int i = 0; i < 4; i++)
		arrives(sc, 200 + 300 * i, 5000 + i);
}

KTEST(ne2000_media, a_clone_phy_is_found_through_its_port_and_reports_the_negotiated_medium)
{
	static const struct {
		int chip;
		bool phy;
	} cases[] = {
		{CHIP_AX88190, true}, {CHIP_AX88190, false}, {CHIP_DL10019, true},
		{CHIP_DL10019, false}, {CHIP_DL10022, true}, {CHIP_DL10022, false},
	};
	for (const auto &c : cases) {
		struct dp8390_softc *sc = clone_running(c.chip, c.phy ? (int64_t)1 << 8 : 0);
		struct mii_data *mii = &sc->mii;
		struct mii_softc *phy = LIST_FIRST(&mii->mii_phys);
		KT_EXPECT_EQ(phy != nullptr, c.phy);
		const int cur = mii->mii_media.ifm_cur != nullptr ? mii->mii_media.ifm_cur->ifm_media : -1;
		KT_EXPECT_EQ(cur, c.phy ? IFM_ETHER | IFM_AUTO : IFM_ETHER | IFM_NONE);
		const struct ifmediareq req = media_of(sc);
		if (c.phy) {
			KT_EXPECT_EQ(req.ifm_status, IFM_AVALID | IFM_ACTIVE);
			// Both ends offer 100BASE-TX full duplex.
			KT_EXPECT_EQ(req.ifm_active, IFM_ETHER | IFM_100_TX | IFM_FDX);
		} else {
			KT_EXPECT_EQ(req.ifm_status & IFM_ACTIVE, 0);
			KT_EXPECT_EQ(req.ifm_active & IFM_TMASK, IFM_NONE);
		}
		// Only the DL10022 follows the duplex in its own register.
		KT_EXPECT_EQ(hw_test_hook("ne_media", 1), c.chip == CHIP_DL10022 && c.phy ? 4 : 0);
		if (c.chip == CHIP_DL10022) {
			static const int reset[] = {0x08, 0x0C, 0x08, 0x0C, 0x00};
			KT_ASSERT(hw_test_hook("ne_media", 2) >= 5);
			for (int i = 0; i < 5; i++)
				KT_EXPECT_EQ(hw_test_hook("ne_media", 3 + i), reset[i]);
		}
		// The port's clocking leaves the remote DMA alone.
		arrives(sc, 300, c.chip);
		dp8390_stop(sc);
		KT_EXPECT_EQ(dp8390_detach(sc, 0), 0);
		KT_EXPECT(LIST_FIRST(&mii->mii_phys) == nullptr);
		KT_EXPECT_EQ(config_detach(sc->dev, DETACH_FORCE), 0);
	}
}

KTEST(ne2000_media, rtl8019_default_medium_from_its_configuration_and_the_chosen_one_written_back)
{
	static const struct {
		uint8_t config2, config3;
		const char *line;
		int media;
	} defaults[] = {
		{0x40, 0x40, "[0x40 0x40] 10baseT-FDX\n", IFM_ETHER | IFM_10_T | IFM_FDX},
		{0x40, 0x00, "[0x40 0x00] 10baseT\n", IFM_ETHER | IFM_10_T},
		{0x80, 0x00, "[0x80 0x00] 10base2\n", IFM_ETHER | IFM_10_2},
		{0xC5, 0x10, "[0xc5 0x10] 10base2\n", IFM_ETHER | IFM_10_2},
		{0x05, 0x40, "[0x05 0x40] auto\n", IFM_ETHER | IFM_AUTO},
	};
	for (const auto &d : defaults) {
		// The attach's lines stay in the capture.
		struct dp8390_softc *sc = clone_running(CHIP_RTL8019,
		    (int64_t)d.config2 << 16 | (int64_t)d.config3 << 24);
		KT_EXPECT_EQ(((struct ne2000_softc *)sc)->chip_type, NE2000_TYPE_RTL8019);
		char want[128];
		snprintf(want, sizeof want, "ne%d: 10base2, 10baseT, 10baseT-FDX, auto, default %s",
		    device_unit(sc->dev), d.line);
		KT_EXPECT(printed(want));
		KT_EXPECT_EQ(sc->mii.mii_media.ifm_cur->ifm_media, d.media);
		dp8390_stop(sc);
		KT_EXPECT_EQ(dp8390_detach(sc, 0), 0);
		KT_EXPECT_EQ(config_detach(sc->dev, DETACH_FORCE), 0);
	}

	// A chosen medium goes into CONFIG2 and CONFIG3 through the reset,
	// the chip's other bits kept, writes closed and page 0 running after.
	static const struct {
		int media;
		int config2, config3;
	} chosen[] = {
		{IFM_ETHER | IFM_10_2, 0xC5, 0x10},
		{IFM_ETHER | IFM_10_T | IFM_FDX, 0x05, 0x50},
		{IFM_ETHER | IFM_10_T, 0x05, 0x10},
		{IFM_ETHER | IFM_AUTO, 0x05, 0x10},
	};
	for (const auto &c : chosen) {
		struct dp8390_softc *sc = clone_running(CHIP_RTL8019, (int64_t)0x85 << 16 |
		    (int64_t)0x50 << 24);
		struct ifnet *ifp = &sc->ec.ec_if;
		ifmedia_set(&sc->mii.mii_media, c.media);
		KT_EXPECT_EQ(dp8390_mediachange(ifp), 0);
		const int64_t regs = hw_test_hook("ne_media", 0);
		KT_EXPECT_EQ(regs & 0xFF, c.config2);
		KT_EXPECT_EQ((regs >> 8) & 0xFF, c.config3);
		KT_EXPECT_EQ((regs >> 16) & 0xFF, 0);
		KT_EXPECT_EQ((regs >> 24) & 0xC2, ED_CR_STA);
		KT_EXPECT(ifp->if_flags & IFF_RUNNING);
		arrives(sc, 400, 7);
		dp8390_stop(sc);
		KT_EXPECT_EQ(dp8390_detach(sc, 0), 0);
		KT_EXPECT_EQ(config_detach(sc->dev, DETACH_FORCE), 0);
	}

	// The active medium as the chip reports it.
	static const struct {
		uint8_t config0, config3;
		int active;
	} status[] = {
		{0x04, 0x40, IFM_ETHER | IFM_10_2},
		{0x00, 0x40, IFM_ETHER | IFM_10_T | IFM_FDX},
		{0x00, 0x00, IFM_ETHER | IFM_10_T},
	};
	for (const auto &st : status) {
		struct dp8390_softc *sc = clone_running(CHIP_RTL8019, (int64_t)0x40 << 16 |
		    (int64_t)st.config3 << 24 | (int64_t)st.config0 << 32);
		KT_EXPECT_EQ(media_of(sc).ifm_active, st.active);
		KT_EXPECT_EQ((hw_test_hook("ne_media", 0) >> 24) & 0xC2, ED_CR_STA);
		dp8390_stop(sc);
		KT_EXPECT_EQ(dp8390_detach(sc, 0), 0);
		KT_EXPECT_EQ(config_detach(sc->dev, DETACH_FORCE), 0);
	}
}

// The board's busy wait, on the machine's clock; no board under the
// core: its levels; no IPv4: an address is never given.
void
delay(unsigned int us)
{
	hw_delay_ns((uint64_t)us * 1000);
}
int intr_mask_splraise(int) { return 0; }
int intr_mask_spllower(int) { return 0; }
void intr_mask_splx(int) {}
void arp_ifinit(struct ifnet *, struct ifaddr *) {}

KTEST(dp8390, buffer_memory_that_does_not_clear_leaves_the_interface_unattached)
{
	static const struct {
		int64_t offset;		// -1: sound memory
		uint8_t value;
		const char *message;
	} cases[] = {
		{-1, 0, nullptr},
		{0, 0xFF, ": failed to clear NIC buffer at offset 0 - check configuration\n"},
		{0x1234, 0x01, ": failed to clear NIC buffer at offset 1234 - check configuration\n"},
		{16383, 0x80, ": failed to clear NIC buffer at offset 3fff - check configuration\n"},
	};
	net_boot(true);
	for (const auto &c : cases) {
		hw_test_hook("ne_new", 0);
		if (c.offset >= 0)
			hw_test_hook("ne_stuck", c.offset | (int64_t)c.value << 16);
		static struct device dev;
		memset(&dev, 0, sizeof dev);
		snprintf(dev.dv_xname, sizeof dev.dv_xname, "ne0");
		dev.dv_flags |= DVF_ACTIVE;
		static struct dp8390_softc sc;
		memset(&sc, 0, sizeof sc);
		dev.dv_private = &sc;
		sc.dev = &dev;
		sc.nic_tag = &card_tag;
		sc.nic_handle = 0;
		sc.buf_tag = &ram_tag;
		sc.buf_handle = 0;
		sc.buf_start = 0;
		sc.buf_size = 16384;
		sc.media_init = dp8390_media_init;
		memcpy(sc.hwaddr, "\x02\x5a\x56\x00\x00\x09", 6);
		capture_on();
		const int r = dp8390_config(&sc);
		capture_off();
		if (c.message == nullptr) {
			KT_EXPECT_EQ(r, 0);
			KT_EXPECT(!printed("failed to clear"));
			KT_EXPECT(ifunit("ne0") == &sc.ec.ec_if);
			KT_EXPECT_EQ(dp8390_detach(&sc, 0), 0);
		} else {
			KT_EXPECT_EQ(r, 1);
			KT_EXPECT_STREQ(console, c.message);
			KT_EXPECT(ifunit("ne0") == nullptr);
		}
	}
}

// A remote DMA that never completes while a frame is copied in resets
// the chip from inside the start routine: that frame goes with the
// transmit buffers, and the frames behind it in the send queue leave
// whole, each once, with the buffer counts sound.
KTEST(ne2000, a_hung_transmit_copy_resets_and_the_queue_behind_it_is_sent)
{
	struct dp8390_softc *sc = running();
	struct ifnet *ifp = &sc->ec.ec_if;
	sc->flags &= ~DP8390_NO_RDMA_WAIT;
	static const int lens[] = {100, 150, 180, 190};
	for (int len : lens) {
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		KT_ASSERT(m != nullptr);
		memset(mtod(m, void *), 0, (size_t)len);
		m->m_len = m->m_pkthdr.len = len;
		IF_ENQUEUE(&ifp->if_snd, m);
	}
	(void)hw_test_hook("ne_stall", 1);
	capture_on();
	dp8390_start(ifp);
	KT_EXPECT(sc->txbuf_busy <= sc->txbuf_count);
	KT_EXPECT(served(sc));
	capture_off();
	KT_EXPECT(printed("ne0: remote transmit DMA failed to complete"));
	for (size_t i = 1; i < __arraycount(lens); i++)
		KT_EXPECT_EQ(hw_test_hook("ne_tx", (int64_t)i - 1), lens[i]);
	KT_EXPECT_EQ(hw_test_hook("ne_tx", __arraycount(lens) - 1), -1);
	KT_EXPECT_EQ(sc->txbuf_busy, 0);
	KT_EXPECT(ifp->if_snd.ifq_len == 0);
}

// One-page frames walk the ring a page at a time: after each, the
// boundary sits on the page before the next frame's, the ring's last page
// when the next frame starts the ring again.
KTEST(dp8390, the_boundary_follows_each_frame_and_wraps_to_the_rings_last_page)
{
	struct dp8390_softc *sc = running();
	const int pages = sc->rx_page_stop - sc->rx_page_first;
	int wrapped = 0;
	for (int i = 0; i < pages + 2; i++) {
		arrives(sc, 200, i);
		const int next = sc->rx_page_next;
		const int want = next == sc->rx_page_first ? sc->rx_page_stop - 1 : next - 1;
		wrapped += next == sc->rx_page_first;
		KT_EXPECT_EQ(hw_test_hook("ne_rd", 3 | 1 << 8), want);
	}
	KT_EXPECT_EQ(wrapped, 1);
}

namespace {

int misaligned, chain_wrong;

void
aligned_input(struct ifnet *, struct mbuf *m)
{
	delivered++;
	last_len = m->m_pkthdr.len;
	if (((uintptr_t)mtod(m, char *) + ETHER_HDR_LEN) % 4 != 0)
		misaligned++;
	int total = 0;
	for (struct mbuf *n = m; n != nullptr; n = n->m_next)
		total += n->m_len;
	if (total != m->m_pkthdr.len)
		chain_wrong++;
	m_freem(m);
}

} // namespace

// Whatever its length, small, just below or at a cluster's worth, or the
// largest, a frame comes up with what follows its Ethernet header on a
// word boundary and its chain holding every byte.
KTEST(dp8390, each_frame_comes_up_with_its_payload_word_aligned)
{
	struct dp8390_softc *sc = running();
	sc->ec.ec_if.if_input = aligned_input;
	misaligned = chain_wrong = 0;
	const int lens[] = {60, 99, MINCLSIZE - 1, MINCLSIZE, MINCLSIZE + 1, 1000, 1514};
	for (int len : lens)
		arrives(sc, len, len);
	KT_EXPECT_EQ(misaligned, 0);
	KT_EXPECT_EQ(chain_wrong, 0);
}

// A frame sent and its completion served: the watchdog is off again and
// the frame counted, so an idle line never times out.
KTEST(dp8390, a_completed_transmit_stops_the_watchdog)
{
	struct dp8390_softc *sc = running();
	struct ifnet *ifp = &sc->ec.ec_if;
	const uint64_t before = ifp->if_opackets;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	KT_ASSERT(m != nullptr);
	memset(mtod(m, void *), 0x5a, 100);
	m->m_len = m->m_pkthdr.len = 100;
	IF_ENQUEUE(&ifp->if_snd, m);
	dp8390_start(ifp);
	KT_EXPECT(ifp->if_timer > 0);
	KT_EXPECT(served(sc));
	KT_EXPECT_EQ(hw_test_hook("ne_tx", 0), 100);
	KT_EXPECT_EQ(ifp->if_opackets, before + 1);
	KT_EXPECT_EQ(ifp->if_timer, 0);
	KT_EXPECT_EQ(ifp->if_flags & IFF_OACTIVE, 0);
}

namespace {

int
hash_bits()
{
	int n = 0;
	for (int i = 0; i < 8; i++)
		n += __builtin_popcount((unsigned)hw_test_hook("ne_mar", i));
	return n;
}

int
group(struct dp8390_softc *sc, u_long cmd, uint8_t last, bool all_ip = false)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	ifr.ifr_addr.sa_len = sizeof(struct sockaddr);
	if (all_ip) {
		ifr.ifr_addr.sa_family = AF_INET;	// 0.0.0.0: every IP group
	} else {
		ifr.ifr_addr.sa_family = AF_UNSPEC;
		const uint8_t g[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, last};
		memcpy(ifr.ifr_addr.sa_data, g, 6);
	}
	return dp8390_ioctl(&sc->ec.ec_if, cmd, &ifr);
}

} // namespace

// The receive configuration and hash init leaves: broadcast and hashed
// groups (promiscuous: every frame, runts and errored ones too); one hash
// bit a group at the place the chip's CRC gives it, gone when the group
// is left; a range fills the hash; a disabled card takes no groups.
KTEST(dp8390, the_receive_filter_takes_the_groups_joined)
{
	struct dp8390_softc *sc = running();
	struct ifnet *ifp = &sc->ec.ec_if;
	KT_EXPECT_EQ(hw_test_hook("ne_rcr", 0) & 0x3F, ED_RCR_AB | ED_RCR_AM);
	KT_EXPECT_EQ(hash_bits(), 0);
	KT_EXPECT(hw_test_hook("ne_accepts", -1));
	KT_EXPECT_EQ(group(sc, SIOCADDMULTI, 7), 0);
	KT_EXPECT_EQ(hash_bits(), 1);
	KT_EXPECT(hw_test_hook("ne_accepts", 7));
	int others = 0;
	for (int g = 0; g < 64; g++)
		others += g != 7 && hw_test_hook("ne_accepts", g);
	KT_EXPECT(others < 8);
	// More groups: each passes.
	for (uint8_t g = 1; g <= 6; g++)
		KT_EXPECT_EQ(group(sc, SIOCADDMULTI, g), 0);
	for (uint8_t g = 1; g <= 7; g++)
		KT_EXPECT(hw_test_hook("ne_accepts", g));
	for (uint8_t g = 1; g <= 6; g++)
		KT_EXPECT_EQ(group(sc, SIOCDELMULTI, g), 0);
	KT_EXPECT_EQ(hash_bits(), 1);
	KT_EXPECT_EQ(group(sc, SIOCADDMULTI, 0, true), 0);
	KT_EXPECT_EQ(hash_bits(), 64);
	KT_EXPECT(ifp->if_flags & IFF_ALLMULTI);
	KT_EXPECT_EQ(group(sc, SIOCDELMULTI, 0, true), 0);
	KT_EXPECT_EQ(group(sc, SIOCDELMULTI, 7), 0);
	KT_EXPECT_EQ(hash_bits(), 0);
	KT_EXPECT_EQ(ifp->if_flags & IFF_ALLMULTI, 0);
	KT_EXPECT(!hw_test_hook("ne_accepts", 7));
	// Promiscuous.
	ifp->if_flags |= IFF_PROMISC;
	dp8390_init(sc);
	KT_EXPECT_EQ(hw_test_hook("ne_rcr", 0) & 0x3F,
	    ED_RCR_PRO | ED_RCR_AM | ED_RCR_AB | ED_RCR_AR | ED_RCR_SEP);
	KT_EXPECT_EQ(hash_bits(), 64);
	ifp->if_flags &= ~IFF_PROMISC;
	dp8390_init(sc);
	KT_EXPECT_EQ(hash_bits(), 0);
	// Frames still arrive after it all.
	arrives(sc, 100, 3);
	sc->enabled = 0;
	KT_EXPECT_EQ(group(sc, SIOCADDMULTI, 9), EIO);
	sc->enabled = 1;
}

// The length a frame comes up with, whatever its count's low byte: every
// length whose count (header and check sequence included) ends just
// before, at or just past a page's end, on one, two and four pages, and
// across the ring's wrap.
KTEST(dp8390, every_length_around_a_page_end_comes_up_whole)
{
	struct dp8390_softc *sc = running();
	static const int from[] = {240, 496, 1008};
	for (int f : from)
		for (int len = f; len < f + 24; len++)
			arrives(sc, len, len);
	KT_EXPECT_EQ(sc->ec.ec_if.if_ierrors, 0u);
}

namespace {

// Buffer memory a card maps into the host's space, kept by the test; a
// byte written past its end or read there counts as a stray access.
uint8_t shared[0x4000 + 16];
int stray, stuck_at = -1;

uint8_t
shared_r1(void *, bus_space_handle_t, bus_size_t o)
{
	if (o >= 0x4000) {
		stray++;
		return 0xee;
	}
	return (int)o == stuck_at ? 0x55 : shared[o];
}

void
shared_w1(void *, bus_space_handle_t, bus_size_t o, uint8_t v)
{
	if (o >= 0x4000) {
		stray++;
		return;
	}
	shared[o] = v;
}

struct bus_space shared_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof t);
	t.bs_r_1 = shared_r1;
	t.bs_w_1 = shared_w1;
	return t;
}();

// A card with 16 KiB of buffer memory from 0x0000, the ring from page 12
// (after two 6-page transmit buffers) to its end.
void
shared_card(struct dp8390_softc *sc)
{
	memset(sc, 0, sizeof *sc);
	sc->buf_tag = &shared_tag;
	sc->buf_start = 0;
	sc->buf_size = 0x4000;
	sc->ring_start = 12 * ED_PAGE_SIZE;
	sc->buf_end = 0x4000;
	stray = 0;
	stuck_at = -1;
	for (int i = 0; i < 0x4000; i++)
		shared[i] = (uint8_t)(i * 7 + 3);
}

} // namespace

// The default hooks of a card whose buffer memory the host addresses: the
// ring header's status, next page and count (low byte first); a copy out
// of the ring, wrapping from its end to its start and going on from
// where it stopped; a frame's pieces written one after another and
// padded with zeros to 60 bytes; the memory check that finds a byte that
// does not clear.
KTEST(dp8390, the_shared_memory_hooks_read_copy_and_write_the_buffer)
{
	net_boot(true);
	static struct dp8390_softc sc;
	shared_card(&sc);
	shared[0x1000] = 0x21, shared[0x1001] = 0x17, shared[0x1002] = 0x3c, shared[0x1003] = 0x05;
	struct dp8390_ring hdr;
	dp8390_read_hdr(&sc, 0x1000, &hdr);
	KT_EXPECT_EQ(hdr.rsr, 0x21);
	KT_EXPECT_EQ(hdr.next_packet, 0x17);
	KT_EXPECT_EQ(hdr.count, 0x053c);

	static const struct {
		int src, amount;
		int next;	// where the next copy starts
	} copies[] = {
		{0x1000, 100, 0x1064},
		{0x3f00, 0x100, 0x4000},	// to the end exactly, no wrap
		{0x3f00, 0x101, 0x0c01},	// one byte past: wraps to the ring's start
		{0x3ffe, 2000, 0x0c00 + 1998},
		{0x3fff, 1, 0x4000},
	};
	for (const auto &c : copies) {
		uint8_t out[2100];
		memset(out, 0xcc, sizeof out);
		KT_EXPECT_EQ(dp8390_ring_copy(&sc, c.src, out, (u_short)c.amount), c.next);
		for (int i = 0; i < c.amount; i++) {
			int at = c.src + i;
			if (at >= 0x4000)
				at = at - 0x4000 + 0x0c00;
			KT_EXPECT_EQ(out[i], shared[at]);
		}
		KT_EXPECT_EQ(out[c.amount], 0xcc);
	}
	KT_EXPECT_EQ(stray, 0);

	static const struct {
		int pieces[3];
		int n;
		int total;
	} frames[] = {
		{{14, 3, 0}, 2, 60}, {{14, 46, 0}, 2, 60}, {{14, 47, 0}, 2, 61}, {{20, 21, 22}, 3, 63},
	};
	for (const auto &f : frames) {
		struct mbuf *top = m_gethdr(M_DONTWAIT, MT_DATA), *m = top;
		int len = 0;
		for (int i = 0; i < f.n; i++) {
			if (i != 0) {
				m->m_next = m_get(M_DONTWAIT, MT_DATA);
				m = m->m_next;
			}
			m->m_len = f.pieces[i];
			for (int k = 0; k < m->m_len; k++)
				mtod(m, uint8_t *)[k] = (uint8_t)(0x80 + len + k);
			len += m->m_len;
		}
		top->m_pkthdr.len = len;
		memset(shared + 0x600, 0xdd, 100);
		KT_EXPECT_EQ(dp8390_write_mbuf(&sc, top, 0x600), f.total);
		for (int i = 0; i < f.total; i++)
			KT_EXPECT_EQ(shared[0x600 + i], i < len ? (uint8_t)(0x80 + i) : 0);
		KT_EXPECT_EQ(shared[0x600 + f.total], 0xdd);
		m_freem(top);
	}
	KT_EXPECT_EQ(stray, 0);

	KT_EXPECT_EQ(dp8390_test_mem(&sc), 0);
	for (int i = 0; i < 0x4000; i++)
		if (shared[i] != 0)
			KT_EXPECT_EQ(shared[i], 0);
	static const int stuck[] = {0, 0x1234, 0x3fff};
	for (int at : stuck) {
		stuck_at = at;
		KT_EXPECT_EQ(dp8390_test_mem(&sc), 1);
	}
	KT_EXPECT_EQ(stray, 0);
}
