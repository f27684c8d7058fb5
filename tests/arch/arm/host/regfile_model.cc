// The bus-space tests' register file (tests/arch/arm/regfile_regs.h).
// Test hooks: "regfile_nlog" (accesses so far), "regfile_log" (access i as
// write << 40 | width << 32 | offset), "regfile_val" (the value of access i),
// "regfile_reset" (clears the log and the port's count).

#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"
#include "tests/arch/arm/regfile_regs.h"

namespace {

struct RegFile : sim::Device {
	uint8_t mem[REGFILE_WORDS * 4] = {};
	uint32_t count = 0;
	struct Access {
		bool write;
		uint32_t width, off, val;
	};
	std::vector<Access> log;

	const char *name() const override { return "test-regfile"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		if (off == REGFILE_PORT && width == 4) {
			*val = ++count;
		} else if (off + width <= sizeof mem && off % width == 0) {
			*val = 0;
			std::memcpy(val, mem + off, width);
		} else {
			return false;
		}
		log.push_back({false, width, off, *val});
		return true;
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		if (off == REGFILE_PORT && width == 4) {
			// Written values are only logged.
		} else if (off + width <= sizeof mem && off % width == 0) {
			std::memcpy(mem + off, &val, width);
		} else {
			return false;
		}
		log.push_back({true, width, off, val});
		return true;
	}
};

void
setup(sim::Machine &m)
{
	RegFile *r = m.add_device<RegFile>(REGFILE_BASE, REGFILE_SIZE);
	m.test_hooks["regfile_nlog"] = [r](int64_t) -> int64_t { return (int64_t)r->log.size(); };
	m.test_hooks["regfile_log"] = [r](int64_t i) -> int64_t {
		const auto &a = r->log.at((size_t)i);
		return (int64_t)a.write << 40 | (int64_t)a.width << 32 | a.off;
	};
	m.test_hooks["regfile_val"] = [r](int64_t i) -> int64_t { return r->log.at((size_t)i).val; };
	m.test_hooks["regfile_reset"] = [r](int64_t) -> int64_t {
		r->log.clear();
		r->count = 0;
		return 0;
	};
}

ktest_host::TestSetup regfile_setup(setup);

} // namespace
