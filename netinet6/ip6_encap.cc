// The IPv6 half of the tunnel demultiplexer: packets whose next header is
// 4 or 41 go to the tunnel that claims them best, the rest to raw IPv6
// sockets; control events reach the tunnels' control input.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/protosw.h"
#include "lib/libkern/libkern.h"
#include "net/radix.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netinet/ip_encap.h"

// Picks a tunnel from two sources: the radix tree of address pairs, then the listed entries with a
// match function, which must score strictly higher to win. Input searches with the packet as
// arriving; a Packet Too Big searches with the quoted packet as one that left. Control events then
// go to the listed IPv6 entries that have a control handler and a fitting protocol, and to raw
// IPv6 sockets last.
extern const int inet6ctlerrmap[21];

namespace {
// The host-dead event carries no packet.
constexpr int PRC_HOSTDEAD = 6;
}

namespace {

// Entries are keyed with our own end first, so an arriving packet is looked up by its destination
// and a departing one by its source. The addresses come from ip6, which for an error is the quoted
// header; m and off serve only the match functions.
struct encaptab *
lookup_hdr(const struct ip6_hdr *ip6, struct mbuf *m, int off, int proto, int dir)
{
	struct ip_pack6 pack;
	memset(&pack, 0, sizeof(pack));
	pack.p_len = sizeof(pack);
	struct sockaddr_in6 local, remote;
	sockaddr_in6_init(&local, dir == ENCAP_INBOUND ? &ip6->ip6_dst : &ip6->ip6_src, 0, 0, 0);
	sockaddr_in6_init(&remote, dir == ENCAP_INBOUND ? &ip6->ip6_src : &ip6->ip6_dst, 0, 0, 0);
	memcpy(pack.p_src, &local, sizeof(local));
	memcpy(pack.p_dst, &remote, sizeof(remote));

	struct encaptab *match = nullptr;
	int best = 0;
	if (encap_head6 != nullptr) {
		struct radix_tree_node *rn = rn_match(&pack, encap_head6);
		if (rn != nullptr && (rn->rn_flags & RN_ROOT) == 0) {
			struct encaptab *ep = (struct encaptab *)rn;
			if (ep->proto < 0 || ep->proto == proto) {
				match = ep;
				best = encap_mask_matchlen(ep->srcmask) + encap_mask_matchlen(ep->dstmask);
			}
		}
	}
	struct encaptab *ep;
	LIST_FOREACH(ep, &encaptab_list, chain) {
		if (ep->af != AF_INET6 || ep->func == nullptr)
			continue;
		if (ep->proto >= 0 && ep->proto != proto)
			continue;
		const int prio = (*ep->func)(m, off, proto, ep->arg);
		// On a tie the earlier find stays, and a score of zero or less is no match.
		if (prio > 0 && prio > best) {
			best = prio;
			match = ep;
		}
	}
	return match;
}

} // namespace

struct encaptab *
encap6_lookup(struct mbuf *m, int off, int proto, int dir)
{
	if (m->m_len < (int)sizeof(struct ip6_hdr))
		return nullptr;
	return lookup_hdr(mtod(m, const struct ip6_hdr *), m, off, proto, dir);
}

int
encap6_input(struct mbuf **mp, int *offp, int proto)
{
	struct encaptab *match = encap6_lookup(*mp, *offp, proto, ENCAP_INBOUND);
	if (match == nullptr)
		return rip6_input(mp, offp, proto);
	if (match->psw == nullptr || match->psw->pr_input == nullptr) {
		m_freem(*mp);
		*mp = nullptr;
		return IPPROTO_DONE;
	}
	encap_deliver(match, *mp, *offp, proto);
	*mp = nullptr;
	return IPPROTO_DONE;
}

void *
encap6_ctlinput(int cmd, const struct sockaddr *sa, void *d)
{
	if (sa == nullptr || sa->sa_family != AF_INET6 || sa->sa_len != sizeof(struct sockaddr_in6))
		return nullptr;
	// The cast turns a negative cmd into a huge one, so one test keeps the index within the map's
	// 0 to 20.
	if ((unsigned)cmd > 20)
		return nullptr;
	if (cmd == PRC_HOSTDEAD)
		d = nullptr;
	else if (cmd != PRC_MSGSIZE && inet6ctlerrmap[cmd] == 0)
		return nullptr;
	struct icmp6_notify_args *ip6cp = (struct icmp6_notify_args *)d;
	// Minus one means that no packet was quoted: the protocol filter below is then off, and
	// entries of any protocol hear of the event.
	int nxt = -1;
	if (ip6cp != nullptr && ip6cp->ip6c_m != nullptr) {
		nxt = ip6cp->ip6c_nxt;
		// A Packet Too Big is trusted when the quoted packet is one of our
		// tunnels' own.
		if (cmd == PRC_MSGSIZE && ip6cp->ip6c_ip6 != nullptr) {
			const bool valid = lookup_hdr(ip6cp->ip6c_ip6, ip6cp->ip6c_m, ip6cp->ip6c_off,
			    nxt, ENCAP_OUTBOUND) != nullptr;
			icmp6_mtudisc_update(ip6cp, valid ? 1 : 0);
		}
	}
	struct encaptab *ep;
	LIST_FOREACH(ep, &encaptab_list, chain) {
		if (ep->af != AF_INET6 || ep->psw == nullptr || ep->psw->pr_ctlinput == nullptr)
			continue;
		if (nxt >= 0 && ep->proto >= 0 && ep->proto != nxt)
			continue;
		(*ep->psw->pr_ctlinput)(cmd, sa, d);
	}
	rip6_ctlinput(cmd, sa, d);
	return nullptr;
}
