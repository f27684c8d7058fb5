#ifndef _NETINET_IF_INARP_H_
#define _NETINET_IF_INARP_H_

// Address resolution for IPv4 over broadcast links.

#include "sys/types.h"
#include "sys/queue.h"
#include "netinet/in.h"

struct ifnet;
struct ifaddr;
struct mbuf;
struct rtentry;
struct rt_addrinfo;
struct sockaddr;

enum : int { ARPOP_REQUEST = 1, ARPOP_REPLY = 2, ARPOP_REVREQUEST = 3, ARPOP_REVREPLY = 4 };

// The one neighbour record hung on an ARP route's rt_llinfo.
struct llinfo_arp {
	LIST_ENTRY(llinfo_arp) la_list;
	struct rtentry *la_rt;
	struct mbuf *la_hold;
	long	la_asked;
};

// A lookup key: the last two bytes mark a proxy lookup of a published entry.
struct sockaddr_inarp {
	uint8_t	sin_len;
	sa_family_t sin_family;
	uint16_t sin_port;
	struct in_addr sin_addr;
	struct in_addr sin_srcaddr;
	uint16_t sin_tos;
	uint16_t sin_other;
};
static_assert(sizeof(struct sockaddr_inarp) == 16);
enum : uint16_t { SIN_PROXY = 1 };

enum {
	ARP_STAT_SNDTOTAL, ARP_STAT_SNDREPLY, ARP_STAT_SENDREQUEST, ARP_STAT_RCVTOTAL,
	ARP_STAT_RCVREQUEST, ARP_STAT_RCVREPLY, ARP_STAT_RCVMCAST, ARP_STAT_RCVBADPROTO,
	ARP_STAT_RCVBADLEN, ARP_STAT_RCVZEROTPA, ARP_STAT_RCVZEROSPA, ARP_STAT_RCVNOINT,
	ARP_STAT_RCVLOCALSHA, ARP_STAT_RCVBCASTSHA, ARP_STAT_RCVLOCALSPA, ARP_STAT_RCVOVERPERM,
	ARP_STAT_RCVOVERINT, ARP_STAT_RCVOVER, ARP_STAT_RCVLENCHG, ARP_STAT_DFRTOTAL,
	ARP_STAT_DFRSENT, ARP_STAT_DFRDROPPED, ARP_STAT_ALLOCFAIL, ARP_NSTATS
};
static_assert(ARP_NSTATS == 23);

extern uint64_t arpstat[ARP_NSTATS];
extern int arpt_prune, arpt_keep, arpt_down, arpt_refresh, arp_maxtries, useloopback;
extern int log_movements, log_permanent_modify, log_wrong_iface;
extern int arp_inuse, arp_allocated;

void	arp_init(void);
void	arp_ifinit(struct ifnet *, struct ifaddr *);
void	arp_rtrequest(int, struct rtentry *, const struct rt_addrinfo *);
// 1: the link address is in desten; 0: the packet was held or freed.
int	arpresolve(struct ifnet *, struct rtentry *, struct mbuf *, const struct sockaddr *,
	    uint8_t *);
void	arprequest(struct ifnet *, uint32_t, uint32_t, const void *);
void	arpintr(void *);
void	in_arpinput(struct mbuf *);
// The pass over all entries (the timer's callout runs it).
void	arptimer(void *);
void	arp_drainstub(void);
void	arp_fasttimo(void);
int	arpioctl(u_long, void *);
const char *lla_snprintf(const uint8_t *, int);
// Reverse ARP: frames Ethernet input hands over, and the boot-time query
// of our own address (0, or ENETUNREACH after 20 half-second waits).
void	revarpinput(struct mbuf *);
int	revarpwhoarewe(struct ifnet *, struct in_addr *, struct in_addr *);

// The debugger's "show arptab": every IPv4 route.
void	db_show_arptab(int32_t, bool, int32_t, const char *);

#endif
