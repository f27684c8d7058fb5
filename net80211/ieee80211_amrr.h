#ifndef _NET80211_IEEE80211_AMRR_H_
#define _NET80211_IEEE80211_AMRR_H_

// Adaptive multi-rate retry: a per-station transmit-rate controller for
// hardware that reports frames sent and frames retried.

#include "sys/types.h"

struct ieee80211_node;

struct ieee80211_amrr {
	int	amrr_min_success_threshold;
	int	amrr_max_success_threshold;
};

struct ieee80211_amrr_node {
	int	amn_success;
	int	amn_recovery;
	int	amn_success_threshold;
	u_int	amn_txcnt;
	u_int	amn_retrycnt;
};

void	ieee80211_amrr_node_init(struct ieee80211_amrr *, struct ieee80211_amrr_node *);
void	ieee80211_amrr_choose(struct ieee80211_amrr *, struct ieee80211_node *,
	    struct ieee80211_amrr_node *);

#endif
