#ifndef _ARM_MARVELL_MVSOCTMRVAR_H_
#define _ARM_MARVELL_MVSOCTMRVAR_H_

// The Orion CPU timer unit: timer 0 the clock interrupt, timer 1 the free
// running time counter and delay reference, timer 2 the watchdog.

#include "sys/types.h"
#include "sys/bus.h"

struct device;
struct clockframe;

#include "sys/timetc.h"

#include "dev/sysmon/sysmon_wdog.h"

// Timer unit registers, relative to the unit (0x20300 in the SoC block).
enum : bus_size_t {
	MVSOCTMR_SIZE = 0x100,
	MVSOCTMR_CTCR = 0x00,
};
inline constexpr bus_size_t MVSOCTMR_RELOAD(int n) { return 0x10 + 8 * n; }
inline constexpr bus_size_t MVSOCTMR_TIMER(int n) { return 0x14 + 8 * n; }
inline constexpr uint32_t MVSOCTMR_CTCR_CPUTIMEREN(int n) { return 1u << (2 * n); }
inline constexpr uint32_t MVSOCTMR_CTCR_CPUTIMERAUTO(int n) { return 2u << (2 * n); }
enum : int {
	MVSOCTMR_TIMER_CLOCK = 0,
	MVSOCTMR_TIMER_TC = 1,
	MVSOCTMR_TIMER_WDOG = 2,
};

struct mvsoctmr_softc {
	struct device	*sc_dev;
	struct sysmon_wdog sc_wdog;
	uint32_t	 sc_wdog_period;	// programmed ticks
	bool		 sc_wdog_armed;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
};

extern struct mvsoctmr_softc *mvsoctmr_sc;
extern struct timecounter mvsoctmr_timecounter;

// The unit's attachment once autoconfiguration has found it: xname is the
// device's name, ioh the SoC block's handle, off and size its registers.
void	mvsoctmr_attach_common(struct mvsoctmr_softc *sc, struct device *dev,
	    const char *xname, bus_space_tag_t iot, bus_space_handle_t ioh,
	    bus_size_t off, bus_size_t size);
void	mvsoctmr_cntl(struct mvsoctmr_softc *sc, int num, u_int ticks, int en,
	    int autoload);
u_int	mvsoctmr_get_timecount(struct timecounter *tc);
int	mvsoctmr_wdog_setmode(struct sysmon_wdog *smw);
int	mvsoctmr_wdog_tickle(struct sysmon_wdog *smw);
void	mvsoctmr_wdog_ddb_trap(int enter);
int	clockhandler(void *arg);

// Starts the clock and the timecounter on the attached timer unit.
void	mvsoctmr_initclocks(void);
void	cpu_initclocks(void);
void	setstatclockrate(int rate);
void	delay(unsigned int us);

// The machine-independent clock tick.
void	hardclock(struct clockframe *frame);

#endif
