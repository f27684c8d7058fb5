/*
 * Declares the entry points and minor numbers that sysmon.cc dispatches on.
 */
#ifndef _DEV_SYSMON_SYSMON_DEV_H_
#define _DEV_SYSMON_SYSMON_DEV_H_

// /dev/sysmon: minor 0 the environmental sensors, 1 the watchdogs, 2 the
// power events.

#include "sys/types.h"

struct lwp;
struct uio;
struct knote;

// These values are the minor numbers of the device nodes, so changing one sends existing nodes to
// a different service.
enum : int { SYSMON_MINOR_ENVSYS = 0, SYSMON_MINOR_WDOG = 1, SYSMON_MINOR_POWER = 2 };

int	sysmonopen(dev_t, int, int, struct lwp *);
int	sysmonclose(dev_t, int, int, struct lwp *);
int	sysmonread(dev_t, struct uio *, int);
int	sysmonioctl(dev_t, u_long, void *, int, struct lwp *);
int	sysmonpoll(dev_t, int, struct lwp *);
int	sysmonkqfilter(dev_t, struct knote *);
extern const struct cdevsw sysmon_cdevsw;

#endif
