// /dev/console: the character device that forwards to the real console
// device, or to the terminal that took console output over.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/lwp.h"
#include "sys/kauth.h"
#include "sys/poll.h"
#include "sys/ttycom.h"
#include "sys/tty.h"
#include "dev/cons.h"

namespace {

// Which units hold the real device open.
bool cn_open[2];

// Chooses the device an operation goes to. false: not forwarded, with
// *error the answer (a redirected read answers at once with no data).
bool
cn_redirect(dev_t *devp, bool is_read, int *error)
{
	*error = ENXIO;
	if (constty != nullptr && minor(*devp) == 0 &&
	    (cn_tab == nullptr || cn_tab->cn_pri != CN_REMOTE)) {
		if (is_read) {
			*error = 0;
			return false;
		}
		*devp = constty->t_dev;
		return true;
	}
	if (cn_tab == nullptr)
		return false;
	*devp = cn_tab->cn_dev;
	return true;
}

} // namespace

int
cnopen(dev_t dev, int flag, int mode, struct lwp *l)
{
	int unit = (int)minor(dev);
	if (unit > 1)
		return ENODEV;
	if (cn_tab == nullptr)
		return 0;
	if (cn_tab->cn_dev == NODEV)
		panic("cnopen: no console device");
	if (cn_tab->cn_dev == dev)
		panic("cnopen: cn_tab->cn_dev == dev");
	if (cn_open[unit])
		return 0;
	// The real device is always opened, whatever redirection is in force;
	// through its vnode once the file-system layer keeps one here.
	int error = cdev_open(cn_tab->cn_dev, flag, mode, l);
	if (error == 0)
		cn_open[unit] = true;
	return error;
}

int
cnclose(dev_t dev, int flag, int mode, struct lwp *l)
{
	if (cn_tab == nullptr)
		return 0;
	int unit = (int)minor(dev);
	if (unit > 1 || !cn_open[unit])
		return 0;
	cn_open[unit] = false;
	return cdev_close(cn_tab->cn_dev, flag, mode, l);
}

int
cnread(dev_t dev, struct uio *uio, int flag)
{
	int error;
	if (!cn_redirect(&dev, true, &error))
		return error;
	return cdev_read(dev, uio, flag);
}

int
cnwrite(dev_t dev, struct uio *uio, int flag)
{
	int error;
	if (!cn_redirect(&dev, false, &error))
		return error;
	return cdev_write(dev, uio, flag);
}

int
cnioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	// Taking the console back from a terminal is for the superuser.
	if (cmd == TIOCCONS && constty != nullptr) {
		int error = kauth_authorize_generic(l->l_cred, KAUTH_GENERIC_ISSUSER, nullptr);
		if (error == 0)
			constty = nullptr;
		return error;
	}
	int error;
	if (!cn_redirect(&dev, false, &error))
		return error;
	return cdev_ioctl(dev, cmd, data, flag, l);
}

int
cnpoll(dev_t dev, int events, struct lwp *l)
{
	int error;
	if (!cn_redirect(&dev, false, &error))
		return POLLHUP;
	return cdev_poll(dev, events, l);
}

int
cnkqfilter(dev_t dev, struct knote *kn)
{
	int error;
	if (!cn_redirect(&dev, false, &error))
		return error;
	return cdev_kqfilter(dev, kn);
}

const struct cdevsw cons_cdevsw = {
	cnopen, cnclose, cnread, cnwrite, cnioctl, nullptr, nullptr, cnpoll,
	nullptr, cnkqfilter, D_TTY,
};
DEVSW_RECORD(cons, nullptr, &cons_cdevsw);
