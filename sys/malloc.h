#ifndef _SYS_MALLOC_H_
#define _SYS_MALLOC_H_

// The malloc front end over kmem: the block's length lives in a 4-byte
// header in front of it.

#include "sys/types.h"
#include "sys/link_set.h"

enum : int {
	M_WAITOK = 0x0,
	M_NOWAIT = 0x1,
	M_ZERO = 0x2,
};

constexpr uint32_t M_MAGIC = 0x3454F8E9;

struct malloc_type {
	struct malloc_type *ks_next;
	uint32_t	ks_magic;
	const char	*ks_shortdesc;
	// Statistics; never updated by this front end.
	u_long		ks_inuse;
	u_long		ks_calls;
	u_long		ks_memuse;
	u_short		ks_limblocks;
	u_short		ks_mapblocks;
	u_long		ks_maxused;
	u_long		ks_limit;
	u_long		ks_size;
	u_long		ks_spare;
};

#define MALLOC_DECLARE(type) extern struct malloc_type type[1]
// A type its owner attaches and detaches itself (from a file system's
// initialise and done routines), so start-up does not attach it twice.
#define MALLOC_JUSTDEFINE(type, shortdesc, longdesc)                         \
	struct malloc_type type[1] = {                                       \
	    { nullptr, M_MAGIC, (shortdesc), 0, 0, 0, 0, 0, 0, 0, 0, 0 } }
#define MALLOC_DEFINE(type, shortdesc, longdesc)                             \
	struct malloc_type type[1] = {                                       \
	    { nullptr, M_MAGIC, (shortdesc), 0, 0, 0, 0, 0, 0, 0, 0, 0 } };  \
	__link_set_add_data(malloc_types, type)

MALLOC_DECLARE(M_DEVBUF);
MALLOC_DECLARE(M_DMAMAP);
MALLOC_DECLARE(M_FREE);
MALLOC_DECLARE(M_PCB);
MALLOC_DECLARE(M_TEMP);

extern struct malloc_type *kmemstatistics;

void	*kern_malloc(unsigned long, struct malloc_type *, int);
void	kern_free(void *, struct malloc_type *);
void	*kern_realloc(void *, unsigned long, struct malloc_type *, int);
void	malloc_type_attach(struct malloc_type *);
void	malloc_type_detach(struct malloc_type *);
void	malloc_type_setlimit(struct malloc_type *, u_long);
void	kmeminit(void);
void	dump_kmemstats(void);

inline void *
malloc(unsigned long size, struct malloc_type *type, int flags)
{
	return kern_malloc(size, type, flags);
}

inline void
free(void *addr, struct malloc_type *type)
{
	kern_free(addr, type);
}

inline void *
realloc(void *addr, unsigned long size, struct malloc_type *type, int flags)
{
	return kern_realloc(addr, size, type, flags);
}

#endif
