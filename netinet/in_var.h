#ifndef _NETINET_IN_VAR_H_
#define _NETINET_IN_VAR_H_

// IPv4 interface addresses and the questions asked of them.

#include "sys/types.h"
#include "sys/queue.h"
#include "net/if.h"
#include "netinet/in.h"

struct lwp;
struct pfil_head;

struct in_ifaddr {
	struct ifaddr ia_ifa;
	uint32_t ia_net;
	uint32_t ia_netmask;
	uint32_t ia_subnet;
	uint32_t ia_subnetmask;
	uint32_t ia_netbroadcast;
	LIST_ENTRY(in_ifaddr) ia_hash;
	TAILQ_ENTRY(in_ifaddr) ia_list;
	struct sockaddr_in ia_addr;
	struct sockaddr_in ia_dstaddr;
	struct sockaddr_in ia_sockmask;
	LIST_HEAD(, in_multi) ia_multiaddrs;
	struct in_multi *ia_allhosts;
	uint16_t ia_idsalt;
};
#define ia_ifp		ia_ifa.ifa_ifp
#define ia_flags	ia_ifa.ifa_flags
#define ia_broadaddr	ia_dstaddr

// The records of the address requests (user layouts).
struct in_aliasreq {
	char	ifra_name[IFNAMSIZ];
	struct sockaddr_in ifra_addr;
	struct sockaddr_in ifra_dstaddr;
	struct sockaddr_in ifra_mask;
};
#define ifra_broadaddr ifra_dstaddr
static_assert(sizeof(struct in_aliasreq) == 64);

enum : u_long {
	SIOCSIFADDR = 0x8090690c,
	SIOCSIFBRDADDR = 0x80906913,
	SIOCSIFNETMASK = 0x80906916,
	SIOCDIFADDR = 0x80906919,
	SIOCAIFADDR = 0x8040691a,
	SIOCGIFALIAS = 0xc040691b,
	SIOCGIFADDR = 0xc0906921,
	SIOCGIFDSTADDR = 0xc0906922,
	SIOCGIFBRDADDR = 0xc0906923,
	SIOCGIFNETMASK = 0xc0906925,
};

struct in_multi {
	LIST_ENTRY(in_multi) inm_list;
	void	*inm_rti;
	struct ifnet *inm_ifp;
	struct in_addr inm_addr;
	u_int	inm_refcount;
	u_int	inm_timer;
	u_int	inm_state;
};

TAILQ_HEAD(in_ifaddrhead_t, in_ifaddr);
LIST_HEAD(in_ifaddrhashhead, in_ifaddr);
LIST_HEAD(in_multihashhead, in_multi);
extern struct in_ifaddrhead_t in_ifaddrhead;
extern struct in_ifaddrhashhead *in_ifaddrhashtbl;
extern struct in_multihashhead *in_multihashtbl;
extern u_long in_multihash_mask;
extern int in_multientries;
// Multicast membership records come from their own pool.
extern struct pool inmulti_pool;
extern u_long in_maxmtu;
// Filter hooks on every IPv4 packet in and out (key AF_INET).
extern struct pfil_head inet_pfil_hook;
enum : u_int { IN_IFADDR_HASH_SIZE = 509 };

inline struct in_ifaddr *
ifatoia(struct ifaddr *ifa)
{
	return (struct in_ifaddr *)ifa;
}

void	in_init_tables(void);
int	in_control(struct socket *, u_long, void *, struct ifnet *, struct lwp *);
int	in_ifinit(struct ifnet *, struct in_ifaddr *, const struct sockaddr_in *, int);
void	in_ifscrub(struct ifnet *, struct in_ifaddr *);
void	in_purgeaddr(struct ifaddr *);
void	in_purgeif(struct ifnet *);
int	in_localaddr(struct in_addr);
int	in_canforward(struct in_addr);
int	in_broadcast(struct in_addr, struct ifnet *);
void	in_len2mask(struct in_addr *, u_int);
void	in_socktrim(struct sockaddr_in *);
const char *in_fmtaddr(struct in_addr);
void	in_setmaxmtu(void);
struct in_multi *in_addmulti(struct in_addr *, struct ifnet *);
void	in_delmulti(struct in_multi *);
struct in_multi *in_lookup_multi(struct in_addr, struct ifnet *);
// The record holding exactly this address, or none.
struct in_ifaddr *in_findaddr(struct in_addr);
// The first IPv4 record of an interface, or none.
struct in_ifaddr *in_ifp_first(struct ifnet *);
// The record holding this address on this interface, or none.
struct in_ifaddr *in_find_on_ifp(struct ifnet *, uint32_t);

#endif
