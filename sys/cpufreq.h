#ifndef _SYS_CPUFREQ_H_
#define _SYS_CPUFREQ_H_

// CPU frequency scaling: one back end registers its frequency states and
// the routines that read and switch a CPU's frequency.

#include "sys/types.h"

struct cpu_info;

enum : uint32_t {
	CPUFREQ_STATE_MAX = 32,
	CPUFREQ_NAME_MAX = 16,
	CPUFREQ_VAL_MAX = 10000,	// frequencies are below this (MHz)
	CPUFREQ_STATE_ENABLED = 0xFFFFFFFFu,	// markers, not frequencies
	CPUFREQ_STATE_DISABLED = 0xFFFFFFFEu,
	CPUFREQ_LATENCY_MAX = 0xFFFFFFFEu,
};

struct cpufreq_state {
	uint32_t cfs_freq;
	uint32_t cfs_power;
	uint32_t cfs_latency;	// microseconds, measured
	uint32_t cfs_index;
	uint32_t cfs_reserved[5];
};
static_assert(sizeof(struct cpufreq_state) == 36);

struct cpufreq {
	char		 cf_name[CPUFREQ_NAME_MAX];
	uint32_t	 cf_state_count;
	bool		 cf_mp;
	bool		 cf_init;
	void		*cf_cookie;
	void		(*cf_get_freq)(void *, void *);
	void		(*cf_set_freq)(void *, void *);
	uint32_t	 cf_state_saved;
	struct cpufreq_state cf_state[CPUFREQ_STATE_MAX];
};

void	cpufreq_init(void);
int	cpufreq_register(struct cpufreq *);
void	cpufreq_deregister(void);
void	cpufreq_suspend(struct cpu_info *);
void	cpufreq_resume(struct cpu_info *);
uint32_t cpufreq_get(struct cpu_info *);
int	cpufreq_get_backend(struct cpufreq *);
int	cpufreq_get_state(uint32_t, struct cpufreq_state *);
int	cpufreq_get_state_index(uint32_t, struct cpufreq_state *);
void	cpufreq_set(struct cpu_info *, uint32_t);
void	cpufreq_set_all(uint32_t);

#endif
