// The host side of the NCR 53C9x harness: the chip model in a window of
// the test machine, a disk image of the bus model behind it.

#include "tests/dev/ic/ncr53c9x/ncr_model.h"
#include "tests/runner/host/runner.h"
#include "sim/dev/scsi/ncr53c9x_chip.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// The chip is built on a reference to bus, so bus must stay declared before it: members are
// constructed in order and destroyed in reverse.
struct NcrWindow : sim::Device {
	NcrWindow(sim::Machine &m) : chip(m, bus) {}
	~NcrWindow() override
	{
		if (!image.empty())
			std::filesystem::remove(image);
	}
	const char *name() const override { return "ncr53c9x"; }
	bool read(uint32_t off, uint32_t, uint32_t *val) override
	{
		*val = chip.read(off & 15);
		return true;
	}
	bool write(uint32_t off, uint32_t, uint32_t val) override
	{
		chip.write(off & 15, (uint8_t)val);
		return true;
	}
	sim::scsi::Bus bus;
	sim::scsi::Ncr53c9xChip chip;
	std::string image;
};

NcrWindow *win;

// The operation is in the upper 32 bits of arg and its operand in the lower 32. An unknown
// operation returns -1.
int64_t
hook(int64_t arg)
{
	const int64_t op = arg >> 32;
	const uint32_t v = (uint32_t)arg;
	// Looked up before the switch; the cases that use t need NCR_MODEL_DISK to have succeeded in
	// an earlier call.
	sim::scsi::Target *t = win->bus.targets[0].get();
	switch (op) {
	case NCR_MODEL_DISK: {
		// The process id keeps test processes running at once off each other's image.
		win->image = (std::filesystem::temp_directory_path() /
		    ("ncr53c9x_test." + std::to_string(getpid()))).string();
		// The temporary stream creates or empties the file, which must exist before it can be
		// resized; the comma then yields the path. The result is 32768 bytes of zeros.
		std::filesystem::resize_file(
		    (std::ofstream(win->image), win->image), 64 * 512);
		std::string err;
		return sim::scsi::add_disk(win->bus, 0, win->image, &err) != nullptr ? 0 : 1;
	}
	case NCR_MODEL_MAX_OFFSET: t->max_offset = (uint8_t)v; return 0;
	case NCR_MODEL_REJECT_SDTR: t->sdtr_answer = sim::scsi::Answer::Reject; return 0;
	case NCR_MODEL_PERIOD_REG: return win->chip.period_reg;
	case NCR_MODEL_OFFSET_REG: return win->chip.offset_reg;
	case NCR_MODEL_BUS_RESETS: return (int64_t)win->chip.bus_resets;
	case NCR_MODEL_RESET_BY_OTHER: win->chip.reset_by_other(); return 0;
	case NCR_MODEL_STATUS_ALONE: win->chip.status_alone = v != 0; return 0;
	default: return -1;
	}
}

void
setup(sim::Machine &m)
{
	// Sets win before the hook is registered, since hook uses it unchecked.
	win = m.add_device<NcrWindow>(NCR_MODEL_BASE, 0x10, m);
	m.test_hooks["ncr_model"] = hook;
}

ktest_host::TestSetup ncr_setup(setup);

} // namespace
