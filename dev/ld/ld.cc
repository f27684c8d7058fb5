// The logical-disk front end: the disk record, label, open state, the
// buffer queue with its request throttle, crash dumps and detaching, for
// back ends that take whole requests.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/poll.h"
#include "sys/conf.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/disk.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/pmf.h"
#include "sys/proc.h"
#include "sys/rnd.h"
#include "sys/vnode.h"
#include "sys/timevar.h"
#include "common/lib/libprop/proplib.h"
#include "kern/kern_physio.h"
#include "lib/libkern/libkern.h"
#include "dev/ld/ldvar.h"

// Wedges come with the vnode layer.
#pragma weak dkwedge_discover
#pragma weak dkwedge_add
#pragma weak dkwedge_del
#pragma weak dkwedge_list
#pragma weak dkwedge_delall

namespace {

inline int ldunit(dev_t dev) { return (int)(minor(dev) / MAXPARTITIONS); }
inline int ldpart(dev_t dev) { return (int)(minor(dev) % MAXPARTITIONS); }

void	ldminphys(struct buf *);
void	ldstart(struct ld_softc *, struct buf *);
void	ld_config_interrupts(device_t);
int	ldlastclose(device_t);
bool	ld_suspend(device_t, const pmf_qual_t *);

const struct dkdriver lddkdriver = {ldstrategy, ldminphys};

struct ld_softc *
ld_lookup(dev_t dev)
{
	return (struct ld_softc *)device_lookup_private(&ld_cd, ldunit(dev));
}

void
ldgetdefaultlabel(struct ld_softc *sc, struct disklabel *lp)
{
	memset(lp, 0, sizeof(*lp));
	lp->d_secsize = (uint32_t)sc->sc_secsize;
	lp->d_ntracks = (uint32_t)sc->sc_nheads;
	lp->d_nsectors = (uint32_t)sc->sc_nsectors;
	lp->d_ncylinders = (uint32_t)sc->sc_ncylinders;
	lp->d_secpercyl = lp->d_ntracks * lp->d_nsectors;
	lp->d_type = 15;
	strncpy(lp->d_typename, "unknown", sizeof(lp->d_typename));
	strncpy(lp->d_packname, "fictitious", sizeof(lp->d_packname));
	const uint64_t units = sc->sc_secperunit;
	lp->d_secperunit = units > UINT32_MAX ? UINT32_MAX : (uint32_t)units;
	lp->d_rpm = 7200;
	lp->d_interleave = 1;
	lp->d_flags = 0;
	lp->d_partitions[RAW_PART].p_offset = 0;
	const uint64_t raw = sc->sc_secperunit * (uint64_t)sc->sc_secsize / DEV_BSIZE;
	lp->d_partitions[RAW_PART].p_size = raw > UINT32_MAX ? UINT32_MAX : (uint32_t)raw;
	lp->d_partitions[RAW_PART].p_fstype = FS_UNUSED;
	lp->d_npartitions = RAW_PART + 1;
	lp->d_magic = DISKMAGIC;
	lp->d_magic2 = DISKMAGIC;
	lp->d_checksum = dkcksum(lp);
}

void
ldgetdisklabel(struct ld_softc *sc)
{
	struct disklabel *lp = sc->sc_dk.dk_label;
	memset(sc->sc_dk.dk_cpulabel, 0, sizeof(*sc->sc_dk.dk_cpulabel));
	ldgetdefaultlabel(sc, lp);
	const dev_t raw = makedev(0, (uint32_t)(device_unit(sc->sc_dv) * MAXPARTITIONS + RAW_PART));
	const char *msg = readdisklabel(raw, ldstrategy, lp, sc->sc_dk.dk_cpulabel);
	if (msg != nullptr)
		printf("%s: %s\n", device_xname(sc->sc_dv), msg);
	sc->sc_flags |= LDF_VLABEL;
}

void
ld_fail(struct buf *bp, int error)
{
	bp->b_error = error;
	bp->b_resid = bp->b_bcount;
	biodone(bp);
}

} // namespace

void
ld_geometry(uint64_t s, int *ncyl, int *nheads, int *nsect)
{
	*nsect = 63;
	if (s > UINT32_MAX)
		*nheads = 255;
	else if (s <= 1081344)
		*nheads = 16;
	else if (s <= 2097152)
		*nheads = 32;
	else if (s <= 44040192)
		*nheads = 64;
	else if (s <= 88080384)
		*nheads = 128;
	else
		*nheads = 255;
	const uint64_t c = s / ((uint64_t)*nheads * 63);
	*ncyl = c >= 0x7FFFFFFF ? 0x7FFFFFFF : (int)c;
}

void
ldattach(struct ld_softc *sc)
{
	mutex_init(&sc->sc_mutex, MUTEX_DEFAULT, IPL_BIO);
	if (!(sc->sc_flags & LDF_ENABLED)) {
		aprint_normal_dev(sc->sc_dv, "disabled\n");
		return;
	}
	disk_init(&sc->sc_dk, device_xname(sc->sc_dv), &lddkdriver);
	disk_attach(&sc->sc_dk);
	if (sc->sc_maxxfer > LD_MAXXFER)
		sc->sc_maxxfer = LD_MAXXFER;
	if (sc->sc_ncylinders == 0 || sc->sc_nheads == 0 || sc->sc_nsectors == 0)
		ld_geometry(sc->sc_secperunit, &sc->sc_ncylinders, &sc->sc_nheads, &sc->sc_nsectors);
	char tbuf[9];
	format_bytes(tbuf, sizeof(tbuf), sc->sc_secperunit * (uint64_t)sc->sc_secsize);
	aprint_normal_dev(sc->sc_dv, "%s, %d cyl, %d head, %d sec, %d bytes/sect x %llu sectors\n",
	    tbuf, sc->sc_ncylinders, sc->sc_nheads, sc->sc_nsectors, sc->sc_secsize,
	    (unsigned long long)sc->sc_secperunit);
	sc->sc_disksize512 = sc->sc_secperunit * (uint64_t)sc->sc_secsize / DEV_BSIZE;

	prop_dictionary_t geom = prop_dictionary_create();
	prop_dictionary_set_uint64(geom, "sectors-per-unit", sc->sc_secperunit);
	prop_dictionary_set_uint32(geom, "sector-size", (uint32_t)sc->sc_secsize);
	prop_dictionary_set_uint16(geom, "sectors-per-track", (uint16_t)sc->sc_nsectors);
	prop_dictionary_set_uint16(geom, "tracks-per-cylinder", (uint16_t)sc->sc_nheads);
	prop_dictionary_set_uint64(geom, "cylinders-per-unit", (uint64_t)sc->sc_ncylinders);
	prop_dictionary_t info = prop_dictionary_create();
	prop_dictionary_set(info, "geometry", geom);
	prop_object_release(geom);
	prop_dictionary_set(device_properties(sc->sc_dv), "disk-info", info);
	if (sc->sc_dk.dk_info != nullptr)
		prop_object_release(sc->sc_dk.dk_info);
	sc->sc_dk.dk_info = info;

	rnd_attach_source(&sc->sc_rnd_source, device_xname(sc->sc_dv), RND_TYPE_DISK, 0);
	if (!pmf_device_register1(sc->sc_dv, ld_suspend, nullptr, ld_shutdown))
		aprint_error_dev(sc->sc_dv, "couldn't establish power handler\n");
	bufq_alloc(&sc->sc_bufq, BUFQ_STRAT_ANY, BUFQ_SORT_RAWBLOCK);
	config_interrupts(sc->sc_dv, ld_config_interrupts);
}

namespace {

void
ld_config_interrupts(device_t dev)
{
	struct ld_softc *sc = (struct ld_softc *)device_private(dev);
	if (dkwedge_discover != nullptr)
		dkwedge_discover(&sc->sc_dk);
}

int
ldlastclose(device_t self)
{
	struct ld_softc *sc = (struct ld_softc *)device_private(self);
	if (sc->sc_flush != nullptr && (*sc->sc_flush)(sc, 0) != 0)
		aprint_error_dev(self, "unable to flush cache\n");
	if (!(sc->sc_flags & LDF_KLABEL))
		sc->sc_flags &= ~LDF_VLABEL;
	return 0;
}

bool
ld_suspend(device_t dev, const pmf_qual_t *)
{
	return ld_shutdown(dev, 0);
}

void
ldminphys(struct buf *bp)
{
	struct ld_softc *sc = ld_lookup(bp->b_dev);
	if (sc != nullptr && bp->b_bcount > sc->sc_maxxfer)
		bp->b_bcount = sc->sc_maxxfer;
	minphys(bp);
}

// Hands queued buffers to the back end while it has room.
void
ldstart(struct ld_softc *sc, struct buf *bp)
{
	mutex_enter(&sc->sc_mutex);
	if (bp != nullptr)
		bufq_put(sc->sc_bufq, bp);
	while (sc->sc_queuecnt < sc->sc_maxqueuecnt) {
		bp = bufq_peek(sc->sc_bufq);
		if (bp == nullptr)
			break;
		disk_busy(&sc->sc_dk);
		sc->sc_queuecnt++;
		int error = (*sc->sc_start)(sc, bp);
		if (error == 0) {
			(void)bufq_get(sc->sc_bufq);
			continue;
		}
		disk_unbusy(&sc->sc_dk, 0, bp->b_flags & B_READ);
		sc->sc_queuecnt--;
		if (error == EAGAIN)
			break;
		(void)bufq_get(sc->sc_bufq);
		mutex_exit(&sc->sc_mutex);
		ld_fail(bp, error);
		mutex_enter(&sc->sc_mutex);
	}
	mutex_exit(&sc->sc_mutex);
}

} // namespace

void
lddone(struct ld_softc *sc, struct buf *bp)
{
	if (bp->b_error != 0) {
		diskerr(bp, "ld", "error", -1, 0, sc->sc_dk.dk_label);
		printf("\n");
	}
	disk_unbusy(&sc->sc_dk, bp->b_bcount - bp->b_resid, bp->b_flags & B_READ);
	rnd_add_uint32(&sc->sc_rnd_source, (uint32_t)bp->b_rawblkno);
	biodone(bp);
	mutex_enter(&sc->sc_mutex);
	bool restart = false;
	if (--sc->sc_queuecnt <= sc->sc_maxqueuecnt) {
		if (sc->sc_flags & LDF_DRAIN) {
			sc->sc_flags &= ~LDF_DRAIN;
			wakeup(&sc->sc_queuecnt);
		}
		restart = true;
	}
	mutex_exit(&sc->sc_mutex);
	if (restart)
		ldstart(sc, nullptr);
}

void
ldadjqparam(struct ld_softc *sc, int xmax)
{
	int s = splbio();
	sc->sc_maxqueuecnt = xmax;
	splx(s);
}

int
ldbegindetach(struct ld_softc *sc, int flags)
{
	if (!(sc->sc_flags & LDF_ENABLED))
		return 0;
	int error = disk_begindetach(&sc->sc_dk, ldlastclose, sc->sc_dv, flags);
	if (error != 0)
		return error;
	int s = splbio();
	sc->sc_maxqueuecnt = 0;
	sc->sc_flags |= LDF_DETACHING;
	while (sc->sc_queuecnt > 0) {
		sc->sc_flags |= LDF_DRAIN;
		if ((error = tsleep(&sc->sc_queuecnt, PCATCH, "lddrn", 0)) != 0)
			break;
	}
	splx(s);
	return error;
}

void
ldenddetach(struct ld_softc *sc)
{
	if (!(sc->sc_flags & LDF_ENABLED))
		return;
	int s = splbio();
	if (sc->sc_queuecnt != 0 && tsleep(&sc->sc_queuecnt, 0, "lddtch", 30 * hz) != 0)
		printf("%s: not drained\n", device_xname(sc->sc_dv));
	bufq_drain(sc->sc_bufq);
	splx(s);
	bufq_free(sc->sc_bufq);
	const int mn = device_unit(sc->sc_dv) * MAXPARTITIONS;
	vdevgone(bdevsw_lookup_major(&ld_bdevsw), mn, mn + MAXPARTITIONS - 1, VBLK);
	vdevgone(cdevsw_lookup_major(&ld_cdevsw), mn, mn + MAXPARTITIONS - 1, VCHR);
	if (dkwedge_delall != nullptr)
		dkwedge_delall(&sc->sc_dk);
	disk_detach(&sc->sc_dk);
	disk_destroy(&sc->sc_dk);
	rnd_detach_source(&sc->sc_rnd_source);
	pmf_device_deregister(sc->sc_dv);
	mutex_destroy(&sc->sc_mutex);
}

bool
ld_shutdown(device_t dev, int)
{
	struct ld_softc *sc = (struct ld_softc *)device_private(dev);
	if (sc->sc_flush != nullptr && (*sc->sc_flush)(sc, LDFL_POLL) != 0) {
		printf("%s: unable to flush cache\n", device_xname(dev));
		return false;
	}
	return true;
}

int
ldopen(dev_t dev, int, int fmt, struct lwp *)
{
	struct ld_softc *sc = ld_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	if (!(sc->sc_flags & LDF_ENABLED))
		return ENODEV;
	const int part = ldpart(dev);
	int error = 0;
	mutex_enter(&sc->sc_dk.dk_openlock);
	if (sc->sc_dk.dk_openmask == 0 && !(sc->sc_flags & LDF_VLABEL))
		ldgetdisklabel(sc);
	if (part != RAW_PART && (part >= sc->sc_dk.dk_label->d_npartitions ||
	    sc->sc_dk.dk_label->d_partitions[part].p_fstype == FS_UNUSED))
		error = ENXIO;
	else
		disk_set_openmask(&sc->sc_dk, part, fmt, true);
	mutex_exit(&sc->sc_dk.dk_openlock);
	return error;
}

int
ldclose(dev_t dev, int, int fmt, struct lwp *)
{
	struct ld_softc *sc = ld_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	mutex_enter(&sc->sc_dk.dk_openlock);
	disk_set_openmask(&sc->sc_dk, ldpart(dev), fmt, false);
	if (sc->sc_dk.dk_openmask == 0)
		ldlastclose(sc->sc_dv);
	mutex_exit(&sc->sc_dk.dk_openlock);
	return 0;
}

int
ldread(dev_t dev, struct uio *uio, int)
{
	return physio(ldstrategy, nullptr, dev, B_READ, ldminphys, uio);
}

int
ldwrite(dev_t dev, struct uio *uio, int)
{
	return physio(ldstrategy, nullptr, dev, B_WRITE, ldminphys, uio);
}

void
ldstrategy(struct buf *bp)
{
	struct ld_softc *sc = ld_lookup(bp->b_dev);
	if (sc == nullptr) {
		ld_fail(bp, ENXIO);
		return;
	}
	if (sc->sc_flags & LDF_DETACHING) {
		ld_fail(bp, EIO);
		return;
	}
	const struct disklabel *lp = sc->sc_dk.dk_label;
	if (bp->b_bcount % (int)lp->d_secsize != 0 || bp->b_blkno < 0) {
		ld_fail(bp, EINVAL);
		return;
	}
	if (bp->b_bcount == 0) {
		bp->b_resid = 0;
		biodone(bp);
		return;
	}
	const int part = ldpart(bp->b_dev);
	const int ok = part == RAW_PART ?
	    bounds_check_with_mediasize(bp, DEV_BSIZE, sc->sc_disksize512) :
	    bounds_check_with_label(&sc->sc_dk, bp,
		(sc->sc_flags & (LDF_WLABEL | LDF_LABELLING)) != 0);
	if (ok <= 0) {
		biodone(bp);
		return;
	}
	const int secsize = sc->sc_secsize;
	if (secsize < DEV_BSIZE)
		bp->b_rawblkno = bp->b_blkno * (DEV_BSIZE / secsize);
	else
		bp->b_rawblkno = bp->b_blkno / (secsize / DEV_BSIZE);
	if (part != RAW_PART)
		bp->b_rawblkno += lp->d_partitions[part].p_offset;
	int s = splbio();
	ldstart(sc, bp);
	splx(s);
}

int
ldioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct ld_softc *sc = ld_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	int error = disk_ioctl(&sc->sc_dk, cmd, data, flag, l);
	if (error != EPASSTHROUGH)
		return error;
	const bool writing = (flag & FWRITE) != 0;
	switch (cmd) {
	case DIOCGDINFO:
		*(struct disklabel *)data = *sc->sc_dk.dk_label;
		return 0;
	case DIOCGPARTREF: {
		struct partinfo *pi = (struct partinfo *)data;
		pi->disklab = sc->sc_dk.dk_label;
		pi->part = &sc->sc_dk.dk_label->d_partitions[ldpart(dev)];
		return 0;
	}
	case DIOCSDINFO:
	case DIOCWDINFO: {
		if (!writing)
			return EBADF;
		mutex_enter(&sc->sc_dk.dk_openlock);
		sc->sc_flags |= LDF_LABELLING;
		error = setdisklabel(sc->sc_dk.dk_label, (struct disklabel *)data, 0,
		    sc->sc_dk.dk_cpulabel);
		if (error == 0 && cmd == DIOCWDINFO)
			error = writedisklabel(makedev(major(dev), (uint32_t)(ldunit(dev) *
			    MAXPARTITIONS + RAW_PART)), ldstrategy, sc->sc_dk.dk_label,
			    sc->sc_dk.dk_cpulabel);
		sc->sc_flags &= ~LDF_LABELLING;
		mutex_exit(&sc->sc_dk.dk_openlock);
		return error;
	}
	case DIOCKEEPLABEL:
	case DIOCWLABEL: {
		if (!writing)
			return EBADF;
		const int bit = cmd == DIOCKEEPLABEL ? LDF_KLABEL : LDF_WLABEL;
		if (*(int *)data)
			sc->sc_flags |= bit;
		else
			sc->sc_flags &= ~bit;
		return 0;
	}
	case DIOCGDEFAULTLABEL:
		ldgetdefaultlabel(sc, (struct disklabel *)data);
		return 0;
	case DIOCSYNCCACHE:
		if (!writing)
			return EBADF;
		return sc->sc_flush != nullptr ? (*sc->sc_flush)(sc, 0) : 0;
	case DIOCADDWEDGE:
	case DIOCDELWEDGE: {
		if (!writing)
			return EBADF;
		if (dkwedge_add == nullptr)
			return ENOTTY;
		struct dkwedge_desc *dkw = (struct dkwedge_desc *)data;
		strlcpy(dkw->dkw_parent, device_xname(sc->sc_dv), sizeof(dkw->dkw_parent));
		return cmd == DIOCADDWEDGE ? dkwedge_add(dkw) : dkwedge_del(dkw);
	}
	case DIOCLISTWEDGES:
		if (dkwedge_list == nullptr)
			return ENOTTY;
		return dkwedge_list(&sc->sc_dk, (struct dkwedge_listreq *)data, l);
	case DIOCGBUFQSTRATEGY: {
		mutex_enter(&sc->sc_mutex);
		error = disk_bufq_get(sc->sc_bufq, (struct disk_bufq_req *)data);
		mutex_exit(&sc->sc_mutex);
		return error;
	}
	case DIOCSBUFQSTRATEGY:
		if (!writing)
			return EPERM;
		return disk_bufq_set(&sc->sc_bufq, (struct disk_bufq_req *)data);
	default:
		return ENOTTY;
	}
}

namespace {

bool lddoingadump;

} // namespace

int
lddump(dev_t dev, daddr_t blkno, void *va, size_t size)
{
	struct ld_softc *sc = ld_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	if (!(sc->sc_flags & LDF_ENABLED))
		return ENODEV;
	if (sc->sc_dump == nullptr)
		return ENXIO;
	if (lddoingadump)
		return EFAULT;
	lddoingadump = true;
	const struct disklabel *lp = sc->sc_dk.dk_label;
	const uint32_t secsize = (uint32_t)sc->sc_secsize;
	if (size % secsize != 0)
		return EFAULT;
	int64_t nblk = (int64_t)(size / secsize);
	// As in ldstrategy: sectors may be smaller than the 512-byte unit.
	if (secsize < DEV_BSIZE)
		blkno = blkno * (daddr_t)(DEV_BSIZE / secsize);
	else
		blkno = blkno / (daddr_t)(secsize / DEV_BSIZE);
	const struct partition *p = &lp->d_partitions[ldpart(dev)];
	if (blkno < 0 || blkno + nblk > (int64_t)p->p_size)
		return EINVAL;
	blkno += p->p_offset;
	const int maxblk = sc->sc_maxxfer / (int)secsize - 1;
	uint8_t *va8 = (uint8_t *)va;
	while (nblk > 0) {
		const int n = nblk < maxblk ? (int)nblk : maxblk;
		int error = (*sc->sc_dump)(sc, va8, (int)blkno, n);
		if (error != 0)
			return error;
		nblk -= n;
		blkno += n;
		va8 += (size_t)n * secsize;
	}
	return 0;
}

int
ldsize(dev_t dev)
{
	struct ld_softc *sc = ld_lookup(dev);
	if (sc == nullptr || !(sc->sc_flags & LDF_ENABLED))
		return -1;
	const int part = ldpart(dev);
	bool opened = false;
	if (!(sc->sc_dk.dk_openmask & (1 << part))) {
		if (ldopen(dev, 0, S_IFBLK, nullptr) != 0)
			return -1;
		opened = true;
	}
	const struct disklabel *lp = sc->sc_dk.dk_label;
	int size = -1;
	if (part < lp->d_npartitions && lp->d_partitions[part].p_fstype == FS_SWAP)
		size = (int)((uint64_t)lp->d_partitions[part].p_size * lp->d_secsize / DEV_BSIZE);
	if (opened && ldclose(dev, 0, S_IFBLK, nullptr) != 0)
		return -1;
	return size;
}

namespace {

int
ldpoll(dev_t, int events, struct lwp *)
{
	return events & (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM);
}

} // namespace

const struct bdevsw ld_bdevsw = {ldopen, ldclose, ldstrategy, ldioctl, lddump, ldsize,
	D_DISK};
const struct cdevsw ld_cdevsw = {ldopen, ldclose, ldread, ldwrite, ldioctl, nullptr, nullptr,
	ldpoll, nullptr, nullptr, D_DISK};
DEVSW_RECORD(ld, &ld_bdevsw, &ld_cdevsw);
