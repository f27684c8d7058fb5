// Present in a kernel built for the PXA27x as well as the PXA25x.

#include "sys/types.h"
#include "arch/arm/xscale/pxa2x0var.h"

const bool pxa2x0_pxa27x_configured = true;
