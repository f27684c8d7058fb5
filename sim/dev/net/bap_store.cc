// The buffer access path: see bap_store.h.

#include "sim/dev/net/bap_store.h"

#include <algorithm>

namespace sim {

// Ids step by 0x10 and wrap, 0x07F0 to 0x0100 for transmit and 0x0FF0 to 0x0800 for receive, so an
// id comes round again after 112 or 128 frames and its old contents give way to zeros.
uint16_t
BapStore::new_frame(size_t len, bool incoming)
{
	uint16_t &next = incoming ? next_in : next_out;
	const uint16_t fid = next;
	if (incoming)
		next = (uint16_t)(next + 0x10 > 0x0FF0 ? 0x0800 : next + 0x10);
	else
		next = (uint16_t)(next + 0x10 > 0x07F0 ? 0x0100 : next + 0x10);
	frames[fid].assign(len, 0);
	return fid;
}

std::vector<uint8_t> *
BapStore::selected()
{
	if (is_frame(sel)) {
		auto it = frames.find(sel);
		return it == frames.end() ? nullptr : &it->second;
	}
	// A record buffer springs up on first selection, while a frame id has to be in frames already.
	std::vector<uint8_t> &b = records[sel];
	if (b.size() < ROOM)
		b.resize(ROOM);
	return &b;
}

void
BapStore::seek()
{
	std::vector<uint8_t> *b = selected();
	// An offset equal to the size already fails, and pos then keeps its old value.
	if (b == nullptr || (size_t)(off & 0x0FFF) >= b->size()) {
		off |= OFF_ERR;
		return;
	}
	pos = off & 0x0FFF;
}

bool
BapStore::read(uint16_t *v)
{
	std::vector<uint8_t> *b = selected();
	if (b == nullptr || pos + 2 > b->size()) {
		*v = 0;
		return false;
	}
	*v = (uint16_t)((*b)[pos] | (*b)[pos + 1] << 8);
	pos += 2;
	return true;
}

void
BapStore::write(uint16_t v)
{
	std::vector<uint8_t> *b = selected();
	if (b == nullptr || pos + 2 > b->size())
		return;
	(*b)[pos] = (uint8_t)v;
	(*b)[pos + 1] = (uint8_t)(v >> 8);
	pos += 2;
}

void
BapStore::clear()
{
	frames.clear();
	records.clear();
}

} // namespace sim
