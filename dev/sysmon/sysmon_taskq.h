#ifndef _DEV_SYSMON_SYSMON_TASKQ_H_
#define _DEV_SYSMON_SYSMON_TASKQ_H_

// The sysmon task queue: one thread, "sysmon", runs deferred callbacks of
// the monitoring services and of drivers, higher priority first and equal
// priorities in the order scheduled. Scheduling never sleeps, so interrupt
// handlers up to IPL_VM may use it.

#include "sys/types.h"

void	sysmon_task_queue_preinit(void);
void	sysmon_task_queue_init(void);
void	sysmon_task_queue_fini(void);
int	sysmon_task_queue_sched(u_int, void (*)(void *), void *);

#endif
