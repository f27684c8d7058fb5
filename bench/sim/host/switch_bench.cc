// A process switch as the pmap makes it (domain register, table base,
// whole TLB invalidate) with few and with many kernel pages mirrored: a
// TLB's cost does not grow with what it has held.

#include <chrono>
#include <cstdio>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"
#include "sim/machine/machine.h"
#include "sim/machine/mirror.h"
#include "sys/hw.h"

namespace {

constexpr uint32_t kL1a = 0x4000, kL1b = 0x8000;	// two processes' tables
constexpr uint32_t kBase = 0xC1000000u;

void
set_l1(uint32_t table, uint32_t va, uint32_t desc)
{
	hw_phys_write(table + (va >> 20) * 4, &desc, 4);
}

// Seconds for ROUNDS switches with PAGES kernel pages mirrored, or -1.
double
switch_seconds(uint32_t pages, long rounds)
{
	sim::Machine &m = sim::machine_create(*sim::board_find("DE2120"));
	// Kernel sections, the same in both tables, all onto one megabyte.
	for (uint32_t s = 0; s < (pages + 255) / 256; s++)
		for (uint32_t t : {kL1a, kL1b})
			set_l1(t, kBase + (s << 20), 0x00200000u | (1u << 10) | 0x2);
	hw_cp15_write(3, 0, 0, 0, 0x1);
	hw_cp15_write(2, 0, 0, 0, kL1a);
	hw_cp15_write(1, 0, 0, 0, hw_cp15_read(1, 0, 0, 0) | 1);
	for (uint32_t p = 0; p < pages; p++)
		(void)*(volatile uint32_t *)(uintptr_t)(kBase + (p << 12));
	if (m.mirror().entries() != pages) {
		fprintf(stderr, "switch_bench: %u pages mirrored, not %u\n", m.mirror().entries(), pages);
		return -1;
	}
	auto t0 = std::chrono::steady_clock::now();
	for (long i = 0; i < rounds; i++) {
		// Kernel domain 0, the process's own domain 1 or 2.
		hw_cp15_write(3, 0, 0, 0, 0x1 | (1u << (2 + 2 * (i & 1))));
		hw_cp15_write(2, 0, 0, 0, (i & 1) ? kL1b : kL1a);
		hw_cp15_write(8, 0, 7, 0, 0);
		// The process touches a few kernel pages before the next, the
		// same ones whatever else is mirrored.
		for (uint32_t p = 0; p < 8; p++)
			(void)*(volatile uint32_t *)(uintptr_t)(kBase + ((p * 37 % 100) << 12));
	}
	double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	if (m.mirror().entries() != pages)
		fprintf(stderr, "switch_bench: pages were lost: %u of %u\n", m.mirror().entries(), pages);
	sim::machine_destroy();
	return s;
}

} // namespace

int
main()
{
	// Enough for a phase of over half a second with few pages.
	constexpr long kRounds = 20000000;
	double few = switch_seconds(100, kRounds);
	double many = switch_seconds(10000, kRounds);
	if (few < 0 || many < 0)
		return 1;
	bench_timed("sim_switch process switch, 10000 kernel pages mirrored", (double)kRounds, many,
	    "100 mirrored", few, "us/switch", true, 1e6,
	    "the same switch with fewer pages: the cost must not grow with them");
	return 0;
}
