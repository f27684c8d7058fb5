// SCO sockets through the socket layer's entry points over the scripted
// controller: connecting needs an open ACL link, packets are exactly the
// SCO size and go straight to the driver, a full receive buffer keeps
// the newest audio, a lingering disconnect waits for the controller, and
// an incoming SCO connection is accepted by a listening socket.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/lwp.h"
#include "netbt/sco.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/netbt/bt_env.h"

namespace {

constexpr uint16_t ACL_HANDLE = 0x0042;
constexpr uint16_t SCO_HANDLE = 0x0043;

struct socket *
sock(int type, int proto)
{
	struct socket *so = nullptr;
	KT_EXPECT_EQ(socreate(AF_BLUETOOTH, &so, type, proto, curlwp, nullptr), 0);
	return so;
}

int
connect_to(struct socket *so, const bdaddr_t *addr)
{
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_bt *sa = mtod(nam, struct sockaddr_bt *);
	memset(sa, 0, sizeof(*sa));
	sa->bt_len = sizeof(*sa);
	sa->bt_family = AF_BLUETOOTH;
	sa->bt_bdaddr = *addr;
	nam->m_len = sizeof(*sa);
	solock(so);
	const int error = soconnect(so, nam, curlwp);
	if (error != 0)
		so->so_state &= ~SS_ISCONNECTING;
	sounlock(so);
	m_free(nam);
	return error;
}

int
write_packet(struct socket *so, int len, uint8_t fill)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	uint8_t b[256];
	memset(b, fill, sizeof(b));
	if (len > 0)
		m_copyback(m, 0, len, b);
	return sosend(so, nullptr, nullptr, m, nullptr, 0, curlwp);
}

// A Connection Complete for an SCO link to the address.
void
sco_complete_event(struct btctl *ctl, const bdaddr_t *addr, uint8_t status = 0)
{
	uint8_t cc[11];
	cc[0] = status;
	cc[1] = (uint8_t)SCO_HANDLE;
	cc[2] = (uint8_t)(SCO_HANDLE >> 8);
	memcpy(cc + 3, addr->b, 6);
	cc[9] = HCI_LINK_SCO;
	cc[10] = 0;
	bt_event(ctl, HCI_EVENT_CON_COMPL, cc, 11);
	bt_settle(ctl);
}

struct fixture {
	struct btctl *ctl;
	struct socket *l2;
	bdaddr_t peer;
	struct hci_link *acl;
};

// A unit whose peer may open an ACL link to it (an L2CAP listener lets
// the link in).
void
setup(struct fixture *f, int n, bool link)
{
	bt_boot();
	memset(f, 0, sizeof(*f));
	f->ctl = btctl_attach(n);
	KT_ASSERT(btctl_up(f->ctl) == 0);
	f->l2 = sock(SOCK_SEQPACKET, BTPROTO_L2CAP);
	KT_ASSERT(solisten(f->l2, 5, curlwp) == 0);
	f->peer = bt_addr((uint8_t)(0xC0 + n));
	if (link) {
		f->acl = bt_open_link(f->ctl, &f->peer, ACL_HANDLE);
		KT_ASSERT(f->acl != nullptr);
	}
	bt_forget_cmds(f->ctl);
}

int
opt(struct socket *so, int name, uint16_t *out)
{
	struct sockopt sopt;
	sockopt_init(&sopt, BTPROTO_SCO, name, 0);
	const int error = sogetopt(so, &sopt);
	if (error == 0)
		KT_EXPECT_EQ(sockopt_get(&sopt, out, sizeof(*out)), 0);
	sockopt_destroy(&sopt);
	return error;
}

} // namespace

// Without an open ACL link to the peer there is nothing to ride on.
KTEST(sco, connecting_without_an_acl_link_fails)
{
	struct fixture f;
	setup(&f, 60, false);
	struct socket *so = sock(SOCK_SEQPACKET, BTPROTO_SCO);
	KT_EXPECT_EQ(connect_to(so, &f.peer), EHOSTUNREACH);
	const bdaddr_t any = {};
	KT_EXPECT_EQ(connect_to(so, &any), EDESTADDRREQ);
	uint16_t v;
	KT_EXPECT_EQ(opt(so, SCO_OPT_HANDLE, &v), ENOTCONN);
	uint16_t op;
	int len;
	KT_EXPECT(!bt_next_cmd(f.ctl, &op, nullptr, &len));
	KT_EXPECT_EQ(soclose(so), 0);
}

// An outgoing SCO connection over the open ACL link: Add SCO Connection
// with the ACL handle and the three HV packet types; connected on the
// controller's Connection Complete; writes of any size but the SCO MTU
// refused before anything is kept; a packet goes to the driver with its
// header and stays in the send buffer until the driver is done; a
// lingering disconnect returns at once and the socket is disconnected
// when the controller says so.
KTEST(sco, an_outgoing_connection_sends_packets_of_exactly_the_mtu)
{
	struct fixture f;
	setup(&f, 61, true);
	struct socket *so = sock(SOCK_SEQPACKET, BTPROTO_SCO);
	KT_EXPECT_EQ(connect_to(so, &f.peer), 0);
	uint16_t op;
	uint8_t p[16];
	int len;
	KT_ASSERT(bt_next_cmd(f.ctl, &op, p, &len));
	KT_EXPECT_EQ(op, HCI_CMD_ADD_SCO_CON);
	KT_EXPECT_EQ(len, 4);
	KT_EXPECT_EQ(le16dec(p), ACL_HANDLE);
	KT_EXPECT_EQ(le16dec(p + 2), 0x00E0);
	KT_EXPECT(so->so_state & SS_ISCONNECTING);
	KT_EXPECT_EQ(f.acl->hl_refcnt, 1);
	sco_complete_event(f.ctl, &f.peer);
	KT_EXPECT(so->so_state & SS_ISCONNECTED);
	uint16_t v = 0;
	KT_EXPECT_EQ(opt(so, SCO_OPT_HANDLE, &v), 0);
	KT_EXPECT_EQ(v, SCO_HANDLE);
	KT_EXPECT_EQ(opt(so, SCO_OPT_MTU, &v), 0);
	KT_EXPECT_EQ(v, 64);

	const struct {
		int len;
		int error;
	} sizes[] = {{63, EMSGSIZE}, {65, EMSGSIZE}, {0, 0}};
	for (const auto &t : sizes) {
		KT_EXPECT_EQ(write_packet(so, t.len, 0x11), t.error);
		KT_EXPECT_EQ(so->so_snd.sb_cc, 0u);
		KT_EXPECT_EQ(f.ctl->nsco, 0);
	}
	KT_EXPECT_EQ(write_packet(so, 64, 0x22), 0);
	KT_EXPECT_EQ(so->so_snd.sb_cc, 64u);
	struct mbuf *m = mbufq_dequeue(&f.ctl->sco);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->m_pkthdr.len, 68);
	uint8_t h[5];
	m_copydata(m, 0, 5, h);
	KT_EXPECT_EQ(h[0], HCI_SCO_DATA_PKT);
	KT_EXPECT_EQ(le16dec(h + 1), SCO_HANDLE);
	KT_EXPECT_EQ(h[3], 64);
	KT_EXPECT_EQ(h[4], 0x22);
	KT_EXPECT(hci_complete_sco(f.ctl->unit, m));
	bt_settle(f.ctl);
	KT_EXPECT_EQ(so->so_snd.sb_cc, 0u);

	bt_forget_cmds(f.ctl);
	so->so_linger = 5;
	solock(so);
	KT_EXPECT_EQ(sodisconnect(so), 0);
	sounlock(so);
	KT_ASSERT(bt_next_cmd(f.ctl, &op, p, &len));
	KT_EXPECT_EQ(op, HCI_CMD_DISCONNECT);
	KT_EXPECT_EQ(le16dec(p), SCO_HANDLE);
	KT_EXPECT_EQ(p[2], 0x13);
	KT_EXPECT(!(so->so_state & SS_ISDISCONNECTED));
	const uint8_t dc[4] = {0, (uint8_t)SCO_HANDLE, 0, 0x13};
	bt_event(f.ctl, HCI_EVENT_DISCON_COMPL, dc, 4);
	bt_settle(f.ctl);
	KT_EXPECT(so->so_state & SS_ISDISCONNECTED);
	KT_EXPECT_EQ(f.acl->hl_refcnt, 0);
	KT_EXPECT_EQ(soclose(so), 0);
}

// An incoming SCO connection is accepted by the listening socket; with
// its receive buffer full, every new packet pushes out the oldest, so
// what stays is the newest run.
KTEST(sco, a_listener_accepts_and_keeps_the_newest_audio)
{
	struct fixture f;
	setup(&f, 62, true);
	struct socket *ls = sock(SOCK_SEQPACKET, BTPROTO_SCO);
	KT_ASSERT(solisten(ls, 5, curlwp) == 0);
	uint8_t req[10];
	memcpy(req, f.peer.b, 6);
	req[6] = req[7] = req[8] = 0;
	req[9] = HCI_LINK_SCO;
	bt_event(f.ctl, HCI_EVENT_CON_REQ, req, 10);
	bt_settle(f.ctl);
	uint16_t op;
	uint8_t p[16];
	int len;
	KT_ASSERT(bt_next_cmd(f.ctl, &op, p, &len));
	KT_EXPECT_EQ(op, HCI_CMD_ACCEPT_CON);
	KT_EXPECT_EQ(ls->so_q0len, 1);
	sco_complete_event(f.ctl, &f.peer);
	KT_ASSERT(ls->so_qlen == 1);
	struct socket *so = TAILQ_FIRST(&ls->so_q);
	KT_EXPECT(so->so_state & SS_ISCONNECTED);

	uint8_t b[64];
	for (int i = 0; i < 200; i++) {
		memset(b, 0, sizeof(b));
		b[0] = (uint8_t)i;
		bt_sco(f.ctl, SCO_HANDLE, b, 64);
		bt_settle(f.ctl);
	}
	int n = 0, first = -1, last = -1;
	bool consecutive = true;
	for (struct mbuf *rec = so->so_rcv.sb_mb; rec != nullptr; rec = rec->m_nextpkt) {
		const int v = mtod(rec, uint8_t *)[0];
		KT_EXPECT_EQ(rec->m_pkthdr.len, 64);
		if (first < 0)
			first = v;
		else if (v != last + 1)
			consecutive = false;
		last = v;
		n++;
	}
	KT_EXPECT_GT(n, 1);
	KT_EXPECT_LT(n, 200);
	KT_EXPECT(consecutive);
	KT_EXPECT_EQ(last, 199);
	KT_EXPECT_EQ(first, 200 - n);
	KT_EXPECT_EQ(soclose(ls), 0);
}

// A socket bound to an address no unit has finds no way out.
KTEST(sco, connecting_from_an_address_no_unit_has_fails)
{
	struct fixture f;
	setup(&f, 61, true);
	struct socket *so = sock(SOCK_SEQPACKET, BTPROTO_SCO);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_bt *sa = mtod(nam, struct sockaddr_bt *);
	memset(sa, 0, sizeof(*sa));
	sa->bt_len = sizeof(*sa);
	sa->bt_family = AF_BLUETOOTH;
	sa->bt_bdaddr = bt_addr(0x01);
	sa->bt_bdaddr.b[5] = 0x77;
	nam->m_len = sizeof(*sa);
	KT_EXPECT_EQ(sobind(so, nam, curlwp), 0);
	m_free(nam);
	KT_EXPECT_EQ(connect_to(so, &f.peer), ENETDOWN);
	uint16_t op;
	int len;
	KT_EXPECT(!bt_next_cmd(f.ctl, &op, nullptr, &len));
	KT_EXPECT_EQ(soclose(so), 0);
}

// A SCO socket bound names its address, sets no options, and shut down
// sends no more.
KTEST(sco, a_socket_names_itself_sets_no_options_and_shuts_down)
{
	struct fixture f;
	setup(&f, 62, true);
	struct socket *so = sock(SOCK_SEQPACKET, BTPROTO_SCO);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_bt *sa = mtod(nam, struct sockaddr_bt *);
	memset(sa, 0, sizeof(*sa));
	sa->bt_len = sizeof(*sa);
	sa->bt_family = AF_BLUETOOTH;
	sa->bt_bdaddr = f.ctl->bdaddr;
	nam->m_len = sizeof(*sa);
	KT_EXPECT_EQ(sobind(so, nam, curlwp), 0);
	memset(sa, 0, sizeof(*sa));
	nam->m_len = 0;
	solock(so);
	KT_EXPECT_EQ((*so->so_proto->pr_usrreq)(so, USRREQ_SOCKADDR, nullptr, nam, nullptr, curlwp),
	    0);
	sounlock(so);
	KT_EXPECT_EQ(nam->m_len, (int)sizeof(struct sockaddr_bt));
	KT_EXPECT_EQ(sa->bt_family, AF_BLUETOOTH);
	KT_EXPECT(bdaddr_same(&sa->bt_bdaddr, &f.ctl->bdaddr));
	m_free(nam);
	const uint16_t v = 60;
	KT_EXPECT_EQ(so_setsockopt(curlwp, so, BTPROTO_SCO, SCO_OPT_MTU, &v, sizeof(v)), ENOPROTOOPT);
	uint16_t mtu = 0;
	KT_EXPECT_EQ(opt(so, SCO_OPT_MTU, &mtu), 0);
	KT_EXPECT_EQ(opt(so, 99, &mtu), ENOPROTOOPT);
	solock(so);
	KT_EXPECT_EQ((*so->so_proto->pr_usrreq)(so, USRREQ_SHUTDOWN, nullptr, nullptr, nullptr,
	    curlwp), 0);
	sounlock(so);
	KT_EXPECT(so->so_state & SS_CANTSENDMORE);
	KT_EXPECT_EQ(soclose(so), 0);
}
