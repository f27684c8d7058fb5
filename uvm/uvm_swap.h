// Swap as the VM system sees it: slots of the drum for pages, their
// reads and writes. Kernels without the swap layer reach these through
// weak references (no swap: no slots, and swap counts as full).
#ifndef _UVM_UVM_SWAP_H_
#define _UVM_UVM_SWAP_H_

#include "sys/types.h"
#include "sys/mutex.h"

struct vm_page;
struct buf;
struct lwp;
struct sys_swapctl_args;

// A slot whose read failed: never used again.
constexpr int SWSLOT_BAD = -1;

extern kmutex_t uvm_swap_data_lock;	// the area lists, their counters, uvmexp's swap counts
extern const int uvm_swapisfull_factor;

void	uvm_swap_init(void);
bool	uvm_swapisfull(void);
int	uvm_swap_alloc(int *, bool);
void	uvm_swap_free(int, int);
void	uvm_swap_markbad(int, int);
int	uvm_swap_put(int, struct vm_page **, int, int);
int	uvm_swap_get(struct vm_page *, int, int);
void	swstrategy(struct buf *);
int	sys_swapctl(struct lwp *, const struct sys_swapctl_args *, register_t *);

#endif
