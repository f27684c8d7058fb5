// The replacement policy's entry points, as the page allocator, the fault
// handler and the page daemon use them: a two-queue CLOCK with per-kind
// shares. All under uvm_pageqlock.
#ifndef _UVM_UVM_PDPOLICY_H_
#define _UVM_UVM_PDPOLICY_H_

#include "sys/queue.h"
#include "uvm/uvm_meter.h"

struct vm_page;
struct vm_anon;

TAILQ_HEAD(pdpol_pglist, vm_page);

struct pdpol_state {
	struct pdpol_pglist s_activeq;
	struct pdpol_pglist s_inactiveq;
	int s_active;
	int s_inactive;
	int s_inactarg;
	struct uvm_pctparam s_anonmin, s_filemin, s_execmin;
	struct uvm_pctparam s_anonmax, s_filemax, s_execmax;
	struct uvm_pctparam s_inactivepct;
};
extern struct pdpol_state pdpol_state;

void	uvmpdpol_init(void);
void	uvmpdpol_reinit(void);
void	uvmpdpol_tune(void);
bool	uvmpdpol_needsscan_p(void);
void	uvmpdpol_estimatepageable(int *, int *);
void	uvmpdpol_pageactivate(struct vm_page *);
void	uvmpdpol_pagedeactivate(struct vm_page *);
void	uvmpdpol_pageenqueue(struct vm_page *);
void	uvmpdpol_pagedequeue(struct vm_page *);
bool	uvmpdpol_pageisqueued_p(struct vm_page *);
void	uvmpdpol_anfree(struct vm_anon *);
void	uvmpdpol_scaninit(void);
struct vm_page *uvmpdpol_selectvictim(void);
void	uvmpdpol_balancequeue(int);
// The reactivation flags the last scaninit chose (anon, file, exec).
void	uvmpdpol_scanflags(bool *, bool *, bool *);
// A setting by its sysctl name, and a checked store into it (EINVAL above
// 100 or when the minimums would add up to more than 95).
struct uvm_pctparam *uvmpdpol_param(const char *);
int	uvmpdpol_param_store(struct uvm_pctparam *, int);
struct sysctllog;
void	uvmpdpol_sysctlsetup(struct sysctllog **);

#endif
