// The Symbios drivers' tests: a chip register file of the test's own, and
// the bounded random runs' number source.
#pragma once

#include "sys/types.h"
#include "sys/bus.h"
#include "dev/ic/siopvar_common.h"

namespace siop_test {

inline uint8_t regs[256];
// DMA FIFO clears the driver asked for.
inline int nclear;

inline uint8_t
r_1(void *, bus_space_handle_t, bus_size_t o)
{
	return regs[o & 0xff];
}

// The chip clears its DMA FIFO at once and drops the request bit.
inline void
w_1(void *, bus_space_handle_t, bus_size_t o, uint8_t v)
{
	if (o == SIOP_CTEST3 && (v & 0x04)) {
		nclear++;
		v &= (uint8_t)~0x04;
	}
	regs[o & 0xff] = v;
}

inline void
w_4(void *, bus_space_handle_t, bus_size_t o, uint32_t v)
{
	memcpy(&regs[o & 0xfc], &v, 4);
}

inline uint16_t
r_2(void *, bus_space_handle_t, bus_size_t o)
{
	uint16_t v;
	memcpy(&v, &regs[o & 0xfe], 2);
	return v;
}

inline uint32_t
r_4(void *, bus_space_handle_t, bus_size_t o)
{
	uint32_t v;
	memcpy(&v, &regs[o & 0xfc], 4);
	return v;
}

inline void
regs_init(struct bus_space *bs)
{
	memset(regs, 0, sizeof(regs));
	nclear = 0;
	bs->bs_r_1 = r_1;
	bs->bs_w_1 = w_1;
	bs->bs_w_4 = w_4;
	bs->bs_r_2 = r_2;
	bs->bs_r_4 = r_4;
}

// xorshift32: the same sequence on every run.
inline uint32_t
fuzz_next(uint32_t *state)
{
	uint32_t x = *state;
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	return *state = x;
}

} // namespace siop_test
