// The socket layer: start-up, creation and destruction of sockets, the
// connection operations the system calls and in-kernel clients make, the
// option container and the socket-level options, readiness for poll and
// kqueue. Data transfer is in uipc_sodata.cc.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/kthread.h"
#include "sys/resource.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/event.h"
#include "sys/poll.h"
#include "sys/select.h"
#include "sys/sysctl.h"
#include "sys/timevar.h"
#include "sys/initstep.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "kern/init_sysctl_base.h"

// Creates, connects, configures and tears down sockets by wrapping the protocol's pr_usrreq and
// pr_ctloutput in common state and locking. soget builds the bare structure, socreate has the
// protocol attach and provide a lock, and fsocreate adds a descriptor. On the way out soclose
// empties the accept queues, detaches the protocol and gives up the descriptor reference; sofree
// then releases the buffers and soput the memory. Some functions take the socket lock themselves
// and others expect it held, while sofree and soabort return with it dropped. Poll and kqueue
// judge readiness from the same buffer counts and state flags.
int somaxconn = 128;

namespace {

pool_cache_t socket_cache;
kauth_listener_t socket_listener;

// Votes on requests of the network scope. One allow is enough if no listener denies, and a defer
// leaves the answer to the others, so a raw socket needs another listener to allow it.
int
socket_listener_cb(kauth_cred_t cred, int action, void *, void *arg0, void *arg1, void *arg2,
    void *)
{
	// Request numbers of the network scope.
	enum { REQ_BIND_PORT = 13, REQ_OPEN = 23, REQ_CANSEE = 25, REQ_DROP = 26 };
	// Binding a port is allowed; a privileged port is the security models'.
	if (action == KAUTH_NETWORK_BIND)
		return (int)(intptr_t)arg0 == REQ_BIND_PORT ? KAUTH_RESULT_ALLOW : KAUTH_RESULT_DEFER;
	if (action != KAUTH_NETWORK_SOCKET)
		return KAUTH_RESULT_DEFER;
	switch ((int)(intptr_t)arg0) {
	// socreate sends this request with the domain and type as its arguments; the number it passes
	// must stay equal to REQ_OPEN.
	case REQ_OPEN: {
		int family = (int)(intptr_t)arg1, type = (int)(intptr_t)arg2;
		if (family == AF_ROUTE || family == AF_OROUTE || family == AF_BLUETOOTH)
			return KAUTH_RESULT_ALLOW;
		// Raw sockets: the security models decide (the superuser's).
		return type == SOCK_RAW ? KAUTH_RESULT_DEFER : KAUTH_RESULT_ALLOW;
	}
	case REQ_CANSEE:
		return KAUTH_RESULT_ALLOW;
	// A user may drop a connection whose credential has the same effective uid.
	case REQ_DROP: {
		struct socket *so = (struct socket *)arg1;
		if (so == nullptr || so->so_cred == nullptr)
			return KAUTH_RESULT_DEFER;
		return kauth_cred_geteuid(so->so_cred) == kauth_cred_geteuid(cred)
		    ? KAUTH_RESULT_ALLOW : KAUTH_RESULT_DEFER;
	}
	default:
		return KAUTH_RESULT_DEFER;
	}
}

} // namespace

void	sodata_init(void);
void	sodata_init1(void);

void
soinit(void)
{
	sodata_init();
	softnet_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	socket_cache = pool_cache_init(sizeof(struct socket), 0, 0, 0, "socket", nullptr,
	    IPL_SOFTNET, nullptr, nullptr, nullptr);
	// A nonzero return means the limit was refused, which is fatal at boot.
	if (sb_max_set((u_long)sb_max))
		panic("bad initial sb_max value: %lu", (u_long)sb_max);
	socket_listener = kauth_listen_scope(KAUTH_SCOPE_NETWORK, socket_listener_cb, nullptr);
}
INIT_STEP(soinit);

void
soinit1(void)
{
	sodata_init1();
}
INIT_STEP(soinit1);

// Returns null only when waitok is false and the pool has nothing to give. so_lock is still null
// here; socreate gets it from lockso or from the protocol's attach.
struct socket *
soget(bool waitok)
{
	struct socket *so = (struct socket *)pool_cache_get(socket_cache,
	    waitok ? PR_WAITOK : PR_NOWAIT);
	if (__predict_false(so == nullptr))
		return nullptr;
	// Pool memory may hold old contents, and clearing it any later would wipe out the
	// initialisation below.
	memset(so, 0, sizeof(*so));
	TAILQ_INIT(&so->so_q0);
	TAILQ_INIT(&so->so_q);
	cv_init(&so->so_cv, "socket");
	cv_init(&so->so_rcv.sb_cv, "netio");
	cv_init(&so->so_snd.sb_cv, "netio");
	selinit(&so->so_rcv.sb_sel);
	selinit(&so->so_snd.sb_sel);
	so->so_rcv.sb_so = so;
	so->so_snd.sb_so = so;
	return so;
}

// The last step of a socket's life, when nobody may sleep on it or hold its lock. The lock is
// reference counted and may be shared, so only this socket's hold on it is dropped.
void
soput(struct socket *so)
{
	KASSERT(!cv_has_waiters(&so->so_cv));
	cv_destroy(&so->so_cv);
	cv_destroy(&so->so_rcv.sb_cv);
	cv_destroy(&so->so_snd.sb_cv);
	seldestroy(&so->so_rcv.sb_sel);
	seldestroy(&so->so_snd.sb_sel);
	if (so->so_lock != nullptr)
		mutex_obj_free(so->so_lock);
	pool_cache_put(socket_cache, so);
}

int
sofamily(const struct socket *so)
{
	if (so->so_proto == nullptr || so->so_proto->pr_domain == nullptr)
		return 0;
	return so->so_proto->pr_domain->dom_family;
}

struct mbuf *
getsombuf(struct socket *, int type)
{
	return m_get(M_WAIT, type);
}

// On success the new socket is returned unlocked. With lockso it shares that socket's lock, which
// the caller must not hold already because it is entered here.
int
socreate(int dom, struct socket **aso, int type, int proto, struct lwp *l,
    struct socket *lockso)
{
	kauth_cred_t cred = l != nullptr ? l->l_cred : nullptr;
	int error = kauth_authorize_network(cred, KAUTH_NETWORK_SOCKET, 23, (void *)(intptr_t)dom,
	    (void *)(intptr_t)type, (void *)(intptr_t)proto);
	if (error)
		return error;
	const struct protosw *prp = proto ? pffindproto(dom, proto, type) : pffindtype(dom, type);
	if (prp == nullptr) {
		// Tell the causes apart: an unknown domain, a type without a default protocol, or an
		// unknown protocol number.
		if (pffinddomain(dom) == nullptr)
			return EAFNOSUPPORT;
		if (proto == 0 && type != 0)
			return EPROTOTYPE;
		return EPROTONOSUPPORT;
	}
	if (prp->pr_usrreq == nullptr)
		return EPROTONOSUPPORT;
	if (prp->pr_type != type)
		return EPROTOTYPE;
	struct socket *so = soget(true);
	so->so_type = (short)type;
	so->so_proto = prp;
	so->so_send = sosend;
	so->so_receive = soreceive;
	if (l != nullptr) {
		so->so_uidinfo = uid_find(kauth_cred_geteuid(l->l_cred));
		so->so_cpid = l->l_proc->p_pid;
	} else {
		so->so_uidinfo = uid_find(0);
	}
	if (lockso != nullptr) {
		kmutex_t *lock = lockso->so_lock;
		// The new socket needs a hold of its own, since soput drops one for each socket.
		mutex_obj_hold(lock);
		so->so_lock = lock;
		mutex_enter(lock);
	}
	// The protocol number travels in the mbuf argument. Attach must return with so_lock set and
	// held, unless it fails before choosing a lock.
	error = (*prp->pr_usrreq)(so, USRREQ_ATTACH, nullptr, (struct mbuf *)(intptr_t)proto,
	    nullptr, l);
	KASSERT(so->so_lock == nullptr || solocked(so));
	if (error) {
		if (so->so_lock == nullptr) {
			// The protocol refused before choosing a lock.
			soput(so);
			return error;
		}
		// Without this flag sofree would only unlock and return, and the socket would stay
		// allocated.
		so->so_state |= SS_NOFDREF;
		sofree(so);
		return error;
	}
	if (cred != nullptr) {
		// Taken only after attach has succeeded, so the failure paths have no credential to
		// release. soclose drops this hold.
		kauth_cred_hold(cred);
		so->so_cred = cred;
	}
	sounlock(so);
	*aso = so;
	return 0;
}

int
fsocreate(int domain, struct socket **sop, int type, int proto, struct lwp *l, int *fdout)
{
	struct file *fp;
	int fd;
	// The flags share the type argument: SOCK_STREAM | SOCK_CLOEXEC splits into the flag and the
	// plain type, which socreate compares with pr_type.
	int flags = type & SOCK_FLAGS_MASK;
	type &= ~SOCK_FLAGS_MASK;
	int error = fd_allocfile(&fp, &fd);
	if (error)
		return error;
	fd_set_exclose(l, fd, (flags & SOCK_CLOEXEC) != 0);
	fp->f_flag = FREAD | FWRITE | ((flags & SOCK_NONBLOCK) ? FNONBLOCK : 0) |
	    ((flags & SOCK_NOSIGPIPE) ? FNOSIGPIPE : 0);
	fp->f_type = DTYPE_SOCKET;
	fp->f_ops = &socketops;
	struct socket *so;
	error = socreate(domain, &so, type, proto, l, nullptr);
	if (error) {
		fd_abort(l->l_proc, fp, (unsigned)fd);
		return error;
	}
	if (flags & SOCK_NONBLOCK)
		so->so_state |= SS_NBIO;
	// The socket must be in place before fd_affix makes the descriptor usable by other threads.
	fp->f_data = so;
	fd_affix(l->l_proc, fp, (unsigned)fd);
	if (sop != nullptr)
		*sop = so;
	*fdout = fd;
	return 0;
}

int
sobind(struct socket *so, struct mbuf *nam, struct lwp *l)
{
	solock(so);
	int error = (*so->so_proto->pr_usrreq)(so, USRREQ_BIND, nullptr, nam, nullptr, l);
	sounlock(so);
	return error;
}

int
solisten(struct socket *so, int backlog, struct lwp *l)
{
	solock(so);
	if (so->so_state & (SS_ISCONNECTED | SS_ISCONNECTING | SS_ISDISCONNECTING)) {
		sounlock(so);
		return EOPNOTSUPP;
	}
	int error = (*so->so_proto->pr_usrreq)(so, USRREQ_LISTEN, nullptr, nullptr, nullptr, l);
	if (error) {
		sounlock(so);
		return error;
	}
	if (TAILQ_EMPTY(&so->so_q))
		so->so_options |= SO_ACCEPTCONN;
	// The limit is held between 0 and somaxconn: -1 becomes 0, and 1000 becomes 128 with the
	// initial setting.
	if (backlog < 0)
		backlog = 0;
	so->so_qlimit = (short)MIN(backlog, somaxconn);
	sounlock(so);
	return 0;
}

// Call it locked. Nothing is freed while a protocol block or a descriptor still refers to the
// socket, so callers may arrive in either order and the last one does the work.
void
sofree(struct socket *so)
{
	KASSERT(solocked(so));
	if (so->so_pcb != nullptr || (so->so_state & SS_NOFDREF) == 0) {
		sounlock(so);
		return;
	}
	if (so->so_head != nullptr) {
		// A completed connection waits for accept.
		if (!soqremque(so, 0)) {
			sounlock(so);
			return;
		}
	}
	sbrelease(&so->so_snd, so);
	sorflush(so);
	if (so->so_accf != nullptr) {
		so->so_options |= SO_ACCEPTCONN;
		(void)accept_filt_clear(so);
		so->so_options &= ~SO_ACCEPTCONN;
	}
	// A nonzero count means soabort is still inside the protocol and will read the structure
	// again, so it must outlive this call. The count is read before the lock is dropped.
	bool free_now = so->so_aborting == 0;
	sounlock(so);
	if (free_now)
		soput(so);
}

// Returns the first error met, but the descriptor reference is given up whatever the result.
int
soclose(struct socket *so)
{
	int error = 0;
	solock(so);
	if (so->so_options & SO_ACCEPTCONN) {
		for (;;) {
			// Unfinished connections go first, then the finished ones nobody accepted. Each leaves
			// its queue before soabort, which asserts that so_head is null.
			struct socket *so2 = TAILQ_FIRST(&so->so_q0);
			int q = 0;
			if (so2 == nullptr) {
				so2 = TAILQ_FIRST(&so->so_q);
				q = 1;
			}
			if (so2 == nullptr)
				break;
			(void)soqremque(so2, q);
			(void)soabort(so2);
			// soabort dropped the lock that the queued socket shares with this one, so take it
			// back before looking at the queues again.
			solock(so);
		}
	}
	if (so->so_pcb != nullptr) {
		bool linger = true;
		if ((so->so_state & SS_ISCONNECTED) && (so->so_state & SS_ISDISCONNECTING) == 0) {
			error = sodisconnect(so);
			if (error)
				linger = false;
		}
		// A non-blocking socket whose disconnect is under way does not wait. For others each wait
		// lasts at most so_linger seconds: 5 at hz 100 is 500 ticks.
		if (linger && (so->so_options & SO_LINGER) &&
		    (so->so_state & (SS_ISDISCONNECTING | SS_NBIO)) !=
		        (SS_ISDISCONNECTING | SS_NBIO)) {
			while (so->so_state & SS_ISCONNECTED) {
				error = sowait(so, true, so->so_linger * hz);
				if (error)
					break;
			}
		}
		// Tested again, because the disconnect or the sleep may have removed the protocol block.
		if (so->so_pcb != nullptr) {
			int error2 = (*so->so_proto->pr_usrreq)(so, USRREQ_DETACH, nullptr, nullptr,
			    nullptr, nullptr);
			if (error == 0)
				error = error2;
		}
	}
	if (so->so_state & SS_NOFDREF)
		panic("soclose: NOFDREF");
	if (so->so_cred != nullptr) {
		kauth_cred_free(so->so_cred);
		so->so_cred = nullptr;
	}
	so->so_state |= SS_NOFDREF;
	sofree(so);
	return error;
}

int
soabort(struct socket *so)
{
	KASSERT(solocked(so));
	KASSERT(so->so_head == nullptr);
	so->so_aborting++;
	int error = (*so->so_proto->pr_usrreq)(so, USRREQ_ABORT, nullptr, nullptr, nullptr,
	    nullptr);
	// When aborts overlap, only the last one, or one that failed, goes on to sofree.
	u_short refs = --so->so_aborting;
	if (error || refs == 0)
		sofree(so);
	else
		sounlock(so);
	return error;
}

int
soaccept(struct socket *so, struct mbuf *nam)
{
	KASSERT(solocked(so));
	if ((so->so_state & SS_NOFDREF) == 0)
		panic("soaccept: !NOFDREF");
	// From here the socket belongs to a descriptor, so sofree will not release it until soclose
	// sets the flag again.
	so->so_state &= ~SS_NOFDREF;
	// A peer that is already gone gives ECONNABORTED only under PR_ABRTACPTDIS; other protocols
	// still get the accept request.
	if ((so->so_state & SS_ISDISCONNECTED) == 0 ||
	    (so->so_proto->pr_flags & PR_ABRTACPTDIS) == 0)
		return (*so->so_proto->pr_usrreq)(so, USRREQ_ACCEPT, nullptr, nam, nullptr, nullptr);
	return ECONNABORTED;
}

int
soconnect(struct socket *so, struct mbuf *nam, struct lwp *l)
{
	KASSERT(solocked(so));
	if (so->so_options & SO_ACCEPTCONN)
		return EOPNOTSUPP;
	// A connectionless socket may change its peer, so the old association is dissolved first. One
	// that is only connecting gets EISCONN, since sodisconnect answers ENOTCONN for it.
	if ((so->so_state & (SS_ISCONNECTED | SS_ISCONNECTING)) &&
	    ((so->so_proto->pr_flags & PR_CONNREQUIRED) || sodisconnect(so) != 0))
		return EISCONN;
	return (*so->so_proto->pr_usrreq)(so, USRREQ_CONNECT, nullptr, nam, nullptr, l);
}

int
soconnect2(struct socket *so1, struct socket *so2)
{
	KASSERT(solocked2(so1, so2));
	// so2 travels in the mbuf argument, and the protocol has to cast it back.
	return (*so1->so_proto->pr_usrreq)(so1, USRREQ_CONNECT2, nullptr, (struct mbuf *)so2,
	    nullptr, nullptr);
}

int
sodisconnect(struct socket *so)
{
	KASSERT(solocked(so));
	if ((so->so_state & SS_ISCONNECTED) == 0)
		return ENOTCONN;
	if (so->so_state & SS_ISDISCONNECTING)
		return EALREADY;
	return (*so->so_proto->pr_usrreq)(so, USRREQ_DISCONNECT, nullptr, nullptr, nullptr,
	    nullptr);
}

// A how of 0 ends receiving, 1 sending and 2 both. Ending only the receive side sends the protocol
// no shutdown request.
int
soshutdown(struct socket *so, int how)
{
	KASSERT(solocked(so));
	if (how < 0 || how > 2)
		return EINVAL;
	if (how == 0 || how == 2)
		sorflush(so);
	if (how == 1 || how == 2)
		return (*so->so_proto->pr_usrreq)(so, USRREQ_SHUTDOWN, nullptr, nullptr, nullptr,
		    nullptr);
	return 0;
}

void
sorestart(struct socket *so)
{
	solock(so);
	// Set under the lock and before the wake-ups, so that a sleeper sees the flag as soon as it
	// resumes.
	so->so_state |= SS_RESTARTSYS;
	cv_broadcast(&so->so_cv);
	cv_broadcast(&so->so_snd.sb_cv);
	cv_broadcast(&so->so_rcv.sb_cv);
	sounlock(so);
}

// Throws away the received data and bars more. The lock is held on entry and return but may be
// dropped in between, so callers must not rely on state read earlier.
void
sorflush(struct socket *so)
{
	KASSERT(solocked(so));
	struct sockbuf *sb = &so->so_rcv;
	const struct protosw *pr = so->so_proto;
	socantrcvmore(so);
	// Keeps a signal from ending the wait in sblock. Taking and dropping the buffer lock lets a
	// reader already at work finish first.
	sb->sb_flags |= SB_NOINTR;
	(void)sblock(sb, 0);
	sbunlock(sb);
	// Move the contents to a private copy, so that others find an empty buffer while the lock is
	// dropped. Members declared before sb_cc survive the clearing, so the order of members in the
	// structure matters.
	struct sockbuf asb = *sb;
	memset(&sb->sb_cc, 0, sizeof(*sb) - offsetof(struct sockbuf, sb_cc));
	// Queued messages may carry rights such as open descriptors, which the domain must give up
	// before the mbufs are freed.
	if ((pr->pr_flags & PR_RIGHTS) && pr->pr_domain->dom_dispose != nullptr) {
		sounlock(so);
		(*pr->pr_domain->dom_dispose)(asb.sb_mb);
		solock(so);
	}
	// The copy still owns the data and the user's reservation.
	sbrelease(&asb, so);
	sb->sb_hiwat = 0;
}

// The option container.

void
sockopt_init(struct sockopt *sopt, int level, int name, size_t size)
{
	memset(sopt, 0, sizeof(*sopt));
	sopt->sopt_level = level;
	sopt->sopt_name = name;
	sopt->sopt_size = size;
	// Small values live inside the structure and larger ones in allocated memory. Since sopt_data
	// may point into its own structure, a sockopt must not be copied by assignment.
	if (size > sizeof(sopt->sopt_buf))
		sopt->sopt_data = kmem_zalloc(size, KM_SLEEP);
	else
		sopt->sopt_data = sopt->sopt_buf;
}

// Also works after a failed sockopt_set, which leaves sopt_data null, and on a container that was
// already destroyed.
void
sockopt_destroy(struct sockopt *sopt)
{
	if (sopt->sopt_data != sopt->sopt_buf && sopt->sopt_data != nullptr)
		kmem_free(sopt->sopt_data, sopt->sopt_size);
	memset(sopt, 0, sizeof(*sopt));
}

// Size 0 means that no storage has been chosen yet, and the first value fixes it. After that only
// a value of exactly that length is accepted.
int
sockopt_set(struct sockopt *sopt, const void *buf, size_t len)
{
	if (sopt->sopt_size == 0) {
		if (len > sizeof(sopt->sopt_buf)) {
			sopt->sopt_data = kmem_zalloc(len, KM_NOSLEEP);
			if (sopt->sopt_data == nullptr)
				return ENOMEM;
		} else {
			sopt->sopt_data = sopt->sopt_buf;
		}
		sopt->sopt_size = len;
	}
	if (sopt->sopt_size != len)
		return EINVAL;
	// An empty value may come without a buffer.
	if (len > 0)
		memcpy(sopt->sopt_data, buf, len);
	return 0;
}

int
sockopt_setint(struct sockopt *sopt, int v)
{
	return sockopt_set(sopt, &v, sizeof(v));
}

// The length must match exactly; otherwise nothing is copied.
int
sockopt_get(const struct sockopt *sopt, void *buf, size_t len)
{
	if (sopt->sopt_size != len)
		return EINVAL;
	memcpy(buf, sopt->sopt_data, len);
	return 0;
}

int
sockopt_getint(const struct sockopt *sopt, int *v)
{
	return sockopt_get(sopt, v, sizeof(*v));
}

// Takes over m only on success; after ENOMEM or EINVAL the caller still owns it.
int
sockopt_setmbuf(struct sockopt *sopt, struct mbuf *m)
{
	size_t len = 0;
	if (m->m_flags & M_PKTHDR)
		len = (size_t)m->m_pkthdr.len;
	else
		for (struct mbuf *n = m; n != nullptr; n = n->m_next)
			len += (size_t)n->m_len;
	if (sopt->sopt_size == 0) {
		if (len > sizeof(sopt->sopt_buf)) {
			sopt->sopt_data = kmem_zalloc(len, KM_NOSLEEP);
			if (sopt->sopt_data == nullptr)
				return ENOMEM;
		} else {
			sopt->sopt_data = sopt->sopt_buf;
		}
		sopt->sopt_size = len;
	}
	if (sopt->sopt_size != len)
		return EINVAL;
	m_copydata(m, 0, (int)len, sopt->sopt_data);
	m_freem(m);
	return 0;
}

// The value has to fit one mbuf, in its own space up to MLEN or in a cluster up to MCLBYTES. Null
// stands for a larger value as well as for a lack of mbufs.
struct mbuf *
sockopt_getmbuf(const struct sockopt *sopt)
{
	if (sopt->sopt_size > MCLBYTES)
		return nullptr;
	struct mbuf *m = m_get(M_DONTWAIT, MT_SOOPTS);
	if (m == nullptr)
		return nullptr;
	if (sopt->sopt_size > MLEN) {
		m_clget(m, M_DONTWAIT);
		if ((m->m_flags & M_EXT) == 0) {
			m_free(m);
			return nullptr;
		}
	}
	memcpy(mtod(m, void *), sopt->sopt_data, sopt->sopt_size);
	m->m_len = (int)sopt->sopt_size;
	return m;
}

namespace {

// Entered unlocked, but returns locked on each path, errors included; sosetopt counts on this for
// its protocol call and its unlock.
int
sosetopt1(struct socket *so, const struct sockopt *sopt)
{
	int error, optval;
	struct linger l;
	struct sotimeval tv;
	switch (sopt->sopt_name) {
	case SO_ACCEPTFILTER:
		error = accept_filt_setopt(so, sopt);
		KASSERT(solocked(so));
		return error;
	case SO_LINGER:
		error = sockopt_get(sopt, &l, sizeof(l));
		solock(so);
		if (error)
			return error;
		// 65535 is what so_linger can hold, and the last bound keeps so_linger * hz in soclose
		// within an int.
		if (l.l_linger < 0 || l.l_linger > 65535 || l.l_linger > INT_MAX / hz)
			return EDOM;
		so->so_linger = (u_short)l.l_linger;
		if (l.l_onoff)
			so->so_options |= SO_LINGER;
		else
			so->so_options &= ~SO_LINGER;
		return 0;
	case SO_DEBUG: case SO_KEEPALIVE: case SO_DONTROUTE: case SO_USELOOPBACK:
	case SO_BROADCAST: case SO_REUSEADDR: case SO_REUSEPORT: case SO_OOBINLINE:
	case SO_TIMESTAMP: case SO_NOSIGPIPE: case SO_OTIMESTAMP:
		error = sockopt_getint(sopt, &optval);
		solock(so);
		if (error)
			return error;
		// The option numbers are themselves the bits of so_options.
		if (optval)
			so->so_options |= (short)sopt->sopt_name;
		else
			so->so_options &= (short)~sopt->sopt_name;
		return 0;
	case SO_SNDBUF: case SO_RCVBUF: case SO_SNDLOWAT: case SO_RCVLOWAT:
		error = sockopt_getint(sopt, &optval);
		solock(so);
		if (error)
			return error;
		if (optval < 1)
			return EINVAL;
		switch (sopt->sopt_name) {
		case SO_SNDBUF:
		case SO_RCVBUF: {
			struct sockbuf *sb = sopt->sopt_name == SO_SNDBUF ? &so->so_snd : &so->so_rcv;
			if (sbreserve(sb, (u_long)optval, so) == 0)
				return ENOBUFS;
			// A size set by the user ends automatic sizing of this buffer.
			sb->sb_flags &= ~SB_AUTOSIZE;
			return 0;
		}
		// A mark above the buffer size could not be reached, so 5000 with sb_hiwat 4096 is stored
		// as 4096.
		case SO_SNDLOWAT:
			so->so_snd.sb_lowat = MIN((u_long)optval, so->so_snd.sb_hiwat);
			return 0;
		default:
			so->so_rcv.sb_lowat = MIN((u_long)optval, so->so_rcv.sb_hiwat);
			return 0;
		}
	case SO_OSNDTIMEO: case SO_ORCVTIMEO: case SO_SNDTIMEO: case SO_RCVTIMEO: {
		int name = sopt->sopt_name;
		// The older layout is converted into tv and the name mapped to the current one, so the
		// checks below serve both.
		if (name == SO_OSNDTIMEO || name == SO_ORCVTIMEO) {
			struct sotimeval50 otv = {};
			error = sockopt_get(sopt, &otv, sizeof(otv));
			tv.tv_sec = otv.tv_sec;
			tv.tv_usec = otv.tv_usec;
			name = name == SO_OSNDTIMEO ? SO_SNDTIMEO : SO_RCVTIMEO;
		} else {
			error = sockopt_get(sopt, &tv, sizeof(tv));
		}
		solock(so);
		if (error)
			return error;
		if (tv.tv_usec < 0 || tv.tv_usec >= 1000000 || tv.tv_sec < 0)
			return EDOM;
		// Tested before multiplying, so that the tick count fits an int. With hz 100 and tick
		// 10000, half a second is 50 ticks, and the largest tv_sec accepted beside it is 21474835.
		if (tv.tv_sec > (INT_MAX - tv.tv_usec / tick) / hz)
			return EDOM;
		int ticks = (int)(tv.tv_sec * hz + tv.tv_usec / tick);
		// At tick 10000 a timeout of 3000 microseconds divides down to 0, which would be the same
		// as no timeout, so it becomes 1.
		if (ticks == 0 && tv.tv_usec != 0)
			ticks = 1;
		if (name == SO_SNDTIMEO)
			so->so_snd.sb_timo = ticks;
		else
			so->so_rcv.sb_timo = ticks;
		return 0;
	}
	default:
		solock(so);
		return ENOPROTOOPT;
	}
}

// Unlike sosetopt1, this is called with the lock held and leaves it so.
int
sogetopt1(struct socket *so, struct sockopt *sopt)
{
	int optval = 0;
	switch (sopt->sopt_name) {
	case SO_ACCEPTFILTER:
		return accept_filt_getopt(so, sopt);
	case SO_LINGER: {
		struct linger l = {(so->so_options & SO_LINGER) ? 1 : 0, so->so_linger};
		return sockopt_set(sopt, &l, sizeof(l));
	}
	case SO_USELOOPBACK: case SO_DONTROUTE: case SO_DEBUG: case SO_KEEPALIVE:
	case SO_REUSEADDR: case SO_REUSEPORT: case SO_BROADCAST: case SO_OOBINLINE:
	case SO_TIMESTAMP: case SO_NOSIGPIPE: case SO_OTIMESTAMP:
		return sockopt_setint(sopt, (so->so_options & sopt->sopt_name) ? 1 : 0);
	case SO_TYPE:
		return sockopt_setint(sopt, so->so_type);
	case SO_ERROR:
		// Reading the error consumes it; the next read gives 0 unless another error has arrived.
		optval = so->so_error;
		so->so_error = 0;
		return sockopt_setint(sopt, optval);
	case SO_SNDBUF:
		return sockopt_setint(sopt, (int)so->so_snd.sb_hiwat);
	case SO_RCVBUF:
		return sockopt_setint(sopt, (int)so->so_rcv.sb_hiwat);
	case SO_SNDLOWAT:
		return sockopt_setint(sopt, (int)so->so_snd.sb_lowat);
	case SO_RCVLOWAT:
		return sockopt_setint(sopt, (int)so->so_rcv.sb_lowat);
	case SO_OSNDTIMEO: case SO_ORCVTIMEO: case SO_SNDTIMEO: case SO_RCVTIMEO: {
		int name = sopt->sopt_name;
		// Ticks are turned back into time: at hz 100, 250 ticks give 2 seconds and 500000
		// microseconds. A timeout that was rounded up reads back as the rounded value.
		int t = (name == SO_SNDTIMEO || name == SO_OSNDTIMEO) ? so->so_snd.sb_timo
		    : so->so_rcv.sb_timo;
		if (name == SO_OSNDTIMEO || name == SO_ORCVTIMEO) {
			struct sotimeval50 otv = {t / hz, (t % hz) * tick};
			return sockopt_set(sopt, &otv, sizeof(otv));
		}
		struct sotimeval tv;
		tv.tv_sec = t / hz;
		tv.tv_usec = (t % hz) * tick;
		return sockopt_set(sopt, &tv, sizeof(tv));
	}
	case SO_OVERFLOWED:
		return sockopt_setint(sopt, (int)so->so_rcv.sb_overflowed);
	default:
		return ENOPROTOOPT;
	}
}

} // namespace

int
sosetopt(struct socket *so, struct sockopt *sopt)
{
	int error;
	if (sopt->sopt_level == SOL_SOCKET) {
		error = sosetopt1(so, sopt);
	} else {
		error = ENOPROTOOPT;
		solock(so);
	}
	KASSERT(solocked(so));
	// The protocol sees socket-level options too, after they were applied above. Its ENOPROTOOPT
	// leaves the earlier result, its success turns ENOPROTOOPT into 0, and another error is
	// returned although the option is already stored.
	if ((error == 0 || error == ENOPROTOOPT) && so->so_proto != nullptr &&
	    so->so_proto->pr_ctloutput != nullptr) {
		int prerr = (*so->so_proto->pr_ctloutput)(1, so, sopt);
		if (prerr == 0)
			error = 0;
		else if (prerr != ENOPROTOOPT)
			error = prerr;
	}
	sounlock(so);
	return error;
}

int
sogetopt(struct socket *so, struct sockopt *sopt)
{
	solock(so);
	int error;
	// In contrast to sosetopt, the protocol is asked only about other levels.
	if (sopt->sopt_level != SOL_SOCKET) {
		if (so->so_proto != nullptr && so->so_proto->pr_ctloutput != nullptr)
			error = (*so->so_proto->pr_ctloutput)(0, so, sopt);
		else
			error = ENOPROTOOPT;
	} else {
		error = sogetopt1(so, sopt);
	}
	sounlock(so);
	return error;
}

// For callers inside the kernel: val is copied with memcpy, so it must be a kernel address.
int
so_setsockopt(struct lwp *, struct socket *so, int level, int name, const void *val,
    size_t valsize)
{
	struct sockopt sopt;
	sockopt_init(&sopt, level, name, valsize);
	if (valsize > 0)
		memcpy(sopt.sopt_data, val, valsize);
	int error = sosetopt(so, &sopt);
	sockopt_destroy(&sopt);
	return error;
}

// Readiness.

namespace {

// Reports only the events asked for. A closed direction or a pending error counts as ready,
// because the call would return at once.
int
sodopoll(struct socket *so, int events)
{
	int revents = 0;
	if (events & (POLLIN | POLLRDNORM))
		if ((long)so->so_rcv.sb_cc >= so->so_rcv.sb_lowat ||
		    (so->so_state & SS_CANTRCVMORE) || so->so_qlen != 0 || so->so_error)
			revents |= events & (POLLIN | POLLRDNORM);
	if (events & (POLLOUT | POLLWRNORM))
		if ((sbspace(&so->so_snd) >= so->so_snd.sb_lowat &&
		        ((so->so_state & SS_ISCONNECTED) ||
		            (so->so_proto->pr_flags & PR_CONNREQUIRED) == 0)) ||
		    (so->so_state & SS_CANTSENDMORE) || so->so_error)
			revents |= events & (POLLOUT | POLLWRNORM);
	if (events & (POLLPRI | POLLRDBAND))
		if (so->so_oobmark || (so->so_state & SS_RCVATMARK))
			revents |= events & (POLLPRI | POLLRDBAND);
	return revents;
}

// Serves the read and the listen filter, as both put their knotes on so_rcv. The flag is cleared
// only when the last knote leaves.
void
filt_sordetach(struct knote *kn)
{
	struct socket *so = (struct socket *)((struct file *)kn->kn_obj)->f_data;
	solock(so);
	SLIST_REMOVE(&so->so_rcv.sb_sel.sel_klist, kn, knote, kn_selnext);
	if (SLIST_EMPTY(&so->so_rcv.sb_sel.sel_klist))
		so->so_rcv.sb_flags &= ~SB_KNOTE;
	sounlock(so);
}

void
filt_sowdetach(struct knote *kn)
{
	struct socket *so = (struct socket *)((struct file *)kn->kn_obj)->f_data;
	solock(so);
	SLIST_REMOVE(&so->so_snd.sb_sel.sel_klist, kn, knote, kn_selnext);
	if (SLIST_EMPTY(&so->so_snd.sb_sel.sel_klist))
		so->so_snd.sb_flags &= ~SB_KNOTE;
	sounlock(so);
}

constexpr uint32_t NOTE_LOWAT = 0x1;

// With NOTE_SUBMIT the caller already holds the lock, so it is not taken again. End of data comes
// first, then an error, then the threshold: 10 waiting bytes are not enough for NOTE_LOWAT with
// kn_sdata 100, but they are for an sb_lowat of 1.
int
filt_soread(struct knote *kn, long hint)
{
	struct socket *so = (struct socket *)((struct file *)kn->kn_obj)->f_data;
	if (hint != NOTE_SUBMIT)
		solock(so);
	kn->kn_data = (int64_t)so->so_rcv.sb_cc;
	int rv;
	if (so->so_state & SS_CANTRCVMORE) {
		kn->kn_flags |= EV_EOF;
		kn->kn_fflags = so->so_error;
		rv = 1;
	} else if (so->so_error) {
		rv = 1;
	} else if (kn->kn_sfflags & NOTE_LOWAT) {
		rv = kn->kn_data >= kn->kn_sdata;
	} else {
		rv = kn->kn_data >= so->so_rcv.sb_lowat;
	}
	if (hint != NOTE_SUBMIT)
		sounlock(so);
	return rv;
}

// kn_data is the free space. Where a connection is required, an unconnected socket is not writable
// however much space it has, unless sending is closed or an error is pending.
int
filt_sowrite(struct knote *kn, long hint)
{
	struct socket *so = (struct socket *)((struct file *)kn->kn_obj)->f_data;
	if (hint != NOTE_SUBMIT)
		solock(so);
	kn->kn_data = sbspace(&so->so_snd);
	int rv;
	if (so->so_state & SS_CANTSENDMORE) {
		kn->kn_flags |= EV_EOF;
		kn->kn_fflags = so->so_error;
		rv = 1;
	} else if (so->so_error) {
		rv = 1;
	} else if ((so->so_state & SS_ISCONNECTED) == 0 &&
	    (so->so_proto->pr_flags & PR_CONNREQUIRED)) {
		rv = 0;
	} else if (kn->kn_sfflags & NOTE_LOWAT) {
		rv = kn->kn_data >= kn->kn_sdata;
	} else {
		rv = kn->kn_data >= so->so_snd.sb_lowat;
	}
	if (hint != NOTE_SUBMIT)
		sounlock(so);
	return rv;
}

int
filt_solisten(struct knote *kn, long hint)
{
	struct socket *so = (struct socket *)((struct file *)kn->kn_obj)->f_data;
	if (hint != NOTE_SUBMIT)
		solock(so);
	// The length of the accept queue, so the user learns how many connections are waiting.
	kn->kn_data = so->so_qlen;
	int rv = kn->kn_data > 0;
	if (hint != NOTE_SUBMIT)
		sounlock(so);
	return rv;
}

} // namespace

const struct filterops soread_filtops = {1, nullptr, filt_sordetach, filt_soread};
const struct filterops sowrite_filtops = {1, nullptr, filt_sowdetach, filt_sowrite};
const struct filterops solisten_filtops = {1, nullptr, filt_sordetach, filt_solisten};

// The first look takes no lock and lets a ready socket return quickly. The second shares one lock
// hold with selrecord, so an event cannot fall between test and registration and be missed.
int
sopoll(struct socket *so, int events)
{
	int revents = sodopoll(so, events);
	if (revents)
		return revents;
	solock(so);
	if ((revents = sodopoll(so, events)) == 0) {
		if (events & (POLLIN | POLLPRI | POLLRDNORM | POLLRDBAND)) {
			selrecord(curlwp, &so->so_rcv.sb_sel);
			so->so_rcv.sb_flags |= SB_NOTIFY;
		}
		if (events & (POLLOUT | POLLWRNORM)) {
			selrecord(curlwp, &so->so_snd.sb_sel);
			so->so_snd.sb_flags |= SB_NOTIFY;
		}
	}
	sounlock(so);
	return revents;
}

int
soo_kqfilter(struct file *fp, struct knote *kn)
{
	struct socket *so = (struct socket *)fp->f_data;
	struct sockbuf *sb;
	solock(so);
	switch (kn->kn_filter) {
	case EVFILT_READ:
		// Chosen once, when the knote is attached: a socket that starts listening later keeps the
		// read filter for this knote.
		kn->kn_fop = (so->so_options & SO_ACCEPTCONN) ? &solisten_filtops : &soread_filtops;
		sb = &so->so_rcv;
		break;
	case EVFILT_WRITE:
		kn->kn_fop = &sowrite_filtops;
		sb = &so->so_snd;
		break;
	default:
		sounlock(so);
		return EINVAL;
	}
	SLIST_INSERT_HEAD(&sb->sb_sel.sel_klist, kn, kn_selnext);
	sb->sb_flags |= SB_KNOTE;
	sounlock(so);
	return 0;
}
