// SCO sockets: sequenced-packet sockets whose records are audio packets
// of exactly the link's SCO size. A full receive buffer gives up its
// oldest packets, so a reader that falls behind hears the newest audio.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "netbt/sco.h"
#include "lib/libkern/libkern.h"

namespace {

void
sco_connecting(void *arg)
{
	soisconnecting((struct socket *)arg);
}

void
sco_connected(void *arg)
{
	soisconnected((struct socket *)arg);
}

void
sco_disconnected(void *arg, int err)
{
	struct socket *so = (struct socket *)arg;
	so->so_error = (u_short)err;
	soisdisconnected(so);
}

void *
sco_newconn(void *arg, struct sockaddr_bt *, struct sockaddr_bt *)
{
	struct socket *so = sonewconn((struct socket *)arg, 0);
	if (so == nullptr)
		return nullptr;
	soisconnecting(so);
	return so->so_pcb;
}

void
sco_complete(void *arg, int count)
{
	struct socket *so = (struct socket *)arg;
	while (count-- > 0 && so->so_snd.sb_mb != nullptr)
		sbdroprecord(&so->so_snd);
	sowwakeup(so);
}

void
sco_linkmode(void *, int)
{
}

void
sco_input(void *arg, struct mbuf *m)
{
	struct socket *so = (struct socket *)arg;
	while (m->m_pkthdr.len > sbspace(&so->so_rcv) && so->so_rcv.sb_mb != nullptr)
		sbdroprecord(&so->so_rcv);
	if (m->m_pkthdr.len > sbspace(&so->so_rcv)) {
		m_freem(m);
		return;
	}
	sbappendrecord(&so->so_rcv, m);
	sorwakeup(so);
}

const struct bt_proto_ops sco_proto = {sco_connecting, sco_connected, sco_disconnected,
    sco_newconn, sco_complete, sco_linkmode, sco_input};

} // namespace

int
sco_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct lwp *)
{
	struct sco_pcb *pcb = (struct sco_pcb *)so->so_pcb;
	int err = 0;

	switch (req) {
	case USRREQ_CONTROL:
	case USRREQ_PURGEIF:
		return EOPNOTSUPP;
	case USRREQ_ATTACH:
		bt_socket_lock(so);
		if (pcb != nullptr)
			return EINVAL;
		err = soreserve(so, (u_long)sco_sendspace, (u_long)sco_recvspace);
		if (err != 0)
			return err;
		return sco_attach((struct sco_pcb **)&so->so_pcb, &sco_proto, so);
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
		return sco_disconnect(pcb, so->so_linger);
	case USRREQ_ABORT:
		(void)sco_disconnect(pcb, 0);
		soisdisconnected(so);
		[[fallthrough]];
	case USRREQ_DETACH:
		return sco_detach((struct sco_pcb **)&so->so_pcb);
	case USRREQ_BIND:
		if ((err = bt_sockaddr_in(nam, &sa)) != 0)
			return err;
		return sco_bind(pcb, &sa);
	case USRREQ_CONNECT:
		if ((err = bt_sockaddr_in(nam, &sa)) != 0)
			return err;
		soisconnecting(so);
		return sco_connect(pcb, &sa);
	case USRREQ_LISTEN:
		return sco_listen(pcb);
	case USRREQ_ACCEPT:
	case USRREQ_PEERADDR:
		sco_peeraddr(pcb, &sa);
		bt_sockaddr_out(nam, &sa);
		return 0;
	case USRREQ_SOCKADDR:
		sco_sockaddr(pcb, &sa);
		bt_sockaddr_out(nam, &sa);
		return 0;
	case USRREQ_SHUTDOWN:
		socantsendmore(so);
		return 0;
	case USRREQ_SENSE:
		return 0;
	case USRREQ_SEND: {
		m_freem(control);
		control = nullptr;
		if (m->m_pkthdr.len == 0)
			goto release;
		if (m->m_pkthdr.len != pcb->sp_mtu) {
			err = EMSGSIZE;
			goto release;
		}
		struct mbuf *copy = m_copypacket(m, M_DONTWAIT);
		if (copy == nullptr) {
			err = ENOMEM;
			goto release;
		}
		// The record joins the send buffer only once the copy is on its
		// way: its completion, which drops it, cannot come before.
		err = sco_send(pcb, copy);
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
sco_ctloutput(int op, struct socket *so, struct sockopt *sopt)
{
	struct sco_pcb *pcb = (struct sco_pcb *)so->so_pcb;
	if (pcb == nullptr)
		return EINVAL;
	if (sopt->sopt_level != BTPROTO_SCO)
		return ENOPROTOOPT;
	switch (op) {
	case 0:
		return sco_getopt(pcb, sopt);
	case 1:
		return sco_setopt(pcb, sopt);
	default:
		return ENOPROTOOPT;
	}
}
