// The memory disk "md": units made by opening their raw partition and
// destroyed by the close that leaves them unopened and unconfigured; a
// fabricated label; kernel-memory units and user-space servers.

#include "dev/md/mdvar.h"
#include "dev/md/md_root.h"
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/disk.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/pmf.h"
#include "sys/stat.h"
#include "kern/kern_physio.h"
#include "uvm/uvm_extern.h"
#include "lib/libkern/libkern.h"

// The root image, in kernels built with one.
#pragma weak md_root_attach

extern struct cfdriver md_cd;
// Serves a disk out of memory: requests enter through mdstrategy, directly or by way of physio,
// and md_strategy_unit either copies them at once or queues them for a server process. Units come
// to life in mdopen and go away in mdclose, both under md_device_lock, while sc_lock guards a
// unit's configuration and queue. A unit is configured once through mdioctl or md_set_fixed, and
// both routes fabricate its label. A server's configuring ioctl does not return while it serves.
extern const struct bdevsw md_bdevsw;
extern const struct cdevsw md_cdevsw;

namespace {

kmutex_t md_device_lock;

void mdstrategy(struct buf *);

const struct dkdriver mddkdriver = {mdstrategy, minphys};

inline int
md_unit(dev_t dev)
{
	return (int)(minor(dev) / MAXPARTITIONS);
}

inline int
md_part(dev_t dev)
{
	return (int)(minor(dev) % MAXPARTITIONS);
}

struct md_softc *
md_lookup(dev_t dev)
{
	return (struct md_softc *)device_lookup_private(&md_cd, md_unit(dev));
}

// Moves what lies inside the disk; the rest stays as residual.
void
md_move(struct md_softc *sc, struct buf *bp, void *base, bool user)
{
	const uint64_t off = (uint64_t)bp->b_blkno * DEV_BSIZE;
	// The residual starts at the full count, so the early return and a failed copy both report
	// nothing moved.
	bp->b_resid = bp->b_bcount;
	if (off >= sc->sc_md.md_size) {
		// At or past the end a read is an end of file, with a full residual and no error, but a
		// write fails.
		if ((bp->b_flags & B_READ) == 0)
			bp->b_error = EIO;
		return;
	}
	const bool rd = (bp->b_flags & B_READ) != 0;
	// A request that crosses the end is cut short: on a 1 MB disk, 1024 bytes at block 2047 move
	// 512 and leave a residual of 512.
	const size_t n = MIN((size_t)(sc->sc_md.md_size - off), (size_t)bp->b_bcount);
	disk_busy(&sc->sc_dkdev);
	int error = 0;
	uint8_t *at = (uint8_t *)base + off;
	if (!user) {
		if (rd)
			memcpy(bp->b_data, at, n);
		else
			memcpy(at, bp->b_data, n);
	} else {
		// The server's memory is user space: a disk read copies in from it and a disk write copies
		// out to it. The addresses belong to the current process, so this branch must run in the
		// server itself.
		error = rd ? copyin(at, bp->b_data, n) : copyout(bp->b_data, at, n);
	}
	disk_unbusy(&sc->sc_dkdev, error == 0 ? (long)n : 0, rd);
	if (error != 0)
		bp->b_error = error;
	else
		bp->b_resid -= (int)n;
}

// The server's loop, in the configuring process, lock held.
int
md_server_loop(struct md_softc *sc)
{
	KASSERTMSG(mutex_owned(&sc->sc_lock), "mutex_owned(&sc->sc_lock)");
	for (;;) {
		struct buf *bp = bufq_get(sc->sc_buflist);
		if (bp == nullptr) {
			// A wakeup proves nothing about the queue, so the loop looks again. A signal, seen
			// here as a nonzero error, is the one way out.
			const int error = cv_wait_sig(&sc->sc_cv, &sc->sc_lock);
			if (error != 0)
				return error;
			continue;
		}
		// The lock is dropped for the copy, which may fault and sleep, so md_strategy_unit can
		// queue more requests meanwhile.
		mutex_exit(&sc->sc_lock);
		md_move(sc, bp, (void *)(uintptr_t)sc->sc_md.md_addr, true);
		biodone(bp);
		mutex_enter(&sc->sc_lock);
	}
}

int
md_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
md_attach(device_t, device_t self, void *)
{
	struct md_softc *sc = (struct md_softc *)device_private(self);
	sc->sc_dev = self;
	md_softc_init(sc, device_xname(self));
	disk_attach(&sc->sc_dkdev);
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
}

int
md_detach(device_t self, int flags)
{
	struct md_softc *sc = (struct md_softc *)device_private(self);
	// Without DETACH_FORCE a unit that is open or configured refuses to go, and mdclose relies on
	// this EBUSY to keep such units.
	if ((flags & DETACH_FORCE) == 0 &&
	    (sc->sc_dkdev.dk_openmask != 0 || sc->sc_md.md_type != MD_UNCONFIGURED))
		return EBUSY;
	pmf_device_deregister(self);
	disk_detach(&sc->sc_dkdev);
	disk_destroy(&sc->sc_dkdev);
	bufq_free(sc->sc_buflist);
	// Reached with allocated memory only on a forced detach, since the check above turns back
	// configured units otherwise. Fixed memory is not freed.
	if (sc->sc_md.md_type == MD_KMEM_ALLOCATED && sc->sc_kaddr != nullptr)
		uvm_km_free(kernel_map, (vaddr_t)sc->sc_kaddr, sc->sc_md.md_size,
		    UVM_KMF_WIRED);
	mutex_destroy(&sc->sc_lock);
	cv_destroy(&sc->sc_cv);
	return 0;
}

} // namespace

struct cfattach md_ca = {"md", {}, sizeof(struct md_softc), DEV_PRIV_SEPARATE, md_match,
	md_attach, md_detach, nullptr, nullptr, nullptr};

void
md_softc_init(struct md_softc *sc, const char *name)
{
	sc->sc_md.md_type = MD_UNCONFIGURED;
	mutex_init(&sc->sc_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&sc->sc_cv, "mdidle");
	bufq_alloc(&sc->sc_buflist, "fcfs", 0);
	disk_init(&sc->sc_dkdev, name, &mddkdriver);
}

void
md_set_disklabel(struct md_softc *sc)
{
	struct disklabel *lp = sc->sc_dkdev.dk_label;
	memset(lp, 0, sizeof(*lp));
	lp->d_secsize = DEV_BSIZE;
	lp->d_secperunit = sc->sc_md.md_size / DEV_BSIZE;
	// From 1 MB up a cylinder is 64 * 32 sectors of 512 bytes, exactly 1 MB, so 4 MB gives 4
	// cylinders and 8192 sectors. A part of a cylinder is missing from d_ncylinders but still
	// counted in d_secperunit. Smaller disks get one sector per cylinder: 64 KB gives 128.
	if (sc->sc_md.md_size > 0xFFFFF) {
		lp->d_nsectors = 32;
		lp->d_ntracks = 64;
		lp->d_ncylinders = sc->sc_md.md_size / (1 << 20);
	} else {
		lp->d_nsectors = 1;
		lp->d_ntracks = 1;
		lp->d_ncylinders = lp->d_secperunit;
	}
	lp->d_secpercyl = lp->d_ntracks * lp->d_nsectors;
	strncpy(lp->d_typename, "md", sizeof(lp->d_typename));
	lp->d_type = 0;
	strncpy(lp->d_packname, "fictitious", sizeof(lp->d_packname));
	lp->d_rpm = 3600;
	lp->d_interleave = 1;
	lp->d_flags = 0;
	// The first partition and the raw one both cover the whole disk; only the file-system type
	// differs.
	struct partition *pp = &lp->d_partitions[0];
	pp->p_offset = 0;
	pp->p_size = lp->d_secperunit;
	pp->p_fstype = FS_FFS;
	pp = &lp->d_partitions[RAW_PART];
	pp->p_offset = 0;
	pp->p_size = lp->d_secperunit;
	pp->p_fstype = FS_UNUSED;
	lp->d_npartitions = RAW_PART + 1;
	lp->d_magic = DISKMAGIC;
	lp->d_magic2 = DISKMAGIC;
	// The checksum covers the other fields, so it comes last, while d_checksum is still zero from
	// the memset.
	lp->d_checksum = dkcksum(lp);
}

// Completes the request itself except for a server unit, where md_server_loop calls biodone later.
// In the other cases biodone runs after the lock is released.
void
md_strategy_unit(struct md_softc *sc, struct buf *bp)
{
	mutex_enter(&sc->sc_lock);
	switch (sc->sc_md.md_type) {
	case MD_UNCONFIGURED:
		bp->b_error = ENXIO;
		bp->b_resid = bp->b_bcount;
		break;
	case MD_KMEM_FIXED:
	case MD_KMEM_ALLOCATED:
		md_move(sc, bp, sc->sc_kaddr, false);
		break;
	case MD_UMEM_SERVER:
		// The server completes it.
		bufq_put(sc->sc_buflist, bp);
		cv_signal(&sc->sc_cv);
		mutex_exit(&sc->sc_lock);
		return;
	default:
		bp->b_resid = bp->b_bcount;
		bp->b_error = EIO;
		break;
	}
	mutex_exit(&sc->sc_lock);
	biodone(bp);
}

// Called with the unit lock held; drops it around the allocation.
int
md_set_kmem(struct md_softc *sc, const struct md_conf *umd)
{
	mutex_exit(&sc->sc_lock);
	const vaddr_t addr = uvm_km_alloc(kernel_map, umd->md_size, 0,
	    UVM_KMF_WIRED | UVM_KMF_ZERO);
	mutex_enter(&sc->sc_lock);
	if (addr == 0)
		return ENOMEM;
	// Another process may have configured the unit while the lock was dropped, so the type is
	// checked again and the new memory given back if it lost the race.
	if (sc->sc_md.md_type != MD_UNCONFIGURED) {
		uvm_km_free(kernel_map, addr, umd->md_size, UVM_KMF_WIRED);
		return EINVAL;
	}
	// Transfers go through sc_kaddr; md_addr is the 32-bit form that MD_GETCONF reports.
	sc->sc_kaddr = (void *)addr;
	sc->sc_md.md_addr = (uint32_t)addr;
	sc->sc_md.md_size = umd->md_size;
	sc->sc_md.md_type = MD_KMEM_ALLOCATED;
	md_set_disklabel(sc);
	return 0;
}

// Called with md_device_lock held.
struct md_softc *
md_unit_make(int unit)
{
	// The device keeps using cf after this returns, so it is freed here only on failure, and
	// otherwise by mdclose once the unit is detached.
	cfdata_t cf = (cfdata_t)kmem_zalloc(sizeof(*cf), KM_SLEEP);
	cf->cf_name = md_cd.cd_name;
	cf->cf_atname = md_cd.cd_name;
	cf->cf_unit = (short)unit;
	cf->cf_fstate = FSTATE_STARRED;
	device_t self = config_attach_pseudo(cf);
	if (self == nullptr) {
		kmem_free(cf, sizeof(*cf));
		return nullptr;
	}
	return (struct md_softc *)device_private(self);
}

// Memory the kernel was built with: never freed, and the unit stays
// configured for good.
void
md_set_fixed(struct md_softc *sc, void *addr, uint32_t size)
{
	KASSERTMSG((uintptr_t)addr <= 0xFFFFFFFFu, "fixed memory disk above 4 GiB");
	mutex_enter(&sc->sc_lock);
	sc->sc_kaddr = addr;
	sc->sc_md.md_addr = (uint32_t)(uintptr_t)addr;
	sc->sc_md.md_size = size;
	sc->sc_md.md_type = MD_KMEM_FIXED;
	md_set_disklabel(sc);
	mutex_exit(&sc->sc_lock);
}

namespace {

int
md_set_server(struct md_softc *sc, const struct md_conf *umd)
{
	// The sum is taken in 64 bits so that it can't wrap. Address 0xBFFFF000 with size 0x1000 ends
	// at 0xC0000000 and passes; one byte more is refused.
	const uint64_t end = (uint64_t)umd->md_addr + umd->md_size;
	if (end > 0xBFFFFFFFu + 1ull || end < umd->md_addr)
		return EINVAL;
	sc->sc_md = *umd;
	sc->sc_kaddr = nullptr;
	md_set_disklabel(sc);
	// Stays here until a signal ends the service, so the caller always sees an error. The unit is
	// then unconfigured again and can be set up anew.
	const int error = md_server_loop(sc);
	sc->sc_md.md_addr = 0;
	sc->sc_md.md_size = 0;
	sc->sc_md.md_type = MD_UNCONFIGURED;
	return error;
}

int
mdopen(dev_t dev, int flag, int fmt, struct lwp *)
{
	const int part = md_part(dev);
	// Held across lookup, creation and the open mask, so two opens can't make the same unit and a
	// close can't detach it halfway.
	mutex_enter(&md_device_lock);
	struct md_softc *sc = md_lookup(dev);
	if (sc == nullptr) {
		if (part != RAW_PART) {
			mutex_exit(&md_device_lock);
			return ENXIO;
		}
		sc = md_unit_make(md_unit(dev));
		if (sc == nullptr) {
			mutex_exit(&md_device_lock);
			return ENOMEM;
		}
	}
	if (sc->sc_md.md_type == MD_UNCONFIGURED && part != RAW_PART) {
		mutex_exit(&md_device_lock);
		return ENXIO;
	}
	disk_set_openmask(&sc->sc_dkdev, part, fmt, true);
	mutex_exit(&md_device_lock);
	return 0;
}

int
mdclose(dev_t dev, int flag, int fmt, struct lwp *)
{
	struct md_softc *sc = md_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	disk_set_openmask(&sc->sc_dkdev, md_part(dev), fmt, false);
	mutex_enter(&md_device_lock);
	device_t self = sc->sc_dev;
	// Both pointers are fetched before the detach, which takes the softc away with the device.
	cfdata_t cf = device_cfdata(self);
	const int error = config_detach(self, DETACH_QUIET);
	if (error == 0)
		kmem_free(cf, sizeof(*cf));
	mutex_exit(&md_device_lock);
	// A configured or still-open unit stays; its close succeeded.
	return error == EBUSY ? 0 : error;
}

int
mdsize(dev_t dev)
{
	struct md_softc *sc = md_lookup(dev);
	if (sc == nullptr || sc->sc_md.md_type == MD_UNCONFIGURED)
		return 0;
	return (int)(sc->sc_md.md_size / DEV_BSIZE);
}

int
mdread(dev_t dev, struct uio *uio, int)
{
	struct md_softc *sc = md_lookup(dev);
	if (sc == nullptr || sc->sc_md.md_type == MD_UNCONFIGURED)
		return ENXIO;
	return physio(mdstrategy, nullptr, dev, B_READ, minphys, uio);
}

int
mdwrite(dev_t dev, struct uio *uio, int)
{
	struct md_softc *sc = md_lookup(dev);
	if (sc == nullptr || sc->sc_md.md_type == MD_UNCONFIGURED)
		return ENXIO;
	return physio(mdstrategy, nullptr, dev, B_WRITE, minphys, uio);
}

void
mdstrategy(struct buf *bp)
{
	struct md_softc *sc = md_lookup(bp->b_dev);
	if (sc == nullptr) {
		bp->b_error = ENXIO;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	md_strategy_unit(sc, bp);
}

int
mdioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *)
{
	struct md_softc *sc = md_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	mutex_enter(&sc->sc_lock);
	int error;
	// Label requests are answered on every partition of a configured unit; what follows is for the
	// raw partition alone. On an unconfigured unit they fall through to ENOTTY or EINVAL.
	if (sc->sc_md.md_type != MD_UNCONFIGURED && cmd == DIOCGDINFO) {
		*(struct disklabel *)data = *sc->sc_dkdev.dk_label;
		error = 0;
	} else if (sc->sc_md.md_type != MD_UNCONFIGURED && cmd == DIOCGPARTREF) {
		struct partinfo *pi = (struct partinfo *)data;
		pi->disklab = sc->sc_dkdev.dk_label;
		pi->part = &sc->sc_dkdev.dk_label->d_partitions[md_part(dev)];
		error = 0;
	} else if (md_part(dev) != RAW_PART) {
		error = ENOTTY;
	} else if (cmd == MD_GETCONF) {
		*(struct md_conf *)data = sc->sc_md;
		error = 0;
	} else if (cmd == MD_SETCONF) {
		// A private copy, since both ways of configuring drop the lock while they still need, or
		// have yet to finish with, the request.
		const struct md_conf umd = *(const struct md_conf *)data;
		if (sc->sc_md.md_type != MD_UNCONFIGURED)
			error = EINVAL;
		else if (umd.md_type == MD_KMEM_ALLOCATED)
			error = md_set_kmem(sc, &umd);
		else if (umd.md_type == MD_UMEM_SERVER)
			error = md_set_server(sc, &umd);
		else
			error = EINVAL;
	} else {
		error = EINVAL;
	}
	mutex_exit(&sc->sc_lock);
	return error;
}

} // namespace

const struct bdevsw md_bdevsw = {mdopen, mdclose, mdstrategy, mdioctl, nullptr, mdsize, D_DISK};
const struct cdevsw md_cdevsw = {mdopen, mdclose, mdread, mdwrite, mdioctl, nullptr, nullptr,
	nullptr, nullptr, nullptr, D_DISK};
DEVSW_RECORD(md, &md_bdevsw, &md_cdevsw);

void
mdattach(int)
{
	// The order matters: opens and the root image need the lock, and md_unit_make needs the
	// attachment registered. The weak md_root_attach is null in a kernel without an image.
	mutex_init(&md_device_lock, MUTEX_DEFAULT, IPL_NONE);
	if (config_cfattach_attach(md_cd.cd_name, &md_ca) != 0) {
		aprint_error("%s: cfattach_attach failed\n", md_cd.cd_name);
		return;
	}
	if (md_root_attach != nullptr) {
		mutex_enter(&md_device_lock);
		md_root_attach();
		mutex_exit(&md_device_lock);
	}
}

PSEUDO_DEVICE(md);
