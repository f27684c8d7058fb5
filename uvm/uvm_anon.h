// Anons: one page of anonymous data each, resident or in a swap slot,
// shared by reference count between the amaps of forked address spaces.
#ifndef _UVM_UVM_ANON_H_
#define _UVM_UVM_ANON_H_

#include "sys/types.h"
#include "sys/mutex.h"
#include "uvm/uvm_extern.h"

struct vm_anon {
	kmutex_t *an_lock;		// the amap's lock object, or none
	union {
		uintptr_t au_ref;	// amap slots holding the anon
		struct vm_anon *au_link; // free list, once the count is 0
	} an_u;
	struct vm_page *an_page;
	int an_swslot;			// 0 none, -1 unusable after a read error
};
#define an_ref		an_u.au_ref
#define an_freelink	an_u.au_link

void	uvm_anon_init(void);
struct vm_anon *uvm_analloc(void);
void	uvm_anon_free(struct vm_anon *);
void	uvm_anon_dropswap(struct vm_anon *);
struct vm_page *uvm_anon_lockloanpg(struct vm_anon *);
bool	uvm_anon_pagein(struct vm_amap *, struct vm_anon *);
void	uvm_anon_freelst(struct vm_amap *, struct vm_anon *);
void	uvm_anon_release(struct vm_anon *);
bool	uvm_anon_dispose(struct vm_anon *);

#endif
