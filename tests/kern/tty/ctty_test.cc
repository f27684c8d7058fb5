// /dev/tty without and with a controlling terminal.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/poll.h"
#include "sys/uio.h"
#include "sys/tty.h"
#include "sys/vnode.h"
#include "tests/runner/ktest.h"
#include "tests/kern/tty/tty_env.h"

int cttyopen(dev_t, int, int, struct lwp *);
int cttyread(dev_t, struct uio *, int);
int cttyioctl(dev_t, u_long, void *, int, struct lwp *);
int cttypoll(dev_t, int, struct lwp *);

// The terminal's vnode: records what reaches it.
namespace {
int vop_calls;
u_long vop_cmd;
} // namespace
int vn_lock(struct vnode *, int) { return 0; }
int VOP_UNLOCK(struct vnode *) { return 0; }
int VOP_OPEN(struct vnode *, int, kauth_cred_t) { vop_calls++; return 0; }
int VOP_READ(struct vnode *, struct uio *, int, kauth_cred_t) { vop_calls++; return 0; }
int VOP_WRITE(struct vnode *, struct uio *, int, kauth_cred_t) { vop_calls++; return 0; }
int VOP_IOCTL(struct vnode *, u_long cmd, void *, int, kauth_cred_t) { vop_cmd = cmd; return 0; }
int VOP_POLL(struct vnode *, int) { return POLLOUT; }
int VOP_KQFILTER(struct vnode *, struct knote *) { return 0; }

KTEST(ctty, without_a_controlling_terminal)
{
	tty_boot();
	struct uio uio = {};
	KT_EXPECT_EQ(cttyopen(makedev(3, 0), 3, 0, curlwp), ENXIO);
	KT_EXPECT_EQ(cttyread(makedev(3, 0), &uio, 0), EIO);
	KT_EXPECT_EQ(cttyioctl(makedev(3, 0), TIOCNOTTY, nullptr, 3, curlwp), EIO);
	KT_EXPECT_EQ(cttypoll(makedev(3, 0), POLLIN | POLLOUT, curlwp), POLLIN | POLLOUT);
}

KTEST(ctty, giving_up_the_terminal_is_for_members_not_the_leader)
{
	tty_boot();
	struct tty *tp = tty_test_line();
	struct pgrp *g, *fg;
	struct session *s;
	tty_job_setup(tp, true, &g, &fg, &s);
	static char fake_vnode;
	s->s_ttyvp = (struct vnode *)&fake_vnode;
	KT_EXPECT_EQ(cttyioctl(makedev(3, 0), TIOCSCTTY, nullptr, 3, curlwp), EINVAL);
	KT_EXPECT_EQ(cttyioctl(makedev(3, 0), TIOCNOTTY, nullptr, 3, curlwp), EINVAL);
	KT_EXPECT_EQ(cttyopen(makedev(3, 0), 3, 0, curlwp), 0);
	struct uio uio = {};
	KT_EXPECT_EQ(cttyread(makedev(3, 0), &uio, 0), 0);
	KT_EXPECT_EQ(vop_calls, 2);
	int n;
	KT_EXPECT_EQ(cttyioctl(makedev(3, 0), FIONREAD, &n, 3, curlwp), 0);
	KT_EXPECT_EQ(vop_cmd, FIONREAD);
	KT_EXPECT_EQ(cttypoll(makedev(3, 0), POLLIN | POLLOUT, curlwp), POLLOUT);
	s->s_leader = nullptr;
	KT_EXPECT_EQ(cttyioctl(makedev(3, 0), TIOCNOTTY, nullptr, 3, curlwp), 0);
	KT_EXPECT(!(curproc->p_lflag & PL_CONTROLT));
	KT_EXPECT_EQ(cttyopen(makedev(3, 0), 3, 0, curlwp), ENXIO);
}
