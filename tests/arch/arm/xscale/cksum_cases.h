// Checksum cases handed to the host's RFC 1071 oracle: the span's bytes,
// the initial sum, and the oracle's answer.
#ifndef _TESTS_ARCH_ARM_XSCALE_CKSUM_CASES_H_
#define _TESTS_ARCH_ARM_XSCALE_CKSUM_CASES_H_

#include <stdint.h>

struct cksum_case {
	const uint8_t	*bytes;
	uint32_t	 len;
	uint32_t	 initial;
	uint32_t	 want;
};

struct cksum_cases {
	uint32_t	 n;
	struct cksum_case *c;
};

#endif
