// The control device: open and close, the authority and access checks,
// the command dispatch under the consistency lock at soft-network level,
// and the commands for running, status, timeouts, limits, rules, pool
// addresses, rulesets and transactions.

#include "dist/pf/net/pf_ioctl.h"
#include "dist/pf/net/pf_norm.h"
#include "dist/pf/net/pf_absent.h"
#include "dist/pf/net/pf_state.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/kauth.h"
#include "sys/rwlock.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/file.h"
#include "sys/fcntl.h"
#include "sys/time.h"
#include "sys/intr.h"
#include "sys/event.h"
#include "sys/select.h"
#include "sys/arc4random.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"

// Loads, inspects and edits packet filter state on behalf of programs that issue ioctls. pfioctl
// looks a command up in rights, refuses it or takes the lock, and run_command does the work on the
// argument in place, which also carries the answer back. A rule with addresses is built in steps:
// PFIOC_BEGIN_ADDRS empties pf_pabuf and issues ticket_pabuf, PFIOC_ADD_ADDR fills the buffer, and
// load_rule moves its contents into the new rule. New rules join an inactive ruleset under its
// ticket, and a transaction commit follows; the change commands edit the active rules directly.
uint32_t ticket_pabuf;
extern struct pool pf_pooladdr_pl;


namespace {

// The one buffer of pool addresses waiting for a rule. All programs share it, so ticket_pabuf
// tells whose turn it is: a new PFIOC_BEGIN_ADDRS makes the previous holder's ticket stale.
struct pf_palist pf_pabuf = TAILQ_HEAD_INITIALIZER(pf_pabuf);

// NO refuses, YES admits, and DRY admits only a request with PFR_REQ_DRYRUN set.
enum gate : uint8_t { NO, YES, DRY };

// One command's gates: restricted applies to a caller who fails the authority check, readonly to a
// descriptor opened without FWRITE. Both must pass when both apply.
struct cmd_rights {
	unsigned long cmd;
	gate restricted;
	gate readonly;
};

// A command left out of this table is refused to unauthorised callers and on read-only
// descriptors, so a new command starts closed. Use DRY only where the argument is a struct
// pfr_request, since dry_run reads the flags through that type. PFIOC_CLEAR_STATUS, with YES and
// NO, needs no authority but does need a writable descriptor.
constexpr cmd_rights rights[] = {
	{PFIOC_START, NO, NO}, {PFIOC_STOP, NO, NO}, {PFIOC_ADD_RULE, NO, NO},
	{PFIOC_GET_RULES, YES, YES}, {PFIOC_GET_RULE, YES, YES}, {PFIOC_SET_STATE_LOCK, YES, YES},
	{PFIOC_CLEAR_STATES, NO, NO}, {PFIOC_GET_STATE, YES, YES}, {PFIOC_SET_STATUS_IF, YES, NO},
	{PFIOC_GET_STATUS, YES, YES}, {PFIOC_CLEAR_STATUS, YES, NO}, {PFIOC_NAT_LOOKUP, YES, YES},
	{PFIOC_SET_DEBUG, YES, NO}, {PFIOC_GET_STATES, YES, YES}, {PFIOC_CHANGE_RULE, NO, NO},
	{PFIOC_SET_TIMEOUT, NO, NO}, {PFIOC_GET_TIMEOUT, YES, YES}, {PFIOC_ADD_STATE, NO, NO},
	{PFIOC_CLEAR_RULE_COUNTERS, YES, NO}, {PFIOC_GET_LIMIT, YES, YES}, {PFIOC_SET_LIMIT, NO, NO},
	{PFIOC_KILL_STATES, NO, NO}, {PFIOC_BEGIN_ADDRS, NO, NO}, {PFIOC_ADD_ADDR, NO, NO},
	{PFIOC_GET_ADDRS, YES, YES}, {PFIOC_GET_ADDR, YES, YES}, {PFIOC_CHANGE_ADDR, NO, NO},
	{PFIOC_ADD_STATES, YES, NO}, {PFIOC_GET_RULESETS, YES, YES}, {PFIOC_GET_RULESET, YES, YES},
	{PFIOC_TABLE_CLEAR_TABLES, DRY, DRY}, {PFIOC_TABLE_ADD_TABLES, DRY, DRY},
	{PFIOC_TABLE_DEL_TABLES, DRY, DRY}, {PFIOC_TABLE_GET_TABLES, YES, YES},
	{PFIOC_TABLE_GET_TSTATS, YES, YES}, {PFIOC_TABLE_CLEAR_TSTATS, YES, DRY},
	{PFIOC_TABLE_CLEAR_ADDRS, YES, DRY}, {PFIOC_TABLE_ADD_ADDRS, YES, DRY},
	{PFIOC_TABLE_DEL_ADDRS, YES, DRY}, {PFIOC_TABLE_SET_ADDRS, YES, DRY},
	{PFIOC_TABLE_GET_ADDRS, YES, YES}, {PFIOC_TABLE_GET_ASTATS, YES, YES},
	{PFIOC_TABLE_CLEAR_ASTATS, YES, NO}, {PFIOC_TABLE_TEST_ADDRS, YES, YES},
	{PFIOC_TABLE_SET_TFLAGS, DRY, DRY}, {PFIOC_TABLE_INA_DEFINE, NO, NO},
	{PFIOC_OSFP_FLUSH, NO, NO}, {PFIOC_OSFP_ADD, NO, NO}, {PFIOC_OSFP_GET, YES, YES},
	{PFIOC_TRANS_BEGIN, NO, NO}, {PFIOC_TRANS_COMMIT, NO, NO}, {PFIOC_TRANS_ROLLBACK, NO, NO},
	{PFIOC_GET_SRC_NODES, YES, YES}, {PFIOC_CLEAR_SRC_NODES, YES, NO},
	{PFIOC_SET_HOSTID, NO, NO}, {PFIOC_GET_IFACES, YES, YES}, {PFIOC_SET_IF_FLAG, YES, NO},
	{PFIOC_CLEAR_IF_FLAG, YES, NO}, {PFIOC_KILL_SRC_NODES, NO, NO},
};

// Linear search; null means the command has no row, which pfioctl treats as a refusal wherever a
// gate applies.
const cmd_rights *
rights_of(unsigned long cmd)
{
	for (const cmd_rights &r : rights)
		if (r.cmd == cmd)
			return &r;
	return nullptr;
}

bool
dry_run(const void *data)
{
	return (((const struct pfr_request *)data)->flags & PFR_REQ_DRYRUN) != 0;
}

// The range test covers the command number, and the comparison of the upper 16 bits makes the
// encoded direction and argument size match too. A command with the same number but another
// argument size is therefore not taken for a table command.
bool
table_cmd(unsigned long cmd)
{
	return cmd >= PFIOC_TABLE_CLEAR_TABLES && cmd <= PFIOC_TABLE_INA_DEFINE &&
	    (cmd & 0xffff0000ul) == (PFIOC_TABLE_CLEAR_TABLES & 0xffff0000ul);
}

// Drops the references an address holds before its memory goes back to the pool. The caller must
// have taken it off any list first, because nothing here unlinks it.
void
free_pooladdr(struct pf_pooladdr *pa)
{
	pfi_dynaddr_remove(&pa->addr, &pa->k_addr);
	pf_tbladdr_remove(&pa->addr, &pa->k_addr);
	pfi_kif_unref_rule(pa->k_kif);
	pool_put(&pf_pooladdr_pl, pa);
}

}  // namespace

void
pf_empty_pool(struct pf_palist *list)
{
	struct pf_pooladdr *pa;
	// The head is fetched afresh on each turn, since the entry just handled has been freed and its
	// link can't be followed.
	while ((pa = TAILQ_FIRST(list)) != nullptr) {
		TAILQ_REMOVE(list, pa, k_entries);
		free_pooladdr(pa);
	}
}

// Takes from the head and appends at the tail, so order is kept and anything already in the target
// stays in front. Ownership moves with the entries, and the source ends up empty.
void
pf_mv_pool(struct pf_palist *from, struct pf_palist *to)
{
	struct pf_pooladdr *pa;
	while ((pa = TAILQ_FIRST(from)) != nullptr) {
		TAILQ_REMOVE(from, pa, k_entries);
		TAILQ_INSERT_TAIL(to, pa, k_entries);
	}
}

namespace {

// Searches by the stored number rather than by position, so the numbers must be kept up to date
// whenever a queue is edited; change_rule renumbers for this reason.
struct pf_rule *
rule_numbered(struct pf_rulequeue *q, uint32_t nr)
{
	struct pf_rule *r;
	TAILQ_FOREACH(r, q, k_entries)
		if (r->nr == nr)
			return r;
	return nullptr;
}

}  // namespace

// Finds the rule whose address pool a request means. Null covers an unknown anchor, an action with
// no ruleset, a stale ticket and a missing rule alike, so callers can't tell these apart. With
// r_last set, rule_number is ignored and an empty queue gives null.
struct pf_rule *
pf_get_pool(const char *anchor, uint32_t ticket, uint8_t rule_action, uint32_t rule_number,
    uint8_t r_last, bool active, bool check_ticket)
{
	struct pf_ruleset *rs = pf_find_ruleset(anchor);
	if (rs == nullptr)
		return nullptr;
	const int type = pf_get_ruleset_number(rule_action);
	if (type >= PF_RULESET_MAX)
		return nullptr;
	auto &set = active ? rs->rules[type].active : rs->rules[type].inactive;
	if (check_ticket && ticket != set.ticket)
		return nullptr;
	if (r_last)
		return TAILQ_LAST(set.ptr, pf_rulequeue);
	return rule_numbered(set.ptr, rule_number);
}

namespace {

// A pool address from a request: the program's record, references cleared.
int
make_pooladdr(const struct pf_pooladdr_request *pp, struct pf_pooladdr **out)
{
	// PR_NOWAIT makes the allocation fail instead of sleeping, as this runs at soft-network level.
	struct pf_pooladdr *pa = (struct pf_pooladdr *)pool_get(&pf_pooladdr_pl, PR_NOWAIT);
	if (pa == nullptr)
		return ENOMEM;
	// Clearing the whole record first matters because the copy below fills only the image part;
	// the kernel's k_ fields keep their zeros and no stale pointer reaches the cleanup.
	memset(pa, 0, sizeof(*pa));
	*static_cast<struct pf_pooladdr_image *>(pa) = pp->addr;
	// These slots belong to the image and were just filled from the request, so they are wiped
	// separately.
	pa->addr.p = 0;
	pa->entries[0] = pa->entries[1] = 0;
	pa->kif = 0;
	// A name that fills the array would otherwise have no terminator when pfi_kif_get reads it.
	pa->ifname[IFNAMSIZ_PF - 1] = '\0';
	if (pa->ifname[0] != '\0') {
		pa->k_kif = pfi_kif_get(pa->ifname);
		if (pa->k_kif == nullptr) {
			// No reference is held yet, so the memory alone is returned. Once pfi_kif_ref_rule has
			// run, failures must go through free_pooladdr instead.
			pool_put(&pf_pooladdr_pl, pa);
			return EINVAL;
		}
		pfi_kif_ref_rule(pa->k_kif);
	}
	if (pfi_dynaddr_setup(&pa->addr, &pa->k_addr, pp->af)) {
		free_pooladdr(pa);
		return EINVAL;
	}
	*out = pa;
	return 0;
}

bool
needs_pool(const struct pf_rule *r)
{
	return r->action == PF_NAT || r->action == PF_RDR || r->action == PF_BINAT;
}

// The common part of loading a rule from a request (add and change).
int
load_rule(struct pf_rule_request *pr, struct pf_ruleset *rs, bool change, struct lwp *l,
    uint32_t nr, struct pf_rule **out)
{
	// Ownership: on success the caller gets an unlinked rule that it must queue or release. The
	// staged addresses leave pf_pabuf only once the move below is reached; the two early returns
	// before it leave the buffer as it was.
	struct pf_rule *r = (struct pf_rule *)pool_get(&pf_rule_pl, PR_NOWAIT);
	if (r == nullptr)
		return ENOMEM;
	memset(r, 0, sizeof(*r));
	*static_cast<struct pf_rule_image *>(r) = pr->rule;
	// Nothing a program wrote in a reference slot survives.
	pf_rule_clear_krefs(r);
	// Records who loaded the rule, overwriting what the request claimed. Without an lwp,
	// credentials or process the value is 0.
	r->cuid = l != nullptr && l->l_cred != nullptr ? kauth_cred_getuid(l->l_cred) : 0;
	r->cpid = l != nullptr && l->l_proc != nullptr ? (uint32_t)l->l_proc->p_pid : 0;
	r->states = 0;
	r->src_nodes = 0;
	r->nr = nr;
	// Every name is cut at its last byte before use, because the strings come from the program and
	// may lack a terminator.
	r->ifname[IFNAMSIZ_PF - 1] = '\0';
	r->tagname[PF_TAG_NAME_SIZE - 1] = '\0';
	r->match_tagname[PF_TAG_NAME_SIZE - 1] = '\0';
	r->overload_tblname[PF_TABLE_NAME_SIZE - 1] = '\0';
	// Tag numbers are never taken from the program; they are looked up from the names below, and
	// stay 0 when a name is empty.
	r->tag = 0;
	r->match_tag = 0;
	if (r->ifname[0] != '\0') {
		r->k_kif = pfi_kif_get(r->ifname);
		if (r->k_kif == nullptr) {
			pool_put(&pf_rule_pl, r);
			return EINVAL;
		}
		pfi_kif_ref_rule(r->k_kif);
	}
	// From here on errors are collected instead of returned, so that one cleanup at the end undoes
	// whatever was set up. A later failure overwrites an earlier one: a tag that can't be had sets
	// EBUSY, and a bad table after it turns that into EINVAL.
	int error = 0;
	if (r->tagname[0] != '\0' && (r->tag = pf_tagname2tag(r->tagname)) == 0)
		error = EBUSY;
	if (r->match_tagname[0] != '\0' && (r->match_tag = pf_tagname2tag(r->match_tagname)) == 0)
		error = EBUSY;
	if (r->rt && !r->direction)
		error = EINVAL;
	if (pfi_dynaddr_setup(&r->src.addr, &r->k_src, r->af))
		error = EINVAL;
	if (pfi_dynaddr_setup(&r->dst.addr, &r->k_dst, r->af))
		error = EINVAL;
	if (pf_tbladdr_setup(rs, &r->src.addr, &r->k_src))
		error = EINVAL;
	if (pf_tbladdr_setup(rs, &r->dst.addr, &r->k_dst))
		error = EINVAL;
	pr->anchor_call[MAXPATHLEN_PF - 1] = '\0';
	if (pf_anchor_setup(r, rs, pr->anchor_call))
		error = EINVAL;
	struct pf_pooladdr *pa;
	// Table addresses in the pool can only be resolved now, since they depend on the ruleset,
	// which was unknown when PFIOC_ADD_ADDR buffered them.
	TAILQ_FOREACH(pa, &pf_pabuf, k_entries)
		if (pf_tbladdr_setup(rs, &pa->addr, &pa->k_addr))
			error = EINVAL;
	if (r->overload_tblname[0] != '\0') {
		r->k_overload_tbl = pfr_attach_overload_table(rs, r->overload_tblname);
		if (r->k_overload_tbl == nullptr)
			error = EINVAL;
	}
	// Moved before the error check, so on failure the addresses are attached to the rule that is
	// being removed and the buffer is already empty.
	pf_mv_pool(&pf_pabuf, &r->k_pool_list);
	const bool empty = TAILQ_EMPTY(&r->k_pool_list);
	// Translation rules and rules with rt above PF_FASTROUTE need at least one address. When
	// adding, an anchor excuses only the translation case; when changing, it excuses both.
	if (!change && ((needs_pool(r) && r->k_anchor == nullptr) || r->rt > PF_FASTROUTE) && empty)
		error = EINVAL;
	if (change && (needs_pool(r) || r->rt > PF_FASTROUTE) && empty && r->k_anchor == nullptr)
		error = EINVAL;
	if (error != 0) {
		// The null queue says that the rule was never linked, so there is nothing to unlink it
		// from.
		pf_rm_rule(nullptr, r);
		return error;
	}
	// The counters came in with the program's image and must start from zero.
	r->evaluations = 0;
	r->packets[0] = r->packets[1] = 0;
	r->bytes[0] = r->bytes[1] = 0;
	r->k_pool_cur = TAILQ_FIRST(&r->k_pool_list);
	*out = r;
	return 0;
}

// Numbers run from 0, so a queue whose last rule is 4 gives 5, and an empty one gives 0. On a
// consecutively numbered queue this is also the rule count, which is how PFIOC_GET_RULES uses it.
uint32_t
next_number(struct pf_rulequeue *q)
{
	struct pf_rule *tail = TAILQ_LAST(q, pf_rulequeue);
	return tail != nullptr ? tail->nr + 1 : 0;
}

int
add_rule(struct pf_rule_request *pr, struct lwp *l)
{
	pr->anchor[MAXPATHLEN_PF - 1] = '\0';
	struct pf_ruleset *rs = pf_find_ruleset(pr->anchor);
	if (rs == nullptr)
		return EINVAL;
	const int type = pf_get_ruleset_number(pr->rule.action);
	if (type >= PF_RULESET_MAX)
		return EINVAL;
	// Bounds the part above the low byte: 0x2800 shifts to 40 and passes, 0x2900 shifts to 41 and
	// is refused.
	if ((pr->rule.return_icmp >> 8) > 40)
		return EINVAL;
	// Two tickets must be current: the one for the inactive ruleset being filled, and the one for
	// the address buffer. If another program has restarted either, this rule would mix with its
	// work, hence EBUSY.
	if (pr->ticket != rs->rules[type].inactive.ticket)
		return EBUSY;
	if (pr->pool_ticket != ticket_pabuf)
		return EBUSY;
	struct pf_rule *r;
	const int error = load_rule(pr, rs, false, l, next_number(rs->rules[type].inactive.ptr), &r);
	if (error != 0)
		return error;
	TAILQ_INSERT_TAIL(rs->rules[type].inactive.ptr, r, k_entries);
	r->k_linked = true;
	rs->rules[type].inactive.rcount++;
	return 0;
}

int
get_rule(struct pf_rule_request *pr)
{
	pr->anchor[MAXPATHLEN_PF - 1] = '\0';
	struct pf_ruleset *rs = pf_find_ruleset(pr->anchor);
	if (rs == nullptr)
		return EINVAL;
	const int type = pf_get_ruleset_number(pr->rule.action);
	if (type >= PF_RULESET_MAX)
		return EINVAL;
	// The ticket from PFIOC_GET_RULES ties a listing together. If the active rules change halfway,
	// the program gets EBUSY and has to start over.
	if (pr->ticket != rs->rules[type].active.ticket)
		return EBUSY;
	struct pf_rule *r = rule_numbered(rs->rules[type].active.ptr, pr->nr);
	if (r == nullptr)
		return EBUSY;
	pr->rule = *static_cast<struct pf_rule_image *>(r);
	if (pf_anchor_copyout(rs, r, pr->anchor_call))
		return EBUSY;
	pfi_dynaddr_copyout(&pr->rule.src.addr, &r->k_src);
	pfi_dynaddr_copyout(&pr->rule.dst.addr, &r->k_dst);
	pf_tbladdr_copyout(&pr->rule.src.addr, &r->k_src);
	pf_tbladdr_copyout(&pr->rule.dst.addr, &r->k_dst);
	// Kernel pointers mean nothing to a program, so each skip target is reported as its rule
	// number, with all bits set for no target.
	for (int i = 0; i < PF_SKIP_COUNT; i++)
		pr->rule.skip[i] = r->k_skip[i] == nullptr ? (uint32_t)-1 : r->k_skip[i]->nr;
	// Reset comes after the copy above, so the program receives the final counts in the same call
	// that clears them. pfioctl demands a writable descriptor for this variant.
	if (pr->action == 1) {
		r->evaluations = 0;
		r->packets[0] = r->packets[1] = 0;
		r->bytes[0] = r->bytes[1] = 0;
	}
	return 0;
}

int
change_rule(struct pf_rule_request *pcr, struct lwp *l)
{
	// Removing a rule and asking for a ticket use no staged addresses, so only the other actions
	// need the buffer ticket.
	if (pcr->action != PF_CHANGE_REMOVE && pcr->action != PF_CHANGE_GET_TICKET &&
	    pcr->pool_ticket != ticket_pabuf)
		return EBUSY;
	if (pcr->action < PF_CHANGE_ADD_HEAD || pcr->action > PF_CHANGE_GET_TICKET)
		return EINVAL;
	struct pf_ruleset *rs = pf_find_ruleset(pcr->anchor);
	if (rs == nullptr)
		return EINVAL;
	const int type = pf_get_ruleset_number(pcr->rule.action);
	if (type >= PF_RULESET_MAX)
		return EINVAL;
	auto &active = rs->rules[type].active;
	// An edit takes two calls. With the ticket at 7, this one returns 8; the edit presents 8 and
	// moves it to 9 when done, so a second edit with 8 fails with EINVAL and must ask again.
	if (pcr->action == PF_CHANGE_GET_TICKET) {
		pcr->ticket = ++active.ticket;
		return 0;
	}
	if (pcr->ticket != active.ticket)
		return EINVAL;
	if ((pcr->rule.return_icmp >> 8) > 40)
		return EINVAL;
	struct pf_rule *newrule = nullptr;
	if (pcr->action != PF_CHANGE_REMOVE) {
		const int error = load_rule(pcr, rs, true, l, 0, &newrule);
		if (error != 0) {
			pf_empty_pool(&pf_pabuf);
			return error;
		}
	}
	// After a successful load the buffer is already empty; for a removal this discards whatever
	// was staged.
	pf_empty_pool(&pf_pabuf);
	struct pf_rule *oldrule;
	// Choose the neighbour to insert beside or the rule to remove. For head and tail it may be
	// null, meaning the queue is empty; for the numbered actions null is an error.
	if (pcr->action == PF_CHANGE_ADD_HEAD)
		oldrule = TAILQ_FIRST(active.ptr);
	else if (pcr->action == PF_CHANGE_ADD_TAIL)
		oldrule = TAILQ_LAST(active.ptr, pf_rulequeue);
	else {
		oldrule = rule_numbered(active.ptr, pcr->nr);
		if (oldrule == nullptr) {
			// The new rule is complete but not linked, so it must be released here or it would
			// leak.
			if (newrule != nullptr)
				pf_rm_rule(nullptr, newrule);
			return EINVAL;
		}
	}
	if (pcr->action == PF_CHANGE_REMOVE) {
		pf_rm_rule(active.ptr, oldrule);
		active.rcount--;
	} else {
		if (oldrule == nullptr)
			TAILQ_INSERT_TAIL(active.ptr, newrule, k_entries);
		else if (pcr->action == PF_CHANGE_ADD_HEAD || pcr->action == PF_CHANGE_ADD_BEFORE)
			TAILQ_INSERT_BEFORE(oldrule, newrule, k_entries);
		else
			TAILQ_INSERT_AFTER(active.ptr, oldrule, newrule, k_entries);
		newrule->k_linked = true;
		active.rcount++;
	}
	// Any insertion or removal shifts the positions after it, so all rules are renumbered from 0.
	// Inserting before rule 1 makes the new rule 1 and the old one 2.
	uint32_t nr = 0;
	struct pf_rule *r;
	TAILQ_FOREACH(r, active.ptr, k_entries)
		r->nr = nr++;
	active.ticket++;
	// The skip pointers lead from rule to rule and are stale once the queue has changed, so they
	// are rebuilt before packets are matched again.
	pf_calc_skip_steps(active.ptr);
	// Kept last, because rs must not be used once an empty ruleset has been removed.
	pf_remove_if_empty_ruleset(rs);
	return 0;
}

// Edits the address pool of one active rule in place. The ticket is checked against the active
// ruleset but not advanced, so several address edits can follow one another under the same ticket.
int
change_addr(struct pf_pooladdr_request *pca)
{
	if (pca->action < PF_CHANGE_ADD_HEAD || pca->action > PF_CHANGE_REMOVE)
		return EINVAL;
	if (pca->addr.addr.type != PF_ADDR_ADDRMASK && pca->addr.addr.type != PF_ADDR_DYNIFTL &&
	    pca->addr.addr.type != PF_ADDR_TABLE)
		return EINVAL;
	pca->anchor[MAXPATHLEN_PF - 1] = '\0';
	struct pf_ruleset *rs = pf_find_ruleset(pca->anchor);
	if (rs == nullptr)
		return EBUSY;
	struct pf_rule *rule = pf_get_pool(pca->anchor, pca->ticket, pca->r_action, pca->r_num,
	    pca->r_last, true, true);
	if (rule == nullptr)
		return EBUSY;
	struct pf_palist *list = &rule->k_pool_list;
	struct pf_pooladdr *newpa = nullptr;
	if (pca->action != PF_CHANGE_REMOVE) {
		int error = make_pooladdr(pca, &newpa);
		if (error != 0)
			return error;
		// Table references need the ruleset, so they are set up here and not in make_pooladdr. On
		// failure the address is on no list and is freed directly.
		if (pf_tbladdr_setup(rs, &newpa->addr, &newpa->k_addr)) {
			free_pooladdr(newpa);
			return EINVAL;
		}
	}
	struct pf_pooladdr *oldpa;
	if (pca->action == PF_CHANGE_ADD_HEAD)
		oldpa = TAILQ_FIRST(list);
	else if (pca->action == PF_CHANGE_ADD_TAIL)
		oldpa = TAILQ_LAST(list, pf_palist);
	else {
		// nr counts from 0 at the head: in a pool of two, 1 picks the second and 2 runs off the
		// end, giving EINVAL.
		oldpa = TAILQ_FIRST(list);
		for (uint32_t i = 0; oldpa != nullptr && i < pca->nr; i++)
			oldpa = TAILQ_NEXT(oldpa, k_entries);
		if (oldpa == nullptr) {
			if (newpa != nullptr)
				free_pooladdr(newpa);
			return EINVAL;
		}
	}
	if (pca->action == PF_CHANGE_REMOVE) {
		TAILQ_REMOVE(list, oldpa, k_entries);
		free_pooladdr(oldpa);
	} else if (oldpa == nullptr)
		TAILQ_INSERT_TAIL(list, newpa, k_entries);
	else if (pca->action == PF_CHANGE_ADD_HEAD || pca->action == PF_CHANGE_ADD_BEFORE)
		TAILQ_INSERT_BEFORE(oldpa, newpa, k_entries);
	else
		TAILQ_INSERT_AFTER(list, oldpa, newpa, k_entries);
	// The cursor may point at the address just freed, so it goes back to the head, and the counter
	// restarts from that address. An emptied pool leaves the cursor null.
	rule->k_pool_cur = TAILQ_FIRST(list);
	if (rule->k_pool_cur != nullptr)
		pf_addrcpy(&rule->rpool.counter, &rule->k_pool_cur->addr.v.a.addr, pca->af);
	return 0;
}

// The child anchors a ruleset request walks: top-level anchors for the
// main ruleset, else the anchor's children.
struct pf_anchor *
first_child(struct pf_ruleset *rs)
{
	if (rs->anchor != nullptr)
		return (struct pf_anchor *)RB_TREE_MIN(&rs->anchor->children);
	// The global tree also holds nested anchors, so those with a parent are passed over to leave
	// the top level.
	struct pf_anchor *a = (struct pf_anchor *)RB_TREE_MIN(&pf_anchors);
	while (a != nullptr && a->parent != nullptr)
		a = (struct pf_anchor *)rb_tree_iterate(&pf_anchors, a, RB_DIR_RIGHT);
	return a;
}

// Must use the same tree and filter as first_child, or a count and a later lookup by index would
// disagree.
struct pf_anchor *
next_sibling(struct pf_ruleset *rs, struct pf_anchor *a)
{
	if (rs->anchor != nullptr)
		return (struct pf_anchor *)rb_tree_iterate(&rs->anchor->children, a, RB_DIR_RIGHT);
	do
		a = (struct pf_anchor *)rb_tree_iterate(&pf_anchors, a, RB_DIR_RIGHT);
	while (a != nullptr && a->parent != nullptr);
	return a;
}

// The element size has to match exactly, otherwise every array step would land in the wrong place.
// On success the caller owns one scratch element, reused for each entry, and must free it.
int
trans_elements(struct pf_trans_request *io, struct pf_trans_element **ioe)
{
	if (io->esize != (int32_t)sizeof(struct pf_trans_element))
		return ENODEV;
	*ioe = (struct pf_trans_element *)kmem_alloc(sizeof(**ioe), KM_SLEEP);
	return 0;
}

// Requests carry user addresses as 32 bits, so the sum is done in 32 bits and widened afterwards.
// With base 0x1000 and size 16, element 2 is at 0x1020.
const void *
uaddr(uint32_t a, int i, size_t size)
{
	return (const void *)(uintptr_t)(a + (uint32_t)i * (uint32_t)size);
}

// Opens an inactive ruleset or table set per element and writes the element back, because its
// ticket is what later adds, commits and rollbacks must present. The loop stops at the first
// error, and a size of zero or less does nothing.
int
trans_begin(struct pf_trans_request *io)
{
	struct pf_trans_element *ioe;
	int error = trans_elements(io, &ioe);
	if (error != 0)
		return error;
	for (int i = 0; i < io->size && error == 0; i++) {
		if (copyin(uaddr(io->array, i, sizeof(*ioe)), ioe, sizeof(*ioe)) != 0) {
			error = EFAULT;
			break;
		}
		ioe->anchor[MAXPATHLEN_PF - 1] = '\0';
		if (ioe->rs_num == PF_RULESET_TABLE)
			error = pfr_ina_begin_anchor(ioe->anchor, &ioe->ticket);
		else
			error = pf_begin_rules(&ioe->ticket, ioe->rs_num, ioe->anchor);
		if (error == 0 &&
		    copyout(ioe, (void *)uaddr(io->array, i, sizeof(*ioe)), sizeof(*ioe)) != 0)
			error = EFAULT;
	}
	kmem_free(ioe, sizeof(*ioe));
	return error;
}

// Needs the tickets that trans_begin handed out. It stops at the first error, so the elements
// after it are not rolled back by this call.
int
trans_rollback(struct pf_trans_request *io)
{
	struct pf_trans_element *ioe;
	int error = trans_elements(io, &ioe);
	if (error != 0)
		return error;
	for (int i = 0; i < io->size && error == 0; i++) {
		if (copyin(uaddr(io->array, i, sizeof(*ioe)), ioe, sizeof(*ioe)) != 0) {
			error = EFAULT;
			break;
		}
		ioe->anchor[MAXPATHLEN_PF - 1] = '\0';
		if (ioe->rs_num == PF_RULESET_TABLE)
			error = pfr_ina_rollback_anchor(ioe->anchor, ioe->ticket);
		else
			error = pf_rollback_rules(ioe->ticket, ioe->rs_num, ioe->anchor);
	}
	kmem_free(ioe, sizeof(*ioe));
	return error;
}

// Works in two passes so that a stale ticket or an unopened ruleset in a late element is found
// before an early one is committed. The first pass changes nothing: a bad ruleset number gives
// EINVAL, a set not open under this ticket EBUSY.
int
trans_commit(struct pf_trans_request *io)
{
	struct pf_trans_element *ioe;
	int error = trans_elements(io, &ioe);
	if (error != 0)
		return error;
	// First make sure everything will succeed.
	for (int i = 0; i < io->size && error == 0; i++) {
		if (copyin(uaddr(io->array, i, sizeof(*ioe)), ioe, sizeof(*ioe)) != 0) {
			error = EFAULT;
			break;
		}
		ioe->anchor[MAXPATHLEN_PF - 1] = '\0';
		struct pf_ruleset *rs = pf_find_ruleset(ioe->anchor);
		if (ioe->rs_num == PF_RULESET_TABLE) {
			if (rs == nullptr || !rs->topen || ioe->ticket != rs->tticket)
				error = EBUSY;
		} else if (ioe->rs_num < 0 || ioe->rs_num >= PF_RULESET_MAX)
			error = EINVAL;
		else if (rs == nullptr || !rs->rules[ioe->rs_num].inactive.open ||
		    rs->rules[ioe->rs_num].inactive.ticket != ioe->ticket)
			error = EBUSY;
	}
	for (int i = 0; i < io->size && error == 0; i++) {
		if (copyin(uaddr(io->array, i, sizeof(*ioe)), ioe, sizeof(*ioe)) != 0) {
			error = EFAULT;
			break;
		}
		ioe->anchor[MAXPATHLEN_PF - 1] = '\0';
		if (ioe->rs_num == PF_RULESET_TABLE)
			error = pfr_ina_commit_anchor(ioe->anchor, ioe->ticket);
		else
			error = pf_commit_rules(ioe->ticket, ioe->rs_num, ioe->anchor);
	}
	kmem_free(ioe, sizeof(*ioe));
	return error;
}

// Checks the caller's element size against the one the command works with before handing over; a
// mismatch gives ENODEV. The two clear commands listed first take no array, so they require 0.
int
table_command(unsigned long cmd, struct pfr_request *io)
{
	int want;
	switch (cmd) {
	case PFIOC_TABLE_CLEAR_TABLES:
	case PFIOC_TABLE_CLEAR_ADDRS:
		want = 0;
		break;
	case PFIOC_TABLE_ADD_TABLES:
	case PFIOC_TABLE_DEL_TABLES:
	case PFIOC_TABLE_GET_TABLES:
	case PFIOC_TABLE_CLEAR_TSTATS:
	case PFIOC_TABLE_SET_TFLAGS:
		want = (int)sizeof(struct pfr_table);
		break;
	case PFIOC_TABLE_GET_TSTATS:
		want = 1192;
		break;
	case PFIOC_TABLE_GET_ASTATS:
		want = 88;
		break;
	default:
		want = 20;
		break;
	}
	if (io->esize != want)
		return ENODEV;
	// PFR_REQ_FROMUSER is added here to mark a request that came through the device.
	return pfr_request_backend(cmd, io, io->flags | PFR_REQ_FROMUSER);
}

int
run_command(unsigned long cmd, void *addr, struct lwp *l)
{
	switch (cmd) {
	case PFIOC_START:
		if (pf_status.running)
			return EEXIST;
		{
			// Hooks go in before the status changes, so a failure leaves the filter marked as
			// stopped. PFIOC_STOP keeps the same order in reverse.
			const int error = pf_hooks_attach();
			if (error != 0)
				return error;
		}
		pf_status.running = 1;
		pf_status.since = (uint32_t)time_second;
		// Seeds the state ids with the time in the upper 32 bits, so ids after a reboot start
		// above those given out earlier as long as the clock moves forward. A stop and start keeps
		// the running value.
		if (pf_status.stateid == 0)
			pf_status.stateid = (uint64_t)time_second << 32;
		if (pf_status.debug >= PF_DEBUG_MISC)
			printf("pf: started\n");
		return 0;
	case PFIOC_STOP:
		if (!pf_status.running)
			return ENOENT;
		{
			const int error = pf_hooks_detach();
			if (error != 0)
				return error;
		}
		pf_status.running = 0;
		pf_status.since = (uint32_t)time_second;
		if (pf_status.debug >= PF_DEBUG_MISC)
			printf("pf: stopped\n");
		return 0;
	case PFIOC_ADD_RULE:
		return add_rule((struct pf_rule_request *)addr, l);
	case PFIOC_GET_RULES: {
		struct pf_rule_request *pr = (struct pf_rule_request *)addr;
		pr->anchor[MAXPATHLEN_PF - 1] = '\0';
		struct pf_ruleset *rs = pf_find_ruleset(pr->anchor);
		if (rs == nullptr)
			return EINVAL;
		const int type = pf_get_ruleset_number(pr->rule.action);
		if (type >= PF_RULESET_MAX)
			return EINVAL;
		pr->nr = next_number(rs->rules[type].active.ptr);
		pr->ticket = rs->rules[type].active.ticket;
		return 0;
	}
	case PFIOC_GET_RULE:
		return get_rule((struct pf_rule_request *)addr);
	case PFIOC_CHANGE_RULE:
		return change_rule((struct pf_rule_request *)addr, l);
	case PFIOC_CLEAR_RULE_COUNTERS: {
		struct pf_rule *r;
		TAILQ_FOREACH(r, pf_main_ruleset.rules[PF_RULESET_FILTER].active.ptr, k_entries) {
			r->evaluations = 0;
			r->packets[0] = r->packets[1] = 0;
			r->bytes[0] = r->bytes[1] = 0;
		}
		return 0;
	}
	case PFIOC_SET_STATE_LOCK:
		pf_state_lock = *(int *)addr;
		return 0;
	case PFIOC_GET_STATUS:
		memcpy(addr, &pf_status, sizeof(pf_status));
		// Works on the caller's copy, leaving the live pf_status untouched.
		pfi_fill_oldstatus((struct pf_status *)addr);
		return 0;
	case PFIOC_CLEAR_STATUS:
		memset(pf_status.counters, 0, sizeof(pf_status.counters));
		memset(pf_status.fcounters, 0, sizeof(pf_status.fcounters));
		memset(pf_status.scounters, 0, sizeof(pf_status.scounters));
		pf_status.since = (uint32_t)time_second;
		if (pf_status.ifname[0] != '\0')
			pfi_clr_istats(pf_status.ifname);
		return 0;
	case PFIOC_SET_STATUS_IF: {
		struct pf_if_request *pi = (struct pf_if_request *)addr;
		pi->ifname[IFNAMSIZ_PF - 1] = '\0';
		// An empty name switches the status interface off. An unknown one fails before the old
		// setting is touched.
		if (pi->ifname[0] == '\0') {
			memset(pf_status.ifname, 0, sizeof(pf_status.ifname));
			return 0;
		}
		if (ifunit(pi->ifname) == nullptr)
			return EINVAL;
		strlcpy(pf_status.ifname, pi->ifname, sizeof(pf_status.ifname));
		return 0;
	}
	case PFIOC_SET_DEBUG:
		pf_status.debug = *(uint32_t *)addr;
		return 0;
	case PFIOC_SET_HOSTID:
		// Zero asks the kernel to pick a random id.
		pf_status.hostid = *(uint32_t *)addr != 0 ? *(uint32_t *)addr : _arc4random();
		return 0;
	case PFIOC_GET_TIMEOUT: {
		struct pf_timeout_request *pt = (struct pf_timeout_request *)addr;
		// The cast folds both bounds into one test: -1 becomes 0xffffffff and is refused with the
		// values that are too large.
		if ((uint32_t)pt->timeout >= PFTM_MAX)
			return EINVAL;
		pt->seconds = (int32_t)pf_default_rule.timeout[pt->timeout];
		return 0;
	}
	case PFIOC_SET_TIMEOUT: {
		struct pf_timeout_request *pt = (struct pf_timeout_request *)addr;
		if ((uint32_t)pt->timeout >= PFTM_MAX || pt->seconds < 0)
			return EINVAL;
		// Saved before the write, because the call returns the previous value in seconds. Entry 15
		// can't be 0: with an old value of 10, a request for 0 stores 1, wakes the purge since 1
		// is below 10, and returns 10.
		const int32_t old = (int32_t)pf_default_rule.timeout[pt->timeout];
		if (pt->timeout == 15 && pt->seconds == 0)
			pt->seconds = 1;
		pf_default_rule.timeout[pt->timeout] = (uint32_t)pt->seconds;
		if (pt->timeout == 15 && pt->seconds < old)
			pf_purge_wakeup();
		pt->seconds = old;
		return 0;
	}
	case PFIOC_GET_LIMIT: {
		struct pf_limit_request *pl = (struct pf_limit_request *)addr;
		if (pl->index >= 5)
			return EINVAL;
		pl->limit = pf_pool_limits[pl->index].limit;
		return 0;
	}
	case PFIOC_SET_LIMIT: {
		struct pf_limit_request *pl = (struct pf_limit_request *)addr;
		if (pl->index >= 5)
			return EINVAL;
		// An entry without a pool has its limit recorded only. Either way the caller gets the
		// previous limit back.
		if (pf_pool_limits[pl->index].pp != nullptr)
			pool_sethardlimit(pf_pool_limits[pl->index].pp, (int)pl->limit, nullptr, 0);
		const uint32_t old = pf_pool_limits[pl->index].limit;
		pf_pool_limits[pl->index].limit = pl->limit;
		pl->limit = old;
		return 0;
	}
	case PFIOC_BEGIN_ADDRS: {
		struct pf_pooladdr_request *pp = (struct pf_pooladdr_request *)addr;
		// Leftovers from an abandoned load are dropped first, then the ticket moves on, so a
		// program still holding the old one gets EBUSY from PFIOC_ADD_ADDR.
		pf_empty_pool(&pf_pabuf);
		pp->ticket = ++ticket_pabuf;
		return 0;
	}
	case PFIOC_ADD_ADDR: {
		struct pf_pooladdr_request *pp = (struct pf_pooladdr_request *)addr;
		if (pp->ticket != ticket_pabuf)
			return EBUSY;
		if (pp->addr.addr.type != PF_ADDR_ADDRMASK && pp->addr.addr.type != PF_ADDR_DYNIFTL &&
		    pp->addr.addr.type != PF_ADDR_TABLE)
			return EINVAL;
		struct pf_pooladdr *pa;
		const int error = make_pooladdr(pp, &pa);
		if (error != 0)
			return error;
		TAILQ_INSERT_TAIL(&pf_pabuf, pa, k_entries);
		return 0;
	}
	case PFIOC_GET_ADDRS: {
		struct pf_pooladdr_request *pp = (struct pf_pooladdr_request *)addr;
		pp->anchor[MAXPATHLEN_PF - 1] = '\0';
		// Looks up without the ticket check, unlike PFIOC_GET_ADDR, which needs a current one.
		struct pf_rule *r = pf_get_pool(pp->anchor, pp->ticket, pp->r_action, pp->r_num, 0,
		    true, false);
		if (r == nullptr)
			return EBUSY;
		pp->nr = 0;
		struct pf_pooladdr *pa;
		TAILQ_FOREACH(pa, &r->k_pool_list, k_entries)
			pp->nr++;
		return 0;
	}
	case PFIOC_GET_ADDR: {
		struct pf_pooladdr_request *pp = (struct pf_pooladdr_request *)addr;
		pp->anchor[MAXPATHLEN_PF - 1] = '\0';
		struct pf_rule *r = pf_get_pool(pp->anchor, pp->ticket, pp->r_action, pp->r_num, 0,
		    true, true);
		if (r == nullptr)
			return EBUSY;
		struct pf_pooladdr *pa = TAILQ_FIRST(&r->k_pool_list);
		for (uint32_t i = 0; pa != nullptr && i < pp->nr; i++)
			pa = TAILQ_NEXT(pa, k_entries);
		if (pa == nullptr)
			return EBUSY;
		pp->addr = *static_cast<struct pf_pooladdr_image *>(pa);
		pfi_dynaddr_copyout(&pp->addr.addr, &pa->k_addr);
		pf_tbladdr_copyout(&pp->addr.addr, &pa->k_addr);
		return 0;
	}
	case PFIOC_CHANGE_ADDR:
		return change_addr((struct pf_pooladdr_request *)addr);
	case PFIOC_GET_RULESETS: {
		struct pf_ruleset_request *pr = (struct pf_ruleset_request *)addr;
		pr->path[MAXPATHLEN_PF - 1] = '\0';
		struct pf_ruleset *rs = pf_find_ruleset(pr->path);
		if (rs == nullptr)
			return EINVAL;
		pr->nr = 0;
		for (struct pf_anchor *a = first_child(rs); a != nullptr; a = next_sibling(rs, a))
			pr->nr++;
		return 0;
	}
	case PFIOC_GET_RULESET: {
		struct pf_ruleset_request *pr = (struct pf_ruleset_request *)addr;
		pr->path[MAXPATHLEN_PF - 1] = '\0';
		struct pf_ruleset *rs = pf_find_ruleset(pr->path);
		if (rs == nullptr)
			return EINVAL;
		memset(pr->name, 0, sizeof(pr->name));
		// Counts along the same walk as PFIOC_GET_RULESETS, so index 0 is the first child, and an
		// index at or past the count gives EBUSY.
		uint32_t n = 0;
		for (struct pf_anchor *a = first_child(rs); a != nullptr; a = next_sibling(rs, a))
			if (n++ == pr->nr) {
				strlcpy(pr->name, a->name, sizeof(pr->name));
				return 0;
			}
		return EBUSY;
	}
	case PFIOC_GET_IFACES: {
		struct pf_iface_request *io = (struct pf_iface_request *)addr;
		if (io->esize != (int32_t)sizeof(struct pfi_kif_image))
			return ENODEV;
		io->name[IFNAMSIZ_PF - 1] = '\0';
		return pfi_get_ifaces(io->name, (void *)(uintptr_t)io->buf, &io->size);
	}
	case PFIOC_SET_IF_FLAG: {
		struct pf_iface_request *io = (struct pf_iface_request *)addr;
		io->name[IFNAMSIZ_PF - 1] = '\0';
		return pfi_set_flags(io->name, io->flags);
	}
	case PFIOC_CLEAR_IF_FLAG: {
		struct pf_iface_request *io = (struct pf_iface_request *)addr;
		io->name[IFNAMSIZ_PF - 1] = '\0';
		return pfi_clear_flags(io->name, io->flags);
	}
	case PFIOC_TRANS_BEGIN:
		return trans_begin((struct pf_trans_request *)addr);
	case PFIOC_TRANS_COMMIT:
		return trans_commit((struct pf_trans_request *)addr);
	case PFIOC_TRANS_ROLLBACK:
		return trans_rollback((struct pf_trans_request *)addr);
	case PFIOC_OSFP_ADD:
		return pf_osfp_add((struct pf_osfp_ioctl *)addr);
	case PFIOC_OSFP_GET:
		return pf_osfp_get((struct pf_osfp_ioctl *)addr);
	case PFIOC_OSFP_FLUSH:
		pf_osfp_flush();
		return 0;
	default:
		// Table commands are recognised by range, so they need no cases of their own; whatever is
		// left goes to pf_absent_command.
		if (table_cmd(cmd))
			return table_command(cmd, (struct pfr_request *)addr);
		return pf_absent_command(cmd, addr);
	}
}

}  // namespace

// Only minor 0 exists. Opening needs no authority here, because pfioctl checks it on each command.
int
pfopen(dev_t dev, int, int, struct lwp *)
{
	return minor(dev) != 0 ? ENXIO : 0;
}

int
pfclose(dev_t dev, int, int, struct lwp *)
{
	return minor(dev) != 0 ? ENXIO : 0;
}

int
pfioctl(dev_t dev, u_long cmd, void *addr, int flags, struct lwp *l)
{
	const cmd_rights *cr = rights_of(cmd);
	const bool authorised = l == nullptr || l->l_cred == nullptr ||
	    kauth_authorize_network(l->l_cred, KAUTH_NETWORK_FIREWALL, 15, nullptr, nullptr,
	    nullptr) == 0;
	bool writer = (flags & FWRITE) != 0;
	if (!authorised) {
		if (cr == nullptr || cr->restricted == NO ||
		    (cr->restricted == DRY && !dry_run(addr)))
			return EPERM;
	}
	// This gate is separate from authority: even an authorised caller is held to the readonly
	// column on a descriptor without FWRITE.
	if (!(flags & FWRITE)) {
		if (cr == nullptr)
			return EACCES;
		if (cmd == PFIOC_GET_RULE && ((struct pf_rule_request *)addr)->action == 1)
			return EACCES;
		if (cmd == PFIOC_ADD_STATES || cr->readonly == NO)
			return EACCES;
		if (cr->readonly == DRY) {
			if (!dry_run(addr))
				return EACCES;
			// A dry run on a read-only descriptor still takes the lock exclusively. Other commands
			// admitted here share it, while a writable descriptor takes it exclusively even for a
			// plain query.
			writer = true;
		}
	}
	// Refusals above return without the lock. From here there is a single way out, so the level
	// and the lock are given back in reverse order whatever run_command returns.
	rw_enter(&pf_consistency_lock, writer ? RW_WRITER : RW_READER);
	const int s = splsoftnet();
	const int error = run_command(cmd, addr, l);
	splx(s);
	rw_exit(&pf_consistency_lock);
	(void)dev;
	return error;
}

// The entries are positional and must follow the order of struct cdevsw. seltrue reports the
// device as always ready to poll.
const struct cdevsw pf_cdevsw = {
	pfopen, pfclose, pf_read_absent, pf_write_absent, pfioctl, nullptr, nullptr, seltrue,
	nullptr, seltrue_kqfilter, D_OTHER,
};
DEVSW_RECORD(pf, nullptr, &pf_cdevsw);
