// Linux ioctl commands: the translators by the command's group byte. Only
// the terminal's drain is here so far; every other command is refused.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/syscallargs.h"
#include "compat/linux/common/linux_emul.h"

struct linux_sys_ioctl_args { int32_t fd; uint32_t com; uint32_t data; };
int	linux_sys_ioctl(struct lwp *, const struct linux_sys_ioctl_args *, register_t *);

int
linux_sys_ioctl(struct lwp *l, const struct linux_sys_ioctl_args *uap, register_t *rv)
{
	switch (uap->com) {
	case 0x5409: // send break or drain: a nonzero argument drains
		if (uap->data != 0) {
			const struct sys_ioctl_args a = {uap->fd, 0x2000745Eu, 0};
			return sys_ioctl(l, &a, rv);
		}
		return EINVAL;
	default:
		return EINVAL;
	}
}
