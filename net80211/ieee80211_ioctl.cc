// The 802.11 interface commands: network id, keys, power, BSSID and
// channel; the typed get and set requests; the statistics; the old
// configuration records. Drivers pass every command they do not handle
// themselves; ENETRESET asks them to reinitialise the interface.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "kern/init_sysctl_base.h"
#include "net80211/ieee80211_var.h"
#include "net80211/ieee80211_ioctl.h"

namespace {

constexpr uint16_t RTS_MAX = 2346;
constexpr uint16_t FRAG_MIN = 256;
constexpr uint16_t FRAG_MAX = 2346;
constexpr int OPTIE_MAX = 256;
constexpr uint32_t C_TXPMGT = 0x00002000;
constexpr uint32_t C_TXFRAG = 0x40000000;

bool
up_and_running(const struct ieee80211com *ic)
{
	return (ic->ic_ifp->if_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING);
}

int
reset_if_up(const struct ieee80211com *ic)
{
	if (!up_and_running(ic))
		return 0;
	return ic->ic_roaming == IEEE80211_ROAMING_AUTO ? ENETRESET : 0;
}

int
reset_now(struct ieee80211com *ic)
{
	if (!up_and_running(ic))
		return 0;
	int error = (*ic->ic_reset)(ic->ic_ifp);
	return error == ENETRESET ? reset_if_up(ic) : error;
}

bool
privileged_get(struct ieee80211com *ic, u_long cmd)
{
	return kauth_authorize_network(curlwp->l_cred, KAUTH_NETWORK_INTERFACE,
	    KAUTH_REQ_NETWORK_INTERFACE_GETPRIV, ic->ic_ifp, (void *)cmd, nullptr) == 0;
}

int
privileged_set(struct ieee80211com *ic, u_long cmd)
{
	return kauth_authorize_network(curlwp->l_cred, KAUTH_NETWORK_INTERFACE,
	    KAUTH_REQ_NETWORK_INTERFACE_SETPRIV, ic->ic_ifp, (void *)cmd, nullptr);
}

void *
uaddr(uint32_t a)
{
	return (void *)(uintptr_t)a;
}

// The capability bit of each cipher number.
uint32_t
cipher_cap(u_int cipher)
{
	switch (cipher) {
	case IEEE80211_CIPHER_WEP:
		return 0x1;
	case IEEE80211_CIPHER_TKIP:
		return 0x2;
	case IEEE80211_CIPHER_AES_OCB:
		return 0x4;
	case IEEE80211_CIPHER_AES_CCM:
		return 0x8;
	case IEEE80211_CIPHER_CKIP:
		return 0x20;
	default:
		return 0;
	}
}

bool
cipher_supported(struct ieee80211com *ic, u_int cipher)
{
	return (ic->ic_caps & cipher_cap(cipher)) != 0 || ieee80211_crypto_available(cipher);
}

int
ssid_copyout(struct ieee80211com *ic, const struct ifreq *ifr)
{
	struct ieee80211_nwid nwid;
	memset(&nwid, 0, sizeof(nwid));
	if (ic->ic_state == IEEE80211_S_INIT || ic->ic_state == IEEE80211_S_SCAN) {
		nwid.i_len = (uint8_t)ic->ic_des_esslen;
		memcpy(nwid.i_nwid, ic->ic_des_essid, IEEE80211_NWID_LEN);
	} else {
		nwid.i_len = ic->ic_bss->ni_esslen;
		memcpy(nwid.i_nwid, ic->ic_bss->ni_essid, IEEE80211_NWID_LEN);
	}
	return copyout(&nwid, uaddr(ifr->ifr_ifru.ifru_data), sizeof(nwid));
}

int
set_nwid(struct ieee80211com *ic, const struct ifreq *ifr)
{
	struct ieee80211_nwid nwid;
	int error = copyin(uaddr(ifr->ifr_ifru.ifru_data), &nwid, sizeof(nwid));
	if (error != 0)
		return error;
	if (nwid.i_len > IEEE80211_NWID_LEN)
		return EINVAL;
	memset(ic->ic_des_essid, 0, sizeof(ic->ic_des_essid));
	ic->ic_des_esslen = nwid.i_len;
	memcpy(ic->ic_des_essid, nwid.i_nwid, nwid.i_len);
	return ENETRESET;
}

int
set_nwkey(struct ieee80211com *ic, const struct ieee80211_nwkey *nwkey)
{
	const int kid = nwkey->i_defkid - 1;
	if (kid < 0 || kid >= IEEE80211_WEP_NKEYS)
		return EINVAL;
	if (nwkey->i_wepon != 0 && nwkey->i_key[kid].i_keylen == 0)
		return EINVAL;
	// Every length is checked before anything changes.
	for (const auto &k : nwkey->i_key)
		if (k.i_keylen != 0 && (k.i_keylen < 5 || k.i_keylen > IEEE80211_KEYBUF_SIZE))
			return EINVAL;
	uint8_t keys[IEEE80211_WEP_NKEYS][IEEE80211_KEYBUF_SIZE];
	memset(keys, 0, sizeof(keys));
	for (int i = 0; i < IEEE80211_WEP_NKEYS; i++) {
		if (nwkey->i_key[i].i_keylen <= 0)
			continue;
		int error = copyin(uaddr(nwkey->i_key[i].i_keydat), keys[i],
		    (size_t)nwkey->i_key[i].i_keylen);
		if (error != 0)
			return error;
	}

	int error = 0;
	struct ieee80211_crypto_state *cs = &ic->ic_crypto;
	(*cs->cs_key_update_begin)(ic);
	for (int i = 0; i < IEEE80211_WEP_NKEYS; i++) {
		if (nwkey->i_key[i].i_keylen <= 0)
			continue;
		struct ieee80211_key *k = &cs->cs_nw_keys[i];
		// A global key's slot is its index: no driver slot is asked for.
		k->wk_keyix = (uint16_t)i;
		if (!ieee80211_crypto_newkey(ic, IEEE80211_CIPHER_WEP,
		        IEEE80211_KEY_XMIT | IEEE80211_KEY_RECV, k)) {
			error = EINVAL;
			continue;
		}
		k->wk_keylen = (uint8_t)nwkey->i_key[i].i_keylen;
		memcpy(k->wk_key, keys[i], sizeof(keys[i]));
		if (!ieee80211_crypto_setkey(ic, k, ic->ic_myaddr))
			error = EINVAL;
	}
	(*cs->cs_key_update_end)(ic);
	if (error != 0)
		return error;
	for (int i = 0; i < IEEE80211_WEP_NKEYS; i++)
		if (nwkey->i_key[i].i_keylen == 0)
			(void)ieee80211_crypto_delkey(ic, &cs->cs_nw_keys[i]);

	if (cs->cs_def_txkey != kid) {
		cs->cs_def_txkey = (uint16_t)kid;
		error = ENETRESET;
	}
	const uint32_t flags = IEEE80211_F_PRIVACY | IEEE80211_F_DROPUNENC;
	const uint32_t want = nwkey->i_wepon != 0 ? flags : 0;
	if ((ic->ic_flags & flags) != want) {
		ic->ic_flags = (ic->ic_flags & ~flags) | want;
		error = ENETRESET;
	}
	return error;
}

int
get_nwkey(struct ieee80211com *ic, struct ieee80211_nwkey *nwkey, u_long cmd)
{
	nwkey->i_wepon = (ic->ic_flags & IEEE80211_F_PRIVACY) ? 1 : 0;
	nwkey->i_defkid = ic->ic_crypto.cs_def_txkey + 1;
	for (int i = 0; i < IEEE80211_WEP_NKEYS; i++) {
		if (nwkey->i_key[i].i_keydat == 0)
			continue;
		if (!privileged_get(ic, cmd))
			return EPERM;
		const struct ieee80211_key *k = &ic->ic_crypto.cs_nw_keys[i];
		nwkey->i_key[i].i_keylen = k->wk_keylen;
		int error = copyout(k->wk_key, uaddr(nwkey->i_key[i].i_keydat), k->wk_keylen);
		if (error != 0)
			return error;
	}
	return 0;
}

int
set_power(struct ieee80211com *ic, const struct ieee80211_power *power)
{
	ic->ic_lintval = (uint16_t)power->i_maxsleep;
	if (power->i_enabled == 0) {
		if ((ic->ic_flags & IEEE80211_F_PMGTON) == 0)
			return 0;
		ic->ic_flags &= ~IEEE80211_F_PMGTON;
		return ENETRESET;
	}
	if ((ic->ic_caps & IEEE80211_C_PMGT) == 0)
		return EINVAL;
	if (ic->ic_flags & IEEE80211_F_PMGTON)
		return 0;
	ic->ic_flags |= IEEE80211_F_PMGTON;
	return ENETRESET;
}

int
set_bssid(struct ieee80211com *ic, const struct ieee80211_bssid *bssid)
{
	static const uint8_t zero[IEEE80211_ADDR_LEN] = {};
	memcpy(ic->ic_des_bssid, bssid->i_bssid, IEEE80211_ADDR_LEN);
	if (memcmp(ic->ic_des_bssid, zero, IEEE80211_ADDR_LEN) == 0)
		ic->ic_flags &= ~IEEE80211_F_DESBSSID;
	else
		ic->ic_flags |= IEEE80211_F_DESBSSID;
	return ENETRESET;
}

void
get_bssid(struct ieee80211com *ic, struct ieee80211_bssid *bssid)
{
	if (ic->ic_state >= IEEE80211_S_AUTH)
		memcpy(bssid->i_bssid, ic->ic_bss->ni_bssid, IEEE80211_ADDR_LEN);
	else if (ic->ic_opmode == IEEE80211_M_HOSTAP)
		memcpy(bssid->i_bssid, ic->ic_myaddr, IEEE80211_ADDR_LEN);
	else if (ic->ic_flags & IEEE80211_F_DESBSSID)
		memcpy(bssid->i_bssid, ic->ic_des_bssid, IEEE80211_ADDR_LEN);
	else
		memset(bssid->i_bssid, 0, IEEE80211_ADDR_LEN);
}

int
set_channel(struct ieee80211com *ic, const struct ieee80211chanreq *chanreq)
{
	if (chanreq->i_channel == IEEE80211_CHAN_ANY) {
		ic->ic_des_chan = IEEE80211_CHAN_ANYC;
	} else {
		if (chanreq->i_channel > IEEE80211_CHAN_MAX ||
		    !isset_chan(ic->ic_chan_active, chanreq->i_channel))
			return EINVAL;
		ic->ic_ibss_chan = ic->ic_des_chan = &ic->ic_channels[chanreq->i_channel];
	}
	if (ic->ic_state == IEEE80211_S_INIT || ic->ic_state == IEEE80211_S_SCAN)
		return ENETRESET;
	if (ic->ic_opmode == IEEE80211_M_STA) {
		if (ic->ic_des_chan == IEEE80211_CHAN_ANYC || ic->ic_des_chan == ic->ic_bss->ni_chan)
			return 0;
		return ENETRESET;
	}
	return ic->ic_des_chan == ic->ic_bss->ni_chan ? 0 : ENETRESET;
}

uint16_t
get_channel(struct ieee80211com *ic)
{
	const struct ieee80211_channel *c;
	if (ic->ic_state == IEEE80211_S_INIT || ic->ic_state == IEEE80211_S_SCAN)
		c = ic->ic_opmode == IEEE80211_M_STA ? ic->ic_des_chan : ic->ic_ibss_chan;
	else
		c = ic->ic_curchan;
	return (uint16_t)ieee80211_chan2ieee(ic, c);
}

// Counters of the old statistics layout, by their place in the record.
constexpr uint8_t ostats_map[] = {
	0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
	26, 27, 28, 29, 31, 32, 33, 34, 35, 36, 37, 50, 51, 52, 58, 59, 60, 61,
};
static_assert(sizeof(ostats_map) * 4 == 164);

int
get_stats(struct ieee80211com *ic, const struct wlan_stats_req *req, bool clear)
{
	size_t len = req->i_len < 0 ? 0 : (size_t)req->i_len;
	if (len > sizeof(ic->ic_stats))
		len = sizeof(ic->ic_stats);
	int s = splnet();
	int error = copyout(&ic->ic_stats, uaddr(req->i_data), len);
	if (error == 0 && clear)
		memset(&ic->ic_stats, 0, sizeof(ic->ic_stats));
	splx(s);
	return error;
}

int
get_ostats(struct ieee80211com *ic, const struct ifreq *ifr, bool clear)
{
	uint32_t old[sizeof(ostats_map)];
	int s = splnet();
	const uint32_t *all = (const uint32_t *)(const void *)&ic->ic_stats;
	for (size_t i = 0; i < sizeof(ostats_map); i++)
		old[i] = all[ostats_map[i]];
	int error = copyout(old, uaddr(ifr->ifr_ifru.ifru_data), sizeof(old));
	if (error == 0 && clear)
		memset(&ic->ic_stats, 0, sizeof(ic->ic_stats));
	splx(s);
	return error;
}

// The set request's handlers.

int
set_wpakey(struct ieee80211com *ic, const struct wlan_req *ireq)
{
	if (ireq->i_len != sizeof(struct wlan_req_key))
		return EINVAL;
	struct wlan_req_key ik;
	int error = copyin(uaddr(ireq->i_data), &ik, sizeof(ik));
	if (error != 0)
		return error;
	if (ik.ik_keylen > sizeof(ik.ik_keydata))
		return E2BIG;
	struct ieee80211_node *ni = nullptr;
	struct ieee80211_key *wk;
	const uint16_t kix = ik.ik_keyix;
	if (kix == IEEE80211_KEYIX_NONE) {
		if (ik.ik_flags != (KEYF_XMIT | KEYF_RECV))
			return EINVAL;
		if (ic->ic_opmode == IEEE80211_M_STA) {
			if (memcmp(ik.ik_macaddr, ic->ic_bss->ni_bssid, IEEE80211_ADDR_LEN) != 0)
				return EADDRNOTAVAIL;
			ni = ieee80211_ref_node(ic->ic_bss);
		} else {
			ni = ieee80211_find_node(&ic->ic_sta, ik.ik_macaddr);
			if (ni == nullptr)
				return ENOENT;
		}
		wk = &ni->ni_ucastkey;
	} else {
		if (kix >= IEEE80211_WEP_NKID)
			return EINVAL;
		wk = &ic->ic_crypto.cs_nw_keys[kix];
		// A global key's slot is its index.
		wk->wk_keyix = kix;
	}
	error = 0;
	(*ic->ic_crypto.cs_key_update_begin)(ic);
	if (ieee80211_crypto_newkey(ic, ik.ik_type, ik.ik_flags, wk)) {
		wk->wk_keylen = ik.ik_keylen > IEEE80211_KEYBUF_SIZE ? (uint8_t)IEEE80211_KEYBUF_SIZE :
		    ik.ik_keylen;
		wk->wk_keyrsc = ik.ik_keyrsc;
		wk->wk_keytsc = 0;
		memset(wk->wk_key, 0, sizeof(wk->wk_key));
		memcpy(wk->wk_key, ik.ik_keydata, ik.ik_keylen);
		if (!ieee80211_crypto_setkey(ic, wk, ni != nullptr ? ni->ni_macaddr : ik.ik_macaddr))
			error = EIO;
		else if (ik.ik_flags & KEYF_DEFAULT)
			ic->ic_crypto.cs_def_txkey = kix;
	} else {
		error = ENXIO;
	}
	(*ic->ic_crypto.cs_key_update_end)(ic);
	if (ni != nullptr)
		ieee80211_free_node(ni);
	return error;
}

int
set_delkey(struct ieee80211com *ic, const struct wlan_req *ireq)
{
	if (ireq->i_len != sizeof(struct wlan_req_del_key))
		return EINVAL;
	struct wlan_req_del_key dk;
	int error = copyin(uaddr(ireq->i_data), &dk, sizeof(dk));
	if (error != 0)
		return error;
	if (dk.idk_keyix == 255) {
		struct ieee80211_node *ni;
		if (ic->ic_opmode == IEEE80211_M_STA) {
			if (memcmp(dk.idk_macaddr, ic->ic_bss->ni_bssid, IEEE80211_ADDR_LEN) != 0)
				return EADDRNOTAVAIL;
			ni = ieee80211_ref_node(ic->ic_bss);
		} else {
			ni = ieee80211_find_node(&ic->ic_sta, dk.idk_macaddr);
			if (ni == nullptr)
				return ENOENT;
		}
		(void)ieee80211_crypto_delkey(ic, &ni->ni_ucastkey);
		ieee80211_free_node(ni);
		return 0;
	}
	if (dk.idk_keyix >= IEEE80211_WEP_NKID)
		return EINVAL;
	(void)ieee80211_crypto_delkey(ic, &ic->ic_crypto.cs_nw_keys[dk.idk_keyix]);
	return 0;
}

struct mlme_arg {
	struct ieee80211com *ic;
	int op;
	int reason;
};

void
domlme(void *arg, struct ieee80211_node *ni)
{
	const struct mlme_arg *ma = (const struct mlme_arg *)arg;
	struct ieee80211com *ic = ma->ic;
	if (ni->ni_associd != 0) {
		IEEE80211_SEND_MGMT(ic, ni,
		    ma->op == WLAN_MLME_DEAUTH ? IEEE80211_FC0_SUBTYPE_DEAUTH :
		                                 IEEE80211_FC0_SUBTYPE_DISASSOC,
		    ma->reason);
	}
	ieee80211_node_leave(ic, ni);
}

int
set_mlme(struct ieee80211com *ic, const struct wlan_req *ireq)
{
	if (ireq->i_len != sizeof(struct wlan_req_mlme))
		return EINVAL;
	struct wlan_req_mlme mlme;
	int error = copyin(uaddr(ireq->i_data), &mlme, sizeof(mlme));
	if (error != 0)
		return error;
	switch (mlme.im_op) {
	case WLAN_MLME_ASSOC: {
		if (ic->ic_opmode != IEEE80211_M_STA)
			return EINVAL;
		struct ieee80211_node *ni;
		if (mlme.im_ssid_len != 0) {
			if (mlme.im_ssid_len > IEEE80211_NWID_LEN)
				return EINVAL;
			ni = ieee80211_find_node_with_ssid(&ic->ic_scan, mlme.im_macaddr,
			    mlme.im_ssid_len, mlme.im_ssid);
		} else {
			ni = ieee80211_find_node(&ic->ic_scan, mlme.im_macaddr);
		}
		if (ni == nullptr)
			return EINVAL;
		// The join keeps the reference: the node becomes the BSS node.
		if (!ieee80211_sta_join(ic, ni)) {
			ieee80211_free_node(ni);
			return EINVAL;
		}
		return 0;
	}
	case WLAN_MLME_DISASSOC:
	case WLAN_MLME_DEAUTH:
		switch (ic->ic_opmode) {
		case IEEE80211_M_STA:
			(*ic->ic_newstate)(ic, IEEE80211_S_INIT, mlme.im_reason);
			return 0;
		case IEEE80211_M_HOSTAP: {
			struct mlme_arg ma = { ic, mlme.im_op, mlme.im_reason };
			if (memcmp(mlme.im_macaddr, ic->ic_ifp->if_broadcastaddr,
			        IEEE80211_ADDR_LEN) == 0) {
				ieee80211_iterate_nodes(&ic->ic_sta, domlme, &ma);
				return 0;
			}
			struct ieee80211_node *ni = ieee80211_find_node(&ic->ic_sta, mlme.im_macaddr);
			if (ni == nullptr)
				return EINVAL;
			domlme(&ma, ni);
			ieee80211_free_node(ni);
			return 0;
		}
		default:
			return EINVAL;
		}
	case WLAN_MLME_AUTHORIZE:
	case WLAN_MLME_UNAUTHORIZE: {
		if (ic->ic_opmode != IEEE80211_M_HOSTAP)
			return EINVAL;
		struct ieee80211_node *ni = ieee80211_find_node(&ic->ic_sta, mlme.im_macaddr);
		if (ni == nullptr)
			return EINVAL;
		if (mlme.im_op == WLAN_MLME_AUTHORIZE)
			ieee80211_node_authorize(ni);
		else
			ieee80211_node_unauthorize(ni);
		ieee80211_free_node(ni);
		return 0;
	}
	default:
		return EINVAL;
	}
}

int
set_optie(struct ieee80211com *ic, const struct wlan_req *ireq)
{
	if (ic->ic_opmode != IEEE80211_M_STA)
		return EINVAL;
	if (ireq->i_len > OPTIE_MAX)
		return EINVAL;
	uint8_t *ie = nullptr;
	if (ireq->i_len != 0) {
		ie = (uint8_t *)malloc(ireq->i_len, M_DEVBUF, M_NOWAIT);
		if (ie == nullptr)
			return ENOMEM;
		int error = copyin(uaddr(ireq->i_data), ie, ireq->i_len);
		if (error != 0) {
			free(ie, M_DEVBUF);
			return error;
		}
	}
	if (ic->ic_opt_ie != nullptr)
		free(ic->ic_opt_ie, M_DEVBUF);
	ic->ic_opt_ie = ie;
	ic->ic_opt_ie_len = ireq->i_len;
	return 0;
}

int
set_chanlist(struct ieee80211com *ic, const struct wlan_req *ireq)
{
	if (ireq->i_len != sizeof(ieee80211_chanmap))
		return EINVAL;
	uint8_t list[sizeof(ieee80211_chanmap)];
	int error = copyin(uaddr(ireq->i_data), list, sizeof(list));
	if (error != 0)
		return error;
	ieee80211_chanmap active;
	memset(active, 0, sizeof(active));
	const u_int shift = ic->ic_phytype == 0 ? 1 : 0;	// a direct-sequence PHY counts from 1
	for (u_int j = 0; j + shift <= IEEE80211_CHAN_MAX; j++) {
		if (!isset_chan(list, j))
			continue;
		u_int c = j + shift;
		if (isset_chan(ic->ic_chan_avail, c))
			setbit_chan(active, c);
	}
	u_int lowest = 0;
	for (u_int c = 0; c <= IEEE80211_CHAN_MAX; c++) {
		if (isset_chan(active, c)) {
			lowest = c;
			break;
		}
		if (c == IEEE80211_CHAN_MAX)
			return EINVAL;
	}
	if (ic->ic_ibss_chan == nullptr ||
	    !isset_chan(active, ieee80211_chan2ieee(ic, ic->ic_ibss_chan)))
		ic->ic_ibss_chan = &ic->ic_channels[lowest];
	memcpy(ic->ic_chan_active, active, sizeof(active));
	return reset_if_up(ic);
}

// Reset-if-up when WPA or RSN is on, else 0.
int
wpa_reset(const struct ieee80211com *ic)
{
	return (ic->ic_flags & (IEEE80211_F_WPA1 | IEEE80211_F_WPA2)) ? reset_if_up(ic) : 0;
}

// The local table (the station's own, or with bit 15 of the length the
// advertised one) and its applied copy.
void
wme_tables(struct ieee80211com *ic, uint16_t len, struct wmeParams **local,
    struct wmeParams **applied)
{
	const int ac = len & 3;
	struct ieee80211_wme_state *wme = &ic->ic_wme;
	if (len & 0x8000) {
		*local = &wme->wme_wmeBssChanParams.cap_wmeParams[ac];
		*applied = &wme->wme_bssChanParams.cap_wmeParams[ac];
	} else {
		*local = &wme->wme_wmeChanParams.cap_wmeParams[ac];
		*applied = &wme->wme_chanParams.cap_wmeParams[ac];
	}
}

int
set_wme_param(struct ieee80211com *ic, const struct wlan_req *ireq)
{
	if ((ic->ic_caps & IEEE80211_C_WME) == 0)
		return EINVAL;
	struct wmeParams *local, *applied;
	wme_tables(ic, ireq->i_len, &local, &applied);
	const uint8_t v = (uint8_t)ireq->i_val;
	switch (ireq->i_type) {
	case WLAN_REQ_WME_CWMIN:
		local->logcwmin = applied->logcwmin = v;
		break;
	case WLAN_REQ_WME_CWMAX:
		local->logcwmax = applied->logcwmax = v;
		break;
	case WLAN_REQ_WME_AIFS:
		local->aifsn = applied->aifsn = v;
		break;
	case WLAN_REQ_WME_TXOPLIMIT:
		local->txopLimit = applied->txopLimit = v;
		break;
	case WLAN_REQ_WME_ACM:
		local->acm = v;
		if ((ic->ic_wme.wme_flags & WME_F_AGGRMODE) == 0)
			applied->acm = v;
		break;
	case WLAN_REQ_WME_ACKPOLICY:
		local->noackPolicy = applied->noackPolicy = v == 0 ? 1 : 0;
		break;
	}
	ieee80211_wme_updateparams(ic);
	return 0;
}

int
set80211(struct ieee80211com *ic, u_long cmd, const struct wlan_req *ireq)
{
	int error = privileged_set(ic, cmd);
	if (error != 0)
		return error;
	const int val = ireq->i_val;
	struct ieee80211_rsnparms *rsn = &ic->ic_bss->ni_rsn;
	switch (ireq->i_type) {
	case WLAN_REQ_WEP:
		switch (val) {
		case 0:
			ic->ic_flags &= ~(IEEE80211_F_PRIVACY | IEEE80211_F_DROPUNENC);
			break;
		case 1:
			ic->ic_flags |= IEEE80211_F_PRIVACY | IEEE80211_F_DROPUNENC;
			break;
		case 2:
			ic->ic_flags |= IEEE80211_F_PRIVACY;
			ic->ic_flags &= ~IEEE80211_F_DROPUNENC;
			break;
		}
		return reset_if_up(ic);
	case WLAN_REQ_AUTHMODE: {
		if (val < IEEE80211_AUTH_OPEN || val > IEEE80211_AUTH_WPA)
			return EINVAL;
		const struct ieee80211_authenticator *auth = ieee80211_authenticator_get(val);
		if (auth == nullptr)
			return EINVAL;
		const uint32_t wpa = IEEE80211_F_WPA1 | IEEE80211_F_WPA2;
		int mode = val;
		switch (val) {
		case IEEE80211_AUTH_OPEN:
			ic->ic_flags &= ~(IEEE80211_F_PRIVACY | wpa);
			break;
		case IEEE80211_AUTH_AUTO:
			ic->ic_flags &= ~wpa;
			break;
		case IEEE80211_AUTH_WPA:
			ic->ic_flags |= IEEE80211_F_PRIVACY;
			mode = IEEE80211_AUTH_8021X;
			break;
		default:
			ic->ic_flags &= ~wpa;
			ic->ic_flags |= IEEE80211_F_PRIVACY;
			break;
		}
		ic->ic_bss->ni_authmode = (uint8_t)mode;
		ic->ic_auth = auth;
		return reset_if_up(ic);
	}
	case WLAN_REQ_RTSTHRESHOLD:
		if (val < 1 || val > RTS_MAX)
			return EINVAL;
		ic->ic_rtsthreshold = (uint16_t)val;
		return reset_now(ic);
	case WLAN_REQ_PROTMODE:
		if (val < 0 || val > (int)IEEE80211_PROT_RTSCTS)
			return EINVAL;
		ic->ic_protmode = (uint32_t)val;
		return ic->ic_curmode == IEEE80211_MODE_11G ? reset_now(ic) : 0;
	case WLAN_REQ_TXPOWER:
		if ((ic->ic_caps & C_TXPMGT) == 0 || val < 1 || val > 99)
			return EINVAL;
		ic->ic_txpowlimit = (uint16_t)val;
		return reset_now(ic);
	case WLAN_REQ_ROAMING:
		if (val < 0 || val > (int)IEEE80211_ROAMING_MANUAL)
			return EINVAL;
		ic->ic_roaming = (uint32_t)val;
		return 0;
	case WLAN_REQ_PRIVACY:
	case WLAN_REQ_DROPUNENCRYPTED: {
		const uint32_t f = ireq->i_type == WLAN_REQ_PRIVACY ? IEEE80211_F_PRIVACY :
		                                                       IEEE80211_F_DROPUNENC;
		if (val == 0)
			ic->ic_flags &= ~f;
		else
			ic->ic_flags |= f;
		return 0;
	}
	case WLAN_REQ_WPAKEY:
		return set_wpakey(ic, ireq);
	case WLAN_REQ_DELKEY:
		return set_delkey(ic, ireq);
	case WLAN_REQ_MLME:
		return set_mlme(ic, ireq);
	case WLAN_REQ_OPTIE:
		return set_optie(ic, ireq);
	case WLAN_REQ_SCAN_REQ:
		if (ic->ic_opmode == IEEE80211_M_HOSTAP)
			return 0;
		if ((error = ieee80211_setupscan(ic, ic->ic_chan_avail)) != 0)
			return error;
		return (*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
	case WLAN_REQ_COUNTERMEASURES:
		if (val == 0)
			ic->ic_flags &= ~IEEE80211_F_COUNTERM;
		else if (ic->ic_flags & (IEEE80211_F_WPA1 | IEEE80211_F_WPA2))
			ic->ic_flags |= IEEE80211_F_COUNTERM;
		return 0;
	case WLAN_REQ_WPA:
		if (val < 0 || val > 3)
			return EINVAL;
		ic->ic_flags &= ~(IEEE80211_F_WPA1 | IEEE80211_F_WPA2);
		if (val & 1)
			ic->ic_flags |= IEEE80211_F_WPA1;
		if (val & 2)
			ic->ic_flags |= IEEE80211_F_WPA2;
		return reset_if_up(ic);
	case WLAN_REQ_CHANLIST:
		return set_chanlist(ic, ireq);
	case WLAN_REQ_WME:
		if (val != 0) {
			if ((ic->ic_caps & IEEE80211_C_WME) == 0)
				return EINVAL;
			ic->ic_flags |= IEEE80211_F_WME;
		} else {
			ic->ic_flags &= ~IEEE80211_F_WME;
		}
		return reset_if_up(ic);
	case WLAN_REQ_HIDESSID:
		if (val != 0)
			ic->ic_flags |= IEEE80211_F_HIDESSID;
		else
			ic->ic_flags &= ~IEEE80211_F_HIDESSID;
		return reset_if_up(ic);
	case WLAN_REQ_APBRIDGE:
		if (val == 0)
			ic->ic_flags |= IEEE80211_F_NOBRIDGE;
		else
			ic->ic_flags &= ~IEEE80211_F_NOBRIDGE;
		return 0;
	case WLAN_REQ_MCASTCIPHER:
		if (val < 0 || val >= (int)IEEE80211_CIPHER_NONE || !cipher_supported(ic, (u_int)val))
			return EINVAL;
		rsn->rsn_mcastcipher = (uint8_t)val;
		return wpa_reset(ic);
	case WLAN_REQ_MCASTKEYLEN:
		if (val < 1 || val > 15)
			return EINVAL;
		rsn->rsn_mcastkeylen = (uint8_t)val;
		return wpa_reset(ic);
	case WLAN_REQ_UCASTCIPHERS: {
		// The set is kept in the record's byte: ciphers 1-7.
		uint32_t set = 0;
		for (u_int c = 1; c < 8; c++)
			if ((val & (1 << c)) && cipher_supported(ic, c))
				set |= 1u << c;
		if (set == 0)
			return EINVAL;
		rsn->rsn_ucastcipherset = (uint8_t)set;
		return wpa_reset(ic);
	}
	case WLAN_REQ_UCASTCIPHER:
		if (val < 0 || val >= (int)IEEE80211_CIPHER_NONE ||
		    (rsn->rsn_ucastcipherset & cipher_cap((u_int)val)) == 0)
			return EINVAL;
		rsn->rsn_ucastcipher = (uint8_t)val;
		return 0;
	case WLAN_REQ_UCASTKEYLEN:
		if (val < 1 || val > 15)
			return EINVAL;
		rsn->rsn_ucastkeylen = (uint8_t)val;
		return 0;
	case WLAN_REQ_DRIVER_CAPS:
		ic->ic_caps = ((uint32_t)(uint16_t)ireq->i_val << 16) | ireq->i_len;
		return 0;
	case WLAN_REQ_KEYMGTALGS:
		rsn->rsn_keymgmtset = (uint8_t)val;
		return wpa_reset(ic);
	case WLAN_REQ_RSNCAPS:
		rsn->rsn_caps = (uint16_t)val;
		return wpa_reset(ic);
	case WLAN_REQ_MACCMD:
	case WLAN_REQ_ADDMAC:
	case WLAN_REQ_DELMAC:
		// Access-control records here carry no policy operations: with or
		// without a "mac" module there is nothing to set.
		return EINVAL;
	case WLAN_REQ_STA_TXPOW: {
		if (ireq->i_len != sizeof(struct wlan_req_sta_txpow))
			return EINVAL;
		struct wlan_req_sta_txpow txp;
		if ((error = copyin(uaddr(ireq->i_data), &txp, sizeof(txp))) != 0)
			return error;
		struct ieee80211_node *ni = ieee80211_find_node(&ic->ic_sta, txp.it_macaddr);
		if (ni == nullptr)
			return EINVAL;
		ni->ni_txpower = txp.it_txpow;
		ieee80211_free_node(ni);
		return 0;
	}
	case WLAN_REQ_WME_CWMIN:
	case WLAN_REQ_WME_CWMAX:
	case WLAN_REQ_WME_AIFS:
	case WLAN_REQ_WME_TXOPLIMIT:
	case WLAN_REQ_WME_ACM:
	case WLAN_REQ_WME_ACKPOLICY:
		return set_wme_param(ic, ireq);
	case WLAN_REQ_DTIM_PERIOD:
		if ((ic->ic_opmode != IEEE80211_M_HOSTAP && ic->ic_opmode != IEEE80211_M_IBSS) ||
		    val < 1 || val > 15)
			return EINVAL;
		ic->ic_dtim_period = (uint8_t)val;
		return reset_if_up(ic);
	case WLAN_REQ_BEACON_INTERVAL:
		if ((ic->ic_opmode != IEEE80211_M_HOSTAP && ic->ic_opmode != IEEE80211_M_IBSS) ||
		    val < 25 || val > 1000)
			return EINVAL;
		ic->ic_bintval = (uint16_t)val;
		return reset_if_up(ic);
	case WLAN_REQ_PUREG:
		if (val != 0)
			ic->ic_flags |= IEEE80211_F_PUREG;
		else
			ic->ic_flags &= ~IEEE80211_F_PUREG;
		return ic->ic_curmode == IEEE80211_MODE_11G ? reset_if_up(ic) : 0;
	case WLAN_REQ_MCAST_RATE:
		ic->ic_mcast_rate = (uint32_t)val & IEEE80211_RATE_VAL;
		return 0;
	case WLAN_REQ_FRAGTHRESHOLD:
		if ((ic->ic_caps & C_TXFRAG) == 0 && val != FRAG_MAX)
			return EINVAL;
		if (val < FRAG_MIN || val > FRAG_MAX)
			return EINVAL;
		ic->ic_fragthreshold = (uint16_t)val;
		return reset_now(ic);
	default:
		return EINVAL;
	}
}

// The get request's handlers.

int
get_wpakey(struct ieee80211com *ic, u_long cmd, struct wlan_req *ireq)
{
	if (ireq->i_len != sizeof(struct wlan_req_key))
		return EINVAL;
	struct wlan_req_key ik;
	int error = copyin(uaddr(ireq->i_data), &ik, sizeof(ik));
	if (error != 0)
		return error;
	struct ieee80211_node *ni = nullptr;
	const struct ieee80211_key *wk;
	const uint16_t kix = ik.ik_keyix;
	if (kix == IEEE80211_KEYIX_NONE) {
		ni = ieee80211_find_node(&ic->ic_sta, ik.ik_macaddr);
		if (ni == nullptr)
			return EINVAL;
		wk = &ni->ni_ucastkey;
	} else {
		if (kix >= IEEE80211_WEP_NKID)
			return EINVAL;
		wk = &ic->ic_crypto.cs_nw_keys[kix];
		memcpy(ik.ik_macaddr, ic->ic_bss->ni_macaddr, IEEE80211_ADDR_LEN);
	}
	ik.ik_type = (uint8_t)wk->wk_cipher->ic_cipher;
	ik.ik_keylen = wk->wk_keylen;
	ik.ik_flags = (uint8_t)(wk->wk_flags & (IEEE80211_KEY_XMIT | IEEE80211_KEY_RECV));
	if (kix != IEEE80211_KEYIX_NONE && kix == ic->ic_crypto.cs_def_txkey)
		ik.ik_flags |= KEYF_DEFAULT;
	// A TKIP key is read with its two MIC keys behind it.
	if (wk->wk_cipher == &ieee80211_cipher_tkip)
		ik.ik_keylen = (uint8_t)(ik.ik_keylen + IEEE80211_MICBUF_SIZE);
	if (privileged_get(ic, cmd)) {
		ik.ik_keyrsc = wk->wk_keyrsc;
		ik.ik_keytsc = wk->wk_keytsc;
		memcpy(ik.ik_keydata, wk->wk_key, sizeof(ik.ik_keydata) < sizeof(wk->wk_key) ?
		    sizeof(ik.ik_keydata) : sizeof(wk->wk_key));
	} else {
		ik.ik_keyrsc = 0;
		ik.ik_keytsc = 0;
		memset(ik.ik_keydata, 0, sizeof(ik.ik_keydata));
	}
	if (ni != nullptr)
		ieee80211_free_node(ni);
	return copyout(&ik, uaddr(ireq->i_data), sizeof(ik));
}

struct scanreq_arg {
	struct ieee80211com *ic;
	uint8_t *buf;
	size_t space;
	size_t done;
	bool full;
};

size_t
ie_len(const uint8_t *ie)
{
	return ie != nullptr ? (size_t)ie[1] + 2 : 0;
}

void
put_scan_result(void *arg, struct ieee80211_node *ni)
{
	struct scanreq_arg *sa = (struct scanreq_arg *)arg;
	if (sa->full || ni->ni_chan == IEEE80211_CHAN_ANYC || ni->ni_chan == nullptr)
		return;
	size_t ielen = ie_len(ni->ni_wpa_ie) + ie_len(ni->ni_wme_ie);
	size_t len = roundup(sizeof(struct wlan_scan_result) + ni->ni_esslen + ielen, 4);
	if (len > 584)
		return;
	if (sa->done + len > sa->space) {
		sa->full = true;
		return;
	}
	uint8_t *p = sa->buf + sa->done;
	memset(p, 0, len);
	struct wlan_scan_result *sr = (struct wlan_scan_result *)(void *)p;
	sr->isr_len = (uint16_t)len;
	sr->isr_freq = ni->ni_chan->ic_freq;
	sr->isr_flags = ni->ni_chan->ic_flags;
	sr->isr_rssi = sa->ic->ic_node_getrssi != nullptr ? (*sa->ic->ic_node_getrssi)(ni) : 0;
	sr->isr_intval = (uint8_t)ni->ni_intval;
	sr->isr_capinfo = (uint8_t)ni->ni_capinfo;
	sr->isr_erp = ni->ni_erp;
	memcpy(sr->isr_bssid, ni->ni_bssid, IEEE80211_ADDR_LEN);
	sr->isr_nrates = ni->ni_rates.rs_nrates > 15 ? 15 : ni->ni_rates.rs_nrates;
	memcpy(sr->isr_rates, ni->ni_rates.rs_rates, sr->isr_nrates);
	sr->isr_ssid_len = ni->ni_esslen;
	sr->isr_ie_len = ielen < 256 ? (uint8_t)ielen : 0;
	uint8_t *q = p + sizeof(*sr);
	memcpy(q, ni->ni_essid, ni->ni_esslen);
	q += ni->ni_esslen;
	if (ni->ni_wpa_ie != nullptr) {
		memcpy(q, ni->ni_wpa_ie, ie_len(ni->ni_wpa_ie));
		q += ie_len(ni->ni_wpa_ie);
	}
	if (ni->ni_wme_ie != nullptr)
		memcpy(q, ni->ni_wme_ie, ie_len(ni->ni_wme_ie));
	sa->done += len;
}

int
ieee80211_ioctl_getscanresults(struct ieee80211com *ic, struct wlan_req *ireq)
{
	size_t space = ireq->i_len;
	if (space < sizeof(struct wlan_scan_result)) {
		ireq->i_len = 0;
		return 0;
	}
	uint8_t *buf = (uint8_t *)malloc(space, M_TEMP, M_WAITOK);
	struct scanreq_arg sa = { ic, buf, space, 0, false };
	ieee80211_iterate_nodes(&ic->ic_scan, put_scan_result, &sa);
	ireq->i_len = (uint16_t)sa.done;
	int error = copyout(buf, uaddr(ireq->i_data), sa.done);
	free(buf, M_TEMP);
	return error;
}

struct stainfo_arg {
	struct ieee80211com *ic;
	uint8_t *buf;
	size_t space;
	size_t done;
};

size_t
sta_info_len(const struct ieee80211_node *ni)
{
	return roundup(sizeof(struct wlan_sta_info) + ie_len(ni->ni_wpa_ie) + ie_len(ni->ni_wme_ie),
	    4);
}

bool
sta_listed(const struct ieee80211com *ic, const struct ieee80211_node *ni)
{
	if (ni->ni_chan == IEEE80211_CHAN_ANYC || ni->ni_chan == nullptr)
		return false;
	return ic->ic_opmode != IEEE80211_M_HOSTAP || ni->ni_associd != 0;
}

void
get_sta_space(void *arg, struct ieee80211_node *ni)
{
	struct stainfo_arg *sa = (struct stainfo_arg *)arg;
	if (sta_listed(sa->ic, ni))
		sa->space += sta_info_len(ni);
}

void
get_sta_info(void *arg, struct ieee80211_node *ni)
{
	struct stainfo_arg *sa = (struct stainfo_arg *)arg;
	struct ieee80211com *ic = sa->ic;
	if (!sta_listed(ic, ni))
		return;
	const size_t len = sta_info_len(ni);
	if (sa->done + len > sa->space)
		return;
	uint8_t *p = sa->buf + sa->done;
	memset(p, 0, len);
	struct wlan_sta_info *si = (struct wlan_sta_info *)(void *)p;
	si->isi_len = (uint16_t)len;
	si->isi_freq = ni->ni_chan->ic_freq;
	si->isi_flags = ni->ni_chan->ic_flags;
	si->isi_state = ni->ni_flags;
	si->isi_authmode = ni->ni_authmode;
	si->isi_rssi = ic->ic_node_getrssi != nullptr ? (*ic->ic_node_getrssi)(ni) : 0;
	si->isi_capinfo = (uint8_t)ni->ni_capinfo;
	si->isi_erp = ni->ni_erp;
	memcpy(si->isi_macaddr, ni->ni_macaddr, IEEE80211_ADDR_LEN);
	si->isi_nrates = ni->ni_rates.rs_nrates > 15 ? 15 : ni->ni_rates.rs_nrates;
	memcpy(si->isi_rates, ni->ni_rates.rs_rates, si->isi_nrates);
	si->isi_txrate = (uint8_t)ni->ni_txrate;
	si->isi_ie_len = (uint16_t)(ie_len(ni->ni_wpa_ie) + ie_len(ni->ni_wme_ie));
	si->isi_associd = ni->ni_associd;
	si->isi_txpower = ni->ni_txpower;
	si->isi_vlan = ni->ni_vlan;
	if (ni->ni_flags & IEEE80211_NODE_QOS) {
		memcpy(si->isi_txseqs, ni->ni_txseqs, sizeof(si->isi_txseqs));
		memcpy(si->isi_rxseqs, ni->ni_rxseqs, sizeof(si->isi_rxseqs));
	} else {
		si->isi_txseqs[0] = ni->ni_txseqs[0];
		si->isi_rxseqs[0] = ni->ni_rxseqs[0];
	}
	int limit;
	if (ni->ni_flags & IEEE80211_NODE_AUTH)
		limit = ic->ic_inact_run;
	else if (ni->ni_associd != 0)
		limit = ic->ic_inact_auth;
	else
		limit = ic->ic_inact_init;
	si->isi_inact = (uint16_t)((limit - ni->ni_inact) * IEEE80211_INACT_WAIT);
	uint8_t *q = p + sizeof(*si);
	if (ni->ni_wpa_ie != nullptr) {
		memcpy(q, ni->ni_wpa_ie, ie_len(ni->ni_wpa_ie));
		q += ie_len(ni->ni_wpa_ie);
	}
	if (ni->ni_wme_ie != nullptr)
		memcpy(q, ni->ni_wme_ie, ie_len(ni->ni_wme_ie));
	sa->done += len;
}

int
get_stainfo(struct ieee80211com *ic, struct wlan_req *ireq)
{
	if (ireq->i_len < 12)
		return EFAULT;
	struct stainfo_arg sa = { ic, nullptr, 0, 0 };
	ieee80211_iterate_nodes(&ic->ic_sta, get_sta_space, &sa);
	if (sa.space > ireq->i_len)
		sa.space = ireq->i_len;
	int error = 0;
	if (sa.space > 0) {
		sa.buf = (uint8_t *)malloc(sa.space, M_TEMP, M_NOWAIT);
		if (sa.buf == nullptr)
			return ENOMEM;
		ieee80211_iterate_nodes(&ic->ic_sta, get_sta_info, &sa);
		error = copyout(sa.buf, uaddr(ireq->i_data), sa.done);
		free(sa.buf, M_TEMP);
	}
	ireq->i_len = (uint16_t)sa.done;
	return error;
}

int
ieee80211_ioctl_getwpaie(struct ieee80211com *ic, struct wlan_req *ireq)
{
	struct {
		uint8_t mac[IEEE80211_ADDR_LEN];
		uint8_t ie[256];
	} wpaie;
	if (ireq->i_len < IEEE80211_ADDR_LEN)
		return EINVAL;
	int error = copyin(uaddr(ireq->i_data), wpaie.mac, IEEE80211_ADDR_LEN);
	if (error != 0)
		return error;
	struct ieee80211_node *ni = ieee80211_find_node(&ic->ic_sta, wpaie.mac);
	if (ni == nullptr)
		return EINVAL;
	memset(wpaie.ie, 0, sizeof(wpaie.ie));
	if (ni->ni_wpa_ie != nullptr) {
		size_t n = ie_len(ni->ni_wpa_ie);
		memcpy(wpaie.ie, ni->ni_wpa_ie, n > sizeof(wpaie.ie) ? sizeof(wpaie.ie) : n);
	}
	ieee80211_free_node(ni);
	size_t len = ireq->i_len > sizeof(wpaie) ? sizeof(wpaie) : ireq->i_len;
	ireq->i_len = (uint16_t)len;
	return copyout(&wpaie, uaddr(ireq->i_data), len);
}

int
get_stastats(struct ieee80211com *ic, struct wlan_req *ireq)
{
	constexpr size_t off = 8;
	if (ireq->i_len <= 7)
		return EINVAL;
	uint8_t mac[IEEE80211_ADDR_LEN];
	int error = copyin(uaddr(ireq->i_data), mac, sizeof(mac));
	if (error != 0)
		return error;
	struct ieee80211_node *ni = ieee80211_find_node(&ic->ic_sta, mac);
	if (ni == nullptr)
		return EINVAL;
	size_t len = ireq->i_len - off;
	if (len > sizeof(ni->ni_stats))
		len = sizeof(ni->ni_stats);
	if (len > 164 - off)
		len = 164 - off;
	error = copyout(&ni->ni_stats, (uint8_t *)uaddr(ireq->i_data) + off, len);
	ieee80211_free_node(ni);
	return error;
}

int
get_chaninfo(struct ieee80211com *ic, struct wlan_req *ireq)
{
	uint8_t buf[4 + 4 * (IEEE80211_CHAN_MAX + 1)];
	uint32_t n = 0;
	size_t room = ireq->i_len < sizeof(buf) ? ireq->i_len : sizeof(buf);
	if (room < 4)
		return EINVAL;
	const u_int first = ic->ic_phytype == 0 ? 1 : 0;
	for (u_int c = first; c <= IEEE80211_CHAN_MAX; c++) {
		if (!isset_chan(ic->ic_chan_avail, c))
			continue;
		if (4 + 4 * (n + 1) > room)
			break;
		uint8_t *p = buf + 4 + 4 * n;
		memcpy(p, &ic->ic_channels[c].ic_freq, 2);
		memcpy(p + 2, &ic->ic_channels[c].ic_flags, 2);
		n++;
	}
	memcpy(buf, &n, 4);
	ireq->i_len = (uint16_t)(4 + 4 * n);
	return copyout(buf, uaddr(ireq->i_data), ireq->i_len);
}

int
get_wme_param(struct ieee80211com *ic, struct wlan_req *ireq)
{
	if ((ic->ic_caps & IEEE80211_C_WME) == 0)
		return EINVAL;
	struct wmeParams *p, *applied;
	wme_tables(ic, ireq->i_len, &p, &applied);
	switch (ireq->i_type) {
	case WLAN_REQ_WME_CWMIN:
		ireq->i_val = p->logcwmin;
		break;
	case WLAN_REQ_WME_CWMAX:
		ireq->i_val = p->logcwmax;
		break;
	case WLAN_REQ_WME_AIFS:
		ireq->i_val = p->aifsn;
		break;
	case WLAN_REQ_WME_TXOPLIMIT:
		ireq->i_val = p->txopLimit;
		break;
	case WLAN_REQ_WME_ACM:
		ireq->i_val = ic->ic_wme.wme_wmeBssChanParams.cap_wmeParams[ireq->i_len & 3].acm;
		break;
	case WLAN_REQ_WME_ACKPOLICY:
		ireq->i_val = (int16_t)(1 - p->noackPolicy);
		break;
	}
	return 0;
}

int
ieee80211_ioctl_get80211(struct ieee80211com *ic, u_long cmd, struct wlan_req *ireq)
{
	const struct ieee80211_rsnparms *rsn = &ic->ic_bss->ni_rsn;
	switch (ireq->i_type) {
	case WLAN_REQ_AUTHMODE:
		ireq->i_val = (ic->ic_flags & (IEEE80211_F_WPA1 | IEEE80211_F_WPA2)) ?
		    (int16_t)IEEE80211_AUTH_WPA : (int16_t)ic->ic_bss->ni_authmode;
		return 0;
	case WLAN_REQ_RTSTHRESHOLD:
		ireq->i_val = (int16_t)ic->ic_rtsthreshold;
		return 0;
	case WLAN_REQ_PROTMODE:
		ireq->i_val = (int16_t)ic->ic_protmode;
		return 0;
	case WLAN_REQ_TXPOWER:
		if ((ic->ic_caps & C_TXPMGT) == 0)
			return EINVAL;
		ireq->i_val = (int16_t)ic->ic_txpowlimit;
		return 0;
	case WLAN_REQ_ROAMING:
		ireq->i_val = (int16_t)ic->ic_roaming;
		return 0;
	case WLAN_REQ_PRIVACY:
		ireq->i_val = (ic->ic_flags & IEEE80211_F_PRIVACY) ? 1 : 0;
		return 0;
	case WLAN_REQ_DROPUNENCRYPTED:
		ireq->i_val = (ic->ic_flags & IEEE80211_F_DROPUNENC) ? 1 : 0;
		return 0;
	case WLAN_REQ_COUNTERMEASURES:
		ireq->i_val = (ic->ic_flags & IEEE80211_F_COUNTERM) ? 1 : 0;
		return 0;
	case WLAN_REQ_WPA:
		ireq->i_val = (int16_t)(((ic->ic_flags & IEEE80211_F_WPA1) ? 1 : 0) |
		    ((ic->ic_flags & IEEE80211_F_WPA2) ? 2 : 0));
		return 0;
	case WLAN_REQ_WME:
		ireq->i_val = (ic->ic_flags & IEEE80211_F_WME) ? 1 : 0;
		return 0;
	case WLAN_REQ_HIDESSID:
		ireq->i_val = (ic->ic_flags & IEEE80211_F_HIDESSID) ? 1 : 0;
		return 0;
	case WLAN_REQ_APBRIDGE:
		ireq->i_val = (ic->ic_flags & IEEE80211_F_NOBRIDGE) ? 0 : 1;
		return 0;
	case WLAN_REQ_MCASTCIPHER:
		ireq->i_val = rsn->rsn_mcastcipher;
		return 0;
	case WLAN_REQ_MCASTKEYLEN:
		ireq->i_val = rsn->rsn_mcastkeylen;
		return 0;
	case WLAN_REQ_UCASTCIPHERS:
		ireq->i_val = (int16_t)(rsn->rsn_ucastcipherset & ~(1u << 4));
		return 0;
	case WLAN_REQ_UCASTCIPHER:
		ireq->i_val = rsn->rsn_ucastcipher;
		return 0;
	case WLAN_REQ_UCASTKEYLEN:
		ireq->i_val = rsn->rsn_ucastkeylen;
		return 0;
	case WLAN_REQ_DRIVER_CAPS:
		ireq->i_val = (int16_t)(ic->ic_caps >> 16);
		ireq->i_len = (uint16_t)ic->ic_caps;
		return 0;
	case WLAN_REQ_KEYMGTALGS:
		ireq->i_val = rsn->rsn_keymgmtset;
		return 0;
	case WLAN_REQ_RSNCAPS:
		ireq->i_val = (int16_t)rsn->rsn_caps;
		return 0;
	case WLAN_REQ_TXPOWMAX:
		ireq->i_val = (int16_t)ic->ic_bss->ni_txpower;
		return 0;
	case WLAN_REQ_DTIM_PERIOD:
		ireq->i_val = ic->ic_dtim_period;
		return 0;
	case WLAN_REQ_BEACON_INTERVAL:
		ireq->i_val = (int16_t)ic->ic_bss->ni_intval;
		return 0;
	case WLAN_REQ_PUREG:
		ireq->i_val = (ic->ic_flags & IEEE80211_F_PUREG) ? 1 : 0;
		return 0;
	case WLAN_REQ_MCAST_RATE:
		ireq->i_val = (int16_t)ic->ic_mcast_rate;
		return 0;
	case WLAN_REQ_FRAGTHRESHOLD:
		ireq->i_val = (int16_t)ic->ic_fragthreshold;
		return 0;
	case WLAN_REQ_WPAKEY:
		return get_wpakey(ic, cmd, ireq);
	case WLAN_REQ_OPTIE: {
		if (ic->ic_opt_ie == nullptr)
			return EINVAL;
		if (ireq->i_len > ic->ic_opt_ie_len)
			ireq->i_len = ic->ic_opt_ie_len;
		return copyout(ic->ic_opt_ie, uaddr(ireq->i_data), ireq->i_len);
	}
	case WLAN_REQ_SCAN_RESULTS:
		return ieee80211_ioctl_getscanresults(ic, ireq);
	case WLAN_REQ_CHANLIST: {
		size_t len = ireq->i_len > sizeof(ic->ic_chan_active) ? sizeof(ic->ic_chan_active) :
		    ireq->i_len;
		return copyout(ic->ic_chan_active, uaddr(ireq->i_data), len);
	}
	case WLAN_REQ_WPAIE:
		return ieee80211_ioctl_getwpaie(ic, ireq);
	case WLAN_REQ_STA_STATS:
		return get_stastats(ic, ireq);
	case WLAN_REQ_MACCMD:
		return EINVAL;
	case WLAN_REQ_CHANINFO:
		return get_chaninfo(ic, ireq);
	case WLAN_REQ_STA_TXPOW: {
		if (ireq->i_len != sizeof(struct wlan_req_sta_txpow))
			return EINVAL;
		struct wlan_req_sta_txpow txp;
		int error = copyin(uaddr(ireq->i_data), &txp, sizeof(txp));
		if (error != 0)
			return error;
		struct ieee80211_node *ni = ieee80211_find_node(&ic->ic_sta, txp.it_macaddr);
		if (ni == nullptr)
			return EINVAL;
		txp.it_txpow = (uint8_t)ni->ni_txpower;
		ieee80211_free_node(ni);
		return copyout(&txp, uaddr(ireq->i_data), sizeof(txp));
	}
	case WLAN_REQ_STA_INFO:
		return get_stainfo(ic, ireq);
	case WLAN_REQ_WME_CWMIN:
	case WLAN_REQ_WME_CWMAX:
	case WLAN_REQ_WME_AIFS:
	case WLAN_REQ_WME_TXOPLIMIT:
	case WLAN_REQ_WME_ACM:
	case WLAN_REQ_WME_ACKPOLICY:
		return get_wme_param(ic, ireq);
	default:
		return EINVAL;
	}
}

// The configuration records.

enum : uint16_t {
	CFG_PORTTYPE = 0xfc00,
	CFG_MACADDR = 0xfc01,
	CFG_DESIRED_SSID = 0xfc02,
	CFG_OWN_CHNL = 0xfc03,
	CFG_OWN_SSID = 0xfc04,
	CFG_MAX_DATALEN = 0xfc07,
	CFG_PM_ENABLED = 0xfc09,
	CFG_MAX_SLEEP = 0xfc0c,
	CFG_NODENAME = 0xfc0e,
	CFG_WEP_AVAIL = 0xfc20,
	CFG_CREATE_IBSS = 0xfc81,
	CFG_TX_RATE = 0xfc84,
	CFG_PROMISC = 0xfc85,
	CFG_DEFLT_CRYPT_KEYS = 0xfcb0,
	CFG_TX_CRYPT_KEY = 0xfcb1,
	CFG_SCAN_SSID = 0xfce1,
	CFG_CHANNEL_LIST = 0xfd10,
	CFG_CURRENT_SSID = 0xfd41,
	CFG_CURRENT_BSSID = 0xfd42,
	CFG_COMMQUAL = 0xfd43,
	CFG_CURRENT_TX_RATE = 0xfd44,
	CFG_AP_INFO = 0xfd45,
	CFG_CUR_CHAN = 0xfdc1,
	CFG_SCAN_RESULTS = 0x0700,
	CFG_SCAN_CHANNELS = 0x0600,
};

constexpr size_t CFG_VALUES = sizeof(((struct wlan_cfg_rec *)nullptr)->wr_val);
constexpr int CFG_KEYLEN = 14;

// One scan result of the configuration record.
struct wlan_cfg_apresult {
	uint32_t ap_pad0;
	uint8_t	ap_bssid[6];
	uint8_t	ap_pad1[2];
	uint32_t ap_channel;
	uint32_t ap_signal;
	uint32_t ap_noise;
	uint32_t ap_quality;
	uint32_t ap_namelen;
	uint8_t	ap_name[32];
	uint32_t ap_capinfo;
	uint32_t ap_interval;
	uint32_t ap_rate;
};
static_assert(sizeof(struct wlan_cfg_apresult) == 76);
static_assert(__builtin_offsetof(struct wlan_cfg_apresult, ap_channel) == 12);
static_assert(__builtin_offsetof(struct wlan_cfg_apresult, ap_namelen) == 28);
static_assert(__builtin_offsetof(struct wlan_cfg_apresult, ap_capinfo) == 64);

// The byte length in the first word, then the bytes; the record's length
// in words, the type word counted.
int
cfg_bytes(struct wlan_cfg_rec *wreq, const void *p, size_t n)
{
	wreq->wr_val[0] = (uint16_t)n;
	memcpy(&wreq->wr_val[1], p, n);
	return (int)(1 + (n + 1) / 2);
}

int
cfg_rate_mbps(const struct ieee80211_rateset *rs, int ix)
{
	if (ix < 0 || ix >= rs->rs_nrates)
		return 0;
	return (rs->rs_rates[ix] & IEEE80211_RATE_VAL) / 2;
}

struct apresult_arg {
	struct ieee80211com *ic;
	struct wlan_cfg_rec *wreq;
	uint32_t count;
};

void
wi_read_ap_result(void *arg, struct ieee80211_node *ni)
{
	struct apresult_arg *aa = (struct apresult_arg *)arg;
	struct ieee80211com *ic = aa->ic;
	const size_t at = 4 + aa->count * sizeof(struct wlan_cfg_apresult);
	if (at + sizeof(struct wlan_cfg_apresult) > CFG_VALUES)
		return;
	struct wlan_cfg_apresult ap;
	memset(&ap, 0, sizeof(ap));
	if (ic->ic_opmode == IEEE80211_M_HOSTAP) {
		memcpy(ap.ap_bssid, ni->ni_macaddr, IEEE80211_ADDR_LEN);
		ap.ap_namelen = ic->ic_des_esslen;
		memcpy(ap.ap_name, ic->ic_des_essid, ic->ic_des_esslen);
	} else {
		memcpy(ap.ap_bssid, ni->ni_bssid, IEEE80211_ADDR_LEN);
		ap.ap_namelen = ni->ni_esslen;
		memcpy(ap.ap_name, ni->ni_essid, ni->ni_esslen);
	}
	ap.ap_channel = ni->ni_chan != nullptr && ni->ni_chan != IEEE80211_CHAN_ANYC ?
	    ieee80211_chan2ieee(ic, ni->ni_chan) : 0;
	ap.ap_signal = ic->ic_node_getrssi != nullptr ? (*ic->ic_node_getrssi)(ni) : 0;
	ap.ap_capinfo = ni->ni_capinfo;
	ap.ap_interval = ni->ni_intval;
	uint32_t best = 0;
	for (int i = 0; i < ni->ni_rates.rs_nrates; i++) {
		const uint8_t r = ni->ni_rates.rs_rates[i];
		if ((r & IEEE80211_RATE_BASIC) && (uint32_t)(r & IEEE80211_RATE_VAL) * 5 > best)
			best = (uint32_t)(r & IEEE80211_RATE_VAL) * 5;
	}
	ap.ap_rate = best;
	memcpy((uint8_t *)aa->wreq->wr_val + at, &ap, sizeof(ap));
	aa->count++;
}

} // namespace

int
ieee80211_cfgget(struct ieee80211com *ic, u_long cmd, void *data)
{
	struct ifreq *ifr = (struct ifreq *)data;
	struct wlan_cfg_rec *wreq = (struct wlan_cfg_rec *)malloc(sizeof(*wreq), M_TEMP, M_WAITOK);
	int error = copyin(uaddr(ifr->ifr_ifru.ifru_data), wreq, sizeof(*wreq));
	if (error != 0) {
		free(wreq, M_TEMP);
		return error;
	}
	int len = 0;	// value words
	uint16_t *val = wreq->wr_val;
	struct ieee80211_node *bss = ic->ic_bss;
	switch (wreq->wr_type) {
	case CFG_PORTTYPE:
		val[0] = (uint16_t)ic->ic_opmode;
		len = 1;
		break;
	case CFG_MACADDR:
		memcpy(val, ic->ic_myaddr, IEEE80211_ADDR_LEN);
		len = IEEE80211_ADDR_LEN / 2;
		break;
	case CFG_DESIRED_SSID:
	case CFG_OWN_SSID:
		len = cfg_bytes(wreq, ic->ic_des_essid, ic->ic_des_esslen);
		break;
	case CFG_OWN_CHNL:
		val[0] = ic->ic_ibss_chan != nullptr ? (uint16_t)ieee80211_chan2ieee(ic, ic->ic_ibss_chan) : 0;
		len = 1;
		break;
	case 0xfc06:
	case 0xfc2a:
	case 0xfd4f:
		val[0] = 1;
		len = 1;
		break;
	case CFG_MAX_DATALEN:
	case 0xfc82:
		val[0] = ic->ic_fragthreshold;
		len = 1;
		break;
	case CFG_PM_ENABLED:
		val[0] = (ic->ic_flags & IEEE80211_F_PMGTON) ? 1 : 0;
		len = 1;
		break;
	case CFG_MAX_SLEEP:
		val[0] = ic->ic_lintval;
		len = 1;
		break;
	case CFG_NODENAME: {
		size_t n = 0;
		while (n < MAXHOSTNAMELEN && n < CFG_VALUES - 2 && hostname[n] != '\0')
			n++;
		len = cfg_bytes(wreq, hostname, n);
		break;
	}
	case CFG_WEP_AVAIL:
		val[0] = (ic->ic_flags & IEEE80211_F_PRIVACY) ? 1 : 0;
		len = 1;
		break;
	case 0xfc25:
		val[0] = 0;
		len = 1;
		break;
	case 0xfc2d:
		val[0] = (uint16_t)ic->ic_roaming;
		len = 1;
		break;
	case 0xfc46:
	case 0xfd0a:
	case 0xfd20:
	case 0x0100:
		len = 0;
		break;
	case CFG_CREATE_IBSS:
		val[0] = (ic->ic_flags & IEEE80211_F_IBSSON) ? 1 : 0;
		len = 1;
		break;
	case 0xfc83:
		val[0] = ic->ic_rtsthreshold;
		len = 1;
		break;
	case CFG_TX_RATE:
		val[0] = (uint16_t)(ic->ic_fixed_rate == -1 ? 0 :
		    cfg_rate_mbps(&ic->ic_sup_rates[ic->ic_curmode], ic->ic_fixed_rate));
		len = 1;
		break;
	case CFG_PROMISC:
		val[0] = (ic->ic_ifp->if_flags & IFF_PROMISC) ? 1 : 0;
		len = 1;
		break;
	case CFG_DEFLT_CRYPT_KEYS: {
		const bool priv = privileged_get(ic, cmd);
		uint8_t *p = (uint8_t *)val;
		for (int i = 0; i < IEEE80211_WEP_NKEYS; i++, p += 2 + CFG_KEYLEN) {
			const struct ieee80211_key *k = &ic->ic_crypto.cs_nw_keys[i];
			memset(p, 0, 2 + CFG_KEYLEN);
			if (!priv)
				continue;
			const uint16_t kl = k->wk_keylen > CFG_KEYLEN ? (uint16_t)CFG_KEYLEN : k->wk_keylen;
			memcpy(p, &kl, 2);
			memcpy(p + 2, k->wk_key, kl);
		}
		len = IEEE80211_WEP_NKEYS * (2 + CFG_KEYLEN) / 2;
		break;
	}
	case CFG_TX_CRYPT_KEY:
		val[0] = ic->ic_crypto.cs_def_txkey;
		len = 1;
		break;
	case CFG_CHANNEL_LIST: {
		const u_int first = ic->ic_phytype == 0 ? 1 : 0;
		uint16_t map = 0;
		for (u_int c = first; c < first + 16; c++)
			if (isset_chan(ic->ic_chan_active, c))
				map = (uint16_t)(map | (1u << (c - first)));
		val[0] = map;
		len = 1;
		break;
	}
	case CFG_CURRENT_SSID:
		if (ic->ic_state == IEEE80211_S_RUN)
			len = cfg_bytes(wreq, bss->ni_essid, bss->ni_esslen);
		else
			len = cfg_bytes(wreq, bss->ni_essid, 0);
		break;
	case CFG_CURRENT_BSSID:
		if (ic->ic_state == IEEE80211_S_RUN)
			memcpy(val, bss->ni_bssid, IEEE80211_ADDR_LEN);
		else
			memset(val, 0, IEEE80211_ADDR_LEN);
		len = IEEE80211_ADDR_LEN / 2;
		break;
	case CFG_COMMQUAL:
		val[0] = 0;
		val[1] = ic->ic_node_getrssi != nullptr ? (*ic->ic_node_getrssi)(bss) : 0;
		val[2] = 0;
		len = 3;
		break;
	case CFG_CURRENT_TX_RATE:
		val[0] = (uint16_t)cfg_rate_mbps(&bss->ni_rates, bss->ni_txrate);
		len = 1;
		break;
	case CFG_AP_INFO:
		val[0] = bss->ni_intval;
		len = 1;
		break;
	case CFG_CUR_CHAN:
		val[0] = (uint16_t)ieee80211_chan2ieee(ic, ic->ic_curchan);
		len = 1;
		break;
	case CFG_SCAN_RESULTS: {
		if (ic->ic_flags & (IEEE80211_F_SCAN | IEEE80211_F_ASCAN)) {
			error = EINPROGRESS;
			break;
		}
		memset(val, 0, CFG_VALUES);
		struct apresult_arg aa = { ic, wreq, 0 };
		ieee80211_iterate_nodes(&ic->ic_scan, wi_read_ap_result, &aa);
		memcpy(val, &aa.count, 4);
		len = (int)((4 + aa.count * sizeof(struct wlan_cfg_apresult)) / 2);
		break;
	}
	default:
		error = EINVAL;
		break;
	}
	if (error == 0) {
		wreq->wr_len = (uint16_t)(len + 1);
		error = copyout(wreq, uaddr(ifr->ifr_ifru.ifru_data), sizeof(*wreq));
	}
	free(wreq, M_TEMP);
	return error;
}

namespace {

// A scan over the channels of a bitmap word (channel 1 in bit 0 with a
// direct-sequence PHY).
int
cfg_scan_bitmap(struct ieee80211com *ic, uint16_t map, bool take_avail)
{
	ieee80211_chanmap chans;
	memset(chans, 0, sizeof(chans));
	const u_int first = ic->ic_phytype == 0 ? 1 : 0;
	for (u_int b = 0; b < 16; b++) {
		if ((map & (1u << b)) == 0)
			continue;
		const u_int c = first + b;
		if (isset_chan(ic->ic_chan_active, c))
			setbit_chan(chans, c);
		else if (take_avail && isset_chan(ic->ic_chan_avail, c))
			setbit_chan(chans, c);
		else if (take_avail)
			return EPERM;
	}
	int error = ieee80211_setupscan(ic, chans);
	if (error != 0)
		return error;
	return (*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
}

int
cfg_fixed_rate(struct ieee80211com *ic, int mbps)
{
	if (mbps == 0) {
		ic->ic_fixed_rate = -1;
		return reset_now(ic);
	}
	const int rate = mbps * 2;
	auto find = [](const struct ieee80211_rateset *rs, int r) {
		for (int i = 0; i < rs->rs_nrates; i++)
			if ((rs->rs_rates[i] & IEEE80211_RATE_VAL) == r)
				return i;
		return -1;
	};
	if (ic->ic_curmode != IEEE80211_MODE_AUTO) {
		int i = find(&ic->ic_sup_rates[ic->ic_curmode], rate);
		if (i < 0)
			return EINVAL;
		ic->ic_fixed_rate = i;
		return reset_now(ic);
	}
	for (int mode = IEEE80211_MODE_11A; mode < IEEE80211_MODE_MAX; mode++) {
		if ((ic->ic_modecaps & (1u << mode)) == 0)
			continue;
		int i = find(&ic->ic_sup_rates[mode], rate);
		if (i >= 0) {
			ic->ic_curmode = (uint16_t)mode;
			ic->ic_fixed_rate = i;
			return reset_now(ic);
		}
	}
	return EINVAL;
}

} // namespace

int
ieee80211_cfgset(struct ieee80211com *ic, u_long, void *data)
{
	struct ifreq *ifr = (struct ifreq *)data;
	struct wlan_cfg_rec *wreq = (struct wlan_cfg_rec *)malloc(sizeof(*wreq), M_TEMP, M_WAITOK);
	int error = copyin(uaddr(ifr->ifr_ifru.ifru_data), wreq, sizeof(*wreq));
	if (error != 0) {
		free(wreq, M_TEMP);
		return error;
	}
	const uint16_t *val = wreq->wr_val;
	const uint16_t v = val[0];
	const bool one = wreq->wr_len == 2;
	switch (wreq->wr_type) {
	case CFG_PORTTYPE:
	case CFG_OWN_CHNL:
	case 0xfc06:
	case CFG_MAX_DATALEN:
	case CFG_PM_ENABLED:
	case CFG_MAX_SLEEP:
	case CFG_WEP_AVAIL:
	case 0xfc25:
	case 0xfc2a:
	case 0xfc2d:
	case CFG_CREATE_IBSS:
	case 0xfc82:
	case 0xfc83:
	case CFG_TX_RATE:
	case CFG_PROMISC:
	case CFG_TX_CRYPT_KEY:
		if (!one) {
			free(wreq, M_TEMP);
			return EINVAL;
		}
		break;
	}
	switch (wreq->wr_type) {
	case CFG_PORTTYPE: {
		bool ok;
		switch (v) {
		case IEEE80211_M_IBSS:
			ok = (ic->ic_caps & IEEE80211_C_IBSS) != 0;
			break;
		case IEEE80211_M_AHDEMO:
			ok = ic->ic_phytype == 0 && (ic->ic_caps & IEEE80211_C_AHDEMO) != 0;
			break;
		case IEEE80211_M_HOSTAP:
			ok = (ic->ic_caps & IEEE80211_C_HOSTAP) != 0;
			break;
		case IEEE80211_M_STA:
			ok = true;
			break;
		default:
			ok = false;
			break;
		}
		if (!ok) {
			error = EINVAL;
			break;
		}
		if (v != ic->ic_opmode) {
			ic->ic_opmode = (enum ieee80211_opmode)v;
			error = reset_now(ic);
		}
		break;
	}
	case CFG_DESIRED_SSID:
	case CFG_OWN_SSID:
		if (v > IEEE80211_NWID_LEN || (size_t)v + 2 > (size_t)(wreq->wr_len - 1) * 2 ||
		    wreq->wr_len < 2) {
			error = ENOSPC;
			break;
		}
		memset(ic->ic_des_essid, 0, sizeof(ic->ic_des_essid));
		ic->ic_des_esslen = v;
		memcpy(ic->ic_des_essid, &val[1], v);
		error = ENETRESET;
		break;
	case CFG_OWN_CHNL:
		if (v > IEEE80211_CHAN_MAX || !isset_chan(ic->ic_chan_active, v)) {
			error = EINVAL;
			break;
		}
		ic->ic_ibss_chan = &ic->ic_channels[v];
		error = ic->ic_opmode == IEEE80211_M_MONITOR ? reset_now(ic) : reset_if_up(ic);
		break;
	case 0xfc06:
		error = v == 1 ? 0 : EINVAL;
		break;
	case CFG_MAX_DATALEN:
		if (v < 350 || v > 2312) {
			error = EINVAL;
			break;
		}
		ic->ic_fragthreshold = v;
		error = reset_now(ic);
		break;
	case CFG_PM_ENABLED: {
		if ((ic->ic_caps & IEEE80211_C_PMGT) == 0) {
			error = EINVAL;
			break;
		}
		const uint32_t old = ic->ic_flags;
		if (v != 0)
			ic->ic_flags |= IEEE80211_F_PMGTON;
		else
			ic->ic_flags &= ~IEEE80211_F_PMGTON;
		if (old != ic->ic_flags)
			error = reset_now(ic);
		break;
	}
	case CFG_MAX_SLEEP:
		ic->ic_lintval = v;
		if (ic->ic_flags & IEEE80211_F_PMGTON)
			error = reset_now(ic);
		break;
	case CFG_WEP_AVAIL: {
		if ((ic->ic_caps & IEEE80211_C_WEP) == 0) {
			error = EINVAL;
			break;
		}
		const uint32_t old = ic->ic_flags;
		if (v != 0)
			ic->ic_flags |= IEEE80211_F_PRIVACY;
		else
			ic->ic_flags &= ~IEEE80211_F_PRIVACY;
		if (old != ic->ic_flags)
			error = reset_if_up(ic);
		break;
	}
	case 0xfc25:
		error = v == 0 ? 0 : EINVAL;
		break;
	case 0xfc2a:
		if (v >= IEEE80211_AUTH_MAX) {
			error = EINVAL;
			break;
		}
		ic->ic_bss->ni_authmode = (uint8_t)v;
		error = reset_if_up(ic);
		break;
	case 0xfc2d:
		if (v > IEEE80211_ROAMING_MANUAL) {
			error = EINVAL;
			break;
		}
		ic->ic_roaming = v;
		break;
	case CFG_CREATE_IBSS:
		if (v != 0) {
			if ((ic->ic_caps & IEEE80211_C_IBSS) == 0) {
				error = EINVAL;
				break;
			}
			if ((ic->ic_flags & IEEE80211_F_IBSSON) == 0) {
				ic->ic_flags |= IEEE80211_F_IBSSON;
				if (ic->ic_opmode == IEEE80211_M_IBSS && ic->ic_state == IEEE80211_S_SCAN)
					error = reset_if_up(ic);
			}
		} else if (ic->ic_flags & IEEE80211_F_IBSSON) {
			ic->ic_flags &= ~IEEE80211_F_IBSSON;
			if (ic->ic_flags & IEEE80211_F_SIBSS) {
				ic->ic_flags &= ~IEEE80211_F_SIBSS;
				error = reset_if_up(ic);
			}
		}
		break;
	case 0xfc82:
		if (v < FRAG_MIN || v > FRAG_MAX) {
			error = EINVAL;
			break;
		}
		ic->ic_fragthreshold = v;
		error = reset_now(ic);
		break;
	case 0xfc83:
		if (v > RTS_MAX) {
			error = EINVAL;
			break;
		}
		ic->ic_rtsthreshold = v;
		error = reset_now(ic);
		break;
	case CFG_TX_RATE:
		error = cfg_fixed_rate(ic, v);
		break;
	case CFG_PROMISC:
		if (v != 0)
			ic->ic_ifp->if_flags |= IFF_PROMISC;
		else
			ic->ic_ifp->if_flags &= ~IFF_PROMISC;
		break;
	case CFG_DEFLT_CRYPT_KEYS: {
		if ((size_t)(wreq->wr_len + 1) * 2 != 4 + IEEE80211_WEP_NKEYS * (2 + CFG_KEYLEN)) {
			error = EINVAL;
			break;
		}
		const uint8_t *p = (const uint8_t *)val;
		uint16_t lens[IEEE80211_WEP_NKEYS];
		for (int i = 0; i < IEEE80211_WEP_NKEYS; i++) {
			memcpy(&lens[i], p + i * (2 + CFG_KEYLEN), 2);
			// The entry holds 14 key bytes: a longer length would read
			// the next entry.
			if (lens[i] != 0 && (lens[i] < 5 || lens[i] > CFG_KEYLEN))
				error = EINVAL;
		}
		if (error != 0)
			break;
		for (int i = 0; i < IEEE80211_WEP_NKEYS; i++) {
			struct ieee80211_key *k = &ic->ic_crypto.cs_nw_keys[i];
			memset(k->wk_key, 0, sizeof(k->wk_key));
			memcpy(k->wk_key, p + i * (2 + CFG_KEYLEN) + 2, lens[i]);
			k->wk_keylen = (uint8_t)lens[i];
			k->wk_flags = (uint16_t)((k->wk_flags & ~IEEE80211_KEY_COMMON) |
			    IEEE80211_KEY_XMIT | IEEE80211_KEY_RECV);
		}
		error = reset_if_up(ic);
		break;
	}
	case CFG_TX_CRYPT_KEY:
		if (v >= IEEE80211_WEP_NKEYS) {
			error = EINVAL;
			break;
		}
		ic->ic_crypto.cs_def_txkey = v;
		error = reset_now(ic);
		break;
	case CFG_SCAN_SSID:
		if (ic->ic_opmode == IEEE80211_M_HOSTAP)
			break;
		if ((error = ieee80211_setupscan(ic, ic->ic_chan_avail)) == 0)
			error = (*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
		break;
	case CFG_CHANNEL_LIST:
		error = cfg_scan_bitmap(ic, v, true);
		break;
	case CFG_SCAN_CHANNELS:
		if (ic->ic_opmode == IEEE80211_M_HOSTAP)
			break;
		error = cfg_scan_bitmap(ic, v, false);
		break;
	case 0x0100:
	case CFG_NODENAME:
	case 0xfd0a:
	case CFG_CURRENT_SSID:
	case CFG_CURRENT_BSSID:
	case CFG_COMMQUAL:
	case CFG_CURRENT_TX_RATE:
	case CFG_AP_INFO:
	case 0xfd4f:
	case CFG_CUR_CHAN:
		error = EPERM;
		break;
	default:
		error = EINVAL;
		break;
	}
	free(wreq, M_TEMP);
	return error;
}

int
ieee80211_setupscan(struct ieee80211com *ic, const uint8_t *chans)
{
	if (!up_and_running(ic))
		return EINVAL;
	memcpy(ic->ic_chan_active, chans, sizeof(ic->ic_chan_active));
	// Forced to INIT, the next move to SCAN starts a new scan.
	ic->ic_state = IEEE80211_S_INIT;
	return 0;
}

int
ieee80211_ioctl(struct ieee80211com *ic, u_long cmd, void *data)
{
	struct ifnet *ifp = ic->ic_ifp;
	struct ifreq *ifr = (struct ifreq *)data;
	switch (cmd) {
	case SIOCSIFMEDIA:
	case SIOCGIFMEDIA:
		return ifmedia_ioctl(ifp, ifr, &ic->ic_media, cmd);
	case WLAN_MEDIA_SET_SMALL:
		// The 32-byte request holds the media word where the interface
		// request does.
		return ifmedia_ioctl(ifp, ifr, &ic->ic_media, SIOCSIFMEDIA);
	case WLAN_SET_NWID:
		return set_nwid(ic, ifr);
	case WLAN_GET_NWID:
		return ssid_copyout(ic, ifr);
	case WLAN_SET_NWKEY:
		return set_nwkey(ic, (const struct ieee80211_nwkey *)data);
	case WLAN_GET_NWKEY:
		return get_nwkey(ic, (struct ieee80211_nwkey *)data, cmd);
	case WLAN_SET_POWER:
		return set_power(ic, (const struct ieee80211_power *)data);
	case WLAN_GET_POWER: {
		struct ieee80211_power *power = (struct ieee80211_power *)data;
		power->i_enabled = (ic->ic_flags & IEEE80211_F_PMGTON) ? 1 : 0;
		power->i_maxsleep = ic->ic_lintval;
		return 0;
	}
	case WLAN_SET_BSSID:
		return set_bssid(ic, (const struct ieee80211_bssid *)data);
	case WLAN_GET_BSSID:
		get_bssid(ic, (struct ieee80211_bssid *)data);
		return 0;
	case WLAN_SET_CHANNEL:
		return set_channel(ic, (const struct ieee80211chanreq *)data);
	case WLAN_GET_CHANNEL:
		((struct ieee80211chanreq *)data)->i_channel = get_channel(ic);
		return 0;
	case WLAN_SET_REQ:
		return set80211(ic, cmd, (const struct wlan_req *)data);
	case WLAN_GET_REQ:
		return ieee80211_ioctl_get80211(ic, cmd, (struct wlan_req *)data);
	case WLAN_GET_STATS:
	case WLAN_GET_ZSTATS:
		return get_stats(ic, (const struct wlan_stats_req *)data, cmd == WLAN_GET_ZSTATS);
	case WLAN_GET_OSTATS:
	case WLAN_GET_ZOSTATS:
		return get_ostats(ic, ifr, cmd == WLAN_GET_ZOSTATS);
	case WLAN_GET_GENERIC:
		return ieee80211_cfgget(ic, cmd, data);
	case WLAN_SET_GENERIC: {
		int error = privileged_set(ic, cmd);
		if (error != 0)
			return error;
		return ieee80211_cfgset(ic, cmd, data);
	}
	case SIOCSIFMTU: {
		if (ifr->ifr_mtu < 32 || ifr->ifr_mtu > 2290)
			return EINVAL;
		int error = ifioctl_common(ifp, cmd, data);
		return error == ENETRESET ? 0 : error;
	}
	default:
		return ether_ioctl(ifp, cmd, data);
	}
}
