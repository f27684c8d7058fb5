// IPv6 socket options and packet options: the level-41 options of UDP and
// raw sockets, the sticky options kept per socket and the ancillary data
// of a send call.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/scope6_var.h"
#include "netipsec/ipsec.h"

#pragma weak ipsec6_set_policy
#pragma weak ipsec6_get_policy

// Socket options and send-time ancillary data both end in one validator that fills a struct
// ip6_packet_opts. A set request goes from ip6_ctloutput through ip6_pcbopt into the socket's own
// in6p_outputopts, while ip6_setpktopts starts from a copy of those sticky options and lets each
// control message override it for one packet. Multicast settings and group memberships live apart,
// in a block that is created on the first change and dropped once it holds only defaults. The
// remaining options are mostly bits in in6p_flags. The pointers in an options block are owned by
// that block and released by ip6_clearpktopts.
MALLOC_DEFINE(M_IP6OPT, "ip6_options", "IPv6 packet options");

namespace {

// A null credential and NOCRED count as the superuser, like effective uid 0, so a caller acting
// for a user has to pass that user's credential.
bool
is_superuser(kauth_cred_t cred)
{
	return cred == nullptr || cred == NOCRED || kauth_cred_geteuid(cred) == 0;
}

// Returns a copy that the caller owns, or null when M_NOWAIT finds no memory.
void *
dupbytes(const void *p, size_t len)
{
	void *c = malloc(len, M_IP6OPT, M_NOWAIT);
	if (c != nullptr)
		memcpy(c, p, len);
	return c;
}

void
freeptr(void *p)
{
	if (p != nullptr)
		free(p, M_IP6OPT);
}

// Returns the socket's multicast block, creating it with the default values on first use. From
// then on the socket keeps the hop limit copied here, while a socket without a block reports the
// current ip6_defmcasthlim.
struct ip6_mcast_opts *
mopts_get(struct in6pcb *p)
{
	if (p->in6p_moptions == nullptr) {
		struct ip6_mcast_opts *o = (struct ip6_mcast_opts *)malloc(sizeof(*o), M_IP6OPT,
		    M_NOWAIT | M_ZERO);
		if (o == nullptr)
			return nullptr;
		o->im6o_multicast_hlim = (uint8_t)ip6_defmcasthlim;
		o->im6o_multicast_loop = 1;
		p->in6p_moptions = o;
	}
	return p->in6p_moptions;
}

// Undoes mopts_get when the block says no more than its absence would: no interface, default hop
// limit, loopback on and no memberships. Pointers to the block must not be used after this call.
void
mopts_trim(struct in6pcb *p)
{
	struct ip6_mcast_opts *o = p->in6p_moptions;
	if (o != nullptr && o->im6o_multicast_ifp == nullptr &&
	    o->im6o_multicast_hlim == ip6_defmcasthlim && o->im6o_multicast_loop == 1 &&
	    o->im6o_memberships == nullptr) {
		free(o, M_IP6OPT);
		p->in6p_moptions = nullptr;
	}
}

// A socket's group memberships: (interface, group) pairs, each holding
// the interface's counted group, which input consults.
struct membership {
	struct membership *next;
	struct ifnet *ifp;
	struct in6_addr group;
	// The reference obtained from in6_addmulti, given back in membership_free.
	struct in6_multi *in6m;
};

// Once the interface's IPv6 is detached its groups are gone with it.
void
membership_free(struct membership *m)
{
	// The interface is read here, so a membership has to be freed while its ifnet still exists.
	if (m->ifp->if_afdata[AF_INET6] != nullptr)
		in6_delmulti(m->in6m);
	free(m, M_IP6OPT);
}

} // namespace

// Must run on a fresh block before anything else uses it, because the other functions free or test
// its pointers. Hop limit, traffic class and minimum-MTU mode use -1 for "not set", since 0 is a
// valid value for each.
void
ip6_initpktopts(struct ip6_packet_opts *opt)
{
	memset(opt, 0, sizeof(*opt));
	opt->ip6po_hlim = -1;
	opt->ip6po_tclass = -1;
	opt->ip6po_minmtu = -1;
}

// Resets one option, or with optname -1 each one listed here. Pointers go back to null after the
// free, so clearing twice is harmless. ip6po_minmtu and ip6po_flags are left as they are, even for
// -1.
void
ip6_clearpktopts(struct ip6_packet_opts *opt, int optname)
{
	if (opt == nullptr)
		return;
	if (optname == -1 || optname == IPV6_PKTINFO) {
		freeptr(opt->ip6po_pktinfo);
		opt->ip6po_pktinfo = nullptr;
	}
	if (optname == -1 || optname == IPV6_HOPLIMIT)
		opt->ip6po_hlim = -1;
	if (optname == -1 || optname == IPV6_TCLASS)
		opt->ip6po_tclass = -1;
	if (optname == -1 || optname == IPV6_NEXTHOP) {
		// The cached route goes with the next hop, so that a later next hop does not meet a route
		// cached for this one.
		rtcache_free(&opt->ip6po_nextroute);
		freeptr(opt->ip6po_nexthop);
		opt->ip6po_nexthop = nullptr;
	}
	if (optname == -1 || optname == IPV6_HOPOPTS) {
		freeptr(opt->ip6po_hbh);
		opt->ip6po_hbh = nullptr;
	}
	if (optname == -1 || optname == IPV6_RTHDRDSTOPTS) {
		freeptr(opt->ip6po_dest1);
		opt->ip6po_dest1 = nullptr;
	}
	if (optname == -1 || optname == IPV6_RTHDR) {
		rtcache_free(&opt->ip6po_route);
		freeptr(opt->ip6po_rthdr);
		opt->ip6po_rthdr = nullptr;
	}
	if (optname == -1 || optname == IPV6_DSTOPTS) {
		freeptr(opt->ip6po_dest2);
		opt->ip6po_dest2 = nullptr;
	}
}

// For blocks allocated with malloc, such as the sticky one; a block that lives on a caller's stack
// takes ip6_clearpktopts instead.
void
ip6_freepcbopts(struct ip6_packet_opts *opt)
{
	if (opt == nullptr)
		return;
	ip6_clearpktopts(opt, -1);
	free(opt, M_IP6OPT);
}

void
ip6_freemoptions(struct ip6_mcast_opts *o)
{
	if (o == nullptr)
		return;
	for (struct membership *m = (struct membership *)o->im6o_memberships; m != nullptr;) {
		// The link is read before membership_free releases the node that holds it.
		struct membership *n = m->next;
		membership_free(m);
		m = n;
	}
	free(o, M_IP6OPT);
}

void
ip6_moptions_purgeif(struct ip6_mcast_opts *o, struct ifnet *ifp)
{
	if (o->im6o_multicast_ifp == ifp)
		o->im6o_multicast_ifp = nullptr;
	// pp points at the link that leads to the current node, so the head and inner nodes are
	// unlinked the same way. After a removal pp stays put, because that link already names the
	// next node.
	struct membership **pp = (struct membership **)&o->im6o_memberships;
	while (*pp != nullptr) {
		struct membership *m = *pp;
		if (m->ifp != ifp) {
			pp = &m->next;
			continue;
		}
		*pp = m->next;
		membership_free(m);
	}
}

namespace {

// Makes a deep copy, so that clearing the packet's options never frees memory the socket still
// uses. The two route caches are not copied and start out zeroed. A null src yields plain
// defaults.
int
copy_pktopts(struct ip6_packet_opts *dst, const struct ip6_packet_opts *src)
{
	ip6_initpktopts(dst);
	if (src == nullptr)
		return 0;
	dst->ip6po_hlim = src->ip6po_hlim;
	dst->ip6po_tclass = src->ip6po_tclass;
	dst->ip6po_minmtu = src->ip6po_minmtu;
	dst->ip6po_flags = src->ip6po_flags;
	auto dupext = [](const struct ip6_ext *e) -> struct ip6_ext * {
		// The length field counts 8-byte units beyond the first: a value of 2 means (2 + 1) << 3 =
		// 24 bytes.
		return e == nullptr ? nullptr : (struct ip6_ext *)dupbytes(e, (size_t)(e->ip6e_len + 1) << 3);
	};
	if (src->ip6po_pktinfo != nullptr)
		dst->ip6po_pktinfo = (struct in6_pktinfo *)dupbytes(src->ip6po_pktinfo, sizeof(struct in6_pktinfo));
	if (src->ip6po_nexthop != nullptr)
		dst->ip6po_nexthop = (struct sockaddr *)dupbytes(src->ip6po_nexthop, src->ip6po_nexthop->sa_len);
	dst->ip6po_hbh = dupext(src->ip6po_hbh);
	dst->ip6po_dest1 = dupext(src->ip6po_dest1);
	dst->ip6po_rthdr = (struct ip6_rthdr *)dupext((const struct ip6_ext *)src->ip6po_rthdr);
	dst->ip6po_dest2 = dupext(src->ip6po_dest2);
	return 0;
}

// Checks one option and stores it in opt. ip6_pcbopt calls it with sticky set, ip6_setpktopts with
// cmsg set, and that pair decides which names are accepted. Values are copied out of buf, so the
// caller keeps ownership of it.
int
ip6_setpktopt(int optname, const uint8_t *buf, int len, struct ip6_packet_opts *opt,
    kauth_cred_t cred, bool sticky, bool cmsg, int uproto)
{
	if (!sticky && !cmsg)
		return EINVAL;
	// The older RFC 2292 names are taken as ancillary data but not as sticky options; this is a
	// numeric range test on the option names.
	if (sticky && !cmsg && optname >= IPV6_2292PKTINFO && optname <= IPV6_2292PKTOPTIONS)
		return ENOPROTOOPT;
	if (sticky && cmsg &&
	    (optname == IPV6_RTHDRDSTOPTS || optname == IPV6_USE_MIN_MTU ||
		(optname >= IPV6_PKTINFO && optname <= IPV6_RTHDR) || optname == IPV6_OTCLASS ||
		optname == IPV6_TCLASS || optname == IPV6_DONTFRAG))
		return ENOPROTOOPT;
	switch (optname) {
	case IPV6_2292PKTINFO:
	case IPV6_PKTINFO: {
		if (len != (int)sizeof(struct in6_pktinfo))
			return EINVAL;
		struct in6_pktinfo pi;
		memcpy(&pi, buf, sizeof(pi));
		// An all-zero IPV6_PKTINFO removes the entry already held. With the RFC 2292 name the
		// zeros are stored like any other value.
		if (optname == IPV6_PKTINFO && opt->ip6po_pktinfo != nullptr && pi.ipi6_ifindex == 0 &&
		    in6_is_unspecified(&pi.ipi6_addr)) {
			ip6_clearpktopts(opt, IPV6_PKTINFO);
			return 0;
		}
		// A TCP socket may fix the outgoing interface this way but not the source address.
		if (optname == IPV6_PKTINFO && sticky && !cmsg && uproto == IPPROTO_TCP &&
		    !in6_is_unspecified(&pi.ipi6_addr))
			return EINVAL;
		// The bound is tested first because the index comes from the user and then subscripts
		// ifindex2ifnet. Index 0 means no interface was chosen.
		if (pi.ipi6_ifindex > if_index ||
		    (pi.ipi6_ifindex != 0 && ifindex2ifnet[pi.ipi6_ifindex] == nullptr))
			return ENXIO;
		if (opt->ip6po_pktinfo == nullptr) {
			opt->ip6po_pktinfo = (struct in6_pktinfo *)malloc(sizeof(pi), M_IP6OPT, M_NOWAIT);
			if (opt->ip6po_pktinfo == nullptr)
				return ENOBUFS;
		}
		*opt->ip6po_pktinfo = pi;
		return 0;
	}
	case IPV6_2292HOPLIMIT:
	case IPV6_HOPLIMIT: {
		if (optname == IPV6_HOPLIMIT && sticky && !cmsg)
			return ENOPROTOOPT;
		int v;
		if (len != (int)sizeof(int))
			return EINVAL;
		memcpy(&v, buf, sizeof(v));
		// -1 returns the field to "not set", the value ip6_initpktopts gives it.
		if (v < -1 || v > 255)
			return EINVAL;
		opt->ip6po_hlim = v;
		return 0;
	}
	// This name carries a single byte, so no range check is needed; IPV6_TCLASS carries an int and
	// accepts -1 to unset.
	case IPV6_OTCLASS:
		if (len != 1)
			return EINVAL;
		opt->ip6po_tclass = buf[0];
		return 0;
	case IPV6_TCLASS: {
		int v;
		if (len != (int)sizeof(int))
			return EINVAL;
		memcpy(&v, buf, sizeof(v));
		if (v < -1 || v > 255)
			return EINVAL;
		opt->ip6po_tclass = v;
		return 0;
	}
	case IPV6_2292NEXTHOP:
	case IPV6_NEXTHOP: {
		if (!is_superuser(cred))
			return EPERM;
		if (len == 0) {
			ip6_clearpktopts(opt, IPV6_NEXTHOP);
			return 0;
		}
		// buf[0] is the sa_len byte. Together with the exact match on sizeof(s) below, this
		// guarantees that the memcpy reads only bytes that were passed in.
		if (len < (int)sizeof(struct sockaddr) || len < buf[0])
			return EINVAL;
		struct sockaddr_in6 s;
		if (((const struct sockaddr *)buf)->sa_family != AF_INET6)
			return EAFNOSUPPORT;
		if (buf[0] != sizeof(s))
			return EINVAL;
		memcpy(&s, buf, sizeof(s));
		if (in6_is_unspecified(&s.sin6_addr) || in6_is_multicast(&s.sin6_addr))
			return EINVAL;
		// Embedding the zone works on the local copy and may fail, so the previous next hop is
		// dropped only after it succeeds.
		int error = sa6_embedscope(&s, ip6_use_defzone);
		if (error != 0)
			return error;
		ip6_clearpktopts(opt, IPV6_NEXTHOP);
		opt->ip6po_nexthop = (struct sockaddr *)dupbytes(&s, sizeof(s));
		return opt->ip6po_nexthop != nullptr ? 0 : ENOBUFS;
	}
	case IPV6_2292HOPOPTS:
	case IPV6_HOPOPTS:
	case IPV6_2292DSTOPTS:
	case IPV6_DSTOPTS:
	case IPV6_RTHDRDSTOPTS: {
		if (!is_superuser(cred))
			return EPERM;
		// IPV6_2292DSTOPTS has one name for two positions, and the order of the calls decides.
		// Given before any routing header it fills ip6po_dest1; once ip6po_rthdr is set it fills
		// ip6po_dest2.
		struct ip6_ext **slot;
		if (optname == IPV6_HOPOPTS || optname == IPV6_2292HOPOPTS)
			slot = &opt->ip6po_hbh;
		else if (optname == IPV6_RTHDRDSTOPTS ||
			 (optname == IPV6_2292DSTOPTS && opt->ip6po_rthdr == nullptr))
			slot = &opt->ip6po_dest1;
		else
			slot = &opt->ip6po_dest2;
		// An empty value removes the header. For IPV6_2292DSTOPTS it changes nothing.
		if (len == 0) {
			if (optname != IPV6_2292DSTOPTS) {
				freeptr(*slot);
				*slot = nullptr;
			}
			return 0;
		}
		// The size must agree with the header's own length byte, because later copies trust that
		// byte. With buf[1] = 1 only len = (1 + 1) << 3 = 16 passes. Testing len < 2 first keeps
		// buf[1] inside the buffer.
		if (len < 2 || len != (buf[1] + 1) << 3)
			return EINVAL;
		// The copy is made before the old header is freed, so running out of memory leaves the
		// previous option in force.
		void *c = dupbytes(buf, (size_t)len);
		if (c == nullptr)
			return ENOBUFS;
		freeptr(*slot);
		*slot = (struct ip6_ext *)c;
		return 0;
	}
	case IPV6_2292RTHDR:
	case IPV6_RTHDR: {
		if (len == 0) {
			ip6_clearpktopts(opt, IPV6_RTHDR);
			return 0;
		}
		if (len < (int)sizeof(struct ip6_rthdr) || len != (buf[1] + 1) << 3)
			return EINVAL;
		// For two addresses the header is 8 + 2 * 16 = 40 bytes: ip6r_len is 4, (4 + 1) << 3 gives
		// 40, and ip6r_segleft must be 4 / 2 = 2.
		const struct ip6_rthdr *rh = (const struct ip6_rthdr *)buf;
		// Type 0: two length units for each address still to visit.
		if (rh->ip6r_type != 0 || rh->ip6r_len == 0 || (rh->ip6r_len & 1) ||
		    rh->ip6r_len / 2 != rh->ip6r_segleft)
			return EINVAL;
		void *c = dupbytes(buf, (size_t)len);
		if (c == nullptr)
			return ENOBUFS;
		// Also releases the route cached for the previous routing header.
		ip6_clearpktopts(opt, IPV6_RTHDR);
		opt->ip6po_rthdr = (struct ip6_rthdr *)c;
		return 0;
	}
	case IPV6_USE_MIN_MTU: {
		int v;
		if (len != (int)sizeof(int))
			return EINVAL;
		memcpy(&v, buf, sizeof(v));
		if (v < -1 || v > 1)
			return EINVAL;
		opt->ip6po_minmtu = v;
		return 0;
	}
	case IPV6_DONTFRAG: {
		int v;
		if (len != (int)sizeof(int))
			return EINVAL;
		memcpy(&v, buf, sizeof(v));
		// A stream's segments are sized to the path; fragments are never
		// refused for it.
		if (v && uproto != IPPROTO_TCP)
			opt->ip6po_flags |= IP6PO_DONTFRAG;
		else
			opt->ip6po_flags &= ~IP6PO_DONTFRAG;
		return 0;
	}
	default:
		return ENOPROTOOPT;
	}
}

// Sets one sticky option, creating the socket's block on first use. If the option is then refused,
// the new block stays with its defaults, which the get side reports just like a missing block.
int
ip6_pcbopt(int optname, const uint8_t *buf, int len, struct ip6_packet_opts **optp,
    kauth_cred_t cred, int uproto)
{
	if (*optp == nullptr) {
		*optp = (struct ip6_packet_opts *)malloc(sizeof(**optp), M_IP6OPT, M_NOWAIT);
		if (*optp == nullptr)
			return ENOBUFS;
		ip6_initpktopts(*optp);
	}
	return ip6_setpktopt(optname, buf, len, *optp, cred, true, false, uproto);
}

} // namespace

// Builds the options of a single send in opt, whose old contents are overwritten without being
// freed. On success the caller must release them with ip6_clearpktopts; on an error return they
// have already been cleared.
int
ip6_setpktopts(struct mbuf *control, struct ip6_packet_opts *opt,
    struct ip6_packet_opts *stickyopt, kauth_cred_t cred, int uproto)
{
	// The sticky options come first so that control messages replace them for this packet only.
	copy_pktopts(opt, stickyopt);
	for (; control != nullptr; control = control->m_next) {
		if (control->m_type != MT_CONTROL) {
			ip6_clearpktopts(opt, -1);
			return EINVAL;
		}
		uint8_t *p = mtod(control, uint8_t *);
		int left = control->m_len;
		while (left >= (int)sizeof(struct cmsghdr)) {
			const struct cmsghdr *cm = (const struct cmsghdr *)p;
			// A length below the header size would stop the walk from advancing, and one above
			// left would run past the mbuf.
			if (cm->cmsg_len < sizeof(struct cmsghdr) || (int)cm->cmsg_len > left) {
				ip6_clearpktopts(opt, -1);
				return EINVAL;
			}
			if (cm->cmsg_level == IPPROTO_IPV6) {
				const int error = ip6_setpktopt(cm->cmsg_type, (const uint8_t *)(cm + 1),
				    (int)(cm->cmsg_len - CMSG_LEN(0)), opt, cred, false, true,
				    uproto);
				if (error != 0) {
					ip6_clearpktopts(opt, -1);
					return error;
				}
			}
			// The step is rounded up for alignment, so after an unpadded last message left can
			// fall below zero; it is signed, and the loop then ends.
			const int adv = (int)CMSG_ALIGN(cm->cmsg_len);
			p += adv;
			left -= adv;
		}
	}
	return 0;
}

// Handles only IPV6_CHECKSUM, the offset at which a raw socket's checksum is stored. op 1 sets it
// and any other op reads it.
int
ip6_raw_ctloutput(int op, struct socket *so, struct sockopt *sopt)
{
	struct in6pcb *p = sotoin6pcb(so);
	if (sopt->sopt_level != IPPROTO_IPV6 || sopt->sopt_name != IPV6_CHECKSUM)
		return ENOPROTOOPT;
	if (op == 1) {
		int v;
		int error = sockopt_getint(sopt, &v);
		if (error != 0)
			return error;
		// ICMPv6 always sums at offset 2; odd offsets cannot hold a sum.
		if (so->so_proto->pr_protocol == IPPROTO_ICMPV6)
			return v == 2 ? 0 : EINVAL;
		// 4 passes and 3 does not. -1 is odd too but is accepted, which is why the parity test is
		// limited to positive values.
		if (v < -1 || (v > 0 && (v & 1)))
			return EINVAL;
		p->in6p_cksum = v;
		return 0;
	}
	return sockopt_setint(sopt, so->so_proto->pr_protocol == IPPROTO_ICMPV6 ? 2 : p->in6p_cksum);
}

// Single entry for level-41 get (op 0) and set (op 1); other operations succeed without doing
// anything. Unknown names give ENOPROTOOPT.
int
ip6_ctloutput(int op, struct socket *so, struct sockopt *sopt)
{
	struct in6pcb *p = sotoin6pcb(so);
	if (sopt->sopt_level != IPPROTO_IPV6)
		return ENOPROTOOPT;
	if (op != 0 && op != 1)
		return 0;
	const bool set = op == 1;
	const int name = sopt->sopt_name;
	const int uproto = so->so_proto->pr_protocol;
	kauth_cred_t cred = curlwp != nullptr ? curlwp->l_cred : nullptr;
	int v, error;
	// Reads or writes an on/off option kept as bits in in6p_flags. With several bits a read gives
	// 1 if at least one is set, while a write changes all of them together. With rfc3542 set, the
	// change is refused once the socket has used an RFC 2292 option.
	auto flag = [&](int bits, bool rfc3542, bool superuser) -> int {
		if (!set)
			return sockopt_setint(sopt, (p->in6p_flags & bits) ? 1 : 0);
		if ((error = sockopt_getint(sopt, &v)) != 0)
			return error;
		if (superuser && !is_superuser(cred))
			return EPERM;
		if (rfc3542 && (p->in6p_flags & IN6P_RFC2292))
			return EINVAL;
		if (v)
			p->in6p_flags |= bits;
		else
			p->in6p_flags &= ~bits;
		return 0;
	};
	switch (name) {
	case IPV6_UNICAST_HOPS:
		if (!set)
			return sockopt_setint(sopt, p->in6p_hops);
		if ((error = sockopt_getint(sopt, &v)) != 0)
			return error;
		if (v < -1 || v > 255)
			return EINVAL;
		p->in6p_hops = v;
		return 0;
	case IPV6_MULTICAST_IF:
	case IPV6_MULTICAST_HOPS:
	case IPV6_MULTICAST_LOOP:
	case IPV6_JOIN_GROUP:
	case IPV6_LEAVE_GROUP: {
		if (!set) {
			// Reading never creates the block; a missing one is answered with the defaults.
			const struct ip6_mcast_opts *o = p->in6p_moptions;
			if (name == IPV6_MULTICAST_IF)
				return sockopt_setint(sopt, o != nullptr && o->im6o_multicast_ifp != nullptr ?
				    o->im6o_multicast_ifp->if_index : 0);
			if (name == IPV6_MULTICAST_HOPS)
				return sockopt_setint(sopt, o != nullptr ? o->im6o_multicast_hlim : ip6_defmcasthlim);
			if (name == IPV6_MULTICAST_LOOP)
				return sockopt_setint(sopt, o != nullptr ? o->im6o_multicast_loop : 1);
			return EOPNOTSUPP;
		}
		// From here on errors go into error instead of returning, so that each path reaches
		// mopts_trim and a failed request does not leave an empty block behind.
		struct ip6_mcast_opts *o = mopts_get(p);
		if (o == nullptr)
			return ENOBUFS;
		error = 0;
		if (name == IPV6_MULTICAST_IF) {
			uint32_t idx;
			if ((error = sockopt_get(sopt, &idx, sizeof(idx))) == 0) {
				if (idx == 0)
					o->im6o_multicast_ifp = nullptr;
				else if (idx > if_index || ifindex2ifnet[idx] == nullptr)
					error = ENXIO;
				else if ((ifindex2ifnet[idx]->if_flags & IFF_MULTICAST) == 0)
					error = EADDRNOTAVAIL;
				else
					o->im6o_multicast_ifp = ifindex2ifnet[idx];
			}
		} else if (name == IPV6_MULTICAST_HOPS || name == IPV6_MULTICAST_LOOP) {
			if ((error = sockopt_getint(sopt, &v)) == 0) {
				if (name == IPV6_MULTICAST_HOPS) {
					// -1 restores the default; the range check comes before the cast, which would
					// otherwise turn 256 into 0.
					if (v < -1 || v > 255)
						error = EINVAL;
					else
						o->im6o_multicast_hlim = (uint8_t)(v == -1 ? ip6_defmcasthlim : v);
				} else if (v != 0 && v != 1)
					error = EINVAL;
				else
					o->im6o_multicast_loop = (uint8_t)v;
			}
		} else {
			struct ipv6_mreq mr;
			if ((error = sockopt_get(sopt, &mr, sizeof(mr))) == 0) {
				struct ifnet *ifp = nullptr;
				if (mr.ipv6mr_interface > if_index ||
				    (mr.ipv6mr_interface != 0 && ifindex2ifnet[mr.ipv6mr_interface] == nullptr))
					error = ENXIO;
				else if (name == IPV6_JOIN_GROUP && in6_is_unspecified(&mr.ipv6mr_multiaddr) &&
					 !is_superuser(cred))
					error = EACCES;
				else if (!in6_is_multicast(&mr.ipv6mr_multiaddr))
					error = EINVAL;
				else {
					ifp = mr.ipv6mr_interface != 0 ? ifindex2ifnet[mr.ipv6mr_interface] : nullptr;
					// Without an index the group's route names the interface.
					if (ifp == nullptr && name == IPV6_JOIN_GROUP &&
					    rt_gettable(AF_INET6) != nullptr) {
						struct sockaddr_in6 g;
						sockaddr_in6_init(&g, &mr.ipv6mr_multiaddr, 0, 0, 0);
						struct rtentry *rt = rtalloc1((const struct sockaddr *)&g, 0);
						if (rt != nullptr) {
							ifp = rt->rt_ifp;
							// Only the interface pointer is kept; the reference taken by rtalloc1
							// is given back at once.
							rtfree(rt);
						}
					}
				}
				if (error == 0 && name == IPV6_JOIN_GROUP) {
					if (ifp == nullptr || (ifp->if_flags & IFF_MULTICAST) == 0)
						error = EADDRNOTAVAIL;
					else {
						// The zone is embedded before the search because stored groups carry it;
						// without it a repeated join of a link-local group would not be
						// recognised.
						in6_setscope(&mr.ipv6mr_multiaddr, ifp, nullptr);
						// The same group on the same interface may be joined once per socket. The
						// node is allocated before in6_addmulti, so a failure there needs only a
						// free, and it is linked in only when complete.
						struct membership *m;
						for (m = (struct membership *)o->im6o_memberships; m != nullptr; m = m->next)
							if (m->ifp == ifp && in6_equal(&m->group, &mr.ipv6mr_multiaddr))
								break;
						if (m != nullptr)
							error = EADDRINUSE;
						else if ((m = (struct membership *)malloc(sizeof(*m), M_IP6OPT,
							      M_NOWAIT)) == nullptr)
							error = ENOBUFS;
						else if ((m->in6m = in6_addmulti(&mr.ipv6mr_multiaddr, ifp,
							      &error)) == nullptr)
							free(m, M_IP6OPT);
						else {
							m->ifp = ifp;
							m->group = mr.ipv6mr_multiaddr;
							m->next = (struct membership *)o->im6o_memberships;
							o->im6o_memberships = m;
						}
					}
				} else if (error == 0) {
					if (ifp != nullptr)
						in6_setscope(&mr.ipv6mr_multiaddr, ifp, nullptr);
					// Without an interface the first entry with an equal group address is taken.
					// Joins are added at the head, so that is the most recent one.
					struct membership **pp = (struct membership **)&o->im6o_memberships;
					while (*pp != nullptr && !((ifp == nullptr || (*pp)->ifp == ifp) &&
					    in6_equal(&(*pp)->group, &mr.ipv6mr_multiaddr)))
						pp = &(*pp)->next;
					if (*pp == nullptr)
						error = EADDRNOTAVAIL;
					else {
						struct membership *m = *pp;
						*pp = m->next;
						membership_free(m);
					}
				}
			}
		}
		mopts_trim(p);
		return error;
	}
	case IPV6_PORTRANGE:
		if (!set)
			return sockopt_setint(sopt, (p->in6p_flags & IN6P_HIGHPORT) ? 1 :
			    (p->in6p_flags & IN6P_LOWPORT) ? 2 : 0);
		if ((error = sockopt_getint(sopt, &v)) != 0)
			return error;
		if (v < 0 || v > 2)
			return EINVAL;
		// Both bits are cleared first, so the two ranges are never selected together: 1 leaves
		// only IN6P_HIGHPORT, 2 only IN6P_LOWPORT, 0 neither.
		p->in6p_flags &= ~(IN6P_HIGHPORT | IN6P_LOWPORT);
		p->in6p_flags |= v == 1 ? IN6P_HIGHPORT : v == 2 ? IN6P_LOWPORT : 0;
		return 0;
	case IPV6_2292PKTINFO:
	case IPV6_2292HOPLIMIT:
	case IPV6_2292HOPOPTS:
	case IPV6_2292RTHDR:
	case IPV6_2292DSTOPTS: {
		// The old destination-options name covers both positions, before and after the routing
		// header, hence two bits.
		const int bits = name == IPV6_2292PKTINFO ? IN6P_PKTINFO :
		    name == IPV6_2292HOPLIMIT ? IN6P_HOPLIMIT :
		    name == IPV6_2292HOPOPTS ? IN6P_HOPOPTS :
		    name == IPV6_2292RTHDR ? IN6P_RTHDR : IN6P_DSTOPTS | IN6P_RTHDRDSTOPTS;
		const bool su = name == IPV6_2292HOPOPTS || name == IPV6_2292DSTOPTS;
		if (set) {
			// Privilege is checked here, ahead of flag, so that a refused request does not mark
			// the socket as RFC 2292.
			if (su && !is_superuser(cred))
				return EPERM;
			// Setting one of these names, even to 0, ties the socket to the older interface: the
			// RFC 3542 receive flags and most sticky options then fail with EINVAL, and no option
			// here lifts that.
			p->in6p_flags |= IN6P_RFC2292;
		}
		return flag(bits, false, false);
	}
	case IPV6_CHECKSUM:
		return ip6_raw_ctloutput(op, so, sopt);
	case IPV6_V6ONLY:
		// The choice must be made before binding, while the socket has neither a local port nor a
		// local address.
		if (set && (p->in6p_lport != 0 || !in6_is_unspecified(&p->in6p_laddr)))
			return EINVAL;
		return flag(IN6P_IPV6_V6ONLY, false, false);
	case IPV6_FAITH:
		return flag(IN6P_FAITH, false, false);
	case IPV6_IPSEC_POLICY: {
		// The symbol is weak, so its address is null in a kernel linked without IPsec.
		if (ipsec6_set_policy == nullptr)
			return ENOPROTOOPT;
		if (set)
			return ipsec6_set_policy(p, IPV6_IPSEC_POLICY, sopt->sopt_data,
			    sopt->sopt_size, cred);
		// The request names the direction to read.
		struct mbuf *m = nullptr;
		if ((error = ipsec6_get_policy(p, sopt->sopt_data, sopt->sopt_size, &m)) != 0)
			return error;
		// When the hand-over fails the mbuf chain is freed here.
		if ((error = sockopt_setmbuf(sopt, m)) != 0)
			m_freem(m);
		return error;
	}
	case IPV6_RECVPKTINFO:
		return flag(IN6P_PKTINFO, true, false);
	case IPV6_RECVHOPLIMIT:
		return flag(IN6P_HOPLIMIT, true, false);
	case IPV6_RECVRTHDR:
		return flag(IN6P_RTHDR, true, false);
	case IPV6_RECVTCLASS:
		return flag(IN6P_TCLASS, true, false);
	case IPV6_RECVHOPOPTS:
		return flag(IN6P_HOPOPTS, true, true);
	case IPV6_RECVDSTOPTS:
		return flag(IN6P_DSTOPTS, true, true);
	case IPV6_RECVRTHDRDSTOPTS:
		return flag(IN6P_RTHDRDSTOPTS, true, true);
	case IPV6_RECVPATHMTU:
		// TCP accepts the setting but ignores it; a read still reports the flag.
		if (set && uproto == IPPROTO_TCP)
			return 0;
		return flag(IN6P_MTU, false, false);
	case IPV6_PATHMTU: {
		if (set)
			return ENOPROTOOPT;
		if ((so->so_state & SS_ISCONNECTED) == 0)
			return ENOTCONN;
		u_long mtu;
		if ((error = ip6_getpmtu(&p->in6p_route, nullptr, nullptr, &p->in6p_faddr, &mtu,
			 nullptr)) != 0)
			return error;
		struct ip6_mtuinfo mi;
		// Zeroed first so that the fields not filled in do not carry stack contents to the user.
		memset(&mi, 0, sizeof(mi));
		// The MTU is capped at IPV6_MAXPACKET, the largest packet without a jumbo payload.
		mi.ip6m_mtu = (uint32_t)(mtu > (u_long)IPV6_MAXPACKET ? (u_long)IPV6_MAXPACKET : mtu);
		return sockopt_set(sopt, &mi, sizeof(mi));
	}
	case IPV6_PKTINFO:
	case IPV6_HOPLIMIT:
	case IPV6_NEXTHOP:
	case IPV6_HOPOPTS:
	case IPV6_DSTOPTS:
	case IPV6_RTHDR:
	case IPV6_RTHDRDSTOPTS:
	case IPV6_USE_MIN_MTU:
	case IPV6_OTCLASS:
	case IPV6_TCLASS:
	case IPV6_DONTFRAG: {
		// These four names remain usable on a socket that has taken up the RFC 2292 options.
		const bool only3542 = name != IPV6_USE_MIN_MTU && name != IPV6_OTCLASS &&
		    name != IPV6_TCLASS && name != IPV6_DONTFRAG;
		if (set) {
			if (only3542 && (p->in6p_flags & IN6P_RFC2292))
				return EINVAL;
			const int bufsz = 2048;
			int len;
			if (name == IPV6_OTCLASS)
				len = 1;
			else if (name == IPV6_USE_MIN_MTU || name == IPV6_TCLASS || name == IPV6_DONTFRAG)
				len = sizeof(int);
			else
				len = (int)sopt->sopt_size;
			// Fixed-size options use only their own bytes of a longer value: IPV6_TCLASS with 8
			// bytes reads the first 4, and with 2 bytes gives EINVAL. A 3000-byte IPV6_HOPOPTS
			// exceeds the limit and gives ENOBUFS.
			if (len > bufsz || (size_t)len > sopt->sopt_size)
				return len > bufsz ? ENOBUFS : EINVAL;
			// A temporary buffer in kernel memory: kernel stacks are small.
			uint8_t *buf = (uint8_t *)malloc((size_t)(len > 0 ? len : 1), M_TEMP, M_NOWAIT);
			if (buf == nullptr)
				return ENOBUFS;
			// A zero length skips the copy and is passed on as it is, because for next hop and
			// header options it asks for removal.
			if (len > 0 && (error = sockopt_get(sopt, buf, (size_t)len)) != 0) {
				free(buf, M_TEMP);
				return error;
			}
			error = ip6_pcbopt(name, buf, len, &p->in6p_outputopts, cred, uproto);
			free(buf, M_TEMP);
			return error;
		}
		const struct ip6_packet_opts *o = p->in6p_outputopts;
		switch (name) {
		case IPV6_HOPLIMIT:
			return ENOPROTOOPT;
		case IPV6_OTCLASS:
			return EINVAL;
		case IPV6_PKTINFO: {
			struct in6_pktinfo pi;
			memset(&pi, 0, sizeof(pi));
			if (o != nullptr && o->ip6po_pktinfo != nullptr)
				pi = *o->ip6po_pktinfo;
			return sockopt_set(sopt, &pi, sizeof(pi));
		}
		case IPV6_USE_MIN_MTU:
			return sockopt_setint(sopt, o != nullptr ? o->ip6po_minmtu : -1);
		case IPV6_TCLASS:
			// An unset traffic class is stored as -1 but reported as 0.
			return sockopt_setint(sopt, o != nullptr && o->ip6po_tclass >= 0 ? o->ip6po_tclass : 0);
		case IPV6_DONTFRAG:
			return sockopt_setint(sopt, o != nullptr && (o->ip6po_flags & IP6PO_DONTFRAG) ? 1 : 0);
		case IPV6_NEXTHOP:
			// An option that is not set reads as an empty value, not as an error.
			if (o != nullptr && o->ip6po_nexthop != nullptr)
				return sockopt_set(sopt, o->ip6po_nexthop, o->ip6po_nexthop->sa_len);
			return sockopt_set(sopt, nullptr, 0);
		default: {
			// The last arm serves IPV6_RTHDR, the one name that can still arrive here. Its header
			// starts with the same next-header and length bytes as struct ip6_ext, so one size
			// formula fits all four.
			const struct ip6_ext *e = o == nullptr ? nullptr :
			    name == IPV6_HOPOPTS ? o->ip6po_hbh :
			    name == IPV6_RTHDRDSTOPTS ? o->ip6po_dest1 :
			    name == IPV6_DSTOPTS ? o->ip6po_dest2 : (const struct ip6_ext *)o->ip6po_rthdr;
			if (e == nullptr)
				return sockopt_set(sopt, nullptr, 0);
			return sockopt_set(sopt, e, (size_t)(e->ip6e_len + 1) << 3);
		}
		}
	}
	default:
		return ENOPROTOOPT;
	}
}
