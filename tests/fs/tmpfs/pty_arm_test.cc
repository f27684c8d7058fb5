// Line editing through a pseudo-terminal pair from an ARM program: the
// test makes the pair's device nodes and takes both sides from the clone
// device's control command; the program (pty_prog.c) sets canonical input
// with echoed erase on the slave, types a line with an erase on the
// master and reads the edited line from the slave.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"
#include "sys/errno.h"
#include "sys/vnode.h"
#include "sys/namei.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "sys/signalvar.h"
#include "sys/siginfo.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_prog.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "sys/conf.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/stat.h"
#include "sys/pty.h"
#include "sys/ttycom.h"
#include "miscfs/specfs/specdev.h"
#include "sys/syscallargs.h"
#include "kern/vfs_syscalls.h"

KTEST(pty_arm, a_line_typed_on_the_master_is_edited_for_the_slave)
{
	tmpfs_env_boot(0);
	static const struct vnodeopv_desc *const spec[] = {&spec_vnodeop_opv_desc, nullptr};
	vfs_opv_init(spec);
	int b = -1, c = -1, ptm_major = -1;
	KT_ASSERT_EQ(devsw_attach("ptc", nullptr, &b, &ptc_cdevsw, &c), 0);
	b = -1, c = -1;
	KT_ASSERT_EQ(devsw_attach("pts", nullptr, &b, &pts_cdevsw, &c), 0);
	b = -1;
	KT_ASSERT_EQ(devsw_attach("ptm", nullptr, &b, &ptm_cdevsw, &ptm_major), 0);
	ptyattach(4);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/dev"), 0755}), 0);
	struct ptmget pg;
	KT_ASSERT_EQ(pty_fill_ptmget(curlwp, pty_makedev('t', 0), -1, -1, &pg), 0);
	KT_ASSERT_EQ(usys(sys___mknod50, sys___mknod50_args{ustr(pg.cn), S_IFCHR | 0666,
	    (int64_t)pty_makedev('p', 0)}), 0);
	KT_ASSERT_EQ(usys(sys___mknod50, sys___mknod50_args{ustr(pg.sn), S_IFCHR | 0666,
	    (int64_t)pty_makedev('t', 0)}), 0);
	const dev_t ctl = makedev((uint32_t)ptm_major, 1);
	KT_ASSERT_EQ(cdev_open(ctl, FREAD | FWRITE, S_IFCHR, curlwp), 0);
	KT_ASSERT_EQ(cdev_ioctl(ctl, TIOCPTMGET, &pg, FREAD | FWRITE, curlwp), 0);

	struct trapframe *tf = tsup_prog_load("pty");
	KT_ASSERT(tf != nullptr);
	tf->tf_r0 = (uint32_t)pg.cfd;
	tf->tf_r1 = (uint32_t)pg.sfd;
	KT_EXPECT_EQ(tsup_prog_enter(curlwp, tf), 0);
	// The echo went back to the master: the letters, the erase as
	// backspace-space-backspace, and the newline as CR LF.
	char echo[32];
	struct iovec iov = {echo, sizeof(echo)};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = sizeof(echo);
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	KT_ASSERT_EQ(cdev_read(pty_makedev('p', 0), &uio, FNONBLOCK), 0);
	const size_t n = sizeof(echo) - uio.uio_resid;
	KT_EXPECT_EQ(n, (size_t)8);
	KT_EXPECT(memcmp(echo, "ab\b \bc\r\n", 8) == 0);
	const int fds[] = {pg.sfd, pg.cfd};
	for (int fd : fds) {
		KT_ASSERT(fd_getfile((unsigned)fd) != nullptr);
		KT_EXPECT_EQ(fd_close((unsigned)fd), 0);
	}
}
