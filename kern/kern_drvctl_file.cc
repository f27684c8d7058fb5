// The driver-control device as a file: every open clones a descriptor of
// its own onto these operations; all of them share the one event queue,
// and each one's open flags decide what its requests may do.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/kauth.h"
#include "sys/stat.h"
#include "sys/drvctlio.h"
#include "lib/libkern/libkern.h"

// The handler reads the descriptor's flags as they are.
static_assert(DRVCTL_FREAD == FREAD && DRVCTL_FWRITE == FWRITE && DRVCTL_FNONBLOCK == FNONBLOCK);

namespace {

int drvctl_read(struct file *, off_t *, struct uio *, kauth_cred_t, int) { return ENODEV; }
int drvctl_write(struct file *, off_t *, struct uio *, kauth_cred_t, int) { return ENODEV; }

int
drvctl_ioctl(struct file *fp, u_long cmd, void *data)
{
	return drvctl_ioctl1(fp->f_flag, cmd, data);
}

int
drvctl_poll(struct file *, int events)
{
	return drvctl_poll1(events);
}

int
drvctl_stat(struct file *, struct stat *st)
{
	kauth_cred_t cred = kauth_cred_get();
	memset(st, 0, sizeof(*st));
	st->st_uid = kauth_cred_geteuid(cred);
	st->st_gid = kauth_cred_getegid(cred);
	return 0;
}

int
drvctl_close(struct file *)
{
	return drvctl_close1();
}

const struct fileops drvctl_fileops = {
	drvctl_read, drvctl_write, drvctl_ioctl, fnullop_fcntl, drvctl_poll, drvctl_stat,
	drvctl_close, fnullop_kqfilter, fnullop_restart, nullptr, nullptr,
};

// Only the cloned descriptors do anything; the device node itself opens.
int drvctl_devclose(dev_t, int, int, struct lwp *) { return ENODEV; }
int drvctl_devread(dev_t, struct uio *, int) { return ENODEV; }
int drvctl_devwrite(dev_t, struct uio *, int) { return ENODEV; }
int drvctl_devioctl(dev_t, u_long, void *, int, struct lwp *) { return ENODEV; }
void drvctl_devstop(struct tty *, int) {}
int drvctl_devpoll(dev_t, int, struct lwp *) { return 0; }
paddr_t drvctl_devmmap(dev_t, off_t, int) { return (paddr_t)-1; }
int drvctl_devkqfilter(dev_t, struct knote *) { return 0; }

} // namespace

int
drvctlopen(dev_t, int flags, int, struct lwp *)
{
	struct file *fp;
	int fd;
	int error = fd_allocfile(&fp, &fd);
	if (error != 0)
		return error;
	drvctl_open1();
	return fd_clone(fp, (unsigned)fd, flags, &drvctl_fileops, nullptr);
}

const struct cdevsw drvctl_cdevsw = {
	drvctlopen, drvctl_devclose, drvctl_devread, drvctl_devwrite, drvctl_devioctl,
	drvctl_devstop, nullptr, drvctl_devpoll, drvctl_devmmap, drvctl_devkqfilter, D_OTHER,
};
DEVSW_RECORD(drvctl, nullptr, &drvctl_cdevsw);
