// IPv6 protocol control blocks: allocation, binding with the reserved and
// ephemeral port rules, connection with source selection, lookups and
// notifications.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/un.h"
#include "sys/protosw.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "netinet/tcp_vtw.h"
#include "netinet/udp.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6_var.h"
#include "netinet6/scope6_var.h"
#include "netinet6/tcp6_var.h"
#include "netipsec/ipsec.h"

#pragma weak ipsec_init_policy
#pragma weak ipsec6_delete_pcbpolicy
#pragma weak ipsec_pcbconn
#pragma weak ipsec_pcbdisconn

// Keeps the IPv6 endpoints of each table on one queue and moves every block between attached,
// bound and connected. Bind and connect look for conflicts by walking that queue and, for TCP, the
// vestigial TIME-WAIT entries; binding a mapped address also asks the IPv4 table. When the caller
// names no port, portalgo_pick chooses one with v6_in_use as its test. Addresses are stored with
// their scope zone embedded, so it is put in on entry and taken out again when an address is
// reported. A table must be initialised before blocks are added to it.
void
in6_pcbinit(struct in6pcbtable *t)
{
	TAILQ_INIT(&t->t_queue);
	// Both counters start one above their range. A maximum of 65535 gives 65536, which fits these
	// 32-bit fields but would wrap to 0 in 16 bits.
	t->t_lastport = (uint32_t)ip6_anonportmax + 1;
	t->t_lastlow = (uint32_t)ip6_lowportmax + 1;
}

int inet6_rfc6056algo = 0;

int
in6_pcballoc(struct socket *so, struct in6pcbtable *t)
{
	struct in6pcb *p = (struct in6pcb *)malloc(sizeof(*p), M_PCB, M_NOWAIT | M_ZERO);
	if (p == nullptr)
		return ENOBUFS;
	p->in6p_af = AF_INET6;
	p->in6p_table = t;
	p->in6p_socket = so;
	// A negative value means no limit was set on the socket, and in6_selecthlim then falls back to
	// ip6_defhlim. Zero could not serve as the marker, since it is returned as a real limit.
	p->in6p_hops = -1;
	p->in6p_cksum = -1;
	p->in6p_portalgo = 0xffff;
	if (ip6_v6only)
		p->in6p_flags |= IN6P_IPV6_V6ONLY;
	if (ipsec_init_policy != nullptr) {
		// This is the last step that can fail. It comes before the block is linked to the socket
		// or the table, so freeing the block is all the cleanup needed.
		const int error = ipsec_init_policy(so, &p->in6p_sp);
		if (error != 0) {
			free(p, M_PCB);
			return error;
		}
	}
	so->so_pcb = p;
	// New blocks go to the head, so walks of the queue meet the youngest first; in6_pcblookup_port
	// relies on queue order to settle ties.
	TAILQ_INSERT_HEAD(&t->t_queue, p, in6p_queue);
	return 0;
}

namespace {

// A stream socket's policy cache holds its connection's answer.
void
ipsec_connected(struct in6pcb *p)
{
	if (ipsec_pcbconn != nullptr && p->in6p_sp != nullptr &&
	    p->in6p_socket->so_type == SOCK_STREAM)
		ipsec_pcbconn(p->in6p_sp);
}

// TCP's vestigial TIME-WAIT hooks, while its table holds entries; other
// tables have none.
const struct tcp_hooks *
vestige_hooks(const struct in6pcbtable *t)
{
	return t == &tcb6table ? tcbtable.inpt_vestige : nullptr;
}

// Tells whether another block or vestige stands in the way of (laddr, lport). Each test below
// removes a harmless holder, and whatever survives them all is a conflict. Blocks in state 0 hold
// no port and are passed over.
bool
port_in_use(struct in6pcbtable *t, struct in6pcb *self, const struct in6_addr *laddr,
    uint16_t lport, int reuse)
{
	struct in6pcb *p;
	TAILQ_FOREACH(p, &t->t_queue, in6p_queue) {
		if (p == self || p->in6p_lport != lport || p->in6p_state == 0)
			continue;
		// Two different specific addresses can share a port. If either side is unspecified they
		// overlap, so the reuse options have to decide.
		if (!in6_is_unspecified(&p->in6p_laddr) && !in6_is_unspecified(laddr) &&
		    !in6_equal(&p->in6p_laddr, laddr))
			continue;
		const int theirs = p->in6p_socket->so_options & (SO_REUSEADDR | SO_REUSEPORT);
		if ((reuse & SO_REUSEPORT) && (theirs & SO_REUSEPORT))
			continue;
		// With SO_REUSEADDR only the identical address conflicts: a wildcard holder does not block
		// a specific address, nor the reverse.
		if ((reuse & SO_REUSEADDR) && !in6_equal(&p->in6p_laddr, laddr))
			continue;
		return true;
	}
	// Closed connections kept as vestiges hold their ports by the same
	// rules.
	const struct tcp_hooks *h = vestige_hooks(t);
	if (h == nullptr)
		return false;
	struct tcp_ports_iterator *it = h->tcp_init_ports_v6(laddr, lport, 1);
	struct vestigial_inpcb v;
	while (h->tcp_next_port_v6(it, &v)) {
		struct in6_addr va;
		// The record keeps its address as raw bytes, so it is copied into an in6_addr before the
		// comparisons.
		memcpy(&va, v.laddr.v6, sizeof(va));
		if (v.lport != lport)
			continue;
		if (!in6_is_unspecified(&va) && !in6_is_unspecified(laddr) && !in6_equal(&va, laddr))
			continue;
		if ((reuse & SO_REUSEPORT) && v.reuse_port)
			continue;
		if ((reuse & SO_REUSEADDR) && !in6_equal(&va, laddr))
			continue;
		return true;
	}
	return false;
}

// The IPv4 table of the socket's protocol, which a dual socket's mapped
// bindings share.
struct inpcbtable *
v4_table_of(const struct socket *so)
{
	const int proto = so->so_proto->pr_protocol;
	return proto == IPPROTO_TCP ? &tcbtable : proto == IPPROTO_UDP ? &udbtable : nullptr;
}

// Returns the last four bytes of a mapped address, still in network order. The copy avoids reading
// a byte array through a wider pointer.
uint32_t
v4_part(const struct in6_addr *a)
{
	uint32_t v;
	memcpy(&v, &a->s6_addr[12], 4);
	return v;
}

// How many wildcards the block needs to cover (laddr, its port); -1 when
// it cannot cover it at all.
int
wildcards_to(const struct in6pcb *p, const struct in6_addr *laddr)
{
	const bool v6only = (p->in6p_flags & IN6P_IPV6_V6ONLY) != 0;
	const bool mapped = in6_is_v4mapped(laddr);
	if (in6_is_v4mapped(&p->in6p_faddr) && v6only)
		return -1;
	// Each end on which block and request differ by a wildcard adds one, so the result lies
	// between 0 and 2. A connected block asked about its own local address scores 1, for its
	// foreign end.
	int wild = in6_is_unspecified(&p->in6p_faddr) ? 0 : 1;
	if (in6_is_v4mapped(&p->in6p_laddr)) {
		if (v6only || !mapped)
			return -1;
		// The count starts over for a mapped local address, because a mapped foreign address with
		// a zero IPv4 part also means no peer, though it is not the unspecified IPv6 address.
		wild = in6_is_v4mapped(&p->in6p_faddr) && v4_part(&p->in6p_faddr) != 0 ? 1 : 0;
		if (v4_part(&p->in6p_laddr) == 0) {
			if (v4_part(laddr) != 0)
				wild++;
		} else if (v4_part(laddr) == 0)
			wild++;
		else if (v4_part(laddr) != v4_part(&p->in6p_laddr))
			return -1;
	} else if (in6_is_unspecified(&p->in6p_laddr)) {
		if (mapped && v6only)
			return -1;
		// An unconnected block on the unspecified address scores 1 for a request naming a specific
		// address and 0 for a request that is itself unspecified.
		if (!in6_is_unspecified(laddr))
			wild++;
	} else {
		if (mapped && v6only)
			return -1;
		if (in6_is_unspecified(laddr))
			wild++;
		else if (!in6_equal(&p->in6p_laddr, laddr))
			return -1;
	}
	return wild;
}

// The bind rule shared by both families: a block found on the port holds
// it unless it reuses what the reuse mask asks; a vestige holds it unless
// both sides reuse the port.
bool
binding_taken(const struct in6pcb *p6, const struct inpcb *p4, const struct vestigial_inpcb *v,
    int mask)
{
	// With mask 0 the AND is always 0, so any block found holds the port. With SO_REUSEPORT in the
	// mask, a holder that has the option set lets the newcomer in.
	if (p6 != nullptr)
		return (p6->in6p_socket->so_options & mask) == 0;
	if (p4 != nullptr)
		return (p4->inp_socket->so_options & mask) == 0;
	return v != nullptr && v->valid && !(mask != 0 && v->reuse_port);
}

struct v6_in_use_arg {
	struct in6pcb *p;
	int reuse;
};

// Adapts port_in_use to the callback form portalgo_pick takes. The local address is read from the
// block itself, so callers must store it there before asking for a port.
bool
v6_in_use(void *arg, uint16_t port)
{
	auto *a = (struct v6_in_use_arg *)arg;
	return port_in_use(a->p->in6p_table, a->p, &a->p->in6p_laddr, port, a->reuse);
}

// An anonymous port by the socket's algorithm, else the IPv6 default,
// with the algorithms IPv4 uses.
int
in6_pcbsetport(struct in6pcb *p, struct lwp *l)
{
	struct in6pcbtable *t = p->in6p_table;
	struct portalgo_pcb pp;
	memset(&pp, 0, sizeof(pp));
	pp.family = AF_INET6;
	pp.socktype = p->in6p_socket->so_type;
	// 0xffff marks a socket that never chose an algorithm, or went back to the default. The family
	// default is read at each pick, so changing it affects existing sockets too.
	pp.algo = p->in6p_portalgo != 0xffff ? p->in6p_portalgo : inet6_rfc6056algo;
	if (p->in6p_flags & IN6P_LOWPORT) {
		// Low ports need the privilege, and a caller without an lwp has no credentials to show, so
		// it is refused as well.
		if (l == nullptr || kauth_authorize_network(l->l_cred, KAUTH_NETWORK_BIND,
			KAUTH_REQ_NETWORK_BIND_PRIVPORT, p->in6p_socket, nullptr, nullptr) != 0)
			return EACCES;
		pp.range = 0;
		pp.lo = (uint32_t)ip6_lowportmin;
		pp.hi = (uint32_t)ip6_lowportmax;
		pp.last = &t->t_lastlow;
	} else {
		pp.range = 1;
		pp.lo = (uint32_t)ip6_anonportmin;
		pp.hi = (uint32_t)ip6_anonportmax;
		pp.last = &t->t_lastport;
	}
	pp.laddr = &p->in6p_laddr;
	pp.faddr = &p->in6p_faddr;
	pp.alen = sizeof(struct in6_addr);
	pp.fport = p->in6p_fport;
	// The four-tuple counts as complete only when the peer's port and address are both already in
	// the block.
	pp.complete = p->in6p_fport != 0 && !in6_is_unspecified(&p->in6p_faddr);
	// SO_REUSEADDR is left out on purpose of the mask: a picked port is rejected when a wildcard
	// and a specific address overlap on it, even if the socket set that option.
	struct v6_in_use_arg a = {p, p->in6p_socket->so_options & SO_REUSEPORT};
	pp.in_use = v6_in_use;
	pp.arg = &a;
	uint16_t port;
	const int error = portalgo_pick(&port, &pp);
	// Running out of ports is reported as EAGAIN; other errors pass through unchanged. The block
	// is still untouched at this point.
	if (error != 0)
		return error == EADDRINUSE ? EAGAIN : error;
	p->in6p_lport = htons(port);
	p->in6p_flags |= IN6P_ANONPORT;
	p->in6p_state = 1;
	return 0;
}

} // namespace

int
in6_rfc6056_algo_index_select(struct in6pcb *p, int algo)
{
	// 0xffff lies outside the index range but is accepted, as it returns the socket to the family
	// default.
	if ((algo < 0 || algo >= RFC6056_NALGOS) && algo != 0xffff)
		return EINVAL;
	p->in6p_portalgo = algo;
	return 0;
}

extern struct in6pcbtable udb6table;

struct in6pcbtable *
in6_pcbtable_of(int proto)
{
	return proto == IPPROTO_TCP ? &tcb6table : proto == IPPROTO_UDP ? &udb6table : nullptr;
}

struct in6pcb *
in6_pcblookup_port(struct in6pcbtable *t, const struct in6_addr *laddr, u_int lport,
    int wildcard, struct vestigial_inpcb *vp)
{
	if (vp != nullptr)
		vp->valid = 0;
	struct in6pcb *p, *match = nullptr;
	// One more than the largest count wildcards_to can return, so the first acceptable block
	// always replaces it.
	int matchwild = 3;
	TAILQ_FOREACH(p, &t->t_queue, in6p_queue) {
		if (p->in6p_af != AF_INET6 || p->in6p_lport != lport || p->in6p_state == 0)
			continue;
		const int wild = wildcards_to(p, laddr);
		if (wild < 0 || (wild > 0 && !wildcard))
			continue;
		// The strict comparison keeps the first of equally good blocks. An exact match cannot be
		// beaten, so the walk ends there.
		if (wild < matchwild) {
			match = p;
			matchwild = wild;
			if (wild == 0)
				break;
		}
	}
	const struct tcp_hooks *h = vestige_hooks(t);
	// Vestiges are skipped when a live block fits exactly, when the caller gave no record to fill,
	// or when the table has no hooks.
	if (matchwild == 0 || vp == nullptr || h == nullptr)
		return match;
	// Closed connections kept as vestiges compete by the same count.
	struct tcp_ports_iterator *it = h->tcp_init_ports_v6(laddr, lport, wildcard);
	struct vestigial_inpcb v, best;
	bool vestige = false;
	while (matchwild > 0 && h->tcp_next_port_v6(it, &v)) {
		if (v.lport != lport)
			continue;
		struct in6_addr va, vf;
		memcpy(&va, v.laddr.v6, sizeof(va));
		memcpy(&vf, v.faddr.v6, sizeof(vf));
		int wild = in6_is_unspecified(&vf) ? 0 : 1;
		if (in6_is_unspecified(&va)) {
			if (!in6_is_unspecified(laddr))
				wild++;
		} else if (in6_is_v4mapped(laddr) && v.v6only)
			continue;
		else if (in6_is_unspecified(laddr))
			wild++;
		else if (!in6_equal(&va, laddr))
			continue;
		if (wild > 0 && !wildcard)
			continue;
		// A vestige must beat the live match outright. If both score 1 the block stays the answer;
		// a vestige scoring 0 against a block scoring 1 wins.
		if (wild < matchwild) {
			best = v;
			matchwild = wild;
			vestige = true;
		}
	}
	if (!vestige)
		return match;
	*vp = best;
	vp->valid = 1;
	return nullptr;
}

int
in6_pcbbind(struct in6pcb *p, struct sockaddr_in6 *sin6, struct lwp *l)
{
	struct socket *so = p->in6p_socket;
	// A block is bound once: having either a port or a local address already rules out a second
	// bind.
	if (p->in6p_lport != 0 || !in6_is_unspecified(&p->in6p_laddr))
		return EINVAL;
	// Without an address only a port is picked, and the local address stays unspecified.
	// in6_pcbconnect_mapped uses this form.
	if (sin6 == nullptr)
		return in6_pcbsetport(p, l);
	if (sin6->sin6_len != sizeof(*sin6))
		return EINVAL;
	if (sin6->sin6_family != AF_INET6)
		return EAFNOSUPPORT;
	// The zone is embedded in a copy, so the caller's sockaddr keeps the form it was passed in.
	struct sockaddr_in6 a = *sin6;
	int error = sa6_embedscope(&a, ip6_use_defzone);
	if (error != 0)
		return error;
	if (in6_is_v4mapped(&a.sin6_addr)) {
		// Mapped addresses need a dual socket and an IPv4 address of
		// this node.
		if (p->in6p_flags & IN6P_IPV6_V6ONLY)
			return EINVAL;
		struct in_addr v4;
		memcpy(&v4, &a.sin6_addr.s6_addr[12], 4);
		// The IPv4 wildcard in mapped form binds every IPv4 address.
		if (v4.s_addr != INADDR_ANY && in_findaddr(v4) == nullptr)
			return EADDRNOTAVAIL;
	} else if (p->in6p_flags & IN6P_FAITH) {
		// A translator stands in for addresses that are not this node's.
	} else if (in6_is_multicast(&a.sin6_addr)) {
		// A group is bound only with reuse; binding one needs memberships.
		return EADDRNOTAVAIL;
	} else if (!in6_is_unspecified(&a.sin6_addr)) {
		// Merely belonging to this node is not enough: an address that is tentative, duplicated,
		// anycast or detached is refused too.
		struct in6_ifaddr *ia = in6_ifawithaddr(&a.sin6_addr);
		if (ia == nullptr || (ia->ia6_flags & (IN6A_TENTATIVE | IN6A_DUPLICATED | IN6A_ANYCAST |
		    IN6A_DETACHED)))
			return EADDRNOTAVAIL;
	}
	const uint16_t lport = a.sin6_port;
	if (lport != 0) {
		if (ntohs(lport) < IPPORT_RESERVED &&
		    (l == nullptr || kauth_authorize_network(l->l_cred, KAUTH_NETWORK_BIND,
			KAUTH_REQ_NETWORK_BIND_PRIVPORT, so, sin6, nullptr) != 0))
			return EACCES;
		// Without reuse any binding that covers ours holds the port;
		// with it only an exact one does.
		const int wild = (so->so_options & (SO_REUSEADDR | SO_REUSEPORT)) == 0 &&
		    !((so->so_proto->pr_flags & PR_CONNREQUIRED) && (so->so_options & SO_ACCEPTCONN));
		int mask = so->so_options & SO_REUSEPORT;
		if (in6_is_multicast(&a.sin6_addr) && (so->so_options & SO_REUSEADDR))
			mask = SO_REUSEADDR | SO_REUSEPORT;
		struct inpcbtable *t4 = v4_table_of(so);
		// A mapped address takes the port in IPv4 as well, so the IPv4 table is asked first.
		// Protocols other than TCP and UDP have no such table here and go straight to the IPv6
		// check.
		if (in6_is_v4mapped(&a.sin6_addr) && t4 != nullptr) {
			struct in_addr v4 = {v4_part(&a.sin6_addr)};
			if (binding_taken(nullptr, in_pcblookup_port(t4, v4, lport, wild), nullptr, mask))
				return EADDRINUSE;
		}
		struct vestigial_inpcb v;
		// The result comes back in two ways: a block as the return value, or null with the record
		// marked valid. binding_taken is given both.
		struct in6pcb *held = in6_pcblookup_port(p->in6p_table, &a.sin6_addr, lport, wild, &v);
		if (binding_taken(held, nullptr, &v, mask))
			return EADDRINUSE;
	}
	// Stored before the port is picked, because v6_in_use checks candidates against the block's
	// own address. If the pick fails the address is cleared again, so the block is as unbound as
	// before and can be bound later.
	p->in6p_laddr = a.sin6_addr;
	if (lport == 0) {
		error = in6_pcbsetport(p, l);
		if (error != 0)
			p->in6p_laddr = in6addr_any;
		return error;
	}
	p->in6p_lport = lport;
	p->in6p_state = 1;
	return 0;
}

int
in6_selecthlim(struct in6pcb *p, struct ifnet *)
{
	if (p != nullptr && p->in6p_hops >= 0)
		return p->in6p_hops;
	return ip6_defhlim;
}

namespace {

// A dual socket's connection to a mapped address: an IPv4 source of this
// node (the bound one, else chosen for the route) in mapped form, and
// IPv4 on the wire, so no flow label.
int
in6_pcbconnect_mapped(struct in6pcb *p, const struct sockaddr_in6 *to, struct lwp *l)
{
	if (p->in6p_flags & IN6P_IPV6_V6ONLY)
		return EINVAL;
	// Work on a copy so that a failed attempt leaves the block's address alone. A socket bound to
	// a native IPv6 address cannot send IPv4, hence the refusal.
	struct in6_addr laddr = p->in6p_laddr;
	if (!in6_is_unspecified(&laddr) && !in6_is_v4mapped(&laddr))
		return EINVAL;
	struct in_addr dst;
	memcpy(&dst, &to->sin6_addr.s6_addr[12], 4);
	if (dst.s_addr == INADDR_ANY)
		return EADDRNOTAVAIL;
	// The mapped IPv4 wildcard counts as unbound here: it has a port scope but no usable source
	// address, so one is selected just as for the unspecified address.
	if (in6_is_unspecified(&laddr) || memcmp(&laddr.s6_addr[12], "\0\0\0\0", 4) == 0) {
		struct sockaddr_in sin;
		sockaddr_in_init(&sin, &dst, to->sin6_port);
		struct route_cache ro;
		memset(&ro, 0, sizeof(ro));
		int error = 0;
		struct in_ifaddr *ia = in_selectsrc(&sin, &ro, p->in6p_socket->so_options, nullptr,
		    &error);
		rtcache_free(&ro);
		if (ia == nullptr)
			return error != 0 ? error : EADDRNOTAVAIL;
		// Builds the mapped form: ten zero bytes, two of 0xff, then the four bytes of the IPv4
		// address.
		memset(&laddr, 0, sizeof(laddr));
		laddr.s6_addr[10] = laddr.s6_addr[11] = 0xff;
		memcpy(&laddr.s6_addr[12], &ia->ia_addr.sin_addr, 4);
	}
	if (in6_pcblookup_connect(p->in6p_table, &to->sin6_addr, to->sin6_port, &laddr,
		p->in6p_lport) != nullptr)
		return EADDRINUSE;
	// The port is picked while the block still has its old local address, since in6_pcbbind
	// rejects a block whose address is already set.
	if (p->in6p_lport == 0) {
		const int error = in6_pcbbind(p, nullptr, l);
		if (error != 0)
			return error;
	}
	// Nothing after this point can fail, so the block never ends up half connected.
	p->in6p_laddr = laddr;
	p->in6p_faddr = to->sin6_addr;
	p->in6p_fport = to->sin6_port;
	p->in6p_flowinfo &= ~htonl(IPV6_FLOWLABEL_MASK);
	p->in6p_state = 2;
	ipsec_connected(p);
	return 0;
}

} // namespace

int
in6_pcbconnect(struct in6pcb *p, struct sockaddr_in6 *sin6, struct lwp *l)
{
	if (sin6->sin6_len != sizeof(*sin6))
		return EINVAL;
	if (sin6->sin6_family != AF_INET6)
		return EAFNOSUPPORT;
	if (sin6->sin6_port == 0)
		return EADDRNOTAVAIL;
	struct sockaddr_in6 to = *sin6;
	int error = sa6_embedscope(&to, ip6_use_defzone);
	if (error != 0)
		return error;
	if (in6_is_v4mapped(&to.sin6_addr))
		return in6_pcbconnect_mapped(p, &to, l);
	// The unspecified destination means this node.
	if (in6_is_unspecified(&to.sin6_addr))
		to.sin6_addr = in6addr_loopback;
	struct in6_addr laddr = p->in6p_laddr;
	if (in6_is_unspecified(&laddr)) {
		error = in6_selectsrc(&to, p->in6p_outputopts, &laddr);
		if (error != 0)
			return error;
	}
	struct vestigial_inpcb vestige;
	// The lookup clears the valid bit before anything else, so the record may be read even when no
	// vestige was searched for.
	if (in6_pcblookup_connect(p->in6p_table, &to.sin6_addr, to.sin6_port, &laddr,
		p->in6p_lport, &vestige) != nullptr ||
	    vestige.valid)
		return EADDRINUSE;
	if (p->in6p_lport == 0) {
		// The chosen source goes in first so that the port is tested against that address and not
		// the wildcard. On failure it is taken out again.
		p->in6p_laddr = laddr;
		error = in6_pcbsetport(p, l);
		if (error != 0) {
			p->in6p_laddr = in6addr_any;
			return error;
		}
	}
	p->in6p_laddr = laddr;
	p->in6p_faddr = to.sin6_addr;
	p->in6p_fport = to.sin6_port;
	// Only the label bits are cleared, and the rest of the flow information survives. Clearing
	// first matters because the new label is ORed in.
	p->in6p_flowinfo &= ~htonl(IPV6_FLOWLABEL_MASK);
	if (ip6_auto_flowlabel)
		p->in6p_flowinfo |= htonl(ip6_randomflowlabel());
	p->in6p_state = 2;
	ipsec_connected(p);
	return 0;
}

void
in6_pcbdisconnect(struct in6pcb *p)
{
	p->in6p_faddr = in6addr_any;
	p->in6p_fport = 0;
	p->in6p_flowinfo &= ~htonl(IPV6_FLOWLABEL_MASK);
	// The local address and port are kept, so a block with a port returns to bound and is again
	// visible to in6_pcblookup_bind.
	p->in6p_state = p->in6p_lport != 0 ? 1 : 0;
	if (ipsec_pcbdisconn != nullptr && p->in6p_sp != nullptr)
		ipsec_pcbdisconn(p->in6p_sp);
}

// Releases everything the block owns and then the block itself; p must not be used afterwards. It
// has to leave the queue before it is freed, or later walks would follow a dangling link.
void
in6_pcbdetach(struct in6pcb *p)
{
	p->in6p_socket->so_pcb = nullptr;
	if (ipsec6_delete_pcbpolicy != nullptr)
		ipsec6_delete_pcbpolicy(p);
	m_freem(p->in6p_inputopts);
	ip6_freepcbopts(p->in6p_outputopts);
	ip6_freemoptions(p->in6p_moptions);
	rtcache_free(&p->in6p_route);
	TAILQ_REMOVE(&p->in6p_table->t_queue, p, in6p_queue);
	free(p, M_PCB);
	// The socket layer frees the socket (soclose, soabort).
}

void
in6_setsockaddr(struct in6pcb *p, struct sockaddr_in6 *sin6)
{
	sockaddr_in6_init(sin6, &p->in6p_laddr, p->in6p_lport, 0, 0);
	// Undoes the embedding done by bind and connect, giving the zone back in the scope field.
	sa6_recoverscope(sin6);
}

void
in6_setpeeraddr(struct in6pcb *p, struct sockaddr_in6 *sin6)
{
	sockaddr_in6_init(sin6, &p->in6p_faddr, p->in6p_fport, 0, 0);
	sa6_recoverscope(sin6);
}

struct in6pcb *
in6_pcblookup_connect(struct in6pcbtable *t, const struct in6_addr *faddr, u_int fport,
    const struct in6_addr *laddr, u_int lport, struct vestigial_inpcb *vp)
{
	if (vp != nullptr)
		vp->valid = 0;
	struct in6pcb *p;
	TAILQ_FOREACH(p, &t->t_queue, in6p_queue) {
		// Only connected blocks take part, so a bound block cannot match through a zero foreign
		// port and address.
		if (p->in6p_state != 2)
			continue;
		if (p->in6p_fport == fport && p->in6p_lport == lport &&
		    in6_equal(&p->in6p_faddr, faddr) && in6_equal(&p->in6p_laddr, laddr))
			return p;
	}
	const struct tcp_hooks *h = vestige_hooks(t);
	// A vestige is reported solely through the record; the return value stays null, so callers
	// that pass one must check its valid bit.
	if (vp != nullptr && h != nullptr)
		(void)h->tcp_lookup_v6(faddr, (uint16_t)fport, laddr, (uint16_t)lport, vp);
	return nullptr;
}

struct in6pcb *
in6_pcblookup_bind(struct in6pcbtable *t, const struct in6_addr *laddr, u_int lport, bool faith)
{
	struct in6pcb *p, *wild = nullptr;
	TAILQ_FOREACH(p, &t->t_queue, in6p_queue) {
		if (p->in6p_state != 1 || p->in6p_lport != lport)
			continue;
		if (faith && (p->in6p_flags & IN6P_FAITH) == 0)
			continue;
		if (in6_equal(&p->in6p_laddr, laddr))
			return p;
		// An exact address wins wherever it sits in the queue. The first unspecified block is only
		// remembered and used when the walk finds nothing better.
		if (in6_is_unspecified(&p->in6p_laddr) && wild == nullptr)
			wild = p;
	}
	return wild;
}

void
in6_pcbnotify(struct in6pcbtable *t, const struct sockaddr_in6 *dst, u_int fport, int error,
    void (*notify)(struct in6pcb *, int))
{
	struct in6pcb *p, *n;
	for (p = TAILQ_FIRST(&t->t_queue); p != nullptr; p = n) {
		// The successor is fetched before the callback, which may detach and free the current
		// block.
		n = TAILQ_NEXT(p, in6p_queue);
		if (!in6_equal(&p->in6p_faddr, &dst->sin6_addr))
			continue;
		if (fport != 0 && p->in6p_fport != fport)
			continue;
		(*notify)(p, error);
	}
}

// Drops a block's cached route, so the next send looks the path up again.
void
in6_rtchange(struct in6pcb *p, int)
{
	rtcache_free(&p->in6p_route);
}

// An ICMPv6 error or a routing event for dst, as the transports' control
// input passes it on; blocks are matched by both ends of the quoted packet
// (or by the flow label when no ports are known). Returns how many were
// told.
int
in6_pcbnotify(struct in6pcbtable *t, const struct sockaddr_in6 *dst, u_int fport_arg,
    const struct sockaddr_in6 *src, u_int lport_arg, int cmd, void *cmdarg,
    void (*notify)(struct in6pcb *, int))
{
	extern const int inet6ctlerrmap[21];
	// The cast turns a negative command into a large number, so one comparison keeps the index
	// within the 21 entries of the error map.
	if ((unsigned)cmd > 20 || dst == nullptr || dst->sin6_family != AF_INET6 ||
	    in6_is_unspecified(&dst->sin6_addr))
		return 0;
	struct in6_addr sa6 = src != nullptr ? src->sin6_addr : in6addr_any;
	const uint32_t flowinfo = src != nullptr ? src->sin6_flowinfo : 0;
	u_int fport = fport_arg, lport = lport_arg;
	const bool redirect = cmd >= 14 && cmd <= 17;
	// These events concern the path to dst and not one connection, so ports and source are cleared
	// and every block with that foreign address matches. Redirects also replace the caller's
	// callback with one that drops the cached route.
	if (redirect || cmd == 6) {
		fport = lport = 0;
		sa6 = in6addr_any;
		if (redirect)
			notify = in6_rtchange;
	}
	const int error = inet6ctlerrmap[cmd];
	int n = 0;
	struct in6pcb *p, *next;
	for (p = TAILQ_FIRST(&t->t_queue); p != nullptr; p = next) {
		next = TAILQ_NEXT(p, in6p_queue);
		// An unconnected sender has no foreign address to compare, so it is matched by the
		// destination in its cached route. Host routes are left out of this test.
		if ((redirect || cmd == 6) && in6_is_unspecified(&p->in6p_laddr)) {
			struct rtentry *rt = rtcache_validate(&p->in6p_route);
			const struct sockaddr *rd = rt != nullptr ? p->in6p_route.ro_sa : nullptr;
			if (rt != nullptr && !(rt->rt_flags & RTF_HOST) && rd != nullptr &&
			    rd->sa_family == AF_INET6 &&
			    in6_equal(&((const struct sockaddr_in6 *)rd)->sin6_addr, &dst->sin6_addr))
				goto do_notify;
		}
		// This does not end the block's turn: it may also match below and be notified through the
		// callback.
		if (cmd == 5 && (p->in6p_flags & IN6P_MTU) && cmdarg != nullptr &&
		    (in6_is_unspecified(&p->in6p_faddr) || in6_equal(&p->in6p_faddr, &dst->sin6_addr)))
			ip6_notify_pmtu(p, dst, (uint32_t *)cmdarg);
		// Reached with a label only when neither port is known. The label and the local address
		// must then both agree.
		if (lport == 0 && fport == 0 && flowinfo != 0 && p->in6p_socket != nullptr &&
		    (p->in6p_flowinfo & htonl(0x000fffff)) == flowinfo &&
		    in6_equal(&p->in6p_laddr, &sa6))
			goto do_notify;
		// A zero port or an unspecified source acts as a wildcard, while the foreign address must
		// always be equal.
		if (!in6_equal(&p->in6p_faddr, &dst->sin6_addr) || p->in6p_socket == nullptr ||
		    (lport != 0 && p->in6p_lport != lport) ||
		    (!in6_is_unspecified(&sa6) && !in6_equal(&p->in6p_laddr, &sa6)) ||
		    (fport != 0 && p->in6p_fport != fport))
			continue;
	do_notify:
		if (notify != nullptr)
			(*notify)(p, error);
		// Matching blocks are counted even when no callback was given.
		n++;
	}
	return n;
}

struct rtentry *
in6_pcbrtentry(struct in6pcb *p)
{
	struct sockaddr_in6 sin6;
	sockaddr_in6_init(&sin6, &p->in6p_faddr, 0, 0, 0);
	// Without an IPv6 routing table there is nothing to look up, so the caller gets null and the
	// cached route is not touched.
	if (rt_gettable(AF_INET6) == nullptr)
		return nullptr;
	int hit;
	return rtcache_lookup2(&p->in6p_route, (const struct sockaddr *)&sin6, 1, &hit);
}

void
in6_pcbpurgeif(struct in6pcbtable *t, struct ifnet *ifp)
{
	struct in6pcb *p;
	TAILQ_FOREACH(p, &t->t_queue, in6p_queue) {
		// Blocks without a valid cached route are passed over. Only the route is dropped; the
		// block stays queued, so the plain walk is sound.
		struct rtentry *rt = rtcache_validate(&p->in6p_route);
		if (rt != nullptr && rt->rt_ifp == ifp)
			rtcache_free(&p->in6p_route);
	}
}

void
in6_losing(struct in6pcb *p)
{
	rtcache_losing(&p->in6p_route);
}

void
in6_pcbpurgeif0(struct in6pcbtable *t, struct ifnet *ifp)
{
	struct in6pcb *p;
	TAILQ_FOREACH(p, &t->t_queue, in6p_queue)
		if (p->in6p_moptions != nullptr)
			ip6_moptions_purgeif(p->in6p_moptions, ifp);
}

namespace {

void *
in6pcb_first(void *table)
{
	return TAILQ_FIRST(&((struct in6pcbtable *)table)->t_queue);
}

void *
in6pcb_next(void *pcb)
{
	return TAILQ_NEXT((struct in6pcb *)pcb, in6p_queue);
}

void
in6pcb_view(void *pcb, struct pcblist_view *v)
{
	const struct in6pcb *p = (const struct in6pcb *)pcb;
	v->af = p->in6p_af;
	v->so = p->in6p_socket;
	v->ppcb = p->in6p_ppcb;
	v->flags = p->in6p_flags;
	v->state = p->in6p_state;
}

void
in6pcb_addrs(void *pcb, struct kinfo_pcb *ki)
{
	struct in6pcb *p = (struct in6pcb *)pcb;
	struct sockaddr_in6 sin6;
	in6_setsockaddr(p, &sin6);
	memcpy(ki->ki_s, &sin6, sizeof(sin6));
	// The foreign address is filled in only for connected blocks; otherwise ki_d is left as the
	// caller prepared it.
	if (p->in6p_state == 2) {
		in6_setpeeraddr(p, &sin6);
		memcpy(ki->ki_d, &sin6, sizeof(sin6));
	}
}

// The callbacks let the shared pcblist_sysctl walk and describe these blocks without knowing their
// type.
const struct pcblist_family in6pcb_list = {AF_INET6, in6pcb_first, in6pcb_next, in6pcb_view,
    in6pcb_addrs};

} // namespace

// The connection listing of an IPv6 table (net.inet6.<protocol>.pcblist):
// records as the IPv4 listing gives them, with 28-byte addresses whose
// zone is given back as the scope.
int
sysctl_in6pcblist(SYSCTLFN_ARGS)
{
	return pcblist_sysctl(&in6pcb_list, SYSCTLFN_CALL(rnode));
}

// Creates the path from the root down, since each node needs its parent. The table is attached to
// the last node, which lets one handler serve every protocol.
void
in6_pcblist_setup(int proto, const char *protoname, struct in6pcbtable *table)
{
	enum { NET = 4 };
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net", nullptr,
	    nullptr, 0, nullptr, 0, NET, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "inet6",
	    nullptr, nullptr, 0, nullptr, 0, NET, AF_INET6, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, protoname,
	    nullptr, nullptr, 0, nullptr, 0, NET, AF_INET6, proto, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "pcblist",
	    nullptr, sysctl_in6pcblist, 0, table, 0, NET, AF_INET6, proto, CTL_CREATE, CTL_EOL);
}
