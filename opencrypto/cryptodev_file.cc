// /dev/crypto as a device and a file: the open routine clones a
// descriptor of its own onto the crypto file operations, whose record
// carries the descriptor's sessions; and the knobs under "kern".

#include "opencrypto/cryptodev_dev.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/kauth.h"
#include "sys/stat.h"
#include "sys/sysctl.h"
#include "sys/time.h"
#include "lib/libkern/libkern.h"

namespace {

// Requests travel through ioctl only; reading or writing the descriptor as a byte stream is an
// error.
int cryptof_read(struct file *, off_t *, struct uio *, kauth_cred_t, int) { return EIO; }
int cryptof_write(struct file *, off_t *, struct uio *, kauth_cred_t, int) { return EIO; }

// Makes a new descriptor onto the crypto file operations; the new
// descriptor's number is in l_dupfd and the answer EMOVEFD on success.
int cryptodev_clone(int flag);

// Handles CRIOGET itself, since that needs a new descriptor and not the record of this one; other
// commands go on to cryptof_ioctl with the record from f_data.
int
cryptof_file_ioctl(struct file *fp, u_long cmd, void *data)
{
	if (cmd == CRIOGET) {
		int error = cryptodev_clone(FREAD | FWRITE);
		// EMOVEFD is the success answer of the clone, so it is turned into 0 here and the new
		// descriptor's number is returned through data.
		if (error != EMOVEFD)
			return error;
		*(uint32_t *)data = (uint32_t)curlwp->l_dupfd;
		return 0;
	}
	return cryptof_ioctl((struct fcrypt *)fp->f_data, cmd, data);
}

int
cryptof_file_poll(struct file *fp, int events)
{
	return cryptof_poll((struct fcrypt *)fp->f_data, events);
}

// The nanoseconds are narrowed to 32 bits, which holds them because a normalized value stays below
// 1000000000.
void
to_stat_time(const struct timespec &ts, struct stat_timespec *st)
{
	st->tv_sec = ts.tv_sec;
	st->tv_nsec = (int32_t)ts.tv_nsec;
}

// Builds the answer from the record, as there is no file system node behind the descriptor. The
// device number combines the crypto major, or 0 if the lookup fails, with the record's next
// session number.
int
cryptof_stat(struct file *fp, struct stat *st)
{
	struct timespec atime, mtime, btime;
	uint32_t sesn;
	cryptodev_times((const struct fcrypt *)fp->f_data, &atime, &mtime, &btime, &sesn);
	// Clears the fields that are not set below, so no stack contents reach the caller.
	memset(st, 0, sizeof(*st));
	const int major = cdevsw_lookup_major(&crypto_cdevsw);
	st->st_dev = makedev(major < 0 ? 0 : (uint32_t)major, sesn);
	st->st_uid = kauth_cred_geteuid(fp->f_cred);
	st->st_gid = kauth_cred_getegid(fp->f_cred);
	to_stat_time(atime, &st->st_atimespec);
	to_stat_time(mtime, &st->st_mtimespec);
	// The creation time serves as both change time and birth time.
	to_stat_time(btime, &st->st_ctimespec);
	to_stat_time(btime, &st->st_birthtimespec);
	return 0;
}

int
cryptof_file_close(struct file *fp)
{
	struct fcrypt *fcr = (struct fcrypt *)fp->f_data;
	// Detached before the record is closed, so the file no longer points at it while cryptof_close
	// works.
	fp->f_data = nullptr;
	return cryptof_close(fcr);
}

// The entries are positional and must follow the member order of fileops. cryptodev_clone needs
// this table and the table needs the ioctl routine that calls cryptodev_clone, hence the
// declaration of the latter further up.
const struct fileops cryptofops = {
	cryptof_read, cryptof_write, cryptof_file_ioctl, fnullop_fcntl, cryptof_file_poll,
	cryptof_stat, cryptof_file_close, fnullop_kqfilter, fnullop_restart, nullptr, nullptr,
};

int
cryptodev_clone(int flag)
{
	// Tested before anything is allocated, so a disabled device costs no descriptor.
	if (crypto_usercrypto == 0)
		return ENXIO;
	struct file *fp;
	int fd;
	int error = fd_allocfile(&fp, &fd);
	if (error != 0)
		return error;
	struct fcrypt *fcr;
	if ((error = cryptodev_fcrypt_open(&fcr)) != 0) {
		// The descriptor slot is already reserved at this point and has to be given back, or it
		// would stay taken without a file behind it.
		fd_abort(curproc, fp, (unsigned)fd);
		return error;
	}
	// Binds the file to the operations and the record, and yields EMOVEFD, which tells the open
	// path to use the descriptor in l_dupfd.
	return fd_clone(fp, (unsigned)fd, flag, &cryptofops, fcr);
}

// Opening moves the caller onto a cloned file, so ordinary use goes through cryptofops and these
// device entries mostly refuse.
int cryptoclose(dev_t, int, int, struct lwp *) { return ENODEV; }
int cryptoread(dev_t, struct uio *, int) { return EIO; }
int cryptowrite(dev_t, struct uio *, int) { return EIO; }
int cryptoioctl(dev_t, u_long, void *, int, struct lwp *) { return ENODEV; }
void cryptostop(struct tty *, int) {}
int cryptoselect(dev_t, int, struct lwp *) { return 0; }
paddr_t cryptommap(dev_t, off_t, int) { return (paddr_t)-1; }
// The device itself is always ready; its descriptors are what one waits on.
int cryptokqfilter(dev_t, struct knote *) { return 0; }

} // namespace

// Only the read and write bits of the open flags are passed on to the new file.
int
cryptoopen(dev_t, int flag, int, struct lwp *)
{
	return cryptodev_clone(flag & (FREAD | FWRITE));
}

const struct cdevsw crypto_cdevsw = {
	cryptoopen, cryptoclose, cryptoread, cryptowrite, cryptoioctl, cryptostop, nullptr,
	cryptoselect, cryptommap, cryptokqfilter, D_OTHER,
};
DEVSW_RECORD(crypto, nullptr, &crypto_cdevsw);

SYSCTL_SETUP(sysctl_opencrypto_setup, "opencrypto sysctl")
{
	// The node comes first because the three knobs below are placed under CTL_KERN.
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	// Backed directly by the variable, with no handler: a write takes effect at the next clone,
	// which reads crypto_usercrypto afresh.
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "usercrypto", "Enable/disable user-mode access to crypto support",
	    nullptr, 0, &crypto_usercrypto, 0, CTL_KERN, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "userasymcrypto",
	    "Enable/disable user-mode access to asymmetric crypto support", nullptr, 0,
	    &crypto_userasymcrypto, 0, CTL_KERN, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "cryptodevallowsoft",
	    "Enable/disable use of software crypto support", nullptr, 0, &crypto_devallowsoft, 0,
	    CTL_KERN, CTL_CREATE, CTL_EOL);
}
