// Linux sockets: the one socketcall row of the old ARM convention, with
// Linux families, socket addresses (a 16-bit family, no length byte),
// message flags, option levels and names, and control messages converted
// to and from the native socket layer.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/malloc.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/mbuf.h"
#include "sys/signalvar.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/syslog.h"
#include "sys/uio.h"
#include "sys/fcntl.h"
#include "sys/syscallargs.h"
#include "sys/ktrace.h"
#include "compat/linux/common/linux_emul.h"

// The process trace, where the image has it.
#pragma weak ktrace_on
#pragma weak ktr_point
#pragma weak ktr_kuser

struct linux_sys_socketcall_args { int32_t what; uint32_t args; };
// Carries out Linux socketcall requests with the native socket layer. The entry point copies in as
// many argument words as a table gives for the call number, then a switch passes them to a native
// system call or to a helper that works on the socket itself. Families, flags, option numbers,
// addresses and control messages are converted on the way in, and returned addresses get their
// Linux family on the way out. Received control messages can carry open descriptors, so
// undelivered ones must be closed. A second entry point translates socket and interface ioctls.
int	linux_sys_socketcall(struct lwp *, const struct linux_sys_socketcall_args *, register_t *);

namespace {

// Indexed by the call number; size is the byte count of the argument words copied from user space.
// The largest, 24, exactly fills the six-word array in linux_sys_socketcall, so a longer row needs
// a larger array there.
const struct {
	const char *name;
	uint8_t size;
} linux_socketcall[18] = {
    {"invalid", 0}, {"socket", 12}, {"bind", 12}, {"connect", 12}, {"listen", 8},
    {"accept", 12}, {"getsockname", 12}, {"getpeername", 12}, {"socketpair", 16},
    {"send", 16}, {"recv", 16}, {"sendto", 24}, {"recvfrom", 24}, {"shutdown", 8},
    {"setsockopt", 20}, {"getsockopt", 20}, {"sendmsg", 12}, {"recvmsg", 12},
};

// A user record of bytes in the kernel, for a process traced for them.
void
trace_kuser(const char *id, const void *kaddr, size_t len)
{
	// The trace symbols are weak, so their addresses are null in an image without tracing; each
	// address is tested before the symbol is used.
	if (&ktrace_on != nullptr && ktrace_on != 0 && ktr_point != nullptr &&
	    ktr_point(KTRFAC(KTR_USER)) && ktr_kuser != nullptr)
		ktr_kuser(id, kaddr, len);
}

// Returns -1 for a family without a native counterpart. The mapping is not one to one: Linux 3 and
// 9 both become native 10, which qor_to_linux_domain turns back into 3.
int
linux_to_qor_domain(uint32_t ld)
{
	static const int8_t map[32] = {0, 1, 2, 10, 23, 16, -1, -1, -1, 10, 24, -1, 12, -1, -1, 29,
	    34, -1, -1, -1, -1, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
	return ld < 32 ? map[ld] : -1;
}

int
qor_to_linux_domain(uint32_t nd)
{
	static const int8_t map[35] = {0, 1, 2, -1, -1, -1, -1, -1, -1, -1, 3, 22, 12, -1, -1, -1,
	    5, 16, -1, -1, -1, -1, -1, 4, 10, -1, -1, -1, -1, 15, -1, 0, 0, 0, 0};
	return nd < 35 ? map[nd] : -1;
}

// Native flag, Linux flag; 0 where one side has no counterpart.
const struct {
	int native, lnx;
} msg_flags[] = {
    {0x1, 0x1}, {0x2, 0x2}, {0x4, 0x4}, {0x8, 0x80}, {0x10, 0x20}, {0x20, 0x8}, {0x40, 0x100},
    {0x80, 0x40}, {0x100, 0}, {0x200, 0}, {0x400, 0x4000}, {0, 0x10}, {0, 0x200}, {0, 0x400},
    {0, 0x800}, {0, 0x1000}, {0, 0x2000}, {0, 0x8000},
};
static_assert(sizeof(msg_flags) / sizeof(msg_flags[0]) == 18);

// Collects the native bit for each Linux bit set, so 0x4040 becomes 0x400 | 0x80 = 0x480. A listed
// Linux flag with no native bit fails with EINVAL and leaves *nf unwritten; bits above 0x8000 are
// not in the table and are ignored.
int
linux_to_qor_msg_flags(int lf, int *nf)
{
	int out = 0;
	for (const auto &m : msg_flags) {
		if (m.lnx == 0 || (lf & m.lnx) == 0)
			continue;
		if (m.native == 0)
			return EINVAL;
		out |= m.native;
	}
	*nf = out;
	return 0;
}

// Cannot fail: a native flag without a Linux bit, such as 0x100, is simply left out.
int
qor_to_linux_msg_flags(int nf)
{
	int out = 0;
	for (const auto &m : msg_flags)
		if (m.native != 0 && m.lnx != 0 && (nf & m.native) != 0)
			out |= m.lnx;
	return out;
}

// Option levels and names; -1 refused.
int
linux_to_qor_level(int lv)
{
	switch (lv) {
	case 0: return 0;
	case 1: return SOL_SOCKET;
	case 6: return 6;
	case 17: return 17;
	default: return -1;
	}
}

// Takes the level already converted by linux_to_qor_level, and the Linux option number. At
// SOL_SOCKET the number indexes the table, so Linux option 2 becomes 0x200; at level 6 only
// options 1 and 2 are accepted, unchanged.
int
linux_to_qor_option(int nlevel, int opt)
{
	if (nlevel == SOL_SOCKET) {
		static const int map[14] = {-1, 0x1, 0x200, 0x1008, 0x1007, 0x10, 0x20, 0x1001, 0x1002,
		    0x8, 0x100, -1, -1, 0x80};
		return opt >= 0 && opt < 14 ? map[opt] : -1;
	}
	if (nlevel == 0) {
		switch (opt) {
		case 1: return 3;
		case 2: return 4;
		case 3: return 2;
		case 32: return 9;
		case 33: return 10;
		case 34: return 11;
		case 35: return 12;
		case 36: return 13;
		default: return -1;
		}
	}
	if (nlevel == 6)
		return opt == 1 || opt == 2 ? opt : -1;
	return -1;
}

// Returns an mbuf whose m_len is already len, with its contents not yet filled in. A length over
// MLEN does not fit inside the mbuf, so external storage is attached and its malloc type recorded
// in the mbuf.
struct mbuf *
soname_mbuf(size_t len)
{
	struct mbuf *m = m_get(M_WAIT, MT_SONAME);
	if (len > MLEN) {
		void *p = malloc(len, M_SOCKADDR, M_WAITOK);
		m_extadd(m, p, len, nullptr, nullptr);
		m->m_ext_storage.ext_type = M_SOCKADDR;
	}
	m->m_len = (int)len;
	return m;
}

// Picks out the addresses that linux_get_sa refuses in the 24-byte form: those starting FE with
// the next byte's top bit set, multicast (FF), and those with twelve leading zero bytes, except
// ::1. The unspecified address :: is therefore refused as well, while IPv4-mapped addresses pass.
bool
obsolete_in6(const uint8_t *a)
{
	static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
	if (memcmp(a, mapped, 12) == 0)
		return false;
	if (a[0] == 0xFE && (a[1] & 0x80) != 0)
		return true;
	if (a[0] == 0xFF)
		return true;
	static const uint8_t zero[12] = {};
	static const uint8_t one[4] = {0, 0, 0, 1};
	return memcmp(a, zero, 12) == 0 && memcmp(a + 12, one, 4) != 0;
}

// A Linux socket address from user space as a native one in an mbuf.
int
linux_get_sa(struct lwp *l, int s, struct mbuf **mp, uint32_t uaddr, uint32_t len)
{
	// A single byte cannot hold the 16-bit family, and the native length field is one byte, hence
	// the limit of 255.
	if (len > 255 || len == 1)
		return EINVAL;
	// No address is still a success and yields an empty mbuf, which linux_send recognises by its
	// zero m_len.
	if (len == 0) {
		*mp = soname_mbuf(0);
		return 0;
	}
	// At least 28 bytes are reserved and zeroed because the native address can be longer than the
	// input: a 24-byte IPv6 address grows to 28, and a short IPv4 one is extended to 16. On each
	// later failure the mbuf is freed here and *mp stays unset.
	struct mbuf *m = soname_mbuf(len < 28 ? 28 : len);
	uint8_t *b = mtod(m, uint8_t *);
	memset(b, 0, (size_t)m->m_len);
	int error = copyin((const void *)(vaddr_t)uaddr, b, len);
	if (error != 0) {
		m_free(m);
		return error;
	}
	trace_kuser("linux sockaddr", b, len);
	const uint32_t lfam = (uint32_t)(b[0] | b[1] << 8);
	int fam = linux_to_qor_domain(lfam);
	if (fam < 0) {
		m_free(m);
		return EINVAL;
	}
	// Family 0 means unspecified, so the socket's own family is used. The reference from
	// fd_getsock is dropped as soon as the family is known.
	if (fam == 0) {
		struct socket *so;
		if ((error = fd_getsock((unsigned)s, &so)) != 0) {
			m_free(m);
			return error;
		}
		fam = sofamily(so);
		fd_putfile((unsigned)s);
	}
	uint32_t nlen = len;
	// The 24-byte form ends before the scope id. It is accepted only for addresses that
	// obsolete_in6 lets through, and the missing four bytes are set to zero.
	if (fam == AF_INET6 && len == 24) {
		if (obsolete_in6(b + 8)) {
			struct proc *const p = l->l_proc;
			log(LOG_DEBUG, "pid %d (%s), uid %d: obsolete pre-RFC2553 sockaddr_in6 rejected",
			    p->p_pid, p->p_comm, l->l_cred != nullptr ?
			    (int)kauth_cred_geteuid(l->l_cred) : -1);
			m_free(m);
			return EINVAL;
		}
		memset(b + 24, 0, 4);
		nlen = 28;
	} else if (fam == AF_INET) {
		// An IPv4 address always goes down as 16 bytes, whatever length the program gave.
		nlen = 16;
	}
	// The two bytes of the Linux family become the native length and family. An IPv4 address
	// starting 02 00 now starts 10 02 in hex.
	b[0] = (uint8_t)nlen;
	b[1] = (uint8_t)fam;
	m->m_len = (int)nlen;
	trace_kuser("new sockaddr", b, nlen);
	*mp = m;
	return 0;
}

// A native address the native call stored at uaddr gets its Linux family.
int
linux_sa_put(uint32_t uaddr)
{
	// The native header holds the length in byte 0 and the family in byte 1; the Linux family
	// overwrites both. Bytes 10 02 in hex become 02 00, and the rest of the address stays as it
	// is.
	uint8_t h[2];
	int error = copyin((const void *)(vaddr_t)uaddr, h, sizeof(h));
	if (error != 0)
		return error;
	const int lf = qor_to_linux_domain(h[1]);
	if (lf < 0)
		return EINVAL;
	const uint16_t fam = (uint16_t)lf;
	return copyout(&fam, (void *)(vaddr_t)uaddr, sizeof(fam));
}

// Converts the address a call returned, when the caller gave room for one.
int
sa_put_if(uint32_t asa, uint32_t alen)
{
	if (asa == 0 || alen == 0)
		return 0;
	int32_t len;
	const int error = copyin((const void *)(vaddr_t)alen, &len, sizeof(len));
	// A stored length below 2 means there is no family to convert. error is 0 in that case, so the
	// call still succeeds.
	if (error != 0 || len < 2)
		return error;
	return linux_sa_put(asa);
}

// An empty vector still names an entry: the send path reads its length.
struct iovec no_iov;

// Builds a native uio from n 32-bit user vectors. *iovp is set before any entry is copied, so
// after a failure the caller can, and must, still pass it to free_uio.
int
build_uio(uint32_t uiov, int n, struct uio *auio, struct iovec **iovp, enum uio_rw rw)
{
	if (n < 0 || n > IOV_MAX)
		return EMSGSIZE;
	struct iovec *iov = n > 0 ? (struct iovec *)kmem_alloc((size_t)n * sizeof(*iov), KM_SLEEP)
	                          : nullptr;
	*iovp = iov;
	int64_t total = 0;
	for (int i = 0; i < n; i++) {
		struct iovec32 u;
		const int error = copyin((const void *)(vaddr_t)(uiov + 8 * (uint32_t)i), &u,
		    sizeof(u));
		if (error != 0)
			return error;
		// Tested as signed, so a single length of 2 GB or more is refused.
		if ((int32_t)u.iov_len < 0)
			return EINVAL;
		iov[i].iov_base = (void *)(vaddr_t)u.iov_base;
		iov[i].iov_len = u.iov_len;
		total += u.iov_len;
		// uio_resid is an int, so the sum has to fit too. Two entries of 0x40000000 pass one by
		// one but add up to 0x80000000 and give EINVAL.
		if (total > INT32_MAX)
			return EINVAL;
	}
	auio->uio_iov = iov != nullptr ? iov : &no_iov;
	auio->uio_iovcnt = n;
	auio->uio_offset = 0;
	auio->uio_rw = rw;
	auio->uio_resid = (int)total;
	auio->uio_vmspace = curproc->p_vmspace;
	return 0;
}

// n must be the count given to build_uio, since kmem_free needs the allocated size. A null vector,
// from an empty or refused request, is accepted.
void
free_uio(struct iovec *iov, int n)
{
	if (iov != nullptr)
		kmem_free(iov, (size_t)n * sizeof(*iov));
}

// Releases a chain of received control messages from uncopied on,
// closing the descriptors of rights messages the program never saw.
void
free_control_mbuf(struct lwp *, struct mbuf *control, struct mbuf *uncopied)
{
	// Closing starts at the mbuf equal to uncopied and goes on to the end of the chain. Passing
	// the head closes the descriptors in the whole chain; passing null closes none and only frees
	// the mbufs.
	bool closing = false;
	while (control != nullptr) {
		struct mbuf *next = control->m_next;
		if (control == uncopied)
			closing = true;
		const struct cmsghdr *c = mtod(control, const struct cmsghdr *);
		if (closing && control->m_len >= (int)sizeof(*c) && c->cmsg_level == SOL_SOCKET &&
		    c->cmsg_type == SCM_RIGHTS) {
			// Descriptors are four-byte ints after the 12-byte header, so a cmsg_len of 20 carries
			// two.
			const int n = ((int)c->cmsg_len - (int)sizeof(*c)) / 4;
			const int *fds = (const int *)(c + 1);
			for (int i = 0; i < n; i++)
				if (fd_getfile((unsigned)fds[i]) != nullptr)
					(void)fd_close((unsigned)fds[i]);
		}
		m_free(control);
		control = next;
	}
}

// The native send, as sendmsg does it.
int
linux_send(struct lwp *l, int s, struct mbuf *to, uint32_t uiov, int niov, struct mbuf *control,
           int flags, register_t *rv)
{
	// Takes over the control chain: it is freed here if setup fails and otherwise handed to
	// so_send. The address mbuf stays with the caller, which frees it on every outcome.
	struct uio auio;
	struct iovec *iov = nullptr;
	struct socket *so;
	struct file *fp;
	int error = build_uio(uiov, niov, &auio, &iov, UIO_WRITE);
	if (error == 0)
		error = fd_getsock1((unsigned)s, &so, &fp);
	if (error != 0) {
		free_uio(iov, niov);
		if (control != nullptr)
			m_freem(control);
		return error;
	}
	const int len = (int)auio.uio_resid;
	error = (*so->so_send)(so, to != nullptr && to->m_len > 0 ? mtod(to, struct sockaddr *)
	                                                          : nullptr,
	    &auio, nullptr, control, flags, l);
	if (error != 0) {
		// Data already moved turns an interruption or a would-block into a short count. With 100
		// bytes asked and 40 left at EINTR, the call succeeds and returns 60.
		if ((int)auio.uio_resid != len && (error == ERESTART || error == EINTR ||
		    error == EWOULDBLOCK))
			error = 0;
		// A broken pipe also raises SIGPIPE, unless the file or this call's flags suppress it;
		// EPIPE is still returned. proc_lock is held around psignal.
		if (error == EPIPE && (fp->f_flag & FNOSIGPIPE) == 0 && (flags & MSG_NOSIGNAL) == 0) {
			mutex_enter(proc_lock);
			psignal(l->l_proc, SIGPIPE);
			mutex_exit(proc_lock);
		}
	}
	if (error == 0)
		rv[0] = len - (register_t)auio.uio_resid;
	fd_putfile((unsigned)s);
	free_uio(iov, niov);
	return error;
}

int
linux_socket(struct lwp *l, const uint32_t *a, register_t *rv)
{
	const int fam = linux_to_qor_domain(a[0]);
	if (fam < 0)
		return EINVAL;
	// Raw routing sockets are refused before any descriptor is created.
	if (fam == AF_ROUTE && (a[1] & 0xF) == 3)
		return ENOTSUP;
	// The type word carries the socket type in its low four bits, plus 0x800 for non-blocking and
	// 0x80000 for close-on-exec, which are applied after creation. Other bits are an error.
	if ((a[1] & ~(0xFu | 0x800u | 0x80000u)) != 0)
		return EINVAL;
	const struct sys___socket30_args sa = {fam, (int32_t)(a[1] & 0xF), (int32_t)a[2]};
	int error = sys___socket30(l, &sa, rv);
	if (error != 0)
		return error;
	const int fd = (int)rv[0];
	if ((a[1] & 0x80000) != 0)
		fd_set_exclose(l, fd, true);
	if ((a[1] & 0x800) != 0) {
		// sys_fcntl gets its own result array, so it does not overwrite the descriptor held in rv.
		register_t ignored[2];
		const struct sys_fcntl_args fa = {fd, F_SETFL, O_NONBLOCK};
		if ((error = sys_fcntl(l, &fa, ignored)) != 0) {
			(void)fd_close((unsigned)fd);
			return error;
		}
	}
	// IPv6 sockets start with option 27 of level 41 set to 0. The result is ignored, so a refusal
	// does not make socket creation fail.
	if (fam == AF_INET6) {
		struct socket *so;
		if (fd_getsock((unsigned)fd, &so) == 0) {
			const int off = 0;
			(void)so_setsockopt(l, so, 41, 27, &off, sizeof(off));
			fd_putfile((unsigned)fd);
		}
	}
	rv[0] = fd;
	return 0;
}

int
linux_connect(struct lwp *l, const uint32_t *a, register_t *)
{
	struct mbuf *nam;
	int error = linux_get_sa(l, (int)a[0], &nam, a[1], a[2]);
	if (error != 0)
		return error;
	struct socket *so;
	if ((error = fd_getsock((unsigned)a[0], &so)) != 0) {
		m_freem(nam);
		return error;
	}
	// The socket lock is held from here to the end, so the state tests, the connect and the wait
	// act on one consistent state.
	solock(so);
	if ((so->so_state & SS_ISCONNECTING) != 0) {
		error = EALREADY;
	} else if ((error = soconnect(so, nam, l)) == 0) {
		// A non-blocking socket returns at once and keeps SS_ISCONNECTING set, which is what makes
		// a repeated call answer EALREADY.
		if ((so->so_state & SS_NBIO) != 0 && (so->so_state & SS_ISCONNECTING) != 0) {
			error = EINPROGRESS;
		} else {
			// A blocking connect sleeps until the connecting state clears or so_error is set. A
			// failed or interrupted sleep leaves the loop with its own error.
			while ((so->so_state & SS_ISCONNECTING) != 0 && so->so_error == 0) {
				if ((error = sowait(so, true, 0)) != 0)
					break;
			}
			if (error == 0) {
				// The pending error is taken and cleared together, so that a later call on this
				// socket does not report it again.
				error = so->so_error;
				so->so_error = 0;
			}
			so->so_state &= ~SS_ISCONNECTING;
		}
	} else {
		so->so_state &= ~SS_ISCONNECTING;
	}
	// Connect must not be restarted after a signal, so the program sees EINTR instead.
	if (error == ERESTART)
		error = EINTR;
	// A non-blocking connect asked again once it has connected.
	if (error == EISCONN && (so->so_state & (SS_NBIO | SS_ISCONNECTED)) ==
	    (SS_NBIO | SS_ISCONNECTED))
		error = (so->so_proto->pr_flags & PR_CONNREQUIRED) != 0 ? 0 : EISCONN;
	sounlock(so);
	fd_putfile((unsigned)a[0]);
	m_freem(nam);
	return error;
}

int
linux_bind(struct lwp *l, const uint32_t *a, register_t *)
{
	struct mbuf *nam;
	int error = linux_get_sa(l, (int)a[0], &nam, a[1], a[2]);
	if (error != 0)
		return error;
	struct socket *so;
	if ((error = fd_getsock((unsigned)a[0], &so)) == 0) {
		error = sobind(so, nam, l);
		fd_putfile((unsigned)a[0]);
	}
	// The address mbuf is released here whether or not the descriptor was a socket; sobind does
	// not take it over.
	m_freem(nam);
	return error;
}

int
linux_setsockopt(struct lwp *l, const uint32_t *a, register_t *rv, bool get)
{
	const int s = (int)a[0];
	const int level = (int)a[1] >= 18 ? -1 : linux_to_qor_level((int)a[1]);
	// This check comes before the level is validated, so setting an option on a local socket at a
	// level other than SOL_SOCKET gives EOPNOTSUPP even when the level is unknown. Reads skip it.
	if (level != SOL_SOCKET && !get) {
		struct socket *so;
		int error = fd_getsock((unsigned)s, &so);
		if (error != 0)
			return error;
		const bool local = sofamily(so) == AF_LOCAL;
		fd_putfile((unsigned)s);
		if (local)
			return EOPNOTSUPP;
	}
	// Level 17 is known but has no options in linux_to_qor_option, so it ends like an unknown
	// level.
	if (level < 0 || level == 17)
		return EINVAL;
	const int name = linux_to_qor_option(level, (int)a[2]);
	if (name < 0)
		return EINVAL;
	// Only the level and the name are translated; the value pointer and its length go to the
	// native call as given.
	if (get) {
		const struct sys_getsockopt_args ga = {s, level, name, a[3], a[4]};
		return sys_getsockopt(l, &ga, rv);
	}
	const struct sys_setsockopt_args sa = {s, level, name, a[3], a[4]};
	return sys_setsockopt(l, &sa, rv);
}

// Seven 32-bit words with user addresses held as integers. linux_recvmsg changes its copy and
// writes the whole header back.
struct linux_msghdr {
	uint32_t msg_name;
	uint32_t msg_namelen;
	uint32_t msg_iov;
	uint32_t msg_iovlen;
	uint32_t msg_control;
	uint32_t msg_controllen;
	int32_t msg_flags;
};
static_assert(sizeof(struct linux_msghdr) == 28);

enum : size_t { CONTROL_MAX = 4095 };

// Linux control messages rebuilt as native ones; *drop when the call is
// to go out without them (credentials are not passed).
int
control_in(uint32_t uctl, uint32_t clen, struct mbuf **mp, bool *drop)
{
	*mp = nullptr;
	*drop = false;
	uint8_t *buf = (uint8_t *)kmem_zalloc(CONTROL_MAX, KM_SLEEP);
	size_t used = 0;
	int error = 0;
	uint32_t off = 0;
	// The second test is what ends the loop once alignment has carried off beyond clen. A final
	// message of 13 bytes with 13 left moves off past the end, and the unsigned difference then
	// wraps to a large number.
	while (clen - off >= 1 && off < clen) {
		struct cmsghdr h;
		if (clen - off < sizeof(h)) {
			error = EINVAL;
			break;
		}
		if ((error = copyin((const void *)(vaddr_t)(uctl + off), &h, sizeof(h))) != 0)
			break;
		// The claimed length must cover its own header and stay within what is left; otherwise
		// dlen below would wrap around.
		if (h.cmsg_len > clen - off || h.cmsg_len < sizeof(h)) {
			error = EINVAL;
			break;
		}
		// Linux level 1 is the socket level. Type 1, passed descriptors, is kept; type 2,
		// credentials, gives up the whole control buffer without an error; other types are
		// refused. Messages at other levels pass unchanged.
		if (h.cmsg_level == 1) {
			if (h.cmsg_type == 2) {
				*drop = true;
				break;
			}
			if (h.cmsg_type != 1) {
				error = EINVAL;
				break;
			}
			h.cmsg_level = SOL_SOCKET;
		}
		const size_t dlen = h.cmsg_len - sizeof(h);
		// The space includes alignment padding, which reads as zero because the buffer was
		// allocated zeroed. The total is checked before anything is written to the buffer.
		const size_t space = sizeof(h) + CMSG_ALIGN(dlen);
		if (used + space > CONTROL_MAX) {
			error = EINVAL;
			break;
		}
		memcpy(buf + used, &h, sizeof(h));
		if (dlen > 0 && (error = copyin((const void *)(vaddr_t)(uctl + off + sizeof(h)),
		                                buf + used + sizeof(h), dlen)) != 0)
			break;
		used += space;
		off += CMSG_ALIGN(h.cmsg_len);
	}
	// An mbuf is made only when there is something to send, so after a drop *mp is still null.
	if (error == 0 && !*drop && used > 0) {
		struct mbuf *m = m_get(M_WAIT, MT_CONTROL);
		if (used > MLEN) {
			void *p = malloc(used, M_MBUF, M_WAITOK);
			m_extadd(m, p, used, nullptr, nullptr);
		}
		memcpy(mtod(m, void *), buf, used);
		m->m_len = (int)used;
		trace_kuser("msgcontrol", buf, used);
		*mp = m;
	}
	kmem_free(buf, CONTROL_MAX);
	return error;
}

int
linux_sendmsg(struct lwp *l, const uint32_t *a, register_t *rv)
{
	struct linux_msghdr mh;
	int error = copyin((const void *)(vaddr_t)a[1], &mh, sizeof(mh));
	if (error != 0)
		return error;
	int flags;
	// Flags are checked before anything is allocated, so this return has nothing to release.
	if ((error = linux_to_qor_msg_flags((int)a[2], &flags)) != 0)
		return error;
	struct mbuf *to = nullptr, *control = nullptr;
	if (mh.msg_name != 0 &&
	    (error = linux_get_sa(l, (int)a[0], &to, mh.msg_name, mh.msg_namelen)) != 0)
		return error;
	// A control buffer too short for one header is ignored rather than refused. drop needs no test
	// afterwards, because control is then null and the message goes out without it.
	if (mh.msg_control != 0 && mh.msg_controllen >= sizeof(struct cmsghdr)) {
		bool drop;
		if ((error = control_in(mh.msg_control, mh.msg_controllen, &control, &drop)) != 0) {
			if (to != nullptr)
				m_freem(to);
			return error;
		}
	}
	// control belongs to linux_send from here on, so only the address is freed below.
	error = linux_send(l, (int)a[0], to, mh.msg_iov, (int)mh.msg_iovlen, control, flags, rv);
	if (to != nullptr)
		m_freem(to);
	return error;
}

// Native control messages into the user's Linux buffer.
int
control_out(struct lwp *l, struct mbuf *control, struct linux_msghdr *mh, int *nflags)
{
	// q is the next user address to write and end is the first one past the program's buffer. The
	// control chain is consumed on every path, so the caller must not touch it afterwards.
	uint32_t q = mh->msg_control;
	const uint32_t end = mh->msg_control + mh->msg_controllen;
	int error = 0;
	struct mbuf *m = control;
	for (; m != nullptr; m = m->m_next) {
		const struct cmsghdr *c = mtod(m, const struct cmsghdr *);
		if (m->m_len < (int)sizeof(*c))
			break;
		struct cmsghdr h = *c;
		size_t dlen = h.cmsg_len > sizeof(h) ? h.cmsg_len - sizeof(h) : 0;
		// The data length is limited to what the mbuf really holds, in case the header claims
		// more.
		if (dlen > (size_t)m->m_len - sizeof(h))
			dlen = (size_t)m->m_len - sizeof(h);
		if (h.cmsg_level == SOL_SOCKET) {
			if (h.cmsg_type != SCM_RIGHTS) {
				error = EINVAL;
				break;
			}
			h.cmsg_level = 1;
		}
		const size_t room = end - q;
		// Descriptor messages are delivered whole or not at all, while other data is cut to fit.
		// With 14 bytes of room and a 12-byte header, 8 bytes of ordinary data shrink to 2, and a
		// descriptor message is dropped. MSG_CTRUNC is set in both cases.
		if (room < sizeof(h) + dlen) {
			*nflags |= MSG_CTRUNC;
			if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
				break;
			if (room <= sizeof(h))
				break;
			dlen = room - sizeof(h);
		}
		if ((error = copyout(&h, (void *)(vaddr_t)q, sizeof(h))) != 0)
			break;
		if (dlen > 0 && (error = copyout(c + 1, (void *)(vaddr_t)(q + sizeof(h)), dlen)) != 0)
			break;
		q += (uint32_t)CMSG_ALIGN(sizeof(h) + dlen);
		// The buffer is full, but this message was delivered, so m moves past it; otherwise the
		// cleanup below would close descriptors the program has just received. The other breaks
		// leave m on the undelivered message.
		if (q >= end) {
			m = m->m_next;
			break;
		}
	}
	// What was not handed over is disposed of (passed descriptors closed).
	free_control_mbuf(l, control, m);
	// Alignment can move q beyond the buffer; the reported length then stays at the size the
	// program gave.
	mh->msg_controllen = q > end ? mh->msg_controllen : q - mh->msg_control;
	return error;
}

int
linux_recvmsg(struct lwp *l, const uint32_t *a, register_t *rv)
{
	struct linux_msghdr mh;
	int error = copyin((const void *)(vaddr_t)a[1], &mh, sizeof(mh));
	if (error != 0)
		return error;
	int flags;
	if ((error = linux_to_qor_msg_flags((int)a[2], &flags)) != 0)
		return error;
	struct uio auio;
	struct iovec *iov = nullptr;
	struct socket *so;
	if ((error = build_uio(mh.msg_iov, (int)mh.msg_iovlen, &auio, &iov, UIO_READ)) != 0) {
		free_uio(iov, (int)mh.msg_iovlen);
		return error;
	}
	if ((error = fd_getsock((unsigned)a[0], &so)) != 0) {
		free_uio(iov, (int)mh.msg_iovlen);
		return error;
	}
	struct mbuf *from = nullptr, *control = nullptr;
	const int len = (int)auio.uio_resid;
	// so_receive reads the request flags from nflags and returns the message flags in it.
	int nflags = flags;
	error = (*so->so_receive)(so, &from, &auio, nullptr,
	    mh.msg_control != 0 ? &control : nullptr, &nflags);
	fd_putfile((unsigned)a[0]);
	free_uio(iov, (int)mh.msg_iovlen);
	if (error != 0 && (int)auio.uio_resid != len &&
	    (error == ERESTART || error == EINTR || error == EWOULDBLOCK))
		error = 0;
	if (error != 0) {
		if (from != nullptr)
			m_freem(from);
		// The program never sees these messages, so the whole chain is marked uncopied and the
		// descriptors in it are closed.
		if (control != nullptr)
			free_control_mbuf(l, control, control);
		return error;
	}
	rv[0] = len - (register_t)auio.uio_resid;
	if (control != nullptr && mh.msg_controllen > 0) {
		for (const struct mbuf *m = control; m != nullptr; m = m->m_next)
			trace_kuser("msgcontrol", mtod(m, const void *), (size_t)m->m_len);
		error = control_out(l, control, &mh, &nflags);
	} else {
		// Without room for control data the messages are discarded, and their descriptors closed,
		// while the received data still counts.
		if (control != nullptr)
			free_control_mbuf(l, control, control);
		mh.msg_controllen = 0;
	}
	// After a control failure no address is delivered, but the header is still written back and
	// the earlier error is the one returned.
	if (error != 0) {
		mh.msg_namelen = 0;
	} else if (mh.msg_name != 0 && from != nullptr && from->m_len >= 2) {
		uint8_t *b = mtod(from, uint8_t *);
		const int lf = qor_to_linux_domain(b[1]);
		// A family Linux does not know is reported as 0xFFFF, since failing here would lose data
		// already received.
		const uint16_t fam = lf < 0 ? 0xFFFF : (uint16_t)lf;
		// The address is cut to the program's buffer and the cut length is reported: a 16-byte
		// address with room for 8 gives 8.
		uint32_t n = (uint32_t)from->m_len < mh.msg_namelen ? (uint32_t)from->m_len
		                                                    : mh.msg_namelen;
		b[0] = (uint8_t)fam;
		b[1] = (uint8_t)(fam >> 8);
		error = copyout(b, (void *)(vaddr_t)mh.msg_name, n);
		mh.msg_namelen = n;
	} else {
		mh.msg_namelen = 0;
	}
	if (from != nullptr)
		m_freem(from);
	// The native header has the Linux one's layout: its flags are native.
	mh.msg_flags = nflags;
	trace_kuser("msghdr", &mh, sizeof(mh));
	// The conversion comes after the trace record, which shows the native flags.
	mh.msg_flags = qor_to_linux_msg_flags(nflags);
	const int e = copyout(&mh, (void *)(vaddr_t)a[1], sizeof(mh));
	return error != 0 ? error : e;
}

} // namespace

int
linux_sys_socketcall(struct lwp *l, const struct linux_sys_socketcall_args *uap, register_t *rv)
{
	// This range check must come before the table is indexed by the call number.
	if (uap->what < 1 || uap->what > 17)
		return ENOSYS;
	uint32_t a[6];
	// Just the words this call takes are copied in; the rest of the array is not set and must not
	// be read.
	int error = copyin((const void *)(vaddr_t)uap->args, a, linux_socketcall[uap->what].size);
	if (error != 0)
		return error;
	trace_kuser(linux_socketcall[uap->what].name, a, linux_socketcall[uap->what].size);
	switch (uap->what) {
	case 1:
		return linux_socket(l, a, rv);
	case 2:
		return linux_bind(l, a, rv);
	case 3:
		return linux_connect(l, a, rv);
	case 4: {
		const struct sys_listen_args la = {(int32_t)a[0], (int32_t)a[1]};
		return sys_listen(l, &la, rv);
	}
	case 5: {
		const struct sys_accept_args aa = {(int32_t)a[0], a[1], a[2]};
		if ((error = sys_accept(l, &aa, rv)) != 0)
			return error;
		// If the peer address cannot be converted, the program never learns the new descriptor, so
		// it is closed.
		if ((error = sa_put_if(a[1], a[2])) != 0) {
			(void)fd_close((unsigned)rv[0]);
			return error;
		}
		return 0;
	}
	case 6:
	case 7: {
		const struct sys_getsockname_args ga = {(int32_t)a[0], a[1], a[2]};
		// Both calls take the same three arguments, so one record serves for either.
		error = uap->what == 6 ? sys_getsockname(l, &ga, rv)
		                       : sys_getpeername(l, (const struct sys_getpeername_args *)&ga, rv);
		return error != 0 ? error : sa_put_if(a[1], a[2]);
	}
	case 8: {
		const int fam = linux_to_qor_domain(a[0]);
		if (fam < 0)
			return EINVAL;
		const struct sys_socketpair_args pa = {fam, (int32_t)a[1], (int32_t)a[2], a[3]};
		return sys_socketpair(l, &pa, rv);
	}
	case 9: {
		// The bits both sides know are translated (Linux's "don't
		// wait" is the native end of record, its "no signal" another
		// bit); the others pass as they are.
		int flags = 0, known = 0;
		for (const auto &m : msg_flags)
			if (m.native != 0 && m.lnx != 0)
				known |= m.lnx;
		(void)linux_to_qor_msg_flags((int)a[3] & known, &flags);
		// Linux 0x4240 splits into the known bits 0x4040, which become 0x480, and 0x200, which
		// passes as it is, giving 0x680. The masked conversion cannot fail, because known holds
		// only flags present on both sides.
		flags |= (int)a[3] & ~known;
		const struct sys_sendto_args sa = {(int32_t)a[0], a[1], a[2], flags, 0, 0};
		return sys_sendto(l, &sa, rv);
	}
	case 10: {
		// Linux flags: its "don't wait" is the native "wait for all".
		int flags;
		if ((error = linux_to_qor_msg_flags((int)a[3], &flags)) != 0)
			return error;
		const struct sys_recvfrom_args ra = {(int32_t)a[0], a[1], a[2], flags, 0, 0};
		return sys_recvfrom(l, &ra, rv);
	}
	case 11: {
		int flags;
		if ((error = linux_to_qor_msg_flags((int)a[3], &flags)) != 0)
			return error;
		struct mbuf *to = nullptr;
		// A zero length means no destination, whatever the pointer says. Otherwise the address
		// mbuf belongs to this case and is freed at its end.
		if (a[5] != 0 && (error = linux_get_sa(l, (int)a[0], &to, a[4], a[5])) != 0)
			return error;
		// One I/O vector in the caller's memory would need a user
		// address: the vector is built here instead.
		struct uio auio;
		struct iovec iov = {(void *)(vaddr_t)a[1], a[2]};
		struct socket *so;
		struct file *fp;
		if ((error = fd_getsock1((unsigned)a[0], &so, &fp)) == 0) {
			auio.uio_iov = &iov;
			auio.uio_iovcnt = 1;
			auio.uio_offset = 0;
			auio.uio_rw = UIO_WRITE;
			auio.uio_resid = (int)a[2];
			auio.uio_vmspace = l->l_proc->p_vmspace;
			error = (*so->so_send)(so, to != nullptr ? mtod(to, struct sockaddr *) : nullptr,
			    &auio, nullptr, nullptr, flags, l);
			// Short sends and SIGPIPE follow the same rules as in linux_send.
			if (error != 0 && (uint32_t)auio.uio_resid != a[2] &&
			    (error == ERESTART || error == EINTR || error == EWOULDBLOCK))
				error = 0;
			if (error == EPIPE && (flags & MSG_NOSIGNAL) == 0 &&
			    (fp->f_flag & FNOSIGPIPE) == 0) {
				mutex_enter(proc_lock);
				psignal(l->l_proc, SIGPIPE);
				mutex_exit(proc_lock);
			}
			if (error == 0)
				rv[0] = (register_t)(a[2] - (uint32_t)auio.uio_resid);
			fd_putfile((unsigned)a[0]);
		}
		if (to != nullptr)
			m_freem(to);
		return error;
	}
	case 12: {
		int flags;
		if ((error = linux_to_qor_msg_flags((int)a[3], &flags)) != 0)
			return error;
		const struct sys_recvfrom_args ra = {(int32_t)a[0], a[1], a[2], flags, a[4], a[5]};
		if ((error = sys_recvfrom(l, &ra, rv)) != 0)
			return error;
		// The native call has stored its address and length in user memory by now; only the family
		// is rewritten there.
		return sa_put_if(a[4], a[5]);
	}
	case 13: {
		const struct sys_shutdown_args sa = {(int32_t)a[0], (int32_t)a[1]};
		return sys_shutdown(l, &sa, rv);
	}
	case 14:
		return linux_setsockopt(l, a, rv, false);
	case 15:
		return linux_setsockopt(l, a, rv, true);
	case 16:
		return linux_sendmsg(l, a, rv);
	default:
		return linux_recvmsg(l, a, rv);
	}
}

// Socket and interface ioctls handed over by the ioctl translator.
#include "net/if.h"
#include "net/if_dl.h"
#include "sys/vnode.h"

struct linux_sys_ioctl_args { int32_t fd; uint32_t com; uint32_t data; };
int	linux_ioctl_socket(struct lwp *, const struct linux_sys_ioctl_args *, register_t *);

namespace {

struct linux_ifreq {
	char name[16];
	union {
		uint8_t bytes[16];
		uint32_t words[4];
	} u;
};
static_assert(sizeof(struct linux_ifreq) == 32);

int
ifname_by_index(uint32_t data)
{
	struct linux_ifreq r;
	int error = copyin((const void *)(vaddr_t)data, &r, sizeof(r));
	if (error != 0)
		return error;
	const uint32_t idx = r.u.words[0];
	// The index comes from the program and is compared with if_indexlim before the lookup. An
	// index with no interface gives ENODEV.
	struct ifnet *ifp = idx < if_indexlim ? if_byindex(idx) : nullptr;
	if (ifp == nullptr)
		return ENODEV;
	memset(r.name, 0, sizeof(r.name));
	strlcpy(r.name, ifp->if_xname, sizeof(r.name));
	return copyout(&r, (void *)(vaddr_t)data, sizeof(r));
}

int
if_list(uint32_t data)
{
	uint32_t ic[2];
	int error = copyin((const void *)(vaddr_t)data, ic, sizeof(ic));
	if (error != 0)
		return error;
	int32_t space = (int32_t)ic[0];
	uint32_t out = ic[1];
	struct ifnet *ifp;
	IFNET_FOREACH(ifp) {
		if (strlen(ifp->if_xname) >= 16)
			return ENAMETOOLONG;
		struct ifaddr *ifa;
		IFADDR_FOREACH(ifa, ifp) {
			const struct sockaddr *sa = ifa->ifa_addr;
			if (sa == nullptr || sa->sa_family != AF_INET || sa->sa_len > 16)
				continue;
			// An entry is copied only if the program gave a buffer and a full 32 bytes remain. A
			// null buffer therefore just asks for the size.
			if (ic[1] != 0 && space >= 32) {
				struct linux_ifreq r;
				memset(&r, 0, sizeof(r));
				strlcpy(r.name, ifp->if_xname, sizeof(r.name));
				memcpy(r.u.bytes, sa, sa->sa_len);
				// The native length and family bytes are replaced by the 16-bit Linux family, low
				// byte first.
				r.u.bytes[0] = AF_INET;
				r.u.bytes[1] = 0;
				if ((error = copyout(&r, (void *)(vaddr_t)out, sizeof(r))) != 0)
					return error;
				out += 32;
			}
			// Counted even when nothing was copied, so space may go negative. With 40 bytes and
			// two addresses, one entry is copied, space ends at -24, and the length reported is 40
			// + 24 = 64.
			space -= 32;
		}
	}
	// Either way the length becomes what every entry takes, copied or not.
	ic[0] = (uint32_t)((int32_t)ic[0] - space);
	return copyout(&ic[0], (void *)(vaddr_t)data, sizeof(ic[0]));
}

void
put_hwaddr(struct linux_ifreq *r, const struct sockaddr_dl *sdl)
{
	memset(&r->u, 0, sizeof(r->u));
	// sdl_data holds the interface name first and the hardware address after it, hence the
	// sdl_nlen offset. At most 14 bytes fit after the two-byte family.
	const size_t n = sdl->sdl_alen < 14 ? sdl->sdl_alen : 14;
	memcpy(r->u.bytes + 2, sdl->sdl_data + sdl->sdl_nlen, n);
	r->u.bytes[0] = 18;
	r->u.bytes[1] = 0;
}

// Returns the interface's first link-level address of type 6, or null. The pointer refers to the
// interface's own address, not to a copy.
const struct sockaddr_dl *
ether_sdl(struct ifnet *ifp)
{
	struct ifaddr *ifa;
	IFADDR_FOREACH(ifa, ifp) {
		const struct sockaddr *sa = ifa->ifa_addr;
		if (sa == nullptr || sa->sa_family != 18)
			continue;
		const struct sockaddr_dl *sdl = (const struct sockaddr_dl *)sa;
		if (sdl->sdl_type == 6)
			return sdl;
	}
	return nullptr;
}

int
if_hwaddr(struct file *fp, uint32_t data)
{
	if ((fp->f_flag & (FREAD | FWRITE)) == 0)
		return EBADF;
	struct linux_ifreq r;
	int error = copyin((const void *)(vaddr_t)data, &r, sizeof(r));
	if (error != 0)
		return error;
	// The name comes from user memory and may lack a terminator, which strcmp needs.
	r.name[15] = '\0';
	struct ifnet *ifp;
	IFNET_FOREACH(ifp) {
		if (strcmp(ifp->if_xname, r.name) != 0)
			continue;
		if (TAILQ_EMPTY(&ifp->if_addrlist))
			return ENODEV;
		const struct sockaddr_dl *sdl = ether_sdl(ifp);
		// An interface found by name but without such an address is not an error yet; the ethN
		// lookup below still gets its turn.
		if (sdl == nullptr)
			break;
		put_hwaddr(&r, sdl);
		return copyout(&r, (void *)(vaddr_t)data, sizeof(r));
	}
	// A name like ethN that matches no native interface counts those with an Ethernet address from
	// 0: eth1 is the second one found. A bare eth counts as eth0. The reply carries the native
	// name.
	if (strncmp(r.name, "eth", 3) != 0)
		return ENODEV;
	u_int n = 0;
	for (const char *c = r.name + 3; *c >= '0' && *c <= '9'; c++)
		n = n * 10 + (u_int)(*c - '0');
	IFNET_FOREACH(ifp) {
		const struct sockaddr_dl *sdl = ether_sdl(ifp);
		if (sdl == nullptr)
			continue;
		if (n-- == 0) {
			memset(r.name, 0, sizeof(r.name));
			strlcpy(r.name, ifp->if_xname, sizeof(r.name));
			put_hwaddr(&r, sdl);
			return copyout(&r, (void *)(vaddr_t)data, sizeof(r));
		}
	}
	return EINVAL;
}

} // namespace

int
linux_ioctl_socket(struct lwp *l, const struct linux_sys_ioctl_args *uap, register_t *rv)
{
	// This holds a reference on the file, and each path below has to drop it exactly once.
	struct file *fp = fd_getfile((unsigned)uap->fd);
	if (fp == nullptr)
		return EBADF;
	int error;
	if (fp->f_type == DTYPE_VNODE && ((struct vnode *)fp->f_data)->v_type == VCHR) {
		// For a character device the Linux command and argument are wrapped in a record and
		// offered to the driver. EJUSTRETURN means that the driver handled it and left the return
		// value in the second word.
		uint32_t rec[2] = {uap->com, uap->data};
		error = (*fp->f_ops->fo_ioctl)(fp, 0x80085A03, rec);
		fd_putfile((unsigned)uap->fd);
		if (error == EJUSTRETURN) {
			rv[0] = (register_t)rec[1];
			return 0;
		}
		return error;
	}
	rv[0] = 0;
	// Requests listed here need only a new command number; their argument goes through untouched.
	static const struct { uint32_t lnx, native; } pass[] = {{0x8913, 0xC0206911},
	    {0x8914, 0x80206910}, {0x8915, 0xC020690D}, {0x8917, 0xC020690F},
	    {0x8919, 0xC0206912}, {0x891B, 0xC0206915}, {0x8921, 0xC020697E},
	    {0x8931, 0x80206931}, {0x8932, 0x80206932}};
	switch (uap->com) {
	case 0x8910:
		error = ifname_by_index(uap->data);
		break;
	case 0x8912:
		error = if_list(uap->data);
		break;
	case 0x8927:
		error = if_hwaddr(fp, uap->data);
		break;
	default:
		error = EINVAL;
		for (const auto &p : pass)
			if (p.lnx == uap->com) {
				// The reference is dropped before the native call, which is given the descriptor
				// number; returning from here also skips the release at the end.
				fd_putfile((unsigned)uap->fd);
				const struct sys_ioctl_args a = {uap->fd, p.native, uap->data};
				return sys_ioctl(l, &a, rv);
			}
		break;
	}
	fd_putfile((unsigned)uap->fd);
	return error;
}
