// Frames the layer builds, written out for an independent decoder: an
// access point's beacon, probe and association responses (RSN, WPA and
// WME elements), authentication with a challenge, deauthentication and
// disassociation, a probe request, and data frames under CCMP and WEP and
// with a QoS header. Each goes to the host's standard error as lines
// "wlan-frame N HEX" (a frame may take several lines);
// tests/net80211/host/tshark_frames_test.py reads them back with tshark.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/net80211/wlan_env.h"

namespace {

struct test_radio tr;
int nframes;

void
emit(const uint8_t *p, int len)
{
	static const char hex[] = "0123456789abcdef";
	for (int off = 0; off < len; off += 64) {
		char line[160];
		int n = snprintf(line, sizeof(line), "wlan-frame %d ", nframes);
		for (int i = off; i < len && i < off + 64; i++) {
			line[n++] = hex[p[i] >> 4];
			line[n++] = hex[p[i] & 15];
		}
		line[n] = '\0';
		hw_test_note(line);
	}
	nframes++;
}

void
emit_chain(struct mbuf *m)
{
	static uint8_t buf[2400];
	const int len = m->m_pkthdr.len;
	KT_ASSERT(len <= (int)sizeof(buf));
	m_copydata(m, 0, len, buf);
	emit(buf, len);
}

void
emit_sent(void)
{
	KT_ASSERT(test_last_len > 0);
	emit(test_last_frame, test_last_len);
	test_last_len = 0;
}

struct mbuf *
ether_ip(struct ieee80211com *ic, const uint8_t *dst, uint8_t tos)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_data = (char *)m->m_data + 64;
	uint8_t *p = mtod(m, uint8_t *);
	memcpy(p, dst, 6);
	memcpy(p + 6, ic->ic_myaddr, 6);
	p[12] = 0x08;
	p[13] = 0x00;
	// IPv4 from 10.0.0.1 to 10.0.0.2, a UDP datagram without a checksum.
	static const uint8_t ip[28] = { 0x45, 0, 0, 28, 0, 1, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1,
		10, 0, 0, 2, 0x30, 0x39, 0x00, 0x07, 0, 8, 0, 0 };
	memcpy(p + 14, ip, sizeof(ip));
	p[15] = tos;
	uint32_t sum = 0;
	for (int i = 0; i < 20; i += 2)
		sum += (uint32_t)(p[14 + i] << 8 | p[15 + i]);
	while (sum > 0xffff)
		sum = (sum & 0xffff) + (sum >> 16);
	p[24] = (uint8_t)(~sum >> 8);
	p[25] = (uint8_t)~sum;
	m->m_len = m->m_pkthdr.len = 14 + 28;
	return m;
}

} // namespace

KTEST(ieee80211_capture, frames_for_an_independent_decoder)
{
	test_after_attach = [](struct ieee80211com *c) { c->ic_max_aid = 256; };
	struct ieee80211com *ic = test_radio_attach(&tr, 0,
	    IEEE80211_C_HOSTAP | IEEE80211_C_WME | IEEE80211_C_SHSLOT | IEEE80211_C_WEP, 0);
	ic->ic_send_mgmt = ieee80211_send_mgmt;
	ic->ic_opmode = IEEE80211_M_HOSTAP;
	KT_EXPECT_EQ(ieee80211_setmode(ic, IEEE80211_MODE_11G), 0);
	ic->ic_des_chan = &ic->ic_channels[3];
	ic->ic_des_esslen = 6;
	memcpy(ic->ic_des_essid, "zorvex", 6);
	ic->ic_dtim_period = 3;
	ic->ic_flags |= IEEE80211_F_WME;
	(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
	KT_ASSERT_EQ(ic->ic_state, IEEE80211_S_RUN);
	struct ieee80211_rsnparms *rsn = &ic->ic_bss->ni_rsn;
	rsn->rsn_mcastcipher = IEEE80211_CIPHER_AES_CCM;
	rsn->rsn_mcastkeylen = 16;
	rsn->rsn_ucastcipherset = 1 << IEEE80211_CIPHER_AES_CCM;
	rsn->rsn_keymgmtset = WPA_ASE_8021X_PSK;
	ic->ic_flags |= IEEE80211_F_WPA2 | IEEE80211_F_PRIVACY;
	ieee80211_wme_initparams(ic);
	ktest_console_to_host();
	nframes = 0;

	// 0: the beacon, with station 9 asleep with a frame.
	uint8_t mac[6];
	test_mac(mac, 9);
	struct ieee80211_node *sta = ieee80211_dup_bss(&ic->ic_sta, mac);
	sta->ni_associd = 0xc009;
	sta->ni_rates = ieee80211_std_rateset_11g;
	ieee80211_set_tim(sta, 1);
	struct ieee80211_beacon_layout bo;
	struct mbuf *m = ieee80211_beacon_alloc(ic, ic->ic_bss, &bo);
	KT_ASSERT(m != nullptr);
	(void)ieee80211_beacon_update(ic, ic->ic_bss, &bo, m, 0);
	emit_chain(m);
	m_freem(m);

	// 1: a probe response under WPA and RSN with TKIP.
	ic->ic_flags |= IEEE80211_F_WPA1;
	rsn->rsn_mcastcipher = IEEE80211_CIPHER_TKIP;
	rsn->rsn_ucastcipherset = 1 << IEEE80211_CIPHER_TKIP;
	KT_ASSERT_EQ(ieee80211_send_mgmt(ic, sta, IEEE80211_FC0_SUBTYPE_PROBE_RESP, 0), 0);
	emit_sent();
	ic->ic_flags &= ~(IEEE80211_F_WPA1 | IEEE80211_F_WPA2);

	// 2: an association response to a WME station.
	static uint8_t wme_ie[9] = { 221, 7, 0x00, 0x50, 0xf2, 2, 0, 1, 0 };
	sta->ni_wme_ie = wme_ie;
	KT_ASSERT_EQ(ieee80211_send_mgmt(ic, sta, IEEE80211_FC0_SUBTYPE_ASSOC_RESP, 0), 0);
	emit_sent();
	sta->ni_wme_ie = nullptr;

	// 3: shared key, the challenge; 4, 5: deauthentication and disassociation.
	static uint32_t challenge[IEEE80211_CHALLENGE_LEN / 4];
	for (int i = 0; i < IEEE80211_CHALLENGE_LEN / 4; i++)
		challenge[i] = 0x01020304u * (uint32_t)(i + 1);
	sta->ni_challenge = challenge;
	KT_ASSERT_EQ(ieee80211_send_mgmt(ic, sta, IEEE80211_FC0_SUBTYPE_AUTH, 2), 0);
	emit_sent();
	sta->ni_challenge = nullptr;
	KT_ASSERT_EQ(ieee80211_send_mgmt(ic, sta, IEEE80211_FC0_SUBTYPE_DEAUTH, 7), 0);
	emit_sent();
	KT_ASSERT_EQ(ieee80211_send_mgmt(ic, sta, IEEE80211_FC0_SUBTYPE_DISASSOC, 8), 0);
	emit_sent();

	// 6: a probe request.
	KT_ASSERT_EQ(ieee80211_send_probereq(ic->ic_bss, ic->ic_myaddr,
	    ic->ic_ifp->if_broadcastaddr, ic->ic_ifp->if_broadcastaddr, ic->ic_des_essid,
	    ic->ic_des_esslen, nullptr, 0), 0);
	emit_sent();

	// 7: data under the station's CCMP key.
	struct ieee80211_key *k = &sta->ni_ucastkey;
	KT_ASSERT(ieee80211_crypto_newkey(ic, IEEE80211_CIPHER_AES_CCM,
	    IEEE80211_KEY_XMIT | IEEE80211_KEY_RECV, k) == 1);
	k->wk_keylen = 16;
	memset(k->wk_key, 0x5a, 16);
	KT_ASSERT(ieee80211_crypto_setkey(ic, k, sta->ni_macaddr) == 1);
	m = ieee80211_encap(ic, ether_ip(ic, mac, 0), sta);
	KT_ASSERT(m != nullptr);
	KT_ASSERT(ieee80211_crypto_encap(ic, sta, m) == k);
	emit_chain(m);
	m_freem(m);
	(void)ieee80211_crypto_delkey(ic, k);

	// 8: data under WEP key 2.
	struct ieee80211_key *wk = &ic->ic_crypto.cs_nw_keys[2];
	KT_ASSERT(ieee80211_crypto_newkey(ic, IEEE80211_CIPHER_WEP,
	    IEEE80211_KEY_XMIT | IEEE80211_KEY_RECV, wk) == 1);
	wk->wk_keylen = 13;
	memset(wk->wk_key, 0x33, 13);
	KT_ASSERT(ieee80211_crypto_setkey(ic, wk, ic->ic_myaddr) == 1);
	ic->ic_crypto.cs_def_txkey = 2;
	m = ieee80211_encap(ic, ether_ip(ic, mac, 0), sta);
	KT_ASSERT(m != nullptr);
	KT_ASSERT(ieee80211_crypto_encap(ic, sta, m) == wk);
	emit_chain(m);
	m_freem(m);

	// 9: QoS data, voice, in clear.
	ic->ic_flags &= ~IEEE80211_F_PRIVACY;
	sta->ni_flags |= IEEE80211_NODE_QOS;
	m = ether_ip(ic, mac, 0xb8);
	KT_EXPECT_EQ(ieee80211_classify(ic, m, sta), 0);
	m = ieee80211_encap(ic, m, sta);
	KT_ASSERT(m != nullptr);
	emit_chain(m);
	m_freem(m);
	KT_EXPECT_EQ(nframes, 10);
}
