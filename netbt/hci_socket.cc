// Raw HCI sockets: commands written to a unit, copies of the traffic of
// every unit through two filters and the device scope, and the listener
// that lets ordinary users send and see the harmless part of it.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/kauth.h"
#include "sys/time.h"
#include "sys/lwp.h"
#include "netbt/hci.h"
#include "lib/libkern/libkern.h"

namespace {

enum : uint32_t {
	HCI_DIRECTION = 0x02,
	HCI_PROMISCUOUS = 0x04,
};

struct hci_pcb {
	struct socket *hp_socket;
	kauth_cred_t hp_cred;
	uint32_t hp_flags;
	bdaddr_t hp_laddr;
	bdaddr_t hp_raddr;
	struct hci_filter hp_efilter;
	struct hci_filter hp_pfilter;
	LIST_ENTRY(hci_pcb) hp_next;
};

LIST_HEAD(, hci_pcb) hci_pcb = LIST_HEAD_INITIALIZER(hci_pcb);

kauth_listener_t hci_listener;

// What unprivileged sockets may send: opcode, supported-commands octet
// and bit, parameter length.
struct hci_cmd_perm {
	uint16_t opcode;
	uint8_t offs;
	uint8_t mask;
	uint8_t length;
};

constexpr struct hci_cmd_perm hci_cmds[] = {
    {0x0401, 0, 0x01, 5}, {0x0419, 2, 0x08, 10}, {0x041B, 2, 0x20, 2},
    {0x041C, 2, 0x40, 3}, {0x041D, 2, 0x80, 2}, {0x041F, 3, 0x01, 2},
    {0x0420, 3, 0x02, 2}, {0x0809, 4, 0x80, 2}, {0x080C, 5, 0x02, 2},
    {0x080E, 5, 0x08, 0}, {0x0C09, 6, 0x04, 0}, {0x0C14, 7, 0x02, 0},
    {0x0C15, 7, 0x04, 0}, {0x0C17, 7, 0x10, 0}, {0x0C19, 7, 0x40, 0},
    {0x0C1B, 8, 0x01, 0}, {0x0C1D, 8, 0x04, 0}, {0x0C1F, 8, 0x10, 0},
    {0x0C21, 8, 0x40, 0}, {0x0C23, 9, 0x01, 0}, {0x0C25, 9, 0x04, 0},
    {0x0C27, 9, 0x10, 2}, {0x0C29, 9, 0x40, 0}, {0x0C2B, 10, 0x01, 0},
    {0x0C2D, 10, 0x04, 3}, {0x0C2E, 10, 0x08, 0}, {0x0C36, 11, 0x01, 2},
    {0x0C38, 11, 0x04, 0}, {0x0C39, 11, 0x08, 0}, {0x0C3B, 11, 0x20, 0},
    {0x0C3D, 11, 0x80, 0}, {0x0C42, 12, 0x10, 0}, {0x0C44, 12, 0x40, 0},
    {0x0C46, 13, 0x01, 0}, {0x0C48, 13, 0x04, 0}, {0x1001, 14, 0x08, 0},
    {0x1002, 14, 0x10, 0}, {0x1003, 14, 0x20, 0}, {0x1004, 14, 0x40, 1},
    {0x1005, 14, 0x80, 0}, {0x1007, 15, 0x01, 0}, {0x1009, 15, 0x02, 0},
    {0x1401, 15, 0x04, 2}, {0x1403, 15, 0x10, 2}, {0x1405, 15, 0x20, 2},
    {0x1406, 15, 0x40, 2}, {0x1407, 15, 0x80, 3}, {0x1801, 16, 0x01, 0},
    {0x0C51, 17, 0x01, 0}, {0x0C55, 17, 0x20, 0}, {0x0C58, 18, 0x01, 0},
    {0x0C5A, 18, 0x04, 0},
};
static_assert(__arraycount(hci_cmds) == 52);

const struct hci_cmd_perm *
hci_cmd_find(uint16_t opcode)
{
	for (const auto &c : hci_cmds)
		if (c.opcode == opcode)
			return &c;
	return nullptr;
}

int
hci_device_cb(kauth_cred_t, int action, void *, void *arg0, void *arg1, void *arg2, void *)
{
	switch (action) {
	case KAUTH_DEVICE_BLUETOOTH_SEND: {
		const struct hci_unit *unit = (const struct hci_unit *)arg0;
		const uint8_t *hdr = (const uint8_t *)arg1;
		if (hdr[0] != HCI_CMD_PKT)
			return KAUTH_RESULT_DEFER;
		const struct hci_cmd_perm *c = hci_cmd_find((uint16_t)(hdr[1] | hdr[2] << 8));
		if (c == nullptr || c->length != hdr[3])
			return KAUTH_RESULT_DEFER;
		if ((unit->hci_cmd_mask[c->offs] & c->mask) == 0)
			return KAUTH_RESULT_DEFER;
		return KAUTH_RESULT_ALLOW;
	}
	case KAUTH_DEVICE_BLUETOOTH_RECV: {
		const int type = (int)(intptr_t)arg0;
		const int key = (int)(intptr_t)arg1;
		(void)arg2;
		if (type == HCI_CMD_PKT)
			return hci_cmd_find((uint16_t)key) != nullptr ? KAUTH_RESULT_ALLOW
			    : KAUTH_RESULT_DEFER;
		if (type == HCI_EVENT_PKT) {
			switch (key) {
			case HCI_EVENT_RETURN_LINK_KEYS:
			case HCI_EVENT_LINK_KEY_NOTIFICATION:
			case HCI_EVENT_USER_CONFIRM_REQ:
			case HCI_EVENT_USER_PASSKEY_NOTIFICATION:
			case HCI_EVENT_VENDOR:
				return KAUTH_RESULT_DEFER;
			default:
				return KAUTH_RESULT_ALLOW;
			}
		}
		return KAUTH_RESULT_DEFER;
	}
	default:
		return KAUTH_RESULT_DEFER;
	}
}

void
sockaddr_fill(struct mbuf *nam, const bdaddr_t *addr)
{
	struct sockaddr_bt sa;
	memset(&sa, 0, sizeof(sa));
	sa.bt_len = sizeof(sa);
	sa.bt_family = AF_BLUETOOTH;
	bdaddr_copy(&sa.bt_bdaddr, addr);
	bt_sockaddr_out(nam, &sa);
}

int
hci_send(struct hci_pcb *pcb, struct mbuf *m, const bdaddr_t *dst)
{
	if (m->m_pkthdr.len < 4)
		return EMSGSIZE;
	uint8_t hdr[4];
	m_copydata(m, 0, sizeof(hdr), hdr);
	if (hdr[0] != HCI_CMD_PKT)
		return EINVAL;
	if (m->m_pkthdr.len != 4 + hdr[3])
		return EMSGSIZE;
	struct hci_unit *unit = hci_unit_lookup(dst);
	if (unit == nullptr)
		return ENETDOWN;
	if (pcb->hp_cred != nullptr &&
	    kauth_authorize_device(pcb->hp_cred, KAUTH_DEVICE_BLUETOOTH_SEND, unit, hdr,
		nullptr, nullptr) != 0)
		return EPERM;

	// The copy keeps the socket's send space taken until the command
	// leaves for the driver.
	struct mbuf *copy = m_copypacket(m, M_DONTWAIT);
	if (copy == nullptr)
		return ENOMEM;
	sbappendrecord(&pcb->hp_socket->so_snd, copy);
	m_setctx(m, pcb->hp_socket);
	if (unit->hci_num_cmd_pkts > 0)
		hci_output_cmd(unit, m);
	else
		mbufq_enqueue(&unit->hci_cmdwait, m);
	return 0;
}

void
hci_pcb_detach(struct socket *so, struct hci_pcb *pcb)
{
	// Commands still queued are sent, only no longer on this socket's
	// account.
	if (so->so_snd.sb_mb != nullptr) {
		for (struct hci_unit *unit = hci_unit_list; unit != nullptr; unit = unit->hci_next)
			for (struct mbuf *m = unit->hci_cmdwait.head; m != nullptr; m = m->m_nextpkt)
				if (m_getctx(m) == so)
					m_setctx(m, nullptr);
	}
	if (pcb->hp_cred != nullptr)
		kauth_cred_free(pcb->hp_cred);
	so->so_pcb = nullptr;
	LIST_REMOVE(pcb, hp_next);
	free(pcb, M_PCB);
}

} // namespace

void
hci_init(void)
{
	hci_listener = kauth_listen_scope(KAUTH_SCOPE_DEVICE, hci_device_cb, nullptr);
	if (hci_listener == nullptr)
		panic("Bluetooth HCI: cannot listen on device scope");
}

void
hci_drop(void *arg)
{
	struct socket *so = (struct socket *)arg;
	sbdroprecord(&so->so_snd);
	sowwakeup(so);
}

int
hci_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct lwp *l)
{
	struct hci_pcb *pcb = (struct hci_pcb *)so->so_pcb;
	int error = 0;

	switch (req) {
	case USRREQ_CONTROL: {
		// The socket layer calls with the socket's lock, which is bt_lock.
		const bool held = mutex_owned(bt_lock);
		if (!held)
			mutex_enter(bt_lock);
		error = hci_ioctl((u_long)(uintptr_t)m, (struct btreq *)nam, l);
		if (!held)
			mutex_exit(bt_lock);
		return error;
	}
	case USRREQ_PURGEIF:
		return EOPNOTSUPP;
	case USRREQ_ATTACH: {
		bt_socket_lock(so);
		if (pcb != nullptr)
			return EINVAL;
		error = soreserve(so, (u_long)hci_sendspace, (u_long)hci_recvspace);
		if (error)
			return error;
		pcb = (struct hci_pcb *)malloc(sizeof(*pcb), M_PCB, M_NOWAIT | M_ZERO);
		if (pcb == nullptr)
			return ENOMEM;
		so->so_pcb = pcb;
		pcb->hp_socket = so;
		if (l != nullptr && l->l_cred != nullptr)
			pcb->hp_cred = kauth_cred_dup(l->l_cred);
		hci_filter_set(HCI_EVENT_PKT, &pcb->hp_pfilter);
		hci_filter_set(HCI_EVENT_COMMAND_COMPL, &pcb->hp_efilter);
		hci_filter_set(HCI_EVENT_COMMAND_STATUS, &pcb->hp_efilter);
		LIST_INSERT_HEAD(&hci_pcb, pcb, hp_next);
		return 0;
	}
	default:
		break;
	}

	if (pcb == nullptr) {
		// Only a send hands its packets over; otherwise m is the caller's.
		if (req == USRREQ_SEND || req == USRREQ_SENDOOB) {
			m_freem(m);
			m_freem(control);
		}
		return EINVAL;
	}

	struct sockaddr_bt sa;
	switch (req) {
	case USRREQ_DETACH:
		hci_pcb_detach(so, pcb);
		return 0;
	case USRREQ_ABORT:
		soisdisconnected(so);
		hci_pcb_detach(so, pcb);
		return 0;
	case USRREQ_BIND:
		if ((error = bt_sockaddr_in(nam, &sa)) != 0)
			return error;
		bdaddr_copy(&pcb->hp_laddr, &sa.bt_bdaddr);
		if (bdaddr_any(&sa.bt_bdaddr))
			pcb->hp_flags |= HCI_PROMISCUOUS;
		else
			pcb->hp_flags &= ~HCI_PROMISCUOUS;
		return 0;
	case USRREQ_CONNECT:
		if ((error = bt_sockaddr_in(nam, &sa)) != 0)
			return error;
		if (hci_unit_lookup(&sa.bt_bdaddr) == nullptr)
			return EADDRNOTAVAIL;
		bdaddr_copy(&pcb->hp_raddr, &sa.bt_bdaddr);
		soisconnected(so);
		return 0;
	case USRREQ_DISCONNECT:
		memset(&pcb->hp_raddr, 0, sizeof(pcb->hp_raddr));
		so->so_state &= ~SS_ISCONNECTED;
		return 0;
	case USRREQ_SHUTDOWN:
		socantsendmore(so);
		return 0;
	case USRREQ_SENSE:
		return 0;
	case USRREQ_SOCKADDR:
		sockaddr_fill(nam, &pcb->hp_laddr);
		return 0;
	case USRREQ_PEERADDR:
		sockaddr_fill(nam, &pcb->hp_raddr);
		return 0;
	case USRREQ_SEND: {
		const bdaddr_t *dst = &pcb->hp_raddr;
		if (nam != nullptr) {
			if ((error = bt_sockaddr_in(nam, &sa)) != 0)
				goto drop;
			dst = &sa.bt_bdaddr;
		}
		m_freem(control);
		control = nullptr;
		error = hci_send(pcb, m, dst);
		if (error == 0)
			return 0;
	drop:
		m_freem(m);
		m_freem(control);
		return error;
	}
	default:
		if (req == USRREQ_SENDOOB) {
			m_freem(m);
			m_freem(control);
		}
		return EOPNOTSUPP;
	}
}

int
hci_ctloutput(int op, struct socket *so, struct sockopt *sopt)
{
	struct hci_pcb *pcb = (struct hci_pcb *)so->so_pcb;
	if (pcb == nullptr)
		return EINVAL;
	if (sopt->sopt_level != SOL_HCI)
		return ENOPROTOOPT;
	if (op == 0) {
		switch (sopt->sopt_name) {
		case HCI_OPT_EVENT_FILTER:
			return sockopt_set(sopt, &pcb->hp_efilter, sizeof(pcb->hp_efilter));
		case HCI_OPT_PACKET_FILTER:
			return sockopt_set(sopt, &pcb->hp_pfilter, sizeof(pcb->hp_pfilter));
		case HCI_OPT_DIRECTION:
			return sockopt_setint(sopt, (pcb->hp_flags & HCI_DIRECTION) ? 1 : 0);
		default:
			return ENOPROTOOPT;
		}
	}
	switch (sopt->sopt_name) {
	case HCI_OPT_EVENT_FILTER:
		return sockopt_get(sopt, &pcb->hp_efilter, sizeof(pcb->hp_efilter));
	case HCI_OPT_PACKET_FILTER:
		return sockopt_get(sopt, &pcb->hp_pfilter, sizeof(pcb->hp_pfilter));
	case HCI_OPT_DIRECTION: {
		int v;
		const int error = sockopt_getint(sopt, &v);
		if (error)
			return error;
		if (v)
			pcb->hp_flags |= HCI_DIRECTION;
		else
			pcb->hp_flags &= ~HCI_DIRECTION;
		return 0;
	}
	default:
		return ENOPROTOOPT;
	}
}

void
hci_mtap(struct mbuf *m, struct hci_unit *unit)
{
	uint8_t hdr[3];
	const int len = m->m_pkthdr.len < 3 ? m->m_pkthdr.len : 3;
	memset(hdr, 0, sizeof(hdr));
	m_copydata(m, 0, len, hdr);
	const uint8_t type = hdr[0];

	struct hci_pcb *pcb;
	LIST_FOREACH(pcb, &hci_pcb, hp_next) {
		if (!(pcb->hp_flags & HCI_PROMISCUOUS) &&
		    !bdaddr_same(&pcb->hp_laddr, &unit->hci_bdaddr))
			continue;
		if (type == 0 || !hci_filter_test(type, &pcb->hp_pfilter))
			continue;
		int key = 0;
		switch (type) {
		case HCI_CMD_PKT:
			key = hdr[1] | hdr[2] << 8;
			break;
		case HCI_EVENT_PKT:
			key = hdr[1];
			if (key == 0 || !hci_filter_test((uint8_t)key, &pcb->hp_efilter))
				continue;
			break;
		case HCI_ACL_DATA_PKT:
		case HCI_SCO_DATA_PKT:
			key = hci_con_handle((uint16_t)(hdr[1] | hdr[2] << 8));
			break;
		default:
			break;
		}
		if (pcb->hp_cred != nullptr &&
		    kauth_authorize_device(pcb->hp_cred, KAUTH_DEVICE_BLUETOOTH_RECV,
			(void *)(intptr_t)type, (void *)(intptr_t)key, nullptr, nullptr) != 0)
			continue;

		struct socket *so = pcb->hp_socket;
		struct mbuf *ctl = nullptr;
		if (pcb->hp_flags & HCI_DIRECTION) {
			int dir = (m->m_flags & M_LINK0) ? 1 : 0;
			ctl = sbcreatecontrol(&dir, sizeof(dir), SCM_HCI_DIRECTION, SOL_HCI);
		}
		if (so->so_options & SO_TIMESTAMP) {
			struct timeval tv;
			microtime(&tv);
			struct mbuf *ts = sbcreatecontrol(&tv, (int)offsetof(struct timeval, __tv_pad),
			    SCM_TIMESTAMP, SOL_SOCKET);
			if (ctl == nullptr)
				ctl = ts;
			else
				ctl->m_next = ts;
		}

		struct sockaddr_bt sa;
		memset(&sa, 0, sizeof(sa));
		sa.bt_len = sizeof(sa);
		sa.bt_family = AF_BLUETOOTH;
		bdaddr_copy(&sa.bt_bdaddr, &unit->hci_bdaddr);

		struct mbuf *copy = m_copypacket(m, M_DONTWAIT);
		if (copy == nullptr) {
			m_freem(ctl);
			continue;
		}
		if (sbappendaddr(&so->so_rcv, (const struct sockaddr *)&sa, copy, ctl) == 0) {
			m_freem(copy);
			m_freem(ctl);
			continue;
		}
		sorwakeup(so);
	}
}
