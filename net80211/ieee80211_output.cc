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
	// An outgoing frame has no receiving interface, so this field carries the node pointer along
	// with the frame. It must be null beforehand, or another owner's value would be lost.
	m->m_pkthdr.rcvif = (struct ifnet *)(void *)ni;
	// From here the queue owns both the mbuf and the node reference, so callers must not free
	// either after this returns.
	IF_ENQUEUE(&ic->ic_mgtq, m);
	if (ifp->if_start != nullptr)
		(*ifp->if_start)(ifp);
}

} // namespace

// Fills the header in place at wh, which must already have room for it. The node serves only for
// its sequence counter, and each call uses up one number, so call it once per frame.
void
ieee80211_send_setup(struct ieee80211com *ic, struct ieee80211_node *ni,
    struct ieee80211_frame *wh, int type, const uint8_t *sa, const uint8_t *da,
    const uint8_t *bssid)
{
	wh->i_fc[0] = (uint8_t)type;
	wh->i_fc[1] = IEEE80211_FC1_DIR_NODS;
	// In data frames the meaning of the three addresses depends on the direction. The first is the
	// radio receiver in each case: the access point from a station, the destination otherwise.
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
		// Management frames keep one address order in every mode and leave both direction bits
		// clear.
		memcpy(wh->i_addr1, da, IEEE80211_ADDR_LEN);
		memcpy(wh->i_addr2, sa, IEEE80211_ADDR_LEN);
		memcpy(wh->i_addr3, bssid, IEEE80211_ADDR_LEN);
	}
	wh->i_dur[0] = wh->i_dur[1] = 0;
	// The low four bits of the field are the fragment number, zero here. Counter 0x123 becomes
	// 0x1230, sent as bytes 30 12; the top four bits of the counter fall off.
	uint16_t seq = (uint16_t)(ni->ni_txseqs[0] << 4);
	wh->i_seq[0] = (uint8_t)seq;
	wh->i_seq[1] = (uint8_t)(seq >> 8);
	ni->ni_txseqs[0]++;
}

// Like the other add routines, writes tag, length and body at frm and returns the next free byte,
// so calls can be chained. The caller provides the room, here len + 2 bytes. A len of 0 still
// yields a two-byte element, which in a probe request asks for any network.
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
	// Clamped to what the basic element may hold. If the limit is 8, a set of 12 sends eight rates
	// here and leaves four for ieee80211_add_xrates.
	int n = rs->rs_nrates > IEEE80211_RATE_SIZE ? (int)IEEE80211_RATE_SIZE : rs->rs_nrates;
	*frm++ = 1;
	*frm++ = (uint8_t)n;
	memcpy(frm, rs->rs_rates, (size_t)n);
	return frm + n;
}

uint8_t *
ieee80211_add_xrates(uint8_t *frm, const struct ieee80211_rateset *rs)
{
	// Returns frm unmoved when the first element held the whole set, so no empty element is sent.
	if (rs->rs_nrates <= IEEE80211_RATE_SIZE)
		return frm;
	int n = rs->rs_nrates - IEEE80211_RATE_SIZE;
	*frm++ = 50;
	*frm++ = (uint8_t)n;
	memcpy(frm, rs->rs_rates + IEEE80211_RATE_SIZE, (size_t)n);
	return frm + n;
}

// Takes its own node reference, so the caller's count is the same after success and after ENOMEM.
int
ieee80211_send_probereq(struct ieee80211_node *ni, const uint8_t *sa, const uint8_t *da,
    const uint8_t *bssid, const uint8_t *ssid, size_t ssidlen, const void *optie,
    size_t optielen)
{
	struct ieee80211com *ic = ni->ni_ic;

	ieee80211_ref_node(ni);
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_NODE, "ieee80211_ref_node (%s:%u) %p<%s> refcnt %d\n",
	    __func__, __LINE__, ni, ether_sprintf(ni->ni_macaddr), ni->ni_refcnt);
	// The 53 bytes cover a 32-byte SSID with its tag and length (34) and 15 rates split over two
	// elements (19). Callers must therefore keep ssidlen within 32.
	size_t len = sizeof(struct ieee80211_frame) + 53 + optielen;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	// A cluster is needed only when the frame outgrows the header mbuf. If that fails, the small
	// mbuf is freed and the common failure path below takes over.
	if (m != nullptr && len > MHLEN && m_clget(m, M_DONTWAIT) == nullptr) {
		m_freem(m);
		m = nullptr;
	}
	if (m == nullptr) {
		ic->ic_stats.is_tx_nobuf++;
		// No frame will carry the reference taken above, so it has to go back here.
		ieee80211_free_node(ni);
		return ENOMEM;
	}
	struct ieee80211_frame *wh = mtod(m, struct ieee80211_frame *);
	// The body is built first, just past the header, and the header is filled in once the body is
	// complete.
	uint8_t *frm = (uint8_t *)&wh[1];
	frm = ieee80211_add_ssid(frm, ssid, (u_int)ssidlen);
	// The rates offered are the ones this device supports on the current channel, not those
	// recorded for the node.
	enum ieee80211_phymode mode = ieee80211_chan2mode(ic, ic->ic_curchan);
	frm = ieee80211_add_rates(frm, &ic->ic_sup_rates[mode]);
	frm = ieee80211_add_xrates(frm, &ic->ic_sup_rates[mode]);
	if (optie != nullptr) {
		memcpy(frm, optie, optielen);
		frm += optielen;
	}
	// Taken from the write pointer, since len was an upper bound and shorter SSIDs or rate sets
	// use less.
	m->m_len = m->m_pkthdr.len = (int)(frm - mtod(m, uint8_t *));
	// mgt_enqueue stores the node in this field, so it must still be free.
	if (m->m_pkthdr.rcvif != nullptr)
		panic("rcvif not null");
	ieee80211_send_setup(ic, ni, wh, IEEE80211_FC0_TYPE_MGT | IEEE80211_FC0_SUBTYPE_PROBE_REQ,
	    sa, da, bssid);
	// A probe request counts as one and as a management frame.
	ni->ni_stats.ns_tx[1]++;
	ni->ni_stats.ns_tx[2]++;
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_DEBUG | 0x20000000,
	    "[%s] send probe req on channel %u\n", ether_sprintf(wh->i_addr1),
	    ieee80211_chan2ieee(ic, ic->ic_curchan));
	mgt_enqueue(ic, ni, m);
	return 0;
}

// Consumes a node reference that the caller took beforehand, unlike ieee80211_send_probereq: on
// success it moves to the queued frame, on ENOMEM it is released here. The caller must not release
// it in either case.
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
	// Clears the duration and sequence fields too; this frame goes out with sequence 0 and does
	// not advance ni_txseqs.
	memset(wh, 0, sizeof(*wh));
	wh->i_fc[0] = IEEE80211_FC0_TYPE_DATA | IEEE80211_FC0_SUBTYPE_NODATA;
	wh->i_fc[1] = IEEE80211_FC1_DIR_NODS;
	memcpy(wh->i_addr1, ni->ni_macaddr, IEEE80211_ADDR_LEN);
	memcpy(wh->i_addr2, ic->ic_myaddr, IEEE80211_ADDR_LEN);
	memcpy(wh->i_addr3, ni->ni_bssid, IEEE80211_ADDR_LEN);
	// The power bit tells an access point that the station is going to sleep, so it is suppressed
	// when this device is the access point.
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

namespace {

constexpr uint8_t wme_info_ie[9] = {221, 7, 0x00, 0x50, 0xf2, 2, 0, 1, 0};

// Capability bits common to probe responses and association requests. Short slot time is left to
// the callers, because the two decide it on different grounds.
uint16_t
own_capinfo(struct ieee80211com *ic)
{
	uint16_t capinfo = ic->ic_opmode == IEEE80211_M_IBSS ? IEEE80211_CAPINFO_IBSS :
	    IEEE80211_CAPINFO_ESS;
	if (ic->ic_flags & IEEE80211_F_PRIVACY)
		capinfo |= IEEE80211_CAPINFO_PRIVACY;
	// The current channel may be unset or the any-channel marker, and neither may be dereferenced,
	// so both tests come before the flag is read.
	if ((ic->ic_flags & IEEE80211_F_SHPREAMBLE) && ic->ic_curchan != nullptr &&
	    ic->ic_curchan != IEEE80211_CHAN_ANYC &&
	    (ic->ic_curchan->ic_flags & IEEE80211_CHAN_2GHZ))
		capinfo |= IEEE80211_CAPINFO_SHORT_PREAMBLE;
	return capinfo;
}

// Stores the low byte first, as 802.11 requires: 0x1234 becomes 34 12. Writing bytes also allows
// the odd addresses that elements of odd length leave behind. Bits above 16 are dropped.
inline uint8_t *
put16(uint8_t *frm, u_int v)
{
	frm[0] = (uint8_t)v;
	frm[1] = (uint8_t)(v >> 8);
	return frm + 2;
}

// A private mark on the mbuf by which ieee80211_send_mgmt asks mgmt_output to set the protected
// bit.
enum : int { MGT_ENCRYPT = M_LINK0 };

// Room for len bytes in front, in place when the first buffer has it.
struct mbuf *
prepend_room(struct mbuf *m, int len)
{
	if (M_LEADINGSPACE(m) >= len) {
		m->m_data = (char *)m->m_data - len;
		m->m_len += len;
	} else {
		// m_prepend frees the whole chain when it fails, so a null result means that m is gone and
		// must not be freed again.
		m = m_prepend(m, len, M_DONTWAIT);
		if (m == nullptr)
			return nullptr;
	}
	// Neither branch has touched the packet length, so it is raised here for both.
	if (m->m_flags & M_PKTHDR)
		m->m_pkthdr.len += len;
	return m;
}

// Takes over both the mbuf and the node reference, whatever the result. It puts the header before
// a finished body, queues the frame and, for a nonzero timer, starts the wait for a reply.
int
mgmt_output(struct ieee80211com *ic, struct ieee80211_node *ni, struct mbuf *m, int type,
    int timer)
{
	m = prepend_room(m, sizeof(struct ieee80211_frame));
	if (m == nullptr) {
		// The mbuf was already freed by the failed prepend; the reference is what remains to be
		// returned.
		ieee80211_free_node(ni);
		return ENOMEM;
	}
	struct ieee80211_frame *wh = mtod(m, struct ieee80211_frame *);
	ieee80211_send_setup(ic, ni, wh, IEEE80211_FC0_TYPE_MGT | type, ic->ic_myaddr,
	    ni->ni_macaddr, ni->ni_bssid);
	// The mark is cleared before queueing so that this private use of the flag does not reach the
	// driver. The header bit set below only announces protection; the body is not encrypted here.
	if ((m->m_flags & MGT_ENCRYPT) && ni->ni_challenge != nullptr) {
		m->m_flags &= ~MGT_ENCRYPT;
		IEEE80211_DPRINTF(ic, 0x00400000, "[%s] encrypting frame (%s)\n",
		    ether_sprintf(wh->i_addr1), "ieee80211_mgmt_output");
		wh->i_fc[1] |= IEEE80211_FC1_WEP;
	}
	if (ieee80211_msg(ic, 0x20000000) ||
	    (ieee80211_msg(ic, IEEE80211_MSG_DEBUG) &&
		(type != IEEE80211_FC0_SUBTYPE_PROBE_RESP || ic->ic_opmode == IEEE80211_M_IBSS)))
		printf("[%s] send %s on channel %u\n", ether_sprintf(wh->i_addr1),
		    ieee80211_mgt_subtype_name[(type & IEEE80211_FC0_SUBTYPE_MASK) >> 4],
		    ieee80211_chan2ieee(ic, ic->ic_curchan));
	ni->ni_stats.ns_tx[2]++;
	mgt_enqueue(ic, ni, m);
	// if_timer is the interface watchdog's countdown in seconds and 0 means off, so storing
	// ic_mgt_timer alone would not start the watchdog.
	if (timer) {
		ic->ic_mgt_timer = (uint32_t)timer;
		ic->ic_ifp->if_timer = 1;
	}
	return 0;
}

} // namespace

// Writes 26 bytes: eight of fixed head, two of its own, and four for each of the four access
// categories.
uint8_t *
ieee80211_add_wme_param(uint8_t *frm, const struct ieee80211_wme_state *wme)
{
	static const uint8_t head[] = { 221, 24, 0x00, 0x50, 0xf2, 2, 1, 1 };
	memcpy(frm, head, sizeof(head));
	frm += sizeof(head);
	*frm++ = wme->wme_bssChanParams.cap_info;
	*frm++ = 0;
	for (int ac = 0; ac < 4; ac++) {
		// The first byte packs AIFSN in the low four bits, the admission bit at 0x10 and the
		// category from bit 5: AIFSN 3, no admission control, category 2 gives 0x43. The second
		// packs the two window exponents: 4 and 10 give 0xa4.
		const struct wmeParams *p = &wme->wme_bssChanParams.cap_wmeParams[ac];
		*frm++ = (uint8_t)((p->aifsn & 0x0f) | (p->acm ? 0x10 : 0) | (ac << 5));
		*frm++ = (uint8_t)((p->logcwmin & 0x0f) | (p->logcwmax << 4));
		*frm++ = p->txopLimit;
		*frm++ = 0;
	}
	return frm;
}

namespace {

// Suites by cipher number; a zero suite stands for a cipher with none.
void
cipher_suite(uint8_t *suite, const uint8_t *oui, u_int cipher)
{
	uint8_t type;
	switch (cipher) {
	// Type 1 is the short WEP key. add_rsn_fields handles the long one before it gets here.
	case IEEE80211_CIPHER_WEP:
		type = 1;
		break;
	case IEEE80211_CIPHER_TKIP:
		type = 2;
		break;
	case IEEE80211_CIPHER_AES_CCM:
		type = 4;
		break;
	// Type 0 still carries the OUI, unlike the default case, which clears the whole suite.
	case IEEE80211_CIPHER_NONE:
		type = 0;
		break;
	default:
		memset(suite, 0, 4);
		return;
	}
	memcpy(suite, oui, 3);
	suite[3] = type;
}

uint8_t *
put_suite(uint8_t *frm, const uint8_t *oui, uint8_t type)
{
	memcpy(frm, oui, 3);
	frm[3] = type;
	return frm + 4;
}

// The fields RSN and WPA elements share, from the group suite on.
uint8_t *
add_rsn_fields(uint8_t *frm, const uint8_t *oui, const struct ieee80211_rsnparms *rsn)
{
	// The cipher number does not tell the WEP key sizes apart, so the length does: 13 bytes select
	// suite type 5, 5 bytes fall through to type 1.
	if (rsn->rsn_mcastcipher == IEEE80211_CIPHER_WEP && rsn->rsn_mcastkeylen > 12)
		frm = put_suite(frm, oui, 5);
	else {
		cipher_suite(frm, oui, rsn->rsn_mcastcipher);
		frm += 4;
	}
	// The count precedes its list but is known only afterwards, so two bytes are skipped here and
	// filled in once the suites are written. The key management list below does the same.
	uint8_t *count = frm;
	frm += 2;
	int n = 0;
	if (rsn->rsn_ucastcipherset & (1u << IEEE80211_CIPHER_AES_CCM)) {
		frm = put_suite(frm, oui, 4);
		n++;
	}
	if (rsn->rsn_ucastcipherset & (1u << IEEE80211_CIPHER_TKIP)) {
		frm = put_suite(frm, oui, 2);
		n++;
	}
	put16(count, (u_int)n);
	count = frm;
	frm += 2;
	n = 0;
	// With both ciphers and both key managements set, this routine writes 4 + 10 + 10 = 24 bytes.
	if (rsn->rsn_keymgmtset & WPA_ASE_8021X_UNSPEC) {
		frm = put_suite(frm, oui, 1);
		n++;
	}
	if (rsn->rsn_keymgmtset & WPA_ASE_8021X_PSK) {
		frm = put_suite(frm, oui, 2);
		n++;
	}
	put16(count, (u_int)n);
	return frm;
}

// Bounds an element's body without tag and length. The longest body built below is 32 bytes: 4 of
// OUI and type, 2 of version, 24 of shared fields and 2 of capabilities.
constexpr size_t WPA_IE_MAX = 100;

} // namespace

// Describes the BSS's own parameters, not those of the peer being answered. With both flags set it
// writes the RSN element first and the WPA element after it.
uint8_t *
ieee80211_add_wpa(uint8_t *frm, struct ieee80211com *ic)
{
	static const uint8_t rsn_oui[3] = { 0x00, 0x0f, 0xac };
	static const uint8_t wpa_oui[3] = { 0x00, 0x50, 0xf2 };
	const struct ieee80211_rsnparms *rsn = &ic->ic_bss->ni_rsn;
	// Callers must test these two flags first, as the probe response does; with neither set there
	// is nothing to announce.
	if ((ic->ic_flags & (IEEE80211_F_WPA1 | IEEE80211_F_WPA2)) == 0)
		panic("no WPA/RSN!");
	if (ic->ic_flags & IEEE80211_F_WPA2) {
		uint8_t *ie = frm;
		*frm++ = 48;
		// Leaves the length byte open until the body has been written.
		frm++;
		frm = put16(frm, 1);
		frm = add_rsn_fields(frm, rsn_oui, rsn);
		frm = put16(frm, rsn->rsn_caps);
		// The tag and length bytes do not count. One cipher and one key management give 2 + 4 + 6
		// + 6 + 2 = 20.
		const u_int len = (u_int)(frm - ie) - 2;
		if (len > WPA_IE_MAX)
			panic("RSN IE too big, %u > %zu", len, WPA_IE_MAX);
		ie[1] = (uint8_t)len;
	}
	if (ic->ic_flags & IEEE80211_F_WPA1) {
		uint8_t *ie = frm;
		*frm++ = 221;
		frm++;
		// WPA travels in a vendor element, so an OUI and type must come before the version, which
		// the RSN element does without.
		frm = put_suite(frm, wpa_oui, 1);
		frm = put16(frm, 1);
		frm = add_rsn_fields(frm, wpa_oui, rsn);
		// Capabilities are optional in this element, so values 0 and 1 are left out and the body
		// is two bytes shorter. The RSN element above writes them in any case.
		if (rsn->rsn_caps > 1)
			frm = put16(frm, rsn->rsn_caps);
		const u_int len = (u_int)(frm - ie) - 2;
		if (len > WPA_IE_MAX)
			panic("WPA IE too big, %u > %zu", len, WPA_IE_MAX);
		ie[1] = (uint8_t)len;
	}
	return frm;
}

// Writes three bytes. With a non-ERP station present and protection on, but no Barker flag, the
// value is 0x01 | 0x02 = 0x03.
uint8_t *
ieee80211_add_erp(uint8_t *frm, struct ieee80211com *ic)
{
	uint8_t erp = 0;
	*frm++ = 42;
	*frm++ = 1;
	if (ic->ic_nonerpsta != 0)
		erp |= 0x01;
	if (ic->ic_flags & IEEE80211_F_USEPROT)
		erp |= 0x02;
	if (ic->ic_flags & IEEE80211_F_USEBARKER)
		erp |= 0x04;
	*frm++ = erp;
	return frm;
}

// Builds the body for one subtype and passes it to mgmt_output for header and queueing. The
// meaning of arg depends on type: status and sequence number for authentication, a reason for
// deauthentication and disassociation, a status for association responses; probe responses and
// association requests ignore it.
int
ieee80211_send_mgmt(struct ieee80211com *ic, struct ieee80211_node *ni, int type, int arg)
{
	struct mbuf *m;
	uint8_t *frm;
	int timer = 0;
	uint16_t capinfo;

	if (ni == nullptr)
		panic("null node");
	// This reference ends up with the queued frame, and each error return gives it back, so the
	// caller keeps its own in either case.
	ieee80211_ref_node(ni);

	switch (type) {
	case IEEE80211_FC0_SUBTYPE_PROBE_RESP: {
		bool wpa = (ic->ic_flags & (IEEE80211_F_WPA1 | IEEE80211_F_WPA2)) != 0;
		// Without security elements the body needs at most 105 bytes: 12 fixed, 34 SSID, 19 rates,
		// 7 hopping, 4 IBSS, 3 ERP and 26 WME. The RSN and WPA elements get 200 more.
		m = ieee80211_getmgtframe(&frm, wpa ? 307 : 107);
		if (m == nullptr)
			goto nobuf;
		// The timestamp field comes first in the body and is left zero here.
		memset(frm, 0, 8);
		frm += 8;
		frm = put16(frm, ic->ic_bss->ni_intval);
		capinfo = own_capinfo(ic);
		if (ic->ic_flags & IEEE80211_F_SHSLOT)
			capinfo |= IEEE80211_CAPINFO_SHORT_SLOTTIME;
		frm = put16(frm, capinfo);
		frm = ieee80211_add_ssid(frm, ic->ic_bss->ni_essid, ic->ic_bss->ni_esslen);
		// The rates are those recorded for the peer, while the interval and SSID come from the BSS
		// node.
		frm = ieee80211_add_rates(frm, &ni->ni_rates);
		if (ic->ic_phytype == IEEE80211_T_FH) {
			// One channel number is split into hop set and pattern: 165 gives set 165 / 80 + 1 = 3
			// and pattern 165 % 80 = 5.
			u_int chan = ieee80211_chan2ieee(ic, ic->ic_curchan);
			*frm++ = 2;
			*frm++ = 5;
			frm = put16(frm, ni->ni_fhdwell);
			*frm++ = (uint8_t)(chan / 80 + 1);
			*frm++ = (uint8_t)(chan % 80);
			*frm++ = ni->ni_fhindex;
		} else {
			*frm++ = 3;
			*frm++ = 1;
			*frm++ = (uint8_t)ieee80211_chan2ieee(ic, ic->ic_curchan);
		}
		if (ic->ic_opmode == IEEE80211_M_IBSS) {
			*frm++ = 6;
			*frm++ = 2;
			*frm++ = 0;
			*frm++ = 0;
		}
		if (ic->ic_flags & (IEEE80211_F_WPA1 | IEEE80211_F_WPA2))
			frm = ieee80211_add_wpa(frm, ic);
		if (ic->ic_curmode == IEEE80211_MODE_11G)
			frm = ieee80211_add_erp(frm, ic);
		frm = ieee80211_add_xrates(frm, &ni->ni_rates);
		if (ic->ic_flags & IEEE80211_F_WME)
			frm = ieee80211_add_wme_param(frm, &ic->ic_wme);
		break;
	}
	case IEEE80211_FC0_SUBTYPE_AUTH: {
		// arg holds the status in its upper half and the sequence number in its lower: 0x000d0002
		// is status 13 in frame 2. The cast comes before the shift so that a large status is not
		// sign-extended.
		u_int status = (u_int)arg >> 16;
		u_int seq = (u_int)arg & 0xffff;
		// Two separate questions: has_challenge says this is a shared-key exchange, challenge says
		// the text is to be sent. A refusal in frame 2 still names the shared-key algorithm but
		// carries no text.
		bool has_challenge = (seq == 2 || seq == 3) && ni->ni_challenge != nullptr;
		bool challenge = has_challenge && status == 0;
		m = ieee80211_getmgtframe(&frm, challenge ? 6 + 2 + IEEE80211_CHALLENGE_LEN : 6);
		if (m == nullptr)
			goto nobuf;
		u_int alg;
		// Open authentication ends after two frames, so a later one must be shared key. Frame 1
		// follows the mode of the BSS, and frame 2 without a stored challenge answers an open
		// request.
		if (has_challenge || seq > 2)
			alg = 1;
		else if (seq == 1 && ic->ic_bss->ni_authmode == IEEE80211_AUTH_SHARED)
			alg = 1;
		else
			alg = 0;
		frm = put16(frm, alg);
		frm = put16(frm, seq);
		frm = put16(frm, status);
		if (challenge) {
			*frm++ = 16;
			*frm++ = IEEE80211_CHALLENGE_LEN;
			memcpy(frm, ni->ni_challenge, IEEE80211_CHALLENGE_LEN);
			frm += IEEE80211_CHALLENGE_LEN;
			// Frame 3 returns the challenge under the WEP key, which proves knowledge of it. Frame
			// 2 must stay in clear, so it gets no mark.
			if (seq == 3) {
				IEEE80211_DPRINTF(ic, 0x00400000, "[%s] request encrypt frame (%s)\n",
				    ether_sprintf(ni->ni_macaddr), __func__);
				m->m_flags |= MGT_ENCRYPT;
			}
		}
		if (status == 0)
			ni->ni_stats.ns_tx[3]++;
		else
			ni->ni_stats.ns_tx[4]++;
		// A station awaits the next frame of the exchange; in other modes no timer is started.
		if (ic->ic_opmode == IEEE80211_M_STA)
			timer = 5;
		break;
	}
	case IEEE80211_FC0_SUBTYPE_DEAUTH:
		IEEE80211_DPRINTF(ic, 0x00400000, "[%s] send station deauthenticate (reason %d)\n",
		    ether_sprintf(ni->ni_macaddr), arg);
		m = ieee80211_getmgtframe(&frm, 2);
		if (m == nullptr)
			goto nobuf;
		frm = put16(frm, (u_int)arg);
		ni->ni_stats.ns_tx[5]++;
		ni->ni_stats.ns_tx[6] = (uint32_t)arg;
		// Reached only once a buffer has been obtained, so after ENOMEM the node's authorization
		// is unchanged.
		ieee80211_node_unauthorize(ni);
		break;
	case IEEE80211_FC0_SUBTYPE_ASSOC_REQ:
	case IEEE80211_FC0_SUBTYPE_REASSOC_REQ:
		// The 72 bytes are 4 fixed, 6 for the current access point, 34 SSID, 19 rates and 9 for
		// the WME element. The optional elements come on top.
		m = ieee80211_getmgtframe(&frm, 72u + ic->ic_opt_ie_len);
		if (m == nullptr)
			goto nobuf;
		capinfo = own_capinfo(ic);
		// Short slot is claimed only if the access point announced it and this device can do it.
		if ((ni->ni_capinfo & IEEE80211_CAPINFO_SHORT_SLOTTIME) &&
		    (ic->ic_caps & IEEE80211_C_SHSLOT))
			capinfo |= IEEE80211_CAPINFO_SHORT_SLOTTIME;
		frm = put16(frm, capinfo);
		frm = put16(frm, ic->ic_lintval);
		// Only a reassociation names the current access point, and its address must precede the
		// SSID.
		if (type == IEEE80211_FC0_SUBTYPE_REASSOC_REQ) {
			memcpy(frm, ic->ic_bss->ni_bssid, IEEE80211_ADDR_LEN);
			frm += IEEE80211_ADDR_LEN;
		}
		frm = ieee80211_add_ssid(frm, ni->ni_essid, ni->ni_esslen);
		frm = ieee80211_add_rates(frm, &ni->ni_rates);
		frm = ieee80211_add_xrates(frm, &ni->ni_rates);
		if ((ic->ic_flags & IEEE80211_F_WME) && ni->ni_wme_ie != nullptr) {
			memcpy(frm, wme_info_ie, sizeof(wme_info_ie));
			frm += sizeof(wme_info_ie);
		}
		if (ic->ic_opt_ie != nullptr) {
			memcpy(frm, ic->ic_opt_ie, ic->ic_opt_ie_len);
			frm += ic->ic_opt_ie_len;
		}
		timer = 5;
		break;
	case IEEE80211_FC0_SUBTYPE_ASSOC_RESP:
	case IEEE80211_FC0_SUBTYPE_REASSOC_RESP:
		// Enough for 6 fixed bytes, 19 of rates and 26 of WME parameters.
		m = ieee80211_getmgtframe(&frm, 51);
		if (m == nullptr)
			goto nobuf;
		capinfo = IEEE80211_CAPINFO_ESS;
		if (ic->ic_flags & IEEE80211_F_PRIVACY)
			capinfo |= IEEE80211_CAPINFO_PRIVACY;
		if ((ic->ic_flags & IEEE80211_F_SHPREAMBLE) && ic->ic_curchan != nullptr &&
		    (ic->ic_curchan->ic_flags & IEEE80211_CHAN_2GHZ))
			capinfo |= IEEE80211_CAPINFO_SHORT_PREAMBLE;
		if (ic->ic_flags & IEEE80211_F_SHSLOT)
			capinfo |= IEEE80211_CAPINFO_SHORT_SLOTTIME;
		frm = put16(frm, capinfo);
		frm = put16(frm, (u_int)arg);
		// The association ID means something only on success, so a refusal sends zero in its place
		// to keep the layout.
		if (arg == IEEE80211_STATUS_SUCCESS) {
			frm = put16(frm, ni->ni_associd);
			ni->ni_stats.ns_tx[7]++;
		} else {
			frm = put16(frm, 0);
			ni->ni_stats.ns_tx[8]++;
		}
		frm = ieee80211_add_rates(frm, &ni->ni_rates);
		frm = ieee80211_add_xrates(frm, &ni->ni_rates);
		if ((ic->ic_flags & IEEE80211_F_WME) && ni->ni_wme_ie != nullptr)
			frm = ieee80211_add_wme_param(frm, &ic->ic_wme);
		break;
	case IEEE80211_FC0_SUBTYPE_DISASSOC:
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC, "[%s] send station disassociate (reason %d)\n",
		    ether_sprintf(ni->ni_macaddr), arg);
		m = ieee80211_getmgtframe(&frm, 2);
		if (m == nullptr)
			goto nobuf;
		frm = put16(frm, (u_int)arg);
		ni->ni_stats.ns_tx_more[0]++;
		ni->ni_stats.ns_tx_more[1] = (uint32_t)arg;
		break;
	default:
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_ANY, "[%s] invalid mgmt frame type %u\n",
		    ether_sprintf(ni->ni_macaddr), type);
		ic->ic_stats.is_tx_unknownmgt++;
		// No buffer has been allocated for an unknown type, so returning the reference is the
		// whole cleanup.
		ieee80211_free_node(ni);
		return EINVAL;
	}
	// Covers the body alone; prepend_room adds the header's bytes later.
	m->m_pkthdr.len = m->m_len = (int)(frm - mtod(m, uint8_t *));
	return mgmt_output(ic, ni, m, type, timer);
nobuf:
	ic->ic_stats.is_tx_nobuf++;
	ieee80211_free_node(ni);
	return ENOMEM;
}

// Data output: access categories, and Ethernet frames made 802.11 frames,
// protected and fragmented.

namespace {

// Output state kept in the mbuf's link flags. The access category takes bits 13 and 14, so
// category 2 is stored as 0x4000. ieee80211_classify writes it and ieee80211_encap reads it back.
// The fragment marks go on by piece: M_FRAG_MARK on each, M_FIRSTFRAG_MARK on the head alone.
enum : int {
	M_AC_SHIFT = 13,
	M_AC_MASK = 0x6000,
	M_MORE_DATA_OUT = M_LINK3,
	M_FRAG_MARK = M_LINK4,
	M_FIRSTFRAG_MARK = M_LINK5,
	M_NOFRAG_MARK = M_LINK6,
	ETHERTYPE_PAE_OUT = 0x888e,
};

// Indexed by access category. prio_to_ac turns each of these TIDs back into the category it came
// from, so the two must be changed together.
constexpr int ac_tid[4] = {0, 1, 5, 6};

inline int
prio_to_ac(int prio)
{
	switch (prio) {
	case 6:
	case 7:
		return WME_AC_VO;
	case 4:
	case 5:
		return WME_AC_VI;
	case 1:
	case 2:
		return WME_AC_BK;
	}
	// Priorities 0 and 3 end up here, as does a value outside 0 to 7.
	return WME_AC_BE;
}

// An unset key is not a null pointer but one whose cipher is the shared no-op entry, so comparing
// addresses is enough.
inline bool
key_is_none(const struct ieee80211_key *k)
{
	return k->wk_cipher == &ieee80211_cipher_none;
}

// Room for need bytes in front of the Ethernet header's 14 bytes.
struct mbuf *
mbuf_adjust(struct ieee80211com *ic, int need, struct mbuf *m)
{
	// On success the Ethernet header is contiguous in the first mbuf with need bytes free before
	// it. On failure m has been freed and null is returned.
	if (M_LEADINGSPACE(m) >= need)
		return m;
	struct mbuf *n = m_gethdr(M_DONTWAIT, MT_DATA);
	if (n == nullptr) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_OUTPUT, "%s: cannot expand storage\n",
		    "ieee80211_mbuf_adjust");
		ic->ic_stats.is_tx_nobuf++;
		m_freem(m);
		return nullptr;
	}
	if (need + (int)sizeof(struct ether_header) > MHLEN)
		panic("not enough room, need %u got %zu\n", (u_int)need, (size_t)MHLEN);
	// This resets the data pointer of n to the start of its buffer, so it must come before the
	// shift that opens the gap.
	m_move_pkthdr(n, m);
	n->m_data = (char *)n->m_data + need;
	memcpy(mtod(n, void *), mtod(m, void *), sizeof(struct ether_header));
	n->m_len = sizeof(struct ether_header);
	// The header now lives in n, so the old mbuf gives up its copy. The lengths still add up to
	// the same total, and the packet length needs no change.
	m->m_data = (char *)m->m_data + sizeof(struct ether_header);
	m->m_len -= (int)sizeof(struct ether_header);
	n->m_next = m;
	return n;
}

} // namespace

// Returns 0 with the category stored in the mbuf flags, or 1 when the frame does not belong to the
// node's VLAN. It does not free m in either case. The Ethernet header must be contiguous in the
// first mbuf.
int
ieee80211_classify(struct ieee80211com *ic, struct mbuf *m, struct ieee80211_node *ni)
{
	int v_wme_ac = 0, d_wme_ac = 0, ac;
	if ((ni->ni_flags & IEEE80211_NODE_QOS) == 0) {
		ac = WME_AC_BE;
		goto done;
	}
	// A node bound to a VLAN accepts only frames tagged with the same 12-bit ID. The priority is
	// taken from ni_vlan: 0xa005 means VLAN 5 with priority 5, which is video.
	if (ni->ni_vlan != 0) {
		struct m_tag *mtag = m_tag_find(m, PACKET_TAG_VLAN, nullptr);
		if (mtag == nullptr) {
			ni->ni_stats.ns_tx_more[2]++;
			return 1;
		}
		// The tag's value lies directly behind its header.
		u_int tag = *(u_int *)(mtag + 1);
		if ((tag & 0xfff) != (ni->ni_vlan & 0xfff)) {
			ni->ni_stats.ns_tx_more[3]++;
			return 1;
		}
		v_wme_ac = prio_to_ac((ni->ni_vlan >> 13) & 7);
	}
	{
		const uint8_t *eh = mtod(m, const uint8_t *);
		uint16_t type = (uint16_t)(eh[12] << 8 | eh[13]);
		ac = v_wme_ac;
		// The TOS byte is the second of the IP header, at offset 15, so 16 bytes must be present.
		// It is copied out with m_copydata because the IP header may sit in the next mbuf.
		if (type == ETHERTYPE_IP && m->m_pkthdr.len >= 14 + 2) {
			uint8_t tos;
			m_copydata(m, 14 + 1, 1, &tos);
			// The whole byte is compared, not just its precedence bits, so a value outside these
			// lists counts as best effort.
			switch (tos) {
			case 0x08:
			case 0x20:
				d_wme_ac = WME_AC_BK;
				break;
			case 0x28:
			case 0xa0:
				d_wme_ac = WME_AC_VI;
				break;
			case 0x30:
			case 0xe0:
			case 0x88:
			case 0xb8:
				d_wme_ac = WME_AC_VO;
				break;
			default:
				d_wme_ac = WME_AC_BE;
				break;
			}
			// The larger number wins, and background (1) is above best effort (0). A background
			// TOS thus moves a best-effort frame to background, while a best-effort TOS leaves a
			// background VLAN priority alone.
			if (d_wme_ac > ac)
				ac = d_wme_ac;
		}
	}
	// A station may not use a category that requires admission, so it steps down until it finds an
	// open one: with voice and video both closed, voice goes to video and then to best effort.
	// Background ends the loop even if it is closed itself.
	if (ic->ic_opmode == IEEE80211_M_STA) {
		static const int acmap[4] = {WME_AC_BK, WME_AC_BE, WME_AC_BE, WME_AC_VI};
		while (ac != WME_AC_BK && ic->ic_wme.wme_params[ac].acm)
			ac = acmap[ac];
	}
done:
	// The old category is cleared first, or bits left by an earlier pass would mix with the new
	// ones.
	m->m_flags = (m->m_flags & ~M_AC_MASK) | (ac << M_AC_SHIFT);
	return 0;
}

// Turns an Ethernet frame into an 802.11 data frame, or into several fragments linked through
// m_nextpkt. It consumes m: a null return means the frame is already freed. The node reference
// stays with the caller. Cipher choice, header, MIC and fragmentation run in that order because
// each step depends on the one before.
struct mbuf *
ieee80211_encap(struct ieee80211com *ic, struct mbuf *m, struct ieee80211_node *ni)
{
	struct ether_header eh;
	struct ieee80211_key *key = nullptr;
	bool eapol;

	if (m->m_len < (int)sizeof(struct ether_header))
		panic("no ethernet header!");
	// Copied out because its bytes in the mbuf are soon overwritten by the LLC header, while the
	// addresses are needed later.
	memcpy(&eh, mtod(m, void *), sizeof(eh));
	uint16_t etype = (uint16_t)(((const uint8_t *)&eh.ether_type)[0] << 8 |
	    ((const uint8_t *)&eh.ether_type)[1]);
	eapol = etype == ETHERTYPE_PAE_OUT;

	if (ic->ic_flags & IEEE80211_F_PRIVACY) {
		// A station's frames all go to the access point first, even those for a group, so its
		// pairwise key fits them. In other modes group frames go directly to many receivers and
		// need the default key.
		if (ic->ic_opmode == IEEE80211_M_STA || !IEEE80211_IS_MULTICAST(eh.ether_dhost)) {
			if (!key_is_none(&ni->ni_ucastkey))
				key = &ni->ni_ucastkey;
		}
		if (key == nullptr) {
			uint16_t ix = ic->ic_crypto.cs_def_txkey;
			// The index is tested before it is used, since the none value is no valid slot.
			if (ix != IEEE80211_KEYIX_NONE && !key_is_none(&ic->ic_crypto.cs_nw_keys[ix]))
				key = &ic->ic_crypto.cs_nw_keys[ix];
		}
		// EAPOL goes out in clear until keys exist, and uncounted.
		if (key == nullptr && !eapol) {
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO,
			    "[%s] no default transmit key (%s) deftxkey %u\n",
			    ether_sprintf(eh.ether_dhost), "ieee80211_encap", ic->ic_crypto.cs_def_txkey);
			ic->ic_stats.is_tx_nodefkey++;
			m_freem(m);
			return nullptr;
		}
	}
	// EAPOL frames get a plain header even for QoS peers, and so also use sequence slot 0.
	bool qos = (ni->ni_flags & IEEE80211_NODE_QOS) && !eapol;
	int hdrsize = qos ? 26 : 24;
	// Padding lifts the 26-byte QoS header to 28, and 24 stays as it is.
	if (ic->ic_flags & IEEE80211_F_DATAPAD)
		hdrsize = roundup(hdrsize, 4);
	int chdr = key != nullptr ? (int)key->wk_cipher->ic_header : 0;
	// Asks for the room of all headers at once, less the 14 Ethernet bytes that are reused. A
	// padded QoS header with an 8-byte cipher header needs 28 + 8 + 8 - 14 = 30.
	m = mbuf_adjust(ic, hdrsize + chdr + 8 - (int)sizeof(struct ether_header), m);
	if (m == nullptr)
		return nullptr;
	// Software encryption works in place: storage shared with another
	// owner (a socket buffer's cluster) must be copied first, or that
	// owner's bytes are encrypted too. Otherwise only the bytes turned
	// into the LLC header are written here.
	{
		const bool swcrypt = key != nullptr && (key->wk_flags & IEEE80211_KEY_SWCRYPT);
		int error = 0;
		if (swcrypt)
			error = m_makewritable(&m, 0, m->m_pkthdr.len, M_DONTWAIT);
		else if (m->m_len >= (int)sizeof(struct ether_header))
			error = m_makewritable(&m, 0, (int)sizeof(struct ether_header), M_DONTWAIT);
		if (error != 0) {
			m_freem(m);
			return nullptr;
		}
	}
	// Drops six of the 14 bytes, and the eight that remain become the LLC/SNAP header in place.
	// The type field already sits in its last two bytes.
	m_adj(m, (int)sizeof(struct ether_header) - 8);
	uint8_t *llc = mtod(m, uint8_t *);
	llc[0] = llc[1] = 0xaa;
	llc[2] = 0x03;
	llc[3] = llc[4] = llc[5] = 0;
	memcpy(llc + 6, &eh.ether_type, 2);
	// Taken before the 802.11 header is added, so the byte statistic counts the LLC header and
	// payload.
	int datalen = m->m_pkthdr.len;

	// On failure m_prepend has freed the chain, so there is nothing to free here. On success the
	// packet length is raised below for both branches.
	if (M_LEADINGSPACE(m) < hdrsize) {
		m = m_prepend(m, hdrsize, M_DONTWAIT);
		if (m == nullptr) {
			ic->ic_stats.is_tx_nobuf++;
			return nullptr;
		}
	} else {
		m->m_data = (char *)m->m_data - hdrsize;
		m->m_len += hdrsize;
	}
	m->m_pkthdr.len += hdrsize;
	struct ieee80211_frame *wh = mtod(m, struct ieee80211_frame *);
	// Also clears the duration and any padding after the QoS field.
	memset(wh, 0, (size_t)hdrsize);
	wh->i_fc[0] = IEEE80211_FC0_TYPE_DATA;
	switch (ic->ic_opmode) {
	case IEEE80211_M_STA:
		wh->i_fc[1] = IEEE80211_FC1_DIR_TODS;
		memcpy(wh->i_addr1, ni->ni_bssid, 6);
		memcpy(wh->i_addr2, eh.ether_shost, 6);
		memcpy(wh->i_addr3, eh.ether_dhost, 6);
		break;
	case IEEE80211_M_IBSS:
	case IEEE80211_M_AHDEMO:
		memcpy(wh->i_addr1, eh.ether_dhost, 6);
		memcpy(wh->i_addr2, eh.ether_shost, 6);
		memcpy(wh->i_addr3, ic->ic_bss->ni_bssid, 6);
		break;
	case IEEE80211_M_HOSTAP:
		wh->i_fc[1] = IEEE80211_FC1_DIR_FROMDS;
		memcpy(wh->i_addr1, eh.ether_dhost, 6);
		memcpy(wh->i_addr2, ni->ni_bssid, 6);
		memcpy(wh->i_addr3, eh.ether_shost, 6);
		break;
	default:
		m_freem(m);
		return nullptr;
	}
	if (m->m_flags & M_MORE_DATA_OUT)
		wh->i_fc[1] |= IEEE80211_FC1_MORE_DATA;
	int tid = 0;
	if (qos) {
		// Relies on ieee80211_classify having run on this mbuf; flag bits left at zero mean best
		// effort.
		int ac = (m->m_flags & M_AC_MASK) >> M_AC_SHIFT;
		tid = ac_tid[ac];
		// The QoS control field directly follows the three-address header, at offset 24, and any
		// padding comes after it.
		uint8_t *qosp = (uint8_t *)wh + 24;
		qosp[0] = (uint8_t)tid;
		if (ic->ic_wme.wme_params[ac].noackPolicy)
			qosp[0] |= 0x20;
		qosp[1] = 0;
		wh->i_fc[0] |= IEEE80211_FC0_SUBTYPE_QOS;
	}
	// QoS frames count per TID. Others share slot 0 with TID 0 and the management frames.
	uint16_t seq = (uint16_t)(ni->ni_txseqs[tid] << 4);
	ni->ni_txseqs[tid]++;
	wh->i_seq[0] = (uint8_t)seq;
	wh->i_seq[1] = (uint8_t)(seq >> 8);

	// The length here includes the 802.11 header but no cipher bytes. Group frames stay whole,
	// because fragments need acknowledgements that a group does not send.
	bool txfrag = m->m_pkthdr.len > ic->ic_fragthreshold &&
	    !IEEE80211_IS_MULTICAST(wh->i_addr1) && (m->m_flags & M_NOFRAG_MARK) == 0;

	if (key != nullptr) {
		bool protect = true;
		// EAPOL is encrypted only under WPA with a pairwise key in place. During an access point's
		// first handshake the key found above may be the group key, which the station does not
		// have yet, so the frame goes in clear.
		if (eapol) {
			bool wpa = (ic->ic_flags & (IEEE80211_F_WPA1 | IEEE80211_F_WPA2)) != 0;
			bool pairwise = ic->ic_opmode == IEEE80211_M_STA ? !key_is_none(key) :
			    !key_is_none(&ni->ni_ucastkey);
			protect = wpa && pairwise;
		}
		if (protect) {
			wh->i_fc[1] |= IEEE80211_FC1_WEP;
			// The MIC covers the frame as a whole, so it has to be added before the frame is cut
			// into fragments. It may lengthen the frame, which is why the length is read again
			// below.
			if (key->wk_cipher->ic_miclen != 0 &&
			    !(*key->wk_cipher->ic_enmic)(key, m, txfrag)) {
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_OUTPUT, "[%s] enmic failed, discard frame\n",
				    ether_sprintf(eh.ether_dhost));
				ic->ic_stats.is_tx_enmicfail++;
				m_freem(m);
				return nullptr;
			}
		} else {
			// With the key dropped, the fragments reserve no room for a cipher header.
			key = nullptr;
		}
	}
	if (txfrag) {
		int c = key != nullptr ? (int)key->wk_cipher->ic_header : 0;
		int mtu = ic->ic_fragthreshold;
		if (m->m_nextpkt != nullptr)
			panic("mbuf already chained?");
		if (m->m_pkthdr.len <= mtu)
			panic("pktlen %u mtu %u", m->m_pkthdr.len, mtu);
		wh->i_fc[1] |= IEEE80211_FC1_MORE_FRAG;
		int totalhdr = hdrsize;
		// Each piece leaves room for the cipher header within the threshold. With threshold 1000,
		// a 24-byte header and 8 cipher bytes, a 2500-byte frame keeps 992 bytes in m; the next
		// piece takes 968 bytes of payload and the last 540.
		int first = mtu - c;
		int off = first;
		int remainder = m->m_pkthdr.len - first;
		struct mbuf *prev = m;
		int fragno = 1;
		while (remainder > 0) {
			// Counts header and cipher room as well as payload, though the cipher's bytes are only
			// reserved here, not written.
			int fragsize = remainder + totalhdr + c < mtu ? remainder + totalhdr + c : mtu;
			if (fragsize > MCLBYTES - 1)
				panic("fragment size %u too big!", fragsize);
			struct mbuf *mf = m_gethdr(M_DONTWAIT, MT_DATA);
			if (mf != nullptr && fragsize > MHLEN && m_clget(mf, M_DONTWAIT) == nullptr) {
				m_freem(mf);
				mf = nullptr;
			}
			if (mf == nullptr) {
				// m_freem follows one packet's mbufs but not m_nextpkt, so the finished fragments
				// are freed one by one before the head.
				for (struct mbuf *f = m->m_nextpkt, *nf; f != nullptr; f = nf) {
					nf = f->m_nextpkt;
					m_freem(f);
				}
				m_freem(m);
				ic->ic_stats.is_tx_nobuf++;
				return nullptr;
			}
			int room = (mf->m_flags & M_EXT) ? MCLBYTES : MHLEN;
			// Puts the data at the end of the buffer, rounded down to a 4-byte boundary, so that
			// the cipher header fits in front without another mbuf. In a 2048-byte cluster, a
			// fragsize of 1000 with 8 cipher bytes starts at 1056.
			mf->m_data = (char *)mf->m_data + ((room - (fragsize - c)) & ~3);
			struct ieee80211_frame *whf = mtod(mf, struct ieee80211_frame *);
			memcpy(whf, wh, (size_t)hdrsize);
			// Fragments share the sequence number and differ in the low four bits, which are zero
			// in the first header, so an OR is enough.
			uint16_t s = (uint16_t)((wh->i_seq[0] | wh->i_seq[1] << 8) | fragno);
			whf->i_seq[0] = (uint8_t)s;
			whf->i_seq[1] = (uint8_t)(s >> 8);
			fragno++;
			int payload = fragsize - totalhdr - c;
			m_copydata(m, off, payload, mtod(mf, uint8_t *) + hdrsize);
			mf->m_len = hdrsize + payload;
			mf->m_pkthdr.len = mf->m_len;
			mf->m_flags |= M_FRAG_MARK;
			off += payload;
			remainder -= payload;
			// The copied header has the more-fragments bit set, and the last piece must clear it
			// or the receiver would wait for another.
			if (remainder == 0)
				whf->i_fc[1] &= ~IEEE80211_FC1_MORE_FRAG;
			else
				whf->i_fc[1] |= IEEE80211_FC1_MORE_FRAG;
			prev->m_nextpkt = mf;
			prev = mf;
		}
		// Cuts the first piece down to size only now, since the loop was still copying the later
		// payload out of m.
		m_adj(m, -(m->m_pkthdr.len - first));
		m->m_flags |= M_FRAG_MARK | M_FIRSTFRAG_MARK;
		ic->ic_stats.is_tx_fragframes++;
		// Counts the pieces added behind the first: 2 for a frame cut in three.
		ic->ic_stats.is_tx_frags += (uint32_t)(fragno - 1);
	}
	// A frame counts once here, however many fragments it became.
	ni->ni_stats.ns_tx[0]++;
	ni->ni_stats.ns_tx_more[4] += (uint32_t)datalen;
	return m;
}

// 802.11b timing for drivers that compute durations themselves, and the
// RTS and CTS-to-self frames.

int
ieee80211_compute_duration1(int len, int use_ack, uint32_t icflags, int rate,
    struct ieee80211_duration *d)
{
	// Rates are in units of 500 kbit/s, so 2 is 1 Mbit/s and 22 is 11. Frames at 2 or 4 are
	// acknowledged at 2, faster ones at 4. Another rate returns -1 and leaves d untouched.
	int ack_rate;
	switch (rate) {
	case 2:
	case 4:
		ack_rate = 2;
		break;
	case 11:
	case 22:
	case 44:
		ack_rate = 4;
		break;
	default:
		return -1;
	}
	// Eight bits a byte, doubled for the half-megabit unit, so dividing by rate gives
	// microseconds. 100 bytes at rate 22 are 1600 / 22, rounded up to 73.
	int bits = len * 16;
	d->d_plcp_len = (uint16_t)((bits + rate - 1) / rate);
	int rem = bits % rate;
	// Whole bytes that would still fit in the time added by rounding up. 7 bytes at rate 22 give
	// 112, remainder 2, and (22 - 2) / 16 = 1.
	d->d_residue = rem != 0 ? (uint16_t)((rate - rem) / 16) : 0;
	int ack_time = 224 / ack_rate;
	bool shpre = (icflags & IEEE80211_F_SHPREAMBLE) != 0;
	d->d_data_dur = use_ack ? (uint16_t)(ack_time + (shpre ? 106 : 202)) : 0;
	// For 100 bytes at rate 22, acknowledged, with long preamble, the ACK takes 224 / 4 = 56, the
	// data duration is 56 + 202 = 258, and this one is 258 + 73 + 404 + 56 = 791.
	d->d_rts_dur = (uint16_t)(d->d_data_dur + d->d_plcp_len + (shpre ? 212 : 404) + ack_time);
	return 0;
}

int
ieee80211_compute_duration(const struct ieee80211_frame *wh, const struct ieee80211_key *wk,
    int len, uint32_t icflags, int frag_threshold, int rate, struct ieee80211_duration *d0,
    struct ieee80211_duration *dn, int *npktp, int debug)
{
	int hdrlen;
	bool ctl = (wh->i_fc[0] & IEEE80211_FC0_TYPE_MASK) == IEEE80211_FC0_TYPE_CTL;
	if (ctl) {
		uint8_t sub = wh->i_fc[0] & IEEE80211_FC0_SUBTYPE_MASK;
		// CTS and ACK carry one address and take 10 bytes; the other control frames are counted as
		// 16.
		hdrlen = sub == 0xc0 || sub == 0xd0 ? 10 : 16;
	} else {
		hdrlen = 24;
		if ((wh->i_fc[1] & IEEE80211_FC1_DIR_MASK) == IEEE80211_FC1_DIR_DSTODS)
			hdrlen += IEEE80211_ADDR_LEN;
		// Matches a data frame with the QoS subtype bit set, whose control field adds two bytes.
		if ((wh->i_fc[0] & 0x8c) == 0x88)
			hdrlen += 2;
		if (icflags & IEEE80211_F_DATAPAD)
			hdrlen = roundup(hdrlen, 4);
	}
	// len must include the header and the cipher's bytes but not the 4-byte checksum, which
	// overlen adds. overlen is what each fragment carries besides header and payload.
	int paylen = len - hdrlen;
	int overlen = 4;
	if (wk != nullptr) {
		int cip = (int)(wk->wk_cipher->ic_header + wk->wk_cipher->ic_trailer);
		paylen -= cip;
		overlen += cip;
	}
	// The threshold here counts payload alone and must not be zero. A payload of 2500 with
	// threshold 1000 gives npkt 2 and remainder 500, later raised to 3 fragments, with 1004 bytes
	// in the first and 504 in the last when no cipher is used.
	int npkt = paylen / frag_threshold;
	int lastlen0 = paylen % frag_threshold;
	int lastlen, firstlen;
	// A payload below the threshold leaves npkt at 0, and that 0 is also what the caller gets in
	// npktp. An exact multiple makes the last fragment a full one.
	if (npkt == 0)
		lastlen = paylen + overlen;
	else if (lastlen0 != 0)
		lastlen = lastlen0 + overlen;
	else
		lastlen = frag_threshold + overlen;
	if (npkt > 0 && lastlen0 != 0)
		npkt++;
	firstlen = overlen + (npkt > 1 ? frag_threshold : paylen);
	if (debug)
		printf("%s: npkt %d firstlen %d lastlen0 %d lastlen %d fraglen %d overlen %d len %d "
		    "rate %d icflags %08x\n", __func__, npkt, firstlen, lastlen0, lastlen,
		    frag_threshold, overlen, len, rate, icflags);
	// Group frames and control frames are not acknowledged, so their data duration becomes 0.
	int ack = !IEEE80211_IS_MULTICAST(wh->i_addr1) && !ctl;
	if (ieee80211_compute_duration1(firstlen + hdrlen, ack, icflags, rate, d0) == -1)
		return -1;
	if (npkt <= 1) {
		*dn = *d0;
	} else if (ieee80211_compute_duration1(lastlen + hdrlen, ack, icflags, rate, dn) == -1) {
		return -1;
	}
	*npktp = npkt;
	return 0;
}

// Builds the 16-byte RTS for the frame at wh, with its first two addresses as receiver and
// transmitter and the checksum not included. The caller owns the mbuf and gets null when none is
// free.
struct mbuf *
ieee80211_get_rts(struct ieee80211com *, const struct ieee80211_frame *wh, uint16_t dur)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	uint8_t *p = mtod(m, uint8_t *);
	p[0] = 0xb4;
	p[1] = 0;
	p[2] = (uint8_t)dur;
	p[3] = (uint8_t)(dur >> 8);
	memcpy(p + 4, wh->i_addr1, IEEE80211_ADDR_LEN);
	memcpy(p + 10, wh->i_addr2, IEEE80211_ADDR_LEN);
	m->m_len = m->m_pkthdr.len = 16;
	return m;
}

// A CTS has a single address, the receiver's. With this device's own address there, stations in
// range still honour the duration and stay quiet, and no answer is needed. The length of 10 leaves
// out the checksum.
struct mbuf *
ieee80211_get_cts_to_self(struct ieee80211com *ic, uint16_t dur)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	uint8_t *p = mtod(m, uint8_t *);
	p[0] = 0xc4;
	p[1] = 0;
	p[2] = (uint8_t)dur;
	p[3] = (uint8_t)(dur >> 8);
	memcpy(p + 4, ic->ic_myaddr, IEEE80211_ADDR_LEN);
	m->m_len = m->m_pkthdr.len = 10;
	return m;
}
