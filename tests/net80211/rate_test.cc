// Transmit-rate control: AMRR's steps and thresholds, and the RSSI-adaptive
// thresholds, averages and raise intervals.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/net80211/wlan_env.h"
#include "net80211/ieee80211_amrr.h"
#include "net80211/ieee80211_rssadapt.h"

namespace {

struct test_radio tr;

// Gives the BSS node of a fresh radio the four 11b rates, index 0 to 3 being 1, 2, 5.5 and 11
// Mb/s. The assignment copies the set, so marking the two slowest as basic changes the node and
// not the shared standard table.
struct ieee80211_node *
node_with_rates(void)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	struct ieee80211_node *ni = ic->ic_bss;
	ni->ni_rates = ieee80211_std_rateset_11b;
	ni->ni_rates.rs_rates[0] |= IEEE80211_RATE_BASIC;
	ni->ni_rates.rs_rates[1] |= IEEE80211_RATE_BASIC;
	return ni;
}

} // namespace

KTEST(ieee80211_amrr, periods_count_as_success_failure_or_neither)
{
	struct ieee80211_node *ni = node_with_rates();
	// The two numbers are the lowest and highest success threshold: a node starts at 1 and
	// doubling stops at 15.
	struct ieee80211_amrr amrr = {1, 15};
	// The limits come from integer division: a success has fewer retries than a tenth of the
	// frames, a failure more than a third. So 30 frames fail from 11 retries on, and 5 frames
	// already at 2, since 5 / 3 is 1.
	const struct {
		u_int txcnt, retrycnt;
		int start, rate;
		bool counts_kept;
	} cases[] = {
		{10, 0, 1, 1, true},	// not more than 10: carried over
		{20, 1, 1, 2, false},	// 1 < 2: success, threshold 1 reached
		{30, 11, 1, 0, false},	// 11 > 10: failure
		{30, 10, 1, 1, false},	// neither; more than 10 sent, so restarted
		{20, 1, 2, 3, false},	// success below the top: up to it
		{20, 1, 3, 3, false},	// success at the top: no change
		{30, 11, 0, 0, false},	// failure at the bottom: no change
		{5, 2, 2, 1, false},	// few frames, 2 > 1: a failure all the same
	};
	for (const auto &c : cases) {
		struct ieee80211_amrr_node amn;
		ieee80211_amrr_node_init(&amrr, &amn);
		ni->ni_txrate = c.start;
		amn.amn_txcnt = c.txcnt;
		amn.amn_retrycnt = c.retrycnt;
		ieee80211_amrr_choose(&amrr, ni, &amn);
		KT_EXPECT_EQ(ni->ni_txrate, c.rate);
		KT_EXPECT_EQ(amn.amn_txcnt, c.counts_kept ? c.txcnt : 0u);
		KT_EXPECT_EQ(amn.amn_success_threshold, 1);
	}
}

KTEST(ieee80211_amrr, a_failure_right_after_an_increase_doubles_the_threshold)
{
	struct ieee80211_node *ni = node_with_rates();
	struct ieee80211_amrr amrr = {1, 15};
	struct ieee80211_amrr_node amn;
	ieee80211_amrr_node_init(&amrr, &amn);
	ni->ni_txrate = 1;
	// Each round needs that many good periods to climb from rate 1 to 2, then one bad period drops
	// it back and doubles the threshold. After 8 comes 16, which is cut to 15 and stays there.
	const int thresholds[] = {1, 2, 4, 8, 15, 15};
	for (int want : thresholds) {
		KT_EXPECT_EQ(amn.amn_success_threshold, want);
		for (int i = 0; i < want; i++) {
			// Checked before each period, so a rise that came too early would be noticed.
			KT_EXPECT_EQ(ni->ni_txrate, 1);
			amn.amn_txcnt = 20;
			amn.amn_retrycnt = 0;
			ieee80211_amrr_choose(&amrr, ni, &amn);
		}
		KT_EXPECT_EQ(ni->ni_txrate, 2);
		KT_EXPECT_EQ(amn.amn_recovery, 1);
		// 10 retries are more than 20 / 3 = 6, so this period is a failure, and it comes while the
		// recovery mark from the increase is still set.
		amn.amn_txcnt = 20;
		amn.amn_retrycnt = 10;
		ieee80211_amrr_choose(&amrr, ni, &amn);
		KT_EXPECT_EQ(ni->ni_txrate, 1);
	}
	// A failure without a fresh increase returns to the minimum.
	amn.amn_txcnt = 20;
	amn.amn_retrycnt = 10;
	ieee80211_amrr_choose(&amrr, ni, &amn);
	KT_EXPECT_EQ(amn.amn_success_threshold, 1);
	KT_EXPECT_EQ(ni->ni_txrate, 0);
	// At the top, a success clears the recovery mark.
	ni->ni_txrate = 3;
	amn.amn_recovery = 1;
	amn.amn_txcnt = 20;
	amn.amn_retrycnt = 0;
	ieee80211_amrr_choose(&amrr, ni, &amn);
	KT_EXPECT_EQ(amn.amn_recovery, 0);
}

KTEST(ieee80211_rssadapt, thresholds_below_the_average_pick_the_rate)
{
	struct ieee80211_node *ni = node_with_rates();
	struct ieee80211com *ic = ni->ni_ic;
	struct ieee80211_rssadapt ra;
	// A zeroed record has an average and thresholds of 0. A rate is usable only while its
	// threshold lies strictly below the average, so the first choice falls to rate 0.
	memset(&ra, 0, sizeof(ra));
	struct ieee80211_frame data, ctl;
	memset(&data, 0, sizeof(data));
	memset(&ctl, 0, sizeof(ctl));
	data.i_fc[0] = IEEE80211_FC0_TYPE_DATA;
	ctl.i_fc[0] = IEEE80211_FC0_TYPE_CTL | 0xb0;
	// 0 is not below 0.
	KT_EXPECT_EQ(ieee80211_rssadapt_choose(&ra, &ni->ni_rates, &data, 1500, -1, nullptr, 0), 0);
	// RSSI is kept in units of 1/256: 40 becomes 10240, and as old and new value weigh the same,
	// the average moves halfway from 0, to 5120.
	ieee80211_rssadapt_input(ic, ni, &ra, 40);
	KT_EXPECT_EQ(ra.ra_avg_rssi, 5120);
	KT_EXPECT_EQ(ieee80211_rssadapt_choose(&ra, &ni->ni_rates, &data, 1500, -1, nullptr, 0), 3);
	// Control frames take basic rates only; a fixed rate that is not basic
	// falls to the highest basic rate below it.
	KT_EXPECT_EQ(ieee80211_rssadapt_choose(&ra, &ni->ni_rates, &ctl, 14, -1, nullptr, 0), 1);
	KT_EXPECT_EQ(ieee80211_rssadapt_choose(&ra, &ni->ni_rates, &ctl, 14, 3, nullptr, 0), 1);
	KT_EXPECT_EQ(ieee80211_rssadapt_choose(&ra, &ni->ni_rates, &data, 14, 3, nullptr, 0), 3);
	KT_EXPECT_EQ(ieee80211_rssadapt_choose(&ra, &ni->ni_rates, &ctl, 14, 0, nullptr, 0), 0);

	// A failure at RSSI 30 raises that class's threshold of that rate only.
	struct ieee80211_rssdesc id = {1500, 3, ni, 30};
	ieee80211_rssadapt_lower_rate(ic, ni, &ra, &id);
	KT_EXPECT_EQ(ra.ra_rate_thresh[2][3], 3840);
	KT_EXPECT_EQ(ra.ra_rate_thresh[1][3], 0);
	KT_EXPECT_EQ(ra.ra_nfail, 1);
	ieee80211_rssadapt_lower_rate(ic, ni, &ra, &id);
	KT_EXPECT_EQ(ra.ra_rate_thresh[2][3], (3840 * 4 + 7680 * 4) / 8);
	// 5760 is above the average of 5120: the next lower rate.
	KT_EXPECT_EQ(ieee80211_rssadapt_choose(&ra, &ni->ni_rates, &data, 1500, -1, nullptr, 0), 2);
	// 500 bytes fall in class 1, whose thresholds are still 0, so the fastest rate remains open.
	// In the next line the last argument 1 makes the choice ignore the raised threshold.
	KT_EXPECT_EQ(ieee80211_rssadapt_choose(&ra, &ni->ni_rates, &data, 500, -1, nullptr, 0), 3);
	KT_EXPECT_EQ(ieee80211_rssadapt_choose(&ra, &ni->ni_rates, &data, 1500, -1, nullptr, 1), 3);
	// The rate set ends at index 3. A failure reported for index 4 is still counted.
	id.id_rateidx = 4;
	ieee80211_rssadapt_lower_rate(ic, ni, &ra, &id);
	KT_EXPECT_EQ(ra.ra_nfail, 3);
}

KTEST(ieee80211_rssadapt, successes_decay_the_next_threshold_once_per_interval)
{
	struct ieee80211_node *ni = node_with_rates();
	struct ieee80211com *ic = ni->ni_ic;
	struct ieee80211_rssadapt ra;
	memset(&ra, 0, sizeof(ra));
	ra.ra_avg_rssi = 2560;
	ra.ra_rate_thresh[2][3] = 8000;
	// This sets the raise interval and has to come before the successes. With no frames counted it
	// is 10 seconds, so only the first of the ten quick calls below may decay the threshold, while
	// all ten are counted.
	ieee80211_rssadapt_updatestats(&ra);
	struct ieee80211_rssdesc id = {1500, 2, ni, 10};
	for (int i = 0; i < 10; i++)
		ieee80211_rssadapt_raise_rate(ic, &ra, &id);
	// The used threshold is 0, so the average stands for it.
	KT_EXPECT_EQ(ra.ra_rate_thresh[2][3], (8000 * 15 + 2560 * 1) / 16);
	KT_EXPECT_EQ(ra.ra_nok, 10);
}

KTEST(ieee80211_rssadapt, the_raise_interval_follows_the_packet_rate)
{
	struct ieee80211_rssadapt ra;
	memset(&ra, 0, sizeof(ra));
	const struct {
		int prior, frames;
		int pktrate;
		time_t sec;
		suseconds_t usec;
	} cases[] = {
		{0, 0, 0, 10, 0},
		{20, 2, 20, 0, 100000},
		{0, 1, 5, 0, 200000},
		{100, 100, 550, 0, 100000},
	};
	for (const auto &c : cases) {
		// The new rate is the mean of the old one and ten times the frames just counted: (100 + 10
		// * 100) / 2 = 550. The interval is one second divided by that rate, 5 giving 200000
		// microseconds. It never drops below 100000, and a rate of 0 gives 10 seconds.
		ra.ra_pktrate = c.prior;
		ra.ra_nok = c.frames;
		ra.ra_nfail = 0;
		ieee80211_rssadapt_updatestats(&ra);
		KT_EXPECT_EQ(ra.ra_pktrate, c.pktrate);
		KT_EXPECT_EQ(ra.ra_raise_interval.tv_sec, c.sec);
		KT_EXPECT_EQ(ra.ra_raise_interval.tv_usec, c.usec);
		KT_EXPECT_EQ(ra.ra_nok, 0);
	}
}

KTEST(ieee80211_rssadapt, weights_and_debug_levels_are_checked)
{
	// The weights are global and the other tests' averages depend on them, so they are saved here
	// and put back before the test ends.
	const struct ieee80211_rssadapt_expavgctl before = master_expavgctl;
	const struct {
		struct ieee80211_rssadapt_expavgctl rc;
		int error;
	} cases[] = {
		{{16, 17, 8, 4, 8, 4}, EINVAL},
		{{0, 0, 8, 4, 8, 4}, EINVAL},
		{{16, 15, 8, 9, 8, 4}, EINVAL},
		{{16, 15, 8, 4, 8, -1}, EINVAL},
		{{16, 16, 1, 0, 8, 8}, 0},
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(ieee80211_rssadapt_set_expavgctl(&c.rc), c.error);
		if (c.error != 0)
			KT_EXPECT_EQ(memcmp(&master_expavgctl, &before, sizeof(before)), 0);
	}
	KT_EXPECT_EQ(master_expavgctl.rc_decay_old, 16);
	// Each weight pair by its bounds: a part from 0 to the whole, a whole
	// of at least 1.
	static const struct {
		int32_t denom, old;
		int error;
	} bounds[] = {{8, -1, EINVAL}, {8, 0, 0}, {8, 8, 0}, {8, 9, EINVAL}, {0, 0, EINVAL},
	    {1, 0, 0}, {1, 1, 0}, {1, 2, EINVAL}};
	for (int pair = 0; pair < 3; pair++) {
		for (const auto &b : bounds) {
			int32_t w[6] = {8, 4, 8, 4, 8, 4};
			// Whole and part alternate in the structure, so pair 1 occupies w[2] and w[3]. The
			// other two pairs stay valid, and an error can only come from the pair under test.
			w[2 * pair] = b.denom;
			w[2 * pair + 1] = b.old;
			struct ieee80211_rssadapt_expavgctl rc = {w[0], w[1], w[2], w[3], w[4], w[5]};
			// Restored in every round so that a refused set can be shown to leave the weights
			// exactly as they were.
			master_expavgctl = before;
			KT_EXPECT_EQ(ieee80211_rssadapt_set_expavgctl(&rc), b.error);
			KT_EXPECT_EQ(memcmp(&master_expavgctl, b.error == 0 ? &rc : &before,
			    sizeof(rc)), 0);
		}
	}
	master_expavgctl = before;
	const int levels[] = {-1, 3};
	for (int l : levels)
		KT_EXPECT_EQ(ieee80211_rssadapt_set_debug(l), EINVAL);
	KT_EXPECT_EQ(ieee80211_rssadapt_set_debug(2), 0);
	KT_EXPECT_EQ(ieee80211_rssadapt_debug, 2);
}

KTEST(ieee80211_rssadapt, a_decay_under_debugging_prints_the_whole_table)
{
	struct ieee80211_node *ni = node_with_rates();
	struct ieee80211com *ic = ni->ni_ic;
	struct ieee80211_rssadapt ra;
	memset(&ra, 0, sizeof(ra));
	ra.ra_avg_rssi = 2560;
	ra.ra_rate_thresh[0][1] = 300;
	ra.ra_rate_thresh[2][3] = 8000;
	ieee80211_rssadapt_updatestats(&ra);
	// Debugging is turned on only after the statistics update, so the captured text comes from the
	// raise alone.
	KT_ASSERT_EQ(ieee80211_rssadapt_set_debug(1), 0);
	struct ieee80211_rssdesc id = {1500, 2, ni, 10};
	ktest_console_capture();
	ieee80211_rssadapt_raise_rate(ic, &ra, &id);
	// The text is copied out first, so that the console and the debug level can be restored before
	// the comparison.
	static char out[1024];
	strlcpy(out, ktest_console_captured(), sizeof(out));
	ktest_console_to_host();
	ieee80211_rssadapt_set_debug(0);
	char want[512];
	snprintf(want, sizeof(want),
	    "%s: threshold[8192, 11.0] decay 8000 -> 7660\n"
	    "%s: dst %s thresholds\n"
	    "128-byte, T[1.0] = 0, T[2.0] = 300, T[5.5] = 0, T[11.0] = 0\n"
	    "1024-byte, T[1.0] = 0, T[2.0] = 0, T[5.5] = 0, T[11.0] = 0\n"
	    "8192-byte, T[1.0] = 0, T[2.0] = 0, T[5.5] = 0, T[11.0] = 7660\n",
	    ic->ic_ifp->if_xname, ic->ic_ifp->if_xname, ether_sprintf(ni->ni_macaddr));
	KT_EXPECT_STREQ(out, want);
}

// At the node's fastest rate there is no next threshold to decay: the
// one past the rate set stays as it was.
KTEST(ieee80211_rssadapt, the_fastest_rate_has_no_next_threshold)
{
	struct ieee80211_node *ni = node_with_rates();
	struct ieee80211com *ic = ni->ni_ic;
	struct ieee80211_rssadapt ra;
	memset(&ra, 0, sizeof(ra));
	ra.ra_avg_rssi = 2560;
	ra.ra_rate_thresh[2][3] = 100;
	// The table has room beyond the node's four rates. Index 4 can be written here but belongs to
	// no rate of this node.
	ra.ra_rate_thresh[2][4] = 8000;
	ieee80211_rssadapt_updatestats(&ra);
	struct ieee80211_rssdesc id = {1500, 3, ni, 10};
	ieee80211_rssadapt_raise_rate(ic, &ra, &id);
	KT_EXPECT_EQ(ra.ra_rate_thresh[2][4], 8000);
	KT_EXPECT_EQ(ra.ra_rate_thresh[2][3], 100);
	KT_EXPECT_EQ(ra.ra_nok, 1);
}
