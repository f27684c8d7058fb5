// RSSI-adaptive transmit-rate control.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "lib/libkern/libkern.h"
#include "net80211/ieee80211_var.h"
#include "net80211/ieee80211_rssadapt.h"

// Picks a transmit rate by comparing a station's averaged RSSI with one threshold per frame-length
// class and rate. ieee80211_rssadapt_input keeps the average, lower_rate pulls a failed rate's
// threshold toward the RSSI of the failure, raise_rate adjusts the threshold of the next rate up
// after successes, and choose reads the result. updatestats turns the counted outcomes into the
// interval that limits how often raise_rate may act. Averages and thresholds are held as RSSI
// times 256, and the smoothing weights in master_expavgctl are shared by all stations.
struct ieee80211_rssadapt_expavgctl master_expavgctl = {16, 15, 8, 4, 8, 4};
int ieee80211_rssadapt_debug;

namespace {

struct timeval lastrateadapt;
int currssadaptps;

// The level is tested first, so a disabled message does not use up the shared allowance of four a
// second.
inline bool
debug_on(int level)
{
	return ieee80211_rssadapt_debug >= level &&
	    ppsratecheck(&lastrateadapt, &currssadaptps, 4);
}

// Keeps parm/denom of the old value: with 4 of 8, old 5120 and new 10240 give (20480 + 40960) / 8
// = 7680. While parm lies in 0..denom the result stays between the two inputs.
inline int
interpolate(int parm, int old, int denom, int newval)
{
	return (old * parm + newval * (denom - parm)) / denom;
}

// Labels for the debug output; bucket() repeats the limits as literals, so change both together.
// Frames above 1024 bytes share the last class, even past 8192.
constexpr u_int bucket_len[IEEE80211_RSSADAPT_BKTS] = {128, 1024, 8192};

inline int
bucket(u_int len)
{
	if (len <= 128)
		return 0;
	if (len <= 1024)
		return 1;
	return 2;
}

} // namespace

int
ieee80211_rssadapt_choose(struct ieee80211_rssadapt *ra, const struct ieee80211_rateset *rs,
    const struct ieee80211_frame *wh, u_int len, int fixed_rate, const char *dvname,
    int do_not_adapt)
{
	uint8_t flags = 0;
	// Control frames need a basic rate. For other frames flags stays 0 and the mask tests below
	// accept any rate.
	if ((wh->i_fc[0] & IEEE80211_FC0_TYPE_MASK) == IEEE80211_FC0_TYPE_CTL)
		flags = IEEE80211_RATE_BASIC;
	int b = bucket(len);
	int top = rs->rs_nrates;
	if (fixed_rate != -1) {
		if ((rs->rs_rates[fixed_rate] & flags) == flags)
			return fixed_rate;
		flags |= IEEE80211_RATE_BASIC;
		// The fixed rate is not basic, so the search for a control frame's rate starts just below
		// it.
		top = fixed_rate;
	}
	// Index 0 is the fallback when no rate passes, for instance when adapting with an average of
	// 0, which no threshold can be below.
	int rateidx = 0;
	const uint16_t *thrs = ra->ra_rate_thresh[b];
	for (int i = top - 1; i >= 0; i--) {
		if ((rs->rs_rates[i] & flags) != flags)
			continue;
		if (do_not_adapt || (i < IEEE80211_RSSADAPT_RATES && thrs[i] < ra->ra_avg_rssi)) {
			rateidx = i;
			break;
		}
	}
	if (dvname != nullptr && debug_on(1)) {
		// Rates count units of 500 kb/s: 11 prints as 5.5.
		int rate = rs->rs_rates[rateidx] & IEEE80211_RATE_VAL;
		printf("%s: dst %s threshold[%d, %d.%d] %d < %d\n", dvname,
		    ether_sprintf(wh->i_addr1), len, rate / 2, (rate * 5) % 10,
		    rateidx < IEEE80211_RSSADAPT_RATES ? thrs[rateidx] : 0, ra->ra_avg_rssi);
	}
	return rateidx;
}

void
ieee80211_rssadapt_input(struct ieee80211com *ic, struct ieee80211_node *ni,
    struct ieee80211_rssadapt *ra, int rssi)
{
	int last = ra->ra_avg_rssi;
	// With the default weights, a first RSSI of 40 (10240 scaled) moves an average of 0 to 5120
	// and a second one moves it to 7680.
	ra->ra_avg_rssi = (uint16_t)interpolate(master_expavgctl.rc_avgrssi_old, ra->ra_avg_rssi,
	    master_expavgctl.rc_avgrssi_denom, rssi << 8);
	if (debug_on(2))
		printf("%s: src %s rssi %d avg %d -> %d\n", ic->ic_ifp->if_xname,
		    ether_sprintf(ni->ni_macaddr), rssi, last, ra->ra_avg_rssi);
}

void
ieee80211_rssadapt_lower_rate(struct ieee80211com *ic, struct ieee80211_node *ni,
    struct ieee80211_rssadapt *ra, struct ieee80211_rssdesc *id)
{
	const struct ieee80211_rateset *rs = &ni->ni_rates;
	// Counted before the range check, so a failure at an index without a threshold still feeds
	// updatestats.
	ra->ra_nfail++;
	if (id->id_rateidx >= rs->rs_nrates || id->id_rateidx >= IEEE80211_RSSADAPT_RATES) {
		if (debug_on(1))
			printf("ieee80211_rssadapt_lower_rate: %s rate #%d > #%d out of bounds\n",
			    ether_sprintf(ni->ni_macaddr), id->id_rateidx, rs->rs_nrates - 1);
		return;
	}
	uint16_t *thr = &ra->ra_rate_thresh[bucket(id->id_len)][id->id_rateidx];
	int last = *thr;
	*thr = (uint16_t)interpolate(master_expavgctl.rc_thresh_old, *thr,
	    master_expavgctl.rc_thresh_denom, id->id_rssi << 8);
	if (debug_on(1)) {
		int rate = rs->rs_rates[id->id_rateidx] & IEEE80211_RATE_VAL;
		printf("%s: dst %s rssi %d threshold[%d, %d.%d] %d -> %d\n", ic->ic_ifp->if_xname,
		    ether_sprintf(ni->ni_macaddr), id->id_rssi, id->id_len, rate / 2,
		    (rate * 5) % 10, last, *thr);
	}
}

namespace {

// Every class's threshold of every rate the node has.
void
print_thresholds(struct ieee80211com *ic, struct ieee80211_node *ni,
    const struct ieee80211_rssadapt *ra)
{
	const struct ieee80211_rateset *rs = &ni->ni_rates;
	const int n = rs->rs_nrates < (int)IEEE80211_RSSADAPT_RATES ? rs->rs_nrates :
	    (int)IEEE80211_RSSADAPT_RATES;
	printf("%s: dst %s thresholds\n", ic->ic_ifp->if_xname, ether_sprintf(ni->ni_macaddr));
	for (int b = 0; b < IEEE80211_RSSADAPT_BKTS; b++) {
		printf("%d-byte", bucket_len[b]);
		for (int i = 0; i < n; i++) {
			const int rate = rs->rs_rates[i] & IEEE80211_RATE_VAL;
			printf(", T[%d.%d] = %d", rate / 2, (rate * 5) % 10, ra->ra_rate_thresh[b][i]);
		}
		printf("\n");
	}
}

} // namespace

void
ieee80211_rssadapt_raise_rate(struct ieee80211com *ic, struct ieee80211_rssadapt *ra,
    struct ieee80211_rssdesc *id)
{
	struct ieee80211_node *ni = id->id_node;
	const struct ieee80211_rateset *rs = &ni->ni_rates;

	ra->ra_nok++;
	// ratecheck restarts the interval when it lets a call through, even if no threshold changes
	// afterwards.
	if (!ratecheck(&ra->ra_last_raise, &ra->ra_raise_interval))
		return;
	int b = bucket(id->id_len);
	uint16_t *thrs = ra->ra_rate_thresh[b];
	int i = id->id_rateidx;
	// The bounds come first so that thrs[i + 1] is not read past the row. With the default
	// weights, thresholds 3840 and 7680 turn the upper one into (7680 * 15 + 3840) / 16 = 7440.
	if (i + 1 < rs->rs_nrates && i + 1 < IEEE80211_RSSADAPT_RATES && thrs[i] < thrs[i + 1]) {
		int oldthr = thrs[i + 1];
		int newthr = thrs[i] == 0 ? ra->ra_avg_rssi : thrs[i];
		thrs[i + 1] = (uint16_t)interpolate(master_expavgctl.rc_decay_old, oldthr,
		    master_expavgctl.rc_decay_denom, newthr);
		if (debug_on(1)) {
			int rate = rs->rs_rates[i + 1] & IEEE80211_RATE_VAL;
			printf("%s: threshold[%d, %d.%d] decay %d ", ic->ic_ifp->if_xname,
			    bucket_len[b], rate / 2, (rate * 5) % 10, oldthr);
			printf("-> %d\n", thrs[i + 1]);
			print_thresholds(ic, ni, ra);
		}
	}
}

void
ieee80211_rssadapt_updatestats(struct ieee80211_rssadapt *ra)
{
	// One frame after an idle spell gives (10 + 0) / 2 = 5, hence 10000000 / 50 = 200000 us
	// between raises. From 11 up the 100 ms floor applies; at 0 the wait is 10 s.
	ra->ra_pktrate = ((ra->ra_nfail + ra->ra_nok) * 10 + ra->ra_pktrate) / 2;
	ra->ra_nfail = ra->ra_nok = 0;
	long interval;
	if (ra->ra_pktrate == 0) {
		interval = 10 * 1000000;
	} else {
		interval = 10000000L / ((long)ra->ra_pktrate * 10);
		if (interval < 100000)
			interval = 100000;
	}
	ra->ra_raise_interval.tv_sec = interval / 1000000;
	ra->ra_raise_interval.tv_usec = (suseconds_t)(interval % 1000000);
}

int
ieee80211_rssadapt_set_debug(int level)
{
	if (level < 0 || level > 2)
		return EINVAL;
	ieee80211_rssadapt_debug = level;
	return 0;
}

int
ieee80211_rssadapt_set_expavgctl(const struct ieee80211_rssadapt_expavgctl *rc)
{
	// A denominator of at least 1 prevents a division by zero in interpolate, and old <= denom
	// keeps the new sample's weight from going negative.
	if (rc->rc_decay_old < 0 || rc->rc_decay_denom < 1 ||
	    rc->rc_decay_old > rc->rc_decay_denom ||
	    rc->rc_thresh_old < 0 || rc->rc_thresh_denom < 1 ||
	    rc->rc_thresh_old > rc->rc_thresh_denom ||
	    rc->rc_avgrssi_old < 0 || rc->rc_avgrssi_denom < 1 ||
	    rc->rc_avgrssi_old > rc->rc_avgrssi_denom)
		return EINVAL;
	master_expavgctl = *rc;
	return 0;
}
