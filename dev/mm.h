// The memory special devices: physical and kernel memory, null and zero.
#pragma once

#include "sys/types.h"

inline constexpr int DEV_MEM = 0;
inline constexpr int DEV_KMEM = 1;
inline constexpr int DEV_NULL = 2;
inline constexpr int DEV_ZERO = 12;

void	mm_init(void);
int	mm_readwrite(dev_t, struct uio *, int);
paddr_t	mm_mmap(dev_t, off_t, int);
int	mm_ioctl(dev_t, u_long, void *, int, struct lwp *);
extern const struct cdevsw mem_cdevsw;
