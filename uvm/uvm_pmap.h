// The machine-independent interface of the MMU layer (the pmap). The
// machine layer defines struct pmap and struct vm_page_md and provides
// these routines; the VM system is their only caller above the board code.
#ifndef _UVM_UVM_PMAP_H_
#define _UVM_UVM_PMAP_H_

#include "sys/types.h"
#include "uvm/uvm_extern.h"

#include "machine/pmap.h"

void	pmap_bootstrap(vaddr_t, vaddr_t);
void	pmap_init(void);
void	pmap_virtual_space(vaddr_t *, vaddr_t *);
vaddr_t	pmap_growkernel(vaddr_t);

pmap_t	pmap_create(void);
void	pmap_destroy(pmap_t);
void	pmap_reference(pmap_t);
void	pmap_activate(struct lwp *);
void	pmap_deactivate(struct lwp *);

int	pmap_enter(pmap_t, vaddr_t, paddr_t, vm_prot_t, unsigned);
void	pmap_remove(pmap_t, vaddr_t, vaddr_t);
void	pmap_remove_all(pmap_t);
void	pmap_protect(pmap_t, vaddr_t, vaddr_t, vm_prot_t);
void	pmap_unwire(pmap_t, vaddr_t);
void	pmap_update(pmap_t);
bool	pmap_extract(pmap_t, vaddr_t, paddr_t *);

void	pmap_kenter_pa(vaddr_t, paddr_t, vm_prot_t, unsigned);
void	pmap_kremove(vaddr_t, vsize_t);

void	pmap_page_protect(struct vm_page *, vm_prot_t);
bool	pmap_clear_modify(struct vm_page *);
bool	pmap_clear_reference(struct vm_page *);
bool	pmap_is_modified(struct vm_page *);
bool	pmap_is_referenced(struct vm_page *);

void	pmap_zero_page(paddr_t);
void	pmap_copy_page(paddr_t, paddr_t);
bool	pmap_pageidlezero(paddr_t);

void	pmap_copy(pmap_t, pmap_t, vaddr_t, vsize_t, vaddr_t);
void	pmap_procwr(struct proc *, vaddr_t, size_t);
int	pmap_fault_fixup(pmap_t, vaddr_t, vm_prot_t, int);

#endif
