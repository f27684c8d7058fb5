// The control surface on the model: multicast hashes and address slots by
// chip, ranges and promiscuous mode, the flags callback, the media ioctl's
// flow-control bits, multicast changes while down, the tick's counters and
// the suspend hook's management bit.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/socket.h"
#include "sys/callout.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"
#include "dev/pci/if_wmreg.h"
#include "dev/pci/if_wmvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/pci/wm/wm_env.h"

namespace {

const uint8_t own[6] = {0x00, 0x0e, 0x0c, 0xaa, 0xbb, 0xcc};

// Every call remakes the model and refills the one shared record, so a pointer from an earlier
// call then names the new chip. The interface starts out not running.
struct wm_softc *
ctl(unsigned product, int chip)
{
	static bool booted;
	if (!booted)
		twm_boot();
	booted = true;
	struct wm_softc *sc = twm_make(product, TWM_EERD, 0, chip, 0);
	memcpy(sc->sc_enaddr, own, sizeof(own));
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_softc = sc;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	// With both copies equal, wm_ifflags_cb sees only the flags a test changes afterwards.
	sc->sc_last_ifflags = ifp->if_flags;
	return sc;
}

int
add_multi(struct wm_softc *sc, const uint8_t *mac)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_addr.sa_family = AF_UNSPEC;
	ifr.ifr_addr.sa_len = sizeof(ifr.ifr_addr);
	memcpy(ifr.ifr_addr.sa_data, mac, 6);
	return wm_ioctl(&sc->sc_ethercom.ec_if, SIOCADDMULTI, &ifr);
}

// Every IPv4 group: the Ethernet layer makes it a range.
int
add_all_groups(struct wm_softc *sc)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	// The address stays zero from the memset: INADDR_ANY, which stands for 01:00:5e:00:00:00 to
	// 01:00:5e:7f:ff:ff.
	ifr.ifr_addr.sa_family = AF_INET;
	ifr.ifr_addr.sa_len = 16;
	return wm_ioctl(&sc->sc_ethercom.ec_if, SIOCADDMULTI, &ifr);
}

// Counts the logged writes with an offset in [lo, hi), from the given entry to the log's end,
// where the hook turns negative. An entry has the offset in its high 32 bits. last gets the final
// matching offset and is left alone when none matches.
int
writes_to_range(uint32_t lo, uint32_t hi, int64_t from, uint32_t *last = nullptr)
{
	int n = 0;
	for (int64_t i = from, w; (w = hw_test_hook("wm.wlog", i)) >= 0; i++) {
		const uint32_t off = (uint32_t)(w >> 32);
		if (off >= lo && off < hi) {
			n++;
			if (last != nullptr)
				*last = off;
		}
	}
	return n;
}

} // namespace

KTEST(wm_ctl, multicast_hash_and_address_slots_by_chip)
{
	static const struct {
		int chip;
		uint8_t mac[6];
		// Derived from the last two address bytes. For 00 fb the 4096-bit tables take 0x00 >> 4 |
		// 0xfb << 4 = 0xfb0: word 0xfb0 >> 5 = 0x7d, bit 0xfb0 & 31 = 16. The 1024-bit ICH tables
		// take 0x00 >> 6 | 0xfb << 2 = 0x3ec: word 31, bit 12.
		uint32_t mta, word, bit;
		int slots, words;
	} cases[] = {
		{WM_CHIP_82540, {0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb}, WMREG_MTA, 0x7d, 16, 15, 128},
		{WM_CHIP_ICH9, {0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb}, WMREG_MTA, 31, 12, 7, 32},
		{WM_CHIP_ICH8, {0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb}, WMREG_MTA, 31, 12, 6, 32},
		{WM_CHIP_82543, {0x01, 0x00, 0x5e, 0x7f, 0x12, 0x34}, WMREG_OLD_MTA,
		 (0x12 >> 4 | 0x34 << 4) >> 5, (0x12 >> 4 | 0x34 << 4) & 31, 15, 128},
		{WM_CHIP_82575, {0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, WMREG_MTA, 0, 16, 16, 128},
		{WM_CHIP_82576, {0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb}, WMREG_MTA, 0x7d, 16, 24, 128},
		{WM_CHIP_I350, {0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb}, WMREG_MTA, 0x7d, 16, 32, 128},
		{WM_CHIP_82580ER, {0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb}, WMREG_MTA, 0x7d, 16, 15, 128},
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = ctl(0x1076, c.chip);
		// Without IFF_RUNNING the ioctl would only change the list and write no register.
		sc->sc_ethercom.ec_if.if_flags |= IFF_RUNNING;
		const int64_t mark = twm_get(TWM_WRITES);
		KT_EXPECT_EQ(add_multi(sc, c.mac), 0);
		// Relies on the order of the chip constants: the 82543 sorts below WM_CHIP_82544 and has
		// its slots at the older offset.
		const uint32_t ral = c.chip >= WM_CHIP_82544 ? WMREG_RAL_BASE : WMREG_OLD_RAL_BASE;
		KT_EXPECT_EQ(CSR_READ(sc, ral), 0xaa0c0e00u);
		// The last two address bytes, low byte first, plus bit 31, which marks the slot valid.
		KT_EXPECT_EQ(CSR_READ(sc, ral + 4), 0x8000ccbbu);
		// Each slot's two registers, up to the chip's count and not the next.
		uint32_t last = 0;
		// The window is one slot wider than the count, so a write past the end would raise the
		// total. With 15 slots it is 30 writes, the last at ral + 116.
		KT_EXPECT_EQ(writes_to_range(ral, ral + 8 * (uint32_t)(c.slots + 1), mark, &last),
		    2 * c.slots);
		KT_EXPECT_EQ(last, ral + 8 * (uint32_t)(c.slots - 1) + 4);
		// One write clears each word and one more sets the group's bit: 129 for 128 words.
		KT_EXPECT_EQ(writes_to_range(c.mta, c.mta + 4 * (uint32_t)c.words, mark),
		    c.words + 1);
		for (uint32_t w = 0; w < (uint32_t)c.words; w++)
			KT_EXPECT_EQ(CSR_READ(sc, c.mta + 4 * w), w == c.word ? 1u << c.bit : 0u);
		const uint32_t rctl = CSR_READ(sc, WMREG_RCTL);
		KT_EXPECT_EQ(rctl & (RCTL_BAM | RCTL_UPE | RCTL_MPE), (uint32_t)RCTL_BAM);
		KT_EXPECT(!(sc->sc_ethercom.ec_if.if_flags & IFF_ALLMULTI));
		KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	}
}

KTEST(wm_ctl, ranges_promiscuous_and_the_flags_callback)
{
	struct wm_softc *sc = ctl(0x100e, WM_CHIP_82540);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_flags |= IFF_RUNNING;
	KT_EXPECT_EQ(add_all_groups(sc), 0);
	// One hash bit cannot stand for a range, so the filter falls back to accepting all multicast.
	KT_EXPECT(ifp->if_flags & IFF_ALLMULTI);
	KT_EXPECT_EQ(CSR_READ(sc, WMREG_RCTL) & (RCTL_UPE | RCTL_MPE), (uint32_t)RCTL_MPE);

	// Promiscuous only: the filter again, no reinitialisation.
	sc->sc_last_ifflags = ifp->if_flags;
	ifp->if_flags |= IFF_PROMISC;
	KT_EXPECT_EQ(wm_ifflags_cb(&sc->sc_ethercom), 0);
	KT_EXPECT_EQ(CSR_READ(sc, WMREG_RCTL) & (RCTL_UPE | RCTL_MPE), (uint32_t)(RCTL_UPE | RCTL_MPE));
	KT_EXPECT(!(CSR_READ(sc, WMREG_CTRL) & CTRL_VME));
	// VLANs configured: tag stripping on with the next callback.
	sc->sc_ethercom.ec_nvlans = 1;
	ifp->if_flags &= ~IFF_PROMISC;
	KT_EXPECT_EQ(wm_ifflags_cb(&sc->sc_ethercom), 0);
	KT_EXPECT(sc->sc_ctrl & CTRL_VME);
	KT_EXPECT_EQ(CSR_READ(sc, WMREG_RCTL) & RCTL_UPE, 0u);
	// The up flag (and any other outside the quiet set) asks for a reset.
	static const int loud[] = {IFF_UP, IFF_LINK0, IFF_NOARP};
	for (int f : loud) {
		// Toggles one flag. The callback has to store the new flags even when it returns
		// ENETRESET, or the next pass would differ in two flags and prove nothing about its own.
		ifp->if_flags ^= f;
		KT_EXPECT_EQ(wm_ifflags_cb(&sc->sc_ethercom), ENETRESET);
		KT_EXPECT_EQ(sc->sc_last_ifflags, ifp->if_flags);
	}
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
}

KTEST(wm_ctl, multicast_while_down_leaves_the_chip_alone)
{
	struct wm_softc *sc = ctl(0x100e, WM_CHIP_82540);
	static const uint8_t mdns[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb};
	const int64_t mark = twm_get(TWM_WRITES);
	KT_EXPECT_EQ(add_multi(sc, mdns), 0);
	KT_EXPECT_EQ(twm_get(TWM_WRITES), mark);
	KT_EXPECT_EQ(sc->sc_ethercom.ec_multicnt, 1);
	// Once running, a change programs what the list holds.
	sc->sc_ethercom.ec_if.if_flags |= IFF_RUNNING;
	static const uint8_t other[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	KT_EXPECT_EQ(add_multi(sc, other), 0);
	// The first group hashes to 0xfb0 and the second to 0x010, both bit 16 of their words. Finding
	// the first shows that the whole list is programmed, not just the new address.
	KT_EXPECT_EQ(CSR_READ(sc, WMREG_MTA + 4 * 0x7d), 1u << 16);
	KT_EXPECT_EQ(CSR_READ(sc, WMREG_MTA + 4 * 0x00), 1u << 16);
}

KTEST(wm_ctl, media_flow_control_bits)
{
	struct wm_softc *sc = ctl(0x1012, WM_CHIP_82546);
	sc->sc_product = wm_lookup(0x10128086);
	wm_tbi_mediainit(sc);
	// Full duplex with IFM_FLOW alone gains both pause directions, and a direction already given
	// is kept. Without full duplex, or with autoselect, IFM_FLOW is stripped; autoselect also
	// leaves sc_flow_media as it was.
	static const struct {
		int media, after;
		int flow;		// sc_flow_media afterwards, -1 unchanged
	} cases[] = {
		{IFM_ETHER | IFM_1000_SX | IFM_FDX | IFM_FLOW,
		 IFM_ETHER | IFM_1000_SX | IFM_FDX | IFM_FLOW | IFM_ETH_TXPAUSE | IFM_ETH_RXPAUSE,
		 IFM_FLOW | IFM_ETH_TXPAUSE | IFM_ETH_RXPAUSE},
		{IFM_ETHER | IFM_1000_SX | IFM_FDX | IFM_FLOW | IFM_ETH_RXPAUSE,
		 IFM_ETHER | IFM_1000_SX | IFM_FDX | IFM_FLOW | IFM_ETH_RXPAUSE,
		 IFM_FLOW | IFM_ETH_RXPAUSE},
		{IFM_ETHER | IFM_1000_SX | IFM_FLOW, IFM_ETHER | IFM_1000_SX, 0},
		{IFM_ETHER | IFM_AUTO | IFM_FLOW, IFM_ETHER | IFM_AUTO, -1},
	};
	for (const auto &c : cases) {
		sc->sc_flow_media = 0x7777;
		struct ifreq ifr;
		memset(&ifr, 0, sizeof(ifr));
		ifr.ifr_media = c.media;
		(void)wm_ioctl(&sc->sc_ethercom.ec_if, SIOCSIFMEDIA, &ifr);
		KT_EXPECT_EQ(ifr.ifr_media, c.after);
		KT_EXPECT_EQ(sc->sc_flow_media, c.flow < 0 ? 0x7777 : c.flow);
	}
}

KTEST(wm_ctl, tick_folds_the_counters_and_rearms)
{
	struct wm_softc *sc = ctl(0x1012, WM_CHIP_82546);
	callout_init(&sc->sc_tick, 0);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	// The seven error counts are separate powers of two adding up to 127, so a missing or doubled
	// one shows in the sum. The two drop counts make 300.
	static const struct {
		uint32_t reg, v;
	} stats[] = {
		{WMREG_COLC, 3}, {WMREG_CRCERRS, 1}, {WMREG_ALGNERRC, 2}, {WMREG_SYMERRC, 4},
		{WMREG_RXERRC, 8}, {WMREG_SEC, 16}, {WMREG_CEXTERR, 32}, {WMREG_RLEC, 64},
		{WMREG_MPC, 100}, {WMREG_RNBC, 200},
	};
	for (int round = 1; round <= 2; round++) {
		for (const auto &s : stats)
			twm_stat(s.reg, s.v);
		wm_tick(sc);
		KT_EXPECT_EQ(ifp->if_collisions, 3u * round);
		KT_EXPECT_EQ(ifp->if_ierrors, 127u * round);
		KT_EXPECT_EQ(ifp->if_iqdrops, 300u * round);
		KT_EXPECT(callout_pending(&sc->sc_tick));
	}
	// Read once: the chip's counts restarted.
	KT_EXPECT_EQ(CSR_READ(sc, WMREG_MPC), 0u);
	// The callout lives in the shared record, which the next ctl call zeroes, so it must not stay
	// queued.
	callout_stop(&sc->sc_tick);
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
}

KTEST(wm_ctl, suspend_hands_management_traffic_back)
{
	// MANC_EN_MNG2HOST is cleared only for the 82571 with WM_FLAG_HAS_MANAGE set; each of the
	// other two rows changes one of these and keeps the bit.
	static const struct {
		int chip;
		uint32_t flags, manc_after;
	} cases[] = {
		{WM_CHIP_82571, WM_FLAG_HAS_MANAGE, MANC_RECV_TCO_EN},
		{WM_CHIP_82540, WM_FLAG_HAS_MANAGE, MANC_RECV_TCO_EN | MANC_EN_MNG2HOST},
		{WM_CHIP_82571, 0, MANC_RECV_TCO_EN | MANC_EN_MNG2HOST},
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = ctl(0x105e, c.chip);
		sc->sc_flags = c.flags;
		twm_set(TWM_MANC, MANC_RECV_TCO_EN | MANC_EN_MNG2HOST);
		KT_EXPECT(wm_suspend(sc->sc_dev, nullptr));
		KT_EXPECT_EQ((uint32_t)twm_get(TWM_MANC), c.manc_after);
		KT_EXPECT(wm_resume(sc->sc_dev, nullptr));
	}
}
