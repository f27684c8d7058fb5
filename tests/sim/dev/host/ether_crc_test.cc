// The chip models' CRC-32: the frame check sequence is zlib's CRC-32 and
// gives the published check value of "123456789"; the big-endian hash is
// the little-endian register bit-reversed, as the two filter families see
// the same bits.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "sim/dev/ether_crc.h"

namespace {

uint32_t
reverse32(uint32_t v)
{
	uint32_t r = 0;
	for (int i = 0; i < 32; i++, v >>= 1)
		r = r << 1 | (v & 1);
	return r;
}

TEST(ether_crc, check_value_and_zlib_agree)
{
	const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
	EXPECT_EQ(sim::ether_fcs(check, sizeof check), 0xCBF43926u);
	EXPECT_EQ(sim::ether_fcs(nullptr, 0), 0u);

	srand(7);
	for (size_t n : {1u, 6u, 60u, 1514u, 9018u}) {
		std::vector<uint8_t> b(n);
		for (auto &x : b)
			x = (uint8_t)rand();
		EXPECT_EQ(sim::ether_fcs(b.data(), n), (uint32_t)crc32(0, b.data(), (uInt)n)) << n;
		EXPECT_EQ(sim::ether_hash_be(b.data(), n), reverse32(sim::ether_hash_le(b.data(), n))) << n;
	}
}

} // namespace
