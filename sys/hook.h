/*
 * Lets subsystems register routines for kernel events and lets the kernel run them. An establish
 * call returns an opaque handle, which the matching disestablish call takes back, and the event's
 * do call hands on its arguments, such as the process or the power state.
 */
#ifndef _SYS_HOOK_H_
#define _SYS_HOOK_H_

// Hook lists: routines called at fixed points of the kernel's life.

#include "sys/types.h"

struct proc;
struct device;

enum : int {
	PWR_RESUME = 0,
	PWR_SUSPEND = 1,
	PWR_STANDBY = 2,
	PWR_SOFTRESUME = 3,
	PWR_SOFTSUSPEND = 4,
	PWR_SOFTSTANDBY = 5,
};

void	*shutdownhook_establish(void (*)(void *), void *);
void	shutdownhook_disestablish(void *);
void	doshutdownhooks(void);
void	*mountroothook_establish(void (*)(struct device *), struct device *);
void	mountroothook_disestablish(void *);
// Its start-up step follows vfs_mountroot, once the hooks have no root mount left to wait for.
void	mountroothook_destroy(void);
void	domountroothook(struct device *);
void	*exechook_establish(void (*)(struct proc *, void *), void *);
void	exechook_disestablish(void *);
void	doexechooks(struct proc *);
void	*exithook_establish(void (*)(struct proc *, void *), void *);
void	exithook_disestablish(void *);
void	doexithooks(struct proc *);
// Fork handlers get the two processes and no private argument, unlike exec and exit handlers.
void	*forkhook_establish(void (*)(struct proc *, struct proc *));
void	forkhook_disestablish(void *);
void	doforkhooks(struct proc *, struct proc *);
void	*critpollhook_establish(void (*)(void *), void *);
void	critpollhook_disestablish(void *);
void	docritpollhooks(void);
void	*powerhook_establish(const char *, void (*)(int, void *), void *);
void	powerhook_disestablish(void *);
void	dopowerhooks(int);
extern int powerhook_debug;

#endif
