// Seeded, bounded random input above HCI: signalling commands from a
// peer on an open link, and RFCOMM frames on an open session. Afterwards
// the stack still serves a clean peer and frees what it held.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "netbt/rfcomm.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/netbt/bt_env.h"
#include "tests/netbt/l2cap_peer.h"

namespace {

// Drives L2CAP and RFCOMM with pseudo-random packets from the scripted peer. setup boots the
// stack, starts both listeners and opens one link; the tests then inject packets, hand back
// completed buffers now and then, and check that a peer can still connect or that the listener
// still stands. Channels and DLCs accepted on the way live in kids until teardown detaches them.
// The generator state is shared, so each test sets seed before its first draw.
uint32_t seed;

uint32_t
rnd(void)
{
	// The state must not be zero: xorshift would then return zero for ever.
	return bt_rnd(&seed);
}

struct owner {
	struct l2cap_channel *chan;
	struct rfcomm_dlc *dlc;
	int opened, closed;
	struct owner *child;
};

void o_nop(void *) {}
void o_connected(void *a) { ((struct owner *)a)->opened++; }
void o_disconnected(void *a, int) { ((struct owner *)a)->closed++; }
void o_count(void *, int) {}
void o_input(void *, struct mbuf *m) { m_freem(m); }
void *o_l2_newconn(void *, struct sockaddr_bt *, struct sockaddr_bt *);
void *o_rf_newconn(void *, struct sockaddr_bt *, struct sockaddr_bt *);

const struct bt_proto_ops l2_ops = {o_nop, o_connected, o_disconnected, o_l2_newconn, o_count,
    o_count, o_input};
const struct bt_proto_ops rf_ops = {o_nop, o_connected, o_disconnected, o_rf_newconn, o_count,
    o_count, o_input};

// Every incoming channel or DLC is taken; the newest replaces the last.
struct owner kids[2];

void *
o_l2_newconn(void *, struct sockaddr_bt *, struct sockaddr_bt *)
{
	// One slot per kind bounds what a long run can hold, so the earlier channel is detached before
	// the slot is filled again.
	struct owner *o = &kids[0];
	if (o->chan != nullptr)
		l2cap_detach(&o->chan);
	return l2cap_attach(&o->chan, &l2_ops, o) == 0 ? o->chan : nullptr;
}

void *
o_rf_newconn(void *, struct sockaddr_bt *, struct sockaddr_bt *)
{
	struct owner *o = &kids[1];
	if (o->dlc != nullptr)
		rfcomm_detach(&o->dlc);
	if (rfcomm_attach(&o->dlc, &rf_ops, o) != 0)
		return nullptr;
	(void)rfcomm_rcvd(o->dlc, 4096);
	return o->dlc;
}

// What we sent goes; our Disconnection Requests are answered, as a
// peer's stack would.
void
peer_answers(struct btctl *ctl)
{
	peer_complete_all(ctl);
	struct sig s;
	// A Disconnection Response carries the same two channel identifiers as the request, so the
	// four bytes go back unchanged. Other signals are read and dropped.
	while (sent_signal(ctl, &s))
		if (s.code == L2CAP_DISCONNECT_REQ && s.len == 4)
			peer_signal(ctl, L2CAP_DISCONNECT_RSP, s.id, s.data, 4);
	mbufq_drain(&ctl->acl);
}

void
setup(struct btctl **ctl, int n, struct owner *l2, struct owner *rf)
{
	bt_boot();
	bt_console_capture();
	memset(kids, 0, sizeof(kids));
	*ctl = btctl_attach(n);
	(*ctl)->acl_pkts = 400;
	// The buffer count is set before this call because the unit learns the controller's settings
	// during power-up.
	KT_ASSERT(btctl_up(*ctl) == 0);
	mutex_enter(bt_lock);
	KT_ASSERT(l2cap_attach(&l2->chan, &l2_ops, l2) == 0);
	l2->chan->lc_laddr.bt_psm = 0x1001;
	KT_ASSERT(l2cap_listen(l2->chan) == 0);
	KT_ASSERT(rfcomm_attach(&rf->dlc, &rf_ops, rf) == 0);
	KT_ASSERT(rfcomm_listen(rf->dlc) == 0);
	mutex_exit(bt_lock);
	// The cast keeps the low byte: for n = 70, 0xD0 + 70 is 0x116, so the address ends in 0x16.
	const bdaddr_t peer = bt_addr((uint8_t)(0xD0 + n));
	// This comes after the listeners, since an incoming link is accepted only while someone
	// listens.
	KT_ASSERT(bt_open_link(*ctl, &peer, HANDLE) != nullptr);
}

void
teardown(struct owner *l2, struct owner *rf)
{
	mutex_enter(bt_lock);
	if (kids[1].dlc != nullptr)
		rfcomm_detach(&kids[1].dlc);
	if (kids[0].chan != nullptr)
		l2cap_detach(&kids[0].chan);
	rfcomm_detach(&rf->dlc);
	l2cap_detach(&l2->chan);
	// With the accepted DLC and the listener both gone, no listening session may be left behind.
	KT_EXPECT(LIST_EMPTY(&rfcomm_session_listen));
	mutex_exit(bt_lock);
}

} // namespace

KTEST(bt_proto_fuzz, random_signalling_commands_leave_l2cap_serving)
{
	struct btctl *ctl;
	struct owner l2, rf;
	memset(&l2, 0, sizeof(l2));
	memset(&rf, 0, sizeof(rf));
	setup(&ctl, 70, &l2, &rf);
	seed = 0x9E3779B9;
	for (int round = 0; round < 3000; round++) {
		uint8_t b[64];
		const int len = (int)(rnd() % 24);
		for (int i = 0; i < len; i++)
			b[i] = (uint8_t)rnd();
		// Channel identifiers and PSMs drawn from the few that exist.
		if (len >= 4 && rnd() % 2)
			b[0] = (uint8_t)(0x40 + rnd() % 3), b[1] = 0;
		if (len >= 4 && rnd() % 3 == 0)
			b[2] = (uint8_t)(0x40 + rnd() % 3), b[3] = 0;
		// This overwrites the first field with a little-endian PSM: 0x0001, 0x0003, 0x1001 or
		// 0x1003. Of these, 0x1001 is the test's own listener and 0x0003 is RFCOMM.
		if (len >= 2 && rnd() % 4 == 0)
			b[0] = (uint8_t)(rnd() % 2 ? 0x01 : 0x03), b[1] = (uint8_t)(rnd() % 2 ? 0x10 : 0);
		const uint8_t code = (uint8_t)(rnd() % 13);
		peer_signal(ctl, code, (uint8_t)rnd(), b, len);
		// Without completions the stack would run out of controller buffers and its replies would
		// only queue up.
		if (rnd() % 8 == 0) {
			peer_complete_all(ctl);
			mbufq_drain(&ctl->acl);
		}
		if (rnd() % 64 == 0)
			peer_frame(ctl, (uint16_t)(0x40 + rnd() % 3), b, len);
	}
	peer_complete_all(ctl);
	mbufq_drain(&ctl->acl);
	KT_EXPECT(!bt_console_has("none pending"));
	// A clean peer still gets a channel.
	KT_EXPECT(peer_opens(ctl, 0x1001) != 0);
	teardown(&l2, &rf);
}

KTEST(bt_proto_fuzz, random_rfcomm_frames_leave_the_session_sound)
{
	struct btctl *ctl;
	struct owner l2, rf;
	memset(&l2, 0, sizeof(l2));
	memset(&rf, 0, sizeof(rf));
	setup(&ctl, 71, &l2, &rf);
	uint16_t lcid = peer_opens(ctl, RFCOMM_PSM);
	KT_ASSERT(lcid != 0);
	int sessions = 1;
	static const uint8_t ctrls[] = {RFCOMM_FRAME_SABM, RFCOMM_FRAME_UA, RFCOMM_FRAME_DM,
	    RFCOMM_FRAME_DISC, RFCOMM_FRAME_UIH, RFCOMM_FRAME_UIH, RFCOMM_FRAME_UIH, 0x00};
	static const uint8_t mccs[] = {RFCOMM_MCC_PN, RFCOMM_MCC_MSC, RFCOMM_MCC_RPN,
	    RFCOMM_MCC_RLS, RFCOMM_MCC_TEST, RFCOMM_MCC_FCON, RFCOMM_MCC_FCOFF, 0xF0};
	seed = 0x1B873593;
	for (int round = 0; round < 4000; round++) {
		// A session the frames ended is opened again, as a peer would.
		if (LIST_EMPTY(&rfcomm_session_active)) {
			mbufq_drain(&ctl->acl);
			lcid = peer_opens(ctl, RFCOMM_PSM);
			KT_ASSERT(lcid != 0);
			sessions++;
		}
		uint8_t b[200];
		int n = 0;
		// About a third of the frames go to control channel 0, a third to DLCI 2, and the rest to
		// a random one from 0 to 63.
		const int dlci = rnd() % 3 == 0 ? 0 : (int)(rnd() % 2 ? 2 : rnd() % 64);
		b[n++] = (uint8_t)(dlci << 2 | (rnd() % 2) << 1 | 1);
		b[n++] = (uint8_t)(ctrls[rnd() % __arraycount(ctrls)] | (rnd() % 4 ? RFCOMM_PF : 0));
		uint8_t body[160];
		int blen = (int)(rnd() % 40);
		for (int i = 0; i < blen; i++)
			body[i] = (uint8_t)rnd();
		if (dlci == 0 && blen >= 2 && rnd() % 2) {
			body[0] = (uint8_t)(mccs[rnd() % __arraycount(mccs)] | (rnd() % 2) << 1 | 1);
			const int vlen = blen - 2;
			// The low bit marks the last length byte: a body of 10 has 8 value bytes, written as
			// 0x11.
			body[1] = (uint8_t)(vlen << 1 | 1);
			if (vlen >= 1 && rnd() % 2)
				body[2] = (uint8_t)(rnd() % 2 ? 2 : 4);
		}
		// Mostly a true length, sometimes not.
		const int claimed = rnd() % 8 ? blen : (int)(rnd() % 64);
		b[n++] = (uint8_t)(claimed << 1 | 1);
		// The checksum of a UIH frame covers address and control only; other frames add the length
		// byte, so 3 bytes. The mask 0xEF takes the poll/final bit out of the comparison.
		const int covered = (b[1] & 0xEF) == RFCOMM_FRAME_UIH ? 2 : n;
		// With the poll/final bit set, a UIH frame has a credit byte after the length. Neither the
		// length nor the checksum counts it.
		if ((b[1] & 0xEF) == RFCOMM_FRAME_UIH && (b[1] & RFCOMM_PF))
			b[n++] = (uint8_t)(rnd() % 8);
		memcpy(b + n, body, (size_t)blen);
		n += blen;
		// One frame in 16 on average gets a wrong checksum by flipping its lowest bit.
		b[n] = (uint8_t)(rfcomm_peer_fcs(b, covered) ^ (rnd() % 16 ? 0 : 1));
		peer_frame(ctl, lcid, b, n + 1);
		if (rnd() % 4 == 0)
			peer_answers(ctl);
	}
	peer_complete_all(ctl);
	mbufq_drain(&ctl->acl);
	KT_EXPECT(!bt_console_has("too many packets completed"));
	// The run reached open DLCs and closed them.
	KT_EXPECT_GT(sessions, 1);
	KT_EXPECT_GT(kids[1].opened, 0);
	KT_EXPECT_GT(kids[1].closed, 0);
	// The peer's session may have ended on the way; the listener stays.
	KT_EXPECT_EQ(rf.dlc->rd_state, RFCOMM_DLC_LISTEN);
	teardown(&l2, &rf);
}
