// A module's SDRAM as the start code's probe sees it through the memory
// bus: words at 0xA0000000 that wrap at the memory's size (hook
// "vzsdram": 1 << 32 | MiB sets the size and empties it; 2 << 32 | off
// reads the word at off, 3 << 32 | off << 0 writes the next value given
// by 4 << 32 | value first).

#include <map>

#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

namespace {

class WrapSdram : public sim::Device {
public:
	const char *name() const override { return "wrapping sdram"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		if (width != 4 || (off & 3) != 0)
			return false;
		auto it = words.find(off % size);
		*val = it == words.end() ? 0 : it->second;
		reads++;
		return true;
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		if (width != 4 || (off & 3) != 0)
			return false;
		words[off % size] = val;
		return true;
	}
	uint32_t size = 64u << 20;
	std::map<uint32_t, uint32_t> words;
	uint64_t reads = 0;
};

WrapSdram *sdram;
uint32_t pending;

void
add(sim::Machine &m)
{
	sdram = m.add_device<WrapSdram>(0xA0000000u, 0x20000000u);
	m.test_hooks["vzsdram"] = [](int64_t w) -> int64_t {
		const uint32_t arg = (uint32_t)w;
		switch (w >> 32) {
		case 1:
			sdram->size = arg << 20;
			sdram->words.clear();
			return 0;
		case 2: {
			auto it = sdram->words.find(arg % sdram->size);
			return it == sdram->words.end() ? 0 : it->second;
		}
		case 3:
			sdram->words[arg % sdram->size] = pending;
			return 0;
		case 4:
			pending = arg;
			return 0;
		default: return -1;
		}
	};
}

ktest_host::TestSetup setup(add);

} // namespace
