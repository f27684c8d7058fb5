// The driver-control device opened through the configuration's device
// switch: each open clones a descriptor of its own, whose requests carry
// that descriptor's open flags.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/resource.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/drvctlio.h"
#include "kern/kern_drvctl.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/autoconf/autoconf_env.h"

namespace {

int any[] = {-1};

struct cfdata t[] = {
	{"tdev", "tdev", 0, FSTATE_NOTFOUND, nullptr, 1, nullptr},
	{"tdev", "tdev", 1, FSTATE_STARRED, any, 1, &tbus_pspec},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

void
boot(dev_t *devp)
{
	autoconf_boot();
	kauth_init();
	drvctl_init();
	fd_sys_init();
	devsw_init();
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	if (l->l_cred == nullptr)
		l->l_cred = kauth_cred_alloc();
	resource_init();
	if (p->p_limit == nullptr)
		p->p_limit = &limit0;
	p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur = 64;
	p->p_fd = fd_init(&filedesc0);
	l->l_fd = p->p_fd;
	KT_ASSERT_EQ(config_cfdata_attach(t, 0), 0);
	device_t root = autoconf_root(&t[0]);
	autoconf_offer(root, 1);
	autoconf_offer(root, 2);
	const int cmaj = devsw_name2chr("drvctl", nullptr, 0);
	KT_EXPECT_EQ(cmaj, 167);
	*devp = makedev((uint32_t)cmaj, 0);
}

// Opens the device and returns the cloned descriptor's file.
struct file *
open_clone(dev_t dev, int flags, int *fdp)
{
	KT_EXPECT_EQ(cdev_open(dev, flags, S_IFCHR, curlwp), EMOVEFD);
	*fdp = curlwp->l_dupfd;
	struct file *fp = fd_getfile((unsigned)*fdp);
	KT_EXPECT(fp != nullptr);
	return fp;
}

void
name16(char *field, const char *name)
{
	memset(field, 0, 16);
	memcpy(field, name, strnlen(name, 16));
}

} // namespace

KTEST(drvctl_file, descriptors_answer_with_their_open_flags)
{
	dev_t dev = NODEV;
	boot(&dev);
	KT_ASSERT(cdevsw_lookup(dev) == &drvctl_cdevsw);

	int rfd, rwfd;
	struct file *rfp = open_clone(dev, FREAD, &rfd);
	KT_ASSERT(rfp != nullptr);
	struct file *rwfp = open_clone(dev, FREAD | FWRITE, &rwfd);
	KT_ASSERT(rwfp != nullptr);
	KT_EXPECT(rfd != rwfd);
	KT_EXPECT_EQ(rfp->f_flag & (FREAD | FWRITE), FREAD);

	// Listing works read-only; the count comes back without slots.
	struct devlistargs l = {};
	name16(l.l_devname, "tdev0");
	KT_EXPECT_EQ(rfp->f_ops->fo_ioctl(rfp, DRVCTL_LIST, &l), 0);
	KT_EXPECT_EQ(l.l_children, 2u);

	// Detaching needs the write side; the device stays until then.
	struct devdetachargs d;
	name16(d.l_devname, "tdev2");
	KT_EXPECT_EQ(rfp->f_ops->fo_ioctl(rfp, DRVCTL_DETACH, &d), EPERM);
	KT_EXPECT(device_find_by_xname("tdev2") != nullptr);
	// Events need both sides.
	struct prop_xml_ref ref = {};
	KT_EXPECT_EQ(rfp->f_ops->fo_ioctl(rfp, DRVCTL_GET_EVENT, &ref), EPERM);

	// A non-blocking descriptor does not wait for the next event.
	int nbfd;
	struct file *nbfp = open_clone(dev, FREAD | FWRITE | FNONBLOCK, &nbfd);
	KT_ASSERT(nbfp != nullptr);
	KT_EXPECT_EQ(nbfp->f_ops->fo_ioctl(nbfp, DRVCTL_GET_EVENT, &ref), EWOULDBLOCK);
	KT_EXPECT_EQ(fd_close((unsigned)nbfd), 0);

	// Both descriptors share the queue: the detach is an event for
	// poll on either of them.
	KT_EXPECT_EQ(rfp->f_ops->fo_poll(rfp, 0x41), 0);
	KT_EXPECT_EQ(rwfp->f_ops->fo_ioctl(rwfp, DRVCTL_DETACH, &d), 0);
	KT_EXPECT(device_find_by_xname("tdev2") == nullptr);
	KT_EXPECT_EQ(rfp->f_ops->fo_poll(rfp, 0x41 | 0x4), 0x41);
	KT_EXPECT_EQ(drvctl_eventcnt, 1);

	// Reading and writing the descriptor is not what it is for.
	KT_EXPECT_EQ(rfp->f_ops->fo_read(rfp, nullptr, nullptr, nullptr, 0), ENODEV);
	KT_EXPECT_EQ(rfp->f_ops->fo_write(rfp, nullptr, nullptr, nullptr, 0), ENODEV);

	struct stat st;
	memset(&st, 0xa5, sizeof(st));
	KT_EXPECT_EQ(rfp->f_ops->fo_stat(rfp, &st), 0);
	KT_EXPECT_EQ(st.st_uid, kauth_cred_geteuid(curlwp->l_cred));
	KT_EXPECT_EQ(st.st_gid, kauth_cred_getegid(curlwp->l_cred));
	KT_EXPECT_EQ(st.st_size, 0);
	// Closing one keeps the queue; closing the last one empties it
	// (each close uses up this test's reference from open_clone).
	KT_EXPECT_EQ(fd_close((unsigned)rfd), 0);
	KT_EXPECT_EQ(drvctl_eventcnt, 1);
	KT_EXPECT_EQ(fd_close((unsigned)rwfd), 0);
	KT_EXPECT_EQ(drvctl_eventcnt, 0);
	KT_EXPECT(fd_getfile((unsigned)rwfd) == nullptr);
}
