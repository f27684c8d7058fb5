// The one coprocessor 15 decoder under each core's profile: what an access
// names depends on the core only where that core has a register or an
// operation of its own.

#include <gtest/gtest.h>

#include "sim/arm/cp15.h"

namespace {

using sim::arm::Cp15;

struct DecodeCase {
	uint32_t ext;
	uint32_t crn, op1, crm, op2;
	Cp15 want;
};

constexpr uint32_t kFa = sim::arm::CP15_EXT_FA526;
constexpr uint32_t kSheeva = sim::arm::CP15_EXT_SHEEVA;
constexpr uint32_t kArm1136 = sim::arm::CP15_EXT_ARM1136;

const DecodeCase kCases[] = {
	// The FA526: extension control, wait for interrupt, branch targets.
	{kFa, 1, 0, 1, 0, Cp15::ExtControl},
	{0, 1, 0, 1, 0, Cp15::Control},
	{kFa, 1, 0, 0, 0, Cp15::Control},
	{kFa, 7, 0, 5, 5, Cp15::WaitForInt},
	{0, 7, 0, 5, 5, Cp15::IcOther},
	{kFa, 7, 0, 5, 6, Cp15::BtbInv},
	{kFa, 7, 0, 5, 4, Cp15::PrefetchFlush},
	{kFa, 7, 0, 14, 0, Cp15::DcWbInvAll},
	// The Sheeva: extra features and the range operations.
	{kSheeva, 15, 1, 1, 0, Cp15::ExtControl},
	{0, 15, 1, 1, 0, Cp15::None},
	{kSheeva, 15, 5, 15, 0, Cp15::RangeStart},
	{kSheeva, 15, 5, 14, 1, Cp15::RangeEnd},
	{kSheeva, 15, 5, 13, 1, Cp15::RangeEnd},
	{kSheeva, 15, 5, 12, 0, Cp15::None},
	{kSheeva, 15, 0, 15, 0, Cp15::None},
	// The ARM1136: the performance monitor.
	{kArm1136, 15, 0, 12, 0, Cp15::PmControl},
	{kArm1136, 15, 0, 12, 1, Cp15::CycleCount},
	{kArm1136, 15, 0, 12, 2, Cp15::None},
	{0, 15, 0, 12, 1, Cp15::None},
	{kSheeva, 15, 0, 12, 1, Cp15::None},
	// Everyone's.
	{kArm1136, 8, 0, 7, 0, Cp15::TlbInvAll},
	{kSheeva, 7, 0, 14, 3, Cp15::DcTestCleanInv},
	{kFa, 0, 0, 0, 1, Cp15::CacheType},
};

TEST(sim_arm_cp15, each_profile_names_only_its_own_additions)
{
	for (const DecodeCase &c : kCases) {
		EXPECT_EQ((int)sim::arm::cp15_decode(c.crn, c.op1, c.crm, c.op2, c.ext), (int)c.want)
		    << "ext " << c.ext << " c" << c.crn << " op1 " << c.op1 << " c" << c.crm
		    << " op2 " << c.op2;
	}
}

} // namespace
