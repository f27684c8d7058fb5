// The block and character device switches and the name-to-major table:
// the compiled-in tables of the configuration, extended at run time by
// devsw_attach, and the wrappers through which the kernel calls a driver
// by its device number.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/conf.h"
#include "sys/tty.h"
#include "sys/buf.h"
// Kernels and tests without the buffer cache have no buffer to complete.

const struct bdevsw **bdevsw = bdevsw0;
// Both switches start as the compiled-in arrays; devsw_grow may later point them at a larger heap
// copy and raise the limits below to match.
const struct cdevsw **cdevsw = cdevsw0;
// An entry with a null d_name is free. Entries outlive a detach, so a name keeps its majors.
struct devsw_conv *devsw_conv = devsw_conv0;
int max_bdevsws = sys_bdevsws;
int max_cdevsws = sys_cdevsws;
// Serialises every change of the three tables (adaptive; never held
// across a driver call).
kmutex_t device_lock;

namespace {

bool devsw_bound;

// Each driver's record into the slots of its name, once, before anything
// reads or changes the tables (the console's attach may come first).
void
devsw_bind(void)
{
	// Pairs with the release store at the end: whoever sees the flag set also sees the filled
	// tables.
	if (__atomic_load_n(&devsw_bound, __ATOMIC_ACQUIRE))
		return;
	for (const struct devsw_slot *ds = devsw_slots; ds->ds_name != nullptr; ds++) {
		const struct devsw_record *const *dr;
		__link_set_foreach(dr, devsw_records) {
			if (strcmp((*dr)->dr_name, ds->ds_name) != 0)
				continue;
			// A negative major means that the name has no device of this kind, and a record
			// lacking this side leaves the slot alone.
			if (ds->ds_bmajor >= 0 && (*dr)->dr_bdev != nullptr)
				bdevsw0[ds->ds_bmajor] = (*dr)->dr_bdev;
			if (ds->ds_cmajor >= 0 && (*dr)->dr_cdev != nullptr)
				cdevsw0[ds->ds_cmajor] = (*dr)->dr_cdev;
		}
	}
	__atomic_store_n(&devsw_bound, true, __ATOMIC_RELEASE);
}

} // namespace

void
devsw_init(void)
{
	mutex_init(&device_lock, MUTEX_DEFAULT, IPL_NONE);
	devsw_bind();
}
INIT_STEP(devsw_init);

namespace {

// Grows a compiled-in switch once to MAXDEVSW slots.
template <typename Sw>
int
devsw_grow(const Sw ***tablep, const Sw **table0, int *maxp)
{
	// The pointer has already moved off the compiled-in table, so this switch has its full size.
	if (*tablep != table0)
		return 0;
	// Zeroed memory makes the added slots null, which is how a free major is recognised.
	const Sw **n = (const Sw **)kmem_zalloc(MAXDEVSW * sizeof(n[0]), KM_NOSLEEP);
	if (n == nullptr)
		return ENOMEM;
	// The table is replaced before the limit rises; in the other order the new limit would reach
	// past the end of the old table. The compiled-in table is not freed, so a pointer to it read
	// earlier stays valid.
	memcpy(n, *tablep, (size_t)*maxp * sizeof(n[0]));
	*tablep = n;
	*maxp = MAXDEVSW;
	return 0;
}

// A major listed under a name is reserved even while its slot is empty, so that automatic
// numbering does not take it from a driver that may attach later.
bool
conv_claims_bmajor(int bmajor)
{
	for (int i = 0; i < max_devsw_convs; i++) {
		if (devsw_conv[i].d_name != nullptr && devsw_conv[i].d_bmajor == bmajor)
			return true;
	}
	return false;
}

bool
conv_claims_cmajor(int cmajor)
{
	for (int i = 0; i < max_devsw_convs; i++) {
		if (devsw_conv[i].d_name != nullptr && devsw_conv[i].d_cmajor == cmajor)
			return true;
	}
	return false;
}

// Installs the block side for a name not yet in the conversion table. Drivers without a block side
// pass a null devsw, which succeeds and leaves *devmajor as it was.
int
bdevsw_attach(const struct bdevsw *devsw, int *devmajor)
{
	if (devsw == nullptr)
		return 0;
	if (*devmajor < 0) {
		int bmajor;
		// If nothing is free the loop ends at max_bdevsws. With 20 compiled-in slots, the first
		// search yields 20, the table grows and 20 is the first new slot; once the table has
		// grown, ending at MAXDEVSW means exhaustion.
		for (bmajor = sys_bdevsws; bmajor < max_bdevsws; bmajor++) {
			if (bdevsw[bmajor] == nullptr && !conv_claims_bmajor(bmajor))
				break;
		}
		*devmajor = bmajor;
	}
	if (*devmajor >= MAXDEVSW) {
		printf("bdevsw_attach: block majors exhausted");
		return ENOMEM;
	}
	if (*devmajor >= max_bdevsws) {
		int error = devsw_grow(&bdevsw, bdevsw0, &max_bdevsws);
		if (error != 0)
			return error;
	}
	// Also reached for a major the caller chose; an occupied slot is not replaced.
	if (bdevsw[*devmajor] != nullptr)
		return EEXIST;
	bdevsw[*devmajor] = devsw;
	return 0;
}

// Works as bdevsw_attach does, but without a null case, since devsw_attach has already refused a
// null cdev.
int
cdevsw_attach(const struct cdevsw *devsw, int *devmajor)
{
	if (*devmajor < 0) {
		int cmajor;
		for (cmajor = sys_cdevsws; cmajor < max_cdevsws; cmajor++) {
			if (cdevsw[cmajor] == nullptr && !conv_claims_cmajor(cmajor))
				break;
		}
		*devmajor = cmajor;
	}
	if (*devmajor >= MAXDEVSW) {
		printf("cdevsw_attach: character majors exhausted");
		return ENOMEM;
	}
	if (*devmajor >= max_cdevsws) {
		int error = devsw_grow(&cdevsw, cdevsw0, &max_cdevsws);
		if (error != 0)
			return error;
	}
	if (cdevsw[*devmajor] != nullptr)
		return EEXIST;
	cdevsw[*devmajor] = devsw;
	return 0;
}

// Clears the first slot that holds each pointer and skips a null argument, which lets devsw_attach
// undo one side alone. The name's entry in devsw_conv is left in place.
void
devsw_detach_locked(const struct bdevsw *bdev, const struct cdevsw *cdev)
{
	KASSERT(mutex_owned(&device_lock));
	if (bdev != nullptr) {
		for (int i = 0; i < max_bdevsws; i++) {
			if (bdevsw[i] == bdev) {
				bdevsw[i] = nullptr;
				break;
			}
		}
	}
	if (cdev != nullptr) {
		for (int i = 0; i < max_cdevsws; i++) {
			if (cdevsw[i] == cdev) {
				cdevsw[i] = nullptr;
				break;
			}
		}
	}
}

} // namespace

// The majors are both input and output: a negative value asks for one to be chosen. A name already
// in devsw_conv gets its listed majors, and a new name gets free ones and a new entry. On failure
// the caller's majors may already have been changed.
int
devsw_attach(const char *devname, const struct bdevsw *bdev, int *bmajor,
    const struct cdevsw *cdev, int *cmajor)
{
	devsw_bind();
	struct devsw_conv *conv;
	int error, i;

	if (devname == nullptr || cdev == nullptr)
		return EINVAL;

	mutex_enter(&device_lock);
	for (i = 0; i < max_devsw_convs; i++) {
		conv = &devsw_conv[i];
		if (conv->d_name == nullptr || strcmp(devname, conv->d_name) != 0)
			continue;
		// For a name listed with block 4 and character 13, passing -1 and -1 yields 4 and 13,
		// while passing 4 and 12 ends in EINVAL.
		if (*bmajor < 0)
			*bmajor = conv->d_bmajor;
		if (*cmajor < 0)
			*cmajor = conv->d_cmajor;
		if (*bmajor != conv->d_bmajor || *cmajor != conv->d_cmajor) {
			error = EINVAL;
			goto fail;
		}
		// A listed block major needs a block switch, and a character major is required in each
		// case.
		if ((*bmajor >= 0 && bdev == nullptr) || *cmajor < 0) {
			error = EINVAL;
			goto fail;
		}
		// Both slots are tested before either is filled, so a conflict leaves neither half
		// installed.
		if ((*bmajor >= 0 && bdevsw[*bmajor] != nullptr) || cdevsw[*cmajor] != nullptr) {
			error = EEXIST;
			goto fail;
		}
		if (bdev != nullptr)
			bdevsw[*bmajor] = bdev;
		cdevsw[*cmajor] = cdev;
		mutex_exit(&device_lock);
		return 0;
	}

	if ((error = bdevsw_attach(bdev, bmajor)) != 0)
		goto fail;
	if ((error = cdevsw_attach(cdev, cmajor)) != 0) {
		// The block side is already in its slot and has to be withdrawn. The null argument leaves
		// the character switch untouched.
		devsw_detach_locked(bdev, nullptr);
		goto fail;
	}

	for (i = 0; i < max_devsw_convs; i++) {
		if (devsw_conv[i].d_name == nullptr)
			break;
	}
	// No free entry is left, so the table grows by one, and i, which equals the old count, then
	// indexes the new entry.
	if (i == max_devsw_convs) {
		const int old = max_devsw_convs;
		struct devsw_conv *newptr = (struct devsw_conv *)kmem_alloc(
		    (size_t)(old + 1) * sizeof(*newptr), KM_NOSLEEP);
		if (newptr == nullptr) {
			devsw_detach_locked(bdev, cdev);
			error = ENOMEM;
			goto fail;
		}
		memcpy(newptr, devsw_conv, (size_t)old * sizeof(*newptr));
		// The new entry starts out free, so it remains usable for a later attach if the name's
		// allocation below fails.
		newptr[old].d_name = nullptr;
		newptr[old].d_bmajor = -1;
		newptr[old].d_cmajor = -1;
		newptr[old].d_vectdim_kind = 0;
		newptr[old].d_vectdim_flags = 0;
		newptr[old].d_vectdim_start = 0;
		newptr[old].d_vectdim_end = 0;
		// The first table is compiled in and must not go to kmem_free. A grown one was allocated
		// with exactly old entries, which gives the size to free.
		if (devsw_conv != devsw_conv0)
			kmem_free(devsw_conv, (size_t)old * sizeof(*newptr));
		devsw_conv = newptr;
		max_devsw_convs = old + 1;
	}

	{
		// The table keeps its own copy, so the caller's string need not outlive this call.
		const size_t len = strlen(devname) + 1;
		char *name = (char *)kmem_alloc(len, KM_NOSLEEP);
		if (name == nullptr) {
			devsw_detach_locked(bdev, cdev);
			error = ENOMEM;
			goto fail;
		}
		memcpy(name, devname, len);
		devsw_conv[i].d_name = name;
		// A driver without a block side that passed -1 is recorded with -1, which the lookups by
		// block major do not match.
		devsw_conv[i].d_bmajor = *bmajor;
		devsw_conv[i].d_cmajor = *cmajor;
	}
	mutex_exit(&device_lock);
	return 0;
fail:
	mutex_exit(&device_lock);
	return error;
}

// Returns 0 even if neither switch was found. The names stay, and attaching again under the same
// name gets the same majors.
int
devsw_detach(const struct bdevsw *bdev, const struct cdevsw *cdev)
{
	devsw_bind();
	mutex_enter(&device_lock);
	devsw_detach_locked(bdev, cdev);
	mutex_exit(&device_lock);
	return 0;
}

// Takes no lock itself, so it can be called with device_lock held, as bdev_open does. NODEV, a
// major out of range and an empty slot all give nullptr.
const struct bdevsw *
bdevsw_lookup(dev_t dev)
{
	devsw_bind();
	if (dev == NODEV)
		return nullptr;
	const int bmajor = (int)major(dev);
	if (bmajor < 0 || bmajor >= max_bdevsws)
		return nullptr;
	return bdevsw[bmajor];
}

const struct cdevsw *
cdevsw_lookup(dev_t dev)
{
	devsw_bind();
	if (dev == NODEV)
		return nullptr;
	const int cmajor = (int)major(dev);
	if (cmajor < 0 || cmajor >= max_cdevsws)
		return nullptr;
	return cdevsw[cmajor];
}

// Finds the major from the switch pointer by a linear scan, or -1. bdev must not be null, since a
// null pointer would match the first empty slot.
int
bdevsw_lookup_major(const struct bdevsw *bdev)
{
	devsw_bind();
	for (int bmajor = 0; bmajor < max_bdevsws; bmajor++) {
		if (bdevsw[bmajor] == bdev)
			return bmajor;
	}
	return -1;
}

int
cdevsw_lookup_major(const struct cdevsw *cdev)
{
	devsw_bind();
	for (int cmajor = 0; cmajor < max_cdevsws; cmajor++) {
		if (cdevsw[cmajor] == cdev)
			return cmajor;
	}
	return -1;
}

// Answers from the name table alone, so a major keeps its name after its driver has been detached;
// devsw_blk2name also requires the driver to be present.
const char *
bdevsw_getname(int bmajor)
{
	devsw_bind();
	if (bmajor < 0)
		return nullptr;
	for (int i = 0; i < max_devsw_convs; i++) {
		if (devsw_conv[i].d_name != nullptr && devsw_conv[i].d_bmajor == bmajor)
			return devsw_conv[i].d_name;
	}
	return nullptr;
}

const char *
cdevsw_getname(int cmajor)
{
	devsw_bind();
	if (cmajor < 0)
		return nullptr;
	for (int i = 0; i < max_devsw_convs; i++) {
		if (devsw_conv[i].d_name != nullptr && devsw_conv[i].d_cmajor == cmajor)
			return devsw_conv[i].d_name;
	}
	return nullptr;
}

// Gives a name only when both the block and the character side are attached under it.
const char *
devsw_blk2name(int bmajor)
{
	devsw_bind();
	const char *name = nullptr;

	mutex_enter(&device_lock);
	if (bmajor >= 0 && bmajor < max_bdevsws && bdevsw[bmajor] != nullptr) {
		for (int i = 0; i < max_devsw_convs; i++) {
			if (devsw_conv[i].d_name == nullptr || devsw_conv[i].d_bmajor != bmajor)
				continue;
			const int cmajor = devsw_conv[i].d_cmajor;
			if (cmajor >= 0 && cmajor < max_cdevsws && cdevsw[cmajor] != nullptr)
				name = devsw_conv[i].d_name;
			// The first entry with this major settles the answer, whether or not its character
			// side is attached.
			break;
		}
	}
	mutex_exit(&device_lock);
	return name;
}

// Accepts a driver name alone or followed by a unit, and returns the major only while that side is
// attached. On -1 devname is left unwritten.
static int
devsw_name2major(const char *name, char *devname, size_t devnamelen, bool block)
{
	devsw_bind();
	if (name == nullptr)
		return -1;
	mutex_enter(&device_lock);
	for (int i = 0; i < max_devsw_convs; i++) {
		const struct devsw_conv *conv = &devsw_conv[i];
		if (conv->d_name == nullptr)
			continue;
		const size_t len = strlen(conv->d_name);
		if (strncmp(conv->d_name, name, len) != 0)
			continue;
		// The match above proves that name has at least len characters, so this index is within
		// the string. For the entry "sd", "sd0a" has a digit here and matches, while "sdmmc0" has
		// 'm' and the scan goes on.
		const char c = name[len];
		if (c != '\0' && !(c >= '0' && c <= '9'))
			continue;
		const int maj = block ? conv->d_bmajor : conv->d_cmajor;
		const int max = block ? max_bdevsws : max_cdevsws;
		const bool attached = maj >= 0 && maj < max &&
		    (block ? bdevsw[maj] != nullptr : cdevsw[maj] != nullptr);
		if (!attached) {
			mutex_exit(&device_lock);
			return -1;
		}
		// A zero length is excluded because devnamelen - 1 would wrap. With a length of 4, "audio"
		// is stored as "aud" and its terminator.
		if (devname != nullptr && devnamelen != 0) {
			const size_t n = MIN(len, devnamelen - 1);
			memcpy(devname, conv->d_name, n);
			devname[n] = '\0';
		}
		mutex_exit(&device_lock);
		return maj;
	}
	mutex_exit(&device_lock);
	return -1;
}

int
devsw_name2blk(const char *name, char *devname, size_t devnamelen)
{
	return devsw_name2major(name, devname, devnamelen, true);
}

int
devsw_name2chr(const char *name, char *devname, size_t devnamelen)
{
	return devsw_name2major(name, devname, devnamelen, false);
}

// Maps a block device to the character device of the same driver, keeping the minor. NODEV results
// if either side is not attached or no name joins them.
dev_t
devsw_blk2chr(dev_t bdev)
{
	devsw_bind();
	dev_t rv = NODEV;
	const int bmajor = (int)major(bdev);

	mutex_enter(&device_lock);
	if (bdev != NODEV && bmajor < max_bdevsws && bdevsw[bmajor] != nullptr) {
		for (int i = 0; i < max_devsw_convs; i++) {
			if (devsw_conv[i].d_name == nullptr || devsw_conv[i].d_bmajor != bmajor)
				continue;
			const int cmajor = devsw_conv[i].d_cmajor;
			if (cmajor >= 0 && cmajor < max_cdevsws && cdevsw[cmajor] != nullptr)
				rv = makedev((uint32_t)cmajor, minor(bdev));
			break;
		}
	}
	mutex_exit(&device_lock);
	return rv;
}

// The mirror of devsw_blk2chr. A driver whose entry has a block major of -1 gives NODEV.
dev_t
devsw_chr2blk(dev_t cdev)
{
	devsw_bind();
	dev_t rv = NODEV;
	const int cmajor = (int)major(cdev);

	mutex_enter(&device_lock);
	if (cdev != NODEV && cmajor < max_cdevsws && cdevsw[cmajor] != nullptr) {
		for (int i = 0; i < max_devsw_convs; i++) {
			if (devsw_conv[i].d_name == nullptr || devsw_conv[i].d_cmajor != cmajor)
				continue;
			const int bmajor = devsw_conv[i].d_bmajor;
			if (bmajor >= 0 && bmajor < max_bdevsws && bdevsw[bmajor] != nullptr)
				rv = makedev((uint32_t)bmajor, minor(cdev));
			break;
		}
	}
	mutex_exit(&device_lock);
	return rv;
}

// The wrappers.

int
bdev_open(dev_t dev, int flag, int devtype, struct lwp *l)
{
	// Taking the lock makes the lookup wait for an attach or detach in progress.
	mutex_enter(&device_lock);
	const struct bdevsw *d = bdevsw_lookup(dev);
	// It is released before d_open, so the driver's open may itself attach or detach switches
	// without deadlock.
	mutex_exit(&device_lock);
	if (d == nullptr)
		return ENXIO;
	return (*d->d_open)(dev, flag, devtype, l);
}

int
bdev_close(dev_t dev, int flag, int devtype, struct lwp *l)
{
	const struct bdevsw *d = bdevsw_lookup(dev);
	if (d == nullptr)
		return ENXIO;
	return (*d->d_close)(dev, flag, devtype, l);
}

void
bdev_strategy(struct buf *bp)
{
	const struct bdevsw *d = bdevsw_lookup(bp->b_dev);
	if (d == nullptr) {
		// There is no return value, so the failure travels in the buffer: the residual equals the
		// full count, meaning nothing was transferred, and biodone completes it for whoever waits.
		bp->b_error = ENXIO;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	(*d->d_strategy)(bp);
}

int
bdev_ioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	const struct bdevsw *d = bdevsw_lookup(dev);
	if (d == nullptr)
		return ENXIO;
	// A driver without an ioctl entry gives ENOTTY, which callers can tell from the ENXIO of a
	// missing driver.
	if (d->d_ioctl == nullptr)
		return ENOTTY;
	return (*d->d_ioctl)(dev, cmd, data, flag, l);
}

int
bdev_dump(dev_t dev, daddr_t addr, void *data, size_t sz)
{
	const struct bdevsw *d = bdevsw_lookup(dev);
	if (d == nullptr)
		return ENXIO;
	return (*d->d_dump)(dev, addr, data, sz);
}

// A missing driver and one that cannot report a size both give -1.
int
bdev_size(dev_t dev)
{
	const struct bdevsw *d = bdevsw_lookup(dev);
	if (d == nullptr || d->d_psize == nullptr)
		return -1;
	return (*d->d_psize)(dev);
}

int
bdev_type(dev_t dev)
{
	const struct bdevsw *d = bdevsw_lookup(dev);
	if (d == nullptr)
		return D_OTHER;
	return d->d_flag & D_TYPEMASK;
}

int
cdev_open(dev_t dev, int flag, int devtype, struct lwp *l)
{
	mutex_enter(&device_lock);
	const struct cdevsw *d = cdevsw_lookup(dev);
	mutex_exit(&device_lock);
	if (d == nullptr)
		return ENXIO;
	return (*d->d_open)(dev, flag, devtype, l);
}

int
cdev_close(dev_t dev, int flag, int devtype, struct lwp *l)
{
	const struct cdevsw *d = cdevsw_lookup(dev);
	if (d == nullptr)
		return ENXIO;
	return (*d->d_close)(dev, flag, devtype, l);
}

int
cdev_read(dev_t dev, struct uio *uio, int flag)
{
	const struct cdevsw *d = cdevsw_lookup(dev);
	if (d == nullptr)
		return ENXIO;
	return (*d->d_read)(dev, uio, flag);
}

int
cdev_write(dev_t dev, struct uio *uio, int flag)
{
	const struct cdevsw *d = cdevsw_lookup(dev);
	if (d == nullptr)
		return ENXIO;
	return (*d->d_write)(dev, uio, flag);
}

int
cdev_ioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	const struct cdevsw *d = cdevsw_lookup(dev);
	if (d == nullptr)
		return ENXIO;
	if (d->d_ioctl == nullptr)
		return ENOTTY;
	return (*d->d_ioctl)(dev, cmd, data, flag, l);
}

// The device number comes from the terminal itself, and a driver without a stop entry is skipped
// silently.
void
cdev_stop(struct tty *tp, int flag)
{
	const struct cdevsw *d = cdevsw_lookup(tp->t_dev);
	if (d == nullptr || d->d_stop == nullptr)
		return;
	(*d->d_stop)(tp, flag);
}

struct tty *
cdev_tty(dev_t dev)
{
	const struct cdevsw *d = cdevsw_lookup(dev);
	if (d == nullptr || d->d_tty == nullptr)
		return nullptr;
	return (*d->d_tty)(dev);
}

int
cdev_poll(dev_t dev, int flag, struct lwp *l)
{
	const struct cdevsw *d = cdevsw_lookup(dev);
	// Poll returns a mask of events rather than an errno, so a missing driver is reported as an
	// event.
	if (d == nullptr)
		return 0x0008;	// POLLERR
	return (*d->d_poll)(dev, flag, l);
}

paddr_t
cdev_mmap(dev_t dev, off_t off, int flag)
{
	const struct cdevsw *d = cdevsw_lookup(dev);
	// The result is an address, so failure is the all-ones value and not an errno.
	if (d == nullptr)
		return (paddr_t)-1;
	return (*d->d_mmap)(dev, off, flag);
}

int
cdev_kqfilter(dev_t dev, struct knote *kn)
{
	const struct cdevsw *d = cdevsw_lookup(dev);
	if (d == nullptr)
		return ENXIO;
	return (*d->d_kqfilter)(dev, kn);
}

int
cdev_type(dev_t dev)
{
	const struct cdevsw *d = cdevsw_lookup(dev);
	if (d == nullptr)
		return D_OTHER;
	return d->d_flag & D_TYPEMASK;
}
