// WME and WPA in frames: the default parameter tables per mode, the
// parameter element, the RSN and WPA elements, and a beacon's WME element
// as aggressive mode comes and goes.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/net80211/wlan_env.h"

namespace {

struct test_radio tr;

// The radio is always attached as a station with access point and WME capabilities; the mode and
// the WME flag are set afterwards. Callers therefore run ieee80211_wme_initparams themselves when
// they need tables that match the mode.
struct ieee80211com *
wme_radio(enum ieee80211_opmode mode)
{
	struct ieee80211com *ic =
	    test_radio_attach(&tr, 0, IEEE80211_C_HOSTAP | IEEE80211_C_WME, 0);
	ic->ic_opmode = mode;
	ic->ic_flags |= IEEE80211_F_WME;
	return ic;
}

// The contention windows are exponents: 4 stands for 2^4 - 1 = 15 slots. The TXOP limit counts
// units of 32 microseconds, so 94 is about 3 ms.
struct params {
	uint8_t aifsn, logcwmin, logcwmax, txop;
};

// Admission control is not compared here; tests that care about it check acm themselves.
void
expect_params(const struct wmeParams *p, const struct params &want)
{
	KT_EXPECT_EQ(p->aifsn, want.aifsn);
	KT_EXPECT_EQ(p->logcwmin, want.logcwmin);
	KT_EXPECT_EQ(p->logcwmax, want.logcwmax);
	KT_EXPECT_EQ(p->txopLimit, want.txop);
}

} // namespace

KTEST(ieee80211_wme, default_tables_by_mode_and_role)
{
	struct {
		enum ieee80211_opmode opmode;
		enum ieee80211_phymode mode;
		// own is what the radio uses for its own frames and adv what it advertises to its
		// stations. The rows run best effort, background, video, voice. A station has the same
		// values in both, while an access point keeps an edge for itself, such as AIFSN 1 against
		// 2 for video and voice.
		struct params own[4], adv[4];
	} const cases[] = {
		{ IEEE80211_M_STA, IEEE80211_MODE_11G,
		    { { 3, 4, 10, 0 }, { 7, 4, 10, 0 }, { 2, 3, 4, 94 }, { 2, 2, 3, 47 } },
		    { { 3, 4, 10, 0 }, { 7, 4, 10, 0 }, { 2, 3, 4, 94 }, { 2, 2, 3, 47 } } },
		{ IEEE80211_M_HOSTAP, IEEE80211_MODE_11G,
		    { { 3, 4, 6, 0 }, { 7, 4, 10, 0 }, { 1, 3, 4, 94 }, { 1, 2, 3, 47 } },
		    { { 3, 4, 10, 0 }, { 7, 4, 10, 0 }, { 2, 3, 4, 94 }, { 2, 2, 3, 47 } } },
		{ IEEE80211_M_HOSTAP, IEEE80211_MODE_11B,
		    { { 3, 5, 7, 0 }, { 7, 5, 10, 0 }, { 1, 4, 5, 188 }, { 1, 3, 4, 102 } },
		    { { 3, 5, 10, 0 }, { 7, 5, 10, 0 }, { 2, 4, 5, 188 }, { 2, 3, 4, 102 } } },
	};
	for (const auto &c : cases) {
		struct ieee80211com *ic = wme_radio(c.opmode);
		// The tables are picked by the current mode, so it must be set before the parameters are
		// initialised.
		ic->ic_curmode = c.mode;
		ieee80211_wme_initparams(ic);
		for (int ac = 0; ac < 4; ac++) {
			expect_params(&ic->ic_wme.wme_wmeChanParams.cap_wmeParams[ac], c.own[ac]);
			expect_params(&ic->ic_wme.wme_wmeBssChanParams.cap_wmeParams[ac], c.adv[ac]);
		}
		// All cases share one radio record, and the next attach clears it, so the interface has to
		// be gone first.
		ieee80211_ifdetach(ic);
	}
}

KTEST(ieee80211_wme, an_access_point_with_one_station_gives_best_effort_the_gentle_values)
{
	struct ieee80211com *ic = wme_radio(IEEE80211_M_HOSTAP);
	ic->ic_curmode = IEEE80211_MODE_11G;
	// The callback must convert to a plain function pointer and so cannot capture; a static
	// counter is how it reports. It is set to zero separately so that another run starts afresh.
	static int updates;
	updates = 0;
	// The comma expression counts the call and returns 0 for success.
	ic->ic_wme.wme_update = [](struct ieee80211com *) { return ++updates, 0; };
	ieee80211_wme_initparams(ic);
	KT_EXPECT_EQ(updates, 1);
	// Not aggressive: best effort takes the non-aggressive values, without
	// bursting no TXOP, and the single-station log2 cwmin.
	expect_params(&ic->ic_wme.wme_chanParams.cap_wmeParams[WME_AC_BE], { 2, 3, 10, 0 });
	// Best effort is the same for the radio and its stations here, while video below keeps the
	// access point's AIFSN of 1 against the stations' 2.
	expect_params(&ic->ic_wme.wme_bssChanParams.cap_wmeParams[WME_AC_BE], { 2, 3, 10, 0 });
	expect_params(&ic->ic_wme.wme_chanParams.cap_wmeParams[WME_AC_VI], { 1, 3, 4, 94 });
	expect_params(&ic->ic_wme.wme_bssChanParams.cap_wmeParams[WME_AC_VI], { 2, 3, 4, 94 });
	// cap_info holds the parameter set count that stations watch. It advances when the advertised
	// values change, and the flag checked next asks for the beacon to be rewritten.
	KT_EXPECT_EQ(ic->ic_wme.wme_bssChanParams.cap_info, 1);
	KT_EXPECT_EQ(ic->ic_flags & IEEE80211_F_WMEUPDATE, IEEE80211_F_WMEUPDATE);

	// Aggressive mode puts best effort back on the access point's own table entry. The burst
	// capability has no effect on it there, so the TXOP limit stays 0.
	ic->ic_wme.wme_flags |= WME_F_AGGRMODE;
	ic->ic_caps |= IEEE80211_C_BURST;
	ieee80211_wme_updateparams(ic);
	expect_params(&ic->ic_wme.wme_chanParams.cap_wmeParams[WME_AC_BE], { 3, 4, 6, 0 });
	KT_EXPECT_EQ(ic->ic_wme.wme_bssChanParams.cap_info, 2);
	// Leaving aggressive mode with bursting available gives best effort a TXOP limit of 64 units,
	// about 2 ms, where the first check without bursting had 0.
	ic->ic_wme.wme_flags = 0;
	ieee80211_wme_updateparams(ic);
	expect_params(&ic->ic_wme.wme_chanParams.cap_wmeParams[WME_AC_BE], { 2, 3, 10, 64 });
	// One driver update from the initialisation and one from each of the two later calls.
	KT_EXPECT_EQ(updates, 3);
}

KTEST(ieee80211_wme, parameter_element_layout)
{
	struct ieee80211com *ic = wme_radio(IEEE80211_M_HOSTAP);
	struct wmeChanParams *bp = &ic->ic_wme.wme_bssChanParams;
	bp->cap_info = 5;
	// The first field is admission control, set only for video, so a single record in the expected
	// bytes has that bit.
	const struct wmeParams p[4] = {
		{ 0, 3, 4, 10, 0, 0 }, { 0, 7, 4, 10, 0, 0 }, { 1, 2, 3, 4, 94, 0 }, { 0, 2, 2, 3, 47, 0 },
	};
	memcpy(bp->cap_wmeParams, p, sizeof(p));
	uint8_t frm[64];
	memset(frm, 0xee, sizeof(frm));
	uint8_t *end = ieee80211_add_wme_param(frm, &ic->ic_wme);
	// After the ten header bytes each category takes four. The first is category << 5 | acm << 4 |
	// AIFSN, so video gives 0x40 | 0x10 | 2 = 0x52. The second is cwmax << 4 | cwmin, here 0x43,
	// and the TXOP limit follows with its low byte first.
	static const uint8_t want[26] = {
		221, 24, 0x00, 0x50, 0xf2, 2, 1, 1, 5, 0,
		0x03, 0xa4, 0, 0,	// best effort
		0x27, 0xa4, 0, 0,	// background
		0x52, 0x43, 94, 0,	// video, admission control
		0x62, 0x32, 47, 0,	// voice
	};
	KT_EXPECT_EQ(end - frm, 26);
	for (int i = 0; i < 26; i++)
		KT_EXPECT_EQ(frm[i], want[i]);
	// The byte behind the element keeps its fill, so nothing is written past the returned end.
	KT_EXPECT_EQ(frm[26], 0xee);
}

// A station takes an access point's parameter element by its fields:
// admission control, AIFSN, the two contention windows and the TXOP
// limit's low byte, for each category; the same count again changes
// nothing, and an element shorter than 24 bytes is discarded.
KTEST(ieee80211_wme, a_received_parameter_element_is_taken_by_its_fields)
{
	struct ieee80211com *ic = wme_radio(IEEE80211_M_STA);
	// The high TXOP bytes of background and voice are set on purpose. Only the low byte is taken,
	// so the limits come out as 0 and 47, not 256 and 559.
	uint8_t frm[26] = {
		221, 24, 0x00, 0x50, 0xf2, 2, 1, 1, 5, 0,
		0x03, 0xa4, 0, 0,
		0x27, 0xa4, 0, 1,
		0x52, 0x43, 94, 0,
		0x62, 0x32, 47, 2,
	};
	// The stored count has to differ from the element's 5, or the element could be taken for one
	// already seen.
	ic->ic_wme.wme_wmeChanParams.cap_info = 0;
	KT_EXPECT_EQ(ieee80211_parse_wmeparams(ic, frm, nullptr), 1);
	static const struct {
		uint8_t acm, aifsn, logcwmin, logcwmax, txop;
	} want[4] = {{0, 3, 4, 10, 0}, {0, 7, 4, 10, 0}, {1, 2, 3, 4, 94}, {0, 2, 2, 3, 47}};
	for (int i = 0; i < 4; i++) {
		const struct wmeParams *p = &ic->ic_wme.wme_wmeChanParams.cap_wmeParams[i];
		KT_EXPECT_EQ(p->acm, want[i].acm);
		KT_EXPECT_EQ(ic->ic_wme.wme_params[i].acm, want[i].acm);
		KT_EXPECT_EQ(p->aifsn, want[i].aifsn);
		KT_EXPECT_EQ(p->logcwmin, want[i].logcwmin);
		KT_EXPECT_EQ(p->logcwmax, want[i].logcwmax);
		KT_EXPECT_EQ(p->txopLimit, want[i].txop);
	}
	// The count is in the low four bits of cap_info.
	KT_EXPECT_EQ(ic->ic_wme.wme_wmeChanParams.cap_info & 0x0f, 5);
	// Byte 20 is the low TXOP byte of video: ten header bytes, two records of four, then two more.
	// The count is still 5, so the changed value must be ignored.
	frm[20] = 10;
	KT_EXPECT_EQ(ieee80211_parse_wmeparams(ic, frm, nullptr), 0);
	KT_EXPECT_EQ(ic->ic_wme.wme_wmeChanParams.cap_wmeParams[2].txopLimit, 94);
	// A new count with a length of 23 is refused. The same count is accepted once the length is 24
	// again, which shows that the refused element did not leave its count behind.
	frm[8] = 6;
	frm[1] = 23;
	KT_EXPECT_EQ(ieee80211_parse_wmeparams(ic, frm, nullptr), -1);
	frm[1] = 24;
	KT_EXPECT_EQ(ieee80211_parse_wmeparams(ic, frm, nullptr), 1);
	KT_EXPECT_EQ(ic->ic_wme.wme_wmeChanParams.cap_wmeParams[2].txopLimit, 10);
	// Back to the defaults (a new join): the same count is taken again.
	ieee80211_wme_initparams(ic);
	KT_EXPECT_EQ(ieee80211_parse_wmeparams(ic, frm, nullptr), 1);
	KT_EXPECT_EQ(ic->ic_wme.wme_wmeChanParams.cap_wmeParams[2].txopLimit, 10);
	KT_EXPECT_EQ(ieee80211_parse_wmeparams(ic, frm, nullptr), 0);
	// A fresh station takes an element of count 0.
	ieee80211_ifdetach(ic);
	ic = wme_radio(IEEE80211_M_STA);
	// Zero is a valid count, so a station that has seen no element must not mistake it for one
	// already taken.
	frm[8] = 0;
	KT_EXPECT_EQ(ieee80211_parse_wmeparams(ic, frm, nullptr), 1);
	KT_EXPECT_EQ(ic->ic_wme.wme_wmeChanParams.cap_wmeParams[2].txopLimit, 10);
}

KTEST(ieee80211_wme, rsn_and_wpa_elements_from_the_bss_parameters)
{
	struct ieee80211com *ic = wme_radio(IEEE80211_M_HOSTAP);
	// Points into the BSS node, which is where ieee80211_add_wpa reads its parameters, so writes
	// through it take effect at once.
	struct ieee80211_rsnparms *rsn = &ic->ic_bss->ni_rsn;
	// The rows cover the choices made while building. WEP's selector depends on the key length, 5
	// for 13 bytes and 1 for 5. The WPA element leaves capabilities out when they are 0 or 1 and
	// carries them for 2, while the RSN element has them even when zero. With both protocols on,
	// the RSN element comes first: 22 + 24 = 46 bytes.
	struct {
		uint32_t flags;
		uint8_t mcast, mcastlen, ucastset, keymgmt;
		uint16_t caps;
		int len;
		uint8_t want[64];
	} const cases[] = {
		{ IEEE80211_F_WPA2, IEEE80211_CIPHER_TKIP, 32,
		    (1 << IEEE80211_CIPHER_AES_CCM) | (1 << IEEE80211_CIPHER_TKIP), WPA_ASE_8021X_PSK,
		    0x000c, 26,
		    { 48, 24, 1, 0, 0x00, 0x0f, 0xac, 2, 2, 0, 0x00, 0x0f, 0xac, 4, 0x00, 0x0f, 0xac,
		        2, 1, 0, 0x00, 0x0f, 0xac, 2, 0x0c, 0 } },
		{ IEEE80211_F_WPA1, IEEE80211_CIPHER_WEP, 13, 1 << IEEE80211_CIPHER_TKIP,
		    WPA_ASE_8021X_UNSPEC | WPA_ASE_8021X_PSK, 1, 28,
		    { 221, 26, 0x00, 0x50, 0xf2, 1, 1, 0, 0x00, 0x50, 0xf2, 5, 1, 0, 0x00, 0x50, 0xf2,
		        2, 2, 0, 0x00, 0x50, 0xf2, 1, 0x00, 0x50, 0xf2, 2 } },
		{ IEEE80211_F_WPA1, IEEE80211_CIPHER_WEP, 5, 1 << IEEE80211_CIPHER_TKIP,
		    WPA_ASE_8021X_PSK, 2, 26,
		    { 221, 24, 0x00, 0x50, 0xf2, 1, 1, 0, 0x00, 0x50, 0xf2, 1, 1, 0, 0x00, 0x50, 0xf2,
		        2, 1, 0, 0x00, 0x50, 0xf2, 2, 2, 0 } },
		// A group cipher of none has its own selector; one without a
		// selector goes out as zeros.
		{ IEEE80211_F_WPA1, IEEE80211_CIPHER_NONE, 0, 1 << IEEE80211_CIPHER_TKIP,
		    WPA_ASE_8021X_PSK, 0, 24,
		    { 221, 22, 0x00, 0x50, 0xf2, 1, 1, 0, 0x00, 0x50, 0xf2, 0, 1, 0, 0x00, 0x50, 0xf2,
		        2, 1, 0, 0x00, 0x50, 0xf2, 2 } },
		{ IEEE80211_F_WPA1, IEEE80211_CIPHER_AES_OCB, 16, 1 << IEEE80211_CIPHER_TKIP,
		    WPA_ASE_8021X_PSK, 0, 24,
		    { 221, 22, 0x00, 0x50, 0xf2, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0x00, 0x50, 0xf2,
		        2, 1, 0, 0x00, 0x50, 0xf2, 2 } },
		{ IEEE80211_F_WPA1 | IEEE80211_F_WPA2, IEEE80211_CIPHER_AES_CCM, 16,
		    1 << IEEE80211_CIPHER_AES_CCM, WPA_ASE_8021X_PSK, 0, 22 + 24,
		    { 48, 20, 1, 0, 0x00, 0x0f, 0xac, 4, 1, 0, 0x00, 0x0f, 0xac, 4, 1, 0, 0x00, 0x0f,
		        0xac, 2, 0, 0, 221, 22, 0x00, 0x50, 0xf2, 1, 1, 0, 0x00, 0x50, 0xf2, 4, 1, 0,
		        0x00, 0x50, 0xf2, 4, 1, 0, 0x00, 0x50, 0xf2, 2 } },
	};
	for (const auto &c : cases) {
		// Both protocol bits are cleared first so that a row does not inherit the one before it;
		// the other flags stay.
		ic->ic_flags = (ic->ic_flags & ~(IEEE80211_F_WPA1 | IEEE80211_F_WPA2)) | c.flags;
		rsn->rsn_mcastcipher = c.mcast;
		rsn->rsn_mcastkeylen = c.mcastlen;
		rsn->rsn_ucastcipherset = c.ucastset;
		rsn->rsn_keymgmtset = c.keymgmt;
		rsn->rsn_caps = c.caps;
		uint8_t frm[128];
		memset(frm, 0xee, sizeof(frm));
		uint8_t *end = ieee80211_add_wpa(frm, ic);
		KT_EXPECT_EQ(end - frm, c.len);
		for (int i = 0; i < c.len; i++)
			KT_EXPECT_EQ(frm[i], c.want[i]);
		KT_EXPECT_EQ(frm[c.len], 0xee);
	}
}

KTEST(ieee80211_wme, beacon_carries_the_parameters_and_rewrites_them_as_traffic_changes)
{
	struct ieee80211com *ic = wme_radio(IEEE80211_M_HOSTAP);
	// With a channel and a network name already chosen, an access point has nothing to search for,
	// and entering the scan state takes it straight to running.
	ic->ic_des_chan = &ic->ic_channels[3];
	ic->ic_des_esslen = 2;
	memcpy(ic->ic_des_essid, "ap", 2);
	(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
	KT_ASSERT_EQ(ic->ic_state, IEEE80211_S_RUN);
	ic->ic_flags |= IEEE80211_F_WPA2;
	ic->ic_bss->ni_rsn.rsn_mcastcipher = IEEE80211_CIPHER_AES_CCM;
	ic->ic_bss->ni_rsn.rsn_ucastcipherset = 1 << IEEE80211_CIPHER_AES_CCM;
	ic->ic_bss->ni_rsn.rsn_keymgmtset = WPA_ASE_8021X_PSK;
	// Run again now that the mode is settled by the join. It leaves the update flag raised, and
	// allocating the beacon writes current values and clears it.
	ieee80211_wme_initparams(ic);
	struct ieee80211_beacon_layout bo;
	struct mbuf *m = ieee80211_beacon_alloc(ic, ic->ic_bss, &bo);
	KT_ASSERT(m != nullptr);
	KT_ASSERT(bo.bo_wme != nullptr);
	// The WME element opens the trailer, and the RSN element follows after its 2 + 24 = 26 bytes.
	KT_EXPECT_EQ(bo.bo_wme, bo.bo_trailer);
	KT_EXPECT_EQ(bo.bo_wme[0], 221);
	KT_EXPECT_EQ(bo.bo_wme[1], 24);
	KT_EXPECT_EQ(bo.bo_wme[26], 48);	// the RSN element behind it
	KT_EXPECT_EQ(ic->ic_flags & IEEE80211_F_WMEUPDATE, 0u);
	// The joins and initialisations above have already moved the counter, so later checks are
	// relative to this value, modulo 16.
	const uint8_t count = bo.bo_wme[8];

	// Little traffic: aggressive mode, the counter advances, best effort's
	// values change in the beacon.
	ic->ic_wme.wme_hipri_switch_thresh = 10;
	ic->ic_wme.wme_hipri_traffic = 3;
	(void)ieee80211_beacon_update(ic, ic->ic_bss, &bo, m, 0);
	KT_EXPECT_EQ(ic->ic_wme.wme_flags & WME_F_AGGRMODE, WME_F_AGGRMODE);
	KT_EXPECT_EQ(ic->ic_wme.wme_hipri_traffic, 0u);
	KT_EXPECT_EQ(bo.bo_wme[8], (count + 1) & 0x0f);
	KT_EXPECT_EQ(bo.bo_wme[10], 0x03);	// advertised best effort, aifsn 3
	KT_EXPECT_EQ(ic->ic_flags & IEEE80211_F_WMEUPDATE, 0u);
	// Then much: aggressive mode ends, the hysteresis is loaded.
	ic->ic_wme.wme_hipri_traffic = 11;
	(void)ieee80211_beacon_update(ic, ic->ic_bss, &bo, m, 0);
	KT_EXPECT_EQ(ic->ic_wme.wme_flags & WME_F_AGGRMODE, 0u);
	KT_EXPECT_EQ(ic->ic_wme.wme_hipri_traffic, 3u);
	KT_EXPECT_EQ(bo.bo_wme[8], (count + 2) & 0x0f);
	KT_EXPECT_EQ(bo.bo_wme[10], 0x02);	// the non-aggressive aifsn 2
	// Still much: nothing moves.
	ic->ic_wme.wme_hipri_traffic = 11;
	(void)ieee80211_beacon_update(ic, ic->ic_bss, &bo, m, 0);
	// The count is loaded with 3 again, but the mode was already off, so the beacon's parameter
	// count does not advance.
	KT_EXPECT_EQ(ic->ic_wme.wme_hipri_traffic, 3u);
	KT_EXPECT_EQ(bo.bo_wme[8], (count + 2) & 0x0f);
	// Traffic at the threshold itself counts as little, both ways.
	for (int i = 0; i < 2; i++) {
		// 10 against a threshold of 10 switches aggressive mode on in the first pass. The second
		// finds it on and only clears the traffic count, so the parameter count goes up by one in
		// total.
		ic->ic_wme.wme_hipri_traffic = 10;
		(void)ieee80211_beacon_update(ic, ic->ic_bss, &bo, m, 0);
		KT_EXPECT_EQ(ic->ic_wme.wme_flags & WME_F_AGGRMODE, WME_F_AGGRMODE);
		KT_EXPECT_EQ(ic->ic_wme.wme_hipri_traffic, 0u);
	}
	KT_EXPECT_EQ(bo.bo_wme[8], (count + 3) & 0x0f);
	// The beacon mbuf belongs to the test, which reused it through all the updates.
	m_freem(m);
}

KTEST(ieee80211_wme, probe_and_association_responses_carry_wpa_and_wme_elements_in_order)
{
	struct ieee80211com *ic = wme_radio(IEEE80211_M_HOSTAP);
	KT_EXPECT_EQ(ieee80211_setmode(ic, IEEE80211_MODE_11G), 0);
	ic->ic_curchan = &ic->ic_channels[3];
	ic->ic_flags |= IEEE80211_F_WPA2;
	ic->ic_bss->ni_rsn.rsn_mcastcipher = IEEE80211_CIPHER_TKIP;
	ic->ic_bss->ni_rsn.rsn_ucastcipherset = 1 << IEEE80211_CIPHER_TKIP;
	ic->ic_bss->ni_rsn.rsn_keymgmtset = WPA_ASE_8021X_PSK;
	ieee80211_wme_initparams(ic);
	uint8_t mac[6];
	test_mac(mac, 4);
	struct ieee80211_node *ni = ieee80211_dup_bss(&ic->ic_sta, mac);
	// The twelve 802.11g rates do not fit in one rates element. Eight go in element 1 and the
	// other four in element 50, which is why both appear in the expected lists.
	ni->ni_rates = ieee80211_std_rateset_11g;
	ni->ni_associd = 0xc004;
	struct {
		// fixed is the length of the fields ahead of the elements: 12 for a probe response
		// (timestamp 8, interval 2, capabilities 2) and 6 for an association response
		// (capabilities, status, association ID). 255 ends each list of ids.
		int subtype, fixed;
		bool wme_ie;
		uint8_t ids[8];
	} const cases[] = {
		{ IEEE80211_FC0_SUBTYPE_PROBE_RESP, 12, false, { 0, 1, 3, 48, 42, 50, 221, 255 } },
		{ IEEE80211_FC0_SUBTYPE_ASSOC_RESP, 6, false, { 1, 50, 255 } },
		{ IEEE80211_FC0_SUBTYPE_ASSOC_RESP, 6, true, { 1, 50, 221, 255 } },
	};
	// A station's 7-byte information element. Its presence on the node is what makes an
	// association response carry the WME parameters; a probe response has them without it.
	static uint8_t wme_ie[9] = { 221, 7, 0x00, 0x50, 0xf2, 2, 0, 1, 0 };
	for (const auto &c : cases) {
		ni->ni_wme_ie = c.wme_ie ? wme_ie : nullptr;
		// Cleared so that a frame left from the previous case cannot pass the length check below.
		test_last_len = 0;
		// Called directly, not through ic_send_mgmt, so a real frame is built, queued and picked
		// up by the radio's start routine into test_last_frame.
		KT_ASSERT_EQ(ieee80211_send_mgmt(ic, ni, c.subtype, 0), 0);
		KT_ASSERT(test_last_len > 24);
		int n = 0;
		// Starts behind the 24-byte header and the fixed fields and steps over each element by its
		// two header bytes plus its length. The bound makes sure both header bytes are inside the
		// frame.
		for (int off = 24 + c.fixed; off + 2 <= test_last_len;
		     off += 2 + test_last_frame[off + 1], n++) {
			KT_EXPECT_EQ(test_last_frame[off], c.ids[n]);
			KT_EXPECT(off + 2 + test_last_frame[off + 1] <= test_last_len);
			// A length of 24 identifies the parameter element, as opposed to an echo of the
			// station's 7-byte one.
			if (test_last_frame[off] == 221)
				KT_EXPECT_EQ(test_last_frame[off + 1], 24);
		}
		// Reaching the end mark shows that no expected element was missing from the end of the
		// frame.
		KT_EXPECT_EQ(c.ids[n], 255);
	}
	// The element is static storage of this test, so the node must not be left holding a pointer
	// to it when it is torn down.
	ni->ni_wme_ie = nullptr;
}
