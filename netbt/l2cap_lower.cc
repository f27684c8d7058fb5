// L2CAP channels below their owners: local channel identifiers, the
// signalling requests and their response timer, received frames, the
// transmit queue that feeds the link a frame at a time, and close.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/timevar.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "netbt/l2cap.h"
#include "lib/libkern/libkern.h"

// Carries channel traffic between channel owners and ACL links. Received frames go to the
// signalling code or to the input callback of the open channel they name, while outgoing packets
// leave lc_txq one at a time through l2cap_start, which the link layer's callbacks run again.
// Signalling requests sit on their link's hl_reqs with a response timer, and expiry closes the
// channel. l2cap_close detaches a channel from link, packets and requests before telling its
// owner. bt_lock guards this state, and the timer handler takes it for itself.
MALLOC_DECLARE(M_BLUETOOTH);
#include "netbt/bt_upper.h"

// Kept in ascending lc_lcid order without duplicates; both the allocation and the lookup of
// identifiers depend on that.
struct l2cap_channel_list l2cap_active_list = LIST_HEAD_INITIALIZER(l2cap_active_list);
struct l2cap_channel_list l2cap_listen_list = LIST_HEAD_INITIALIZER(l2cap_listen_list);

const struct l2cap_qos l2cap_default_qos = {0, L2CAP_QOS_BEST_EFFORT, 0, 0, 0, 0xFFFFFFFF,
    0xFFFFFFFF};

void
l2cap_init(void)
{
}

// Gives the channel the lowest free identifier and links it in at that place. With 0x40, 0x41 and
// 0x43 in use, the walk stops at 0x43 and the channel gets 0x42. A channel that has an identifier
// or isn't closed gets EISCONN, and a full range ENFILE.
int
l2cap_cid_alloc(struct l2cap_channel *chan)
{
	KASSERT(mutex_owned(bt_lock));
	if (chan->lc_lcid != 0 || chan->lc_state != CHAN_CLOSED)
		return EISCONN;

	uint16_t cid = L2CAP_FIRST_CID;
	struct l2cap_channel *prev = nullptr, *used;
	LIST_FOREACH(used, &l2cap_active_list, lc_next) {
		if (used->lc_lcid > cid)
			break;
		// As the list is sorted and has no gap so far, an entry that isn't above cid must equal
		// it.
		KASSERT(used->lc_lcid == cid);
		if (cid == L2CAP_LAST_CID)
			return ENFILE;
		cid++;
		prev = used;
	}
	chan->lc_lcid = cid;
	if (prev != nullptr)
		LIST_INSERT_AFTER(prev, chan, lc_next);
	else
		LIST_INSERT_HEAD(&l2cap_active_list, chan, lc_next);
	return 0;
}

struct l2cap_channel *
l2cap_cid_lookup(uint16_t cid)
{
	struct l2cap_channel *chan;
	LIST_FOREACH(chan, &l2cap_active_list, lc_next) {
		if (chan->lc_lcid == cid)
			return chan;
		// Later entries are larger still, so the search can stop here.
		if (chan->lc_lcid > cid)
			break;
	}
	return nullptr;
}

// Queues a request and starts its timer, but sends nothing. Senders read the new identifier from
// hl_lastid right afterwards, so no other request may be allocated on the link in between.
int
l2cap_request_alloc(struct l2cap_channel *chan, uint8_t code)
{
	struct hci_link *link = chan->lc_link;
	if (link == nullptr)
		return ENETDOWN;

	// Identifiers run from 1 to 255 and wrap back to 1, skipping 0. They are handed out in order
	// and requests are appended, so the oldest outstanding one is the first that a wrapped
	// identifier can meet; testing the head is enough.
	const uint8_t next = link->hl_lastid == 255 ? 1 : (uint8_t)(link->hl_lastid + 1);
	struct l2cap_req *oldest = TAILQ_FIRST(&link->hl_reqs);
	if (oldest != nullptr && oldest->lr_id == next)
		return ENFILE;

	struct l2cap_req *req =
	    (struct l2cap_req *)malloc(sizeof(*req), M_BLUETOOTH, M_NOWAIT | M_ZERO);
	if (req == nullptr)
		return ENOMEM;
	// Advanced only once the allocation has succeeded, so a failure uses up no identifier.
	link->hl_lastid = next;
	req->lr_link = link;
	req->lr_chan = chan;
	req->lr_code = code;
	req->lr_id = next;
	callout_init(&req->lr_rtx, 0);
	callout_setfunc(&req->lr_rtx, l2cap_rtx, req);
	callout_schedule(&req->lr_rtx, l2cap_response_timeout * hz);
	TAILQ_INSERT_TAIL(&link->hl_reqs, req, lr_next);
	return 0;
}

struct l2cap_req *
l2cap_request_lookup(struct hci_link *link, uint8_t id)
{
	struct l2cap_req *req;
	TAILQ_FOREACH(req, &link->hl_reqs, lr_next)
		if (req->lr_id == id)
			return req;
	return nullptr;
}

// Leaves the request alone if its timer handler has already started and is waiting for bt_lock;
// that handler calls here again after callout_ack and then the memory is released.
void
l2cap_request_free(struct l2cap_req *req)
{
	callout_stop(&req->lr_rtx);
	// The running handler frees it itself.
	if (callout_invoking(&req->lr_rtx))
		return;
	// lr_link is null when l2cap_link_reqs_free has already taken the request off its list.
	if (req->lr_link != nullptr)
		TAILQ_REMOVE(&req->lr_link->hl_reqs, req, lr_next);
	callout_destroy(&req->lr_rtx);
	free(req, M_BLUETOOTH);
}

void
l2cap_rtx(void *arg)
{
	struct l2cap_req *req = (struct l2cap_req *)arg;
	mutex_enter(bt_lock);
	// Clears the invoking mark; without this, l2cap_request_free below would return early and the
	// request would never be freed.
	callout_ack(&req->lr_rtx);
	// Read before the request is freed. It is null if the channel was closed while this handler
	// waited for the lock.
	struct l2cap_channel *chan = req->lr_chan;
	l2cap_request_free(req);
	if (chan != nullptr && chan->lc_state != CHAN_CLOSED)
		l2cap_close(chan, ETIMEDOUT);
	mutex_exit(bt_lock);
}

// Turns the channel's mode into request flags on the link and asks for it. EINPROGRESS means the
// answer comes later through l2cap_link_notify.
int
l2cap_setmode(struct l2cap_channel *chan)
{
	struct hci_link *link = chan->lc_link;
	KASSERT(link != nullptr);
	link->hl_flags &= (uint16_t)~(LINK_AUTH_REQ | LINK_ENCRYPT_REQ | LINK_SECURE_REQ);
	if (chan->lc_mode & L2CAP_LM_AUTH)
		link->hl_flags |= LINK_AUTH_REQ;
	if (chan->lc_mode & L2CAP_LM_ENCRYPT)
		link->hl_flags |= LINK_ENCRYPT_REQ;
	if (chan->lc_mode & L2CAP_LM_SECURE)
		link->hl_flags |= LINK_SECURE_REQ;
	return hci_acl_setmode(link);
}

// Consumes the mbuf on every path. The 4-byte header holds the payload length and the channel
// identifier, and the length must match what is left exactly.
void
l2cap_recv_frame(struct mbuf *m, struct hci_link *link)
{
	if (m->m_pkthdr.len < 4) {
		m_freem(m);
		return;
	}
	uint8_t hdr[4];
	m_copydata(m, 0, 4, hdr);
	m_adj(m, 4);
	const uint16_t len = le16dec(hdr), cid = le16dec(hdr + 2);
	if (len != m->m_pkthdr.len) {
		m_freem(m);
		return;
	}
	if (cid == L2CAP_SIGNAL_CID) {
		l2cap_recv_signal(m, link);
		return;
	}
	if (cid == L2CAP_CLT_CID) {
		m_freem(m);
		return;
	}
	struct l2cap_channel *chan = l2cap_cid_lookup(cid);
	// The identifier is looked up across all links, so the link must be compared too, or a peer
	// could write into another peer's channel. Closed channels can still be on the list, hence the
	// state test.
	if (chan == nullptr || chan->lc_link != link || chan->lc_state != CHAN_OPEN ||
	    chan->lc_imtu < len) {
		m_freem(m);
		return;
	}
	(*chan->lc_proto->input)(chan->lc_upper, m);
}

int
l2cap_start(struct l2cap_channel *chan)
{
	KASSERT(chan->lc_link != nullptr);
	if (chan->lc_state != CHAN_OPEN)
		return 0;
	struct mbuf *m = mbufq_dequeue(&chan->lc_txq);
	if (m != nullptr) {
		// Counts packets given to the link and not yet completed; l2cap_chan_complete lowers it.
		chan->lc_pending++;
		return hci_acl_send(m, chan->lc_link, chan);
	}
	// A shutdown waits until the queue is empty and the last packet has completed, so data
	// accepted earlier goes out before the disconnect request.
	if ((chan->lc_flags & CHAN_SHUTDOWN) && chan->lc_pending == 0) {
		chan->lc_state = CHAN_WAIT_DISCONNECT;
		const int err = l2cap_send_disconnect_req(chan);
		if (err != 0)
			l2cap_close(chan, err);
		return err;
	}
	return 0;
}

void
l2cap_close(struct l2cap_channel *chan, int err)
{
	KASSERT(mutex_owned(bt_lock));
	if (chan->lc_state == CHAN_CLOSED)
		return;
	struct hci_link *link = chan->lc_link;
	if (link != nullptr) {
		struct l2cap_pdu *pdu;
		// Queued packets stay on the link but lose their channel pointer, so that their completion
		// can't reach a channel its owner may since have freed.
		TAILQ_FOREACH(pdu, &link->hl_txq, lp_next)
			if (pdu->lp_chan == chan)
				pdu->lp_chan = nullptr;
		struct l2cap_req *req, *next;
		for (req = TAILQ_FIRST(&link->hl_reqs); req != nullptr; req = next) {
			// Saved first, because l2cap_request_free may release req.
			next = TAILQ_NEXT(req, lr_next);
			if (req->lr_chan == chan) {
				// A request whose handler runs now must not close us again.
				req->lr_chan = nullptr;
				l2cap_request_free(req);
			}
		}
	}
	// All state is reset before the callbacks, so a nested l2cap_close returns at once. The
	// channel keeps its identifier and its place on the active list. The owner is told last, as it
	// may dispose of the channel.
	chan->lc_pending = 0;
	chan->lc_state = CHAN_CLOSED;
	chan->lc_link = nullptr;
	if (link != nullptr)
		hci_acl_close(link, err);
	(*chan->lc_proto->disconnected)(chan->lc_upper, err);
}

// The link layer's calls.

void
l2cap_link_close(struct hci_link *link, int err)
{
	struct l2cap_channel *chan, *next;
	for (chan = LIST_FIRST(&l2cap_active_list); chan != nullptr; chan = next) {
		next = LIST_NEXT(chan, lc_next);
		if (chan->lc_link == link)
			l2cap_close(chan, err);
	}
}

void
l2cap_link_reqs_free(struct hci_link *link)
{
	struct l2cap_req *req;
	// Each request is unlinked whether or not it can be freed now, so the loop always moves on.
	while ((req = TAILQ_FIRST(&link->hl_reqs)) != nullptr) {
		callout_stop(&req->lr_rtx);
		TAILQ_REMOVE(&link->hl_reqs, req, lr_next);
		if (callout_invoking(&req->lr_rtx)) {
			// The running handler frees it, with neither link nor
			// channel left to touch.
			req->lr_link = nullptr;
			req->lr_chan = nullptr;
			continue;
		}
		callout_destroy(&req->lr_rtx);
		free(req, M_BLUETOOTH);
	}
}

// Called when the link's mode has settled: connections held back for security go ahead or fail,
// and established channels just report the mode to their owners.
void
l2cap_link_notify(struct hci_link *link)
{
	const int mode = hci_link_mode(link);
	struct l2cap_channel *chan, *next;
	for (chan = LIST_FIRST(&l2cap_active_list); chan != nullptr; chan = next) {
		next = LIST_NEXT(chan, lc_next);
		if (chan->lc_link != link)
			continue;
		switch (chan->lc_state) {
		case CHAN_WAIT_SEND_CONNECT_REQ:
			// Every required bit must be present. With lc_mode 0x3 and a link mode of 0x1, the
			// result is 0x1, which isn't 0x3, so the channel is closed.
			if ((mode & chan->lc_mode) != chan->lc_mode) {
				l2cap_close(chan, ECONNABORTED);
				break;
			}
			chan->lc_state = CHAN_WAIT_RECV_CONNECT_RSP;
			if (l2cap_send_connect_req(chan) != 0)
				l2cap_close(chan, ECONNABORTED);
			break;
		case CHAN_WAIT_SEND_CONNECT_RSP:
			if ((mode & chan->lc_mode) != chan->lc_mode) {
				l2cap_send_connect_rsp(link, chan->lc_ident, 0, chan->lc_rcid,
				    L2CAP_SECURITY_BLOCK);
				l2cap_close(chan, ECONNABORTED);
				break;
			}
			l2cap_send_connect_rsp(link, chan->lc_ident, chan->lc_lcid, chan->lc_rcid,
			    L2CAP_SUCCESS);
			chan->lc_state = CHAN_WAIT_CONFIG;
			chan->lc_flags |= CHAN_WAIT_CONFIG_REQ | CHAN_WAIT_CONFIG_RSP;
			if (l2cap_send_config_req(chan) != 0)
				l2cap_close(chan, ECONNABORTED);
			break;
		case CHAN_WAIT_CONFIG:
		case CHAN_OPEN:
			(*chan->lc_proto->linkmode)(chan->lc_upper, mode);
			break;
		default:
			break;
		}
	}
}

bool
l2cap_listening(const bdaddr_t *addr)
{
	struct l2cap_channel *chan;
	LIST_FOREACH(chan, &l2cap_listen_list, lc_next)
		if (bdaddr_same(&chan->lc_laddr.bt_bdaddr, addr) ||
		    bdaddr_any(&chan->lc_laddr.bt_bdaddr))
			return true;
	return false;
}

void
l2cap_chan_next(void *arg)
{
	struct l2cap_channel *chan = (struct l2cap_channel *)arg;
	if (chan->lc_link != nullptr)
		l2cap_start(chan);
}

void
l2cap_chan_complete(void *arg)
{
	struct l2cap_channel *chan = (struct l2cap_channel *)arg;
	if (chan->lc_pending > 0)
		chan->lc_pending--;
	(*chan->lc_proto->complete)(chan->lc_upper, 1);
	// Runs l2cap_start once nothing is outstanding, which is what lets a pending shutdown send its
	// disconnect request.
	if (chan->lc_pending == 0 && chan->lc_link != nullptr)
		l2cap_start(chan);
}
