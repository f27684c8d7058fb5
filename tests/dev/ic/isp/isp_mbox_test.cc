// The mailbox engine and the parallel SCSI reset and initialisation on a
// chip of the test's that answers each command from a script: which
// failures are reported, a word download's steps, a time-out's status,
// the firmware kept resident, the command limit, the bus modes, and the
// commands each chip is or is not sent.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "dev/ic/ispvar.h"
#include "dev/ic/ispmbox.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

namespace {

struct script_chip {
	uint16_t in[8], out[8];
	uint16_t regs[0x10000];
	bool queued, pending, silent;	// an answer on its way, an answer posted
	uint16_t fail_op, fail_status;	// the opcode that fails and how
	int fail_times;			// how often it fails before it passes
	uint16_t max_cmds;		// GET FIRMWARE STATUS's mailbox 2
	uint16_t neg_state[2];		// GET ACTIVE NEGATION STATE's mailboxes 1 and 2
	// Every command as it was sent: opcode, mailboxes 1 and 2.
	uint16_t op[600], mb1[600], mb2[600], mb3[600];
	int nops;
	// With clear_in, each command's eight mailboxes as loaded, the rest
	// zero; the queue set-ups' answers (mailbox 5, mailbox 4).
	bool clear_in;
	uint16_t mbx[600][8];
	uint16_t res_out, req_out;
} chip;

void
run_command()
{
	const uint16_t op = chip.in[0];
	if (chip.nops < 600) {
		chip.op[chip.nops] = op;
		chip.mb1[chip.nops] = chip.in[1];
		chip.mb2[chip.nops] = chip.in[2];
		chip.mb3[chip.nops] = chip.in[3];
		memcpy(chip.mbx[chip.nops], chip.in, sizeof(chip.in));
		chip.nops++;
	}
	if (chip.silent)
		return;
	memcpy(chip.out, chip.in, sizeof(chip.out));
	chip.out[0] = MBOX_COMMAND_COMPLETE;
	if (op == 0x08) {
		chip.out[1] = 4;
		chip.out[2] = 65;
		chip.out[3] = 0;
	} else if (op == 0x1f) {
		chip.out[2] = chip.max_cmds;
	} else if (op == 0x28) {
		// A target's parameters, each target's its own.
		const uint16_t t = (chip.in[1] >> 8) & 0x7f;
		chip.out[2] = (uint16_t)(0x3800 + t);
		chip.out[3] = (uint16_t)(12 << 8 | (10 + t));
	} else if (op == 0x25) {
		chip.out[1] = chip.neg_state[0];
		chip.out[2] = chip.neg_state[1];
	} else if ((op == 0x11 || op == 0x53) && chip.res_out) {
		chip.out[5] = chip.res_out;
	} else if ((op == 0x10 || op == 0x52) && chip.req_out) {
		chip.out[4] = chip.req_out;
	}
	if (chip.clear_in)
		memset(chip.in, 0, sizeof(chip.in));
	if (op == chip.fail_op && chip.fail_times > 0) {
		chip.fail_times--;
		chip.out[0] = chip.fail_status;
	}
	chip.queued = true;
}

uint32_t
rd(struct isp_adapter *, int reg)
{
	if ((reg & ISP_BLOCK_MASK) == MBOX_BLOCK)
		return (reg & 0xff) / 2 < 8 ? chip.out[(reg & 0xff) / 2] : 0;
	if (reg == BIU_ICR || reg == BIU_CONF1)
		return chip.regs[reg & 0xffff] & ~1u;	// the reset bits clear at once
	return chip.regs[reg & 0xffff];
}

void
wr(struct isp_adapter *, int reg, uint32_t v)
{
	if ((reg & ISP_BLOCK_MASK) == MBOX_BLOCK) {
		if ((reg & 0xff) / 2 < 8)
			chip.in[(reg & 0xff) / 2] = (uint16_t)v;
		return;
	}
	if (reg == HCCR && v == HCCR_CMD_SET_HOST_INT)
		run_command();
	else if (reg == HCCR && v == HCCR_CMD_CLEAR_RISC_INT)
		chip.pending = false;
	else
		chip.regs[reg & 0xffff] = (uint16_t)v;
}

int
rd_isr(struct isp_adapter *, uint32_t *isr, uint16_t *sema, uint16_t *mbox)
{
	// An answer posts after the command that asked it: a clear of the
	// interrupt in between does not lose it.
	if (chip.queued) {
		chip.queued = false;
		chip.pending = true;
	}
	if (!chip.pending)
		return 0;
	*isr = 1;
	*sema = 1;
	*mbox = chip.out[0];
	return 1;
}

struct isp_hdl hdls[512];

int
handles_only(struct isp_adapter *a)
{
	a->isp_xflist = hdls;
	return 0;
}

void
nothing(struct isp_adapter *)
{
}

// Five words of firmware; the fourth is its length.
const uint16_t code[5] = {0x1111, 0x2222, 0x3333, 5, 0x5555};

const struct isp_bus_ops ops = {rd_isr, rd, wr, handles_only, nullptr, nullptr, nothing,
	nothing, nullptr, code, 0};

struct isp_adapter isp;
struct sdparam sdp[2];
struct fcparam fcp;
struct device dev;

void
fresh(uint8_t type)
{
	memset(&chip, 0, sizeof(chip));
	memset(&isp, 0, sizeof(isp));
	memset(sdp, 0, sizeof(sdp));
	memset(&fcp, 0, sizeof(fcp));
	memset(&dev, 0, sizeof(dev));
	strlcpy(dev.dv_xname, "isp0", sizeof(dev.dv_xname));
	isp.isp_dev = &dev;
	isp.isp_mdvec = &ops;
	isp.isp_type = type;
	if (IS_FC(&isp))
		isp.isp_fcparam = &fcp;
	else
		isp.isp_param = sdp;
	isp.isp_nchan = IS_DUALBUS(&isp) ? 2 : 1;
	isp.isp_dblev = ISP_LOGCONFIG | ISP_LOGWARN | ISP_LOGERR | ISP_LOGINFO;
	chip.regs[BIU_CONF0] = 1;	// a 1020 by its revision register
	chip.max_cmds = 200;
	ktest_console_capture();
}

bool
printed(const char *s)
{
	return strstr(ktest_console_captured(), s) != nullptr;
}

int
count(uint16_t op)
{
	int n = 0;
	for (int i = 0; i < chip.nops; i++)
		n += chip.op[i] == op;
	return n;
}

} // namespace

// A failure is reported when the mask shares a bit with its status's low
// nibble: COMMAND ERROR (0x4005) is quiet under 0x2, reported under 0x1.
KTEST(isp_mbox, the_report_mask_picks_the_failures_reported)
{
	static const struct {
		uint8_t mask;
		bool reported;
	} cases[] = {{0x2, false}, {0x1, true}, {0x4, true}, {0x0, false}, {0xf, true}};
	for (const auto &c : cases) {
		fresh(ISP_HA_SCSI_12160);
		chip.fail_op = 0x00;
		chip.fail_status = MBOX_COMMAND_ERROR;
		chip.fail_times = 1;
		struct mailbox_request mbs;
		MBSINIT(&mbs, 0x00, c.mask, 0);
		isp_mboxcmd(&isp, &mbs);
		KT_EXPECT_EQ(mbs.values[0], MBOX_COMMAND_ERROR);
		KT_EXPECT_EQ(printed("failed (COMMAND ERROR)"), c.reported);
	}
}

// A chip that never answers: the status is the time-out's, nothing the
// chip left behind is taken, and the time-out is said.
KTEST(isp_mbox, a_command_never_answered_times_out_with_its_parameters_clear)
{
	fresh(ISP_HA_SCSI_12160);
	chip.silent = true;
	for (auto &m : chip.out)
		m = 0x5a5a;
	for (auto &m : isp.isp_mboxtmp)
		m = 0x5a5a;
	struct mailbox_request mbs;
	MBSINIT(&mbs, 0x08, MBLOGALL, 2000);
	isp_mboxcmd(&isp, &mbs);
	KT_EXPECT_EQ(mbs.values[0], MBOX_TIMEOUT);
	for (int i = 1; i < 8; i++)
		KT_EXPECT_EQ(mbs.values[i], 0);
	KT_EXPECT(printed("Polled Mailbox Command (0x8) Timeout"));
	KT_EXPECT(printed("failed (TIMEOUT)"));
	KT_EXPECT_EQ(chip.nops, 1);
}

// The reset of a 1020: its firmware downloaded a word a command, each at
// the next address, the checksum asked after the last word only, then
// started; the command limit the firmware gives is taken and said.
KTEST(isp_reset, a_download_of_n_words_takes_n_completions_then_the_checksum)
{
	fresh(ISP_HA_SCSI_1020);
	isp_reset(&isp, 0);
	KT_ASSERT_EQ(isp.isp_state, ISP_RESETSTATE);
	KT_EXPECT_EQ(count(0x04), 5);
	int first = -1;
	for (int i = 0; i < chip.nops; i++)
		if (chip.op[i] == 0x04 && first < 0)
			first = i;
	KT_ASSERT(first >= 0);
	for (int w = 0; w < 5; w++) {
		KT_EXPECT_EQ(chip.op[first + w], 0x04);
		KT_EXPECT_EQ(chip.mb1[first + w], 0x1000 + w);	// the older chips load at 0x1000
		KT_EXPECT_EQ(chip.mb2[first + w], code[w]);
	}
	KT_EXPECT_EQ(chip.op[first + 5], 0x07);	// the waiter woke after the last
	KT_EXPECT_EQ(count(0x07), 1);
	KT_EXPECT(isp.isp_loaded_fw);
	KT_EXPECT(printed("Board Type 1020, Chip Revision 0x0, loaded F/W Revision 4.65.0"));
	KT_EXPECT(printed("200 max I/O command limit set"));
	KT_EXPECT_EQ(isp.isp_maxcmds, 200);
}

// Option 0x80 keeps the chip's own firmware: no word written, no
// checksum, "resident"; a limit above the adapter's own is not taken.
KTEST(isp_reset, without_reload_the_resident_firmware_runs_unchecked)
{
	fresh(ISP_HA_SCSI_1020);
	isp.isp_confopts = ISP_CFG_NORELOAD;
	chip.max_cmds = 4000;
	isp_reset(&isp, 0);
	KT_ASSERT_EQ(isp.isp_state, ISP_RESETSTATE);
	KT_EXPECT_EQ(count(0x04), 0);
	KT_EXPECT_EQ(count(0x07), 0);
	KT_EXPECT_EQ(count(0x02), 1);
	KT_EXPECT(!isp.isp_loaded_fw);
	KT_EXPECT(printed("Board Type 1020, Chip Revision 0x0, resident F/W Revision 4.65.0"));
	KT_EXPECT(printed("512 max I/O command limit set"));
}

// A 12160 runs both of its buses in LVD mode, whatever its pins say.
KTEST(isp_reset, a_12160_puts_both_buses_in_lvd_mode)
{
	fresh(ISP_HA_SCSI_12160);
	isp.isp_confopts = ISP_CFG_NORELOAD;
	isp_reset(&isp, 0);
	KT_ASSERT_EQ(isp.isp_state, ISP_RESETSTATE);
	KT_EXPECT_EQ(sdp[0].lvdmode, 1);
	KT_EXPECT_EQ(sdp[1].lvdmode, 1);
	KT_EXPECT_EQ(isp.isp_clock, 100);
	KT_EXPECT(printed("Board Type 12160,"));
}

// Firmware features by chip: none for a 1240, LVD notices for a 1080,
// fast posting as well for a 12160.
KTEST(isp_init, firmware_features_are_set_by_chip)
{
	static const struct {
		uint8_t type;
		int sent;
		uint16_t mb1;
	} cases[] = {
		{ISP_HA_SCSI_1240, 0, 0},
		{ISP_HA_SCSI_1080, 1, 0x02},
		{ISP_HA_SCSI_12160, 1, 0x06},
		{ISP_HA_SCSI_1020, 0, 0},
	};
	for (const auto &c : cases) {
		fresh(c.type);
		isp.isp_state = ISP_RESETSTATE;
		isp_init(&isp);
		KT_EXPECT_EQ(isp.isp_state, ISP_INITSTATE);
		KT_EXPECT_EQ(count(0x4a), c.sent);
		for (int i = 0; i < chip.nops; i++)
			if (chip.op[i] == 0x4a)
				KT_EXPECT_EQ(chip.mb1[i], c.mb1);
	}
}

// A target whose parameters the firmware refuses is tried once more with
// the safe flags alone; only that second failure is reported, and then
// the target is passed over.
KTEST(isp_init, target_params_refused_are_retried_with_the_safe_flags)
{
	static const struct {
		int fails;
		bool reported;
		uint16_t active;
		int queue_params;
	} cases[] = {
		{0, false, 0x8400, 1},
		{1, false, 0xc500, 1},
		{2, true, 0, 0},
	};
	for (const auto &c : cases) {
		fresh(ISP_HA_SCSI_1020);
		isp.isp_state = ISP_RESETSTATE;
		isp.isp_maxluns = 1;
		struct sdparam_target *d = &sdp[0].devparam[3];
		d->dev_enable = 1;
		d->goal_flags = 0x8400 | DPARM_WIDE | DPARM_SYNC;
		chip.fail_op = 0x38;
		chip.fail_status = MBOX_COMMAND_ERROR;
		chip.fail_times = c.fails;
		isp_init(&isp);
		KT_EXPECT_EQ(count(0x38), c.fails == 0 ? 1 : 2);
		int k = 0;
		for (int i = 0; i < chip.nops; i++) {
			if (chip.op[i] != 0x38)
				continue;
			KT_EXPECT_EQ(chip.mb1[i], 3 << 8);
			KT_EXPECT_EQ(chip.mb2[i], k++ == 0 ? 0x8400 : 0xc500);
		}
		KT_EXPECT_EQ(d->actv_flags, c.active);
		KT_EXPECT_EQ(count(0x39), c.queue_params);
		KT_EXPECT_EQ(printed("'SET TARGET PARAMS' failed (COMMAND ERROR)"), c.reported);
	}
}

// The 2300 shares the 2312's family code, and so its name.
KTEST(isp_reset, the_2300_family_calls_itself_2312)
{
	fresh(ISP_HA_FC_2312);
	isp.isp_confopts = ISP_CFG_NORELOAD;
	isp_reset(&isp, 0);
	KT_ASSERT_EQ(isp.isp_state, ISP_RESETSTATE);
	KT_EXPECT(printed("Board Type 2312, Chip Revision 0x0, resident F/W Revision 4.65.0"));
	KT_EXPECT_EQ(count(0x06), 0);	// no register test on Fibre Channel
}

namespace {

uint16_t
sent_mb1(uint16_t op)
{
	for (int i = 0; i < chip.nops; i++)
		if (chip.op[i] == op)
			return chip.mb1[i];
	return 0xffff;
}

} // namespace

// The older single-bus chips tell their kind by the low nibble of their
// revision register, a nibble out of range being taken as a 1020; the
// clock follows (40 MHz, 60 from the 1040 on or when the pins say ultra),
// lowered, never raised, by the attachment's override in the top half of
// its configuration word, and the firmware is told it.
KTEST(isp_reset, the_older_chips_go_by_their_revision_nibble_and_pins)
{
	static const struct {
		uint16_t conf0, pins_diff, psr;
		uint32_t cfg;
		const char *name;
		uint8_t type, clock;
		bool unknown, diff, ultra;
	} cases[] = {
		{0x0, 0, 0, 0, "1020", ISP_HA_SCSI_1020, 40, true, false, false},
		{0x1, 0, 0, 0, "1020", ISP_HA_SCSI_1020, 40, false, false, false},
		{0x2, 0, 0, 0, "1020A", ISP_HA_SCSI_1020A, 40, false, false, false},
		{0x3, 0, 0, 0, "1040", ISP_HA_SCSI_1040, 60, false, false, false},
		{0x4, 0, 0, 0, "1040A", ISP_HA_SCSI_1040A, 60, false, false, false},
		{0x5, 0, 0, 0, "1040B", ISP_HA_SCSI_1040B, 60, false, false, false},
		{0x6, 0, 0, 0, "1040C", ISP_HA_SCSI_1040C, 60, false, false, false},
		{0x7, 0, 0, 0, "1020", ISP_HA_SCSI_1020, 40, true, false, false},
		{0xf1, 0, 0, 0, "1020", ISP_HA_SCSI_1020, 40, false, false, false},
		{0x1, 0x100, 0, 0, "1020", ISP_HA_SCSI_1020, 40, false, true, false},
		{0x1, 0x0ff, 0x7f, 0, "1020", ISP_HA_SCSI_1020, 40, false, false, false},
		{0x1, 0, 0x80, 0, "1020", ISP_HA_SCSI_1020, 60, false, false, true},
		{0x1, 0, 0x80, 59u << 16, "1020", ISP_HA_SCSI_1020, 59, false, false, true},
		{0x1, 0, 0x80, 60u << 16, "1020", ISP_HA_SCSI_1020, 60, false, false, true},
		{0x1, 0, 0x80, 61u << 16, "1020", ISP_HA_SCSI_1020, 60, false, false, true},
		{0x3, 0, 0, 39u << 16, "1040", ISP_HA_SCSI_1040, 39, false, false, false},
	};
	for (const auto &c : cases) {
		fresh(ISP_HA_SCSI_1020);
		struct isp_bus_ops o = ops;
		o.cfg = c.cfg;
		isp.isp_mdvec = &o;
		isp.isp_confopts = ISP_CFG_NORELOAD;
		chip.regs[BIU_CONF0] = c.conf0;
		chip.regs[SXP_PINS_DIFF] = c.pins_diff;
		chip.regs[RISC_PSR] = c.psr;
		isp_reset(&isp, 0);
		KT_ASSERT_EQ(isp.isp_state, ISP_RESETSTATE);
		KT_EXPECT_EQ(strcmp(isp.isp_boardtype, c.name), 0);
		KT_EXPECT_EQ(isp.isp_type, c.type);
		KT_EXPECT_EQ(isp.isp_clock, c.clock);
		KT_EXPECT_EQ(sent_mb1(0x34), c.clock);	// SET CLOCK RATE
		char unknown[32];
		snprintf(unknown, sizeof(unknown), "Unknown Chip Type 0x%x\n", c.conf0 & 0xf);
		KT_EXPECT_EQ(printed(unknown), c.unknown);
		KT_EXPECT_EQ(sdp[0].diffmode, c.diff ? 1 : 0);
		KT_EXPECT_EQ(printed("Differential Mode"), c.diff);
		KT_EXPECT_EQ(sdp[0].ultramode, c.ultra ? 1 : 0);
		KT_EXPECT_EQ(printed("Ultra Mode Capable"), c.ultra);
		KT_EXPECT_EQ(chip.regs[RISC_MTR], 0x1212);	// the RISC's memory timing
		KT_EXPECT_EQ(isp.isp_maxluns, 8);
	}
}

// The low half of the attachment's configuration word goes into the bus
// configuration; a 1040A takes only its DMA burst bit, which also turns
// on both DMA engines' burst.
KTEST(isp_reset, only_the_burst_bit_of_the_configuration_reaches_a_1040a)
{
	static const struct {
		uint16_t conf0;
		uint32_t cfg;
		uint16_t conf1, dma;
	} cases[] = {
		{0x4, 0x000c, 0x0004, 0x02},	// a 1040A
		{0x4, 0x000b, 0x0000, 0x00},
		{0x3, 0x000c, 0x000c, 0x02},	// a 1040 takes it whole
		{0x3, 0x0008, 0x0008, 0x00},
		{0x3, 0x1234, 0x1234, 0x02},
	};
	for (const auto &c : cases) {
		fresh(ISP_HA_SCSI_1020);
		struct isp_bus_ops o = ops;
		o.cfg = c.cfg;
		isp.isp_mdvec = &o;
		isp.isp_confopts = ISP_CFG_NORELOAD;
		chip.regs[BIU_CONF0] = c.conf0;
		chip.regs[CDMA_CONF] = 0x40;
		chip.regs[DDMA_CONF] = 0x41;
		isp_reset(&isp, 0);
		KT_ASSERT_EQ(isp.isp_state, ISP_RESETSTATE);
		KT_EXPECT_EQ(chip.regs[BIU_CONF1], c.conf1);
		KT_EXPECT_EQ(chip.regs[CDMA_CONF], 0x40 | c.dma);
		KT_EXPECT_EQ(chip.regs[DDMA_CONF], 0x41 | c.dma);
	}
}

// A 1080 or 1280 reads each bus's mode from its differential pins (bus
// 1's through the second bank); bits outside the mode's are not looked at.
KTEST(isp_reset, each_bus_of_a_1280_takes_its_mode_from_its_own_pins)
{
	static const struct {
		uint16_t pins;
		int diff, lvd, ultra;
		const char *line;
	} modes[] = {
		{0x0900, 1, 0, 0, "is in Differential Mode"},
		{0x0b00, 1, 0, 0, "is in Differential Mode"},
		{0x1000, 0, 1, 0, "is in LVD Mode"},
		{0x12ff, 0, 1, 0, "is in LVD Mode"},
		{0x0400, 0, 0, 1, "is in Single-Ended Mode"},
		{0x0000, 0, 0, 0, "unknown mode on bus"},
		{0x1100, 0, 0, 0, "unknown mode on bus"},
		{0x0d00, 0, 0, 0, "unknown mode on bus"},
	};
	for (const auto &m : modes) {
		for (int b = 0; b < 2; b++) {
			fresh(ISP_HA_SCSI_1280);
			isp.isp_confopts = ISP_CFG_NORELOAD;
			chip.regs[SXP_PINS_DIFF | (b ? SXP_BANK1_SELECT : 0)] = m.pins;
			chip.regs[SXP_PINS_DIFF | (b ? 0 : SXP_BANK1_SELECT)] = 0x1000;	// LVD
			isp_reset(&isp, 0);
			KT_ASSERT_EQ(isp.isp_state, ISP_RESETSTATE);
			KT_EXPECT_EQ(strcmp(isp.isp_boardtype, "1280"), 0);
			KT_EXPECT_EQ(isp.isp_clock, 100);
			KT_EXPECT_EQ(sdp[b].diffmode, m.diff);
			KT_EXPECT_EQ(sdp[b].lvdmode, m.lvd);
			KT_EXPECT_EQ(sdp[b].ultramode, m.ultra);
			KT_EXPECT_EQ(sdp[1 - b].lvdmode, 1);
			KT_EXPECT_EQ(sdp[1 - b].diffmode + sdp[1 - b].ultramode, 0);
			char line[64];
			if (strcmp(m.line, "unknown mode on bus") == 0)
				snprintf(line, sizeof(line), "unknown mode on bus %d (0x%x)", b,
				    m.pins & 0x1d00);
			else
				snprintf(line, sizeof(line), "bus %d %s", b, m.line);
			KT_EXPECT(printed(line));
			snprintf(line, sizeof(line), "bus %d is in LVD Mode", 1 - b);
			KT_EXPECT(printed(line));
		}
	}
}

// A reset that loads defaults and may not read the NVRAM: the values every
// chip starts from, the sync period and offset by its kind, the second bus
// a copy of the first, and the active negation each bus's mailbox of GET
// ACTIVE NEGATION STATE gives (both on when the command fails).
KTEST(isp_reset, defaults_without_nvram_by_chip)
{
	static const struct {
		uint8_t type;
		uint16_t conf0, psr;
		uint32_t cfg;
		uint8_t period, offset, setup;
		bool fails;
	} cases[] = {
		{ISP_HA_SCSI_12160, 0, 0, 0, 9, 12, 9, false},
		{ISP_HA_SCSI_1280, 0, 0, 0, 10, 12, 9, false},
		{ISP_HA_SCSI_1080, 0, 0, 0, 10, 12, 9, false},
		{ISP_HA_SCSI_1240, 0, 0, 0, 12, 12, 9, false},
		{ISP_HA_SCSI_1020, 0x1, 0x80, 0, 12, 8, 6, false},	// ultra at 60 MHz
		{ISP_HA_SCSI_1020, 0x1, 0x80, 59u << 16, 25, 12, 6, false},
		{ISP_HA_SCSI_1020, 0x1, 0, 0, 25, 12, 6, false},
		{ISP_HA_SCSI_1020, 0x2, 0, 0, 25, 12, 6, false},	// 1020A
		{ISP_HA_SCSI_1020, 0x3, 0x80, 0, 12, 8, 9, true},	// 1040
	};
	for (const auto &c : cases) {
		fresh(c.type);
		struct isp_bus_ops o = ops;
		o.cfg = c.cfg;
		isp.isp_mdvec = &o;
		isp.isp_confopts = ISP_CFG_NORELOAD | ISP_CFG_NONVRAM;
		chip.regs[BIU_CONF0] = c.conf0;
		chip.regs[RISC_PSR] = c.psr;
		chip.neg_state[0] = 0x0010;	// bus 0: REQ/ACK only
		chip.neg_state[1] = 0x0020;	// bus 1: data lines only
		if (c.fails) {
			chip.fail_op = 0x25;
			chip.fail_status = MBOX_COMMAND_ERROR;
			chip.fail_times = 1;
		}
		isp_reset(&isp, 1);
		KT_ASSERT_EQ(isp.isp_state, ISP_RESETSTATE);
		KT_EXPECT_EQ(count(0x25), 1);
		const int nbus = IS_DUALBUS(&isp) ? 2 : 1;
		for (int b = 0; b < nbus; b++) {
			const struct sdparam *s = &sdp[b];
			KT_EXPECT_EQ(s->role, ISP_ROLE_INITIATOR);
			KT_EXPECT_EQ(s->initiator_id, 7);
			KT_EXPECT_EQ(s->selection_timeout, 250);
			KT_EXPECT_EQ(s->max_queue_depth, 256);
			KT_EXPECT_EQ(s->tag_aging, 8);
			KT_EXPECT_EQ(s->bus_reset_delay, 5);
			KT_EXPECT_EQ(s->retry_count + s->retry_delay + s->fifo_threshold, 0);
			KT_EXPECT_EQ(s->async_data_setup, c.setup);
			KT_EXPECT_EQ(s->cmd_dma_burst_enable, 1);
			KT_EXPECT_EQ(s->req_ack_active_neg, c.fails || b == 0 ? 1 : 0);
			KT_EXPECT_EQ(s->data_line_active_neg, c.fails || b == 1 ? 1 : 0);
			for (int t = 0; t < ISP_MAX_TARGETS; t++) {
				const struct sdparam_target *d = &s->devparam[t];
				KT_EXPECT_EQ(d->exc_throttle, 16);
				KT_EXPECT_EQ(d->dev_enable, 1);
				KT_EXPECT_EQ(d->goal_flags, 0xfd00);
				KT_EXPECT_EQ(d->nvrm_flags, 0xfd00);
				KT_EXPECT_EQ(d->goal_period, c.period);
				KT_EXPECT_EQ(d->nvrm_period, c.period);
				KT_EXPECT_EQ(d->goal_offset, c.offset);
				KT_EXPECT_EQ(d->nvrm_offset, c.offset);
				KT_EXPECT_EQ(d->actv_flags, 0);
			}
		}
		if (nbus == 1)
			KT_EXPECT_EQ(sdp[1].initiator_id + sdp[1].selection_timeout, 0);
	}
}

// A bus's update: targets switched off are passed over and forgotten,
// those with new goals are sent them (parity with sync or wide, the sync
// offset and period in mailbox 3) and read back on the next update, and
// those to refresh are read; the bus stays due while any target is.
KTEST(isp_spi_update, each_target_is_sent_its_goals_then_read_back)
{
	fresh(ISP_HA_SCSI_12160);
	struct sdparam *s = &sdp[1];
	for (auto &d : s->devparam)
		d.dev_enable = 1;
	s->devparam[0] = {};
	s->devparam[0].dev_update = 1;
	s->devparam[0].dev_refresh = 1;
	s->devparam[1].dev_update = 1;
	s->devparam[1].goal_flags = DPARM_SYNC | DPARM_TQING | DPARM_QFRZ;
	s->devparam[1].goal_offset = 12;
	s->devparam[1].goal_period = 10;
	s->devparam[1].actv_flags = DPARM_WIDE;
	s->devparam[2].dev_update = 1;
	s->devparam[2].goal_flags = DPARM_WIDE;
	s->devparam[2].goal_offset = 8;
	s->devparam[2].goal_period = 25;
	s->devparam[2].actv_flags = DPARM_TQING;
	s->devparam[3].dev_update = 1;
	s->devparam[3].goal_flags = DPARM_DISC;
	s->devparam[4].dev_refresh = 1;
	s->devparam[15].dev_refresh = 1;
	s->update = 1;
	isp_spi_update(&isp, 1);
	static const struct {
		uint16_t op, mb1, mb2, mb3;
	} sent[] = {
		{0x38, 0x8100, 0x5900, 0x0c0a},	// SET TARGET PARAMS
		{0x38, 0x8200, 0x6100, 0x0000},
		{0x38, 0x8300, 0x8100, 0x0000},
		{0x28, 0x8400, 0, 0},		// GET TARGET PARAMS
		{0x28, 0x8f00, 0, 0},
	};
	KT_ASSERT_EQ(chip.nops, 5);
	for (int i = 0; i < 5; i++) {
		KT_EXPECT_EQ(chip.op[i], sent[i].op);
		KT_EXPECT_EQ(chip.mb1[i], sent[i].mb1);
		if (sent[i].op == 0x38) {
			KT_EXPECT_EQ(chip.mb2[i], sent[i].mb2);
			KT_EXPECT_EQ(chip.mb3[i], sent[i].mb3);
		}
	}
	KT_EXPECT_EQ(s->devparam[0].dev_update + s->devparam[0].dev_refresh, 0);
	KT_EXPECT_EQ(s->devparam[1].goal_flags, DPARM_SYNC | DPARM_TQING | DPARM_RENEG);
	KT_EXPECT_EQ(s->devparam[1].actv_flags, DPARM_WIDE | DPARM_TQING);
	KT_EXPECT_EQ(s->devparam[2].goal_flags, DPARM_WIDE | DPARM_RENEG);
	KT_EXPECT_EQ(s->devparam[2].actv_flags, 0);
	for (int t = 1; t <= 3; t++) {
		KT_EXPECT_EQ(s->devparam[t].dev_update, 0);
		KT_EXPECT_EQ(s->devparam[t].dev_refresh, 1);
	}
	KT_EXPECT_EQ(s->devparam[4].dev_refresh, 0);
	KT_EXPECT_EQ(s->devparam[4].actv_flags, 0x3804);
	KT_EXPECT_EQ(s->devparam[4].actv_period, 14);
	KT_EXPECT_EQ(s->devparam[4].actv_offset, 12);
	KT_EXPECT_EQ(s->devparam[15].actv_flags, 0x380f);
	KT_EXPECT_EQ(s->devparam[15].actv_period, 25);
	KT_EXPECT_EQ(s->sendmarker, 1);
	KT_EXPECT_EQ(s->update, 1);	// the three sent are to be read back
	KT_EXPECT_EQ(sdp[0].sendmarker + sdp[0].update, 0);

	chip.nops = 0;
	s->sendmarker = 0;
	isp_spi_update(&isp, 1);
	KT_ASSERT_EQ(chip.nops, 3);
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(chip.op[i], 0x28);
		KT_EXPECT_EQ(chip.mb1[i], 0x8000 | (i + 1) << 8);
		KT_EXPECT_EQ(s->devparam[i + 1].actv_flags, 0x3800 + i + 1);
		KT_EXPECT_EQ(s->devparam[i + 1].dev_refresh, 0);
	}
	KT_EXPECT_EQ(s->update, 0);
	KT_EXPECT_EQ(s->sendmarker, 0);
}

// Goals the firmware refuses stay to be sent, with no marker, and keep the
// bus due; one of bus 0 carries no bus bit.
KTEST(isp_spi_update, goals_refused_stay_due)
{
	fresh(ISP_HA_SCSI_12160);
	struct sdparam_target *d = &sdp[0].devparam[6];
	d->dev_enable = 1;
	d->dev_update = 1;
	d->goal_flags = DPARM_SYNC;
	d->goal_offset = 0x0f;
	d->goal_period = 0x33;
	chip.fail_op = 0x38;
	chip.fail_status = MBOX_COMMAND_ERROR;
	chip.fail_times = 1;
	isp_spi_update(&isp, 0);
	KT_ASSERT_EQ(chip.nops, 1);
	KT_EXPECT_EQ(chip.mb1[0], 0x0600);
	KT_EXPECT_EQ(chip.mb2[0], DPARM_SYNC | DPARM_RENEG | DPARM_PARITY);
	KT_EXPECT_EQ(chip.mb3[0], 0x0f33);
	KT_EXPECT_EQ(d->dev_update, 1);
	KT_EXPECT_EQ(d->dev_refresh, 0);
	KT_EXPECT_EQ(sdp[0].sendmarker, 0);
	KT_EXPECT_EQ(sdp[0].update, 1);
	isp_spi_update(&isp, 0);
	KT_EXPECT_EQ(chip.nops, 2);
	KT_EXPECT_EQ(d->dev_update, 0);
	KT_EXPECT_EQ(d->dev_refresh, 1);
	KT_EXPECT_EQ(sdp[0].sendmarker, 1);
}

// The 1040 and the chips before it have six mailboxes, the later parallel
// chips eight: a command that would load mailboxes 6 and 7 loads them only
// where they are.
KTEST(isp_mbox, mailboxes_six_and_seven_exist_from_the_1040a_on)
{
	static const struct {
		uint8_t type;
		bool eight;
	} cases[] = {
		{ISP_HA_SCSI_1020, false},
		{ISP_HA_SCSI_1040, false},
		{ISP_HA_SCSI_1040A, true},
		{ISP_HA_SCSI_1080, true},
		{ISP_HA_SCSI_12160, true},
	};
	for (const auto &c : cases) {
		fresh(c.type);
		chip.silent = true;
		struct mailbox_request mbs;
		MBSINIT(&mbs, 0x00, MBLOGNONE, 0);
		mbs.extra_load = 0xc0 | 0x20 | 0x02;
		mbs.values[1] = 0x1111;
		mbs.values[5] = 0x5555;
		mbs.values[6] = 0x6666;
		mbs.values[7] = 0x7777;
		isp_mboxcmd_qnw(&isp, &mbs, 1);
		KT_EXPECT_EQ(chip.nops, 1);
		KT_EXPECT_EQ(chip.in[1], 0x1111);
		KT_EXPECT_EQ(chip.in[5], 0x5555);
		KT_EXPECT_EQ(chip.in[6], (c.eight ? 0x6666 : 0));
		KT_EXPECT_EQ(chip.in[7], (c.eight ? 0x7777 : 0));
	}
}

// Each bus is told its initiator ID (bus 1's with bit 7), and said; a bus
// whose ID the firmware refuses has no target set up, the other bus goes on.
KTEST(isp_init, each_bus_is_told_its_initiator_id_and_a_refusal_stops_that_bus)
{
	for (int fails = 0; fails <= 1; fails++) {
		fresh(ISP_HA_SCSI_12160);
		isp.isp_state = ISP_RESETSTATE;
		isp.isp_maxluns = 1;
		isp.isp_dblev |= ISP_LOGINFO;
		sdp[0].initiator_id = 6;
		sdp[1].initiator_id = 5;
		for (int b = 0; b < 2; b++)
			sdp[b].devparam[2].dev_enable = 1;
		chip.fail_op = 0x30;
		chip.fail_status = MBOX_COMMAND_ERROR;
		chip.fail_times = fails;
		isp_init(&isp);
		int ids = 0, targets[2] = {0, 0};
		for (int i = 0; i < chip.nops; i++) {
			if (chip.op[i] == 0x30)
				KT_EXPECT_EQ(chip.mb1[i], (ids++ == 0 ? 6 : 5 | 0x80));
			if (chip.op[i] == 0x38)
				targets[chip.mb1[i] >> 15]++;
		}
		KT_EXPECT_EQ(ids, 2);
		KT_EXPECT_EQ(targets[0], (fails ? 0 : 1));
		KT_EXPECT_EQ(targets[1], 1);
		KT_EXPECT_EQ(printed("Chan 0 Initiator ID is 6"), fails == 0);
		KT_EXPECT(printed("Chan 1 Initiator ID is 5"));
	}
}

// An opcode the table has no mailboxes for is refused before the chip is
// touched; one past the table is an unknown command.
KTEST(isp_mbox, a_command_with_no_mailboxes_or_past_the_table_is_not_sent)
{
	static const struct {
		uint16_t op;
		uint16_t status;
		const char *line;
	} cases[] = {
		{0x09, MBOX_COMMAND_PARAM_ERROR, "no parameters for 0x9"},
		{0x5e, MBOX_INVALID_COMMAND, "Unknown Command 0x5e"},
		{0x5f, MBOX_INVALID_COMMAND, "Unknown Command 0x5f"},
	};
	for (const auto &c : cases) {
		fresh(ISP_HA_SCSI_12160);
		struct mailbox_request mbs;
		MBSINIT(&mbs, c.op, MBLOGALL, 0);
		isp_mboxcmd(&isp, &mbs);
		KT_EXPECT_EQ(mbs.values[0], c.status);
		KT_EXPECT_EQ(chip.nops, 0);
		KT_EXPECT(printed(c.line));
	}
	// The last opcode the table has is sent.
	fresh(ISP_HA_SCSI_12160);
	struct mailbox_request mbs;
	MBSINIT(&mbs, 0x5d, MBLOGALL, 0);
	isp_mboxcmd(&isp, &mbs);
	KT_EXPECT_EQ(chip.nops, 1);
	KT_EXPECT_EQ(mbs.values[0], MBOX_COMMAND_COMPLETE);
}

// Each Fibre Channel chip before the 24xx names itself by its kind; none
// is sent the register test.
KTEST(isp_reset, each_fibre_channel_chip_names_its_board)
{
	static const struct {
		uint8_t type;
		const char *line;
	} cases[] = {
		{ISP_HA_FC_2100, "Board Type 2100,"},
		{ISP_HA_FC_2200, "Board Type 2200,"},
		{ISP_HA_FC_2300, "Board Type 2300,"},
		{ISP_HA_FC_2312, "Board Type 2312,"},
		{ISP_HA_FC_2322, "Board Type 2322,"},
	};
	for (const auto &c : cases) {
		fresh(c.type);
		isp.isp_confopts = ISP_CFG_NORELOAD;
		isp_reset(&isp, 0);
		KT_ASSERT_EQ(isp.isp_state, ISP_RESETSTATE);
		KT_EXPECT(printed(c.line));
		KT_EXPECT_EQ(count(0x06), 0);
	}
}

namespace {

// Settings of the test's own on both buses, each bus's different, a
// target enabled on each and two LUNs; the chip answers the queue set-ups.
void
spi_settings()
{
	chip.clear_in = true;
	chip.res_out = 0x11;
	chip.req_out = 0x22;
	isp.isp_state = ISP_RESETSTATE;
	isp.isp_maxluns = 2;
	isp.isp_result_dma = 0x12345678;
	isp.isp_rquest_dma = 0x9abcdef0;
	sdp[0].fast_mttr = 1;
	sdp[0].retry_count = 3;
	sdp[0].retry_delay = 2;
	sdp[0].async_data_setup = 6;
	sdp[0].req_ack_active_neg = 1;
	sdp[0].tag_aging = 8;
	sdp[0].selection_timeout = 250;
	sdp[0].initiator_id = 7;
	sdp[0].max_queue_depth = 64;
	sdp[0].devparam[1].dev_enable = 1;
	sdp[0].devparam[1].goal_flags = 0xfd00;
	sdp[0].devparam[1].exc_throttle = 16;
	sdp[1].retry_count = 4;
	sdp[1].retry_delay = 5;
	sdp[1].async_data_setup = 9;
	sdp[1].data_line_active_neg = 1;
	sdp[1].tag_aging = 9;
	sdp[1].selection_timeout = 251;
	sdp[1].initiator_id = 6;
	sdp[1].max_queue_depth = 32;
	sdp[1].devparam[14].dev_enable = 1;
	sdp[1].devparam[14].goal_flags = 0x8400;
	sdp[1].devparam[14].exc_throttle = 17;
}

} // namespace

// Initialisation of a parallel SCSI chip, every mailbox of every command
// as the chip is loaded with it: each bus's own settings where the
// command has two, every enabled target's parameters and each of its
// LUNs' queue, the queues' addresses and lengths, the features by chip.
KTEST(isp_init, every_mailbox_of_the_parallel_scsi_set_up)
{
	static const struct {
		uint8_t type;
	} chips[] = {{ISP_HA_SCSI_1280}, {ISP_HA_SCSI_1020}};
	for (const auto &c : chips) {
		fresh(c.type);
		const bool dual = c.type == ISP_HA_SCSI_1280;
		spi_settings();
		isp_init(&isp);
		KT_EXPECT_EQ(isp.isp_state, ISP_INITSTATE);
		// The single bus's chip has its bus 0 settings twice.
		const int b = dual ? 1 : 0;
		struct want {
			uint16_t mb[8];
		} w[20];
		int n = 0;
		// A 1020 has no mailboxes 6 and 7.
		w[n++] = {{0x32, 3, 2, 0, 0, 0, (uint16_t)(b ? 4 : 0), (uint16_t)(b ? 5 : 0)}};
		w[n++] = {{0x36, 6, (uint16_t)(b ? 9 : 6)}};
		w[n++] = {{0x35, 0x10, (uint16_t)(b ? 0x20 : 0x10)}};
		w[n++] = {{0x33, 8, (uint16_t)(b ? 9 : 8)}};
		w[n++] = {{0x31, 250, (uint16_t)(b ? 251 : 250)}};
		w[n++] = {{0x30, 7}};
		w[n++] = {{0x38, 0x0100, 0xc500, 0}};
		w[n++] = {{0x39, 0x0100, 64, 16}};
		w[n++] = {{0x39, 0x0101, 64, 16}};
		if (dual) {
			w[n++] = {{0x30, 0x86}};
			w[n++] = {{0x38, 0x8e00, 0x8400, 0}};
			w[n++] = {{0x39, 0x8e00, 32, 17}};
			w[n++] = {{0x39, 0x8e01, 32, 17}};
			w[n++] = {{0x53, 64, 0x1234, 0x5678}};
			w[n++] = {{0x52, 256, 0x9abc, 0xdef0}};
			w[n++] = {{0x4a, 0x02}};
		} else {
			w[n++] = {{0x11, 64, 0x1234, 0x5678}};
			w[n++] = {{0x10, 256, 0x9abc, 0xdef0}};
		}
		KT_EXPECT_EQ(chip.nops, n);
		for (int i = 0; i < n && i < chip.nops; i++)
			for (int m = 0; m < 8; m++)
				KT_EXPECT_EQ(chip.mbx[i][m], w[i].mb[m]);
		KT_EXPECT_EQ(chip.regs[RISC_MTR & 0xffff], 0x1313);
		KT_EXPECT_EQ(isp.isp_resodx, 0x11);
		KT_EXPECT_EQ(isp.isp_residx, 0x11);
		KT_EXPECT_EQ(isp.isp_reqidx, 0x22);
		KT_EXPECT_EQ(isp.isp_reqodx, 0x22);
		KT_EXPECT_EQ(sdp[0].devparam[1].actv_flags, 0xc500);
		KT_EXPECT(printed("Chan 0 Initiator ID is 7"));
		KT_EXPECT_EQ(printed("Chan 1 Initiator ID is 6"), dual);
		KT_EXPECT_EQ(printed("Enabled FW features (0x2)"), dual);
	}
}

// A command of the set-up that fails: the ones that must succeed stop it
// there, short of the initialised state; the negation state and the
// firmware features only say so; a queue set-up of a LUN stops that
// target's LUNs.
KTEST(isp_init, a_failing_set_up_command_stops_where_it_must)
{
	static const struct {
		uint16_t op;
		int nops;	// commands sent in all, the failing one included
		bool init;
		const char *line;
	} cases[] = {
		{0x32, 1, false, nullptr},
		{0x36, 2, false, nullptr},
		{0x35, 16, true, "failed to set active negation state (1,0), (0,1)"},
		{0x33, 4, false, "failed to set tag age limit (8,9)"},
		{0x31, 5, false, nullptr},
		{0x39, 15, true, nullptr},
		{0x53, 14, false, nullptr},
		{0x52, 15, false, nullptr},
		{0x4a, 16, true, nullptr},
	};
	for (const auto &c : cases) {
		fresh(ISP_HA_SCSI_1280);
		spi_settings();
		chip.fail_op = c.op;
		chip.fail_status = MBOX_COMMAND_ERROR;
		chip.fail_times = 1;
		isp_init(&isp);
		KT_EXPECT_EQ(chip.nops, c.nops);
		KT_EXPECT_EQ(chip.op[chip.nops - 1], c.init && c.op != 0x4a ? 0x4a : c.op);
		KT_EXPECT_EQ(isp.isp_state == ISP_INITSTATE, c.init);
		if (c.line != nullptr)
			KT_EXPECT(printed(c.line));
		KT_EXPECT_EQ(printed("Enabled FW features"), c.init && c.op != 0x4a);
	}
}

// A 1240 runs at 60 MHz with both buses in Ultra mode, and tells the
// firmware so; a 10160 and a 12160 at 100 MHz in LVD mode.
KTEST(isp_reset, the_clock_and_bus_modes_of_the_dual_and_ultra3_chips)
{
	static const struct {
		uint8_t type;
		const char *board;
		int clock;
		bool ultra, lvd1;
	} cases[] = {
		{ISP_HA_SCSI_1240, "Board Type 1240,", 60, true, false},
		{ISP_HA_SCSI_10160, "Board Type 10160,", 100, false, false},
		{ISP_HA_SCSI_12160, "Board Type 12160,", 100, false, true},
	};
	for (const auto &c : cases) {
		fresh(c.type);
		isp.isp_confopts = ISP_CFG_NORELOAD;
		isp_reset(&isp, 0);
		KT_ASSERT_EQ(isp.isp_state, ISP_RESETSTATE);
		KT_EXPECT_EQ(isp.isp_clock, c.clock);
		KT_EXPECT_EQ(sent_mb1(0x34), c.clock);	// SET CLOCK RATE
		KT_EXPECT(printed(c.board));
		KT_EXPECT_EQ(sdp[0].ultramode, c.ultra ? 1 : 0);
		KT_EXPECT_EQ(sdp[0].lvdmode, c.ultra ? 0 : 1);
		if (IS_DUALBUS(&isp)) {
			KT_EXPECT_EQ(sdp[1].ultramode, c.ultra ? 1 : 0);
			KT_EXPECT_EQ(sdp[1].lvdmode, c.lvd1 ? 1 : 0);
		}
	}
}
