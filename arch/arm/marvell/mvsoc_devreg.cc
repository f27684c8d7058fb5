// The SoC's part of device registration: the clock rates and interrupt
// numbers its units' drivers take as properties. A board sets it as the
// port's arm_device_register.

#include "sys/types.h"
#include "sys/device.h"
#include "common/lib/libprop/proplib.h"
#include "arch/arm/marvell/mvsocvar.h"

// Autoconfiguration's device records, when the image holds them.

void
marvell_device_register(struct device *dev, void *aux)
{
	prop_dictionary_t dict = device_properties(dev);
	struct device *parent = device_parent(dev);

	if (device_is_a(dev, "com") && parent != nullptr && device_is_a(parent, "mvsoc"))
		prop_dictionary_set_uint32(dict, "frequency", (uint32_t)mvTclk);
	if (device_is_a(dev, "gtidmac")) {
		prop_dictionary_set_uint32(dict, "dmb_speed", (uint32_t)mvTclk * 4);
		prop_dictionary_set_uint32(dict, "xore-irq-begin", 30);
	}
}
