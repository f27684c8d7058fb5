// The "vm" statistics records as programs read them (ARM 32-bit layout)
// and the percentage parameters of the replacement policy.
#ifndef _UVM_UVM_METER_H_
#define _UVM_UVM_METER_H_

#include "sys/types.h"

// "vm.uvmexp": 78 signed 32-bit words.
struct uvmexp_sysctl32 {
	int32_t	pagesize, pagemask, pageshift;
	int32_t	npages, free, paging, wired;
	int32_t	ncolors, colormask, zeropages;
	int32_t	reserve_pagedaemon, reserve_kernel;
	uint32_t anonpages, filepages, execpages;
	int32_t	freemin, freetarg, wiredmax;
	int32_t	nswapdev, swpages, swpgavail, swpginuse, swpgonly, nswget;
	int32_t	reserved1[6];
	int32_t	pagein_ops;
	int32_t	reserved2[2];
	int32_t	swapin_pages, pgswapout;
	int32_t	fork_count, fork_parent_waits, fork_shared_vm;
	int32_t	pga_zerohit, pga_zeromiss, zeroaborts;
	int32_t	colorhit, colormiss, cpuhit, cpumiss;
	int32_t	faults[18];
	int32_t	pdwoke, pdrevs, reserved3;
	int32_t	pdfreed, pdscans, pdanscan, pdobscan, pdreact, pdbusy, pdpageouts, pdpending,
		pddeact;
	int32_t	reserved4[3];
};
static_assert(sizeof(struct uvmexp_sysctl32) == 312);
static_assert(__builtin_offsetof(struct uvmexp_sysctl32, freemin) == 60);
static_assert(__builtin_offsetof(struct uvmexp_sysctl32, pagein_ops) == 120);
static_assert(__builtin_offsetof(struct uvmexp_sysctl32, faults) == 180);
static_assert(__builtin_offsetof(struct uvmexp_sysctl32, pdwoke) == 252);
static_assert(__builtin_offsetof(struct uvmexp_sysctl32, pddeact) == 296);

// "vm.uvmexp2": 77 signed 64-bit slots, by slot number.
constexpr int UVMEXP2_SLOTS = 77;
struct uvmexp_sysctl_wide {
	int64_t	slot[UVMEXP2_SLOTS];
};
static_assert(sizeof(struct uvmexp_sysctl_wide) == 616);

// "vm.vmmeter": LWP counts by state, then page counts.
struct vmtotal32 {
	int16_t	t_rq;		// runnable
	int16_t	t_dw;		// uninterruptible sleep
	int16_t	t_pw;		// waiting for pages
	int16_t	t_sl;		// interruptible sleep, not yet long
	int16_t	t_sw;		// swapped out
	int16_t	t_pad;
	int32_t	t_vm, t_avm, t_rm, t_arm;
	int32_t	t_vmshr, t_avmshr, t_rmshr, t_armshr;
	int32_t	t_free;
};
static_assert(sizeof(struct vmtotal32) == 48);
static_assert(__builtin_offsetof(struct vmtotal32, t_vm) == 12);
static_assert(__builtin_offsetof(struct vmtotal32, t_free) == 44);

void	vmtotal_export32(struct vmtotal32 *);
// The debugger's print of the counters.
void	uvmexp_print(void (*)(const char *, ...));
void	uvmexp_export32(struct uvmexp_sysctl32 *);
void	uvmexp_export_wide(struct uvmexp_sysctl_wide *);

struct uvm_pctparam {
	int	pct;
	int	scaled;
	int	(*check)(struct uvm_pctparam *, int);
};

void	uvm_pctparam_init(struct uvm_pctparam *, int, int (*)(struct uvm_pctparam *, int));
void	uvm_pctparam_set(struct uvm_pctparam *, int);
int	uvm_pctparam_get(struct uvm_pctparam *);
int	uvm_pctparam_check(struct uvm_pctparam *, int);
// The stored value a write of v would give, or the refusal.
int	uvm_pctparam_store(struct uvm_pctparam *, int);

struct sysctlnode;
// The read-write node handler of a percentage parameter (its data).
int	uvm_sysctlpctparam(const int *, u_int, void *, size_t *, const void *, size_t,
	    const int *, struct lwp *, const struct sysctlnode *);

// The handlers of vm.vmmeter, vm.uvmexp and vm.uvmexp2.
int	sysctl_vm_meter(const int *, u_int, void *, size_t *, const void *, size_t,
	    const int *, struct lwp *, const struct sysctlnode *);
int	sysctl_vm_uvmexp(const int *, u_int, void *, size_t *, const void *, size_t,
	    const int *, struct lwp *, const struct sysctlnode *);
int	sysctl_vm_uvmexp2(const int *, u_int, void *, size_t *, const void *, size_t,
	    const int *, struct lwp *, const struct sysctlnode *);

#endif
