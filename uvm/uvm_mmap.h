// The memory-mapping back end shared by the calls and by the kernel's
// own users (property-list copy-out, emulations).
#ifndef _UVM_UVM_MMAP_H_
#define _UVM_UVM_MMAP_H_

#include "sys/types.h"
#include "uvm/uvm_extern.h"

struct vnode;
struct vm_map;
struct uvm_object;

int	uvm_mmap(struct vm_map *, vaddr_t *, vsize_t, vm_prot_t, vm_prot_t, int,
	    struct vnode *, voff_t, vsize_t);
int	uvm_mremap(struct vm_map *, vaddr_t, vsize_t, struct vm_map *, vaddr_t *, vsize_t,
	    struct proc *, int);
vaddr_t	uvm_default_mapaddr(struct proc *, vaddr_t, vsize_t);

// The zero device's number; a mapping of it is anonymous memory.
extern const dev_t zerodev;

#endif
