// What the rest of the kernel uses of the virtual-memory system: protection,
// inheritance and advice values, the packed mapping-flag word, the global
// counters and the entry points of kernel memory, maps and faults.
#ifndef _UVM_UVM_EXTERN_H_
#define _UVM_UVM_EXTERN_H_

#include "sys/types.h"
#include "sys/param.h"
#include "sys/vmem.h"

struct lwp;
struct proc;
struct vm_map;
struct vm_map_entry;
struct vm_page;
struct vm_anon;
struct vm_amap;
struct vm_aref;
struct vmspace;
struct uvm_object;
struct pmap;
struct pool;
struct cpu_info;

typedef int64_t voff_t;		// byte offset in a memory object
typedef int vm_prot_t;
typedef int vm_inherit_t;
typedef uint32_t uvm_flag_t;

#ifndef atop
#define atop(x)	((paddr_t)(x) >> PAGE_SHIFT)
#endif
#ifndef ptoa
#define ptoa(x)	((paddr_t)(x) << PAGE_SHIFT)
#endif

// Protection bits.
constexpr int VM_PROT_NONE = 0x0;
constexpr int VM_PROT_READ = 0x1;
constexpr int VM_PROT_WRITE = 0x2;
constexpr int VM_PROT_EXECUTE = 0x4;
constexpr int VM_PROT_DEFAULT = VM_PROT_READ | VM_PROT_WRITE;
constexpr int VM_PROT_ALL = VM_PROT_READ | VM_PROT_WRITE | VM_PROT_EXECUTE;

// What a fork does with a mapping.
constexpr int MAP_INHERIT_SHARE = 0;
constexpr int MAP_INHERIT_COPY = 1;
constexpr int MAP_INHERIT_NONE = 2;
constexpr int MAP_INHERIT_DEFAULT = MAP_INHERIT_COPY;
#define UVM_INH_SHARE	MAP_INHERIT_SHARE
#define UVM_INH_COPY	MAP_INHERIT_COPY
#define UVM_INH_NONE	MAP_INHERIT_NONE

// Access advice: selects the fault handler's read-around window.
constexpr int UVM_ADV_NORMAL = 0;
constexpr int UVM_ADV_RANDOM = 1;
constexpr int UVM_ADV_SEQUENTIAL = 2;

#define UVM_PROT_NONE	VM_PROT_NONE
#define UVM_PROT_R	VM_PROT_READ
#define UVM_PROT_W	VM_PROT_WRITE
#define UVM_PROT_RW	(VM_PROT_READ | VM_PROT_WRITE)
#define UVM_PROT_X	VM_PROT_EXECUTE
#define UVM_PROT_RX	(VM_PROT_READ | VM_PROT_EXECUTE)
#define UVM_PROT_ALL	VM_PROT_ALL

// The packed flag word of uvm_map.
constexpr uvm_flag_t UVM_FLAG_FIXED = 0x10000;
constexpr uvm_flag_t UVM_FLAG_ANONLAYER = 0x20000;
constexpr uvm_flag_t UVM_FLAG_NOJOIN = 0x40000;
constexpr uvm_flag_t UVM_FLAG_COW = 0x80000;
constexpr uvm_flag_t UVM_FLAG_PADAMAP = 0x100000;
constexpr uvm_flag_t UVM_FLAG_LOCKTRY = 0x200000;
constexpr uvm_flag_t UVM_FLAG_NOWAIT = 0x400000;
constexpr uvm_flag_t UVM_FLAG_WAITVA = 0x800000;
constexpr uvm_flag_t UVM_FLAG_NOPAGES = 0x2000000;
constexpr uvm_flag_t UVM_FLAG_COLORMATCH = 0x4000000;

constexpr uvm_flag_t
UVM_MAPFLAG(vm_prot_t prot, vm_prot_t maxprot, vm_inherit_t inh, int advice,
    uvm_flag_t flags)
{
	return ((uvm_flag_t)prot & 7) | (((uvm_flag_t)inh & 3) << 4) | (((uvm_flag_t)maxprot & 7) << 8) |
	    (((uvm_flag_t)advice & 7) << 12) | flags;
}
inline vm_prot_t UVM_PROTECTION(uvm_flag_t f) { return (vm_prot_t)(f & 7); }
inline vm_inherit_t UVM_INHERIT(uvm_flag_t f) { return (vm_inherit_t)((f >> 4) & 3); }
inline vm_prot_t UVM_MAXPROTECTION(uvm_flag_t f) { return (vm_prot_t)((f >> 8) & 7); }
inline int UVM_ADVICE(uvm_flag_t f) { return (int)((f >> 12) & 7); }

// Where uvm_map places a mapping when the caller does not care.
constexpr voff_t UVM_UNKNOWN_OFFSET = -1;

// Flags of uvm_km_alloc and uvm_km_free.
constexpr uvm_flag_t UVM_KMF_WIRED = 0x1;
constexpr uvm_flag_t UVM_KMF_PAGEABLE = 0x2;
constexpr uvm_flag_t UVM_KMF_VAONLY = 0x4;
constexpr uvm_flag_t UVM_KMF_TYPEMASK = 0x7;
constexpr uvm_flag_t UVM_KMF_CANFAIL = 0x8;
constexpr uvm_flag_t UVM_KMF_ZERO = 0x10;
constexpr uvm_flag_t UVM_KMF_EXEC = 0x20;
constexpr uvm_flag_t UVM_KMF_TRYLOCK = UVM_FLAG_LOCKTRY;
constexpr uvm_flag_t UVM_KMF_NOWAIT = UVM_FLAG_NOWAIT;
constexpr uvm_flag_t UVM_KMF_WAITVA = UVM_FLAG_WAITVA;
constexpr uvm_flag_t UVM_KMF_COLORMATCH = UVM_FLAG_COLORMATCH;

// Page allocation flags and strategies.
constexpr int UVM_PGA_USERESERVE = 0x1;
constexpr int UVM_PGA_ZERO = 0x2;
constexpr int UVM_PGA_STRAT_NORMAL = 0;
constexpr int UVM_PGA_STRAT_ONLY = 1;
constexpr int UVM_PGA_STRAT_FALLBACK = 2;
#define PGA_USERESERVE	UVM_PGA_USERESERVE
#define PGA_ZERO	UVM_PGA_ZERO
#define PGA_STRAT_NORMAL	UVM_PGA_STRAT_NORMAL
#define PGA_STRAT_ONLY		UVM_PGA_STRAT_ONLY
#define PGA_STRAT_FALLBACK	UVM_PGA_STRAT_FALLBACK

// Fault access kinds beyond the protection bits.
constexpr int VM_FAULT_WIRE = 0x1;	// wiring: the entry's full protection
constexpr int VM_FAULT_WIREMAX = 0x2;	// wiring with the maximum protection

// The global VM counters and tunables.
struct uvmexp {
	int pagesize;
	int pagemask;
	int pageshift;

	int npages;
	int free;
	int paging;
	int wired;
	int zeropages;
	int reserve_pagedaemon;
	int reserve_kernel;
	int anonpages;
	int filepages;
	int execpages;
	int ncolors;
	int colormask;
	int nanon;
	int nanonneeded;
	int nfreeanon;
	int swpages;
	int swpgonly;

	int faults;
	int traps;
	int intrs;
	int fltnoram;
	int fltnoanon;
	int fltnoamap;
	int fltpgwait;
	int fltpgrele;
	int fltrelck;
	int fltrelckok;
	int fltanget;
	int fltanretry;
	int fltamcopy;
	int fltnamap;
	int fltnomap;
	int fltlget;
	int fltget;
	int flt_anon;
	int flt_acow;
	int flt_obj;
	int flt_prcopy;
	int flt_przero;

	int colorhit;
	int colormiss;
	int cpuhit;
	int cpumiss;
	int pga_zerohit;
	int pga_zeromiss;
	int zeroaborts;

	// The page daemon's thresholds and counters.
	int freemin;
	int freetarg;
	int wiredmax;
	int pdwoke;
	int pdrevs;
	int pdfreed;
	int pdscans;
	int pdanscan;
	int pdobscan;
	int pdreact;
	int pdbusy;
	int pdpageouts;
	int pdpending;
	int pddeact;
	int pgswapout;
	int swapins;
	// Swap accounting (uvm_swap_data_lock).
	int nswapdev;
	int swpgavail;
	int swpginuse;
	int nswget;
};
extern struct uvmexp uvmexp;

extern struct vm_map *kernel_map;
// Kernel space for mapping user pages during raw I/O.
extern struct vm_map *phys_map;
extern struct uvm_object *uvm_kernel_object;
extern vmem_t *kmem_arena;
extern vmem_t *kmem_va_arena;
extern int physmem;
extern vaddr_t kmembase;
extern vsize_t kmemsize;
extern int nkmempages;
extern int maxslp;

// Start-up (board code, then kernel_main).
void	uvm_setpagesize(void);
void	uvm_page_physload(paddr_t start, paddr_t end, paddr_t avail_start,
	    paddr_t avail_end, int free_list);
bool	uvm_page_physget(paddr_t *);
vaddr_t	uvm_pageboot_alloc(vsize_t);
void	uvm_init(void);
void	uvm_init_limits(struct proc *);
void	uvm_cpu_attach(struct cpu_info *);
void	uvm_scheduler(void) __attribute__((noreturn));
void	uvm_pageout(void *);	// the page daemon's body
struct proc;
size_t	uvm_stack_inuse(struct proc *);	// pages of the user stack in use
void	uvm_stack_setlimit(struct proc *, rlim_t, rlim_t);

// Kernel memory.
void	uvm_km_bootstrap(vaddr_t, vaddr_t);
void	uvm_km_init(void);
vaddr_t	uvm_km_alloc(struct vm_map *, vsize_t, vsize_t, uvm_flag_t);
void	uvm_km_free(struct vm_map *, vaddr_t, vsize_t, uvm_flag_t);
struct vm_map *uvm_km_suballoc(struct vm_map *, vaddr_t *, vaddr_t *, vsize_t,
	    int, bool, struct vm_map *);
void	uvm_km_pgremove(vaddr_t, vaddr_t);
void	uvm_km_pgremove_intrsafe(struct vm_map *, vaddr_t, vaddr_t);
bool	uvm_km_va_starved_p(void);
bool	uvm_kernacc(void *, size_t, vm_prot_t);

// u-areas: each LWP's kernel stack and machine state.
void	uvm_uarea_init(void);
vaddr_t	uvm_uarea_alloc(void);
vaddr_t	uvm_uarea_system_alloc(void);
void	uvm_uarea_free(vaddr_t);
void	uvm_uarea_system_free(vaddr_t);
vaddr_t	uvm_lwp_getuarea(struct lwp *);
void	uvm_lwp_setuarea(struct lwp *, vaddr_t);

// Process glue.
void	uvm_proc_fork(struct proc *, struct proc *, bool);
void	uvm_lwp_fork(struct lwp *, struct lwp *, void *, size_t,
	    void (*)(void *), void *);
void	uvm_proc_exit(struct proc *);
void	uvm_lwp_exit(struct lwp *);
int	uvm_vslock(struct vmspace *, void *, size_t, vm_prot_t);
void	uvm_vsunlock(struct vmspace *, void *, size_t);

// Maps.
int	uvm_map(struct vm_map *, vaddr_t *, vsize_t, struct uvm_object *,
	    voff_t, vsize_t, uvm_flag_t);
void	uvm_unmap1(struct vm_map *, vaddr_t, vaddr_t, int);
inline void uvm_unmap(struct vm_map *m, vaddr_t s, vaddr_t e) { uvm_unmap1(m, s, e, 0); }
int	uvm_map_protect(struct vm_map *, vaddr_t, vaddr_t, vm_prot_t, bool);
int	uvm_map_inherit(struct vm_map *, vaddr_t, vaddr_t, vm_inherit_t);
int	uvm_map_advice(struct vm_map *, vaddr_t, vaddr_t, int);
int	uvm_map_pageable(struct vm_map *, vaddr_t, vaddr_t, bool, int);
bool	uvm_map_checkprot(struct vm_map *, vaddr_t, vaddr_t, vm_prot_t);

// Address spaces.
struct vmspace *uvmspace_alloc(vaddr_t, vaddr_t, bool);
struct vmspace *uvmspace_fork(struct vmspace *);
void	uvmspace_share(struct proc *, struct proc *);
void	uvmspace_addref(struct vmspace *);
void	uvmspace_free(struct vmspace *);

// Memory-mapping entry points used by other subsystems (property-list
// copy-out maps its buffer into the caller's address space).
int	uvm_mmap_anon(struct proc *, vaddr_t *, vsize_t);
// 1 when sp lies in the stack region (grown to reach it), 0 if not.
int	uvm_grow(struct proc *, vaddr_t);
void	uvm_deallocate(struct vm_map *, vaddr_t, vsize_t);
int	uvm_unmap_user(struct proc *, vaddr_t, vsize_t);
struct uio;
// Moves data between a uio and another address space.
int	uvm_io(struct vm_map *, struct uio *, int);
struct vm_map *vmspace_map(struct vmspace *);

// Faults.
int	uvm_fault_internal(struct vm_map *, vaddr_t, vm_prot_t, int);
inline int uvm_fault(struct vm_map *m, vaddr_t va, vm_prot_t at) { return uvm_fault_internal(m, va, at, 0); }
int	uvm_fault_wire(struct vm_map *, vaddr_t, vaddr_t, vm_prot_t, int);
void	uvm_fault_unwire(struct vm_map *, vaddr_t, vaddr_t);

// Pages.
struct vm_page *uvm_pagealloc_strat(struct uvm_object *, voff_t,
	    struct vm_anon *, int, int, int);
inline struct vm_page *
uvm_pagealloc(struct uvm_object *o, voff_t off, struct vm_anon *an, int flags)
{
	return uvm_pagealloc_strat(o, off, an, flags, UVM_PGA_STRAT_NORMAL, 0);
}
void	uvm_pagefree(struct vm_page *);
void	uvm_pageidlezero(void);
void	uvm_wait(const char *);
bool	uvm_reclaimable(void);
void	uvm_kick_pdaemon(void);

// Anonymous objects.
struct uvm_object *uao_create(vsize_t, int);
void	uao_detach(struct uvm_object *);
void	uao_reference(struct uvm_object *);

#endif
