#ifndef _ARM_BROADCOM_BCM2835_TMR_H_
#define _ARM_BROADCOM_BCM2835_TMR_H_

// The system timer's unit and its clock period in counts.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"

struct bcm2835tmr_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
};

extern struct bcm2835tmr_softc *bcm2835tmr_sc;
extern uint32_t bcm2835tmr_counts_per_hz;

#endif
