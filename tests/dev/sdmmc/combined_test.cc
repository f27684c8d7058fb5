// A combined card through the bus's discovery order: the I/O power-up,
// the memory power-up, the I/O scan, the memory scan, then each
// function's initialisation. Both halves answer at one address: the
// function's registers and the memory's blocks are both reachable, in
// either order, with no selection in between.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "dev/sdmmc/sdmmcvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/sdmmc/sdio_env.h"

KTEST(sdio_combined, the_card_shows_its_memory_and_its_function)
{
	bus_up();
	KT_ASSERT_EQ(sdmmc_io_enable(&sc), 0);
	KT_EXPECT(sc.sc_flags & SMF_IO_MODE);
	KT_ASSERT(sc.sc_flags & SMF_MEM_MODE);
	KT_ASSERT_EQ(sdmmc_mem_enable(&sc), 0);
	sdmmc_io_scan(&sc);
	sdmmc_mem_scan(&sc);
	// Function 0, the I/O function, then the memory.
	struct sdmmc_function *list[4] = {};
	int n = 0;
	struct sdmmc_function *sf;
	STAILQ_FOREACH(sf, &sc.sf_head, sf_list) {
		KT_EXPECT_EQ(sf->flags & SFF_ERROR, 0);
		if (n < 4)
			list[n] = sf;
		n++;
	}
	KT_ASSERT_EQ(n, 3);
	KT_EXPECT_EQ(list[1]->number, 1);
	KT_EXPECT_EQ(list[1]->rca, list[0]->rca);
	KT_EXPECT_EQ(list[2]->rca, list[0]->rca);
	KT_EXPECT_EQ(sdmmc_io_init(&sc, list[0]), 0);
	KT_EXPECT_EQ(sdmmc_io_init(&sc, list[1]), 0);
	KT_EXPECT_EQ(sdmmc_mem_init(&sc, list[2]), 0);
	KT_EXPECT_EQ(list[1]->cis.manufacturer, 0x0296);
	KT_EXPECT_EQ(list[1]->cis.product, 0x9001);
	KT_EXPECT_EQ(list[2]->csd.capacity, 2048);
	uint8_t blk[512];
	static const uint32_t blocks[] = {5, 0x123};
	for (uint32_t b : blocks) {
		KT_ASSERT_EQ(sdmmc_mem_read_block(list[2], b, blk, sizeof(blk)), 0);
		KT_EXPECT_EQ(blk[0], (uint8_t)b);
		KT_EXPECT_EQ(blk[1], (uint8_t)(b >> 8));
		// The function's register space between the memory's blocks.
		sdmmc_io_write_1(list[1], 0x40, (uint8_t)(0xA0 + b));
		KT_EXPECT_EQ(sdmmc_io_read_1(list[1], 0x40), (uint8_t)(0xA0 + b));
	}
}
