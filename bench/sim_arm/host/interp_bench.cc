// Instructions per second of the core model's interpreter on a
// compute-bound ARM program, against qemu-arm running the same program (its
// Linux build) in the same run. The instruction count is ours for both:
// the two builds differ only in their few system-call instructions.

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/sim/arm/host/userspace.h"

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
	std::string ref;
	double ref_s;
	if (!armtest::run_qemu(dir + "/compute.linux.elf", &ref, &ref_s)) {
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
	printf("  qemu-arm     %8.1f M instructions/s (%.3f s)\n", ref_rate / 1e6, ref_s);
	printf("  ratio        %8.3f (ours / qemu-arm)\n", ours_rate / ref_rate);
	return 0;
}
