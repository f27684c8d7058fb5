/*
 * Declares the per-station state, the frame descriptor and the calls of the rate control. A caller
 * asks choose for a rate index, keeps it with the frame's length, node and RSSI in an
 * ieee80211_rssdesc, and passes that to lower_rate or raise_rate according to the outcome.
 */
#ifndef _NET80211_IEEE80211_RSSADAPT_H_
#define _NET80211_IEEE80211_RSSADAPT_H_

// RSSI-adaptive transmit-rate control: per frame-length class and rate,
// an RSSI threshold learnt from failures and slowly decayed by successes.

#include "sys/types.h"
#include "sys/time.h"

struct ieee80211com;
struct ieee80211_node;
struct ieee80211_frame;
struct ieee80211_rateset;

enum : int { IEEE80211_RSSADAPT_BKTS = 3, IEEE80211_RSSADAPT_RATES = 8 };

struct ieee80211_rssadapt_expavgctl {
	int32_t	rc_decay_denom;
	int32_t	rc_decay_old;
	int32_t	rc_thresh_denom;
	int32_t	rc_thresh_old;
	int32_t	rc_avgrssi_denom;
	int32_t	rc_avgrssi_old;
};
// The expavgctl sysctl exchanges this struct as raw bytes, so member order and size are visible to
// user programs.
static_assert(sizeof(struct ieee80211_rssadapt_expavgctl) == 24);

struct ieee80211_rssadapt {
	// RSSI times 256, the same scale as ra_rate_thresh.
	uint16_t ra_avg_rssi;
	// Outcomes since the last updatestats, which folds them into ra_pktrate and clears them.
	int	ra_nfail;
	int	ra_nok;
	int	ra_pktrate;
	uint16_t ra_rate_thresh[IEEE80211_RSSADAPT_BKTS][IEEE80211_RSSADAPT_RATES];
	struct timeval ra_last_raise;
	struct timeval ra_raise_interval;
};

struct ieee80211_rssdesc {
	u_int	id_len;
	int	id_rateidx;
	// raise_rate takes the node from here; lower_rate gets it as an argument.
	struct ieee80211_node *id_node;
	// Unscaled; lower_rate multiplies it by 256.
	uint8_t	id_rssi;
};

extern struct ieee80211_rssadapt_expavgctl master_expavgctl;
extern int ieee80211_rssadapt_debug;

int	ieee80211_rssadapt_choose(struct ieee80211_rssadapt *, const struct ieee80211_rateset *,
	    const struct ieee80211_frame *, u_int, int, const char *, int);
void	ieee80211_rssadapt_input(struct ieee80211com *, struct ieee80211_node *,
	    struct ieee80211_rssadapt *, int);
void	ieee80211_rssadapt_lower_rate(struct ieee80211com *, struct ieee80211_node *,
	    struct ieee80211_rssadapt *, struct ieee80211_rssdesc *);
void	ieee80211_rssadapt_raise_rate(struct ieee80211com *, struct ieee80211_rssadapt *,
	    struct ieee80211_rssdesc *);
void	ieee80211_rssadapt_updatestats(struct ieee80211_rssadapt *);
// What the "debug" and "expavgctl" nodes accept: 0 or EINVAL, nothing changed.
int	ieee80211_rssadapt_set_debug(int);
int	ieee80211_rssadapt_set_expavgctl(const struct ieee80211_rssadapt_expavgctl *);

#endif
