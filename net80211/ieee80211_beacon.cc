// Beacons built once and refreshed before each transmission (capability,
// traffic-indication map, DTIM count), and the power-save queues of a
// host AP's sleeping stations.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "lib/libkern/libkern.h"
#include "net80211/ieee80211_var.h"

namespace {

// Builds a beacon frame once, then patches it in place, and queues frames for sleeping stations.
// ieee80211_beacon_alloc writes the frame and records in the layout where the capability, TIM, WME
// and trailing elements lie; ieee80211_beacon_update relies on those pointers, so it needs the
// same layout and buffer. Both take the capability bits from one helper. ieee80211_pwrsave fills a
// station's queue and reports the first frame through ic_set_tim.
uint16_t
beacon_capinfo(struct ieee80211com *ic, const struct ieee80211_node *ni)
{
	uint16_t capinfo = ic->ic_opmode == IEEE80211_M_IBSS ? IEEE80211_CAPINFO_IBSS :
	    IEEE80211_CAPINFO_ESS;
	if (ic->ic_flags & IEEE80211_F_PRIVACY)
		capinfo |= IEEE80211_CAPINFO_PRIVACY;
	if ((ic->ic_flags & IEEE80211_F_SHPREAMBLE) && ni->ni_chan != IEEE80211_CHAN_ANYC &&
	    ni->ni_chan != nullptr && (ni->ni_chan->ic_flags & IEEE80211_CHAN_2GHZ))
		capinfo |= IEEE80211_CAPINFO_SHORT_PREAMBLE;
	if (ic->ic_flags & IEEE80211_F_SHSLOT)
		capinfo |= IEEE80211_CAPINFO_SHORT_SLOTTIME;
	return capinfo;
}

} // namespace

struct mbuf *
ieee80211_beacon_alloc(struct ieee80211com *ic, struct ieee80211_node *ni,
    struct ieee80211_beacon_layout *bo)
{
	u_int pktlen = ni->ni_esslen + ic->ic_tim_len + 45;
	if (ic->ic_caps & IEEE80211_C_WME)
		pktlen += 26;
	// Room for the WPA and RSN elements also when the flags ask for them
	// without the capability bits.
	if ((ic->ic_caps & 0x01800000) || (ic->ic_flags & (IEEE80211_F_WPA1 | IEEE80211_F_WPA2)))
		pktlen += 200;
	// The two WME tests exclude each other, so the 26 bytes are reserved once, whether the
	// capability or only the flag is set.
	if ((ic->ic_flags & IEEE80211_F_WME) && (ic->ic_caps & IEEE80211_C_WME) == 0)
		pktlen += 26;
	uint8_t *frm;
	struct mbuf *m = ieee80211_getmgtframe(&frm, pktlen);
	if (m == nullptr) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_ANY, "%s: cannot get buf; size %u\n",
		    "ieee80211_beacon_alloc", pktlen);
		ic->ic_stats.is_tx_nobuf++;
		return nullptr;
	}
	// The beacon body starts with the 8-byte timestamp, left zero here; the interval after it goes
	// out low byte first.
	memset(frm, 0, 8);
	frm += 8;
	frm[0] = (uint8_t)ni->ni_intval;
	frm[1] = (uint8_t)(ni->ni_intval >> 8);
	frm += 2;
	bo->bo_caps = frm;
	uint16_t capinfo = beacon_capinfo(ic, ni);
	frm[0] = (uint8_t)capinfo;
	frm[1] = (uint8_t)(capinfo >> 8);
	frm += 2;
	// A hidden network sends an SSID element of length 0, although the room for the name stays
	// reserved above.
	if (ic->ic_flags & IEEE80211_F_HIDESSID)
		frm = ieee80211_add_ssid(frm, ni->ni_essid, 0);
	else
		frm = ieee80211_add_ssid(frm, ni->ni_essid, ni->ni_esslen);
	frm = ieee80211_add_rates(frm, &ni->ni_rates);
	if (ic->ic_curmode != IEEE80211_MODE_FH) {
		*frm++ = 3;
		*frm++ = 1;
		*frm++ = (uint8_t)ieee80211_chan2ieee(ic, ni->ni_chan);
	}
	bo->bo_tim = frm;
	if (ic->ic_opmode == IEEE80211_M_IBSS) {
		*frm++ = 6;
		*frm++ = 2;
		*frm++ = 0;
		*frm++ = 0;
		bo->bo_tim_len = 0;
	} else {
		*frm++ = 5;
		*frm++ = 4;
		*frm++ = 0;
		*frm++ = (uint8_t)ic->ic_dtim_period;
		*frm++ = 0;
		*frm++ = 0;
		// Counts bitmap bytes only; the element's own length is this plus 3 for count, period and
		// control, hence the 4 written above.
		bo->bo_tim_len = 1;
	}
	// Everything from here on has to move when the bitmap changes length, so the trailer must
	// directly follow the TIM.
	bo->bo_trailer = frm;
	bo->bo_wme = nullptr;
	if (ic->ic_flags & IEEE80211_F_WME) {
		bo->bo_wme = frm;
		frm = ieee80211_add_wme_param(frm, &ic->ic_wme);
		// The element just written holds the current parameters, so a pending update is already
		// satisfied.
		ic->ic_flags &= ~IEEE80211_F_WMEUPDATE;
	}
	if (ic->ic_flags & (IEEE80211_F_WPA1 | IEEE80211_F_WPA2))
		frm = ieee80211_add_wpa(frm, ic);
	if (ic->ic_curmode == IEEE80211_MODE_11G)
		frm = ieee80211_add_erp(frm, ic);
	frm = ieee80211_add_xrates(frm, &ni->ni_rates);
	bo->bo_trailer_len = (uint16_t)(frm - bo->bo_trailer);
	m->m_pkthdr.len = m->m_len = (int)(frm - mtod(m, uint8_t *));

	if (M_LEADINGSPACE(m) < (int)sizeof(struct ieee80211_frame))
		panic("no space for 802.11 header?");
	// The header goes into the space in front of the body by moving m_data back. The body itself
	// does not move, so the pointers saved in the layout stay valid.
	m->m_data = (char *)m->m_data - sizeof(struct ieee80211_frame);
	m->m_len += (int)sizeof(struct ieee80211_frame);
	m->m_pkthdr.len += (int)sizeof(struct ieee80211_frame);
	struct ieee80211_frame *wh = mtod(m, struct ieee80211_frame *);
	memset(wh, 0, sizeof(*wh));
	wh->i_fc[0] = IEEE80211_FC0_TYPE_MGT | IEEE80211_FC0_SUBTYPE_BEACON;
	memcpy(wh->i_addr1, ic->ic_ifp->if_broadcastaddr, IEEE80211_ADDR_LEN);
	memcpy(wh->i_addr2, ic->ic_myaddr, IEEE80211_ADDR_LEN);
	memcpy(wh->i_addr3, ni->ni_bssid, IEEE80211_ADDR_LEN);
	return m;
}

// Refreshes the beacon under ic_beaconlock and returns 1 when the TIM changed length, 0 when the
// frame kept its size. The buffer needs room for the longest bitmap, which ieee80211_beacon_alloc
// reserves through ic_tim_len.
int
ieee80211_beacon_update(struct ieee80211com *ic, struct ieee80211_node *ni,
    struct ieee80211_beacon_layout *bo, struct mbuf *m, int mcast)
{
	int len_changed = 0;

	mutex_enter(&ic->ic_beaconlock);
	uint16_t capinfo = beacon_capinfo(ic, ni);
	bo->bo_caps[0] = (uint8_t)capinfo;
	bo->bo_caps[1] = (uint8_t)(capinfo >> 8);

	if (ic->ic_flags & IEEE80211_F_WME) {
		struct ieee80211_wme_state *wme = &ic->ic_wme;
		// Aggressive mode while little high-priority traffic is seen.
		if (wme->wme_flags & WME_F_AGGRMODE) {
			if (wme->wme_hipri_traffic > wme->wme_hipri_switch_thresh) {
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_WME,
				    "%s: traffic %u, disable aggressive mode\n", "ieee80211_beacon_update",
				    wme->wme_hipri_traffic);
				wme->wme_flags &= ~WME_F_AGGRMODE;
				ieee80211_wme_updateparams_locked(ic);
				// The next count starts from the hysteresis value instead of 0, so less traffic
				// keeps aggressive mode off than was needed to end it. With threshold 10 and
				// hysteresis 4, 7 more are enough to pass the threshold; from 0 it takes 11.
				wme->wme_hipri_traffic = wme->wme_hipri_switch_hysteresis;
			} else {
				wme->wme_hipri_traffic = 0;
			}
		} else {
			if (wme->wme_hipri_traffic <= wme->wme_hipri_switch_thresh) {
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_WME,
				    "%s: traffic %u, enable aggressive mode\n", "ieee80211_beacon_update",
				    wme->wme_hipri_traffic);
				wme->wme_flags |= WME_F_AGGRMODE;
				ieee80211_wme_updateparams_locked(ic);
				wme->wme_hipri_traffic = 0;
			} else {
				wme->wme_hipri_traffic = wme->wme_hipri_switch_hysteresis;
			}
		}
		// Without a WME element in the frame there is nothing to rewrite, and the update flag
		// stays set.
		if ((ic->ic_flags & IEEE80211_F_WMEUPDATE) && bo->bo_wme != nullptr) {
			(void)ieee80211_add_wme_param(bo->bo_wme, wme);
			ic->ic_flags &= ~IEEE80211_F_WMEUPDATE;
		}
	}

	if (ic->ic_opmode == IEEE80211_M_HOSTAP) {
		uint8_t *tim = bo->bo_tim;	// id, len, count, period, control, bitmap
		if (ic->ic_flags & IEEE80211_F_TIMUPDATE) {
			u_int timoff, timlen;
			if (ic->ic_ps_pending == 0) {
				timoff = 0;
				timlen = 1;
			} else {
				u_int i;
				for (i = 0; i < ic->ic_tim_len && ic->ic_tim_bitmap[i] == 0; i++)
					;
				if (i == ic->ic_tim_len)
					panic("tim bitmap empty!");
				// The offset is rounded down to an even byte because the TIM control octet keeps
				// bit 0 for multicast. If bytes 3 to 6 hold the set bits, timoff is 2 and timlen
				// is 7 - 2 = 5.
				timoff = i & ~1u;
				if (timoff >= 128)
					panic("tim bitmap empty!");
				for (i = ic->ic_tim_len; i > 0 && ic->ic_tim_bitmap[i - 1] == 0; i--)
					;
				timlen = i - timoff;
			}
			if (timlen != bo->bo_tim_len) {
				uint8_t *newtrailer = tim + 5 + timlen;
				// The trailer moves before the new bitmap is copied in, or a longer bitmap would
				// overwrite it. Old and new places can overlap, hence memmove.
				memmove(newtrailer, bo->bo_trailer, bo->bo_trailer_len);
				int adjust = (int)timlen - (int)bo->bo_tim_len;
				m->m_len += adjust;
				m->m_pkthdr.len += adjust;
				bo->bo_trailer = newtrailer;
				// The WME element lies inside the trailer and shifts by the same amount, which is
				// negative when the bitmap shrinks.
				if (bo->bo_wme != nullptr)
					bo->bo_wme += adjust;
				bo->bo_tim_len = (uint16_t)timlen;
				tim[1] = (uint8_t)(timlen + 3);
				len_changed = 1;
			}
			tim[4] = (uint8_t)timoff;
			memcpy(tim + 5, ic->ic_tim_bitmap + timoff, timlen);
			ic->ic_flags &= ~IEEE80211_F_TIMUPDATE;
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_POWER, "%s: TIM updated, pending %u, off %u, len %u\n",
			    "ieee80211_beacon_update", ic->ic_ps_pending, timoff, timlen);
		}
		// The DTIM count runs down to 0 and restarts at period - 1: with period 3 it goes 2, 1, 0,
		// 2. The 0 written at allocation makes the first update start a full cycle.
		if (tim[2] == 0)
			tim[2] = (uint8_t)(tim[3] - 1);
		else
			tim[2]--;
		if (mcast && (tim[2] == 1 || tim[3] == 1))
			tim[4] |= 1;
		else
			tim[4] &= (uint8_t)~1;
	}
	mutex_exit(&ic->ic_beaconlock);
	return len_changed;
}

// Takes over the mbuf in either case: it is queued, or freed when the queue is full.
void
ieee80211_pwrsave(struct ieee80211com *ic, struct ieee80211_node *ni, struct mbuf *m)
{
	struct ifqueue *q = &ni->ni_savedq;
	if (IF_QFULL(q)) {
		IF_DROP(q);
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_ANY, "[%s] pwr save q overflow, drops %d (size %d)\n",
		    ether_sprintf(ni->ni_macaddr), q->ifq_drops, IEEE80211_PS_MAX_QUEUE);
		if (ieee80211_msg(ic, IEEE80211_MSG_DUMPPKTS))
			ieee80211_dump_pkt(mtod(m, const uint8_t *), m->m_len, -1, -1);
		m_freem(m);
		return;
	}
	// Read before the frame is queued, so that ic_set_tim is called only when the queue goes from
	// empty to occupied.
	bool was_empty = q->ifq_len == 0;
	int age = (int)((ni->ni_intval * ic->ic_bintval * 4) / 1024);
	if (q->ifq_tail != nullptr)
		age -= (int)q->ifq_tail->m_pkthdr.csum_data;
	m->m_pkthdr.csum_data = (uint32_t)age;
	IF_ENQUEUE(q, m);
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_POWER, "[%s] save frame with age %d, %u now queued\n",
	    ether_sprintf(ni->ni_macaddr), age, q->ifq_len);
	if (was_empty && ic->ic_set_tim != nullptr)
		(*ic->ic_set_tim)(ni, 1);
}
