// The release-5.0 routing socket: family 17 beside the current routing
// family. Requests are translated into the current layout and carried out
// by the current request code, the reply translated back; notifications
// are built here for every event the current family announces, so old
// listeners see the same events in their own layout.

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
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/route.h"
#include "net/raw_cb.h"
#include "compat/common/rtsock_50.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"

namespace {

struct ifqueue compat_50_route_intrq = {nullptr, nullptr, 0, 256, 0};
struct sockaddr compat_50_route_src = {2, AF_OROUTE, {}};
struct sockaddr compat_50_route_dst = {2, AF_OROUTE, {}};

inline int
room4(int len)
{
	return len == 0 ? 4 : (len + 3) & ~3;
}

inline int
room8(int len)
{
	return len == 0 ? 8 : (len + 7) & ~7;
}

int
hdrlen50(int type)
{
	switch (type) {
	case RTM_NEWADDR:
	case RTM_DELADDR:
	case RTM_CHGADDR:
		return (int)sizeof(struct ifa_msghdr50);
	case RTM_OOIFINFO:
		return -1;
	case RTM_OIFINFO:
		return (int)sizeof(struct oif_msghdr50);
	case RTM_IFANNOUNCE:
	case RTM_IEEE80211:
		return (int)sizeof(struct if_announcemsghdr50);
	case RTM_IFINFO:
		return (int)sizeof(struct if_msghdr50);
	default:
		return (int)sizeof(struct rt_msghdr50);
	}
}

} // namespace

// Named as the current family's, kept apart by the namespace.
namespace compat_50 {

void
rt_adjustcount(int af, int cnt)
{
	struct compat_50_route_cb *cb = &compat_50_route_info.ri_cb;

	cb->any_count += cnt;
	switch (af) {
	case AF_INET:
		cb->ip_count += cnt;
		break;
	case 7:
		cb->iso_count += cnt;
		break;
	case AF_INET6:
		cb->ip6_count += cnt;
		break;
	case 33:
		cb->mpls_count += cnt;
		break;
	}
}

} // namespace compat_50

namespace {

// Lays a message out into buf (at least compat_50_rt_msglen bytes):
// header, zero padding to the type's size, the addresses present.
int
rt_msg_build50(int type, struct rt_addrinfo *info, const void *hdr, int hlen, uint8_t *buf)
{
	const int len = compat_50_rt_msglen(type, info);
	if (len < 0)
		return -1;
	const int h = hdrlen50(type);
	memset(buf, 0, (size_t)len);
	if (hdr != nullptr)
		memcpy(buf, hdr, (size_t)MIN(hlen, h));
	int off = h;
	info->rti_addrs = 0;
	for (int i = 0; i < RTAX_MAX; i++) {
		const struct sockaddr *sa = info->rti_info[i];
		if (sa == nullptr)
			continue;
		info->rti_addrs |= 1 << i;
		memcpy(buf + off, sa, sa->sa_len);
		off += room4(sa->sa_len);
	}
	struct rt_msghdr50 *rtm = (struct rt_msghdr50 *)buf;
	rtm->rtm_msglen = (uint16_t)len;
	rtm->rtm_version = RTM_OVERSION;
	rtm->rtm_type = (uint8_t)type;
	return len;
}

// Where the address bit mask lives: route messages keep it at 12, every
// other layout at 4.
void
set_addrs(uint8_t *msg, int type, int addrs)
{
	const int at = hdrlen50(type) == (int)sizeof(struct rt_msghdr50) ? 12 : 4;
	memcpy(msg + at, &addrs, sizeof(addrs));
}

struct rt_metrics50
metrics_to50(const struct rt_metrics *m)
{
	struct rt_metrics50 o;
	o.rmx_locks = (uint32_t)m->rmx_locks;
	o.rmx_mtu = (uint32_t)m->rmx_mtu;
	o.rmx_hopcount = (uint32_t)m->rmx_hopcount;
	o.rmx_expire = (uint32_t)m->rmx_expire;
	o.rmx_recvpipe = (uint32_t)m->rmx_recvpipe;
	o.rmx_sendpipe = (uint32_t)m->rmx_sendpipe;
	o.rmx_ssthresh = (uint32_t)m->rmx_ssthresh;
	o.rmx_rtt = (uint32_t)m->rmx_rtt;
	o.rmx_rttvar = (uint32_t)m->rmx_rttvar;
	o.rmx_pksent = (uint32_t)m->rmx_pksent;
	return o;
}

void
metrics_from50(const struct rt_metrics50 *o, struct rt_metrics *m)
{
	m->rmx_locks = o->rmx_locks;
	m->rmx_mtu = o->rmx_mtu;
	m->rmx_hopcount = o->rmx_hopcount;
	// The expiry is 32-bit seconds, widened with its sign.
	m->rmx_expire = (int32_t)o->rmx_expire;
	m->rmx_recvpipe = o->rmx_recvpipe;
	m->rmx_sendpipe = o->rmx_sendpipe;
	m->rmx_ssthresh = o->rmx_ssthresh;
	m->rmx_rtt = o->rmx_rtt;
	m->rmx_rttvar = o->rmx_rttvar;
	m->rmx_pksent = (int32_t)o->rmx_pksent;
}

// Splits the addresses of an old message; the rules of the current family
// with 4-byte rounding.
int
rt_xaddrs50(int type, const uint8_t *cp, const uint8_t *cplim, struct rt_addrinfo *info)
{
	const struct sockaddr *sa = nullptr;
	int i, walked = 0;

	if ((info->rti_addrs & ~((1 << RTAX_MAX) - 1)) != 0)
		return EINVAL;
	for (i = 0; i < RTAX_MAX && cp < cplim; i++) {
		if ((info->rti_addrs & (1 << i)) == 0)
			continue;
		sa = (const struct sockaddr *)cp;
		// An address must lie within the message.
		if (cplim - cp < 2 || sa->sa_len > cplim - cp)
			return EINVAL;
		info->rti_info[i] = sa;
		cp += room4(sa->sa_len);
		walked = i + 1;
	}
	for (; i < RTAX_MAX; i++) {
		if ((info->rti_addrs & (1 << i)) == 0)
			continue;
		if (type == RTM_GET && (i == RTAX_IFP || i == RTAX_IFA))
			continue;
		return EINVAL;
	}
	if (cp > cplim) {
		// Old programs end the message at the netmask's own length.
		if (walked != 3 || sa != info->rti_info[RTAX_NETMASK] ||
		    (const uint8_t *)sa + sa->sa_len != cplim)
			return EINVAL;
	} else if (cp < cplim)
		return EINVAL;
	return 0;
}

// The current request built from an old one: header widened, addresses
// rounded to 8 bytes.
struct mbuf *
request_to_current(const struct rt_msghdr50 *o, const struct rt_addrinfo *info)
{
	struct rt_msghdr rtm;
	memset(&rtm, 0, sizeof(rtm));
	rtm.rtm_version = RTM_VERSION;
	rtm.rtm_type = o->rtm_type;
	rtm.rtm_index = o->rtm_index;
	rtm.rtm_flags = o->rtm_flags;
	rtm.rtm_addrs = o->rtm_addrs;
	rtm.rtm_pid = o->rtm_pid;
	rtm.rtm_seq = o->rtm_seq;
	rtm.rtm_errno = o->rtm_errno;
	rtm.rtm_use = o->rtm_use;
	rtm.rtm_inits = (int32_t)o->rtm_inits;
	metrics_from50(&o->rtm_rmx, &rtm.rtm_rmx);
	int len = sizeof(rtm);
	for (int i = 0; i < RTAX_MAX; i++)
		if (info->rti_info[i] != nullptr)
			len += room8(info->rti_info[i]->sa_len);
	rtm.rtm_msglen = (uint16_t)len;
	uint8_t *buf = (uint8_t *)malloc(len, M_TEMP, M_NOWAIT | M_ZERO);
	if (buf == nullptr)
		return nullptr;
	memcpy(buf, &rtm, sizeof(rtm));
	int off = sizeof(rtm);
	for (int i = 0; i < RTAX_MAX; i++) {
		const struct sockaddr *sa = info->rti_info[i];
		if (sa == nullptr)
			continue;
		memcpy(buf + off, sa, sa->sa_len);
		off += room8(sa->sa_len);
	}
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m != nullptr) {
		m->m_pkthdr.len = m->m_len = 0;
		m->m_pkthdr.rcvif = nullptr;
		m_copyback(m, 0, len, buf);
		if (m->m_pkthdr.len != len) {
			m_freem(m);
			m = nullptr;
		}
	}
	free(buf, M_TEMP);
	return m;
}

// The old reply from the current one (in cur, length clen) into a buffer
// of the caller's; returns its length, or -1 when it does not parse.
int
reply_from_current(const uint8_t *cur, int clen, uint8_t **out)
{
	struct rt_msghdr rtm;
	if (clen < (int)sizeof(rtm))
		return -1;
	memcpy(&rtm, cur, sizeof(rtm));
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	const uint8_t *cp = cur + sizeof(rtm), *lim = cur + clen;
	for (int i = 0; i < RTAX_MAX && cp < lim; i++) {
		if ((rtm.rtm_addrs & (1 << i)) == 0)
			continue;
		const struct sockaddr *sa = (const struct sockaddr *)cp;
		if (lim - cp < 2 || sa->sa_len > lim - cp)
			return -1;
		info.rti_info[i] = sa;
		cp += room8(sa->sa_len);
	}
	struct rt_msghdr50 o;
	memset(&o, 0, sizeof(o));
	o.rtm_index = rtm.rtm_index;
	o.rtm_flags = rtm.rtm_flags;
	o.rtm_pid = rtm.rtm_pid;
	o.rtm_seq = rtm.rtm_seq;
	o.rtm_errno = rtm.rtm_errno;
	o.rtm_use = rtm.rtm_use;
	o.rtm_inits = (uint32_t)rtm.rtm_inits;
	o.rtm_rmx = metrics_to50(&rtm.rtm_rmx);
	const int len = compat_50_rt_msglen(rtm.rtm_type, &info);
	if (len < 0)
		return -1;
	*out = (uint8_t *)malloc(len, M_TEMP, M_NOWAIT);
	if (*out == nullptr)
		return -1;
	rt_msg_build50(rtm.rtm_type, &info, &o, sizeof(o), *out);
	((struct rt_msghdr50 *)*out)->rtm_addrs = info.rti_addrs;
	return len;
}

// Replaces the packet's data by len bytes of msg.
struct mbuf *
packet_of(struct mbuf *m, const void *msg, int len)
{
	m_freem(m);
	m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	m->m_pkthdr.len = m->m_len = 0;
	m->m_pkthdr.rcvif = nullptr;
	m_copyback(m, 0, len, msg);
	if (m->m_pkthdr.len != len) {
		m_freem(m);
		return nullptr;
	}
	return m;
}

} // namespace

struct compat_50_route_info compat_50_route_info = {
    &compat_50_route_dst,
    &compat_50_route_src,
    {0, 0, 0, 0, 0},
    &compat_50_route_intrq,
    nullptr,
};

int
compat_50_rt_msglen(int type, const struct rt_addrinfo *info)
{
	int len = hdrlen50(type);
	if (len < 0)
		return -1;
	for (int i = 0; i < RTAX_MAX; i++)
		if (info->rti_info[i] != nullptr)
			len += room4(info->rti_info[i]->sa_len);
	return len;
}

struct mbuf *
compat_50_rt_msg1(int type, struct rt_addrinfo *info, const void *hdr, int hlen)
{
	const int len = compat_50_rt_msglen(type, info);
	if (len < 0)
		return nullptr;
	uint8_t *buf = (uint8_t *)malloc(len, M_TEMP, M_NOWAIT);
	if (buf == nullptr)
		return nullptr;
	rt_msg_build50(type, info, hdr, hlen, buf);
	set_addrs(buf, type, info->rti_addrs);
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m != nullptr) {
		m->m_pkthdr.len = m->m_len = 0;
		m->m_pkthdr.rcvif = nullptr;
		m_copyback(m, 0, len, buf);
		if (m->m_pkthdr.len != len) {
			m_freem(m);
			m = nullptr;
		}
	}
	free(buf, M_TEMP);
	return m;
}

void
compat_50_route_enqueue(struct mbuf *m, int family)
{
	const int s = splvm();
	struct ifqueue *q = compat_50_route_info.ri_intrq;
	if (IF_QFULL(q)) {
		IF_DROP(q);
		splx(s);
		m_freem(m);
		return;
	}
	const bool wasempty = q->ifq_head == nullptr;
	// The family rides in the header's checksum data word.
	m->m_pkthdr.csum_data = (uint32_t)family;
	IF_ENQUEUE(q, m);
	if (wasempty && compat_50_route_info.ri_sih != nullptr)
		softint_schedule(compat_50_route_info.ri_sih);
	splx(s);
}

void
compat_50_route_intr(void *)
{
	kmutex_t *lock = softnet_lock;
	mutex_enter(lock);
	for (;;) {
		const int s = splvm();
		struct mbuf *m = IF_DEQUEUE(compat_50_route_info.ri_intrq);
		splx(s);
		if (m == nullptr)
			break;
		const struct sockproto proto = {AF_OROUTE, (uint16_t)m->m_pkthdr.csum_data};
		m->m_pkthdr.csum_data = 0;
		raw_input(m, &proto, compat_50_route_info.ri_src, compat_50_route_info.ri_dst);
	}
	mutex_exit(lock);
}

void
compat_50_rt_missmsg(int type, const struct rt_addrinfo *rtinfo, int flags, int error)
{
	if (compat_50_route_info.ri_cb.any_count == 0)
		return;
	struct rt_addrinfo info = *rtinfo;
	struct rt_msghdr50 rtm;
	memset(&rtm, 0, sizeof(rtm));
	rtm.rtm_flags = RTF_DONE | flags;
	rtm.rtm_errno = error;
	struct mbuf *m = compat_50_rt_msg1(type, &info, &rtm, sizeof(rtm));
	if (m == nullptr)
		return;
	const struct sockaddr *dst = info.rti_info[RTAX_DST];
	compat_50_route_enqueue(m, dst == nullptr ? 0 : dst->sa_family);
}

void
compat_50_rt_ifmsg(struct ifnet *ifp)
{
	if (compat_50_route_info.ri_cb.any_count == 0)
		return;
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	struct if_msghdr50 ifm;
	memset(&ifm, 0, sizeof(ifm));
	ifm.ifm_index = ifp->if_index;
	ifm.ifm_flags = (int32_t)(uint16_t)ifp->if_flags;
	memcpy(ifm.ifm_data, &ifp->if_data, sizeof(ifm.ifm_data));
	struct mbuf *m = compat_50_rt_msg1(RTM_IFINFO, &info, &ifm, sizeof(ifm));
	if (m != nullptr)
		compat_50_route_enqueue(m, 0);
	compat_50_rt_oifmsg(ifp);
}

namespace {
void
fill_oifm(struct oif_msghdr50 *o, struct ifnet *ifp)
{
	memset(o, 0, sizeof(*o));
	const struct if_data *d = &ifp->if_data;
	o->ifm_index = ifp->if_index;
	o->ifm_flags = (int32_t)(uint16_t)ifp->if_flags;
	o->ifi_type = d->ifi_type;
	o->ifi_addrlen = d->ifi_addrlen;
	o->ifi_hdrlen = d->ifi_hdrlen;
	o->ifi_mtu = d->ifi_mtu;
	o->ifi_metric = d->ifi_metric;
	o->ifi_baudrate = d->ifi_baudrate;
	const uint64_t c[11] = {d->ifi_ipackets, d->ifi_ierrors, d->ifi_opackets, d->ifi_oerrors,
	    d->ifi_collisions, d->ifi_ibytes, d->ifi_obytes, d->ifi_imcasts, d->ifi_omcasts,
	    d->ifi_iqdrops, d->ifi_noproto};
	memcpy(o->ifi_counters, c, sizeof(c));
	o->ifi_lastchange_sec = (int32_t)d->ifi_lastchange_sec;
	o->ifi_lastchange_usec = d->ifi_lastchange_nsec / 1000;
}
} // namespace

void
compat_50_rt_oifmsg(struct ifnet *ifp)
{
	if (compat_50_route_info.ri_cb.any_count == 0)
		return;
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	struct oif_msghdr50 o;
	fill_oifm(&o, ifp);
	struct mbuf *m = compat_50_rt_msg1(RTM_OIFINFO, &info, &o, sizeof(o));
	if (m != nullptr)
		compat_50_route_enqueue(m, 0);
}

void
compat_50_rt_newaddrmsg(int cmd, struct ifaddr *ifa, int error, struct rtentry *rt)
{
	if (compat_50_route_info.ri_cb.any_count == 0)
		return;
	struct ifnet *ifp = ifa->ifa_ifp;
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
		const bool addrmsg = (cmd == RTM_DELETE) ? pass == 2 : pass == 1;
		if (addrmsg) {
			info.rti_info[RTAX_IFA] = ifa->ifa_addr;
			info.rti_info[RTAX_IFP] = (const struct sockaddr *)ifp->if_sadl;
			info.rti_info[RTAX_NETMASK] = ifa->ifa_netmask;
			info.rti_info[RTAX_BRD] = ifa->ifa_dstaddr;
			struct ifa_msghdr50 ifam;
			memset(&ifam, 0, sizeof(ifam));
			ifam.ifam_index = ifp->if_index;
			ifam.ifam_metric = ifa->ifa_metric;
			ifam.ifam_flags = (int32_t)ifa->ifa_flags;
			struct mbuf *m = compat_50_rt_msg1(ncmd, &info, &ifam, sizeof(ifam));
			if (m != nullptr)
				compat_50_route_enqueue(m, ifa->ifa_addr->sa_family);
		} else if (rt != nullptr && ncmd != cmd) {
			info.rti_info[RTAX_NETMASK] = rt_mask(rt);
			info.rti_info[RTAX_DST] = rt_getkey(rt);
			info.rti_info[RTAX_GATEWAY] = rt->rt_gateway;
			struct rt_msghdr50 rtm;
			memset(&rtm, 0, sizeof(rtm));
			rtm.rtm_index = ifp->if_index;
			rtm.rtm_flags = rt->rt_flags;
			rtm.rtm_errno = error;
			struct mbuf *m = compat_50_rt_msg1(cmd, &info, &rtm, sizeof(rtm));
			if (m != nullptr)
				compat_50_route_enqueue(m, rt_getkey(rt)->sa_family);
		}
		if (ncmd == cmd)
			break;
	}
}

namespace {
struct mbuf *
ifannounce50(struct ifnet *ifp, int type, int what)
{
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	struct if_announcemsghdr50 ifan;
	memset(&ifan, 0, sizeof(ifan));
	ifan.ifan_index = ifp->if_index;
	strlcpy(ifan.ifan_name, ifp->if_xname, sizeof(ifan.ifan_name));
	ifan.ifan_what = (uint16_t)what;
	return compat_50_rt_msg1(type, &info, &ifan, sizeof(ifan));
}
} // namespace

void
compat_50_rt_ifannouncemsg(struct ifnet *ifp, int what)
{
	if (compat_50_route_info.ri_cb.any_count == 0)
		return;
	struct mbuf *m = ifannounce50(ifp, RTM_IFANNOUNCE, what);
	if (m != nullptr)
		compat_50_route_enqueue(m, 0);
}

void
compat_50_rt_ieee80211msg(struct ifnet *ifp, int what, void *data, size_t data_len)
{
	if (compat_50_route_info.ri_cb.any_count == 0)
		return;
	struct mbuf *m = ifannounce50(ifp, RTM_IEEE80211, what);
	if (m == nullptr)
		return;
	const int before = m->m_pkthdr.len;
	// m_copyback chains another buffer when the first is full.
	m_copyback(m, before, (int)data_len, data);
	if (m->m_pkthdr.len != before + (int)data_len) {
		m_freem(m);
		return;
	}
	mtod(m, struct if_announcemsghdr50 *)->ifan_msglen = (uint16_t)m->m_pkthdr.len;
	compat_50_route_enqueue(m, 0);
}

namespace {

const struct rt_compat_hooks compat_50_rt_hooks = {
    compat_50_rt_missmsg,
    compat_50_rt_ifmsg,
    compat_50_rt_newaddrmsg,
    compat_50_rt_ifannouncemsg,
    compat_50_rt_ieee80211msg,
};

// The dumps under net.oroute.rtable: family, operation, argument.

struct walkarg {
	int w_op;
	int w_arg;
	int w_needed;
	uint8_t *w_where;	// user address
};

// Counts a message and copies it out while the user's buffer has room.
int
rt_msg2(struct walkarg *w, int type, struct rt_addrinfo *info, const void *hdr, int hlen)
{
	const int len = compat_50_rt_msglen(type, info);
	if (len < 0)
		return EINVAL;
	w->w_needed += len;
	if (w->w_needed > 0 || w->w_where == nullptr)
		return 0;
	uint8_t *buf = (uint8_t *)malloc(len, M_TEMP, M_WAITOK);
	rt_msg_build50(type, info, hdr, hlen, buf);
	set_addrs(buf, type, info->rti_addrs);
	const int error = copyout(buf, w->w_where, len);
	free(buf, M_TEMP);
	w->w_where += len;
	return error;
}

int
sysctl_dumpentry(struct rtentry *rt, void *v)
{
	struct walkarg *w = (struct walkarg *)v;

	if (w->w_op == 2 && (rt->rt_flags & w->w_arg) == 0)
		return 0;
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	info.rti_info[RTAX_DST] = rt_getkey(rt);
	info.rti_info[RTAX_GATEWAY] = rt->rt_gateway;
	info.rti_info[RTAX_NETMASK] = rt_mask(rt);
	info.rti_info[RTAX_TAG] = rt_gettag(rt);
	if (rt->rt_ifp != nullptr) {
		info.rti_info[RTAX_IFP] = (const struct sockaddr *)rt->rt_ifp->if_sadl;
		if (rt->rt_ifa != nullptr) {
			info.rti_info[RTAX_IFA] = rt->rt_ifa->ifa_addr;
			if (rt->rt_ifp->if_flags & IFF_POINTOPOINT)
				info.rti_info[RTAX_BRD] = rt->rt_ifa->ifa_dstaddr;
		}
	}
	struct rt_msghdr50 rtm;
	memset(&rtm, 0, sizeof(rtm));
	rtm.rtm_flags = rt->rt_flags;
	rtm.rtm_use = (int32_t)rt->rt_use;
	rtm.rtm_rmx = metrics_to50(&rt->rt_rmx);
	rtm.rtm_index = rt->rt_ifp != nullptr ? rt->rt_ifp->if_index : 0;
	return rt_msg2(w, RTM_GET, &info, &rtm, sizeof(rtm));
}

int
compat_50_iflist(int af, struct walkarg *w)
{
	struct ifnet *ifp;
	struct ifaddr *ifa;
	int error;
	const int type = w->w_op == 4 ? RTM_OIFINFO : RTM_IFINFO;

	IFNET_FOREACH(ifp)
	{
		if (w->w_arg != 0 && w->w_arg != ifp->if_index)
			continue;
		if (TAILQ_EMPTY(&ifp->if_addrlist))
			continue;
		struct rt_addrinfo info;
		memset(&info, 0, sizeof(info));
		info.rti_info[RTAX_IFP] = (const struct sockaddr *)ifp->if_sadl;
		if (type == RTM_OIFINFO) {
			struct oif_msghdr50 o;
			fill_oifm(&o, ifp);
			error = rt_msg2(w, type, &info, &o, sizeof(o));
		} else {
			struct if_msghdr50 ifm;
			memset(&ifm, 0, sizeof(ifm));
			ifm.ifm_index = ifp->if_index;
			ifm.ifm_flags = (int32_t)(uint16_t)ifp->if_flags;
			memcpy(ifm.ifm_data, &ifp->if_data, sizeof(ifm.ifm_data));
			error = rt_msg2(w, type, &info, &ifm, sizeof(ifm));
		}
		if (error != 0)
			return error;
		IFADDR_FOREACH(ifa, ifp)
		{
			if (af != 0 && af != ifa->ifa_addr->sa_family)
				continue;
			memset(&info, 0, sizeof(info));
			info.rti_info[RTAX_IFA] = ifa->ifa_addr;
			info.rti_info[RTAX_NETMASK] = ifa->ifa_netmask;
			info.rti_info[RTAX_BRD] = ifa->ifa_dstaddr;
			struct ifa_msghdr50 ifam;
			memset(&ifam, 0, sizeof(ifam));
			ifam.ifam_index = ifp->if_index;
			ifam.ifam_flags = (int32_t)ifa->ifa_flags;
			ifam.ifam_metric = ifa->ifa_metric;
			if ((error = rt_msg2(w, RTM_NEWADDR, &info, &ifam, sizeof(ifam))) != 0)
				return error;
		}
	}
	return 0;
}

} // namespace

namespace compat_50 {

int
sysctl_rtable(SYSCTLFN_ARGS)
{
	if (namelen == 1 && name[0] == CTL_QUERY)
		return sysctl_query(SYSCTLFN_CALL(rnode));
	if (newp != nullptr)
		return EPERM;
	if (namelen != 3)
		return EINVAL;
	const size_t size = oldp != nullptr ? *oldlenp : 0;
	struct walkarg w;
	memset(&w, 0, sizeof(w));
	const int af = name[0];
	w.w_op = name[1];
	w.w_arg = name[2];
	w.w_needed = -(int)size;
	w.w_where = (uint8_t *)oldp;

	int error = 0;
	const int s = splsoftnet();
	switch (w.w_op) {
	case 1:
	case 2:
		for (int i = 1; i <= AF_MAX && error == 0; i++)
			if (af == 0 || af == i)
				error = rt_walktree((sa_family_t)i, sysctl_dumpentry, &w);
		break;
	case 4:
	case 5:
		error = compat_50_iflist(af, &w);
		break;
	default:
		error = EINVAL;
		break;
	}
	splx(s);
	if (error)
		return error;
	if (oldp != nullptr) {
		*oldlenp = (size_t)(w.w_where - (uint8_t *)oldp);
		if (w.w_needed > 0)
			return ENOMEM;
	} else
		*oldlenp = (size_t)(w.w_needed > 0 ? w.w_needed : 0) * 11 / 10;
	return 0;
}

} // namespace compat_50

void
compat_50_route_init(void)
{
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "oroute",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, AF_OROUTE, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "rtable",
	    nullptr, compat_50::sysctl_rtable, 0, nullptr, 0, CTL_NET, AF_OROUTE, 0, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "stats",
	    nullptr, nullptr, 0, &rtstat, sizeof(rtstat), CTL_NET, AF_OROUTE, CTL_CREATE, CTL_EOL);
	compat_50_route_info.ri_intrq->ifq_maxlen = 256;
	if (compat_50_route_info.ri_sih == nullptr)
		compat_50_route_info.ri_sih =
		    softint_establish(SOFTINT_NET | SOFTINT_MPSAFE, compat_50_route_intr, nullptr);
	rt_compat_hooks = &compat_50_rt_hooks;
}

int
compat_50_route_output(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	struct socket *so = va_arg(ap, struct socket *);
	va_end(ap);

	if (m == nullptr || (m->m_len < 4 && (m = m_pullup(m, 4)) == nullptr))
		return ENOBUFS;
	if ((m->m_flags & M_PKTHDR) == 0)
		panic("%s", "compat_50_route_output");
	const int len = m->m_pkthdr.len;
	uint16_t msglen;
	m_copydata(m, 0, sizeof(msglen), &msglen);
	if (len < (int)sizeof(struct rt_msghdr50) || len != msglen) {
		// Not a message at all: nothing to reply with.
		m_freem(m);
		return EINVAL;
	}
	uint8_t *buf = (uint8_t *)malloc(len, M_TEMP, M_NOWAIT);
	if (buf == nullptr) {
		m_freem(m);
		return ENOBUFS;
	}
	m_copydata(m, 0, len, buf);
	struct rt_msghdr50 *rtm = (struct rt_msghdr50 *)buf;
	struct lwp *l = curlwp;
	rtm->rtm_pid = l != nullptr && l->l_proc != nullptr ? l->l_proc->p_pid : 0;
	int family = 0, error = 0;
	uint8_t *reply = nullptr;
	int rlen = len;
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	info.rti_addrs = rtm->rtm_addrs;
	if (rtm->rtm_version != RTM_OVERSION)
		error = EPROTONOSUPPORT;
	else
		error = rt_xaddrs50(rtm->rtm_type, buf + sizeof(*rtm), buf + len, &info);
	if (error == 0) {
		struct mbuf *cm = request_to_current(rtm, &info);
		if (cm == nullptr)
			error = ENOBUFS;
		else {
			error = route_output_request(cm, l, &family);
			const int clen = cm->m_pkthdr.len;
			uint8_t *cur = (uint8_t *)malloc(clen, M_TEMP, M_NOWAIT);
			if (cur != nullptr) {
				m_copydata(cm, 0, clen, cur);
				rlen = reply_from_current(cur, clen, &reply);
				free(cur, M_TEMP);
			}
			m_freem(cm);
			if (reply == nullptr) {
				error = error ? error : ENOBUFS;
				rlen = len;
			} else
				((struct rt_msghdr50 *)reply)->rtm_version = RTM_OVERSION;
		}
	}
	if (reply == nullptr) {
		// The request itself goes back, marked with its error.
		reply = buf;
		buf = nullptr;
		struct rt_msghdr50 *r = (struct rt_msghdr50 *)reply;
		if (error)
			r->rtm_errno = error;
		else
			r->rtm_flags |= RTF_DONE;
	}
	m = packet_of(m, reply, rlen);
	free(reply, M_TEMP);
	if (buf != nullptr)
		free(buf, M_TEMP);
	if (m == nullptr)
		return error ? error : ENOBUFS;

	struct rawcb *rp = (struct rawcb *)so->so_pcb;
	const bool loopback = (so->so_options & SO_USELOOPBACK) != 0;
	if (!loopback && compat_50_route_info.ri_cb.any_count <= 1) {
		m_freem(m);
		return error;
	}
	const struct sockproto proto = {AF_OROUTE, (uint16_t)family};
	if (!loopback && rp != nullptr) {
		// The writer's own block is left out of this one delivery.
		const uint16_t fam = rp->rcb_proto.sp_family;
		rp->rcb_proto.sp_family = 0;
		raw_input(m, &proto, compat_50_route_info.ri_src, compat_50_route_info.ri_dst);
		rp->rcb_proto.sp_family = fam;
	} else
		raw_input(m, &proto, compat_50_route_info.ri_src, compat_50_route_info.ri_dst);
	return error;
}

int
compat_50_route_usrreq_wrapper(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct lwp *l)
{
	struct rawcb *rp = (struct rawcb *)so->so_pcb;
	int error = 0;

	if (req == USRREQ_ATTACH) {
		rp = (struct rawcb *)kmem_zalloc(sizeof(*rp), KM_SLEEP);
		so->so_pcb = rp;
		sosetlock(so);
	} else if (req == USRREQ_DETACH && rp != nullptr)
		compat_50::rt_adjustcount(rp->rcb_proto.sp_protocol, -1);

	const int s = splsoftnet();
	if (req == USRREQ_ATTACH) {
		if (l == nullptr)
			error = EACCES;
		else
			error = raw_attach(so, (int)(intptr_t)nam);
		if (error) {
			so->so_pcb = nullptr;
			kmem_free(rp, sizeof(*rp));
			splx(s);
			return error;
		}
		compat_50::rt_adjustcount(rp->rcb_proto.sp_protocol, 1);
		rp->rcb_laddr = compat_50_route_info.ri_src;
		rp->rcb_faddr = compat_50_route_info.ri_dst;
		soisconnected(so);
		so->so_options |= SO_USELOOPBACK;
	} else
		error = raw_usrreq(so, req, m, nam, control, l);
	splx(s);
	return error;
}

namespace {
const struct protosw compat_50_route_protosw[] = {
    {SOCK_RAW, &compat_50_routedomain, 0, PR_ATOMIC | PR_ADDR, nullptr,
	compat_50_route_output, raw_ctlinput, nullptr, compat_50_route_usrreq_wrapper, raw_init,
	nullptr, nullptr, nullptr},
};
} // namespace

struct domain compat_50_routedomain = {AF_OROUTE, "oroute", compat_50_route_init, nullptr,
    nullptr, compat_50_route_protosw, compat_50_route_protosw + 1, nullptr, 0, 0, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {nullptr, nullptr}, {nullptr}, {}, 0,
    0, {nullptr}};
DOMAIN_DEFINE(compat_50_routedomain);
