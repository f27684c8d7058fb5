// The boot options of the CPU set-up routines: a core's list of rows, each
// switching control-register bits by a boolean boot option.

#include "sys/types.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/include/cpufunc.h"

uint32_t
parse_cpu_options(const char *args, const struct cpu_option *opts, size_t n, uint32_t cpuctrl)
{
	if (args == nullptr)
		return cpuctrl;
	for (size_t i = 0; i < n && opts[i].name != nullptr; i++) {
		int value;
		if (!get_bootconf_option(args, opts[i].name, BOOTOPT_TYPE_BOOLEAN, &value))
			continue;
		const cpu_option_action action = value ? opts[i].if_true : opts[i].if_false;
		if (action == CPU_OPT_SET)
			cpuctrl |= opts[i].bits;
		else if (action == CPU_OPT_CLEAR)
			cpuctrl &= ~opts[i].bits;
	}
	return cpuctrl;
}
