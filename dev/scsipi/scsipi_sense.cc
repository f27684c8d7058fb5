// What a SCSI CHECK CONDITION means: fixed-format sense data turned into an
// errno, a silent success or a retry, and the terse messages. The verbose
// decoder ("scsiverbose") replaces the two print hooks when it is loaded;
// it is linked into the kernel and installed on first use.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "dev/scsipi/scsipiconf.h"

// Turns the sense data of a failed command into a verdict for the caller: 0 for success, ERESTART
// to run the command again, or another errno. scsipi_interpret_sense decides the verdict first,
// updating the media flag, retry count and leftover on the way, and only then reports, so printing
// cannot change the result. Reports go through two function pointers that start at stubs; the
// first call through a stub installs the long decoder and forwards to it. A zero from the print
// hook selects the short message printed here. The decoder builds its strings in one static
// buffer, so each result has to be used before the next is asked for.
int scsi_verbose_loaded;
// The return value is part of the contract: nonzero means the report has been printed, and
// scsipi_interpret_sense then skips its own short message. The initial stub replaces this pointer
// on first use, so callers should call through the variable each time and not keep a copy of its
// value.
int (*scsipi_print_sense)(struct scsipi_xfer *, int) = scsipi_print_sense_stub;
// Prints only the decoded sense bytes, without the device address or the command. It is swapped
// together with scsipi_print_sense, by the same install and remove steps.
void (*scsipi_print_sense_data)(const uint8_t *, int) = scsipi_print_sense_data_stub;

namespace {

// Texts for the short message, indexed by sense key minus one. There is no entry for key 0,
// because that key returns before anything is printed; key 4, for example, picks entry 3,
// "non-media hardware failure". The 15 entries cover keys 1 to 15.
const char *const error_mes[] = {
	"soft error (corrected)", "not ready", "medium error", "non-media hardware failure",
	"illegal request", "unit attention", "readonly device", "no data found", "vendor unique",
	"copy aborted", "command aborted", "search returned equal", "volume overflow",
	"verify miscompare", "unknown error key",
};

// Indexed by the sense key itself, unlike error_mes, so it needs all 16 entries: the key is a
// four-bit value and is used without a range check.
const char *const sense_keys[16] = {
	"No Additional Sense", "Recovered Error", "Not Ready", "Media Error", "Hardware Error",
	"Illegal Request", "Unit Attention", "Write Protected", "Blank Check", "Vendor Unique",
	"Copy Aborted", "Aborted Command", "Equal Error", "Volume Overflow", "Miscompare Error",
	"Reserved",
};

// Reads a big-endian 32-bit field byte by byte, so it works at odd offsets such as sense + 3 and
// on either host byte order. Bytes 00 00 01 2c give 300.
uint32_t
be32(const uint8_t *p)
{
	// The casts matter: a plain uint8_t is promoted to signed int, and a top byte of 0x80 or more
	// shifted by 24 would not fit in it.
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

}  // namespace

// Finds the command length from the group code, the top three bits of the opcode. For example 0x12
// is group 0 and 6 bytes long, 0x28 is group 1 and 10 bytes, 0x88 is group 4 and 16 bytes, and
// 0xa8 is group 5 and 12 bytes.
int
scsipi_cdb_length(uint8_t opcode)
{
	switch (opcode >> 5) {
	case 0:
		return 6;
	case 1:
	case 2:
		return 10;
	case 4:
		return 16;
	case 5:
		return 12;
	// Groups 3, 6 and 7 land here. They have no single fixed length in the standard, so the value
	// only bounds how much scsipi_print_cdb shows.
	default:
		return 15;
	}
}

// Prints the opcode with an 0x prefix and the remaining bytes as bare hex pairs, with no newline,
// so the caller ends the line. The byte count comes from the opcode alone, so cdb must point at
// storage holding at least that many bytes, up to 16.
void
scsipi_print_cdb(const uint8_t *cdb)
{
	printf("0x%02x", cdb[0]);
	for (int i = 1; i < scsipi_cdb_length(cdb[0]); i++)
		printf(" %02x", cdb[i]);
}

// Works in three stages: the driver's own handler may settle the matter, then the response code
// and sense key choose an errno, and finally a message is printed unless a flag forbids it.
// Besides returning the verdict it may clear PSTATE_MEDIA_IN, reset xs_leftover and use up one of
// xs_tries_left, so it should run once for each failed attempt.
int
scsipi_interpret_sense(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_owner;
	const uint8_t *sense = xs->xs_sensebuf;

	// A device driver gets the first say, since it may know codes peculiar to its device. Any
	// value other than SCSIPI_EPASSTHROUGH, 0 included, is final and skips both the generic
	// decoding and the messages below. Both pointers are optional.
	if (periph->periph_drvsw != nullptr && periph->periph_drvsw->psw_error != nullptr) {
		int error = periph->periph_drvsw->psw_error(xs);
		if (error != SCSIPI_EPASSTHROUGH)
			return error;
	}
	bool removable = (periph->periph_state & PSTATE_REMOVABLE) != 0;
	// The top bit of byte 0 is the valid flag and not part of the response code, so it is masked
	// off: 0xf0 and 0x70 both select fixed-format current sense. The small codes before 0x70 carry
	// their whole meaning in this byte and return at once, without a message and without looking
	// at a sense key.
	switch (sense[0] & 0x7f) {
	case 0x00:
		return 0;
	case 0x04:
		// The media flag is dropped before the tolerance flag is looked at, so even a caller that
		// accepts "not ready" as success leaves the recorded media state up to date.
		if (removable)
			periph->periph_state &= ~PSTATE_MEDIA_IN;
		return (xs->xs_ctl & XS_CTL_OK_NOTREADY) ? 0 : EIO;
	case 0x20:
		return (xs->xs_ctl & XS_CTL_OK_ILLREQ) ? 0 : EINVAL;
	case 0x25:
		return EACCES;
	// A deferred error belongs to an earlier command whose failure came to light only now. It is
	// announced as such, and then decoded by its key exactly like a current error, so it still
	// decides the result of this transfer.
	case 0x71:
		scsipi_printaddr(periph);
		printf(" DEFERRED ERROR, key = 0x%x\n", sense[2] & 0x0f);
		[[fallthrough]];
	case 0x70:
		break;
	// Any other response code has no layout known here, so bytes 2 and 12 cannot be read as key
	// and additional code. The raw code is printed whatever the quiet flags say.
	default:
		scsipi_printaddr(periph);
		printf("Sense Error Code 0x%x", sense[0] & 0x7f);
		// In this form bytes 1 to 3 hold a 24-bit big-endian block number, meaningful only when
		// the valid bit is set. Bytes 00 01 02 print as 258.
		if (sense[0] & 0x80)
			printf(" at block no. %d (decimal)", sense[1] << 16 | sense[2] << 8 | sense[3]);
		printf("\n");
		return EIO;
	}

	// The upper bits of byte 2 are the filemark, end-of-medium and incorrect-length flags, so only
	// the low four bits are the key. A byte of 0xa0 therefore means key 0 with two flags set.
	int key = sense[2] & 0x0f;
	bool valid = (sense[0] & 0x80) != 0;
	// The information field counts only when the valid bit is set. Otherwise it is zero, and the
	// short message leaves it out.
	uint32_t info = valid ? be32(sense + 3) : 0;
	uint8_t asc = sense[12], ascq = sense[13];
	int error;
	// Each case either returns directly, which means silence, or sets error and breaks, which
	// leads to the common reporting code below. Keep that distinction when adding a case, and note
	// that key 0 must always return here.
	switch (key) {
	case 0x0:
	case 0x1:
		// Here the device reports no failure, so a residue equal to the whole request is taken as
		// a count that was never filled in and is set to zero, making the transfer complete. With
		// a buffer of 512, a leftover of 512 becomes 0, while a leftover of 100 is kept as a
		// genuine short transfer.
		if (xs->xs_leftover == xs->xs_buflen && xs->xs_leftover != 0)
			xs->xs_leftover = 0;
		// Nothing went wrong, so there is nothing to report. This return also keeps key 0 away
		// from the error_mes[key - 1] lookup, which would otherwise read before the start of the
		// table.
		if (key == 0)
			return 0;
		// A recovered error counts as success for the caller, but it breaks instead of returning
		// so that the recovery still shows up in the log.
		error = 0;
		break;
	case 0x2:
		// Done ahead of the early returns below, so the media state is corrected whether or not
		// the caller tolerates the condition.
		if (removable)
			periph->periph_state &= ~PSTATE_MEDIA_IN;
		if (xs->xs_ctl & XS_CTL_OK_NOTREADY)
			return 0;
		// Additional code 0x3a means medium not present, with the qualifier giving only detail
		// such as an open tray, so the qualifier is not tested. The caller gets ENODEV for an
		// empty drive and EIO for every other reason for not being ready.
		if (asc == 0x3a) {
			// This flag silences only the empty-drive report. Other not-ready conditions are still
			// printed for the same caller, unless XS_CTL_QUIET is set as well.
			if (xs->xs_ctl & XS_CTL_QUIET_NOMEDIA)
				return ENODEV;
			error = ENODEV;
		} else
			error = EIO;
		if (xs->xs_ctl & XS_CTL_QUIET)
			return error;
		break;
	case 0x5:
		// Lets a caller try a command that the device may not implement: the rejection comes back
		// as 0 with no message.
		if (xs->xs_ctl & XS_CTL_OK_ILLREQ)
			return 0;
		// Code 25 00 is "Logical Unit Not Supported", an ordinary answer while units are being
		// looked for, so it is not logged. The test comes before the quiet check, so a quiet probe
		// gets EINVAL for an absent unit and can tell it from the EIO given to other quiet illegal
		// requests.
		if ((xs->xs_ctl & XS_CTL_PROBING) && asc == 0x25 && ascq == 0x00)
			return EINVAL;
		// The quiet flag changes the errno here and not just the printing: a quiet caller sees EIO
		// where others see EINVAL. Callers that compare the result depend on this.
		if (xs->xs_ctl & XS_CTL_QUIET)
			return EIO;
		error = EINVAL;
		break;
	case 0x6:
		// Code 29 00 reports a power-on or reset. The command is to be issued again, and the
		// return comes before the media flag is touched, so a reset alone does not mark the medium
		// as gone. Other qualifiers of 0x29 continue below.
		if (asc == 0x29 && ascq == 0x00)
			return ERESTART;
		if (removable)
			periph->periph_state &= ~PSTATE_MEDIA_IN;
		// On a fixed device, or for a caller that accepts a medium change, the attention is merely
		// a notice that displaced the command, so the command is repeated. On a removable device
		// the medium may now be a different one, and repeating a write blindly could damage it, so
		// the others get EIO. This retry does not draw on xs_tries_left.
		if ((xs->xs_ctl & XS_CTL_OK_MEDIACHG) || !removable)
			return ERESTART;
		if (xs->xs_ctl & XS_CTL_QUIET)
			return EIO;
		error = EIO;
		break;
	case 0x7:
		error = EROFS;
		break;
	// Blank check and equal are outcomes of a read or search and not failures, so the result is 0.
	// They still go through the reporting code, where a blank check may show the requested size.
	case 0x8:
	case 0xc:
		error = 0;
		break;
	case 0xb:
		// An aborted command may well succeed when repeated, so it is retried from a limited
		// budget. With xs_tries_left at 2, two aborts return ERESTART and bring the count to 0,
		// and a third returns EIO. The count has to go down here or a device that aborts every
		// time would be retried without end.
		if (xs->xs_tries_left > 0) {
			xs->xs_tries_left--;
			error = ERESTART;
		} else
			error = EIO;
		break;
	case 0xd:
		error = ENOSPC;
		break;
	// Medium errors, hardware errors, vendor unique, copy aborted, miscompare and the reserved key
	// all become a plain EIO, with the difference left to the message.
	default:
		error = EIO;
		break;
	}

	// Placed after the switch so that quiet transfers still get the media, leftover and retry
	// updates made above.
	if (xs->xs_ctl & XS_CTL_QUIET)
		return error;
	// The first call through the hook normally meets the stub, which installs the decoder and
	// forwards to it. A nonzero result means the full report is out; zero falls through to the
	// short message.
	if (scsipi_print_sense(xs, 0))
		return error;
	scsipi_printaddr(periph);
	// The key is 1 to 15 at this point, so the index stays within the 15 entries.
	printf("%s", error_mes[key - 1]);
	if (valid) {
		// For these four keys the additional sense code, and not the information field, explains
		// the condition, so the number is left out. The field is unsigned, and the cast to int
		// makes a value of 0x80000000 or more print as negative.
		switch (key) {
		case 0x2:
		case 0x5:
		case 0x6:
		case 0x7:
			break;
		case 0x8:
			printf(", requested size: %d (decimal)", (int)info);
			break;
		case 0xb:
			if (xs->xs_tries_left > 0)
				printf(", retrying");
			printf(", cmd 0x%x, info 0x%x", xs->xs_cdb[0], info);
			break;
		default:
			printf(", info = %d (decimal)", (int)info);
			break;
		}
	}
	// Byte 7 counts the bytes that follow it. The second loop test stops at the end of the 32
	// bytes looked at here, whatever the device claims: a count of 10 prints bytes 8 to 17, and a
	// count of 200 prints bytes 8 to 31.
	if (sense[7] != 0) {
		printf(", data =");
		for (int i = 0; i < sense[7] && 8 + i < 32; i++)
			printf(" %02x", sense[8 + i]);
	}
	printf("\n");
	return error;
}

// ---- the verbose decoder ----

void
scsipi_load_verbose(void)
{
	// The decoder is linked in; loading it is installing it.
	if (scsi_verbose_loaded == 0)
		(void)scsiverbose_modcmd(0, nullptr);
}

// Stands in the hook until the decoder is needed, so the decoder is installed on the first report.
// Once scsiverbose_modcmd has switched the pointer, the call below reaches the real printer.
int
scsipi_print_sense_stub(struct scsipi_xfer *xs, int verbosity)
{
	scsipi_load_verbose();
	// The flag must be tested before calling through the pointer. If nothing had been installed,
	// the pointer would still name this stub and the call would recurse without end; returning 0
	// makes the caller print its short message instead.
	if (scsi_verbose_loaded)
		return scsipi_print_sense(xs, verbosity);
	return 0;
}

// Same scheme as scsipi_print_sense_stub, but with no result: if the decoder is not installed,
// nothing is printed and the caller is not told.
void
scsipi_print_sense_data_stub(const uint8_t *sense, int verbosity)
{
	scsipi_load_verbose();
	if (scsi_verbose_loaded)
		scsipi_print_sense_data(sense, verbosity);
}

namespace {

// One text for an exact pair of code and qualifier. A null text marks the end of the table, so no
// ordinary row may have one.
struct asc_row {
	uint8_t asc, ascq;
	const char *text;
};

// Additional sense codes, ordered by code and qualifier.
const struct asc_row adesc[] = {
	{0x00, 0x00, "No Additional Sense Information"},
	{0x00, 0x01, "Filemark Detected"},
	{0x00, 0x02, "End-Of-Partition/Medium Detected"},
	{0x00, 0x03, "Setmark Detected"},
	{0x00, 0x04, "Beginning-Of-Partition/Medium Detected"},
	{0x00, 0x05, "End-Of-Data Detected"},
	{0x00, 0x06, "I/O Process Terminated"},
	{0x00, 0x11, "Audio Play Operation In Progress"},
	{0x00, 0x12, "Audio Play Operation Paused"},
	{0x00, 0x13, "Audio Play Operation Successfully Completed"},
	{0x00, 0x14, "Audio Play Operation Stopped Due To Error"},
	{0x00, 0x15, "No Current Audio Status To Return"},
	{0x00, 0x16, "Operation In Progress"},
	{0x00, 0x17, "Cleaning Requested"},
	{0x00, 0x18, "Erase Operation In Progress"},
	{0x00, 0x19, "Locate Operation In Progress"},
	{0x00, 0x1a, "Rewind Operation In Progress"},
	{0x00, 0x1b, "Set Capacity Operation In Progress"},
	{0x00, 0x1c, "Verify Operation In Progress"},
	{0x01, 0x00, "No Index/Sector Signal"},
	{0x02, 0x00, "No Seek Complete"},
	{0x03, 0x00, "Peripheral Device Write Fault"},
	{0x03, 0x01, "No Write Current"},
	{0x03, 0x02, "Excessive Write Errors"},
	{0x04, 0x00, "Logical Unit Not Ready, Cause Not Reportable"},
	{0x04, 0x01, "Logical Unit Is In Process Of Becoming Ready"},
	{0x04, 0x02, "Logical Unit Not Ready, Initializing Command Required"},
	{0x04, 0x03, "Logical Unit Not Ready, Manual Intervention Required"},
	{0x04, 0x04, "Logical Unit Not Ready, Format In Progress"},
	{0x04, 0x05, "Logical Unit Not Ready, Rebuild In Progress"},
	{0x04, 0x06, "Logical Unit Not Ready, Recalculation In Progress"},
	{0x04, 0x07, "Logical Unit Not Ready, Operation In Progress"},
	{0x04, 0x08, "Logical Unit Not Ready, Long Write In Progress"},
	{0x04, 0x09, "Logical Unit Not Ready, Self-Test In Progress"},
	{0x04, 0x0a, "Logical Unit Not Accessible, Asymmetric Access State Transition"},
	{0x04, 0x0b, "Logical Unit Not Accessible, Target Port In Standby State"},
	{0x04, 0x0c, "Logical Unit Not Accessible, Target Port In Unavailable State"},
	{0x04, 0x10, "Logical Unit Not Ready, Auxiliary Memory Not Accessible"},
	{0x04, 0x11, "Logical Unit Not Ready, Notify (Enable Spinup) Required"},
	{0x05, 0x00, "Logical Unit Does Not Respond To Selection"},
	{0x06, 0x00, "No Reference Position Found"},
	{0x07, 0x00, "Multiple Peripheral Devices Selected"},
	{0x08, 0x00, "Logical Unit Communication Failure"},
	{0x08, 0x01, "Logical Unit Communication Time-Out"},
	{0x08, 0x02, "Logical Unit Communication Parity Error"},
	{0x08, 0x03, "Logical Unit Communication CRC Error (Ultra-DMA/32)"},
	{0x08, 0x04, "Unreachable Copy Target"},
	{0x09, 0x00, "Track Following Error"},
	{0x09, 0x01, "Tracking Servo Failure"},
	{0x09, 0x02, "Focus Servo Failure"},
	{0x09, 0x03, "Spindle Servo Failure"},
	{0x09, 0x04, "Head Select Fault"},
	{0x0a, 0x00, "Error Log Overflow"},
	{0x0b, 0x00, "Warning"},
	{0x0b, 0x01, "Warning - Specified Temperature Exceeded"},
	{0x0b, 0x02, "Warning - Enclosure Degraded"},
	{0x0b, 0x03, "Warning - Background Self-Test Failed"},
	{0x0b, 0x04, "Warning - Background Pre-Scan Detected Medium Error"},
	{0x0b, 0x05, "Warning - Background Medium Scan Detected Medium Error"},
	{0x0c, 0x00, "Write Error"},
	{0x0c, 0x01, "Write Error - Recovered With Auto Reallocation"},
	{0x0c, 0x02, "Write Error - Auto Reallocation Failed"},
	{0x0c, 0x03, "Write Error - Recommend Reassignment"},
	{0x0c, 0x04, "Compression Check Miscompare Error"},
	{0x0c, 0x05, "Data Expansion Occurred During Compression"},
	{0x0c, 0x06, "Block Not Compressible"},
	{0x0c, 0x07, "Write Error - Recovery Needed"},
	{0x0c, 0x08, "Write Error - Recovery Failed"},
	{0x0c, 0x09, "Write Error - Loss Of Streaming"},
	{0x0c, 0x0a, "Write Error - Padding Blocks Added"},
	{0x0c, 0x0b, "Auxiliary Memory Write Error"},
	{0x0d, 0x00, "Error Detected By Third Party Temporary Initiator"},
	{0x0d, 0x01, "Third Party Device Failure"},
	{0x0d, 0x02, "Copy Target Device Not Reachable"},
	{0x0d, 0x03, "Incorrect Copy Target Device Type"},
	{0x0d, 0x04, "Copy Target Device Data Underrun"},
	{0x0d, 0x05, "Copy Target Device Data Overrun"},
	{0x0e, 0x00, "Invalid Information Unit"},
	{0x0e, 0x01, "Information Unit Too Short"},
	{0x0e, 0x02, "Information Unit Too Long"},
	{0x10, 0x00, "ID CRC Or ECC Error"},
	{0x10, 0x01, "Logical Block Guard Check Failed"},
	{0x10, 0x02, "Logical Block Application Tag Check Failed"},
	{0x10, 0x03, "Logical Block Reference Tag Check Failed"},
	{0x11, 0x00, "Unrecovered Read Error"},
	{0x11, 0x01, "Read Retries Exhausted"},
	{0x11, 0x02, "Error Too Long To Correct"},
	{0x11, 0x03, "Multiple Read Errors"},
	{0x11, 0x04, "Unrecovered Read Error - Auto Reallocate Failed"},
	{0x11, 0x05, "L-EC Uncorrectable Error"},
	{0x11, 0x06, "CIRC Unrecovered Error"},
	{0x11, 0x07, "Data Re-Synchronization Error"},
	{0x11, 0x08, "Incomplete Block Read"},
	{0x11, 0x09, "No Gap Found"},
	{0x11, 0x0a, "Miscorrected Error"},
	{0x11, 0x0b, "Unrecovered Read Error - Recommend Reassignment"},
	{0x11, 0x0c, "Unrecovered Read Error - Recommend Rewrite The Data"},
	{0x11, 0x0d, "De-Compression CRC Error"},
	{0x11, 0x0e, "Cannot Decompress Using Declared Algorithm"},
	{0x11, 0x0f, "Error Reading UPC/EAN Number"},
	{0x11, 0x10, "Error Reading ISRC Number"},
	{0x11, 0x11, "Read Error - Loss Of Streaming"},
	{0x11, 0x12, "Auxiliary Memory Read Error"},
	{0x12, 0x00, "Address Mark Not Found For ID Field"},
	{0x13, 0x00, "Address Mark Not Found For Data Field"},
	{0x14, 0x00, "Recorded Entity Not Found"},
	{0x14, 0x01, "Record Not Found"},
	{0x14, 0x02, "Filemark Or Setmark Not Found"},
	{0x14, 0x03, "End-Of-Data Not Found"},
	{0x14, 0x04, "Block Sequence Error"},
	{0x14, 0x05, "Record Not Found - Recommend Reassignment"},
	{0x14, 0x06, "Record Not Found - Data Auto-Reallocated"},
	{0x15, 0x00, "Random Positioning Error"},
	{0x15, 0x01, "Mechanical Positioning Error"},
	{0x15, 0x02, "Positioning Error Detected By Read Of Medium"},
	{0x16, 0x00, "Data Synchronization Mark Error"},
	{0x16, 0x01, "Data Sync Error - Data Rewritten"},
	{0x16, 0x02, "Data Sync Error - Recommend Rewrite"},
	{0x16, 0x03, "Data Sync Error - Data Auto-Reallocated"},
	{0x16, 0x04, "Data Sync Error - Recommend Reassignment"},
	{0x17, 0x00, "Recovered Data With No Error Correction Applied"},
	{0x17, 0x01, "Recovered Data With Retries"},
	{0x17, 0x02, "Recovered Data With Positive Head Offset"},
	{0x17, 0x03, "Recovered Data With Negative Head Offset"},
	{0x17, 0x04, "Recovered Data With Retries And/Or CIRC Applied"},
	{0x17, 0x05, "Recovered Data Using Previous Sector ID"},
	{0x17, 0x06, "Recovered Data Without ECC - Data Auto-Reallocated"},
	{0x17, 0x07, "Recovered Data Without ECC - Recommend Reassignment"},
	{0x17, 0x08, "Recovered Data Without ECC - Recommend Rewrite"},
	{0x17, 0x09, "Recovered Data Without ECC - Data Rewritten"},
	{0x18, 0x00, "Recovered Data With Error Correction Applied"},
	{0x18, 0x01, "Recovered Data With Error Correction & Retries Applied"},
	{0x18, 0x02, "Recovered Data - Data Auto-Reallocated"},
	{0x18, 0x03, "Recovered Data With CIRC"},
	{0x18, 0x04, "Recovered Data With L-EC"},
	{0x18, 0x05, "Recovered Data - Recommend Reassignment"},
	{0x18, 0x06, "Recovered Data - Recommend Rewrite"},
	{0x18, 0x07, "Recovered Data With ECC - Data Rewritten"},
	{0x18, 0x08, "Recovered Data With Linking"},
	{0x19, 0x00, "Defect List Error"},
	{0x19, 0x01, "Defect List Not Available"},
	{0x19, 0x02, "Defect List Error In Primary List"},
	{0x19, 0x03, "Defect List Error In Grown List"},
	{0x1a, 0x00, "Parameter List Length Error"},
	{0x1b, 0x00, "Synchronous Data Transfer Error"},
	{0x1c, 0x00, "Defect List Not Found"},
	{0x1c, 0x01, "Primary Defect List Not Found"},
	{0x1c, 0x02, "Grown Defect List Not Found"},
	{0x1d, 0x00, "Miscompare During Verify Operation"},
	{0x1e, 0x00, "Recovered ID With ECC Correction"},
	{0x1f, 0x00, "Partial Defect List Transfer"},
	{0x20, 0x00, "Invalid Command Operation Code"},
	{0x20, 0x01, "Access Denied - Initiator Pending-Enrolled"},
	{0x20, 0x02, "Access Denied - No Access Rights"},
	{0x20, 0x03, "Access Denied - Invalid Mgmt ID Key"},
	{0x20, 0x04, "Illegal Command While In Write Capable State"},
	{0x20, 0x06, "Illegal Command While In Explicit Address Mode"},
	{0x20, 0x07, "Illegal Command While In Implicit Address Mode"},
	{0x20, 0x08, "Access Denied - Enrollment Conflict"},
	{0x20, 0x09, "Access Denied - Invalid LU Identifier"},
	{0x20, 0x0a, "Access Denied - Invalid Proxy Token"},
	{0x20, 0x0b, "Access Denied - ACL LUN Conflict"},
	{0x21, 0x00, "Logical Block Address Out Of Range"},
	{0x21, 0x01, "Invalid Element Address"},
	{0x21, 0x02, "Invalid Address For Write"},
	{0x22, 0x00, "Illegal Function (Should Use 20 00, 24 00, Or 26 00)"},
	{0x24, 0x00, "Invalid Field In CDB"},
	{0x24, 0x01, "CDB Decryption Error"},
	{0x25, 0x00, "Logical Unit Not Supported"},
	{0x26, 0x00, "Invalid Field In Parameter List"},
	{0x26, 0x01, "Parameter Not Supported"},
	{0x26, 0x02, "Parameter Value Invalid"},
	{0x26, 0x03, "Threshold Parameters Not Supported"},
	{0x26, 0x04, "Invalid Release Of Persistent Reservation"},
	{0x26, 0x05, "Data Decryption Error"},
	{0x26, 0x06, "Too Many Target Descriptors"},
	{0x26, 0x07, "Unsupported Target Descriptor Type Code"},
	{0x26, 0x08, "Too Many Segment Descriptors"},
	{0x26, 0x09, "Unsupported Segment Descriptor Type Code"},
	{0x26, 0x0a, "Unexpected Inexact Segment"},
	{0x26, 0x0b, "Inline Data Length Exceeded"},
	{0x26, 0x0c, "Invalid Operation For Copy Source Or Destination"},
	{0x26, 0x0d, "Copy Segment Granularity Violation"},
	{0x27, 0x00, "Write Protected"},
	{0x27, 0x01, "Hardware Write Protected"},
	{0x27, 0x02, "Logical Unit Software Write Protected"},
	{0x27, 0x03, "Associated Write Protect"},
	{0x27, 0x04, "Persistent Write Protect"},
	{0x27, 0x05, "Permanent Write Protect"},
	{0x27, 0x06, "Conditional Write Protect"},
	{0x28, 0x00, "Not Ready To Ready Transition (Medium May Have Changed)"},
	{0x28, 0x01, "Import Or Export Element Accessed"},
	{0x28, 0x02, "Format-Layer May Have Changed"},
	{0x29, 0x00, "Power On, Reset, Or Bus Device Reset Occurred"},
	{0x29, 0x01, "Power On Occurred"},
	{0x29, 0x02, "SCSI Bus Reset Occurred"},
	{0x29, 0x03, "Bus Device Reset Function Occurred"},
	{0x29, 0x04, "Device Internal Reset"},
	{0x29, 0x05, "Transceiver Mode Changed To Single-Ended"},
	{0x29, 0x06, "Transceiver Mode Changed To LVD"},
	{0x29, 0x07, "I_T Nexus Loss Occurred"},
	{0x2a, 0x00, "Parameters Changed"},
	{0x2a, 0x01, "Mode Parameters Changed"},
	{0x2a, 0x02, "Log Parameters Changed"},
	{0x2a, 0x03, "Reservations Preempted"},
	{0x2a, 0x04, "Reservations Released"},
	{0x2a, 0x05, "Registrations Preempted"},
	{0x2a, 0x06, "Asymmetric Access State Changed"},
	{0x2a, 0x07, "Implicit Asymmetric Access State Transition Failed"},
	{0x2b, 0x00, "Copy Cannot Execute Since Host Cannot Disconnect"},
	{0x2c, 0x00, "Command Sequence Error"},
	{0x2c, 0x01, "Too Many Windows Specified"},
	{0x2c, 0x02, "Invalid Combination Of Windows Specified"},
	{0x2c, 0x03, "Current Program Area Is Not Empty"},
	{0x2c, 0x04, "Current Program Area Is Empty"},
	{0x2c, 0x05, "Illegal Power Condition Request"},
	{0x2c, 0x07, "Previous Busy Status"},
	{0x2c, 0x08, "Previous Task Set Full Status"},
	{0x2c, 0x09, "Previous Reservation Conflict Status"},
	{0x2d, 0x00, "Overwrite Error On Update In Place"},
	{0x2e, 0x00, "Insufficient Time For Operation"},
	{0x2f, 0x00, "Commands Cleared By Another Initiator"},
	{0x30, 0x00, "Incompatible Medium Installed"},
	{0x30, 0x01, "Cannot Read Medium - Unknown Format"},
	{0x30, 0x02, "Cannot Read Medium - Incompatible Format"},
	{0x30, 0x03, "Cleaning Cartridge Installed"},
	{0x30, 0x04, "Cannot Write Medium - Unknown Format"},
	{0x30, 0x05, "Cannot Write Medium - Incompatible Format"},
	{0x30, 0x06, "Cannot Format Medium - Incompatible Medium"},
	{0x30, 0x07, "Cleaning Failure"},
	{0x30, 0x08, "Cannot Write - Application Code Mismatch"},
	{0x30, 0x09, "Current Session Not Fixated For Append"},
	{0x30, 0x10, "Medium Not Formatted"},
	{0x31, 0x00, "Medium Format Corrupted"},
	{0x31, 0x01, "Format Command Failed"},
	{0x31, 0x02, "Zoned Formatting Failed Due To Spare Linking"},
	{0x32, 0x00, "No Defect Spare Location Available"},
	{0x32, 0x01, "Defect List Update Failure"},
	{0x33, 0x00, "Tape Length Error"},
	{0x34, 0x00, "Enclosure Failure"},
	{0x35, 0x00, "Enclosure Services Failure"},
	{0x35, 0x01, "Unsupported Enclosure Function"},
	{0x35, 0x02, "Enclosure Services Unavailable"},
	{0x35, 0x03, "Enclosure Services Transfer Failure"},
	{0x35, 0x04, "Enclosure Services Transfer Refused"},
	{0x36, 0x00, "Ribbon, Ink, Or Toner Failure"},
	{0x37, 0x00, "Rounded Parameter"},
	{0x38, 0x00, "Event Status Notification"},
	{0x38, 0x02, "ESN - Power Management Class Event"},
	{0x38, 0x04, "ESN - Media Class Event"},
	{0x38, 0x06, "ESN - Device Busy Class Event"},
	{0x39, 0x00, "Saving Parameters Not Supported"},
	{0x3a, 0x00, "Medium Not Present"},
	{0x3a, 0x01, "Medium Not Present - Tray Closed"},
	{0x3a, 0x02, "Medium Not Present - Tray Open"},
	{0x3a, 0x03, "Medium Not Present - Loadable"},
	{0x3a, 0x04, "Medium Not Present - Medium Auxiliary Memory Accessible"},
	{0x3b, 0x00, "Sequential Positioning Error"},
	{0x3b, 0x01, "Tape Position Error At Beginning-Of-Medium"},
	{0x3b, 0x02, "Tape Position Error At End-Of-Medium"},
	{0x3b, 0x03, "Tape Or Electronic Vertical Forms Unit Not Ready"},
	{0x3b, 0x04, "Slew Failure"},
	{0x3b, 0x05, "Paper Jam"},
	{0x3b, 0x06, "Failed To Sense Top-Of-Form"},
	{0x3b, 0x07, "Failed To Sense Bottom-Of-Form"},
	{0x3b, 0x08, "Reposition Error"},
	{0x3b, 0x09, "Read Past End Of Medium"},
	{0x3b, 0x0a, "Read Past Beginning Of Medium"},
	{0x3b, 0x0b, "Position Past End Of Medium"},
	{0x3b, 0x0c, "Position Past Beginning Of Medium"},
	{0x3b, 0x0d, "Medium Destination Element Full"},
	{0x3b, 0x0e, "Medium Source Element Empty"},
	{0x3b, 0x0f, "End Of Medium Reached"},
	{0x3b, 0x11, "Medium Magazine Not Accessible"},
	{0x3b, 0x12, "Medium Magazine Removed"},
	{0x3b, 0x13, "Medium Magazine Inserted"},
	{0x3b, 0x14, "Medium Magazine Locked"},
	{0x3b, 0x15, "Medium Magazine Unlocked"},
	{0x3b, 0x16, "Mechanical Positioning Or Changer Error"},
	{0x3b, 0x17, "Read Past End Of User Object"},
	{0x3b, 0x18, "Element Disabled"},
	{0x3b, 0x19, "Element Enabled"},
	{0x3d, 0x00, "Invalid Bits In Identify Message"},
	{0x3e, 0x00, "Logical Unit Has Not Self-Configured Yet"},
	{0x3e, 0x01, "Logical Unit Failure"},
	{0x3e, 0x02, "Timeout On Logical Unit"},
	{0x3e, 0x03, "Logical Unit Failed Self-Test"},
	{0x3e, 0x04, "Logical Unit Unable To Update Self-Test Log"},
	{0x3f, 0x00, "Target Operating Conditions Have Changed"},
	{0x3f, 0x01, "Microcode Has Been Changed"},
	{0x3f, 0x02, "Changed Operating Definition"},
	{0x3f, 0x03, "Inquiry Data Has Changed"},
	{0x3f, 0x04, "Component Device Attached"},
	{0x3f, 0x05, "Device Identifier Changed"},
	{0x3f, 0x06, "Redundancy Group Created Or Modified"},
	{0x3f, 0x07, "Redundancy Group Deleted"},
	{0x3f, 0x08, "Spare Created Or Modified"},
	{0x3f, 0x09, "Spare Deleted"},
	{0x3f, 0x0a, "Volume Set Created Or Modified"},
	{0x3f, 0x0b, "Volume Set Deleted"},
	{0x3f, 0x0c, "Volume Set Deassigned"},
	{0x3f, 0x0d, "Volume Set Reassigned"},
	{0x3f, 0x0e, "Reported LUNs Data Has Changed"},
	{0x3f, 0x0f, "Echo Buffer Overwritten"},
	{0x3f, 0x10, "Medium Loadable"},
	{0x3f, 0x11, "Medium Auxiliary Memory Accessible"},
	{0x3f, 0x12, "iSCSI IP Address Added"},
	{0x3f, 0x13, "iSCSI IP Address Removed"},
	{0x3f, 0x14, "iSCSI IP Address Changed"},
	{0x40, 0x00, "RAM Failure (Should Use 40 NN)"},
	{0x41, 0x00, "Data Path Failure (Should Use 40 NN)"},
	{0x42, 0x00, "Power-On Or Self-Test Failure (Should Use 40 NN)"},
	{0x43, 0x00, "Message Error"},
	{0x44, 0x00, "Internal Target Failure"},
	{0x44, 0x71, "ATA Device Failed Set Features"},
	{0x45, 0x00, "Select Or Reselect Failure"},
	{0x46, 0x00, "Unsuccessful Soft Reset"},
	{0x47, 0x00, "SCSI Parity Error"},
	{0x47, 0x01, "Data Phase CRC Error Detected"},
	{0x47, 0x02, "SCSI Parity Error Detected During ST Data Phase"},
	{0x47, 0x03, "Information Unit CRC Error Detected"},
	{0x47, 0x04, "Asynchronous Information Protection Error Detected"},
	{0x47, 0x05, "Protocol Service CRC Error"},
	{0x47, 0x7f, "Some Commands Cleared By iSCSI Protocol Event"},
	{0x48, 0x00, "Initiator Detected Error Message Received"},
	{0x49, 0x00, "Invalid Message Error"},
	{0x4a, 0x00, "Command Phase Error"},
	{0x4b, 0x00, "Data Phase Error"},
	{0x4b, 0x01, "Invalid Target Port Transfer Tag Received"},
	{0x4b, 0x02, "Too Much Write Data"},
	{0x4b, 0x03, "ACK/NAK Timeout"},
	{0x4b, 0x04, "NAK Received"},
	{0x4b, 0x05, "Data Offset Error"},
	{0x4b, 0x06, "Initiator Response Timeout"},
	{0x4c, 0x00, "Logical Unit Failed Self-Configuration"},
	{0x4e, 0x00, "Overlapped Commands Attempted"},
	{0x50, 0x00, "Write Append Error"},
	{0x50, 0x01, "Write Append Position Error"},
	{0x50, 0x02, "Position Error Related To Timing"},
	{0x51, 0x00, "Erase Failure"},
	{0x51, 0x01, "Erase Failure - Incomplete Erase Operation Detected"},
	{0x52, 0x00, "Cartridge Fault"},
	{0x53, 0x00, "Media Load Or Eject Failed"},
	{0x53, 0x01, "Unload Tape Failure"},
	{0x53, 0x02, "Medium Removal Prevented"},
	{0x54, 0x00, "SCSI To Host System Interface Failure"},
	{0x55, 0x00, "System Resource Failure"},
	{0x55, 0x01, "System Buffer Full"},
	{0x55, 0x02, "Insufficient Reservation Resources"},
	{0x55, 0x03, "Insufficient Resources"},
	{0x55, 0x04, "Insufficient Registration Resources"},
	{0x55, 0x05, "Insufficient Access Control Resources"},
	{0x55, 0x06, "Auxiliary Memory Out Of Space"},
	{0x57, 0x00, "Unable To Recover Table-Of-Contents"},
	{0x58, 0x00, "Generation Does Not Exist"},
	{0x59, 0x00, "Updated Block Read"},
	{0x5a, 0x00, "Operator Request Or State Change Input"},
	{0x5a, 0x01, "Operator Medium Removal Request"},
	{0x5a, 0x02, "Operator Selected Write Protect"},
	{0x5a, 0x03, "Operator Selected Write Permit"},
	{0x5b, 0x00, "Log Exception"},
	{0x5b, 0x01, "Threshold Condition Met"},
	{0x5b, 0x02, "Log Counter At Maximum"},
	{0x5b, 0x03, "Log List Codes Exhausted"},
	{0x5c, 0x00, "RPL Status Change"},
	{0x5c, 0x01, "Spindles Synchronized"},
	{0x5c, 0x02, "Spindles Not Synchronized"},
	{0x5d, 0x00, "Failure Prediction Threshold Exceeded"},
	{0x5d, 0x01, "Media Failure Prediction Threshold Exceeded"},
	{0x5d, 0x02, "Logical Unit Failure Prediction Threshold Exceeded"},
	{0x5d, 0x03, "Spare Area Exhaustion Prediction Threshold Exceeded"},
	{0x5d, 0x10, "Hardware Impending Failure General Hard Drive Failure"},
	{0x5d, 0x11, "Hardware Impending Failure Drive Error Rate Too High"},
	{0x5d, 0x12, "Hardware Impending Failure Data Error Rate Too High"},
	{0x5d, 0x13, "Hardware Impending Failure Seek Error Rate Too High"},
	{0x5d, 0x14, "Hardware Impending Failure Too Many Block Reassigns"},
	{0x5d, 0x15, "Hardware Impending Failure Access Times Too High"},
	{0x5d, 0x16, "Hardware Impending Failure Start Unit Times Too High"},
	{0x5d, 0x17, "Hardware Impending Failure Channel Parametrics"},
	{0x5d, 0x18, "Hardware Impending Failure Controller Detected"},
	{0x5d, 0x19, "Hardware Impending Failure Throughput Performance"},
	{0x5d, 0x1a, "Hardware Impending Failure Seek Time Performance"},
	{0x5d, 0x1b, "Hardware Impending Failure Spin-Up Retry Count"},
	{0x5d, 0x1c, "Hardware Impending Failure Drive Calibration Retry Count"},
	{0x5d, 0x20, "Controller Impending Failure General Hard Drive Failure"},
	{0x5d, 0x21, "Controller Impending Failure Drive Error Rate Too High"},
	{0x5d, 0x22, "Controller Impending Failure Data Error Rate Too High"},
	{0x5d, 0x23, "Controller Impending Failure Seek Error Rate Too High"},
	{0x5d, 0x24, "Controller Impending Failure Too Many Block Reassigns"},
	{0x5d, 0x25, "Controller Impending Failure Access Times Too High"},
	{0x5d, 0x26, "Controller Impending Failure Start Unit Times Too High"},
	{0x5d, 0x27, "Controller Impending Failure Channel Parametrics"},
	{0x5d, 0x28, "Controller Impending Failure Controller Detected"},
	{0x5d, 0x29, "Controller Impending Failure Throughput Performance"},
	{0x5d, 0x2a, "Controller Impending Failure Seek Time Performance"},
	{0x5d, 0x2b, "Controller Impending Failure Spin-Up Retry Count"},
	{0x5d, 0x2c, "Controller Impending Failure Drive Calibration Retry Count"},
	{0x5d, 0x30, "Data Channel Impending Failure General Hard Drive Failure"},
	{0x5d, 0x31, "Data Channel Impending Failure Drive Error Rate Too High"},
	{0x5d, 0x32, "Data Channel Impending Failure Data Error Rate Too High"},
	{0x5d, 0x33, "Data Channel Impending Failure Seek Error Rate Too High"},
	{0x5d, 0x34, "Data Channel Impending Failure Too Many Block Reassigns"},
	{0x5d, 0x35, "Data Channel Impending Failure Access Times Too High"},
	{0x5d, 0x36, "Data Channel Impending Failure Start Unit Times Too High"},
	{0x5d, 0x37, "Data Channel Impending Failure Channel Parametrics"},
	{0x5d, 0x38, "Data Channel Impending Failure Controller Detected"},
	{0x5d, 0x39, "Data Channel Impending Failure Throughput Performance"},
	{0x5d, 0x3a, "Data Channel Impending Failure Seek Time Performance"},
	{0x5d, 0x3b, "Data Channel Impending Failure Spin-Up Retry Count"},
	{0x5d, 0x3c, "Data Channel Impending Failure Drive Calibration Retry Count"},
	{0x5d, 0x40, "Servo Impending Failure General Hard Drive Failure"},
	{0x5d, 0x41, "Servo Impending Failure Drive Error Rate Too High"},
	{0x5d, 0x42, "Servo Impending Failure Data Error Rate Too High"},
	{0x5d, 0x43, "Servo Impending Failure Seek Error Rate Too High"},
	{0x5d, 0x44, "Servo Impending Failure Too Many Block Reassigns"},
	{0x5d, 0x45, "Servo Impending Failure Access Times Too High"},
	{0x5d, 0x46, "Servo Impending Failure Start Unit Times Too High"},
	{0x5d, 0x47, "Servo Impending Failure Channel Parametrics"},
	{0x5d, 0x48, "Servo Impending Failure Controller Detected"},
	{0x5d, 0x49, "Servo Impending Failure Throughput Performance"},
	{0x5d, 0x4a, "Servo Impending Failure Seek Time Performance"},
	{0x5d, 0x4b, "Servo Impending Failure Spin-Up Retry Count"},
	{0x5d, 0x4c, "Servo Impending Failure Drive Calibration Retry Count"},
	{0x5d, 0x50, "Spindle Impending Failure General Hard Drive Failure"},
	{0x5d, 0x51, "Spindle Impending Failure Drive Error Rate Too High"},
	{0x5d, 0x52, "Spindle Impending Failure Data Error Rate Too High"},
	{0x5d, 0x53, "Spindle Impending Failure Seek Error Rate Too High"},
	{0x5d, 0x54, "Spindle Impending Failure Too Many Block Reassigns"},
	{0x5d, 0x55, "Spindle Impending Failure Access Times Too High"},
	{0x5d, 0x56, "Spindle Impending Failure Start Unit Times Too High"},
	{0x5d, 0x57, "Spindle Impending Failure Channel Parametrics"},
	{0x5d, 0x58, "Spindle Impending Failure Controller Detected"},
	{0x5d, 0x59, "Spindle Impending Failure Throughput Performance"},
	{0x5d, 0x5a, "Spindle Impending Failure Seek Time Performance"},
	{0x5d, 0x5b, "Spindle Impending Failure Spin-Up Retry Count"},
	{0x5d, 0x5c, "Spindle Impending Failure Drive Calibration Retry Count"},
	{0x5d, 0x60, "Firmware Impending Failure General Hard Drive Failure"},
	{0x5d, 0x61, "Firmware Impending Failure Drive Error Rate Too High"},
	{0x5d, 0x62, "Firmware Impending Failure Data Error Rate Too High"},
	{0x5d, 0x63, "Firmware Impending Failure Seek Error Rate Too High"},
	{0x5d, 0x64, "Firmware Impending Failure Too Many Block Reassigns"},
	{0x5d, 0x65, "Firmware Impending Failure Access Times Too High"},
	{0x5d, 0x66, "Firmware Impending Failure Start Unit Times Too High"},
	{0x5d, 0x67, "Firmware Impending Failure Channel Parametrics"},
	{0x5d, 0x68, "Firmware Impending Failure Controller Detected"},
	{0x5d, 0x69, "Firmware Impending Failure Throughput Performance"},
	{0x5d, 0x6a, "Firmware Impending Failure Seek Time Performance"},
	{0x5d, 0x6b, "Firmware Impending Failure Spin-Up Retry Count"},
	{0x5d, 0x6c, "Firmware Impending Failure Drive Calibration Retry Count"},
	{0x5d, 0xff, "Failure Prediction Threshold Exceeded (False)"},
	{0x5e, 0x00, "Low Power Condition On"},
	{0x5e, 0x01, "Idle Condition Activated By Timer"},
	{0x5e, 0x02, "Standby Condition Activated By Timer"},
	{0x5e, 0x03, "Idle Condition Activated By Command"},
	{0x5e, 0x04, "Standby Condition Activated By Command"},
	{0x5e, 0x41, "Power State Change To Active"},
	{0x5e, 0x42, "Power State Change To Idle"},
	{0x5e, 0x43, "Power State Change To Standby"},
	{0x5e, 0x45, "Power State Change To Sleep"},
	{0x5e, 0x47, "Power State Change To Device Control"},
	{0x60, 0x00, "Lamp Failure"},
	{0x61, 0x00, "Video Acquisition Error"},
	{0x61, 0x01, "Unable To Acquire Video"},
	{0x61, 0x02, "Out Of Focus"},
	{0x62, 0x00, "Scan Head Positioning Error"},
	{0x63, 0x00, "End Of User Area Encountered On This Track"},
	{0x63, 0x01, "Packet Does Not Fit In Available Space"},
	{0x64, 0x00, "Illegal Mode For This Track"},
	{0x64, 0x01, "Invalid Packet Size"},
	{0x65, 0x00, "Voltage Fault"},
	{0x66, 0x00, "Automatic Document Feeder Cover Up"},
	{0x66, 0x01, "Automatic Document Feeder Lift Up"},
	{0x66, 0x02, "Document Jam In Automatic Document Feeder"},
	{0x66, 0x03, "Document Miss Feed Automatic In Document Feeder"},
	{0x67, 0x00, "Configuration Failure"},
	{0x67, 0x01, "Configuration Of Incapable Logical Units Failed"},
	{0x67, 0x02, "Add Logical Unit Failed"},
	{0x67, 0x03, "Modification Of Logical Unit Failed"},
	{0x67, 0x04, "Exchange Of Logical Unit Failed"},
	{0x67, 0x05, "Remove Of Logical Unit Failed"},
	{0x67, 0x06, "Attachment Of Logical Unit Failed"},
	{0x67, 0x07, "Creation Of Logical Unit Failed"},
	{0x67, 0x08, "Assign Failure Occurred"},
	{0x67, 0x09, "Multiply Assigned Logical Unit"},
	{0x67, 0x0a, "Set Target Port Groups Command Failed"},
	{0x68, 0x00, "Logical Unit Not Configured"},
	{0x69, 0x00, "Data Loss On Logical Unit"},
	{0x69, 0x01, "Multiple Logical Unit Failures"},
	{0x69, 0x02, "Parity/Data Mismatch"},
	{0x6a, 0x00, "Informational, Refer To Log"},
	{0x6b, 0x00, "State Change Has Occurred"},
	{0x6b, 0x01, "Redundancy Level Got Better"},
	{0x6b, 0x02, "Redundancy Level Got Worse"},
	{0x6c, 0x00, "Rebuild Failure Occurred"},
	{0x6d, 0x00, "Recalculate Failure Occurred"},
	{0x6e, 0x00, "Command To Logical Unit Failed"},
	{0x6f, 0x00, "Copy Protection Key Exchange Failure - Authentication Failure"},
	{0x6f, 0x01, "Copy Protection Key Exchange Failure - Key Not Present"},
	{0x6f, 0x02, "Copy Protection Key Exchange Failure - Key Not Established"},
	{0x6f, 0x03, "Read Of Scrambled Sector Without Authentication"},
	{0x6f, 0x04, "Media Region Code Is Mismatched To Logical Unit Region"},
	{0x6f, 0x05, "Drive Region Must Be Permanent/Region Reset Count Error"},
	{0x71, 0x00, "Decompression Exception Long Algorithm ID"},
	{0x72, 0x00, "Session Fixation Error"},
	{0x72, 0x01, "Session Fixation Error Writing Lead-In"},
	{0x72, 0x02, "Session Fixation Error Writing Lead-Out"},
	{0x72, 0x03, "Session Fixation Error - Incomplete Track In Session"},
	{0x72, 0x04, "Empty Or Partially Written Reserved Track"},
	{0x72, 0x05, "No More Track Reservations Allowed"},
	{0x73, 0x00, "CD Control Error"},
	{0x73, 0x01, "Power Calibration Area Almost Full"},
	{0x73, 0x02, "Power Calibration Area Is Full"},
	{0x73, 0x03, "Power Calibration Area Error"},
	{0x73, 0x04, "Program Memory Area Update Failure"},
	{0x73, 0x05, "Program Memory Area Is Full"},
	{0x73, 0x06, "RMA/PMA Is Almost Full"},
	{0x00, 0x00, nullptr},
};
// Makes a dropped or doubled row a compile error. Anyone adding a code has to raise both the
// number and the wording here, and keep the null row last, since asc2ascii stops on it and knows
// no length.
static_assert(sizeof(adesc) / sizeof(adesc[0]) == 517, "516 codes and the end row");

// Shared result buffer for every kind of scsipi_decode_sense except 0. Each such call overwrites
// the previous text, so a caller needing two results must print or copy the first before asking
// for the second.
char decode_buf[132];

}  // namespace

// Searches the table from the start for an exact match and always leaves some text in buf, falling
// back to numbers for a pair it does not know. A text too long for size is cut, and still
// terminated, by snprintf.
void
asc2ascii(uint8_t asc, uint8_t ascq, char *buf, size_t size)
{
	// The end is recognised by the null text and not by the code, because the end row's 00 00 is
	// also the pair of the first real row.
	for (const struct asc_row *r = adesc; r->text != nullptr; r++)
		if (r->asc == asc && r->ascq == ascq) {
			snprintf(buf, size, "%s", r->text);
			return;
		}
	// For code 0x40 the qualifier names the failing component, so those pairs cannot be listed one
	// by one: 40 80 gives "Diagnostic Failure on Component 0x80". Any other unlisted pair is shown
	// raw, such as "ASC 0x04 ASCQ 0x99".
	if (asc == 0x40 && ascq != 0)
		snprintf(buf, size, "Diagnostic Failure on Component 0x%02x", ascq);
	else
		snprintf(buf, size, "ASC 0x%02x ASCQ 0x%02x", asc, ascq);
}

// The kind selects the text: 0 the sense key, 1 the additional code, 2 both joined, 3 the
// sense-key-specific field. Kinds 0 to 2 always give a string, while kind 3 returns null when the
// field is absent or has no meaning for the key, as does an unknown kind, so those results need a
// test before printing. Kind 0 points at a constant; the others point at decode_buf.
const char *
scsipi_decode_sense(const uint8_t *sense, int kind)
{
	int key = sense[2] & 0x0f;
	switch (kind) {
	case 0:
		return sense_keys[key];
	case 1:
		asc2ascii(sense[12], sense[13], decode_buf, sizeof(decode_buf));
		return decode_buf;
	case 2: {
		// A separate buffer is needed because the joined string is written to decode_buf, and
		// snprintf must not read from the buffer it writes. The additional text is limited to 63
		// characters, which together with the longest key name and the separator stays within
		// decode_buf.
		char local[64];
		asc2ascii(sense[12], sense[13], local, sizeof(local));
		snprintf(decode_buf, sizeof(decode_buf), "%s, %s", sense_keys[key], local);
		return decode_buf;
	}
	case 3: {
		// Byte 7 counts from byte 8, so a length of 8 ends at byte 15 and leaves out the value
		// that starts at byte 16. The top bit of byte 15 says whether the field is valid, and only
		// keys 1 to 5 have a reading here. The key test also ensures that the switch below always
		// fills decode_buf.
		if (sense[7] <= 8 || (sense[15] & 0x80) == 0 || key < 1 || key > 5)
			return nullptr;
		// A 16-bit big-endian number whose meaning depends on the key: bytes 01 2c give 300, which
		// is a retry count for key 3 and a byte offset for key 5.
		int value = sense[16] << 8 | sense[17];
		switch (key) {
		case 1:
		case 3:
		case 4:
			snprintf(decode_buf, sizeof(decode_buf), "Actual Retry Count: %d", value);
			break;
		case 2:
			// This is the raw 16-bit value and not a percentage. The standard defines it as a
			// fraction of 65536, so a half-finished operation prints 32768.
			snprintf(decode_buf, sizeof(decode_buf), "Progress Indicator: %d", value);
			break;
		// For an illegal request the field points at the offending byte. Bit 0x40 of byte 15 says
		// whether the offset is into the command or its parameter data, and bit 0x08 says whether
		// the low three bits name a bit. With byte 15 at 0xcb and bytes 16 and 17 at 00 02, the
		// text is "Error in CDB, Offset 2, bit 3".
		case 5: {
			const char *where = (sense[15] & 0x40) ? "CDB" : "Parameters";
			if (sense[15] & 0x08)
				snprintf(decode_buf, sizeof(decode_buf), "Error in %s, Offset %d, bit %d",
				    where, value, sense[15] & 0x7);
			else
				snprintf(decode_buf, sizeof(decode_buf), "Error in %s, Offset %d", where,
				    value);
			break;
		}
		}
		return decode_buf;
	}
	default:
		return nullptr;
	}
}

// Prints the fields in the order they lie in the sense data, leaving out those that are zero or
// not covered by the additional length. It reads fixed-format offsets without checking the
// response code, and the buffer must hold 32 bytes when verbosity is nonzero.
void
scsipi_print_sense_data_real(const uint8_t *sense, int verbosity)
{
	printf("    SENSE KEY:  %s", scsipi_decode_sense(sense, 0));
	// These three bits share byte 2 with the key. The separator starts as a blank and turns into a
	// comma after the first flag, so 0xa0 lists "Filemark Detected, Incorrect Length Indicator
	// Set" with no leading comma.
	if (sense[2] & 0xe0) {
		char c = ' ';
		printf("\n              ");
		if (sense[2] & 0x80) {
			printf("%c Filemark Detected", c);
			c = ',';
		}
		if (sense[2] & 0x40) {
			printf("%c EOM Detected", c);
			c = ',';
		}
		if (sense[2] & 0x20)
			printf("%c Incorrect Length Indicator Set", c);
	}
	uint32_t info = be32(sense + 3);
	if (info != 0)
		printf("\n   INFO FIELD:  %d", (int)info);
	// With a length of 3 or less, the command information at bytes 8 to 11 is not fully present
	// and the additional code at byte 12 is missing altogether, so the report ends after the
	// information field.
	if (sense[7] <= 3) {
		printf("\n");
		return;
	}
	uint32_t cmdinfo = be32(sense + 8);
	if (cmdinfo != 0)
		printf("\n COMMAND INFO:  %d (0x%x)", (int)cmdinfo, cmdinfo);
	printf("\n     ASC/ASCQ:  %s", scsipi_decode_sense(sense, 1));
	if (sense[14] != 0)
		printf("\n     FRU CODE:  0x%x", sense[14]);
	// This call reuses decode_buf, which held the additional code text. That text has already been
	// printed above, so the order of the two steps matters.
	const char *sksv = scsipi_decode_sense(sense, 3);
	if (sksv != nullptr)
		printf("\n         SKSV:  %s", sksv);
	printf("\n");
	// scsipi_interpret_sense passes 0 and so gets the decoded fields only. The raw dump below is
	// for callers that ask for more.
	if (verbosity == 0) {
		printf("\n");
		return;
	}
	// When the key-specific field was decoded, bytes 15 to 17 have been shown in words and the
	// dump starts after them. Otherwise they are included raw, so that nothing the device sent
	// there is lost.
	int start = sksv != nullptr ? 18 : 15;
	// The remaining bytes are scanned first so that the heading and dump appear only if at least
	// one of them is nonzero. The scan goes to byte 31 and does not consult the additional length.
	bool any = false;
	for (int i = start; i < 32; i++)
		any = any || sense[i] != 0;
	if (!any)
		return;
	printf("\n Additional Sense Information (byte %d out...):\n", start);
	printf("\n\t%2d:", start);
	for (int i = start; i < 32; i++) {
		// Rows break at multiples of 8, so the first one is short: from byte 18 it holds 18 to 23,
		// and from byte 15 it holds that byte alone. The first test avoids a second label if the
		// start were itself a multiple of 8.
		if (i != start && i % 8 == 0)
			printf("\n\t%2d:", i);
		printf(" 0x%02x", sense[i]);
	}
	printf("\n\n");
}

// The decoder's version of the print hook: device address, command bytes, then the decoded sense.
// It always returns 1, which tells scsipi_interpret_sense that its short message is not needed.
int
scsipi_print_sense_real(struct scsipi_xfer *xs, int verbosity)
{
	scsipi_printaddr(xs->xs_owner);
	printf(" Check Condition on CDB: ");
	scsipi_print_cdb(xs->xs_cdb);
	printf("\n");
	// Goes through the hook and not straight to scsipi_print_sense_data_real, so a replacement of
	// that pointer alone also takes effect here.
	scsipi_print_sense_data(xs->xs_sensebuf, verbosity);
	return 1;
}

namespace {
// The hooks as they were before installation, normally the stubs. Both saved pointers are null
// until the first install, and they are to be used only while scsi_verbose_loaded is set.
int (*saved_print_sense)(struct scsipi_xfer *, int);
void (*saved_print_sense_data)(const uint8_t *, int);
}

// Installs the decoder for command 0 and removes it for command 1; the second argument is ignored.
// Removal puts the earlier hooks back, and when those are the stubs, the next report through them
// installs the decoder again, so removal is not lasting.
int
scsiverbose_modcmd(int cmd, void *)
{
	switch (cmd) {
	case 0:
		// The old pointers must be saved before they are overwritten below. Install is meant to
		// run while the flag is 0, as scsipi_load_verbose ensures, because only then do the hooks
		// still hold the earlier functions.
		saved_print_sense = scsipi_print_sense;
		saved_print_sense_data = scsipi_print_sense_data;
		scsipi_print_sense = scsipi_print_sense_real;
		scsipi_print_sense_data = scsipi_print_sense_data_real;
		// The stubs take this flag as proof that the hooks have been switched and then call
		// through them, so it is set only after both pointers are in place.
		scsi_verbose_loaded = 1;
		return 0;
	case 1:
		// Removing a decoder that is not installed succeeds and changes nothing. Without this
		// test, a removal before any install would copy the null saved pointers into the hooks,
		// and the next report would call through null.
		if (!scsi_verbose_loaded)
			return 0;
		scsipi_print_sense = saved_print_sense;
		scsipi_print_sense_data = saved_print_sense_data;
		scsi_verbose_loaded = 0;
		return 0;
	default:
		return ENOTTY;
	}
}
