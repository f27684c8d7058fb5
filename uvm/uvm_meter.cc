// The "vm" branch: the statistics records programs read, built per read
// in the ARM 32-bit layout from the kernel's counters, the load averages,
// the fixed sizes, and the percentage parameters.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/cpu.h"
#include "sys/sched.h"
#include "sys/sysctl.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_meter.h"
#include "uvm/uvm_pdaemon.h"
#include "machine/param.h"

namespace {

// The wired-page ceiling, as the wiring calls apply it: a third of memory.
int32_t
wiredmax(void)
{
	// The division truncates: 1000 pages give 333.
	return uvmexp.npages / 3;
}

// The order of this list is part of the exported layout: both uvmexp_export32 and
// uvmexp_export_wide copy it by position, so reordering it would relabel counters for programs.
void
fault_counters(int64_t out[18])
{
	const int v[18] = {
		uvmexp.fltnoram, uvmexp.fltnoanon, uvmexp.fltpgwait, uvmexp.fltpgrele,
		uvmexp.fltrelck, uvmexp.fltrelckok, uvmexp.fltanget, uvmexp.fltanretry,
		uvmexp.fltamcopy, uvmexp.fltnamap, uvmexp.fltnomap, uvmexp.fltlget,
		uvmexp.fltget, uvmexp.flt_anon, uvmexp.flt_acow, uvmexp.flt_obj,
		uvmexp.flt_prcopy, uvmexp.flt_przero,
	};
	for (int i = 0; i < 18; i++)
		out[i] = v[i];
}

// Hands out a record built for this read; a shorter buffer gets its
// first bytes.
int
struct_lookup(SYSCTLFN_ARGS, void *rec, size_t size)
{
	// These records are read-only, so a write is refused before anything is copied out.
	if (newp != nullptr)
		return EPERM;
	// The data pointer and size change per read, so they are set in a private copy and the
	// registered node stays as it was.
	struct sysctlnode node = *rnode;
	node.sysctl_data = rec;
	node.sysctl_size = size;
	// A 16-byte record read into an 8-byte buffer yields its first 8 bytes. With a null oldp the
	// full size stays, so a size query learns how much to allocate.
	if (oldp != nullptr && oldlenp != nullptr && *oldlenp < size)
		node.sysctl_size = *oldlenp;
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

} // namespace

int
sysctl_vm_uvmexp(SYSCTLFN_ARGS)
{
	// The record lives on this stack just for the call, which is enough because struct_lookup
	// copies it out before returning.
	struct uvmexp_sysctl32 u;
	uvmexp_export32(&u);
	return struct_lookup(SYSCTLFN_CALL(rnode), &u, sizeof(u));
}

int
sysctl_vm_meter(SYSCTLFN_ARGS)
{
	struct vmtotal32 t;
	vmtotal_export32(&t);
	return struct_lookup(SYSCTLFN_CALL(rnode), &t, sizeof(t));
}

int
sysctl_vm_uvmexp2(SYSCTLFN_ARGS)
{
	struct uvmexp_sysctl_wide u;
	uvmexp_export_wide(&u);
	return struct_lookup(SYSCTLFN_CALL(rnode), &u, sizeof(u));
}

namespace {

// The load averages as programs see them: three fixed-point values and
// their scale, 32 bits each.
struct loadavg32 {
	uint32_t ldavg[3];
	int32_t	 fscale;
};
// Programs read this record by byte offset, so a change of size must stop the build.
static_assert(sizeof(struct loadavg32) == 16);

int
sysctl_vm_loadavg(SYSCTLFN_ARGS)
{
	struct loadavg32 la;
	for (int i = 0; i < 3; i++)
		la.ldavg[i] = averunnable.ldavg[i];
	la.fscale = (int32_t)averunnable.fscale;
	return struct_lookup(SYSCTLFN_CALL(rnode), &la, sizeof(la));
}

} // namespace

void
vmtotal_export32(struct vmtotal32 *t)
{
	// Clearing first means that fields or padding not set below reach programs as zero, not as
	// leftover stack bytes.
	memset(t, 0, sizeof(*t));
	// proc_lock keeps the list of lwps stable during the walk and is released before the page
	// estimates.
	mutex_enter(proc_lock);
	struct lwp *l;
	LIST_FOREACH(l, &alllwp, l_list) {
		// Lwps without a process and those of system processes are left out of the counts.
		if (l->l_proc == nullptr || (l->l_proc->p_flag & PK_SYSTEM) != 0)
			continue;
		switch (l->l_stat) {
		case LSIDL:
		case LSRUN:
		case LSONPROC:
			t->t_rq++;
			break;
		case LSSLEEP:
		case LSSTOP:
			// A sleep that signals cannot interrupt counts as a disk wait however long it lasts.
			// An interruptible one counts as sleeping while l_slptime is below maxslp; longer
			// sleepers are counted nowhere.
			if ((l->l_flag & LW_SINTR) == 0)
				t->t_dw++;
			else if (l->l_slptime < (u_int)maxslp)
				t->t_sl++;
			break;
		default:
			break;
		}
	}
	mutex_exit(proc_lock);
	int active;
	uvm_estimatepageable(&active, nullptr);
	// Pages in use are all pages less the free ones: 1000 with 300 free gives 700.
	t->t_vm = uvmexp.npages - uvmexp.free;
	t->t_avm = active;
	t->t_rm = uvmexp.npages - uvmexp.free;
	t->t_arm = active;
	t->t_free = uvmexp.free;
}

void
uvmexp_export32(struct uvmexp_sysctl32 *u)
{
	// Fields that get no assignment below are reported as zero because of this, and
	// uvmexp_export_wide copies some of its slots from this record.
	memset(u, 0, sizeof(*u));
	u->pagesize = uvmexp.pagesize;
	u->pagemask = uvmexp.pagemask;
	u->pageshift = uvmexp.pageshift;
	u->npages = uvmexp.npages;
	u->free = uvmexp.free;
	u->paging = uvmexp.paging;
	u->wired = uvmexp.wired;
	u->ncolors = uvmexp.ncolors;
	u->colormask = uvmexp.colormask;
	u->zeropages = uvmexp.zeropages;
	u->reserve_pagedaemon = uvmexp.reserve_pagedaemon;
	u->reserve_kernel = uvmexp.reserve_kernel;
	u->anonpages = (uint32_t)uvmexp.anonpages;
	u->filepages = (uint32_t)uvmexp.filepages;
	u->execpages = (uint32_t)uvmexp.execpages;
	// Not a stored counter: it is worked out from npages at each export.
	u->wiredmax = wiredmax();
	u->freemin = uvmexp.freemin;
	u->freetarg = uvmexp.freetarg;
	u->nswapdev = uvmexp.nswapdev;
	u->swpages = uvmexp.swpages;
	u->swpgavail = uvmexp.swpgavail;
	u->swpginuse = uvmexp.swpginuse;
	u->swpgonly = uvmexp.swpgonly;
	u->nswget = uvmexp.nswget;
	u->swapin_pages = uvmexp.swapins;
	u->pgswapout = uvmexp.pgswapout;
	u->pdwoke = uvmexp.pdwoke;
	u->pdrevs = uvmexp.pdrevs;
	u->pdfreed = uvmexp.pdfreed;
	u->pdscans = uvmexp.pdscans;
	u->pdanscan = uvmexp.pdanscan;
	u->pdobscan = uvmexp.pdobscan;
	u->pdreact = uvmexp.pdreact;
	u->pdbusy = uvmexp.pdbusy;
	u->pdpageouts = uvmexp.pdpageouts;
	u->pdpending = uvmexp.pdpending;
	u->pddeact = uvmexp.pddeact;
	u->pga_zerohit = uvmexp.pga_zerohit;
	u->pga_zeromiss = uvmexp.pga_zeromiss;
	u->zeroaborts = uvmexp.zeroaborts;
	u->colorhit = uvmexp.colorhit;
	u->colormiss = uvmexp.colormiss;
	u->cpuhit = uvmexp.cpuhit;
	u->cpumiss = uvmexp.cpumiss;
	// The counters start as ints, so the trip through 64 bits and back loses nothing.
	int64_t f[18];
	fault_counters(f);
	for (int i = 0; i < 18; i++)
		u->faults[i] = (int32_t)f[i];
}

// Builds on the 32-bit record and spreads it over numbered 64-bit slots. The slot number is the
// layout programs rely on, so a slot must keep its meaning; numbers skipped here stay zero from
// the memset.
void
uvmexp_export_wide(struct uvmexp_sysctl_wide *w)
{
	struct uvmexp_sysctl32 u;
	uvmexp_export32(&u);
	memset(w, 0, sizeof(*w));
	int64_t *s = w->slot;
	s[0] = u.pagesize;
	s[1] = u.pagemask;
	s[2] = u.pageshift;
	s[3] = u.npages;
	s[4] = u.free;
	int active, inactive;
	// The active and inactive counts are estimated at the time of the read, not taken from the
	// 32-bit record.
	uvm_estimatepageable(&active, &inactive);
	s[5] = active;
	s[6] = inactive;
	s[7] = u.paging;
	s[8] = u.wired;
	s[9] = u.zeropages;
	s[10] = u.reserve_pagedaemon;
	s[11] = u.reserve_kernel;
	s[12] = u.freemin;
	s[13] = u.freetarg;
	s[15] = u.wiredmax;
	s[16] = u.nswapdev;
	s[17] = u.swpages;
	s[18] = u.swpginuse;
	s[19] = u.swpgonly;
	s[20] = u.nswget;
	s[22] = u.cpuhit;
	s[23] = u.cpumiss;
	// These three come straight from uvmexp and not through the 32-bit record.
	s[24] = uvmexp.faults;
	s[25] = uvmexp.traps;
	s[26] = uvmexp.intrs;
	s[30] = u.pagein_ops;
	s[33] = u.swapin_pages;
	s[34] = u.pgswapout;
	s[35] = u.fork_count;
	s[36] = u.fork_parent_waits;
	s[37] = u.fork_shared_vm;
	s[38] = u.pga_zerohit;
	s[39] = u.pga_zeromiss;
	s[40] = u.zeroaborts;
	// Fills 18 slots, 41 to 58, which is why the next assignment is slot 59.
	fault_counters(&s[41]);
	s[59] = u.pdwoke;
	s[60] = u.pdrevs;
	s[62] = u.pdfreed;
	s[63] = u.pdscans;
	s[64] = u.pdanscan;
	s[65] = u.pdobscan;
	s[66] = u.pdreact;
	s[67] = u.pdbusy;
	s[68] = u.pdpageouts;
	s[69] = u.pdpending;
	s[70] = u.pddeact;
	// Zero-extended, unlike the rest.
	s[71] = u.anonpages;
	// An unsigned count of 0x80000000 arrives as 2147483648, where a signed field would arrive
	// negative.
	s[72] = u.filepages;
	s[73] = u.execpages;
	s[74] = u.colorhit;
	s[75] = u.colormiss;
}

// Prints through the given printf-like function. Page, daemon and swap figures are system-wide,
// while the cpu block covers just the processor running this call.
void
uvmexp_print(void (*pr)(const char *, ...))
{
	struct uvmexp_sysctl32 u;
	uvmexp_export32(&u);
	const struct cpu_data *cd = &curcpu()->ci_data;
	int active, inactive;
	uvm_estimatepageable(&active, &inactive);
	(*pr)("Current UVM status:\n");
	// The colour count ends the line (printing it after the newline ran it
	// into the next line).
	(*pr)("  pagesize=%d (0x%x), pagemask=0x%x, pageshift=%d, ncolors=%d\n", u.pagesize,
	    u.pagesize, u.pagemask, u.pageshift, u.ncolors);
	(*pr)("  %d VM pages: %d active, %d inactive, %d wired, %d free\n", u.npages, active,
	    inactive, u.wired, u.free);
	(*pr)("  pages  %d anon, %d file, %d exec\n", (int)u.anonpages, (int)u.filepages,
	    (int)u.execpages);
	(*pr)("  freemin=%d, free-target=%d, wired-max=%d\n", u.freemin, u.freetarg, u.wiredmax);
	(*pr)("  cpu%u:\n", cd->cpu_index);
	(*pr)("    faults=%llu, traps=%llu, intrs=%llu, ctxswitch=%llu\n",
	    (unsigned long long)cd->cpu_nfault, (unsigned long long)cd->cpu_ntrap,
	    (unsigned long long)cd->cpu_nintr, (unsigned long long)cd->cpu_nswtch);
	(*pr)("    softint=%llu, syscalls=%llu\n", (unsigned long long)cd->cpu_nsoft,
	    (unsigned long long)cd->cpu_nsyscall);
	(*pr)("  fault counts:\n");
	(*pr)("    noram=%d, noanon=%d, pgwait=%d, pgrele=%d\n", uvmexp.fltnoram,
	    uvmexp.fltnoanon, uvmexp.fltpgwait, uvmexp.fltpgrele);
	(*pr)("    ok relocks(total)=%d(%d), anget(retrys)=%d(%d), amapcopy=%d\n",
	    uvmexp.fltrelckok, uvmexp.fltrelck, uvmexp.fltanget, uvmexp.fltanretry,
	    uvmexp.fltamcopy);
	(*pr)("    neighbor anon/obj pg=%d/%d, gets(lock/unlock)=%d/%d\n", uvmexp.fltnamap,
	    uvmexp.fltnomap, uvmexp.fltlget, uvmexp.fltget);
	(*pr)("    cases: anon=%d, anoncow=%d, obj=%d, prcopy=%d, przero=%d\n", uvmexp.flt_anon,
	    uvmexp.flt_acow, uvmexp.flt_obj, uvmexp.flt_prcopy, uvmexp.flt_przero);
	(*pr)("  daemon and swap counts:\n");
	(*pr)("    woke=%d, revs=%d, scans=%d, obscans=%d, anscans=%d\n", u.pdwoke, u.pdrevs,
	    u.pdscans, u.pdobscan, u.pdanscan);
	(*pr)("    busy=%d, freed=%d, reactivate=%d, deactivate=%d\n", u.pdbusy, u.pdfreed,
	    u.pdreact, u.pddeact);
	(*pr)("    pageouts=%d, pending=%d, nswget=%d\n", u.pdpageouts, u.pdpending, u.nswget);
	(*pr)("    nswapdev=%d, swpgavail=%d\n", u.nswapdev, u.swpgavail);
	(*pr)("    swpages=%d, swpginuse=%d, swpgonly=%d, paging=%d\n", u.swpages, u.swpginuse,
	    u.swpgonly, u.paging);
}

// The check function is installed but not run on the initial value, so val must already be
// acceptable.
void
uvm_pctparam_init(struct uvm_pctparam *pct, int val, int (*check)(struct uvm_pctparam *, int))
{
	pct->check = check;
	uvm_pctparam_set(pct, val);
}

void
uvm_pctparam_set(struct uvm_pctparam *pct, int val)
{
	pct->pct = val;
	// Keeps the percentage in 256ths, so that users can scale with a multiply and a shift. 50
	// gives 128 and 100 gives 256; 5 gives 12, as 12.8 is cut off.
	pct->scaled = val * 256 / 100;
}

int
uvm_pctparam_get(struct uvm_pctparam *pct)
{
	return pct->pct;
}

int
uvm_pctparam_check(struct uvm_pctparam *pct, int val)
{
	// A parameter without a check function accepts any value that passes the caller's range test.
	return pct->check != nullptr ? pct->check(pct, val) : 0;
}

int
uvm_pctparam_store(struct uvm_pctparam *pct, int val)
{
	// The range test comes first, so the check function sees values from 0 to 100. A refusal at
	// either step leaves the old percentage and its scaled form in place.
	if (val < 0 || val > 100)
		return EINVAL;
	const int error = uvm_pctparam_check(pct, val);
	if (error != 0)
		return error;
	uvm_pctparam_set(pct, val);
	return 0;
}

int
uvm_sysctlpctparam(SYSCTLFN_ARGS)
{
	// The node's data is the whole parameter structure, not an int, so the lookup is pointed at a
	// plain copy of the percentage. A new value then goes through uvm_pctparam_store, which keeps
	// pct and scaled in step.
	struct uvm_pctparam *pct = (struct uvm_pctparam *)rnode->sysctl_data;
	struct sysctlnode node = *rnode;
	int t = pct->pct;
	node.sysctl_data = &t;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	return uvm_pctparam_store(pct, t);
}

SYSCTL_SETUP(sysctl_vm_setup, "vm statistics")
{
	// The parent node is created before the leaves that hang below it.
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "vm", nullptr, nullptr, 0, nullptr, 0, CTL_VM, CTL_EOL);
	// No data pointer is registered, because the handler supplies a record built for each read;
	// the size given here must match that record.
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT,
	    "vmmeter", nullptr, sysctl_vm_meter, 0, nullptr, sizeof(struct vmtotal32),
	    CTL_VM, 1, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT,
	    "loadavg", nullptr, sysctl_vm_loadavg, 0, nullptr, sizeof(struct loadavg32),
	    CTL_VM, 2, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT,
	    "uvmexp", nullptr, sysctl_vm_uvmexp, 0, nullptr, sizeof(struct uvmexp_sysctl32),
	    CTL_VM, 3, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT,
	    "uvmexp2", nullptr, sysctl_vm_uvmexp2, 0, nullptr, sizeof(struct uvmexp_sysctl_wide),
	    CTL_VM, 5, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_INT,
	    "maxslp", nullptr, nullptr, 0, &maxslp, 0, CTL_VM, 9, CTL_EOL);
	// CTLFLAG_IMMEDIATE keeps the value in the node itself, so USPACE is passed as a number and no
	// variable is needed.
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE,
	    CTLTYPE_INT, "uspace", nullptr, nullptr, USPACE, nullptr, 0, CTL_VM, 10, CTL_EOL);
	// Without a handler, a write goes directly to vm_page_zero_enable. CTL_CREATE lets the system
	// pick the node number, so programs find it by name.
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_BOOL, "idlezero", nullptr, nullptr, 0, &vm_page_zero_enable, 0,
	    CTL_VM, CTL_CREATE, CTL_EOL);
}
