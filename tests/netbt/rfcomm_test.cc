// RFCOMM over an L2CAP channel of the scripted controller, the peer's
// frames built and checked here with a bitwise frame check (the frames
// of DLCI 0 compared with their published bytes): the multiplexer's
// start, parameter negotiation, DLCs opening both ways, credit flow,
// frames cut to the MTU, malformed frames, unknown commands, flow
// stop, and closing.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/lwp.h"
#include "sys/uio.h"
#include "sys/timevar.h"
#include "netbt/rfcomm.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/netbt/bt_env.h"
#include "tests/netbt/l2cap_peer.h"

namespace {

struct owner {
	struct rfcomm_dlc *dlc;
	int connecting, connected, disconnected, error, completed, linkmode, input;
	uint8_t data[1024];
	int rxsize;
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
	const int len = m->m_pkthdr.len;
	if (o->input + len <= (int)sizeof(o->data))
		m_copydata(m, 0, len, o->data + o->input);
	o->input += len;
	m_freem(m);
}

const struct bt_proto_ops owner_ops = {o_connecting, o_connected, o_disconnected, o_newconn,
    o_complete, o_linkmode, o_input};

void *
o_newconn(void *a, struct sockaddr_bt *, struct sockaddr_bt *)
{
	struct owner *o = (struct owner *)a;
	if (o->child == nullptr || rfcomm_attach(&o->child->dlc, &owner_ops, o->child) != 0)
		return nullptr;
	(void)rfcomm_rcvd(o->child->dlc, (size_t)o->child->rxsize);
	return o->child->dlc;
}

// One frame as the peer sends it.
void
rf_send(struct btctl *ctl, uint16_t lcid, uint8_t addr, uint8_t ctrl, const uint8_t *data,
    int len, int credits = -1, int bad_fcs = 0)
{
	uint8_t b[1100];
	int n = 0;
	b[n++] = addr;
	b[n++] = ctrl;
	if (len < 128) {
		b[n++] = (uint8_t)(len << 1 | 1);
	} else {
		b[n++] = (uint8_t)((len & 0x7F) << 1);
		b[n++] = (uint8_t)(len >> 7);
	}
	const int covered = (ctrl & 0xEF) == RFCOMM_FRAME_UIH ? 2 : n;
	if (credits >= 0)
		b[n++] = (uint8_t)credits;
	if (len > 0)
		memcpy(b + n, data, (size_t)len);
	n += len;
	b[n] = (uint8_t)(rfcomm_peer_fcs(b, covered) ^ bad_fcs);
	peer_frame(ctl, lcid, b, n + 1);
}

// A multiplexer command or response from the peer (the initiator when
// init is true).
void
rf_mcc(struct btctl *ctl, uint16_t lcid, bool init, int cr, uint8_t type, const uint8_t *v,
    int len)
{
	uint8_t b[64];
	b[0] = (uint8_t)(type | cr << 1 | 1);
	b[1] = (uint8_t)(len << 1 | 1);
	if (len > 0)
		memcpy(b + 2, v, (size_t)len);
	rf_send(ctl, lcid, init ? 0x03 : 0x01, RFCOMM_FRAME_UIH, b, len + 2);
}

struct frame {
	uint8_t raw[1100];
	int rawlen;
	uint8_t addr, ctrl;
	int dlci, cr, credits;
	int len;
	const uint8_t *data;
};

// The next RFCOMM frame we sent; its check and length verified. The
// channel hands the link a frame at a time, so when none waits the
// controller first reports every packet complete.
bool
rf_recv(struct btctl *ctl, struct frame *f)
{
	uint16_t cid;
	if (mbufq_empty(&ctl->acl))
		peer_complete_all(ctl);
	if (!sent_frame(ctl, &cid, f->raw, &f->rawlen))
		return false;
	KT_EXPECT_EQ(cid, PEER_CID);
	const uint8_t *b = f->raw;
	f->addr = b[0];
	f->ctrl = b[1];
	f->dlci = b[0] >> 2;
	f->cr = (b[0] >> 1) & 1;
	int n = 3;
	f->len = b[2] >> 1;
	if (!(b[2] & 1)) {
		f->len |= b[3] << 7;
		n = 4;
	}
	const bool uih = (f->ctrl & 0xEF) == RFCOMM_FRAME_UIH;
	KT_EXPECT_EQ(b[f->rawlen - 1], rfcomm_peer_fcs(b, uih ? 2 : n));
	f->credits = -1;
	if (uih && (f->ctrl & RFCOMM_PF))
		f->credits = b[n++];
	f->data = b + n;
	KT_EXPECT_EQ(n + f->len + 1, f->rawlen);
	return true;
}

// A multiplexer command we sent: type octet, value.
bool
rf_recv_mcc(struct btctl *ctl, uint8_t *type, int *cr, uint8_t *v, int *len)
{
	struct frame f;
	if (!rf_recv(ctl, &f))
		return false;
	KT_EXPECT_EQ(f.dlci, 0);
	KT_EXPECT_EQ(f.ctrl, RFCOMM_FRAME_UIH);
	*type = f.data[0] & 0xFC;
	*cr = (f.data[0] >> 1) & 1;
	*len = f.data[1] >> 1;
	memcpy(v, f.data + 2, (size_t)*len);
	return true;
}

struct fixture {
	struct btctl *ctl;
	struct hci_link *link;
	bdaddr_t peer;
	uint16_t lcid;
	struct owner listener, accepted;
};

struct sockaddr_bt
bt_sa(const bdaddr_t *a, uint8_t channel)
{
	struct sockaddr_bt sa;
	memset(&sa, 0, sizeof(sa));
	sa.bt_len = sizeof(sa);
	sa.bt_family = AF_BLUETOOTH;
	sa.bt_bdaddr = *a;
	sa.bt_channel = channel;
	return sa;
}

// A unit with an RFCOMM listener on channel 1 and an open link from the
// peer.
void
setup(struct fixture *f, int n)
{
	bt_boot();
	memset(f, 0, sizeof(*f));
	f->ctl = btctl_attach(n);
	f->ctl->acl_pkts = 400;
	KT_ASSERT(btctl_up(f->ctl) == 0);
	f->listener.child = &f->accepted;
	f->accepted.rxsize = 4096;
	mutex_enter(bt_lock);
	KT_ASSERT(rfcomm_attach(&f->listener.dlc, &owner_ops, &f->listener) == 0);
	KT_ASSERT(rfcomm_listen(f->listener.dlc) == 0);
	mutex_exit(bt_lock);
	KT_EXPECT_EQ(f->listener.dlc->rd_laddr.bt_channel, 1);
	f->peer = bt_addr((uint8_t)(0xB0 + n));
	f->link = bt_open_link(f->ctl, &f->peer, HANDLE);
	KT_ASSERT(f->link != nullptr);
	peer_complete_all(f->ctl);
	mbufq_drain(&f->ctl->acl);
}

// The peer opens the multiplexer: L2CAP to PSM 3, then SABM(0), which we
// answer with the published UA(0) of a responder.
void
peer_starts_session(struct fixture *f)
{
	f->lcid = peer_opens(f->ctl, RFCOMM_PSM);
	KT_ASSERT(f->lcid != 0);
	rf_send(f->ctl, f->lcid, 0x03, RFCOMM_FRAME_SABM | RFCOMM_PF, nullptr, 0);
	struct frame fr;
	KT_ASSERT(rf_recv(f->ctl, &fr));
	const uint8_t ua[4] = {0x03, 0x73, 0x01, 0xD7};
	KT_EXPECT_EQ(fr.rawlen, 4);
	KT_EXPECT_EQ(memcmp(fr.raw, ua, 4), 0);
}

void
pn_value(uint8_t *v, int dlci, uint8_t flow, int mtu, int credits)
{
	v[0] = (uint8_t)dlci;
	v[1] = flow;
	v[2] = 0;
	v[3] = 0;
	le16enc(v + 4, (uint16_t)mtu);
	v[6] = 0;
	v[7] = (uint8_t)credits;
}

// The peer's DLC on channel 1 (DLCI 2) opens with credit flow control:
// PN with this MTU, then SABM; our UA and MSC follow.
void
peer_opens_dlc(struct fixture *f, int mtu, int credits)
{
	uint8_t v[8], a[16], type;
	int cr, len;
	pn_value(v, 2, 0xF0, mtu, credits);
	rf_mcc(f->ctl, f->lcid, true, 1, RFCOMM_MCC_PN, v, 8);
	KT_ASSERT(rf_recv_mcc(f->ctl, &type, &cr, a, &len));
	KT_EXPECT_EQ(type, RFCOMM_MCC_PN);
	KT_EXPECT_EQ(cr, 0);
	rf_send(f->ctl, f->lcid, 0x0B, RFCOMM_FRAME_SABM | RFCOMM_PF, nullptr, 0);
	struct frame fr;
	KT_ASSERT(rf_recv(f->ctl, &fr));
	KT_EXPECT_EQ(fr.dlci, 2);
	KT_EXPECT_EQ(fr.ctrl, RFCOMM_FRAME_UA | RFCOMM_PF);
	KT_ASSERT(rf_recv_mcc(f->ctl, &type, &cr, a, &len));
	KT_EXPECT_EQ(type, RFCOMM_MCC_MSC);
	KT_EXPECT_EQ(cr, 1);
	KT_EXPECT_EQ(len, 3);
	KT_EXPECT_EQ(a[0], 0x0B);
	KT_EXPECT_EQ(a[1], 0x8C);
	KT_ASSERT(f->accepted.dlc != nullptr);
	KT_EXPECT_EQ(f->accepted.dlc->rd_state, RFCOMM_DLC_OPEN);
	KT_EXPECT_EQ(f->accepted.connected, 1);
}

void
teardown(struct fixture *f)
{
	mutex_enter(bt_lock);
	if (f->accepted.dlc != nullptr)
		rfcomm_detach(&f->accepted.dlc);
	rfcomm_detach(&f->listener.dlc);
	mutex_exit(bt_lock);
}

} // namespace

// The peer's parameter negotiation: its MTU is kept within 23 and the
// session's 666 (L2CAP's 672 less the frame's 6), credit flow control is
// accepted with the credits our receive space allows, and a DLCI nobody
// listens on is answered with DM.
KTEST(rfcomm, parameter_negotiation_bounds_the_mtu_and_grants_credits)
{
	struct fixture f;
	setup(&f, 50);
	peer_starts_session(&f);
	const struct {
		int dlci, mtu, answer;
	} cases[] = {{2, 10, 23}, {2, 2000, 666}, {2, 127, 127}, {2, 0x7FFF, 666}};
	for (const auto &t : cases) {
		uint8_t v[8], a[16], type;
		int cr, len;
		pn_value(v, t.dlci, 0xF0, t.mtu, 3);
		// The peer's priority comes back; its timer and retransmission
		// count are answered with 0.
		v[2] = (uint8_t)(t.mtu & 0x3F);
		v[3] = 0x33;
		v[6] = 0x44;
		rf_mcc(f.ctl, f.lcid, true, 1, RFCOMM_MCC_PN, v, 8);
		KT_ASSERT(rf_recv_mcc(f.ctl, &type, &cr, a, &len));
		KT_EXPECT_EQ(type, RFCOMM_MCC_PN);
		KT_EXPECT_EQ(len, 8);
		KT_EXPECT_EQ(a[0], t.dlci);
		KT_EXPECT_EQ(a[1], 0xE0);
		KT_EXPECT_EQ(a[2], v[2]);
		KT_EXPECT_EQ(a[3], 0);
		KT_EXPECT_EQ(a[6], 0);
		KT_EXPECT_EQ(le16dec(a + 4), t.answer);
		int credits = 4096 / t.answer;
		if (credits > 7)
			credits = 7;
		KT_EXPECT_EQ(a[7], credits);
		KT_EXPECT_EQ(f.accepted.dlc->rd_txcred, 3);
	}
	// Channel 2 has no listener.
	uint8_t v[8];
	pn_value(v, 4, 0xF0, 127, 3);
	rf_mcc(f.ctl, f.lcid, true, 1, RFCOMM_MCC_PN, v, 8);
	struct frame fr;
	KT_ASSERT(rf_recv(f.ctl, &fr));
	KT_EXPECT_EQ(fr.dlci, 4);
	KT_EXPECT_EQ(fr.ctrl, RFCOMM_FRAME_DM | RFCOMM_PF);
	teardown(&f);
}

// On an open DLC under credit flow control: data with credits, a
// credit-only frame that delivers nothing, a frame without receive
// credit dropped, a frame with a wrong check dropped (and a SABM without
// P/F ignored), and an unknown command answered with NSC.
KTEST(rfcomm, received_frames_under_credit_flow)
{
	struct fixture f;
	setup(&f, 51);
	peer_starts_session(&f);
	peer_opens_dlc(&f, 127, 0);
	struct rfcomm_dlc *d = f.accepted.dlc;
	KT_EXPECT_EQ(d->rd_mtu, 127);
	KT_EXPECT_EQ(d->rd_rxcred, 7);
	const uint8_t data[8] = {'h', 'e', 'l', 'l', 'o', '!', '!', '!'};
	rf_send(f.ctl, f.lcid, 0x0B, RFCOMM_FRAME_UIH | RFCOMM_PF, data, 5, 4);
	KT_EXPECT_EQ(f.accepted.input, 5);
	KT_EXPECT_EQ(memcmp(f.accepted.data, "hello", 5), 0);
	KT_EXPECT_EQ(d->rd_txcred, 4);
	KT_EXPECT_EQ(d->rd_rxcred, 6);
	rf_send(f.ctl, f.lcid, 0x0B, RFCOMM_FRAME_UIH | RFCOMM_PF, nullptr, 0, 2);
	KT_EXPECT_EQ(f.accepted.input, 5);
	KT_EXPECT_EQ(d->rd_txcred, 6);
	rf_send(f.ctl, f.lcid, 0x0B, RFCOMM_FRAME_UIH, data, 3, -1, 0x40);
	KT_EXPECT_EQ(f.accepted.input, 5);
	KT_EXPECT_EQ(d->rd_rxcred, 6);
	d->rd_rxcred = 0;
	rf_send(f.ctl, f.lcid, 0x0B, RFCOMM_FRAME_UIH, data, 3);
	KT_EXPECT_EQ(f.accepted.input, 5);
	d->rd_rxcred = 1;
	rf_send(f.ctl, f.lcid, 0x0B, RFCOMM_FRAME_UIH, data, 3);
	KT_EXPECT_EQ(f.accepted.input, 8);
	// A SABM for a new DLC: with a bad check, then without P/F.
	rf_send(f.ctl, f.lcid, 0x13, RFCOMM_FRAME_SABM | RFCOMM_PF, nullptr, 0, -1, 0x01);
	rf_send(f.ctl, f.lcid, 0x13, RFCOMM_FRAME_SABM, nullptr, 0);
	struct frame fr;
	KT_EXPECT(!rf_recv(f.ctl, &fr));

	uint8_t b[4] = {0xF3, 0x01};
	rf_send(f.ctl, f.lcid, 0x03, RFCOMM_FRAME_UIH, b, 2);
	uint8_t type, a[16];
	int cr, len;
	KT_ASSERT(rf_recv_mcc(f.ctl, &type, &cr, a, &len));
	KT_EXPECT_EQ(type, RFCOMM_MCC_NSC);
	KT_EXPECT_EQ(cr, 0);
	KT_EXPECT_EQ(len, 1);
	KT_EXPECT_EQ(a[0], 0xF3);
	KT_EXPECT_EQ(d->rd_state, RFCOMM_DLC_OPEN);
	teardown(&f);
}

// Our outgoing DLC: channels outside 1-30 refused; the multiplexer opens
// with the published SABM(0); PN offers 7 credits at MTU 127; 300 bytes
// leave in frames of at most 127 (126 with credits) while transmit
// credits last; closing with linger sends DISC only after every frame
// completed; the last DLC's close ends the session with DISC(0), whose
// answer disconnects L2CAP.
KTEST(rfcomm, an_outgoing_dlc_sends_within_its_mtu_and_credits_and_closes)
{
	struct fixture f;
	setup(&f, 52);
	struct owner o;
	memset(&o, 0, sizeof(o));
	mutex_enter(bt_lock);
	KT_ASSERT(rfcomm_attach(&o.dlc, &owner_ops, &o) == 0);
	KT_ASSERT(rfcomm_rcvd(o.dlc, 4096) == 0);
	struct sockaddr_bt dst = bt_sa(&f.peer, 0);
	KT_EXPECT_EQ(rfcomm_connect(o.dlc, &dst), EDESTADDRREQ);
	dst.bt_channel = 31;
	KT_EXPECT_EQ(rfcomm_connect(o.dlc, &dst), EDESTADDRREQ);
	dst.bt_channel = 5;
	KT_EXPECT_EQ(rfcomm_connect(o.dlc, &dst), 0);
	mutex_exit(bt_lock);
	KT_EXPECT_EQ(o.dlc->rd_state, RFCOMM_DLC_WAIT_SESSION);
	f.lcid = peer_accepts_ours(f.ctl);
	KT_ASSERT(f.lcid != 0);
	struct frame fr;
	KT_ASSERT(rf_recv(f.ctl, &fr));
	const uint8_t sabm[4] = {0x03, 0x3F, 0x01, 0x1C};
	KT_EXPECT_EQ(fr.rawlen, 4);
	KT_EXPECT_EQ(memcmp(fr.raw, sabm, 4), 0);
	const uint8_t ua[4] = {0x03, 0x73, 0x01};
	rf_send(f.ctl, f.lcid, ua[0], ua[1], nullptr, 0);

	uint8_t type, a[16];
	int cr, len;
	KT_ASSERT(rf_recv_mcc(f.ctl, &type, &cr, a, &len));
	KT_EXPECT_EQ(type, RFCOMM_MCC_PN);
	KT_EXPECT_EQ(cr, 1);
	KT_EXPECT_EQ(a[0], 10);
	KT_EXPECT_EQ(a[1], 0xF0);
	KT_EXPECT_EQ(a[2], 15);
	KT_EXPECT_EQ(le16dec(a + 4), 127);
	KT_EXPECT_EQ(a[7], 7);
	uint8_t v[8];
	pn_value(v, 10, 0xE0, 127, 2);
	rf_mcc(f.ctl, f.lcid, false, 0, RFCOMM_MCC_PN, v, 8);
	KT_ASSERT(rf_recv(f.ctl, &fr));
	KT_EXPECT_EQ(fr.dlci, 10);
	KT_EXPECT_EQ(fr.cr, 1);
	KT_EXPECT_EQ(fr.ctrl, RFCOMM_FRAME_SABM | RFCOMM_PF);
	rf_send(f.ctl, f.lcid, 0x2B, RFCOMM_FRAME_UA | RFCOMM_PF, nullptr, 0);
	KT_ASSERT(rf_recv_mcc(f.ctl, &type, &cr, a, &len));
	KT_EXPECT_EQ(type, RFCOMM_MCC_MSC);
	KT_EXPECT_EQ(o.connected, 1);
	KT_EXPECT_EQ(o.dlc->rd_txcred, 2);

	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	uint8_t bytes[300];
	for (int i = 0; i < 300; i++)
		bytes[i] = (uint8_t)i;
	m_copyback(m, 0, 300, bytes);
	mutex_enter(bt_lock);
	KT_EXPECT_EQ(rfcomm_send(o.dlc, m), 0);
	mutex_exit(bt_lock);
	// The first frame grants credits too, so carries one byte less.
	KT_ASSERT(rf_recv(f.ctl, &fr));
	KT_EXPECT_EQ(fr.dlci, 10);
	KT_EXPECT_EQ(fr.credits, 4096 / 127 - 7);
	KT_EXPECT_EQ(fr.len, 126);
	KT_EXPECT_EQ(memcmp(fr.data, bytes, 126), 0);
	KT_ASSERT(rf_recv(f.ctl, &fr));
	KT_EXPECT_EQ(fr.credits, -1);
	KT_EXPECT_EQ(fr.len, 127);
	KT_EXPECT_EQ(memcmp(fr.data, bytes + 126, 127), 0);
	// Out of transmit credits: the rest waits.
	KT_EXPECT(!rf_recv(f.ctl, &fr));
	KT_EXPECT_EQ(o.dlc->rd_txcred, 0);
	mutex_enter(bt_lock);
	KT_EXPECT_EQ(rfcomm_disconnect(o.dlc, 1), 0);
	mutex_exit(bt_lock);
	KT_EXPECT(!rf_recv(f.ctl, &fr));
	rf_send(f.ctl, f.lcid, 0x29, RFCOMM_FRAME_UIH | RFCOMM_PF, nullptr, 0, 5);
	KT_ASSERT(rf_recv(f.ctl, &fr));
	KT_EXPECT_EQ(fr.len, 300 - 253);
	KT_EXPECT_EQ(memcmp(fr.data, bytes + 253, 47), 0);
	KT_EXPECT(mbufq_empty(&f.ctl->acl));
	KT_EXPECT_EQ(o.dlc->rd_state, RFCOMM_DLC_OPEN);
	peer_complete_all(f.ctl);
	KT_EXPECT_EQ(o.completed, 300);
	KT_ASSERT(rf_recv(f.ctl, &fr));
	KT_EXPECT_EQ(fr.dlci, 10);
	KT_EXPECT_EQ(fr.ctrl, RFCOMM_FRAME_DISC | RFCOMM_PF);
	rf_send(f.ctl, f.lcid, 0x2B, RFCOMM_FRAME_UA | RFCOMM_PF, nullptr, 0);
	KT_EXPECT_EQ(o.disconnected, 1);
	KT_EXPECT_EQ(o.error, 0);
	KT_ASSERT(rf_recv(f.ctl, &fr));
	uint8_t disc0[4] = {0x03, 0x53, 0x01, 0};
	disc0[3] = rfcomm_peer_fcs(disc0, 3);
	KT_EXPECT_EQ(fr.rawlen, 4);
	KT_EXPECT_EQ(memcmp(fr.raw, disc0, 4), 0);
	rf_send(f.ctl, f.lcid, 0x03, RFCOMM_FRAME_UA | RFCOMM_PF, nullptr, 0);
	struct sig s;
	KT_ASSERT(sent_signal(f.ctl, &s));
	KT_EXPECT_EQ(s.code, L2CAP_DISCONNECT_REQ);
	mutex_enter(bt_lock);
	rfcomm_detach(&o.dlc);
	mutex_exit(bt_lock);
	teardown(&f);
}

// Listeners take the lowest free channel, up to 30; channel 20's listener
// receives the peer's DLC for server channel 20.
KTEST(rfcomm, listening_channels_and_the_incoming_dlc_finds_its_listener)
{
	struct fixture f;
	setup(&f, 53);
	struct owner o[31];
	memset(o, 0, sizeof(o));
	mutex_enter(bt_lock);
	for (int i = 0; i < 29; i++) {
		KT_ASSERT(rfcomm_attach(&o[i].dlc, &owner_ops, &o[i]) == 0);
		KT_EXPECT_EQ(rfcomm_listen(o[i].dlc), 0);
		KT_EXPECT_EQ(o[i].dlc->rd_laddr.bt_channel, i + 2);
	}
	KT_ASSERT(rfcomm_attach(&o[29].dlc, &owner_ops, &o[29]) == 0);
	KT_EXPECT_EQ(rfcomm_listen(o[29].dlc), EADDRNOTAVAIL);
	struct sockaddr_bt big = bt_sa(&f.ctl->bdaddr, 31);
	KT_EXPECT_EQ(rfcomm_bind(o[29].dlc, &big), 0);
	KT_EXPECT_EQ(rfcomm_listen(o[29].dlc), EADDRNOTAVAIL);
	rfcomm_detach(&o[29].dlc);
	mutex_exit(bt_lock);

	struct owner child;
	memset(&child, 0, sizeof(child));
	child.rxsize = 1000;
	o[18].child = &child;
	KT_EXPECT_EQ(o[18].dlc->rd_laddr.bt_channel, 20);
	peer_starts_session(&f);
	rf_send(f.ctl, f.lcid, (uint8_t)(40 << 2 | 3), RFCOMM_FRAME_SABM | RFCOMM_PF, nullptr, 0);
	KT_ASSERT(child.dlc != nullptr);
	KT_EXPECT_EQ(child.dlc->rd_dlci, 40);
	KT_EXPECT_EQ(child.dlc->rd_state, RFCOMM_DLC_OPEN);
	KT_EXPECT_EQ(child.dlc->rd_laddr.bt_channel, 20);
	struct frame fr;
	KT_ASSERT(rf_recv(f.ctl, &fr));
	KT_EXPECT_EQ(fr.dlci, 40);
	KT_EXPECT_EQ(fr.ctrl, RFCOMM_FRAME_UA | RFCOMM_PF);
	mutex_enter(bt_lock);
	rfcomm_detach(&child.dlc);
	for (int i = 0; i < 29; i++)
		rfcomm_detach(&o[i].dlc);
	mutex_exit(bt_lock);
	teardown(&f);
}

// Without credit flow control, FCoff from the peer stops every DLC of the
// session until FCon; both are answered.
KTEST(rfcomm, flow_off_stops_sending_until_flow_on)
{
	struct fixture f;
	setup(&f, 54);
	peer_starts_session(&f);
	uint8_t v[8], a[16], type;
	int cr, len;
	pn_value(v, 2, 0x00, 127, 0);
	rf_mcc(f.ctl, f.lcid, true, 1, RFCOMM_MCC_PN, v, 8);
	KT_ASSERT(rf_recv_mcc(f.ctl, &type, &cr, a, &len));
	KT_EXPECT_EQ(a[1], 0);
	rf_send(f.ctl, f.lcid, 0x0B, RFCOMM_FRAME_SABM | RFCOMM_PF, nullptr, 0);
	struct frame fr;
	KT_ASSERT(rf_recv(f.ctl, &fr));
	KT_ASSERT(rf_recv_mcc(f.ctl, &type, &cr, a, &len));
	struct rfcomm_dlc *d = f.accepted.dlc;
	KT_ASSERT(d != nullptr && d->rd_state == RFCOMM_DLC_OPEN);
	KT_EXPECT(!(d->rd_session->rs_flags & RFCOMM_SESSION_CFC));

	rf_mcc(f.ctl, f.lcid, true, 1, RFCOMM_MCC_FCOFF, nullptr, 0);
	KT_ASSERT(rf_recv_mcc(f.ctl, &type, &cr, a, &len));
	KT_EXPECT_EQ(type, RFCOMM_MCC_FCOFF);
	KT_EXPECT_EQ(cr, 0);
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
	m_copyback(m, 0, 10, bytes);
	mutex_enter(bt_lock);
	KT_EXPECT_EQ(rfcomm_send(d, m), 0);
	mutex_exit(bt_lock);
	KT_EXPECT(!rf_recv(f.ctl, &fr));
	rf_mcc(f.ctl, f.lcid, true, 1, RFCOMM_MCC_FCON, nullptr, 0);
	KT_ASSERT(rf_recv_mcc(f.ctl, &type, &cr, a, &len));
	KT_EXPECT_EQ(type, RFCOMM_MCC_FCON);
	KT_ASSERT(rf_recv(f.ctl, &fr));
	KT_EXPECT_EQ(fr.dlci, 2);
	KT_EXPECT_EQ(fr.len, 10);
	KT_EXPECT_EQ(memcmp(fr.data, bytes, 10), 0);
	teardown(&f);
}

// The peer's modem status on an open DLC is answered with its own octets:
// the address and the signals, and the break octet only when the signals'
// extension bit says one follows and it is there.
KTEST(rfcomm, modem_status_is_echoed_with_its_break_octet_when_one_is_said)
{
	struct fixture f;
	setup(&f, 57);
	peer_starts_session(&f);
	peer_opens_dlc(&f, 127, 7);
	struct rfcomm_dlc *d = f.accepted.dlc;
	KT_ASSERT(d != nullptr);
	static const struct {
		uint8_t v[3];
		int len;
		int echoed;
	} cases[] = {
	    {{0x0B, 0x8D}, 2, 2},
	    {{0x0B, 0x8C, 0x03}, 3, 3},
	    {{0x0B, 0x8D, 0x03}, 3, 2},
	    {{0x0B, 0x8C}, 2, 2},
	    {{0x0B, 0x8E, 0x05}, 3, 3},
	};
	for (const auto &c : cases) {
		rf_mcc(f.ctl, f.lcid, true, 1, RFCOMM_MCC_MSC, c.v, c.len);
		uint8_t type, a[16];
		int cr, len;
		KT_ASSERT(rf_recv_mcc(f.ctl, &type, &cr, a, &len));
		KT_EXPECT_EQ(type, RFCOMM_MCC_MSC);
		KT_EXPECT_EQ(cr, 0);
		KT_EXPECT_EQ(len, c.echoed);
		KT_EXPECT_EQ(memcmp(a, c.v, (size_t)c.echoed), 0);
		KT_EXPECT_EQ(d->rd_rmodem, c.v[1]);
	}
	teardown(&f);
}

namespace {

int
sock_send(struct socket *so, const void *p, size_t len)
{
	struct iovec iov = {(void *)p, len};
	struct uio uio = {&iov, 1, 0, (int)len, UIO_WRITE, nullptr};
	uio_setup_sysspace(&uio);
	return sosend(so, nullptr, &uio, nullptr, nullptr, 0, curlwp);
}

int
sock_recv(struct socket *so, void *p, size_t len)
{
	struct iovec iov = {p, len};
	struct uio uio = {&iov, 1, 0, (int)len, UIO_READ, nullptr};
	uio_setup_sysspace(&uio);
	int flags = MSG_DONTWAIT;
	if (soreceive(so, nullptr, &uio, nullptr, nullptr, &flags) != 0)
		return -1;
	return (int)len - uio.uio_resid;
}

} // namespace

// A listening stream socket takes the next free channel and accepts the
// peer's DLC; what it reads is granted back to the peer as credits, what
// it writes leaves in MTU-sized frames and stays in the send buffer until
// they complete; the flow-control option reports both sides.
KTEST(rfcomm, a_stream_socket_accepts_reads_grant_credits_and_writes_leave_in_frames)
{
	struct fixture f;
	setup(&f, 55);
	struct socket *ls = nullptr;
	KT_ASSERT(socreate(AF_BLUETOOTH, &ls, SOCK_STREAM, BTPROTO_RFCOMM, curlwp, nullptr) == 0);
	KT_ASSERT(solisten(ls, 5, curlwp) == 0);
	KT_EXPECT_EQ(((struct rfcomm_dlc *)ls->so_pcb)->rd_laddr.bt_channel, 2);
	peer_starts_session(&f);
	uint8_t v[8], a[16], type;
	int cr, len;
	pn_value(v, 4, 0xF0, 127, 3);
	rf_mcc(f.ctl, f.lcid, true, 1, RFCOMM_MCC_PN, v, 8);
	KT_ASSERT(rf_recv_mcc(f.ctl, &type, &cr, a, &len));
	KT_EXPECT_EQ(a[1], 0xE0);
	KT_EXPECT_EQ(a[7], 7);
	rf_send(f.ctl, f.lcid, 0x13, RFCOMM_FRAME_SABM | RFCOMM_PF, nullptr, 0);
	struct frame fr;
	KT_ASSERT(rf_recv(f.ctl, &fr));
	KT_EXPECT_EQ(fr.ctrl, RFCOMM_FRAME_UA | RFCOMM_PF);
	KT_ASSERT(rf_recv_mcc(f.ctl, &type, &cr, a, &len));
	KT_EXPECT_EQ(type, RFCOMM_MCC_MSC);
	KT_ASSERT(ls->so_qlen == 1);
	solock(ls);
	struct socket *so = TAILQ_FIRST(&ls->so_q);
	KT_ASSERT(soqremque(so, 1));
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	KT_EXPECT_EQ(soaccept(so, nam), 0);
	sounlock(ls);
	const struct sockaddr_bt *sa = mtod(nam, const struct sockaddr_bt *);
	KT_EXPECT(bdaddr_same(&sa->bt_bdaddr, &f.peer));
	KT_EXPECT_EQ(sa->bt_channel, 2);
	m_free(nam);
	// An option of another level is not ours, even by a name we know.
	struct sockopt lm;
	sockopt_init(&lm, BTPROTO_L2CAP, RFCOMM_OPT_LM, 0);
	(void)sockopt_setint(&lm, L2CAP_LM_AUTH);
	KT_EXPECT_EQ(sosetopt(so, &lm), ENOPROTOOPT);
	sockopt_destroy(&lm);
	KT_EXPECT_EQ(((struct rfcomm_dlc *)so->so_pcb)->rd_mode, 0);

	uint8_t data[300];
	for (int i = 0; i < 300; i++)
		data[i] = (uint8_t)(i * 7);
	rf_send(f.ctl, f.lcid, 0x13, RFCOMM_FRAME_UIH, data, 100);
	rf_send(f.ctl, f.lcid, 0x13, RFCOMM_FRAME_UIH, data + 100, 100);
	KT_EXPECT_EQ(so->so_rcv.sb_cc, 200u);
	struct rfcomm_dlc *d = (struct rfcomm_dlc *)so->so_pcb;
	KT_EXPECT_EQ(d->rd_rxcred, 5);
	uint8_t got[200];
	KT_EXPECT_EQ(sock_recv(so, got, sizeof(got)), 200);
	KT_EXPECT_EQ(memcmp(got, data, 200), 0);
	// Reading freed the space: the peer gets credits back in one frame.
	KT_ASSERT(rf_recv(f.ctl, &fr));
	KT_EXPECT_EQ(fr.dlci, 4);
	KT_EXPECT_EQ(fr.len, 0);
	const int room = (int)sbspace(&so->so_rcv) / 127;
	KT_EXPECT_EQ(fr.credits, room - 5);
	KT_EXPECT_EQ(d->rd_rxcred, room);

	KT_EXPECT_EQ(sock_send(so, data, 300), 0);
	KT_EXPECT_EQ(so->so_snd.sb_cc, 300u);
	// The socket layer hands the bytes over in pieces; each frame carries
	// at most the MTU and uses one of the peer's three credits.
	uint8_t out[300];
	int off = 0, frames = 0;
	while (off < 300 && rf_recv(f.ctl, &fr)) {
		KT_EXPECT_EQ(fr.dlci, 4);
		KT_EXPECT_EQ(fr.credits, -1);
		KT_EXPECT_LE(fr.len, 127);
		KT_ASSERT(off + fr.len <= 300);
		memcpy(out + off, fr.data, (size_t)fr.len);
		off += fr.len;
		frames++;
	}
	KT_EXPECT_EQ(off, 300);
	KT_EXPECT_LE(frames, 3);
	KT_EXPECT_EQ(memcmp(out, data, 300), 0);
	KT_EXPECT(!rf_recv(f.ctl, &fr));
	KT_EXPECT_EQ(so->so_snd.sb_cc, 0u);

	struct sockopt sopt;
	sockopt_init(&sopt, BTPROTO_RFCOMM, RFCOMM_OPT_FC_INFO, 0);
	KT_EXPECT_EQ(sogetopt(so, &sopt), 0);
	struct rfcomm_fc_info fc;
	KT_EXPECT_EQ(sockopt_get(&sopt, &fc, sizeof(fc)), 0);
	sockopt_destroy(&sopt);
	KT_EXPECT_EQ(fc.lmodem, 0x8C);
	KT_EXPECT_EQ(fc.tx_cred, 0);
	KT_EXPECT_EQ(fc.rx_cred, room);
	KT_EXPECT_EQ(fc.cfc, 1);

	KT_EXPECT_EQ(soclose(so), 0);
	KT_ASSERT(rf_recv(f.ctl, &fr));
	KT_EXPECT_EQ(fr.dlci, 4);
	KT_EXPECT_EQ(fr.ctrl, RFCOMM_FRAME_DISC | RFCOMM_PF);
	KT_EXPECT_EQ(soclose(ls), 0);
	teardown(&f);
}

// The multiplexer's answers to the peer's other commands: Test echoed,
// line status with the address's low bits set and the status's low four
// bits kept, port settings answered from 9600 8N1 (a query) or from the
// proposal with the mask of what was taken, modem status for a DLCI we
// do not have answered with DM, its address alone too; responses of
// those are ignored.
KTEST(rfcomm, other_multiplexer_commands_are_answered)
{
	struct fixture f;
	setup(&f, 56);
	peer_starts_session(&f);
	const struct {
		uint8_t type;
		int cr;
		uint8_t v[8];
		int len;
		uint8_t rtype;
		uint8_t rv[8];
		int rlen;
	} cases[] = {
	    {RFCOMM_MCC_TEST, 1, {1, 2, 3}, 3, RFCOMM_MCC_TEST, {1, 2, 3}, 3},
	    {RFCOMM_MCC_RLS, 1, {0x08, 0xF5}, 2, RFCOMM_MCC_RLS, {0x0B, 0x05}, 2},
	    {RFCOMM_MCC_RPN, 1, {0x0B}, 1, RFCOMM_MCC_RPN, {0x0B, 3, 3, 0, 0x11, 0x13, 0x6F, 0x3F}, 8},
	    // 115200 baud, 7 data bits, 2 stop bits, XON 0x12: only the rate, the
	    // parity, XOFF and the flow control taken.
	    {RFCOMM_MCC_RPN, 1, {0x0B, 7, 0x06, 0, 0x12, 0x13, 0xFF, 0xFF}, 8, RFCOMM_MCC_RPN,
		{0x0B, 7, 0x06, 0, 0x12, 0x13, 0x49, 0x3F}, 8},
	    {RFCOMM_MCC_TEST, 0, {9}, 1, 0, {}, -1},
	    {RFCOMM_MCC_RLS, 0, {0x08, 1}, 2, 0, {}, -1},
	};
	for (const auto &t : cases) {
		rf_mcc(f.ctl, f.lcid, true, t.cr, t.type, t.v, t.len);
		uint8_t type, a[16];
		int cr, len;
		if (t.rlen < 0) {
			struct frame fr;
			KT_EXPECT(!rf_recv(f.ctl, &fr));
			continue;
		}
		KT_ASSERT(rf_recv_mcc(f.ctl, &type, &cr, a, &len));
		KT_EXPECT_EQ(type, t.rtype);
		KT_EXPECT_EQ(cr, 0);
		KT_EXPECT_EQ(len, t.rlen);
		KT_EXPECT_EQ(memcmp(a, t.rv, (size_t)t.rlen), 0);
	}
	const uint8_t msc[2] = {0x0B, 0x8D};
	rf_mcc(f.ctl, f.lcid, true, 1, RFCOMM_MCC_MSC, msc, 2);
	struct frame fr;
	KT_ASSERT(rf_recv(f.ctl, &fr));
	KT_EXPECT_EQ(fr.dlci, 2);
	KT_EXPECT_EQ(fr.ctrl, RFCOMM_FRAME_DM | RFCOMM_PF);
	// An address alone names the DLC as well.
	rf_mcc(f.ctl, f.lcid, true, 1, RFCOMM_MCC_MSC, msc, 1);
	KT_ASSERT(rf_recv(f.ctl, &fr));
	KT_EXPECT_EQ(fr.dlci, 2);
	KT_EXPECT_EQ(fr.ctrl, RFCOMM_FRAME_DM | RFCOMM_PF);
	teardown(&f);
}

// Credits follow the receive space: none are granted while the space
// that shrank is below what the peer already holds; a credit-only frame
// goes while the peer holds 7 or fewer, or once 7 or more can be
// granted; the option reports credits clamped to 255.
KTEST(rfcomm, credits_follow_the_receive_space)
{
	struct fixture f;
	setup(&f, 57);
	peer_starts_session(&f);
	peer_opens_dlc(&f, 127, 0);
	struct rfcomm_dlc *d = f.accepted.dlc;
	KT_EXPECT_EQ(d->rd_rxcred, 7);
	struct frame fr;
	const struct {
		int space;
		int credits;
	} steps[] = {{500, -1}, {127 * 13, 6}, {127 * 14, -1}, {127 * 19, -1}, {127 * 20, 7},
	    {100, -1}};
	for (const auto &t : steps) {
		mutex_enter(bt_lock);
		KT_EXPECT_EQ(rfcomm_rcvd(d, (size_t)t.space), 0);
		mutex_exit(bt_lock);
		if (t.credits < 0) {
			KT_EXPECT(!rf_recv(f.ctl, &fr));
			continue;
		}
		KT_ASSERT(rf_recv(f.ctl, &fr));
		KT_EXPECT_EQ(fr.len, 0);
		KT_EXPECT_EQ(fr.credits, t.credits);
	}
	KT_EXPECT_EQ(d->rd_rxcred, 20);
	d->rd_txcred = 300;
	struct sockopt sopt;
	sockopt_init(&sopt, BTPROTO_RFCOMM, RFCOMM_OPT_FC_INFO, 0);
	KT_EXPECT_EQ(rfcomm_getopt(d, &sopt), 0);
	struct rfcomm_fc_info fc;
	KT_EXPECT_EQ(sockopt_get(&sopt, &fc, sizeof(fc)), 0);
	sockopt_destroy(&sopt);
	KT_EXPECT_EQ(fc.tx_cred, 255);
	KT_EXPECT_EQ(fc.rx_cred, 20);
	KT_EXPECT_EQ(fc.cfc, 1);
	KT_EXPECT_EQ(fc.reserved, 0);
	// Each count stops at 255, the one below it read as it is.
	d->rd_txcred = 254;
	d->rd_rxcred = 256;
	sockopt_init(&sopt, BTPROTO_RFCOMM, RFCOMM_OPT_FC_INFO, 0);
	memset(&fc, 0x77, sizeof(fc));
	KT_EXPECT_EQ(rfcomm_getopt(d, &sopt), 0);
	KT_EXPECT_EQ(sockopt_get(&sopt, &fc, sizeof(fc)), 0);
	sockopt_destroy(&sopt);
	KT_EXPECT_EQ(fc.tx_cred, 254);
	KT_EXPECT_EQ(fc.rx_cred, 255);
	KT_EXPECT_EQ(fc.reserved, 0);
	d->rd_rxcred = 20;
	teardown(&f);
}

// What ends an outgoing DLC before it opens: the peer's PN answer with an
// MTU above ours (DISC follows), its DM (ECONNREFUSED), or silence for
// the multiplexer-command timeout (ETIMEDOUT after 20 s, not before).
KTEST(rfcomm, an_outgoing_dlc_ends_on_a_bad_answer_a_refusal_or_silence)
{
	const struct {
		int how;	// 0 PN with MTU 500, 1 DM, 2 nothing
		int error;
	} cases[] = {{0, 0}, {1, ECONNREFUSED}, {2, ETIMEDOUT}};
	int n = 58;
	for (const auto &t : cases) {
		struct fixture f;
		setup(&f, n++);
		struct owner o;
		memset(&o, 0, sizeof(o));
		mutex_enter(bt_lock);
		KT_ASSERT(rfcomm_attach(&o.dlc, &owner_ops, &o) == 0);
		KT_ASSERT(rfcomm_rcvd(o.dlc, 4096) == 0);
		struct sockaddr_bt dst = bt_sa(&f.peer, 7);
		KT_EXPECT_EQ(rfcomm_connect(o.dlc, &dst), 0);
		mutex_exit(bt_lock);
		f.lcid = peer_accepts_ours(f.ctl);
		KT_ASSERT(f.lcid != 0);
		struct frame fr;
		KT_ASSERT(rf_recv(f.ctl, &fr));
		rf_send(f.ctl, f.lcid, 0x03, RFCOMM_FRAME_UA | RFCOMM_PF, nullptr, 0);
		uint8_t type, a[16];
		int cr, len;
		KT_ASSERT(rf_recv_mcc(f.ctl, &type, &cr, a, &len));
		KT_EXPECT_EQ(type, RFCOMM_MCC_PN);
		if (t.how == 0) {
			uint8_t v[8];
			pn_value(v, 14, 0xE0, 500, 7);
			rf_mcc(f.ctl, f.lcid, false, 0, RFCOMM_MCC_PN, v, 8);
			KT_ASSERT(rf_recv(f.ctl, &fr));
			KT_EXPECT_EQ(fr.dlci, 14);
			KT_EXPECT_EQ(fr.ctrl, RFCOMM_FRAME_DISC | RFCOMM_PF);
			KT_EXPECT_EQ(o.dlc->rd_state, RFCOMM_DLC_WAIT_DISCONNECT);
			rf_send(f.ctl, f.lcid, 0x3B, RFCOMM_FRAME_UA | RFCOMM_PF, nullptr, 0);
		} else if (t.how == 1) {
			rf_send(f.ctl, f.lcid, 0x3B, RFCOMM_FRAME_DM | RFCOMM_PF, nullptr, 0);
		} else {
			(void)kpause("pn", false, 19 * hz, nullptr);
			KT_EXPECT_EQ(o.disconnected, 0);
			(void)kpause("pn", false, 2 * hz, nullptr);
		}
		KT_EXPECT_EQ(o.disconnected, 1);
		KT_EXPECT_EQ(o.error, t.error);
		KT_EXPECT_EQ(o.connected, 0);
		KT_EXPECT_EQ(o.dlc->rd_state, RFCOMM_DLC_CLOSED);
		mutex_enter(bt_lock);
		rfcomm_detach(&o.dlc);
		mutex_exit(bt_lock);
		teardown(&f);
	}
}

// Without credit flow nothing holds the peer back: data that does not fit
// the stream socket's receive buffer is dropped with a message, and what
// fits still arrives.
KTEST(rfcomm, a_full_stream_socket_drops_what_does_not_fit)
{
	struct fixture f;
	setup(&f, 61);
	struct socket *ls = nullptr;
	KT_ASSERT(socreate(AF_BLUETOOTH, &ls, SOCK_STREAM, BTPROTO_RFCOMM, curlwp, nullptr) == 0);
	KT_ASSERT(solisten(ls, 5, curlwp) == 0);
	peer_starts_session(&f);
	uint8_t v[8], a[16], type;
	int cr, len;
	pn_value(v, 4, 0x00, 127, 0);
	rf_mcc(f.ctl, f.lcid, true, 1, RFCOMM_MCC_PN, v, 8);
	KT_ASSERT(rf_recv_mcc(f.ctl, &type, &cr, a, &len));
	KT_EXPECT_EQ(a[1], 0);
	rf_send(f.ctl, f.lcid, 0x13, RFCOMM_FRAME_SABM | RFCOMM_PF, nullptr, 0);
	KT_ASSERT(ls->so_qlen == 1);
	struct socket *so = TAILQ_FIRST(&ls->so_q);
	bt_console_capture();
	uint8_t data[127];
	memset(data, 0x42, sizeof(data));
	int sent = 0;
	for (int i = 0; i < 80 && !bt_console_has("dropped"); i++) {
		rf_send(f.ctl, f.lcid, 0x13, RFCOMM_FRAME_UIH, data, 127);
		sent += 127;
	}
	KT_EXPECT(bt_console_has("rfcomm_input: 127 bytes dropped (socket buffer full)\n"));
	KT_EXPECT_GT(so->so_rcv.sb_cc, 0u);
	KT_EXPECT_EQ(so->so_rcv.sb_cc, (u_long)(sent - 127));
	KT_EXPECT_EQ(soclose(ls), 0);
	teardown(&f);
}

// Multiplexer command lengths run over as many octets as they need, the
// first holding the least significant seven bits, in both directions: a
// Test command is echoed whole whatever its length and however its length
// octets are spread, and one whose length disagrees with its value is
// dropped.
KTEST(rfcomm, multiplexer_lengths_take_their_low_bits_first)
{
	struct fixture f;
	setup(&f, 62);
	peer_starts_session(&f);
	struct {
		int vlen;
		uint8_t lo[3];
		int nlo;
		bool echoed;
	} cases[] = {
	    {1, {0x03}, 1, true},
	    {127, {0xFF}, 1, true},
	    {128, {0x00, 0x03}, 2, true},
	    {200, {0x90, 0x03}, 2, true},
	    {280, {0x30, 0x05}, 2, true},
	    {5, {0x0A, 0x01}, 2, true},
	    {5, {0x0A, 0x00, 0x01}, 3, true},
	    {200, {0x90, 0x05}, 2, false},
	    {200, {0x92, 0x03}, 2, false},
	};
	for (auto &c : cases) {
		uint8_t b[300];
		int n = 0;
		b[n++] = RFCOMM_MCC_TEST | 0x02 | 0x01;
		for (int i = 0; i < c.nlo; i++)
			b[n++] = c.lo[i];
		for (int i = 0; i < c.vlen; i++)
			b[n++] = (uint8_t)(i * 7 + c.vlen);
		rf_send(f.ctl, f.lcid, 0x03, RFCOMM_FRAME_UIH, b, n);
		struct frame fr;
		if (!c.echoed) {
			KT_EXPECT(!rf_recv(f.ctl, &fr));
			continue;
		}
		KT_ASSERT(rf_recv(f.ctl, &fr));
		KT_EXPECT_EQ(fr.dlci, 0);
		KT_EXPECT_EQ(fr.data[0], RFCOMM_MCC_TEST | 0x01);
		int len = 0, shift = 0, k = 1;
		for (;;) {
			len |= (fr.data[k] >> 1) << shift;
			shift += 7;
			if (fr.data[k++] & 0x01)
				break;
		}
		KT_EXPECT_EQ(len, c.vlen);
		KT_EXPECT_EQ(k, c.vlen < 128 ? 2 : 3);
		KT_EXPECT_EQ(fr.len, k + c.vlen);
		KT_EXPECT_EQ(memcmp(fr.data + k, b + 1 + c.nlo, (size_t)c.vlen), 0);
	}
	teardown(&f);
}

// A DLC's frames by the length octets the peer put in: one octet up to
// 127, two from 128 (the second the length's high bits), two for a short
// length too; a frame whose length says one more or one less than it
// carries is dropped.
KTEST(rfcomm, frame_lengths_of_one_and_two_octets)
{
	struct fixture f;
	setup(&f, 63);
	peer_starts_session(&f);
	peer_opens_dlc(&f, 600, 0);
	struct rfcomm_dlc *d = f.accepted.dlc;
	KT_ASSERT(d != nullptr);
	KT_EXPECT_EQ(d->rd_mtu, 600);
	static const struct {
		int said;	// the length the octets give
		int two;	// 1: in two octets
		int sent;	// bytes of information carried
		bool taken;
	} cases[] = {
		{126, 0, 126, true}, {127, 0, 127, true}, {128, 1, 128, true}, {129, 1, 129, true},
		{255, 1, 255, true}, {256, 1, 256, true}, {600, 1, 600, true}, {5, 1, 5, true},
		{127, 0, 128, false}, {127, 0, 126, false}, {128, 1, 127, false},
		{128, 1, 129, false}, {256, 1, 255, false}, {256, 1, 257, false},
	};
	for (const auto &c : cases) {
		uint8_t b[700];
		int n = 0;
		b[n++] = 0x0B;
		b[n++] = RFCOMM_FRAME_UIH;
		if (c.two) {
			b[n++] = (uint8_t)((c.said & 0x7F) << 1);
			b[n++] = (uint8_t)(c.said >> 7);
		} else {
			b[n++] = (uint8_t)(c.said << 1 | 1);
		}
		for (int i = 0; i < c.sent; i++)
			b[n++] = (uint8_t)(i * 3 + c.said);
		b[n] = rfcomm_peer_fcs(b, 2);
		d->rd_rxcred = 10;
		f.accepted.input = 0;
		peer_frame(f.ctl, f.lcid, b, n + 1);
		KT_EXPECT_EQ(f.accepted.input, c.taken ? c.sent : 0);
		if (c.taken)
			KT_EXPECT_EQ(memcmp(f.accepted.data, b + 3 + c.two, (size_t)c.sent), 0);
	}
	KT_EXPECT_EQ(d->rd_state, RFCOMM_DLC_OPEN);

	// And ours: the second octet from 128 on.
	d->rd_txcred = 10;
	static const struct {
		int len;
		uint8_t octets[2];
		int n;
	} sends[] = {{127, {0xFF}, 1}, {128, {0x00, 0x01}, 2}, {129, {0x02, 0x01}, 2},
	    {300, {0x58, 0x02}, 2}};
	for (const auto &c : sends) {
		uint8_t bytes[300];
		for (int i = 0; i < c.len; i++)
			bytes[i] = (uint8_t)(i + c.len);
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 0;
		m_copyback(m, 0, c.len, bytes);
		mutex_enter(bt_lock);
		KT_EXPECT_EQ(rfcomm_send(d, m), 0);
		mutex_exit(bt_lock);
		struct frame fr;
		KT_ASSERT(rf_recv(f.ctl, &fr));
		KT_EXPECT_EQ(fr.dlci, 2);
		KT_EXPECT_EQ(fr.len, c.len);
		KT_EXPECT_EQ(memcmp(fr.raw + 2, c.octets, (size_t)c.n), 0);
		KT_EXPECT_EQ(memcmp(fr.data, bytes, (size_t)c.len), 0);
	}
	teardown(&f);
}

// Without credit flow control (no negotiation before the SABM) a frame
// with P/F set still carries a credit octet: it is dropped, the data
// after it delivered; a frame of the octet alone delivers nothing.
KTEST(rfcomm, without_credit_flow_a_pf_frames_credit_octet_is_dropped)
{
	struct fixture f;
	setup(&f, 56);
	peer_starts_session(&f);
	rf_send(f.ctl, f.lcid, 0x0B, RFCOMM_FRAME_SABM | RFCOMM_PF, nullptr, 0);
	struct frame fr;
	KT_ASSERT(rf_recv(f.ctl, &fr));
	KT_EXPECT_EQ(fr.ctrl, RFCOMM_FRAME_UA | RFCOMM_PF);
	KT_ASSERT(f.accepted.dlc != nullptr);
	KT_EXPECT_EQ(f.accepted.dlc->rd_state, RFCOMM_DLC_OPEN);
	const uint8_t data[5] = {'h', 'e', 'l', 'l', 'o'};
	rf_send(f.ctl, f.lcid, 0x0B, RFCOMM_FRAME_UIH | RFCOMM_PF, data, 5, 9);
	KT_EXPECT_EQ(f.accepted.input, 5);
	KT_EXPECT_EQ(memcmp(f.accepted.data, "hello", 5), 0);
	rf_send(f.ctl, f.lcid, 0x0B, RFCOMM_FRAME_UIH | RFCOMM_PF, nullptr, 0, 9);
	KT_EXPECT_EQ(f.accepted.input, 5);
	rf_send(f.ctl, f.lcid, 0x0B, RFCOMM_FRAME_UIH, data, 2);
	KT_EXPECT_EQ(f.accepted.input, 7);
	teardown(&f);
}

// A stream socket's bind and connect take a whole Bluetooth address only:
// one a byte short or long, or of another family, is refused and the
// socket neither bound nor connecting.
KTEST(rfcomm, a_stream_socket_refuses_bad_addresses_before_anything_changes)
{
	bt_boot();
	const struct {
		int len;	// the name's bytes
		uint8_t family;
		int error;
	} cases[] = {
		{(int)sizeof(struct sockaddr_bt) - 1, AF_BLUETOOTH, EINVAL},
		{(int)sizeof(struct sockaddr_bt) + 1, AF_BLUETOOTH, EINVAL},
		{1, AF_BLUETOOTH, EINVAL},
		{(int)sizeof(struct sockaddr_bt), AF_INET, EAFNOSUPPORT},
	};
	for (const auto &c : cases) {
		for (int connect = 0; connect < 2; connect++) {
			struct socket *so = nullptr;
			KT_ASSERT(socreate(AF_BLUETOOTH, &so, SOCK_STREAM, BTPROTO_RFCOMM, curlwp,
			    nullptr) == 0);
			struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
			memset(mtod(nam, void *), 0, MLEN);
			struct sockaddr_bt *sa = mtod(nam, struct sockaddr_bt *);
			sa->bt_len = sizeof(*sa);
			sa->bt_family = c.family;
			sa->bt_bdaddr = bt_addr(0x42);
			sa->bt_channel = 3;
			nam->m_len = c.len;
			int error;
			if (connect) {
				solock(so);
				error = soconnect(so, nam, curlwp);
				sounlock(so);
			} else {
				error = sobind(so, nam, curlwp);
			}
			m_free(nam);
			KT_EXPECT_EQ(error, c.error);
			KT_EXPECT_EQ(so->so_state & (SS_ISCONNECTING | SS_ISCONNECTED), 0);
			const struct rfcomm_dlc *dlc = (const struct rfcomm_dlc *)so->so_pcb;
			KT_EXPECT_EQ(dlc->rd_laddr.bt_channel, 0);
			KT_EXPECT_EQ(dlc->rd_raddr.bt_channel, 0);
			soclose(so);
		}
	}
}

// A frame of four octets whose length field says it takes two has no
// octet left for its check: dropped, even when its last octet would pass
// for one over the four.
KTEST(rfcomm, a_two_octet_length_leaves_no_room_for_the_check_in_four_octets)
{
	struct fixture f;
	setup(&f, 60);
	f.lcid = peer_opens(f.ctl, RFCOMM_PSM);
	KT_ASSERT(f.lcid != 0);
	uint8_t b[4] = {0x03, RFCOMM_FRAME_SABM | RFCOMM_PF, 0, 0};
	bool found = false;
	for (int len = 0; len < 256 && !found; len += 2) {
		b[2] = (uint8_t)len;
		for (int x = 0; x < 256 && !found; x++) {
			b[3] = (uint8_t)x;
			found = rfcomm_peer_fcs(b, 4) == x;
		}
	}
	KT_ASSERT(found);
	peer_frame(f.ctl, f.lcid, b, 4);
	struct frame fr;
	KT_EXPECT(!rf_recv(f.ctl, &fr));
	rf_send(f.ctl, f.lcid, 0x03, RFCOMM_FRAME_SABM | RFCOMM_PF, nullptr, 0);
	KT_ASSERT(rf_recv(f.ctl, &fr));
	KT_EXPECT_EQ(fr.ctrl, RFCOMM_FRAME_UA | RFCOMM_PF);
	KT_EXPECT_EQ(fr.dlci, 0);
	teardown(&f);
}

// Disconnecting by state: a closed or listening DLC refuses; one still
// waiting for its session closes at once without error; an open one sends
// DISC and waits, refuses a second request, and gives up 20 seconds
// later.
KTEST(rfcomm, disconnect_by_state)
{
	struct fixture f;
	setup(&f, 61);
	peer_starts_session(&f);
	peer_opens_dlc(&f, 127, 7);
	struct rfcomm_dlc *d = f.accepted.dlc;
	mutex_enter(bt_lock);
	KT_EXPECT_EQ(rfcomm_disconnect(f.listener.dlc, 0), EINVAL);
	KT_EXPECT_EQ(rfcomm_disconnect(d, 0), 0);
	KT_EXPECT_EQ(d->rd_state, RFCOMM_DLC_WAIT_DISCONNECT);
	KT_EXPECT_EQ(rfcomm_disconnect(d, 0), EALREADY);
	mutex_exit(bt_lock);
	struct frame fr;
	KT_ASSERT(rf_recv(f.ctl, &fr));
	KT_EXPECT_EQ(fr.dlci, 2);
	KT_EXPECT_EQ(fr.ctrl, RFCOMM_FRAME_DISC | RFCOMM_PF);
	(void)kpause("disc", false, 19 * hz + hz / 2, nullptr);
	KT_EXPECT_EQ(d->rd_state, RFCOMM_DLC_WAIT_DISCONNECT);
	KT_EXPECT_EQ(f.accepted.disconnected, 0);
	(void)kpause("disc", false, hz, nullptr);
	KT_EXPECT_EQ(f.accepted.disconnected, 1);
	KT_EXPECT_EQ(f.accepted.error, ETIMEDOUT);
	teardown(&f);

	struct fixture g;
	setup(&g, 62);
	struct owner o;
	memset(&o, 0, sizeof(o));
	mutex_enter(bt_lock);
	KT_ASSERT(rfcomm_attach(&o.dlc, &owner_ops, &o) == 0);
	KT_EXPECT_EQ(rfcomm_disconnect(o.dlc, 0), EINVAL);
	struct sockaddr_bt dst = bt_sa(&g.peer, 7);
	KT_EXPECT_EQ(rfcomm_connect(o.dlc, &dst), 0);
	KT_EXPECT(o.dlc->rd_state != RFCOMM_DLC_OPEN && o.dlc->rd_state != RFCOMM_DLC_CLOSED);
	o.error = -1;
	KT_EXPECT_EQ(rfcomm_disconnect(o.dlc, 0), 0);
	KT_EXPECT_EQ(o.dlc->rd_state, RFCOMM_DLC_CLOSED);
	KT_EXPECT_EQ(o.disconnected, 1);
	KT_EXPECT_EQ(o.error, 0);
	rfcomm_detach(&o.dlc);
	mutex_exit(bt_lock);
	teardown(&g);
}

// Options set on a DLC: an MTU of at least 23 while closed (once open it
// stays), a link mode normalised; an unknown name refused.
KTEST(rfcomm, options_set_by_state_and_range)
{
	struct fixture f;
	setup(&f, 63);
	struct owner o;
	memset(&o, 0, sizeof(o));
	mutex_enter(bt_lock);
	KT_ASSERT(rfcomm_attach(&o.dlc, &owner_ops, &o) == 0);
	auto set16 = [&](struct rfcomm_dlc *d, int name, uint16_t v) {
		struct sockopt sopt;
		sockopt_init(&sopt, BTPROTO_RFCOMM, name, sizeof(v));
		memcpy(sopt.sopt_data, &v, sizeof(v));
		const int error = rfcomm_setopt(d, &sopt);
		sockopt_destroy(&sopt);
		return error;
	};
	const struct {
		uint16_t mtu;
		int error, after;
	} mtus[] = {{22, EINVAL, -1}, {23, 0, 23}, {0x7FFF, 0, 0x7FFF}, {500, 0, 500}};
	for (const auto &c : mtus) {
		const int before = o.dlc->rd_mtu;
		KT_EXPECT_EQ(set16(o.dlc, RFCOMM_OPT_MTU, c.mtu), c.error);
		KT_EXPECT_EQ(o.dlc->rd_mtu, c.after < 0 ? before : c.after);
	}
	KT_EXPECT_EQ(set16(o.dlc, 99, 1), ENOPROTOOPT);
	rfcomm_detach(&o.dlc);
	mutex_exit(bt_lock);
	peer_starts_session(&f);
	peer_opens_dlc(&f, 127, 7);
	mutex_enter(bt_lock);
	KT_EXPECT_EQ(set16(f.accepted.dlc, RFCOMM_OPT_MTU, 200), EBUSY);
	KT_EXPECT_EQ(f.accepted.dlc->rd_mtu, 127);
	mutex_exit(bt_lock);
	teardown(&f);
}

// A stream socket's own requests: bound, it names its address and
// channel; an MTU set through the socket reads back; shutting down stops
// its sending and nothing more; connecting leaves it connecting.
KTEST(rfcomm, a_stream_socket_names_itself_takes_options_and_shuts_down)
{
	struct fixture f;
	setup(&f, 64);
	struct socket *so = nullptr;
	KT_ASSERT(socreate(AF_BLUETOOTH, &so, SOCK_STREAM, BTPROTO_RFCOMM, curlwp, nullptr) == 0);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_bt *sa = mtod(nam, struct sockaddr_bt *);
	memset(sa, 0, sizeof(*sa));
	sa->bt_len = sizeof(*sa);
	sa->bt_family = AF_BLUETOOTH;
	sa->bt_bdaddr = f.ctl->bdaddr;
	sa->bt_channel = 9;
	nam->m_len = sizeof(*sa);
	KT_EXPECT_EQ(sobind(so, nam, curlwp), 0);
	memset(mtod(nam, void *), 0, sizeof(*sa));
	nam->m_len = 0;
	solock(so);
	KT_EXPECT_EQ((*so->so_proto->pr_usrreq)(so, USRREQ_SOCKADDR, nullptr, nam, nullptr, curlwp),
	    0);
	sounlock(so);
	KT_EXPECT_EQ(nam->m_len, (int)sizeof(struct sockaddr_bt));
	KT_EXPECT_EQ(sa->bt_family, AF_BLUETOOTH);
	KT_EXPECT(bdaddr_same(&sa->bt_bdaddr, &f.ctl->bdaddr));
	KT_EXPECT_EQ(sa->bt_channel, 9);

	const uint16_t mtu = 100;
	KT_EXPECT_EQ(so_setsockopt(curlwp, so, BTPROTO_RFCOMM, RFCOMM_OPT_MTU, &mtu, sizeof(mtu)), 0);
	struct sockopt sopt;
	sockopt_init(&sopt, BTPROTO_RFCOMM, RFCOMM_OPT_MTU, 0);
	KT_EXPECT_EQ(sogetopt(so, &sopt), 0);
	uint16_t got = 0;
	KT_EXPECT_EQ(sockopt_get(&sopt, &got, sizeof(got)), 0);
	sockopt_destroy(&sopt);
	KT_EXPECT_EQ(got, 100);

	solock(so);
	KT_EXPECT_EQ((*so->so_proto->pr_usrreq)(so, USRREQ_SHUTDOWN, nullptr, nullptr, nullptr,
	    curlwp), 0);
	sounlock(so);
	KT_EXPECT(so->so_state & SS_CANTSENDMORE);
	KT_EXPECT_EQ(so->so_state & (SS_ISCONNECTING | SS_ISCONNECTED), 0);

	memset(sa, 0, sizeof(*sa));
	sa->bt_len = sizeof(*sa);
	sa->bt_family = AF_BLUETOOTH;
	sa->bt_bdaddr = f.peer;
	sa->bt_channel = 4;
	nam->m_len = sizeof(*sa);
	solock(so);
	KT_EXPECT_EQ(soconnect(so, nam, curlwp), 0);
	sounlock(so);
	KT_EXPECT(so->so_state & SS_ISCONNECTING);
	m_free(nam);
	KT_EXPECT_EQ(soclose(so), 0);
	teardown(&f);
}
