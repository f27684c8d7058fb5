#ifndef _ARM_XSCALE_XSCALE_CPUFUNC_H_
#define _ARM_XSCALE_XSCALE_CPUFUNC_H_

// The XScale core's CPU functions, its set-up and its page-table part.

#include "sys/types.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/pte.h"

extern const struct cpu_functions xscale_cpufuncs;

// The whole-cache clean allocates lines in one half of a 64 KiB area at
// xscale_cache_clean_addr (its bit 15 picks the half, flipped at each
// clean); the mini-data cache is evicted by reading its own clean area.
extern vaddr_t xscale_cache_clean_addr;
extern vsize_t xscale_cache_clean_size;
extern vaddr_t xscale_minidata_clean_addr;
extern vsize_t xscale_minidata_clean_size;

void	xscale_cpwait(void);
uint32_t xscale_control(uint32_t clear, uint32_t set);
void	xscale_setttb(uint32_t ttb);
void	xscale_tlb_flushID_SE(vaddr_t va);
void	xscale_cache_flushID(void);
void	xscale_cache_flushI(void);
void	xscale_cache_flushD(void);
void	xscale_cache_flushI_SE(vaddr_t va);
void	xscale_cache_flushD_SE(vaddr_t va);
void	xscale_cache_cleanD_E(vaddr_t va);
void	xscale_cache_purgeID_E(vaddr_t va);
void	xscale_cache_purgeD_E(vaddr_t va);
void	xscale_cache_syncI(void);
void	xscale_cache_purgeID(void);
void	xscale_cache_cleanID(void);
void	xscale_cache_cleanD(void);
void	xscale_cache_purgeD(void);
void	xscale_cache_clean_minidata(void);
void	xscale_cache_cleanID_rng(vaddr_t va, vsize_t len);
void	xscale_cache_cleanD_rng(vaddr_t va, vsize_t len);
void	xscale_cache_purgeD_rng(vaddr_t va, vsize_t len);
void	xscale_cache_purgeID_rng(vaddr_t va, vsize_t len);
void	xscale_cache_syncI_rng(vaddr_t va, vsize_t len);
void	xscale_cache_flushD_rng(vaddr_t va, vsize_t len);
void	xscale_context_switch(uint32_t ttb);
void	xscale_cpu_sleep(int mode);
void	xscale_setup(char *args);

// The auxiliary control register.
uint32_t xscale_auxctl(uint32_t clear, uint32_t set);
enum : uint32_t {
	XSCALE_AUXCTL_K = 0x01,		// write-buffer coalescing disabled
	XSCALE_AUXCTL_P = 0x02,		// page-table memory attribute
	XSCALE_AUXCTL_MD_MASK = 0x30,	// the mini-data cache's attribute
	XSCALE_AUXCTL_MD_WB_RA = 0x00,
	XSCALE_AUXCTL_MD_WB_RWA = 0x10,
	XSCALE_AUXCTL_MD_WT = 0x20,
};

// Coprocessor 14: the performance monitor's control and the power mode.
enum : uint32_t {
	XSCALE_PMNC_STOP_RESET = 0x706,	// stopped, counters reset, flags cleared
	XSCALE_PWRMODE_IDLE = 1,
};

// The page-table part (xscale_pmap.cc).
constexpr pt_entry_t L2_TYPE_XS = 0x3;		// extended small page
constexpr pt_entry_t L2_XS_X = 0x40;		// its X bit
constexpr pt_entry_t L2_XS_AP_KRW = 0x10;
constexpr pt_entry_t L2_XS_AP_KRW_UR = 0x20;
constexpr pt_entry_t L2_XS_AP_MASK = 0x30;
constexpr pt_entry_t L1_S_X = 0x1000;		// sections and large pages
constexpr pt_entry_t L2_L_X = 0x1000;
constexpr pt_entry_t L2_XS_MINIDATA = L2_XS_X | (pt_entry_t)L2_C;	// X, C without B
constexpr pt_entry_t L2_XS_CACHE_MASK = L2_XS_X | (pt_entry_t)L2_C | (pt_entry_t)L2_B;
void	pmap_pte_init_xscale(void);
void	pmap_zero_page_xscale(paddr_t pa);
void	pmap_copy_page_xscale(paddr_t src, paddr_t dst);
void	xscale_setup_minidata(vaddr_t l1pt, vaddr_t va, paddr_t pa);
// The board's mini-data clean page, taken at start-up, and its mapping
// in the kernel's tables at l1pt.
extern struct pv_addr_rec minidataclean;
void	xscale_map_minidataclean(vaddr_t l1pt);
void	pmap_uarea(vaddr_t va);

// The early interrupt-controller reset an i80321 kernel's board brings.
void	i80321_icu_init(void);

#endif
