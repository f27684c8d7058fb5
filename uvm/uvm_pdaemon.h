// The page daemon: thresholds, the waiting room for memory, pageout
// accounting, and the owner-lock helpers the policy uses.
#ifndef _UVM_UVM_PDAEMON_H_
#define _UVM_UVM_PDAEMON_H_

#include "sys/types.h"
#include "sys/mutex.h"

struct vm_page;

extern int uvm_extrapages;
extern int uvm_pagedaemon_waiters;

void	uvmpd_tune(void);
void	uvm_pageout_start(int);
void	uvm_pageout_done(int);
void	uvm_estimatepageable(int *, int *);
kmutex_t *uvmpd_trylockowner(struct vm_page *);
bool	uvmpd_dropswap(struct vm_page *);
bool	uvmpd_trydropswap(struct vm_page *);
// One pass of the daemon's loop body after a wake-up (for tests and the
// daemon itself): tune, scan if needed, wake the waiters, drain.
void	uvmpd_pass(void);

#include "uvm/uvm_swap.h"

#endif
