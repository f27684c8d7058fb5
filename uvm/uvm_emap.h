// Ephemeral mappings (no arena in these kernels: allocation gives 0).
#ifndef _UVM_UVM_EMAP_H_
#define _UVM_UVM_EMAP_H_

#include "sys/types.h"

struct vm_page;

extern vsize_t uvm_emap_size;
extern vaddr_t uvm_emap_va;
extern u_int uvm_emap_gen;

void	uvm_emap_sysinit(void);
vaddr_t	uvm_emap_alloc(vsize_t, bool);
void	uvm_emap_free(vaddr_t, vsize_t);
void	uvm_emap_enter(vaddr_t, struct vm_page **, u_int);
void	uvm_emap_remove(vaddr_t, vsize_t);

#endif
