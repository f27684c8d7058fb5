// The Kirkwood's SD host against its model with a memory card: the card's
// identification through the chip functions, block reads by DMA with the
// automatic stop, and the refusals and errors of the command path.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/evcnt.h"

#include "arch/arm/marvell/mvsocvar.h"
#include "arch/arm/marvell/mvsdiovar.h"
#include "dev/sdmmc/sdmmcvar.h"
#include "dev/sdmmc/sdmmcreg.h"
#include "tests/arch/arm/marvell/orion_test.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/runner/ktest_console.h"

enum : uint32_t { SDIO_BASE = 0xF1090000, DMA_PA = 0x01000000 };

static struct device dev;
static struct mvsdio_softc sc;
static struct arm32_bus_dmamap map;

static void
attach(void)
{
	ktest_console_to_host();
	thread_boot();
	evcnt_init();
	kirkwood_test_boot();
	kirkwood_test_intr();
	snprintf(dev.dv_xname, sizeof dev.dv_xname, "mvsdio0");
	sc.sc_dev = &dev;
	sc.sc_iot = &mvsoc_bs_tag;
	sc.sc_ioh = SDIO_BASE;
	mvsdio_init(&sc, 28);
}

static int
run(uint16_t op, uint32_t arg, int flags, uint32_t *resp = nullptr, int datalen = 0,
    int blklen = 512)
{
	struct sdmmc_command cmd = {};
	cmd.c_opcode = op;
	cmd.c_arg = arg;
	cmd.c_flags = flags;
	if (datalen > 0) {
		map.dm_nsegs = 1;
		map.dm_segs[0].ds_addr = DMA_PA;
		map.dm_segs[0].ds_len = (bus_size_t)datalen;
		cmd.c_dmamap = &map;
		cmd.c_datalen = datalen;
		cmd.c_blklen = blklen;
	}
	mvsdio_exec_command(&sc, &cmd);
	KT_EXPECT(cmd.c_flags & SCF_ITSDONE);
	if (resp != nullptr)
		for (int i = 0; i < 4; i++)
			resp[i] = cmd.c_resp[i];
	return cmd.c_error;
}

// The card from idle to the transfer state; its relative address.
static uint16_t
identify(void)
{
	uint32_t r[4];
	KT_EXPECT_EQ(run(MMC_GO_IDLE_STATE, 0, SCF_CMD_BC | SCF_RSP_R0), 0);
	KT_EXPECT_EQ(run(SD_SEND_IF_COND, 0x1aa, SCF_CMD_BCR | SCF_RSP_R7, r), 0);
	KT_EXPECT_EQ(r[0] & 0xfff, 0x1aau);
	for (int i = 0; i < 100; i++) {
		KT_EXPECT_EQ(run(MMC_APP_CMD, 0, SCF_CMD_AC | SCF_RSP_R1, r), 0);
		KT_EXPECT_EQ(run(SD_APP_OP_COND, 0x00300000, SCF_CMD_BCR | SCF_RSP_R3, r), 0);
		if (r[0] & MMC_OCR_MEM_READY)
			break;
	}
	KT_EXPECT(r[0] & MMC_OCR_MEM_READY);
	KT_EXPECT_EQ(run(MMC_ALL_SEND_CID, 0, SCF_CMD_BCR | SCF_RSP_R2, r), 0);
	// The identification register in the bus's form: the product name's
	// five letters ("ZCARD") at bits 103-64, shifted down by the check byte.
	char name[6] = {(char)(r[2] >> 24), (char)(r[2] >> 16), (char)(r[2] >> 8), (char)r[2],
	    (char)(r[1] >> 24), 0};
	KT_EXPECT_STREQ(name, "ZCARD");
	KT_EXPECT_EQ(run(MMC_SET_RELATIVE_ADDR, 0, SCF_CMD_BCR | SCF_RSP_R6, r), 0);
	uint16_t rca = (uint16_t)(r[0] >> 16);
	KT_EXPECT_EQ(run(MMC_SELECT_CARD, (uint32_t)rca << 16, SCF_CMD_AC | SCF_RSP_R1B, r), 0);
	KT_EXPECT_EQ(run(MMC_SET_BLOCKLEN, 512, SCF_CMD_AC | SCF_RSP_R1, r), 0);
	return rca;
}

static int64_t
commands_seen(void)
{
	return hw_test_hook("orion.sdio_commands", -1);
}

KTEST(mvsdio, a_multiple_block_read_stops_by_itself)
{
	attach();
	identify();
	int64_t before = commands_seen();
	// 4 blocks from block 8: 8, 9, 10, 11 land at the DMA address.
	KT_EXPECT_EQ(run(MMC_READ_BLOCK_MULTIPLE, 8 * 512, SCF_CMD_ADTC | SCF_CMD_READ | SCF_RSP_R1,
	    nullptr, 2048), 0);
	KT_EXPECT_EQ(commands_seen(), before + 2);
	KT_EXPECT_EQ(hw_test_hook("orion.sdio_commands", before), 18);
	KT_EXPECT_EQ(hw_test_hook("orion.sdio_commands", before + 1), 12);
	int64_t last = hw_test_hook("orion.sdio_last_blocks", 0);
	KT_EXPECT_EQ(last & 0xffffffff, 4);
	KT_EXPECT(last >> 32);
	for (uint32_t b = 0; b < 4; b++) {
		uint8_t two[2];
		hw_phys_read(DMA_PA + 512 * b + 100, two, 2);
		KT_EXPECT_EQ(two[0] | two[1] << 8, (int)(8 + b));
	}
	// A single block does not stop.
	before = commands_seen();
	KT_EXPECT_EQ(run(MMC_READ_BLOCK_SINGLE, 3 * 512, SCF_CMD_ADTC | SCF_CMD_READ | SCF_RSP_R1,
	    nullptr, 512), 0);
	KT_EXPECT_EQ(commands_seen(), before + 1);
	KT_EXPECT_EQ(hw_test_hook("orion.sdio_last_blocks", 0) >> 32, 0);
}

KTEST(mvsdio, refusals_and_errors_of_the_command_path)
{
	attach();
	identify();
	ktest_console_capture();
	static const struct {
		uint16_t op;
		int datalen, blklen;
		bool timeout;
		int error;
		const char *said;
	} cases[] = {
		// Not a whole number of blocks: refused before the card sees it.
		{MMC_WRITE_BLOCK_MULTIPLE, 1000, 512, false, EINVAL,
		    "mvsdio0: data not a multiple of 512 bytes\n"},
		// A data time-out is reported without a word.
		{MMC_READ_BLOCK_SINGLE, 512, 512, true, ETIMEDOUT, ""},
	};
	for (const auto &c : cases) {
		ktest_console_capture();
		int64_t before = commands_seen();
		if (c.timeout)
			hw_test_hook("orion.sdio_data_timeout", 1);
		int flags = SCF_CMD_ADTC | SCF_RSP_R1 |
		    (c.op == MMC_WRITE_BLOCK_MULTIPLE ? 0 : SCF_CMD_READ);
		KT_EXPECT_EQ(run(c.op, 0, flags, nullptr, c.datalen, c.blklen), c.error);
		KT_EXPECT_STREQ(ktest_console_captured(), c.said);
		KT_EXPECT_EQ(commands_seen(), before + (c.error == EINVAL ? 0 : 1));
	}
	// Stopped, the card reads again.
	KT_EXPECT_EQ(run(MMC_STOP_TRANSMISSION, 0, SCF_CMD_AC | SCF_RSP_R1B), 0);
	KT_EXPECT_EQ(run(MMC_READ_BLOCK_SINGLE, 0, SCF_CMD_ADTC | SCF_CMD_READ | SCF_RSP_R1,
	    nullptr, 512), 0);
	// A command the card does not answer times out, silently.
	ktest_console_capture();
	KT_EXPECT_EQ(run(SD_IO_SEND_OP_COND, 0, SCF_CMD_BCR | SCF_RSP_R4), ETIMEDOUT);
	KT_EXPECT_STREQ(ktest_console_captured(), "");
}

KTEST(mvsdio, chip_functions_program_the_host)
{
	attach();
	static const struct {
		int width, error;
		uint32_t hc4;
	} widths[] = {{4, 0, 0x200}, {1, 0, 0}, {8, EINVAL, 0}, {2, EINVAL, 0}};
	for (const auto &w : widths) {
		KT_EXPECT_EQ(mvsdio_bus_width(&sc, w.width), w.error);
		if (w.error == 0)
			KT_EXPECT_EQ(kirkwood_reg(0x90050) & 0x200, w.hc4);
	}
	static const struct {
		int khz;
		uint32_t div, hispeed, stopped;
	} clocks[] = {{400, 249, 0, 0}, {25000, 3, 0, 0}, {50000, 1, 0x400, 0}, {0, 1, 0x400, 0x20}};
	for (const auto &c : clocks) {
		KT_EXPECT_EQ(mvsdio_bus_clock(&sc, c.khz), 0);
		KT_EXPECT_EQ(kirkwood_reg(0x90128), c.div);
		KT_EXPECT_EQ(kirkwood_reg(0x90050) & 0x400, c.hispeed);
		KT_EXPECT_EQ(kirkwood_reg(0x90018) & 0x20, c.stopped);
	}
	KT_EXPECT_EQ(mvsdio_bus_rod(&sc, 0), 0);
	KT_EXPECT_EQ(kirkwood_reg(0x90050) & 1, 1u);
	KT_EXPECT_EQ(mvsdio_bus_rod(&sc, 1), 0);
	KT_EXPECT_EQ(kirkwood_reg(0x90050) & 1, 0u);
	KT_EXPECT_EQ(mvsdio_host_ocr(&sc), 0x300000u);
	KT_EXPECT_EQ(mvsdio_host_maxblklen(&sc), 2048);
	// The DRAM windows: the board's 512 MiB on chip selects 0 and 1.
	KT_EXPECT_EQ(kirkwood_reg(0x90108), 0x0fff0e01u);
	KT_EXPECT_EQ(kirkwood_reg(0x9010c), 0x00000000u);
	KT_EXPECT_EQ(kirkwood_reg(0x90110), 0x0fff0d01u);
	KT_EXPECT_EQ(kirkwood_reg(0x90114), 0x10000000u);
	KT_EXPECT_EQ(kirkwood_reg(0x90118), 0u);
	KT_EXPECT_EQ(kirkwood_reg(0x90070), 0xd204u);
	mvsdio_card_enable_intr(&sc, 0);
	KT_EXPECT_EQ(kirkwood_reg(0x90070) & 0x100, 0x100u);
}

// The card interrupt goes to the SD/MMC bus, which these tests leave out.
void
sdmmc_card_intr(device_t)
{
	KT_EXPECT(false);
}

// The card's identification read back whole from the host's eight
// response halves, in the bus's form (its check byte gone): the maker
// 0x1D and "ZV", the name "ZCARD", revision 0x10, serial 0x12345678 and
// the date 0x1A1.
KTEST(mvsdio, the_identification_comes_back_whole)
{
	attach();
	uint32_t r[4];
	KT_EXPECT_EQ(run(MMC_GO_IDLE_STATE, 0, SCF_CMD_BC | SCF_RSP_R0), 0);
	KT_EXPECT_EQ(run(SD_SEND_IF_COND, 0x1aa, SCF_CMD_BCR | SCF_RSP_R7, r), 0);
	for (int i = 0; i < 100; i++) {
		KT_EXPECT_EQ(run(MMC_APP_CMD, 0, SCF_CMD_AC | SCF_RSP_R1, r), 0);
		KT_EXPECT_EQ(run(SD_APP_OP_COND, 0x00300000, SCF_CMD_BCR | SCF_RSP_R3, r), 0);
		if (r[0] & MMC_OCR_MEM_READY)
			break;
	}
	// A short response's top: the index field as the model sends it.
	KT_EXPECT_EQ(r[1], 41u);
	KT_EXPECT_EQ(run(MMC_ALL_SEND_CID, 0, SCF_CMD_BCR | SCF_RSP_R2, r), 0);
	KT_EXPECT_EQ(r[3], 0x001d5a56u);
	KT_EXPECT_EQ(r[2], 0x5a434152u);
	KT_EXPECT_EQ(r[1], 0x44101234u);
	KT_EXPECT_EQ(r[0], 0x567801a1u);
	KT_EXPECT_EQ(run(MMC_SET_RELATIVE_ADDR, 0, SCF_CMD_BCR | SCF_RSP_R6, r), 0);
	KT_EXPECT_EQ(r[1], 3u);
	KT_EXPECT_EQ(r[2], 0u);
	KT_EXPECT_EQ(r[3], 0u);
}

// Data the host cannot move is refused before the card hears of it: a
// block length of none, a buffer without a map larger than the bounce
// buffer, an address not on a word.
KTEST(mvsdio, data_it_cannot_move_is_refused_before_the_card)
{
	attach();
	identify();
	const int64_t before = commands_seen();
	ktest_console_capture();
	KT_EXPECT_EQ(run(MMC_READ_BLOCK_SINGLE, 0, SCF_CMD_ADTC | SCF_CMD_READ | SCF_RSP_R1,
	    nullptr, 512, 0), EINVAL);
	KT_EXPECT_STREQ(ktest_console_captured(), "mvsdio0: data not a multiple of 0 bytes\n");
	static uint8_t big[1];
	struct sdmmc_command cmd = {};
	cmd.c_opcode = MMC_READ_BLOCK_MULTIPLE;
	cmd.c_flags = SCF_CMD_ADTC | SCF_CMD_READ | SCF_RSP_R1;
	cmd.c_data = big;
	cmd.c_datalen = MAXPHYS + 512;
	cmd.c_blklen = 512;
	ktest_console_capture();
	mvsdio_exec_command(&sc, &cmd);
	KT_EXPECT_EQ(cmd.c_error, EINVAL);
	KT_EXPECT(cmd.c_flags & SCF_ITSDONE);
	const int offs[] = {2, 1, 3};
	for (int off : offs) {
		map.dm_nsegs = 1;
		map.dm_segs[0].ds_addr = DMA_PA + (bus_addr_t)off;
		map.dm_segs[0].ds_len = 512;
		struct sdmmc_command c = {};
		c.c_opcode = MMC_READ_BLOCK_SINGLE;
		c.c_flags = SCF_CMD_ADTC | SCF_CMD_READ | SCF_RSP_R1;
		c.c_dmamap = &map;
		c.c_datalen = 512;
		c.c_blklen = 512;
		ktest_console_capture();
		mvsdio_exec_command(&sc, &c);
		KT_EXPECT_EQ(c.c_error, EINVAL);
		KT_EXPECT_STREQ(ktest_console_captured(), "mvsdio0: data not 4byte aligned\n");
	}
	KT_EXPECT_EQ(commands_seen(), before);
	// The map's offset is part of the address: block 5 at 0x200 past it.
	map.dm_nsegs = 1;
	map.dm_segs[0].ds_addr = DMA_PA;
	struct sdmmc_command c = {};
	c.c_opcode = MMC_READ_BLOCK_SINGLE;
	c.c_arg = 5 * 512;
	c.c_flags = SCF_CMD_ADTC | SCF_CMD_READ | SCF_RSP_R1;
	c.c_dmamap = &map;
	c.c_dmaoff = 0x200;
	c.c_datalen = 512;
	c.c_blklen = 512;
	mvsdio_exec_command(&sc, &c);
	KT_EXPECT_EQ(c.c_error, 0);
	uint8_t two[2];
	hw_phys_read(DMA_PA + 0x200 + 100, two, 2);
	KT_EXPECT_EQ(two[0] | two[1] << 8, 5);
}

// The host's set-up: every interrupt status enabled, the error ones
// signalled, unused address windows closed; a reset through the software
// reset register; power leaves push-pull mode.
KTEST(mvsdio, init_enables_the_statuses_and_closes_unused_windows)
{
	attach();
	KT_EXPECT_EQ(kirkwood_reg(0x90068), 0xf30fu);
	KT_EXPECT_EQ(kirkwood_reg(0x9006c), 0x7f7fu);
	KT_EXPECT_EQ(kirkwood_reg(0x90074), 0x7f7fu);
	KT_EXPECT_EQ(kirkwood_reg(0x90118), 0u);
	KT_EXPECT_EQ(kirkwood_reg(0x90120), 0u);
	KT_EXPECT_EQ(kirkwood_reg(0x90050) & 0xffff, 0x8u);
	KT_EXPECT_EQ(mvsdio_bus_rod(&sc, 0), 0);
	KT_EXPECT_EQ(kirkwood_reg(0x90050) & 1, 1u);
	KT_EXPECT_EQ(mvsdio_chip_functions.bus_power(&sc, 0x300000), 0);
	KT_EXPECT_EQ(kirkwood_reg(0x90050) & 0xffff, 0x8u);
	KT_EXPECT_EQ(mvsdio_chip_functions.card_detect(&sc), 1);
	KT_EXPECT_EQ(mvsdio_chip_functions.write_protect(&sc), 0);
	KT_EXPECT_EQ(mvsdio_chip_functions.host_reset(&sc), 0);
}
