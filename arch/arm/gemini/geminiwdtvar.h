#ifndef _ARM_GEMINI_GEMINIWDTVAR_H_
#define _ARM_GEMINI_GEMINIWDTVAR_H_

// The Gemini's watchdog as the system monitor sees it.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"

#include "dev/sysmon/sysmon_wdog.h"

// The longest period whose count at 25 MHz fits the 32-bit load.
inline constexpr u_int GEMINIWDT_PERIOD_MAX = 0xffffffffu / 25000000u;

struct geminiwdt_softc {
	device_t	 sc_dev;
	bus_addr_t	 sc_addr;
	bus_size_t	 sc_size;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	struct sysmon_wdog sc_smw;
	bool		 sc_armed;
};

extern struct geminiwdt_softc *geminiwdt_sc;

int	geminiwdt_setmode(struct sysmon_wdog *smw);
int	geminiwdt_tickle(struct sysmon_wdog *smw);
void	geminiwdt_set_timeout(u_int period);

#endif
