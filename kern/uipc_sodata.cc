// Socket data transfer: sosend packages a caller's data into mbuf chains
// for the protocol, soreceive takes records from the receive buffer, with
// the sender's address and control messages apart from the data. Large
// writes from user space are loaned instead of copied; the "sopendfree"
// thread returns the pages once the protocol frees the mbufs.
//
// The loans' windows come from a range of kernel space of their own,
// with a margin on each side as large as one page of second-level tables
// covers (four 1 MiB tables): their entries change with every large
// write, and so the table pages they change describe no other kernel
// mapping. A table page that does is one the machine watches while it
// keeps those other pages mapped, and each store into it would cost a
// host fault.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kthread.h"
#include "sys/sched.h"
#include "sys/sysctl.h"
#include "sys/uio.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_loan.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "sys/pool.h"
#include "sys/resource.h"
#include "sys/fcntl.h"

// Moves data between callers and socket buffers. sosend waits for space, fills mbufs by copy or by
// loan with the socket mutex released, and passes each chain to pr_usrreq. A loan's window is
// counted in socurkva; soloanfree later queues its mbuf on so_pendfree, and a thread unmaps the
// window and returns the pages. soreceive takes a record apart in order, address, control, then
// data, and mends the buffer's pointers after each removal. sodata_init must run before
// sodata_init1, whose thread uses the mutex and condition variables it sets up.
int somaxkva = 16 * 1024 * 1024;
void (*sosend_hook)(struct socket *, struct mbuf *);

namespace {

// Bytes of window space now reserved, changed only under so_pendfree_lock.
int socurkva;
kmutex_t so_pendfree_lock;
kcondvar_t socurkva_cv, pendfree_thread_cv;
// Loaned mbufs waiting for the thread, linked through m_next and guarded by so_pendfree_lock.
struct mbuf *so_pendfree;
struct lwp *sopendfree_lwp;
constexpr int SOSEND_LOAN_CHUNK = 65536;
// Windows of loans; allocations beyond it (somaxkva raised, or the range
// fragmented) come from kernel_map.
struct vm_map sokva_submap, *sokva_map;
constexpr vsize_t SOKVA_MARGIN = 4 * 1024 * 1024;

int
sysctl_kern_somaxkva(SYSCTLFN_ARGS)
{
	// The lookup writes into this copy, so a value that is refused below never reaches somaxkva.
	int newval = somaxkva;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &newval;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (newval < 16 * 1024 * 1024)
		return EINVAL;
	mutex_enter(&so_pendfree_lock);
	somaxkva = newval;
	// A higher limit may let threads asleep in sokvaalloc go on.
	cv_broadcast(&socurkva_cv);
	mutex_exit(&so_pendfree_lock);
	return 0;
}

} // namespace

// Reserves the count first, then the addresses. Returns 0 when a signal ends the wait or no
// address range is found, and in both cases nothing stays reserved.
vaddr_t
sokvaalloc(vaddr_t, vsize_t len)
{
	mutex_enter(&so_pendfree_lock);
	// Reaching the limit exactly is allowed: at 16 MiB, 256 windows of 65536 bytes fit and the
	// next one sleeps.
	while (socurkva + (int)len > somaxkva) {
		if (cv_wait_sig(&socurkva_cv, &so_pendfree_lock)) {
			mutex_exit(&so_pendfree_lock);
			return 0;
		}
	}
	socurkva += (int)len;
	mutex_exit(&so_pendfree_lock);
	vaddr_t kva = 0;
	// The loans' own range is tried without waiting; only the fallback to kernel_map may wait for
	// addresses.
	if (sokva_map != nullptr)
		kva = uvm_km_alloc(sokva_map, len, 0, UVM_KMF_VAONLY | UVM_KMF_NOWAIT);
	if (kva == 0)
		kva = uvm_km_alloc(kernel_map, len, 0, UVM_KMF_VAONLY | UVM_KMF_WAITVA);
	if (kva == 0) {
		mutex_enter(&so_pendfree_lock);
		socurkva -= (int)len;
		cv_broadcast(&socurkva_cv);
		mutex_exit(&so_pendfree_lock);
	}
	return kva;
}

static void
sokvaunreserve(vsize_t len)
{
	mutex_enter(&so_pendfree_lock);
	socurkva -= (int)len;
	cv_broadcast(&socurkva_cv);
	mutex_exit(&so_pendfree_lock);
}

void
sokvafree(vaddr_t kva, vsize_t len)
{
	// No record is kept of which map a window came from, so its address decides.
	bool own = sokva_map != nullptr && kva >= vm_map_min(sokva_map) &&
	    kva < vm_map_max(sokva_map);
	uvm_km_free(own ? sokva_map : kernel_map, kva, len, UVM_KMF_VAONLY);
	sokvaunreserve(len);
}

namespace {

// Keeps a margin of the loans' range from ever being handed out.
void
sokva_margin(vaddr_t va)
{
	if (uvm_map(sokva_map, &va, SOKVA_MARGIN, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(UVM_PROT_NONE, UVM_PROT_NONE, UVM_INH_NONE, UVM_ADV_RANDOM,
	    UVM_FLAG_FIXED | UVM_FLAG_NOWAIT)) != 0)
		panic("sokva_margin");
}

// The mapping must be gone before the pages are returned, or the kernel window would still reach
// pages put to other use. With 4096-byte pages, a buffer at offset 0x234 of 4096 bytes spans two
// pages, and both are released.
void
sodoloanfree(struct vm_page **pgs, void *buf, size_t size)
{
	vaddr_t sva = trunc_page((vaddr_t)buf);
	vaddr_t eva = round_page((vaddr_t)buf + size);
	int npgs = (int)((eva - sva) >> PAGE_SHIFT);
	pmap_kremove(sva, eva - sva);
	pmap_update(pmap_kernel());
	uvm_unloan(pgs, npgs, UVM_LOAN_TOPAGE);
	sokvafree(sva, eva - sva);
}

void
sopendfree_thread(void *)
{
	mutex_enter(&so_pendfree_lock);
	for (;;) {
		size_t rv = 0;
		while (so_pendfree != nullptr) {
			// Takes the whole list and drops the mutex, because sodoloanfree enters the same mutex
			// again through sokvafree. The outer loop then looks for mbufs queued in the meantime.
			struct mbuf *m = so_pendfree;
			so_pendfree = nullptr;
			mutex_exit(&so_pendfree_lock);
			while (m != nullptr) {
				struct mbuf *next = m->m_next;
				struct vm_page *pgs[M_EXT_MAXPAGES];
				for (int i = 0; i < M_EXT_MAXPAGES; i++)
					pgs[i] = m->m_ext_storage.ext_pgs[i];
				sodoloanfree(pgs, (char *)m->m_ext_storage.ext_buf,
				    m->m_ext_storage.ext_size);
				rv += m->m_ext_storage.ext_size;
				// The mbuf goes back last, since its external storage fields were needed until
				// here.
				pool_cache_put(mb_cache, m);
				m = next;
			}
			mutex_enter(&so_pendfree_lock);
		}
		if (rv)
			cv_broadcast(&socurkva_cv);
		cv_wait(&pendfree_thread_cv, &so_pendfree_lock);
	}
}

// Returns the bytes loaned into m, 0 to copy instead.
int
sosend_loan(struct socket *so, struct uio *uio, struct mbuf *m, long space)
{
	// Loans are made only from user memory; a return of 0 sends the caller to the copying path.
	if (vmspace_is_kernel(uio->uio_vmspace))
		return 0;
	struct iovec *iov = uio->uio_iov;
	vaddr_t sva = (vaddr_t)iov->iov_base;
	// One loan covers at most the current iovec, the space left and one chunk.
	if (space > (long)iov->iov_len)
		space = (long)iov->iov_len;
	if (space > SOSEND_LOAN_CHUNK)
		space = SOSEND_LOAN_CHUNK;
	// Whole pages are loaned, so an unaligned start costs one more. With 4096-byte pages, 65536
	// bytes at 0x1800 run from page 0x1000 to 0x12000, which is 17 pages and not 16.
	vaddr_t lva = trunc_page(sva), eva = round_page(sva + (vsize_t)space);
	vsize_t len = eva - lva;
	int npgs = (int)(len >> PAGE_SHIFT);
	KASSERT(npgs <= M_EXT_MAXPAGES);
	vaddr_t kva = sokvaalloc(sva, len);
	if (kva == 0)
		return 0;
	struct vm_page *pgs[M_EXT_MAXPAGES];
	int error = uvm_loan(&uio->uio_vmspace->vm_map, lva, len, pgs, UVM_LOAN_TOPAGE);
	// The uio has not been touched yet, so the caller can still copy the same bytes.
	if (error) {
		sokvafree(kva, len);
		return 0;
	}
	// Mapped for reading only, because the pages still belong to the sending process.
	for (int i = 0; i < npgs; i++)
		pmap_kenter_pa(kva + ((vaddr_t)i << PAGE_SHIFT), VM_PAGE_TO_PHYS(pgs[i]),
		    VM_PROT_READ, 0);
	pmap_update(pmap_kernel());
	// Puts back the offset within the first page that trunc_page removed.
	lva = kva + (sva & PAGE_MASK);
	m_extadd(m, (void *)lva, (size_t)space, soloanfree, so);
	m->m_flags |= M_EXT_PAGES | M_EXT_ROMAP;
	for (int i = 0; i < npgs; i++)
		m->m_ext_storage.ext_pgs[i] = pgs[i];
	// No uiomove runs on this path, so the uio is advanced by hand.
	uio->uio_resid -= (int)space;
	iov->iov_base = (char *)iov->iov_base + space;
	iov->iov_len -= (size_t)space;
	if (iov->iov_len == 0) {
		uio->uio_iov++;
		uio->uio_iovcnt--;
	}
	return (int)space;
}

} // namespace

void
soloanfree(struct mbuf *m, void *buf, size_t size, void *)
{
	if (m == nullptr) {
		// Storage without an mbuf of its own: return it at once.
		return;
	}
	(void)buf;
	(void)size;
	mutex_enter(&so_pendfree_lock);
	// The mbuf itself serves as the list entry, so nothing has to be allocated while storage is
	// being freed. Unmapping is left to the thread.
	m->m_next = so_pendfree;
	so_pendfree = m;
	cv_signal(&pendfree_thread_cv);
	mutex_exit(&so_pendfree_lock);
}

void
sodata_init(void)
{
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "somaxkva", nullptr, sysctl_kern_somaxkva, 0, nullptr, 0, CTL_KERN, 73,
	    CTL_EOL);
	mutex_init(&so_pendfree_lock, MUTEX_DEFAULT, IPL_VM);
	cv_init(&socurkva_cv, "sokva");
	cv_init(&pendfree_thread_cv, "sopendfr");
}

void
sodata_init1(void)
{
	int error = kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, sopendfree_thread, nullptr,
	    &sopendfree_lwp, "sopendfree");
	if (error)
		panic("soinit1 %d", error);
	if (kernel_map == nullptr)
		return;
	vaddr_t lo = 0, hi;
	// The range is sized once: 16 MiB and two margins of 4 MiB make 24 MiB. A somaxkva raised
	// later does not widen it.
	sokva_map = uvm_km_suballoc(kernel_map, &lo, &hi, (vsize_t)somaxkva + 2 * SOKVA_MARGIN, 0,
	    false, &sokva_submap);
	sokva_margin(lo);
	sokva_margin(hi - SOKVA_MARGIN);
}

// Data comes from uio, or from top when uio is null. top and control are used up on every path:
// what was not handed to the protocol is freed at the end.
int
sosend(struct socket *so, struct sockaddr *addr, struct uio *uio, struct mbuf *top,
    struct mbuf *control, int flags, struct lwp *l)
{
	struct mbuf *mtail = nullptr, *m;
	long space, len, resid;
	int clen = 0, error, s, dontroute, atomic;
	long mlen;
	short wakeup_state = 0;

	clen = 0;
	s = splsoftnet();
	solock(so);
	// A ready-made chain is never split, so it is treated as atomic on any protocol.
	atomic = (so->so_proto->pr_flags & PR_ATOMIC) || top != nullptr;
	if (uio != nullptr)
		resid = uio->uio_resid;
	else
		resid = top->m_pkthdr.len;
	if (resid < 0) {
		error = EINVAL;
		goto out;
	}
	dontroute = (flags & MSG_DONTROUTE) && (so->so_options & SO_DONTROUTE) == 0 &&
	    (so->so_proto->pr_flags & PR_ATOMIC);
	if (l != nullptr && l->l_proc->p_stats != nullptr)
		l->l_proc->p_stats->p_ru.ru_msgsnd++;
	if (control != nullptr)
		clen = control->m_len;
restart:
	// The socket mutex is released during copying, so SB_LOCK is what keeps two senders' data from
	// mixing.
	if ((error = sblock(&so->so_snd, (flags & MSG_DONTWAIT) ? 1 : 0)) != 0)
		goto out;
	do {
		if (so->so_state & SS_CANTSENDMORE) {
			error = EPIPE;
			goto release;
		}
		if (so->so_error) {
			error = so->so_error;
			// A pending error is reported once and then cleared.
			so->so_error = 0;
			goto release;
		}
		if ((so->so_state & SS_ISCONNECTED) == 0) {
			if (so->so_proto->pr_flags & PR_CONNREQUIRED) {
				// Data may go out before the connection is confirmed, and so may a message that
				// has control but no data.
				if ((so->so_state & SS_ISCONFIRMING) == 0 && !(resid == 0 && clen != 0)) {
					error = ENOTCONN;
					goto release;
				}
			} else if (addr == nullptr) {
				error = EDESTADDRREQ;
				goto release;
			}
		}
		space = sbspace(&so->so_snd);
		// Urgent data may overrun the limit by 1024 bytes, so a full buffer does not hold it back.
		if (flags & MSG_OOB)
			space += 1024;
		// Such a message would not fit even an empty buffer, so waiting for space would never end.
		if ((atomic && resid > (long)so->so_snd.sb_hiwat) || clen > (int)so->so_snd.sb_hiwat) {
			error = EMSGSIZE;
			goto release;
		}
		// An atomic message waits until all of it fits; a stream waits only below the low mark or
		// when control does not fit. With 10000 bytes to send, no control, 5000 free and a low
		// mark of 4096, a stream goes ahead and an atomic send waits.
		if (space < resid + clen &&
		    (atomic || space < so->so_snd.sb_lowat || space < clen)) {
			// A caller that asked not to wait must not sleep
			// here for the peer to drain.
			if ((so->so_state & SS_NBIO) || (flags & (MSG_DONTWAIT | MSG_NBIO))) {
				error = EWOULDBLOCK;
				goto release;
			}
			// Dropped before sleeping so that other threads can use the buffer. State, errors and
			// space may all change meanwhile, hence the full restart.
			sbunlock(&so->so_snd);
			if (wakeup_state & SS_RESTARTSYS) {
				error = ERESTART;
				goto out;
			}
			error = sbwait(&so->so_snd);
			if (error)
				goto out;
			wakeup_state = so->so_state;
			goto restart;
		}
		wakeup_state = 0;
		mtail = nullptr;
		space -= clen;
		// Each pass sends one chain. An atomic protocol gets the whole message in it, while a
		// stream gets each mbuf as soon as it is filled.
		do {
			if (uio == nullptr) {
				resid = 0;
				if (flags & MSG_EOR)
					top->m_flags |= M_EOR;
			} else
				do {
					// The allocations with M_WAIT and the copy from user space may sleep, so the
					// mutex is not held across them.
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
					// A negative threshold turns loans off. When sosend_loan returns 0, the same
					// mbuf is filled by copying instead.
					if (sock_loan_thresh >= 0 &&
					    (long)uio->uio_iov->iov_len >= sock_loan_thresh &&
					    space >= sock_loan_thresh &&
					    (len = sosend_loan(so, uio, m, space)) != 0) {
						space -= len;
						// Skips uiomove, as the loan has already advanced the uio.
						goto have_data;
					}
					if (resid >= MINCLSIZE && space >= MCLBYTES) {
						m_clget(m, M_DONTWAIT);
						if ((m->m_flags & M_EXT) == 0)
							goto nopages;
						mlen = MCLBYTES;
						// Leaves max_hdr bytes free in front, so that headers can be added without
						// another mbuf. With MCLBYTES at 2048 and max_hdr at 128, the first mbuf
						// takes up to 1920 bytes.
						if (atomic && top == nullptr) {
							len = MIN(MCLBYTES - max_hdr, resid);
							m->m_data = (char *)m->m_data + max_hdr;
						} else
							len = MIN((long)MCLBYTES, resid);
						space -= len;
					} else {
nopages:
						len = MIN(MIN(mlen, resid), space);
						space -= len;
						// Moves a short message to the end of the mbuf, which leaves the room for
						// headers in front.
						if (atomic && top == nullptr && len < mlen)
							MH_ALIGN(m, (int)len);
					}
					error = uiomove(mtod(m, void *), (size_t)len, uio);
have_data:
					resid = uio->uio_resid;
					m->m_len = (int)len;
					// Links are 32-bit words: append through the tail.
					if (mtail == nullptr)
						top = m;
					else
						mtail->m_next = m;
					mtail = m;
					top->m_pkthdr.len += (int)len;
					s = splsoftnet();
					solock(so);
					if (error != 0)
						goto release;
					if (resid <= 0) {
						if (flags & MSG_EOR)
							top->m_flags |= M_EOR;
						break;
					}
				} while (space > 0 && atomic);
			// Tested again because the mutex was out during the copy.
			if (so->so_state & SS_CANTSENDMORE) {
				error = EPIPE;
				goto release;
			}
			if (dontroute)
				so->so_options |= SO_DONTROUTE;
			if (resid > 0)
				so->so_state |= SS_MORETOCOME;
			if (sosend_hook != nullptr)
				(*sosend_hook)(so, top);
			// Read before the request, because the chain may no longer exist when it returns.
			int chunk = top != nullptr && uio != nullptr ? top->m_pkthdr.len : 0;
			error = (*so->so_proto->pr_usrreq)(so,
			    (flags & MSG_OOB) ? USRREQ_SENDOOB : USRREQ_SEND, top, (struct mbuf *)addr,
			    control, curlwp);
			if (dontroute)
				so->so_options &= ~SO_DONTROUTE;
			if (resid > 0)
				so->so_state &= ~SS_MORETOCOME;
			// From here top and control belong to the protocol, even after an error; clearing them
			// keeps the exit path from freeing them twice.
			clen = 0;
			control = nullptr;
			top = nullptr;
			mtail = nullptr;
			if (error != 0) {
				// The refused chunk was not sent: the caller's count
				// of the bytes sent must not include it.
				if (uio != nullptr)
					uio->uio_resid += chunk;
				goto release;
			}
		} while (resid && space > 0);
	} while (resid);
release:
	sbunlock(&so->so_snd);
out:
	sounlock(so);
	splx(s);
	if (top != nullptr)
		m_freem(top);
	if (control != nullptr)
		m_freem(control);
	return error;
}

namespace {

// Appends a chain at a caller's list through its last mbuf (mbuf links are
// 32-bit words, not host pointers).
void
control_append(struct mbuf **head, struct mbuf **tail, struct mbuf *m)
{
	if (m == nullptr)
		return;
	if (*tail == nullptr)
		*head = m;
	else
		(*tail)->m_next = m;
	while (m->m_next != nullptr)
		m = m->m_next;
	*tail = m;
}

// After the front of the first record was taken: m is what is left of it.
void
sb_fixup(struct sockbuf *sb, struct mbuf *m, struct mbuf *nextrecord)
{
	if (m != nullptr) {
		m->m_nextpkt = nextrecord;
		if (nextrecord == nullptr)
			sb->sb_lastrecord = m;
		return;
	}
	sb->sb_mb = nextrecord;
	if (sb->sb_mb == nullptr) {
		sb->sb_mbtail = nullptr;
		sb->sb_lastrecord = nullptr;
	} else if (nextrecord->m_nextpkt == nullptr)
		sb->sb_lastrecord = nextrecord;
}

// Frees a received record part that held rights the caller did not ask
// for, through the domain's disposer.
void
sodispose(struct socket *so, struct mbuf *m)
{
	const struct protosw *pr = so->so_proto;
	if ((pr->pr_flags & PR_RIGHTS) && pr->pr_domain->dom_dispose != nullptr) {
		// The disposer runs without the socket mutex, so callers must expect the buffer to have
		// changed.
		sounlock(so);
		(*pr->pr_domain->dom_dispose)(m);
		solock(so);
	}
}

} // namespace

// With mp0 set, data is handed over as mbufs and uio only counts bytes; otherwise it is copied
// out. MSG_PEEK walks the same path but leaves the queue as it was.
int
soreceive(struct socket *so, struct mbuf **paddr, struct uio *uio, struct mbuf **mp0,
    struct mbuf **controlp, int *flagsp)
{
	struct lwp *l = curlwp;
	struct mbuf *m, *mt, *mptail = nullptr, *ctail = nullptr;
	bool want_mp = mp0 != nullptr;
	size_t len, offset, moff, orig_resid;
	int atomic, flags, error, s, type, uio_error;
	const struct protosw *pr = so->so_proto;
	struct mbuf *nextrecord;
	int mbuf_removed = 0;
	const struct domain *dom;
	short wakeup_state = 0;

	pr = so->so_proto;
	atomic = pr->pr_flags & PR_ATOMIC;
	dom = pr->pr_domain;
	type = 0;
	orig_resid = (size_t)uio->uio_resid;

	if (paddr != nullptr)
		*paddr = nullptr;
	if (controlp != nullptr)
		*controlp = nullptr;
	if (flagsp != nullptr)
		flags = *flagsp & ~MSG_EOR;
	else
		flags = 0;

	// Urgent data held by the protocol is fetched from it directly, without touching the receive
	// buffer.
	if (flags & MSG_OOB) {
		m = m_get(M_WAIT, MT_DATA);
		solock(so);
		error = (*pr->pr_usrreq)(so, USRREQ_RCVOOB, m, (struct mbuf *)(intptr_t)(flags & MSG_PEEK),
		    nullptr, l);
		sounlock(so);
		if (error)
			goto bad;
		do {
			error = uiomove(mtod(m, void *), (size_t)MIN(uio->uio_resid, m->m_len), uio);
			m = m_free(m);
		} while (uio->uio_resid > 0 && error == 0 && m != nullptr);
bad:
		if (m != nullptr)
			m_freem(m);
		return error;
	}
	if (mp0 != nullptr)
		*mp0 = nullptr;

	s = splsoftnet();
	solock(so);
	if ((so->so_state & SS_ISCONFIRMING) && uio->uio_resid)
		(*pr->pr_usrreq)(so, USRREQ_RCVD, nullptr, nullptr, nullptr, l);

restart:
	if ((error = sblock(&so->so_rcv, (flags & MSG_DONTWAIT) ? 1 : 0)) != 0) {
		sounlock(so);
		splx(s);
		return error;
	}
	m = so->so_rcv.sb_mb;
	// Decides whether to wait. With a low mark of 1, 10 bytes queued and 100 wanted, a stream read
	// returns the 10; with MSG_WAITALL and a high mark of 8192 it waits. A request above the high
	// mark cannot be queued whole, so it starts at once.
	if (m == nullptr ||
	    ((flags & MSG_DONTWAIT) == 0 && so->so_rcv.sb_cc < (u_long)uio->uio_resid &&
	        ((long)so->so_rcv.sb_cc < so->so_rcv.sb_lowat ||
	            ((flags & MSG_WAITALL) && (u_long)uio->uio_resid <= so->so_rcv.sb_hiwat)) &&
	        m->m_nextpkt == nullptr && !atomic)) {
		if (so->so_error) {
			// Data that arrived before the error is delivered first, and so_error stays for a
			// later call.
			if (m != nullptr)
				goto dontblock;
			error = so->so_error;
			if ((flags & MSG_PEEK) == 0)
				so->so_error = 0;
			goto release;
		}
		if (so->so_state & SS_CANTRCVMORE) {
			if (m != nullptr)
				goto dontblock;
			goto release;
		}
		// Urgent data or a finished record gains nothing from waiting, so it is delivered as it
		// is.
		for (; m != nullptr; m = m->m_next)
			if (m->m_type == MT_OOBDATA || (m->m_flags & M_EOR)) {
				m = so->so_rcv.sb_mb;
				goto dontblock;
			}
		if ((so->so_state & (SS_ISCONNECTED | SS_ISCONNECTING)) == 0 &&
		    (so->so_proto->pr_flags & PR_CONNREQUIRED)) {
			error = ENOTCONN;
			goto release;
		}
		if (uio->uio_resid == 0)
			goto release;
		if ((so->so_state & SS_NBIO) || (flags & (MSG_DONTWAIT | MSG_NBIO))) {
			error = EWOULDBLOCK;
			goto release;
		}
		sbunlock(&so->so_rcv);
		if (wakeup_state & SS_RESTARTSYS)
			error = ERESTART;
		else
			error = sbwait(&so->so_rcv);
		if (error != 0) {
			sounlock(so);
			splx(s);
			return error;
		}
		wakeup_state = so->so_state;
		goto restart;
	}
dontblock:
	if (l != nullptr && l->l_proc->p_stats != nullptr)
		l->l_proc->p_stats->p_ru.ru_msgrcv++;
	nextrecord = m->m_nextpkt;
	if (pr->pr_flags & PR_ADDR) {
		KASSERT(m->m_type == MT_SONAME);
		// An empty datagram still carries an address. Zero here keeps the check for no progress
		// near the end from starting over.
		orig_resid = 0;
		if (flags & MSG_PEEK) {
			if (paddr != nullptr)
				*paddr = m_copym(m, 0, m->m_len, M_DONTWAIT);
			m = m->m_next;
		} else {
			sbfree(&so->so_rcv, m);
			mbuf_removed = 1;
			if (paddr != nullptr) {
				*paddr = m;
				so->so_rcv.sb_mb = m->m_next;
				m->m_next = nullptr;
			} else {
				so->so_rcv.sb_mb = m_free(m);
			}
			m = so->so_rcv.sb_mb;
			sb_fixup(&so->so_rcv, m, nextrecord);
		}
	}
	// Control messages: with MSG_PEEK copies (never of rights, whose
	// descriptors only externalisation makes); otherwise taken off the
	// buffer and processed with the lock released.
	if (m != nullptr && m->m_type == MT_CONTROL) {
		struct mbuf *cm = nullptr, *cmn, *cmtail = nullptr;
		do {
			if (flags & MSG_PEEK) {
				if (controlp != nullptr &&
				    mtod(m, struct cmsghdr *)->cmsg_type != SCM_RIGHTS)
					control_append(controlp, &ctail, m_copym(m, 0, m->m_len, M_DONTWAIT));
				m = m->m_next;
			} else {
				sbfree(&so->so_rcv, m);
				so->so_rcv.sb_mb = m->m_next;
				m->m_next = nullptr;
				m->m_nextpkt = nullptr;
				if (cmtail == nullptr)
					cm = m;
				else
					cmtail->m_next = m;
				cmtail = m;
				m = so->so_rcv.sb_mb;
			}
		} while (m != nullptr && m->m_type == MT_CONTROL);
		if ((flags & MSG_PEEK) == 0) {
			sb_fixup(&so->so_rcv, m, nextrecord);
			if (controlp != nullptr)
				orig_resid = 0;
		}
		bool unlocked = false;
		while (cm != nullptr) {
			cmn = cm->m_next;
			cm->m_next = nullptr;
			int cmsg_type = mtod(cm, struct cmsghdr *)->cmsg_type;
			if (controlp != nullptr) {
				if (dom->dom_externalize != nullptr && cmsg_type == SCM_RIGHTS) {
					sounlock(so);
					splx(s);
					int e = (*dom->dom_externalize)(cm, l,
					    (flags & MSG_CMSG_CLOEXEC) ? O_CLOEXEC : 0);
					// Keeps the first failure; the remaining control messages are still processed.
					if (e != 0 && error == 0)
						error = e;
					s = splsoftnet();
					solock(so);
					unlocked = true;
				}
				control_append(controlp, &ctail, cm);
			} else {
				if (dom->dom_dispose != nullptr && cmsg_type == SCM_RIGHTS) {
					sodispose(so, cm);
					unlocked = true;
				}
				m_freem(cm);
			}
			cm = cmn;
		}
		if ((flags & MSG_PEEK) == 0) {
			// The protocol may have appended while the lock was out.
			if (unlocked) {
				m = m != nullptr ? so->so_rcv.sb_mb : nullptr;
			}
			nextrecord = m != nullptr ? m->m_nextpkt : so->so_rcv.sb_mb;
		}
	}
	if (m != nullptr) {
		// The first mbuf sets the kind, so one call never mixes urgent and ordinary data.
		type = m->m_type;
		if (type == MT_OOBDATA)
			flags |= MSG_OOB;
	} else if ((flags & MSG_PEEK) == 0) {
		nextrecord = so->so_rcv.sb_mb;
	}

	moff = 0;
	offset = 0;
	while (m != nullptr && uio->uio_resid > 0 && error == 0) {
		if (m->m_type == MT_OOBDATA) {
			if (type != MT_OOBDATA)
				break;
		} else if (type == MT_OOBDATA)
			break;
		so->so_state &= ~SS_RCVATMARK;
		wakeup_state = 0;
		len = (size_t)uio->uio_resid;
		// Stops a read at the urgent mark. With the mark at 5 and 20 bytes wanted, 5 are taken,
		// SS_RCVATMARK is set and the loop ends. A peek leaves the mark alone and counts in offset
		// instead.
		if (so->so_oobmark && len > so->so_oobmark - offset)
			len = so->so_oobmark - offset;
		if (len > (size_t)m->m_len - moff)
			len = (size_t)m->m_len - moff;
		if (!want_mp) {
			// The copy may fault and sleep. SB_LOCK stays set, so other readers that take it
			// cannot remove m meanwhile.
			sounlock(so);
			splx(s);
			uio_error = uiomove(mtod(m, char *) + moff, len, uio);
			s = splsoftnet();
			solock(so);
			if (uio_error) {
				// The front of this record is gone, so the rest would be taken for a new record
				// without its address.
				if (atomic && mbuf_removed && (flags & MSG_PEEK) == 0 &&
				    so->so_rcv.sb_mb != nullptr)
					sbdroprecord(&so->so_rcv);
				error = uio_error;
				goto release;
			}
		} else
			uio->uio_resid -= (int)len;
		if (len == (size_t)m->m_len - moff) {
			if (m->m_flags & M_EOR)
				flags |= MSG_EOR;
			if (flags & MSG_PEEK) {
				m = m->m_next;
				moff = 0;
			} else {
				// Read again here because the protocol may have queued another record during the
				// copy.
				nextrecord = m->m_nextpkt;
				sbfree(&so->so_rcv, m);
				if (want_mp) {
					struct mbuf *n = m->m_next;
					m->m_next = nullptr;
					m->m_nextpkt = nullptr;
					control_append(mp0, &mptail, m);
					so->so_rcv.sb_mb = m = n;
				} else {
					so->so_rcv.sb_mb = m_free(m);
					m = so->so_rcv.sb_mb;
				}
				mbuf_removed = 1;
				if (m != nullptr) {
					m->m_nextpkt = nextrecord;
					if (nextrecord == nullptr)
						so->so_rcv.sb_lastrecord = m;
				} else {
					so->so_rcv.sb_mb = nextrecord;
					if (so->so_rcv.sb_mb == nullptr) {
						so->so_rcv.sb_mbtail = nullptr;
						so->so_rcv.sb_lastrecord = nullptr;
					} else if (nextrecord->m_nextpkt == nullptr)
						so->so_rcv.sb_lastrecord = nextrecord;
				}
			}
		} else if (flags & MSG_PEEK)
			moff += len;
		else {
			if (want_mp) {
				// Tries without waiting first, since waiting for memory means letting go of the
				// socket mutex.
				mt = m_copym(m, 0, (int)len, M_DONTWAIT);
				if (__predict_false(mt == nullptr)) {
					sounlock(so);
					mt = m_copym(m, 0, (int)len, M_WAIT);
					solock(so);
				}
				control_append(mp0, &mptail, mt);
			}
			// Trims the mbuf in place; its storage stays charged, so only sb_cc falls.
			m->m_data = (char *)m->m_data + len;
			m->m_len -= (int)len;
			so->so_rcv.sb_cc -= len;
		}
		if (so->so_oobmark) {
			if ((flags & MSG_PEEK) == 0) {
				so->so_oobmark -= len;
				if (so->so_oobmark == 0) {
					so->so_state |= SS_RCVATMARK;
					break;
				}
			} else {
				offset += len;
				if (offset == so->so_oobmark)
					break;
			}
		}
		if (flags & MSG_EOR)
			break;
		// Sleeps with SB_LOCK still held, so that no other reader takes bytes from the middle of
		// this request.
		while ((flags & MSG_WAITALL) && m == nullptr && uio->uio_resid > 0 && !atomic &&
		    nextrecord == nullptr) {
			if (so->so_error || (so->so_state & SS_CANTRCVMORE))
				break;
			if ((flags & MSG_PEEK) && so->so_rcv.sb_cc >= so->so_rcv.sb_hiwat)
				break;
			// Tells the protocol that room was made; a sender waiting for that news would
			// otherwise stay silent while this thread sleeps.
			if ((pr->pr_flags & PR_WANTRCVD) && so->so_pcb != nullptr)
				(*pr->pr_usrreq)(so, USRREQ_RCVD, nullptr,
				    (struct mbuf *)(intptr_t)flags, nullptr, l);
			if (wakeup_state & SS_RESTARTSYS)
				error = ERESTART;
			else
				error = sbwait(&so->so_rcv);
			if (error != 0) {
				sbunlock(&so->so_rcv);
				sounlock(so);
				splx(s);
				return 0;
			}
			if ((m = so->so_rcv.sb_mb) != nullptr)
				nextrecord = m->m_nextpkt;
			wakeup_state = so->so_state;
		}
	}

	// What is left of an atomic record did not fit the caller's request; it is dropped, and
	// MSG_TRUNC says so.
	if (m != nullptr && atomic) {
		flags |= MSG_TRUNC;
		if ((flags & MSG_PEEK) == 0)
			(void)sbdroprecord(&so->so_rcv);
	}
	if ((flags & MSG_PEEK) == 0) {
		if (m == nullptr) {
			so->so_rcv.sb_mb = nextrecord;
			if (so->so_rcv.sb_mb == nullptr) {
				so->so_rcv.sb_mbtail = nullptr;
				so->so_rcv.sb_lastrecord = nullptr;
			} else if (nextrecord->m_nextpkt == nullptr)
				so->so_rcv.sb_lastrecord = nextrecord;
		}
		if ((pr->pr_flags & PR_WANTRCVD) && so->so_pcb != nullptr)
			(*pr->pr_usrreq)(so, USRREQ_RCVD, nullptr, (struct mbuf *)(intptr_t)flags,
			    nullptr, l);
	}
	// Bytes were wanted but none moved, and neither an end of record nor a closed receive side
	// explains it, so the call waits again instead of returning 0, which would read as end of
	// data.
	if (orig_resid == (size_t)uio->uio_resid && orig_resid != 0 && (flags & MSG_EOR) == 0 &&
	    (so->so_state & SS_CANTRCVMORE) == 0) {
		sbunlock(&so->so_rcv);
		goto restart;
	}
	if (flagsp != nullptr)
		*flagsp |= flags;
release:
	sbunlock(&so->so_rcv);
	sounlock(so);
	splx(s);
	return error;
}
