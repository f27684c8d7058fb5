// No autoconfiguration in the stack's own tests: a unit's name is its
// record's, and no hub attaches.

#include "sys/device.h"

const char *
device_xname(device_t dev)
{
	return dev->dv_xname;
}

device_t
config_found_ia(device_t, const char *, void *, cfprint_t)
{
	return nullptr;
}

int
config_detach(device_t, int)
{
	return 0;
}
