// MB/s of wall time for sequential 64 KiB reads of one 64 MiB image: wd on
// each PCI IDE and SATA chip model (the Acard's channel by Ultra-DMA)
// against wd0 on the DE2120's SATA controller over the same file, one
// boot a chip (the board's two PCI interrupt lines are not shared), all
// in the same run.

#include <cstdio>
#include <string>
#include <sys/wait.h>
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

struct Chip {
	const char *name;	// for pciide_chip_config; empty: the Acard
	const char *what;
};
const Chip kChips[] = {
	{"", "acardide (Ultra-DMA)"},
	{"cmd0649", "cmdide (CMD PCI0649)"},
	{"hpt370", "hptide (HPT370)"},
	{"pdc20267", "pdcide (Ultra100)"},
	{"sii3112", "satalink (SiI3112)"},
	{"art31244", "artsata (31244)"},
	{"pdc20318", "pdcsata (PDC20318)"},
	{"sii3114", "satalink (SiI3114)"},
};
constexpr size_t kSize = 64u << 20;
constexpr int kPasses = 96;	// over the image, for phases of 0.5 s at least

bench_phases phases;

// One boot with CHIP at PCI device 1: the seconds of its phase and of the
// SATA wd0's, or false with the reason printed.
bool
run_chip(const Chip &chip, const char *path, double secs[2])
{
	sim::pci::PciIdeConfig cfg;
	bool sata = false;
	if (*chip.name != '\0' && !sim::pci::pciide_chip_config(chip.name, &cfg, &sata))
		return false;
	sim::BoardDesc b = *sim::board_find("DE2120");
	b.disks = {path};
	sim::Machine &m = sim::machine_create(b);
	m.console_input_ended = true;
	m.on_console_wait_at_end = [] { pciide_boot_escape("halt"); };
	m.on_reset = [](uint32_t) { pciide_boot_escape("reset"); };
	auto *host = m.add_device<sim::pci::PciHost>(TIDE_REGS, sim::pci::PciHost::REGS_SIZE, m);
	host->map_window(true, TIDE_IO_WINDOW, TIDE_IO_SIZE, 0);
	host->map_window(false, TIDE_MEM_WINDOW, TIDE_MEM_SIZE, TIDE_MEM_PCI);
	host->set_inbound(0, m.ram.base(), m.ram.size());
	auto line = sim::orion::soc_of(m)->irq_line(TIDE_IRQ);
	host->route_pin = [line](unsigned, unsigned, bool level) { line(level); };
	sim::pci::PciIde *ide = sim::pci::add_pciide(m, *host, host->root, 1, cfg);
	std::string err;
	if (!ide->attach_disk(0, 0, path, &err)) {
		std::printf("pciide_read: %s\n", err.c_str());
		return false;
	}
	m.test_hooks["bench_passes"] = [](int64_t) -> int64_t { return kPasses; };
	bench_phase_hooks(m.test_hooks, &phases);
	int64_t errors = 0;
	const char *end = pciide_bench_run(&errors);
	if (errors != 0 || std::string(end) != "done") {
		std::printf("pciide_read: %s: %s, %lld errors\n", chip.what, end, (long long)errors);
		return false;
	}
	secs[0] = bench_phase_seconds(&phases, 0);
	secs[1] = bench_phase_seconds(&phases, 1);
	return true;
}

} // namespace

int
main()
{
	char path[] = "/tmp/pciide_bench_XXXXXX";
	if (!bench_random_image(path, kSize))
		return 1;
	const double mb = kPasses * (double)kSize / 1e6;
	int status = 0;
	for (const Chip &chip : kChips) {
		// A machine a process: each boot in a child of its own.
		int fd[2];
		if (pipe(fd) != 0)
			return 1;
		// Else the child writes our unflushed lines again.
		std::fflush(stdout);
		const pid_t pid = fork();
		if (pid == 0) {
			close(fd[0]);
			double secs[2] = {0, 0};
			const bool ok = run_chip(chip, path, secs);
			std::fflush(stdout);
			const bool sent = write(fd[1], secs, sizeof(secs)) == (ssize_t)sizeof(secs);
			_exit(ok && sent ? 0 : 1);
		}
		close(fd[1]);
		double secs[2] = {0, 0};
		const bool got = pid > 0 && read(fd[0], secs, sizeof(secs)) == (ssize_t)sizeof(secs);
		close(fd[0]);
		int st = 1;
		if (pid > 0)
			waitpid(pid, &st, 0);
		if (!got || st != 0) {
			status = 1;
			continue;
		}
		const std::string what = std::string("pciide_read sequential 64 KiB reads of 64 MiB "
		    "through wd on ") + chip.what;
		bench_timed(what.c_str(), mb, secs[0], "wd0 on the SATA model, same image", secs[1],
		    "MB/s");
	}
	unlink(path);
	return status;
}
