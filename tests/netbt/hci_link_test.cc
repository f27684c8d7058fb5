// ACL links against a scripted controller: fragmentation under the
// controller's credits, completions, idle expiry, reassembly of received
// fragments and its faults, data for unknown handles, and the choice of a
// local unit for a destination.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "netbt/hci.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "sys/hw.h"
#include "tests/netbt/bt_env.h"

namespace {

struct sent_acl {
	uint16_t hf;
	int len;
};

bool
next_acl(struct btctl *ctl, struct sent_acl *out)
{
	struct mbuf *m = mbufq_dequeue(&ctl->acl);
	if (m == nullptr)
		return false;
	uint8_t h[5];
	m_copydata(m, 0, 5, h);
	KT_EXPECT_EQ(h[0], HCI_ACL_DATA_PKT);
	out->hf = (uint16_t)(h[1] | h[2] << 8);
	out->len = h[3] | h[4] << 8;
	KT_EXPECT_EQ(m->m_pkthdr.len, out->len + 5);
	m_freem(m);
	return true;
}

void
completed(struct btctl *ctl, uint16_t handle, uint16_t count)
{
	const uint8_t p[5] = {1, (uint8_t)handle, (uint8_t)(handle >> 8), (uint8_t)count,
	    (uint8_t)(count >> 8)};
	bt_event(ctl, HCI_EVENT_NUM_COMPL_PKTS, p, 5);
	bt_settle(ctl);
}

struct mbuf *
l2cap_frame(int total)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	uint8_t b[2048];
	for (int i = 0; i < total; i++)
		b[i] = (uint8_t)i;
	b[0] = (uint8_t)(total - 4);
	b[1] = (uint8_t)((total - 4) >> 8);
	m_copyback(m, 0, total, b);
	return m;
}

bool
disconnect_sent(struct btctl *ctl, uint16_t handle)
{
	uint16_t op;
	uint8_t p[255];
	int len;
	while (bt_next_cmd(ctl, &op, p, &len))
		if (op == HCI_CMD_DISCONNECT && len == 3 && (p[0] | p[1] << 8) == handle &&
		    p[2] == 0x13)
			return true;
	return false;
}

} // namespace

// 1000 bytes at an ACL MTU of 310 are four packets: the first marked as a
// start, the rest as continuations; two credits let two out, each
// completion lets the next out, and an over-report leaves the credit at
// the controller's buffer count.
KTEST(hci_link, frame_fragments_under_credit_and_completions)
{
	bt_boot();
	struct btctl *ctl = btctl_attach(1);
	ctl->acl_pkts = 2;
	KT_ASSERT(btctl_up(ctl) == 0);
	const bdaddr_t peer = bt_addr(0x77);
	struct hci_link *hl = bt_open_link(ctl, &peer, 0x0042);
	KT_ASSERT(hl != nullptr);
	mutex_enter(bt_lock);
	KT_EXPECT_EQ(hci_acl_send(l2cap_frame(1000), hl, nullptr), 0);
	mutex_exit(bt_lock);
	KT_EXPECT_EQ(ctl->nacl, 2);
	KT_EXPECT_EQ(ctl->unit->hci_num_acl_pkts, 0);
	completed(ctl, 0x42, 2);
	KT_EXPECT_EQ(ctl->nacl, 4);
	const struct sent_acl want[] = {{0x2042, 310}, {0x1042, 310}, {0x1042, 310}, {0x1042, 70}};
	for (const auto &w : want) {
		struct sent_acl s;
		KT_ASSERT(next_acl(ctl, &s));
		KT_EXPECT_EQ(s.hf, w.hf);
		KT_EXPECT_EQ(s.len, w.len);
	}
	completed(ctl, 0x42, 2);
	KT_EXPECT(TAILQ_EMPTY(&hl->hl_txq));
	KT_EXPECT_EQ(ctl->unit->hci_num_acl_pkts, 2);
	bt_console_capture();
	completed(ctl, 0x42, 3);
	KT_EXPECT(bt_console_has("btctl1: 3 packets completed on handle #42 but none pending!\n"));
	// Completions the controller never owed do not raise the credit past
	// its buffer count.
	KT_EXPECT_EQ(ctl->unit->hci_num_acl_pkts, 2);
	const uint8_t two[9] = {2, 0x42, 0, 1, 0, 0x42, 0, 0xff, 0xff};
	bt_event(ctl, HCI_EVENT_NUM_COMPL_PKTS, two, 9);
	bt_settle(ctl);
	KT_EXPECT_EQ(ctl->unit->hci_num_acl_pkts, 2);
}

// An unreferenced open link is disconnected once the expiry has passed;
// with expiry 0 it stays until the remote end goes.
KTEST(hci_link, idle_expiry_disconnects_an_unreferenced_link)
{
	bt_boot();
	const struct {
		int expiry;
		int before, after;
		bool disconnected;
	} cases[] = {{10, 9, 2, true}, {0, 9, 30, false}};
	int n = 1;
	for (const auto &c : cases) {
		struct btctl *ctl = btctl_attach(n++);
		KT_ASSERT(btctl_up(ctl) == 0);
		const bdaddr_t peer = bt_addr(0x77);
		struct hci_link *hl = bt_open_link(ctl, &peer, 0x0042);
		KT_ASSERT(hl != nullptr);
		hci_acl_expiry = c.expiry;
		mutex_enter(bt_lock);
		KT_EXPECT(hci_acl_open(ctl->unit, &peer) == hl);
		KT_EXPECT_EQ(hl->hl_refcnt, 1);
		KT_EXPECT_EQ(hl->hl_mtu, 672);
		// A second reference: its release leaves the first one's link alone.
		KT_EXPECT(hci_acl_open(ctl->unit, &peer) == hl);
		KT_EXPECT_EQ(hl->hl_refcnt, 2);
		hci_acl_close(hl, 0);
		KT_EXPECT_EQ(hl->hl_refcnt, 1);
		KT_EXPECT(!callout_pending(&hl->hl_expire));
		hci_acl_close(hl, 0);
		mutex_exit(bt_lock);
		bt_forget_cmds(ctl);
		(void)kpause("expiry", false, c.before * hz, nullptr);
		KT_EXPECT(!disconnect_sent(ctl, 0x42));
		(void)kpause("expiry", false, c.after * hz, nullptr);
		KT_EXPECT_EQ(disconnect_sent(ctl, 0x42), c.disconnected);
		mutex_enter(bt_lock);
		KT_EXPECT(hci_link_lookup_handle(ctl->unit, 0x42) == hl);
		mutex_exit(bt_lock);
		hci_acl_expiry = 10;
	}
}

// Fragments as the controller hands them up: what reaches L2CAP and what
// the unit says about the rest.
KTEST(hci_link, reassembly_of_received_fragments)
{
	bt_boot();
	struct frag {
		uint16_t pb;
		int len;
		int l2len;	// the L2CAP length field of a start, else -1
	};
	const struct {
		const char *what;
		struct frag f[3];
		int nf;
		int frames;
		int frame_len;
		const char *msg;
	} cases[] = {
	    {"start and continuation", {{0x2000, 5, 6}, {0x1000, 5, -1}}, 2, 1, 10, nullptr},
	    {"whole frame", {{0x2000, 9, 5}}, 1, 1, 9, nullptr},
	    {"continuation alone", {{0x1000, 5, -1}}, 1, 0, 0, "unexpected packet fragment\n"},
	    // Once past what the length field announced the frame is gone, so
	    // the next continuation has nothing to join.
	    {"more than announced", {{0x2000, 4, 2}, {0x1000, 4, -1}, {0x1000, 4, -1}}, 3, 0, 0,
		"unexpected packet fragment\n"},
	    {"start over start", {{0x2000, 5, 6}, {0x2000, 9, 5}}, 2, 1, 9,
		"dropped incomplete ACL packet\n"},
	    {"start shorter than a header", {{0x2000, 3, -1}}, 1, 0, 0, nullptr},
	    {"boundary flag 3", {{0x3000, 9, 5}}, 1, 0, 0, nullptr},
	};
	int n = 1;
	for (const auto &c : cases) {
		struct btctl *ctl = btctl_attach(n++);
		KT_ASSERT(btctl_up(ctl) == 0);
		const bdaddr_t peer = bt_addr(0x77);
		KT_ASSERT(bt_open_link(ctl, &peer, 0x0042) != nullptr);
		memset(&bt_upper, 0, sizeof(bt_upper));
		bt_console_capture();
		for (int i = 0; i < c.nf; i++) {
			uint8_t b[64];
			for (int j = 0; j < c.f[i].len; j++)
				b[j] = (uint8_t)(0xA0 + j);
			if (c.f[i].l2len >= 0) {
				b[0] = (uint8_t)c.f[i].l2len;
				b[1] = 0;
			}
			bt_acl(ctl, (uint16_t)(c.f[i].pb | 0x42), b, c.f[i].len);
			bt_settle(ctl);
		}
		KT_EXPECT_EQ(bt_upper.frames, c.frames);
		if (c.frames > 0)
			KT_EXPECT_EQ(bt_upper.last_len, c.frame_len);
		if (c.msg != nullptr)
			KT_EXPECT(bt_console_has(c.msg));
		mutex_enter(bt_lock);
		KT_EXPECT(hci_link_lookup_handle(ctl->unit, 0x42)->hl_rxp == nullptr ||
		    c.frames == 0);
		mutex_exit(bt_lock);
		if (bt_upper.frames != c.frames)
			hw_test_note(c.what);
	}
}

// Data for a handle without a link is answered with a disconnect, unless
// it carries nothing.
KTEST(hci_link, data_for_an_unknown_handle_disconnects_unless_empty)
{
	bt_boot();
	struct btctl *ctl = btctl_attach(1);
	KT_ASSERT(btctl_up(ctl) == 0);
	bt_forget_cmds(ctl);
	bt_acl(ctl, 0x2099, nullptr, 0);
	bt_settle(ctl);
	KT_EXPECT_EQ(ctl->nops, 0);
	const uint8_t b[5] = {1, 0, 0x40, 0, 0};
	bt_acl(ctl, 0x2099, b, 5);
	bt_settle(ctl);
	KT_EXPECT(disconnect_sent(ctl, 0x99));
}

// A unit already connected to the destination wins over one that only
// saw it in an inquiry, which wins over the first unit up.
KTEST(hci_link, route_prefers_a_link_over_a_memo_over_the_first_unit)
{
	bt_boot();
	struct btctl *a = btctl_attach(1);
	struct btctl *b = btctl_attach(2);
	struct btctl *c = btctl_attach(3);
	KT_ASSERT(btctl_up(a) == 0);
	KT_ASSERT(btctl_up(b) == 0);
	KT_ASSERT(btctl_up(c) == 0);
	const bdaddr_t dst = bt_addr(0x77);
	bdaddr_t src;
	mutex_enter(bt_lock);
	KT_EXPECT_EQ(hci_route_lookup(&src, &dst), 0);
	mutex_exit(bt_lock);
	KT_EXPECT(bdaddr_same(&src, &a->bdaddr));

	uint8_t ir[15] = {1};
	memcpy(ir + 1, dst.b, 6);
	ir[7] = 1;
	bt_event(b, HCI_EVENT_INQUIRY_RESULT, ir, 15);
	bt_settle(b);
	mutex_enter(bt_lock);
	KT_EXPECT_EQ(hci_route_lookup(&src, &dst), 0);
	mutex_exit(bt_lock);
	KT_EXPECT(bdaddr_same(&src, &b->bdaddr));

	KT_ASSERT(bt_open_link(c, &dst, 0x0042) != nullptr);
	mutex_enter(bt_lock);
	KT_EXPECT_EQ(hci_route_lookup(&src, &dst), 0);
	mutex_exit(bt_lock);
	KT_EXPECT(bdaddr_same(&src, &c->bdaddr));
}

// A completion event's handle count says how many entries to read, and
// its length how many are there: entries past the count, a count past the
// length and a last entry of three bytes give no credit.
KTEST(hci_link, completion_entries_are_read_to_their_count_and_the_event_length)
{
	bt_boot();
	struct btctl *ctl = btctl_attach(1);
	ctl->acl_pkts = 4;
	KT_ASSERT(btctl_up(ctl) == 0);
	const bdaddr_t peer = bt_addr(0x77);
	struct hci_link *hl = bt_open_link(ctl, &peer, 0x0042);
	KT_ASSERT(hl != nullptr);
	mutex_enter(bt_lock);
	KT_EXPECT_EQ(hci_acl_send(l2cap_frame(1240), hl, nullptr), 0);
	mutex_exit(bt_lock);
	KT_EXPECT_EQ(ctl->nacl, 4);
	KT_EXPECT_EQ(ctl->unit->hci_num_acl_pkts, 0);
	static const struct {
		uint8_t p[12];
		int len;
		int credit;	// after the event
	} cases[] = {
	    // One entry said, two there.
	    {{1, 0x42, 0, 1, 0, 0x42, 0, 1, 0}, 9, 1},
	    // Two said, one there.
	    {{2, 0x42, 0, 1, 0}, 5, 2},
	    // Two said, the second three bytes long.
	    {{2, 0x42, 0, 1, 0, 0x42, 0, 1}, 8, 3},
	    // None said.
	    {{0, 0x42, 0, 1, 0}, 5, 3},
	    // No count at all.
	    {{0}, 0, 3},
	};
	for (const auto &c : cases) {
		bt_event(ctl, HCI_EVENT_NUM_COMPL_PKTS, c.p, c.len);
		bt_settle(ctl);
		KT_EXPECT_EQ(ctl->unit->hci_num_acl_pkts, c.credit);
	}
	KT_EXPECT_EQ(ctl->nacl, 4);
}

// Inquiry results fill the memo of each address by field: a standard
// result's page scan mode and clock offset at 8 and 12 of its 14 bytes,
// the count and the length both bounding the entries; an RSSI result's
// clock offset at 11 and no page scan mode; an extended result only at
// its full 255 bytes with one response.
KTEST(hci_link, inquiry_results_fill_the_memo_by_field)
{
	bt_boot();
	struct btctl *ctl = btctl_attach(1);
	KT_ASSERT(btctl_up(ctl) == 0);
	const bdaddr_t a = bt_addr(0x61), b = bt_addr(0x62), c = bt_addr(0x63);
	auto memo = [&](const bdaddr_t *addr) {
		mutex_enter(bt_lock);
		struct hci_memo *m = hci_memo_find(ctl->unit, addr);
		mutex_exit(bt_lock);
		return m;
	};
	// Two standard entries said, the second a byte short.
	uint8_t ir[1 + 2 * 14] = {2};
	memcpy(ir + 1, a.b, 6);
	ir[1 + 6] = 1;
	ir[1 + 8] = 2;
	ir[1 + 12] = 0x34;
	ir[1 + 13] = 0x12;
	memcpy(ir + 15, b.b, 6);
	bt_event(ctl, HCI_EVENT_INQUIRY_RESULT, ir, (int)sizeof(ir) - 1);
	bt_settle(ctl);
	struct hci_memo *m = memo(&a);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->page_scan_rep_mode, 1);
	KT_EXPECT_EQ(m->page_scan_mode, 2);
	KT_EXPECT_EQ(m->clock_offset, 0x1234);
	KT_EXPECT(memo(&b) == nullptr);
	// An RSSI result for b: its clock offset one byte earlier.
	uint8_t rr[1 + 14] = {1};
	memcpy(rr + 1, b.b, 6);
	rr[1 + 6] = 2;
	rr[1 + 11] = 0x78;
	rr[1 + 12] = 0x56;
	rr[1 + 13] = 0xC8;
	bt_event(ctl, HCI_EVENT_RSSI_RESULT, rr, (int)sizeof(rr));
	bt_settle(ctl);
	m = memo(&b);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->page_scan_rep_mode, 2);
	KT_EXPECT_EQ(m->page_scan_mode, 0);
	KT_EXPECT_EQ(m->clock_offset, 0x5678);
	// Extended results: a's memo taken over (no page scan mode) at 255
	// bytes with one response; c's refused at 254 bytes or two responses.
	uint8_t er[255] = {1};
	memcpy(er + 1, a.b, 6);
	er[7] = 0;
	er[12] = 0xBC;
	er[13] = 0x9A;
	bt_event(ctl, HCI_EVENT_EXTENDED_RESULT, er, 255);
	bt_settle(ctl);
	m = memo(&a);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->page_scan_rep_mode, 0);
	KT_EXPECT_EQ(m->page_scan_mode, 0);
	KT_EXPECT_EQ(m->clock_offset, 0x9ABC);
	memcpy(er + 1, c.b, 6);
	bt_event(ctl, HCI_EVENT_EXTENDED_RESULT, er, 254);
	er[0] = 2;
	bt_event(ctl, HCI_EVENT_EXTENDED_RESULT, er, 255);
	bt_settle(ctl);
	KT_EXPECT(memo(&c) == nullptr);
	// One standard entry said, two whole ones there: the second is not read.
	const bdaddr_t d = bt_addr(0x64);
	uint8_t one[1 + 2 * 14] = {1};
	memcpy(one + 1, c.b, 6);
	memcpy(one + 15, d.b, 6);
	bt_event(ctl, HCI_EVENT_INQUIRY_RESULT, one, (int)sizeof(one));
	bt_settle(ctl);
	KT_EXPECT(memo(&c) != nullptr);
	KT_EXPECT(memo(&d) == nullptr);
}

namespace {

void
event(struct btctl *ctl, uint8_t code, const uint8_t *p, int len)
{
	KT_EXPECT(bt_event(ctl, code, p, len));
	bt_settle(ctl);
}

} // namespace

// The link events read their fields only when the event holds them all:
// one byte short each is passed over, at its length each takes effect.
KTEST(hci_link, link_events_take_effect_only_at_their_full_length)
{
	bt_boot();
	struct btctl *ctl = btctl_attach(40);
	KT_ASSERT(btctl_up(ctl) == 0);
	const bdaddr_t addr = bt_addr(0xC1);
	struct hci_link *hl = bt_open_link(ctl, &addr, 0x0123);
	KT_ASSERT(hl != nullptr);
	const uint8_t h0 = 0x23, h1 = 0x01;
	memset(&bt_upper, 0, sizeof(bt_upper));

	const uint8_t clock[5] = {0, h0, h1, 0x34, 0x12};
	hl->hl_clock = 0x0777;
	event(ctl, HCI_EVENT_READ_CLOCK_OFFSET_COMPL, clock, 4);
	KT_EXPECT_EQ(hl->hl_clock, 0x0777);
	const uint8_t failed_clock[5] = {0x01, h0, h1, 0x34, 0x12};
	event(ctl, HCI_EVENT_READ_CLOCK_OFFSET_COMPL, failed_clock, 5);
	KT_EXPECT_EQ(hl->hl_clock, 0x0777);
	event(ctl, HCI_EVENT_READ_CLOCK_OFFSET_COMPL, clock, 5);
	KT_EXPECT_EQ(hl->hl_clock, 0x1234);

	const uint8_t auth[3] = {0, h0, h1};
	hl->hl_flags = 0;
	event(ctl, HCI_EVENT_AUTH_COMPL, auth, 2);
	KT_EXPECT_EQ(hl->hl_flags & LINK_AUTH, 0);
	KT_EXPECT_EQ(bt_upper.notified, 0);
	event(ctl, HCI_EVENT_AUTH_COMPL, auth, 3);
	KT_EXPECT_EQ(hl->hl_flags & LINK_AUTH, LINK_AUTH);
	KT_EXPECT_EQ(bt_upper.notified, 1);

	const uint8_t on[4] = {0, h0, h1, 1}, off[4] = {0, h0, h1, 0};
	hl->hl_flags = 0;
	event(ctl, HCI_EVENT_ENCRYPTION_CHANGE, on, 3);
	KT_EXPECT_EQ(hl->hl_flags, 0);
	KT_EXPECT_EQ(bt_upper.notified, 1);
	event(ctl, HCI_EVENT_ENCRYPTION_CHANGE, on, 4);
	KT_EXPECT_EQ(hl->hl_flags, LINK_AUTH | LINK_ENCRYPT);
	KT_EXPECT_EQ(bt_upper.notified, 2);
	event(ctl, HCI_EVENT_ENCRYPTION_CHANGE, off, 4);
	KT_EXPECT_EQ(hl->hl_flags, LINK_AUTH);
	KT_EXPECT_EQ(bt_upper.notified, 3);

	const uint8_t key[3] = {0, h0, h1};
	hl->hl_flags = LINK_SECURE_REQ;
	event(ctl, HCI_EVENT_CHANGE_CON_LINK_KEY_COMPL, key, 2);
	KT_EXPECT_EQ(hl->hl_flags, LINK_SECURE_REQ);
	event(ctl, HCI_EVENT_CHANGE_CON_LINK_KEY_COMPL, key, 3);
	KT_EXPECT_EQ(hl->hl_flags, LINK_SECURE | LINK_AUTH);
	KT_EXPECT_EQ(bt_upper.notified, 4);

	// Another handle touches nothing.
	const uint8_t other[4] = {0, 0x24, h1, 0x13};
	event(ctl, HCI_EVENT_DISCON_COMPL, other, 4);
	const uint8_t discon[4] = {0, h0, h1, 0x13};
	event(ctl, HCI_EVENT_DISCON_COMPL, discon, 3);
	mutex_enter(bt_lock);
	KT_EXPECT(hci_link_lookup_handle(ctl->unit, 0x0123) == hl);
	mutex_exit(bt_lock);
	event(ctl, HCI_EVENT_DISCON_COMPL, discon, 4);
	mutex_enter(bt_lock);
	KT_EXPECT(hci_link_lookup_handle(ctl->unit, 0x0123) == nullptr);
	mutex_exit(bt_lock);
}

// Our connection attempt: the controller's refusals map to errors the
// link's owners get (host down, timed out, closed by us, refused), a busy
// or failed command status to EBUSY or EPROTO; a completion one byte
// short is passed over.
KTEST(hci_link, a_failed_connection_reports_its_cause)
{
	bt_boot();
	struct btctl *ctl = btctl_attach(41);
	KT_ASSERT(btctl_up(ctl) == 0);
	const struct {
		uint8_t status;
		int err;
	} compl_cases[] = {{0x04, EHOSTDOWN}, {0x08, ETIMEDOUT}, {0x16, 0}, {0x05, ECONNREFUSED},
	    {0x15, ECONNREFUSED}};
	uint8_t last = 0xD0;
	for (const auto &c : compl_cases) {
		const bdaddr_t addr = bt_addr(last++);
		mutex_enter(bt_lock);
		struct hci_link *hl = hci_acl_open(ctl->unit, &addr);
		mutex_exit(bt_lock);
		KT_ASSERT(hl != nullptr);
		KT_EXPECT_EQ(hl->hl_state, LINK_WAIT_CONNECT);
		memset(&bt_upper, 0, sizeof(bt_upper));
		bt_upper.close_error = -1;
		uint8_t p[11] = {c.status, 0x55, 0x00};
		memcpy(p + 3, addr.b, 6);
		p[9] = HCI_LINK_ACL;
		p[10] = 0;
		event(ctl, HCI_EVENT_CON_COMPL, p, 10);
		KT_EXPECT_EQ(bt_upper.closed, 0);
		KT_EXPECT_EQ(hl->hl_state, LINK_WAIT_CONNECT);
		event(ctl, HCI_EVENT_CON_COMPL, p, 11);
		KT_EXPECT_EQ(bt_upper.closed, 1);
		KT_EXPECT_EQ(bt_upper.close_error, c.err);
	}
	const struct {
		uint8_t status;
		int err;
	} status_cases[] = {{0x0C, EBUSY}, {0x0B, EPROTO}, {0x0D, EPROTO}};
	// The controller answers no more: the statuses are the test's.
	ctl->answer = false;
	for (const auto &c : status_cases) {
		const bdaddr_t addr = bt_addr(last++);
		mutex_enter(bt_lock);
		struct hci_link *hl = hci_acl_open(ctl->unit, &addr);
		mutex_exit(bt_lock);
		KT_ASSERT(hl != nullptr);
		memset(&bt_upper, 0, sizeof(bt_upper));
		const uint8_t p[4] = {c.status, 1, (uint8_t)HCI_CMD_CREATE_CON,
		    (uint8_t)(HCI_CMD_CREATE_CON >> 8)};
		event(ctl, HCI_EVENT_COMMAND_STATUS, p, 3);
		KT_EXPECT_EQ(bt_upper.closed, 0);
		event(ctl, HCI_EVENT_COMMAND_STATUS, p, 4);
		KT_EXPECT_EQ(bt_upper.closed, 1);
		KT_EXPECT_EQ(bt_upper.close_error, c.err);
	}
	// A success status leaves the attempt waiting, its flag cleared.
	const bdaddr_t addr = bt_addr(last++);
	mutex_enter(bt_lock);
	struct hci_link *hl = hci_acl_open(ctl->unit, &addr);
	mutex_exit(bt_lock);
	KT_ASSERT(hl != nullptr);
	KT_EXPECT_EQ(hl->hl_flags & LINK_CREATE_CON, LINK_CREATE_CON);
	const uint8_t ok[4] = {0, 1, (uint8_t)HCI_CMD_CREATE_CON, (uint8_t)(HCI_CMD_CREATE_CON >> 8)};
	memset(&bt_upper, 0, sizeof(bt_upper));
	event(ctl, HCI_EVENT_COMMAND_STATUS, ok, 4);
	KT_EXPECT_EQ(bt_upper.closed, 0);
	KT_EXPECT_EQ(hl->hl_flags & LINK_CREATE_CON, 0);
	KT_EXPECT_EQ(hl->hl_state, LINK_WAIT_CONNECT);
}

// The link's security step by what its owners ask and what it has: none
// while it is still connecting; authentication first, then encryption,
// then a new link key; nothing asked or all had, nothing to do.
KTEST(hci_link, the_security_step_follows_what_is_asked_and_had)
{
	bt_boot();
	struct btctl *ctl = btctl_attach(42);
	KT_ASSERT(btctl_up(ctl) == 0);
	const bdaddr_t addr = bt_addr(0xC7);
	struct hci_link *hl = bt_open_link(ctl, &addr, 0x0077);
	KT_ASSERT(hl != nullptr);
	ctl->answer = false;
	const struct {
		uint16_t flags;
		int state;	// before
		int err;
		uint16_t op;	// 0: none sent
		int after;
	} cases[] = {
		{LINK_AUTH_REQ, LINK_WAIT_CONNECT, EINPROGRESS, 0, LINK_WAIT_CONNECT},
		{LINK_AUTH_REQ, LINK_OPEN, EINPROGRESS, HCI_CMD_AUTH_REQ, LINK_WAIT_AUTH},
		{LINK_AUTH_REQ | LINK_AUTH, LINK_OPEN, 0, 0, LINK_OPEN},
		{LINK_ENCRYPT_REQ | LINK_AUTH, LINK_OPEN, EINPROGRESS, HCI_CMD_SET_CON_ENCRYPTION,
		    LINK_WAIT_ENCRYPT},
		{LINK_AUTH_REQ | LINK_ENCRYPT_REQ, LINK_OPEN, EINPROGRESS, HCI_CMD_AUTH_REQ,
		    LINK_WAIT_AUTH},
		{LINK_ENCRYPT_REQ | LINK_ENCRYPT, LINK_OPEN, 0, 0, LINK_OPEN},
		{LINK_SECURE_REQ | LINK_SECURE | LINK_AUTH, LINK_OPEN, EINPROGRESS,
		    HCI_CMD_CHANGE_CON_LINK_KEY, LINK_WAIT_SECURE},
		{0, LINK_OPEN, 0, 0, LINK_OPEN},
	};
	for (const auto &c : cases) {
		bt_forget_cmds(ctl);
		mutex_enter(bt_lock);
		ctl->unit->hci_num_cmd_pkts = 1;
		hl->hl_flags = c.flags;
		hl->hl_state = (uint16_t)c.state;
		KT_EXPECT_EQ(hci_acl_setmode(hl), c.err);
		KT_EXPECT_EQ(hl->hl_state, c.after);
		mutex_exit(bt_lock);
		uint16_t op = 0;
		uint8_t p[16];
		int len = 0;
		const bool sent = bt_next_cmd(ctl, &op, p, &len);
		KT_EXPECT_EQ(sent, c.op != 0);
		if (!sent)
			continue;
		KT_EXPECT_EQ(op, c.op);
		KT_EXPECT_EQ(p[0] | p[1] << 8, 0x0077);
		KT_EXPECT_EQ(len, c.op == HCI_CMD_SET_CON_ENCRYPTION ? 3 : 2);
		if (c.op == HCI_CMD_CHANGE_CON_LINK_KEY)
			KT_EXPECT_EQ(hl->hl_flags & LINK_SECURE, 0);
	}
	mutex_enter(bt_lock);
	hl->hl_state = LINK_OPEN;
	hl->hl_flags = 0;
	mutex_exit(bt_lock);
}
