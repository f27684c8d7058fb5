// The L2CAP channel interface: what sockets, RFCOMM sessions and the HID
// drivers call to own a channel.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "netbt/l2cap.h"
#include "lib/libkern/libkern.h"

MALLOC_DECLARE(M_BLUETOOTH);

namespace {

// Accepts an odd PSM whose bit 8 is clear: 0x1001 passes, 0x1002 fails for being even and 0x1101
// for having bit 8 set.
bool
psm_valid(uint16_t psm)
{
	return (psm & 0x0101) == 0x0001;
}

} // namespace

int
l2cap_attach(struct l2cap_channel **handle, const struct bt_proto_ops *proto, void *upper)
{
	KASSERT(handle != nullptr && proto != nullptr && upper != nullptr);
	// M_ZERO matters: a zero lc_lcid means the channel is on no list, and a zero lc_pending lets
	// the first send start at once.
	struct l2cap_channel *chan =
	    (struct l2cap_channel *)malloc(sizeof(*chan), M_BLUETOOTH, M_NOWAIT | M_ZERO);
	if (chan == nullptr)
		return ENOMEM;
	chan->lc_proto = proto;
	chan->lc_upper = upper;
	chan->lc_state = CHAN_CLOSED;
	chan->lc_laddr.bt_len = chan->lc_raddr.bt_len = sizeof(struct sockaddr_bt);
	chan->lc_laddr.bt_family = chan->lc_raddr.bt_family = AF_BLUETOOTH;
	chan->lc_imtu = chan->lc_omtu = L2CAP_MTU_DEFAULT;
	chan->lc_flush = L2CAP_FLUSH_TIMO_DEFAULT;
	chan->lc_iqos = chan->lc_oqos = l2cap_default_qos;
	mbufq_init(&chan->lc_txq);
	*handle = chan;
	return 0;
}

int
l2cap_bind(struct l2cap_channel *chan, const struct sockaddr_bt *addr)
{
	// A nonzero lc_lcid means the channel is already in use, for instance listening, where the
	// list is sorted by the address and PSM that a bind would change.
	if (chan->lc_lcid != 0)
		return EINVAL;
	chan->lc_laddr = *addr;
	return 0;
}

void
l2cap_sockaddr(struct l2cap_channel *chan, struct sockaddr_bt *out)
{
	*out = chan->lc_laddr;
}

void
l2cap_peeraddr(struct l2cap_channel *chan, struct sockaddr_bt *out)
{
	*out = chan->lc_raddr;
}

int
l2cap_connect(struct l2cap_channel *chan, const struct sockaddr_bt *dest)
{
	KASSERT(mutex_owned(bt_lock));
	chan->lc_raddr = *dest;
	if (!psm_valid(dest->bt_psm))
		return EINVAL;
	if (bdaddr_any(&dest->bt_bdaddr))
		return EDESTADDRREQ;
	// An unbound channel takes the local address of the unit that routes to the peer. This must
	// come before the unit lookup, which searches by that address.
	if (bdaddr_any(&chan->lc_laddr.bt_bdaddr)) {
		const int err = hci_route_lookup(&chan->lc_laddr.bt_bdaddr, &dest->bt_bdaddr);
		if (err != 0)
			return err;
	}
	struct hci_unit *unit = hci_unit_lookup(&chan->lc_laddr.bt_bdaddr);
	if (unit == nullptr)
		return EHOSTUNREACH;
	int err = l2cap_cid_alloc(chan);
	if (err != 0)
		return err;
	chan->lc_link = hci_acl_open(unit, &dest->bt_bdaddr);
	if (chan->lc_link == nullptr)
		return EHOSTUNREACH;

	err = l2cap_setmode(chan);
	// EINPROGRESS means the link mode change is still under way, so the connect request waits in
	// its own state and the owner is told that connecting has begun. A zero result sends the
	// request right away.
	if (err == EINPROGRESS) {
		chan->lc_state = CHAN_WAIT_SEND_CONNECT_REQ;
		(*chan->lc_proto->connecting)(chan->lc_upper);
		return 0;
	}
	if (err == 0) {
		chan->lc_state = CHAN_WAIT_RECV_CONNECT_RSP;
		err = l2cap_send_connect_req(chan);
		if (err == 0)
			return 0;
	}
	// Shared failure path for the mode change and the request. The channel is closed and lets go
	// of its link before the link itself is closed.
	chan->lc_state = CHAN_CLOSED;
	struct hci_link *link = chan->lc_link;
	chan->lc_link = nullptr;
	hci_acl_close(link, err);
	return err;
}

int
l2cap_listen(struct l2cap_channel *chan)
{
	if (chan->lc_lcid != 0)
		return EINVAL;
	uint16_t psm = chan->lc_laddr.bt_psm;
	if (psm == 0) {
		// The list is in descending order, so its head holds the highest PSM in use, and two above
		// that is free. A head at or below 0x1000 means no dynamic PSM is taken, and numbering
		// starts at 0x1001.
		struct l2cap_channel *head = LIST_FIRST(&l2cap_listen_list);
		if (head != nullptr && head->lc_laddr.bt_psm > 0x1000) {
			uint32_t next = (uint32_t)head->lc_laddr.bt_psm + 2;
			// Steps over values with bit 8 set: after 0x10FF comes 0x1101, which becomes 0x1201.
			// After 0xFEFF the sum reaches 0x10001 and the range is exhausted.
			if (next & 0x0100)
				next += 0x0100;
			if (next > 0xFFFF)
				return EADDRNOTAVAIL;
			psm = (uint16_t)next;
		} else {
			psm = 0x1001;
		}
		chan->lc_laddr.bt_psm = psm;
	} else if (!psm_valid(psm)) {
		return EINVAL;
	}
	// Not a real channel identifier here: it marks the channel as listed, so that detach removes
	// it and a later bind or second listen is refused.
	chan->lc_lcid = 1;

	// Descending PSM; among equals, specific addresses before the wildcard.
	const bool wild = bdaddr_any(&chan->lc_laddr.bt_bdaddr);
	struct l2cap_channel *used, *prev = nullptr;
	LIST_FOREACH(used, &l2cap_listen_list, lc_next) {
		const uint16_t upsm = used->lc_laddr.bt_psm;
		if (upsm < psm)
			break;
		if (upsm == psm && !wild && bdaddr_any(&used->lc_laddr.bt_bdaddr))
			break;
		prev = used;
	}
	if (prev != nullptr)
		LIST_INSERT_AFTER(prev, chan, lc_next);
	else
		LIST_INSERT_HEAD(&l2cap_listen_list, chan, lc_next);
	return 0;
}

// Takes ownership of m in every case. It prepends the four-byte header, payload length then remote
// CID, both little-endian; a 100-byte payload gives length 100 in a 104-byte packet.
int
l2cap_send(struct l2cap_channel *chan, struct mbuf *m)
{
	if (chan->lc_state == CHAN_CLOSED) {
		m_freem(m);
		return ENOTCONN;
	}
	const int plen = m->m_pkthdr.len;
	m = m_prepend(m, 4, M_DONTWAIT);
	if (m == nullptr)
		return ENOMEM;
	m->m_pkthdr.len = plen + 4;
	uint8_t *h = mtod(m, uint8_t *);
	le16enc(h, (uint16_t)plen);
	le16enc(h + 2, chan->lc_rcid);
	mbufq_enqueue(&chan->lc_txq, m);
	// With frames still pending, the new one just waits in lc_txq; transmission is started from
	// here only when nothing is in flight.
	if (chan->lc_pending == 0)
		return l2cap_start(chan);
	return 0;
}

int
l2cap_disconnect(struct l2cap_channel *chan, int linger)
{
	if (chan->lc_state == CHAN_CLOSED || chan->lc_state == CHAN_WAIT_DISCONNECT)
		return EINVAL;
	chan->lc_flags |= CHAN_SHUTDOWN;
	// With linger set and data unsent or uncompleted, the flag alone records the request and the
	// channel stays up. Otherwise the disconnect request goes out now, and queued frames do not
	// delay it.
	if ((!mbufq_empty(&chan->lc_txq) || chan->lc_pending > 0) && linger != 0)
		return 0;
	chan->lc_state = CHAN_WAIT_DISCONNECT;
	const int err = l2cap_send_disconnect_req(chan);
	if (err != 0)
		l2cap_close(chan, err);
	return err;
}

// Clears the owner's handle first, then closes, unlinks, drains and frees. The channel must not be
// used afterwards.
int
l2cap_detach(struct l2cap_channel **handle)
{
	struct l2cap_channel *chan = *handle;
	*handle = nullptr;
	if (chan->lc_state != CHAN_CLOSED)
		l2cap_close(chan, 0);
	if (chan->lc_lcid != 0) {
		LIST_REMOVE(chan, lc_next);
		chan->lc_lcid = 0;
	}
	mbufq_drain(&chan->lc_txq);
	free(chan, M_BLUETOOTH);
	return 0;
}

int
l2cap_lm_normalise(int mode)
{
	mode &= L2CAP_LM_AUTH | L2CAP_LM_ENCRYPT | L2CAP_LM_SECURE;
	// The order of the two tests matters: SECURE adds ENCRYPT, which the next test then sees and
	// turns into AUTH as well. SECURE alone thus yields all three bits.
	if (mode & L2CAP_LM_SECURE)
		mode |= L2CAP_LM_ENCRYPT;
	if (mode & L2CAP_LM_ENCRYPT)
		mode |= L2CAP_LM_AUTH;
	return mode;
}

int
l2cap_set_lm(struct l2cap_channel *chan, int mode)
{
	chan->lc_mode = l2cap_lm_normalise(mode);
	// Before the channel is open the mode is just stored; l2cap_connect applies it once there is a
	// link.
	if (chan->lc_state == CHAN_OPEN)
		return l2cap_setmode(chan);
	return 0;
}

int
l2cap_setopt(struct l2cap_channel *chan, const struct sockopt *sopt)
{
	switch (sopt->sopt_name) {
	case L2CAP_OPT_IMTU: {
		uint16_t mtu;
		const int err = sockopt_get(sopt, &mtu, sizeof(mtu));
		if (err != 0)
			return err;
		if (mtu < L2CAP_MTU_MINIMUM)
			return EINVAL;
		// The incoming MTU can change only while the channel is closed.
		if (chan->lc_state != CHAN_CLOSED)
			return EBUSY;
		chan->lc_imtu = mtu;
		return 0;
	}
	case L2CAP_OPT_LM: {
		int mode;
		const int err = sockopt_getint(sopt, &mode);
		if (err != 0)
			return err;
		return l2cap_set_lm(chan, mode);
	}
	default:
		return ENOPROTOOPT;
	}
}

int
l2cap_getopt(struct l2cap_channel *chan, struct sockopt *sopt)
{
	uint8_t q[L2CAP_QOS_SIZE];
	switch (sopt->sopt_name) {
	case L2CAP_OPT_IMTU:
		return sockopt_set(sopt, &chan->lc_imtu, sizeof(chan->lc_imtu));
	case L2CAP_OPT_OMTU:
		return sockopt_set(sopt, &chan->lc_omtu, sizeof(chan->lc_omtu));
	case L2CAP_OPT_IQOS:
		// QoS is encoded into a byte buffer first, so the option returns that form and not the
		// in-memory structure.
		l2cap_qos_put(q, &chan->lc_iqos);
		return sockopt_set(sopt, q, sizeof(q));
	case L2CAP_OPT_OQOS:
		l2cap_qos_put(q, &chan->lc_oqos);
		return sockopt_set(sopt, q, sizeof(q));
	case L2CAP_OPT_FLUSH:
		return sockopt_set(sopt, &chan->lc_flush, sizeof(chan->lc_flush));
	case L2CAP_OPT_LM:
		return sockopt_setint(sopt, chan->lc_mode);
	default:
		return ENOPROTOOPT;
	}
}
