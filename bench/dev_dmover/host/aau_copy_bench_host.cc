// Virtual time per MiB of 1 MiB copies through the data mover on the
// accelerator model, against the kernel's memcpy of the same buffers in
// the same run; and both as wall-time rates.

#include <cstdio>
#include <string>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"
#include "sim/machine/machine.h"

const char *aau_bench_run(void);

namespace {

bench_phases phases;
constexpr int kPasses = 10240;
constexpr int kMemcpyPasses = 40960;
int64_t virtual_ns[2];

} // namespace

int
main()
{
	sim::BoardDesc b = *sim::board_find("IQ80321");
	sim::Machine &m = sim::machine_create(b);
	m.console_input_ended = true;
	m.test_hooks["bench_passes"] = [](int64_t) -> int64_t { return kPasses; };
	m.test_hooks["bench_memcpy_passes"] = [](int64_t) -> int64_t { return kMemcpyPasses; };
	m.test_hooks["bench_virtual_ns"] = [](int64_t v) -> int64_t {
		virtual_ns[(v >> 62) & 1] = v & ~((int64_t)1 << 62);
		return 0;
	};
	bench_phase_hooks(m.test_hooks, &phases);
	const char *end = aau_bench_run();
	if (std::string(end) != "done") {
		std::printf("aau_copy: %s\n", end);
		return 1;
	}
	const double s = bench_phase_seconds(&phases, 0), ms = bench_phase_seconds(&phases, 1);
	// The wall phases, checked before any line is written.
	bench_timed("aau_copy wall MiB/s of dmover copy through the accelerator model", kPasses, s,
	    "the kernel's memcpy", ms, "MiB/s", false, 1,
	    "the model copies with the host's memcpy behind its chain walk", kMemcpyPasses);
	// The kernel's memcpy runs natively and costs no virtual time: its
	// wall time per MiB stands for it. Virtual time is no host phase; the
	// wall phases were checked above.
	bench_line("aau_copy virtual ns per MiB of dmover copy through the accelerator model",
	    (double)virtual_ns[0] / kPasses, "the kernel's memcpy (wall ns per MiB)",
	    ms * 1e9 / kMemcpyPasses, "ns/MiB", true,
	    "memcpy takes no virtual time in the hosted kernel; its wall time stands in");
	return 0;
}
