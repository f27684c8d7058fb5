// Sockets and record locks for the fifo and device-vnode layers in a test
// without them: a fifo cannot be opened, a device takes no record lock.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/socketvar.h"
#include "sys/un.h"
#include "sys/vnode.h"
#include "sys/lockf.h"

__attribute__((weak)) int
socreate(int, struct socket **, int, int, struct lwp *, struct socket *)
{
	return EPROTONOSUPPORT;
}

__attribute__((weak)) int
soclose(struct socket *)
{
	return 0;
}

__attribute__((weak)) int
unp_connect2(struct socket *, struct socket *, int)
{
	return EPROTONOSUPPORT;
}

__attribute__((weak)) int
sopoll(struct socket *, int)
{
	return 0;
}

__attribute__((weak)) int
soo_ioctl(struct file *, u_long, void *)
{
	return ENOTTY;
}

__attribute__((weak)) void
solock(struct socket *)
{
}

__attribute__((weak)) void
sounlock(struct socket *)
{
}

__attribute__((weak)) void
socantsendmore(struct socket *)
{
}

__attribute__((weak)) void
socantrcvmore(struct socket *)
{
}

__attribute__((weak)) int
lf_advlock(struct vop_advlock_args *, struct lockf **, off_t)
{
	return EOPNOTSUPP;
}
