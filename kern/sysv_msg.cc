// Message queues: a table of queues whose message text lives in one wired
// pool of small segments chained through a segment map. The lock is
// dropped around every user copy, so a sender owns its queue (MSG_LOCKED)
// while it copies and every path looks at the queue again after relocking.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/sysctl.h"
#include "sys/syscallargs.h"
#include "sys/syscallvar.h"
#include "sys/time.h"
#include "sys/initstep.h"
#include "sys/msg.h"
#include "uvm/uvm_extern.h"

// Implements the message queue calls over one pool guarded by msgmutex. msgget claims a slot,
// msgsnd1 and msgrcv1 move messages through it, msgctl1 changes or removes it, and msgrealloc
// replaces the whole pool when a count is set through sysctl. A slot is free when msg_qbytes is 0
// and MSG_LOCKED is clear. Sleepers count themselves in msg_waiters and copying threads in
// msg_copying; msgrealloc waits for both to reach zero, while the calls first wait out a rebuild
// in msg_wait_realloc.
struct msginfo msginfo = {
	.msgmax = 8 * 2048,
	.msgmni = 40,
	.msgmnb = 2048,
	.msgtql = 40,
	.msgssz = 8,
	.msgseg = 2048,
};

namespace {

// One message, linked through next either on its queue or on the free list. The length of its
// segment chain follows from ts.
struct msg_hdr {
	struct msg_hdr *next;
	int32_t type;
	uint16_t ts;	// text size
	int16_t spot;	// first segment, -1 for no text
};

// One queue slot. Senders waiting for room and receivers waiting for a message sleep on the same
// cv, so wakeups are broadcasts and each sleeper checks its own condition again.
struct msq {
	struct msqid_ds ds;
	struct msg_hdr *first, *last;
	kcondvar_t cv;
};

// One allocation carved into four arrays; base and size are kept for freeing it.
struct msg_pool {
	vaddr_t base;
	size_t size;
	char *text;
	int16_t *map;
	struct msg_hdr *hdrs;
	struct msq *queues;
};

kmutex_t msgmutex;
kcondvar_t msg_realloc_cv;
bool msg_realloc_state;
// Threads asleep on a queue's cv. A rebuild destroys those cvs, so this must drain to zero first.
u_int msg_waiters;
// Senders and receivers holding a header and segments outside any queue
// while they copy with the lock dropped; a rebuild waits for them too, or
// it would free the pool under them.
u_int msg_copying;
struct msg_pool msgpool;
struct msg_hdr *free_msghdrs;
// Head and length of the free segment chain, linked through the same map as the messages' chains;
// the head is -1 when none is left.
int free_msgmaps, nfree_msgmaps;

size_t
round4(size_t n)
{
	return (n + 3) & ~(size_t)3;
}

// Must add up the same pieces, rounded the same way, as pool_alloc carves out, or the last array
// would run past the allocation. With 2048 segments of 8 bytes the text takes 16384 bytes and the
// map 4096.
size_t
pool_size(int nmni, int nseg, int nhdr, int ssz)
{
	return round_page(round4((size_t)ssz * (size_t)nseg) + round4(sizeof(int16_t) * (size_t)nseg) +
	    sizeof(struct msg_hdr) * (size_t)nhdr + sizeof(struct msq) * (size_t)nmni);
}

bool
pool_alloc(struct msg_pool *p, int nmni, int nseg, int nhdr, int ssz)
{
	p->size = pool_size(nmni, nseg, nhdr, ssz);
	p->base = uvm_km_alloc(kernel_map, p->size, 0, UVM_KMF_WIRED | UVM_KMF_ZERO);
	if (p->base == 0)
		return false;
	char *c = (char *)p->base;
	p->text = c;
	c += round4((size_t)ssz * (size_t)nseg);
	p->map = (int16_t *)c;
	c += round4(sizeof(int16_t) * (size_t)nseg);
	p->hdrs = (struct msg_hdr *)c;
	c += sizeof(struct msg_hdr) * (size_t)nhdr;
	p->queues = (struct msq *)c;
	return true;
}

void
pool_free(struct msg_pool *p)
{
	uvm_km_free(kernel_map, p->base, p->size, UVM_KMF_WIRED);
}

// Fresh free lists and free queue slots over a new msgpool.
void
pool_fresh(struct msg_pool *p, int nmni, int nseg, int nhdr, struct msg_hdr **hdrs, int *maps)
{
	// Each segment points to the next: four segments give 1, 2, 3, -1.
	for (int i = 0; i < nseg; i++)
		p->map[i] = (int16_t)(i + 1 < nseg ? i + 1 : -1);
	*maps = 0;
	*hdrs = nullptr;
	// Built from the back so that headers are handed out in array order.
	for (int i = nhdr - 1; i >= 0; i--) {
		p->hdrs[i].next = *hdrs;
		*hdrs = &p->hdrs[i];
	}
	for (int i = 0; i < nmni; i++) {
		struct msq *q = &p->queues[i];
		memset(&q->ds, 0, sizeof(q->ds));
		q->first = q->last = nullptr;
		cv_init(&q->cv, "msgwait");
	}
}

struct msq *
msq_slot(int i)
{
	return &msgpool.queues[i];
}

// Gives a message's segments and header back to the free lists; msgmutex must be held. The count
// comes from ts: 20 bytes in segments of 8 run 20, 12, 4, -4, which frees three. An empty message
// frees just its header.
void
msg_freehdr(struct msg_hdr *h)
{
	int left = h->ts;
	while (left > 0) {
		KASSERT(h->spot >= 0 && h->spot < msginfo.msgseg);
		const int16_t next = msgpool.map[h->spot];
		msgpool.map[h->spot] = (int16_t)free_msgmaps;
		free_msgmaps = h->spot;
		nfree_msgmaps++;
		h->spot = next;
		left -= msginfo.msgssz;
	}
	h->next = free_msghdrs;
	free_msghdrs = h;
}

// The wait releases msgmutex, and a rebuild replaces msgpool, so callers look up their queue only
// after this returns.
void
msg_wait_realloc(void)
{
	while (msg_realloc_state)
		cv_wait(&msg_realloc_cv, &msgmutex);
}

// Ends a stretch counted in msg_copying, with msgmutex held. Only the last copier wakes the cv,
// and only when a rebuild is waiting.
void
msg_copy_done(void)
{
	KASSERT(msg_copying > 0);
	if (--msg_copying == 0 && msg_realloc_state)
		cv_broadcast(&msg_realloc_cv);
}

// The queue an identifier names, or null.
struct msq *
msq_lookup(int id)
{
	const int ix = ipcid_slot(id);
	if (id < 0 || ix >= msginfo.msgmni)
		return nullptr;
	struct msq *q = msq_slot(ix);
	// The sequence must match as well as the slot, so the identifier of a removed queue does not
	// reach the slot's next user.
	if (q->ds.msg_qbytes == 0 || q->ds.msg_perm._seq != ipcid_seq(id))
		return nullptr;
	return q;
}

int
msg_copyin_type(const void *uaddr, void *type, size_t size)
{
	return copyin(uaddr, type, size);
}

int
msg_copyout_type(const void *type, void *uaddr, size_t size)
{
	return copyout(type, uaddr, size);
}

} // namespace

int msgsnd1(struct lwp *, int, const char *, size_t, int, size_t,
    int (*)(const void *, void *, size_t));
int msgrcv1(struct lwp *, int, char *, size_t, long, int, size_t,
    int (*)(const void *, void *, size_t), register_t *);

static void
msginit(void)
{
	// Doubling from 8 accepts just the powers of two up to 1024. A size of 24 is stepped over
	// between 16 and 32, s ends at 2048, and the kernel panics.
	int s = 8;
	while (s <= 1024 && s != msginfo.msgssz)
		s <<= 1;
	if (s > 1024)
		panic("msginfo.msgssz = %d, not a small power of 2", msginfo.msgssz);
	// Segment numbers are kept in int16_t, with -1 as the end of a chain.
	if (msginfo.msgseg > 32767)
		panic("msginfo.msgseg = %d > 32767", msginfo.msgseg);
	if (!pool_alloc(&msgpool, msginfo.msgmni, msginfo.msgseg, msginfo.msgtql, msginfo.msgssz))
		panic("sysv_msg: cannot allocate memory");
	pool_fresh(&msgpool, msginfo.msgmni, msginfo.msgseg, msginfo.msgtql, &free_msghdrs, &free_msgmaps);
	nfree_msgmaps = msginfo.msgseg;
	mutex_init(&msgmutex, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&msg_realloc_cv, "msgrealc");
	msg_realloc_state = false;
}
INIT_STEP(msginit);

int
sys_msgget(struct lwp *l, const struct sys_msgget_args *uap, register_t *retval)
{
	const int key = uap->key, flags = uap->msgflg;
	kauth_cred_t cred = l->l_cred;
	int error = 0, ix = -1;
	mutex_enter(&msgmutex);
	msg_wait_realloc();
	if (key != IPC_PRIVATE) {
		for (int i = 0; i < msginfo.msgmni; i++) {
			struct msq *q = msq_slot(i);
			if (q->ds.msg_qbytes != 0 && q->ds.msg_perm._key == key) {
				ix = i;
				break;
			}
		}
		if (ix >= 0) {
			// The key exists: asking to create it exclusively fails, and any other caller needs
			// the access named by the owner-position bits of its flags.
			struct msq *q = msq_slot(ix);
			if ((flags & IPC_CREAT) && (flags & IPC_EXCL))
				error = EEXIST;
			else
				error = ipcperm(cred, &q->ds.msg_perm, flags & 0700);
			if (error == 0)
				*retval = ipcid_of(q->ds.msg_perm._seq, ix);
			goto out;
		}
		if (!(flags & IPC_CREAT)) {
			error = ENOENT;
			goto out;
		}
	}
	for (int i = 0; i < msginfo.msgmni; i++) {
		struct msq *q = msq_slot(i);
		// A queue removed while its sender copies has no byte limit but keeps MSG_LOCKED, so its
		// slot is not handed out until that sender is done.
		if (q->ds.msg_qbytes == 0 && !(q->ds.msg_perm.mode & MSG_LOCKED)) {
			ix = i;
			break;
		}
	}
	if (ix < 0) {
		error = ENOSPC;
		goto out;
	}
	{
		struct msq *q = msq_slot(ix);
		struct msqid_ds *d = &q->ds;
		d->msg_perm._key = key;
		d->msg_perm.uid = d->msg_perm.cuid = kauth_cred_geteuid(cred);
		d->msg_perm.gid = d->msg_perm.cgid = kauth_cred_getegid(cred);
		d->msg_perm.mode = (uint32_t)(flags & 0777);
		// Fifteen bits, so that an identifier is never negative.
		d->msg_perm._seq = (uint16_t)((d->msg_perm._seq + 1) & 0x7fff);
		q->first = q->last = nullptr;
		d->msg_qnum = 0;
		d->_msg_cbytes = 0;
		d->msg_qbytes = (uint32_t)msginfo.msgmnb;
		d->msg_lspid = d->msg_lrpid = 0;
		d->msg_stime = d->msg_rtime = 0;
		d->msg_ctime = time_second;
		*retval = ipcid_of(d->msg_perm._seq, ix);
	}
out:
	mutex_exit(&msgmutex);
	return error;
}

// Works in three stages: reserve the queue, a header and segments under the lock; copy the type
// and text in with the lock dropped; then link the message at the tail. Receivers cannot see it
// before it is linked, and a failed copy gives the header and segments back.
int
msgsnd1(struct lwp *l, int id, const char *user_msgp, size_t msgsz, int flags, size_t typesz,
    int (*fetch_type)(const void *, void *, size_t))
{
	if ((ssize_t)msgsz < 0)
		return EINVAL;
	int error = 0;
	struct msq *q;
	struct msg_hdr *h;
	int32_t type = 0;
	mutex_enter(&msgmutex);
restart:
	msg_wait_realloc();
	if ((q = msq_lookup(id)) == nullptr) {
		error = EINVAL;
		goto unlock;
	}
	if ((error = ipcperm(l->l_cred, &q->ds.msg_perm, IPC_W)) != 0)
		goto unlock;
	{
		// Rounded up: 20 bytes need three segments of 8, and an empty message needs none.
		const int segs_needed = (int)howmany(msgsz, (size_t)msginfo.msgssz);
		for (;;) {
			// Tested on every pass, since IPC_SET may lower the limit during the sleep, and a
			// message above the limit could never fit.
			if (msgsz > q->ds.msg_qbytes) {
				error = EINVAL;
				goto unlock;
			}
			if (!(q->ds.msg_perm.mode & MSG_LOCKED) && segs_needed <= nfree_msgmaps &&
			    msgsz + q->ds._msg_cbytes <= q->ds.msg_qbytes && free_msghdrs != nullptr)
				break;
			if (flags & IPC_NOWAIT) {
				error = EAGAIN;
				goto unlock;
			}
			bool owned = false;
			// If no one owns the queue, the waiting sender takes it, which keeps other senders
			// from using up the room it waits for. Only the thread that set the flag clears it
			// again.
			if (!(q->ds.msg_perm.mode & MSG_LOCKED)) {
				q->ds.msg_perm.mode |= MSG_LOCKED;
				owned = true;
			}
			msg_waiters++;
			error = cv_wait_sig(&q->cv, &msgmutex);
			msg_waiters--;
			if (owned)
				q->ds.msg_perm.mode &= ~MSG_LOCKED;
			// A rebuild comes before the other outcomes. The broadcast lets msgrealloc see that
			// msg_waiters dropped, and q must be looked up anew because it points into the old
			// pool.
			if (msg_realloc_state) {
				cv_broadcast(&msg_realloc_cv);
				goto restart;
			}
			if (error != 0) {
				error = EINTR;
				goto unlock;
			}
			if (q->ds.msg_qbytes == 0) {
				error = EIDRM;
				goto unlock;
			}
		}
		q->ds.msg_perm.mode |= MSG_LOCKED;
		h = free_msghdrs;
		free_msghdrs = h->next;
		h->next = nullptr;
		h->ts = (uint16_t)msgsz;
		h->spot = -1;
		// Each segment goes to the front of the message's chain, so taking 0, 1, 2 gives the chain
		// 2, 1, 0. The text is filled in afterwards along the chain, so the order does not matter.
		for (int i = 0; i < segs_needed; i++) {
			const int seg = free_msgmaps;
			free_msgmaps = msgpool.map[seg];
			msgpool.map[seg] = h->spot;
			h->spot = (int16_t)seg;
			nfree_msgmaps--;
		}
		msg_copying++;
	}
	mutex_exit(&msgmutex);
	error = fetch_type(user_msgp, &type, typesz);
	mutex_enter(&msgmutex);
	// Stored types start at 1, because a receiver's 0 and negative values have meanings of their
	// own.
	if (error == 0 && type < 1)
		error = EINVAL;
	if (error == 0) {
		size_t done = 0;
		for (int16_t seg = h->spot; done < msgsz; seg = msgpool.map[seg]) {
			KASSERT(seg >= 0);
			const size_t n = MIN(msgsz - done, (size_t)msginfo.msgssz);
			char *dst = msgpool.text + (size_t)seg * (size_t)msginfo.msgssz;
			// The lock is dropped for each segment, as a user copy can sleep, and retaken before
			// the map is read for the next one. A text of 20 bytes goes in as 8, 8 and 4.
			mutex_exit(&msgmutex);
			error = copyin(user_msgp + typesz + done, dst, n);
			mutex_enter(&msgmutex);
			if (error != 0)
				break;
			done += n;
		}
	}
	msg_copy_done();
	q->ds.msg_perm.mode &= ~MSG_LOCKED;
	// IPC_RMID may have run during the copy; its zero byte limit keeps the message off the dead
	// queue.
	if (error == 0 && q->ds.msg_qbytes == 0)
		error = EIDRM;
	if (error != 0) {
		msg_freehdr(h);
		// Other senders may be waiting for the queue or for the segments just given back.
		cv_broadcast(&q->cv);
		goto unlock;
	}
	h->type = type;
	if (q->first == nullptr)
		q->first = h;
	else
		q->last->next = h;
	q->last = h;
	q->ds._msg_cbytes += (uint32_t)msgsz;
	q->ds.msg_qnum++;
	q->ds.msg_lspid = l->l_proc->p_pid;
	q->ds.msg_stime = time_second;
	cv_broadcast(&q->cv);
unlock:
	mutex_exit(&msgmutex);
	return error;
}

// Unlinks the chosen message under the lock and then copies it out with the lock dropped. Once
// unlinked it belongs to this thread and is freed even if the copy fails. The result is the text
// length, cut to msgsz when MSG_NOERROR allows it.
int
msgrcv1(struct lwp *l, int id, char *user_msgp, size_t msgsz, long msgtyp, int flags,
    size_t typesz, int (*put_type)(const void *, void *, size_t), register_t *retval)
{
	if ((ssize_t)msgsz < 0)
		return EINVAL;
	int error = 0;
	struct msq *q;
	struct msg_hdr *h;
	mutex_enter(&msgmutex);
restart:
	msg_wait_realloc();
	if ((q = msq_lookup(id)) == nullptr) {
		error = EINVAL;
		goto unlock;
	}
	if ((error = ipcperm(l->l_cred, &q->ds.msg_perm, IPC_R)) != 0)
		goto unlock;
	{
		const uint16_t seq = q->ds.msg_perm._seq;
		const int ix = ipcid_slot(id);
		for (;;) {
			// With types 5, 2, 3, 2 queued, a msgtyp of 0 takes the 5, 3 takes the 3, and -3 takes
			// the first 2. A negative msgtyp has to scan to the end, as a lower type may still
			// follow.
			struct msg_hdr *prev = nullptr, *best = nullptr, *bestprev = nullptr;
			for (struct msg_hdr *m = q->first; m != nullptr; prev = m, m = m->next) {
				if (msgtyp == 0 || m->type == msgtyp) {
					best = m;
					bestprev = prev;
					break;
				}
				// The lowest type at most -T, the first among equals.
				if (msgtyp < 0 && m->type <= -msgtyp &&
				    (best == nullptr || m->type < best->type)) {
					best = m;
					bestprev = prev;
				}
			}
			if (best != nullptr) {
				// The message stays queued on E2BIG, so the caller can try again with a larger
				// buffer.
				if (msgsz < best->ts && !(flags & MSG_NOERROR)) {
					error = E2BIG;
					goto unlock;
				}
				if (bestprev == nullptr)
					q->first = best->next;
				else
					bestprev->next = best->next;
				// Taking the tail moves last back to its predecessor, which is null when the queue
				// becomes empty.
				if (q->last == best)
					q->last = bestprev;
				q->ds._msg_cbytes -= best->ts;
				q->ds.msg_qnum--;
				q->ds.msg_lrpid = l->l_proc->p_pid;
				q->ds.msg_rtime = time_second;
				h = best;
				msg_copying++;
				break;
			}
			if (flags & IPC_NOWAIT) {
				error = ENOMSG;
				goto unlock;
			}
			msg_waiters++;
			error = cv_wait_sig(&q->cv, &msgmutex);
			msg_waiters--;
			if (msg_realloc_state) {
				cv_broadcast(&msg_realloc_cv);
				goto restart;
			}
			if (error != 0) {
				error = EINTR;
				goto unlock;
			}
			// The slot may have been removed and claimed again during the sleep; the sequence
			// saved before the loop tells the two queues apart.
			q = msq_slot(ix);
			if (q->ds.msg_qbytes == 0 || q->ds.msg_perm._seq != seq) {
				error = EIDRM;
				goto unlock;
			}
		}
	}
	mutex_exit(&msgmutex);
	{
		const int32_t type = h->type;
		error = put_type(&type, user_msgp, typesz);
	}
	mutex_enter(&msgmutex);
	{
		// A truncated receive copies only len bytes, but msg_freehdr below still returns every
		// segment because it goes by ts.
		const size_t len = MIN(msgsz, (size_t)h->ts);
		size_t done = 0;
		for (int16_t seg = h->spot; error == 0 && done < len; seg = msgpool.map[seg]) {
			const size_t n = MIN(len - done, (size_t)msginfo.msgssz);
			const char *src = msgpool.text + (size_t)seg * (size_t)msginfo.msgssz;
			mutex_exit(&msgmutex);
			error = copyout(src, user_msgp + typesz + done, n);
			mutex_enter(&msgmutex);
			done += n;
		}
		msg_freehdr(h);
		msg_copy_done();
		cv_broadcast(&q->cv);
		if (error == 0)
			*retval = (register_t)len;
	}
unlock:
	mutex_exit(&msgmutex);
	return error;
}

int
sys_msgsnd(struct lwp *l, const struct sys_msgsnd_args *uap, register_t *)
{
	if ((int32_t)uap->msgsz < 0)
		return EINVAL;
	return msgsnd1(l, uap->msqid, (const char *)syscallarg_uptr(uap->msgp), uap->msgsz,
	    uap->msgflg, sizeof(int32_t), msg_copyin_type);
}

int
sys_msgrcv(struct lwp *l, const struct sys_msgrcv_args *uap, register_t *retval)
{
	if ((int32_t)uap->msgsz < 0)
		return EINVAL;
	return msgrcv1(l, uap->msqid, (char *)syscallarg_uptr(uap->msgp), uap->msgsz, uap->msgtyp,
	    uap->msgflg, sizeof(int32_t), msg_copyout_type, retval);
}

int
msgctl1(struct lwp *l, int id, int cmd, struct msqid_ds *buf)
{
	kauth_cred_t cred = l->l_cred;
	int error = 0;
	mutex_enter(&msgmutex);
	msg_wait_realloc();
	struct msq *q = msq_lookup(id);
	if (q == nullptr) {
		error = EINVAL;
		goto out;
	}
	switch (cmd) {
	case IPC_RMID:
		if ((error = ipcperm(cred, &q->ds.msg_perm, IPC_M)) != 0)
			break;
		// The messages go back to the free lists, and the zero byte limit then marks the queue as
		// removed, which woken sleepers check for. MSG_LOCKED stays for a sender still copying,
		// and the sequence number stays so that the next msgget counts on from it.
		while (q->first != nullptr) {
			struct msg_hdr *h = q->first;
			q->first = h->next;
			q->ds._msg_cbytes -= h->ts;
			q->ds.msg_qnum--;
			msg_freehdr(h);
		}
		q->last = nullptr;
		q->ds.msg_qbytes = 0;
		cv_broadcast(&q->cv);
		break;
	case IPC_SET:
		if ((error = ipcperm(cred, &q->ds.msg_perm, IPC_M)) != 0)
			break;
		// Raising the limit takes the superuser; lowering it does not. This is judged on the value
		// asked for, before it is capped at msgmnb.
		if (buf->msg_qbytes > q->ds.msg_qbytes &&
		    kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr) != 0) {
			error = EPERM;
			break;
		}
		if (buf->msg_qbytes > (uint32_t)msginfo.msgmnb)
			buf->msg_qbytes = (uint32_t)msginfo.msgmnb;
		// Zero would mark the queue as free while it still holds messages.
		if (buf->msg_qbytes == 0) {
			error = EINVAL;
			break;
		}
		q->ds.msg_perm.uid = buf->msg_perm.uid;
		q->ds.msg_perm.gid = buf->msg_perm.gid;
		// Keeps the bits above 0777, so a sender that is copying does not lose MSG_LOCKED.
		q->ds.msg_perm.mode = (q->ds.msg_perm.mode & ~0777u) | (buf->msg_perm.mode & 0777);
		q->ds.msg_qbytes = buf->msg_qbytes;
		q->ds.msg_ctime = time_second;
		break;
	case IPC_STAT:
		if ((error = ipcperm(cred, &q->ds.msg_perm, IPC_R)) != 0)
			break;
		*buf = q->ds;
		break;
	default:
		error = EINVAL;
		break;
	}
out:
	mutex_exit(&msgmutex);
	return error;
}

int
sys___msgctl50(struct lwp *l, const struct sys___msgctl50_args *uap, register_t *)
{
	struct msqid_ds ds;
	const int cmd = uap->cmd;
	void *ubuf = syscallarg_uptr(uap->buf);
	int error;
	if (cmd == IPC_SET && (error = copyin(ubuf, &ds, sizeof(ds))) != 0)
		return error;
	error = msgctl1(l, uap->msqid, cmd, cmd == IPC_SET || cmd == IPC_STAT ? &ds : nullptr);
	if (error == 0 && cmd == IPC_STAT)
		error = copyout(&ds, ubuf, sizeof(ds));
	return error;
}

// A new pool with other counts; every queue in use keeps its slot and its
// messages in order.
static int
msgrealloc(int newmni, int newseg)
{
	if (newmni < 1 || newseg < 1)
		return EINVAL;
	struct msg_pool np;
	// Allocated before the mutex is taken, so a failure leaves the current pool as it was.
	if (!pool_alloc(&np, newmni, newseg, msginfo.msgtql, msginfo.msgssz))
		return ENOMEM;
	mutex_enter(&msgmutex);
	if (msg_realloc_state) {
		mutex_exit(&msgmutex);
		pool_free(&np);
		return EBUSY;
	}
	// Set before the waiting starts, so newcomers stop in msg_wait_realloc and the two counts can
	// only fall.
	msg_realloc_state = true;
	if (msg_waiters != 0)
		for (int i = 0; i < msginfo.msgmni; i++)
			cv_broadcast(&msq_slot(i)->cv);
	// Tested in a loop, because this cv also wakes threads for other reasons and one broadcast may
	// leave other sleepers or copiers still to finish.
	while (msg_waiters != 0 || msg_copying != 0)
		cv_wait(&msg_realloc_cv, &msgmutex);
	int last = -1;
	for (int i = 0; i < msginfo.msgmni; i++) {
		struct msq *q = msq_slot(i);
		if (q->ds.msg_qbytes != 0 || (q->ds.msg_perm.mode & MSG_LOCKED))
			last = i;
	}
	// Queues keep their slots because identifiers contain the index, so a used slot beyond the new
	// table refuses the change. So do too few segments: with 1500 of 2048 free, 548 are in use and
	// a request for 500 fails.
	if (last >= newmni || msginfo.msgseg - nfree_msgmaps > newseg) {
		msg_realloc_state = false;
		cv_broadcast(&msg_realloc_cv);
		mutex_exit(&msgmutex);
		pool_free(&np);
		return EBUSY;
	}
	struct msg_hdr *nhdrs;
	int nmaps;
	// Done only now because it initialises the new cvs; the failure path above frees the pool
	// without having any to destroy.
	pool_fresh(&np, newmni, newseg, msginfo.msgtql, &nhdrs, &nmaps);
	int nfree = newseg;
	const int ssz = msginfo.msgssz;
	for (int i = 0; i <= last; i++) {
		struct msq *oq = msq_slot(i), *nq = &np.queues[i];
		if (oq->ds.msg_qbytes == 0 && !(oq->ds.msg_perm.mode & MSG_LOCKED))
			continue;
		nq->ds = oq->ds;
		for (struct msg_hdr *m = oq->first; m != nullptr; m = m->next) {
			struct msg_hdr *n = nhdrs;
			nhdrs = n->next;
			n->next = nullptr;
			n->type = m->type;
			n->ts = m->ts;
			n->spot = -1;
			// Take the segments first, then fill them front to back.
			const int segs = (m->ts + ssz - 1) / ssz;
			for (int s = 0; s < segs; s++) {
				const int seg = nmaps;
				nmaps = np.map[seg];
				np.map[seg] = n->spot;
				n->spot = (int16_t)seg;
				nfree--;
			}
			// The chains number their segments differently but are equally long, so both are
			// walked in step. With segments of 8, a text of 20 bytes is copied as 8, 8 and 4.
			int16_t os = m->spot, ns = n->spot;
			for (int left = m->ts; left > 0; left -= ssz) {
				memcpy(np.text + (size_t)ns * (size_t)ssz, msgpool.text + (size_t)os * (size_t)ssz,
				    (size_t)MIN(left, ssz));
				os = msgpool.map[os];
				ns = np.map[ns];
			}
			if (nq->first == nullptr)
				nq->first = n;
			else
				nq->last->next = n;
			nq->last = n;
		}
	}
	// The move must leave as many segments in use as before.
	KASSERT(newseg - nfree == msginfo.msgseg - nfree_msgmaps);
	// No thread can be asleep on these, as msg_waiters reached zero and newcomers are held back.
	for (int i = 0; i < msginfo.msgmni; i++)
		cv_destroy(&msq_slot(i)->cv);
	// The old addresses are kept so that the memory can be freed after the lock is dropped, when
	// no global points to it any more.
	struct msg_pool old = msgpool;
	msgpool = np;
	free_msghdrs = nhdrs;
	free_msgmaps = nmaps;
	nfree_msgmaps = nfree;
	msginfo.msgmni = newmni;
	msginfo.msgseg = newseg;
	msginfo.msgmax = ssz * newseg;
	msg_realloc_state = false;
	cv_broadcast(&msg_realloc_cv);
	mutex_exit(&msgmutex);
	pool_free(&old);
	return 0;
}

static int
sysctl_ipc_msg_count(SYSCTLFN_ARGS, bool seg)
{
	int v = seg ? msginfo.msgseg : msginfo.msgmni;
	// The copied node points at v, so sysctl_lookup stores the request there and msginfo changes
	// only if the rebuild succeeds.
	struct sysctlnode node = *rnode;
	node.sysctl_data = &v;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	// Segment indices are signed 16-bit.
	if (seg && v > 32767)
		return EINVAL;
	// msgrealloc may sleep until copying threads finish, so the sysctl lock is let go meanwhile.
	sysctl_unlock();
	error = seg ? msgrealloc(msginfo.msgmni, v) : msgrealloc(v, msginfo.msgseg);
	sysctl_relock();
	return error;
}

static int
sysctl_ipc_msgmni(SYSCTLFN_ARGS)
{
	return sysctl_ipc_msg_count(SYSCTLFN_CALL(rnode), false);
}

static int
sysctl_ipc_msgseg(SYSCTLFN_ARGS)
{
	return sysctl_ipc_msg_count(SYSCTLFN_CALL(rnode), true);
}

SYSCTL_SETUP(sysctl_ipc_msg_setup, "kern.ipc message queue limits")
{
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "ipc", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, KERN_SYSVIPC, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT,
	    "msgmni", nullptr, sysctl_ipc_msgmni, 0, nullptr, 0, CTL_KERN, KERN_SYSVIPC, CTL_CREATE,
	    CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT,
	    "msgseg", nullptr, sysctl_ipc_msgseg, 0, nullptr, 0, CTL_KERN, KERN_SYSVIPC, CTL_CREATE,
	    CTL_EOL);
}

static int
msg_nslots(void)
{
	return msginfo.msgmni;
}

static void
msg_limits(void *out)
{
	memcpy(out, &msginfo, sizeof(msginfo));
}

static bool
msg_slot(int i, void *out)
{
	struct msgid_ds_sysctl *r = (struct msgid_ds_sysctl *)out;
	mutex_enter(&msgmutex);
	// The table may have shrunk since msg_nslots was asked, so the index is tested under the lock.
	// On false the caller's record is left untouched.
	const bool in = i < msginfo.msgmni;
	if (in) {
		const struct msqid_ds *d = &msq_slot(i)->ds;
		ipc_perm_export(&r->msg_perm, &d->msg_perm);
		r->msg_qnum = d->msg_qnum;
		r->msg_qbytes = d->msg_qbytes;
		r->_msg_cbytes = d->_msg_cbytes;
		r->msg_lspid = d->msg_lspid;
		r->msg_lrpid = d->msg_lrpid;
		r->msg_stime = d->msg_stime;
		r->msg_rtime = d->msg_rtime;
		r->msg_ctime = d->msg_ctime;
	}
	mutex_exit(&msgmutex);
	return in;
}

extern const struct sysvipc_export msg_export = {
	sizeof(struct msginfo), sizeof(struct msgid_ds_sysctl), msg_nslots, msg_limits, msg_slot,
};

// Its system calls' records.
SYSCALL_RECORD(SYS_msgget, sys_msgget, const struct sys_msgget_args *);
SYSCALL_RECORD(SYS_msgsnd, sys_msgsnd, const struct sys_msgsnd_args *);
SYSCALL_RECORD(SYS_msgrcv, sys_msgrcv, const struct sys_msgrcv_args *);
SYSCALL_RECORD(SYS___msgctl50, sys___msgctl50, const struct sys___msgctl50_args *);
