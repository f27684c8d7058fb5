#ifndef _NETINET_IN_PCB_H_
#define _NETINET_IN_PCB_H_

// IPv4 protocol control blocks: the endpoints of UDP and raw sockets,
// their tables, binding, connection and lookup.

#include "sys/types.h"
#include "sys/queue.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "sys/socketvar.h"

struct socket;
struct mbuf;
struct lwp;

enum : int {
	KAUTH_REQ_NETWORK_BIND_PORT = 13,
	KAUTH_REQ_NETWORK_BIND_PRIVPORT = 14,
};

enum : int {
	INP_ATTACHED = 0,
	INP_BOUND = 1,
	INP_CONNECTED = 2,
};

enum : int {
	INP_RECVOPTS = 0x0001,
	INP_RECVRETOPTS = 0x0002,
	INP_RECVDSTADDR = 0x0004,
	INP_HDRINCL = 0x0008,
	INP_HIGHPORT = 0x0010,
	INP_LOWPORT = 0x0020,
	INP_ANONPORT = 0x0040,
	INP_RECVIF = 0x0080,
	INP_MTUDISC = 0x0100,
	INP_NOHEADER = 0x0400,
	INP_RECVTTL = 0x0800,
	INP_ESPINUDP = 0x1000,		// ESP in UDP, plain
	INP_ESPINUDP_NON_IKE = 0x2000,	// ESP in UDP behind an 8-byte zero marker
};

struct inpcbtable;
struct tcp_hooks;
struct vestigial_inpcb;
struct inpcbpolicy;

struct inpcb {
	LIST_ENTRY(inpcb) inp_hash;
	LIST_ENTRY(inpcb) inp_lhash;
	TAILQ_ENTRY(inpcb) inp_queue;
	int	inp_af;
	int	inp_state;
	struct socket *inp_socket;
	struct inpcbtable *inp_table;
	struct route_cache inp_route;
	uint16_t inp_fport, inp_lport;
	struct in_addr inp_faddr, inp_laddr;
	int	inp_flags;
	struct ip inp_ip;		// header template: TOS and TTL
	struct mbuf *inp_options;
	struct ip_moptions *inp_moptions;
	int	inp_errormtu;
	uint8_t	inp_ip_minttl;
	void	*inp_ppcb;
	int	inp_portalgo;		// port-selection algorithm; 0xffff: the family's
	struct inpcbpolicy *inp_sp;	// the socket's own IPsec policies, when IPsec is in
};

TAILQ_HEAD(inpcbqueue, inpcb);
LIST_HEAD(inpcbhead, inpcb);

struct inpcbtable {
	struct inpcbqueue inpt_queue;
	struct inpcbhead *inpt_porthashtbl;
	struct inpcbhead *inpt_bindhashtbl;
	struct inpcbhead *inpt_connecthashtbl;
	u_long	inpt_porthash, inpt_bindhash, inpt_connecthash;
	uint32_t inpt_lastport;
	uint32_t inpt_lastlow, inpt_lasthigh;
	// Set while TCP's vestigial TIME-WAIT table holds entries.
	const struct tcp_hooks *inpt_vestige;
};

inline struct inpcb *
sotoinpcb(const struct socket *so)
{
	return (struct inpcb *)so->so_pcb;
}

void	in_pcbinit(struct inpcbtable *, int, int);
int	in_pcballoc(struct socket *, void *);
int	in_pcbbind(void *, struct sockaddr_in *, struct lwp *);
int	in_pcbconnect(void *, struct sockaddr_in *, struct lwp *);
void	in_pcbdisconnect(void *);
void	in_pcbdetach(void *);
void	in_pcbstate(struct inpcb *, int);
void	in_setsockaddr(struct inpcb *, struct sockaddr_in *);
void	in_setpeeraddr(struct inpcb *, struct sockaddr_in *);
struct inpcb *in_pcblookup_port(struct inpcbtable *, struct in_addr, u_int, int);
// Without a PCB, a given vestige record is filled from the table's
// vestigial TIME-WAIT entries (its valid bit tells).
struct inpcb *in_pcblookup_connect(struct inpcbtable *, struct in_addr, u_int, struct in_addr,
	    u_int, struct vestigial_inpcb * = nullptr);
struct inpcb *in_pcblookup_bind(struct inpcbtable *, struct in_addr, u_int);
int	in_pcbnotify(struct inpcbtable *, struct in_addr, u_int, struct in_addr, u_int, int,
	    void (*)(struct inpcb *, int));
void	in_pcbnotifyall(struct inpcbtable *, struct in_addr, int, void (*)(struct inpcb *, int));
// An interface going away: multicast options naming it forget it, and
// its group memberships are left.
void	in_pcbpurgeif0(struct inpcbtable *, struct ifnet *);
void	in_pcbpurgeif(struct inpcbtable *, struct ifnet *);
// A route changed (a redirect): drop the cached one, the next output
// looks it up again. The error is not used.
void	in_rtchange(struct inpcb *, int);
// The route seems bad (the transport keeps retransmitting): tell the
// routing socket, delete it if a redirect made it, and look up anew.
void	in_losing(struct inpcb *);
struct rtentry *in_pcbrtentry(struct inpcb *);
struct in_ifaddr *in_selectsrc(struct sockaddr_in *, struct route_cache *, int,
	    struct ip_moptions *, int *);
// Port-selection algorithms by index, and the IPv4 default.
enum : int { RFC6056_NALGOS = 6 };
extern const char *const rfc6056_algos[RFC6056_NALGOS];
extern int inet4_rfc6056algo;
extern struct pool inpcb_pool;
extern int in_pcbnotifymiss;
struct sysctlnode;
struct lwp;
// The port-range nodes' handler (IPv4) and its core for a family's four variables.
int	sysctl_net_inet_ip_ports(const int *, u_int, void *, size_t *, const void *, size_t,
	    const int *, struct lwp *, const struct sysctlnode *);
int	sysctl_ip_ports_of(const int *, u_int, void *, size_t *, const void *, size_t,
	    const int *, struct lwp *, const struct sysctlnode *, int *, int *, int *, int *);
// The ephemeral port chosen for a PCB of the table, in host order.
int	portalgo_randport(uint16_t *, struct inpcb *, struct lwp *);
// What the port-selection algorithms need of a PCB of either family: the
// resolved algorithm, the range and the table's last port of it, both
// ends as raw addresses, and whether a port (network order) is taken.
struct portalgo_pcb {
	int	family;		// AF_INET or AF_INET6
	int	socktype;
	int	algo;
	int	range;		// 0 low, 1 anonymous
	uint32_t lo, hi;
	uint32_t *last;
	const void *laddr, *faddr;
	u_int	alen;
	uint16_t fport;
	bool	complete;	// both foreign ends known
	bool	(*in_use)(void *, uint16_t);
	void	*arg;
};
int	portalgo_pick(uint16_t *, const struct portalgo_pcb *);
// The pcblist node of a table: net.inet.<protocol>.pcblist, the table as
// the node's data.
struct sysctlnode;
struct kinfo_pcb;
// What a connection listing shows of one block, whatever its family.
struct pcblist_view {
	int	af;
	struct socket *so;
	void	*ppcb;
	int	flags;
	int	state;
};
// A family's table as the listing walks it: the first and next blocks,
// what each shows, and its addresses written into the record.
struct pcblist_family {
	int	family;
	void	*(*first)(void *);
	void	*(*next)(void *);
	void	(*view)(void *, struct pcblist_view *);
	void	(*addrs)(void *, struct kinfo_pcb *);
};
int	pcblist_sysctl(const struct pcblist_family *, const int *, u_int, void *, size_t *,
	    const void *, size_t, const int *, struct lwp *, const struct sysctlnode *);
int	sysctl_inpcblist(const int *, u_int, void *, size_t *, const void *, size_t, const int *,
	    struct lwp *, const struct sysctlnode *);
// The names of the port-selection algorithms, one string (the
// net.inet.udp.rfc6056.available node; IPv6 has a twin).
int	sysctl_rfc6056_available(const int *, u_int, void *, size_t *, const void *, size_t,
	    const int *, struct lwp *, const struct sysctlnode *);
// A socket's own algorithm: 0-5, or 0xffff for the family default.
int	rfc6056_algo_index_select(struct inpcb *, int);

#endif
