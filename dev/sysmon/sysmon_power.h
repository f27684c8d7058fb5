#ifndef _DEV_SYSMON_SYSMON_POWER_H_
#define _DEV_SYSMON_SYSMON_POWER_H_

// The power service: the records a power daemon reads from /dev/sysmon's
// minor 2, its requests, and the device entries.

#include "sys/types.h"
#include "sys/ttycom.h"
#include "dev/sysmon/sysmonvar.h"

struct lwp;
struct uio;
struct knote;

enum : int32_t { POWER_EVENT_SWITCH_STATE_CHANGE = 0, POWER_EVENT_ENVSYS_STATE_CHANGE = 1 };

// One read's worth; a sensor event carries only its kind.
struct power_event {
	int32_t	pev_type;
	char	pev_name[16];
	int32_t	pev_switch_type;
	int32_t	pev_event;
	uint8_t	pev_pad[4];
};
static_assert(sizeof(struct power_event) == 32);

inline constexpr u_long POWER_IOC_GETTYPE = _IOR('P', 0, 32);
inline constexpr u_long POWER_IOC_GETTYPE_SHORT = _IOR('P', 0, 4);
inline constexpr u_long POWER_IOC_NEXTDICT = _IOC(IOC_IN | IOC_OUT, 'P', 1, 8);
static_assert(POWER_IOC_GETTYPE == 0x40205000 && POWER_IOC_GETTYPE_SHORT == 0x40045000 &&
    POWER_IOC_NEXTDICT == 0xC0085001);

int	sysmonopen_power(dev_t, int, int, struct lwp *);
int	sysmonclose_power(dev_t, int, int, struct lwp *);
int	sysmonread_power(dev_t, struct uio *, int);
int	sysmonpoll_power(dev_t, int, struct lwp *);
int	sysmonkqfilter_power(dev_t, struct knote *);
int	sysmonioctl_power(dev_t, u_long, void *, int, struct lwp *);

#endif
