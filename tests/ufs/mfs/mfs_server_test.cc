// A process mounts a memory disk held in its own address space through the
// mount call and serves it from inside that call: a thread of another
// process reads every file (its requests queued for the server) as The
// Sleuth Kit reads the same image, by inode and through the file calls; a
// signal while a file is in use leaves it mounted, one when nothing is
// busy unmounts it and the mount call returns.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kauth.h"
#include "sys/intr.h"
#include "sys/sched.h"
#include "sys/cpu.h"
#include "tests/kern/sync/sync_env.h"
#include "sys/fstrans.h"
#include "miscfs/specfs/specdev.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/fcntl.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/signal.h"
#include "sys/signalvar.h"
#include "sys/syscallargs.h"
#include "sys/timevar.h"
#include "sys/vnode.h"
#include "arch/arm/include/uaccess.h"
#include "kern/vfs_syscalls.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/mfs/mfsnode.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/ufs/ffs/ffs_env.h"
#include "tests/ufs/ffs/ffs_image.h"

namespace {

constexpr vaddr_t IMAGE_VA = 0x01000000;
struct proc *server;
uint64_t image_len;
volatile int reader_done;
struct lwp *reader_lwp;
int busy_kept, served_after_busy, args_ok, read_by_call;

struct mount *
mfs_mounted(void)
{
	struct mount *mp, *found = nullptr;
	mutex_enter(&mountlist_lock);
	TAILQ_FOREACH(mp, &mountlist, mnt_list)
		if (mp->mnt_op == &mfs_vfsops)
			found = mp;
	mutex_exit(&mountlist_lock);
	return found;
}

// Timed sleeps have no clock here: the reader gives the CPU up until the
// server has taken its signal and sleeps for requests again.
void
until_server_idle(void)
{
	struct lwp *l = LIST_FIRST(&server->p_lwps);
	for (;;) {
		mutex_enter(&server->p_lock);
		bool pending = sigismember(&server->p_sigpend.sp_set, SIGUSR1);
		mutex_exit(&server->p_lock);
		if (!pending && l->l_stat == LSSLEEP && l->l_wmesg != nullptr &&
		    strcmp(l->l_wmesg, "mfsidl") == 0)
			return;
		yield();
	}
}

bool
serving(struct mount *mp)
{
	struct mfs_disk *mfsp = VTOMFS(VFSTOUFS(mp)->um_devvp);
	mutex_enter(&mfs_lock);
	bool s = mfsp->mfs_refs == 2;
	mutex_exit(&mfs_lock);
	return s;
}

void
reader_main(void *)
{
	struct mount *mp;
	while ((mp = mfs_mounted()) == nullptr || !serving(mp))
		yield();
	ffs_env_expect_icat(mp, "ufs1");

	// Through the file calls too, as a program reads it: the reader
	// becomes a thread of a process of its own.
	(void)tmpfs_env_become(0, 0);
	long fd = usys(sys_open, sys_open_args{ustr("/mnt/dir/sub/deep.txt"), O_RDONLY, 0});
	static uint8_t want[4096];
	struct vnode *dvp;
	if (fd >= 0 && namei_simple_kernel("/mnt/dir/sub/deep.txt", NSM_NOFOLLOW_NOEMULROOT,
	    &dvp) == 0) {
		long n = usys(sys_read, sys_read_args{(int)fd, (uint32_t)UBUF + 1024, 2048});
		read_by_call = n == 1500 &&
		    ffs_host_icat("ufs1", VTOI(dvp)->i_number, want, sizeof(want)) == 1500 &&
		    memcmp(ukva(UBUF + 1024), want, 1500) == 0;
		vrele(dvp);
	}
	if (fd >= 0)
		(void)usys(sys_close, sys_close_args{(int)fd});

	struct mfs_mountargs a;
	size_t alen = sizeof(a);
	mp->mnt_flag |= MNT_GETARGS;
	int error = mfs_mount(mp, "/mnt", &a, &alen);
	mp->mnt_flag &= ~MNT_GETARGS;
	args_ok = error == 0 && a.ma_name == 0 && a.ma_base == IMAGE_VA && a.ma_size == image_len;

	// A file in use: the signal's unmount fails and serving goes on.
	struct vnode *vp;
	KT_ASSERT_EQ(mp->mnt_op->vfs_vget(mp, 3, &vp), 0);
	VOP_UNLOCK(vp);
	psignal(server, SIGUSR1);
	until_server_idle();
	busy_kept = mfs_mounted() == mp;
	char buf[64];
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	(void)vinvalbuf(vp, 0, FSCRED, curlwp, false, 0);
	served_after_busy = ffs_env_read(vp, 0, buf, sizeof(buf)) == 24 &&
	    memcmp(buf, "hello, fast file system\n", 24) == 0;
	vput(vp);

	psignal(server, SIGUSR1);
	reader_done = 1;
}

// The file system's side of start-up: the buffer cache, transactions and
// the special files, then FFS and the memory file system.
void
fs_boot(void)
{
	softint_init(curcpu());
	bufinit();
	bufinit2();
	fstrans_init();
	spec_init();
	KT_ASSERT_EQ(vfs_attach(&ffs_vfsops), 0);
	KT_ASSERT_EQ(vfs_attach(&mfs_vfsops), 0);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/mnt"), 0755}), 0);
}

} // namespace

KTEST(mfs_server, the_mounting_process_serves_its_image_until_a_signal_unmounts_it)
{
	server = tmpfs_env_boot(0);
	fs_boot();
	// The process takes signals, on the test body as its LWP.
	signal_init();
	server->p_sigacts = sigactsinit(&proc0, 0);
	mutex_enter(proc_lock);
	LIST_REMOVE(curlwp, l_sibling);
	proc0.p_nlwps--;
	LIST_INSERT_HEAD(&server->p_lwps, curlwp, l_sibling);
	server->p_nlwps++;
	curlwp->l_refcnt = 1;		// as lwp_create leaves a user process's LWPs
	mutex_exit(proc_lock);

	// The image in the process's own memory.
	size_t len;
	uint8_t *img = ffs_host_image("ufs1", &len);
	KT_ASSERT(img != nullptr);
	image_len = len;
	const vaddr_t va = IMAGE_VA;
	uint8_t *kimg = (uint8_t *)tmpfs_env_user_range(va, len);
	memcpy(kimg, img, len);

	struct mfs_mountargs *args = (struct mfs_mountargs *)ukva(UBUF);
	memset(args, 0, sizeof(*args));
	args->ma_name = ustr("mfs:test");
	args->ma_base = (uint32_t)va;
	args->ma_size = (uint32_t)len;
	reader_lwp = sync_lwp_create("reader", SCHED_OTHER, PRI_KERNEL, reader_main, nullptr);
	KT_ASSERT(reader_lwp != nullptr);
	long r = usys(sys___mount50, sys___mount50_args{ustr("mfs"), ustr("/mnt"), 0,
	    (uint32_t)UBUF, sizeof(*args)});
	// The unmount ended the serving: the call returns as a mount does.
	KT_EXPECT_EQ(r, 0);
	KT_EXPECT(reader_done);
	KT_EXPECT(mfs_mounted() == nullptr);
	KT_EXPECT(args_ok);
	KT_EXPECT(read_by_call);
	KT_EXPECT(busy_kept);
	KT_EXPECT(served_after_busy);
	// Read-write: the image it served is clean again and reads as before.
	KT_EXPECT_EQ(((struct ffs_superblock *)(kimg + 8192))->fs_clean, 1);
	KT_EXPECT_EQ(ffs_host_sleuthkit_same(kimg, len, "ufs1"), 1);
	ffs_host_image_free(img);
}

KTEST(mfs_server, a_short_argument_record_from_the_mount_call_is_refused)
{
	(void)tmpfs_env_boot(0);
	fs_boot();
	memset(ukva(UBUF), 0, 120);
	KT_EXPECT_EQ(usys(sys___mount50, sys___mount50_args{ustr("mfs"), ustr("/mnt"), 0,
	    (uint32_t)UBUF, 119}), -EINVAL);
}

