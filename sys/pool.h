#ifndef _SYS_POOL_H_
#define _SYS_POOL_H_

// Pools of fixed-size items carved from back-end pages, and pool caches: a
// per-CPU layer of constructed objects in front of one pool.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/condvar.h"

// Flags of pool_get, pool_cache_get_paddr and the page back-ends; the same
// values as KM_SLEEP/KM_NOSLEEP and VM_SLEEP/VM_NOSLEEP.
enum : int {
	PR_WAITOK = 0x1,
	PR_NOWAIT = 0x2,
	PR_LIMITFAIL = 0x100,
};

// Creation flags (pr_roflags).
enum : int {
	PR_PHINPAGE = 0x40,	// set by pool_init: header at the end of the page
	PR_LOGGING = 0x80,
	PR_NOTOUCH = 0x400,	// free items tracked in an off-page bitmap
	PR_NOALIGN = 0x800,	// back-end pages not page-aligned
	PR_LARGECACHE = 0x1000,
};

// pr_runflags
enum : int {
	PR_WANTED = 0x4,
};

struct pool;
struct pool_cache;
struct cpu_info;
typedef struct pool_cache *pool_cache_t;

struct pool_allocator {
	void	*(*pa_alloc)(struct pool *, int);
	void	(*pa_free)(struct pool *, void *);
	unsigned int pa_pagesz;

	// Run-time members, set up by the first pool_init that uses the record.
	kmutex_t pa_lock;	// guards pa_list; level 5
	TAILQ_HEAD(, pool) pa_list;
	unsigned int pa_refcnt;	// guarded by pool_allocator_lock
	uintptr_t pa_pagemask;
	int	pa_pageshift;
};

struct pool_item_header;
struct pool_pagelist {
	uint32_t lh_first;	// a 32-bit header address, as the links
};

struct pool {
	TAILQ_ENTRY(pool) pr_poollist;
	struct pool_pagelist pr_emptypages;
	struct pool_pagelist pr_fullpages;
	struct pool_pagelist pr_partpages;
	struct pool_item_header *pr_curpage;
	struct pool	*pr_phpool;
	pool_cache_t	pr_cache;
	unsigned int	pr_itemsize;
	unsigned int	pr_align;
	unsigned int	pr_itemoffset;
	unsigned int	pr_minitems;
	unsigned int	pr_minpages;
	unsigned int	pr_maxpages;
	unsigned int	pr_npages;
	unsigned int	pr_itemsperpage;
	unsigned int	pr_nitems;
	unsigned int	pr_nout;
	unsigned int	pr_hardlimit;
	unsigned int	pr_refcnt;	// drains in progress; pool_head_lock
	struct pool_allocator *pr_alloc;
	TAILQ_ENTRY(pool) pr_alloc_list;

	void	(*pr_drain_hook)(void *, int);
	void	*pr_drain_hook_arg;

	const char	*pr_wchan;
	int		pr_runflags;
	int		pr_roflags;
	kmutex_t	pr_lock;	// everything above but the list links
	kcondvar_t	pr_cv;		// hard-limit waiters
	int		pr_ipl;

	uint32_t	pr_phtree;	// root of the splay tree of off-page headers

	int		pr_maxcolor;
	int		pr_curcolor;
	int		pr_phoffset;

	const char	*pr_hardlimit_warning;
	struct timeval	pr_hardlimit_ratecap;
	struct timeval	pr_hardlimit_warning_last;

	unsigned long	pr_nget;
	unsigned long	pr_nfail;
	unsigned long	pr_nput;
	unsigned long	pr_npagealloc;
	unsigned long	pr_npagefree;
	unsigned int	pr_hiwat;
	unsigned long	pr_nidle;

	void		*pr_qcache;	// the quantum cache this pool serves
	uint32_t	pr_freecheck;	// the debugging build's addresses out
};

// Page header. Kernel addresses fit in 32 bits (the kernel range is
// 0xC0000000 and up), so links are kept as 32-bit words: the in-page header
// is 32 bytes and a free item's links take its first 8 bytes, as on the
// board. A PR_NOTOUCH pool's header carries its bitmap words from ph_bitmap
// on, 4 * (7 + words) bytes in all.
struct pool_item_header {
	uint32_t	ph_next;	// ph_pagelist: next header
	uint32_t	ph_prevp;	// ph_pagelist: address of the link to us
	uint32_t	ph_left;	// ph_node
	uint32_t	ph_right;
	uint32_t	ph_page;
	uint32_t	ph_time;
	uint16_t	ph_nmissing;
	uint16_t	ph_off;
	union {
		uint32_t phu_itemlist;	// first free item
		uint32_t phu_bitmap[1];
	} ph_u;
};
#define ph_itemlist	ph_u.phu_itemlist
#define ph_bitmap	ph_u.phu_bitmap
static_assert(sizeof(struct pool_item_header) == 32);
static_assert(offsetof(struct pool_item_header, ph_u) == 28);

// Objects per group.
enum : unsigned int {
	PCG_NOBJECTS_NORMAL = 14,
	PCG_NOBJECTS_LARGE = 62,
};

constexpr paddr_t POOL_PADDR_INVALID = ~(paddr_t)0;

struct pcgpair {
	void	*pcgo_va;
	paddr_t	pcgo_pa;
};

struct pool_cache_group {
	struct pool_cache_group *pcg_next;
	unsigned int	pcg_avail;
	unsigned int	pcg_size;
	struct pcgpair	pcg_objects[1];	// pcg_size slots
};
typedef struct pool_cache_group pcg_t;

struct pool_cache_cpu {
	uint64_t	cc_misses;
	uint64_t	cc_hits;
	pcg_t		*cc_current;
	pcg_t		*cc_previous;
	pool_cache_t	cc_cache;
	int		cc_ipl;
	int		cc_cpuindex;
	uint8_t		cc_iplcookie;
};
typedef struct pool_cache_cpu pool_cache_cpu_t;

enum { POOL_CACHE_MAXCPUS = 32 };

struct pool_cache {
	struct pool	pc_pool;
	kmutex_t	pc_lock;	// the depot: group lists, counts, statistics
	TAILQ_ENTRY(pool_cache) pc_cachelist;
	pcg_t		*pc_emptygroups;
	pcg_t		*pc_fullgroups;
	pcg_t		*pc_partgroups;
	struct pool	*pc_pcgpool;
	unsigned int	pc_pcgsize;
	int		pc_ncpu;
	int		(*pc_ctor)(void *, void *, int);
	void		(*pc_dtor)(void *, void *);
	void		*pc_arg;
	uint32_t	pc_freecheck;	// the debugging build's addresses out
	uint64_t	pc_hits;
	uint64_t	pc_misses;
	uint64_t	pc_contended;
	unsigned int	pc_nempty;
	unsigned int	pc_nfull;
	unsigned int	pc_npart;
	unsigned int	pc_busy;
	pool_cache_cpu_t pc_cpu0;
	pool_cache_cpu_t *pc_cpus[POOL_CACHE_MAXCPUS];
};

extern struct pool_allocator pool_allocator_kmem;
extern struct pool_allocator pool_allocator_nointr;
extern struct pool_allocator pool_allocator_meta;
extern int pool_cache_disable;
extern unsigned int pool_inactive_time;

void	pool_subsystem_init(void);

void	pool_init(struct pool *, size_t, unsigned int, unsigned int, int,
	    const char *, struct pool_allocator *, int);
void	pool_destroy(struct pool *);
void	*pool_get(struct pool *, int);
void	pool_put(struct pool *, void *);
int	pool_prime(struct pool *, int);
void	pool_setlowat(struct pool *, int);
void	pool_sethiwat(struct pool *, int);
void	pool_sethardlimit(struct pool *, int, const char *, int);
void	pool_set_drain_hook(struct pool *, void (*)(void *, int), void *);
int	pool_reclaim(struct pool *);
void	pool_drain_start(struct pool **, uint64_t *);
bool	pool_drain_end(struct pool *, uint64_t);

pool_cache_t pool_cache_init(size_t, unsigned int, unsigned int, unsigned int,
	    const char *, struct pool_allocator *, int,
	    int (*)(void *, void *, int), void (*)(void *, void *), void *);
void	pool_cache_bootstrap(pool_cache_t, size_t, unsigned int, unsigned int,
	    unsigned int, const char *, struct pool_allocator *, int,
	    int (*)(void *, void *, int), void (*)(void *, void *), void *);
void	pool_cache_destroy(pool_cache_t);
void	pool_cache_bootstrap_destroy(pool_cache_t);
void	*pool_cache_get_paddr(pool_cache_t, int, paddr_t *);
void	pool_cache_put_paddr(pool_cache_t, void *, paddr_t);
void	pool_cache_invalidate(pool_cache_t);
void	pool_cache_cpu_init(struct cpu_info *);
void	pool_cache_set_drain_hook(pool_cache_t, void (*)(void *, int), void *);
void	pool_cache_setlowat(pool_cache_t, int);
void	pool_cache_sethiwat(pool_cache_t, int);
void	pool_cache_sethardlimit(pool_cache_t, int, const char *, int);
bool	pool_cache_reclaim(pool_cache_t);

inline void *
pool_cache_get(pool_cache_t pc, int flags)
{
	return pool_cache_get_paddr(pc, flags, nullptr);
}

inline void
pool_cache_put(pool_cache_t pc, void *object)
{
	pool_cache_put_paddr(pc, object, POOL_PADDR_INVALID);
}

// Debugger support.
void	pool_printit(struct pool *, const char *, void (*)(const char *, ...));
void	pool_printall(const char *, void (*)(const char *, ...));
void	pool_print(struct pool *, const char *);
void	pool_whatis(uintptr_t, void (*)(const char *, ...));
int	pool_chk(struct pool *, const char *);

#endif
