// What the pmap's files share and nobody else uses.
#ifndef _ARM_ARM32_PMAP_INTERNAL_H_
#define _ARM_ARM32_PMAP_INTERNAL_H_

#include "sys/types.h"
#include "sys/pool.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/cpufunc.h"

enum : vm_prot_t {
	PMAP_PROT_READ = 0x1,
	PMAP_PROT_WRITE = 0x2,
	PMAP_PROT_EXECUTE = 0x4,
};

inline bool pmap_is_kernel(const struct pmap *pm) { return pm == &kernel_pmap_store; }

// Coarse first-level entry of a bucket for a domain.
inline pd_entry_t
L1_C_PROTO_FOR(paddr_t l2pa, u_int domain)
{
	return (pd_entry_t)(l2pa & L1_C_ADDR_MASK) | pte_l1_c_proto | L1_C_DOM(domain);
}

inline bool pv_executed(u_int f) { return (f & (PVF_EXEC | PVF_REF)) == (PVF_EXEC | PVF_REF); }
inline bool pv_referenced(u_int f) { return (f & PVF_REF) != 0; }

// The managed page of a physical address (null when unmanaged or before
// pmap_init), through the VM system's page array.
struct vm_page_md *pmap_pa_md(paddr_t pa);
struct vm_page_md *pmap_page_md(struct vm_page *pg);

extern pool_cache_t pmap_pv_cache;
extern pool_cache_t pmap_l2dtable_cache;
extern pool_cache_t pmap_l2ptp_cache;
extern pool_cache_t pmap_cache;
extern kmutex_t l1_lru_lock;
extern LIST_HEAD(pmap_head, pmap) pmap_pmaps;
extern SLIST_HEAD(l1_head, l1_ttable) l1_list;
extern TAILQ_HEAD(l1_lru_head, l1_ttable) l1_lru_list;
extern struct l1_ttable kernel_l1_rec;

// Cache and TLB maintenance restricted to what a pmap may hold.
struct pmap *pmap_lwp_pmap(struct lwp *);
bool	pmap_is_current(struct pmap *);
bool	pmap_is_cached(struct pmap *);
void	pmap_tlb_flushID_SE(struct pmap *, vaddr_t);
void	pmap_tlb_flushD_SE(struct pmap *, vaddr_t);
void	pmap_tlb_flushID(struct pmap *);
void	pmap_tlb_flushD(struct pmap *);
void	pmap_idcache_wbinv_range(struct pmap *, vaddr_t, vsize_t);
void	pmap_dcache_wb_range(struct pmap *, vaddr_t, vsize_t, bool do_inv, bool rd_only);
void	pmap_idcache_wbinv_all(struct pmap *);
void	pmap_dcache_wbinv_all(struct pmap *);

// Mapping lists.
struct pv_entry *pmap_find_pv(struct vm_page_md *, struct pmap *, vaddr_t);
struct pv_entry *pmap_remove_pv(struct vm_page_md *, struct pmap *, vaddr_t);
u_int	pmap_modify_pv(struct vm_page_md *, struct pmap *, vaddr_t, u_int clr_mask, u_int set_mask);
void	pmap_enter_pv(struct vm_page_md *, struct pv_entry *, struct pmap *, vaddr_t, u_int);
void	pmap_vac_me_harder(struct vm_page_md *, struct pmap *, vaddr_t);
int	pmap_clean_page(struct pv_entry *, bool is_src);

// The colour rules of a virtually indexed, physically tagged data cache
// (pmap_vipt.cc), linked into the kernels of ARMv6 cores only; the mapping
// lists call them while arm_cache_prefer_mask is non-zero.
__attribute__((weak)) void pmap_vipt_linked(struct vm_page_md *, struct pmap *, u_int flags);
__attribute__((weak)) void pmap_vipt_unlinked(struct vm_page_md *, struct pmap *, u_int flags);
__attribute__((weak)) void pmap_vipt_modified(struct vm_page_md *, u_int clr, u_int oflags,
    u_int nflags);
__attribute__((weak)) void pmap_vipt_cleared(struct vm_page_md *, u_int mask, bool exec_dirty,
    bool lost_write);
__attribute__((weak)) void pmap_vipt_vac_me_harder(struct vm_page_md *, struct pmap *, vaddr_t);
// Unlinks the kernel-entered mapping of pg at va and returns its entry.
__attribute__((weak)) struct pv_entry *pmap_kremove_pg(struct vm_page *pg, vaddr_t va);
inline bool
pmap_vipt_active(void)
{
	return arm_cache_prefer_mask != 0 && pmap_vipt_vac_me_harder != nullptr;
}
// A page written through a cached mapping may hold dirty lines at its
// colour.
inline void
pmap_page_written(struct vm_page_md *md)
{
	if (pmap_vipt_active() && !(md->pvh_attrs & PVF_UNC))
		md->pvh_attrs |= PVF_DIRTY;
}
void	pmap_flush_page(struct vm_page_md *, paddr_t, int mode);
void	pmap_syncicache_page(struct vm_page_md *, paddr_t);
// The copy-destination slot of a colour and its entry: the window holds
// one page per colour.
vaddr_t	pmap_cdst_slot(vaddr_t colour, pt_entry_t **ptep);
// The page copy (source, destination) and zero windows and their entries.
extern vaddr_t csrcp, cdstp;
extern pt_entry_t *csrc_pte, *cdst_pte;
void	pmap_clearbit(struct vm_page_md *, u_int mask);
void	pmap_page_remove(struct vm_page_md *);

// Tables.
void	pmap_init_l1(struct l1_ttable *, pd_entry_t *);
void	pmap_use_l1(struct pmap *);
void	pmap_free_l2_bucket(struct pmap *, struct l2_bucket *, u_int count);
pt_entry_t *pmap_l2_entry(struct l2_bucket *, vaddr_t);
pt_entry_t *pmap_kernel_pte(vaddr_t);
// 16 KiB of physically contiguous, 16 KiB-aligned memory mapped
// write-through in the kernel, for a user first-level table; panics when
// there is none.
void	pmap_l1_table_alloc(vaddr_t *, paddr_t *);

#endif
