// The RT2661 chip core on its model, behind the tests' front end: the
// microcode each identifier loads (once, again only after a stop that
// disables), attach and initialisation, a station joining the test
// access point in the clear, with WEP and with CCMP, the rings' limits,
// RTS and protection, the status FIFO's results, and the rules of the
// statistics timer, the signal level and the beacon's ERP byte.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/errno.h"
#include "sys/firmload.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net80211/ieee80211_crypto.h"
#include "net80211/ieee80211_node.h"
#include "dev/ic/rt2661var.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_dma.h"
#include "tests/dev/ic/ralink/ral_env.h"
#include "tests/dev/ic/ralink/ral_regs.h"

// The firmware loader's part: the three microcode files, 2 KiB each.
struct firmware_handle {
	const char *name;
};

namespace {

struct firmware_handle fw_handle;
const char *fw_opened;
int fw_opens;
constexpr size_t FW_SIZE = 2048;

} // namespace

int
firmware_open(const char *dir, const char *name, firmware_handle_t *fhp)
{
	static const char *const files[] = {"ral-rt2561s", "ral-rt2561", "ral-rt2661"};
	if (strcmp(dir, "ral") != 0)
		return ENOENT;
	for (const char *f : files)
		if (strcmp(f, name) == 0) {
			fw_handle.name = f;
			fw_opened = f;
			fw_opens++;
			*fhp = &fw_handle;
			return 0;
		}
	return ENOENT;
}

int
firmware_close(firmware_handle_t)
{
	return 0;
}

uint64_t
firmware_get_size(firmware_handle_t)
{
	return FW_SIZE;
}

int
firmware_read(firmware_handle_t, uint64_t, void *buf, size_t len)
{
	for (size_t i = 0; i < len; i++)
		((uint8_t *)buf)[i] = (uint8_t)(i * 7);
	return 0;
}

void *
firmware_malloc(size_t n)
{
	return kmem_alloc(n, KM_NOSLEEP);
}

void
firmware_free(void *p, size_t n)
{
	kmem_free(p, n);
}

namespace {

struct rt2661_softc sc;
int disables;

void
disable_hook(struct rt2661_softc *)
{
	disables++;
}

int
attach(int id = 0x0401)
{
	memset(&sc, 0, sizeof(sc));
	sc.sc_dev = ral_boot("ral1", &sc);
	sc.sc_st = &ral_bst;
	sc.sc_sh = TRAL2_BASE;
	sc.sc_dmat = &tsup_dma_tag;
	sc.sc_disable = disable_hook;
	fw_opened = nullptr;
	fw_opens = 0;
	disables = 0;
	return rt2661_attach(&sc, id);
}

void
run(uint32_t ms)
{
	ral_run(ms, rt2661_intr, &sc);
}

struct ifnet *
ifp()
{
	return &sc.sc_ec.ec_if;
}

int
up()
{
	ifp()->if_flags |= IFF_UP;
	return rt2661_init(ifp());
}

bool
join(int cipher)
{
	const int error = attach();
	KT_EXPECT_EQ(error, 0);
	if (error != 0)
		return false;
	ral_start_ap(&sc.sc_ic, cipher >= 0);
	ral_key_pair(&sc.sc_ic, cipher, false);
	const int uperr = up();
	KT_EXPECT_EQ(uperr, 0);
	// One pass over 38 channels at 200 ms each.
	run(9000);
	const bool ok = sc.sc_ic.ic_state == IEEE80211_S_RUN;
	KT_EXPECT(ok);
	if (!ok) {
		rt2661_detach(&sc);
		ral_ap_down();
	}
	return ok;
}

void
done()
{
	KT_EXPECT_EQ(rt2661_detach(&sc), 0);
	ral_ap_down();
}

void
send(int len)
{
	ral_send(ifp(), sc.sc_ic.ic_myaddr, ral_ap.ar_ic.ic_myaddr, len);
}

} // namespace

KTEST(rt2661, each_identifier_loads_its_microcode_and_others_fail_with_eio)
{
	const struct {
		int id;
		const char *file;
	} cases[] = {{0x0301, "ral-rt2561s"}, {0x0302, "ral-rt2561"}, {0x0401, "ral-rt2661"},
	    {0x0201, nullptr}};
	for (const auto &c : cases) {
		KT_ASSERT(attach(c.id) == 0);
		const int64_t before = hw_test_hook("ral2.ucode", 0) >> 32;
		const int error = up();
		if (c.file != nullptr) {
			KT_EXPECT_EQ(error, 0);
			KT_EXPECT(fw_opened != nullptr && strcmp(fw_opened, c.file) == 0);
			const int64_t u = hw_test_hook("ral2.ucode", 0);
			KT_EXPECT_EQ(u >> 32, before + 1);
			KT_EXPECT_EQ(u & 0xffffffff, (int64_t)FW_SIZE);
			// The image as written at 0x4000.
			KT_EXPECT_EQ(hw_test_hook("ral2.mem", 0x4000 + 3), 21);
			KT_EXPECT(ifp()->if_flags & IFF_RUNNING);
		} else {
			KT_EXPECT_EQ(error, EIO);
			KT_EXPECT(strstr(ral_console(), "ral1: could not open microcode \n") != nullptr);
			KT_EXPECT(!(ifp()->if_flags & IFF_RUNNING));
		}
		KT_EXPECT_EQ(rt2661_detach(&sc), 0);
	}
}

KTEST(rt2661, microcode_loads_once_until_a_stop_with_disable)
{
	KT_ASSERT(attach() == 0);
	KT_ASSERT(up() == 0);
	KT_ASSERT(up() == 0);
	KT_EXPECT_EQ(fw_opens, 1);
	rt2661_stop(ifp(), 0);
	KT_ASSERT(up() == 0);
	KT_EXPECT_EQ(fw_opens, 1);
	rt2661_stop(ifp(), 1);
	KT_EXPECT_EQ(disables, 1);
	KT_ASSERT(up() == 0);
	KT_EXPECT_EQ(fw_opens, 2);
	KT_EXPECT_EQ(rt2661_detach(&sc), 0);
}

KTEST(rt2661, a_silent_8051_fails_initialisation)
{
	KT_ASSERT(attach() == 0);
	(void)hw_test_hook("ral2.mcudead", 1);
	KT_EXPECT_EQ(up(), EIO);
	KT_EXPECT(strstr(ral_console(), "timeout waiting for MCU to initialize\n") != nullptr);
	KT_EXPECT(strstr(ral_console(), "ral1: could not load 8051 microcode\n") != nullptr);
	KT_EXPECT_EQ(rt2661_detach(&sc), 0);
}

KTEST(rt2661, attach_and_init_program_the_chip_and_tune_channel_1)
{
	KT_ASSERT(attach() == 0);
	KT_EXPECT(strstr(ral_console(), "ral1: 802.11 address 02:52:41:4c:26:61\n") != nullptr);
	KT_EXPECT(strstr(ral_console(), "ral1: MAC/BBP RT2661D, RF RT5225\n") != nullptr);
	KT_EXPECT_EQ(sc.rf_rev, 1);
	KT_EXPECT_EQ(sc.txpow[0], -3);
	KT_EXPECT_EQ(sc.bbp_prom[2].reg, 0x50);
	KT_EXPECT_EQ(sc.bbp_prom[0].reg, 0);	// a word of 0 leaves the pair empty
	// Channels 1-14 on 2 GHz, none numbered 0.
	KT_EXPECT_EQ(sc.sc_ic.ic_channels[0].ic_flags, 0);
	KT_EXPECT_EQ(sc.sc_ic.ic_channels[0].ic_freq, 0);
	KT_EXPECT_EQ(sc.sc_ic.ic_channels[14].ic_freq, 2484);
	// RT5225: 5 GHz channels declared.
	KT_EXPECT(sc.sc_ic.ic_channels[36].ic_flags & IEEE80211_CHAN_5GHZ);
	KT_ASSERT(up() == 0);
	const uint32_t b = TRAL2_BASE;
	KT_EXPECT_EQ(ral_reg(b + 0x3400), (uint32_t)sc.txq[0].physaddr);
	KT_EXPECT_EQ(ral_reg(b + 0x3410), (uint32_t)sc.mgtq.physaddr);
	KT_EXPECT_EQ(ral_reg(b + 0x3450), (uint32_t)sc.rxq.physaddr);
	KT_EXPECT_EQ(ral_reg(b + 0x3418), 0x20202020u);
	KT_EXPECT_EQ(ral_reg(b + 0x341c), 0xe2020u);
	KT_EXPECT_EQ(ral_reg(b + 0x3454), 0x41040u);
	KT_EXPECT_EQ(ral_reg(b + 0x346c), 0xff10u);
	KT_EXPECT_EQ(ral_reg(b + 0x3458), 1u);
	KT_EXPECT_EQ(ral_reg(b + 0x300c), 0xff0000u | 0x6126u);
	KT_EXPECT_EQ(ral_reg(b + 0x3040) & 0xffff0000u, 0x026e0000u | 0x00100000u);
	KT_EXPECT_EQ(ral_reg(b + 0x3080) & 0x30000u, 0x10000u);
	// The defaults, then the EEPROM's pair.
	KT_EXPECT_EQ(hw_test_hook("ral2.bbp", 107), 0x04);
	KT_EXPECT_EQ(hw_test_hook("ral2.bbp", 0x50), 0x77);
	// Power bytes: channel 1 -3 (BBP94 3, power 0), channel 2 40 (BBP94
	// 15, power 31), channel 3 12 (BBP94 left as it was).
	const struct {
		int chan;
		uint32_t power;
		int bbp94;
		uint32_t r2, r3;
	} cases[] = {
		{1, 0, 3, 0x011e1, 0x30282},
		{2, 31, 15, 0x011e1, 0x30287},
		{3, 12, 15, 0x011e2, 0x30282},
		{14, 12, 15, 0x011e8, 0x30284},
	};
	for (const auto &c : cases) {
		const int64_t n0 = hw_test_hook("ral2.rfn", 0);
		rt2661_set_chan(&sc, &sc.sc_ic.ic_channels[c.chan]);
		KT_EXPECT_EQ(hw_test_hook("ral2.rfn", 0) - n0, 12);
		KT_EXPECT_EQ(hw_test_hook("ral2.bbp", 94), c.bbp94);
		const uint32_t want[4][2] = {{0, 0x00b33}, {2, c.r2}, {1, 0x1a014 | c.power << 7}, {3, c.r3}};
		for (int pass = 0; pass < 3; pass++)
			for (int i = 0; i < 4; i++) {
				const uint32_t v = want[i][1] | (pass == 1 && i == 2 ? 1u : 0u);
				KT_EXPECT_EQ(hw_test_hook("ral2.rf", n0 + 4 * pass + i),
				    (int64_t)(0x95000000u | v << 2 | want[i][0]));
			}
		// The last word of each register kept by its number.
		for (int i = 0; i < 4; i++)
			KT_EXPECT_EQ(sc.rf_regs[want[i][0]], want[i][1]);
	}
	KT_EXPECT_EQ(sc.sc_ic.ic_state, IEEE80211_S_SCAN);
	KT_EXPECT_EQ(rt2661_detach(&sc), 0);
}

// Initialisation and a stop each pulse the MAC and BBP resets (bits 0
// and 1) and leave both released: running, only host-ready (bit 2) is
// set; stopped, nothing.
KTEST(rt2661, init_and_stop_leave_the_resets_released)
{
	KT_ASSERT(attach() == 0);
	KT_ASSERT(up() == 0);
	KT_EXPECT_EQ(ral_reg(TRAL2_BASE + 0x3004), 4u);
	rt2661_stop(ifp(), 0);
	KT_EXPECT_EQ(ral_reg(TRAL2_BASE + 0x3004), 0u);
	KT_ASSERT(up() == 0);
	KT_EXPECT_EQ(ral_reg(TRAL2_BASE + 0x3004), 4u);
	KT_EXPECT_EQ(rt2661_detach(&sc), 0);
}

// An initialisation rewrites the BBP defaults, and then the band's values
// again, also for the channel tuned before: with an external LNA on
// 2 GHz, BBP17 stays 0x30 and BBP75/86/88 0x80 across a second one.
KTEST(rt2661, a_second_initialisation_sets_the_band_again)
{
	KT_ASSERT(attach() == 0);
	sc.ext_2ghz_lna = true;
	for (int round = 0; round < 2; round++) {
		KT_ASSERT(up() == 0);
		KT_EXPECT_EQ(hw_test_hook("ral2.bbp", 17), 0x30);
		KT_EXPECT_EQ(sc.bbp17, 0x30);
		static const int lna_regs[] = {75, 86, 88};
		for (int reg : lna_regs)
			KT_EXPECT_EQ(hw_test_hook("ral2.bbp", reg), 0x80);
		KT_EXPECT_EQ(hw_test_hook("ral2.bbp", 96), 0x58);
		KT_EXPECT_EQ(hw_test_hook("ral2.bbp", 97), 0x48);
	}
	KT_EXPECT_EQ(rt2661_detach(&sc), 0);
}

KTEST(rt2661, a_station_joins_and_passes_data_in_the_clear_with_wep_and_with_ccmp)
{
	const int ciphers[] = {-1, IEEE80211_CIPHER_WEP, IEEE80211_CIPHER_AES_CCM};
	for (int c : ciphers) {
		if (!join(c))
			continue;
		ral_exchange(&sc.sc_ic, c, "ral2.sent", "ral2.sent_fc", rt2661_intr, &sc);
		// Channel 6 of the access point, tuned with its own power byte.
		KT_EXPECT_EQ(sc.sc_curchan, &sc.sc_ic.ic_channels[6]);
		done();
	}
}

KTEST(rt2661, thirty_one_data_frames_fill_ring_0_and_the_next_waits)
{
	KT_ASSERT(join(-1));
	(void)hw_test_hook("ral2.hold", 1);
	const int64_t n0 = hw_test_hook("ral2.sent", 0);
	for (int i = 0; i < 33; i++)
		send(20);
	KT_EXPECT_EQ(sc.txq[0].queued, 31);
	KT_EXPECT(ifp()->if_flags & IFF_OACTIVE);
	KT_EXPECT_EQ(ifp()->if_snd.ifq_len, 2);
	(void)hw_test_hook("ral2.hold", 0);
	run(100);
	KT_EXPECT_EQ(hw_test_hook("ral2.sent", 0) - n0, 33);
	KT_EXPECT_EQ(sc.txq[0].queued, 0);
	KT_EXPECT_EQ(ral_ap.ar_rx_data, 33u);
	done();
}

KTEST(rt2661, rts_past_the_threshold_and_with_protection_on_ofdm_only)
{
	KT_ASSERT(join(-1));
	struct ieee80211com *ic = &sc.sc_ic;
	ic->ic_rtsthreshold = 100;
	ic->ic_fixed_rate = -1;
	struct ieee80211_node *ni = ic->ic_bss;
	// Frames of L = 24 + 8 + payload bytes; RTS when L + 4 > threshold.
	const struct {
		int payload;
		bool prot;
		uint8_t rate;	// the node's rate
		bool rts;
	} cases[] = {
		{96 - 32, false, 22, false},	// threshold - 4
		{97 - 32, false, 22, true},	// threshold - 3
		{10, true, 108, true},		// protection, OFDM
		{10, true, 22, false},		// protection, CCK
	};
	for (const auto &c : cases) {
		int idx = 0;
		for (int i = 0; i < ni->ni_rates.rs_nrates; i++)
			if ((ni->ni_rates.rs_rates[i] & IEEE80211_RATE_VAL) == c.rate)
				idx = i;
		ni->ni_txrate = idx;
		if (c.prot)
			ic->ic_flags |= IEEE80211_F_USEPROT;
		else
			ic->ic_flags &= ~IEEE80211_F_USEPROT;
		const int64_t n0 = hw_test_hook("ral2.sent", 0);
		ral_send(ifp(), ic->ic_myaddr, ral_ap.ar_ic.ic_myaddr, c.payload);
		run(10);
		const int64_t n = hw_test_hook("ral2.sent", 0) - n0;
		KT_EXPECT_EQ(n, c.rts ? 2 : 1);
		if (c.rts) {
			KT_EXPECT_EQ(hw_test_hook("ral2.sent_fc", n0) & 0xff, 0xb4);
			KT_EXPECT_EQ(hw_test_hook("ral2.sent_rate", n0), 2);
			KT_EXPECT_EQ(hw_test_hook("ral2.sent_flags", n0 + 1) & 0xc0, 0xc0);
		}
		KT_EXPECT_EQ(hw_test_hook("ral2.sent_rate", n0 + n - 1), c.rate);
	}
	ic->ic_flags &= ~IEEE80211_F_USEPROT;
	done();
}

KTEST(rt2661, transmit_status_results_feed_amrr_and_the_counters)
{
	KT_ASSERT(join(-1));
	(void)hw_test_hook("ral2.hold", 1);
	send(20);
	KT_ASSERT(sc.txq[0].queued == 1);
	struct rt2661_node *rn = (struct rt2661_node *)sc.txq[0].data[0].ni;
	KT_ASSERT(rn != nullptr);
	const u_int tx0 = rn->amn.amn_txcnt, retry0 = rn->amn.amn_retrycnt;
	const u_long oerr0 = ifp()->if_oerrors;
	// Result 6 (retry limit) for the frame on ring 0.
	(void)hw_test_hook("ral2.status", 1 | 6 << 1 | 7 << 4 | 0 << 8);
	run(1);
	KT_EXPECT_EQ(rn->amn.amn_txcnt, tx0 + 1);
	KT_EXPECT_EQ(rn->amn.amn_retrycnt, retry0 + 1);
	KT_EXPECT_EQ(ifp()->if_oerrors, oerr0 + 1);
	KT_EXPECT_EQ(sc.txq[0].queued, 0);
	KT_EXPECT_EQ(sc.txq[0].stat, 1);
	// A status for a slot without a node is passed over.
	(void)hw_test_hook("ral2.status", 1 | 0 << 8);
	run(1);
	KT_EXPECT_EQ(sc.txq[0].stat, 1);
	(void)hw_test_hook("ral2.hold", 0);
	done();
}

KTEST(rt2661, a_stated_length_past_the_cluster_is_dropped_and_counted)
{
	KT_ASSERT(attach() == 0);
	KT_ASSERT(up() == 0);
	const struct {
		uint32_t stated;
		bool dropped;
	} cases[] = {{2049, true}, {4000, true}, {2048, false}};
	int i = 0;
	for (const auto &c : cases) {
		const u_long before = ifp()->if_ierrors;
		(void)hw_test_hook("ral2.inject", c.stated);
		run(1);
		if (c.dropped)
			KT_EXPECT_EQ(ifp()->if_ierrors, before + 1);
		KT_EXPECT_EQ(sc.rxq.desc[i].flags & 1u, 1u);
		i++;
	}
	KT_EXPECT_EQ(sc.rxq.cur, 3);
	KT_EXPECT_EQ(rt2661_detach(&sc), 0);
}

KTEST(rt2661, the_rules_of_signal_sensitivity_and_the_erp_byte)
{
	// Raw 0x45 on 2 GHz without correction: LNA code 2, gain 5.
	KT_EXPECT_EQ(rt2661_get_rssi(0x45, false, 0), -64);
	KT_EXPECT_EQ(rt2661_get_rssi(0x45, true, 0), -76);
	KT_EXPECT_EQ(rt2661_get_rssi(0x25, false, 3), -51);
	KT_EXPECT_EQ(rt2661_get_rssi(0x05, false, 0), 10);
	const struct {
		uint8_t cur;
		int avg;
		uint32_t fcca;
		uint8_t want;
	} cases[] = {
		{60, -80, 300, 52},	// hi = max(32, 32 - 160 + 180) = 52
		{40, -80, 600, 41},
		{40, -80, 50, 39},
		{32, -80, 50, 32},	// not below lo
		{40, -30, 0, 0x60},
		{40, -50, 0, 0x20 + 32},
		{40, -60, 0, 0x20 + 16},
		{40, -70, 0, 0x20 + 8},
		{40, -100, 300, 32},	// hi clamps to lo
		// Each rule's bound, at and one past.
		{50, -35, 300, 0x60}, {50, -36, 300, 0x20 + 32},
		{50, -58, 300, 0x20 + 32}, {50, -59, 300, 0x20 + 16},
		{50, -66, 300, 0x20 + 16}, {50, -67, 300, 0x20 + 8},
		{50, -74, 300, 0x20 + 8}, {50, -75, 300, 50},
		{40, -80, 512, 40}, {40, -80, 513, 41}, {40, -80, 100, 40}, {40, -80, 99, 39},
		{52, -80, 300, 52}, {53, -80, 300, 52}, {52, -80, 600, 52}, {33, -80, 50, 32},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(rt2661_rx_sensitivity(c.cur, c.avg, c.fcca, 0x20), c.want);
	// A 6-byte SSID and 12 rates.
	KT_EXPECT_EQ(rt2661_erp_offset(true, 6, 12), 0x2c59u);
	KT_EXPECT_EQ(rt2661_erp_offset(false, 6, 12), 0x2c57u);
	KT_EXPECT(strcmp(rt2661_ucode_name(0x0301), "ral-rt2561s") == 0);
	KT_EXPECT(rt2661_ucode_name(0x0300) == nullptr);
}

// Joined on channel 6: the station's own address and the access point's
// in the address registers, the 2 GHz and preamble bits of TXRX_CSR4, and
// each management frame to the access point stating the time of its ACK
// at 1 Mb/s: the long preamble's 192 us, 14 bytes of 8 us and a SIFS.
KTEST(rt2661, joined_the_address_registers_and_the_ack_time_of_management_frames)
{
	KT_ASSERT(join(-1));
	const uint32_t b = TRAL2_BASE;
	KT_EXPECT_EQ(ral_reg(b + 0x3008), 0x4c415202u);
	KT_EXPECT_EQ(ral_reg(b + 0x300c) & 0xffffu, 0x6126u);
	const uint8_t *ap = ral_ap.ar_ic.ic_myaddr;
	KT_EXPECT_EQ(ral_reg(b + 0x3010), (uint32_t)ap[0] | (uint32_t)ap[1] << 8 |
	    (uint32_t)ap[2] << 16 | (uint32_t)ap[3] << 24);
	KT_EXPECT_EQ(ral_reg(b + 0x3014), 0x30000u | ap[4] | ap[5] << 8);
	KT_EXPECT(sc.sc_ic.ic_flags & IEEE80211_F_SHPREAMBLE);
	KT_EXPECT_EQ(ral_reg(b + 0x3050) & 0x7c0000u, 0x4c0000u);
	const int64_t n = hw_test_hook("ral2.sent", 0);
	int seen = 0;
	for (int64_t i = 0; i < n; i++) {
		const int64_t fc = hw_test_hook("ral2.sent_fc", i) & 0xff;
		if (fc != 0xb0 && fc != 0x00)
			continue;
		seen++;
		KT_EXPECT_EQ(hw_test_hook("ral2.sent_rate", i), 2);
		KT_EXPECT_EQ(hw_test_hook("ral2.sent_dur", i), 314);
	}
	KT_EXPECT_EQ(seen, 2);	// the authentication and the association request
	done();
}

// A change of band writes the band's baseband gains, 0x10 higher with an
// external low-noise amplifier (which also sets BBP 75, 86 and 88), the
// band's bit in PHY_CSR0 and its SIFS.
KTEST(rt2661, each_band_writes_its_baseband_gains_with_or_without_the_external_lna)
{
	KT_ASSERT(attach() == 0);
	KT_ASSERT(up() == 0);
	const struct {
		int chan;
		bool lna;
		int bbp17, bbp96, bbp104, bbp35;
		uint32_t band;
		int sifs;
	} rows[] = {
		{1, false, 0x20, 0x48, 0x2c, 0x50, 0x10000, 10},
		{1, true, 0x30, 0x58, 0x3c, 0x50, 0x10000, 10},
		{36, false, 0x28, 0x58, 0x38, 0x60, 0x20000, 16},
		{36, true, 0x38, 0x68, 0x48, 0x60, 0x20000, 16},
	};
	const uint32_t b = TRAL2_BASE;
	for (const auto &r : rows) {
		sc.ext_2ghz_lna = sc.ext_5ghz_lna = r.lna;
		sc.sc_curchan = nullptr;
		rt2661_set_chan(&sc, &sc.sc_ic.ic_channels[r.chan]);
		KT_EXPECT_EQ(sc.bbp17, r.bbp17);
		KT_EXPECT_EQ(hw_test_hook("ral2.bbp", 96), r.bbp96);
		KT_EXPECT_EQ(hw_test_hook("ral2.bbp", 104), r.bbp104);
		KT_EXPECT_EQ(hw_test_hook("ral2.bbp", 35), r.bbp35);
		KT_EXPECT_EQ(hw_test_hook("ral2.bbp", 97), r.bbp96 - (r.lna ? 0x10 : 0));
		KT_EXPECT_EQ(hw_test_hook("ral2.bbp", 98), r.bbp96 - (r.lna ? 0x10 : 0));
		if (r.lna) {
			KT_EXPECT_EQ(hw_test_hook("ral2.bbp", 75), 0x80);
			KT_EXPECT_EQ(hw_test_hook("ral2.bbp", 86), 0x80);
			KT_EXPECT_EQ(hw_test_hook("ral2.bbp", 88), 0x80);
		}
		KT_EXPECT_EQ(ral_reg(b + RT2661_PHY_CSR0) & 0x30000u, r.band);
		KT_EXPECT_EQ(sc.sifs, r.sifs);
	}
	KT_EXPECT_EQ(rt2661_detach(&sc), 0);
}

// The signal level from the raw byte: twice the gain (bits 0-4) plus the
// correction, less the LNA code's (bits 5-6) step for the band; bit 7
// is not part of it.
KTEST(rt2661, the_signal_level_of_each_lna_code_on_each_band)
{
	const struct {
		uint8_t raw;
		bool band5;
		int corr, want;
	} rows[] = {
		{0x05, false, 0, 10}, {0x05, true, 0, 10}, {0x00, false, -2, -2},
		{0x25, false, 3, -51}, {0x25, true, 0, -54},
		{0x45, false, 0, -64}, {0x45, true, 0, -76},
		{0x65, false, 0, -80}, {0x65, true, 0, -90},
		{0x9f, false, 0, 62}, {0xff, false, 0, -28}, {0xff, true, 1, -37},
	};
	for (const auto &r : rows)
		KT_EXPECT_EQ(rt2661_get_rssi(r.raw, r.band5, r.corr), r.want);
}

// Joined as a station: the basic rates of the network as the chip's rate
// bits (1, 2, 5.5, 11 Mb/s, then the OFDM rates from 6 up),
// and the beacon register's interval in 1/16 TU with TSF counting and
// station sync (no beacons of its own, no beacon-time register write).
KTEST(rt2661, joined_the_basic_rate_bits_and_the_beacon_register)
{
	KT_ASSERT(join(-1));
	struct ieee80211_node *ni = sc.sc_ic.ic_bss;
	// Basic: 1, 2, 6 and 12 Mb/s (bits 0, 1, 4 and 6).
	static const uint8_t rates[8] = {0x82, 0x84, 0x0b, 0x16, 0x8c, 0x12, 0x98, 0x6c};
	ni->ni_rates.rs_nrates = 8;
	memcpy(ni->ni_rates.rs_rates, rates, 8);
	KT_EXPECT_EQ(sc.sc_ic.ic_newstate(&sc.sc_ic, IEEE80211_S_RUN, -1), 0);
	const uint32_t want = 0x53;
	KT_EXPECT_EQ(ral_reg(TRAL2_BASE + (uint32_t)RT2661_TXRX_CSR5), want);
	KT_EXPECT_EQ(ral_reg(TRAL2_BASE + (uint32_t)RT2661_TXRX_CSR9) & 0xffffffu,
	    (uint32_t)ni->ni_intval << 4 | 0x10000 | 0x80000 | 0x20000);
	KT_EXPECT_EQ(ral_reg(TRAL2_BASE + (uint32_t)RT2661_TXRX_CSR10), 0u);
	done();
}

// As an access point of its own: the beacon's descriptor and frame in
// beacon memory, the beacon-time register, and beacons generated with
// TSF counting (bits 16, 19, 20 and the interval).
KTEST(rt2661, an_access_point_writes_its_beacon_and_beacon_registers)
{
	KT_ASSERT(attach() == 0);
	struct ieee80211com *ic = &sc.sc_ic;
	ic->ic_opmode = IEEE80211_M_HOSTAP;
	ic->ic_des_esslen = 4;
	memcpy(ic->ic_des_essid, "zap0", 4);
	ic->ic_des_chan = &ic->ic_channels[3];
	KT_ASSERT(up() == 0);
	run(100);
	KT_ASSERT_EQ(ic->ic_state, IEEE80211_S_RUN);
	const struct ieee80211_node *ni = ic->ic_bss;
	KT_EXPECT_EQ(ral_reg(TRAL2_BASE + (uint32_t)RT2661_TXRX_CSR10), 0x1008u);
	KT_EXPECT_EQ(ral_reg(TRAL2_BASE + (uint32_t)RT2661_TXRX_CSR9) & 0xffffffu,
	    (uint32_t)ni->ni_intval << 4 | 0x10000 | 0x80000 | 0x100000 | 0x40000);
	// The frame after its 24-byte descriptor: a beacon from our address.
	const uint32_t f = RT2661_HW_BEACON_BASE + 24;
	KT_EXPECT_EQ(hw_test_hook("ral2.mem", f), 0x80);
	for (int i = 0; i < 6; i++)
		KT_EXPECT_EQ(hw_test_hook("ral2.mem", f + 10 + (uint32_t)i), ic->ic_myaddr[i]);
	// The SSID element after the fixed fields.
	KT_EXPECT_EQ(hw_test_hook("ral2.mem", f + 36), 0);
	KT_EXPECT_EQ(hw_test_hook("ral2.mem", f + 37), 4);
	KT_EXPECT_EQ(hw_test_hook("ral2.mem", f + 38), 'z');
	// The descriptor states the frame's length (bits 16-27 of word 0).
	uint32_t w0 = 0;
	for (uint32_t i = 0; i < 4; i++)
		w0 |= (uint32_t)hw_test_hook("ral2.mem", RT2661_HW_BEACON_BASE + i) << (8 * i);
	KT_EXPECT(((w0 >> 16) & 0xfff) > 38);
	KT_EXPECT_EQ(rt2661_detach(&sc), 0);
}

// The interface flags by request: promiscuous clears the drop-others bit
// of the receive filter, not promiscuous sets it; down and running stops
// (disabling), up and not running initialises.
KTEST(rt2661, interface_flags_set_the_filter_stop_and_start)
{
	KT_ASSERT(attach() == 0);
	KT_ASSERT(up() == 0);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	const struct {
		short flags;
		bool running;
		int drop_bit;	// -1 not looked at
		int disables;
	} rows[] = {
		{IFF_UP | IFF_PROMISC, true, 0, 0},
		{IFF_UP, true, 1, 0},
		{0, false, -1, 1},
		{IFF_UP, true, 1, 1},
	};
	uint32_t filter[4] = {};
	int row = 0;
	for (const auto &r : rows) {
		// Promiscuous is the kernel's flag, not the request's.
		ifp()->if_flags = (ifp()->if_flags & ~IFF_PROMISC) | (r.flags & IFF_PROMISC);
		ifr.ifr_flags = (short)(r.flags & ~IFF_PROMISC);
		KT_EXPECT_EQ(ifp()->if_ioctl(ifp(), SIOCSIFFLAGS, &ifr), 0);
		KT_EXPECT_EQ((ifp()->if_flags & IFF_RUNNING) != 0, r.running);
		if (r.drop_bit >= 0)
			KT_EXPECT_EQ((ral_reg(TRAL2_BASE + (uint32_t)RT2661_TXRX_CSR0) & 0x100000u) != 0,
			    (r.drop_bit == 1));
		filter[row++] = ral_reg(TRAL2_BASE + (uint32_t)RT2661_TXRX_CSR0);
		KT_EXPECT_EQ(disables, r.disables);
	}
	// Only that bit differs.
	KT_EXPECT_EQ(filter[0] ^ filter[1], 0x100000u);
	KT_EXPECT_EQ(rt2661_detach(&sc), 0);
}

// The interrupt handler says whether anything was pending: nothing, once
// the chip is quiet, or it is not running (its sources then masked).
KTEST(rt2661, the_interrupt_handler_claims_only_what_was_pending)
{
	KT_ASSERT(attach() == 0);
	KT_ASSERT(up() == 0);
	run(50);
	KT_EXPECT_EQ(rt2661_intr(&sc), 0);
	(void)hw_test_hook("ral2.inject", 100);
	KT_EXPECT_EQ(rt2661_intr(&sc), 1);
	rt2661_stop(ifp(), 0);
	KT_EXPECT_EQ(rt2661_intr(&sc), 0);
	KT_EXPECT_EQ(ral_reg(TRAL2_BASE + (uint32_t)RT2661_INT_MASK), 0xffffff7fu);
	KT_EXPECT_EQ(ral_reg(TRAL2_BASE + (uint32_t)RT2661_MCU_INT_MASK), 0xffffffffu);
	KT_EXPECT_EQ(rt2661_detach(&sc), 0);
}

// A stop takes back every frame the held transmitter had, hands every
// receive descriptor to the chip, and leaves the receiver off and every
// interrupt masked.
KTEST(rt2661, a_stop_empties_the_rings_and_masks_the_chip)
{
	KT_ASSERT(join(-1));
	(void)hw_test_hook("ral2.hold", 1);
	for (int i = 0; i < 5; i++)
		send(20);
	KT_EXPECT_EQ(sc.txq[0].queued, 5);
	rt2661_stop(ifp(), 0);
	for (const auto &q : sc.txq) {
		for (int i = 0; i < q.count; i++)
			KT_EXPECT_EQ(q.desc[i].flags, 0u);
		KT_EXPECT_EQ(q.queued, 0);
		KT_EXPECT_EQ(q.cur, 0);
		KT_EXPECT_EQ(q.next, 0);
		KT_EXPECT_EQ(q.stat, 0);
	}
	for (int i = 0; i < sc.mgtq.count; i++)
		KT_EXPECT_EQ(sc.mgtq.desc[i].flags, 0u);
	for (int i = 0; i < sc.rxq.count; i++)
		KT_EXPECT_EQ(sc.rxq.desc[i].flags, (uint32_t)RT2661_RX_BUSY);
	KT_EXPECT_EQ(sc.rxq.cur, 0);
	const uint32_t b = TRAL2_BASE;
	KT_EXPECT_EQ(ral_reg(b + (uint32_t)RT2661_TXRX_CSR0) & 0x10000u, 0x10000u);
	KT_EXPECT_EQ(ral_reg(b + (uint32_t)RT2661_INT_MASK), 0xffffff7fu);
	KT_EXPECT_EQ(ral_reg(b + (uint32_t)RT2661_MCU_INT_MASK), 0xffffffffu);
	KT_EXPECT_EQ(ifp()->if_flags & (IFF_RUNNING | IFF_OACTIVE), 0);
	(void)hw_test_hook("ral2.hold", 0);
	done();
}

// The EEPROM's configuration words as attach reads them: RF code in bits
// 11-15, the radio switch in bit 10, receive and transmit antenna in bits
// 4-5 and 2-3, the antenna count in bits 0-1; external LNAs in bits 4 and
// 6 of word 0x11, each taking 14 from its band's RSSI correction (words
// 0x4d and 0x4e, 0xff none); RF programming and frequency in word 0x2f;
// the power table high byte first; baseband pairs but for 0 and 0xffff.
KTEST(rt2661, attach_decodes_each_field_of_the_eeprom)
{
	const struct {
		uint16_t w10, w11, w4d, w4e, w2f;
		int rf, radio, rx, tx, nb;
		bool lna2, lna5;
		int corr2, corr5, rfprog, rffreq;
	} rows[] = {
		{0x0802, 0x00A1, 0xffff, 0xffff, 0xffff, 1, 0, 0, 0, 2, false, false, 0, 0, 0, 0},
		{0x2c00 | 0x0400 | 0x0030 | 0x0004 | 0x0001, 0x0010, 0x0005, 0x00fe, 0x0233,
		    5, 1, 3, 1, 1, true, false, 5 - 14, -2, 2, 0x33},
		{0x1000 | 0x0020 | 0x000c | 0x0003, 0x0040, 0x00ff, 0x0007, 0x01ff,
		    2, 0, 2, 3, 3, false, true, 0, 7 - 14, 1, 0},
		{0x0802, 0x0050, 0x0003, 0x0004, 0xff12, 1, 0, 0, 0, 2, true, true, 3 - 14, 4 - 14, 0, 0x12},
	};
	for (const auto &r : rows) {
		hw_test_hook("ral2.eeprom", 0x10 << 16 | r.w10);
		hw_test_hook("ral2.eeprom", 0x11 << 16 | r.w11);
		hw_test_hook("ral2.eeprom", 0x4d << 16 | r.w4d);
		hw_test_hook("ral2.eeprom", 0x4e << 16 | r.w4e);
		hw_test_hook("ral2.eeprom", 0x2f << 16 | r.w2f);
		hw_test_hook("ral2.eeprom", 0x13 << 16 | 0xffff);
		hw_test_hook("ral2.eeprom", 0x22 << 16 | 0x4411);
		hw_test_hook("ral2.eeprom", 0x23 << 16 | 0x05fb);
		hw_test_hook("ral2.eeprom", 0x35 << 16 | 0x7f80);
		const int error = attach();
		hw_test_hook("ral2.eeprom", -1);
		KT_ASSERT_EQ(error, 0);
		KT_EXPECT_EQ(sc.rf_rev, r.rf);
		KT_EXPECT_EQ(sc.hw_radio, r.radio);
		KT_EXPECT_EQ(sc.rx_ant, r.rx);
		KT_EXPECT_EQ(sc.tx_ant, r.tx);
		KT_EXPECT_EQ(sc.nb_ant, r.nb);
		KT_EXPECT_EQ(sc.ext_2ghz_lna, r.lna2);
		KT_EXPECT_EQ(sc.ext_5ghz_lna, r.lna5);
		KT_EXPECT_EQ(sc.rssi_2ghz_corr, r.corr2);
		KT_EXPECT_EQ(sc.rssi_5ghz_corr, r.corr5);
		KT_EXPECT_EQ(sc.rfprog, r.rfprog);
		KT_EXPECT_EQ(sc.rffreq, r.rffreq);
		// Power words: entry 0 from the high byte of word 0x23, the
		// last two from word 0x35.
		KT_EXPECT_EQ(sc.txpow[0], 5);
		KT_EXPECT_EQ(sc.txpow[1], -5);
		KT_EXPECT_EQ(sc.txpow[36], 127);
		KT_EXPECT_EQ(sc.txpow[37], -128);
		// Baseband pairs: word 0x13 of all ones skipped, the last (0x22) kept.
		KT_EXPECT_EQ(sc.bbp_prom[0].reg, 0);
		KT_EXPECT_EQ(sc.bbp_prom[15].reg, 0x44);
		KT_EXPECT_EQ(sc.bbp_prom[15].val, 0x11);
		done();
	}
}

// A channel's transmit power at each bound: 0 to 31 goes into the RF
// word as it is with BBP register 94 left alone; below 0 the RF power is
// 0 and BBP 94 takes 6 less the shortfall; above 31 the RF power is 31
// and BBP 94 takes 6 more the excess.
KTEST(rt2661, the_transmit_power_at_each_bound_of_the_rf_word)
{
	KT_ASSERT(attach() == 0);
	KT_ASSERT(up() == 0);
	static const struct {
		int8_t p;
		uint32_t power;
		int bbp94;	// after the change
	} cases[] = {
		{-1, 0, 5}, {0, 0, 5}, {1, 1, 5}, {30, 30, 5}, {31, 31, 5}, {32, 31, 7}, {-6, 0, 0},
		{40, 31, 15},
	};
	for (const auto &c : cases) {
		sc.txpow[0] = c.p;
		const int64_t n0 = hw_test_hook("ral2.rfn", 0);
		rt2661_set_chan(&sc, &sc.sc_ic.ic_channels[1]);
		KT_ASSERT_EQ(hw_test_hook("ral2.rfn", 0) - n0, 12);
		for (int pass = 0; pass < 3; pass++) {
			const uint32_t w = (uint32_t)hw_test_hook("ral2.rf", n0 + 4 * pass + 2);
			KT_EXPECT_EQ(w & 3, 1u);
			KT_EXPECT_EQ((w >> 9) & 0x1f, c.power);
		}
		KT_EXPECT_EQ(hw_test_hook("ral2.bbp", 94), c.bbp94);
	}
	KT_EXPECT_EQ(rt2661_detach(&sc), 0);
}

// The 8051's wake-up interrupt (cause 0x100): the handler claims it,
// acknowledges it, writes the wake-up registers by their values and, when
// the mailbox is free (bit 24 clear), posts the wake-up command 0xb1 with
// the mailbox's owner bits; a busy mailbox is left alone, and another
// cause wakes nothing.
KTEST(rt2661, the_mcu_wakeup_writes_its_registers_and_posts_its_command)
{
	KT_ASSERT(attach() == 0);
	KT_ASSERT(up() == 0);
	run(20);
	const uint32_t b = TRAL2_BASE;
	// Init opens every one of the 8051's causes.
	KT_EXPECT_EQ(ral_reg(b + RT2661_MCU_INT_MASK), 0u);
	static const struct {
		uint32_t cause, mailbox;
		bool wakes, posts;
	} cases[] = {
		{0x100, 0, true, true},
		{0x100, 0x01000000, true, false},
		{0x100, 0x00000001, true, true},	// only bit 24 says busy
		{0x001, 0, false, false},		// a command done is no wake-up
	};
	for (const auto &c : cases) {
		static const uint32_t regs[] = {0x302c, 0x0010, 0x3498, 0x001c, RT2661_MCU_CMD};
		for (uint32_t r : regs)
			(void)hw_test_hook("ral2.set", (int64_t)r << 32);
		(void)hw_test_hook("ral2.set", (int64_t)RT2661_H2M_MAILBOX << 32 | c.mailbox);
		(void)hw_test_hook("ral2.mcu_raise", c.cause);
		KT_EXPECT_EQ(rt2661_intr(&sc), 1);
		KT_EXPECT_EQ(ral_reg(b + RT2661_MCU_INT_SOURCE) & c.cause, 0u);
		KT_EXPECT_EQ(ral_reg(b + 0x302c), c.wakes ? 0x50000u : 0u);
		KT_EXPECT_EQ(ral_reg(b + 0x0010), c.wakes ? 7u : 0u);
		KT_EXPECT_EQ(ral_reg(b + 0x3498), c.wakes ? 0x18u : 0u);
		KT_EXPECT_EQ(ral_reg(b + 0x001c), c.wakes ? 0x20u : 0u);
		KT_EXPECT_EQ(ral_reg(b + RT2661_H2M_MAILBOX), c.posts ? 0x01ff0000u : c.mailbox);
		KT_EXPECT_EQ(ral_reg(b + RT2661_MCU_CMD), c.posts ? 0xb1u : 0u);
	}
	KT_EXPECT_EQ(rt2661_detach(&sc), 0);
}

// An 802.11g access point's beacon: the chip memory byte the driver keeps
// for the ERP element is that element's value (after its id 42 and length
// 1), and each beacon expiry rewrites it with the protection bit (0x02)
// as the network uses protection or not.
KTEST(rt2661, each_beacon_expiry_writes_the_erp_byte_of_the_beacon)
{
	KT_ASSERT(attach() == 0);
	struct ieee80211com *ic = &sc.sc_ic;
	ic->ic_opmode = IEEE80211_M_HOSTAP;
	ic->ic_des_esslen = 4;
	memcpy(ic->ic_des_essid, "zap0", 4);
	ic->ic_des_chan = &ic->ic_channels[3];
	KT_ASSERT(up() == 0);
	run(100);
	KT_ASSERT_EQ(ic->ic_state, IEEE80211_S_RUN);
	KT_ASSERT_EQ(ic->ic_curmode, IEEE80211_MODE_11G);
	const uint32_t erp = sc.erp_csr;
	KT_ASSERT(erp > RT2661_HW_BEACON_BASE + 24);
	KT_EXPECT_EQ(hw_test_hook("ral2.mem", erp - 2), 42);
	KT_EXPECT_EQ(hw_test_hook("ral2.mem", erp - 1), 1);
	static const bool prot[] = {true, false, true};
	for (const bool p : prot) {
		if (p)
			ic->ic_flags |= IEEE80211_F_USEPROT;
		else
			ic->ic_flags &= ~IEEE80211_F_USEPROT;
		(void)hw_test_hook("ral2.mcu_raise", 0x200);
		KT_EXPECT_EQ(rt2661_intr(&sc), 1);
		KT_EXPECT_EQ(hw_test_hook("ral2.mem", erp), p ? 0x02 : 0x00);
	}
	KT_EXPECT_EQ(rt2661_detach(&sc), 0);
}
