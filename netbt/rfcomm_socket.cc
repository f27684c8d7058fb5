// RFCOMM sockets: stream sockets over one DLC. Sent bytes stay in the
// send buffer until their frames complete; the receive buffer's free
// space is what the DLC grants the peer.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "netbt/rfcomm.h"
#include "lib/libkern/libkern.h"

namespace {

// Connects the socket layer to a DLC kept in so_pcb. Requests enter through rfcomm_usrreq, which
// passes them to the DLC calls, while the rfcomm_proto callbacks carry events back and change the
// socket's state and buffers. Sending queues a copy and keeps the original in so_snd until
// rfcomm_complete drops the bytes. USRREQ_ATTACH must come first, since the other socket requests
// need the DLC it creates.
size_t
rcv_space(struct socket *so)
{
	const long space = sbspace(&so->so_rcv);
	// sbspace can be negative when the buffer is over its limit; cast directly, that would turn
	// into a huge size.
	return space > 0 ? (size_t)space : 0;
}

void
rfcomm_connecting(void *)
{
}

void
rfcomm_connected(void *arg)
{
	soisconnected((struct socket *)arg);
}

void
rfcomm_disconnected(void *arg, int err)
{
	struct socket *so = (struct socket *)arg;
	// Stored before soisdisconnected wakes the sleepers, so that they find the reason.
	so->so_error = (u_short)err;
	soisdisconnected(so);
}

// sonewconn attaches the new socket through USRREQ_ATTACH, so so_pcb already holds the DLC
// returned to the session.
void *
rfcomm_newconn(void *arg, struct sockaddr_bt *, struct sockaddr_bt *)
{
	struct socket *so = sonewconn((struct socket *)arg, 0);
	if (so == nullptr)
		return nullptr;
	soisconnecting(so);
	return so->so_pcb;
}

void
rfcomm_complete(void *arg, int bytes)
{
	struct socket *so = (struct socket *)arg;
	// The count is payload only: a frame with 100 data bytes drops 100 here, whatever its framing
	// added.
	sbdrop(&so->so_snd, bytes);
	sowwakeup(so);
}

void
rfcomm_linkmode(void *arg, int mode)
{
	struct socket *so = (struct socket *)arg;
	struct rfcomm_dlc *dlc = (struct rfcomm_dlc *)so->so_pcb;
	if (dlc == nullptr)
		return;
	// The link no longer has all the modes the socket asked for, so the DLC is disconnected
	// without lingering.
	if ((mode & dlc->rd_mode) != dlc->rd_mode)
		(void)rfcomm_disconnect(dlc, 0);
}

void
rfcomm_input(void *arg, struct mbuf *m)
{
	struct socket *so = (struct socket *)arg;
	// A packet is taken whole or not at all, since a partial append would leave a gap in the
	// stream.
	if (m->m_pkthdr.len > sbspace(&so->so_rcv)) {
		printf("%s: %d bytes dropped (socket buffer full)\n", "rfcomm_input",
		    m->m_pkthdr.len);
		m_freem(m);
		return;
	}
	sbappendstream(&so->so_rcv, m);
	sorwakeup(so);
}

const struct bt_proto_ops rfcomm_proto = {rfcomm_connecting, rfcomm_connected,
    rfcomm_disconnected, rfcomm_newconn, rfcomm_complete, rfcomm_linkmode, rfcomm_input};

} // namespace

int
rfcomm_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct lwp *)
{
	struct rfcomm_dlc *pcb = (struct rfcomm_dlc *)so->so_pcb;
	int err = 0;

	switch (req) {
	case USRREQ_CONTROL:
		return -4;
	case USRREQ_PURGEIF:
		return EOPNOTSUPP;
	case USRREQ_ATTACH:
		bt_socket_lock(so);
		if (pcb != nullptr)
			return EINVAL;
		err = soreserve(so, (u_long)rfcomm_sendspace, (u_long)rfcomm_recvspace);
		if (err != 0)
			return err;
		err = rfcomm_attach((struct rfcomm_dlc **)&so->so_pcb, &rfcomm_proto, so);
		if (err != 0)
			return err;
		// Tells the DLC the initial receive space, from which the first credits are worked out. A
		// failure undoes the attach.
		err = rfcomm_rcvd((struct rfcomm_dlc *)so->so_pcb, rcv_space(so));
		if (err != 0)
			(void)rfcomm_detach((struct rfcomm_dlc **)&so->so_pcb);
		return err;
	default:
		break;
	}

	if (pcb == nullptr) {
		err = EINVAL;
		goto release;
	}

	struct sockaddr_bt sa;
	switch (req) {
	case USRREQ_DISCONNECT:
		soisdisconnecting(so);
		return rfcomm_disconnect(pcb, so->so_linger);
	// Unlike a disconnect this does not wait for the peer: the fall through to detach closes and
	// releases the DLC at once.
	case USRREQ_ABORT:
		(void)rfcomm_disconnect(pcb, 0);
		soisdisconnected(so);
		[[fallthrough]];
	case USRREQ_DETACH:
		return rfcomm_detach((struct rfcomm_dlc **)&so->so_pcb);
	case USRREQ_BIND:
		if ((err = bt_sockaddr_in(nam, &sa)) != 0)
			return err;
		return rfcomm_bind(pcb, &sa);
	case USRREQ_CONNECT:
		if ((err = bt_sockaddr_in(nam, &sa)) != 0)
			return err;
		soisconnecting(so);
		return rfcomm_connect(pcb, &sa);
	case USRREQ_LISTEN:
		return rfcomm_listen(pcb);
	case USRREQ_ACCEPT:
	case USRREQ_PEERADDR:
		rfcomm_peeraddr(pcb, &sa);
		bt_sockaddr_out(nam, &sa);
		return 0;
	case USRREQ_SOCKADDR:
		rfcomm_sockaddr(pcb, &sa);
		bt_sockaddr_out(nam, &sa);
		return 0;
	case USRREQ_SHUTDOWN:
		// Only marks the socket as unable to send; the DLC stays up and can still receive.
		socantsendmore(so);
		return 0;
	case USRREQ_RCVD:
		return rfcomm_rcvd(pcb, rcv_space(so));
	case USRREQ_SENSE:
		return 0;
	case USRREQ_SEND: {
		m_freem(control);
		// Cleared because the release path frees control again if the copy fails.
		control = nullptr;
		// The DLC consumes the mbufs it sends, so it gets the copy. It is made before m is
		// appended, so on failure m is still ours to free and so_snd is unchanged.
		struct mbuf *copy = m_copypacket(m, M_DONTWAIT);
		if (copy == nullptr) {
			err = ENOMEM;
			goto release;
		}
		sbappendstream(&so->so_snd, m);
		return rfcomm_send(pcb, copy);
	}
	default:
		err = EOPNOTSUPP;
		break;
	}
release:
	// A send hands its packets over; on other requests m is the caller's
	// (the out-of-band buffer, a stat record, the receive flags).
	if (req == USRREQ_SEND || req == USRREQ_SENDOOB) {
		m_freem(m);
		m_freem(control);
	}
	return err;
}

// Options need an attached DLC and the RFCOMM level; op 0 reads and op 1 writes.
int
rfcomm_ctloutput(int op, struct socket *so, struct sockopt *sopt)
{
	struct rfcomm_dlc *pcb = (struct rfcomm_dlc *)so->so_pcb;
	if (pcb == nullptr)
		return EINVAL;
	if (sopt->sopt_level != BTPROTO_RFCOMM)
		return ENOPROTOOPT;
	switch (op) {
	case 0:
		return rfcomm_getopt(pcb, sopt);
	case 1:
		return rfcomm_setopt(pcb, sopt);
	default:
		return ENOPROTOOPT;
	}
}
