// The replacement policy: a two-queue CLOCK. Pages in use sit on the
// active queue; balancing moves them from its head to the tail of the
// inactive queue with their referenced bit cleared, and the daemon scans
// the inactive queue from its head, giving a page that was referenced
// meanwhile another round. Per-kind shares (anon, file, exec) decide
// which kinds are reactivated instead of reclaimed.

#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/proc.h"
#include "sys/mutex.h"
#include "sys/evcnt.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_pdpolicy.h"
#include "uvm/uvm_pdaemon.h"

// The vnode pager is in the images with files; without it no page is a
// program's text.
bool	uvn_text_p(struct uvm_object *);

struct pdpol_state pdpol_state;

namespace {

// Scan state set by uvmpdpol_scaninit and used by each uvmpdpol_selectvictim call that follows:
// the react flags stay fixed for the whole scan, while ss_nextpg remembers where the next call
// resumes.
struct pdpol_scanstate {
	bool ss_first;
	bool ss_anonreact, ss_filereact, ss_execreact;
	struct vm_page *ss_nextpg;
} pdpol_scanstate;

struct evcnt pdpol_reactexec, pdpol_reactfile, pdpol_reactanon;
bool pdpol_evcnt_done;

// Takes a share of t in 1/256ths, rounding down: 10 percent is stored as 25, so of 1000 pages it
// gives 97. The 64-bit product keeps a large page count from overflowing.
int
apply(const struct uvm_pctparam *p, int t)
{
	return (int)(((int64_t)t * p->scaled) >> 8);
}

// Sums the three minimums as if val had already replaced pct's own, and refuses more than 95. With
// 10, 10 and 5 in place, raising filemin to 80 gives 95 and passes; 81 gives EINVAL.
int
min_check(struct uvm_pctparam *pct, int val)
{
	struct pdpol_state *s = &pdpol_state;
	int sum = s->s_anonmin.pct + s->s_filemin.pct + s->s_execmin.pct;
	sum += val - pct->pct;
	return sum > 95 ? EINVAL : 0;
}

void
param_init(struct uvm_pctparam *p, int val, int (*check)(struct uvm_pctparam *, int))
{
	p->check = check;
	p->pct = val;
	p->scaled = val * 256 / 100;
}

} // namespace

int
uvmpdpol_param_store(struct uvm_pctparam *p, int val)
{
	if (val < 0 || val > 100)
		return EINVAL;
	// The check must run before the store, because min_check subtracts the old percentage. A
	// refused value leaves the parameter as it was.
	if (p->check != nullptr) {
		const int error = p->check(p, val);
		if (error != 0)
			return error;
	}
	p->pct = val;
	p->scaled = val * 256 / 100;
	return 0;
}

void
uvmpdpol_init(void)
{
	struct pdpol_state *s = &pdpol_state;
	TAILQ_INIT(&s->s_activeq);
	TAILQ_INIT(&s->s_inactiveq);
	s->s_active = s->s_inactive = 0;
	s->s_inactarg = 0;
	param_init(&s->s_anonmin, 10, min_check);
	param_init(&s->s_filemin, 10, min_check);
	param_init(&s->s_execmin, 5, min_check);
	param_init(&s->s_anonmax, 80, nullptr);
	param_init(&s->s_filemax, 50, nullptr);
	param_init(&s->s_execmax, 30, nullptr);
	param_init(&s->s_inactivepct, 33, nullptr);
	pdpol_scanstate = {};
	// The counters are attached once only, so a repeated init resets queues and parameters without
	// attaching them again.
	if (!pdpol_evcnt_done) {
		pdpol_evcnt_done = true;
		evcnt_attach_dynamic(&pdpol_reactexec, EVCNT_TYPE_MISC, nullptr, "pdpolicy",
		    "reactexec");
		evcnt_attach_dynamic(&pdpol_reactfile, EVCNT_TYPE_MISC, nullptr, "pdpolicy",
		    "reactfile");
		evcnt_attach_dynamic(&pdpol_reactanon, EVCNT_TYPE_MISC, nullptr, "pdpolicy",
		    "reactanon");
	}
}

void
uvmpdpol_reinit(void)
{
}

void
uvmpdpol_tune(void)
{
	struct pdpol_state *s = &pdpol_state;
	// With the default 33 percent, 3000 queued pages give a target of 984. The floor keeps the
	// inactive target above freetarg even when few pages are queued.
	int t = apply(&s->s_inactivepct, s->s_active + s->s_inactive);
	if (t <= uvmexp.freetarg)
		t = uvmexp.freetarg + 1;
	s->s_inactarg = t;
}

bool
uvmpdpol_needsscan_p(void)
{
	return pdpol_state.s_inactive < pdpol_state.s_inactarg;
}

void
uvmpdpol_estimatepageable(int *active, int *inactive)
{
	if (active != nullptr)
		*active = pdpol_state.s_active;
	if (inactive != nullptr)
		*inactive = pdpol_state.s_inactive;
}

// PQ_PRIVATE2 marks a page on the active queue, PQ_PRIVATE1 one on the inactive queue, never both.
// Link, flag and count must change together. A page on neither queue is left alone, so
// uvmpdpol_pageactivate can call this for any page.
void
uvmpdpol_pagedequeue(struct vm_page *pg)
{
	struct pdpol_state *s = &pdpol_state;
	if (pg->pqflags & PQ_PRIVATE2) {
		TAILQ_REMOVE(&s->s_activeq, pg, pageq);
		pg->pqflags &= ~PQ_PRIVATE2;
		s->s_active--;
	} else if (pg->pqflags & PQ_PRIVATE1) {
		TAILQ_REMOVE(&s->s_inactiveq, pg, pageq);
		pg->pqflags &= ~PQ_PRIVATE1;
		s->s_inactive--;
	}
}

void
uvmpdpol_pageactivate(struct vm_page *pg)
{
	struct pdpol_state *s = &pdpol_state;
	uvmpdpol_pagedequeue(pg);
	TAILQ_INSERT_TAIL(&s->s_activeq, pg, pageq);
	pg->pqflags |= PQ_PRIVATE2;
	s->s_active++;
}

void
uvmpdpol_pagedeactivate(struct vm_page *pg)
{
	struct pdpol_state *s = &pdpol_state;
	if (pg->pqflags & PQ_PRIVATE2) {
		TAILQ_REMOVE(&s->s_activeq, pg, pageq);
		pg->pqflags &= ~PQ_PRIVATE2;
		s->s_active--;
	}
	// A page already inactive keeps both its place and its referenced bit. For a newly queued one
	// the bit is cleared, so that finding it set in uvmpdpol_selectvictim means use since this
	// point.
	if ((pg->pqflags & PQ_PRIVATE1) == 0) {
		pmap_clear_reference(pg);
		TAILQ_INSERT_TAIL(&s->s_inactiveq, pg, pageq);
		pg->pqflags |= PQ_PRIVATE1;
		s->s_inactive++;
	}
}

void
uvmpdpol_pageenqueue(struct vm_page *pg)
{
	uvmpdpol_pageactivate(pg);
}

bool
uvmpdpol_pageisqueued_p(struct vm_page *pg)
{
	return (pg->pqflags & (PQ_PRIVATE1 | PQ_PRIVATE2)) != 0;
}

void
uvmpdpol_anfree(struct vm_anon *)
{
}

// Protects a kind that is at or below its minimum, or one not over its maximum while another kind
// is. With 1000 pages in t, of them 300 anon, 600 file and 50 exec, file exceeds its limit of 500,
// so anon and exec are reactivated and file pages are reclaimed.
void
uvmpdpol_scaninit(void)
{
	struct pdpol_state *s = &pdpol_state;
	struct pdpol_scanstate *ss = &pdpol_scanstate;
	const int t = s->s_active + s->s_inactive + uvmexp.free;
	const bool anonunder = uvmexp.anonpages <= apply(&s->s_anonmin, t);
	const bool fileunder = uvmexp.filepages <= apply(&s->s_filemin, t);
	const bool execunder = uvmexp.execpages <= apply(&s->s_execmin, t);
	const bool anonover = uvmexp.anonpages > apply(&s->s_anonmax, t);
	const bool fileover = uvmexp.filepages > apply(&s->s_filemax, t);
	const bool execover = uvmexp.execpages > apply(&s->s_execmax, t);
	const bool anonreact = anonunder || (!anonover && (fileover || execover));
	const bool filereact = fileunder || (!fileover && (anonover || execover));
	const bool execreact = execunder || (!execover && (anonover || fileover));
	ss->ss_anonreact = anonreact;
	ss->ss_filereact = filereact;
	ss->ss_execreact = execreact;
	// If every kind were protected the scan would find no victim, so all protection is dropped. A
	// full swap counts like protected anon, since dirty anon pages then have nowhere to go.
	if (filereact && execreact && (anonreact || uvm_swapisfull()))
		ss->ss_anonreact = ss->ss_filereact = ss->ss_execreact = false;
	ss->ss_first = true;
	ss->ss_nextpg = nullptr;
}

void
uvmpdpol_scanflags(bool *anon, bool *file, bool *exec)
{
	*anon = pdpol_scanstate.ss_anonreact;
	*file = pdpol_scanstate.ss_filereact;
	*exec = pdpol_scanstate.ss_execreact;
}

// Returns the next reclaim candidate, still on the inactive queue and with its owner unlocked, or
// null when the scan reaches the tail. The caller has to lock the owner again and recheck the
// page.
struct vm_page *
uvmpdpol_selectvictim(void)
{
	struct pdpol_state *s = &pdpol_state;
	struct pdpol_scanstate *ss = &pdpol_scanstate;
	KASSERT(mutex_owned(&uvm_pageqlock));
	for (;;) {
		struct vm_page *pg;
		if (ss->ss_first) {
			pg = TAILQ_FIRST(&s->s_inactiveq);
			ss->ss_first = false;
		} else {
			pg = ss->ss_nextpg;
			// The caller may drop uvm_pageqlock between calls, and the remembered page may leave
			// the queue meanwhile. Its links would then lead elsewhere, so the scan restarts at
			// the head.
			if (pg != nullptr && (pg->pqflags & PQ_PRIVATE1) == 0)
				pg = TAILQ_FIRST(&s->s_inactiveq);
		}
		if (pg == nullptr)
			return nullptr;
		// Saved before pg is activated or handed out, as either can change its links.
		ss->ss_nextpg = TAILQ_NEXT(pg, pageq);
		uvmexp.pdscans++;

		// Referenced since it was deactivated: another round.
		kmutex_t *lock = uvmpd_trylockowner(pg);
		// When the owner's lock is busy the reference test is skipped, and the page can still be
		// returned.
		if (lock != nullptr) {
			const bool referenced = pmap_is_referenced(pg);
			mutex_exit(lock);
			if (referenced) {
				uvmpdpol_pageactivate(pg);
				uvmexp.pdreact++;
				continue;
			}
		}

		struct uvm_object *uobj = pg->uobject;
		struct vm_anon *anon = pg->uanon;
		// Anonymous-object pages have a uobject too, but PQ_AOBJ sends them to the anon branch
		// below.
		if (uobj != nullptr && (pg->pqflags & PQ_SWAPBACKED) == 0) {
			if (uvn_text_p(uobj)) {
				if (ss->ss_execreact) {
					uvmpdpol_pageactivate(pg);
					pdpol_reactexec.ev_count++;
					continue;
				}
			} else if (ss->ss_filereact) {
				uvmpdpol_pageactivate(pg);
				pdpol_reactfile.ev_count++;
				continue;
			}
		} else if ((anon != nullptr || (pg->pqflags & PQ_AOBJ) != 0) && ss->ss_anonreact) {
			uvmpdpol_pageactivate(pg);
			pdpol_reactanon.ev_count++;
			continue;
		}
		return pg;
	}
}

// Walks the active queue from its head until both shortages are met or it ends. A swap shortage is
// reduced by freeing the slots of pages still in memory, which leaves those pages dirty.
void
uvmpdpol_balancequeue(int swap_shortage)
{
	struct pdpol_state *s = &pdpol_state;
	int inactive_shortage = s->s_inactarg - s->s_inactive;
	struct vm_page *next;
	for (struct vm_page *p = TAILQ_FIRST(&s->s_activeq);
	    p != nullptr && (inactive_shortage > 0 || swap_shortage > 0); p = next) {
		// Read first, because deactivation relinks p onto the inactive queue.
		next = TAILQ_NEXT(p, pageq);
		if (swap_shortage > 0 && (p->pqflags & PQ_SWAPBACKED) != 0) {
			if (uvmpd_trydropswap(p))
				swap_shortage--;
		}
		if (inactive_shortage > 0) {
			kmutex_t *lock = uvmpd_trylockowner(p);
			// A page whose owner is locked stays active and does not count towards the shortage.
			if (lock != nullptr) {
				uvmpdpol_pagedeactivate(p);
				uvmexp.pddeact++;
				inactive_shortage--;
				mutex_exit(lock);
			}
		}
	}
}

// Looks a parameter up by its exact name; an unknown name gives null. The result points into the
// live state, so changes should go through uvmpdpol_param_store, which keeps pct and scaled in
// step.
struct uvm_pctparam *
uvmpdpol_param(const char *name)
{
	struct pdpol_state *s = &pdpol_state;
	static const struct {
		const char *name;
		struct uvm_pctparam *p;
	} params[] = {
		{"anonmin", &s->s_anonmin}, {"filemin", &s->s_filemin},
		{"execmin", &s->s_execmin}, {"anonmax", &s->s_anonmax},
		{"filemax", &s->s_filemax}, {"execmax", &s->s_execmax},
		{"inactivepct", &s->s_inactivepct},
	};
	for (const auto &e : params)
		if (strcmp(e.name, name) == 0)
			return e.p;
	return nullptr;
}
