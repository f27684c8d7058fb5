// Protocol support shared by the pieces of the layer: defaults of the
// protocol state, the authenticator registry, slot time, ERP state and
// basic rates.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "lib/libkern/libkern.h"
#include "net80211/ieee80211_var.h"

// Keeps the protocol state of an 802.11 interface: defaults set at attach, registries for
// authenticators and an access-control policy, and the state machine whose names are listed here
// in state order. ieee80211_newstate is installed as ic_newstate, and repeated beacon misses go
// through that pointer back to SCAN. Around it, helpers rework rate sets, ERP flags and WME
// parameters held in the shared ieee80211com. Several of them index tables by ic_curmode, so the
// mode must be set before they run. WME defaults are written to one pair of parameter sets, then
// merged into the pair in use under ic_beaconlock.
const char *const ieee80211_state_name[IEEE80211_S_MAX] = {
	"INIT", "SCAN", "AUTH", "ASSOC", "RUN",
};

namespace {

// Serves open, shared key and auto: the exchanges are the layer's own.
const struct ieee80211_authenticator auth_internal = {
	"wlan_internal", nullptr, nullptr, nullptr, nullptr,
};

// Mode 0 has no exchange at all; a record without operations keeps every
// caller's test of ic_auth's operations the only test it needs.
const struct ieee80211_authenticator auth_none = {
	"wlan_none", nullptr, nullptr, nullptr, nullptr,
};

// One slot per authentication type. A slot holds the caller's pointer, not a copy, so a registered
// record must stay alive until it is unregistered or replaced.
const struct ieee80211_authenticator *authenticators[IEEE80211_AUTH_MAX];
bool authenticators_set;

// Module to load when a type's slot is empty. It is indexed by the same type number as
// authenticators, so both arrays must keep one order.
constexpr const char *auth_modnames[IEEE80211_AUTH_MAX] = {
	"wlan_internal", "wlan_internal", "wlan_internal", "wlan_xauth", "wlan_internal",
	"wlan_xauth",
};

// Rates are in units of 500 kb/s, so 11 stands for 5.5 Mb/s and 48 for 24 Mb/s. Only the first n
// entries count; a row with n of 0 marks no rate as basic.
struct basicrates {
	uint8_t n;
	uint8_t rates[7];
};
constexpr basicrates basic[IEEE80211_MODE_MAX] = {
	{0, {}},
	{3, {12, 24, 48}},
	{2, {2, 4}},
	{4, {2, 4, 11, 22}},
	{0, {}},
	{7, {2, 4, 11, 22, 12, 24, 48}},
	{0, {}},
};

constexpr uint8_t erp_rates[7] = {2, 4, 11, 22, 12, 24, 48};

} // namespace

// Needs ic_ifp in place, since it writes through that pointer. The three method pointers are set
// unconditionally, so a replacement has to be installed after this call or it is overwritten.
void
ieee80211_proto_attach(struct ieee80211com *ic)
{
	struct ifnet *ifp = ic->ic_ifp;

	ifp->if_hdrlen = 32;
	ic->ic_rtsthreshold = IEEE80211_RTS_MAX;
	ic->ic_fragthreshold = IEEE80211_FRAG_MAX;
	// -1 means no fixed rate. Any other value is used by ieee80211_fix_rate as an index into the
	// supported rates of the current mode, not as a rate.
	ic->ic_fixed_rate = -1;
	ic->ic_bmiss_max = 2;
	ic->ic_mcast_rate = 2;
	ic->ic_protmode = IEEE80211_PROT_CTSONLY;
	ic->ic_roaming = IEEE80211_ROAMING_AUTO;
	ic->ic_wme.wme_hipri_switch_hysteresis = 3;
	ic->ic_mgtq.ifq_maxlen = ifqmaxlen;
	ic->ic_newstate = ieee80211_newstate;
	ic->ic_send_mgmt = ieee80211_send_mgmt;
	ic->ic_recv_mgmt = ieee80211_recv_mgmt;
}

// The record and its hook are tested separately, because a record may be present with no hooks at
// all, as the built-in authenticators are.
void
ieee80211_proto_detach(struct ieee80211com *ic)
{
	if (ic->ic_auth != nullptr && ic->ic_auth->ia_detach != nullptr)
		(*ic->ic_auth->ia_detach)(ic);
	ieee80211_drain_ifq(&ic->ic_mgtq);
	if (ic->ic_acl != nullptr && ic->ic_acl->iac_detach != nullptr)
		(*ic->ic_acl->iac_detach)(ic);
}

const struct ieee80211_authenticator *
ieee80211_authenticator_get(int auth)
{
	// The built-in types are filled in on the first lookup and only once. That fill replaces
	// whatever was registered earlier for these four types, and a built-in slot cleared later is
	// not filled again.
	if (!authenticators_set) {
		authenticators_set = true;
		authenticators[IEEE80211_AUTH_NONE] = &auth_none;
		authenticators[IEEE80211_AUTH_OPEN] = &auth_internal;
		authenticators[IEEE80211_AUTH_SHARED] = &auth_internal;
		authenticators[IEEE80211_AUTH_AUTO] = &auth_internal;
	}
	if (auth < 0 || auth >= IEEE80211_AUTH_MAX)
		return nullptr;
	// The module is expected to call ieee80211_authenticator_register while it loads, which is why
	// the slot is read again below. If nothing registered, the caller gets nullptr.
	if (authenticators[auth] == nullptr)
		ieee80211_load_module(auth_modnames[auth]);
	return authenticators[auth];
}

void
ieee80211_authenticator_register(int type, const struct ieee80211_authenticator *iauth)
{
	if (type >= 0 && type < IEEE80211_AUTH_MAX)
		authenticators[type] = iauth;
}

void
ieee80211_authenticator_unregister(int type)
{
	if (type >= 0 && type < IEEE80211_AUTH_MAX)
		authenticators[type] = nullptr;
}

void
ieee80211_set_shortslottime(struct ieee80211com *ic, int onoff)
{
	// The flag is changed before the hook is called, so a driver that reads ic_flags from its hook
	// sees the new slot time.
	if (onoff)
		ic->ic_flags |= IEEE80211_F_SHSLOT;
	else
		ic->ic_flags &= ~IEEE80211_F_SHSLOT;
	if (ic->ic_updateslot != nullptr)
		(*ic->ic_updateslot)(ic->ic_ifp);
}

// Starts ERP bookkeeping afresh for ic_curmode: protection off and both station counters at zero.
// Slot time goes through ieee80211_set_shortslottime, so the driver's hook runs on each reset,
// even when the slot time stays the same.
void
ieee80211_reset_erp(struct ieee80211com *ic)
{
	ic->ic_flags &= ~IEEE80211_F_USEPROT;
	ic->ic_nonerpsta = 0;
	ic->ic_longslotsta = 0;
	// 11a has short slots whatever the capabilities say. In 11g only an access point with the
	// capability starts with them; an 11g station starts with long slots even if its hardware can
	// do short ones.
	if (ic->ic_curmode == IEEE80211_MODE_11A ||
	    (ic->ic_curmode == IEEE80211_MODE_11G && ic->ic_opmode == IEEE80211_M_HOSTAP &&
		(ic->ic_caps & IEEE80211_C_SHSLOT)))
		ieee80211_set_shortslottime(ic, 1);
	else
		ieee80211_set_shortslottime(ic, 0);
	// The two flags are written as a pair, so exactly one of short preamble and Barker preamble is
	// set afterwards.
	if (ic->ic_curmode == IEEE80211_MODE_11A || (ic->ic_caps & IEEE80211_C_SHPREAMBLE)) {
		ic->ic_flags |= IEEE80211_F_SHPREAMBLE;
		ic->ic_flags &= ~IEEE80211_F_USEBARKER;
	} else {
		ic->ic_flags &= ~IEEE80211_F_SHPREAMBLE;
		ic->ic_flags |= IEEE80211_F_USEBARKER;
	}
}

// Every rate of the test set must be present; the test set itself is not
// in ascending order, so one forward walk of a sorted set cannot find 12
// after 22.
int
ieee80211_iserp_rateset(struct ieee80211com *, const struct ieee80211_rateset *rs)
{
	// Seven different rates cannot fit in fewer than seven entries, so {2, 4, 11, 22} is turned
	// down without a search. {2, 4, 11, 22, 12, 18, 24, 36} passes this test but fails below on
	// 48.
	if (rs->rs_nrates < 7)
		return 0;
	for (uint8_t want : erp_rates) {
		int j;
		for (j = 0; j < rs->rs_nrates; j++)
			if ((rs->rs_rates[j] & IEEE80211_RATE_VAL) == want)
				break;
		if (j == rs->rs_nrates)
			return 0;
	}
	return 1;
}

// Rewrites the basic marks in place: each old mark is stripped before the mode's row is consulted,
// so marks from an earlier mode do not survive. In 11b, {2, 4, 11, 22} ends with 2 and 4 marked
// and 11 and 22 plain. mode is used as an index unchecked and must be below IEEE80211_MODE_MAX.
void
ieee80211_set11gbasicrates(struct ieee80211_rateset *rs, enum ieee80211_phymode mode)
{
	const basicrates &b = basic[mode];
	for (int i = 0; i < rs->rs_nrates; i++) {
		rs->rs_rates[i] &= IEEE80211_RATE_VAL;
		for (int j = 0; j < b.n; j++) {
			if (b.rates[j] == rs->rs_rates[i]) {
				rs->rs_rates[i] |= IEEE80211_RATE_BASIC;
				break;
			}
		}
	}
}

const char *const ieee80211_wme_acnames[] = {
	"WME_AC_BE", "WME_AC_BK", "WME_AC_VI", "WME_AC_VO", "WME_UPSD",
};

namespace {

// One access category's defaults: aifsn, log2 cwmin, log2 cwmax, txop limit.
struct phyParamType {
	// The window fields are exponents: 4 stands for a contention window of 15 slots, 10 for 1023.
	uint8_t aifsn;
	uint8_t logcwmin;
	uint8_t logcwmax;
	uint16_t txopLimit;
};

// Indexed by PHY mode: auto, 11a, 11b, 11g, FH, turbo A, turbo G.
constexpr phyParamType phyParamForAC_BE[IEEE80211_MODE_MAX] = {
	{ 3, 4, 6, 0 }, { 3, 4, 6, 0 }, { 3, 5, 7, 0 }, { 3, 4, 6, 0 }, { 3, 5, 7, 0 },
	{ 2, 3, 5, 0 }, { 2, 3, 5, 0 },
};
constexpr phyParamType bssPhyParamForAC_BE[IEEE80211_MODE_MAX] = {
	{ 3, 4, 10, 0 }, { 3, 4, 10, 0 }, { 3, 5, 10, 0 }, { 3, 4, 10, 0 }, { 3, 5, 10, 0 },
	{ 2, 3, 10, 0 }, { 2, 3, 10, 0 },
};
constexpr phyParamType phyParamForAC_BK[IEEE80211_MODE_MAX] = {
	{ 7, 4, 10, 0 }, { 7, 4, 10, 0 }, { 7, 5, 10, 0 }, { 7, 4, 10, 0 }, { 7, 5, 10, 0 },
	{ 7, 3, 10, 0 }, { 7, 3, 10, 0 },
};
constexpr phyParamType phyParamForAC_VI[IEEE80211_MODE_MAX] = {
	{ 1, 3, 4, 94 }, { 1, 3, 4, 94 }, { 1, 4, 5, 188 }, { 1, 3, 4, 94 }, { 1, 4, 5, 188 },
	{ 1, 2, 3, 94 }, { 1, 2, 3, 94 },
};
constexpr phyParamType bssPhyParamForAC_VI[IEEE80211_MODE_MAX] = {
	{ 2, 3, 4, 94 }, { 2, 3, 4, 94 }, { 2, 4, 5, 188 }, { 2, 3, 4, 94 }, { 2, 4, 5, 188 },
	{ 2, 2, 3, 94 }, { 2, 2, 3, 94 },
};
constexpr phyParamType phyParamForAC_VO[IEEE80211_MODE_MAX] = {
	{ 1, 2, 3, 47 }, { 1, 2, 3, 47 }, { 1, 3, 4, 102 }, { 1, 2, 3, 47 }, { 1, 3, 4, 102 },
	{ 1, 2, 2, 47 }, { 1, 2, 2, 47 },
};
constexpr phyParamType bssPhyParamForAC_VO[IEEE80211_MODE_MAX] = {
	{ 2, 2, 3, 47 }, { 2, 2, 3, 47 }, { 2, 3, 4, 102 }, { 2, 2, 3, 47 }, { 2, 3, 4, 102 },
	{ 1, 2, 2, 47 }, { 1, 2, 2, 47 },
};
// Best effort when not aggressive.
constexpr phyParamType phyParam[IEEE80211_MODE_MAX] = {
	{ 2, 4, 10, 64 }, { 2, 4, 10, 64 }, { 2, 5, 10, 64 }, { 2, 4, 10, 64 }, { 2, 5, 10, 64 },
	{ 1, 3, 10, 64 }, { 1, 3, 10, 64 },
};
// Best effort's log2 cwmin with a single station.
constexpr uint8_t logCwMin[IEEE80211_MODE_MAX] = { 3, 3, 4, 3, 4, 3, 3 };

void
wme_set(struct wmeParams *wp, const phyParamType *pp)
{
	wp->acm = 0;
	wp->aifsn = pp->aifsn;
	wp->logcwmin = pp->logcwmin;
	wp->logcwmax = pp->logcwmax;
	// The table field has 16 bits but only the low 8 are kept. The largest value in the tables,
	// 188, fits; an entry above 255 would be cut.
	wp->txopLimit = (uint8_t)pp->txopLimit;
}

// fmt must take two strings followed by five unsigned values, in the order passed here. ac also
// indexes the name table, so it has to be a valid category.
void
wme_note(struct ieee80211com *ic, const char *fn, const char *fmt, int ac,
    const struct wmeParams *wp)
{
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_WME, fmt, fn, ieee80211_wme_acnames[ac], wp->acm,
	    wp->aifsn, wp->logcwmin, wp->logcwmax, wp->txopLimit);
}


} // namespace

// Rebuilds the parameters in use from the wme_wme* sets, then adjusts best effort on top. The
// source sets are left alone, so a later call can undo an adjustment once its condition no longer
// holds. The caller holds ic_beaconlock, because the BSS set and its update count change here.
void
ieee80211_wme_updateparams_locked(struct ieee80211com *ic)
{
	struct ieee80211_wme_state *wme = &ic->ic_wme;
	const int mode = ic->ic_curmode;
	const bool hostap = ic->ic_opmode == IEEE80211_M_HOSTAP;
	const bool aggr = (wme->wme_flags & WME_F_AGGRMODE) != 0;
	for (int ac = 0; ac < 4; ac++) {
		struct wmeParams *chanp = &wme->wme_chanParams.cap_wmeParams[ac];
		const struct wmeParams *wmep = &wme->wme_wmeChanParams.cap_wmeParams[ac];
		chanp->aifsn = wmep->aifsn;
		chanp->logcwmin = wmep->logcwmin;
		chanp->logcwmax = wmep->logcwmax;
		chanp->txopLimit = wmep->txopLimit;
		struct wmeParams *bssp = &wme->wme_bssChanParams.cap_wmeParams[ac];
		const struct wmeParams *bwmep = &wme->wme_wmeBssChanParams.cap_wmeParams[ac];
		bssp->aifsn = bwmep->aifsn;
		bssp->logcwmin = bwmep->logcwmin;
		bssp->logcwmax = bwmep->logcwmax;
		bssp->txopLimit = bwmep->txopLimit;
	}
	struct wmeParams *chanp = &wme->wme_chanParams.cap_wmeParams[WME_AC_BE];
	struct wmeParams *bssp = &wme->wme_bssChanParams.cap_wmeParams[WME_AC_BE];
	const bool bss_qos = ic->ic_bss != nullptr && (ic->ic_bss->ni_flags & IEEE80211_NODE_QOS);
	// Best effort falls back to the plain row in three cases: an access point not in aggressive
	// mode, another mode whose BSS node lacks QoS (or that has no BSS node), or WME switched off.
	// A burst limit is given only to hardware with the burst capability; otherwise it is 0.
	if ((hostap && !aggr) || (!hostap && !bss_qos) || (ic->ic_flags & IEEE80211_F_WME) == 0) {
		const phyParamType *pp = &phyParam[mode];
		const uint8_t txop = (ic->ic_caps & IEEE80211_C_BURST) ? (uint8_t)pp->txopLimit : 0;
		chanp->aifsn = bssp->aifsn = pp->aifsn;
		chanp->logcwmin = bssp->logcwmin = pp->logcwmin;
		chanp->logcwmax = bssp->logcwmax = pp->logcwmax;
		chanp->txopLimit = bssp->txopLimit = txop;
		wme_note(ic, "ieee80211_wme_updateparams_locked",
		    "%s: %s [acm %u aifsn %u log2(cwmin) %u log2(cwmax) %u txpoLimit %u]\n", WME_AC_BE,
		    chanp);
	}
	// Has to follow the block above, which would otherwise overwrite it. With zero or one
	// associated station there is little contention, so the window can start smaller: in 11g the
	// exponent drops from 4 to 3, that is from 15 slots to 7.
	if (hostap && ic->ic_sta_assoc < 2 && !aggr) {
		chanp->logcwmin = bssp->logcwmin = logCwMin[mode];
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_WME, "%s: %s log2(cwmin) %u\n",
		    "ieee80211_wme_updateparams_locked", ieee80211_wme_acnames[WME_AC_BE],
		    chanp->logcwmin);
	}
	if (hostap) {
		// The low four bits are a change count that stations compare to notice new parameters. It
		// wraps from 15 to 0, and the mask clears the upper bits as well.
		wme->wme_bssChanParams.cap_info = (uint8_t)((wme->wme_bssChanParams.cap_info + 1) & 0x0f);
		ic->ic_flags |= IEEE80211_F_WMEUPDATE;
	}
	// The hook comes last so that the driver reads the merged values and the new count.
	if (wme->wme_update != nullptr)
		(*wme->wme_update)(ic);
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_WME, "%s: WME params updated, cap_info 0x%x\n",
	    "ieee80211_wme_updateparams_locked",
	    ic->ic_opmode == IEEE80211_M_STA ? wme->wme_wmeChanParams.cap_info :
	                                       wme->wme_bssChanParams.cap_info);
}

// Loads the defaults for ic_curmode into both source sets, then has them merged. Without the WME
// capability nothing is touched.
void
ieee80211_wme_initparams(struct ieee80211com *ic)
{
	if ((ic->ic_caps & IEEE80211_C_WME) == 0)
		return;
	struct ieee80211_wme_state *wme = &ic->ic_wme;
	const int mode = ic->ic_curmode;
	for (int ac = 0; ac < 4; ac++) {
		const phyParamType *pp, *bpp;
		switch (ac) {
		case WME_AC_BK:
			pp = bpp = &phyParamForAC_BK[mode];
			break;
		case WME_AC_VI:
			pp = &phyParamForAC_VI[mode];
			bpp = &bssPhyParamForAC_VI[mode];
			break;
		case WME_AC_VO:
			pp = &phyParamForAC_VO[mode];
			bpp = &bssPhyParamForAC_VO[mode];
			break;
		default:
			pp = &phyParamForAC_BE[mode];
			bpp = &bssPhyParamForAC_BE[mode];
			break;
		}
		struct wmeParams *wmep = &wme->wme_wmeChanParams.cap_wmeParams[ac];
		// An access point uses one row for its own transmissions and advertises the other to its
		// stations. In every other mode the interface follows the row meant for stations, so both
		// sets start out equal.
		wme_set(wmep, ic->ic_opmode == IEEE80211_M_HOSTAP ? pp : bpp);
		wme_note(ic, "ieee80211_wme_initparams",
		    "%s: %s chan [acm %u aifsn %u log2(cwmin) %u log2(cwmax) %u txpoLimit %u]\n", ac,
		    wmep);
		struct wmeParams *bwmep = &wme->wme_wmeBssChanParams.cap_wmeParams[ac];
		wme_set(bwmep, bpp);
		wme_note(ic, "ieee80211_wme_initparams",
		    "%s: %s  bss [acm %u aifsn %u log2(cwmin) %u log2(cwmax) %u txpoLimit %u]\n", ac,
		    bwmep);
	}
	// Defaults again: the next element is taken whatever its count.
	wme->wme_own_from_element = false;
	// Without a BSS node there is no beacon interval to derive the threshold from, and the merge
	// is skipped too; the defaults then wait in the source sets. An interval of 100 gives a
	// threshold of 10.
	if (ic->ic_bss != nullptr) {
		wme->wme_hipri_switch_thresh = ic->ic_bss->ni_intval / 10u;
		ieee80211_wme_updateparams(ic);
	}
}

// Takes ic_beaconlock itself, so code that already holds the lock must call the _locked form
// instead.
void
ieee80211_wme_updateparams(struct ieee80211com *ic)
{
	if ((ic->ic_caps & IEEE80211_C_WME) == 0)
		return;
	mutex_enter(&ic->ic_beaconlock);
	ieee80211_wme_updateparams_locked(ic);
	mutex_exit(&ic->ic_beaconlock);
}

// Sorts, negotiates and prunes the node's rates as the flags ask, and leaves ni_txrate at the last
// rate kept. Take {48, 12, 24} against supported {12, 24} with sort, negotiate and delete set: 12
// and 24 are kept, 48 is removed, ni_txrate becomes 1 and 24 is returned. The basic bit in the
// result signals failure; on success it is always clear.
int
ieee80211_fix_rate(struct ieee80211_node *ni, int flags)
{
	struct ieee80211com *ic = ni->ni_ic;
	struct ieee80211_rateset *nrs = &ni->ni_rates;
	int okrate = 0, badrate = 0, fixedrate = -1, error = 0;
	bool ignore;

	// Dropping the flag here keeps -1 from being used as an index further down.
	if (ic->ic_fixed_rate == -1)
		flags &= ~IEEE80211_F_DOFRATE;
	// A node without a definite channel is judged by the current one, since the supported rates
	// are looked up by the mode of a real channel.
	const struct ieee80211_rateset *srs =
	    &ic->ic_sup_rates[ieee80211_chan2mode(ic, ni->ni_chan == IEEE80211_CHAN_ANYC ?
		ic->ic_curchan : ni->ni_chan)];
	if (flags & IEEE80211_F_DOFRATE)
		fixedrate = ic->ic_sup_rates[ic->ic_curmode].rs_rates[ic->ic_fixed_rate] &
		    IEEE80211_RATE_VAL;
	bool fixed_seen = false;
	for (int i = 0; i < nrs->rs_nrates;) {
		ignore = false;
		// Each pass brings the smallest remaining rate to position i and moves nothing before it,
		// so an index already stored in ni_txrate stays right. The comparison ignores the basic
		// bit, but the swap carries it along.
		if (flags & IEEE80211_F_DOSORT) {
			for (int j = i + 1; j < nrs->rs_nrates; j++) {
				if ((nrs->rs_rates[i] & IEEE80211_RATE_VAL) >
				    (nrs->rs_rates[j] & IEEE80211_RATE_VAL)) {
					uint8_t r = nrs->rs_rates[i];
					nrs->rs_rates[i] = nrs->rs_rates[j];
					nrs->rs_rates[j] = r;
				}
			}
		}
		int r = nrs->rs_rates[i] & IEEE80211_RATE_VAL;
		badrate = r;
		if ((flags & IEEE80211_F_DOFRATE) && r == fixedrate)
			fixed_seen = true;
		if (flags & IEEE80211_F_DONEGO) {
			int j;
			for (j = 0; j < srs->rs_nrates; j++)
				if (r == (srs->rs_rates[j] & IEEE80211_RATE_VAL))
					break;
			if (j == srs->rs_nrates) {
				// Only an access point counts this as an error: the peer marks the rate as basic,
				// yet it is not supported here. An unsupported rate without the mark is merely
				// ignored.
				if (ic->ic_opmode == IEEE80211_M_HOSTAP &&
				    (nrs->rs_rates[i] & IEEE80211_RATE_BASIC))
					error++;
				ignore = true;
			} else {
				// The local entry replaces the peer's, so from here on the basic mark is the local
				// one.
				nrs->rs_rates[i] = srs->rs_rates[j];
			}
		}
		// i is not advanced, because the next rate has just moved into this position. The vacated
		// last entry is zeroed. Without the delete flag an ignored rate stays in the set but is
		// not picked for transmission.
		if ((flags & IEEE80211_F_DODEL) && ignore) {
			nrs->rs_nrates--;
			for (int j = i; j < nrs->rs_nrates; j++)
				nrs->rs_rates[j] = nrs->rs_rates[j + 1];
			nrs->rs_rates[nrs->rs_nrates] = 0;
			continue;
		}
		if (!ignore) {
			okrate = nrs->rs_rates[i];
			ni->ni_txrate = i;
		}
		i++;
	}
	// okrate is still 0 when the set was empty or no rate was kept. badrate is the last rate
	// looked at, which need not be the one that caused the failure.
	if (okrate == 0 || error != 0 || ((flags & IEEE80211_F_DOFRATE) && !fixed_seen))
		return badrate | IEEE80211_RATE_BASIC;
	return okrate & IEEE80211_RATE_VAL;
}

// One byte outside the printable ASCII range turns the whole name to hex, which keeps control
// bytes off the console: bytes 41 00 print as 0x4100. An empty name prints as a pair of quotes.
void
ieee80211_print_essid(const uint8_t *essid, int len)
{
	if (len > IEEE80211_NWID_LEN)
		len = IEEE80211_NWID_LEN;
	int i;
	for (i = 0; i < len; i++)
		if (essid[i] < ' ' || essid[i] > 0x7e)
			break;
	if (i == len) {
		printf("\"");
		for (i = 0; i < len; i++)
			printf("%c", essid[i]);
		printf("\"");
	} else {
		printf("0x");
		for (i = 0; i < len; i++)
			printf("%02x", essid[i]);
	}
}

// len bounds only the hex dump at the end. The header, the fourth address and the IV are read
// without consulting it, so the caller must pass a frame that really contains the parts its flags
// announce. A negative rate or rssi is left out of the output.
void
ieee80211_dump_pkt(const uint8_t *buf, int len, int rate, int rssi)
{
	const struct ieee80211_frame *wh = (const struct ieee80211_frame *)(const void *)buf;
	const uint8_t *addr4 = buf + sizeof(struct ieee80211_frame);
	// Which address field holds source, destination and BSSID depends on the direction bits; each
	// case prints source, then destination, then the rest in parentheses. There is one printf per
	// address because ether_sprintf returns a shared static buffer, and two calls in one printf
	// would show the same address twice.
	switch (wh->i_fc[1] & IEEE80211_FC1_DIR_MASK) {
	case IEEE80211_FC1_DIR_NODS:
		printf("NODS %s", ether_sprintf(wh->i_addr2));
		printf("->%s", ether_sprintf(wh->i_addr1));
		printf("(%s)", ether_sprintf(wh->i_addr3));
		break;
	case IEEE80211_FC1_DIR_TODS:
		printf("TODS %s", ether_sprintf(wh->i_addr2));
		printf("->%s", ether_sprintf(wh->i_addr3));
		printf("(%s)", ether_sprintf(wh->i_addr1));
		break;
	case IEEE80211_FC1_DIR_FROMDS:
		printf("FRDS %s", ether_sprintf(wh->i_addr3));
		printf("->%s", ether_sprintf(wh->i_addr1));
		printf("(%s)", ether_sprintf(wh->i_addr2));
		break;
	default:
		printf("DSDS %s", ether_sprintf(addr4));
		printf("->%s", ether_sprintf(wh->i_addr3));
		printf("(%s", ether_sprintf(wh->i_addr2));
		printf("->%s)", ether_sprintf(wh->i_addr1));
		break;
	}
	switch (wh->i_fc[0] & IEEE80211_FC0_TYPE_MASK) {
	case IEEE80211_FC0_TYPE_DATA:
		printf(" data");
		break;
	case IEEE80211_FC0_TYPE_MGT:
		// The subtype sits in the upper four bits, so the shift gives the table index: a beacon's
		// 0x80 becomes 8.
		printf(" %s", ieee80211_mgt_subtype_name[(wh->i_fc[0] & IEEE80211_FC0_SUBTYPE_MASK) >> 4]);
		break;
	default:
		printf(" type#%d", wh->i_fc[0] & IEEE80211_FC0_TYPE_MASK);
		break;
	}
	if (wh->i_fc[1] & IEEE80211_FC1_WEP) {
		// A frame relayed between access points carries a fourth address after the header, which
		// pushes the IV back by six bytes.
		const int off = (wh->i_fc[1] & IEEE80211_FC1_DIR_MASK) == IEEE80211_FC1_DIR_DSTODS ?
		    (int)sizeof(struct ieee80211_frame) + IEEE80211_ADDR_LEN :
		    (int)sizeof(struct ieee80211_frame);
		printf(" WEP [IV");
		for (int i = 0; i < 3; i++)
			printf(" %.02x", buf[off + i]);
		// The key index is the top two bits of the byte after the IV, so 0x40 prints as key 1.
		printf(" KID %u]", (u_int)buf[off + 3] >> 6);
	}
	if (rate >= 0)
		printf(" %dM", rate / 2);
	if (rssi >= 0)
		printf(" +%d", rssi);
	printf("\n");
	for (int i = 0; i < len; i++) {
		if ((i & 1) == 0)
			printf(" ");
		printf("%02x", buf[i]);
	}
	printf("\n");
}

namespace {

enum : int {
	IEEE80211_REASON_ASSOC_LEAVE = 3,
	IEEE80211_REASON_ASSOC_NOT_AUTHED_LEAVE = 8,
};

// There is a single slot: registering a second policy displaces the first. The record is
// referenced, not copied, and must outlive its registration.
const struct ieee80211_aclator *acl;

void
proto_reset(struct ieee80211com *ic)
{
	ic->ic_mgt_timer = 0;
	ieee80211_drain_ifq(&ic->ic_mgtq);
	ieee80211_reset_bss(ic);
}

void
sta_deauth(void *arg, struct ieee80211_node *ni)
{
	struct ieee80211com *ic = (struct ieee80211com *)arg;
	IEEE80211_SEND_MGMT(ic, ni, IEEE80211_FC0_SUBTYPE_DEAUTH,
	    IEEE80211_REASON_ASSOC_NOT_AUTHED_LEAVE);
}

// Node iterator callback, with arg carrying the ieee80211com. Nodes without an association id are
// passed over, since they have no association to end.
void
sta_disassoc(void *arg, struct ieee80211_node *ni)
{
	struct ieee80211com *ic = (struct ieee80211com *)arg;
	if (ni->ni_associd != 0) {
		IEEE80211_SEND_MGMT(ic, ni, IEEE80211_FC0_SUBTYPE_DISASSOC,
		    IEEE80211_REASON_ASSOC_NOT_AUTHED_LEAVE);
		ieee80211_node_leave(ic, ni);
	}
}

void
run_tail(struct ieee80211com *ic)
{
	const struct ieee80211_authenticator *auth = ic->ic_auth;
	if (ic->ic_opmode == IEEE80211_M_HOSTAP && auth != nullptr) {
		if (auth->ia_attach != nullptr)
			(*auth->ia_attach)(ic);
		else if (auth->ia_detach != nullptr)
			(*auth->ia_detach)(ic);
	}
	// Outside 802.1X there is no key exchange to wait for, so the BSS node may pass data at once.
	// Under 802.1X it is not authorized here.
	if (ic->ic_bss->ni_authmode != IEEE80211_AUTH_8021X)
		ieee80211_node_authorize(ic->ic_bss);
	ic->ic_scan.nt_inact_timer = IEEE80211_INACT_WAIT;
	ic->ic_sta.nt_inact_timer = IEEE80211_INACT_WAIT;
}

void
scan_after_failure(struct ieee80211com *ic, int arg)
{
	// The lookup returns a counted reference, which is given back as soon as the failure is
	// recorded. The entry may have left the scan table by now, hence the null test.
	struct ieee80211_node *ni = ieee80211_find_node(&ic->ic_scan, ic->ic_bss->ni_macaddr);
	if (ni != nullptr) {
		ni->ni_fails++;
		ieee80211_free_node(ni);
	}
	// With any other roaming policy no scan is started here, although ic_state already says SCAN.
	if (ic->ic_roaming == IEEE80211_ROAMING_AUTO)
		ieee80211_begin_scan(ic, arg);
}

} // namespace

// Acts on the pair of old and new state; the result is always 0. What arg means depends on the
// target: for SCAN it is passed on to the scan, for AUTH and RUN it is the subtype of the
// management frame behind the change.
int
ieee80211_newstate(struct ieee80211com *ic, enum ieee80211_state nstate, int arg)
{
	enum ieee80211_state ostate = ic->ic_state;
	struct ieee80211_node *ni;

	IEEE80211_DPRINTF(ic, IEEE80211_MSG_STATE, "%s: %s -> %s\n", __func__,
	    ieee80211_state_name[ostate], ieee80211_state_name[nstate]);
	// Stored before any action is taken, so functions called below see the new state; the old one
	// survives only in ostate.
	ic->ic_state = nstate;
	ni = ic->ic_bss;
	switch (nstate) {
	case IEEE80211_S_INIT:
		switch (ostate) {
		case IEEE80211_S_INIT:
			break;
		case IEEE80211_S_RUN:
			if (ic->ic_opmode == IEEE80211_M_STA) {
				IEEE80211_SEND_MGMT(ic, ni, IEEE80211_FC0_SUBTYPE_DISASSOC,
				    IEEE80211_REASON_ASSOC_NOT_AUTHED_LEAVE);
				ieee80211_sta_leave(ic, ni);
			} else if (ic->ic_opmode == IEEE80211_M_HOSTAP) {
				ieee80211_iterate_nodes(&ic->ic_sta, sta_disassoc, ic);
			}
			// Peers are told and left first, as proto_reset then drains the management queue and
			// resets the BSS.
			proto_reset(ic);
			break;
		case IEEE80211_S_ASSOC:
			if (ic->ic_opmode == IEEE80211_M_STA)
				IEEE80211_SEND_MGMT(ic, ni, IEEE80211_FC0_SUBTYPE_DEAUTH,
				    IEEE80211_REASON_ASSOC_LEAVE);
			else if (ic->ic_opmode == IEEE80211_M_HOSTAP)
				ieee80211_iterate_nodes(&ic->ic_sta, sta_deauth, ic);
			proto_reset(ic);
			break;
		case IEEE80211_S_SCAN:
			ieee80211_cancel_scan(ic);
			proto_reset(ic);
			break;
		case IEEE80211_S_AUTH:
			proto_reset(ic);
			break;
		}
		if (ic->ic_auth != nullptr && ic->ic_auth->ia_detach != nullptr)
			(*ic->ic_auth->ia_detach)(ic);
		break;
	case IEEE80211_S_SCAN:
		switch (ostate) {
		case IEEE80211_S_INIT:
			// Modes that can start a network do so at once when a channel was asked for. With no
			// channel chosen, or as a station, a scan has to come first.
			if ((ic->ic_opmode == IEEE80211_M_HOSTAP || ic->ic_opmode == IEEE80211_M_IBSS ||
				ic->ic_opmode == IEEE80211_M_AHDEMO) &&
			    ic->ic_des_chan != IEEE80211_CHAN_ANYC)
				ieee80211_create_ibss(ic, ic->ic_des_chan);
			else
				ieee80211_begin_scan(ic, arg);
			break;
		case IEEE80211_S_SCAN:
			if (ic->ic_flags & IEEE80211_F_ASCAN)
				ieee80211_probe_curchan(ic, 0);
			break;
		case IEEE80211_S_RUN:
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_STATE,
			    "no recent beacons from %s; rescanning\n", ether_sprintf(ni->ni_bssid));
			ieee80211_sta_leave(ic, ni);
			ic->ic_flags &= ~IEEE80211_F_SIBSS;
			scan_after_failure(ic, arg);
			break;
		case IEEE80211_S_AUTH:
		case IEEE80211_S_ASSOC:
			scan_after_failure(ic, arg);
			break;
		}
		break;
	case IEEE80211_S_AUTH:
		switch (ostate) {
		case IEEE80211_S_INIT:
		case IEEE80211_S_SCAN:
			IEEE80211_SEND_MGMT(ic, ni, IEEE80211_FC0_SUBTYPE_AUTH, 1);
			break;
		case IEEE80211_S_AUTH:
		case IEEE80211_S_ASSOC:
			// Authentication is numbered: 1 opens the exchange, 2 answers the peer. Here only a
			// received authentication frame is answered.
			if (arg == IEEE80211_FC0_SUBTYPE_AUTH)
				IEEE80211_SEND_MGMT(ic, ni, IEEE80211_FC0_SUBTYPE_AUTH, 2);
			break;
		case IEEE80211_S_RUN:
			if (arg == IEEE80211_FC0_SUBTYPE_AUTH) {
				IEEE80211_SEND_MGMT(ic, ni, IEEE80211_FC0_SUBTYPE_AUTH, 2);
				// The peer's request is answered but the link is kept, so the state stored at the
				// top is put back to RUN. A deauthentication does not do this and the state stays
				// AUTH.
				ic->ic_state = ostate;
			} else if (arg == IEEE80211_FC0_SUBTYPE_DEAUTH) {
				ieee80211_sta_leave(ic, ni);
				if (ic->ic_roaming == IEEE80211_ROAMING_AUTO)
					IEEE80211_SEND_MGMT(ic, ni, IEEE80211_FC0_SUBTYPE_AUTH, 1);
			}
			break;
		}
		break;
	case IEEE80211_S_ASSOC:
		switch (ostate) {
		case IEEE80211_S_INIT:
		case IEEE80211_S_SCAN:
		case IEEE80211_S_ASSOC:
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_ANY, "%s: invalid transition\n", __func__);
			break;
		case IEEE80211_S_AUTH:
			IEEE80211_SEND_MGMT(ic, ni, IEEE80211_FC0_SUBTYPE_ASSOC_REQ, 0);
			break;
		case IEEE80211_S_RUN:
			ieee80211_sta_leave(ic, ni);
			if (ic->ic_roaming == IEEE80211_ROAMING_AUTO)
				IEEE80211_SEND_MGMT(ic, ni, IEEE80211_FC0_SUBTYPE_ASSOC_REQ, 1);
			break;
		}
		break;
	case IEEE80211_S_RUN:
		switch (ostate) {
		case IEEE80211_S_INIT:
			if (ic->ic_opmode != IEEE80211_M_MONITOR)
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_ANY, "%s: invalid transition\n",
				    __func__);
			break;
		case IEEE80211_S_AUTH:
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_ANY, "%s: invalid transition\n", __func__);
			break;
		case IEEE80211_S_RUN:
			break;
		case IEEE80211_S_SCAN:
		case IEEE80211_S_ASSOC:
			// ni_txrate is used as an index into the rate set, so it must be below the count. An
			// empty set fails as well, since 0 >= 0.
			if (ni->ni_txrate >= ni->ni_rates.rs_nrates)
				panic("%s: bogus xmit rate %u setup\n", __func__, ni->ni_txrate);
			if (ieee80211_msg(ic, IEEE80211_MSG_DEBUG)) {
				if_printf(ic->ic_ifp, " ");
				printf("%s with %s ssid ",
				    ic->ic_opmode == IEEE80211_M_STA ? "associated" : "synchronized",
				    ether_sprintf(ni->ni_bssid));
				ieee80211_print_essid(ni->ni_essid, ni->ni_esslen);
				printf(" channel %d start %uMb\n",
				    ieee80211_chan2ieee(ic, ic->ic_curchan),
				    (ni->ni_rates.rs_rates[ni->ni_txrate] & IEEE80211_RATE_VAL) / 2);
			}
			ic->ic_mgt_timer = 0;
			if (ic->ic_opmode == IEEE80211_M_STA)
				ieee80211_notify_node_join(ic, ni,
				    arg == IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
			// Output that was waiting for the link is started now instead of at the next packet.
			if (ic->ic_ifp->if_start != nullptr)
				(*ic->ic_ifp->if_start)(ic->ic_ifp);
			break;
		}
		// The inner breaks leave only the inner switch, so this also runs for RUN to RUN and after
		// the transitions logged as invalid.
		run_tail(ic);
		break;
	}
	return 0;
}

void
ieee80211_beacon_miss(struct ieee80211com *ic)
{
	// During a scan the radio may be away from the BSS channel, so a missing beacon says nothing
	// about the link.
	if (ic->ic_flags & IEEE80211_F_SCAN)
		return;
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_STATE | IEEE80211_MSG_DEBUG, "%s\n", "beacon miss");
	if (ic->ic_opmode != IEEE80211_M_STA || ic->ic_state != IEEE80211_S_RUN)
		return;
	// With the default limit of 2, the first miss makes the count 1 and sends a probe request to
	// the access point; the second reaches 2, clears the count and moves to SCAN.
	if (++ic->ic_bmiss_count < ic->ic_bmiss_max) {
		ieee80211_send_probereq(ic->ic_bss, ic->ic_myaddr, ic->ic_bss->ni_bssid,
		    ic->ic_bss->ni_bssid, ic->ic_bss->ni_essid, ic->ic_bss->ni_esslen, ic->ic_opt_ie,
		    ic->ic_opt_ie_len);
		return;
	}
	ic->ic_bmiss_count = 0;
	(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
}

void
ieee80211_aclator_register(const struct ieee80211_aclator *iac)
{
	printf("wlan: %s acl policy registered\n", iac->iac_name);
	acl = iac;
}

void
ieee80211_aclator_unregister(const struct ieee80211_aclator *iac)
{
	// The slot is cleared only if it still holds this policy, so a late unregister cannot remove a
	// newer one.
	if (acl == iac)
		acl = nullptr;
	printf("wlan: %s acl policy unregistered\n", iac->iac_name);
}

// The module is loaded only when the slot is empty. A registered policy with another name gives
// nullptr without trying to load anything.
const struct ieee80211_aclator *
ieee80211_aclator_get(const char *name)
{
	if (acl == nullptr)
		ieee80211_load_module("wlan_acl");
	return acl != nullptr && strcmp(acl->iac_name, name) == 0 ? acl : nullptr;
}
