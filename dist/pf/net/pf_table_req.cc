// Table requests: batches of descriptors or addresses copied in one by
// one, validated and prepared in work lists and temporary tables, then
// applied in one step (or only counted in a dry run); and the table
// transactions of an anchor.

#include "dist/pf/net/pf_table.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/time.h"
#include "lib/libkern/libkern.h"

// The table layer's internals the requests share.
struct pfr_kentry *pfr_lookup_addr(struct pfr_ktable *, const struct pfr_addr *, int);
struct pfr_kentry *pfr_create_kentry(const struct pfr_addr *, int);
void	pfr_destroy_kentry(struct pfr_kentry *);
void	pfr_destroy_kentries(struct pfr_kentry *);
int	pfr_route_kentry(struct pfr_ktable *, struct pfr_kentry *);
void	pfr_copyout_addr(struct pfr_addr *, const struct pfr_kentry *);
void	pfr_insert_kentries(struct pfr_ktable *, struct pfr_kentry *, long);
void	pfr_remove_kentries(struct pfr_ktable *, struct pfr_kentry *);
void	pfr_clean_node_mask(struct pfr_ktable *, struct pfr_kentry *);
void	pfr_clstats_kentries(struct pfr_kentry *, long, int);
// The last argument selects the sweep: 0 collects the whole table, 1 collects the entries left
// unmarked since pfr_mark_addrs. The count pointer is null where the caller has no use for the
// number.
void	pfr_enqueue_addrs(struct pfr_ktable *, struct pfr_kentry **, int *, int);
void	pfr_mark_addrs(struct pfr_ktable *);
struct pfr_ktable *pfr_create_ktable(const struct pfr_table *, long, int);
void	pfr_destroy_ktable(struct pfr_ktable *, int);
void	pfr_insert_ktable(struct pfr_ktable *);
void	pfr_setflags_ktable(struct pfr_ktable *, uint32_t);
void	pfr_clstats_ktable(struct pfr_ktable *, long, int);
int	pfr_copyout_bytes(const void *, void *, size_t, int);
int	pfr_copyin_bytes(const void *, void *, size_t, int);
struct pfr_walker;
int	pfr_walk(struct pfr_ktable *, uint8_t, struct pfr_walker *);

namespace {

// Template for scratch tables with no name and no anchor. They are not put into pfr_ktables, so
// lookups by name do not meet them.
const struct pfr_table pfr_nulltable = {};

// Fails a request that carries a PFR_REQ_MASK bit the caller did not list in ok. Bits outside the
// mask pass through without being judged.
inline int
check_flags(int flags, int ok)
{
	return (flags & PFR_REQ_MASK & ~ok) ? EINVAL : 0;
}

// The index is widened before the multiplication, so a large index times the record size is not
// computed in int. Index 3 of 20-byte records gives byte offset 60.
inline const void *
elem(const void *base, int i, size_t size)
{
	return (const uint8_t *)base + (size_t)i * size;
}

inline void *
elem(void *base, int i, size_t size)
{
	return (uint8_t *)base + (size_t)i * size;
}

int
copyin_addr(const void *buf, int i, struct pfr_addr *ad, int flags)
{
	return pfr_copyin_bytes(elem(buf, i, sizeof(*ad)), ad, sizeof(*ad), flags) ? EFAULT : 0;
}

int
copyout_addr(void *buf, int i, const struct pfr_addr *ad, int flags)
{
	return pfr_copyout_bytes(ad, elem(buf, i, sizeof(*ad)), sizeof(*ad), flags) ? EFAULT : 0;
}

int
copyin_table(const void *buf, int i, struct pfr_table *t, int flags)
{
	return pfr_copyin_bytes(elem(buf, i, sizeof(*t)), t, sizeof(*t), flags) ? EFAULT : 0;
}

// Puts the feedback bytes back to NONE after a request that did not take effect. Each record is
// read and rewritten whole, so the address part survives. A copy fault ends the loop quietly,
// because the caller already has its own result to return.
void
pfr_reset_feedback(void *buf, int size, int flags)
{
	struct pfr_addr ad;
	for (int i = 0; i < size; i++) {
		if (copyin_addr(buf, i, &ad, flags))
			break;
		ad.pfra_fback = PFR_RES_NONE;
		if (copyout_addr(buf, i, &ad, flags))
			break;
	}
}

int
af_bits(uint8_t af)
{
	return af == PF_INET ? 32 : 128;
}

// A table's counts as the request counts them.
int
pfr_table_count(struct pfr_table *filter, int flags)
{
	// The count has to cover the same tables that pfr_skip_table lets through, since get_tables
	// compares the two. A result of -1 means the anchor has no ruleset, which callers report as
	// ENOENT; an empty anchor selects the main ruleset.
	if (flags & PFR_REQ_ALLANCHORS)
		return pfr_ktable_cnt;
	if (filter->anchor[0]) {
		struct pf_ruleset *rs = pf_find_ruleset(filter->anchor);
		return rs != nullptr ? rs->tables : -1;
	}
	return pf_main_ruleset.tables;
}

// Nonzero means the table is outside the request. The anchor must match exactly, so tables of
// nested anchors are left out unless ALLANCHORS is given.
int
pfr_skip_table(const struct pfr_table *filter, const struct pfr_ktable *kt, int flags)
{
	if (flags & PFR_REQ_ALLANCHORS)
		return 0;
	return strcmp(filter->anchor, kt->pfrkt_anchor) != 0;
}

struct pfr_ktable *
first_table()
{
	return (struct pfr_ktable *)RB_TREE_MIN(&pfr_ktables);
}

struct pfr_ktable *
next_table(struct pfr_ktable *kt)
{
	return (struct pfr_ktable *)rb_tree_iterate(&pfr_ktables, kt, RB_DIR_RIGHT);
}

// Two tables are the same when both name and anchor agree; the name decides first.
int
table_cmp(const struct pfr_ktable *a, const struct pfr_ktable *b)
{
	const int d = strncmp(a->pfrkt_name, b->pfrkt_name, PF_TABLE_NAME_SIZE);
	return d != 0 ? d : strcmp(a->pfrkt_anchor, b->pfrkt_anchor);
}

// Guards push against duplicates in a batch. Pushing the head of a list a second time would make
// its link point at itself, and the next walk would not end. The search is linear, so a batch
// costs time in proportion to its square.
bool
in_list(struct pfr_ktable *list, const struct pfr_ktable *key)
{
	for (; list != nullptr; list = list->pfrkt_workq)
		if (table_cmp(list, key) == 0)
			return true;
	return false;
}

// Finds tables that exist so far only on a request's list. pfr_lookup_table cannot see them, as
// they enter the tree after the whole batch has been checked.
struct pfr_ktable *
find_in_list(struct pfr_ktable *list, const struct pfr_table *t)
{
	for (; list != nullptr; list = list->pfrkt_workq)
		if (strncmp(list->pfrkt_name, t->name, PF_TABLE_NAME_SIZE) == 0 &&
		    strcmp(list->pfrkt_anchor, t->anchor) == 0)
			return list;
	return nullptr;
}

// Prepends, so a list comes out in the reverse of the order it was built. The old link is
// overwritten, hence a table must not be on another work list at the time.
void
push(struct pfr_ktable **list, struct pfr_ktable *kt)
{
	kt->pfrkt_workq = *list;
	*list = kt;
}

// Applies the flags staged in pfrkt_nflags. The link is read before the call, so the walk does not
// depend on the table still existing once pfr_setflags_ktable returns.
void
setflags_list(struct pfr_ktable *list)
{
	while (list != nullptr) {
		struct pfr_ktable *next = list->pfrkt_workq;
		pfr_setflags_ktable(list, list->pfrkt_nflags);
		list = next;
	}
}

void
destroy_list(struct pfr_ktable *list, int flushaddr)
{
	while (list != nullptr) {
		struct pfr_ktable *next = list->pfrkt_workq;
		pfr_destroy_ktable(list, flushaddr);
		list = next;
	}
}

// A table can be in the tree without being active, for example as the root of an anchor's table or
// while its first definition is uncommitted. Address requests treat such a table as absent.
struct pfr_ktable *
lookup_active(struct pfr_table *tbl)
{
	struct pfr_ktable *kt = pfr_lookup_table(tbl);
	return kt != nullptr && (kt->pfrkt_flags & PFR_TBL_ACTIVE) ? kt : nullptr;
}

// Returns the position of the highest set bit, counted from 1: 10 (binary 1010) gives 4. Zero and
// negative values give 0.
int
fls_int(int n)
{
	int b = 0;
	while (n > 0) {
		b++;
		n >>= 1;
	}
	return b;
}

}  // namespace

// Deactivates the active tables the filter selects. Flags are staged in pfrkt_nflags during the
// walk and applied afterwards, so the tree is not altered while it is being iterated, and a dry
// run has nothing to undo.
int
pfr_clr_tables(struct pfr_table *filter, int *ndel, int flags)
{
	int error = check_flags(flags, PFR_REQ_ATOMIC | PFR_REQ_DRYRUN | PFR_REQ_ALLANCHORS);
	if (error)
		return error;
	if (pfr_fix_anchor(filter->anchor))
		return EINVAL;
	if (pfr_table_count(filter, flags) < 0)
		return ENOENT;
	struct pfr_ktable *workq = nullptr;
	int xdel = 0;
	for (struct pfr_ktable *p = first_table(); p != nullptr; p = next_table(p)) {
		// Tables in the "_pf" anchor are passed over even with ALLANCHORS.
		if (pfr_skip_table(filter, p, flags) || strcmp(p->pfrkt_anchor, "_pf") == 0 ||
		    !(p->pfrkt_flags & PFR_TBL_ACTIVE))
			continue;
		p->pfrkt_nflags = p->pfrkt_flags & ~PFR_TBL_ACTIVE;
		push(&workq, p);
		xdel++;
	}
	if (!(flags & PFR_REQ_DRYRUN)) {
		// ATOMIC raises the interrupt priority level to softnet for the whole list, so network
		// processing at that level does not run between two of the changes. Without the flag, no
		// level is raised here and splx must be skipped too.
		const int s = (flags & PFR_REQ_ATOMIC) ? splsoftnet() : 0;
		setflags_list(workq);
		if (flags & PFR_REQ_ATOMIC)
			splx(s);
	}
	if (ndel != nullptr)
		*ndel = xdel;
	return 0;
}

// Works in two phases. The loop creates the missing tables on addq and stages flags for inactive
// ones on changeq; after the last descriptor has passed, both lists are applied. A bad descriptor
// thus leaves the table tree as it was. A table that is already active is neither changed nor
// counted.
int
pfr_add_tables(const void *tbl, int size, int *nadd, int flags)
{
	int error = check_flags(flags, PFR_REQ_ATOMIC | PFR_REQ_DRYRUN);
	if (error)
		return error;
	const long tzero = time_second;
	struct pfr_ktable *addq = nullptr, *changeq = nullptr;
	int xadd = 0;
	for (int i = 0; i < size; i++) {
		struct pfr_table key;
		if (copyin_table(tbl, i, &key, flags)) {
			error = EFAULT;
			goto fail;
		}
		if (pfr_validate_table(&key, PFR_TBL_USERMASK, flags & PFR_REQ_FROMUSER)) {
			error = EINVAL;
			goto fail;
		}
		key.flags |= PFR_TBL_ACTIVE;
		struct pfr_ktable *p = pfr_lookup_table(&key);
		if (p == nullptr) {
			// The batch named this new table before; the first mention wins.
			if (find_in_list(addq, &key) != nullptr)
				continue;
			p = pfr_create_ktable(&key, tzero, 1);
			if (p == nullptr) {
				error = ENOMEM;
				goto fail;
			}
			push(&addq, p);
			xadd++;
			if (!key.anchor[0])
				continue;
			// A table inside an anchor needs a root: the same name with an empty anchor. It is
			// looked for in the tree, then among this batch's new tables, and created as a last
			// resort. It gets no flags, so it is not active, and it is not counted in xadd.
			struct pfr_table rkey = key;
			memset(rkey.anchor, 0, sizeof(rkey.anchor));
			rkey.flags = 0;
			struct pfr_ktable *r = pfr_lookup_table(&rkey);
			if (r == nullptr)
				r = find_in_list(addq, &rkey);
			if (r == nullptr) {
				r = pfr_create_ktable(&rkey, 0, 1);
				if (r == nullptr) {
					error = ENOMEM;
					goto fail;
				}
				// The root goes in before the table that refers to it.
				r->pfrkt_workq = p->pfrkt_workq;
				p->pfrkt_workq = r;
			}
			p->pfrkt_root = r;
		} else if (!(p->pfrkt_flags & PFR_TBL_ACTIVE)) {
			if (in_list(changeq, p))
				continue;
			// The user bits come from the request and the others are kept. With flags 0x11
			// (PERSIST, REFERENCED) and a request for CONST, key.flags is 0x06 and the result is
			// 0x10 | 0x06 = 0x16.
			p->pfrkt_nflags = (p->pfrkt_flags & ~PFR_TBL_USERMASK) | key.flags;
			push(&changeq, p);
			xadd++;
		}
	}
	if (!(flags & PFR_REQ_DRYRUN)) {
		const int s = (flags & PFR_REQ_ATOMIC) ? splsoftnet() : 0;
		// Insert in list order reversed, so roots precede their tables.
		struct pfr_ktable *rev = nullptr;
		// A new root was linked behind its table, so addq reads table, root, then older items.
		// Reversed, it reads older items, root, table, which is the order of insertion.
		while (addq != nullptr) {
			struct pfr_ktable *n = addq->pfrkt_workq;
			addq->pfrkt_workq = rev;
			rev = addq;
			addq = n;
		}
		while (rev != nullptr) {
			struct pfr_ktable *n = rev->pfrkt_workq;
			pfr_insert_ktable(rev);
			rev = n;
		}
		setflags_list(changeq);
		if (flags & PFR_REQ_ATOMIC)
			splx(s);
	} else
		destroy_list(addq, 0);
	// Reached by a dry run as well, so the count tells what the request would have added.
	if (nadd != nullptr)
		*nadd = xadd;
	return 0;
// Only addq owns memory here. The tables on changeq live in the tree and have had nothing but
// pfrkt_nflags written.
fail:
	destroy_list(addq, 0);
	return error;
}

// Names that are unknown or inactive are skipped without an error; the returned count shows how
// many tables were found. Errors can return at once, since the list merely links tables owned by
// the tree.
int
pfr_del_tables(const void *tbl, int size, int *ndel, int flags)
{
	int error = check_flags(flags, PFR_REQ_ATOMIC | PFR_REQ_DRYRUN);
	if (error)
		return error;
	struct pfr_ktable *workq = nullptr;
	int xdel = 0;
	for (int i = 0; i < size; i++) {
		struct pfr_table key;
		if (copyin_table(tbl, i, &key, flags))
			return EFAULT;
		if (pfr_validate_table(&key, 0, flags & PFR_REQ_FROMUSER))
			return EINVAL;
		struct pfr_ktable *p = lookup_active(&key);
		if (p == nullptr || in_list(workq, p))
			continue;
		p->pfrkt_nflags = p->pfrkt_flags & ~PFR_TBL_ACTIVE;
		push(&workq, p);
		xdel++;
	}
	if (!(flags & PFR_REQ_DRYRUN)) {
		const int s = (flags & PFR_REQ_ATOMIC) ? splsoftnet() : 0;
		setflags_list(workq);
		if (flags & PFR_REQ_ATOMIC)
			splx(s);
	}
	if (ndel != nullptr)
		*ndel = xdel;
	return 0;
}

namespace {

// Shared body of the two table listings; stats selects the full pfr_tstats record instead of the
// bare descriptor. ATOMIC is accepted just for the statistics form.
int
get_tables(struct pfr_table *filter, void *buf, int *size, int flags, bool stats)
{
	int error = check_flags(flags, stats ? PFR_REQ_ATOMIC | PFR_REQ_ALLANCHORS : PFR_REQ_ALLANCHORS);
	if (error)
		return error;
	if (pfr_fix_anchor(filter->anchor))
		return EINVAL;
	int n = pfr_table_count(filter, flags);
	if (n < 0)
		return ENOENT;
	// Too small a buffer is not an error: nothing is copied, and the needed count comes back with
	// a return of 0. The caller tells this from success by comparing the size with what it passed
	// in.
	if (n > *size) {
		*size = n;
		return 0;
	}
	const int s = (stats && (flags & PFR_REQ_ATOMIC)) ? splsoftnet() : 0;
	int i = 0;
	for (struct pfr_ktable *p = first_table(); p != nullptr; p = next_table(p)) {
		if (pfr_skip_table(filter, p, flags))
			continue;
		// n counts down the expected tables and goes on below zero for surplus ones, without
		// copying those. With 2 expected and 3 found it ends at -1; with 3 expected and 2 found it
		// ends at 1. Either leaves n nonzero for the check below.
		if (n-- <= 0)
			continue;
		const size_t esz = stats ? sizeof(struct pfr_tstats) : sizeof(struct pfr_table);
		if (pfr_copyout_bytes(stats ? (const void *)&p->pfrkt_ts : (const void *)&p->pfrkt_t,
		    elem(buf, i++, esz), esz, flags)) {
			error = EFAULT;
			break;
		}
	}
	if (stats && (flags & PFR_REQ_ATOMIC))
		splx(s);
	// Must come before the check of n, because a copy fault leaves the loop early with n still
	// positive.
	if (error)
		return error;
	if (n) {
		printf(stats ? "pfr_get_tstats: corruption detected (%d).\n" :
		    "pfr_get_tables: corruption detected (%d).\n", n);
		return ENOTTY;
	}
	*size = i;
	return 0;
}

}  // namespace

int
pfr_get_tables(struct pfr_table *filter, void *buf, int *size, int flags)
{
	return get_tables(filter, buf, size, flags, false);
}

int
pfr_get_tstats(struct pfr_table *filter, void *buf, int *size, int flags)
{
	return get_tables(filter, buf, size, flags, true);
}

// Looks tables up without the active test, so the counters of an inactive table can be cleared
// too. WITHADDRS extends the clearing to the addresses' counters.
int
pfr_clr_tstats(const void *tbl, int size, int *nzero, int flags)
{
	int error = check_flags(flags, PFR_REQ_ATOMIC | PFR_REQ_DRYRUN | PFR_REQ_WITHADDRS);
	if (error)
		return error;
	struct pfr_ktable *workq = nullptr;
	int xzero = 0;
	for (int i = 0; i < size; i++) {
		struct pfr_table key;
		if (copyin_table(tbl, i, &key, flags))
			return EFAULT;
		if (pfr_validate_table(&key, 0, 0))
			return EINVAL;
		struct pfr_ktable *p = pfr_lookup_table(&key);
		if (p != nullptr && !in_list(workq, p)) {
			push(&workq, p);
			xzero++;
		}
	}
	if (!(flags & PFR_REQ_DRYRUN)) {
		const long tzero = time_second;
		const int s = (flags & PFR_REQ_ATOMIC) ? splsoftnet() : 0;
		for (struct pfr_ktable *p = workq; p != nullptr; p = p->pfrkt_workq)
			pfr_clstats_ktable(p, tzero, flags & PFR_REQ_WITHADDRS);
		if (flags & PFR_REQ_ATOMIC)
			splx(s);
	}
	if (nzero != nullptr)
		*nzero = xzero;
	return 0;
}

// Sets and clears user flags on active tables. Work is staged as in the other table requests, and
// a table whose flags would stay the same is left out of both counts.
int
pfr_set_tflags(const void *tbl, int size, int setflag, int clrflag, int *nchange, int *ndel,
    int flags)
{
	int error = check_flags(flags, PFR_REQ_ATOMIC | PFR_REQ_DRYRUN);
	if (error)
		return error;
	// Requests may touch PERSIST and CONST alone, and a bit that is both set and cleared has no
	// defined result, so it is refused.
	if ((setflag & ~PFR_TBL_USERMASK) || (clrflag & ~PFR_TBL_USERMASK) || (setflag & clrflag))
		return EINVAL;
	struct pfr_ktable *workq = nullptr;
	int xchange = 0, xdel = 0;
	for (int i = 0; i < size; i++) {
		struct pfr_table key;
		if (copyin_table(tbl, i, &key, flags))
			return EFAULT;
		if (pfr_validate_table(&key, 0, flags & PFR_REQ_FROMUSER))
			return EINVAL;
		struct pfr_ktable *p = lookup_active(&key);
		if (p == nullptr || in_list(workq, p))
			continue;
		const uint32_t nf = (p->pfrkt_flags | (uint32_t)setflag) & ~(uint32_t)clrflag;
		if (nf == p->pfrkt_flags)
			continue;
		p->pfrkt_nflags = nf;
		push(&workq, p);
		// Taking PERSIST from a table that is not referenced counts as a deletion, otherwise as a
		// change. Clearing 0x01 from 0x05 counts in xdel; clearing it from 0x15, where REFERENCED
		// is set, counts in xchange.
		if ((p->pfrkt_flags & PFR_TBL_PERSIST) && (clrflag & PFR_TBL_PERSIST) &&
		    !(p->pfrkt_flags & PFR_TBL_REFERENCED))
			xdel++;
		else
			xchange++;
	}
	if (!(flags & PFR_REQ_DRYRUN)) {
		const int s = (flags & PFR_REQ_ATOMIC) ? splsoftnet() : 0;
		setflags_list(workq);
		if (flags & PFR_REQ_ATOMIC)
			splx(s);
	}
	if (nchange != nullptr)
		*nchange = xchange;
	if (ndel != nullptr)
		*ndel = xdel;
	return 0;
}

int
pfr_clr_addrs(struct pfr_table *tbl, int *ndel, int flags)
{
	int error = check_flags(flags, PFR_REQ_ATOMIC | PFR_REQ_DRYRUN);
	if (error)
		return error;
	if (pfr_validate_table(tbl, 0, flags & PFR_REQ_FROMUSER))
		return EINVAL;
	struct pfr_ktable *kt = lookup_active(tbl);
	if (kt == nullptr)
		return ESRCH;
	if (kt->pfrkt_flags & PFR_TBL_CONST)
		return EPERM;
	struct pfr_kentry *workq;
	int n;
	// Queues the whole table; the entries stay in place until pfr_remove_kentries, so a dry run
	// can stop after counting them.
	pfr_enqueue_addrs(kt, &workq, &n, 0);
	if (!(flags & PFR_REQ_DRYRUN)) {
		const int s = (flags & PFR_REQ_ATOMIC) ? splsoftnet() : 0;
		pfr_remove_kentries(kt, workq);
		if (flags & PFR_REQ_ATOMIC)
			splx(s);
		// With the whole table removed the count must be zero. A leftover is reported and then
		// forced to zero, so that later size checks do not start from it.
		if (kt->pfrkt_cnt) {
			printf("pfr_clr_addrs: corruption detected (%d).\n", kt->pfrkt_cnt);
			kt->pfrkt_cnt = 0;
		}
	}
	if (ndel != nullptr)
		*ndel = n;
	return 0;
}

// Adds the addresses the table lacks. New entries are first routed into a scratch table, which
// exposes repeats within the request, and move to the real table after the whole array has passed.
// An address already present with the opposite negation is reported as a conflict and left as it
// stands.
int
pfr_add_addrs(struct pfr_table *tbl, void *addr, int size, int *nadd, int flags)
{
	int error = check_flags(flags, PFR_REQ_ATOMIC | PFR_REQ_DRYRUN | PFR_REQ_FEEDBACK);
	if (error)
		return error;
	if (pfr_validate_table(tbl, 0, flags & PFR_REQ_FROMUSER))
		return EINVAL;
	struct pfr_ktable *kt = lookup_active(tbl);
	if (kt == nullptr)
		return ESRCH;
	if (kt->pfrkt_flags & PFR_TBL_CONST)
		return EPERM;
	struct pfr_ktable *tmpkt = pfr_create_ktable(&pfr_nulltable, 0, 0);
	if (tmpkt == nullptr)
		return ENOMEM;
	const long tzero = time_second;
	// Appending through a pointer to the last link keeps new entries in request order.
	struct pfr_kentry *workq = nullptr, **tail = &workq;
	int xadd = 0;
	for (int i = 0; i < size; i++) {
		struct pfr_addr ad;
		if (copyin_addr(addr, i, &ad, flags)) {
			error = EFAULT;
			goto fail;
		}
		if (pfr_validate_addr(&ad)) {
			error = EINVAL;
			goto fail;
		}
		// The last argument 1 asks for an exact entry, so a wider network that covers the address
		// does not count as present.
		struct pfr_kentry *p = pfr_lookup_addr(kt, &ad, 1);
		struct pfr_kentry *q = pfr_lookup_addr(tmpkt, &ad, 1);
		// The scratch table is consulted first, so a second mention of a new address reports
		// DUPLICATE. A repeat of an address that was already in the table reports NONE or CONFLICT
		// instead.
		if (flags & PFR_REQ_FEEDBACK) {
			if (q != nullptr)
				ad.pfra_fback = PFR_RES_DUPLICATE;
			else if (p == nullptr)
				ad.pfra_fback = PFR_RES_ADDED;
			else if (p->pfrke_not != ad.pfra_not)
				ad.pfra_fback = PFR_RES_CONFLICT;
			else
				ad.pfra_fback = PFR_RES_NONE;
		}
		if (p == nullptr && q == nullptr) {
			p = pfr_create_kentry(&ad, !(flags & PFR_REQ_FROMUSER));
			if (p == nullptr) {
				error = ENOMEM;
				goto fail;
			}
			// An entry the scratch tree will not take is dropped, not treated as a failure; its
			// feedback returns to NONE and it is not counted.
			if (pfr_route_kentry(tmpkt, p)) {
				pfr_destroy_kentry(p);
				ad.pfra_fback = PFR_RES_NONE;
			} else {
				p->pfrke_workq = nullptr;
				*tail = p;
				tail = &p->pfrke_workq;
				xadd++;
			}
		}
		if ((flags & PFR_REQ_FEEDBACK) && copyout_addr(addr, i, &ad, flags)) {
			error = EFAULT;
			goto fail;
		}
	}
	// Entries carry their own radix nodes, so they must be taken out of the scratch tree before
	// the same nodes are linked into the real one or freed.
	pfr_clean_node_mask(tmpkt, workq);
	if (!(flags & PFR_REQ_DRYRUN)) {
		const int s = (flags & PFR_REQ_ATOMIC) ? splsoftnet() : 0;
		pfr_insert_kentries(kt, workq, tzero);
		if (flags & PFR_REQ_ATOMIC)
			splx(s);
	} else
		pfr_destroy_kentries(workq);
	if (nadd != nullptr)
		*nadd = xadd;
	// Flag 0 leaves the entries alone: by now they belong to kt or have been destroyed.
	pfr_destroy_ktable(tmpkt, 0);
	return 0;
// Undo in dependency order: unlink the nodes from the scratch tree, free the entries, then free
// the table that held them.
fail:
	pfr_clean_node_mask(tmpkt, workq);
	pfr_destroy_kentries(workq);
	if (flags & PFR_REQ_FEEDBACK)
		pfr_reset_feedback(addr, size, flags);
	pfr_destroy_ktable(tmpkt, 0);
	return error;
}

int
pfr_del_addrs(struct pfr_table *tbl, void *addr, int size, int *ndel, int flags)
{
	int error = check_flags(flags, PFR_REQ_ATOMIC | PFR_REQ_DRYRUN | PFR_REQ_FEEDBACK);
	if (error)
		return error;
	if (pfr_validate_table(tbl, 0, flags & PFR_REQ_FROMUSER))
		return EINVAL;
	struct pfr_ktable *kt = lookup_active(tbl);
	if (kt == nullptr)
		return ESRCH;
	if (kt->pfrkt_flags & PFR_TBL_CONST)
		return EPERM;
	// Unmark everything with one walk when the request is large against
	// the table, else only what the request names.
	const int log = 1 + fls_int(kt->pfrkt_cnt);
	// The full walk visits cnt entries, while the per-address way costs a lookup of about log
	// steps per record. With 1000 entries log is 11 and 1000 / 11 is 90, so 91 addresses or more
	// choose the walk. An empty table gives log 1, which avoids a division by zero.
	if (size > kt->pfrkt_cnt / log)
		pfr_mark_addrs(kt);
	else {
		for (int i = 0; i < size; i++) {
			struct pfr_addr ad;
			if (copyin_addr(addr, i, &ad, flags))
				return EFAULT;
			if (pfr_validate_addr(&ad))
				return EINVAL;
			struct pfr_kentry *p = pfr_lookup_addr(kt, &ad, 1);
			if (p != nullptr)
				p->pfrke_mark = 0;
		}
	}
	struct pfr_kentry *workq = nullptr;
	int xdel = 0;
	for (int i = 0; i < size; i++) {
		struct pfr_addr ad;
		if (copyin_addr(addr, i, &ad, flags)) {
			error = EFAULT;
			goto fail;
		}
		if (pfr_validate_addr(&ad)) {
			error = EINVAL;
			goto fail;
		}
		struct pfr_kentry *p = pfr_lookup_addr(kt, &ad, 1);
		// Judged before the mark is set below, so the first mention of an entry reports DELETED
		// and a repeat reports DUPLICATE.
		if (flags & PFR_REQ_FEEDBACK) {
			if (p == nullptr)
				ad.pfra_fback = PFR_RES_NONE;
			else if (p->pfrke_not != ad.pfra_not)
				ad.pfra_fback = PFR_RES_CONFLICT;
			else if (p->pfrke_mark)
				ad.pfra_fback = PFR_RES_DUPLICATE;
			else
				ad.pfra_fback = PFR_RES_DELETED;
		}
		// The mark keeps an entry from being queued twice, which would corrupt the list. The
		// negation must agree as well: asking to delete an address does not remove its negated
		// entry.
		if (p != nullptr && p->pfrke_not == ad.pfra_not && !p->pfrke_mark) {
			p->pfrke_mark = 1;
			p->pfrke_workq = workq;
			workq = p;
			xdel++;
		}
		if ((flags & PFR_REQ_FEEDBACK) && copyout_addr(addr, i, &ad, flags)) {
			error = EFAULT;
			goto fail;
		}
	}
	if (!(flags & PFR_REQ_DRYRUN)) {
		const int s = (flags & PFR_REQ_ATOMIC) ? splsoftnet() : 0;
		pfr_remove_kentries(kt, workq);
		if (flags & PFR_REQ_ATOMIC)
			splx(s);
	}
	if (ndel != nullptr)
		*ndel = xdel;
	return 0;
// There is nothing to free, as the queue links entries that still belong to the table.
fail:
	if (flags & PFR_REQ_FEEDBACK)
		pfr_reset_feedback(addr, size, flags);
	return error;
}

// Makes the table's contents equal to the request. Entries the request names are marked and what
// stays unmarked is deleted. From a table of A, B, C and a request of B, negated C and D, B stays,
// C is changed, D is added and A is deleted, giving one of each count.
int
pfr_set_addrs(struct pfr_table *tbl, void *addr, int size, int *size2, int *nadd, int *ndel,
    int *nchange, int flags, uint32_t ignore_pfrt_flags)
{
	int error = check_flags(flags, PFR_REQ_ATOMIC | PFR_REQ_DRYRUN | PFR_REQ_FEEDBACK);
	if (error)
		return error;
	if (pfr_validate_table(tbl, (int)ignore_pfrt_flags, flags & PFR_REQ_FROMUSER))
		return EINVAL;
	struct pfr_ktable *kt = lookup_active(tbl);
	if (kt == nullptr)
		return ESRCH;
	if (kt->pfrkt_flags & PFR_TBL_CONST)
		return EPERM;
	struct pfr_ktable *tmpkt = pfr_create_ktable(&pfr_nulltable, 0, 0);
	if (tmpkt == nullptr)
		return ENOMEM;
	pfr_mark_addrs(kt);
	const long tzero = time_second;
	struct pfr_kentry *addq = nullptr, *delq = nullptr, *changeq = nullptr;
	int xadd = 0, xdel = 0, xchange = 0;
	for (int i = 0; i < size; i++) {
		struct pfr_addr ad;
		if (copyin_addr(addr, i, &ad, flags)) {
			error = EFAULT;
			goto fail;
		}
		if (pfr_validate_addr(&ad)) {
			error = EINVAL;
			goto fail;
		}
		ad.pfra_fback = PFR_RES_NONE;
		struct pfr_kentry *p = pfr_lookup_addr(kt, &ad, 1);
		if (p != nullptr) {
			// A mark set earlier in this loop means the address was named before. The jump skips
			// the queues but still delivers the feedback.
			if (p->pfrke_mark) {
				ad.pfra_fback = PFR_RES_DUPLICATE;
				goto feedback;
			}
			// Marked even when the negation differs, so that a changed entry is not also swept up
			// for deletion. It could not be on changeq and delq at once, since both use
			// pfrke_workq.
			p->pfrke_mark = 1;
			if (p->pfrke_not != ad.pfra_not) {
				p->pfrke_workq = changeq;
				changeq = p;
				ad.pfra_fback = PFR_RES_CHANGED;
				xchange++;
			}
		} else {
			// Repeats of an address new to the table show up in the scratch table, because kt does
			// not hold the entry yet.
			if (pfr_lookup_addr(tmpkt, &ad, 1) != nullptr) {
				ad.pfra_fback = PFR_RES_DUPLICATE;
				goto feedback;
			}
			p = pfr_create_kentry(&ad, !(flags & PFR_REQ_FROMUSER));
			if (p == nullptr) {
				error = ENOMEM;
				goto fail;
			}
			if (pfr_route_kentry(tmpkt, p)) {
				pfr_destroy_kentry(p);
				ad.pfra_fback = PFR_RES_NONE;
			} else {
				p->pfrke_workq = addq;
				addq = p;
				ad.pfra_fback = PFR_RES_ADDED;
				xadd++;
			}
		}
feedback:
		if ((flags & PFR_REQ_FEEDBACK) && copyout_addr(addr, i, &ad, flags)) {
			error = EFAULT;
			goto fail;
		}
	}
	{
		int n;
		// Runs before the new entries are inserted, so the sweep sees the old contents alone.
		pfr_enqueue_addrs(kt, &delq, &n, 1);
		xdel = n;
	}
	if ((flags & PFR_REQ_FEEDBACK) && size2 != nullptr && *size2) {
		// A nonzero size2 is the room in the array, which must take the request plus the deleted
		// addresses. With 3 requested and 1 deleted, 4 are needed; with less room nothing is
		// applied, the needed size is stored and the call returns 0.
		if (*size2 < size + xdel) {
			*size2 = size + xdel;
			pfr_clean_node_mask(tmpkt, addq);
			pfr_destroy_kentries(addq);
			pfr_reset_feedback(addr, size, flags);
			pfr_destroy_ktable(tmpkt, 0);
			return 0;
		}
		int i = 0;
		for (struct pfr_kentry *p = delq; p != nullptr; p = p->pfrke_workq) {
			struct pfr_addr ad;
			pfr_copyout_addr(&ad, p);
			ad.pfra_fback = PFR_RES_DELETED;
			// Deleted addresses follow the request's own records, starting at index size.
			if (copyout_addr(addr, size + i, &ad, flags)) {
				error = EFAULT;
				goto fail;
			}
			i++;
		}
	}
	pfr_clean_node_mask(tmpkt, addq);
	if (!(flags & PFR_REQ_DRYRUN)) {
		const int s = (flags & PFR_REQ_ATOMIC) ? splsoftnet() : 0;
		pfr_insert_kentries(kt, addq, tzero);
		pfr_remove_kentries(kt, delq);
		// The call passes 1 where pfr_clr_astats passes 0, and no other step in this function acts
		// on entries whose negation differs.
		pfr_clstats_kentries(changeq, tzero, 1);
		if (flags & PFR_REQ_ATOMIC)
			splx(s);
	} else
		pfr_destroy_kentries(addq);
	if (nadd != nullptr)
		*nadd = xadd;
	if (ndel != nullptr)
		*ndel = xdel;
	if (nchange != nullptr)
		*nchange = xchange;
	// Also stored when size2 came in as 0, so a caller can learn the full size without receiving
	// the deleted addresses.
	if ((flags & PFR_REQ_FEEDBACK) && size2 != nullptr)
		*size2 = size + xdel;
	pfr_destroy_ktable(tmpkt, 0);
	return 0;
fail:
	pfr_clean_node_mask(tmpkt, addq);
	pfr_destroy_kentries(addq);
	if (flags & PFR_REQ_FEEDBACK)
		pfr_reset_feedback(addr, size, flags);
	pfr_destroy_ktable(tmpkt, 0);
	return error;
}

// The walker layout shared with the table layer.
struct pfr_walker {
	int op;
	union {
		struct pfr_kentry **workq;
		uint8_t *cursor;
		struct pfr_kentry *found;
	} u;
	int free;
	int flags;
};

namespace {

int
get_addrs(struct pfr_table *tbl, void *addr, int *size, int flags, bool stats)
{
	int error = check_flags(flags, stats ? PFR_REQ_ATOMIC : 0);
	if (error)
		return error;
	if (pfr_validate_table(tbl, 0, 0))
		return EINVAL;
	struct pfr_ktable *kt = lookup_active(tbl);
	if (kt == nullptr)
		return ESRCH;
	// Same protocol as get_tables: the needed count comes back with a return of 0 and nothing is
	// copied.
	if (kt->pfrkt_cnt > *size) {
		*size = kt->pfrkt_cnt;
		return 0;
	}
	struct pfr_walker w = {};
	w.op = stats ? 4 : 3;
	w.u.cursor = (uint8_t *)addr;
	// Starts at the number of entries expected. The walks have to bring it to exactly zero, or the
	// table's count disagrees with its trees and the request fails below.
	w.free = kt->pfrkt_cnt;
	w.flags = flags | (stats ? 0 : PFR_REQ_FROMUSER);
	const int s = (stats && (flags & PFR_REQ_ATOMIC)) ? splsoftnet() : 0;
	error = pfr_walk(kt, PF_INET, &w);
	// The second walk continues with the same walker, so IPv6 records follow the IPv4 ones in the
	// buffer.
	if (!error)
		error = pfr_walk(kt, PF_INET6, &w);
	if (stats && (flags & PFR_REQ_ATOMIC))
		splx(s);
	if (error)
		return error;
	if (w.free) {
		printf(stats ? "pfr_get_astats: corruption detected (%d).\n" :
		    "pfr_get_addrs: corruption detected (%d).\n", w.free);
		return ENOTTY;
	}
	*size = kt->pfrkt_cnt;
	return 0;
}

}  // namespace

int
pfr_get_addrs(struct pfr_table *tbl, void *addr, int *size, int flags)
{
	return get_addrs(tbl, addr, size, flags, false);
}

int
pfr_get_astats(struct pfr_table *tbl, void *addr, int *size, int flags)
{
	return get_addrs(tbl, addr, size, flags, true);
}

// Clears the counters of the named entries. CONST is not tested as it is in the requests that
// alter contents. Negation is not compared either, so a named address selects its entry whatever
// the sign.
int
pfr_clr_astats(struct pfr_table *tbl, void *addr, int size, int *nzero, int flags)
{
	int error = check_flags(flags, PFR_REQ_ATOMIC | PFR_REQ_DRYRUN | PFR_REQ_FEEDBACK);
	if (error)
		return error;
	if (pfr_validate_table(tbl, 0, 0))
		return EINVAL;
	struct pfr_ktable *kt = lookup_active(tbl);
	if (kt == nullptr)
		return ESRCH;
	pfr_mark_addrs(kt);
	struct pfr_kentry *workq = nullptr;
	int xzero = 0;
	for (int i = 0; i < size; i++) {
		struct pfr_addr ad;
		if (copyin_addr(addr, i, &ad, flags)) {
			error = EFAULT;
			goto fail;
		}
		if (pfr_validate_addr(&ad)) {
			error = EINVAL;
			goto fail;
		}
		struct pfr_kentry *p = pfr_lookup_addr(kt, &ad, 1);
		if (flags & PFR_REQ_FEEDBACK) {
			ad.pfra_fback = p != nullptr ? PFR_RES_CLEARED : PFR_RES_NONE;
			if (copyout_addr(addr, i, &ad, flags)) {
				error = EFAULT;
				goto fail;
			}
		}
		// A repeated address reports CLEARED each time but is queued and counted once.
		if (p != nullptr && !p->pfrke_mark) {
			p->pfrke_mark = 1;
			p->pfrke_workq = workq;
			workq = p;
			xzero++;
		}
	}
	if (!(flags & PFR_REQ_DRYRUN)) {
		const int s = (flags & PFR_REQ_ATOMIC) ? splsoftnet() : 0;
		pfr_clstats_kentries(workq, 0, 0);
		if (flags & PFR_REQ_ATOMIC)
			splx(s);
	}
	if (nzero != nullptr)
		*nzero = xzero;
	return 0;
fail:
	if (flags & PFR_REQ_FEEDBACK)
		pfr_reset_feedback(addr, size, flags);
	return error;
}

// Looks up hosts the way a packet would match. Results are written back regardless of the feedback
// flag, and records handled before a failing one keep theirs.
int
pfr_tst_addrs(struct pfr_table *tbl, void *addr, int size, int *nmatch, int flags)
{
	int error = check_flags(flags, PFR_REQ_REPLACE);
	if (error)
		return error;
	if (pfr_validate_table(tbl, 0, 0))
		return EINVAL;
	struct pfr_ktable *kt = lookup_active(tbl);
	if (kt == nullptr)
		return ESRCH;
	int xmatch = 0;
	for (int i = 0; i < size; i++) {
		struct pfr_addr ad;
		if (copyin_addr(addr, i, &ad, flags))
			return EFAULT;
		if (pfr_validate_addr(&ad))
			return EINVAL;
		// The test takes single hosts: the prefix must be 32 for IPv4 or 128 otherwise.
		if (ad.pfra_net != af_bits(ad.pfra_af))
			return EINVAL;
		// With 0 the lookup takes the best covering entry instead of an exact one. Given a /8
		// entry and a negated /16 inside it, a host in the /16 yields NOTMATCH and is not counted,
		// while one elsewhere in the /8 yields MATCH.
		struct pfr_kentry *p = pfr_lookup_addr(kt, &ad, 0);
		if (flags & PFR_REQ_REPLACE)
			pfr_copyout_addr(&ad, p);
		// Set after the replacement above, since that fills the same record.
		ad.pfra_fback = p == nullptr ? PFR_RES_NONE :
		    (p->pfrke_not ? PFR_RES_NOTMATCH : PFR_RES_MATCH);
		if (p != nullptr && !p->pfrke_not)
			xmatch++;
		if (copyout_addr(addr, i, &ad, flags))
			return EFAULT;
	}
	if (nmatch != nullptr)
		*nmatch = xmatch;
	return 0;
}

// Opens a transaction on the anchor, first dropping definitions that an earlier one left
// uncommitted. The ruleset is created if needed, and a dry run then removes it again if it is
// empty.
int
pfr_ina_begin(struct pfr_table *trs, uint32_t *ticket, int *ndel, int flags)
{
	int error = check_flags(flags, PFR_REQ_DRYRUN);
	if (error)
		return error;
	struct pf_ruleset *rs = pf_find_or_create_ruleset(trs->anchor);
	if (rs == nullptr)
		return ENOMEM;
	struct pfr_ktable *workq = nullptr;
	int xdel = 0;
	for (struct pfr_ktable *p = first_table(); p != nullptr; p = next_table(p)) {
		if (!(p->pfrkt_flags & PFR_TBL_INACTIVE) || strcmp(trs->anchor, p->pfrkt_anchor) != 0)
			continue;
		p->pfrkt_nflags = p->pfrkt_flags & ~PFR_TBL_INACTIVE;
		push(&workq, p);
		xdel++;
	}
	if (!(flags & PFR_REQ_DRYRUN)) {
		setflags_list(workq);
		// The new number makes earlier tickets stale: define and commit answer them with EBUSY,
		// and rollback ignores them. The counter moves when the caller supplies a place for the
		// ticket.
		if (ticket != nullptr)
			*ticket = ++rs->tticket;
		rs->topen = 1;
	} else
		pf_remove_if_empty_ruleset(rs);
	if (ndel != nullptr)
		*ndel = xdel;
	return 0;
}

// Records a table's future contents in a shadow table. The live contents are not touched; packets
// go on matching them until commit. It needs an open transaction and its current ticket.
int
pfr_ina_define(struct pfr_table *tbl, void *addr, int size, int *nadd, int *naddr,
    uint32_t ticket, int flags)
{
	int error = check_flags(flags, PFR_REQ_DRYRUN | PFR_REQ_WITHADDRS);
	if (error)
		return error;
	// Addresses without WITHADDRS would be ambiguous, since that flag decides whether commit
	// replaces the contents or keeps them.
	if (size && !(flags & PFR_REQ_WITHADDRS))
		return EINVAL;
	if (pfr_validate_table(tbl, PFR_TBL_USERMASK, flags & PFR_REQ_FROMUSER))
		return EINVAL;
	struct pf_ruleset *rs = pf_find_ruleset(tbl->anchor);
	if (rs == nullptr || !rs->topen || ticket != rs->tticket)
		return EBUSY;
	// The descriptor is also the template for a new table, so one created here is inactive until
	// commit.
	tbl->flags |= PFR_TBL_INACTIVE;
	struct pfr_ktable *tableq = nullptr;
	int xadd = 0, xaddr = 0;
	struct pfr_ktable *kt = pfr_lookup_table(tbl);
	if (kt == nullptr) {
		kt = pfr_create_ktable(tbl, 0, 1);
		if (kt == nullptr)
			return ENOMEM;
		push(&tableq, kt);
		xadd++;
		if (tbl->anchor[0]) {
			struct pfr_table key = *tbl;
			memset(key.anchor, 0, sizeof(key.anchor));
			key.flags = 0;
			struct pfr_ktable *r = pfr_lookup_table(&key);
			if (r != nullptr)
				kt->pfrkt_root = r;
			else {
				r = pfr_create_ktable(&key, 0, 1);
				if (r == nullptr) {
					destroy_list(tableq, 0);
					return ENOMEM;
				}
				// The root goes in first.
				r->pfrkt_workq = nullptr;
				kt->pfrkt_workq = r;
				kt->pfrkt_root = r;
			}
		}
	} else if (!(kt->pfrkt_flags & PFR_TBL_INACTIVE))
		xadd++;
	// Built from the same descriptor, so it also carries the requested user flags, which commit
	// takes from here.
	struct pfr_ktable *shadow = pfr_create_ktable(tbl, 0, 0);
	if (shadow == nullptr) {
		destroy_list(tableq, 0);
		return ENOMEM;
	}
	struct pfr_kentry *addrq = nullptr;
	for (int i = 0; i < size; i++) {
		struct pfr_addr ad;
		if (copyin_addr(addr, i, &ad, flags)) {
			error = EFAULT;
			goto fail;
		}
		if (pfr_validate_addr(&ad)) {
			error = EINVAL;
			goto fail;
		}
		// Repeats are dropped without an error, and the first mention decides the negation.
		if (pfr_lookup_addr(shadow, &ad, 1) != nullptr)
			continue;
		struct pfr_kentry *p = pfr_create_kentry(&ad, 0);
		if (p == nullptr) {
			error = ENOMEM;
			goto fail;
		}
		if (pfr_route_kentry(shadow, p)) {
			pfr_destroy_kentry(p);
			continue;
		}
		p->pfrke_workq = addrq;
		addrq = p;
		xaddr++;
	}
	if (!(flags & PFR_REQ_DRYRUN)) {
		// A later definition in the same transaction replaces the earlier one. Flag 1 frees that
		// shadow's addresses as well, as nothing else owns them.
		if (kt->pfrkt_shadow != nullptr)
			pfr_destroy_ktable(kt->pfrkt_shadow, 1);
		kt->pfrkt_flags |= PFR_TBL_INACTIVE;
		// Roots (pushed last) are inserted before the tables naming them.
		struct pfr_ktable *rev = nullptr;
		while (tableq != nullptr) {
			struct pfr_ktable *n = tableq->pfrkt_workq;
			tableq->pfrkt_workq = rev;
			rev = tableq;
			tableq = n;
		}
		struct pfr_ktable *order[2] = {nullptr, nullptr};
		int no = 0;
		for (struct pfr_ktable *p = rev; p != nullptr && no < 2; p = p->pfrkt_workq)
			order[no++] = p;
		for (int i = no - 1; i >= 0; i--)
			pfr_insert_ktable(order[i]);
		// WITHADDRS with no records stores 0 and makes commit empty the table; without the flag -1
		// is stored and commit leaves the addresses alone.
		shadow->pfrkt_cnt = (flags & PFR_REQ_WITHADDRS) ? xaddr : PFR_NO_ADDRESSES;
		kt->pfrkt_shadow = shadow;
	} else {
		pfr_clean_node_mask(shadow, addrq);
		pfr_destroy_ktable(shadow, 0);
		destroy_list(tableq, 0);
		pfr_destroy_kentries(addrq);
	}
	if (nadd != nullptr)
		*nadd = xadd;
	if (naddr != nullptr)
		*naddr = xaddr;
	return 0;
fail:
	// The entries are unlinked from the shadow first; it can then be destroyed with flag 0, and
	// addrq still reaches them to be freed.
	pfr_clean_node_mask(shadow, addrq);
	pfr_destroy_ktable(shadow, 0);
	destroy_list(tableq, 0);
	pfr_destroy_kentries(addrq);
	return error;
}

// Drops the pending definitions of the anchor. A stale ticket or closed transaction returns 0, not
// EBUSY, because there is nothing left to undo.
int
pfr_ina_rollback(struct pfr_table *trs, uint32_t ticket, int *ndel, int flags)
{
	int error = check_flags(flags, PFR_REQ_DRYRUN);
	if (error)
		return error;
	struct pf_ruleset *rs = pf_find_ruleset(trs->anchor);
	if (rs == nullptr || !rs->topen || ticket != rs->tticket)
		return 0;
	struct pfr_ktable *workq = nullptr;
	int xdel = 0;
	for (struct pfr_ktable *p = first_table(); p != nullptr; p = next_table(p)) {
		if (!(p->pfrkt_flags & PFR_TBL_INACTIVE) || strcmp(trs->anchor, p->pfrkt_anchor) != 0)
			continue;
		p->pfrkt_nflags = p->pfrkt_flags & ~PFR_TBL_INACTIVE;
		push(&workq, p);
		xdel++;
	}
	if (!(flags & PFR_REQ_DRYRUN)) {
		setflags_list(workq);
		// The tables are dealt with and the transaction is closed before the ruleset is tested for
		// being empty, so neither holds it back.
		rs->topen = 0;
		pf_remove_if_empty_ruleset(rs);
	}
	if (ndel != nullptr)
		*ndel = xdel;
	return 0;
}

namespace {

// Makes a shadow the table's real state, in one of three ways: no address list keeps the contents,
// an active table is merged entry by entry, and an inactive one trades trees with the shadow. The
// shadow must exist; pfr_ina_define sets it together with the INACTIVE flag.
void
pfr_commit_ktable(struct pfr_ktable *kt, long tzero)
{
	struct pfr_ktable *shadow = kt->pfrkt_shadow;
	if (shadow->pfrkt_cnt == PFR_NO_ADDRESSES) {
		if (!(kt->pfrkt_flags & PFR_TBL_ACTIVE))
			pfr_clstats_ktable(kt, tzero, 1);
	} else if (kt->pfrkt_flags & PFR_TBL_ACTIVE) {
		struct pfr_kentry *addrq, *addq = nullptr, *changeq = nullptr, *delq, *garbageq = nullptr;
		// Merging lets entries found on both sides keep their counters. With A and B live and B
		// and C in the shadow, A is removed, C moves over, the live B stays and the shadow's B is
		// freed.
		pfr_enqueue_addrs(shadow, &addrq, nullptr, 0);
		pfr_clean_node_mask(shadow, addrq);
		pfr_mark_addrs(kt);
		while (addrq != nullptr) {
			struct pfr_kentry *p = addrq;
			// The next link is fetched first, because p is relinked onto garbageq or addq below.
			addrq = p->pfrke_workq;
			struct pfr_addr ad;
			pfr_copyout_addr(&ad, p);
			struct pfr_kentry *q = pfr_lookup_addr(kt, &ad, 1);
			if (q != nullptr) {
				if (q->pfrke_not != p->pfrke_not) {
					q->pfrke_workq = changeq;
					changeq = q;
				}
				q->pfrke_mark = 1;
				p->pfrke_workq = garbageq;
				garbageq = p;
			} else {
				p->pfrke_tzero = tzero;
				p->pfrke_workq = addq;
				addq = p;
			}
		}
		// Collected before addq goes in: the new entries are not marked by this function, so a
		// sweep made later could take them for leftovers.
		pfr_enqueue_addrs(kt, &delq, nullptr, 1);
		pfr_insert_kentries(kt, addq, tzero);
		pfr_remove_kentries(kt, delq);
		pfr_clstats_kentries(changeq, tzero, 1);
		pfr_destroy_kentries(garbageq);
	} else {
		// An inactive table has no live contents to preserve, so exchanging tree heads and counts
		// is enough. What the table held before goes away with the shadow.
		struct radix_head *h = kt->pfrkt_ip4;
		kt->pfrkt_ip4 = shadow->pfrkt_ip4;
		shadow->pfrkt_ip4 = h;
		h = kt->pfrkt_ip6;
		kt->pfrkt_ip6 = shadow->pfrkt_ip6;
		shadow->pfrkt_ip6 = h;
		const int c = kt->pfrkt_cnt;
		kt->pfrkt_cnt = shadow->pfrkt_cnt;
		shadow->pfrkt_cnt = c;
		pfr_clstats_ktable(kt, tzero, 1);
	}
	// User bits come from the shadow, the rest from the table. A shadow with 0x09 and a table with
	// 0x1e give 0x01 | 0x1c | 0x04 = 0x1d, then 0x15 without INACTIVE: PERSIST is gained and CONST
	// is lost.
	const uint32_t nflags = ((shadow->pfrkt_flags & PFR_TBL_USERMASK) |
	    (kt->pfrkt_flags & PFR_TBL_KEEPMASK) | PFR_TBL_ACTIVE) & ~PFR_TBL_INACTIVE;
	pfr_destroy_ktable(shadow, 0);
	// Cleared before the flags change, so pfr_setflags_ktable does not meet a pointer to the
	// destroyed shadow.
	kt->pfrkt_shadow = nullptr;
	pfr_setflags_ktable(kt, nflags);
}

}  // namespace

// Commits the tables of this anchor that have a pending definition. They are queued before the
// first is applied, since committing alters the flags the walk selects by. Tables already active
// count as changed, the others as added.
int
pfr_ina_commit(struct pfr_table *trs, uint32_t ticket, int *nadd, int *nchange, int flags)
{
	int error = check_flags(flags, PFR_REQ_ATOMIC | PFR_REQ_DRYRUN);
	if (error)
		return error;
	struct pf_ruleset *rs = pf_find_ruleset(trs->anchor);
	if (rs == nullptr || !rs->topen || ticket != rs->tticket)
		return EBUSY;
	struct pfr_ktable *workq = nullptr;
	int xadd = 0, xchange = 0;
	for (struct pfr_ktable *p = first_table(); p != nullptr; p = next_table(p)) {
		if (!(p->pfrkt_flags & PFR_TBL_INACTIVE) || strcmp(trs->anchor, p->pfrkt_anchor) != 0)
			continue;
		push(&workq, p);
		if (p->pfrkt_flags & PFR_TBL_ACTIVE)
			xchange++;
		else
			xadd++;
	}
	if (!(flags & PFR_REQ_DRYRUN)) {
		const long tzero = time_second;
		const int s = (flags & PFR_REQ_ATOMIC) ? splsoftnet() : 0;
		while (workq != nullptr) {
			// Saved before the commit, so the loop does not rely on the table's link afterwards.
			struct pfr_ktable *next = workq->pfrkt_workq;
			pfr_commit_ktable(workq, tzero);
			workq = next;
		}
		if (flags & PFR_REQ_ATOMIC)
			splx(s);
		rs->topen = 0;
		pf_remove_if_empty_ruleset(rs);
	}
	if (nadd != nullptr)
		*nadd = xadd;
	if (nchange != nullptr)
		*nchange = xchange;
	return 0;
}

// The table commands of the control device.
int
pfr_request_backend(unsigned long cmd, struct pfr_request *io, int flags)
{
	// The request carries its buffer as an integer; flags tell the back-ends whether it is a user
	// or a kernel address.
	void *buf = (void *)(uintptr_t)io->buffer;
	switch (cmd) {
	case PFIOC_TABLE_CLEAR_TABLES:
		return pfr_clr_tables(&io->table, &io->ndel, flags);
	case PFIOC_TABLE_ADD_TABLES:
		return pfr_add_tables(buf, io->size, &io->nadd, flags);
	case PFIOC_TABLE_DEL_TABLES:
		return pfr_del_tables(buf, io->size, &io->ndel, flags);
	case PFIOC_TABLE_GET_TABLES:
		return pfr_get_tables(&io->table, buf, &io->size, flags);
	case PFIOC_TABLE_GET_TSTATS:
		return pfr_get_tstats(&io->table, buf, &io->size, flags);
	case PFIOC_TABLE_CLEAR_TSTATS:
		// The number of cleared tables returns in nadd, which also carries the counts of
		// CLEAR_ASTATS and TEST_ADDRS.
		return pfr_clr_tstats(buf, io->size, &io->nadd, flags);
	case PFIOC_TABLE_CLEAR_ADDRS:
		return pfr_clr_addrs(&io->table, &io->ndel, flags);
	case PFIOC_TABLE_ADD_ADDRS:
		return pfr_add_addrs(&io->table, buf, io->size, &io->nadd, flags);
	case PFIOC_TABLE_DEL_ADDRS:
		return pfr_del_addrs(&io->table, buf, io->size, &io->ndel, flags);
	case PFIOC_TABLE_SET_ADDRS:
		return pfr_set_addrs(&io->table, buf, io->size, &io->size2, &io->nadd, &io->ndel,
		    &io->nchange, flags, 0);
	case PFIOC_TABLE_GET_ADDRS:
		return pfr_get_addrs(&io->table, buf, &io->size, flags);
	case PFIOC_TABLE_GET_ASTATS:
		return pfr_get_astats(&io->table, buf, &io->size, flags);
	case PFIOC_TABLE_CLEAR_ASTATS:
		return pfr_clr_astats(&io->table, buf, io->size, &io->nadd, flags);
	case PFIOC_TABLE_TEST_ADDRS:
		return pfr_tst_addrs(&io->table, buf, io->size, &io->nadd, flags);
	case PFIOC_TABLE_SET_TFLAGS:
		// Here size2 and nadd are inputs: the flags to set and the flags to clear.
		return pfr_set_tflags(buf, io->size, io->size2, io->nadd, &io->nchange, &io->ndel,
		    flags);
	case PFIOC_TABLE_INA_DEFINE:
		// On return size2 holds the number of addresses accepted into the shadow.
		return pfr_ina_define(&io->table, buf, io->size, &io->nadd, &io->size2, io->ticket,
		    flags);
	default:
		return ENODEV;
	}
}

// The three anchor forms serve callers that have just a name. They build a zeroed descriptor
// around it, pass no flags and ask for no counts; strlcpy cuts a name too long for the field.
int
pfr_ina_begin_anchor(const char *anchor, uint32_t *ticket)
{
	struct pfr_table t = {};
	strlcpy(t.anchor, anchor, sizeof(t.anchor));
	return pfr_ina_begin(&t, ticket, nullptr, 0);
}

int
pfr_ina_rollback_anchor(const char *anchor, uint32_t ticket)
{
	struct pfr_table t = {};
	strlcpy(t.anchor, anchor, sizeof(t.anchor));
	return pfr_ina_rollback(&t, ticket, nullptr, 0);
}

int
pfr_ina_commit_anchor(const char *anchor, uint32_t ticket)
{
	struct pfr_table t = {};
	strlcpy(t.anchor, anchor, sizeof(t.anchor));
	return pfr_ina_commit(&t, ticket, nullptr, nullptr, 0);
}
