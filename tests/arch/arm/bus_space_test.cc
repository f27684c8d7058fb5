// Bus space over the kernel pmap: generic accessors and block I/O reach a
// test register file through its kernel mapping; the main bus's stride.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "arch/arm/include/pmap.h"
#include "tests/arch/arm/pmap_env.h"
#include "tests/arch/arm/regfile_regs.h"
#include "tests/arch/arm/panic_catch.h"
#include "tests/runner/ktest.h"

namespace {

// The register file mapped uncached in the kernel; the handle.
bus_space_handle_t
regfile(void)
{
	pmap_env_boot();
	const vaddr_t va = virtual_avail + 64 * PAGE_SIZE;
	pmap_kenter_pa(va, REGFILE_BASE, VM_PROT_READ | VM_PROT_WRITE, PMAP_NOCACHE);
	pmap_update(pmap_kernel());
	hw_test_hook("regfile_reset", 0);
	return va;
}

int64_t nlog(void) { return hw_test_hook("regfile_nlog", 0); }
uint32_t log_off(int i) { return (uint32_t)hw_test_hook("regfile_log", i); }
uint32_t log_width(int i) { return (uint32_t)(hw_test_hook("regfile_log", i) >> 32) & 0xff; }
uint32_t log_val(int i) { return (uint32_t)hw_test_hook("regfile_val", i); }

} // namespace

KTEST(bus_space, generic_accessors_reach_the_registers)
{
	bus_space_handle_t h = regfile();
	generic_bs_w_4(nullptr, h, 8, 0x11223344);
	KT_EXPECT_EQ(generic_bs_r_1(nullptr, h, 9), 0x33);
	KT_EXPECT_EQ(generic_armv4_bs_r_2(nullptr, h, 10), 0x1122);
	KT_EXPECT_EQ(log_width(1), 1u);
	KT_EXPECT_EQ(log_width(2), 2u);

	// Copying halfwords upward over themselves runs from the end.
	const uint16_t v[6] = {1, 2, 3, 4, 5, 6};
	generic_armv4_bs_wr_2(nullptr, h, 0x20, v, 6);
	generic_armv4_bs_c_2(nullptr, h, 0x20, h, 0x22, 4);
	uint16_t out[6];
	generic_armv4_bs_rr_2(nullptr, h, 0x20, out, 6);
	const uint16_t want[6] = {1, 1, 2, 3, 4, 6};
	KT_EXPECT(memcmp(out, want, sizeof out) == 0);

	// Set-region and read-multi.
	generic_bs_sr_4(nullptr, h, 0x40, 0xabcd, 3);
	uint32_t w[3];
	generic_bs_rr_4(nullptr, h, 0x40, w, 3);
	KT_EXPECT(w[0] == 0xabcd && w[2] == 0xabcd);
	hw_test_hook("regfile_reset", 0);
	uint32_t m[3];
	generic_bs_rm_4(nullptr, h, REGFILE_PORT, m, 3);
	KT_EXPECT(m[0] == 1 && m[1] == 2 && m[2] == 3);

	// A count of 0 touches nothing.
	hw_test_hook("regfile_reset", 0);
	generic_bs_rm_4(nullptr, h, 0, m, 0);
	generic_bs_wr_4(nullptr, h, 0, m, 0);
	generic_bs_sr_1(nullptr, h, 0, 0, 0);
	generic_armv4_bs_c_2(nullptr, h, 0, h, 2, 0);
	insw(h + REGFILE_PORT, out, 0);
	outswm8(h + REGFILE_PORT, out, 0);
	KT_EXPECT_EQ(nlog(), 0);
}

KTEST(bus_space, block_io_packs_halfwords)
{
	bus_space_handle_t h = regfile();
	const vaddr_t port = h + REGFILE_PORT;
	// Even count, aligned buffer: packed; odd count, unaligned: bytes.
	uint32_t aligned[2];
	insw(port, aligned, 4);
	KT_EXPECT_EQ(aligned[0], 0x00020001u);
	KT_EXPECT_EQ(aligned[1], 0x00040003u);
	uint8_t bytes[8];
	hw_test_hook("regfile_reset", 0);
	insw(port, bytes + 1, 3);
	KT_EXPECT(bytes[1] == 1 && bytes[2] == 0 && bytes[3] == 2 && bytes[5] == 3);
	// Eight at a time needs a multiple of eight; else the plain routine.
	uint16_t sixteen[16];
	hw_test_hook("regfile_reset", 0);
	insw16(port, sixteen, 16);
	KT_EXPECT(sixteen[0] == 1 && sixteen[15] == 16);
	// A value goes out in both halves of the word.
	hw_test_hook("regfile_reset", 0);
	const uint16_t o[2] = {0x1234, 0xbeef};
	outsw(port, o, 2);
	KT_EXPECT_EQ(log_val(0), 0x12341234u);
	KT_EXPECT_EQ(log_val(1), 0xbeefbeefu);
	// Blocks of 8, 4, 2, 1 over consecutive words from the port.
	hw_test_hook("regfile_reset", 0);
	alignas(4) uint16_t blk[8] = {};
	outswm8(h, blk, 7);
	KT_EXPECT_EQ(nlog(), 7);
	KT_EXPECT_EQ(log_off(3), 12u);	// the 4-block's last word
	KT_EXPECT_EQ(log_off(4), 0u);	// the 2-block starts again at the port
	KT_EXPECT_EQ(log_off(6), 0u);
	// Byte reads pack four to a word once the buffer is aligned.
	uint8_t rb[6];
	for (int i = 0; i < 6; i++)
		generic_bs_w_1(nullptr, h, 0x60, 0);
	write_multi_1(h + 0x60, (const uint8_t *)"\x01\x02\x03\x04\x05\x06", 6);
	read_multi_1(h + 0x60, rb + 0, 6);
	KT_EXPECT_EQ(rb[5], 6);
}

KTEST(bus_space, mainbus_stride_and_direct_handles)
{
	bus_space_handle_t h = regfile();
	bus_space_handle_t mh;
	// An address in the kernel range is its own handle: nothing allocated.
	KT_EXPECT_EQ(bus_space_map(&mainbus_bs_tag, h, 0x100, 0, &mh), 0);
	KT_EXPECT_EQ(mh, h);
	bus_space_write_2(&mainbus_bs_tag, mh, 3, 0xabcd);
	KT_EXPECT_EQ(log_off(0), 12u);
	KT_EXPECT_EQ(log_val(0), 0xabcdabcdu);
	KT_EXPECT_EQ(bus_space_read_2(&mainbus_bs_tag, mh, 3), 0xabcd);
	bus_space_write_1(&mainbus_bs_tag, mh, 2, 0x5a);
	KT_EXPECT_EQ(log_off(2), 8u);
	KT_EXPECT_EQ(bus_space_read_4(&mainbus_bs_tag, mh, 2) & 0xff, 0x5au);
	bus_space_handle_t sub;
	KT_EXPECT_EQ(bus_space_subregion(&mainbus_bs_tag, mh, 4, 4, &sub), 0);
	KT_EXPECT_EQ(sub, h + 16);
}

static void
read_8(void *h)
{
	(void)mainbus_bs_tag.bs_r_8(nullptr, (bus_space_handle_t)h, 0);
}

KTEST(bus_space, unimplemented_slot_panics_with_its_name)
{
	bus_space_handle_t h = regfile();
	const char *msg = panic_catch(read_8, (void *)h);
	KT_ASSERT(msg != nullptr);
	KT_EXPECT(strncmp(msg, "bs_notimpl_r_8: args at 0x", 26) == 0);
}
