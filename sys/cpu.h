#ifndef _SYS_CPU_H_
#define _SYS_CPU_H_

// CPU records as the machine-independent kernel sees them: attachment,
// on- and offline state, the control device, and CPU sets.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/queue.h"
#include "machine/cpu.h"

struct kmutex;
struct lwp;

// A CPU set: callers hold a pointer to its bit words (bit i of word i/32
// stands for CPU i); the reference count and deferred-list link sit in
// front of them.
typedef struct kcpuset kcpuset_t;

enum : u_int {
	KC_SAVE_NITEMS = 8,
};

extern struct kmutex cpu_lock;	// first in the lock order: CPU state, psets, affinity
extern u_int ncpu;
extern u_int ncpuonline;
extern u_int maxcpus;
extern struct cpu_info **cpu_infos;
extern kcpuset_t *kcpuset_attached;
extern kcpuset_t *kcpuset_running;

inline u_int
cpu_index(const struct cpu_info *ci)
{
	return ci->ci_data.cpu_index;
}

inline const char *
cpu_name(struct cpu_info *ci)
{
	return ci->ci_data.cpu_name;
}

void	mi_cpu_init(void);
int	mi_cpu_attach(struct cpu_info *);
struct cpu_info *cpu_lookup(u_int);
int	cpu_setstate(struct cpu_info *, bool);
int	cpu_setintr(struct cpu_info *, bool);
u_int	cpu_intr_count(struct cpu_info *);
bool	cpu_softintr_p(void);

// The CPU control device: its state record crosses the kernel boundary.
struct cpustate {
	uint32_t cs_id;
	uint8_t	 cs_online;
	uint8_t	 cs_intr;
	uint8_t	 cs_unused[2];
	int32_t	 cs_lastmod;
	char	 cs_name[16];
	int32_t	 cs_lastmodhi;
	uint32_t cs_intrcnt;
	uint32_t cs_hwid;
	uint32_t cs_reserved;
};
static_assert(sizeof(struct cpustate) == 44);
static_assert(offsetof(struct cpustate, cs_lastmod) == 8);
static_assert(offsetof(struct cpustate, cs_name) == 12);
static_assert(offsetof(struct cpustate, cs_lastmodhi) == 28);
static_assert(offsetof(struct cpustate, cs_intrcnt) == 32);
static_assert(offsetof(struct cpustate, cs_hwid) == 36);

enum : u_long {
	CPUCTL_IOC_SETSTATE = 0x802C6300,
	CPUCTL_IOC_GETSTATE = 0xC02C6301,
	CPUCTL_IOC_GETCOUNT = 0x40046302,
	CPUCTL_IOC_MAPID = 0xC0046303,
};

void	cpuctlattach(int);
int	cpuctl_ioctl(dev_t, u_long, void *, int, struct lwp *);

// CPU sets.
void	kcpuset_sysinit(void);
void	kcpuset_create(kcpuset_t **, bool);
void	kcpuset_destroy(kcpuset_t *);
void	kcpuset_use(kcpuset_t *);
void	kcpuset_unuse(kcpuset_t *, kcpuset_t **);
int	kcpuset_copyin(const void *, kcpuset_t *, size_t);
int	kcpuset_copyout(kcpuset_t *, void *, size_t);
void	kcpuset_copybits(const kcpuset_t *, uint32_t *, size_t);
void	kcpuset_zero(kcpuset_t *);
void	kcpuset_fill(kcpuset_t *);
void	kcpuset_copy(kcpuset_t *, const kcpuset_t *);
void	kcpuset_set(kcpuset_t *, u_int);
void	kcpuset_clear(kcpuset_t *, u_int);
bool	kcpuset_isset(const kcpuset_t *, u_int);
bool	kcpuset_isotherset(const kcpuset_t *, u_int);
bool	kcpuset_iszero(const kcpuset_t *);
bool	kcpuset_match(const kcpuset_t *, const kcpuset_t *);
void	kcpuset_merge(kcpuset_t *, const kcpuset_t *);
void	kcpuset_intersect(kcpuset_t *, const kcpuset_t *);
int	kcpuset_countset(const kcpuset_t *);
void	kcpuset_atomic_set(kcpuset_t *, u_int);
void	kcpuset_atomic_clear(kcpuset_t *, u_int);

#endif
