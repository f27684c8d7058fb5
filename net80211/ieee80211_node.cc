// Nodes and node tables: references, lookups for receive and transmit,
// association identifiers, the 802.11g bookkeeping of joining and leaving
// stations, inactivity ageing and the traffic-indication bitmap.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/timevar.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "net80211/ieee80211_var.h"

MALLOC_DEFINE(M_80211_NODE, "80211node", "802.11 node state");

namespace {

struct ieee80211_node *
node_alloc(struct ieee80211_node_table *)
{
	return (struct ieee80211_node *)malloc(sizeof(struct ieee80211_node), M_80211_NODE,
	    M_NOWAIT | M_ZERO);
}

void
node_cleanup(struct ieee80211_node *ni)
{
	struct ieee80211com *ic = ni->ni_ic;

	if (ni->ni_flags & IEEE80211_NODE_PWR_MGT) {
		if (ic->ic_opmode != IEEE80211_M_STA)
			ic->ic_ps_sta--;
		ni->ni_flags &= ~IEEE80211_NODE_PWR_MGT;
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_POWER,
		    "[%s] power save mode off, %u sta's in ps mode\n",
		    ether_sprintf(ni->ni_macaddr), ic->ic_ps_sta);
	}
	ni->ni_flags &= ~IEEE80211_NODE_AREF;
	bool had = ni->ni_savedq.ifq_len != 0;
	ieee80211_drain_ifq(&ni->ni_savedq);
	if (had && ic->ic_set_tim != nullptr)
		(*ic->ic_set_tim)(ni, 0);
	ni->ni_associd = 0;
	if (ni->ni_challenge != nullptr) {
		free(ni->ni_challenge, M_DEVBUF);
		ni->ni_challenge = nullptr;
	}
	for (struct mbuf *&m : ni->ni_rxfrag) {
		if (m != nullptr) {
			m_freem(m);
			m = nullptr;
		}
	}
	ieee80211_node_delucastkey(ni);
}

void
node_free(struct ieee80211_node *ni)
{
	struct ieee80211com *ic = ni->ni_ic;
	(*ic->ic_node_cleanup)(ni);
	if (ni->ni_wpa_ie != nullptr)
		free(ni->ni_wpa_ie, M_DEVBUF);
	if (ni->ni_wme_ie != nullptr)
		free(ni->ni_wme_ie, M_DEVBUF);
	free(ni, M_80211_NODE);
}

uint8_t
node_getrssi(const struct ieee80211_node *ni)
{
	return ni->ni_rssi;
}

void
node_table_init(struct ieee80211com *ic, struct ieee80211_node_table *nt, const char *name,
    int inact, int keyixmax, void (*timeout)(struct ieee80211_node_table *))
{
	nt->nt_ic = ic;
	mutex_init(&nt->nt_nodelock, MUTEX_DEFAULT, IPL_NET);
	mutex_init(&nt->nt_scanlock, MUTEX_DEFAULT, IPL_NET);
	TAILQ_INIT(&nt->nt_node);
	for (auto &h : nt->nt_hash)
		LIST_INIT(&h);
	nt->nt_name = name;
	nt->nt_scangen = 1;
	nt->nt_inact_init = inact;
	nt->nt_timeout = timeout;
	nt->nt_keyixmax = keyixmax;
	nt->nt_keyixmap = nullptr;
	if (keyixmax > 0) {
		nt->nt_keyixmap = (struct ieee80211_node **)malloc(
		    (u_long)keyixmax * sizeof(struct ieee80211_node *), M_80211_NODE,
		    M_NOWAIT | M_ZERO);
		if (nt->nt_keyixmap == nullptr)
			if_printf(ic->ic_ifp, "Cannot allocate key index map with %u entries\n",
			    keyixmax);
	}
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_NODE, "%s %s table, inact %u\n",
	    "ieee80211_node_table_init", name, inact);
}

void
setup_node(struct ieee80211_node_table *nt, struct ieee80211_node *ni, const uint8_t *mac)
{
	struct ieee80211com *ic = nt->nt_ic;

	IEEE80211_DPRINTF(ic, IEEE80211_MSG_NODE, "%s %p<%s> in %s table\n", "ieee80211_setup_node",
	    ni, ether_sprintf(mac), nt->nt_name);
	memcpy(ni->ni_macaddr, mac, IEEE80211_ADDR_LEN);
	ni->ni_refcnt = 1;
	ni->ni_chan = IEEE80211_CHAN_ANYC;
	ni->ni_authmode = IEEE80211_AUTH_OPEN;
	ni->ni_txpower = ic->ic_txpowlimit;
	ieee80211_crypto_resetkey(ic, &ni->ni_ucastkey, IEEE80211_KEYIX_NONE);
	ni->ni_inact = ni->ni_inact_reload = (int16_t)nt->nt_inact_init;
	ni->ni_savedq.ifq_maxlen = IEEE80211_PS_MAX_QUEUE;

	mutex_enter(&nt->nt_nodelock);
	TAILQ_INSERT_TAIL(&nt->nt_node, ni, ni_list);
	LIST_INSERT_HEAD(&nt->nt_hash[IEEE80211_NODE_HASH(mac)], ni, ni_hash);
	ni->ni_table = nt;
	ni->ni_ic = ic;
	mutex_exit(&nt->nt_nodelock);
}

void
free_node_now(struct ieee80211_node *ni)
{
	struct ieee80211com *ic = ni->ni_ic;
	struct ieee80211_node_table *nt = ni->ni_table;

	IEEE80211_DPRINTF(ic, IEEE80211_MSG_NODE, "%s %p<%s> in %s table\n", "_ieee80211_free_node",
	    ni, ether_sprintf(ni->ni_macaddr), nt != nullptr ? nt->nt_name : "<gone>");
	if (ic->ic_aid_bitmap != nullptr && ni->ni_associd != 0) {
		u_int aid = IEEE80211_AID(ni->ni_associd);
		ic->ic_aid_bitmap[aid / 32] &= ~(1u << (aid % 32));
	}
	if (nt != nullptr) {
		TAILQ_REMOVE(&nt->nt_node, ni, ni_list);
		LIST_REMOVE(ni, ni_hash);
	}
	(*ic->ic_node_free)(ni);
}

// The key map's entry for the node, when it holds the node.
struct ieee80211_node **
keymap_slot(struct ieee80211_node_table *nt, struct ieee80211_node *ni)
{
	if (nt->nt_keyixmap == nullptr)
		return nullptr;
	uint16_t keyix = ni->ni_ucastkey.wk_rxkeyix;
	if (keyix >= nt->nt_keyixmax || nt->nt_keyixmap[keyix] != ni)
		return nullptr;
	return &nt->nt_keyixmap[keyix];
}

void
node_reclaim(struct ieee80211_node_table *nt, struct ieee80211_node *ni)
{
	struct ieee80211com *ic = nt->nt_ic;

	if (!mutex_owned(&nt->nt_nodelock))
		panic("%s: IEEE80211_LOCK not held", "node_reclaim");
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_NODE, "%s: remove %p<%s> from %s table, refcnt %d\n",
	    "node_reclaim", ni, ether_sprintf(ni->ni_macaddr), nt->nt_name, ni->ni_refcnt - 1);
	struct ieee80211_node **slot = keymap_slot(nt, ni);
	if (slot != nullptr) {
		*slot = nullptr;
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_NODE, "%s: %p<%s> clear key map entry\n",
		    "node_reclaim", ni, ether_sprintf(ni->ni_macaddr));
		ieee80211_node_dectestref(ni);
	}
	if (ieee80211_node_dectestref(ni)) {
		free_node_now(ni);
	} else {
		TAILQ_REMOVE(&nt->nt_node, ni, ni_list);
		LIST_REMOVE(ni, ni_hash);
		ni->ni_table = nullptr;
	}
}

void
free_allnodes_locked(struct ieee80211_node_table *nt)
{
	struct ieee80211com *ic = nt->nt_ic;
	struct ieee80211_node *ni;

	IEEE80211_DPRINTF(ic, IEEE80211_MSG_NODE, "%s: free all nodes in %s table\n",
	    "ieee80211_free_allnodes_locked", nt->nt_name);
	while ((ni = TAILQ_FIRST(&nt->nt_node)) != nullptr) {
		if (ni->ni_associd != 0) {
			if (ic->ic_auth != nullptr && ic->ic_auth->ia_node_leave != nullptr)
				(*ic->ic_auth->ia_node_leave)(ic, ni);
			if (ic->ic_aid_bitmap != nullptr) {
				u_int aid = IEEE80211_AID(ni->ni_associd);
				ic->ic_aid_bitmap[aid / 32] &= ~(1u << (aid % 32));
			}
		}
		node_reclaim(nt, ni);
	}
	ieee80211_reset_erp(ic);
}

void
node_table_cleanup(struct ieee80211_node_table *nt)
{
	mutex_enter(&nt->nt_nodelock);
	free_allnodes_locked(nt);
	if (nt->nt_keyixmap != nullptr) {
		for (int i = 0; i < nt->nt_keyixmax; i++)
			if (nt->nt_keyixmap[i] != nullptr)
				printf("%s: %s[%u] still active\n", "ieee80211_node_table_cleanup",
				    nt->nt_name, i);
		free(nt->nt_keyixmap, M_80211_NODE);
		nt->nt_keyixmap = nullptr;
	}
	mutex_exit(&nt->nt_nodelock);
	mutex_destroy(&nt->nt_scanlock);
	mutex_destroy(&nt->nt_nodelock);
}

struct ieee80211_node *
find_node_locked(struct ieee80211_node_table *nt, const uint8_t *mac)
{
	if (!mutex_owned(&nt->nt_nodelock))
		panic("%s: IEEE80211_LOCK not held", "_ieee80211_find_node");
	struct ieee80211_node *ni;
	LIST_FOREACH(ni, &nt->nt_hash[IEEE80211_NODE_HASH(mac)], ni_hash) {
		if (memcmp(ni->ni_macaddr, mac, IEEE80211_ADDR_LEN) == 0)
			return ieee80211_ref_node(ni);
	}
	return nullptr;
}

struct ieee80211_node_table *
rx_table(struct ieee80211com *ic)
{
	if (ic->ic_opmode == IEEE80211_M_STA || ic->ic_opmode == IEEE80211_M_MONITOR ||
	    (ic->ic_flags & IEEE80211_F_SCAN))
		return &ic->ic_scan;
	return &ic->ic_sta;
}

// Control frames other than PS-Poll carry no transmitter address.
const uint8_t *
rx_address(const struct ieee80211_frame *wh)
{
	if ((wh->i_fc[0] & IEEE80211_FC0_TYPE_MASK) == IEEE80211_FC0_TYPE_CTL &&
	    (wh->i_fc[0] & IEEE80211_FC0_SUBTYPE_MASK) != IEEE80211_FC0_SUBTYPE_PS_POLL)
		return wh->i_addr1;
	return wh->i_addr2;
}

void
aid_clear(struct ieee80211com *ic, struct ieee80211_node *ni)
{
	if (ic->ic_aid_bitmap == nullptr)
		return;
	u_int aid = IEEE80211_AID(ni->ni_associd);
	ic->ic_aid_bitmap[aid / 32] &= ~(1u << (aid % 32));
}

bool
aid_isset(struct ieee80211com *ic, u_int aid)
{
	return (ic->ic_aid_bitmap[aid / 32] & (1u << (aid % 32))) != 0;
}

// A station that needs the long slot time or lacks ERP is counted once
// and uncounted once, whatever a reassociation says about it later.
enum : uint16_t {
	NODE_COUNTED_LONGSLOT = 0x4000,
	NODE_COUNTED_NONERP = 0x8000,
};

void
node_join_11g(struct ieee80211com *ic, struct ieee80211_node *ni)
{
	if ((ni->ni_capinfo & IEEE80211_CAPINFO_SHORT_SLOTTIME) == 0 &&
	    (ni->ni_flags & NODE_COUNTED_LONGSLOT) == 0) {
		ic->ic_longslotsta++;
		ni->ni_flags |= NODE_COUNTED_LONGSLOT;
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC,
		    "[%s] station needs long slot time, count %d\n", ether_sprintf(ni->ni_macaddr),
		    ic->ic_longslotsta);
		ieee80211_set_shortslottime(ic, 0);
	}
	if (ieee80211_iserp_rateset(ic, &ni->ni_rates)) {
		ni->ni_flags |= IEEE80211_NODE_ERP;
		return;
	}
	if (ni->ni_flags & NODE_COUNTED_NONERP)
		return;
	ic->ic_nonerpsta++;
	ni->ni_flags |= NODE_COUNTED_NONERP;
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC,
	    "[%s] station is !ERP, %d non-ERP stations associated\n",
	    ether_sprintf(ni->ni_macaddr), ic->ic_nonerpsta);
	if (ic->ic_protmode != IEEE80211_PROT_NONE) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC, "%s: enable use of protection\n",
		    "ieee80211_node_join_11g");
		ic->ic_flags |= IEEE80211_F_USEPROT;
	}
	if ((ni->ni_capinfo & IEEE80211_CAPINFO_SHORT_PREAMBLE) == 0) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC, "[%s] station needs long preamble\n",
		    ether_sprintf(ni->ni_macaddr));
		ic->ic_flags |= IEEE80211_F_USEBARKER;
		ic->ic_flags &= ~IEEE80211_F_SHPREAMBLE;
	}
}

void
node_leave_11g(struct ieee80211com *ic, struct ieee80211_node *ni)
{
	if (ni->ni_flags & NODE_COUNTED_LONGSLOT) {
		ni->ni_flags &= ~NODE_COUNTED_LONGSLOT;
		if (ic->ic_longslotsta > 0)
			ic->ic_longslotsta--;
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC,
		    "[%s] long slot time station leaves, count now %d\n",
		    ether_sprintf(ni->ni_macaddr), ic->ic_longslotsta);
		if (ic->ic_longslotsta == 0 && (ic->ic_caps & IEEE80211_C_SHSLOT) &&
		    ic->ic_opmode != IEEE80211_M_IBSS) {
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC,
			    "%s: re-enable use of short slot time\n", "ieee80211_node_leave_11g");
			ieee80211_set_shortslottime(ic, 1);
		}
	}
	if (ni->ni_flags & NODE_COUNTED_NONERP) {
		ni->ni_flags &= ~NODE_COUNTED_NONERP;
		if (ic->ic_nonerpsta > 0)
			ic->ic_nonerpsta--;
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC,
		    "[%s] non-ERP station leaves, count now %d\n", ether_sprintf(ni->ni_macaddr),
		    ic->ic_nonerpsta);
		if (ic->ic_nonerpsta == 0) {
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC, "%s: disable use of protection\n",
			    "ieee80211_node_leave_11g");
			ic->ic_flags &= ~IEEE80211_F_USEPROT;
			if (ic->ic_caps & IEEE80211_C_SHPREAMBLE) {
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC,
				    "%s: re-enable use of short preamble\n",
				    "ieee80211_node_leave_11g");
				ic->ic_flags |= IEEE80211_F_SHPREAMBLE;
				ic->ic_flags &= ~IEEE80211_F_USEBARKER;
			}
		}
	}
}

// Frees the frames at the head of a power-save queue that have aged out.
int
age_savedq(struct ieee80211_node *ni)
{
	struct ifqueue *q = &ni->ni_savedq;
	int discard = 0;
	struct mbuf *m;
	while ((m = q->ifq_head) != nullptr) {
		if (m->m_pkthdr.csum_data >= IEEE80211_INACT_WAIT) {
			m->m_pkthdr.csum_data -= IEEE80211_INACT_WAIT;
			break;
		}
		IEEE80211_DPRINTF(ni->ni_ic, IEEE80211_MSG_POWER, "[%s] discard frame, age %u\n",
		    ether_sprintf(ni->ni_macaddr), m->m_pkthdr.csum_data);
		m = IF_DEQUEUE(q);
		struct ieee80211_node *held = (struct ieee80211_node *)(void *)m->m_pkthdr.rcvif;
		if (held != nullptr)
			ieee80211_free_node(held);
		m_freem(m);
		discard++;
	}
	return discard;
}

} // namespace

void
ieee80211_node_attach(struct ieee80211com *ic)
{
	ic->ic_node_alloc = node_alloc;
	ic->ic_node_free = node_free;
	ic->ic_node_cleanup = node_cleanup;
	ic->ic_node_getrssi = node_getrssi;
	ic->ic_set_tim = ieee80211_set_tim;
	ic->ic_inact_init = IEEE80211_INACT_INIT;
	ic->ic_inact_auth = IEEE80211_INACT_AUTH;
	ic->ic_inact_run = IEEE80211_INACT_RUN;
	ic->ic_inact_probe = IEEE80211_INACT_PROBE;
	ic->ic_max_aid = IEEE80211_AID_DEF;
}

void
ieee80211_node_lateattach(struct ieee80211com *ic)
{
	if (ic->ic_max_aid > IEEE80211_AID_MAX)
		ic->ic_max_aid = IEEE80211_AID_MAX;
	ic->ic_aid_bitmap = (uint32_t *)malloc(howmany(ic->ic_max_aid, 32) * sizeof(uint32_t),
	    M_DEVBUF, M_NOWAIT | M_ZERO);
	if (ic->ic_aid_bitmap == nullptr) {
		printf("%s: no memory for AID bitmap!\n", "ieee80211_node_lateattach");
		ic->ic_max_aid = 0;
	}
	ic->ic_tim_len = (uint16_t)howmany(ic->ic_max_aid, 8);
	ic->ic_tim_bitmap = (uint8_t *)malloc(ic->ic_tim_len ? ic->ic_tim_len : 1, M_DEVBUF,
	    M_NOWAIT | M_ZERO);
	if (ic->ic_tim_bitmap == nullptr)
		printf("%s: no memory for TIM bitmap!\n", "ieee80211_node_lateattach");

	node_table_init(ic, &ic->ic_sta, "station", IEEE80211_INACT_INIT,
	    ic->ic_crypto.cs_max_keyix, ieee80211_timeout_stations);
	node_table_init(ic, &ic->ic_scan, "scan", IEEE80211_INACT_SCAN, 0,
	    ieee80211_timeout_scan_candidates);
	ieee80211_reset_bss(ic);

	struct ieee80211_rsnparms *rsn = &ic->ic_bss->ni_rsn;
	rsn->rsn_ucastcipherset = (1 << IEEE80211_CIPHER_WEP) | (1 << IEEE80211_CIPHER_TKIP) |
	    (1 << IEEE80211_CIPHER_AES_CCM);
	if (ic->ic_caps & IEEE80211_C_AES)
		rsn->rsn_ucastcipherset |= 1 << IEEE80211_CIPHER_AES_OCB;
	if (ic->ic_caps & IEEE80211_C_CKIP)
		rsn->rsn_ucastcipherset |= 1 << IEEE80211_CIPHER_CKIP;
	rsn->rsn_ucastcipher = IEEE80211_CIPHER_WEP;
	rsn->rsn_ucastkeylen = 13;
	rsn->rsn_mcastcipher = IEEE80211_CIPHER_TKIP;
	rsn->rsn_mcastkeylen = 16;
	rsn->rsn_keymgmtset = WPA_ASE_8021X_UNSPEC | WPA_ASE_8021X_PSK;
	rsn->rsn_keymgmt = WPA_ASE_8021X_PSK;
	ic->ic_auth = ieee80211_authenticator_get(ic->ic_bss->ni_authmode);
}

void
ieee80211_node_detach(struct ieee80211com *ic)
{
	if (ic->ic_bss != nullptr) {
		ieee80211_free_node(ic->ic_bss);
		ic->ic_bss = nullptr;
	}
	node_table_cleanup(&ic->ic_scan);
	node_table_cleanup(&ic->ic_sta);
	if (ic->ic_aid_bitmap != nullptr) {
		free(ic->ic_aid_bitmap, M_DEVBUF);
		ic->ic_aid_bitmap = nullptr;
	}
	if (ic->ic_tim_bitmap != nullptr) {
		free(ic->ic_tim_bitmap, M_DEVBUF);
		ic->ic_tim_bitmap = nullptr;
	}
}

void
ieee80211_node_table_reset(struct ieee80211_node_table *nt)
{
	mutex_enter(&nt->nt_nodelock);
	free_allnodes_locked(nt);
	mutex_exit(&nt->nt_nodelock);
	nt->nt_inact_timer = 0;
}

void
ieee80211_reset_bss(struct ieee80211com *ic)
{
	ieee80211_node_table_reset(&ic->ic_scan);
	ieee80211_node_table_reset(&ic->ic_sta);
	struct ieee80211_node *ni = ieee80211_alloc_node(&ic->ic_scan, ic->ic_myaddr);
	if (ni == nullptr)
		panic("unable to setup inital BSS node");
	struct ieee80211_node *obss = ic->ic_bss;
	ic->ic_bss = ieee80211_ref_node(ni);
	if (obss != nullptr) {
		ni->ni_authmode = obss->ni_authmode;
		ni->ni_txpower = obss->ni_txpower;
		ni->ni_vlan = obss->ni_vlan;
		ni->ni_rsn = obss->ni_rsn;
		ni->ni_intval = ic->ic_bintval;
		ieee80211_free_node(obss);
	}
}

void
ieee80211_node_set_chan(struct ieee80211com *ic, struct ieee80211_node *ni)
{
	struct ieee80211_channel *chan = ic->ic_bss->ni_chan;
	if (chan == IEEE80211_CHAN_ANYC)
		chan = ic->ic_curchan;
	ni->ni_chan = chan;
	if (chan != nullptr)
		ni->ni_rates = ic->ic_sup_rates[ieee80211_chan2mode(ic, chan)];
}

struct ieee80211_node *
ieee80211_alloc_node(struct ieee80211_node_table *nt, const uint8_t *mac)
{
	struct ieee80211com *ic = nt->nt_ic;
	struct ieee80211_node *ni = (*ic->ic_node_alloc)(nt);
	if (ni == nullptr) {
		ic->ic_stats.is_rx_nodealloc++;
		return nullptr;
	}
	setup_node(nt, ni, mac);
	return ni;
}

struct ieee80211_node *
ieee80211_tmp_node(struct ieee80211com *ic, const uint8_t *mac)
{
	struct ieee80211_node *ni = (*ic->ic_node_alloc)(&ic->ic_sta);
	if (ni == nullptr) {
		ic->ic_stats.is_rx_nodealloc++;
		return nullptr;
	}
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_NODE, "%s %p<%s>\n", "ieee80211_tmp_node", ni,
	    ether_sprintf(mac));
	ni->ni_ic = ic;
	memcpy(ni->ni_macaddr, mac, IEEE80211_ADDR_LEN);
	memcpy(ni->ni_bssid, ic->ic_bss->ni_bssid, IEEE80211_ADDR_LEN);
	ni->ni_refcnt = 1;
	ni->ni_txpower = ic->ic_bss->ni_txpower;
	ieee80211_node_set_chan(ic, ni);
	ieee80211_crypto_resetkey(ic, &ni->ni_ucastkey, IEEE80211_KEYIX_NONE);
	ni->ni_savedq.ifq_maxlen = IEEE80211_PS_MAX_QUEUE;
	ni->ni_table = nullptr;
	return ni;
}

struct ieee80211_node *
ieee80211_dup_bss(struct ieee80211_node_table *nt, const uint8_t *mac)
{
	struct ieee80211com *ic = nt->nt_ic;
	struct ieee80211_node *ni = ieee80211_alloc_node(nt, mac);
	if (ni == nullptr)
		return nullptr;
	ni->ni_authmode = ic->ic_bss->ni_authmode;
	ni->ni_txpower = ic->ic_bss->ni_txpower;
	ni->ni_vlan = ic->ic_bss->ni_vlan;
	memcpy(ni->ni_bssid, ic->ic_bss->ni_bssid, IEEE80211_ADDR_LEN);
	ni->ni_rsn = ic->ic_bss->ni_rsn;
	ieee80211_node_set_chan(ic, ni);
	return ni;
}

struct ieee80211_node *
ieee80211_find_node(struct ieee80211_node_table *nt, const uint8_t *mac)
{
	mutex_enter(&nt->nt_nodelock);
	struct ieee80211_node *ni = find_node_locked(nt, mac);
	mutex_exit(&nt->nt_nodelock);
	return ni;
}

struct ieee80211_node *
ieee80211_find_node_with_channel(struct ieee80211_node_table *nt, const uint8_t *mac,
    struct ieee80211_channel *chan)
{
	struct ieee80211_node *ni;
	mutex_enter(&nt->nt_nodelock);
	LIST_FOREACH(ni, &nt->nt_hash[IEEE80211_NODE_HASH(mac)], ni_hash) {
		if (memcmp(ni->ni_macaddr, mac, IEEE80211_ADDR_LEN) == 0 && ni->ni_chan == chan) {
			ieee80211_ref_node(ni);
			IEEE80211_DPRINTF(nt->nt_ic, IEEE80211_MSG_NODE, "%s %p<%s> refcnt %d\n",
			    "ieee80211_find_node_with_channel", ni, ether_sprintf(mac),
			    ni->ni_refcnt);
			break;
		}
	}
	mutex_exit(&nt->nt_nodelock);
	return ni;
}

struct ieee80211_node *
ieee80211_find_node_with_ssid(struct ieee80211_node_table *nt, const uint8_t *mac,
    u_int ssidlen, const uint8_t *ssid)
{
	static const uint8_t zero[IEEE80211_ADDR_LEN] = {};
	struct ieee80211_node *ni;
	auto ssid_eq = [&](struct ieee80211_node *n) {
		return n->ni_esslen == ssidlen && memcmp(n->ni_essid, ssid, ssidlen) == 0;
	};
	mutex_enter(&nt->nt_nodelock);
	if (memcmp(mac, zero, IEEE80211_ADDR_LEN) == 0) {
		TAILQ_FOREACH(ni, &nt->nt_node, ni_list)
			if (ssid_eq(ni))
				break;
	} else {
		LIST_FOREACH(ni, &nt->nt_hash[IEEE80211_NODE_HASH(mac)], ni_hash)
			if (memcmp(ni->ni_macaddr, mac, IEEE80211_ADDR_LEN) == 0 && ssid_eq(ni))
				break;
	}
	if (ni != nullptr)
		ieee80211_ref_node(ni);
	mutex_exit(&nt->nt_nodelock);
	return ni;
}

struct ieee80211_node *
ieee80211_find_rxnode(struct ieee80211com *ic, const struct ieee80211_frame *wh)
{
	struct ieee80211_node_table *nt = rx_table(ic);
	mutex_enter(&nt->nt_nodelock);
	struct ieee80211_node *ni = find_node_locked(nt, rx_address(wh));
	if (ni == nullptr)
		ni = ieee80211_ref_node(ic->ic_bss);
	mutex_exit(&nt->nt_nodelock);
	return ni;
}

struct ieee80211_node *
ieee80211_find_rxnode_withkey(struct ieee80211com *ic, const struct ieee80211_frame *wh,
    uint16_t keyix)
{
	struct ieee80211_node_table *nt = rx_table(ic);
	struct ieee80211_node *ni;
	mutex_enter(&nt->nt_nodelock);
	if (nt->nt_keyixmap != nullptr && keyix < nt->nt_keyixmax &&
	    nt->nt_keyixmap[keyix] != nullptr) {
		ni = ieee80211_ref_node(nt->nt_keyixmap[keyix]);
	} else {
		ni = find_node_locked(nt, rx_address(wh));
		if (ni == nullptr)
			ni = ieee80211_ref_node(ic->ic_bss);
		if (nt->nt_keyixmap != nullptr) {
			uint16_t rx = ni->ni_ucastkey.wk_rxkeyix;
			if (rx < nt->nt_keyixmax && nt->nt_keyixmap[rx] == nullptr) {
				nt->nt_keyixmap[rx] = ieee80211_ref_node(ni);
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_NODE,
				    "%s: add key map entry %p<%s> refcnt %d\n",
				    "ieee80211_find_rxnode_withkey", ni,
				    ether_sprintf(ni->ni_macaddr), ni->ni_refcnt);
			}
		}
	}
	mutex_exit(&nt->nt_nodelock);
	return ni;
}

struct ieee80211_node *
ieee80211_find_txnode(struct ieee80211com *ic, const uint8_t *mac)
{
	struct ieee80211_node_table *nt = &ic->ic_sta;
	struct ieee80211_node *ni;

	mutex_enter(&nt->nt_nodelock);
	if (ic->ic_opmode == IEEE80211_M_STA || IEEE80211_IS_MULTICAST(mac))
		ni = ieee80211_ref_node(ic->ic_bss);
	else
		ni = find_node_locked(nt, mac);
	mutex_exit(&nt->nt_nodelock);
	if (ni != nullptr)
		return ni;

	if (ic->ic_opmode == IEEE80211_M_IBSS || ic->ic_opmode == IEEE80211_M_AHDEMO) {
		ni = ieee80211_fakeup_adhoc_node(nt, mac);
		if (ni != nullptr)
			ieee80211_ref_node(ni);
		return ni;
	}
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_OUTPUT, "[%s] no node, discard frame (%s)\n",
	    ether_sprintf(mac), "ieee80211_find_txnode");
	ic->ic_stats.is_tx_nonode++;
	return nullptr;
}

struct ieee80211_node *
ieee80211_fakeup_adhoc_node(struct ieee80211_node_table *nt, const uint8_t *mac)
{
	struct ieee80211com *ic = nt->nt_ic;
	struct ieee80211_node *ni = ieee80211_dup_bss(nt, mac);
	if (ni == nullptr)
		return nullptr;
	ni->ni_rates = ic->ic_bss->ni_rates;
	if (ic->ic_newassoc != nullptr)
		(*ic->ic_newassoc)(ni, 1);
	ieee80211_node_authorize(ni);
	return ni;
}

void
ieee80211_node_authorize(struct ieee80211_node *ni)
{
	ni->ni_flags |= IEEE80211_NODE_AUTH;
	ni->ni_inact_reload = (int16_t)ni->ni_ic->ic_inact_run;
}

void
ieee80211_node_unauthorize(struct ieee80211_node *ni)
{
	ni->ni_flags &= ~IEEE80211_NODE_AUTH;
}

void
ieee80211_free_node(struct ieee80211_node *ni)
{
	struct ieee80211_node_table *nt = ni->ni_table;

	if (nt == nullptr) {
		if (ieee80211_node_dectestref(ni))
			free_node_now(ni);
		return;
	}
	mutex_enter(&nt->nt_nodelock);
	if (ieee80211_node_dectestref(ni)) {
		free_node_now(ni);
	} else if (ni->ni_refcnt == 1) {
		struct ieee80211_node **slot = keymap_slot(nt, ni);
		if (slot != nullptr) {
			IEEE80211_DPRINTF(nt->nt_ic, IEEE80211_MSG_NODE,
			    "%s: %p<%s> clear key map entry", "ieee80211_free_node", ni,
			    ether_sprintf(ni->ni_macaddr));
			*slot = nullptr;
			free_node_now(ni);
		}
	}
	mutex_exit(&nt->nt_nodelock);
}

int
ieee80211_node_delucastkey(struct ieee80211_node *ni)
{
	struct ieee80211com *ic = ni->ni_ic;
	struct ieee80211_node_table *nt = &ic->ic_sta;
	struct ieee80211_node *nikey = nullptr;

	bool locked = mutex_owned(&nt->nt_nodelock);
	if (!locked)
		mutex_enter(&nt->nt_nodelock);
	uint16_t keyix = ni->ni_ucastkey.wk_rxkeyix;
	int status = ieee80211_crypto_delkey(ic, &ni->ni_ucastkey);
	if (nt->nt_keyixmap != nullptr && keyix < nt->nt_keyixmax) {
		nikey = nt->nt_keyixmap[keyix];
		nt->nt_keyixmap[keyix] = nullptr;
	}
	if (!locked)
		mutex_exit(&nt->nt_nodelock);
	if (nikey != nullptr) {
		if (nikey != ni)
			panic("key map out of sync, ni %p nikey %p", ni, nikey);
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_NODE, "%s: delete key map entry %p<%s> refcnt %d\n",
		    "ieee80211_node_delucastkey", ni, ether_sprintf(ni->ni_macaddr),
		    ni->ni_refcnt - 1);
		ieee80211_node_dectestref(ni);
	}
	return status;
}

void
ieee80211_iterate_nodes(struct ieee80211_node_table *nt, ieee80211_iter_func *f, void *arg)
{
	mutex_enter(&nt->nt_scanlock);
	u_int gen = ++nt->nt_scangen;
	for (;;) {
		mutex_enter(&nt->nt_nodelock);
		struct ieee80211_node *ni;
		TAILQ_FOREACH(ni, &nt->nt_node, ni_list)
			if (ni->ni_scangen != gen)
				break;
		if (ni == nullptr) {
			mutex_exit(&nt->nt_nodelock);
			break;
		}
		ni->ni_scangen = gen;
		ieee80211_ref_node(ni);
		mutex_exit(&nt->nt_nodelock);
		(*f)(arg, ni);
		ieee80211_free_node(ni);
	}
	mutex_exit(&nt->nt_scanlock);
}

void
ieee80211_node_join(struct ieee80211com *ic, struct ieee80211_node *ni, int resp)
{
	int newassoc;

	if (ni->ni_associd == 0) {
		u_int aid = 0;
		if (ic->ic_aid_bitmap != nullptr) {
			for (aid = 1; aid < ic->ic_max_aid; aid++)
				if (!aid_isset(ic, aid))
					break;
		}
		if (ic->ic_aid_bitmap == nullptr || aid >= ic->ic_max_aid) {
			IEEE80211_SEND_MGMT(ic, ni, resp, IEEE80211_STATUS_TOOMANY);
			ieee80211_node_leave(ic, ni);
			return;
		}
		ni->ni_associd = (uint16_t)(aid | 0xc000);
		ic->ic_aid_bitmap[aid / 32] |= 1u << (aid % 32);
		ic->ic_sta_assoc++;
		newassoc = 1;
		if (ic->ic_curmode == IEEE80211_MODE_11G)
			node_join_11g(ic, ni);
	} else {
		newassoc = 0;
	}

	IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC | IEEE80211_MSG_DEBUG,
	    "[%s] station %sassociated at aid %d: %s preamble, %s slot time%s%s\n",
	    ether_sprintf(ni->ni_macaddr), newassoc ? "" : "re", IEEE80211_AID(ni->ni_associd),
	    (ic->ic_flags & IEEE80211_F_SHPREAMBLE) ? "short" : "long",
	    (ic->ic_flags & IEEE80211_F_SHSLOT) ? "short" : "long",
	    (ic->ic_flags & IEEE80211_F_USEPROT) ? ", protection" : "",
	    (ni->ni_flags & IEEE80211_NODE_QOS) ? ", QoS" : "");

	if (ic->ic_newassoc != nullptr)
		(*ic->ic_newassoc)(ni, newassoc);
	ni->ni_inact = ni->ni_inact_reload = (int16_t)ic->ic_inact_auth;
	IEEE80211_SEND_MGMT(ic, ni, resp, IEEE80211_STATUS_SUCCESS);
	if (ic->ic_auth != nullptr && ic->ic_auth->ia_node_join != nullptr)
		(*ic->ic_auth->ia_node_join)(ic, ni);
	ieee80211_notify_node_join(ic, ni, newassoc);
}

void
ieee80211_sta_leave(struct ieee80211com *ic, struct ieee80211_node *ni)
{
	(*ic->ic_node_cleanup)(ni);
	ieee80211_notify_node_leave(ic, ni);
}

void
ieee80211_node_leave(struct ieee80211com *ic, struct ieee80211_node *ni)
{
	struct ieee80211_node_table *nt = ni->ni_table;

	IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC | IEEE80211_MSG_DEBUG,
	    "[%s] station with aid %d leaves\n", ether_sprintf(ni->ni_macaddr),
	    IEEE80211_AID(ni->ni_associd));
	if (ic->ic_opmode != IEEE80211_M_IBSS && ic->ic_opmode != IEEE80211_M_HOSTAP &&
	    ic->ic_opmode != IEEE80211_M_AHDEMO)
		panic("unexpected operating mode %u", ic->ic_opmode);

	if (ni->ni_associd != 0) {
		if (ic->ic_auth != nullptr && ic->ic_auth->ia_node_leave != nullptr)
			(*ic->ic_auth->ia_node_leave)(ic, ni);
		aid_clear(ic, ni);
		ni->ni_associd = 0;
		ic->ic_sta_assoc--;
		if (ic->ic_curmode == IEEE80211_MODE_11G)
			node_leave_11g(ic, ni);
	}
	ieee80211_sta_leave(ic, ni);
	if (nt != nullptr) {
		mutex_enter(&nt->nt_nodelock);
		node_reclaim(nt, ni);
		mutex_exit(&nt->nt_nodelock);
	} else {
		ieee80211_free_node(ni);
	}
}

void
ieee80211_timeout_stations(struct ieee80211_node_table *nt)
{
	struct ieee80211com *ic = nt->nt_ic;
	struct ieee80211_node *ni;

	mutex_enter(&nt->nt_scanlock);
	u_int gen = ++nt->nt_scangen;
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_NODE, "%s: %s scangen %u\n",
	    "ieee80211_timeout_stations", nt->nt_name, gen);
restart:
	mutex_enter(&nt->nt_nodelock);
	TAILQ_FOREACH(ni, &nt->nt_node, ni_list) {
		if (ni->ni_scangen == gen)
			continue;
		ni->ni_scangen = gen;
		if (ic->ic_opmode == IEEE80211_M_HOSTAP && (ni->ni_flags & IEEE80211_NODE_AREF) == 0)
			continue;
		if (ni->ni_rxfrag[0] != nullptr &&
		    hardclock_ticks > (int)ni->ni_rxfragstamp + hz) {
			m_freem(ni->ni_rxfrag[0]);
			ni->ni_rxfrag[0] = nullptr;
		}
		if (ni == ic->ic_bss)
			continue;
		ni->ni_inact--;
		if (ni->ni_associd != 0 || ic->ic_opmode == IEEE80211_M_IBSS ||
		    ic->ic_opmode == IEEE80211_M_AHDEMO) {
			int discard = age_savedq(ni);
			if (discard != 0) {
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_POWER,
				    "[%s] discard %u frames for age\n",
				    ether_sprintf(ni->ni_macaddr), discard);
				ni->ni_stats.ns_ps_discard += (uint32_t)discard;
				if (ni->ni_savedq.ifq_len == 0 && ic->ic_set_tim != nullptr)
					(*ic->ic_set_tim)(ni, 0);
			}
			if (0 < ni->ni_inact && ni->ni_inact <= ic->ic_inact_probe) {
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_INACT | IEEE80211_MSG_NODE,
				    "[%s] %s\n", ether_sprintf(ni->ni_macaddr),
				    "probe station due to inactivity");
				ieee80211_ref_node(ni);
				mutex_exit(&nt->nt_nodelock);
				ieee80211_send_nulldata(ni);
				goto restart;
			}
		}
		if (ni->ni_inact <= 0) {
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_INACT | IEEE80211_MSG_NODE,
			    "[%s] station timed out due to inactivity (refcnt %u)\n",
			    ether_sprintf(ni->ni_macaddr), ni->ni_refcnt);
			mutex_exit(&nt->nt_nodelock);
			if (ni->ni_associd != 0)
				IEEE80211_SEND_MGMT(ic, ni, IEEE80211_FC0_SUBTYPE_DEAUTH,
				    IEEE80211_REASON_AUTH_EXPIRE);
			ieee80211_node_leave(ic, ni);
			ic->ic_stats.is_node_timeout++;
			goto restart;
		}
	}
	mutex_exit(&nt->nt_nodelock);
	mutex_exit(&nt->nt_scanlock);
	nt->nt_inact_timer = IEEE80211_INACT_WAIT;
}

void
ieee80211_timeout_scan_candidates(struct ieee80211_node_table *nt)
{
	struct ieee80211com *ic = nt->nt_ic;
	struct ieee80211_node *ni, *next;

	mutex_enter(&nt->nt_nodelock);
	ni = ic->ic_bss;
	if (ni->ni_rxfrag[0] != nullptr && hardclock_ticks > (int)ni->ni_rxfragstamp + hz) {
		m_freem(ni->ni_rxfrag[0]);
		ni->ni_rxfrag[0] = nullptr;
	}
	for (ni = TAILQ_FIRST(&nt->nt_node); ni != nullptr; ni = next) {
		next = TAILQ_NEXT(ni, ni_list);
		if (ni->ni_inact && --ni->ni_inact == 0) {
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_SCAN,
			    "[%s] scan candidate purged from cache (refcnt %u)\n",
			    ether_sprintf(ni->ni_macaddr), ni->ni_refcnt - 1);
			node_reclaim(nt, ni);
		}
	}
	mutex_exit(&nt->nt_nodelock);
	nt->nt_inact_timer = IEEE80211_INACT_WAIT;
}

uint8_t
ieee80211_getrssi(struct ieee80211com *ic)
{
	struct ieee80211_node_table *nt = &ic->ic_sta;
	struct ieee80211_node *ni;
	uint32_t sum = 0, n = 0;

	switch (ic->ic_opmode) {
	case IEEE80211_M_AHDEMO:
	case IEEE80211_M_HOSTAP:
	case IEEE80211_M_IBSS:
		mutex_enter(&nt->nt_nodelock);
		TAILQ_FOREACH(ni, &nt->nt_node, ni_list) {
			if (ic->ic_opmode == IEEE80211_M_HOSTAP && ni->ni_associd == 0)
				continue;
			if (ic->ic_opmode == IEEE80211_M_IBSS &&
			    (ni->ni_capinfo & IEEE80211_CAPINFO_IBSS) == 0)
				continue;
			sum += (*ic->ic_node_getrssi)(ni);
			n++;
		}
		mutex_exit(&nt->nt_nodelock);
		break;
	default:
		if (ic->ic_bss != nullptr)
			sum = (*ic->ic_node_getrssi)(ic->ic_bss);
		n = 1;
		break;
	}
	return (uint8_t)(sum / (n ? n : 1));
}

int
ieee80211_get_rate(struct ieee80211_node *ni)
{
	struct ieee80211com *ic = ni->ni_ic;
	if (ni->ni_refcnt == 0)
		panic("refcnt(ni) == %d", ni->ni_refcnt);
	if (ic == nullptr)
		panic("ic != NULL");
	const struct ieee80211_rateset *rs = &ni->ni_rates;
	if (ic->ic_fixed_rate != -1) {
		int rate = ic->ic_sup_rates[ic->ic_curmode].rs_rates[ic->ic_fixed_rate];
		for (int i = rs->rs_nrates - 1; i >= 0; i--)
			if ((rs->rs_rates[i] & IEEE80211_RATE_VAL) == (rate & IEEE80211_RATE_VAL))
				return rs->rs_rates[i] & IEEE80211_RATE_VAL;
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_DEBUG, "%s: fixed rate %d (%d.%d Mb/s) not in rate set",
		    "ieee80211_get_rate", rate & IEEE80211_RATE_VAL,
		    (rate & IEEE80211_RATE_VAL) / 2, (rate & 1) * 5);
	} else if (ic->ic_state == IEEE80211_S_RUN && ni->ni_txrate < rs->rs_nrates) {
		return rs->rs_rates[ni->ni_txrate] & IEEE80211_RATE_VAL;
	}
	for (int i = 0; i < rs->rs_nrates; i++)
		if (rs->rs_rates[i] & IEEE80211_RATE_BASIC)
			return rs->rs_rates[i] & IEEE80211_RATE_VAL;
	return rs->rs_rates[0] & IEEE80211_RATE_VAL;
}

void
ieee80211_set_tim(struct ieee80211_node *ni, int set)
{
	struct ieee80211com *ic = ni->ni_ic;
	if (ic->ic_opmode != IEEE80211_M_IBSS && ic->ic_opmode != IEEE80211_M_HOSTAP)
		panic("operating mode %u", ic->ic_opmode);
	u_int aid = IEEE80211_AID(ni->ni_associd);
	if (aid >= ic->ic_max_aid)
		panic("bogus aid %u, max %u", aid, ic->ic_max_aid);
	mutex_enter(&ic->ic_beaconlock);
	bool isset = (ic->ic_tim_bitmap[aid / 8] & (1 << (aid % 8))) != 0;
	if (isset != (set != 0)) {
		if (set) {
			ic->ic_tim_bitmap[aid / 8] |= (uint8_t)(1 << (aid % 8));
			ic->ic_ps_pending++;
		} else {
			ic->ic_tim_bitmap[aid / 8] &= (uint8_t)~(1 << (aid % 8));
			ic->ic_ps_pending--;
		}
		ic->ic_flags |= IEEE80211_F_TIMUPDATE;
	}
	mutex_exit(&ic->ic_beaconlock);
}

void
ieee80211_dump_node(struct ieee80211_node_table *, struct ieee80211_node *ni)
{
	printf("0x%p: mac %s refcnt %d\n", ni, ether_sprintf(ni->ni_macaddr), ni->ni_refcnt);
	printf("\tscangen %u authmode %u flags 0x%x\n", ni->ni_scangen, ni->ni_authmode,
	    ni->ni_flags);
	printf("\tassocid 0x%x txpower %u vlan %u\n", ni->ni_associd, ni->ni_txpower, ni->ni_vlan);
	printf("\ttxseq %u rxseq %u fragno %u rxfragstamp %u\n", ni->ni_txseqs[0],
	    ni->ni_rxseqs[0] >> 4, ni->ni_rxseqs[0] & 0xf, ni->ni_rxfragstamp);
	printf("\trstamp %u rssi %u intval %u capinfo 0x%x\n", ni->ni_rstamp, ni->ni_rssi,
	    ni->ni_intval, ni->ni_capinfo);
	printf("\tbssid %s essid \"%.*s\" channel %u:0x%x\n", ether_sprintf(ni->ni_bssid),
	    ni->ni_esslen, ni->ni_essid,
	    ni->ni_chan != IEEE80211_CHAN_ANYC && ni->ni_chan != nullptr ? ni->ni_chan->ic_freq : 0,
	    ni->ni_chan != IEEE80211_CHAN_ANYC && ni->ni_chan != nullptr ? ni->ni_chan->ic_flags : 0);
	printf("\tfails %u inact %u txrate %u\n", ni->ni_fails, ni->ni_inact, ni->ni_txrate);
}

void
ieee80211_dump_nodes(struct ieee80211_node_table *nt)
{
	struct ieee80211_node *ni;
	mutex_enter(&nt->nt_nodelock);
	TAILQ_FOREACH(ni, &nt->nt_node, ni_list)
		ieee80211_dump_node(nt, ni);
	mutex_exit(&nt->nt_nodelock);
}

void
ieee80211_init_neighbor(struct ieee80211_node *ni, const struct ieee80211_frame *wh,
    const struct ieee80211_scanparams *sp)
{
	struct ieee80211com *ic = ni->ni_ic;
	if (sp->ssid != nullptr) {
		ni->ni_esslen = sp->ssid[1] > IEEE80211_NWID_LEN ? (uint8_t)IEEE80211_NWID_LEN :
		    sp->ssid[1];
		memcpy(ni->ni_essid, sp->ssid + 2, ni->ni_esslen);
	}
	memcpy(ni->ni_bssid, wh->i_addr3, IEEE80211_ADDR_LEN);
	if (sp->tstamp != nullptr)
		memcpy(ni->ni_tstamp.data, sp->tstamp, sizeof(ni->ni_tstamp));
	ni->ni_intval = sp->bintval;
	ni->ni_capinfo = sp->capinfo;
	ni->ni_chan = ic->ic_bss->ni_chan;
	ni->ni_fhdwell = sp->fhdwell;
	ni->ni_fhindex = sp->fhindex;
	ni->ni_erp = sp->erp;
	ni->ni_timoff = sp->timoff;
	if (sp->wme != nullptr)
		ieee80211_saveie(&ni->ni_wme_ie, sp->wme);
	if (sp->wpa != nullptr)
		ieee80211_saveie(&ni->ni_wpa_ie, sp->wpa);
	if (sp->rates != nullptr)
		ieee80211_setup_rates(ni, sp->rates, sp->xrates,
		    IEEE80211_F_DOSORT | IEEE80211_F_DONEGO | IEEE80211_F_DODEL);
}

struct ieee80211_node *
ieee80211_add_neighbor(struct ieee80211com *ic, const struct ieee80211_frame *wh,
    const struct ieee80211_scanparams *sp)
{
	struct ieee80211_node *ni = ieee80211_dup_bss(&ic->ic_sta, wh->i_addr2);
	if (ni == nullptr)
		return nullptr;
	ieee80211_init_neighbor(ni, wh, sp);
	if (ic->ic_newassoc != nullptr)
		(*ic->ic_newassoc)(ni, 1);
	ieee80211_node_authorize(ni);
	return ni;
}
