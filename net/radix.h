/*
 * Defines the nodes, mask annotations and head that the radix routines work on. Callers supply two
 * adjacent nodes per route, a leaf followed by an internal node, and get the leaf back from the
 * add, delete and match calls. Both kinds share one struct, so the sign of rn_b has to be checked
 * before the union is read.
 */
#ifndef _NET_RADIX_H_
#define _NET_RADIX_H_

// PATRICIA tree over length-prefixed byte keys with optional masks,
// answering best-match queries. Callers serialise every call: the mask
// scratch key is shared.

#include "sys/types.h"
#include "sys/malloc.h"

struct radix_mask;

enum : uint8_t {
	RN_NORMAL = 0x01,
	RN_ROOT = 0x02,
	RN_ACTIVE = 0x04,
};

struct radix_tree_node {
	// On an internal node, the list of annotations kept there; on a leaf, the single annotation
	// made for it, if any.
	struct radix_mask *rn_mklist;
	struct radix_tree_node *rn_p;
	// Zero or more is the bit an internal node tests; negative marks a leaf. A masked leaf holds
	// -1 minus the index of its mask's first zero bit, so -51 stands for 50 bits.
	int16_t rn_b;
	uint8_t rn_bmask;
	uint8_t rn_flags;
	union {
		struct {
			const uint8_t *rn_Key;
			const uint8_t *rn_Mask;
			struct radix_tree_node *rn_Dupedkey;
		} rn_leaf;
		struct {
			int32_t rn_Off;
			struct radix_tree_node *rn_L;
			struct radix_tree_node *rn_R;
		} rn_node;
	} rn_u;
};
#define rn_key		rn_u.rn_leaf.rn_Key
#define rn_mask		rn_u.rn_leaf.rn_Mask
#define rn_dupedkey	rn_u.rn_leaf.rn_Dupedkey
#define rn_off		rn_u.rn_node.rn_Off
#define rn_l		rn_u.rn_node.rn_L
#define rn_r		rn_u.rn_node.rn_R

struct radix_mask {
	int16_t rm_b;
	uint8_t rm_flags;
	// Next annotation on the same node, or next entry of the free list.
	struct radix_mask *rm_mklist;
	union {
		const uint8_t *rmu_mask;
		struct radix_tree_node *rmu_leaf;
	} rm_rmu;
	// Users beyond the first, so zero still means one leaf depends on it.
	int32_t rm_refs;
};
#define rm_mask rm_rmu.rmu_mask
#define rm_leaf rm_rmu.rmu_leaf

struct radix_head {
	struct radix_tree_node *rnh_treetop;
	struct radix_tree_node *(*rnh_addaddr)(const void *, const void *, struct radix_head *,
	    struct radix_tree_node *);
	struct radix_tree_node *(*rnh_deladdr)(const void *, const void *, struct radix_head *);
	struct radix_tree_node *(*rnh_matchaddr)(const void *, struct radix_head *);
	struct radix_tree_node *(*rnh_lookup)(const void *, const void *, struct radix_head *);
	// The left root leaf, the top node and the right root leaf, in that order; they are part of
	// the head and are never deleted.
	struct radix_tree_node rnh_nodes[3];
};

MALLOC_DECLARE(M_RTABLE);

extern int max_keylen;
extern struct radix_head *mask_rnhead;

void	rn_init(void);
void	rn_delayedinit(void **, int);
int	rn_inithead(void **, int);
int	rn_inithead0(struct radix_head *, int);
struct radix_tree_node *rn_addroute(const void *, const void *, struct radix_head *,
	    struct radix_tree_node *);
struct radix_tree_node *rn_delete(const void *, const void *, struct radix_head *);
struct radix_tree_node *rn_match(const void *, struct radix_head *);
struct radix_tree_node *rn_lookup(const void *, const void *, struct radix_head *);
int	rn_walktree(struct radix_head *, int (*)(struct radix_tree_node *, void *), void *);
struct radix_tree_node *rn_search(const void *, struct radix_tree_node *);
struct radix_tree_node *rn_search_m(const void *, struct radix_tree_node *, const void *);
struct radix_tree_node *rn_addmask(const void *, int, int);
bool	rn_refines(const void *, const void *);

// Steps climbed by rn_match since start-up (a measure for benchmarks).
extern unsigned long rn_match_climbs;

#endif
