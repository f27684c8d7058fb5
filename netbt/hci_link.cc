// Baseband links: creation for outgoing and incoming connections,
// references with delayed teardown, security steps, fragmentation of
// L2CAP frames under the controller's credits, reassembly, SCO delivery,
// the inquiry memo cache and the choice of a local unit.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/timevar.h"
#include "netbt/hci.h"
#include "netbt/bt_upper.h"
#include "lib/libkern/libkern.h"

MALLOC_DECLARE(M_BLUETOOTH);

namespace {

void
put_le16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

int
send_handle_cmd(struct hci_link *hl, uint16_t opcode)
{
	uint8_t cp[2];
	put_le16(cp, hl->hl_handle);
	return hci_send_cmd(hl->hl_unit, opcode, cp, sizeof(cp));
}

int
send_disconnect(struct hci_unit *unit, uint16_t handle)
{
	uint8_t cp[3];
	put_le16(cp, handle);
	cp[2] = 0x13;
	return hci_send_cmd(unit, HCI_CMD_DISCONNECT, cp, sizeof(cp));
}

void
pdu_free(struct l2cap_pdu *pdu)
{
	mbufq_drain(&pdu->lp_data);
	free(pdu, M_BLUETOOTH);
}

} // namespace

struct hci_link *
hci_link_alloc(struct hci_unit *unit, const bdaddr_t *addr, uint8_t type)
{
	KASSERT(mutex_owned(bt_lock));
	struct hci_link *hl =
	    (struct hci_link *)malloc(sizeof(*hl), M_BLUETOOTH, M_NOWAIT | M_ZERO);
	if (hl == nullptr)
		return nullptr;
	hl->hl_unit = unit;
	hl->hl_state = LINK_CLOSED;
	bdaddr_copy(&hl->hl_bdaddr, addr);
	hl->hl_type = type;
	hl->hl_mtu = 672;
	hl->hl_flush = 0xFFFF;
	TAILQ_INIT(&hl->hl_txq);
	TAILQ_INIT(&hl->hl_reqs);
	mbufq_init(&hl->hl_data);
	callout_init(&hl->hl_expire, 0);
	callout_setfunc(&hl->hl_expire, hci_acl_timeout, hl);
	TAILQ_INSERT_TAIL(&unit->hci_links, hl, hl_next);
	return hl;
}

void
hci_link_free(struct hci_link *hl, int err)
{
	KASSERT(mutex_owned(bt_lock));
	struct hci_unit *unit = hl->hl_unit;

	if (hl->hl_refcnt > 0)
		l2cap_link_close(hl, err);
	l2cap_link_reqs_free(hl);

	struct l2cap_pdu *pdu;
	while ((pdu = TAILQ_FIRST(&hl->hl_txq)) != nullptr) {
		TAILQ_REMOVE(&hl->hl_txq, pdu, lp_next);
		unit->hci_num_acl_pkts = (uint16_t)(unit->hci_num_acl_pkts + pdu->lp_pending);
		pdu_free(pdu);
	}
	hl->hl_txqlen = 0;

	if (hl->hl_rxp != nullptr) {
		m_freem(hl->hl_rxp);
		hl->hl_rxp = nullptr;
	}

	if (hl->hl_type != HCI_LINK_ACL) {
		if (hl->hl_link != nullptr) {
			struct hci_link *acl = hl->hl_link;
			hl->hl_link = nullptr;
			hci_acl_close(acl, err);
		}
		if (hl->hl_sco != nullptr) {
			struct sco_pcb *pcb = hl->hl_sco;
			hl->hl_sco = nullptr;
			sco_link_disconnected(pcb, err);
		}
	}
	mbufq_drain(&hl->hl_data);
	hl->hl_state = LINK_CLOSED;

	// A running handler finds the link closed and unreferenced and
	// frees it itself.
	callout_stop(&hl->hl_expire);
	if (callout_invoking(&hl->hl_expire))
		return;
	KASSERT(hl->hl_refcnt == 0);

	if (hl->hl_clock != 0) {
		struct hci_memo *memo = hci_memo_new(unit, &hl->hl_bdaddr);
		if (memo != nullptr)
			memo->clock_offset = hl->hl_clock;
	}
	TAILQ_REMOVE(&unit->hci_links, hl, hl_next);
	callout_destroy(&hl->hl_expire);
	free(hl, M_BLUETOOTH);
}

struct hci_link *
hci_link_lookup_bdaddr(struct hci_unit *unit, const bdaddr_t *addr, uint8_t type)
{
	struct hci_link *hl;
	TAILQ_FOREACH(hl, &unit->hci_links, hl_next) {
		if (hl->hl_type != type || !bdaddr_same(&hl->hl_bdaddr, addr))
			continue;
		if (type == HCI_LINK_SCO && hl->hl_handle != 0)
			continue;
		return hl;
	}
	return nullptr;
}

struct hci_link *
hci_link_lookup_handle(struct hci_unit *unit, uint16_t handle)
{
	struct hci_link *hl;
	TAILQ_FOREACH(hl, &unit->hci_links, hl_next)
		if (hl->hl_handle == handle)
			return hl;
	return nullptr;
}

struct hci_link *
hci_acl_open(struct hci_unit *unit, const bdaddr_t *addr)
{
	KASSERT(mutex_owned(bt_lock));
	struct hci_link *hl = hci_link_lookup_bdaddr(unit, addr, HCI_LINK_ACL);
	if (hl == nullptr) {
		hl = hci_link_alloc(unit, addr, HCI_LINK_ACL);
		if (hl == nullptr)
			return nullptr;
	}
	switch (hl->hl_state) {
	case LINK_CLOSED: {
		uint8_t cp[13];
		memcpy(cp, addr->b, 6);
		put_le16(cp + 6, unit->hci_packet_type);
		cp[8] = cp[9] = 0;
		put_le16(cp + 10, 0);
		struct hci_memo *memo = hci_memo_find(unit, addr);
		if (memo != nullptr) {
			cp[8] = memo->page_scan_rep_mode;
			cp[9] = memo->page_scan_mode;
			put_le16(cp + 10, memo->clock_offset);
		}
		cp[12] = (unit->hci_link_policy & 0x0001) ? 1 : 0;
		const int err = hci_send_cmd(unit, HCI_CMD_CREATE_CON, cp, sizeof(cp));
		if (err) {
			hci_link_free(hl, err);
			return nullptr;
		}
		hl->hl_flags |= LINK_CREATE_CON;
		hl->hl_state = LINK_WAIT_CONNECT;
		break;
	}
	case LINK_OPEN:
		callout_stop(&hl->hl_expire);
		break;
	case LINK_BLOCK:
		return nullptr;
	default:
		break;
	}
	hl->hl_refcnt++;
	return hl;
}

void
hci_acl_close(struct hci_link *hl, int err)
{
	KASSERT(mutex_owned(bt_lock));
	KASSERT(hl->hl_type == HCI_LINK_ACL);
	KASSERT(hl->hl_refcnt > 0);
	if (--hl->hl_refcnt > 0)
		return;
	if (hl->hl_state == LINK_CLOSED)
		hci_link_free(hl, err);
	else if (hci_acl_expiry > 0)
		callout_schedule(&hl->hl_expire, hci_acl_expiry * hz);
}

void
hci_acl_timeout(void *arg)
{
	struct hci_link *hl = (struct hci_link *)arg;
	mutex_enter(bt_lock);
	callout_ack(&hl->hl_expire);
	if (hl->hl_refcnt > 0) {
		mutex_exit(bt_lock);
		return;
	}
	switch (hl->hl_state) {
	case LINK_CLOSED:
	case LINK_WAIT_CONNECT:
		hci_link_free(hl, ECONNRESET);
		break;
	default:
		(void)send_disconnect(hl->hl_unit, hl->hl_handle);
		break;
	}
	mutex_exit(bt_lock);
}

struct hci_link *
hci_acl_newconn(struct hci_unit *unit, const bdaddr_t *addr)
{
	if (!l2cap_listening(&unit->hci_bdaddr))
		return nullptr;
	if (hci_link_lookup_bdaddr(unit, addr, HCI_LINK_ACL) != nullptr)
		return nullptr;
	struct hci_link *hl = hci_link_alloc(unit, addr, HCI_LINK_ACL);
	if (hl == nullptr)
		return nullptr;
	hl->hl_state = LINK_WAIT_CONNECT;
	if (hci_acl_expiry > 0)
		callout_schedule(&hl->hl_expire, hci_acl_expiry * hz);
	return hl;
}

struct hci_link *
hci_sco_newconn(struct hci_unit *unit, const bdaddr_t *addr)
{
	struct hci_link *acl = hci_link_lookup_bdaddr(unit, addr, HCI_LINK_ACL);
	if (acl == nullptr || acl->hl_state != LINK_OPEN)
		return nullptr;
	struct sco_pcb *pcb = sco_link_newconn(unit, addr);
	if (pcb == nullptr)
		return nullptr;
	struct hci_link *hl = hci_link_alloc(unit, addr, HCI_LINK_SCO);
	if (hl == nullptr) {
		sco_link_abort(pcb);
		return nullptr;
	}
	hl->hl_link = hci_acl_open(unit, addr);
	KASSERT(hl->hl_link == acl);
	hl->hl_sco = pcb;
	sco_link_attach(pcb, hl);
	return hl;
}

int
hci_acl_setmode(struct hci_link *hl)
{
	if (hl->hl_state != LINK_OPEN)
		return EINPROGRESS;
	int err;
	if ((hl->hl_flags & LINK_AUTH_REQ) && !(hl->hl_flags & LINK_AUTH)) {
		hl->hl_state = LINK_WAIT_AUTH;
		err = send_handle_cmd(hl, HCI_CMD_AUTH_REQ);
	} else if ((hl->hl_flags & LINK_ENCRYPT_REQ) && !(hl->hl_flags & LINK_ENCRYPT)) {
		hl->hl_state = LINK_WAIT_ENCRYPT;
		uint8_t cp[3];
		put_le16(cp, hl->hl_handle);
		cp[2] = 1;
		err = hci_send_cmd(hl->hl_unit, HCI_CMD_SET_CON_ENCRYPTION, cp, sizeof(cp));
	} else if (hl->hl_flags & LINK_SECURE_REQ) {
		hl->hl_flags &= (uint16_t)~LINK_SECURE;
		hl->hl_state = LINK_WAIT_SECURE;
		err = send_handle_cmd(hl, HCI_CMD_CHANGE_CON_LINK_KEY);
	} else {
		return 0;
	}
	return err ? err : EINPROGRESS;
}

void
hci_acl_linkmode(struct hci_link *hl)
{
	l2cap_link_notify(hl);
	hl->hl_state = LINK_OPEN;
	hci_acl_start(hl);
}

int
hci_acl_send(struct mbuf *m, struct hci_link *hl, void *chan)
{
	KASSERT(m != nullptr && (m->m_flags & M_PKTHDR) && m->m_pkthdr.len > 0);
	if (hl->hl_state == LINK_CLOSED) {
		m_freem(m);
		return ENETDOWN;
	}
	struct l2cap_pdu *pdu =
	    (struct l2cap_pdu *)malloc(sizeof(*pdu), M_BLUETOOTH, M_NOWAIT | M_ZERO);
	if (pdu == nullptr) {
		m_freem(m);
		return ENOMEM;
	}
	pdu->lp_chan = chan;
	mbufq_init(&pdu->lp_data);

	const int mtu = hl->hl_unit->hci_max_acl_size;
	int n = 0;
	while (m != nullptr) {
		struct mbuf *rest = nullptr;
		if (mtu > 0 && m->m_pkthdr.len > mtu) {
			rest = m_split(m, mtu, M_DONTWAIT);
			if (rest == nullptr) {
				m_freem(m);
				pdu_free(pdu);
				return ENOMEM;
			}
		}
		if (n == 0)
			m->m_flags |= M_PROTO1;
		mbufq_enqueue(&pdu->lp_data, m);
		n++;
		m = rest;
	}
	TAILQ_INSERT_TAIL(&hl->hl_txq, pdu, lp_next);
	hl->hl_txqlen += (uint32_t)n;
	hci_acl_start(hl);
	return 0;
}

void
hci_acl_start(struct hci_link *hl)
{
	struct hci_unit *unit = hl->hl_unit;
	if (hl->hl_state != LINK_OPEN || hl->hl_txqlen == 0 || unit->hci_num_acl_pkts == 0)
		return;

	struct l2cap_pdu *pdu;
	TAILQ_FOREACH(pdu, &hl->hl_txq, lp_next)
		if (!mbufq_empty(&pdu->lp_data))
			break;
	while (pdu != nullptr && unit->hci_num_acl_pkts > 0) {
		struct mbuf *m = mbufq_dequeue(&pdu->lp_data);
		if (m == nullptr)
			break;
		const bool first = (m->m_flags & M_PROTO1) != 0;
		m->m_flags &= ~(uint32_t)M_PROTO1;
		const int plen = m->m_pkthdr.len;
		m = m_prepend(m, 5, M_DONTWAIT);
		if (m == nullptr) {
			hl->hl_txqlen--;
			continue;
		}
		m->m_pkthdr.len = plen + 5;
		uint8_t *h = mtod(m, uint8_t *);
		h[0] = HCI_ACL_DATA_PKT;
		put_le16(h + 1, (uint16_t)(hl->hl_handle | (first ? 0x2000 : 0x1000)));
		put_le16(h + 3, (uint16_t)plen);
		hl->hl_txqlen--;
		pdu->lp_pending++;
		hci_output_acl(unit, m);

		if (!mbufq_empty(&pdu->lp_data))
			continue;
		if (pdu->lp_chan != nullptr) {
			hl->hl_state = LINK_BLOCK;
			l2cap_chan_next(pdu->lp_chan);
			hl->hl_state = LINK_OPEN;
		}
		pdu = TAILQ_NEXT(pdu, lp_next);
	}

	// Links take turns for the credit.
	if (TAILQ_NEXT(hl, hl_next) != nullptr) {
		TAILQ_REMOVE(&unit->hci_links, hl, hl_next);
		TAILQ_INSERT_TAIL(&unit->hci_links, hl, hl_next);
	}
}

void
hci_acl_complete(struct hci_link *hl, int count)
{
	while (count > 0) {
		struct l2cap_pdu *pdu = TAILQ_FIRST(&hl->hl_txq);
		if (pdu == nullptr) {
			printf("%s: %d packets completed on handle #%x but none pending!\n",
			    hci_unit_name(hl->hl_unit), count, hl->hl_handle);
			return;
		}
		if ((uint32_t)count < pdu->lp_pending) {
			pdu->lp_pending -= (uint32_t)count;
			return;
		}
		count -= (int)pdu->lp_pending;
		pdu->lp_pending = 0;
		if (!mbufq_empty(&pdu->lp_data))
			return;
		TAILQ_REMOVE(&hl->hl_txq, pdu, lp_next);
		void *chan = pdu->lp_chan;
		pdu_free(pdu);
		if (chan != nullptr)
			l2cap_chan_complete(chan);
	}
}

void
hci_sco_complete(struct hci_link *hl, int count)
{
	if (hl->hl_sco != nullptr)
		sco_link_complete(hl->hl_sco, count);
}

void
hci_sco_start(struct hci_link *)
{
}

void
hci_acl_recv(struct mbuf *m, struct hci_unit *unit)
{
	uint8_t hdr[5];
	if (m->m_pkthdr.len < (int)sizeof(hdr)) {
		m_freem(m);
		return;
	}
	m_copydata(m, 0, sizeof(hdr), hdr);
	KASSERT(hdr[0] == HCI_ACL_DATA_PKT);
	const uint16_t hf = (uint16_t)(hdr[1] | hdr[2] << 8);
	const int len = hdr[3] | hdr[4] << 8;
	m_adj(m, sizeof(hdr));
	if (m->m_pkthdr.len != len) {
		m_freem(m);
		return;
	}
	const uint16_t handle = hci_con_handle(hf);
	struct hci_link *hl = hci_link_lookup_handle(unit, handle);
	if (hl == nullptr) {
		if (len > 0)
			(void)send_disconnect(unit, handle);
		m_freem(m);
		return;
	}
	if (hl->hl_type != HCI_LINK_ACL) {
		m_freem(m);
		return;
	}

	switch (hci_pb_flag(hf)) {
	case 2:
		if (hl->hl_rxp != nullptr) {
			printf("%s: dropped incomplete ACL packet\n", hci_unit_name(unit));
			m_freem(hl->hl_rxp);
			hl->hl_rxp = nullptr;
		}
		if (len < 4) {
			m_freem(m);
			return;
		}
		hl->hl_rxp = m;
		break;
	case 1:
		if (hl->hl_rxp == nullptr) {
			printf("%s: unexpected packet fragment\n", hci_unit_name(unit));
			m_freem(m);
			return;
		}
		hl->hl_rxp->m_pkthdr.len += m->m_pkthdr.len;
		m_cat(hl->hl_rxp, m);
		break;
	default:
		m_freem(m);
		return;
	}

	struct mbuf *rxp = hl->hl_rxp;
	uint8_t lh[2];
	m_copydata(rxp, 0, 2, lh);
	const int want = (lh[0] | lh[1] << 8) + 4;
	const int have = rxp->m_pkthdr.len;
	if (have == want) {
		hl->hl_rxp = nullptr;
		l2cap_recv_frame(rxp, hl);
	} else if (have > want) {
		// More than the frame announced: never wait for the length to wrap.
		hl->hl_rxp = nullptr;
		m_freem(rxp);
	}
}

void
hci_sco_recv(struct mbuf *m, struct hci_unit *unit)
{
	uint8_t hdr[4];
	if (m->m_pkthdr.len < (int)sizeof(hdr)) {
		m_freem(m);
		return;
	}
	m_copydata(m, 0, sizeof(hdr), hdr);
	KASSERT(hdr[0] == HCI_SCO_DATA_PKT);
	m_adj(m, sizeof(hdr));
	struct hci_link *hl = hci_link_lookup_handle(unit, hci_con_handle((uint16_t)(hdr[1] | hdr[2] << 8)));
	if (m->m_pkthdr.len != hdr[3] || hl == nullptr || hl->hl_type == HCI_LINK_ACL ||
	    hl->hl_sco == nullptr) {
		m_freem(m);
		return;
	}
	sco_link_input(hl->hl_sco, m);
}

struct hci_memo *
hci_memo_find(struct hci_unit *unit, const bdaddr_t *addr)
{
	struct timeval now;
	microtime(&now);
	struct hci_memo *memo, *next, *found = nullptr;
	LIST_FOREACH_SAFE(memo, &unit->hci_memos, next, next) {
		if (now.tv_sec - memo->time.tv_sec > hci_memo_expiry) {
			hci_memo_free(memo);
			continue;
		}
		if (found == nullptr && bdaddr_same(&memo->bdaddr, addr))
			found = memo;
	}
	return found;
}

struct hci_memo *
hci_memo_new(struct hci_unit *unit, const bdaddr_t *addr)
{
	struct hci_memo *memo = hci_memo_find(unit, addr);
	if (memo == nullptr) {
		memo = (struct hci_memo *)malloc(sizeof(*memo), M_BLUETOOTH, M_NOWAIT | M_ZERO);
		if (memo == nullptr)
			return nullptr;
		bdaddr_copy(&memo->bdaddr, addr);
		LIST_INSERT_HEAD(&unit->hci_memos, memo, next);
	}
	microtime(&memo->time);
	return memo;
}

void
hci_memo_free(struct hci_memo *memo)
{
	LIST_REMOVE(memo, next);
	free(memo, M_BLUETOOTH);
}

int
hci_route_lookup(bdaddr_t *src, const bdaddr_t *dst)
{
	struct hci_unit *unit;
	for (unit = hci_unit_list; unit != nullptr; unit = unit->hci_next)
		if ((unit->hci_flags & UNIT_UP) &&
		    hci_link_lookup_bdaddr(unit, dst, HCI_LINK_ACL) != nullptr)
			goto found;
	for (unit = hci_unit_list; unit != nullptr; unit = unit->hci_next)
		if ((unit->hci_flags & UNIT_UP) && hci_memo_find(unit, dst) != nullptr)
			goto found;
	for (unit = hci_unit_list; unit != nullptr; unit = unit->hci_next)
		if (unit->hci_flags & UNIT_UP)
			goto found;
	return EHOSTUNREACH;
found:
	bdaddr_copy(src, &unit->hci_bdaddr);
	return 0;
}
