// The vnode disk "vnd": a regular file presented as a disk. A worker
// thread per configured unit serves requests by mapping disk blocks to
// the file's own device blocks, by file reads and writes, or, for a
// compressed read-only image, by inflating the image's blocks.

#include "dev/vnd/vndvar.h"
#include "opencrypto/zlib/zlib_glue.h"
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/disk.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/pmf.h"
#include "sys/pool.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "miscfs/genfs/genfs.h"
#include "kern/kern_physio.h"
#include "uvm/uvm_object.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"

// Opening a device node creates its unit on demand; a configure ioctl then binds a file to the
// unit and starts its worker. vndstrategy checks each request and queues it, and vndthread takes
// it off and either inflates the data itself or issues a child transfer that ends in vndiodone.
// Queue and counters are shared between these under splbio, while the VNDF_LOCKED bit serialises
// open, close, labelling and configuration. Teardown runs in a fixed order: keep new opens out,
// revoke the device nodes, stop the worker, wait for child transfers, then release the file.
extern struct cfdriver vnd_cd;
extern const struct bdevsw vnd_bdevsw;
extern const struct cdevsw vnd_cdevsw;

namespace {

constexpr int PRIBIO = PRI_KERNEL + 16;

enum : int {
	VNDF_INITED = 0x001,
	VNDF_WLABEL = 0x002,
	VNDF_LABELLING = 0x004,
	VNDF_WANTED = 0x008,
	VNDF_LOCKED = 0x010,
	VNDF_READONLY = 0x020,
	VNDF_KLABEL = 0x040,
	// The in-core label was set up since configuration. Teardown clears this, so the next open
	// after a new configuration reads the label again.
	VNDF_VLABEL = 0x080,
	// Set and cleared by the worker itself: vnd_configure waits for it to appear, vnddoclear for
	// it to go.
	VNDF_KTHREAD = 0x100,
	// Asks the worker to leave its loop.
	VNDF_VUNCONF = 0x200,
	VNDF_COMP = 0x400,
	// Makes vndopen answer ENXIO while vnddoclear works with the unit unlocked.
	VNDF_CLEARING = 0x800,
	// Transfers go through vn_rdwr instead of the file's block map. The sc_pending limit applies
	// only in this mode.
	VNDF_RDWR = 0x1000,
};

// Limits of ours on compressed images, so that no table or buffer the
// header asks for is out of proportion: a block of at most 1 MiB, an
// offset table of at most 16 MiB, and a compressed block no larger than
// its block plus an eighth and 64 bytes (zlib's stored blocks need far
// less).
constexpr uint64_t VND_MAXCBLKSIZE = 1 << 20;
// Room for 2097152 entries of eight bytes, thus at most 2097151 blocks.
constexpr uint64_t VND_MAXCTABLE = 16 << 20;

struct vnd_state {
	device_t sc_device;
	int	sc_vflags;
	// Counted in DEV_BSIZE units, whatever sector size the geometry has.
	uint32_t sc_nsectors;
	struct vnode *sc_backvp;
	// Duplicate of the configuring caller's credentials; the worker's file reads and writes run
	// with it.
	kauth_cred_t sc_iocred;
	int	sc_maxinflight;
	// The address of this field is also the channel an idle worker sleeps on.
	struct bufq_state *sc_queue;
	// Requests queued and not yet taken by the worker, counted under VNDF_RDWR only.
	int	sc_pending;
	// Child transfers started and not yet through vndiodone.
	int	sc_active;
	struct disk sc_disk;
	struct vnd_geometry sc_geometry;
	struct pool sc_xpool;	// vnd_childreq headers, while configured
	struct lwp *sc_worker;
	// The flags given to vn_open, kept so that vn_close gets the same ones.
	int	sc_openmode;
	uint32_t sc_cblksize;
	uint64_t sc_cblocks;	// offset-table entries = blocks + 1
	// In host byte order once vnd_setup_comp is done. Entries i and i + 1 delimit compressed block
	// i in the file.
	uint64_t *sc_coffsets;
	uint8_t	*sc_cinbuf;
	size_t	sc_cinsize;
	uint8_t	*sc_coutbuf;
	// Number of the block whose inflated bytes are in sc_coutbuf, or -1 for none.
	int64_t	sc_ccached;
	struct zglue_stream *sc_cstream;
};

// The transfer the worker makes of a request, and the unit it serves.
struct vnd_childreq {
	// Must stay the first member: vndiodone casts the buf pointer it receives back to the whole
	// structure.
	struct buf vb_buf;
	struct vnd_state *vb_vnd;
};

int
vnd_maxpending(const struct vnd_state *sc)
{
	// With 8 transfers in flight this allows 32 queued requests, with the 2 used on NFS it allows
	// 8.
	return 4 * sc->sc_maxinflight;
}

void vndstrategy(struct buf *);
const struct dkdriver vnddkdriver = {vndstrategy, minphys};

int
vndunit(dev_t dev)
{
	// Each unit owns MAXPARTITIONS consecutive minors. If that were 8, minor 19 would be unit 2,
	// partition 3.
	return (int)(minor(dev) / MAXPARTITIONS);
}

int
vndpart(dev_t dev)
{
	return (int)(minor(dev) % MAXPARTITIONS);
}

struct vnd_state *
vnd_lookup(dev_t dev)
{
	return (struct vnd_state *)device_lookup_private(&vnd_cd, vndunit(dev));
}

int
vnd_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
vnd_attach(device_t, device_t self, void *)
{
	struct vnd_state *sc = (struct vnd_state *)device_private(self);
	sc->sc_device = self;
	sc->sc_coffsets = nullptr;
	sc->sc_cinbuf = nullptr;
	sc->sc_coutbuf = nullptr;
	// Sorting by raw block relies on b_rawblkno, which vndstrategy therefore sets before it queues
	// a request.
	bufq_alloc(&sc->sc_queue, "disksort", BUFQ_SORT_RAWBLOCK);
	disk_init(&sc->sc_disk, device_xname(self), &vnddkdriver);
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error("%s: couldn't establish power handler\n", device_xname(self));
}

int vnddoclear(struct vnd_state *, int, int, bool);

int
vnd_detach(device_t self, int flags)
{
	struct vnd_state *sc = (struct vnd_state *)device_private(self);
	if (sc->sc_vflags & VNDF_INITED) {
		// A mask of 0 makes any open partition count as busy unless the detach is forced, and -1
		// lies outside every unit's minors, so no character node is spared.
		int error = vnddoclear(sc, 0, -1, (flags & DETACH_FORCE) != 0);
		if (error)
			return error;
	}
	pmf_device_deregister(self);
	bufq_free(sc->sc_queue);
	disk_destroy(&sc->sc_disk);
	return 0;
}

} // namespace

struct cfattach vnd_ca = {"vnd", {}, sizeof(struct vnd_state), 0x82, vnd_match, vnd_attach,
	vnd_detach, nullptr, nullptr, nullptr};

namespace {

// Takes the unit's sleeping lock, or returns the error of an interrupted sleep. On error the lock
// is not held, so the caller must return without vndunlock. The test loops because one wakeup
// rouses all the waiters and another may get the lock first.
int
vndlock(struct vnd_state *sc)
{
	while (sc->sc_vflags & VNDF_LOCKED) {
		sc->sc_vflags |= VNDF_WANTED;
		int error = tsleep(sc, PRIBIO | PCATCH, "vndlck", 0);
		if (error)
			return error;
	}
	sc->sc_vflags |= VNDF_LOCKED;
	return 0;
}

void
vndunlock(struct vnd_state *sc)
{
	sc->sc_vflags &= ~VNDF_LOCKED;
	if (sc->sc_vflags & VNDF_WANTED) {
		// Cleared for all waiters at once; those that lose the race set it again in vndlock before
		// they sleep.
		sc->sc_vflags &= ~VNDF_WANTED;
		wakeup(sc);
	}
}

// True unless the slot holds a routine that does nothing of its own.
bool
vnode_has_op(const struct vnode *vp, int slot)
{
	vop_t op = vp->v_op[slot];
	return op != vn_default_error && op != genfs_eopnotsupp && op != genfs_badop &&
	    op != genfs_nullop && op != nullptr;
}

// Creates the unit's device instance. The cfdata is allocated here and has to live as long as the
// device, so vnd_destroy frees it, or this function does when the attach fails.
struct vnd_state *
vnd_spawn(int unit)
{
	cfdata_t cf = (cfdata_t)kmem_zalloc(sizeof(*cf), KM_SLEEP);
	cf->cf_name = vnd_cd.cd_name;
	cf->cf_atname = vnd_cd.cd_name;
	cf->cf_unit = (short)unit;
	cf->cf_fstate = FSTATE_STARRED;
	device_t self = config_attach_pseudo(cf);
	if (self == nullptr) {
		kmem_free(cf, sizeof(*cf));
		return nullptr;
	}
	return (struct vnd_state *)device_private(self);
}

int
vnd_destroy(device_t self)
{
	// Fetched first, because a successful detach frees the device it is reached through.
	cfdata_t cf = device_cfdata(self);
	int error = config_detach(self, DETACH_QUIET);
	// A refused detach leaves the device in place and still using its cfdata.
	if (error)
		return error;
	kmem_free(cf, sizeof(*cf));
	return 0;
}

void
vndgetdefaultlabel(struct vnd_state *sc, struct disklabel *lp)
{
	struct vnd_geometry *vng = &sc->sc_geometry;
	memset(lp, 0, sizeof(*lp));
	// The label counts in its own sectors: 8000 blocks of 512 bytes with 2048-byte sectors make
	// 8000 / 4 = 2000.
	lp->d_secperunit = sc->sc_nsectors / (vng->vng_secsize / DEV_BSIZE);
	lp->d_secsize = vng->vng_secsize;
	lp->d_nsectors = vng->vng_nsectors;
	lp->d_ntracks = vng->vng_ntracks;
	lp->d_ncylinders = vng->vng_ncylinders;
	lp->d_secpercyl = lp->d_ntracks * lp->d_nsectors;
	strncpy(lp->d_typename, "vnd", sizeof(lp->d_typename));
	lp->d_type = 12;
	strncpy(lp->d_packname, "fictitious", sizeof(lp->d_packname));
	lp->d_rpm = 3600;
	lp->d_interleave = 1;
	lp->d_flags = 0;
	lp->d_partitions[RAW_PART].p_offset = 0;
	lp->d_partitions[RAW_PART].p_size = lp->d_secperunit;
	lp->d_partitions[RAW_PART].p_fstype = FS_UNUSED;
	lp->d_npartitions = RAW_PART + 1;
	lp->d_magic = lp->d_magic2 = DISKMAGIC;
	// Comes last because the sum covers the other fields, and relies on d_checksum still being
	// zero from the memset.
	lp->d_checksum = dkcksum(lp);
}

// Reads the label from the disk into the in-core copy, falling back on a made-up one. The read is
// queued through vndstrategy, so the unit must be configured and its worker running.
void
vndgetdisklabel(dev_t dev, struct vnd_state *sc)
{
	struct disklabel *lp = sc->sc_disk.dk_label;
	memset(sc->sc_disk.dk_cpulabel, 0, sizeof(struct cpu_disklabel));
	vndgetdefaultlabel(sc, lp);
	struct disklabel *dflt = (struct disklabel *)kmem_alloc(sizeof(*dflt), KM_SLEEP);
	memcpy(dflt, lp, sizeof(*dflt));
	// Read through the raw partition, whose requests are not checked against the label being built
	// or moved by a partition offset.
	const char *errstring = readdisklabel(makedev(major(dev), (uint32_t)(vndunit(dev) *
	    MAXPARTITIONS + RAW_PART)), vndstrategy, lp, sc->sc_disk.dk_cpulabel);
	// The label reader answers a disk without any label with the label it
	// was given: that is a failed read too.
	bool none = errstring == nullptr && memcmp(dflt, lp, sizeof(*dflt)) == 0;
	kmem_free(dflt, sizeof(*dflt));
	if (errstring == nullptr && !none)
		return;
	if (errstring != nullptr)
		aprint_normal("%s: %s\n", device_xname(sc->sc_device), errstring);
	// With no label found, each empty partition except the raw one is made to span the whole unit,
	// so that any of them can be opened.
	for (int i = 0; i < MAXPARTITIONS; i++) {
		struct partition *pp = &lp->d_partitions[i];
		if (i == RAW_PART || pp->p_size != 0)
			continue;
		pp->p_offset = 0;
		pp->p_size = lp->d_secperunit;
		pp->p_fstype = FS_FFS;
	}
	memset(lp->d_packname, 0, sizeof(lp->d_packname));
	strncpy(lp->d_packname, "default label", sizeof(lp->d_packname));
	lp->d_npartitions = MAXPARTITIONS;
	// Zeroed again, since the old checksum would otherwise enter the new sum.
	lp->d_checksum = 0;
	lp->d_checksum = dkcksum(lp);
}

// Creates the unit if it does not exist yet, sets up the label when needed and records the open in
// the masks. The raw partition can be opened on an unconfigured unit; the configure ioctl depends
// on that.
int
vndopen(dev_t dev, int, int mode, struct lwp *)
{
	struct vnd_state *sc = vnd_lookup(dev);
	if (sc == nullptr && (sc = vnd_spawn(vndunit(dev))) == nullptr)
		return ENOMEM;
	int error = vndlock(sc);
	if (error)
		return error;
	int part = vndpart(dev), pmask = 1 << part;
	struct disklabel *lp = sc->sc_disk.dk_label;
	// vnddoclear drops the lock midway, so holding it does not prove that no teardown is running.
	if (sc->sc_vflags & VNDF_CLEARING) {
		error = ENXIO;
		goto done;
	}
	// While wedges divide the disk, ordinary partitions would overlap them.
	if (part != RAW_PART && sc->sc_disk.dk_nwedges != 0) {
		error = EBUSY;
		goto done;
	}
	if (sc->sc_vflags & VNDF_INITED) {
		// With another partition open the label is in use and must not be read anew, so a missing
		// one is an error here.
		if ((sc->sc_disk.dk_openmask & ~(1 << RAW_PART)) != 0) {
			if (!(sc->sc_vflags & VNDF_VLABEL)) {
				error = EIO;
				goto done;
			}
		} else if (!(sc->sc_vflags & VNDF_VLABEL)) {
			sc->sc_vflags |= VNDF_VLABEL;
			vndgetdisklabel(dev, sc);
		}
	}
	// Tested after the label is set up, as d_npartitions and p_fstype come from it.
	if (part != RAW_PART && (!(sc->sc_vflags & VNDF_INITED) || part >= lp->d_npartitions ||
	    lp->d_partitions[part].p_fstype == FS_UNUSED)) {
		error = ENXIO;
		goto done;
	}
	// Block and character opens have separate masks because one partition can be open both ways;
	// vnddoclear looks for that case.
	if (mode == S_IFCHR)
		sc->sc_disk.dk_copenmask |= pmask;
	else
		sc->sc_disk.dk_bopenmask |= pmask;
	sc->sc_disk.dk_openmask = sc->sc_disk.dk_copenmask | sc->sc_disk.dk_bopenmask;
done:
	vndunlock(sc);
	return error;
}

int
vndclose(dev_t dev, int, int mode, struct lwp *)
{
	struct vnd_state *sc = vnd_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	int error = vndlock(sc);
	if (error)
		return error;
	int pmask = 1 << vndpart(dev);
	if (mode == S_IFCHR)
		sc->sc_disk.dk_copenmask &= ~pmask;
	else
		sc->sc_disk.dk_bopenmask &= ~pmask;
	sc->sc_disk.dk_openmask = sc->sc_disk.dk_copenmask | sc->sc_disk.dk_bopenmask;
	vndunlock(sc);
	// A unit without a file does not outlive its close. The lock is dropped beforehand because it
	// lives in the state that vnd_destroy releases.
	if (!(sc->sc_vflags & VNDF_INITED)) {
		device_t self = sc->sc_device;
		if ((error = vnd_destroy(self)) != 0) {
			aprint_error("%s: unable to detach instance\n", device_xname(self));
			return error;
		}
	}
	return 0;
}

// Ends a request with nothing transferred: the residual is the full count, also when error is 0.
void
vnd_done(struct buf *bp, int error)
{
	bp->b_error = error;
	bp->b_resid = bp->b_bcount;
	biodone(bp);
}

// Validates a request, turns its block number into an absolute one and hands it to the worker. The
// outcome is reported through biodone, including for requests rejected here.
void
vndstrategy(struct buf *bp)
{
	struct vnd_state *sc = vnd_lookup(bp->b_dev);
	int s = splbio();
	if (sc == nullptr || !(sc->sc_vflags & VNDF_INITED)) {
		vnd_done(bp, ENXIO);
		splx(s);
		return;
	}
	struct disklabel *lp = sc->sc_disk.dk_label;
	int part = vndpart(bp->b_dev);
	if (bp->b_bcount % lp->d_secsize != 0) {
		vnd_done(bp, EINVAL);
	} else if ((sc->sc_vflags & VNDF_READONLY) && !(bp->b_flags & B_READ)) {
		vnd_done(bp, EACCES);
	} else if (bp->b_bcount == 0) {
		vnd_done(bp, 0);
	} else {
		// Writes over the label area are let through when DIOCWLABEL enabled them or while
		// vndioctl itself is writing a label.
		int wlabel = (sc->sc_vflags & (VNDF_WLABEL | VNDF_LABELLING)) != 0;
		// The raw partition is bounded by the size of the file alone, the others by their label
		// entry.
		int rv = part == RAW_PART ?
		    bounds_check_with_mediasize(bp, DEV_BSIZE, sc->sc_nsectors) :
		    bounds_check_with_label(&sc->sc_disk, bp, wlabel);
		// The request is already settled. b_error may be 0, as at the end of the disk, and the
		// full residual then tells the caller that nothing was moved.
		if (rv <= 0) {
			vnd_done(bp, bp->b_error);
			splx(s);
			return;
		}
		// b_blkno counts DEV_BSIZE units, the label its own sectors: with 2048-byte sectors block
		// 40 becomes sector 10. p_offset is in sectors too, so it is added after the division.
		daddr_t bn = bp->b_blkno / (lp->d_secsize / DEV_BSIZE);
		if (part != RAW_PART)
			bn += lp->d_partitions[part].p_offset;
		bp->b_rawblkno = bn;
		if (sc->sc_vflags & VNDF_RDWR) {
			// Holds writers and readers back until the worker has taken a request, so the queue
			// cannot grow without limit.
			while (sc->sc_pending >= vnd_maxpending(sc))
				(void)tsleep(&sc->sc_pending, PRIBIO, "vndpc", 0);
			sc->sc_pending++;
		}
		bufq_put(sc->sc_queue, bp);
		// The worker tests the queue at splbio before it sleeps, so a request added here is not
		// missed.
		wakeup(&sc->sc_queue);
	}
	splx(s);
}

void vndiodone(struct buf *);

// The request's bytes by file reads and writes, then the file's cached
// pages written back and freed so that disk images do not fill the cache.
void
handle_with_rdwr(struct vnd_state *sc, struct buf *obp, struct buf *bp)
{
	// Runs to completion in the worker: by the time of the biodone below, which leads to
	// vndiodone, the data has been moved.
	struct vnode *vp = sc->sc_backvp;
	bool doread = (bp->b_flags & B_READ) != 0;
	off_t offset = (off_t)obp->b_rawblkno * sc->sc_disk.dk_label->d_secsize;
	size_t resid = 0;
	bp->b_error = vn_rdwr(doread ? UIO_READ : UIO_WRITE, vp, bp->b_data, bp->b_bcount, offset,
	    UIO_SYSSPACE, 1, sc->sc_iocred, &resid, curlwp);
	bp->b_resid = (int)resid;
	// VOP_PUTPAGES is entered with the interlock held and releases it itself.
	mutex_enter(vp->v_interlock);
	(void)VOP_PUTPAGES(vp, 0, 0, PGO_ALLPAGES | PGO_CLEANIT | PGO_FREE | PGO_SYNCIO);
	if (!doread)
		vn_output_start(vp);
	biodone(bp);
}

// Disk blocks mapped to the file's device blocks and sent to that device,
// split at file-system blocks and merged over contiguous runs.
void
handle_with_strategy(struct vnd_state *sc, struct buf *obp, struct buf *bp)
{
	struct vnode *vp = sc->sc_backvp;
	if (!(bp->b_flags & B_READ))
		vn_output_start(vp);
	// A byte offset into the file, despite the name; it becomes a file-system block only when
	// divided by bsize.
	off_t bn = (off_t)obp->b_rawblkno * sc->sc_disk.dk_label->d_secsize;
	int bsize = (int)vp->v_mount->mnt_stat.f_iosize;
	int skipped = 0, error = 0;
	long resid = bp->b_bcount;
	char *addr = (char *)bp->b_data;
	while (resid > 0) {
		struct vnode *devvp;
		daddr_t nbn;
		int nra = 0;
		// Locked for the mapping alone, not for the transfer that follows.
		vn_lock(vp, LK_SHARED | LK_RETRY);
		error = VOP_BMAP(vp, bn / bsize, &devvp, &nbn, &nra);
		VOP_UNLOCK(vp);
		// -1 marks a hole: the file has no device block there to read or write.
		if (error == 0 && nbn == -1)
			error = EIO;
		if (error) {
			// The rest of the request is not issued. Its length goes to nestiobuf_done so that the
			// parent still completes once the pieces already sent are finished.
			skipped += (int)resid;
			break;
		}
		int off = (int)(bn % bsize);
		// nra more blocks follow contiguously on the device. With 8192-byte blocks, offset 12288
		// and nra 1, off is 4096 and the piece is 2 * 8192 - 4096 = 12288 bytes, starting 8 device
		// blocks past nbn.
		long sz = (long)(1 + nra) * bsize - off;
		if (sz > resid)
			sz = resid;
		struct buf *nbp = getiobuf(vp, true);
		// The child covers a slice of the parent's buffer, so no data is copied.
		nestiobuf_setup(bp, nbp, (int)(addr - (char *)bp->b_data), (size_t)sz);
		nbp->b_blkno = nbn + off / DEV_BSIZE;
		nbp->b_rawblkno = nbp->b_blkno;
		(void)VOP_STRATEGY(devvp, nbp);
		bn += sz;
		addr += sz;
		resid -= sz;
	}
	// Accounts for the skipped bytes; the parent is done when these and all children add up to its
	// length.
	nestiobuf_done(bp, skipped, error);
}

// Inflates the image's blocks the request covers, one block cached.
int
compstrategy(struct vnd_state *sc, struct buf *bp)
{
	// Offset in the inflated image, not in the file.
	uint64_t off = (uint64_t)bp->b_rawblkno * sc->sc_disk.dk_label->d_secsize;
	char *addr = (char *)bp->b_data;
	int s = splbio();
	bp->b_resid = bp->b_bcount;
	int error = 0;
	while (bp->b_resid > 0) {
		uint64_t blk = off / sc->sc_cblksize;
		// The last table entry only marks the end of the last block, so there is one block fewer
		// than entries.
		if (blk >= sc->sc_cblocks - 1) {
			error = EINVAL;
			break;
		}
		// Sequential requests smaller than a block inflate it once and are then served from
		// sc_coutbuf.
		if ((int64_t)blk != sc->sc_ccached) {
			uint64_t start = sc->sc_coffsets[blk];
			size_t len = (size_t)(sc->sc_coffsets[blk + 1] - start);
			vn_lock(sc->sc_backvp, LK_EXCLUSIVE | LK_RETRY);
			error = vn_rdwr(UIO_READ, sc->sc_backvp, sc->sc_cinbuf, (int)len,
			    (off_t)start, UIO_SYSSPACE, IO_NODELOCKED | IO_UNIT, sc->sc_iocred, nullptr, curlwp);
			// Only the input buffer was touched, so sc_ccached still describes sc_coutbuf
			// correctly.
			if (error) {
				VOP_UNLOCK(sc->sc_backvp);
				break;
			}
			(void)zglue_reset(sc->sc_cstream);
			zglue_input(sc->sc_cstream, sc->sc_cinbuf, (uint32_t)len);
			zglue_output(sc->sc_cstream, sc->sc_coutbuf, sc->sc_cblksize);
			if (zglue_finish(sc->sc_cstream) != ZGLUE_STREAM_END) {
				const char *msg = zglue_msg(sc->sc_cstream);
				printf("%s: compressed file, %s\n", device_xname(sc->sc_device),
				    msg != nullptr ? msg : "");
				// The output buffer may be partly overwritten and no longer holds the block cached
				// before.
				sc->sc_ccached = -1;
				VOP_UNLOCK(sc->sc_backvp);
				error = EBADMSG;
				break;
			}
			sc->sc_ccached = (int64_t)blk;
			VOP_UNLOCK(sc->sc_backvp);
		}
		// With 65536-byte blocks, offset 70000 falls in block 1 at 4464, leaving at most 61072
		// bytes to copy before the next block.
		uint32_t in = (uint32_t)(off % sc->sc_cblksize);
		long n = (long)(sc->sc_cblksize - in);
		if (n > bp->b_resid)
			n = bp->b_resid;
		memcpy(addr, sc->sc_coutbuf + in, (size_t)n);
		addr += n;
		off += (uint64_t)n;
		bp->b_resid -= (int)n;
	}
	splx(s);
	return error;
}

// The unit's worker: takes requests one by one at splbio and drops to the former level to serve
// them. It runs until VNDF_VUNCONF is set, then announces its exit.
void
vndthread(void *arg)
{
	struct vnd_state *sc = (struct vnd_state *)arg;
	int s = splbio();
	// Without block mapping or a strategy routine in the file system, plain reads and writes are
	// the remaining way. This is settled before VNDF_KTHREAD lets vnd_configure go on.
	if (!(sc->sc_vflags & VNDF_RDWR) &&
	    (!vnode_has_op(sc->sc_backvp, vop_bmap_desc.vdesc_offset) ||
	     !vnode_has_op(sc->sc_backvp, vop_strategy_desc.vdesc_offset)))
		sc->sc_vflags |= VNDF_RDWR;
	sc->sc_vflags |= VNDF_KTHREAD;
	wakeup(&sc->sc_worker);
	while (!(sc->sc_vflags & VNDF_VUNCONF)) {
		struct buf *obp = bufq_get(sc->sc_queue);
		if (obp == nullptr) {
			(void)tsleep(&sc->sc_queue, PRIBIO, "vndbp", 0);
			continue;
		}
		if (sc->sc_vflags & VNDF_RDWR) {
			KASSERT(sc->sc_pending > 0);
			// Compares the count before the decrement: sleepers in vndstrategy exist only when the
			// limit was reached, as in a step from 32 to 31.
			if (sc->sc_pending-- == vnd_maxpending(sc))
				wakeup(&sc->sc_pending);
		}
		splx(s);
		if (sc->sc_backvp->v_mount == nullptr) {
			vnd_done(obp, ENXIO);
		} else if ((sc->sc_vflags & VNDF_COMP) && (obp->b_flags & B_READ)) {
			int error = compstrategy(sc, obp);
			if (error) {
				obp->b_error = error;
				// Blocks copied before the failure are not credited; the whole request counts as
				// untransferred.
				obp->b_resid = obp->b_bcount;
			}
			biodone(obp);
		} else {
			// May sleep for memory, hence before the level is raised.
			auto *vnx = (struct vnd_childreq *)pool_get(&sc->sc_xpool, PR_WAITOK);
			s = splbio();
			// vndiodone wakes this channel each time a transfer ends; the test is repeated because
			// the slot must really be free.
			while (sc->sc_active >= sc->sc_maxinflight)
				(void)tsleep(&sc->sc_active, PRIBIO, "vndac", 0);
			sc->sc_active++;
			// Paired with the disk_unbusy in vndiodone.
			disk_busy(&sc->sc_disk);
			splx(s);
			struct buf *bp = &vnx->vb_buf;
			memset(bp, 0, sizeof(*bp));
			buf_init(bp);
			bp->b_freelistindex = -1;
			bp->b_vp = sc->sc_backvp;
			bp->b_objlock = vn_bufobjlock(sc->sc_backvp);
			vnx->vb_vnd = sc;
			// Only the direction is taken over from the original request; its other flags concern
			// its own issuer.
			bp->b_flags = (obp->b_flags & B_READ) | B_ASYNC;
			bp->b_cflags = BC_BUSY;
			bp->b_prio = obp->b_prio;
			// Child and original share one data buffer, so the original must stay outstanding
			// until vndiodone.
			bp->b_data = obp->b_data;
			bp->b_bcount = bp->b_bufsize = bp->b_resid = obp->b_bcount;
			bp->b_iodone = vndiodone;
			// The way back to the original request in vndiodone.
			bp->b_private = obp;
			if (sc->sc_vflags & VNDF_RDWR)
				handle_with_rdwr(sc, obp, bp);
			else
				handle_with_strategy(sc, obp, bp);
		}
		s = splbio();
	}
	// Lets vnddoclear proceed to release what the worker was using. Past the wakeup, sc is not
	// touched again.
	sc->sc_vflags &= ~VNDF_KTHREAD;
	wakeup(&sc->sc_worker);
	splx(s);
	kthread_exit(0);
}

// Completion of a child transfer, from either path: passes the result to the original request,
// gives back the header and frees a slot.
void
vndiodone(struct buf *bp)
{
	auto *vnx = (struct vnd_childreq *)bp;
	struct buf *obp = (struct buf *)bp->b_private;
	struct vnd_state *sc = vnx->vb_vnd;
	int s = splbio();
	disk_unbusy(&sc->sc_disk, bp->b_bcount - bp->b_resid, bp->b_flags & B_READ);
	KASSERT(sc->sc_active > 0);
	if (--sc->sc_active == 0)
		wakeup(&sc->sc_queue);
	// Two kinds of sleeper share this channel: the worker waiting for a slot and vnddoclear
	// waiting for the count to reach zero.
	wakeup(&sc->sc_active);
	// Copied before pool_put, since bp is part of the header that goes back.
	obp->b_error = bp->b_error;
	obp->b_resid = bp->b_resid;
	buf_destroy(bp);
	pool_put(&sc->sc_xpool, vnx);
	// Last, because the issuer may reuse or free obp as soon as it completes.
	biodone(obp);
	splx(s);
}

int
vndread(dev_t dev, struct uio *uio, int)
{
	struct vnd_state *sc = vnd_lookup(dev);
	if (sc == nullptr || !(sc->sc_vflags & VNDF_INITED))
		return ENXIO;
	// physio locks the caller's pages in memory and passes them to vndstrategy in pieces that
	// minphys limits.
	return physio(vndstrategy, nullptr, dev, B_READ, minphys, uio);
}

int
vndwrite(dev_t dev, struct uio *uio, int)
{
	struct vnd_state *sc = vnd_lookup(dev);
	if (sc == nullptr || !(sc->sc_vflags & VNDF_INITED))
		return ENXIO;
	return physio(vndstrategy, nullptr, dev, B_WRITE, minphys, uio);
}

// Allocator for the inflater. The size is stored just ahead of the returned memory because
// kmem_free needs it and vnd_free is given the address alone: 2 items of 100 bytes take 208 with
// an 8-byte size_t.
void *
vnd_alloc(void *, unsigned items, unsigned size)
{
	size_t n = (size_t)items * size;
	size_t *p = (size_t *)kmem_alloc(n + sizeof(size_t), KM_NOSLEEP);
	if (p == nullptr)
		return nullptr;
	*p = n;
	return p + 1;
}

void
vnd_free(void *, void *addr)
{
	size_t *p = (size_t *)addr - 1;
	kmem_free(p, *p + sizeof(size_t));
}

// Releases the compressed-image state, however much of it was set up, and may be called again
// since the pointers are cleared. sc_cblocks, sc_cblksize and sc_cinsize must be unchanged since
// the allocations, as kmem_free is given sizes computed from them.
void
vnd_free_comp(struct vnd_state *sc)
{
	if (sc->sc_coffsets != nullptr)
		kmem_free(sc->sc_coffsets, (size_t)sc->sc_cblocks * sizeof(uint64_t));
	if (sc->sc_cinbuf != nullptr)
		kmem_free(sc->sc_cinbuf, sc->sc_cinsize);
	if (sc->sc_coutbuf != nullptr)
		kmem_free(sc->sc_coutbuf, sc->sc_cblksize);
	if (sc->sc_cstream != nullptr)
		zglue_end(sc->sc_cstream);
	sc->sc_coffsets = nullptr;
	sc->sc_cinbuf = nullptr;
	sc->sc_coutbuf = nullptr;
	sc->sc_cstream = nullptr;
	sc->sc_cinsize = 0;
}

uint32_t
be32(const void *p)
{
	// Assembled bytewise, so neither host byte order nor alignment matters: 00 01 00 00 is 65536.
	const uint8_t *b = (const uint8_t *)p;
	return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

// The header and the offset table of a compressed image; the vnode is
// locked. Every offset is checked, in 64 bits, before a buffer is sized
// from it.
int
vnd_setup_comp(struct vnd_state *sc, struct vnode *vp, const struct vattr *va, kauth_cred_t cred,
    uint64_t *sizep)
{
	// Failures return at once and leave the buffers allocated so far in sc; vnd_configure releases
	// them through vnd_free_comp.
	struct vndz_header ch;
	int error = vn_rdwr(UIO_READ, vp, &ch, sizeof(ch), 0, UIO_SYSSPACE,
	    IO_UNIT | IO_NODELOCKED, cred, nullptr, curlwp);
	if (error)
		return error;
	uint64_t blksize = be32(&ch.vz_blksize), nblocks = be32(&ch.vz_nblocks);
	uint64_t tableend = sizeof(ch) + 8 * (nblocks + 1);
	// Both header values are below 2^32, so the 64-bit products cannot wrap. The last test keeps
	// the sector count within the 32 bits of sc_nsectors.
	if (blksize == 0 || blksize % DEV_BSIZE != 0 || blksize > VND_MAXCBLKSIZE || nblocks == 0 ||
	    8 * (nblocks + 1) > VND_MAXCTABLE || (uint64_t)va->va_size < tableend ||
	    nblocks * blksize / DEV_BSIZE > UINT32_MAX)
		return EINVAL;
	sc->sc_cblksize = (uint32_t)blksize;
	// Set before the allocation, because vnd_free_comp derives the table's size from it.
	sc->sc_cblocks = nblocks + 1;
	size_t tbytes = (size_t)sc->sc_cblocks * sizeof(uint64_t);
	sc->sc_coffsets = (uint64_t *)kmem_alloc(tbytes, KM_SLEEP);
	error = vn_rdwr(UIO_READ, vp, sc->sc_coffsets, (int)tbytes, sizeof(ch), UIO_SYSSPACE,
	    IO_UNIT | IO_NODELOCKED, cred, nullptr, curlwp);
	if (error)
		return error;
	// For a 65536-byte block the limit is 65536 + 8192 + 64 = 73792.
	uint64_t maxblk = blksize + blksize / 8 + 64, largest = 0;
	for (uint64_t i = 0; i < sc->sc_cblocks; i++) {
		// Converts the table in place from big-endian to host order.
		const uint8_t *b = (const uint8_t *)&sc->sc_coffsets[i];
		sc->sc_coffsets[i] = (uint64_t)be32(b) << 32 | be32(b + 4);
	}
	// The two ends are checked here; with the strictly rising order required below, every block
	// lies between the table and the end of the file.
	if (sc->sc_coffsets[0] < tableend || sc->sc_coffsets[nblocks] > (uint64_t)va->va_size)
		return EINVAL;
	for (uint64_t i = 0; i < nblocks; i++) {
		// Refuses empty blocks and also keeps the subtraction below from wrapping.
		if (sc->sc_coffsets[i + 1] <= sc->sc_coffsets[i])
			return EINVAL;
		uint64_t len = sc->sc_coffsets[i + 1] - sc->sc_coffsets[i];
		if (len > maxblk)
			return EINVAL;
		if (len > largest)
			largest = len;
	}
	// One buffer serves all blocks, so it is sized for the largest.
	sc->sc_cinsize = (size_t)largest;
	sc->sc_cinbuf = (uint8_t *)kmem_alloc(sc->sc_cinsize, KM_SLEEP);
	sc->sc_coutbuf = (uint8_t *)kmem_alloc(sc->sc_cblksize, KM_SLEEP);
	sc->sc_ccached = -1;
	if (zglue_init(&sc->sc_cstream, 1, 15, vnd_alloc, vnd_free, sc) != ZGLUE_OK) {
		// Keeps vnd_free_comp from ending a stream that was not set up.
		sc->sc_cstream = nullptr;
		printf("vnd%d: compressed file, %s\n", device_unit(sc->sc_device), "");
		return EINVAL;
	}
	*sizep = nblocks * blksize;
	return 0;
}

// Binds a file to the unit and starts the worker, holding the unit lock throughout. Any failure
// after the lock is taken goes to bad, which undoes the steps made so far. newrec tells whether
// the caller's record has the 64-bit vc_size.
int
vnd_configure(struct vnd_state *sc, dev_t dev, struct vnd_config *vio, bool newrec, struct lwp *l)
{
	int error = vndlock(sc);
	if (error)
		return error;
	int fflags = FREAD | ((vio->vc_flags & VNDCF_READONLY) ? 0 : FWRITE);
	struct pathbuf *pb = nullptr;
	struct vnode *vp = nullptr;
	struct nameidata nd;
	struct vattr va;
	uint64_t size = 0;
	bool locked = false;
	int nflags = 0;
	error = pathbuf_copyin((const char *)(uintptr_t)vio->vc_file, &pb);
	if (error)
		goto bad;
	NDINIT(&nd, LOOKUP, FOLLOW, pb);
	error = vn_open(&nd, fflags, 0);
	if (error)
		goto bad;
	vp = nd.ni_vp;
	// vn_open returns the vnode locked; the flag tells the error path whether to unlock it.
	locked = true;
	error = VOP_GETATTR(vp, &va, l->l_cred);
	if (error)
		goto bad;
	if (va.va_type != VREG) {
		error = EOPNOTSUPP;
		goto bad;
	}
	// Fewer bytes allocated than the file's length means holes, which have no device block to map,
	// so such files use vn_rdwr.
	if (va.va_bytes < va.va_size)
		nflags |= VNDF_RDWR;
	size = va.va_size;
	if (vio->vc_flags & VNDCF_COMPRESSED) {
		error = vnd_setup_comp(sc, vp, &va, l->l_cred, &size);
		if (error)
			goto bad;
		// Nothing here can write compressed blocks, so the image becomes read-only whatever the
		// caller asked.
		nflags |= VNDF_COMP | VNDF_READONLY;
	}
	VOP_UNLOCK(vp);
	locked = false;
	sc->sc_backvp = vp;
	sc->sc_openmode = fflags;
	// A trailing partial sector is dropped: 1300 bytes give 2 sectors.
	sc->sc_nsectors = (uint32_t)(size / DEV_BSIZE);
	if (vio->vc_flags & VNDCF_GEOMETRY) {
		struct vnd_geometry *g = &vio->vc_geom;
		// A given geometry may cover less than the file but not more.
		if (g->vng_secsize < DEV_BSIZE || g->vng_secsize % DEV_BSIZE != 0 ||
		    g->vng_ncylinders == 0 || (uint64_t)g->vng_ntracks * g->vng_nsectors == 0 ||
		    (uint64_t)g->vng_nsectors * g->vng_ntracks * g->vng_ncylinders *
		    (g->vng_secsize / DEV_BSIZE) > sc->sc_nsectors) {
			error = EINVAL;
			goto bad;
		}
		sc->sc_geometry = *g;
	} else if (sc->sc_nsectors >= 32 * 64) {
		// A cylinder is 2048 blocks, or 1 MiB. 5000 blocks give 2 cylinders, and the 904 left over
		// are outside the geometry though still counted in sc_nsectors.
		sc->sc_geometry = {DEV_BSIZE, 32, 64, sc->sc_nsectors / (32 * 64)};
	} else {
		sc->sc_geometry = {DEV_BSIZE, 1, 1, sc->sc_nsectors};
	}
	{
		struct vnd_geometry *g = &sc->sc_geometry;
		prop_dictionary_t disk_info = prop_dictionary_create();
		prop_dictionary_t geom = prop_dictionary_create();
		prop_dictionary_set_uint64(geom, "sectors-per-unit",
		    (uint64_t)g->vng_nsectors * g->vng_ntracks * g->vng_ncylinders);
		prop_dictionary_set_uint32(geom, "sector-size", g->vng_secsize);
		prop_dictionary_set_uint16(geom, "sectors-per-track", (uint16_t)g->vng_nsectors);
		prop_dictionary_set_uint16(geom, "tracks-per-cylinder", (uint16_t)g->vng_ntracks);
		prop_dictionary_set_uint64(geom, "cylinders-per-unit", g->vng_ncylinders);
		prop_dictionary_set(disk_info, "geometry", geom);
		// The dictionary holds its own reference to geom by now.
		prop_object_release(geom);
		// Left from an earlier configuration of the same unit.
		if (sc->sc_disk.dk_info != nullptr)
			prop_object_release(sc->sc_disk.dk_info);
		sc->sc_disk.dk_info = disk_info;
	}
	if (vio->vc_flags & VNDCF_READONLY)
		nflags |= VNDF_READONLY;
	sc->sc_iocred = kauth_cred_dup(l->l_cred);
	if (size > 0) {
		uint8_t *tmp = (uint8_t *)kmem_alloc(DEV_BSIZE, KM_SLEEP);
		error = vn_rdwr(UIO_READ, vp, tmp, DEV_BSIZE, 0, UIO_SYSSPACE, 0, sc->sc_iocred,
		    nullptr, curlwp);
		kmem_free(tmp, DEV_BSIZE);
		if (error == 0) {
			vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
			// Writes dirty data out (V_SAVE) and drops what is cached, because the block-mapped
			// path goes to the device beneath the file's cache.
			error = vinvalbuf(vp, V_SAVE, sc->sc_iocred, l, false, 0);
			VOP_UNLOCK(vp);
		}
		if (error)
			goto bad;
	}
	sc->sc_maxinflight = vp->v_tag == VT_NFS ? 2 : 8;
	vio->vc_osize = (uint32_t)size;
	// An old-style record has no such field, and storing it would write past what the caller
	// passed.
	if (newrec)
		vio->vc_size = size;
	// VNDF_RDWR is dropped first because teardown leaves it set, and the new file may not need it.
	sc->sc_vflags = (sc->sc_vflags & ~VNDF_RDWR) | nflags | VNDF_INITED;
	sc->sc_pending = sc->sc_active = 0;
	// Before the worker, which takes from it at once.
	pool_init(&sc->sc_xpool, sizeof(struct vnd_childreq), 0, 0, 0, "vndxpl", nullptr, IPL_BIO);
	error = kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, vndthread, sc, &sc->sc_worker,
	    "%s", device_xname(sc->sc_device));
	if (error) {
		pool_destroy(&sc->sc_xpool);
		sc->sc_vflags &= ~(VNDF_INITED | VNDF_COMP | VNDF_READONLY);
		goto bad;
	}
	{
		int s = splbio();
		// Waits until the worker runs and has chosen its transfer mode.
		while (!(sc->sc_vflags & VNDF_KTHREAD))
			(void)tsleep(&sc->sc_worker, PRIBIO, "vndthr", 0);
		splx(s);
	}
	disk_attach(&sc->sc_disk);
	disk_blocksize(&sc->sc_disk, (int)sc->sc_geometry.vng_secsize);
	pathbuf_destroy(pb);
	vndunlock(sc);
	// Called after the unlock, since looking for wedges opens the unit and vndopen takes the same
	// lock.
	dkwedge_discover(&sc->sc_disk);
	(void)dev;
	return 0;

bad:
	if (vp != nullptr) {
		if (locked)
			VOP_UNLOCK(vp);
		(void)vn_close(vp, fflags, l->l_cred);
	}
	if (pb != nullptr)
		pathbuf_destroy(pb);
	vnd_free_comp(sc);
	if (sc->sc_iocred != nullptr) {
		kauth_cred_free(sc->sc_iocred);
		sc->sc_iocred = nullptr;
	}
	sc->sc_backvp = nullptr;
	sc->sc_nsectors = 0;
	vndunlock(sc);
	return error;
}

// Undoes vnd_configure. pmask names the partition the caller itself has open, and minor_own the
// character node it came through, or a value outside the unit for none. Errors are returned only
// before teardown starts; after that it runs to the end.
int
vnddoclear(struct vnd_state *sc, int pmask, int minor_own, bool force)
{
	int error = vndlock(sc);
	if (error)
		return error;
	struct disk *dk = &sc->sc_disk;
	// Busy if a partition other than the caller's is open, or if the caller's is open both as
	// block and as character device.
	if (!force && ((dk->dk_openmask & ~pmask) != 0 ||
	    ((dk->dk_bopenmask & pmask) && (dk->dk_copenmask & pmask)))) {
		vndunlock(sc);
		return EBUSY;
	}
	dkwedge_delall(dk);
	// Set before unlocking. The lock cannot be kept, since revoking the nodes below closes them
	// and vndclose takes it.
	sc->sc_vflags |= VNDF_CLEARING;
	vndunlock(sc);

	int unit = device_unit(sc->sc_device);
	int bmaj = bdevsw_lookup_major(&vnd_bdevsw), cmaj = cdevsw_lookup_major(&vnd_cdevsw);
	int mn = unit * MAXPARTITIONS, mx = mn + MAXPARTITIONS - 1;
	if (bmaj >= 0)
		vdevgone(bmaj, mn, mx, VBLK);
	if (cmaj >= 0) {
		// The caller's own node is spared because its ioctl is still running through it. With
		// minors 16 to 23 and own minor 18, 16 to 17 and 19 to 23 are revoked.
		if (minor_own < mn || minor_own > mx)
			vdevgone(cmaj, mn, mx, VCHR);
		else {
			if (minor_own > mn)
				vdevgone(cmaj, mn, minor_own - 1, VCHR);
			if (minor_own < mx)
				vdevgone(cmaj, minor_own + 1, mx, VCHR);
		}
	}

	int s = splbio();
	// Requests still queued are failed here; the worker will not come back for them.
	bufq_drain(sc->sc_queue);
	sc->sc_vflags |= VNDF_VUNCONF;
	wakeup(&sc->sc_queue);
	while (sc->sc_vflags & VNDF_KTHREAD)
		(void)tsleep(&sc->sc_worker, PRIBIO, "vnthr", 0);
	// The headers go with the pool: none may be out.
	while (sc->sc_active > 0)
		(void)tsleep(&sc->sc_active, PRIBIO, "vndac", 0);
	splx(s);

	// Has to wait until the worker is gone, as compstrategy uses these buffers.
	if (sc->sc_vflags & VNDF_COMP)
		vnd_free_comp(sc);
	sc->sc_vflags &= ~(VNDF_INITED | VNDF_READONLY | VNDF_VLABEL | VNDF_VUNCONF | VNDF_COMP |
	    VNDF_CLEARING);
	struct vnode *vp = sc->sc_backvp;
	if (vp == nullptr)
		panic("vndclear: null vp");
	(void)vn_close(vp, sc->sc_openmode, sc->sc_iocred);
	// Freed after vn_close, which still uses the credentials.
	kauth_cred_free(sc->sc_iocred);
	sc->sc_backvp = nullptr;
	sc->sc_iocred = nullptr;
	sc->sc_nsectors = 0;
	pool_destroy(&sc->sc_xpool);
	disk_detach(dk);
	// The unit itself remains. With VNDF_INITED clear, its next close destroys it in vndclose.
	return 0;
}

int
vnd_query(struct vnd_state *sc, dev_t dev, u_long cmd, void *data)
{
	// The record begins with the unit number, which is both input and output: -1 asks for the unit
	// of dev and is replaced by the real number.
	int32_t unit = *(int32_t *)data;
	if (unit == -1)
		unit = vndunit(dev);
	else if (unit < 0)
		return EINVAL;
	*(int32_t *)data = unit;
	uint64_t fsdev = 0, ino = 0;
	struct vnd_state *vsc = (struct vnd_state *)device_lookup_private(&vnd_cd, unit);
	(void)sc;
	if (vsc == nullptr) {
		// A gap below cd_ndevs is reported like an unconfigured unit, with zeros, while ENXIO
		// marks the end; a caller can thus count upward until it fails.
		if (unit >= vnd_cd.cd_ndevs)
			return ENXIO;
	} else if (vsc->sc_vflags & VNDF_INITED) {
		struct vattr va;
		vn_lock(vsc->sc_backvp, LK_SHARED | LK_RETRY);
		int error = VOP_GETATTR(vsc->sc_backvp, &va, vsc->sc_iocred);
		VOP_UNLOCK(vsc->sc_backvp);
		if (error)
			return error;
		fsdev = va.va_fsid;
		ino = va.va_fileid;
	}
	if (cmd == VNDIOC_QUERY) {
		struct vnd_unitinfo *ui = (struct vnd_unitinfo *)data;
		ui->ui_dev = fsdev;
		ui->ui_ino = ino;
	} else if (cmd == VNDIOC_QUERY_OLD) {
		struct vnd_unitinfo_old *ui = (struct vnd_unitinfo_old *)data;
		// The older records have narrower fields, so the device number, and in the oldest the
		// inode too, is cut to 32 bits.
		ui->ui_dev = (uint32_t)fsdev;
		ui->ui_ino = ino;
	} else {
		struct vnd_unitinfo_oldest *ui = (struct vnd_unitinfo_oldest *)data;
		ui->ui_dev = (uint32_t)fsdev;
		ui->ui_ino = (uint32_t)ino;
	}
	return 0;
}

int
vndioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct vnd_state *sc = vnd_lookup(dev);
	// Handled ahead of the null check, because a query may name a unit other than the one opened.
	if (cmd == VNDIOC_QUERY || cmd == VNDIOC_QUERY_OLD || cmd == VNDIOC_QUERY_OLDEST)
		return vnd_query(sc, dev, cmd, data);
	if (sc == nullptr)
		return ENXIO;
	switch (cmd) {
	case DIOCWLABEL:
	case DIOCKEEPLABEL:
	case VNDIOC_UNCONFIGURE:
	case VNDIOC_UNCONFIGURE_OLD:
	case DIOCSDINFO:
	case DIOCWDINFO:
	case VNDIOC_CONFIGURE:
	case VNDIOC_CONFIGURE_OLD:
	case DIOCADDWEDGE:
	case DIOCDELWEDGE:
		// These commands change the unit or its label and need a descriptor open for writing.
		if ((flag & FWRITE) == 0)
			return EBADF;
	}
	switch (cmd) {
	case DIOCGDINFO:
	case DIOCGDEFAULTLABEL:
	case DIOCWLABEL:
	case DIOCSYNCCACHE:
	case DIOCKEEPLABEL:
	case DIOCGPARTREF:
	case VNDIOC_UNCONFIGURE:
	case VNDIOC_UNCONFIGURE_OLD:
	case DIOCSDINFO:
	case DIOCWDINFO:
		// These need a bound file or its label. Configuration is absent from the list, as it
		// starts from an unconfigured unit.
		if (!(sc->sc_vflags & VNDF_INITED))
			return ENXIO;
	}
	int part = vndpart(dev);
	switch (cmd) {
	case VNDIOC_CONFIGURE:
	case VNDIOC_CONFIGURE_OLD:
		if (sc->sc_vflags & VNDF_INITED)
			return EBUSY;
		return vnd_configure(sc, dev, (struct vnd_config *)data,
		    cmd == VNDIOC_CONFIGURE, l);
	case VNDIOC_UNCONFIGURE:
	case VNDIOC_UNCONFIGURE_OLD:
		return vnddoclear(sc, 1 << part, (int)minor(dev),
		    (((struct vnd_config *)data)->vc_flags & VNDCF_FORCE) != 0);
	case DIOCGDINFO:
		memcpy(data, sc->sc_disk.dk_label, sizeof(struct disklabel));
		return 0;
	case DIOCGDEFAULTLABEL:
		vndgetdefaultlabel(sc, (struct disklabel *)data);
		return 0;
	case DIOCGPARTREF: {
		struct partinfo *pi = (struct partinfo *)data;
		// Hands out pointers into the live label, not a copy.
		pi->disklab = sc->sc_disk.dk_label;
		pi->part = &sc->sc_disk.dk_label->d_partitions[part];
		return 0;
	}
	case DIOCSDINFO:
	case DIOCWDINFO: {
		int error = vndlock(sc);
		if (error)
			return error;
		// Lets the label write pass the check in vndstrategy. That path does not take the unit
		// lock, so holding it here does not block the write.
		sc->sc_vflags |= VNDF_LABELLING;
		error = setdisklabel(sc->sc_disk.dk_label, (struct disklabel *)data, 0,
		    sc->sc_disk.dk_cpulabel);
		// DIOCSDINFO stops at the in-core label; DIOCWDINFO also puts it on the disk.
		if (error == 0 && cmd == DIOCWDINFO)
			error = writedisklabel(makedev(major(dev), (uint32_t)(vndunit(dev) *
			    MAXPARTITIONS + RAW_PART)), vndstrategy, sc->sc_disk.dk_label,
			    sc->sc_disk.dk_cpulabel);
		sc->sc_vflags &= ~VNDF_LABELLING;
		vndunlock(sc);
		return error;
	}
	case DIOCWLABEL:
	case DIOCKEEPLABEL: {
		int bit = cmd == DIOCWLABEL ? VNDF_WLABEL : VNDF_KLABEL;
		if (*(int *)data != 0)
			sc->sc_vflags |= bit;
		else
			sc->sc_vflags &= ~bit;
		return 0;
	}
	case DIOCSYNCCACHE: {
		vn_lock(sc->sc_backvp, LK_EXCLUSIVE | LK_RETRY);
		int error = VOP_FSYNC(sc->sc_backvp, sc->sc_iocred, 0x103, 0, 0);
		VOP_UNLOCK(sc->sc_backvp);
		return error;
	}
	case DIOCADDWEDGE:
	case DIOCDELWEDGE: {
		struct dkwedge_desc *dkw = (struct dkwedge_desc *)data;
		// Overwrites whatever parent the caller named, so the request applies to this unit.
		strlcpy(dkw->dkw_parent, device_xname(sc->sc_device), sizeof(dkw->dkw_parent));
		return cmd == DIOCADDWEDGE ? dkwedge_add(dkw) : dkwedge_del(dkw);
	}
	case DIOCLISTWEDGES:
		return dkwedge_list(&sc->sc_disk, (struct dkwedge_listreq *)data, l);
	default:
		return ENOTTY;
	}
}

// Size of a swap partition in DEV_BSIZE units, or -1 if the partition is of another type or cannot
// be opened.
int
vndsize(dev_t dev)
{
	struct vnd_state *sc = vnd_lookup(dev);
	if (sc == nullptr || !(sc->sc_vflags & VNDF_INITED))
		return -1;
	int part = vndpart(dev);
	bool opened = false;
	// A temporary open gets the label set up when the partition is not open yet; it is undone
	// below.
	if (!(sc->sc_disk.dk_openmask & (1 << part))) {
		if (vndopen(dev, 0, S_IFBLK, curlwp) != 0)
			return -1;
		opened = true;
	}
	struct disklabel *lp = sc->sc_disk.dk_label;
	int size = -1;
	// 1000 sectors of 2048 bytes are reported as 4000.
	if (part < lp->d_npartitions && lp->d_partitions[part].p_fstype == FS_SWAP)
		size = (int)(lp->d_partitions[part].p_size * (lp->d_secsize / DEV_BSIZE));
	if (opened && vndclose(dev, 0, S_IFBLK, curlwp) != 0)
		return -1;
	return size;
}

int
vnddump(dev_t, daddr_t, void *, size_t)
{
	return ENXIO;
}

int
vndpoll(dev_t, int events, struct lwp *)
{
	// Reads and writes do not wait for data to arrive, so every event asked about is ready.
	return events;
}

} // namespace

const struct bdevsw vnd_bdevsw = {vndopen, vndclose, vndstrategy, vndioctl, vnddump, vndsize,
	D_DISK};
const struct cdevsw vnd_cdevsw = {vndopen, vndclose, vndread, vndwrite, vndioctl, nullptr,
	nullptr, vndpoll, nullptr, nullptr, D_DISK};
DEVSW_RECORD(vnd, &vnd_bdevsw, &vnd_cdevsw);

void
vndattach(int)
{
	// Registers the attachment that vnd_spawn relies on; no unit is created here.
	if (config_cfattach_attach(vnd_cd.cd_name, &vnd_ca) != 0)
		aprint_error("%s: unable to register cfattach\n", vnd_cd.cd_name);
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(vnd);
