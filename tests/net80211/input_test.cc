// Frame input: duplicates, reassembly, Ethernet decapsulation, port
// control, a host AP's checks of its stations, power-save changes,
// PS-Polls and bridging.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/net80211/wlan_env.h"

namespace {

// Feeds hand-built 802.11 frames to ieee80211_input and checks where each one ends up. radio()
// attaches the shared radio in a given operating mode, data() builds a frame and associated()
// prepares a station of a host AP. Packets passed up the stack collect in the queue up, frames
// bridged or released to stations appear on the interface's send queue, and refusals show in the
// statistics, the console or the recorded management frames. The queues and counters outlive a
// test, so radio() must run first in each.
struct test_radio tr;
// Filled by record_input, which the radio calls in place of the network stack. Its length is the
// tests' count of delivered packets.
struct ifqueue up = {nullptr, nullptr, 0, 1000, 0};

// The queue takes over the packet, and drain frees it later.
void
record_input(struct ifnet *, struct mbuf *m)
{
	IF_ENQUEUE(&up, m);
}

// Frees whole packets and leaves the queue empty. The tests use it on the send queue too, so that
// a following length check counts new frames alone.
void
drain(struct ifqueue *q)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(q)) != nullptr)
		m_freem(m);
}

// Sets the operating mode directly, without a media change, and clears what an earlier test may
// have left in the queue and the counters.
struct ieee80211com *
radio(enum ieee80211_opmode mode)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, IEEE80211_C_HOSTAP | IEEE80211_C_IBSS, 0);
	ic->ic_opmode = mode;
	ic->ic_ifp->if_input = record_input;
	drain(&up);
	test_nsent = 0;
	test_mgtq_frames = 0;
	// A host AP's BSSID is its own address. Otherwise it is 02:00:00:00:00:01, which is also the
	// address of station 1, so frames from station 1 count as coming from the BSS.
	memcpy(ic->ic_bss->ni_bssid, mode == IEEE80211_M_HOSTAP ? ic->ic_myaddr :
	    (const uint8_t *)"\x02\0\0\0\0\x01", 6);
	return ic;
}

// A data frame: fc1 flags, the station n's addresses by mode, sequence, payload.
struct mbuf *
data(struct ieee80211com *ic, int n, uint8_t fc1, uint16_t seq, const uint8_t *payload,
    int plen, const uint8_t *dst = nullptr)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	// A frame that does not fit the header buffer moves to a cluster. This must happen before the
	// data pointer is taken, because the cluster replaces the storage.
	if (24 + plen > MHLEN)
		m_clget(m, M_WAIT);
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, 24);
	p[0] = IEEE80211_FC0_TYPE_DATA;
	p[1] = fc1;
	uint8_t sta[6];
	test_mac(sta, n);
	const uint8_t *bssid = ic->ic_bss->ni_bssid;
	// The direction bits decide what the three addresses mean: towards the AP they are BSSID,
	// sender, destination. Both other directions used here put receiver, sender, BSSID.
	if ((fc1 & 3) == IEEE80211_FC1_DIR_TODS) {
		memcpy(p + 4, bssid, 6);
		memcpy(p + 10, sta, 6);
		memcpy(p + 16, dst ? dst : (const uint8_t *)"\x02\0\0\0\0\x77", 6);
	} else {
		memcpy(p + 4, dst ? dst : ic->ic_myaddr, 6);
		memcpy(p + 10, sta, 6);
		memcpy(p + 16, bssid, 6);
	}
	// Sequence control is little-endian, with the fragment number in the low four bits: 0x232 is
	// sequence number 0x23, fragment 2.
	p[22] = (uint8_t)seq;
	p[23] = (uint8_t)(seq >> 8);
	memcpy(p + 24, payload, (size_t)plen);
	m->m_len = m->m_pkthdr.len = 24 + plen;
	return m;
}

// An LLC/SNAP header of 8 bytes ending in the Ethernet type, then the payload. Decapsulation
// removes those 8 bytes, so 8 of these 16 go up.
const uint8_t ip_payload[] = {0xaa, 0xaa, 0x03, 0, 0, 0, 0x08, 0x00, 0x45, 0, 0, 20, 1, 2, 3, 4};
const uint8_t eapol_payload[] = {0xaa, 0xaa, 0x03, 0, 0, 0, 0x88, 0x8e, 1, 0, 0, 0};

// Reads the Ethernet type, big-endian at offset 12, of packet i in the order of delivery. The
// caller must know that so many packets are queued, as the walk has no check of its own.
uint16_t
up_type(int i)
{
	struct mbuf *m = up.ifq_head;
	while (i-- > 0)
		m = m->m_nextpkt;
	const uint8_t *p = mtod(m, uint8_t *);
	return (uint16_t)(p[12] << 8 | p[13]);
}

// Runs a station through node creation, join and authorization, so that its data frames are
// accepted.
struct ieee80211_node *
associated(struct ieee80211com *ic, int n)
{
	uint8_t mac[6];
	test_mac(mac, n);
	struct ieee80211_node *ni = ieee80211_dup_bss(&ic->ic_sta, mac);
	ieee80211_node_join(ic, ni, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
	ieee80211_node_authorize(ni);
	// Cleared last, so that nothing recorded during the join counts in the test.
	test_nsent = 0;
	return ni;
}

} // namespace

KTEST(ieee80211_input, retried_duplicates_are_dropped)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	struct ieee80211_node *ni = ic->ic_bss;
	ieee80211_node_authorize(ni);
	// The delivered counts are cumulative. 0x050 is accepted though lower, because it is no retry,
	// and 0x040 is then a retry not above the last accepted word.
	const struct {
		uint16_t seq;
		bool retry;
		int delivered;
	} cases[] = {
		{0x100, false, 1},
		{0x100, true, 1},	// same word, retried: a duplicate
		{0x110, true, 2},	// higher, retried: new
		{0x050, false, 3},	// lower, not retried: new
		{0x040, true, 3},
	};
	for (const auto &c : cases) {
		uint8_t fc1 = IEEE80211_FC1_DIR_FROMDS | (c.retry ? IEEE80211_FC1_RETRY : 0);
		struct mbuf *m = data(ic, 1, fc1, c.seq, ip_payload, sizeof(ip_payload));
		// The return value tells the frame's type, not its fate: a dropped duplicate also gives
		// data.
		KT_EXPECT_EQ(ieee80211_input(ic, m, ni, 30, 0), IEEE80211_FC0_TYPE_DATA);
		KT_EXPECT_EQ(up.ifq_len, c.delivered);
	}
	KT_EXPECT_EQ(ic->ic_stats.is_rx_dup, 2u);
	KT_EXPECT_EQ(ni->ni_stats.ns_rx_dup, 2u);
	// SNAP with IPv4: an Ethernet frame of type 0x0800 from address 3.
	KT_EXPECT_EQ(up_type(0), 0x0800);
	const uint8_t *eh = mtod(up.ifq_head, uint8_t *);
	KT_EXPECT_EQ(memcmp(eh, ic->ic_myaddr, 6), 0);
	KT_EXPECT_EQ(eh[6 + 5], ic->ic_bss->ni_bssid[5]);
	// The Ethernet header of 14 bytes replaces the 802.11 and SNAP headers, and 8 payload bytes
	// remain.
	KT_EXPECT_EQ(up.ifq_head->m_pkthdr.len, 14 + 8);
	// The IP header behind the 14 bytes has to start on a word boundary.
	KT_EXPECT_EQ(((uintptr_t)eh + 14) & 3, 0u);
}

KTEST(ieee80211_input, fragments_reassemble_and_gaps_discard)
{
	struct ieee80211com *ic = radio(IEEE80211_M_HOSTAP);
	struct ieee80211_node *ni = associated(ic, 3);
	// The first fragment holds nothing but the SNAP header, so the delivered payload is the 16
	// bytes of the other two.
	uint8_t part[3][8] = {{0xaa, 0xaa, 3, 0, 0, 0, 0x08, 0x00}, {1, 2, 3, 4, 5, 6, 7, 8},
	    {9, 10, 11, 12, 13, 14, 15, 16}};
	// Not the address of a known station, so the packet goes up and is not bridged.
	const uint8_t dst[6] = {0x02, 0, 0, 0, 0, 0x81};
	for (int f = 0; f < 3; f++) {
		uint8_t fc1 = IEEE80211_FC1_DIR_TODS | (f < 2 ? IEEE80211_FC1_MORE_FRAG : 0);
		// The fragments share sequence number 0x23 and count 0, 1, 2 in the low bits. The first
		// two announce more.
		struct mbuf *m = data(ic, 3, fc1, (uint16_t)(0x230 | f), part[f], 8, dst);
		ieee80211_input(ic, m, ni, 30, 0);
		KT_EXPECT_EQ(up.ifq_len, f == 2 ? 1 : 0);
	}
	KT_ASSERT(up.ifq_len == 1);
	KT_EXPECT_EQ(up.ifq_head->m_pkthdr.len, 14 + 16);
	uint8_t got[30];
	m_copydata(up.ifq_head, 0, 30, got);
	KT_EXPECT_EQ(memcmp(got + 14, part[1], 8), 0);
	KT_EXPECT_EQ(memcmp(got + 22, part[2], 8), 0);
	KT_EXPECT_EQ(ni->ni_rxfrag[0], nullptr);
	// The node keeps the word of the last fragment, against which later frames are checked for
	// duplicates.
	KT_EXPECT_EQ(ni->ni_rxseqs[0], 0x232);

	// Fragment 2 after fragment 0: both go.
	drain(&up);
	ieee80211_input(ic, data(ic, 3, IEEE80211_FC1_DIR_TODS | IEEE80211_FC1_MORE_FRAG, 0x240,
	    part[0], 8, dst), ni, 30, 0);
	// The first fragment is held at the node until the next one arrives or proves wrong.
	KT_EXPECT(ni->ni_rxfrag[0] != nullptr);
	// 0x242 has the right sequence number but skips fragment 1, so the held part is freed together
	// with this one, and one reassembly error is counted.
	ieee80211_input(ic, data(ic, 3, IEEE80211_FC1_DIR_TODS, 0x242, part[2], 8, dst), ni, 30, 0);
	KT_EXPECT_EQ(ni->ni_rxfrag[0], nullptr);
	KT_EXPECT_EQ(up.ifq_len, 0);
	KT_EXPECT_EQ(ni->ni_stats.ns_rx_defrag, 1u);
}

KTEST(ieee80211_input, a_fragment_under_another_key_does_not_continue)
{
	struct ieee80211com *ic = radio(IEEE80211_M_HOSTAP);
	ic->ic_flags |= IEEE80211_F_PRIVACY;
	struct ieee80211_node *ni = associated(ic, 3);
	struct ieee80211_key *k = &ic->ic_crypto.cs_nw_keys[0];
	KT_EXPECT_EQ(ieee80211_crypto_newkey(ic, IEEE80211_CIPHER_WEP, 3, k), 1);
	// Five bytes are a 40-bit WEP key. Length and bytes are filled in between newkey, which
	// selects the cipher, and setkey, which installs the key.
	k->wk_keylen = 5;
	memcpy(k->wk_key, "abcde", 5);
	KT_EXPECT_EQ(ieee80211_crypto_setkey(ic, k, ic->ic_myaddr), 1);
	// Makes slot 0 the transmit key, so that encap below encrypts with k.
	ic->ic_crypto.cs_def_txkey = 0;
	const uint8_t dst[6] = {0x02, 0, 0, 0, 0, 0x81};
	uint8_t part[8] = {0xaa, 0xaa, 3, 0, 0, 0, 0x08, 0x00};
	// An unprotected first fragment, then a second one under the key.
	ieee80211_input(ic, data(ic, 3, IEEE80211_FC1_DIR_TODS | IEEE80211_FC1_MORE_FRAG, 0x300,
	    part, 8, dst), ni, 30, 0);
	KT_EXPECT(ni->ni_rxfrag[0] != nullptr);
	// 0x301 is the proper next fragment of 0x300, so the protection is the only thing that does
	// not fit.
	struct mbuf *m = data(ic, 3, IEEE80211_FC1_DIR_TODS, 0x301, part, 8, dst);
	KT_ASSERT(ieee80211_crypto_encap(ic, ni, m) == k);
	// The test sets the protected bit itself. Without it input would take the encrypted frame for
	// a clear one.
	mtod(m, uint8_t *)[1] |= IEEE80211_FC1_WEP;
	ieee80211_input(ic, m, ni, 30, 0);
	KT_EXPECT_EQ(ni->ni_rxfrag[0], nullptr);
	KT_EXPECT_EQ(up.ifq_len, 0);
	KT_EXPECT_EQ(ni->ni_stats.ns_rx_defrag, 1u);
}

KTEST(ieee80211_input, other_llc_headers_get_a_length)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	ieee80211_node_authorize(ic->ic_bss);
	// 0x42 in place of 0xaa means no SNAP header, so there is no Ethernet type to take over.
	const uint8_t llc[] = {0x42, 0x42, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 9};
	ieee80211_input(ic, data(ic, 1, IEEE80211_FC1_DIR_FROMDS, 0x10, llc, sizeof(llc)),
	    ic->ic_bss, 30, 0);
	KT_ASSERT(up.ifq_len == 1);
	// The type field carries the length, 12, and the LLC header stays in the packet, 14 + 12 bytes
	// in all.
	KT_EXPECT_EQ(up_type(0), sizeof(llc));
	KT_EXPECT_EQ(up.ifq_head->m_pkthdr.len, 14 + (int)sizeof(llc));
	uint8_t got[3];
	m_copydata(up.ifq_head, 14, 3, got);
	KT_EXPECT_EQ(memcmp(got, llc, 3), 0);
}

KTEST(ieee80211_input, only_eapol_passes_an_unauthorized_port)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	struct ieee80211_node *ni = ic->ic_bss;
	ieee80211_node_unauthorize(ni);
	// The IP frame is refused at the closed port and counted. The EAPOL frame after it must pass,
	// since authentication itself depends on it.
	ieee80211_input(ic, data(ic, 1, IEEE80211_FC1_DIR_FROMDS, 0x10, ip_payload,
	    sizeof(ip_payload)), ni, 30, 0);
	ieee80211_input(ic, data(ic, 1, IEEE80211_FC1_DIR_FROMDS, 0x20, eapol_payload,
	    sizeof(eapol_payload)), ni, 30, 0);
	KT_ASSERT(up.ifq_len == 1);
	KT_EXPECT_EQ(up_type(0), 0x888e);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_unauth, 1u);
	// Authorized, with unencrypted frames refused: EAPOL still passes.
	ieee80211_node_authorize(ni);
	// Now the port is open, but clear frames are refused. EAPOL is exempt from this check too.
	ic->ic_flags |= IEEE80211_F_DROPUNENC;
	ieee80211_input(ic, data(ic, 1, IEEE80211_FC1_DIR_FROMDS, 0x30, ip_payload,
	    sizeof(ip_payload)), ni, 30, 0);
	ieee80211_input(ic, data(ic, 1, IEEE80211_FC1_DIR_FROMDS, 0x40, eapol_payload,
	    sizeof(eapol_payload)), ni, 30, 0);
	KT_EXPECT_EQ(up.ifq_len, 2);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_unencrypted, 1u);
	// A protected frame without privacy.
	ieee80211_input(ic, data(ic, 1, IEEE80211_FC1_DIR_FROMDS | IEEE80211_FC1_WEP, 0x50,
	    ip_payload, sizeof(ip_payload)), ni, 30, 0);
	// The frame claims protection while privacy is off on the radio, which is counted apart from
	// the unencrypted case.
	KT_EXPECT_EQ(ic->ic_stats.is_rx_noprivacy, 1u);
	// Frames of another BSS and of the wrong direction.
	struct mbuf *m = data(ic, 1, IEEE80211_FC1_DIR_FROMDS, 0x60, ip_payload, sizeof(ip_payload));
	// Offset 15 is the last byte of the second address, the sender, which a station expects to be
	// its BSSID.
	mtod(m, uint8_t *)[15] = 0x55;
	ieee80211_input(ic, m, ni, 30, 0);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_wrongbss, 1u);
	// A station in a BSS takes data that comes from the AP, so a frame without a direction bit is
	// refused.
	ieee80211_input(ic, data(ic, 1, IEEE80211_FC1_DIR_NODS, 0x70, ip_payload,
	    sizeof(ip_payload)), ni, 30, 0);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_wrongdir, 1u);
	KT_EXPECT_EQ(up.ifq_len, 2);
}

KTEST(ieee80211_input, a_host_ap_refuses_strangers_and_unassociated_stations)
{
	struct ieee80211com *ic = radio(IEEE80211_M_HOSTAP);
	// The library's own sender is used here, so the refusal is built as a complete frame whose
	// bytes can be read from test_last_frame.
	ic->ic_send_mgmt = ieee80211_send_mgmt;
	// Unknown sender: a deauthentication, reason 6, to its address.
	KT_EXPECT_EQ(ieee80211_input(ic, data(ic, 8, IEEE80211_FC1_DIR_TODS, 0x10, ip_payload,
	    sizeof(ip_payload)), ic->ic_bss, 30, 0), IEEE80211_FC0_TYPE_DATA);
	KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_SUBTYPE_DEAUTH);
	// Offset 24 is the first byte after the management header, the low byte of the reason code.
	// Offset 4 + 5 is the last byte of the receiver address, station 8.
	KT_EXPECT_EQ(test_last_frame[24], 6);
	KT_EXPECT_EQ(test_last_frame[4 + 5], 8);
	// Known but not associated: a disassociation, reason 7.
	uint8_t mac[6];
	test_mac(mac, 9);
	// The node exists but has not joined, so it has no association. That is what separates this
	// case from the stranger, whose frame came in under the BSS node.
	struct ieee80211_node *ni = ieee80211_dup_bss(&ic->ic_sta, mac);
	ieee80211_input(ic, data(ic, 9, IEEE80211_FC1_DIR_TODS, 0x10, ip_payload,
	    sizeof(ip_payload)), ni, 30, 0);
	KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_SUBTYPE_DISASSOC);
	KT_EXPECT_EQ(test_last_frame[24], 7);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_notassoc, 2u);
	KT_EXPECT_EQ(up.ifq_len, 0);
}

KTEST(ieee80211_input, leaving_power_save_flushes_the_queue)
{
	struct ieee80211com *ic = radio(IEEE80211_M_HOSTAP);
	struct ifnet *ifp = ic->ic_ifp;
	struct ieee80211_node *ni = associated(ic, 5);
	// The power management bit of an ordinary data frame is what announces the sleep.
	ieee80211_input(ic, data(ic, 5, IEEE80211_FC1_DIR_TODS | IEEE80211_FC1_PWR_MGT, 0x10,
	    ip_payload, sizeof(ip_payload)), ni, 30, 0);
	KT_EXPECT((ni->ni_flags & IEEE80211_NODE_PWR_MGT) != 0);
	KT_EXPECT_EQ(ic->ic_ps_sta, 1);
	// The frames are put in the station's queue directly, as if output had saved them while it
	// slept.
	for (int i = 0; i < 3; i++) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 20;
		IF_ENQUEUE(&ni->ni_savedq, m);
	}
	// Queuing by hand does not mark the station in the traffic map, so the test does. Otherwise
	// the map would be empty from the start and the check at the end would show nothing.
	ieee80211_set_tim(ni, 1);
	drain(&ifp->if_snd);
	// The same kind of frame without the bit means the station is awake, and all three saved
	// frames move to the send queue.
	ieee80211_input(ic, data(ic, 5, IEEE80211_FC1_DIR_TODS, 0x20, ip_payload,
	    sizeof(ip_payload)), ni, 30, 0);
	KT_EXPECT_EQ(ic->ic_ps_sta, 0);
	KT_ASSERT(ifp->if_snd.ifq_len == 3);
	struct mbuf *m = ifp->if_snd.ifq_head;
	// M_LINK3 tells that more frames follow, so the last one must not carry it.
	const bool more[3] = {true, true, false};
	for (bool want : more) {
		KT_EXPECT_EQ((m->m_flags & M_LINK3) != 0, want);
		m = m->m_nextpkt;
	}
	KT_EXPECT_EQ(ic->ic_ps_pending, 0);
	KT_EXPECT_EQ(ic->ic_tim_bitmap[0], 0);
	drain(&ifp->if_snd);
}

KTEST(ieee80211_input, ps_polls_release_one_frame_each)
{
	struct ieee80211com *ic = radio(IEEE80211_M_HOSTAP);
	struct ifnet *ifp = ic->ic_ifp;
	struct ieee80211_node *ni = associated(ic, 5);
	// Two frames waiting, so that the first release still has one behind it and the second has
	// none.
	for (int i = 0; i < 2; i++) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 20;
		IF_ENQUEUE(&ni->ni_savedq, m);
	}
	ieee80211_set_tim(ni, 1);
	drain(&ifp->if_snd);
	// Builds a PS-Poll: 16 bytes with the association identifier at offset 2, low byte first, then
	// the BSSID and the station's address.
	auto pspoll = [&](uint16_t aid) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		uint8_t *p = mtod(m, uint8_t *);
		memset(p, 0, 16);
		p[0] = IEEE80211_FC0_TYPE_CTL | IEEE80211_FC0_SUBTYPE_PS_POLL;
		p[2] = (uint8_t)aid;
		p[3] = (uint8_t)(aid >> 8);
		memcpy(p + 4, ic->ic_bss->ni_bssid, 6);
		memcpy(p + 10, ni->ni_macaddr, 6);
		m->m_len = m->m_pkthdr.len = 16;
		return ieee80211_input(ic, m, ni, 30, 0);
	};
	KT_EXPECT_EQ(pspoll(ni->ni_associd), IEEE80211_FC0_TYPE_CTL);
	KT_ASSERT(ifp->if_snd.ifq_len == 1);
	// M_LINK3 is set because another frame is still waiting. The second poll empties the queue,
	// and its frame must come without the flag.
	KT_EXPECT((ifp->if_snd.ifq_head->m_flags & (M_LINK3 | M_PROTO1)) == (M_LINK3 | M_PROTO1));
	KT_EXPECT_EQ(ic->ic_ps_pending, 1);
	pspoll(ni->ni_associd);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 2);
	KT_EXPECT((ifp->if_snd.ifq_tail->m_flags & M_LINK3) == 0);
	KT_EXPECT_EQ(ic->ic_ps_pending, 0);
	// Nothing left: a null data frame.
	pspoll(ni->ni_associd);
	KT_EXPECT_EQ(ic->ic_stats.is_ps_qempty, 1u);
	KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_TYPE_DATA | IEEE80211_FC0_SUBTYPE_NODATA);
	// Another identifier: a deauthentication, reason 7.
	pspoll((uint16_t)(0xc000 | 99));
	KT_EXPECT_EQ(ic->ic_stats.is_ps_badaid, 1u);
	// The entry before test_nsent is the latest management frame recorded.
	KT_EXPECT_EQ(test_sent[test_nsent - 1].subtype, IEEE80211_FC0_SUBTYPE_DEAUTH);
	KT_EXPECT_EQ(test_sent[test_nsent - 1].arg, 7);
	drain(&ifp->if_snd);
}

KTEST(ieee80211_input, a_host_ap_bridges_between_its_stations)
{
	struct ieee80211com *ic = radio(IEEE80211_M_HOSTAP);
	struct ifnet *ifp = ic->ic_ifp;
	struct ieee80211_node *a = associated(ic, 5);
	struct ieee80211_node *b = associated(ic, 6);
	drain(&ifp->if_snd);
	// The low bit of the first byte makes it a group address.
	const uint8_t group[6] = {0x01, 0, 0x5e, 0, 0, 1};
	ieee80211_input(ic, data(ic, 5, IEEE80211_FC1_DIR_TODS, 0x10, ip_payload,
	    sizeof(ip_payload), group), a, 30, 0);
	// A group frame goes both ways: back onto the air for the other stations, marked as multicast,
	// and up to the host.
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 1);
	KT_EXPECT_EQ(up.ifq_len, 1);
	KT_EXPECT((ifp->if_snd.ifq_head->m_flags & M_MCAST) != 0);
	ieee80211_input(ic, data(ic, 5, IEEE80211_FC1_DIR_TODS, 0x20, ip_payload,
	    sizeof(ip_payload), b->ni_macaddr), a, 30, 0);
	// A frame for another associated station goes across and is not passed up, so up stays at 1.
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 2);
	KT_EXPECT_EQ(up.ifq_len, 1);
	// Without bridging everything goes up.
	ic->ic_flags |= IEEE80211_F_NOBRIDGE;
	ieee80211_input(ic, data(ic, 5, IEEE80211_FC1_DIR_TODS, 0x30, ip_payload,
	    sizeof(ip_payload), b->ni_macaddr), a, 30, 0);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 2);
	// The same destination as before, but now it goes up and the send queue does not grow.
	KT_EXPECT_EQ(up.ifq_len, 2);
	drain(&ifp->if_snd);
}

KTEST(ieee80211_input, duplicates_and_strangers_are_reported_under_the_input_class)
{
	// Each event runs twice: with the input class on, where the exact line is expected, and with
	// an unrelated class, where nothing may be printed. Sequence control 0x100 prints as sequence
	// number 0x100 >> 4 = 16, fragment 0.
	const struct {
		uint32_t debug;
		int sender;
		const char *line;
	} cases[] = {
		{IEEE80211_MSG_INPUT, 1,
		    "[tw0:02:00:00:00:00:01] discard duplicate frame, seqno <16,16> fragno <0,0> tid 0\n"},
		{IEEE80211_MSG_ELEMID, 1, ""},
		{IEEE80211_MSG_INPUT, 9, "[tw0:02:00:00:00:00:09] discard frame, not to bss\n"},
		{IEEE80211_MSG_ELEMID, 9, ""},
	};
	for (const auto &c : cases) {
		struct ieee80211com *ic = radio(IEEE80211_M_STA);
		struct ieee80211_node *ni = ic->ic_bss;
		ieee80211_node_authorize(ni);
		// The accepted frame goes in before debugging is enabled, so that the console holds the
		// output of the second frame alone.
		KT_EXPECT_EQ(ieee80211_input(ic, data(ic, 1, IEEE80211_FC1_DIR_FROMDS, 0x100,
		    ip_payload, sizeof(ip_payload)), ni, 30, 0), IEEE80211_FC0_TYPE_DATA);
		ic->ic_debug = c.debug;
		test_console_reset();
		// Sender 9 repeats the same sequence word under the same node, yet the line names the BSS:
		// that check comes before the one for duplicates.
		ieee80211_input(ic, data(ic, c.sender, IEEE80211_FC1_DIR_FROMDS | IEEE80211_FC1_RETRY,
		    0x100, ip_payload, sizeof(ip_payload)), ni, 30, 0);
		KT_EXPECT_STREQ(test_console(), c.line);
		// Just the first frame has gone up. The second one is dropped whatever its debug class.
		KT_EXPECT_EQ(up.ifq_len, 1);
		ic->ic_debug = 0;
		drain(&up);
	}
}

// A frame needs 16 bytes to be looked at: an RTS from the BSS of 15 bytes
// (its transmitter address cut) is too short, one of 16 is a control frame,
// also when its last byte is in a second buffer.
KTEST(ieee80211_input, a_frame_of_16_bytes_is_looked_at_one_of_15_is_too_short)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	ic->ic_state = IEEE80211_S_RUN;
	ic->ic_flags &= ~IEEE80211_F_SCAN;
	static const struct {
		int len;
		int first;	// bytes in the first buffer
		int type;	// what input says it was, 255 dropped
		uint32_t tooshort;
	} cases[] = {{10, 10, 255, 1}, {15, 15, 255, 1}, {16, 16, IEEE80211_FC0_TYPE_CTL, 0},
	    {16, 15, IEEE80211_FC0_TYPE_CTL, 0}, {15, 14, 255, 1}};
	// Every row builds the same RTS and varies how much of it the packet holds and where the
	// buffers split.
	for (const auto &c : cases) {
		uint8_t b[16];
		memset(b, 0, sizeof(b));
		b[0] = IEEE80211_FC0_TYPE_CTL | 0xb0;	// RTS
		memcpy(b + 4, ic->ic_myaddr, 6);
		// The transmitter address takes bytes 10 to 15, so a 15-byte frame has lost its last byte.
		memcpy(b + 10, ic->ic_bss->ni_bssid, 6);
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		// What lies past the first buffer's length is not the frame's.
		memset(mtod(m, uint8_t *), 0xee, 16);
		memcpy(mtod(m, uint8_t *), b, (size_t)c.first);
		m->m_len = c.first;
		m->m_pkthdr.len = c.len;
		if (c.first < c.len) {
			struct mbuf *n = m_get(M_WAIT, MT_DATA);
			memcpy(mtod(n, uint8_t *), b + c.first, (size_t)(c.len - c.first));
			n->m_len = c.len - c.first;
			m->m_next = n;
		}
		// The counter runs on through the rows, so each one looks at its own increase.
		const uint32_t before = ic->ic_stats.is_rx_tooshort;
		// The test holds a reference of its own on the BSS node for the length of the call and
		// gives it back after.
		struct ieee80211_node *ni = ieee80211_ref_node(ic->ic_bss);
		KT_EXPECT_EQ(ieee80211_input(ic, m, ni, 40, 0), c.type);
		ieee80211_free_node(ni);
		KT_EXPECT_EQ(ic->ic_stats.is_rx_tooshort - before, c.tooshort);
		KT_EXPECT_EQ(ic->ic_stats.is_rx_wrongbss, 0u);
	}
}

// A frame whose payload would sit off a word boundary once decapsulated
// is copied into a new chain two bytes in: the same bytes and length at
// every size, the first buffer filled before the next, a cluster from
// 425 bytes on.
KTEST(ieee80211_input, a_misaligned_payload_is_copied_to_a_word_boundary)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	ieee80211_node_authorize(ic->ic_bss);
	// (The received frame, 18 bytes longer, fits one cluster.)
	const int lens[] = {60, MHLEN - 2, MHLEN - 1, MHLEN - 2 + MLEN, MHLEN - 1 + MLEN, 424, 425,
	    1514, MCLBYTES - 20};
	static uint8_t payload[MCLBYTES];
	for (int L : lens) {
		// An IP packet of L - 14 bytes behind the SNAP header.
		const int plen = L - 14 + 8;
		memcpy(payload, ip_payload, 8);
		// The pattern depends on L, so bytes left over from the size before would be noticed.
		for (int i = 8; i < plen; i++)
			payload[i] = (uint8_t)(i * 13 + L);
		// Built with no payload, merely to borrow its header. The sequence number is L, with
		// fragment 0.
		struct mbuf *f = data(ic, 1, IEEE80211_FC1_DIR_FROMDS, (uint16_t)(L << 4), payload, 0);
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m_clget(m, M_WAIT);
		// Two bytes in, the payload starts at 2 + 24 + 8 = 34, which is off a word boundary and
		// forces the copy. Unshifted it would be at 32.
		m->m_data = (char *)m->m_data + 2;
		memcpy(mtod(m, uint8_t *), mtod(f, uint8_t *), 24);
		memcpy(mtod(m, uint8_t *) + 24, payload, (size_t)plen);
		m->m_len = m->m_pkthdr.len = 24 + plen;
		m_freem(f);
		drain(&up);
		ieee80211_input(ic, m, ic->ic_bss, 30, 0);
		KT_ASSERT(up.ifq_len == 1);
		struct mbuf *got = up.ifq_head;
		KT_EXPECT_EQ(got->m_pkthdr.len, L);
		// Starting the copy two bytes in puts the payload at 2 + 14 = 16.
		KT_EXPECT_EQ(((uintptr_t)mtod(got, uint8_t *) + 14) & 3, 0u);
		KT_EXPECT_EQ((got->m_flags & M_EXT) != 0, L >= 425);
		// The capacity of the first buffer without the two bytes skipped at its start. It must be
		// full before a second one is used.
		const int room = L >= 425 ? MCLBYTES - 2 : MHLEN - 2;
		KT_EXPECT_EQ(got->m_len, L < room ? L : room);
		// The buffer lengths must add up to the packet's length, since the header field alone
		// could be right over a short chain.
		int total = 0;
		for (struct mbuf *b = got; b != nullptr; b = b->m_next)
			total += b->m_len;
		KT_EXPECT_EQ(total, L);
		static uint8_t out[MCLBYTES];
		m_copydata(got, 0, L, out);
		KT_EXPECT_EQ(memcmp(out, ic->ic_myaddr, 6), 0);
		// In a frame from the AP the source is the third address, which data() sets to the BSSID.
		KT_EXPECT_EQ(memcmp(out + 6, ic->ic_bss->ni_bssid, 6), 0);
		KT_EXPECT_EQ(out[12], 0x08);
		KT_EXPECT_EQ(out[13], 0x00);
		KT_EXPECT_EQ(memcmp(out + 14, payload + 8, (size_t)(L - 14)), 0);
	}
	drain(&up);
}

// A station on a VLAN: its frames go up tagged with its VLAN number, one
// on none untagged; a frame to another station goes across, not up.
KTEST(ieee80211_input, frames_of_a_vlan_station_go_up_tagged)
{
	struct ieee80211com *ic = radio(IEEE80211_M_HOSTAP);
	struct ifnet *ifp = ic->ic_ifp;
	struct ieee80211_node *a = associated(ic, 7);
	struct ieee80211_node *b = associated(ic, 8);
	// Station 7 alone is put on a VLAN, while station 8 shows the untagged case.
	a->ni_vlan = 42;
	drain(&ifp->if_snd);
	ieee80211_input(ic, data(ic, 7, IEEE80211_FC1_DIR_TODS, 0x10, ip_payload,
	    sizeof(ip_payload)), a, 30, 0);
	KT_ASSERT_EQ(up.ifq_len, 1);
	struct m_tag *t = m_tag_find(up.ifq_head, PACKET_TAG_VLAN, nullptr);
	KT_ASSERT(t != nullptr);
	// The number is stored right behind the tag structure.
	KT_EXPECT_EQ(*(const u_int *)(t + 1), 42u);
	// The VLAN travels in the tag beside the packet. No VLAN header is inserted, so the Ethernet
	// type is still IPv4.
	KT_EXPECT_EQ(up_type(0), 0x0800);
	ieee80211_input(ic, data(ic, 8, IEEE80211_FC1_DIR_TODS, 0x10, ip_payload,
	    sizeof(ip_payload)), b, 30, 0);
	KT_ASSERT_EQ(up.ifq_len, 2);
	KT_EXPECT(m_tag_find(up.ifq_head->m_nextpkt, PACKET_TAG_VLAN, nullptr) == nullptr);
	// Sender and receiver have different VLAN settings, and the frame is bridged all the same.
	ieee80211_input(ic, data(ic, 7, IEEE80211_FC1_DIR_TODS, 0x20, ip_payload,
	    sizeof(ip_payload), b->ni_macaddr), a, 30, 0);
	KT_EXPECT_EQ(up.ifq_len, 2);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 1);
	drain(&ifp->if_snd);
	drain(&up);
}

// In an IBSS, data from a neighbour never heard makes a node for it, data
// of another BSSID is counted and dropped; QoS data keeps a sequence per
// traffic class (a retry under another class is no duplicate), and the
// high classes are counted.
KTEST(ieee80211_input, ibss_data_makes_neighbours_and_qos_sequences_go_by_class)
{
	struct ieee80211com *ic = radio(IEEE80211_M_IBSS);
	ic->ic_state = IEEE80211_S_RUN;
	// The sender has no node yet, so its first frame comes in under the BSS node.
	ieee80211_input(ic, data(ic, 9, IEEE80211_FC1_DIR_NODS, 0x10, ip_payload,
	    sizeof(ip_payload)), ic->ic_bss, 30, 0);
	KT_EXPECT_EQ(up.ifq_len, 1);
	uint8_t mac[6];
	test_mac(mac, 9);
	// The lookup returns the node with a reference, which is released at the end of the test.
	struct ieee80211_node *ni = ieee80211_find_node(&ic->ic_sta, mac);
	KT_ASSERT(ni != nullptr);
	// The signal strength given to input is stored in the new node.
	KT_EXPECT_EQ(ni->ni_rssi, 30);
	struct mbuf *m = data(ic, 9, IEEE80211_FC1_DIR_NODS, 0x20, ip_payload, sizeof(ip_payload));
	// Without a direction bit the BSSID is the third address, whose last byte is at 16 + 5.
	mtod(m, uint8_t *)[16 + 5] = 0x77;	// another BSSID
	ieee80211_input(ic, m, ni, 30, 0);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_wrongbss, 1u);
	KT_EXPECT_EQ(up.ifq_len, 1);

	// QoS data: the control field after the header, then the payload.
	auto qos = [&](uint16_t seq, uint8_t tid, bool retry) {
		// The two bytes of QoS control come first in the body, so the SNAP header starts at offset
		// 26 of the frame.
		uint8_t body[2 + sizeof(ip_payload)];
		body[0] = tid;
		body[1] = 0;
		memcpy(body + 2, ip_payload, sizeof(ip_payload));
		struct mbuf *q = data(ic, 9, (uint8_t)(IEEE80211_FC1_DIR_NODS |
		    (retry ? IEEE80211_FC1_RETRY : 0)), seq, body, sizeof(body));
		// data() writes a plain data type, which has to be changed before input sees the frame.
		mtod(q, uint8_t *)[0] = IEEE80211_FC0_TYPE_DATA | IEEE80211_FC0_SUBTYPE_QOS;
		ieee80211_input(ic, q, ni, 30, 0);
	};
	drain(&up);
	ic->ic_wme.wme_hipri_traffic = 0;
	qos(0x100, 1, false);
	qos(0x100, 3, true);	// another class: new
	qos(0x100, 1, true);	// a retry in its class: a duplicate
	qos(0x100, 2, true);	// the third class, never seen: new
	// Three of the four went up. The third call repeats the word its own class had already seen.
	KT_EXPECT_EQ(up.ifq_len, 3);
	// Of the delivered classes 1, 3 and 2, just class 3 counts as high priority.
	KT_EXPECT_EQ(ic->ic_wme.wme_hipri_traffic, 1u);
	// Class 0 keeps its own sequence apart from non-QoS data.
	drain(&up);
	ieee80211_input(ic, data(ic, 9, IEEE80211_FC1_DIR_NODS, 0x200, ip_payload,
	    sizeof(ip_payload)), ni, 30, 0);
	// A retry with the very word of the plain frame is still new, because the two sequences are
	// kept apart. Sharing one would lose this frame as a duplicate.
	qos(0x200, 0, true);
	KT_EXPECT_EQ(up.ifq_len, 2);
	drain(&up);
	ieee80211_free_node(ni);
}
