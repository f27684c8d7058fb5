// Frames the layer sends on its own behalf through the management queue.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "lib/libkern/libkern.h"
#include "net80211/ieee80211_var.h"

namespace {

// The frame holds the node reference until the driver sends or drops it.
void
mgt_enqueue(struct ieee80211com *ic, struct ieee80211_node *ni, struct mbuf *m)
{
	struct ifnet *ifp = ic->ic_ifp;
	m->m_pkthdr.rcvif = (struct ifnet *)(void *)ni;
	IF_ENQUEUE(&ic->ic_mgtq, m);
	if (ifp->if_start != nullptr)
		(*ifp->if_start)(ifp);
}

} // namespace

int
ieee80211_send_nulldata(struct ieee80211_node *ni)
{
	struct ieee80211com *ic = ni->ni_ic;

	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr) {
		ic->ic_stats.is_tx_nobuf++;
		ieee80211_free_node(ni);
		return ENOMEM;
	}
	struct ieee80211_frame *wh = mtod(m, struct ieee80211_frame *);
	memset(wh, 0, sizeof(*wh));
	wh->i_fc[0] = IEEE80211_FC0_TYPE_DATA | IEEE80211_FC0_SUBTYPE_NODATA;
	wh->i_fc[1] = IEEE80211_FC1_DIR_NODS;
	memcpy(wh->i_addr1, ni->ni_macaddr, IEEE80211_ADDR_LEN);
	memcpy(wh->i_addr2, ic->ic_myaddr, IEEE80211_ADDR_LEN);
	memcpy(wh->i_addr3, ni->ni_bssid, IEEE80211_ADDR_LEN);
	bool pwr = (ni->ni_flags & IEEE80211_NODE_PWR_MGT) && ic->ic_opmode != IEEE80211_M_HOSTAP;
	if (pwr)
		wh->i_fc[1] |= IEEE80211_FC1_PWR_MGT;
	m->m_len = m->m_pkthdr.len = sizeof(struct ieee80211_frame);
	ni->ni_stats.ns_tx[0]++;
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_DEBUG | 0x20000000,
	    "[%s] send null data frame on channel %u, pwr mgt %s\n", ether_sprintf(ni->ni_macaddr),
	    ieee80211_chan2ieee(ic, ic->ic_curchan), pwr ? "ena" : "dis");
	mgt_enqueue(ic, ni, m);
	return 0;
}
