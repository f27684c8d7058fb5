// Rule functions a program names by resolving them: the group maps.

#ifndef DIST_IPF_NETINET_IP_FIL_FUNC_H
#define DIST_IPF_NETINET_IP_FIL_FUNC_H

#include "dist/ipf/netinet/ip_fil.h"

typedef int (*ipfuncinit_t)(struct frentry *);

// The record of the resolve command: a function and its initialiser as
// 32-bit words, which kernel text addresses fit.
struct ipfunc_resolve {
	char ipfu_name[32];
	uint32_t ipfu_addr;
	uint32_t ipfu_init;
};
static_assert(sizeof(struct ipfunc_resolve) == 40);
static_assert(offsetof(struct ipfunc_resolve, ipfu_addr) == 32);

int	fr_resolvefunc(void *);
int	fr_rulefunc(struct frentry *, uint32_t, bool);
int	fr_grpmapinit(struct frentry *);
struct frentry *fr_srcgrpmap(struct fr_info *, uint32_t *);
struct frentry *fr_dstgrpmap(struct fr_info *, uint32_t *);
uint32_t fr_funcword(ipfunc_t);

#endif
