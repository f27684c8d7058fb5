#ifndef _ARM_MAINBUS_MAINBUSVAR_H_
#define _ARM_MAINBUS_MAINBUSVAR_H_

// The root of the board's device tree and what it hands its children.

#include "sys/types.h"
#include "sys/bus.h"

struct mainbus_attach_args {
	const char	*ma_name;	// "mainbus" for the root itself
	u_int		 ma_iobase;	// -1: none
	int		 ma_iosize;
	int		 ma_irq;	// -1: none
	int		 ma_drq;	// -1: none
	bus_space_tag_t	 ma_iot;
};

extern struct bus_space mainbus_bs_tag;

int	mainbusprint(void *aux, const char *pnp);

#endif
