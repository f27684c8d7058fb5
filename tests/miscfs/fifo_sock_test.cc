// FIFO vnodes over local sockets: the reader and writer counts each open
// and close leaves, the socket states they set, data through the pair,
// end of file reported once, the nonblocking writer without a reader, a
// forced close, poll, ioctl and the event filters, and a reader's open
// that waits for a writer.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/event.h"
#include "sys/file.h"
#include "sys/lwp.h"
#include "sys/kthread.h"
#include "sys/mbuf.h"
#include "sys/poll.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/domain.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "miscfs/fifofs/fifo.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

void	soinit(void);
void	soinit1(void);

int sb_max = 262144;
u_int module_gen = 1;

int
module_autoload(const char *, int)
{
	return ENOENT;
}

namespace {

struct vnode *
boot(void)
{
	tmpfs_env_boot(0);
	mbinit();
	soinit();
	soinit1();
	domaininit(false);
	if (fifo_vnodeop_p == nullptr) {
		static const struct vnodeopv_desc *const descs[] = {&fifo_vnodeop_opv_desc, nullptr};
		vfs_opv_init(descs);
	}
	struct vnode *vp = nullptr;
	KT_EXPECT_EQ(getnewvnode(VT_NON, nullptr, fifo_vnodeop_p, nullptr, &vp), 0);
	if (vp != nullptr)
		vp->v_type = VFIFO;
	return vp;
}

struct fifoinfo *
fi_of(struct vnode *vp)
{
	return (struct fifoinfo *)vp->v_un.vu_fifoinfo;
}

int
op(struct vnode *vp, int mode)
{
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_OPEN(vp, mode, curlwp->l_cred);
	VOP_UNLOCK(vp);
	return error;
}

int
cl(struct vnode *vp, int mode)
{
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_CLOSE(vp, mode, curlwp->l_cred);
	VOP_UNLOCK(vp);
	return error;
}

// Moves len bytes; *done is what moved.
int
rdwr(struct vnode *vp, enum uio_rw rw, void *buf, size_t len, int ioflag, size_t *done)
{
	struct iovec iov = {buf, len};
	struct uio uio;
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = 0;
	uio.uio_resid = (int)len;
	uio.uio_rw = rw;
	uio_setup_sysspace(&uio);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	int error = rw == UIO_READ ? VOP_READ(vp, &uio, ioflag, curlwp->l_cred) :
	    VOP_WRITE(vp, &uio, ioflag, curlwp->l_cred);
	VOP_UNLOCK(vp);
	if (done != nullptr)
		*done = len - (size_t)uio.uio_resid;
	return error;
}

struct vnode *waiting_vp;
int writer_error = -1;

void
late_writer(void *)
{
	writer_error = op(waiting_vp, FWRITE | O_NONBLOCK);
	kthread_exit(0);
}

} // namespace

KTEST(fifofs, each_open_and_close_counts_its_side_and_the_last_close_frees_the_pair)
{
	struct vnode *vp = boot();
	KT_ASSERT(vp != nullptr);
	KT_ASSERT_EQ(op(vp, FREAD | O_NONBLOCK), 0);
	struct fifoinfo *fi = fi_of(vp);
	KT_ASSERT(fi != nullptr);
	struct socket *rso = fi->fi_readsock, *wso = fi->fi_writesock;
	KT_EXPECT(rso != nullptr && wso != nullptr && rso != wso);
	KT_EXPECT_EQ(fi->fi_readers, 1);
	KT_EXPECT_EQ(fi->fi_writers, 0);
	// A reader lets the writer send; no writer yet is not an end.
	KT_EXPECT_EQ(wso->so_state & SS_CANTSENDMORE, 0);
	KT_EXPECT_EQ(rso->so_state & SS_CANTRCVMORE, 0);
	KT_EXPECT((rso->so_state & SS_CANTSENDMORE) != 0);
	KT_EXPECT((wso->so_state & SS_CANTRCVMORE) != 0);

	KT_EXPECT_EQ(op(vp, FWRITE | O_NONBLOCK), 0);
	KT_EXPECT(fi_of(vp) == fi);
	KT_EXPECT_EQ(fi->fi_writers, 1);
	KT_EXPECT_EQ(rso->so_state & SS_CANTRCVMORE, 0);
	KT_EXPECT_EQ(op(vp, FREAD | FWRITE | O_NONBLOCK), 0);
	KT_EXPECT_EQ(op(vp, FREAD | O_NONBLOCK), 0);
	KT_EXPECT_EQ(fi->fi_readers, 3);
	KT_EXPECT_EQ(fi->fi_writers, 2);

	// Closing one of several on a side leaves the socket states alone.
	KT_EXPECT_EQ(cl(vp, FREAD), 0);
	KT_EXPECT_EQ(cl(vp, FREAD | FWRITE), 0);
	KT_EXPECT_EQ(fi->fi_readers, 1);
	KT_EXPECT_EQ(fi->fi_writers, 1);
	KT_EXPECT_EQ(wso->so_state & SS_CANTSENDMORE, 0);
	KT_EXPECT_EQ(rso->so_state & SS_CANTRCVMORE, 0);
	// The last writer gone: the reader is at the end.
	KT_EXPECT_EQ(cl(vp, FWRITE), 0);
	KT_EXPECT_EQ(fi->fi_writers, 0);
	KT_EXPECT_EQ(fi->fi_readers, 1);
	KT_EXPECT((rso->so_state & SS_CANTRCVMORE) != 0);
	KT_EXPECT_EQ(wso->so_state & SS_CANTSENDMORE, 0);
	KT_EXPECT(fi_of(vp) == fi);
	KT_EXPECT_EQ(cl(vp, FREAD), 0);
	KT_EXPECT(fi_of(vp) == nullptr);
	// A close with nothing open is answered and changes nothing.
	KT_EXPECT_EQ(cl(vp, FREAD), 0);
	KT_EXPECT(fi_of(vp) == nullptr);

	// Writers first this time: the last reader's close stops the writer.
	KT_ASSERT_EQ(op(vp, FREAD | O_NONBLOCK), 0);
	fi = fi_of(vp);
	KT_ASSERT_EQ(op(vp, FWRITE | O_NONBLOCK), 0);
	KT_EXPECT_EQ(cl(vp, FREAD), 0);
	KT_EXPECT_EQ(fi->fi_readers, 0);
	KT_EXPECT_EQ(fi->fi_writers, 1);
	KT_EXPECT((fi->fi_writesock->so_state & SS_CANTSENDMORE) != 0);
	KT_EXPECT_EQ(fi->fi_readsock->so_state & SS_CANTRCVMORE, 0);
	// A new first reader lets the writer send again; a second changes nothing.
	KT_EXPECT_EQ(op(vp, FREAD | O_NONBLOCK), 0);
	KT_EXPECT_EQ(fi->fi_writesock->so_state & SS_CANTSENDMORE, 0);
	fi->fi_writesock->so_state |= SS_CANTSENDMORE;
	KT_EXPECT_EQ(op(vp, FREAD | O_NONBLOCK), 0);
	KT_EXPECT((fi->fi_writesock->so_state & SS_CANTSENDMORE) != 0);
	fi->fi_writesock->so_state &= ~SS_CANTSENDMORE;
	KT_EXPECT_EQ(fi->fi_readers, 2);
	KT_EXPECT_EQ(cl(vp, FREAD), 0);
	KT_EXPECT_EQ(cl(vp, FREAD), 0);
	KT_EXPECT_EQ(cl(vp, FWRITE), 0);
	KT_EXPECT(fi_of(vp) == nullptr);
}

KTEST(fifofs, a_nonblocking_writer_without_a_reader_fails_and_leaves_nothing)
{
	struct vnode *vp = boot();
	KT_ASSERT(vp != nullptr);
	KT_EXPECT_EQ(op(vp, FWRITE | O_NONBLOCK), ENXIO);
	KT_EXPECT(fi_of(vp) == nullptr);
	// With a reader the same open succeeds; a second failing one (the
	// reader gone) undoes only its own count.
	KT_ASSERT_EQ(op(vp, FREAD | O_NONBLOCK), 0);
	KT_EXPECT_EQ(op(vp, FWRITE | O_NONBLOCK), 0);
	struct fifoinfo *fi = fi_of(vp);
	KT_ASSERT(fi != nullptr);
	KT_EXPECT_EQ(cl(vp, FREAD), 0);
	KT_EXPECT_EQ(op(vp, FWRITE | O_NONBLOCK), ENXIO);
	KT_EXPECT(fi_of(vp) == fi);
	KT_EXPECT_EQ(fi->fi_readers, 0);
	KT_EXPECT_EQ(fi->fi_writers, 1);
	KT_EXPECT_EQ(cl(vp, FWRITE), 0);
	KT_EXPECT(fi_of(vp) == nullptr);
}

KTEST(fifofs, a_forced_close_drops_every_reader_and_writer_at_once)
{
	struct vnode *vp = boot();
	KT_ASSERT(vp != nullptr);
	KT_ASSERT_EQ(op(vp, FREAD | O_NONBLOCK), 0);
	KT_ASSERT_EQ(op(vp, FREAD | O_NONBLOCK), 0);
	KT_ASSERT_EQ(op(vp, FWRITE | O_NONBLOCK), 0);
	KT_EXPECT_EQ(cl(vp, FNONBLOCK), 0);
	KT_EXPECT(fi_of(vp) == nullptr);
	// Only readers: a forced close frees the pair as well.
	KT_ASSERT_EQ(op(vp, FREAD | O_NONBLOCK), 0);
	KT_EXPECT_EQ(cl(vp, FNONBLOCK), 0);
	KT_EXPECT(fi_of(vp) == nullptr);
}

KTEST(fifofs, bytes_pass_in_order_and_the_end_is_reported_once)
{
	struct vnode *vp = boot();
	KT_ASSERT(vp != nullptr);
	KT_ASSERT_EQ(op(vp, FREAD | O_NONBLOCK), 0);
	KT_ASSERT_EQ(op(vp, FWRITE | O_NONBLOCK), 0);
	struct fifoinfo *fi = fi_of(vp);
	KT_ASSERT(fi != nullptr);

	char msg[] = "0123456789";
	size_t n = 0;
	KT_EXPECT_EQ(rdwr(vp, UIO_WRITE, msg, 10, IO_NDELAY, &n), 0);
	KT_EXPECT_EQ(n, 10u);
	KT_EXPECT_EQ(fi->fi_readsock->so_rcv.sb_cc, 10u);

	int v = -1;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(VOP_IOCTL(vp, FIONREAD, &v, FREAD, curlwp->l_cred), 0);
	KT_EXPECT_EQ(v, 10);
	// The write side's own receive buffer is empty, and with both flags
	// the write side answers last.
	v = -1;
	KT_EXPECT_EQ(VOP_IOCTL(vp, FIONREAD, &v, FWRITE, curlwp->l_cred), 0);
	KT_EXPECT_EQ(v, 0);
	v = -1;
	KT_EXPECT_EQ(VOP_IOCTL(vp, FIONREAD, &v, FREAD | FWRITE, curlwp->l_cred), 0);
	KT_EXPECT_EQ(v, 0);
	v = -1;
	KT_EXPECT_EQ(VOP_IOCTL(vp, FIONREAD, &v, 0, curlwp->l_cred), 0);
	KT_EXPECT_EQ(v, -1);
	KT_EXPECT_EQ(VOP_IOCTL(vp, 0x20006601, &v, FREAD, curlwp->l_cred), EOPNOTSUPP);
	KT_EXPECT_EQ(VOP_IOCTL(vp, 0x20006601, &v, FWRITE, curlwp->l_cred), EOPNOTSUPP);
	KT_EXPECT_EQ(VOP_POLL(vp, POLLIN | POLLOUT | POLLRDNORM), POLLIN | POLLOUT | POLLRDNORM);
	KT_EXPECT_EQ(VOP_POLL(vp, POLLOUT), POLLOUT);
	KT_EXPECT_EQ(VOP_POLL(vp, POLLWRBAND), 0);
	VOP_UNLOCK(vp);

	char got[16] = {};
	KT_EXPECT_EQ(rdwr(vp, UIO_READ, got, 4, IO_NDELAY, &n), 0);
	KT_EXPECT_EQ(n, 4u);
	KT_EXPECT_EQ(memcmp(got, "0123", 4), 0);
	KT_EXPECT_EQ(rdwr(vp, UIO_READ, got, 0, IO_NDELAY, &n), 0);
	KT_EXPECT_EQ(n, 0u);
	KT_EXPECT_EQ(rdwr(vp, UIO_READ, got, sizeof(got), IO_NDELAY, &n), 0);
	KT_EXPECT_EQ(n, 6u);
	KT_EXPECT_EQ(memcmp(got, "456789", 6), 0);
	// Empty with a writer: a nonblocking read would block.
	KT_EXPECT_EQ(rdwr(vp, UIO_READ, got, sizeof(got), IO_NDELAY, &n), EWOULDBLOCK);
	KT_EXPECT_EQ(n, 0u);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(VOP_POLL(vp, POLLIN), 0);
	VOP_UNLOCK(vp);

	// The writer gone: one read sees the end, which is then taken back.
	KT_EXPECT_EQ(cl(vp, FWRITE), 0);
	KT_EXPECT((fi->fi_readsock->so_state & SS_CANTRCVMORE) != 0);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(VOP_POLL(vp, POLLIN) & POLLIN, POLLIN);
	VOP_UNLOCK(vp);
	KT_EXPECT_EQ(rdwr(vp, UIO_READ, got, sizeof(got), IO_NDELAY, &n), 0);
	KT_EXPECT_EQ(n, 0u);
	KT_EXPECT_EQ(fi->fi_readsock->so_state & SS_CANTRCVMORE, 0);
	// No writer: a read that would block is an empty read.
	KT_EXPECT_EQ(rdwr(vp, UIO_READ, got, sizeof(got), IO_NDELAY, &n), 0);
	KT_EXPECT_EQ(n, 0u);
	KT_EXPECT_EQ(cl(vp, FREAD), 0);
	KT_EXPECT(fi_of(vp) == nullptr);
}

KTEST(fifofs, without_an_open_the_operations_answer_bad_descriptor)
{
	struct vnode *vp = boot();
	KT_ASSERT(vp != nullptr);
	char b[4];
	size_t n = 9;
	KT_EXPECT_EQ(rdwr(vp, UIO_READ, b, 4, 0, &n), EBADF);
	KT_EXPECT_EQ(rdwr(vp, UIO_READ, b, 0, 0, &n), 0);
	KT_EXPECT_EQ(rdwr(vp, UIO_WRITE, b, 4, 0, &n), EBADF);
	int v = 0;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(VOP_IOCTL(vp, FIONREAD, &v, FREAD, curlwp->l_cred), EBADF);
	KT_EXPECT_EQ(VOP_IOCTL(vp, FIONBIO, &v, FREAD, curlwp->l_cred), 0);
	KT_EXPECT_EQ(VOP_POLL(vp, POLLIN), POLLNVAL);
	struct knote kn;
	memset(&kn, 0, sizeof(kn));
	kn.kn_filter = EVFILT_READ;
	KT_EXPECT_EQ(VOP_KQFILTER(vp, &kn), EINVAL);
	VOP_UNLOCK(vp);
}

KTEST(fifofs, the_event_filters_report_bytes_space_and_the_end_of_either_side)
{
	struct vnode *vp = boot();
	KT_ASSERT(vp != nullptr);
	KT_ASSERT_EQ(op(vp, FREAD | O_NONBLOCK), 0);
	struct fifoinfo *fi = fi_of(vp);
	KT_ASSERT(fi != nullptr);
	struct knote rk, wk, bad;
	memset(&rk, 0, sizeof(rk));
	memset(&wk, 0, sizeof(wk));
	memset(&bad, 0, sizeof(bad));
	rk.kn_filter = EVFILT_READ;
	wk.kn_filter = EVFILT_WRITE;
	bad.kn_filter = EVFILT_VNODE;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(VOP_KQFILTER(vp, &bad), EINVAL);
	KT_ASSERT_EQ(VOP_KQFILTER(vp, &rk), 0);
	KT_ASSERT_EQ(VOP_KQFILTER(vp, &wk), 0);
	VOP_UNLOCK(vp);
	struct socket *rso = fi->fi_readsock, *wso = fi->fi_writesock;
	KT_EXPECT(rk.kn_hook == rso);
	KT_EXPECT(wk.kn_hook == wso);
	KT_EXPECT(SLIST_FIRST(&rso->so_rcv.sb_sel.sel_klist) == &rk);
	KT_EXPECT(SLIST_FIRST(&wso->so_snd.sb_sel.sel_klist) == &wk);
	KT_EXPECT((rso->so_rcv.sb_flags & SB_KNOTE) != 0);
	KT_EXPECT((wso->so_snd.sb_flags & SB_KNOTE) != 0);
	KT_ASSERT(rk.kn_fop != nullptr && wk.kn_fop != nullptr && rk.kn_fop != wk.kn_fop);

	// No writer yet: nothing to read and no end.
	rk.kn_flags = EV_EOF;
	KT_EXPECT_EQ(rk.kn_fop->f_event(&rk, 0), 0);
	KT_EXPECT_EQ(rk.kn_flags & EV_EOF, 0);
	KT_EXPECT_EQ(rk.kn_data, 0);
	// A reader: the write filter fires on its space, with no end.
	long space = sbspace(&wso->so_snd);
	KT_EXPECT_GT(space, 0);
	KT_EXPECT_EQ(wk.kn_fop->f_event(&wk, 0), 1);
	KT_EXPECT_EQ(wk.kn_flags & EV_EOF, 0);
	KT_EXPECT_EQ(wk.kn_data, space);
	// Space below the low-water mark does not fire.
	int lowat = wso->so_snd.sb_lowat;
	wso->so_snd.sb_lowat = (int)space + 1;
	KT_EXPECT_EQ(wk.kn_fop->f_event(&wk, 0), 0);
	wso->so_snd.sb_lowat = (int)space;
	KT_EXPECT_EQ(wk.kn_fop->f_event(&wk, 0), 1);
	wso->so_snd.sb_lowat = lowat;

	KT_ASSERT_EQ(op(vp, FWRITE | O_NONBLOCK), 0);
	KT_EXPECT_EQ(rk.kn_fop->f_event(&rk, 0), 0);
	KT_EXPECT_EQ(rk.kn_flags & EV_EOF, 0);
	char msg[3] = {'a', 'b', 'c'};
	size_t n = 0;
	KT_EXPECT_EQ(rdwr(vp, UIO_WRITE, msg, 3, IO_NDELAY, &n), 0);
	solock(rso);
	KT_EXPECT_EQ(rk.kn_fop->f_event(&rk, NOTE_SUBMIT), 1);
	sounlock(rso);
	KT_EXPECT_EQ(rk.kn_data, 3);
	// The writer gone: the read filter fires with the end set.
	KT_EXPECT_EQ(cl(vp, FWRITE), 0);
	KT_EXPECT_EQ(rk.kn_fop->f_event(&rk, 0), 1);
	KT_EXPECT((rk.kn_flags & EV_EOF) != 0);
	KT_ASSERT_EQ(op(vp, FWRITE | O_NONBLOCK), 0);

	// The reader gone: the write filter fires with the end set.
	rk.kn_fop->f_detach(&rk);
	KT_EXPECT(SLIST_EMPTY(&rso->so_rcv.sb_sel.sel_klist));
	KT_EXPECT_EQ(rso->so_rcv.sb_flags & SB_KNOTE, 0);
	KT_EXPECT_EQ(cl(vp, FREAD), 0);
	wso->so_snd.sb_lowat = 1 << 30;
	KT_EXPECT_EQ(wk.kn_fop->f_event(&wk, 0), 1);
	KT_EXPECT((wk.kn_flags & EV_EOF) != 0);
	wso->so_snd.sb_lowat = lowat;
	wk.kn_fop->f_detach(&wk);
	KT_EXPECT(SLIST_EMPTY(&wso->so_snd.sb_sel.sel_klist));
	KT_EXPECT_EQ(wso->so_snd.sb_flags & SB_KNOTE, 0);
	KT_EXPECT_EQ(cl(vp, FWRITE), 0);
	KT_EXPECT(fi_of(vp) == nullptr);
}

KTEST(fifofs, a_reader_open_waits_until_a_writer_opens)
{
	struct vnode *vp = boot();
	KT_ASSERT(vp != nullptr);
	waiting_vp = vp;
	writer_error = -1;
	struct lwp *wl;
	KT_ASSERT_EQ(kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, late_writer, nullptr, &wl,
	    "fifowr"), 0);
	// The writer runs only once this open sleeps.
	KT_EXPECT_EQ(writer_error, -1);
	KT_EXPECT_EQ(op(vp, FREAD), 0);
	KT_EXPECT_EQ(writer_error, 0);
	struct fifoinfo *fi = fi_of(vp);
	KT_ASSERT(fi != nullptr);
	KT_EXPECT_EQ(fi->fi_readers, 1);
	KT_EXPECT_EQ(fi->fi_writers, 1);
	// With a writer present a blocking reader's open returns at once.
	KT_EXPECT_EQ(op(vp, FREAD), 0);
	KT_EXPECT_EQ(fi->fi_readers, 2);
	// And with a reader a blocking writer's.
	KT_EXPECT_EQ(op(vp, FWRITE), 0);
	KT_EXPECT_EQ(fi->fi_writers, 2);
	KT_EXPECT_EQ(cl(vp, FNONBLOCK), 0);
	KT_EXPECT(fi_of(vp) == nullptr);
}
