// The RFCOMM DLC interface: what sockets and other owners call to own a
// serial port on a session.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/timevar.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "netbt/rfcomm.h"
#include "lib/libkern/libkern.h"

// Lets an owner create, connect, listen on, feed and release a DLC. rfcomm_attach makes it closed,
// and rfcomm_connect or rfcomm_listen then links it to a session, reusing a matching one or
// allocating it. From there rd_state decides what each call may do: data given to rfcomm_send
// waits in rd_txbuf until the DLC is open, and rfcomm_disconnect picks the frame to send, if any.
// rfcomm_detach ends the owner's hold and clears its handle.
MALLOC_DECLARE(M_BLUETOOTH);

namespace {

// PSM 0 means the RFCOMM PSM; any other must be it or a dynamic one.
bool
psm_fix(struct sockaddr_bt *sa)
{
	if (sa->bt_psm == 0)
		sa->bt_psm = RFCOMM_PSM;
	// Dynamic PSMs need an odd low octet and an even high one: 0x1001 passes, while 0x1002 and
	// 0x1101 do not.
	return sa->bt_psm == RFCOMM_PSM ||
	    (sa->bt_psm >= 0x1001 && (sa->bt_psm & 0x0101) == 0x0001);
}

void
dlc_free(struct rfcomm_dlc *dlc)
{
	callout_destroy(&dlc->rd_timeout);
	free(dlc, M_BLUETOOTH);
}

} // namespace

// The handle is written only on success. Addresses start with the RFCOMM PSM and channel 0, which
// rfcomm_listen reads as a request to pick one.
int
rfcomm_attach(struct rfcomm_dlc **handle, const struct bt_proto_ops *proto, void *upper)
{
	KASSERT(handle != nullptr && proto != nullptr && upper != nullptr);
	struct rfcomm_dlc *dlc =
	    (struct rfcomm_dlc *)malloc(sizeof(*dlc), M_BLUETOOTH, M_NOWAIT | M_ZERO);
	if (dlc == nullptr)
		return ENOMEM;
	dlc->rd_state = RFCOMM_DLC_CLOSED;
	dlc->rd_mtu = (uint16_t)rfcomm_mtu_default;
	dlc->rd_laddr.bt_len = dlc->rd_raddr.bt_len = sizeof(struct sockaddr_bt);
	dlc->rd_laddr.bt_family = dlc->rd_raddr.bt_family = AF_BLUETOOTH;
	dlc->rd_laddr.bt_psm = dlc->rd_raddr.bt_psm = RFCOMM_PSM;
	dlc->rd_lmodem = RFCOMM_MSC_DV | RFCOMM_MSC_RTR | RFCOMM_MSC_RTC;
	dlc->rd_proto = proto;
	dlc->rd_upper = upper;
	callout_init(&dlc->rd_timeout, 0);
	callout_setfunc(&dlc->rd_timeout, rfcomm_dlc_timeout, dlc);
	*handle = dlc;
	return 0;
}

// Stores the address without checking it; channel and PSM are tested by rfcomm_listen.
int
rfcomm_bind(struct rfcomm_dlc *dlc, const struct sockaddr_bt *addr)
{
	if (dlc->rd_state != RFCOMM_DLC_CLOSED)
		return EINVAL;
	dlc->rd_laddr = *addr;
	return 0;
}

void
rfcomm_sockaddr(struct rfcomm_dlc *dlc, struct sockaddr_bt *out)
{
	*out = dlc->rd_laddr;
}

void
rfcomm_peeraddr(struct rfcomm_dlc *dlc, struct sockaddr_bt *out)
{
	*out = dlc->rd_raddr;
}

// Starts a connection and returns before it is complete. The DLC waits in WAIT_SESSION until the
// multiplexer opens, unless an already open session lets it proceed at once. The caller must hold
// bt_lock.
int
rfcomm_connect(struct rfcomm_dlc *dlc, const struct sockaddr_bt *dest)
{
	KASSERT(mutex_owned(bt_lock));
	if (dlc->rd_state != RFCOMM_DLC_CLOSED)
		return EISCONN;
	dlc->rd_raddr = *dest;
	if (dest->bt_channel < RFCOMM_CHANNEL_MIN || dest->bt_channel > RFCOMM_CHANNEL_MAX ||
	    bdaddr_any(&dest->bt_bdaddr))
		return EDESTADDRREQ;
	if (!psm_fix(&dlc->rd_raddr))
		return EINVAL;

	struct rfcomm_session *rs = rfcomm_session_lookup(&dlc->rd_laddr, &dlc->rd_raddr);
	if (rs == nullptr) {
		rs = rfcomm_session_alloc(&rfcomm_session_active, &dlc->rd_laddr);
		if (rs == nullptr)
			return ENOMEM;
		rs->rs_flags |= RFCOMM_SESSION_INITIATOR;
		// Set before l2cap_connect, because a closed session is invisible to rfcomm_session_lookup
		// and a second connect to the same peer would build another.
		rs->rs_state = RFCOMM_SESSION_WAIT_CONNECT;
		const int err = l2cap_connect(rs->rs_l2cap, &dlc->rd_raddr);
		if (err != 0) {
			rfcomm_session_free(rs);
			return err;
		}
	}

	// The low bit is 0 if we initiated the session and 1 if the peer did. Channel 5 thus becomes
	// DLCI 10 or 11, and both sides can offer the same channel on one session.
	const int dlci = ((dest->bt_channel << 1) & 0x3F) |
	    ((rs->rs_flags & RFCOMM_SESSION_INITIATOR) ? 0 : 1);
	if (rfcomm_dlc_lookup(rs, dlci) != nullptr)
		return EBUSY;
	dlc->rd_dlci = (uint8_t)dlci;
	// Replaces a possibly unspecified local address with the one the channel uses.
	dlc->rd_laddr = rs->rs_l2cap->lc_laddr;
	dlc->rd_session = rs;
	dlc->rd_state = RFCOMM_DLC_WAIT_SESSION;
	LIST_INSERT_HEAD(&rs->rs_dlcs, dlc, rd_next);
	if (rs->rs_state == RFCOMM_SESSION_OPEN)
		return rfcomm_dlc_connect(dlc);
	return 0;
}

int
rfcomm_listen(struct rfcomm_dlc *dlc)
{
	if (dlc->rd_state != RFCOMM_DLC_CLOSED)
		return EISCONN;
	if (dlc->rd_laddr.bt_channel > RFCOMM_CHANNEL_MAX)
		return EADDRNOTAVAIL;
	if (!psm_fix(&dlc->rd_laddr))
		return EADDRNOTAVAIL;

	struct rfcomm_session *rs;
	// Listeners with the same PSM and local address share one session and differ by channel. After
	// a full walk without a match rs is null.
	LIST_FOREACH(rs, &rfcomm_session_listen, rs_next) {
		const struct sockaddr_bt *la = &rs->rs_l2cap->lc_laddr;
		if (la->bt_psm == dlc->rd_laddr.bt_psm &&
		    bdaddr_same(&la->bt_bdaddr, &dlc->rd_laddr.bt_bdaddr))
			break;
	}
	if (rs == nullptr) {
		rs = rfcomm_session_alloc(&rfcomm_session_listen, &dlc->rd_laddr);
		if (rs == nullptr)
			return ENOMEM;
		rs->rs_state = RFCOMM_SESSION_LISTEN;
		const int err = l2cap_listen(rs->rs_l2cap);
		if (err != 0) {
			rfcomm_session_free(rs);
			return err;
		}
	}

	// Picks the lowest channel that no DLC on this session has; with the first two taken, the
	// third is chosen.
	if (dlc->rd_laddr.bt_channel == 0) {
		int channel;
		for (channel = RFCOMM_CHANNEL_MIN; channel <= RFCOMM_CHANNEL_MAX; channel++) {
			struct rfcomm_dlc *used;
			LIST_FOREACH(used, &rs->rs_dlcs, rd_next)
				if (used->rd_laddr.bt_channel == channel)
					break;
			if (used == nullptr)
				break;
		}
		if (channel > RFCOMM_CHANNEL_MAX) {
			// A session made just above would otherwise stay listening with no DLC on it.
			if (LIST_EMPTY(&rs->rs_dlcs))
				rfcomm_session_free(rs);
			return EADDRNOTAVAIL;
		}
		dlc->rd_laddr.bt_channel = (uint8_t)channel;
	}
	dlc->rd_session = rs;
	dlc->rd_state = RFCOMM_DLC_LISTEN;
	LIST_INSERT_HEAD(&rs->rs_dlcs, dlc, rd_next);
	return 0;
}

// Takes over m and adds it to the queue. Before the DLC is open the data merely accumulates.
int
rfcomm_send(struct rfcomm_dlc *dlc, struct mbuf *m)
{
	if (dlc->rd_txbuf == nullptr) {
		dlc->rd_txbuf = m;
	} else {
		// m_cat joins the chains but leaves the header's length alone, so the total is updated by
		// hand.
		dlc->rd_txbuf->m_pkthdr.len += m->m_pkthdr.len;
		m_cat(dlc->rd_txbuf, m);
	}
	if (dlc->rd_state == RFCOMM_DLC_OPEN)
		rfcomm_dlc_start(dlc);
	return 0;
}

int
rfcomm_rcvd(struct rfcomm_dlc *dlc, size_t space)
{
	// This is the absolute free space, not an increment. Under credit flow control an open DLC is
	// started again, as the new room may allow more credits for the peer.
	dlc->rd_rxsize = (int)space;
	if (dlc->rd_state == RFCOMM_DLC_OPEN &&
	    (dlc->rd_session->rs_flags & RFCOMM_SESSION_CFC))
		rfcomm_dlc_start(dlc);
	return 0;
}

// What is sent depends on how far the setup went. Before our SABM the DLC is closed without a
// frame, a peer waiting for our UA gets a DM, and an established or half-open link gets a DISC and
// waits for the answer.
int
rfcomm_disconnect(struct rfcomm_dlc *dlc, int linger)
{
	switch (dlc->rd_state) {
	case RFCOMM_DLC_CLOSED:
	case RFCOMM_DLC_LISTEN:
		return EINVAL;
	case RFCOMM_DLC_WAIT_SESSION:
	case RFCOMM_DLC_WAIT_CONNECT:
	case RFCOMM_DLC_WAIT_SEND_SABM:
		rfcomm_dlc_close(dlc, 0);
		return 0;
	case RFCOMM_DLC_WAIT_SEND_UA: {
		const int err =
		    rfcomm_session_send_frame(dlc->rd_session, RFCOMM_FRAME_DM, dlc->rd_dlci);
		rfcomm_dlc_close(dlc, 0);
		return err;
	}
	case RFCOMM_DLC_WAIT_DISCONNECT:
		return EALREADY;
	case RFCOMM_DLC_OPEN:
		if (linger != 0 && (dlc->rd_txbuf != nullptr || dlc->rd_pending > 0)) {
			// With data queued or in flight the DISC is deferred; rfcomm_session_complete sends it
			// when both are gone.
			dlc->rd_flags |= RFCOMM_DLC_SHUTDOWN;
			return 0;
		}
		[[fallthrough]];
	default: {
		dlc->rd_state = RFCOMM_DLC_WAIT_DISCONNECT;
		const int err =
		    rfcomm_session_send_frame(dlc->rd_session, RFCOMM_FRAME_DISC, dlc->rd_dlci);
		// Armed even if the DISC could not be sent, so the wait is bounded in that case too.
		callout_schedule(&dlc->rd_timeout, rfcomm_ack_timeout * hz);
		return err;
	}
	}
}

int
rfcomm_detach(struct rfcomm_dlc **handle)
{
	struct rfcomm_dlc *dlc = *handle;
	// Closed while rd_proto and rd_upper are still set; they are cleared afterwards so that no
	// later event reaches the former owner.
	if (dlc->rd_state != RFCOMM_DLC_CLOSED)
		rfcomm_dlc_close(dlc, 0);
	m_freem(dlc->rd_txbuf);
	dlc->rd_txbuf = nullptr;
	dlc->rd_proto = nullptr;
	dlc->rd_upper = nullptr;
	*handle = nullptr;
	// The timeout handler is under way and still uses the DLC, so freeing it here would pull the
	// memory from under it. The flag records that the owner is gone.
	if (callout_invoking(&dlc->rd_timeout)) {
		dlc->rd_flags |= RFCOMM_DLC_DETACH;
		return 0;
	}
	dlc_free(dlc);
	return 0;
}

int
rfcomm_setopt(struct rfcomm_dlc *dlc, const struct sockopt *sopt)
{
	switch (sopt->sopt_name) {
	case RFCOMM_OPT_MTU: {
		uint16_t mtu;
		const int err = sockopt_get(sopt, &mtu, sizeof(mtu));
		if (err != 0)
			return err;
		if (mtu < RFCOMM_MTU_MIN)
			return EINVAL;
		// The MTU is proposed to the peer during setup, so it can be changed only before that
		// begins.
		if (dlc->rd_state != RFCOMM_DLC_CLOSED)
			return EBUSY;
		dlc->rd_mtu = mtu;
		return 0;
	}
	case RFCOMM_OPT_LM: {
		int mode;
		const int err = sockopt_getint(sopt, &mode);
		if (err != 0)
			return err;
		dlc->rd_mode = l2cap_lm_normalise(mode);
		// A session the peer closed under its open DLCs asks nothing more.
		if (dlc->rd_state == RFCOMM_DLC_OPEN &&
		    dlc->rd_session->rs_state == RFCOMM_SESSION_OPEN)
			return rfcomm_dlc_setmode(dlc);
		return 0;
	}
	default:
		return ENOPROTOOPT;
	}
}

int
rfcomm_getopt(struct rfcomm_dlc *dlc, struct sockopt *sopt)
{
	switch (sopt->sopt_name) {
	case RFCOMM_OPT_MTU:
		return sockopt_set(sopt, &dlc->rd_mtu, sizeof(dlc->rd_mtu));
	case RFCOMM_OPT_FC_INFO: {
		struct rfcomm_fc_info fc;
		fc.lmodem = dlc->rd_lmodem;
		fc.rmodem = dlc->rd_rmodem;
		// The counters are wider than the reported octets, so 300 credits are shown as 255 instead
		// of wrapping to 44.
		fc.tx_cred = (uint8_t)(dlc->rd_txcred > 255 ? 255 : dlc->rd_txcred);
		fc.rx_cred = (uint8_t)(dlc->rd_rxcred > 255 ? 255 : dlc->rd_rxcred);
		// A DLC that is not connected has no session, hence the null test before its flags are
		// read.
		fc.cfc = (dlc->rd_session != nullptr &&
			     (dlc->rd_session->rs_flags & RFCOMM_SESSION_CFC)) ? 1 : 0;
		fc.reserved = 0;
		return sockopt_set(sopt, &fc, sizeof(fc));
	}
	case RFCOMM_OPT_LM:
		return sockopt_setint(sopt, dlc->rd_mode);
	default:
		return ENOPROTOOPT;
	}
}
