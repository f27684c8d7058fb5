#ifndef _SYS_XCALL_H_
#define _SYS_XCALL_H_

// Cross calls: run a function on one CPU or all of them and wait for it.

#include "sys/types.h"

struct cpu_info;

typedef void (*xcfunc_t)(void *, void *);

enum : u_int {
	XC_HIGHPRI = 0x1,
	XC_HIGH_PRIORITY = XC_HIGHPRI,
};
constexpr uint64_t XC_PRI_BIT = 1ULL << 63;

uint64_t xc_broadcast(u_int, xcfunc_t, void *, void *);
uint64_t xc_unicast(u_int, xcfunc_t, void *, void *, struct cpu_info *);
void	xc_wait(uint64_t);
int	xc_init_cpu(struct cpu_info *);
void	xc_ipi_handler(void);

#endif
