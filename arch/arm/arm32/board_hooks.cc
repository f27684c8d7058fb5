// What the board's start-up code sets for the port: in the port's base
// library, so a board links it whether or not its kernel has the device
// tree.

#include "sys/types.h"
#include "arch/arm/include/machdep.h"

void (*arm_device_register)(struct device *, void *);
