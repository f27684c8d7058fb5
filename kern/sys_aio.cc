// Asynchronous I/O for programs (the module "posix_aio"): each process that
// uses it gets one worker LWP that performs its jobs one at a time, in
// submission order, and writes the results back into the program's blocks.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/fcntl.h"
#include "sys/buf.h"
#include "sys/pool.h"
#include "sys/kmem.h"
#include "sys/hook.h"
#include "sys/module.h"
#include "sys/queue.h"
#include "sys/sched.h"
#include "sys/signalvar.h"
#include "sys/sysctl.h"
#include "sys/syscallargs.h"
#include "sys/syscallvar.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "uvm/uvm_extern.h"
#include "sys/aio.h"

// Runs a program's reads, writes and syncs in the background on one worker LWP per process,
// created on first use. aio_enqueue_job copies the program's block in, marks it in progress and
// queues a job; aio_worker takes it off, performs it through aio_process, copies the result back,
// then wakes waiters and sends signals. The status calls read the program's block itself, while
// cancel and suspend also consult the queue and curjob under aio_mtx. Jobs submitted as a list
// share a counted lio_req, through which the end of the whole list is noticed.
struct aio_job {
	// One operation bit; AIO_LIO is turned into AIO_READ or AIO_WRITE before the job is queued.
	int aio_op;
	struct aiocb aiocbp;      // the kernel's copy of the block
	uint32_t aiocb_uptr;      // the program's address of it: the job's identity
	TAILQ_ENTRY(aio_job) list;
	// Null for a job submitted alone.
	struct lio_req *lio;
};

// Shared by the jobs of one sys_lio_listio call. refcnt counts its unfinished jobs plus one for
// the submitter and, once shared, changes under aio_mtx. Whoever brings it to zero sends sig and
// returns the structure to its pool.
struct lio_req {
	u_int refcnt;
	struct sigevent sig;
};

struct aioproc {
	kmutex_t aio_mtx;
	kcondvar_t aio_worker_cv;
	kcondvar_t done_cv;
	// The job the worker is performing, null between jobs. It is no longer on jobs_queue, so a
	// search for a job has to look at both.
	struct aio_job *curjob;
	// Queued jobs plus those aio_enqueue_job has reserved a slot for; curjob is not counted.
	u_int jobs_count;
	TAILQ_HEAD(, aio_job) jobs_queue;
	struct lwp *aio_worker;
};

namespace {

struct pool aio_job_pool, aio_lio_pool;
// The same count over all processes. It is changed atomically because aio_mtx covers a single
// process.
volatile u_int aio_jobs_count;
u_int aio_max = AIO_MAX;
} // namespace

// Limits both the jobs_count of a process and the length of a list passed to sys_lio_listio or
// sys___aio_suspend50.
u_int aio_listio_max = AIO_LISTIO_MAX;

namespace {
void *aio_ehook;
void *aio_xhook; // exec: the old image's worker is gone, so is its record
struct sysctllog *aio_sysctl;

void aio_worker(void *);
void aio_exit(struct proc *, void *);

// Signal number 0 passes, since aio_sendsig takes it as no signal; NSIG itself is refused.
int
aio_sigev_ok(const struct sigevent *se)
{
	if (se->sigev_signo < 0 || se->sigev_signo >= NSIG)
		return EINVAL;
	if (se->sigev_notify < SIGEV_NONE || se->sigev_notify > SIGEV_SA)
		return EINVAL;
	return 0;
}

void
aio_sendsig(struct proc *p, const struct sigevent *se)
{
	if (se->sigev_signo == 0 || se->sigev_notify == SIGEV_NONE)
		return;
	ksiginfo_t ksi;
	KSI_INIT(&ksi);
	ksi.ksi_signo = se->sigev_signo;
	ksi.ksi_code = SI_ASYNCIO;
	ksi.ksi_value = se->sigev_value.sival_int;
	mutex_enter(proc_lock);
	kpsignal(p, &ksi, nullptr);
	mutex_exit(proc_lock);
}

// Returning 0 means that p_aio is set, not that this call's record was the one installed, so
// callers read p_aio again.
int
aio_procinit(struct proc *p)
{
	struct lwp *l = curlwp;
	struct aioproc *aio = (struct aioproc *)kmem_zalloc(sizeof(*aio), KM_SLEEP);
	if (aio == nullptr)
		return EAGAIN;
	mutex_init(&aio->aio_mtx, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&aio->aio_worker_cv, "aiowork");
	cv_init(&aio->done_cv, "aiodone");
	TAILQ_INIT(&aio->jobs_queue);
	const vaddr_t uaddr = uvm_uarea_alloc();
	if (uaddr == 0) {
		aio_exit(p, aio);
		return EAGAIN;
	}
	struct lwp *l2;
	int error = lwp_create(l, p, uaddr, 0, nullptr, 0, aio_worker, nullptr, &l2, l->l_class);
	if (error != 0) {
		uvm_uarea_free(uaddr);
		aio_exit(p, aio);
		return error;
	}
	// p_lock is held from the choice of the record until the new LWP is on a run queue. aio_worker
	// takes the same lock before it reads p_aio and so sees the settled outcome.
	mutex_enter(&p->p_lock);
	if (p->p_aio != nullptr) {
		// Another LWP won: the new worker finds no record and leaves.
		aio_exit(p, aio);
		aio = nullptr;
	} else {
		p->p_aio = aio;
		aio->aio_worker = l2;
		l2->l_pflag |= LP_WORKER;
	}
	// The LWP is made runnable even when its record was discarded, so that it can reach lwp_exit
	// by itself.
	lwp_lock(l2);
	struct schedstate_percpu *spc = &l2->l_cpu->ci_schedstate;
	mutex_spin_enter(spc->spc_mutex);
	l2->l_stat = LSRUN;
	l2->l_priority = MAXPRI_USER;
	lwp_unlock_to(l2, spc->spc_mutex);
	sched_enqueue(l2, false);
	mutex_spin_exit(spc->spc_mutex);
	mutex_exit(&p->p_lock);
	return 0;
}

// Runs without aio_mtx and leaves the outcome in the kernel's copy of the block. A failure is
// reported there and does not stop the worker.
void
aio_process(struct aio_job *a_job)
{
	struct proc *p = curlwp->l_proc;
	struct aiocb *aiocbp = &a_job->aiocbp;
	const int fd = aiocbp->aio_fildes;
	int error = 0;

	if ((a_job->aio_op & (AIO_READ | AIO_WRITE)) != 0) {
		if (aiocbp->aio_nbytes > AIO_NBYTES_MAX) {
			error = EINVAL;
			goto done;
		}
		// The descriptor is looked up when the job runs, not when it is submitted: if it has been
		// closed meanwhile, the job ends with EBADF.
		struct file *fp = fd_getfile((unsigned)fd);
		if (fp == nullptr) {
			error = EBADF;
			goto done;
		}
		const bool rd = (a_job->aio_op & AIO_READ) != 0;
		if ((fp->f_flag & (rd ? FREAD : FWRITE)) == 0) {
			fd_putfile((unsigned)fd);
			error = EBADF;
			goto done;
		}
		struct iovec aiov;
		aiov.iov_base = syscallarg_uptr(aiocbp->aio_buf);
		aiov.iov_len = aiocbp->aio_nbytes;
		struct uio auio;
		auio.uio_iov = &aiov;
		auio.uio_iovcnt = 1;
		auio.uio_resid = (int)aiocbp->aio_nbytes;
		auio.uio_rw = rd ? UIO_READ : UIO_WRITE;
		auio.uio_vmspace = p->p_vmspace;
		auio.uio_offset = 0;
		// The transfer advances this local copy, so the file's own offset stays where the program
		// left it.
		off_t off = aiocbp->aio_offset;
		if (rd)
			error = (*fp->f_ops->fo_read)(fp, &off, &auio, fp->f_cred, FOF_UPDATE_OFFSET);
		else
			error = (*fp->f_ops->fo_write)(fp, &off, &auio, fp->f_cred, FOF_UPDATE_OFFSET);
		fd_putfile((unsigned)fd);
		// Turns the size asked for into the amount moved: 4096 bytes with a uio_resid of 1096
		// leaves 3000, which becomes _retval.
		aiocbp->aio_nbytes -= (uint32_t)auio.uio_resid;
		aiocbp->_retval = error != 0 ? -1 : (int32_t)aiocbp->aio_nbytes;
	} else if ((a_job->aio_op & (AIO_SYNC | AIO_DSYNC)) != 0) {
		struct file *fp;
		if ((error = fd_getvnode((unsigned)fd, &fp)) != 0)
			goto done;
		if ((fp->f_flag & FWRITE) == 0) {
			fd_putfile((unsigned)fd);
			error = EBADF;
			goto done;
		}
		struct vnode *vp = (struct vnode *)fp->f_data;
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		if ((a_job->aio_op & AIO_DSYNC) != 0)
			error = VOP_FSYNC(vp, fp->f_cred, FSYNC_WAIT | FSYNC_DATAONLY, 0, 0);
		else
			error = VOP_FSYNC(vp, fp->f_cred, FSYNC_WAIT, 0, 0);
		VOP_UNLOCK(vp);
		fd_putfile((unsigned)fd);
		aiocbp->_retval = error != 0 ? -1 : 0;
	} else {
		panic("aio_process: invalid operation code\n");
	}
// The early exits arrive here without having set _retval, hence the -1 for any error.
done:
	if (error != 0)
		aiocbp->_retval = -1;
	aiocbp->_errno = error;
	aiocbp->_state = JOB_DONE;
}

void
aio_worker(void *)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	sigset_t nss;
	// Blocks every signal that can be blocked, so that the program's signals are taken by its
	// other LWPs and not by the worker.
	sigfillset(&nss);
	sigminusset(&sigcantmask, &nss);
	mutex_enter(&p->p_lock);
	l->l_sigmask = nss;
	struct aioproc *aio = p->p_aio;
	const bool mine = aio != nullptr && aio->aio_worker == l;
	mutex_exit(&p->p_lock);
	if (!mine)
		lwp_exit(l);

	for (;;) {
		mutex_enter(&aio->aio_mtx);
		while (TAILQ_EMPTY(&aio->jobs_queue)) {
			// A failed wait means something is pending for this LWP, such as the exit of the
			// process. lwp_userret acts on it and may not return, so aio_mtx is released first.
			if (cv_wait_sig(&aio->aio_worker_cv, &aio->aio_mtx) != 0) {
				mutex_exit(&aio->aio_mtx);
				lwp_userret(l);
				mutex_enter(&aio->aio_mtx);
			}
		}
		// The job gives back its slot in both counts as it leaves the queue, so a running job does
		// not weigh on the limits.
		struct aio_job *a_job = TAILQ_FIRST(&aio->jobs_queue);
		TAILQ_REMOVE(&aio->jobs_queue, a_job, list);
		atomic_dec_uint(&aio_jobs_count);
		aio->jobs_count--;
		aio->curjob = a_job;
		mutex_exit(&aio->aio_mtx);

		aio_process(a_job);
		(void)copyout(&a_job->aiocbp, syscallarg_uptr(a_job->aiocb_uptr),
		    sizeof(struct aiocb));

		// curjob is cleared only after the copyout. aio_suspend1 reads the program's block once
		// the job is neither queued nor current; clearing earlier would let it find the old
		// JOB_WIP there.
		mutex_enter(&aio->aio_mtx);
		aio->curjob = nullptr;
		struct lio_req *lio = a_job->lio;
		// lio stays set only if this job held the last reference; otherwise another holder
		// finishes the list.
		if (lio != nullptr && --lio->refcnt != 0)
			lio = nullptr;
		cv_broadcast(&aio->done_cv);
		mutex_exit(&aio->aio_mtx);

		// Signals follow the copyout, so a handler already finds the result in the block.
		aio_sendsig(p, &a_job->aiocbp.aio_sigevent);
		if (lio != nullptr) {
			aio_sendsig(p, &lio->sig);
			pool_put(&aio_lio_pool, lio);
		}
		pool_put(&aio_job_pool, a_job);
	}
}

// Also discards a record that lost the race to be installed.
void
aio_exit(struct proc *p, void *cookie)
{
	// A null cookie means the installed record, as from the exit and exec hooks. With a cookie,
	// p_aio is left alone, since it may hold another LWP's record.
	struct aioproc *aio = cookie != nullptr ? (struct aioproc *)cookie : p->p_aio;
	if (aio == nullptr)
		return;
	if (cookie == nullptr)
		p->p_aio = nullptr;
	struct aio_job *a_job;
	// Jobs still queued are dropped without a result or a signal. The system-wide count outlives
	// the record, so each slot is given back; jobs_count goes with the record.
	while ((a_job = TAILQ_FIRST(&aio->jobs_queue)) != nullptr) {
		TAILQ_REMOVE(&aio->jobs_queue, a_job, list);
		atomic_dec_uint(&aio_jobs_count);
		pool_put(&aio_job_pool, a_job);
	}
	cv_destroy(&aio->done_cv);
	cv_destroy(&aio->aio_worker_cv);
	mutex_destroy(&aio->aio_mtx);
	kmem_free(aio, sizeof(*aio));
}

void
aio_exithook(struct proc *p, void *)
{
	aio_exit(p, nullptr);
}

// Call with aio_mtx held.
bool
aio_queued(struct aioproc *aio, uint32_t uptr)
{
	struct aio_job *j;
	TAILQ_FOREACH(j, &aio->jobs_queue, list)
		if (j->aiocb_uptr == uptr)
			return true;
	return false;
}

// A single submission passes a definite operation and a null lio; sys_lio_listio passes AIO_LIO
// and its request. 0 is returned for a queued job and also for LIO_NOP, which queues nothing.
int
aio_enqueue_job(int op, uint32_t uptr, struct lio_req *lio)
{
	struct proc *p = curlwp->l_proc;
	// An early refusal without a lock; the deciding check is the atomic one further down.
	if (aio_jobs_count + 1 > aio_max)
		return EAGAIN;
	struct aiocb aiocb_a;
	int error = copyin(syscallarg_uptr(uptr), &aiocb_a, sizeof(aiocb_a));
	if (error != 0)
		return error;
	if (aio_sigev_ok(&aiocb_a.aio_sigevent) != 0)
		return EINVAL;
	// Syncs use no buffer, so their aio_buf and aio_nbytes are not examined.
	if ((op & (AIO_SYNC | AIO_DSYNC)) == 0) {
		if (aiocb_a.aio_buf == 0 || aiocb_a.aio_nbytes > AIO_NBYTES_MAX)
			return EINVAL;
	}
	if (op == AIO_LIO) {
		switch (aiocb_a.aio_lio_opcode) {
		case LIO_WRITE:
			op = AIO_WRITE;
			break;
		case LIO_READ:
			op = AIO_READ;
			break;
		case LIO_NOP:
			return 0;
		default:
			return EINVAL;
		}
	}
	struct aioproc *aio = p->p_aio;
	if (aio != nullptr) {
		mutex_enter(&aio->aio_mtx);
		// Two jobs for one block would write their results to the same address, and the address
		// could no longer tell them apart.
		const bool dup = aio_queued(aio, uptr) ||
		    (aio->curjob != nullptr && aio->curjob->aiocb_uptr == uptr);
		mutex_exit(&aio->aio_mtx);
		if (dup)
			return EINVAL;
	}
	// sys_lio_listio sets up the record before it submits, so only a single submission can find
	// none here.
	if (lio == nullptr && aio == nullptr) {
		if (aio_procinit(p) != 0)
			return EAGAIN;
		aio = p->p_aio;
	}
	// The limits are checked before the block shows the job as queued, so a
	// refused job leaves the program's block as it was.
	struct aio_job *a_job = (struct aio_job *)pool_get(&aio_job_pool, PR_WAITOK);
	mutex_enter(&aio->aio_mtx);
	// Reserves first, then tests: with aio_max at 10 and 10 slots taken, the count becomes 11, the
	// job is refused and the slot returned. Two processes after the last slot thus cannot both get
	// it.
	if (atomic_inc_uint_nv(&aio_jobs_count) > aio_max ||
	    aio->jobs_count >= aio_listio_max) {
		atomic_dec_uint(&aio_jobs_count);
		mutex_exit(&aio->aio_mtx);
		pool_put(&aio_job_pool, a_job);
		return EAGAIN;
	}
	aio->jobs_count++;
	mutex_exit(&aio->aio_mtx);

	// Copied out before the job is queued: a queued job may finish at once, and a late JOB_WIP
	// would then overwrite its result. aio_mtx is not held meanwhile, since copyout may sleep on a
	// page fault.
	aiocb_a._state = JOB_WIP;
	aiocb_a._errno = EINPROGRESS;
	aiocb_a._retval = -1;
	error = copyout(&aiocb_a, syscallarg_uptr(uptr), sizeof(aiocb_a));
	mutex_enter(&aio->aio_mtx);
	if (error != 0) {
		aio->jobs_count--;
		atomic_dec_uint(&aio_jobs_count);
		mutex_exit(&aio->aio_mtx);
		pool_put(&aio_job_pool, a_job);
		return error;
	}
	a_job->aiocbp = aiocb_a;
	a_job->aiocb_uptr = uptr;
	a_job->aio_op = op;
	a_job->lio = lio;
	TAILQ_INSERT_TAIL(&aio->jobs_queue, a_job, list);
	// Counted under the same hold of the lock as the insertion, so the worker cannot drop the
	// reference before it exists.
	if (lio != nullptr)
		lio->refcnt++;
	cv_signal(&aio->aio_worker_cv);
	mutex_exit(&aio->aio_mtx);
	return 0;
}

} // namespace

int
sys_aio_read(struct lwp *, const struct sys_aio_read_args *uap, register_t *)
{
	return aio_enqueue_job(AIO_READ, uap->aiocbp, nullptr);
}

int
sys_aio_write(struct lwp *, const struct sys_aio_write_args *uap, register_t *)
{
	return aio_enqueue_job(AIO_WRITE, uap->aiocbp, nullptr);
}

int
sys_aio_fsync(struct lwp *, const struct sys_aio_fsync_args *uap, register_t *)
{
	if (uap->op == O_DSYNC)
		return aio_enqueue_job(AIO_DSYNC, uap->aiocbp, nullptr);
	if (uap->op == O_SYNC)
		return aio_enqueue_job(AIO_SYNC, uap->aiocbp, nullptr);
	return EINVAL;
}

// The job's error goes to *retval, while the return value tells whether the call itself worked.
// EINPROGRESS therefore arrives as the result of a successful call.
int
sys_aio_error(struct lwp *l, const struct sys_aio_error_args *uap, register_t *retval)
{
	if (l->l_proc->p_aio == nullptr)
		return EINVAL;
	struct aiocb aiocbp;
	int error = copyin(syscallarg_uptr(uap->aiocbp), &aiocbp, sizeof(aiocbp));
	if (error != 0)
		return error;
	if (aiocbp._state == JOB_NONE)
		return EINVAL;
	*retval = aiocbp._errno;
	return 0;
}

int
sys_aio_return(struct lwp *l, const struct sys_aio_return_args *uap, register_t *retval)
{
	if (l->l_proc->p_aio == nullptr)
		return EINVAL;
	struct aiocb aiocbp;
	int error = copyin(syscallarg_uptr(uap->aiocbp), &aiocbp, sizeof(aiocbp));
	if (error != 0)
		return error;
	if (aiocbp._errno == EINPROGRESS || aiocbp._state != JOB_DONE)
		return EINVAL;
	*retval = aiocbp._retval;
	// Collecting the result uses it up: with JOB_NONE in the block, a second aio_return gets
	// EINVAL, and so does aio_error.
	aiocbp._state = JOB_NONE;
	aiocbp._errno = 0;
	aiocbp._retval = -1;
	return copyout(&aiocbp, syscallarg_uptr(uap->aiocbp), sizeof(aiocbp));
}

// Takes queued jobs on fildes, all of them if aiocbp is zero, otherwise the one with that address.
// They move to a private list under aio_mtx; the copyouts and signals follow once it is released.
int
sys_aio_cancel(struct lwp *l, const struct sys_aio_cancel_args *uap, register_t *retval)
{
	struct proc *p = l->l_proc;
	const int fildes = uap->fildes;
	const uint32_t uptr = uap->aiocbp;
	struct fdtab *dt = p->p_fd->fd_dt;
	if (fildes < 0 || (u_int)fildes >= dt->dt_nfiles || dt->dt_ff[fildes] == nullptr ||
	    dt->dt_ff[fildes]->ff_file == nullptr)
		return EBADF;
	struct aioproc *aio = p->p_aio;
	if (aio == nullptr) {
		*retval = AIO_NOTCANCELED;
		return 0;
	}
	TAILQ_HEAD(, aio_job) tmp_jobs_list;
	TAILQ_INIT(&tmp_jobs_list);
	mutex_enter(&aio->aio_mtx);
	struct aio_job *a_job, *next;
	for (a_job = TAILQ_FIRST(&aio->jobs_queue); a_job != nullptr; a_job = next) {
		// Read in advance, because moving the job to the other list rewrites its links.
		next = TAILQ_NEXT(a_job, list);
		if (uptr != 0 && a_job->aiocb_uptr != uptr)
			continue;
		if (a_job->aiocbp.aio_fildes != fildes) {
			if (uptr == 0)
				continue;
			// Nothing is lost by leaving here: with an address given the loop stops at the first
			// job it moves, so the private list is still empty.
			mutex_exit(&aio->aio_mtx);
			return EBADF;
		}
		TAILQ_REMOVE(&aio->jobs_queue, a_job, list);
		TAILQ_INSERT_TAIL(&tmp_jobs_list, a_job, list);
		atomic_dec_uint(&aio_jobs_count);
		aio->jobs_count--;
		// A job that keeps its lio held the last reference, which tells the loop below to send the
		// list's signal and free the request.
		if (a_job->lio != nullptr && --a_job->lio->refcnt != 0)
			a_job->lio = nullptr;
		if (uptr != 0)
			break;
	}
	if (!TAILQ_EMPTY(&tmp_jobs_list))
		*retval = AIO_CANCELED;
	else
		*retval = AIO_ALLDONE;
	struct aio_job *cur = aio->curjob;
	if (cur != nullptr && (cur->aiocbp.aio_fildes == fildes || cur->aiocb_uptr == uptr))
		*retval = AIO_NOTCANCELED;
	mutex_exit(&aio->aio_mtx);

	int error = 0;
	while ((a_job = TAILQ_FIRST(&tmp_jobs_list)) != nullptr) {
		TAILQ_REMOVE(&tmp_jobs_list, a_job, list);
		// _retval still holds the -1 stored at submission.
		a_job->aiocbp._errno = ECANCELED;
		a_job->aiocbp._state = JOB_DONE;
		// A failed copyout is remembered but does not end the loop, as the remaining jobs still
		// need their results, signals and release.
		if (copyout(&a_job->aiocbp, syscallarg_uptr(a_job->aiocb_uptr),
		        sizeof(struct aiocb)) != 0)
			error = EFAULT;
		aio_sendsig(p, &a_job->aiocbp.aio_sigevent);
		if (a_job->lio != nullptr) {
			aio_sendsig(p, &a_job->lio->sig);
			pool_put(&aio_lio_pool, a_job->lio);
		}
		pool_put(&aio_job_pool, a_job);
	}
	return error;
}

// Returns 0 once a listed block is found done, and EAGAIN when the time runs out or the process
// has no record. A wake-up on done_cv does not say which job finished, so the whole list is gone
// through again.
int
aio_suspend1(struct lwp *l, const uint32_t *aiocbp_list, int nent, const struct timespec *ts)
{
	struct aioproc *aio = l->l_proc->p_aio;
	if (aio == nullptr)
		return EAGAIN;
	// With a null ts this stays 0, which cv_timedwait_sig takes as no limit, so a given timeout
	// must not reach the wait as 0. At 100 ticks a second, 25 ms gives 2 ticks, while 5 ms gives 5
	// * 100 / 1000 = 0 and is raised to 1.
	int timo = 0;
	if (ts != nullptr) {
		const int64_t ms = ts->tv_sec * 1000 + ts->tv_nsec / 1000000;
		timo = (int)(ms * hz / 1000);
		if (timo == 0 && ts->tv_sec == 0 && ts->tv_nsec > 0)
			timo = 1;
		if (timo <= 0)
			return EAGAIN;
	}
	mutex_enter(&aio->aio_mtx);
	for (;;) {
		for (int i = 0; i < nent; i++) {
			const uint32_t up = aiocbp_list[i];
			if (up == 0)
				continue;
			if (aio->curjob != nullptr && aio->curjob->aiocb_uptr == up)
				continue;
			if (aio_queued(aio, up))
				continue;
			// Neither queued nor running, so the program's block has the answer. The mutex is
			// dropped because copyin may sleep.
			mutex_exit(&aio->aio_mtx);
			struct aiocb aiocbp;
			int error = copyin(syscallarg_uptr(up), &aiocbp, sizeof(aiocbp));
			if (error != 0)
				return error;
			if (aiocbp._state == JOB_DONE)
				return 0;
			mutex_enter(&aio->aio_mtx);
		}
		int error = cv_timedwait_sig(&aio->done_cv, &aio->aio_mtx, timo);
		if (error != 0) {
			mutex_exit(&aio->aio_mtx);
			return error == EWOULDBLOCK ? EAGAIN : error;
		}
	}
}

int
sys___aio_suspend50(struct lwp *l, const struct sys___aio_suspend50_args *uap, register_t *)
{
	const int nent = uap->nent;
	if (nent <= 0 || (u_int)nent > aio_listio_max)
		return EAGAIN;
	struct timespec ts, *tsp = nullptr;
	if (uap->timeout != 0) {
		// Seconds and nanoseconds only: the program's padding is not read.
		memset(&ts, 0, sizeof(ts));
		int error = copyin(syscallarg_uptr(uap->timeout), &ts, 12);
		if (error != 0)
			return error;
		tsp = &ts;
	}
	// Program addresses are 32 bits wide, so an entry takes 4 bytes; the check of nent above
	// bounds the allocation.
	const size_t len = (size_t)nent * sizeof(uint32_t);
	uint32_t *list = (uint32_t *)kmem_alloc(len, KM_SLEEP);
	int error = copyin(syscallarg_uptr(uap->list), list, len);
	if (error == 0)
		error = aio_suspend1(l, list, nent, tsp);
	kmem_free(list, len);
	return error;
}

// Submits the entries in order, skipping zero ones. An entry that cannot be queued does not stop
// the rest, but the call then returns EIO, without waiting even for LIO_WAIT.
int
sys_lio_listio(struct lwp *l, const struct sys_lio_listio_args *uap, register_t *)
{
	struct proc *p = l->l_proc;
	const int mode = uap->mode;
	const int nent = uap->nent;
	if (nent < 1 || (u_int)nent > aio_listio_max)
		return EINVAL;
	if (aio_jobs_count + (u_int)nent > aio_max)
		return EAGAIN;
	if (p->p_aio == nullptr && aio_procinit(p) != 0)
		return EAGAIN;
	struct aioproc *aio = p->p_aio;

	struct lio_req *lio = (struct lio_req *)pool_get(&aio_lio_pool, PR_WAITOK);
	// The submitter's own reference. Without it, a first job finishing before the second is queued
	// would bring the count to zero and free lio while the loop still uses it.
	lio->refcnt = 1;
	// A zero signal number makes aio_sendsig do nothing, so LIO_WAIT and a null sig end without a
	// signal for the list.
	memset(&lio->sig, 0, sizeof(lio->sig));
	int error = 0;
	switch (mode) {
	case LIO_WAIT:
		break;
	case LIO_NOWAIT:
		if (uap->sig != 0) {
			error = copyin(syscallarg_uptr(uap->sig), &lio->sig, sizeof(lio->sig));
			if (error == 0)
				error = aio_sigev_ok(&lio->sig);
		}
		break;
	default:
		error = EINVAL;
	}
	if (error != 0) {
		pool_put(&aio_lio_pool, lio);
		return error;
	}
	const size_t len = (size_t)nent * sizeof(uint32_t);
	uint32_t *list = (uint32_t *)kmem_alloc(len, KM_SLEEP);
	error = copyin(syscallarg_uptr(uap->list), list, len);
	if (error == 0) {
		int errcnt = 0;
		for (int i = 0; i < nent; i++) {
			if (list[i] == 0)
				continue;
			if (aio_enqueue_job(AIO_LIO, list[i], lio) != 0)
				errcnt++;
		}
		mutex_enter(&aio->aio_mtx);
		if (errcnt != 0) {
			error = EIO;
		} else if (mode == LIO_WAIT) {
			// The remaining 1 is the submitter's reference, so the loop ends when no job holds
			// lio. An interrupted wait gives EINTR and leaves the jobs to go on.
			while (lio->refcnt > 1 && error == 0)
				error = cv_wait_sig(&aio->done_cv, &aio->aio_mtx);
			if (error != 0)
				error = EINTR;
		}
		mutex_exit(&aio->aio_mtx);
	}
	mutex_enter(&aio->aio_mtx);
	// The count is zero here if the jobs have all finished or none was queued, and the list's
	// signal then falls to this call. Otherwise a job may free lio as soon as the mutex is
	// released, so it is not touched again.
	const bool last = --lio->refcnt == 0;
	mutex_exit(&aio->aio_mtx);
	if (last) {
		aio_sendsig(p, &lio->sig);
		pool_put(&aio_lio_pool, lio);
	}
	kmem_free(list, len);
	return error;
}

// Prints the record of the current LWP's process through the caller's pr. The running job is shown
// apart from the queue, which no longer contains it.
void
aio_print_jobs(void (*pr)(const char *, ...))
{
	struct proc *p = curlwp != nullptr ? curlwp->l_proc : nullptr;
	if (p == nullptr) {
		pr("AIO: We are not in the processes right now.\n");
		return;
	}
	struct aioproc *aio = p->p_aio;
	if (aio == nullptr) {
		pr("AIO data is not initialized (PID = %d).\n", p->p_pid);
		return;
	}
	pr("AIO: PID = %d\n", p->p_pid);
	pr("AIO: Global count of the jobs = %u\n", aio_jobs_count);
	pr("AIO: Count of the jobs = %u\n", aio->jobs_count);
	auto one = [pr](const struct aio_job *j) {
		const struct aiocb *a = &j->aiocbp;
		pr(" opcode = %d, errno = %d, state = %d, aiocb_ptr = %p\n", j->aio_op, a->_errno,
		    a->_state, (void *)(uintptr_t)j->aiocb_uptr);
		pr("   fd = %d, offset = %u, buf = %p, nbytes = %u\n", a->aio_fildes,
		    (u_int)a->aio_offset, (void *)(uintptr_t)a->aio_buf, a->aio_nbytes);
	};
	if (aio->curjob != nullptr) {
		pr("\nAIO current job:\n");
		one(aio->curjob);
	}
	pr("\nAIO queue:\n");
	struct aio_job *j;
	TAILQ_FOREACH(j, &aio->jobs_queue, list)
		one(j);
}

namespace {

// The handlers take different argument structures; the cast gives them the one function type the
// table holds.
#define AIO_CALL(n, f) {n, 0, (int (*)(struct lwp *, const void *, register_t *))(void *)f}
const struct syscall_package aio_syscalls[] = {
	AIO_CALL(399, sys_aio_cancel),
	AIO_CALL(400, sys_aio_error),
	AIO_CALL(401, sys_aio_fsync),
	AIO_CALL(402, sys_aio_read),
	AIO_CALL(403, sys_aio_return),
	AIO_CALL(438, sys___aio_suspend50),
	AIO_CALL(405, sys_aio_write),
	AIO_CALL(406, sys_lio_listio),
	{0, 0, nullptr},
};

// Together with sysctl_aio_max this keeps 1 <= aio_listio_max <= aio_max. To raise both beyond the
// present aio_max, aio_max has to be set first; to lower both below the present aio_listio_max,
// aio_listio_max goes first.
int
sysctl_aio_listio_max(SYSCTLFN_ARGS)
{
	int newsize = (int)aio_listio_max;
	struct sysctlnode node = *rnode;
	// sysctl_lookup works on a local node that points at newsize, so a refused value does not
	// reach the variable.
	node.sysctl_data = &newsize;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (newsize < 1 || (u_int)newsize > aio_max)
		return EINVAL;
	aio_listio_max = (u_int)newsize;
	return 0;
}

int
sysctl_aio_max(SYSCTLFN_ARGS)
{
	int newsize = (int)aio_max;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &newsize;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	// Lowering the limit leaves jobs already accepted alone; new ones are refused until the count
	// has dropped below it.
	if (newsize < 1 || (u_int)newsize < aio_listio_max)
		return EINVAL;
	aio_max = (u_int)newsize;
	return 0;
}

bool
aio_in_use(void)
{
	bool used = false;
	mutex_enter(proc_lock);
	struct proc *p;
	LIST_FOREACH(p, &allproc, p_list) {
		// Markers are placeholders in the process list, not processes.
		if ((p->p_flag & PK_MARKER) != 0)
			continue;
		if (p->p_aio != nullptr) {
			used = true;
			break;
		}
	}
	mutex_exit(proc_lock);
	return used;
}

// interface is false when aio_init undoes a partial set-up; its system calls are not in place
// then, and either hook may be null.
int
aio_fini(bool interface)
{
	if (interface) {
		// The system calls go first, so that no process can start using them after the check. If
		// one already has a record, they are put back and the module stays.
		int error = syscall_disestablish(nullptr, aio_syscalls);
		if (error != 0)
			return error;
		if (aio_in_use()) {
			(void)syscall_establish(nullptr, aio_syscalls);
			return EBUSY;
		}
	}
	sysctl_teardown(&aio_sysctl);
	if (aio_ehook != nullptr)
		exithook_disestablish(aio_ehook);
	aio_ehook = nullptr;
	if (aio_xhook != nullptr)
		exechook_disestablish(aio_xhook);
	aio_xhook = nullptr;
	// The pools go after the hooks, since aio_exit returns queued jobs to them.
	pool_destroy(&aio_job_pool);
	pool_destroy(&aio_lio_pool);
	return 0;
}

int
aio_init(void)
{
	pool_init(&aio_job_pool, sizeof(struct aio_job), 0, 0, 0, "aio_jobs_pool", nullptr,
	    IPL_NONE);
	pool_init(&aio_lio_pool, sizeof(struct lio_req), 0, 0, 0, "aio_lio_pool", nullptr,
	    IPL_NONE);
	// Both hooks lead to aio_exit with a null cookie, so exit and exec alike discard the installed
	// record.
	aio_ehook = exithook_establish(aio_exithook, nullptr);
	aio_xhook = exechook_establish(aio_exithook, nullptr);
	if (aio_ehook == nullptr || aio_xhook == nullptr) {
		(void)aio_fini(false);
		return ENOMEM;
	}
	sysctl_createv(&aio_sysctl, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE,
	    CTLTYPE_INT, "posix_aio", nullptr, nullptr, 200112, nullptr, 0, CTL_KERN, CTL_CREATE,
	    CTL_EOL);
	sysctl_createv(&aio_sysctl, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "aio_listio_max", nullptr, sysctl_aio_listio_max, 0, &aio_listio_max, sizeof(int),
	    CTL_KERN, CTL_CREATE, CTL_EOL);
	sysctl_createv(&aio_sysctl, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "aio_max", nullptr, sysctl_aio_max, 0, &aio_max, sizeof(int), CTL_KERN, CTL_CREATE,
	    CTL_EOL);
	// Comes last: a program may enter the calls as soon as they are established, and they need the
	// pools and hooks.
	int error = syscall_establish(nullptr, aio_syscalls);
	if (error != 0) {
		(void)aio_fini(false);
		return error;
	}
	return 0;
}

} // namespace

// Unloading can fail, with EBUSY while a process has a record. Commands other than these two get
// ENOTTY.
int
posix_aio_modcmd(int cmd, void *)
{
	switch (cmd) {
	case MODULE_CMD_INIT:
		return aio_init();
	case MODULE_CMD_FINI:
		return aio_fini(true);
	}
	return ENOTTY;
}
MODULE(MODULE_CLASS_MISC, posix_aio, nullptr);

// Its system calls' records.
SYSCALL_RECORD(SYS_aio_cancel, sys_aio_cancel, const struct sys_aio_cancel_args *);
SYSCALL_RECORD(SYS_aio_error, sys_aio_error, const struct sys_aio_error_args *);
SYSCALL_RECORD(SYS_aio_fsync, sys_aio_fsync, const struct sys_aio_fsync_args *);
SYSCALL_RECORD(SYS_aio_read, sys_aio_read, const struct sys_aio_read_args *);
SYSCALL_RECORD(SYS_aio_return, sys_aio_return, const struct sys_aio_return_args *);
SYSCALL_RECORD(SYS_aio_write, sys_aio_write, const struct sys_aio_write_args *);
SYSCALL_RECORD(SYS_lio_listio, sys_lio_listio, const struct sys_lio_listio_args *);
SYSCALL_RECORD(SYS___aio_suspend50, sys___aio_suspend50, const struct sys___aio_suspend50_args *);
