// The memory-mapping calls' user-visible values and argument records.
#ifndef _SYS_MMAN_H_
#define _SYS_MMAN_H_

#include "sys/types.h"

constexpr int PROT_NONE = 0x0, PROT_READ = 0x1, PROT_WRITE = 0x2, PROT_EXEC = 0x4;

constexpr int MAP_SHARED = 0x0001;
constexpr int MAP_PRIVATE = 0x0002;
constexpr int MAP_COPY = 0x0004;
constexpr int MAP_FIXED = 0x0010;
constexpr int MAP_TRYFIXED = 0x0400;
constexpr int MAP_WIRED = 0x0800;
constexpr int MAP_ANON = 0x1000;
constexpr int MAP_ALIGNMENT_SHIFT = 24;
constexpr int MAP_ALIGNMENT_MASK = 0xff << MAP_ALIGNMENT_SHIFT;
inline constexpr int MAP_ALIGNED(int n) { return n << MAP_ALIGNMENT_SHIFT; }
#define MAP_FAILED ((void *)-1)

constexpr int MS_ASYNC = 0x1, MS_INVALIDATE = 0x2, MS_SYNC = 0x4;

constexpr int MADV_NORMAL = 0, MADV_RANDOM = 1, MADV_SEQUENTIAL = 2, MADV_WILLNEED = 3,
    MADV_DONTNEED = 4, MADV_SPACEAVAIL = 5, MADV_FREE = 6;

constexpr int MCL_CURRENT = 0x1, MCL_FUTURE = 0x2;

constexpr int MAP_REMAPDUP = 0x0004;

// Argument records, 32-bit words as the ARM program lays them out.
struct sys_mmap_args {
	uint32_t addr;
	uint32_t len;
	int32_t	 prot;
	int32_t	 flags;
	int32_t	 fd;
	int32_t	 pad;
	uint32_t pos_lo, pos_hi;
};
static_assert(sizeof(struct sys_mmap_args) == 32);
struct sys_munmap_args { uint32_t addr; uint32_t len; };
struct sys_mprotect_args { uint32_t addr; uint32_t len; int32_t prot; };
struct sys_minherit_args { uint32_t addr; uint32_t len; int32_t inherit; };
struct sys_madvise_args { uint32_t addr; uint32_t len; int32_t behav; };
struct sys___msync13_args { uint32_t addr; uint32_t len; int32_t flags; };
struct sys_mlock_args { uint32_t addr; uint32_t len; };
struct sys_munlock_args { uint32_t addr; uint32_t len; };
struct sys_mlockall_args { int32_t flags; };
struct sys_mincore_args { uint32_t addr; uint32_t len; uint32_t vec; };
struct sys_mremap_args {
	uint32_t old_address;
	uint32_t old_size;
	uint32_t new_address;
	uint32_t new_size;
	int32_t	 flags;
};
static_assert(sizeof(struct sys_mremap_args) == 20);
struct sys_sbrk_args { int32_t incr; };
struct sys_obreak_args { uint32_t nsize; };
struct sys_sstk_args { int32_t incr; };
struct sys_ovadvise_args { int32_t anom; };

struct lwp;
int	sys_mmap(struct lwp *, const struct sys_mmap_args *, register_t *);
int	sys_munmap(struct lwp *, const struct sys_munmap_args *, register_t *);
int	sys_mprotect(struct lwp *, const struct sys_mprotect_args *, register_t *);
int	sys_minherit(struct lwp *, const struct sys_minherit_args *, register_t *);
int	sys_madvise(struct lwp *, const struct sys_madvise_args *, register_t *);
int	sys___msync13(struct lwp *, const struct sys___msync13_args *, register_t *);
int	sys_mlock(struct lwp *, const struct sys_mlock_args *, register_t *);
int	sys_munlock(struct lwp *, const struct sys_munlock_args *, register_t *);
int	sys_mlockall(struct lwp *, const struct sys_mlockall_args *, register_t *);
int	sys_munlockall(struct lwp *, const void *, register_t *);
int	sys_mincore(struct lwp *, const struct sys_mincore_args *, register_t *);
int	sys_mremap(struct lwp *, const struct sys_mremap_args *, register_t *);
int	sys_sbrk(struct lwp *, const struct sys_sbrk_args *, register_t *);
int	sys_obreak(struct lwp *, const struct sys_obreak_args *, register_t *);
int	sys_ovadvise(struct lwp *, const struct sys_ovadvise_args *, register_t *);
int	sys_sstk(struct lwp *, const struct sys_sstk_args *, register_t *);

#endif
