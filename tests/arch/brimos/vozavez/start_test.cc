// The start code's SDRAM probe on a PXA27x module, over a memory that
// wraps at its size: 64, 128 and 256 MiB found by where the size word
// comes back, a word that only equals the size told from the wrap by its
// complement, and the size word left where the probe keeps it.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/brimos/vozavez/vozavezvar.h"
#include "tests/runner/ktest.h"

extern "C" char __executable_start[];

namespace {

constexpr uint32_t SDRAM = 0xA0000000u;

// Where the probe keeps its word: ram_size's place in the image's copy.
uint32_t
word_off(void)
{
	return VOZAVEZ_IMAGE_PA - SDRAM + (uint32_t)((char *)&ram_size - __executable_start);
}

void
memory(uint32_t mib)
{
	KT_EXPECT_EQ(hw_test_hook("vzsdram", (int64_t)1 << 32 | mib), 0);
}

uint32_t
word_at(uint32_t off)
{
	return (uint32_t)hw_test_hook("vzsdram", (int64_t)2 << 32 | off);
}

void
put(uint32_t off, uint32_t v)
{
	(void)hw_test_hook("vzsdram", (int64_t)4 << 32 | v);
	(void)hw_test_hook("vzsdram", (int64_t)3 << 32 | off);
}

} // namespace

KTEST(vozavez_start, the_sdram_is_sized_where_the_size_word_wraps_back)
{
	static const uint32_t sizes[] = {64, 128, 256};
	for (uint32_t mib : sizes) {
		memory(mib);
		KT_EXPECT_EQ(vozavez_probe_sdram(), mib << 20);
		// The size word stays at its place, the image's copy of ram_size.
		KT_EXPECT_EQ(word_at(word_off()), mib << 20);
	}
}

// A word past the probe's place that happens to hold the size is no wrap:
// its complement written there does not come back at the place.
KTEST(vozavez_start, a_word_equal_to_the_size_is_told_from_the_wrap)
{
	memory(128);
	put(word_off() + (64u << 20), 64u << 20);
	KT_EXPECT_EQ(vozavez_probe_sdram(), 128u << 20);
	// Put back as it was.
	KT_EXPECT_EQ(word_at(word_off() + (64u << 20)), 64u << 20);
	memory(256);
	put(word_off() + (64u << 20), 64u << 20);
	put(word_off() + (128u << 20), 128u << 20);
	KT_EXPECT_EQ(vozavez_probe_sdram(), 256u << 20);
	KT_EXPECT_EQ(word_at(word_off() + (128u << 20)), 128u << 20);
}

// The CPU generation is the main ID register's bits 13 to 15 (the core
// model's ID, read here as the start code must read it).
KTEST(vozavez_start, the_cpu_generation_is_the_id_registers_bits_13_to_15)
{
	const uint32_t id = hw_cp15_read(0, 0, 0, 0);
	KT_EXPECT_EQ(vozavez_cpu_gen(), id & 0xe000u);
}
