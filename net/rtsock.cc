// Routing messages: building them and queueing the kernel's
// announcements of route, address and interface changes for the routing
// sockets. Nothing is built while no routing socket is open.
//
// The old message format belongs to the compatibility layer; until it
// exists no old-format twin is offered.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/intr.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/route.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"

namespace {

struct ifqueue route_intrq = {nullptr, nullptr, 0, 256, 0};

inline int
roundup8(int len)
{
	return len == 0 ? 8 : (len + 7) & ~7;
}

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
	case RTM_OIFINFO:
		return -1;
	default:
		return type >= RTM_ADD && type <= RTM_CHGADDR ? (int)sizeof(struct rt_msghdr) : -1;
	}
}

} // namespace

struct route_info route_info = {
    {2, AF_ROUTE, {}},
    {2, AF_ROUTE, {}},
    {0, 0, 0, 0, 0},
    256,
    &route_intrq,
    nullptr,
};

void
rt_adjustcount(int af, int cnt)
{
	struct route_cb *cb = &route_info.ri_cb;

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
rt_msg_len(int type, const struct rt_addrinfo *rtinfo)
{
	int len = rt_hdrlen(type);
	if (len < 0)
		return -1;
	for (int i = 0; i < RTAX_MAX; i++)
		if (rtinfo->rti_info[i] != nullptr)
			len += roundup8(rtinfo->rti_info[i]->sa_len);
	return len;
}

struct mbuf *
rt_msg1(int type, struct rt_addrinfo *rtinfo, const void *hdr, int hdrlen)
{
	const int len = rt_hdrlen(type);
	if (len < 0)
		return nullptr;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	m->m_pkthdr.len = m->m_len = 0;
	m->m_pkthdr.rcvif = nullptr;
	uint8_t zero[sizeof(struct if_msghdr)];
	memset(zero, 0, sizeof(zero));
	memcpy(zero, hdr, (size_t)MIN(hdrlen, len));
	m_copyback(m, 0, len, zero);
	int total = len;
	rtinfo->rti_addrs = 0;
	static const uint8_t pad[8] = {};
	for (int i = 0; i < RTAX_MAX; i++) {
		const struct sockaddr *sa = rtinfo->rti_info[i];
		if (sa == nullptr)
			continue;
		rtinfo->rti_addrs |= 1 << i;
		const int dlen = roundup8(sa->sa_len);
		if (sa->sa_len > 0)
			m_copyback(m, total, sa->sa_len, sa);
		if (dlen > sa->sa_len)
			m_copyback(m, total + sa->sa_len, dlen - sa->sa_len, pad);
		total += dlen;
	}
	if (m->m_pkthdr.len != total) {
		m_freem(m);
		return nullptr;
	}
	struct rt_msghdr *rtm = mtod(m, struct rt_msghdr *);
	rtm->rtm_msglen = (uint16_t)total;
	rtm->rtm_version = RTM_VERSION;
	rtm->rtm_type = (uint8_t)type;
	return m;
}

void
route_enqueue(struct mbuf *m, int family)
{
	const int s = splvm();
	struct ifqueue *q = route_info.ri_intrq;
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
	if (wasempty && route_info.ri_sih != nullptr)
		softint_schedule(route_info.ri_sih);
	splx(s);
}

void
rt_missmsg(int type, const struct rt_addrinfo *rtinfo, int flags, int error)
{
	if (route_info.ri_cb.any_count == 0)
		return;
	struct rt_addrinfo info = *rtinfo;
	struct rt_msghdr rtm;
	memset(&rtm, 0, sizeof(rtm));
	struct mbuf *m = rt_msg1(type, &info, &rtm, sizeof(rtm));
	if (m == nullptr)
		return;
	struct rt_msghdr *h = mtod(m, struct rt_msghdr *);
	h->rtm_flags = RTF_DONE | flags;
	h->rtm_errno = error;
	h->rtm_addrs = info.rti_addrs;
	const struct sockaddr *dst = info.rti_info[RTAX_DST];
	route_enqueue(m, dst == nullptr ? 0 : dst->sa_family);
}

void
rt_newaddrmsg(int cmd, struct ifaddr *ifa, int error, struct rtentry *rt)
{
	if (route_info.ri_cb.any_count == 0)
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
			struct ifa_msghdr ifam;
			memset(&ifam, 0, sizeof(ifam));
			struct mbuf *m = rt_msg1(ncmd, &info, &ifam, sizeof(ifam));
			if (m == nullptr)
				continue;
			struct ifa_msghdr *h = mtod(m, struct ifa_msghdr *);
			h->ifam_index = ifp->if_index;
			h->ifam_metric = ifa->ifa_metric;
			h->ifam_flags = (int32_t)ifa->ifa_flags;
			h->ifam_addrs = info.rti_addrs;
			route_enqueue(m, ifa->ifa_addr->sa_family);
		} else if (rt != nullptr && ncmd != cmd) {
			info.rti_info[RTAX_NETMASK] = rt_mask(rt);
			info.rti_info[RTAX_DST] = rt_getkey(rt);
			info.rti_info[RTAX_GATEWAY] = rt->rt_gateway;
			struct rt_msghdr rtm;
			memset(&rtm, 0, sizeof(rtm));
			struct mbuf *m = rt_msg1(cmd, &info, &rtm, sizeof(rtm));
			if (m == nullptr)
				continue;
			struct rt_msghdr *h = mtod(m, struct rt_msghdr *);
			h->rtm_index = ifp->if_index;
			h->rtm_flags |= rt->rt_flags;
			h->rtm_errno = error;
			h->rtm_addrs = info.rti_addrs;
			route_enqueue(m, rt_getkey(rt)->sa_family);
		}
		if (ncmd == cmd)
			break;
	}
}

void
rt_ifmsg(struct ifnet *ifp)
{
	if (route_info.ri_cb.any_count == 0)
		return;
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	struct if_msghdr ifm;
	memset(&ifm, 0, sizeof(ifm));
	struct mbuf *m = rt_msg1(RTM_IFINFO, &info, &ifm, sizeof(ifm));
	if (m == nullptr)
		return;
	struct if_msghdr *h = mtod(m, struct if_msghdr *);
	h->ifm_index = ifp->if_index;
	h->ifm_flags = (uint16_t)ifp->if_flags;
	memcpy(h->ifm_data, &ifp->if_data, sizeof(h->ifm_data));
	h->ifm_addrs = 0;
	route_enqueue(m, 0);
}

namespace {
struct mbuf *
rt_makeifannouncemsg(struct ifnet *ifp, int type, int what, struct rt_addrinfo *info)
{
	struct if_announcemsghdr ifan;
	memset(&ifan, 0, sizeof(ifan));
	memset(info, 0, sizeof(*info));
	struct mbuf *m = rt_msg1(type, info, &ifan, sizeof(ifan));
	if (m == nullptr)
		return nullptr;
	struct if_announcemsghdr *h = mtod(m, struct if_announcemsghdr *);
	h->ifan_index = ifp->if_index;
	strlcpy(h->ifan_name, ifp->if_xname, sizeof(h->ifan_name));
	h->ifan_what = (uint16_t)what;
	return m;
}
} // namespace

void
rt_ifannouncemsg(struct ifnet *ifp, int what)
{
	if (route_info.ri_cb.any_count == 0)
		return;
	struct rt_addrinfo info;
	struct mbuf *m = rt_makeifannouncemsg(ifp, RTM_IFANNOUNCE, what, &info);
	if (m != nullptr)
		route_enqueue(m, 0);
}

void
rt_ieee80211msg(struct ifnet *ifp, int what, void *data, size_t data_len)
{
	if (route_info.ri_cb.any_count == 0)
		return;
	struct rt_addrinfo info;
	struct mbuf *m = rt_makeifannouncemsg(ifp, RTM_IEEE80211, what, &info);
	if (m == nullptr)
		return;
	const int before = m->m_pkthdr.len;
	m_copyback(m, before, (int)data_len, data);
	if (m->m_pkthdr.len != before + (int)data_len) {
		m_freem(m);
		return;
	}
	mtod(m, struct if_announcemsghdr *)->ifan_msglen = (uint16_t)m->m_pkthdr.len;
	route_enqueue(m, 0);
}
