// Memory objects: what backs a mapping (an anonymous object, a vnode, a
// device). An object keeps its resident pages in a tree by offset and in a
// list in insertion order, both under its lock.
#ifndef _UVM_UVM_OBJECT_H_
#define _UVM_UVM_OBJECT_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/rbtree.h"
#include "sys/mutex.h"
#include "uvm/uvm_extern.h"

struct uvm_object;
struct vm_page;

// Page-getting flags of pgo_get.
constexpr int PGO_CLEANIT = 0x001;	// write dirty pages back
constexpr int PGO_SYNCIO = 0x002;
constexpr int PGO_DEACTIVATE = 0x004;
constexpr int PGO_FREE = 0x008;
constexpr int PGO_ALLPAGES = 0x010;
constexpr int PGO_JOURNALLOCKED = 0x020;
constexpr int PGO_LOCKED = 0x040;	// fast path: object stays locked, no I/O
constexpr int PGO_BUSYFAIL = 0x080;
constexpr int PGO_OVERWRITE = 0x200;
constexpr int PGO_PASTEOF = 0x400;	// pages past the end of the file may be created
constexpr int PGO_NOBLOCKALLOC = 0x800;
constexpr int PGO_NOTIMESTAMP = 0x1000;
constexpr int PGO_RECLAIM = 0x2000;
constexpr int PGO_GLOCKHELD = 0x4000;
constexpr int PGO_LAZY = 0x8000;

// The pager's operations (filled by the pager, called by the VM system).
struct uvm_pagerops {
	void	(*pgo_init)(void);
	void	(*pgo_reference)(struct uvm_object *);
	void	(*pgo_detach)(struct uvm_object *);
	// Fault hook for objects that map their own pages (devices); none here.
	int	(*pgo_fault)(void *, vaddr_t, struct vm_page **, int, int,
		    vm_prot_t, int);
	// Gets pages [offset, offset + *npages pages); centre page at centeridx.
	int	(*pgo_get)(struct uvm_object *, voff_t, struct vm_page **,
		    int *, int, vm_prot_t, int, int);
	// Cleans/frees pages in [start, end); called with the object locked,
	// returns with it unlocked.
	int	(*pgo_put)(struct uvm_object *, voff_t, voff_t, int);
};

TAILQ_HEAD(pglist, vm_page);

struct ubc_map;

struct uvm_object {
	kmutex_t *vmobjlock;		// guards everything below and the pages
	const struct uvm_pagerops *pgops;
	struct pglist memq;		// pages in insertion order
	int uo_npages;
	unsigned uo_refs;		// UVM_OBJ_KERN: never freed
	struct rb_tree rb_tree;		// pages by offset
	LIST_HEAD(, ubc_map) uo_ubc;	// buffer-cache windows mapping this object
	// The page last found or entered, or none: a file read or written in
	// order looks up the page after it next, which is found from there
	// without a walk down the tree.
	struct vm_page *uo_hint;
};

constexpr unsigned UVM_OBJ_KERN = ~0U;

inline bool UVM_OBJ_IS_KERN_OBJECT(const struct uvm_object *o) { return o->uo_refs == UVM_OBJ_KERN; }

void	uvm_obj_init(struct uvm_object *, const struct uvm_pagerops *, bool,
	    unsigned);
void	uvm_obj_destroy(struct uvm_object *, bool);
void	uvm_obj_setlock(struct uvm_object *, kmutex_t *);
// Wires [start, end) of the object, faulting its pages in, and appends
// them to the list when one is given; the error (nothing stays wired).
int	uvm_obj_wirepages(struct uvm_object *, off_t, off_t, struct pglist *);
void	uvm_obj_unwirepages(struct uvm_object *, off_t, off_t);
void	uvm_object_printit(struct uvm_object *, bool, void (*)(const char *, ...));

// Pager operations of anonymous objects, for recognising them.
extern const struct uvm_pagerops aobj_pager;
inline bool UVM_OBJ_IS_AOBJ(const struct uvm_object *o) { return o->pgops == &aobj_pager; }
// Set by the vnode pager when it exists.
extern const struct uvm_pagerops *uvm_vnodeops_p;
inline bool UVM_OBJ_IS_VNODE(const struct uvm_object *o) { return uvm_vnodeops_p != nullptr && o->pgops == uvm_vnodeops_p; }
// Whether a vnode's pages must be entered without write (the vnode pager
// answers; only asked of objects that UVM_OBJ_IS_VNODE recognises).
bool	uvn_needs_writefault_p(struct uvm_object *);

#endif
