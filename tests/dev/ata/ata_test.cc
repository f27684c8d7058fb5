// Pieces of the ATA layer and the disk driver that stand alone: command
// time limits in ticks, which raw commands a read-only descriptor may send,
// the model text of IDENTIFY data.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/ataio.h"
#include "dev/ata/atareg.h"
#include "dev/ata/atavar.h"
#include "dev/ata/wdvar.h"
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
