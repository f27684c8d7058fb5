#ifndef _SYS_DEBUG_CHECK_H_
#define _SYS_DEBUG_CHECK_H_

// The debugging build's memory checks: allocation tracking, poisoning and
// the guard-page allocator.

#include "sys/types.h"

struct vmem;

// Allocation tracking: a slot is the tracked address and the next slot,
// two 32-bit words (kernel addresses fit them).
struct freecheck {
	uint32_t fc_addr;
	uint32_t fc_next;
};
static_assert(sizeof(struct freecheck) == 8);

constexpr size_t FREECHECK_BYTES = 8 * 1024 * 1024;

// Non-zero: tracking on; set before debug_init for the slots to exist.
extern int debug_freecheck;
// A tracked allocator's list of addresses out.
typedef uint32_t freecheck_head_t;

void	debug_init(void);
void	freecheck_out(freecheck_head_t *, const void *);
// False when the address was not out (reported, the debugger entered).
bool	freecheck_in(freecheck_head_t *, const void *);

// The kmem allocator's list of addresses out, its guard allocator and the
// guard's tunables (depth 0 keeps it off; the largest guarded size is set
// by its start-up).
extern freecheck_head_t kmem_freecheck;
extern struct uvm_kmguard kmem_guard;
extern u_int kmem_guard_depth;
extern size_t kmem_guard_size;

// Poisoning: each byte's value depends on its own address.
int	kmem_poison_ctor(void *, void *, int);
void	kmem_poison_check(const void *, size_t);

// The guard-page allocator: objects that end at an unmapped page, and a
// quarantine of freed ranges that stay unmapped for depth frees.
struct uvm_kmguard {
	u_int kg_depth;
	uintptr_t *kg_depth_queue;
	u_int kg_rotor;
	struct vmem *kg_vmem;
};

constexpr size_t KMGUARD_MAXSIZE = 4092;	// a page less one word

void	uvm_kmguard_init(struct uvm_kmguard *, u_int *, size_t *, struct vmem *);
void	*uvm_kmguard_alloc(struct uvm_kmguard *, size_t, bool);
bool	uvm_kmguard_free(struct uvm_kmguard *, size_t, void *);

// VM checks: a kernel range with nothing mapped or hashed, a well-formed
// map entry, the map's sanity walks when their switches are on, a page
// kept as known-zero that is.
struct vm_map;
struct vm_map_entry;
struct vm_page;
extern int uvm_debug_check_map;
extern int uvm_debug_check_rbtree;
extern vaddr_t uvm_zerocheckkva;
void	uvm_km_check_empty(struct vm_map *, vaddr_t, vaddr_t);
void	_uvm_mapent_check(const struct vm_map_entry *, int line);
void	_uvm_map_check(struct vm_map *, const char *, int line);
void	uvm_pagezerocheck(struct vm_page *);

// Chosen no-wait allocations made to fail, for the kernel tests (no image
// arms it). While armed, each pool_get, pool_cache_get_paddr and
// kmem_intr_alloc called from outside the allocators counts its no-wait
// requests and fails the chosen ones; requests the allocators make for
// themselves (page headers, cache groups, arena quanta) are not counted.
struct allocfail {
	bool af_armed;
	bool af_every;		// fail each request from af_nth on
	u_int af_nth;		// the request to fail, 1 for the next one
	u_int af_seen;		// no-wait requests counted since armed
	u_int af_failed;	// of them failed
	u_int af_depth;		// allocators' frames entered and not left
};
extern struct allocfail allocfail;
// True: fail this request (nothing entered). False: leave it when done.
bool	allocfail_enter(bool nowait);
void	allocfail_leave(void);
// For leak checks: objects a pool cache has handed out and not had back
// (those its groups hold aside), and that over kmem's size classes.
unsigned int pool_cache_nout(struct pool_cache *);
size_t	kmem_nout(void);

// Raw bytes in hex after a label, with no newline.
void	hexprint(const char *, const void *, int);

// Switches the debugger and sysctl reach by name.
struct ctldebug {
	const char *debugname;
	int *debugvar;
};
constexpr int CTL_DEBUG_MAXID = 20;
enum : int { CTL_DEBUG_NAME = 0, CTL_DEBUG_VALUE = 1 };
extern struct ctldebug *debugvars[CTL_DEBUG_MAXID];

struct sysctllog;
void	sysctl_debug_setup(struct sysctllog **);

// Non-zero: sync prints the buffer statistics, and vflush each busy vnode.
// Only the debugging build has them.
// The kqueue consistency check, run by the event code where it holds the
// queue's lock.
struct kqueue;
void	kq_check(struct kqueue *) __attribute__((weak));

extern int syncprt __attribute__((weak));
extern int busyprt __attribute__((weak));

#endif
