// The machine's part of autoconfiguration: attaching the whole tree from
// mainbus, and the per-device hook of the board.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "arch/arm/mainbus/mainbusvar.h"
#include "arch/arm/include/machdep.h"

void
device_register(device_t dev, void *aux)
{
	if (arm_device_register != nullptr)
		(*arm_device_register)(dev, aux);
}

void
cpu_configure(void)
{
	struct mainbus_attach_args aa = {};

	aa.ma_name = "mainbus";
	// No device interrupt is dispatched until every driver is attached.
	(void)splhigh();
	if (config_rootfound("mainbus", &aa) == nullptr)
		panic("no mainbus found");
	(void)spl0();
}
INIT_STEP(cpu_configure);
