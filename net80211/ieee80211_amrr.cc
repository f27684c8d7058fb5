// Adaptive multi-rate retry: one step up after enough successful periods,
// one step down after a failed one, with a threshold that backs off when
// an increase fails at once.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "net80211/ieee80211_var.h"
#include "net80211/ieee80211_amrr.h"

namespace {

// Moves a station's transmit rate by at most one step per call, judging the frames sent and
// retried since the counters were last cleared. ieee80211_amrr_node_init must set up the station's
// state first; the two predicates then classify the counts, and ieee80211_amrr_choose turns their
// verdict into a new ni_txrate.
inline bool
is_success(const struct ieee80211_amrr_node *amn)
{
	return amn->amn_txcnt > 10 && amn->amn_retrycnt < amn->amn_txcnt / 10;
}

inline bool
is_failure(const struct ieee80211_amrr_node *amn)
{
	// There is no minimum sample here: 2 frames with 1 retry already fail, because 2 / 3 is 0.
	return amn->amn_retrycnt > amn->amn_txcnt / 3;
}

} // namespace

void
ieee80211_amrr_node_init(struct ieee80211_amrr *amrr, struct ieee80211_amrr_node *amn)
{
	amn->amn_success = 0;
	amn->amn_recovery = 0;
	amn->amn_txcnt = amn->amn_retrycnt = 0;
	amn->amn_success_threshold = amrr->amrr_min_success_threshold;
}

void
ieee80211_amrr_choose(struct ieee80211_amrr *amrr, struct ieee80211_node *ni,
    struct ieee80211_amrr_node *amn)
{
	struct ieee80211com *ic = ni->ni_ic;
	int old_rate = ni->ni_txrate;

	if (is_success(amn)) {
		amn->amn_success++;
		if (amn->amn_success >= amn->amn_success_threshold &&
		    ni->ni_txrate + 1 < ni->ni_rates.rs_nrates) {
			amn->amn_recovery = 1;
			amn->amn_success = 0;
			ni->ni_txrate++;
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_DEBUG,
			    "AMRR increasing rate %d (txcnt=%d retrycnt=%d)\n",
			    ni->ni_rates.rs_rates[ni->ni_txrate] & IEEE80211_RATE_VAL,
			    amn->amn_txcnt, amn->amn_retrycnt);
		} else {
			amn->amn_recovery = 0;
		}
	} else if (is_failure(amn)) {
		amn->amn_success = 0;
		if (ni->ni_txrate > 0) {
			if (amn->amn_recovery) {
				// A failure while the last increase is still on trial makes the next one harder to
				// earn: with limits 1 and 15 the threshold goes 1, 2, 4, 8, 15.
				amn->amn_success_threshold *= 2;
				if (amn->amn_success_threshold > amrr->amrr_max_success_threshold)
					amn->amn_success_threshold = amrr->amrr_max_success_threshold;
			} else {
				amn->amn_success_threshold = amrr->amrr_min_success_threshold;
			}
			ni->ni_txrate--;
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_DEBUG,
			    "AMRR decreasing rate %d (txcnt=%d retrycnt=%d)\n",
			    ni->ni_rates.rs_rates[ni->ni_txrate] & IEEE80211_RATE_VAL,
			    amn->amn_txcnt, amn->amn_retrycnt);
		}
		amn->amn_recovery = 0;
	}
	// Ten or fewer frames at an unchanged rate stay counted, so sparse traffic adds up over
	// several calls.
	if (old_rate != ni->ni_txrate || amn->amn_txcnt > 10)
		amn->amn_txcnt = amn->amn_retrycnt = 0;
}
