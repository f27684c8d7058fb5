// A request to the host side of the VT100 tests: the bytes written and
// the grid and cursor the emulation left, for an independent terminal on
// the host to replay and compare.
#ifndef _TESTS_DEV_WSCONS_VT100_PEER_H_
#define _TESTS_DEV_WSCONS_VT100_PEER_H_

#include <stdint.h>

struct vt100_peer_req {
	const char *bytes;
	uint32_t len;
	const uint32_t *grid;		// rows x cols Unicode values
	uint32_t rows, cols;
	uint32_t crow, ccol;
	const uint8_t *dblwid;		// rows flags, or none
};

// A recorded stream (tests/dev/wscons/vttest/NAME.bin) read into a buffer.
struct vt100_fixture_req {
	const char *name;
	char *buf;
	uint32_t cap;
	uint32_t len;			// out
};

#endif
