// The socket system calls: arguments copied in, the socket behind the
// descriptor found, the socket operations called, results copied out;
// message headers converted between the user's layout and mbufs.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/malloc.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/signal.h"
#include "sys/uio.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/syscallargs.h"
#include "sys/kauth.h"
#include "sys/signalvar.h"
#include "sys/syscallvar.h"
#include "sys/ktrace.h"

// The process trace, when the tracing layer is present.
#pragma weak ktrace_on
#pragma weak ktr_point
#pragma weak ktr_kuser
#pragma weak ktr_geniov

namespace {

// Upper limits in bytes: sockargs refuses names above 255 and all its input above 4096, and
// sys_setsockopt refuses values above 2048. A name's limit must stay within 255 because sockargs
// stores its length in the one-byte sa_len.
constexpr int MAX_SONAME = 255, MAX_CONTROL = 4096, MAX_SOOPT = 2048;

// The argument structures carry user addresses as 32-bit integers; all of them become pointers
// here, and the result may only be used through copyin and copyout.
void *
uptr(uint32_t a)
{
	return syscallarg_uptr(a);
}

// The tracing symbols are weak, so their addresses are null when that layer is not linked in. The
// address of ktrace_on has to be tested before its value is read, and ktr_point before it is
// called.
bool
traced(int fac)
{
	return &ktrace_on != nullptr && ktrace_on != 0 && ktr_point != nullptr &&
	    ktr_point(KTRFAC(fac));
}

// A user trace record of bytes already in the kernel.
void
trace_kuser(const char *id, const void *kaddr, size_t len)
{
	if (traced(KTR_USER) && ktr_kuser != nullptr)
		ktr_kuser(id, kaddr, len);
}

// Copies a user's name or control data into a single new mbuf. On success the caller owns *mp; on
// failure *mp is left unset and nothing stays allocated.
int
sockargs(struct mbuf **mp, const void *bf, size_t buflen, int type)
{
	if ((type == MT_SONAME && buflen > MAX_SONAME) || buflen > MAX_CONTROL)
		return EINVAL;
	struct mbuf *m = m_get(M_WAIT, type);
	// Data that does not fit in the mbuf's own storage gets one malloc'd block attached, so mtod
	// always sees it contiguous. The block's malloc type is recorded in ext_type.
	if (buflen > MLEN) {
		void *p = malloc(buflen, M_SOCKADDR, M_WAITOK);
		m_extadd(m, p, buflen, nullptr, nullptr);
		m->m_ext_storage.ext_type = M_SOCKADDR;
	}
	m->m_len = (int)buflen;
	int error = copyin(bf, mtod(m, void *), buflen);
	if (error) {
		m_free(m);
		return error;
	}
	trace_kuser(mbuftypes[type], mtod(m, void *), buflen);
	if (type == MT_SONAME) {
		struct sockaddr *sa = mtod(m, struct sockaddr *);
		// Accepts the older address layout, where the family sits in the byte now used for the
		// length. A 16-byte name starting with bytes 2, 0 becomes family 2, and the next statement
		// then sets the length to 16. The family must be taken before sa_len is overwritten.
		if (sa->sa_family == 0 && sa->sa_len < AF_MAX)
			sa->sa_family = sa->sa_len;
		sa->sa_len = (uint8_t)buflen;
	}
	*mp = m;
	return 0;
}

// Copies an address out, cut to the room the caller gave, and reports how many bytes were copied.
// MSG_LENUSRSPACE in flags means alen is a user address; without it alen is a plain kernel int, as
// sys_recvmsg uses it. With a null asa the length is left untouched.
int
copyout_sockname(void *asa, void *alen, int flags, struct mbuf *addr)
{
	if (asa == nullptr)
		return 0;
	int len;
	if (flags & MSG_LENUSRSPACE) {
		int error = copyin(alen, &len, sizeof(len));
		if (error)
			return error;
	} else {
		len = *(int *)alen;
	}
	if (len < 0)
		return EINVAL;
	// No address yields a length of 0. Otherwise the smaller size wins: room for 100 bytes and a
	// 16-byte name report 16, while room for 16 and a 28-byte name copy and report 16.
	if (addr == nullptr) {
		len = 0;
	} else {
		if (len > addr->m_len)
			len = addr->m_len;
		int error = copyout(mtod(addr, void *), asa, (size_t)len);
		if (error)
			return error;
		trace_kuser("sockname", mtod(addr, void *), (size_t)len);
	}
	if (flags & MSG_LENUSRSPACE)
		return copyout(&len, alen, sizeof(len));
	*(int *)alen = len;
	return 0;
}

// Closes the descriptors of received rights messages the user never saw.
void
free_control_mbuf(struct lwp *, struct mbuf *control, struct mbuf *uncopied)
{
	bool closing = false;
	while (control != nullptr) {
		struct mbuf *next = control->m_next;
		// Once set, closing stays set, so every later message in the chain is treated as
		// undelivered too.
		if (control == uncopied)
			closing = true;
		if (closing) {
			struct cmsghdr *cmsg = mtod(control, struct cmsghdr *);
			if (control->m_len >= (int)sizeof(*cmsg) && cmsg->cmsg_level == SOL_SOCKET &&
			    cmsg->cmsg_type == SCM_RIGHTS) {
				// The descriptors follow the header as 4-byte integers, so a cmsg_len of the
				// header plus 8 bytes gives n = 2.
				int n = ((int)cmsg->cmsg_len - (int)sizeof(*cmsg)) / 4;
				int *fds = (int *)(cmsg + 1);
				for (int i = 0; i < n; i++) {
					// fd_close drops the reference fd_getfile took.
					if (fd_getfile((unsigned)fds[i]) != nullptr)
						(void)fd_close((unsigned)fds[i]);
				}
			}
		}
		// The next pointer was saved above because m_free releases this mbuf.
		m_free(control);
		control = next;
	}
}

// Copies control messages to the user one after another and always consumes the chain. On return
// msg_controllen holds the bytes written, and MSG_CTRUNC is set in msg_flags if a message did not
// fit.
int
copyout_msg_control(struct lwp *l, struct msghdr *mp, struct mbuf *control)
{
	int len = (int)mp->msg_controllen;
	if (control == nullptr || len <= 0) {
		mp->msg_controllen = 0;
		free_control_mbuf(l, control, control);
		return 0;
	}
	char *q = (char *)uptr(mp->msg_control);
	int used = 0, error = 0;
	struct mbuf *first_uncopied = nullptr;
	for (struct mbuf *m = control; m != nullptr; m = m->m_next) {
		struct cmsghdr *cmsg = mtod(m, struct cmsghdr *);
		int i = m->m_len;
		bool cut = false;
		if (len < i) {
			mp->msg_flags |= MSG_CTRUNC;
			// A rights message is never delivered in part, since the user could not learn of the
			// descriptors cut off. It and all that follow are left for free_control_mbuf to close.
			if (cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS) {
				first_uncopied = m;
				break;
			}
			// Other messages are cut to the space left: with 10 bytes of room, a 16-byte message
			// delivers its first 10 and ends the loop.
			i = len;
			cut = true;
		}
		error = copyout(cmsg, q, (size_t)i);
		// A failed copy counts as nothing delivered, so descriptors in messages already copied are
		// closed as well and the reported length returns to 0.
		if (error) {
			first_uncopied = control;
			used = 0;
			break;
		}
		trace_kuser("msgcontrol", cmsg, (size_t)i);
		// Padding is counted only between messages, to align the next header. The clamp below
		// keeps the padded size from exceeding the remaining room and making len negative.
		if (m->m_next != nullptr)
			i = (int)CMSG_ALIGN((u_int)i);
		if (i > len)
			i = len;
		q += i;
		len -= i;
		used += i;
		if (cut || len <= 0) {
			first_uncopied = m->m_next;
			break;
		}
	}
	free_control_mbuf(l, control, first_uncopied);
	mp->msg_controllen = (uint32_t)used;
	return error;
}

// Takes over nam and frees it on every path, so the caller must not touch it afterwards. The
// reference from fd_getsock keeps the file held until fd_putfile.
int
do_sys_bind(struct lwp *l, int fd, struct mbuf *nam)
{
	struct socket *so;
	int error = fd_getsock((unsigned)fd, &so);
	if (error) {
		m_freem(nam);
		return error;
	}
	error = sobind(so, nam, l);
	m_freem(nam);
	fd_putfile((unsigned)fd);
	return error;
}

// Starts a connection and, unless the socket is non-blocking, waits for its outcome. Consumes nam
// on every path. The two exits differ: bad clears SS_ISCONNECTING because the attempt is over,
// while out leaves the state as it is.
int
do_sys_connect(struct lwp *l, int fd, struct mbuf *nam)
{
	struct socket *so;
	int error = fd_getsock((unsigned)fd, &so);
	if (error) {
		m_freem(nam);
		return error;
	}
	solock(so);
	if (so->so_state & SS_ISCONNECTING) {
		error = EALREADY;
		goto out;
	}
	error = soconnect(so, nam, l);
	if (error)
		goto bad;
	// The attempt goes on without the caller, so SS_ISCONNECTING must stay set; a second connect
	// meanwhile gets EALREADY.
	if ((so->so_state & SS_NBIO) && (so->so_state & SS_ISCONNECTING)) {
		error = EINPROGRESS;
		goto out;
	}
	// The state is tested again after each wakeup, as sowait can return before the connection is
	// settled.
	while ((so->so_state & SS_ISCONNECTING) && so->so_error == 0) {
		error = sowait(so, true, 0);
		if (__predict_false((so->so_state & SS_ISABORTING) != 0)) {
			error = EPIPE;
			goto out;
		}
		if (error) {
			// A signal ends the wait, not the connection attempt. ERESTART is turned into EINTR
			// because a restarted call would find SS_ISCONNECTING still set and fail with
			// EALREADY.
			if (error == EINTR || error == ERESTART) {
				error = EINTR;
				goto out;
			}
			break;
		}
	}
	if (error == 0) {
		// Collects the error left on the socket and clears it, so that it is reported once.
		error = so->so_error;
		so->so_error = 0;
	}
bad:
	so->so_state &= ~SS_ISCONNECTING;
	if (error == ERESTART)
		error = EINTR;
out:
	sounlock(so);
	fd_putfile((unsigned)fd);
	m_freem(nam);
	return error;
}

// Waits for a completed connection on a listening socket and gives it a descriptor. On success the
// caller owns *name and the descriptor in *new_sock is live; on failure the new descriptor is
// gone, although *new_sock may have been written.
int
do_sys_accept(struct lwp *l, int sock, struct mbuf **name, register_t *new_sock,
    const sigset_t *mask, int flags, int clrflags)
{
	struct socket *so, *so2;
	struct file *fp, *fp2;
	int fd, error;
	if ((error = fd_getsock1((unsigned)sock, &so, &fp)) != 0)
		return error;
	// The file, the descriptor and the name mbuf are obtained before the socket lock is taken and
	// before a connection leaves the queue, so running out of descriptors does not cost a queued
	// connection.
	if ((error = fd_allocfile(&fp2, &fd)) != 0) {
		fd_putfile((unsigned)sock);
		return error;
	}
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	*new_sock = fd;
	solock(so);
	// The temporary signal mask covers the wait; both exits below undo it before unlocking.
	if (mask != nullptr)
		sigsuspendsetup(l, mask);
	if ((so->so_proto->pr_flags & PR_LISTEN) == 0) {
		error = EOPNOTSUPP;
		goto bad;
	}
	if ((so->so_options & SO_ACCEPTCONN) == 0) {
		error = EINVAL;
		goto bad;
	}
	if ((so->so_state & SS_NBIO) && so->so_qlen == 0) {
		error = EWOULDBLOCK;
		goto bad;
	}
	{
		short wakeup_state = 0;
		while (so->so_qlen == 0 && so->so_error == 0) {
			// No more connections can arrive. The error is placed in so_error, which ends the wait
			// and is collected and cleared by the check after the loop.
			if (so->so_state & SS_CANTRCVMORE) {
				so->so_error = ECONNABORTED;
				break;
			}
			// The restart request is looked at only after the loop condition has found the queue
			// still empty, so a connection that arrived with the same wakeup is accepted instead.
			if (wakeup_state & SS_RESTARTSYS) {
				error = ERESTART;
				goto bad;
			}
			error = sowait(so, true, 0);
			if (error)
				goto bad;
			wakeup_state = so->so_state;
		}
	}
	if (so->so_error) {
		error = so->so_error;
		so->so_error = 0;
		goto bad;
	}
	selnotify(&so->so_rcv.sb_sel, 0, NOTE_SUBMIT);
	so2 = TAILQ_FIRST(&so->so_q);
	// The socket was just read from the head of so_q under the lock, so failing to remove it means
	// the queue is corrupt.
	if (soqremque(so2, 1) == 0)
		panic("accept");
	fp2->f_type = DTYPE_SOCKET;
	// The new file inherits the listener's flags except those in clrflags. sys_accept clears none,
	// so a non-blocking listener's FNONBLOCK carries over; sys_paccept clears FNONBLOCK and the
	// caller must ask for it with SOCK_NONBLOCK.
	fp2->f_flag = (fp->f_flag & ~clrflags) | ((flags & SOCK_NONBLOCK) ? FNONBLOCK : 0) |
	    ((flags & SOCK_NOSIGPIPE) ? FNOSIGPIPE : 0);
	fp2->f_ops = &socketops;
	fp2->f_data = so2;
	if (flags & SOCK_NONBLOCK)
		so2->so_state |= SS_NBIO;
	error = soaccept(so2, nam);
	if (so->so_cred != nullptr) {
		// The new socket shares the listener's credential and needs its own hold on it.
		kauth_cred_hold(so->so_cred);
		so2->so_cred = so->so_cred;
	}
	if (mask != nullptr)
		sigsuspendteardown(l);
	sounlock(so);
	if (error) {
		m_freem(nam);
		fd_putfile((unsigned)sock);
		// The file owns the socket now: closing it closes the socket.
		fd_affix(l->l_proc, fp2, (unsigned)fd);
		if (fd_getfile((unsigned)fd) != nullptr)
			(void)fd_close((unsigned)fd);
		return error;
	}
	fd_set_exclose(l, fd, (flags & SOCK_CLOEXEC) != 0);
	fd_affix(l->l_proc, fp2, (unsigned)fd);
	fd_putfile((unsigned)sock);
	*name = nam;
	return 0;
bad:
	if (mask != nullptr)
		sigsuspendteardown(l);
	sounlock(so);
	m_freem(nam);
	fd_putfile((unsigned)sock);
	// Nothing was attached to the new file on this path, so the descriptor is simply abandoned and
	// needs no close.
	fd_abort(l->l_proc, fp2, (unsigned)fd);
	return error;
}

int
accept_common(struct lwp *l, int s, uint32_t name, uint32_t anamelen, const sigset_t *mask,
    int flags, int clr, register_t *retval)
{
	struct mbuf *nam = nullptr;
	int error = do_sys_accept(l, s, &nam, retval, mask, flags, clr);
	if (error)
		return error;
	error = copyout_sockname(uptr(name), uptr(anamelen), MSG_LENUSRSPACE, nam);
	m_freem(nam);
	// The address could not be delivered and the call will fail, so the caller would never learn
	// the descriptor's number; it is closed to avoid a leak.
	if (error && fd_getfile((unsigned)*retval) != nullptr)
		(void)fd_close((unsigned)*retval);
	return error;
}

// Creates a socket with a file and descriptor around it, but does not publish the descriptor. The
// caller must finish with fd_affix, or detach the socket and call fd_abort. A non-null partner is
// handed to socreate.
int
makesocket(struct lwp *l, struct file **fpp, int *fdp, int flags, int type, int domain,
    int proto, struct socket *partner)
{
	struct socket *so;
	int error = socreate(domain, &so, type, proto, l, partner);
	if (error)
		return error;
	if ((error = fd_allocfile(fpp, fdp)) != 0) {
		soclose(so);
		return error;
	}
	fd_set_exclose(l, *fdp, (flags & SOCK_CLOEXEC) != 0);
	(*fpp)->f_flag = FREAD | FWRITE | ((flags & SOCK_NONBLOCK) ? FNONBLOCK : 0) |
	    ((flags & SOCK_NOSIGPIPE) ? FNOSIGPIPE : 0);
	(*fpp)->f_type = DTYPE_SOCKET;
	(*fpp)->f_ops = &socketops;
	(*fpp)->f_data = so;
	if (flags & SOCK_NONBLOCK)
		so->so_state |= SS_NBIO;
	return 0;
}

// Builds the kernel's I/O vector from the user's.
int
msg_iov(const struct msghdr *mp, int flags, struct iovec *aiov, struct iovec **iovp,
    struct uio *auio, enum uio_rw rw)
{
	// Up to UIO_SMALLIOV entries use the caller's stack array; more need an allocation.
	int n = mp->msg_iovlen;
	if (n < 0 || n > IOV_MAX)
		return EMSGSIZE;
	struct iovec *iov = aiov;
	if (n > UIO_SMALLIOV)
		iov = (struct iovec *)kmem_alloc((size_t)n * sizeof(*iov), KM_SLEEP);
	*iovp = iov;
	if (flags & MSG_IOVUSRSPACE) {
		// The user's entries are pairs of 32-bit fields, read one at a time and widened to kernel
		// iovecs. The bases remain user addresses.
		for (int i = 0; i < n; i++) {
			struct iovec32 u;
			int error = copyin((const char *)uptr(mp->msg_iov) + i * sizeof(u), &u,
			    sizeof(u));
			if (error)
				return error;
			iov[i].iov_base = uptr(u.iov_base);
			iov[i].iov_len = u.iov_len;
		}
	}
	auio->uio_iov = iov;
	auio->uio_iovcnt = n;
	auio->uio_offset = 0;
	auio->uio_rw = rw;
	auio->uio_vmspace = curproc->p_vmspace;
	// The sum is 64 bits wide so it cannot wrap before being checked against what uio_resid holds.
	// Two entries of 0x40000000 bytes pass singly but total 0x80000000 and give EINVAL.
	int64_t total = 0;
	for (int i = 0; i < n; i++) {
		if ((int32_t)iov[i].iov_len < 0)
			return EINVAL;
		total += (int64_t)iov[i].iov_len;
		if (total > 0x7fffffff)
			return EINVAL;
	}
	auio->uio_resid = (int)total;
	return 0;
}

// Frees only an array that msg_iov allocated. The size is recomputed from msg_iovlen, which
// therefore must not change between the two calls.
void
msg_iov_free(const struct msghdr *mp, struct iovec *aiov, struct iovec *iov)
{
	if (iov != aiov && iov != nullptr && mp->msg_iovlen > 0)
		kmem_free(iov, (size_t)mp->msg_iovlen * sizeof(*iov));
}

// Common path of all sends. A non-null oneiov supplies the single buffer directly; otherwise
// msg_flags must carry MSG_IOVUSRSPACE for the vector to be read from the user. The flags argument
// is separate and goes to the protocol.
int
do_sys_sendmsg(struct lwp *l, int s, struct msghdr *mp, int flags, struct iovec *oneiov,
    register_t *retsize, struct mbuf *to0 = nullptr, struct mbuf *control0 = nullptr)
{
	struct iovec aiov[UIO_SMALLIOV], *iov = nullptr;
	// A name or control data already in packet buffers is the call's to free.
	struct mbuf *to = to0, *control = control0;
	struct socket *so;
	struct file *fp;
	struct uio auio;
	struct iovec *ktriov = nullptr;
	size_t ktriovlen = 0;
	int error, len;
	trace_kuser("msghdr", mp, sizeof(*mp));
	if (oneiov != nullptr) {
		aiov[0] = *oneiov;
		mp->msg_iovlen = 1;
	}
	error = msg_iov(mp, mp->msg_flags, aiov, &iov, &auio, UIO_WRITE);
	if (error)
		goto bad;
	// The send uses the vector up: the trace gets a copy made before.
	if (traced(KTR_GENIO) && ktr_geniov != nullptr && auio.uio_iovcnt > 0) {
		ktriovlen = (size_t)auio.uio_iovcnt * sizeof(struct iovec);
		ktriov = (struct iovec *)kmem_alloc(ktriovlen, KM_SLEEP);
		memcpy(ktriov, auio.uio_iov, ktriovlen);
	}
	if (to == nullptr && mp->msg_name != 0) {
		error = sockargs(&to, uptr(mp->msg_name), mp->msg_namelen, MT_SONAME);
		if (error)
			goto bad;
	}
	if (control == nullptr && mp->msg_control != 0) {
		if (mp->msg_controllen < sizeof(struct cmsghdr)) {
			error = EINVAL;
			goto bad;
		}
		error = sockargs(&control, uptr(mp->msg_control), mp->msg_controllen, MT_CONTROL);
		if (error)
			goto bad;
	}
	if ((error = fd_getsock1((unsigned)s, &so, &fp)) != 0)
		goto bad;
	len = auio.uio_resid;
	error = (*so->so_send)(so, to != nullptr ? mtod(to, struct sockaddr *) : nullptr, &auio,
	    nullptr, control, flags, l);
	// The send routine takes over the control mbufs whether or not it succeeds, so the cleanup
	// below must not free them again. The name stays ours.
	control = nullptr;
	if (error) {
		// An interruption after some data went out is a short success: with 1000 bytes asked and
		// 400 left, the call returns 600. Reporting the error would make the caller send those 600
		// again.
		if (auio.uio_resid != len && (error == ERESTART || error == EINTR ||
		    error == EWOULDBLOCK))
			error = 0;
		// SIGPIPE can be suppressed for the descriptor by FNOSIGPIPE or for one call by
		// MSG_NOSIGNAL; EPIPE is returned either way.
		if (error == EPIPE && (fp->f_flag & FNOSIGPIPE) == 0 &&
		    (flags & MSG_NOSIGNAL) == 0) {
			mutex_enter(proc_lock);
			psignal(l->l_proc, SIGPIPE);
			mutex_exit(proc_lock);
		}
	}
	if (error == 0)
		*retsize = len - auio.uio_resid;
	if (ktriov != nullptr)
		ktr_geniov(s, 1, ktriov, (size_t)(len - auio.uio_resid), error);
	fd_putfile((unsigned)s);
bad:
	if (ktriov != nullptr)
		kmem_free(ktriov, ktriovlen);
	msg_iov_free(mp, aiov, iov);
	if (to != nullptr)
		m_freem(to);
	if (control != nullptr)
		m_freem(control);
	return error;
}

// Common path of all receives. from and control may be null when not wanted; otherwise they are
// null after a failure, and after success the caller must free what they hold.
int
do_sys_recvmsg(struct lwp *l, int s, struct msghdr *mp, struct iovec *oneiov,
    struct mbuf **from, struct mbuf **control, register_t *retsize)
{
	struct iovec aiov[UIO_SMALLIOV], *iov = nullptr;
	struct socket *so;
	struct uio auio;
	int error, len;
	trace_kuser("msghdr", mp, sizeof(*mp));
	if (from != nullptr)
		*from = nullptr;
	if (control != nullptr)
		*control = nullptr;
	if ((error = fd_getsock((unsigned)s, &so)) != 0)
		return error;
	if (oneiov != nullptr) {
		aiov[0] = *oneiov;
		mp->msg_iovlen = 1;
	}
	error = msg_iov(mp, mp->msg_flags, aiov, &iov, &auio, UIO_READ);
	if (error)
		goto out;
	len = auio.uio_resid;
	// Drops internal bits such as MSG_IOVUSRSPACE, already used by msg_iov, before the protocol
	// receives the flags and updates them in place.
	mp->msg_flags &= MSG_USERFLAGS;
	error = (*so->so_receive)(so, from, &auio, nullptr, control, &mp->msg_flags);
	if (error == 0 || (auio.uio_resid != len && (error == ERESTART || error == EINTR ||
	    error == EWOULDBLOCK))) {
		error = 0;
		*retsize = len - auio.uio_resid;
	}
	if (error) {
		if (from != nullptr && *from != nullptr) {
			m_freem(*from);
			*from = nullptr;
		}
		if (control != nullptr && *control != nullptr) {
			// Control data may hold descriptors already installed in the process, so a plain
			// m_freem would leave them open with the user unaware.
			free_control_mbuf(l, *control, *control);
			*control = nullptr;
		}
	}
out:
	msg_iov_free(mp, aiov, iov);
	fd_putfile((unsigned)s);
	return error;
}

// Asks the protocol for the local or the peer address, chosen by which. *nam is set only on
// success and is then the caller's to free.
int
do_sys_getsockname(struct lwp *, int fd, int which, struct mbuf **nam)
{
	struct socket *so;
	int error = fd_getsock((unsigned)fd, &so);
	if (error)
		return error;
	struct mbuf *m = m_getclr(M_WAIT, MT_SONAME);
	solock(so);
	if (which == USRREQ_PEERADDR &&
	    (so->so_state & (SS_ISCONNECTED | SS_ISCONFIRMING)) == 0)
		error = ENOTCONN;
	else
		error = (*so->so_proto->pr_usrreq)(so, which, nullptr, m, nullptr, nullptr);
	sounlock(so);
	fd_putfile((unsigned)fd);
	if (error)
		m_free(m);
	else
		*nam = m;
	return error;
}

} // namespace

// Entry for callers that already hold the name and control data in mbufs; both are consumed, even
// on failure. Zeroing the two user addresses keeps them from being copied in when an mbuf argument
// is null.
int
sendmsg_mbufs(struct lwp *l, int s, struct msghdr *mp, int flags, struct mbuf *to,
    struct mbuf *control, register_t *retsize)
{
	mp->msg_name = 0;
	mp->msg_control = 0;
	return do_sys_sendmsg(l, s, mp, flags, nullptr, retsize, to, control);
}

int
recvmsg_mbufs(struct lwp *l, int s, struct msghdr *mp, struct mbuf **from,
    struct mbuf **control, register_t *retsize)
{
	return do_sys_recvmsg(l, s, mp, nullptr, from, control, retsize);
}

// For control data that will not be delivered: also closes the descriptors it carries.
void
control_mbufs_free(struct lwp *l, struct mbuf *control)
{
	free_control_mbuf(l, control, control);
}

int
sys___socket30(struct lwp *l, const struct sys___socket30_args *uap, register_t *retval)
{
	int fd;
	int error = fsocreate(uap->domain, nullptr, uap->type, uap->protocol, l, &fd);
	if (error == 0)
		*retval = fd;
	return error;
}

int
sys_bind(struct lwp *l, const struct sys_bind_args *uap, register_t *)
{
	struct mbuf *nam;
	int error = sockargs(&nam, uptr(uap->name), uap->namelen, MT_SONAME);
	if (error)
		return error;
	return do_sys_bind(l, uap->s, nam);
}

int
sys_listen(struct lwp *l, const struct sys_listen_args *uap, register_t *)
{
	struct socket *so;
	int error = fd_getsock((unsigned)uap->s, &so);
	if (error)
		return error;
	error = solisten(so, uap->backlog, l);
	fd_putfile((unsigned)uap->s);
	return error;
}

int
sys_accept(struct lwp *l, const struct sys_accept_args *uap, register_t *retval)
{
	return accept_common(l, uap->s, uap->name, uap->anamelen, nullptr, 0, 0, retval);
}

// Unlike sys_accept, takes flags for the new descriptor and an optional signal mask, copied in
// first so that a bad address fails before any connection is taken.
int
sys_paccept(struct lwp *l, const struct sys_paccept_args *uap, register_t *retval)
{
	sigset_t mask;
	if (uap->mask != 0) {
		int error = copyin(uptr(uap->mask), &mask, sizeof(mask));
		if (error)
			return error;
	}
	return accept_common(l, uap->s, uap->name, uap->anamelen,
	    uap->mask != 0 ? &mask : nullptr, uap->flags, FNONBLOCK, retval);
}

int
sys_connect(struct lwp *l, const struct sys_connect_args *uap, register_t *)
{
	struct mbuf *nam;
	int error = sockargs(&nam, uptr(uap->name), uap->namelen, MT_SONAME);
	if (error)
		return error;
	return do_sys_connect(l, uap->s, nam);
}

// Makes two sockets, joins them and publishes both descriptors only once nothing can fail any
// more. The type argument also carries the SOCK_ flag bits, which are split off first.
int
sys_socketpair(struct lwp *l, const struct sys_socketpair_args *uap, register_t *)
{
	struct file *fp1, *fp2;
	int sv[2], error;
	int flags = uap->type & SOCK_FLAGS_MASK;
	int type = uap->type & ~SOCK_FLAGS_MASK;
	struct proc *p = l->l_proc;
	error = makesocket(l, &fp1, &sv[0], flags, type, uap->domain, uap->protocol, nullptr);
	if (error)
		return error;
	struct socket *so1 = (struct socket *)fp1->f_data;
	error = makesocket(l, &fp2, &sv[1], flags, type, uap->domain, uap->protocol, so1);
	if (error)
		goto out1;
	{
		struct socket *so2 = (struct socket *)fp2->f_data;
		solock(so1);
		error = soconnect2(so1, so2);
		// Datagram sockets are connected one way at a time, so the reverse direction needs a
		// second call.
		if (error == 0 && type == SOCK_DGRAM)
			error = soconnect2(so2, so1);
		sounlock(so1);
	}
	if (error == 0)
		error = copyout(sv, uptr(uap->rsv), sizeof(sv));
	if (error == 0) {
		fd_affix(p, fp2, (unsigned)sv[1]);
		fd_affix(p, fp1, (unsigned)sv[0]);
		return 0;
	}
	(void)soclose((struct socket *)fp2->f_data);
	// The socket is already closed, so the file's pointer to it is cleared before the file is
	// discarded.
	fp2->f_data = nullptr;
	fd_abort(p, fp2, (unsigned)sv[1]);
out1:
	(void)soclose(so1);
	fp1->f_data = nullptr;
	fd_abort(p, fp1, (unsigned)sv[0]);
	return error;
}

int
sys_sendto(struct lwp *l, const struct sys_sendto_args *uap, register_t *retval)
{
	struct msghdr msg = {};
	struct iovec one = {uptr(uap->buf), uap->len};
	msg.msg_name = uap->to;
	msg.msg_namelen = uap->tolen;
	return do_sys_sendmsg(l, uap->s, &msg, uap->flags, &one, retval);
}

int
sys_sendmsg(struct lwp *l, const struct sys_sendmsg_args *uap, register_t *retval)
{
	struct msghdr msg;
	int error = copyin(uptr(uap->msg), &msg, sizeof(msg));
	if (error)
		return error;
	// The user's msg_flags value is ignored on sending; the call's own flags argument is used
	// instead.
	msg.msg_flags = MSG_IOVUSRSPACE;
	return do_sys_sendmsg(l, uap->s, &msg, uap->flags, nullptr, retval);
}

int
sys_recvfrom(struct lwp *l, const struct sys_recvfrom_args *uap, register_t *retval)
{
	struct msghdr msg = {};
	struct iovec one = {uptr(uap->buf), uap->len};
	struct mbuf *from;
	msg.msg_flags = uap->flags & MSG_USERFLAGS;
	int error = do_sys_recvmsg(l, uap->s, &msg, &one, &from, nullptr, retval);
	if (error)
		return error;
	error = copyout_sockname(uptr(uap->from), uptr(uap->fromlenaddr), MSG_LENUSRSPACE, from);
	if (from != nullptr)
		m_freem(from);
	return error;
}

int
sys_recvmsg(struct lwp *l, const struct sys_recvmsg_args *uap, register_t *retval)
{
	struct msghdr msg;
	struct mbuf *from, *control;
	int error = copyin(uptr(uap->msg), &msg, sizeof(msg));
	if (error)
		return error;
	msg.msg_flags = (uap->flags & MSG_USERFLAGS) | MSG_IOVUSRSPACE;
	// The control pointer is filled only when the user supplied a control buffer, so the same test
	// guards its later use.
	error = do_sys_recvmsg(l, uap->s, &msg, nullptr, &from,
	    msg.msg_control != 0 ? &control : nullptr, retval);
	if (error)
		return error;
	if (msg.msg_control != 0)
		error = copyout_msg_control(l, &msg, control);
	if (error == 0) {
		// The length lives in a kernel variable here, hence flags of 0. It travels back to the
		// user with the whole header below.
		int namelen = (int)msg.msg_namelen;
		error = copyout_sockname(uptr(msg.msg_name), &namelen, 0, from);
		msg.msg_namelen = (uint32_t)namelen;
	}
	if (from != nullptr)
		m_freem(from);
	if (error == 0) {
		msg.msg_flags &= MSG_USERFLAGS;
		trace_kuser("msghdr", &msg, sizeof(msg));
		error = copyout(&msg, uptr(uap->msg), sizeof(msg));
	}
	return error;
}

int
sys_shutdown(struct lwp *, const struct sys_shutdown_args *uap, register_t *)
{
	struct socket *so;
	int error = fd_getsock((unsigned)uap->s, &so);
	if (error)
		return error;
	solock(so);
	error = soshutdown(so, uap->how);
	sounlock(so);
	fd_putfile((unsigned)uap->s);
	return error;
}

int
sys_setsockopt(struct lwp *, const struct sys_setsockopt_args *uap, register_t *)
{
	struct sockopt sopt;
	struct socket *so;
	struct file *fp;
	size_t len = uap->valsize;
	if ((len > 0 && uap->val == 0) || len > MAX_SOOPT)
		return EINVAL;
	int error = fd_getsock1((unsigned)uap->s, &so, &fp);
	if (error)
		return error;
	sockopt_init(&sopt, uap->level, uap->name, len);
	if (len > 0)
		error = copyin(uptr(uap->val), sopt.sopt_data, len);
	if (error == 0) {
		error = sosetopt(so, &sopt);
		// The option is kept both on the socket and in the file's flags, where do_sys_sendmsg
		// looks. The atomic update preserves other flag bits changed at the same time.
		if (so->so_options & SO_NOSIGPIPE)
			__atomic_fetch_or(&fp->f_flag, FNOSIGPIPE, __ATOMIC_SEQ_CST);
		else
			__atomic_fetch_and(&fp->f_flag, ~FNOSIGPIPE, __ATOMIC_SEQ_CST);
	}
	sockopt_destroy(&sopt);
	fd_putfile((unsigned)uap->s);
	return error;
}

int
sys_getsockopt(struct lwp *, const struct sys_getsockopt_args *uap, register_t *)
{
	struct sockopt sopt;
	struct socket *so;
	struct file *fp;
	int valsize = 0, error;
	if (uap->avalsize != 0) {
		error = copyin(uptr(uap->avalsize), &valsize, sizeof(valsize));
		if (error)
			return error;
	}
	if ((error = fd_getsock1((unsigned)uap->s, &so, &fp)) != 0)
		return error;
	// The file's flag decides the answer for SO_NOSIGPIPE, so it is copied to the socket before
	// the option is read.
	if (fp->f_flag & FNOSIGPIPE)
		so->so_options |= SO_NOSIGPIPE;
	else
		so->so_options &= ~SO_NOSIGPIPE;
	sockopt_init(&sopt, uap->level, uap->name, 0);
	error = sogetopt(so, &sopt);
	if (error == 0 && valsize > 0) {
		// Copies no more than the caller's room and reports the amount copied: room for 100 and a
		// 4-byte option give 4. With a zero size or no size pointer nothing is written back.
		size_t len = MIN((size_t)valsize, sopt.sopt_size);
		error = copyout(sopt.sopt_data, uptr(uap->val), len);
		if (error == 0) {
			valsize = (int)len;
			error = copyout(&valsize, uptr(uap->avalsize), sizeof(valsize));
		}
	}
	sockopt_destroy(&sopt);
	fd_putfile((unsigned)uap->s);
	return error;
}

int
sys_getsockname(struct lwp *l, const struct sys_getsockname_args *uap, register_t *)
{
	struct mbuf *m;
	int error = do_sys_getsockname(l, uap->fdes, USRREQ_SOCKADDR, &m);
	if (error)
		return error;
	error = copyout_sockname(uptr(uap->asa), uptr(uap->alen), MSG_LENUSRSPACE, m);
	m_freem(m);
	return error;
}

int
sys_getpeername(struct lwp *l, const struct sys_getpeername_args *uap, register_t *)
{
	struct mbuf *m;
	int error = do_sys_getsockname(l, uap->fdes, USRREQ_PEERADDR, &m);
	if (error)
		return error;
	error = copyout_sockname(uptr(uap->asa), uptr(uap->alen), MSG_LENUSRSPACE, m);
	m_freem(m);
	return error;
}

// Its system calls' records.
SYSCALL_RECORD(SYS_recvmsg, sys_recvmsg, const struct sys_recvmsg_args *);
// Each record pairs a call number with its handler and that handler's argument structure; the
// three must agree.
SYSCALL_RECORD(SYS_sendmsg, sys_sendmsg, const struct sys_sendmsg_args *);
SYSCALL_RECORD(SYS_recvfrom, sys_recvfrom, const struct sys_recvfrom_args *);
SYSCALL_RECORD(SYS_accept, sys_accept, const struct sys_accept_args *);
SYSCALL_RECORD(SYS_getpeername, sys_getpeername, const struct sys_getpeername_args *);
SYSCALL_RECORD(SYS_getsockname, sys_getsockname, const struct sys_getsockname_args *);
SYSCALL_RECORD(SYS_connect, sys_connect, const struct sys_connect_args *);
SYSCALL_RECORD(SYS_bind, sys_bind, const struct sys_bind_args *);
SYSCALL_RECORD(SYS_setsockopt, sys_setsockopt, const struct sys_setsockopt_args *);
SYSCALL_RECORD(SYS_listen, sys_listen, const struct sys_listen_args *);
SYSCALL_RECORD(SYS_getsockopt, sys_getsockopt, const struct sys_getsockopt_args *);
SYSCALL_RECORD(SYS_sendto, sys_sendto, const struct sys_sendto_args *);
SYSCALL_RECORD(SYS_shutdown, sys_shutdown, const struct sys_shutdown_args *);
SYSCALL_RECORD(SYS_socketpair, sys_socketpair, const struct sys_socketpair_args *);
SYSCALL_RECORD(SYS___socket30, sys___socket30, const struct sys___socket30_args *);
SYSCALL_RECORD(SYS_paccept, sys_paccept, const struct sys_paccept_args *);
