// The one CPU's record.

#include "arch/arm/include/cpu.h"

struct cpu_info cpu_info_store;
