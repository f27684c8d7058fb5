// Requests to the host side of the EDID tests: blocks built in Python,
// edid-decode's reading of a block, and a Python transcription of GTF.
#ifndef _TESTS_DEV_VIDEOMODE_EDID_HOST_H_
#define _TESTS_DEV_VIDEOMODE_EDID_HOST_H_

#include <stdint.h>

struct edid_host_req {
	int32_t	which;		// a block's case; GTF: width
	int32_t	height, refresh;	// GTF
	uint8_t	*block;		// 128 bytes in or out
	char	*out;		// edid-decode's lines
	uint64_t outlen;
	int32_t	timing[9];	// GTF: clock, h active..total, v active..total
};

#endif
