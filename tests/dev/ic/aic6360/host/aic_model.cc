// The host side of the AIC-6360 tests: the chip model in a window of the
// test machine, a disk image of the bus model behind it.

#include "tests/dev/ic/aic6360/aic_model.h"
#include "tests/runner/host/runner.h"
#include "sim/dev/scsi/aic6360_chip.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

struct AicWindow : sim::Device {
	AicWindow(sim::Machine &m) : chip(m, bus) {}
	const char *name() const override { return "aic6360"; }
	// The low five bits of the offset pick the register, which fits the 0x20 bytes that setup
	// maps.
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		*val = chip.read(off & 31, width);
		return true;
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		chip.write(off & 31, val, width);
		return true;
	}
	// Declared before chip because members are built in that order, and chip's constructor is
	// handed the bus.
	sim::scsi::Bus bus;
	sim::scsi::Aic6360Chip chip;
	std::string image;
	// The image name stays empty unless AIC_MODEL_DISK was asked, so there may be no file to
	// remove.
	~AicWindow() override
	{
		if (!image.empty())
			std::filesystem::remove(image);
	}
};

// Set by setup; hook uses it unchecked, so the device must be added before a hook call.
AicWindow *win;

int64_t
hook(int64_t arg)
{
	// Undoes aic_model_op: 0x900000002 gives op 9 and v 2.
	const int64_t op = arg >> 32;
	const uint32_t v = (uint32_t)arg;
	auto &c = win->chip;
	switch (op) {
	case AIC_MODEL_DISK: {
		win->image = (std::filesystem::temp_directory_path() /
		    ("aic6360_test." + std::to_string(getpid()))).string();
		{
			// The inner scope closes the stream, so the whole image is written out before add_disk
			// gets its path.
			std::ofstream o(win->image, std::ios::binary);
			// The pattern repeats after 256 bytes, so all blocks hold the same data.
			for (uint32_t i = 0; i < AIC_MODEL_BLOCKS * 512; i++)
				o.put((char)((i * 7 + 3) & 0xff));
		}
		std::string err;
		return sim::scsi::add_disk(win->bus, 0, win->image, &err) != nullptr ? 0 : 1;
	}
	case AIC_MODEL_DISCONNECT_AT: c.disconnect_at = v; return 0;
	// An extended message of three bytes: SDTR, period factor 25 (100 ns in 4 ns units), offset 8.
	case AIC_MODEL_SDTR: c.extra_msgin = {0x01, 0x03, 0x01, 25, 8}; return 0;
	// An IDENTIFY has bit 7 set, which 0x08 lacks.
	case AIC_MODEL_NOIDENT: c.resel_first_byte = 0x08; return 0;
	case AIC_MODEL_RESELECTIONS: return (int64_t)c.reselections;
	case AIC_MODEL_REJECTS: {
		int64_t n = 0;
		for (const auto &m : c.msgout)
			n += m.size() == 1 && m[0] == 0x07;
		return n;
	}
	case AIC_MODEL_RATE: return c.rate_reg;
	case AIC_MODEL_DEV_RESETS: {
		int64_t n = 0;
		for (const auto &m : c.msgout)
			for (uint8_t b : m)
				n += b == 0x0c;
		return n;
	}
	// Counts across phase borders: after phases of one and two bytes, v = 2 is the second phase's
	// last byte.
	case AIC_MODEL_MSGOUT_BYTE: {
		uint32_t i = 0;
		for (const auto &m : c.msgout)
			for (uint8_t b : m)
				if (i++ == v)
					return b;
		return -1;
	}
	case AIC_MODEL_MSGOUTS: return (int64_t)c.msgout.size();
	case AIC_MODEL_MSGIN_CLEAR: c.extra_msgin.clear(); return 0;
	case AIC_MODEL_MSGIN_ADD: c.extra_msgin.push_back((uint8_t)v); return 0;
	case AIC_MODEL_TWO_BITS: c.resel_two_bits = v != 0; return 0;
	case AIC_MODEL_SEL_TIMEOUTS: return (int64_t)c.sel_timeouts;
	case AIC_MODEL_BUS_RESETS: return (int64_t)c.bus_resets;
	default: return -1;
	}
}

void
setup(sim::Machine &m)
{
	win = m.add_device<AicWindow>(AIC_MODEL_BASE, 0x20, m);
	m.test_hooks["aic_model"] = hook;
}

ktest_host::TestSetup aic_setup(setup);

} // namespace
