// The machine side of the whole-boot ATAPI tape test: a tape drive model
// behind SATA port 0, and hooks to see its tape and to stop its seek
// complete.
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "sim/dev/atapi_drive.h"
#include "sim/machine/machine.h"
#include "sim/soc/orion/sata.h"
#include "sys/hw.h"
#include "tests/runner/host/runner.h"
#include "tests/support/host/tsup_boot_watch.h"

// Prepares the simulated machine before boot: a temporary file becomes an ATAPI drive on port 0 of
// the first SATA controller, switched to tape mode. Halt, reset and the boot watch all end in the
// escape function declared here. The named hooks then let the test read the recorded tape items
// and change the drive's behaviour through one shared drive pointer.
void	atapi_tape_escape(const char *why);

namespace {

sim::orion::SataHc *
hc_of(sim::Machine &m)
{
	for (auto &d : m.devices)
		if (auto *h = dynamic_cast<sim::orion::SataHc *>(d.get()))
			return h;
	return nullptr;
}

ktest_host::TestSetup setup([](sim::Machine &m) {
	m.console_input_ended = true;
	m.on_console_wait_at_end = [] { atapi_tape_escape("halt"); };
	m.on_reset = [](uint32_t) { atapi_tape_escape("reset"); };
	tsup_boot_watch(m, atapi_tape_escape, 900);
	// mkstemp fills in the X's in place, so this must be a writable array.
	char path[] = "/tmp/atapi_tape_XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0 || ftruncate(fd, 4096) != 0)
		abort();
	close(fd);
	std::string err;
	sim::orion::SataHc *hc = hc_of(m);
	if (hc == nullptr || !hc->attach_disk(0, std::string("atapi:") + path, &err))
		abort();
	// Must follow attach_disk, which is given the file by name.
	unlink(path);
	// The cast is unchecked and relies on the "atapi:" prefix above. The hooks keep this raw
	// pointer, so the disk must stay on the port while they can run.
	auto *drive = static_cast<sim::AtapiDrive *>(hc->ports[0].disk.get());
	drive->tape = true;
	m.test_hooks["tape_items"] = [drive](int64_t) -> int64_t {
		return (int64_t)drive->tape_items.size();
	};
	m.test_hooks["tape_filemark"] = [drive](int64_t i) -> int64_t {
		// A negative index turns into a huge size_t and so also gives -1.
		return (size_t)i < drive->tape_items.size() ? drive->tape_items[(size_t)i].filemark : -1;
	};
	m.test_hooks["tape_byte"] = [drive](int64_t v) -> int64_t {
		// Item in the high bits, offset in the low 16.
		size_t i = (size_t)(v >> 16), off = (size_t)(v & 0xffff);
		if (i >= drive->tape_items.size() || off >= drive->tape_items[i].data.size())
			return -1;
		return drive->tape_items[i].data[off];
	};
	m.test_hooks["tape_write_excess"] = [drive](int64_t n) -> int64_t {
		drive->out_excess = (unsigned)n;
		return 0;
	};
	m.test_hooks["tape_pad_bytes"] = [drive](int64_t) -> int64_t {
		return (int64_t)drive->out_pad_bytes;
	};
	m.test_hooks["tape_pad_nonzero"] = [drive](int64_t) -> int64_t {
		return (int64_t)drive->out_pad_nonzero;
	};
	m.test_hooks["tape_pos"] = [drive](int64_t) -> int64_t { return (int64_t)drive->tape_pos; };
	m.test_hooks["tape_never_dsc"] = [drive](int64_t on) -> int64_t {
		drive->never_dsc = on != 0;
		return 0;
	};
});

} // namespace
