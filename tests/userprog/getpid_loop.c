// The null system-call benchmark: getpid in a loop, then the sum of the
// results, so that both runs show they made every call.
#include "lib.h"

#define CALLS 16000000u

int
main(void)
{
	uint32_t sum = 0;
	for (uint32_t i = 0; i < CALLS; i++)
		sum += (uint32_t)sys_getpid() != 0;
	out_str("calls ");
	out_hex(sum);
	out_nl();
	out_flush();
	return 0;
}
