#ifndef _NETINET6_IN6_PCB_H_
#define _NETINET6_IN6_PCB_H_

// IPv6 protocol control blocks: the endpoints of UDP and raw IPv6
// sockets, their tables, binding, connection and lookup.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/socketvar.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"

struct ip6_packet_opts;
struct ip6_mcast_opts;
struct lwp;

enum : int {
	IN6P_IPV6_V6ONLY = 0x8000,
	IN6P_PKTINFO = 0x10000,
	IN6P_HOPLIMIT = 0x20000,
	IN6P_HOPOPTS = 0x40000,
	IN6P_DSTOPTS = 0x80000,
	IN6P_RTHDR = 0x100000,
	IN6P_RTHDRDSTOPTS = 0x200000,
	IN6P_TCLASS = 0x400000,
	IN6P_HIGHPORT = 0x1000000,
	IN6P_LOWPORT = 0x2000000,
	IN6P_ANONPORT = 0x4000000,
	IN6P_FAITH = 0x8000000,
	IN6P_RFC2292 = 0x40000000,
	IN6P_MTU = (int)0x80000000,
	IN6P_CONTROLOPTS = (int)0xc07f0000,
};

struct in6pcbtable;

struct inpcbpolicy;

struct in6pcb {
	TAILQ_ENTRY(in6pcb) in6p_queue;
	int	in6p_af;
	int	in6p_state;	// 0 attached, 1 bound, 2 connected
	struct socket *in6p_socket;
	struct in6pcbtable *in6p_table;
	struct route_cache in6p_route;
	uint16_t in6p_fport, in6p_lport;
	uint32_t in6p_flowinfo;
	int	in6p_flags;
	int	in6p_hops;
	struct ip6_hdr in6p_ip6;	// template: next header, hop limit, addresses
	struct mbuf *in6p_inputopts;
	struct ip6_packet_opts *in6p_outputopts;
	struct ip6_mcast_opts *in6p_moptions;
	uint32_t in6p_icmp6filt[8];
	int	in6p_cksum;
	void	*in6p_ppcb;	// the protocol's block (TCP's tcpcb)
	int	in6p_errormtu;	// a path MTU learnt from an error
	int	in6p_portalgo;	// port-selection algorithm; 0xffff: the family's
	struct inpcbpolicy *in6p_sp;	// the socket's own IPsec policies, when IPsec is in
};
#define in6p_laddr	in6p_ip6.ip6_src
#define in6p_faddr	in6p_ip6.ip6_dst

TAILQ_HEAD(in6pcbqueue, in6pcb);

struct in6pcbtable {
	struct in6pcbqueue t_queue;
	uint32_t t_lastport, t_lastlow;
};

inline struct in6pcb *
sotoin6pcb(const struct socket *so)
{
	return (struct in6pcb *)so->so_pcb;
}

// The IPv6 default port-selection algorithm (index), and a socket's own.
extern int inet6_rfc6056algo;
int	in6_rfc6056_algo_index_select(struct in6pcb *, int);
void	in6_pcbinit(struct in6pcbtable *);
int	in6_pcballoc(struct socket *, struct in6pcbtable *);
int	in6_pcbbind(struct in6pcb *, struct sockaddr_in6 *, struct lwp *);
int	in6_pcbconnect(struct in6pcb *, struct sockaddr_in6 *, struct lwp *);
void	in6_pcbdisconnect(struct in6pcb *);
void	in6_pcbdetach(struct in6pcb *);
void	in6_setsockaddr(struct in6pcb *, struct sockaddr_in6 *);
int	sysctl_in6pcblist(const int *, u_int, void *, size_t *, const void *, size_t, const int *,
	    struct lwp *, const struct sysctlnode *);
void	in6_pcblist_setup(int, const char *, struct in6pcbtable *);
void	in6_setpeeraddr(struct in6pcb *, struct sockaddr_in6 *);
// Without a PCB, a given vestige record is filled from TCP's vestigial
// TIME-WAIT entries when the table is TCP's (its valid bit tells).
struct vestigial_inpcb;
struct in6pcb *in6_pcblookup_connect(struct in6pcbtable *, const struct in6_addr *, u_int,
	    const struct in6_addr *, u_int, struct vestigial_inpcb * = nullptr);
// The block holding (laddr, lport) with the fewest wildcards (none
// unless wildcard is set), a dual socket's mapped bindings included; when
// a vestige fits better, it fills the record and null is returned.
struct in6pcb *in6_pcblookup_port(struct in6pcbtable *, const struct in6_addr *, u_int, int,
	    struct vestigial_inpcb *);
// The IPv6 table of TCP or UDP, whose dual sockets bind IPv4 ports too.
struct in6pcbtable *in6_pcbtable_of(int);
// With faith set only translator blocks (IN6P_FAITH) are taken: traffic to
// a faith prefix is for the relay alone.
struct in6pcb *in6_pcblookup_bind(struct in6pcbtable *, const struct in6_addr *, u_int,
	    bool faith = false);
void	in6_pcbnotify(struct in6pcbtable *, const struct sockaddr_in6 *, u_int, int,
	    void (*)(struct in6pcb *, int));
int	in6_pcbnotify(struct in6pcbtable *, const struct sockaddr_in6 *, u_int,
	    const struct sockaddr_in6 *, u_int, int, void *, void (*)(struct in6pcb *, int));
void	in6_rtchange(struct in6pcb *, int);
struct rtentry *in6_pcbrtentry(struct in6pcb *);
// The route seems bad: tell the routing socket, delete it if a redirect
// made it, and look up anew.
void	in6_losing(struct in6pcb *);
// An interface going away: multicast options naming it forget it and its
// group memberships are left (purgeif0, first); cached routes through it
// are dropped (purgeif).
// The IPv6 tables of UDP and raw sockets.
extern struct in6pcbtable udb6table, raw6cbtable;
void	in6_pcbpurgeif0(struct in6pcbtable *, struct ifnet *);
void	in6_pcbpurgeif(struct in6pcbtable *, struct ifnet *);
// Source selection: the packet information's address, a bound laddr,
// else the best of the node's addresses for the destination; *ifpp gets
// the outgoing interface. With multicast options, a group is reached
// through their interface.
int	in6_selectsrc(const struct sockaddr_in6 *, struct ip6_packet_opts *, struct in6_addr *,
	    const struct ip6_mcast_opts * = nullptr, const struct in6_addr *laddr = nullptr,
	    struct ifnet **ifpp = nullptr);

// An address-selection policy: the ioctl and sysctl record.
struct addrsel_policy {
	struct sockaddr_in6 addr;
	struct sockaddr_in6 addrmask;
	int32_t	preced;
	int32_t	label;	// ADDR_LABEL_NOTAPP: none
	uint64_t use;
};
static_assert(sizeof(struct addrsel_policy) == 72);
static_assert(__builtin_offsetof(struct addrsel_policy, preced) == 56);
static_assert(__builtin_offsetof(struct addrsel_policy, use) == 64);
constexpr int32_t ADDR_LABEL_NOTAPP = -1;
enum : u_long {
	IN6IOC_ADD_POLICY = 0x8048756c,
	IN6IOC_DEL_POLICY = 0x8048756d,
};
struct lwp;
void	addrsel_policy_init(void);
const struct addrsel_policy *lookup_addrsel_policy(const struct in6_addr *);
int	in6_src_ioctl(u_long, void *);
// Lists the table; a null lwp copies to kernel memory.
int	in6_src_sysctl(void *, size_t *, const void *, size_t, struct lwp *);
struct in6_ifaddr;
bool	in6_is_addr_deprecated(const struct in6_ifaddr *);
int	in6_matchlen(const struct in6_addr *, const struct in6_addr *);
int	in6_selecthlim(struct in6pcb *, struct ifnet *);

#endif
