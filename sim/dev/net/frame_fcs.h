// The Ethernet frame check sequence, a word at a time: the models that
// compute one for every frame they pass.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// The frame check sequence of the len bytes at p, as ether_fcs gives it.
uint32_t frame_fcs(const uint8_t *p, size_t len);

} // namespace sim
