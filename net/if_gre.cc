// GRE tunnel interfaces over sockets: the "gre" cloner, the unit's thread
// that holds the socket's descriptor, output through a lock-free queue to
// the sending soft interrupt, the receive upcall, and the tunnel requests.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/kthread.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/intr.h"
#include "sys/sched.h"
#include "net/if.h"
#include "net/if_gre.h"
#include "net/if_dl.h"
#include "net/if_loop.h"
#include "net/bpf.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "sys/device.h"

// Leaves the outer header to a kernel socket. gre_output adds the GRE header, queues the packet in
// sc_snd and schedules greintr, which passes it to the socket with gre_sosend; the socket's
// upcall, gre_receive, takes one record, strips the header and queues the inner packet for IP. The
// configuration lives in sc_soparm: gre_ioctl edits a copy, gre_apply finds or creates the socket
// for it and gre_reconf installs the result. The descriptor is held by a kernel thread that
// gre_fp_send drives with messages.
int ip_gre_ttl = ip_gre_ttl_default;

namespace {

int gre_clone_create(struct if_clone *, int);
int gre_clone_destroy(struct ifnet *);
struct if_clone gre_cloner = IF_CLONE_INITIALIZER("gre", gre_clone_create, gre_clone_destroy);

// No real socket type has this value; in sp_type it means that gre_sosetsock accepts a socket of
// any type.
constexpr int SOCK_ANY = 0;

// The wildcard address of a family, or null for a family without one.
const struct sockaddr *
gre_any(int family)
{
	if (family != AF_INET && family != AF_INET6)
		return nullptr;
	return sockaddr_any_by_family(family);
}

bool
gre_is_wildcard(const struct sockaddr *sa)
{
	const struct sockaddr *any = gre_any(sa->sa_family);
	if (any == nullptr)
		return true;
	socklen_t alen, len;
	const void *aa = sockaddr_const_addr(any, &alen);
	const void *a = sockaddr_const_addr(sa, &len);
	return len != alen || memcmp(a, aa, alen) == 0;
}

bool
gre_is_nullconf(const struct gre_soparm *sp)
{
	return gre_is_wildcard(&sp->sp_src.sa) || gre_is_wildcard(&sp->sp_dst.sa);
}

// Clears the whole 128-byte slot so that nothing of a longer former address remains. The family
// comes by value because callers read it from the very address that is cleared here. A family
// without a wildcard leaves the slot all zero, sa_len included.
void
gre_set_wildcard(struct sockaddr *sa, int family)
{
	const struct sockaddr *any = gre_any(family);
	memset(sa, 0, 128);
	if (any != nullptr)
		memcpy(sa, any, any->sa_len);
}

// Drops the socket pointer from the parameters without closing anything. The addresses are reset
// only when sp_bysock says they came from a program's socket; addresses set by request survive.
void
gre_forget_socket(struct gre_soparm *sp)
{
	sp->sp_so = nullptr;
	if (!sp->sp_bysock)
		return;
	gre_set_wildcard(&sp->sp_src.sa, sp->sp_src.sa.sa_family);
	gre_set_wildcard(&sp->sp_dst.sa, sp->sp_dst.sa.sa_family);
	sp->sp_bysock = false;
}

void
gre_forget_all(struct gre_soparm *sp)
{
	sp->sp_so = nullptr;
	gre_set_wildcard(&sp->sp_src.sa, sp->sp_src.sa.sa_family);
	gre_set_wildcard(&sp->sp_dst.sa, sp->sp_dst.sa.sa_family);
	sp->sp_bysock = false;
}

// fd_close takes the reference fd_getfile gave.
void
gre_fd_close(int fd)
{
	if (fd_getfile((unsigned)fd) != nullptr)
		(void)fd_close((unsigned)fd);
}

// One message to the tunnel's thread at a time; false when it answered failed.
bool
gre_fp_send(struct gre_softc *sc, enum gre_msg msg, struct file *fp)
{
	mutex_enter(&sc->sc_mtx);
	// sc_msg is a mailbox with one place, free when it reads GRE_M_NONE. The thread and the
	// senders sleep on the same condition variable, hence the broadcasts and the loops that test
	// again after waking.
	while (sc->sc_msg != GRE_M_NONE) {
		sc->sc_fp_waiters++;
		cv_wait(&sc->sc_fp_condvar, &sc->sc_mtx);
		sc->sc_fp_waiters--;
	}
	sc->sc_msg = msg;
	sc->sc_fp = fp;
	cv_broadcast(&sc->sc_fp_condvar);
	// A stop is not waited for here, as the value just stored ends the loop at once;
	// gre_clone_destroy waits for sc_lwp instead.
	while (sc->sc_msg != GRE_M_OK && sc->sc_msg != GRE_M_ERR && sc->sc_msg != GRE_M_STOP) {
		sc->sc_fp_waiters++;
		cv_wait(&sc->sc_fp_condvar, &sc->sc_mtx);
		sc->sc_fp_waiters--;
	}
	const bool ok = sc->sc_msg != GRE_M_ERR;
	// A stop stays in the mailbox so that a thread that has not run yet still finds it. It must be
	// the last message, because a later sender would wait for GRE_M_NONE forever.
	if (sc->sc_msg != GRE_M_STOP)
		sc->sc_msg = GRE_M_NONE;
	sc->sc_fp = nullptr;
	cv_broadcast(&sc->sc_fp_condvar);
	mutex_exit(&sc->sc_mtx);
	return ok;
}

// A descriptor number has meaning only in the table of the process that owns it, so sc_fd is
// opened and closed here, whichever process made the request. With no message, or with an answer
// the sender has not collected yet, the thread sleeps in the default case.
void
gre_fp_recvloop(void *arg)
{
	struct gre_softc *sc = (struct gre_softc *)arg;

	mutex_enter(&sc->sc_mtx);
	for (;;) {
		switch (sc->sc_msg) {
		case GRE_M_STOP:
			// The unit is freed once this is seen; nothing of it is
			// touched after the mutex.
			sc->sc_lwp = nullptr;
			cv_broadcast(&sc->sc_fp_condvar);
			mutex_exit(&sc->sc_mtx);
			kthread_exit(0);
		case GRE_M_SETFP: {
			struct file *fp = sc->sc_fp;
			// The mutex is not held across fd_dup, which may sleep. sc_msg still reads GRE_M_SETFP
			// meanwhile, so no other sender gets in, and gre_sosetsock keeps its reference to fp
			// until the answer.
			mutex_exit(&sc->sc_mtx);
			int fd = -1;
			const int error = fd_dup(fp, 0, &fd, false);
			mutex_enter(&sc->sc_mtx);
			if (error != 0)
				sc->sc_msg = GRE_M_ERR;
			else {
				if (sc->sc_fd != -1) {
					mutex_exit(&sc->sc_mtx);
					gre_fd_close(sc->sc_fd);
					mutex_enter(&sc->sc_mtx);
				}
				sc->sc_fd = fd;
				sc->sc_msg = GRE_M_OK;
			}
			cv_broadcast(&sc->sc_fp_condvar);
			break;
		}
		case GRE_M_DELFP: {
			const int fd = sc->sc_fd;
			// Cleared under the mutex before the close; with no descriptor held the message still
			// succeeds.
			sc->sc_fd = -1;
			if (fd != -1) {
				mutex_exit(&sc->sc_mtx);
				gre_fd_close(fd);
				mutex_enter(&sc->sc_mtx);
			}
			sc->sc_msg = GRE_M_OK;
			cv_broadcast(&sc->sc_fp_condvar);
			break;
		}
		default:
			sc->sc_waiters++;
			cv_wait(&sc->sc_fp_condvar, &sc->sc_mtx);
			sc->sc_waiters--;
			break;
		}
	}
}

void
gre_upcall_remove(struct socket *so)
{
	solock(so);
	so->so_upcallarg = nullptr;
	so->so_upcall = nullptr;
	so->so_rcv.sb_flags &= ~SB_UPCALL;
	sounlock(so);
}

void
gre_sodestroy(struct gre_softc *sc)
{
	struct socket *so = sc->sc_soparm.sp_so;
	if (so == nullptr)
		return;
	gre_upcall_remove(so);
	(void)gre_fp_send(sc, GRE_M_DELFP, nullptr);
	sc->sc_soparm.sp_so = nullptr;
}

void
gre_purge_queue(struct gre_softc *sc)
{
	struct mbuf *m;
	while ((m = (struct mbuf *)pcq_get(sc->sc_snd)) != nullptr)
		m_freem(m);
}

void
gre_reconf(struct gre_softc *sc, const struct gre_soparm *newsp)
{
	struct ifnet *ifp = &sc->sc_if;

	gre_sodestroy(sc);
	if (newsp != nullptr)
		sc->sc_soparm = *newsp;
	struct socket *so = sc->sc_soparm.sp_so;
	// Without a socket the queued packets have nowhere to go, so they are freed, and clearing
	// IFF_RUNNING makes gre_output refuse new ones.
	if (so == nullptr) {
		gre_purge_queue(sc);
		ifp->if_flags &= ~IFF_RUNNING;
		return;
	}
	solock(so);
	// From here arriving data calls gre_receive with sc as its argument. The three fields change
	// together under the socket lock, so the flag is not seen without its routine.
	so->so_upcallarg = sc;
	so->so_upcall = gre_receive;
	so->so_rcv.sb_flags |= SB_UPCALL;
	sounlock(so);
	if (ifp->if_flags & IFF_UP) {
		ifp->if_flags |= IFF_RUNNING;
		return;
	}
	gre_sodestroy(sc);
	gre_purge_queue(sc);
	ifp->if_flags &= ~IFF_RUNNING;
}

int
gre_sockaddr_of(struct socket *so, int req, struct sockaddr *out)
{
	// The protocol writes the address into this mbuf. The copy is capped at the 128-byte slot and
	// the rest of the slot is zeroed; on an error out is left untouched.
	struct mbuf *nam = m_get(M_DONTWAIT, MT_SONAME);
	if (nam == nullptr)
		return ENOBUFS;
	solock(so);
	int error = (*so->so_proto->pr_usrreq)(so, req, nullptr, nam, nullptr, curlwp);
	sounlock(so);
	if (error == 0) {
		const struct sockaddr *sa = mtod(nam, const struct sockaddr *);
		const size_t len = MIN((size_t)sa->sa_len, (size_t)128);
		memset(out, 0, 128);
		memcpy(out, sa, len);
	}
	m_freem(nam);
	return error;
}

// Takes the socket at descriptor fd into the copy sp and gives it to the
// unit's thread.
int
gre_sosetsock(struct gre_softc *sc, struct gre_soparm *sp, int fd)
{
	struct file *fp = fd_getfile((unsigned)fd);
	if (fp == nullptr)
		return EBADF;
	int error = 0;
	struct socket *so = nullptr;
	if (fp->f_type != DTYPE_SOCKET) {
		error = ENOTSOCK;
		goto out;
	}
	so = (struct socket *)fp->f_data;
	// One record must be one GRE packet, so PR_ATOMIC demands a protocol that keeps message
	// boundaries; TCP fails here. A wanted type of SOCK_ANY or protocol of 0 accepts what comes,
	// as does a socket whose own protocol is 0.
	if ((so->so_proto->pr_flags & PR_ATOMIC) == 0 ||
	    (sp->sp_type != SOCK_ANY && so->so_type != sp->sp_type) ||
	    (sp->sp_proto != 0 && so->so_proto->pr_protocol != 0 &&
		so->so_proto->pr_protocol != sp->sp_proto)) {
		error = EINVAL;
		goto out;
	}
	// The addresses are read back from the socket, so sp holds what it is really bound and
	// connected to, such as a port chosen at bind time.
	if ((error = gre_sockaddr_of(so, USRREQ_SOCKADDR, &sp->sp_src.sa)) != 0 ||
	    (error = gre_sockaddr_of(so, USRREQ_PEERADDR, &sp->sp_dst.sa)) != 0)
		goto out;
	if (!gre_fp_send(sc, GRE_M_SETFP, fp)) {
		error = EBUSY;
		goto out;
	}
	sp->sp_so = so;
out:
	fd_putfile((unsigned)fd);
	return error;
}

int
gre_socreate(struct gre_softc *sc, struct gre_soparm *sp)
{
	struct lwp *l = curlwp;
	struct socket *so;
	int fd;
	const int af = sp->sp_src.sa.sa_family;
	int error = fsocreate(af, &so, sp->sp_type, sp->sp_proto, l, &fd);
	if (error != 0)
		return error;
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	memcpy(mtod(nam, void *), &sp->sp_src, sp->sp_src.sa.sa_len);
	nam->m_len = sp->sp_src.sa.sa_len;
	error = sobind(so, nam, l);
	if (error == 0) {
		memcpy(mtod(nam, void *), &sp->sp_dst, sp->sp_dst.sa.sa_len);
		nam->m_len = sp->sp_dst.sa.sa_len;
		solock(so);
		error = soconnect(so, nam, l);
		sounlock(so);
	}
	m_freem(nam);
	const int one = 1;
	// The hop limit is copied into the socket when it is made; a later change of ip_gre_ttl
	// reaches only sockets created after it.
	if (error == 0) {
		if (af == AF_INET)
			error = so_setsockopt(l, so, IPPROTO_IP, IP_TTL, &ip_gre_ttl, sizeof(ip_gre_ttl));
		else
			error = so_setsockopt(l, so, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ip_gre_ttl,
			    sizeof(ip_gre_ttl));
	}
	if (error == 0) {
		// Raw sockets then build and strip the outer header; others take
		// the option and ignore it, or refuse it as unknown.
		error = so_setsockopt(l, so, SOL_SOCKET, SO_NOHEADER, &one, sizeof(one));
		if (error == ENOPROTOOPT && sp->sp_type != SOCK_RAW)
			error = 0;
	}
	if (error == 0)
		error = gre_sosetsock(sc, sp, fd);
	// The thread holds its own descriptor now; the caller's goes.
	gre_fd_close(fd);
	return error;
}

// Applies the copy sp with the interface flags as they are now.
int
gre_apply(struct gre_softc *sc, struct gre_soparm *sp, int fd)
{
	struct ifnet *ifp = &sc->sc_if;

	// Down, a null configuration, or a kind that only a program's socket
	// serves: no socket.
	if ((ifp->if_flags & IFF_UP) == 0 || (fd < 0 && (gre_is_nullconf(sp) || sp->sp_proto == 0))) {
		ifp->if_flags &= ~IFF_RUNNING;
		sp->sp_so = nullptr;
		gre_reconf(sc, sp);
		return 0;
	}
	int error = fd >= 0 ? gre_sosetsock(sc, sp, fd) : gre_socreate(sc, sp);
	if (error != 0) {
		// The unit stops running, but sc_soparm keeps its former addresses and kind, because the
		// copy sp is not written back on this path.
		ifp->if_flags &= ~IFF_RUNNING;
		return error;
	}
	ifp->if_flags &= ~IFF_RUNNING;
	gre_reconf(sc, sp);
	return 0;
}

int
gre_set_addr(struct gre_soparm *sp, struct sockaddr *dst, const struct sockaddr *src)
{
	// sa_len must cover at least the length and family bytes and must fit the 128-byte slot. The
	// slot is cleared first so that a short address leaves no remains of a longer one.
	if (gre_any(src->sa_family) == nullptr || src->sa_len > 128 || src->sa_len < 2)
		return EINVAL;
	memset(dst, 0, 128);
	memcpy(dst, src, src->sa_len);
	(void)sp;
	return 0;
}

int
gre_getflags_kind(int flags, int *type, int *proto)
{
	// IFF_LINK0 alone means raw GRE, both flags mean GRE over UDP, and IFF_LINK2 alone takes
	// whatever socket a program brings. With neither flag the answer is EINVAL; new units start
	// with IFF_LINK0 set.
	switch (flags & (IFF_LINK0 | IFF_LINK2)) {
	case IFF_LINK0:
		*type = SOCK_RAW;
		*proto = IPPROTO_GRE;
		return 0;
	case IFF_LINK0 | IFF_LINK2:
		*type = SOCK_DGRAM;
		*proto = IPPROTO_UDP;
		return 0;
	case IFF_LINK2:
		*type = SOCK_ANY;
		*proto = 0;
		return 0;
	default:
		return EINVAL;
	}
}

int
gre_clone_create(struct if_clone *ifc, int unit)
{
	const int family = gre_any(AF_INET) != nullptr ? AF_INET :
	    gre_any(AF_INET6) != nullptr ? AF_INET6 : AF_UNSPEC;
	if (family == AF_UNSPEC)
		return -1;
	struct gre_softc *sc = (struct gre_softc *)malloc(sizeof(*sc), M_DEVBUF, M_WAITOK | M_ZERO);
	struct ifnet *ifp = &sc->sc_if;
	mutex_init(&sc->sc_mtx, MUTEX_DRIVER, IPL_SOFTNET);
	cv_init(&sc->sc_condvar, "gre wait");
	cv_init(&sc->sc_fp_condvar, "gre fp");
	if_initname(ifp, ifc->ifc_name, unit);
	ifp->if_softc = sc;
	ifp->if_type = IFT_GRE;
	ifp->if_addrlen = 0;
	ifp->if_hdrlen = sizeof(struct gre_h) + 20;
	ifp->if_dlt = 0;
	ifp->if_mtu = GREMTU;
	ifp->if_flags = IFF_POINTOPOINT | IFF_MULTICAST | IFF_LINK0;
	ifp->if_output = gre_output;
	ifp->if_ioctl = gre_ioctl;
	gre_set_wildcard(&sc->sc_soparm.sp_src.sa, family);
	gre_set_wildcard(&sc->sc_soparm.sp_dst.sa, family);
	sc->sc_soparm.sp_proto = IPPROTO_GRE;
	sc->sc_soparm.sp_type = SOCK_RAW;
	// Must be set before the thread starts: the memory is zeroed, and 0 would be a valid
	// descriptor. The thread can start before the soft interrupt and the queue exist because it
	// touches only the message fields, sc_lwp and sc_fd.
	sc->sc_fd = -1;
	if (kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, gre_fp_recvloop, sc, &sc->sc_lwp,
		"%s", ifp->if_xname) != 0) {
		cv_destroy(&sc->sc_fp_condvar);
		cv_destroy(&sc->sc_condvar);
		mutex_destroy(&sc->sc_mtx);
		free(sc, M_DEVBUF);
		return -1;
	}
	evcnt_attach_dynamic(&sc->sc_recv_ev, EVCNT_TYPE_MISC, nullptr, ifp->if_xname, "recv");
	evcnt_attach_dynamic(&sc->sc_block_ev, EVCNT_TYPE_MISC, &sc->sc_recv_ev, ifp->if_xname,
	    "would block");
	evcnt_attach_dynamic(&sc->sc_error_ev, EVCNT_TYPE_MISC, &sc->sc_recv_ev, ifp->if_xname,
	    "error");
	evcnt_attach_dynamic(&sc->sc_pullup_ev, EVCNT_TYPE_MISC, &sc->sc_recv_ev, ifp->if_xname,
	    "pullup failed");
	evcnt_attach_dynamic(&sc->sc_unsupp_ev, EVCNT_TYPE_MISC, &sc->sc_recv_ev, ifp->if_xname,
	    "unsupported");
	evcnt_attach_dynamic(&sc->sc_send_ev, EVCNT_TYPE_MISC, nullptr, ifp->if_xname, "send");
	evcnt_attach_dynamic(&sc->sc_oflow_ev, EVCNT_TYPE_MISC, &sc->sc_send_ev, ifp->if_xname,
	    "overflow");
	// The ring keeps one slot empty to tell full from empty.
	// Established for the unit's life: a handler taken away while it is
	// scheduled would be run without its routine.
	sc->sc_si = softint_establish(SOFTINT_NET, greintr, sc);
	sc->sc_snd = pcq_create(GRE_QUEUE + 1, KM_SLEEP);
	if_attach(ifp);
	if_alloc_sadl(ifp);
	bpf_attach(ifp, 0, sizeof(uint32_t), (struct bpf_if **)&ifp->if_bpf);
	return 0;
}

int
gre_clone_destroy(struct ifnet *ifp)
{
	struct gre_softc *sc = (struct gre_softc *)ifp->if_softc;

	bpf_detach(ifp);
	const int s = splnet();
	if_detach(ifp);
	// With no new parameters this closes the socket, empties the queue and clears IFF_RUNNING. It
	// has to come before the stop message, because closing needs the thread to answer.
	gre_reconf(sc, nullptr);
	(void)gre_fp_send(sc, GRE_M_STOP, nullptr);
	// Until the thread has seen the stop, even one that never ran yet.
	mutex_enter(&sc->sc_mtx);
	// Waiting senders are counted as well, since one still asleep on the condition variable would
	// wake up in freed memory.
	while (sc->sc_lwp != nullptr || sc->sc_fp_waiters > 0) {
		cv_broadcast(&sc->sc_fp_condvar);
		cv_wait(&sc->sc_fp_condvar, &sc->sc_mtx);
	}
	mutex_exit(&sc->sc_mtx);
	splx(s);
	if (sc->sc_si != nullptr)
		softint_disestablish(sc->sc_si);
	cv_destroy(&sc->sc_condvar);
	cv_destroy(&sc->sc_fp_condvar);
	mutex_destroy(&sc->sc_mtx);
	// Emptied after the soft interrupt is gone, so greintr no longer draws from the ring that is
	// destroyed next.
	gre_purge_queue(sc);
	pcq_destroy(sc->sc_snd);
	evcnt_detach(&sc->sc_recv_ev);
	evcnt_detach(&sc->sc_block_ev);
	evcnt_detach(&sc->sc_error_ev);
	evcnt_detach(&sc->sc_pullup_ev);
	evcnt_detach(&sc->sc_unsupp_ev);
	evcnt_detach(&sc->sc_send_ev);
	evcnt_detach(&sc->sc_oflow_ev);
	free(sc, M_DEVBUF);
	return 0;
}

// One record off the socket's receive buffer without waiting: its data
// part whole, the address and control parts dropped. Called with the
// socket locked.
int
gre_take_record(struct socket *so, struct mbuf **mp)
{
	struct sockbuf *sb = &so->so_rcv;
	*mp = nullptr;
	// A pending socket error is reported once and cleared, so the next call can get to the data.
	if (so->so_error != 0) {
		const int error = so->so_error;
		so->so_error = 0;
		return error;
	}
	if ((so->so_state & SS_ISCONFIRMING) != 0)
		(*so->so_proto->pr_usrreq)(so, USRREQ_RCVD, nullptr, nullptr, nullptr, curlwp);
	if ((so->so_proto->pr_flags & PR_CONNREQUIRED) &&
	    (so->so_state & (SS_ISCONNECTED | SS_ISCONFIRMING)) == 0)
		return ENOTCONN;
	if (sb->sb_flags & SB_LOCK)
		return EWOULDBLOCK;
	struct mbuf *rec = sb->sb_mb;
	if (rec == nullptr)
		return EWOULDBLOCK;
	// The record is unlinked by hand: the next one becomes the head, and when there is none both
	// tail pointers are cleared, so that a later append does not follow them into mbufs already
	// taken.
	sb->sb_mb = rec->m_nextpkt;
	if (sb->sb_mb == nullptr) {
		sb->sb_mbtail = nullptr;
		sb->sb_lastrecord = nullptr;
	}
	rec->m_nextpkt = nullptr;
	struct mbuf *data = nullptr;
	while (rec != nullptr) {
		struct mbuf *next = rec->m_next;
		sbfree(sb, rec);
		if (rec->m_type == MT_SONAME || rec->m_type == MT_CONTROL) {
			rec->m_next = nullptr;
			m_free(rec);
			rec = next;
			continue;
		}
		// The rest of the chain is the data part.
		data = rec;
		for (struct mbuf *d = next; d != nullptr; d = d->m_next)
			sbfree(sb, d);
		break;
	}
	if (data == nullptr)
		return 0;
	// The caller needs a packet header for the length and the receiving interface. Data without
	// one gets an empty mbuf in front, whose m_len of 0 makes gre_receive pull the GRE header up
	// into it.
	if ((data->m_flags & M_PKTHDR) == 0) {
		struct mbuf *h = m_gethdr(M_DONTWAIT, MT_DATA);
		if (h == nullptr) {
			m_freem(data);
			return ENOMEM;
		}
		h->m_next = data;
		h->m_len = 0;
		int len = 0;
		for (struct mbuf *d = data; d != nullptr; d = d->m_next)
			len += d->m_len;
		h->m_pkthdr.len = len;
		data = h;
	} else {
		int len = 0;
		for (struct mbuf *d = data; d != nullptr; d = d->m_next)
			len += d->m_len;
		data->m_pkthdr.len = len;
	}
	*mp = data;
	return 0;
}

// The base header is 4 bytes and each flagged field adds 4, so a packet with GRE_KP and GRE_SP set
// has 4 + 4 + 4 = 12 bytes to strip.
int
gre_hlen(uint16_t flags)
{
	int hlen = (int)sizeof(struct gre_h);
	if (flags & GRE_CP)
		hlen += 4;
	if (flags & GRE_KP)
		hlen += 4;
	if (flags & GRE_SP)
		hlen += 4;
	return hlen;
}

// Hands one packet to the socket without sleeping; false when dropped.
bool
gre_sosend(struct socket *so, struct mbuf *m)
{
	solock(so);
	// m is used up on every path: freed at each refusal here, or given to the protocol with
	// USRREQ_SEND.
	if (sblock(&so->so_snd, 1) != 0) {
		sounlock(so);
		m_freem(m);
		return false;
	}
	int error = 0;
	// A full send buffer means a drop, not a wait: with 1000 bytes free, a packet of 1404 is
	// refused. The error values are not passed on; the caller learns only that the packet was
	// dropped.
	if (so->so_state & SS_CANTSENDMORE)
		error = EPIPE;
	else if (so->so_error != 0) {
		so->so_error = 0;
		error = EIO;
	} else if ((so->so_state & SS_ISCONNECTED) == 0 &&
	    !((so->so_proto->pr_flags & PR_CONNREQUIRED) && (so->so_state & SS_ISCONFIRMING)))
		error = ENOTCONN;
	else if ((u_long)m->m_pkthdr.len > so->so_snd.sb_hiwat ||
	    (long)m->m_pkthdr.len > sbspace(&so->so_snd))
		error = EMSGSIZE;
	if (error != 0) {
		sbunlock(&so->so_snd);
		sounlock(so);
		m_freem(m);
		return false;
	}
	error = (*so->so_proto->pr_usrreq)(so, USRREQ_SEND, m, nullptr, nullptr, curlwp);
	sbunlock(&so->so_snd);
	sounlock(so);
	return error == 0;
}

} // namespace

void
greattach(int)
{
	if_clone_attach(&gre_cloner);
}

int
gre_output(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *)
{
	struct gre_softc *sc = (struct gre_softc *)ifp->if_softc;

	if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) {
		m_freem(m);
		return ENETDOWN;
	}
	// Tapped before the GRE header goes on, so listeners see the inner packet.
	if (ifp->if_bpf != nullptr)
		bpf_mtap_af((struct bpf_if *)ifp->if_bpf, dst->sa_family, m);
	m->m_flags &= ~(M_BCAST | M_MCAST);
	uint16_t ptype;
	switch (dst->sa_family) {
	case AF_INET:
		ptype = GRE_ETHERTYPE_IP;
		break;
	case AF_INET6:
		ptype = GRE_ETHERTYPE_IPV6;
		break;
	default:
		IF_DROP(&ifp->if_snd);
		m_freem(m);
		return EAFNOSUPPORT;
	}
	// Free space in front of the data is used when there is enough of it; otherwise m_prepend puts
	// a new mbuf there. Either way the header is contiguous and the packet length grows by 4, say
	// from 1400 to 1404.
	if (M_LEADINGSPACE(m) >= (int)sizeof(struct gre_h)) {
		m->m_data = (char *)m->m_data - sizeof(struct gre_h);
		m->m_len += (int)sizeof(struct gre_h);
		m->m_pkthdr.len += (int)sizeof(struct gre_h);
	} else {
		m = m_prepend(m, sizeof(struct gre_h), M_DONTWAIT);
		if (m == nullptr) {
			IF_DROP(&ifp->if_snd);
			return ENOBUFS;
		}
		m->m_len = (int)sizeof(struct gre_h);
		m->m_pkthdr.len += (int)sizeof(struct gre_h);
	}
	struct gre_h *gh = mtod(m, struct gre_h *);
	gh->flags = 0;
	gh->ptype = htons(ptype);
	ifp->if_opackets++;
	ifp->if_obytes += (uint64_t)m->m_pkthdr.len;
	// Checksum requests left in the packet header describe the inner packet, not the one that now
	// starts with a GRE header.
	m->m_pkthdr.csum_flags = 0;
	m->m_pkthdr.csum_data = 0;
	// When the ring is full the put fails and m still belongs to this function, which must free
	// it.
	if (!pcq_put(sc->sc_snd, m)) {
		sc->sc_oflow_ev.ev_count++;
		sc->sc_snd_drops++;
		m_freem(m);
		return ENOBUFS;
	}
	softint_schedule(sc->sc_si);
	return 0;
}

void
greintr(void *arg)
{
	struct gre_softc *sc = (struct gre_softc *)arg;
	// Read once for the whole run. Without a socket the queue is still emptied, and its packets
	// are freed. The send event counts runs of this handler, not packets.
	struct socket *so = sc->sc_soparm.sp_so;
	struct mbuf *m;

	sc->sc_send_ev.ev_count++;
	while ((m = (struct mbuf *)pcq_get(sc->sc_snd)) != nullptr) {
		if (so == nullptr) {
			m_freem(m);
			continue;
		}
		(void)gre_sosend(so, m);
	}
	struct lwp *l = curlwp;
	if (l != nullptr && l->l_proc != nullptr && l->l_proc->p_stats != nullptr)
		l->l_proc->p_stats->p_ru.ru_msgsnd++;
}

void
gre_receive(struct socket *so, void *arg, int, int)
{
	struct gre_softc *sc = (struct gre_softc *)arg;
	struct ifnet *ifp = &sc->sc_if;

	if (sc == nullptr)
		return;
	sc->sc_recv_ev.ev_count++;
	struct mbuf *m;
	const int error = gre_take_record(so, &m);
	if (error == EWOULDBLOCK) {
		sc->sc_block_ev.ev_count++;
		return;
	}
	if (error == ENOMEM)
		return;
	// A null m without an error is a record that held only address or control parts.
	if (error != 0 || m == nullptr) {
		sc->sc_error_ev.ev_count++;
		return;
	}
	if (m->m_len < (int)sizeof(struct gre_h) &&
	    (m = m_pullup(m, sizeof(struct gre_h))) == nullptr) {
		sc->sc_pullup_ev.ev_count++;
		return;
	}
	const struct gre_h *gh = mtod(m, const struct gre_h *);
	// Both fields are copied out because gh points into bytes that m_adj removes further down.
	const uint16_t flags = ntohs(gh->flags);
	const uint16_t ptype = ntohs(gh->ptype);
	ifp->if_ipackets++;
	ifp->if_ibytes += (uint64_t)m->m_pkthdr.len;
	const int hlen = gre_hlen(flags);
	struct ifqueue *ifq = nullptr;
	int isr = 0, af = 0;
	// The routing field has no fixed length, so gre_hlen cannot size it and the packet is refused.
	if (flags & GRE_RP)
		ifp->if_ierrors++;
	else if (ptype == GRE_ETHERTYPE_IP) {
		ifq = &ipintrq;
		isr = NETISR_IP;
		af = AF_INET;
	} else if (ptype == GRE_ETHERTYPE_IPV6) {
		ifq = &ip6intrq;
		isr = NETISR_IPV6;
		af = AF_INET6;
	} else
		ifp->if_noproto++;
	if (ifq == nullptr) {
		sc->sc_unsupp_ev.ev_count++;
		m_freem(m);
		return;
	}
	// The flags may announce more header than has arrived: a 10-byte packet with GRE_KP and GRE_SP
	// set needs 12 and is dropped.
	if (m->m_pkthdr.len < hlen) {
		ifp->if_ierrors++;
		m_freem(m);
		return;
	}
	// From here m is the inner packet: 60 bytes with only GRE_KP set lose 8 and leave 52.
	m_adj(m, hlen);
	if (ifp->if_bpf != nullptr)
		bpf_mtap_af((struct bpf_if *)ifp->if_bpf, (uint32_t)af, m);
	m->m_pkthdr.rcvif = ifp;
	const int s = splnet();
	if (IF_QFULL(ifq)) {
		IF_DROP(ifq);
		m_freem(m);
	} else
		IF_ENQUEUE(ifq, m);
	splx(s);
	schednetisr(isr);
}

int
gre_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct gre_softc *sc = (struct gre_softc *)ifp->if_softc;
	struct ifreq *ifr = (struct ifreq *)data;
	struct if_laddrreq *lifr = (struct if_laddrreq *)data;
	// Requests edit this copy, so sc_soparm keeps its addresses and kind when one of them fails.
	// The socket pointer is cleared because gre_apply fills in the socket for the new
	// configuration.
	struct gre_soparm sp = sc->sc_soparm;
	sp.sp_so = nullptr;
	int error = 0;

	switch (cmd) {
	case GRESADDRS:
	case GRESADDRD:
	case GRESPROTO:
	case GRESSOCK:
	case GREDSOCK:
		error = kauth_authorize_network(kauth_cred_get(), KAUTH_NETWORK_INTERFACE,
		    KAUTH_REQ_NETWORK_INTERFACE_SETPRIV, ifp, (void *)cmd, nullptr);
		if (error != 0)
			return error;
		break;
	default:
		break;
	}

	const int s = splnet();
	switch (cmd) {
	case GRESADDRS:
	case GRESADDRD: {
		gre_forget_socket(&sp);
		struct sockaddr *to = cmd == GRESADDRS ? &sp.sp_src.sa : &sp.sp_dst.sa;
		if ((error = gre_set_addr(&sp, to, &ifr->ifr_addr)) == 0)
			error = gre_apply(sc, &sp, -1);
		break;
	}
	case GREGADDRS:
	case GREGADDRD: {
		const struct sockaddr *from = cmd == GREGADDRS ? &sc->sc_soparm.sp_src.sa :
		    &sc->sc_soparm.sp_dst.sa;
		memcpy(ifr->ifr_ifru.ifru_space, from, MIN((size_t)from->sa_len, (size_t)128));
		break;
	}
	case GRESPROTO: {
		const int16_t proto = ifr->ifr_flags;
		int type;
		switch (proto) {
		case IPPROTO_UDP:
			ifp->if_flags |= IFF_LINK0 | IFF_LINK2;
			type = SOCK_DGRAM;
			break;
		case IPPROTO_GRE:
			ifp->if_flags |= IFF_LINK0;
			ifp->if_flags &= ~IFF_LINK2;
			type = SOCK_RAW;
			break;
		case 0:
			ifp->if_flags &= ~IFF_LINK0;
			ifp->if_flags |= IFF_LINK2;
			type = SOCK_ANY;
			break;
		default:
			error = EPROTONOSUPPORT;
			break;
		}
		if (error != 0)
			break;
		// Going from raw GRE to UDP is a change and calls for a new socket. Protocol 0 is not:
		// going from GRE to 0 makes both halves false, so only the fields are stored and a present
		// socket stays.
		const bool changed = (sp.sp_proto != proto && proto != 0) ||
		    (sp.sp_type != type && type != SOCK_ANY);
		sp.sp_proto = proto;
		sp.sp_type = type;
		if (changed && (proto == IPPROTO_UDP || proto == IPPROTO_GRE)) {
			gre_forget_socket(&sp);
			error = gre_apply(sc, &sp, -1);
		} else {
			sc->sc_soparm.sp_proto = proto;
			sc->sc_soparm.sp_type = type;
		}
		break;
	}
	case GREGPROTO:
		ifr->ifr_flags = (int16_t)sc->sc_soparm.sp_proto;
		break;
	case GRESSOCK: {
		int32_t fd;
		memcpy(&fd, ifr->ifr_ifru.ifru_space, sizeof(fd));
		gre_forget_socket(&sp);
		// Marks the addresses as the socket's own, so that a later gre_forget_socket wipes them
		// together with it.
		sp.sp_bysock = true;
		error = gre_apply(sc, &sp, fd);
		break;
	}
	case GREDSOCK:
		// A unit that runs on a program's socket goes down with it. Any other stays as it was, and
		// if it is up gre_apply makes a socket again from the addresses it kept.
		if (sc->sc_soparm.sp_bysock)
			ifp->if_flags &= ~IFF_UP;
		gre_forget_socket(&sp);
		error = gre_apply(sc, &sp, -1);
		break;
	case GRE_SIOCDIFPHYADDR:
		gre_forget_all(&sp);
		ifp->if_flags &= ~IFF_UP;
		error = gre_apply(sc, &sp, -1);
		break;
	case GRE_SIOCSLIFPHYADDR:
		if (lifr->addr.sa.sa_family != lifr->dstaddr.sa.sa_family) {
			error = EAFNOSUPPORT;
			break;
		}
		gre_forget_socket(&sp);
		if ((error = gre_set_addr(&sp, &sp.sp_src.sa, &lifr->addr.sa)) == 0 &&
		    (error = gre_set_addr(&sp, &sp.sp_dst.sa, &lifr->dstaddr.sa)) == 0)
			error = gre_apply(sc, &sp, -1);
		break;
	case GRE_SIOCGLIFPHYADDR:
		if (gre_is_nullconf(&sc->sc_soparm)) {
			error = EADDRNOTAVAIL;
			break;
		}
		memset(&lifr->addr, 0, sizeof(lifr->addr));
		memset(&lifr->dstaddr, 0, sizeof(lifr->dstaddr));
		memcpy(&lifr->addr, &sc->sc_soparm.sp_src, sc->sc_soparm.sp_src.sa.sa_len);
		memcpy(&lifr->dstaddr, &sc->sc_soparm.sp_dst, sc->sc_soparm.sp_dst.sa.sa_len);
		break;
	case SIOCSIFFLAGS: {
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		int type, proto;
		if ((error = gre_getflags_kind(ifp->if_flags, &type, &proto)) != 0)
			break;
		// A running unit keeps its socket when the flags ask for the kind it has or for any kind.
		// Marking it down makes this false, and for raw GRE or UDP gre_apply then closes the
		// socket; marking a configured idle unit up also leads there and creates one.
		const bool keep = (ifp->if_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING) &&
		    (proto == 0 || proto == sp.sp_proto) && (type == SOCK_ANY || type == sp.sp_type);
		const bool same = proto == sp.sp_proto && type == sp.sp_type;
		sp.sp_proto = proto;
		sp.sp_type = type;
		if (!same)
			gre_forget_socket(&sp);
		if (keep || proto == 0) {
			sc->sc_soparm.sp_proto = proto;
			sc->sc_soparm.sp_type = type;
			// Protocol 0 does not go through gre_apply, so the socket of a unit that was marked
			// down is closed here.
			if (proto == 0 && (ifp->if_flags & IFF_UP) == 0)
				gre_reconf(sc, nullptr);
			break;
		}
		error = gre_apply(sc, &sp, -1);
		break;
	}
	case SIOCSIFMTU:
		if (ifr->ifr_mtu < GRE_MTU_MIN) {
			error = EINVAL;
			break;
		}
		// ENETRESET reports a change that was made but wants a hardware restart; with no hardware
		// it counts as success.
		error = ifioctl_common(ifp, cmd, data);
		if (error == ENETRESET)
			error = 0;
		break;
	case GRE_SIOC126:
		error = ifioctl_common(ifp, cmd, data);
		if (error == ENETRESET)
			error = 0;
		break;
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		if (ifr == nullptr) {
			error = EAFNOSUPPORT;
			break;
		}
		switch (ifr->ifr_addr.sa_family) {
		case AF_INET:
		case AF_INET6:
			break;
		default:
			error = EAFNOSUPPORT;
			break;
		}
		break;
	case SIOCINITIFADDR:
		// An address brings a unit that is down up and tries to give it a socket; a unit already
		// up is left alone, socket included.
		if ((ifp->if_flags & IFF_UP) == 0) {
			gre_forget_socket(&sp);
			ifp->if_flags |= IFF_UP;
			error = gre_apply(sc, &sp, -1);
		}
		break;
	default:
		error = ifioctl_common(ifp, cmd, data);
		break;
	}
	splx(s);
	return error;
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(gre);
