// Raw sockets: delivery of a packet to every matching raw control block,
// copies to all but the last; attaching, detaching and the user requests.
// Every raw block lives under the network lock.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/mbuf.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/intr.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "net/raw_cb.h"
#include "lib/libkern/libkern.h"

// Keeps a list of raw control blocks and queues incoming packets on the sockets whose family,
// protocol and addresses fit. raw_usrreq dispatches socket requests: attaching completes and links
// the block found in so_pcb, detaching unlinks and frees it, and sending goes through the
// protocol's own pr_output. raw_input walks the same list, so a block must be filled in before it
// is linked and unlinked before it is freed.
struct rawcbhead rawcb = LIST_HEAD_INITIALIZER(rawcb);
u_long raw_sendspace = 8192;
u_long raw_recvspace = 8192;

namespace {

void
wake_reader(struct socket *so)
{
	sorwakeup(so);
}

// A packet that carries no address cannot match a block that asks for one.
bool
addr_equal(const struct sockaddr *mine, const struct sockaddr *theirs)
{
	return theirs != nullptr && memcmp(mine, theirs, mine->sa_len) == 0;
}

} // namespace

void
raw_init(void)
{
	LIST_INIT(&rawcb);
}

void
raw_link(struct rawcb *rp)
{
	LIST_INSERT_HEAD(&rawcb, rp, rcb_list);
}

void
raw_unlink(struct rawcb *rp)
{
	LIST_REMOVE(rp, rcb_list);
}

// Takes ownership of m0 on every path. A null address in a block matches anything, as does
// protocol 0.
void
raw_input(struct mbuf *m0, const struct sockproto *proto, const struct sockaddr *src,
    const struct sockaddr *dst)
{
	struct socket *last = nullptr;
	struct rawcb *rp;

	LIST_FOREACH(rp, &rawcb, rcb_list)
	{
		if (rp->rcb_proto.sp_family != proto->sp_family)
			continue;
		if (rp->rcb_proto.sp_protocol != 0 && rp->rcb_proto.sp_protocol != proto->sp_protocol)
			continue;
		if (rp->rcb_laddr != nullptr && !addr_equal(rp->rcb_laddr, dst))
			continue;
		if (rp->rcb_faddr != nullptr && !addr_equal(rp->rcb_faddr, src))
			continue;
		// Delivery lags one match behind, so a copy is made only once another receiver is known.
		// With matches A, B and C, A gets its copy when B is found, B when C is found, and C gets
		// m0 itself after the loop.
		if (last != nullptr) {
			struct mbuf *n = m_copym(m0, 0, M_COPYALL, M_DONTWAIT);
			// A failed copy costs only this one socket the packet; the others are still served.
			if (n != nullptr) {
				if (sbappendaddr(&last->so_rcv, src, n, nullptr) == 0)
					m_freem(n);
				else
					wake_reader(last);
			}
		}
		last = rp->rcb_socket;
	}
	// sbappendaddr returns 0 when it did not take the packet, which then is still ours to free.
	if (last == nullptr || sbappendaddr(&last->so_rcv, src, m0, nullptr) == 0)
		m_freem(m0);
	else
		wake_reader(last);
}

void *
raw_ctlinput(int, const struct sockaddr *, void *)
{
	return nullptr;
}

// rcb_laddr must not be null; raw_usrreq checks that before calling.
void
raw_setsockaddr(const struct rawcb *rp, struct mbuf *nam)
{
	nam->m_len = rp->rcb_laddr->sa_len;
	memcpy(mtod(nam, void *), rp->rcb_laddr, nam->m_len);
}

void
raw_setpeeraddr(const struct rawcb *rp, struct mbuf *nam)
{
	nam->m_len = rp->rcb_faddr->sa_len;
	memcpy(mtod(nam, void *), rp->rcb_faddr, nam->m_len);
}

// Buffer space is reserved before the block is linked, so a failure leaves the list unchanged.
int
raw_attach(struct socket *so, int proto)
{
	struct rawcb *rp = (struct rawcb *)so->so_pcb;
	if (rp == nullptr)
		return ENOBUFS;
	const int error = soreserve(so, raw_sendspace, raw_recvspace);
	if (error)
		return error;
	rp->rcb_socket = so;
	rp->rcb_proto.sp_family = (uint16_t)so->so_proto->pr_domain->dom_family;
	rp->rcb_proto.sp_protocol = (uint16_t)proto;
	raw_link(rp);
	return 0;
}

// The block is gone on return, so callers must not touch rp again. It leaves both the socket and
// the list before sofree, so that neither still leads to it.
void
raw_detach(struct rawcb *rp)
{
	struct socket *so = rp->rcb_socket;
	so->so_pcb = nullptr;
	raw_unlink(rp);
	// sofree releases the socket lock; the caller still expects it held.
	sofree(so);
	kmem_free(rp, sizeof(*rp));
	mutex_enter(softnet_lock);
}

// Detaches only when no file refers to the socket any more; otherwise the block stays linked.
// Callers must assume that rp may have been freed.
void
raw_disconnect(struct rawcb *rp)
{
	if (rp->rcb_socket->so_state & SS_NOFDREF)
		raw_detach(rp);
}

int
raw_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct lwp *l)
{
	if (req == USRREQ_CONTROL)
		return EOPNOTSUPP;
	struct rawcb *rp = (struct rawcb *)so->so_pcb;
	// Only attaching can do without a control block, since the cases below dereference rp.
	if (rp == nullptr && req != USRREQ_ATTACH)
		return EINVAL;

	int error = 0;
	// From here on, cases leave through break so that splx restores the level.
	const int s = splsoftnet();
	switch (req) {
	case USRREQ_ATTACH:
		sosetlock(so);
		// For this request nam is not an mbuf but the protocol number cast to a pointer.
		if (l != nullptr)
			error = raw_attach(so, (int)(intptr_t)nam);
		break;
	case USRREQ_DETACH:
		raw_detach(rp);
		break;
	case USRREQ_DISCONNECT:
		soisdisconnected(so);
		raw_disconnect(rp);
		break;
	case USRREQ_SHUTDOWN:
		socantsendmore(so);
		break;
	// Each early exit frees m; otherwise it is handed to pr_output. Empty control data is dropped,
	// while anything longer is refused.
	case USRREQ_SEND: {
		if (control != nullptr && control->m_len != 0) {
			m_freem(control);
			m_freem(m);
			error = EINVAL;
			break;
		}
		if (control != nullptr)
			m_freem(control);
		bool temporary = false;
		// A destination address is allowed only on an unconnected socket: the protocol connects it
		// for this one packet, and raw_disconnect follows whether or not output succeeded.
		if (nam != nullptr) {
			if (so->so_state & SS_ISCONNECTED) {
				m_freem(m);
				error = EISCONN;
				break;
			}
			error = (*so->so_proto->pr_usrreq)(so, USRREQ_CONNECT, nullptr, nam, nullptr, l);
			if (error) {
				m_freem(m);
				break;
			}
			temporary = true;
		} else if ((so->so_state & SS_ISCONNECTED) == 0) {
			m_freem(m);
			error = ENOTCONN;
			break;
		}
		error = (*so->so_proto->pr_output)(m, so);
		if (temporary)
			raw_disconnect(rp);
		break;
	}
	case USRREQ_SENSE:
		break;
	case USRREQ_SOCKADDR:
		if (rp->rcb_laddr == nullptr)
			error = EINVAL;
		else
			raw_setsockaddr(rp, nam);
		break;
	case USRREQ_PEERADDR:
		if (rp->rcb_faddr == nullptr)
			error = ENOTCONN;
		else
			raw_setpeeraddr(rp, nam);
		break;
	case USRREQ_BIND:
	case USRREQ_LISTEN:
	case USRREQ_CONNECT:
	case USRREQ_RCVD:
	case USRREQ_RCVOOB:
	case USRREQ_CONNECT2:
		error = EOPNOTSUPP;
		break;
	case USRREQ_SENDOOB:
		m_freem(control);
		m_freem(m);
		error = EOPNOTSUPP;
		break;
	default:
		panic("raw_usrreq");
	}
	splx(s);
	return error;
}
