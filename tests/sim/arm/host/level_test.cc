// Each core runs the instructions of its architecture level and takes the
// undefined-instruction exception on those above it: programs built for
// ARMv4 with one probe instruction each (CLZ of ARMv5, BX of ARMv4T,
// Thumb's BLX of ARMv5, LDREX/STREX of ARMv6) on every core, and the same programs under
// qemu-arm's CPU of each core's level.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <gtest/gtest.h>

#include "tests/sim/arm/host/userspace.h"

namespace {

const std::string kDir = ZORVEX_USERPROG_DIR;

struct CoreCase {
	const char *name;
	const sim::arm::CoreConfig *core;
	const char *qemu_cpu;	// qemu-arm's CPU of the same level
};

const CoreCase kCores[] = {
	{"ARM920T", &sim::arm::kArm920t, "ti925t"},
	{"FA526", &sim::arm::kFa526, "sa1110"},
	{"SA-110", &sim::arm::kSa110, "sa1110"},
	{"IXP1200", &sim::arm::kIxp1200, "sa1110"},
	{"ARM1022E", &sim::arm::kArm1022, "arm1026"},
	{"Sheeva", &sim::arm::kSheeva, "arm926"},
	{"ARM926", &sim::arm::kArm926, "arm926"},
	{"i80200", &sim::arm::kI80200, "pxa250"},
	{"ARM1136", &sim::arm::kArm1136, "arm1136"},
	{"ARM1176", &sim::arm::kArm1176, "arm1176"},
};

// What a program printed and whether it ended on SIGILL.
struct Outcome {
	bool sigill = false;
	std::string out;
};

// Ends in an undefined instruction (qemu-arm: SIGILL) or runs to its end,
// printing the value the probe computed.
struct ProbeCase {
	const char *prog;
	sim::arm::Arch from;	// the lowest level that runs it
	const char *values;	// what it prints after "probe NAME\n" there
};

const ProbeCase kProbes[] = {
	{"clz", sim::arm::Arch::V5TE, "0000000f \ndone\n"},
	{"bx", sim::arm::Arch::V4T, "00012346 \ndone\n"},
	// Into Thumb state by BX (ARMv4T), out of it by Thumb's BLX (ARMv5).
	{"tblx", sim::arm::Arch::V5TE, "00012347 \ndone\n"},
	// The word's old value plus the argument, the store's status (0) in
	// bit 16; then the word incremented.
	{"ldrex", sim::arm::Arch::V6, "00013578 \n00001234 \ndone\n"},
};

bool
have(const std::string &path)
{
	return access(path.c_str(), R_OK) == 0;
}

Outcome
ours(const std::string &elf, const sim::arm::CoreConfig *core)
{
	armtest::RunResult r = armtest::run_program(elf, nullptr, core);
	Outcome o;
	o.out = r.out;
	if (!r.error.empty()) {
		EXPECT_EQ(r.error.rfind("exception 1 ", 0), 0u) << r.error;
		o.sigill = true;
	} else {
		EXPECT_EQ(r.status, 0);
	}
	return o;
}

// Null when qemu-arm is not there.
bool
qemu(const std::string &elf, const char *cpu, Outcome *o)
{
	std::string cmd = std::string("ulimit -c 0; exec qemu-arm -cpu ") + cpu + " " + elf +
	    " 2>/dev/null";
	FILE *p = popen(cmd.c_str(), "r");
	if (p == nullptr)
		return false;
	char buf[4096];
	size_t n;
	o->out.clear();
	while ((n = fread(buf, 1, sizeof buf, p)) > 0)
		o->out.append(buf, n);
	const int st = pclose(p);
	if (WIFEXITED(st) && WEXITSTATUS(st) == 127)
		return false;
	o->sigill = (WIFSIGNALED(st) && WTERMSIG(st) == SIGILL) ||
	    (WIFEXITED(st) && WEXITSTATUS(st) == 128 + SIGILL);
	EXPECT_TRUE(o->sigill || (WIFEXITED(st) && WEXITSTATUS(st) == 0)) << cpu << ": " << st;
	return true;
}

TEST(sim_arm_level, each_core_runs_its_level_and_no_more_as_qemu_arm_does)
{
	bool compared = false;
	for (const ProbeCase &p : kProbes) {
		const std::string base = kDir + "/level_" + p.prog;
		if (!have(base + ".zorvex.elf"))
			GTEST_SKIP() << "ARM test programs not built (arm-linux-gnueabi-gcc missing)";
		const std::string head = std::string("probe ") + p.prog + "\n";
		for (const CoreCase &c : kCores) {
			SCOPED_TRACE(std::string(p.prog) + " on " + c.name);
			const bool runs = c.core->arch >= p.from;
			const Outcome o = ours(base + ".zorvex.elf", c.core);
			EXPECT_EQ(o.sigill, !runs);
			EXPECT_EQ(o.out, runs ? head + p.values : head);
			Outcome q;
			if (!qemu(base + ".linux.elf", c.qemu_cpu, &q))
				continue;
			compared = true;
			EXPECT_EQ(q.sigill, o.sigill) << "qemu-arm -cpu " << c.qemu_cpu;
			EXPECT_EQ(q.out, o.out) << "qemu-arm -cpu " << c.qemu_cpu;
		}
	}
	if (!compared)
		GTEST_SKIP() << "qemu-arm missing: the cores ran without a reference";
}

} // namespace
