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

// A sensor event as the sensor class hands it over.
struct power_envsys_state {
	char	pes_dvname[16];		// device name
	char	pes_sensor[32];		// sensor description
	char	pes_statedesc[64];	// the new discrete state; empty for others
	int32_t	pes_type;		// power type of the sensor's units
};

// Sensor events.
enum : int {
	PENVSYS_EVENT_NORMAL = 90, PENVSYS_EVENT_CRITICAL = 100, PENVSYS_EVENT_CRITOVER = 110,
	PENVSYS_EVENT_CRITUNDER = 120, PENVSYS_EVENT_WARNOVER = 130,
	PENVSYS_EVENT_WARNUNDER = 140, PENVSYS_EVENT_BATT_CRIT = 170,
	PENVSYS_EVENT_BATT_WARN = 175, PENVSYS_EVENT_BATT_HIGH = 177,
	PENVSYS_EVENT_BATT_MAX = 178, PENVSYS_EVENT_LOW_POWER = 180,
	PENVSYS_EVENT_STATE_CHANGED = 190,
	PENVSYS_EVENT_LIMITS = 200, PENVSYS_EVENT_CAPACITY = 210,
};
// Power types of sensors.
enum : int32_t {
	PENVSYS_TYPE_TEMP = 10, PENVSYS_TYPE_VOLTAGE = 11, PENVSYS_TYPE_POWER = 12,
	PENVSYS_TYPE_RESISTANCE = 13, PENVSYS_TYPE_BATTERY = 14, PENVSYS_TYPE_FAN = 15,
	PENVSYS_TYPE_DRIVE = 16, PENVSYS_TYPE_INDICATOR = 17,
};

void	sysmon_penvsys_event(struct power_envsys_state *, int);

int	sysmonopen_power(dev_t, int, int, struct lwp *);
int	sysmonclose_power(dev_t, int, int, struct lwp *);
int	sysmonread_power(dev_t, struct uio *, int);
int	sysmonpoll_power(dev_t, int, struct lwp *);
int	sysmonkqfilter_power(dev_t, struct knote *);
int	sysmonioctl_power(dev_t, u_long, void *, int, struct lwp *);

#endif
