// Driver of the block-transfer cases.
#include "lib.h"

typedef void (*ldm_case_t)(uint32_t *base, uint32_t *regs);
extern const ldm_case_t ldm_cases[];

static uint32_t buf[64];

void
ldm_suite(void)
{
	out_str("block transfers");
	out_nl();
	for (unsigned n = 0; ldm_cases[n]; n++) {
		uint32_t regs[13];
		for (unsigned i = 0; i < 64; i++)
			buf[i] = 0xc0de0000u + i;
		ldm_cases[n](&buf[32], regs);
		out_hex(n);
		out_hex(regs[0] - (uint32_t)(uintptr_t)&buf[32]);
		for (unsigned i = 1; i < 13; i++)
			out_hex(regs[i]);
		// The words the case changed (addresses are the same in every
		// run: the program is linked at a fixed address).
		for (unsigned i = 0; i < 64; i++)
			if (buf[i] != 0xc0de0000u + i) {
				out_hex(i);
				out_hex(buf[i]);
			}
		out_nl();
	}
}
