// The PXA2x0 DMA controller's "copy" of 1 MiB (descriptor chains the
// model moves in RAM) against the kernel's memcpy of the same buffer, in
// host time per MiB; the controller's virtual time per MiB is the model's
// rate and goes in the note.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/host/benchlib.h"
#include "sim/arm/core.h"
#include "sim/machine/machine.h"
#include "sim/soc/pxa2x0/pxa2x0.h"

void dma_bench_boot(void);
uint64_t dma_bench_copy(long n);
uint64_t dma_bench_memcpy(long n);

namespace {

double
since(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Rounds of CHUNK copies until a phase has passed.
long
run_for(uint64_t (*fn)(long), long chunk, double *seconds, uint64_t *virt)
{
	long n = 0;
	*virt = 0;
	auto t0 = std::chrono::steady_clock::now();
	do {
		*virt += fn(chunk);
		n += chunk;
	} while (since(t0) < 0.5);
	*seconds = since(t0);
	return n;
}

sim::BoardDesc
board()
{
	sim::BoardDesc b;
	b.name = "pxa2x0-bench";
	b.ram_base = 0;
	b.ram_size = 16u << 20;
	b.cpu_hz = 398131200;
	b.attach_devices = [](sim::Machine &m) {
		sim::arm::core_install(m, sim::arm::xscale_config(0x69052d06));
		auto soc = std::make_unique<sim::pxa2x0::Soc>(m);
		soc->attach();
		m.devices.push_back(std::move(soc));
	};
	return b;
}

} // namespace

int
main()
{
	sim::machine_create(board());
	dma_bench_boot();
	double ds = 0, ms = 0;
	uint64_t dv = 0, mv = 0;
	const long d = run_for(dma_bench_copy, 4, &ds, &dv);
	const long m = run_for(dma_bench_memcpy, 16, &ms, &mv);
	char note[160];
	std::snprintf(note, sizeof(note),
	    "the controller's copy takes %.0f us of virtual time per MiB on the model, memcpy none",
	    (double)dv / 1000.0 / (double)d);
	bench_timed("pxadmac copy of 1 MiB", (double)d, ds, "kernel memcpy", ms, "us/MiB", true,
	    1e6, note, (double)m);
	return 0;
}
