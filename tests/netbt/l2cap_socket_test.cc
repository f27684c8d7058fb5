// L2CAP sockets through the socket layer's entry points, over a link of
// the scripted controller: a listener that accepts the peer's channel and
// receives its frames, an outgoing socket's options, writes against the
// peer's MTU and the send buffer held until completion, and the link's
// mode deciding whether an encrypted socket stays.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/lwp.h"
#include "netbt/l2cap.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/netbt/bt_env.h"
#include "tests/netbt/l2cap_peer.h"

namespace {

struct socket *
l2_socket(void)
{
	struct socket *so = nullptr;
	KT_EXPECT_EQ(socreate(AF_BLUETOOTH, &so, SOCK_SEQPACKET, BTPROTO_L2CAP, curlwp, nullptr),
	    0);
	return so;
}

struct l2cap_channel *
chan_of(struct socket *so)
{
	return (struct l2cap_channel *)so->so_pcb;
}

struct mbuf *
sa_mbuf(const bdaddr_t *addr, uint16_t psm, int len = sizeof(struct sockaddr_bt))
{
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_bt *sa = mtod(nam, struct sockaddr_bt *);
	memset(sa, 0, sizeof(*sa));
	sa->bt_len = (uint8_t)len;
	sa->bt_family = AF_BLUETOOTH;
	sa->bt_bdaddr = *addr;
	sa->bt_psm = psm;
	nam->m_len = len;
	return nam;
}

int
connect_to(struct socket *so, const bdaddr_t *addr, uint16_t psm, int len = 16)
{
	struct mbuf *nam = sa_mbuf(addr, psm, len);
	solock(so);
	const int error = soconnect(so, nam, curlwp);
	// As connect(2) leaves a refused socket.
	if (error != 0)
		so->so_state &= ~SS_ISCONNECTING;
	sounlock(so);
	m_free(nam);
	return error;
}

int
write_bytes(struct socket *so, int len, uint8_t fill = 0xA5)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	uint8_t b[1024];
	memset(b, fill, sizeof(b));
	if (len > 0)
		m_copyback(m, 0, len, b);
	KT_EXPECT_EQ(m->m_pkthdr.len, len);
	return sosend(so, nullptr, nullptr, m, nullptr, 0, curlwp);
}

int
set_int(struct socket *so, int name, int v)
{
	struct sockopt sopt;
	sockopt_init(&sopt, BTPROTO_L2CAP, name, 0);
	(void)sockopt_setint(&sopt, v);
	const int error = sosetopt(so, &sopt);
	sockopt_destroy(&sopt);
	return error;
}

int
get_int(struct socket *so, int name)
{
	struct sockopt sopt;
	sockopt_init(&sopt, BTPROTO_L2CAP, name, 0);
	KT_EXPECT_EQ(sogetopt(so, &sopt), 0);
	int v = -1;
	(void)sockopt_getint(&sopt, &v);
	sockopt_destroy(&sopt);
	return v;
}

struct fixture {
	struct btctl *ctl;
	struct hci_link *link;
	bdaddr_t peer;
	struct socket *listener;
};

// A unit with a listening socket on the first dynamic PSM and an open
// link from the peer.
void
setup(struct fixture *f, int n)
{
	bt_boot();
	memset(f, 0, sizeof(*f));
	f->ctl = btctl_attach(n);
	f->ctl->acl_pkts = 400;
	KT_ASSERT(btctl_up(f->ctl) == 0);
	f->listener = l2_socket();
	KT_ASSERT(solisten(f->listener, 5, curlwp) == 0);
	KT_EXPECT_EQ(chan_of(f->listener)->lc_laddr.bt_psm, 0x1001);
	f->peer = bt_addr((uint8_t)(0xA0 + n));
	f->link = bt_open_link(f->ctl, &f->peer, HANDLE);
	KT_ASSERT(f->link != nullptr);
	peer_complete_all(f->ctl);
	bt_forget_cmds(f->ctl);
	mbufq_drain(&f->ctl->acl);
}

// Our side of an outgoing channel: the peer accepts and both
// configurations settle with defaults.
void
peer_accepts(struct fixture *f, struct socket *so)
{
	struct sig s;
	KT_ASSERT(sent_signal(f->ctl, &s));
	KT_EXPECT_EQ(s.code, L2CAP_CONNECT_REQ);
	const uint16_t lcid = chan_of(so)->lc_lcid;
	uint8_t rsp[8] = {(uint8_t)PEER_CID, 0, (uint8_t)lcid, (uint8_t)(lcid >> 8), 0, 0, 0, 0};
	peer_signal(f->ctl, L2CAP_CONNECT_RSP, s.id, rsp, 8);
	KT_ASSERT(sent_signal(f->ctl, &s));
	KT_EXPECT_EQ(s.code, L2CAP_CONFIG_REQ);
	const uint8_t crsp[6] = {(uint8_t)lcid, (uint8_t)(lcid >> 8), 0, 0, 0, 0};
	peer_signal(f->ctl, L2CAP_CONFIG_RSP, s.id, crsp, 6);
	const uint8_t creq[4] = {(uint8_t)lcid, (uint8_t)(lcid >> 8), 0, 0};
	peer_signal(f->ctl, L2CAP_CONFIG_REQ, 77, creq, 4);
	KT_ASSERT(sent_signal(f->ctl, &s));
	KT_EXPECT_EQ(s.code, L2CAP_CONFIG_RSP);
	KT_EXPECT_EQ(chan_of(so)->lc_state, CHAN_OPEN);
	KT_EXPECT(so->so_state & SS_ISCONNECTED);
}

void
teardown(struct fixture *f)
{
	KT_EXPECT_EQ(soclose(f->listener), 0);
}

} // namespace

// The peer's channel to a listening socket becomes an accepted socket
// once both configurations settle; its frames arrive one record each,
// and a frame that does not fit the receive buffer is dropped with a
// message while the channel stays open.
KTEST(l2cap_socket, a_listener_accepts_the_peers_channel_and_receives_its_frames)
{
	struct fixture f;
	setup(&f, 40);
	const uint8_t req[4] = {0x01, 0x10, (uint8_t)PEER_CID, 0};
	peer_signal(f.ctl, L2CAP_CONNECT_REQ, 1, req, 4);
	struct sig s;
	KT_ASSERT(sent_signal(f.ctl, &s));
	KT_EXPECT_EQ(s.code, L2CAP_CONNECT_RSP);
	const uint16_t lcid = le16dec(s.data);
	KT_ASSERT(sent_signal(f.ctl, &s));
	KT_EXPECT_EQ(s.code, L2CAP_CONFIG_REQ);
	KT_EXPECT_EQ(f.listener->so_qlen, 0);
	KT_EXPECT_EQ(f.listener->so_q0len, 1);
	const uint8_t crsp[6] = {(uint8_t)lcid, (uint8_t)(lcid >> 8), 0, 0, 0, 0};
	peer_signal(f.ctl, L2CAP_CONFIG_RSP, s.id, crsp, 6);
	const uint8_t creq[4] = {(uint8_t)lcid, (uint8_t)(lcid >> 8), 0, 0};
	peer_signal(f.ctl, L2CAP_CONFIG_REQ, 2, creq, 4);
	KT_ASSERT(sent_signal(f.ctl, &s));
	KT_EXPECT_EQ(s.code, L2CAP_CONFIG_RSP);
	KT_ASSERT(f.listener->so_qlen == 1);

	solock(f.listener);
	struct socket *so = TAILQ_FIRST(&f.listener->so_q);
	KT_ASSERT(soqremque(so, 1));
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	KT_EXPECT_EQ(soaccept(so, nam), 0);
	sounlock(f.listener);
	const struct sockaddr_bt *sa = mtod(nam, const struct sockaddr_bt *);
	KT_EXPECT_EQ(nam->m_len, 16);
	KT_EXPECT(bdaddr_same(&sa->bt_bdaddr, &f.peer));
	KT_EXPECT_EQ(sa->bt_psm, 0x1001);
	m_free(nam);
	KT_EXPECT(so->so_state & SS_ISCONNECTED);

	uint8_t data[672];
	for (int i = 0; i < (int)sizeof(data); i++)
		data[i] = (uint8_t)i;
	peer_frame(f.ctl, lcid, data, 100);
	peer_frame(f.ctl, lcid, data, 7);
	KT_ASSERT(so->so_rcv.sb_mb != nullptr);
	KT_EXPECT_EQ(so->so_rcv.sb_mb->m_pkthdr.len, 100);
	KT_EXPECT_EQ(memcmp(mtod(so->so_rcv.sb_mb, uint8_t *), data, 100), 0);
	KT_EXPECT_EQ(so->so_rcv.sb_cc, 107u);
	solock(so);
	sbflush(&so->so_rcv);
	sounlock(so);

	bt_console_capture();
	int taken = 0;
	for (int i = 0; i < 12 && !bt_console_has("dropped"); i++) {
		const u_long before = so->so_rcv.sb_cc;
		peer_frame(f.ctl, lcid, data, 672);
		if (so->so_rcv.sb_cc > before)
			taken++;
	}
	KT_EXPECT(bt_console_has("l2cap_input: packet (672 bytes) dropped (socket buffer full)\n"));
	KT_EXPECT_GT(taken, 1);
	KT_EXPECT_EQ(so->so_rcv.sb_cc, (u_long)taken * 672);
	KT_EXPECT_EQ(chan_of(so)->lc_state, CHAN_OPEN);
	// A frame of exactly the space left is taken.
	const long room = sbspace(&so->so_rcv);
	KT_ASSERT(room > 0 && room < 672);
	const u_long before = so->so_rcv.sb_cc;
	peer_frame(f.ctl, lcid, data, (int)room);
	KT_EXPECT_EQ(so->so_rcv.sb_cc, before + (u_long)room);
	solock(so);
	sbflush(&so->so_rcv);
	sounlock(so);
	peer_frame(f.ctl, lcid, data, 5);
	KT_EXPECT_EQ(so->so_rcv.sb_cc, 5u);

	// Closing the accepted socket asks the peer to disconnect.
	KT_EXPECT_EQ(soclose(so), 0);
	KT_ASSERT(sent_signal(f.ctl, &s));
	KT_EXPECT_EQ(s.code, L2CAP_DISCONNECT_REQ);
	KT_EXPECT_EQ(le16dec(s.data), PEER_CID);
	KT_EXPECT_EQ(le16dec(s.data + 2), lcid);
	teardown(&f);
}

// An outgoing socket: addresses and PSMs refused before anything is sent,
// the link-mode option, writes against the peer's MTU, and a frame kept
// in the send buffer until the controller reports it complete.
KTEST(l2cap_socket, an_outgoing_socket_writes_frames_within_the_peers_mtu)
{
	struct fixture f;
	setup(&f, 41);
	struct socket *so = l2_socket();
	const struct {
		int len;
		uint16_t psm;
		int error;
	} refused[] = {{15, 0x1003, EINVAL}, {16, 0x0100, EINVAL}, {16, 0x0102, EINVAL}};
	for (const auto &t : refused)
		KT_EXPECT_EQ(connect_to(so, &f.peer, t.psm, t.len), t.error);
	KT_EXPECT(mbufq_empty(&f.ctl->acl));

	const struct {
		int set, got;
	} modes[] = {{0x4, 0x7}, {0x2, 0x3}, {0x1, 0x1}, {0xF8, 0}, {0, 0}};
	for (const auto &t : modes) {
		KT_EXPECT_EQ(set_int(so, L2CAP_OPT_LM, t.set), 0);
		KT_EXPECT_EQ(get_int(so, L2CAP_OPT_LM), t.got);
	}
	struct sockopt sopt;
	sockopt_init(&sopt, BTPROTO_L2CAP, L2CAP_OPT_IMTU, 0);
	const uint16_t small = 47;
	(void)sockopt_set(&sopt, &small, sizeof(small));
	KT_EXPECT_EQ(sosetopt(so, &sopt), EINVAL);
	sockopt_destroy(&sopt);
	sockopt_init(&sopt, BTPROTO_L2CAP, L2CAP_OPT_OMTU, 0);
	(void)sockopt_set(&sopt, &small, sizeof(small));
	KT_EXPECT_EQ(sosetopt(so, &sopt), ENOPROTOOPT);
	sockopt_destroy(&sopt);

	KT_EXPECT_EQ(connect_to(so, &f.peer, 0x1003), 0);
	KT_EXPECT(so->so_state & SS_ISCONNECTING);
	peer_accepts(&f, so);
	peer_complete_all(f.ctl);

	struct l2cap_channel *c = chan_of(so);
	c->lc_omtu = 200;
	const int before = f.ctl->nacl;
	KT_EXPECT_EQ(write_bytes(so, 201), EMSGSIZE);
	KT_EXPECT_EQ(write_bytes(so, 0), 0);
	KT_EXPECT_EQ(f.ctl->nacl, before);
	KT_EXPECT_EQ(so->so_snd.sb_cc, 0u);
	KT_EXPECT_EQ(write_bytes(so, 200, 0x3C), 0);
	uint16_t cid;
	uint8_t out[2100];
	int len;
	KT_ASSERT(sent_frame(f.ctl, &cid, out, &len));
	KT_EXPECT_EQ(cid, PEER_CID);
	KT_EXPECT_EQ(len, 200);
	KT_EXPECT_EQ(out[0], 0x3C);
	KT_EXPECT_EQ(out[199], 0x3C);
	KT_EXPECT_EQ(so->so_snd.sb_cc, 200u);
	peer_complete_all(f.ctl);
	KT_EXPECT_EQ(so->so_snd.sb_cc, 0u);

	sockopt_init(&sopt, BTPROTO_L2CAP, L2CAP_OPT_IMTU, 0);
	KT_EXPECT_EQ(sogetopt(so, &sopt), 0);
	uint16_t imtu = 0;
	KT_EXPECT_EQ(sopt.sopt_size, 2u);
	KT_EXPECT_EQ(sockopt_get(&sopt, &imtu, sizeof(imtu)), 0);
	KT_EXPECT_EQ(imtu, 672);
	sockopt_destroy(&sopt);
	KT_EXPECT_EQ(soclose(so), 0);
	teardown(&f);
}

// Asking for encryption on an open channel starts it on the link; when
// the link reports the mode, a socket that needs encryption is
// disconnected if it did not come, and stays if it did.
KTEST(l2cap_socket, the_links_mode_decides_whether_an_encrypted_socket_stays)
{
	const struct {
		uint8_t status;
		uint8_t on;
		bool stays;
	} cases[] = {{0x05, 0, false}, {0x00, 1, true}};
	int n = 42;
	for (const auto &t : cases) {
		struct fixture f;
		setup(&f, n++);
		struct socket *so = l2_socket();
		KT_EXPECT_EQ(connect_to(so, &f.peer, 0x1003), 0);
		peer_accepts(&f, so);
		bt_forget_cmds(f.ctl);
		struct sig s;
		KT_EXPECT_EQ(set_int(so, L2CAP_OPT_LM, 0x2), EINPROGRESS);
		uint16_t op;
		uint8_t p[16];
		int plen;
		// Encryption needs authentication first.
		KT_ASSERT(bt_next_cmd(f.ctl, &op, p, &plen));
		KT_EXPECT_EQ(op, HCI_CMD_AUTH_REQ);
		const uint8_t auth[3] = {0, (uint8_t)HANDLE, 0};
		bt_event(f.ctl, HCI_EVENT_AUTH_COMPL, auth, 3);
		bt_settle(f.ctl);
		KT_ASSERT(bt_next_cmd(f.ctl, &op, p, &plen));
		KT_EXPECT_EQ(op, HCI_CMD_SET_CON_ENCRYPTION);
		KT_EXPECT(!sent_signal(f.ctl, &s));
		const uint8_t ev[4] = {t.status, (uint8_t)HANDLE, 0, t.on};
		bt_event(f.ctl, HCI_EVENT_ENCRYPTION_CHANGE, ev, 4);
		bt_settle(f.ctl);
		if (t.stays) {
			KT_EXPECT(!sent_signal(f.ctl, &s));
			KT_EXPECT_EQ(chan_of(so)->lc_state, CHAN_OPEN);
		} else {
			KT_ASSERT(sent_signal(f.ctl, &s));
			KT_EXPECT_EQ(s.code, L2CAP_DISCONNECT_REQ);
			KT_EXPECT_EQ(chan_of(so)->lc_state, CHAN_WAIT_DISCONNECT);
			const uint8_t drsp[4] = {(uint8_t)PEER_CID, 0, (uint8_t)chan_of(so)->lc_lcid,
			    (uint8_t)(chan_of(so)->lc_lcid >> 8)};
			peer_signal(f.ctl, L2CAP_DISCONNECT_RSP, s.id, drsp, 4);
			KT_EXPECT(!(so->so_state & SS_ISCONNECTED));
			KT_EXPECT_EQ(so->so_error, 0);
		}
		KT_EXPECT_EQ(soclose(so), 0);
		teardown(&f);
	}
}

namespace {

int
get_opt(struct socket *so, int name, void *out, size_t len)
{
	struct sockopt sopt;
	sockopt_init(&sopt, BTPROTO_L2CAP, name, 0);
	int error = sogetopt(so, &sopt);
	if (error == 0)
		error = sockopt_get(&sopt, out, len);
	sockopt_destroy(&sopt);
	return error;
}

} // namespace

// A fresh socket's options as they read: both MTUs, both flows in their
// 22 little-endian bytes (best effort, no rates, latency and variation
// unbounded), the flush time-out; an incoming MTU of at least 48 taken
// while closed; bound, it names its address and PSM; shut down, it sends
// no more.
KTEST(l2cap_socket, a_fresh_socket_reads_its_options_and_names_itself)
{
	bt_boot();
	struct btctl *ctl = btctl_attach(12);
	KT_ASSERT(btctl_up(ctl) == 0);
	struct socket *so = l2_socket();
	KT_ASSERT(so != nullptr);
	struct l2cap_channel *c = chan_of(so);
	c->lc_omtu = 0x1234;
	c->lc_flush = 0x5678;
	uint16_t v = 0;
	KT_EXPECT_EQ(get_opt(so, L2CAP_OPT_IMTU, &v, sizeof(v)), 0);
	KT_EXPECT_EQ(v, L2CAP_MTU_DEFAULT);
	KT_EXPECT_EQ(get_opt(so, L2CAP_OPT_OMTU, &v, sizeof(v)), 0);
	KT_EXPECT_EQ(v, 0x1234);
	KT_EXPECT_EQ(get_opt(so, L2CAP_OPT_FLUSH, &v, sizeof(v)), 0);
	KT_EXPECT_EQ(v, 0x5678);
	static const uint8_t flow[22] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	c->lc_oqos.token_rate = 0x04030201;
	uint8_t q[22];
	KT_EXPECT_EQ(get_opt(so, L2CAP_OPT_IQOS, q, sizeof(q)), 0);
	KT_EXPECT_EQ(memcmp(q, flow, sizeof(q)), 0);
	KT_EXPECT_EQ(get_opt(so, L2CAP_OPT_OQOS, q, sizeof(q)), 0);
	KT_EXPECT_EQ(memcmp(q + 6, flow + 6, sizeof(q) - 6), 0);
	KT_EXPECT_EQ(q[1], 1);
	KT_EXPECT_EQ(q[2], 1);
	KT_EXPECT_EQ(q[5], 4);
	KT_EXPECT_EQ(get_opt(so, 99, &v, sizeof(v)), ENOPROTOOPT);

	const struct {
		uint16_t mtu;
		int error;
	} mtus[] = {{47, EINVAL}, {48, 0}, {1000, 0}};
	for (const auto &m : mtus) {
		KT_EXPECT_EQ(so_setsockopt(curlwp, so, BTPROTO_L2CAP, L2CAP_OPT_IMTU, &m.mtu,
		    sizeof(m.mtu)), m.error);
		if (m.error == 0)
			KT_EXPECT_EQ(c->lc_imtu, m.mtu);
	}
	KT_EXPECT_EQ(c->lc_imtu, 1000);

	struct mbuf *nam = sa_mbuf(&ctl->bdaddr, 0x1003);
	KT_EXPECT_EQ(sobind(so, nam, curlwp), 0);
	memset(mtod(nam, void *), 0, sizeof(struct sockaddr_bt));
	nam->m_len = 0;
	solock(so);
	KT_EXPECT_EQ((*so->so_proto->pr_usrreq)(so, USRREQ_SOCKADDR, nullptr, nam, nullptr, curlwp),
	    0);
	sounlock(so);
	const struct sockaddr_bt *sa = mtod(nam, const struct sockaddr_bt *);
	KT_EXPECT_EQ(nam->m_len, (int)sizeof(struct sockaddr_bt));
	KT_EXPECT(bdaddr_same(&sa->bt_bdaddr, &ctl->bdaddr));
	KT_EXPECT_EQ(sa->bt_psm, 0x1003);
	m_free(nam);
	solock(so);
	KT_EXPECT_EQ((*so->so_proto->pr_usrreq)(so, USRREQ_SHUTDOWN, nullptr, nullptr, nullptr,
	    curlwp), 0);
	sounlock(so);
	KT_EXPECT(so->so_state & SS_CANTSENDMORE);
	KT_EXPECT_EQ(soclose(so), 0);
}
