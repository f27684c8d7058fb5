// The common layer of disk drivers: the disk record, the label checksum,
// the bounds checks, the error message of a failed transfer and the raw
// partition repair of labels without one.

#include "sys/disk.h"
#include "sys/stat.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/iostat.h"
#include "sys/kmem.h"
#include "sys/intr.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"

// Sets up and tears down a disk's record and checks or adjusts the transfers that drivers receive.
// disk_init comes before disk_attach, which allocates the labels and statistics, and disk_detach
// comes before disk_destroy. The bounds checks shorten or refuse a buffer before the driver starts
// it, using the label or the medium's size. convertdisklabel reads through the driver's strategy
// routine by way of disk_read_sectors.
uint16_t
dkcksum_sized(const struct disklabel *lp, size_t nparts)
{
	// Little-endian words from the start through the partition table.
	const uint8_t *p = (const uint8_t *)lp;
	size_t nwords = (offsetof(struct disklabel, d_partitions) +
	    nparts * sizeof(struct partition)) / 2;
	uint16_t sum = 0;
	for (size_t i = 0; i < nwords; i++)
		sum ^= (uint16_t)(p[2 * i] | p[2 * i + 1] << 8);
	return sum;
}

// The count in the label decides how far the sum reads, so it must be known to fit the memory
// behind lp.
uint16_t
dkcksum(const struct disklabel *lp)
{
	return dkcksum_sized(lp, lp->d_npartitions);
}

void
disk_init(struct disk *dk, const char *name, const struct dkdriver *driver)
{
	mutex_init(&dk->dk_rawlock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&dk->dk_openlock, MUTEX_DEFAULT, IPL_NONE);
	LIST_INIT(&dk->dk_wedges);
	dk->dk_nwedges = 0;
	dk->dk_labelsector = LABELSECTOR;
	disk_blocksize(dk, 512);
	// Only the pointer is stored, so the name must live as long as the disk record.
	dk->dk_name = name;
	dk->dk_driver = driver;
}

void
disk_attach(struct disk *dk)
{
	dk->dk_label = (struct disklabel *)kmem_zalloc(sizeof(struct disklabel), KM_SLEEP);
	dk->dk_cpulabel = (struct cpu_disklabel *)kmem_zalloc(sizeof(struct cpu_disklabel),
	    KM_SLEEP);
	if (dk->dk_label == nullptr || dk->dk_cpulabel == nullptr)
		panic("disk_attach: can't allocate storage for disklabel");
	// The disk is registered as the parent of its statistics, which is how disk_find gets back
	// from a name to the record.
	dk->dk_stats = iostat_alloc(IOSTAT_DISK, dk, dk->dk_name);
}

void
disk_detach(struct disk *dk)
{
	iostat_free(dk->dk_stats);
	dk->dk_stats = nullptr;
	if (dk->dk_info != nullptr) {
		prop_object_release(dk->dk_info);
		dk->dk_info = nullptr;
	}
	kmem_free(dk->dk_label, sizeof(struct disklabel));
	kmem_free(dk->dk_cpulabel, sizeof(struct cpu_disklabel));
	dk->dk_label = nullptr;
	dk->dk_cpulabel = nullptr;
}

void
disk_destroy(struct disk *dk)
{
	mutex_destroy(&dk->dk_openlock);
	mutex_destroy(&dk->dk_rawlock);
}

// Zero lets the detach go on. An open disk gives EBUSY unless the detach is forced, when lastclose
// decides; it runs with dk_openlock held and so must not take that lock.
int
disk_begindetach(struct disk *dk, int (*lastclose)(device_t), device_t self, int flags)
{
	int error = 0;
	mutex_enter(&dk->dk_openlock);
	if (dk->dk_openmask != 0) {
		if ((flags & DETACH_FORCE) == 0)
			error = EBUSY;
		else if (lastclose != nullptr)
			error = lastclose(self);
	}
	mutex_exit(&dk->dk_openlock);
	return error;
}

void
disk_busy(struct disk *dk)
{
	iostat_busy(dk->dk_stats);
}

void
disk_unbusy(struct disk *dk, long bcount, int read)
{
	iostat_unbusy(dk->dk_stats, bcount, read);
}

bool
disk_isbusy(struct disk *dk)
{
	return iostat_isbusy(dk->dk_stats);
}

void
disk_blocksize(struct disk *dk, int blocksize)
{
	// blocksize must be a power of two. 2048 gives a block shift of 2 and a byte shift of 11, 512
	// gives 0 and 9, and 256 gives -1 and 8.
	dk->dk_blkshift = blocksize < 512 ? -1 : __builtin_ctz((unsigned)blocksize / 512);
	dk->dk_byteshift = __builtin_ctz((unsigned)blocksize);
}

struct disk *
disk_find(const char *name)
{
	struct io_stats *st = iostat_find(name);
	// Statistics of other kinds may carry the name too, and their parent is not a disk.
	if (st != nullptr && st->io_type == IOSTAT_DISK)
		return (struct disk *)st->io_parent;
	return nullptr;
}

// Scales a count of label sectors to 512-byte units.
static int64_t
to_dev_bsize(const struct disk *dk, int64_t n)
{
	// Ten sectors of 2048 bytes, with a shift of 2, become 40 units; ten of 256 bytes, with a
	// shift of -1, become 5.
	return dk->dk_blkshift >= 0 ? n << dk->dk_blkshift : n >> -dk->dk_blkshift;
}

// Returns 1 to go on, 0 at the exact end of the partition and -1 with b_error set. Arithmetic is
// in 512-byte units, and an overlong transfer is cut to what fits.
int
bounds_check_with_label(struct disk *dk, struct buf *bp, int wlabel)
{
	struct disklabel *lp = dk->dk_label;
	if (lp->d_secpercyl == 0) {
		bp->b_error = EINVAL;
		return -1;
	}
	struct partition *p = &lp->d_partitions[minor(bp->b_dev) & 7];
	int64_t p_size = to_dev_bsize(dk, p->p_size);
	int64_t p_offset = to_dev_bsize(dk, p->p_offset);
	int64_t labelsector = to_dev_bsize(dk, lp->d_partitions[RAW_PART].p_offset) +
	    to_dev_bsize(dk, dk->dk_labelsector);
	int64_t sz = (bp->b_bcount + 511) / 512;
	int64_t blkno = bp->b_blkno;

	// In a partition of 100 units, 4096 bytes at block 96 need 8 units and are cut to 4, or 2048
	// bytes. Block 100 transfers nothing, and block 101 is an error.
	if (blkno + sz > p_size) {
		sz = p_size - blkno;
		if (sz == 0) {
			bp->b_resid = bp->b_bcount;
			return 0;
		}
		if (sz < 0) {
			bp->b_error = EINVAL;
			return -1;
		}
		bp->b_bcount = (int)(sz * 512);
	}
	// A write touching the label's sector needs wlabel. With the label at 1 and the partition at
	// 0, one unit at block 0 passes, while two units are refused.
	if ((bp->b_flags & B_READ) == 0 && !wlabel && blkno + p_offset <= labelsector &&
	    labelsector < blkno + p_offset + sz) {
		bp->b_error = EROFS;
		return -1;
	}
	uint32_t spc = lp->d_secsize >= 512 ? lp->d_secsize / 512 : 1;
	bp->b_cylinder = (int)((blkno + p_offset) / spc / lp->d_secpercyl);
	return 1;
}

// b_blkno and mediasize both count units of secsize. Zero covers both the end of the medium and a
// start beyond it; only the latter sets b_error.
int
bounds_check_with_mediasize(struct buf *bp, int secsize, uint64_t mediasize)
{
	int64_t sz = (bp->b_bcount + secsize - 1) / secsize;
	if (bp->b_blkno + sz > (int64_t)mediasize) {
		sz = (int64_t)mediasize - bp->b_blkno;
		if (sz == 0) {
			bp->b_resid = bp->b_bcount;
			return 0;
		}
		if (sz < 0) {
			bp->b_error = EINVAL;
			return 0;
		}
		bp->b_bcount = (int)(sz * secsize);
	}
	return 1;
}

void
diskerr(const struct buf *bp, const char *dname, const char *what, int pri, int blkdone,
    const struct disklabel *lp)
{
	void (*pr)(const char *, ...) __printflike(1, 2);
	if (pri != -1) {
		// An empty log call opens the message at this priority, and addlog then appends the pieces
		// to it.
		log(pri, "%s", "");
		pr = addlog;
	} else
		pr = printf;
	int unit = (int)(minor(bp->b_dev) / 8);
	int part = (int)(minor(bp->b_dev) & 7);
	(*pr)("%s%d%c: %s %sing fsbn ", dname, unit, 'a' + part, what,
	    (bp->b_flags & B_READ) ? "read" : "writ");
	long long sn = bp->b_blkno;
	if (bp->b_bcount <= 512)
		(*pr)("%lld", sn);
	else {
		// For block 100, 4096 bytes and blkdone 3 this prints "103 of 100-107".
		if (blkdone >= 0) {
			sn += blkdone;
			(*pr)("%lld of ", sn);
		}
		(*pr)("%lld-%lld", (long long)bp->b_blkno,
		    (long long)(bp->b_blkno + (bp->b_bcount - 1) / 512));
	}
	if (lp != nullptr && (blkdone >= 0 || bp->b_bcount <= (int)lp->d_secsize)) {
		sn += lp->d_partitions[part].p_offset;
		(*pr)(" (%s%d bn %lld; cn %lld", dname, unit, sn,
		    lp->d_secpercyl ? sn / lp->d_secpercyl : 0LL);
		// With 512 sectors per cylinder and 32 per track, sector 1100 is cylinder 2, track 2,
		// sector 12. Zero geometry fields are replaced so that nothing divides by zero.
		long long rem = lp->d_secpercyl ? sn % lp->d_secpercyl : sn;
		long long nsect = lp->d_nsectors ? lp->d_nsectors : 1;
		(*pr)(" tn %lld sn %lld)", rem / nsect, rem % nsect);
	}
}

int
disk_read_sectors(void (*strat)(struct buf *), const struct disklabel *lp, struct buf *bp,
    unsigned int sector, int count)
{
	bp->b_blkno = sector;
	bp->b_bcount = count * (int)lp->d_secsize;
	bp->b_flags = (bp->b_flags & ~B_WRITE) | B_READ;
	// The buffer may have completed an earlier transfer; with the done flag still set, biowait
	// would not wait for this one.
	bp->b_oflags &= ~BO_DONE;
	bp->b_cylinder = lp->d_secpercyl ? (int)(sector / lp->d_secpercyl) : 0;
	(*strat)(bp);
	return biowait(bp);
}

// Returns nullptr once the label has a raw partition, or a message saying why it could not get
// one.
const char *
convertdisklabel(struct disklabel *lp, void (*strat)(struct buf *), struct buf *bp,
    uint32_t secperunit)
{
	struct partition rp = {};
	rp.p_size = secperunit;
	struct partition *pp = lp->d_partitions;

	if (lp->d_npartitions > RAW_PART && pp[RAW_PART].p_offset == 0 &&
	    pp[RAW_PART].p_size != 0)
		return nullptr;
	// The whole-disk entry sits one slot too high, so the two entries are exchanged and no disk
	// access is needed.
	if (lp->d_npartitions > RAW_PART + 1 && pp[RAW_PART + 1].p_offset == 0 &&
	    pp[RAW_PART + 1].p_size != 0) {
		struct partition t = pp[RAW_PART];
		pp[RAW_PART] = pp[RAW_PART + 1];
		pp[RAW_PART + 1] = t;
		return nullptr;
	}
	// Reading the last sector tests the claimed size before a partition is built on it.
	bool trusted = secperunit != 0 &&
	    disk_read_sectors(strat, lp, bp, secperunit - 1, 1) == 0;
	if (!trusted)
		return "no raw partition and disk reports bad geometry";
	if (lp->d_npartitions > RAW_PART) {
		if (lp->d_npartitions == MAXPARTITIONS)
			return "no raw partition and partition table is full";
		// The entries from RAW_PART up move one place to make room. Were RAW_PART 3 with 5
		// partitions, entries 3 and 4 would become 4 and 5 and the count 6.
		memmove(&pp[RAW_PART + 1], &pp[RAW_PART],
		    (lp->d_npartitions - RAW_PART) * sizeof(struct partition));
		pp[RAW_PART] = rp;
		lp->d_npartitions++;
	} else {
		// The slots between the old count and RAW_PART become part of the table, so stale contents
		// are cleared.
		for (int i = lp->d_npartitions; i < RAW_PART; i++)
			pp[i] = {};
		pp[RAW_PART] = rp;
		lp->d_npartitions = RAW_PART + 1;
	}
	return nullptr;
}

int
disk_ioctl(struct disk *dk, u_long cmd, void *data, int flag, struct lwp *l)
{
	(void)flag;
	(void)l;
	// EPASSTHROUGH tells the driver that the command was not handled here, so it can try its own.
	if (cmd != DIOCGDISKINFO)
		return EPASSTHROUGH;
	if (dk->dk_info == nullptr)
		return ENOTSUP;
	return prop_dictionary_copyout_ioctl((struct prop_xml_ref *)data, cmd, dk->dk_info);
}

int
disk_bufq_get(struct bufq_state *q, struct disk_bufq_req *dbr)
{
	int s = splbio();
	strlcpy(dbr->dbr_name, bufq_getstrategyname(q), sizeof(dbr->dbr_name));
	splx(s);
	dbr->dbr_paramlen = 0;
	return 0;
}

int
disk_bufq_set(struct bufq_state **qp, struct disk_bufq_req *dbr)
{
	if (dbr->dbr_param != 0)
		return EINVAL;
	// The name came in with the request and may lack a terminator.
	dbr->dbr_name[sizeof(dbr->dbr_name) - 1] = '\0';
	struct bufq_state *new_q;
	// The new queue is allocated before the interrupt level is raised, and a failure leaves the
	// current queue in use.
	int error = bufq_alloc(&new_q, dbr->dbr_name, BUFQ_EXACT | BUFQ_SORT_RAWBLOCK);
	if (error != 0)
		return error;
	// Pending requests move and the pointer changes with disk interrupts blocked, so a completion
	// handler sees either the old queue or the new one, not a half-moved state. The old queue is
	// freed only after that.
	int s = splbio();
	struct bufq_state *old_q = *qp;
	bufq_move(new_q, old_q);
	*qp = new_q;
	splx(s);
	bufq_free(old_q);
	return 0;
}

void
disk_set_openmask(struct disk *dk, int part, int fmt, bool open)
{
	int bit = 1 << part;
	int *mask = fmt == S_IFCHR ? &dk->dk_copenmask : &dk->dk_bopenmask;
	if (open)
		*mask |= bit;
	else
		*mask &= ~bit;
	// A partition open both ways stays in the union until both kinds close: for partition 2,
	// clearing the character bit leaves 4 while the block bit is set. disk_begindetach relies on
	// this union.
	dk->dk_openmask = dk->dk_copenmask | dk->dk_bopenmask;
}
