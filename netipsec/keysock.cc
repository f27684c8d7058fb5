// Family-29 raw sockets: every written message goes to key_parse; replies
// and notices go to one socket, to all of them or to the registered ones,
// with a wrapped copy to every promiscuous listener.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/mbuf.h"
#include "sys/intr.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "net/raw_cb.h"
#include "netipsec/key.h"
#include "netipsec/key_debug.h"
#include "netipsec/keysock.h"
#include "lib/libkern/libkern.h"

// Carries PF_KEY messages between sockets and the key engine. A write passes the length checks in
// key_output and goes on to key_parse; in the other direction key_sendup_mbuf walks the raw
// sockets, copies the message to those the target selects and gives the original to the requesting
// socket, if there is one. key_sendup0 does each single delivery and consumes its mbuf whether or
// not it succeeds. key_usrreq ties a keycb to each socket, and since the raw layer sees it as a
// rawcb, attach and detach must manage that memory here.
int key_registered_sb_max = 409600;

namespace {

// Uniprocessor kernel: one processor's counters are the sum.
uint64_t pfkeystat[PFKEY_NSTATS];

// Serves as the sender address on queued messages and as both ends of every attached socket.
const struct sockaddr key_src = {2, AF_KEY, {}};

int
key_sendup0(struct rawcb *rp, struct mbuf *m, bool promisc, bool nolimit)
{
	if (promisc) {
		m = m_prepend(m, sizeof(struct sadb_msg), M_DONTWAIT);
		if (m == nullptr) {
			pfkeystat_inc(PFKEY_STAT_IN_NOMEM);
			return ENOBUFS;
		}
		// m_prepend does not raise the packet length, and sadb_msg_len below is derived from it. A
		// 40-byte message becomes 16 + 40 = 56 bytes, 7 units.
		m->m_pkthdr.len += (int)sizeof(struct sadb_msg);
		struct sadb_msg *pmsg = mtod(m, struct sadb_msg *);
		memset(pmsg, 0, sizeof(*pmsg));
		pmsg->sadb_msg_version = PF_KEY_V2;
		pmsg->sadb_msg_type = SADB_X_PROMISC;
		pmsg->sadb_msg_len = PFKEY_UNIT64_OF(m->m_pkthdr.len);
		pfkeystat_inc(PFKEY_STAT_IN_MSGTYPE + (int)SADB_X_PROMISC);
	}
	struct socket *so = rp->rcb_socket;
	int ok;
	// sbappendaddr refuses a message that does not fit the receive buffer; nolimit takes the chain
	// append instead, for replies to the requester.
	if (nolimit)
		ok = sbappendaddrchain(&so->so_rcv, &key_src, m);
	else
		ok = sbappendaddr(&so->so_rcv, &key_src, m, nullptr);
	if (ok == 0) {
		pfkeystat_inc(PFKEY_STAT_IN_NOMEM);
		m_freem(m);
		return ENOBUFS;
	}
	sorwakeup(so);
	return 0;
}

} // namespace

void
pfkeystat_inc(int i)
{
	pfkeystat[i]++;
}

void
pfkeystat_add(int i, uint64_t n)
{
	pfkeystat[i] += n;
}

// out must have room for PFKEY_NSTATS counters.
void
pfkeystat_get(uint64_t *out)
{
	memcpy(out, pfkeystat, sizeof(pfkeystat));
}

void
pfkeystat_init(void)
{
	memset(pfkeystat, 0, sizeof(pfkeystat));
}

// The socket comes as the first variable argument. After the checks key_parse takes over m; the
// failure paths before it free m themselves.
int
key_output(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	struct socket *so = va_arg(ap, struct socket *);
	va_end(ap);
	if (m == nullptr)
		panic("key_output: NULL pointer was passed");

	pfkeystat_inc(PFKEY_STAT_OUT_TOTAL);
	pfkeystat_add(PFKEY_STAT_OUT_BYTES, (uint64_t)m->m_pkthdr.len);
	const int len = m->m_pkthdr.len;
	if (len < (int)sizeof(struct sadb_msg)) {
		pfkeystat_inc(PFKEY_STAT_OUT_TOOSHORT);
		m_freem(m);
		return EINVAL;
	}
	// The header fields are read through a pointer, so they must be contiguous. m_pullup frees the
	// chain when it fails, so there is nothing left to free.
	if (m->m_len < (int)sizeof(struct sadb_msg)) {
		m = m_pullup(m, sizeof(struct sadb_msg));
		if (m == nullptr) {
			pfkeystat_inc(PFKEY_STAT_OUT_NOMEM);
			return ENOBUFS;
		}
	}
	if ((m->m_flags & M_PKTHDR) == 0)
		panic("key_output: not M_PKTHDR ??");
	KEYDEBUG(KEYDEBUG_KEY_DUMP, kdebug_keymsg_mbuf(m));

	const struct sadb_msg *msg = mtod(m, const struct sadb_msg *);
	pfkeystat_inc(PFKEY_STAT_OUT_MSGTYPE + msg->sadb_msg_type);
	// The length claimed in 8-byte units must equal the bytes written: a claim of 2 needs exactly
	// 16.
	if (len != PFKEY_UNUNIT64(msg->sadb_msg_len)) {
		pfkeystat_inc(PFKEY_STAT_OUT_INVLEN);
		m_freem(m);
		return EINVAL;
	}
	const int s = splsoftnet();
	const int error = key_parse(m, so);
	splx(s);
	return error;
}

// Consumes m on every path. Errors from single listeners are ignored; the result is that of the
// requester's own delivery, or ENOBUFS when a copy cannot be made.
int
key_sendup_mbuf(struct socket *so, struct mbuf *m, int target)
{
	if (m == nullptr || (so == nullptr && target == KEY_SENDUP_ONE))
		panic("key_sendup_mbuf: NULL pointer was passed");

	pfkeystat_inc(PFKEY_STAT_IN_TOTAL);
	pfkeystat_add(PFKEY_STAT_IN_BYTES, (uint64_t)m->m_pkthdr.len);
	if (m->m_len < (int)sizeof(struct sadb_msg)) {
		m = m_pullup(m, sizeof(struct sadb_msg));
		if (m == nullptr) {
			pfkeystat_inc(PFKEY_STAT_IN_NOMEM);
			return ENOBUFS;
		}
	}
	pfkeystat_inc(PFKEY_STAT_IN_MSGTYPE + mtod(m, struct sadb_msg *)->sadb_msg_type);

	struct rawcb *rp;
	LIST_FOREACH(rp, &rawcb, rcb_list)
	{
		if (rp->rcb_proto.sp_family != PF_KEY)
			continue;
		if (rp->rcb_proto.sp_protocol != 0 && rp->rcb_proto.sp_protocol != PF_KEY_V2)
			continue;
		struct keycb *kp = (struct keycb *)rp;
		// Done before the requester is skipped, so a promiscuous requester gets a wrapped copy
		// besides its reply.
		if (kp->kp_promisc) {
			struct mbuf *n = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
			if (n != nullptr)
				(void)key_sendup0(rp, n, true, false);
			else
				pfkeystat_inc(PFKEY_STAT_IN_NOMEM);
		}
		// The requester receives the original after the loop; a copy here would deliver the
		// message twice.
		if (so != nullptr && rp->rcb_socket == so)
			continue;
		bool deliver = false;
		switch (target) {
		case KEY_SENDUP_ALL:
			deliver = true;
			break;
		case KEY_SENDUP_REGISTERED:
			if (kp->kp_registered) {
				// Tests what is already queued, not the new message, so a buffer holding exactly
				// the limit still takes one more.
				if (rp->rcb_socket->so_rcv.sb_cc <= (u_long)key_registered_sb_max)
					deliver = true;
				else
					printf("keysock: registered sendup dropped, sb_cc %ld max %d\n",
					    (long)rp->rcb_socket->so_rcv.sb_cc, key_registered_sb_max);
			}
			break;
		default:
			break;
		}
		pfkeystat_inc(PFKEY_STAT_IN_MSGTARGET + target);
		if (!deliver)
			continue;
		struct mbuf *n = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
		if (n == nullptr) {
			// Ends the whole delivery: sockets earlier in the list have their copies, later ones
			// and the requester get nothing.
			m_freem(m);
			pfkeystat_inc(PFKEY_STAT_IN_NOMEM);
			return ENOBUFS;
		}
		// A full listener misses this one message, counted in
		// key_sendup0; the others still get theirs.
		(void)key_sendup0(rp, n, false, false);
	}

	if (so != nullptr) {
		struct rawcb *own = (struct rawcb *)so->so_pcb;
		// The socket has already been detached, so the reply is dropped and counts as success.
		if (own == nullptr) {
			m_freem(m);
			return 0;
		}
		return key_sendup0(own, m, false, target == KEY_SENDUP_REGISTERED);
	}
	m_freem(m);
	return 0;
}

int
key_sendup(struct socket *so, const struct sadb_msg *msg, u_int len, int target)
{
	if (so == nullptr || msg == nullptr)
		panic("key_sendup: NULL pointer was passed");
	KEYDEBUG(KEYDEBUG_KEY_DUMP, printf("key_sendup: \n"); kdebug_sadb(msg));

	struct mbuf *m = key_alloc_mbuf((int)len);
	if (m == nullptr) {
		// key_sendup_mbuf would have counted the message, but it is not reached here.
		pfkeystat_inc(PFKEY_STAT_IN_TOTAL);
		pfkeystat_add(PFKEY_STAT_IN_BYTES, len);
		pfkeystat_inc(PFKEY_STAT_IN_NOMEM);
		return ENOBUFS;
	}
	m_copyback(m, 0, (int)len, msg);
	return key_sendup_mbuf(so, m, target);
}

// Takes over a list of packets linked by m_nextpkt and queues them together. On failure the
// packets are freed one by one, since m_freem releases a single packet, and the link is read
// before its packet goes.
int
key_sendup_chain(struct socket *so, struct mbuf *chain)
{
	struct rawcb *rp = (struct rawcb *)so->so_pcb;
	if (rp == nullptr || sbappendaddrchain(&so->so_rcv, &key_src, chain) == 0) {
		pfkeystat_inc(PFKEY_STAT_IN_NOMEM);
		while (chain != nullptr) {
			struct mbuf *next = chain->m_nextpkt;
			chain->m_nextpkt = nullptr;
			m_freem(chain);
			chain = next;
		}
		return ENOBUFS;
	}
	sorwakeup(so);
	return 0;
}

int
key_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct lwp *l)
{
	struct keycb *kp = (struct keycb *)so->so_pcb;
	int error = 0;
	const int s = splsoftnet();
	switch (req) {
	case USRREQ_ATTACH: {
		kp = (struct keycb *)kmem_zalloc(sizeof(*kp), KM_SLEEP);
		// raw_attach works on the block it finds in so_pcb, so this has to be set first. A failed
		// attach clears it again before freeing, so no stale pointer remains.
		so->so_pcb = kp;
		sosetlock(so);
		if (l == nullptr)
			error = EACCES;
		else
			error = raw_attach(so, (int)(intptr_t)nam);
		if (error) {
			pfkeystat_inc(PFKEY_STAT_SOCKERR);
			so->so_pcb = nullptr;
			kmem_free(kp, sizeof(*kp));
			break;
		}
		kp->kp_promisc = 0;
		kp->kp_registered = 0;
		kp->kp_raw.rcb_laddr = &key_src;
		kp->kp_raw.rcb_faddr = &key_src;
		soisconnected(so);
		so->so_options |= SO_USELOOPBACK;
		break;
	}
	case USRREQ_DETACH:
		if (kp == nullptr) {
			error = EINVAL;
			break;
		}
		// Registrations hold a socket pointer, so they go before the socket does.
		key_freereg(so);
		// The raw layer frees only a block of its own size.
		raw_unlink(&kp->kp_raw);
		so->so_pcb = nullptr;
		sofree(so);
		kmem_free(kp, sizeof(*kp));
		// sofree releases the socket's lock, and the caller expects to find it held on return.
		mutex_enter(softnet_lock);
		break;
	case USRREQ_DISCONNECT:
		// Never through the raw layer: its detach frees a smaller block.
		soisdisconnected(so);
		break;
	default:
		error = raw_usrreq(so, req, m, nam, control, l);
		break;
	}
	splx(s);
	return error;
}

namespace {
const struct protosw keysw[] = {
    {SOCK_RAW, &keydomain, PF_KEY_V2, PR_ATOMIC | PR_ADDR, nullptr, key_output, raw_ctlinput,
	nullptr, key_usrreq, raw_init, nullptr, nullptr, nullptr},
};
} // namespace

// keysw + 1 marks the end of the one-entry switch table, so it must change if an entry is added.
struct domain keydomain = {AF_KEY, "key", key_init, nullptr, nullptr, keysw, keysw + 1, nullptr,
    0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {nullptr, nullptr},
    {nullptr}, {}, 0, 0, {nullptr}};
DOMAIN_DEFINE(keydomain);
