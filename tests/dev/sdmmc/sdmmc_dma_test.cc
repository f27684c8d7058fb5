// Sectors by DMA on a host that takes one segment per command (the
// Kirkwood's), through the card layer and the host's model with a card of
// numbered blocks: each segment's whole sectors in one command straight
// into the caller's buffer, a sector across two segments through the
// function's bounce buffer, the card's registers in DMA memory of their
// own, and a DMA fault that fails the read and leaves the bus map free
// for the next one.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"
#include "dev/sdmmc/sdmmcvar.h"
#include "dev/sdmmc/sdmmcreg.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/support/tsup_dma.h"
#include "tests/dev/sdmmc/sdio_env.h"

namespace {

constexpr uintptr_t KVA = 0xC0000000u;

uint32_t
pa_of(const void *p)
{
	return (uint32_t)((uintptr_t)p - KVA);
}

// The card up on the bus as the host's attachment gives it: the host's
// capabilities, a bus map over scattered pages.
struct sdmmc_function *
memory_card_up(void)
{
	bus_up();
	sc.sc_caps = SMC_CAPS_4BIT_MODE | SMC_CAPS_SD_HIGHSPEED | SMC_CAPS_MMC_HIGHSPEED |
	    SMC_CAPS_POLL_CARD_DET | SMC_CAPS_DMA | SMC_CAPS_AUTO_STOP;
	sc.sc_dmat = &tsup_dma_page_tag;
	if (bus_dmamap_create(sc.sc_dmat, 65536, 17, 65536, 0, BUS_DMA_NOWAIT, &sc.sc_dmap) != 0)
		return nullptr;
	if (sdmmc_mem_enable(&sc) != 0)
		return nullptr;
	sdmmc_mem_scan(&sc);
	struct sdmmc_function *sf = STAILQ_FIRST(&sc.sf_head);
	if (sf == nullptr || (sf->flags & SFF_ERROR) || sdmmc_mem_init(&sc, sf) != 0)
		return nullptr;
	return sf;
}

// Whether the 512 bytes at p are block b of the card.
bool
is_block(const u_char *p, uint32_t b)
{
	for (int i = 0; i < 512; i++)
		if (p[i] != (uint8_t)(i & 1 ? b >> 8 : b))
			return false;
	return true;
}

struct xfer {
	unsigned cmd;
	uint32_t addr;
	uint32_t blocks;
};

xfer
xfer_at(int64_t i)
{
	const int64_t v = hw_test_hook("orion.sdio_xfer", i);
	return {(unsigned)(v >> 48), (uint32_t)v, (uint32_t)(v >> 32) & 0xffff};
}

// Five pages, the buffer 256 bytes into the first: segments of
// 3840, 4096 and 256 bytes, so sectors 7 and 15 each lie in two.
u_char *
straddling_buffer(u_char **base)
{
	*base = (u_char *)kmem_alloc(5 * PAGE_SIZE, KM_SLEEP);
	u_char *page = (u_char *)roundup((uintptr_t)*base, PAGE_SIZE);
	return page + 256;
}

} // namespace

KTEST(sdmmc_dma, card_registers_land_in_dma_memory_of_their_own)
{
	struct sdmmc_function *sf = memory_card_up();
	KT_ASSERT(sf != nullptr);
	// The SCR (and the switch status when the card has one) was read in
	// set-up: each into page-aligned DMA memory, not the host's own buffer.
	int regs = 0;
	for (int64_t i = 0; i < hw_test_hook("orion.sdio_xfer", -1); i++) {
		const xfer x = xfer_at(i);
		if (x.cmd != SD_APP_SEND_SCR && x.cmd != SD_SEND_SWITCH_FUNC)
			continue;
		regs++;
		KT_EXPECT_EQ(x.addr % PAGE_SIZE, 0u);
		KT_EXPECT_NE(x.addr, (uint32_t)host.sc_seg.ds_addr);
	}
	KT_EXPECT_GE(regs, 1);
	KT_EXPECT_EQ(sc.sc_dmap->dm_nsegs, 0);
	KT_EXPECT_EQ(sf->scr.bus_width & 0x4, 0x4);
	KT_EXPECT_EQ(sf->width, 4);
}

KTEST(sdmmc_dma, a_single_segment_host_reads_and_writes_each_segment_by_dma)
{
	struct sdmmc_function *sf = memory_card_up();
	KT_ASSERT(sf != nullptr);
	KT_ASSERT(sf->bbuf_dmap != nullptr);
	const uint32_t bounce = (uint32_t)sf->bbuf_dmap->dm_segs[0].ds_addr;
	KT_EXPECT_EQ(bounce % PAGE_SIZE, 0u);
	u_char *base;
	u_char *buf = straddling_buffer(&base);
	const uint32_t pa = pa_of(buf);

	static const struct {
		bool write;
		unsigned single, multi;
	} dirs[] = {
		{false, MMC_READ_BLOCK_SINGLE, MMC_READ_BLOCK_MULTIPLE},
		{true, MMC_WRITE_BLOCK_SINGLE, MMC_WRITE_BLOCK_MULTIPLE},
	};
	for (const auto &d : dirs) {
		const uint32_t first = d.write ? 300 : 100;
		if (d.write)
			for (int i = 0; i < 8192; i++)
				buf[i] = (u_char)(i * 7 + 3);
		else
			memset(buf, 0xEE, 8192);
		const int64_t before = hw_test_hook("orion.sdio_xfer", -1);
		KT_ASSERT_EQ((d.write ? sdmmc_mem_write_block : sdmmc_mem_read_block)(sf, first, buf,
		    8192), 0);
		const xfer want[] = {
			{d.multi, pa, 7}, {d.single, bounce, 1},
			{d.multi, pa + 3840 + 256, 7}, {d.single, bounce, 1},
		};
		KT_ASSERT_EQ(hw_test_hook("orion.sdio_xfer", -1), before + 4);
		for (int i = 0; i < 4; i++) {
			const xfer got = xfer_at(before + i);
			KT_EXPECT_EQ(got.cmd, want[i].cmd);
			KT_EXPECT_EQ(got.addr, want[i].addr);
			KT_EXPECT_EQ(got.blocks, want[i].blocks);
		}
		KT_EXPECT_EQ(sc.sc_dmap->dm_nsegs, 0);
		if (!d.write) {
			for (uint32_t s = 0; s < 16; s++)
				KT_EXPECT(is_block(buf + 512 * s, first + s));
			continue;
		}
		// What went out, read back in one page-aligned piece per sector.
		u_char *back = (u_char *)roundup((uintptr_t)base, PAGE_SIZE) + 3 * PAGE_SIZE;
		for (uint32_t s = 0; s < 16; s++) {
			KT_ASSERT_EQ(sdmmc_mem_read_block(sf, first + s, back, 512), 0);
			KT_EXPECT_EQ(memcmp(back, buf + 512 * s, 512), 0);
		}
	}
	kmem_free(base, 5 * PAGE_SIZE);
}

KTEST(sdmmc_dma, a_dma_fault_fails_the_read_and_the_next_one_works)
{
	struct sdmmc_function *sf = memory_card_up();
	KT_ASSERT(sf != nullptr);
	u_char *base;
	u_char *buf = straddling_buffer(&base);
	ktest_console_capture();
	hw_test_hook("orion.sdio_dma_fault", 1);
	KT_EXPECT_EQ(sdmmc_mem_read_block(sf, 40, buf, 512), EIO);
	KT_EXPECT_STREQ(ktest_console_captured(), "mvsdio0: Misc Error (0x100)\n");
	KT_EXPECT_EQ(sc.sc_dmap->dm_nsegs, 0);
	memset(buf, 0, 512);
	KT_ASSERT_EQ(sdmmc_mem_read_block(sf, 41, buf, 512), 0);
	KT_EXPECT(is_block(buf, 41));
	kmem_free(base, 5 * PAGE_SIZE);
}

namespace {

int
fail_create(bus_dma_tag_t, bus_size_t, int, bus_size_t, bus_size_t, int, bus_dmamap_t *)
{
	return ENOMEM;
}
int
fail_alloc(bus_dma_tag_t, bus_size_t, bus_size_t, bus_size_t, bus_dma_segment_t *, int, int *,
    int)
{
	return ENOMEM;
}
int
fail_map(bus_dma_tag_t, bus_dma_segment_t *, int, size_t, void **, int)
{
	return ENOMEM;
}
int
fail_load(bus_dma_tag_t, bus_dmamap_t, void *, bus_size_t, struct proc *, int)
{
	return ENOMEM;
}

} // namespace

KTEST(sdmmc_dma, a_function_whose_bounce_buffer_fails_is_not_made_and_says_so)
{
	struct fcase {
		const char *what;
		void (*spoil)(struct arm32_bus_dma_tag *);
	} cases[] = {
	    {"map", [](struct arm32_bus_dma_tag *t) { t->_dmamap_create = fail_create; }},
	    {"memory", [](struct arm32_bus_dma_tag *t) { t->_dmamem_alloc = fail_alloc; }},
	    {"mapping", [](struct arm32_bus_dma_tag *t) { t->_dmamem_map = fail_map; }},
	    {"load", [](struct arm32_bus_dma_tag *t) { t->_dmamap_load = fail_load; }},
	};
	bus_up();
	for (const auto &c : cases) {
		static struct arm32_bus_dma_tag tag;
		tag = tsup_dma_page_tag;
		c.spoil(&tag);
		sc.sc_dmat = &tag;
		sc.sc_caps = SMC_CAPS_DMA;
		sc.sc_flags |= SMF_MEM_MODE;
		ktest_console_capture();
		const bool none = sdmmc_function_alloc(&sc) == nullptr;
		ktest_console_to_host();
		KT_EXPECT(none);
		KT_EXPECT_STREQ(ktest_console_captured(),
		    "sdmmc0: couldn't alloc memory (sdmmc function)\n");
		if (!none)
			printf("case %s\n", c.what);
	}
	// Without the need of a bounce buffer the record is made silently.
	sc.sc_caps = 0;
	sc.sc_dmat = &tsup_dma_page_tag;
	ktest_console_capture();
	struct sdmmc_function *sf = sdmmc_function_alloc(&sc);
	ktest_console_to_host();
	KT_EXPECT(sf != nullptr);
	KT_EXPECT_STREQ(ktest_console_captured(), "");
	if (sf != nullptr)
		sdmmc_function_free(sf);
}
