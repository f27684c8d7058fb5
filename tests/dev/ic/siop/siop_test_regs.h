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

// A random interrupt for the handler: which sources, DMA and SCSI status
// (the DMA status bits in `dma` at random, a script interrupt always),
// the phase and the first message byte.
inline void
random_interrupt(uint32_t *seed, uint8_t dma)
{
	regs[SIOP_ISTAT] = (uint8_t)(1 + fuzz_next(seed) % 3);
	regs[SIOP_DSTAT] = (uint8_t)((fuzz_next(seed) & dma) | 0x04);
	if (fuzz_next(seed) % 2)
		regs[SIOP_DSTAT] = 0x84;
	const uint16_t sist = (uint16_t)((1u << (fuzz_next(seed) % 16)) & 0x148d);
	regs[SIOP_SIST0] = (uint8_t)sist;
	regs[SIOP_SIST1] = (uint8_t)(sist >> 8);
	regs[SIOP_SSTAT1] = (uint8_t)fuzz_next(seed);
	regs[SIOP_SFBR] = (uint8_t)(fuzz_next(seed) % 2 ? 0x23 : fuzz_next(seed));
}

// Every transfer handed back, and none reported well without GOOD.
inline bool
all_ended_truly(struct scsipi_xfer *const *made, int n)
{
	for (int i = 0; i < n; i++) {
		if (!(made[i]->xs_state & XS_ST_DONE))
			return false;
		if (made[i]->xs_result == XS_R_OK && made[i]->xs_status_byte != 0)
			return false;
	}
	return true;
}

} // namespace siop_test
