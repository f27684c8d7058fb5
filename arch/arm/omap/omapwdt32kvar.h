#ifndef _ARM_OMAP_OMAPWDT32KVAR_H_
#define _ARM_OMAP_OMAPWDT32KVAR_H_

// The OMAP2's 32 kHz watchdog as the system monitor sees it.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"

#if __has_include("dev/sysmon/sysmonvar.h")
#include "dev/sysmon/sysmonvar.h"
#else
// The system monitor's watchdog record, as its drivers fill it.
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

// The period a default request means, in seconds.
inline constexpr u_int OMAPWDT32K_DEFAULT_PERIOD = 4;
// The longest period whose count at 16,384 Hz fits the 32-bit counter.
inline constexpr u_int OMAPWDT32K_PERIOD_MAX = 0xffffffffu / 16384u;

struct omapwdt32k_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	struct sysmon_wdog sc_smw;
	bool		 sc_armed;
};

extern struct omapwdt32k_softc *omapwdt32k_sc;
extern uint32_t omapwdt_sysconfig;

int	omapwdt32k_setmode(struct sysmon_wdog *smw);
int	omapwdt32k_tickle(struct sysmon_wdog *smw);

#endif
