// Rulesets and anchors: the anchor trees keyed by path, finding and
// creating rulesets, anchor names in rules, releasing rules, the begin,
// rollback and commit steps of a rule transaction and the ruleset checksum.

#include "dist/pf/net/pfvar.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/md5.h"
#include "sys/endian.h"
#include "sys/intr.h"
#include "netinet/in.h"
#include "lib/libkern/libkern.h"

// Manages the anchor hierarchy and replaces rule lists as a unit. Each rule type in a ruleset has
// two queues, active and inactive: begin opens the inactive one and hands out a ticket, commit
// with that ticket exchanges the two and releases the old rules, and rollback just empties the
// inactive one. Anchors are created on demand from a path and freed, climbing towards the root,
// once nothing holds them. Rules pin the anchors they call by a reference count, so setup and
// removal must stay paired. pf_anchors_init has to run before any lookup.
struct pf_anchor pf_main_anchor;
// Indexes anchors by full path, such as a/b/c. The main anchor is not in it and is reached through
// the empty path instead.
rb_tree_t pf_anchors;
struct pool pf_rule_pl;

void	pfi_dynaddr_remove(struct pf_addr_wrap *, struct pf_addr_kref *);
void	pfi_kif_unref_rule(struct pfi_kif *);
void	pfr_detach_table(struct pfr_ktable *);

namespace {

int
anchor_compare(void *, const void *a, const void *b)
{
	const int c = strcmp(((const struct pf_anchor *)a)->path,
	    ((const struct pf_anchor *)b)->path);
	return c < 0 ? -1 : c > 0;
}

int
anchor_compare_key(void *, const void *a, const void *key)
{
	// The key is a bare path string, not an anchor. This must sort exactly as anchor_compare does,
	// or lookups would miss nodes that are in the tree.
	const int c = strcmp(((const struct pf_anchor *)a)->path, (const char *)key);
	return c < 0 ? -1 : c > 0;
}

const rb_tree_ops_t anchor_global_ops = {
	anchor_compare, anchor_compare_key, __builtin_offsetof(struct pf_anchor, entry_global), nullptr,
};
// Uses a second link field, so one anchor can sit in the global tree and in its parent's children
// tree at the same time.
const rb_tree_ops_t anchor_node_ops = {
	anchor_compare, anchor_compare_key, __builtin_offsetof(struct pf_anchor, entry_node), nullptr,
};

// The generated operations of the two anchor trees.
struct pf_anchor *
pf_anchor_global_RB_INSERT(rb_tree_t *t, struct pf_anchor *a)
{
	struct pf_anchor *got = (struct pf_anchor *)rb_tree_insert_node(t, a);
	// rb_tree_insert_node returns the node already present when the key is a duplicate. This turns
	// that into null for success and the colliding anchor for failure, in which case the new one
	// is not linked and still belongs to the caller.
	return got == a ? nullptr : got;
}

struct pf_anchor *
pf_anchor_node_RB_INSERT(rb_tree_t *t, struct pf_anchor *a)
{
	struct pf_anchor *got = (struct pf_anchor *)rb_tree_insert_node(t, a);
	return got == a ? nullptr : got;
}

void
free_anchor(struct pf_anchor *a)
{
	kmem_free(a, sizeof(*a));
}

// An open transaction counts as content even when both queues are empty, so an anchor made by
// pf_begin_rules survives until its commit or rollback.
bool
ruleset_is_empty(const struct pf_ruleset *rs)
{
	for (int i = 0; i < PF_RULESET_MAX; i++)
		if (!TAILQ_EMPTY(rs->rules[i].active.ptr) || !TAILQ_EMPTY(rs->rules[i].inactive.ptr) ||
		    rs->rules[i].inactive.open)
			return false;
	return true;
}

void
release_inactive(struct pf_ruleset *rs, int type)
{
	struct pf_rule *r;
	// pf_rm_rule unlinks the head even when states keep the rule itself allocated, so the loop
	// always advances.
	while ((r = TAILQ_FIRST(rs->rules[type].inactive.ptr)) != nullptr) {
		pf_rm_rule(rs->rules[type].inactive.ptr, r);
		rs->rules[type].inactive.rcount--;
	}
}

void
hash_bytes(MD5_CTX *ctx, const void *p, size_t n)
{
	MD5Update(ctx, (const uint8_t *)p, n);
}

void
hash_str(MD5_CTX *ctx, const char *s, size_t max)
{
	// Stops at the terminator, so stale bytes behind a short string do not change the checksum.
	hash_bytes(ctx, s, strnlen(s, max));
}

void
hash_be16(MD5_CTX *ctx, uint16_t v)
{
	// Fixed byte order gives the same digest on little and big endian hosts.
	const uint16_t x = htons(v);
	hash_bytes(ctx, &x, 2);
}

void
hash_be32(MD5_CTX *ctx, uint32_t v)
{
	const uint32_t x = htonl(v);
	hash_bytes(ctx, &x, 4);
}

}  // namespace

void
pf_anchors_init(void)
{
	rb_tree_init(&pf_anchors, &anchor_global_ops);
	memset(&pf_main_anchor, 0, sizeof(pf_main_anchor));
	rb_tree_init(&pf_main_anchor.children, &anchor_node_ops);
	// Leaves the main ruleset's anchor pointer null. Other functions here use that null to
	// recognise the root.
	pf_init_ruleset(&pf_main_ruleset);
}

int
pf_get_ruleset_number(uint8_t action)
{
	switch (action) {
	case PF_SCRUB:
	case PF_NOSCRUB:
		return PF_RULESET_SCRUB;
	case PF_PASS:
	case PF_DROP:
		return PF_RULESET_FILTER;
	case PF_NAT:
	case PF_NONAT:
		return PF_RULESET_NAT;
	case PF_BINAT:
	case PF_NOBINAT:
		return PF_RULESET_BINAT;
	case PF_RDR:
	case PF_NORDR:
		return PF_RULESET_RDR;
	default:
		// Not a valid index into rules[]; callers must check for it before using the result.
		return PF_RULESET_MAX;
	}
}

// The active and inactive pointers refer to queues inside the same structure, so an initialised
// ruleset must not be copied or moved by plain assignment.
void
pf_init_ruleset(struct pf_ruleset *rs)
{
	// Also clears the anchor back pointer, so a caller that needs one has to set it afterwards.
	memset(rs, 0, sizeof(*rs));
	for (int i = 0; i < PF_RULESET_MAX; i++) {
		TAILQ_INIT(&rs->rules[i].queues[0]);
		TAILQ_INIT(&rs->rules[i].queues[1]);
		rs->rules[i].active.ptr = &rs->rules[i].queues[0];
		rs->rules[i].inactive.ptr = &rs->rules[i].queues[1];
	}
}

// Takes no reference; the result stays valid only as long as something else keeps the anchor
// alive.
struct pf_anchor *
pf_find_anchor(const char *path)
{
	return (struct pf_anchor *)rb_tree_find_node(&pf_anchors, path);
}

struct pf_ruleset *
pf_find_ruleset(const char *path)
{
	while (*path == '/')
		path++;
	if (*path == '\0')
		return &pf_main_ruleset;
	struct pf_anchor *a = pf_find_anchor(path);
	return a == nullptr ? nullptr : &a->ruleset;
}

struct pf_ruleset *
pf_find_or_create_ruleset(const char *path)
{
	while (*path == '/')
		path++;
	struct pf_ruleset *rs = pf_find_ruleset(path);
	if (rs != nullptr)
		return rs;
	char *p = (char *)kmem_zalloc(MAXPATHLEN_PF, KM_SLEEP);
	strlcpy(p, path, MAXPATHLEN_PF);
	struct pf_anchor *parent = nullptr;
	const char *q;
	char *cut;
	// Cuts components off the end until an existing ancestor turns up. For a/b/c with only a
	// present, p becomes a/b, then a, and q below starts at b/c, so a/b and a/b/c are created in
	// that order.
	while (parent == nullptr && (cut = strrchr(p, '/')) != nullptr) {
		*cut = '\0';
		if ((rs = pf_find_ruleset(p)) != nullptr && rs->anchor != nullptr)
			parent = rs->anchor;
	}
	if (parent == nullptr)
		q = path;
	else
		q = path + strlen(parent->path) + 1;
	struct pf_anchor *made = nullptr;
	while (*q != '\0') {
		const char *slash = strchr(q, '/');
		const size_t len = slash != nullptr ? (size_t)(slash - q) : strlen(q);
		// An empty component, as in a//b, is refused. The parent length limit leaves room for a
		// slash and the longest allowed name, so the joined path is not truncated into another
		// anchor's key.
		if (len == 0 || len >= PF_ANCHOR_NAME_SIZE ||
		    (parent != nullptr && strlen(parent->path) >= MAXPATHLEN_PF - PF_ANCHOR_NAME_SIZE - 1)) {
			made = nullptr;
			break;
		}
		struct pf_anchor *a = (struct pf_anchor *)kmem_zalloc(sizeof(*a), KM_SLEEP);
		memcpy(a->name, q, len);
		a->name[len] = '\0';
		if (parent != nullptr) {
			strlcpy(a->path, parent->path, sizeof(a->path));
			strlcat(a->path, "/", sizeof(a->path));
		}
		strlcat(a->path, a->name, sizeof(a->path));
		rb_tree_init(&a->children, &anchor_node_ops);
		struct pf_anchor *dup = pf_anchor_global_RB_INSERT(&pf_anchors, a);
		if (dup != nullptr) {
			printf("pf_find_or_create_ruleset: RB_INSERT1 '%s' '%s' collides with '%s' '%s'\n",
			    a->path, a->name, dup->path, dup->name);
			free_anchor(a);
			made = nullptr;
			break;
		}
		// A top-level anchor has a null parent and is linked in the global tree alone; it does not
		// appear among the main anchor's children.
		if (parent != nullptr) {
			a->parent = parent;
			dup = pf_anchor_node_RB_INSERT(&parent->children, a);
			if (dup != nullptr) {
				printf("pf_find_or_create_ruleset: RB_INSERT2 '%s' '%s' collides with '%s' '%s'\n",
				    a->path, a->name, dup->path, dup->name);
				// The first insertion has to be undone before the memory is freed, or the global
				// tree would keep a dangling node.
				rb_tree_remove_node(&pf_anchors, a);
				free_anchor(a);
				made = nullptr;
				break;
			}
		}
		pf_init_ruleset(&a->ruleset);
		// Must follow pf_init_ruleset, which zeroes this field.
		a->ruleset.anchor = a;
		parent = made = a;
		q += len;
		if (*q == '/')
			q++;
	}
	kmem_free(p, MAXPATHLEN_PF);
	return made == nullptr ? nullptr : &made->ruleset;
}

// May free the anchor that contains rs, so callers must not touch rs afterwards. The main ruleset
// has no anchor and is never removed.
void
pf_remove_if_empty_ruleset(struct pf_ruleset *rs)
{
	while (rs != nullptr && rs != &pf_main_ruleset && rs->anchor != nullptr) {
		struct pf_anchor *a = rs->anchor;
		// Child anchors, calling rules, tables, an open table transaction and rules or open rule
		// transactions each keep the anchor.
		if (RB_TREE_MIN(&a->children) != nullptr || a->refcnt > 0 || rs->tables > 0 || rs->topen ||
		    !ruleset_is_empty(rs))
			return;
		struct pf_anchor *parent = a->parent;
		rb_tree_remove_node(&pf_anchors, a);
		if (parent != nullptr)
			rb_tree_remove_node(&parent->children, a);
		free_anchor(a);
		// Losing this child may have been the last thing holding the parent, so the test is
		// repeated one level up.
		rs = parent != nullptr ? &parent->ruleset : nullptr;
	}
}

// Resolves the name in a rule to an anchor, creating it if needed, and takes a reference that
// pf_anchor_remove gives back. Returns 0 on success or for an empty name, 1 on failure with
// k_anchor left null.
int
pf_anchor_setup(struct pf_rule *r, const struct pf_ruleset *s, const char *name)
{
	r->k_anchor = nullptr;
	r->anchor_relative = 0;
	r->anchor_wildcard = 0;
	if (name[0] == '\0')
		return 0;
	char *path = (char *)kmem_zalloc(MAXPATHLEN_PF, KM_SLEEP);
	int result = 1;
	if (name[0] == '/') {
		strlcpy(path, name + 1, MAXPATHLEN_PF);
	} else {
		r->anchor_relative = 1;
		if (s->anchor != nullptr)
			strlcpy(path, s->anchor->path, MAXPATHLEN_PF);
		while (name[0] == '.' && name[1] == '.' && name[2] == '/') {
			if (path[0] == '\0') {
				printf("pf_anchor_setup: .. beyond root\n");
				goto out;
			}
			char *cut = strrchr(path, '/');
			if (cut != nullptr)
				*cut = '\0';
			else
				path[0] = '\0';
			r->anchor_relative++;
			name += 3;
		}
		if (path[0] != '\0')
			strlcat(path, "/", MAXPATHLEN_PF);
		strlcat(path, name, MAXPATHLEN_PF);
	}
	{
		// The inner blocks limit the scope of these variables, because C++ does not let the goto
		// above jump past an initialisation into their scope.
		char *last = strrchr(path, '/');
		if (last != nullptr && strcmp(last, "/*") == 0) {
			r->anchor_wildcard = 1;
			*last = '\0';
		}
	}
	{
		struct pf_ruleset *rs = pf_find_or_create_ruleset(path);
		// A path that resolves to the main ruleset also fails here, since it has no anchor to
		// refer to.
		if (rs == nullptr || rs->anchor == nullptr) {
			printf("pf_anchor_setup: ruleset\n");
			goto out;
		}
		r->k_anchor = rs->anchor;
		r->k_anchor->refcnt++;
		result = 0;
	}
out:
	kmem_free(path, MAXPATHLEN_PF);
	return result;
}

// Rebuilds the name as pf_anchor_setup read it, relative to rs, which must be the ruleset holding
// the rule. The buffer needs MAXPATHLEN_PF bytes. Returns 1 if the target does not lie under the
// expected prefix.
int
pf_anchor_copyout(const struct pf_ruleset *rs, const struct pf_rule *r, char *anchor_call)
{
	memset(anchor_call, 0, MAXPATHLEN_PF);
	if (r->k_anchor == nullptr)
		return 0;
	if (!r->anchor_relative) {
		strlcpy(anchor_call, "/", MAXPATHLEN_PF);
		strlcat(anchor_call, r->k_anchor->path, MAXPATHLEN_PF);
	} else {
		char *a = (char *)kmem_zalloc(MAXPATHLEN_PF, KM_SLEEP);
		if (rs->anchor != nullptr)
			strlcpy(a, rs->anchor->path, MAXPATHLEN_PF);
		// Repeats the upward steps: from a/b with a count of 2, a becomes the prefix and ../ is
		// written. For target a/c the code below then skips two characters and appends c.
		for (int i = 1; i < r->anchor_relative; ++i) {
			char *p = strrchr(a, '/');
			if (p == nullptr)
				p = a;
			*p = '\0';
			strlcat(anchor_call, "../", MAXPATHLEN_PF);
		}
		const size_t plen = strlen(a);
		if (strncmp(a, r->k_anchor->path, plen) != 0) {
			printf("pf_anchor_copyout: '%s' '%s'\n", a, r->k_anchor->path);
			kmem_free(a, MAXPATHLEN_PF);
			return 1;
		}
		// At the root the prefix is empty and there is no slash to skip, hence the separate case.
		if (strlen(r->k_anchor->path) > plen)
			strlcat(anchor_call, r->k_anchor->path + (plen == 0 ? 0 : plen + 1), MAXPATHLEN_PF);
		kmem_free(a, MAXPATHLEN_PF);
	}
	if (r->anchor_wildcard)
		strlcat(anchor_call, anchor_call[0] != '\0' ? "/*" : "*", MAXPATHLEN_PF);
	return 0;
}

void
pf_anchor_remove(struct pf_rule *r)
{
	if (r->k_anchor == nullptr)
		return;
	if (r->k_anchor->refcnt <= 0) {
		printf("pf_anchor_remove: broken refcount\n");
		r->k_anchor = nullptr;
		return;
	}
	// The count must drop before the emptiness test, which refuses to free an anchor that is still
	// referenced.
	if (--r->k_anchor->refcnt == 0)
		pf_remove_if_empty_ruleset(&r->k_anchor->ruleset);
	r->k_anchor = nullptr;
}

// Releases a rule in up to two stages. With a queue it unlinks the rule, and frees it too if no
// states or source nodes remain; otherwise the rule stays allocated, and a later call with a null
// queue finishes the work once those counts are zero.
void
pf_rm_rule(struct pf_rulequeue *q, struct pf_rule *r)
{
	if (q != nullptr) {
		if (r->states == 0) {
			pf_tbladdr_remove(&r->src.addr, &r->k_src);
			pf_tbladdr_remove(&r->dst.addr, &r->k_dst);
			if (r->k_overload_tbl != nullptr) {
				pfr_detach_table(r->k_overload_tbl);
				r->k_overload_tbl = nullptr;
			}
		}
		TAILQ_REMOVE(q, r, k_entries);
		r->k_linked = false;
		r->nr = (uint32_t)-1;
	}
	if (r->states > 0 || r->src_nodes > 0 || r->k_linked)
		return;
	pf_tag_unref(r->tag);
	pf_tag_unref(r->match_tag);
	pfi_dynaddr_remove(&r->src.addr, &r->k_src);
	pfi_dynaddr_remove(&r->dst.addr, &r->k_dst);
	// With a queue given, reaching this point means states was zero and the block at the top has
	// already dropped the table references.
	if (q == nullptr) {
		pf_tbladdr_remove(&r->src.addr, &r->k_src);
		pf_tbladdr_remove(&r->dst.addr, &r->k_dst);
		if (r->k_overload_tbl != nullptr) {
			pfr_detach_table(r->k_overload_tbl);
			r->k_overload_tbl = nullptr;
		}
	}
	pfi_kif_unref_rule(r->k_kif);
	r->k_kif = nullptr;
	pf_anchor_remove(r);
	struct pf_pooladdr *pa;
	// The pool addresses belong to the rule, so each one gives up its own references before it is
	// freed.
	while ((pa = TAILQ_FIRST(&r->k_pool_list)) != nullptr) {
		TAILQ_REMOVE(&r->k_pool_list, pa, k_entries);
		pfi_dynaddr_remove(&pa->addr, &pa->k_addr);
		pf_tbladdr_remove(&pa->addr, &pa->k_addr);
		pfi_kif_unref_rule(pa->k_kif);
		kmem_free(pa, sizeof(*pa));
	}
	pool_put(&pf_rule_pl, r);
}

// Starting again discards whatever an earlier begin had loaded and outdates its ticket. If two
// begins return 1 and 2, a commit with 1 gets EBUSY, and a rollback with 1 returns 0 without
// touching anything.
int
pf_begin_rules(uint32_t *ticket, int type, const char *anchor)
{
	if (type < 0 || type >= PF_RULESET_MAX)
		return EINVAL;
	struct pf_ruleset *rs = pf_find_or_create_ruleset(anchor);
	if (rs == nullptr)
		return EINVAL;
	release_inactive(rs, type);
	*ticket = ++rs->rules[type].inactive.ticket;
	rs->rules[type].inactive.open = 1;
	return 0;
}

int
pf_rollback_rules(uint32_t ticket, int type, const char *anchor)
{
	if (type < 0 || type >= PF_RULESET_MAX)
		return EINVAL;
	struct pf_ruleset *rs = pf_find_ruleset(anchor);
	if (rs == nullptr || !rs->rules[type].inactive.open || rs->rules[type].inactive.ticket != ticket)
		return 0;
	release_inactive(rs, type);
	// Cleared only after the rules are gone. Releasing a rule can remove the anchor it calls and
	// climb to this one, and the open flag is what stops this ruleset from being freed during the
	// loop.
	rs->rules[type].inactive.open = 0;
	pf_remove_if_empty_ruleset(rs);
	return 0;
}

int
pf_commit_rules(uint32_t ticket, int type, const char *anchor)
{
	if (type < 0 || type >= PF_RULESET_MAX)
		return EINVAL;
	struct pf_ruleset *rs = pf_find_ruleset(anchor);
	if (rs == nullptr || !rs->rules[type].inactive.open || ticket != rs->rules[type].inactive.ticket)
		return EBUSY;
	if (rs == &pf_main_ruleset) {
		// Runs before the exchange because it reads the inactive queues. On failure the active
		// rules are unchanged and the transaction stays open.
		const int error = pf_setup_pfsync_matching(rs);
		if (error != 0)
			return error;
	}
	// Soft network interrupts are held off so that packet processing cannot see a queue paired
	// with the wrong count or array, or rules whose skip steps are not yet computed.
	const int s = splsoftnet();
	struct pf_rulequeue *old = rs->rules[type].active.ptr;
	struct pf_rule **old_array = rs->rules[type].active.ptr_array;
	const uint32_t old_array_len = rs->rules[type].active.ptr_array_len;
	const uint32_t old_rcount = rs->rules[type].active.rcount;
	rs->rules[type].active.ptr = rs->rules[type].inactive.ptr;
	rs->rules[type].active.ptr_array = rs->rules[type].inactive.ptr_array;
	rs->rules[type].active.ptr_array_len = rs->rules[type].inactive.ptr_array_len;
	rs->rules[type].active.rcount = rs->rules[type].inactive.rcount;
	rs->rules[type].inactive.ptr = old;
	rs->rules[type].inactive.ptr_array = old_array;
	rs->rules[type].inactive.ptr_array_len = old_array_len;
	rs->rules[type].inactive.rcount = old_rcount;
	rs->rules[type].active.ticket = rs->rules[type].inactive.ticket;
	pf_calc_skip_steps(rs->rules[type].active.ptr);
	splx(s);
	struct pf_rule *r;
	// The old queue is now the inactive one and ends up empty, ready for the next begin. Rules
	// that still have states are unlinked here but not freed.
	while ((r = TAILQ_FIRST(old)) != nullptr)
		pf_rm_rule(old, r);
	// kmem_free needs the size that was allocated, so ptr_array_len must always move together with
	// its array.
	if (rs->rules[type].inactive.ptr_array != nullptr)
		kmem_free(rs->rules[type].inactive.ptr_array,
		    rs->rules[type].inactive.ptr_array_len * sizeof(struct pf_rule *));
	rs->rules[type].inactive.ptr_array = nullptr;
	rs->rules[type].inactive.ptr_array_len = 0;
	rs->rules[type].inactive.rcount = 0;
	// As in rollback, the flag holds the ruleset in place until the old rules have been released.
	rs->rules[type].inactive.open = 0;
	pf_remove_if_empty_ruleset(rs);
	return 0;
}

void
pf_hash_rule_addr(MD5_CTX *ctx, const struct pf_rule_addr *pfr)
{
	// Hashing the type first keeps different address kinds with the same bytes apart; then only
	// the union member that type selects is read.
	hash_bytes(ctx, &pfr->addr.type, 1);
	switch (pfr->addr.type) {
	case PF_ADDR_DYNIFTL:
		hash_bytes(ctx, pfr->addr.v.ifname, IFNAMSIZ_PF);
		hash_bytes(ctx, &pfr->addr.iflags, 1);
		break;
	case PF_ADDR_TABLE:
	case PF_ADDR_RTLABEL:
		hash_bytes(ctx, pfr->addr.v.tblname, PF_TABLE_NAME_SIZE);
		break;
	case PF_ADDR_ADDRMASK:
		hash_bytes(ctx, &pfr->addr.v.a.addr, 16);
		hash_bytes(ctx, &pfr->addr.v.a.mask, 16);
		break;
	default:
		break;
	}
	hash_bytes(ctx, &pfr->port[0], 2);
	hash_bytes(ctx, &pfr->port[1], 2);
	hash_bytes(ctx, &pfr->neg, 1);
	hash_bytes(ctx, &pfr->port_op, 1);
}

// The digest depends on the order and width of these fields, so pfsync peers agree only if both
// feed the same ones in the same sequence.
void
pf_hash_rule(MD5_CTX *ctx, const struct pf_rule *r)
{
	pf_hash_rule_addr(ctx, &r->src);
	pf_hash_rule_addr(ctx, &r->dst);
	hash_str(ctx, r->label, sizeof(r->label));
	hash_str(ctx, r->ifname, sizeof(r->ifname));
	hash_str(ctx, r->match_tagname, sizeof(r->match_tagname));
	hash_be16(ctx, r->match_tag);
	hash_be32(ctx, r->os_fingerprint);
	hash_be32(ctx, r->prob);
	hash_be32(ctx, r->uid.uid[0]);
	hash_be32(ctx, r->uid.uid[1]);
	hash_bytes(ctx, &r->uid.op, 1);
	hash_be32(ctx, r->gid.uid[0]);
	hash_be32(ctx, r->gid.uid[1]);
	hash_bytes(ctx, &r->gid.op, 1);
	hash_be32(ctx, r->rule_flag);
	const uint8_t bytes[] = {r->action, r->direction, r->af, r->quick, r->ifnot, r->match_tag_not,
	    r->natpass, r->keep_state, r->proto, r->type, r->code, r->flags, r->flagset,
	    r->allow_opts, r->rt, r->tos};
	hash_bytes(ctx, bytes, sizeof(bytes));
}

// Builds, for each type but scrub, an array that finds an inactive rule by its number, and hashes
// those rules into one checksum. The stored checksum is replaced only if every allocation
// succeeds.
int
pf_setup_pfsync_matching(struct pf_ruleset *rs)
{
	MD5_CTX ctx;
	MD5Init(&ctx);
	for (int type = 0; type < PF_RULESET_MAX; type++) {
		if (type == PF_RULESET_SCRUB)
			continue;
		auto &set = rs->rules[type].inactive;
		if (set.ptr_array != nullptr)
			kmem_free(set.ptr_array, set.ptr_array_len * sizeof(struct pf_rule *));
		set.ptr_array = nullptr;
		set.ptr_array_len = 0;
		if (set.rcount != 0) {
			// KM_NOSLEEP can return null, which is reported as ENOMEM; the length is still zero
			// then, so array and length agree.
			set.ptr_array = (struct pf_rule **)kmem_zalloc(set.rcount * sizeof(struct pf_rule *),
			    KM_NOSLEEP);
			if (set.ptr_array == nullptr)
				return ENOMEM;
			set.ptr_array_len = set.rcount;
		}
		struct pf_rule *r;
		TAILQ_FOREACH(r, set.ptr, k_entries) {
			pf_hash_rule(&ctx, r);
			// The bound keeps a rule number at or above the queue's count from writing past the
			// array; such a rule is still hashed.
			if (set.ptr_array != nullptr && r->nr < set.ptr_array_len)
				set.ptr_array[r->nr] = r;
		}
	}
	MD5Final(pf_status.pf_chksum, &ctx);
	return 0;
}
