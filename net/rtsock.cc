// Routing messages: building them and queueing the kernel's
// announcements of route, address and interface changes for the routing
// sockets. Nothing is built while no routing socket is open.
//
// The old message format belongs to the compatibility layer, which is
// told of every event through rt_compat_hooks.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/socketvar.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/intr.h"
#include "sys/malloc.h"
#include "sys/sysctl.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/route.h"
#include "net/raw_cb.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"

namespace {

// Announcements wait here until the soft interrupt runs route_intr, which hands them to the
// sockets. The length limit is assigned again from route_info.ri_maxqlen when rt_family_init runs.
struct ifqueue route_intrq = {nullptr, nullptr, 0, 256, 0};

// The special cases come first, so the default's range check is left with route messages: RTM_ADD
// (1) to RTM_RESOLVE (11), plus 18 and 19, get 120 bytes. A type outside 1 to 21, such as 0 or 22,
// gets -1, which rt_layout_len passes on and its callers treat as "no such message". The literal
// 24 is the size asserted in the header for both the address and the announcement header.
int
rt_hdrlen(int type)
{
	switch (type) {
	case RTM_NEWADDR:
	case RTM_DELADDR:
	case RTM_CHGADDR:
	case RTM_IFANNOUNCE:
	case RTM_IEEE80211:
		return 24;
	case RTM_IFINFO:
		return (int)sizeof(struct if_msghdr);
	case RTM_OOIFINFO:
#ifdef DIAGNOSTIC
		printf("RTM_OOIFINFO\n");
#endif
		return -1;
	case RTM_OIFINFO:
#ifdef DIAGNOSTIC
		printf("RTM_OIFINFO\n");
#endif
		return -1;
	default:
		return type >= RTM_ADD && type <= RTM_CHGADDR ? (int)sizeof(struct rt_msghdr) : -1;
	}
}

const struct rt_layout rt_layout_current = {rt_hdrlen, (int)sizeof(struct rt_msghdr), 8,
    RTM_VERSION};

// Rounds an address length up to the layout's alignment, which must be a power of two for the mask
// to work. With an alignment of 8, 16 stays 16 and 20 becomes 24. A length of 0 still takes 8
// bytes, so an empty address keeps its place in the message and a parser can step over it.
inline int
rt_room(const struct rt_layout *lay, int len)
{
	return len == 0 ? lay->align : (len + lay->align - 1) & ~(lay->align - 1);
}

} // namespace

const struct rt_compat_hooks *rt_compat_hooks;

// The source and destination addresses are only two bytes long, a length and a family, which is
// enough to identify the routing family to raw_input. The soft interrupt handle stays null until
// rt_family_init establishes it, and rt_queue tolerates that.
struct route_info route_info = {
    {2, AF_ROUTE, {}},
    {2, AF_ROUTE, {}},
    {0, 0, 0, 0, 0},
    256,
    &route_intrq,
    nullptr,
};

// Messages of either layout.

void
rt_cb_adjust(struct route_cb *cb, int af, int cnt)
{
	// Every listener counts here whatever its family, including those of families without a
	// counter of their own. The notice functions test only this total before building anything, so
	// additions and removals must stay balanced.
	cb->any_count += cnt;
	switch (af) {
	case AF_INET:
		cb->ip_count += cnt;
		break;
	case AF_INET6:
		cb->ip6_count += cnt;
		break;
	case 7:
		cb->iso_count += cnt;
		break;
	case 33:
		cb->mpls_count += cnt;
		break;
	}
}

int
rt_layout_len(const struct rt_layout *lay, int type, const struct rt_addrinfo *info)
{
	// This length and the layout written by rt_layout_build must agree byte for byte, since
	// callers allocate exactly what is returned here. With the current layout, a route message
	// with a 16-byte destination and a 7-byte netmask takes 120 + 16 + 8 = 144 bytes.
	int len = (*lay->hdrlen)(type);
	if (len < 0)
		return -1;
	for (int i = 0; i < RTAX_MAX; i++)
		if (info->rti_info[i] != nullptr)
			len += rt_room(lay, info->rti_info[i]->sa_len);
	return len;
}

// The caller provides at least rt_layout_len bytes in buf. The header in hdr must lie outside buf,
// because buf is cleared before hdr is read. The address mask goes only into info->rti_addrs;
// putting it into the message is a separate step.
int
rt_layout_build(const struct rt_layout *lay, int type, struct rt_addrinfo *info,
    const void *hdr, int hlen, uint8_t *buf)
{
	const int len = rt_layout_len(lay, type, info);
	if (len < 0)
		return -1;
	const int h = (*lay->hdrlen)(type);
	// Clearing the whole message first gives the padding after each address, and any header bytes
	// hdr does not supply, a defined value of zero before the message leaves the kernel.
	memset(buf, 0, (size_t)len);
	// Callers pass a union larger than most headers, so the copy stops at this type's header
	// length and cannot spill into the address area.
	if (hdr != nullptr)
		memcpy(buf, hdr, (size_t)MIN(hlen, h));
	int off = h;
	// The mask is rebuilt from the pointers that are set, so whatever the caller left in it does
	// not matter. A destination and a netmask alone give 0x1 | 0x4 = 0x5.
	info->rti_addrs = 0;
	for (int i = 0; i < RTAX_MAX; i++) {
		const struct sockaddr *sa = info->rti_info[i];
		if (sa == nullptr)
			continue;
		info->rti_addrs |= 1 << i;
		memcpy(buf + off, sa, sa->sa_len);
		off += rt_room(lay, sa->sa_len);
	}
	// The first four bytes are alike in every header of both layouts.
	const uint16_t msglen = (uint16_t)len;
	// Written after the header copy so that the computed length, the layout's version and the
	// requested type win over whatever hdr held in its first four bytes.
	memcpy(buf, &msglen, sizeof(msglen));
	buf[2] = lay->version;
	buf[3] = (uint8_t)type;
	return len;
}

// Walks the address area between cp and cplim in bit order, taking one address for each bit set in
// info->rti_addrs. The pointers stored in info point into the message itself, so the message
// buffer must outlive them.
int
rt_xaddrs_layout(const struct rt_layout *lay, int type, const uint8_t *cp, const uint8_t *cplim,
    struct rt_addrinfo *info)
{
	const struct sockaddr *sa = nullptr;
	int i;

	for (i = 0; i < RTAX_MAX && cp < cplim; i++) {
		if ((info->rti_addrs & (1 << i)) == 0)
			continue;
		sa = (const struct sockaddr *)cp;
		// An address must lie within the message.
		if (cplim - cp < 2 || sa->sa_len > cplim - cp)
			return EINVAL;
		info->rti_info[i] = sa;
		cp += rt_room(lay, sa->sa_len);
	}
	// Reached when the bytes run out before the bits do. A bit with no address behind it is an
	// error, except that a RTM_GET may name the interface and interface address without supplying
	// them: it is asking for them in the reply.
	for (; i < RTAX_MAX; i++) {
		if ((info->rti_addrs & (1 << i)) == 0)
			continue;
		if (type == RTM_GET && (i == RTAX_IFP || i == RTAX_IFA))
			continue;
		return EINVAL;
	}
	// Rounding the last address can carry cp past the end. A 5-byte netmask in the last place
	// advances cp by 8, which is 3 beyond cplim; that is accepted only for the netmask and only if
	// it ends exactly at cplim. Bytes left over after the last named address are refused as well.
	if (cp > cplim) {
		// Old programs end the message at the netmask's own length.
		if (sa == nullptr || sa != info->rti_info[RTAX_NETMASK] ||
		    (const uint8_t *)sa + sa->sa_len != cplim)
			return EINVAL;
	} else if (cp < cplim)
		return EINVAL;
	return 0;
}

// The route header is recognised by its length, which works as long as no other header of the
// layout has the same one; in the current layout the others are 24 and 152 against 120. The write
// is a memcpy because msg is a plain byte buffer.
void
rt_layout_set_addrs(const struct rt_layout *lay, uint8_t *msg, int type, int addrs)
{
	// Route headers keep the address mask at 12, every other header at 4.
	const int at = (*lay->hdrlen)(type) == lay->rthdr_len ? 12 : 4;
	memcpy(msg + at, &addrs, sizeof(addrs));
}

struct mbuf *
rt_packet(const void *msg, int len)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	m->m_pkthdr.len = m->m_len = 0;
	m->m_pkthdr.rcvif = nullptr;
	// m_copyback extends the chain as needed but reports no failure, so running out of buffers
	// shows only as a packet shorter than len. Such a packet is freed rather than passed on
	// truncated.
	m_copyback(m, 0, len, msg);
	if (m->m_pkthdr.len != len) {
		m_freem(m);
		return nullptr;
	}
	return m;
}

// The message is assembled in a flat temporary buffer, since the builder needs contiguous memory,
// and then copied into a packet. Neither allocation waits, so a null result can mean a lack of
// memory as well as a type the layout does not have. On success info->rti_addrs names the
// addresses included.
struct mbuf *
rt_layout_msg(const struct rt_layout *lay, int type, struct rt_addrinfo *info,
    const void *hdr, int hlen, bool addrs)
{
	const int len = rt_layout_len(lay, type, info);
	if (len < 0)
		return nullptr;
	uint8_t *buf = (uint8_t *)malloc(len, M_TEMP, M_NOWAIT);
	if (buf == nullptr)
		return nullptr;
	rt_layout_build(lay, type, info, hdr, hlen, buf);
	if (addrs)
		rt_layout_set_addrs(lay, buf, type, info->rti_addrs);
	struct mbuf *m = rt_packet(buf, len);
	free(buf, M_TEMP);
	return m;
}

// Takes ownership of m in both outcomes: it is either queued or freed. Raising the interrupt level
// keeps the full test, the enqueue and the empty test consistent with the dequeue in
// rt_queue_deliver.
void
rt_queue(struct ifqueue *q, void *sih, struct mbuf *m, int family)
{
	const int s = splvm();
	// A full queue drops the new message and counts the drop. Announcements can therefore be lost,
	// and the caller is not told.
	if (IF_QFULL(q)) {
		IF_DROP(q);
		splx(s);
		m_freem(m);
		return;
	}
	// Only the step from empty to non-empty schedules the interrupt, because rt_queue_deliver
	// keeps going until the queue is empty. The test must come before the enqueue.
	const bool wasempty = q->ifq_head == nullptr;
	// The family rides in the header's checksum data word.
	m->m_pkthdr.csum_data = (uint32_t)family;
	IF_ENQUEUE(q, m);
	if (wasempty && sih != nullptr)
		softint_schedule(sih);
	splx(s);
}

void
rt_queue_deliver(struct ifqueue *q, int af, const struct sockaddr *src,
    const struct sockaddr *dst)
{
	// The network lock is held for the whole drain, but the interrupt level is raised only around
	// each dequeue, so producers can add messages while raw_input runs. A null lock pointer is
	// tolerated and simply skips the locking.
	kmutex_t *lock = softnet_lock;
	if (lock != nullptr)
		mutex_enter(lock);
	for (;;) {
		const int s = splvm();
		struct mbuf *m = IF_DEQUEUE(q);
		splx(s);
		if (m == nullptr)
			break;
		// The family stored by rt_queue becomes the protocol, which raw_input compares with the
		// one each socket was opened for; 0 stands for no particular family. The borrowed checksum
		// word is then cleared before the packet travels on.
		const struct sockproto proto = {(uint16_t)af, (uint16_t)m->m_pkthdr.csum_data};
		m->m_pkthdr.csum_data = 0;
		raw_input(m, &proto, src, dst);
	}
	if (lock != nullptr)
		mutex_exit(lock);
}

namespace {

// Big enough for any header of either layout.
union rt_hdrbuf {
	struct rt_msghdr rtm;
	struct if_msghdr ifm;
	struct if_announcemsghdr ifan;
	uint8_t	bytes[sizeof(struct if_msghdr)];
};

void
rt_ifhdr_fill(struct if_msghdr *ifm, struct ifnet *ifp)
{
	ifm->ifm_index = ifp->if_index;
	// The cast keeps only the low 16 bits before widening to 32, so a set top bit is reported as
	// 0x8000 and not sign-extended to 0xffff8000.
	ifm->ifm_flags = (uint16_t)ifp->if_flags;
	memcpy(ifm->ifm_data, &ifp->if_data, sizeof(ifm->ifm_data));
}

// Builds a message with its address mask and queues it for the family's sockets. If the message
// cannot be built the notice is silently lost, since the event it tells of has already happened
// and there is nobody to return an error to.
void
rt_family_notice(const struct rt_family *f, int type, struct rt_addrinfo *info,
    const union rt_hdrbuf *h, int family)
{
	struct mbuf *m = rt_layout_msg(f->layout, type, info, h, sizeof(*h), true);
	if (m != nullptr)
		rt_family_enqueue(f, m, family);
}

// Metric and index are copied to offsets taken from the family's table, because the two layouts
// place them differently. In the current layout the flags land at 8, the metric at 12 and the
// index at 16.
void
rt_ifahdr_fill(const struct rt_family *f, uint8_t *hdr, struct ifnet *ifp, struct ifaddr *ifa)
{
	const int32_t flags = (int32_t)ifa->ifa_flags, metric = ifa->ifa_metric;
	const uint16_t index = ifp->if_index;
	memcpy(hdr + __builtin_offsetof(struct ifa_msghdr, ifam_flags), &flags, sizeof(flags));
	memcpy(hdr + f->ifam_metric_at, &metric, sizeof(metric));
	memcpy(hdr + f->ifam_index_at, &index, sizeof(index));
}

// An announcement carries no addresses, so info stays empty and the message starts out as just the
// header. The caller owns the returned packet and must check for null.
struct mbuf *
rt_family_announce(const struct rt_family *f, struct ifnet *ifp, int type, int what)
{
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	union rt_hdrbuf h;
	memset(&h, 0, sizeof(h));
	rt_announce_fill(&h.ifan, ifp, what);
	return rt_layout_msg(f->layout, type, &info, &h, sizeof(h), f->announce_addrs);
}

} // namespace

// Nodes are created from the top down, since each one hangs below the previous: net, the family's
// own node, then rtable and stats. The rtable node sits at number 0 under the family, so the
// handler receives just the numbers that follow it.
void
rt_family_init(const struct rt_family *f, int maxlen, sysctlfn rtable, void (*intr)(void *))
{
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, f->name,
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, f->af, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "rtable",
	    nullptr, rtable, 0, nullptr, 0, CTL_NET, f->af, 0, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "stats",
	    nullptr, nullptr, 0, &rtstat, sizeof(rtstat), CTL_NET, f->af, CTL_CREATE, CTL_EOL);
	f->intrq->ifq_maxlen = maxlen;
	// The interrupt is established once; a second call leaves the existing handle alone. It is
	// flagged as MP-safe and so runs without the kernel lock, which is why rt_queue_deliver takes
	// the network lock itself.
	if (*f->sih == nullptr)
		*f->sih = softint_establish(SOFTINT_NET | SOFTINT_MPSAFE, intr, nullptr);
}

void
rt_family_enqueue(const struct rt_family *f, struct mbuf *m, int family)
{
	rt_queue(f->intrq, *f->sih, m, family);
}

void
rt_family_intr(const struct rt_family *f)
{
	rt_queue_deliver(f->intrq, f->af, f->src, f->dst);
}

void
rt_family_missmsg(const struct rt_family *f, int type, const struct rt_addrinfo *rtinfo,
    int flags, int error)
{
	if (f->cb->any_count == 0)
		return;
	// Building a message overwrites rti_addrs, so the work is done on a copy and the caller's
	// const structure stays as it was. Only the pointers are copied; the addresses are read before
	// this function returns.
	struct rt_addrinfo info = *rtinfo;
	union rt_hdrbuf h;
	memset(&h, 0, sizeof(h));
	h.rtm.rtm_flags = RTF_DONE | flags;
	h.rtm.rtm_errno = error;
	const struct sockaddr *dst = info.rti_info[RTAX_DST];
	// Without a destination the message goes out under family 0 and is not limited to the
	// listeners of one family.
	rt_family_notice(f, type, &info, &h, dst == nullptr ? 0 : dst->sa_family);
}

void
rt_family_ifmsg(const struct rt_family *f, struct ifnet *ifp)
{
	if (f->cb->any_count == 0)
		return;
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	union rt_hdrbuf h;
	memset(&h, 0, sizeof(h));
	rt_ifhdr_fill(&h.ifm, ifp);
	rt_family_notice(f, RTM_IFINFO, &info, &h, 0);
}

// An address change told as its messages: the address message (of the
// address command) and, for a route, the route message of cmd; the
// address's first when it comes, last when it goes.
void
rt_family_newaddrmsg(const struct rt_family *f, int cmd, struct ifaddr *ifa, int error,
    struct rtentry *rt)
{
	if (f->cb->any_count == 0)
		return;
	struct ifnet *ifp = ifa->ifa_ifp;
	// The caller's command is a route command, and ncmd is the address command that goes with it.
	// When the caller already passes an address command the two are equal, which below means that
	// no route message follows.
	int ncmd;
	switch (cmd) {
	case RTM_ADD:
		ncmd = RTM_NEWADDR;
		break;
	case RTM_DELETE:
		ncmd = RTM_DELADDR;
		break;
	case RTM_CHANGE:
		ncmd = RTM_CHGADDR;
		break;
	default:
		ncmd = cmd;
		break;
	}
	for (int pass = 1; pass <= 2; pass++) {
		struct rt_addrinfo info;
		memset(&info, 0, sizeof(info));
		union rt_hdrbuf h;
		memset(&h, 0, sizeof(h));
		// For RTM_ADD the first pass sends RTM_NEWADDR and the second the route's RTM_ADD. For
		// RTM_DELETE the order turns round: the route's RTM_DELETE goes first and RTM_DELADDR
		// second, so a listener never sees a route whose address it was already told is gone.
		const bool addrmsg = (cmd == RTM_DELETE) ? pass == 2 : pass == 1;
		if (addrmsg) {
			info.rti_info[RTAX_IFA] = ifa->ifa_addr;
			info.rti_info[RTAX_IFP] = (const struct sockaddr *)ifp->if_sadl;
			info.rti_info[RTAX_NETMASK] = ifa->ifa_netmask;
			info.rti_info[RTAX_BRD] = ifa->ifa_dstaddr;
			rt_ifahdr_fill(f, h.bytes, ifp, ifa);
			rt_family_notice(f, ncmd, &info, &h, ifa->ifa_addr->sa_family);
		} else if (rt != nullptr && ncmd != cmd) {
			info.rti_info[RTAX_NETMASK] = rt_mask(rt);
			info.rti_info[RTAX_DST] = rt_getkey(rt);
			info.rti_info[RTAX_GATEWAY] = rt->rt_gateway;
			h.rtm.rtm_index = ifp->if_index;
			h.rtm.rtm_flags = rt->rt_flags;
			h.rtm.rtm_errno = error;
			rt_family_notice(f, cmd, &info, &h, rt_getkey(rt)->sa_family);
		}
		// With an address command passed straight in, the first pass has already sent the one
		// message there is, and a second would have nothing to add.
		if (ncmd == cmd)
			break;
	}
}

void
rt_family_ifannouncemsg(const struct rt_family *f, struct ifnet *ifp, int what)
{
	if (f->cb->any_count == 0)
		return;
	struct mbuf *m = rt_family_announce(f, ifp, RTM_IFANNOUNCE, what);
	if (m != nullptr)
		rt_family_enqueue(f, m, 0);
}

void
rt_family_ieee80211msg(const struct rt_family *f, struct ifnet *ifp, int what, void *data,
    size_t data_len)
{
	if (f->cb->any_count == 0)
		return;
	struct mbuf *m = rt_family_announce(f, ifp, RTM_IEEE80211, what);
	if (m == nullptr)
		return;
	const int before = m->m_pkthdr.len;
	// m_copyback chains another buffer when the first is full.
	m_copyback(m, before, (int)data_len, data);
	// As in rt_packet, a short result is the only sign that m_copyback ran out of buffers, and the
	// incomplete message is freed.
	if (m->m_pkthdr.len != before + (int)data_len) {
		m_freem(m);
		return;
	}
	// The length written by the builder covers the header alone and has to be corrected after the
	// data is appended. With 10 bytes of data it goes from 24 to 34.
	mtod(m, struct if_announcemsghdr *)->ifan_msglen = (uint16_t)m->m_pkthdr.len;
	rt_family_enqueue(f, m, 0);
}

void
rt_announce_fill(struct if_announcemsghdr *ifan, struct ifnet *ifp, int what)
{
	memset(ifan, 0, sizeof(*ifan));
	ifan->ifan_index = ifp->if_index;
	// The name is cut to 15 characters if necessary and is always terminated.
	strlcpy(ifan->ifan_name, ifp->if_xname, sizeof(ifan->ifan_name));
	ifan->ifan_what = (uint16_t)what;
}

// Decides whether the next message is copied out or only counted. The running total starts at
// minus the size of the user's buffer, so it stays at or below zero while everything fits. With a
// 300-byte buffer and 144-byte messages it goes from -300 to -156, -12 and then 132: two are
// written and the third is only counted. Lengths are only ever added, so nothing is written after
// the first message that did not fit.
int
rt_dump_room(struct rt_dumparg *w, int len, bool *write)
{
	*write = false;
	w->w_needed += len;
	if (w->w_needed > 0 || w->w_where == nullptr)
		return 0;
	// The walk runs at soft-network level: no sleeping here. The dump
	// allocates what failed with waiting and walks again.
	if (w->w_tmemsize < len) {
		// The old contents are not needed, because each message is built afresh; the buffer is
		// freed before the larger one is requested. On failure the size is reset to 0 to match the
		// null pointer.
		if (w->w_tmem != nullptr)
			free(w->w_tmem, M_RTABLE);
		w->w_tmem = (uint8_t *)malloc(len, M_RTABLE, M_NOWAIT);
		if (w->w_tmem == nullptr) {
			w->w_tmemsize = 0;
			w->w_tmemneeded = len;
			return ENOBUFS;
		}
		w->w_tmemsize = len;
	}
	*write = true;
	return 0;
}

int
rt_dump_msg(struct rt_dumparg *w, int type, struct rt_addrinfo *info, const void *hdr, int hlen)
{
	const struct rt_layout *lay = w->w_family->layout;
	const int len = rt_layout_len(lay, type, info);
	if (len < 0)
		return EINVAL;
	bool write;
	const int room = rt_dump_room(w, len, &write);
	// Returns either the error that stops the walk or 0 for a message that was counted but not
	// written, in which case the walk goes on so that the total comes out complete.
	if (room != 0 || !write)
		return room;
	rt_layout_build(lay, type, info, hdr, hlen, w->w_tmem);
	rt_layout_set_addrs(lay, w->w_tmem, type, info->rti_addrs);
	const int error = copyout(w->w_tmem, w->w_where, len);
	// The user pointer moves on even when copyout failed. That has no effect on the result, as the
	// error ends the walk and the dump returns it before looking at the pointer.
	w->w_where += len;
	return error;
}

// Fills in pointers to the route's own addresses, so info is usable only while the route and its
// interface address stay in place. rti_addrs is left at 0 for the builder to set. The far end's
// address is included only on point-to-point interfaces.
void
rt_entry_info(struct rtentry *rt, struct rt_addrinfo *info)
{
	memset(info, 0, sizeof(*info));
	info->rti_info[RTAX_DST] = rt_getkey(rt);
	info->rti_info[RTAX_GATEWAY] = rt->rt_gateway;
	info->rti_info[RTAX_NETMASK] = rt_mask(rt);
	if (rt->rt_ifp != nullptr) {
		info->rti_info[RTAX_IFP] = (const struct sockaddr *)rt->rt_ifp->if_sadl;
		if (rt->rt_ifa != nullptr) {
			info->rti_info[RTAX_IFA] = rt->rt_ifa->ifa_addr;
			if (rt->rt_ifp->if_flags & IFF_POINTOPOINT)
				info->rti_info[RTAX_BRD] = rt->rt_ifa->ifa_dstaddr;
		}
	}
}

int
rt_dump_entry(struct rtentry *rt, void *v)
{
	struct rt_dumparg *w = (struct rt_dumparg *)v;
	const struct rt_family *f = w->w_family;

	// Operation 2 limits the dump to routes that have at least one of the flags in w_arg; with
	// RTF_LLINFO (0x400), for example, only routes with that bit are reported. Returning 0 skips
	// the route and lets the tree walk continue.
	if (w->w_op == 2 && (rt->rt_flags & w->w_arg) == 0)
		return 0;
	struct rt_addrinfo info;
	rt_entry_info(rt, &info);
	if (f->dump_tags)
		info.rti_info[RTAX_TAG] = rt_gettag(rt);
	union rt_hdrbuf h;
	memset(&h, 0, sizeof(h));
	h.rtm.rtm_flags = rt->rt_flags;
	// The use counter has 64 bits in the route and 32 in the message, so only its low half is
	// reported.
	h.rtm.rtm_use = (int32_t)rt->rt_use;
	(*f->metrics)(h.bytes, &rt->rt_rmx);
	h.rtm.rtm_index = rt->rt_ifp != nullptr ? rt->rt_ifp->if_index : 0;
	return rt_dump_msg(w, RTM_GET, &info, &h, sizeof(h));
}

int
rt_dump_ifmsg(struct rt_dumparg *w, struct ifnet *ifp, struct rt_addrinfo *info)
{
	union rt_hdrbuf h;
	memset(&h, 0, sizeof(h));
	rt_ifhdr_fill(&h.ifm, ifp);
	return rt_dump_msg(w, RTM_IFINFO, info, &h, sizeof(h));
}

int
rt_dump_ifamsg(struct rt_dumparg *w, struct ifnet *ifp, struct ifaddr *ifa,
    struct rt_addrinfo *info)
{
	union rt_hdrbuf h;
	memset(&h, 0, sizeof(h));
	rt_ifahdr_fill(w->w_family, h.bytes, ifp, ifa);
	return rt_dump_msg(w, RTM_NEWADDR, info, &h, sizeof(h));
}

// Emits one interface message followed by that interface's address messages, so a reader can
// assign addresses to the interface last named. A nonzero w_arg selects a single interface by
// index. Interfaces without any address are left out entirely, while one whose addresses are all
// of another family still gets its interface message.
int
rt_iflist_walk(int af, struct rt_dumparg *w, const struct rt_iflist_ops *ops)
{
	struct ifnet *ifp;
	struct ifaddr *ifa;
	int error;

	IFNET_FOREACH(ifp)
	{
		if (w->w_arg != 0 && w->w_arg != ifp->if_index)
			continue;
		if (TAILQ_EMPTY(&ifp->if_addrlist))
			continue;
		struct rt_addrinfo info;
		memset(&info, 0, sizeof(info));
		info.rti_info[RTAX_IFP] = (const struct sockaddr *)ifp->if_sadl;
		if ((error = (*ops->ifmsg)(w, ifp, &info)) != 0)
			return error;
		IFADDR_FOREACH(ifa, ifp)
		{
			if (af != 0 && af != ifa->ifa_addr->sa_family)
				continue;
			// Cleared for each address so that the interface's link address and the previous
			// address's pointers do not leak into this message.
			memset(&info, 0, sizeof(info));
			info.rti_info[RTAX_IFA] = ifa->ifa_addr;
			info.rti_info[RTAX_NETMASK] = ifa->ifa_netmask;
			info.rti_info[RTAX_BRD] = ifa->ifa_dstaddr;
			if ((error = (*ops->ifamsg)(w, ifp, ifa, &info)) != 0)
				return error;
		}
	}
	return 0;
}

// Runs the whole dump, possibly more than once. With a null oldp nothing is copied and only an
// estimate of the size is returned. The three numbers in name are the family (0 for all), the
// operation and its argument.
int
rt_sysctl_dump(const struct rt_dump_ops *ops, SYSCTLFN_ARGS)
{
	if (namelen == 1 && name[0] == CTL_QUERY)
		return sysctl_query(SYSCTLFN_CALL(rnode));
	if (newp != nullptr)
		return EPERM;
	if (namelen != 3)
		return EINVAL;
	const size_t size = oldp != nullptr ? *oldlenp : 0;
	struct rt_dumparg w;
	memset(&w, 0, sizeof(w));
	const int af = name[0];
	w.w_op = name[1];
	w.w_arg = name[2];
	w.w_family = ops->family;

	int error;
again:
	error = 0;
	// Both the total and the output position start over on each pass, so a repeated walk
	// overwrites what the previous one had copied out.
	w.w_needed = -(int)size;
	w.w_where = (uint8_t *)oldp;
	// The level is held for the entire walk to keep the tables and interface lists from changing
	// under it, which is also why rt_dump_room must not sleep.
	const int s = splsoftnet();
	switch (w.w_op) {
	case 1:
	case 2:
		for (int i = 1; i <= AF_MAX && error == 0; i++)
			if (af == 0 || af == i)
				error = rt_walktree((sa_family_t)i, rt_dump_entry, &w);
		break;
	case 3:
	case 4:
	case 5:
		if (w.w_op != 5 && !ops->old_iflist) {
			error = EINVAL;
			break;
		}
		error = rt_iflist_walk(af, &w, &ops->iflist);
		break;
	default:
		error = EINVAL;
		break;
	}
	splx(s);
	// The failed attempt has already freed the message buffer, so the pointer is null here and
	// nothing is lost by assigning to it. Back at low level the allocation may wait. Each retry
	// brings a larger buffer than before, so the loop makes progress even if a still longer
	// message fails later.
	if (error == ENOBUFS && w.w_tmemneeded != 0) {
		w.w_tmem = (uint8_t *)malloc(w.w_tmemneeded, M_RTABLE, M_WAITOK);
		w.w_tmemsize = w.w_tmemneeded;
		w.w_tmemneeded = 0;
		goto again;
	}
	if (w.w_tmem != nullptr)
		free(w.w_tmem, M_RTABLE);
	if (error)
		return error;
	// With a buffer, the length reported is what was actually written, even when ENOMEM says that
	// more was available. Without one, the estimate is raised by a tenth, for example from 1000 to
	// 1100, to leave room for entries added before the caller asks again.
	if (oldp != nullptr) {
		*oldlenp = (size_t)(w.w_where - (uint8_t *)oldp);
		if (w.w_needed > 0)
			return ENOMEM;
	} else
		*oldlenp = (size_t)(w.w_needed > 0 ? w.w_needed : 0) * 11 / 10;
	return 0;
}

// Consumes m on every path. The listener count includes the writer, so without SO_USELOOPBACK a
// count of 1 means that nobody else would receive the reply.
int
rt_deliver_reply(struct socket *so, struct mbuf *m, int listeners, const struct sockproto *proto,
    const struct sockaddr *src, const struct sockaddr *dst)
{
	struct rawcb *rp = (struct rawcb *)so->so_pcb;
	const bool loopback = (so->so_options & SO_USELOOPBACK) != 0;
	if (!loopback && listeners <= 1) {
		m_freem(m);
		return 0;
	}
	if (!loopback && rp != nullptr) {
		// The writer's own block is left out of this one delivery.
		const uint16_t fam = rp->rcb_proto.sp_family;
		// With its family set to 0 the writer's control block no longer matches the one raw_input
		// looks for. The value must be restored right after the call, or the socket would miss
		// later messages too.
		rp->rcb_proto.sp_family = 0;
		raw_input(m, proto, src, dst);
		rp->rcb_proto.sp_family = fam;
	} else
		raw_input(m, proto, src, dst);
	return 0;
}

int
rt_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct lwp *l, struct route_cb *cb, struct sockaddr *src, struct sockaddr *dst)
{
	struct rawcb *rp = (struct rawcb *)so->so_pcb;
	int error = 0;

	if (req == USRREQ_ATTACH) {
		// The control block is allocated before the interrupt level is raised, because this
		// allocation may sleep.
		rp = (struct rawcb *)kmem_zalloc(sizeof(*rp), KM_SLEEP);
		so->so_pcb = rp;
		sosetlock(so);
	} else if (req == USRREQ_DETACH && rp != nullptr)
		rt_cb_adjust(cb, rp->rcb_proto.sp_protocol, -1);

	const int s = splsoftnet();
	if (req == USRREQ_ATTACH) {
		if (l == nullptr)
			error = EACCES;
		else
			error = raw_attach(so, (int)(intptr_t)nam);
		if (error) {
			// The socket must not keep a pointer to the block freed on the next line. The listener
			// has not been counted yet at this point, so there is no count to take back.
			so->so_pcb = nullptr;
			kmem_free(rp, sizeof(*rp));
			splx(s);
			return error;
		}
		rt_cb_adjust(cb, rp->rcb_proto.sp_protocol, 1);
		// All sockets of the family share these two address objects rather than holding copies, so
		// both must live as long as the sockets do.
		rp->rcb_laddr = src;
		rp->rcb_faddr = dst;
		soisconnected(so);
		// Loopback is on by default, so a program sees the replies to its own requests unless it
		// turns the option off.
		so->so_options |= SO_USELOOPBACK;
	} else
		error = raw_usrreq(so, req, m, nam, control, l);
	splx(s);
	return error;
}

// The current layout's messages.

void
rt_adjustcount(int af, int cnt)
{
	rt_cb_adjust(&route_info.ri_cb, af, cnt);
}

int
rt_msg_len(int type, const struct rt_addrinfo *rtinfo)
{
	return rt_layout_len(&rt_layout_current, type, rtinfo);
}

// The address mask is not written into the returned message. A caller that wants it there must
// store it itself, using rtinfo->rti_addrs, which is set on return.
struct mbuf *
rt_msg1(int type, struct rt_addrinfo *rtinfo, const void *hdr, int hdrlen)
{
	return rt_layout_msg(&rt_layout_current, type, rtinfo, hdr, hdrlen, false);
}

namespace {

// A route's metrics as replies and dumps report them: its locks and
// packets-sent time are not among them.
void
rt_getmetrics(const struct rt_metrics *in, struct rt_metrics *out)
{
	out->rmx_mtu = in->rmx_mtu;
	out->rmx_hopcount = in->rmx_hopcount;
	out->rmx_recvpipe = in->rmx_recvpipe;
	out->rmx_sendpipe = in->rmx_sendpipe;
	out->rmx_ssthresh = in->rmx_ssthresh;
	out->rmx_rtt = in->rmx_rtt;
	out->rmx_rttvar = in->rmx_rttvar;
	out->rmx_expire = in->rmx_expire;
}

void
current_metrics(uint8_t *hdr, const struct rt_metrics *m)
{
	struct rt_metrics out;
	// rt_getmetrics skips the locks and the packets-sent time, so clearing the structure first
	// makes them appear as 0 in the dump.
	memset(&out, 0, sizeof(out));
	rt_getmetrics(m, &out);
	memcpy(hdr + __builtin_offsetof(struct rt_msghdr, rtm_rmx), &out, sizeof(out));
}

// The last flag keeps the address mask out of announcements. In the current layout it would be
// written at offset 4, where the announcement header holds the interface index and the first two
// bytes of the name.
const struct rt_family rt_family_current = {&rt_layout_current, AF_ROUTE, "route",
    &route_info.ri_cb, &route_intrq, &route_info.ri_sih, &route_info.ri_src,
    &route_info.ri_dst, current_metrics, __builtin_offsetof(struct ifa_msghdr, ifam_metric),
    __builtin_offsetof(struct ifa_msghdr, ifam_index), false, false};

// The false at the end makes rt_sysctl_dump answer operations 3 and 4 with EINVAL, leaving 5 as
// the only interface list here.
const struct rt_dump_ops dump_ops = {&rt_family_current, {rt_dump_ifmsg, rt_dump_ifamsg},
    false};

} // namespace

void
route_enqueue(struct mbuf *m, int family)
{
	rt_family_enqueue(&rt_family_current, m, family);
}

// Each family builds its own message from the same event, since the layouts differ, and each
// checks its own listener count. The other notice functions below follow the same pattern.
void
rt_missmsg(int type, const struct rt_addrinfo *rtinfo, int flags, int error)
{
	if (rt_compat_hooks != nullptr)
		(*rt_compat_hooks->missmsg)(type, rtinfo, flags, error);
	rt_family_missmsg(&rt_family_current, type, rtinfo, flags, error);
}

void
rt_newaddrmsg(int cmd, struct ifaddr *ifa, int error, struct rtentry *rt)
{
	if (rt_compat_hooks != nullptr)
		(*rt_compat_hooks->newaddrmsg)(cmd, ifa, error, rt);
	rt_family_newaddrmsg(&rt_family_current, cmd, ifa, error, rt);
}

void
rt_ifmsg(struct ifnet *ifp)
{
	if (rt_compat_hooks != nullptr)
		(*rt_compat_hooks->ifmsg)(ifp);
	rt_family_ifmsg(&rt_family_current, ifp);
}

void
rt_ifannouncemsg(struct ifnet *ifp, int what)
{
	if (rt_compat_hooks != nullptr)
		(*rt_compat_hooks->ifannouncemsg)(ifp, what);
	rt_family_ifannouncemsg(&rt_family_current, ifp, what);
}

void
rt_ieee80211msg(struct ifnet *ifp, int what, void *data, size_t data_len)
{
	if (rt_compat_hooks != nullptr)
		(*rt_compat_hooks->ieee80211msg)(ifp, what, data, data_len);
	rt_family_ieee80211msg(&rt_family_current, ifp, what, data, data_len);
}

// The routing-table dump (net.route.rtable): family, operation, argument.
int
sysctl_rtable(SYSCTLFN_ARGS)
{
	return rt_sysctl_dump(&dump_ops, SYSCTLFN_CALL(rnode));
}

void
route_init(void)
{
	rt_init();
	rt_family_init(&rt_family_current, route_info.ri_maxqlen, sysctl_rtable, route_intr);
}

// Requests written to a routing socket: the message in m is checked,
// carried out and rewritten in place into the reply (route_output below
// delivers it).

namespace {

// Copies just the metrics whose bits are set in which; the others keep their value in the route,
// so a request can change the MTU without disturbing the rest. Locks are not handled here but in
// the RTM_LOCK step.
void
rt_setmetrics(int which, const struct rt_metrics *in, struct rt_metrics *out)
{
	if (which & RTV_MTU)
		out->rmx_mtu = in->rmx_mtu;
	if (which & RTV_HOPCOUNT)
		out->rmx_hopcount = in->rmx_hopcount;
	if (which & RTV_EXPIRE)
		out->rmx_expire = in->rmx_expire;
	if (which & RTV_RPIPE)
		out->rmx_recvpipe = in->rmx_recvpipe;
	if (which & RTV_SPIPE)
		out->rmx_sendpipe = in->rmx_sendpipe;
	if (which & RTV_SSTHRESH)
		out->rmx_ssthresh = in->rmx_ssthresh;
	if (which & RTV_RTT)
		out->rmx_rtt = in->rmx_rtt;
	if (which & RTV_RTTVAR)
		out->rmx_rttvar = in->rmx_rttvar;
}

int
rt_xaddrs(int type, const uint8_t *cp, const uint8_t *cplim, struct rt_addrinfo *info)
{
	return rt_xaddrs_layout(&rt_layout_current, type, cp, cplim, info);
}

// Writes the reply (header from rtm, addresses from info) into buf.
int
rt_msg_build(struct rt_msghdr *rtm, struct rt_addrinfo *info, uint8_t *buf)
{
	const int len =
	    rt_layout_build(&rt_layout_current, rtm->rtm_type, info, rtm, sizeof(*rtm), buf);
	((struct rt_msghdr *)buf)->rtm_addrs = info->rti_addrs;
	return len;
}

} // namespace

// Four contiguous bytes cover the message length, version and type. Since m_pullup may replace the
// first buffer, the caller must continue with the returned pointer.
struct mbuf *
rt_output_head(struct mbuf *m, const char *who)
{
	if (m == nullptr || (m->m_len < 4 && (m = m_pullup(m, 4)) == nullptr))
		return nullptr;
	if ((m->m_flags & M_PKTHDR) == 0)
		panic("%s", who);
	return m;
}

// Works on a flat copy of the request in buf and writes the result back into m at the end. Both
// success and failure pass through flush, so that the reply, the route reference and the buffer
// are dealt with in one place. rtm stays null until the copy exists, and flush then leaves m as it
// came.
int
route_output_request(struct mbuf *m, struct lwp *l, int *familyp)
{
	struct rt_msghdr *rtm = nullptr;
	struct rtentry *rt = nullptr, *saved_nrt = nullptr;
	struct rt_addrinfo info;
	int len, error = 0, buflen = 0;
	uint8_t *buf = nullptr;

	*familyp = 0;
	if ((m = rt_output_head(m, "route_output")) == nullptr)
		return ENOBUFS;
	len = m->m_pkthdr.len;
	if (len < (int)sizeof(*rtm)) {
		error = EINVAL;
		goto flush;
	}
	{
		uint16_t msglen;
		m_copydata(m, 0, 2, &msglen);
		// The length the message states must equal the packet's real length. Later steps rely on
		// it, as flush takes the reply's size from that same field.
		if (len != msglen) {
			error = EINVAL;
			goto flush;
		}
	}
	buflen = len;
	buf = (uint8_t *)malloc(buflen, M_RTABLE, M_NOWAIT);
	if (buf == nullptr) {
		error = ENOBUFS;
		goto flush;
	}
	m_copydata(m, 0, len, buf);
	rtm = (struct rt_msghdr *)buf;
	if (rtm->rtm_version != RTM_VERSION) {
		error = EPROTONOSUPPORT;
		goto flush;
	}
	// The kernel fills in the process id itself, overwriting whatever the sender wrote there, so
	// listeners can tell whose request a reply belongs to.
	rtm->rtm_pid = l != nullptr && l->l_proc != nullptr ? l->l_proc->p_pid : 0;
	memset(&info, 0, sizeof(info));
	info.rti_addrs = rtm->rtm_addrs;
	// The pointers in info now refer into buf, so buf may not be freed until the request has been
	// carried out.
	if ((error = rt_xaddrs(rtm->rtm_type, buf + sizeof(*rtm), buf + len, &info)) != 0)
		goto flush;
	info.rti_flags = rtm->rtm_flags;
	if (info.rti_info[RTAX_DST] == nullptr || info.rti_info[RTAX_DST]->sa_family >= AF_MAX ||
	    (info.rti_info[RTAX_GATEWAY] != nullptr &&
		info.rti_info[RTAX_GATEWAY]->sa_family >= AF_MAX)) {
		error = EINVAL;
		goto flush;
	}
	*familyp = info.rti_info[RTAX_DST]->sa_family;
	if (l != nullptr && kauth_authorize_network(l->l_cred, KAUTH_NETWORK_ROUTE, 0, rtm, nullptr,
				 nullptr) != 0) {
		error = EACCES;
		goto flush;
	}

	switch (rtm->rtm_type) {
	case RTM_ADD:
		if (info.rti_info[RTAX_GATEWAY] == nullptr) {
			error = EINVAL;
			goto flush;
		}
		error = rtrequest1(RTM_ADD, &info, &saved_nrt);
		if (error == 0 && saved_nrt != nullptr) {
			// The new route comes back with a reference held for this function. Once the requested
			// metrics are stored it is handed back directly; rt stays null, so flush does not
			// release it a second time.
			rt_setmetrics(rtm->rtm_inits, &rtm->rtm_rmx, &saved_nrt->rt_rmx);
			saved_nrt->rt_refcnt--;
		}
		break;
	case RTM_DELETE:
		error = rtrequest1(RTM_DELETE, &info, &saved_nrt);
		if (error == 0) {
			rt = saved_nrt;
			// The route has left the table but is still needed for the reply. The extra reference
			// keeps it alive through the report, and the rtfree at flush gives it up.
			rt->rt_refcnt++;
			goto report;
		}
		break;
	case RTM_GET:
	case RTM_CHANGE:
	case RTM_LOCK:
		if ((error = rtrequest1(RTM_GET, &info, &rt)) != 0)
			goto flush;
		if (rtm->rtm_type != RTM_GET) {
			const struct sockaddr *dst = info.rti_info[RTAX_DST];
			// A lookup can succeed with a less specific route that merely covers the destination.
			// Changes and locks must apply to exactly the route named, so the key has to match
			// over the destination's full length.
			if (memcmp(dst, rt_getkey(rt), dst->sa_len) != 0) {
				error = ESRCH;
				goto flush;
			}
			// Several network routes can share a key and differ only in their mask. A request that
			// leaves the mask out does not say which one it means and is refused.
			if (rt_mask(rt) != nullptr && info.rti_info[RTAX_NETMASK] == nullptr) {
				error = ETOOMANYREFS;
				goto flush;
			}
		}
		switch (rtm->rtm_type) {
		case RTM_GET:
		// Shared by RTM_GET and a successful RTM_DELETE, which jumps in here to describe the
		// removed route. The message type stays that of the request.
		report: {
			struct rt_addrinfo reply;
			memset(&reply, 0, sizeof(reply));
			reply.rti_info[RTAX_DST] = rt_getkey(rt);
			reply.rti_info[RTAX_GATEWAY] = rt->rt_gateway;
			reply.rti_info[RTAX_NETMASK] = rt_mask(rt);
			reply.rti_info[RTAX_TAG] = rt_gettag(rt);
			// Asking for either the interface or the interface address yields both, together with
			// the interface's index.
			if ((rtm->rtm_addrs & (RTA_IFP | RTA_IFA)) != 0 && rt->rt_ifp != nullptr) {
				struct ifnet *ifp = rt->rt_ifp;
				reply.rti_info[RTAX_IFP] = (const struct sockaddr *)ifp->if_sadl;
				struct ifaddr *ifa = rt_get_ifa(rt);
				if (ifa != nullptr) {
					reply.rti_info[RTAX_IFA] = ifa->ifa_addr;
					if (ifp->if_flags & IFF_POINTOPOINT)
						reply.rti_info[RTAX_BRD] = ifa->ifa_dstaddr;
				}
				rtm->rtm_index = ifp->if_index;
			}
			const int rlen = rt_msg_len(rtm->rtm_type, &reply);
			uint8_t *nbuf = (uint8_t *)malloc(MAX(rlen, len), M_RTABLE, M_NOWAIT);
			if (nbuf == nullptr) {
				error = ENOBUFS;
				goto flush;
			}
			// The header starts from the request, so the sequence number and process id carry over
			// and the sender can match the reply. It is a copy because the old buffer is about to
			// be freed and replaced; rtm must follow buf to the new one.
			struct rt_msghdr hdr = *rtm;
			hdr.rtm_flags = rt->rt_flags;
			rt_getmetrics(&rt->rt_rmx, &hdr.rtm_rmx);
			rt_msg_build(&hdr, &reply, nbuf);
			free(buf, M_RTABLE);
			buf = nbuf;
			buflen = MAX(rlen, len);
			rtm = (struct rt_msghdr *)buf;
			break;
		}
		case RTM_CHANGE: {
			// Resolving the interface address comes before anything in the route is altered, so a
			// failure here leaves the route unchanged.
			if ((error = rt_getifa(&info)) != 0)
				goto flush;
			if (info.rti_info[RTAX_GATEWAY] != nullptr &&
			    rt_setgate(rt, info.rti_info[RTAX_GATEWAY]) != 0) {
				error = EDQUOT;
				goto flush;
			}
			if (info.rti_info[RTAX_TAG] != nullptr)
				rt_settag(rt, info.rti_info[RTAX_TAG]);
			struct ifaddr *ifa = info.rti_ifa;
			if (ifa != nullptr && ifa != rt->rt_ifa) {
				// The outgoing address's handler is told while the route still points to it. After
				// the switch and the other changes, the RTM_ADD call further down tells the
				// handler of whichever address the route then has.
				if (rt->rt_ifa != nullptr && rt->rt_ifa->ifa_rtrequest != nullptr)
					(*rt->rt_ifa->ifa_rtrequest)(RTM_DELETE, rt, &info);
				rt_replace_ifa(rt, ifa);
				rt->rt_ifp = info.rti_ifp;
			}
			if (info.rti_ifp != nullptr)
				rt->rt_ifp = info.rti_ifp;
			rt_setmetrics(rtm->rtm_inits, &rtm->rtm_rmx, &rt->rt_rmx);
			if (info.rti_flags != rt->rt_flags) {
				constexpr int keep = RTF_UP | RTF_GATEWAY | RTF_HOST | RTF_DONE | RTF_MASK;
				// The flags in keep (0xc7 together) describe the route's nature and state and
				// cannot be changed by a request; all others are taken from it. A route with 0x803
				// and a request with 0x8 give 0x3 | 0x8 = 0xb, so RTF_STATIC goes and RTF_REJECT
				// comes.
				rt->rt_flags = (rt->rt_flags & keep) | (info.rti_flags & ~keep);
			}
			if (rt->rt_ifa != nullptr && rt->rt_ifa->ifa_rtrequest != nullptr)
				(*rt->rt_ifa->ifa_rtrequest)(RTM_ADD, rt, &info);
		}
			[[fallthrough]];
		case RTM_LOCK:
			// rtm_inits names the lock bits to be set anew, and the message's rmx_locks gives
			// their values. With locks 0x42, inits 0x3 and new locks 0x1 the result is 0x40 | 0x1
			// = 0x41: bits outside inits stay as they were.
			rt->rt_rmx.rmx_locks &= ~(uint64_t)rtm->rtm_inits;
			rt->rt_rmx.rmx_locks |= (uint64_t)rtm->rtm_inits & rtm->rtm_rmx.rmx_locks;
			break;
		}
		break;
	default:
		error = EOPNOTSUPP;
		break;
	}

flush:
	// The outcome is recorded in the message itself, so every receiver of the reply sees either
	// the error number or RTF_DONE.
	if (rtm != nullptr) {
		if (error)
			rtm->rtm_errno = error;
		else
			rtm->rtm_flags |= RTF_DONE;
	}
	// Releasing the route is fine at this point because the reply already holds copies of its
	// addresses.
	if (rt != nullptr)
		rtfree(rt);
	if (rtm != nullptr) {
		// After a report this is the length of the reply, otherwise that of the request. The
		// packet is grown by m_copyback or cut at the tail by a negative m_adj: a 200-byte request
		// answered with 160 bytes loses 40. A packet that stayed too short yields ENOBUFS unless
		// an earlier error is already set.
		const int mlen = rtm->rtm_msglen;
		m_copyback(m, 0, mlen, rtm);
		if (m->m_pkthdr.len < mlen)
			error = error ? error : ENOBUFS;
		else if (m->m_pkthdr.len > mlen)
			m_adj(m, mlen - m->m_pkthdr.len);
	}
	if (buf != nullptr)
		free(buf, M_RTABLE);
	(void)buflen;
	return error;
}

// Delivery of queued notifications to the routing sockets, by family.
void
route_intr(void *)
{
	rt_family_intr(&rt_family_current);
}

// A request written to a routing socket (called with the socket's lock,
// the network lock, held): carried out, then its reply delivered at once
// to every routing socket of the family, the writer's own only with
// SO_USELOOPBACK.
int
route_output(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	struct socket *so = va_arg(ap, struct socket *);
	va_end(ap);

	// The request works on m in place: make its first bytes contiguous
	// here so that m stays the packet the reply goes out in.
	if ((m = rt_output_head(m, "route_output")) == nullptr)
		return ENOBUFS;
	int family = 0;
	const int error = route_output_request(m, curlwp, &family);
	if (error == ENOBUFS) {
		// A reply that could not grow to its length is not sent.
		uint16_t msglen;
		m_copydata(m, 0, sizeof(msglen), &msglen);
		if (m->m_pkthdr.len < msglen) {
			m_freem(m);
			return error;
		}
	}
	const struct sockproto proto = {AF_ROUTE, (uint16_t)family};
	// Failed requests are delivered too, so the writer learns of an error both from the return
	// value and from the reply. The packet belongs to rt_deliver_reply from here on.
	rt_deliver_reply(so, m, route_info.ri_cb.any_count, &proto, &route_info.ri_src,
	    &route_info.ri_dst);
	return error;
}

// The routing domain's user requests: raw sockets connected to the
// routing addresses, counted as listeners while open.
int
route_usrreq_wrapper(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct lwp *l)
{
	return rt_usrreq(so, req, m, nam, control, l, &route_info.ri_cb, &route_info.ri_src,
	    &route_info.ri_dst);
}

namespace {
// The double cast on raw_input is needed because the table's input slot is declared with variable
// arguments and raw_input is not.
const struct protosw route_protosw[] = {
    {SOCK_RAW, &routedomain, 0, PR_ATOMIC | PR_ADDR,
	(void (*)(struct mbuf *, ...))(void (*)(void))raw_input, route_output, raw_ctlinput,
	nullptr, route_usrreq_wrapper, raw_init, nullptr, nullptr, nullptr},
};
} // namespace

// route_protosw + 1 marks the end of the protocol table and must move along if entries are added.
// route_init is the domain's start-up function.
struct domain routedomain = {AF_ROUTE, "route", route_init, nullptr, nullptr, route_protosw,
    route_protosw + 1, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, {nullptr, nullptr}, {nullptr}, {}, 0, 0, {nullptr}};
DOMAIN_DEFINE(routedomain);
