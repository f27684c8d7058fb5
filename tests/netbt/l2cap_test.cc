// L2CAP over an ACL link of the scripted controller: channel identifiers
// and signalling identifiers, the peer's commands and our answers, the
// configuration exchange, received frames against the incoming MTU, the
// response timer, dynamic PSMs and closing a half-sent frame.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/timevar.h"
#include "netbt/l2cap.h"
#include "netbt/bt_upper.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/netbt/bt_env.h"
#include "tests/netbt/l2cap_peer.h"

namespace {

// What a channel's owner was told.
struct owner {
	struct l2cap_channel *chan;
	int connecting, connected, disconnected, error, completed, linkmode, frames, last_len;
	// The channel handed out for an incoming connection.
	struct owner *child;
};

void o_connecting(void *a) { ((struct owner *)a)->connecting++; }
void o_connected(void *a) { ((struct owner *)a)->connected++; }

void
o_disconnected(void *a, int err)
{
	struct owner *o = (struct owner *)a;
	o->disconnected++;
	o->error = err;
}

void *o_newconn(void *, struct sockaddr_bt *, struct sockaddr_bt *);
void o_complete(void *a, int n) { ((struct owner *)a)->completed += n; }
void o_linkmode(void *a, int) { ((struct owner *)a)->linkmode++; }

void
o_input(void *a, struct mbuf *m)
{
	struct owner *o = (struct owner *)a;
	o->frames++;
	o->last_len = m->m_pkthdr.len;
	m_freem(m);
}

const struct bt_proto_ops owner_ops = {o_connecting, o_connected, o_disconnected, o_newconn,
    o_complete, o_linkmode, o_input};

void *
o_newconn(void *a, struct sockaddr_bt *, struct sockaddr_bt *)
{
	struct owner *o = (struct owner *)a;
	if (o->child == nullptr)
		return nullptr;
	if (l2cap_attach(&o->child->chan, &owner_ops, o->child) != 0)
		return nullptr;
	return o->child->chan;
}

struct fixture {
	struct btctl *ctl;
	struct hci_link *link;
	struct owner listener, accepted;
};

// A unit with an open link to a peer and a listener on PSM 0x1001.
void
setup(struct fixture *f, int n, uint8_t peer)
{
	bt_boot();
	memset(f, 0, sizeof(*f));
	f->ctl = btctl_attach(n);
	f->ctl->acl_pkts = 400;
	KT_ASSERT(btctl_up(f->ctl) == 0);
	f->listener.child = &f->accepted;
	mutex_enter(bt_lock);
	KT_ASSERT(l2cap_attach(&f->listener.chan, &owner_ops, &f->listener) == 0);
	mutex_exit(bt_lock);
	KT_ASSERT(l2cap_listen(f->listener.chan) == 0);
	const bdaddr_t addr = bt_addr(peer);
	f->link = bt_open_link(f->ctl, &addr, HANDLE);
	KT_ASSERT(f->link != nullptr);
}

// The peer connects to PSM 0x1001; our response and configuration
// request come back.
void
peer_connects(struct fixture *f, struct sig *config_req)
{
	const uint8_t req[4] = {0x01, 0x10, (uint8_t)PEER_CID, 0};
	peer_signal(f->ctl, L2CAP_CONNECT_REQ, 1, req, 4);
	struct sig s;
	KT_ASSERT(sent_signal(f->ctl, &s));
	KT_EXPECT_EQ(s.code, L2CAP_CONNECT_RSP);
	KT_EXPECT_EQ(s.id, 1);
	KT_EXPECT_EQ(le16dec(s.data), 0x0040);
	KT_EXPECT_EQ(le16dec(s.data + 2), PEER_CID);
	KT_EXPECT_EQ(le16dec(s.data + 4), L2CAP_SUCCESS);
	KT_ASSERT(sent_signal(f->ctl, config_req));
	KT_EXPECT_EQ(config_req->code, L2CAP_CONFIG_REQ);
	KT_EXPECT_EQ(le16dec(config_req->data), PEER_CID);
	KT_ASSERT(f->accepted.chan != nullptr);
	KT_EXPECT_EQ(f->accepted.chan->lc_state, CHAN_WAIT_CONFIG);
}

// Both configurations settle with defaults: the channel opens.
void
open_channel(struct fixture *f)
{
	struct sig ours;
	peer_connects(f, &ours);
	const uint8_t rsp[6] = {0x40, 0, 0, 0, 0, 0};
	peer_signal(f->ctl, L2CAP_CONFIG_RSP, ours.id, rsp, 6);
	const uint8_t req[4] = {0x40, 0, 0, 0};
	peer_signal(f->ctl, L2CAP_CONFIG_REQ, 2, req, 4);
	struct sig s;
	KT_ASSERT(sent_signal(f->ctl, &s));
	KT_EXPECT_EQ(s.code, L2CAP_CONFIG_RSP);
	KT_EXPECT_EQ(f->accepted.chan->lc_state, CHAN_OPEN);
	KT_EXPECT_EQ(f->accepted.connected, 1);
}

void
teardown(struct fixture *f)
{
	mutex_enter(bt_lock);
	if (f->accepted.chan != nullptr)
		l2cap_detach(&f->accepted.chan);
	l2cap_detach(&f->listener.chan);
	mutex_exit(bt_lock);
}

} // namespace

// Identifiers start at 0x0040 and a freed one is taken again; a link's
// 255 signalling identifiers run out at the 256th request.
KTEST(l2cap, channel_and_request_identifiers)
{
	struct fixture f;
	setup(&f, 1, 0x81);
	struct owner o[4];
	memset(o, 0, sizeof(o));
	mutex_enter(bt_lock);
	for (int i = 0; i < 3; i++) {
		KT_ASSERT(l2cap_attach(&o[i].chan, &owner_ops, &o[i]) == 0);
		KT_EXPECT_EQ(l2cap_cid_alloc(o[i].chan), 0);
		KT_EXPECT_EQ(o[i].chan->lc_lcid, 0x0040 + i);
	}
	KT_EXPECT_EQ(l2cap_cid_alloc(o[0].chan), EISCONN);
	KT_EXPECT(l2cap_cid_lookup(0x0042) == o[2].chan);
	l2cap_detach(&o[1].chan);
	KT_EXPECT(l2cap_cid_lookup(0x0041) == nullptr);
	KT_ASSERT(l2cap_attach(&o[3].chan, &owner_ops, &o[3]) == 0);
	KT_EXPECT_EQ(l2cap_cid_alloc(o[3].chan), 0);
	KT_EXPECT_EQ(o[3].chan->lc_lcid, 0x0041);

	KT_EXPECT_EQ(l2cap_request_alloc(o[0].chan, L2CAP_ECHO_REQ), ENETDOWN);
	o[0].chan->lc_link = f.link;
	f.link->hl_lastid = 250;
	for (int i = 0; i < 255; i++)
		KT_ASSERT(l2cap_request_alloc(o[0].chan, L2CAP_ECHO_REQ) == 0);
	KT_EXPECT_EQ(f.link->hl_lastid, 250);
	KT_EXPECT(l2cap_request_lookup(f.link, 255) != nullptr);
	KT_EXPECT(l2cap_request_lookup(f.link, 0) == nullptr);
	KT_EXPECT_EQ(l2cap_request_alloc(o[0].chan, L2CAP_ECHO_REQ), ENFILE);
	l2cap_request_free(TAILQ_FIRST(&f.link->hl_reqs));
	KT_EXPECT_EQ(l2cap_request_alloc(o[0].chan, L2CAP_ECHO_REQ), 0);
	l2cap_link_reqs_free(f.link);
	o[0].chan->lc_link = nullptr;
	l2cap_detach(&o[0].chan);
	l2cap_detach(&o[2].chan);
	l2cap_detach(&o[3].chan);
	mutex_exit(bt_lock);
	teardown(&f);
}

// An incoming connection opens after both configurations; frames up to
// the incoming MTU are delivered, one byte more is dropped, frames for
// other channels and the connectionless channel are dropped.
KTEST(l2cap, incoming_channel_opens_and_delivers_up_to_its_mtu)
{
	struct fixture f;
	setup(&f, 2, 0x82);
	open_channel(&f);
	struct l2cap_channel *c = f.accepted.chan;
	KT_EXPECT_EQ(c->lc_rcid, PEER_CID);
	KT_EXPECT_EQ(c->lc_lcid, 0x0040);
	c->lc_imtu = 100;
	uint8_t data[101];
	memset(data, 0x5A, sizeof(data));
	const struct {
		uint16_t cid;
		int len;
		int frames;
	} cases[] = {{0x0040, 100, 1}, {0x0040, 101, 1}, {0x0041, 10, 1}, {L2CAP_CLT_CID, 10, 1},
	    {0x0040, 1, 2}};
	for (const auto &t : cases) {
		peer_frame(f.ctl, t.cid, data, t.len);
		KT_EXPECT_EQ(f.accepted.frames, t.frames);
	}
	KT_EXPECT_EQ(f.accepted.last_len, 1);
	// An open channel keeps the address it has.
	const struct sockaddr_bt was = c->lc_laddr;
	struct sockaddr_bt other;
	memset(&other, 0x5A, sizeof(other));
	mutex_enter(bt_lock);
	KT_EXPECT_EQ(l2cap_bind(c, &other), EINVAL);
	mutex_exit(bt_lock);
	KT_EXPECT_EQ(memcmp(&c->lc_laddr, &was, sizeof(was)), 0);
	teardown(&f);
}

// Our answers to the peer's Configuration Request options.
KTEST(l2cap, configuration_request_options)
{
	const struct {
		const char *what;
		uint8_t opts[48];
		int olen;
		uint16_t result;
		uint8_t rsp_opts[24];
		int rsp_olen;
		uint16_t omtu;
		bool open;
	} cases[] = {
	    {"MTU 32", {1, 2, 32, 0}, 4, 1, {1, 2, 48, 0}, 4, 672, false},
	    {"MTU 48", {1, 2, 48, 0}, 4, 0, {}, 0, 48, true},
	    {"MTU then 0x05", {1, 2, 0, 1, 5, 1, 9}, 7, 3, {5, 0}, 2, 256, false},
	    {"hint 0x85", {0x85, 1, 9, 1, 2, 0, 1}, 7, 0, {}, 0, 256, true},
	    {"flush timeout", {2, 2, 0x10, 0}, 4, 0, {}, 0, 672, true},
	    // A best-effort flow is taken field by field; a guaranteed one is
	    // answered with the flow we now hold.
	    {"best effort then guaranteed QoS",
		{3, 22, 0, 1, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 4, 3, 2, 1,
		    0x0d, 0x0c, 0x0b, 0x0a, 0xd4, 0xc3, 0xb2, 0xa1,
		    3, 22, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 48,
		1, {3, 22, 0, 1, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 4, 3, 2, 1,
		    0x0d, 0x0c, 0x0b, 0x0a, 0xd4, 0xc3, 0xb2, 0xa1}, 24, 672, false},
	};
	int n = 3;
	for (const auto &t : cases) {
		struct fixture f;
		setup(&f, n, (uint8_t)(0x80 + n));
		n++;
		struct sig ours;
		peer_connects(&f, &ours);
		const uint8_t rsp[6] = {0x40, 0, 0, 0, 0, 0};
		peer_signal(f.ctl, L2CAP_CONFIG_RSP, ours.id, rsp, 6);
		uint8_t req[52] = {0x40, 0, 0, 0};
		memcpy(req + 4, t.opts, (size_t)t.olen);
		peer_signal(f.ctl, L2CAP_CONFIG_REQ, 9, req, 4 + t.olen);
		struct sig s;
		KT_ASSERT(sent_signal(f.ctl, &s));
		KT_EXPECT_EQ(s.code, L2CAP_CONFIG_RSP);
		KT_EXPECT_EQ(s.id, 9);
		KT_EXPECT_EQ(le16dec(s.data), PEER_CID);
		KT_EXPECT_EQ(le16dec(s.data + 4), t.result);
		KT_EXPECT_EQ(s.len, 6 + t.rsp_olen);
		KT_EXPECT_EQ(memcmp(s.data + 6, t.rsp_opts, (size_t)t.rsp_olen), 0);
		KT_EXPECT_EQ(f.accepted.chan->lc_omtu, t.omtu);
		KT_EXPECT_EQ(f.accepted.chan->lc_state == CHAN_OPEN, t.open);
		if (!t.open)
			KT_EXPECT_EQ(f.accepted.chan->lc_state, CHAN_WAIT_CONFIG);
		teardown(&f);
	}
}

// Commands on the signalling channel that need no channel of ours.
KTEST(l2cap, signalling_answers)
{
	struct fixture f;
	setup(&f, 10, 0x90);
	const struct {
		uint8_t code;
		uint8_t data[8];
		int len;
		uint8_t rsp_code;
		uint8_t rsp[12];
		int rsp_len;
	} cases[] = {
	    {L2CAP_INFO_REQ, {1, 0}, 2, L2CAP_INFO_RSP, {1, 0, 1, 0}, 4},
	    {L2CAP_INFO_REQ, {2, 0}, 2, L2CAP_INFO_RSP, {2, 0, 0, 0, 0x80, 0, 0, 0}, 8},
	    {L2CAP_INFO_REQ, {3, 0}, 2, L2CAP_INFO_RSP, {3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, 12},
	    {L2CAP_ECHO_REQ, {1, 2, 3}, 3, L2CAP_ECHO_RSP, {}, 0},
	    // A Disconnection Request naming a channel we do not have.
	    {L2CAP_DISCONNECT_REQ, {0x55, 0, 0x66, 0}, 4, L2CAP_COMMAND_REJ,
		{2, 0, 0x55, 0, 0x66, 0}, 6},
	    // A Connection Request for a PSM nobody listens on.
	    {L2CAP_CONNECT_REQ, {0x03, 0x10, 0x71, 0}, 4, L2CAP_CONNECT_RSP,
		{0, 0, 0x71, 0, 2, 0, 0, 0}, 8},
	    {L2CAP_CONFIG_REQ, {0x99, 0, 0, 0}, 4, L2CAP_COMMAND_REJ, {2, 0, 0, 0, 0x99, 0}, 6},
	    {0x0C, {}, 0, L2CAP_COMMAND_REJ, {0, 0}, 2},
	    {L2CAP_INFO_REQ, {2, 0, 0}, 3, L2CAP_COMMAND_REJ, {0, 0}, 2},
	    // Requests one octet short or long are rejected as not understood.
	    {L2CAP_INFO_REQ, {2}, 1, L2CAP_COMMAND_REJ, {0, 0}, 2},
	    {L2CAP_CONNECT_REQ, {0x03, 0x10, 0x71}, 3, L2CAP_COMMAND_REJ, {0, 0}, 2},
	    {L2CAP_CONNECT_REQ, {0x03, 0x10, 0x71, 0, 0}, 5, L2CAP_COMMAND_REJ, {0, 0}, 2},
	    {L2CAP_DISCONNECT_REQ, {0x55, 0, 0x66}, 3, L2CAP_COMMAND_REJ, {0, 0}, 2},
	    {L2CAP_DISCONNECT_REQ, {0x55, 0, 0x66, 0, 0}, 5, L2CAP_COMMAND_REJ, {0, 0}, 2},
	};
	uint8_t id = 20;
	for (const auto &t : cases) {
		peer_signal(f.ctl, t.code, id, t.data, t.len);
		struct sig s;
		KT_ASSERT(sent_signal(f.ctl, &s));
		KT_EXPECT_EQ(s.code, t.rsp_code);
		KT_EXPECT_EQ(s.id, id);
		KT_EXPECT_EQ(s.len, t.rsp_len);
		KT_EXPECT_EQ(memcmp(s.data, t.rsp, (size_t)t.rsp_len), 0);
		KT_EXPECT(!sent_signal(f.ctl, &s));
		id++;
	}
	teardown(&f);
}

// An outgoing connection the peer leaves pending closes with ETIMEDOUT
// once the response timeout has passed; a refusal closes with
// ECONNREFUSED.
KTEST(l2cap, outgoing_connection_pending_then_timeout_or_refused)
{
	const struct {
		uint16_t result;
		int wait;
		int error;
	} cases[] = {{L2CAP_PENDING, 31, ETIMEDOUT}, {L2CAP_PSM_NOT_SUPPORTED, 0, ECONNREFUSED}};
	int n = 11;
	for (const auto &t : cases) {
		struct fixture f;
		setup(&f, n, (uint8_t)(0x80 + n));
		n++;
		struct owner o;
		memset(&o, 0, sizeof(o));
		struct sockaddr_bt dst;
		memset(&dst, 0, sizeof(dst));
		dst.bt_len = sizeof(dst);
		dst.bt_family = AF_BLUETOOTH;
		dst.bt_bdaddr = f.link->hl_bdaddr;
		dst.bt_psm = 0x0100;
		mutex_enter(bt_lock);
		KT_ASSERT(l2cap_attach(&o.chan, &owner_ops, &o) == 0);
		KT_EXPECT_EQ(l2cap_connect(o.chan, &dst), EINVAL);
		dst.bt_psm = 0x0003;
		KT_EXPECT_EQ(l2cap_connect(o.chan, &dst), 0);
		mutex_exit(bt_lock);
		KT_EXPECT_EQ(o.chan->lc_state, CHAN_WAIT_RECV_CONNECT_RSP);
		struct sig s;
		KT_ASSERT(sent_signal(f.ctl, &s));
		KT_EXPECT_EQ(s.code, L2CAP_CONNECT_REQ);
		KT_EXPECT_EQ(le16dec(s.data), 0x0003);
		KT_EXPECT_EQ(le16dec(s.data + 2), o.chan->lc_lcid);
		uint8_t rsp[8] = {0, 0, 0, 0, 0, 0, 0, 0};
		le16enc(rsp + 2, o.chan->lc_lcid);
		le16enc(rsp + 4, t.result);
		peer_signal(f.ctl, L2CAP_CONNECT_RSP, s.id, rsp, 8);
		if (t.wait > 0) {
			KT_EXPECT_EQ(o.connecting, 1);
			(void)kpause("rtx", false, 29 * hz, nullptr);
			KT_EXPECT_EQ(o.disconnected, 0);
			(void)kpause("rtx", false, (t.wait - 29) * hz, nullptr);
		}
		KT_EXPECT_EQ(o.disconnected, 1);
		KT_EXPECT_EQ(o.error, t.error);
		KT_EXPECT_EQ(o.chan->lc_state, CHAN_CLOSED);
		KT_EXPECT(TAILQ_EMPTY(&f.link->hl_reqs));
		mutex_enter(bt_lock);
		l2cap_detach(&o.chan);
		mutex_exit(bt_lock);
		teardown(&f);
	}
}

// Our request carries the flush timeout by value, behind the MTU when we
// have one. A peer that does not know our flush-timeout option makes us
// ask again without it; a second such answer disconnects.
KTEST(l2cap, unknown_option_answer_drops_flush_then_disconnects)
{
	struct fixture f;
	setup(&f, 13, 0x93);
	const uint8_t req[4] = {0x01, 0x10, (uint8_t)PEER_CID, 0};
	// The accepted channel proposes a flush timeout of its own.
	peer_signal(f.ctl, L2CAP_CONNECT_REQ, 1, req, 4);
	struct sig s;
	KT_ASSERT(sent_signal(f.ctl, &s));
	KT_ASSERT(sent_signal(f.ctl, &s));
	struct l2cap_channel *c = f.accepted.chan;
	mutex_enter(bt_lock);
	c->lc_flush = 100;
	KT_EXPECT_EQ(l2cap_send_config_req(c), 0);
	mutex_exit(bt_lock);
	KT_ASSERT(sent_signal(f.ctl, &s));
	KT_EXPECT_EQ(s.len, 8);
	KT_EXPECT_EQ(s.data[4], L2CAP_OPT_FLUSH_TIMO);
	KT_EXPECT_EQ(s.data[5], 2);
	KT_EXPECT_EQ(le16dec(s.data + 6), 100);
	// With an MTU of our own as well, both options by value, the MTU
	// first.
	mutex_enter(bt_lock);
	c->lc_imtu = 300;
	KT_EXPECT_EQ(l2cap_send_config_req(c), 0);
	c->lc_imtu = L2CAP_MTU_DEFAULT;
	mutex_exit(bt_lock);
	struct sig both;
	KT_ASSERT(sent_signal(f.ctl, &both));
	KT_EXPECT_EQ(both.code, L2CAP_CONFIG_REQ);
	const uint8_t opts[12] = {(uint8_t)PEER_CID, 0, 0, 0, L2CAP_OPT_MTU, 2, 0x2c, 0x01,
	    L2CAP_OPT_FLUSH_TIMO, 2, 100, 0};
	KT_EXPECT_EQ(both.len, 12);
	KT_EXPECT_EQ(memcmp(both.data, opts, 12), 0);
	const uint8_t unknown[8] = {0x40, 0, 0, 0, 3, 0, L2CAP_OPT_FLUSH_TIMO, 0};
	peer_signal(f.ctl, L2CAP_CONFIG_RSP, s.id, unknown, 8);
	KT_ASSERT(sent_signal(f.ctl, &s));
	KT_EXPECT_EQ(s.code, L2CAP_CONFIG_REQ);
	KT_EXPECT_EQ(s.len, 4);
	KT_EXPECT_EQ(c->lc_flush, 0xFFFF);
	peer_signal(f.ctl, L2CAP_CONFIG_RSP, s.id, unknown, 8);
	KT_ASSERT(sent_signal(f.ctl, &s));
	KT_EXPECT_EQ(s.code, L2CAP_DISCONNECT_REQ);
	KT_EXPECT_EQ(le16dec(s.data), PEER_CID);
	KT_EXPECT_EQ(le16dec(s.data + 2), 0x0040);
	KT_EXPECT_EQ(f.accepted.disconnected, 1);
	KT_EXPECT_EQ(f.accepted.error, ECONNABORTED);
	teardown(&f);
}

// Listening with PSM 0 takes the next dynamic PSM after the highest
// listener, keeping the upper byte even; an even PSM is refused.
KTEST(l2cap, dynamic_psms)
{
	bt_boot();
	struct owner o[5];
	memset(o, 0, sizeof(o));
	const struct {
		uint16_t psm;
		int error;
		uint16_t got;
	} cases[] = {{0, 0, 0x1001}, {0, 0, 0x1003}, {0x10FF, 0, 0x10FF}, {0, 0, 0x1201},
	    {0x0100, EINVAL, 0x0100}};
	mutex_enter(bt_lock);
	for (int i = 0; i < 5; i++) {
		KT_ASSERT(l2cap_attach(&o[i].chan, &owner_ops, &o[i]) == 0);
		o[i].chan->lc_laddr.bt_psm = cases[i].psm;
		KT_EXPECT_EQ(l2cap_listen(o[i].chan), cases[i].error);
		KT_EXPECT_EQ(o[i].chan->lc_laddr.bt_psm, cases[i].got);
	}
	KT_EXPECT_EQ(l2cap_listen(o[0].chan), EINVAL);
	uint16_t prev = 0xFFFF;
	struct l2cap_channel *c;
	LIST_FOREACH(c, &l2cap_listen_list, lc_next) {
		KT_EXPECT_LE(c->lc_laddr.bt_psm, prev);
		prev = c->lc_laddr.bt_psm;
	}
	for (auto &x : o)
		l2cap_detach(&x.chan);
	KT_EXPECT(LIST_EMPTY(&l2cap_listen_list));
	mutex_exit(bt_lock);
}

// Closing a channel whose frame is half sent lets the rest go out with
// no completion for the closed owner; the peer's Disconnection Request
// closes with error 0.
KTEST(l2cap, close_with_a_half_sent_frame)
{
	struct fixture f;
	setup(&f, 14, 0x94);
	open_channel(&f);
	struct l2cap_channel *c = f.accepted.chan;
	// Our three commands complete.
	const uint8_t three[5] = {1, (uint8_t)HANDLE, 0, 3, 0};
	bt_event(f.ctl, HCI_EVENT_NUM_COMPL_PKTS, three, 5);
	bt_settle(f.ctl);
	KT_EXPECT(TAILQ_EMPTY(&f.link->hl_txq));
	mbufq_drain(&f.ctl->acl);
	const int before = f.ctl->nacl;
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	uint8_t b[700];
	memset(b, 0x33, sizeof(b));
	m_copyback(m, 0, sizeof(b), b);
	mutex_enter(bt_lock);
	f.ctl->unit->hci_num_acl_pkts = 1;
	KT_EXPECT_EQ(l2cap_send(c, m), 0);
	KT_EXPECT_EQ(f.ctl->nacl, before + 1);
	l2cap_close(c, ECONNRESET);
	mutex_exit(bt_lock);
	KT_EXPECT_EQ(f.accepted.disconnected, 1);
	KT_EXPECT_EQ(f.accepted.error, ECONNRESET);
	const uint8_t done[5] = {1, (uint8_t)HANDLE, 0, 1, 0};
	for (int i = 0; i < 2; i++) {
		const uint8_t one[5] = {1, (uint8_t)HANDLE, 0, 1, 0};
		bt_event(f.ctl, HCI_EVENT_NUM_COMPL_PKTS, one, 5);
		bt_settle(f.ctl);
	}
	KT_EXPECT_EQ(f.ctl->nacl, before + 3);
	bt_console_capture();
	bt_event(f.ctl, HCI_EVENT_NUM_COMPL_PKTS, done, 5);
	bt_settle(f.ctl);
	KT_EXPECT_EQ(f.accepted.completed, 0);
	KT_EXPECT(!bt_console_has("none pending"));
	KT_EXPECT(TAILQ_EMPTY(&f.link->hl_txq));
	teardown(&f);

	// A fresh channel, closed by the peer.
	struct fixture g;
	setup(&g, 15, 0x95);
	open_channel(&g);
	const uint8_t dreq[4] = {0x40, 0, (uint8_t)PEER_CID, 0};
	peer_signal(g.ctl, L2CAP_DISCONNECT_REQ, 40, dreq, 4);
	struct sig s;
	KT_ASSERT(sent_signal(g.ctl, &s));
	KT_EXPECT_EQ(s.code, L2CAP_DISCONNECT_RSP);
	KT_EXPECT_EQ(le16dec(s.data), 0x0040);
	KT_EXPECT_EQ(le16dec(s.data + 2), PEER_CID);
	KT_EXPECT_EQ(g.accepted.disconnected, 1);
	KT_EXPECT_EQ(g.accepted.error, 0);
	KT_EXPECT_EQ(g.link->hl_refcnt, 0);
	teardown(&g);
}

// A reject for a pending request: "MTU exceeded" without its MTU is
// ignored; with it the link takes that MTU and the request ends at once.
KTEST(l2cap, a_command_reject_needs_its_mtu_and_one_frame_carries_several_commands)
{
	struct fixture f;
	setup(&f, 13, 0x8D);
	KT_EXPECT_EQ(f.link->hl_mtu, 672);
	struct owner o;
	memset(&o, 0, sizeof(o));
	struct sockaddr_bt dst;
	memset(&dst, 0, sizeof(dst));
	dst.bt_len = sizeof(dst);
	dst.bt_family = AF_BLUETOOTH;
	dst.bt_bdaddr = f.link->hl_bdaddr;
	dst.bt_psm = 0x0003;
	mutex_enter(bt_lock);
	KT_ASSERT(l2cap_attach(&o.chan, &owner_ops, &o) == 0);
	KT_EXPECT_EQ(l2cap_connect(o.chan, &dst), 0);
	mutex_exit(bt_lock);
	struct sig s;
	KT_ASSERT(sent_signal(f.ctl, &s));
	KT_EXPECT_EQ(s.code, L2CAP_CONNECT_REQ);
	// The MTU's two bytes lie behind the short reject, in the frame.
	uint8_t b[12] = {L2CAP_COMMAND_REJ, s.id, 2, 0, 1, 0, 0x30, 0};
	peer_frame(f.ctl, L2CAP_SIGNAL_CID, b, 8);
	(void)kpause("rej", false, 1, nullptr);
	KT_EXPECT_EQ(f.link->hl_mtu, 672);
	KT_EXPECT_EQ(o.disconnected, 0);
	KT_EXPECT_EQ(o.chan->lc_state, CHAN_WAIT_RECV_CONNECT_RSP);
	const uint8_t rej[4] = {1, 0, 0x30, 0};
	peer_signal(f.ctl, L2CAP_COMMAND_REJ, s.id, rej, 4);
	(void)kpause("rej", false, 1, nullptr);
	KT_EXPECT_EQ(f.link->hl_mtu, 48);
	KT_EXPECT_EQ(o.disconnected, 1);
	KT_EXPECT_EQ(o.error, ETIMEDOUT);
	mutex_enter(bt_lock);
	l2cap_detach(&o.chan);
	mutex_exit(bt_lock);

	// An echo request and an information request in one frame: both
	// answered, in order.
	const uint8_t two[10] = {L2CAP_ECHO_REQ, 30, 1, 0, 0xAA, L2CAP_INFO_REQ, 31, 2, 0, 1};
	uint8_t frame[11];
	memcpy(frame, two, 10);
	frame[10] = 0;
	peer_frame(f.ctl, L2CAP_SIGNAL_CID, frame, 11);
	KT_ASSERT(sent_signal(f.ctl, &s));
	KT_EXPECT_EQ(s.code, L2CAP_ECHO_RSP);
	KT_EXPECT_EQ(s.id, 30);
	KT_ASSERT(sent_signal(f.ctl, &s));
	KT_EXPECT_EQ(s.code, L2CAP_INFO_RSP);
	KT_EXPECT_EQ(s.id, 31);
	KT_EXPECT_EQ(le16dec(s.data), 1);
	KT_EXPECT(!sent_signal(f.ctl, &s));
	teardown(&f);
}

// A socket address is its own length and family, or refused.
KTEST(l2cap, socket_addresses_are_checked_by_length_then_family)
{
	const struct {
		uint8_t len, family;
		int error;
	} cases[] = {
		{sizeof(struct sockaddr_bt), AF_BLUETOOTH, 0},
		{sizeof(struct sockaddr_bt) - 1, AF_BLUETOOTH, EINVAL},
		{sizeof(struct sockaddr_bt) + 1, AF_BLUETOOTH, EINVAL},
		{sizeof(struct sockaddr_bt), AF_INET, EAFNOSUPPORT},
		{sizeof(struct sockaddr_bt) + 1, AF_INET, EINVAL},
	};
	for (const auto &c : cases) {
		struct sockaddr_bt sa;
		memset(&sa, 0, sizeof(sa));
		sa.bt_len = c.len;
		sa.bt_family = c.family;
		KT_EXPECT_EQ(bt_addr_check(&sa), c.error);
	}
}

// A configuration answer for another channel under our request's
// identifier is ignored, and a request flagged as continued does not
// settle the peer's side: the channel opens only on the final segment.
KTEST(l2cap, configuration_settles_on_our_channel_and_the_final_segment)
{
	struct fixture f;
	setup(&f, 1, 0x61);
	struct sig ours;
	peer_connects(&f, &ours);
	struct l2cap_channel *chan = f.accepted.chan;
	const uint8_t other[6] = {0x41, 0, 0, 0, 0, 0};
	peer_signal(f.ctl, L2CAP_CONFIG_RSP, ours.id, other, 6);
	KT_EXPECT(chan->lc_flags & CHAN_WAIT_CONFIG_RSP);
	const uint8_t rsp[6] = {0x40, 0, 0, 0, 0, 0};
	peer_signal(f.ctl, L2CAP_CONFIG_RSP, ours.id, rsp, 6);
	KT_EXPECT_EQ(chan->lc_flags & CHAN_WAIT_CONFIG_RSP, 0);
	KT_EXPECT_EQ(chan->lc_state, CHAN_WAIT_CONFIG);

	const uint8_t more[8] = {0x40, 0, 1, 0, 1, 2, 48, 0};
	peer_signal(f.ctl, L2CAP_CONFIG_REQ, 5, more, 8);
	struct sig s;
	KT_ASSERT(sent_signal(f.ctl, &s));
	KT_EXPECT_EQ(s.code, L2CAP_CONFIG_RSP);
	KT_EXPECT_EQ(s.id, 5);
	KT_EXPECT_EQ(le16dec(s.data + 4), L2CAP_SUCCESS);
	KT_EXPECT_EQ(chan->lc_state, CHAN_WAIT_CONFIG);
	KT_EXPECT(chan->lc_flags & CHAN_WAIT_CONFIG_REQ);
	KT_EXPECT_EQ(f.accepted.connected, 0);

	const uint8_t last[4] = {0x40, 0, 0, 0};
	peer_signal(f.ctl, L2CAP_CONFIG_REQ, 6, last, 4);
	KT_ASSERT(sent_signal(f.ctl, &s));
	KT_EXPECT_EQ(s.id, 6);
	KT_EXPECT_EQ(chan->lc_state, CHAN_OPEN);
	KT_EXPECT_EQ(f.accepted.connected, 1);
	KT_EXPECT_EQ(chan->lc_omtu, 48);
	teardown(&f);
}

namespace {

// The next command with this opcode; those before it are passed over.
bool
next_cmd_of(struct btctl *ctl, uint16_t want, uint8_t *p, int *len)
{
	uint16_t op;
	while (bt_next_cmd(ctl, &op, p, len))
		if (op == want)
			return true;
	return false;
}

} // namespace

// A listener asking for authentication or encryption: the peer's request
// waits for the link's security step, then is answered with our channel
// and its own; a failed step answers with the security block, no channel
// of ours, and closes the channel.
KTEST(l2cap, an_incoming_channel_waits_for_the_links_security)
{
	const struct {
		int mode;
		bool encrypt;
		uint8_t status;
	} cases[] = {
		{L2CAP_LM_AUTH, false, 0}, {L2CAP_LM_AUTH, false, 0x05},
		{L2CAP_LM_ENCRYPT, true, 0}, {L2CAP_LM_ENCRYPT, true, 0x06},
	};
	int n = 20;
	for (const auto &c : cases) {
		struct fixture f;
		setup(&f, n, (uint8_t)(0x90 + n));
		n++;
		mutex_enter(bt_lock);
		KT_EXPECT_EQ(l2cap_set_lm(f.listener.chan, c.mode), 0);
		mutex_exit(bt_lock);
		bt_forget_cmds(f.ctl);
		const uint8_t req[4] = {0x01, 0x10, (uint8_t)PEER_CID, 0};
		peer_signal(f.ctl, L2CAP_CONNECT_REQ, 7, req, 4);
		struct sig s;
		KT_EXPECT(!sent_signal(f.ctl, &s));
		KT_ASSERT(f.accepted.chan != nullptr);
		KT_EXPECT_EQ(f.accepted.chan->lc_state, CHAN_WAIT_SEND_CONNECT_RSP);
		KT_EXPECT_EQ(f.accepted.connecting, 1);
		uint8_t p[256];
		int len;
		KT_ASSERT(next_cmd_of(f.ctl, HCI_CMD_AUTH_REQ, p, &len));
		KT_EXPECT_EQ(len, 2);
		KT_EXPECT_EQ(le16dec(p), HANDLE);
		uint8_t ev[4] = {c.encrypt ? (uint8_t)0 : c.status, (uint8_t)HANDLE, 0, 0};
		bt_event(f.ctl, HCI_EVENT_AUTH_COMPL, ev, 3);
		bt_settle(f.ctl);
		if (c.encrypt) {
			KT_EXPECT(!sent_signal(f.ctl, &s));
			KT_ASSERT(next_cmd_of(f.ctl, HCI_CMD_SET_CON_ENCRYPTION, p, &len));
			KT_EXPECT_EQ(len, 3);
			KT_EXPECT_EQ(le16dec(p), HANDLE);
			KT_EXPECT_EQ(p[2], 1);
			ev[0] = c.status;
			ev[3] = 1;
			bt_event(f.ctl, HCI_EVENT_ENCRYPTION_CHANGE, ev, 4);
			bt_settle(f.ctl);
		}
		KT_ASSERT(sent_signal(f.ctl, &s));
		KT_EXPECT_EQ(s.code, L2CAP_CONNECT_RSP);
		KT_EXPECT_EQ(s.id, 7);
		KT_EXPECT_EQ(s.len, 8);
		if (c.status == 0) {
			KT_EXPECT_EQ(le16dec(s.data), 0x0040);
			KT_EXPECT_EQ(le16dec(s.data + 2), PEER_CID);
			KT_EXPECT_EQ(le16dec(s.data + 4), L2CAP_SUCCESS);
			KT_ASSERT(sent_signal(f.ctl, &s));
			KT_EXPECT_EQ(s.code, L2CAP_CONFIG_REQ);
			KT_EXPECT_EQ(le16dec(s.data), PEER_CID);
			KT_EXPECT_EQ(f.accepted.chan->lc_state, CHAN_WAIT_CONFIG);
			KT_EXPECT_EQ(f.accepted.disconnected, 0);
		} else {
			KT_EXPECT_EQ(le16dec(s.data), 0);
			KT_EXPECT_EQ(le16dec(s.data + 2), PEER_CID);
			KT_EXPECT_EQ(le16dec(s.data + 4), L2CAP_SECURITY_BLOCK);
			KT_EXPECT_EQ(f.accepted.disconnected, 1);
			KT_EXPECT_EQ(f.accepted.error, ECONNABORTED);
		}
		teardown(&f);
	}
}

// A configuration response with its continuation flag asks for more: an
// empty request for the peer's channel with no flags of its own follows,
// and only the answer to it settles our side.
KTEST(l2cap, a_continued_configuration_response_gets_an_empty_request)
{
	struct fixture f;
	setup(&f, 30, 0x63);
	struct sig ours;
	peer_connects(&f, &ours);
	struct l2cap_channel *chan = f.accepted.chan;
	const uint8_t cont[6] = {0x40, 0, 1, 0, 0, 0};
	peer_signal(f.ctl, L2CAP_CONFIG_RSP, ours.id, cont, 6);
	struct sig s;
	KT_ASSERT(sent_signal(f.ctl, &s));
	KT_EXPECT_EQ(s.code, L2CAP_CONFIG_REQ);
	KT_EXPECT_EQ(s.len, 4);
	KT_EXPECT_EQ(le16dec(s.data), PEER_CID);
	KT_EXPECT_EQ(le16dec(s.data + 2), 0);
	KT_EXPECT(chan->lc_flags & CHAN_WAIT_CONFIG_RSP);
	const uint8_t fin[6] = {0x40, 0, 0, 0, 0, 0};
	peer_signal(f.ctl, L2CAP_CONFIG_RSP, s.id, fin, 6);
	KT_EXPECT_EQ(chan->lc_flags & CHAN_WAIT_CONFIG_RSP, 0);
	KT_EXPECT_EQ(chan->lc_state, CHAN_WAIT_CONFIG);
	teardown(&f);
}

// The dynamic PSMs run out at the top: after 0xFEFD comes 0xFEFF, after
// that none.
KTEST(l2cap, dynamic_psms_end_at_the_top)
{
	bt_boot();
	struct owner o[3];
	memset(o, 0, sizeof(o));
	const struct {
		uint16_t psm;
		int error;
		uint16_t got;
	} cases[] = {{0xFEFD, 0, 0xFEFD}, {0, 0, 0xFEFF}, {0, EADDRNOTAVAIL, 0}};
	mutex_enter(bt_lock);
	for (int i = 0; i < 3; i++) {
		KT_ASSERT(l2cap_attach(&o[i].chan, &owner_ops, &o[i]) == 0);
		o[i].chan->lc_laddr.bt_psm = cases[i].psm;
		KT_EXPECT_EQ(l2cap_listen(o[i].chan), cases[i].error);
		KT_EXPECT_EQ(o[i].chan->lc_laddr.bt_psm, cases[i].got);
	}
	for (auto &x : o)
		l2cap_detach(&x.chan);
	KT_EXPECT(LIST_EMPTY(&l2cap_listen_list));
	mutex_exit(bt_lock);
}

// A configuration response needs its six octets: five are passed over
// and our side still waits; six settle it.
KTEST(l2cap, a_configuration_response_needs_six_octets)
{
	struct fixture f;
	setup(&f, 31, 0x64);
	struct sig ours;
	peer_connects(&f, &ours);
	struct l2cap_channel *chan = f.accepted.chan;
	const uint8_t rsp[6] = {0x40, 0, 0, 0, 0, 0};
	peer_signal(f.ctl, L2CAP_CONFIG_RSP, ours.id, rsp, 5);
	KT_EXPECT(chan->lc_flags & CHAN_WAIT_CONFIG_RSP);
	peer_signal(f.ctl, L2CAP_CONFIG_RSP, ours.id, rsp, 6);
	KT_EXPECT_EQ(chan->lc_flags & CHAN_WAIT_CONFIG_RSP, 0);
	teardown(&f);
}
