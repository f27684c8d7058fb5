// The kernel TCP throughput device: moves a byte count through a connected
// socket in the kernel, without the copies between user space and the
// kernel that a program's send and receive pay, and times the move.
//
// What it sends is a fixed pattern written into each buffer it fills, never
// the buffer's earlier contents: the device is the superuser's only, and
// even so it must not put kernel memory on the wire.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/fcntl.h"
#include "sys/filedesc.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "lib/libkern/libkern.h"
#include "dev/kttcpio.h"

namespace {

// Below 2^31 - 1: the counts are the socket layer's signed lengths.
constexpr uint64_t KTTCP_MAX_SEND = 0x7FFFFFFE;
constexpr uint64_t KTTCP_MAX_RECV = 0x7FFFFFFF;

// Sends resid bytes of the pattern as the socket layer's send routine
// would send a user buffer of that many bytes.
int
kttcp_sosend(struct socket *so, long *residp, struct lwp *l)
{
	struct mbuf *top = nullptr, *mtail, *m;
	long space, len, mlen, resid = *residp;
	int error, s;
	short wakeup_state = 0;

	s = splsoftnet();
	solock(so);
	const bool atomic = (so->so_proto->pr_flags & PR_ATOMIC) != 0;
	if (l != nullptr && l->l_proc->p_stats != nullptr)
		l->l_proc->p_stats->p_ru.ru_msgsnd++;
restart:
	if ((error = sblock(&so->so_snd, 0)) != 0)
		goto out;
	do {
		if (so->so_state & SS_CANTSENDMORE) {
			error = EPIPE;
			goto release;
		}
		if (so->so_error) {
			error = so->so_error;
			so->so_error = 0;
			goto release;
		}
		if ((so->so_state & SS_ISCONNECTED) == 0) {
			error = (so->so_proto->pr_flags & PR_CONNREQUIRED) ? ENOTCONN : EDESTADDRREQ;
			goto release;
		}
		space = sbspace(&so->so_snd);
		if (atomic && resid > (long)so->so_snd.sb_hiwat) {
			error = EMSGSIZE;
			goto release;
		}
		if (space < resid && (atomic || space < so->so_snd.sb_lowat)) {
			if (so->so_state & SS_NBIO) {
				error = EWOULDBLOCK;
				goto release;
			}
			sbunlock(&so->so_snd);
			if (wakeup_state & SS_RESTARTSYS) {
				error = ERESTART;
				goto out;
			}
			if ((error = sbwait(&so->so_snd)) != 0)
				goto out;
			wakeup_state = so->so_state;
			goto restart;
		}
		wakeup_state = 0;
		do {
			mtail = nullptr;
			do {
				sounlock(so);
				splx(s);
				if (top == nullptr) {
					m = m_gethdr(M_WAIT, MT_DATA);
					mlen = MHLEN;
					m->m_pkthdr.len = 0;
					m->m_pkthdr.rcvif = nullptr;
				} else {
					m = m_get(M_WAIT, MT_DATA);
					mlen = MLEN;
				}
				if (resid >= MINCLSIZE && space >= MCLBYTES) {
					m_clget(m, M_DONTWAIT);
					if ((m->m_flags & M_EXT) == 0)
						goto nopages;
					if (atomic && top == nullptr) {
						len = MIN(MCLBYTES - max_hdr, resid);
						m->m_data = (char *)m->m_data + max_hdr;
					} else
						len = MIN((long)MCLBYTES, resid);
				} else {
nopages:
					len = MIN(MIN(mlen, resid), space);
					if (atomic && top == nullptr && len < mlen)
						MH_ALIGN(m, (int)len);
				}
				space -= len;
				memset(mtod(m, void *), KTTCP_PATTERN, (size_t)len);
				resid -= len;
				m->m_len = (int)len;
				if (mtail == nullptr)
					top = m;
				else
					mtail->m_next = m;
				mtail = m;
				top->m_pkthdr.len += (int)len;
				s = splsoftnet();
				solock(so);
				if (resid <= 0)
					break;
			} while (space > 0 && atomic);
			if (so->so_state & SS_CANTSENDMORE) {
				error = EPIPE;
				goto release;
			}
			if (resid > 0)
				so->so_state |= SS_MORETOCOME;
			const long chunk = top->m_pkthdr.len;
			error = (*so->so_proto->pr_usrreq)(so, USRREQ_SEND, top, nullptr, nullptr, l);
			if (resid > 0)
				so->so_state &= ~SS_MORETOCOME;
			top = nullptr;
			if (error != 0) {
				// The refused chunk was not sent.
				resid += chunk;
				goto release;
			}
		} while (resid && space > 0);
	} while (resid);
release:
	sbunlock(&so->so_snd);
out:
	sounlock(so);
	splx(s);
	if (top != nullptr) {
		resid += top->m_pkthdr.len;
		m_freem(top);
	}
	*residp = resid;
	return error;
}

// Receives and frees up to resid bytes in passes; a pass that gets
// nothing means the peer has closed.
int
kttcp_soreceive(struct socket *so, long *residp)
{
	int error = 0;
	while (*residp > 0) {
		struct uio uio;
		memset(&uio, 0, sizeof(uio));
		uio.uio_resid = (int)*residp;
		uio.uio_rw = UIO_READ;
		struct mbuf *m = nullptr;
		int flags = 0;
		error = soreceive(so, nullptr, &uio, &m, nullptr, &flags);
		if (m != nullptr)
			m_freem(m);
		const long got = *residp - (long)uio.uio_resid;
		*residp = (long)uio.uio_resid;
		if (error != 0 || got == 0)
			break;
	}
	return error;
}

void
kttcp_elapsed(const struct timeval *start, const struct timeval *end, struct kttcp_io_args *kio)
{
	int64_t sec = end->tv_sec - start->tv_sec;
	int32_t usec = end->tv_usec - start->tv_usec;
	if (usec < 0) {
		sec--;
		usec += 1000000;
	}
	kio->kio_elapsed_sec = sec;
	kio->kio_elapsed_usec = usec;
}

int
kttcp_send(struct lwp *l, struct kttcp_io_args *kio)
{
	struct socket *so;
	struct timeval start, end;
	int error;

	if (kio->kio_totalsize > KTTCP_MAX_SEND)
		return EINVAL;
	if ((error = fd_getsock((unsigned)kio->kio_socket, &so)) != 0)
		return error;
	microtime(&start);
	long resid = (long)kio->kio_totalsize;
	if (resid > 0)
		error = kttcp_sosend(so, &resid, l);
	fd_putsock((unsigned)kio->kio_socket);
	microtime(&end);
	if (error != 0)
		return error;
	kttcp_elapsed(&start, &end, kio);
	kio->kio_bytesdone = kio->kio_totalsize - (uint64_t)resid;
	return 0;
}

int
kttcp_recv(struct lwp *l, struct kttcp_io_args *kio)
{
	struct socket *so;
	struct timeval start, end;
	int error;

	if (kio->kio_totalsize > KTTCP_MAX_RECV)
		return EINVAL;
	if ((error = fd_getsock((unsigned)kio->kio_socket, &so)) != 0)
		return error;
	microtime(&start);
	long resid = (long)kio->kio_totalsize;
	error = kttcp_soreceive(so, &resid);
	fd_putsock((unsigned)kio->kio_socket);
	microtime(&end);
	if (error != 0 && error != EPIPE)
		return error;
	kttcp_elapsed(&start, &end, kio);
	kio->kio_bytesdone = kio->kio_totalsize - (uint64_t)resid;
	return 0;
}

int
kttcp_rw(dev_t, struct uio *, int)
{
	return ENODEV;
}

void
kttcp_stop(struct tty *, int)
{
}

struct tty *
kttcp_tty(dev_t)
{
	return nullptr;
}

int
kttcp_poll(dev_t, int, struct lwp *)
{
	return 0;
}

paddr_t
kttcp_mmap(dev_t, off_t, int)
{
	return (paddr_t)-1;
}

int
kttcp_kqfilter(dev_t, struct knote *)
{
	return ENXIO;
}

} // namespace

void
kttcpattach(int)
{
}

// Only the superuser moves data with it.
int
kttcpopen(dev_t, int, int, struct lwp *l)
{
	if (kauth_authorize_generic(l->l_cred, KAUTH_GENERIC_ISSUSER, nullptr) != 0)
		return EPERM;
	return 0;
}

int
kttcpclose(dev_t, int, int, struct lwp *)
{
	return 0;
}

int
kttcpioctl(dev_t, u_long cmd, void *data, int flags, struct lwp *l)
{
	if ((flags & FWRITE) == 0)
		return EPERM;
	struct kttcp_io_args *kio = (struct kttcp_io_args *)data;
	switch (cmd) {
	case KTTCP_IO_SEND:
		return kttcp_send(l, kio);
	case KTTCP_IO_RECV:
		return kttcp_recv(l, kio);
	default:
		return EINVAL;
	}
}

const struct cdevsw kttcp_cdevsw = {
	kttcpopen, kttcpclose, kttcp_rw, kttcp_rw, kttcpioctl, kttcp_stop, kttcp_tty, kttcp_poll,
	kttcp_mmap, kttcp_kqfilter, D_OTHER,
};
DEVSW_RECORD(kttcp, nullptr, &kttcp_cdevsw);

PSEUDO_DEVICE(kttcp);
