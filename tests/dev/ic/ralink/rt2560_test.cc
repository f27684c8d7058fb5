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
#include "tests/runner/ktest_allocfail.h"
#include "tests/net/net_env.h"
#include "tests/support/tsup_dma.h"
#include "tests/net80211/air_radio.h"
#include "tests/dev/ic/ralink/ral_env.h"
#include "tests/dev/ic/ralink/ral_regs.h"

extern int hz;

namespace {

struct rt2560_softc sc;

int
ral_attach()
{
	memset(&sc, 0, sizeof(sc));
	sc.sc_dev = ral_boot("ral0", &sc);
	sc.sc_st = &ral_bst;
	sc.sc_sh = TRAL_BASE;
	sc.sc_dmat = &tsup_dma_tag;
	return rt2560_attach(&sc);
}

uint32_t
chip_reg(uint32_t off)
{
	return ral_reg(TRAL_BASE + off);
}

void
run(uint32_t ms)
{
	ral_run(ms, rt2560_intr, &sc);
}

void
up()
{
	struct ifnet *ifp = &sc.sc_ec.ec_if;
	ifp->if_flags |= IFF_UP;
	KT_ASSERT(rt2560_init(ifp) == 0);
}

void
send_to(const uint8_t *dst, int len)
{
	ral_send(&sc.sc_ec.ec_if, sc.sc_ic.ic_myaddr, dst, len);
}

bool
joined()
{
	return sc.sc_ic.ic_state == IEEE80211_S_RUN;
}

// Attached, up and joined to the access point (false, all released,
// when the join failed).
bool
join(int cipher)
{
	const int error = ral_attach();
	KT_EXPECT_EQ(error, 0);
	if (error != 0)
		return false;
	ral_start_ap(&sc.sc_ic, cipher >= 0);
	ral_key_pair(&sc.sc_ic, cipher, false);
	up();
	run(3000);
	KT_EXPECT(joined());
	if (!joined()) {
		rt2560_detach(&sc);
		ral_ap_down();
		return false;
	}
	return true;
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
		KT_EXPECT(strstr(ral_console(), "ral0: 802.11 address 02:52:41:4c:25:60\n") != nullptr);
		KT_EXPECT(strstr(ral_console(), "ral0: MAC/BBP RT2560 (rev 0x04), RF RT2525e\n") != nullptr);
		KT_EXPECT_EQ(sc.rf_rev, 4);
		KT_EXPECT_EQ(sc.led_mode, 1);
		KT_EXPECT_EQ(sc.nb_ant, 2);
		// The configuration word's antenna and radio fields: none of
		// the others set.
		KT_EXPECT_EQ(sc.tx_ant, 0);
		KT_EXPECT_EQ(sc.rx_ant, 0);
		KT_EXPECT_EQ(sc.hw_radio, 0);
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
	KT_EXPECT(strstr(ral_console(), "ral0: timeout waiting for BBP\n") != nullptr);
	KT_EXPECT(!(ifp->if_flags & IFF_RUNNING));
	KT_EXPECT_EQ(rt2560_detach(&sc), 0);
}

KTEST(rt2560, a_station_joins_and_passes_data_in_the_clear_with_wep_and_with_ccmp)
{
	const int ciphers[] = {-1, IEEE80211_CIPHER_WEP, IEEE80211_CIPHER_AES_CCM};
	for (int c : ciphers) {
		if (!join(c))
			continue;
		ral_exchange(&sc.sc_ic, c, "ral.sent", "ral.sent_fc", rt2560_intr, &sc);
		// Every management frame of the scan and the join was taken back.
		KT_EXPECT_EQ(sc.prioq.queued, 0);
		KT_EXPECT_EQ(sc.prioq.next, sc.prioq.cur);
		KT_EXPECT_EQ(rt2560_detach(&sc), 0);
		ral_ap_down();
	}
}

KTEST(rt2560, forty_seven_data_frames_fill_the_ring_and_the_next_waits)
{
	KT_ASSERT(join(-1));
	struct ifnet *ifp = &sc.sc_ec.ec_if;
	(void)hw_test_hook("ral.hold", 1);
	const int64_t sent0 = hw_test_hook("ral.sent", 0);
	for (int i = 0; i < 50; i++)
		send_to(ral_ap.ar_ic.ic_myaddr, 20);
	KT_EXPECT_EQ(sc.txq.queued, 47);
	KT_EXPECT(ifp->if_flags & IFF_OACTIVE);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 3);
	(void)hw_test_hook("ral.hold", 0);
	run(100);
	KT_EXPECT_EQ(hw_test_hook("ral.sent", 0) - sent0, 50);
	KT_EXPECT_EQ(sc.txq.queued, 0);
	KT_EXPECT(!(ifp->if_flags & IFF_OACTIVE));
	KT_EXPECT_EQ(ral_ap.ar_rx_data, 50u);
	KT_EXPECT_EQ(rt2560_detach(&sc), 0);
	ral_ap_down();
}

// A frame handed to a transmitter that holds it arms the watchdog at a
// second a tick and five ticks for the frame; once it is sent both are
// off again.
KTEST(rt2560, a_frame_out_arms_the_watchdog_at_one_second_and_five_ticks)
{
	KT_ASSERT(join(-1));
	struct ifnet *ifp = &sc.sc_ec.ec_if;
	(void)hw_test_hook("ral.hold", 1);
	send_to(ral_ap.ar_ic.ic_myaddr, 20);
	KT_EXPECT_EQ(ifp->if_timer, 1);
	KT_EXPECT_EQ(sc.sc_tx_timer, 5);
	(void)hw_test_hook("ral.hold", 0);
	run(100);
	KT_EXPECT_EQ(sc.txq.queued, 0);
	KT_EXPECT_EQ(sc.sc_tx_timer, 0);
	KT_EXPECT_EQ(rt2560_detach(&sc), 0);
	ral_ap_down();
}

KTEST(rt2560, a_frame_past_the_rts_threshold_goes_after_an_rts)
{
	KT_ASSERT(join(-1));
	// The 802.11 frame: 24-byte header, 8-byte LLC/SNAP, the payload.
	sc.sc_ic.ic_rtsthreshold = 100;
	const struct {
		int payload;
		bool rts;
	} cases[] = {{100 - 32, false}, {101 - 32, true}};
	for (const auto &c : cases) {
		const int64_t n0 = hw_test_hook("ral.sent", 0);
		send_to(ral_ap.ar_ic.ic_myaddr, c.payload);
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
	ral_ap_down();
}

KTEST(rt2560, a_stated_length_past_2048_or_an_error_bit_is_dropped_and_counted)
{
	KT_ASSERT(ral_attach() == 0);
	up();
	struct ifnet *ifp = &sc.sc_ec.ec_if;
	// A frame within the cluster goes on to the 802.11 layer (which drops
	// this one, unassociated, as its own input error).
	// A CRC or PHY error drops the frame whatever its length; the OFDM
	// bit is no error.
	const struct {
		uint32_t stated, status;
		bool dropped;
	} cases[] = {{2049, 0, true}, {4000, 0, true}, {2048, 0, false}, {30, 0, false},
	    {30, RT2560_RX_CRC_ERROR, true}, {30, RT2560_RX_PHY_ERROR, true},
	    {30, RT2560_RX_OFDM, false}};
	int i = 0;
	for (const auto &c : cases) {
		const u_long before = ifp->if_ierrors;
		KT_ASSERT(hw_test_hook("ral.inject", (int64_t)c.status << 32 | c.stated) == 0);
		// One interrupt hands it to the decryption engine, the next takes it.
		run(2);
		KT_EXPECT_EQ(sc.rxq.data[i].drop, c.dropped);
		if (c.dropped)
			KT_EXPECT_EQ(ifp->if_ierrors, before + 1);
		// Every descriptor goes back to the chip.
		KT_EXPECT_EQ(sc.rxq.desc[i].flags, RT2560_RX_BUSY);
		i++;
	}
	KT_EXPECT_EQ(sc.rxq.cur, 7);
	KT_EXPECT_EQ(sc.rxq.cur_decrypt, 7);
	KT_EXPECT_EQ(rt2560_detach(&sc), 0);
}

// The receive descriptor's error flags: a CRC or PHY error drops the
// frame before the decryption engine, an ICV error after it (only where
// the engine named a cipher), each counted; the other flags leave it to
// the 802.11 layer, whose own counters then move.
KTEST(rt2560, frames_flagged_with_receive_errors_are_dropped_and_counted)
{
	KT_ASSERT(ral_attach() == 0);
	up();
	struct ifnet *ifp = &sc.sc_ec.ec_if;
	const struct {
		uint32_t flags;
		bool dropped;	// before the engine
		bool passed;	// to the 802.11 layer
	} cases[] = {
		{0, false, true},
		{RT2560_RX_CRC_ERROR, true, false},
		{RT2560_RX_PHY_ERROR, true, false},
		{RT2560_RX_CRC_ERROR | RT2560_RX_PHY_ERROR, true, false},
		{RT2560_RX_OFDM, false, true},
		{0x10, false, true},
		{RT2560_RX_ICV_ERROR, false, true},
		{1u << 29, false, true},
		{1u << 29 | RT2560_RX_ICV_ERROR, false, false},
		{4u << 29 | RT2560_RX_ICV_ERROR, false, false},
	};
	int i = 0;
	for (const auto &c : cases) {
		const u_long before = ifp->if_ierrors;
		const struct ieee80211_stats stats = sc.sc_ic.ic_stats;
		KT_ASSERT(hw_test_hook("ral.inject", (int64_t)c.flags << 32 | 30) == 0);
		run(2);
		KT_EXPECT_EQ(sc.rxq.data[i].drop, c.dropped);
		// Every frame here is an input error, the driver's or the 802.11
		// layer's (it takes none from an access point not joined).
		KT_EXPECT_EQ(ifp->if_ierrors, before + 1);
		KT_EXPECT_EQ(memcmp(&stats, &sc.sc_ic.ic_stats, sizeof(stats)) != 0, c.passed);
		KT_EXPECT_EQ(sc.rxq.desc[i].flags, RT2560_RX_BUSY);
		i++;
	}
	KT_EXPECT_EQ(sc.rxq.cur, i);
	KT_EXPECT_EQ(rt2560_detach(&sc), 0);
}

KTEST(rt2560, the_engines_cipher_code_3_word_is_byte_reversed_before_transmission)
{
	KT_ASSERT(join(-1));
	const struct {
		int64_t code;
		uint32_t on_air;
	} cases[] = {{0, 0x11223344u}, {3, 0x44332211u}};
	for (const auto &c : cases) {
		(void)hw_test_hook("ral.cipher", c.code << 32 | 0x11223344);
		const int64_t n0 = hw_test_hook("ral.sent", 0);
		send_to(ral_ap.ar_ic.ic_myaddr, 20);
		run(20);
		KT_ASSERT(hw_test_hook("ral.sent", 0) == n0 + 1);
		KT_EXPECT_EQ(hw_test_hook("ral.sent_eiv", n0), (int64_t)c.on_air);
	}
	KT_EXPECT_EQ(rt2560_detach(&sc), 0);
	ral_ap_down();
}

namespace {

struct rf_log {
	int n;
	int reg[8];
	uint32_t val[8];
};

void
rf_log_write(void *arg, int reg, uint32_t value)
{
	rf_log *l = (rf_log *)arg;
	if (l->n < 8) {
		l->reg[l->n] = reg;
		l->val[l->n] = value;
	}
	l->n++;
}

} // namespace

// Each radio's channel words, register by register in the order the radio
// latches them, at the ends of its band and where its tables change step;
// a channel or chip without a row writes nothing.
KTEST(rt2560, each_radio_is_tuned_with_its_own_channel_words_in_order)
{
	const uint32_t p = 11u << 7;
	struct row {
		uint8_t code;
		int chan, n;
		int reg[8];
		uint32_t val[8];
	};
	static const row rows[] = {
		{RAL_RF_2522, 1, 3, {0, 2, 1}, {0x00814, 0x307f6, p | 0x00040}},
		{RAL_RF_2522, 14, 3, {0, 2, 1}, {0x00814, 0x3083e, p | 0x00040}},
		{RAL_RF_2523, 1, 4, {0, 2, 1, 3}, {0x08804, 0x00327, p | 0x38044, 0x00286}},
		{RAL_RF_2523, 9, 4, {0, 2, 1, 3}, {0x08804, 0x0032f, p | 0x38044, 0x00286}},
		{RAL_RF_2523, 10, 4, {0, 2, 1, 3}, {0x08804, 0x00340, p | 0x38044, 0x00286}},
		{RAL_RF_2523, 14, 4, {0, 2, 1, 3}, {0x08804, 0x00346, p | 0x38044, 0x00280}},
		{RAL_RF_2524, 13, 4, {0, 2, 1, 3}, {0x0c808, 0x00343, p | 0x00040, 0x00286}},
		{RAL_RF_2525, 1, 8, {0, 2, 1, 3, 0, 2, 1, 3},
		    {0x08808, 0x2032f, p | 0x18044, 0x00286, 0x08808, 0x20327, p | 0x18044, 0x00286}},
		{RAL_RF_2525, 2, 8, {0, 2, 1, 3, 0, 2, 1, 3},
		    {0x08808, 0x20340, p | 0x18044, 0x00286, 0x08808, 0x20328, p | 0x18044, 0x00286}},
		{RAL_RF_2525, 14, 8, {0, 2, 1, 3, 0, 2, 1, 3},
		    {0x08808, 0x2034e, p | 0x18044, 0x00280, 0x08808, 0x20346, p | 0x18044, 0x00280}},
		{RAL_RF_2525E, 3, 4, {0, 2, 1, 3}, {0x08808, 0x2044f, p | 0x18044, 0x00282}},
		{RAL_RF_2525E, 4, 4, {0, 2, 1, 3}, {0x08808, 0x20460, p | 0x18044, 0x00282}},
		{RAL_RF_2525E, 14, 4, {0, 2, 1, 3}, {0x08808, 0x2046b, p | 0x18044, 0x00286}},
		{RAL_RF_2526, 1, 6, {2, 3, 0, 2, 1, 3},
		    {0x0022a, 0x00386, 0x08804, 0x00226, p | 0x18044, 0x00386}},
		{RAL_RF_2526, 14, 6, {2, 3, 0, 2, 1, 3},
		    {0x00241, 0x00381, 0x08804, 0x0022d, p | 0x18044, 0x00381}},
		{RAL_RF_5222, 3, 4, {0, 2, 1, 3}, {0x08808, 0x0044f, p | 0x00040, 0x00282}},
		{RAL_RF_5222, 4, 4, {0, 2, 1, 3}, {0x08808, 0x00460, p | 0x00040, 0x00282}},
		{RAL_RF_5222, 14, 4, {0, 2, 1, 3}, {0x08808, 0x0046b, p | 0x00040, 0x00286}},
		{RAL_RF_5222, 36, 4, {0, 2, 1, 3}, {0x08804, 0x06225, p | 0x00040, 0x00287}},
		{RAL_RF_5222, 64, 4, {0, 2, 1, 3}, {0x08804, 0x0622c, p | 0x00040, 0x00287}},
		{RAL_RF_5222, 100, 4, {0, 2, 1, 3}, {0x08804, 0x02200, p | 0x00040, 0x00283}},
		{RAL_RF_5222, 140, 4, {0, 2, 1, 3}, {0x08804, 0x0220a, p | 0x00040, 0x00283}},
		{RAL_RF_5222, 149, 4, {0, 2, 1, 3}, {0x08808, 0x02429, p | 0x00040, 0x00281}},
		{RAL_RF_5222, 153, 4, {0, 2, 1, 3}, {0x08808, 0x0242b, p | 0x00040, 0x00281}},
		{RAL_RF_5222, 161, 4, {0, 2, 1, 3}, {0x08808, 0x0242f, p | 0x00040, 0x00281}},
		{RAL_RF_5222, 15, 0, {}, {}},
		{RAL_RF_5222, 35, 0, {}, {}},
		{RAL_RF_5222, 38, 0, {}, {}},
		{RAL_RF_5222, 68, 0, {}, {}},
		{RAL_RF_5222, 145, 0, {}, {}},
		{RAL_RF_5222, 150, 0, {}, {}},
		{RAL_RF_5222, 165, 0, {}, {}},
		{6, 1, 0, {}, {}},
	};
	for (const row &r : rows) {
		rf_log l{};
		const bool failed = ktest_failed();
		ral_rf2500_program(r.code, r.chan, p, rf_log_write, &l);
		KT_EXPECT_EQ(l.n, r.n);
		for (int i = 0; i < r.n && i < l.n; i++) {
			KT_EXPECT_EQ(l.reg[i], r.reg[i]);
			KT_EXPECT_EQ(l.val[i], r.val[i]);
		}
		if (!failed && ktest_failed())
			printf("rf code %u channel %d\n", r.code, r.chan);
	}
	// Register 2 exists for channels 1-14 only.
	static const uint8_t codes[] = {RAL_RF_2522, RAL_RF_2523, RAL_RF_2525, RAL_RF_2526};
	for (uint8_t code : codes) {
		KT_EXPECT_EQ(ral_rf2500_r2(code, 0, true), 0u);
		KT_EXPECT_EQ(ral_rf2500_r2(code, 15, true), 0u);
	}
}

// Tuned outside a scan, the radio's words are followed by register 0
// without its bit 15 and register 1 without its bit 6, and BBP 70's bit 3
// is set for channel 14 only.
KTEST(rt2560, tuning_when_joined_rewrites_registers_0_and_1_and_marks_channel_14)
{
	KT_ASSERT(join(-1));
	const int chans[] = {14, 13, 1};
	for (int chan : chans) {
		const int64_t n0 = hw_test_hook("ral.rfn", 0);
		rt2560_set_chan(&sc, &sc.sc_ic.ic_channels[chan]);
		KT_ASSERT_EQ(hw_test_hook("ral.rfn", 0) - n0, 6);
		// The RT2525e's four words: 0, 2, 1, 3.
		const uint32_t r0 = ((uint32_t)hw_test_hook("ral.rf", n0) >> 2) & 0xfffff;
		const uint32_t r1 = ((uint32_t)hw_test_hook("ral.rf", n0 + 2) >> 2) & 0xfffff;
		KT_EXPECT_EQ(r0, 0x08808u);
		KT_EXPECT_EQ(hw_test_hook("ral.rf", n0 + 4), (int64_t)ral_rf_word(0, r0 & ~0x8000u));
		KT_EXPECT_EQ(hw_test_hook("ral.rf", n0 + 5), (int64_t)ral_rf_word(1, r1 & ~0x40u));
		KT_EXPECT_EQ(hw_test_hook("ral.bbp", 70) & 0x08, chan == 14 ? 0x08 : 0);
	}
	KT_EXPECT_EQ(rt2560_detach(&sc), 0);
	ral_ap_down();
}

// Joined as a station: the basic rates (1 and 2 Mb/s on 11b, the OFDM
// mandatory ones too on 11g), the BSSID, the beacon interval in 1/16 TU,
// the station's TSF sync and beacon-time words, the LED on, and the
// acknowledgement PLCP words of the preamble; left for INIT, TSF and LED
// off.
KTEST(rt2560, joined_the_rate_bssid_beacon_and_acknowledgement_registers)
{
	KT_ASSERT(join(-1));
	struct ieee80211com *ic = &sc.sc_ic;
	const struct ieee80211_node *ni = ic->ic_bss;
	const struct {
		enum ieee80211_phymode mode;
		bool shpreamble;
		uint32_t basic;
		uint32_t arcsr3, arcsr4, arcsr5;
	} rows[] = {
		{IEEE80211_MODE_11G, false, 0x15f, 0x00380401, 0x00150402, 0x000b8403},
		{IEEE80211_MODE_11B, true, 0x3, 0x00380409, 0x0015040a, 0x000b840b},
	};
	for (const auto &r : rows) {
		ic->ic_curmode = r.mode;
		if (r.shpreamble)
			ic->ic_flags |= IEEE80211_F_SHPREAMBLE;
		else
			ic->ic_flags &= ~IEEE80211_F_SHPREAMBLE;
		KT_EXPECT_EQ(ic->ic_newstate(ic, IEEE80211_S_RUN, -1), 0);
		KT_EXPECT_EQ(chip_reg(RT2560_ARCSR1), r.basic);
		KT_EXPECT_EQ(chip_reg(RT2560_ARCSR2), 0x00700400u);
		KT_EXPECT_EQ(chip_reg(RT2560_ARCSR3), r.arcsr3);
		KT_EXPECT_EQ(chip_reg(RT2560_ARCSR4), r.arcsr4);
		KT_EXPECT_EQ(chip_reg(RT2560_ARCSR5), r.arcsr5);
		KT_EXPECT_EQ(chip_reg(RT2560_CSR5), (uint32_t)ni->ni_bssid[0] | (uint32_t)ni->ni_bssid[1] << 8 |
		    (uint32_t)ni->ni_bssid[2] << 16 | (uint32_t)ni->ni_bssid[3] << 24);
		KT_EXPECT_EQ(chip_reg(RT2560_CSR5 + 4), (uint32_t)ni->ni_bssid[4] | (uint32_t)ni->ni_bssid[5] << 8);
		KT_EXPECT_EQ(chip_reg(RT2560_CSR12), (uint32_t)ni->ni_intval << 4);
		KT_EXPECT_EQ(chip_reg(RT2560_CSR13), 0u);
		KT_EXPECT_EQ(chip_reg(RT2560_TXCSR7), 0x50180u);
		KT_EXPECT_EQ(chip_reg(RT2560_CSR14), 0x0bu);
		KT_EXPECT_EQ(chip_reg(RT2560_LEDCSR), 0x1461eu);
	}
	ic->ic_flags &= ~IEEE80211_F_SHPREAMBLE;
	KT_EXPECT_EQ(ic->ic_newstate(ic, IEEE80211_S_INIT, -1), 0);
	KT_EXPECT_EQ(chip_reg(RT2560_CSR14), 0u);
	KT_EXPECT_EQ(chip_reg(RT2560_LEDCSR), 0x461eu);
	rt2560_detach(&sc);
	ral_ap_down();
}

// The slot time (9 us short, 20 long) in its three registers, with the
// EIFS of the mode (364 us on 11b, 60 otherwise).
KTEST(rt2560, the_slot_time_and_eifs_by_mode)
{
	KT_ASSERT(ral_attach() == 0);
	up();
	struct ieee80211com *ic = &sc.sc_ic;
	const struct {
		bool shslot;
		enum ieee80211_phymode mode;
		uint32_t slot, eifs;
	} rows[] = {
		{true, IEEE80211_MODE_11G, 9, 60},
		{false, IEEE80211_MODE_11G, 20, 60},
		{false, IEEE80211_MODE_11B, 20, 364},
		{true, IEEE80211_MODE_11A, 9, 60},
	};
	for (const auto &r : rows) {
		if (r.shslot)
			ic->ic_flags |= IEEE80211_F_SHSLOT;
		else
			ic->ic_flags &= ~IEEE80211_F_SHSLOT;
		ic->ic_curmode = r.mode;
		const uint32_t other = chip_reg(RT2560_CSR11) & ~0x1f00u;
		ic->ic_updateslot(&sc.sc_ec.ec_if);
		KT_EXPECT_EQ(chip_reg(RT2560_CSR11), other | r.slot << 8);
		KT_EXPECT_EQ(chip_reg(RT2560_CSR18), r.slot << 16);
		KT_EXPECT_EQ(chip_reg(RT2560_CSR19), r.eifs << 16 | 2 * r.slot);
	}
	KT_EXPECT_EQ(rt2560_detach(&sc), 0);
}

// As an access point of its own: the beacon words (TXCSR7) and TSF with
// beacon generation (CSR14).
KTEST(rt2560, an_access_point_generates_beacons)
{
	KT_ASSERT(ral_attach() == 0);
	struct ieee80211com *ic = &sc.sc_ic;
	ic->ic_opmode = IEEE80211_M_HOSTAP;
	ic->ic_des_esslen = 4;
	memcpy(ic->ic_des_essid, "zap0", 4);
	ic->ic_des_chan = &ic->ic_channels[3];
	up();
	run(100);
	KT_ASSERT_EQ(ic->ic_state, IEEE80211_S_RUN);
	KT_EXPECT_EQ(chip_reg(RT2560_TXCSR7), 0x50400u);
	KT_EXPECT_EQ(chip_reg(RT2560_CSR14), 0x4du);
	KT_EXPECT_EQ(chip_reg(RT2560_CSR12), (uint32_t)ic->ic_bss->ni_intval << 4);
	KT_EXPECT_EQ(rt2560_detach(&sc), 0);
}

// The interface flags by request: promiscuous clears the drop-others bit
// (and only it) of the receive filter; down and running stops.
KTEST(rt2560, interface_flags_set_the_filter_and_stop)
{
	KT_ASSERT(ral_attach() == 0);
	up();
	struct ifnet *ifp = &sc.sc_ec.ec_if;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	ifr.ifr_flags = IFF_UP;
	ifp->if_flags |= IFF_PROMISC;
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	const uint32_t promisc = chip_reg(RT2560_RXCSR0);
	ifp->if_flags &= ~IFF_PROMISC;
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	const uint32_t plain = chip_reg(RT2560_RXCSR0);
	KT_EXPECT_EQ(promisc & 0x10u, 0u);
	KT_EXPECT_EQ(promisc ^ plain, 0x10u);
	ifr.ifr_flags = 0;
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT(!(ifp->if_flags & IFF_RUNNING));
	ifr.ifr_flags = IFF_UP;
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	KT_EXPECT_EQ(rt2560_detach(&sc), 0);
}

// A stop takes back every frame the held transmitter had: each transmit
// descriptor empty, the ring at its start, and frames go again after
// the next init.
KTEST(rt2560, a_stop_empties_every_transmit_descriptor)
{
	KT_ASSERT(join(-1));
	struct ifnet *ifp = &sc.sc_ec.ec_if;
	(void)hw_test_hook("ral.hold", 1);
	for (int i = 0; i < 5; i++)
		send_to(ral_ap.ar_ic.ic_myaddr, 20);
	KT_EXPECT_EQ(sc.txq.queued, 5);
	const struct ktest_mem_out before = ktest_mem_out();
	rt2560_stop(ifp, 0);
	for (int i = 0; i < sc.txq.count; i++)
		KT_EXPECT_EQ(sc.txq.desc[i].flags, 0u);
	KT_EXPECT_EQ(sc.txq.queued, 0);
	KT_EXPECT_EQ(sc.txq.cur, 0);
	KT_EXPECT_EQ(sc.txq.next, 0);
	KT_EXPECT(ktest_mem_out().mbufs < before.mbufs);
	(void)hw_test_hook("ral.hold", 0);
	KT_EXPECT_EQ(rt2560_detach(&sc), 0);
	ral_ap_down();
}

// A frame the transmitter never takes times out at the fifth watchdog
// call: an output error and the chip started over; until then each call
// asks for the next a second on.
KTEST(rt2560, a_frame_never_taken_times_out_at_the_fifth_watchdog_call)
{
	KT_ASSERT(join(-1));
	struct ifnet *ifp = &sc.sc_ec.ec_if;
	(void)hw_test_hook("ral.hold", 1);
	send_to(ral_ap.ar_ic.ic_myaddr, 20);
	for (int i = 4; i > 0; i--) {
		ifp->if_watchdog(ifp);
		KT_EXPECT_EQ(sc.sc_tx_timer, i);
		KT_EXPECT_EQ(ifp->if_timer, 1);
		KT_EXPECT_EQ(ifp->if_oerrors, 0u);
	}
	KT_EXPECT(strstr(ral_console(), "device timeout") == nullptr);
	ifp->if_watchdog(ifp);
	KT_EXPECT_EQ(ifp->if_oerrors, 1u);
	KT_EXPECT(strstr(ral_console(), "device timeout") != nullptr);
	// The data ring started over empty.
	KT_EXPECT_EQ(sc.txq.queued, 0);
	(void)hw_test_hook("ral.hold", 0);
	KT_EXPECT_EQ(rt2560_detach(&sc), 0);
	ral_ap_down();
}

// The driver's ring set-up, outside its header.
int	rt2560_alloc_tx_ring(struct rt2560_softc *, struct rt2560_tx_ring *, int);
void	rt2560_free_tx_ring(struct rt2560_softc *, struct rt2560_tx_ring *);

// Each allocation a transmit ring makes, failed, fails it with ENOMEM;
// freeing what it had then leaves nothing behind.
KTEST(rt2560, a_transmit_ring_undoes_each_allocation_failure)
{
	KT_ASSERT_EQ(ral_attach(), 0);
	int failed = 0;
	for (u_int n = 1; n < 1000; n++) {
		struct rt2560_tx_ring ring;
		memset(&ring, 0, sizeof ring);
		const struct ktest_mem_out before = ktest_mem_out();
		ktest_allocfail_nth(n);
		const int error = rt2560_alloc_tx_ring(&sc, &ring, 8);
		const u_int hit = ktest_allocfail_off();
		if (hit == 0) {
			KT_EXPECT_EQ(error, 0);
			KT_EXPECT_EQ(ring.count, 8);
			rt2560_free_tx_ring(&sc, &ring);
			KT_EXPECT_MEM_OUT(before);
			break;
		}
		failed++;
		KT_EXPECT_EQ(error, ENOMEM);
		rt2560_free_tx_ring(&sc, &ring);
		KT_EXPECT_MEM_OUT(before);
	}
	// The descriptors, their map, the slots and a map for each.
	KT_EXPECT(failed >= 3);
	KT_EXPECT_EQ(rt2560_detach(&sc), 0);
	ral_ap_down();
}

// The configuration word's fields, each with its neighbours set: RF code
// in bits 11-15, the radio switch in bit 10, LED mode in bits 6-8,
// receive and transmit antenna in bits 4-5 and 2-3, antennas in 0-1.
KTEST(rt2560, attach_decodes_each_field_of_the_configuration_word)
{
	const struct {
		uint16_t cfg;
		int rf, radio, led, rx, tx, nb;
	} rows[] = {
		{0xFFFF, 31, 1, 7, 3, 3, 3},
		{0x2000 | 0x0400 | 0x0140 | 0x0010 | 0x0008 | 0x0001, 4, 1, 5, 1, 2, 1},
		{0x1800 | 0x0080 | 0x0020 | 0x0004 | 0x0002, 3, 0, 2, 2, 1, 2},
	};
	for (const auto &r : rows) {
		hw_test_hook("ral.eeprom", 0x10 << 16 | r.cfg);
		const int error = ral_attach();
		hw_test_hook("ral.eeprom", -1);
		KT_ASSERT_EQ(error, 0);
		KT_EXPECT_EQ(sc.rf_rev, r.rf);
		KT_EXPECT_EQ(sc.hw_radio, r.radio);
		KT_EXPECT_EQ(sc.led_mode, r.led);
		KT_EXPECT_EQ(sc.rx_ant, r.rx);
		KT_EXPECT_EQ(sc.tx_ant, r.tx);
		KT_EXPECT_EQ(sc.nb_ant, r.nb);
		KT_EXPECT_EQ(rt2560_detach(&sc), 0);
	}
}

// An RT5222 radio declares the 5 GHz channels of its three bands, every
// fourth from 36 to 64, from 100 to 140 and from 149 to 161, each at
// 5000 + 5n MHz, and 802.11a rates; no channel between or past them, and
// another radio declares none.
KTEST(rt2560, an_rt5222_declares_its_three_5_ghz_bands)
{
	static const uint16_t radios[] = {RAL_RF_5222, RAL_RF_2525E};
	for (uint16_t rf : radios) {
		hw_test_hook("ral.eeprom", 0x10 << 16 | rf << 11);
		const int error = ral_attach();
		hw_test_hook("ral.eeprom", -1);
		KT_ASSERT_EQ(error, 0);
		const struct ieee80211com *ic = &sc.sc_ic;
		int declared = 0;
		for (int i = 15; i <= IEEE80211_CHAN_MAX; i++) {
			const bool in = rf == RAL_RF_5222 && i % 4 == (i >= 149 ? 1 : 0) &&
			    ((i >= 36 && i <= 64) || (i >= 100 && i <= 140) || (i >= 149 && i <= 161));
			KT_EXPECT_EQ(ic->ic_channels[i].ic_freq, in ? 5000 + 5 * i : 0);
			KT_EXPECT_EQ((ic->ic_channels[i].ic_flags & IEEE80211_CHAN_5GHZ) != 0, in);
			declared += in;
		}
		KT_EXPECT_EQ(declared, rf == RAL_RF_5222 ? 8 + 11 + 4 : 0);
		KT_EXPECT_EQ(ic->ic_sup_rates[IEEE80211_MODE_11A].rs_nrates, rf == RAL_RF_5222 ? 8 : 0);
		KT_EXPECT_EQ(rt2560_detach(&sc), 0);
	}
}

// Each 2 GHz channel's transmit power from its own EEPROM byte into the
// RF's register 1 (bits 7-11 of the word), capped at 31.
KTEST(rt2560, each_channel_takes_its_own_power_byte_capped_at_31)
{
	KT_ASSERT(ral_attach() == 0);
	for (int i = 0; i < 14; i++)
		sc.txpow[i] = (uint8_t)(2 * i + 1);
	sc.txpow[12] = 31;
	sc.txpow[13] = 40;
	static const int chans[] = {1, 2, 7, 12, 13, 14};
	for (int chan : chans) {
		const int64_t n0 = hw_test_hook("ral.rfn", 0);
		rt2560_set_chan(&sc, &sc.sc_ic.ic_channels[chan]);
		const int64_t n1 = hw_test_hook("ral.rfn", 0);
		const uint32_t want = chan == 14 ? 31u : (uint32_t)sc.txpow[chan - 1];
		int seen = 0;
		for (int64_t k = n0; k < n1; k++) {
			const uint32_t w = (uint32_t)hw_test_hook("ral.rf", k);
			if ((w & 3) != 1)
				continue;
			KT_EXPECT_EQ((w >> 9) & 0x1f, want);
			seen++;
		}
		KT_EXPECT(seen >= 1);
	}
	KT_EXPECT_EQ(rt2560_detach(&sc), 0);
}
