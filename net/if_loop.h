#ifndef _NET_IF_LOOP_H_
#define _NET_IF_LOOP_H_

#include "sys/types.h"

struct ifnet;
struct mbuf;
struct sockaddr;
struct rtentry;

enum : unsigned {
	LOMTU = 33192,
	LOMTU_MAX = 65960,
};
enum : int {
	NETISR_IP = 2,
	NETISR_IPV6 = 24,
	NETISR_ARP = 28,
};

extern struct ifnet *lo0ifp;
extern int udp_do_loopback_cksum, tcp_do_loopback_cksum, ip_do_loopback_cksum;

void	loopattach(int);
int	looutput(struct ifnet *, struct mbuf *, const struct sockaddr *, struct rtentry *);
int	loioctl(struct ifnet *, u_long, void *);
// Completes the deferred checksums of a looped packet. The stand-in here
// does nothing; IPv4 and IPv6 replace it with a strong definition that
// calls their checksum routines.
void	looutput_undefer(struct mbuf *, int);

#endif
