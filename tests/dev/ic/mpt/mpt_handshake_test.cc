// The doorbell handshake, the resets and the hardware initialisation on
// the IOC model, and the printers of codes and the doorbell.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "dev/ic/mptvar.h"
#include "tests/dev/ic/mpt/mpt_env.h"
#include "tests/runner/ktest.h"

namespace {

struct mpt_softc sc;

int64_t
get(int what)
{
	return mpt_env_hook("mpt.get", what);
}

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
	KT_EXPECT_EQ(f.MsgLength, 15);
	KT_EXPECT_EQ(f.GlobalCredits, 64);
	KT_EXPECT_EQ(f.RequestFrameSize, 32);
	KT_EXPECT_EQ(f.FWVersion, 0x01032000u);
	// One word more than the buffer: the excess is dropped, the next
	// handshake starts from a clean doorbell.
	mpt_env_hook("mpt.fault", 5);
	uint8_t small[24];
	memset(small, 0xee, sizeof(small));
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
		KT_EXPECT_EQ(facts(&sc, &f, sizeof(f)), c.want);
		KT_EXPECT_EQ(mpt_env_console_has("handshake aborted due to invalid doorbell state"),
		    c.want == EBUSY);
	}
}

KTEST(mpt_handshake, an_empty_message_sends_only_the_start_word)
{
	mpt_env_softc(&sc);
	const int64_t before = get(6);
	KT_EXPECT_EQ(mpt_send_handshake_cmd(&sc, 0, nullptr), 0);
	KT_EXPECT_EQ(get(6), before + 1);
	KT_EXPECT_EQ(get(15), 0);
}

KTEST(mpt_handshake, resets_soft_then_hard)
{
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
	KT_EXPECT_STREQ(mpt_ioc_diag(0x85), "(0x00000085)DWE Reset DME ");
	KT_EXPECT_STREQ(mpt_req_state(3), "On Chip");
	KT_EXPECT_STREQ(mpt_req_state(4), "Unknown");
	mpt_env_console_start();
	mpt_print_db(0x24000000);
	KT_EXPECT_STREQ(mpt_env_console(), "mpt mailbox: (0x24000000) State Running  WhoInit Host Driver\n");
	mpt_env_console_start();
	mpt_print_db(0x37000000);
	KT_EXPECT_STREQ(mpt_env_console(), "mpt mailbox: (0x37000000) State Unknown  WhoInit Unknown\n");
}
