// Test radios on the simulated air: a station finds an access point by
// scanning, authenticates and associates through frames the air carries;
// data (of the local experimental types) crosses both ways under no key,
// WEP, TKIP and CCMP, and a wrong key keeps it out; frames to a station
// that left the air are lost after their retries.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/hw.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"
#include "net80211/ieee80211_crypto.h"
#include "net80211/ieee80211_node.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/net80211/air_radio.h"
#include "tests/net80211/air_radio_regs.h"

namespace {

struct air_radio ap_radio, sta_radio;
struct air_radio *both[2] = {&ap_radio, &sta_radio};

// An access point "zair" on channel 6 and a station looking for it, with
// privacy on both sides when asked.
void
start_pair(bool privacy, uint32_t options = 0)
{
	struct ieee80211com *ap = air_radio_attach(&ap_radio, 0, IEEE80211_M_HOSTAP, options);
	struct ieee80211com *sta = air_radio_attach(&sta_radio, 1, IEEE80211_M_STA, options);
	struct ieee80211com *pair[2] = {ap, sta};
	for (struct ieee80211com *ic : pair) {
		ic->ic_des_esslen = 4;
		memcpy(ic->ic_des_essid, "zair", 4);
		if (privacy)
			ic->ic_flags |= IEEE80211_F_PRIVACY;
	}
	ap->ic_des_chan = &ap->ic_channels[6];
	(*ap->ic_newstate)(ap, IEEE80211_S_SCAN, -1);
	(*sta->ic_newstate)(sta, IEEE80211_S_SCAN, -1);
}

struct ieee80211_node *
ap_node_of_station()
{
	return ieee80211_find_node(&ap_radio.ar_ic.ic_sta, sta_radio.ar_ic.ic_myaddr);
}

void
set_key(struct ieee80211com *ic, struct ieee80211_key *k, int cipher, const uint8_t *key, int len,
    const uint8_t *mac)
{
	KT_ASSERT(ieee80211_crypto_newkey(ic, cipher, IEEE80211_KEY_XMIT | IEEE80211_KEY_RECV, k) == 1);
	// TKIP's MIC keys follow its 16-byte key, outside the length.
	k->wk_keylen = (uint8_t)(len > 16 ? 16 : len);
	memcpy(k->wk_key, key, (size_t)len);
	KT_ASSERT(ieee80211_crypto_setkey(ic, k, mac) == 1);
}

} // namespace

KTEST(air, station_scans_authenticates_and_associates_through_the_air)
{
	start_pair(false);
	struct ieee80211com *ap = &ap_radio.ar_ic, *sta = &sta_radio.ar_ic;
	KT_EXPECT_EQ(ap->ic_state, IEEE80211_S_RUN);
	KT_EXPECT_EQ(ap->ic_curchan, &ap->ic_channels[6]);
	air_run(both, 2, 3000);
	KT_ASSERT(sta->ic_state == IEEE80211_S_RUN);
	KT_EXPECT_EQ(memcmp(sta->ic_bss->ni_bssid, ap->ic_myaddr, 6), 0);
	KT_EXPECT_EQ(sta->ic_curchan, &sta->ic_channels[6]);
	KT_EXPECT_EQ(sta->ic_bss->ni_esslen, 4);
	struct ieee80211_node *ni = ap_node_of_station();
	KT_ASSERT(ni != nullptr);
	KT_EXPECT(IEEE80211_AID(ni->ni_associd) == 1);
	KT_EXPECT_EQ(sta->ic_bss->ni_associd, ni->ni_associd);
	ieee80211_free_node(ni);
	KT_EXPECT_EQ(ap->ic_stats.is_rx_auth_unsupported, 0u);
	// Three seconds of beacons at 100 TU, each heard by the station.
	KT_EXPECT(ap_radio.ar_beacons >= 28 && ap_radio.ar_beacons <= 30);
	KT_EXPECT(sta->ic_stats.is_rx_beacon >= 10);
	// Every unicast frame of the exchange was acknowledged at once.
	KT_EXPECT_EQ(sta_radio.ar_tx_lost, 0u);
	KT_EXPECT_EQ(sta_radio.ar_tx_retries, 0u);
	KT_EXPECT(sta_radio.ar_tx_acked >= 3);	// probe request, authentication, association
}

KTEST(air, data_crosses_both_ways_under_each_key_and_not_under_a_wrong_one)
{
	static const uint8_t wep40[5] = {'z', 'o', 'r', 'v', 'x'};
	static const uint8_t wep104[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
	static const uint8_t other[5] = {'w', 'r', 'o', 'n', 'g'};
	static const uint8_t tk[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
	    0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
	const struct {
		const char *what;
		int cipher;		// -1: no key
		bool pairwise;
		const uint8_t *ap_key, *sta_key;
		int len;
		bool delivered;
		uint32_t options;
	} cases[] = {
		{"open", -1, false, nullptr, nullptr, 0, true, 0},
		{"wep-40 group key", IEEE80211_CIPHER_WEP, false, wep40, wep40, 5, true, 0},
		{"wep-104 group key", IEEE80211_CIPHER_WEP, false, wep104, wep104, 13, true, 0},
		{"wep keys differ", IEEE80211_CIPHER_WEP, false, wep40, other, 5, false, 0},
		{"ccmp pairwise key", IEEE80211_CIPHER_AES_CCM, true, tk, tk, 16, true, 0},
		{"tkip pairwise key", IEEE80211_CIPHER_TKIP, true, nullptr, nullptr, 32, true, 0},
		{"wep in hardware", IEEE80211_CIPHER_WEP, false, wep40, wep40, 5, true, AR_OPT_HWCRYPT},
		{"ccmp in hardware", IEEE80211_CIPHER_AES_CCM, true, tk, tk, 16, true, AR_OPT_HWCRYPT},
	};
	for (const auto &c : cases) {
		hw_test_note(c.what);
		start_pair(c.cipher >= 0, c.options);
		struct ieee80211com *ap = &ap_radio.ar_ic, *sta = &sta_radio.ar_ic;
		if (c.cipher >= 0 && !c.pairwise) {
			set_key(ap, &ap->ic_crypto.cs_nw_keys[0], c.cipher, c.ap_key, c.len, ap->ic_myaddr);
			set_key(sta, &sta->ic_crypto.cs_nw_keys[0], c.cipher, c.sta_key, c.len,
			    sta->ic_myaddr);
			ap->ic_crypto.cs_def_txkey = 0;
			sta->ic_crypto.cs_def_txkey = 0;
		}
		air_run(both, 2, 2000);
		if (sta->ic_state != IEEE80211_S_RUN) {
			hw_test_fail(__FILE__, __LINE__, c.what);
			continue;
		}
		struct ieee80211_node *ni = ap_node_of_station();
		KT_ASSERT(ni != nullptr);
		if (c.pairwise) {
			// TKIP: the temporal key, then the transmit and receive
			// MIC keys, which the other side holds swapped.
			uint8_t apk[32], stak[32];
			for (int i = 0; i < 32; i++)
				apk[i] = (uint8_t)(0x40 + i);
			memcpy(stak, apk, 16);
			memcpy(stak + 16, apk + 24, 8);
			memcpy(stak + 24, apk + 16, 8);
			const uint8_t *ak = c.ap_key != nullptr ? c.ap_key : apk;
			const uint8_t *sk = c.sta_key != nullptr ? c.sta_key : stak;
			set_key(ap, &ni->ni_ucastkey, c.cipher, ak, c.len, ni->ni_macaddr);
			set_key(sta, &sta->ic_bss->ni_ucastkey, c.cipher, sk, c.len,
			    sta->ic_bss->ni_macaddr);
		}
		// In hardware the keys are not the software cipher's.
		if (c.cipher >= 0)
			KT_EXPECT_EQ((ni->ni_ucastkey.wk_flags | ap->ic_crypto.cs_nw_keys[0].wk_flags) &
			    IEEE80211_KEY_SWCRYPT, c.options & AR_OPT_HWCRYPT ? 0 : IEEE80211_KEY_SWCRYPT);
		const uint8_t up[] = "from the station";
		const uint8_t down[] = "from the access point";
		air_radio_send(&sta_radio, ap->ic_myaddr, 0x88b5, up, sizeof(up));
		air_run(both, 2, 20);
		air_radio_send(&ap_radio, sta->ic_myaddr, 0x88b6, down, sizeof(down));
		air_run(both, 2, 20);
		KT_EXPECT_EQ((sta_radio.ar_last_tx_fc1 & IEEE80211_FC1_WEP) != 0, c.cipher >= 0);
		KT_EXPECT_EQ((ap_radio.ar_last_tx_fc1 & IEEE80211_FC1_WEP) != 0, c.cipher >= 0);
		if (c.delivered) {
			KT_EXPECT_EQ(ap_radio.ar_rx_data, 1u);
			KT_EXPECT_EQ(ap_radio.ar_rx_type, 0x88b5);
			KT_EXPECT_EQ(ap_radio.ar_rx_len, (int)sizeof(up));
			KT_EXPECT_EQ(memcmp(ap_radio.ar_rx_payload, up, sizeof(up)), 0);
			KT_EXPECT_EQ(sta_radio.ar_rx_data, 1u);
			KT_EXPECT_EQ(sta_radio.ar_rx_type, 0x88b6);
			KT_EXPECT_EQ(sta_radio.ar_rx_len, (int)sizeof(down));
			KT_EXPECT_EQ(memcmp(sta_radio.ar_rx_payload, down, sizeof(down)), 0);
		} else {
			KT_EXPECT_EQ(ap_radio.ar_rx_data, 0u);
			KT_EXPECT_EQ(sta_radio.ar_rx_data, 0u);
			KT_EXPECT_EQ(ap->ic_stats.is_rx_decryptfail, 1u);
			KT_EXPECT_EQ(sta->ic_stats.is_rx_decryptfail, 1u);
		}
		ieee80211_free_node(ni);
		ieee80211_ifdetach(ap);
		ieee80211_ifdetach(sta);
		if_detach(&ap_radio.ar_ec.ec_if);
		if_detach(&sta_radio.ar_ec.ec_if);
	}
}

KTEST(air, frames_to_a_station_off_the_air_are_lost_after_their_retries)
{
	start_pair(false);
	struct ieee80211com *sta = &sta_radio.ar_ic;
	air_run(both, 2, 2000);
	KT_ASSERT(sta->ic_state == IEEE80211_S_RUN);
	uint32_t lost = ap_radio.ar_tx_lost, retries = ap_radio.ar_tx_retries;
	// The station's radio stops hearing and acknowledging.
	hw_reg_write(AR_BASE + AR_SIZE + AR_CTRL, 4, 0);
	const uint8_t data[] = "nobody hears";
	air_radio_send(&ap_radio, sta->ic_myaddr, 0x0800, data, sizeof(data));
	air_run(both, 1, 30);
	KT_EXPECT_EQ(ap_radio.ar_tx_lost, lost + 1);
	KT_EXPECT_EQ(ap_radio.ar_tx_retries, retries + 7);
	KT_EXPECT_EQ(sta_radio.ar_rx_data, 0u);
}

// Run by tests/net80211/host/air_peer_test.py, which plays the access point
// "hostap" on channel 11 (02:00:00:00:b0:01) as the air's host peer.
KTEST(air_peer, DISABLED_station_joins_the_host_peers_access_point_and_data_comes_back)
{
	static const uint8_t bssid[6] = {0x02, 0, 0, 0, 0xb0, 0x01};
	struct ieee80211com *sta = air_radio_attach(&sta_radio, 1, IEEE80211_M_STA);
	sta->ic_des_esslen = 6;
	memcpy(sta->ic_des_essid, "hostap", 6);
	(*sta->ic_newstate)(sta, IEEE80211_S_SCAN, -1);
	struct air_radio *one[1] = {&sta_radio};
	air_run(one, 1, 3000);
	KT_ASSERT(sta->ic_state == IEEE80211_S_RUN);
	KT_EXPECT_EQ(memcmp(sta->ic_bss->ni_bssid, bssid, 6), 0);
	KT_EXPECT_EQ(sta->ic_curchan, &sta->ic_channels[11]);
	KT_EXPECT_EQ(IEEE80211_AID(sta->ic_bss->ni_associd), 1);
	KT_EXPECT(sta->ic_stats.is_rx_beacon >= 10);
	const uint8_t out[] = "to the host peer";
	air_radio_send(&sta_radio, bssid, 0x88b5, out, sizeof(out));
	air_run(one, 1, 20);
	KT_EXPECT_EQ(sta_radio.ar_tx_lost, 0u);
	KT_EXPECT_EQ(sta_radio.ar_rx_data, 1u);
	KT_EXPECT_EQ(sta_radio.ar_rx_type, 0x88b5);
	KT_EXPECT_EQ(memcmp(sta_radio.ar_rx_payload, out, sizeof(out)), 0);
}

// Run by tests/net80211/host/air_host_ap_test.py, whose peer plays the
// stations of an access point "zpeer" on channel 6 (DTIM period 3).
KTEST(air_peer, DISABLED_access_point_serves_the_host_peers_stations)
{
	struct ieee80211com *ap = air_radio_attach(&ap_radio, 0, IEEE80211_M_HOSTAP);
	ap->ic_des_esslen = 5;
	memcpy(ap->ic_des_essid, "zpeer", 5);
	ap->ic_des_chan = &ap->ic_channels[6];
	ap->ic_dtim_period = 3;
	(*ap->ic_newstate)(ap, IEEE80211_S_SCAN, -1);
	struct air_radio *one[1] = {&ap_radio};
	air_run(one, 1, 1500);
	KT_ASSERT(ap->ic_state == IEEE80211_S_RUN);
	// The peer's script leaves two stations associated.
	KT_EXPECT_EQ(ap->ic_sta_assoc, 2);
	KT_EXPECT_EQ(ap->ic_stats.is_rx_assoc_notauth, 1u);
	KT_EXPECT_EQ(ap->ic_stats.is_rx_notassoc, 1u);
}

// The same with privacy, WEP-40 key 0 "abcde" and shared-key
// authentication; set once the access point runs, before its first beacon.
KTEST(air_peer, DISABLED_access_point_takes_shared_key_answers_only_under_the_key)
{
	struct ieee80211com *ap = air_radio_attach(&ap_radio, 0, IEEE80211_M_HOSTAP);
	ap->ic_des_esslen = 5;
	memcpy(ap->ic_des_essid, "zpeer", 5);
	ap->ic_des_chan = &ap->ic_channels[6];
	ap->ic_flags |= IEEE80211_F_PRIVACY;
	static const uint8_t key[5] = {'a', 'b', 'c', 'd', 'e'};
	set_key(ap, &ap->ic_crypto.cs_nw_keys[0], IEEE80211_CIPHER_WEP, key, 5, ap->ic_myaddr);
	ap->ic_crypto.cs_def_txkey = 0;
	(*ap->ic_newstate)(ap, IEEE80211_S_SCAN, -1);
	struct air_radio *one[1] = {&ap_radio};
	for (int ms = 0; ms < 1000 && ap->ic_state != IEEE80211_S_RUN; ms++)
		air_run(one, 1, 1);
	KT_ASSERT(ap->ic_state == IEEE80211_S_RUN);
	ap->ic_bss->ni_authmode = IEEE80211_AUTH_SHARED;
	air_run(one, 1, 1000);
	KT_EXPECT_EQ(ap->ic_stats.is_rx_bad_auth, 1u);
}

// The peer plays access points on channels 1 and 6: the scan hears both,
// and the access point starts on the first channel it heard nobody on.
KTEST(air_peer, DISABLED_access_point_starts_on_a_channel_the_peers_leave_free)
{
	struct ieee80211com *ap = air_radio_attach(&ap_radio, 0, IEEE80211_M_HOSTAP);
	ap->ic_des_esslen = 5;
	memcpy(ap->ic_des_essid, "zpeer", 5);
	(*ap->ic_newstate)(ap, IEEE80211_S_SCAN, -1);
	struct air_radio *one[1] = {&ap_radio};
	air_run(one, 1, 3000);
	KT_ASSERT(ap->ic_state == IEEE80211_S_RUN);
	KT_EXPECT_EQ(ap->ic_curchan, &ap->ic_channels[2]);
	KT_EXPECT_EQ(ap->ic_bss->ni_chan, &ap->ic_channels[2]);
}

// 128 of the peer's stations join, 16 a beacon: the table holds 127.
KTEST(air_peer, DISABLED_access_point_refuses_the_128th_of_the_host_peers_stations)
{
	struct ieee80211com *ap = air_radio_attach(&ap_radio, 0, IEEE80211_M_HOSTAP);
	ap->ic_des_esslen = 5;
	memcpy(ap->ic_des_essid, "zpeer", 5);
	ap->ic_des_chan = &ap->ic_channels[6];
	(*ap->ic_newstate)(ap, IEEE80211_S_SCAN, -1);
	struct air_radio *one[1] = {&ap_radio};
	air_run(one, 1, 2500);
	KT_EXPECT_EQ(ap->ic_sta_assoc, 127);
}

// With WPA asked for (set once the access point runs), an association
// request without the element is refused and one offering CCMP taken.
KTEST(air_peer, DISABLED_access_point_with_wpa_needs_the_element)
{
	struct ieee80211com *ap = air_radio_attach(&ap_radio, 0, IEEE80211_M_HOSTAP);
	ap->ic_des_esslen = 5;
	memcpy(ap->ic_des_essid, "zpeer", 5);
	ap->ic_des_chan = &ap->ic_channels[6];
	(*ap->ic_newstate)(ap, IEEE80211_S_SCAN, -1);
	struct air_radio *one[1] = {&ap_radio};
	for (int ms = 0; ms < 1000 && ap->ic_state != IEEE80211_S_RUN; ms++)
		air_run(one, 1, 1);
	KT_ASSERT(ap->ic_state == IEEE80211_S_RUN);
	ap->ic_flags |= IEEE80211_F_WPA1;
	air_run(one, 1, 1000);
	KT_EXPECT_EQ(ap->ic_sta_assoc, 1);
	KT_EXPECT_EQ(ap->ic_stats.is_rx_assoc_badwpaie, 1u);
}

// A peer's station sleeps; another sends it three frames through the
// access point, which holds them until the sleeper polls. A second
// sleeper is sent 51 and never polls.
KTEST(air_peer, DISABLED_access_point_holds_frames_for_a_sleeping_peer_station)
{
	struct ieee80211com *ap = air_radio_attach(&ap_radio, 0, IEEE80211_M_HOSTAP);
	ap->ic_des_esslen = 5;
	memcpy(ap->ic_des_essid, "zpeer", 5);
	ap->ic_des_chan = &ap->ic_channels[6];
	(*ap->ic_newstate)(ap, IEEE80211_S_SCAN, -1);
	struct air_radio *one[1] = {&ap_radio};
	air_run(one, 1, 1500);
	KT_EXPECT_EQ(ap->ic_sta_assoc, 3);
	KT_EXPECT_EQ(ap->ic_ps_sta, 2);
	KT_EXPECT_EQ(ap->ic_stats.is_ps_qempty, 0u);
	// The second sleeper never polls: of the 51 frames sent it, 50 wait.
	static const uint8_t deep[6] = {0x02, 0, 0, 0, 0xc1, 0x0a};
	struct ieee80211_node *ni = ieee80211_find_node(&ap->ic_sta, deep);
	KT_ASSERT(ni != nullptr);
	KT_EXPECT_EQ(ni->ni_savedq.ifq_len, 50);
	KT_EXPECT_EQ(ni->ni_savedq.ifq_drops, 1);
	ieee80211_free_node(ni);
}

// Run by tests/net80211/host/air_peer_test.py: the peer's access point
// deauthenticates the station once it runs; it authenticates again
// (sequence 1) and associates again.
KTEST(air_peer, DISABLED_station_deauthenticated_by_the_host_peer_joins_again)
{
	struct ieee80211com *sta = air_radio_attach(&sta_radio, 1, IEEE80211_M_STA);
	sta->ic_des_esslen = 6;
	memcpy(sta->ic_des_essid, "hostap", 6);
	(*sta->ic_newstate)(sta, IEEE80211_S_SCAN, -1);
	struct air_radio *one[1] = {&sta_radio};
	air_run(one, 1, 4000);
	KT_EXPECT(sta->ic_state == IEEE80211_S_RUN);
	KT_EXPECT_EQ(sta->ic_stats.is_rx_deauth, 1u);
}

// The peer's access point hides its SSID in beacons and names it only in
// probe responses: the station joins and keeps the name it learned.
KTEST(air_peer, DISABLED_station_joins_a_hidden_ssid_and_keeps_the_learned_name)
{
	struct ieee80211com *sta = air_radio_attach(&sta_radio, 1, IEEE80211_M_STA);
	sta->ic_des_esslen = 6;
	memcpy(sta->ic_des_essid, "hidden", 6);
	(*sta->ic_newstate)(sta, IEEE80211_S_SCAN, -1);
	struct air_radio *one[1] = {&sta_radio};
	air_run(one, 1, 3000);
	KT_ASSERT(sta->ic_state == IEEE80211_S_RUN);
	KT_EXPECT(sta->ic_stats.is_rx_beacon >= 10);
	KT_EXPECT_EQ(sta->ic_bss->ni_esslen, 6);
	KT_EXPECT_EQ(memcmp(sta->ic_bss->ni_essid, "hidden", 6), 0);
	struct ieee80211_node *ni = ieee80211_find_node(&sta->ic_scan, sta->ic_bss->ni_bssid);
	KT_ASSERT(ni != nullptr);
	KT_EXPECT_EQ(ni->ni_esslen, 6);
	ieee80211_free_node(ni);
}

// The peer's access point falls silent after the association: the first
// missed beacon sends it a probe, the second rescans.
KTEST(air_peer, DISABLED_station_probes_then_rescans_when_the_host_peers_beacons_stop)
{
	static const uint8_t bssid[6] = {0x02, 0, 0, 0, 0xb0, 0x01};
	struct ieee80211com *sta = air_radio_attach(&sta_radio, 1, IEEE80211_M_STA);
	sta->ic_des_esslen = 6;
	memcpy(sta->ic_des_essid, "hostap", 6);
	(*sta->ic_newstate)(sta, IEEE80211_S_SCAN, -1);
	struct air_radio *one[1] = {&sta_radio};
	for (int ms = 0; ms < 3000 && sta->ic_state != IEEE80211_S_RUN; ms++)
		air_run(one, 1, 1);
	KT_ASSERT(sta->ic_state == IEEE80211_S_RUN);
	sta->ic_debug = IEEE80211_MSG_STATE;
	ktest_console_capture();
	air_run(one, 1, 2500);
	KT_EXPECT(sta->ic_state != IEEE80211_S_RUN);
	KT_EXPECT(strstr(ktest_console::captured,
	    "zw1: no recent beacons from 02:00:00:00:b0:01; rescanning\n") != nullptr);
	struct ieee80211_node *ni = ieee80211_find_node(&sta->ic_scan, bssid);
	KT_ASSERT(ni != nullptr);
	KT_EXPECT(ni->ni_fails >= 1);
	ieee80211_free_node(ni);
}

namespace {

// A station looking for "net", which two of the peer's access points
// offer: joined to the one at 02:00:00:00:b0:<last> on the channel given.
void
station_picks(uint8_t last, int chan)
{
	const uint8_t bssid[6] = {0x02, 0, 0, 0, 0xb0, last};
	struct ieee80211com *sta = air_radio_attach(&sta_radio, 1, IEEE80211_M_STA);
	sta->ic_des_esslen = 3;
	memcpy(sta->ic_des_essid, "net", 3);
	(*sta->ic_newstate)(sta, IEEE80211_S_SCAN, -1);
	struct air_radio *one[1] = {&sta_radio};
	air_run(one, 1, 3000);
	KT_ASSERT(sta->ic_state == IEEE80211_S_RUN);
	KT_EXPECT_EQ(memcmp(sta->ic_bss->ni_bssid, bssid, 6), 0);
	KT_EXPECT_EQ(sta->ic_curchan, &sta->ic_channels[chan]);
}

} // namespace

// 11g on channel 1 at 40 above the noise, 11b on channel 6 at 43: near,
// so the higher rate.
KTEST(air_peer, DISABLED_station_takes_the_faster_of_two_near_access_points)
{
	station_picks(0x01, 1);
}

// 11g on channel 1 at 40, 11b on channel 6 at 50: apart, so the signal.
KTEST(air_peer, DISABLED_station_takes_the_stronger_of_two_distant_access_points)
{
	station_picks(0x06, 6);
}

// Four of the peer's access points offer "net"; beacons and probe
// responses with an interval of 20 or 1001 TU or an ERP element of
// length 2 are dropped, so the station joins the weakest, at 25 TU.
KTEST(air_peer, DISABLED_station_drops_beacons_with_bad_intervals_or_erp)
{
	station_picks(0x0b, 11);
	static const uint8_t dropped[3] = {0x01, 0x03, 0x06};
	for (uint8_t last : dropped) {
		const uint8_t bssid[6] = {0x02, 0, 0, 0, 0xb0, last};
		KT_EXPECT_EQ(ieee80211_find_node(&sta_radio.ar_ic.ic_scan, bssid), nullptr);
	}
}
