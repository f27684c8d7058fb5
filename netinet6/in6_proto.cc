// The IPv6 family: its domain record, protocol switch, next-header index,
// tunables with their sysctl nodes, statistics and ip6_init.

#include "sys/types.h"
#include "sys/arc4random.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"
#include "netinet/in_pcb.h"
#include <stdarg.h>
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "net/pfil.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet/in_pcb.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/scope6_var.h"
#include "netinet/ip_encap.h"
#include "netinet/tcp_var.h"
#include "netinet6/tcp6_var.h"
#include "netinet6/ip6_flow.h"
#include "netinet6/ip6_mroute.h"
#include "netipsec/ipsec.h"

// Only gateway kernels have the flow cache.
#pragma weak ip6flow_slowtimo
#pragma weak ip6flow_poolinit
#pragma weak ipsec6_common_input
#pragma weak ah6_ctlinput
#pragma weak esp6_ctlinput

int ip6_forwarding = 0;
// Redirects start enabled while forwarding starts off. Both are plain integers that sysctl can
// change at run time through the ints table in ip6_sysctl_setup.
int ip6_sendredirects = 1;
int ip6_defhlim = IPV6_DEFHLIM;
int ip6_maxfragpackets = 200;
int ip6_accept_rtadv = 0;
int ip6_rtadv_maxroutes = 100;
// A running count and not a tunable, so its sysctl node, rtadv_numroutes, is created read-only.
int nd6_numroutes = 0;
int ip6_keepfaith = 0;
int ip6_log_interval = 5;
int ip6_hdrnestlimit = 50;
int ip6_dad_count = 1;
int ip6_auto_flowlabel = 1;
int ip6_defmcasthlim = 1;
int ip6_gif_hlim = 30;
int ip6_use_deprecated = 1;
int ip6_rr_prune = 5;
int ip6_v6only = 1;
// These four port bounds go through sysctl_ip6_ports instead of a plain integer node, because a
// change to one has to be seen together with the others. The defaults span 49152 to 65535 and 600
// to 1023.
int ip6_anonportmin = 49152;
int ip6_anonportmax = 65535;
int ip6_lowportmin = 600;
int ip6_lowportmax = 1023;
int ip6_use_tempaddr = 0;
// Lifetimes are in seconds: 86400 is one day preferred, 604800 is seven days valid. The preferred
// time has to stay the shorter one, as an address is deprecated before it expires.
int ip6_temp_preferred_lifetime = 86400;
int ip6_temp_valid_lifetime = 604800;
int ip6_maxfrags = 200;
int ip6_use_defzone = 0;
int ip6_mcast_pmtu = 0;
int ip6_neighborgcthresh = 2048;
int ip6_maxifprefixes = 16;
int ip6_maxifdefrouters = 16;
int ip6_maxdynroutes = 4096;
// Filled in once by ip6_init with a random value from 0 to 599; it has no sysctl node.
int ip6_desync_factor;
int64_t ip6_log_time;
// Maps a next-header value to an index that is good for both inet6sw and ip6_inputsw. ip6_init
// fills it; until then each slot is 0, whose input routine is null. One byte per slot is enough
// while the switch has at most 256 entries.
uint8_t ip6_protox[256];
// The 256 is the queue's length limit, which ip6_init sets again; the other fields start it empty.
struct ifqueue ip6intrq = {nullptr, nullptr, 0, 256, 0};
struct route_cache ip6_forward_rt;
// Given its type and key and then registered at the end of ip6_init.
struct pfil_head inet6_pfil_hook;

namespace {

// One CPU runs the machine: the per-CPU blocks are one array.
uint64_t ip6stat[IP6_NSTATS];
char pelu_version[] = "Zorvex-current";

// Passes its arguments on unchanged. It fills the control-input slot of both the IPv4 and the IPv6
// encapsulation entries in inet6sw.
void *
encap6_ctlinput_wrapper(int cmd, const struct sockaddr *sa, void *d)
{
	return encap6_ctlinput(cmd, sa, d);
}

// PIM input: multicast routing takes registers, raw sockets the rest.
int
pim6_or_raw_input(struct mbuf **mp, int *offp, int proto)
{
	return pim6_input(mp, offp, proto);
}

// Reassembly ages its queues; gateway kernels age their flow cache too.
void
ip6_slowtimo(void)
{
	// Fragment ageing runs in each kernel. The flow cache call is guarded because a weak symbol
	// that nothing defines has a null address, and calling it would jump to zero.
	frag6_slowtimo();
	if (ip6flow_slowtimo != nullptr)
		ip6flow_slowtimo();
}

// The switch's input slot has the generic shape; the datapath calls
// through ip6_inputsw, whose routines return the next header.
void
ip6_generic_input(struct mbuf *m, ...)
{
	// The packet is freed here because a caller of this slot has given it away; returning without
	// the free would leak the mbuf chain.
	m_freem(m);
}

// Hands the request to udp6_usrreq and returns its error unchanged. In the switch it is the
// user-request slot of the datagram entry.
int
udp6_usrreq_wrapper(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct lwp *l)
{
	return udp6_usrreq(so, req, m, nam, control, l);
}
void *
tcp6_ctlinput_wrapper(int cmd, const struct sockaddr *sa, void *v)
{
	return tcp6_ctlinput(cmd, sa, v);
}
int
tcp_ctloutput_wrapper(int op, struct socket *so, struct sockopt *sopt)
{
	return tcp_ctloutput(op, so, sopt);
}
// The entry's sockets are all IPv6 ones; interface purges come with a
// placeholder socket that names no protocol.
int
tcp_usrreq_wrapper(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct lwp *l)
{
	// Goes straight to the IPv6 routine and does not look at the socket to choose a family, since
	// a placeholder socket could not answer that.
	return tcp6_usrreq(so, req, m, nam, control, l);
}
int
rip6_usrreq_wrapper(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct lwp *l)
{
	// Shared by the raw entries that have a user-request slot, including ICMPv6, AH, ESP, IPcomp,
	// encapsulation and PIM.
	return rip6_usrreq(so, req, m, nam, control, l);
}

// IPsec (options IPSEC) through a weak name: without it AH, ESP and
// IPcomp go raw.
int
ipsec6_or_raw_input(struct mbuf **mp, int *offp, int proto)
{
	// One routine serves three slots of ip6_inputsw, so the protocol number is passed along for
	// the receiver to tell them apart. The return value is the next header in either case.
	if (ipsec6_common_input != nullptr)
		return ipsec6_common_input(mp, offp, proto);
	return rip6_input(mp, offp, proto);
}
void *
ah6_ctlinput_wrapper(int cmd, const struct sockaddr *sa, void *d)
{
	// Without IPsec there is nothing to notify, so the result is null and the control message is
	// dropped. esp6_ctlinput_wrapper follows the same rule.
	return ah6_ctlinput != nullptr ? ah6_ctlinput(cmd, sa, d) : nullptr;
}
void *
esp6_ctlinput_wrapper(int cmd, const struct sockaddr *sa, void *d)
{
	return esp6_ctlinput != nullptr ? esp6_ctlinput(cmd, sa, d) : nullptr;
}

int
in6_rtattach(void **head, int off)
{
	// The offset comes from inet6domain as 64 bits, which is the 8 bytes that precede the address
	// in a sockaddr_in6. The tree therefore compares from the address on and ignores length,
	// family, port and flow label.
	return rt_inithead(head, off);
}

const void *
sockaddr_in6_const_addr(const struct sockaddr *sa, socklen_t *slenp)
{
	// The length is optional: a caller that wants only the pointer passes null. When asked for, it
	// is the 16 bytes of the address and not the size of the whole sockaddr.
	if (slenp != nullptr)
		*slenp = sizeof(struct in6_addr);
	// Byte 8 is where sin6_addr starts: one byte of length, one of family, two of port and four of
	// flow information come first. sockaddr_in6_cmp relies on the same layout.
	return (const char *)sa + 8;
}

void *
sockaddr_in6_addr(struct sockaddr *sa, socklen_t *slenp)
{
	// The cast is sound because the caller's sockaddr was not const to begin with; the const
	// version only does the arithmetic.
	return const_cast<void *>(sockaddr_in6_const_addr(sa, slenp));
}

int
sockaddr_in6_cmp(const struct sockaddr *a, const struct sockaddr *b)
{
	// Compares the 16 address bytes alone, so two names that differ in port, flow label or scope
	// field count as equal. As the bytes are in network order, the sign also gives numeric order.
	return memcmp((const char *)a + 8, (const char *)b + 8, 16);
}

// A scoped address leaves the kernel with its zone in the scope field.
struct sockaddr *
sockaddr_in6_externalize(struct sockaddr *dst, socklen_t len, const struct sockaddr *src)
{
	// Works on a copy, because recovering the scope rewrites the address and the source may be a
	// live kernel record.
	struct sockaddr_in6 s = *(const struct sockaddr_in6 *)src;
	if (sa6_recoverscope(&s) != 0)
		return nullptr;
	// A short buffer gets a truncated name and no error. With len 24, for example, the whole
	// address fits but the scope field, the last 4 of 28 bytes, is cut off. If the scope can't be
	// recovered, dst is left untouched.
	memcpy(dst, &s, len < sizeof(s) ? len : sizeof(s));
	return dst;
}

} // namespace

// Runs parallel to inet6sw: slot n here is the input routine of entry n there. Next header 17, for
// instance, gives ip6_protox[17] = 1, and slot 1 is udp6_input. Slot 0 is null because entry 0
// only carries the family's init and timer hooks.
int (*const ip6_inputsw[])(struct mbuf **, int *, int) = {
	nullptr, udp6_input, tcp6_input, rip6_input, icmp6_input, dest6_input, route6_input,
	frag6_input, ipsec6_or_raw_input, ipsec6_or_raw_input, ipsec6_or_raw_input, encap6_input, encap6_input, pim6_or_raw_input, rip6_input,
};

// The order matters. Entry 0 and entry 12 both carry IPPROTO_IPV6, and ip6_init lets the later one
// win. An entry added or moved here needs the same change in ip6_inputsw. The last entry, with
// protocol 0, is the raw wildcard and gets no slot of its own in ip6_protox.
const struct protosw inet6sw[] = {
	{0, &inet6domain, IPPROTO_IPV6, 0, nullptr, nullptr, nullptr, nullptr, nullptr, ip6_init,
	    frag6_fasttimo, ip6_slowtimo, frag6_drainstub},
	{SOCK_DGRAM, &inet6domain, IPPROTO_UDP, PR_ATOMIC | PR_ADDR | PR_PURGEIF,
	    ip6_generic_input, nullptr, udp6_ctlinput, udp6_ctloutput, udp6_usrreq_wrapper,
	    udp6_init, nullptr, nullptr, nullptr},
	{SOCK_STREAM, &inet6domain, IPPROTO_TCP,
	    PR_CONNREQUIRED | PR_WANTRCVD | PR_LISTEN | PR_ABRTACPTDIS | PR_PURGEIF,
	    ip6_generic_input, nullptr, tcp6_ctlinput_wrapper, tcp_ctloutput_wrapper,
	    tcp_usrreq_wrapper, tcp6_init, nullptr, nullptr, nullptr},
	{SOCK_RAW, &inet6domain, IPPROTO_RAW, PR_ATOMIC | PR_ADDR | PR_PURGEIF, ip6_generic_input,
	    rip6_output, rip6_ctlinput, rip6_ctloutput, rip6_usrreq_wrapper, nullptr, nullptr,
	    nullptr, nullptr},
	{SOCK_RAW, &inet6domain, IPPROTO_ICMPV6, PR_ATOMIC | PR_ADDR | PR_LASTHDR,
	    ip6_generic_input, rip6_output, rip6_ctlinput, icmp6_ctloutput, rip6_usrreq_wrapper,
	    icmp6_init, nullptr, nullptr, nullptr},
	{SOCK_RAW, &inet6domain, IPPROTO_DSTOPTS, PR_ATOMIC | PR_ADDR, ip6_generic_input, nullptr,
	    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
	{SOCK_RAW, &inet6domain, IPPROTO_ROUTING, PR_ATOMIC | PR_ADDR, ip6_generic_input, nullptr,
	    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
	{SOCK_RAW, &inet6domain, IPPROTO_FRAGMENT, PR_ATOMIC | PR_ADDR, ip6_generic_input, nullptr,
	    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
	{SOCK_RAW, &inet6domain, 51, PR_ATOMIC | PR_ADDR, ip6_generic_input, rip6_output,
	    ah6_ctlinput_wrapper, rip6_ctloutput, rip6_usrreq_wrapper, nullptr, nullptr, nullptr, nullptr},
	{SOCK_RAW, &inet6domain, 50, PR_ATOMIC | PR_ADDR, ip6_generic_input, rip6_output,
	    esp6_ctlinput_wrapper, rip6_ctloutput, rip6_usrreq_wrapper, nullptr, nullptr, nullptr, nullptr},
	{SOCK_RAW, &inet6domain, 108, PR_ATOMIC | PR_ADDR, ip6_generic_input, rip6_output, nullptr,
	    rip6_ctloutput, rip6_usrreq_wrapper, nullptr, nullptr, nullptr, nullptr},
	{SOCK_RAW, &inet6domain, IPPROTO_IPV4, PR_ATOMIC | PR_ADDR | PR_LASTHDR, ip6_generic_input,
	    rip6_output, encap6_ctlinput_wrapper, rip6_ctloutput, rip6_usrreq_wrapper, nullptr, nullptr,
	    nullptr, nullptr},
	{SOCK_RAW, &inet6domain, IPPROTO_IPV6, PR_ATOMIC | PR_ADDR | PR_LASTHDR, ip6_generic_input,
	    rip6_output, encap6_ctlinput_wrapper, rip6_ctloutput, rip6_usrreq_wrapper, nullptr, nullptr,
	    nullptr, nullptr},
	{SOCK_RAW, &inet6domain, IPPROTO_PIM, PR_ATOMIC | PR_ADDR | PR_LASTHDR, ip6_generic_input,
	    rip6_output, nullptr, rip6_ctloutput, rip6_usrreq_wrapper, pim6_init, nullptr, nullptr,
	    nullptr},
	{SOCK_RAW, &inet6domain, 0, PR_ATOMIC | PR_ADDR | PR_LASTHDR, ip6_generic_input,
	    rip6_output, nullptr, rip6_ctloutput, rip6_usrreq_wrapper, rip6_init, nullptr, nullptr,
	    nullptr},
};
constexpr int NINET6SW = sizeof(inet6sw) / sizeof(inet6sw[0]);
// Catches an entry added to one table and not the other. Only the lengths are checked, so a
// swapped order would still compile and send packets to the wrong routine.
static_assert(NINET6SW == 15);
static_assert(sizeof(ip6_inputsw) / sizeof(ip6_inputsw[0]) == NINET6SW);

// The two switch pointers are the first entry and one past the last, so walks over the family stop
// before the second. The 64 is the bit offset that in6_rtattach receives.
struct domain inet6domain = {
	AF_INET6, "internet6", nullptr, nullptr, nullptr, inet6sw, &inet6sw[NINET6SW],
	in6_rtattach, 64, 60, in6_domifattach, in6_domifdetach, sockaddr_in6_const_addr,
	sockaddr_in6_addr, sockaddr_in6_cmp, sockaddr_in6_externalize,
	(const struct sockaddr *)&in6_any, {&ip6intrq, nullptr}, {}, {}, 8, 16, {}};
DOMAIN_DEFINE(inet6domain);

// An index outside the table is ignored and not reported, so a bad one costs a lost count and no
// stray write. ip6_stat_add and ip6_stat_set do the same.
void
ip6_statinc(u_int i)
{
	if (i < IP6_NSTATS)
		ip6stat[i]++;
}

void
ip6_stat_add(u_int i, uint64_t n)
{
	if (i < IP6_NSTATS)
		ip6stat[i] += n;
}

void
ip6_stat_set(u_int i, uint64_t v)
{
	if (i < IP6_NSTATS)
		ip6stat[i] = v;
}

uint64_t
ip6_stat_get(u_int i)
{
	// An unknown index reads as 0, which a caller can't tell from a counter that has not moved.
	return i < IP6_NSTATS ? ip6stat[i] : 0;
}

namespace {

int
sysctl_ip6_ports(SYSCTLFN_ARGS)
{
	// Hands over the addresses of the IPv6 bounds, so that the shared routine works on this
	// family's ports and leaves those of IPv4 alone.
	return sysctl_ip_ports_of(SYSCTLFN_CALL(rnode), &ip6_anonportmin, &ip6_anonportmax,
	    &ip6_lowportmin, &ip6_lowportmax);
}

int
sysctl_ip6_stats(SYSCTLFN_ARGS)
{
	// The counters are read-only as a block: an attempt to write fails before anything is looked
	// up.
	if (newp != nullptr)
		return EPERM;
	// The registered node was created with no data and size 0. A local copy is pointed at the
	// counters for this one lookup, and the registered node stays as it was.
	struct sysctlnode node = *rnode;
	node.sysctl_data = ip6stat;
	node.sysctl_size = sizeof(ip6stat);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

// Creates the parents first, since each later node is placed by the numeric path NET, INET6, IP6
// and needs that path to exist.
void
ip6_sysctl_setup(void)
{
	enum { NET = 4, INET6 = 24, IP6 = 41 };
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net", nullptr,
	    nullptr, 0, nullptr, 0, NET, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "inet6",
	    nullptr, nullptr, 0, nullptr, 0, NET, INET6, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "ip6", nullptr,
	    nullptr, 0, nullptr, 0, NET, INET6, IP6, CTL_EOL);
	static const struct {
		const char *name;
		int num;	// CTL_CREATE: numbered at creation
		int *var;
		bool rw;
	} ints[] = {
		{"forwarding", 1, &ip6_forwarding, true}, {"redirect", 2, &ip6_sendredirects, true},
		{"hlim", 3, &ip6_defhlim, true}, {"maxfragpackets", 9, &ip6_maxfragpackets, true},
		{"accept_rtadv", 12, &ip6_accept_rtadv, true},
		{"rtadv_maxroutes", 43, &ip6_rtadv_maxroutes, true},
		{"rtadv_numroutes", 44, &nd6_numroutes, false},
		{"keepfaith", 13, &ip6_keepfaith, true}, {"log_interval", 14, &ip6_log_interval, true},
		{"hdrnestlimit", 15, &ip6_hdrnestlimit, true}, {"dad_count", 16, &ip6_dad_count, true},
		{"auto_flowlabel", 17, &ip6_auto_flowlabel, true},
		{"defmcasthlim", 18, &ip6_defmcasthlim, true}, {"gifhlim", 19, &ip6_gif_hlim, true},
	};
	// Each row becomes one integer node that reads and writes the variable directly, with no
	// handler in between. The rw flag alone decides whether a write is allowed.
	for (const auto &t : ints)
		sysctl_createv(nullptr, 0, nullptr, nullptr,
		    CTLFLAG_PERMANENT | (t.rw ? CTLFLAG_READWRITE : CTLFLAG_READONLY), CTLTYPE_INT,
		    t.name, nullptr, nullptr, 0, t.var, 0, NET, INET6, IP6, t.num, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READONLY,
	    CTLTYPE_STRING, "pelu_version", nullptr, nullptr, 0, pelu_version, 0, NET, INET6, IP6,
	    20, CTL_EOL);
	// All of these are writable, so the rows carry no rw flag. Rows with CTL_CREATE have no fixed
	// number, and programs have to find them by name.
	static const struct {
		const char *name;
		int num;
		int *var;
	} more[] = {
		{"use_deprecated", 21, &ip6_use_deprecated}, {"rr_prune", 22, &ip6_rr_prune},
		{"v6only", 24, &ip6_v6only}, {"use_tempaddr", CTL_CREATE, &ip6_use_tempaddr},
		{"temppltime", CTL_CREATE, &ip6_temp_preferred_lifetime},
		{"tempvltime", CTL_CREATE, &ip6_temp_valid_lifetime}, {"maxfrags", 41, &ip6_maxfrags},
	};
	for (const auto &t : more)
		sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
		    CTLTYPE_INT, t.name, nullptr, nullptr, 0, t.var, 0, NET, INET6, IP6, t.num, CTL_EOL);
	static const struct {
		const char *name;
		int num;
		int *var;
	} ports[] = {{"anonportmin", 28, &ip6_anonportmin}, {"anonportmax", 29, &ip6_anonportmax},
		{"lowportmin", 30, &ip6_lowportmin}, {"lowportmax", 31, &ip6_lowportmax}};
	// Differs from the loops around it in naming a handler, so that reads and writes of the port
	// bounds pass through sysctl_ip6_ports.
	for (const auto &t : ports)
		sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
		    CTLTYPE_INT, t.name, nullptr, sysctl_ip6_ports, 0, t.var, 0, NET, INET6, IP6, t.num,
		    CTL_EOL);
	// Created without data or size; sysctl_ip6_stats supplies both at each read.
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "stats",
	    nullptr, sysctl_ip6_stats, 0, nullptr, 0, NET, INET6, IP6, 6, CTL_EOL);
	static const struct {
		const char *name;
		int num;
		int *var;
	} last[] = {
		{"use_defaultzone", 39, &ip6_use_defzone}, {"mcast_pmtu", CTL_CREATE, &ip6_mcast_pmtu},
		{"neighborgcthresh", CTL_CREATE, &ip6_neighborgcthresh},
		{"maxifprefixes", CTL_CREATE, &ip6_maxifprefixes},
		{"maxifdefrouters", CTL_CREATE, &ip6_maxifdefrouters},
		{"maxdynroutes", CTL_CREATE, &ip6_maxdynroutes},
	};
	for (const auto &t : last)
		sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
		    CTLTYPE_INT, t.name, nullptr, nullptr, 0, t.var, 0, NET, INET6, IP6, t.num, CTL_EOL);
}

} // namespace

// Builds the next-header index out of inet6sw and starts the parts the family depends on. It looks
// its own family up, so the domain must be linked in before this runs.
void
ip6_init(void)
{
	ip6_sysctl_setup();
	scope6_init();
	addrsel_policy_init();
	// The raw entry is the fallback for next headers nobody claims. Without it there would be no
	// valid value to fill the index with, hence the panic.
	const struct protosw *pr = pffindproto(AF_INET6, IPPROTO_RAW, SOCK_RAW);
	if (pr == nullptr)
		panic("ip6_init");
	// The raw entry sits at position 3, so all 256 slots start as 3 and unclaimed headers reach
	// rip6_input. This has to come before the loop, which overwrites the claimed slots.
	memset(ip6_protox, (int)(pr - inet6sw), sizeof(ip6_protox));
	// Later entries overwrite earlier ones. IPPROTO_IPV6 is first set to 0 by entry 0 and then to
	// 12 by the encapsulation entry; in the reverse order its slot would lead to the null routine.
	// Protocol 0 and IPPROTO_RAW are skipped and keep the fallback.
	for (pr = inet6domain.dom_protosw; pr < inet6domain.dom_protoswNPROTOSW; pr++)
		if (pr->pr_domain->dom_family == AF_INET6 && pr->pr_protocol != 0 &&
		    pr->pr_protocol != IPPROTO_RAW)
			ip6_protox[pr->pr_protocol] = (uint8_t)(pr - inet6sw);
	ip6intrq.ifq_maxlen = 256;
	frag6_init();
	// Gateway kernels: the flow cache's pool, nodes and table.
	if (ip6flow_poolinit != nullptr)
		ip6flow_poolinit();
	// Spreads the temporary addresses of nodes that started together.
	ip6_desync_factor = (int)(_arc4random() % 600);
	// Type and key identify the hook head to those who look it up by address family, so they are
	// set before it is registered.
	inet6_pfil_hook.ph_type = PFIL_TYPE_AF;
	inet6_pfil_hook.ph_key = (void *)(intptr_t)AF_INET6;
	const int error = pfil_head_register(&inet6_pfil_hook);
	// A failure here is not fatal: the warning is printed and the family comes up all the same.
	if (error != 0)
		printf("ip6_init: WARNING: unable to register pfil hook, error %d\n", error);
}
