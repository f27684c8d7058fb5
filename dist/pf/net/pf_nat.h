/*
 * Declares the translation layer, in which each header change repairs its checksums by the
 * difference between old and new words. pf_get_translation finds a rule through
 * pf_match_translation and has pf_get_sport or pf_map_addr pick the address, while the pf_change
 * functions write it into a packet. The functions that return int give 0 for success and 1 for
 * failure.
 */
#ifndef _DIST_PF_NET_PF_NAT_H_
#define _DIST_PF_NET_PF_NAT_H_

// Address translation: the translation-rule lookup, pool address choice,
// the source-port search, the pool hash, address arithmetic and the
// incremental checksum rewriting every header change goes through.

#include "dist/pf/net/pfvar.h"

struct pf_src_node;

// The low four bits hold one pool type, and PF_POOL_STICKYADDR is a separate bit above them.
// Options of 0x24 mean sticky round robin: masked with 0x0f they give 4.
enum : uint8_t {
	PF_POOL_NONE = 0,
	PF_POOL_BITMASK = 1,
	PF_POOL_RANDOM = 2,
	PF_POOL_SRCHASH = 3,
	PF_POOL_ROUNDROBIN = 4,
	PF_POOL_TYPEMASK = 0x0f,
	PF_POOL_STICKYADDR = 0x20,
};

// pf_map_addr casts a rule's stored pool key to this type, so it must remain four plain words.
struct pf_poolhashkey {
	uint32_t key32[4];
};

// Takes the checksum, the old word, the new word and the UDP flag, in that order; swapping old and
// new gives a wrong checksum.
uint16_t pf_cksum_fixup(uint16_t, uint16_t, uint16_t, uint8_t);
void	pf_change_ap(union pf_addr *, uint16_t *, uint16_t *, uint16_t *, const union pf_addr *,
	    uint16_t, uint8_t, uint8_t);
void	pf_change_a(void *, uint16_t *, uint32_t, uint8_t);
void	pf_change_a6(union pf_addr *, uint16_t *, const union pf_addr *, uint8_t);
void	pf_change_icmp(union pf_addr *, uint16_t *, union pf_addr *, const union pf_addr *, uint16_t,
	    uint16_t *, uint16_t *, uint16_t *, uint16_t *, uint8_t, uint8_t);
void	pf_hash(const union pf_addr *, union pf_addr *, const struct pf_poolhashkey *, uint8_t);
void	pf_poolmask(union pf_addr *, const union pf_addr *, const union pf_addr *,
	    const union pf_addr *, uint8_t);
void	pf_addr_inc(union pf_addr *, uint8_t);
int	pf_map_addr(uint8_t, struct pf_rule *, const union pf_addr *, union pf_addr *,
	    union pf_addr *, struct pf_src_node **);
int	pf_get_sport(uint8_t, uint8_t, struct pf_rule *, const union pf_addr *, const union pf_addr *,
	    uint16_t, union pf_addr *, uint16_t *, uint16_t, uint16_t, struct pf_src_node **);
struct pf_rule *pf_match_translation(struct pf_pdesc *, struct mbuf *, int, int, struct pfi_kif *,
	    const union pf_addr *, uint16_t, const union pf_addr *, uint16_t, int);
struct pf_rule *pf_get_translation(struct pf_pdesc *, struct mbuf *, int, int, struct pfi_kif *,
	    struct pf_src_node **, const union pf_addr *, uint16_t, const union pf_addr *, uint16_t,
	    union pf_addr *, uint16_t *);
struct pf_src_node *pf_find_src_node(uint8_t, const union pf_addr *, struct pf_rule *);

// Random words the pools drew, for tests.
extern unsigned pf_pool_random_draws;

#endif
