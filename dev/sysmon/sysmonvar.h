#ifndef _DEV_SYSMON_SYSMONVAR_H_
#define _DEV_SYSMON_SYSMONVAR_H_

// The system monitor's records as its drivers fill them: watchdogs and
// power switches, with their registration.

#include "sys/types.h"
#include "sys/queue.h"

struct sysmon_wdog {
	const char *smw_name;		// unique; at most 15 characters
	LIST_ENTRY(sysmon_wdog) smw_link;
	void	*smw_cookie;
	int	(*smw_setmode)(struct sysmon_wdog *);
	int	(*smw_tickle)(struct sysmon_wdog *);
	uint32_t smw_period;		// seconds
	uint32_t smw_mode;
	uint32_t smw_refcnt;		// lookups in progress, and one while armed
	int32_t	 smw_tickler;		// pid of the last user tickle, -1 none
};

// The low two bits of a mode; 0x10 may ride along and reaches the driver.
enum : uint32_t {
	SMW_MODE_DISARMED = 0,
	SMW_MODE_KTICKLE = 1,
	SMW_MODE_UTICKLE = 2,
	SMW_MODE_OTICKLE = 3,
	WDOG_MODE_MASK = 0x03,
	WDOG_FEATURE_ALARM = 0x10,
};
enum : uint32_t { WDOG_PERIOD_DEFAULT = 0xffffffffu };

int	sysmon_wdog_register(struct sysmon_wdog *);
int	sysmon_wdog_unregister(struct sysmon_wdog *);
void	sysmon_wdog_init(void);

struct sysmon_pswitch {
	const char *smpsw_name;
	int	 smpsw_type;
	LIST_ENTRY(sysmon_pswitch) smpsw_list;
};
enum : int {
	PSWITCH_TYPE_POWER = 0,
	PSWITCH_TYPE_SLEEP = 1,
	PSWITCH_TYPE_LID = 2,
	PSWITCH_TYPE_RESET = 3,
	PSWITCH_TYPE_ACADAPTER = 4,
	PSWITCH_TYPE_HOTKEY = 5,
	PSWITCH_TYPE_RADIO = 6,
	PSWITCH_EVENT_PRESSED = 0,
	PSWITCH_EVENT_RELEASED = 1,
};

int	sysmon_pswitch_register(struct sysmon_pswitch *);
void	sysmon_pswitch_unregister(struct sysmon_pswitch *);
void	sysmon_pswitch_event(struct sysmon_pswitch *, int);
void	sysmon_power_settype(const char *);
void	sysmon_power_init(void);

#endif
