// The DP8390 core's receive path over the NE2000 layer, on the NE2000
// model reached through hooks: frames in the ring reach the interface, a
// ring header whose next page is outside the ring or past CURR and a full
// ring each reset the chip, and the
// frames after arrive whole; a bounded run of random headers and status
// leaves the ring and the interrupt sound.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/dp8390reg.h"
#include "dev/ic/dp8390var.h"
#include "dev/ic/ne2000var.h"
#include "tests/runner/ktest.h"
#include "tests/net/net_env.h"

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

int delivered;
int last_len;

void
count_input(struct ifnet *, struct mbuf *m)
{
	delivered++;
	last_len = m->m_pkthdr.len;
	m_freem(m);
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
	capture_on();
	const int r = ne2000_attach(&nsc, nullptr);
	capture_off();
	KT_EXPECT_EQ(r, 0);
	KT_EXPECT(printed("ne0: Ethernet address 02:5a:56:00:00:09"));
	struct ifnet *ifp = &sc->ec.ec_if;
	ifp->if_input = count_input;
	ifp->if_flags |= IFF_UP;
	KT_EXPECT_EQ(dp8390_enable(sc), 0);
	dp8390_init(sc);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	delivered = 0;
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

// The model completes every command at once: nothing to wait for; no
// board under the core: its levels; no IPv4: an address is never given.
void delay(unsigned int) {}
int intr_mask_splraise(int) { return 0; }
int intr_mask_spllower(int) { return 0; }
void intr_mask_splx(int) {}
void arp_ifinit(struct ifnet *, struct ifaddr *) {}
