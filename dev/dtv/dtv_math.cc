// The fixed-point base-10 logarithm demodulator drivers use.

#include "sys/param.h"
#include "sys/errno.h"
#include "sys/module.h"
#include "dev/dtv/dtv_math.h"

uint32_t
dtv_intlog10(uint32_t x)
{
	if (x == 0)
		return 0;
	const int f = 31 - __builtin_clz(x);
	// The top bit on bit 24: m / 2^24 = u in [1, 2).
	const uint32_t m = f > 24 ? x >> (f - 24) : x << (24 - f);
	const uint64_t q = ((uint64_t)1 << 48) / m;
	// log2(u) taken as (1 + u - 2/u) / 2, the integer part of log2(x) above it.
	const uint32_t t = (uint32_t)(((uint64_t)f << 24) + (1u << 23) + m / 2 - q);
	// 643 / 2136 approximates log10(2).
	return t / 2136 * 643;
}

int
dtv_math_modcmd(int cmd, void *)
{
	return module_cmd_nothing(cmd);
}

MODULE(MODULE_CLASS_MISC, dtv_math, nullptr);
