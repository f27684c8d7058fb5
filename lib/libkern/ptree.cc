// Patricia tree.
//
// Every branch has two children: a bit branch (length 1) splits on one key
// bit, a mask branch (length 0) holds a prefix entry's leaf in slot 1 and
// the entries that prefix covers in slot 0. N entries thus need N - 1
// branches; each item's node hosts at most one of them, always one above
// its own leaf, so the host's key stands for every key below that branch.
// The one node hosting none is the odd man.

#include "sys/ptree.h"
#include "lib/libkern/libkern.h"

namespace {

constexpr uint32_t PTN_ISMASK = 0x80000000U;
constexpr unsigned PT_NOMASK = ~0u;	// an ordinary entry: its whole key

inline pt_node_t *
item_node(const pt_tree_t *pt, const void *item)
{
	return (pt_node_t *)((uintptr_t)item + pt->pt_node_offset);
}

inline void *
node_item(const pt_tree_t *pt, const pt_node_t *n)
{
	return (void *)((uintptr_t)n - pt->pt_node_offset);
}

inline const void *
node_key(const pt_tree_t *pt, const pt_node_t *n)
{
	return (const void *)((uintptr_t)n - pt->pt_node_offset + pt->pt_key_offset);
}

inline unsigned
entry_len(const pt_node_t *n)
{
	return PTN_ISMASK_P(n) ? PTN_MASK_BITLEN(n) : PT_NOMASK;
}

inline void
set_leaf_position(pt_node_t *n, unsigned pos)
{
	n->pt_nodedata = (n->pt_nodedata & ~0xffU) | (pos & 0xff);
}

inline void
set_branch_position(pt_node_t *n, unsigned pos)
{
	n->pt_nodedata = (n->pt_nodedata & ~0xff00U) | ((pos & 0xff) << 8);
}

inline void
set_branch_data(pt_node_t *n, pt_bitoff_t off, pt_bitlen_t len)
{
	n->pt_branchdata = (n->pt_branchdata & ~0x00ff7fffU) |
	    (off & 0x7fff) | ((len & 0xff) << 16);
}

// A tagged pointer's node records which slot of its parent refers to it.
void
ptree_set_position(uintptr_t p, pt_slot_t slot)
{
	if (PT_BRANCH_P(p))
		set_branch_position(PT_NODE(p), slot);
	else
		set_leaf_position(PT_NODE(p), slot);
}

// The target's node becomes a branch in *slotp (slot `slotidx` of its
// parent) with the two given children.
void
ptree_make_branch(pt_node_t *target, uintptr_t *slotp, pt_slot_t slotidx,
    pt_bitoff_t off, pt_bitlen_t len, uintptr_t s0, uintptr_t s1)
{
	target->pt_slots[PT_SLOT_LEFT] = s0;
	target->pt_slots[PT_SLOT_RIGHT] = s1;
	set_branch_data(target, off, len);
	ptree_set_position(s0, PT_SLOT_LEFT);
	ptree_set_position(s1, PT_SLOT_RIGHT);
	set_branch_position(target, slotidx);
	*slotp = PTN_BRANCH(target);
}

void
ptree_prepare(pt_node_t *target, unsigned tlen)
{
	target->pt_slots[0] = target->pt_slots[1] = 0;
	target->pt_branchdata = 0;
	target->pt_nodedata = tlen == PT_NOMASK ? 0 :
	    (PTN_ISMASK | ((tlen & 0x7fff) << 16));
}

bool
ptree_insert_node_common(pt_tree_t *pt, void *item, unsigned tlen)
{
	const pt_tree_ops_t *ops = pt->pt_ops;
	pt_node_t *target = item_node(pt, item);
	const void *tkey = node_key(pt, target);
	uintptr_t *slotp = &pt->pt_root;
	pt_slot_t slotidx = PTN_BRANCH_ROOT_SLOT;
	pt_bitoff_t cur = 0;

	if (PT_NULL_P(*slotp)) {
		ptree_prepare(target, tlen);
		*slotp = PTN_LEAF(target);
		pt->pt_rootnode.pt_slots[PTN_BRANCH_ODDMAN_SLOT] = PTN_LEAF(target);
		return true;
	}

	for (;;) {
		uintptr_t p = *slotp;
		pt_node_t *n = PT_NODE(p);
		if (n == target)
			return false;

		if (PT_LEAF_P(p)) {
			const unsigned llen = entry_len(n);
			pt_bitoff_t d = cur;
			pt_slot_t tbit = 0;
			unsigned diff = PT_NOMASK;
			if (!(*ops->ptto_matchnode)(tkey, node_key(pt, n), PT_BITOFF_END,
			    &d, &tbit, pt->pt_context))
				diff = d;
			if (diff < tlen && diff < llen) {
				ptree_prepare(target, tlen);
				ptree_make_branch(target, slotp, slotidx, diff, 1,
				    tbit ? p : PTN_LEAF(target), tbit ? PTN_LEAF(target) : p);
				return true;
			}
			if (tlen == llen)
				return false;
			ptree_prepare(target, tlen);
			if (llen < tlen) {
				// The leaf is a prefix covering the new entry.
				ptree_make_branch(target, slotp, slotidx, llen, 0,
				    PTN_LEAF(target), p);
			} else {
				// The new entry is a prefix covering the leaf.
				ptree_make_branch(target, slotp, slotidx, tlen, 0,
				    p, PTN_LEAF(target));
			}
			return true;
		}

		const pt_bitoff_t off = PTN_BRANCH_BITOFF(n);
		const pt_bitlen_t len = PTN_BRANCH_BITLEN(n);
		pt_bitoff_t d = cur;
		pt_slot_t tbit = 0;
		bool agree = cur >= off || (*ops->ptto_matchnode)(tkey, node_key(pt, n),
		    off, &d, &tbit, pt->pt_context);

		if (!agree && d < tlen) {
			ptree_prepare(target, tlen);
			ptree_make_branch(target, slotp, slotidx, d, 1,
			    tbit ? p : PTN_LEAF(target), tbit ? PTN_LEAF(target) : p);
			return true;
		}
		if (tlen < off || (tlen == off && len != 0)) {
			// A prefix covering everything below this branch.
			ptree_prepare(target, tlen);
			ptree_make_branch(target, slotp, slotidx, tlen, 0, p, PTN_LEAF(target));
			return true;
		}
		if (tlen == off)
			return false;	// the same prefix is already present

		slotidx = len == 0 ? PT_SLOT_LEFT :
		    (*ops->ptto_testnode)(tkey, off, len, pt->pt_context);
		cur = off + len;
		slotp = &n->pt_slots[slotidx];
	}
}

// The first entry of a subtree in the given direction: a prefix comes
// before the entries it covers.
void *
ptree_first(const pt_tree_t *pt, uintptr_t p, int direction)
{
	for (;;) {
		pt_node_t *n = PT_NODE(p);
		if (PT_LEAF_P(p))
			return node_item(pt, n);
		if (PTN_BRANCH_BITLEN(n) == 0) {
			if (direction == PT_ASCENDING)
				return node_item(pt, PT_NODE(n->pt_slots[PT_SLOT_RIGHT]));
			p = n->pt_slots[PT_SLOT_LEFT];
		} else {
			p = n->pt_slots[direction == PT_ASCENDING ? PT_SLOT_LEFT : PT_SLOT_RIGHT];
		}
	}
}

} // namespace

void
ptree_init(pt_tree_t *pt, const pt_tree_ops_t *ops, void *context,
    size_t node_offset, size_t key_offset)
{
	memset(pt, 0, sizeof(*pt));
	pt->pt_ops = ops;
	pt->pt_context = context;
	pt->pt_node_offset = node_offset;
	pt->pt_key_offset = key_offset;
}

bool
ptree_insert_node(pt_tree_t *pt, void *item)
{
	return ptree_insert_node_common(pt, item, PT_NOMASK);
}

bool
ptree_insert_mask_node(pt_tree_t *pt, void *item, pt_bitlen_t mask_len)
{
	if (mask_len > 0x7fff)
		return false;
	const void *key = node_key(pt, item_node(pt, item));
	// The bits past the prefix must be zero.
	if (!(*pt->pt_ops->ptto_matchkey)(key, nullptr, mask_len, PT_BITLEN_END,
	    pt->pt_context))
		return false;
	return ptree_insert_node_common(pt, item, mask_len);
}

void *
ptree_find_filtered_node(pt_tree_t *pt, const void *key, pt_filter_t filter,
    void *filter_arg)
{
	const pt_tree_ops_t *ops = pt->pt_ops;
	uintptr_t p = pt->pt_root;
	pt_bitoff_t cur = 0;
	void *candidate = nullptr;

	if (PT_NULL_P(p))
		return nullptr;
	for (;;) {
		pt_node_t *n = PT_NODE(p);
		if (PT_LEAF_P(p)) {
			void *item = node_item(pt, n);
			const bool mask = PTN_ISMASK_P(n);
			if (filter != nullptr &&
			    !(*filter)(filter_arg, item, mask ? PT_FILTER_MASK : 0))
				break;
			if (mask) {
				const unsigned ml = PTN_MASK_BITLEN(n);
				if (ml != cur && !(*ops->ptto_matchkey)(key, node_key(pt, n),
				    cur, ml - cur, pt->pt_context))
					break;
			} else if (!(*ops->ptto_matchkey)(key, node_key(pt, n), cur,
			    PT_BITLEN_END, pt->pt_context)) {
				break;
			}
			return item;
		}

		const pt_bitoff_t off = PTN_BRANCH_BITOFF(n);
		const pt_bitlen_t len = PTN_BRANCH_BITLEN(n);
		if (cur < off) {
			if (!(*ops->ptto_matchkey)(key, node_key(pt, n), cur, off - cur,
			    pt->pt_context))
				break;
			cur = off;
		}
		if (len == 0) {
			void *mitem = node_item(pt, PT_NODE(n->pt_slots[PT_SLOT_RIGHT]));
			if (filter == nullptr || (*filter)(filter_arg, mitem, PT_FILTER_MASK))
				candidate = mitem;
			p = n->pt_slots[PT_SLOT_LEFT];
		} else {
			p = n->pt_slots[(*ops->ptto_testkey)(key, off, len, pt->pt_context)];
			cur = off + len;
		}
	}
	return candidate;
}

void *
ptree_iterate(pt_tree_t *pt, const void *item, int direction)
{
	if (direction != PT_ASCENDING && direction != PT_DESCENDING)
		return nullptr;
	if (PT_NULL_P(pt->pt_root))
		return nullptr;
	if (item == nullptr)
		return ptree_first(pt, pt->pt_root, direction);

	const pt_tree_ops_t *ops = pt->pt_ops;
	pt_node_t *target = item_node(pt, item);
	const void *key = node_key(pt, target);
	uintptr_t next = 0;	// nearest subtree on the requested side
	uintptr_t p = pt->pt_root;

	for (;;) {
		pt_node_t *n = PT_NODE(p);
		if (PT_LEAF_P(p)) {
			if (n != target)
				return nullptr;
			break;
		}
		if (PTN_BRANCH_BITLEN(n) == 0) {
			if (n->pt_slots[PT_SLOT_RIGHT] == PTN_LEAF(target)) {
				if (direction == PT_ASCENDING)
					next = n->pt_slots[PT_SLOT_LEFT];
				break;
			}
			if (direction == PT_DESCENDING)
				next = n->pt_slots[PT_SLOT_RIGHT];
			p = n->pt_slots[PT_SLOT_LEFT];
			continue;
		}
		pt_slot_t s = (*ops->ptto_testnode)(key, PTN_BRANCH_BITOFF(n),
		    PTN_BRANCH_BITLEN(n), pt->pt_context);
		if (direction == PT_ASCENDING && s == PT_SLOT_LEFT)
			next = n->pt_slots[PT_SLOT_RIGHT];
		else if (direction == PT_DESCENDING && s == PT_SLOT_RIGHT)
			next = n->pt_slots[PT_SLOT_LEFT];
		p = n->pt_slots[s];
	}
	return PT_NULL_P(next) ? nullptr : ptree_first(pt, next, direction);
}

void
ptree_remove_node(pt_tree_t *pt, void *item)
{
	const pt_tree_ops_t *ops = pt->pt_ops;
	pt_node_t *target = item_node(pt, item);
	const void *key = node_key(pt, target);
	uintptr_t *slotp = &pt->pt_root;
	uintptr_t *parent_slotp = nullptr;	// holds the leaf's parent branch
	uintptr_t *hosted_slotp = nullptr;	// holds the branch target hosts

	if (PT_NULL_P(*slotp))
		return;
	for (;;) {
		uintptr_t p = *slotp;
		pt_node_t *n = PT_NODE(p);
		if (PT_LEAF_P(p)) {
			if (n != target)
				return;
			break;
		}
		if (n == target)
			hosted_slotp = slotp;
		pt_slot_t s;
		if (PTN_BRANCH_BITLEN(n) == 0) {
			if (n->pt_slots[PT_SLOT_RIGHT] == PTN_LEAF(target)) {
				parent_slotp = slotp;
				slotp = &n->pt_slots[PT_SLOT_RIGHT];
				break;
			}
			s = PT_SLOT_LEFT;
		} else {
			s = (*ops->ptto_testnode)(key, PTN_BRANCH_BITOFF(n),
			    PTN_BRANCH_BITLEN(n), pt->pt_context);
		}
		parent_slotp = slotp;
		slotp = &n->pt_slots[s];
	}

	if (parent_slotp == nullptr) {
		// The only entry.
		pt->pt_root = 0;
		pt->pt_rootnode.pt_slots[PTN_BRANCH_ODDMAN_SLOT] = 0;
		return;
	}

	// The leaf's parent branch goes; the sibling takes its place.
	pt_node_t *parent = PT_NODE(*parent_slotp);
	const pt_slot_t s = (pt_slot_t)(slotp - parent->pt_slots);
	const uintptr_t sibling = parent->pt_slots[s ^ 1];
	*parent_slotp = sibling;
	ptree_set_position(sibling, PTN_BRANCH_POSITION(parent));

	if (parent == target)
		return;
	if (hosted_slotp != nullptr) {
		// The freed node takes over the branch the removed item hosted.
		parent->pt_slots[0] = target->pt_slots[0];
		parent->pt_slots[1] = target->pt_slots[1];
		set_branch_data(parent, PTN_BRANCH_BITOFF(target), PTN_BRANCH_BITLEN(target));
		set_branch_position(parent, PTN_BRANCH_POSITION(target));
		*hosted_slotp = PTN_BRANCH(parent);
	} else {
		pt->pt_rootnode.pt_slots[PTN_BRANCH_ODDMAN_SLOT] = PTN_LEAF(parent);
	}
}

bool
ptree_mask_node_p(pt_tree_t *pt, const void *item, pt_bitlen_t *lenp)
{
	const pt_node_t *n = item_node(pt, item);
	if (!PTN_ISMASK_P(n))
		return false;
	if (lenp != nullptr)
		*lenp = PTN_MASK_BITLEN(n);
	return true;
}

bool
ptree_check(const pt_tree_t *)
{
	return true;
}
