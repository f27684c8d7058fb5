// Management input: the pieces scanning and joining share with it, rate
// sets from the rates elements and saved copies of elements.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/timevar.h"
#include "net/if.h"
#include "net/bpf.h"
#include "net/if_ether.h"
#include "lib/libkern/libkern.h"
#include "net80211/ieee80211_var.h"

const char *const ieee80211_mgt_subtype_name[16] = {
	"assoc_req", "assoc_resp", "reassoc_req", "reassoc_resp",
	"probe_req", "probe_resp", "reserved#6", "reserved#7",
	"beacon", "atim", "disassoc", "auth",
	"deauth", "reserved#13", "reserved#14", "reserved#15",
};

int
ieee80211_setup_rates(struct ieee80211_node *ni, const uint8_t *rates, const uint8_t *xrates,
    int flags)
{
	struct ieee80211com *ic = ni->ni_ic;
	struct ieee80211_rateset *rs = &ni->ni_rates;

	memset(rs, 0, sizeof(*rs));
	rs->rs_nrates = rates[1] > IEEE80211_RATE_MAXSIZE ? (uint8_t)IEEE80211_RATE_MAXSIZE : rates[1];
	memcpy(rs->rs_rates, rates + 2, rs->rs_nrates);
	if (xrates != nullptr) {
		uint8_t nxrates = xrates[1];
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

// Frame input: checks, duplicates, power-save changes, decryption,
// reassembly, Ethernet decapsulation, delivery and bridging.

namespace {

enum : int {
	M_FCS_PRESENT = M_LINK0,	// input: a 4-byte FCS ends the frame
	M_MORE_DATA_MARK = M_LINK3,
	M_PWR_SAV_BYPASS = M_PROTO1,
	IEEE80211_MSG_INPUT = 0x08000000,
	ETHERTYPE_PAE = 0x888e,
};

const uint8_t *
frame_bssid(struct ieee80211com *ic, const struct ieee80211_frame *wh)
{
	if (ic->ic_opmode == IEEE80211_M_STA)
		return wh->i_addr2;
	if ((wh->i_fc[1] & IEEE80211_FC1_DIR_MASK) != IEEE80211_FC1_DIR_NODS)
		return wh->i_addr1;
	if ((wh->i_fc[0] & IEEE80211_FC0_SUBTYPE_MASK) == IEEE80211_FC0_SUBTYPE_PS_POLL)
		return wh->i_addr1;
	return wh->i_addr3;
}

void __printflike(4, 5)
discard(struct ieee80211com *ic, const struct ieee80211_frame *wh, const char *kind,
    const char *fmt, ...)
{
	if (!ieee80211_msg(ic, IEEE80211_MSG_ANY))
		return;
	char buf[128];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	printf("[%s:%s] discard ", ic->ic_ifp->if_xname, ether_sprintf(frame_bssid(ic, wh)));
	if (kind != nullptr)
		printf("%s frame, ", kind);
	else
		printf("frame, ");
	printf("%s\n", buf);
}

void
raw_tap_free(struct ieee80211com *ic, struct mbuf *m)
{
	if (m == nullptr)
		return;
	if (ic->ic_rawbpf != nullptr)
		bpf_mtap(ic->ic_rawbpf, m);
	m_freem(m);
}

void
node_pwrsave(struct ieee80211com *ic, struct ieee80211_node *ni, int enable)
{
	if (enable) {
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
		if (ni->ni_savedq.ifq_len != 0)
			m->m_flags |= M_MORE_DATA_MARK;
		IF_ENQUEUE(&ifp->if_snd, m);
	}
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
	uint16_t rxseq = (uint16_t)(wh->i_seq[0] | wh->i_seq[1] << 8);
	bool more = (wh->i_fc[1] & IEEE80211_FC1_MORE_FRAG) != 0;
	int fragno = rxseq & 0xf;
	if (!more && fragno == 0 && ni->ni_rxfrag[0] == nullptr)
		return m;
	struct ieee80211_node_table *nt = ni->ni_table;
	if (nt == nullptr) {
		m_freem(m);
		return nullptr;
	}
	mutex_enter(&nt->nt_nodelock);
	struct mbuf *mfrag = ni->ni_rxfrag[0];
	ni->ni_rxfrag[0] = nullptr;
	mutex_exit(&nt->nt_nodelock);

	if (mfrag != nullptr) {
		struct ieee80211_frame *lwh = mtod(mfrag, struct ieee80211_frame *);
		uint16_t last = (uint16_t)(lwh->i_seq[0] | lwh->i_seq[1] << 8);
		if (rxseq != last + 1 ||
		    memcmp(wh->i_addr1, lwh->i_addr1, IEEE80211_ADDR_LEN) != 0 ||
		    memcmp(wh->i_addr2, lwh->i_addr2, IEEE80211_ADDR_LEN) != 0 ||
		    ni->ni_rxfragkey != key) {
			m_freem(mfrag);
			mfrag = nullptr;
		}
	}
	if (mfrag == nullptr) {
		if (fragno != 0) {
			ni->ni_stats.ns_rx_defrag++;
			m_freem(m);
			return nullptr;
		}
		mfrag = m;
		ni->ni_rxfragkey = key;
	} else {
		m_adj(m, hdrspace);
		int len = m->m_pkthdr.len;
		struct mbuf *t = mfrag;
		while (t->m_next != nullptr)
			t = t->m_next;
		m_tag_delete_chain(m, nullptr);
		m->m_flags &= ~M_PKTHDR;
		t->m_next = m;
		mfrag->m_pkthdr.len += len;
		struct ieee80211_frame *lwh = mtod(mfrag, struct ieee80211_frame *);
		lwh->i_seq[0] = wh->i_seq[0];
		lwh->i_seq[1] = wh->i_seq[1];
	}
	if (more) {
		ni->ni_rxfragstamp = (uint32_t)hardclock_ticks;
		mutex_enter(&nt->nt_nodelock);
		ni->ni_rxfrag[0] = mfrag;
		mutex_exit(&nt->nt_nodelock);
		return nullptr;
	}
	return mfrag;
}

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
	memcpy(&wh, mtod(m, void *), sizeof(wh));
	memcpy(addr4, mtod(m, uint8_t *) + 24, sizeof(addr4));
	const uint8_t *llc = mtod(m, uint8_t *) + hdrlen;
	static const uint8_t snap[6] = {0xaa, 0xaa, 0x03, 0, 0, 0};
	bool is_snap = memcmp(llc, snap, sizeof(snap)) == 0;
	if (is_snap)
		m_adj(m, hdrlen + 8 - (int)sizeof(struct ether_header));
	else
		m_adj(m, hdrlen - (int)sizeof(struct ether_header));
	struct ether_header *eh = mtod(m, struct ether_header *);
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
				if (b != nullptr && !first)
					m_free(b);
				m_freem(top);
				m_freem(m);
				return nullptr;
			}
			int room = (b->m_flags & M_EXT) ? MCLBYTES : (first ? MHLEN : MLEN);
			if (first) {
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
		uint16_t l = (uint16_t)(m->m_pkthdr.len - sizeof(*eh));
		eh->ether_type = (uint16_t)(l >> 8 | l << 8);
	}
	return m;
}

inline uint16_t
ether_type_of(struct mbuf *m)
{
	const uint8_t *p = mtod(m, const uint8_t *) + 12;
	return (uint16_t)(p[0] << 8 | p[1]);
}

void
deliver(struct ieee80211com *ic, struct ieee80211_node *ni, struct mbuf *m)
{
	struct ifnet *ifp = ic->ic_ifp;
	struct ether_header *eh = mtod(m, struct ether_header *);
	struct mbuf *out = nullptr;

	if (ic->ic_opmode == IEEE80211_M_HOSTAP && (ic->ic_flags & IEEE80211_F_NOBRIDGE) == 0) {
		if (eh->ether_dhost[0] & 1) {
			out = m_copypacket(m, M_DONTWAIT);
			if (out == nullptr)
				ifp->if_oerrors++;
			else
				out->m_flags |= M_MCAST;
		} else {
			struct ieee80211_node *dst = ieee80211_find_node(&ic->ic_sta, eh->ether_dhost);
			if (dst != nullptr) {
				if (dst != ic->ic_bss) {
					if (dst->ni_flags & IEEE80211_NODE_AUTH) {
						out = m;
						m = nullptr;
					} else {
						ic->ic_stats.is_rx_unauth++;
						dst->ni_stats.ns_rx_unauth++;
					}
				}
				ieee80211_free_node(dst);
			}
		}
		if (out != nullptr) {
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
		ieee80211_send_nulldata(ieee80211_ref_node(ni));
		ic->ic_stats.is_ps_qempty++;
		if (ic->ic_set_tim != nullptr)
			(*ic->ic_set_tim)(ni, 0);
		return;
	}
	if (ni->ni_savedq.ifq_len != 0) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_POWER, "[%s] recv ps-poll, send packet, %u still queued\n",
		    ether_sprintf(ni->ni_macaddr), ni->ni_savedq.ifq_len);
		q->m_flags |= M_MORE_DATA_MARK;
	} else {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_POWER, "[%s] recv ps-poll, send packet, queue empty\n",
		    ether_sprintf(ni->ni_macaddr));
		if (ic->ic_set_tim != nullptr)
			(*ic->ic_set_tim)(ni, 0);
	}
	q->m_flags |= M_PWR_SAV_BYPASS;
	IF_ENQUEUE(&ic->ic_ifp->if_snd, q);
}

} // namespace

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
	ni->ni_inact = ni->ni_inact_reload;

	if (m->m_flags & M_FCS_PRESENT) {
		m_adj(m, -4);
		m->m_flags &= ~M_FCS_PRESENT;
	}
	if (ic->ic_opmode == IEEE80211_M_MONITOR) {
		raw_tap_free(ic, m);
		return 255;
	}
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

	if ((ic->ic_flags & IEEE80211_F_SCAN) == 0) {
		switch (ic->ic_opmode) {
		case IEEE80211_M_STA:
			if (memcmp(wh->i_addr2, ni->ni_bssid, IEEE80211_ADDR_LEN) != 0) {
				discard(ic, wh, nullptr, "%s", "not to bss");
				ic->ic_stats.is_rx_wrongbss++;
				goto out;
			}
			break;
		case IEEE80211_M_IBSS:
		case IEEE80211_M_AHDEMO:
		case IEEE80211_M_HOSTAP: {
			const uint8_t *bssid;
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
				wh = mtod(m, struct ieee80211_frame *);
				bssid = wh->i_addr3;
			}
			if (type != IEEE80211_FC0_TYPE_DATA)
				break;
			if (memcmp(bssid, ic->ic_bss->ni_bssid, IEEE80211_ADDR_LEN) != 0 &&
			    memcmp(bssid, ifp->if_broadcastaddr, IEEE80211_ADDR_LEN) != 0) {
				discard(ic, wh, "data", "%s", "not to bss");
				ic->ic_stats.is_rx_wrongbss++;
				goto out;
			}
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
				int qoff = dir == IEEE80211_FC1_DIR_DSTODS ? 30 : 24;
				uint8_t qos;
				m_copydata(m, qoff, 1, &qos);
				tid = (qos & 0x0f) + 1;
				if ((qos & 0x0f) > 2)
					ic->ic_wme.wme_hipri_traffic++;
			}
			uint16_t rxseq = (uint16_t)(wh->i_seq[0] | wh->i_seq[1] << 8);
			if ((wh->i_fc[1] & IEEE80211_FC1_RETRY) && rxseq <= ni->ni_rxseqs[tid]) {
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_INPUT,
				    "duplicate seqno <%u,%u> fragno <%u,%u> tid %u\n", rxseq >> 4,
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
			if (ni == ic->ic_bss) {
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_INPUT, "[%s] unknown src\n",
				    ether_sprintf(wh->i_addr2));
				ieee80211_send_error(ic, ni, wh->i_addr2, IEEE80211_FC0_SUBTYPE_DEAUTH, 6);
				ic->ic_stats.is_rx_notassoc++;
				ifp->if_ierrors++;
				goto out;
			}
			if (ni->ni_associd == 0) {
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_INPUT, "[%s] unassoc src\n",
				    ether_sprintf(wh->i_addr2));
				IEEE80211_SEND_MGMT(ic, ni, IEEE80211_FC0_SUBTYPE_DISASSOC, 7);
				ic->ic_stats.is_rx_notassoc++;
				ifp->if_ierrors++;
				goto out;
			}
			if (((wh->i_fc[1] & IEEE80211_FC1_PWR_MGT) != 0) !=
			    ((ni->ni_flags & IEEE80211_NODE_PWR_MGT) != 0))
				node_pwrsave(ic, ni, wh->i_fc[1] & IEEE80211_FC1_PWR_MGT);
			break;
		default:
			goto out;
		}
		if (wh->i_fc[1] & IEEE80211_FC1_WEP) {
			if ((ic->ic_flags & IEEE80211_F_PRIVACY) == 0) {
				discard(ic, wh, "WEP", "%s", "PRIVACY off");
				ic->ic_stats.is_rx_noprivacy++;
				ni->ni_stats.ns_rx_noprivacy++;
				goto out;
			}
			key = ieee80211_crypto_decap(ic, ni, &m, hdrspace);
			if (key == nullptr) {
				ni->ni_stats.ns_rx_wepfail++;
				goto out;
			}
			wh = mtod(m, struct ieee80211_frame *);
			wh->i_fc[1] &= ~IEEE80211_FC1_WEP;
		}
		if (!IEEE80211_IS_MULTICAST(wh->i_addr1)) {
			m = defrag(ic, ni, m, hdrspace, key);
			if (m == nullptr)
				return IEEE80211_FC0_TYPE_DATA;
		}
		wh = nullptr;
		if (key != nullptr && key->wk_cipher->ic_miclen != 0 &&
		    !(*key->wk_cipher->ic_demic)(key, m, 0)) {
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_ANY, "demic error\n");
			ni->ni_stats.ns_rx_demicfail++;
			goto out;
		}
		if (ic->ic_rawbpf != nullptr)
			bpf_mtap(ic->ic_rawbpf, m);
		m = decap(ic, m, hdrspace);
		if (m == nullptr) {
			if (subtype != IEEE80211_FC0_SUBTYPE_NODATA) {
				IEEE80211_DPRINTF(ic, IEEE80211_MSG_ANY, "decap error\n");
				ic->ic_stats.is_rx_decap++;
				ni->ni_stats.ns_rx_decap++;
				ifp->if_ierrors++;
			}
			return IEEE80211_FC0_TYPE_DATA;
		}
		uint16_t etype = ether_type_of(m);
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
		} else if ((ic->ic_flags & IEEE80211_F_DROPUNENC) && key == nullptr &&
		    etype != ETHERTYPE_PAE) {
			ic->ic_stats.is_rx_unencrypted++;
			ni->ni_stats.ns_rx_unencrypted++;
			m_freem(m);
			return IEEE80211_FC0_TYPE_DATA;
		}
		ifp->if_ipackets++;
		ni->ni_stats.ns_rx_data++;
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
		if (ieee80211_msg(ic, 0x20000000) ||
		    (ieee80211_msg(ic, IEEE80211_MSG_DEBUG) &&
			((subtype != IEEE80211_FC0_SUBTYPE_BEACON &&
			     subtype != IEEE80211_FC0_SUBTYPE_PROBE_REQ) ||
			    (subtype == IEEE80211_FC0_SUBTYPE_BEACON && (ic->ic_flags & IEEE80211_F_SCAN)) ||
			    (subtype == IEEE80211_FC0_SUBTYPE_PROBE_REQ &&
				ic->ic_opmode == IEEE80211_M_IBSS))))
			if_printf(ifp, "received %s from %s rssi %d\n",
			    ieee80211_mgt_subtype_name[subtype >> 4], ether_sprintf(wh->i_addr2), rssi);
		if (wh->i_fc[1] & IEEE80211_FC1_WEP) {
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
		}
		if (ic->ic_rawbpf != nullptr)
			bpf_mtap(ic->ic_rawbpf, m);
		if (ic->ic_recv_mgmt != nullptr)
			(*ic->ic_recv_mgmt)(ic, m, ni, subtype, rssi, rstamp);
		m_freem(m);
		return IEEE80211_FC0_TYPE_MGT;
	case IEEE80211_FC0_TYPE_CTL:
		ni->ni_stats.ns_rx_ctrl++;
		ic->ic_stats.is_rx_ctl++;
		if (ic->ic_opmode == IEEE80211_M_HOSTAP && subtype == IEEE80211_FC0_SUBTYPE_PS_POLL)
			recv_pspoll(ic, ni, m);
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
