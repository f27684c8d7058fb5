/*
 * Attaches a dtv unit to an imitation receiver and drives it by calling its device switch and file
 * operations directly. The receiver's methods share the global tdtv: a test sets errors and
 * readings there before a call and reads the counts afterwards. dtv_boot has to come first, as it
 * clears that state and sets up the process, descriptors and autoconfiguration. Starting the
 * receiver stores the unit's submit callback, and feed passes bytes through it, so a filter must
 * be running before data is fed.
 */
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/uio.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/runner/ktest.h"
#include "tests/dev/dtv/dtv_env.h"

// The generated tables' record of the class, here the test's.
struct cfdriver dtv_cd = {{}, {}, nullptr, "dtv", DV_DULL, 0, nullptr};

struct tdtv tdtv;

namespace {

void
t_devinfo(void *, struct dvb_frontend_info *info)
{
	memset(info, 0, sizeof(*info));
	strlcpy(info->name, "Test Receiver", sizeof(info->name));
	info->type = FE_ATSC;
	info->frequency_min = 54000000;
	info->frequency_max = 858000000;
	info->frequency_stepsize = 62500;
	info->caps = FE_CAN_8VSB | FE_CAN_QAM_64 | FE_CAN_QAM_256;
}

int
t_open(void *, int)
{
	// An injected error returns before the count, so opens holds successful opens only; starts and
	// stops work the same way.
	if (tdtv.open_error != 0)
		return tdtv.open_error;
	tdtv.opens++;
	return 0;
}

void
t_close(void *)
{
	tdtv.closes++;
}

int
t_set_tuner(void *, const struct dvb_frontend_parameters *p)
{
	// Recorded before the frequency is judged, so refused parameters show up in tuned too.
	tdtv.tuned = *p;
	return p->frequency == 0 ? EINVAL : 0;
}

uint32_t
t_status(void *)
{
	return tdtv.status;
}

uint16_t
t_strength(void *)
{
	return tdtv.strength;
}

uint16_t
t_snr(void *)
{
	return tdtv.snr;
}

int
t_start(void *, dtv_submit_fn fn, void *arg)
{
	if (tdtv.start_error != 0)
		return tdtv.start_error;
	tdtv.starts++;
	tdtv.submit = fn;
	tdtv.submit_arg = arg;
	return 0;
}

// The submit callback stays stored after a stop, so feed still reaches the unit then.
int
t_stop(void *)
{
	if (tdtv.stop_error != 0)
		return tdtv.stop_error;
	tdtv.stops++;
	return 0;
}

const struct dtv_hw_if t_hw = {t_devinfo, t_open, t_close, t_set_tuner, t_status, t_strength,
	t_snr, t_start, t_stop};

device_t t_self;

const struct cfiattrdata dtvbus_iattr = {"dtvbus", 0, nullptr};
const struct cfiattrdata *const t_attrs[] = {&dtvbus_iattr, nullptr};
struct cfdriver tdtv_cd = {{}, {}, nullptr, "tdtv", DV_DULL, 0, t_attrs};

int
t_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
t_attach(device_t, device_t self, void *)
{
	t_self = self;
}

struct cfattach tdtv_ca = {"tdtv", {}, sizeof(int), DEV_PRIV_SEPARATE, t_match, t_attach,
	nullptr, nullptr, nullptr, nullptr};
const struct cfparent dtvbus_pspec = {"dtvbus", "tdtv", -1};
// dtv_boot attaches entry 0 by its index as the parent device; the starred entry lets dtv match
// below it through dtvbus_pspec.
struct cfdata t_cfdata[] = {
	{"tdtv", "tdtv", 0, FSTATE_NOTFOUND, nullptr, 0, nullptr},
	{"dtv", "dtv", 0, FSTATE_STARRED, nullptr, 0, &dtvbus_pspec},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

int
t_print(void *, const char *)
{
	return UNCONF;
}

} // namespace

struct dtv_softc *
dtv_boot(void)
{
	memset(&tdtv, 0, sizeof(tdtv));
	proc_boot(false);
	prop_kern_init();
	config_init();
	fd_sys_init();
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	if (l->l_cred == nullptr)
		l->l_cred = kauth_cred_alloc();
	resource_init();
	if (p->p_limit == nullptr)
		p->p_limit = &limit0;
	p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur = 64;
	// The process and its lwp must refer to the same descriptor table, since demux_open looks up
	// the new file through curlwp.
	p->p_fd = fd_init(&filedesc0);
	l->l_fd = p->p_fd;
	KASSERT(config_cfdriver_attach(&tdtv_cd) == 0);
	KASSERT(config_cfdriver_attach(&dtv_cd) == 0);
	KASSERT(config_cfattach_attach("tdtv", &tdtv_ca) == 0);
	KASSERT(config_cfattach_attach("dtv", &dtv_ca) == 0);
	KASSERT(config_cfdata_attach(t_cfdata, 0) == 0);
	KASSERT(config_attach_pseudo(&t_cfdata[0]) != nullptr);
	struct dtv_attach_args daa = {&t_hw, nullptr};
	// t_self was filled in by t_attach during the pseudo-device attach above, so that step has to
	// come first.
	device_t d = config_found_ia(t_self, "dtvbus", &daa, t_print);
	KASSERT(d != nullptr);
	return (struct dtv_softc *)device_private(d);
}

struct file *
demux_open(int flags)
{
	// A successful open reports EMOVEFD and leaves the new descriptor in l_dupfd; any other
	// result, 0 included, gives nullptr.
	const int error = dtv_cdevsw.d_open(dtv_dev(0, DTV_DEMUX), flags, 0, curlwp);
	if (error != EMOVEFD)
		return nullptr;
	struct file *fp = fd_getfile((unsigned)curlwp->l_dupfd);
	fd_putfile((unsigned)curlwp->l_dupfd);
	return fp;
}

int
demux_ioctl(struct file *fp, u_long cmd, void *data)
{
	return fp->f_ops->fo_ioctl(fp, cmd, data);
}

int
demux_close(struct file *fp)
{
	return fp->f_ops->fo_close(fp);
}

namespace {

// A null fp selects the DVR minor, the only path that uses ioflag. The count is what the uio
// consumed: 4096 asked with 4080 left returns 16. An error hides any bytes already moved.
int
do_read(struct file *fp, void *b, size_t n, int ioflag)
{
	struct iovec iov = {b, n};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (int)n;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	off_t off = 0;
	const int error = fp != nullptr ? fp->f_ops->fo_read(fp, &off, &uio, nullptr, 0) :
	    dtv_cdevsw.d_read(dtv_dev(0, DTV_DVR), &uio, ioflag);
	return error != 0 ? -error : (int)n - uio.uio_resid;
}

} // namespace

int
demux_read(struct file *fp, void *b, size_t n)
{
	return do_read(fp, b, n, 0);
}

int
dvr_read(void *b, size_t n, int ioflag)
{
	return do_read(nullptr, b, n, ioflag);
}

int
section_filter(struct file *fp, uint16_t pid, uint32_t flags)
{
	struct dmx_sct_filter_params p;
	memset(&p, 0, sizeof(p));
	p.pid = pid;
	p.flags = flags;
	return demux_ioctl(fp, DMX_SET_FILTER, &p);
}

// The payload record lives on this stack frame, so it is valid only during the submit call.
void
feed(const void *p, size_t n)
{
	KASSERT(tdtv.submit != nullptr);
	struct dtv_payload pl = {(const uint8_t *)p, n};
	tdtv.submit(tdtv.submit_arg, &pl);
}
