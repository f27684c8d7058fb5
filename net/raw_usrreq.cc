// Raw sockets: delivery of a packet to every matching raw control block,
// copies to all but the last. Attaching, detaching and the user requests
// join with the socket layer, which gives the socket its control-block
// pointer; so do reader wake-ups after an append.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "net/raw_cb.h"
#include "lib/libkern/libkern.h"

struct rawcbhead rawcb = LIST_HEAD_INITIALIZER(rawcb);
u_long raw_sendspace = 8192;
u_long raw_recvspace = 8192;

namespace {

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
		if (last != nullptr) {
			struct mbuf *n = m_copym(m0, 0, M_COPYALL, M_DONTWAIT);
			if (n != nullptr && sbappendaddr(&last->so_rcv, src, n, nullptr) == 0)
				m_freem(n);
		}
		last = rp->rcb_socket;
	}
	if (last == nullptr || sbappendaddr(&last->so_rcv, src, m0, nullptr) == 0)
		m_freem(m0);
}

void *
raw_ctlinput(int, const struct sockaddr *, void *)
{
	return nullptr;
}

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
