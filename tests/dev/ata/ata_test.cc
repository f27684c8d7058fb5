// Pieces of the ATA layer and the disk driver that stand alone: command
// time limits in ticks, which raw commands a read-only descriptor may send,
// the model text of IDENTIFY data, the modes and strings a drive's identity
// gives.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/ataio.h"
#include "dev/ata/atareg.h"
#include "dev/ata/atavar.h"
#include "dev/ata/wdvar.h"
#include "sys/device.h"
#include "sys/hw.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"

extern int hz;

KTEST(ata, command_time_limits_round_up_to_whole_ticks_never_zero)
{
	KT_ASSERT_EQ(hz, 100);
	const struct {
		int ms, ticks;
	} cases[] = {
		{0, 1}, {1, 1}, {9, 1}, {10, 1}, {11, 2}, {999, 100}, {1000, 100}, {1001, 101},
		{3000, 300}, {30000, 3000},
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(ata_timeout_ticks(c.ms), c.ticks);
}

KTEST(wd, a_read_only_descriptor_may_send_only_commands_that_change_nothing)
{
	const struct {
		uint8_t command, features;
		bool ok;
	} cases[] = {
		{WDCC_IDENTIFY, 0, true},
		{ATAPI_IDENTIFY_DEVICE, 0, true},
		{WDCC_CHECK_PWR, 0, true},
		{WDCC_SMART, WDSM_RD_DATA, true},
		{WDCC_SMART, 0xd8, false},		// enable operations
		{WDCC_STANDBY_IMMED, 0, false},
		{WDCC_FLUSHCACHE, 0, false},
		{WDCC_SETFEATURES, WDSF_WRITE_CACHE_DS, false},
		{WDCC_WRITE, 0, false},
		{WDCC_READ, 0, false},		// moves the head and may remap
		{0xf4, 0, false},			// security erase unit
	};
	for (auto &c : cases) {
		struct atareq r;
		memset(&r, 0, sizeof(r));
		r.flags = ATACMD_READ;
		r.command = c.command;
		r.features = c.features;
		KT_EXPECT_EQ(wd_atacmd_readonly_ok(&r), c.ok);
	}
}

KTEST(wd, model_text_folds_blank_runs_and_drops_trailing_blanks)
{
	const struct {
		const char *raw;	// 40 characters at most, memory order
		const char *want;
	} cases[] = {
		{"Zorvex simulated disk                   ", "Zorvex simulated disk"},
		{"ST3120023AS                             ", "ST3120023AS"},
		{"  two   blanks  ", " two blanks"},
		{"ab", "ab"},
	};
	for (auto &c : cases) {
		uint16_t params[256];
		memset(params, 0, sizeof(params));
		memcpy(&params[27], c.raw, strlen(c.raw));
		char buf[41];
		wd_model_string(params, buf, sizeof(buf));
		KT_EXPECT_STREQ(buf, c.want);
	}
}

KTEST(wd, finished_requests_are_retried_reset_failed_or_done_by_result)
{
	const struct {
		int result;
		uint8_t reg_error;
		enum wd_outcome want;
	} cases[] = {
		{ATABIO_OK, 0, WD_DONE},
		{ATABIO_ERROR, 0x00, WD_RETRY_RESET},	// error not notified
		{ATABIO_ERROR, 0x40, WD_RETRY_RESET},	// uncorrectable
		{ATABIO_ERROR, 0x04, WD_RETRY_RESET},
		{ATABIO_ERROR, 0x20, WD_DONE},		// media changed alone
		{ATABIO_ERROR, 0x08, WD_DONE},
		{ATABIO_ERROR, 0x28, WD_DONE},
		{ATABIO_ERROR, 0x60, WD_RETRY_RESET},
		{ATABIO_FAULT, 0, WD_RETRY_RESET},
		{ATABIO_DMA_ERROR, 0, WD_RETRY_RESET},
		{ATABIO_TIMEOUT, 0, WD_RETRY_RESET},
		{ATABIO_NO_DEVICE, 0, WD_FAIL},
		{ATABIO_RESET, 0x04, WD_RETRY},
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(wd_classify(c.result, c.reg_error), c.want);
	KT_EXPECT_STREQ(wd_outcome_message(ATABIO_TIMEOUT), "device timeout");
	KT_EXPECT(wd_outcome_message(ATABIO_OK) == nullptr);
}

KTEST(wd, the_split_quirk_cuts_whole_sectors_neither_piece_15k_plus_1)
{
	int a = 0, b = 0;
	KT_EXPECT(wd_split_mod15(16, &a, &b));
	KT_EXPECT_EQ(a, 8);
	KT_EXPECT_EQ(b, 8);
	KT_EXPECT(!wd_split_mod15(15, &a, &b));
	KT_EXPECT(!wd_split_mod15(1, &a, &b));
	KT_EXPECT(!wd_split_mod15(17, &a, &b));
	for (int n = 16; n < 256; n += 15) {
		KT_ASSERT(wd_split_mod15(n, &a, &b));
		KT_EXPECT_EQ(a + b, n);
		KT_EXPECT(a >= 1 && b >= 1);
		KT_EXPECT(a % 15 != 1 && b % 15 != 1);
		KT_EXPECT(b - a <= 3);
	}
}

namespace {

// A drive behind a controller that only answers IDENTIFY from a table
// and SET FEATURES (transfer mode), refusing the modes it is told to.
struct probe_drive {
	uint16_t id[256];
	uint32_t refused;	// bit i: Ultra-DMA mode i
	int set_modes;
	uint8_t last;	// the last command sent
} pd;

int
probe_exec(struct ata_drive *, struct ata_cmdreq *cmd)
{
	pd.last = cmd->command;
	if (cmd->command == WDCC_IDENTIFY || cmd->command == ATAPI_IDENTIFY_DEVICE) {
		memcpy(cmd->rq_data, pd.id, 512);
		cmd->rq_flags |= ATREQ_XFERRED;
	} else if (cmd->command == WDCC_SETFEATURES && cmd->features == WDSF_SET_MODE) {
		pd.set_modes++;
		if ((cmd->count & 0x40) && ((pd.refused >> (cmd->count & 7)) & 1))
			cmd->rq_flags |= ATREQ_ERROR;
	}
	return ATACMD_DONE;
}

void
probe_apply(struct ata_channel *)
{
}

const struct ata_bustype probe_bus = {ATABUS_TYPE_ATA, nullptr, nullptr, nullptr,
	probe_exec, nullptr, nullptr, nullptr, nullptr};

} // namespace

KTEST(ata, identify_words_give_the_modes_the_controller_allows_and_the_level)
{
	mem_fixture_init();
	enum : uint8_t { AM = 1 };	// the controller applies modes
	const struct {
		uint16_t w53, w64, w63, w88;
		int caps;
		uint8_t pio_max, dma_max, udma_max, apply;
		uint32_t refused;	// UDMA modes the drive refuses to be set to
		int cf_flags;
		int8_t level_before;
		uint8_t pio, dma, udma;
		uint16_t flags;		// of DMA, UDMA, MODE_SET, NO_STREAM
		int8_t level;
	} cases[] = {
		// Everything the drive has, within the controller's limits.
		{6, 0x3, 0x7, 0x3f, AC_DMA | AC_UDMA, 4, 2, 5, AM, 0, 0, 0, 4, 2, 5,
		 DRV_DMA | DRV_UDMA | DRV_MODE_SET, 4},
		// The controller's limits cut each mode, each just below the drive's.
		{6, 0x3, 0x7, 0x3f, AC_DMA | AC_UDMA, 3, 1, 4, AM, 0, 0, 0, 3, 1, 4,
		 DRV_DMA | DRV_UDMA | DRV_MODE_SET, 4},
		// A drive that refuses its best Ultra-DMA mode gets the next.
		{6, 0x3, 0x7, 0x3f, AC_DMA | AC_UDMA, 4, 2, 6, AM, 1u << 5, 0, 0, 4, 2, 4,
		 DRV_DMA | DRV_UDMA | DRV_MODE_SET, 4},
		// A controller that sets no modes takes the drive's best.
		{6, 0x3, 0x7, 0x3f, AC_DMA | AC_UDMA, 0, 0, 0, 0, 0, 0, 0, 4, 2, 5,
		 DRV_DMA | DRV_UDMA | DRV_MODE_SET, 4},
		// Words 88 unused without bit 2 of word 53: no Ultra-DMA, level 2.
		{2, 0x3, 0x7, 0x3f, AC_DMA | AC_UDMA, 4, 2, 5, AM, 0, 0, 0, 4, 2, 0,
		 DRV_DMA | DRV_MODE_SET, 2},
		// PIO 3 alone is enough for level 2.
		{2, 0x1, 0, 0, AC_DMA | AC_UDMA, 4, 2, 5, AM, 0, 0, 0, 3, 0, 0, DRV_MODE_SET, 2},
		// PIO 3 cut to the controller's 2: level stays 0.
		{2, 0x1, 0, 0, 0, 2, 0, 0, AM, 0, 0, 0, 0, 0, 0, DRV_MODE_SET, 0},
		// Without DMA on the controller, only PIO counts.
		{6, 0x3, 0x7, 0x3f, 0, 4, 2, 5, AM, 0, 0, 0, 4, 0, 0, DRV_MODE_SET, 2},
		// Words 64-70 not valid: nothing is learnt.
		{0, 0x3, 0x7, 0x3f, AC_DMA | AC_UDMA, 4, 2, 5, AM, 0, 0, 0, 0, 0, 0, 0, 0},
		{0xffff, 0x3, 0x7, 0x3f, AC_DMA | AC_UDMA, 4, 2, 5, AM, 0, 0, 0, 0, 0, 0, 0, 0},
		// A level the drive had already is kept.
		{6, 0x3, 0x7, 0x3f, AC_DMA | AC_UDMA, 4, 2, 5, AM, 0, 0, 3, 4, 2, 5,
		 DRV_DMA | DRV_UDMA | DRV_MODE_SET, 3},
		// Configuration flags: PIO mode 1, DMA off, Ultra-DMA mode 2.
		{6, 0x3, 0x7, 0x3f, AC_DMA | AC_UDMA, 4, 2, 5, AM, 0, 0x8 | 1 | 0x80 | 0x70 | 0x800 | 0x200,
		 0, 1, 2, 2, DRV_UDMA | DRV_MODE_SET, 4},
		// No streaming on a controller that has none for ATA.
		{6, 0x3, 0x7, 0x3f, AC_DMA | AC_UDMA | AC_ATA_NOSTREAM, 4, 2, 5, AM, 0, 0, 0, 4, 2, 5,
		 DRV_DMA | DRV_UDMA | DRV_MODE_SET | DRV_NO_STREAM, 4},
	};
	int n = 0;
	for (auto &c : cases) {
		memset(&pd, 0, sizeof(pd));
		pd.id[53] = c.w53;
		pd.id[64] = c.w64;
		pd.id[63] = c.w63;
		pd.id[88] = c.w88;
		pd.refused = c.refused;
		static struct cfdata cf;
		static struct device dev;
		cf.cf_flags = c.cf_flags;
		dev.dv_cfdata = &cf;
		strlcpy(dev.dv_xname, "wd9", sizeof(dev.dv_xname));
		static struct atac ac;
		memset(&ac, 0, sizeof(ac));
		ac.ac_caps = c.caps;
		ac.ac_pio_max = c.pio_max;
		ac.ac_dma_max = c.dma_max;
		ac.ac_udma_max = c.udma_max;
		ac.ac_ata_bustype = &probe_bus;
		ac.ac_apply_modes = c.apply ? probe_apply : nullptr;
		static struct ata_channel ch;
		memset(&ch, 0, sizeof(ch));
		ch.ch_ctlr = &ac;
		struct ata_drive *drvp = &ch.ch_drive[0];
		drvp->drv_chan = &ch;
		drvp->drv_softc = &dev;
		drvp->drv_flags = DRV_ATA;
		drvp->drv_ata_level = c.level_before;
		ata_probe_caps(drvp);
		char note[32];
		snprintf(note, sizeof(note), "case %d", n++);
		hw_test_note(note);
		KT_EXPECT_EQ(drvp->drv_pio_mode, c.pio);
		KT_EXPECT_EQ(drvp->drv_dma_mode, c.dma);
		KT_EXPECT_EQ(drvp->drv_udma_mode, c.udma);
		KT_EXPECT_EQ(drvp->drv_flags & (DRV_DMA | DRV_UDMA | DRV_MODE_SET | DRV_NO_STREAM),
		    c.flags);
		KT_EXPECT_EQ(drvp->drv_ata_level, c.level);
		KT_EXPECT_EQ(pd.set_modes > 0, c.apply && (c.w53 & 2) && c.w53 != 0xffff);
	}
}

KTEST(ata, identify_strings_arrive_in_memory_order_except_from_drives_that_send_it)
{
	// The serial number (words 10-19), firmware (23-26) and model
	// (27-46) come high byte first; the words around them are left alone.
	const struct {
		int word;
		bool swapped;
	} words[] = {
		{9, false}, {10, true}, {19, true}, {20, false}, {22, false}, {23, true},
		{26, true}, {27, true}, {46, true}, {47, false},
	};
	const struct {
		uint16_t drv;
		const char *model;	// as the drive sends it, memory order
		bool swap;
	} drives[] = {
		{DRV_ATA, "TSDK", true},	// "STDK"
		{DRV_ATA, "TDK ", false},
		{DRV_ATA, "TDX ", true},
		{DRV_ATAPI, "NEC ", false},
		{DRV_ATAPI, "FX  ", false},
		{DRV_ATAPI, "Pi  ", false},
		{DRV_ATAPI, "NX  ", true},
		{DRV_ATAPI, "TDK ", true},
	};
	mem_fixture_init();
	static struct atac ac;
	static struct ata_channel ch;
	memset(&ac, 0, sizeof(ac));
	memset(&ch, 0, sizeof(ch));
	ac.ac_ata_bustype = &probe_bus;
	ch.ch_ctlr = &ac;
	struct ata_drive *drvp = &ch.ch_drive[0];
	drvp->drv_chan = &ch;
	for (auto &d : drives) {
		memset(&pd, 0, sizeof(pd));
		for (auto &w : words)
			pd.id[w.word] = (uint16_t)(0x4100 | w.word);
		memcpy(&pd.id[27], d.model, 4);
		drvp->drv_flags = d.drv;
		static uint16_t got[256];
		KT_ASSERT_EQ(ata_get_params(drvp, 0, got), ATAPARAM_OK);
		hw_test_note(d.model);
		const uint8_t *m = (const uint8_t *)&got[27];
		KT_EXPECT_EQ(m[0], (uint8_t)d.model[d.swap ? 1 : 0]);
		KT_EXPECT_EQ(m[1], (uint8_t)d.model[d.swap ? 0 : 1]);
		for (auto &w : words) {
			if (w.word == 27)
				continue;
			uint16_t want = (uint16_t)(0x4100 | w.word);
			if (w.swapped && d.swap)
				want = (uint16_t)((want >> 8) | (want << 8));
			KT_EXPECT_EQ(got[w.word], want);
		}
	}
	drvp->drv_flags = 0;
	uint16_t none[256];
	KT_EXPECT_EQ(ata_get_params(drvp, 0, none), ATAPARAM_ERROR);
}

// Flushing the write cache: a drive below level 4 that does not list the
// command gets none; otherwise the long form where words 83 and 86 both
// give it.
KTEST(wd, the_cache_flush_is_sent_only_to_drives_that_have_it_in_its_form)
{
	const struct {
		int8_t level;
		uint16_t w83, w86;
		int want;
		uint8_t cmd;
	} cases[] = {
		{3, 0, 0, ENODEV, 0},
		{3, 0xffff, 0xffff, ENODEV, 0},
		{3, 1 << 12, 0, 0, WDCC_FLUSHCACHE},
		{4, 0, 0, 0, WDCC_FLUSHCACHE},
		{4, 0xffff, 0, 0, WDCC_FLUSHCACHE},
		{-1, 0, 0, ENODEV, 0},
		{4, 0, 0x400 | 0x2000, 0, WDCC_FLUSHCACHE_EXT},
		{4, 0, 0x400, 0, WDCC_FLUSHCACHE},
		{4, 0, 0x2000, 0, WDCC_FLUSHCACHE},
	};
	static struct device dev;
	strlcpy(dev.dv_xname, "wd9", sizeof(dev.dv_xname));
	static struct ata_drive drv;
	static struct wd_softc wd;
	wd.sc_dev = &dev;
	wd.drvp = &drv;
	wd.atabus = &probe_bus;
	for (auto &c : cases) {
		memset(&pd, 0, sizeof(pd));
		memset(wd.sc_params, 0, sizeof(wd.sc_params));
		drv.drv_ata_level = c.level;
		wd.sc_params[83] = c.w83;
		wd.sc_params[86] = c.w86;
		KT_EXPECT_EQ(wd_flushcache(&wd, 0), c.want);
		KT_EXPECT_EQ(pd.last, c.cmd);
	}
}
