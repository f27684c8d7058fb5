// The machine side of the whole-boot disk tests: a sparse image beyond
// 28-bit addressing behind SATA port 0, hooks through which the kernel side
// reads and steers the model, and the way back to the test body.
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "sim/machine/machine.h"
#include "sim/soc/orion/sata.h"
#include "sys/hw.h"
#include "tests/runner/host/runner.h"
#include "tests/support/host/tsup_boot_watch.h"

void	wd_boot_escape(const char *why);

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
	m.on_console_wait_at_end = [] { wd_boot_escape("halt"); };
	m.on_reset = [](uint32_t) { wd_boot_escape("reset"); };
	tsup_boot_watch(m, wd_boot_escape);
	char path[] = "/tmp/wd_boot_XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0 || ftruncate(fd, (off_t)(((1ull << 28) + 64) * 512)) != 0)
		abort();
	close(fd);
	std::string err;
	sim::orion::SataHc *hc = hc_of(m);
	if (hc == nullptr || !hc->attach_disk(0, path, &err))
		abort();
	// The image as the host sees it, read past the model.
	int img = open(path, O_RDONLY);
	unlink(path);	// the model keeps it open
	m.test_hooks["img_byte"] = [img](int64_t off) -> int64_t {
		uint8_t b;
		return pread(img, &b, 1, (off_t)off) == 1 ? b : -1;
	};
	auto *port = &hc->ports[0];
	m.test_hooks["sata_last_cmd"] = [port](int64_t) -> int64_t {
		auto &c = port->disk->last_cmds;
		return c.empty() ? -1 : c.back();
	};
	m.test_hooks["sata_ncmds"] = [port](int64_t) -> int64_t {
		return (int64_t)port->disk->last_cmds.size();
	};
	m.test_hooks["sata_cmd_at"] = [port](int64_t i) -> int64_t {
		auto &c = port->disk->last_cmds;
		return (size_t)i < c.size() ? c[(size_t)i] : -1;
	};
	m.test_hooks["sata_dma_count"] = [port](int64_t back) -> int64_t {
		auto &c = port->disk->last_counts;
		return (size_t)back < c.size() ? c[c.size() - 1 - (size_t)back] : -1;
	};
	m.test_hooks["sata_unbad"] = [port](int64_t lba) -> int64_t {
		port->disk->bad.erase((uint64_t)lba);
		return 0;
	};
	m.test_hooks["sata_bad_as"] = [port](int64_t v) -> int64_t {
		// The sector in the low 40 bits, the error register above.
		port->disk->bad[(uint64_t)(v & 0xffffffffffll)] = (uint8_t)(v >> 40);
		return 0;
	};
	m.test_hooks["sata_lose"] = [port](int64_t n) -> int64_t {
		port->lose = (unsigned)n;
		return 0;
	};
	m.test_hooks["sata_bad"] = [port](int64_t lba) -> int64_t {
		port->disk->bad[(uint64_t)lba] = 0x40;
		return 0;
	};
	m.test_hooks["sata_tag"] = [port](int64_t back) -> int64_t {
		auto &t = port->tags;
		return (size_t)back < t.size() ? t[t.size() - 1 - (size_t)back] : -1;
	};
	m.test_hooks["sata_flushes"] = [port](int64_t) -> int64_t {
		return (int64_t)port->disk->flushes;
	};
	m.test_hooks["sata_now_ms"] = [&m](int64_t) -> int64_t {
		return (int64_t)(m.clock.now() / 1000000);
	};
});

} // namespace
