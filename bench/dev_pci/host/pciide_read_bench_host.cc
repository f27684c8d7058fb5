// MB/s of wall time for sequential 64 KiB reads of one 64 MiB image: wd on
// the Acard model's channel by Ultra-DMA against wd0 on the SATA model,
// both in the same run over the same file.

#include <cstdio>
#include <string>
#include <unistd.h>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"
#include "sim/dev/pci/pci.h"
#include "sim/dev/pci/pciide.h"
#include "sim/machine/machine.h"
#include "sim/soc/orion/orion.h"
#include "tests/dev/pci/pciide/pciide_regs.h"

const char *pciide_bench_run(int64_t *errors);

// The kernel side's way out from the machine's halt or reset.
void	pciide_boot_escape(const char *why);

namespace {

bench_phases phases;
constexpr int kPasses = 24;	// over the image, for a phase of 200 ms at least

} // namespace

int
main()
{
	constexpr size_t kSize = 64u << 20;
	char path[] = "/tmp/pciide_bench_XXXXXX";
	if (!bench_random_image(path, kSize))
		return 1;
	sim::BoardDesc b = *sim::board_find("DE2120");
	b.disks = {path};
	sim::Machine &m = sim::machine_create(b);
	m.console_input_ended = true;
	m.on_console_wait_at_end = [] { pciide_boot_escape("halt"); };
	m.on_reset = [](uint32_t) { pciide_boot_escape("reset"); };
	auto *host = m.add_device<sim::pci::PciHost>(TIDE_REGS, sim::pci::PciHost::REGS_SIZE, m);
	host->map_window(true, TIDE_IO_WINDOW, TIDE_IO_SIZE, 0);
	host->set_inbound(0, m.ram.base(), m.ram.size());
	auto line = sim::orion::soc_of(m)->irq_line(TIDE_IRQ);
	host->route_pin = [line](unsigned, unsigned, bool level) { line(level); };
	sim::pci::PciIde *ide = sim::pci::add_pciide(m, *host, host->root, 1);
	std::string err;
	if (!ide->attach_disk(0, 0, path, &err)) {
		std::printf("pciide_read: %s\n", err.c_str());
		return 1;
	}
	m.test_hooks["bench_passes"] = [](int64_t) -> int64_t { return kPasses; };
	bench_phase_hooks(m.test_hooks, &phases);
	int64_t errors = 0;
	const char *end = pciide_bench_run(&errors);
	unlink(path);
	const double ours = bench_phase_seconds(&phases, 0), sata = bench_phase_seconds(&phases, 1);
	if (errors != 0 || std::string(end) != "done") {
		std::printf("pciide_read: %s, %lld errors\n", end, (long long)errors);
		return 1;
	}
	if (ours < kBenchMinPhase || sata < kBenchMinPhase) {
		std::printf("pciide_read: phases of %.3f and %.3f s, under %.1f s\n", ours, sata,
		    kBenchMinPhase);
		return 1;
	}
	const double mb = kPasses * (double)kSize / 1e6;
	bench_line("pciide_read sequential 64 KiB reads of 64 MiB through wd on acardide (Ultra-DMA)",
	    mb / ours, "wd0 on the SATA model, same image", mb / sata, "MB/s", false, nullptr);
	return 0;
}
