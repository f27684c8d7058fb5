// FIFO vnodes: a pair of connected local stream sockets behind the vnode,
// made on the first open and freed on the last close; the open rules make
// readers and writers wait for each other. The socket layer is reached
// through weak references: an image without it cannot open a FIFO.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/poll.h"
#include "sys/fcntl.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/file.h"
#include "sys/event.h"
#include "sys/select.h"
#include "sys/vnode.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/un.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/fifofs/fifo.h"

// Serves named-pipe vnodes by passing bytes through two joined stream sockets: data sent into
// fi_writesock comes out of fi_readsock. The open path builds the pair if the vnode has none,
// counts the new reader or writer and sleeps until the other side turns up; the close path lowers
// the counts and frees the pair once both are zero. The other data operations pick the socket for
// their direction and leave the work to the socket layer. The vnode lock guards the fifoinfo
// pointer, while the counts and socket states change under one socket lock shared by the pair.
#define v_fifoinfo v_un.vu_fifoinfo

vop_t *fifo_vnodeop_p;

namespace {

// Null before the first open and again after the last close, so every caller tests the result
// before using it.
inline struct fifoinfo *
fifoinfo_of(struct vnode *vp)
{
	return (struct fifoinfo *)vp->v_fifoinfo;
}

// The read socket could be read now (or a writer exists).
bool
fifo_readable(struct fifoinfo *fi)
{
	// Called with the socket lock held. A writer that came, wrote and left while a reader slept
	// still lets that reader's open finish: fi_writers is back at 0, but the queued bytes or
	// SS_CANTRCVMORE remain.
	struct socket *so = fi->fi_readsock;
	return (long)so->so_rcv.sb_cc >= so->so_rcv.sb_lowat ||
	    (so->so_state & SS_CANTRCVMORE) || so->so_qlen != 0 || so->so_error ||
	    fi->fi_writers > 0;
}

// Sleeps with the vnode unlocked; returns relocked exclusively.
int
fifo_sleep(struct vnode *vp, kcondvar_t *cv, struct socket *so)
{
	// The vnode lock is dropped so that the other side can get into fifo_open() or fifo_close().
	// Afterwards the socket lock is released before vn_lock(), because the order everywhere is
	// vnode lock first, socket lock second. Both locks were free for a while, so the caller must
	// test its condition again.
	VOP_UNLOCK(vp);
	int error = cv_wait_sig(cv, so->so_lock);
	sounlock(so);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	solock(so);
	return error;
}

} // namespace

int
fifo_lookup(void *v)
{
	struct vop_lookup_args *ap = (struct vop_lookup_args *)v;
	*ap->a_vpp = nullptr;
	return ENOTDIR;
}

int
fifo_open(void *v)
{
	struct vop_open_args *ap = (struct vop_open_args *)v;
	struct vnode *vp = ap->a_vp;
	struct lwp *l = curlwp;
	struct fifoinfo *fi = fifoinfo_of(vp);
	struct socket *rso, *wso;
	int error;

	// v_fifoinfo is set only once the whole setup has worked. A failure therefore leaves the vnode
	// as it was, and the next open starts from nothing.
	if (fi == nullptr) {
		fi = (struct fifoinfo *)kmem_zalloc(sizeof(*fi), KM_SLEEP);
		error = socreate(AF_LOCAL, &rso, SOCK_STREAM, 0, l, nullptr);
		if (error) {
			kmem_free(fi, sizeof(*fi));
			return error;
		}
		fi->fi_readsock = rso;
		// Passing rso makes the new socket share its lock. The rest of the file relies on this: it
		// locks wso and then changes the state of rso as well.
		error = socreate(AF_LOCAL, &wso, SOCK_STREAM, 0, l, rso);
		if (error) {
			(void)soclose(rso);
			kmem_free(fi, sizeof(*fi));
			return error;
		}
		fi->fi_writesock = wso;
		solock(wso);
		error = unp_connect2(wso, rso, USRREQ_CONNECT2);
		if (error) {
			sounlock(wso);
			(void)soclose(wso);
			(void)soclose(rso);
			kmem_free(fi, sizeof(*fi));
			return error;
		}
		fi->fi_readers = fi->fi_writers = 0;
		// The pair is one-way: nothing is received on the write socket and nothing is sent from
		// the read socket.
		wso->so_state |= SS_CANTRCVMORE;
		rso->so_state |= SS_CANTSENDMORE;
		cv_init(&fi->fi_rcv, "fiford");
		cv_init(&fi->fi_wcv, "fifowr");
		vp->v_fifoinfo = fi;
	} else {
		wso = fi->fi_writesock;
		rso = fi->fi_readsock;
		solock(wso);
	}
	// Both counts are raised before any wait. The opener is thus visible to the other side while
	// it sleeps, and an ordinary close by someone else cannot bring both counts to zero. An open
	// for reading and writing makes both counts at least 1 here, so neither loop below sleeps.
	if (ap->a_mode & FREAD) {
		if (fi->fi_readers++ == 0) {
			// The last reader's close left this mark on the write socket; the first new reader
			// lifts it, and writers waiting in open are woken.
			wso->so_state &= ~SS_CANTSENDMORE;
			cv_broadcast(&fi->fi_wcv);
		}
	}
	if (ap->a_mode & FWRITE) {
		if (fi->fi_writers++ == 0) {
			rso->so_state &= ~SS_CANTRCVMORE;
			cv_broadcast(&fi->fi_rcv);
		}
	}
	// A nonblocking open for reading succeeds at once, with or without a writer.
	if ((ap->a_mode & FREAD) && (ap->a_mode & O_NONBLOCK) == 0) {
		while (!fifo_readable(fi)) {
			error = fifo_sleep(vp, &fi->fi_rcv, wso);
			if (error)
				goto bad;
		}
	}
	if (ap->a_mode & FWRITE) {
		if (ap->a_mode & O_NONBLOCK) {
			// Without a reader a nonblocking writer is refused, not queued. Its own count was
			// already raised, so it has to leave through bad.
			if (fi->fi_readers == 0) {
				error = ENXIO;
				goto bad;
			}
		} else {
			while (fi->fi_readers == 0) {
				error = fifo_sleep(vp, &fi->fi_wcv, wso);
				if (error)
					goto bad;
			}
		}
	}
	sounlock(wso);
	return 0;
// The close undoes the counts taken above, and frees the pair if this was the only opener. The
// socket lock goes first because fifo_close() takes it itself.
bad:
	sounlock(wso);
	VOP_CLOSE(vp, ap->a_mode, ap->a_cred);
	return error;
}

int
fifo_close(void *v)
{
	struct vop_close_args *ap = (struct vop_close_args *)v;
	struct vnode *vp = ap->a_vp;
	struct fifoinfo *fi = fifoinfo_of(vp);
	if (fi == nullptr)
		return 0;
	struct socket *wso = fi->fi_writesock, *rso = fi->fi_readsock;
	solock(wso);
	// FNONBLOCK without FREAD or FWRITE is the mark of a forced close; an ordinary close carries
	// at least one of the two directions.
	if ((ap->a_fflag & (FREAD | FWRITE | FNONBLOCK)) == FNONBLOCK) {
		// A forced close (revocation) drops every reader and writer.
		if (fi->fi_readers > 0)
			socantsendmore(wso);
		if (fi->fi_writers > 0)
			socantrcvmore(rso);
		fi->fi_readers = fi->fi_writers = 0;
	} else {
		// When the last reader goes, writers can send no more; when the last writer goes, readers
		// get end of file after the queued bytes. With two writers, the first close only takes the
		// count from 2 to 1.
		if ((ap->a_fflag & FREAD) && --fi->fi_readers == 0)
			socantsendmore(wso);
		if ((ap->a_fflag & FWRITE) && --fi->fi_writers == 0)
			socantrcvmore(rso);
	}
	// Bytes still queued are lost with the sockets. The lock must be released before soclose(),
	// and the condition variables are destroyed only after both sockets are closed.
	if (fi->fi_readers == 0 && fi->fi_writers == 0) {
		sounlock(wso);
		(void)soclose(rso);
		(void)soclose(wso);
		cv_destroy(&fi->fi_rcv);
		cv_destroy(&fi->fi_wcv);
		kmem_free(fi, sizeof(*fi));
		vp->v_fifoinfo = nullptr;
		return 0;
	}
	sounlock(wso);
	return 0;
}

int
fifo_read(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct fifoinfo *fi = fifoinfo_of(vp);
	// An empty request must return here, since below an unchanged uio_resid is taken for end of
	// file.
	if (uio->uio_resid == 0)
		return 0;
	if (fi == nullptr)
		return EBADF;
	struct socket *rso = fi->fi_readsock;
	int startresid = uio->uio_resid;
	int flags = (ap->a_ioflag & IO_NDELAY) ? MSG_NBIO : 0;
	// The receive may sleep for long, and a writer needs the vnode lock to open, write or close.
	VOP_UNLOCK(vp);
	int error = (*rso->so_receive)(rso, nullptr, uio, nullptr, nullptr, &flags);
	if (error == 0 && startresid == uio->uio_resid) {
		// End of file is reported once; the next read waits for a writer.
		solock(rso);
		rso->so_state &= ~SS_CANTRCVMORE;
		sounlock(rso);
	}
	// A nonblocking read of an empty FIFO that has no writer is end of file, so it returns 0
	// bytes; with a writer present EWOULDBLOCK stands.
	if (error == EWOULDBLOCK && fi->fi_writers == 0)
		error = 0;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	return error;
}

int
fifo_write(void *v)
{
	struct vop_write_args *ap = (struct vop_write_args *)v;
	struct vnode *vp = ap->a_vp;
	struct fifoinfo *fi = fifoinfo_of(vp);
	if (fi == nullptr)
		return EBADF;
	struct socket *wso = fi->fi_writesock;
	// Released for the same reason as in fifo_read(): a full socket may block the writer until a
	// reader gets in.
	VOP_UNLOCK(vp);
	int error = (*wso->so_send)(wso, nullptr, ap->a_uio, nullptr, nullptr,
	    (ap->a_ioflag & IO_NDELAY) ? MSG_NBIO : 0, curlwp);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	return error;
}

int
fifo_ioctl(void *v)
{
	struct vop_ioctl_args *ap = (struct vop_ioctl_args *)v;
	struct fifoinfo *fi = fifoinfo_of(ap->a_vp);
	// Nothing to record: reads and writes take their nonblocking mode from a_ioflag on each call.
	if (ap->a_command == FIONBIO)
		return 0;
	if (fi == nullptr)
		return EBADF;
	// soo_ioctl() expects a file, so a temporary one carries the socket. A descriptor open both
	// ways sends the request to both sockets, the read side first, and stops at the first error.
	struct file filetmp = {};
	if (ap->a_fflag & FREAD) {
		filetmp.f_data = fi->fi_readsock;
		int error = soo_ioctl(&filetmp, ap->a_command, ap->a_data);
		if (error)
			return error;
	}
	if (ap->a_fflag & FWRITE) {
		filetmp.f_data = fi->fi_writesock;
		return soo_ioctl(&filetmp, ap->a_command, ap->a_data);
	}
	return 0;
}

int
fifo_poll(void *v)
{
	struct vop_poll_args *ap = (struct vop_poll_args *)v;
	struct fifoinfo *fi = fifoinfo_of(ap->a_vp);
	if (fi == nullptr)
		return POLLNVAL;
	int revents = 0;
	// Input events go to the read socket and output events to the write socket, so a poll for both
	// merges two answers.
	int events = ap->a_events & (POLLIN | POLLPRI | POLLRDNORM | POLLRDBAND);
	if (events)
		revents |= sopoll(fi->fi_readsock, events);
	events = ap->a_events & (POLLOUT | POLLWRBAND);
	if (events)
		revents |= sopoll(fi->fi_writesock, events);
	return revents;
}

namespace {

void
filt_fifordetach(struct knote *kn)
{
	struct socket *so = (struct socket *)kn->kn_hook;
	solock(so);
	SLIST_REMOVE(&so->so_rcv.sb_sel.sel_klist, kn, knote, kn_selnext);
	// The flag is dropped only when the last knote leaves, since others may still watch this
	// buffer.
	if (SLIST_EMPTY(&so->so_rcv.sb_sel.sel_klist))
		so->so_rcv.sb_flags &= ~SB_KNOTE;
	sounlock(so);
}

int
filt_fiforead(struct knote *kn, long hint)
{
	struct socket *so = (struct socket *)kn->kn_hook;
	// With NOTE_SUBMIT the socket lock is already held by the caller; taking it again would
	// deadlock.
	if (hint != NOTE_SUBMIT)
		solock(so);
	kn->kn_data = (int64_t)so->so_rcv.sb_cc;
	int rv;
	// End of file counts as ready even with 0 bytes queued. The flag is cleared again when a new
	// writer has lifted SS_CANTRCVMORE.
	if (so->so_state & SS_CANTRCVMORE) {
		kn->kn_flags |= EV_EOF;
		rv = 1;
	} else {
		kn->kn_flags &= ~EV_EOF;
		rv = kn->kn_data > 0;
	}
	if (hint != NOTE_SUBMIT)
		sounlock(so);
	return rv;
}

void
filt_fifowdetach(struct knote *kn)
{
	struct socket *so = (struct socket *)kn->kn_hook;
	solock(so);
	SLIST_REMOVE(&so->so_snd.sb_sel.sel_klist, kn, knote, kn_selnext);
	if (SLIST_EMPTY(&so->so_snd.sb_sel.sel_klist))
		so->so_snd.sb_flags &= ~SB_KNOTE;
	sounlock(so);
}

int
filt_fifowrite(struct knote *kn, long hint)
{
	struct socket *so = (struct socket *)kn->kn_hook;
	if (hint != NOTE_SUBMIT)
		solock(so);
	kn->kn_data = sbspace(&so->so_snd);
	int rv;
	if (so->so_state & SS_CANTSENDMORE) {
		kn->kn_flags |= EV_EOF;
		rv = 1;
	} else {
		kn->kn_flags &= ~EV_EOF;
		// Without a reader the knote fires with EV_EOF; otherwise the free space must reach the
		// low-water mark.
		rv = kn->kn_data >= so->so_snd.sb_lowat;
	}
	if (hint != NOTE_SUBMIT)
		sounlock(so);
	return rv;
}

const struct filterops fiforead_filtops = {1, nullptr, filt_fifordetach, filt_fiforead};
const struct filterops fifowrite_filtops = {1, nullptr, filt_fifowdetach, filt_fifowrite};

} // namespace

int
fifo_kqfilter(void *v)
{
	struct vop_kqfilter_args *ap = (struct vop_kqfilter_args *)v;
	struct fifoinfo *fi = fifoinfo_of(ap->a_vp);
	struct knote *kn = ap->a_kn;
	if (fi == nullptr)
		return EINVAL;
	struct socket *so;
	struct sockbuf *sb;
	switch (kn->kn_filter) {
	case EVFILT_READ:
		kn->kn_fop = &fiforead_filtops;
		so = fi->fi_readsock;
		sb = &so->so_rcv;
		break;
	case EVFILT_WRITE:
		kn->kn_fop = &fifowrite_filtops;
		so = fi->fi_writesock;
		sb = &so->so_snd;
		break;
	default:
		return EINVAL;
	}
	// The hook is set before the knote is linked in, because the filter and detach routines find
	// their socket only through it.
	kn->kn_hook = so;
	solock(so);
	SLIST_INSERT_HEAD(&sb->sb_sel.sel_klist, kn, kn_selnext);
	sb->sb_flags |= SB_KNOTE;
	sounlock(so);
	return 0;
}

int
fifo_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	// The vnode arrives locked and leaves unlocked. The sockets are not touched, as fifo_close()
	// frees them.
	VOP_UNLOCK(ap->a_vp);
	return 0;
}

int
fifo_bmap(void *v)
{
	struct vop_bmap_args *ap = (struct vop_bmap_args *)v;
	// Each result pointer may be null. Blocks map to themselves on the same vnode, with no run of
	// further blocks.
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = ap->a_vp;
	if (ap->a_bnp != nullptr)
		*ap->a_bnp = ap->a_bn;
	if (ap->a_runp != nullptr)
		*ap->a_runp = 0;
	return 0;
}

int
fifo_print(void *v)
{
	struct vop_print_args *ap = (struct vop_print_args *)v;
	struct fifoinfo *fi = fifoinfo_of(ap->a_vp);
	if (ap->a_vp->v_tag == VT_NON)
		printf("tag VT_NON");
	printf(", fifo with %d readers and %d writers\n", fi != nullptr ? fi->fi_readers : 0,
	    fi != nullptr ? fi->fi_writers : 0);
	return 0;
}

int
fifo_pathconf(void *v)
{
	struct vop_pathconf_args *ap = (struct vop_pathconf_args *)v;
	switch (ap->a_name) {
	case 1:
		*ap->a_retval = 32767;
		return 0;
	case 6:
		*ap->a_retval = 512;
		return 0;
	case 7:
	case 10:
		*ap->a_retval = 1;
		return 0;
	default:
		return EINVAL;
	}
}

namespace {

// Operations not listed fall to the vop_default_desc entry; the null pair ends the table.
const struct vnodeopv_entry_desc fifo_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, fifo_lookup},
	{&vop_create_desc, genfs_badop},
	{&vop_mknod_desc, genfs_badop},
	{&vop_open_desc, fifo_open},
	{&vop_close_desc, fifo_close},
	{&vop_access_desc, genfs_ebadf},
	{&vop_getattr_desc, genfs_ebadf},
	{&vop_setattr_desc, genfs_ebadf},
	{&vop_read_desc, fifo_read},
	{&vop_write_desc, fifo_write},
	{&vop_ioctl_desc, fifo_ioctl},
	{&vop_poll_desc, fifo_poll},
	{&vop_kqfilter_desc, fifo_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_badop},
	{&vop_fsync_desc, genfs_nullop},
	{&vop_seek_desc, genfs_badop},
	{&vop_remove_desc, genfs_badop},
	{&vop_link_desc, genfs_badop},
	{&vop_rename_desc, genfs_badop},
	{&vop_mkdir_desc, genfs_badop},
	{&vop_rmdir_desc, genfs_badop},
	{&vop_symlink_desc, genfs_badop},
	{&vop_readdir_desc, genfs_badop},
	{&vop_readlink_desc, genfs_badop},
	{&vop_abortop_desc, genfs_badop},
	{&vop_inactive_desc, fifo_inactive},
	{&vop_reclaim_desc, genfs_nullop},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, fifo_bmap},
	{&vop_strategy_desc, genfs_badop},
	{&vop_print_desc, fifo_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, fifo_pathconf},
	{&vop_advlock_desc, genfs_einval},
	{&vop_bwrite_desc, genfs_nullop},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};

} // namespace

const struct vnodeopv_desc fifo_vnodeop_opv_desc = {&fifo_vnodeop_p, fifo_vnodeop_entries};
