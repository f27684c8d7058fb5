// The instruction-class suite on the core model against qemu-arm: the same
// program, built once for this system and once for Linux, must print the
// same bytes.

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/sim/arm/host/userspace.h"

namespace {

const std::string kDir = ZORVEX_USERPROG_DIR;

bool
have(const std::string &path)
{
	return access(path.c_str(), R_OK) == 0;
}

TEST(sim_arm_diff, instruction_suite_matches_qemu_arm_byte_for_byte)
{
	std::string ours_elf = kDir + "/insn.zorvex.elf", ref_elf = kDir + "/insn.linux.elf";
	if (!have(ours_elf))
		GTEST_SKIP() << "ARM test programs not built (arm-linux-gnueabi-gcc missing)";
	std::string ref;
	double secs;
	if (!armtest::run_qemu(ref_elf, &ref, &secs))
		GTEST_SKIP() << "qemu-arm missing or failed: no reference run";
	armtest::RunResult ours = armtest::run_program(ours_elf);
	ASSERT_EQ(ours.error, "");
	EXPECT_EQ(ours.status, 0);
	ASSERT_EQ(ours.out.size(), ref.size());
	size_t at = 0;
	while (at < ref.size() && ours.out[at] == ref[at])
		at++;
	if (at < ref.size()) {
		size_t line = ref.rfind("\n", at);
		line = line == std::string::npos ? 0 : line + 1;
		ADD_FAILURE() << "first difference at byte " << at << "\nqemu: "
			      << ref.substr(line, at - line + 40) << "\nours: " << ours.out.substr(line, at - line + 40);
	}
	// Both states and both Thumb system-call forms ran.
	EXPECT_NE(ours.out.find("thumb swi\nthumb swi r12\ndone\n"), std::string::npos);
}

TEST(sim_arm_diff, program_carries_the_system_note)
{
	std::string elf = kDir + "/insn.zorvex.elf";
	if (!have(elf))
		GTEST_SKIP() << "ARM test programs not built (arm-linux-gnueabi-gcc missing)";
	armtest::RunResult r = armtest::run_program(elf);
	EXPECT_TRUE(r.zorvex_note);
}

} // namespace

namespace {

// The VFP program on an ARM1176 with its unit enabled against qemu-arm's
// ARM1176: the same bytes, every mode and flag included.
TEST(sim_arm_diff, vfp_arithmetic_matches_qemu_arm_byte_for_byte)
{
	std::string ours_elf = kDir + "/vfp.zorvex.elf", ref_elf = kDir + "/vfp.linux.elf";
	if (!have(ours_elf))
		GTEST_SKIP() << "ARM test programs not built (arm-linux-gnueabi-gcc missing)";
	std::string ref;
	double secs;
	if (!armtest::run_qemu(ref_elf, &ref, &secs, "arm1176"))
		GTEST_SKIP() << "qemu-arm missing or failed: no reference run";
	armtest::RunResult ours =
	    armtest::run_program(ours_elf, nullptr, &sim::arm::kArm1176, 0x40000000u);
	ASSERT_EQ(ours.error, "");
	EXPECT_EQ(ours.status, 0);
	EXPECT_NE(ours.out.find("fpsid 410120b5"), std::string::npos);
	size_t at = 0;
	while (at < ref.size() && at < ours.out.size() && ours.out[at] == ref[at])
		at++;
	if (at < ref.size() || at < ours.out.size()) {
		size_t line = ref.rfind("\n", at);
		line = line == std::string::npos ? 0 : line + 1;
		ADD_FAILURE() << "first difference at byte " << at << "\nqemu: "
			      << ref.substr(line, at - line + 60)
			      << "\nours: " << ours.out.substr(line, at - line + 60);
	}
	EXPECT_NE(ours.out.find("done\n"), std::string::npos);
}

// With FPEXC.EN clear (or no unit at all) the first VFP instruction is
// undefined.
TEST(sim_arm_diff, vfp_instructions_are_undefined_while_the_unit_is_off)
{
	std::string elf = kDir + "/vfp.zorvex.elf";
	if (!have(elf))
		GTEST_SKIP() << "ARM test programs not built (arm-linux-gnueabi-gcc missing)";
	struct offcase {
		const sim::arm::CoreConfig *core;
		uint32_t fpexc;
	};
	static const offcase cases[] = {
		{&sim::arm::kArm1176, 0},
		{&sim::arm::kArm1176, 0x80000000u},	// exceptional, not enabled
		{&sim::arm::kArm1176, 0xc0000000u},	// enabled but exceptional
		{nullptr, 0},				// the ARM926: no unit
	};
	for (const offcase &c : cases) {
		armtest::RunResult r = armtest::run_program(elf, nullptr, c.core, c.fpexc);
		EXPECT_EQ(r.error.rfind("exception 1 ", 0), 0u) << r.error;
		// The fpsid read is the first VFP instruction: nothing printed.
		EXPECT_EQ(r.out, "");
	}
}

} // namespace
