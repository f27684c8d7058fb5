#ifndef _ARM_XSCALE_PXA27X_UDCVAR_H_
#define _ARM_XSCALE_PXA27X_UDCVAR_H_

// The PXA27x's USB device controller: switched on and its port set up,
// again on every resume.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"

struct pxaudc_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	bus_size_t	 sc_size;
	void		*sc_powerhook;
};

int	pxaudc_match(device_t, cfdata_t, void *);
void	pxaudc_attach(device_t, device_t, void *);
int	pxaudc_detach(device_t, int);
void	pxaudc_enable(struct pxaudc_softc *);
void	pxaudc_power(int why, void *arg);

#endif
