// Management input: the pieces scanning and joining share with it, rate
// sets from the rates elements and saved copies of elements.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "lib/libkern/libkern.h"
#include "net80211/ieee80211_var.h"

const char *const ieee80211_mgt_subtype_name[16] = {
	"assoc_req", "assoc_resp", "reassoc_req", "reassoc_resp",
	"probe_req", "probe_resp", "reserved#6", "reserved#7",
	"beacon", "atim", "disassoc", "auth",
	"deauth", "reserved#13", "reserved#14", "reserved#15",
};

int
ieee80211_setup_rates(struct ieee80211_node *ni, const uint8_t *rates, const uint8_t *xrates,
    int flags)
{
	struct ieee80211com *ic = ni->ni_ic;
	struct ieee80211_rateset *rs = &ni->ni_rates;

	memset(rs, 0, sizeof(*rs));
	rs->rs_nrates = rates[1] > IEEE80211_RATE_MAXSIZE ? (uint8_t)IEEE80211_RATE_MAXSIZE : rates[1];
	memcpy(rs->rs_rates, rates + 2, rs->rs_nrates);
	if (xrates != nullptr) {
		uint8_t nxrates = xrates[1];
		if (rs->rs_nrates + nxrates > IEEE80211_RATE_MAXSIZE) {
			nxrates = (uint8_t)(IEEE80211_RATE_MAXSIZE - rs->rs_nrates);
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_XRATE,
			    "[%s] extended rate set too large; only using %u of %u rates\n",
			    ether_sprintf(ni->ni_macaddr), nxrates, xrates[1]);
			ic->ic_stats.is_rx_rstoobig++;
		}
		memcpy(rs->rs_rates + rs->rs_nrates, xrates + 2, nxrates);
		rs->rs_nrates = (uint8_t)(rs->rs_nrates + nxrates);
	}
	return ieee80211_fix_rate(ni, flags);
}

void
ieee80211_saveie(uint8_t **iep, const uint8_t *ie)
{
	u_int ielen = (u_int)ie[1] + 2;
	if (*iep == nullptr || (*iep)[1] != ie[1]) {
		if (*iep != nullptr)
			free(*iep, M_DEVBUF);
		*iep = (uint8_t *)malloc(ielen, M_DEVBUF, M_NOWAIT);
	}
	if (*iep != nullptr)
		memcpy(*iep, ie, ielen);
}
