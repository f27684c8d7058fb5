// RFCOMM DLCs below their owners: the listener that takes an incoming
// DLCI, close and its timer, the connection steps (PN, then MSC once
// open) and the transmit loop under credit or modem-status flow control.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/timevar.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "netbt/rfcomm.h"
#include "lib/libkern/libkern.h"

MALLOC_DECLARE(M_BLUETOOTH);

namespace {

// The last listening DLC on the channel in a listening session of this
// PSM bound to the address (or to the wildcard when any is true).
struct rfcomm_dlc *
find_listener(uint16_t psm, const bdaddr_t *addr, bool any, int channel)
{
	struct rfcomm_session *rs;
	LIST_FOREACH(rs, &rfcomm_session_listen, rs_next) {
		const struct sockaddr_bt *la = &rs->rs_l2cap->lc_laddr;
		if (la->bt_psm != psm)
			continue;
		// With any set, only wildcard sessions match and addr is ignored; otherwise the address
		// must be equal.
		if (any ? !bdaddr_any(&la->bt_bdaddr) : !bdaddr_same(&la->bt_bdaddr, addr))
			continue;
		struct rfcomm_dlc *dlc, *found = nullptr;
		LIST_FOREACH(dlc, &rs->rs_dlcs, rd_next)
			if (dlc->rd_state == RFCOMM_DLC_LISTEN && dlc->rd_laddr.bt_channel == channel)
				found = dlc;
		if (found != nullptr)
			return found;
	}
	return nullptr;
}

} // namespace

struct rfcomm_dlc *
rfcomm_dlc_lookup(struct rfcomm_session *rs, int dlci)
{
	struct rfcomm_dlc *dlc;
	LIST_FOREACH(dlc, &rs->rs_dlcs, rd_next)
		if (dlc->rd_dlci == dlci)
			return dlc;
	return nullptr;
}

struct rfcomm_dlc *
rfcomm_dlc_newconn(struct rfcomm_session *rs, int dlci)
{
	// The low bit of a DLCI is the direction and the rest is the server channel, so DLCI 5 is
	// channel 2.
	const int channel = dlci >> 1;
	struct sockaddr_bt laddr = rs->rs_l2cap->lc_laddr;
	struct sockaddr_bt raddr = rs->rs_l2cap->lc_raddr;
	laddr.bt_channel = (uint8_t)channel;
	raddr.bt_channel = (uint8_t)channel;

	// A listener bound to this exact address wins over a wildcard one, hence the two passes.
	struct rfcomm_dlc *listener = find_listener(laddr.bt_psm, &laddr.bt_bdaddr, false, channel);
	if (listener == nullptr)
		listener = find_listener(laddr.bt_psm, &laddr.bt_bdaddr, true, channel);
	struct rfcomm_dlc *dlc = nullptr;
	if (listener != nullptr)
		dlc = (struct rfcomm_dlc *)(*listener->rd_proto->newconn)(listener->rd_upper, &laddr,
		    &raddr);
	// Reached both when nobody listens and when the listener's owner refuses the connection; the
	// peer gets DM in either case.
	if (dlc == nullptr) {
		(void)rfcomm_session_send_frame(rs, RFCOMM_FRAME_DM, (uint8_t)dlci);
		return nullptr;
	}
	// The new DLC takes the listener's link mode but the addresses of the session's channel, so a
	// wildcard listener still yields a concrete local address.
	dlc->rd_dlci = (uint8_t)dlci;
	dlc->rd_mtu = (uint16_t)rfcomm_mtu_default;
	dlc->rd_mode = listener->rd_mode;
	dlc->rd_laddr = laddr;
	dlc->rd_raddr = raddr;
	dlc->rd_session = rs;
	dlc->rd_state = RFCOMM_DLC_WAIT_CONNECT;
	LIST_INSERT_HEAD(&rs->rs_dlcs, dlc, rd_next);
	return dlc;
}

void
rfcomm_dlc_close(struct rfcomm_dlc *dlc, int err)
{
	KASSERT(dlc->rd_state != RFCOMM_DLC_CLOSED);
	struct rfcomm_session *rs = dlc->rd_session;
	struct rfcomm_credit *cr;
	// Frames already handed to L2CAP outlive the DLC in rs_credits. Their back pointers are
	// cleared so that a later completion does not reach a DLC that may be freed.
	STAILQ_FOREACH(cr, &rs->rs_credits, rc_next)
		if (cr->rc_dlc == dlc)
			cr->rc_dlc = nullptr;
	callout_stop(&dlc->rd_timeout);
	LIST_REMOVE(dlc, rd_next);
	dlc->rd_session = nullptr;
	// The DLC is unlinked and marked closed before the callback, which lets the owner detach it
	// from there. Nothing after the callback touches dlc, only the saved rs.
	dlc->rd_state = RFCOMM_DLC_CLOSED;
	(*dlc->rd_proto->disconnected)(dlc->rd_upper, err);

	if (!LIST_EMPTY(&rs->rs_dlcs))
		return;
	// Last DLC gone: a listening session has no further use and is freed at once, while a
	// connected one gets a timer, unless it is flagged FREE.
	if (rs->rs_state == RFCOMM_SESSION_LISTEN)
		rfcomm_session_free(rs);
	else if (!(rs->rs_flags & RFCOMM_SESSION_FREE))
		callout_schedule(&rs->rs_timeout, rfcomm_ack_timeout * hz);
}

void
rfcomm_dlc_timeout(void *arg)
{
	struct rfcomm_dlc *dlc = (struct rfcomm_dlc *)arg;
	mutex_enter(bt_lock);
	callout_ack(&dlc->rd_timeout);
	// The timer has two jobs. On a live DLC it means the peer did not answer in time; on a closed
	// one marked DETACH it does the final free, after which dlc is gone.
	if (dlc->rd_state != RFCOMM_DLC_CLOSED) {
		rfcomm_dlc_close(dlc, ETIMEDOUT);
	} else if (dlc->rd_flags & RFCOMM_DLC_DETACH) {
		callout_destroy(&dlc->rd_timeout);
		free(dlc, M_BLUETOOTH);
	}
	mutex_exit(bt_lock);
}

int
rfcomm_dlc_setmode(struct rfcomm_dlc *dlc)
{
	KASSERT(dlc->rd_session != nullptr && dlc->rd_session->rs_state == RFCOMM_SESSION_OPEN);
	return l2cap_set_lm(dlc->rd_session->rs_l2cap, dlc->rd_mode);
}

int
rfcomm_dlc_connect(struct rfcomm_dlc *dlc)
{
	struct rfcomm_session *rs = dlc->rd_session;
	KASSERT(rs != nullptr && rs->rs_state == RFCOMM_SESSION_OPEN);
	KASSERT(dlc->rd_state == RFCOMM_DLC_WAIT_SESSION);
	// Initial credits are the whole frames that fit the receive space, up to 7: with 4096 bytes
	// and an MTU of 1000 that is 4, and with an MTU of 127 the 32 that fit are cut to 7.
	int credits = dlc->rd_rxsize / dlc->rd_mtu;
	if (credits > RFCOMM_CREDITS_MAX)
		credits = RFCOMM_CREDITS_MAX;
	dlc->rd_rxcred = credits;
	uint8_t pn[8];
	pn[0] = dlc->rd_dlci;
	// Asks for credit-based flow control in the PN command; the last octet carries the initial
	// credits.
	pn[1] = 0xF0;
	pn[2] = (uint8_t)(dlc->rd_dlci | 7);
	pn[3] = 0;
	le16enc(pn + 4, dlc->rd_mtu);
	pn[6] = 0;
	pn[7] = (uint8_t)credits;
	const int err = rfcomm_session_send_mcc(rs, 1, RFCOMM_MCC_PN, pn, 8);
	if (err != 0)
		return err;
	// The state moves on only after the command is sent, so a failure leaves the DLC in
	// WAIT_SESSION with no timer started.
	dlc->rd_state = RFCOMM_DLC_WAIT_CONNECT;
	callout_schedule(&dlc->rd_timeout, rfcomm_mcc_timeout * hz);
	return 0;
}

int
rfcomm_dlc_open(struct rfcomm_dlc *dlc)
{
	struct rfcomm_session *rs = dlc->rd_session;
	KASSERT(rs != nullptr && rs->rs_state == RFCOMM_SESSION_OPEN);
	// The address octet has the DLCI in its upper six bits with EA and C/R set: DLCI 4 gives 0x13.
	// The modem octet has EA clear because one more octet follows it.
	const uint8_t msc[3] = {(uint8_t)(dlc->rd_dlci << 2 | 0x03),
	    (uint8_t)(dlc->rd_lmodem & ~0x01), 0x01};
	const int err = rfcomm_session_send_mcc(rs, 1, RFCOMM_MCC_MSC, msc, 3);
	if (err != 0)
		return err;
	// The DLC counts as open at once, yet the timer still runs: if it fires, rfcomm_dlc_timeout
	// closes the DLC with ETIMEDOUT.
	callout_schedule(&dlc->rd_timeout, rfcomm_mcc_timeout * hz);
	dlc->rd_state = RFCOMM_DLC_OPEN;
	(*dlc->rd_proto->connected)(dlc->rd_upper);
	return 0;
}

void
rfcomm_dlc_start(struct rfcomm_dlc *dlc)
{
	struct rfcomm_session *rs = dlc->rd_session;
	KASSERT(rs != nullptr && dlc->rd_state == RFCOMM_DLC_OPEN);
	// A peer's DISC(0) closes the session under its open DLCs until
	// L2CAP goes; nothing more is sent on it.
	if (rs->rs_state != RFCOMM_SESSION_OPEN)
		return;
	for (;;) {
		int credits, size;
		if (rs->rs_flags & RFCOMM_SESSION_CFC) {
			// Credits to grant are the frames the receive space can hold less those the peer
			// already has. Space for 40 frames with 33 outstanding gives 7; a shrunken space would
			// go negative and is held at 0.
			credits = dlc->rd_rxsize / dlc->rd_mtu - dlc->rd_rxcred;
			if (credits < 0)
				credits = 0;
			if (credits > 255)
				credits = 255;
			// A grant takes one octet of the frame, so the payload shrinks by one. Without
			// transmit credit no data may go, but credits still can.
			size = dlc->rd_mtu - (credits > 0 ? 1 : 0);
			if (dlc->rd_txcred == 0)
				size = 0;
		} else {
			if ((rs->rs_flags & RFCOMM_SESSION_FLOW_OFF) ||
			    (dlc->rd_rmodem & RFCOMM_MSC_FC) || dlc->rd_pending > RFCOMM_CREDITS_MAX)
				return;
			credits = 0;
			size = dlc->rd_mtu;
		}

		struct mbuf *m = nullptr;
		if (dlc->rd_txbuf == nullptr || size == 0) {
			// With no data to carry them, credits go alone only if there are at least 7 or the
			// peer has 7 or fewer left. A grant of 5 to a peer holding 35 waits for a data frame.
			if (credits == 0 ||
			    (credits < RFCOMM_CREDITS_MAX && dlc->rd_rxcred > RFCOMM_CREDITS_MAX))
				return;
		} else {
			m = dlc->rd_txbuf;
			// Sends the first size bytes and keeps the remainder for the next round. If the split
			// fails, rd_txbuf still points at the data and a later start retries.
			if (m->m_pkthdr.len > size) {
				struct mbuf *rest = m_split(m, size, M_DONTWAIT);
				if (rest == nullptr)
					return;
				dlc->rd_txbuf = rest;
			} else {
				dlc->rd_txbuf = nullptr;
			}
		}

		const int len = m != nullptr ? m->m_pkthdr.len : 0;
		if (rfcomm_session_send_uih(rs, dlc, credits, m) != 0) {
			printf("%s: lost %d bytes on DLCI %d\n", "rfcomm_dlc_start", len, dlc->rd_dlci);
			return;
		}
		dlc->rd_pending++;
		if (rs->rs_flags & RFCOMM_SESSION_CFC) {
			// Only frames with data use up a transmit credit. Raising rd_rxcred by the grant makes
			// the next round compute none, so the loop ends once the data or the peer's credits
			// run out.
			if (len > 0)
				dlc->rd_txcred--;
			dlc->rd_rxcred += credits;
		}
	}
}
