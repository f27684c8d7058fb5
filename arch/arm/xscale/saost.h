#ifndef _ARM_XSCALE_SAOST_H_
#define _ARM_XSCALE_SAOST_H_

// The OS timer: match 0 drives the clock tick, match 1 the statistics
// clock, the free-running counter is the time counter and delay's clock.

#include "sys/types.h"
#include "sys/bus.h"

enum : uint32_t {
	SAOST_FREQ = 3686400,
	SAOST_MR0 = 0x00,
	SAOST_MR1 = 0x04,
	SAOST_CR = 0x10,
	SAOST_SR = 0x14,
	SAOST_IR = 0x1C,
	SAOST_SIZE = 0x20,
};

struct saost_softc {
	struct device	*sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	uint32_t	 sc_clock_count;	// next hardclock match
	uint32_t	 sc_statclock_count;	// next statclock match
	uint32_t	 sc_statclock_step;
};

extern struct saost_softc *saost_sc;
extern struct timecounter saost_tc;

struct cfdata;
int	saost_match(struct device *parent, struct cfdata *cf, void *aux);
void	saost_attach(struct device *parent, struct device *self, void *aux);
int	clockintr(void *frame);
int	statintr(void *frame);
uint32_t gettick(void);
void	cpu_initclocks(void);
void	setstatclockrate(int rate);

#endif
