// Neighbour solicitations and advertisements: building and sending them,
// checking and acting on received ones, and duplicate address detection
// of addresses being configured.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/scope6_var.h"
#include "netinet6/nd6.h"

namespace {

struct nd6_dad_entry {
	TAILQ_ENTRY(nd6_dad_entry) dad_list;
	struct ifaddr *da_ifa;
	int	da_count;
	int	da_tries;
	int	da_ns_out;
	int	da_ns_in;
	int	da_na_in;
	callout_t da_timer;
};

TAILQ_HEAD(, nd6_dad_entry) dadq;
bool dad_init;

void nd6_dad_timer(void *);

// Option bytes for an address of len bytes: type, length, address,
// padding to a multiple of 8.
int
lladdr_optlen(int len)
{
	return (len + 2 + 7) & ~7;
}

struct in6_ifaddr *
ifatoia6(struct ifaddr *ifa)
{
	return (struct in6_ifaddr *)ifa;
}

// An address as people write it: without the zone the kernel embeds.
const char *
addr_str(const struct in6_addr *a)
{
	struct in6_addr c = *a;
	in6_clearscope(&c);
	return ip6_sprintf(&c);
}

const char *
ifname_or(struct ifaddr *ifa)
{
	return ifa->ifa_ifp != nullptr ? ifa->ifa_ifp->if_xname : "???";
}

// A header buffer (with a cluster when the message does not fit) holding
// the IPv6 header and an ND message of icmplen bytes.
struct mbuf *
nd6_newpkt(int icmplen)
{
	struct mbuf *m = max_linkhdr + (int)sizeof(struct ip6_hdr) + icmplen > (int)MHLEN ?
	    m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR) : m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	m->m_pkthdr.rcvif = nullptr;
	m->m_data = (char *)m->m_data + max_linkhdr;
	m->m_len = m->m_pkthdr.len = (int)sizeof(struct ip6_hdr) + icmplen;
	memset(mtod(m, void *), 0, (size_t)m->m_len);
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	ip6->ip6_flow = htonl(IPV6_VERSION << 24);
	ip6->ip6_nxt = IPPROTO_ICMPV6;
	ip6->ip6_hlim = 255;
	return m;
}

void
nd6_send(struct mbuf *m, struct ifnet *ifp, int flags, int type)
{
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	const int icmplen = m->m_pkthdr.len - (int)sizeof(struct ip6_hdr);
	ip6->ip6_plen = htons((uint16_t)icmplen);
	struct icmp6_hdr *icp = (struct icmp6_hdr *)(ip6 + 1);
	icp->icmp6_cksum = 0;
	icp->icmp6_cksum = (uint16_t)in6_cksum(m, IPPROTO_ICMPV6, sizeof(struct ip6_hdr),
	    (uint32_t)icmplen);
	struct ip6_mcast_opts im6o;
	memset(&im6o, 0, sizeof(im6o));
	im6o.im6o_multicast_ifp = ifp;
	im6o.im6o_multicast_hlim = 255;
	im6o.im6o_multicast_loop = 0;
	const bool mcast = in6_is_multicast(&ip6->ip6_dst);
	if (mcast)
		m->m_flags |= M_MCAST;
	ip6_output(m, nullptr, nullptr, flags, mcast ? &im6o : nullptr, nullptr, nullptr);
	icmp6_ifstat_inc(ifp, ICMP6_IFSTAT_OUTMSG);
	icmp6_ifstat_inc(ifp, type == ND_NEIGHBOR_SOLICIT ? ICMP6_IFSTAT_OUTNS :
	    type == ND_NEIGHBOR_ADVERT ? ICMP6_IFSTAT_OUTNA : ICMP6_IFSTAT_OUTRS);
	icmp6_statinc(ICMP6_STAT_OUTHIST + (u_int)type);
}

void
nd6_append_lladdr(struct mbuf *m, int type, const uint8_t *mac, int alen)
{
	const int optlen = lladdr_optlen(alen);
	uint8_t *p = mtod(m, uint8_t *) + m->m_len;
	memset(p, 0, (size_t)optlen);
	p[0] = (uint8_t)type;
	p[1] = (uint8_t)(optlen >> 3);
	memcpy(p + 2, mac, (size_t)alen);
	m->m_len += optlen;
	m->m_pkthdr.len += optlen;
}

void
ns_bad(struct mbuf *m, const struct in6_addr *src, const struct in6_addr *dst,
    const struct in6_addr *tgt)
{
	if (nd6_debug) {
		log(LOG_ERR, "nd6_ns_input: src=%s\n", addr_str(src));
		log(LOG_ERR, "nd6_ns_input: dst=%s\n", addr_str(dst));
		log(LOG_ERR, "nd6_ns_input: tgt=%s\n", addr_str(tgt));
	}
	icmp6_statinc(ICMP6_STAT_BADNS);
	m_freem(m);
}

void
na_bad(struct mbuf *m)
{
	icmp6_statinc(ICMP6_STAT_BADNA);
	m_freem(m);
}

struct nd6_dad_entry *
nd6_dad_find(struct ifaddr *ifa)
{
	if (!dad_init)
		return nullptr;
	struct nd6_dad_entry *dp;
	TAILQ_FOREACH(dp, &dadq, dad_list)
	if (dp->da_ifa == ifa)
		return dp;
	return nullptr;
}

void
nd6_dad_ns_output(struct nd6_dad_entry *dp, struct ifaddr *ifa)
{
	struct ifnet *ifp = ifa->ifa_ifp;
	dp->da_tries++;
	if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING))
		return;
	dp->da_tries = 0;
	dp->da_ns_out++;
	nd6_ns_output(ifp, nullptr, &ifatoia6(ifa)->ia_addr.sin6_addr, nullptr, 1);
}

void
nd6_dad_free(struct nd6_dad_entry *dp)
{
	TAILQ_REMOVE(&dadq, dp, dad_list);
	callout_halt(&dp->da_timer, mutex_owned(softnet_lock) ? softnet_lock : nullptr);
	ifafree(dp->da_ifa);
	free(dp, M_IFADDR);
}

void
nd6_dad_timer(void *arg)
{
	mutex_enter(softnet_lock);
	struct ifaddr *ifa = (struct ifaddr *)arg;
	struct nd6_dad_entry *dp = ifa != nullptr ? nd6_dad_find(ifa) : nullptr;
	if (ifa == nullptr)
		log(LOG_ERR, "nd6_dad_timer: called with null parameter\n");
	else if (dp == nullptr)
		log(LOG_ERR, "nd6_dad_timer: DAD structure not found\n");
	else if (ifatoia6(ifa)->ia6_flags & IN6A_DUPLICATED)
		log(LOG_ERR, "nd6_dad_timer: called with duplicate address %s(%s)\n",
		    addr_str(&ifatoia6(ifa)->ia_addr.sin6_addr), ifname_or(ifa));
	else if ((ifatoia6(ifa)->ia6_flags & IN6A_TENTATIVE) == 0)
		log(LOG_ERR, "nd6_dad_timer: called with non-tentative address %s(%s)\n",
		    addr_str(&ifatoia6(ifa)->ia_addr.sin6_addr), ifname_or(ifa));
	else if (dp->da_tries >= 16) {
		if (nd6_debug)
			log(LOG_INFO, "%s: could not run DAD, driver problem?\n", ifname_or(ifa));
		nd6_dad_free(dp);
	} else if (dp->da_ns_out < dp->da_count) {
		nd6_dad_ns_output(dp, ifa);
		const struct nd6_ifdata *nd = nd6_ifinfo(ifa->ifa_ifp);
		callout_reset(&dp->da_timer, (int)((long)(nd != nullptr ? nd->retrans_timer : 1000) *
		    hz / 1000), nd6_dad_timer, ifa);
	} else if (dp->da_na_in != 0 || dp->da_ns_in != 0) {
		nd6_dad_duplicated(ifa);
	} else {
		ifatoia6(ifa)->ia6_flags &= ~IN6A_TENTATIVE;
		if (nd6_debug)
			log(LOG_DEBUG, "%s: DAD complete for %s - no duplicates found\n",
			    ifname_or(ifa), addr_str(&ifatoia6(ifa)->ia_addr.sin6_addr));
		nd6_dad_free(dp);
	}
	mutex_exit(softnet_lock);
}

} // namespace

const uint8_t *
nd6_ifptomac(const struct ifnet *ifp)
{
	switch (ifp->if_type) {
	case IFT_ETHER:
	case IN6_IFT_FDDI:
	case IN6_IFT_ARCNET:
	case IN6_IFT_VIRTUAL:
	case IN6_IFT_IEEE80211:
	case IN6_IFT_L2VLAN:
	case IFT_IEEE1394:
	case IN6_IFT_CARP:
		return ifp->if_sadl != nullptr ? (const uint8_t *)CLLADDR(ifp->if_sadl) : nullptr;
	default:
		return nullptr;
	}
}

void
nd6_ns_output(struct ifnet *ifp, const struct in6_addr *daddr, const struct in6_addr *taddr,
    struct llinfo_nd6 *ln, int dad)
{
	if (in6_is_multicast(taddr))
		return;
	const uint8_t *mac = dad ? nullptr : nd6_ifptomac(ifp);
	const int optlen = mac != nullptr ? lladdr_optlen(ifp->if_addrlen) : 0;
	struct mbuf *m = nd6_newpkt((int)sizeof(struct nd_neighbor_solicit) + optlen);
	if (m == nullptr)
		return;
	m->m_len = m->m_pkthdr.len = (int)(sizeof(struct ip6_hdr) + sizeof(struct nd_neighbor_solicit));
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	if (daddr != nullptr)
		ip6->ip6_dst = *daddr;
	else
		in6_solicited_node(&ip6->ip6_dst, taddr, ifp);
	if (!dad) {
		// The source of the packet waiting for the answer, when it is
		// ours, so the neighbour can answer it at once (RFC 4861 7.2.2).
		bool have = false;
		struct mbuf *h = ln != nullptr ? ln->ln_held : nullptr;
		if (h != nullptr && h->m_len >= (int)sizeof(struct ip6_hdr)) {
			struct in6_addr hs = mtod(h, const struct ip6_hdr *)->ip6_src;
			in6_setscope(&hs, ifp, nullptr);
			if (in6_ifawithifp(ifp, &hs) != nullptr) {
				ip6->ip6_src = hs;
				have = true;
			}
		}
		if (!have) {
			struct sockaddr_in6 d;
			sockaddr_in6_init(&d, &ip6->ip6_dst, 0, 0, 0);
			const int error = in6_selectsrc(&d, nullptr, &ip6->ip6_src);
			if (error != 0) {
				if (nd6_debug)
					log(LOG_DEBUG, "nd6_ns_output: source can't be determined: dst=%s, error=%d\n",
					    addr_str(&ip6->ip6_dst), error);
				m_freem(m);
				return;
			}
		}
	}
	struct nd_neighbor_solicit *ns = (struct nd_neighbor_solicit *)(ip6 + 1);
	ns->nd_ns_type = ND_NEIGHBOR_SOLICIT;
	ns->nd_ns_code = 0;
	ns->nd_ns_reserved = 0;
	ns->nd_ns_target = *taddr;
	in6_clearscope(&ns->nd_ns_target);
	if (mac != nullptr)
		nd6_append_lladdr(m, ND_OPT_SOURCE_LINKADDR, mac, ifp->if_addrlen);
	nd6_send(m, ifp, dad ? IPV6_UNSPECSRC : 0, ND_NEIGHBOR_SOLICIT);
}

// A router solicitation to all routers: from the link-local address with
// our link-layer address, or from :: without it while that address is
// not usable yet.
void
nd6_rs_output(struct ifnet *ifp)
{
	struct in6_ifaddr *ll = in6ifa_ifpforlinklocal(ifp,
	    IN6A_ANYCAST | IN6A_TENTATIVE | IN6A_DUPLICATED);
	const uint8_t *mac = ll != nullptr ? nd6_ifptomac(ifp) : nullptr;
	const int optlen = mac != nullptr ? lladdr_optlen(ifp->if_addrlen) : 0;
	struct mbuf *m = nd6_newpkt(8 + optlen);
	if (m == nullptr)
		return;
	m->m_len = m->m_pkthdr.len = (int)sizeof(struct ip6_hdr) + 8;
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	ip6->ip6_dst = in6addr_linklocal_allrouters;
	if (in6_setscope(&ip6->ip6_dst, ifp, nullptr) != 0) {
		m_freem(m);
		return;
	}
	if (ll != nullptr)
		ip6->ip6_src = ll->ia_addr.sin6_addr;
	uint8_t *rs = (uint8_t *)(ip6 + 1);
	rs[0] = ND_ROUTER_SOLICIT;
	if (mac != nullptr)
		nd6_append_lladdr(m, ND_OPT_SOURCE_LINKADDR, mac, ifp->if_addrlen);
	nd6_send(m, ifp, ll == nullptr ? IPV6_UNSPECSRC : 0, ND_ROUTER_SOLICIT);
}

void
nd6_na_output(struct ifnet *ifp, const struct in6_addr *daddr, const struct in6_addr *taddr,
    u_long flags, int tlladdr, const struct sockaddr *sdl0)
{
	const uint8_t *mac = nullptr;
	if (tlladdr) {
		if (sdl0 == nullptr)
			mac = nd6_ifptomac(ifp);
		else if (sdl0->sa_family == AF_LINK &&
			 ((const struct sockaddr_dl *)sdl0)->sdl_alen == ifp->if_addrlen)
			mac = (const uint8_t *)CLLADDR((const struct sockaddr_dl *)sdl0);
	}
	if (mac == nullptr)
		flags &= ~(u_long)ND_NA_FLAG_OVERRIDE;
	const int optlen = mac != nullptr ? lladdr_optlen(ifp->if_addrlen) : 0;
	struct mbuf *m = nd6_newpkt((int)sizeof(struct nd_neighbor_advert) + optlen);
	if (m == nullptr)
		return;
	m->m_len = m->m_pkthdr.len = (int)(sizeof(struct ip6_hdr) + sizeof(struct nd_neighbor_advert));
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	ip6->ip6_dst = *daddr;
	if (in6_is_unspecified(daddr)) {
		ip6->ip6_dst = in6addr_linklocal_allnodes;
		if (in6_setscope(&ip6->ip6_dst, ifp, nullptr) != 0) {
			m_freem(m);
			return;
		}
		flags &= ~(u_long)ND_NA_FLAG_SOLICITED;
	}
	struct sockaddr_in6 d;
	sockaddr_in6_init(&d, &ip6->ip6_dst, 0, 0, 0);
	const int error = in6_selectsrc(&d, nullptr, &ip6->ip6_src);
	if (error != 0) {
		if (nd6_debug)
			log(LOG_DEBUG, "nd6_na_output: source can't be determined: dst=%s, error=%d\n",
			    addr_str(&ip6->ip6_dst), error);
		m_freem(m);
		return;
	}
	struct nd_neighbor_advert *na = (struct nd_neighbor_advert *)(ip6 + 1);
	na->nd_na_type = ND_NEIGHBOR_ADVERT;
	na->nd_na_code = 0;
	na->nd_na_target = *taddr;
	in6_clearscope(&na->nd_na_target);
	if (mac != nullptr)
		nd6_append_lladdr(m, ND_OPT_TARGET_LINKADDR, mac, ifp->if_addrlen);
	na->nd_na_flags = (uint8_t)flags;
	nd6_send(m, ifp, 0, ND_NEIGHBOR_ADVERT);
}

void
nd6_ns_input(struct mbuf *m, int off, int icmp6len)
{
	struct ifnet *ifp = m->m_pkthdr.rcvif;
	if (m->m_len < off + icmp6len && (m = m_pullup(m, off + icmp6len)) == nullptr) {
		icmp6_statinc(ICMP6_STAT_TOOSHORT);
		return;
	}
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	const struct in6_addr saddr6 = ip6->ip6_src, daddr6 = ip6->ip6_dst;
	const struct nd_neighbor_solicit *ns =
	    (const struct nd_neighbor_solicit *)(mtod(m, char *) + off);
	struct in6_addr taddr6 = ns->nd_ns_target;
	if (icmp6len < (int)sizeof(*ns)) {
		icmp6_statinc(ICMP6_STAT_TOOSHORT);
		m_freem(m);
		return;
	}
	if (ifp == nullptr || in6_setscope(&taddr6, ifp, nullptr) != 0) {
		ns_bad(m, &saddr6, &daddr6, &taddr6);
		return;
	}
	if (ip6->ip6_hlim != 255) {
		if (nd6_debug)
			log(LOG_ERR, "nd6_ns_input: invalid hlim (%d) from %s to %s on %s\n",
			    ip6->ip6_hlim, addr_str(&saddr6), addr_str(&daddr6), ifp->if_xname);
		ns_bad(m, &saddr6, &daddr6, &taddr6);
		return;
	}
	if (in6_is_unspecified(&saddr6)) {
		const bool solicited_node = daddr6.s6_addr[0] == 0xff && daddr6.s6_addr[1] == 0x02 &&
		    daddr6.s6_addr32[1] == 0 && daddr6.s6_addr32[2] == htonl(1) &&
		    daddr6.s6_addr[12] == 0xff;
		if (!solicited_node) {
			if (nd6_debug)
				log(LOG_INFO, "nd6_ns_input: bad DAD packet (wrong ip6 dst)\n");
			ns_bad(m, &saddr6, &daddr6, &taddr6);
			return;
		}
	} else if (in6ifa_ifplocaladdr(ifp, &saddr6) == nullptr) {
		if (nd6_debug)
			log(LOG_INFO, "nd6_ns_input: NS packet from non-neighbor\n");
		ns_bad(m, &saddr6, &daddr6, &taddr6);
		return;
	}
	if (in6_is_multicast(&taddr6)) {
		if (nd6_debug)
			log(LOG_INFO, "nd6_ns_input: bad NS target (multicast)\n");
		ns_bad(m, &saddr6, &daddr6, &taddr6);
		return;
	}
	union nd_opts ndopts;
	if (nd6_options(&ndopts, ns + 1, icmp6len - (int)sizeof(*ns)) < 0) {
		if (nd6_debug)
			log(LOG_INFO, "nd6_ns_input: invalid ND option, ignored\n");
		m_freem(m);
		return;
	}
	const char *lladdr = nullptr;
	int lladdrlen = 0;
	if (ndopts.nd_opts_src_lladdr != nullptr) {
		lladdr = (const char *)(ndopts.nd_opts_src_lladdr + 1);
		lladdrlen = ndopts.nd_opts_src_lladdr->nd_opt_len << 3;
	}
	if (in6_is_unspecified(&saddr6) && lladdr != nullptr) {
		if (nd6_debug)
			log(LOG_INFO, "nd6_ns_input: bad DAD packet (link-layer address option)\n");
		ns_bad(m, &saddr6, &daddr6, &taddr6);
		return;
	}
	struct in6_ifaddr *ifa = in6_ifawithifp(ifp, &taddr6);
	bool anycast = false, proxy = false;
	const struct sockaddr *proxydl = nullptr;
	struct sockaddr_dl proxy_sdl;
	if (ifa == nullptr) {
		struct sockaddr_in6 tsin6;
		sockaddr_in6_init(&tsin6, &taddr6, 0, 0, 0);
		struct rtentry *rt = rtalloc1((const struct sockaddr *)&tsin6, 0);
		if (rt != nullptr && (rt->rt_flags & RTF_ANNOUNCE) && rt->rt_gateway != nullptr &&
		    rt->rt_gateway->sa_family == AF_LINK) {
			ifa = in6ifa_ifpforlinklocal(ifp, IN6A_ANYCAST | IN6A_TENTATIVE | IN6A_DUPLICATED);
			if (ifa != nullptr) {
				proxy = true;
				memcpy(&proxy_sdl, rt->rt_gateway, min((size_t)rt->rt_gateway->sa_len,
				    sizeof(proxy_sdl)));
				proxydl = (const struct sockaddr *)&proxy_sdl;
			}
		}
		if (rt != nullptr)
			rtfree(rt);
	}
	if (ifa == nullptr || (ifa->ia6_flags & IN6A_DUPLICATED)) {
		m_freem(m);
		return;
	}
	anycast = (ifa->ia6_flags & IN6A_ANYCAST) != 0;
	if (lladdr != nullptr && lladdrlen != lladdr_optlen(ifp->if_addrlen)) {
		if (nd6_debug)
			log(LOG_INFO, "nd6_ns_input: lladdrlen mismatch for %s (if %d, NS packet %d)\n",
			    addr_str(&taddr6), ifp->if_addrlen, lladdrlen - 2);
		ns_bad(m, &saddr6, &daddr6, &taddr6);
		return;
	}
	if (in6_equal(&ifa->ia_addr.sin6_addr, &saddr6)) {
		if (nd6_debug)
			log(LOG_INFO, "nd6_ns_input: duplicate IP6 address %s\n", addr_str(&saddr6));
		m_freem(m);
		return;
	}
	if (ifa->ia6_flags & IN6A_TENTATIVE) {
		if (in6_is_unspecified(&saddr6)) {
			struct nd6_dad_entry *dp = nd6_dad_find(&ifa->ia_ifa);
			if (dp != nullptr && dp->da_ns_out > 0)
				dp->da_ns_in++;
			else
				nd6_dad_duplicated(&ifa->ia_ifa);
		}
		m_freem(m);
		return;
	}
	const bool tlladdr = in6_is_multicast(&daddr6);
	u_long oflags = (!anycast && !proxy && tlladdr) ? ND_NA_FLAG_OVERRIDE : 0;
	if (in6_is_unspecified(&saddr6)) {
		struct in6_addr all = in6addr_linklocal_allnodes;
		if (in6_setscope(&all, ifp, nullptr) != 0) {
			ns_bad(m, &saddr6, &daddr6, &taddr6);
			return;
		}
		nd6_na_output(ifp, &all, &taddr6, oflags | (ip6_forwarding ? ND_NA_FLAG_ROUTER : 0),
		    tlladdr ? 1 : 0, proxydl);
		m_freem(m);
		return;
	}
	nd6_cache_lladdr(ifp, &saddr6, lladdr, lladdrlen, ND_NEIGHBOR_SOLICIT, 0);
	nd6_na_output(ifp, &saddr6, &taddr6,
	    oflags | ((ip6_forwarding && !proxy) ? ND_NA_FLAG_ROUTER : 0) | ND_NA_FLAG_SOLICITED,
	    tlladdr ? 1 : 0, proxydl);
	m_freem(m);
}

void
nd6_na_input(struct mbuf *m, int off, int icmp6len)
{
	struct ifnet *ifp = m->m_pkthdr.rcvif;
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	if (ip6->ip6_hlim != 255) {
		if (nd6_debug)
			log(LOG_ERR, "nd6_na_input: invalid hlim (%d) from %s to %s on %s\n",
			    ip6->ip6_hlim, addr_str(&ip6->ip6_src), addr_str(&ip6->ip6_dst),
			    ifp != nullptr ? ifp->if_xname : "?");
		na_bad(m);
		return;
	}
	if (m->m_len < off + icmp6len && (m = m_pullup(m, off + icmp6len)) == nullptr) {
		icmp6_statinc(ICMP6_STAT_TOOSHORT);
		return;
	}
	if (icmp6len < (int)sizeof(struct nd_neighbor_advert)) {
		icmp6_statinc(ICMP6_STAT_TOOSHORT);
		m_freem(m);
		return;
	}
	ip6 = mtod(m, struct ip6_hdr *);
	const struct in6_addr saddr6 = ip6->ip6_src, daddr6 = ip6->ip6_dst;
	const struct nd_neighbor_advert *na =
	    (const struct nd_neighbor_advert *)(mtod(m, char *) + off);
	const bool is_router = (na->nd_na_flags & ND_NA_FLAG_ROUTER) != 0;
	const bool is_solicited = (na->nd_na_flags & ND_NA_FLAG_SOLICITED) != 0;
	const bool is_override = (na->nd_na_flags & ND_NA_FLAG_OVERRIDE) != 0;
	struct in6_addr taddr6 = na->nd_na_target;
	if (ifp == nullptr || in6_setscope(&taddr6, ifp, nullptr) != 0) {
		m_freem(m);
		return;
	}
	if (in6_is_multicast(&taddr6)) {
		if (nd6_debug)
			log(LOG_ERR, "nd6_na_input: invalid target address %s\n", addr_str(&taddr6));
		na_bad(m);
		return;
	}
	if (is_solicited && in6_is_multicast(&daddr6)) {
		if (nd6_debug)
			log(LOG_ERR, "nd6_na_input: a solicited adv is multicasted\n");
		na_bad(m);
		return;
	}
	union nd_opts ndopts;
	if (nd6_options(&ndopts, na + 1, icmp6len - (int)sizeof(*na)) < 0) {
		if (nd6_debug)
			log(LOG_INFO, "nd6_na_input: invalid ND option, ignored\n");
		m_freem(m);
		return;
	}
	const char *lladdr = nullptr;
	int lladdrlen = 0;
	if (ndopts.nd_opts_tgt_lladdr != nullptr) {
		lladdr = (const char *)(ndopts.nd_opts_tgt_lladdr + 1);
		lladdrlen = ndopts.nd_opts_tgt_lladdr->nd_opt_len << 3;
	}
	struct in6_ifaddr *ifa = in6_ifawithifp(ifp, &taddr6);
	if (ifa != nullptr) {
		if (ifa->ia6_flags & IN6A_TENTATIVE) {
			struct nd6_dad_entry *dp = nd6_dad_find(&ifa->ia_ifa);
			if (dp != nullptr)
				dp->da_na_in++;
			nd6_dad_duplicated(&ifa->ia_ifa);
		} else
			log(LOG_ERR, "nd6_na_input: duplicate IP6 address %s\n", addr_str(&taddr6));
		m_freem(m);
		return;
	}
	if (in6ifa_ifplocaladdr(ifp, &saddr6) == nullptr) {
		if (nd6_debug)
			log(LOG_INFO, "nd6_na_input: NA packet from non-neighbor\n");
		na_bad(m);
		return;
	}
	if (lladdr != nullptr && lladdrlen != lladdr_optlen(ifp->if_addrlen)) {
		if (nd6_debug)
			log(LOG_INFO, "nd6_na_input: lladdrlen mismatch for %s (if %d, NA packet %d)\n",
			    addr_str(&taddr6), ifp->if_addrlen, lladdrlen - 2);
		na_bad(m);
		return;
	}
	struct rtentry *rt = nd6_lookup(&taddr6, 0, ifp);
	struct llinfo_nd6 *ln = rt != nullptr ? (struct llinfo_nd6 *)rt->rt_llinfo : nullptr;
	if (rt == nullptr || ln == nullptr || rt->rt_gateway == nullptr) {
		m_freem(m);
		return;
	}
	struct sockaddr_dl *sdl = (struct sockaddr_dl *)rt->rt_gateway;
	const struct nd6_ifdata *nd = nd6_ifinfo(ifp);
	const long reach = (long)(nd != nullptr ? nd->reachable_time : 30) * hz;
	const bool permanent = ln->ln_expiry == 0 && ln->ln_state > NBR_INCOMPLETE;
	if (ln->ln_state == NBR_INCOMPLETE) {
		if (ifp->if_addrlen != 0 && lladdr == nullptr) {
			m_freem(m);
			return;
		}
		if (lladdr != nullptr)
			sockaddr_dl_setaddr(sdl, sdl->sdl_len, lladdr, (uint8_t)ifp->if_addrlen);
		if (is_solicited) {
			ln->ln_state = NBR_REACHABLE;
			ln->ln_hint_count = 0;
			nd6_llinfo_settimer(ln, reach);
		} else {
			ln->ln_state = NBR_STALE;
			nd6_llinfo_settimer(ln, (long)nd6_gctimer * hz);
		}
		ln->ln_is_router = is_router ? 1 : 0;
	} else {
		const bool llchange = lladdr != nullptr &&
		    (sdl->sdl_alen == 0 || memcmp(lladdr, CLLADDR(sdl), ifp->if_addrlen) != 0);
		if (!is_override && lladdr != nullptr && llchange) {
			// Another address without override: the entry is only
			// doubted, the old address kept.
			if (ln->ln_state == NBR_REACHABLE) {
				ln->ln_state = NBR_STALE;
				nd6_llinfo_settimer(ln, (long)nd6_gctimer * hz);
			}
			m_freem(m);
			return;
		}
		if (lladdr != nullptr)
			sockaddr_dl_setaddr(sdl, sdl->sdl_len, lladdr, (uint8_t)ifp->if_addrlen);
		if (is_solicited) {
			ln->ln_state = NBR_REACHABLE;
			ln->ln_hint_count = 0;
			if (!permanent)
				nd6_llinfo_settimer(ln, reach);
		} else if (lladdr != nullptr && llchange) {
			ln->ln_state = NBR_STALE;
			nd6_llinfo_settimer(ln, (long)nd6_gctimer * hz);
		}
		ln->ln_is_router = is_router ? 1 : 0;
	}
	rt->rt_flags &= ~RTF_REJECT;
	ln->ln_probes = 0;
	if (ln->ln_held != nullptr)
		nd6_llinfo_release_pkts(ln, ifp, rt);
	m_freem(m);
}

void
nd6_dad_start(struct ifaddr *ifa, int xtick)
{
	struct in6_ifaddr *ia = ifatoia6(ifa);
	if (!dad_init) {
		TAILQ_INIT(&dadq);
		dad_init = true;
	}
	if ((ia->ia6_flags & IN6A_TENTATIVE) == 0) {
		log(LOG_DEBUG, "nd6_dad_start: called with non-tentative address %s(%s)\n",
		    addr_str(&ia->ia_addr.sin6_addr), ifname_or(ifa));
		return;
	}
	if ((ia->ia6_flags & IN6A_ANYCAST) || ip6_dad_count == 0) {
		ia->ia6_flags &= ~IN6A_TENTATIVE;
		return;
	}
	if (ifa->ifa_ifp == nullptr)
		panic("nd6_dad_start: ifa->ifa_ifp == NULL");
	if ((ifa->ifa_ifp->if_flags & IFF_UP) == 0)
		return;
	if (nd6_dad_find(ifa) != nullptr)
		return;
	struct nd6_dad_entry *dp = (struct nd6_dad_entry *)malloc(sizeof(*dp), M_IFADDR,
	    M_NOWAIT | M_ZERO);
	if (dp == nullptr) {
		log(LOG_ERR, "nd6_dad_start: memory allocation failed for %s(%s)\n",
		    addr_str(&ia->ia_addr.sin6_addr), ifname_or(ifa));
		return;
	}
	callout_init(&dp->da_timer, 0x100);
	TAILQ_INSERT_TAIL(&dadq, dp, dad_list);
	if (nd6_debug)
		log(LOG_DEBUG, "%s: starting DAD for %s\n", ifname_or(ifa),
		    addr_str(&ia->ia_addr.sin6_addr));
	ifaref(ifa);
	dp->da_ifa = ifa;
	dp->da_count = ip6_dad_count;
	if (xtick == 0) {
		nd6_dad_ns_output(dp, ifa);
		const struct nd6_ifdata *nd = nd6_ifinfo(ifa->ifa_ifp);
		callout_reset(&dp->da_timer, (int)((long)(nd != nullptr ? nd->retrans_timer : 1000) *
		    hz / 1000), nd6_dad_timer, ifa);
	} else
		callout_reset(&dp->da_timer, xtick, nd6_dad_timer, ifa);
}

void
nd6_dad_stop(struct ifaddr *ifa)
{
	struct nd6_dad_entry *dp = nd6_dad_find(ifa);
	if (dp != nullptr)
		nd6_dad_free(dp);
}

void
nd6_dad_duplicated(struct ifaddr *ifa)
{
	struct nd6_dad_entry *dp = nd6_dad_find(ifa);
	if (dp == nullptr) {
		log(LOG_ERR, "nd6_dad_duplicated: DAD structure not found\n");
		return;
	}
	struct in6_ifaddr *ia = ifatoia6(ifa);
	struct ifnet *ifp = ifa->ifa_ifp;
	log(LOG_ERR, "%s: DAD detected duplicate IPv6 address %s: NS in/out=%d/%d, NA in=%d\n",
	    ifname_or(ifa), addr_str(&ia->ia_addr.sin6_addr), dp->da_ns_in, dp->da_ns_out,
	    dp->da_na_in);
	ia->ia6_flags &= ~IN6A_TENTATIVE;
	ia->ia6_flags |= IN6A_DUPLICATED;
	callout_stop(&dp->da_timer);
	log(LOG_ERR, "%s: DAD complete for %s - duplicate found\n", ifname_or(ifa),
	    addr_str(&ia->ia_addr.sin6_addr));
	log(LOG_ERR, "%s: manual intervention required\n", ifname_or(ifa));
	if (ifp != nullptr && in6_is_linklocal(&ia->ia_addr.sin6_addr)) {
		switch (ifp->if_type) {
		case IFT_ETHER:
		case IN6_IFT_FDDI:
		case IN6_IFT_ATM:
		case IN6_IFT_IEEE80211:
		case IFT_IEEE1394: {
			struct in6_addr hw = ia->ia_addr.sin6_addr;
			if (in6_get_hw_ifid(ifp, &hw) == 0 &&
			    memcmp(&hw.s6_addr[8], &ia->ia_addr.sin6_addr.s6_addr[8], 8) == 0) {
				struct nd6_ifdata *nd = nd6_ifinfo(ifp);
				if (nd != nullptr)
					nd->nd_flags |= NDIF_DISABLED;
				log(LOG_ERR, "%s: possible hardware address duplication detected, "
				    "disable IPv6\n", ifp->if_xname);
			}
			break;
		}
		default:
			break;
		}
	}
	nd6_dad_free(dp);
}
