// /dev/tty: every operation goes to the vnode of the caller's controlling
// terminal.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/poll.h"
#include "sys/ttycom.h"
#include "sys/vnode.h"
#include "sys/tty.h"

namespace {

// The controlling terminal's vnode, when the caller has one.
struct vnode *
cttyvp(struct lwp *l)
{
	struct proc *p = l->l_proc;
	if (!(p->p_lflag & PL_CONTROLT) || p->p_pgrp == nullptr ||
	    p->p_pgrp->pg_session == nullptr)
		return nullptr;
	return p->p_pgrp->pg_session->s_ttyvp;
}

} // namespace

int
cttyopen(dev_t, int flag, int, struct lwp *l)
{
	struct vnode *ttyvp = cttyvp(l);
	if (ttyvp == nullptr)
		return ENXIO;
	vn_lock(ttyvp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_OPEN(ttyvp, flag, NOCRED);
	VOP_UNLOCK(ttyvp);
	return error;
}

int
cttyread(dev_t, struct uio *uio, int flag)
{
	struct vnode *ttyvp = cttyvp(curlwp);
	if (ttyvp == nullptr)
		return EIO;
	vn_lock(ttyvp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_READ(ttyvp, uio, flag, NOCRED);
	VOP_UNLOCK(ttyvp);
	return error;
}

int
cttywrite(dev_t, struct uio *uio, int flag)
{
	struct vnode *ttyvp = cttyvp(curlwp);
	if (ttyvp == nullptr)
		return EIO;
	vn_lock(ttyvp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_WRITE(ttyvp, uio, flag, NOCRED);
	VOP_UNLOCK(ttyvp);
	return error;
}

int
cttyioctl(dev_t, u_long cmd, void *addr, int flag, struct lwp *l)
{
	struct vnode *ttyvp = cttyvp(l);
	if (ttyvp == nullptr)
		return EIO;
	if (cmd == TIOCSCTTY)
		return EINVAL;
	if (cmd == TIOCNOTTY) {
		mutex_enter(proc_lock);
		struct proc *p = l->l_proc;
		if (p->p_pgrp->pg_session->s_leader == p) {
			mutex_exit(proc_lock);
			return EINVAL;
		}
		p->p_lflag &= ~PL_CONTROLT;
		mutex_exit(proc_lock);
		return 0;
	}
	return VOP_IOCTL(ttyvp, cmd, addr, flag, NOCRED);
}

int
cttypoll(dev_t, int events, struct lwp *l)
{
	struct vnode *ttyvp = cttyvp(l);
	if (ttyvp == nullptr)
		return events & (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM);
	return VOP_POLL(ttyvp, events);
}

int
cttykqfilter(dev_t, struct knote *kn)
{
	struct vnode *ttyvp = cttyvp(curlwp);
	if (ttyvp == nullptr)
		return 1;
	return VOP_KQFILTER(ttyvp, kn);
}

namespace {
int
ctty_close(dev_t, int, int, struct lwp *)
{
	return 0;
}
} // namespace

const struct cdevsw ctty_cdevsw = {
	cttyopen, ctty_close, cttyread, cttywrite, cttyioctl, nullptr, nullptr, cttypoll,
	nullptr, cttykqfilter, D_TTY,
};
DEVSW_RECORD(ctty, nullptr, &ctty_cdevsw);
