// The buffer access path of the Prism-style 802.11 controllers: frames
// in card memory named by ids below 0x1000 (transmit buffers from
// 0x0100, received ones from 0x0800, so neither overwrites the other),
// record buffers named by the record ids above, one select and offset
// pair whose offset shows an error bit, and 16-bit transfers through the
// data port, low byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace sim {

struct BapStore {
	static constexpr size_t ROOM = 2048;
	static constexpr uint16_t OFF_ERR = 0x4000;
	std::map<uint16_t, std::vector<uint8_t>> frames;
	std::map<uint16_t, std::vector<uint8_t>> records;
	uint16_t sel = 0, off = 0;
	uint32_t pos = 0;
	uint16_t next_out = 0x0100, next_in = 0x0800;

	static bool is_frame(uint16_t id) { return (id & 0xF000) == 0; }
	uint16_t new_frame(size_t len, bool incoming);
	std::vector<uint8_t> *selected();
	// Positions the path at sel and off, or sets the error bit.
	void seek();
	// False past the end of the buffer (the port then reads 0).
	bool read(uint16_t *v);
	void write(uint16_t v);
	void clear();
};

} // namespace sim
