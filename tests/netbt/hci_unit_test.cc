// HCI units and event processing against a scripted controller: the
// power-up read-out and its failures, command credit, malformed events,
// the supported-commands bitmap by HCI version, the feature masks, and
// events ahead of a flood of ACL data.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/timevar.h"
#include "netbt/hci.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/netbt/bt_env.h"

namespace {

int
enable(struct btctl *ctl)
{
	mutex_enter(bt_lock);
	const int error = hci_enable(ctl->unit);
	mutex_exit(bt_lock);
	return error;
}

void
send(struct btctl *ctl, uint16_t op)
{
	mutex_enter(bt_lock);
	KT_EXPECT_EQ(hci_send_cmd(ctl->unit, op, nullptr, 0), 0);
	mutex_exit(bt_lock);
}

void
status(struct btctl *ctl, uint8_t credit)
{
	const uint8_t st[4] = {0, credit, 0, 0};
	bt_event(ctl, HCI_EVENT_COMMAND_STATUS, st, 4);
	bt_settle(ctl);
}

} // namespace

KTEST(hci_unit, power_up_reads_address_buffers_features_and_commands)
{
	bt_boot();
	struct btctl *ctl = btctl_attach(1);
	const int error = btctl_up(ctl);
	KT_EXPECT_EQ(error, 0);
	KT_EXPECT_EQ(ctl->nops, 6);
	KT_ASSERT(error == 0);
	struct hci_unit *unit = ctl->unit;
	KT_EXPECT_EQ(unit->hci_flags & (UNIT_UP | UNIT_RUNNING | UNIT_INIT), UNIT_UP | UNIT_RUNNING);
	const uint16_t want[] = {HCI_CMD_RESET, HCI_CMD_READ_BDADDR, HCI_CMD_READ_BUFFER_SIZE,
	    HCI_CMD_READ_LOCAL_FEATURES, HCI_CMD_READ_LOCAL_VER, HCI_CMD_READ_LOCAL_COMMANDS};
	KT_ASSERT(ctl->nops == (int)__arraycount(want));
	for (int i = 0; i < ctl->nops; i++)
		KT_EXPECT_EQ(ctl->ops[i], want[i]);
	KT_EXPECT(bdaddr_same(&unit->hci_bdaddr, &ctl->bdaddr));
	KT_EXPECT_EQ(unit->hci_max_acl_size, 310);
	KT_EXPECT_EQ(unit->hci_num_acl_pkts, 8);
	KT_EXPECT_EQ(unit->hci_max_sco_size, 64);
	KT_EXPECT_EQ(unit->hci_num_sco_pkts, 4);
	KT_EXPECT_EQ(ctl->enabled, 1);
	KT_EXPECT(hci_unit_lookup(&ctl->bdaddr) == unit);
}

// Without the no-op Command Status the reset never leaves; with it, it does.
KTEST(hci_unit, power_up_noop_holds_the_reset_until_credit)
{
	bt_boot();
	for (int noop = 0; noop < 2; noop++) {
		struct btctl *ctl = btctl_attach(noop ? 2 : 1, UNIT_POWER_UP_NOOP);
		ctl->noop_on_enable = noop;
		const int t0 = hardclock_ticks;
		const int error = enable(ctl);
		if (!noop) {
			KT_EXPECT_EQ(error, EWOULDBLOCK);
			KT_EXPECT_EQ(ctl->nops, 0);
			KT_EXPECT(hardclock_ticks - t0 >= 5 * hz);
			continue;
		}
		KT_EXPECT_EQ(error, 0);
		KT_ASSERT(ctl->nops > 0);
		KT_EXPECT_EQ(ctl->ops[0], HCI_CMD_RESET);
		KT_EXPECT_EQ(ctl->unit->hci_flags & UNIT_INIT, 0);
	}
}

KTEST(hci_unit, no_reset_answer_fails_enable_after_five_seconds)
{
	bt_boot();
	struct btctl *ctl = btctl_attach(1);
	ctl->answer_reset = false;
	const int t0 = hardclock_ticks;
	KT_EXPECT_EQ(enable(ctl), EWOULDBLOCK);
	const int waited = hardclock_ticks - t0;
	KT_EXPECT(waited >= 5 * hz && waited < 6 * hz);
	KT_EXPECT_EQ(ctl->nops, 1);
	KT_EXPECT_EQ(ctl->disabled, 1);
	KT_EXPECT_EQ(ctl->unit->hci_flags & UNIT_RUNNING, 0);
	KT_EXPECT(ctl->unit->hci_rxint == nullptr);
	// Input while down is refused.
	const uint8_t st[4] = {0, 1, 0, 0};
	KT_EXPECT(!bt_event(ctl, HCI_EVENT_COMMAND_STATUS, st, 4));
}

// Three credits let three commands out; the fourth waits for the next
// Command Complete and the order holds. An event whose length byte
// disagrees with its size grants nothing.
KTEST(hci_unit, credit_holds_commands_and_malformed_events_grant_nothing)
{
	bt_boot();
	struct btctl *ctl = btctl_attach(1);
	KT_ASSERT(btctl_up(ctl) == 0);
	ctl->answer = false;
	bt_forget_cmds(ctl);
	mutex_enter(bt_lock);
	ctl->unit->hci_num_cmd_pkts = 0;
	mutex_exit(bt_lock);
	status(ctl, 3);
	const uint16_t ops[] = {0x1009, 0x1005, 0x1001, 0x0C14};
	for (uint16_t op : ops)
		send(ctl, op);
	KT_EXPECT_EQ(ctl->nops, 3);
	KT_EXPECT_EQ(ctl->unit->hci_num_cmd_pkts, 0);

	// Length byte 5 over 4 parameter bytes; then 3 over 4.
	const uint8_t bad1[] = {HCI_EVENT_PKT, HCI_EVENT_COMMAND_STATUS, 5, 0, 1, 0, 0};
	const uint8_t bad2[] = {HCI_EVENT_PKT, HCI_EVENT_COMMAND_COMPL, 3, 1, 0x09, 0x10, 0};
	bt_event_raw(ctl, bad1, sizeof(bad1));
	bt_event_raw(ctl, bad2, sizeof(bad2));
	bt_settle(ctl);
	KT_EXPECT_EQ(ctl->nops, 3);

	const uint8_t cc[4] = {1, 0x09, 0x10, 0};
	bt_event(ctl, HCI_EVENT_COMMAND_COMPL, cc, 4);
	bt_settle(ctl);
	KT_ASSERT(ctl->nops == 4);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(ctl->ops[i], ops[i]);

	// A failed command's status alone is enough to be reported.
	bt_console_capture();
	const uint8_t failed[4] = {1, 0x14, 0x0C, 0x12};
	bt_event(ctl, HCI_EVENT_COMMAND_COMPL, failed, 4);
	bt_settle(ctl);
	KT_EXPECT(bt_console_has("CommandComplete opcode (003|0014) failed (status=0x12)"));
}

// Version 1.0b and 1.1 keep the built-in bitmap; 1.2 on asks for the
// controller's own.
KTEST(hci_unit, supported_commands_bitmap_by_hci_version)
{
	bt_boot();
	const struct {
		uint8_t version;
		bool asked;
	} cases[] = {{0, false}, {1, false}, {2, true}, {4, true}};
	int n = 1;
	for (const auto &c : cases) {
		struct btctl *ctl = btctl_attach(n++);
		ctl->version = c.version;
		KT_ASSERT(btctl_up(ctl) == 0);
		bool asked = false;
		for (int i = 0; i < ctl->nops; i++)
			asked |= ctl->ops[i] == HCI_CMD_READ_LOCAL_COMMANDS;
		KT_EXPECT_EQ(asked, c.asked);
		KT_EXPECT_EQ(ctl->unit->hci_cmd_mask[3], c.asked ? 0xFF : 0x01);
		KT_EXPECT_EQ(ctl->unit->hci_cmd_mask[20], c.asked ? 0xFF : 0x00);
		KT_EXPECT_EQ(memcmp(ctl->unit->hci_cmd_mask, hci_cmds_v10, 64) == 0, !c.asked);
	}
}

// The supported-commands answer needs its status and all 64 bitmap bytes:
// one a byte short is passed over for the whole one after it.
KTEST(hci_unit, a_short_supported_commands_answer_is_passed_over)
{
	bt_boot();
	struct btctl *ctl = btctl_attach(1);
	ctl->commands_short_first = true;
	for (int i = 0; i < 64; i++)
		ctl->commands[i] = (uint8_t)(0xA0 + i);
	KT_ASSERT(btctl_up(ctl) == 0);
	bt_settle(ctl);
	KT_EXPECT_EQ(memcmp(ctl->unit->hci_cmd_mask, ctl->commands, 64), 0);
}

// The packet-type, link-policy and SCO masks the feature bits give, and
// the extended pages read up to the maximum before the unit is up.
KTEST(hci_unit, features_give_masks_and_extended_pages)
{
	bt_boot();
	const struct {
		uint8_t f[8];
		uint16_t acl, lmp, sco;
		int pages;
	} cases[] = {
	    {{0, 0, 0, 0, 0, 0, 0, 0}, 0x0018 | 0x1102 | 0x2204 | 0x0300 | 0x3000, 0, 0, 0},
	    {{0xE3, 0x39, 0, 0x86, 0x83, 0x01, 0, 0}, 0xCC18, 0x000F, 0x003F, 0},
	    {{0x01, 0, 0, 0x02, 0, 0, 0, 0x80}, 0x0C18 | 0x2204 | 0x0300 | 0x3000, 0, 0, 3},
	    // Each bit alone, and its neighbours without it.
	    {{0, 0, 0, 0x01, 0, 0, 0, 0}, 0x0018 | 0x1102 | 0x2204 | 0x0300 | 0x3000, 0, 0, 0},
	    {{0, 0, 0, 0x04, 0x7F, 0xFE, 0, 0}, 0x0018 | 0x1102 | 0x0300 | 0x3000, 0, 0x0030, 0},
	    {{0x02, 0, 0, 0xFB, 0, 0, 0, 0}, 0xC018 | 0x2204 | 0x0300 | 0x3000, 0, 0x0008, 0},
	    {{0, 0, 0, 0, 0x80, 0x01, 0, 0}, 0x0018 | 0x1102 | 0x2204, 0, 0, 0},
	    {{0, 0x01, 0, 0, 0, 0, 0, 0}, 0x0018 | 0x1102 | 0x2204 | 0x0300 | 0x3000, 0x0008, 0, 0},
	    {{0x60, 0x19, 0, 0, 0, 0, 0, 0}, 0x0018 | 0x1102 | 0x2204 | 0x0300 | 0x3000, 0x000B,
		0x0003, 0},
	    {{0x80, 0x26, 0, 0x79, 0x04, 0, 0, 0}, 0x0018 | 0x1102 | 0x2204 | 0x0300 | 0x3000,
		0x0004, 0x0004, 0},
	};
	int n = 1;
	for (const auto &c : cases) {
		struct btctl *ctl = btctl_attach(n++);
		memcpy(ctl->features, c.f, 8);
		ctl->ext_max_page = 2;
		ctl->ext_page1[0] = 0x0F;
		KT_ASSERT(btctl_up(ctl) == 0);
		KT_EXPECT_EQ(ctl->unit->hci_acl_mask, c.acl);
		KT_EXPECT_EQ(ctl->unit->hci_packet_type, c.acl);
		KT_EXPECT_EQ(ctl->unit->hci_lmp_mask, c.lmp);
		KT_EXPECT_EQ(ctl->unit->hci_sco_mask, c.sco);
		int pages = 0;
		for (int i = 0; i < ctl->nops; i++)
			pages += ctl->ops[i] == HCI_CMD_READ_LOCAL_EXTENDED_FEATURES;
		KT_EXPECT_EQ(pages, c.pages);
		KT_EXPECT_EQ(ctl->unit->hci_feat1[0], c.pages ? 0x0F : 0);
	}
}

KTEST(hci_unit, connection_complete_for_no_link_disconnects_with_reason_0x13)
{
	bt_boot();
	struct btctl *ctl = btctl_attach(1);
	KT_ASSERT(btctl_up(ctl) == 0);
	bt_forget_cmds(ctl);
	const bdaddr_t peer = bt_addr(0x77);
	uint8_t cc[11] = {0, 0x2A, 0x00};
	memcpy(cc + 3, peer.b, 6);
	cc[9] = HCI_LINK_ACL;
	bt_event(ctl, HCI_EVENT_CON_COMPL, cc, 11);
	bt_settle(ctl);
	uint16_t op;
	uint8_t p[255];
	int len;
	KT_ASSERT(bt_next_cmd(ctl, &op, p, &len));
	KT_EXPECT_EQ(op, HCI_CMD_DISCONNECT);
	KT_EXPECT_EQ(len, 3);
	KT_EXPECT_EQ(p[0], 0x2A);
	KT_EXPECT_EQ(p[1], 0x00);
	KT_EXPECT_EQ(p[2], 0x13);
}

// Ten thousand ACL packets queued ahead of one event: the event is taken
// first, so every frame delivered sees its effect (the clock offset).
KTEST(hci_unit, events_pass_ten_thousand_queued_acl_packets)
{
	bt_boot();
	struct btctl *ctl = btctl_attach(1);
	KT_ASSERT(btctl_up(ctl) == 0);
	const bdaddr_t peer = bt_addr(0x77);
	struct hci_link *hl = bt_open_link(ctl, &peer, 0x0042);
	KT_ASSERT(hl != nullptr);
	hci_aclrxq_max = 20000;
	memset(&bt_upper, 0, sizeof(bt_upper));
	// The soft interrupt waits for the stack's lock while all is queued.
	mutex_enter(bt_lock);
	const uint8_t frame[5] = {1, 0, 0x40, 0x00, 0xAB};
	int queued = 0;
	for (int i = 0; i < 10000; i++)
		queued += bt_acl(ctl, 0x2042, frame, sizeof(frame));
	const uint8_t co[5] = {0, 0x42, 0x00, 0x34, 0x12};
	KT_EXPECT(bt_event(ctl, HCI_EVENT_READ_CLOCK_OFFSET_COMPL, co, 5));
	mutex_exit(bt_lock);
	KT_EXPECT_EQ(queued, 10000);
	bt_settle(ctl);
	KT_EXPECT_EQ(bt_upper.frames, 10000);
	KT_EXPECT_EQ(bt_upper.clock_at_first, 0x1234);
	hci_aclrxq_max = 50;
}

// A queue holds one packet more than its limit, then refuses.
KTEST(hci_unit, input_queue_takes_one_over_its_limit)
{
	bt_boot();
	struct btctl *ctl = btctl_attach(1);
	KT_ASSERT(btctl_up(ctl) == 0);
	mutex_enter(bt_lock);
	int taken = 0;
	const uint8_t st[4] = {0, 1, 0, 0};
	for (int i = 0; i < 30; i++)
		taken += bt_event(ctl, HCI_EVENT_COMMAND_STATUS, st, 4);
	mutex_exit(bt_lock);
	KT_EXPECT_EQ(taken, hci_eventq_max + 1);
	bt_settle(ctl);
}

KTEST(hci_unit, detach_of_the_last_unit_empties_the_list)
{
	bt_boot();
	struct btctl *a = btctl_attach(1);
	struct btctl *b = btctl_attach(2);
	KT_ASSERT(btctl_up(b) == 0);
	hci_detach(b->unit);
	KT_EXPECT(hci_unit_list == a->unit);
	KT_EXPECT(hci_unit_tail == &a->unit->hci_next);
	hci_detach(a->unit);
	KT_EXPECT(hci_unit_list == nullptr);
	KT_EXPECT(hci_unit_tail == &hci_unit_list);
	KT_EXPECT_EQ(b->disabled, 1);
}

// Disabling a unit with an SCO link on an open ACL link frees both: the
// SCO link holds a reference on its ACL link, so it has to go first.
KTEST(hci_unit, disable_frees_an_sco_link_before_the_acl_link_it_holds)
{
	bt_boot();
	struct btctl *ctl = btctl_attach(1);
	KT_ASSERT(btctl_up(ctl) == 0);
	const bdaddr_t peer = bt_addr(0x42);
	struct hci_link *acl = bt_open_link(ctl, &peer, 0x41);
	KT_ASSERT(acl != nullptr);
	mutex_enter(bt_lock);
	struct hci_link *sco = hci_link_alloc(ctl->unit, &peer, HCI_LINK_SCO);
	KT_ASSERT(sco != nullptr);
	sco->hl_link = hci_acl_open(ctl->unit, &peer);
	KT_EXPECT(sco->hl_link == acl);
	KT_EXPECT_EQ(acl->hl_refcnt, 1);
	// Listed after the ACL link, as a connection's SCO link would be.
	KT_EXPECT(TAILQ_FIRST(&ctl->unit->hci_links) == acl);
	hci_disable(ctl->unit);
	KT_EXPECT(TAILQ_EMPTY(&ctl->unit->hci_links));
	mutex_exit(bt_lock);
	KT_EXPECT_EQ(ctl->disabled, 1);
}

// The address tests look at all six bytes.
KTEST(hci_unit, address_tests_look_at_every_byte)
{
	bt_boot();
	const bdaddr_t zero = {};
	KT_EXPECT(bdaddr_any(&zero));
	for (int i = 0; i < 6; i++) {
		bdaddr_t a = {};
		a.b[i] = 0x01;
		KT_EXPECT(!bdaddr_any(&a));
		KT_EXPECT(!bdaddr_same(&a, &zero));
		KT_EXPECT(bdaddr_same(&a, &a));
	}
}
