// The ISP chip core for parallel SCSI chips: the mailbox command engine,
// chip reset with firmware download, the NVRAM, firmware initialisation
// and per-target parameters, command start, and the interrupt path that
// drains the response queue.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "dev/ic/ispvar.h"
#include "dev/ic/ispmbox.h"

#include <stdarg.h>

// Mailbox opcodes.
namespace {

// Mailbox 0 carries the opcode, which also indexes the tables below that say which mailboxes a
// command loads and returns. An opcode added here needs a table entry naming its mailboxes, or
// callers that supply them through extra_load and extra_return.
constexpr uint16_t MBOX_NO_OP = 0x00, MBOX_EXEC_FIRMWARE = 0x02, MBOX_WRITE_RAM_WORD = 0x04,
	MBOX_READ_RAM_WORD = 0x05, MBOX_MAILBOX_REG_TEST = 0x06, MBOX_VERIFY_CHECKSUM = 0x07,
	MBOX_ABOUT_FIRMWARE = 0x08, MBOX_WRITE_RAM_WORD_EXTENDED = 0x0d,
	MBOX_READ_RAM_WORD_EXTENDED = 0x0f, MBOX_INIT_REQ_QUEUE = 0x10,
	MBOX_INIT_RES_QUEUE = 0x11, MBOX_ABORT = 0x15, MBOX_BUS_RESET = 0x18,
	MBOX_GET_FW_STATE = 0x1f, MBOX_GET_ACT_NEG_STATE = 0x25,
	MBOX_GET_TARGET_PARAMS = 0x28, MBOX_SET_INIT_SCSI_ID = 0x30,
	MBOX_SET_SELECT_TIMEOUT = 0x31, MBOX_SET_RETRY_COUNT = 0x32,
	MBOX_SET_TAG_AGE_LIMIT = 0x33, MBOX_SET_CLOCK_RATE = 0x34,
	MBOX_SET_ACT_NEG_STATE = 0x35, MBOX_SET_ASYNC_DATA_SETUP_TIME = 0x36,
	MBOX_SET_TARGET_PARAMS = 0x38, MBOX_SET_DEV_QUEUE_PARAMS = 0x39,
	MBOX_SET_FW_FEATURES = 0x4a, MBOX_INIT_REQ_QUEUE_A64 = 0x52,
	MBOX_INIT_RES_QUEUE_A64 = 0x53, MBOX_INIT_LIP = 0x62;

// Where the firmware image goes in RISC memory, by chip family. The 24xx address does not fit in
// 16 bits, so the commands that carry it split it over two mailboxes.
constexpr int ISP_CODE_ORG = 0x1000, ISP_CODE_ORG_2300 = 0x800, ISP_CODE_ORG_2400 = 0x100000;
constexpr uint16_t MBOX_LOAD_RAM = 0x09, MBOX_LOAD_RAM_EXTENDED = 0x0b;

// Per opcode: loaded mailboxes in the upper half, returned in the lower.
#define ISP_OPMAP(in, out) ((uint32_t)(in) << 16 | (out))
// Indexed by opcode, with bit n standing for mailbox n. MBOX_WRITE_RAM_WORD, opcode 4, has 0x07
// and 0x07: mailboxes 0 to 2 are written, and the same three are read back. A zero entry marks an
// opcode that isp_mboxcmd turns down unless the caller adds mailboxes of its own.
const uint32_t mbpscsi[] = {
	ISP_OPMAP(0x01, 0x01), ISP_OPMAP(0x1f, 0x01), ISP_OPMAP(0x03, 0x01), ISP_OPMAP(0x1f, 0x01),
	ISP_OPMAP(0x07, 0x07), ISP_OPMAP(0x03, 0x07), ISP_OPMAP(0x3f, 0x3f), ISP_OPMAP(0x07, 0x07),
	ISP_OPMAP(0x01, 0x0f), 0, 0, 0, 0, 0, ISP_OPMAP(0x01, 0x05), 0,
	ISP_OPMAP(0x1f, 0x1f), ISP_OPMAP(0x3f, 0x3f), ISP_OPMAP(0x0f, 0x0f), ISP_OPMAP(0x03, 0x03),
	ISP_OPMAP(0x01, 0x3f), ISP_OPMAP(0x0f, 0x0f), ISP_OPMAP(0x03, 0x03), ISP_OPMAP(0x07, 0x07),
	ISP_OPMAP(0x07, 0x07), ISP_OPMAP(0x03, 0x07), ISP_OPMAP(0x03, 0x07), ISP_OPMAP(0x03, 0x07),
	ISP_OPMAP(0x03, 0x07), ISP_OPMAP(0x03, 0x4f), 0, ISP_OPMAP(0x01, 0x07),
	ISP_OPMAP(0x01, 0x07), ISP_OPMAP(0x01, 0x07), ISP_OPMAP(0x01, 0xc7), ISP_OPMAP(0x01, 0x07),
	ISP_OPMAP(0x01, 0x03), ISP_OPMAP(0x01, 0x07), ISP_OPMAP(0x01, 0x07), ISP_OPMAP(0x01, 0x07),
	ISP_OPMAP(0x03, 0x4f), ISP_OPMAP(0x03, 0x0f), ISP_OPMAP(0x01, 0x07), 0, 0, 0, 0, 0,
	ISP_OPMAP(0x03, 0x03), ISP_OPMAP(0x07, 0x07), ISP_OPMAP(0xc7, 0xc7), ISP_OPMAP(0x07, 0x07),
	ISP_OPMAP(0x03, 0x03), ISP_OPMAP(0x07, 0x07), ISP_OPMAP(0x07, 0x07), ISP_OPMAP(0x07, 0x07),
	ISP_OPMAP(0x4f, 0x4f), ISP_OPMAP(0x0f, 0x0f), ISP_OPMAP(0x07, 0x07), 0, 0, 0, 0, 0,
	ISP_OPMAP(0x01, 0x03), ISP_OPMAP(0x3f, 0x01), ISP_OPMAP(0x03, 0x07), 0, 0,
	ISP_OPMAP(0x03, 0x03), ISP_OPMAP(0x01, 0x03), 0, ISP_OPMAP(0x01, 0xcf), ISP_OPMAP(0xcf, 0xcf),
	ISP_OPMAP(0x03, 0x03), ISP_OPMAP(0x01, 0x03), 0, 0, 0, 0,
	ISP_OPMAP(0xdf, 0xdf), ISP_OPMAP(0xdf, 0xdf), ISP_OPMAP(0xdf, 0xff), ISP_OPMAP(0xef, 0xff),
	ISP_OPMAP(0xcf, 0x01), ISP_OPMAP(0x07, 0x01), ISP_OPMAP(0x03, 0x0f), 0, 0, 0,
	ISP_OPMAP(0x03, 0x03), ISP_OPMAP(0x01, 0x03), ISP_OPMAP(0x0f, 0x0f), ISP_OPMAP(0x01, 0x01),
};
// mbox_table and isp_mbox_name use 94 and 127 as their bounds, so a table that grows must change
// there as well as in these checks.
static_assert(sizeof(mbpscsi) / sizeof(mbpscsi[0]) == 94);

const char *const scsi_mbcmd_names[] = {
	"NO-OP", "LOAD RAM", "EXEC FIRMWARE", "DUMP RAM", "WRITE RAM WORD", "READ RAM WORD",
	"MAILBOX REG TEST", "VERIFY CHECKSUM", "ABOUT FIRMWARE", nullptr, nullptr, nullptr,
	nullptr, nullptr, "CHECK FIRMWARE", nullptr, "INIT REQUEST QUEUE", "INIT RESULT QUEUE",
	"EXECUTE IOCB", "WAKE UP", "STOP FIRMWARE", "ABORT", "ABORT DEVICE", "ABORT TARGET",
	"BUS RESET", "STOP QUEUE", "START QUEUE", "SINGLE STEP QUEUE", "ABORT QUEUE",
	"GET DEV QUEUE STATUS", nullptr, "GET FIRMWARE STATUS", "GET INIT SCSI ID",
	"GET SELECT TIMEOUT", "GET RETRY COUNT", "GET TAG AGE LIMIT", "GET CLOCK RATE",
	"GET ACT NEG STATE", "GET ASYNC DATA SETUP TIME", "GET PCI PARAMS", "GET TARGET PARAMS",
	"GET DEV QUEUE PARAMS", "GET RESET DELAY PARAMS", nullptr, nullptr, nullptr, nullptr,
	nullptr, "SET INIT SCSI ID", "SET SELECT TIMEOUT", "SET RETRY COUNT", "SET TAG AGE LIMIT",
	"SET CLOCK RATE", "SET ACT NEG STATE", "SET ASYNC DATA SETUP TIME",
	"SET PCI CONTROL PARAMS", "SET TARGET PARAMS", "SET DEV QUEUE PARAMS",
	"SET RESET DELAY PARAMS", nullptr, nullptr, nullptr, nullptr, nullptr,
	"RETURN BIOS BLOCK ADDR", "WRITE FOUR RAM WORDS", "EXEC BIOS IOCB", nullptr, nullptr,
	"SET SYSTEM PARAMETER", "GET SYSTEM PARAMETER", nullptr, "GET SCAM CONFIGURATION",
	"SET SCAM CONFIGURATION", "SET FIRMWARE FEATURES", "GET FIRMWARE FEATURES", nullptr,
	nullptr, nullptr, nullptr, "LOAD RAM A64", "DUMP RAM A64", "INITIALIZE REQUEST QUEUE A64",
	"INITIALIZE RESPONSE QUEUE A64", "EXECUTE IOCB A64", "ENABLE TARGET MODE",
	"GET TARGET MODE STATE", nullptr, nullptr, nullptr, "SET DATA OVERRUN RECOVERY MODE",
	"GET DATA OVERRUN RECOVERY MODE", "SET HOST DATA", "GET NOST DATA",
};
static_assert(sizeof(scsi_mbcmd_names) / sizeof(scsi_mbcmd_names[0]) == 94);

// Fibre Channel chips use other mailboxes for many opcodes, so they have a table of their own.
// MBOX_ABOUT_FIRMWARE loads only mailbox 0 in both tables, but the 0x04f here also returns mailbox
// 6, where isp_reset finds the firmware attributes.
const uint32_t mbpfc[] = {
	ISP_OPMAP(0x001, 0x001), ISP_OPMAP(0x01f, 0x001), ISP_OPMAP(0x00f, 0x001),
	ISP_OPMAP(0x0df, 0x001), ISP_OPMAP(0x007, 0x007), ISP_OPMAP(0x003, 0x007),
	ISP_OPMAP(0x0ff, 0x0ff), ISP_OPMAP(0x007, 0x007), ISP_OPMAP(0x001, 0x04f),
	ISP_OPMAP(0x0df, 0x001), ISP_OPMAP(0x0df, 0x001), ISP_OPMAP(0x1ff, 0x001), 0,
	ISP_OPMAP(0x10f, 0x001), ISP_OPMAP(0x001, 0x005), ISP_OPMAP(0x10f, 0x005),
	ISP_OPMAP(0x01f, 0x011), ISP_OPMAP(0x02f, 0x021), ISP_OPMAP(0x00f, 0x001),
	ISP_OPMAP(0x003, 0x003), ISP_OPMAP(0x001, 0x0ff), ISP_OPMAP(0x04f, 0x001),
	ISP_OPMAP(0x007, 0x001), ISP_OPMAP(0x007, 0x001), ISP_OPMAP(0x003, 0x003),
	ISP_OPMAP(0x007, 0x005), ISP_OPMAP(0x007, 0x005), ISP_OPMAP(0x007, 0x005),
	ISP_OPMAP(0x007, 0x005), ISP_OPMAP(0x007, 0x003), 0, ISP_OPMAP(0x001, 0x007),
	ISP_OPMAP(0x001, 0x04f), 0, ISP_OPMAP(0x001, 0x007), 0, 0, 0, 0, 0,
	ISP_OPMAP(0x001, 0x003), ISP_OPMAP(0x003, 0x007), 0, 0, 0, 0, 0, 0, 0, 0,
	ISP_OPMAP(0x007, 0x007), 0, 0, 0, 0, 0, ISP_OPMAP(0x00f, 0x001),
	ISP_OPMAP(0x00f, 0x007), 0, 0, 0, 0, 0, 0, ISP_OPMAP(0x003, 0x001),
	ISP_OPMAP(0x003, 0x001), ISP_OPMAP(0x003, 0x00f), ISP_OPMAP(0x001, 0x001), 0, 0, 0,
	ISP_OPMAP(0x0cf, 0x003), ISP_OPMAP(0x0cd, 0x001), ISP_OPMAP(0x0cd, 0x001),
	ISP_OPMAP(0x2cd, 0x001), 0, 0, 0, 0, 0, 0, 0, 0, 0, ISP_OPMAP(0x0cf, 0x001), 0, 0, 0,
	0, 0, 0, ISP_OPMAP(0x003, 0x001), ISP_OPMAP(0x0cf, 0x001), ISP_OPMAP(0x007, 0x003), 0,
	0, ISP_OPMAP(0x0cd, 0x001), 0, ISP_OPMAP(0x001, 0x001), ISP_OPMAP(0x0cd, 0x003),
	ISP_OPMAP(0x0cf, 0x001), ISP_OPMAP(0x007, 0x001), ISP_OPMAP(0x007, 0x001),
	ISP_OPMAP(0x007, 0x001), ISP_OPMAP(0x007, 0x001), ISP_OPMAP(0x001, 0x007),
	ISP_OPMAP(0x003, 0x0cf), ISP_OPMAP(0x0cf, 0x001), ISP_OPMAP(0x00f, 0x001), 0,
	ISP_OPMAP(0x0cf, 0x003), ISP_OPMAP(0x00f, 0x007), ISP_OPMAP(0x003, 0x001),
	ISP_OPMAP(0x003, 0x003), ISP_OPMAP(0x00f, 0x00f), 0, ISP_OPMAP(0x007, 0x001),
	ISP_OPMAP(0x0cf, 0x003), ISP_OPMAP(0x04f, 0x001), ISP_OPMAP(0x0cd, 0x001), 0, 0, 0, 0,
	ISP_OPMAP(0x04f, 0x003), ISP_OPMAP(0x0cf, 0x001), ISP_OPMAP(0x00f, 0x001),
};
static_assert(sizeof(mbpfc) / sizeof(mbpfc[0]) == 127);

const char *const fc_mbcmd_names[] = {
	"NO-OP", "LOAD RAM", "EXEC FIRMWARE", "DUMP RAM", "WRITE RAM WORD", "READ RAM WORD",
	"MAILBOX REG TEST", "VERIFY CHECKSUM", "ABOUT FIRMWARE", "LOAD RAM", "DUMP RAM",
	"WRITE RAM WORD EXTENDED", nullptr, "READ RAM WORD EXTENDED", "CHECK FIRMWARE",
	nullptr, "INIT REQUEST QUEUE", "INIT RESULT QUEUE", "EXECUTE IOCB", "WAKE UP",
	"STOP FIRMWARE", "ABORT", "ABORT DEVICE", "ABORT TARGET", "BUS RESET", "STOP QUEUE",
	"START QUEUE", "SINGLE STEP QUEUE", "ABORT QUEUE", "GET DEV QUEUE STATUS", nullptr,
	"GET FIRMWARE STATUS", "GET LOOP ID", nullptr, "GET RETRY COUNT", nullptr, nullptr,
	nullptr, nullptr, nullptr, "GET FIRMWARE OPTIONS", "GET PORT QUEUE PARAMS", nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "SET RETRY COUNT",
	nullptr, nullptr, nullptr, nullptr, nullptr, "SET FIRMWARE OPTIONS",
	"SET PORT QUEUE PARAMS", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	"LOOP PORT BYPASS", "LOOP PORT ENABLE", "GET RESOURCE COUNT",
	"REQUEST NON PARTICIPATING MODE", nullptr, nullptr, nullptr,
	"GET PORT DATABASE ENHANCED", "INIT FIRMWARE MULTI ID", "GET VP DATABASE",
	"GET VP DATABASE ENTRY", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, "EXECUTE IOCB A64", nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, "DRIVER HEARTBEAT", nullptr, "GET/SET DATA RATE", nullptr, nullptr,
	"INIT FIRMWARE", nullptr, "INIT LIP", "GET FC-AL POSITION MAP", "GET PORT DATABASE",
	"CLEAR ACA", "TARGET RESET", "CLEAR TASK SET", "ABORT TASK SET", "GET FW STATE",
	"GET PORT NAME", "GET LINK STATUS", "INIT LIP RESET", nullptr, "SEND SNS",
	"FABRIC LOGIN", "SEND CHANGE REQUEST", "FABRIC LOGOUT", "INIT LIP LOGIN", nullptr,
	"LOGIN LOOP PORT", "GET PORT/NODE NAME LIST", "SET VENDOR ID", "INITIALIZE IP MAILBOX",
	nullptr, nullptr, nullptr, nullptr, "Get ID List", "SEND LFA", "Lun RESET",
};
static_assert(sizeof(fc_mbcmd_names) / sizeof(fc_mbcmd_names[0]) == 127);

// The opcode table of the adapter's kind and its size.
const uint32_t *
mbox_table(const struct isp_adapter *isp, int *n)
{
	*n = IS_FC(isp) ? 127 : 94;
	return IS_FC(isp) ? mbpfc : mbpscsi;
}

int
mbox_count(const struct isp_adapter *isp)
{
	// How many mailbox registers the chip has. The loops over mailboxes stop at this number, so a
	// mask bit beyond it has no effect.
	return isp->isp_type <= ISP_HA_SCSI_1040 ? 6 : IS_SCSI(isp) ? 8 : 12;
}

// Shared by all calls for an unnamed opcode: the text lasts only until the next such call. The
// longest, for a 16-bit opcode, is 11 characters and its terminator.
char opcode_buf[16];

} // namespace

// Level 0 prints unconditionally; any other level prints when it shares a bit with isp_dblev. The
// newline is added here. Until isp_dev is set, the prefix falls back to a fixed name.
void
isp_prt(struct isp_adapter *isp, int level, const char *fmt, ...)
{
	if (level != 0 && (level & isp->isp_dblev) == 0)
		return;
	va_list ap;
	va_start(ap, fmt);
	printf("%s: ", isp->isp_dev != nullptr ? device_xname(isp->isp_dev) : "isp");
	vprintf(fmt, ap);
	printf("\n");
	va_end(ap);
}

// Filters like isp_prt, but the line starts with the address of the device the command is for, so
// xs must have its owner set.
void
isp_xs_prt(struct isp_adapter *isp, struct scsipi_xfer *xs, int level, const char *fmt, ...)
{
	if (level != 0 && (level & isp->isp_dblev) == 0)
		return;
	va_list ap;
	va_start(ap, fmt);
	scsipi_printaddr(xs->xs_owner);
	vprintf(fmt, ap);
	printf("\n");
	va_end(ap);
}

// Returns a constant string for a named opcode and opcode_buf for any other, so the result is
// never to be freed, and should be used at once.
const char *
isp_mbox_name(const struct isp_adapter *isp, uint16_t opcode)
{
	if (IS_FC(isp)) {
		if (opcode < 127 && fc_mbcmd_names[opcode] != nullptr)
			return fc_mbcmd_names[opcode];
	} else if (opcode < 94 && scsi_mbcmd_names[opcode] != nullptr)
		return scsi_mbcmd_names[opcode];
	snprintf(opcode_buf, sizeof(opcode_buf), "opcode %x", opcode);
	return opcode_buf;
}

// The mailbox engine.

namespace {

// Writes the selected mailboxes, then clears all the request's values and the saved results. A
// mailbox the command does not return therefore reads as zero afterwards instead of echoing what
// was sent. The opcode in values[0] is wiped as well, so the caller must have saved it.
void
mbox_load(struct isp_adapter *isp, struct mailbox_request *mbp, uint32_t ibits)
{
	for (int box = 0; box < mbox_count(isp); box++) {
		if (ibits & (1u << box)) {
			isp_prt(isp, ISP_LOGDEBUG3, "IN mbox %d = 0x%04x", box, mbp->values[box]);
			ISP_WRITE(isp, MBOX_OFF(box), mbp->values[box]);
		}
		mbp->values[box] = 0;
		isp->isp_mboxtmp[box] = 0;
	}
}

} // namespace

// Issues a command without waiting for it. With nodelay zero the command is recorded as
// outstanding, which is how mbox_complete sends the next word of a transfer while the first
// isp_mboxcmd caller still waits. With nodelay set that record is left alone and the call only
// pauses a millisecond: nobody collects the result.
void
isp_mboxcmd_qnw(struct isp_adapter *isp, struct mailbox_request *mbp, int nodelay)
{
	const uint16_t opcode = mbp->values[0];
	int n;
	const uint32_t *tab = mbox_table(isp, &n);
	// An opcode beyond the table gets no mailboxes from it; only those named in extra_load are
	// then written.
	const uint32_t map = opcode < n ? tab[opcode] : 0;
	const uint32_t ibits = ((map >> 16) | mbp->extra_load) & 0xffff;
	const uint32_t obits = ((map & 0xffff) | mbp->extra_return) & 0xffff;
	for (int box = 0; box < mbox_count(isp); box++)
		if (ibits & (1u << box))
			ISP_WRITE(isp, MBOX_OFF(box), mbp->values[box]);
	if (nodelay == 0) {
		isp->isp_lastmbxcmd = opcode;
		isp->isp_obits = obits;
		isp->isp_mboxbsy = 1;
	}
	ISP_SET_HOST_INT(isp);
	if (nodelay)
		delay(1000);
}

// Runs one command and waits for it. On entry values[0] is the opcode; on return it is the status,
// with the returned mailboxes in the other values. The steps are acquire, load, mark busy,
// interrupt the chip, wait, copy, release. The answer arrives through mbox_complete, which fills
// isp_mboxtmp and ends the wait. Errors found before the chip is touched are put in values[0] too,
// so a caller has just one place to test.
void
isp_mboxcmd(struct isp_adapter *isp, struct mailbox_request *mbp)
{
	const uint16_t opcode = mbp->values[0];
	int n;
	const uint32_t *tab = mbox_table(isp, &n);
	if (opcode >= n) {
		mbp->values[0] = MBOX_INVALID_COMMAND;
		isp_prt(isp, ISP_LOGERR, "Unknown Command 0x%x", opcode);
		return;
	}
	uint32_t ibits = tab[opcode] >> 16, obits = tab[opcode] & 0xffff;
	// These chips have six mailboxes, so mask bits 6 and up are dropped. MBOX_SET_RETRY_COUNT,
	// with a mask of 0xc7, then sends only mailboxes 0 to 2.
	if (isp->isp_type <= ISP_HA_SCSI_1040) {
		ibits &= 0x3f;
		obits &= 0x3f;
	}
	// Tested before the caller's extra mailboxes are merged in, so a zero table entry is still
	// accepted when the request brings masks of its own.
	if (ibits == 0 && obits == 0 && mbp->extra_load == 0 && mbp->extra_return == 0) {
		mbp->values[0] = MBOX_COMMAND_PARAM_ERROR;
		isp_prt(isp, ISP_LOGERR, "no parameters for 0x%x", opcode);
		return;
	}
	ibits |= mbp->extra_load;
	obits |= mbp->extra_return;
	// The mailboxes serve one command at a time. A failed acquire jumps past the release, because
	// nothing was obtained, but still reaches the reporting.
	if (isp_mbox_acquire(isp)) {
		mbp->values[0] = MBOX_REGS_BUSY;
		goto out;
	}
	mbox_load(isp, mbp, ibits);
	// All three must be in place before the chip is interrupted: mbox_complete reads them to learn
	// which mailboxes to save and whether anyone is waiting.
	isp->isp_lastmbxcmd = opcode;
	isp->isp_obits = obits;
	isp->isp_mboxbsy = 1;
	ISP_SET_HOST_INT(isp);
	isp_mbox_wait_complete(isp, mbp);
	// After a timeout there are no results to copy, so the values stay as the wait left them, with
	// MBOX_TIMEOUT in values[0].
	if (mbp->values[0] != MBOX_TIMEOUT) {
		for (int box = 0; box < mbox_count(isp); box++) {
			if (obits & (1u << box)) {
				mbp->values[box] = isp->isp_mboxtmp[box];
				isp_prt(isp, ISP_LOGDEBUG3, "OUT mbox %d = 0x%04x", box,
				    mbp->values[box]);
			}
		}
	}
	// Cleared before the release, so that an answer arriving while no command is outstanding is
	// logged and dropped by mbox_complete.
	isp->isp_mboxbsy = 0;
	isp_mbox_release(isp);
out:
	// Nothing is printed for a zero mask, nor for MBOX_EXEC_FIRMWARE whatever its mask says. The
	// test uses the saved opcode, as values[0] now holds the status.
	if (mbp->report_mask == 0 || opcode == MBOX_EXEC_FIRMWARE)
		return;
	const char *xname = nullptr;
	char buf[16];
	switch (mbp->values[0]) {
	case MBOX_COMMAND_COMPLETE:
	case MBOX_INVALID_COMMAND:
		return;
	// For this status and the ones like it below, the low four bits of the status code are
	// compared with report_mask, and a common bit turns the message on. A busy mailbox, a timeout
	// and an unknown status are reported for any mask that is not zero.
	case MBOX_HOST_INTERFACE_ERROR:
		if (mbp->report_mask & (MBOX_HOST_INTERFACE_ERROR & 0xf))
			xname = "HOST INTERFACE ERROR";
		break;
	case MBOX_TEST_FAILED:
		if (mbp->report_mask & (MBOX_TEST_FAILED & 0xf))
			xname = "TEST FAILED";
		break;
	case MBOX_COMMAND_ERROR:
		if (mbp->report_mask & (MBOX_COMMAND_ERROR & 0xf))
			xname = "COMMAND ERROR";
		break;
	case MBOX_COMMAND_PARAM_ERROR:
		if (mbp->report_mask & (MBOX_COMMAND_PARAM_ERROR & 0xf))
			xname = "COMMAND PARAMETER ERROR";
		break;
	case MBOX_PORT_ID_USED:
		if (mbp->report_mask & (MBOX_PORT_ID_USED & 0xf))
			xname = "PORT ID ALREADY IN USE";
		break;
	case MBOX_LOOP_ID_USED:
		if (mbp->report_mask & (MBOX_LOOP_ID_USED & 0xf))
			xname = "LOOP ID ALREADY IN USE";
		break;
	case MBOX_ALL_IDS_USED:
		if (mbp->report_mask & (MBOX_ALL_IDS_USED & 0xf))
			xname = "ALL LOOP IDS IN USE";
		break;
	case MBOX_REGS_BUSY:
		xname = "REGISTERS BUSY";
		break;
	case MBOX_TIMEOUT:
		xname = "TIMEOUT";
		break;
	default:
		snprintf(buf, sizeof(buf), "error 0x%x", mbp->values[0]);
		xname = buf;
		break;
	}
	if (xname != nullptr)
		isp_prt(isp, 0, "Mailbox Command '%s' failed (%s)", isp_mbox_name(isp, opcode), xname);
}

namespace {

// The interrupt side of a mailbox command: its results, or the next step
// of a word-by-word transfer.
void
mbox_complete(struct isp_adapter *isp, uint16_t mbox)
{
	isp->isp_intmboxc++;
	// No command is outstanding, as after one sent with nodelay set or one whose wait has ended,
	// so there is nobody to hand the results to.
	if (!isp->isp_mboxbsy) {
		isp_prt(isp, ISP_LOGWARN, "mailbox cmd (0x%x) with no waiters", mbox);
		return;
	}
	// Mailbox 0 was already read on the way here and comes in as the argument; the others are
	// fetched only if the command returns them.
	isp->isp_mboxtmp[0] = mbox;
	for (int box = 1; box < mbox_count(isp); box++)
		if (isp->isp_obits & (1u << box))
			isp->isp_mboxtmp[box] = (uint16_t)ISP_READ(isp, MBOX_OFF(box));
	const uint16_t op = isp->isp_lastmbxcmd;
	// isp_mbxwrk0 counts the words still to go in a word-by-word transfer. While it is not zero, a
	// successful completion issues the next word from here and returns without ending the wait, so
	// a whole image costs the caller of isp_mboxcmd a single wait.
	if (isp->isp_mbxwrk0 != 0 && (op == MBOX_WRITE_RAM_WORD || op == MBOX_READ_RAM_WORD ||
	    op == MBOX_WRITE_RAM_WORD_EXTENDED || op == MBOX_READ_RAM_WORD_EXTENDED)) {
		if (mbox == MBOX_COMMAND_COMPLETE) {
			// The finished word's interrupt is cleared before the next command is issued; clearing
			// it afterwards could wipe out the new command's interrupt.
			ISP_CLEAR_RISC_INT(isp);
			struct mailbox_request mb;
			memset(&mb, 0, sizeof(mb));
			mb.values[0] = op;
			uint16_t *ptr = (uint16_t *)isp->isp_mbxworkp;
			switch (op) {
			case MBOX_WRITE_RAM_WORD:
				// isp_mbxwrk1 is the address of the word now being sent and moves on afterwards.
				// For an image at 0x1000 it starts as 0x1001, because the first word went out with
				// the original command.
				mb.values[1] = isp->isp_mbxwrk1++;
				mb.values[2] = *ptr++;
				break;
			// Mailbox 2 returned the word asked for last time; it is stored before the next
			// address is requested.
			case MBOX_READ_RAM_WORD:
				*ptr++ = isp->isp_mboxtmp[2];
				mb.values[1] = isp->isp_mbxwrk1++;
				break;
			case MBOX_WRITE_RAM_WORD_EXTENDED:
				mb.values[1] = isp->isp_mbxwrk1;
				mb.values[8] = isp->isp_mbxwrk8;
				mb.values[2] = *ptr++;
				break;
			default:
				*ptr++ = isp->isp_mboxtmp[2];
				mb.values[1] = isp->isp_mbxwrk1;
				mb.values[8] = isp->isp_mbxwrk8;
				break;
			}
			if (op == MBOX_WRITE_RAM_WORD_EXTENDED || op == MBOX_READ_RAM_WORD_EXTENDED) {
				// The extended commands carry a 32-bit address in two halves, so a low half that
				// wraps from 0xffff to 0 carries into isp_mbxwrk8.
				if (++isp->isp_mbxwrk1 == 0)
					isp->isp_mbxwrk8++;
			}
			isp->isp_mbxworkp = ptr;
			isp->isp_mbxwrk0--;
			isp_mboxcmd_qnw(isp, &mb, 0);
			return;
		}
		// A failed word ends the transfer: the count is zeroed, and the waiter wakes to find the
		// error status in mailbox 0.
		isp->isp_mbxwrk0 = 0;
	}
	isp_mbox_notify_done(isp);
}

} // namespace

// NVRAM: a serial EEPROM bit-banged through BIU register 0x0E.

namespace {

// Sets the serial lines and holds them for 10 microseconds. The read back makes sure that a posted
// bus write has reached the chip before the lines change again.
void
nvram_wr(struct isp_adapter *isp, uint16_t v)
{
	ISP_WRITE(isp, BIU_NVRAM, v);
	delay(10);
	(void)ISP_READ(isp, BIU_NVRAM);
}

uint16_t
nvram_word(struct isp_adapter *isp, int addr)
{
	// Start bit, read opcode and address: 11 bits with a 7-bit address on
	// the larger parts, 9 bits with a 6-bit address on the 1020/1040's.
	int nbits, rqst;
	// Both forms of the request begin with the start bit and the read opcode, 110 in binary,
	// followed by the address. Word 5 is 0x605 in 11 bits on the larger parts and 0x185 in 9 bits
	// on the others. Bit 7 of the longer form is left free for choosing the second port's half.
	if (IS_FC(isp) || IS_ULTRA2(isp) || IS_1240(isp)) {
		nbits = 11;
		rqst = 0x600 | (addr & 0x7f);
		if (isp->isp_type == ISP_HA_FC_2312 && isp->isp_port)
			rqst |= 0x80;	// the second port's half
	} else {
		nbits = 9;
		rqst = 0x180 | (addr & 0x3f);
	}
	// Bit 0 is the clock, bit 2 the data out and bit 3 the data in; bit 1 stays set from here
	// until the read is over. These two writes raise bit 1 and then the clock before the request
	// goes out.
	ISP_WRITE(isp, BIU_NVRAM, 2);
	delay(10);
	ISP_WRITE(isp, BIU_NVRAM, 3);
	delay(10);
	// The highest bit goes first, so the device meets the start bit first. Each bit is set up with
	// the clock low, clocked high, and held while the clock falls.
	for (int i = nbits - 1; i >= 0; i--) {
		const uint16_t bit = (rqst & (1 << i)) ? 6 : 2;
		nvram_wr(isp, bit);
		nvram_wr(isp, (uint16_t)(bit | 1));
		nvram_wr(isp, bit);
	}
	uint16_t v = 0;
	// Sixteen bits come back, highest first, and each is sampled while the clock is high.
	for (int i = 0; i < 16; i++) {
		v <<= 1;
		ISP_WRITE(isp, BIU_NVRAM, 3);
		delay(10);
		if (ISP_READ(isp, BIU_NVRAM) & 0x08)
			v |= 1;
		delay(10);
		nvram_wr(isp, 2);
	}
	// Dropping all the lines ends the read, so the next call can open with a fresh start bit.
	ISP_WRITE(isp, BIU_NVRAM, 0);
	delay(10);
	return v;
}

// A target's 6-byte entry: flags, throttle, period, offset and enable.
void
nvram_target(struct isp_adapter *isp, struct sdparam_target *d, const uint8_t *t, int enbit)
{
	// DPARM_ARQ is set for every target, whatever is stored; the other flags follow single bits of
	// byte 0.
	uint16_t f = DPARM_ARQ;
	if (t[0] & 0x01)
		f |= DPARM_RENEG;
	if (t[0] & 0x08)
		f |= DPARM_TQING;
	if (t[0] & 0x10)
		f |= DPARM_SYNC;
	if (t[0] & 0x20)
		f |= DPARM_WIDE;
	if (t[0] & 0x40)
		f |= DPARM_PARITY;
	if (t[0] & 0x80)
		f |= DPARM_DISC;
	// Period and offset are limited by chip. Up to the 1020A the period is at least 25 and the
	// offset at most 12, so a stored 12 and 15 become 25 and 12. Later members of the 1020 family
	// keep the period but take an offset of at most 8.
	uint8_t per = t[2], off = t[3] & 0x0f;
	if (isp->isp_type <= ISP_HA_SCSI_1020A) {
		if (per < 25)
			per = 25;
		if (off > 12)
			off = 12;
	} else if (IS_1020(isp) && off > 8) {
		off = 8;
	}
	d->exc_throttle = t[1];
	// The enable bit shares byte 3 with the offset; the caller says whether it is bit 4 or, on
	// Ultra3 chips, bit 5.
	d->dev_enable = (t[3] >> enbit) & 1;
	d->nvrm_flags = d->goal_flags = f;
	d->nvrm_period = d->goal_period = per;
	d->nvrm_offset = d->goal_offset = off;
	// Nothing is in force yet: scsi_channel_init records the first settings the chip accepts.
	d->actv_flags = 0;
}

void
parse_nvram_1020(struct isp_adapter *isp, const uint8_t *nv)
{
	struct sdparam *sdp = SDPARAM(isp, 0);
	// The threshold's three bits are split, two in byte 5 and the third in bit 6 of byte 11. With
	// 0x73 and 0x40 the result is 3 | 4 = 7, and the upper half of byte 5 gives initiator id 7.
	sdp->fifo_threshold = (uint8_t)((nv[5] & 0x03) | ((nv[11] >> 4) & 0x04));
	if (!(isp->isp_confopts & ISP_CFG_OWNLOOPID))
		sdp->initiator_id = (uint8_t)(nv[5] >> 4);
	sdp->bus_reset_delay = nv[6];
	sdp->retry_count = nv[7];
	sdp->retry_delay = nv[8];
	// Parts up to the 1020A get 6 whatever is stored, and later ones have 0 to 8 raised to 9. The
	// same 6 and 9 are the defaults in setdfltsdparm.
	uint8_t setup = nv[9] & 0x0f;
	if (isp->isp_type <= ISP_HA_SCSI_1020A)
		setup = 6;
	else if (setup <= 8)
		setup = 9;
	sdp->async_data_setup = setup;
	sdp->req_ack_active_neg = (nv[9] >> 4) & 1;
	sdp->data_line_active_neg = (nv[9] >> 5) & 1;
	sdp->data_dma_burst_enabl = (nv[9] >> 6) & 1;
	sdp->cmd_dma_burst_enable = (nv[9] >> 7) & 1;
	sdp->tag_aging = nv[10];
	sdp->selection_timeout = (uint16_t)(nv[12] | nv[13] << 8);
	sdp->max_queue_depth = (uint16_t)(nv[14] | nv[15] << 8);
	sdp->fast_mttr = nv[22] & 1;
	// Target t's entry starts at byte 28 + 6t, so target 3's is at byte 46. Here the enable bit is
	// always bit 4.
	for (int t = 0; t < ISP_MAX_TARGETS; t++)
		nvram_target(isp, &sdp->devparam[t], nv + 28 + 6 * t, 4);
}

// Both buses of a dual chip share one image: byte 16 holds settings common to the two, and each
// bus has its own block, 112 bytes apart. Bus 1's initiator id is thus in byte 136 and its target
// 0 starts at byte 152.
void
parse_nvram_1080(struct isp_adapter *isp, const uint8_t *nv, int bus)
{
	struct sdparam *sdp = SDPARAM(isp, bus);
	const uint8_t *b = nv + 112 * bus;
	sdp->fifo_threshold = (uint8_t)((nv[16] >> 4) & 0x07);
	sdp->cmd_dma_burst_enable = sdp->data_dma_burst_enabl = (nv[16] >> 1) & 1;
	// An initiator id fixed by the configuration wins over the stored one.
	if (!(isp->isp_confopts & ISP_CFG_OWNLOOPID))
		sdp->initiator_id = b[24] & 0x0f;
	sdp->bus_reset_delay = b[25];
	sdp->retry_count = b[26];
	sdp->retry_delay = b[27];
	sdp->async_data_setup = b[28] & 0x0f;
	sdp->req_ack_active_neg = (b[28] >> 4) & 1;
	sdp->data_line_active_neg = (b[28] >> 5) & 1;
	sdp->selection_timeout = (uint16_t)(b[30] | b[31] << 8);
	sdp->max_queue_depth = (uint16_t)(b[32] | b[33] << 8);
	for (int t = 0; t < ISP_MAX_TARGETS; t++)
		nvram_target(isp, &sdp->devparam[t], b + 40 + 6 * t, IS_ULTRA3(isp) ? 5 : 4);
}

// A world wide name is stored with its most significant byte first, unlike the 16-bit fields
// around it, which have the low byte first.
uint64_t
nvram_name(const uint8_t *p)
{
	uint64_t w = 0;
	for (int i = 0; i < 8; i++)
		w = w << 8 | p[i];
	return w;
}

void
parse_nvram_2100(struct isp_adapter *isp, const uint8_t *nv, int chan)
{
	struct fcparam *fcp = FCPARAM(isp, chan);
	auto w16 = [nv](int off) { return (uint16_t)(nv[off] | nv[off + 1] << 8); };
	uint64_t wwpn = nvram_name(nv + 18);
	if (wwpn != 0) {
		isp_prt(isp, ISP_LOGCONFIG, "NVRAM Port WWN 0x%08x%08x", isp_hi32(wwpn), isp_lo32(wwpn));
		// A name whose top four bits are zero gets 2 there. An absent name is left as zero, which
		// tells setdfltfcparm that there was none.
		if ((wwpn >> 60) == 0)
			wwpn |= 2ull << 60;
	}
	fcp->isp_wwpn_nvram = wwpn;
	// The 2100, and any image without a node name, derives one from the port name by clearing bits
	// 48 to 59: a name that starts 0x2101 gives one that starts 0x2000.
	uint64_t wwnn = wwpn & ~(0xfffull << 48);
	const uint64_t nvnode = IS_2100(isp) ? 0 : nvram_name(nv + 30);
	if (nvnode != 0) {
		isp_prt(isp, ISP_LOGCONFIG, "NVRAM Node WWN 0x%08x%08x", isp_hi32(nvnode),
		    isp_lo32(nvnode));
		wwnn = (nvnode >> 60) == 0 ? nvnode | 2ull << 60 : nvnode;
	}
	fcp->isp_wwnn_nvram = wwnn;
	fcp->isp_maxalloc = w16(12);
	if (!(isp->isp_confopts & ISP_CFG_OWNFSZ))
		isp->isp_fc_framesize = w16(10);
	fcp->isp_retry_delay = nv[17];
	fcp->isp_retry_count = nv[16];
	if (!(isp->isp_confopts & ISP_CFG_OWNLOOPID))
		fcp->isp_hardloopid = w16(26);
	if (!(isp->isp_confopts & ISP_CFG_OWNEXCTHROTTLE))
		isp->isp_fc_execthrottle = w16(14);
	fcp->isp_fwoptions = w16(8);
	fcp->isp_xfwoptions = w16(38);
	fcp->isp_zfwoptions = w16(42);
	isp_prt(isp, ISP_LOGDEBUG0, "NVRAM 0x%08x%08x 0x%08x%08x maxalloc %d maxframelen %d",
	    isp_hi32(wwnn), isp_lo32(wwnn), isp_hi32(wwpn), isp_lo32(wwpn), fcp->isp_maxalloc,
	    w16(10));
	isp_prt(isp, ISP_LOGDEBUG0, "execthrottle %d fwoptions 0x%x hardloop %d tov %d", w16(14),
	    fcp->isp_fwoptions, w16(26), nv[29]);
	isp_prt(isp, ISP_LOGDEBUG0, "xfwoptions 0x%x zfw options 0x%x", fcp->isp_xfwoptions,
	    fcp->isp_zfwoptions);
}

// The 24xx keeps its settings in flash, read a 32-bit word at a time
// once the address register says the word is there.
uint32_t
flash_word_2400(struct isp_adapter *isp, uint32_t addr)
{
	// Writing the address with bit 31 clear starts the read, and the chip sets that bit once the
	// word is there. The wait is at most 5000 rounds of 10 microseconds, 50 milliseconds. All ones
	// on a timeout is no distinct error code: the caller depends on its header and checksum tests
	// to turn such an image down.
	ISP_WRITE(isp, BIU2400_FLASH_ADDR,
	    addr | (isp->isp_type >= ISP_HA_FC_2500 ? 0x7ff48000u : 0x7ffe0000u));
	for (int i = 0; i < 5000; i++) {
		delay(10);
		if (ISP_READ(isp, BIU2400_FLASH_ADDR) & 0x80000000u)
			return ISP_READ(isp, BIU2400_FLASH_DATA);
	}
	return 0xffffffffu;
}

// The same kinds of settings as on the older chips, but at other offsets. A zero exchange count is
// ignored, so the default from setdfltfcparm stays in place.
void
parse_nvram_2400(struct isp_adapter *isp, const uint8_t *nv, int chan)
{
	struct fcparam *fcp = FCPARAM(isp, chan);
	auto w16 = [nv](int off) { return (uint16_t)(nv[off] | nv[off + 1] << 8); };
	const uint64_t wwpn = nvram_name(nv + 20);
	uint64_t wwnn = nvram_name(nv + 28);
	fcp->isp_wwpn_nvram = wwpn;
	// Only node names whose top four bits are 2 or 5 are taken. Otherwise one is derived from a
	// port name that starts with 2, and failing that it is zero, which makes setdfltfcparm fall
	// back to the built-in name.
	if (wwnn == 0 || ((wwnn >> 60) != 2 && (wwnn >> 60) != 5))
		wwnn = (wwpn >> 60) == 2 ? wwpn & ~(0xfffull << 48) : 0;
	fcp->isp_wwnn_nvram = wwnn;
	if (w16(16) != 0)
		fcp->isp_maxalloc = w16(16);
	if (!(isp->isp_confopts & ISP_CFG_OWNFSZ))
		isp->isp_fc_framesize = w16(12);
	if (!(isp->isp_confopts & ISP_CFG_OWNEXCTHROTTLE))
		isp->isp_fc_execthrottle = w16(14);
	if (!(isp->isp_confopts & ISP_CFG_OWNLOOPID))
		fcp->isp_hardloopid = w16(18);
	fcp->isp_fwoptions = w16(44);
	fcp->isp_xfwoptions = w16(48);
	fcp->isp_zfwoptions = w16(52);
	isp_prt(isp, ISP_LOGDEBUG0, "NVRAM 0x%08x%08x 0x%08x%08x exchg_cnt %d maxframelen %d",
	    isp_hi32(wwnn), isp_lo32(wwnn), isp_hi32(wwpn), isp_lo32(wwpn), w16(16), w16(12));
	isp_prt(isp, ISP_LOGDEBUG0, "NVRAM execthr %d loopid %d fwopt1 0x%x fwopt2 0x%x fwopt3 0x%x",
	    w16(14), w16(18), fcp->isp_fwoptions, fcp->isp_xfwoptions, fcp->isp_zfwoptions);
}

// Reads 128 words, 512 bytes, from the area of this port and unpacks each with its low byte first.
// The 32-bit sum of the words must wrap to zero. Nothing is stored until header and checksum have
// both passed. chan only selects the record to fill, not what is read.
int
read_nvram_2400(struct isp_adapter *isp, int chan)
{
	uint8_t buf[512];
	const uint32_t first = isp->isp_port ? 0x180 : 0x80;
	uint32_t sum = 0;
	for (uint32_t i = 0; i < 128; i++) {
		const uint32_t w = flash_word_2400(isp, first + i);
		sum += w;
		for (int b = 0; b < 4; b++)
			buf[4 * i + b] = (uint8_t)(w >> (8 * b));
	}
	if (buf[0] != 'I' || buf[1] != 'S' || buf[2] != 'P') {
		isp_prt(isp, ISP_LOGWARN, "invalid NVRAM header (%x %x %x)", buf[0], buf[1], buf[2]);
		return -1;
	}
	if (sum != 0) {
		isp_prt(isp, ISP_LOGWARN, "invalid NVRAM checksum");
		return -1;
	}
	parse_nvram_2400(isp, buf, chan);
	return 0;
}

} // namespace

// Reads and checks the whole image, then fills the parameters of one bus or channel. On -1 none of
// those parameters has been changed, so the defaults set before the call still hold.
int
isp_read_nvram(struct isp_adapter *isp, int bus)
{
	if (IS_24XX(isp))
		return read_nvram_2400(isp, bus);
	uint8_t buf[256];
	int words, minversion;
	// These chips have an image of 256 bytes, the older ones 128. The lowest layout version
	// accepted differs as well, and is tested last.
	if (IS_FC(isp) || IS_ULTRA2(isp) || IS_1240(isp)) {
		words = 128;
		minversion = IS_FC(isp) ? 1 : 0;
	} else {
		words = 64;
		minversion = 2;
	}
	for (int i = 0; i < words; i++) {
		const uint16_t w = nvram_word(isp, i);
		buf[2 * i] = (uint8_t)w;
		buf[2 * i + 1] = (uint8_t)(w >> 8);
	}
	if (buf[0] != 'I' || buf[1] != 'S' || buf[2] != 'P') {
		isp_prt(isp, ISP_LOGWARN, "invalid NVRAM header");
		isp_prt(isp, ISP_LOGDEBUG0, "%x %x %x", buf[0], buf[1], buf[2]);
		return -1;
	}
	// In a good image all the bytes, checksum included, add up to a multiple of 256, so the 8-bit
	// sum is zero.
	uint8_t csum = 0;
	for (int i = 0; i < 2 * words; i++)
		csum = (uint8_t)(csum + buf[i]);
	if (csum != 0) {
		isp_prt(isp, ISP_LOGWARN, "invalid NVRAM checksum");
		return -1;
	}
	if (buf[4] < minversion) {
		isp_prt(isp, ISP_LOGWARN, "version %d NVRAM not understood", buf[4]);
		return -1;
	}
	if (IS_FC(isp)) {
		parse_nvram_2100(isp, buf, bus);
		return 0;
	}
	if (IS_ULTRA2(isp) || IS_1240(isp))
		parse_nvram_1080(isp, buf, bus);
	else
		parse_nvram_1020(isp, buf);
	return 0;
}

// Reset and download.

namespace {

// One LOAD RAM of n words of the given size through the request queue's
// memory. The 24xx's extended form takes its count in mailbox 5, and it is
// handed only the low 32 bits of the bus address.
int
load_ram(struct isp_adapter *isp, uint32_t addr, const void *words, uint32_t n, int size)
{
	// The request queue's memory doubles as the transfer buffer, which works because isp_init
	// hands the queue to the firmware only later. n times size must not exceed that memory;
	// load_segment sees to it.
	memcpy(isp->isp_rquest, words, n * size);
	const uint64_t bus = isp->isp_rquest_dma;
	const bool wide = size == 4;
	struct mailbox_request mbs;
	// Addresses above 0xffff need the extended opcode, with their upper half in mailbox 8.
	// 0x100000 becomes 0 in mailbox 1 and 0x10 in mailbox 8.
	MBSINIT(&mbs, addr <= 0xffff ? MBOX_LOAD_RAM : MBOX_LOAD_RAM_EXTENDED, MBLOGALL, 0);
	mbs.values[1] = (uint16_t)addr;
	mbs.values[2] = (uint16_t)(bus >> 16);
	mbs.values[3] = (uint16_t)bus;
	mbs.values[wide && addr > 0xffff ? 5 : 4] = (uint16_t)n;
	if (!wide) {
		mbs.values[6] = (uint16_t)(bus >> 48);
		mbs.values[7] = (uint16_t)(bus >> 32);
	}
	if (addr > 0xffff)
		mbs.values[8] = (uint16_t)(addr >> 16);
	isp_mboxcmd(isp, &mbs);
	if (mbs.values[0] != MBOX_COMMAND_COMPLETE) {
		isp_prt(isp, ISP_LOGERR, "F/W Risc Ram Load Failed");
		return -1;
	}
	return 0;
}

// A segment of len words, as many at a time as the request queue's
// memory holds.
int
load_segment(struct isp_adapter *isp, uint32_t addr, const void *seg, uint32_t len, int size)
{
	// The buffer's size in words of this segment, so half as many 32-bit words as 16-bit ones go
	// at a time. addr and len count words too: the address advances by done, but the byte pointer
	// by done times size.
	const uint32_t chunk = RQUEST_QUEUE_LEN * QENTRY_LEN / size;
	isp_prt(isp, ISP_LOGDEBUG0, "load 0x%x words of code at load address 0x%x", len, addr);
	for (uint32_t done = 0; done < len;) {
		const uint32_t n = len - done < chunk ? len - done : chunk;
		if (load_ram(isp, addr + done, (const uint8_t *)seg + done * size, n, size) != 0)
			return -1;
		done += n;
	}
	return 0;
}

// The 2300 family's image is 16-bit segments, word 3 each one's length;
// the first loads at the start address. The 2322 takes up to three, one
// right after another (a zero length ends them), each loaded where its
// words 4 and 5 say. They go by DMA through the request queue's memory.
int
download_2300(struct isp_adapter *isp, const uint16_t *code, uint32_t org)
{
	const int nseg = isp->isp_type == ISP_HA_FC_2322 ? 3 : 1;
	const uint16_t *seg = code;
	for (int s = 0; s < nseg && seg[3] != 0; s++) {
		const uint32_t len = seg[3];
		// Later segments carry a 22-bit address: word 4 gives bits 16 to 21 and word 5 the rest,
		// so 1 and 0x2000 mean 0x12000. The length counts the header words too, which is why seg +
		// len is the next segment.
		const uint32_t addr = s == 0 ? org : ((uint32_t)seg[4] << 16 & 0x3fffff) | seg[5];
		if (load_segment(isp, addr, seg, len, 2) != 0)
			return -1;
		seg += len;
	}
	return 0;
}

// The 24xx image is 32-bit segments: word 2 is where each loads, word 3
// its length, word 1 nonzero when another follows right after. A zero
// length ends them, as the next segment would be this one again.
int
download_2400(struct isp_adapter *isp, const uint32_t *code)
{
	const uint32_t *seg = code;
	for (;;) {
		const uint32_t len = seg[3];
		const uint32_t addr = seg[2];
		if (len == 0)
			return 0;
		if (load_segment(isp, addr, seg, len, 4) != 0)
			return -1;
		if (seg[1] == 0)
			return 0;
		seg += len;
	}
}

// Fills the parallel SCSI parameters: built-in defaults first, then the NVRAM over them, and
// without a usable NVRAM the active negation state the chip reports. It needs the chip type, clock
// and bus mode settled and the mailbox working, so isp_reset calls it at its very end.
void
setdfltsdparm(struct isp_adapter *isp)
{
	struct sdparam *sdp = SDPARAM(isp, 0);
	sdp->role = ISP_ROLE_INITIATOR;
	sdp->initiator_id = 7;
	sdp->selection_timeout = 250;
	sdp->max_queue_depth = 256;
	sdp->tag_aging = 8;
	sdp->bus_reset_delay = 5;
	sdp->retry_count = 0;
	sdp->retry_delay = 0;
	sdp->async_data_setup = isp->isp_type <= ISP_HA_SCSI_1020A ? 6 : 9;
	sdp->fifo_threshold = 0;
	sdp->cmd_dma_burst_enable = 1;
	uint8_t per, off;
	// The newer the chip, the smaller the period it aims for. A 1040 held to a clock below 60
	// falls through to the last case, 25 and 12, even when it is capable of ultra mode.
	if (IS_ULTRA3(isp)) {
		per = 9;
		off = 12;
	} else if (IS_ULTRA2(isp)) {
		per = 10;
		off = 12;
	} else if (IS_1240(isp)) {
		per = 12;
		off = 12;
	} else if ((isp->isp_clock == 0 || isp->isp_clock >= 60) && sdp->ultramode) {
		per = 12;
		off = 8;
	} else {
		per = 25;
		off = 12;
	}
	for (int t = 0; t < ISP_MAX_TARGETS; t++) {
		struct sdparam_target *d = &sdp->devparam[t];
		memset(d, 0, sizeof(*d));
		d->exc_throttle = 16;
		d->dev_enable = 1;
		d->goal_flags = d->nvrm_flags = 0xfd00;
		d->goal_period = d->nvrm_period = per;
		d->goal_offset = d->nvrm_offset = off;
	}
	// Copied before the NVRAM is read, so that both buses start from the same defaults.
	if (IS_DUALBUS(isp))
		*SDPARAM(isp, 1) = *sdp;
	if (!(isp->isp_confopts & ISP_CFG_NONVRAM)) {
		// The NVRAM counts as good only if each bus reads well. It has then supplied the active
		// negation bits too, and the chip need not be asked for them.
		if (isp_read_nvram(isp, 0) == 0 && (!IS_DUALBUS(isp) || isp_read_nvram(isp, 1) == 0))
			return;
	}
	struct mailbox_request mbs;
	MBSINIT(&mbs, MBOX_GET_ACT_NEG_STATE, MBLOGNONE, 0);
	isp_mboxcmd(isp, &mbs);
	for (int b = 0; b < (IS_DUALBUS(isp) ? 2 : 1); b++) {
		struct sdparam *s = SDPARAM(isp, b);
		if (mbs.values[0] == MBOX_COMMAND_COMPLETE) {
			// Mailbox 1 answers for the first bus and mailbox 2 for the second, bit 4 for
			// request/acknowledge and bit 5 for the data lines. If the chip gives no answer, both
			// are turned on.
			const uint16_t v = mbs.values[b == 0 ? 1 : 2];
			s->req_ack_active_neg = (v >> 4) & 1;
			s->data_line_active_neg = (v >> 5) & 1;
		} else {
			s->req_ack_active_neg = 1;
			s->data_line_active_neg = 1;
		}
	}
}

const char *const isp_class3_roles[4] = {"None", "Target", "Initiator", "Target/Initiator"};

// Fills one Fibre Channel channel's parameters, defaults first and the NVRAM over them. The two
// stored names are zeroed beforehand, so one that is still zero after the read is known to be
// missing and is replaced.
void
setdfltfcparm(struct isp_adapter *isp, int chan)
{
	struct fcparam *fcp = FCPARAM(isp, chan);
	fcp->role = ISP_ROLE_INITIATOR;
	fcp->isp_maxalloc = 256;
	fcp->isp_retry_delay = 5;
	fcp->isp_retry_count = 3;
	fcp->isp_hardloopid = 108;
	fcp->isp_lasthdl = 0xffff;
	fcp->isp_wwnn_nvram = fcp->isp_wwpn_nvram = 0;
	if (IS_24XX(isp)) {
		fcp->isp_fwoptions = (isp->isp_confopts & ISP_CFG_FULL_DUPLEX) ? 0x0007 : 0x0003;
		fcp->isp_fwoptions |= 0x4000;
	} else {
		fcp->isp_fwoptions = (isp->isp_confopts & ISP_CFG_FULL_DUPLEX) ? 0x0107 : 0x0103;
		fcp->isp_fwoptions &= (uint16_t)~0x8000;
	}
	if (!(isp->isp_confopts & ISP_CFG_NONVRAM)) {
		// A failed read is tried once more. Two failures set ISP_CFG_NONVRAM, and while that is
		// set neither the remaining channels nor a later reset tries again.
		if (isp_read_nvram(isp, chan) != 0 && isp_read_nvram(isp, chan) != 0)
			isp->isp_confopts |= ISP_CFG_NONVRAM;
	}
	// Without names of its own the board goes by a built-in pair.
	constexpr uint64_t builtin = 0x400000007f000008ull;
	fcp->isp_wwnn = fcp->isp_wwnn_nvram != 0 ? fcp->isp_wwnn_nvram : builtin;
	fcp->isp_wwpn = fcp->isp_wwpn_nvram != 0 ? fcp->isp_wwpn_nvram : builtin;
	isp_prt(isp, ISP_LOGCONFIG, "Chan %d 0x%08x%08x/0x%08x%08x Role %s", chan,
	    isp_hi32(fcp->isp_wwnn), isp_lo32(fcp->isp_wwnn), isp_hi32(fcp->isp_wwpn),
	    isp_lo32(fcp->isp_wwpn), isp_class3_roles[fcp->role & 3]);
}

// The frame buffer's logic starts over.
void
reset_frame_buffer(struct isp_adapter *isp)
{
	ISP_WRITE(isp, BIU_CONF1, 0x20);
	ISP_WRITE(isp, BIU_BLOCK + 0x96, 0x100);
	ISP_WRITE(isp, BIU_CONF1, 0x10);
	ISP_WRITE(isp, BIU_BLOCK + 0xb8, 0xa000);
	ISP_WRITE(isp, BIU_CONF1, 0);
}

// The 24xx's hard reset: its DMA stopped first, so no transfer lands in
// memory the host is about to reuse, then a soft reset, then the RISC
// reset and released.
int
reset_risc_2400(struct isp_adapter *isp)
{
	// The DMA gets 30000 rounds of 10 microseconds, 0.3 seconds, to stop. This failure and the
	// ones below all call reset0 and return EIO, on which isp_reset gives up without reaching
	// ISP_RESETSTATE.
	ISP_WRITE(isp, BIU2400_CSR, BIU2400_CSR_DMA_SHUTDOWN);
	int i;
	for (i = 0; i < 30000 && (ISP_READ(isp, BIU2400_CSR) & BIU2400_CSR_DMA_ACTIVE); i++)
		delay(10);
	if (i == 30000) {
		isp->isp_mdvec->reset0(isp);
		isp_prt(isp, ISP_LOGERR, "DMA Failed to Stop on Reset");
		return EIO;
	}
	ISP_WRITE(isp, BIU2400_CSR, BIU2400_CSR_DMA_SHUTDOWN | BIU2400_CSR_SOFT_RESET);
	delay(100);
	for (i = 0; i < 10000; i++) {
		delay(5);
		(void)ISP_READ(isp, MBOX_OFF(0));
	}
	// The chip clears the soft reset bit itself. This wait is bounded by a count of reads with no
	// delay between them, so its length depends on the bus.
	for (i = 0; i < 500000 && (ISP_READ(isp, BIU2400_CSR) & BIU2400_CSR_SOFT_RESET); i++)
		continue;
	if (i == 500000) {
		isp->isp_mdvec->reset0(isp);
		isp_prt(isp, ISP_LOGERR, "Failed to come out of reset");
		return EIO;
	}
	// Mailbox 0 reads zero when the chip is ready. It gets about a second, 10001 rounds of 100
	// microseconds, before its registers are dumped and the reset abandoned.
	for (i = 0; ISP_READ(isp, MBOX_OFF(0)) != 0; i++) {
		if (i == 10001) {
			if (isp->isp_mdvec->dumpregs != nullptr)
				isp->isp_mdvec->dumpregs(isp, "chip reset timed out");
			isp->isp_mdvec->reset0(isp);
			return EIO;
		}
		delay(100);
	}
	// The order matters: reset the RISC, release it from its pause, then clear the reset so that
	// it can run. The wait that follows allows up to 25 seconds, 5000000 rounds of 5 microseconds.
	ISP_WRITE(isp, BIU2400_HCCR, HCCR_2400_CMD_RESET);
	ISP_WRITE(isp, BIU2400_HCCR, HCCR_2400_CMD_RELEASE);
	ISP_WRITE(isp, BIU2400_HCCR, HCCR_2400_CMD_CLEAR_RESET);
	for (i = 0; ISP_READ(isp, MBOX_OFF(0)) != 0; i++) {
		if (i == 5000000) {
			isp->isp_mdvec->reset0(isp);
			isp_prt(isp, ISP_LOGERR, "reset didn't clear");
			return EIO;
		}
		delay(5);
	}
	return 0;
}

// The 24xx's firmware start: a start that answers but leaves 0xdead in
// mailbox 1 half a second later never ran.
int
start_firmware_2400(struct isp_adapter *isp, uint32_t code_org)
{
	struct mailbox_request mbs;
	MBSINIT(&mbs, MBOX_EXEC_FIRMWARE, MBLOGALL, 1000000);
	mbs.values[1] = (uint16_t)(code_org >> 16);
	mbs.values[2] = (uint16_t)code_org;
	// Mailbox 3 tells the chip whether firmware was just loaded, 0, or its resident copy is to
	// run, 1.
	mbs.values[3] = isp->isp_loaded_fw ? 0 : 1;
	// 0x000e loads mailboxes 1 to 3, and the 2500 takes mailbox 4 as well. Mailbox 1 has to be
	// asked for explicitly: the table returns only mailbox 0 for this command, and the test for
	// 0xdead needs it.
	mbs.extra_load = 0x000e | (isp->isp_type >= ISP_HA_FC_2500 ? 0x0010 : 0);
	mbs.extra_return = 0x0002;
	isp_mboxcmd(isp, &mbs);
	if (mbs.values[0] != MBOX_COMMAND_COMPLETE) {
		isp->isp_mdvec->reset0(isp);
		return EIO;
	}
	delay(500000);
	if (mbs.values[1] == 0xdead) {
		isp_prt(isp, ISP_LOGERR, "f/w didn't *really* start");
		isp->isp_mdvec->reset0(isp);
		return EIO;
	}
	return 0;
}

} // namespace

// Takes the chip from any state to running firmware: interrupts off, DMA memory, identification,
// hard reset, mailbox checks, download, start, then questions about limits and attributes.
// isp_state becomes ISP_RESETSTATE only near the end, so after an early return isp_reinit can tell
// that it failed. isp_init must follow before commands can be started.
void
isp_reset(struct isp_adapter *isp, int do_load_defaults)
{
	struct mailbox_request mbs;
	isp->isp_state = ISP_NILSTATE;
	// While isp_dead is set, as after a firmware crash event, the chip is only quieted and not
	// brought up.
	if (isp->isp_dead) {
		isp_shutdown(isp);
		ISP_WRITE(isp, ISP_ICR(isp), 0);
		return;
	}
	ISP_WRITE(isp, ISP_ICR(isp), 0);
	// The family's ceiling on commands in flight, which the firmware's own figure may lower
	// further on. Handles carry a 13-bit index, room for 8192, so even 4096 fits.
	isp->isp_maxcmds = IS_24XX(isp) ? 4096 : isp->isp_type == ISP_HA_FC_2322 ? 2048
	    : IS_2200(isp) || IS_23XX(isp) ? 1024 : 512;
	if (isp->isp_mdvec->mbxdma(isp) != 0) {
		isp_prt(isp, ISP_LOGERR, "Cannot setup DMA");
		return;
	}
	// Chips before the 2300 family use mailboxes 4 and 5 for the queue indexes. In and out then
	// share one address, which is written to pass on the host's index and read to learn the
	// chip's.
	if (IS_24XX(isp)) {
		isp->isp_rqstinrp = BIU2400_REQINP;
		isp->isp_rqstoutrp = BIU2400_REQOUTP;
		isp->isp_respinrp = BIU2400_RSPINP;
		isp->isp_respoutrp = BIU2400_RSPOUTP;
	} else if (IS_23XX(isp)) {
		isp->isp_rqstinrp = BIU_REQINP;
		isp->isp_rqstoutrp = BIU_REQOUTP;
		isp->isp_respinrp = BIU_RSPINP;
		isp->isp_respoutrp = BIU_RSPOUTP;
	} else {
		isp->isp_rqstinrp = isp->isp_rqstoutrp = MBOX_OFF(4);
		isp->isp_respinrp = isp->isp_respoutrp = MBOX_OFF(5);
	}
	if (IS_24XX(isp)) {
		ISP_WRITE(isp, BIU2400_HCCR, HCCR_2400_CMD_CLEAR_HOST_INT);
		ISP_WRITE(isp, BIU2400_HCCR, HCCR_2400_CMD_CLEAR_RISC_INT);
		ISP_WRITE(isp, BIU2400_HCCR, HCCR_2400_CMD_PAUSE);
	} else {
		ISP_WRITE(isp, HCCR, HCCR_CMD_PAUSE);
	}

	struct sdparam *sdp = IS_FC(isp) ? nullptr : SDPARAM(isp, 0);
	if (IS_FC(isp)) {
		isp->isp_boardtype = IS_2100(isp) ? "2100" : IS_2200(isp) ? "2200"
		    : isp->isp_type == ISP_HA_FC_2300 ? "2300" : isp->isp_type == ISP_HA_FC_2312 ? "2312"
		    : isp->isp_type == ISP_HA_FC_2322 ? "2322" : isp->isp_type == ISP_HA_FC_2400 ? "2422"
		    : isp->isp_type == ISP_HA_FC_2500 ? "2532" : "????";
		if (!IS_24XX(isp))
			reset_frame_buffer(isp);
	} else if (IS_1240(isp)) {
		isp->isp_boardtype = "1240";
		isp->isp_clock = 60;
		sdp->ultramode = 1;
		SDPARAM(isp, 1)->ultramode = 1;
	} else if (IS_ULTRA3(isp)) {
		isp->isp_boardtype = isp->isp_type == ISP_HA_SCSI_10160 ? "10160" : "12160";
		isp->isp_clock = 100;
		sdp->lvdmode = 1;
		if (IS_DUALBUS(isp))
			SDPARAM(isp, 1)->lvdmode = 1;
	} else if (IS_ULTRA2(isp)) {
		isp->isp_boardtype = isp->isp_type == ISP_HA_SCSI_1080 ? "1080" : "1280";
		isp->isp_clock = 100;
		for (int b = 0; b < (IS_DUALBUS(isp) ? 2 : 1); b++) {
			struct sdparam *s = SDPARAM(isp, b);
			// Four pin bits tell how the bus is driven, and the second bus is reached through a
			// bank select bit. An unknown pattern is logged and sets none of the three modes.
			const uint32_t l = ISP_READ(isp, SXP_PINS_DIFF | (b ? SXP_BANK1_SELECT : 0)) & 0x1d00;
			switch (l) {
			case 0x0900:
				s->diffmode = 1;
				isp_prt(isp, ISP_LOGCONFIG, "bus %d is in %s Mode", b, "Differential");
				break;
			case 0x1000:
				s->lvdmode = 1;
				isp_prt(isp, ISP_LOGCONFIG, "bus %d is in %s Mode", b, "LVD");
				break;
			case 0x0400:
				s->ultramode = 1;
				isp_prt(isp, ISP_LOGCONFIG, "bus %d is in %s Mode", b, "Single-Ended");
				break;
			default:
				isp_prt(isp, ISP_LOGERR, "unknown mode on bus %d (0x%x)", b, l);
				break;
			}
		}
	} else {
		static const struct {
			const char *name;
			uint8_t type, clock;
		} revs[] = {{"1020", ISP_HA_SCSI_1020, 40}, {"1020", ISP_HA_SCSI_1020, 40},
			{"1020A", ISP_HA_SCSI_1020A, 40}, {"1040", ISP_HA_SCSI_1040, 60},
			{"1040A", ISP_HA_SCSI_1040A, 60}, {"1040B", ISP_HA_SCSI_1040B, 60},
			{"1040C", ISP_HA_SCSI_1040C, 60}};
		// The low four bits hold the revision, 1 to 6, which indexes the table; anything else is
		// treated as 1. isp_type is replaced here, so tests for one model of the 1020 and 1040
		// family count only from this point on.
		const uint32_t i = ISP_READ(isp, BIU_CONF0) & 0xf;
		int r = (int)i;
		if (i < 1 || i > 6) {
			isp_prt(isp, 0, "Unknown Chip Type 0x%x", i);
			r = 1;
		}
		isp->isp_boardtype = revs[r].name;
		isp->isp_type = revs[r].type;
		isp->isp_clock = revs[r].clock;
		if (ISP_READ(isp, SXP_PINS_DIFF) & 0x100) {
			isp_prt(isp, ISP_LOGCONFIG, "Differential Mode");
			sdp->diffmode = 1;
		}
		if (ISP_READ(isp, RISC_PSR) & 0x80) {
			isp_prt(isp, ISP_LOGCONFIG, "Ultra Mode Capable");
			sdp->ultramode = 1;
			isp->isp_clock = 60;
		}
		// Bits 16 to 23 of the front end's cfg can lower the clock but not raise it. A value of 40
		// brings a clock of 60 down to 40, 80 is ignored, and zero means no override.
		const uint8_t over = (uint8_t)(isp->isp_mdvec->cfg >> 16);
		if (over != 0 && over < isp->isp_clock)
			isp->isp_clock = over;
	}

	isp->isp_intcnt = isp->isp_intbogus = 0;
	isp->isp_mdvec->reset0(isp);

	if (IS_24XX(isp)) {
		if (reset_risc_2400(isp) != 0)
			return;
		// The 24xx has had its whole reset by now and skips the older procedure. That procedure
		// stands in braces of its own because C++ does not let a goto jump past the initialisation
		// of reset_reg while it is in scope.
		goto released;
	}
	{
	// Hard reset of the chip and its DMA engines.
	const int reset_reg = IS_FC(isp) ? BIU_CONF1 : BIU_ICR;
	// The chip clears this bit itself when the reset is done. Polling every 100 microseconds, the
	// loop below gives it about a second.
	ISP_WRITE(isp, reset_reg, 1);
	delay(100);
	if (IS_FC(isp)) {
		ISP_WRITE(isp, CDMA_CONF, 6);
		ISP_WRITE(isp, DDMA_CONF, 6);
		ISP_WRITE(isp, BIU_BLOCK + 0x60, 6);
	} else {
		ISP_WRITE(isp, CDMA_CONTROL, 0x0a);
		ISP_WRITE(isp, DDMA_CONTROL, 0x0a);
	}
	int loops = 10001;
	while (ISP_READ(isp, reset_reg) & 1) {
		delay(100);
		if (--loops < 0) {
			if (isp->isp_mdvec->dumpregs != nullptr)
				isp->isp_mdvec->dumpregs(isp, "chip reset timed out");
			isp->isp_mdvec->reset0(isp);
			return;
		}
	}
	ISP_WRITE(isp, BIU_CONF1, 0);
	ISP_WRITE(isp, HCCR, HCCR_CMD_RESET);
	delay(100);
	ISP_WRITE(isp, BIU_SEMA, 0);

	if (IS_FC(isp)) {
		ISP_WRITE(isp, RISC_MTR2100, 0x1212);
		if (!IS_2100(isp))
			ISP_WRITE(isp, HCCR, 0x4001);
	} else {
		// The low half of cfg goes into the chip's configuration register, but a 1040A gets no
		// more than bit 2 of it. When that bit is on, both DMA engines have bit 1 of their own
		// configuration set to go with it.
		uint32_t tmp = isp->isp_mdvec->cfg & 0xffff;
		if (isp->isp_type == ISP_HA_SCSI_1040A)
			tmp &= 0x04;
		ISP_WRITE(isp, BIU_CONF1, ISP_READ(isp, BIU_CONF1) | tmp);
		if (tmp & 0x04) {
			ISP_WRITE(isp, CDMA_CONF, ISP_READ(isp, CDMA_CONF) | 0x02);
			ISP_WRITE(isp, DDMA_CONF, ISP_READ(isp, DDMA_CONF) | 0x02);
		}
		ISP_WRITE(isp, RISC_MTR, 0x1212);
	}
	ISP_WRITE(isp, HCCR, HCCR_CMD_RELEASE);
	}

released:
	// Driver and chip must agree that the queues are empty, so the indexes are zeroed before any
	// firmware starts. Where in and out share a mailbox, the second write just repeats the first.
	ISP_WRITE(isp, isp->isp_rqstinrp, 0);
	ISP_WRITE(isp, isp->isp_rqstoutrp, 0);
	ISP_WRITE(isp, isp->isp_respinrp, 0);
	ISP_WRITE(isp, isp->isp_respoutrp, 0);
	if (IS_24XX(isp)) {
		ISP_WRITE(isp, BIU2400_PRI_REQINP, 0);
		ISP_WRITE(isp, BIU2400_PRI_REQOUTP, 0);
		ISP_WRITE(isp, BIU2400_ATIO_RSPINP, 0);
		ISP_WRITE(isp, BIU2400_ATIO_RSPOUTP, 0);
	}
	isp->isp_mdvec->reset1(isp);

	// The first 2312 steppings are given a pause instead: their mailbox 0
	// is not to be waited on here.
	if (isp->isp_type == ISP_HA_FC_2312 && isp->isp_revision < 2) {
		delay(100);
	} else {
		// Mailbox 0 reads 4 while the chip is still busy starting; it gets about a second to
		// change.
		int loops = 10001;
		while (ISP_READ(isp, MBOX_OFF(0)) == 0x0004) {
			delay(100);
			if (--loops < 0) {
				isp->isp_mdvec->reset0(isp);
				isp_prt(isp, ISP_LOGERR, "MBOX_BUSY never cleared on reset");
				return;
			}
		}
	}

	// A command that does nothing proves the mailbox path before anything depends on it.
	MBSINIT(&mbs, MBOX_NO_OP, MBLOGALL, 0);
	isp_mboxcmd(isp, &mbs);
	if (mbs.values[0] != MBOX_COMMAND_COMPLETE) {
		isp_prt(isp, ISP_LOGERR, "NOP command failed (%x)", mbs.values[0]);
		isp->isp_mdvec->reset0(isp);
		return;
	}
	// The register test is run on the SCSI chips and the 24xx; the other Fibre Channel chips go
	// straight to the firmware.
	if (IS_FC(isp) && !IS_24XX(isp))
		goto download;
	MBSINIT(&mbs, MBOX_MAILBOX_REG_TEST, MBLOGALL, 0);
	mbs.values[1] = 0xdead;
	mbs.values[2] = 0xbeef;
	mbs.values[3] = 0xffff;
	mbs.values[4] = 0x1111;
	mbs.values[5] = 0xa5a5;
	isp_mboxcmd(isp, &mbs);
	if (mbs.values[0] != MBOX_COMMAND_COMPLETE) {
		isp->isp_mdvec->reset0(isp);
		return;
	}
	// The chip must hand back the five patterns unchanged. If one differs, the mailboxes do not
	// carry data faithfully, and a download through them would be pointless.
	if (mbs.values[1] != 0xdead || mbs.values[2] != 0xbeef || mbs.values[3] != 0xffff ||
	    mbs.values[4] != 0x1111 || mbs.values[5] != 0xa5a5) {
		isp->isp_mdvec->reset0(isp);
		isp_prt(isp, ISP_LOGERR, "Register Test Failed (0x%x 0x%x 0x%x 0x%x 0x%x)",
		    mbs.values[1], mbs.values[2], mbs.values[3], mbs.values[4], mbs.values[5]);
		return;
	}

download:
	const auto *code = static_cast<const uint16_t *>(isp->isp_mdvec->risc_code);
	// Without an image, or with ISP_CFG_NORELOAD set, the firmware already resident in the chip is
	// started instead.
	const bool dodnld = code != nullptr && !(isp->isp_confopts & ISP_CFG_NORELOAD);
	const int code_org = IS_24XX(isp) ? ISP_CODE_ORG_2400
	                     : IS_23XX(isp) ? ISP_CODE_ORG_2300 : ISP_CODE_ORG;
	if (dodnld && IS_24XX(isp)) {
		if (download_2400(isp, static_cast<const uint32_t *>(isp->isp_mdvec->risc_code)) != 0) {
			isp->isp_mdvec->reset0(isp);
			return;
		}
		isp->isp_loaded_fw = 1;
	} else if (dodnld && IS_23XX(isp)) {
		if (download_2300(isp, code, (uint32_t)code_org) != 0) {
			isp->isp_mdvec->reset0(isp);
			return;
		}
		isp->isp_loaded_fw = 1;
	} else if (dodnld) {
		// Word 3 of the image is its length. The command below sends word 0 and mbox_complete the
		// other len - 1, so these fields must be set before it goes out. For four words at 0x1000
		// the count starts at 3 and the next address at 0x1001, and the wait ends once 0x1003 is
		// written.
		const uint16_t len = code[3];
		isp->isp_mbxworkp = &code[1];
		isp->isp_mbxwrk0 = (uint16_t)(len - 1);
		isp->isp_mbxwrk1 = (uint16_t)(code_org + 1);
		MBSINIT(&mbs, MBOX_WRITE_RAM_WORD, MBLOGNONE, 0);
		mbs.values[1] = (uint16_t)code_org;
		mbs.values[2] = code[0];
		isp_mboxcmd(isp, &mbs);
		if (mbs.values[0] != MBOX_COMMAND_COMPLETE) {
			isp_prt(isp, ISP_LOGERR, "F/W download failed at word %d",
			    isp->isp_mbxwrk1 - code_org);
			// A timeout can leave words outstanding. The count is cleared so that the completion
			// of a later RAM word command is not taken for a step of this download.
			isp->isp_mbxwrk0 = 0;
			isp->isp_mdvec->reset0(isp);
			return;
		}
		// Every word went in: the checksum below proves it.
		isp->isp_loaded_fw = 1;
	} else {
		isp->isp_loaded_fw = 0;
		isp_prt(isp, ISP_LOGDEBUG2, "skipping f/w download");
	}
	if (isp->isp_loaded_fw) {
		// The chip itself sums what now lies at the load address, so this one check serves all
		// three ways of loading. The 24xx needs two mailboxes for the address.
		MBSINIT(&mbs, MBOX_VERIFY_CHECKSUM, MBLOGNONE, 0);
		if (IS_24XX(isp)) {
			mbs.values[1] = (uint16_t)(code_org >> 16);
			mbs.values[2] = (uint16_t)code_org;
		} else {
			mbs.values[1] = (uint16_t)code_org;
		}
		isp_mboxcmd(isp, &mbs);
		if (mbs.values[0] != MBOX_COMMAND_COMPLETE) {
			isp_prt(isp, ISP_LOGERR, "Downloaded RISC Code Checksum Failure");
			isp->isp_mdvec->reset0(isp);
			return;
		}
	}
	if (IS_24XX(isp)) {
		if (start_firmware_2400(isp, code_org) != 0)
			return;
		goto started;
	}
	MBSINIT(&mbs, MBOX_EXEC_FIRMWARE, MBLOGALL, 1000000);
	mbs.values[1] = (uint16_t)code_org;
	if (isp->isp_type == ISP_HA_FC_2322) {
		// Its resident firmware starts only when told nothing was loaded.
		mbs.values[2] = isp->isp_loaded_fw ? 0 : 1;
		mbs.extra_load = 1 << 2;
	}
	isp_mboxcmd(isp, &mbs);
	// Only the 2322's answer to the start is tested here. On the other chips, firmware that did
	// not come up shows when MBOX_ABOUT_FIRMWARE fails.
	if (isp->isp_type == ISP_HA_FC_2322 && mbs.values[0] != MBOX_COMMAND_COMPLETE) {
		isp->isp_mdvec->reset0(isp);
		return;
	}
	delay(250000);
	if (isp->isp_clock != 0) {
		MBSINIT(&mbs, MBOX_SET_CLOCK_RATE, MBLOGNONE, 0);
		mbs.values[1] = isp->isp_clock;
		isp_mboxcmd(isp, &mbs);
	}

started:
	MBSINIT(&mbs, MBOX_ABOUT_FIRMWARE, MBLOGALL, 0);
	isp_mboxcmd(isp, &mbs);
	if (mbs.values[0] != MBOX_COMMAND_COMPLETE) {
		isp->isp_mdvec->reset0(isp);
		return;
	}
	isp->isp_fwrev[0] = mbs.values[1];
	isp->isp_fwrev[1] = mbs.values[2];
	isp->isp_fwrev[2] = mbs.values[3];
	isp_prt(isp, ISP_LOGCONFIG, "Board Type %s, Chip Revision 0x%x, %s F/W Revision %d.%d.%d",
	    isp->isp_boardtype, isp->isp_revision, dodnld ? "loaded" : "resident",
	    isp->isp_fwrev[0], isp->isp_fwrev[1], isp->isp_fwrev[2]);
	// Fibre Channel firmware newer than 1.17.0, which packs to 0x01110000, reports its attributes
	// in mailbox 6. Version 1.17.1 packs to 0x01110001 and passes; anything up to 1.17.0 is taken
	// to have none.
	if (IS_SCSI(isp)) {
		isp->isp_fwattr = 1;
	} else if (((uint32_t)isp->isp_fwrev[0] << 24 | (uint32_t)isp->isp_fwrev[1] << 16 |
	    isp->isp_fwrev[2]) > 0x01110000u) {
		isp->isp_fwattr = mbs.values[6];
		isp_prt(isp, ISP_LOGDEBUG0, "Firmware Attributes = 0x%x", isp->isp_fwattr);
	} else {
		isp->isp_fwattr = 0;
	}

	if (!IS_24XX(isp)) {
		MBSINIT(&mbs, MBOX_GET_FW_STATE, MBLOGALL, 0);
		isp_mboxcmd(isp, &mbs);
		if (mbs.values[0] != MBOX_COMMAND_COMPLETE) {
			isp->isp_mdvec->reset0(isp);
			return;
		}
		// The firmware may take fewer commands than the family's ceiling, and the smaller number
		// wins.
		if (mbs.values[2] < isp->isp_maxcmds)
			isp->isp_maxcmds = mbs.values[2];
		isp_prt(isp, ISP_LOGCONFIG, "%d max I/O command limit set", isp->isp_maxcmds);
	}
	// Done only now that isp_maxcmds has its final value, since isp_intr checks the index in a
	// handle against that limit.
	isp_init_handles(isp);
	if (IS_FC(isp)) {
		if (isp->isp_nchan > 1 && !ISP_CAP_MULTI_ID(isp)) {
			isp_prt(isp, ISP_LOGWARN, "non-MULTIID f/w loaded, only can enable 1 of %d channels",
			    isp->isp_nchan);
			// Lowering isp_nchan here holds the channel loops that follow to the one channel the
			// firmware can serve.
			isp->isp_nchan = 1;
		}
		for (int chan = 0; chan < isp->isp_nchan; chan++)
			isp_fw_state(isp, chan);
	}

	// An event that arrived during the commands above may have reported a firmware crash, so
	// isp_dead is tested again before the reset is declared good.
	if (isp->isp_dead) {
		isp_shutdown(isp);
		ISP_WRITE(isp, ISP_ICR(isp), 0);
		return;
	}
	isp->isp_state = ISP_RESETSTATE;
	// For SCSI this is more than a limit: scsi_channel_init sends one command for each LUN below
	// it on each enabled target.
	if (IS_FC(isp))
		isp->isp_maxluns = (IS_24XX(isp) || (isp->isp_fwattr & ISP_FW_ATTR_SCCLUN)) ? 0x4000 : 16;
	else
		isp->isp_maxluns = (isp->isp_loaded_fw && IS_ULTRA2(isp)) ? 32 : 8;
	// With zero passed in, the parameters from an earlier load stay as they are.
	if (!do_load_defaults)
		return;
	if (IS_FC(isp)) {
		for (int chan = 0; chan < isp->isp_nchan; chan++)
			setdfltfcparm(isp, chan);
	} else {
		setdfltsdparm(isp);
	}
}

// Quiets the chip by turning its interrupts off and pausing its RISC. Nothing is freed and
// isp_state is not touched, so the caller has to deal with both.
void
isp_shutdown(struct isp_adapter *isp)
{
	ISP_WRITE(isp, ISP_ICR(isp), 0);
	if (IS_24XX(isp)) {
		ISP_WRITE(isp, BIU2400_HCCR, HCCR_2400_CMD_PAUSE);
		return;
	}
	ISP_WRITE(isp, HCCR, HCCR_CMD_PAUSE);
	if (IS_FC(isp))
		reset_frame_buffer(isp);
}

// Initialisation.

namespace {

// Gives one bus its initiator id and each enabled target its cautious first settings. Nothing is
// reported back: a target that refuses both attempts is passed over, and isp_init goes on.
void
scsi_channel_init(struct isp_adapter *isp, int chan)
{
	struct sdparam *sdp = SDPARAM(isp, chan);
	struct mailbox_request mbs;
	MBSINIT(&mbs, MBOX_SET_INIT_SCSI_ID, MBLOGALL, 0);
	// Bit 7 names the bus: id 7 on the second bus is sent as 0x87.
	mbs.values[1] = (uint16_t)(sdp->initiator_id | chan << 7);
	isp_mboxcmd(isp, &mbs);
	if (mbs.values[0] != MBOX_COMMAND_COMPLETE)
		return;
	isp_prt(isp, ISP_LOGINFO, "Chan %d Initiator ID is %d", chan, sdp->initiator_id);
	for (int tgt = 0; tgt < ISP_MAX_TARGETS; tgt++) {
		struct sdparam_target *d = &sdp->devparam[tgt];
		if (!d->dev_enable)
			continue;
		// A target starts with just the part of its goal that DPARM_SAFE_DFLT covers, and with
		// downloaded firmware also as narrow and asynchronous. The full goal goes out later, from
		// isp_spi_update, once the target's dev_update is set.
		uint16_t sdf = d->goal_flags & DPARM_SAFE_DFLT;
		if (isp->isp_loaded_fw)
			sdf |= DPARM_NARROW | DPARM_ASYNC;
		isp_prt(isp, ISP_LOGDEBUG0, "Initial Settings bus%d tgt%d flags 0x%x off 0x%x per 0x%x",
		    chan, tgt, sdf, d->goal_offset, d->goal_period);
		MBSINIT(&mbs, MBOX_SET_TARGET_PARAMS, MBLOGNONE, 0);
		mbs.values[1] = (uint16_t)(chan << 15 | tgt << 8);
		mbs.values[2] = sdf;
		mbs.values[3] = 0;
		isp_mboxcmd(isp, &mbs);
		// The first attempt fails silently. The second sends DPARM_SAFE_DFLT alone and does log a
		// failure.
		if (mbs.values[0] != MBOX_COMMAND_COMPLETE) {
			sdf = DPARM_SAFE_DFLT;
			MBSINIT(&mbs, MBOX_SET_TARGET_PARAMS, MBLOGALL, 0);
			mbs.values[1] = (uint16_t)(chan << 15 | tgt << 8);
			mbs.values[2] = sdf;
			mbs.values[3] = 0;
			isp_mboxcmd(isp, &mbs);
			if (mbs.values[0] != MBOX_COMMAND_COMPLETE)
				continue;
		}
		d->actv_flags = sdf;
		// Each LUN gets a queue depth and a throttle. Target 3, LUN 2 on the second bus is
		// addressed as 0x8302. The first LUN refused ends the loop for this target only.
		for (uint32_t lun = 0; lun < isp->isp_maxluns; lun++) {
			MBSINIT(&mbs, MBOX_SET_DEV_QUEUE_PARAMS, MBLOGALL, 0);
			mbs.values[1] = (uint16_t)(chan << 15 | tgt << 8 | lun);
			mbs.values[2] = sdp->max_queue_depth;
			mbs.values[3] = d->exc_throttle;
			isp_mboxcmd(isp, &mbs);
			if (mbs.values[0] != MBOX_COMMAND_COMPLETE)
				break;
		}
	}
	// One target with a refresh pending is enough to have the next isp_start on this bus call
	// isp_spi_update and put a marker ahead of its command.
	for (int tgt = 0; tgt < ISP_MAX_TARGETS; tgt++) {
		if (sdp->devparam[tgt].dev_refresh) {
			sdp->sendmarker = 1;
			sdp->update = 1;
			break;
		}
	}
}

} // namespace

// Sends the parameters to freshly reset firmware and hands over the two queues. For SCSI, bus-wide
// settings come first, then the targets, then the queues, and only the last line moves isp_state
// on to ISP_INITSTATE. Any early return leaves the state as it was, which is how isp_reinit learns
// of a failure.
void
isp_init(struct isp_adapter *isp)
{
	getmicrotime(&isp->isp_init_time);
	if (IS_FC(isp)) {
		isp_fibre_init(isp);
		return;
	}
	struct sdparam *sdp0 = SDPARAM(isp, 0);
	// On a single bus chip the second set of values is the first one over again, so each command
	// can fill both halves without a test.
	struct sdparam *sdp1 = IS_DUALBUS(isp) ? SDPARAM(isp, 1) : sdp0;
	struct mailbox_request mbs;
	if (sdp0->fast_mttr)
		ISP_WRITE(isp, RISC_MTR, 0x1313);

	MBSINIT(&mbs, MBOX_SET_RETRY_COUNT, MBLOGALL, 0);
	mbs.values[1] = sdp0->retry_count;
	mbs.values[2] = sdp0->retry_delay;
	mbs.values[6] = sdp1->retry_count;
	mbs.values[7] = sdp1->retry_delay;
	isp_mboxcmd(isp, &mbs);
	if (mbs.values[0] != MBOX_COMMAND_COMPLETE)
		return;
	MBSINIT(&mbs, MBOX_SET_ASYNC_DATA_SETUP_TIME, MBLOGALL, 0);
	mbs.values[1] = sdp0->async_data_setup;
	mbs.values[2] = sdp1->async_data_setup;
	isp_mboxcmd(isp, &mbs);
	if (mbs.values[0] != MBOX_COMMAND_COMPLETE)
		return;
	// A failure here is only logged, while the bus-wide settings before and after it end the
	// initialisation when they fail.
	MBSINIT(&mbs, MBOX_SET_ACT_NEG_STATE, MBLOGNONE, 0);
	mbs.values[1] = (uint16_t)(sdp0->req_ack_active_neg << 4 | sdp0->data_line_active_neg << 5);
	mbs.values[2] = (uint16_t)(sdp1->req_ack_active_neg << 4 | sdp1->data_line_active_neg << 5);
	isp_mboxcmd(isp, &mbs);
	if (mbs.values[0] != MBOX_COMMAND_COMPLETE)
		isp_prt(isp, ISP_LOGERR, "failed to set active negation state (%d,%d), (%d,%d)",
		    sdp0->req_ack_active_neg, sdp0->data_line_active_neg, sdp1->req_ack_active_neg,
		    sdp1->data_line_active_neg);
	MBSINIT(&mbs, MBOX_SET_TAG_AGE_LIMIT, MBLOGALL, 0);
	mbs.values[1] = sdp0->tag_aging;
	mbs.values[2] = sdp1->tag_aging;
	isp_mboxcmd(isp, &mbs);
	if (mbs.values[0] != MBOX_COMMAND_COMPLETE) {
		isp_prt(isp, ISP_LOGERR, "failed to set tag age limit (%d,%d)", sdp0->tag_aging,
		    sdp1->tag_aging);
		return;
	}
	MBSINIT(&mbs, MBOX_SET_SELECT_TIMEOUT, MBLOGALL, 0);
	mbs.values[1] = sdp0->selection_timeout;
	mbs.values[2] = sdp1->selection_timeout;
	isp_mboxcmd(isp, &mbs);
	if (mbs.values[0] != MBOX_COMMAND_COMPLETE)
		return;
	scsi_channel_init(isp, 0);
	if (IS_DUALBUS(isp))
		scsi_channel_init(isp, 1);

	// Chips past the 1020 family use the 64-bit commands, but only the low 32 bits of each address
	// are filled in, so both queues must lie below 4 GB.
	const bool a64 = !IS_1020(isp);
	MBSINIT(&mbs, a64 ? MBOX_INIT_RES_QUEUE_A64 : MBOX_INIT_RES_QUEUE, MBLOGALL, 0);
	mbs.values[1] = RESULT_QUEUE_LEN;
	mbs.values[2] = (uint16_t)(isp->isp_result_dma >> 16);
	mbs.values[3] = (uint16_t)isp->isp_result_dma;
	isp_mboxcmd(isp, &mbs);
	if (mbs.values[0] != MBOX_COMMAND_COMPLETE)
		return;
	// The chip answers with the index it starts from, mailbox 5 here and mailbox 4 for the request
	// queue. Both of the driver's indexes adopt it, so the queue begins empty.
	isp->isp_resodx = mbs.values[5];
	isp->isp_residx = mbs.values[5];
	MBSINIT(&mbs, a64 ? MBOX_INIT_REQ_QUEUE_A64 : MBOX_INIT_REQ_QUEUE, MBLOGALL, 0);
	mbs.values[1] = RQUEST_QUEUE_LEN;
	mbs.values[2] = (uint16_t)(isp->isp_rquest_dma >> 16);
	mbs.values[3] = (uint16_t)isp->isp_rquest_dma;
	isp_mboxcmd(isp, &mbs);
	if (mbs.values[0] != MBOX_COMMAND_COMPLETE)
		return;
	isp->isp_reqidx = isp->isp_reqodx = mbs.values[4];

	if (IS_ULTRA2(isp)) {
		MBSINIT(&mbs, MBOX_SET_FW_FEATURES, MBLOGALL, 0);
		// LVD transition notices, and fast posting on the Ultra3 chips.
		mbs.values[1] = IS_ULTRA3(isp) ? 0x06 : 0x02;
		isp_mboxcmd(isp, &mbs);
		if (mbs.values[0] == MBOX_COMMAND_COMPLETE)
			isp_prt(isp, ISP_LOGINFO, "Enabled FW features (0x%x)", mbs.values[1]);
	}
	isp->isp_state = ISP_INITSTATE;
}

// Brings targets and chip into line, one step per target and call. A target with dev_update set is
// sent its goal and marked for a refresh; a later call then reads what is in force into the actv
// fields. isp_start calls this whenever update is set, so the work is done just ahead of a
// command.
void
isp_spi_update(struct isp_adapter *isp, int chan)
{
	struct sdparam *sdp = SDPARAM(isp, chan);
	struct mailbox_request mbs;
	sdp->update = 0;
	for (int tgt = 0; tgt < ISP_MAX_TARGETS; tgt++) {
		struct sdparam_target *d = &sdp->devparam[tgt];
		if (!d->dev_enable) {
			d->dev_update = 0;
			d->dev_refresh = 0;
			isp_prt(isp, ISP_LOGDEBUG0, "skipping target %d bus %d update", tgt, chan);
			continue;
		}
		bool get;
		// The refresh comes first: with both flags set, the read is done now and the new goal goes
		// out on a later call.
		if (d->dev_refresh) {
			MBSINIT(&mbs, MBOX_GET_TARGET_PARAMS, MBLOGALL, 0);
			get = true;
		} else if (d->dev_update) {
			MBSINIT(&mbs, MBOX_SET_TARGET_PARAMS, MBLOGALL, 0);
			d->goal_flags |= DPARM_RENEG;
			d->goal_flags &= (uint16_t)~DPARM_QFRZ;
			mbs.values[2] = d->goal_flags;
			// Wide or synchronous transfer is requested with parity on. In mailbox 3 the offset
			// takes the upper byte and the period the lower, so 12 and 10 give 0x0c0a.
			if (d->goal_flags & (DPARM_SYNC | DPARM_WIDE))
				mbs.values[2] |= DPARM_PARITY;
			if (d->goal_flags & DPARM_SYNC)
				mbs.values[3] = (uint16_t)(d->goal_offset << 8 | d->goal_period);
			// Tagged queuing takes effect at once rather than at the refresh, because isp_start
			// looks at actv_flags when it decides on a tag.
			d->actv_flags = (uint16_t)((d->actv_flags & ~DPARM_TQING) |
			    (d->goal_flags & DPARM_TQING));
			isp_prt(isp, ISP_LOGDEBUG0, "bus %d set tgt %d flags 0x%x off 0x%x period 0x%x",
			    chan, tgt, mbs.values[2], mbs.values[3] >> 8, mbs.values[3] & 0xff);
			get = false;
		} else {
			continue;
		}
		mbs.values[1] = (uint16_t)(chan << 15 | tgt << 8);
		isp_mboxcmd(isp, &mbs);
		// On a failure the target's flags stay set, and the loop at the end raises update again
		// for another try.
		if (mbs.values[0] != MBOX_COMMAND_COMPLETE)
			continue;
		// New parameters make a marker due, and the refresh flag makes the next call ask what the
		// target actually agreed to.
		if (!get) {
			sdp->sendmarker = 1;
			d->dev_update = 0;
			d->dev_refresh = 1;
		} else {
			d->dev_refresh = 0;
			d->actv_flags = mbs.values[2];
			d->actv_period = (uint8_t)mbs.values[3];
			d->actv_offset = (uint8_t)(mbs.values[3] >> 8);
			isp_async_new_target_params(isp, chan, tgt);
		}
	}
	// update was cleared at the top and is rebuilt here, so it ends up set only if some target
	// still has a step to go.
	for (int tgt = 0; tgt < ISP_MAX_TARGETS; tgt++)
		if (sdp->devparam[tgt].dev_update || sdp->devparam[tgt].dev_refresh)
			sdp->update = 1;
}

// Command start.

namespace {

// sendmarker is raised by resets, aborts and parameter changes. While it is set, rq_slot queues no
// command for the channel without a marker in front.
bool
marker_due(struct isp_adapter *isp, int chan)
{
	return IS_FC(isp) ? FCPARAM(isp, chan)->sendmarker : SDPARAM(isp, chan)->sendmarker;
}

// A free request slot, a marker for the channel put ahead of it when one
// is due; null when the queue is full.
void *
rq_slot(struct isp_adapter *isp, struct scsipi_xfer *xs, int chan)
{
	for (;;) {
		// The slot serves only as proof of room: both callers build their entry in a local buffer
		// and pass that to dmasetup. When a marker uses the slot, the loop asks for another, so a
		// command behind a marker needs two free entries.
		void *qep = isp_getrqentry(isp);
		if (qep == nullptr) {
			isp_prt(isp, ISP_LOGDEBUG0, "Request Queue Overflow");
			xs->xs_result = XS_R_DRVFAIL;
			return nullptr;
		}
		if (!marker_due(isp, chan))
			return qep;
		if (IS_24XX(isp)) {
			isp_marker_24xx_t m;
			memset(&m, 0, sizeof(m));
			m.mrk_header.rqs_entry_type = RQSTYPE_MARKER;
			m.mrk_header.rqs_entry_count = 1;
			m.mrk_modifier = SYNC_ALL;
			m.mrk_vphdl = (uint8_t)chan;
			isp_put_marker_24xx(&m, (isp_marker_24xx_t *)qep);
		} else {
			isp_marker_t m;
			memset(&m, 0, sizeof(m));
			m.mrk_header.rqs_entry_type = RQSTYPE_MARKER;
			m.mrk_header.rqs_entry_count = 1;
			m.mrk_target = (uint8_t)(chan << 7);
			m.mrk_modifier = SYNC_ALL;
			isp_put_marker(&m, (isp_marker_t *)qep);
		}
		// The marker must be out in memory before the new in index tells the chip to fetch it.
		bus_dmamap_sync(isp->isp_dmatag, isp->isp_rqdmap, 0, RQUEST_QUEUE_LEN * QENTRY_LEN,
		    BUS_DMASYNC_PREWRITE);
		isp->isp_reqidx = ISP_NXT_QENTRY(isp->isp_reqidx, RQUEST_QUEUE_LEN);
		ISP_WRITE(isp, isp->isp_rqstinrp, isp->isp_reqidx);
		// Cleared only once the marker is queued. Had the queue been full, the marker would stay
		// due for the next command.
		if (IS_FC(isp))
			FCPARAM(isp, chan)->sendmarker = 0;
		else
			SDPARAM(isp, chan)->sendmarker = 0;
	}
}

// The built entry gets a handle and goes to the chip with its data map.
int
queue_request(struct isp_adapter *isp, struct scsipi_xfer *xs, void *entry, uint32_t *handlep)
{
	uint32_t handle;
	// handlep points into the entry, so the handle has to be stored there before dmasetup takes
	// the entry. The chip returns it in the response, and isp_intr finds xs by it.
	if (isp_allocate_xs(isp, xs, &handle) != 0) {
		isp_prt(isp, ISP_LOGDEBUG0, "out of xflist pointers");
		xs->xs_result = XS_R_DRVFAIL;
		return CMD_EAGAIN;
	}
	*handlep = handle;
	const int r = isp->isp_mdvec->dmasetup(isp, xs, entry);
	// Any other result means the command was not queued and no response will come, so its handle
	// is given back and dmasetup's verdict is passed up unchanged.
	if (r != CMD_QUEUED) {
		isp_destroy_handle(isp, handle);
		return r;
	}
	isp_xs_prt(isp, xs, ISP_LOGDEBUG0, "START cmd cdb[0]=0x%x datalen %ld", xs->xs_cdb[0],
	    (long)xs->xs_buflen);
	isp->isp_nactive++;
	return CMD_QUEUED;
}

// A Fibre Channel command goes to the loop id its target number maps to.
int
fc_start(struct isp_adapter *isp, struct scsipi_xfer *xs, int chan)
{
	struct scsipi_periph *periph = xs->xs_owner;
	struct fcparam *fcp = FCPARAM(isp, chan);
	if (!(fcp->role & ISP_ROLE_INITIATOR)) {
		xs->xs_result = XS_R_NOTARGET;
		return CMD_COMPLETE;
	}
	// The link may still come up, so the command is put off instead of failed.
	if (fcp->isp_fwstate != FW_READY || fcp->isp_loopstate != LOOP_READY)
		return CMD_RQLATER;
	const int tgt = periph->periph_tgt;
	// isp_dev_map holds a port index plus one, with 0 for no device. A target mapped to 3 uses
	// portdb[2]; an unmapped or out-of-range target yields -1 and is answered as absent.
	const int hdlidx = tgt >= 0 && tgt < MAX_FC_TARG ? fcp->isp_dev_map[tgt] - 1 : -1;
	isp_prt(isp, ISP_LOGDEBUG2, "XS_TGT(xs)=%d- hdlidx value %d", tgt, hdlidx);
	if (hdlidx < 0 || hdlidx >= MAX_FC_TARG) {
		xs->xs_result = XS_R_NOTARGET;
		return CMD_COMPLETE;
	}
	struct fcportdb_t *lp = &fcp->portdb[hdlidx];
	// Commands for a zombie port are put off, since it may yet return. In any other state but
	// valid there is no such target.
	if (lp->state == FC_PORTDB_STATE_ZOMBIE)
		return CMD_RQLATER;
	if (lp->state != FC_PORTDB_STATE_VALID) {
		xs->xs_result = XS_R_NOTARGET;
		return CMD_COMPLETE;
	}
	lp->dirty = 1;
	if (rq_slot(isp, xs, chan) == nullptr)
		return CMD_EAGAIN;
	// Head of queue goes to polled commands marked XS_CTL_PRIO and, among those not polled, to
	// REQUEST SENSE, opcode 0x03.
	const bool head = (xs->xs_ctl & XS_CTL_POLLED) ? (xs->xs_ctl & XS_CTL_PRIO) != 0
							: xs->xs_cdb[0] == 0x03;
	uint8_t local[QENTRY_LEN];
	memset(local, 0, sizeof(local));
	if (IS_24XX(isp)) {
		ispreqt7_t *t7 = (ispreqt7_t *)local;
		t7->req_header.rqs_entry_type = RQSTYPE_T7RQS;
		t7->req_header.rqs_entry_count = 1;
		t7->req_nphdl = lp->handle;
		t7->req_task_attribute = head ? FCP_CMND_TASK_ATTR_HEAD : FCP_CMND_TASK_ATTR_SIMPLE;
		// LUN 300, which is 0x12c, is stored as the bytes 0x41 and 0x2c, while LUN 5 is stored as
		// 0 and 5.
		const int lun = periph->periph_lunno;
		// Flat addressing from LUN 256 up.
		t7->req_lun[0] = lun >= 256 ? (uint8_t)(0x40 | lun >> 8) : 0;
		t7->req_lun[1] = (uint8_t)lun;
		memcpy(t7->req_cdb, xs->xs_cdb, (size_t)xs->xs_cdblen);
		// Milliseconds become whole seconds, but a positive timeout never turns into zero: 500 and
		// 1500 both give 1, and very long ones are cut to 6553. Without a timeout the field stays
		// zero.
		if (xs->xs_time_ms > 0) {
			const int secs = xs->xs_time_ms / 1000;
			t7->req_time = (uint16_t)(secs < 1 ? 1 : secs > 6553 ? 6553 : secs);
		}
		t7->req_tidlo = (uint16_t)lp->portid;
		t7->req_tidhi = (uint8_t)(lp->portid >> 16);
		t7->req_vpidx = (uint8_t)chan;
		return queue_request(isp, xs, t7, &t7->req_handle);
	}
	ispreqt2_t *t2 = (ispreqt2_t *)local;
	t2->req_header.rqs_entry_type = RQSTYPE_T2RQS;
	t2->req_header.rqs_entry_count = 1;
	t2->req_flags = head ? REQFLAG_HTAG : REQFLAG_STAG;
	const int lun = periph->periph_lunno;
	if (isp->isp_fwattr & ISP_FW_ATTR_2KLOGINS) {
		// Offsets 8-9 carry the 16-bit target.
		local[8] = (uint8_t)lp->handle;
		local[9] = (uint8_t)(lp->handle >> 8);
		t2->req_scclun = (uint16_t)lun;
	} else {
		t2->req_target = (uint8_t)lp->handle;
		if (isp->isp_fwattr & 0x02)
			t2->req_scclun = (uint16_t)lun;
		else
			t2->req_lun_trn = (uint8_t)lun;
	}
	memcpy(t2->req_cdb, xs->xs_cdb, (size_t)xs->xs_cdblen);
	if (xs->xs_time_ms > 0) {
		const int secs = xs->xs_time_ms / 1000;
		t2->req_time = (uint16_t)(secs < 1 ? 1 : secs > 0xffff ? 0xffff : secs);
	}
	return queue_request(isp, xs, t2, &t2->req_handle);
}

} // namespace

// Starts one command. CMD_COMPLETE means it ended without reaching the chip, with xs_result saying
// why. CMD_EAGAIN and CMD_RQLATER ask for another try, and CMD_QUEUED means that isp_intr will
// finish it. Both kinds of adapter pass the state and length checks here; Fibre Channel then
// branches off to fc_start.
int
isp_start(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_owner;
	struct scsipi_channel *chan = periph->periph_bus;
	struct isp_adapter *isp = (struct isp_adapter *)device_private(chan->chn_hba->hba_dev);
	const int bus = chan->chn_number;
	xs->xs_result = XS_R_OK;
	xs->xs_state &= ~0x30000000;
	if (isp->isp_state != ISP_RUNSTATE) {
		isp_prt(isp, ISP_LOGERR, "Adapter not at RUNSTATE");
		xs->xs_result = XS_R_DRVFAIL;
		return CMD_COMPLETE;
	}
	// The copies further on, in fc_start too, do not check the length again, so this test is what
	// keeps them within the entry.
	if (xs->xs_cdblen < 1 || xs->xs_cdblen > (IS_FC(isp) ? 16 : ISP_EXTCDB)) {
		isp_prt(isp, ISP_LOGERR, "unsupported cdb length (%d, CDB[0]=0x%x)", xs->xs_cdblen,
		    xs->xs_cdb[0]);
		xs->xs_result = XS_R_DRVFAIL;
		return CMD_COMPLETE;
	}
	if (IS_FC(isp))
		return fc_start(isp, xs, bus);
	struct sdparam *sdp = SDPARAM(isp, bus);
	if (!(sdp->role & ISP_ROLE_INITIATOR)) {
		xs->xs_result = XS_R_NOTARGET;
		return CMD_COMPLETE;
	}
	// This comes before a slot is taken, because a parameter change leaves a marker due that must
	// go ahead of this command.
	if (sdp->update)
		isp_spi_update(isp, bus);
	if (rq_slot(isp, xs, bus) == nullptr)
		return CMD_EAGAIN;
	uint8_t local[QENTRY_LEN];
	memset(local, 0, sizeof(local));
	ispreq_t *reqp = (ispreq_t *)local;
	ispextreq_t *ext = (ispextreq_t *)local;
	// Both pointers view the same buffer. Commands over 12 bytes use the longer layout, and its
	// other fields are still set through reqp, so the two layouts must agree up to the command
	// bytes.
	const bool big = xs->xs_cdblen > 12;
	reqp->req_header.rqs_entry_type = big ? RQSTYPE_CMDONLY : RQSTYPE_REQUEST;
	reqp->req_header.rqs_entry_count = 1;
	const int tgt = periph->periph_tgt;
	// Only polled commands to targets running tagged queuing carry a tag.
	if ((xs->xs_ctl & XS_CTL_POLLED) && tgt < ISP_MAX_TARGETS &&
	    (sdp->devparam[tgt].actv_flags & DPARM_TQING))
		reqp->req_flags = (xs->xs_ctl & XS_CTL_PRIO) ? REQFLAG_HTAG : REQFLAG_STAG;
	reqp->req_lun_trn = (uint8_t)periph->periph_lunno;
	// Bit 7 selects the bus again: target 3 on the second bus is 0x83.
	reqp->req_target = (uint8_t)(tgt | bus << 7);
	reqp->req_cdblen = (uint16_t)xs->xs_cdblen;
	if (big)
		memcpy(ext->req_cdb, xs->xs_cdb, (size_t)xs->xs_cdblen);
	else
		memcpy(reqp->req_cdb, xs->xs_cdb, (size_t)xs->xs_cdblen);
	if (xs->xs_time_ms > 0) {
		const int secs = xs->xs_time_ms / 1000;
		reqp->req_time = (uint16_t)(secs < 1 ? 1 : secs > 0xffff ? 0xffff : secs);
	}
	return queue_request(isp, xs, reqp, &reqp->req_handle);
}

// Interrupts and completion.

namespace {

// In bit order: entry i of state_names stands for bit 0x0100 << i of the state flags, and entry i
// of status_names for bit 1 << i of the status flags.
const char *const state_names[] = {" GOT_BUS", " GOT_TGT", " SENT_CDB", " XFRD_DATA",
	" GOT_STS", " GOT_SNS", " XFR_CMPLT"};
const char *const status_names[] = {" Disconnect", " Sync_xfr", " Parity", " Bus_Reset",
	" Device_Reset", " Aborted", " Timeout", " Negotiation"};
// Indexed by the completion status minus 0x08; the thirteen entries cover 0x08 to 0x14.
const char *const simple_errs[] = {
	"command overrun", "status overrun", "msg not COMMAND COMPLETE after status",
	"No MESSAGE OUT phase after selection", "EXTENDED IDENTIFY failed",
	"INITIATOR DETECTED ERROR rejected", "ABORT OPERATION rejected", "MESSAGE REJECT rejected",
	"NOP rejected", "MESSAGE PARITY ERROR rejected", "BUS DEVICE RESET rejected",
	"IDENTIFY rejected", "Unexpected Bus Free",
};

// Entries the firmware's target mode posts; the initiator has no use for them.
bool
target_mode_type(uint8_t t)
{
	switch (t) {
	case 0x06: case 0x07: case 0x0b: case 0x0c: case 0x0d: case 0x0e: case 0x0f: case 0x12:
	case 0x16: case 0x17: case 0x1f: case 0x54: case 0x55:
		return true;
	}
	return false;
}

const char *const fcp_rsp_names[] = {"Task Management Function Done",
	"Data Length Differs From Burst Length", "Invalid FCP Cmnd",
	"FCP DATA RO mismatch with FCP DATA_XFR_RDY RO", "Task Management Function Rejected",
	"Task Management Function Failed"};

// Marks a command as failed but keeps a more exact result recorded earlier, such as a bus reset.
void
fail(struct scsipi_xfer *xs)
{
	if (xs->xs_result == XS_R_OK)
		xs->xs_result = XS_R_DRVFAIL;
}

// A 24xx status entry in the older record's terms: no state flags, so the
// status is always taken, and the sense bytes follow the response bytes.
void
get_response_2400(const uint8_t *hp, ispstatusreq_t *sp)
{
	isp24xx_statusreq_t s;
	isp_get_24xx_response((const isp24xx_statusreq_t *)hp, &s);
	memset(sp, 0, sizeof(*sp));
	sp->req_header = s.req_header;
	sp->req_handle = s.req_handle;
	sp->req_scsi_status = s.req_scsi_status;
	sp->req_completion_status = s.req_completion_status;
	sp->req_resid = s.req_resid;
	sp->req_state_flags = RQSF_GOT_STATUS;
	// The response bytes lead the shared area; their length takes the
	// place the older Fibre Channel entry keeps it in.
	if (s.req_scsi_status & 0x300) {
		sp->req_time = (uint16_t)(s.req_response_len > 0xffff ? 0xffff : s.req_response_len);
		memcpy(sp->req_response, s.req_rsp_sense, sizeof(sp->req_response));
	}
	if (s.req_scsi_status & 0x200) {
		// With 8 response bytes and 18 of sense, the sense is taken from offset 8. A length that
		// runs past the shared area is cut to what is left there, and an offset beyond the area
		// yields no sense at all.
		const uint32_t off = (s.req_scsi_status & 0x100) ? s.req_response_len : 0;
		if (off < sizeof(s.req_rsp_sense)) {
			uint32_t n = s.req_sense_len;
			if (n > sizeof(s.req_rsp_sense) - off)
				n = (uint32_t)sizeof(s.req_rsp_sense) - off;
			memcpy(sp->req_sense_data, s.req_rsp_sense + off, n);
			sp->req_sense_len = (uint16_t)n;
			sp->req_state_flags |= RQSF_GOT_SENSE;
		}
	}
}

// The 24xx's completion codes: a table of their own, with the login
// states of the Fibre Channel ports among them.
void
parse_status_2400(struct isp_adapter *isp, const ispstatusreq_t *sp, struct scsipi_xfer *xs,
    long *rp)
{
	const int chan = xs->xs_owner->periph_bus->chn_number;
	const int tgt = xs->xs_owner->periph_tgt;
	// On entry xs_result is XS_R_OK or an error found earlier, and rp already holds the residual
	// isp_intr chose. A case that writes neither lets both stand.
	const uint16_t code = sp->req_completion_status;
	switch (code) {
	case 0x00:
		return;
	case 0x02:
		isp_xs_prt(isp, xs, ISP_LOGERR, "DMA error");
		fail(xs);
		return;
	case 0x03:
		isp_xs_prt(isp, xs, ISP_LOGERR, "Transport Error");
		fail(xs);
		return;
	case 0x04:
		isp_xs_prt(isp, xs, ISP_LOGWARN, "reset destroyed command");
		isp_set_sendmarker(isp, chan);
		xs->xs_result = XS_R_BUS_RESET;
		return;
	case 0x05:
		isp_xs_prt(isp, xs, ISP_LOGERR, "Command Aborted");
		isp_set_sendmarker(isp, chan);
		fail(xs);
		return;
	case 0x06:
		isp_xs_prt(isp, xs, ISP_LOGWARN, "Command Timed Out");
		xs->xs_result = XS_R_TIMED_OUT;
		return;
	case 0x07:
		*rp = (long)sp->req_resid;
		isp_xs_prt(isp, xs, ISP_LOGERR, "Data Overrun");
		fail(xs);
		return;
	case 0x11:
		isp_prt(isp, ISP_LOGERR, "Chan %d data reassembly error for target %d", chan, tgt);
		fail(xs);
		*rp = xs->xs_buflen;
		return;
	case 0x13:
		isp_prt(isp, ISP_LOGERR, "Chan %d target %d sent ABTS", chan, tgt);
		fail(xs);
		return;
	case 0x15:
		// A residual the target owned up to stands; any other is a fault.
		if ((sp->req_scsi_status & 0x0b00) != 0 && (long)sp->req_resid <= xs->xs_buflen) {
			*rp = (long)sp->req_resid;
			isp_xs_prt(isp, xs, ISP_LOGDEBUG0, "Data Underrun (%d) for command 0x%x",
			    (int)sp->req_resid, xs->xs_cdb[0]);
			return;
		}
		{
			char st[8];
			snprintf(st, sizeof(st), "0x%x", sp->req_scsi_status & 0xff);
			isp_xs_prt(isp, xs, ISP_LOGWARN, "bad underrun (count %d, resid %d, status %s)",
			    (int)xs->xs_buflen, (int)sp->req_resid, st);
		}
		fail(xs);
		return;
	case 0x28:
	case 0x29:
		isp_prt(isp, ISP_LOGINFO, "Chan %d port %s for target %d", chan,
		    code == 0x28 ? "unavailable" : "logout", tgt);
		xs->xs_result = XS_R_NOTARGET;
		return;
	case 0x2a:
		isp_prt(isp, ISP_LOGWARN, "port changed for target %d chan %d", tgt, chan);
		xs->xs_result = XS_R_NOTARGET;
		return;
	case 0x2c:
		isp_prt(isp, ISP_LOGWARN, "f/w resource unavailable for target %d chan %d", tgt, chan);
		// The command is given the SCSI BUSY status, 0x08, and the matching result, although the
		// target itself did not send it.
		xs->xs_status_byte = 0x08;
		xs->xs_result = XS_R_TARGET_BUSY;
		return;
	case 0x30:
		isp_prt(isp, ISP_LOGWARN, "command for target %d overlapped task management for chan %d",
		    tgt, chan);
		xs->xs_status_byte = 0x08;
		xs->xs_result = XS_R_TARGET_BUSY;
		return;
	default:
		isp_prt(isp, ISP_LOGERR, "Unknown Completion Status 0x%x on chan %d", code, chan);
		fail(xs);
		return;
	}
}

// Turns an older chip's completion code into xs_result and a residual. When the target did not
// answer or the transfer broke down, the residual is set to the whole buffer. Codes about resets
// and failed negotiation also change driver state that affects later commands.
void
parse_status(struct isp_adapter *isp, const ispstatusreq_t *sp, struct scsipi_xfer *xs,
    long *rp)
{
	const int bus = xs->xs_owner->periph_bus->chn_number;
	const uint8_t code = (uint8_t)sp->req_completion_status;
	switch (code) {
	case 0x00:
		// An error already set (a bus reset flag, a LIP) stands.
		return;
	case 0x01:
		// Whether the target was ever selected separates a command that broke off from an address
		// where nobody answers. The second is normal while a bus is probed, and counts as no
		// target with nothing transferred.
		if (sp->req_state_flags & RQSF_GOT_TARGET) {
			isp_xs_prt(isp, xs, ISP_LOGERR, "Command Incomplete, state 0x%x",
			    sp->req_state_flags);
			fail(xs);
			return;
		}
		isp_xs_prt(isp, xs, ISP_LOGDEBUG1, "Selection Timeout");
		xs->xs_result = XS_R_NOTARGET;
		*rp = xs->xs_buflen;
		return;
	case 0x02:
		isp_xs_prt(isp, xs, ISP_LOGERR, "DMA Error");
		*rp = xs->xs_buflen;
		fail(xs);
		return;
	case 0x03: {
		// All fifteen names with both headings come to 156 characters, so they fit; strlcat would
		// cut anything longer.
		char buf[172];
		strlcpy(buf, "states=>", sizeof(buf));
		for (int i = 0; i < 7; i++)
			if (sp->req_state_flags & (0x0100 << i))
				strlcat(buf, state_names[i], sizeof(buf));
		strlcat(buf, "\nstatus=>", sizeof(buf));
		for (int i = 0; i < 8; i++)
			if (sp->req_status_flags & (1 << i))
				strlcat(buf, status_names[i], sizeof(buf));
		isp_xs_prt(isp, xs, ISP_LOGERR, "Transport Error: %s", buf);
		*rp = xs->xs_buflen;
		fail(xs);
		return;
	}
	case 0x04:
		isp_xs_prt(isp, xs, ISP_LOGWARN, "Bus Reset destroyed command");
		// A bus reset leaves a marker due on each channel, while an aborted command, below, owes
		// one only on its own.
		for (int b = 0; b < isp->isp_nchan; b++)
			isp_set_sendmarker(isp, b);
		xs->xs_result = XS_R_BUS_RESET;
		*rp = xs->xs_buflen;
		return;
	case 0x05:
		isp_xs_prt(isp, xs, ISP_LOGERR, "Command Aborted");
		isp_set_sendmarker(isp, bus);
		fail(xs);
		return;
	case 0x06:
		isp_xs_prt(isp, xs, ISP_LOGWARN, "Command timed out");
		xs->xs_result = XS_R_TIMED_OUT;
		return;
	case 0x07:
		*rp = (long)sp->req_resid;
		isp_xs_prt(isp, xs, ISP_LOGERR, "data overrun (%ld)", *rp);
		fail(xs);
		return;
	case 0x15:
		// A residual beyond the transfer cannot be true.
		if (IS_FC(isp) && (long)sp->req_resid > xs->xs_buflen) {
			isp_xs_prt(isp, xs, ISP_LOGWARN, "bad underrun (count %d, resid %d, status %s)",
			    (int)xs->xs_buflen, (int)sp->req_resid,
			    (sp->req_scsi_status & 0x800) ? "marked" : "not marked");
			fail(xs);
			return;
		}
		*rp = (long)sp->req_resid;
		return;
	case 0x28:
	case 0x29: {
		const int tgt = xs->xs_owner->periph_tgt;
		isp_prt(isp, ISP_LOGINFO, "port %s for target %d", code == 0x28 ? "unavailable" : "logout",
		    tgt);
		// On a loop the chip is asked to initialise the loop again, which gives the lost port a
		// chance to return. This runs inside interrupt handling, where waiting for another
		// completion would stall, so the command is sent in the form that does not wait.
		if (IS_FC(isp)) {
			const uint8_t topo = FCPARAM(isp, bus)->isp_topo;
			if (topo == TOPO_NL_PORT || topo == TOPO_FL_PORT) {
				struct mailbox_request mbs;
				MBSINIT(&mbs, MBOX_INIT_LIP, MBLOGALL, 0);
				if (ISP_CAP_2KLOGIN(isp))
					mbs.extra_load = 1 << 10;
				isp_mboxcmd_qnw(isp, &mbs, 1);
			}
		}
		xs->xs_result = XS_R_NOTARGET;
		return;
	}
	case 0x2a:
		isp_prt(isp, ISP_LOGWARN, "port changed for target %d", xs->xs_owner->periph_tgt);
		xs->xs_result = XS_R_NOTARGET;
		return;
	case 0x2b:
		isp_prt(isp, ISP_LOGWARN, "port busy for target %d", xs->xs_owner->periph_tgt);
		xs->xs_result = XS_R_TARGET_BUSY;
		return;
	case 0x18:
		isp_xs_prt(isp, xs, ISP_LOGERR, "HBA attempted queued transaction with disconnect not set");
		fail(xs);
		return;
	case 0x19:
		isp_xs_prt(isp, xs, ISP_LOGERR, "HBA attempted queued transaction to target routine %d",
		    xs->xs_owner->periph_lunno);
		fail(xs);
		return;
	case 0x1a:
		isp_xs_prt(isp, xs, ISP_LOGERR, "HBA attempted queued cmd when queueing disabled");
		fail(xs);
		return;
	case 0x1b:
		isp_xs_prt(isp, xs, ISP_LOGERR, "Invalid IOCB entry type detected");
		fail(xs);
		return;
	case 0x1c:
		isp_xs_prt(isp, xs, ISP_LOGDEBUG0, "internal queues full status 0x%x",
		    sp->req_scsi_status);
		// Presented as the SCSI status for a full queue, 0x28, with no driver error, as if the
		// target itself had turned the command away for lack of room.
		xs->xs_status_byte = 0x28;
		xs->xs_result = XS_R_OK;
		return;
	case 0x1d:
		isp_xs_prt(isp, xs, ISP_LOGERR, "SCSI phase skipped");
		fail(xs);
		return;
	case 0x1e:
		isp_xs_prt(isp, xs, ISP_LOGERR, "Auto Request Sense Failed");
		fail(xs);
		return;
	case 0x1f: {
		isp_xs_prt(isp, xs, ISP_LOGERR, "Wide Negotiation Failed");
		if (IS_FC(isp))
			return;
		// The goal loses the feature that could not be agreed, and the two update flags make the
		// next isp_start send the reduced goal. The command itself is not failed, unlike after the
		// failed synchronous negotiation below.
		struct sdparam *sdp = SDPARAM(isp, bus);
		const int t = xs->xs_owner->periph_tgt;
		sdp->devparam[t].goal_flags &= (uint16_t)~DPARM_WIDE;
		sdp->devparam[t].dev_update = 1;
		sdp->update = 1;
		return;
	}
	case 0x20: {
		isp_xs_prt(isp, xs, ISP_LOGERR, "SDTR Message Failed");
		if (IS_FC(isp))
			return;
		struct sdparam *sdp = SDPARAM(isp, bus);
		const int t = xs->xs_owner->periph_tgt;
		sdp->devparam[t].goal_flags &= (uint16_t)~DPARM_SYNC;
		sdp->devparam[t].dev_update = 1;
		sdp->update = 1;
		fail(xs);
		return;
	}
	case 0x21:
		isp_xs_prt(isp, xs, ISP_LOGERR, "Bad LVD condition");
		fail(xs);
		return;
	default:
		if (code >= 0x08 && code <= 0x14) {
			isp_xs_prt(isp, xs, code == 0x12 ? ISP_LOGWARN : ISP_LOGERR, "%s",
			    simple_errs[code - 0x08]);
			fail(xs);
			return;
		}
		isp_prt(isp, ISP_LOGERR, "Unknown Completion Status 0x%x", code);
		fail(xs);
		return;
	}
}

// Gives back what the command holds in the adapter. The data map goes first, because dmateardown
// is given the handle. xs itself is not completed here; that is left to isp_done. The guard keeps
// the count from going below zero once isp_reinit has reset it.
void
finish(struct isp_adapter *isp, struct scsipi_xfer *xs, uint32_t handle)
{
	if (xs->xs_buflen != 0)
		isp->isp_mdvec->dmateardown(isp, xs, handle);
	isp_destroy_handle(isp, handle);
	if (isp->isp_nactive > 0)
		isp->isp_nactive--;
}

} // namespace

// Completes a command reported by its handle alone. There is no status entry, so it counts as a
// full success: residual and status are zero and xs_result stays as it was. A zero handle stands
// for none. isp_done is called at once, whereas isp_intr gathers the commands it takes from the
// queue.
void
isp_fastpost_complete(struct isp_adapter *isp, uint32_t handle)
{
	if (handle == 0)
		return;
	struct scsipi_xfer *xs = isp_find_xs(isp, handle);
	if (xs == nullptr) {
		isp_prt(isp, ISP_LOGWARN, "Command for fast post handle 0x%x not found", handle);
		return;
	}
	xs->xs_leftover = 0;
	xs->xs_status_byte = 0;
	finish(isp, xs, handle);
	isp->isp_fphccmplt++;
	isp_done(xs);
}

namespace {

// An event code from the firmware; false when the interrupt's processing
// must stop (the firmware has died).
bool
parse_async(struct isp_adapter *isp, uint16_t mbox)
{
	// On dual bus chips bit 0 of mailbox 6 says which bus the event concerns.
	const int bus = IS_DUALBUS(isp) ? ISP_READ(isp, MBOX_OFF(6)) & 1 : 0;
	if (mbox != 0x8020 && mbox != 0x8021 && mbox != 0x8022)
		isp->isp_intoasync++;
	if (IS_FC(isp)) {
		// Any answer but ISP_ASYNC_SHARED settles the event there, and of those only
		// ISP_ASYNC_DONE lets isp_intr carry on.
		const int r = isp_fc_async(isp, mbox);
		if (r != ISP_ASYNC_SHARED)
			return r == ISP_ASYNC_DONE;
	}
	// Fibre Channel chips have no bus records; only their shared codes,
	// which touch none, come this far.
	struct sdparam *sdp = IS_FC(isp) ? nullptr : SDPARAM(isp, bus);
	switch (mbox) {
	case 0x8001:
		sdp->sendmarker = 1;
		isp_async_bus_reset(isp, bus);
		break;
	// The firmware has died. A caller waiting in isp_mboxcmd would get no answer, so it is woken
	// with an error status. isp_dead keeps isp_reset from bringing the chip up again while it is
	// set, and the false return stops isp_intr before it touches the queues.
	case 0x8002:
		isp->isp_dead = 1;
		isp->isp_state = ISP_CRASHED;
		if (isp->isp_mboxbsy) {
			isp->isp_obits = 1;
			isp->isp_mboxtmp[0] = MBOX_HOST_INTERFACE_ERROR;
			isp_mbox_notify_done(isp);
		}
		isp_async_fw_crash(isp, bus, (uint16_t)ISP_READ(isp, MBOX_OFF(1)));
		return false;
	case 0x8003:
		isp_prt(isp, ISP_LOGERR, "Request Queue Transfer Error");
		break;
	case 0x8004:
		isp_prt(isp, ISP_LOGERR, "Response Queue Transfer Error");
		break;
	// Refreshes the driver's copy of the chip's out index, which shows how far the request queue
	// has been emptied.
	case 0x8005:
		isp->isp_reqodx = (uint16_t)ISP_READ(isp, isp->isp_rqstoutrp);
		break;
	case 0x8006:
		isp_prt(isp, ISP_LOGWARN, "timeout initiated SCSI bus reset of chan %d", bus);
		sdp->sendmarker = 1;
		break;
	case 0x8007:
		isp_prt(isp, ISP_LOGINFO, "device reset on chan %d", bus);
		sdp->sendmarker = 1;
		break;
	case 0x800a:
		isp_prt(isp, ISP_LOGWARN, "extended message underrun");
		break;
	case 0x800b:
		isp_prt(isp, ISP_LOGINFO, "SCAM interrupt");
		break;
	case 0x800c:
		isp_prt(isp, ISP_LOGERR, "stalled SCSI Bus after DATA Overrun");
		break;
	case 0x800d:
		isp_prt(isp, ISP_LOGERR, "SCSI Bus reset after DATA Overrun");
		break;
	// A known pattern leaves exactly one of the three mode fields set; an unknown one leaves the
	// old mode standing. A marker becomes due either way.
	case 0x800e: {
		const uint32_t m = ISP_READ(isp, MBOX_OFF(2)) & 0x1c00;
		switch (m) {
		case 0x0800:
			isp_prt(isp, ISP_LOGINFO, "Transition to Differential mode");
			sdp->diffmode = 1;
			sdp->ultramode = sdp->lvdmode = 0;
			break;
		case 0x1000:
			isp_prt(isp, ISP_LOGINFO, "Transition to LVD mode");
			sdp->lvdmode = 1;
			sdp->diffmode = sdp->ultramode = 0;
			break;
		case 0x0400:
			isp_prt(isp, ISP_LOGINFO, "Transition to Single Ended mode");
			sdp->ultramode = 1;
			sdp->diffmode = sdp->lvdmode = 0;
			break;
		default:
			isp_prt(isp, ISP_LOGWARN, "Transition to Unknown Mode 0x%x", m);
			break;
		}
		sdp->sendmarker = 1;
		break;
	}
	case 0x8020:
	case 0x8021:
		if (!IS_ULTRA3(isp)) {
			isp_prt(isp, ISP_LOGERR, "unexpected fast posting completion");
			break;
		}
		// The handle arrives in two halves: 0x0003 in mailbox 1 and 0x0001 in mailbox 2 make
		// 0x00010003.
		isp_fastpost_complete(isp, ISP_READ(isp, MBOX_OFF(1)) | ISP_READ(isp, MBOX_OFF(2)) << 16);
		if (isp->isp_fpcchiwater < 1)
			isp->isp_fpcchiwater = 1;
		break;
	case 0x8022: {
		// This event carries two handles, the second in mailboxes 6 and 7, and either may be zero
		// for none. The high-water mark records the most seen in one event.
		const uint32_t h1 = ISP_READ(isp, MBOX_OFF(1)) | ISP_READ(isp, MBOX_OFF(2)) << 16;
		const uint32_t h2 = ISP_READ(isp, MBOX_OFF(6)) | ISP_READ(isp, MBOX_OFF(7)) << 16;
		const uint32_t hs[2] = {h1, h2};
		int n = 0;
		for (uint32_t h : hs) {
			if (h != 0) {
				isp_fastpost_complete(isp, h);
				n++;
			}
		}
		if (isp->isp_fpcchiwater < n)
			isp->isp_fpcchiwater = (uint16_t)n;
		break;
	}
	case 0x8031: case 0x8032: case 0x8033: case 0x8034: case 0x8035:
		isp_prt(isp, ISP_LOGERR, "unexpected 16 bit RIO handle");
		break;
	default:
		isp_prt(isp, ISP_LOGWARN, "%s: unhandled async code 0x%x", "isp_parse_async", mbox);
		break;
	}
	return true;
}

} // namespace

// Handles one interrupt. A nonzero sema means that mbox holds news, either a mailbox answer or an
// event, and that is dealt with first. Then the response queue is drained from isp_resodx up to
// the chip's in index, each entry is matched to its command by handle, and the finished commands
// are passed to isp_done at the very end.
void
isp_intr(struct isp_adapter *isp, uint32_t isr, uint16_t sema, uint16_t mbox)
{
	struct scsipi_xfer *complist[ISP_MAX_IRQS_PASS];
	int ndone = 0;
again:
	if (sema) {
		// Bit 0x4000 marks the status of a mailbox command; the event codes that parse_async knows
		// have 0x8000 instead.
		if (mbox & 0x4000) {
			mbox_complete(isp, mbox);
		} else if (!parse_async(isp, mbox)) {
			return;
		}
		// A Fibre Channel chip's news comes alone: its response queue is
		// left to the next interrupt, except after event 0x8040.
		if (isp->isp_state != ISP_RUNSTATE || (IS_FC(isp) && mbox != 0x8040))
			goto out;
	}
	if (isp->isp_state != ISP_RUNSTATE) {
		// While isp_reset waits for MBOX_ABOUT_FIRMWARE, an interrupt without the semaphore is
		// taken as that command's answer. Any other interrupt this early has its responses
		// discarded, by moving the out index up to the in index.
		if (isp->isp_mboxbsy && isp->isp_lastmbxcmd == MBOX_ABOUT_FIRMWARE) {
			mbox_complete(isp, (uint16_t)ISP_READ(isp, MBOX_OFF(0)));
			goto out;
		}
		isp_prt(isp, ISP_LOGINFO, "interrupt (ISR=%x SEMA=%x) when not ready", isr, sema);
		isp->isp_resodx = (uint16_t)ISP_READ(isp, isp->isp_respinrp);
		ISP_WRITE(isp, isp->isp_respoutrp, isp->isp_resodx);
		if (IS_24XX(isp))
			ISP_WRITE(isp, ISP_ICR(isp), 0);
		goto out;
	}
	{
		uint16_t optr = isp->isp_resodx;
		// Here the chip's own out index can be read back, and it wins over the driver's copy when
		// the two differ.
		if (isp->isp_type >= ISP_HA_FC_2312) {
			const uint16_t hard = (uint16_t)ISP_READ(isp, isp->isp_respoutrp);
			if (hard != optr) {
				isp_prt(isp, ISP_LOGINFO, "isp_intr: hard optr=%x, soft optr %x", hard, optr);
				optr = isp->isp_resodx = hard;
			}
		}
		uint16_t iptr = (uint16_t)ISP_READ(isp, isp->isp_respinrp);
		if (IS_2100(isp)) {
			// Its in index can read torn: take it once two reads agree.
			uint16_t again = (uint16_t)ISP_READ(isp, isp->isp_respinrp);
			for (int i = 0; i < 1000 && again != iptr; i++) {
				iptr = again;
				again = (uint16_t)ISP_READ(isp, isp->isp_respinrp);
			}
			if (again != iptr) {
				isp_prt(isp, ISP_LOGWARN, "Response Queue Out Pointer Unstable (%x, %x)",
				    again, iptr);
				goto out;
			}
		}
		if (optr == iptr && sema == 0 && IS_23XX(isp)) {
			// The in index can trail the interrupt on these chips.
			delay(100);
			iptr = (uint16_t)ISP_READ(isp, isp->isp_respinrp);
			(void)ISP_READ(isp, BIU_R2HSTSLO);
		}
		isp->isp_residx = iptr;
		// An empty queue with no news looks like a stray interrupt, but on the older chips an
		// event may have arrived since the semaphore was first read. Both registers are read
		// again, and if they show an event, handling starts over with it.
		if (optr == iptr && sema == 0) {
			if (!IS_23XX(isp) && !IS_24XX(isp)) {
				const uint16_t s = (uint16_t)ISP_READ(isp, BIU_SEMA);
				const uint16_t m0 = (uint16_t)ISP_READ(isp, MBOX_OFF(0));
				if ((s & 3) == 3 && (m0 & 0x8000)) {
					sema = s;
					mbox = m0;
					goto again;
				}
			}
			isp->isp_intbogus++;
			isp_prt(isp, ISP_LOGDEBUG1, "bogus intr- isr %x (%x) iptr %x optr %x", isr,
			    sema, iptr, optr);
			goto out;
		}
		// The queue must be synchronised before the loop reads it, or the processor could see old
		// contents.
		bus_dmamap_sync(isp->isp_dmatag, isp->isp_rsdmap, 0, RESULT_QUEUE_LEN * QENTRY_LEN,
		    BUS_DMASYNC_POSTREAD);
		bool reread = false;
		// ndone stops at the size of complist. Entries not taken stay in the queue, because optr,
		// and later isp_resodx, then points at the first of them.
		while (optr != iptr && ndone < ISP_MAX_IRQS_PASS) {
			uint8_t *hp = isp->isp_result + (size_t)optr * QENTRY_LEN;
			const uint16_t oop = optr;
			optr = ISP_NXT_QENTRY(optr, RESULT_QUEUE_LEN);
			isphdr_t hdr;
			isp_get_hdr((isphdr_t *)hp, &hdr);
			const uint8_t etype = hdr.rqs_entry_type;
			if (etype == RQSTYPE_MARKER || etype == RQSTYPE_STATUS_CONT) {
				isp_prt(isp, ISP_LOGDEBUG0, etype == RQSTYPE_MARKER ? "Marker Response"
				    : "Ignored Continuation Response");
				ISP_WRITE(isp, isp->isp_respoutrp, optr);
				// Consumed entries are zeroed, so a slot the chip has not yet written again cannot
				// pass for an old response.
				memset(hp, 0, QENTRY_LEN);
				continue;
			}
			if (etype == RQSTYPE_RIO1) {
				isp_rio1_t rio;
				isp_get_rio1((isp_rio1_t *)hp, &rio);
				// One entry can finish several commands at once; the sequence field holds the
				// number of handles in it.
				for (int i = 0; i < rio.req_header.rqs_seqno; i++)
					isp_fastpost_complete(isp, rio.req_handles[i]);
				if (isp->isp_fpcchiwater < rio.req_header.rqs_seqno)
					isp->isp_fpcchiwater = rio.req_header.rqs_seqno;
				memset(hp, 0, QENTRY_LEN);
				continue;
			}
			if (etype == RQSTYPE_RIO2) {
				isp_prt(isp, ISP_LOGERR, "dropping RIO2 response\n");
				memset(hp, 0, QENTRY_LEN);
				continue;
			}
			if (target_mode_type(etype))
				isp->isp_rsltccmplt++;
			if ((target_mode_type(etype) || etype == RQSTYPE_RPT_ID_ACQ) && IS_24XX(isp)) {
				ISP_WRITE(isp, isp->isp_respoutrp, optr);
				memset(hp, 0, QENTRY_LEN);
				continue;
			}
			if (etype != RQSTYPE_RESPONSE && etype != RQSTYPE_REQUEST && !reread) {
				// The chip may still be writing the entry: look once more.
				delay(100);
				isphdr_t again;
				isp_get_hdr((isphdr_t *)hp, &again);
				if (again.rqs_entry_type != etype) {
					isp_prt(isp, ISP_LOGINFO, "unstable type in response queue");
					// Stepping back makes the next round read the same slot again, and reread
					// keeps the type from being questioned a second time.
					optr = oop;
					reread = true;
					continue;
				}
			}
			reread = false;
			bool force_fail = false;
			if (etype != RQSTYPE_RESPONSE) {
				isp_prt(isp, ISP_LOGWARN, "Unhandled Response Type 0x%x", etype);
				// A request entry in this queue is one the chip has sent back. Its handle still
				// names a command that must be ended as failed, so it goes on through the lookup
				// below; other types are logged and dropped.
				if (etype != RQSTYPE_REQUEST) {
					isp_prt(isp, ISP_LOGERR,
					    "Not RESPONSE in RESPONSE Queue (type 0x%x) @ idx %d (next %d) nlooked %d",
					    etype, oop, optr, ndone);
					isp_print_bytes(isp, "Request Queue Entry", QENTRY_LEN, hp);
					memset(hp, 0, QENTRY_LEN);
					continue;
				}
				force_fail = true;
			}
			if (hdr.rqs_flags & RQSFLAG_CONTINUATION) {
				isp_print_bytes(isp, "unexpected continuation segment", QENTRY_LEN, hp);
				ISP_WRITE(isp, isp->isp_respoutrp, optr);
				continue;
			}
			if (hdr.rqs_flags & RQSFLAG_FULL)
				isp_prt(isp, ISP_LOGDEBUG0, "internal queues full");
			if (hdr.rqs_flags & RQSFLAG_BADHEADER) {
				isp_print_bytes(isp, "bad header flag", QENTRY_LEN, hp);
				force_fail = true;
			}
			if (hdr.rqs_flags & RQSFLAG_BADPACKET) {
				isp_print_bytes(isp, "bad request packet", QENTRY_LEN, hp);
				force_fail = true;
			}
			if (hdr.rqs_flags & RQSFLAG_BADCOUNT) {
				isp_print_bytes(isp, "invalid entry count", QENTRY_LEN, hp);
				force_fail = true;
			}
			if (hdr.rqs_flags & RQSFLAG_BADORDER) {
				isp_print_bytes(isp, "invalid IOCB ordering", QENTRY_LEN, hp);
				ISP_WRITE(isp, isp->isp_respoutrp, optr);
				continue;
			}
			ispstatusreq_t sp;
			if (IS_24XX(isp) && etype == RQSTYPE_RESPONSE)
				get_response_2400(hp, &sp);
			else
				isp_get_response((ispstatusreq_t *)hp, &sp);
			if (etype == RQSTYPE_RESPONSE && (isp->isp_dblev & ISP_LOGDEBUG1))
				isp_print_bytes(isp, "Response Queue Entry", QENTRY_LEN, hp);
			// Fibre Channel entries say in the SCSI status what they carry:
			// response bytes (their length where the time would be) and
			// sense, which implies the status too.
			uint32_t rlen = 0;
			if (IS_FC(isp) && etype == RQSTYPE_RESPONSE) {
				if (sp.req_scsi_status & (IS_24XX(isp) ? 0x300 : 0x100))
					rlen = sp.req_time;
				if (!IS_24XX(isp) && (sp.req_scsi_status & 0x200))
					sp.req_state_flags |= RQSF_GOT_STATUS | RQSF_GOT_SENSE;
			}
			const uint32_t handle = sp.req_handle;
			// The low 13 bits of the handle index isp_xflist and the next three give its kind.
			// Both are checked before the table is touched, because the value comes from the chip.
			const uint32_t idx = handle & 0x1fff;
			if ((handle >> 13 & 7) != ISP_HANDLE_INITIATOR || idx >= isp->isp_maxcmds) {
				isp_prt(isp, ISP_LOGERR, "bad request handle 0x%x (iocb type 0x%x)", handle,
				    etype);
				memset(hp, 0, QENTRY_LEN);
				ISP_WRITE(isp, isp->isp_respoutrp, optr);
				continue;
			}
			// The whole handle must match, not just the index, or a late response could complete a
			// newer command in the same slot. Statuses 4 and 5, reset and aborted, are dropped
			// without a message, as such commands may already have left the table.
			if (isp->isp_xflist[idx].handle != handle) {
				const uint8_t cs = (uint8_t)sp.req_completion_status;
				if (etype != RQSTYPE_RESPONSE)
					isp_prt(isp, ISP_LOGERR, "cannot find handle 0x%x (type 0x%x)",
					    handle, etype);
				else if (cs != 4 && cs != 5)
					isp_prt(isp, ISP_LOGERR, "cannot find handle 0x%x (status 0x%x)",
					    handle, cs);
				memset(hp, 0, QENTRY_LEN);
				ISP_WRITE(isp, isp->isp_respoutrp, optr);
				continue;
			}
			struct scsipi_xfer *xs = isp->isp_xflist[idx].cmd;
			const int bus = xs->xs_owner->periph_bus->chn_number;
			// Errors told by the entry's flags are recorded before the completion code is
			// examined. Code 0 leaves them standing, and fail does not overwrite them.
			if (sp.req_status_flags & RQSTF_BUS_RESET) {
				xs->xs_result = XS_R_BUS_RESET;
				isp_set_sendmarker(isp, bus);
			}
			if (force_fail)
				xs->xs_result = XS_R_DRVFAIL;
			// SCSI chips have their residual taken as reported. On Fibre Channel it counts only if
			// the transfer is not marked complete and the SCSI status has a bit of 0xc00 set;
			// otherwise it is zero.
			long resid = (long)sp.req_resid;
			if (IS_FC(isp) && etype == RQSTYPE_RESPONSE)
				resid = (sp.req_state_flags & RQSF_XFER_COMPLETE) ? 0
				    : (sp.req_scsi_status & 0xc00) ? (long)sp.req_resid : 0;
			if (etype == RQSTYPE_RESPONSE) {
				if (sp.req_state_flags & RQSF_GOT_STATUS)
					xs->xs_status_byte = (uint8_t)sp.req_scsi_status;
				// Byte 3 of the response is the FCP response code, present only when at least four
				// bytes came. A nonzero code is a failure that replaces any earlier result; codes
				// 0 to 5 have names.
				if (rlen >= 4 && sp.req_response[3] != 0) {
					const uint8_t rc = sp.req_response[3];
					char unknown[40];
					snprintf(unknown, sizeof(unknown), "Unknown FCP Response Code 0x%x", rc);
					isp_xs_prt(isp, xs, ISP_LOGWARN, "FCP RESPONSE, LENGTH %u: %s CDB0=0x%02x",
					    rlen, rc < 6 ? fcp_rsp_names[rc] : unknown, xs->xs_cdb[0]);
					xs->xs_result = XS_R_DRVFAIL;
				}
				if (IS_24XX(isp))
					parse_status_2400(isp, &sp, xs, &resid);
				else
					parse_status(isp, &sp, xs, &resid);
				// A BUSY status, 0x08, becomes a busy result only if nothing worse was found
				// before it.
				if (xs->xs_result == XS_R_OK && xs->xs_status_byte == 0x08)
					xs->xs_result = XS_R_TARGET_BUSY;
				if (IS_SCSI(isp) && (sp.req_status_flags & RQSTF_NEGOTIATION)) {
					// Negotiation took place during this command, so the actv fields may be out of
					// date; the next isp_start on this bus reads them back.
					SDPARAM(isp, bus)->devparam[xs->xs_owner->periph_tgt].dev_refresh = 1;
					SDPARAM(isp, bus)->update = 1;
				}
				if (sp.req_state_flags & RQSF_GOT_SENSE) {
					// Sense data turn a plain success into XS_R_HAVE_SENSE but do not hide an
					// error found earlier. At most 32 bytes are copied, however many the chip
					// reports.
					if (xs->xs_result == XS_R_OK)
						xs->xs_result = XS_R_HAVE_SENSE;
					const int n = sp.req_sense_len < 32 ? sp.req_sense_len : 32;
					memcpy(xs->xs_sensebuf, sp.req_sense_data, (size_t)n);
				} else if (IS_FC(isp) && (sp.req_state_flags & RQSF_GOT_STATUS) &&
				    xs->xs_status_byte == 0x02) {
					isp_xs_prt(isp, xs, ISP_LOGWARN, "CHECK CONDITION w/o sense data for CDB=0x%x",
					    xs->xs_cdb[0]);
					isp_print_bytes(isp, "CC with no Sense", QENTRY_LEN, hp);
				}
				isp_xs_prt(isp, xs, ISP_LOGDEBUG2,
				    "asked for %ld got raw resid %ld settled for %ld", (long)xs->xs_buflen,
				    (long)sp.req_resid, resid);
			} else {
				// If the chip's queues were full, the returned request is reported with the full
				// queue status, 0x28, and that replaces the failure set above. For any returned
				// request the residual is the whole buffer, as none of the command was carried
				// out.
				if (hdr.rqs_flags & RQSFLAG_FULL) {
					xs->xs_status_byte = 0x28;
					xs->xs_result = XS_R_OK;
				} else {
					fail(xs);
				}
				resid = xs->xs_buflen;
			}
			xs->xs_leftover = (int)resid;
			finish(isp, xs, handle);
			if ((isp->isp_dblev & (ISP_LOGDEBUG1 | ISP_LOGDEBUG2 | ISP_LOGDEBUG3)) ||
			    ((isp->isp_dblev & (ISP_LOGDEBUG0 | ISP_LOG_CWARN)) &&
			    (xs->xs_result != XS_R_OK || xs->xs_status_byte != 0))) {
				// Room for sixteen bytes at five characters each, as in 0x2a and a space, plus the
				// terminator.
				char cdbs[16 * 5 + 1];
				cdbs[0] = 0;
				for (int i = 0; i < xs->xs_cdblen && i < 16; i++) {
					char one[6];
					snprintf(one, sizeof(one), "0x%02x ", xs->xs_cdb[i]);
					strlcat(cdbs, one, sizeof(cdbs));
				}
				if (xs->xs_result == XS_R_HAVE_SENSE)
					isp_xs_prt(isp, xs, 0,
					    "FIN dl%d resid %ld CDB=%s KEY/ASC/ASCQ=0x%02x/0x%02x/0x%02x",
					    xs->xs_buflen, (long)xs->xs_leftover, cdbs,
					    xs->xs_sensebuf[2] & 0xf, xs->xs_sensebuf[12], xs->xs_sensebuf[13]);
				else
					isp_xs_prt(isp, xs, 0, "FIN dl%d resid %ld CDB=%s STS 0x%x XS_ERR=0x%x",
					    xs->xs_buflen, (long)xs->xs_leftover, cdbs, xs->xs_status_byte,
					    xs->xs_result);
			}
			// Only noted here, though the map and handle are already released; isp_done follows
			// once the queue is settled.
			complist[ndone++] = xs;
			memset(hp, 0, QENTRY_LEN);
		}
		isp->isp_resodx = optr;
	}
out:
	// Writing the out index gives all the drained slots back to the chip in one go. Paths that
	// come here without draining write the old value again.
	if (isp->isp_state == ISP_RUNSTATE) {
		ISP_WRITE(isp, isp->isp_respoutrp, isp->isp_resodx);
		isp->isp_reqodx = (uint16_t)ISP_READ(isp, isp->isp_rqstoutrp);
	}
	if (isp->isp_rscchiwater < ndone)
		isp->isp_rscchiwater = (uint16_t)ndone;
	ISP_CLEAR_RISC_INT(isp);
	// Completions come last, with the interrupt cleared and the indexes current, so one that
	// starts another command finds the adapter's state up to date.
	for (int i = 0; i < ndone; i++) {
		isp->isp_rsltccmplt++;
		isp_done(complist[i]);
	}
}

// Control operations.

int
isp_control_reset_bus(struct isp_adapter *isp, int bus)
{
	const int chan = IS_FC(isp) ? 0 : bus;
	// Commands queued after the reset must carry a marker even if the
	// chip reports a failure: it may have reset the bus all the same.
	isp_set_sendmarker(isp, chan);
	struct mailbox_request mbs;
	MBSINIT(&mbs, MBOX_BUS_RESET, MBLOGALL, 0);
	mbs.values[1] = 0;
	mbs.values[2] = (uint16_t)chan;
	isp_mboxcmd(isp, &mbs);
	if (mbs.values[0] != MBOX_COMMAND_COMPLETE)
		return -1;
	isp_prt(isp, ISP_LOGINFO, "driver initiated bus reset of bus %d", bus);
	return 0;
}

// Asks the firmware to abort one command, which it identifies by handle. Nothing is released here
// even on success: the command keeps its handle and data map until its response comes through
// isp_intr.
int
isp_control_abort_cmd(struct isp_adapter *isp, struct scsipi_xfer *xs)
{
	const uint32_t handle = isp_find_handle(isp, xs);
	if (handle == 0) {
		isp_prt(isp, ISP_LOGWARN, "cannot find handle for command to abort");
		return -1;
	}
	const struct scsipi_periph *periph = xs->xs_owner;
	const int tgt = periph->periph_tgt, lun = periph->periph_lunno;
	struct mailbox_request mbs;
	MBSINIT(&mbs, MBOX_ABORT, 0xa, 0);
	if (!IS_FC(isp)) {
		mbs.values[1] = (uint16_t)(periph->periph_bus->chn_number << 15 | tgt << 8 | lun);
	} else if (isp->isp_fwattr & ISP_FW_ATTR_SCCLUN) {
		// With 2K logins the target number fills the whole mailbox; otherwise it sits in the upper
		// byte. The LUN goes in mailbox 6 in both cases. Firmware without ISP_FW_ATTR_SCCLUN has
		// both in mailbox 1, so target 3, LUN 2 is 0x0302.
		mbs.values[1] = (uint16_t)(ISP_CAP_2KLOGIN(isp) ? tgt : tgt << 8);
		mbs.values[6] = (uint16_t)lun;
		mbs.extra_load = 1 << 6;
	} else {
		mbs.values[1] = (uint16_t)(tgt << 8 | lun);
	}
	mbs.values[2] = (uint16_t)handle;
	mbs.values[3] = (uint16_t)(handle >> 16);
	isp_mboxcmd(isp, &mbs);
	return mbs.values[0] == MBOX_COMMAND_COMPLETE ? 0 : -1;
}

// Reset and initialise again; what the chip held is lost either way, so
// every outstanding command ends with a bus reset and the port databases
// start empty.
void
isp_reinit(struct isp_adapter *isp, int do_load_defaults)
{
	isp_reset(isp, do_load_defaults);
	// The state alone tells how far bring-up got. isp_reset must leave ISP_RESETSTATE, isp_init
	// must move on from it, and ISP_RUNSTATE follows only then. isp_start fails commands in any
	// other state, so after a failed bring-up no new ones get through.
	if (isp->isp_state != ISP_RESETSTATE) {
		isp_prt(isp, ISP_LOGERR, "%s: cannot reset card", "isp_reinit");
		ISP_WRITE(isp, ISP_ICR(isp), 0);
	} else {
		isp_init(isp);
		if (isp->isp_state == ISP_INITSTATE)
			isp->isp_state = ISP_RUNSTATE;
		if (isp->isp_state != ISP_RUNSTATE) {
			isp_prt(isp, ISP_LOGWARN, "%s: not at runstate", "isp_reinit");
			ISP_WRITE(isp, ISP_ICR(isp), 0);
			// The firmware is not running: its frame buffer starts over, as
			// at a shutdown.
			if (IS_FC(isp) && !IS_24XX(isp))
				reset_frame_buffer(isp);
		}
	}
	isp->isp_nactive = 0;
	isp_clear_commands(isp);
	for (int chan = 0; IS_FC(isp) && chan < isp->isp_nchan; chan++) {
		isp_prt(isp, ISP_LOG_SANCFG, "Chan %d ISP_MARK_PORTDB@LINE %d", chan, __LINE__);
		isp_mark_portdb(isp, chan, -1);
		// No entry is left for a target number to name, and the next scan
		// numbers the ports from the start again.
		memset(FCPARAM(isp, chan)->isp_dev_map, 0, sizeof(FCPARAM(isp, chan)->isp_dev_map));
	}
}
