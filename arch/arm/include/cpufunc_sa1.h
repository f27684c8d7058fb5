#ifndef _ARM_CPUFUNC_SA1_H_
#define _ARM_CPUFUNC_SA1_H_

// The StrongARM (SA-1 class) cores: the SA-110 and the IXP1200's control
// core. Their data cache cannot be cleaned by index; it is cleaned by
// reading a cache-sized window that holds nothing else.

#include "sys/types.h"
#include "arch/arm/include/cpufunc.h"

extern const struct cpu_functions sa110_cpufuncs;
extern const struct cpu_functions ixp12x0_cpufuncs;
extern const struct cpu_option sa110_options[];
extern const struct cpu_option ixp12x0_options[];
extern const size_t sa110_noptions;
extern const size_t ixp12x0_noptions;

// The window the whole-cache clean reads (size a multiple of 32); the
// board's start-up prepares it. Nothing is read while the size is 0.
extern vaddr_t ixp12x0_cache_clean_addr;
extern vsize_t ixp12x0_cache_clean_size;

// One row of the cache geometry table, keyed by the main ID without its
// revision bits.
struct cachetab {
	uint32_t	ct_cpuid;
	int		ct_pcache_type;
	int		ct_pcache_unified;
	int		ct_pdcache_size;
	int		ct_pdcache_line_size;
	int		ct_pdcache_ways;
	int		ct_picache_size;
	int		ct_picache_line_size;
	int		ct_picache_ways;
};
static_assert(sizeof(struct cachetab) == 36);
extern const struct cachetab cachetab[];

// The cache geometry of a core without a cache type register, from the
// table; a core not in it keeps the globals as they were.
void	get_cachetype_table(void);
void	pmap_pte_init_sa1(void);

void	sa1_setttb(uint32_t);
void	sa1_tlb_flushID_SE(vaddr_t);
void	sa1_cache_purgeID(void);
void	sa1_cache_purgeD(void);
void	sa1_cache_syncI_rng(vaddr_t, vsize_t);
void	sa1_cache_purgeD_rng(vaddr_t, vsize_t);
void	sa1_cache_cleanD_rng(vaddr_t, vsize_t);
void	sa1_cache_purgeID_rng(vaddr_t, vsize_t);
void	sa1_cache_flushID(void);
void	sa1_cache_flushI(void);
void	sa1_cache_flushD(void);
void	sa1_cache_flushD_SE(vaddr_t);
void	sa1_cache_cleanD_E(vaddr_t);
void	sa1_cache_purgeID_E(vaddr_t);
void	sa1_cache_purgeD_E(vaddr_t);
void	sa110_context_switch(uint32_t);
void	ixp12x0_context_switch(uint32_t);
void	ixp12x0_drain_readbuf(void);
void	sa110_setup(char *);
void	ixp12x0_setup(char *);

#endif
