#ifndef _NETINET6_SCOPE6_VAR_H_
#define _NETINET6_SCOPE6_VAR_H_

// Address scopes and zones: inside the kernel a link- or interface-local
// address carries its zone (the interface index) in its second 16-bit word.

#include "sys/types.h"
#include "netinet6/in6.h"

struct ifnet;

enum : int {
	IPV6_ADDR_SCOPE_NODELOCAL = 0x01,
	IPV6_ADDR_SCOPE_INTFACELOCAL = 0x01,
	IPV6_ADDR_SCOPE_LINKLOCAL = 0x02,
	IPV6_ADDR_SCOPE_SITELOCAL = 0x05,
	IPV6_ADDR_SCOPE_ORGLOCAL = 0x08,
	IPV6_ADDR_SCOPE_GLOBAL = 0x0e,
};

constexpr int SCOPE6_NZONES = 16;
// An interface's zone in each scope, by scope value.
struct scope6_zones {
	uint32_t s6z_list[SCOPE6_NZONES];
};
static_assert(sizeof(struct scope6_zones) == 64);

int	in6_addrscope(const struct in6_addr *);
int	in6_setzoneid(struct in6_addr *, uint32_t);
struct scope6_zones *scope6_ifattach(struct ifnet *);
void	scope6_ifdetach(struct scope6_zones *);
// Per-interface zone control; no request reaches these.
int	scope6_set(struct ifnet *, const uint32_t *);
int	scope6_get(const struct ifnet *, uint32_t *);
bool	in6_embedded_zone(const struct in6_addr *);
int	in6_setscope(struct in6_addr *, const struct ifnet *, uint32_t *);
int	in6_clearscope(struct in6_addr *);
uint32_t in6_addrscope_zone(const struct in6_addr *, const struct ifnet *);
uint32_t in6_getscopezone(const struct in6_addr *);
int	sa6_embedscope(struct sockaddr_in6 *, int);
int	sa6_recoverscope(struct sockaddr_in6 *);
void	scope6_init(void);
void	scope6_setdefault(struct ifnet *);
int	scope6_get_default(uint32_t *);
uint32_t scope6_addr2default(const struct in6_addr *);

void	ip6_forward(struct mbuf *, int);

#endif
