// The codec layer's tests' codec: the model behind a register window at
// TAC97_BASE, and the hooks a test sets it up with before the attach:
// "ac97_id" (the vendor id), "ac97_caps", "ac97_ext_id", "ac97_ext_mid",
// "ac97_master_bits", "ac97_ready" (0: the power-down status never comes
// up); and reads it back with: "ac97_reg" (a register as the codec
// answers it), "ac97_reset" (a power loss: every register to its
// power-on value).

#include <cstdint>

#include "sim/dev/ac97_codec.h"
#include "sim/machine/machine.h"
#include "tests/dev/ic/ac97_regs.h"
#include "tests/runner/host/runner.h"

namespace {

struct Window : sim::Device {
	const char *name() const override { return "ac97-codec"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		if (width != 2 || off % 2 != 0)
			return false;
		*val = codec.read((uint8_t)(off / 2));
		return true;
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		if (width != 2 || off % 2 != 0)
			return false;
		codec.write((uint8_t)(off / 2), (uint16_t)val);
		return true;
	}
	sim::Ac97Codec codec;
};

Window *w;

void
setup(sim::Machine &m)
{
	w = m.add_device<Window>(TAC97_BASE, TAC97_SIZE);
	m.test_hooks["ac97_id"] = [](int64_t v) -> int64_t {
		w->codec.vendor_id = (uint32_t)v;
		return 0;
	};
	m.test_hooks["ac97_caps"] = [](int64_t v) -> int64_t {
		w->codec.caps = (uint16_t)v;
		return 0;
	};
	m.test_hooks["ac97_ext_id"] = [](int64_t v) -> int64_t {
		w->codec.ext_id = (uint16_t)v;
		return 0;
	};
	m.test_hooks["ac97_ext_mid"] = [](int64_t v) -> int64_t {
		w->codec.ext_mid = (uint16_t)v;
		return 0;
	};
	m.test_hooks["ac97_master_bits"] = [](int64_t v) -> int64_t {
		w->codec.master_bits = (unsigned)v;
		return 0;
	};
	m.test_hooks["ac97_ready"] = [](int64_t v) -> int64_t {
		w->codec.ready = v != 0;
		return 0;
	};
	m.test_hooks["ac97_reg"] = [](int64_t r) -> int64_t {
		return r >= 0 && r < 0x80 ? w->codec.read((uint8_t)r) : -1;
	};
	m.test_hooks["ac97_reset"] = [](int64_t) -> int64_t {
		w->codec.reset();
		return 0;
	};
}

ktest_host::TestSetup ac97_setup(setup);

} // namespace
