#ifndef _NETINET_UDP_H_
#define _NETINET_UDP_H_

// UDP: the header, the statistics and the protocol's entry points.

#include "sys/types.h"

struct mbuf;
struct socket;
struct sockopt;
struct lwp;
struct sockaddr;
struct ip_moptions;
struct inpcb;
struct inpcbtable;
struct ip;

struct udphdr {
	uint16_t uh_sport;
	uint16_t uh_dport;
	uint16_t uh_ulen;
	uint16_t uh_sum;
};
static_assert(sizeof(struct udphdr) == 8);

enum : u_int {
	UDP_STAT_IPACKETS, UDP_STAT_HDROPS, UDP_STAT_BADSUM, UDP_STAT_BADLEN, UDP_STAT_NOPORT,
	UDP_STAT_NOPORTBCAST, UDP_STAT_FULLSOCK, UDP_STAT_PCBHASHMISS, UDP_STAT_OPACKETS,
	UDP_NSTATS
};

// Options at the UDP level (set only).
enum : int {
	UDP_ENCAP = 100,
	UDP_RFC6056ALGO = 200,
};
// Values of UDP_ENCAP.
enum : int {
	UDP_ENCAP_ESPINUDP_NON_IKE = 1,
	UDP_ENCAP_ESPINUDP = 2,
};

extern int udpcksum, udp_do_loopback_cksum;
extern struct inpcbtable udbtable;
void	udp_init(void);
void	udp_input(struct mbuf *, ...);
void	*udp_ctlinput(int, const struct sockaddr *, void *);
int	udp_ctloutput(int, struct socket *, struct sockopt *);
// 0 when the received checksum is acceptable, -1 (counted) when not.
int	udp_input_checksum(int, struct mbuf *, const struct udphdr *, int, int);
int	udp_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *, struct lwp *);
// The requests of a UDP socket that do not depend on its family (and any
// request without a control block, pcb): answered with *done set, or left
// to the family with *done false.
int	udp_usrreq_common(struct socket *, const void *, int, struct mbuf *, struct mbuf *,
	    bool *);
// The "selected" node of a family's port-selection algorithm: reads its
// name, a written name sets *algo.
struct sysctlnode;
int	sysctl_rfc6056_select(const int *, u_int, void *, size_t *, const void *, size_t,
	    const int *, struct lwp *, const struct sysctlnode *, int *algo);
uint64_t udp_stat_get(u_int);

// Raw IPv4.
extern struct inpcbtable rawcbtable;
void	rip_init(void);
void	rip_input(struct mbuf *, ...);
int	rip_output(struct mbuf *, ...);
void	*rip_ctlinput(int, const struct sockaddr *, void *);
// Notify the raw PCBs connected to faddr from laddr whose protocol is 0 or
// proto; returns how many.
int	rip_pcbnotify(struct inpcbtable *, struct in_addr, struct in_addr, int, int,
	    void (*)(struct inpcb *, int));
int	rip_ctloutput(int, struct socket *, struct sockopt *);
int	rip_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *, struct lwp *);

// IP-level socket options shared by UDP and raw sockets.
int	ip_ctloutput(int, struct socket *, struct sockopt *);
void	ip_freemoptions(struct ip_moptions *);
struct mbuf *ip_savecontrol(struct inpcb *, struct mbuf **, struct ip *, struct mbuf *);

#endif
