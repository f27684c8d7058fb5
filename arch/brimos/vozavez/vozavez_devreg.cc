// The Vozavez module's device properties, set as each device attaches.
// Apart from the rest of the board code so that a test links it alone.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "arch/brimos/vozavez/vozavezvar.h"

// The USB host's ports switch their power together.
void
vozavez_device_register(device_t dev, void *)
{
	if (!device_is_a(dev, "ohci"))
		return;
	prop_dictionary_t dict = device_properties(dev);
	static const char *const ports[] = {"port1", "port2", "port3"};
	for (const char *port : ports) {
		char key[40];
		snprintf(key, sizeof(key), "Ganged-power-mask-on-%s", port);
		if (!prop_dictionary_set_bool(dict, key, true))
			printf("WARNING: unable to set power-mask for %s property for %s\n", port,
			    device_xname(dev));
	}
}
