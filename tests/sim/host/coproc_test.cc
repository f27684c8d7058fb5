// Coprocessors other than 15 at the boundary (a handler per number, the
// core told of each access) and the XScale core's additions: coprocessor
// 14, its coprocessor 15 operations, its split TLB and its extended small
// pages.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "sim/arm/core.h"
#include "sim/arm/mmu.h"
#include "sim/boards/boards.h"
#include "sim/machine/machine.h"
#include "sim/machine/mirror.h"
#include "sys/hw.h"

namespace {

constexpr uint32_t kL1 = 0x4000;
constexpr uint32_t kL2 = 0x8000;

class CoprocTest : public testing::Test {
protected:
	void SetUp() override { m_ = &sim::machine_create(*sim::board_find("DE2120")); }
	void TearDown() override { sim::machine_destroy(); }
	void xscale() { sim::arm::core_install(*m_, sim::arm::xscale_config(0x69052e20)); }
	int64_t ops(sim::arm::CpOp op) { return hw_test_hook("cp15_ops", op); }
	void set_phys32(uint32_t pa, uint32_t v) { hw_phys_write(pa, &v, 4); }
	uint32_t cp14(uint32_t crn)
	{
		uint32_t v = 0xdeadbeef;
		EXPECT_EQ(hw_cp_read(14, crn, 0, 0, 0, &v), 0) << crn;
		return v;
	}

	sim::Machine *m_;
};

struct Seen {
	uint32_t cp, crn, op1, crm, op2, val;
	bool write;
	bool operator==(const Seen &) const = default;
};
std::vector<Seen> g_seen;

TEST_F(CoprocTest, a_number_answers_through_its_handler_and_the_core_is_told)
{
	uint32_t reg = 0;
	m_->coproc[6] = [&reg](const sim::arm::CpAccess &a, uint32_t &val, bool write) {
		if (a.crn != 4)
			return false;
		if (write)
			reg = val;
		else
			val = reg + a.crm;
		return true;
	};
	g_seen.clear();
	m_->core.cp_op = [](const sim::arm::CpAccess &a, uint32_t val, bool write) {
		g_seen.push_back({a.cp, a.crn, a.op1, a.crm, a.op2, val, write});
	};
	uint32_t v = 0;
	EXPECT_EQ(hw_cp_write(6, 4, 0, 0, 0, 0x1234), 0);
	EXPECT_EQ(hw_cp_read(6, 4, 0, 1, 0, &v), 0);
	EXPECT_EQ(v, 0x1235u);
	// What nothing answers is the undefined instruction, and is not told.
	EXPECT_EQ(hw_cp_read(6, 5, 0, 0, 0, &v), HW_CP_UNDEF);
	EXPECT_EQ(hw_cp_write(7, 0, 0, 0, 0, 1), HW_CP_UNDEF);
	EXPECT_EQ(hw_cp_read(14, 0, 0, 0, 0, &v), HW_CP_UNDEF) << "the ARM926 has no coprocessor 14";
	std::vector<Seen> want{{6, 4, 0, 0, 0, 0x1234, true}, {6, 4, 0, 1, 0, 0x1235, false}};
	EXPECT_EQ(g_seen, want);
	// Number 15 is the system control coprocessor itself.
	EXPECT_EQ(hw_cp_read(15, 0, 0, 0, 0, &v), 0);
	EXPECT_EQ(v, hw_cp15_read(0, 0, 0, 0));
}

TEST_F(CoprocTest, xscale_identifies_itself_and_keeps_the_auxiliary_control)
{
	const uint32_t ids[] = {0x69052420, 0x69052430, 0x69052c20, 0x69052c30, 0x69052e20,
	    0x69052e30, 0x69052100};
	for (uint32_t id : ids) {
		sim::arm::core_install(*m_, sim::arm::xscale_config(id));
		EXPECT_EQ(hw_cp15_read(0, 0, 0, 0), id);
		EXPECT_EQ((id >> 13) & 7, 1u) << std::hex << id;
	}
	EXPECT_EQ(hw_cp15_read(0, 0, 0, 1), 0x0b1aa1aau);
	hw_test_hook("cp15_ops", -1);
	hw_cp15_write(1, 0, 0, 1, 0x11);
	EXPECT_EQ(hw_cp15_read(1, 0, 0, 1), 0x11u);
	EXPECT_EQ(hw_cp15_read(1, 0, 0, 0) & 0x11, 0x10u) << "apart from the control register";
	EXPECT_EQ(ops(sim::arm::OP_AUX_CTRL), 1);
	// Line allocates, one at a time and as a batch, and the branch target
	// buffer; none of them an instruction-cache invalidate.
	hw_cp15_write(7, 0, 2, 5, 0xff000000u);
	hw_cp15_write_lines(7, 0, 2, 5, 0xff000000u, 1024, 32);
	hw_cp15_write(7, 0, 5, 6, 0);
	EXPECT_EQ(ops(sim::arm::OP_DC_ALLOC_LINE), 1025);
	EXPECT_EQ(ops(sim::arm::OP_BTB_INV), 1);
	EXPECT_EQ(ops(sim::arm::OP_IC_INV_ALL), 0);
}

TEST_F(CoprocTest, xscale_tlb_operations_are_counted_by_side)
{
	xscale();
	hw_test_hook("cp15_ops", -1);
	struct Case {
		uint32_t crm, op2;
		sim::arm::CpOp side[2];
	};
	const Case cases[] = {
	    {7, 0, {sim::arm::OP_ITLB_ALL, sim::arm::OP_DTLB_ALL}},
	    {5, 0, {sim::arm::OP_ITLB_ALL, sim::arm::OP_ITLB_ALL}},
	    {6, 0, {sim::arm::OP_DTLB_ALL, sim::arm::OP_DTLB_ALL}},
	    {5, 1, {sim::arm::OP_ITLB_SE, sim::arm::OP_ITLB_SE}},
	    {6, 1, {sim::arm::OP_DTLB_SE, sim::arm::OP_DTLB_SE}},
	};
	for (const Case &k : cases) {
		int64_t before[sim::arm::NOPS];
		for (uint32_t i = 0; i < sim::arm::NOPS; i++)
			before[i] = ops((sim::arm::CpOp)i);
		hw_cp15_write(8, 0, k.crm, k.op2, 0xC0001000u);
		for (uint32_t i = sim::arm::OP_ITLB_ALL; i <= sim::arm::OP_DTLB_SE; i++) {
			int64_t want = (k.side[0] == i) + (k.side[1] == i && k.side[1] != k.side[0]);
			EXPECT_EQ(ops((sim::arm::CpOp)i) - before[i], want) << k.crm << " " << k.op2 << " " << i;
		}
	}
	EXPECT_EQ(ops(sim::arm::OP_TLB_ALL), 3);
	EXPECT_EQ(ops(sim::arm::OP_TLB_SE), 2);
}

TEST_F(CoprocTest, instruction_tlb_invalidate_leaves_kernel_data_translations)
{
	xscale();
	auto section = [this](uint32_t va, uint32_t pa) {
		set_phys32(kL1 + (va >> 20) * 4, (pa & 0xfff00000u) | (1u << 10) | 0x2);
	};
	set_phys32(0x00200000u, 0xa0);
	set_phys32(0x00300000u, 0xb0);
	section(0xC0200000u, 0x00200000u);
	hw_cp15_write(3, 0, 0, 0, 0x1);
	hw_cp15_write(2, 0, 0, 0, kL1);
	hw_cp15_write(1, 0, 0, 0, hw_cp15_read(1, 0, 0, 0) | 1);
	volatile uint32_t *p = (volatile uint32_t *)(uintptr_t)0xC0200000u;
	EXPECT_EQ(*p, 0xa0u);
	section(0xC0200000u, 0x00300000u);
	hw_cp15_write(8, 0, 5, 0, 0);
	hw_cp15_write(8, 0, 5, 1, 0xC0200000u);
	EXPECT_EQ(*p, 0xa0u) << "the data side still holds its entry";
	hw_cp15_write(8, 0, 6, 1, 0xC0200000u);
	EXPECT_EQ(*p, 0xb0u);
}

TEST_F(CoprocTest, xscale_performance_monitor_and_clock_counter)
{
	xscale();
	const uint64_t hz = m_->board.cpu_hz;
	hw_test_hook("cp15_ops", -1);
	// Counters stopped, all reset, overflow flags cleared.
	EXPECT_EQ(hw_cp_write(14, 0, 0, 0, 0, 0x706), 0);
	EXPECT_EQ(ops(sim::arm::OP_PMNC), 1);
	EXPECT_EQ(cp14(0), 0u);
	EXPECT_EQ(cp14(1), 0u);
	hw_delay_ns(1000);
	EXPECT_EQ(cp14(1), 0u) << "stopped";
	// Enabled with the clock counter reset: cycles at the board's rate.
	hw_cp_write(14, 0, 0, 0, 0, 0x5);
	EXPECT_EQ(cp14(0), 0x1u);
	hw_delay_ns(1000000);
	EXPECT_EQ(cp14(1), hz / 1000);
	// The divider: one count every 64 cycles from then on.
	hw_cp_write(14, 0, 0, 0, 0, 0x9);
	hw_delay_ns(1000000);
	EXPECT_EQ(cp14(1), hz / 1000 + hz / 1000 / 64);
	// Written, it counts on from the value; past 32 bits it wraps and
	// flags the overflow, which a one written clears.
	hw_cp_write(14, 0, 0, 0, 0, 0x1);
	hw_cp_write(14, 1, 0, 0, 0, 0xffffff00u);
	hw_delay_ns(1000);
	EXPECT_EQ(cp14(1), (uint32_t)(0xffffff00u + hz / 1000000));
	EXPECT_EQ(cp14(0), 0x401u);
	hw_cp_write(14, 0, 0, 0, 0, 0x401);
	EXPECT_EQ(cp14(0), 0x1u);
	// What the core does not have is undefined.
	uint32_t v;
	EXPECT_EQ(hw_cp_read(14, 1, 0, 1, 0, &v), HW_CP_UNDEF);
	EXPECT_EQ(hw_cp_read(14, 4, 0, 0, 0, &v), HW_CP_UNDEF);
}

TEST_F(CoprocTest, xscale_power_mode_idle_waits_for_the_next_event)
{
	xscale();
	hw_test_hook("cp15_ops", -1);
	bool ran = false;
	m_->clock.schedule(m_->clock.now() + 5000, [&] { ran = true; });
	const uint64_t t0 = hw_clock_ns();
	EXPECT_EQ(hw_cp_write(14, 7, 0, 0, 0, 1), 0);
	EXPECT_TRUE(ran);
	EXPECT_EQ(hw_clock_ns(), t0 + 5000);
	EXPECT_EQ(ops(sim::arm::OP_IDLE), 1);
	EXPECT_EQ(cp14(7), 0u) << "active again";
}

// The XScale's type 3 in a coarse table is a 4 KiB page with one AP
// field and the X bit at 0x40; on the ARM926 it is a translation fault.
TEST_F(CoprocTest, extended_small_page_is_walked_on_the_xscale_only)
{
	set_phys32(kL1 + (0xC0200000u >> 20) * 4, kL2 | 0x11);
	struct Case {
		uint32_t desc, ap;
	};
	const Case cases[] = {
	    {0x00400000u | 0x40 | 0x8 | (1u << 4) | 0x3, 1},	// X, C: mini-data, kernel only
	    {0x00401000u | 0x40 | 0xc | (3u << 4) | 0x3, 3},	// X, C, B
	    {0x00402000u | 0x8 | (0u << 4) | 0x3, 0},		// C only, AP 0
	};
	for (uint32_t i = 0; i < 3; i++)
		set_phys32(kL2 + i * 4, cases[i].desc);
	auto rd = [this](uint32_t a, uint32_t *v) { return m_->ram.read32(a, v); };
	for (uint32_t i = 0; i < 3; i++) {
		const uint32_t va = 0xC0200000u + i * 0x1000 + 0x123;
		sim::arm::Translation a, b;
		EXPECT_EQ(sim::arm::walk(rd, kL1, va, &a), sim::arm::FSR_TRANS_PAGE);
		ASSERT_EQ(sim::arm::walk(rd, kL1, va, &a, true), 0u);
		ASSERT_EQ(sim::mirror_walk(m_->ram, kL1, va, &b, true), 0u);
		EXPECT_EQ(a.pa, (cases[i].desc & 0xfffff000u) + 0x123);
		EXPECT_EQ(a.size, 4096u);
		EXPECT_EQ(a.ap, cases[i].ap);
		EXPECT_TRUE(a.extended);
		EXPECT_EQ(b.pa, a.pa);
		EXPECT_EQ(b.ap, a.ap);
		EXPECT_TRUE(b.extended);
	}
	// The mirror takes such a page for the kernel, whatever its X bit.
	xscale();
	set_phys32(0x00401000u, 0x5a5a);
	hw_cp15_write(3, 0, 0, 0, 0x1);
	hw_cp15_write(2, 0, 0, 0, kL1);
	hw_cp15_write(1, 0, 0, 0, hw_cp15_read(1, 0, 0, 0) | 1);
	EXPECT_EQ(*(volatile uint32_t *)(uintptr_t)0xC0201000u, 0x5a5au);
}

} // namespace
