// The EtherLink III core against the chip's model: frame lengths sent
// with their pad or dropped as output errors, a frame the transmit FIFO
// cannot hold waiting for the transmit-available interrupt, the start
// threshold after an underrun by the clean frames before it, the
// receive filter by the interface's flags, the media and threshold
// probes of attach, random receive status words and lengths, and the
// interrupt of a card pulled with a frame waiting.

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
#include "net/if_media.h"
#include "dev/ic/elink3reg.h"
#include "dev/ic/elink3var.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/net/net_env.h"
#include "tests/dev/ic/elink3_chip_tag.h"

namespace {

int frames_in;

void
record_input(struct ifnet *, struct mbuf *m)
{
	frames_in++;
	m_freem(m);
}

// The model's EEPROM holds this address.
const uint8_t station[6] = {0x00, 0x60, 0x08, 0xa1, 0xb2, 0xc3};

// A fresh chip and the core configured on it as a PC Card front end
// leaves it, then the interface up.
struct ep_softc *
attached(int *error)
{
	static int unit;
	struct device *dev = (struct device *)kmem_zalloc(sizeof *dev, KM_SLEEP);
	snprintf(dev->dv_xname, sizeof dev->dv_xname, "ep%d", unit++);
	dev->dv_flags |= DVF_ACTIVE;
	struct ep_softc *sc = (struct ep_softc *)kmem_zalloc(sizeof *sc, KM_SLEEP);
	dev->dv_private = sc;
	sc->sc_dev = dev;
	sc->sc_io_tag = &elink3_chip_tag;
	sc->sc_io_handle = 0;
	sc->sc_bus_type = ELINK_BUS_PCMCIA;
	sc->sc_enabled = 1;
	*error = epconfig(sc, ELINK_CHIPSET_3C509, nullptr);
	return sc;
}

struct ep_softc *
running()
{
	net_boot();
	hw_test_hook("ep_new", 0);
	int error;
	struct ep_softc *sc = attached(&error);
	KT_EXPECT_EQ(error, 0);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_flags |= IFF_UP;
	KT_EXPECT_EQ(epinit(ifp), 0);
	ifp->if_input = record_input;
	// The EEPROM's address, high byte first, as the chip's own.
	for (int i = 0; i < 6; i++)
		KT_EXPECT_EQ(hw_test_hook("ep_station", i), station[i]);
	return sc;
}

void
done(struct ep_softc *sc)
{
	KT_EXPECT_EQ(hw_test_hook("ep_bad", 0), 0);
	(void)ep_detach(sc->sc_dev, 0);
}

void
send(struct ep_softc *sc, int len)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m_clget(m, M_DONTWAIT);
	for (int k = 0; k < len; k++)
		mtod(m, uint8_t *)[k] = (uint8_t)(k + 1);
	m->m_len = m->m_pkthdr.len = len;
	IF_ENQUEUE(&ifp->if_snd, m);
	epstart(ifp);
}

} // namespace

// The board's busy wait, on the machine's clock: a driver's settle and
// poll loops take the time they ask for, as on the board.
void
delay(unsigned int us)
{
	hw_delay_ns((uint64_t)us * 1000);
}

KTEST(elink3, frames_are_sent_with_their_pad_or_dropped_past_1518)
{
	struct Case {
		int len;
		bool sent;
		int fifo_bytes;	// the frame and its pad
	};
	const Case cases[] = {
		{1515, true, 1516}, {1516, true, 1516}, {1517, false, 0},
		// 1518 with its pad of 2 is too long for the FIFO.
		{1518, false, 0}, {61, true, 64}, {42, true, 44},
	};
	for (const Case &c : cases) {
		struct ep_softc *sc = running();
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		const uint64_t oerrors = ifp->if_oerrors;
		send(sc, c.len);
		KT_EXPECT_EQ(hw_test_hook("ep_sent", 0), c.sent ? 1 : 0);
		KT_EXPECT_EQ(ifp->if_oerrors, oerrors + (c.sent ? 0 : 1));
		KT_EXPECT(ifp->if_snd.ifq_head == nullptr);
		if (c.sent) {
			KT_EXPECT_EQ(hw_test_hook("ep_last_len", 0), c.len);
			KT_EXPECT_EQ(hw_test_hook("ep_fifo_bytes", 0), c.fifo_bytes);
			KT_EXPECT_EQ(hw_test_hook("ep_last", c.len - 1), c.len & 0xff);
			// Started once the threshold's words beyond the frame's own
			// are in.
			KT_EXPECT_EQ(hw_test_hook("ep_start_thresh", 0), 20 + c.len / 4);
		}
		done(sc);
	}
}

KTEST(elink3, a_frame_the_fifo_cannot_hold_waits_with_output_active)
{
	struct Case {
		int free_bytes, len;
		bool waits;
	};
	// A frame needs its length, its pad and the two words before it.
	const Case cases[] = {{100, 100, true}, {103, 100, true}, {104, 100, false},
		{100, 96, false}};
	for (const Case &c : cases) {
		struct ep_softc *sc = running();
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		hw_test_hook("ep_tx_free", c.free_bytes);
		send(sc, c.len);
		KT_EXPECT_EQ(hw_test_hook("ep_sent", 0), c.waits ? 0 : 1);
		KT_EXPECT_EQ((ifp->if_flags & IFF_OACTIVE) != 0, c.waits);
		if (c.waits) {
			KT_EXPECT(ifp->if_snd.ifq_head != nullptr);
			KT_EXPECT_EQ(hw_test_hook("ep_avail_thresh", 0), c.len + 4);
			// Room again: the transmit-available interrupt sends it.
			hw_test_hook("ep_tx_free", 2044);
			KT_EXPECT_EQ(epintr(sc), 1);
			KT_EXPECT_EQ(hw_test_hook("ep_sent", 0), 1);
			KT_EXPECT_EQ(ifp->if_flags & IFF_OACTIVE, 0);
		}
		KT_EXPECT(ifp->if_snd.ifq_head == nullptr);
		done(sc);
	}
}

KTEST(elink3, an_underrun_raises_the_start_threshold_unless_100_frames_went_clean)
{
	struct Case {
		int clean;
		uint32_t threshold;
	};
	const Case cases[] = {{0, 40}, {99, 40}, {100, 20}, {127, 20}};
	for (const Case &c : cases) {
		struct ep_softc *sc = running();
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		for (int i = 0; i < c.clean; i++) {
			send(sc, 60);
			KT_EXPECT_EQ(epintr(sc), 1);
		}
		KT_EXPECT_EQ(sc->sc_tx_ok_count, (uint32_t)c.clean);
		const uint64_t oerrors = ifp->if_oerrors;
		hw_test_hook("ep_underruns", 1);
		send(sc, 60);
		KT_EXPECT_EQ(epintr(sc), 1);
		KT_EXPECT_EQ(ifp->if_oerrors, oerrors + 1);
		KT_EXPECT_EQ(sc->sc_tx_start_threshold, c.threshold);
		KT_EXPECT_EQ(sc->sc_tx_ok_count, 0u);
		// The reset left the card sending, at the new threshold.
		send(sc, 60);
		KT_EXPECT_EQ(hw_test_hook("ep_sent", 0), c.clean + 1);
		KT_EXPECT_EQ(hw_test_hook("ep_start_thresh", 0), (int64_t)c.threshold + 15);
		done(sc);
	}
}

// The card pulled with a frame waiting: the empty socket reads all ones,
// which is no status of a chip, and the handler returns at once instead
// of serving every event it seems to show (a reset among them).
KTEST(elink3, a_pulled_card_reading_all_ones_ends_the_interrupt)
{
	struct ep_softc *sc = running();
	frames_in = 0;
	hw_test_hook("ep_wire", 0);
	hw_test_hook("ep_pull", 1);
	KT_EXPECT_EQ(epintr(sc), 0);
	KT_EXPECT(hw_test_hook("ep_pulled_reads", 0) <= 2);
	// Put back, the card's frame comes up.
	hw_test_hook("ep_pull", 0);
	KT_EXPECT_EQ(epintr(sc), 1);
	KT_EXPECT_EQ(frames_in, 1);
	done(sc);
}

KTEST(elink3, the_receive_filter_follows_the_interface_flags)
{
	struct Case {
		int set, clear;
		int filter;
		int station, other, group, everyone;	// frames taken in
	};
	const Case cases[] = {
		{0, 0, 0x07, 1, 0, 1, 1},
		{IFF_PROMISC, 0, 0x0f, 1, 1, 1, 1},
		{0, IFF_MULTICAST, 0x05, 1, 0, 0, 1},
	};
	for (const Case &c : cases) {
		struct ep_softc *sc = running();
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		ifp->if_flags = (ifp->if_flags | c.set) & ~c.clear;
		struct ifreq ifr;
		memset(&ifr, 0, sizeof ifr);
		ifr.ifr_flags = (short)ifp->if_flags;
		KT_EXPECT_EQ(epioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
		KT_EXPECT_EQ(hw_test_hook("ep_filter", 0), c.filter);
		const int want[4] = {c.station, c.other, c.group, c.everyone};
		for (int kind = 0; kind < 4; kind++) {
			frames_in = 0;
			hw_test_hook("ep_wire", kind);
			(void)epintr(sc);
			KT_EXPECT_EQ(frames_in, want[kind]);
		}
		done(sc);
	}
}

KTEST(elink3, attach_takes_the_eeprom_transceiver_and_the_threshold_width)
{
	struct Case {
		uint16_t present, eeprom8;
		int readback;
		int error;
		int media;		// the default
		uint32_t shift;
		uint16_t addrcfg;	// after init
	};
	const Case cases[] = {
		// 10BASE2 preferred over the first present, 10BASE-T.
		{IS_UTP | IS_BNC, 3u << 14, -1, 0, IFM_ETHER | IFM_10_2, 0, 3u << 14},
		{IS_UTP | IS_BNC, 0, -1, 0, IFM_ETHER | IFM_10_T, 0, 0},
		// A preference the card lacks: the first present.
		{IS_AUI | IS_BNC, 0, -1, 0, IFM_ETHER | IFM_10_5, 0, 1u << 14},
		{0, 0, -1, 0, IFM_ETHER | IFM_NONE, 0, 0},
		{IS_UTP, 0, 2044, 0, IFM_ETHER | IFM_10_T, 0, 0},
		{IS_UTP, 0, 8188, 0, IFM_ETHER | IFM_10_T, 2, 0},
		// Neither width: the card stays unconfigured.
		{IS_UTP, 0, 2000, 1, 0, 0, 0},
	};
	net_boot();
	for (const Case &c : cases) {
		hw_test_hook("ep_new", 0);
		hw_test_hook("ep_present", c.present);
		hw_test_hook("ep_eeprom8", c.eeprom8);
		hw_test_hook("ep_readback", c.readback);
		int error;
		struct ep_softc *sc = attached(&error);
		KT_EXPECT_EQ(error, c.error);
		if (error != 0) {
			KT_EXPECT_EQ(sc->sc_state_flags & EP_FLAGS_CONFIGURED, 0u);
			continue;
		}
		KT_EXPECT_EQ(sc->sc_tx_avail_shift, c.shift);
		KT_ASSERT(sc->sc_mii.mii_media.ifm_cur != nullptr);
		KT_EXPECT_EQ(sc->sc_mii.mii_media.ifm_cur->ifm_media, c.media);
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		ifp->if_flags |= IFF_UP;
		KT_EXPECT_EQ(epinit(ifp), 0);
		KT_EXPECT_EQ(hw_test_hook("ep_addrcfg", 0), c.addrcfg);
		KT_EXPECT_EQ(hw_test_hook("ep_avail_thresh", 0), 1600 >> c.shift);
		// Output goes on, with no medium too, through window 1.
		send(sc, 60);
		KT_EXPECT_EQ(hw_test_hook("ep_sent", 0), 1);
		done(sc);
	}
}

namespace {

int fuzz_frames, fuzz_wrong, fuzz_next, fuzz_good;
int fuzz_want[8];

// Each frame whole: its bytes counting up, the length its status gave,
// in the order the good ones arrived.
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
	if (len != m->m_pkthdr.len || fuzz_next >= fuzz_good || fuzz_want[fuzz_next++] != len)
		fuzz_wrong++;
	fuzz_frames++;
	m_freem(m);
}

} // namespace

// Random receive status words (any error code, with or without the
// error bit) and lengths (none, runts, odd, giants up to the field's
// 2047): one interrupt drains the FIFO, each good frame comes up whole,
// each bad one is an input error.
KTEST(elink3, random_receive_status_and_lengths_drain_and_come_up_whole)
{
	struct ep_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_input = fuzz_input;
	uint32_t x = 0x7f4a7c15;
	auto rnd = [&x] {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		return x;
	};
	for (int round = 0; round < 300; round++) {
		const int frames = 1 + (int)(rnd() % 8);
		int bad = 0;
		fuzz_frames = fuzz_next = fuzz_good = 0;
		const uint64_t ierrors = ifp->if_ierrors;
		for (int f = 0; f < frames; f++) {
			const uint32_t r = rnd();
			const uint16_t status = (uint16_t)(((r & 1) ? 0 : (r >> 8)) & 0x7800);
			int len;
			switch ((r >> 16) % 4) {
			case 0: len = (int)(rnd() % 20); break;
			case 1: len = 60 + (int)(rnd() % 8); break;
			case 2: len = 1510 + (int)(rnd() % 16); break;
			default: len = (int)(rnd() % 2048); break;
			}
			if (status & ERR_RX)
				bad++;
			else
				fuzz_want[fuzz_good++] = len;
			hw_test_hook("ep_rx", (int64_t)status << 16 | len);
		}
		KT_EXPECT_EQ(epintr(sc), 1);
		KT_EXPECT_EQ(hw_test_hook("ep_rx_waiting", 0), 0);
		KT_EXPECT_EQ(fuzz_wrong, 0);
		KT_EXPECT_EQ(fuzz_frames, fuzz_good);
		KT_EXPECT_EQ((int)(ifp->if_ierrors - ierrors), bad);
		if (hw_test_hook("ep_rx_waiting", 0) != 0 || fuzz_wrong != 0)
			break;
	}
	done(sc);
}

namespace {

int rx_len;
bool rx_cluster, rx_bytes_ok;
uintptr_t rx_align;

void
record_shape(struct ifnet *, struct mbuf *m)
{
	frames_in++;
	rx_len = m->m_pkthdr.len;
	rx_cluster = (m->m_flags & M_EXT) != 0;
	rx_align = (uintptr_t)mtod(m, char *) & 3;
	rx_bytes_ok = m->m_len == rx_len;
	for (int i = 0; i < m->m_len && rx_bytes_ok; i++)
		rx_bytes_ok = mtod(m, uint8_t *)[i] == (uint8_t)i;
	m_freem(m);
}

} // namespace

// A received frame lands two bytes into its buffer, so the payload after
// the Ethernet header is on a 4-byte boundary: in the header mbuf while
// it fits there with room to spare, in a cluster past that, at the
// cluster's start once two bytes more would not fit; on a 16-bit and on
// a 32-bit bus, every byte in place.
KTEST(elink3, received_frames_land_aligned_in_the_buffer_they_fit)
{
	static const int buses[] = {ELINK_BUS_PCMCIA, ELINK_BUS_PCMCIA | ELINK_BUS_32BIT};
	const int lens[] = {1, 2, 3, 5, 60, 61, (int)MHLEN - 4, (int)MHLEN - 3, (int)MHLEN - 2,
	    1514, MCLBYTES - 3, MCLBYTES - 2, MCLBYTES - 1};
	for (int bus : buses) {
		struct ep_softc *sc = running();
		sc->sc_bus_type = bus;
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		ifp->if_input = record_shape;
		for (int len : lens) {
			frames_in = 0;
			hw_test_hook("ep_rx", len);
			KT_EXPECT_EQ(epintr(sc), 1);
			KT_ASSERT_EQ(frames_in, 1);
			KT_EXPECT_EQ(rx_len, len);
			KT_EXPECT(rx_bytes_ok);
			KT_EXPECT_EQ(rx_cluster, len + 3 > (int)MHLEN);
			KT_EXPECT_EQ(rx_align, len + 2 > MCLBYTES ? 0u : 2u);
		}
		KT_EXPECT_EQ(ifp->if_ierrors, 0u);
		done(sc);
	}
}

// Each transceiver as init sets it: window 4's media control (link beat
// and jabber guard for twisted pair, SQE for the AUI port, nothing for
// the coax, whose transceiver is started instead) and the port in window
// 0's address configuration; no medium leaves everything off.
KTEST(elink3, init_sets_up_the_chosen_transceiver)
{
	const struct {
		int media;
		int ctrl;
		bool coax;
		int port;
	} rows[] = {
		{IFM_ETHER | IFM_10_T, 0x00C0, false, 0},
		{IFM_ETHER | IFM_10_5, 0x0008, false, 1},
		{IFM_ETHER | IFM_10_2, 0x0000, true, 3},
		{IFM_ETHER | IFM_10_T, 0x00C0, false, 0},
	};
	net_boot();
	hw_test_hook("ep_new", 0);
	hw_test_hook("ep_present", IS_UTP | IS_AUI | IS_BNC);
	int error;
	struct ep_softc *sc = attached(&error);
	KT_ASSERT_EQ(error, 0);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_flags |= IFF_UP;
	for (const auto &r : rows) {
		ifmedia_set(&sc->sc_mii.mii_media, r.media);
		KT_ASSERT_EQ(epinit(ifp), 0);
		KT_EXPECT_EQ(hw_test_hook("ep_media_ctrl", 0), r.ctrl);
		KT_EXPECT_EQ(hw_test_hook("ep_coax", 0), r.coax ? 1 : 0);
		KT_EXPECT_EQ(hw_test_hook("ep_addrcfg", 0) >> 14, r.port);
		// Output goes on through window 1.
		const int64_t sent = hw_test_hook("ep_sent", 0);
		send(sc, 60);
		KT_EXPECT_EQ(hw_test_hook("ep_sent", 0), sent + 1);
	}
	done(sc);
}

namespace {

int enables, disables, enable_answer;

int
count_enable(struct ep_softc *)
{
	enables++;
	return enable_answer;
}

void
count_disable(struct ep_softc *)
{
	disables++;
}

} // namespace

// The front end's power hooks: an enable calls its hook only for a card
// that is off, and a failing hook leaves the card off; a
// disable calls its hook only for a card that is on. Detaching a card
// that was never configured touches nothing; a configured one is
// powered down once. Groups are refused while the card is off, and only
// a deactivation is taken.
KTEST(elink3, enable_and_disable_call_the_front_end_once_and_detach_powers_down)
{
	struct ep_softc *sc = running();
	enables = disables = enable_answer = 0;
	sc->sc_enable = count_enable;
	sc->sc_disable = count_disable;
	KT_EXPECT_EQ(epenable(sc), 0);
	KT_EXPECT_EQ(enables, 0);
	epdisable(sc);
	KT_EXPECT_EQ(disables, 1);
	KT_EXPECT_EQ(sc->sc_enabled, 0);
	epdisable(sc);
	KT_EXPECT_EQ(disables, 1);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	ifr.ifr_addr.sa_family = AF_UNSPEC;
	ifr.ifr_addr.sa_len = sizeof ifr.ifr_addr;
	const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x09};
	memcpy(ifr.ifr_addr.sa_data, group, 6);
	KT_EXPECT_EQ(epioctl(ifp, SIOCADDMULTI, &ifr), EIO);
	enable_answer = 5;
	KT_EXPECT_EQ(epenable(sc), EIO);
	KT_EXPECT_EQ(enables, 1);
	KT_EXPECT_EQ(sc->sc_enabled, 0);
	enable_answer = 0;
	KT_EXPECT_EQ(epenable(sc), 0);
	KT_EXPECT_EQ(enables, 2);
	KT_EXPECT_EQ(sc->sc_enabled, 1);
	KT_EXPECT_EQ(epenable(sc), 0);
	KT_EXPECT_EQ(enables, 2);
	KT_EXPECT_EQ(epioctl(ifp, SIOCADDMULTI, &ifr), 0);
	KT_EXPECT_EQ(ep_activate(sc->sc_dev, (devact_t)1), EOPNOTSUPP);
	// Detached: powered down once, and a second detach does nothing.
	KT_EXPECT_EQ(ep_detach(sc->sc_dev, 0), 0);
	KT_EXPECT_EQ(disables, 2);
	KT_EXPECT_EQ(sc->sc_state_flags & EP_FLAGS_CONFIGURED, 0);
	sc->sc_enabled = 1;
	KT_EXPECT_EQ(ep_detach(sc->sc_dev, 0), 0);
	KT_EXPECT_EQ(disables, 2);
	KT_EXPECT_EQ(hw_test_hook("ep_bad", 0), 0);
}

// The media status: a card that is off has no medium; a 3C509 reports its
// chosen medium without a link state.
KTEST(elink3, the_media_status_of_a_card_off_and_on)
{
	struct ep_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct ifmediareq req;
	memset(&req, 0, sizeof req);
	req.ifm_status = 77;
	sc->sc_mii.mii_media.ifm_status(ifp, &req);
	KT_EXPECT_EQ(req.ifm_active, sc->sc_mii.mii_media.ifm_cur->ifm_media);
	KT_EXPECT_EQ(req.ifm_status, 0);
	sc->sc_enabled = 0;
	memset(&req, 0, sizeof req);
	req.ifm_status = 77;
	sc->sc_mii.mii_media.ifm_status(ifp, &req);
	KT_EXPECT_EQ(req.ifm_active, IFM_ETHER | IFM_NONE);
	KT_EXPECT_EQ(req.ifm_status, 0);
	sc->sc_enabled = 1;
	done(sc);
}

// A watchdog timeout counts an output error and starts the card over:
// the filter set again and frames going out after it.
KTEST(elink3, a_watchdog_timeout_counts_an_error_and_starts_over)
{
	struct ep_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_watchdog(ifp);
	KT_EXPECT_EQ(ifp->if_oerrors, 1u);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	KT_EXPECT_EQ(hw_test_hook("ep_filter", 0), 0x07);
	const int64_t sent = hw_test_hook("ep_sent", 0);
	send(sc, 100);
	KT_EXPECT_EQ(hw_test_hook("ep_sent", 0), sent + 1);
	done(sc);
}

// A RoadRunner (3c574) with its MII: the address from its EEPROM by its
// own read code, the MII enabled and searched (no PHY answers here: no
// medium), window 1's FIFO ports 0x10 up for frames out and in, each
// byte as sent, a PHY register read leaving window 1 selected, and no
// port touched that the chip does not have.
KTEST(elink3, a_roadrunner_sends_and_receives_through_its_own_ports)
{
	net_boot();
	hw_test_hook("ep_new", 1);
	static int unit;
	struct device *dev = (struct device *)kmem_zalloc(sizeof *dev, KM_SLEEP);
	snprintf(dev->dv_xname, sizeof dev->dv_xname, "epr%d", unit++);
	dev->dv_flags |= DVF_ACTIVE;
	struct ep_softc *sc = (struct ep_softc *)kmem_zalloc(sizeof *sc, KM_SLEEP);
	dev->dv_private = sc;
	sc->sc_dev = dev;
	sc->sc_io_tag = &elink3_chip_tag;
	sc->sc_io_handle = 0;
	sc->sc_bus_type = ELINK_BUS_PCMCIA;
	sc->sc_enabled = 1;
	sc->sc_chip_flags = ELINK_FLAGS_MII;
	KT_ASSERT_EQ(epconfig(sc, ELINK_CHIPSET_ROADRUNNER, nullptr), 0);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_EXPECT(memcmp(CLLADDR(ifp->if_sadl), station, 6) == 0);
	KT_ASSERT(sc->sc_mii.mii_media.ifm_cur != nullptr);
	KT_EXPECT_EQ(sc->sc_mii.mii_media.ifm_cur->ifm_media, IFM_ETHER | IFM_NONE);
	ifp->if_flags |= IFF_UP;
	KT_ASSERT_EQ(epinit(ifp), 0);
	ifp->if_input = record_input;
	frames_in = 0;
	static const int lens[] = {60, 61, 62, 63, 100, 1514};
	for (int len : lens) {
		send(sc, len);
		KT_EXPECT_EQ(hw_test_hook("ep_last_len", 0), len);
		for (int i = 0; i < len; i++)
			KT_EXPECT_EQ(hw_test_hook("ep_last", i), (i + 1) & 0xff);
	}
	KT_EXPECT_EQ(hw_test_hook("ep_sent", 0), 6);
	// No PHY drives the turnaround: the read gives 0.
	KT_EXPECT_EQ(sc->sc_mii.mii_readreg(sc->sc_dev, 0, 1), 0);
	hw_test_hook("ep_wire", 0);
	(void)epintr(sc);
	KT_EXPECT_EQ(frames_in, 1);
	send(sc, 80);
	KT_EXPECT_EQ(hw_test_hook("ep_sent", 0), 7);
	KT_EXPECT_EQ(hw_test_hook("ep_bad", 0), 0);
	epstop(ifp, 0);
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
	KT_EXPECT_EQ(hw_test_hook("ep_bad", 0), 0);
	(void)ep_detach(sc->sc_dev, 0);
}

namespace {

// A 3C509 on a 32-bit bus (EISA), configured with the console kept.
struct ep_softc *
eisa_card(int *error)
{
	static int unit;
	struct device *dev = (struct device *)kmem_zalloc(sizeof *dev, KM_SLEEP);
	snprintf(dev->dv_xname, sizeof dev->dv_xname, "epe%d", unit++);
	dev->dv_flags |= DVF_ACTIVE;
	struct ep_softc *sc = (struct ep_softc *)kmem_zalloc(sizeof *sc, KM_SLEEP);
	dev->dv_private = sc;
	sc->sc_dev = dev;
	sc->sc_io_tag = &elink3_chip_tag;
	sc->sc_io_handle = 0;
	sc->sc_bus_type = ELINK_BUS_EISA;
	sc->sc_enabled = 1;
	void (*saved)(int) = v_putc;
	ktest_console_capture();
	*error = epconfig(sc, ELINK_CHIPSET_3C509, nullptr);
	v_putc = saved;
	return sc;
}

} // namespace

// Off a PC Card the EEPROM is waited on: a ready one gives the address; one
// that stays busy is said and reads as zeros, as does one in test mode.
// On a 32-bit bus each frame goes out in bytes up to a word boundary,
// then words, then its last bytes, every byte in order.
KTEST(elink3, a_32_bit_card_waits_on_its_eeprom_and_sends_in_words)
{
	net_boot();
	static const struct {
		uint16_t cmd;
		const char *said;
		bool address;
	} eeproms[] = {
		{0, nullptr, true},
		{0x8000, "eeprom failed to come ready\n", false},
		{0x4000, "erase pencil mark!\n", false},
	};
	for (const auto &e : eeproms) {
		hw_test_hook("ep_new", 0);
		hw_test_hook("ep_eecmd", e.cmd);
		int error = -1;
		struct ep_softc *sc = eisa_card(&error);
		KT_EXPECT_EQ(error, 0);
		if (e.said != nullptr)
			KT_EXPECT(strstr(ktest_console_captured(), e.said) != nullptr);
		static const uint8_t zero[6] = {};
		KT_EXPECT(memcmp(CLLADDR(sc->sc_ethercom.ec_if.if_sadl), e.address ? station : zero,
		    6) == 0);
		(void)ep_detach(sc->sc_dev, 0);
	}
	hw_test_hook("ep_new", 0);
	int error = -1;
	struct ep_softc *sc = eisa_card(&error);
	KT_ASSERT_EQ(error, 0);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_flags |= IFF_UP;
	KT_ASSERT_EQ(epinit(ifp), 0);
	static const struct {
		int len, skew;
	} frames[] = {{60, 0}, {61, 1}, {62, 2}, {63, 3}, {101, 1}, {1514, 3}};
	int sent = 0;
	for (const auto &f : frames) {
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		m_clget(m, M_DONTWAIT);
		m->m_data = mtod(m, char *) + f.skew;
		for (int k = 0; k < f.len; k++)
			mtod(m, uint8_t *)[k] = (uint8_t)(k * 3 + 1);
		m->m_len = m->m_pkthdr.len = f.len;
		IF_ENQUEUE(&ifp->if_snd, m);
		epstart(ifp);
		KT_EXPECT_EQ(hw_test_hook("ep_sent", 0), ++sent);
		KT_EXPECT_EQ(hw_test_hook("ep_last_len", 0), f.len);
		for (int k = 0; k < f.len; k++)
			KT_EXPECT_EQ(hw_test_hook("ep_last", k), (k * 3 + 1) & 0xff);
	}
	done(sc);
}

// A RoadRunner using its FIFO buffer: init sets the read control to 0x800
// and back to 0 with the write control 0, and register 0's shared-memory
// (0x10) and no-wait (0x20) bits as the front end asks; each frame sent
// first tells the write control its words with the pad, each frame read
// the read control its words, then 0.
KTEST(elink3, a_roadrunner_tells_its_fifo_buffer_each_frames_words)
{
	static const struct {
		uint32_t flags;
		int reg0;
	} cases[] = {
		{ELINK_FLAGS_USEFIFOBUFFER, 0},
		{ELINK_FLAGS_USEFIFOBUFFER | ELINK_FLAGS_USESHAREDMEM, 0x10},
		{ELINK_FLAGS_USEFIFOBUFFER | ELINK_FLAGS_FORCENOWAIT, 0x20},
	};
	for (const auto &c : cases) {
		net_boot();
		hw_test_hook("ep_new", 1);
		static int unit;
		struct device *dev = (struct device *)kmem_zalloc(sizeof *dev, KM_SLEEP);
		snprintf(dev->dv_xname, sizeof dev->dv_xname, "epf%d", unit++);
		dev->dv_flags |= DVF_ACTIVE;
		struct ep_softc *sc = (struct ep_softc *)kmem_zalloc(sizeof *sc, KM_SLEEP);
		dev->dv_private = sc;
		sc->sc_dev = dev;
		sc->sc_io_tag = &elink3_chip_tag;
		sc->sc_io_handle = 0;
		sc->sc_bus_type = ELINK_BUS_PCMCIA;
		sc->sc_enabled = 1;
		sc->sc_chip_flags = c.flags;
		KT_ASSERT_EQ(epconfig(sc, ELINK_CHIPSET_ROADRUNNER, nullptr), 0);
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		ifp->if_flags |= IFF_UP;
		const int rd0 = (int)hw_test_hook("ep_ctl", 0xffff);
		const int wr0 = (int)hw_test_hook("ep_ctl", 0x1ffff);
		KT_ASSERT_EQ(epinit(ifp), 0);
		ifp->if_input = record_input;
		const int rd1 = (int)hw_test_hook("ep_ctl", 0xffff);
		KT_ASSERT(rd1 >= rd0 + 2);
		// 0x800, then 0 (a stop before them may write 0 too).
		KT_EXPECT_EQ(hw_test_hook("ep_ctl", rd1 - 2), 0x0800);
		KT_EXPECT_EQ(hw_test_hook("ep_ctl", rd1 - 1), 0);
		KT_ASSERT(hw_test_hook("ep_ctl", 0x1ffff) >= wr0 + 1);
		KT_EXPECT_EQ(hw_test_hook("ep_ctl", 1 << 16 | (hw_test_hook("ep_ctl", 0x1ffff) - 1)), 0);
		KT_EXPECT_EQ(hw_test_hook("ep_reg0", 0) & 0x30, c.reg0);
		static const int lens[] = {60, 61, 62, 63, 1514};
		for (int len : lens) {
			const int64_t n = hw_test_hook("ep_ctl", 0x1ffff);
			send(sc, len);
			KT_ASSERT_EQ(hw_test_hook("ep_ctl", 0x1ffff), n + 1);
			KT_EXPECT_EQ(hw_test_hook("ep_ctl", 1 << 16 | n), (len + ((4 - len) & 3)) / 2);
			KT_EXPECT_EQ(hw_test_hook("ep_last_len", 0), len);
		}
		frames_in = 0;
		const int64_t r = hw_test_hook("ep_ctl", 0xffff);
		hw_test_hook("ep_wire", 0);
		(void)epintr(sc);
		KT_EXPECT_EQ(frames_in, 1);
		KT_ASSERT(hw_test_hook("ep_ctl", 0xffff) >= r + 2);
		KT_EXPECT_EQ(hw_test_hook("ep_ctl", r), 64 / 2);
		KT_EXPECT_EQ(hw_test_hook("ep_ctl", r + 1), 0);
		KT_EXPECT_EQ(hw_test_hook("ep_bad", 0), 0);
		(void)ep_detach(sc->sc_dev, 0);
	}
}
