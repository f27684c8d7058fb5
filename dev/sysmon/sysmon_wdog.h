/*
 * Fixes the byte layout of the watchdog records and builds the ioctl numbers from them. Each
 * record's size is part of its command number, so a resized field changes the command a program
 * must issue, and the assertions stop the build first.
 */
#ifndef _DEV_SYSMON_SYSMON_WDOG_H_
#define _DEV_SYSMON_SYSMON_WDOG_H_

// The watchdog service: its records as programs pass them through
// /dev/sysmon's minor 1, and the calls the device and the start-up make.

#include "sys/types.h"
#include "sys/ttycom.h"
#include "dev/sysmon/sysmonvar.h"

struct lwp;

struct wdog_mode {
	char	 wm_name[16];
	uint32_t wm_mode;
	uint32_t wm_period;
};
static_assert(sizeof(struct wdog_mode) == 24);

struct wdog_conf {
	uint32_t wc_names;	// user address of 16-byte slots, or 0
	int32_t	 wc_count;
};
static_assert(sizeof(struct wdog_conf) == 8);

// For example, both direction bits give 0xC0000000, the 24-byte record puts 0x18 in the size
// field, 'w' is 0x77 and the command is 0, which makes 0xC0187700. TICKLE carries no record, so
// its size field is zero.
inline constexpr u_long WDOG_IOC_GETMODE = _IOC(IOC_IN | IOC_OUT, 'w', 0, sizeof(wdog_mode));
inline constexpr u_long WDOG_IOC_SETMODE = _IOW('w', 1, sizeof(wdog_mode));
inline constexpr u_long WDOG_IOC_GETARMED = _IOR('w', 2, sizeof(wdog_mode));
inline constexpr u_long WDOG_IOC_TICKLE = _IO('w', 3);
inline constexpr u_long WDOG_IOC_GETTICKLER = _IOR('w', 4, sizeof(int32_t));
inline constexpr u_long WDOG_IOC_LIST = _IOC(IOC_IN | IOC_OUT, 'w', 5, sizeof(wdog_conf));
static_assert(WDOG_IOC_GETMODE == 0xC0187700 && WDOG_IOC_SETMODE == 0x80187701 &&
    WDOG_IOC_GETARMED == 0x40187702 && WDOG_IOC_TICKLE == 0x20007703 &&
    WDOG_IOC_GETTICKLER == 0x40047704 && WDOG_IOC_LIST == 0xC0087705);

struct sysmon_wdog *sysmon_wdog_find(const char *);
void	sysmon_wdog_ref(struct sysmon_wdog *);
void	sysmon_wdog_release(struct sysmon_wdog *);
int	sysmon_wdog_setmode(struct sysmon_wdog *, uint32_t, uint32_t);
int	sysmonopen_wdog(dev_t, int, int, struct lwp *);
int	sysmonclose_wdog(dev_t, int, int, struct lwp *);
int	sysmonioctl_wdog(dev_t, u_long, void *, int, struct lwp *);

#endif
