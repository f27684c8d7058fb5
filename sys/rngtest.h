#ifndef _SYS_RNGTEST_H_
#define _SYS_RNGTEST_H_

// The FIPS 140-2 statistical tests on a 20000-bit sample.

#include "sys/types.h"

typedef struct {
	uint8_t	rt_b[2500];	// the sample
	int	rt_poker[16];
	int	rt_runs[2][7];	// [bit][length]; lengths above 6 at 6
	int	rt_nerrs;	// failures of the last test
	char	rt_name[16];	// the source, for the messages
} rngtest_t;

int	rngtest(rngtest_t *);

#endif
