// The iic bus: its units, SMBus interrupt handlers and their thread, and
// /dev/iic, through which privileged programs run raw transactions.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/conf.h"
#include "dev/i2c/i2cvar.h"
#include "dev/i2c/i2c_io.h"
#include "dev/i2c/iicvar.h"

// Keeps the table of attached buses, dispatches SMBus interrupts and serves the character device.
// An interrupt runs the direct handlers at once, then counts itself in ic_pending and wakes the
// bus's thread, which runs the second list of handlers. The device side looks its unit up in the
// same table that attach fills and detach clears. A transaction request is checked, authorized and
// copied in before the bus is acquired, and its result is copied out after the release.
extern int hz;

namespace {

enum : int { FREAD = 0x1, FWRITE = 0x2 };
// The raw-access requests of the device scope.
enum : intptr_t { RAWIO_PASSTHRU_READ = 1, RAWIO_PASSTHRU_WRITE = 2 };

// Indexed by unit and holding borrowed pointers. A null entry means no such bus, and open and
// ioctl then answer ENXIO.
struct iic_softc *iic_units[IIC_MAXUNITS];

inline int
iic_minor(dev_t dev)
{
	// The minor number is split within dev_t: bits 0-7 stay in place and bits 20-31 move down to
	// 8-19. For example 0x00100003 gives 0x103, unit 259.
	return (int)((dev & 0xff) | ((dev >> 12) & 0xfff00));
}

struct ic_intr_list *
intr_add(i2c_tag_t ic, int (*intr)(void *), void *arg, bool proc)
{
	// The allocation may not sleep, so it can fail, and callers of the establish functions must
	// check for nullptr.
	struct ic_intr_list *il =
	    (struct ic_intr_list *)kmem_zalloc(sizeof(*il), KM_NOSLEEP);
	if (il == nullptr)
		return nullptr;
	il->il_intr = intr;
	il->il_intrarg = arg;
	// New entries go to the head, so the handler registered last runs first.
	if (proc)
		LIST_INSERT_HEAD(&ic->ic_proc_list, il, il_next);
	else
		LIST_INSERT_HEAD(&ic->ic_list, il, il_next);
	return il;
}

void
intr_remove(void *hdl)
{
	struct ic_intr_list *il = (struct ic_intr_list *)hdl;
	// Removal needs just the entry, not its list head, so this serves both lists and the tag
	// passed to the disestablish functions goes unused. The handle is freed and must not be used
	// again.
	LIST_REMOVE(il, il_next);
	kmem_free(il, sizeof(*il));
}

} // namespace

void
iic_attach_common(struct iic_softc *sc, int unit, i2c_tag_t ic, int type, const char *name)
{
	sc->sc_tag = ic;
	sc->sc_type = type;
	ic->ic_devname = name;
	// Both lists must be initialized before a handler is established or the interrupt thread
	// starts walking them.
	LIST_INIT(&ic->ic_list);
	LIST_INIT(&ic->ic_proc_list);
	for (int i = 0; i <= I2C_MAX_ADDR; i++)
		sc->sc_devices[i] = nullptr;
	// Publishing comes last, once the softc is filled in. A bus with a unit outside the table
	// still works for its children but can't be opened through /dev/iic.
	if (unit >= 0 && unit < IIC_MAXUNITS)
		iic_units[unit] = sc;
}

void
iic_detach_common(int unit)
{
	if (unit >= 0 && unit < IIC_MAXUNITS)
		iic_units[unit] = nullptr;
}

void *
iic_smbus_intr_establish(i2c_tag_t ic, int (*intr)(void *), void *arg)
{
	return intr_add(ic, intr, arg, false);
}

void
iic_smbus_intr_disestablish(i2c_tag_t, void *hdl)
{
	intr_remove(hdl);
}

void *
iic_smbus_intr_establish_proc(i2c_tag_t ic, int (*intr)(void *), void *arg)
{
	return intr_add(ic, intr, arg, true);
}

void
iic_smbus_intr_disestablish_proc(i2c_tag_t, void *hdl)
{
	intr_remove(hdl);
}

int
iic_smbus_intr(i2c_tag_t ic)
{
	struct ic_intr_list *il;
	// These handlers run in the caller's context, so they are bound by whatever that context
	// allows. Their return values are ignored.
	LIST_FOREACH(il, &ic->ic_list, il_next)
		(void)il->il_intr(il->il_intrarg);
	ic->ic_pending = ic->ic_pending + 1;
	wakeup(ic);
	return 1;
}

void
iic_smbus_intr_thread(void *aux)
{
	i2c_tag_t ic = (i2c_tag_t)aux;

	ic->ic_running = 1;
	ic->ic_pending = 0;
	while (ic->ic_running) {
		// The sleep ends after hz ticks, one second, even without a wakeup, so a cleared
		// ic_running is noticed within about that time.
		if (ic->ic_pending == 0) {
			(void)tsleep(ic, 0, "iicintr", hz);
			continue;
		}
		struct ic_intr_list *il;
		LIST_FOREACH(il, &ic->ic_proc_list, il_next)
			(void)il->il_intr(il->il_intrarg);
		// One count is consumed per pass over the list, so three interrupts lead to three passes.
		ic->ic_pending = ic->ic_pending - 1;
	}
	kthread_exit(0);
}

int
iic_open(dev_t dev, int, int, struct lwp *)
{
	const int unit = iic_minor(dev);
	if (unit < 0 || unit >= IIC_MAXUNITS || iic_units[unit] == nullptr)
		return ENXIO;
	return 0;
}

int
iic_close(dev_t, int, int, struct lwp *)
{
	return 0;
}

int
iic_ioctl_exec(struct iic_softc *sc, struct i2c_ioctl_exec *iie, int flag, struct lwp *l)
{
	i2c_tag_t ic = sc->sc_tag;
	const i2c_op_t op = (i2c_op_t)iie->iie_op;

	// The lengths are checked first because buf below is a fixed array on the stack and cmdlen
	// sizes an allocation.
	if (iie->iie_addr > I2C_MAX_ADDR || iie->iie_cmdlen > I2C_EXEC_MAX_CMDLEN ||
	    iie->iie_buflen > I2C_EXEC_MAX_BUFLEN)
		return EINVAL;
	// An address with a zero length is refused as inconsistent.
	if ((iie->iie_cmd != 0 && iie->iie_cmdlen == 0) ||
	    (iie->iie_buf != 0 && iie->iie_buflen == 0))
		return EINVAL;
	// The unsigned cast makes a negative iie_op very large, so this single comparison rejects both
	// ends of the range.
	if ((u_int)op > I2C_OP_WRITE_WITH_STOP)
		return EINVAL;
	if (I2C_OP_WRITE_P(op) && (flag & FWRITE) == 0)
		return EBADF;

	// Raw transactions reach every device on the bus, the clock chip
	// among them: they are the privileged user's alone.
	int error = kauth_authorize_device(l->l_cred, KAUTH_DEVICE_RAWIO_PASSTHRU,
	    (void *)(I2C_OP_WRITE_P(op) ? RAWIO_PASSTHRU_WRITE : RAWIO_PASSTHRU_READ),
	    sc, nullptr, nullptr);
	if (error != 0)
		return error;

	void *cmd = nullptr;
	uint8_t buf[I2C_EXEC_MAX_BUFLEN];
	if (iie->iie_cmdlen > 0) {
		cmd = kmem_alloc(iie->iie_cmdlen, KM_SLEEP);
		error = copyin((const void *)(uintptr_t)iie->iie_cmd, cmd, iie->iie_cmdlen);
		if (error != 0)
			goto out;
	}
	if (I2C_OP_WRITE_P(op) && iie->iie_buflen > 0) {
		error = copyin((const void *)(uintptr_t)iie->iie_buf, buf, iie->iie_buflen);
		if (error != 0)
			goto out;
	}

	// User memory is read before this point and written after the release, so a page fault never
	// happens with the bus held.
	error = iic_acquire_bus(ic, 0);
	if (error != 0)
		goto out;
	error = iic_exec(ic, op, (i2c_addr_t)iie->iie_addr, cmd, iie->iie_cmdlen, buf,
	    iie->iie_buflen, 0);
	iic_release_bus(ic, 0);
	// Negative codes are not meant for user programs, so they become EIO.
	if (error < 0)
		error = EIO;
	// A read with a length but no buffer address is carried out and its data dropped.
	if (error == 0 && I2C_OP_READ_P(op) && iie->iie_buf != 0)
		error = copyout(buf, (void *)(uintptr_t)iie->iie_buf, iie->iie_buflen);
// Reached on success too. The free needs the same size as the allocation, so iie_cmdlen must not
// change in between.
out:
	if (cmd != nullptr)
		kmem_free(cmd, iie->iie_cmdlen);
	return error;
}

int
iic_ioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	const int unit = iic_minor(dev);
	if (unit < 0 || unit >= IIC_MAXUNITS || iic_units[unit] == nullptr)
		return ENXIO;
	if (cmd != I2C_IOCTL_EXEC)
		return ENODEV;
	return iic_ioctl_exec(iic_units[unit], (struct i2c_ioctl_exec *)data, flag, l);
}

namespace {

int
iic_rw(dev_t, struct uio *, int)
{
	return ENODEV;
}

void
iic_stop(struct tty *, int)
{
}

struct tty *
iic_tty(dev_t)
{
	return nullptr;
}

int
iic_poll(dev_t, int events, struct lwp *)
{
	// Answers immediately with whichever requested events fall in the mask 0x45, so a poll never
	// waits.
	return events & (0x0001 | 0x0004 | 0x0040);
}

paddr_t
iic_mmap(dev_t, off_t, int)
{
	return (paddr_t)-1;
}

// Always ready: there is nothing to wait for.
int
iic_kqfilter(dev_t dev, struct knote *kn)
{
	return seltrue_kqfilter(dev, kn);
}

} // namespace

// The entries are positional. iic_rw appears twice, for read and for write, and refuses both,
// leaving ioctl as the way to move data.
const struct cdevsw iic_cdevsw = {
	iic_open, iic_close, iic_rw, iic_rw, iic_ioctl, iic_stop, iic_tty, iic_poll, iic_mmap,
	iic_kqfilter, D_OTHER,
};
DEVSW_RECORD(iic, nullptr, &iic_cdevsw);
