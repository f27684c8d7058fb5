#ifndef _ARM_XSCALE_PXAUART_H_
#define _ARM_XSCALE_PXAUART_H_

// The PXA2x0's on-chip UARTs as serial ports.

enum : unsigned {
	PXA2X0_COM_FREQ = 14745600,
};

struct device;
struct cfdata;
int	pxauart_match(struct device *parent, struct cfdata *cf, void *aux);
void	pxauart_attach(struct device *parent, struct device *self, void *aux);

#endif
