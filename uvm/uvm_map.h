// Address maps: entries in a sorted circular list and in a red-black tree
// whose nodes also keep the free space after each entry (gap) and the
// largest such space below them (maxgap).
#ifndef _UVM_UVM_MAP_H_
#define _UVM_UVM_MAP_H_

#include "sys/types.h"
#include "sys/rbtree.h"
#include "sys/rwlock.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_pmap.h"

// Describes an address space as a sorted set of entries, one for each mapped run of addresses, and
// declares the calls that change it. The entry list closes on a header embedded in the map, which
// also holds the address limits, so a walk ends when it is back at the header. Callers lock the
// map, look an entry up, clip it to their range and then change it. Removal takes entries off
// under the lock and hands them back, so that their references can be dropped after the unlock.
struct vm_map_entry {
	struct rb_node rb_node;
	vsize_t gap;
	vsize_t maxgap;
	struct vm_map_entry *prev;
	struct vm_map_entry *next;
	vaddr_t start;
	vaddr_t end;
	// etype tells which member is valid, so test it before using either. uvm_obj can be null even
	// with UVM_ET_OBJ set, and callers check for both.
	union {
		struct uvm_object *uvm_obj;
		struct vm_map *sub_map;
	} object;
	// Object offset that corresponds to start. With offset 0x4000 and start 0x10000, address
	// 0x12000 lies at 0x6000 in the object.
	voff_t offset;
	int etype;
	vm_prot_t protection;
	vm_prot_t max_protection;
	vm_inherit_t inheritance;
	// Counts wirings of the whole entry, so a range is clipped before its count changes. Pages are
	// faulted in at the step from 0 to 1.
	int wired_count;
	struct vm_aref aref;
	int advice;
	uint32_t map_attrib;
	uint8_t flags;			// not copied by uvm_mapent_copy
};

constexpr int UVM_ET_OBJ = 0x1;
constexpr int UVM_ET_SUBMAP = 0x2;
constexpr int UVM_ET_COPYONWRITE = 0x4;
// The entry must get its own amap before it may write; amap_copy clears the bit when it succeeds.
constexpr int UVM_ET_NEEDSCOPY = 0x8;
inline bool UVM_ET_ISOBJ(const struct vm_map_entry *e) { return e->etype & UVM_ET_OBJ; }
inline bool UVM_ET_ISSUBMAP(const struct vm_map_entry *e) { return e->etype & UVM_ET_SUBMAP; }
inline bool UVM_ET_ISCOPYONWRITE(const struct vm_map_entry *e) { return e->etype & UVM_ET_COPYONWRITE; }
inline bool UVM_ET_ISNEEDSCOPY(const struct vm_map_entry *e) { return e->etype & UVM_ET_NEEDSCOPY; }
inline bool VM_MAPENT_ISWIRED(const struct vm_map_entry *e) { return e->wired_count != 0; }

constexpr uint8_t UVM_MAP_KERNEL = 0x1;
constexpr uint8_t UVM_MAP_STATIC = 0x4;
// Set on entries made by a quick-reference extraction, which hold a reference on the whole amap
// and not just on their part.
constexpr uint8_t UVM_MAP_NOJOIN = 0x8;

struct vm_map {
	struct pmap *pmap;
	krwlock_t lock;
	struct lwp *busy;
	kmutex_t mutex;			// interrupt-safe maps, instead of lock
	kmutex_t misc_lock;		// busy, VM_MAP_VAWAIT, waits on cv
	kcondvar_t cv;
	int flags;
	struct rb_tree rb_tree;
	struct vm_map_entry header;
	int nentries;
	// Sum of the entry lengths. Linking and unlinking leave it alone, so whoever calls them must
	// adjust it.
	vsize_t size;
	int ref_count;
	// Like first_free, this must not point to an entry that has left the list; removal moves both
	// back to a previous entry.
	struct vm_map_entry *hint;
	struct vm_map_entry *first_free;
	unsigned int timestamp;
};

constexpr int VM_MAP_PAGEABLE = 0x01;
constexpr int VM_MAP_INTRSAFE = 0x02;
// Memory that becomes accessible later is to be wired at once, as uvm_map_protect does when an
// entry leaves VM_PROT_NONE.
constexpr int VM_MAP_WIRENEW = 0x04;
constexpr int VM_MAP_DYING = 0x20;
constexpr int VM_MAP_DOWNWARD = 0x40;
// Somebody sleeps on cv for address space. The next uvm_unmap_remove clears the flag and wakes all
// sleepers.
constexpr int VM_MAP_VAWAIT = 0x100;

// The limits sit crosswise in the header, so it acts as the neighbour of both the first and the
// last entry. If the last entry ends at 0x8000 and the maximum is 0xa000, next->start - end gives
// the free 0x2000 without a special case.
inline vaddr_t vm_map_min(const struct vm_map *m) { return m->header.end; }
inline vaddr_t vm_map_max(const struct vm_map *m) { return m->header.start; }
inline void vm_map_setmin(struct vm_map *m, vaddr_t v) { m->header.end = v; }
inline void vm_map_setmax(struct vm_map *m, vaddr_t v) { m->header.start = v; }
inline struct pmap *vm_map_pmap(struct vm_map *m) { return m->pmap; }
inline bool VM_MAP_IS_KERNEL(const struct vm_map *m) { return m->pmap == pmap_kernel(); }

struct vmspace {
	struct vm_map vm_map;
	int vm_refcnt;
	void *vm_shm;
	// From here on, copied as one block at fork.
	segsz_t vm_rssize;
	segsz_t vm_swrss;
	segsz_t vm_tsize;
	segsz_t vm_dsize;
	segsz_t vm_ssize;
	segsz_t vm_issize;
	vaddr_t vm_taddr;
	vaddr_t vm_daddr;
	vaddr_t vm_maxsaddr;
	vaddr_t vm_minsaddr;
	size_t vm_aslr_delta_mmap;
};

// The placement record of uvm_map_prepare / uvm_map_enter.
struct uvm_map_args {
	struct vm_map_entry *uma_prev;
	vaddr_t uma_start;
	vsize_t uma_size;
	struct uvm_object *uma_uobj;
	voff_t uma_uoffset;
	uvm_flag_t uma_flags;
};

// uvm_map_pageable lock flags.
enum { UVM_LOCK_HELD = 0x1, UVM_LOCK_KEEP = 0x2 };
// uvm_mapent_trymerge flags.
enum { UVM_JOIN_COPYING = 0x1 };
// uvm_map_extract flags.
constexpr int UVM_EXTRACT_REMOVE = 0x01;
// A hole in the source range is an error instead of being carried over.
constexpr int UVM_EXTRACT_CONTIG = 0x02;
// Source entries are not clipped, and the whole amap is referenced.
constexpr int UVM_EXTRACT_QREF = 0x04;
constexpr int UVM_EXTRACT_USEMAXPROT = 0x08;
// The caller has already reserved the target range at *dstaddrp, and keeps it on failure.
constexpr int UVM_EXTRACT_PRESET = 0x10;

extern struct vm_map kernel_map_store;
extern int user_va0_disable;

// Locking.
void	vm_map_lock(struct vm_map *);
bool	vm_map_lock_try(struct vm_map *);
void	vm_map_unlock(struct vm_map *);
void	vm_map_lock_read(struct vm_map *);
void	vm_map_unlock_read(struct vm_map *);
void	vm_map_busy(struct vm_map *);
void	vm_map_unbusy(struct vm_map *);
bool	vm_map_locked_p(struct vm_map *);
void	uvm_map_lock_entry(struct vm_map_entry *);
void	uvm_map_unlock_entry(struct vm_map_entry *);

// Set-up and entries.
void	uvm_map_init(void);
void	uvm_map_init_caches(void);
void	uvm_map_setup(struct vm_map *, vaddr_t, vaddr_t, int);
void	uvm_map_reference(struct vm_map *);
struct vm_map_entry *uvm_mapent_alloc(struct vm_map *, int);
void	uvm_mapent_free(struct vm_map_entry *);
void	uvm_mapent_copy(struct vm_map_entry *, struct vm_map_entry *);
bool	uvm_map_lookup_entry(struct vm_map *, vaddr_t, struct vm_map_entry **);
int	uvm_mapent_trymerge(struct vm_map *, struct vm_map_entry *, int);
void	uvm_map_clip_start(struct vm_map *, struct vm_map_entry *, vaddr_t);
void	uvm_map_clip_end(struct vm_map *, struct vm_map_entry *, vaddr_t);
bool	vm_map_starved_p(struct vm_map *);
void	uvm_map_entry_link(struct vm_map *, struct vm_map_entry *, struct vm_map_entry *);
void	uvm_map_entry_unlink(struct vm_map *, struct vm_map_entry *);
void	uvm_rb_fixup(struct vm_map *, struct vm_map_entry *);
int	_uvm_map_sanity(struct vm_map *);
int	_uvm_tree_sanity(struct vm_map *);

// Placement.
struct vm_map_entry *uvm_map_findspace(struct vm_map *, vaddr_t, vsize_t,
	    vaddr_t *, struct uvm_object *, voff_t, vsize_t, int);
int	uvm_map_prepare(struct vm_map *, vaddr_t, vsize_t, struct uvm_object *,
	    voff_t, vsize_t, uvm_flag_t, struct uvm_map_args *);
int	uvm_map_enter(struct vm_map *, const struct uvm_map_args *,
	    struct vm_map_entry *);
bool	uvm_map_reserve(struct vm_map *, vsize_t, vaddr_t, vsize_t, vaddr_t *,
	    uvm_flag_t);

// Operations.
void	uvm_unmap_remove(struct vm_map *, vaddr_t, vaddr_t,
	    struct vm_map_entry **, int);
void	uvm_unmap_detach(struct vm_map_entry *, int);
int	uvm_map_pageable_all(struct vm_map *, int, vsize_t);
int	uvm_map_willneed(struct vm_map *, vaddr_t, vaddr_t);
int	uvm_map_clean(struct vm_map *, vaddr_t, vaddr_t, int);
int	uvm_map_submap(struct vm_map *, vaddr_t, vaddr_t, struct vm_map *);
int	uvm_map_extract(struct vm_map *, vaddr_t, vsize_t, struct vm_map *,
	    vaddr_t *, int);
bool	uvm_map_replace(struct vm_map *, vaddr_t, vaddr_t,
	    struct vm_map_entry *, int, vsize_t, struct vm_map_entry **);
void	uvmspace_init(struct vmspace *, struct pmap *, vaddr_t, vaddr_t, bool);
void	uvmspace_exec(struct lwp *, vaddr_t, vaddr_t);
void	uvm_map_printit(struct vm_map *, bool, void (*)(const char *, ...));
void	uvm_whatis(uintptr_t, void (*)(const char *, ...));

void	uvm_fault_unwire_locked(struct vm_map *, vaddr_t, vaddr_t);

#endif
