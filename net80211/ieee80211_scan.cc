// Scanning: the channel walk, recording the BSSs heard, choosing one and
// joining it, creating an IBSS or an access point's BSS, IBSS merges.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "lib/libkern/libkern.h"
#include "net80211/ieee80211_var.h"

namespace {

// Runs a scan as a walk over the bitmap ic_chan_scan and ends it by settling on a BSS.
// ieee80211_begin_scan fills the bitmap, each ieee80211_next_scan call takes one channel out of
// it, and ieee80211_add_scan meanwhile records the stations heard in the ic_scan table. Once the
// bitmap is empty, ieee80211_end_scan either sets up an access point on the quietest channel,
// joins the best matching candidate, creates an IBSS, or starts another pass. Joining goes through
// ieee80211_sta_join, which makes the chosen node ic_bss and takes over the reference its caller
// holds.
inline int
maxrate(const struct ieee80211_node *ni)
{
	const struct ieee80211_rateset *rs = &ni->ni_rates;
	return rs->rs_nrates ? rs->rs_rates[rs->rs_nrates - 1] & IEEE80211_RATE_VAL : 0;
}

// Positive when a is the better candidate, negative when b is. Privacy decides first, then a
// failure count differing by more than one, then RSSI. Signals less than 5 apart count as equal at
// first: the higher top rate wins, then the 5 GHz channel, and the small RSSI difference is used
// if those tie too.
int
node_compare(struct ieee80211com *ic, const struct ieee80211_node *a,
    const struct ieee80211_node *b)
{
	if ((a->ni_capinfo & IEEE80211_CAPINFO_PRIVACY) &&
	    (b->ni_capinfo & IEEE80211_CAPINFO_PRIVACY) == 0)
		return 1;
	if ((a->ni_capinfo & IEEE80211_CAPINFO_PRIVACY) == 0 &&
	    (b->ni_capinfo & IEEE80211_CAPINFO_PRIVACY))
		return -1;
	int weight = (int)b->ni_fails - (int)a->ni_fails;
	if (weight > 1 || weight < -1)
		return weight;
	int rssia = (*ic->ic_node_getrssi)(a);
	int rssib = (*ic->ic_node_getrssi)(b);
	int d = rssia - rssib;
	if (d < 5 && d > -5) {
		int ra = maxrate(a), rb = maxrate(b);
		if (ra != rb)
			return ra - rb;
		// IEEE80211_CHAN_ANYC is a marker and not a real channel, so it is ruled out before the
		// channel's flags are looked at.
		bool a5 = a->ni_chan != IEEE80211_CHAN_ANYC && IEEE80211_IS_CHAN_5GHZ(a->ni_chan);
		bool b5 = b->ni_chan != IEEE80211_CHAN_ANYC && IEEE80211_IS_CHAN_5GHZ(b->ni_chan);
		if (a5 && !b5)
			return 1;
		if (b5 && !a5)
			return -1;
	}
	return d;
}

// Carries local settings that a received frame does not supply over to a node that is or may
// become the BSS.
void
copy_bss(struct ieee80211_node *nbss, const struct ieee80211_node *obss)
{
	nbss->ni_authmode = obss->ni_authmode;
	nbss->ni_txpower = obss->ni_txpower;
	nbss->ni_vlan = obss->ni_vlan;
	nbss->ni_rsn = obss->ni_rsn;
}

// Overwrites the node's rates with the full set for the channel's mode, so changes to single rates
// have to come after this call.
void
scan_setchan(struct ieee80211com *ic, struct ieee80211_node *ni, struct ieee80211_channel *c)
{
	if (c == IEEE80211_CHAN_ANYC)
		c = ic->ic_curchan;
	ni->ni_chan = c;
	ni->ni_rates = ic->ic_sup_rates[ieee80211_chan2mode(ic, c)];
}

} // namespace

void
ieee80211_reset_scan(struct ieee80211com *ic)
{
	// A desired channel reduces the pass to that one channel; otherwise all active channels are
	// walked.
	if (ic->ic_des_chan != IEEE80211_CHAN_ANYC) {
		memset(ic->ic_chan_scan, 0, sizeof(ic->ic_chan_scan));
		setbit_chan(ic->ic_chan_scan, ieee80211_chan2ieee(ic, ic->ic_des_chan));
	} else {
		memcpy(ic->ic_chan_scan, ic->ic_chan_active, sizeof(ic->ic_chan_active));
	}
	if (ieee80211_msg(ic, IEEE80211_MSG_SCAN)) {
		printf("%s: scan set:", __func__);
		const char *sep = " ";
		for (u_int i = 0; i < IEEE80211_CHAN_MAX; i++) {
			if (isset_chan(ic->ic_chan_scan, i)) {
				printf("%s%u", sep, i);
				sep = ", ";
			}
		}
		printf(" start chan %u\n", ieee80211_chan2ieee(ic, ic->ic_curchan));
	}
}

void
ieee80211_begin_scan(struct ieee80211com *ic, int reset)
{
	// Advanced before any channel is visited, so that add_scan stamps the stations heard in this
	// scan with the new generation.
	ic->ic_scan.nt_scangen++;
	if (ic->ic_opmode != IEEE80211_M_HOSTAP) {
		ic->ic_flags |= IEEE80211_F_ASCAN;
		ic->ic_stats.is_scan_active++;
	} else {
		ic->ic_stats.is_scan_passive++;
	}
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_SCAN, "begin %s scan in %s mode, scangen %u\n",
	    (ic->ic_flags & IEEE80211_F_ASCAN) ? "active" : "passive",
	    ieee80211_phymode_name[ic->ic_curmode], ic->ic_scan.nt_scangen);
	ieee80211_reset_scan(ic);
	if (reset)
		ieee80211_node_table_reset(&ic->ic_scan);
	// Has to be set before next_scan: with an empty channel set that call runs end_scan at once,
	// and setting the flag afterwards would mark a finished scan as running.
	ic->ic_flags |= IEEE80211_F_SCAN;
	ieee80211_next_scan(ic);
}

// Moves to the next channel of the pass and returns 1, or ends the pass and returns 0. By the time
// 0 is returned, end_scan may already have joined a BSS or begun another pass.
int
ieee80211_next_scan(struct ieee80211com *ic)
{
	ic->ic_mgt_timer = 0;
	// A probe held back on the previous channel does not carry over to the next.
	ic->ic_flags_ext &= ~IEEE80211_FEXT_PROBECHAN;
	u_int cur = ieee80211_chan2ieee(ic, ic->ic_curchan);
	// The current channel is the walk's last stop: a pass whose set is the
	// current channel alone (a desired channel) must still visit it, or
	// each pass would end at once and start the next.
	for (u_int step = 1; step <= IEEE80211_CHAN_MAX + 1; step++) {
		// The modulus covers 0 to IEEE80211_CHAN_MAX. From channel 6 the walk tries 7 up to the
		// maximum, then 0 to 5, and 6 itself last.
		u_int chan = (cur + step) % (IEEE80211_CHAN_MAX + 1);
		if (isset_chan(ic->ic_chan_scan, chan)) {
			// Taking the channel out of the set is what makes the pass finite.
			clrbit_chan(ic->ic_chan_scan, chan);
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_SCAN, "%s: chan %d->%d\n", __func__,
			    cur, chan);
			ic->ic_curchan = &ic->ic_channels[chan];
			// Channel and rates are in place before the state hook is called, so it works with the
			// new channel.
			ic->ic_bss->ni_rates =
			    ic->ic_sup_rates[ieee80211_chan2mode(ic, ic->ic_curchan)];
			(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, -1);
			return 1;
		}
	}
	ieee80211_end_scan(ic);
	return 0;
}

void
ieee80211_probe_curchan(struct ieee80211com *ic, int force)
{
	struct ifnet *ifp = ic->ic_ifp;
	// On a passive channel nothing is sent unless forced; the flag notes that a probe is still
	// wanted, until next_scan or cancel_scan clears it.
	if ((ic->ic_curchan->ic_flags & IEEE80211_CHAN_PASSIVE) == 0 || force) {
		ieee80211_send_probereq(ic->ic_bss, ic->ic_myaddr, ifp->if_broadcastaddr,
		    ifp->if_broadcastaddr, ic->ic_des_essid, ic->ic_des_esslen, ic->ic_opt_ie,
		    ic->ic_opt_ie_len);
	} else {
		ic->ic_flags_ext |= IEEE80211_FEXT_PROBECHAN;
	}
}

// Clears the flags alone: the recorded candidates, the channel set and ic_curchan stay as they
// are. The message comes first because it reads the active flag.
void
ieee80211_cancel_scan(struct ieee80211com *ic)
{
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_SCAN, "%s: end %s scan\n", __func__,
	    (ic->ic_flags & IEEE80211_F_ASCAN) ? "active" : "passive");
	ic->ic_flags &= ~(IEEE80211_F_SCAN | IEEE80211_F_ASCAN);
	ic->ic_flags_ext &= ~IEEE80211_FEXT_PROBECHAN;
}

// Returns 0 for an acceptable BSS, otherwise a mask of the reasons against it. All tests run even
// after one has failed, so the debug line can mark each mismatch: a result of 0x14 means that both
// privacy and network name differ.
int
ieee80211_match_bss(struct ieee80211com *ic, struct ieee80211_node *ni)
{
	int fail = 0;
	uint8_t rate;

	u_int chan = ieee80211_chan2ieee(ic, ni->ni_chan);
	if (ni->ni_chan == IEEE80211_CHAN_ANYC || !isset_chan(ic->ic_chan_active, chan))
		fail |= 0x01;
	if (ic->ic_des_chan != IEEE80211_CHAN_ANYC && ni->ni_chan != ic->ic_des_chan)
		fail |= 0x01;
	if (ic->ic_opmode == IEEE80211_M_IBSS) {
		if ((ni->ni_capinfo & IEEE80211_CAPINFO_IBSS) == 0)
			fail |= 0x02;
	} else {
		if ((ni->ni_capinfo & IEEE80211_CAPINFO_ESS) == 0)
			fail |= 0x02;
	}
	// Privacy must agree in both directions: an open configuration refuses a protected BSS as
	// well.
	if (ic->ic_flags & IEEE80211_F_PRIVACY) {
		if ((ni->ni_capinfo & IEEE80211_CAPINFO_PRIVACY) == 0)
			fail |= 0x04;
	} else {
		if (ni->ni_capinfo & IEEE80211_CAPINFO_PRIVACY)
			fail |= 0x04;
	}
	rate = (uint8_t)ieee80211_fix_rate(ni, IEEE80211_F_DONEGO | IEEE80211_F_DOFRATE);
	// A basic bit left in the result of ieee80211_fix_rate is treated as a rate mismatch.
	if (rate & IEEE80211_RATE_BASIC)
		fail |= 0x08;
	// Lengths are compared first, so memcmp sees names of equal length. A station whose name is
	// still unknown fails here when a name is wanted.
	if (ic->ic_des_esslen != 0 &&
	    (ni->ni_esslen != ic->ic_des_esslen ||
		memcmp(ni->ni_essid, ic->ic_des_essid, ic->ic_des_esslen) != 0))
		fail |= 0x10;
	if ((ic->ic_flags & IEEE80211_F_DESBSSID) &&
	    memcmp(ic->ic_des_bssid, ni->ni_bssid, IEEE80211_ADDR_LEN) != 0)
		fail |= 0x20;
	// One failure is tolerated. Higher counts are worked off by end_scan, one per fruitless pass.
	if (ni->ni_fails > 1)
		fail |= 0x40;

	if (ieee80211_msg(ic, IEEE80211_MSG_SCAN)) {
		// '+' marks a match, '=' too many failures and '-' another mismatch.
		printf(" %c %s", fail & 0x40 ? '=' : fail & 0x80 ? '^' : fail ? '-' : '+',
		    ether_sprintf(ni->ni_macaddr));
		printf(" %s%c", ether_sprintf(ni->ni_bssid), fail & 0x20 ? '!' : ' ');
		printf(" %3d%c", ni->ni_chan == IEEE80211_CHAN_ANYC ? 0 : (int)chan,
		    fail & 0x01 ? '!' : ' ');
		printf(" %+4d", (int)ni->ni_rssi);
		printf(" %2dM%c", (rate & IEEE80211_RATE_VAL) / 2, fail & 0x08 ? '!' : ' ');
		printf(" %4s%c",
		    (ni->ni_capinfo & IEEE80211_CAPINFO_ESS) ? "ess" :
		    (ni->ni_capinfo & IEEE80211_CAPINFO_IBSS) ? "ibss" : "????",
		    fail & 0x02 ? '!' : ' ');
		printf(" %3s%c ", (ni->ni_capinfo & IEEE80211_CAPINFO_PRIVACY) ? "wep" : "no",
		    fail & 0x04 ? '!' : ' ');
		ieee80211_print_essid(ni->ni_essid, ni->ni_esslen);
		printf("%s\n", fail & 0x10 ? "!" : "");
	}
	return fail;
}

// The caller's reference to selbs becomes the one ic_bss holds, so the caller must not release it
// after a return of 1.
int
ieee80211_sta_join(struct ieee80211com *ic, struct ieee80211_node *selbs)
{
	if (ic->ic_opmode == IEEE80211_M_IBSS) {
		ieee80211_fix_rate(selbs, IEEE80211_F_DODEL);
		struct ieee80211_node_table *nt = &ic->ic_sta;
		mutex_enter(&nt->nt_nodelock);
		nt->nt_name = "neighbor";
		nt->nt_inact_init = ic->ic_inact_run;
		mutex_exit(&nt->nt_nodelock);
	}
	struct ieee80211_node *obss = ic->ic_bss;
	ic->ic_bss = selbs;
	if (obss != nullptr) {
		// The settings are copied before the old node is released, since that may have been its
		// last reference.
		copy_bss(selbs, obss);
		ieee80211_free_node(obss);
	}
	ic->ic_curmode = ieee80211_chan2mode(ic, selbs->ni_chan);
	ic->ic_curchan = selbs->ni_chan;
	ieee80211_reset_erp(ic);
	ieee80211_wme_initparams(ic);
	// A station still has to authenticate with its access point; the other modes have no such
	// partner and go straight to running.
	if (ic->ic_opmode == IEEE80211_M_STA)
		(*ic->ic_newstate)(ic, IEEE80211_S_AUTH, -1);
	else
		(*ic->ic_newstate)(ic, IEEE80211_S_RUN, -1);
	return 1;
}

// Builds a BSS of our own, for an access point as well as for an IBSS, and joins it. Returns 0 if
// no node can be allocated, in which case ic_bss is unchanged.
int
ieee80211_create_ibss(struct ieee80211com *ic, struct ieee80211_channel *chan)
{
	struct ieee80211_node_table *nt = &ic->ic_sta;

	IEEE80211_DPRINTF(ic, IEEE80211_MSG_SCAN, "%s: creating ibss\n", __func__);
	mutex_enter(&nt->nt_nodelock);
	if (ic->ic_opmode == IEEE80211_M_HOSTAP) {
		nt->nt_name = "station";
		nt->nt_inact_init = ic->ic_inact_init;
	} else {
		nt->nt_name = "neighbor";
		nt->nt_inact_init = ic->ic_inact_run;
	}
	mutex_exit(&nt->nt_nodelock);

	struct ieee80211_node *ni = ieee80211_alloc_node(nt, ic->ic_myaddr);
	if (ni == nullptr)
		return 0;
	memcpy(ni->ni_bssid, ic->ic_myaddr, IEEE80211_ADDR_LEN);
	ni->ni_esslen = (uint8_t)ic->ic_des_esslen;
	memcpy(ni->ni_essid, ic->ic_des_essid, ni->ni_esslen);
	copy_bss(ni, ic->ic_bss);
	ni->ni_intval = ic->ic_bintval;
	if (ic->ic_flags & IEEE80211_F_PRIVACY)
		ni->ni_capinfo |= IEEE80211_CAPINFO_PRIVACY;
	if (ic->ic_phytype == IEEE80211_T_FH) {
		ni->ni_fhdwell = 200;
		ni->ni_fhindex = 1;
	}
	if (ic->ic_opmode == IEEE80211_M_IBSS) {
		ic->ic_flags |= IEEE80211_F_SIBSS;
		ni->ni_capinfo |= IEEE80211_CAPINFO_IBSS;
		// Without a configured BSSID the own address is used with the locally administered bit
		// set: a first octet of 0x00 becomes 0x02.
		if (ic->ic_flags & IEEE80211_F_DESBSSID)
			memcpy(ni->ni_bssid, ic->ic_des_bssid, IEEE80211_ADDR_LEN);
		else
			ni->ni_bssid[0] |= 0x02;
	}
	scan_setchan(ic, ni, chan);
	ic->ic_curchan = ni->ni_chan;
	ic->ic_curmode = ieee80211_chan2mode(ic, ni->ni_chan);
	// Must follow scan_setchan, which replaces ni_rates as a whole.
	if (ic->ic_curmode == IEEE80211_MODE_11G || ic->ic_curmode == IEEE80211_MODE_11B)
		ieee80211_set11gbasicrates(&ni->ni_rates, (enum ieee80211_phymode)ic->ic_curmode);
	// The extra reference is for ic_bss.
	return ieee80211_sta_join(ic, ieee80211_ref_node(ni));
}

void
ieee80211_end_scan(struct ieee80211com *ic)
{
	struct ieee80211_node_table *nt = &ic->ic_scan;
	struct ieee80211_node *ni, *selbs;

	// The flags are cleared first because the end of this function may start another pass and set
	// IEEE80211_F_SCAN again.
	ieee80211_cancel_scan(ic);
	ieee80211_notify_scan_done(ic);

	if (ic->ic_opmode == IEEE80211_M_HOSTAP) {
		static uint8_t maxrssi[IEEE80211_CHAN_MAX + 1];
		static bool heard[IEEE80211_CHAN_MAX + 1];
		// Both arrays are static and still hold the values of the previous scan.
		memset(maxrssi, 0, sizeof(maxrssi));
		memset(heard, 0, sizeof(heard));
		mutex_enter(&nt->nt_nodelock);
		TAILQ_FOREACH(ni, &nt->nt_node, ni_list) {
			if (ni->ni_chan == IEEE80211_CHAN_ANYC)
				continue;
			u_int i = ieee80211_chan2ieee(ic, ni->ni_chan);
			uint8_t rssi = (*ic->ic_node_getrssi)(ni);
			// Kept apart from maxrssi because a station heard with RSSI 0 still occupies its
			// channel.
			heard[i] = true;
			if (rssi > maxrssi[i])
				maxrssi[i] = rssi;
		}
		mutex_exit(&nt->nt_nodelock);
		int bestchan = -1;
		for (u_int i = 0; i < IEEE80211_CHAN_MAX; i++) {
			if (!isset_chan(ic->ic_chan_active, i))
				continue;
			// The first active channel without a station wins outright. Otherwise the one whose
			// strongest station is weakest is taken, the lower number on a tie: maxima of 30, 12
			// and 20 on channels 1, 6 and 11 select 6.
			if (!heard[i]) {
				bestchan = (int)i;
				break;
			}
			if (bestchan == -1 || maxrssi[i] < maxrssi[bestchan])
				bestchan = (int)i;
		}
		if (bestchan != -1)
			ieee80211_create_ibss(ic, &ic->ic_channels[bestchan]);
		return;
	}
	// With manual roaming the scan stops after the notification and nothing is joined here.
	if (ic->ic_roaming == IEEE80211_ROAMING_MANUAL)
		return;

	if (TAILQ_EMPTY(&nt->nt_node)) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_SCAN, "%s: no scan candidate\n", __func__);
	} else {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_SCAN, "\t%s\n",
		    "macaddr          bssid         chan  rssi rate flag  wep  essid");
		selbs = nullptr;
		mutex_enter(&nt->nt_nodelock);
		TAILQ_FOREACH(ni, &nt->nt_node, ni_list) {
			if (ieee80211_match_bss(ic, ni) == 0 &&
			    (selbs == nullptr || node_compare(ic, ni, selbs) > 0))
				selbs = ni;
		}
		// Referenced before the lock is dropped, so the node cannot be freed between the choice
		// and the join.
		if (selbs != nullptr)
			ieee80211_ref_node(selbs);
		mutex_exit(&nt->nt_nodelock);
		if (selbs != nullptr) {
			if (ieee80211_sta_join(ic, selbs))
				return;
			ieee80211_free_node(selbs);
		}
	}
	if (ic->ic_opmode == IEEE80211_M_IBSS && (ic->ic_flags & IEEE80211_F_IBSSON) &&
	    ic->ic_des_esslen != 0) {
		ieee80211_create_ibss(ic, ic->ic_ibss_chan);
		return;
	}
	// Lets stations refused for repeated failures back in. A count of 3 is refused in this pass
	// and, at 2, in the next; at 1 it passes match_bss again.
	mutex_enter(&nt->nt_nodelock);
	TAILQ_FOREACH(ni, &nt->nt_node, ni_list)
		if (ni->ni_fails)
			ni->ni_fails--;
	mutex_exit(&nt->nt_nodelock);
	// Another pass over the same table: unlike begin_scan, this neither resets the candidates nor
	// advances the scan generation.
	ieee80211_reset_scan(ic);
	ic->ic_flags |= IEEE80211_F_SCAN;
	ieee80211_next_scan(ic);
}

// Creates or refreshes the entry for the sender of a beacon or probe response. If no node can be
// allocated the frame is dropped without a trace in the table.
void
ieee80211_add_scan(struct ieee80211com *ic, const struct ieee80211_scanparams *sp,
    const struct ieee80211_frame *wh, int subtype, int rssi, int rstamp)
{
	struct ieee80211_node_table *nt = &ic->ic_scan;
	int newnode = 0;

	struct ieee80211_node *ni = ieee80211_find_node(nt, wh->i_addr2);
	if (ni == nullptr) {
		ni = ieee80211_alloc_node(nt, wh->i_addr2);
		if (ni == nullptr)
			return;
		copy_bss(ni, ic->ic_bss);
		scan_setchan(ic, ni, ic->ic_curchan);
		newnode = 1;
	}
	if (ieee80211_msg(ic, IEEE80211_MSG_SCAN) && (ic->ic_flags & IEEE80211_F_SCAN)) {
		printf("[%s] %s%s on chan %u (bss chan %u) ", ether_sprintf(wh->i_addr2),
		    newnode ? "new " : "", ieee80211_mgt_subtype_name[(subtype >> 4) & 0xf],
		    sp->chan, sp->bchan);
		if (sp->ssid != nullptr)
			ieee80211_print_essid(sp->ssid + 2, sp->ssid[1]);
		printf("\n");
		if (newnode) {
			printf("[%s] caps 0x%x bintval %u erp 0x%x", ether_sprintf(wh->i_addr2),
			    sp->capinfo, sp->bintval, sp->erp);
			if (sp->country != nullptr) {
				printf(" country info");
				for (int i = 0; i < sp->country[1]; i++)
					printf(" %02x", sp->country[i + 2]);
			}
			printf("\n");
		}
	}
	// A beacon fills in a name that is still missing, while a probe response may also replace one.
	// An empty name is ignored, so a hidden network does not erase what was learnt before.
	if (sp->ssid != nullptr && sp->ssid[1] != 0 &&
	    (subtype == IEEE80211_FC0_SUBTYPE_PROBE_RESP || ni->ni_esslen == 0)) {
		ni->ni_esslen = sp->ssid[1] > IEEE80211_NWID_LEN ? (uint8_t)IEEE80211_NWID_LEN : sp->ssid[1];
		// Clears the rest of a longer earlier name.
		memset(ni->ni_essid, 0, sizeof(ni->ni_essid));
		memcpy(ni->ni_essid, sp->ssid + 2, ni->ni_esslen);
	}
	ni->ni_scangen = nt->nt_scangen;
	memcpy(ni->ni_bssid, wh->i_addr3, IEEE80211_ADDR_LEN);
	ni->ni_rssi = (uint8_t)rssi;
	ni->ni_rstamp = (uint32_t)rstamp;
	if (sp->tstamp != nullptr)
		memcpy(ni->ni_tstamp.data, sp->tstamp, sizeof(ni->ni_tstamp));
	ni->ni_intval = sp->bintval;
	ni->ni_capinfo = sp->capinfo;
	ni->ni_chan = &ic->ic_channels[sp->chan];
	ni->ni_fhdwell = sp->fhdwell;
	ni->ni_fhindex = sp->fhindex;
	ni->ni_erp = sp->erp;
	if (sp->tim != nullptr) {
		// The element starts with its id and length bytes; the DTIM count and period follow.
		ni->ni_dtim_count = sp->tim[2];
		ni->ni_dtim_period = sp->tim[3];
	}
	ni->ni_timoff = sp->timoff;
	// A frame without the element discards the saved copy, so the node reflects what was heard
	// last. The WPA element below is handled the same way.
	if (sp->wme != nullptr) {
		ieee80211_saveie(&ni->ni_wme_ie, sp->wme);
	} else if (ni->ni_wme_ie != nullptr) {
		free(ni->ni_wme_ie, M_DEVBUF);
		ni->ni_wme_ie = nullptr;
	}
	if (sp->wpa != nullptr) {
		ieee80211_saveie(&ni->ni_wpa_ie, sp->wpa);
	} else if (ni->ni_wpa_ie != nullptr) {
		free(ni->ni_wpa_ie, M_DEVBUF);
		ni->ni_wpa_ie = nullptr;
	}
	// Sorting matters because maxrate takes the last entry as the highest rate.
	if (sp->rates != nullptr)
		ieee80211_setup_rates(ni, sp->rates, sp->xrates, IEEE80211_F_DOSORT);
	// ieee80211_find_node returned a reference that has to be given back; a newly allocated node
	// keeps its first one for the table.
	if (!newnode)
		ieee80211_free_node(ni);
}

// Moves to the IBSS of ni if its BSSID differs from ours and it passes match_bss. Returns 1 after
// a merge and 0 when everything stays as it was.
int
ieee80211_ibss_merge(struct ieee80211_node *ni)
{
	struct ieee80211com *ic = ni->ni_ic;

	if (ni == ic->ic_bss || memcmp(ni->ni_bssid, ic->ic_bss->ni_bssid, IEEE80211_ADDR_LEN) == 0)
		return 0;
	if (ieee80211_match_bss(ic, ni) != 0) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC, "%s: merge failed, capabilities mismatch\n",
		    __func__);
		ic->ic_stats.is_ibss_capmismatch++;
		return 0;
	}
	if (!ieee80211_sta_join(ic, ieee80211_ref_node(ni)))
		return 0;
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC, "%s: new bssid %s: %s preamble, %s slot time%s\n",
	    __func__, ether_sprintf(ni->ni_bssid),
	    (ic->ic_flags & IEEE80211_F_SHPREAMBLE) ? "short" : "long",
	    (ic->ic_flags & IEEE80211_F_SHSLOT) ? "short" : "long",
	    (ic->ic_flags & IEEE80211_F_USEPROT) ? ", protection" : "");
	// create_ibss sets this flag for an IBSS started here; after the merge we belong to someone
	// else's.
	ic->ic_flags &= ~IEEE80211_F_SIBSS;
	return 1;
}
