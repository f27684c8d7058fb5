#ifndef _KERN_PROC_VM_H_
#define _KERN_PROC_VM_H_

// What process and LWP creation use of the VM system's process glue: each
// LWP's u-area (kernel stack and machine state) and the address space a
// child gets. These are the VM system's own declarations, repeated until
// its header is in the tree.

#include "sys/types.h"

struct lwp;
struct proc;
struct vmspace;

vaddr_t	uvm_uarea_alloc(void);
vaddr_t	uvm_uarea_system_alloc(void);
void	uvm_uarea_free(vaddr_t);
void	uvm_uarea_system_free(vaddr_t);
vaddr_t	uvm_lwp_getuarea(struct lwp *);
void	uvm_lwp_setuarea(struct lwp *, vaddr_t);
void	uvm_proc_fork(struct proc *, struct proc *, bool);
void	uvm_lwp_fork(struct lwp *, struct lwp *, void *, size_t, void (*)(void *), void *);
void	uvm_lwp_exit(struct lwp *);
void	uvmspace_free(struct vmspace *);

#endif
