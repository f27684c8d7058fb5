// User-mode instructions per second of the core model on each core
// configuration, against the ARM926 in the same run: the compute-bound
// program built for ARMv4, so that every core runs the same instructions.
// The cores differ in their decoders' level checks (paid once a page) and
// their coprocessor 15 profiles (not reached in user mode); a ratio away
// from 1 shows a cost where there should be none.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/host/benchlib.h"
#include "tests/sim/arm/host/userspace.h"

namespace {

struct CoreRow {
	const char *name;
	const sim::arm::CoreConfig *core;
};

const CoreRow kRows[] = {
	{"ARM920T", &sim::arm::kArm920t},
	{"FA526", &sim::arm::kFa526},
	{"SA-110", &sim::arm::kSa110},
	{"IXP1200", &sim::arm::kIxp1200},
	{"ARM1022E", &sim::arm::kArm1022},
	{"Sheeva", &sim::arm::kSheeva},
	{"ARM1136", &sim::arm::kArm1136},
	{"i80200", &sim::arm::kI80200},
	{"ARM1176", &sim::arm::kArm1176},
};

// The faster of two runs; false when the program failed.
bool
timed_run(const std::string &elf, const sim::arm::CoreConfig *core, double *secs,
    armtest::RunResult *res)
{
	for (int trial = 0; trial < 2; trial++) {
		auto t0 = std::chrono::steady_clock::now();
		*res = armtest::run_program(elf, nullptr, core);
		double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		if (!res->error.empty() || res->status != 0) {
			fprintf(stderr, "bench_sim_arm_cores: run failed: %s\n", res->error.c_str());
			return false;
		}
		*secs = trial == 0 ? s : std::min(*secs, s);
	}
	return true;
}

} // namespace

int
main()
{
	const std::string elf = std::string(ZORVEX_USERPROG_DIR) + "/compute_v4.zorvex.elf";
	armtest::RunResult base;
	double base_s = 0;
	if (!timed_run(elf, &sim::arm::kArm926, &base_s, &base))
		return 1;
	for (const CoreRow &row : kRows) {
		armtest::RunResult r;
		double s = 0;
		if (!timed_run(elf, row.core, &s, &r))
			return 1;
		if (r.out != base.out || r.insns != base.insns) {
			fprintf(stderr, "bench_sim_arm_cores: %s ran otherwise than the ARM926\n", row.name);
			return 1;
		}
		const std::string what = std::string("sim_arm user mode on the ") + row.name;
		bench_timed(what.c_str(), r.insns / 1e6, s, "ARM926", base_s, "M instructions/s");
	}
	return 0;
}
