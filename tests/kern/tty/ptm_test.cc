// The clone device on tmpfs device nodes: masters come from the lowest
// free pair, the control command hands back both sides and their names,
// and granting gives the slave node to the caller's real user, group tty.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/stat.h"
#include "sys/poll.h"
#include "sys/vnode.h"
#include "sys/pty.h"
#include "miscfs/specfs/specdev.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

namespace {

int ptm_major = -1;

long u_mkdir(const char *p) { return usys(sys_mkdir, sys_mkdir_args{ustr(p), 0755}); }
long u_mknod(const char *p, uint32_t mode, int64_t dev)
	{ return usys(sys___mknod50, sys___mknod50_args{ustr(p), mode, dev}); }

long
u_stat(const char *p, struct stat *sb)
{
	long r = usys(sys___stat50, sys___stat50_args{ustr(p), (uint32_t)UBUF});
	if (r == 0)
		memcpy(sb, ukva(UBUF), sizeof(*sb));
	return r;
}

// Root makes the switches and the nodes of pairs 0-3; the body then runs
// as a user whose real and effective ids differ.
void
boot(void)
{
	static bool done;
	if (done)
		return;
	done = true;
	tmpfs_env_boot(0);
	// The boot sets up only the dead layer; tmpfs device nodes need specfs.
	static const struct vnodeopv_desc *const spec[] = {&spec_vnodeop_opv_desc, nullptr};
	vfs_opv_init(spec);
	int b = -1, c = -1;
	KT_ASSERT_EQ(devsw_attach("ptc", nullptr, &b, &ptc_cdevsw, &c), 0);
	b = -1, c = -1;
	KT_ASSERT_EQ(devsw_attach("pts", nullptr, &b, &pts_cdevsw, &c), 0);
	b = -1;
	KT_ASSERT_EQ(devsw_attach("ptm", nullptr, &b, &ptm_cdevsw, &ptm_major), 0);
	ptyattach(16);
	KT_ASSERT_EQ(u_mkdir("/dev"), 0);
	for (int n = 0; n < 4; n++) {
		struct ptmget pg;
		KT_ASSERT_EQ(pty_fill_ptmget(curlwp, pty_makedev('t', n), -1, -1, &pg), 0);
		KT_ASSERT_EQ(u_mknod(pg.cn, S_IFCHR | 0666, (int64_t)pty_makedev('p', n)), 0);
		KT_ASSERT_EQ(u_mknod(pg.sn, S_IFCHR | 0666, (int64_t)pty_makedev('t', n)), 0);
	}
	(void)tmpfs_env_become(1000, 100);
	// A set-user-id helper: effective root, real user 1000.
	kauth_cred_t cr = kauth_cred_dup(curlwp->l_cred);
	kauth_cred_seteuid(cr, 0);
	kauth_cred_free(curlwp->l_cred);
	curlwp->l_cred = cr;
	KT_ASSERT_EQ(kauth_cred_geteuid(curlwp->l_cred), 0u);
}

struct vnode *
fd_vnode(int fd)
{
	struct file *fp = fd_getfile((unsigned)fd);
	if (fp == nullptr)
		return nullptr;
	struct vnode *vp = fp->f_type == DTYPE_VNODE ? (struct vnode *)fp->f_data : nullptr;
	fd_putfile((unsigned)fd);
	return vp;
}

} // namespace

void
clone_command_grants_the_slave(void)
{
	const dev_t ctl = makedev((uint32_t)ptm_major, 1);
	KT_ASSERT_EQ(cdev_open(ctl, FREAD | FWRITE, S_IFCHR, curlwp), 0);
	// Hold pair 0 so that the command takes pair 1.
	if (pty_isfree(0, 1))
		KT_ASSERT_EQ(cdev_open(makedev((uint32_t)ptm_major, 0), FREAD | FWRITE, S_IFCHR,
		    curlwp), EMOVEFD);
	KT_ASSERT(pty_isfree(1, 1));
	struct ptmget pg;
	memset(&pg, 0xff, sizeof(pg));
	KT_ASSERT_EQ(cdev_ioctl(ctl, TIOCPTMGET, &pg, FREAD | FWRITE, curlwp), 0);
	KT_EXPECT(strcmp(pg.cn, "/dev/ptyp1") == 0);
	KT_EXPECT(strcmp(pg.sn, "/dev/ttyp1") == 0);
	struct vnode *mvp = fd_vnode(pg.cfd), *svp = fd_vnode(pg.sfd);
	KT_ASSERT(mvp != nullptr && svp != nullptr);
	KT_EXPECT_EQ(v_rdev(mvp), pty_makedev('p', 1));
	KT_EXPECT_EQ(v_rdev(svp), pty_makedev('t', 1));
	struct stat sb;
	KT_ASSERT_EQ(u_stat("/dev/ttyp1", &sb), 0);
	KT_EXPECT_EQ(sb.st_uid, 1000u);
	KT_EXPECT_EQ(sb.st_gid, 4u);
	KT_EXPECT_EQ(sb.st_mode, (mode_t)(S_IFCHR | 0620));
	// The master's node is left alone.
	KT_ASSERT_EQ(u_stat("/dev/ptyp1", &sb), 0);
	KT_EXPECT_EQ(sb.st_uid, 0u);
	KT_EXPECT_EQ(sb.st_mode, (mode_t)(S_IFCHR | 0666));
	KT_EXPECT_EQ(fd_getfile((unsigned)pg.sfd) != nullptr, true);
	KT_EXPECT_EQ(fd_close((unsigned)pg.sfd), 0);
	KT_EXPECT_EQ(fd_getfile((unsigned)pg.cfd) != nullptr, true);
	KT_EXPECT_EQ(fd_close((unsigned)pg.cfd), 0);

	// Minor 2 grants as it clones (pair 2, with 1 held again); a master
	// can also ask for its slave to be granted.
	KT_ASSERT_EQ(cdev_open(makedev((uint32_t)ptm_major, 0), FREAD | FWRITE, S_IFCHR, curlwp),
	    EMOVEFD);
	KT_ASSERT_EQ(u_stat("/dev/ttyp2", &sb), 0);
	KT_EXPECT_EQ(sb.st_uid, 0u);
	KT_ASSERT_EQ(cdev_open(makedev((uint32_t)ptm_major, 2), FREAD | FWRITE, S_IFCHR, curlwp),
	    EMOVEFD);
	KT_EXPECT_EQ(v_rdev(fd_vnode(curlwp->l_dupfd)), pty_makedev('p', 2));
	KT_ASSERT_EQ(u_stat("/dev/ttyp2", &sb), 0);
	KT_EXPECT_EQ(sb.st_uid, 1000u);
	KT_EXPECT_EQ(sb.st_gid, 4u);
	KT_EXPECT_EQ(sb.st_mode, (mode_t)(S_IFCHR | 0620));
	KT_EXPECT_EQ(cdev_ioctl(pty_makedev('p', 2), TIOCGRANTPT, nullptr, 0, curlwp), 0);
}

// One body: the pairs held by the first part decide what the second gets.
KTEST(ptm, masters_and_grants)
{
	boot();
	KT_ASSERT(ptm == &ptm_qorpty && ptm->allocvp != nullptr);
	const dev_t clone = makedev((uint32_t)ptm_major, 0);
	for (int n = 0; n < 2; n++) {
		curlwp->l_dupfd = -1;
		KT_ASSERT_EQ(cdev_open(clone, FREAD | FWRITE, S_IFCHR, curlwp), EMOVEFD);
		struct vnode *vp = fd_vnode(curlwp->l_dupfd);
		KT_ASSERT(vp != nullptr);
		KT_EXPECT_EQ(v_rdev(vp), pty_makedev('p', n));
		KT_EXPECT(!pty_isfree(n, 1));
		KT_EXPECT_EQ(fd_getfile((unsigned)curlwp->l_dupfd) != nullptr, true);
		KT_EXPECT_EQ(fd_close((unsigned)curlwp->l_dupfd), 0);
		KT_EXPECT(pty_isfree(n, 1));
		if (n == 0) {
			// Hold pair 0 so the next clone takes 1.
			KT_ASSERT_EQ(cdev_open(clone, FREAD | FWRITE, S_IFCHR, curlwp), EMOVEFD);
		}
	}
	KT_EXPECT_EQ(cdev_open(makedev((uint32_t)ptm_major, 3), FREAD, S_IFCHR, curlwp), ENODEV);
	const dev_t ctl = makedev((uint32_t)ptm_major, 1);
	KT_EXPECT_EQ(cdev_ioctl(ctl, TIOCGRANTPT, nullptr, 0, curlwp), EINVAL);
	KT_EXPECT_EQ(cdev_read(ctl, nullptr, 0), ENODEV);
	KT_EXPECT_EQ(cdev_poll(ctl, POLLIN | POLLHUP, curlwp), POLLIN);
	clone_command_grants_the_slave();
	// Pairs 0-2 are held: 3 has nodes, 4 none, and the failure leaves no
	// descriptor and the pair free.
	KT_ASSERT_EQ(cdev_open(clone, FREAD | FWRITE, S_IFCHR, curlwp), EMOVEFD);
	KT_EXPECT_EQ(v_rdev(fd_vnode(curlwp->l_dupfd)), pty_makedev('p', 3));
	const int last = curlwp->l_dupfd;
	KT_EXPECT_EQ(cdev_open(clone, FREAD | FWRITE, S_IFCHR, curlwp), ENOENT);
	KT_EXPECT(fd_getfile((unsigned)(last + 1)) == nullptr);
	KT_EXPECT(pty_isfree(4, 1));
}
