// Named message queues: descriptors of type message queue on queues kept
// in a global name list; messages go out highest priority first, in
// arrival order within a priority. A module: its calls and sysctl nodes
// come and go with it, and it stays while any queue exists.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/mqueue.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/poll.h"
#include "sys/pool.h"
#include "sys/kmem.h"
#include "sys/kauth.h"
#include "sys/hook.h"
#include "sys/module.h"
#include "sys/queue.h"
#include "sys/select.h"
#include "sys/signalvar.h"
#include "sys/sysctl.h"
#include "sys/syscallargs.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/vnode.h"
#include "miscfs/genfs/genfs.h"
#include "sys/syscallvar.h"

// Implements named message queues whose system calls work on descriptors backed by a shared queue
// object. Opening finds or creates a queue on the global list and ties it to a file; sending
// copies a message in, files it by priority and wakes a receiver; receiving takes the first
// message of the highest priority and wakes a sender. mqlist_lock guards the list and mq_mtx the
// state of one queue; where both are needed, mqlist_lock comes first. A listed queue is freed once
// it is both unlinked and without open files. Module unload is refused while the queue count is
// above zero.
constexpr size_t MQ_NAMELEN = 256;
// Priorities 0 to 31 have a list each. Index 0 is the reserved list, kept sorted, for priorities
// of 32 and up, which occur only if mq_prio_max is raised.
constexpr int MQ_PQSIZE = 32, MQ_PQRESQ = 0;
// Internal state kept in mq_flags beside the open flags: the queue was unlinked while open, and a
// receiver is asleep on it.
constexpr uint32_t MQ_UNLINK = 0x10000000, MQ_RECEIVE = 0x20000000;
constexpr int SI_MESGQ = -4;
// A payload of 1004 bytes plus the 20 of overhead makes 1024, the largest message that still comes
// from the pool cache.
constexpr size_t MQ_DEF_MSGSIZE = 1024 - 20;

// Crosses the user boundary as a whole in open, getattr and setattr, so its size and field order
// are part of the system call interface.
struct mq_attr {
	int32_t mq_flags, mq_maxmsg, mq_msgsize, mq_curmsgs;
};
static_assert(sizeof(struct mq_attr) == 16);

// Header and payload share one allocation. msg_len is needed again at free time, because the size
// decides which allocator gets the memory back.
struct mq_msg {
	TAILQ_ENTRY(mq_msg) msg_queue;
	uint32_t msg_len;
	uint32_t msg_prio;
	uint8_t msg_ptr[];
};
// A record counts this much beside its data for the limits; the kernel's
// own header may be larger, so allocations add the difference.
constexpr size_t MQ_MSG_OVERHEAD = 20;
// With 8-byte pointers the header takes 24 bytes, so 4 are added; with 4-byte pointers it takes 16
// and nothing is added.
constexpr size_t MQ_MSG_EXTRA = sizeof(struct mq_msg) > MQ_MSG_OVERHEAD
    ? sizeof(struct mq_msg) - MQ_MSG_OVERHEAD : 0;

// One queue, shared by all files that have it open. Its name and list linkage are used under
// mqlist_lock, while counts, flags, message lists and the notify registration change under mq_mtx.
struct mqueue {
	char *mq_name;
	kmutex_t mq_mtx;
	// Named for the event, not the sleeper: receivers sleep on mq_send_cv until a send, senders
	// sleep on mq_recv_cv until a receive.
	kcondvar_t mq_send_cv, mq_recv_cv;
	struct mq_attr mq_attrib;
	struct selinfo mq_rsel, mq_wsel;
	struct sigevent mq_sig_notify;
	// Process to be signalled when a message arrives on an empty queue; null when nobody is
	// registered. A delivered signal uses the registration up.
	struct proc *mq_notify_proc;
	mode_t mq_mode;
	uid_t mq_euid;
	gid_t mq_egid;
	// Number of open files on the queue. Zero does not end a queue that still has its name: it
	// stays listed with its messages for a later open.
	u_int mq_refcnt;
	TAILQ_HEAD(, mq_msg) mq_head[1 + MQ_PQSIZE];
	// Bit i is set while mq_head[i + 1] holds messages. The reserved list has no bit and is looked
	// at directly.
	uint32_t mq_bitmap;
	LIST_ENTRY(mqueue) mq_list;
	struct timespec mq_atime, mq_mtime, mq_btime;
};

// Limits that can be changed at run time through the sysctl nodes. They are read at each open or
// send, so a change leaves the attributes of existing queues as they are.
u_int mq_open_max = 512, mq_prio_max = 32, mq_max_msgsize = 16384, mq_def_maxmsg = 32,
    mq_max_maxmsg = 512;

namespace {

LIST_HEAD(, mqueue) mqueue_head;
kmutex_t mqlist_lock;
// Serves messages whose counted size is at most 1024; larger ones go to kmem.
pool_cache_t mqmsg_cache;
struct sysctllog *mqsysctl_log;
volatile u_int mq_count;	// queues in existence, listed or not
void *mq_exithook;

int mq_poll_fop(struct file *, int);
int mq_stat_fop(struct file *, struct stat *);
int mq_close_fop(struct file *);

const struct fileops mqops = {
	fbadop_read, fbadop_write, fbadop_ioctl, fnullop_fcntl, mq_poll_fop, mq_stat_fop,
	mq_close_fop, fnullop_kqfilter, fnullop_restart, nullptr, nullptr,
};

// Must give the same figure mq_send1 computed when it allocated the message, as mqueue_freemsg
// picks the allocator by it.
size_t
msg_size(const struct mq_msg *m)
{
	return MQ_MSG_OVERHEAD + m->msg_len;
}

// The threshold has to match the one in mq_send1. A 1004-byte payload counts as 1024 and returns
// to the pool; 1005 counts as 1025 and goes back to kmem with the extra header bytes added.
void
mqueue_freemsg(struct mq_msg *m, size_t size)
{
	if (size > 1024)
		kmem_free(m, size + MQ_MSG_EXTRA);
	else
		pool_cache_put(mqmsg_cache, m);
}

// Frees a queue with whatever messages it still holds. The caller must have made it unreachable:
// off the list or never on it, with no open file left and mq_mtx not held.
void
mqueue_destroy(struct mqueue *mq)
{
	for (int i = 0; i <= MQ_PQSIZE; i++) {
		struct mq_msg *m;
		while ((m = TAILQ_FIRST(&mq->mq_head[i])) != nullptr) {
			TAILQ_REMOVE(&mq->mq_head[i], m, msg_queue);
			mqueue_freemsg(m, msg_size(m));
		}
	}
	if (mq->mq_name != nullptr)
		kmem_free(mq->mq_name, MQ_NAMELEN);
	seldestroy(&mq->mq_rsel);
	seldestroy(&mq->mq_wsel);
	cv_destroy(&mq->mq_send_cv);
	cv_destroy(&mq->mq_recv_cv);
	mutex_destroy(&mq->mq_mtx);
	kmem_free(mq, sizeof(*mq));
	// Dropped last, because mqueue_sysfini takes a zero count as leave to destroy the pool the
	// messages above went back to.
	atomic_dec_uint(&mq_count);
}

// Needs mqlist_lock held. A match is returned with its mq_mtx locked, which the caller must
// release; null means no lock was taken.
struct mqueue *
mqueue_lookup(const char *name)
{
	struct mqueue *mq;
	LIST_FOREACH(mq, &mqueue_head, mq_list)
		if (strncmp(mq->mq_name, name, MQ_NAMELEN) == 0) {
			mutex_enter(&mq->mq_mtx);
			return mq;
		}
	return nullptr;
}

// Turns a descriptor into a locked queue. On success the caller holds both mq_mtx and a reference
// on the file, and gives both back through mqueue_release; on failure it holds neither. An fflag
// of 0 skips the access mode test, as the attribute and notify calls do.
int
mqueue_get(int mqd, int fflag, struct mqueue **mqret)
{
	struct file *fp = fd_getfile((unsigned)mqd);
	if (fp == nullptr)
		return EBADF;
	if (fp->f_type != DTYPE_MQUEUE || (fflag != 0 && (fp->f_flag & fflag) == 0)) {
		fd_putfile((unsigned)mqd);
		return EBADF;
	}
	struct mqueue *mq = (struct mqueue *)fp->f_data;
	mutex_enter(&mq->mq_mtx);
	*mqret = mq;
	return 0;
}

void
mqueue_release(struct mqueue *mq, int mqd)
{
	mutex_exit(&mq->mq_mtx);
	// The file reference is what keeps the queue alive across a sleep, since closing cannot finish
	// while it is held; it goes after the mutex because the queue may be gone once it is dropped.
	fd_putfile((unsigned)mqd);
}

int
mq_poll_fop(struct file *fp, int events)
{
	struct mqueue *mq = (struct mqueue *)fp->f_data;
	int revents = 0;
	// Test and selrecord happen under one hold of the mutex. Otherwise a message arriving between
	// them would notify nobody and the poller would sleep on.
	mutex_enter(&mq->mq_mtx);
	if (events & (POLLIN | POLLRDNORM)) {
		if (mq->mq_attrib.mq_curmsgs)
			revents |= events & (POLLIN | POLLRDNORM);
		else
			selrecord(curlwp, &mq->mq_rsel);
	}
	if (events & (POLLOUT | POLLWRNORM)) {
		if (mq->mq_attrib.mq_curmsgs < mq->mq_attrib.mq_maxmsg)
			revents |= events & (POLLOUT | POLLWRNORM);
		else
			selrecord(curlwp, &mq->mq_wsel);
	}
	mutex_exit(&mq->mq_mtx);
	return revents;
}

int
mq_stat_fop(struct file *fp, struct stat *st)
{
	struct mqueue *mq = (struct mqueue *)fp->f_data;
	memset(st, 0, sizeof(*st));
	mutex_enter(&mq->mq_mtx);
	st->st_mode = mq->mq_mode;
	st->st_uid = kauth_cred_geteuid(fp->f_cred);
	st->st_gid = kauth_cred_getegid(fp->f_cred);
	st->st_atimespec = {mq->mq_atime.tv_sec, mq->mq_atime.tv_nsec};
	st->st_mtimespec = {mq->mq_mtime.tv_sec, mq->mq_mtime.tv_nsec};
	// Queues keep no change time of their own, so the creation time is reported for both change
	// and birth.
	st->st_ctimespec = {mq->mq_btime.tv_sec, mq->mq_btime.tv_nsec};
	st->st_birthtimespec = st->st_ctimespec;
	mutex_exit(&mq->mq_mtx);
	return 0;
}

int
mq_close_fop(struct file *fp)
{
	struct mqueue *mq = (struct mqueue *)fp->f_data;
	fp->f_data = nullptr;
	mutex_enter(&mq->mq_mtx);
	// Decided under the mutex, so close and unlink agree on who frees: unlink sets MQ_UNLINK if
	// references remain, and the close that brings the count to zero then sees it.
	bool destroy = --mq->mq_refcnt == 0 && (mq->mq_attrib.mq_flags & MQ_UNLINK) != 0;
	mutex_exit(&mq->mq_mtx);
	// Runs after the mutex is released, because mqueue_destroy destroys that mutex.
	if (destroy)
		mqueue_destroy(mq);
	// Every open counted one; the closer uncounts it.
	struct proc *p = curproc;
	if (p->p_mqueue_cnt > 0)
		atomic_dec_uint(&p->p_mqueue_cnt);
	return 0;
}

// No signal may reach a recycled pid: an exiting process drops its
// registrations.
void
mqueue_exit(struct proc *p, void *)
{
	mutex_enter(&mqlist_lock);
	struct mqueue *mq;
	LIST_FOREACH(mq, &mqueue_head, mq_list) {
		mutex_enter(&mq->mq_mtx);
		if (mq->mq_notify_proc == p)
			mq->mq_notify_proc = nullptr;
		mutex_exit(&mq->mq_mtx);
	}
	mutex_exit(&mqlist_lock);
}

} // namespace

// Common path of plain and timed send; a null ts waits without limit. The message is allocated and
// copied in before the queue is locked, so neither a sleeping allocation nor a user page fault
// happens under mq_mtx.
int
mq_send1(int mqdes, const char *msg_ptr, size_t msg_len, u_int msg_prio, struct timespec *ts)
{
	if (msg_prio >= mq_prio_max)
		return EINVAL;
	size_t size = MQ_MSG_OVERHEAD + msg_len;
	// The overhead counts toward the limit: with the default of 16384, a 16365-byte payload comes
	// to 16385 and is refused.
	if (size > mq_max_msgsize)
		return EMSGSIZE;
	struct mq_msg *msg = size > 1024 ? (struct mq_msg *)kmem_alloc(size + MQ_MSG_EXTRA, KM_SLEEP)
	    : (struct mq_msg *)pool_cache_get(mqmsg_cache, PR_WAITOK);
	int error = copyin(msg_ptr, msg->msg_ptr, msg_len);
	if (error != 0) {
		// The size is passed in, as msg_len has not been stored yet.
		mqueue_freemsg(msg, size);
		return error;
	}
	msg->msg_len = (uint32_t)msg_len;
	msg->msg_prio = msg_prio;

	struct mqueue *mq;
	if ((error = mqueue_get(mqdes, FWRITE, &mq)) != 0) {
		mqueue_freemsg(msg, size);
		return error;
	}
	ksiginfo_t ksi;
	struct proc *notify = nullptr;
	getnanotime(&mq->mq_mtime);
	// The queue's own limit applies to the payload alone, and empty messages are refused.
	if (msg_len == 0 || msg_len > (size_t)mq->mq_attrib.mq_msgsize) {
		error = EMSGSIZE;
		goto err;
	}
	// Rechecked after each wakeup, since another sender may have taken the free slot first.
	while (mq->mq_attrib.mq_curmsgs >= mq->mq_attrib.mq_maxmsg) {
		int t = 0;
		if (mq->mq_attrib.mq_flags & O_NONBLOCK) {
			error = EAGAIN;
			goto err;
		}
		// The deadline is absolute, so the remaining ticks are worked out anew on each pass.
		// Without a deadline t stays 0, which cv_timedwait_sig takes as no timeout.
		if (ts != nullptr && (error = abstimeout2timo(ts, &t)) != 0)
			goto err;
		error = cv_timedwait_sig(&mq->mq_recv_cv, &mq->mq_mtx, t);
		if (error == EWOULDBLOCK) {
			error = ETIMEDOUT;
			goto err;
		}
		if (error != 0)
			goto err;
		// Unlinking wakes all sleepers; they give up here rather than wait on a queue that has
		// lost its name.
		if (mq->mq_attrib.mq_flags & MQ_UNLINK) {
			error = EINTR;
			goto err;
		}
	}
	if (msg_prio < (u_int)MQ_PQSIZE) {
		// Higher priorities get lower indexes: 31 maps to list 1 and bit 0, and 0 maps to list 32
		// and bit 31. The lowest set bit therefore marks the most urgent list.
		u_int idx = MQ_PQSIZE - msg_prio;
		TAILQ_INSERT_TAIL(&mq->mq_head[idx], msg, msg_queue);
		mq->mq_bitmap |= 1u << (idx - 1);
	} else {
		struct mq_msg *m;
		// Stops at the first message of strictly lower priority, so equal priorities stay in
		// arrival order. With 40, 35 queued, a new 40 goes between them.
		TAILQ_FOREACH(m, &mq->mq_head[MQ_PQRESQ], msg_queue)
			if (m->msg_prio < msg_prio)
				break;
		if (m != nullptr)
			TAILQ_INSERT_BEFORE(m, msg, msg_queue);
		else
			TAILQ_INSERT_TAIL(&mq->mq_head[MQ_PQRESQ], msg, msg_queue);
	}
	// Tested before the count is raised, so it fires only when the queue goes from empty to one
	// message. A sleeping receiver will take the message itself, so no signal is sent then.
	if (mq->mq_attrib.mq_curmsgs == 0 && mq->mq_notify_proc != nullptr &&
	    (mq->mq_attrib.mq_flags & MQ_RECEIVE) == 0 && mq->mq_sig_notify.sigev_notify == 1) {
		KSI_INIT(&ksi);
		ksi.ksi_signo = mq->mq_sig_notify.sigev_signo;
		ksi.ksi_code = SI_MESGQ;
		ksi.ksi_value = mq->mq_sig_notify.sigev_value.sival_int;
		notify = mq->mq_notify_proc;
		// The registration is good for one signal; the process must call sys_mq_notify again for
		// another.
		mq->mq_notify_proc = nullptr;
	}
	mq->mq_attrib.mq_curmsgs++;
	cv_signal(&mq->mq_send_cv);
	selnotify(&mq->mq_rsel, POLLIN | POLLRDNORM, 0);
	mqueue_release(mq, mqdes);
	// The signal is sent only after the queue is released, so proc_lock is not taken with mq_mtx
	// held.
	if (notify != nullptr) {
		mutex_enter(proc_lock);
		kpsignal(notify, &ksi, nullptr);
		mutex_exit(proc_lock);
	}
	return 0;
// Reached with the queue locked and the message not yet on any list, so both are given back here.
err:
	mqueue_release(mq, mqdes);
	mqueue_freemsg(msg, size);
	return error;
}

// Common path of plain and timed receive. The message is unlinked under the mutex but copied out
// after release, when this thread alone can reach it.
int
mq_recv1(int mqdes, char *msg_ptr, size_t msg_len, uint32_t *msg_prio, struct timespec *ts,
    ssize_t *mlen)
{
	struct mqueue *mq;
	int error = mqueue_get(mqdes, FREAD, &mq);
	if (error != 0)
		return error;
	getnanotime(&mq->mq_atime);
	// The buffer must hold the largest message the queue allows, not just the next one, so the
	// later copyout of msg_len bytes always fits.
	if (msg_len < (size_t)mq->mq_attrib.mq_msgsize) {
		mqueue_release(mq, mqdes);
		return EMSGSIZE;
	}
	while (mq->mq_attrib.mq_curmsgs == 0) {
		int t = 0;
		if (mq->mq_attrib.mq_flags & O_NONBLOCK) {
			mqueue_release(mq, mqdes);
			return EAGAIN;
		}
		if (ts != nullptr && (error = abstimeout2timo(ts, &t)) != 0) {
			mqueue_release(mq, mqdes);
			return error;
		}
		// Set only around the sleep, during which mq_mtx is released; a sender that gets the lock
		// meanwhile sees it and leaves the notify registration alone.
		mq->mq_attrib.mq_flags |= MQ_RECEIVE;
		error = cv_timedwait_sig(&mq->mq_send_cv, &mq->mq_mtx, t);
		mq->mq_attrib.mq_flags &= ~MQ_RECEIVE;
		if (error != 0 || (mq->mq_attrib.mq_flags & MQ_UNLINK)) {
			mqueue_release(mq, mqdes);
			// Anything but a timeout, including a wakeup by unlink with no error, is reported as
			// EINTR.
			return error == EWOULDBLOCK ? ETIMEDOUT : EINTR;
		}
	}
	// The reserved list goes first, as its priorities are all above those with a bitmap bit.
	struct mq_msg *msg = TAILQ_FIRST(&mq->mq_head[MQ_PQRESQ]);
	if (msg != nullptr) {
		TAILQ_REMOVE(&mq->mq_head[MQ_PQRESQ], msg, msg_queue);
	} else {
		// ffs counts from 1, so its result is the list index itself: bitmap 0x6 gives 2, which is
		// priority 30. It cannot be 0 here, because mq_curmsgs is nonzero and the reserved list is
		// empty.
		u_int idx = (u_int)__builtin_ffs((int)mq->mq_bitmap);
		msg = TAILQ_FIRST(&mq->mq_head[idx]);
		TAILQ_REMOVE(&mq->mq_head[idx], msg, msg_queue);
		// The bit must go with the last message, or a later receive would pick an empty list.
		if (TAILQ_EMPTY(&mq->mq_head[idx]))
			mq->mq_bitmap &= ~(1u << (idx - 1));
	}
	mq->mq_attrib.mq_curmsgs--;
	cv_signal(&mq->mq_recv_cv);
	selnotify(&mq->mq_wsel, POLLOUT, 0);
	mqueue_release(mq, mqdes);
	*mlen = msg->msg_len;
	// The message has already left the queue, so a copyout error does not put it back.
	error = copyout(msg->msg_ptr, msg_ptr, msg->msg_len);
	if (error == 0 && msg_prio != nullptr)
		error = copyout(&msg->msg_prio, msg_prio, sizeof(uint32_t));
	mqueue_freemsg(msg, msg_size(msg));
	return error;
}

// Prepares the descriptor, and with O_CREAT a complete new queue, before taking mqlist_lock, so
// the sleeping allocations and user copies stay outside it. The lookup then decides between
// joining an existing queue and listing the new one.
int
sys_mq_open(struct lwp *l, const struct sys_mq_open_args *uap, register_t *retval)
{
	struct proc *p = l->l_proc;
	char *name = (char *)kmem_alloc(MQ_NAMELEN, KM_SLEEP);
	int oflag = uap->oflag;
	// The limit of 255 includes the terminator, so a name can have 254 characters.
	int error = copyinstr(syscallarg_uptr(uap->name), name, MQ_NAMELEN - 1, nullptr);
	if (error != 0) {
		kmem_free(name, MQ_NAMELEN);
		return error;
	}
	name[MQ_NAMELEN - 1] = '\0';
	struct file *fp;
	int mqd;
	if ((error = fd_allocfile(&fp, &mqd)) != 0) {
		kmem_free(name, MQ_NAMELEN);
		return error;
	}
	fp->f_type = DTYPE_MQUEUE;
	// Adding one turns the access mode into flag bits: O_RDONLY 0 becomes 1, FREAD; O_WRONLY 1
	// becomes 2, FWRITE; O_RDWR 2 becomes 3, both.
	fp->f_flag = ((oflag & O_ACCMODE) + 1) & (FREAD | FWRITE);
	fp->f_ops = &mqops;

	struct mqueue *mq_new = nullptr, *mq;
	if (p->p_mqueue_cnt >= mq_open_max) {
		error = EMFILE;
		goto fail;
	}
	if (oflag & O_CREAT) {
		struct mq_attr attr;
		if (name[0] == '\0') {
			error = EINVAL;
			goto fail;
		}
		if (uap->attr != 0) {
			if ((error = copyin(syscallarg_uptr(uap->attr), &attr, sizeof(attr))) != 0)
				goto fail;
			if (attr.mq_maxmsg <= 0 || (u_int)attr.mq_maxmsg > mq_max_maxmsg ||
			    attr.mq_msgsize <= 0 || (u_int)attr.mq_msgsize > mq_max_msgsize) {
				error = EINVAL;
				goto fail;
			}
			// The caller's count is discarded, since a new queue has no messages whatever the user
			// structure says.
			attr.mq_curmsgs = 0;
		} else {
			memset(&attr, 0, sizeof(attr));
			attr.mq_maxmsg = (int32_t)mq_def_maxmsg;
			attr.mq_msgsize = (int32_t)MQ_DEF_MSGSIZE;
		}
		mq_new = (struct mqueue *)kmem_zalloc(sizeof(*mq_new), KM_SLEEP);
		// Counted from allocation, not from listing, to pair with the decrement in mqueue_destroy.
		atomic_inc_uint(&mq_count);
		mutex_init(&mq_new->mq_mtx, MUTEX_DEFAULT, IPL_NONE);
		cv_init(&mq_new->mq_send_cv, "mqsendcv");
		cv_init(&mq_new->mq_recv_cv, "mqrecvcv");
		for (int i = 0; i <= MQ_PQSIZE; i++)
			TAILQ_INIT(&mq_new->mq_head[i]);
		selinit(&mq_new->mq_rsel);
		selinit(&mq_new->mq_wsel);
		mq_new->mq_attrib = attr;
		// Replaces any flags from the user's attributes. The mask has neither the MQ_UNLINK nor
		// the MQ_RECEIVE bit, so these cannot be set from outside.
		mq_new->mq_attrib.mq_flags = oflag & 0x016f8fff;
		mq_new->mq_refcnt = 1;
		mq_new->mq_mode = ((mode_t)uap->mode & ~proc_cwdi(p)->cwdi_cmask) & 0xdff;
		mq_new->mq_euid = kauth_cred_geteuid(l->l_cred);
		mq_new->mq_egid = kauth_cred_getegid(l->l_cred);
		// The queue now owns the buffer; clearing name keeps the exit paths from freeing it a
		// second time.
		mq_new->mq_name = name;
		name = nullptr;
	}
	// Held from lookup to insertion, so two concurrent creators cannot both list the same name.
	mutex_enter(&mqlist_lock);
	mq = mqueue_lookup(mq_new != nullptr ? mq_new->mq_name : name);
	if (mq != nullptr) {
		if ((oflag & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
			mutex_exit(&mq->mq_mtx);
			mutex_exit(&mqlist_lock);
			error = EEXIST;
			goto fail;
		}
		mode_t acc = 0;
		if (fp->f_flag & FREAD)
			acc |= VREAD;
		if (fp->f_flag & FWRITE)
			acc |= VWRITE;
		if (genfs_can_access(VNON, mq->mq_mode, mq->mq_euid, mq->mq_egid, acc,
		    l->l_cred) != 0) {
			mutex_exit(&mq->mq_mtx);
			mutex_exit(&mqlist_lock);
			error = EACCES;
			goto fail;
		}
		// Raised while the queue is still locked, so an unlink that follows sees the reference and
		// leaves the freeing to close.
		mq->mq_refcnt++;
		mutex_exit(&mq->mq_mtx);
	} else {
		if (mq_new == nullptr) {
			mutex_exit(&mqlist_lock);
			error = ENOENT;
			goto fail;
		}
		mq = mq_new;
		mq_new = nullptr;
		getnanotime(&mq->mq_btime);
		mq->mq_atime = mq->mq_mtime = mq->mq_btime;
		LIST_INSERT_HEAD(&mqueue_head, mq, mq_list);
	}
	mutex_exit(&mqlist_lock);
	// Every queue descriptor counts, created or opened; its close uncounts.
	atomic_inc_uint(&p->p_mqueue_cnt);
	// Set before fd_affix, which makes the descriptor usable by other threads of the process.
	fp->f_data = mq;
	fd_affix(p, fp, (unsigned)mqd);
	*retval = mqd;
	if (name != nullptr)
		kmem_free(name, MQ_NAMELEN);
	return 0;
// Arrived at with no queue lock held. The reserved descriptor is undone, and an unlisted new queue
// goes together with the name it owns.
fail:
	fd_abort(p, fp, (unsigned)mqd);
	if (mq_new != nullptr)
		mqueue_destroy(mq_new);
	if (name != nullptr)
		kmem_free(name, MQ_NAMELEN);
	return error;
}

// Goes through the general close, which ends in mq_close_fop when the last reference to the file
// is dropped.
int
sys_mq_close(struct lwp *l, const struct sys_mq_close_args *uap, register_t *retval)
{
	struct sys_close_args ca = {uap->mqdes};
	return sys_close(l, &ca, retval);
}

// Takes the name away at once; the queue itself lasts until its last file closes. Allowed for the
// queue's owner or the superuser.
int
sys_mq_unlink(struct lwp *l, const struct sys_mq_unlink_args *uap, register_t *)
{
	char *name = (char *)kmem_alloc(MQ_NAMELEN, KM_SLEEP);
	int error = copyinstr(syscallarg_uptr(uap->name), name, MQ_NAMELEN - 1, nullptr);
	if (error != 0) {
		kmem_free(name, MQ_NAMELEN);
		return error;
	}
	name[MQ_NAMELEN - 1] = '\0';
	mutex_enter(&mqlist_lock);
	struct mqueue *mq = mqueue_lookup(name);
	kmem_free(name, MQ_NAMELEN);
	if (mq == nullptr) {
		mutex_exit(&mqlist_lock);
		return ENOENT;
	}
	if (kauth_cred_geteuid(l->l_cred) != mq->mq_euid &&
	    kauth_authorize_generic(l->l_cred, KAUTH_GENERIC_ISSUSER, nullptr) != 0) {
		mutex_exit(&mq->mq_mtx);
		mutex_exit(&mqlist_lock);
		return EACCES;
	}
	LIST_REMOVE(mq, mq_list);
	// With no open file nobody else can reach the queue after removal from the list, so it is
	// freed here; otherwise MQ_UNLINK hands that to the last close.
	bool destroy = mq->mq_refcnt == 0;
	if (!destroy)
		mq->mq_attrib.mq_flags |= MQ_UNLINK;
	// All sleepers on both sides must wake, not just one, as each has to see MQ_UNLINK and return.
	cv_broadcast(&mq->mq_send_cv);
	cv_broadcast(&mq->mq_recv_cv);
	selnotify(&mq->mq_rsel, POLLHUP, 0);
	selnotify(&mq->mq_wsel, POLLHUP, 0);
	mutex_exit(&mq->mq_mtx);
	mutex_exit(&mqlist_lock);
	if (destroy)
		mqueue_destroy(mq);
	return 0;
}

int
sys_mq_getattr(struct lwp *, const struct sys_mq_getattr_args *uap, register_t *)
{
	struct mqueue *mq;
	int error = mqueue_get(uap->mqdes, 0, &mq);
	if (error != 0)
		return error;
	// A snapshot is taken under the lock, so the copyout can fault without holding it.
	struct mq_attr attr = mq->mq_attrib;
	mqueue_release(mq, uap->mqdes);
	return copyout(&attr, syscallarg_uptr(uap->mqstat), sizeof(attr));
}

int
sys_mq_setattr(struct lwp *, const struct sys_mq_setattr_args *uap, register_t *)
{
	struct mq_attr attr, old;
	int error = copyin(syscallarg_uptr(uap->mqstat), &attr, sizeof(attr));
	if (error != 0)
		return error;
	struct mqueue *mq;
	if ((error = mqueue_get(uap->mqdes, 0, &mq)) != 0)
		return error;
	old = mq->mq_attrib;
	// Only O_NONBLOCK can be changed; the other fields are ignored. The flag belongs to the queue,
	// so it takes effect for all descriptors open on it.
	if (attr.mq_flags & O_NONBLOCK)
		mq->mq_attrib.mq_flags |= O_NONBLOCK;
	else
		mq->mq_attrib.mq_flags &= ~O_NONBLOCK;
	mqueue_release(mq, uap->mqdes);
	if (uap->omqstat != 0)
		error = copyout(&old, syscallarg_uptr(uap->omqstat), sizeof(old));
	return error;
}

// A non-null argument registers the calling process, a null one clears the registration. Just one
// process can be registered at a time, and another attempt gets EBUSY.
int
sys_mq_notify(struct lwp *l, const struct sys_mq_notify_args *uap, register_t *)
{
	struct sigevent sig;
	int error;
	if (uap->notification != 0) {
		if ((error = copyin(syscallarg_uptr(uap->notification), &sig, sizeof(sig))) != 0)
			return error;
		// The signal number is checked here because mq_send1 later uses it as stored.
		if (sig.sigev_notify == 1 && (sig.sigev_signo <= 0 || sig.sigev_signo >= 64))
			return EINVAL;
	}
	struct mqueue *mq;
	if ((error = mqueue_get(uap->mqdes, 0, &mq)) != 0)
		return error;
	if (uap->notification != 0) {
		if (mq->mq_notify_proc == nullptr) {
			mq->mq_sig_notify = sig;
			mq->mq_notify_proc = l->l_proc;
		} else {
			error = EBUSY;
		}
	} else {
		mq->mq_notify_proc = nullptr;
	}
	mqueue_release(mq, uap->mqdes);
	return error;
}

int
sys_mq_send(struct lwp *, const struct sys_mq_send_args *uap, register_t *)
{
	return mq_send1(uap->mqdes, (const char *)syscallarg_uptr(uap->msg_ptr), uap->msg_len,
	    uap->msg_prio, nullptr);
}

// The length goes back through retval only on success.
int
sys_mq_receive(struct lwp *, const struct sys_mq_receive_args *uap, register_t *retval)
{
	ssize_t mlen = 0;
	int error = mq_recv1(uap->mqdes, (char *)syscallarg_uptr(uap->msg_ptr), uap->msg_len,
	    (uint32_t *)syscallarg_uptr(uap->msg_prio), nullptr, &mlen);
	if (error == 0)
		*retval = (register_t)mlen;
	return error;
}

int
sys___mq_timedsend50(struct lwp *, const struct sys___mq_timedsend50_args *uap, register_t *)
{
	// tsp stays null without a user timeout, which makes the call wait like plain sys_mq_send.
	struct timespec ts, *tsp = nullptr;
	if (uap->abs_timeout != 0) {
		int error = copyin(syscallarg_uptr(uap->abs_timeout), &ts, sizeof(ts));
		if (error != 0)
			return error;
		tsp = &ts;
	}
	return mq_send1(uap->mqdes, (const char *)syscallarg_uptr(uap->msg_ptr), uap->msg_len,
	    uap->msg_prio, tsp);
}

int
sys___mq_timedreceive50(struct lwp *, const struct sys___mq_timedreceive50_args *uap,
    register_t *retval)
{
	struct timespec ts, *tsp = nullptr;
	if (uap->abs_timeout != 0) {
		int error = copyin(syscallarg_uptr(uap->abs_timeout), &ts, sizeof(ts));
		if (error != 0)
			return error;
		tsp = &ts;
	}
	ssize_t mlen = 0;
	int error = mq_recv1(uap->mqdes, (char *)syscallarg_uptr(uap->msg_ptr), uap->msg_len,
	    (uint32_t *)syscallarg_uptr(uap->msg_prio), tsp, &mlen);
	if (error == 0)
		*retval = (register_t)mlen;
	return error;
}

// Takes neither mqlist_lock nor a queue mutex, so the caller must see to it that the list does not
// change during the walk.
void
mqueue_print_list(void (*pr)(const char *, ...))
{
	pr("Global list of the message queues:\n");
	pr("%20s %10s %8s %8s %3s %4s %4s %4s\n", "Name", "Ptr", "Mode", "Flags", "Ref", "MaxMsg",
	    "MsgSze", "CurMsg");
	struct mqueue *mq;
	LIST_FOREACH(mq, &mqueue_head, mq_list)
		pr("%20s %10p %8x %8x %3u %6lu %6lu %6lu\n", mq->mq_name, mq, mq->mq_mode,
		    mq->mq_attrib.mq_flags, mq->mq_refcnt, (u_long)mq->mq_attrib.mq_maxmsg,
		    (u_long)mq->mq_attrib.mq_msgsize, (u_long)mq->mq_attrib.mq_curmsgs);
}

namespace {

#define MQ_CALL(n, f) {n, 0, (int (*)(struct lwp *, const void *, register_t *))(void *)f}
// Call numbers and handlers, ended by the entry with a null handler. Load and unload both use this
// table.
const struct syscall_package mqueue_syscalls[] = {
	MQ_CALL(257, sys_mq_open),
	MQ_CALL(258, sys_mq_close),
	MQ_CALL(259, sys_mq_unlink),
	MQ_CALL(260, sys_mq_getattr),
	MQ_CALL(261, sys_mq_setattr),
	MQ_CALL(262, sys_mq_notify),
	MQ_CALL(263, sys_mq_send),
	MQ_CALL(264, sys_mq_receive),
	MQ_CALL(432, sys___mq_timedsend50),
	MQ_CALL(433, sys___mq_timedreceive50),
	{0, 0, nullptr},
};

int mqueue_sysfini(bool);

// Records the nodes in mqsysctl_log, from which sysctl_teardown removes them. Only a missing
// parent node counts as failure.
int
mqueue_sysctl_init(void)
{
	const struct sysctlnode *node = nullptr;
	sysctl_createv(&mqsysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE,
	    CTLTYPE_INT, "posix_msg", nullptr, nullptr, 200112, nullptr, 0, CTL_KERN, CTL_CREATE,
	    CTL_EOL);
	sysctl_createv(&mqsysctl_log, 0, nullptr, &node, CTLFLAG_PERMANENT, CTLTYPE_NODE, "mqueue",
	    nullptr, nullptr, 0, nullptr, 0, CTL_KERN, CTL_CREATE, CTL_EOL);
	if (node == nullptr)
		return ENXIO;
	struct {
		const char *name;
		u_int *var;
	} nodes[] = {{"mq_open_max", &mq_open_max}, {"mq_prio_max", &mq_prio_max},
	    {"mq_max_msgsize", &mq_max_msgsize}, {"mq_def_maxmsg", &mq_def_maxmsg},
	    {"mq_max_maxmsg", &mq_max_maxmsg}};
	for (auto &n : nodes)
		sysctl_createv(&mqsysctl_log, 0, &node, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
		    CTLTYPE_INT, n.name, nullptr, nullptr, 0, n.var, sizeof(int), CTL_CREATE, CTL_EOL);
	return 0;
}

// The cache, lock and list must be ready before syscall_establish, since calls may arrive from
// then on. A failing step is undone through mqueue_sysfini(false).
int
mqueue_sysinit(void)
{
	mqmsg_cache = pool_cache_init(1024 + MQ_MSG_EXTRA, 64, 0, 0, "mqmsgpl", nullptr, IPL_NONE, nullptr,
	    nullptr, nullptr);
	mutex_init(&mqlist_lock, MUTEX_DEFAULT, IPL_NONE);
	LIST_INIT(&mqueue_head);
	int error = mqueue_sysctl_init();
	if (error != 0) {
		(void)mqueue_sysfini(false);
		return error;
	}
	error = syscall_establish(nullptr, mqueue_syscalls);
	if (error != 0) {
		(void)mqueue_sysfini(false);
		return error;
	}
	mq_exithook = exithook_establish(mqueue_exit, nullptr);
	return 0;
}

int
mqueue_sysfini(bool interface)
{
	// True for a module unload, when the calls are registered. A failed init passes false, as
	// neither calls nor exit hook are in place then.
	if (interface) {
		int error = syscall_disestablish(nullptr, mqueue_syscalls);
		if (error != 0)
			return error;
		// Checked after the calls are withdrawn, so no new queue can appear behind the test. If
		// queues remain, the calls are put back and the module stays.
		if (mq_count != 0) {
			(void)syscall_establish(nullptr, mqueue_syscalls);
			return EBUSY;
		}
		if (mq_exithook != nullptr)
			exithook_disestablish(mq_exithook);
		mq_exithook = nullptr;
	}
	sysctl_teardown(&mqsysctl_log);
	mutex_destroy(&mqlist_lock);
	pool_cache_destroy(mqmsg_cache);
	return 0;
}

} // namespace

int
mqueue_modcmd(int cmd, void *)
{
	switch (cmd) {
	case MODULE_CMD_INIT:
		return mqueue_sysinit();
	case MODULE_CMD_FINI:
		return mqueue_sysfini(true);
	}
	return ENOTTY;
}
MODULE(MODULE_CLASS_MISC, mqueue, nullptr);

// Its system calls' records.
SYSCALL_RECORD(SYS_mq_open, sys_mq_open, const struct sys_mq_open_args *);
SYSCALL_RECORD(SYS_mq_close, sys_mq_close, const struct sys_mq_close_args *);
SYSCALL_RECORD(SYS_mq_unlink, sys_mq_unlink, const struct sys_mq_unlink_args *);
SYSCALL_RECORD(SYS_mq_getattr, sys_mq_getattr, const struct sys_mq_getattr_args *);
SYSCALL_RECORD(SYS_mq_setattr, sys_mq_setattr, const struct sys_mq_setattr_args *);
SYSCALL_RECORD(SYS_mq_notify, sys_mq_notify, const struct sys_mq_notify_args *);
SYSCALL_RECORD(SYS_mq_send, sys_mq_send, const struct sys_mq_send_args *);
SYSCALL_RECORD(SYS_mq_receive, sys_mq_receive, const struct sys_mq_receive_args *);
SYSCALL_RECORD(SYS___mq_timedsend50, sys___mq_timedsend50, const struct sys___mq_timedsend50_args *);
SYSCALL_RECORD(SYS___mq_timedreceive50, sys___mq_timedreceive50, const struct sys___mq_timedreceive50_args *);
