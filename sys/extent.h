#ifndef _SYS_EXTENT_H_
#define _SYS_EXTENT_H_

// Extents: a numeric range with its allocated sub-ranges kept as a sorted
// list of region descriptors. A fixed extent runs from caller storage.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/condvar.h"

struct extent_region {
	LIST_ENTRY(extent_region) er_link;
	u_long	er_start;	// inclusive
	u_long	er_end;		// inclusive
	int	er_flags;
};

enum : int {
	ER_ALLOC = 0x1,		// from expool, not from fixed storage
};

struct extent {
	const char	*ex_name;	// kept, not copied
	kmutex_t	ex_lock;	// regions, fixed free list, ex_flags; level 5
	kcondvar_t	ex_cv;		// waiters for space or descriptors
	LIST_HEAD(, extent_region) ex_regions;
	u_long		ex_start;
	u_long		ex_end;
	int		ex_flags;
};

struct extent_fixed {
	struct extent	fex_extent;
	LIST_HEAD(, extent_region) fex_freelist;
	void		*fex_storage;
	size_t		fex_storagesize;
};

// ex_flags
enum : int {
	EXF_FIXED = 0x1,
	EXF_NOCOALESCE = 0x2,
	EXF_FLWANTED = 0x8,
};

// Caller flags.
enum : int {
	EX_NOWAIT = 0x0,
	EX_WAITOK = 0x1,
	EX_FAST = 0x2,
	EX_CATCH = 0x4,
	EX_NOCOALESCE = 0x8,
	EX_MALLOCOK = 0x10,
	EX_WAITSPACE = 0x20,
	EX_BOUNDZERO = 0x40,
};

constexpr u_long EX_NOALIGN = 1;
constexpr u_long EX_NOBOUNDARY = 0;

// Storage needed by a fixed extent with n descriptors.
constexpr size_t
EXTENT_FIXED_STORAGE_SIZE(size_t n)
{
	return ((sizeof(struct extent_fixed) + 7) & ~(size_t)7) +
	    n * sizeof(struct extent_region);
}

void	extent_init(void);
struct extent *extent_create(const char *, u_long, u_long, void *, size_t, int);
void	extent_destroy(struct extent *);
int	extent_alloc_subregion1(struct extent *, u_long, u_long, u_long, u_long,
	    u_long, u_long, int, u_long *);
int	extent_alloc_subregion(struct extent *, u_long, u_long, u_long, u_long,
	    u_long, int, u_long *);
int	extent_alloc_region(struct extent *, u_long, u_long, int);
int	extent_alloc(struct extent *, u_long, u_long, u_long, int, u_long *);
int	extent_alloc1(struct extent *, u_long, u_long, u_long, u_long, int, u_long *);
int	extent_free(struct extent *, u_long, u_long, int);
void	extent_print(struct extent *);

#endif
