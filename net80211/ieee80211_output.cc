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

void
ieee80211_send_setup(struct ieee80211com *ic, struct ieee80211_node *ni,
    struct ieee80211_frame *wh, int type, const uint8_t *sa, const uint8_t *da,
    const uint8_t *bssid)
{
	wh->i_fc[0] = (uint8_t)type;
	wh->i_fc[1] = IEEE80211_FC1_DIR_NODS;
	if ((type & IEEE80211_FC0_TYPE_MASK) == IEEE80211_FC0_TYPE_DATA) {
		switch (ic->ic_opmode) {
		case IEEE80211_M_STA:
			wh->i_fc[1] = IEEE80211_FC1_DIR_TODS;
			memcpy(wh->i_addr1, bssid, IEEE80211_ADDR_LEN);
			memcpy(wh->i_addr2, sa, IEEE80211_ADDR_LEN);
			memcpy(wh->i_addr3, da, IEEE80211_ADDR_LEN);
			break;
		case IEEE80211_M_IBSS:
		case IEEE80211_M_AHDEMO:
			memcpy(wh->i_addr1, da, IEEE80211_ADDR_LEN);
			memcpy(wh->i_addr2, sa, IEEE80211_ADDR_LEN);
			memcpy(wh->i_addr3, bssid, IEEE80211_ADDR_LEN);
			break;
		case IEEE80211_M_HOSTAP:
			wh->i_fc[1] = IEEE80211_FC1_DIR_FROMDS;
			memcpy(wh->i_addr1, da, IEEE80211_ADDR_LEN);
			memcpy(wh->i_addr2, bssid, IEEE80211_ADDR_LEN);
			memcpy(wh->i_addr3, sa, IEEE80211_ADDR_LEN);
			break;
		default:
			break;
		}
	} else {
		memcpy(wh->i_addr1, da, IEEE80211_ADDR_LEN);
		memcpy(wh->i_addr2, sa, IEEE80211_ADDR_LEN);
		memcpy(wh->i_addr3, bssid, IEEE80211_ADDR_LEN);
	}
	wh->i_dur[0] = wh->i_dur[1] = 0;
	uint16_t seq = (uint16_t)(ni->ni_txseqs[0] << 4);
	wh->i_seq[0] = (uint8_t)seq;
	wh->i_seq[1] = (uint8_t)(seq >> 8);
	ni->ni_txseqs[0]++;
}

uint8_t *
ieee80211_add_ssid(uint8_t *frm, const uint8_t *ssid, u_int len)
{
	*frm++ = 0;
	*frm++ = (uint8_t)len;
	memcpy(frm, ssid, len);
	return frm + len;
}

uint8_t *
ieee80211_add_rates(uint8_t *frm, const struct ieee80211_rateset *rs)
{
	int n = rs->rs_nrates > IEEE80211_RATE_SIZE ? (int)IEEE80211_RATE_SIZE : rs->rs_nrates;
	*frm++ = 1;
	*frm++ = (uint8_t)n;
	memcpy(frm, rs->rs_rates, (size_t)n);
	return frm + n;
}

uint8_t *
ieee80211_add_xrates(uint8_t *frm, const struct ieee80211_rateset *rs)
{
	if (rs->rs_nrates <= IEEE80211_RATE_SIZE)
		return frm;
	int n = rs->rs_nrates - IEEE80211_RATE_SIZE;
	*frm++ = 50;
	*frm++ = (uint8_t)n;
	memcpy(frm, rs->rs_rates + IEEE80211_RATE_SIZE, (size_t)n);
	return frm + n;
}

int
ieee80211_send_probereq(struct ieee80211_node *ni, const uint8_t *sa, const uint8_t *da,
    const uint8_t *bssid, const uint8_t *ssid, size_t ssidlen, const void *optie,
    size_t optielen)
{
	struct ieee80211com *ic = ni->ni_ic;

	ieee80211_ref_node(ni);
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_NODE, "ieee80211_ref_node (%s:%u) %p<%s> refcnt %d\n",
	    __func__, __LINE__, ni, ether_sprintf(ni->ni_macaddr), ni->ni_refcnt);
	size_t len = sizeof(struct ieee80211_frame) + 53 + optielen;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m != nullptr && len > MHLEN && m_clget(m, M_DONTWAIT) == nullptr) {
		m_freem(m);
		m = nullptr;
	}
	if (m == nullptr) {
		ic->ic_stats.is_tx_nobuf++;
		ieee80211_free_node(ni);
		return ENOMEM;
	}
	struct ieee80211_frame *wh = mtod(m, struct ieee80211_frame *);
	uint8_t *frm = (uint8_t *)&wh[1];
	frm = ieee80211_add_ssid(frm, ssid, (u_int)ssidlen);
	enum ieee80211_phymode mode = ieee80211_chan2mode(ic, ic->ic_curchan);
	frm = ieee80211_add_rates(frm, &ic->ic_sup_rates[mode]);
	frm = ieee80211_add_xrates(frm, &ic->ic_sup_rates[mode]);
	if (optie != nullptr) {
		memcpy(frm, optie, optielen);
		frm += optielen;
	}
	m->m_len = m->m_pkthdr.len = (int)(frm - mtod(m, uint8_t *));
	if (m->m_pkthdr.rcvif != nullptr)
		panic("rcvif not null");
	ieee80211_send_setup(ic, ni, wh, IEEE80211_FC0_TYPE_MGT | IEEE80211_FC0_SUBTYPE_PROBE_REQ,
	    sa, da, bssid);
	ni->ni_stats.ns_tx[1]++;
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_DEBUG | 0x20000000,
	    "[%s] send probe req on channel %u\n", ether_sprintf(wh->i_addr1),
	    ieee80211_chan2ieee(ic, ic->ic_curchan));
	mgt_enqueue(ic, ni, m);
	return 0;
}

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
