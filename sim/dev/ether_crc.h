// The Ethernet CRC-32 as the chip models need it: the frame check sequence
// and the address hashes of multicast filters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// Bit-serial from all ones without the final inversion, reflected
// (0xEDB88320): the register the little-endian hash filters index.
inline uint32_t
ether_hash_le(const uint8_t *p, size_t n)
{
	uint32_t c = 0xffffffffu;
	for (size_t i = 0; i < n; i++) {
		c ^= p[i];
		for (int k = 0; k < 8; k++)
			c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
	}
	return c;
}

// The same bits into an MSB-first register (0x04C11DB7): the big-endian
// hash filters' index.
inline uint32_t
ether_hash_be(const uint8_t *p, size_t n)
{
	uint32_t c = 0xffffffffu;
	for (size_t i = 0; i < n; i++)
		for (int k = 0; k < 8; k++) {
			const uint32_t bit = (p[i] >> k & 1) ^ (c >> 31);
			c = c << 1 ^ (0x04c11db7u & (0u - bit));
		}
	return c;
}

// The frame check sequence (also the 802.11 FCS and the WEP check value),
// sent least significant byte first.
inline uint32_t
ether_fcs(const uint8_t *p, size_t n)
{
	return ~ether_hash_le(p, n);
}

} // namespace sim
