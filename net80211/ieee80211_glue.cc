// The layer's ties to the rest of the system: one-time start-up, notices
// on routing sockets, module requests, queue draining, node reference
// release and interface-prefixed printing.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/once.h"
#include "sys/atomic.h"
#include "sys/arc4random.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/route.h"
#include "lib/libkern/libkern.h"
#include "net80211/ieee80211_var.h"

namespace {

// 802.1X and WPA exchanges run in a user-level authenticator.
const struct ieee80211_authenticator xauth = {
	"external", nullptr, nullptr, nullptr, nullptr,
};

} // namespace

// Both modes share the one xauth table, whose hooks are all null, so it holds no state specific to
// either mode.
void
ieee80211_external_auth_setup(void)
{
	ieee80211_authenticator_register(IEEE80211_AUTH_8021X, &xauth);
	ieee80211_authenticator_register(IEEE80211_AUTH_WPA, &xauth);
}

// The layer's start-up routines, run once in this order.
void (*const ieee80211_funcs[])(void) = {
	ccmp_register,
	tkip_register,
	wep_register,
	ieee80211_external_auth_setup,
};
const size_t ieee80211_nfuncs = __arraycount(ieee80211_funcs);

namespace {

ONCE_DECL(ieee80211_init_once);

// Returns 0 so that RUN_ONCE takes the start-up as successful.
int
ieee80211_init0(void)
{
	for (void (*fn)(void) : ieee80211_funcs)
		(*fn)();
	return 0;
}

// Message types handed to rt_ieee80211msg. The gap from 105 to 107 is used by the notices further
// down, which pass their numbers directly.
enum : int {
	RTM_IEEE80211_ASSOC = 100,
	RTM_IEEE80211_REASSOC = 101,
	RTM_IEEE80211_DISASSOC = 102,
	RTM_IEEE80211_JOIN = 103,
	RTM_IEEE80211_LEAVE = 104,
	RTM_IEEE80211_REJOIN = 108,
};

} // namespace

// Repeated calls are harmless: RUN_ONCE lets the first caller run ieee80211_init0 and later ones
// find it done.
void
ieee80211_init(void)
{
	RUN_ONCE(&ieee80211_init_once, ieee80211_init0);
}

// Drops one reference unless it is the last. Returns 1 with the count still at 1 when the caller
// is the last holder and must do the free, 0 when the count went down, for example from 3 to 2.
int
ieee80211_node_dectestref(struct ieee80211_node *ni)
{
	// The last holder sees 1 and keeps it, so that the free sees a count.
	for (;;) {
		u_int old = ni->ni_refcnt;
		if (old == 1)
			return 1;
		// The exchange succeeds only if the count is still the value tested above. If another
		// holder changed it, the loop reads it again, so two holders cannot both step down from 2.
		if (__atomic_compare_exchange_n(&ni->ni_refcnt, &old, old - 1, false,
		    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
			return 0;
	}
}

// Joining our own BSS is reported as an association and brings the link up. Another station
// joining only produces a notice with its address and leaves the link state alone.
void
ieee80211_notify_node_join(struct ieee80211com *ic, struct ieee80211_node *ni, int newassoc)
{
	struct ifnet *ifp = ic->ic_ifp;

	IEEE80211_DPRINTF(ic, IEEE80211_MSG_NODE, "%s: %snode %s join\n", ifp->if_xname,
	    ni == ic->ic_bss ? "bss " : "", ether_sprintf(ni->ni_macaddr));
	if (ni == ic->ic_bss) {
		rt_ieee80211msg(ifp, newassoc ? RTM_IEEE80211_ASSOC : RTM_IEEE80211_REASSOC,
		    ni->ni_bssid, IEEE80211_ADDR_LEN);
		if_link_state_change(ifp, LINK_STATE_UP);
	} else {
		rt_ieee80211msg(ifp, newassoc ? RTM_IEEE80211_JOIN : RTM_IEEE80211_REJOIN,
		    ni->ni_macaddr, IEEE80211_ADDR_LEN);
	}
}

void
ieee80211_notify_node_leave(struct ieee80211com *ic, struct ieee80211_node *ni)
{
	struct ifnet *ifp = ic->ic_ifp;

	IEEE80211_DPRINTF(ic, IEEE80211_MSG_NODE, "%s: %snode %s leave\n", ifp->if_xname,
	    ni == ic->ic_bss ? "bss " : "", ether_sprintf(ni->ni_macaddr));
	// Losing the BSS node means our own link is gone, so the notice carries no address and the
	// link goes down.
	if (ni == ic->ic_bss) {
		rt_ieee80211msg(ifp, RTM_IEEE80211_DISASSOC, nullptr, 0);
		if_link_state_change(ifp, LINK_STATE_DOWN);
	} else {
		rt_ieee80211msg(ifp, RTM_IEEE80211_LEAVE, ni->ni_macaddr, IEEE80211_ADDR_LEN);
	}
}

void
ieee80211_load_module(const char *modname)
{
	printf("%s: load the %s module by hand for now.\n", __func__, modname);
}

void
ieee80211_drain_ifq(struct ifqueue *ifq)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(ifq)) != nullptr) {
		// Frames on these queues keep their node in rcvif, not an interface. Each holds a
		// reference that has to be given back before the frame is freed.
		struct ieee80211_node *ni = (struct ieee80211_node *)(void *)m->m_pkthdr.rcvif;
		if (ni != nullptr)
			ieee80211_free_node(ni);
		m->m_pkthdr.rcvif = nullptr;
		m_freem(m);
	}
}

void
if_printf(struct ifnet *ifp, const char *fmt, ...)
{
	va_list ap;
	printf("%s: ", ifp->if_xname);
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
}

// Adds no newline, unlike ieee80211_note_mac, so the format must bring its own. Text beyond 127
// characters is cut.
void
ieee80211_note(struct ieee80211com *ic, const char *fmt, ...)
{
	char buf[128];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	if_printf(ic->ic_ifp, "%s", buf);
}

void
ieee80211_note_mac(struct ieee80211com *ic, const uint8_t *mac, const char *fmt, ...)
{
	char buf[128];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	if_printf(ic->ic_ifp, "[%s] %s\n", ether_sprintf(mac), buf);
}

void
ieee80211_notify_scan_done(struct ieee80211com *ic)
{
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_SCAN, "%s: notify scan done\n", ic->ic_ifp->if_xname);
	rt_ieee80211msg(ic->ic_ifp, 105, nullptr, 0);
}

// Returns a buffer with room for the 802.11 header in front of *frm, or null when no buffer is to
// be had. Neither length field is set here; that is left to the caller. A body of 10 bytes needs
// 24 + 10 = 34, rounded up to 36.
struct mbuf *
ieee80211_getmgtframe(uint8_t **frm, u_int pktlen)
{
	u_int len = roundup(sizeof(struct ieee80211_frame) + pktlen, 4);
	if (len > MCLBYTES)
		panic("802.11 mgt frame too large: %u", len);
	struct mbuf *m;
	if (len > MHLEN) {
		m = m_gethdr(M_DONTWAIT, MT_DATA);
		// A header without its cluster is too small for the frame, so it is given back and the
		// request fails as a whole.
		if (m != nullptr && m_clget(m, M_DONTWAIT) == nullptr) {
			m_freem(m);
			m = nullptr;
		}
	} else {
		m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (m != nullptr)
			m_align(m, (int)len);
	}
	if (m == nullptr)
		return nullptr;
	// Steps over the header, which the sender later fills in by moving the data pointer back.
	m->m_data = (char *)m->m_data + sizeof(struct ieee80211_frame);
	*frm = mtod(m, uint8_t *);
	if (((uintptr_t)*frm & 3) != 0)
		panic("bad beacon boundary");
	return m;
}

void
ieee80211_notify_replay_failure(struct ieee80211com *ic, const struct ieee80211_frame *wh,
    const struct ieee80211_key *k, uint64_t rsc)
{
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO,
	    "[%s] %s replay detected <rsc %ju, csc %ju, keyix %u rxkeyix %u>\n",
	    ether_sprintf(wh->i_addr2), k->wk_cipher->ic_name, (uintmax_t)rsc,
	    (uintmax_t)k->wk_keyrsc, k->wk_keyix, k->wk_rxkeyix);
	if (ic->ic_ifp == nullptr)
		return;
	struct ieee80211_replay_event ev;
	// The whole record is copied out to routing sockets, so padding and unset fields must be zero
	// first.
	memset(&ev, 0, sizeof(ev));
	memcpy(ev.iev_src, wh->i_addr2, 6);
	memcpy(ev.iev_dst, wh->i_addr1, 6);
	ev.iev_cipher = (uint8_t)k->wk_cipher->ic_cipher;
	// The receive key index is preferred; the general one is used only when the key has no
	// separate receive slot.
	ev.iev_keyix = (uint8_t)(k->wk_rxkeyix != IEEE80211_KEYIX_NONE ? k->wk_rxkeyix : k->wk_keyix);
	ev.iev_keyrsc = k->wk_keyrsc;
	ev.iev_rsc = rsc;
	rt_ieee80211msg(ic->ic_ifp, 106, &ev, sizeof(ev));
}

void
ieee80211_notify_michael_failure(struct ieee80211com *ic, const struct ieee80211_frame *wh,
    u_int keyix)
{
	IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO, "[%s] michael MIC verification failed <keyix %u>\n",
	    ether_sprintf(wh->i_addr2), keyix);
	// Counted before the interface test, so the statistic rises even when no notice can be sent.
	ic->ic_stats.is_rx_tkipmic++;
	if (ic->ic_ifp == nullptr)
		return;
	struct ieee80211_michael_event ev;
	memset(&ev, 0, sizeof(ev));
	memcpy(ev.iev_src, wh->i_addr2, 6);
	memcpy(ev.iev_dst, wh->i_addr1, 6);
	ev.iev_cipher = IEEE80211_CIPHER_TKIP;
	ev.iev_keyix = (uint8_t)keyix;
	rt_ieee80211msg(ic->ic_ifp, 107, &ev, sizeof(ev));
}

// Copies len bytes to the end of the chain, first into spare room of the last buffer, then into
// new ones. Returns 1 if all fitted and 0 if a buffer could not be had; what was copied by then
// stays in the chain.
int
m_append(struct mbuf *m0, int len, const void *cpv)
{
	const uint8_t *cp = (const uint8_t *)cpv;
	struct mbuf *m = m0;
	while (m->m_next != nullptr)
		m = m->m_next;
	int remainder = len;
	int space = M_TRAILINGSPACE(m);
	if (space > 0) {
		int n = space < remainder ? space : remainder;
		memcpy(mtod(m, uint8_t *) + m->m_len, cp, (size_t)n);
		m->m_len += n;
		cp += n;
		remainder -= n;
	}
	while (remainder > 0) {
		struct mbuf *n = m_get(M_DONTWAIT, m->m_type);
		if (n == nullptr)
			break;
		n->m_len = remainder < (int)MLEN ? remainder : (int)MLEN;
		memcpy(mtod(n, uint8_t *), cp, (size_t)n->m_len);
		cp += n->m_len;
		remainder -= n->m_len;
		m->m_next = n;
		m = n;
	}
	// Only the bytes really added count. With len 300 and 100 left over, the packet length grows
	// by 200.
	if (m0->m_flags & M_PKTHDR)
		m0->m_pkthdr.len += len - remainder;
	return remainder == 0;
}

// Places len bytes at the end of the buffer's storage, leaving the room in front for headers. For
// external storage the offset is rounded down to a multiple of 4: size 2048 and len 50 give 1998,
// then 1996.
void
m_align(struct mbuf *m, int len)
{
	if (m->m_flags & M_EXT)
		m->m_data = m->m_ext.ext_buf + ((m->m_ext.ext_size - (u_int)len) & ~3u);
	else if (m->m_flags & M_PKTHDR)
		MH_ALIGN(m, len);
	else
		M_ALIGN(m, len);
}

void
get_random_bytes(void *buf, size_t len)
{
	uint8_t *p = (uint8_t *)buf;
	while (len > 0) {
		uint32_t r = _arc4random();
		// The last word may be used in part: a request for 6 bytes takes 4 from the first word and
		// 2 from the second.
		size_t n = len < sizeof(r) ? len : sizeof(r);
		memcpy(p, &r, n);
		p += n;
		len -= n;
	}
}
