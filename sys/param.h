/*
 * Machine sizes, limits and arithmetic macros shared by the kernel. The macros may evaluate an
 * argument more than once, so pass nothing with side effects.
 */
#ifndef _SYS_PARAM_H_
#define _SYS_PARAM_H_

#include "sys/types.h"

#define PGSHIFT		12
#define NBPG		(1 << PGSHIFT)
#define PAGE_SHIFT	PGSHIFT
#define PAGE_SIZE	NBPG
#define PAGE_MASK	(PAGE_SIZE - 1)
#define DEV_BSHIFT	9
#define DEV_BSIZE	(1 << DEV_BSHIFT)
#define MAXBSIZE	65536
#define MAXPHYS		(64 * 1024)
#define MAXPATHLEN	1024
#define MAXCOMLEN	16
#define MAXHOSTNAMELEN	256
#define MAXLOGNAME	16
#define NGROUPS		16
#define HZ		100
#define ALIGNBYTES	7
#define ALIGN(p)	(((uintptr_t)(p) + ALIGNBYTES) & ~(uintptr_t)ALIGNBYTES)
#define NBBY		8
#define CACHE_LINE_SIZE	32
#define COHERENCY_UNIT	32
#define MAXCPUS		1

// Kernel virtual layout: the kernel lives at 0xC0000000 and up.
#define KERNEL_BASE	0xC0000000UL
#define VM_MIN_KERNEL_ADDRESS	KERNEL_BASE
#define VM_MAX_KERNEL_ADDRESS	0xFFFFFFFFUL

#define MIN(a, b)	((a) < (b) ? (a) : (b))
#define MAX(a, b)	((a) > (b) ? (a) : (b))
// howmany(10, 4) is 13 / 4 = 3; roundup gives 12 and rounddown 8, for any positive y.
#define howmany(x, y)	(((x) + ((y) - 1)) / (y))
#define roundup(x, y)	((((x) + ((y) - 1)) / (y)) * (y))
#define rounddown(x, y)	(((x) / (y)) * (y))
// Needs m to be a power of two: roundup2(10, 4) is 12, but m = 6 gives 10.
#define roundup2(x, m)	(((x) + ((m) - 1)) & ~((m) - 1))
// Also true for 0.
#define powerof2(x)	((((x) - 1) & (x)) == 0)
#define trunc_page(x)	((x) & ~(vaddr_t)PAGE_MASK)
#define round_page(x)	(((x) + PAGE_MASK) & ~(vaddr_t)PAGE_MASK)

// For a byte array: bit 10 is bit 2 of a[1], so isset yields 4, not 1.
#define setbit(a, i)	((a)[(i) / NBBY] |= 1 << ((i) % NBBY))
#define clrbit(a, i)	((a)[(i) / NBBY] &= ~(1 << ((i) % NBBY)))
#define isset(a, i)	((a)[(i) / NBBY] & (1 << ((i) % NBBY)))
#define isclr(a, i)	(((a)[(i) / NBBY] & (1 << ((i) % NBBY))) == 0)

#endif
