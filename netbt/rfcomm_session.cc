// RFCOMM sessions: the L2CAP channel between two devices with the
// multiplexer's state, the frames on it, the multiplexer commands of
// DLCI 0, the accounting of frames handed to L2CAP, and the timeouts.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/timevar.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "netbt/rfcomm.h"
#include "lib/libkern/libkern.h"

// Runs the multiplexer that carries several serial links over one L2CAP channel. Received mbufs
// enter at rfcomm_session_input, which checks the FCS and dispatches on the frame type; UIH frames
// on DLCI 0 go to recv_mcc, those of an open DLC to its owner's input callback. Outgoing frames
// converge on send_counted, which queues a record in rs_credits that rfcomm_session_complete later
// pops in the same order. rs_state decides which frames are acted on, and rs_timeout bounds the
// waits for the peer. DLCs must be closed before rfcomm_session_free, which asserts that rs_dlcs
// is empty.
MALLOC_DECLARE(M_BLUETOOTH);

// Sessions connected or being set up, whether made by rfcomm_connect or by rfcomm_session_newconn.
// rfcomm_session_lookup walks this list alone, so a listening session is not mistaken for a link
// to a peer.
struct rfcomm_session_list rfcomm_session_active = LIST_HEAD_INITIALIZER(rfcomm_session_active);
struct rfcomm_session_list rfcomm_session_listen = LIST_HEAD_INITIALIZER(rfcomm_session_listen);

namespace {

// The TS 07.10 CRC-8: reflected x^8 + x^2 + x + 1.
struct crc_table {
	uint8_t v[256];
};

// Shifts each index through eight bit steps at compile time. Index 1 becomes 0xE0 on the first
// step, 0x07 after five plain shifts, then 0xE3 and finally 0x91.
constexpr crc_table
make_crctable()
{
	crc_table t{};
	for (int i = 0; i < 256; i++) {
		unsigned c = (unsigned)i;
		for (int b = 0; b < 8; b++)
			c = (c & 1) ? (c >> 1) ^ 0xE0 : c >> 1;
		t.v[i] = (uint8_t)c;
	}
	return t;
}

constexpr crc_table crctable = make_crctable();
// Entry 255 is the residue rfcomm_fcs_good compares against, so a wrong table stops the build
// instead of making frames fail at run time.
static_assert(crctable.v[1] == 0x91 && crctable.v[255] == 0xCF);

// The register starts at 0xFF, so an empty range yields 0xFF. The result is not complemented here;
// rfcomm_fcs does that.
uint8_t
crc_run(const uint8_t *p, int len)
{
	uint8_t crc = 0xFF;
	while (len-- > 0)
		crc = crctable.v[crc ^ *p++];
	return crc;
}

// The C/R bit of a frame we send.
int
frame_cr(const struct rfcomm_session *rs, uint8_t type)
{
	const int init = (rs->rs_flags & RFCOMM_SESSION_INITIATOR) ? 1 : 0;
	// UA and DM are responses and take the opposite bit to commands. A SABM from the initiator and
	// the UA that answers it therefore both carry 1.
	switch (type) {
	case RFCOMM_FRAME_UA:
	case RFCOMM_FRAME_DM:
		return !init;
	default:
		return init;
	}
}

// Queues the record of a frame handed to L2CAP; the frame is freed on
// any failure.
int
send_counted(struct rfcomm_session *rs, struct rfcomm_dlc *dlc, int len, struct mbuf *m)
{
	// The record is allocated before the frame leaves: a frame sent without one would make later
	// completions pop the records of other frames.
	struct rfcomm_credit *cr =
	    (struct rfcomm_credit *)malloc(sizeof(*cr), M_BLUETOOTH, M_NOWAIT | M_ZERO);
	if (cr == nullptr) {
		m_freem(m);
		return ENOMEM;
	}
	cr->rc_dlc = dlc;
	cr->rc_len = (uint16_t)len;
	const int err = l2cap_send(rs->rs_l2cap, m);
	if (err != 0) {
		free(cr, M_BLUETOOTH);
		return err;
	}
	// Completions arrive as bare counts, so tail insertion is what ties a count to its frames.
	// Control frames are queued too, with a null DLC and length 0, to keep the order exact.
	STAILQ_INSERT_TAIL(&rs->rs_credits, cr, rc_next);
	return 0;
}

void
close_all(struct rfcomm_session *rs, int err)
{
	struct rfcomm_dlc *dlc;
	// Takes the head again on each pass instead of following a saved next pointer, so it ends only
	// because closing a DLC unlinks it.
	while ((dlc = LIST_FIRST(&rs->rs_dlcs)) != nullptr)
		rfcomm_dlc_close(dlc, err);
}

// A closed session's end: its DLCs are closed, the session freed. A
// session already being freed (its channel detaching) is left alone.
void
session_end(struct rfcomm_session *rs, int err)
{
	if (rs->rs_flags & RFCOMM_SESSION_FREE)
		return;
	rs->rs_state = RFCOMM_SESSION_CLOSED;
	close_all(rs, err);
	rfcomm_session_free(rs);
}

// Every DLC waiting for the session now sends its PN.
void
connect_waiting(struct rfcomm_session *rs)
{
	struct rfcomm_dlc *dlc, *next;
	for (dlc = LIST_FIRST(&rs->rs_dlcs); dlc != nullptr; dlc = next) {
		// Fetched before the connect, since a failure closes the DLC and takes it off the list.
		next = LIST_NEXT(dlc, rd_next);
		if (dlc->rd_state != RFCOMM_DLC_WAIT_SESSION)
			continue;
		const int err = rfcomm_dlc_connect(dlc);
		if (err != 0)
			rfcomm_dlc_close(dlc, err);
	}
}

// Starts an orderly release. The DLC stays on the session until the peer's UA arrives in recv_ua
// or the timer fires; if the DISC cannot be sent there is no answer to wait for, and it is closed
// at once.
void
dlc_disc(struct rfcomm_dlc *dlc)
{
	dlc->rd_state = RFCOMM_DLC_WAIT_DISCONNECT;
	const int err = rfcomm_session_send_frame(dlc->rd_session, RFCOMM_FRAME_DISC, dlc->rd_dlci);
	if (err != 0) {
		rfcomm_dlc_close(dlc, err);
		return;
	}
	callout_schedule(&dlc->rd_timeout, rfcomm_ack_timeout * hz);
}

// SABM or UA once the link's mode settled.
void
dlc_sabm(struct rfcomm_dlc *dlc)
{
	const int err = rfcomm_session_send_frame(dlc->rd_session, RFCOMM_FRAME_SABM, dlc->rd_dlci);
	if (err != 0) {
		rfcomm_dlc_close(dlc, err);
		return;
	}
	// The state moves only after the SABM was handed over, because recv_ua opens a DLC in this
	// state on the next UA.
	dlc->rd_state = RFCOMM_DLC_WAIT_RECV_UA;
	callout_schedule(&dlc->rd_timeout, rfcomm_ack_timeout * hz);
}

// Accepts the peer's SABM: the UA goes out before rfcomm_dlc_open, and a failure of either closes
// the DLC.
void
dlc_ua(struct rfcomm_dlc *dlc)
{
	int err = rfcomm_session_send_frame(dlc->rd_session, RFCOMM_FRAME_UA, dlc->rd_dlci);
	if (err == 0)
		err = rfcomm_dlc_open(dlc);
	if (err != 0)
		rfcomm_dlc_close(dlc, err);
}

void
recv_sabm(struct rfcomm_session *rs, int dlci)
{
	// SABM on DLCI 0 opens the multiplexer itself. The UA is sent before connect_waiting so that
	// the peer sees the session accepted ahead of any PN.
	if (dlci == 0) {
		rs->rs_state = RFCOMM_SESSION_OPEN;
		callout_stop(&rs->rs_timeout);
		(void)rfcomm_session_send_frame(rs, RFCOMM_FRAME_UA, 0);
		connect_waiting(rs);
		return;
	}
	if (rs->rs_state != RFCOMM_SESSION_OPEN)
		return;
	// The low DLCI bit tells which side offers the channel. For channel 3 the peer must use DLCI 6
	// when it initiated the session and 7 when we did; a SABM with the other value is ignored.
	const int dir = dlci & 1;
	if (dir != ((rs->rs_flags & RFCOMM_SESSION_INITIATOR) ? 1 : 0))
		return;
	struct rfcomm_dlc *dlc = rfcomm_dlc_lookup(rs, dlci);
	if (dlc == nullptr)
		dlc = rfcomm_dlc_newconn(rs, dlci);
	if (dlc == nullptr || dlc->rd_state != RFCOMM_DLC_WAIT_CONNECT)
		return;
	const int err = rfcomm_dlc_setmode(dlc);
	// The link mode is still being changed, so the UA is held back. rfcomm_session_linkmode sends
	// it, or a DM, once the result is known.
	if (err == EINPROGRESS) {
		dlc->rd_state = RFCOMM_DLC_WAIT_SEND_UA;
		(*dlc->rd_proto->connecting)(dlc->rd_upper);
		return;
	}
	if (err != 0) {
		rfcomm_dlc_close(dlc, err);
		return;
	}
	dlc_ua(dlc);
}

void
recv_disc(struct rfcomm_session *rs, int dlci)
{
	if (dlci == 0) {
		(void)rfcomm_session_send_frame(rs, RFCOMM_FRAME_UA, 0);
		// The channel is not dropped here, since the UA is still queued. rfcomm_session_complete
		// disconnects it when the last outstanding record is gone.
		rs->rs_state = RFCOMM_SESSION_CLOSED;
		return;
	}
	struct rfcomm_dlc *dlc = rfcomm_dlc_lookup(rs, dlci);
	if (dlc == nullptr) {
		(void)rfcomm_session_send_frame(rs, RFCOMM_FRAME_DM, (uint8_t)dlci);
		return;
	}
	rfcomm_dlc_close(dlc, 0);
	(void)rfcomm_session_send_frame(rs, RFCOMM_FRAME_UA, (uint8_t)dlci);
}

// Handles the answer to an earlier SABM or DISC; the state tells which of the two it was. A UA
// that matches neither wait changes no state of its DLC.
void
recv_ua(struct rfcomm_session *rs, int dlci)
{
	if (dlci == 0) {
		switch (rs->rs_state) {
		case RFCOMM_SESSION_WAIT_CONNECT:
			callout_stop(&rs->rs_timeout);
			rs->rs_state = RFCOMM_SESSION_OPEN;
			connect_waiting(rs);
			break;
		case RFCOMM_SESSION_WAIT_DISCONNECT:
			callout_stop(&rs->rs_timeout);
			rs->rs_state = RFCOMM_SESSION_CLOSED;
			(void)l2cap_disconnect(rs->rs_l2cap, 0);
			break;
		default:
			break;
		}
		return;
	}
	struct rfcomm_dlc *dlc = rfcomm_dlc_lookup(rs, dlci);
	if (dlc != nullptr) {
		switch (dlc->rd_state) {
		case RFCOMM_DLC_WAIT_RECV_UA: {
			callout_stop(&dlc->rd_timeout);
			const int err = rfcomm_dlc_open(dlc);
			if (err != 0)
				rfcomm_dlc_close(dlc, err);
			break;
		}
		case RFCOMM_DLC_WAIT_DISCONNECT:
			rfcomm_dlc_close(dlc, 0);
			break;
		default:
			break;
		}
	}
	// The UA may have ended the last DLC, in which case the multiplexer has no more use and is
	// shut down as well.
	if (LIST_EMPTY(&rs->rs_dlcs))
		rfcomm_session_wait_disconnect(rs);
}

void
recv_dm(struct rfcomm_session *rs, int dlci)
{
	struct rfcomm_dlc *dlc = rfcomm_dlc_lookup(rs, dlci);
	if (dlc == nullptr)
		return;
	// A DM while the DLC is still in WAIT_CONNECT means the peer turned it down; in later states
	// an existing or half-made link was lost.
	rfcomm_dlc_close(dlc, dlc->rd_state == RFCOMM_DLC_WAIT_CONNECT ? ECONNREFUSED : ECONNRESET);
}

void
recv_uih(struct rfcomm_session *rs, int dlci, bool pf, struct mbuf *m)
{
	struct rfcomm_dlc *dlc = rfcomm_dlc_lookup(rs, dlci);
	if (dlc == nullptr) {
		(void)rfcomm_session_send_frame(rs, RFCOMM_FRAME_DM, (uint8_t)dlci);
		m_freem(m);
		return;
	}
	if (dlc->rd_state != RFCOMM_DLC_OPEN) {
		m_freem(m);
		return;
	}
	// With credit flow control the P/F bit announces a leading credit byte. It is added to
	// rd_txcred and removed before the length tests, so a frame carrying credits alone ends here
	// without costing the peer a receive credit.
	if (rs->rs_flags & RFCOMM_SESSION_CFC) {
		if (pf) {
			uint8_t credits;
			m_copydata(m, 0, 1, &credits);
			m_adj(m, 1);
			dlc->rd_txcred += credits;
			if (credits > 0 && dlc->rd_txbuf != nullptr)
				rfcomm_dlc_start(dlc);
		}
		if (m->m_pkthdr.len == 0) {
			m_freem(m);
			return;
		}
		// A peer that sends without credit, or more than the owner has room for, loses the frame;
		// neither counter is changed.
		if (dlc->rd_rxcred == 0 || m->m_pkthdr.len > dlc->rd_rxsize) {
			m_freem(m);
			return;
		}
		// Both counters shrink with each accepted frame. rfcomm_rcvd later sets rd_rxsize afresh
		// from the owner's free space.
		dlc->rd_rxcred--;
		dlc->rd_rxsize -= m->m_pkthdr.len;
	} else if (pf) {
		m_adj(m, 1);
	}
	if (m->m_pkthdr.len == 0) {
		m_freem(m);
		return;
	}
	(*dlc->rd_proto->input)(dlc->rd_upper, m);
}

// Negotiates a DLC's frame size and credits. As a command it may create the DLC and is answered
// with the values we accept; as a response it settles our own request and moves on to the link
// mode and the SABM. A length other than 8 is ignored.
void
mcc_pn(struct rfcomm_session *rs, int cr, const uint8_t *v, int len)
{
	if (len != 8)
		return;
	const int dlci = v[0] & 0x3F;
	struct rfcomm_dlc *dlc = rfcomm_dlc_lookup(rs, dlci);
	if (cr) {
		if (dlc == nullptr)
			dlc = rfcomm_dlc_newconn(rs, dlci);
		if (dlc == nullptr)
			return;
		// The offer is lowered to our limits, then raised to the minimum. With rs_mtu 666, an
		// offer of 1000 is answered with 666, provided RFCOMM_MTU_MAX is not smaller.
		int mtu = le16dec(v + 4);
		if (mtu > RFCOMM_MTU_MAX)
			mtu = RFCOMM_MTU_MAX;
		if (mtu > rs->rs_mtu)
			mtu = rs->rs_mtu;
		if (mtu < RFCOMM_MTU_MIN)
			mtu = RFCOMM_MTU_MIN;
		dlc->rd_mtu = (uint16_t)mtu;
		uint8_t a[8];
		a[0] = (uint8_t)dlci;
		a[2] = v[2];
		a[3] = 0;
		le16enc(a + 4, (uint16_t)mtu);
		a[6] = 0;
		// 0xF0 in the high nibble asks for credit flow control and 0xE0 grants it. It is taken up
		// only during initial setup, but the flag is set on the session and so governs its other
		// DLCs too.
		if (dlc->rd_state == RFCOMM_DLC_WAIT_CONNECT && (v[1] & 0xF0) == 0xF0) {
			rs->rs_flags |= RFCOMM_SESSION_CFC;
			dlc->rd_txcred = v[7] & 0x07;
			// Initial credits are the whole frames that fit the receive space: 4096 bytes at an
			// MTU of 666 give 6, unless RFCOMM_CREDITS_MAX is lower.
			int rx = dlc->rd_rxsize / dlc->rd_mtu;
			if (rx > RFCOMM_CREDITS_MAX)
				rx = RFCOMM_CREDITS_MAX;
			dlc->rd_rxcred = rx;
			a[1] = 0xE0;
			a[7] = (uint8_t)rx;
		} else {
			a[1] = 0;
			a[7] = 0;
		}
		const int err = rfcomm_session_send_mcc(rs, 0, RFCOMM_MCC_PN, a, 8);
		if (err != 0)
			rfcomm_dlc_close(dlc, err);
		return;
	}
	if (dlc == nullptr)
		return;
	callout_stop(&dlc->rd_timeout);
	const int mtu = le16dec(v + 4);
	// The response may lower our proposal but not raise it. An unacceptable size ends the DLC with
	// a DISC.
	if (mtu < RFCOMM_MTU_MIN || mtu > dlc->rd_mtu) {
		dlc_disc(dlc);
		return;
	}
	dlc->rd_mtu = (uint16_t)mtu;
	if (dlc->rd_state != RFCOMM_DLC_WAIT_CONNECT)
		return;
	if ((v[1] & 0xF0) == 0xE0) {
		rs->rs_flags |= RFCOMM_SESSION_CFC;
		dlc->rd_txcred = v[7] & 0x07;
	}
	// Restarted before the mode request so that the wait for the link mode is bounded as well.
	callout_schedule(&dlc->rd_timeout, rfcomm_ack_timeout * hz);
	const int err = rfcomm_dlc_setmode(dlc);
	if (err == EINPROGRESS) {
		dlc->rd_state = RFCOMM_DLC_WAIT_SEND_SABM;
		(*dlc->rd_proto->connecting)(dlc->rd_upper);
		return;
	}
	if (err != 0) {
		rfcomm_dlc_close(dlc, err);
		return;
	}
	dlc_sabm(dlc);
}

// Answers a port negotiation. One byte is a query answered from the defaults above; eight bytes
// are a proposal, of which the first five settings are echoed with a mask of those accepted.
void
mcc_rpn(struct rfcomm_session *rs, const uint8_t *v, int len)
{
	if (len != 1 && len != 8)
		return;
	// 9600 baud, 8 data bits, 1 stop bit, no parity, no flow control.
	uint8_t a[8] = {v[0], 3, 3, 0, 0x11, 0x13, 0, 0};
	uint16_t mask = 0x3F7F;
	if (len == 8)
		memcpy(a + 1, v + 1, 5);
	// The bit rate is accepted whatever it is, while the other bits need the one supported
	// setting. Data bits coded as 2, for instance, leave 0x0002 clear.
	uint16_t ok = 0x0001;
	if ((a[2] & 0x03) == 0x03)
		ok |= 0x0002;
	if ((a[2] & 0x04) == 0)
		ok |= 0x0004;
	if ((a[2] & 0x08) == 0)
		ok |= 0x0008;
	if (a[4] == 0x11)
		ok |= 0x0020;
	if (a[5] == 0x13)
		ok |= 0x0040;
	if (a[3] == 0)
		ok |= 0x3F00;
	le16enc(a + 6, (uint16_t)(ok & mask));
	(void)rfcomm_session_send_mcc(rs, 0, RFCOMM_MCC_RPN, a, 8);
}

void
mcc_msc(struct rfcomm_session *rs, int cr, const uint8_t *v, int len)
{
	if (len < 1)
		return;
	const int dlci = v[0] >> 2;
	struct rfcomm_dlc *dlc = rfcomm_dlc_lookup(rs, dlci);
	// A response merely confirms the modem status we sent, so its timer is stopped and nothing is
	// answered.
	if (!cr) {
		if (dlc != nullptr)
			callout_stop(&dlc->rd_timeout);
		return;
	}
	if (dlc == nullptr) {
		(void)rfcomm_session_send_frame(rs, RFCOMM_FRAME_DM, (uint8_t)dlci);
		return;
	}
	if (len < 2)
		return;
	dlc->rd_rmodem = v[1];
	// The optional third octet is echoed only if the extension bit of the second is clear and the
	// octet really arrived.
	const int n = ((v[1] & 0x01) == 0 && len >= 3) ? 3 : 2;
	(void)rfcomm_session_send_mcc(rs, 0, RFCOMM_MCC_MSC, v, n);
	// The peer may have lifted its flow stop.
	if (!(rs->rs_flags & RFCOMM_SESSION_CFC) && dlc->rd_state == RFCOMM_DLC_OPEN)
		rfcomm_dlc_start(dlc);
}

void
start_all(struct rfcomm_session *rs)
{
	struct rfcomm_dlc *dlc, *next;
	for (dlc = LIST_FIRST(&rs->rs_dlcs); dlc != nullptr; dlc = next) {
		next = LIST_NEXT(dlc, rd_next);
		if (dlc->rd_state == RFCOMM_DLC_OPEN)
			rfcomm_dlc_start(dlc);
	}
}

// One multiplexer command; false when the session went with it.
bool
recv_mcc(struct rfcomm_session *rs, const uint8_t *p, int total)
{
	if (total < 1 || !(p[0] & 0x01))
		return true;
	const uint8_t octet = p[0];
	const int cr = (octet >> 1) & 1;
	const uint8_t type = octet & 0xFC;
	// Low seven bits first, as we send them; anything past 15 bits
	// cannot match what is left of an L2CAP frame.
	int off = 1, len = 0, shift = 0;
	// Length octets hold seven bits each, and a set low bit marks the last. 0x90 then 0x03 gives
	// 72 + 128 = 200. Running out of input drops the command.
	for (;;) {
		if (off >= total)
			return true;
		const uint8_t b = p[off++];
		if (shift < 15)
			len |= (b >> 1) << shift;
		shift += 7;
		if (len > 0x7FFF)
			len = 0x7FFF;
		if (b & 0x01)
			break;
	}
	// The stated length must match the remaining bytes exactly, so the handlers can rely on v
	// holding len bytes.
	if (len != total - off)
		return true;
	const uint8_t *v = p + off;

	switch (type) {
	case RFCOMM_MCC_NSC:
		close_all(rs, ECONNABORTED);
		rfcomm_session_free(rs);
		return false;
	case RFCOMM_MCC_TEST:
		if (cr)
			(void)rfcomm_session_send_mcc(rs, 0, RFCOMM_MCC_TEST, v, len);
		break;
	case RFCOMM_MCC_RLS:
		if (cr && len == 2) {
			const uint8_t a[2] = {(uint8_t)(v[0] | 0x03), (uint8_t)(v[1] & 0x0F)};
			(void)rfcomm_session_send_mcc(rs, 0, RFCOMM_MCC_RLS, a, 2);
		}
		break;
	case RFCOMM_MCC_FCOFF:
		if (cr) {
			rs->rs_flags |= RFCOMM_SESSION_FLOW_OFF;
			(void)rfcomm_session_send_mcc(rs, 0, RFCOMM_MCC_FCOFF, nullptr, 0);
		}
		break;
	case RFCOMM_MCC_FCON:
		if (cr) {
			// The flag is cleared before start_all, which restarts the open DLCs that may have
			// data queued.
			rs->rs_flags &= (uint16_t)~RFCOMM_SESSION_FLOW_OFF;
			(void)rfcomm_session_send_mcc(rs, 0, RFCOMM_MCC_FCON, nullptr, 0);
			start_all(rs);
		}
		break;
	case RFCOMM_MCC_PN:
		mcc_pn(rs, cr, v, len);
		break;
	case RFCOMM_MCC_RPN:
		if (cr)
			mcc_rpn(rs, v, len);
		break;
	case RFCOMM_MCC_MSC:
		mcc_msc(rs, cr, v, len);
		break;
	default:
		(void)rfcomm_session_send_mcc(rs, 0, RFCOMM_MCC_NSC, &octet, 1);
		break;
	}
	return true;
}

// The L2CAP channel's callbacks.

void
rfcomm_session_connecting(void *)
{
}

void
rfcomm_session_connected(void *arg)
{
	struct rfcomm_session *rs = (struct rfcomm_session *)arg;
	// Six bytes is the most that framing adds: address, control, two length octets, a credit octet
	// and the FCS.
	const int mtu = rs->rs_l2cap->lc_omtu - 6;
	if (mtu < RFCOMM_MTU_MIN) {
		session_end(rs, EINVAL);
		return;
	}
	rs->rs_mtu = (uint16_t)mtu;
	// The accepting side sends nothing and waits for the peer's SABM; the timer set in
	// rfcomm_session_newconn is already running.
	if (!(rs->rs_flags & RFCOMM_SESSION_INITIATOR))
		return;
	const int err = rfcomm_session_send_frame(rs, RFCOMM_FRAME_SABM, 0);
	if (err != 0) {
		session_end(rs, err);
		return;
	}
	callout_schedule(&rs->rs_timeout, rfcomm_ack_timeout * hz);
}

void
rfcomm_session_disconnected(void *arg, int err)
{
	session_end((struct rfcomm_session *)arg, err != 0 ? err : ECONNRESET);
}

// Accepts a channel for a listening session. A second session between the same two addresses is
// refused by returning null. The new one leaves CLOSED at once, as rfcomm_session_lookup skips
// closed sessions, and is dropped by its timer if no SABM comes.
void *
rfcomm_session_newconn(void *arg, struct sockaddr_bt *laddr, struct sockaddr_bt *raddr)
{
	struct rfcomm_session *listener = (struct rfcomm_session *)arg;
	if (rfcomm_session_lookup(laddr, raddr) != nullptr)
		return nullptr;
	struct rfcomm_session *rs = rfcomm_session_alloc(&rfcomm_session_active, laddr);
	if (rs == nullptr)
		return nullptr;
	rs->rs_mtu = listener->rs_mtu;
	rs->rs_state = RFCOMM_SESSION_WAIT_CONNECT;
	callout_schedule(&rs->rs_timeout, rfcomm_mcc_timeout * hz);
	return rs->rs_l2cap;
}

void
rfcomm_session_complete(void *arg, int count)
{
	struct rfcomm_session *rs = (struct rfcomm_session *)arg;
	while (count-- > 0) {
		struct rfcomm_credit *cr = STAILQ_FIRST(&rs->rs_credits);
		if (cr == nullptr) {
			printf("%s: too many packets completed!\n", "rfcomm_session_complete");
			break;
		}
		STAILQ_REMOVE_HEAD(&rs->rs_credits, rc_next);
		struct rfcomm_dlc *dlc = cr->rc_dlc;
		const int len = cr->rc_len;
		free(cr, M_BLUETOOTH);
		// Frames from rfcomm_session_send_frame and rfcomm_session_send_mcc belong to no owner, so
		// there is no one to notify.
		if (dlc == nullptr)
			continue;
		dlc->rd_pending--;
		(*dlc->rd_proto->complete)(dlc->rd_upper, len);
		if (!(rs->rs_flags & RFCOMM_SESSION_CFC) && dlc->rd_state == RFCOMM_DLC_OPEN)
			rfcomm_dlc_start(dlc);
		// A lingering rfcomm_disconnect left this flag. The DISC waits until nothing is queued or
		// in flight, so it follows the last data.
		if ((dlc->rd_flags & RFCOMM_DLC_SHUTDOWN) && dlc->rd_state == RFCOMM_DLC_OPEN &&
		    dlc->rd_txbuf == nullptr && dlc->rd_pending == 0)
			dlc_disc(dlc);
	}
	if (rs->rs_state == RFCOMM_SESSION_CLOSED && STAILQ_EMPTY(&rs->rs_credits))
		(void)l2cap_disconnect(rs->rs_l2cap, 0);
}

void
rfcomm_session_linkmode(void *arg, int mode)
{
	struct rfcomm_session *rs = (struct rfcomm_session *)arg;
	if (rs->rs_state != RFCOMM_SESSION_OPEN)
		return;
	struct rfcomm_dlc *dlc, *next;
	for (dlc = LIST_FIRST(&rs->rs_dlcs); dlc != nullptr; dlc = next) {
		next = LIST_NEXT(dlc, rd_next);
		// Each bit the DLC asked for must be present in the link's mode; extra bits do no harm.
		const bool covered = (mode & dlc->rd_mode) == dlc->rd_mode;
		switch (dlc->rd_state) {
		case RFCOMM_DLC_WAIT_SEND_SABM:
			if (!covered)
				rfcomm_dlc_close(dlc, ECONNABORTED);
			else
				dlc_sabm(dlc);
			if (LIST_EMPTY(&rs->rs_dlcs))
				rfcomm_session_wait_disconnect(rs);
			break;
		case RFCOMM_DLC_WAIT_SEND_UA:
			if (!covered) {
				(void)rfcomm_session_send_frame(rs, RFCOMM_FRAME_DM, dlc->rd_dlci);
				rfcomm_dlc_close(dlc, ECONNABORTED);
				break;
			}
			if (rfcomm_session_send_frame(rs, RFCOMM_FRAME_UA, dlc->rd_dlci) != 0 ||
			    rfcomm_dlc_open(dlc) != 0) {
				(void)rfcomm_session_send_frame(rs, RFCOMM_FRAME_DM, dlc->rd_dlci);
				rfcomm_dlc_close(dlc, ECONNABORTED);
			}
			break;
		case RFCOMM_DLC_WAIT_RECV_UA:
		case RFCOMM_DLC_OPEN:
			(*dlc->rd_proto->linkmode)(dlc->rd_upper, mode);
			break;
		default:
			break;
		}
	}
}

void
rfcomm_session_input(void *arg, struct mbuf *m)
{
	struct rfcomm_session *rs = (struct rfcomm_session *)arg;
	const int total = m->m_pkthdr.len;
	if (total < 4) {
		m_freem(m);
		return;
	}
	uint8_t h[4];
	// Four bytes are always available here. With a one-octet length the fourth is not part of the
	// header and is not used as such.
	m_copydata(m, 0, 4, h);
	int hlen = 3;
	int len = h[2] >> 1;
	if (!(h[2] & 0x01)) {
		hlen = 4;
		len |= h[3] << 7;
	}
	// The minimum depends on the header: four bytes suffice with one length octet, five are needed
	// with two, as the FCS must still follow.
	if (total < hlen + 1) {
		m_freem(m);
		return;
	}
	uint8_t fcs;
	m_copydata(m, total - 1, 1, &fcs);
	const int dlci = h[0] >> 2;
	const bool pf = (h[1] & RFCOMM_PF) != 0;
	const uint8_t type = h[1] & (uint8_t)~RFCOMM_PF;
	// The FCS of a UIH frame covers address and control alone; for other types it includes the
	// length octets.
	if (!rfcomm_fcs_good(h, type == RFCOMM_FRAME_UIH ? 2 : hlen, fcs)) {
		m_freem(m);
		return;
	}
	m_adj(m, hlen);
	m_adj(m, -1);
	// Until the multiplexer is open (and once a DISC(0) closed it) only
	// the frames that open or close things mean anything.
	if (rs->rs_state != RFCOMM_SESSION_OPEN &&
	    (type == RFCOMM_FRAME_UIH || (dlci != 0 && type != RFCOMM_FRAME_DM &&
	    type != RFCOMM_FRAME_DISC))) {
		m_freem(m);
		return;
	}

	switch (type) {
	case RFCOMM_FRAME_SABM:
		m_freem(m);
		if (pf)
			recv_sabm(rs, dlci);
		return;
	case RFCOMM_FRAME_DISC:
		m_freem(m);
		if (pf)
			recv_disc(rs, dlci);
		return;
	case RFCOMM_FRAME_UA:
		m_freem(m);
		if (pf)
			recv_ua(rs, dlci);
		return;
	case RFCOMM_FRAME_DM:
		m_freem(m);
		recv_dm(rs, dlci);
		return;
	case RFCOMM_FRAME_UIH:
		break;
	default:
		m_freem(m);
		return;
	}
	// The credit octet is not counted in the length field, so a frame with P/F set is one byte
	// longer than it states.
	if (m->m_pkthdr.len != len + (pf ? 1 : 0)) {
		m_freem(m);
		return;
	}
	if (dlci != 0) {
		recv_uih(rs, dlci, pf, m);
		return;
	}
	if (pf)
		m_adj(m, 1);
	const int n = m->m_pkthdr.len;
	// The command is copied out because recv_mcc parses contiguous memory. It may free the
	// session, so rs is not touched after that call.
	uint8_t *buf = n > 0 ? (uint8_t *)malloc((size_t)n, M_BLUETOOTH, M_NOWAIT) : nullptr;
	if (buf != nullptr) {
		m_copydata(m, 0, n, buf);
		(void)recv_mcc(rs, buf, n);
		free(buf, M_BLUETOOTH);
	}
	m_freem(m);
}

// The initialisers are positional and must keep the order of the members of bt_proto_ops.
const struct bt_proto_ops rfcomm_session_proto = {rfcomm_session_connecting,
    rfcomm_session_connected, rfcomm_session_disconnected, rfcomm_session_newconn,
    rfcomm_session_complete, rfcomm_session_linkmode, rfcomm_session_input};

} // namespace

uint8_t
rfcomm_fcs(const uint8_t *p, int len)
{
	return (uint8_t)(0xFF - crc_run(p, len));
}

bool
rfcomm_fcs_good(const uint8_t *p, int len, uint8_t fcs)
{
	// The sender transmits 0xFF minus the CRC. XORing that with the same CRC gives 0xFF for an
	// intact frame, and entry 255 is 0xCF.
	return crctable.v[crc_run(p, len) ^ fcs] == 0xCF;
}

void
rfcomm_init(void)
{
}

// Creates a closed session with its own L2CAP channel. It is put on the list last, so a failed
// attach leaves nothing to unlink. The MTU set here is provisional until rfcomm_session_connected
// computes the real one.
struct rfcomm_session *
rfcomm_session_alloc(struct rfcomm_session_list *list, const struct sockaddr_bt *laddr)
{
	struct rfcomm_session *rs =
	    (struct rfcomm_session *)malloc(sizeof(*rs), M_BLUETOOTH, M_NOWAIT | M_ZERO);
	if (rs == nullptr)
		return nullptr;
	rs->rs_state = RFCOMM_SESSION_CLOSED;
	STAILQ_INIT(&rs->rs_credits);
	LIST_INIT(&rs->rs_dlcs);
	callout_init(&rs->rs_timeout, 0);
	callout_setfunc(&rs->rs_timeout, rfcomm_session_timeout, rs);
	if (l2cap_attach(&rs->rs_l2cap, &rfcomm_session_proto, rs) != 0) {
		callout_destroy(&rs->rs_timeout);
		free(rs, M_BLUETOOTH);
		return nullptr;
	}
	rs->rs_mtu = rs->rs_l2cap->lc_omtu;
	struct sockaddr_bt sa = *laddr;
	if (sa.bt_psm == 0)
		sa.bt_psm = RFCOMM_PSM;
	(void)l2cap_bind(rs->rs_l2cap, &sa);
	LIST_INSERT_HEAD(list, rs, rs_next);
	return rs;
}

// Releases the session and its channel. When the timeout handler is under way the call only marks
// the session closed, and rfcomm_session_timeout frees it after acknowledging the callout.
void
rfcomm_session_free(struct rfcomm_session *rs)
{
	KASSERT(rs != nullptr);
	KASSERT(LIST_EMPTY(&rs->rs_dlcs));
	rs->rs_state = RFCOMM_SESSION_CLOSED;
	callout_stop(&rs->rs_timeout);
	// The running handler frees it.
	if (callout_invoking(&rs->rs_timeout))
		return;
	if (rs->rs_flags & RFCOMM_SESSION_FREE)
		return;
	// Set before l2cap_detach, so that a disconnect callback arriving from there finds the flag in
	// session_end and does not free the session twice.
	rs->rs_flags |= RFCOMM_SESSION_FREE;
	struct rfcomm_credit *cr;
	while ((cr = STAILQ_FIRST(&rs->rs_credits)) != nullptr) {
		STAILQ_REMOVE_HEAD(&rs->rs_credits, rc_next);
		free(cr, M_BLUETOOTH);
	}
	LIST_REMOVE(rs, rs_next);
	l2cap_detach(&rs->rs_l2cap);
	callout_destroy(&rs->rs_timeout);
	free(rs, M_BLUETOOTH);
}

// Finds a live session to the peer's address and PSM. An unspecified local address matches any
// adapter.
struct rfcomm_session *
rfcomm_session_lookup(const struct sockaddr_bt *laddr, const struct sockaddr_bt *raddr)
{
	struct rfcomm_session *rs;
	LIST_FOREACH(rs, &rfcomm_session_active, rs_next) {
		if (rs->rs_state == RFCOMM_SESSION_CLOSED)
			continue;
		const struct l2cap_channel *c = rs->rs_l2cap;
		if (!bdaddr_any(&laddr->bt_bdaddr) &&
		    !bdaddr_same(&c->lc_laddr.bt_bdaddr, &laddr->bt_bdaddr))
			continue;
		if (!bdaddr_same(&c->lc_raddr.bt_bdaddr, &raddr->bt_bdaddr) ||
		    c->lc_raddr.bt_psm != raddr->bt_psm)
			continue;
		return rs;
	}
	return nullptr;
}

int
rfcomm_session_send_frame(struct rfcomm_session *rs, uint8_t type, uint8_t dlci)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOMEM;
	uint8_t *b = mtod(m, uint8_t *);
	// DLCI 6 in a SABM from the initiator gives 0x18 | 0x02 | 0x01 = 0x1B.
	b[0] = (uint8_t)(dlci << 2 | frame_cr(rs, type) << 1 | 0x01);
	b[1] = type | RFCOMM_PF;
	b[2] = 0x01;
	b[3] = rfcomm_fcs(b, 3);
	m->m_len = m->m_pkthdr.len = 4;
	return send_counted(rs, nullptr, 0, m);
}

// Builds a UIH frame around m, which it consumes on failure too. A null m sends credits alone, and
// a null dlc means DLCI 0. Credits go out in one octet and must not exceed 255.
int
rfcomm_session_send_uih(struct rfcomm_session *rs, struct rfcomm_dlc *dlc, int credits,
    struct mbuf *m)
{
	const int len = m != nullptr ? m->m_pkthdr.len : 0;
	KASSERT(len > 0 || credits > 0);
	uint8_t h[5];
	int hlen = 0;
	const uint8_t dlci = dlc != nullptr ? dlc->rd_dlci : 0;
	h[hlen++] = (uint8_t)(dlci << 2 | frame_cr(rs, RFCOMM_FRAME_UIH) << 1 | 0x01);
	h[hlen++] = RFCOMM_FRAME_UIH | (credits > 0 ? RFCOMM_PF : 0);
	const uint8_t fcs = rfcomm_fcs(h, 2);
	// A length of 200 is written as 0x90 and 0x01. The second octet holds eight plain bits with no
	// extension bit, unlike the lengths in rfcomm_session_send_mcc.
	if (len < 128) {
		h[hlen++] = (uint8_t)(len << 1 | 0x01);
	} else {
		h[hlen++] = (uint8_t)((len & 0x7F) << 1);
		h[hlen++] = (uint8_t)(len >> 7);
	}
	if (credits > 0)
		h[hlen++] = (uint8_t)credits;

	if (m == nullptr) {
		m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (m == nullptr)
			return ENOMEM;
		m->m_len = m->m_pkthdr.len = 0;
	}
	m = m_prepend(m, hlen, M_DONTWAIT);
	if (m == nullptr)
		return ENOMEM;
	memcpy(mtod(m, uint8_t *), h, (size_t)hlen);
	m->m_pkthdr.len = len + hlen;
	m_copyback(m, len + hlen, 1, &fcs);
	// m_copyback reports no error when it runs out of mbufs, so the resulting length is what shows
	// whether the FCS was stored.
	if (m->m_pkthdr.len != len + hlen + 1) {
		m_freem(m);
		return ENOMEM;
	}
	return send_counted(rs, dlc, len, m);
}

// Wraps a command in a UIH frame on DLCI 0. The length takes one to three octets of seven bits,
// 200 becoming 0x90 0x03; from 0x8000 on it is refused with EMSGSIZE.
int
rfcomm_session_send_mcc(struct rfcomm_session *rs, int cr, uint8_t type, const void *data,
    int len)
{
	uint8_t h[4];
	int hlen = 0;
	h[hlen++] = (uint8_t)(type | (cr ? 0x02 : 0) | 0x01);
	if (len < 0x80) {
		h[hlen++] = (uint8_t)(len << 1 | 0x01);
	} else if (len < 0x4000) {
		h[hlen++] = (uint8_t)((len & 0x7F) << 1);
		h[hlen++] = (uint8_t)((len >> 7) << 1 | 0x01);
	} else if (len < 0x8000) {
		h[hlen++] = (uint8_t)((len & 0x7F) << 1);
		h[hlen++] = (uint8_t)(((len >> 7) & 0x7F) << 1);
		h[hlen++] = (uint8_t)((len >> 14) << 1 | 0x01);
	} else {
		return EMSGSIZE;
	}
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOMEM;
	m->m_len = m->m_pkthdr.len = 0;
	m_copyback(m, 0, hlen, h);
	if (len > 0)
		m_copyback(m, hlen, len, data);
	if (m->m_pkthdr.len != hlen + len) {
		m_freem(m);
		return ENOMEM;
	}
	return rfcomm_session_send_uih(rs, nullptr, 0, m);
}

void
rfcomm_session_wait_disconnect(struct rfcomm_session *rs)
{
	// Makes repeated calls harmless and leaves a session that is not open alone.
	if (rs->rs_state != RFCOMM_SESSION_OPEN)
		return;
	rs->rs_state = RFCOMM_SESSION_WAIT_DISCONNECT;
	(void)rfcomm_session_send_frame(rs, RFCOMM_FRAME_DISC, 0);
	callout_schedule(&rs->rs_timeout, rfcomm_ack_timeout * hz);
}

// Ends a session whose peer did not answer in time. An open session keeps its DLCs and is freed
// only if it has none.
void
rfcomm_session_timeout(void *arg)
{
	struct rfcomm_session *rs = (struct rfcomm_session *)arg;
	mutex_enter(bt_lock);
	// Clears the invoking mark; without it rfcomm_session_free would return early and the session
	// would stay allocated.
	callout_ack(&rs->rs_timeout);
	if (rs->rs_state != RFCOMM_SESSION_OPEN) {
		rs->rs_state = RFCOMM_SESSION_CLOSED;
		close_all(rs, ETIMEDOUT);
	}
	if (LIST_EMPTY(&rs->rs_dlcs))
		rfcomm_session_free(rs);
	mutex_exit(bt_lock);
}
