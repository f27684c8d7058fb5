#ifndef _ARM_PMAP_H_
#define _ARM_PMAP_H_

// The ARM pmap: the MMU's translation tables of every address space, the
// tracking of managed physical pages and the VIVT cache's alias rules.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "uvm/uvm_extern.h"
#include "arch/arm/include/pte.h"

struct lwp;
struct proc;
struct vm_page;
struct pmap;
struct evcnt;
typedef struct pmap *pmap_t;

// Flags of pmap_enter and pmap_kenter_pa beyond the access bits.
enum : u_int {
	PMAP_WIRED = 0x10,
	PMAP_CANFAIL = 0x20,
	PMAP_KMPAGE = 0x40,
	PMAP_NOCACHE = 0x100,
	ARM32_MMAP_CACHEABLE = 0x20000000,
	ARM32_MMAP_WRITECOMBINE = 0x40000000,
	PMAP_MD_MASK = 0x0f000000,
};

// Mapping flags (pv_flags) and page attributes (pvh_attrs).
enum : u_int {
	PVF_MOD = 0x01,
	PVF_REF = 0x02,
	PVF_WIRED = 0x04,
	PVF_WRITE = 0x08,
	PVF_EXEC = 0x10,
	PVF_UNC = 0x20,
	PVF_KNC = 0x40,
	PVF_NC = PVF_UNC | PVF_KNC,
	PVF_KMPAGE = 0x200,
	// The colour rules of a virtually indexed, physically tagged cache
	// (arm_cache_prefer_mask non-zero): there the page's uncached state is
	// PVF_UNC alone and PVF_KNC's bit is PVF_MULTCLR; the bits of the mask
	// in pvh_attrs hold the page's colour.
	PVF_MULTCLR = 0x40,	// read-only mappings of more than one colour
	PVF_COLORED = 0x80,	// pvh_attrs holds a colour
	PVF_KENTRY = 0x100,
	PVF_DIRTY = 0x400,	// the data cache may hold dirty lines of the page
	PVF_KMOD = 0x800,	// a writable kernel-entered mapping exists
	PVF_DMOD = PVF_MOD | PVF_KMPAGE | PVF_KMOD,
};

// One mapping of a managed page.
struct pv_entry {
	struct pv_entry	*pv_link;	// next mapping of the page
	struct pmap	*pv_pmap;
	vaddr_t		 pv_va;
	u_int		 pv_flags;
};

// The MMU layer's part of every vm_page.
struct vm_page_md {
	struct pv_entry	*pvh_list;	// the page's mappings
	int		 pvh_attrs;	// PVF_* flags; the colour on a colour-aware cache
	u_int		 uro_mappings;
	u_int		 urw_mappings;
	union {
		struct {
			uint16_t krw_mappings;
			uint16_t kro_mappings;
		};
		uint32_t k_mappings;	// any kernel mapping
	};
};

inline void
VM_MDPAGE_INIT(struct vm_page_md *md)
{
	md->pvh_list = nullptr;
	md->pvh_attrs = 0;
	md->uro_mappings = md->urw_mappings = 0;
	md->k_mappings = 0;
}

// Which of the caches and TLBs may hold lines or entries of an address
// space.
union pmap_cache_state {
	struct {
		union {
			uint8_t csu_cache_b[2];
			uint16_t csu_cache;
		} cs_cache_u;
		union {
			uint8_t csu_tlb_b[2];
			uint16_t csu_tlb;
		} cs_tlb_u;
	} cs_s;
	uint32_t cs_all;
};
#define cs_cache_id	cs_s.cs_cache_u.csu_cache_b[0]
#define cs_cache_d	cs_s.cs_cache_u.csu_cache_b[1]
#define cs_tlb_id	cs_s.cs_tlb_u.csu_tlb_b[0]
#define cs_tlb_d	cs_s.cs_tlb_u.csu_tlb_b[1]
#define cs_cache	cs_s.cs_cache_u.csu_cache
#define cs_tlb		cs_s.cs_tlb_u.csu_tlb
constexpr uint32_t PMAP_CACHE_STATE_ALL = 0xffffffffu;

// A first-level table, shared by up to 15 address spaces by domain.
struct l1_ttable {
	SLIST_ENTRY(l1_ttable) l1_link;		// on l1_list
	TAILQ_ENTRY(l1_ttable) l1_lru;		// on l1_lru_list while a domain is free
	u_int		 l1_domain_use_count;
	u_int		 l1_domain_first;
	uint8_t		 l1_domain_free[PMAP_DOMAINS];
	paddr_t		 l1_physaddr;
	pd_entry_t	*l1_kva;
};

// One megabyte of an address space: its coarse table.
struct l2_bucket {
	pt_entry_t	*l2b_kva;	// null when the megabyte has no table
	paddr_t		 l2b_phys;
	uint16_t	 l2b_l1idx;
	uint16_t	 l2b_occupancy;	// non-zero entries
};

// Sixteen megabytes of an address space.
struct l2_dtable {
	u_int		 l2_occupancy;	// buckets with a table
	struct l2_bucket l2_bucket[16];
};

constexpr u_int L2_SIZE = 256;		// l2_dtable pointers per address space
inline u_int L2_IDX(vaddr_t va) { return (u_int)(va >> 24) & 0xff; }
inline u_int L2_BUCKET(vaddr_t va) { return (u_int)(va >> 20) & 0xf; }

struct pmap_statistics {
	long resident_count;
	long wired_count;
};

struct pmap {
	uint8_t		 pm_domain;
	bool		 pm_remove_all;		// teardown under way
	bool		 pm_activated;
	struct l1_ttable *pm_l1;
	pd_entry_t	*pm_pl1vec;		// vector page's first-level slot, or null
	pd_entry_t	 pm_l1vec;
	union pmap_cache_state pm_cstate;
	// The address space's lock and reference count (the memory object of
	// a pmap serves only for these two).
	u_int		 pm_refs;
	kmutex_t	 pm_obj_lock;
	struct l2_dtable *pm_l2[L2_SIZE];
	struct pmap_statistics pm_stats;
	LIST_ENTRY(pmap) pm_list;		// on pmap_pmaps
};

// A page of the start-up code's memory (boot tables, stacks).
struct pv_addr_rec {
	SLIST_ENTRY(pv_addr_rec) pv_list;
	paddr_t		 pv_pa;
	vaddr_t		 pv_va;
	vsize_t		 pv_size;
};
typedef struct pv_addr_rec pv_addr_t;
SLIST_HEAD(pv_addr_list, pv_addr_rec);
extern struct pv_addr_list kernel_pt_list;
// The kernel's first-level table: the start-up code's.
extern pv_addr_t kernel_l1pt;

// The static device map, ended by an entry of size 0.
struct pmap_devmap {
	vaddr_t		 pd_va;
	paddr_t		 pd_pa;
	psize_t		 pd_size;
	vm_prot_t	 pd_prot;
	int		 pd_cache;	// PTE_NOCACHE, PTE_CACHE, PTE_PAGETABLE
};

extern struct pmap kernel_pmap_store;
extern struct pmap *kernel_pmap_ptr;		// &kernel_pmap_store
inline struct pmap *pmap_kernel(void) { return &kernel_pmap_store; }

extern vaddr_t virtual_avail, virtual_end;
extern vaddr_t pmap_curmaxkvaddr;
extern paddr_t avail_start, avail_end;
extern vaddr_t memhook;
extern vaddr_t msgbufaddr;
extern vaddr_t zeropage;
extern int pmap_kmpages;
extern bool pmap_initialized;
extern struct pmap *pmap_recent_user;
extern void (*pmap_copy_page_func)(paddr_t, paddr_t);
extern void (*pmap_zero_page_func)(paddr_t);
extern const int pmap_vac_flags[4][4];

// Start-up and kernel mappings.
void	pmap_pte_init_generic(void);
extern int pmap_needs_pte_sync;
void	pmap_bootstrap(vaddr_t vstart, vaddr_t vend);
void	pmap_init(void);
void	pmap_postinit(void);
void	pmap_virtual_space(vaddr_t *start, vaddr_t *end);
vaddr_t	pmap_growkernel(vaddr_t);
// The kernel virtual space whose second-level tables fill one page: a
// range aligned to it and a whole number of it long shares no table page
// with any other mapping (stores into its tables then touch no page that
// other kernel code translates through).
#define PMAP_TABLE_SPAN ((vsize_t)4 * L1_S_SIZE)
void	pmap_kenter_pa(vaddr_t va, paddr_t pa, vm_prot_t prot, u_int flags);
void	pmap_kremove(vaddr_t va, vsize_t len);
struct l2_bucket *pmap_get_l2_bucket(struct pmap *, vaddr_t);
bool	pmap_extract(struct pmap *, vaddr_t, paddr_t *);
bool	pmap_get_pde_pte(struct pmap *, vaddr_t, pd_entry_t **, pt_entry_t **);
bool	pmap_get_pde(struct pmap *, vaddr_t, pd_entry_t **);
paddr_t	pmap_kernel_L1_addr(void);
void	vector_page_setprot(vm_prot_t);

// Boot-time routines on an explicit first-level table.
void	pmap_link_l2pt(vaddr_t l1pt, vaddr_t va, pv_addr_t *l2pv);
void	pmap_map_section(vaddr_t l1pt, vaddr_t va, paddr_t pa, vm_prot_t prot, int cache);
void	pmap_map_entry(vaddr_t l1pt, vaddr_t va, paddr_t pa, vm_prot_t prot, int cache);
vsize_t	pmap_map_chunk(vaddr_t l1pt, vaddr_t va, paddr_t pa, vsize_t size, vm_prot_t prot,
	    int cache);
vaddr_t	kernel_pt_lookup(paddr_t pa);
int	pmap_set_pt_cache_mode(pd_entry_t *l1, vaddr_t va);
void	pmap_devmap_bootstrap(vaddr_t l1pt, const struct pmap_devmap *);
void	pmap_devmap_register(const struct pmap_devmap *);
const struct pmap_devmap *pmap_devmap_find_pa(paddr_t, psize_t);
const struct pmap_devmap *pmap_devmap_find_va(vaddr_t, vsize_t);

// Physical pages.
void	pmap_zero_page_generic(paddr_t);
void	pmap_copy_page_generic(paddr_t, paddr_t);
inline void pmap_zero_page(paddr_t pa) { pmap_zero_page_func(pa); }
inline void pmap_copy_page(paddr_t s, paddr_t d) { pmap_copy_page_func(s, d); }
bool	pmap_pageidlezero(paddr_t);

// Per-page operations.
void	pmap_page_protect(struct vm_page *, vm_prot_t);
bool	pmap_clear_modify(struct vm_page *);
bool	pmap_clear_reference(struct vm_page *);
bool	pmap_is_modified(struct vm_page *);
bool	pmap_is_referenced(struct vm_page *);

// Address spaces.
struct pmap *pmap_create(void);
void	pmap_reference(struct pmap *);
void	pmap_destroy(struct pmap *);
void	pmap_activate(struct lwp *);
void	pmap_deactivate(struct lwp *);
int	pmap_enter(struct pmap *, vaddr_t va, paddr_t pa, vm_prot_t prot, u_int flags);
void	pmap_remove(struct pmap *, vaddr_t sva, vaddr_t eva);
void	pmap_remove_all(struct pmap *);
void	pmap_update(struct pmap *);
void	pmap_protect(struct pmap *, vaddr_t sva, vaddr_t eva, vm_prot_t prot);
void	pmap_unwire(struct pmap *, vaddr_t);
int	pmap_fault_fixup(struct pmap *, vaddr_t va, vm_prot_t ftype, int user);
void	pmap_icache_sync_range(struct pmap *, vaddr_t, vaddr_t);
void	pmap_procwr(struct proc *, vaddr_t, size_t);
u_int	arm32_mmap_flags(paddr_t);
// Moves *vap up (or down, td) to the next address of the colour and page
// offset of object offset hint (arm_cache_prefer_mask).
void	pmap_prefer(vaddr_t hint, vaddr_t *vap, int td);
extern struct evcnt pmap_prefer_nochange_ev, pmap_prefer_change_ev;
void	pmap_dump(struct pmap *);
void	pmap_dump_all(void);

inline long pmap_resident_count(struct pmap *pm) { return pm->pm_stats.resident_count; }
inline long pmap_wired_count(struct pmap *pm) { return pm->pm_stats.wired_count; }
inline void pmap_copy(struct pmap *, struct pmap *, vaddr_t, vsize_t, vaddr_t) {}
inline paddr_t pmap_phys_address(paddr_t cookie) { return cookie << 12; }	// page number to address
inline u_int pmap_mmap_flags(paddr_t cookie) { return arm32_mmap_flags(cookie); }

#endif
