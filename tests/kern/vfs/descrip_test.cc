// Descriptor tables: lowest-free allocation, growth and the bitmaps, the
// soft limit, and closing while other LWPs use a descriptor.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/kthread.h"
#include "sys/resource.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/vfs/testfs.h"
#include "tests/kern/vfs/vfs_env.h"

namespace {

// Writes the soft limit straight into the process's limit structure instead of going through the
// system call, so no check or clamping stands between the test and the value.
void
set_nofile(struct proc *p, rlim_t n)
{
	p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur = n;
}

// Returns the error of sys_dup2 and drops the new descriptor left in rv. Success is therefore 0
// whatever the target, and errors are positive, unlike uopen, which gives a descriptor or a
// negated errno.
int
udup2(int from, int to)
{
	struct sys_dup2_args a = {from, to};
	register_t rv[2];
	return sys_dup2(curlwp, &a, rv);
}

// An object whose reads block until released or restarted.
struct blocker {
	kmutex_t lock;
	kcondvar_t cv;
	bool	restarted;
	// Keeps the reader asleep through a restart, so that a close stays pending until released is
	// set.
	bool	ignore_restart;
	bool	released;
	int	closes;
	bool	reader_out;	// the reader had left before the close op ran
	bool	close_after_reader;
};
struct blocker B;

// Moves no data and returns ERESTART whichever way the wait ends. With ignore_restart set, the
// second half of the loop condition stays true whatever restarted says, so only released lets the
// reader go.
int
blk_read(struct file *, off_t *, struct uio *, kauth_cred_t, int)
{
	mutex_enter(&B.lock);
	while (!B.released && !(B.restarted && !B.ignore_restart))
		cv_wait(&B.cv, &B.lock);
	mutex_exit(&B.lock);
	return ERESTART;
}

void
blk_restart(struct file *)
{
	// The flag changes under the lock that blk_read holds while testing it, so the wakeup cannot
	// fall between the reader's test and its sleep.
	mutex_enter(&B.lock);
	B.restarted = true;
	cv_broadcast(&B.cv);
	mutex_exit(&B.lock);
}

int
blk_close(struct file *)
{
	B.closes++;
	// Takes a snapshot, because reader_out may still change after the close op has run.
	B.close_after_reader = B.reader_out;
	return 0;
}

// The initialisers are positional and must follow the member order of struct fileops.
const struct fileops blk_ops = {
	blk_read, fbadop_write, fbadop_ioctl, fnullop_fcntl, fnullop_poll, fbadop_stat,
	blk_close, fnullop_kqfilter, blk_restart, nullptr, nullptr,
};

int
open_blocker(void)
{
	mutex_init(&B.lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&B.cv, "blk");
	struct file *fp;
	int fd;
	KASSERT(fd_allocfile(&fp, &fd) == 0);
	fp->f_flag = FREAD | FWRITE;
	fp->f_type = DTYPE_MISC;
	fp->f_ops = &blk_ops;
	// Publishes the file under the reserved descriptor, so type, flags and operations have to be
	// filled in before this.
	fd_affix(curproc, fp, (unsigned)fd);
	return fd;
}

// Must be set before a thread is created, since become_lwp reads it from the new thread.
struct proc *testp;

// Makes a kernel thread an LWP of the test process.
void
become_lwp(void)
{
	struct lwp *l = curlwp;
	l->l_proc = testp;
	// The LWP keeps its own pointer to the credentials, so it takes a reference of its own first.
	kauth_cred_hold(testp->p_cred);
	l->l_cred = testp->p_cred;
	fd_hold(l);
}

// Carries the descriptor in and the results out. The tests make these objects static, so a thread
// that outlives its test function still writes to valid memory.
struct thread_arg {
	int	fd;
	int	result;
	int	result2;
	bool	done;
};

// Reads twice: the first read blocks in blk_read, the second shows what the descriptor gives after
// the close. reader_out is set between them, once sys_read has returned and so has let go of the
// file, which is what blk_close records.
void
reader_body(void *v)
{
	struct thread_arg *ta = (struct thread_arg *)v;
	become_lwp();
	struct sys_read_args a = {ta->fd, (uint32_t)UBUF, 16};
	register_t rv[2];
	ta->result = sys_read(curlwp, &a, rv);
	B.reader_out = true;
	ta->result2 = sys_read(curlwp, &a, rv);
	ta->done = true;
	kthread_exit(0);
}

void
closer_body(void *v)
{
	struct thread_arg *ta = (struct thread_arg *)v;
	become_lwp();
	ta->result = uclose(ta->fd);
	ta->done = true;
	kthread_exit(0);
}

} // namespace

KTEST(vfs_descrip, lowest_free_descriptor_and_table_growth)
{
	struct proc *p = vfs_boot(0);
	testfs_mknode(vfs_rootnode(), "f", VREG, "hello");
	struct filedesc *fdp = p->p_fd;
	// Must lie above 1024, the highest descriptor this test asks for.
	set_nofile(p, 1772);

	// With 0-2 free the first open takes 0.
	KT_EXPECT_EQ(uopen("/f", O_RDONLY), 0);
	// Descriptors 1 to 19 fill the first table of 20 entries without growing it; number 20 is the
	// first that needs a larger one.
	for (int i = 1; i < 20; i++)
		KT_ASSERT_EQ(uopen("/f", O_RDONLY), i);
	KT_EXPECT_EQ(fdp->fd_dt->dt_nfiles, 20u);
	KT_EXPECT_EQ(uopen("/f", O_RDONLY), 20);
	KT_EXPECT_EQ(fdp->fd_dt->dt_nfiles, 50u);
	for (int i = 21; i < 50; i++)
		KT_ASSERT_EQ(uopen("/f", O_RDONLY), i);
	KT_EXPECT_EQ(uopen("/f", O_RDONLY), 50);
	KT_EXPECT_EQ(fdp->fd_dt->dt_nfiles, 100u);
	KT_EXPECT_EQ(udup2(0, 150), 0);
	// From 50 on the size doubles until the descriptor fits: 100 is too small for 150, 200 is
	// enough.
	KT_EXPECT_EQ(fdp->fd_dt->dt_nfiles, 200u);
	KT_EXPECT(fdp->fd_lomap == fdp->fd_dlomap);

	// Descriptor 1024 lies beyond the built-in bitmaps.
	KT_EXPECT_EQ(udup2(0, 1024), 0);
	// 200 doubles to 400, 800 and then 1600, the first size above 1024.
	KT_EXPECT_EQ(fdp->fd_dt->dt_nfiles, 1600u);
	KT_EXPECT(fdp->fd_lomap != fdp->fd_dlomap);
	KT_EXPECT_EQ(fdp->fd_lastfile, 1024);
	KT_EXPECT(fd_getfile(1024) != nullptr);
	// Gives back the use taken by fd_getfile. If it were kept, the later close of 1024 would wait
	// for it.
	fd_putfile(1024);
	// Closing one in the middle makes it the lowest free again.
	KT_EXPECT_EQ(uclose(7), 0);
	KT_EXPECT_EQ(uopen("/f", O_RDONLY), 7);
	KT_EXPECT_EQ(uclose(1024), 0);
	// With 1024 gone, the last open descriptor is the 150 made by the earlier dup2.
	KT_EXPECT_EQ(fdp->fd_lastfile, 150);
	KT_EXPECT_EQ(uclose(1024), EBADF);
}

KTEST(vfs_descrip, soft_limit_gives_emfile)
{
	struct proc *p = vfs_boot(1000);
	testfs_mknode(vfs_rootnode(), "f", VREG, "x");
	set_nofile(p, 25);
	// The limit bounds the descriptor number, so 25 allows 0 to 24.
	for (int i = 0; i < 25; i++)
		KT_ASSERT_EQ(uopen("/f", O_RDONLY), i);
	KT_EXPECT_EQ(uopen("/f", O_RDONLY), -EMFILE);
	// dup2 to the limit itself is EBADF, F_DUPFD with it EINVAL.
	KT_EXPECT_EQ(udup2(0, 25), EBADF);
	struct sys_fcntl_args fa = {0, F_DUPFD, 25};
	register_t rv[2];
	KT_EXPECT_EQ(sys_fcntl(curlwp, &fa, rv), EINVAL);
}

KTEST(vfs_descrip, close_while_another_lwp_reads_waits_for_the_reader)
{
	testp = vfs_boot(0);
	const int fd = open_blocker();
	static struct thread_arg ta;
	ta.fd = fd;
	KT_ASSERT(kthread_create(PRI_KTHREAD, 0, nullptr, reader_body, &ta, nullptr, "reader") == 0);
	// Gives the reader time to block in blk_read; done still being false shows that it has not
	// come back.
	thread_sleep(2);
	KT_EXPECT(!ta.done);

	// The close restarts the reader and finishes once it let go.
	KT_EXPECT_EQ(uclose(fd), 0);
	thread_sleep(2);
	KT_EXPECT(ta.done);
	// ERESTART is visible here because sys_read is called directly, without the system call return
	// path that would act on it.
	KT_EXPECT_EQ(ta.result, ERESTART);
	KT_EXPECT_EQ(ta.result2, EBADF);
	KT_EXPECT_EQ(B.closes, 1);
	KT_EXPECT(B.close_after_reader);
}

KTEST(vfs_descrip, two_lwps_closing_one_descriptor_one_result_one_ebadf)
{
	testp = vfs_boot(0);
	const int fd = open_blocker();
	// Set before the reader starts, so the restart sent by the first closer cannot end the read
	// and that close stays pending.
	B.ignore_restart = true;
	static struct thread_arg reader, closer;
	reader.fd = closer.fd = fd;
	KT_ASSERT(kthread_create(PRI_KTHREAD, 0, nullptr, reader_body, &reader, nullptr, "r") == 0);
	thread_sleep(2);
	KT_ASSERT(kthread_create(PRI_KTHREAD, 0, nullptr, closer_body, &closer, nullptr, "c") == 0);
	thread_sleep(2);
	// The first closer waits for the reader; the second finds it closing.
	KT_EXPECT(!closer.done);
	// Returns at once although the first close is unfinished: a descriptor being closed already
	// counts as bad.
	KT_EXPECT_EQ(uclose(fd), EBADF);
	mutex_enter(&B.lock);
	// Lets the reader leave, which in turn lets the waiting closer finish. Two close calls thus
	// end in one run of the close op.
	B.released = true;
	cv_broadcast(&B.cv);
	mutex_exit(&B.lock);
	thread_sleep(2);
	KT_EXPECT(closer.done);
	KT_EXPECT_EQ(closer.result, 0);
	KT_EXPECT_EQ(B.closes, 1);
}

KTEST(vfs_descrip, dup_fcntl_and_close_on_exec)
{
	struct proc *p = vfs_boot(0);
	testfs_mknode(vfs_rootnode(), "f", VREG, "abc");
	const int fd = uopen("/f", O_RDWR);
	KT_ASSERT_EQ(fd, 0);
	register_t rv[2];
	// dup2(fd, fd) and dup3(fd, fd, O_CLOEXEC) change nothing.
	KT_EXPECT_EQ(udup2(fd, fd), 0);
	struct sys_dup3_args d3 = {fd, fd, O_CLOEXEC};
	KT_EXPECT_EQ(sys_dup3(curlwp, &d3, rv), 0);
	KT_EXPECT_EQ(rv[0], fd);
	// Still clear, so the O_CLOEXEC passed with equal descriptors was not applied.
	KT_EXPECT(!p->p_fd->fd_exclose);
	struct sys_fcntl_args fa = {fd, F_GETFL, 0};
	KT_EXPECT_EQ(sys_fcntl(curlwp, &fa, rv), 0);
	KT_EXPECT_EQ(rv[0], O_RDWR);
	// F_SETFL cannot change the access mode.
	fa = {fd, F_SETFL, O_RDONLY | O_NONBLOCK};
	KT_EXPECT_EQ(sys_fcntl(curlwp, &fa, rv), 0);
	fa = {fd, F_GETFL, 0};
	KT_EXPECT_EQ(sys_fcntl(curlwp, &fa, rv), 0);
	// O_RDONLY is 0, so the request amounted to O_NONBLOCK alone; the access mode from the open
	// stays O_RDWR.
	KT_EXPECT_EQ(rv[0], O_RDWR | O_NONBLOCK);
	// dup3 with O_CLOEXEC onto a new descriptor: exec closes it.
	d3 = {fd, 5, O_CLOEXEC};
	KT_EXPECT_EQ(sys_dup3(curlwp, &d3, rv), 0);
	KT_EXPECT(p->p_fd->fd_exclose);
	fd_closeexec();
	KT_EXPECT(fd_getfile(5) == nullptr);
	// Descriptors 0 and 5 share one file, yet only 5 is closed: close-on-exec belongs to the
	// descriptor, not to the file.
	KT_EXPECT(fd_getfile(0) != nullptr);
	fd_putfile(0);
	// F_CLOSEM(3) with 0-9 open closes 3-9.
	for (int i = 1; i < 10; i++)
		KT_ASSERT_EQ(udup2(0, i), 0);
	fa = {0, F_CLOSEM, 0};
	// For F_CLOSEM the descriptor field holds the lowest number to close.
	fa.fd = 3;
	KT_EXPECT_EQ(sys_fcntl(curlwp, &fa, rv), 0);
	fa = {0, F_MAXFD, 0};
	KT_EXPECT_EQ(sys_fcntl(curlwp, &fa, rv), 0);
	KT_EXPECT_EQ(rv[0], 2);
}

KTEST(vfs_descrip, fork_copies_the_table_with_file_references)
{
	struct proc *p = vfs_boot(0);
	testfs_mknode(vfs_rootnode(), "f", VREG, "x");
	set_nofile(p, 1772);
	KT_ASSERT_EQ(uopen("/f", O_RDONLY), 0);
	KT_EXPECT_EQ(udup2(0, 60), 0);
	struct file *fp = fd_getfile(0);
	// The pointer stays usable after this because descriptors 0 and 60 still hold the file. They
	// account for the count of 2.
	fd_putfile(0);
	KT_EXPECT_EQ(fp->f_count, 2u);
	struct filedesc *child = fd_copy();
	// The copy adds one reference for each of the two descriptors: 2 + 2 = 4.
	KT_EXPECT_EQ(fp->f_count, 4u);
	KT_EXPECT_EQ(child->fd_lastfile, 60);
	KT_EXPECT_EQ(child->fd_dt->dt_nfiles, 100u);
	KT_EXPECT(child->fd_dt->dt_ff[60]->ff_file == fp);
	KT_EXPECT(child->fd_dt->dt_ff[1] == nullptr || child->fd_dt->dt_ff[1]->ff_file == nullptr);
	// The child's last reference to its table closes its copies.
	struct filedesc *mine = curlwp->l_fd;
	curlwp->l_fd = child;
	fd_free();
	curlwp->l_fd = mine;
	KT_EXPECT_EQ(fp->f_count, 2u);
}

KTEST(vfs_descrip, descriptor_owners)
{
	struct proc *p = vfs_boot(0);
	// Starts at an unrelated value so that the first fsetown has to overwrite it.
	pid_t owner = 7;
	int v = p->p_pid;
	KT_EXPECT_EQ(fsetown(&owner, FIOSETOWN, &v), 0);
	KT_EXPECT_EQ(owner, p->p_pid);
	v = 99999;
	KT_EXPECT_EQ(fsetown(&owner, FIOSETOWN, &v), ESRCH);
	v = -1;
	KT_EXPECT_EQ(fsetown(&owner, TIOCSPGRP, &v), EINVAL);
	v = p->p_pgrp->pg_id;
	KT_EXPECT_EQ(fsetown(&owner, TIOCSPGRP, &v), 0);
	// A process group is stored negated and a process as its positive id, so the sign tells them
	// apart. TIOCGPGRP turns the sign back.
	KT_EXPECT_EQ(owner, -p->p_pgrp->pg_id);
	int out = 0;
	KT_EXPECT_EQ(fgetown(owner, TIOCGPGRP, &out), 0);
	KT_EXPECT_EQ(out, p->p_pgrp->pg_id);
	v = 0;
	KT_EXPECT_EQ(fsetown(&owner, FIOSETOWN, &v), 0);
	KT_EXPECT_EQ(owner, 0);
}
