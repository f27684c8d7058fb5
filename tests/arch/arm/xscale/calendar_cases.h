// Times handed to the host's calendar oracle and the PXA27x clock
// registers it gives for them.
#ifndef _TESTS_ARCH_ARM_XSCALE_CALENDAR_CASES_H_
#define _TESTS_ARCH_ARM_XSCALE_CALENDAR_CASES_H_

#include <stdint.h>

struct calendar_case {
	int64_t		 secs;
	uint32_t	 day;		// the day register
	uint32_t	 year;		// the year register
};

struct calendar_cases {
	uint32_t	 n;
	struct calendar_case *c;
};

#endif
