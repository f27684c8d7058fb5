// Raw HCI sockets through the socket layer's entry points against a
// scripted controller: the default filters, what ordinary users may send
// and see, commands held for credit, reconnection, and the unit control
// requests.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/protosw.h"
#include "sys/lwp.h"
#include "netbt/hci.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/netbt/bt_env.h"

namespace {

// Builds the name mbuf that bind and connect take, with just the length, family and device address
// set and the rest zeroed. The caller owns it and frees it after the call, whether that call
// succeeded or not.
struct mbuf *
sa_mbuf(const bdaddr_t *addr)
{
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_bt *sa = mtod(nam, struct sockaddr_bt *);
	memset(sa, 0, sizeof(*sa));
	sa->bt_len = sizeof(*sa);
	sa->bt_family = AF_BLUETOOTH;
	sa->bt_bdaddr = *addr;
	nam->m_len = sizeof(*sa);
	return nam;
}

// The socket belongs to whoever curlwp is at this moment, so a test that wants an ordinary user's
// socket has to call tmpfs_env_become first. so starts out null, which lets callers test for a
// failed socreate.
struct socket *
raw_socket(void)
{
	struct socket *so = nullptr;
	KT_EXPECT_EQ(socreate(AF_BLUETOOTH, &so, SOCK_RAW, BTPROTO_HCI, curlwp, nullptr), 0);
	return so;
}

int
bind_to(struct socket *so, const bdaddr_t *addr)
{
	struct mbuf *nam = sa_mbuf(addr);
	const int error = sobind(so, nam, curlwp);
	m_free(nam);
	return error;
}

// soconnect expects its caller to hold the socket lock, while sobind, used by bind_to, takes the
// lock itself. That is why only this helper locks.
int
connect_to(struct socket *so, const bdaddr_t *addr)
{
	struct mbuf *nam = sa_mbuf(addr);
	solock(so);
	const int error = soconnect(so, nam, curlwp);
	sounlock(so);
	m_free(nam);
	return error;
}

// A command of this opcode with len parameter bytes, the length byte
// saying what it is told.
int
send_cmd(struct socket *so, uint16_t op, int len, int lenbyte = -1, uint8_t type = HCI_CMD_PKT)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	uint8_t *p = mtod(m, uint8_t *);
	p[0] = type;
	// The opcode goes out low byte first: 0x1009 becomes 0x09, 0x10.
	p[1] = (uint8_t)op;
	p[2] = (uint8_t)(op >> 8);
	// A negative lenbyte writes the true length. Passing 1 with len 0 makes a packet that claims
	// one parameter byte and carries none.
	p[3] = (uint8_t)(lenbyte < 0 ? len : lenbyte);
	memset(p + 4, 0x01, (size_t)len);
	// Both lengths have to agree, because sosend takes the amount to send from the packet header.
	// Everything lies in this one mbuf, so len must stay small enough for its data area.
	m->m_len = m->m_pkthdr.len = 4 + len;
	// sosend takes over the mbuf on success and on failure, so nothing is freed here.
	return sosend(so, nullptr, nullptr, m, nullptr, 0, curlwp);
}

// The indicator and first key byte of each record received, oldest first.
int
received(struct socket *so, uint8_t (*out)[2], int max, int *dirs = nullptr)
{
	int n = 0;
	// The lock keeps new records from being appended while the buffer is walked and emptied.
	solock(so);
	struct mbuf *rec;
	// Once max records are stored the loop stops, and whatever is left stays queued for the next
	// call.
	while ((rec = so->so_rcv.sb_mb) != nullptr && n < max) {
		// Stays -1 when the record has no direction message, which differs from both real values,
		// 0 and 1.
		int dir = -1;
		struct mbuf *m = rec;
		// A record may begin with address and control mbufs; the packet itself starts at the first
		// MT_DATA mbuf.
		while (m != nullptr && m->m_type != MT_DATA) {
			if (m->m_type == MT_CONTROL) {
				const int *cm = mtod(m, const int *);
				// length, level, type, then the value.
				if (cm[1] == SOL_HCI && cm[2] == SCM_HCI_DIRECTION)
					dir = cm[3];
			}
			m = m->m_next;
		}
		if (m != nullptr) {
			out[n][0] = mtod(m, uint8_t *)[0];
			// For an event this byte is the event code, for a command the low byte of the opcode.
			// A packet with one byte in its first data mbuf reports 0.
			out[n][1] = m->m_len > 1 ? mtod(m, uint8_t *)[1] : 0;
			if (dirs != nullptr)
				dirs[n] = dir;
			n++;
		}
		// Frees the record and moves sb_mb on to the next, which is what advances the loop. A
		// record without data is dropped here too, uncounted.
		sbdroprecord(&so->so_rcv);
	}
	sounlock(so);
	return n;
}

// Calls the protocol's request handler directly, with the command number in the first mbuf slot
// and the request structure in the second. Neither is an mbuf; the casts only fit them to the
// signature. The handler writes its answer into btr, and its error comes back unchanged.
int
control(struct socket *so, u_long cmd, struct btreq *btr)
{
	solock(so);
	const int error = (*so->so_proto->pr_usrreq)(so, USRREQ_CONTROL,
	    (struct mbuf *)(uintptr_t)cmd, (struct mbuf *)btr, nullptr, curlwp);
	sounlock(so);
	return error;
}

// Sets every bit of both filters, so that anything still missing from the socket afterwards was
// held back by something other than a filter.
void
open_filters(struct socket *so)
{
	struct hci_filter all;
	memset(&all, 0xFF, sizeof(all));
	static const int opts[] = {HCI_OPT_EVENT_FILTER, HCI_OPT_PACKET_FILTER};
	for (int opt : opts)
		KT_EXPECT_EQ(so_setsockopt(curlwp, so, SOL_HCI, opt, &all, sizeof(all)), 0);
}

// Binding to the all-zero address names no particular controller.
const bdaddr_t any = {};

} // namespace

// Runs in two halves on one socket. First the untouched default filters must pass two of five
// inputs, then with open filters and the direction option each record must say which way it went.
KTEST(hci_socket, new_socket_sees_only_command_complete_and_status)
{
	bt_boot();
	struct btctl *ctl = btctl_attach(1);
	KT_ASSERT(btctl_up(ctl) == 0);
	// Only the events below: the stack's own commands go unanswered.
	ctl->answer = false;
	struct socket *so = raw_socket();
	KT_ASSERT(so != nullptr);
	KT_EXPECT_EQ(bind_to(so, &any), 0);
	const uint8_t st[4] = {0, 1, 0, 0};
	// Command Complete carries the credit first, then opcode 0x1009 low byte first, then the
	// status. Command Status above puts the status first and the credit second.
	const uint8_t cc[4] = {1, 0x09, 0x10, 0};
	const uint8_t ir[15] = {1};
	const uint8_t req[10] = {0x77};
	bt_event(ctl, HCI_EVENT_INQUIRY_RESULT, ir, 15);
	bt_event(ctl, HCI_EVENT_COMMAND_STATUS, st, 4);
	bt_event(ctl, HCI_EVENT_CON_REQ, req, 10);
	bt_event(ctl, HCI_EVENT_COMMAND_COMPL, cc, 4);
	const uint8_t b[5] = {1, 0, 0x40, 0, 0};
	// The low twelve bits of 0x2099 are the connection handle 0x099, and the bits above them mark
	// the start of a packet. The payload is a four-byte L2CAP header announcing one byte, then
	// that byte.
	bt_acl(ctl, 0x2099, b, 5);
	bt_settle(ctl);
	uint8_t got[16][2];
	const int n = received(so, got, 16);
	// Of the five inputs only the second and the fourth get through, in the order they arrived.
	KT_ASSERT(n == 2);
	KT_EXPECT_EQ(got[0][0], HCI_EVENT_PKT);
	KT_EXPECT_EQ(got[0][1], HCI_EVENT_COMMAND_STATUS);
	KT_EXPECT_EQ(got[1][1], HCI_EVENT_COMMAND_COMPL);

	// Direction asked for: events come in, commands go out.
	open_filters(so);
	int one = 1;
	KT_EXPECT_EQ(so_setsockopt(curlwp, so, SOL_HCI, HCI_OPT_DIRECTION, &one, sizeof(one)), 0);
	KT_EXPECT_EQ(connect_to(so, &ctl->bdaddr), 0);
	// From here the controller answers again, so the command sent next brings back an event of its
	// own.
	ctl->answer = true;
	KT_EXPECT_EQ(send_cmd(so, 0x1009, 0), 0);
	bt_event(ctl, HCI_EVENT_COMMAND_STATUS, st, 4);
	bt_settle(ctl);
	int dirs[16];
	const int m = received(so, got, 16, dirs);
	// At least three records: the socket's copy of the outgoing command, the controller's answer
	// to it and the Command Status injected here.
	KT_EXPECT(m >= 3);
	int cmds = 0, events = 0;
	for (int i = 0; i < m; i++) {
		cmds += got[i][0] == HCI_CMD_PKT;
		events += got[i][0] == HCI_EVENT_PKT;
		// Events must carry 1 and commands 0. A record without the direction message would show -1
		// and fail either way.
		KT_EXPECT_EQ(dirs[i], got[i][0] == HCI_EVENT_PKT ? 1 : 0);
	}
	KT_EXPECT(cmds >= 1 && events >= 2);
	soclose(so);
}

// What an ordinary user may write: the harmless reads with their exact
// lengths, on a controller that supports them.
KTEST(hci_socket, unprivileged_sends_only_harmless_commands)
{
	bt_boot();
	struct btctl *ctl = btctl_attach(1);
	KT_ASSERT(btctl_up(ctl) == 0);
	tmpfs_env_become(1000, 100);
	struct socket *so = raw_socket();
	KT_ASSERT(so != nullptr);
	KT_EXPECT_EQ(connect_to(so, &ctl->bdaddr), 0);
	// Each row gives the opcode, the parameter bytes sent, the length byte claimed (-1 for the
	// true one), the packet indicator and the expected error. An inquiry with 4 bytes is refused
	// although its length byte is honest, because the command takes 5.
	const struct {
		uint16_t op;
		int len, lenbyte;
		uint8_t type;
		int error;
	} cases[] = {
	    {HCI_CMD_RESET, 0, -1, HCI_CMD_PKT, EPERM},
	    {HCI_CMD_READ_BDADDR, 0, -1, HCI_CMD_PKT, 0},
	    {HCI_CMD_INQUIRY, 4, -1, HCI_CMD_PKT, EPERM},
	    {HCI_CMD_INQUIRY, 5, -1, HCI_CMD_PKT, 0},
	    {HCI_CMD_READ_BDADDR, 0, 1, HCI_CMD_PKT, EMSGSIZE},
	    {HCI_CMD_READ_BDADDR, 0, -1, HCI_ACL_DATA_PKT, EINVAL},
	    {HCI_CMD_CREATE_CON, 13, -1, HCI_CMD_PKT, EPERM},
	};
	for (const auto &c : cases) {
		// Emptying the record of commands lets nops count this row alone.
		bt_forget_cmds(ctl);
		KT_EXPECT_EQ(send_cmd(so, c.op, c.len, c.lenbyte, c.type), c.error);
		bt_settle(ctl);
		// A refused command must not reach the controller, so the error alone is not enough to
		// check.
		KT_EXPECT_EQ(ctl->nops, c.error == 0 ? 1 : 0);
		if (c.error == 0 && ctl->nops > 0)
			KT_EXPECT_EQ(ctl->ops[0], c.op);
	}
	// A supported command the controller does not list is refused too.
	ctl->unit->hci_cmd_mask[15] &= (uint8_t)~0x02;
	// Bit 1 of byte 15 in the supported-commands bitmap stands for this command. The same send
	// succeeded in the table above, so the cleared bit is what refuses it now.
	KT_EXPECT_EQ(send_cmd(so, HCI_CMD_READ_BDADDR, 0), EPERM);
	soclose(so);
}

// Link keys and pairing events stay with the privileged, whatever the
// filters say.
KTEST(hci_socket, link_key_notification_hidden_from_ordinary_users)
{
	bt_boot();
	struct btctl *ctl = btctl_attach(1);
	KT_ASSERT(btctl_up(ctl) == 0);
	// Created before the switch to an ordinary user. It keeps receiving privileged events
	// afterwards, which makes it the control for the second socket.
	struct socket *root = raw_socket();
	KT_EXPECT_EQ(bind_to(root, &any), 0);
	open_filters(root);
	tmpfs_env_become(1000, 100);
	struct socket *user = raw_socket();
	KT_EXPECT_EQ(bind_to(user, &ctl->bdaddr), 0);
	open_filters(user);
	// Six address bytes, sixteen key bytes and one type byte make up the 23.
	uint8_t key[23] = {0x77};
	bt_event(ctl, HCI_EVENT_LINK_KEY_NOTIFICATION, key, 23);
	const uint8_t st[4] = {0, 1, 0, 0};
	bt_event(ctl, HCI_EVENT_COMMAND_STATUS, st, 4);
	bt_event(ctl, HCI_EVENT_VENDOR, st, 4);
	bt_settle(ctl);
	uint8_t got[8][2];
	// Both sockets have fully open filters and get the same three events. Only the Command Status
	// reaches the ordinary user, while the privileged socket below sees all three.
	KT_ASSERT(received(user, got, 8) == 1);
	KT_EXPECT_EQ(got[0][1], HCI_EVENT_COMMAND_STATUS);
	KT_ASSERT(received(root, got, 8) == 3);
	KT_EXPECT_EQ(got[0][1], HCI_EVENT_LINK_KEY_NOTIFICATION);
	soclose(user);
	soclose(root);
}

// Without credit the command waits and its copy holds the send space;
// closing the socket does not cancel it.
KTEST(hci_socket, command_waiting_for_credit_holds_send_space)
{
	bt_boot();
	struct btctl *ctl = btctl_attach(1);
	KT_ASSERT(btctl_up(ctl) == 0);
	// With answers off, a command that gets out brings no further credit, so the events below
	// decide exactly how many leave.
	ctl->answer = false;
	// The credit count belongs to the stack and is changed under its lock.
	mutex_enter(bt_lock);
	ctl->unit->hci_num_cmd_pkts = 0;
	mutex_exit(bt_lock);
	struct socket *so = raw_socket();
	KT_EXPECT_EQ(connect_to(so, &ctl->bdaddr), 0);
	bt_forget_cmds(ctl);
	KT_EXPECT_EQ(send_cmd(so, HCI_CMD_READ_BDADDR, 0), 0);
	// A command without parameters takes 4 bytes: the indicator, two opcode bytes and the length
	// byte. Two waiting commands therefore hold 8.
	KT_EXPECT_EQ(so->so_snd.sb_cc, 4u);
	KT_EXPECT_EQ(send_cmd(so, HCI_CMD_READ_BUFFER_SIZE, 0), 0);
	KT_EXPECT_EQ(so->so_snd.sb_cc, 8u);
	KT_EXPECT_EQ(ctl->nops, 0);
	const uint8_t st[4] = {0, 1, 0, 0};
	bt_event(ctl, HCI_EVENT_COMMAND_STATUS, st, 4);
	bt_settle(ctl);
	// The event grants one credit, so one command leaves and its copy is released, taking the send
	// buffer from 8 bytes back to 4.
	KT_EXPECT_EQ(ctl->nops, 1);
	KT_EXPECT_EQ(so->so_snd.sb_cc, 4u);
	// The second command is still waiting at this point, and the next credit must send it with its
	// socket gone.
	soclose(so);
	bt_event(ctl, HCI_EVENT_COMMAND_STATUS, st, 4);
	bt_settle(ctl);
	KT_ASSERT(ctl->nops == 2);
	KT_EXPECT_EQ(ctl->ops[1], HCI_CMD_READ_BUFFER_SIZE);
}

// Each controller must end up with exactly one command, which shows that the second send followed
// the new connection and not the old one.
KTEST(hci_socket, disconnect_then_connect_to_another_unit)
{
	bt_boot();
	struct btctl *a = btctl_attach(1);
	struct btctl *b = btctl_attach(2);
	KT_ASSERT(btctl_up(a) == 0);
	KT_ASSERT(btctl_up(b) == 0);
	bt_forget_cmds(a);
	bt_forget_cmds(b);
	struct socket *so = raw_socket();
	const bdaddr_t nobody = bt_addr(0x99);
	// The failed connect must leave the socket usable, since the next one is made on the same
	// socket.
	KT_EXPECT_EQ(connect_to(so, &nobody), EADDRNOTAVAIL);
	KT_EXPECT_EQ(connect_to(so, &a->bdaddr), 0);
	KT_EXPECT_EQ(send_cmd(so, HCI_CMD_READ_BDADDR, 0), 0);
	// Like soconnect, sodisconnect is called with the socket locked.
	solock(so);
	KT_EXPECT_EQ(sodisconnect(so), 0);
	sounlock(so);
	KT_EXPECT_EQ(connect_to(so, &b->bdaddr), 0);
	KT_EXPECT_EQ(send_cmd(so, HCI_CMD_READ_BDADDR, 0), 0);
	bt_settle(a);
	bt_settle(b);
	KT_EXPECT_EQ(a->nops, 1);
	KT_EXPECT_EQ(b->nops, 1);
	soclose(so);
}

// Listing units, their settings and statistics, and who may change them.
KTEST(hci_socket, unit_control_requests)
{
	bt_boot();
	struct btctl *a = btctl_attach(1);
	// Role switch and hold, no sniff.
	a->features[0] = 0x60;
	// Attached but never brought up, so it serves as the unit that is down in the checks below.
	struct btctl *b = btctl_attach(2);
	KT_ASSERT(btctl_up(a) == 0);
	struct socket *so = raw_socket();
	struct btreq btr;

	memset(&btr, 0, sizeof(btr));
	// An empty name starts the listing. Each call replaces the name with that of the next unit, so
	// the structure is handed back uncleared to go on, and ENXIO marks the end.
	KT_EXPECT_EQ(control(so, BTREQ_GET_NEXT, &btr), 0);
	KT_EXPECT_STREQ(btr.btr_name, "btctl1");
	KT_EXPECT_EQ(btr.btr_acl_mtu, 310);
	KT_EXPECT_EQ(btr.btr_max_acl, 8);
	KT_EXPECT_EQ(btr.btr_flags & UNIT_UP, UNIT_UP);
	KT_EXPECT_EQ(control(so, BTREQ_GET_NEXT, &btr), 0);
	KT_EXPECT_STREQ(btr.btr_name, "btctl2");
	KT_EXPECT_EQ(btr.btr_flags & UNIT_UP, 0);
	KT_EXPECT_EQ(control(so, BTREQ_GET_NEXT, &btr), ENXIO);

	memset(&btr, 0, sizeof(btr));
	strlcpy(btr.btr_name, "btctl9", sizeof(btr.btr_name));
	KT_EXPECT_EQ(control(so, BTREQ_GET_INFO, &btr), ENXIO);
	memset(&btr, 0, sizeof(btr));
	btr.btr_bdaddr = a->bdaddr;
	KT_EXPECT_EQ(control(so, BTREQ_GET_INFO_ADDR, &btr), 0);
	KT_EXPECT_STREQ(btr.btr_name, "btctl1");
	// Only units that are up are found by address.
	btr.btr_bdaddr = b->bdaddr;
	KT_EXPECT_EQ(control(so, BTREQ_GET_INFO_ADDR, &btr), ENXIO);

	memset(&btr, 0, sizeof(btr));
	strlcpy(btr.btr_name, "btctl1", sizeof(btr.btr_name));
	// Asks for role switch (1), hold (2) and sniff (4). The features set above allow only the
	// first two, so 0x0007 is cut to 0x0003, both in the answer and in the unit.
	btr.btr_link_policy = 0x0007;
	KT_EXPECT_EQ(control(so, BTREQ_SET_POLICY, &btr), 0);
	KT_EXPECT_EQ(btr.btr_link_policy, 0x0003);
	KT_EXPECT_EQ(a->unit->hci_link_policy, 0x0003);
	// Asking for every packet type yields just those the unit's mask allows.
	btr.btr_packet_type = 0xFFFF;
	KT_EXPECT_EQ(control(so, BTREQ_SET_PTYPE, &btr), 0);
	KT_EXPECT_EQ(btr.btr_packet_type, a->unit->hci_acl_mask);
	// Only the low eight bits are kept: 0x130 becomes 0x30.
	btr.btr_sco_mtu = 0x130;
	KT_EXPECT_EQ(control(so, BTREQ_SET_SCO_MTU, &btr), 0);
	KT_EXPECT_EQ(a->unit->hci_max_sco_size, 0x30);

	a->stats.evt_rx = 7;
	KT_EXPECT_EQ(control(so, BTREQ_GET_STATS, &btr), 0);
	KT_EXPECT_EQ(btr.btr_stats.evt_rx, 7u);
	// Reading the statistics must not clear them; that is a separate request.
	KT_EXPECT_EQ(a->stats_cleared, 0);
	KT_EXPECT_EQ(control(so, BTREQ_GET_FEATURES, &btr), 0);
	KT_EXPECT_EQ(btr.btr_features0[0], 0x60);
	// A command the handler does not know comes back as EPASSTHROUGH, which is visible here
	// because control calls the handler itself.
	KT_EXPECT_EQ(control(so, 0xC038620Dul, &btr), EPASSTHROUGH);

	// Ordinary users read but change nothing.
	tmpfs_env_become(1000, 100);
	struct socket *user = raw_socket();
	memset(&btr, 0, sizeof(btr));
	strlcpy(btr.btr_name, "btctl1", sizeof(btr.btr_name));
	// The read succeeds first, so the refusals that follow cannot come from a bad name or socket.
	KT_EXPECT_EQ(control(user, BTREQ_GET_INFO, &btr), 0);
	static const u_long changes[] = {BTREQ_SET_FLAGS, BTREQ_SET_POLICY, BTREQ_SET_PTYPE,
	    BTREQ_ZERO_STATS, BTREQ_SET_SCO_MTU};
	for (u_long cmd : changes)
		KT_EXPECT_EQ(control(user, cmd, &btr), EPERM);
	KT_EXPECT_EQ(a->stats_cleared, 0);
	soclose(user);

	// Down and up again through the flags: the read-out runs anew.
	tmpfs_env_become(0, 0);
	memset(&btr, 0, sizeof(btr));
	strlcpy(btr.btr_name, "btctl1", sizeof(btr.btr_name));
	// The cleared structure has no UNIT_UP in its flags, and that is what takes the unit down.
	KT_EXPECT_EQ(control(so, BTREQ_SET_FLAGS, &btr), 0);
	KT_EXPECT_EQ(btr.btr_flags & (UNIT_UP | UNIT_RUNNING), 0);
	KT_EXPECT_EQ(a->disabled, 1);
	bt_forget_cmds(a);
	btr.btr_flags = UNIT_UP;
	KT_EXPECT_EQ(control(so, BTREQ_SET_FLAGS, &btr), 0);
	// UNIT_INIT is part of the mask to show that the read-out had finished by the time the request
	// returned.
	KT_EXPECT_EQ(btr.btr_flags & (UNIT_UP | UNIT_RUNNING | UNIT_INIT), UNIT_UP | UNIT_RUNNING);
	// The six are the reset and the reads of address, buffer sizes, features, version and
	// supported commands.
	KT_EXPECT_EQ(a->nops, 6);
	soclose(so);
}

namespace {

// Sends a request that needs at most an address mbuf straight to the protocol's handler under the
// socket lock, bypassing the checks and state changes of the socket layer.
int
request(struct socket *so, int req, struct mbuf *nam)
{
	solock(so);
	const int error = (*so->so_proto->pr_usrreq)(so, req, nullptr, nam, nullptr, curlwp);
	sounlock(so);
	return error;
}

} // namespace

// Each of the plain requests answers 0 and does what it names: the local
// and remote addresses as bound and connected, shutdown stops sending,
// abort disconnects and drops the socket's control block.
KTEST(hci_socket, plain_requests_answer_and_name_the_addresses)
{
	bt_boot();
	struct btctl *a = btctl_attach(1);
	KT_ASSERT(btctl_up(a) == 0);
	struct socket *so = raw_socket();
	KT_ASSERT(so != nullptr);
	KT_EXPECT_EQ(request(so, USRREQ_SENSE, nullptr), 0);
	KT_EXPECT_EQ(bind_to(so, &a->bdaddr), 0);
	KT_EXPECT_EQ(connect_to(so, &a->bdaddr), 0);

	static const struct {
		int req;
		bool connected;
	} cases[] = {
		{USRREQ_SOCKADDR, false},
		{USRREQ_PEERADDR, true},
	};
	for (const auto &c : cases) {
		struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
		// Starting at zero proves that the handler set the length itself.
		nam->m_len = 0;
		KT_EXPECT_EQ(request(so, c.req, nam), 0);
		KT_EXPECT_EQ(nam->m_len, (int)sizeof(struct sockaddr_bt));
		const struct sockaddr_bt *sa = mtod(nam, const struct sockaddr_bt *);
		KT_EXPECT_EQ(sa->bt_len, sizeof(struct sockaddr_bt));
		KT_EXPECT_EQ(sa->bt_family, AF_BLUETOOTH);
		// The socket is bound and connected to the same address, so both queries must return it.
		KT_EXPECT(bdaddr_same(&sa->bt_bdaddr, &a->bdaddr));
		m_free(nam);
	}

	KT_EXPECT_EQ(request(so, USRREQ_SHUTDOWN, nullptr), 0);
	KT_EXPECT(so->so_state & SS_CANTSENDMORE);
	// Abort takes the control block but leaves the socket itself, which can still be examined and
	// has to be closed below.
	KT_EXPECT_EQ(request(so, USRREQ_ABORT, nullptr), 0);
	KT_EXPECT(so->so_state & SS_ISDISCONNECTED);
	KT_EXPECT(so->so_pcb == nullptr);
	// Without a control block every request is refused.
	KT_EXPECT_EQ(request(so, USRREQ_SENSE, nullptr), EINVAL);
	soclose(so);
	// Detach answers 0 and takes the control block.
	so = raw_socket();
	KT_ASSERT(so != nullptr);
	KT_EXPECT_EQ(request(so, USRREQ_DETACH, nullptr), 0);
	KT_EXPECT(so->so_pcb == nullptr);
	KT_EXPECT_EQ(request(so, USRREQ_DETACH, nullptr), EINVAL);
	soclose(so);
}

namespace {

// Reads (and with nw set, writes) net.bluetooth.<sub>.<leaf> by its names.
int
bt_sysctl(const char *sub, const char *leaf, int *old, const int *nw)
{
	// The path is resolved by name one level at a time: list the children of the node reached so
	// far, find the wanted name and append its number.
	const char *names[4] = {"net", "bluetooth", sub, leaf};
	int name[6];
	u_int namelen = 0;
	for (const char *want : names) {
		// Static because 64 nodes would be a large load for a kernel stack. Every call shares the
		// array, so two must not run at once.
		static struct sysctlnode nodes[64];
		size_t len = sizeof(nodes);
		// CTL_QUERY as the last element asks for the children of the node named by the elements
		// before it. It is overwritten with the child's number once that is found.
		name[namelen] = CTL_QUERY;
		struct sysctlnode q;
		memset(&q, 0, sizeof(q));
		// A query has to state the node structure's version or sysctl refuses it.
		q.sysctl_flags = SYSCTL_VERSION;
		const int error = old_sysctl(name, namelen + 1, nodes, &len, &q, sizeof(q), nullptr);
		if (error != 0)
			return error;
		size_t j;
		// The call has set len to the bytes it returned, so the division gives the number of
		// children.
		for (j = 0; j < len / sizeof(nodes[0]); j++)
			if (strcmp(nodes[j].sysctl_name, want) == 0)
				break;
		if (j == len / sizeof(nodes[0]))
			return ENOENT;
		name[namelen++] = nodes[j].sysctl_num;
	}
	size_t olen = sizeof(int);
	// With both old and nw null, nothing is read or written and the call only shows whether the
	// path resolves.
	return old_sysctl(name, namelen, old, old != nullptr ? &olen : nullptr,
	    const_cast<int *>(nw), nw != nullptr ? sizeof(int) : 0, nullptr);
}

} // namespace

// Every tunable is found under its protocol's node, by its own name, and
// reads and writes its own variable.
KTEST(bt_proto, each_tunable_under_its_protocol_reads_and_writes_its_variable)
{
	bt_boot();
	const struct {
		const char *sub, *leaf;
		int *var;
	} leaves[] = {
		{"hci", "sendspace", &hci_sendspace},
		{"hci", "recvspace", &hci_recvspace},
		{"hci", "acl_expiry", &hci_acl_expiry},
		{"hci", "memo_expiry", &hci_memo_expiry},
		{"hci", "eventq_max", &hci_eventq_max},
		{"hci", "aclrxq_max", &hci_aclrxq_max},
		{"hci", "scorxq_max", &hci_scorxq_max},
		{"l2cap", "sendspace", &l2cap_sendspace},
		{"l2cap", "recvspace", &l2cap_recvspace},
		{"l2cap", "rtx", &l2cap_response_timeout},
		{"l2cap", "ertx", &l2cap_response_extended_timeout},
		{"rfcomm", "sendspace", &rfcomm_sendspace},
		{"rfcomm", "recvspace", &rfcomm_recvspace},
		{"rfcomm", "mtu_default", &rfcomm_mtu_default},
		{"rfcomm", "ack_timeout", &rfcomm_ack_timeout},
		{"rfcomm", "mcc_timeout", &rfcomm_mcc_timeout},
		{"sco", "sendspace", &sco_sendspace},
		{"sco", "recvspace", &sco_recvspace},
	};
	int saved[__arraycount(leaves)];
	// All variables get distinct values before any is read, so a leaf tied to the wrong one is
	// noticed. Index 9, the rtx leaf, must read 1009 and is then written as 2009.
	for (size_t i = 0; i < __arraycount(leaves); i++) {
		saved[i] = *leaves[i].var;
		*leaves[i].var = 1000 + (int)i;
	}
	for (size_t i = 0; i < __arraycount(leaves); i++) {
		const auto &t = leaves[i];
		int v = -1;
		KT_EXPECT_EQ(bt_sysctl(t.sub, t.leaf, &v, nullptr), 0);
		KT_EXPECT_EQ(v, 1000 + (int)i);
		const int nw = 2000 + (int)i;
		KT_EXPECT_EQ(bt_sysctl(t.sub, t.leaf, nullptr, &nw), 0);
		KT_EXPECT_EQ(*t.var, nw);
	}
	// These are global settings that other tests run with, so their old values go back.
	for (size_t i = 0; i < __arraycount(leaves); i++)
		*leaves[i].var = saved[i];
	// The name exists under rfcomm only, so finding it here would mean the protocols' nodes are
	// mixed up.
	KT_EXPECT_EQ(bt_sysctl("hci", "mtu_default", nullptr, nullptr), ENOENT);
}

// Options of another level are refused before any is touched; an option
// name the socket does not have is refused on both ways.
KTEST(hci_socket, options_of_another_level_or_name_are_refused)
{
	bt_boot();
	struct btctl *ctl = btctl_attach(2);
	KT_ASSERT(btctl_up(ctl) == 0);
	struct socket *so = raw_socket();
	KT_ASSERT(so != nullptr);
	int one = 1;
	// The option name is valid, so only the level can be the cause of the refusal.
	KT_EXPECT_EQ(so_setsockopt(curlwp, so, SOL_HCI + 1, HCI_OPT_DIRECTION, &one, sizeof(one)),
	    ENOPROTOOPT);
	int v = -1;
	// Copies the value into v only on success, so a refused read leaves v as it was. The sockopt
	// is destroyed on both paths.
	auto get = [&](int level, int name) {
		struct sockopt sopt;
		sockopt_init(&sopt, level, name, sizeof(int));
		const int error = sogetopt(so, &sopt);
		if (error == 0)
			memcpy(&v, sopt.sopt_data, sizeof(v));
		sockopt_destroy(&sopt);
		return error;
	};
	KT_EXPECT_EQ(get(SOL_HCI, HCI_OPT_DIRECTION), 0);
	// Still 0: the direction is off on a new socket, and the refused set above did not turn it on.
	KT_EXPECT_EQ(v, 0);
	KT_EXPECT_EQ(so_setsockopt(curlwp, so, SOL_HCI, 77, &one, sizeof(one)), ENOPROTOOPT);
	KT_EXPECT_EQ(get(SOL_HCI, 77), ENOPROTOOPT);
	KT_EXPECT_EQ(get(SOL_HCI + 1, HCI_OPT_DIRECTION), ENOPROTOOPT);
	KT_EXPECT_EQ(so_setsockopt(curlwp, so, SOL_HCI, HCI_OPT_DIRECTION, &one, sizeof(one)), 0);
	KT_EXPECT_EQ(get(SOL_HCI, HCI_OPT_DIRECTION), 0);
	KT_EXPECT_EQ(v, 1);
	soclose(so);
}

// With time stamps asked for, each record carries the time after the
// direction; the filters read back as they were set; the direction
// option turned off leaves the direction out.
KTEST(hci_socket, records_carry_the_direction_then_the_time)
{
	bt_boot();
	struct btctl *ctl = btctl_attach(3);
	KT_ASSERT(btctl_up(ctl) == 0);
	struct socket *so = raw_socket();
	KT_ASSERT(so != nullptr);
	KT_EXPECT_EQ(bind_to(so, &ctl->bdaddr), 0);
	struct hci_filter pf, ef;
	memset(&pf, 0, sizeof(pf));
	memset(&ef, 0, sizeof(ef));
	// Bit n - 1 stands for n.
	pf.mask[0] = 1u << (HCI_EVENT_PKT - 1);
	// Event code 0x0F becomes bit 14 here, as packet indicator 4 becomes bit 3 above.
	ef.mask[0] = 1u << (HCI_EVENT_COMMAND_STATUS - 1);
	KT_EXPECT_EQ(so_setsockopt(curlwp, so, SOL_HCI, HCI_OPT_PACKET_FILTER, &pf, sizeof(pf)), 0);
	KT_EXPECT_EQ(so_setsockopt(curlwp, so, SOL_HCI, HCI_OPT_EVENT_FILTER, &ef, sizeof(ef)), 0);
	const struct {
		int name;
		const struct hci_filter *want;
	} filters[] = {{HCI_OPT_PACKET_FILTER, &pf}, {HCI_OPT_EVENT_FILTER, &ef}};
	for (const auto &f : filters) {
		struct sockopt sopt;
		// Size 0 leaves it to the option's handler to allocate room for the value it returns.
		sockopt_init(&sopt, SOL_HCI, f.name, 0);
		KT_EXPECT_EQ(sogetopt(so, &sopt), 0);
		struct hci_filter got;
		// The fill pattern makes any byte the copy leaves out show up in the comparison.
		memset(&got, 0xAA, sizeof(got));
		KT_EXPECT_EQ(sockopt_get(&sopt, &got, sizeof(got)), 0);
		sockopt_destroy(&sopt);
		KT_EXPECT_EQ(memcmp(&got, f.want, sizeof(got)), 0);
	}
	int one = 1;
	KT_EXPECT_EQ(so_setsockopt(curlwp, so, SOL_HCI, HCI_OPT_DIRECTION, &one, sizeof(one)), 0);
	KT_EXPECT_EQ(so_setsockopt(curlwp, so, SOL_SOCKET, SO_TIMESTAMP, &one, sizeof(one)), 0);
	const uint8_t st[4] = {0, 1, 0, 0};
	// The first pass has direction and time stamp both on and expects two control messages. The
	// second turns the direction off and expects the time alone.
	for (int dir = 1; dir >= 0; dir--) {
		if (dir == 0) {
			int zero = 0;
			KT_EXPECT_EQ(so_setsockopt(curlwp, so, SOL_HCI, HCI_OPT_DIRECTION, &zero,
			    sizeof(zero)), 0);
		}
		bt_event(ctl, HCI_EVENT_COMMAND_STATUS, st, 4);
		bt_settle(ctl);
		solock(so);
		struct mbuf *rec = so->so_rcv.sb_mb;
		KT_ASSERT(rec != nullptr);
		int levels[4], types[4], lens[4], n = 0;
		for (struct mbuf *m = rec; m != nullptr && m->m_type != MT_DATA; m = m->m_next) {
			// The arrays hold four messages, so further ones are skipped instead of written past
			// the end.
			if (m->m_type != MT_CONTROL || n == 4)
				continue;
			const int *cm = mtod(m, const int *);
			lens[n] = cm[0];
			levels[n] = cm[1];
			types[n] = cm[2];
			n++;
		}
		// Removing the record leaves the next pass to look at its own.
		sbdroprecord(&so->so_rcv);
		sounlock(so);
		KT_ASSERT_EQ(n, dir ? 2 : 1);
		if (dir) {
			KT_EXPECT_EQ(levels[0], SOL_HCI);
			KT_EXPECT_EQ(types[0], SCM_HCI_DIRECTION);
		}
		// Index n - 1 is the last message: 1 after the direction in the first pass, 0 when the
		// time stands alone in the second.
		KT_EXPECT_EQ(levels[n - 1], SOL_SOCKET);
		KT_EXPECT_EQ(types[n - 1], SCM_TIMESTAMP);
		// The length counts the three header integers and the timeval up to its padding, not the
		// padding itself.
		KT_EXPECT_EQ(lens[n - 1], (int)(3 * sizeof(int) + offsetof(struct timeval, __tv_pad)));
	}
	soclose(so);
}
