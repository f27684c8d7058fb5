#ifndef _ARM_OMAP_OMAPWDT32KVAR_H_
#define _ARM_OMAP_OMAPWDT32KVAR_H_

// The OMAP2's 32 kHz watchdog as the system monitor sees it.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"

#include "dev/sysmon/sysmon_wdog.h"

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
