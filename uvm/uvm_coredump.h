// The core-dump walk over a process's map.
#ifndef _UVM_UVM_COREDUMP_H_
#define _UVM_UVM_COREDUMP_H_

#include "sys/types.h"
#include "uvm/uvm_extern.h"

struct proc;

constexpr int UVM_COREDUMP_STACK = 0x1;

// [start, realend) is written; [realend, end) is described without data.
struct coredump_segment {
	void	*cookie;
	vaddr_t	start;
	vaddr_t	realend;
	vaddr_t	end;
	vm_prot_t prot;
	int	flags;
};

int	uvm_coredump_walkmap(struct proc *, void *,
	    int (*)(struct proc *, void *, struct coredump_segment *), void *);

#endif
