// The Raspberry Pi's boot request and what start-up takes from the
// firmware's answer: the request's layout as the firmware reads it, the
// memory blocks (two of up to four pairs copied, the unanswered default,
// an unanswered tag leaving none), the command line's cut at 254
// characters, and the start-up map's kernel span.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/include/cpu.h"
#include "arch/brimos/rpi/rpivar.h"
#include "tests/runner/ktest.h"

namespace {

struct rpi_boot_request req;

void
answered(uint32_t pairs)
{
	rpi_boot_request_init(&req);
	req.vb_hdr.vpb_rcode = VCPROP_REQ_SUCCESS;
	req.vbt_memory.tag.vpt_rcode = VCPROPTAG_RESPONSE | pairs * 8;
	for (uint32_t i = 0; i < 4; i++) {
		req.vbt_memory.mem[i].base = i * 0x10000000;
		req.vbt_memory.mem[i].size = (i + 1) << 24;
	}
}

} // namespace

KTEST(rpi_bootreq, the_request_asks_each_tag_with_its_value_size)
{
	rpi_boot_request_init(&req);
	const uint32_t *w = (const uint32_t *)&req;
	KT_EXPECT_EQ(w[0], 460u);
	KT_EXPECT_EQ(w[1], 0u);
	// {offset, tag, value bytes} of every tag.
	static const uint32_t tags[][3] = {
		{8, 0x00000001, 4}, {24, 0x00010001, 4}, {40, 0x00010002, 4},
		{56, 0x00010003, 8}, {76, 0x00010005, 32}, {120, 0x00010004, 8},
		{140, 0x00050001, 256}, {408, 0x00030002, 8}, {428, 0x00030002, 8},
	};
	for (const auto &t : tags) {
		KT_EXPECT_EQ(w[t[0] / 4], t[1]);
		KT_EXPECT_EQ(w[t[0] / 4 + 1], t[2]);
		KT_EXPECT_EQ(w[t[0] / 4 + 2], 0u);
	}
	KT_EXPECT_EQ(w[412 / 4 + 2], 1u);	// the EMMC clock
	KT_EXPECT_EQ(w[432 / 4 + 2], 3u);	// the ARM clock
	KT_EXPECT_EQ(w[448 / 4], 0u);
}

KTEST(rpi_bootreq, memory_comes_from_the_first_of_at_most_two_pairs)
{
	// {pairs answered, blocks, block 0 pages, block 1 pages}
	static const uint32_t rows[][4] = {
		{1, 1, 0x1000, 0}, {2, 2, 0x1000, 0x2000}, {3, 2, 0x1000, 0x2000},
		{4, 2, 0x1000, 0x2000},
	};
	for (const auto &r : rows) {
		memset(&bootconfig, 0, sizeof(bootconfig));
		answered(r[0]);
		rpi_memory_from_answer(&req);
		KT_EXPECT_EQ(bootconfig.dram_block_count, r[1]);
		KT_EXPECT_EQ(bootconfig.dram_blocks[0].address, 0u);
		KT_EXPECT_EQ(bootconfig.dram_blocks[0].page_count, r[2]);
		KT_EXPECT_EQ(bootconfig.dram_blocks[1].page_count, r[3]);
	}
}

KTEST(rpi_bootreq, an_unanswered_buffer_gives_128_mib_and_an_unanswered_tag_none)
{
	memset(&bootconfig, 0, sizeof(bootconfig));
	rpi_boot_request_init(&req);
	rpi_memory_from_answer(&req);
	KT_EXPECT_EQ(bootconfig.dram_block_count, 1u);
	KT_EXPECT_EQ(bootconfig.dram_blocks[0].page_count, 0x8000u);

	memset(&bootconfig, 0, sizeof(bootconfig));
	answered(1);
	req.vbt_memory.tag.vpt_rcode = 0;
	rpi_memory_from_answer(&req);
	KT_EXPECT_EQ(bootconfig.dram_block_count, 0u);
	KT_EXPECT_EQ(bootconfig.dram_blocks[0].page_count, 0u);
}

KTEST(rpi_bootreq, the_command_line_is_cut_at_254_characters)
{
	// {length given, length kept}
	static const uint32_t rows[][2] = {{10, 10}, {254, 254}, {255, 254}, {256, 254}};
	for (const auto &r : rows) {
		answered(1);
		memset(req.vbt_cmdline.cmdline, 0, sizeof(req.vbt_cmdline.cmdline));
		memset(req.vbt_cmdline.cmdline, 'c', r[0]);
		req.vbt_cmdline.tag.vpt_rcode = VCPROPTAG_RESPONSE | r[0];
		bootargs[0] = '\0';
		rpi_bootargs_from_answer(&req);
		KT_EXPECT_EQ((uint32_t)strlen(bootargs), r[1]);
	}
	// Unanswered: the boot arguments stay as they are.
	answered(1);
	strlcpy(bootargs, "kept", sizeof(bootargs));
	rpi_bootargs_from_answer(&req);
	KT_EXPECT_STREQ(bootargs, "kept");
}

KTEST(rpi_bootreq, the_arm_clock_becomes_the_cycle_counters_rate)
{
	struct cpu_info ci;
	memset(&ci, 0, sizeof(ci));
	answered(1);
	req.vbt_armclockrate.tag.vpt_rcode = VCPROPTAG_RESPONSE | 8;
	req.vbt_armclockrate.rate = 700000000;
	rpi_cpu_freq_from_answer(&req, &ci);
	KT_EXPECT_EQ(ci.ci_data.cpu_cc_freq, 700000000u);
	// An unanswered tag, or buffer, leaves the rate as it was.
	req.vbt_armclockrate.tag.vpt_rcode = 0;
	req.vbt_armclockrate.rate = 1;
	rpi_cpu_freq_from_answer(&req, &ci);
	KT_EXPECT_EQ(ci.ci_data.cpu_cc_freq, 700000000u);
	req.vbt_armclockrate.tag.vpt_rcode = VCPROPTAG_RESPONSE | 8;
	req.vb_hdr.vpb_rcode = 0;
	rpi_cpu_freq_from_answer(&req, &ci);
	KT_EXPECT_EQ(ci.ci_data.cpu_cc_freq, 700000000u);
}

KTEST(rpi_bootreq, the_kernel_span_is_the_image_in_mib_and_one_more)
{
	// {end of the image's bss, sections}
	static const uint64_t rows[][2] = {
		{KERNEL_BASE + 0x8000 + 0x4FF000, 7},	// 5 MiB and a bit: 6 and one more
		{KERNEL_BASE + 0x500000, 6},		// ends on a MiB boundary: still one more
		{KERNEL_BASE + 0x500001, 7},
		{KERNEL_BASE + 0x100000, 2},
	};
	for (const auto &r : rows)
		KT_EXPECT_EQ(rpi_kernel_span_sections((vaddr_t)r[0]), (uint32_t)r[1]);
}
