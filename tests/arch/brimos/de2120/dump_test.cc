// Crash dumps on a test block device: where the dump goes, its header, and
// what the operator sees when the device fails.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/include/machdep.h"
#include "arch/brimos/de2120/de2120var.h"
#include "arch/arm/include/pmap.h"
#include "tests/arch/brimos/de2120/brimos_glue.h"
#include "tests/runner/ktest.h"
#include "tests/runner/kvm.h"
#include "tests/kern/sync/sync_env.h"
#include "tests/arch/arm/pmap_fixture.h"

namespace {

// The kernel pmap as the start-up code leaves it: dumped pages go
// through its memhook window.
void
pmap_up(void)
{
	sync_boot(200);
	pmap_fixture_boot();
}

void
one_bank(uint32_t pages)
{
	bootconfig.dram_block_count = 1;
	bootconfig.dram_blocks[0] = {0, pages, 0};
}

uint32_t
le32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint64_t
le64(const uint8_t *p)
{
	return le32(p) | (uint64_t)le32(p + 4) << 32;
}

} // namespace

KTEST(dump, placed_at_the_end_of_the_device)
{
	static const struct {
		uint32_t banks;		// of 65536 pages (256 MiB) each
		int size;		// device blocks
		daddr_t dumplo;		// -1: unchanged
		int dumpsize;
	} cases[] = {
		{2, 2097152, 2097152 - (1 + 131072 * 8), 131072},	// 512 MiB on a 1 GiB swap
		{1, 2097152, 2097152 - (1 + 65536 * 8), 65536},
		{2, 1048576, -1, 0},		// no room for the header and every page
		{1, 8, -1, 0},			// 8 blocks or less: never used
	};
	dumpdev = TESTDISK_DEV;
	for (const auto &c : cases) {
		bootconfig.dram_block_count = c.banks;
		for (uint32_t i = 0; i < c.banks; i++)
			bootconfig.dram_blocks[i] = {i * (256u << 20), 65536, 0};
		testdisk.size = c.size;
		dumplo = -1;
		dumpsize = 0;
		cpu_dumpconf();
		KT_EXPECT_EQ(dumplo, c.dumplo);
		KT_EXPECT_EQ(dumpsize, c.dumpsize);
	}
	KT_EXPECT_EQ(cpu_dumpsize(), 1);
	KT_EXPECT_EQ(cpu_dump_mempagecnt(), 65536ul);
}

KTEST(dump, header_describes_the_machine)
{
	pmap_up();
	one_bank(32768);
	dumpdev = TESTDISK_DEV;
	dumplo = 1000;
	KT_ASSERT_EQ(cpu_dump(), 0);
	KT_EXPECT_EQ(testdisk.first_blkno, 1000);
	const uint8_t *h = testdisk.header;
	KT_EXPECT_EQ(le32(h + 0), 0xCA8F8F04u);
	KT_EXPECT_EQ(le32(h + 4), 504u);
	KT_EXPECT_EQ(le32(h + 8), 1u);
	KT_EXPECT_EQ(le32(h + 12), 0u);
	KT_EXPECT_EQ(le32(h + 16), (uint32_t)pmap_kernel_L1_addr());
	KT_EXPECT_EQ(le32(h + 20), 0u);
	KT_EXPECT_EQ(le32(h + 28), 1u);
	KT_EXPECT_EQ(le32(h + 32), 28u);
	KT_EXPECT_EQ(le64(h + 36), 0u);
	KT_EXPECT_EQ(le64(h + 44), 128ull << 20);
	int nonzero = 0;
	for (int i = 52; i < 512; i++)
		nonzero += h[i] != 0;
	KT_EXPECT_EQ(nonzero, 0);

	dumpdev = NODEV;
	KT_EXPECT_EQ(cpu_dump(), 6);	// no such block device
}

KTEST(dump, writes_every_page_after_the_header)
{
	pmap_up();
	console_up();
	one_bank(16);
	for (uint32_t pg = 0; pg < 4; pg++) {
		uint32_t w = 0xd0d00000 + pg;
		hw_phys_write(pg * PAGE_SIZE, &w, 4);
	}
	dumpdev = TESTDISK_DEV;
	testdisk.size = 4096;
	dumpsize = 0;
	dodumpsys();
	const daddr_t lo = 4096 - (1 + 16 * 8);
	KT_EXPECT_EQ(dumplo, lo);
	KT_EXPECT_EQ(testdisk.calls, 17);
	KT_EXPECT_EQ(testdisk.first_blkno, lo);
	KT_EXPECT_EQ(testdisk.last_blkno, lo + 1 + 15 * 8);
	for (uint32_t pg = 0; pg < 4; pg++)
		KT_EXPECT_EQ(testdisk.page_words[pg], 0xd0d00000 + pg);
	KT_EXPECT_STREQ(console_text(), "\n\rdumping to dev 4,1 offset 3967\n\rdump 0 succeeded\n\r\n\r\n\r");
	KT_EXPECT_EQ(delay_us, 5000000ul);
}

KTEST(dump, failing_device_is_reported_and_the_wait_still_comes)
{
	pmap_up();
	console_up();
	one_bank(16);
	dumpdev = TESTDISK_DEV;
	testdisk.size = 4096;
	testdisk.fail_call = 4;		// the header, two pages, then EIO
	dumpsys();
	KT_EXPECT_EQ(testdisk.calls, 4);
	KT_EXPECT_STREQ(console_text(), "\n\rdumping to dev 4,1 offset 3967\n\rdump 0 i/o error\n\r\n\r\n\r");
	KT_EXPECT_EQ(delay_us, 5000000ul);
}

KTEST(dump, too_small_a_device_is_not_possible)
{
	console_up();
	one_bank(16);
	dumpdev = TESTDISK_DEV;
	testdisk.size = 8;
	dodumpsys();
	KT_EXPECT_EQ(testdisk.calls, 0);
	KT_EXPECT_STREQ(console_text(), "\n\rdump to dev 4,1 not possible\n\r");
	KT_EXPECT_EQ(delay_us, 5000000ul);
}
