// The doorbell handshake, the resets and the hardware initialisation on
// the IOC model, and the printers of codes and the doorbell.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "dev/ic/mptvar.h"
#include "tests/dev/ic/mpt/mpt_env.h"
#include "tests/runner/ktest.h"

namespace {

// Drives the driver's doorbell handshake and reset code against the IOC model, then checks the
// text its debug printers write to the captured console. The handshake tests share one adapter
// record, so each begins with mpt_env_softc, which zeroes it and puts a fresh model under it; a
// fault is asked for after that and before the call it is to upset. The printer tests use neither
// adapter nor model: they fill one static frame, restart the console, print, and search the
// captured text. Since that frame is shared too, it is filled anew before each print.
struct mpt_softc sc;

// Reads one number from the model. As the cases below use them, 0 is the IOC's state (1 Ready, 2
// Running), and 2 and 3 come to 1 after a soft and a hard reset.
int64_t
get(int what)
{
	return mpt_env_hook("mpt.get", what);
}

// One whole IOC FACTS exchange: a 12-byte request, zero but for the function in byte 3, then the
// reply into buf, len being in bytes. When the send fails its error is returned at once and buf is
// left unwritten, so a caller may look at buf only after a 0.
int
facts(struct mpt_softc *mpt, void *buf, size_t len)
{
	uint8_t req[12] = {};
	req[3] = MPI_FUNCTION_IOC_FACTS;
	int e = mpt_send_handshake_cmd(mpt, sizeof(req), req);
	return e != 0 ? e : mpt_recv_handshake_reply(mpt, len, buf);
}

} // namespace

KTEST(mpt_handshake, facts_arrive_whole_and_a_longer_reply_is_read_to_its_end)
{
	mpt_env_softc(&sc);
	struct mpt_msg_facts_reply f;
	memset(&f, 0, sizeof(f));
	KT_ASSERT_EQ(facts(&sc, &f, sizeof(f)), 0);
	KT_EXPECT_EQ(f.Function, 0x03);
	// The length counts 32-bit words: 15 x 4 = 60 bytes. FWVersion, checked below, is the last of
	// those words, so it is right only if the whole reply came through.
	KT_EXPECT_EQ(f.MsgLength, 15);
	KT_EXPECT_EQ(f.GlobalCredits, 64);
	KT_EXPECT_EQ(f.RequestFrameSize, 32);
	KT_EXPECT_EQ(f.FWVersion, 0x01032000u);
	// One word more than the buffer: the excess is dropped, the next
	// handshake starts from a clean doorbell.
	mpt_env_hook("mpt.fault", 5);
	uint8_t small[24];
	memset(small, 0xee, sizeof(small));
	// Only 20 of the 24 bytes are offered. Byte 20 must keep its 0xee, which shows that the words
	// read past the end of the buffer were not stored.
	KT_EXPECT_EQ(facts(&sc, small, 20), 0);
	KT_EXPECT_EQ(small[3], 0x03);
	KT_EXPECT_EQ(small[20], 0xee);
	KT_EXPECT_EQ(mpt_read(&sc, MPT_OFFSET_DOORBELL) & MPT_DB_INUSE, 0u);
	KT_EXPECT_EQ(facts(&sc, &f, sizeof(f)), 0);
}

KTEST(mpt_handshake, an_error_status_is_returned_with_the_failure_bit)
{
	mpt_env_softc(&sc);
	uint8_t req[12] = {};
	req[3] = 0x09;	// FW Download: the resident firmware has none
	// The send itself succeeds, as the message is well formed; the refusal comes with the reply,
	// whose IOC status 0x0001 is returned in the low bits beside MPT_FAIL.
	KT_ASSERT_EQ(mpt_send_handshake_cmd(&sc, sizeof(req), req), 0);
	uint8_t reply[20];
	KT_EXPECT_EQ(mpt_recv_handshake_reply(&sc, sizeof(reply), reply), MPT_FAIL | 0x0001);
}

KTEST(mpt_handshake, doorbell_states_that_start_or_refuse_a_handshake)
{
	struct Case {
		int fault;	// "mpt.fault", 0 none
		int want;
	} cases[] = {{0, 0}, {4, 0}, {1, EBUSY}};
	for (const auto &c : cases) {
		mpt_env_softc(&sc);
		if (c.fault)
			mpt_env_hook("mpt.fault", c.fault);
		mpt_env_console_start();
		struct mpt_msg_facts_reply f;
		// In the EBUSY case the send gives up and facts never asks for a reply. The contents of f
		// are not looked at, only the result.
		KT_EXPECT_EQ(facts(&sc, &f, sizeof(f)), c.want);
		KT_EXPECT_EQ(mpt_env_console_has("handshake aborted due to invalid doorbell state"),
		    c.want == EBUSY);
	}
}

KTEST(mpt_handshake, an_empty_message_sends_only_the_start_word)
{
	mpt_env_softc(&sc);
	const int64_t before = get(6);
	// With a length of 0 there is no word to fetch, so a null message pointer is allowed here.
	KT_EXPECT_EQ(mpt_send_handshake_cmd(&sc, 0, nullptr), 0);
	KT_EXPECT_EQ(get(6), before + 1);
	KT_EXPECT_EQ(get(15), 0);
}

KTEST(mpt_handshake, resets_soft_then_hard)
{
	// A soft reset that cannot be done falls back to a hard one, and mpt_reset still returns 0
	// with the IOC Ready. The first row is the plain case, a running IOC that needs no hard reset;
	// in the last the IOC is not running, so the soft reset is turned down without any fault being
	// set.
	struct Case {
		int64_t make;
		int fault;
		const char *msg;	// of the soft reset's failure, or null
		int64_t hard;
	} cases[] = {
		{2, 0, nullptr, 0},
		{2, 1, "soft reset failed: doorbell wedged", 1},
		{2, 2, "soft reset failed: device did not start running", 1},
		{0, 0, "soft reset failed: device not running", 1},
	};
	for (const auto &c : cases) {
		mpt_env_softc(&sc, c.make);
		if (c.fault)
			mpt_env_hook("mpt.fault", c.fault);
		mpt_env_console_start();
		KT_EXPECT_EQ(mpt_reset(&sc), 0);
		KT_EXPECT_EQ(get(0), 1);
		KT_EXPECT_EQ(get(3), c.hard);
		if (c.msg != nullptr)
			KT_EXPECT(mpt_env_console_has(c.msg));
		else
			KT_EXPECT(!mpt_env_console_has("failed"));
	}
}

KTEST(mpt_handshake, hw_init_keeps_a_pci_peer_ioc_and_resets_a_bios_one)
{
	// The low bits of make give the state the IOC is found in, the bits from 4 up who set it up: 2
	// | 3 << 4 is 0x32, Running by a PCI Peer, and 2 | 1 << 4 is 0x12, Running by the BIOS. The
	// peer's IOC must stay Running, since a reset would take it away from the other side.
	struct Case {
		int64_t make;
		int64_t soft;
		int64_t state;
	} cases[] = {
		{0, 0, 1},			// Ready
		{2 | 3 << 4, 0, 2},		// Running, PCI Peer
		{2 | 1 << 4, 1, 1},		// Running, BIOS
	};
	for (const auto &c : cases) {
		mpt_env_softc(&sc, c.make);
		KT_EXPECT_EQ(mpt_hw_init(&sc), 0);
		KT_EXPECT_EQ(get(2), c.soft);
		KT_EXPECT_EQ(get(0), c.state);
	}
}

KTEST(mpt_debug, names_and_the_doorbell)
{
	char want[64];
	snprintf(want, sizeof(want), "Unknown (0x%08x)", 8);
	KT_EXPECT_STREQ(mpt_ioc_function(8), want);
	KT_EXPECT_STREQ(mpt_ioc_function(4), "Config");
	KT_EXPECT_STREQ(mpt_ioc_status(0x8045), "SCSI: Data Underrun");
	KT_EXPECT_STREQ(mpt_ioc_event(8), "Loop State Change");
	// 0x85 has three bits set (0x80, 0x04 and 0x01) and gives three names, each followed by a
	// space, the last one too.
	KT_EXPECT_STREQ(mpt_ioc_diag(0x85), "(0x00000085)DWE Reset DME ");
	KT_EXPECT_STREQ(mpt_req_state(3), "On Chip");
	KT_EXPECT_STREQ(mpt_req_state(4), "Unknown");
	mpt_env_console_start();
	// The top four bits are the state and the low three bits of the next four are WhoInit: 0x24
	// gives state 2, Running, and 4, Host Driver. 0x37 below gives 3 and 7, neither of which has a
	// name.
	mpt_print_db(0x24000000);
	KT_EXPECT_STREQ(mpt_env_console(), "mpt mailbox: (0x24000000) State Running  WhoInit Host Driver\n");
	mpt_env_console_start();
	mpt_print_db(0x37000000);
	KT_EXPECT_STREQ(mpt_env_console(), "mpt mailbox: (0x37000000) State Unknown  WhoInit Unknown\n");
}

namespace {

// A reply frame whose every byte is its own offset, so each field printed
// tells where it was read from.
alignas(8) uint8_t frame[512];

// Offsets wrap at 256, so byte 256 is 0 again; the fields checked all lie below that. Byte 3 is
// overwritten because it selects the printer. A little-endian word at offset 16 therefore reads
// 0x13121110, and the 16-bit ReplyQueueDepth at 24 reads 0x1918, printed as 6424.
void
patterned(uint8_t function)
{
	for (int i = 0; i < (int)sizeof(frame); i++)
		frame[i] = (uint8_t)i;
	frame[3] = function;
}

} // namespace

// Every reply the trace knows, field by field, from a frame whose bytes
// are their offsets; an event's own data from the event's data words.
KTEST(mpt_debug, replies_print_each_field_from_its_own_offset)
{
	// Fields printed in decimal show their offset directly, such as Port 29 for byte 0x1d. The
	// opening lines stop at the @, so what is printed after it is not compared.
	static const struct {
		uint8_t function;
		uint32_t event;
		int data;	// an event's lines after its common ones
		const char *lines[20];
	} cases[] = {
		{MPI_FUNCTION_SCSI_IO_REQUEST, 0, 0, {"SCSI IO Request Reply @ ",
		    "\tIOC Status    Unknown (0x00000f0e)\n", "\tIOCLogInfo    0x13121110\n",
		    "\tMsgLength     0x02\n", "\tMsgFlags      0x07\n", "\tMsgContext    0x0b0a0908\n",
		    "\tBus:          1\n", "\tTargetID      0\n", "\tCDBLength     4\n",
		    "\tSCSI Status:  Unknown (0x0000000c)\n",
		    "\tSCSI State:   (0x0000000d)AutoSense_Valid No_SCSI_Status State_Terminated \n",
		    "\tTransferCnt   0x17161514\n", "\tSenseCnt      0x1b1a1918\n",
		    "\tResponseInfo  0x1f1e1d1c\n"}},
		{MPI_FUNCTION_IOC_INIT, 0, 0, {"IOC Init Reply @ ", "\tWhoInit       No One\n",
		    "\tMaxDevices    0x05\n", "\tMaxBuses     0x06\n"}},
		{MPI_FUNCTION_IOC_FACTS, 0, 0, {"IOC Facts Reply @ ", "\tIOCNumber     6\n",
		    "\tMaxChainDepth 20\n", "\tWhoInit       Unknown\n", "\tBlockSize     22\n",
		    "\tFlags         23\n", "\tReplyQueueDepth 6424\n", "\tReqFrameSize  0x1b1a\n",
		    "\tFW Version    0x3b3a3938\n", "\tProduct ID    0x1f1e\n",
		    "\tCredits       0x2524\n", "\tPorts         38\n", "\tEventState    0x27\n",
		    "\tHostMFA_HA    0x23222120\n", "\tSenseBuf_HA   0x2b2a2928\n",
		    "\tRepFrameSize  0x2d2c\n", "\tMaxDevices    0x2e\n", "\tMaxBuses      0x2f\n",
		    "\tFWImageSize   0x33323130\n"}},
		{MPI_FUNCTION_PORT_ENABLE, 0, 0, {"Port Enable Reply @ ", "\tPort:         6\n"}},
		{MPI_FUNCTION_EVENT_NOTIFICATION, 1, 1, {"\tEvent:        LogData\n",
		    "\tEventContext  0x1b1a1918\n", "\tAckRequired     6\n",
		    "\tEventDataLength 256\n", "\tContinuation    0\n",
		    "\tEvtLogData:   0x1f1e1d1c\n"}},
		{MPI_FUNCTION_EVENT_NOTIFICATION, 3, 2, {"\tEvent:        Unit Attention\n",
		    "\tTargetID:     0x001c\n", "\tBus:          0x001d\n"}},
		{MPI_FUNCTION_EVENT_NOTIFICATION, 4, 1, {"\tEvent:        IOC Bus Reset\n",
		    "\tPort:           29\n"}},
		{MPI_FUNCTION_EVENT_NOTIFICATION, 5, 1, {"\tEvent:        External Bus Reset\n",
		    "\tPort:           29\n"}},
		{MPI_FUNCTION_EVENT_NOTIFICATION, 6, 1, {"\tEvent:        Rescan\n",
		    "\tPort:           29\n"}},
		{MPI_FUNCTION_EVENT_NOTIFICATION, 7, 2, {"\tEvent:        Link Status Change\n",
		    "\tLinkState:    28\n", "\tPort:         33\n"}},
		{MPI_FUNCTION_EVENT_NOTIFICATION, 8, 4, {"\tEvent:        Loop State Change\n",
		    "\tType:         30\n", "\tChar3:      0x1d\n", "\tChar4:      0x1c\n",
		    "\tPort:         33\n"}},
		{MPI_FUNCTION_EVENT_NOTIFICATION, 9, 2, {"\tEvent:        Logout\n",
		    "\tN_PortId:   0x1f1e1d1c\n", "\tPort:         33\n"}},
		{MPI_FUNCTION_EVENT_NOTIFICATION, 10, 0, {"\tEvent:        EventChange\n"}},
	};
	for (const auto &c : cases) {
		patterned(c.function);
		if (c.function == MPI_FUNCTION_IOC_FACTS) {
			frame[21] = 6;	// WhoInit: one past the last name
			frame[20] = 20;
		}
		if (c.function == MPI_FUNCTION_EVENT_NOTIFICATION) {
			// The pattern would give an event number without a name, so the event is set by hand.
			// Its data words keep the pattern and start at byte 28, which is why LogData shows
			// 0x1f1e1d1c.
			auto *r = (struct mpt_event_notify_reply *)frame;
			r->Event = c.event;
			r->EventDataLength = 256;
			// Every flag but the top one is set, and Continuation must still print 0.
			r->MsgFlags = 0x7f;
		}
		mpt_env_console_start();
		mpt_print_reply(frame);
		const char *out = mpt_env_console();
		// Places a case leaves unused are null and skipped. The search finds a line anywhere in
		// the output, so the order of lines is not checked.
		for (const char *l : c.lines)
			if (l != nullptr && strstr(out, l) == nullptr) {
				ktest_fail(__FILE__, __LINE__, l);
				KT_EXPECT_STREQ(out, "");
			}
		// Each event prints only its own data lines.
		if (c.function == MPI_FUNCTION_EVENT_NOTIFICATION) {
			// Finding the expected lines would not reveal extra ones, so newlines are counted from
			// the Continuation line on: one for that line and one for each data line, 1 + 2 = 3
			// for Link Status Change. If the line is missing the count is 0, which matches no
			// case.
			int lines = 0;
			for (const char *p = strstr(out, "\tContinuation"); p != nullptr && *p; p++)
				lines += *p == '\n';
			KT_EXPECT_EQ(lines, 1 + c.data);
		}
	}
	// Who set the chip up, by the last name and one past it.
	static const struct {
		uint8_t who;
		const char *line;
	} whos[] = {{4, "\tWhoInit       Host Driver\n"}, {5, "\tWhoInit       Manufacturing\n"},
		{6, "\tWhoInit       Unknown\n"}, {0xff, "\tWhoInit       Unknown\n"}};
	for (const auto &w : whos) {
		patterned(MPI_FUNCTION_IOC_INIT);
		// WhoInit is byte 0 of an IOC INIT reply, but byte 21 of IOC FACTS.
		frame[0] = w.who;
		mpt_env_console_start();
		mpt_print_reply(frame);
		KT_EXPECT(mpt_env_console_has(w.line));
	}
	// The continuation flag is the top bit of the flags.
	patterned(MPI_FUNCTION_EVENT_NOTIFICATION);
	frame[7] = 0x80;
	mpt_env_console_start();
	mpt_print_reply(frame);
	KT_EXPECT(mpt_env_console_has("\tContinuation    128\n"));
}

namespace {

// Writes element i of the list, which starts at byte 48 behind the request's fixed fields: first
// the flags and length word, then the address. At 8 bytes each, i may be at most 57 in the
// 512-byte frame; the largest used below is 53, ending at byte 480.
void
sge(int i, uint32_t w0, uint32_t w1)
{
	memcpy(frame + 48 + 8 * i, &w0, 4);
	memcpy(frame + 48 + 8 * i + 4, &w1, 4);
}

} // namespace

// A SCSI I/O request: its header and fields, the direction and queue
// attribute its control word gives, and its scatter/gather list up to the
// element marked last, or up to the list's room in the frame.
KTEST(mpt_debug, a_scsi_request_prints_its_control_word_and_list)
{
	// Direction is in bits 24 and 25, the queue attribute in bits 8 to 10. The row 0x04000400 sets
	// bit 26, outside the direction, so it still counts as no data transfer, with attribute 4. The
	// last row fills the low byte, which belongs to neither.
	static const struct {
		uint32_t control;
		const char *words;
	} controls[] = {
		{0x00000000, " NODATATRANSFER  SIMPLEQ \n"},
		{0x01000100, " WRITE  HEADOFQ \n"},
		{0x02000200, " READ  ORDEREDQ \n"},
		{0x03000300, " Invalid DIR!  Unknown attribute! \n"},
		{0x04000400, " NODATATRANSFER  ACAQ \n"},
		{0x01000500, " WRITE  UNTAGGED \n"},
		{0x02000600, " READ  Unknown attribute! \n"},
		{0x02000700, " READ  NO_DISCONNECT \n"},
		{0x020000ff, " READ  SIMPLEQ \n"},
	};
	for (const auto &c : controls) {
		memset(frame, 0, sizeof(frame));
		auto *r = (struct mpt_scsi_io_request *)frame;
		r->TargetID = 5;
		r->Bus = 1;
		r->ChainOffset = 0x0c;
		r->Function = MPI_FUNCTION_SCSI_IO_REQUEST;
		r->CDBLength = 6;
		r->SenseBufferLength = 32;
		r->MsgFlags = 0x11;
		r->MsgContext = 0x00abcdef;
		r->LUN[1] = 3;
		r->Control = c.control;
		// All 16 bytes are filled but CDBLength is 6, so the dump must end after a5.
		for (int i = 0; i < 16; i++)
			r->CDB[i] = (uint8_t)(0xa0 + i);
		r->DataLength = 0x2000;
		r->SenseBufferLowAddr = 0x12345678;
		// Bits 28 and 29 of the first word give the element's type: 1 simple, 3 chain, 0 the one
		// printed as TE32. A chain element does not end the walk, which goes on to the next
		// element in the frame. In 0xd1000010 the flags 0xd1 are 0x80 last element, 0x40 end of
		// buffer, 0x10 simple and 0x01 end of list.
		sge(0, 0x14000200, 0x1000);
		sge(1, 0x30050040, 0x2000);
		sge(2, 0x00000000, 0x2800);
		sge(3, 0xd1000010, 0x3000);
		sge(4, 0x10000010, 0x4000);
		mpt_env_console_start();
		mpt_print_request(frame);
		const char *out = mpt_env_console();
		char control[40];
		snprintf(control, sizeof(control), "\tControl           0x%08x %s", c.control, c.words);
		static const char *const lines[] = {"SCSI IO Request @ ", "\tChain Offset  0x0c\n",
			"\tMsgFlags      0x11\n", "\tMsgContext    0x00abcdef\n",
			"\tBus:                1\n", "\tTargetID            5\n",
			"\tSenseBufferLength   32\n", "\tLUN:              0x3\n",
			"\tDataLength\t0x00002000\n", "\tSenseBufAddr\t0x12345678\n",
			"\tCDB[0:6]\ta0 a1 a2 a3 a4 a5 \n",
			": Addr=0x1000 FlagsLength=0x14000200\n \t HOST_TO_IOC\n",
			": Addr=0x2000 NxtChnO=0x5 Flgs=0x30 Len=0x40\n", "\tTE32 @ ",
			": Addr=0x3000 FlagsLength=0xd1000010\n \t LAST_ELEMENT END_OF_BUFFER END_OF_LIST\n"};
		KT_EXPECT(strstr(out, control) != nullptr);
		for (const char *l : lines)
			if (strstr(out, l) == nullptr)
				ktest_fail(__FILE__, __LINE__, l);
		// Element 4 is a valid simple one; only the marks on element 3 keep it from being printed.
		KT_EXPECT(strstr(out, "Addr=0x4000") == nullptr);
	}
	// A list with no end: the 49 elements a frame's list has room for, no more;
	// a CDB longer than 16 bytes shows its first 16.
	memset(frame, 0, sizeof(frame));
	auto *r = (struct mpt_scsi_io_request *)frame;
	r->Function = MPI_FUNCTION_SCSI_IO_REQUEST;
	r->CDBLength = 17;
	for (int i = 0; i < 16; i++)
		r->CDB[i] = (uint8_t)i;
	// Flags 0x18 are a simple element with a local address and no end mark. Five more elements
	// than the limit of 49 are written, so running past it would show: element 48 has address
	// 0x10030 and is the last allowed, 49 has 0x10031.
	for (int i = 0; i < 54; i++)
		sge(i, 0x18000000 | (uint32_t)i, 0x10000 + (uint32_t)i);
	mpt_env_console_start();
	mpt_print_request(frame);
	const char *out = mpt_env_console();
	KT_EXPECT(strstr(out, "\tCDB[0:17]\t00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n") !=
	    nullptr);
	int n = 0;
	// Moving p one character past each match makes the next search start behind it; without that
	// the loop would find the same element for ever.
	for (const char *p = out; (p = strstr(p, "SE32 ")) != nullptr; p++)
		n++;
	KT_EXPECT_EQ(n, 49);
	KT_EXPECT(strstr(out, "Addr=0x10030 FlagsLength=0x18000030\n \t LOCAL_ADDRESS\n") != nullptr);
	KT_EXPECT(strstr(out, "Addr=0x10031 ") == nullptr);
	// Any other function prints its header alone.
	memset(frame, 0, sizeof(frame));
	frame[2] = 0x21;
	frame[3] = MPI_FUNCTION_CONFIG;
	frame[7] = 0x42;
	// The context is little-endian in bytes 8 to 11: 0x78 in the lowest and 0x12 in the highest
	// read as 0x12000078.
	frame[8] = 0x78;
	frame[11] = 0x12;
	mpt_env_console_start();
	mpt_print_request(frame);
	out = mpt_env_console();
	// Equality with out means the text begins with the function's name, not merely contains it.
	KT_EXPECT(strstr(out, "Config @ ") == out);
	KT_EXPECT(strstr(out, "\n\tChain Offset  0x21\n\tMsgFlags      0x42\n\tMsgContext    0x12000078\n") !=
	    nullptr);
	KT_EXPECT(strstr(out, "Bus") == nullptr);
}
