#ifndef _SYS_PTREE_H_
#define _SYS_PTREE_H_

// Patricia tree over bit-string keys, with prefix (mask) entries for
// longest-prefix lookups. Allocation-free: each item embeds a pt_node_t
// that serves as its leaf and, when needed, as one branch elsewhere.

#include "sys/types.h"

typedef unsigned int pt_bitoff_t;
typedef unsigned int pt_bitlen_t;
typedef unsigned int pt_slot_t;

constexpr pt_bitoff_t PT_BITOFF_END = ~(pt_bitoff_t)0;	// to the key's end
constexpr pt_bitlen_t PT_BITLEN_END = ~(pt_bitlen_t)0;

enum : pt_slot_t {
	PT_SLOT_LEFT = 0,
	PT_SLOT_RIGHT = 1,
	PTN_BRANCH_ROOT_SLOT = 0,
	PTN_BRANCH_ODDMAN_SLOT = 1,
};

enum : int {
	PT_DESCENDING = -1,
	PT_ASCENDING = 1,
};

constexpr int PT_FILTER_MASK = 0x1;	// the candidate is a mask entry

typedef struct pt_node {
	uintptr_t pt_slots[2];	// tagged: bit 0 set = branch, clear = leaf
	uint32_t pt_nodedata;	// positions, mask length, mask flag
	uint32_t pt_branchdata;	// tested bit offset and length
} pt_node_t;

inline bool PT_NULL_P(uintptr_t p) { return p == 0; }
inline bool PT_BRANCH_P(uintptr_t p) { return (p & 1) != 0; }
inline bool PT_LEAF_P(uintptr_t p) { return p != 0 && (p & 1) == 0; }
inline pt_node_t *PT_NODE(uintptr_t p) { return (pt_node_t *)(p & ~(uintptr_t)1); }
inline uintptr_t PTN_BRANCH(const pt_node_t *n) { return (uintptr_t)n | 1; }
inline uintptr_t PTN_LEAF(const pt_node_t *n) { return (uintptr_t)n; }

inline unsigned PTN_LEAF_POSITION(const pt_node_t *n) { return n->pt_nodedata & 0xff; }
inline unsigned PTN_BRANCH_POSITION(const pt_node_t *n) { return (n->pt_nodedata >> 8) & 0xff; }
inline unsigned PTN_MASK_BITLEN(const pt_node_t *n) { return (n->pt_nodedata >> 16) & 0x7fff; }
inline bool PTN_ISMASK_P(const pt_node_t *n) { return (n->pt_nodedata & 0x80000000U) != 0; }
inline unsigned PTN_BRANCH_BITOFF(const pt_node_t *n) { return n->pt_branchdata & 0x7fff; }
inline unsigned PTN_BRANCH_BITLEN(const pt_node_t *n) { return (n->pt_branchdata >> 16) & 0xff; }

// matchnode (key a, key b or none, end offset, offset in/out, slot out):
// compares bits [*offset, end); on a difference stores its offset and a's
// bit there. matchkey (key, item key or none, offset, length): the bits
// agree. testnode/testkey (key, offset, length): those bits as a slot.
// A missing key reads as all zero bits.
typedef bool (*pt_matchnode_fn_t)(const void *, const void *, pt_bitoff_t,
    pt_bitoff_t *, pt_slot_t *, void *);
typedef bool (*pt_matchkey_fn_t)(const void *, const void *, pt_bitoff_t,
    pt_bitlen_t, void *);
typedef pt_slot_t (*pt_testnode_fn_t)(const void *, pt_bitoff_t, pt_bitlen_t, void *);
typedef pt_slot_t (*pt_testkey_fn_t)(const void *, pt_bitoff_t, pt_bitlen_t, void *);

typedef struct pt_tree_ops {
	pt_matchnode_fn_t ptto_matchnode;
	pt_matchkey_fn_t ptto_matchkey;
	pt_testnode_fn_t ptto_testnode;
	pt_testkey_fn_t ptto_testkey;
} pt_tree_ops_t;

typedef struct pt_tree {
	pt_node_t pt_rootnode;	// slot 0: the root; slot 1: the odd-man leaf
	const pt_tree_ops_t *pt_ops;
	size_t pt_node_offset;
	size_t pt_key_offset;
	void *pt_context;
	uintptr_t pt_spare[4];
} pt_tree_t;

#define pt_root	pt_rootnode.pt_slots[PTN_BRANCH_ROOT_SLOT]

// (argument, item, flags): false vetoes the candidate.
typedef bool (*pt_filter_t)(void *, const void *, int);

void	ptree_init(pt_tree_t *, const pt_tree_ops_t *, void *, size_t, size_t);
bool	ptree_insert_node(pt_tree_t *, void *);
bool	ptree_insert_mask_node(pt_tree_t *, void *, pt_bitlen_t);
void	*ptree_find_filtered_node(pt_tree_t *, const void *, pt_filter_t, void *);
inline void *ptree_find_node(pt_tree_t *pt, const void *key)
{
	return ptree_find_filtered_node(pt, key, nullptr, nullptr);
}
void	*ptree_iterate(pt_tree_t *, const void *, int);
void	ptree_remove_node(pt_tree_t *, void *);
bool	ptree_mask_node_p(pt_tree_t *, const void *, pt_bitlen_t *);
bool	ptree_check(const pt_tree_t *);

#endif
