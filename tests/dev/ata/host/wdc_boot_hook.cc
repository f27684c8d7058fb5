// The machine side of the generic controller tests: the DE2120 with a
// plain task-file controller added in a free spot of the register block,
// on a free main interrupt, with a small image behind it; hooks through
// which the kernel side reads the image and steers the disk.
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "sim/dev/taskfile_ctlr.h"
#include "sim/machine/machine.h"
#include "sim/soc/orion/orion.h"
#include "tests/runner/host/runner.h"
#include "tests/support/host/tsup_boot_watch.h"

void	wdc_boot_escape(const char *why);

namespace {

constexpr uint32_t kBase = 0xF10C0000;
constexpr unsigned kIrq = 26;	// the second channel's: 27
constexpr uint64_t kSectors = 16384;	// 8 MiB

ktest_host::TestSetup setup([](sim::Machine &m) {
	m.console_input_ended = true;
	m.on_console_wait_at_end = [] { wdc_boot_escape("halt"); };
	m.on_reset = [](uint32_t) { wdc_boot_escape("reset"); };
	tsup_boot_watch(m, wdc_boot_escape);
	char path[] = "/tmp/wdc_boot_XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0 || ftruncate(fd, (off_t)(kSectors * 512)) != 0)
		abort();
	close(fd);
	auto *tf = m.add_device<sim::TaskFileCtlr>(kBase, sim::TaskFileCtlr::kSize, m);
	std::string err;
	if (!tf->attach_disk(path, &err))
		abort();
	tf->irq = sim::orion::soc_of(m)->irq_line(kIrq);
	// A second channel of the same controller, with its own disk.
	char path2[] = "/tmp/wdc_boot_XXXXXX";
	fd = mkstemp(path2);
	if (fd < 0 || ftruncate(fd, (off_t)(kSectors * 512)) != 0)
		abort();
	close(fd);
	auto *tf2 = m.add_device<sim::TaskFileCtlr>(kBase + 0x20, sim::TaskFileCtlr::kSize, m);
	if (!tf2->attach_disk(path2, &err))
		abort();
	unlink(path2);
	tf2->irq = sim::orion::soc_of(m)->irq_line(kIrq + 1);
	int img = open(path, O_RDONLY);
	unlink(path);	// the model keeps it open
	m.test_hooks["img_byte"] = [img](int64_t off) -> int64_t {
		uint8_t b;
		return pread(img, &b, 1, (off_t)off) == 1 ? b : -1;
	};
	sim::AtaDisk *disk = tf->disk.get();
	m.test_hooks["tf_ncmds"] = [disk](int64_t) -> int64_t {
		return (int64_t)disk->last_cmds.size();
	};
	m.test_hooks["tf_cmd_at"] = [disk](int64_t i) -> int64_t {
		auto &c = disk->last_cmds;
		return (size_t)i < c.size() ? c[(size_t)i] : -1;
	};
	m.test_hooks["tf_bad"] = [disk](int64_t lba) -> int64_t {
		disk->bad[(uint64_t)lba] = 0x40;
		return 0;
	};
	m.test_hooks["tf_unbad"] = [disk](int64_t lba) -> int64_t {
		disk->bad.erase((uint64_t)lba);
		return 0;
	};
	m.test_hooks["tf_drop_irq"] = [disk](int64_t n) -> int64_t {
		disk->drop_intrq = (unsigned)n;
		return 0;
	};
	m.test_hooks["tf_interrupts"] = [tf](int64_t) -> int64_t {
		return (int64_t)tf->interrupts;
	};
	m.test_hooks["tf_now_ms"] = [&m](int64_t) -> int64_t {
		return (int64_t)(m.clock.now() / 1000000);
	};
});

} // namespace
