// The RT2560 chip core on its model, behind a front end of the test's
// own (registers through the machine's bus, DMA over kernel memory): the
// EEPROM walk, initialisation, channel programming, a station joining a
// test access point through the air and passing data both ways (in the
// clear, with WEP and with CCMP done by the 802.11 layer), and the ring
// rules: 47 frames in flight, RTS past the threshold, a stated length
// past the cluster, the engine's cipher word.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/mbuf.h"
#include "sys/errno.h"
#include "sys/callout.h"
#include "sys/timevar.h"
#include "sys/time.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net80211/ieee80211_crypto.h"
#include "net80211/ieee80211_node.h"
#include "dev/ic/rt2560var.h"
#include "tests/runner/ktest.h"
#include "tests/net/net_env.h"
#include "tests/support/tsup_dma.h"
#include "tests/net80211/air_radio.h"
#include "tests/dev/ic/rt2560/rt2560_regs.h"

extern int hz;

// The chip's waits pass in virtual time.
void
delay(unsigned int us)
{
	hw_delay_ns((uint64_t)us * 1000);
}

namespace {

char console[16384];
size_t console_len;
void (*machine_putc)(int);

// Kept for the test and passed on to the machine's log.
void
console_putc(int c)
{
	machine_putc(c);
	if (c != '\r' && console_len < sizeof(console) - 1)
		console[console_len++] = (char)c;
	console[console_len] = '\0';
}

uint32_t
r4(void *, bus_space_handle_t h, bus_size_t o)
{
	uint32_t v = 0;
	if (hw_reg_read((uint32_t)(h + o), 4, &v) != 0)
		panic("rt2560 test: read %#x", (unsigned)o);
	return v;
}

void
w4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v)
{
	if (hw_reg_write((uint32_t)(h + o), 4, v) != 0)
		panic("rt2560 test: write %#x", (unsigned)o);
}

struct bus_space bst = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_4 = r4;
	t.bs_w_4 = w4;
	return t;
}();

struct device raldev;
struct rt2560_softc sc;
struct air_radio ap_radio;
struct air_radio *ap_only[1] = {&ap_radio};

uint32_t
chip_reg(uint32_t off)
{
	uint32_t v = 0;
	(void)hw_reg_read(TRAL_BASE + off, 4, &v);
	return v;
}

// The front end's part: the record, tags and window, then attach.
int
ral_attach()
{
	memset(&sc, 0, sizeof(sc));
	memset(&ap_radio, 0, sizeof(ap_radio));
	memset(&raldev, 0, sizeof(raldev));
	strlcpy(raldev.dv_xname, "ral0", sizeof(raldev.dv_xname));
	raldev.dv_private = &sc;
	raldev.dv_flags = DVF_ACTIVE;
	sc.sc_dev = &raldev;
	sc.sc_st = &bst;
	sc.sc_sh = TRAL_BASE;
	sc.sc_dmat = &tsup_dma_tag;
	net_boot();
	if (v_putc != console_putc) {
		machine_putc = v_putc;
		v_putc = console_putc;
	}
	console_len = 0;
	console[0] = '\0';
	return rt2560_attach(&sc);
}

// The access point "zair" on channel 6 with the station set to find it.
void
start_ap(bool privacy)
{
	struct ieee80211com *ap = air_radio_attach(&ap_radio, 0, IEEE80211_M_HOSTAP);
	ap->ic_des_esslen = 4;
	memcpy(ap->ic_des_essid, "zair", 4);
	ap->ic_des_chan = &ap->ic_channels[6];
	if (privacy)
		ap->ic_flags |= IEEE80211_F_PRIVACY;
	(*ap->ic_newstate)(ap, IEEE80211_S_SCAN, -1);
	struct ieee80211com *ic = &sc.sc_ic;
	ic->ic_des_esslen = 4;
	memcpy(ic->ic_des_essid, "zair", 4);
	if (privacy)
		ic->ic_flags |= IEEE80211_F_PRIVACY;
}

void
ap_down()
{
	ieee80211_ifdetach(&ap_radio.ar_ic);
	if_detach(&ap_radio.ar_ec.ec_if);
	ap_radio.ar_base = 0;
}

// ms milliseconds with both interrupt routines taken every millisecond
// and the clock's callouts (the scan and rate timers) every tick.
void
run(uint32_t ms)
{
	for (uint32_t t = 0; t < ms; t++) {
		if (ap_radio.ar_base != 0)
			air_run(ap_only, 1, 1);
		else
			hw_delay_ns(1000000);
		(void)rt2560_intr(&sc);
		if (t % (1000 / hz) == 0) {
			hardclock_ticks = hardclock_ticks + 1;
			if (hardclock_ticks % hz == 0)
				time_uptime = time_uptime + 1;
			callout_hardclock();
			callout_softclock(nullptr);
		}
	}
}

void
up()
{
	struct ifnet *ifp = &sc.sc_ec.ec_if;
	ifp->if_flags |= IFF_UP;
	KT_ASSERT(rt2560_init(ifp) == 0);
}

// Queues an Ethernet frame of type 0x88b5 with len payload bytes to dst
// and starts output.
void
send_to(const uint8_t *dst, int len)
{
	struct ifnet *ifp = &sc.sc_ec.ec_if;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	KT_ASSERT(m != nullptr);
	if (len + 14 > MHLEN)
		KT_ASSERT(m_clget(m, M_DONTWAIT) != nullptr);
	struct ether_header *eh = mtod(m, struct ether_header *);
	memcpy(eh->ether_dhost, dst, 6);
	memcpy(eh->ether_shost, sc.sc_ic.ic_myaddr, 6);
	eh->ether_type = (uint16_t)(0x88b5 >> 8 | (0x88b5 & 0xff) << 8);	// big-endian
	memset(eh + 1, 0x5a, (size_t)len);
	m->m_len = m->m_pkthdr.len = len + 14;
	IF_ENQUEUE(&ifp->if_snd, m);
	rt2560_start(ifp);
}

bool
joined()
{
	return sc.sc_ic.ic_state == IEEE80211_S_RUN;
}

void
set_key(struct ieee80211com *ic, struct ieee80211_key *k, int cipher, const uint8_t *key, int len,
    const uint8_t *mac)
{
	KT_ASSERT(ieee80211_crypto_newkey(ic, cipher, IEEE80211_KEY_XMIT | IEEE80211_KEY_RECV, k) == 1);
	k->wk_keylen = (uint8_t)len;
	memcpy(k->wk_key, key, (size_t)len);
	KT_ASSERT(ieee80211_crypto_setkey(ic, k, mac) == 1);
}

// Joins the access point and passes one frame each way; the cipher (-1
// none) keys both sides, a group key for WEP, pairwise for CCMP.
void
join_and_exchange(int cipher)
{
	KT_ASSERT(ral_attach() == 0);
	start_ap(cipher >= 0);
	struct ieee80211com *ap = &ap_radio.ar_ic, *ic = &sc.sc_ic;
	static const uint8_t wep[5] = {1, 2, 3, 4, 5};
	static const uint8_t tk[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
	    0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
	if (cipher == IEEE80211_CIPHER_WEP) {
		set_key(ap, &ap->ic_crypto.cs_nw_keys[0], cipher, wep, 5, ap->ic_myaddr);
		set_key(ic, &ic->ic_crypto.cs_nw_keys[0], cipher, wep, 5, ic->ic_myaddr);
		ap->ic_crypto.cs_def_txkey = 0;
		ic->ic_crypto.cs_def_txkey = 0;
	}
	up();
	run(3000);
	KT_EXPECT(joined());
	if (!joined()) {
		hw_test_note(ic->ic_state == IEEE80211_S_SCAN ? "still scanning" : "not joined");
		rt2560_detach(&sc);
		ap_down();
		return;
	}
	KT_EXPECT_EQ(memcmp(ic->ic_bss->ni_bssid, ap->ic_myaddr, 6), 0);
	KT_EXPECT_EQ(ic->ic_curchan, &ic->ic_channels[6]);
	if (cipher == IEEE80211_CIPHER_AES_CCM) {
		struct ieee80211_node *ni = ieee80211_find_node(&ap->ic_sta, ic->ic_myaddr);
		KT_ASSERT(ni != nullptr);
		set_key(ap, &ni->ni_ucastkey, cipher, tk, 16, ni->ni_macaddr);
		set_key(ic, &ic->ic_bss->ni_ucastkey, cipher, tk, 16, ic->ic_bss->ni_macaddr);
		ieee80211_free_node(ni);
	}
	struct ifnet *ifp = &sc.sc_ec.ec_if;
	const u_long in0 = ifp->if_ipackets, out0 = ifp->if_opackets;
	send_to(ap->ic_myaddr, 40);
	run(20);
	KT_EXPECT_EQ(ap_radio.ar_rx_data, 1u);
	KT_EXPECT_EQ(ap_radio.ar_rx_type, 0x88b5);
	KT_EXPECT_EQ(ap_radio.ar_rx_len, 40);
	KT_EXPECT_EQ(ifp->if_opackets, out0 + 1);
	static const uint8_t down[] = "from the access point";
	air_radio_send(&ap_radio, ic->ic_myaddr, 0x88b6, down, sizeof(down));
	run(20);
	KT_EXPECT_EQ(ifp->if_ipackets, in0 + 1);
	KT_EXPECT_EQ((ap_radio.ar_last_tx_fc1 & IEEE80211_FC1_WEP) != 0, cipher >= 0);
	KT_EXPECT_EQ(ifp->if_ierrors, 0u);
	KT_EXPECT_EQ(ifp->if_oerrors, 0u);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_decryptfail, 0u);
	// The last frame the station sent was the data frame, sealed or not.
	const int64_t n = hw_test_hook("ral.sent", 0);
	KT_ASSERT(n > 0);
	const int64_t fc = hw_test_hook("ral.sent_fc", n - 1);
	KT_EXPECT_EQ(fc & 0xff, 0x08);
	KT_EXPECT_EQ((fc >> 8 & IEEE80211_FC1_WEP) != 0, cipher >= 0);
	// The 802.11 layer's cipher header and trailer: WEP 4 + 4, CCMP 8 + 8.
	const int extra = cipher == IEEE80211_CIPHER_WEP ? 8 : cipher == IEEE80211_CIPHER_AES_CCM ? 16 : 0;
	KT_EXPECT_EQ(fc >> 16, 24 + 8 + 40 + extra);
	KT_EXPECT_EQ(rt2560_detach(&sc), 0);
	ap_down();
}

} // namespace

KTEST(rt2560, attach_reads_the_address_and_the_eeprom_with_six_or_eight_address_bits)
{
	const struct {
		bool ee8;
	} cases[] = {{false}, {true}};
	for (const auto &c : cases) {
		if (c.ee8)
			(void)hw_test_hook("ral.ee8", 0);
		KT_ASSERT(ral_attach() == 0);
		KT_EXPECT(strstr(console, "ral0: 802.11 address 02:52:41:4c:25:60\n") != nullptr);
		KT_EXPECT(strstr(console, "ral0: MAC/BBP RT2560 (rev 0x04), RF RT2525e\n") != nullptr);
		KT_EXPECT_EQ(sc.rf_rev, 4);
		KT_EXPECT_EQ(sc.led_mode, 1);
		KT_EXPECT_EQ(sc.nb_ant, 2);
		KT_EXPECT_EQ(sc.bbp_prom[3].reg, 0x43);
		KT_EXPECT_EQ(sc.bbp_prom[3].val, 3);
		for (unsigned n = 1; n <= 14; n++)
			KT_EXPECT_EQ(sc.txpow[n - 1], tral_txpow(n));
		// Configuration, 16 BBP words and 7 power words.
		KT_EXPECT_EQ(hw_test_hook("ral.eereads", 0), 24);
		KT_EXPECT_EQ(sc.txq.count, 48);
		KT_EXPECT_EQ(sc.prioq.count, 16);
		KT_EXPECT_EQ(sc.rxq.desc[31].flags, RT2560_RX_BUSY);
		KT_EXPECT_EQ(rt2560_detach(&sc), 0);
	}
}

KTEST(rt2560, init_programs_rings_defaults_baseband_and_the_radio)
{
	KT_ASSERT(ral_attach() == 0);
	up();
	KT_EXPECT_EQ(chip_reg(0x068), 0x10043030u);
	KT_EXPECT_EQ(chip_reg(0x06c), (uint32_t)sc.txq.physaddr);
	KT_EXPECT_EQ(chip_reg(0x074), (uint32_t)sc.prioq.physaddr);
	KT_EXPECT_EQ(chip_reg(0x084), 0x2030u);
	KT_EXPECT_EQ(chip_reg(0x088), (uint32_t)sc.rxq.physaddr);
	KT_EXPECT_EQ(chip_reg(0x020), 0xfffffe14u);
	KT_EXPECT_EQ(chip_reg(0x09c), 0x153u);
	KT_EXPECT_EQ(chip_reg(0x0f8), 0x461eu);
	KT_EXPECT_EQ(chip_reg(0x13c), 0x00700400u);
	// The 802.11 layer turns on the short preamble the chip offers.
	KT_EXPECT(sc.sc_ic.ic_flags & IEEE80211_F_SHPREAMBLE);
	KT_EXPECT_EQ(chip_reg(0x140), 0x00380409u);
	KT_EXPECT_EQ(chip_reg(0x148), 0x000b840bu);
	// Long slot: 20 in bits 8-12, EIFS 60 for 11g.
	KT_EXPECT_EQ(chip_reg(0x02c) >> 8 & 0x1f, 20u);
	KT_EXPECT_EQ(chip_reg(0x04c), 60u << 16 | 40u);
	KT_EXPECT_EQ(chip_reg(0x080), 0x6eu | 0x10u);	// station, not promiscuous
	KT_EXPECT_EQ(chip_reg(0x0fc), 0x0000e78fu);	// the last default
	// Defaults of the radio's baseband; antenna A with the RT2525e's I/Q flip.
	KT_EXPECT_EQ(hw_test_hook("ral.bbp", 75), 0xff);
	KT_EXPECT_EQ(hw_test_hook("ral.bbp", 2), 0x04);
	KT_EXPECT_EQ(chip_reg(0x15c) & 0x00070007u, 0x00040004u);
	// Tuned for the scan (channel 1): RT2525e words at power 11.
	const uint32_t p = 11u << 7;
	const uint32_t want[4] = {0x08808, 0x2044d, p | 0x18044, 0x00282};
	for (int i = 0; i < 4; i++) {
		const uint32_t v = want[i];
		const uint32_t reg = i == 0 ? 0u : i == 1 ? 2u : i == 2 ? 1u : 3u;
		KT_EXPECT_EQ(hw_test_hook("ral.rf", i), (int64_t)(0x94000000u | v << 2 | reg));
	}
	KT_EXPECT_EQ(sc.sc_ic.ic_state, IEEE80211_S_SCAN);
	KT_EXPECT_EQ(rt2560_detach(&sc), 0);
}

KTEST(rt2560, init_without_a_baseband_fails_with_eio)
{
	KT_ASSERT(ral_attach() == 0);
	(void)hw_test_hook("ral.bbpdead", 1);
	struct ifnet *ifp = &sc.sc_ec.ec_if;
	KT_EXPECT_EQ(rt2560_init(ifp), EIO);
	KT_EXPECT(strstr(console, "ral0: timeout waiting for BBP\n") != nullptr);
	KT_EXPECT(!(ifp->if_flags & IFF_RUNNING));
	KT_EXPECT_EQ(rt2560_detach(&sc), 0);
}

KTEST(rt2560, a_station_joins_and_passes_data_in_the_clear_with_wep_and_with_ccmp)
{
	const int ciphers[] = {-1, IEEE80211_CIPHER_WEP, IEEE80211_CIPHER_AES_CCM};
	for (int c : ciphers)
		join_and_exchange(c);
}

KTEST(rt2560, forty_seven_data_frames_fill_the_ring_and_the_next_waits)
{
	KT_ASSERT(ral_attach() == 0);
	start_ap(false);
	up();
	run(3000);
	KT_ASSERT(joined());
	struct ifnet *ifp = &sc.sc_ec.ec_if;
	(void)hw_test_hook("ral.hold", 1);
	const int64_t sent0 = hw_test_hook("ral.sent", 0);
	for (int i = 0; i < 50; i++)
		send_to(ap_radio.ar_ic.ic_myaddr, 20);
	KT_EXPECT_EQ(sc.txq.queued, 47);
	KT_EXPECT(ifp->if_flags & IFF_OACTIVE);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 3);
	(void)hw_test_hook("ral.hold", 0);
	run(100);
	KT_EXPECT_EQ(hw_test_hook("ral.sent", 0) - sent0, 50);
	KT_EXPECT_EQ(sc.txq.queued, 0);
	KT_EXPECT(!(ifp->if_flags & IFF_OACTIVE));
	KT_EXPECT_EQ(ap_radio.ar_rx_data, 50u);
	KT_EXPECT_EQ(rt2560_detach(&sc), 0);
	ap_down();
}

KTEST(rt2560, a_frame_past_the_rts_threshold_goes_after_an_rts)
{
	KT_ASSERT(ral_attach() == 0);
	start_ap(false);
	up();
	run(3000);
	KT_ASSERT(joined());
	// The 802.11 frame: 24-byte header, 8-byte LLC/SNAP, the payload.
	sc.sc_ic.ic_rtsthreshold = 100;
	const struct {
		int payload;
		bool rts;
	} cases[] = {{100 - 32, false}, {101 - 32, true}};
	for (const auto &c : cases) {
		const int64_t n0 = hw_test_hook("ral.sent", 0);
		send_to(ap_radio.ar_ic.ic_myaddr, c.payload);
		run(20);
		const int64_t n = hw_test_hook("ral.sent", 0) - n0;
		KT_EXPECT_EQ(n, c.rts ? 2 : 1);
		const int64_t first = hw_test_hook("ral.sent_fc", n0);
		if (c.rts) {
			KT_EXPECT_EQ(first & 0xff, 0xb4);
			KT_EXPECT_EQ(first >> 16, 16);
			KT_EXPECT_EQ(hw_test_hook("ral.sent_rate", n0), 2);
		}
		KT_EXPECT_EQ(hw_test_hook("ral.sent_fc", n0 + n - 1) >> 16, 32 + c.payload);
	}
	KT_EXPECT_EQ(rt2560_detach(&sc), 0);
	ap_down();
}

KTEST(rt2560, a_stated_length_past_2048_is_dropped_and_counted)
{
	KT_ASSERT(ral_attach() == 0);
	up();
	struct ifnet *ifp = &sc.sc_ec.ec_if;
	// A frame within the cluster goes on to the 802.11 layer (which drops
	// this one, unassociated, as its own input error).
	const struct {
		uint32_t stated;
		bool dropped;
	} cases[] = {{2049, true}, {4000, true}, {2048, false}, {30, false}};
	int i = 0;
	for (const auto &c : cases) {
		const u_long before = ifp->if_ierrors;
		KT_ASSERT(hw_test_hook("ral.inject", c.stated) == 0);
		// One interrupt hands it to the decryption engine, the next takes it.
		run(2);
		KT_EXPECT_EQ(sc.rxq.data[i].drop, c.dropped);
		if (c.dropped)
			KT_EXPECT_EQ(ifp->if_ierrors, before + 1);
		// Every descriptor goes back to the chip.
		KT_EXPECT_EQ(sc.rxq.desc[i].flags, RT2560_RX_BUSY);
		i++;
	}
	KT_EXPECT_EQ(sc.rxq.cur, 4);
	KT_EXPECT_EQ(sc.rxq.cur_decrypt, 4);
	KT_EXPECT_EQ(rt2560_detach(&sc), 0);
}

KTEST(rt2560, the_engines_cipher_code_3_word_is_byte_reversed_before_transmission)
{
	KT_ASSERT(ral_attach() == 0);
	start_ap(false);
	up();
	run(3000);
	KT_ASSERT(joined());
	const struct {
		int64_t code;
		uint32_t on_air;
	} cases[] = {{0, 0x11223344u}, {3, 0x44332211u}};
	for (const auto &c : cases) {
		(void)hw_test_hook("ral.cipher", c.code << 32 | 0x11223344);
		const int64_t n0 = hw_test_hook("ral.sent", 0);
		send_to(ap_radio.ar_ic.ic_myaddr, 20);
		run(20);
		KT_ASSERT(hw_test_hook("ral.sent", 0) == n0 + 1);
		KT_EXPECT_EQ(hw_test_hook("ral.sent_eiv", n0), (int64_t)c.on_air);
	}
	KT_EXPECT_EQ(rt2560_detach(&sc), 0);
	ap_down();
}
