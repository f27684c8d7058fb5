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
#include "compat/common/rtsock_14.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"

namespace {

struct ifqueue compat_50_route_intrq = {nullptr, nullptr, 0, 256, 0};
struct sockaddr compat_50_route_src = {2, AF_OROUTE, {}};
struct sockaddr compat_50_route_dst = {2, AF_OROUTE, {}};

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
		return (int)sizeof(struct if_msghdr14);
	case RTM_OIFINFO:
		return (int)sizeof(struct oif_msghdr50);
	case RTM_IFANNOUNCE:
	case RTM_IEEE80211:
		return (int)sizeof(struct if_announcemsghdr);
	case RTM_IFINFO:
		return (int)sizeof(struct if_msghdr50);
	default:
		return (int)sizeof(struct rt_msghdr50);
	}
}

const struct rt_layout rt_layout50 = {hdrlen50, (int)sizeof(struct rt_msghdr50), 4,
    RTM_OVERSION};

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
	if ((info->rti_addrs & ~((1 << RTAX_MAX) - 1)) != 0)
		return EINVAL;
	return rt_xaddrs_layout(&rt_layout50, type, cp, cplim, info);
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
	struct mbuf *m = rt_packet(buf, len);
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
	// A request of the interface-message type 14 goes back as it came,
	// marked with its error: no route reply has that shape.
	if (rtm.rtm_type == RTM_OOIFINFO) {
#ifdef DIAGNOSTIC
		printf("RTM_OOIFINFO\n");
#endif
		return -1;
	}
	const int len = compat_50_rt_msglen(rtm.rtm_type, &info);
	if (len < 0)
		return -1;
	*out = (uint8_t *)malloc(len, M_TEMP, M_NOWAIT);
	if (*out == nullptr)
		return -1;
	rt_layout_build(&rt_layout50, rtm.rtm_type, &info, &o, sizeof(o), *out);
	((struct rt_msghdr50 *)*out)->rtm_addrs = info.rti_addrs;
	return len;
}

} // namespace

struct compat_50_route_info compat_50_route_info = {
    &compat_50_route_dst,
    &compat_50_route_src,
    {0, 0, 0, 0, 0},
    &compat_50_route_intrq,
    nullptr,
};

namespace {

void
metrics50(uint8_t *hdr, const struct rt_metrics *m)
{
	const struct rt_metrics50 o = metrics_to50(m);
	memcpy(hdr + __builtin_offsetof(struct rt_msghdr50, rtm_rmx), &o, sizeof(o));
}

// The old family writes the address mask into its announcements too, at
// the offset of its other headers' mask.
const struct rt_family rt_family50 = {&rt_layout50, AF_OROUTE, "oroute",
    &compat_50_route_info.ri_cb, &compat_50_route_intrq, &compat_50_route_info.ri_sih,
    &compat_50_route_src, &compat_50_route_dst, metrics50,
    __builtin_offsetof(struct ifa_msghdr50, ifam_metric),
    __builtin_offsetof(struct ifa_msghdr50, ifam_index), true, true};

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

int
compat_50_rt_msglen(int type, const struct rt_addrinfo *info)
{
	return rt_layout_len(&rt_layout50, type, info);
}

void
compat_50_route_enqueue(struct mbuf *m, int family)
{
	rt_family_enqueue(&rt_family50, m, family);
}

void
compat_50_route_intr(void *)
{
	rt_family_intr(&rt_family50);
}

void
compat_50_rt_missmsg(int type, const struct rt_addrinfo *rtinfo, int flags, int error)
{
	rt_family_missmsg(&rt_family50, type, rtinfo, flags, error);
}

void
compat_50_rt_ifmsg(struct ifnet *ifp)
{
	rt_family_ifmsg(&rt_family50, ifp);
	compat_50_rt_oifmsg(ifp);
	compat_14_rt_oifmsg(ifp);
}

struct mbuf *
compat_50_rt_msg1(int type, struct rt_addrinfo *info, const void *hdr, int hlen)
{
	return rt_layout_msg(&rt_layout50, type, info, hdr, hlen, true);
}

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
	KASSERT(ifa != nullptr);
	rt_family_newaddrmsg(&rt_family50, cmd, ifa, error, rt);
}

void
compat_50_rt_ifannouncemsg(struct ifnet *ifp, int what)
{
	rt_family_ifannouncemsg(&rt_family50, ifp, what);
}

void
compat_50_rt_ieee80211msg(struct ifnet *ifp, int what, void *data, size_t data_len)
{
	rt_family_ieee80211msg(&rt_family50, ifp, what, data, data_len);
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
// Operation 4 lists the interfaces in their 144-byte form, operation 3 in
// the release-1.4 one.
int
iflist50_ifmsg(struct rt_dumparg *w, struct ifnet *ifp, struct rt_addrinfo *info)
{
	if (w->w_op == 3) {
		const int len = compat_50_rt_msglen(RTM_OOIFINFO, info);
		bool write;
		const int room = rt_dump_room(w, len, &write);
		if (room != 0 || !write)
			return room;
		rt_layout_build(&rt_layout50, RTM_OOIFINFO, info, nullptr, 0, w->w_tmem);
		return compat_14_iflist(ifp, w, info, (size_t)len);
	}
	if (w->w_op != 4)
		return rt_dump_ifmsg(w, ifp, info);
	struct oif_msghdr50 o;
	fill_oifm(&o, ifp);
	return rt_dump_msg(w, RTM_OIFINFO, info, &o, sizeof(o));
}

const struct rt_dump_ops dump50_ops = {&rt_family50, {iflist50_ifmsg, rt_dump_ifamsg}, true};

int
sysctl_rtable50(SYSCTLFN_ARGS)
{
	return rt_sysctl_dump(&dump50_ops, SYSCTLFN_CALL(rnode));
}

} // namespace

void
compat_50_route_init(void)
{
	rt_family_init(&rt_family50, 256, sysctl_rtable50, compat_50_route_intr);
	rt_compat_hooks = &compat_50_rt_hooks;
}

int
compat_50_route_output(struct mbuf *m, ...)
{
	if ((m = rt_output_head(m, "compat_50_route_output")) == nullptr)
		return ENOBUFS;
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
	m_freem(m);
	m = rt_packet(reply, rlen);
	free(reply, M_TEMP);
	if (buf != nullptr)
		free(buf, M_TEMP);
	if (m == nullptr)
		return error ? error : ENOBUFS;

	va_list ap;
	va_start(ap, m);
	struct socket *so = va_arg(ap, struct socket *);
	va_end(ap);
	const struct sockproto proto = {AF_OROUTE, (uint16_t)family};
	rt_deliver_reply(so, m, compat_50_route_info.ri_cb.any_count, &proto,
	    compat_50_route_info.ri_src, compat_50_route_info.ri_dst);
	return error;
}

int
compat_50_route_usrreq_wrapper(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct lwp *l)
{
	return rt_usrreq(so, req, m, nam, control, l, &compat_50_route_info.ri_cb,
	    compat_50_route_info.ri_src, compat_50_route_info.ri_dst);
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
