// The machine side of the whole-boot ATAPI test: a CD drive model behind
// SATA port 0 whose medium is a pattern image, that refuses PIO mode 4 and
// offers 4 bytes more than each data chunk carries; hooks to read the
// image past the model and to see its packets.
#include <cstdlib>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include "sim/dev/atapi_drive.h"
#include "sim/machine/machine.h"
#include "sim/soc/orion/sata.h"
#include "sys/hw.h"
#include "tests/runner/host/runner.h"
#include "tests/support/host/tsup_boot_watch.h"

void	atapi_boot_escape(const char *why);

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
	m.on_console_wait_at_end = [] { atapi_boot_escape("halt"); };
	m.on_reset = [](uint32_t) { atapi_boot_escape("reset"); };
	tsup_boot_watch(m, atapi_boot_escape);
	char path[] = "/tmp/atapi_boot_XXXXXX";
	int fd = mkstemp(path);
	std::vector<uint8_t> img(64 * 2048);
	for (size_t i = 0; i < img.size(); i++)
		img[i] = (uint8_t)(i * 7 + (i >> 11));
	if (fd < 0 || write(fd, img.data(), img.size()) != (ssize_t)img.size())
		abort();
	close(fd);
	std::string err;
	sim::orion::SataHc *hc = hc_of(m);
	if (hc == nullptr || !hc->attach_disk(0, std::string("atapi:") + path, &err))
		abort();
	unlink(path);	// the model keeps it open
	auto *drive = static_cast<sim::AtapiDrive *>(hc->ports[0].disk.get());
	drive->pio_accept = 3;
	drive->excess = 4;
	m.test_hooks["img_byte"] = [img](int64_t off) -> int64_t {
		return (size_t)off < img.size() ? img[(size_t)off] : -1;
	};
	m.test_hooks["atapi_packets"] = [drive](int64_t) -> int64_t {
		return (int64_t)drive->packets.size();
	};
});

} // namespace
