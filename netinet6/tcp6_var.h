#ifndef _NETINET6_TCP6_VAR_H_
#define _NETINET6_TCP6_VAR_H_

// TCP over IPv6: the IPv6 connection table and what the family-neutral
// TCP code asks of the IPv6 side (lookups, the path, sending a segment,
// the PCB of a connection accepted from the SYN cache).

#include "sys/types.h"
#include "netinet/tcp.h"

struct mbuf;
struct socket;
struct sockopt;
struct sockaddr;
struct sockaddr_in6;
struct in6_addr;
struct in6pcb;
struct in6pcbtable;
struct ifnet;
struct lwp;
struct tcpcb;
struct ip6_hdr;

extern struct in6pcbtable tcb6table;

void	tcp6_init(void);
int	tcp6_input(struct mbuf **, int *, int);
void	*tcp6_ctlinput(int, const struct sockaddr *, void *);
void	tcp6_notify(struct in6pcb *, int);
int	tcp6_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *,
	    struct lwp *);
// The connection of a segment (exact match, else the best listener);
// *hashmiss is set when the exact match failed. A given vestige record
// is filled when a closed connection's vestige holds the 4-tuple (no
// listener is looked for then).
struct vestigial_inpcb;
struct in6pcb *tcp6_pcblookup(const struct ip6_hdr *, uint16_t, uint16_t, bool *,
	    struct vestigial_inpcb * = nullptr);
// The same for an IPv4 segment that no IPv4 socket takes: a dual socket
// connected through mapped addresses, else a dual listener of the port.
struct in_addr;
struct in6pcb *tcp6_pcblookup_mapped(struct in_addr, uint16_t, struct in_addr, uint16_t, bool *);
// The MTU towards the connection's peer (0: unknown) and the interface
// packets take, when known.
u_long	tcp6_pathmtu(struct in6pcb *, struct ifnet **);
// Sends a segment behind a 40-byte IPv6 header whose addresses and next
// header are set: version, flow, hop limit, length and the deferred TCP
// checksum are filled here. The PCB gives options, route and socket;
// without one a route cache may be given, whose interface sets the hop
// limit.
struct route_cache;
int	tcp6_transmit(struct mbuf *, struct in6pcb *, int, struct route_cache * = nullptr);
// The PCB of a socket made by the SYN cache: bound to dst, connected
// to src (IPv6, or IPv4 as mapped addresses), taking over the route of
// an IPv6 peer; 0 or an error.
int	tcp6_syn_accept(struct socket *, const struct sockaddr *, const struct sockaddr *,
	    struct route_cache *);
int	tcp6_ctloutput_ip6(int, struct socket *, struct sockopt *);
// The sum of a received segment over the pseudo-header: 0 when right.
int	tcp6_cksum(struct mbuf *, int, int);
bool	tcp6_localaddr(const struct in6_addr *);
void	tcp6_drain(void);
// IPv4 errors for dual sockets connected through mapped addresses: the
// connection of the quoted segment (peer, peer port, our address, our
// port), and the notify routine run on it, or on every such connection
// to the peer when the peer port is 0; how many were notified.
struct tcpcb *tcp6_mapped_tcpcb(struct in_addr, uint16_t, struct in_addr, uint16_t);
int	tcp6_notify_mapped(struct in_addr, uint16_t, struct in_addr, uint16_t, int);
// The path MTU towards an address fell: its connections, native or
// through the mapped form, send again in segments that fit.
void	tcp6_mtudisc_callback(struct in6_addr *);
// The receive control data a socket asked for, kept from its latest
// segment.
void	tcp6_savecontrol(struct in6pcb *, struct mbuf *);
// Data or an acknowledgement moved the connection: its neighbour is
// reachable.
void	tcp6_nud_hint(struct tcpcb *);

#endif
