// Binary-coded decimal, as clock chips keep their fields.
#pragma once

#include <cstdint>

namespace sim {

inline uint8_t
bcd(unsigned v)
{
	return (uint8_t)((v / 10) << 4 | (v % 10));
}

inline unsigned
unbcd(uint8_t v)
{
	return (v >> 4) * 10 + (v & 0xf);
}

} // namespace sim
