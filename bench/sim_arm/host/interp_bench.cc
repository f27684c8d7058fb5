// Instructions per second of the core model's interpreter on a
// compute-bound ARM program, against qemu-arm running the same program (its
// Linux build) in the same run. The instruction count is ours for both:
// the two builds differ only in their few system-call instructions. The
// program runs long enough under qemu-arm that its start-up, measured on
// the same program's short build, is a small part; the mix printed is that
// short build's, the same loop counted instruction by instruction.

#include <chrono>
#include <cstdio>
#include <string>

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
	printf("  instruction mix (%llu instructions of the same loop):\n",
	    (unsigned long long)r.insns);
	for (uint32_t k = 0; k < sim::arm::IC_SLOTS; k++) {
		if (mix[k] != 0)
			printf("    %-26s %5.1f%%\n", sim::arm::insn_class_name(k),
			    100.0 * (double)mix[k] / (double)r.insns);
	}
}

} // namespace

int
main()
{
	std::string dir = ZORVEX_USERPROG_DIR;
	auto t0 = std::chrono::steady_clock::now();
	armtest::RunResult ours = armtest::run_program(dir + "/compute.zorvex.elf");
	double ours_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	if (!ours.error.empty() || ours.status != 0) {
		fprintf(stderr, "bench_sim_arm: our run failed: %s\n", ours.error.c_str());
		return 1;
	}
	std::string ref, short_ref;
	double ref_s, short_s;
	if (!armtest::run_qemu(dir + "/compute.linux.elf", &ref, &ref_s) ||
	    !armtest::run_qemu(dir + "/compute_mix.linux.elf", &short_ref, &short_s)) {
		fprintf(stderr, "bench_sim_arm: qemu-arm missing or failed\n");
		return 1;
	}
	if (ref != ours.out) {
		fprintf(stderr, "bench_sim_arm: results differ: ours %s qemu %s\n", ours.out.c_str(),
		    ref.c_str());
		return 1;
	}
	double ours_rate = ours.insns / ours_s, ref_rate = ours.insns / ref_s;
	printf("arm interpreter: %llu instructions\n", (unsigned long long)ours.insns);
	printf("  zorvex core  %8.1f M instructions/s (%.3f s)\n", ours_rate / 1e6, ours_s);
	printf("  qemu-arm     %8.1f M instructions/s (%.3f s; start-up and the short run %.1f%% of it)\n",
	    ref_rate / 1e6, ref_s, 100.0 * short_s / ref_s);
	printf("  ratio        %8.3f (ours / qemu-arm)\n", ours_rate / ref_rate);
	print_mix(dir + "/compute_mix.zorvex.elf");
	return 0;
}
