// LWP control blocks: per-LWP records in memory shared with the program,
// kept current by the scheduler.
#ifndef _SYS_LWPCTL_H_
#define _SYS_LWPCTL_H_

#include "sys/types.h"
#include "sys/mutex.h"
#include "sys/queue.h"

struct lwpctl {
	volatile int32_t lc_curcpu; // CPU index, or LWPCTL_CPU_NONE / _EXITED
	volatile int32_t lc_pctr;   // counts the times the LWP was put on a CPU
};
static_assert(sizeof(struct lwpctl) == 8);

enum : int32_t {
	LWPCTL_CPU_NONE = -1,
	LWPCTL_CPU_EXITED = -2,
};

enum : int {
	LWPCTL_FEATURE_CURCPU = 0x1,
	LWPCTL_FEATURE_PCTR = 0x2,
};

constexpr vsize_t LWPCTL_UAREA_SZ = 65536;
constexpr u_int LWPCTL_PER_PAGE = 512; // one page of 8-byte blocks
constexpr u_int LWPCTL_BITMAP_ENTRIES = LWPCTL_PER_PAGE / 32;

struct uvm_object;

// One page of blocks, mapped in the process and wired in the kernel map.
struct lcpage {
	TAILQ_ENTRY(lcpage) lcp_chain;
	vaddr_t lcp_uaddr;
	vaddr_t lcp_kaddr;
	u_int lcp_nfree;
	u_int lcp_rotor; // the bitmap word searched first
	uint32_t lcp_bitmap[LWPCTL_BITMAP_ENTRIES]; // set: free
};

// The process's area of control blocks.
struct lcproc {
	kmutex_t lp_lock; // taken without p_lock; guards the rest
	struct uvm_object *lp_uao;
	TAILQ_HEAD(, lcpage) lp_pages;
	vaddr_t lp_cur;   // offset of the next unused page in the area
	vaddr_t lp_max;   // the area's size
	vaddr_t lp_uva;   // its user address
};

struct lwp;
int	lwp_ctl_alloc(vaddr_t *);
void	lwp_ctl_free(struct lwp *);
void	lwp_ctl_exit(void);

#endif
