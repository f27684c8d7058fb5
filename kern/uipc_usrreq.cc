// Local sockets: stream, datagram and sequenced-packet sockets named by
// file-system paths. A send appends straight to the peer's receive
// buffer; the sender's send limits shrink by what the peer holds (back
// pressure). Rights (open files) and credentials travel as control
// messages; the "unpgc" thread closes deferred files and collects
// sockets reachable only through messages queued on themselves.
//
// Every local socket uses the domain lock uipc_lock: pairs, listeners,
// accepted connections and datagram sockets alike, so that connecting
// never has to exchange a lock under a sleeper.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/kmem.h"
#include "sys/malloc.h"
#include "sys/kthread.h"
#include "sys/sched.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/stat.h"
#include "sys/namei.h"
#include "sys/vnode.h"
#include "sys/mbuf.h"
#include "sys/resource.h"
#include "sys/timevar.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/un.h"
#include "sys/sysctl.h"
#include "net/raw_cb.h"
#include "kern/vfs_getcwd.h"

// The raw socket base comes with the interface layer; without it the
// wildcard raw entry has no routines.
#pragma weak raw_usrreq
#pragma weak raw_input
#pragma weak raw_ctlinput
#pragma weak raw_init

namespace {

// Requests arrive in uipc_usrreq, which picks a helper by request code and works on the unpcb hung
// from so_pcb; options go through uipc_ctloutput and listings through sysctl_unpcblist.
// unp_connect finds its target through the socket pointer that unp_bind left in the vnode, and
// unp_connect2 links the two control blocks so that unp_send and unp_rcvd can reach the other
// side's buffers. File pointers put into a message by unp_internalize leave it through
// unp_externalize or through the discard list, which unp_thread empties before it runs unp_gc.
// uipc_init has to run first, because attaching needs uipc_lock. The discard list changes under
// filelist_lock, not uipc_lock.
kmutex_t *uipc_lock;
kcondvar_t unp_thread_cv;
struct lwp *unp_thread_lwp;
// Head of a list linked through f_unplist. A file is on it once, however many messages dropped it;
// f_unpcount holds the number of references to give up.
struct file *unp_thread_discard;
// Number of files with FDEFER set during a collection: sockets known to be reachable whose queues
// still have to be scanned.
int unp_defer;
// Dummy file that unp_gc inserts behind the file it is working on, so that it can find its place
// again after letting go of filelist_lock.
struct file *unp_placeholder;
// Last inode number handed out by USRREQ_SENSE. Numbers start at 1, so zero in an unpcb means none
// has been assigned yet.
uint64_t unp_ino;

constexpr u_long unpst_sendspace = 4096, unpst_recvspace = 4096, unpdg_sendspace = 2048,
    unpdg_recvspace = 4096;
// Divides maxfiles to cap the files in flight: with maxfiles at 1000, the 500th queued file is
// accepted and the 501st fails with EAGAIN.
constexpr int unp_rights_ratio = 2;
// Collector bits in f_flag. FMARK means the file was found reachable; FDEFER means reachable too,
// but with its own receive queue still unscanned.
constexpr int FMARK = 0x1000, FDEFER = 0x2000;

// Name reported for a socket or peer without a bound address, and the source address of datagrams
// from an unbound sender.
const struct sockaddr_un sun_noname = {sizeof(sun_noname), AF_LOCAL, {}};

#define sotounpcb(so) ((struct unpcb *)(so)->so_pcb)

void unp_discard_later(struct file *);
void unp_discard_now(struct file *);
void unp_dispose1(struct mbuf *);
void unp_disconnect1(struct unpcb *);

void
unp_resetlock(struct socket *)
{
	// All local sockets share uipc_lock from attach on.
}

int
unp_attach(struct socket *so)
{
	// A socket without a lock gets the shared one and is returned with it held. One that already
	// has a lock must arrive locked, as the assertion below checks.
	if (so->so_lock == nullptr) {
		mutex_obj_hold(uipc_lock);
		so->so_lock = uipc_lock;
		mutex_enter(uipc_lock);
	}
	KASSERT(solocked(so));
	switch (so->so_type) {
	case SOCK_STREAM:
	case SOCK_SEQPACKET:
		// Reserve only when a limit is still zero, so that sizes set earlier on the socket survive
		// the attach.
		if (so->so_snd.sb_hiwat == 0 || so->so_rcv.sb_hiwat == 0) {
			int error = soreserve(so, unpst_sendspace, unpst_recvspace);
			if (error)
				return error;
		}
		break;
	case SOCK_DGRAM:
		if (so->so_snd.sb_hiwat == 0 || so->so_rcv.sb_hiwat == 0) {
			int error = soreserve(so, unpdg_sendspace, unpdg_recvspace);
			if (error)
				return error;
		}
		break;
	default:
		panic("unp_attach");
	}
	// The socket lock is held here, so the allocation must not sleep; shortage is reported as
	// ENOBUFS instead.
	struct unpcb *unp = (struct unpcb *)kmem_zalloc(sizeof(*unp), KM_NOSLEEP);
	if (unp == nullptr)
		return ENOBUFS;
	unp->unp_socket = so;
	so->so_pcb = unp;
	nanotime(&unp->unp_ctime);
	return 0;
}

void
unp_free(struct unpcb *unp)
{
	// unp_addrlen is the size of the allocation, not the length of the path; kmem_free needs
	// exactly that size.
	if (unp->unp_addr != nullptr)
		kmem_free(unp->unp_addr, unp->unp_addrlen);
	kmem_free(unp, sizeof(*unp));
}

void
unp_detach(struct unpcb *unp)
{
	struct socket *so = unp->unp_socket;
	if (unp->unp_vnode != nullptr) {
		struct vnode *vp = unp->unp_vnode;
		// Releasing the vnode can sleep, so the socket lock is dropped first. Clearing vu_socket
		// under v_interlock makes a concurrent unp_connect either see null or fail its second
		// comparison. The socket lock must be retaken before the control block is touched again.
		sounlock(so);
		mutex_enter(vp->v_interlock);
		vp->v_un.vu_socket = nullptr;
		mutex_exit(vp->v_interlock);
		vrele(vp);
		solock(so);
		unp->unp_vnode = nullptr;
	}
	if (unp->unp_conn != nullptr)
		unp_disconnect1(unp);
	// Datagram sockets connected to this one are unhooked one by one and given ECONNRESET. Any
	// left on the list would keep a unp_conn pointing at the memory freed below.
	while (unp->unp_refs != nullptr) {
		struct unpcb *ref = unp->unp_refs;
		unp->unp_refs = ref->unp_nextref;
		ref->unp_nextref = nullptr;
		ref->unp_conn = nullptr;
		ref->unp_socket->so_error = ECONNRESET;
		ref->unp_socket->so_state &= ~SS_ISCONNECTED;
	}
	soisdisconnected(so);
	so->so_pcb = nullptr;
	if (unp_rights != 0) {
		// Files queued on us go back (or to the collector) now.
		sorflush(so);
	}
	// The signal is sent without filelist_lock and may arrive while the thread is not waiting. The
	// thread's timed wait limits the resulting delay to about a second.
	if (unp_rights != 0 || unp_thread_discard != nullptr)
		cv_signal(&unp_thread_cv);
	unp_free(unp);
}

// Copies the user's name with a terminating zero.
struct sockaddr_un *
unp_namecopy(struct mbuf *nam, size_t *lenp)
{
	// Longer names are cut to the size of sockaddr_un. The extra zeroed byte lets the path be read
	// as a string even if the user sent no terminator: an 8-byte name gives a 9-byte allocation,
	// and 9 is returned for the later kmem_free.
	size_t addrlen = (size_t)nam->m_len;
	if (addrlen > sizeof(struct sockaddr_un))
		addrlen = sizeof(struct sockaddr_un);
	struct sockaddr_un *sun = (struct sockaddr_un *)kmem_zalloc(addrlen + 1, KM_SLEEP);
	memcpy(sun, mtod(nam, void *), addrlen);
	*lenp = addrlen + 1;
	return sun;
}

int
unp_bind(struct socket *so, struct mbuf *nam, struct lwp *l)
{
	struct unpcb *unp = sotounpcb(so);
	// One name per socket: a vnode is attached only by an earlier successful bind.
	if (unp->unp_vnode != nullptr)
		return EINVAL;
	if (unp->unp_flags & UNP_BUSY)
		return EALREADY;
	// The name must hold at least one byte of path beyond the fixed header.
	if (nam->m_len <= (int)offsetof(struct sockaddr_un, sun_path))
		return EINVAL;
	// The path lookup sleeps, so the socket lock is released. UNP_BUSY keeps a second bind or
	// connect out meanwhile, and each exit below has to clear it after relocking.
	unp->unp_flags |= UNP_BUSY;
	sounlock(so);
	size_t addrlen;
	struct sockaddr_un *sun = unp_namecopy(nam, &addrlen);
	struct pathbuf *pb = pathbuf_create(sun->sun_path);
	struct nameidata nd;
	struct vattr vattr;
	struct vnode *vp;
	int error;
	if (pb == nullptr) {
		error = ENOMEM;
		goto bad;
	}
	NDINIT(&nd, CREATE, FOLLOW | LOCKPARENT | TRYEMULROOT, pb);
	nd.ni_cnd.cn_cred = l->l_cred;
	if ((error = namei(&nd)) != 0) {
		pathbuf_destroy(pb);
		goto bad;
	}
	vp = nd.ni_vp;
	// The path already exists. The pending create is aborted and the parent released; when parent
	// and leaf are the same vnode, vrele is used for it because vput would also unlock.
	if (vp != nullptr) {
		VOP_ABORTOP(nd.ni_dvp, &nd.ni_cnd);
		if (nd.ni_dvp == vp)
			vrele(nd.ni_dvp);
		else
			vput(nd.ni_dvp);
		vrele(vp);
		pathbuf_destroy(pb);
		error = EADDRINUSE;
		goto bad;
	}
	vattr_null(&vattr);
	vattr.va_type = VSOCK;
	// The socket file gets the full access mode minus the process's umask: a mask of 022 turns
	// 0777 into 0755. unp_connect later asks for write permission on this file.
	vattr.va_mode = ACCESSPERMS & ~l->l_proc->p_cwdi->cwdi_cmask;
	error = VOP_CREATE(nd.ni_dvp, &nd.ni_vp, &nd.ni_cnd, &vattr);
	if (error) {
		pathbuf_destroy(pb);
		goto bad;
	}
	vp = nd.ni_vp;
	solock(so);
	// From here on unp_connect can find the socket through the vnode. The reference that came with
	// the new vnode is kept in unp_vnode until unp_detach releases it; only the vnode lock is
	// dropped below.
	vp->v_un.vu_socket = so;
	unp->unp_vnode = vp;
	unp->unp_addrlen = addrlen;
	unp->unp_addr = sun;
	unp->unp_connid.unp_pid = l->l_proc->p_pid;
	unp->unp_connid.unp_euid = kauth_cred_geteuid(l->l_cred);
	unp->unp_connid.unp_egid = kauth_cred_getegid(l->l_cred);
	// The identity of the binding process is recorded now, and unp_connect hands it to connecting
	// clients as their peer's identity.
	unp->unp_flags |= UNP_EIDSBIND;
	VOP_UNLOCK(vp);
	unp->unp_flags &= ~UNP_BUSY;
	pathbuf_destroy(pb);
	return 0;
bad:
	kmem_free(sun, addrlen);
	solock(so);
	unp->unp_flags &= ~UNP_BUSY;
	return error;
}

} // namespace

int
unp_connect2(struct socket *so, struct socket *so2, int req)
{
	KASSERT(solocked2(so, so2));
	// Sockets of different types cannot be linked, since stream and datagram peers use unp_conn in
	// different ways.
	if (so2->so_type != so->so_type)
		return EPROTOTYPE;
	struct unpcb *unp = sotounpcb(so), *unp2 = sotounpcb(so2);
	unp->unp_conn = unp2;
	switch (so->so_type) {
	// A datagram connection is one-sided: only so gets unp_conn, and it joins so2's unp_refs list
	// so that unp_detach of so2 can find it.
	case SOCK_DGRAM:
		unp->unp_nextref = unp2->unp_refs;
		unp2->unp_refs = unp;
		soisconnected(so);
		break;
	case SOCK_SEQPACKET:
	case SOCK_STREAM:
		unp2->unp_conn = unp;
		// With UNP_CONNWAIT on either side, the connecting socket stays in the connecting state
		// until USRREQ_ACCEPT completes it. Socket pairs come in with USRREQ_CONNECT2 and are
		// connected at once.
		if (req == USRREQ_CONNECT &&
		    ((unp->unp_flags | unp2->unp_flags) & UNP_CONNWAIT))
			soisconnecting(so);
		else
			soisconnected(so);
		soisconnected(so2);
		break;
	default:
		panic("unp_connect2");
	}
	return 0;
}

namespace {

int
unp_connect(struct socket *so, struct mbuf *nam, struct lwp *l)
{
	struct unpcb *unp = sotounpcb(so);
	if (unp->unp_flags & UNP_BUSY)
		return EALREADY;
	if (nam->m_len <= (int)offsetof(struct sockaddr_un, sun_path))
		return EINVAL;
	// Same protocol as in unp_bind: the flag guards the control block while the lookup runs
	// without the socket lock.
	unp->unp_flags |= UNP_BUSY;
	sounlock(so);
	size_t addrlen;
	struct sockaddr_un *sun = unp_namecopy(nam, &addrlen);
	struct pathbuf *pb = pathbuf_create(sun->sun_path);
	struct nameidata nd;
	struct vnode *vp = nullptr;
	struct socket *so2, *so3;
	struct unpcb *unp2, *unp3;
	int error;
	if (pb == nullptr) {
		kmem_free(sun, addrlen);
		solock(so);
		unp->unp_flags &= ~UNP_BUSY;
		return ENOMEM;
	}
	NDINIT(&nd, LOOKUP, FOLLOW | LOCKLEAF | TRYEMULROOT, pb);
	nd.ni_cnd.cn_cred = l->l_cred;
	if ((error = namei(&nd)) != 0) {
		solock(so);
		goto out;
	}
	vp = nd.ni_vp;
	// Errors from here to the common exit take the socket lock before jumping, because the exit
	// code expects it held.
	if (vp->v_type != VSOCK) {
		error = ENOTSOCK;
		solock(so);
		goto bad;
	}
	if ((error = VOP_ACCESS(vp, VWRITE, l->l_cred)) != 0) {
		solock(so);
		goto bad;
	}
	// v_interlock pairs with unp_detach, which clears vu_socket under it. so2 may be inspected
	// while it is held; after that the pointer must be compared again under the socket lock.
	mutex_enter(vp->v_interlock);
	so2 = (struct socket *)vp->v_un.vu_socket;
	if (so2 == nullptr) {
		mutex_exit(vp->v_interlock);
		error = ECONNREFUSED;
		solock(so);
		goto bad;
	}
	if (so->so_type != so2->so_type) {
		mutex_exit(vp->v_interlock);
		error = EPROTOTYPE;
		solock(so);
		goto bad;
	}
	mutex_exit(vp->v_interlock);
	solock(so);
	unp_resetlock(so);
	// Connection-oriented types do not link to the listener itself. sonewconn makes a fresh socket
	// on its queue, and that one becomes the peer; it returns null when no socket could be made.
	if (so->so_proto->pr_flags & PR_CONNREQUIRED) {
		// The listener may have been closed while we looked it up.
		if (vp->v_un.vu_socket != so2 || (so2->so_options & SO_ACCEPTCONN) == 0 ||
		    (so3 = sonewconn(so2, 0)) == nullptr) {
			error = ECONNREFUSED;
			goto bad;
		}
		unp2 = sotounpcb(so2);
		unp3 = sotounpcb(so3);
		if (unp2->unp_addr != nullptr) {
			// The accepted socket gets its own copy of the listener's name, because unp_free
			// releases the name with each control block.
			unp3->unp_addr = (struct sockaddr_un *)kmem_alloc(unp2->unp_addrlen, KM_SLEEP);
			memcpy(unp3->unp_addr, unp2->unp_addr, unp2->unp_addrlen);
			unp3->unp_addrlen = unp2->unp_addrlen;
		}
		// Options such as UNP_WANTCRED pass from the listener to the new socket. UNP_BUSY must
		// not, since no operation on the new socket would ever clear it.
		unp3->unp_flags = unp2->unp_flags & ~UNP_BUSY;
		// The accepting side sees the client as it is now, at connect time, whereas the client
		// below sees the server as it was at bind time.
		unp3->unp_connid.unp_pid = l->l_proc->p_pid;
		unp3->unp_connid.unp_euid = kauth_cred_geteuid(l->l_cred);
		unp3->unp_connid.unp_egid = kauth_cred_getegid(l->l_cred);
		unp3->unp_flags |= UNP_EIDSVALID;
		if (unp2->unp_flags & UNP_EIDSBIND) {
			unp->unp_connid = unp2->unp_connid;
			unp->unp_flags |= UNP_EIDSVALID;
		}
		so2 = so3;
	} else if (vp->v_un.vu_socket != so2) {
		error = ECONNREFUSED;
		goto bad;
	}
	error = unp_connect2(so, so2, USRREQ_CONNECT);
// Jumps to this label hold both the vnode and the socket lock. A failed lookup has no vnode to
// release and goes to the next label.
bad:
	vput(vp);
out:
	KASSERT(solocked(so));
	pathbuf_destroy(pb);
	kmem_free(sun, addrlen);
	unp->unp_flags &= ~UNP_BUSY;
	return error;
}

void
unp_disconnect1(struct unpcb *unp)
{
	struct unpcb *unp2 = unp->unp_conn;
	if (unp2 == nullptr)
		return;
	struct socket *so = unp->unp_socket;
	unp->unp_conn = nullptr;
	switch (so->so_type) {
	case SOCK_DGRAM: {
		// Walks the peer's list by the address of each link, so removing the first entry needs no
		// special case. A missing entry means the two sides disagree, hence the panic.
		struct unpcb **pp = &unp2->unp_refs;
		while (*pp != unp) {
			if (*pp == nullptr)
				panic("unp_disconnect");
			pp = &(*pp)->unp_nextref;
		}
		*pp = unp->unp_nextref;
		unp->unp_nextref = nullptr;
		so->so_state &= ~SS_ISCONNECTED;
		break;
	}
	case SOCK_STREAM:
	case SOCK_SEQPACKET:
		// Both directions are cut together, so neither side keeps a pointer to a control block
		// that may be freed next.
		unp2->unp_conn = nullptr;
		soisdisconnected(so);
		soisdisconnected(unp2->unp_socket);
		break;
	}
}

void
unp_shutdown1(struct unpcb *unp)
{
	struct socket *so = unp->unp_socket;
	// The peer can still drain what is queued and then reads end of file. Datagram peers are left
	// alone, as other senders may share their buffer.
	if ((so->so_type == SOCK_STREAM || so->so_type == SOCK_SEQPACKET) &&
	    unp->unp_conn != nullptr)
		socantrcvmore(unp->unp_conn->unp_socket);
}

void
unp_setaddr(struct socket *so, struct mbuf *nam, bool peeraddr)
{
	const struct sockaddr_un *sun = nullptr;
	struct unpcb *unp = sotounpcb(so);
	size_t len;
	// Getting a cluster for a name longer than MLEN may sleep, so the lock is dropped around it.
	// The name can vanish in that time; sun is therefore reset and looked up afresh before the
	// copy.
	for (;;) {
		if (peeraddr) {
			if (unp->unp_conn != nullptr && unp->unp_conn->unp_addr != nullptr)
				sun = unp->unp_conn->unp_addr;
		} else if (unp->unp_addr != nullptr) {
			sun = unp->unp_addr;
		}
		if (sun == nullptr)
			sun = &sun_noname;
		len = sun->sun_len;
		if (len <= (size_t)MLEN || (nam->m_flags & M_EXT))
			break;
		sounlock(so);
		m_clget(nam, M_WAIT);
		solock(so);
		sun = nullptr;
	}
	if (len > (size_t)MCLBYTES)
		len = MCLBYTES;
	memcpy(mtod(nam, void *), sun, len);
	nam->m_len = (int)len;
}

// Appends a credentials message to the control chain.
struct mbuf *
unp_addsockcred(struct lwp *l, struct mbuf *control)
{
	kauth_cred_t cred = l->l_cred;
	int ngroups = (int)kauth_cred_ngroups(cred);
	if (ngroups > 16)
		ngroups = 16;
	// Five 32-bit words precede the group list, so 3 groups take 20 + 12 = 32 bytes and the
	// maximum of 16 takes 84.
	int len = 20 + 4 * ngroups;
	struct mbuf *m = m_get(M_WAIT, MT_CONTROL);
	if ((int)CMSG_SPACE((u_int)len) > MLEN) {
		m_clget(m, M_WAIT);
		// Without a cluster the credentials are left out and the chain returned unchanged; the
		// send itself goes on.
		if ((m->m_flags & M_EXT) == 0) {
			m_free(m);
			return control;
		}
	}
	struct cmsghdr *cmsg = mtod(m, struct cmsghdr *);
	cmsg->cmsg_len = (uint32_t)CMSG_LEN((u_int)len);
	cmsg->cmsg_level = SOL_SOCKET;
	cmsg->cmsg_type = SCM_CREDS;
	int32_t *w = (int32_t *)(cmsg + 1);
	w[0] = (int32_t)kauth_cred_getuid(cred);
	w[1] = (int32_t)kauth_cred_geteuid(cred);
	w[2] = (int32_t)kauth_cred_getgid(cred);
	w[3] = (int32_t)kauth_cred_getegid(cred);
	w[4] = ngroups;
	for (int i = 0; i < ngroups; i++)
		w[5 + i] = (int32_t)kauth_cred_group(cred, (u_int)i);
	m->m_len = (int)CMSG_SPACE((u_int)len);
	if (control == nullptr)
		return m;
	struct mbuf *n = control;
	while (n->m_next != nullptr)
		n = n->m_next;
	n->m_next = m;
	return control;
}

// Rights: descriptors to file pointers on the sender's side.
int
unp_internalize(struct mbuf **controlp)
{
	struct mbuf *control = *controlp;
	struct cmsghdr *cm = mtod(control, struct cmsghdr *);
	// cmsg_len comes from the user and must cover the header yet stay inside the mbuf, or the
	// descriptor loop would read past its data. Messages other than SCM_RIGHTS are refused.
	if (cm->cmsg_type != SCM_RIGHTS || cm->cmsg_level != SOL_SOCKET ||
	    cm->cmsg_len < sizeof(*cm) || cm->cmsg_len > (uint32_t)control->m_len)
		return EINVAL;
	int nfds = (int)((cm->cmsg_len - sizeof(*cm)) / 4);
	const int *fdp = (const int *)(cm + 1);
	int i, error = 0;
	struct file **files = nullptr;
	if (nfds > 0)
		files = (struct file **)kmem_zalloc((size_t)nfds * sizeof(*files), KM_SLEEP);
	for (i = 0; i < nfds; i++) {
		// The slot is counted before the limit is tested, so that concurrent senders cannot all
		// pass on the same old value. Each failure below gives the count back.
		u_int n = atomic_inc_uint_nv(&unp_rights);
		if (n > (u_int)(maxfiles / unp_rights_ratio)) {
			atomic_dec_uint(&unp_rights);
			error = EAGAIN;
			break;
		}
		// The hold from fd_getfile keeps the file open until the message has its own reference
		// further down.
		struct file *fp = fd_getfile((unsigned)fdp[i]);
		if (fp == nullptr || fp->f_type == DTYPE_KQUEUE) {
			if (fp != nullptr)
				fd_putfile((unsigned)fdp[i]);
			atomic_dec_uint(&unp_rights);
			error = EBADF;
			break;
		}
		files[i] = fp;
	}
	if (error) {
		// Entry i failed and has already undone its own part, so the rollback starts at i - 1.
		while (--i >= 0) {
			fd_putfile((unsigned)fdp[i]);
			atomic_dec_uint(&unp_rights);
		}
		if (files != nullptr)
			kmem_free(files, (size_t)nfds * sizeof(*files));
		return error;
	}
	// Descriptors and stored pointers are both four bytes wide, so the message keeps its length
	// when one replaces the other.
	size_t size = sizeof(*cm) + (size_t)nfds * sizeof(uint32_t);
	char *buf = (char *)malloc(size, M_MBUF, M_WAITOK);
	memcpy(buf, cm, sizeof(*cm));
	uint32_t *ptrs = (uint32_t *)(buf + sizeof(*cm));
	for (i = nfds - 1; i >= 0; i--) {
		struct file *fp = files[i];
		// File records live in kernel memory below 4 GiB.
		ptrs[i] = (uint32_t)(uintptr_t)fp;
		mutex_enter(&fp->f_lock);
		// Both counts rise together for a message's reference. The collector relies on this:
		// f_count equal to f_msgcount means that nothing but queued messages holds the file.
		fp->f_count++;
		fp->f_msgcount++;
		mutex_exit(&fp->f_lock);
		fd_putfile((unsigned)fdp[i]);
	}
	if (files != nullptr)
		kmem_free(files, (size_t)nfds * sizeof(*files));
	// An mbuf that already has external storage cannot take a second buffer. A fresh one replaces
	// it, taking over the rest of the chain, and the caller's pointer is updated because the old
	// mbuf is gone.
	if (control->m_flags & M_EXT) {
		struct mbuf *n = m_get(M_WAIT, MT_CONTROL);
		n->m_next = control->m_next;
		control->m_next = nullptr;
		m_free(control);
		control = n;
		*controlp = n;
	}
	m_extadd(control, buf, size, nullptr, nullptr);
	control->m_ext_storage.ext_type = M_MBUF;
	// The data pointer now refers to the attached buffer, so the header has to be fetched again.
	cm = mtod(control, struct cmsghdr *);
	cm->cmsg_len = (uint32_t)size;
	control->m_len = (int)size;
	return 0;
}

int
unp_send(struct socket *so, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct lwp *l)
{
	struct unpcb *unp = sotounpcb(so);
	int error = 0;
	// Translating descriptors may sleep and is done unlocked. The connection can change meanwhile,
	// which is why it is examined only afterwards.
	if (control != nullptr) {
		sounlock(so);
		error = unp_internalize(&control);
		solock(so);
		if (error) {
			m_freem(control);
			m_freem(m);
			return error;
		}
	}
	switch (so->so_type) {
	case SOCK_DGRAM: {
		bool tmp = false;
		if (nam != nullptr) {
			if (so->so_state & SS_ISCONNECTED) {
				error = EISCONN;
				goto die;
			}
			struct mbuf *n = m_get(M_WAIT, MT_SONAME);
			// For a send, nam is really a sockaddr pointer. unp_connect wants an mbuf, so the
			// address is copied into a temporary one.
			const struct sockaddr *sa = (const struct sockaddr *)nam;
			size_t alen = MIN((size_t)sa->sa_len, (size_t)MLEN);
			memcpy(mtod(n, void *), sa, alen);
			n->m_len = (int)alen;
			error = unp_connect(so, n, l);
			m_free(n);
			if (error)
				goto die;
			// The connection made for this one datagram is taken down again after delivery.
			tmp = true;
		} else if (unp->unp_conn == nullptr) {
			error = ENOTCONN;
			goto die;
		}
		{
			struct socket *so2 = unp->unp_conn->unp_socket;
			const struct sockaddr *from = unp->unp_addr != nullptr
			    ? (const struct sockaddr *)unp->unp_addr
			    : (const struct sockaddr *)&sun_noname;
			if (sotounpcb(so2)->unp_flags & UNP_WANTCRED)
				control = unp_addsockcred(l, control);
			// A refused append leaves both chains with us. The files in control must go to the
			// discard list before the mbufs are freed, or their references would be lost.
			if (sbappendaddr(&so2->so_rcv, from, m, control) == 0) {
				so2->so_rcv.sb_overflowed++;
				unp_dispose1(control);
				m_freem(control);
				m_freem(m);
				error = ENOBUFS;
			} else {
				sorwakeup(so2);
			}
			m = nullptr;
			control = nullptr;
		}
		if (tmp)
			unp_disconnect1(unp);
		break;
	}
	case SOCK_STREAM:
	case SOCK_SEQPACKET: {
		if (unp->unp_conn == nullptr) {
			error = ENOTCONN;
			goto die;
		}
		struct socket *so2 = unp->unp_conn->unp_socket;
		struct unpcb *unp2 = unp->unp_conn;
		if (unp2->unp_flags & UNP_WANTCRED) {
			// Credentials go once per connection.
			unp2->unp_flags &= ~UNP_WANTCRED;
			control = unp_addsockcred(l, control);
		}
		if (control != nullptr) {
			// Data and control are appended as one unit, so the reader cannot see one without the
			// other.
			if (sbappendcontrol(&so2->so_rcv, m, control) == 0) {
				// Refused: the data are not silently lost.
				unp_dispose1(control);
				m_freem(control);
				m_freem(m);
				error = ENOBUFS;
				m = nullptr;
				control = nullptr;
				break;
			}
		} else if (so->so_type == SOCK_SEQPACKET) {
			sbappendrecord(&so2->so_rcv, m);
		} else {
			sbappend(&so2->so_rcv, m);
		}
		m = nullptr;
		control = nullptr;
		// The sender's limits shrink by the growth of the peer's buffer since the last accounting,
		// not by its whole content. With sb_hiwat 4096 and an empty peer, queueing 1000 bytes
		// gives 4096 - (1000 - 0) = 3096, and unp_cc becomes 1000.
		so->so_snd.sb_mbmax -= so2->so_rcv.sb_mbcnt - unp2->unp_mbcnt;
		unp2->unp_mbcnt = so2->so_rcv.sb_mbcnt;
		u_long newhiwat = so->so_snd.sb_hiwat - (so2->so_rcv.sb_cc - unp2->unp_cc);
		(void)chgsbsize(so->so_uidinfo, &so->so_snd.sb_hiwat, newhiwat, RLIM_INFINITY);
		unp2->unp_cc = so2->so_rcv.sb_cc;
		sorwakeup(so2);
		break;
	}
	}
	return error;
die:
	if (control != nullptr) {
		unp_dispose1(control);
		m_freem(control);
	}
	if (m != nullptr)
		m_freem(m);
	return error;
}

void
unp_rcvd(struct socket *so)
{
	struct unpcb *unp = sotounpcb(so);
	// Nothing to give back once the peer has gone.
	if (unp->unp_conn == nullptr)
		return;
	struct socket *so2 = unp->unp_conn->unp_socket;
	// The reverse of the accounting in unp_send. Continuing that example, a reader that takes 600
	// of the 1000 bytes leaves sb_cc at 400, so the sender's limit becomes 3096 + 1000 - 400 =
	// 3696. The wakeup below lets a blocked writer use the space.
	so2->so_snd.sb_mbmax += unp->unp_mbcnt - so->so_rcv.sb_mbcnt;
	unp->unp_mbcnt = so->so_rcv.sb_mbcnt;
	u_long newhiwat = so2->so_snd.sb_hiwat + unp->unp_cc - so->so_rcv.sb_cc;
	(void)chgsbsize(so2->so_uidinfo, &so2->so_snd.sb_hiwat, newhiwat, RLIM_INFINITY);
	unp->unp_cc = so->so_rcv.sb_cc;
	sowwakeup(so2);
}

// Files of rights messages: closing and collecting.

void
unp_discard_now(struct file *fp)
{
	if (fp == nullptr)
		return;
	// Gives up one message reference: the message count and unp_rights go down first, then closef
	// drops the matching f_count.
	mutex_enter(&fp->f_lock);
	KASSERT(fp->f_msgcount > 0);
	fp->f_msgcount--;
	mutex_exit(&fp->f_lock);
	atomic_dec_uint(&unp_rights);
	(void)closef(fp);
}

void
unp_discard_later(struct file *fp)
{
	if (fp == nullptr)
		return;
	// Only queues the file, since callers such as unp_send hold the socket lock and a final close
	// of another local socket would need the same lock. All counts stay raised until the thread
	// calls unp_discard_now.
	mutex_enter(&filelist_lock);
	if (fp->f_unpcount++ == 0) {
		fp->f_unplist = unp_thread_discard;
		unp_thread_discard = fp;
	}
	mutex_exit(&filelist_lock);
}

// Calls op on the address of each stored file pointer in all records from m0 on: m_nextpkt leads
// from record to record, m_next through one record. Passing the address lets op clear the slot.
template <typename F>
void
unp_scan(struct mbuf *m0, F op)
{
	for (; m0 != nullptr; m0 = m0->m_nextpkt)
		for (struct mbuf *m = m0; m != nullptr; m = m->m_next) {
			if (m->m_type != MT_CONTROL || m->m_len < (int)sizeof(struct cmsghdr))
				continue;
			struct cmsghdr *cm = mtod(m, struct cmsghdr *);
			if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS)
				continue;
			int n = (int)((cm->cmsg_len - sizeof(*cm)) / 4);
			uint32_t *rp = (uint32_t *)(cm + 1);
			for (int i = 0; i < n; i++)
				op(rp + i);
		}
}

// Queues the files of a chain's rights for closing by the collector.
void
unp_dispose1(struct mbuf *m)
{
	if (m == nullptr)
		return;
	// One record: walk m_next only.
	struct mbuf *save = m->m_nextpkt;
	m->m_nextpkt = nullptr;
	unp_scan(m, [](uint32_t *rp) {
		// The slot is cleared before the file is queued, so a second pass over the message finds
		// null and does not drop the same reference twice.
		struct file *fp = (struct file *)(uintptr_t)*rp;
		*rp = 0;
		unp_discard_later(fp);
	});
	m->m_nextpkt = save;
}

void
unp_mark(struct file *fp)
{
	if (fp == nullptr)
		return;
	// Already reached. Counting such a file again would leave unp_defer too high.
	if (fp->f_flag & (FMARK | FDEFER))
		return;
	// Only a socket can carry further files in its queue, so only sockets are deferred for a scan;
	// other types are marked and finished.
	if (fp->f_type == DTYPE_SOCKET) {
		__atomic_fetch_or(&fp->f_flag, FDEFER, __ATOMIC_SEQ_CST);
		unp_defer++;
	} else {
		__atomic_fetch_or(&fp->f_flag, FMARK, __ATOMIC_SEQ_CST);
	}
}

bool
is_local_rights_socket(struct file *fp)
{
	if (fp->f_type != DTYPE_SOCKET || fp->f_data == nullptr)
		return false;
	struct socket *so = (struct socket *)fp->f_data;
	return so->so_proto->pr_domain->dom_family == AF_LOCAL &&
	    (so->so_proto->pr_flags & PR_RIGHTS);
}

// A reference for the collector, unless the file is already being closed.
bool
unp_gc_hold(struct file *fp)
{
	// f_lock makes the test and the increment one step, so a file whose last reference has gone is
	// not revived.
	mutex_enter(&fp->f_lock);
	bool live = fp->f_count != 0 && fp->f_data != nullptr;
	if (live)
		fp->f_count++;
	mutex_exit(&fp->f_lock);
	return live;
}

void
unp_gc(void)
{
	KASSERT(mutex_owned(&filelist_lock));
	struct file *fp, *np;
	unp_defer = 0;
	LIST_FOREACH(fp, &filehead, f_list)
		if (fp != unp_placeholder) {
			// FSCAN tags the files that exist at the start. A file created during the run lacks
			// it, and the sweep leaves it alone.
			int f = __atomic_load_n(&fp->f_flag, __ATOMIC_SEQ_CST);
			__atomic_store_n(&fp->f_flag, (f | FSCAN) & ~(FMARK | FDEFER),
			    __ATOMIC_SEQ_CST);
		}
	bool didwork;
	do {
		didwork = false;
		for (fp = LIST_FIRST(&filehead); fp != nullptr; fp = np) {
			np = LIST_NEXT(fp, f_list);
			if (fp == unp_placeholder)
				continue;
			if (fp->f_flag & FDEFER) {
				__atomic_fetch_and(&fp->f_flag, ~FDEFER, __ATOMIC_SEQ_CST);
				unp_defer--;
			} else {
				// A starting point must have a reference from outside messages. One descriptor
				// plus one queued message gives f_count 2 and f_msgcount 1, so it qualifies; 1 and
				// 1 does not, and such a file must be reached through another socket. Files
				// awaiting discard are skipped.
				if (fp->f_count == 0 || (fp->f_flag & FMARK) ||
				    fp->f_count == fp->f_msgcount || fp->f_unpcount != 0)
					continue;
			}
			__atomic_fetch_or(&fp->f_flag, FMARK, __ATOMIC_SEQ_CST);
			if (!is_local_rights_socket(fp))
				continue;
			didwork = true;
			if (!unp_gc_hold(fp))
				continue;
			// The socket lock may not be taken under filelist_lock, because unp_discard_later
			// takes them in the opposite order. The placeholder keeps the position and the extra
			// reference keeps the file.
			LIST_INSERT_AFTER(fp, unp_placeholder, f_list);
			mutex_exit(&filelist_lock);
			struct socket *so = (struct socket *)fp->f_data;
			solock(so);
			unp_scan(so->so_rcv.sb_mb, [](uint32_t *rp) {
				unp_mark((struct file *)(uintptr_t)*rp);
			});
			// Connections not yet accepted have no file of their own, so what is queued on them
			// counts as reachable through the listener.
			if (so->so_options & SO_ACCEPTCONN) {
				struct socket *so1;
				TAILQ_FOREACH(so1, &so->so_q0, so_qe)
					unp_scan(so1->so_rcv.sb_mb, [](uint32_t *rp) {
						unp_mark((struct file *)(uintptr_t)*rp);
					});
				TAILQ_FOREACH(so1, &so->so_q, so_qe)
					unp_scan(so1->so_rcv.sb_mb, [](uint32_t *rp) {
						unp_mark((struct file *)(uintptr_t)*rp);
					});
			}
			sounlock(so);
			(void)closef(fp);
			mutex_enter(&filelist_lock);
			// The next file is read from the placeholder, since the list may have changed and fp
			// itself may be gone.
			np = LIST_NEXT(unp_placeholder, f_list);
			LIST_REMOVE(unp_placeholder, f_list);
		}
	} while (unp_defer != 0 && didwork);
	// Sweep: sockets referenced only by messages and not reached.
	for (fp = LIST_FIRST(&filehead); fp != nullptr; fp = np) {
		np = LIST_NEXT(fp, f_list);
		if (fp == unp_placeholder)
			continue;
		// Repeats the count test, since counts may have changed while the list was unlocked. A
		// socket queued only on itself, closed everywhere else, has f_count and f_msgcount both 1
		// and no FMARK, and is collected here.
		if (fp->f_count == 0 || fp->f_unpcount != 0 || fp->f_count != fp->f_msgcount ||
		    (fp->f_flag & (FSCAN | FMARK)) != FSCAN || !is_local_rights_socket(fp))
			continue;
		if (!unp_gc_hold(fp))
			continue;
		LIST_INSERT_AFTER(fp, unp_placeholder, f_list);
		mutex_exit(&filelist_lock);
		struct socket *so = (struct socket *)fp->f_data;
		solock(so);
		// Flushing the receive buffer drops the files queued in it, which breaks the cycle. They
		// reach the discard list through unp_dispose, and the thread closes them on its next
		// round.
		sorflush(so);
		sounlock(so);
		(void)closef(fp);
		mutex_enter(&filelist_lock);
		np = LIST_NEXT(unp_placeholder, f_list);
		LIST_REMOVE(unp_placeholder, f_list);
	}
}

void
unp_thread(void *)
{
	// Must exist before the first collection; without it unp_gc could not leave the list lock.
	unp_placeholder = fgetdummy();
	if (unp_placeholder == nullptr)
		panic("unp_thread");
	mutex_enter(&filelist_lock);
	for (;;) {
		if (unp_thread_discard == nullptr) {
			// Every second, also while nothing is in flight: files
			// sent afterwards wake no one.
			(void)cv_timedwait(&unp_thread_cv, &filelist_lock, hz);
		}
		// The file is unlinked and its count taken before the lock is released, so a later discard
		// can queue it again. A count of 3 means three messages dropped it, hence three calls.
		while (unp_thread_discard != nullptr) {
			struct file *fp = unp_thread_discard;
			unp_thread_discard = fp->f_unplist;
			fp->f_unplist = nullptr;
			u_int n = fp->f_unpcount;
			fp->f_unpcount = 0;
			mutex_exit(&filelist_lock);
			for (u_int i = 0; i < n; i++)
				unp_discard_now(fp);
			mutex_enter(&filelist_lock);
		}
		if (unp_rights != 0)
			unp_gc();
	}
}

} // namespace

// Number of file references held by messages, including those waiting on the discard list.
// unp_internalize raises it; unp_externalize and unp_discard_now lower it.
u_int unp_rights;

int
unp_externalize(struct mbuf *rights, struct lwp *l, int flags)
{
	struct cmsghdr *cm = mtod(rights, struct cmsghdr *);
	int nfds = (int)((cm->cmsg_len - sizeof(*cm)) / 4);
	uint32_t *rp = (uint32_t *)(cm + 1);
	struct proc *p = l->l_proc;
	int error = 0, i;
	int *fds = nullptr;
	// A process in a changed root must not be handed a way out of it.
	struct cwdinfo *cwdi = proc_cwdi(p);
	// All files are checked before any descriptor is allocated, so a refusal hands over nothing.
	// The lock keeps the root directory from changing during the check.
	rw_enter(&cwdi->cwdi_lock, RW_READER);
	for (i = 0; i < nfds; i++) {
		struct file *fp = (struct file *)(uintptr_t)rp[i];
		if (fp == nullptr) {
			error = EINVAL;
			break;
		}
		if (cwdi->cwdi_rdir == nullptr || fp->f_type != DTYPE_VNODE)
			continue;
		struct vnode *vp = (struct vnode *)fp->f_data;
		if (vp->v_type == VDIR && !vn_isunder(vp, cwdi->cwdi_rdir, l)) {
			error = EPERM;
			break;
		}
	}
	rw_exit(&cwdi->cwdi_lock);
	if (error)
		goto fail;
	if (nfds > 0)
		fds = (int *)kmem_alloc((size_t)nfds * sizeof(int), KM_SLEEP);
restart:
	// Descriptors are reserved for the whole message first. If the table is full, those already
	// taken are given back, the table is grown and the loop starts over; any other error ends as
	// EMSGSIZE.
	for (i = 0; i < nfds; i++) {
		mutex_enter(&p->p_fd->fd_lock);
		error = fd_alloc(p, 0, &fds[i]);
		mutex_exit(&p->p_fd->fd_lock);
		if (error) {
			while (--i >= 0)
				fd_abort(p, nullptr, (unsigned)fds[i]);
			if (error == ENOSPC) {
				fd_tryexpand(p);
				goto restart;
			}
			error = EMSGSIZE;
			goto fail;
		}
	}
	for (i = 0; i < nfds; i++) {
		struct file *fp = (struct file *)(uintptr_t)rp[i];
		atomic_dec_uint(&unp_rights);
		fd_set_exclose(l, fds[i], (flags & O_CLOEXEC) != 0);
		// fd_affix gives the descriptor its own reference, so the message's reference is dropped
		// separately below. The extra one matters because another thread may close the new
		// descriptor at once.
		fd_affix(p, fp, (unsigned)fds[i]);
		rp[i] = (uint32_t)fds[i];
		mutex_enter(&fp->f_lock);
		fp->f_msgcount--;
		mutex_exit(&fp->f_lock);
		(void)closef(fp);
	}
	kmem_free(fds, (size_t)nfds * sizeof(int));
	// Clears the bytes after the message so that leftover kernel memory does not reach the user.
	if (rights->m_len > (int)cm->cmsg_len)
		memset((char *)cm + cm->cmsg_len, 0, (size_t)rights->m_len - cm->cmsg_len);
	return 0;
fail:
	if (fds != nullptr)
		kmem_free(fds, (size_t)nfds * sizeof(int));
	// On failure the whole message is consumed: each file is released and the message is cut down
	// to its bare header.
	for (i = 0; i < nfds; i++) {
		struct file *fp = (struct file *)(uintptr_t)rp[i];
		rp[i] = 0;
		unp_discard_now(fp);
	}
	cm->cmsg_len = sizeof(*cm);
	rights->m_len = sizeof(*cm);
	return error;
}

void
unp_dispose(struct mbuf *m)
{
	// Handles every record of the chain, following m_nextpkt, whereas unp_dispose1 stops after
	// one.
	unp_scan(m, [](uint32_t *rp) {
		struct file *fp = (struct file *)(uintptr_t)*rp;
		*rp = 0;
		unp_discard_later(fp);
	});
}

int
uipc_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct lwp *l)
{
	struct unpcb *unp = sotounpcb(so);
	int error = 0;
	if (req == USRREQ_CONTROL)
		return EOPNOTSUPP;
	if (req == USRREQ_ATTACH) {
		if (unp != nullptr)
			return EISCONN;
		return unp_attach(so);
	}
	if (unp == nullptr) {
		// A send request owns its buffers even when it fails early, so they are freed here.
		if (req == USRREQ_SEND || req == USRREQ_SENDOOB) {
			m_freem(control);
			m_freem(m);
		}
		return EINVAL;
	}
	switch (req) {
	case USRREQ_DETACH:
		unp_detach(unp);
		break;
	case USRREQ_BIND:
		error = unp_bind(so, nam, l);
		break;
	case USRREQ_LISTEN:
		unp_resetlock(so);
		// Only a bound socket may listen, since clients can find it through its vnode alone.
		if (unp->unp_vnode == nullptr)
			error = EINVAL;
		break;
	case USRREQ_CONNECT:
		error = unp_connect(so, nam, l);
		break;
	case USRREQ_CONNECT2:
		// For this request nam is the second socket, passed through the mbuf parameter.
		error = unp_connect2(so, (struct socket *)nam, USRREQ_CONNECT2);
		break;
	case USRREQ_DISCONNECT:
		unp_disconnect1(unp);
		break;
	case USRREQ_ACCEPT:
		if (unp->unp_conn != nullptr) {
			struct socket *so2 = unp->unp_conn->unp_socket;
			// Ends the wait of a client that UNP_CONNWAIT kept in the connecting state.
			if (so2->so_state & SS_ISCONNECTING)
				soisconnected(so2);
		}
		unp_setaddr(so, nam, true);
		break;
	case USRREQ_SHUTDOWN:
		socantsendmore(so);
		unp_shutdown1(unp);
		break;
	case USRREQ_RCVD:
		if (so->so_type != SOCK_DGRAM)
			unp_rcvd(so);
		break;
	case USRREQ_SEND:
		error = unp_send(so, m, nam, control, l);
		break;
	case USRREQ_ABORT:
		so->so_error = ECONNABORTED;
		// The peer is cut off first; unp_detach then frees the control block, so unp must not be
		// used afterwards.
		unp_disconnect1(unp);
		unp_detach(unp);
		break;
	case USRREQ_SENSE: {
		// For this request m is the stat buffer to fill in.
		struct stat *st = (struct stat *)m;
		st->st_blksize = (uint32_t)so->so_snd.sb_hiwat;
		// Adding the bytes waiting at the peer makes up for the amount by which unp_send lowered
		// sb_hiwat: 3096 + 1000 gives 4096 again.
		if ((so->so_type == SOCK_STREAM || so->so_type == SOCK_SEQPACKET) &&
		    unp->unp_conn != nullptr)
			st->st_blksize += (uint32_t)unp->unp_conn->unp_socket->so_rcv.sb_cc;
		st->st_dev = (uint64_t)-1;
		// Assigned on the first stat and kept, so later calls report the same number.
		if (unp->unp_ino == 0)
			unp->unp_ino = ++unp_ino;
		st->st_ino = unp->unp_ino;
		st->st_atimespec.tv_sec = unp->unp_ctime.tv_sec;
		st->st_atimespec.tv_nsec = unp->unp_ctime.tv_nsec;
		st->st_mtimespec = st->st_atimespec;
		st->st_ctimespec = st->st_atimespec;
		break;
	}
	case USRREQ_RCVOOB:
		error = EOPNOTSUPP;
		break;
	case USRREQ_SENDOOB:
		m_freem(control);
		m_freem(m);
		error = EOPNOTSUPP;
		break;
	case USRREQ_SOCKADDR:
		unp_setaddr(so, nam, false);
		break;
	case USRREQ_PEERADDR:
		unp_setaddr(so, nam, true);
		break;
	default:
		panic("piusrreq");
	}
	return error;
}

int
uipc_ctloutput(int op, struct socket *so, struct sockopt *sopt)
{
	struct unpcb *unp = sotounpcb(so);
	int optval = 0;
	if (sopt->sopt_level != 0)
		return ENOPROTOOPT;
	// An op of 1 sets an option; other values fall through to the reading half below.
	if (op == 1) {
		switch (sopt->sopt_name) {
		case LOCAL_CREDS:
		case LOCAL_CONNWAIT: {
			int error = sockopt_getint(sopt, &optval);
			if (error)
				return error;
			int flag = sopt->sopt_name == LOCAL_CREDS ? UNP_WANTCRED : UNP_CONNWAIT;
			if (optval)
				unp->unp_flags |= flag;
			else
				unp->unp_flags &= ~flag;
			return 0;
		}
		default:
			return ENOPROTOOPT;
		}
	}
	switch (sopt->sopt_name) {
	case LOCAL_PEEREID:
		// Valid only once unp_connect has recorded the peer's identity; sockets joined by
		// USRREQ_CONNECT2 do not get it there.
		if ((unp->unp_flags & UNP_EIDSVALID) == 0)
			return EINVAL;
		return sockopt_set(sopt, &unp->unp_connid, sizeof(unp->unp_connid));
	case LOCAL_CREDS:
		return sockopt_setint(sopt, (unp->unp_flags & UNP_WANTCRED) ? 1 : 0);
	default:
		return ENOPROTOOPT;
	}
}

namespace {

void
unp_fill_addr(uint8_t *out, const struct unpcb *unp)
{
	if (unp->unp_addr == nullptr) {
		// An unnamed socket is shown as a two-byte address: length and family, without a path.
		out[0] = 2;
		out[1] = AF_LOCAL;
		return;
	}
	size_t n = MIN(unp->unp_addrlen, (size_t)264);
	memcpy(out, unp->unp_addr, n);
	out[263] = 0;
}

void
unp_fill_pcb(struct kinfo_pcb *ki, struct socket *so)
{
	struct unpcb *unp = sotounpcb(so);
	// Zeroing the whole record also clears padding and unused fields, which are copied out to the
	// user.
	memset(ki, 0, sizeof(*ki));
	ki->ki_pcbaddr = (uint64_t)(uintptr_t)unp;
	ki->ki_sockaddr = (uint64_t)(uintptr_t)so;
	ki->ki_family = AF_LOCAL;
	ki->ki_type = (uint32_t)so->so_proto->pr_type;
	ki->ki_protocol = (uint32_t)so->so_proto->pr_protocol;
	// The step through uint16_t prevents sign extension: a state of 0x8000 stays 0x8000 instead of
	// becoming 0xffff8000.
	ki->ki_sostate = (uint32_t)(uint16_t)so->so_state;
	ki->ki_rcvq = so->so_rcv.sb_cc;
	ki->ki_sndq = so->so_snd.sb_cc;
	if (unp == nullptr)
		return;
	ki->ki_pflags = (uint32_t)unp->unp_flags;
	unp_fill_addr(ki->ki_s, unp);
	if (unp->unp_conn != nullptr)
		unp_fill_addr(ki->ki_d, unp->unp_conn);
	ki->ki_inode = unp->unp_ino;
	ki->ki_vnode = (uint64_t)(uintptr_t)unp->unp_vnode;
	ki->ki_conn = (uint64_t)(uintptr_t)unp->unp_conn;
	ki->ki_refs = (uint64_t)(uintptr_t)unp->unp_refs;
	ki->ki_nextref = (uint64_t)(uintptr_t)unp->unp_nextref;
}

int
sysctl_unpcblist(SYSCTLFN_ARGS)
{
	if (namelen == 1 && name[0] == CTL_QUERY)
		return sysctl_query(SYSCTLFN_CALL(rnode));
	if (namelen != 4)
		return EINVAL;
	// The node's path: net, local, the socket type, pcblist.
	const int type = name[-2];
	const size_t elem_size = (size_t)name[2];
	int elem_count = name[3];
	char *dp = (char *)oldp;
	size_t len = oldlenp != nullptr ? *oldlenp : 0;
	size_t needed = 0;
	// The caller's record size must match ours exactly. A pure size query, with oldp null, is
	// exempt.
	if (oldp != nullptr && elem_size != sizeof(struct kinfo_pcb))
		return EINVAL;
	// The sysctl lock is released for the walk, so every later exit has to retake it.
	sysctl_unlock();
	// A private placeholder, separate from the collector's, so that listings and unp_gc can walk
	// the list at the same time.
	struct file *dfp = fgetdummy();
	int error = 0;
	if (dfp == nullptr) {
		sysctl_relock();
		return ENOMEM;
	}
	mutex_enter(&filelist_lock);
	struct file *fp = LIST_FIRST(&filehead);
	while (fp != nullptr) {
		struct file *next = LIST_NEXT(fp, f_list);
		if (fp == dfp || fp == unp_placeholder || fp->f_count == 0 ||
		    fp->f_type != DTYPE_SOCKET || fp->f_data == nullptr) {
			fp = next;
			continue;
		}
		struct socket *so = (struct socket *)fp->f_data;
		if (so->so_type != type || so->so_proto->pr_domain->dom_family != AF_LOCAL ||
		    // A kernel caller (no thread) sees every socket.
		    (l != nullptr && kauth_authorize_network(l->l_cred, KAUTH_NETWORK_SOCKET, 25, so,
			nullptr, nullptr) != 0)) {
			fp = next;
			continue;
		}
		// Counted even when the record does not fit, so the caller learns the size a full listing
		// needs.
		needed += sizeof(struct kinfo_pcb);
		if (dp == nullptr || len < sizeof(struct kinfo_pcb) || elem_count <= 0 ||
		    !unp_gc_hold(fp)) {
			fp = next;
			continue;
		}
		// The placeholder keeps the place while the list lock is out.
		LIST_INSERT_AFTER(fp, dfp, f_list);
		mutex_exit(&filelist_lock);
		struct kinfo_pcb ki;
		solock(so);
		unp_fill_pcb(&ki, so);
		sounlock(so);
		// Copying to user memory may fault and sleep, so both locks are out by now; the reference
		// from unp_gc_hold keeps the file alive.
		error = sysctl_copyout(l, &ki, dp, sizeof(ki));
		(void)closef(fp);
		mutex_enter(&filelist_lock);
		next = LIST_NEXT(dfp, f_list);
		LIST_REMOVE(dfp, f_list);
		if (error)
			break;
		dp += sizeof(ki);
		len -= sizeof(ki);
		// INT_MAX stands for no limit and is not counted down.
		if (elem_count != INT_MAX)
			elem_count--;
		fp = next;
	}
	mutex_exit(&filelist_lock);
	fputdummy(dfp);
	sysctl_relock();
	if (oldlenp != nullptr) {
		// A size query gets room for 20 more sockets, as some may appear before the real call: 5
		// sockets are reported as 25 records.
		if (oldp == nullptr)
			needed += 20 * sizeof(struct kinfo_pcb);
		*oldlenp = needed;
	}
	return error;
}

} // namespace

void
uipc_init(void)
{
	// The lock and the condition variable must be ready before the thread starts below, since it
	// waits on the latter.
	uipc_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	cv_init(&unp_thread_cv, "unpgc");
	static const int types[] = {SOCK_STREAM, SOCK_SEQPACKET, SOCK_DGRAM};
	for (int type : types)
		sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT,
		    "pcblist", nullptr, sysctl_unpcblist, 0, nullptr, 0, CTL_NET, AF_LOCAL, type,
		    CTL_CREATE, CTL_EOL);
	int error = kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, unp_thread, nullptr,
	    &unp_thread_lwp, "unpgc");
	if (error)
		panic("uipc_init %d", error);
}

namespace {

// Stream and sequenced types set PR_CONNREQUIRED, which makes unp_connect create an accepted
// socket, and PR_WANTRCVD, which asks for the USRREQ_RCVD calls that return buffer space.
// PR_RIGHTS is what is_local_rights_socket tests.
const struct protosw unixsw[] = {
	{SOCK_STREAM, &unixdomain, 0, PR_CONNREQUIRED | PR_WANTRCVD | PR_RIGHTS | PR_LISTEN, nullptr,
	    nullptr, nullptr, uipc_ctloutput, uipc_usrreq, nullptr, nullptr, nullptr, nullptr},
	{SOCK_DGRAM, &unixdomain, 0, PR_ATOMIC | PR_ADDR | PR_RIGHTS, nullptr, nullptr, nullptr,
	    uipc_ctloutput, uipc_usrreq, nullptr, nullptr, nullptr, nullptr},
	{SOCK_SEQPACKET, &unixdomain, 0,
	    PR_ATOMIC | PR_CONNREQUIRED | PR_WANTRCVD | PR_RIGHTS | PR_LISTEN, nullptr, nullptr,
	    nullptr, uipc_ctloutput, uipc_usrreq, nullptr, nullptr, nullptr, nullptr},
	// Type 0: no socket can be opened on it; it makes raw_init run.
	{0, &unixdomain, 0, 0, (void (*)(struct mbuf *, ...))(void (*)(void))raw_input, nullptr,
	    raw_ctlinput, nullptr, raw_usrreq, raw_init, nullptr, nullptr, nullptr},
};

} // namespace

// Ties the routines to the socket layer: unp_externalize converts rights on receipt, and
// unp_dispose releases those in messages thrown away unread.
struct domain unixdomain = {
	AF_LOCAL, "unix", uipc_init, unp_externalize, unp_dispose, unixsw,
	unixsw + sizeof(unixsw) / sizeof(unixsw[0]), nullptr, 0, 0, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, {}, {}, {}, 0, 0, {},
};
DOMAIN_DEFINE(unixdomain);
