// PCI enumeration and configuration of 4 bridges and 64 functions behind
// the test host bridge, against as many raw configuration cycles run by a
// host loop on the same model: the kernel's share of the cost over the
// model's own.

#include <chrono>
#include <cstdio>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"
#include "sim/dev/pci/pci.h"
#include "sim/machine/machine.h"
#include "tests/dev/pci/pci_regs.h"

void pci_bench_boot(void);
long pci_bench_round(int buses);

using sim::pci::BarKind;
using sim::pci::PciBridge;
using sim::pci::PciFunction;
using sim::pci::PciHost;

int
main()
{
	sim::Machine &m = sim::machine_create(*sim::board_find("DE2120"));
	PciHost *host = m.add_device<PciHost>(TPCI_REGS, PciHost::REGS_SIZE, m);
	for (unsigned b = 0; b < 4; b++) {
		auto *br = host->root.make<PciBridge>(b + 1, 0);
		for (unsigned f = 0; f < 16; f++) {
			auto *fn = br->secondary.make<PciFunction>(f / 2, f % 2, 0x1234,
			    (uint16_t)(b * 16 + f), 0xff000000, f % 2 == 0 ? 0x80 : 0);
			fn->add_bar(0x10, BarKind::Mem32, 0x1000);
			fn->add_bar(0x14, BarKind::Io, 0x20);
		}
	}
	pci_bench_boot();

	long rounds = 0;
	const uint64_t c0 = host->cycles;
	auto t0 = std::chrono::steady_clock::now();
	double ours = 0;
	do {
		if (pci_bench_round(5) != 4 + 64) {
			std::printf("dev_pci configure and enumerate: the tree did not configure\n");
			return 1;
		}
		rounds++;
		ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	} while (ours < 0.6);
	const uint64_t cycles = host->cycles - c0;
	std::fprintf(stderr, "dev_pci: %ld rounds, %llu cycles, %.3f s\n", rounds,
	    (unsigned long long)cycles, ours);

	// The peer: configuration cycles, address then data, from a host loop
	// for as long a phase; its amount in rounds' worth of cycles.
	auto t1 = std::chrono::steady_clock::now();
	uint32_t v, sum = 0;
	uint64_t done = 0;
	double peer = 0;
	do {
		for (int k = 0; k < 4096; k++, done++) {
			const uint32_t dev = 1 + (uint32_t)(done & 3);
			(void)host->write(PciHost::CCAR, 4,
			    1u << (16 + dev) | dev << 11 | (uint32_t)(done & 0x3c));
			if (host->read(PciHost::CCDR, 4, &v))
				sum += v;
		}
		peer = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
	} while (peer < 0.6);
	std::fprintf(stderr, "dev_pci: host loop %llu cycles in %.3f s (sum %u)\n",
	    (unsigned long long)done, peer, sum);
	const double per_round = (double)cycles / (double)rounds;
	bench_timed("dev_pci configure and enumerate 4 bridges, 64 functions", (double)rounds, ours,
	    "raw cycles from a host loop", peer, "us/round", true, 1e6,
	    "the peer runs the same configuration cycles without the kernel's work between them",
	    (double)done / per_round);
	return 0;
}
