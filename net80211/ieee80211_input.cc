// Management input: the pieces scanning and joining share with it, rate
// sets from the rates elements and saved copies of elements.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/timevar.h"
#include "sys/arc4random.h"
#include "net/if.h"
#include "net/bpf.h"
#include "net/if_ether.h"
#include "lib/libkern/libkern.h"
#include "net80211/ieee80211_var.h"

// Indexed by the frame's subtype bits shifted right by 4, so 0x80 gives entry 8, "beacon". All 16
// values have an entry, which is why callers index without a range check.
const char *const ieee80211_mgt_subtype_name[16] = {
	"assoc_req", "assoc_resp", "reassoc_req", "reassoc_resp",
	"probe_req", "probe_resp", "reserved#6", "reserved#7",
	"beacon", "atim", "disassoc", "auth",
	"deauth", "reserved#13", "reserved#14", "reserved#15",
};

// Fills the node's rate set from the two elements, then lets ieee80211_fix_rate reduce it as flags
// ask. rates must not be null, xrates may be. Callers test the result for IEEE80211_RATE_BASIC,
// which marks a set that cannot be used.
int
ieee80211_setup_rates(struct ieee80211_node *ni, const uint8_t *rates, const uint8_t *xrates,
    int flags)
{
	struct ieee80211com *ic = ni->ni_ic;
	struct ieee80211_rateset *rs = &ni->ni_rates;

	memset(rs, 0, sizeof(*rs));
	// The element's own length byte is not bounded here by the caller's checks alone; clipping it
	// keeps the copy inside rs_rates.
	rs->rs_nrates = rates[1] > IEEE80211_RATE_MAXSIZE ? (uint8_t)IEEE80211_RATE_MAXSIZE : rates[1];
	memcpy(rs->rs_rates, rates + 2, rs->rs_nrates);
	if (xrates != nullptr) {
		uint8_t nxrates = xrates[1];
		// Extended rates get only the room the basic element left. If the limit were 15, with 8
		// rates present and 10 more offered, 7 would be taken and the overflow counted.
		if (rs->rs_nrates + nxrates > IEEE80211_RATE_MAXSIZE) {
			nxrates = (uint8_t)(IEEE80211_RATE_MAXSIZE - rs->rs_nrates);
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_XRATE,
			    "[%s] extended rate set too large; only using %u of %u rates\n",
			    ether_sprintf(ni->ni_macaddr), nxrates, xrates[1]);
			ic->ic_stats.is_rx_rstoobig++;
		}
		memcpy(rs->rs_rates + rs->rs_nrates, xrates + 2, nxrates);
		rs->rs_nrates = (uint8_t)(rs->rs_nrates + nxrates);
	}
	return ieee80211_fix_rate(ni, flags);
}

// Keeps a private copy of an element, header included, so that it outlives the frame. The old
// buffer is reused when the length is the same. If allocation fails *iep ends up null, so readers
// must allow for a missing copy.
void
ieee80211_saveie(uint8_t **iep, const uint8_t *ie)
{
	u_int ielen = (u_int)ie[1] + 2;
	if (*iep == nullptr || (*iep)[1] != ie[1]) {
		if (*iep != nullptr)
			free(*iep, M_DEVBUF);
		*iep = (uint8_t *)malloc(ielen, M_DEVBUF, M_NOWAIT);
	}
	if (*iep != nullptr)
		memcpy(*iep, ie, ielen);
}

// Picks the address that names the BSS. It depends on our mode and on the frame's direction, since
// the 802.11 address fields change meaning with the direction bits. The result points into the
// frame and lives no longer than it does.
const uint8_t *
ieee80211_getbssid(struct ieee80211com *ic, const struct ieee80211_frame *wh)
{
	if (ic->ic_opmode == IEEE80211_M_STA)
		return wh->i_addr2;
	if ((wh->i_fc[1] & IEEE80211_FC1_DIR_MASK) != IEEE80211_FC1_DIR_NODS)
		return wh->i_addr1;
	if ((wh->i_fc[0] & IEEE80211_FC0_SUBTYPE_MASK) == IEEE80211_FC0_SUBTYPE_PS_POLL)
		return wh->i_addr1;
	return wh->i_addr3;
}

void
ieee80211_note_frame(struct ieee80211com *ic, const struct ieee80211_frame *wh,
    const char *fmt, ...)
{
	char buf[128];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	if_printf(ic->ic_ifp, "[%s] %s\n", ether_sprintf(ieee80211_getbssid(ic, wh)), buf);
}

namespace {

// "[ifname:address] discard <kind> <what>, <reason>\n"
void
discard_print(struct ieee80211com *ic, const uint8_t *mac, const char *kind, const char *what,
    const char *fmt, va_list ap)
{
	char buf[128];
	vsnprintf(buf, sizeof(buf), fmt, ap);
	printf("[%s:%s] discard ", ic->ic_ifp->if_xname, ether_sprintf(mac));
	if (kind != nullptr)
		printf("%s %s, ", kind, what);
	else
		printf("%s, ", what);
	printf("%s\n", buf);
}

} // namespace

void
ieee80211_discard_frame(struct ieee80211com *ic, const struct ieee80211_frame *wh,
    const char *kind, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	discard_print(ic, ieee80211_getbssid(ic, wh), kind, "frame", fmt, ap);
	va_end(ap);
}

void
ieee80211_discard_ie(struct ieee80211com *ic, const struct ieee80211_frame *wh,
    const char *kind, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	discard_print(ic, ieee80211_getbssid(ic, wh), kind, "information element", fmt, ap);
	va_end(ap);
}

void
ieee80211_discard_mac(struct ieee80211com *ic, const uint8_t *mac, const char *kind,
    const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	discard_print(ic, mac, kind, "frame", fmt, ap);
	va_end(ap);
}

// Frame input: checks, duplicates, power-save changes, decryption,
// reassembly, Ethernet decapsulation, delivery and bridging.

namespace {

// Private uses of the link-layer mbuf flags. M_MORE_DATA_MARK is put on frames taken from a
// power-save queue while others are still waiting behind them.
enum : int {
	M_FCS_PRESENT = M_LINK0,	// input: a 4-byte FCS ends the frame
	M_MORE_DATA_MARK = M_LINK3,
	ETHERTYPE_PAE = 0x888e,
};

// Channel and interval errors in a beacon are both malformed and a mismatch.
const uint32_t ELEMID_INPUT = IEEE80211_MSG_ELEMID | IEEE80211_MSG_INPUT;

// Discards are printed only with one of the given debug classes on; the
// message names the interface and the frame's BSSID.
void __printflike(5, 6)
discard_msg(struct ieee80211com *ic, uint32_t msg, const struct ieee80211_frame *wh,
    const char *kind, const char *fmt, ...)
{
	// Tested before any formatting, so a discard costs almost nothing when its debug class is off.
	if (!ieee80211_msg(ic, msg))
		return;
	char buf[128];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	// The text is already formatted, so it goes through "%s"; passed as a format, a percent sign
	// in it would be interpreted again.
	ieee80211_discard_frame(ic, wh, kind, "%s", buf);
}

void __printflike(4, 5)
discard(struct ieee80211com *ic, const struct ieee80211_frame *wh, const char *kind,
    const char *fmt, ...)
{
	// For discards that belong to no single class: they print when any debug class is on.
	if (!ieee80211_msg(ic, IEEE80211_MSG_ANY))
		return;
	char buf[128];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	ieee80211_discard_frame(ic, wh, kind, "%s", buf);
}

// The same naming a sender's address.
void __printflike(5, 6)
discard_mac(struct ieee80211com *ic, uint32_t msg, const uint8_t *mac, const char *kind,
    const char *fmt, ...)
{
	if (!ieee80211_msg(ic, msg))
		return;
	char buf[128];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	ieee80211_discard_mac(ic, mac, kind, "%s", buf);
}

// The same for a malformed information element.
void __printflike(5, 6)
discard_ie(struct ieee80211com *ic, uint32_t msg, const struct ieee80211_frame *wh,
    const char *kind, const char *fmt, ...)
{
	if (!ieee80211_msg(ic, msg))
		return;
	char buf[128];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	ieee80211_discard_ie(ic, wh, kind, "%s", buf);
}

// Last stop for a frame that goes no further: raw listeners see it, then it is freed. Null is
// accepted because the length checks in ieee80211_input may get here after a failed m_pullup,
// which has already freed the chain.
void
raw_tap_free(struct ieee80211com *ic, struct mbuf *m)
{
	if (m == nullptr)
		return;
	if (ic->ic_rawbpf != nullptr)
		bpf_mtap(ic->ic_rawbpf, m);
	m_freem(m);
}

// Management bodies are parsed in place: one buffer holds the frame.
struct mbuf *
contiguous(struct mbuf *m)
{
	// The usual case: the frame already lies in one buffer and is returned as it is.
	if (m->m_next == nullptr)
		return m;
	int len = m->m_pkthdr.len;
	// A frame longer than one cluster cannot be made contiguous. As on the other failures here,
	// the chain is freed, so the caller must not touch its old pointer.
	if (len > MCLBYTES) {
		m_freem(m);
		return nullptr;
	}
	struct mbuf *n = m_gethdr(M_DONTWAIT, MT_DATA);
	if (n == nullptr) {
		m_freem(m);
		return nullptr;
	}
	// The header moves before the cluster comes: moving it resets the
	// data pointer and the flags, and a buffer with storage of its own
	// cannot take it.
	const int link2 = m->m_flags & M_LINK2;
	m_move_pkthdr(n, m);
	if (len > MHLEN && m_clget(n, M_DONTWAIT) == nullptr) {
		m_freem(n);
		m_freem(m);
		return nullptr;
	}
	// m has lost its packet header by now but still owns the data, so the copy runs on the length
	// saved beforehand.
	m_copydata(m, 0, len, mtod(n, void *));
	n->m_len = len;
	// The mark that the frame was opened under a key has to survive the copy, because shared key
	// authentication relies on it later.
	n->m_flags |= link2;
	m_freem(m);
	return n;
}

// Records a station's move into or out of power save and keeps ic_ps_sta equal to the number of
// nodes carrying the flag. Leaving power save also sends whatever was held for the station.
void
node_pwrsave(struct ieee80211com *ic, struct ieee80211_node *ni, int enable)
{
	if (enable) {
		// The count changes only on a real transition, so a repeated call with the same setting
		// does not count the station twice.
		if ((ni->ni_flags & IEEE80211_NODE_PWR_MGT) == 0)
			ic->ic_ps_sta++;
		ni->ni_flags |= IEEE80211_NODE_PWR_MGT;
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_POWER, "[%s] power save mode on, %u sta's in ps mode\n",
		    ether_sprintf(ni->ni_macaddr), ic->ic_ps_sta);
		return;
	}
	if (ni->ni_flags & IEEE80211_NODE_PWR_MGT)
		ic->ic_ps_sta--;
	ni->ni_flags &= ~IEEE80211_NODE_PWR_MGT;
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_POWER, "[%s] power save mode off, %u sta's in ps mode\n",
	    ether_sprintf(ni->ni_macaddr), ic->ic_ps_sta);
	if (ni->ni_savedq.ifq_len == 0)
		return;
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_POWER, "[%s] flush ps queue, %u packets queued\n",
	    ether_sprintf(ni->ni_macaddr), ni->ni_savedq.ifq_len);
	struct ifnet *ifp = ic->ic_ifp;
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&ni->ni_savedq)) != nullptr) {
		// The frame just taken is no longer in the length, so a nonzero value means more will
		// follow. With three queued, the first two are marked and the last is not.
		if (ni->ni_savedq.ifq_len != 0)
			m->m_flags |= M_MORE_DATA_MARK;
		IF_ENQUEUE(&ifp->if_snd, m);
	}
	// Nothing is held any more, so the station's bit in the beacon's traffic map is cleared.
	// Drivers or modes without the hook skip this.
	if (ic->ic_set_tim != nullptr)
		(*ic->ic_set_tim)(ni, 0);
}

// The reassembled frame, or null when it is held or dropped. The key of
// the first fragment must be the key of every later one.
struct mbuf *
defrag(struct ieee80211com *ic, struct ieee80211_node *ni, struct mbuf *m, int hdrspace,
    const struct ieee80211_key *key)
{
	struct ieee80211_frame *wh = mtod(m, struct ieee80211_frame *);
	if (IEEE80211_IS_MULTICAST(wh->i_addr1))
		panic("multicast fragm?");
	// The sequence field holds the fragment number in its low 4 bits and the sequence number
	// above: 0x1232 is fragment 2 of sequence 0x123.
	uint16_t rxseq = (uint16_t)(wh->i_seq[0] | wh->i_seq[1] << 8);
	bool more = (wh->i_fc[1] & IEEE80211_FC1_MORE_FRAG) != 0;
	int fragno = rxseq & 0xf;
	// The common case of an unfragmented frame with nothing pending skips the lock and the
	// reassembly work.
	if (!more && fragno == 0 && ni->ni_rxfrag[0] == nullptr)
		return m;
	struct ieee80211_node_table *nt = ni->ni_table;
	if (nt == nullptr) {
		m_freem(m);
		return nullptr;
	}
	// Takes the partial frame out of the node under the lock, so that this call owns it alone
	// while working on it. It is put back at the end only if more fragments are due.
	mutex_enter(&nt->nt_nodelock);
	struct mbuf *mfrag = ni->ni_rxfrag[0];
	ni->ni_rxfrag[0] = nullptr;
	mutex_exit(&nt->nt_nodelock);

	if (mfrag != nullptr) {
		struct ieee80211_frame *lwh = mtod(mfrag, struct ieee80211_frame *);
		uint16_t last = (uint16_t)(lwh->i_seq[0] | lwh->i_seq[1] << 8);
		// A fragment continues the held frame only if it is the very next one, between the same
		// two addresses and under the same key. With 0x1231 held, 0x1232 fits and 0x1233 does not;
		// a lost or foreign fragment throws the held part away.
		if (rxseq != last + 1 ||
		    memcmp(wh->i_addr1, lwh->i_addr1, IEEE80211_ADDR_LEN) != 0 ||
		    memcmp(wh->i_addr2, lwh->i_addr2, IEEE80211_ADDR_LEN) != 0 ||
		    ni->ni_rxfragkey != key) {
			m_freem(mfrag);
			mfrag = nullptr;
		}
	}
	if (mfrag == nullptr) {
		// Without a first part a later fragment is useless. Fragment 0 is kept and starts a new
		// frame below.
		if (fragno != 0) {
			ni->ni_stats.ns_rx_defrag++;
			m_freem(m);
			return nullptr;
		}
		mfrag = m;
		ni->ni_rxfragkey = key;
	} else {
		// Only the first fragment keeps its 802.11 header; it is cut from later ones so that the
		// payloads join up.
		m_adj(m, hdrspace);
		int len = m->m_pkthdr.len;
		struct mbuf *t = mfrag;
		while (t->m_next != nullptr)
			t = t->m_next;
		// A chain has one packet header, at its front. The appended part therefore gives up its
		// tags and its header flag, and its length is added to the front buffer.
		m_tag_delete_chain(m, nullptr);
		m->m_flags &= ~M_PKTHDR;
		t->m_next = m;
		mfrag->m_pkthdr.len += len;
		// The held header takes over the newest sequence field, which is what the next fragment
		// will be compared with.
		struct ieee80211_frame *lwh = mtod(mfrag, struct ieee80211_frame *);
		lwh->i_seq[0] = wh->i_seq[0];
		lwh->i_seq[1] = wh->i_seq[1];
	}
	if (more) {
		// Records when the last fragment came, in clock ticks, so that the age of a stalled
		// reassembly can be judged.
		ni->ni_rxfragstamp = (uint32_t)hardclock_ticks;
		mutex_enter(&nt->nt_nodelock);
		ni->ni_rxfrag[0] = mfrag;
		mutex_exit(&nt->nt_nodelock);
		return nullptr;
	}
	return mfrag;
}

// Turns the 802.11 frame into an Ethernet one in place, with the payload aligned to 4 bytes. Takes
// over m: the result may be a different chain, and on null everything has been freed. A frame with
// fewer than 8 bytes after its header fails here, as a frame without data does.
struct mbuf *
decap(struct ieee80211com *ic, struct mbuf *m, int hdrlen)
{
	if (m->m_len < hdrlen + 8) {
		m = m_pullup(m, hdrlen + 8);
		if (m == nullptr)
			return nullptr;
	}
	struct ieee80211_frame wh;
	uint8_t addr4[IEEE80211_ADDR_LEN];
	// The addresses are copied out first because the Ethernet header is written over the space
	// they occupy.
	memcpy(&wh, mtod(m, void *), sizeof(wh));
	memcpy(addr4, mtod(m, uint8_t *) + 24, sizeof(addr4));
	const uint8_t *llc = mtod(m, uint8_t *) + hdrlen;
	static const uint8_t snap[6] = {0xaa, 0xaa, 0x03, 0, 0, 0};
	bool is_snap = memcmp(llc, snap, sizeof(snap)) == 0;
	// Leaves 14 bytes in front of the payload. With a 24-byte header and SNAP, 24 + 8 - 14 = 18
	// bytes go, and the type field of SNAP falls exactly on ether_type. Without SNAP only 10 go,
	// so the LLC bytes stay as payload.
	if (is_snap)
		m_adj(m, hdrlen + 8 - (int)sizeof(struct ether_header));
	else
		m_adj(m, hdrlen - (int)sizeof(struct ether_header));
	struct ether_header *eh = mtod(m, struct ether_header *);
	// Which address is the final destination and which the original source depends on the
	// direction bits. With both bits set the source is in the fourth address, which only such
	// frames have.
	switch (wh.i_fc[1] & IEEE80211_FC1_DIR_MASK) {
	case IEEE80211_FC1_DIR_NODS:
		memcpy(eh->ether_dhost, wh.i_addr1, 6);
		memcpy(eh->ether_shost, wh.i_addr2, 6);
		break;
	case IEEE80211_FC1_DIR_TODS:
		memcpy(eh->ether_dhost, wh.i_addr3, 6);
		memcpy(eh->ether_shost, wh.i_addr2, 6);
		break;
	case IEEE80211_FC1_DIR_FROMDS:
		memcpy(eh->ether_dhost, wh.i_addr1, 6);
		memcpy(eh->ether_shost, wh.i_addr3, 6);
		break;
	case IEEE80211_FC1_DIR_DSTODS:
		memcpy(eh->ether_dhost, wh.i_addr3, 6);
		memcpy(eh->ether_shost, addr4, 6);
		break;
	}
	// The network layer expects its header on a 4-byte boundary. When the payload is off it, the
	// whole frame is copied into fresh buffers.
	if (((uintptr_t)(mtod(m, uint8_t *) + sizeof(*eh)) & 3) != 0) {
		int len = m->m_pkthdr.len;
		struct mbuf *n = m_gethdr(M_DONTWAIT, MT_DATA);
		if (n == nullptr) {
			m_freem(m);
			return nullptr;
		}
		m_move_pkthdr(n, m);
		struct mbuf *top = n, *last = n;
		int off = 0;
		bool first = true;
		while (off < len) {
			struct mbuf *b = first ? n : m_get(M_DONTWAIT, MT_DATA);
			if (b == nullptr || (len - off >= 425 && m_clget(b, M_DONTWAIT) == nullptr)) {
				// A later buffer is not yet linked into the new chain and needs its own free; the
				// first one is top and goes with it.
				if (b != nullptr && !first)
					m_free(b);
				m_freem(top);
				m_freem(m);
				return nullptr;
			}
			int room = (b->m_flags & M_EXT) ? MCLBYTES : (first ? MHLEN : MLEN);
			if (first) {
				// Starting 2 bytes in puts the payload at 2 + 14 = 16, a multiple of 4. The room
				// shrinks by the same 2 bytes.
				b->m_data = (char *)b->m_data + 2;
				room -= 2;
			}
			int k = len - off < room ? len - off : room;
			m_copydata(m, off, k, mtod(b, void *));
			b->m_len = k;
			off += k;
			if (!first) {
				last->m_next = b;
				last = b;
			}
			first = false;
		}
		top->m_pkthdr.len = len;
		m_freem(m);
		m = top;
		eh = mtod(m, struct ether_header *);
	}
	if (!is_snap) {
		// Without SNAP there is no type to keep, so the field carries the payload length as in
		// 802.3, high byte first on a little-endian host: 0x0102 is stored as 01 02.
		uint16_t l = (uint16_t)(m->m_pkthdr.len - sizeof(*eh));
		eh->ether_type = (uint16_t)(l >> 8 | l << 8);
	}
	return m;
}

// Reads the type byte by byte and returns it in host order, so it can be compared with constants
// such as ETHERTYPE_PAE directly.
inline uint16_t
ether_type_of(struct mbuf *m)
{
	const uint8_t *p = mtod(m, const uint8_t *) + 12;
	return (uint16_t)(p[0] << 8 | p[1]);
}

// Last step of data input; it takes over m. A host AP may first send the frame, or a copy, back
// out to its stations, and whatever remains goes up to the network stack. The frame must already
// have an Ethernet header.
void
deliver(struct ieee80211com *ic, struct ieee80211_node *ni, struct mbuf *m)
{
	struct ifnet *ifp = ic->ic_ifp;
	struct ether_header *eh = mtod(m, struct ether_header *);
	struct mbuf *out = nullptr;

	if (ic->ic_opmode == IEEE80211_M_HOSTAP && (ic->ic_flags & IEEE80211_F_NOBRIDGE) == 0) {
		if (eh->ether_dhost[0] & 1) {
			// Group traffic is for the other stations and for us as well, so a copy is sent out
			// and the original goes up. A failed copy costs only the relay.
			out = m_copypacket(m, M_DONTWAIT);
			if (out == nullptr)
				ifp->if_oerrors++;
			else
				out->m_flags |= M_MCAST;
		} else {
			struct ieee80211_node *dst = ieee80211_find_node(&ic->ic_sta, eh->ether_dhost);
			if (dst != nullptr) {
				// The BSS node stands for this AP itself, so a frame for it is not relayed.
				if (dst != ic->ic_bss) {
					if (dst->ni_flags & IEEE80211_NODE_AUTH) {
						out = m;
						// Ownership passes to the output path; the null pointer is what later
						// stops local delivery of a frame meant for another station.
						m = nullptr;
					} else {
						ic->ic_stats.is_rx_unauth++;
						dst->ni_stats.ns_rx_unauth++;
					}
				}
				// The lookup returned a counted reference, which is released whether or not the
				// frame was relayed.
				ieee80211_free_node(dst);
			}
		}
		if (out != nullptr) {
			// Read now, because once queued or freed the frame may no longer be looked at.
			int len = out->m_pkthdr.len;
			if (!IF_QFULL(&ifp->if_snd)) {
				IF_ENQUEUE(&ifp->if_snd, out);
			} else {
				IF_DROP(&ifp->if_snd);
				ifp->if_data.ifi_omcasts++;
				m_freem(out);
			}
			ifp->if_obytes += (uint64_t)len;
		}
	}
	if (m == nullptr)
		return;
	if (ifp->if_bpf != nullptr)
		bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
	// A station placed in a VLAN has its frames tagged with that number. Without memory for the
	// tag the frame is dropped, since untagged it would reach the wrong network. The value sits
	// directly behind the tag header.
	if (ni->ni_vlan != 0) {
		struct m_tag *mtag = m_tag_get(PACKET_TAG_VLAN, sizeof(u_int), M_NOWAIT);
		if (mtag == nullptr) {
			ifp->if_ierrors++;
			printf("%s: unable to allocate VLAN tag\n", ifp->if_xname);
			m_freem(m);
			return;
		}
		*(u_int *)(mtag + 1) = ni->ni_vlan;
		m_tag_prepend(m, mtag);
	}
	(*ifp->if_input)(ifp, m);
}

// A dozing station polls for one held frame. m is only read here; the caller frees it. A poll from
// a station that is not associated, or that quotes another association id, is answered with a
// deauthentication and nothing is released from the queue.
void
recv_pspoll(struct ieee80211com *ic, struct ieee80211_node *ni, struct mbuf *m)
{
	const struct ieee80211_frame *wh = mtod(m, const struct ieee80211_frame *);
	if (ni->ni_associd == 0) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_POWER | IEEE80211_MSG_DEBUG, "[%s] %s %s\n",
		    ether_sprintf(wh->i_addr2), "ps-poll", "unassociated station");
		ic->ic_stats.is_ps_unassoc++;
		IEEE80211_SEND_MGMT(ic, ni, IEEE80211_FC0_SUBTYPE_DEAUTH, 7);
		return;
	}
	// In a PS-Poll the duration field carries the association id instead, low byte first.
	uint16_t aid = (uint16_t)(wh->i_dur[0] | wh->i_dur[1] << 8);
	if (aid != ni->ni_associd) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_POWER | IEEE80211_MSG_DEBUG,
		    "[%s] %s aid mismatch: sta aid 0x%x poll aid 0x%x\n", ether_sprintf(wh->i_addr2),
		    "ps-poll", ni->ni_associd, aid);
		ic->ic_stats.is_ps_badaid++;
		IEEE80211_SEND_MGMT(ic, ni, IEEE80211_FC0_SUBTYPE_DEAUTH, 7);
		return;
	}
	struct mbuf *q = IF_DEQUEUE(&ni->ni_savedq);
	if (q == nullptr) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_POWER, "[%s] recv ps-poll, but queue empty\n",
		    ether_sprintf(wh->i_addr2));
		// The station stays awake waiting for an answer, so an empty queue is answered with a null
		// data frame. The extra reference taken goes along with that frame. The traffic map is
		// cleared too, as its bit was evidently out of date.
		ieee80211_send_nulldata(ieee80211_ref_node(ni));
		ic->ic_stats.is_ps_qempty++;
		if (ic->ic_set_tim != nullptr)
			(*ic->ic_set_tim)(ni, 0);
		return;
	}
	if (ni->ni_savedq.ifq_len != 0) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_POWER, "[%s] recv ps-poll, send packet, %u still queued\n",
		    ether_sprintf(ni->ni_macaddr), ni->ni_savedq.ifq_len);
		// Tells the station to poll again. Only when the last held frame leaves is its traffic map
		// bit cleared.
		q->m_flags |= M_MORE_DATA_MARK;
	} else {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_POWER, "[%s] recv ps-poll, send packet, queue empty\n",
		    ether_sprintf(ni->ni_macaddr));
		if (ic->ic_set_tim != nullptr)
			(*ic->ic_set_tim)(ni, 0);
	}
	// The station is still marked as dozing; without this flag output would put the frame back on
	// the power-save queue.
	q->m_flags |= M_PWR_SAV_BYPASS;
	IF_ENQUEUE(&ic->ic_ifp->if_snd, q);
}

} // namespace

// Sends a management frame to a station that may have no node of its own. The BSS node does not
// carry the station's address, so a temporary node is made for mac and released after sending. If
// none can be had, nothing is sent.
void
ieee80211_send_error(struct ieee80211com *ic, struct ieee80211_node *ni, const uint8_t *mac,
    int subtype, int arg)
{
	if (ni == ic->ic_bss) {
		ni = ieee80211_tmp_node(ic, mac);
		if (ni == nullptr)
			return;
		IEEE80211_SEND_MGMT(ic, ni, subtype, arg);
		ieee80211_free_node(ni);
		return;
	}
	IEEE80211_SEND_MGMT(ic, ni, subtype, arg);
}

// Entry point for received frames; it takes over m in all cases. Checks run from the cheapest up:
// length, version, BSS, duplicates, then the work for the frame's type. Returns the type bits, or
// 255 when the frame went no further than the first checks. Nearly all rejects leave through out,
// where raw listeners still see them.
int
ieee80211_input(struct ieee80211com *ic, struct mbuf *m, struct ieee80211_node *ni, int rssi,
    uint32_t rstamp)
{
	struct ifnet *ifp = ic->ic_ifp;
	struct ieee80211_frame *wh;
	struct ieee80211_key *key = nullptr;
	uint8_t dir, type, subtype;

	if (ni == nullptr)
		panic("null node");
	// Hearing the station at all restarts its inactivity countdown, even if the frame is rejected
	// later.
	ni->ni_inact = ni->ni_inact_reload;

	// The checksum is cut off first so that the length checks and the payload do not include it.
	if (m->m_flags & M_FCS_PRESENT) {
		m_adj(m, -4);
		m->m_flags &= ~M_FCS_PRESENT;
	}
	// In monitor mode frames are only shown to raw listeners, never processed.
	if (ic->ic_opmode == IEEE80211_M_MONITOR) {
		raw_tap_free(ic, m);
		return 255;
	}
	// 16 bytes are the frame control, duration and two addresses, enough for the fields read
	// before the type is known. A failed m_pullup leaves m null, which the lines below allow for.
	if (m->m_pkthdr.len < 16 || (m->m_len < 16 && (m = m_pullup(m, 16)) == nullptr)) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_ANY, "too short (1): len %u\n",
		    m != nullptr ? m->m_pkthdr.len : 0);
		ic->ic_stats.is_rx_tooshort++;
		raw_tap_free(ic, m);
		return 255;
	}
	wh = mtod(m, struct ieee80211_frame *);
	if ((wh->i_fc[0] & IEEE80211_FC0_VERSION_MASK) != 0) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_ANY, "wrong version %x\n", wh->i_fc[0]);
		ic->ic_stats.is_rx_badversion++;
		ifp->if_ierrors++;
		raw_tap_free(ic, m);
		return 255;
	}
	dir = wh->i_fc[1] & IEEE80211_FC1_DIR_MASK;
	type = wh->i_fc[0] & IEEE80211_FC0_TYPE_MASK;
	subtype = wh->i_fc[0] & IEEE80211_FC0_SUBTYPE_MASK;

	// While scanning, frames from other networks are wanted, so the BSS filter, signal update and
	// duplicate check are all skipped.
	if ((ic->ic_flags & IEEE80211_F_SCAN) == 0) {
		switch (ic->ic_opmode) {
		case IEEE80211_M_STA:
			if (memcmp(wh->i_addr2, ni->ni_bssid, IEEE80211_ADDR_LEN) != 0) {
				discard_msg(ic, IEEE80211_MSG_INPUT, wh, nullptr, "%s", "not to bss");
				ic->ic_stats.is_rx_wrongbss++;
				goto out;
			}
			break;
		case IEEE80211_M_IBSS:
		case IEEE80211_M_AHDEMO:
		case IEEE80211_M_HOSTAP: {
			const uint8_t *bssid;
			// Control frames and those with a direction bit are looked up by the first address.
			// The others name the BSS in the third, which lies beyond the 16 bytes checked so far,
			// hence the second length check.
			if (dir != IEEE80211_FC1_DIR_NODS || type == IEEE80211_FC0_TYPE_CTL) {
				bssid = wh->i_addr1;
			} else {
				if (m->m_pkthdr.len < (int)sizeof(struct ieee80211_frame) ||
				    (m->m_len < (int)sizeof(struct ieee80211_frame) &&
					(m = m_pullup(m, sizeof(struct ieee80211_frame))) == nullptr)) {
					IEEE80211_DPRINTF(ic, IEEE80211_MSG_ANY, "too short (2): len %u\n",
					    m != nullptr ? m->m_pkthdr.len : 0);
					ic->ic_stats.is_rx_tooshort++;
					goto out;
				}
				// m_pullup may have moved the header to another buffer, so the pointer is taken
				// again. The same holds after the later pullups and after decryption.
				wh = mtod(m, struct ieee80211_frame *);
				bssid = wh->i_addr3;
			}
			// Only data must belong to our BSS. Management frames such as probe requests from
			// outside it are passed on to their own handler.
			if (type != IEEE80211_FC0_TYPE_DATA)
				break;
			if (memcmp(bssid, ic->ic_bss->ni_bssid, IEEE80211_ADDR_LEN) != 0 &&
			    memcmp(bssid, ifp->if_broadcastaddr, IEEE80211_ADDR_LEN) != 0) {
				discard_msg(ic, IEEE80211_MSG_INPUT, wh, "data", "%s", "not to bss");
				ic->ic_stats.is_rx_wrongbss++;
				goto out;
			}
			// In ad hoc modes a station can send data before it was ever noticed. It gets a node
			// of its own here, so that its sequence numbers and statistics do not mix with those
			// of the BSS node.
			if (ic->ic_opmode != IEEE80211_M_HOSTAP && ni == ic->ic_bss &&
			    memcmp(wh->i_addr2, ni->ni_macaddr, IEEE80211_ADDR_LEN) != 0) {
				ni = ieee80211_fakeup_adhoc_node(&ic->ic_sta, wh->i_addr2);
				if (ni == nullptr) {
					ifp->if_ierrors++;
					goto out;
				}
			}
			break;
		}
		default:
			goto out;
		}
		ni->ni_rssi = (uint8_t)rssi;
		ni->ni_rstamp = rstamp;
		if (type != IEEE80211_FC0_TYPE_CTL) {
			if (m->m_len < (int)sizeof(struct ieee80211_frame) &&
			    (m = m_pullup(m, sizeof(struct ieee80211_frame))) == nullptr) {
				ic->ic_stats.is_rx_tooshort++;
				goto out;
			}
			wh = mtod(m, struct ieee80211_frame *);
			int tid = 0;
			if (type == IEEE80211_FC0_TYPE_DATA && (subtype & IEEE80211_FC0_SUBTYPE_QOS)) {
				// The QoS field follows the addresses, so it moves by 6 bytes when a fourth
				// address is present.
				int qoff = dir == IEEE80211_FC1_DIR_DSTODS ? 30 : 24;
				uint8_t qos;
				m_copydata(m, qoff, 1, &qos);
				// Each traffic id has its own last sequence number. Slot 0 is for frames without
				// QoS, so id 0 uses slot 1 and id 5 slot 6.
				tid = (qos & 0x0f) + 1;
				if ((qos & 0x0f) > 2)
					ic->ic_wme.wme_hipri_traffic++;
			}
			uint16_t rxseq = (uint16_t)(wh->i_seq[0] | wh->i_seq[1] << 8);
			// Only a frame marked as a retry can be a duplicate. If 0x1230 was the last one seen,
			// a retry of 0x1230 is dropped, while the same number without the retry bit is
			// accepted and recorded.
			if ((wh->i_fc[1] & IEEE80211_FC1_RETRY) && rxseq <= ni->ni_rxseqs[tid]) {
				discard_mac(ic, IEEE80211_MSG_INPUT, wh->i_addr2, "duplicate",
				    "seqno <%u,%u> fragno <%u,%u> tid %u", rxseq >> 4,
				    ni->ni_rxseqs[tid] >> 4, rxseq & 0xf, ni->ni_rxseqs[tid] & 0xf, tid);
				ic->ic_stats.is_rx_dup++;
				ni->ni_stats.ns_rx_dup++;
				goto out;
			}
			ni->ni_rxseqs[tid] = rxseq;
		}
	}

	switch (type) {
	case IEEE80211_FC0_TYPE_DATA: {
		// From here on hdrspace is the length of the 802.11 header as ieee80211_hdrspace gives it.
		// Decryption, reassembly and decapsulation all work from this one value.
		int hdrspace = ieee80211_hdrspace(ic, wh);
		if (m->m_pkthdr.len < hdrspace ||
		    (m->m_len < hdrspace && (m = m_pullup(m, hdrspace)) == nullptr)) {
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_ANY, "data too short: expecting %u\n", hdrspace);
			ic->ic_stats.is_rx_tooshort++;
			goto out;
		}
		wh = mtod(m, struct ieee80211_frame *);
		switch (ic->ic_opmode) {
		case IEEE80211_M_STA:
			if (dir != IEEE80211_FC1_DIR_FROMDS) {
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_INPUT, "unknown dir 0x%x\n", dir);
				ic->ic_stats.is_rx_wrongdir++;
				goto out;
			}
			// An access point repeats our own group frames to the whole BSS. On an interface that
			// cannot hear itself send, one with our address as its source is such an echo and
			// would otherwise be delivered as new.
			if ((ifp->if_flags & IFF_SIMPLEX) && IEEE80211_IS_MULTICAST(wh->i_addr1) &&
			    memcmp(wh->i_addr3, ic->ic_myaddr, IEEE80211_ADDR_LEN) == 0) {
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_INPUT, "multicast echo\n");
				ic->ic_stats.is_rx_mcastecho++;
				goto out;
			}
			break;
		case IEEE80211_M_IBSS:
		case IEEE80211_M_AHDEMO:
			if (dir != IEEE80211_FC1_DIR_NODS) {
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_INPUT, "unknown dir 0x%x\n", dir);
				ic->ic_stats.is_rx_wrongdir++;
				goto out;
			}
			break;
		case IEEE80211_M_HOSTAP:
			if (dir != IEEE80211_FC1_DIR_TODS) {
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_INPUT, "unknown dir 0x%x\n", dir);
				ic->ic_stats.is_rx_wrongdir++;
				goto out;
			}
			// The BSS node here means the sender has no node, so it never authenticated. The
			// deauthentication tells it to start again.
			if (ni == ic->ic_bss) {
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_INPUT, "[%s] unknown src\n",
				    ether_sprintf(wh->i_addr2));
				ieee80211_send_error(ic, ni, wh->i_addr2, IEEE80211_FC0_SUBTYPE_DEAUTH, 6);
				ic->ic_stats.is_rx_notassoc++;
				ifp->if_ierrors++;
				goto out;
			}
			// Authenticated but not associated: the sender keeps its node and is told to associate
			// first.
			if (ni->ni_associd == 0) {
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_INPUT, "[%s] unassoc src\n",
				    ether_sprintf(wh->i_addr2));
				IEEE80211_SEND_MGMT(ic, ni, IEEE80211_FC0_SUBTYPE_DISASSOC, 7);
				ic->ic_stats.is_rx_notassoc++;
				ifp->if_ierrors++;
				goto out;
			}
			// Each data frame carries the station's power-save setting. node_pwrsave is called
			// only on a change, which keeps its queue flush from running per frame.
			if (((wh->i_fc[1] & IEEE80211_FC1_PWR_MGT) != 0) !=
			    ((ni->ni_flags & IEEE80211_NODE_PWR_MGT) != 0))
				node_pwrsave(ic, ni, wh->i_fc[1] & IEEE80211_FC1_PWR_MGT);
			break;
		default:
			goto out;
		}
		// A device that opens frames itself marks them so: they were
		// received under a key as much as those opened here.
		const bool dev_opened = (m->m_flags & M_LINK2) != 0;
		if (wh->i_fc[1] & IEEE80211_FC1_WEP) {
			if ((ic->ic_flags & IEEE80211_F_PRIVACY) == 0) {
				discard(ic, wh, "WEP", "%s", "PRIVACY off");
				ic->ic_stats.is_rx_noprivacy++;
				ni->ni_stats.ns_rx_noprivacy++;
				goto out;
			}
			// May replace the buffer, hence the address of m. The returned key is kept: reassembly
			// compares it between fragments, and the MIC check and the unencrypted-frame test
			// depend on it.
			key = ieee80211_crypto_decap(ic, ni, &m, hdrspace);
			if (key == nullptr) {
				ni->ni_stats.ns_rx_wepfail++;
				goto out;
			}
			wh = mtod(m, struct ieee80211_frame *);
			// The payload is clear now, so raw listeners must not be told that it is still
			// encrypted.
			wh->i_fc[1] &= ~IEEE80211_FC1_WEP;
		}
		// Group frames are never fragmented. For the rest, null means that the fragment was stored
		// or dropped and is no longer ours.
		if (!IEEE80211_IS_MULTICAST(wh->i_addr1)) {
			m = defrag(ic, ni, m, hdrspace, key);
			if (m == nullptr)
				return IEEE80211_FC0_TYPE_DATA;
		}
		// After reassembly the header may be in another buffer; clearing the pointer makes any
		// later use of it fail at once.
		wh = nullptr;
		// The MIC covers the whole frame, not a fragment, so it can only be checked after
		// reassembly.
		if (key != nullptr && key->wk_cipher->ic_miclen != 0 &&
		    !(*key->wk_cipher->ic_demic)(key, m, 0)) {
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_ANY, "demic error\n");
			ni->ni_stats.ns_rx_demicfail++;
			goto out;
		}
		// Listeners get the frame decrypted and whole but with its 802.11 header, which decap is
		// about to remove. Frames ending below this point must not go to out, or they would be
		// shown twice.
		if (ic->ic_rawbpf != nullptr)
			bpf_mtap(ic->ic_rawbpf, m);
		m = decap(ic, m, hdrspace);
		if (m == nullptr) {
			// A frame without data always fails to decapsulate. That is normal, so it is not
			// counted as an error.
			if (subtype != IEEE80211_FC0_SUBTYPE_NODATA) {
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_ANY, "decap error\n");
				ic->ic_stats.is_rx_decap++;
				ni->ni_stats.ns_rx_decap++;
				ifp->if_ierrors++;
			}
			return IEEE80211_FC0_TYPE_DATA;
		}
		uint16_t etype = ether_type_of(m);
		// Until the station is authorized only 802.1X frames pass, because they carry the exchange
		// that authorizes it.
		if ((ni->ni_flags & IEEE80211_NODE_AUTH) == 0) {
			if (etype != ETHERTYPE_PAE) {
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_INPUT,
				    "unauthorized port: ether type 0x%x len %u\n", etype, m->m_pkthdr.len);
				ic->ic_stats.is_rx_unauth++;
				ni->ni_stats.ns_rx_unauth++;
				ifp->if_ierrors++;
				m_freem(m);
				return IEEE80211_FC0_TYPE_DATA;
			}
		} else if ((ic->ic_flags & IEEE80211_F_DROPUNENC) && key == nullptr && !dev_opened &&
		    etype != ETHERTYPE_PAE) {
			// The configuration asks for unencrypted data to be dropped. 802.1X frames are exempt,
			// since the first key exchange takes place before there is a key.
			ic->ic_stats.is_rx_unencrypted++;
			ni->ni_stats.ns_rx_unencrypted++;
			m_freem(m);
			return IEEE80211_FC0_TYPE_DATA;
		}
		ifp->if_ipackets++;
		ni->ni_stats.ns_rx_data++;
		// Counted after decapsulation, so the byte total includes the Ethernet header and not the
		// 802.11 one.
		ni->ni_stats.ns_rx_bytes[0] += (uint32_t)m->m_pkthdr.len;
		deliver(ic, ni, m);
		return IEEE80211_FC0_TYPE_DATA;
	}
	case IEEE80211_FC0_TYPE_MGT:
		ni->ni_stats.ns_rx_mgmt++;
		if (dir != IEEE80211_FC1_DIR_NODS) {
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_INPUT, "unknown dir 0x%x\n", dir);
			ic->ic_stats.is_rx_wrongdir++;
			ifp->if_ierrors++;
			goto out;
		}
		if (m->m_pkthdr.len < (int)sizeof(struct ieee80211_frame)) {
			discard(ic, wh, "mgt", "too short: len %u", m->m_pkthdr.len);
			ic->ic_stats.is_rx_tooshort++;
			goto out;
		}
		// With plain debugging on, the frequent frames are left out: beacons are printed only
		// during a scan and probe requests only in IBSS mode. Packet dumping prints them all.
		if (ieee80211_msg(ic, IEEE80211_MSG_DUMPPKTS) ||
		    (ieee80211_msg(ic, IEEE80211_MSG_DEBUG) &&
			((subtype != IEEE80211_FC0_SUBTYPE_BEACON &&
			     subtype != IEEE80211_FC0_SUBTYPE_PROBE_REQ) ||
			    (subtype == IEEE80211_FC0_SUBTYPE_BEACON && (ic->ic_flags & IEEE80211_F_SCAN)) ||
			    (subtype == IEEE80211_FC0_SUBTYPE_PROBE_REQ &&
				ic->ic_opmode == IEEE80211_M_IBSS))))
			if_printf(ifp, "received %s from %s rssi %d\n",
			    ieee80211_mgt_subtype_name[subtype >> 4], ether_sprintf(wh->i_addr2), rssi);
		if (wh->i_fc[1] & IEEE80211_FC1_WEP) {
			// Of the management frames only authentication may be encrypted, namely the third step
			// of shared key authentication.
			if (subtype != IEEE80211_FC0_SUBTYPE_AUTH) {
				discard(ic, wh, nullptr, "%s", "WEP set but not permitted");
				ic->ic_stats.is_rx_mgtdiscard++;
				goto out;
			}
			if ((ic->ic_flags & IEEE80211_F_PRIVACY) == 0) {
				discard(ic, wh, "mgt", "%s", "WEP set but PRIVACY off");
				ic->ic_stats.is_rx_noprivacy++;
				goto out;
			}
			int hdrspace = ieee80211_hdrspace(ic, wh);
			key = ieee80211_crypto_decap(ic, ni, &m, hdrspace);
			if (key == nullptr)
				goto out;
			wh = mtod(m, struct ieee80211_frame *);
			wh->i_fc[1] &= ~IEEE80211_FC1_WEP;
			m->m_flags |= M_LINK2;	// opened under a key
		}
		// Tapped before the body is made contiguous, so listeners see the frame even if that copy
		// fails.
		if (ic->ic_rawbpf != nullptr)
			bpf_mtap(ic->ic_rawbpf, m);
		m = contiguous(m);
		if (m == nullptr)
			return IEEE80211_FC0_TYPE_MGT;
		if (ic->ic_recv_mgmt != nullptr)
			(*ic->ic_recv_mgmt)(ic, m, ni, subtype, rssi, rstamp);
		// The handler only reads the buffer; it stays ours and is freed here.
		m_freem(m);
		return IEEE80211_FC0_TYPE_MGT;
	case IEEE80211_FC0_TYPE_CTL:
		ni->ni_stats.ns_rx_ctrl++;
		ic->ic_stats.is_rx_ctl++;
		if (ic->ic_opmode == IEEE80211_M_HOSTAP && subtype == IEEE80211_FC0_SUBTYPE_PS_POLL)
			recv_pspoll(ic, ni, m);
		// Freed here after a poll was handled too, since recv_pspoll does not keep the frame.
		raw_tap_free(ic, m);
		return IEEE80211_FC0_TYPE_CTL;
	default:
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_ANY, "bad frame type 0x%x\n", type);
		ifp->if_ierrors++;
		break;
	}
out:
	raw_tap_free(ic, m);
	return type;
}

// Management input: beacons and probe responses, probe requests,
// authentication, association, disassociation and deauthentication.

namespace {

enum : int {
	IEEE80211_ELEMID_SSID = 0,
	IEEE80211_ELEMID_RATES = 1,
	IEEE80211_ELEMID_FHPARMS = 2,
	IEEE80211_ELEMID_DSPARMS = 3,
	IEEE80211_ELEMID_TIM = 5,
	IEEE80211_ELEMID_IBSSPARMS = 6,
	IEEE80211_ELEMID_COUNTRY = 7,
	IEEE80211_ELEMID_CHALLENGE = 16,
	IEEE80211_ELEMID_ERP = 42,
	IEEE80211_ELEMID_RSN = 48,
	IEEE80211_ELEMID_XRATES = 50,
	IEEE80211_ELEMID_VENDOR = 221,
};

// Frames the decryption of frame input opened carry this mark.
constexpr int M_WAS_PROTECTED = M_LINK2;

// Element fields are little-endian and may lie at odd addresses, so they are put together from
// bytes: 0x34 0x12 gives 0x1234.
inline uint16_t
le16p(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

// Tests a vendor element for the OUI 00:50:f2 and the given type. The length is tested first, so
// that a short element is never read past its end. Type 1 is WPA and type 2 WME.
inline bool
is_oui(const uint8_t *ie, uint8_t type)
{
	return ie[1] >= 4 && ie[2] == 0x00 && ie[3] == 0x50 && ie[4] == 0xf2 && ie[5] == type;
}

// Type 2 covers two WME elements, told apart by the byte after the type: 0 is the information
// element, 1 the one carrying parameters.
inline bool
is_wme_info(const uint8_t *ie)
{
	return is_oui(ie, 2) && ie[1] >= 6 && ie[6] == 0;
}

inline bool
is_wme_param(const uint8_t *ie)
{
	return is_oui(ie, 2) && ie[1] > 5 && ie[6] == 1;
}

// Packs both values into the single argument, sequence in the low 16 bits and status above:
// sequence 2 with status 13 is 0x000d0002.
void
send_auth(struct ieee80211com *ic, struct ieee80211_node *ni, const uint8_t *mac, int seq,
    int status)
{
	ieee80211_send_error(ic, ni, mac, IEEE80211_FC0_SUBTYPE_AUTH, seq | status << 16);
}

// Makes sure that the node has a challenge buffer and returns whether it does. An existing buffer
// is reused, so a repeated authentication does not leak one.
int
alloc_challenge(struct ieee80211com *ic, struct ieee80211_node *ni)
{
	if (ni->ni_challenge == nullptr)
		ni->ni_challenge = (uint32_t *)malloc(IEEE80211_CHALLENGE_LEN, M_DEVBUF, M_NOWAIT);
	if (ni->ni_challenge == nullptr)
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_AUTH | IEEE80211_MSG_DEBUG,
		    "[%s] shared key challenge alloc failed\n", ether_sprintf(ni->ni_macaddr));
	return ni->ni_challenge != nullptr;
}

// The station-table node of a host AP's authenticating station.
struct ieee80211_node *
auth_node(struct ieee80211com *ic, struct ieee80211_node *ni, const uint8_t *mac, bool *isnew)
{
	*isnew = false;
	if (ni == ic->ic_bss) {
		// A first contact gets its own node, a copy of the BSS node under the station's address.
		// From then on ni differs from ic_bss, which is how later handlers tell that the station
		// has been here.
		ni = ieee80211_dup_bss(&ic->ic_sta, mac);
		if (ni == nullptr)
			return nullptr;
		*isnew = true;
	} else if ((ni->ni_flags & IEEE80211_NODE_AREF) == 0) {
		// The flag records that the table's hold on the node is already counted. Without it each
		// repeated authentication would add a reference that nobody releases.
		ieee80211_ref_node(ni);
	}
	ni->ni_flags |= IEEE80211_NODE_AREF;
	return ni;
}

void
auth_open(struct ieee80211com *ic, const struct ieee80211_frame *wh, struct ieee80211_node *ni,
    int rssi, uint32_t rstamp, uint16_t seq, uint16_t status)
{
	// A node set to shared key must not get in by the open method. The refusal carries the next
	// sequence number, as the sender expects.
	if (ni->ni_authmode == IEEE80211_AUTH_SHARED) {
		discard(ic, wh, "open auth", "bad sta auth mode %u", ni->ni_authmode);
		ic->ic_stats.is_rx_bad_auth++;
		if (ic->ic_opmode == IEEE80211_M_HOSTAP)
			send_auth(ic, ni, wh->i_addr2, seq + 1, 13);
		return;
	}
	switch (ic->ic_opmode) {
	case IEEE80211_M_IBSS:
	case IEEE80211_M_AHDEMO:
	case IEEE80211_M_MONITOR:
		discard(ic, wh, "open auth", "bad operating mode %u", ic->ic_opmode);
		return;
	case IEEE80211_M_HOSTAP: {
		// An AP answers only the opening frame of the exchange, and only while it is running.
		if (ic->ic_state != IEEE80211_S_RUN || seq != 1) {
			ic->ic_stats.is_rx_bad_auth++;
			return;
		}
		bool isnew;
		ni = auth_node(ic, ni, wh->i_addr2, &isnew);
		if (ni == nullptr)
			return;
		ni->ni_rssi = (uint8_t)rssi;
		ni->ni_rstamp = rstamp;
		IEEE80211_SEND_MGMT(ic, ni, IEEE80211_FC0_SUBTYPE_AUTH, seq + 1);
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_DEBUG | IEEE80211_MSG_AUTH, "[%s] station authenticated (open)\n",
		    ether_sprintf(ni->ni_macaddr));
		// Without 802.1X nothing further has to happen, so data may flow. With it the port stays
		// closed until the authenticator authorizes the node.
		if (ni->ni_authmode != IEEE80211_AUTH_8021X)
			ieee80211_node_authorize(ni);
		return;
	}
	case IEEE80211_M_STA:
		// A station accepts only the answer to a request it has sent: sequence 2 while in the AUTH
		// state.
		if (ic->ic_state != IEEE80211_S_AUTH || seq != 2) {
			ic->ic_stats.is_rx_bad_auth++;
			return;
		}
		if (status != 0) {
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_DEBUG | IEEE80211_MSG_AUTH,
			    "[%s] open auth failed (reason %d)\n", ether_sprintf(ni->ni_macaddr), status);
			// The failure is noted against the node so that the choice of network can take it into
			// account; the BSS node is not charged.
			if (ni != ic->ic_bss)
				ni->ni_fails++;
			ic->ic_stats.is_rx_auth_fail++;
			(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
			return;
		}
		(*ic->ic_newstate)(ic, IEEE80211_S_ASSOC, IEEE80211_FC0_SUBTYPE_AUTH);
		return;
	}
}

// Shared key authentication in four steps: request, challenge, challenge returned under the key,
// result. The AP handles sequences 1 and 3, a station 2 and 4. protected_ok says that the frame
// arrived encrypted. Errors reaching bad are answered by an AP and send an authenticating station
// back to scanning.
void
auth_shared(struct ieee80211com *ic, const struct ieee80211_frame *wh, const uint8_t *frm,
    const uint8_t *efrm, struct ieee80211_node *ni, int rssi, uint32_t rstamp, uint16_t seq,
    uint16_t status, bool protected_ok)
{
	const uint8_t *challenge = nullptr;
	int estatus;

	if ((ic->ic_flags & IEEE80211_F_PRIVACY) == 0) {
		discard(ic, wh, "shared key auth", "%s", " PRIVACY is disabled");
		estatus = 13;
		goto bad;
	}
	if (ni->ni_authmode != IEEE80211_AUTH_SHARED && ni->ni_authmode != IEEE80211_AUTH_AUTO) {
		discard(ic, wh, "shared key auth", "bad sta auth mode %u", ni->ni_authmode);
		ic->ic_stats.is_rx_bad_auth++;
		estatus = 13;
		goto bad;
	}
	// The element is optional at this point, as steps 1 and 4 carry none. If one is there it must
	// end within the frame.
	if (frm + 1 < efrm) {
		if (frm + 2 + frm[1] > efrm) {
			discard(ic, wh, "shared key auth", "ie %d/%d too long", frm[0],
			    (int)(frm + 2 + frm[1] - efrm));
			ic->ic_stats.is_rx_bad_auth++;
			estatus = 15;
			goto bad;
		}
		if (frm[0] == IEEE80211_ELEMID_CHALLENGE)
			challenge = frm;
	}
	// Both checks come before any use: the two steps copy or compare a full
	// IEEE80211_CHALLENGE_LEN bytes behind the element header, without looking at its length
	// again.
	if (seq == 2 || seq == 3) {
		if (challenge == nullptr) {
			discard(ic, wh, "shared key auth", "%s", "no challenge");
			ic->ic_stats.is_rx_bad_auth++;
			estatus = 15;
			goto bad;
		}
		if (challenge[1] != IEEE80211_CHALLENGE_LEN) {
			discard(ic, wh, "shared key auth", "bad challenge len %d", challenge[1]);
			ic->ic_stats.is_rx_bad_auth++;
			estatus = 15;
			goto bad;
		}
	}
	switch (ic->ic_opmode) {
	case IEEE80211_M_IBSS:
	case IEEE80211_M_AHDEMO:
	case IEEE80211_M_MONITOR:
		discard(ic, wh, "shared key auth", "bad operating mode %u", ic->ic_opmode);
		return;
	case IEEE80211_M_HOSTAP:
		if (ic->ic_state != IEEE80211_S_RUN) {
			discard(ic, wh, "shared key auth", "bad state %u", ic->ic_state);
			estatus = 13;
			goto bad;
		}
		switch (seq) {
		case 1: {
			bool isnew;
			ni = auth_node(ic, ni, wh->i_addr2, &isnew);
			if (ni == nullptr)
				return;
			ni->ni_rssi = (uint8_t)rssi;
			ni->ni_rstamp = rstamp;
			if (!alloc_challenge(ic, ni))
				return;
			// A fresh random text for each attempt, so that an answer recorded earlier does not
			// fit. It stays with the node to be compared in step 3.
			get_random_bytes(ni->ni_challenge, IEEE80211_CHALLENGE_LEN);
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_DEBUG | IEEE80211_MSG_AUTH, "[%s] shared key %sauth request\n",
			    ether_sprintf(ni->ni_macaddr), isnew ? "" : "re");
			IEEE80211_SEND_MGMT(ic, ni, IEEE80211_FC0_SUBTYPE_AUTH, 2);
			return;
		}
		case 3:
			// A station that made no first request has no node, and so no challenge to compare
			// with.
			if (ni == ic->ic_bss) {
				discard(ic, wh, "shared key response", "%s", "unknown station");
				return;
			}
			if (ni->ni_challenge == nullptr) {
				discard(ic, wh, "shared key response", "%s", "no challenge recorded");
				ic->ic_stats.is_rx_bad_auth++;
				estatus = 15;
				goto bad;
			}
			// The answer must have come under the key: a clear one is the
			// challenge replayed by whoever heard it.
			if (!protected_ok) {
				discard(ic, wh, "shared key response", "%s", "not protected");
				ic->ic_stats.is_rx_bad_auth++;
				estatus = 15;
				goto bad;
			}
			// The station proves that it has the key by returning our text encrypted; decryption
			// has already taken place in ieee80211_input.
			if (memcmp(ni->ni_challenge, challenge + 2, IEEE80211_CHALLENGE_LEN) != 0) {
				discard(ic, wh, "shared key response", "%s", "challenge mismatch");
				ic->ic_stats.is_rx_auth_fail++;
				estatus = 15;
				goto bad;
			}
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_DEBUG | IEEE80211_MSG_AUTH,
			    "[%s] station authenticated (shared key)\n", ether_sprintf(ni->ni_macaddr));
			ieee80211_node_authorize(ni);
			IEEE80211_SEND_MGMT(ic, ni, IEEE80211_FC0_SUBTYPE_AUTH, seq + 1);
			return;
		default:
			discard(ic, wh, "shared key auth", "bad seq %d", seq);
			ic->ic_stats.is_rx_bad_auth++;
			estatus = 14;
			goto bad;
		}
	case IEEE80211_M_STA:
		// Answers that come outside the AUTH state are ignored without a reply.
		if (ic->ic_state != IEEE80211_S_AUTH)
			return;
		switch (seq) {
		case 2:
			if (!alloc_challenge(ic, ni))
				return;
			// The text is stored for the reply, which sends it back encrypted as sequence 3.
			// challenge cannot be null here, because sequence 2 was checked above.
			memcpy(ni->ni_challenge, challenge + 2, IEEE80211_CHALLENGE_LEN);
			IEEE80211_SEND_MGMT(ic, ni, IEEE80211_FC0_SUBTYPE_AUTH, seq + 1);
			return;
		case 4:
			// The exchange is over either way, so the text is dropped before the result is looked
			// at.
			if (ni->ni_challenge != nullptr) {
				free(ni->ni_challenge, M_DEVBUF);
				ni->ni_challenge = nullptr;
			}
			if (status != 0) {
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_DEBUG | IEEE80211_MSG_AUTH,
				    "[%s] shared key auth failed (reason %d)\n",
				    ether_sprintf(ieee80211_getbssid(ic, wh)), status);
				if (ni != ic->ic_bss)
					ni->ni_fails++;
				ic->ic_stats.is_rx_auth_fail++;
				return;
			}
			(*ic->ic_newstate)(ic, IEEE80211_S_ASSOC, IEEE80211_FC0_SUBTYPE_AUTH);
			return;
		default:
			discard(ic, wh, "shared key auth", "bad seq %d", seq);
			ic->ic_stats.is_rx_bad_auth++;
			return;
		}
	}
	return;
bad:
	// An AP sends the refusal with the next sequence number. A station gives up on this network
	// only if it is still authenticating, so a stray frame cannot disturb a later state.
	if (ic->ic_opmode == IEEE80211_M_HOSTAP)
		send_auth(ic, ni, wh->i_addr2, seq + 1, estatus);
	else if (ic->ic_opmode == IEEE80211_M_STA && ic->ic_state == IEEE80211_S_AUTH)
		(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
}

// The cipher of a WPA (OUI 00:50:f2) or RSN (00:0f:ac) selector.
int
sel_cipher(const uint8_t *sel, bool rsn, uint8_t *keylen)
{
	// 32 means no known cipher. It lies above the cipher numbers in use, so the caller leaves it
	// out of its bit set with a simple range test. For WEP the key length tells the two variants
	// apart: 5 or 13 bytes.
	static const uint8_t wpa_oui[3] = {0x00, 0x50, 0xf2}, rsn_oui[3] = {0x00, 0x0f, 0xac};
	if (memcmp(sel, rsn ? rsn_oui : wpa_oui, 3) != 0)
		return 32;
	*keylen = 0;
	switch (sel[3]) {
	case 0:
		return IEEE80211_CIPHER_NONE;
	case 1:
		*keylen = 5;
		return IEEE80211_CIPHER_WEP;
	case 2:
		return IEEE80211_CIPHER_TKIP;
	case 3:
		return rsn ? (int)IEEE80211_CIPHER_AES_OCB : 32;
	case 4:
		return IEEE80211_CIPHER_AES_CCM;
	case 5:
		*keylen = 13;
		return IEEE80211_CIPHER_WEP;
	}
	return 32;
}

// Parses a WPA vendor element or an RSN element into rsn; 0 or reason 13.
int
parse_wpa(struct ieee80211com *ic, const uint8_t *ie, struct ieee80211_rsnparms *rsn,
    const struct ieee80211_frame *wh)
{
	bool is_rsn = ie[0] == IEEE80211_ELEMID_RSN;
	const char *name = is_rsn ? "RSN" : "WPA";
	const uint32_t WPA_MSG = IEEE80211_MSG_ELEMID | IEEE80211_MSG_WPA;
	// An element of a kind we have not enabled is refused, even if its contents would suit us.
	if ((ic->ic_flags & (is_rsn ? IEEE80211_F_WPA2 : IEEE80211_F_WPA1)) == 0) {
		discard_ie(ic, WPA_MSG, wh, name,
		    is_rsn ? "not RSN, flags 0x%x" : "not WPA, flags 0x%x",
		    ic->ic_flags);
		return 13;
	}
	int len = ie[1];
	// The least that can hold the version, the group cipher and two counts: 2 + 4 + 2 + 2 = 10.
	// The WPA form has 4 more in front for its OUI and type, which are skipped next.
	if (len < (is_rsn ? 10 : 14)) {
		discard_ie(ic, WPA_MSG, wh, name, "too short, len %u", len);
		return 13;
	}
	const uint8_t *frm = ie + 2 + (is_rsn ? 0 : 4);
	len -= is_rsn ? 0 : 4;
	if (le16p(frm) != 1) {
		discard_ie(ic, WPA_MSG, wh, name, "bad version %u", le16p(frm));
		return 13;
	}
	frm += 2;
	len -= 2;
	uint8_t klen = 0;
	int mc = sel_cipher(frm, is_rsn, &klen);
	// The group cipher is shared by the whole BSS, so there is nothing to negotiate: it has to
	// match ours, for WEP including the key length.
	if (mc != rsn->rsn_mcastcipher || (klen != 0 && klen != rsn->rsn_mcastkeylen && mc == (int)IEEE80211_CIPHER_WEP)) {
		discard_ie(ic, WPA_MSG, wh, name, "mcast cipher mismatch; got %u, expected %u",
		    mc, rsn->rsn_mcastcipher);
		return 13;
	}
	frm += 4;
	len -= 4;
	int n = len >= 2 ? le16p(frm) : 0;
	// The count comes from the sender, so the list must fit into what is left before it is walked.
	// A count of 3 needs 2 + 12 = 14 bytes.
	if (len < 2 + 4 * n) {
		discard_ie(ic, WPA_MSG, wh, name, "ucast cipher data too short; len %u, n %u",
		    len, n);
		return 13;
	}
	frm += 2;
	len -= 2;
	u_int set = 0;
	for (int i = 0; i < n; i++, frm += 4, len -= 4) {
		int c = sel_cipher(frm, is_rsn, &klen);
		// Unknown ciphers are passed over, not refused, so a station may offer newer ones next to
		// one we know.
		if (c < 8)
			set |= 1u << c;
	}
	// What remains is offered by the station and allowed by us. An empty list ends here as well.
	set &= rsn->rsn_ucastcipherset;
	if (set == 0) {
		discard_ie(ic, WPA_MSG, wh, name, "%s", "ucast cipher set empty");
		return 13;
	}
	// If both are possible TKIP is chosen over CCM.
	rsn->rsn_ucastcipher = (set & (1u << IEEE80211_CIPHER_TKIP)) ? IEEE80211_CIPHER_TKIP :
	    IEEE80211_CIPHER_AES_CCM;
	rsn->rsn_ucastkeylen = 16;
	int m = len >= 2 ? le16p(frm) : 0;
	if (len < 2 + 4 * m) {
		discard_ie(ic, WPA_MSG, wh, name, "key mgmt alg data too short; len %u, n %u",
		    len, m);
		return 13;
	}
	frm += 2;
	len -= 2;
	u_int km = 0;
	for (int i = 0; i < m; i++, frm += 4, len -= 4) {
		if (frm[3] == 1)
			km |= WPA_ASE_8021X_UNSPEC;
		else if (frm[3] == 2)
			km |= WPA_ASE_8021X_PSK;
	}
	km &= rsn->rsn_keymgmtset;
	if (km == 0) {
		discard_ie(ic, WPA_MSG, wh, name, "%s", "no acceptable key mgmt alg");
		return 13;
	}
	// With both methods in common, plain 802.1X is preferred to a pre-shared key.
	rsn->rsn_keymgmt = (km & WPA_ASE_8021X_UNSPEC) ? WPA_ASE_8021X_UNSPEC : WPA_ASE_8021X_PSK;
	// The capabilities field is optional; without it the value already in rsn stays.
	if (len >= 2)
		rsn->rsn_caps = le16p(frm);
	return 0;
}

struct ieee80211_node *
ieee80211_refine_node_for_beacon(struct ieee80211com *ic, struct ieee80211_node *ni,
    struct ieee80211_channel *chan, bool *held)
{
	*held = false;
	// A table may hold the same address on more than one channel. If another entry matches the
	// channel of this beacon, that one is returned and *held tells the caller to release it.
	// Otherwise ni comes back with no new reference.
	if (ni->ni_table == nullptr || ni->ni_chan == chan)
		return ni;
	struct ieee80211_node *other = ieee80211_find_node_with_channel(ni->ni_table,
	    ni->ni_macaddr, chan);
	if (other == nullptr)
		return ni;
	*held = true;
	return other;
}

} // namespace

// Reads the channel access parameters out of a WME parameter element. Returns 1 if they were
// taken, 0 if the set is one we already have and -1 if the element is too short. Callers reprogram
// the hardware side only when needed, and an association treats -1 as having no QoS.
int
ieee80211_parse_wmeparams(struct ieee80211com *ic, const uint8_t *frm,
    const struct ieee80211_frame *wh)
{
	if (frm[1] < 24) {
		discard_ie(ic, IEEE80211_MSG_ELEMID | IEEE80211_MSG_WME, wh, "WME",
		    "too short, len %u", frm[1]);
		return -1;
	}
	struct ieee80211_wme_state *wme = &ic->ic_wme;
	struct wmeChanParams *own = &wme->wme_wmeChanParams;
	uint8_t count = frm[8] & 0x0f;
	// The low 4 bits count changes of the set, so the same value means the same contents. The flag
	// covers the start: before any element was read, an equal count proves nothing.
	if (wme->wme_own_from_element && count == (own->cap_info & 0x0f))
		return 0;
	const uint8_t *p = frm + 10;
	for (int i = 0; i < 4; i++, p += 4) {
		struct wmeParams *wp = &own->cap_wmeParams[i];
		// Two bytes are split into fields. 0x12 gives acm 1 and aifsn 2; then 0x43 gives logcwmin
		// 3 and logcwmax 4, both being exponents of two.
		wp->acm = (p[0] >> 4) & 1;
		wp->aifsn = p[0] & 0x0f;
		wp->logcwmin = p[1] & 0x0f;
		wp->logcwmax = p[1] >> 4;
		wp->txopLimit = p[2];
		// Output steps down from a category the BSS admits only on
		// request.
		wme->wme_params[i].acm = wp->acm;
		wme->wme_params[i].aifsn = wp->aifsn;
		wme->wme_params[i].logcwmin = wp->logcwmin;
		wme->wme_params[i].logcwmax = wp->logcwmax;
		wme->wme_params[i].txopLimit = wp->txopLimit;
	}
	own->cap_info = count;
	wme->wme_own_from_element = true;
	return 1;
}

// A probe or association request's rate set and SSID: both there, both
// within their bounds, and the SSID, when one is named, ours.
static bool
rates_and_ssid_usable(struct ieee80211com *ic, const struct ieee80211_frame *wh, const char *kind,
    const uint8_t *rates, const uint8_t *ssid)
{
	// Checked first because ieee80211_setup_rates reads the element without testing for null.
	if (rates == nullptr || rates[1] > IEEE80211_RATE_MAXSIZE) {
		discard_msg(ic, IEEE80211_MSG_ELEMID, wh, kind,
		    rates == nullptr ? "no rates" : "bad rates len %d", rates == nullptr ? 0 : rates[1]);
		if (rates == nullptr)
			ic->ic_stats.is_rx_elem_missing++;
		else
			ic->ic_stats.is_rx_elem_toobig++;
		return false;
	}
	if (ssid == nullptr || ssid[1] > IEEE80211_NWID_LEN) {
		discard_msg(ic, IEEE80211_MSG_ELEMID, wh, kind,
		    ssid == nullptr ? "no ssid" : "bad ssid len %d", ssid == nullptr ? 0 : ssid[1]);
		if (ssid == nullptr)
			ic->ic_stats.is_rx_elem_missing++;
		else
			ic->ic_stats.is_rx_elem_toobig++;
		return false;
	}
	// An empty SSID names no network in particular and passes here; whether that is welcome is for
	// the caller to decide. The lengths are compared first, so a mere prefix of our name does not
	// match.
	if (ssid[1] != 0 && (ssid[1] != ic->ic_bss->ni_esslen ||
	    memcmp(ssid + 2, ic->ic_bss->ni_essid, ssid[1]) != 0)) {
		if (ieee80211_msg(ic, IEEE80211_MSG_INPUT)) {
			printf("[%s] discard %s frame, ssid mismatch: ", ether_sprintf(wh->i_addr2),
			    kind);
			ieee80211_print_essid(ssid + 2, ssid[1]);
			printf("\n");
		}
		ic->ic_stats.is_rx_ssidmismatch++;
		return false;
	}
	return true;
}

// Handles the body of a management frame. It must lie in one buffer, since the fields are read by
// pointer up to efrm, the end of that buffer. m0 stays with the caller, so anything to be kept has
// to be copied. ni is the BSS node if the sender has none of its own.
void
ieee80211_recv_mgmt(struct ieee80211com *ic, struct mbuf *m0, struct ieee80211_node *ni,
    int subtype, int rssi, uint32_t rstamp)
{
	struct ieee80211_frame *wh = mtod(m0, struct ieee80211_frame *);
	const uint8_t *frm = (const uint8_t *)&wh[1];
	const uint8_t *efrm = mtod(m0, const uint8_t *) + m0->m_len;
	const char *kind = ieee80211_mgt_subtype_name[subtype >> 4];

	switch (subtype) {
	case IEEE80211_FC0_SUBTYPE_PROBE_RESP:
	case IEEE80211_FC0_SUBTYPE_BEACON: {
		// Beacons matter while scanning, to an associated station and in an IBSS; in other cases
		// they are dropped unread.
		if (!((ic->ic_flags & IEEE80211_F_SCAN) ||
		    (ic->ic_opmode == IEEE80211_M_STA && ni->ni_associd != 0) ||
		    ic->ic_opmode == IEEE80211_M_IBSS)) {
			ic->ic_stats.is_rx_mgtdiscard++;
			return;
		}
		// The fixed part is 12 bytes: timestamp 8, interval 2, capabilities 2.
		if (efrm - frm < 12) {
			discard_msg(ic, IEEE80211_MSG_ELEMID, wh, kind, "%s", "ie too short");
			ic->ic_stats.is_rx_elem_toosmall++;
			return;
		}
		struct ieee80211_scanparams scan;
		memset(&scan, 0, sizeof(scan));
		// scan collects pointers into the frame, not copies, so it is of use only until this call
		// returns.
		scan.tstamp = (uint8_t *)frm;
		frm += 8;
		scan.bintval = le16p(frm);
		frm += 2;
		scan.capinfo = le16p(frm);
		frm += 2;
		// Elements may leave the channel out; then the one we are tuned to is assumed.
		scan.bchan = scan.chan = (uint8_t)ieee80211_chan2ieee(ic, ic->ic_curchan);
		// An element is an id byte, a length byte and the contents. The walk needs 2 bytes to read
		// the header, and a single byte left at the end is ignored.
		while (efrm - frm > 1) {
			// An element running past the body ends the frame.
			if (frm + 2 + frm[1] > efrm) {
				discard_msg(ic, IEEE80211_MSG_ELEMID, wh, kind, "%s", "ie past end of frame");
				ic->ic_stats.is_rx_elem_toosmall++;
				return;
			}
			switch (frm[0]) {
			case IEEE80211_ELEMID_SSID:
				scan.ssid = (uint8_t *)frm;
				break;
			case IEEE80211_ELEMID_RATES:
				scan.rates = (uint8_t *)frm;
				break;
			case IEEE80211_ELEMID_XRATES:
				scan.xrates = (uint8_t *)frm;
				break;
			case IEEE80211_ELEMID_COUNTRY:
				scan.country = (uint8_t *)frm;
				break;
			case IEEE80211_ELEMID_TIM:
				scan.tim = (uint8_t *)frm;
				scan.timoff = (uint8_t)(frm - mtod(m0, const uint8_t *));
				break;
			case IEEE80211_ELEMID_FHPARMS:
				if (ic->ic_phytype == IEEE80211_T_FH && frm[1] >= 5) {
					scan.fhdwell = le16p(frm + 2);
					// Numbers the hopping patterns in sets of 80: set 1 with pattern 5 gives 5,
					// set 2 with pattern 10 gives 90.
					scan.chan = (uint8_t)(frm[4] * 80 + frm[5] - 80);
					scan.fhindex = frm[6];
				}
				break;
			case IEEE80211_ELEMID_DSPARMS:
				if (ic->ic_phytype != IEEE80211_T_FH && frm[1] >= 1)
					scan.chan = frm[2];
				break;
			case IEEE80211_ELEMID_IBSSPARMS:
				break;
			case IEEE80211_ELEMID_ERP:
				if (frm[1] != 1) {
					discard_ie(ic, IEEE80211_MSG_ELEMID, wh, "ERP", "bad len %u", frm[1]);
					ic->ic_stats.is_rx_elem_toobig++;
					return;
				}
				scan.erp = frm[2];
				break;
			case IEEE80211_ELEMID_RSN:
				scan.wpa = (uint8_t *)frm;
				break;
			case IEEE80211_ELEMID_VENDOR:
				// A WME parameter element replaces an information element, while an information
				// element is used only if no WME element came before it. The order in the frame
				// therefore does not matter.
				if (is_oui(frm, 1))
					scan.wpa = (uint8_t *)frm;
				else if (is_wme_param(frm))
					scan.wme = (uint8_t *)frm;
				else if (scan.wme == nullptr && is_wme_info(frm))
					scan.wme = (uint8_t *)frm;
				break;
			default:
				discard_ie(ic, IEEE80211_MSG_ELEMID, wh, "unhandled", "id %u, len %u", frm[0],
				    frm[1]);
				ic->ic_stats.is_rx_elem_unknown++;
				break;
			}
			frm += 2 + frm[1];
		}
		// The elements are checked after the walk, as they may come in any order. The code below
		// uses rates and ssid without further tests.
		if (scan.rates == nullptr) {
			discard_msg(ic, IEEE80211_MSG_ELEMID, wh, kind, "%s", "no scan.rates");
			ic->ic_stats.is_rx_elem_missing++;
			return;
		}
		if (scan.rates[1] > IEEE80211_RATE_MAXSIZE) {
			discard_msg(ic, IEEE80211_MSG_ELEMID, wh, kind, "bad scan.rates len %d", scan.rates[1]);
			ic->ic_stats.is_rx_elem_toobig++;
			return;
		}
		if (scan.ssid == nullptr) {
			discard_msg(ic, IEEE80211_MSG_ELEMID, wh, kind, "%s", "no scan.ssid");
			ic->ic_stats.is_rx_elem_missing++;
			return;
		}
		if (scan.ssid[1] > IEEE80211_NWID_LEN) {
			discard_msg(ic, IEEE80211_MSG_ELEMID, wh, kind, "bad scan.ssid len %d", scan.ssid[1]);
			ic->ic_stats.is_rx_elem_toobig++;
			return;
		}
		// Must come before scan.chan is used as an index into ic_channels further down.
		if (!isset_chan(ic->ic_chan_avail, scan.chan)) {
			discard_msg(ic, ELEMID_INPUT, wh, kind, "invalid channel %u", scan.chan);
			ic->ic_stats.is_rx_badchan++;
			return;
		}
		// Neighbouring channels overlap, so a beacon can be heard while tuned beside its channel.
		// Recording it would tie the network to a wrong frequency. Hopping networks are exempt.
		if (scan.chan != scan.bchan && ic->ic_phytype != IEEE80211_T_FH) {
			discard_msg(ic, IEEE80211_MSG_INPUT, wh, kind, "for off-channel %u", scan.chan);
			ic->ic_stats.is_rx_chanmismatch++;
			return;
		}
		if (scan.bintval < 25 || scan.bintval > 1000) {
			discard_msg(ic, ELEMID_INPUT, wh, kind, "%s", "bogus beacon interval");
			ic->ic_stats.is_rx_badbintval++;
			return;
		}
		bool held = false;
		if (ni != ic->ic_bss)
			ni = ieee80211_refine_node_for_beacon(ic, ni, &ic->ic_channels[scan.chan],
			    &held);
		if (subtype == IEEE80211_FC0_SUBTYPE_BEACON) {
			ic->ic_stats.is_rx_beacon++;
			ni->ni_stats.ns_rx_beacons[0]++;
		} else {
			ni->ni_stats.ns_rx_proberesp++;
		}
		// This branch follows our own access point. While scanning, the address test separates it
		// from other networks; otherwise ieee80211_input has already dropped frames from
		// elsewhere.
		if (ic->ic_opmode == IEEE80211_M_STA && ni->ni_associd != 0 &&
		    ((ic->ic_flags & IEEE80211_F_SCAN) == 0 ||
			memcmp(wh->i_addr2, ni->ni_bssid, IEEE80211_ADDR_LEN) == 0)) {
			memcpy(ni->ni_tstamp.data, scan.tstamp, sizeof(ni->ni_tstamp));
			// Bit 0x02 asks for protection against older stations and counts only in 11g mode. A
			// beacon without the element leaves scan.erp at 0, which switches protection off
			// again.
			if (ni->ni_erp != scan.erp) {
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC, "[%s] erp change: was 0x%x, now 0x%x\n",
				    ether_sprintf(wh->i_addr2), ni->ni_erp, scan.erp);
				ni->ni_erp = scan.erp;
				if (ic->ic_curmode == IEEE80211_MODE_11G && (scan.erp & 0x02))
					ic->ic_flags |= IEEE80211_F_USEPROT;
				else
					ic->ic_flags &= ~IEEE80211_F_USEPROT;
			}
			// The XOR leaves only the bits that differ, and of those only the slot time is
			// followed while associated.
			if ((ni->ni_capinfo ^ scan.capinfo) & IEEE80211_CAPINFO_SHORT_SLOTTIME) {
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC,
				    "[%s] capabilities change: before 0x%x, now 0x%x\n",
				    ether_sprintf(wh->i_addr2), ni->ni_capinfo, scan.capinfo);
				ni->ni_capinfo = scan.capinfo;
				ieee80211_set_shortslottime(ic, ic->ic_curmode == IEEE80211_MODE_11A ||
				    (ni->ni_capinfo & IEEE80211_CAPINFO_SHORT_SLOTTIME));
			}
			// Above 0 means a new set was read. An unchanged or unusable element leaves the
			// current parameters in force.
			if (scan.wme != nullptr && (ni->ni_flags & IEEE80211_NODE_QOS) &&
			    ieee80211_parse_wmeparams(ic, scan.wme, wh) > 0)
				ieee80211_wme_updateparams(ic);
			if (scan.tim != nullptr && scan.tim[1] >= 2) {
				ni->ni_dtim_count = scan.tim[2];
				ni->ni_dtim_period = scan.tim[3];
			}
			// During a background scan our own access point must be among the candidates too, or
			// the others could not be compared with it.
			if (ic->ic_flags & IEEE80211_F_SCAN)
				ieee80211_add_scan(ic, &scan, wh, subtype, rssi, (int)rstamp);
			// A beacon came through, so the run of missed ones is over.
			ic->ic_bmiss_count = 0;
		} else if (ic->ic_flags & IEEE80211_F_SCAN) {
			// The scan was waiting for a sign that this channel is in use before sending on it.
			// This frame is the sign, so the probe goes out once and the request is cleared.
			if (ic->ic_flags_ext & IEEE80211_FEXT_PROBECHAN) {
				ieee80211_probe_curchan(ic, 1);
				ic->ic_flags_ext &= ~IEEE80211_FEXT_PROBECHAN;
			}
			ieee80211_add_scan(ic, &scan, wh, subtype, rssi, (int)rstamp);
		} else if (scan.capinfo & IEEE80211_CAPINFO_IBSS) {
			if (memcmp(wh->i_addr2, ni->ni_macaddr, IEEE80211_ADDR_LEN) != 0) {
				struct ieee80211_node *nn = ieee80211_add_neighbor(ic, wh, &scan);
				if (nn == nullptr)
					goto done_beacon;
				ni = nn;
			} else if (ni->ni_capinfo == 0) {
				// Made on transmit before this station was heard.
				ieee80211_init_neighbor(ni, wh, &scan);
			} else {
				memcpy(ni->ni_tstamp.data, scan.tstamp, sizeof(ni->ni_tstamp));
			}
			ni->ni_rssi = (uint8_t)rssi;
			ni->ni_rstamp = rstamp;
			if (memcmp(wh->i_addr3, ni->ni_bssid, IEEE80211_ADDR_LEN) != 0) {
				memcpy(ni->ni_bssid, wh->i_addr3, IEEE80211_ADDR_LEN);
				if (ni == ic->ic_bss)
					(*ic->ic_newstate)(ic, (ic->ic_flags & IEEE80211_F_DESBSSID) ?
					    IEEE80211_S_SCAN : IEEE80211_S_RUN, 0);
			}
		}
done_beacon:
		if (held)
			ieee80211_free_node(ni);
		return;
	}
	case IEEE80211_FC0_SUBTYPE_PROBE_REQ: {
		// A client does not answer probes, nor does anyone not yet running. A group address as
		// sender cannot be replied to.
		if (ic->ic_opmode == IEEE80211_M_STA || ic->ic_state != IEEE80211_S_RUN ||
		    IEEE80211_IS_MULTICAST(wh->i_addr2)) {
			ic->ic_stats.is_rx_mgtdiscard++;
			return;
		}
		const uint8_t *ssid = nullptr, *rates = nullptr, *xrates = nullptr;
		while (efrm - frm > 1) {
			if (frm + 2 + frm[1] > efrm) {
				discard(ic, wh, kind, "%s", "ie past end of frame");
				ic->ic_stats.is_rx_elem_toosmall++;
				return;
			}
			if (frm[0] == IEEE80211_ELEMID_SSID)
				ssid = frm;
			else if (frm[0] == IEEE80211_ELEMID_RATES)
				rates = frm;
			else if (frm[0] == IEEE80211_ELEMID_XRATES)
				xrates = frm;
			frm += 2 + frm[1];
		}
		if (!rates_and_ssid_usable(ic, wh, kind, rates, ssid))
			return;
		// A probe without a name asks who is there; a network that hides its name stays silent.
		if (ssid[1] == 0 && (ic->ic_flags & IEEE80211_F_HIDESSID)) {
			discard_msg(ic, IEEE80211_MSG_INPUT, wh, kind, "%s",
			    "no ssid with ssid suppression enabled");
			ic->ic_stats.is_rx_ssidmismatch++;
			return;
		}
		bool allocbs = false;
		// The sender has no node, yet the reply needs one with its address. An IBSS peer gets a
		// lasting entry, others a temporary one, which allocbs marks for release below.
		if (ni == ic->ic_bss) {
			if (ic->ic_opmode == IEEE80211_M_IBSS) {
				if (memcmp(wh->i_addr2, ni->ni_macaddr, IEEE80211_ADDR_LEN) != 0)
					ni = ieee80211_fakeup_adhoc_node(&ic->ic_sta, wh->i_addr2);
			} else {
				ni = ieee80211_tmp_node(ic, wh->i_addr2);
				allocbs = true;
			}
			if (ni == nullptr)
				return;
		}
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC, "[%s] recv probe req\n",
		    ether_sprintf(wh->i_addr2));
		ni->ni_rssi = (uint8_t)rssi;
		ni->ni_rstamp = rstamp;
		// Narrows the sender's rates to those we share. The basic-rate bit in the result means
		// there is no usable set, and then no response is sent.
		int rate = ieee80211_setup_rates(ni, rates, xrates, IEEE80211_F_DOSORT |
		    IEEE80211_F_DOFRATE | IEEE80211_F_DONEGO | IEEE80211_F_DODEL);
		if (rate & IEEE80211_RATE_BASIC)
			discard_msg(ic, IEEE80211_MSG_XRATE, wh, kind, "%s", "recv'd rate set invalid");
		else
			IEEE80211_SEND_MGMT(ic, ni, IEEE80211_FC0_SUBTYPE_PROBE_RESP, 0);
		if (allocbs)
			ieee80211_free_node(ni);
		return;
	}
	case IEEE80211_FC0_SUBTYPE_AUTH: {
		if (efrm - frm < 6) {
			discard(ic, wh, kind, "%s", "ie too short");
			ic->ic_stats.is_rx_elem_toosmall++;
			return;
		}
		// The fixed fields are three 16-bit values. All three are read here, as both methods and
		// the refusals need them.
		uint16_t algo = le16p(frm), seq = le16p(frm + 2), status = le16p(frm + 4);
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_AUTH, "[%s] recv auth frame with algorithm %d seq %d\n",
		    ether_sprintf(wh->i_addr2), algo, seq);
		// The address list is asked before any node is made, so a barred station takes up no
		// memory. Without a list everybody may go on.
		if (ic->ic_acl != nullptr && ic->ic_acl->iac_check != nullptr &&
		    !(*ic->ic_acl->iac_check)(ic, wh->i_addr2)) {
			discard_msg(ic, IEEE80211_MSG_ACL, wh, "auth", "%s", "disallowed by ACL");
			ic->ic_stats.is_rx_acl++;
			if (ic->ic_opmode == IEEE80211_M_HOSTAP)
				send_auth(ic, ni, wh->i_addr2, seq + 1, 1);
			return;
		}
		if (ic->ic_flags & IEEE80211_F_COUNTERM) {
			discard(ic, wh, "auth", "%s", "TKIP countermeasures enabled");
			ic->ic_stats.is_rx_auth_countermeasures++;
			// A refusal with the sequence that answers this frame.
			if (ic->ic_opmode == IEEE80211_M_HOSTAP)
				send_auth(ic, ni, wh->i_addr2, seq + 1, 1);
			return;
		}
		// 1 is shared key and 0 open. Only shared key has an element behind the fixed fields and
		// needs to know whether the frame was encrypted.
		if (algo == 1) {
			auth_shared(ic, wh, frm + 6, efrm, ni, rssi, rstamp, seq, status,
			    (m0->m_flags & M_WAS_PROTECTED) != 0);
		} else if (algo == 0) {
			auth_open(ic, wh, ni, rssi, rstamp, seq, status);
		} else {
			discard(ic, wh, "auth", "unsupported alg %d", algo);
			ic->ic_stats.is_rx_auth_unsupported++;
			if (ic->ic_opmode == IEEE80211_M_HOSTAP)
				send_auth(ic, ni, wh->i_addr2, seq + 1, 13);
		}
		return;
	}
	case IEEE80211_FC0_SUBTYPE_ASSOC_REQ:
	case IEEE80211_FC0_SUBTYPE_REASSOC_REQ: {
		if (ic->ic_opmode != IEEE80211_M_HOSTAP || ic->ic_state != IEEE80211_S_RUN) {
			ic->ic_stats.is_rx_mgtdiscard++;
			return;
		}
		bool reassoc = subtype == IEEE80211_FC0_SUBTYPE_REASSOC_REQ;
		int resp = reassoc ? IEEE80211_FC0_SUBTYPE_REASSOC_RESP : IEEE80211_FC0_SUBTYPE_ASSOC_RESP;
		const char *what = reassoc ? "reassoc" : "assoc";
		// Capabilities and listen interval take 4 bytes; a reassociation adds the 6-byte address
		// of the previous access point.
		if (efrm - frm < (reassoc ? 10 : 4)) {
			discard(ic, wh, kind, "%s", "ie too short");
			ic->ic_stats.is_rx_elem_toosmall++;
			return;
		}
		if (memcmp(wh->i_addr3, ic->ic_bss->ni_bssid, IEEE80211_ADDR_LEN) != 0) {
			discard(ic, wh, kind, "%s", "wrong bssid");
			ic->ic_stats.is_rx_assoc_bss++;
			return;
		}
		uint16_t capinfo = le16p(frm), lintval = le16p(frm + 2);
		frm += reassoc ? 10 : 4;
		const uint8_t *ssid = nullptr, *rates = nullptr, *xrates = nullptr, *wpa = nullptr,
			      *wme = nullptr;
		while (efrm - frm > 1) {
			if (frm + 2 + frm[1] > efrm) {
				discard(ic, wh, kind, "%s", "ie past end of frame");
				ic->ic_stats.is_rx_elem_toosmall++;
				return;
			}
			switch (frm[0]) {
			case IEEE80211_ELEMID_SSID:
				ssid = frm;
				break;
			case IEEE80211_ELEMID_RATES:
				rates = frm;
				break;
			case IEEE80211_ELEMID_XRATES:
				xrates = frm;
				break;
			case IEEE80211_ELEMID_RSN:
				wpa = frm;
				break;
			case IEEE80211_ELEMID_VENDOR:
				// An RSN element wins over a WPA one in either order: it overwrites what was found
				// before, and WPA is taken only if nothing was.
				if (is_oui(frm, 1)) {
					if (wpa == nullptr)
						wpa = frm;
				} else if (is_wme_info(frm)) {
					wme = frm;
				}
				break;
			}
			frm += 2 + frm[1];
		}
		if (!rates_and_ssid_usable(ic, wh, kind, rates, ssid))
			return;
		// Authentication gives a station its own node, so one still on the BSS node has skipped
		// that step.
		if (ni == ic->ic_bss) {
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_ANY, "[%s] deny %s request, sta not authenticated\n",
			    ether_sprintf(wh->i_addr2), what);
			ieee80211_send_error(ic, ni, wh->i_addr2, IEEE80211_FC0_SUBTYPE_DEAUTH, 9);
			ic->ic_stats.is_rx_assoc_notauth++;
			return;
		}
		// Parsed into a copy, because parse_wpa may have changed some fields by the time it
		// refuses. The node receives the result only after all checks have passed.
		struct ieee80211_rsnparms rsn = ni->ni_rsn;
		if (wpa != nullptr) {
			int reason = parse_wpa(ic, wpa, &rsn, wh);
			if (reason != 0) {
				// The frame is sent before the node leaves, as it needs the node for its address.
				// The refusals below keep the same order.
				IEEE80211_SEND_MGMT(ic, ni, IEEE80211_FC0_SUBTYPE_DEAUTH, reason);
				ieee80211_node_leave(ic, ni);
				ic->ic_stats.is_rx_assoc_badwpaie++;
				return;
			}
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC | IEEE80211_MSG_WPA,
			    "[%s] %s ie: mc %u/%u uc %u/%u key %u caps 0x%x\n",
			    ether_sprintf(wh->i_addr2), wpa[0] == IEEE80211_ELEMID_RSN ? "RSN" : "WPA",
			    rsn.rsn_mcastcipher, rsn.rsn_mcastkeylen, rsn.rsn_ucastcipher,
			    rsn.rsn_ucastkeylen, rsn.rsn_keymgmt, rsn.rsn_caps);
		} else if (ic->ic_flags & (IEEE80211_F_WPA1 | IEEE80211_F_WPA2)) {
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC | IEEE80211_MSG_WPA,
			    "[%s] no WPA/RSN IE in association request\n", ether_sprintf(wh->i_addr2));
			IEEE80211_SEND_MGMT(ic, ni, IEEE80211_FC0_SUBTYPE_DEAUTH, 11);
			ieee80211_node_leave(ic, ni);
			ic->ic_stats.is_rx_assoc_badwpaie++;
			return;
		}
		// Authentication is complete, so the shared key text has no further use.
		if (ni->ni_challenge != nullptr) {
			free(ni->ni_challenge, M_DEVBUF);
			ni->ni_challenge = nullptr;
		}
		// An infrastructure station must declare itself as one; otherwise the request was not
		// meant for an access point.
		if ((capinfo & IEEE80211_CAPINFO_ESS) == 0) {
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_ANY,
			    "[%s] deny %s request, capability mismatch 0x%x\n",
			    ether_sprintf(wh->i_addr2), what, capinfo);
			IEEE80211_SEND_MGMT(ic, ni, resp, 10);
			ieee80211_node_leave(ic, ni);
			ic->ic_stats.is_rx_assoc_capmismatch++;
			return;
		}
		int rate = ieee80211_setup_rates(ni, rates, xrates, IEEE80211_F_DOSORT |
		    IEEE80211_F_DOFRATE | IEEE80211_F_DONEGO | IEEE80211_F_DODEL);
		// Refused if no common set is left, or if the network admits only 11g stations and the
		// rate returned is below 48.
		if ((rate & IEEE80211_RATE_BASIC) ||
		    ((ic->ic_flags & IEEE80211_F_PUREG) && rate < 48)) {
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_ANY, "[%s] deny %s request, rate set mismatch\n",
			    ether_sprintf(wh->i_addr2), what);
			IEEE80211_SEND_MGMT(ic, ni, resp, 18);
			ieee80211_node_leave(ic, ni);
			ic->ic_stats.is_rx_assoc_norate++;
			return;
		}
		// All checks are passed; from here on the request is written into the node. The channel
		// and hopping values come from the BSS, as the station now shares them.
		ni->ni_rssi = (uint8_t)rssi;
		ni->ni_rstamp = rstamp;
		ni->ni_intval = lintval;
		ni->ni_capinfo = capinfo;
		ni->ni_chan = ic->ic_bss->ni_chan;
		ni->ni_fhdwell = ic->ic_bss->ni_fhdwell;
		ni->ni_fhindex = ic->ic_bss->ni_fhindex;
		if (wpa != nullptr) {
			ni->ni_rsn = rsn;
			ieee80211_saveie(&ni->ni_wpa_ie, wpa);
		} else if (ni->ni_wpa_ie != nullptr) {
			// A station may associate again with other settings, so an element kept from last time
			// must not outlive its absence in this request. The WME copy below is treated alike,
			// together with its QoS flag.
			free(ni->ni_wpa_ie, M_DEVBUF);
			ni->ni_wpa_ie = nullptr;
		}
		if (wme != nullptr) {
			ieee80211_saveie(&ni->ni_wme_ie, wme);
			ni->ni_flags |= IEEE80211_NODE_QOS;
		} else if (ni->ni_wme_ie != nullptr) {
			free(ni->ni_wme_ie, M_DEVBUF);
			ni->ni_wme_ie = nullptr;
			ni->ni_flags &= ~IEEE80211_NODE_QOS;
		}
		ieee80211_node_join(ic, ni, resp);
		return;
	}
	case IEEE80211_FC0_SUBTYPE_ASSOC_RESP:
	case IEEE80211_FC0_SUBTYPE_REASSOC_RESP: {
		// Only a station waiting for this answer takes it. A late or unasked one must not change
		// the association.
		if (ic->ic_opmode != IEEE80211_M_STA || ic->ic_state != IEEE80211_S_ASSOC) {
			ic->ic_stats.is_rx_mgtdiscard++;
			return;
		}
		const char *re = subtype == IEEE80211_FC0_SUBTYPE_REASSOC_RESP ? "re" : "";
		if (efrm - frm < 6) {
			discard(ic, wh, kind, "%s", "ie too short");
			ic->ic_stats.is_rx_elem_toosmall++;
			return;
		}
		uint16_t capinfo = le16p(frm), status = le16p(frm + 2), associd = le16p(frm + 4);
		frm += 6;
		// A refusal is counted and logged, but the state is not changed here.
		if (status != 0) {
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC, "[%s] %sassoc failed (reason %d)\n",
			    ether_sprintf(wh->i_addr2), re, status);
			if (ni != ic->ic_bss)
				ni->ni_fails++;
			ic->ic_stats.is_rx_auth_fail++;
			return;
		}
		const uint8_t *rates = nullptr, *xrates = nullptr, *wme = nullptr;
		while (efrm - frm > 1) {
			if (frm + 2 + frm[1] > efrm) {
				discard(ic, wh, kind, "%s", "ie past end of frame");
				ic->ic_stats.is_rx_elem_toosmall++;
				return;
			}
			if (frm[0] == IEEE80211_ELEMID_RATES)
				rates = frm;
			else if (frm[0] == IEEE80211_ELEMID_XRATES)
				xrates = frm;
			else if (frm[0] == IEEE80211_ELEMID_VENDOR && is_oui(frm, 2) && frm[1] > 3)
				wme = frm;
			frm += 2 + frm[1];
		}
		if (rates == nullptr || rates[1] > IEEE80211_RATE_MAXSIZE) {
			discard(ic, wh, kind, "%s", rates == nullptr ? "no rates" : "bad rates len");
			if (rates == nullptr)
				ic->ic_stats.is_rx_elem_missing++;
			else
				ic->ic_stats.is_rx_elem_toobig++;
			return;
		}
		int rate = ieee80211_setup_rates(ni, rates, xrates, IEEE80211_F_DOSORT |
		    IEEE80211_F_DOFRATE | IEEE80211_F_DONEGO | IEEE80211_F_DODEL);
		// Accepted by the access point, but with no rates in common the link cannot work, so the
		// search starts again.
		if (rate & IEEE80211_RATE_BASIC) {
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC, "[%s] %sassoc failed (rate set mismatch)\n",
			    ether_sprintf(wh->i_addr2), re);
			if (ni != ic->ic_bss)
				ni->ni_fails++;
			ic->ic_stats.is_rx_assoc_norate++;
			(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
			return;
		}
		ni->ni_capinfo = capinfo;
		// A nonzero id marks us as associated; the beacon branch above tests it before it follows
		// the access point.
		ni->ni_associd = associd;
		// 0 is a success as well: the parameters are the ones we have. Only a missing or short
		// element turns QoS off.
		if (wme != nullptr && ieee80211_parse_wmeparams(ic, wme, wh) >= 0) {
			ni->ni_flags |= IEEE80211_NODE_QOS;
			ieee80211_wme_updateparams(ic);
		} else {
			ni->ni_flags &= ~IEEE80211_NODE_QOS;
		}
		// 11a has no long preamble, so it counts as short whatever the capability bit says. The
		// two flags are set as opposites.
		if (ic->ic_curmode == IEEE80211_MODE_11A ||
		    (ni->ni_capinfo & IEEE80211_CAPINFO_SHORT_PREAMBLE)) {
			ic->ic_flags |= IEEE80211_F_SHPREAMBLE;
			ic->ic_flags &= ~IEEE80211_F_USEBARKER;
		} else {
			ic->ic_flags &= ~IEEE80211_F_SHPREAMBLE;
			ic->ic_flags |= IEEE80211_F_USEBARKER;
		}
		ieee80211_set_shortslottime(ic, ic->ic_curmode == IEEE80211_MODE_11A ||
		    (ni->ni_capinfo & IEEE80211_CAPINFO_SHORT_SLOTTIME));
		// The ERP value was stored in the node earlier; the response itself is not searched for
		// it.
		if (ic->ic_curmode == IEEE80211_MODE_11G && (ni->ni_erp & 0x02))
			ic->ic_flags |= IEEE80211_F_USEPROT;
		else
			ic->ic_flags &= ~IEEE80211_F_USEPROT;
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC,
		    "[%s] %sassoc success: %s preamble, %s slot time%s%s\n",
		    ether_sprintf(wh->i_addr2), re,
		    (ic->ic_flags & IEEE80211_F_SHPREAMBLE) ? "short" : "long",
		    (ic->ic_flags & IEEE80211_F_SHSLOT) ? "short" : "long",
		    (ic->ic_flags & IEEE80211_F_USEPROT) ? ", protection" : "",
		    (ni->ni_flags & IEEE80211_NODE_QOS) ? ", QoS" : "");
		(*ic->ic_newstate)(ic, IEEE80211_S_RUN, subtype);
		return;
	}
	case IEEE80211_FC0_SUBTYPE_DISASSOC:
	case IEEE80211_FC0_SUBTYPE_DEAUTH: {
		bool deauth = subtype == IEEE80211_FC0_SUBTYPE_DEAUTH;
		// A deauthentication counts in any state but SCAN, a disassociation in the three states
		// listed. Both must carry our own address, so one sent to a group address is counted and
		// dropped.
		bool state_ok = deauth ? ic->ic_state != IEEE80211_S_SCAN :
		    (ic->ic_state == IEEE80211_S_AUTH || ic->ic_state == IEEE80211_S_ASSOC ||
			ic->ic_state == IEEE80211_S_RUN);
		if (!state_ok || memcmp(wh->i_addr1, ic->ic_myaddr, IEEE80211_ADDR_LEN) != 0) {
			ic->ic_stats.is_rx_mgtdiscard++;
			return;
		}
		if (efrm - frm < 2) {
			discard(ic, wh, kind, "%s", "too short");
			ic->ic_stats.is_rx_elem_toosmall++;
			return;
		}
		uint16_t reason = le16p(frm);
		if (deauth) {
			ic->ic_stats.is_rx_deauth++;
			ni->ni_stats.ns_rx_deauth++;
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_AUTH, "[%s] recv deauthenticate (reason %d)\n",
			    ether_sprintf(ni->ni_macaddr), reason);
		} else {
			ic->ic_stats.is_rx_disassoc++;
			ni->ni_stats.ns_rx_disassoc++;
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_ASSOC, "[%s] recv disassociate (reason %d)\n",
			    ether_sprintf(ni->ni_macaddr), reason);
		}
		switch (ic->ic_opmode) {
		case IEEE80211_M_STA:
			(*ic->ic_newstate)(ic, deauth ? IEEE80211_S_AUTH : IEEE80211_S_ASSOC, subtype);
			break;
		case IEEE80211_M_HOSTAP:
			// The BSS node stands for ourselves and must not leave on the word of a stranger.
			if (ni != ic->ic_bss)
				ieee80211_node_leave(ic, ni);
			break;
		default:
			ic->ic_stats.is_rx_mgtdiscard++;
			break;
		}
		return;
	}
	default:
		discard(ic, wh, "mgt", "subtype 0x%x not handled", subtype);
		ic->ic_stats.is_rx_badsubtype++;
		return;
	}
}
