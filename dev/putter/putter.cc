// The pass-to-user transport device: every open clones a descriptor onto
// a private instance that a kernel protocol later claims by (pid, fd).
// The device moves whole frames: one per write, one per read sequence.

#include "dev/putter/putter_sys.h"
#include "sys/systm.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/event.h"
#include "sys/file.h"
#include "sys/fcntl.h"
#include "sys/filedesc.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/stat.h"
#include "sys/ttycom.h"
#include "sys/uio.h"
#include "lib/libkern/libkern.h"
#include "sys/device.h"

extern const struct cdevsw putter_cdevsw;

namespace {

constexpr int PUTTER_CONFSIZE = 16;
// Opens just as minor 0 does, without a search of putterconf.
constexpr int PUTTER_MINOR_WILDCARD = 0x7ffff;

struct putter_conf {
	int	pc_minor;
	putter_config_fn pc_config;
};

// Kept in ascending pi_index with no index twice, which the search in puttercdopen relies on.
// pi_mtx guards the list and the changes of pi_private from one state to the next.
TAILQ_HEAD(putter_ilist_t, putter_instance) putter_ilist = TAILQ_HEAD_INITIALIZER(putter_ilist);
kmutex_t pi_mtx;
// Filled from the front and not emptied again, so the first null pc_config ends a search.
putter_conf putterconf[PUTTER_CONFSIZE];

// True for both marker values. Before putter_attach there is no pi_ops to call, and after
// putter_detach the protocol has let go, so read, write, poll and the event filter test this
// before they call through pi_ops.
bool
putter_unclaimed(const void *priv)
{
	return priv == PI_EMBRYONIC || priv == PI_DEAD;
}

// Hands out the current frame over as many reads as it takes, keeping the position in pi_curbuf
// and pi_curres. If pop_getout gives 100 bytes and the reader asks for 40 at a time, the reads
// return 40, 40 and 20, and the last one releases the frame.
int
putter_fop_read(struct file *fp, off_t *, struct uio *uio, kauth_cred_t, int)
{
	putter_instance *pi = (putter_instance *)fp->f_data;
	getnanotime(&pi->pi_atime);
	if (putter_unclaimed(pi->pi_private)) {
		printf("putter_fop_read: private %d not inited\n", pi->pi_index);
		return ENOENT;
	}
	if (pi->pi_curbuf == nullptr) {
		// A new frame is fetched only when none is part read. The protocol learns how much room
		// the reader has and whether it may sleep.
		int error = pi->pi_ops->pop_getout(pi->pi_private, (size_t)uio->uio_resid,
		    (fp->f_flag & FNONBLOCK) != 0, &pi->pi_curbuf, &pi->pi_curres,
		    &pi->pi_curopaque);
		if (error != 0)
			return error;
	}
	const size_t n = pi->pi_curres < (size_t)uio->uio_resid ? pi->pi_curres
	    : (size_t)uio->uio_resid;
	int error = uiomove(pi->pi_curbuf, n, uio);
	pi->pi_curbuf += n;
	pi->pi_curres -= n;
	if (pi->pi_curres == 0 || error != 0) {
		// A failed copy ends the frame too: its token goes back exactly once.
		pi->pi_ops->pop_releaseout(pi->pi_private, pi->pi_curopaque, error);
		pi->pi_curbuf = nullptr;
		pi->pi_curres = 0;
		pi->pi_curopaque = nullptr;
	}
	return error;
}

// Takes one whole frame per call: the header first, for the length, then the rest into a kernel
// buffer that starts with a copy of that header.
int
putter_fop_write(struct file *fp, off_t *, struct uio *uio, kauth_cred_t, int)
{
	putter_instance *pi = (putter_instance *)fp->f_data;
	getnanotime(&pi->pi_mtime);
	if (putter_unclaimed(pi->pi_private)) {
		printf("putter_fop_write: putter %d not inited\n", pi->pi_index);
		return ENOENT;
	}
	// A write too short for the header is refused before anything moves.
	if ((size_t)uio->uio_resid < sizeof(putter_hdr))
		return EINVAL;
	putter_hdr hdr;
	int error = uiomove(&hdr, sizeof(hdr), uio);
	if (error != 0)
		return error;
	const uint32_t len = (uint32_t)hdr.pth_framelen;
	// The length counts the header itself. One below 8 wraps in 32 bits, so 4 becomes 0xFFFFFFFC,
	// more than the bytes left in an ordinary write, and is refused here too.
	if ((size_t)uio->uio_resid < (size_t)(len - (uint32_t)sizeof(hdr)))
		return EINVAL;
	// The length is the server's word: no larger than the largest message.
	if (len > PUTTER_MAXFRAME)
		return EINVAL;
	uint8_t *frame = (uint8_t *)kmem_alloc(len, KM_SLEEP);
	memcpy(frame, &hdr, sizeof(hdr));
	error = uiomove(frame + sizeof(hdr), len - sizeof(hdr), uio);
	// The result of the dispatch is dropped, so the writer sees only copy errors. The buffer is
	// freed straight afterwards, so pop_dispatch must not keep a pointer into it.
	if (error == 0)
		(void)pi->pi_ops->pop_dispatch(pi->pi_private, (putter_hdr *)frame);
	kmem_free(frame, len);
	return error;
}

int
putter_fop_ioctl(struct file *, u_long cmd, void *)
{
	// FIONBIO needs no work here because read takes the non-blocking state from f_flag at each
	// call.
	return cmd == FIONBIO ? 0 : EINVAL;
}

// Writing is reported ready whatever the state. For reading, the caller is recorded on pi_selinfo
// when nothing waits, and putter_notify wakes it later.
int
putter_fop_poll(struct file *fp, int events)
{
	putter_instance *pi = (putter_instance *)fp->f_data;
	int revents = events & (POLLOUT | POLLWRNORM);
	constexpr int in = POLLIN | POLLPRI | POLLRDNORM | POLLRDBAND;
	if ((events & in) == 0)
		return revents;
	if (putter_unclaimed(pi->pi_private)) {
		// Reads fail at once on such an instance: say so instead of waiting.
		printf("putter_fop_poll: putter %d not inited\n", pi->pi_index);
		return revents | POLLERR;
	}
	if (pi->pi_ops->pop_waitcount(pi->pi_private) != 0)
		revents |= in;
	else
		selrecord(curlwp, &pi->pi_selinfo);
	return revents;
}

// Builds the status from the instance: the device number joins the driver's major with pi_index,
// owner and group come from the credentials of the opener, and the change time is the time of the
// open.
int
putter_fop_stat(struct file *fp, struct stat *st)
{
	putter_instance *pi = (putter_instance *)fp->f_data;
	memset(st, 0, sizeof(*st));
	const int major = cdevsw_lookup_major(&putter_cdevsw);
	st->st_dev = makedev(major < 0 ? 0 : (uint32_t)major, (uint32_t)pi->pi_index);
	st->st_mode = S_IFCHR;
	st->st_uid = kauth_cred_geteuid(fp->f_cred);
	st->st_gid = kauth_cred_getegid(fp->f_cred);
	st->st_atimespec = {pi->pi_atime.tv_sec, (int32_t)pi->pi_atime.tv_nsec};
	st->st_mtimespec = {pi->pi_mtime.tv_sec, (int32_t)pi->pi_mtime.tv_nsec};
	st->st_ctimespec = {pi->pi_btime.tv_sec, (int32_t)pi->pi_btime.tv_nsec};
	st->st_birthtimespec = st->st_ctimespec;
	return 0;
}

void
putter_free(putter_instance *pi)
{
	kmem_free(pi, sizeof(*pi));
}

// Frees the instance, by a path that depends on its state. An unclaimed one is still on the list
// and is taken off here; a dead one was already unlinked by putter_detach, so only its memory is
// left.
int
putter_fop_close(struct file *fp)
{
	putter_instance *pi = (putter_instance *)fp->f_data;
	for (;;) {
		mutex_enter(&pi_mtx);
		void *priv = pi->pi_private;
		if (priv == PI_EMBRYONIC) {
			TAILQ_REMOVE(&putter_ilist, pi, pi_link);
			mutex_exit(&pi_mtx);
			seldestroy(&pi->pi_selinfo);
			putter_free(pi);
			return 0;
		}
		mutex_exit(&pi_mtx);
		if (priv == PI_DEAD) {
			putter_free(pi);
			return 0;
		}
		// ERESTART means that the state may have changed meanwhile, so pi_private is read afresh.
		// Any other result leads straight to the free, so by then the protocol must have called
		// putter_detach, or the list would keep a freed entry.
		if (pi->pi_ops->pop_close(priv) != ERESTART)
			break;
	}
	putter_free(pi);
	return 0;
}

void
filt_putterdetach(struct knote *kn)
{
	putter_instance *pi = (putter_instance *)kn->kn_hook;
	mutex_enter(&pi_mtx);
	SLIST_REMOVE(&pi->pi_selinfo.sel_klist, kn, knote, kn_selnext);
	mutex_exit(&pi_mtx);
}

// Copies the private pointer and the methods under pi_mtx, then calls pop_waitcount without it.
// Since the filter takes pi_mtx itself, putter_notify must not be called with that mutex held.
int
filt_putter(struct knote *kn, long)
{
	putter_instance *pi = (putter_instance *)kn->kn_hook;
	mutex_enter(&pi_mtx);
	void *priv = pi->pi_private;
	const putter_ops *ops = pi->pi_ops;
	mutex_exit(&pi_mtx);
	if (putter_unclaimed(priv))
		return 0;
	kn->kn_data = ops->pop_waitcount(priv);
	return kn->kn_data != 0;
}

// The 1 marks a filter on a descriptor. The attach slot is null because putter_fop_kqfilter hooks
// up the knote itself.
constexpr struct filterops putter_filtops = {1, nullptr, filt_putterdetach, filt_putter};

int
putter_fop_kqfilter(struct file *fp, struct knote *kn)
{
	putter_instance *pi = (putter_instance *)fp->f_data;
	switch (kn->kn_filter) {
	case EVFILT_READ:
		kn->kn_fop = &putter_filtops;
		kn->kn_hook = pi;
		mutex_enter(&pi_mtx);
		SLIST_INSERT_HEAD(&pi->pi_selinfo.sel_klist, kn, kn_selnext);
		mutex_exit(&pi_mtx);
		return 0;
	case EVFILT_WRITE:
		// Writes count as ready at all times, as in putter_fop_poll.
		return seltrue_kqfilter(NODEV, kn);
	}
	return EINVAL;
}

const struct fileops putter_fileops = {
	putter_fop_read, putter_fop_write, putter_fop_ioctl, fnullop_fcntl, putter_fop_poll,
	putter_fop_stat, putter_fop_close, putter_fop_kqfilter, fnullop_restart, nullptr, nullptr,
};

// Undoes the first half of puttercdopen when a later step fails, while the instance is still
// unclaimed and listed.
void
putter_unlink_free(putter_instance *pi)
{
	mutex_enter(&pi_mtx);
	TAILQ_REMOVE(&putter_ilist, pi, pi_link);
	mutex_exit(&pi_mtx);
	seldestroy(&pi->pi_selinfo);
	putter_free(pi);
}

// Makes and lists an instance, then a file, and joins the two last. The pid recorded here is the
// one that putter_attach compares.
int
puttercdopen(dev_t dev, int, int fmt, struct lwp *l)
{
	putter_instance *pi = (putter_instance *)kmem_zalloc(sizeof(*pi), KM_SLEEP);
	pi->pi_private = PI_EMBRYONIC;
	pi->pi_pid = l->l_proc->p_pid;
	getnanotime(&pi->pi_btime);
	pi->pi_atime = pi->pi_mtime = pi->pi_btime;
	selinit(&pi->pi_selinfo);
	mutex_enter(&pi_mtx);
	int idx = 0;
	putter_instance *at;
	// Finds the lowest free index by walking the sorted list until a number is skipped. With 0, 1
	// and 3 in use it stops at 3 with idx 2 and inserts before it; with no gap, at ends null and
	// the new one goes to the tail.
	TAILQ_FOREACH(at, &putter_ilist, pi_link) {
		if (at->pi_index != idx)
			break;
		idx++;
	}
	pi->pi_index = idx;
	if (at != nullptr)
		TAILQ_INSERT_BEFORE(at, pi, pi_link);
	else
		TAILQ_INSERT_TAIL(&putter_ilist, pi, pi_link);
	mutex_exit(&pi_mtx);

	struct file *fp;
	int fd;
	int error = fd_allocfile(&fp, &fd);
	if (error != 0) {
		putter_unlink_free(pi);
		return error;
	}
	const int m = (int)minor(dev);
	if (m != 0 && m != PUTTER_MINOR_WILDCARD) {
		// Stays ENXIO when no entry has this minor; otherwise the registered function's result
		// decides, and a failure gives back both the descriptor and the instance.
		error = ENXIO;
		for (int i = 0; i < PUTTER_CONFSIZE && putterconf[i].pc_config != nullptr; i++)
			if (putterconf[i].pc_minor == m) {
				error = putterconf[i].pc_config(fd, fmt, l);
				break;
			}
		if (error != 0) {
			fd_abort(l->l_proc, fp, (unsigned)fd);
			putter_unlink_free(pi);
			return error;
		}
	}
	// The new file carries putter_fileops, so later calls on the descriptor reach the functions
	// above and not the entries of putter_cdevsw.
	return fd_clone(fp, (unsigned)fd, FREAD | FWRITE, &putter_fileops, pi);
}

// Cannot be reached in normal running, as an open ends in a cloned file whose close is
// putter_fop_close.
int
puttercdclose(dev_t, int, int, struct lwp *)
{
	panic("puttercdclose impossible\n");
}

int putterrw(dev_t, struct uio *, int) { return ENODEV; }
int putterioctl(dev_t, u_long, void *, int, struct lwp *) { return ENODEV; }
void putterstop(struct tty *, int) {}
paddr_t puttermmap(dev_t, off_t, int) { return (paddr_t)-1; }

} // namespace

const struct cdevsw putter_cdevsw = {
	puttercdopen, puttercdclose, putterrw, putterrw, putterioctl, putterstop, nullptr,
	seltrue, puttermmap, seltrue_kqfilter, D_OTHER,
};
DEVSW_RECORD(putter, nullptr, &putter_cdevsw);

void
putterattach(int)
{
	mutex_init(&pi_mtx, MUTEX_DEFAULT, IPL_NONE);
}

// Takes the first free slot. Returns 0, or the nonzero table size when all 16 are taken. Duplicate
// minors are not refused; the earlier entry wins at open.
int
putter_register(putter_config_fn fn, int minor)
{
	for (int i = 0; i < PUTTER_CONFSIZE; i++)
		if (putterconf[i].pc_config == nullptr) {
			putterconf[i] = {minor, fn};
			return 0;
		}
	return PUTTER_CONFSIZE;
}

// Moves an instance from unclaimed to claimed, storing the protocol's pointer and methods. Returns
// null on a wrong pid, a foreign descriptor or an instance that was claimed before, so a second
// claim fails.
putter_instance *
putter_attach(pid_t pid, int fd, void *priv, const putter_ops *ops)
{
	// The descriptor the caller names must be one of its own putter
	// descriptors (an open moves a cloned file to another number).
	if (fd < 0)
		return nullptr;
	struct file *fp = fd_getfile((unsigned)fd);
	if (fp == nullptr)
		return nullptr;
	// f_data is a putter_instance only if the file has these operations, so that is checked before
	// the pointer is used.
	putter_instance *pi = fp->f_ops == &putter_fileops ? (putter_instance *)fp->f_data
	    : nullptr;
	mutex_enter(&pi_mtx);
	if (pi != nullptr && pi->pi_pid == pid && pi->pi_private == PI_EMBRYONIC) {
		pi->pi_private = priv;
		pi->pi_fd = fd;
		pi->pi_ops = ops;
	} else {
		pi = nullptr;
	}
	mutex_exit(&pi_mtx);
	fd_putfile((unsigned)fd);
	return pi;
}

// Ends the protocol's side only. The memory stays until putter_fop_close finds PI_DEAD or returns
// from pop_close, so the descriptor can still be used and gets ENOENT on reads and writes.
void
putter_detach(putter_instance *pi)
{
	mutex_enter(&pi_mtx);
	TAILQ_REMOVE(&putter_ilist, pi, pi_link);
	pi->pi_private = PI_DEAD;
	mutex_exit(&pi_mtx);
	seldestroy(&pi->pi_selinfo);
}

void
putter_notify(putter_instance *pi)
{
	selnotify(&pi->pi_selinfo, 0, 0);
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(putter);
