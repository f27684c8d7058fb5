// Instructions per second of the core model's interpreter on a
// compute-bound ARM program, against qemu-arm running the same program (its
// Linux build) in the same run. The instruction count is ours for both:
// the two builds differ only in their few system-call instructions. The
// program runs long enough under qemu-arm that its start-up, measured on
// the same program's short build, is a small part; the mix printed is that
// short build's, the same loop counted instruction by instruction.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/host/benchlib.h"
#include "sim/arm/mix.h"
#include "tests/sim/arm/host/userspace.h"

namespace {

void
print_mix(const std::string &elf)
{
	uint64_t mix[sim::arm::IC_SLOTS] = {};
	armtest::RunResult r = armtest::run_program(elf, mix);
	if (!r.error.empty() || r.insns == 0) {
		fprintf(stderr, "bench_sim_arm: mix run failed: %s\n", r.error.c_str());
		return;
	}
	fprintf(stderr, "  instruction mix (%llu instructions of the same loop):\n",
	    (unsigned long long)r.insns);
	for (uint32_t k = 0; k < sim::arm::IC_SLOTS; k++) {
		if (mix[k] != 0)
			fprintf(stderr, "    %-26s %5.1f%%\n", sim::arm::insn_class_name(k),
			    100.0 * (double)mix[k] / (double)r.insns);
	}
}

} // namespace

int
main()
{
	std::string dir = ZORVEX_USERPROG_DIR;
	// The machine is shared with other work: the two take turns, twice,
	// and each keeps its faster run.
	armtest::RunResult ours;
	std::string ref, short_ref;
	double ours_s = 0, ref_s = 0, short_s = 0;
	for (int trial = 0; trial < 2; trial++) {
		auto t0 = std::chrono::steady_clock::now();
		ours = armtest::run_program(dir + "/compute.zorvex.elf");
		double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		if (!ours.error.empty() || ours.status != 0) {
			fprintf(stderr, "bench_sim_arm: our run failed: %s\n", ours.error.c_str());
			return 1;
		}
		double r;
		if (!armtest::run_qemu(dir + "/compute.linux.elf", &ref, &r)) {
			fprintf(stderr, "bench_sim_arm: qemu-arm missing or failed\n");
			return 1;
		}
		ours_s = trial == 0 ? s : std::min(ours_s, s);
		ref_s = trial == 0 ? r : std::min(ref_s, r);
	}
	if (!armtest::run_qemu(dir + "/compute_mix.linux.elf", &short_ref, &short_s)) {
		fprintf(stderr, "bench_sim_arm: qemu-arm missing or failed\n");
		return 1;
	}
	if (ref != ours.out) {
		fprintf(stderr, "bench_sim_arm: results differ: ours %s qemu %s\n", ours.out.c_str(),
		    ref.c_str());
		return 1;
	}
	fprintf(stderr, "sim_arm: qemu-arm's start-up and the short run %.1f%% of its time\n",
	    100.0 * short_s / ref_s);
	bench_timed("sim_arm one tight loop", ours.insns / 1e6, ours_s, "qemu-arm", ref_s,
	    "M instructions/s");
	print_mix(dir + "/compute_mix.zorvex.elf");
	return 0;
}
