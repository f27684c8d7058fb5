// The device the kernel booted from, for the NFS client's root mount in a
// test without the autoconfiguration's root search: none.

#include "sys/types.h"
#include "sys/device.h"
#include "kern/kern_subr.h"

__attribute__((weak)) device_t root_device;
