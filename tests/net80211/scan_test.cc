// Scanning: the channel walk, BSSs recorded from beacons and probe
// responses, the choice among candidates, joining, creating an IBSS or an
// access point's BSS, and rate fixing.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/net80211/wlan_env.h"

namespace {

// One radio and one state log serve every test. Each test calls radio() for a configured ic, feeds
// it access points through heard(), drives the scan code directly, and then reads the result from
// ic, the node table, the log or the counters. Nothing here waits on a timer: a pass moves only
// when the test calls ieee80211_next_scan() or ieee80211_end_scan().
struct test_radio tr;
enum ieee80211_state states[64];
int nstates;

// Stands in for the driver's state handler: it logs the requested state and stores it in ic_state,
// so the scan code sees the transition as done, but no authentication or other work follows from
// it.
int
record_state(struct ieee80211com *ic, enum ieee80211_state s, int)
{
	// A 65th transition is dropped from the log but still takes effect in ic_state, so a test that
	// reads the last entry must stay within 64.
	if (nstates < 64)
		states[nstates++] = s;
	ic->ic_state = s;
	return 0;
}

// Attaches the shared radio in the given mode and puts record_state in place of the state handler.
// The log and the management frame count are cleared last, so a test counts only what it causes
// itself.
struct ieee80211com *
radio(enum ieee80211_opmode mode, uint32_t options = 0)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, IEEE80211_C_IBSS | IEEE80211_C_HOSTAP,
	    options);
	ic->ic_opmode = mode;
	ic->ic_newstate = record_state;
	nstates = 0;
	test_mgtq_frames = 0;
	return ic;
}

// A beacon or probe response from AP n on channel chan.
void
heard(struct ieee80211com *ic, int n, u_int chan, int rssi, const char *ssid, int subtype,
    const uint8_t *rates, uint16_t capinfo = IEEE80211_CAPINFO_ESS)
{
	// Both the transmitter (address 2) and the BSSID (address 3) are AP n. A test that needs a
	// sender inside another's BSS has to change ni_bssid afterwards.
	struct ieee80211_frame wh;
	memset(&wh, 0, sizeof(wh));
	wh.i_fc[0] = (uint8_t)(IEEE80211_FC0_TYPE_MGT | subtype);
	test_mac(wh.i_addr2, n);
	test_mac(wh.i_addr3, n);
	// An SSID element is its id 0, a length and the bytes, so ssid may have at most 32 characters.
	// An empty string gives length 0, which is how a hidden name looks.
	uint8_t ssidie[2 + 32];
	ssidie[0] = 0;
	ssidie[1] = (uint8_t)strlen(ssid);
	memcpy(ssidie + 2, ssid, ssidie[1]);
	// Rates count in units of 500 kb/s and the top bit marks a basic rate: 0x82 is basic 2, or 1
	// Mb/s. Without a list from the caller the AP is 11g, with eight rates here and four more in
	// the extended element, up to 108 (54 Mb/s).
	static const uint8_t rates_g[] = {1, 8, 0x82, 0x84, 0x8b, 0x96, 12, 18, 24, 36};
	static const uint8_t xrates_g[] = {50, 4, 48, 72, 96, 108};
	struct ieee80211_scanparams sp;
	memset(&sp, 0, sizeof(sp));
	sp.capinfo = capinfo;
	sp.chan = (uint8_t)chan;
	sp.bchan = (uint8_t)chan;
	sp.bintval = 100;
	sp.ssid = ssidie;
	sp.rates = rates != nullptr ? (uint8_t *)rates : (uint8_t *)rates_g;
	sp.xrates = rates != nullptr ? nullptr : (uint8_t *)xrates_g;
	// The frame is heard on the current channel, so each call also moves ic_curchan. A test that
	// cares where the radio stands must set it again afterwards.
	ic->ic_curchan = &ic->ic_channels[chan];
	ieee80211_add_scan(ic, &sp, &wh, subtype, rssi, 0);
}

// An 11b AP: its top rate is 22 (11 Mb/s), against 108 for the default set.
const uint8_t rates_b[] = {1, 4, 0x82, 0x84, 0x8b, 0x96};

// Looks up AP n in the scan table, or gives null if it was not recorded. The reference taken by
// the lookup is dropped at once, so the pointer is borrowed: it holds only as long as the table
// keeps the node, and the tests can compare ni_refcnt without counting this lookup.
struct ieee80211_node *
scanned(struct ieee80211com *ic, int n)
{
	uint8_t mac[6];
	test_mac(mac, n);
	struct ieee80211_node *ni = ieee80211_find_node(&ic->ic_scan, mac);
	if (ni != nullptr)
		ieee80211_free_node(ni);
	return ni;
}

// test_mac() puts n in the last byte of the address, so this tells which AP was joined.
uint8_t
bss_last_byte(struct ieee80211com *ic)
{
	return ic->ic_bss->ni_macaddr[5];
}

} // namespace

KTEST(ieee80211_scan, candidates_rank_by_rate_near_and_by_signal_apart)
{
	struct {
		int rssi_a, rssi_b;
		bool a_is_g, b_is_g;
		int winner;
	} const cases[] = {
		{40, 43, true, false, 1},	// near: the higher rate
		{43, 40, false, true, 2},
		{40, 50, true, false, 2},	// apart: the stronger signal
		{50, 40, false, true, 1},
		{40, 43, true, true, 2},	// near, same rates and band: the signal
		{40, 40, false, false, 1},	// a complete tie: the first heard stays
	};
	// Each case attaches afresh and detaches at the end, so candidates of one case do not compete
	// in the next.
	for (const auto &c : cases) {
		struct ieee80211com *ic = radio(IEEE80211_M_STA);
		heard(ic, 1, 1, c.rssi_a, "net", IEEE80211_FC0_SUBTYPE_BEACON,
		    c.a_is_g ? nullptr : rates_b);
		heard(ic, 2, 6, c.rssi_b, "net", IEEE80211_FC0_SUBTYPE_BEACON,
		    c.b_is_g ? nullptr : rates_b);
		ieee80211_end_scan(ic);
		KT_EXPECT_EQ(bss_last_byte(ic), c.winner);
		KT_EXPECT_EQ(nstates, 1);
		KT_EXPECT_EQ(states[0], IEEE80211_S_AUTH);
		// The second heard() left the radio on channel 6, so when AP 1 wins the join itself must
		// have brought it back to channel 1.
		KT_EXPECT_EQ(ic->ic_curchan, &ic->ic_channels[c.winner == 1 ? 1 : 6]);
		ieee80211_ifdetach(ic);
	}
}

KTEST(ieee80211_scan, a_5ghz_channel_wins_between_equal_rates)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA, TR_5GHZ);
	static const uint8_t rates_a[] = {1, 8, 0x8c, 18, 0x98, 36, 0xb0, 72, 96, 108};
	static const uint8_t rates_g[] = {1, 8, 0x82, 0x84, 0x8b, 0x96, 12, 24, 48, 108};
	// Both lists end at 108, so the rates tie. The 2.4 GHz AP is even stronger by one, 41 to 40,
	// and must still lose.
	heard(ic, 1, 6, 41, "net", IEEE80211_FC0_SUBTYPE_BEACON, rates_g);
	heard(ic, 2, 36, 40, "net", IEEE80211_FC0_SUBTYPE_BEACON, rates_a);
	ieee80211_end_scan(ic);
	KT_EXPECT_EQ(bss_last_byte(ic), 2);
	KT_EXPECT_EQ(ic->ic_curmode, IEEE80211_MODE_11A);
}

KTEST(ieee80211_scan, a_hidden_ssid_keeps_the_learned_one)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	heard(ic, 1, 3, 30, "", IEEE80211_FC0_SUBTYPE_BEACON, nullptr);
	struct ieee80211_node *ni = scanned(ic, 1);
	KT_ASSERT(ni != nullptr);
	KT_EXPECT_EQ(ni->ni_esslen, 0);
	heard(ic, 1, 3, 30, "learned", IEEE80211_FC0_SUBTYPE_PROBE_RESP, nullptr);
	KT_EXPECT_EQ(ni->ni_esslen, 7);
	// Once a name is known, neither an empty beacon nor one with another name replaces it. Only
	// the probe response further down does.
	heard(ic, 1, 3, 30, "", IEEE80211_FC0_SUBTYPE_BEACON, nullptr);
	heard(ic, 1, 3, 30, "other", IEEE80211_FC0_SUBTYPE_BEACON, nullptr);
	KT_EXPECT_EQ(ni->ni_esslen, 7);
	KT_EXPECT_EQ(memcmp(ni->ni_essid, "learned", 7), 0);
	heard(ic, 1, 3, 30, "new", IEEE80211_FC0_SUBTYPE_PROBE_RESP, nullptr);
	KT_EXPECT_EQ(ni->ni_esslen, 3);
	// Comparing seven bytes, not three, shows that the tail of the longer old name was cleared.
	KT_EXPECT_EQ(memcmp(ni->ni_essid, "new\0\0\0\0", 7), 0);
	// The rates sorted, the channel the announced one, one node for all.
	KT_EXPECT_EQ(ni->ni_rates.rs_nrates, 12);
	// As received, index 3 held 0x96 (22). Sorted by value without the basic bit the list runs 2,
	// 4, 11, 12, 18, 22 and on, so 12 stands there, and 108 from the extended element comes last.
	KT_EXPECT_EQ(ni->ni_rates.rs_rates[3] & IEEE80211_RATE_VAL, 12);
	KT_EXPECT_EQ(ni->ni_rates.rs_rates[11], 108);
	KT_EXPECT_EQ(ni->ni_chan, &ic->ic_channels[3]);
	KT_EXPECT_EQ(ni->ni_refcnt, 1u);
}

// The result is a bit mask with one bit per cause, and 0 is a match. Each step repairs the
// previous mismatch before it makes the next, so exactly one bit is expected at a time.
KTEST(ieee80211_scan, match_failures_name_their_causes)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	heard(ic, 1, 3, 30, "net", IEEE80211_FC0_SUBTYPE_BEACON, nullptr);
	struct ieee80211_node *ni = scanned(ic, 1);
	KT_ASSERT(ni != nullptr);
	KT_EXPECT_EQ(ieee80211_match_bss(ic, ni), 0);
	ni->ni_capinfo = IEEE80211_CAPINFO_IBSS;
	KT_EXPECT_EQ(ieee80211_match_bss(ic, ni), 0x02);
	ni->ni_capinfo = IEEE80211_CAPINFO_ESS | IEEE80211_CAPINFO_PRIVACY;
	KT_EXPECT_EQ(ieee80211_match_bss(ic, ni), 0x04);
	// The privacy setting of station and AP must agree. It stays on from here, which is why the
	// debug line at the end shows "wep".
	ic->ic_flags |= IEEE80211_F_PRIVACY;
	KT_EXPECT_EQ(ieee80211_match_bss(ic, ni), 0);
	ic->ic_des_esslen = 3;
	// The same length as "net" with a different last letter, so the bytes must be compared and not
	// just the length.
	memcpy(ic->ic_des_essid, "nex", 3);
	KT_EXPECT_EQ(ieee80211_match_bss(ic, ni), 0x10);
	memcpy(ic->ic_des_essid, "net", 3);
	ic->ic_flags |= IEEE80211_F_DESBSSID;
	test_mac(ic->ic_des_bssid, 2);
	KT_EXPECT_EQ(ieee80211_match_bss(ic, ni), 0x20);
	ic->ic_flags &= ~IEEE80211_F_DESBSSID;
	ic->ic_des_chan = &ic->ic_channels[4];
	KT_EXPECT_EQ(ieee80211_match_bss(ic, ni), 0x01);
	ic->ic_des_chan = IEEE80211_CHAN_ANYC;
	ni->ni_fails = 2;
	KT_EXPECT_EQ(ieee80211_match_bss(ic, ni), 0x40);
	ni->ni_fails = 0;
	// A basic rate the station cannot do.
	ni->ni_rates.rs_nrates = 1;
	// 44 is 22 Mb/s, which the station's set lacks. As the list is cut to this one entry, no
	// usable rate remains.
	ni->ni_rates.rs_rates[0] = 0x80 | 44;
	KT_EXPECT_EQ(ieee80211_match_bss(ic, ni), 0x08);
	// With scan debugging, one line per node.
	ni->ni_rates.rs_nrates = 1;
	// Basic 2, printed as 1M in the expected line.
	ni->ni_rates.rs_rates[0] = 0x82;
	ic->ic_debug = IEEE80211_MSG_SCAN;
	test_console_reset();
	KT_EXPECT_EQ(ieee80211_match_bss(ic, ni), 0);
	KT_EXPECT_STREQ(test_console(),
	    " + 02:00:00:00:00:01 02:00:00:00:00:01    3   +30  1M   ess  wep  \"net\"\n");
}

KTEST(ieee80211_scan, a_desired_channel_limits_the_pass)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	// With a desired channel the scan set holds that channel alone, so every pass is one stop
	// long.
	ic->ic_des_chan = &ic->ic_channels[6];
	ieee80211_begin_scan(ic, 1);
	KT_EXPECT_EQ(nstates, 1);
	KT_EXPECT_EQ(ic->ic_curchan, &ic->ic_channels[6]);
	KT_EXPECT((ic->ic_flags & (IEEE80211_F_SCAN | IEEE80211_F_ASCAN)) ==
	    (IEEE80211_F_SCAN | IEEE80211_F_ASCAN));
	KT_EXPECT_EQ(ic->ic_stats.is_scan_active, 1u);
	// Nothing heard: the pass ends and the next visits channel 6 again.
	KT_EXPECT_EQ(ieee80211_next_scan(ic), 0);
	KT_EXPECT_EQ(nstates, 2);
	KT_EXPECT_EQ(states[1], IEEE80211_S_SCAN);
	KT_EXPECT_EQ(ic->ic_curchan, &ic->ic_channels[6]);
	KT_EXPECT((ic->ic_flags & IEEE80211_F_SCAN) != 0);
	for (u_int i = 0; i < 256; i++)
		KT_EXPECT(!isset_chan(ic->ic_chan_scan, i));
	// An AP heard there is joined at the end of that pass.
	heard(ic, 4, 6, 30, "net", IEEE80211_FC0_SUBTYPE_BEACON, nullptr);
	KT_EXPECT_EQ(ieee80211_next_scan(ic), 0);
	KT_EXPECT_EQ(bss_last_byte(ic), 4);
	KT_EXPECT_EQ(states[nstates - 1], IEEE80211_S_AUTH);
	KT_EXPECT((ic->ic_flags & IEEE80211_F_SCAN) == 0);
}

KTEST(ieee80211_scan, a_full_pass_visits_every_active_channel)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	// Manual roaming keeps the end of the pass from joining or starting over, so the loop below
	// ends after one round.
	ic->ic_roaming = IEEE80211_ROAMING_MANUAL;
	ic->ic_debug = IEEE80211_MSG_SCAN;
	test_console_reset();
	ieee80211_begin_scan(ic, 1);
	KT_EXPECT(strstr(test_console(),
	    "ieee80211_reset_scan: scan set: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 start chan 1\n")
	    != nullptr);
	// Starts at 1 because ieee80211_begin_scan() already made the first move, to channel 2. Twelve
	// more moves cover 3-13 and 1, which gives 13 stops and 13 recorded transitions; the final
	// call returns 0 and adds none.
	int channels = 1;
	while (ieee80211_next_scan(ic))
		channels++;
	// From channel 1, the pass visits 2-13 and then 1.
	KT_EXPECT_EQ(channels, 13);
	KT_EXPECT_EQ(ic->ic_curchan, &ic->ic_channels[1]);
	// Manual roaming: one pass and no more, whatever was found.
	KT_EXPECT((ic->ic_flags & IEEE80211_F_SCAN) == 0);
	KT_EXPECT_EQ(nstates, 13);
}

// The walk reaches the last channel number too.
KTEST(ieee80211_scan, a_pass_visits_the_last_channel_number)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	ic->ic_roaming = IEEE80211_ROAMING_MANUAL;
	// The channel needs its table entry and its bit in both the available and the active set. It
	// adds one stop to the usual 13, hence 14.
	ic->ic_channels[IEEE80211_CHAN_MAX].ic_freq = 4990;
	ic->ic_channels[IEEE80211_CHAN_MAX].ic_flags = IEEE80211_CHAN_A;
	setbit(ic->ic_chan_avail, IEEE80211_CHAN_MAX);
	setbit(ic->ic_chan_active, IEEE80211_CHAN_MAX);
	ieee80211_begin_scan(ic, 1);
	int channels = 1;
	bool last = false;
	while (ieee80211_next_scan(ic)) {
		channels++;
		// Checked at every stop, since the walk wraps round and finishes on channel 1.
		last |= ic->ic_curchan == &ic->ic_channels[IEEE80211_CHAN_MAX];
	}
	KT_EXPECT(last);
	KT_EXPECT_EQ(channels, 14);
	KT_EXPECT_EQ(ic->ic_curchan, &ic->ic_channels[1]);
}

KTEST(ieee80211_scan, probes_wait_for_a_beacon_on_passive_channels)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	ic->ic_curchan = &ic->ic_channels[12];
	// Channel 12 is passive: without the force argument no frame goes out, and FEXT_PROBECHAN
	// remembers that a probe is wanted. Forcing sends it. Channel 3 below is not passive and needs
	// no force, so the count goes from 1 to 2.
	ieee80211_probe_curchan(ic, 0);
	KT_EXPECT_EQ(test_mgtq_frames, 0);
	KT_EXPECT((ic->ic_flags_ext & IEEE80211_FEXT_PROBECHAN) != 0);
	ieee80211_probe_curchan(ic, 1);
	KT_EXPECT_EQ(test_mgtq_frames, 1);
	KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_TYPE_MGT | IEEE80211_FC0_SUBTYPE_PROBE_REQ);
	ic->ic_curchan = &ic->ic_channels[3];
	ieee80211_probe_curchan(ic, 0);
	KT_EXPECT_EQ(test_mgtq_frames, 2);
}

KTEST(ieee80211_scan, an_ibss_is_created_only_with_a_desired_ssid)
{
	struct ieee80211com *ic = radio(IEEE80211_M_IBSS);
	ic->ic_flags |= IEEE80211_F_IBSSON;
	ieee80211_begin_scan(ic, 1);
	while (ieee80211_next_scan(ic))
		;
	// No SSID: a new pass began.
	KT_EXPECT((ic->ic_flags & IEEE80211_F_SCAN) != 0);
	// The BSS is still the station's own node, so nothing was joined or created.
	KT_EXPECT_EQ(ic->ic_bss->ni_macaddr[5], ic->ic_myaddr[5]);
	KT_EXPECT((ic->ic_flags & IEEE80211_F_SIBSS) == 0);

	// The name is set while the next pass is under way, and the end of that pass creates the
	// network.
	ic->ic_des_esslen = 4;
	memcpy(ic->ic_des_essid, "mesh", 4);
	nstates = 0;
	while (ieee80211_next_scan(ic))
		;
	KT_EXPECT((ic->ic_flags & IEEE80211_F_SIBSS) != 0);
	KT_EXPECT_EQ(states[nstates - 1], IEEE80211_S_RUN);
	struct ieee80211_node *bss = ic->ic_bss;
	KT_EXPECT_EQ(bss->ni_table, &ic->ic_sta);
	KT_EXPECT_STREQ(ic->ic_sta.nt_name, "neighbor");
	// The BSSID carries the locally administered bit, 0x02, as an IBSS address must.
	KT_EXPECT_EQ(bss->ni_bssid[0], 0x02);
	KT_EXPECT_EQ(bss->ni_esslen, 4);
	KT_EXPECT((bss->ni_capinfo & IEEE80211_CAPINFO_IBSS) != 0);
	KT_EXPECT_EQ(bss->ni_chan, ic->ic_ibss_chan);
	KT_EXPECT_EQ(bss->ni_intval, 100);
}

KTEST(ieee80211_scan, an_access_point_starts_on_the_first_quiet_channel)
{
	struct ieee80211com *ic = radio(IEEE80211_M_HOSTAP);
	ic->ic_des_esslen = 2;
	memcpy(ic->ic_des_essid, "ap", 2);
	ieee80211_begin_scan(ic, 1);
	// An active scan was requested, but an access point listens only: the active flag stays clear
	// and the pass is counted as passive.
	KT_EXPECT((ic->ic_flags & IEEE80211_F_ASCAN) == 0);
	KT_EXPECT_EQ(ic->ic_stats.is_scan_passive, 1u);
	heard(ic, 1, 1, 20, "a", IEEE80211_FC0_SUBTYPE_BEACON, nullptr);
	heard(ic, 2, 6, 20, "b", IEEE80211_FC0_SUBTYPE_BEACON, nullptr);
	// heard() left the radio on 6. From channel 1, which is taken, the lowest channel without an
	// AP is 2.
	ic->ic_curchan = &ic->ic_channels[1];
	ieee80211_end_scan(ic);
	KT_EXPECT_EQ(ic->ic_curchan, &ic->ic_channels[2]);
	KT_EXPECT_EQ(ic->ic_bss->ni_chan, &ic->ic_channels[2]);
	KT_EXPECT_STREQ(ic->ic_sta.nt_name, "station");
	KT_EXPECT_EQ(states[nstates - 1], IEEE80211_S_RUN);
	KT_EXPECT_EQ(memcmp(ic->ic_bss->ni_bssid, ic->ic_myaddr, 6), 0);

	// Every channel heard: the quietest, the lower on ties.
	struct ieee80211com *ic2 = radio(IEEE80211_M_HOSTAP);
	// Channels 9 and 11 tie at signal 5 while the others have 30, so 9 is chosen.
	for (u_int c = 1; c <= 13; c++)
		heard(ic2, (int)c, c, c == 9 || c == 11 ? 5 : 30, "x", IEEE80211_FC0_SUBTYPE_BEACON,
		    nullptr);
	ieee80211_end_scan(ic2);
	KT_EXPECT_EQ(ic2->ic_curchan, &ic2->ic_channels[9]);
}

// ieee80211_fix_rate() returns the highest usable rate without its basic bit, and ni_txrate is
// that rate's index. On refusal it returns the offending rate with 0x80 set, so callers must test
// that bit. In the second case 108 is not an 11b rate and is deleted, 2 and 4 take the basic bit
// from our own set, and 22 at index 3 is the result. In the third nothing is left, so 108 comes
// back with 0x80. In the last, without deletion, a station tolerates the basic 44 and settles on 4
// at index 2.
KTEST(ieee80211_scan, rate_fixing_sorts_negotiates_and_deletes)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	struct ieee80211_node *ni = ic->ic_bss;
	ni->ni_chan = &ic->ic_channels[1];
	const struct {
		uint8_t n;
		uint8_t in[6];
		int flags;
		uint16_t curmode;
		int result;
		uint8_t n_out;
		uint8_t out[6];
		int txrate;
	} cases[] = {
		{4, {22, 4, 11, 2}, IEEE80211_F_DOSORT | IEEE80211_F_DODEL, IEEE80211_MODE_AUTO, 22,
		    4, {2, 4, 11, 22}, 3},
		{5, {2, 108, 4, 11, 22}, IEEE80211_F_DOSORT | IEEE80211_F_DONEGO | IEEE80211_F_DODEL,
		    IEEE80211_MODE_11B, 22, 4, {0x82, 0x84, 11, 22}, 3},
		{2, {48, 108}, IEEE80211_F_DONEGO | IEEE80211_F_DODEL, IEEE80211_MODE_11B,
		    108 | 0x80, 0, {}, 0},
		{3, {2, 0x80 | 44, 4}, IEEE80211_F_DONEGO, IEEE80211_MODE_11B, 4, 3,
		    {0x82, 0x80 | 44, 0x84}, 2},
	};
	for (const auto &c : cases) {
		ieee80211_setmode(ic, (enum ieee80211_phymode)c.curmode);
		ni->ni_chan = &ic->ic_channels[1];
		ni->ni_rates.rs_nrates = c.n;
		memcpy(ni->ni_rates.rs_rates, c.in, c.n);
		// Cleared so that an index left by the previous case cannot pass for this one's.
		ni->ni_txrate = 0;
		KT_EXPECT_EQ(ieee80211_fix_rate(ni, c.flags), c.result);
		KT_EXPECT_EQ(ni->ni_rates.rs_nrates, c.n_out);
		KT_EXPECT_EQ(memcmp(ni->ni_rates.rs_rates, c.out, c.n_out), 0);
		KT_EXPECT_EQ(ni->ni_txrate, c.txrate);
	}
	// A host AP refuses a peer's basic rate it cannot do.
	ic->ic_opmode = IEEE80211_M_HOSTAP;
	ni->ni_rates.rs_nrates = 2;
	ni->ni_rates.rs_rates[0] = 2;
	ni->ni_rates.rs_rates[1] = 0x80 | 44;
	KT_EXPECT_EQ(ieee80211_fix_rate(ni, IEEE80211_F_DONEGO), 44 | 0x80);
	// A fixed rate the peer lacks.
	ic->ic_opmode = IEEE80211_M_STA;
	// An index into our own rate set, not a rate. The last case above left the mode at 11b, so
	// index 3 is 22; a peer with only 2 and 11 is refused and its top rate comes back with 0x80.
	ic->ic_fixed_rate = 3;	// 22 in the 11b set
	ni->ni_rates.rs_nrates = 2;
	ni->ni_rates.rs_rates[0] = 2;
	ni->ni_rates.rs_rates[1] = 11;
	KT_EXPECT_EQ(ieee80211_fix_rate(ni, IEEE80211_F_DOFRATE), 11 | 0x80);
	ni->ni_rates.rs_rates[1] = 22;
	KT_EXPECT_EQ(ieee80211_fix_rate(ni, IEEE80211_F_DOFRATE), 22);
}

KTEST(ieee80211_scan, an_ibss_beacon_of_another_bssid_merges)
{
	struct ieee80211com *ic = radio(IEEE80211_M_IBSS);
	ic->ic_flags |= IEEE80211_F_IBSSON;
	ic->ic_des_esslen = 4;
	memcpy(ic->ic_des_essid, "mesh", 4);
	ieee80211_create_ibss(ic, ic->ic_ibss_chan);
	KT_EXPECT((ic->ic_flags & IEEE80211_F_SIBSS) != 0);
	// Same name and channel but announced as an infrastructure AP, so the merge is refused and
	// counted as a capability mismatch.
	heard(ic, 5, 1, 30, "mesh", IEEE80211_FC0_SUBTYPE_BEACON, nullptr, IEEE80211_CAPINFO_ESS);
	struct ieee80211_node *ni = scanned(ic, 5);
	KT_ASSERT(ni != nullptr);
	KT_EXPECT_EQ(ieee80211_ibss_merge(ni), 0);
	KT_EXPECT_EQ(ic->ic_stats.is_ibss_capmismatch, 1u);
	ni->ni_capinfo = IEEE80211_CAPINFO_IBSS;
	KT_EXPECT_EQ(ieee80211_ibss_merge(ni), 1);
	KT_EXPECT_EQ(ic->ic_bss, ni);
	// F_SIBSS marks an IBSS this station started. It goes once the station takes over another's.
	// Merging again with the node that is now the BSS does nothing.
	KT_EXPECT((ic->ic_flags & IEEE80211_F_SIBSS) == 0);
	KT_EXPECT_EQ(ieee80211_ibss_merge(ni), 0);
	// Another member of the IBSS joined: its beacons name our BSSID and
	// are no merge.
	heard(ic, 6, 1, 30, "mesh", IEEE80211_FC0_SUBTYPE_BEACON, nullptr, IEEE80211_CAPINFO_IBSS);
	struct ieee80211_node *member = scanned(ic, 6);
	KT_ASSERT(member != nullptr);
	// heard() gave the node its own address as BSSID, so the joined one is written in by hand.
	memcpy(member->ni_bssid, ni->ni_bssid, IEEE80211_ADDR_LEN);
	KT_EXPECT_EQ(ieee80211_ibss_merge(member), 0);
	KT_EXPECT_EQ(ic->ic_bss, ni);
}

// Each join hands the old BSS node's reference back: joining two access
// points in turn, and one again while it is the BSS, leaves every node
// with its table's reference and the BSS's alone, however often.
KTEST(ieee80211_scan, joining_in_turn_hands_back_the_old_bss_reference)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	heard(ic, 1, 1, 30, "lab", IEEE80211_FC0_SUBTYPE_PROBE_RESP, nullptr);
	heard(ic, 2, 6, 30, "lab", IEEE80211_FC0_SUBTYPE_PROBE_RESP, nullptr);
	struct ieee80211_node *a = scanned(ic, 1), *b = scanned(ic, 2);
	KT_ASSERT(a != nullptr && b != nullptr);
	KT_EXPECT_EQ(a->ni_refcnt, 1u);
	KT_EXPECT_EQ(b->ni_refcnt, 1u);
	struct ieee80211_node *first = ic->ic_bss;
	const u_int first_refs = first->ni_refcnt;
	// At least the BSS's reference and one more, so the node can still be read after the first
	// join drops one.
	KT_ASSERT(first_refs >= 2u);
	static const struct {
		int ap;
		u_int a_refs, b_refs;
	} joins[] = {{1, 2, 1}, {2, 1, 2}, {2, 1, 2}, {1, 2, 1}, {1, 2, 1}, {2, 1, 2}, {1, 2, 1}};
	for (const auto &j : joins) {
		struct ieee80211_node *ni = j.ap == 1 ? a : b;
		// The join takes over the reference passed in, hence the extra ieee80211_ref_node().
		// Joining b while it is the BSS goes from 2 to 3 and, as the old BSS reference is
		// released, back to 2.
		KT_EXPECT_EQ(ieee80211_sta_join(ic, ieee80211_ref_node(ni)), 1);
		KT_EXPECT_EQ(ic->ic_bss, ni);
		KT_EXPECT_EQ(a->ni_refcnt, j.a_refs);
		KT_EXPECT_EQ(b->ni_refcnt, j.b_refs);
		KT_EXPECT_EQ(states[nstates - 1], IEEE80211_S_AUTH);
		if (&j == &joins[0])
			KT_EXPECT_EQ(first->ni_refcnt, first_refs - 1);
	}
	KT_EXPECT_EQ(ic->ic_curchan, &ic->ic_channels[1]);
}

// The 5 GHz channel wins between equal rates whichever was heard first;
// a one-byte name is learned like any other.
KTEST(ieee80211_scan, the_5ghz_preference_holds_in_either_order_and_short_names_are_learned)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA, TR_5GHZ);
	static const uint8_t rates_a[] = {1, 8, 0x8c, 18, 0x98, 36, 0xb0, 72, 96, 108};
	static const uint8_t rates_g[] = {1, 8, 0x82, 0x84, 0x8b, 0x96, 12, 24, 48, 108};
	heard(ic, 1, 36, 40, "net", IEEE80211_FC0_SUBTYPE_BEACON, rates_a);
	// The 2.4 GHz AP is heard second and is stronger by 3, which still counts as near.
	heard(ic, 2, 6, 43, "net", IEEE80211_FC0_SUBTYPE_BEACON, rates_g);
	ieee80211_end_scan(ic);
	KT_EXPECT_EQ(bss_last_byte(ic), 1);
	KT_EXPECT_EQ(ic->ic_curmode, IEEE80211_MODE_11A);
	ieee80211_ifdetach(ic);

	ic = radio(IEEE80211_M_STA);
	heard(ic, 3, 4, 30, "", IEEE80211_FC0_SUBTYPE_BEACON, nullptr);
	struct ieee80211_node *ni = scanned(ic, 3);
	KT_ASSERT(ni != nullptr);
	KT_EXPECT_EQ(ni->ni_esslen, 0);
	// No name is known yet, so even a beacon supplies one; over a learned name it would be
	// ignored.
	heard(ic, 3, 4, 30, "z", IEEE80211_FC0_SUBTYPE_BEACON, nullptr);
	KT_EXPECT_EQ(ni->ni_esslen, 1);
	KT_EXPECT_EQ(ni->ni_essid[0], 'z');
}

// A probe request, byte by byte: addressed to all, our address as its
// source, the desired name, our rates of the channel's mode (past eight
// in the extended element), then the driver's optional element.
KTEST(ieee80211_scan, a_probe_request_carries_the_name_rates_and_optional_element)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	static const uint8_t opt[4] = {0xdd, 2, 0xab, 0xcd};
	ic->ic_opt_ie = (uint8_t *)opt;
	ic->ic_opt_ie_len = sizeof(opt);
	ic->ic_des_esslen = 4;
	memcpy(ic->ic_des_essid, "labs", 4);
	ic->ic_curchan = &ic->ic_channels[1];
	test_mgtq_frames = 0;
	ieee80211_probe_curchan(ic, 0);
	// Cleared before the first check, so a failed assertion does not leave the radio pointing at
	// the test's array.
	ic->ic_opt_ie = nullptr;
	ic->ic_opt_ie_len = 0;
	KT_ASSERT_EQ(test_mgtq_frames, 1);
	KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_TYPE_MGT | IEEE80211_FC0_SUBTYPE_PROBE_REQ);
	static const uint8_t all[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	// The 24-byte header has two bytes each of frame control and duration, then the three
	// addresses at 4, 10 and 16: receiver, sender and BSSID, the first and last being broadcast.
	KT_EXPECT_EQ(memcmp(test_last_frame + 4, all, 6), 0);
	KT_EXPECT_EQ(memcmp(test_last_frame + 10, ic->ic_myaddr, 6), 0);
	KT_EXPECT_EQ(memcmp(test_last_frame + 16, all, 6), 0);
	const struct ieee80211_rateset *rs = &ic->ic_sup_rates[IEEE80211_MODE_11G];
	KT_ASSERT_EQ(rs->rs_nrates, 12);
	uint8_t want[64];
	// The expected body is 6 bytes of name, 2 + 8 of rates, 2 + 4 of extended rates and 4 of the
	// optional element: 26, so the frame is 50 bytes long. The exact length check also rules out
	// anything appended after it.
	int n = 0;
	const uint8_t ssid[6] = {0, 4, 'l', 'a', 'b', 's'};
	memcpy(want, ssid, 6);
	n = 6;
	want[n++] = 1;
	want[n++] = 8;
	for (int i = 0; i < 8; i++)
		want[n++] = rs->rs_rates[i];
	want[n++] = 50;
	want[n++] = 4;
	for (int i = 8; i < 12; i++)
		want[n++] = rs->rs_rates[i];
	memcpy(want + n, opt, sizeof(opt));
	n += (int)sizeof(opt);
	KT_EXPECT_EQ(test_last_len, 24 + n);
	KT_EXPECT_EQ(memcmp(test_last_frame + 24, want, (size_t)n), 0);
}
