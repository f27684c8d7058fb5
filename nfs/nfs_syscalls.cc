// The nfssvc call and the nfsd loop: the daemon hands sockets and export
// lists to the kernel, and each of its processes serves calls inside the
// kernel until a signal ends it. Also the "nfsserver" module.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/kmem.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/module.h"
#include "sys/syscall.h"
#include "sys/syscallargs.h"
#include "sys/kauth.h"
#include "lib/libkern/libkern.h"
#include "netinet/in.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfs_srv.h"
#include "sys/syscallvar.h"

// Implements the nfssvc system call, which lends the calling process to the kernel as an nfsd,
// adds a socket, sets an export list or just parks the process. sys_nfssvc checks rights and
// branches on the flag bits; its last branch enters nfssvc_nfsd, which takes a socket, pulls a
// request from it, asks the reply cache, runs the procedure and sends the reply. The nfsd list,
// the cookies and the queue of pending sockets are shared under nfsd_lock. nfsserver_modcmd must
// have set up the tables first: until it raises server_up, the call returns ENOSYS.
int nfsrvw_procrastinate = 10000;

namespace {

bool server_up;

const struct syscall_package nfssvc_syscalls[] = {
	{SYS_nfssvc, 0, (int (*)(struct lwp *, const void *, register_t *))(void *)sys_nfssvc},
	{0, 0, nullptr},
};

// Sends one finished reply: the record mark on streams, the length check.
int
send_reply(struct nfssvc_sock *slp, struct nfsrv_request *nd, struct mbuf *mreq)
{
	// Measured before the record mark goes on, since the mark gives the length of what follows it.
	int siz = m_length(mreq);
	if (siz <= 0 || siz > NFS_MAXRECORD) {
		printf("mbuf siz=%d\n", siz);
		panic("Bad nfs svc reply");
	}
	struct mbuf *m = mreq;
	m->m_pkthdr.len = siz;
	m->m_pkthdr.rcvif = nullptr;
	// A stream keeps no message boundaries, so a 4-byte mark goes in front: the top bit says last
	// fragment, the rest is the length. A 132-byte reply is marked 0x80000084.
	if (slp->ns_so->so_type == SOCK_STREAM) {
		m = m_prepend(m, NFSX_UNSIGNED, M_WAIT);
		*mtod(m, uint32_t *) = htonl(0x80000000u | (uint32_t)siz);
	}
	nd->nd_mreq = m;
	return nfsdsock_sendreply(slp, nd);
}

// Last cookie handed out, advanced under nfsd_lock. User space names an nfsd by its cookie, not by
// a kernel address.
uint32_t nfsd_cookie_next;

// Hands the ticket of a full Kerberos credential to the daemon; false when
// that fails (the request is then dropped).
bool
handoff(struct nfsd *nfsd, struct nfsrv_request *nd, void *uargp,
    struct nfsd_srvargs32 *nsd)
{
	nsd->nsd_haddr = 0;
	if (nd->nd_nam != nullptr && mtod(nd->nd_nam, struct sockaddr *)->sa_family == AF_INET)
		nsd->nsd_haddr = mtod(nd->nd_nam, struct sockaddr_in *)->sin_addr.s_addr;
	nsd->nsd_authlen = nfsd->nfsd_authlen;
	nsd->nsd_verflen = nfsd->nfsd_verflen;
	nsd->nsd_nfsd = nfsd->nfsd_cookie;
	// The strings go out before the record, and the first failed copy stops the rest.
	return copyout(nfsd->nfsd_authstr, syscallarg_uptr(nsd->nsd_authstr),
	    (size_t)nfsd->nfsd_authlen) == 0 &&
	    copyout(nfsd->nfsd_verfstr, syscallarg_uptr(nsd->nsd_verfstr),
	    (size_t)nfsd->nfsd_verflen) == 0 &&
	    copyout(nsd, uargp, sizeof(*nsd)) == 0;
}

// Serves calls until a signal or a ticket hand-off ends the system call. A null nfsd makes a new
// record; otherwise one that left with ENEEDAUTH is taken up again, its socket still in nfsd_slp.
// On ENEEDAUTH the record stays on nfsd_head with nfsd_procp null; the exit at done unlinks and
// frees it.
int
nfssvc_nfsd(struct lwp *l, void *uargp, struct nfsd_srvargs32 *nsd, struct nfsd *nfsd)
{
	if (nfsd == nullptr) {
		nfsd = (struct nfsd *)kmem_zalloc(sizeof(*nfsd), KM_SLEEP);
		cv_init(&nfsd->nfsd_cv, "nfsd");
		nfsd->nfsd_procp = l->l_proc;
		mutex_enter(&nfsd_lock);
		// The last nfsd to leave sets SLP_INIT and runs nfsrv_init without the lock, so a newcomer
		// waits here rather than join structures being reset.
		while (nfssvc_sockhead_flag & SLP_INIT)
			cv_wait(&nfsd_initcv, &nfsd_lock);
		// Zero is skipped when the counter wraps (0xffffffff, then 1), because sys_nfssvc reads
		// cookie 0 as a request for a new nfsd.
		nfsd->nfsd_cookie = ++nfsd_cookie_next != 0 ? nfsd_cookie_next : ++nfsd_cookie_next;
		TAILQ_INSERT_TAIL(&nfsd_head, nfsd, nfsd_chain);
		nfs_numnfsd++;
		mutex_exit(&nfsd_lock);
	} else {
		// Back from the daemon: the call that went out with its ticket
		// is not resumed, its retransmission comes as a new call.
		nfsd->nfsd_procp = l->l_proc;
		struct nfsrv_request *old = nfsd->nfsd_nd;
		nfsd->nfsd_nd = nullptr;
		if (old != nullptr) {
			m_freem(old->nd_mrep);
			m_freem(old->nd_nam2);
			nfsdreq_free(old);
		}
	}

	int error = 0;
	for (;;) {
		if (nfsd->nfsd_slp == nullptr) {
			mutex_enter(&nfsd_lock);
			while (nfsd->nfsd_slp == nullptr && !(nfsd_head_flag & NFSD_CHECKSLP)) {
				nfsd_idle_insert(nfsd);
				error = cv_wait_sig(&nfsd->nfsd_cv, &nfsd_lock);
				if (error) {
					// A signal can arrive after a socket was assigned. That socket is then passed
					// on to another nfsd before this reference is dropped, or its requests would
					// be left waiting.
					struct nfssvc_sock *slp = nfsd->nfsd_slp;
					nfsd->nfsd_slp = nullptr;
					if (slp == nullptr)
						nfsd_idle_remove(nfsd);
					mutex_exit(&nfsd_lock);
					if (slp != nullptr) {
						nfsrv_wakenfsd(slp);
						nfsrv_slpderef(slp);
					}
					goto done;
				}
			}
			// Woken to look for work: the first pending socket is taken with a reference of its
			// own, later dropped by nfsrv_slpderef. An empty queue clears NFSD_CHECKSLP, so that
			// the loop goes back to sleep instead of spinning.
			if (nfsd->nfsd_slp == nullptr && (nfsd_head_flag & NFSD_CHECKSLP)) {
				struct nfssvc_sock *slp = TAILQ_FIRST(&nfssvc_sockpending);
				if (slp != nullptr) {
					KASSERT(slp->ns_gflags & SLP_G_DOREC);
					TAILQ_REMOVE(&nfssvc_sockpending, slp, ns_pending);
					slp->ns_gflags &= ~SLP_G_DOREC;
					slp->ns_sref++;
					nfsd->nfsd_slp = slp;
				} else {
					nfsd_head_flag &= ~NFSD_CHECKSLP;
				}
			}
			mutex_exit(&nfsd_lock);
			if (nfsd->nfsd_slp == nullptr)
				continue;
		}
		struct nfssvc_sock *slp = nfsd->nfsd_slp;
		struct nfsrv_request *nd = nullptr;
		bool more = false, writes_todo = false;
		if (slp->ns_flags & SLP_VALID) {
			if (nfsdsock_testbits(slp, SLP_A_NEEDQ))
				nfsrv_rcv(slp);
			if (nfsdsock_testbits(slp, SLP_A_DISCONN))
				nfsrv_zapsock(slp);
			(void)nfsrv_dorec(slp, nfsd, &nd, &more);
			// Without a new request there may still be gathered writes whose time has come; they
			// alone are reason enough to keep the socket.
			if (nd == nullptr) {
				mutex_enter(&nfsd_lock);
				writes_todo = nfsrv_writedue(slp);
				mutex_exit(&nfsd_lock);
			}
			if (more)
				nfsrv_wakenfsd(slp);
		}
		// Nothing to do, or the socket was shut down meanwhile: a request already read from it is
		// freed and the reference given back.
		if ((nd == nullptr && !writes_todo) || !(slp->ns_flags & SLP_VALID)) {
			if (nd != nullptr) {
				m_freem(nd->nd_mrep);
				m_freem(nd->nd_nam2);
				nfsdreq_free(nd);
			}
			nfsd->nfsd_slp = nullptr;
			nfsrv_slpderef(slp);
			continue;
		}
		int cacherep = RC_DOIT;
		struct mbuf *mreq = nullptr;
		if (nd != nullptr) {
			getmicrotime(&nd->nd_starttime);
			// The request's own sender address wins; without one, the address stored with the
			// socket is used.
			nd->nd_nam = nd->nd_nam2 != nullptr ? nd->nd_nam2 : slp->ns_nam;
			if (nfsd->nfsd_flag & NFSD_NEEDAUTH) {
				nfsd->nfsd_flag &= ~NFSD_NEEDAUTH;
				if (uargp != nullptr && handoff(nfsd, nd, uargp, nsd)) {
					// Outside with the daemon; the socket stays ours.
					nfsd->nfsd_nd = nd;
					nfsd->nfsd_procp = nullptr;
					return ENEEDAUTH;
				}
				m_freem(nd->nd_mrep);
				m_freem(nd->nd_nam2);
				nfsdreq_free(nd);
				nfsd->nfsd_nd = nullptr;
				continue;
			}
			cacherep = nfsrv_getcache(nd, slp, &mreq);
			// A refused ticket turns the call into a no-op that answers with an authentication
			// error. A reply found in the cache is still sent as it is, and the flag then waits
			// for a later call.
			if (cacherep == RC_DOIT && (nfsd->nfsd_flag & NFSD_AUTHFAIL)) {
				nfsd->nfsd_flag &= ~NFSD_AUTHFAIL;
				nd->nd_procnum = NFSPROC_NOOP;
				nd->nd_repstat = NFSERR_AUTHERR | AUTH_TOOWEAK;
			}
		}
		bool ended = false;
		// The first pass handles the request, if there is one; further passes have nd null and run
		// gathered writes that have come due.
		do {
			// What the cache said, for the trace.
			const int cached = cacherep;
			if (cacherep == RC_DOIT) {
				netexport_rdlock();
				// Version-2 writes go through gathering while nfsrvw_procrastinate is positive;
				// other calls are dispatched by procedure number. nd is passed by address because
				// gathering may keep the request or put another in its place.
				if (writes_todo || nd == nullptr ||
				    (nd->nd_procnum == NFSPROC_WRITE && !(nd->nd_flag & ND_NFSV3) &&
				    nfsrvw_procrastinate > 0))
					error = nfsrv_writegather(&nd, slp, l, &mreq);
				else
					error = (*nfsrv3_procs[nd->nd_procnum])(nd, slp, l, &mreq);
				netexport_rdunlock();
				if (mreq == nullptr) {
					// Held for gathering, or dropped: a call whose
					// arguments ended early gets no reply.
					if (nd != nullptr) {
						nfsrv_updatecache(nd, 0, nullptr);
						m_freem(nd->nd_mrep);
						m_freem(nd->nd_nam2);
						nfsdreq_free(nd);
						nd = nullptr;
					}
					error = 0;
				} else {
					// A reply built with an error is still sent, but the cache is told 0 instead
					// of 1 and the call counts in srv_errs.
					if (error) {
						nfsstats.srv_errs++;
						nfsrv_updatecache(nd, 0, mreq);
					} else {
						nfsstats.srvrpccnt[nd->nd_procnum]++;
						nfsrv_updatecache(nd, 1, mreq);
					}
					cacherep = RC_REPLY;
				}
			}
			if (cacherep == RC_REPLY && nd != nullptr) {
				if (nfsrtton)
					nfsd_rt(slp->ns_so->so_type, nd, cached);
				error = send_reply(slp, nd, mreq);
				// The request went with the reply; clearing nd keeps the code below from freeing
				// it again.
				nd = nullptr;
				if (error == EPIPE)
					nfsrv_zapsock(slp);
				// A signal during the send ends this nfsd. Other send errors are forgotten, so one
				// bad client does not stop the loop.
				if (error == EINTR || error == ERESTART) {
					nfsd->nfsd_slp = nullptr;
					nfsrv_slpderef(slp);
					ended = true;
					break;
				}
				error = 0;
			} else if (cacherep == RC_DROPIT && nd != nullptr) {
				if (nfsrtton)
					nfsd_rt(slp->ns_so->so_type, nd, cached);
				m_freem(nd->nd_mrep);
				m_freem(nd->nd_nam2);
				nfsdreq_free(nd);
				nd = nullptr;
			}
			mreq = nullptr;
			mutex_enter(&nfsd_lock);
			writes_todo = (slp->ns_flags & SLP_VALID) && nfsrv_writedue(slp);
			mutex_exit(&nfsd_lock);
			cacherep = RC_DOIT;
		} while (writes_todo);
		if (ended)
			goto done;
		// nfsd_slp stays set, so the next round tries the same socket again before any sleep.
		nfsd->nfsd_nd = nullptr;
		if (curcpu()->ci_want_resched)
			preempt();
	}
done:
	mutex_enter(&nfsd_lock);
	TAILQ_REMOVE(&nfsd_head, nfsd, nfsd_chain);
	// Count and SLP_INIT change under one hold of the lock, so no new nfsd can slip in between the
	// last one leaving and the teardown.
	const bool last = --nfs_numnfsd == 0;
	if (last)
		nfssvc_sockhead_flag |= SLP_INIT;
	mutex_exit(&nfsd_lock);
	cv_destroy(&nfsd->nfsd_cv);
	kmem_free(nfsd, sizeof(*nfsd));
	if (last)
		nfsrv_init(true);
	// A signal is the normal way to stop an nfsd, so the daemon sees success.
	if (error == EINTR || error == ERESTART)
		error = 0;
	return error;
}

int
addsock(const void *uargp)
{
	struct nfsd_args32 a;
	int error = copyin(uargp, &a, sizeof(a));
	if (error)
		return error;
	struct socket *so;
	struct file *fp;
	if ((error = fd_getsock1((unsigned)a.sock, &so, &fp)) != 0)
		return error;
	struct mbuf *nam = nullptr;
	if (a.name != 0 && a.namelen > 0) {
		// The address must fit in one plain mbuf. From here on each exit gives back the file
		// reference taken by fd_getsock1.
		if (a.namelen > MLEN) {
			fd_putfile((unsigned)a.sock);
			return EINVAL;
		}
		nam = m_get(M_WAIT, MT_SONAME);
		nam->m_len = a.namelen;
		error = copyin(syscallarg_uptr(a.name), mtod(nam, void *), (size_t)a.namelen);
		if (error) {
			m_freem(nam);
			fd_putfile((unsigned)a.sock);
			return error;
		}
		// The length byte from user space is replaced by the size actually copied.
		mtod(nam, struct sockaddr *)->sa_len = (uint8_t)a.namelen;
	}
	error = nfssvc_addsock(fp, nam);
	fd_putfile((unsigned)a.sock);
	return error;
}

int
setexports(struct lwp *l, const void *uargp)
{
	struct mountd_exports_list32 m32;
	int error = copyin(uargp, &m32, sizeof(m32));
	if (error)
		return error;
	struct export_args *ea = nullptr;
	// Only a single entry is ever applied: no more is copied.
	const size_t n = m32.mel_nexports > 1 ? 1 : m32.mel_nexports;
	if (n > 0) {
		ea = (struct export_args *)kmem_zalloc(n * sizeof(*ea), KM_SLEEP);
		for (size_t i = 0; i < n && error == 0; i++) {
			struct export_args32 e;
			error = copyin((const char *)syscallarg_uptr(m32.mel_exports) + i * sizeof(e), &e,
			    sizeof(e));
			ea[i].ex_flags = e.ex_flags;
			ea[i].ex_root = e.ex_root;
			ea[i].ex_anon = e.ex_anon;
			// Just the entry itself is copied in; the addresses, masks and index file name inside
			// it remain user pointers.
			ea[i].ex_addr = (struct sockaddr *)syscallarg_uptr(e.ex_addr);
			ea[i].ex_addrlen = e.ex_addrlen;
			ea[i].ex_mask = (struct sockaddr *)syscallarg_uptr(e.ex_mask);
			ea[i].ex_masklen = e.ex_masklen;
			ea[i].ex_indexfile = (char *)syscallarg_uptr(e.ex_indexfile);
		}
	}
	if (error == 0) {
		struct mountd_exports_list mel;
		mel.mel_path = (const char *)syscallarg_uptr(m32.mel_path);
		// The count is passed as the daemon gave it, though the array holds at most one entry:
		// with 5 exports, mel_nexports is 5 and ea[0] is the one entry present.
		mel.mel_nexports = m32.mel_nexports;
		mel.mel_exports = ea;
		error = mountd_set_exports_list(&mel, l, nullptr, true);
	}
	if (ea != nullptr)
		kmem_free(ea, n * sizeof(*ea));
	return error;
}

} // namespace

// Checks come in a fixed order: server running, caller privileged, no teardown in progress. The
// flag bits are then tested one after another, so the first match wins if several are set.
int
sys_nfssvc(struct lwp *l, const struct sys_nfssvc_args *uap, register_t *)
{
	if (!server_up)
		return ENOSYS;
	int error = kauth_authorize_network(l->l_cred, KAUTH_NETWORK_NFS,
	    KAUTH_REQ_NETWORK_NFS_SVC, nullptr, nullptr, nullptr);
	if (error)
		return error;
	mutex_enter(&nfsd_lock);
	while (nfssvc_sockhead_flag & SLP_INIT)
		cv_wait(&nfsd_initcv, &nfsd_lock);
	mutex_exit(&nfsd_lock);
	const int flag = uap->flag;
	const void *argp = syscallarg_uptr(uap->argp);
	// Nothing else can see this local condition variable, so the process sleeps here until a
	// signal and then returns 0.
	if (flag & NFSSVC_BIOD) {
		kmutex_t m;
		kcondvar_t cv;
		mutex_init(&m, MUTEX_DEFAULT, IPL_NONE);
		cv_init(&cv, "nfsbiod");
		mutex_enter(&m);
		while ((error = cv_wait_sig(&cv, &m)) == 0)
			continue;
		mutex_exit(&m);
		cv_destroy(&cv);
		mutex_destroy(&m);
		return 0;
	}
	if (flag & NFSSVC_MNTD)
		return ENOSYS;
	if (flag & NFSSVC_ADDSOCK)
		return addsock(argp);
	if (flag & NFSSVC_SETEXPORTSLIST)
		return setexports(l, argp);
	struct nfsd_srvargs32 nsd;
	if ((error = copyin(argp, &nsd, sizeof(nsd))) != 0)
		return error;
	struct nfsd *nfsd = nullptr;
	if (nsd.nsd_nfsd != 0) {
		// Only a record that went out to the daemon comes back; the
		// daemon's word is checked, never taken for a pointer.
		mutex_enter(&nfsd_lock);
		// A null nfsd_procp marks a record that is out with the daemon. Setting it under the same
		// lock claims the record, so two processes returning with one cookie cannot both get it.
		TAILQ_FOREACH(nfsd, &nfsd_head, nfsd_chain)
			if (nfsd->nfsd_cookie == nsd.nsd_nfsd && nfsd->nfsd_procp == nullptr)
				break;
		if (nfsd != nullptr)
			nfsd->nfsd_procp = l->l_proc;
		mutex_exit(&nfsd_lock);
		if (nfsd == nullptr)
			return EINVAL;
	}
	if ((flag & NFSSVC_AUTHIN) && nfsd != nullptr && nfsd->nfsd_slp != nullptr &&
	    (nfsd->nfsd_slp->ns_flags & SLP_VALID)) {
		struct timeval stamp;
		stamp.tv_sec = (time_t)(((uint64_t)nsd.nsd_timestamp_sec[1] << 32) |
		    nsd.nsd_timestamp_sec[0]);
		stamp.tv_usec = nsd.nsd_timestamp_usec;
		error = nfsrv_nickadd(nfsd->nfsd_slp, nfsd->nfsd_nd, &nsd.nsd_cr, &stamp,
		    nsd.nsd_ttl, nsd.nsd_key);
		// The record is marked as out again, so the daemon can come back with the same cookie.
		if (error) {
			nfsd->nfsd_procp = nullptr;
			return error;
		}
	} else if ((flag & NFSSVC_AUTHINFAIL) && nfsd != nullptr) {
		nfsd->nfsd_flag |= NFSD_AUTHFAIL;
	}
	return nfssvc_nfsd(l, const_cast<void *>(argp), &nsd, nfsd);
}

namespace {

// From the boot time, so that reloading the server module keeps the
// verifier: only a reboot loses unstable data.
void
nfsrv_setverf(void)
{
	// Seconds and microseconds of the boot time: 1000.5 s gives 1000 and 500000.
	nfsrv_writeverf[0] = (uint32_t)boottime.tv_sec;
	nfsrv_writeverf[1] = (uint32_t)(boottime.tv_nsec / 1000);
}

} // namespace

int
nfsserver_modcmd(int cmd, void *)
{
	switch (cmd) {
	case MODULE_CMD_INIT: {
		// Done first, so that a failure leaves nothing to undo. Calls arriving before server_up is
		// set get ENOSYS.
		int error = syscall_establish(nullptr, nfssvc_syscalls);
		if (error)
			return error;
		nfs_init();
		nfsdreq_init();
		netexport_init();
		nfsrv_initcache();
		nfsrv_init(false);
		nfsrv_setverf();
		nfs_timer_srvinit(nfsrv_timer);
		server_up = true;
		return 0;
	}
	case MODULE_CMD_FINI: {
		// Withdrawn before the tables go; if this fails, the server stays up untouched.
		int error = syscall_disestablish(nullptr, nfssvc_syscalls);
		if (error)
			return error;
		server_up = false;
		nfs_timer_srvfini();
		netexport_fini();
		nfsrv_fini();
		nfsrv_finicache();
		nfsdreq_fini();
		return 0;
	}
	default:
		return ENOTTY;
	}
}
MODULE(MODULE_CLASS_MISC, nfsserver, "nfs");

// Its system calls' records.
SYSCALL_RECORD(SYS_nfssvc, sys_nfssvc, const struct sys_nfssvc_args *);
