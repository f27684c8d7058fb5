#ifndef _DEV_SYSMON_SYSMON_WDOG_H_
#define _DEV_SYSMON_SYSMON_WDOG_H_

// The system monitor's watchdog record, as its drivers fill it, and their
// registration.

#include "sys/types.h"

#if __has_include("dev/sysmon/sysmonvar.h")
#include "dev/sysmon/sysmonvar.h"
#else
struct sysmon_wdog {
	const char *smw_name;
	void	*smw_cookie;
	int	(*smw_setmode)(struct sysmon_wdog *);
	int	(*smw_tickle)(struct sysmon_wdog *);
	u_int	 smw_period;	// seconds
	int	 smw_mode;
};
enum : int {
	WDOG_MODE_DISARMED = 0,
	WDOG_MODE_KTICKLE = 1,
	WDOG_MODE_UTICKLE = 2,
	WDOG_MODE_ETICKLE = 3,
	WDOG_MODE_MASK = 0x03,
};
enum : u_int { WDOG_PERIOD_DEFAULT = ~0u };
int	sysmon_wdog_register(struct sysmon_wdog *);
#endif

#endif
