// The XScale performance-monitoring unit as the performance-counter back
// end: per-process counters kept across switches, forks and exits, the
// kernel's own counters, the profiling clock, and the overflow interrupt.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mutex.h"
#include "sys/signalvar.h"
#include "sys/timevar.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/xscale/xscale_pmc.h"

// Shares the three hardware counters between processes and the kernel. A process keeps its control
// word, reload values and 64-bit counts in p_md.pmc_state, the kernel's share is in the globals
// below, and the restore path merges both into PMNC. The current process's counts are live in the
// hardware, so code that changes its setup saves the context, edits the memory copy and restores
// it. Configuring comes before enabling, because it creates the state. An overflow enters
// xscale_pmc_dispatch, which takes a profiling tick or carries 2^32 into the process's count, then
// reloads the counter.
struct arm_pmc_funcs *arm_pmc;
// Event fields and interrupt enables of the kernel's counters, kept without PMNC_E; the writers
// add that bit when counting is to run.
uint32_t pmc_kernel_bits;
// How many processes have each counter enabled, running or not. Enable and fork raise it, disable
// and exit lower it, and the kernel may take a counter only at zero.
int pmc_usecount[XSCALE_NCOUNTERS];
uint32_t pmc_kernel_enabled;
// Bit n is counter n, as in pmc_kernel_enabled. The overflow handler tests this mask first to tell
// a profiling tick from a process's overflow.
uint32_t pmc_profiling_enabled;
uint32_t pmc_reset_vals[XSCALE_NCOUNTERS];

namespace {

inline uint32_t
pmnc_read(void)
{
	uint32_t v = 0;
	(void)hw_cp_read(14, 0, 0, 0, 0, &v);
	return v;
}

inline void
pmnc_write(uint32_t v)
{
	(void)hw_cp_write(14, 0, 0, 0, 0, v);
}

// CCNT is CRn 1, PMN0 and PMN1 CRn 2 and 3.
inline uint32_t
counter_read(int ctr)
{
	uint32_t v = 0;
	(void)hw_cp_read(14, (uint32_t)ctr + 1, 0, 0, 0, &v);
	return v;
}

inline void
counter_write(int ctr, uint32_t v)
{
	(void)hw_cp_write(14, (uint32_t)ctr + 1, 0, 0, 0, v);
}

// Null until the process configures a counter or inherits a state at fork, so callers test the
// result.
inline struct xscale_pmc_state *
state_of(struct proc *p)
{
	return (struct xscale_pmc_state *)p->p_md.pmc_state;
}

inline struct proc *
current_proc(void)
{
	struct lwp *l = curlwp;
	return l != nullptr ? l->l_proc : nullptr;
}

// An accepted PMN event is at most 0x16 and so fits its 8-bit field without touching the
// neighbouring bits; the CCNT codes 0x100 and 0x101 are refused here for PMN0 and PMN1.
bool
event_ok(int ctr, uint32_t event)
{
	if (ctr == PMC_CCNT)
		return event == PMC_EVENT_CCNT_EVERY || event == PMC_EVENT_CCNT_EVERY_64TH;
	return event <= 0x16 && event != 0x0E && event != 0x0F && event != 0x13;
}

// A counter's control bits: its event field and interrupt enable (and,
// for CCNT, the every-64th bit).
constexpr uint32_t ctl_bits[XSCALE_NCOUNTERS] = {
	PMNC_D | PMNC_CC_IE,
	PMNC_EVCNT_MASK << PMNC_EVCNT0_SHIFT | PMNC_PMN0_IE,
	PMNC_EVCNT_MASK << PMNC_EVCNT1_SHIFT | PMNC_PMN1_IE,
};
// Indexed by counter number, so the order must stay CCNT, PMN0, PMN1.
constexpr uint32_t flag_bit[XSCALE_NCOUNTERS] = {PMNC_CC_IF, PMNC_PMN0_IF, PMNC_PMN1_IF};

int
xscale_num_counters(void)
{
	return XSCALE_NCOUNTERS;
}

// Index -1 asks for the class of the whole unit rather than for one counter's type.
int
xscale_counter_type(int ctr)
{
	switch (ctr) {
	case -1: return PMC_CLASS_XSCALE;
	case PMC_CCNT: return PMC_TYPE_XSCALE_CCNT;
	case PMC_PMN0:
	case PMC_PMN1: return PMC_TYPE_XSCALE_PMNx;
	default: return -1;
	}
}

void
xscale_save_context(struct proc *p)
{
	struct xscale_pmc_state *st = state_of(p);
	if (st == nullptr)
		return;
	// Counting stops before the reads, so the three values belong to one moment. The flags are
	// written as 0, which leaves a pending overflow standing for the interrupt.
	pmnc_write(pmnc_read() & ~(PMNC_E | PMNC_P | PMNC_C | PMNC_CC_IF | PMNC_PMN0_IF |
	    PMNC_PMN1_IF));
	// Only the low half comes from the hardware; the high half holds the overflows added so far.
	// With val 0x1FFFFFC18 and a counter at 0xFFFFFD00, the result is 0x1FFFFFD00.
	for (int i = 0; i < XSCALE_NCOUNTERS; i++)
		if (p->p_md.pmc_enabled & (1u << i))
			st->val[i] = (st->val[i] & ~0xffffffffull) | counter_read(i);
	// The kernel's counters must not stay stopped while the process is switched out.
	if (pmc_kernel_enabled != 0)
		pmnc_write(pmc_kernel_bits | PMNC_E);
}

void
xscale_restore_context(struct proc *p)
{
	struct xscale_pmc_state *st = state_of(p);
	if (st == nullptr)
		return;
	// The counters are loaded before PMNC_E is written below, so none of them counts on from the
	// previous owner's value.
	for (int i = 0; i < XSCALE_NCOUNTERS; i++)
		if (p->p_md.pmc_enabled & (1u << i))
			counter_write(i, (uint32_t)st->val[i]);
	// A process with nothing enabled adds no bits, even if its state still holds an old
	// configuration.
	const uint32_t bits = (p->p_md.pmc_enabled != 0 ? st->pmnc : 0) | pmc_kernel_bits;
	if (bits != 0)
		pmnc_write(bits | PMNC_E);
}

// The kernel-owned counters go on counting while no process has its own.
void
set_counting(struct proc *p, int ctr, bool on)
{
	if (ctr < 0 || ctr >= XSCALE_NCOUNTERS || p == nullptr)
		return;
	// For another process only the memory copy changes; its next switch-in loads the hardware.
	const bool cur = p == current_proc();
	if (cur)
		xscale_save_context(p);
	const uint32_t bit = 1u << ctr;
	// The use count moves only when the bit really changes, so enabling twice still counts once
	// and one disable undoes it.
	if (on && !(p->p_md.pmc_enabled & bit)) {
		p->p_md.pmc_enabled |= bit;
		pmc_usecount[ctr]++;
	} else if (!on && (p->p_md.pmc_enabled & bit)) {
		p->p_md.pmc_enabled &= ~bit;
		pmc_usecount[ctr]--;
	}
	// When nothing is left to count, restore writes nothing, so the unit is turned off here.
	if (cur) {
		if (p->p_md.pmc_enabled == 0 && pmc_kernel_bits == 0)
			pmnc_write(0);
		xscale_restore_context(p);
	}
}

void
xscale_enable_counter(struct proc *p, int ctr)
{
	set_counting(p, ctr, true);
}

void
xscale_disable_counter(struct proc *p, int ctr)
{
	set_counting(p, ctr, false);
}

int
xscale_configure_counter(struct proc *p, int ctr, struct pmc_counter_cfg *cfg)
{
	if (ctr < 0 || ctr >= XSCALE_NCOUNTERS || p == nullptr)
		return EINVAL;
	if (pmc_kernel_enabled & (1u << ctr))
		return EBUSY;
	if (!event_ok(ctr, cfg->event))
		return ENODEV;
	// Saving first keeps the other counters' live counts, which the restore at the end would
	// otherwise overwrite with stale ones.
	const bool cur = p == current_proc();
	if (cur)
		xscale_save_context(p);
	struct xscale_pmc_state *st = state_of(p);
	if (st == nullptr) {
		st = (struct xscale_pmc_state *)kmem_zalloc(sizeof(*st), KM_SLEEP);
		if (st == nullptr)
			return ENOMEM;
		p->p_md.pmc_state = st;
	}
	// The old event must go before the new one is ORed in: 0x05 followed by 0x0A would otherwise
	// select 0x0F.
	st->pmnc &= ~ctl_bits[ctr];
	// The IF bit stays in the control word, so a restore that writes it also clears that counter's
	// overflow flag; a 1 clears, a 0 leaves it.
	switch (ctr) {
	case PMC_PMN0:
		st->pmnc |= cfg->event << PMNC_EVCNT0_SHIFT | PMNC_PMN0_IE | PMNC_PMN0_IF;
		break;
	case PMC_PMN1:
		st->pmnc |= cfg->event << PMNC_EVCNT1_SHIFT | PMNC_PMN1_IE | PMNC_PMN1_IF;
		break;
	default:
		st->pmnc |= PMNC_CC_IE | PMNC_CC_IF;
		if (cfg->event == PMC_EVENT_CCNT_EVERY_64TH)
			st->pmnc |= PMNC_D;
		break;
	}
	// The counter counts up and overflows at 2^32, so it starts at the negated interval: 1000
	// gives 0xFFFFFC18, which overflows after 1000 counts. An interval of 0 gives 0, a full 2^32
	// counts.
	st->reset[ctr] = 0u - cfg->reset_value;
	st->val[ctr] = st->reset[ctr];
	p->p_md.pmc_configured |= 1u << ctr;
	if (cur)
		xscale_restore_context(p);
	return 0;
}

int
xscale_get_counter_value(struct proc *p, int ctr, int flags, uint64_t *pval)
{
	if (ctr < 0 || ctr >= XSCALE_NCOUNTERS)
		return EINVAL;
	if (p != nullptr) {
		struct xscale_pmc_state *st = state_of(p);
		// Bit 0 of flags asks for the totals of exited children, which are in memory even for the
		// current process.
		if (flags & 1) {
			*pval = st != nullptr ? st->child[ctr] : 0;
			return 0;
		}
		if (p != current_proc()) {
			*pval = st != nullptr ? st->val[ctr] : 0;
			return 0;
		}
	}
	// Reached for the current process, or with a null p for a bare hardware count. The saved high
	// half is added because the hardware holds just 32 bits.
	uint64_t v = counter_read(ctr);
	if (p != nullptr && state_of(p) != nullptr)
		v += state_of(p)->val[ctr] & ~0xffffffffull;
	*pval = v;
	return 0;
}

// Only a configured counter can be started: its state is there.
int
xscale_counter_isconfigured(struct proc *p, int ctr)
{
	return ctr >= 0 && ctr < XSCALE_NCOUNTERS && p != nullptr && state_of(p) != nullptr &&
	    (p->p_md.pmc_configured & (1u << ctr)) != 0;
}

// Returns -1 for a bad index, otherwise 0 or 1. A counter the kernel holds reads as running for
// whichever process is asked about.
int
xscale_counter_isrunning(struct proc *p, int ctr)
{
	if (ctr < 0 || ctr >= XSCALE_NCOUNTERS)
		return -1;
	return ((p->p_md.pmc_enabled | pmc_kernel_enabled) & (1u << ctr)) != 0;
}

// The child counts what the parent counts, from zero; its counters
// reload as the parent's do.
void
xscale_fork(struct proc *p1, struct proc *p2)
{
	struct xscale_pmc_state *st1 = state_of(p1);
	// Cleared first, so that the early returns leave the child with no counters instead of fields
	// shared with the parent.
	p2->p_md.pmc_enabled = 0;
	p2->p_md.pmc_configured = 0;
	p2->p_md.pmc_state = nullptr;
	if (st1 == nullptr)
		return;
	struct xscale_pmc_state *st2 =
	    (struct xscale_pmc_state *)kmem_zalloc(sizeof(*st2), KM_SLEEP);
	if (st2 == nullptr)
		return;
	// val and child stay zero from kmem_zalloc. The child's first overflow therefore takes 2^32
	// counts, and later ones the parent's interval.
	st2->pmnc = st1->pmnc;
	for (int i = 0; i < XSCALE_NCOUNTERS; i++) {
		st2->reset[i] = st1->reset[i];
	}
	p2->p_md.pmc_state = st2;
	p2->p_md.pmc_enabled = p1->p_md.pmc_enabled;
	p2->p_md.pmc_configured = p1->p_md.pmc_configured;
	// The child is one more user of each inherited counter; its exit gives the use back.
	for (int i = 0; i < XSCALE_NCOUNTERS; i++)
		if (p2->p_md.pmc_enabled & (1u << i))
			pmc_usecount[i]++;
}

// Reads the child's saved values, so a running child's context must be saved first, and this must
// come before xscale_process_exit frees them.
void
xscale_accumulate(struct proc *parent, struct proc *child)
{
	struct xscale_pmc_state *ps = state_of(parent), *cs = state_of(child);
	if (ps == nullptr || cs == nullptr)
		return;
	for (int i = 0; i < XSCALE_NCOUNTERS; i++)
		ps->child[i] += cs->val[i];
}

void
xscale_process_exit(struct proc *p)
{
	for (int i = 0; i < XSCALE_NCOUNTERS; i++)
		if (p->p_md.pmc_enabled & (1u << i))
			pmc_usecount[i]--;
	if (p->p_md.pmc_state != nullptr)
		kmem_free(p->p_md.pmc_state, sizeof(struct xscale_pmc_state));
	p->p_md.pmc_state = nullptr;
	p->p_md.pmc_enabled = 0;
	p->p_md.pmc_configured = 0;
}

int
kernel_counter_checks(int ctr, const struct pmc_counter_cfg *cfg)
{
	if (ctr < 0 || ctr >= XSCALE_NCOUNTERS)
		return EINVAL;
	// A process that has the counter enabled blocks the kernel even while it is switched out.
	if (pmc_usecount[ctr] > 0 || (pmc_kernel_enabled & (1u << ctr)))
		return EBUSY;
	if (!event_ok(ctr, cfg->event))
		return ENODEV;
	return 0;
}

int
xscale_start_profiling(int ctr, struct pmc_counter_cfg *cfg)
{
	const int error = kernel_counter_checks(ctr, cfg);
	if (error != 0)
		return error;
	struct proc *p = current_proc();
	if (p != nullptr)
		xscale_save_context(p);
	pmc_reset_vals[ctr] = 0u - cfg->reset_value;
	const int s = splhigh();
	// In each case the counter is loaded first, then a PMNC write with only the IF bit set clears
	// an old overflow flag and leaves counting stopped until the end.
	switch (ctr) {
	case PMC_PMN0:
		pmc_kernel_bits |= cfg->event << PMNC_EVCNT0_SHIFT | PMNC_PMN0_IE;
		counter_write(ctr, pmc_reset_vals[ctr]);
		pmnc_write(PMNC_PMN0_IF);
		break;
	case PMC_PMN1:
		pmc_kernel_bits |= cfg->event << PMNC_EVCNT1_SHIFT | PMNC_PMN1_IE;
		counter_write(ctr, pmc_reset_vals[ctr]);
		pmnc_write(PMNC_PMN1_IF);
		break;
	default:
		pmc_kernel_bits &= ~PMNC_D;
		pmc_kernel_bits |= PMNC_CC_IE;
		if (cfg->event == PMC_EVENT_CCNT_EVERY_64TH)
			pmc_kernel_bits |= PMNC_D;
		counter_write(ctr, pmc_reset_vals[ctr]);
		pmnc_write(PMNC_CC_IF);
		break;
	}
	profsrc |= 1;
	pmc_kernel_enabled |= 1u << ctr;
	pmc_profiling_enabled |= 1u << ctr;
	if (p != nullptr)
		xscale_restore_context(p);
	// xscale_restore_context does nothing for a process without state, so the control word is
	// written here or the tick would not start.
	if (p == nullptr || state_of(p) == nullptr)
		pmnc_write(pmc_kernel_bits | PMNC_E);
	splx(s);
	return 0;
}

int
xscale_stop_profiling(int ctr)
{
	if (ctr < 0 || ctr >= XSCALE_NCOUNTERS)
		return EINVAL;
	if (!(pmc_kernel_enabled & (1u << ctr)))
		return 0;
	const uint32_t save = pmc_kernel_bits;
	// With the kernel bits at zero, the save below restarts the unit with no kernel interrupt
	// enabled while the masks change.
	pmc_kernel_bits = 0;
	struct proc *p = current_proc();
	if (p != nullptr)
		xscale_save_context(p);
	pmc_kernel_bits = save & ~ctl_bits[ctr];
	pmc_profiling_enabled &= ~(1u << ctr);
	pmc_kernel_enabled &= ~(1u << ctr);
	// The profiling source bit stays set until the last profiling counter stops.
	if (pmc_profiling_enabled == 0)
		profsrc &= ~1;
	if (p != nullptr)
		xscale_restore_context(p);
	if (pmc_kernel_bits == 0 && (p == nullptr || p->p_md.pmc_enabled == 0))
		pmnc_write(0);
	return 0;
}

int
xscale_alloc_kernel_counter(int ctr, struct pmc_counter_cfg *cfg)
{
	const int error = kernel_counter_checks(ctr, cfg);
	if (error != 0)
		return error;
	struct proc *p = current_proc();
	if (p != nullptr)
		xscale_save_context(p);
	pmc_reset_vals[ctr] = 0u - cfg->reset_value;
	// Unlike start_profiling, this adds no interrupt enable to the kernel bits.
	switch (ctr) {
	case PMC_PMN0:
		pmc_kernel_bits |= cfg->event << PMNC_EVCNT0_SHIFT;
		break;
	case PMC_PMN1:
		pmc_kernel_bits |= cfg->event << PMNC_EVCNT1_SHIFT;
		break;
	default:
		pmc_kernel_bits &= ~PMNC_D;
		if (cfg->event == PMC_EVENT_CCNT_EVERY_64TH)
			pmc_kernel_bits |= PMNC_D;
		break;
	}
	counter_write(ctr, pmc_reset_vals[ctr]);
	pmc_kernel_enabled |= 1u << ctr;
	if (p != nullptr)
		xscale_restore_context(p);
	return 0;
}

int
xscale_free_kernel_counter(int ctr)
{
	if (ctr < 0 || ctr >= XSCALE_NCOUNTERS)
		return EINVAL;
	pmc_kernel_enabled &= ~(1u << ctr);
	return 0;
}

} // namespace

// Positional, so the order must match struct arm_pmc_funcs. Several entries share a signature, and
// the compiler would accept them swapped.
struct arm_pmc_funcs xscale_pmc_funcs = {
	xscale_fork,
	xscale_num_counters,
	xscale_counter_type,
	xscale_save_context,
	xscale_restore_context,
	xscale_enable_counter,
	xscale_disable_counter,
	xscale_accumulate,
	xscale_process_exit,
	xscale_configure_counter,
	xscale_get_counter_value,
	xscale_counter_isconfigured,
	xscale_counter_isrunning,
	xscale_start_profiling,
	xscale_stop_profiling,
	xscale_alloc_kernel_counter,
	xscale_free_kernel_counter,
};

// Until this runs arm_pmc is null and the LWP hooks return without touching the unit.
void
xscale_pmu_init(void)
{
	arm_pmc = &xscale_pmc_funcs;
}

void
proftick(void *frame)
{
	struct lwp *l = curlwp;
	struct proc *p = l != nullptr && !(l->l_flag & LW_IDLE) ? l->l_proc : nullptr;
	const struct clockframe *cf = (const struct clockframe *)frame;
	if (p == nullptr || cf == nullptr)
		return;
	// A tick in user mode is charged to the interrupted PC. One taken in the kernel is charged
	// below to the user PC in the LWP's trap frame, and the idle LWP is not charged.
	if (CLKF_USERMODE(cf)) {
		mutex_spin_enter(&p->p_stmutex);
		if (p->p_stflag & PST_PROFIL)
			addupc_intr(l, CLKF_PC(cf));
		mutex_spin_exit(&p->p_stmutex);
		return;
	}
	struct trapframe *utf = lwp_getpcb(l)->pcb_tf;
	if ((p->p_stflag & PST_PROFIL) && utf != nullptr)
		addupc_intr(l, utf->tf_pc);
}

int
xscale_pmc_dispatch(void *frame)
{
	const int s = splhigh();
	// The reset bits are never written back; writing 0 to the flags
	// leaves them standing while counting is stopped.
	const uint32_t pmnc = pmnc_read() & ~(PMNC_P | PMNC_C);
	pmnc_write(pmnc & ~(PMNC_E | PMNC_P | PMNC_C | PMNC_PMN0_IF | PMNC_PMN1_IF | PMNC_CC_IF));
	struct proc *p = current_proc();
	static const int order[XSCALE_NCOUNTERS] = {PMC_CCNT, PMC_PMN0, PMC_PMN1};
	for (int ctr : order) {
		if (!(pmnc & flag_bit[ctr]))
			continue;
		if (pmc_profiling_enabled & (1u << ctr)) {
			proftick(frame);
			counter_write(ctr, pmc_reset_vals[ctr]);
		} else if (p != nullptr && (p->p_md.pmc_enabled & (1u << ctr)) &&
		    state_of(p) != nullptr) {
			// The carry goes into the high half; the low half is stale until the next save
			// replaces it.
			state_of(p)->val[ctr] += 1ull << 32;
			counter_write(ctr, state_of(p)->reset[ctr]);
		}
	}
	// Writing back the flags as read clears exactly the overflows seen above, and the E bit as
	// read resumes counting. It comes last, after the reloads.
	pmnc_write(pmnc);
	splx(s);
	return 1;
}
