// Port F's data register of the S3C2410's GPIO unit on the test's machine,
// the LEDs' port: its word read back and its writes counted through the
// hook "pfdat" (0: the word; 1: the writes; 2 << 32 | v: set the word).

#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

namespace {

class Pfdat : public sim::Device {
public:
	const char *name() const override { return "gpio port f data"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		if (off != 0 || width != 4)
			return false;
		*val = word;
		return true;
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		if (off != 0 || width != 4)
			return false;
		word = val;
		writes++;
		return true;
	}
	uint32_t word = 0;
	int64_t writes = 0;
};

Pfdat *pf;

void
add(sim::Machine &m)
{
	pf = m.add_device<Pfdat>(0x56000054u, 4);
	m.test_hooks["pfdat"] = [](int64_t w) -> int64_t {
		switch (w >> 32) {
		case 0: return (w & 1) != 0 ? pf->writes : pf->word;
		case 2: pf->word = (uint32_t)w; return 0;
		default: return -1;
		}
	};
}

ktest_host::TestSetup setup(add);

} // namespace
