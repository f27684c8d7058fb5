// L2CAP sockets: sequenced-packet sockets whose records are the frames of
// one channel. A sent frame stays in the send buffer until the link
// reports it complete, which paces writers by the buffer's size.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "netbt/l2cap.h"
#include "lib/libkern/libkern.h"

namespace {

// The callbacks in this group run from the channel below. Their arg is the lc_upper pointer, which
// attach set to the socket.
void
l2cap_connecting(void *arg)
{
	soisconnecting((struct socket *)arg);
}

void
l2cap_connected(void *arg)
{
	soisconnected((struct socket *)arg);
}

void
l2cap_disconnected(void *arg, int err)
{
	struct socket *so = (struct socket *)arg;
	// The error is stored before soisdisconnected wakes sleepers, so a woken caller finds the
	// reason already in place.
	so->so_error = (u_short)err;
	soisdisconnected(so);
}

// Makes the socket for an incoming channel from the listening one. sonewconn runs the attach
// request, which fills so_pcb, so the channel returned here already has its callbacks. A null
// return tells the caller that no socket could be made.
void *
l2cap_newconn(void *arg, struct sockaddr_bt *, struct sockaddr_bt *)
{
	struct socket *so = sonewconn((struct socket *)arg, 0);
	if (so == nullptr)
		return nullptr;
	soisconnecting(so);
	return so->so_pcb;
}

void
l2cap_complete(void *arg, int count)
{
	struct socket *so = (struct socket *)arg;
	// Each record in so_snd stands for one sent frame, so dropping count records from the front
	// frees the space of count completed frames. The wakeup then lets blocked writers retry.
	while (count-- > 0)
		sbdroprecord(&so->so_snd);
	sowwakeup(so);
}

void
l2cap_linkmode(void *arg, int mode)
{
	struct socket *so = (struct socket *)arg;
	struct l2cap_channel *chan = (struct l2cap_channel *)so->so_pcb;
	if (chan == nullptr)
		return;
	// Only the modes asked for on this channel count. If AUTH and ENCRYPT are wanted and the link
	// reports AUTH alone, the masked value differs from need and the channel is disconnected
	// without linger.
	const int need = chan->lc_mode & (L2CAP_LM_AUTH | L2CAP_LM_ENCRYPT | L2CAP_LM_SECURE);
	if ((mode & need) != need)
		(void)l2cap_disconnect(chan, 0);
}

void
l2cap_input(void *arg, struct mbuf *m)
{
	struct socket *so = (struct socket *)arg;
	// A record is queued whole or not at all. This function owns m, so the drop path must free it.
	if (m->m_pkthdr.len > sbspace(&so->so_rcv)) {
		printf("%s: packet (%d bytes) dropped (socket buffer full)\n", "l2cap_input",
		    m->m_pkthdr.len);
		m_freem(m);
		return;
	}
	sbappendrecord(&so->so_rcv, m);
	sorwakeup(so);
}

// The initialiser is positional: its order must match the members of bt_proto_ops.
const struct bt_proto_ops l2cap_proto = {l2cap_connecting, l2cap_connected, l2cap_disconnected,
    l2cap_newconn, l2cap_complete, l2cap_linkmode, l2cap_input};

} // namespace

int
l2cap_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct lwp *)
{
	struct l2cap_channel *pcb = (struct l2cap_channel *)so->so_pcb;
	int err = 0;

	switch (req) {
	case USRREQ_CONTROL:
		return -4;
	case USRREQ_PURGEIF:
		return EOPNOTSUPP;
	case USRREQ_ATTACH:
		// Attach has its own switch because it is the request that expects so_pcb to be null;
		// those handled further down need a channel.
		bt_socket_lock(so);
		if (pcb != nullptr)
			return EINVAL;
		err = soreserve(so, (u_long)l2cap_sendspace, (u_long)l2cap_recvspace);
		if (err != 0)
			return err;
		return l2cap_attach((struct l2cap_channel **)&so->so_pcb, &l2cap_proto, so);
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
		return l2cap_disconnect(pcb, so->so_linger);
	// The disconnect result is ignored because the detach that follows closes whatever state is
	// left and frees the channel.
	case USRREQ_ABORT:
		(void)l2cap_disconnect(pcb, 0);
		soisdisconnected(so);
		[[fallthrough]];
	case USRREQ_DETACH:
		return l2cap_detach((struct l2cap_channel **)&so->so_pcb);
	case USRREQ_BIND:
		if ((err = bt_sockaddr_in(nam, &sa)) != 0)
			return err;
		return l2cap_bind(pcb, &sa);
	case USRREQ_CONNECT:
		if ((err = bt_sockaddr_in(nam, &sa)) != 0)
			return err;
		soisconnecting(so);
		return l2cap_connect(pcb, &sa);
	case USRREQ_LISTEN:
		return l2cap_listen(pcb);
	case USRREQ_ACCEPT:
	case USRREQ_PEERADDR:
		l2cap_peeraddr(pcb, &sa);
		bt_sockaddr_out(nam, &sa);
		return 0;
	case USRREQ_SOCKADDR:
		l2cap_sockaddr(pcb, &sa);
		bt_sockaddr_out(nam, &sa);
		return 0;
	case USRREQ_SHUTDOWN:
		socantsendmore(so);
		return 0;
	case USRREQ_SENSE:
		return 0;
	case USRREQ_SEND: {
		m_freem(control);
		// Cleared so that the release path does not free control a second time.
		control = nullptr;
		// An empty packet is freed and reported as success, with no frame sent.
		if (m->m_pkthdr.len == 0)
			goto release;
		if (m->m_pkthdr.len > pcb->lc_omtu) {
			err = EMSGSIZE;
			goto release;
		}
		// The copy goes down the stack and is consumed by l2cap_send even on failure. The original
		// m stays here, either to be charged to so_snd or to be freed at release.
		struct mbuf *copy = m_copypacket(m, M_DONTWAIT);
		if (copy == nullptr) {
			err = ENOMEM;
			goto release;
		}
		// The record joins the send buffer only once the copy is on its
		// way: its completion, which drops it, cannot come before.
		err = l2cap_send(pcb, copy);
		if (err != 0)
			goto release;
		sbappendrecord(&so->so_snd, m);
		return 0;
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

int
l2cap_ctloutput(int op, struct socket *so, struct sockopt *sopt)
{
	struct l2cap_channel *pcb = (struct l2cap_channel *)so->so_pcb;
	if (pcb == nullptr)
		return EINVAL;
	if (sopt->sopt_level != BTPROTO_L2CAP)
		return ENOPROTOOPT;
	switch (op) {
	case 0:
		return l2cap_getopt(pcb, sopt);
	case 1:
		return l2cap_setopt(pcb, sopt);
	default:
		return ENOPROTOOPT;
	}
}
