// The MMU as user accesses see it: section, coarse small and large page
// walks, every AP and domain combination, fault status codes and their
// priority, and a TLB that keeps translations until it is invalidated.

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "sim/arm/mmu.h"
#include "sim/machine/machine.h"
#include "sim/machine/mirror.h"
#include "sys/hw.h"

namespace {

constexpr uint32_t kL1 = 0x4000;
constexpr uint32_t kL2 = 0x8000;
constexpr uint32_t kFrame = 0x200000;		// frames for the cases
constexpr uint32_t kNoMemory = 0x40000000;	// no RAM, no device

class sim_arm_mmu : public testing::Test {
protected:
	void SetUp() override
	{
		sim::machine_create(*sim::board_find("DE2120"));
		std::vector<uint8_t> zero(0x10000);
		hw_phys_write(kL1, zero.data(), zero.size());
		for (uint32_t i = 0; i < 64; i++)
			set32(kFrame + i * 4096, 0xf000 + i);	// each frame names itself
		hw_cp15_write(2, 0, 0, 0, kL1);
		dacr(0x55555555);
		hw_cp15_write(8, 0, 7, 0, 0);
		hw_cp15_write(1, 0, 0, 0, (hw_cp15_read(1, 0, 0, 0) & ~0x300u) | 0x1);
	}
	void TearDown() override { sim::machine_destroy(); }

	static void set32(uint32_t pa, uint32_t v) { hw_phys_write(pa, &v, 4); }
	static void dacr(uint32_t v) { hw_cp15_write(3, 0, 0, 0, v); }
	static void flush_all() { hw_cp15_write(8, 0, 7, 0, 0); }
	static void flush_va(uint32_t va) { hw_cp15_write(8, 0, 7, 1, va); }
	static void sr(uint32_t bits)
	{
		hw_cp15_write(1, 0, 0, 0, (hw_cp15_read(1, 0, 0, 0) & ~0x300u) | bits);
	}

	static void section(uint32_t va, uint32_t pa, uint32_t ap, uint32_t dom, uint32_t cb = 0)
	{
		set32(kL1 + (va >> 20) * 4, (pa & 0xfff00000u) | (ap << 10) | (dom << 5) | 0x12 | cb);
	}
	static void coarse(uint32_t va, uint32_t dom)
	{
		set32(kL1 + (va >> 20) * 4, kL2 | (dom << 5) | 0x11);
	}
	// A small page with four subpage APs (ap0 for the first KiB).
	static void small(uint32_t va, uint32_t pa, uint32_t aps)
	{
		set32(kL2 + ((va >> 12) & 0xff) * 4, (pa & ~0xfffu) | (aps << 4) | 0x2);
	}
	static void large(uint32_t va, uint32_t pa, uint32_t aps)
	{
		for (uint32_t i = 0; i < 16; i++)
			set32(kL2 + (((va >> 12) & 0xf0) + i) * 4, (pa & 0xffff0000u) | (aps << 4) | 0x1);
	}

	struct Access {
		uint32_t st, fsr, far, val;
	};
	static Access rd(uint32_t va)
	{
		Access a = {};
		uint32_t done;
		a.st = hw_user_access(va, &a.val, 4, HW_UA_READ, &done, &a.fsr, &a.far);
		return a;
	}
	static Access wr(uint32_t va, uint32_t v)
	{
		Access a = {};
		uint32_t done;
		a.st = hw_user_access(va, &v, 4, HW_UA_WRITE, &done, &a.fsr, &a.far);
		return a;
	}
};

// User access allowed, by AP and the control register's S and R bits
// (index S*2+R); S and R both set is reserved and allows nothing.
constexpr bool kUserRead[4][4] = {
	{false, true, false, false},
	{false, false, false, false},
	{true, true, true, true},
	{true, true, true, true},
};
constexpr bool kUserWrite[4][4] = {
	{false, false, false, false},
	{false, false, false, false},
	{false, false, false, false},
	{true, true, true, true},
};

TEST_F(sim_arm_mmu, every_ap_domain_and_sr_combination_for_sections_and_pages)
{
	constexpr uint32_t dom = 5;
	for (int kind = 0; kind < 2; kind++) {
		for (uint32_t ap = 0; ap < 4; ap++) {
			uint32_t va = 0x00800000u + kind * 0x100000u + ap * 0x1000u;
			if (kind == 0)
				section(va & 0xfff00000u, kFrame, ap, dom);
			else
				small(va, kFrame + ap * 4096, ap * 0x55);
		}
		if (kind == 1)
			coarse(0x00900000u, dom);
	}
	flush_all();
	for (int kind = 0; kind < 2; kind++)
	for (uint32_t ap = 0; ap < 4; ap++)
	for (uint32_t dmode = 0; dmode < 4; dmode++)
	for (uint32_t srb = 0; srb < 4; srb++)
	for (int write = 0; write < 2; write++) {
		// Sections of different AP need separate megabytes.
		uint32_t va = kind == 0 ? 0x00800000u : 0x00900000u + ap * 0x1000u;
		if (kind == 0)
			section(0x00800000u, kFrame, ap, dom);
		flush_all();
		dacr(dmode << (2 * dom));
		sr((srb >> 1) << 8 | (srb & 1) << 9);
		Access a = write ? wr(va + 8, 0x1234) : rd(va + 8);
		uint32_t want;
		if (dmode == 0 || dmode == 2)
			want = (kind == 0 ? 0x9u : 0xbu) | dom << 4;
		else if (dmode == 3 || (write ? kUserWrite : kUserRead)[ap][srb])
			want = 0;
		else
			want = (kind == 0 ? 0xdu : 0xfu) | dom << 4;
		SCOPED_TRACE(testing::Message() << "kind " << kind << " ap " << ap << " domain "
					      << dmode << " S/R " << srb << " write " << write);
		EXPECT_EQ(a.st ? a.fsr : 0, want);
		if (a.st) {
			EXPECT_EQ(a.far, va + 8);
			EXPECT_EQ(hw_cp15_read(5, 0, 0, 0), want);
			EXPECT_EQ(hw_cp15_read(6, 0, 0, 0), va + 8);
		}
	}
}

TEST_F(sim_arm_mmu, sections_small_and_large_pages_reach_their_frames_and_subpages)
{
	section(0x00100000u, 0x00300000u, 3, 0);
	set32(0x00300000u + 0x54320, 0xabcd0001);
	coarse(0x00200000u, 0);
	// Small page subpage APs 2, 3, 3, 0: the first KiB read-only.
	small(0x00203000u, kFrame + 2 * 4096, 0x3e);
	set32(kFrame + 2 * 4096 + 0x404, 0xabcd0002);
	// A large page: 64 KiB frame at 0x00400000, subpage APs 3, 2, 3, 3 (16 KiB each).
	large(0x00210000u, 0x00400000u, 0xfb);
	set32(0x00400000u + 0x4008, 0xabcd0003);
	set32(0x00400000u + 0xc00c, 0xabcd0004);
	flush_all();
	EXPECT_EQ(rd(0x00154320u).val, 0xabcd0001u);
	EXPECT_EQ(rd(0x00203404u).val, 0xabcd0002u);
	EXPECT_EQ(rd(0x00214008u).val, 0xabcd0003u);
	EXPECT_EQ(rd(0x0021c00cu).val, 0xabcd0004u);
	EXPECT_EQ(wr(0x00203000u, 1).fsr, 0xfu);	// AP 2: user read-only subpage
	EXPECT_EQ(wr(0x00203400u, 1).st, 0u);
	EXPECT_EQ(wr(0x00214000u, 1).fsr, 0xfu);	// second 16 KiB of the large page
	EXPECT_EQ(wr(0x00218000u, 1).st, 0u);
}

TEST_F(sim_arm_mmu, fault_status_codes_in_priority_order)
{
	struct Case {
		const char *what;
		void (*setup)();
		uint32_t va;
		bool write;
		uint32_t fsr;
	};
	static const Case cases[] = {
		{"no first-level entry", [] {}, 0x00500010u, false, 0x5},
		{"no second-level entry beats a no-access domain",
		    [] { coarse(0x00600000u, 7); dacr(0); }, 0x00601000u, false, 0x7 | 7 << 4},
		{"domain fault beats a permission fault",
		    [] { section(0x00700000u, kFrame, 1, 4); dacr(0); }, 0x00700000u, false, 0x9 | 4 << 4},
		{"manager domain ignores AP",
		    [] { section(0x00700000u, kFrame, 0, 4); dacr(3u << 8); }, 0x00700000u, true, 0},
		{"second-level table outside memory",
		    [] { set32(kL1 + 0x8 * 4, kNoMemory | 3 << 5 | 0x11); }, 0x00800000u, false, 0xe | 3 << 4},
		{"external abort on a non-cacheable section",
		    [] { section(0x00a00000u, kNoMemory, 3, 2); }, 0x00a00000u, false, 0x8 | 2 << 4},
		{"external abort on a cacheable section is a linefetch abort",
		    [] { section(0x00a00000u, kNoMemory, 3, 2, 0xc); hw_cp15_write(1, 0, 0, 0, hw_cp15_read(1, 0, 0, 0) | 0x4); },
		    0x00a00000u, false, 0x4 | 2 << 4},
		{"external abort on a small page",
		    [] { coarse(0x00b00000u, 1); small(0x00b00000u, kNoMemory, 0xff); }, 0x00b00004u, true, 0xa | 1 << 4},
		{"first-level table outside memory",
		    [] { hw_cp15_write(2, 0, 0, 0, kNoMemory); }, 0x00100000u, false, 0xc},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		c.setup();
		flush_all();
		Access a = c.write ? wr(c.va, 7) : rd(c.va);
		EXPECT_EQ(a.st ? a.fsr : 0, c.fsr);
		if (a.st) {
			EXPECT_EQ(a.far, c.va);
		}
	}
}

TEST_F(sim_arm_mmu, tlb_keeps_a_translation_until_it_is_invalidated)
{
	coarse(0x00200000u, 0);
	small(0x00201000u, kFrame + 1 * 4096, 0xff);
	small(0x00202000u, kFrame + 2 * 4096, 0xff);
	flush_all();
	ASSERT_EQ(rd(0x00201000u).val, 0xf001u);
	ASSERT_EQ(rd(0x00202000u).val, 0xf002u);

	// Remapped in the table: the old frame is still used.
	small(0x00201000u, kFrame + 5 * 4096, 0xff);
	EXPECT_EQ(rd(0x00201000u).val, 0xf001u);
	// Invalidating another entry does not help; invalidating this one does.
	flush_va(0x00202000u);
	EXPECT_EQ(rd(0x00201000u).val, 0xf001u);
	flush_va(0x00201abcu);
	EXPECT_EQ(rd(0x00201000u).val, 0xf005u);

	// Unmapped: still reachable until the whole TLB goes.
	ASSERT_EQ(rd(0x00202000u).val, 0xf002u);
	set32(kL2 + 2 * 4, 0);
	EXPECT_EQ(rd(0x00202000u).val, 0xf002u);
	flush_all();
	EXPECT_EQ(rd(0x00202000u).fsr, 0x7u);

	// A new table base alone changes nothing the TLB already holds.
	ASSERT_EQ(rd(0x00201000u).val, 0xf005u);
	hw_cp15_write(2, 0, 0, 0, 0x10000);
	EXPECT_EQ(rd(0x00201000u).val, 0xf005u);
	flush_all();
	EXPECT_EQ(rd(0x00201000u).fsr, 0x5u);
}

// A single invalidate reaches whatever is held, however far apart: a page
// low in user space, a section copies hold high in it, a kernel section a
// user access was refused (kept as the TLB keeps a refused walk) and,
// above them all, a tiny page of a fine table, which only the TLB holds.
// Each is remapped in the table and read back through what is held, and
// only its own invalidate, at the unit's far end, lets the new mapping
// through.
TEST_F(sim_arm_mmu, single_invalidates_reach_entries_held_far_apart)
{
	constexpr uint32_t kLow = 0x00201000u, kHigh = 0xBFF00000u, kKernel = 0xC0100000u;
	constexpr uint32_t kTiny = 0xC0300400u, kFine = 0xa000;
	coarse(0x00200000u, 0);
	small(kLow, kFrame + 1 * 4096, 0xff);
	section(kHigh, kFrame, 3, 0);
	section(kKernel, kFrame, 1, 0);
	set32(kL1 + (kTiny >> 20) * 4, kFine | 0x13);
	auto tiny = [&](uint32_t pa) { set32(kFine + ((kTiny >> 10) & 0x3ff) * 4, pa | 3 << 4 | 3); };
	tiny(kFrame + 6 * 4096);
	flush_all();
	ASSERT_EQ(rd(kLow).val, 0xf001u);
	ASSERT_EQ(rd(kHigh + 0x2000).val, 0xf002u);
	ASSERT_EQ(rd(kKernel + 0x3000).fsr, 0xdu);
	ASSERT_EQ(rd(kTiny).val, 0xf006u);

	small(kLow, kFrame + 5 * 4096, 0xff);
	section(kHigh, 0x00300000u, 3, 0);
	set32(0x00300000u + 0x2000, 0xbeef);
	section(kKernel, kFrame, 3, 0);
	tiny(kFrame + 7 * 4096);
	EXPECT_EQ(rd(kLow).val, 0xf001u);
	EXPECT_EQ(rd(kHigh + 0x2000).val, 0xf002u);
	EXPECT_EQ(rd(kKernel + 0x3000).fsr, 0xdu);
	EXPECT_EQ(rd(kTiny).val, 0xf006u);

	flush_va(kTiny + 0x3fc);
	EXPECT_EQ(rd(kTiny).val, 0xf007u);
	EXPECT_EQ(rd(kKernel + 0x3000).fsr, 0xdu);
	flush_va(kKernel + 0xff000);
	EXPECT_EQ(rd(kKernel + 0x3000).val, 0xf003u);
	EXPECT_EQ(rd(kHigh + 0x2000).val, 0xf002u);
	flush_va(kHigh + 0xff000);
	EXPECT_EQ(rd(kHigh + 0x2000).val, 0xbeefu);
	EXPECT_EQ(rd(kLow).val, 0xf001u);
	flush_va(kLow + 0xabc);
	EXPECT_EQ(rd(kLow).val, 0xf005u);
}

// A copy holds what it walked a page or section at a time, apart from the
// TLB's own entries: each 1 KiB keeps its subpage rights, a domain change
// applies at the next use, a single invalidate anywhere in the unit drops
// it, and after a switch of tables and a whole invalidate nothing of the
// first table is reached.
TEST_F(sim_arm_mmu, what_copies_hold_follows_rights_and_invalidates)
{
	constexpr uint32_t dom = 4, d = dom << 4;
	constexpr uint32_t kOther = 0x300000, kL1b = 0x10000;
	set32(kOther + 0x2000, 0xbeef);
	coarse(0x00400000u, dom);
	small(0x00401000u, kFrame + 1 * 4096, 0x3 | 0x3 << 2 | 0x1 << 4 | 0x2 << 6);
	section(0x00500000u, kFrame, 3, dom);
	set32(kL1b + 5 * 4, (kFrame & 0xfff00000u) | 3 << 10 | dom << 5 | 0x12);
	flush_all();
	const uint32_t none = 0x55555555u & ~(3u << (2 * dom));
	enum Op { RD, WR, DACR, SMALL5, SECTION_OTHER, FLUSH_VA, TTB_B, FLUSH_ALL };
	const struct {
		Op op;
		uint32_t arg, fsr, val;
	} steps[] = {
		{RD, 0x00401000u, 0, 0xf001},
		{RD, 0x00401800u, 0xf | d, 0},		// kernel-only KiB
		{WR, 0x00401c00u, 0xf | d, 0},		// read-only KiB
		{RD, 0x00401c00u, 0, 0},
		{RD, 0x00502000u, 0, 0xf002},
		{DACR, none, 0, 0},
		{RD, 0x00401400u, 0xb | d, 0},
		{RD, 0x00502000u, 0x9 | d, 0},
		{DACR, 0x55555555u, 0, 0},
		{RD, 0x00401000u, 0, 0xf001},
		{SMALL5, 0, 0, 0},
		{RD, 0x00401000u, 0, 0xf001},		// held until invalidated
		{FLUSH_VA, 0x00401abcu, 0, 0},
		{RD, 0x00401000u, 0, 0xf005},
		{SECTION_OTHER, 0, 0, 0},
		{RD, 0x00502000u, 0, 0xf002},
		{FLUSH_VA, 0x005ff000u, 0, 0},		// the section's far end
		{RD, 0x00502000u, 0, 0xbeef},
		{TTB_B, 0, 0, 0},
		{RD, 0x00401000u, 0, 0xf005},		// a table base alone keeps it
		{FLUSH_ALL, 0, 0, 0},
		{RD, 0x00401000u, 0x5, 0},		// table B maps nothing there
		{RD, 0x00502000u, 0, 0xf002},
	};
	for (size_t i = 0; i < std::size(steps); i++) {
		const auto &st = steps[i];
		switch (st.op) {
		case RD:
		case WR: {
			Access a = st.op == RD ? rd(st.arg) : wr(st.arg, 0xf001);
			EXPECT_EQ(a.fsr, st.fsr) << "step " << i;
			EXPECT_EQ(a.st, st.fsr ? 1u : 0u) << "step " << i;
			if (st.fsr == 0 && st.val != 0) {
				EXPECT_EQ(a.val, st.val) << "step " << i;
			}
			break;
		}
		case DACR:
			dacr(st.arg);
			break;
		case SMALL5:
			small(0x00401000u, kFrame + 5 * 4096, 0xff);
			break;
		case SECTION_OTHER:
			section(0x00500000u, kOther, 3, dom);
			break;
		case FLUSH_VA:
			flush_va(st.arg);
			break;
		case TTB_B:
			hw_cp15_write(2, 0, 0, 0, kL1b);
			break;
		case FLUSH_ALL:
			flush_all();
			break;
		}
	}
}

// A copy takes a page's KiBs together only where each would resolve alike:
// it stops at the page's end, at a KiB of other subpage rights, and at a
// KiB the TLB still holds from before the tables changed.
TEST_F(sim_arm_mmu, copies_over_a_page_keep_each_kib_as_it_resolves)
{
	constexpr uint32_t dom = 2, d = dom << 4, kVa = 0x00600000u;
	constexpr uint32_t kTlbAlias = kVa + 0x00400000u;	// same TLB and copy slots
	const uint32_t rw = 0xff, third_ro = 0x3 | 0x3 << 2 | 0x2 << 4 | 0x3 << 6;
	const uint32_t second_kernel = 0x3 | 0x1 << 2 | 0x3 << 4 | 0x3 << 6;
	for (uint32_t f = 0; f < 16; f++)
		for (uint32_t kib = 0; kib < 4; kib++)
			set32(kFrame + f * 4096 + kib * 1024, 0xa0000000u | f << 8 | kib);
	coarse(kVa, dom);
	set32(kL1 + (kTlbAlias >> 20) * 4, (kL2 + 0x400) | dom << 5 | 0x11);
	set32(kL2 + 0x400, (kFrame + 9 * 4096) | 0xff << 4 | 0x2);
	enum Op { READ8K, WRITE4K, REFUSED, ALIAS, REMAP };
	const struct {
		Op op;
		uint32_t frame0, aps0, aps1;	// the pages' frame and rights, set first
		uint32_t st, done;	// result and bytes moved
	} steps[] = {
		{READ8K, 1, rw, rw, 0, 8192},		// frames 1 and 7, not adjacent
		{WRITE4K, 1, third_ro, rw, 1, 2048},	// stops at the read-only KiB
		{REFUSED, 1, second_kernel, rw, 1, 0},	// the TLB holds KiB 1, refused
		{ALIAS, 0, 0, 0, 0, 4},			// the copy's record of the page goes
		{REMAP, 3, rw, rw, 1, 1024},		// KiB 1 still as the TLB holds it
	};
	for (size_t i = 0; i < std::size(steps); i++) {
		const auto &st = steps[i];
		SCOPED_TRACE(testing::Message() << "step " << i);
		if (st.op != ALIAS) {
			if (st.op != REMAP)
				flush_all();
			small(kVa, kFrame + st.frame0 * 4096, st.aps0);
			small(kVa + 0x1000, kFrame + 7 * 4096, st.aps1);
		}
		static uint32_t buf[2048];
		std::fill(std::begin(buf), std::end(buf), 0x5a5a5a5au);
		uint32_t done = 0, fsr = 0, far = 0, r = 0;
		switch (st.op) {
		case READ8K:
		case REMAP:
			r = hw_user_access(kVa, buf, 8192, HW_UA_READ, &done, &fsr, &far);
			break;
		case WRITE4K:
			r = hw_user_access(kVa, buf, 4096, HW_UA_WRITE, &done, &fsr, &far);
			break;
		case REFUSED:
			r = hw_user_access(kVa + 0x400, buf, 4, HW_UA_READ, &done, &fsr, &far);
			break;
		case ALIAS:
			r = hw_user_access(kTlbAlias, buf, 4, HW_UA_READ, &done, &fsr, &far);
			break;
		}
		EXPECT_EQ(r, st.st);
		EXPECT_EQ(done, st.done);
		if (st.st) {
			EXPECT_EQ(far, kVa + (st.op == REFUSED ? 0x400 : 0) + st.done);
			EXPECT_EQ(fsr, (st.op == WRITE4K || st.op == REFUSED || st.op == REMAP ? 0xfu : 0u) | d);
		}
		if (st.op == READ8K) {
			for (uint32_t kib = 0; kib < 8; kib++) {
				EXPECT_EQ(buf[kib * 256], 0xa0000000u | (kib < 4 ? 1u : 7u) << 8 | (kib & 3))
				    << "KiB " << kib;
			}
		}
		if (st.op == REMAP) {
			EXPECT_EQ(buf[0], 0xa0000300u);
		}
		if (st.op == WRITE4K) {
			uint32_t v;
			hw_phys_read(kFrame + 1 * 4096 + 1024, &v, 4);
			EXPECT_EQ(v, 0x5a5a5a5au);
			hw_phys_read(kFrame + 1 * 4096 + 2048, &v, 4);
			EXPECT_EQ(v, 0xa0000102u);
		}
	}
}

TEST_F(sim_arm_mmu, domain_changes_apply_without_invalidation)
{
	section(0x00300000u, kFrame, 3, 6);
	flush_all();
	EXPECT_EQ(rd(0x00300000u).val, 0xf000u);
	// Each write after the held entry was made, a value written twice
	// running among them: the fault status a read gets after each.
	const struct {
		uint32_t dacr, fsr;
	} steps[] = {
		{0, 0x9u | 6 << 4}, {0, 0x9u | 6 << 4}, {0x55555555u, 0},
		{0x55555555u, 0}, {1u << 12, 0}, {0, 0x9u | 6 << 4}, {0x55555555u, 0},
	};
	for (const auto &st : steps) {
		SCOPED_TRACE(testing::Message() << "dacr 0x" << std::hex << st.dacr);
		dacr(st.dacr);
		EXPECT_EQ(rd(0x00300000u).fsr, st.fsr);
	}
}

// A kernel page of the cases: its second-level table, beside the user one.
constexpr uint32_t kL2K = kL2 + 0x400;
constexpr uint32_t kKva = 0xC0400000u;

int g_kaborts;
uint32_t g_kfsr;

int
map_kernel_page(uint32_t fsr, uint32_t far, uint32_t)
{
	g_kaborts++;
	g_kfsr = fsr;
	uint32_t v = (kFrame + 3 * 4096) | (0x55u << 4) | 0x2;
	hw_phys_write(kL2K + ((far >> 12) & 0xff) * 4, &v, 4);
	return 0;
}

// The kernel side of a user copy goes where the kernel's own access would:
// through the TLB's translation, else the tables, else the abort handler,
// and the page is never mapped in the host for it.
TEST_F(sim_arm_mmu, user_copies_reach_kernel_pages_as_kernel_accesses_would)
{
	auto phys = [](uint32_t pa) {
		uint32_t v;
		hw_phys_read(pa, &v, 4);
		return v;
	};
	sim::Mirror &mirror = sim::Machine::current()->mirror();
	section(0x00100000u, kFrame, 3, 0);
	set32(kL1 + (kKva >> 20) * 4, kL2K | 0x11);
	set32(kL2K, (kFrame + 1 * 4096) | (0x55u << 4) | 0x2);	// kernel only
	flush_all();
	uint8_t *k = (uint8_t *)(uintptr_t)kKva;
	uint32_t done, fsr, far;

	ASSERT_EQ(hw_user_access(0x00100000u, k + 8, 4, HW_UA_READ, &done, &fsr, &far), 0u);
	EXPECT_EQ(phys(kFrame + 4096 + 8), 0xf000u);
	ASSERT_EQ(hw_user_access(0x00100010u, k, 4, HW_UA_WRITE, &done, &fsr, &far), 0u);
	EXPECT_EQ(phys(kFrame + 0x10), 0xf001u);
	EXPECT_EQ(mirror.entries(), 0u) << "no host mapping was made for the copies";

	// A page the kernel has not mapped: its abort handler maps it, for a
	// write into the kernel.
	g_kaborts = 0;
	hw_set_kernel_abort(map_kernel_page);
	ASSERT_EQ(hw_user_access(0x00100000u, k + 0x1000, 4, HW_UA_READ, &done, &fsr, &far), 0u);
	EXPECT_EQ(g_kaborts, 1);
	EXPECT_EQ(g_kfsr & 0xf, (uint32_t)sim::arm::FSR_TRANS_PAGE);
	EXPECT_NE(g_kfsr & sim::arm::FSR_WNR, 0u);
	EXPECT_EQ(phys(kFrame + 3 * 4096), 0xf000u);

	// Held by the TLB once the kernel touched it: a remap without an
	// invalidate is not seen by the copies either.
	EXPECT_EQ(*(volatile uint32_t *)k, 0xf001u);
	set32(kL2K, (kFrame + 5 * 4096) | (0x55u << 4) | 0x2);
	ASSERT_EQ(hw_user_access(0x00100000u, k + 4, 4, HW_UA_READ, &done, &fsr, &far), 0u);
	EXPECT_EQ(phys(kFrame + 4096 + 4), 0xf000u);
	flush_va(kKva);
	ASSERT_EQ(hw_user_access(0x00100000u, k + 4, 4, HW_UA_READ, &done, &fsr, &far), 0u);
	EXPECT_EQ(phys(kFrame + 5 * 4096 + 4), 0xf000u);
	hw_set_kernel_abort(nullptr);
}

// The debugger's watch on a frame: each store into the page is reported to
// the kernel's abort handler as a debug event, at the address stored to
// and before the store (the word still holds its old value), then made
// when the handler has resolved it; reads, stores into other pages and
// stores once the watch is off are not reported.
struct watch_report {
	uint32_t fsr, far, before;
};
std::vector<watch_report> g_watch_reports;

int
record_watch(uint32_t fsr, uint32_t far, uint32_t)
{
	uint32_t v;
	hw_phys_read(kFrame + 4096 + (far & 0xfff), &v, 4);
	g_watch_reports.push_back({fsr, far, v});
	return 0;
}

TEST_F(sim_arm_mmu, a_watched_frame_reports_each_store_before_it_is_made)
{
	set32(kL1 + (kKva >> 20) * 4, kL2K | 0x11);
	set32(kL2K, (kFrame + 1 * 4096) | (0x55u << 4) | 0x2);
	set32(kL2K + 4, (kFrame + 2 * 4096) | (0x55u << 4) | 0x2);
	flush_all();
	volatile uint32_t *k = (volatile uint32_t *)(uintptr_t)kKva;
	k[2] = 5;
	k[0x400 + 2] = 5;
	hw_set_kernel_abort(record_watch);
	hw_debug_watch(kFrame + 4096, 1);
	static const struct {
		uint32_t index;		// word stored to (1024 and up: the next page)
		bool watched;
		uint32_t value;
	} stores[] = {
		{2, true, 6}, {2, true, 7}, {3, true, 1}, {0x400 + 2, false, 9},
	};
	for (const auto &c : stores) {
		g_watch_reports.clear();
		const uint32_t old = k[c.index];
		k[c.index] = c.value;
		EXPECT_EQ(k[c.index], c.value) << "word " << c.index;
		ASSERT_EQ(g_watch_reports.size(), c.watched ? 1u : 0u) << "word " << c.index;
		if (!c.watched)
			continue;
		EXPECT_EQ(g_watch_reports[0].fsr & 0xf, (uint32_t)sim::arm::FSR_DEBUG);
		EXPECT_NE(g_watch_reports[0].fsr & sim::arm::FSR_WNR, 0u);
		EXPECT_EQ(g_watch_reports[0].far, kKva + c.index * 4);
		EXPECT_EQ(g_watch_reports[0].before, old);
	}
	g_watch_reports.clear();
	EXPECT_EQ(k[2], 7u);
	hw_debug_watch(kFrame + 4096, 0);
	k[2] = 8;
	EXPECT_EQ(k[2], 8u);
	EXPECT_TRUE(g_watch_reports.empty()) << "reads and unwatched stores are not reported";
	hw_set_kernel_abort(nullptr);
}

// A copy over several pages lands in each page's own frame, however the
// frames lie, and one stopped by a fault has moved everything before it.
TEST_F(sim_arm_mmu, long_copies_follow_each_page_and_stop_at_the_fault)
{
	constexpr uint32_t va = 0x00900000u;
	coarse(va, 0);
	small(va, kFrame + 2 * 4096, 0xff);
	small(va + 0x1000, kFrame + 1 * 4096, 0xff);
	small(va + 0x2000, kFrame + 4 * 4096, 0x57);	// second KiB kernel only
	flush_all();
	std::vector<uint8_t> out(0x2800), back(0x2000), frame(4096);
	for (size_t i = 0; i < out.size(); i++)
		out[i] = (uint8_t)(i * 7 + i / 4096);
	uint32_t done, fsr = 0, far = 0;
	EXPECT_EQ(hw_user_access(va, out.data(), out.size(), HW_UA_WRITE, &done, &fsr, &far), 1u);
	EXPECT_EQ(done, 0x2400u);
	EXPECT_EQ(far, va + 0x2400u);
	EXPECT_EQ(fsr & 0xf, (uint32_t)sim::arm::FSR_PERM_PAGE);
	const uint32_t frames[] = {2, 1, 4};
	for (uint32_t p = 0; p < 3; p++) {
		hw_phys_read(kFrame + frames[p] * 4096, frame.data(), 4096);
		uint32_t n = p < 2 ? 4096 : 1024;
		EXPECT_EQ(memcmp(frame.data(), out.data() + p * 4096, n), 0) << "page " << p;
	}
	EXPECT_EQ(frame[1024], 0u) << "nothing past the fault";
	ASSERT_EQ(hw_user_access(va, back.data(), back.size(), HW_UA_READ, &done, &fsr, &far), 0u);
	EXPECT_EQ(done, 0x2000u);
	EXPECT_EQ(memcmp(back.data(), out.data(), back.size()), 0);
}

} // namespace
