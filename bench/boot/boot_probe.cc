// Marks the moment the boot LWP enters the scheduler loop.

#include "sys/types.h"
#include "kern/init_main.h"
#include "lib/libkern/libkern.h"

namespace {
void (*probe_reached)(const char *);

void
probe_trace(const char *step)
{
	if (strcmp(step, "uvm_scheduler") == 0)
		probe_reached(step);
}
} // namespace

void
boot_probe_install(void (*reached)(const char *))
{
	probe_reached = reached;
	kernel_main_trace = probe_trace;
}
