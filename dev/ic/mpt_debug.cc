// Fusion-MPT codes by name and frames field by field, for the driver's
// error messages and traces.

#include "sys/types.h"
#include "sys/systm.h"
#include "dev/ic/mptvar.h"

namespace {

// Turns Fusion-MPT codes into text and prints message frames one field per line. Tables that end
// in a -1 entry feed two helpers: one finds the single name for a code, the other joins the names
// of the bits set in a mask. The frame printers read the function code from the frame, print a
// common header, then add the fields that belong to that function. Numbers without a table entry
// come back formatted in static buffers, so a returned string holds only until the next call of
// the same function.
struct code_name {
	int	code;
	const char *name;
};

// Searched in order by lookup(), so gaps are allowed: 0x08 has no entry and prints as "Unknown
// (0x00000008)". The -1 entry must stay last, since it is what stops the search.
const struct code_name IOC_Func[] = {
	{0x00, "SCSI IO Request"}, {0x01, "SCSI Task Management"}, {0x02, "IOC Init"},
	{0x03, "IOC Facts"}, {0x04, "Config"}, {0x05, "Port Facts"}, {0x06, "Port Enable"},
	{0x07, "Event Notification"}, {0x09, "FW Download"}, {0x0A, "SCSI Target Command Buffer"},
	{0x0B, "Target Assist"}, {0x0C, "Target Status Send"}, {0x0D, "Target Mode Abort"},
	{0x0E, "FC: Link Service Buffers"}, {0x0F, "FC: Link Service Response"},
	{0x10, "FC: Send Extended Link Service"}, {0x11, "FC: Abort"}, {0x20, "LAN Send"},
	{0x21, "LAN Receive"}, {0x22, "LAN Reset"}, {-1, nullptr},
};

// Holds codes already reduced by MPI_IOCSTATUS_MASK. Order has no effect on the result, which is
// why 0x6A can stand before 0x66.
const struct code_name IOC_Status[] = {
	{0x00, "Success"}, {0x01, "IOC: Invalid Function"}, {0x02, "IOC: Busy"},
	{0x03, "IOC: Invalid SGL"}, {0x04, "IOC: Internal Error"}, {0x05, "IOC: Reserved"},
	{0x06, "IOC: Insufficient Resources"}, {0x07, "IOC: Invalid Field"},
	{0x08, "IOC: Invalid State"}, {0x20, "Invalid Action"}, {0x21, "Invalid Type"},
	{0x22, "Invalid Page"}, {0x23, "Invalid Data"}, {0x24, "No Defaults"},
	{0x25, "Can't Commit"}, {0x40, "SCSI: Recoverd Error"}, {0x41, "SCSI: Invalid Bus"},
	{0x42, "SCSI: Invalid Target ID"}, {0x43, "SCSI: Device Not There"},
	{0x44, "SCSI: Data Overrun"}, {0x45, "SCSI: Data Underrun"}, {0x46, "SCSI: Data Error"},
	{0x47, "SCSI: Protocol Error"}, {0x48, "SCSI: Task Terminated"},
	{0x49, "SCSI: Residual Mismatch"}, {0x4A, "SCSI: Task Management Failed"},
	{0x4B, "SCSI: IOC Bus Reset"}, {0x4C, "SCSI: External Bus Reset"},
	{0x60, "SCSI Target: Priority I/O"}, {0x61, "SCSI Target: Invalid Port"},
	{0x62, "SCSI Target: Invalid IOC Index"}, {0x63, "SCSI Target: Aborted"},
	{0x64, "SCSI Target: No Connection (Retryable)"}, {0x65, "SCSI Target: No Connection"},
	{0x6A, "SCSI Target: Transfer Count Mismatch"}, {0x66, "FC: Aborted"},
	{0x67, "FC: Receive ID Invalid"}, {0x68, "FC: Receive DID Invalid"},
	{0x69, "FC: Node Logged Out"}, {0x80, "LAN: Device Not Found"},
	{0x81, "LAN: Device Not Failure"}, {0x82, "LAN: Transmit Error"},
	{0x83, "LAN: Transmit Aborted"}, {0x84, "LAN: Receive Error"},
	{0x85, "LAN: Receive Aborted"}, {0x86, "LAN: Partial Packet"}, {0x87, "LAN: Canceled"},
	{-1, nullptr},
};

const struct code_name IOC_Event[] = {
	{0, "None"}, {1, "LogData"}, {2, "State Change"}, {3, "Unit Attention"},
	{4, "IOC Bus Reset"}, {5, "External Bus Reset"}, {6, "Rescan"},
	{7, "Link Status Change"}, {8, "Loop State Change"}, {9, "Logout"}, {10, "EventChange"},
	{-1, nullptr},
};

const struct code_name IOC_SCSIStatus[] = {
	{0x00, "OK"}, {0x02, "Check Condition"}, {0x08, "Busy"}, {0x10, "Intermidiate Condition"},
	{0x18, "Reservation Conflict"}, {0x28, "Queue Full"}, {-1, nullptr},
};

// Bit masks rather than codes: use this with bits(), not lookup(), because several can be set at
// once.
const struct code_name IOC_SCSIState[] = {
	{0x01, "AutoSense_Valid"}, {0x02, "AutoSense_Failed"}, {0x04, "No_SCSI_Status"},
	{0x08, "State_Terminated"}, {0x10, "Repsonse_Info_Valid"}, {0x20, "Queue Tag Rejected"},
	{-1, nullptr},
};

// Also bit masks. Table order sets the order in which the names are printed.
const struct code_name IOC_Diag[] = {
	{0x80, "DWE"}, {0x40, "FLASH_Bad"}, {0x08, "TTLI"}, {0x04, "Reset"}, {0x02, "DisARM"},
	{0x01, "DME"}, {-1, nullptr},
};

// Indexed directly by value; whoinit() hard-codes the length 6, so change both together.
const char *const whoinit_names[] = {"No One", "BIOS", "ROM BIOS", "PCI Peer", "Host Driver",
	"Manufacturing"};
// Indexed by request state; the bound of 4 in mpt_req_state() must match the number of names.
const char *const req_state_names[] = {"Free", "In Progress", "Timeout", "On Chip"};

// Returns the table's own string on a match and writes to buf only on a miss. The caller must
// therefore keep buf alive as long as the result is used. A code of -1 can't be matched, as it
// ends the table.
const char *
lookup(const struct code_name *t, int code, char *buf, size_t len)
{
	for (; t->code != -1; t++)
		if (t->code == code)
			return t->name;
	snprintf(buf, len, "Unknown (0x%08x)", code);
	return buf;
}

// Writes the raw value first, then each matching name followed by a space. With IOC_Diag, 0x05
// gives "(0x00000005)Reset DME ". Bits without a name show only in the hex value.
const char *
bits(const struct code_name *t, uint32_t v, char *buf, size_t len)
{
	size_t n = (size_t)snprintf(buf, len, "(0x%08x)", v);
	// snprintf returns the length it wanted to write, so n can pass len when the text is cut
	// short. Testing n < len before each append keeps buf + n inside the buffer and stops len - n
	// from wrapping round.
	for (; t->code != -1 && n < len; t++)
		if (v & (uint32_t)t->code)
			n += (size_t)snprintf(buf + n, len - n, "%s ", t->name);
	return buf;
}

const char *
scsi_status(int code)
{
	// Separate from the buffer in scsi_state(), so one result of each can be held at the same
	// time, but not two from this function.
	static char buf[64];
	return lookup(IOC_SCSIStatus, code, buf, sizeof(buf));
}

const char *
scsi_state(uint32_t v)
{
	static char buf[128];
	return bits(IOC_SCSIState, v, buf, sizeof(buf));
}

void
print_request_hdr(const uint8_t *f)
{
	uint32_t ctx;
	// The context is bytes 8 to 11 of the frame, shown in host byte order. Copying it avoids any
	// need for f to be aligned.
	memcpy(&ctx, f + 8, 4);
	printf("%s @ %p\n", mpt_ioc_function(f[3]), (const void *)f);
	printf("\tChain Offset  0x%02x\n", f[2]);
	printf("\tMsgFlags      0x%02x\n", f[7]);
	printf("\tMsgContext    0x%08x\n", ctx);
}

// Expects the header at the very start of the reply; mpt_print_reply() calls this before it prints
// fields specific to the function.
void
print_reply_hdr(const struct mpt_reply_header *h)
{
	printf("%s Reply @ %p\n", mpt_ioc_function(h->Function), (const void *)h);
	printf("\tIOC Status    %s\n", mpt_ioc_status(h->IOCStatus));
	printf("\tIOCLogInfo    0x%08x\n", h->IOCLogInfo);
	printf("\tMsgLength     0x%02x\n", h->MsgLength);
	printf("\tMsgFlags      0x%02x\n", h->MsgFlags);
	printf("\tMsgContext    0x%08x\n", h->MsgContext);
}

const char *
whoinit(uint32_t w)
{
	// The argument is unsigned, so this one test covers every value outside the array.
	return w < 6 ? whoinit_names[w] : "Unknown";
}

} // namespace

const char *
mpt_ioc_function(int code)
{
	static char buf[64];
	return lookup(IOC_Func, code, buf, sizeof(buf));
}

const char *
mpt_ioc_status(int code)
{
	static char buf[64];
	// The mask is applied before the search, since extra bits would stop a known status from
	// matching. An unknown status is therefore shown in its masked form, not as received.
	return lookup(IOC_Status, code & MPI_IOCSTATUS_MASK, buf, sizeof(buf));
}

const char *
mpt_ioc_event(int code)
{
	static char buf[64];
	return lookup(IOC_Event, code, buf, sizeof(buf));
}

const char *
mpt_ioc_diag(uint32_t v)
{
	static char buf[128];
	return bits(IOC_Diag, v, buf, sizeof(buf));
}

const char *
mpt_req_state(uint32_t st)
{
	return st < 4 ? req_state_names[st] : "Unknown";
}

// Takes a doorbell value already read by the caller and decodes it without touching the hardware.
// The raw value is printed too, so an unknown state can still be identified.
void
mpt_print_db(uint32_t db)
{
	const char *st;
	switch (MPT_DB_STATE(db)) {
	case MPT_DB_STATE_RESET:
		st = "Reset";
		break;
	case MPT_DB_STATE_READY:
		st = "Ready";
		break;
	case MPT_DB_STATE_RUNNING:
		st = "Running";
		break;
	case MPT_DB_STATE_FAULT:
		st = "Fault";
		break;
	default:
		st = "Unknown";
		break;
	}
	printf("mpt mailbox: (0x%x) State %s  WhoInit %s\n", db, st, whoinit(MPT_DB_WHOINIT(db)));
}

void
mpt_print_request(void *frame)
{
	const uint8_t *f = (const uint8_t *)frame;
	// Byte 3 is the function code, the same byte print_request_hdr() names. SCSI IO requests get
	// the full dump, which reads at least 60 bytes; others get the header alone.
	if (f[3] == MPI_FUNCTION_SCSI_IO_REQUEST)
		mpt_print_scsi_io_request(frame);
	else
		print_request_hdr(f);
}

void
mpt_print_reply(void *frame)
{
	const struct mpt_reply_header *h = (const struct mpt_reply_header *)frame;
	const uint8_t *b = (const uint8_t *)frame;
	print_reply_hdr(h);
	// Functions without a case here print nothing beyond the common header.
	switch (h->Function) {
	case MPI_FUNCTION_SCSI_IO_REQUEST: {
		const struct mpt_scsi_io_reply *r = (const struct mpt_scsi_io_reply *)frame;
		printf("\tBus:          %d\n", r->Bus);
		printf("\tTargetID      %d\n", r->TargetID);
		printf("\tCDBLength     %d\n", r->CDBLength);
		printf("\tSCSI Status:  %s\n", scsi_status(r->SCSIStatus));
		printf("\tSCSI State:   %s\n", scsi_state(r->SCSIState));
		printf("\tTransferCnt   0x%04x\n", r->TransferCount);
		printf("\tSenseCnt      0x%04x\n", r->SenseCount);
		printf("\tResponseInfo  0x%08x\n", r->ResponseInfo);
		break;
	}
	case MPI_FUNCTION_IOC_INIT:
		// Read by byte offset from the start of the frame, not through a reply structure.
		printf("\tWhoInit       %s\n", whoinit(b[0]));
		printf("\tMaxDevices    0x%02x\n", b[5]);
		printf("\tMaxBuses     0x%02x\n", b[6]);
		break;
	case MPI_FUNCTION_IOC_FACTS: {
		const struct mpt_msg_facts_reply *r = (const struct mpt_msg_facts_reply *)frame;
		printf("\tIOCNumber     %d\n", r->IOCNumber);
		printf("\tMaxChainDepth %d\n", r->MaxChainDepth);
		printf("\tWhoInit       %s\n", whoinit(r->WhoInit));
		printf("\tBlockSize     %d\n", r->BlockSize);
		printf("\tFlags         %d\n", r->Flags);
		printf("\tReplyQueueDepth %d\n", r->ReplyQueueDepth);
		printf("\tReqFrameSize  0x%04x\n", r->RequestFrameSize);
		printf("\tFW Version    0x%08x\n", r->FWVersion);
		printf("\tProduct ID    0x%04x\n", r->ProductID);
		printf("\tCredits       0x%04x\n", r->GlobalCredits);
		printf("\tPorts         %d\n", r->NumberOfPorts);
		printf("\tEventState    0x%02x\n", r->EventState);
		printf("\tHostMFA_HA    0x%08x\n", r->CurrentHostMfaHighAddr);
		printf("\tSenseBuf_HA   0x%08x\n", r->CurrentSenseBufferHighAddr);
		printf("\tRepFrameSize  0x%04x\n", r->CurReplyFrameSize);
		printf("\tMaxDevices    0x%02x\n", r->MaxDevices);
		printf("\tMaxBuses      0x%02x\n", r->MaxBuses);
		printf("\tFWImageSize   0x%04x\n", r->FWImageSize);
		break;
	}
	case MPI_FUNCTION_PORT_ENABLE:
		printf("\tPort:         %d\n", b[6]);
		break;
	case MPI_FUNCTION_EVENT_NOTIFICATION: {
		const struct mpt_event_notify_reply *r = (const struct mpt_event_notify_reply *)frame;
		// Event data starts at byte 28, and d indexes it by byte. For a link status change, d[5]
		// is therefore byte 33 of the frame.
		const uint8_t *d = b + 28;
		printf("\tEvent:        %s\n", mpt_ioc_event((int)r->Event));
		printf("\tEventContext  0x%04x\n", r->EventContext);
		printf("\tAckRequired     %d\n", r->AckRequired);
		printf("\tEventDataLength %d\n", r->EventDataLength);
		// The bit is not shifted down, so it shows as 128 when set and 0 when clear.
		printf("\tContinuation    %d\n", r->MsgFlags & 0x80);
		// Events not listed, such as 2 (State Change), print only the common event fields above.
		switch (r->Event) {
		case 1:
			printf("\tEvtLogData:   0x%04x\n", r->Data[0]);
			break;
		case 3:
			printf("\tTargetID:     0x%04x\n", d[0]);
			printf("\tBus:          0x%04x\n", d[1]);
			break;
		case 4:
		case 5:
		case 6:
			printf("\tPort:           %d\n", d[1]);
			break;
		case 7:
			printf("\tLinkState:    %d\n", d[0]);
			printf("\tPort:         %d\n", d[5]);
			break;
		case 8:
			printf("\tType:         %d\n", d[2]);
			printf("\tChar3:      0x%02x\n", d[1]);
			printf("\tChar4:      0x%02x\n", d[0]);
			printf("\tPort:         %d\n", d[5]);
			break;
		case 9:
			printf("\tN_PortId:   0x%04x\n", r->Data[0]);
			printf("\tPort:         %d\n", d[5]);
			break;
		}
		break;
	}
	}
}

void
mpt_print_scsi_io_request(void *frame)
{
	uint8_t f[60];
	// The fixed fields are decoded from a local copy, so frame must have 60 readable bytes. The
	// scatter/gather list further down is read from the original frame, because it can run past
	// this copy.
	memcpy(f, frame, sizeof(f));
	const struct mpt_scsi_io_request *r = (const struct mpt_scsi_io_request *)f;
	print_request_hdr(f);
	printf("\tBus:                %d\n", r->Bus);
	printf("\tTargetID            %d\n", r->TargetID);
	printf("\tSenseBufferLength   %d\n", r->SenseBufferLength);
	printf("\tLUN:              0x%0x\n", r->LUN[1]);
	printf("\tControl           0x%08x ", r->Control);
	static const char *const dirs[] = {" NODATATRANSFER ", " WRITE ", " READ ", " Invalid DIR! "};
	// Bits 24 and 25 give the direction; masking with 3 keeps the index within the four names.
	// Control 0x02000100 gives 2, " READ ".
	printf("%s", dirs[(r->Control >> 24) & 3]);
	// Bits 8 to 10 give the queue attribute. Control 0x02000100 gives 1, " HEADOFQ "; 3 and 6 fall
	// to the default.
	switch ((r->Control >> 8) & 7) {
	case 0:
		printf(" SIMPLEQ ");
		break;
	case 1:
		printf(" HEADOFQ ");
		break;
	case 2:
		printf(" ORDEREDQ ");
		break;
	case 4:
		printf(" ACAQ ");
		break;
	case 5:
		printf(" UNTAGGED ");
		break;
	case 7:
		printf(" NO_DISCONNECT ");
		break;
	default:
		printf(" Unknown attribute! ");
		break;
	}
	printf("\n");
	printf("\tDataLength\t0x%08x\n", r->DataLength);
	printf("\tSenseBufAddr\t0x%08x\n", r->SenseBufferLowAddr);
	printf("\tCDB[0:%d]\t", r->CDBLength);
	// CDBLength comes from the frame, so the loop also stops at 16 bytes even if the length
	// printed above is larger.
	for (int i = 0; i < r->CDBLength && i < 16; i++)
		printf("%02x ", r->CDB[i]);
	printf("\n");
	// The list in the frame itself; chain segments are not followed.
	const uint8_t *base = (const uint8_t *)frame;
	// Elements are 8 bytes each, starting at byte 48. An element is read only if it ends at or
	// before MPT_SENSE_OFFSET, so a list with no end marker still stops there or at MPT_SGL_MAX.
	for (int i = 0; i < MPT_SGL_MAX && 48 + 8 * i + 8 <= (int)MPT_SENSE_OFFSET; i++) {
		const uint8_t *e = base + 48 + 8 * i;
		uint32_t w0, w1;
		memcpy(&w0, e, 4);
		memcpy(&w1, e + 4, 4);
		// The top byte of the first word holds the flags. With w0 = 0xD1000200 the flags are 0xD1,
		// which names LAST_ELEMENT, END_OF_BUFFER and END_OF_LIST.
		const uint32_t flags = w0 >> 24;
		printf("\t");
		switch (flags & MPI_SGE_FLAGS_TYPE_MASK) {
		case MPI_SGE_FLAGS_TRANSACTION:
			printf("TE32 @ %p\n", (const void *)e);
			break;
		case MPI_SGE_FLAGS_CHAIN:
			// A chain element splits its first word further: 0x30080010 gives next chain offset
			// 0x8, flags 0x30 and length 0x10.
			printf("CE32 %p: Addr=0x%0x NxtChnO=0x%x Flgs=0x%x Len=0x%0x\n", (const void *)e, w1,
			    (w0 >> 16) & 0xff, flags, w0 & 0xffff);
			break;
		default:
			// Other element types also reach this default, so the type is checked again before the
			// address is printed; their flag names are still listed.
			if ((flags & MPI_SGE_FLAGS_TYPE_MASK) == MPI_SGE_FLAGS_SIMPLE)
				printf("SE32 %p: Addr=0x%0x FlagsLength=0x%0x\n ", (const void *)e, w1, w0);
			if (flags != 0) {
				printf("\t");
				static const struct code_name names[] = {
					{0x08, "LOCAL_ADDRESS"}, {0x04, "HOST_TO_IOC"}, {0x02, "64_BIT_ADDRESSING"},
					{0x80, "LAST_ELEMENT"}, {0x40, "END_OF_BUFFER"}, {0x01, "END_OF_LIST"},
				};
				for (const auto &n : names)
					if (flags & (uint32_t)n.code)
						printf(" %s", n.name);
			}
			printf("\n");
			break;
		}
		// Must stay outside the switch, where break leaves the loop. It is tested after printing,
		// so the final element is shown too.
		if (flags & MPI_SGE_FLAGS_END_OF_LIST)
			break;
	}
}
