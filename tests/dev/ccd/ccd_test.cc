// The concatenated and interleaved disk over four stand-in components
// (/dev/wd0d../dev/wd3d) kept in memory: each child request is logged and
// done at once. The maps below are worked out by hand from the component
// sizes and the interleave.

#include "dev/ccd/ccdvar.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/conf.h"
#include "sys/disk.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "sys/namei.h"
#include "sys/pool.h"
#include "sys/vnode.h"
#include "kern/kern_physio.h"
#include "uvm/uvm_extern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/mem/mem_fixture.h"
#include "lib/libkern/libkern.h"

// Drives the driver through its two switch tables, ccd_bdevsw and ccd_cdevsw, and stands in for
// the kernel calls it makes underneath. A parent request built by io() goes into d_strategy; the
// children the driver cuts from it arrive at VOP_STRATEGY, which logs them in ios, copies to or
// from media and finishes them through biodone. All of that happens before d_strategy returns, so
// expect_ios can compare the log straight away. Tests set component sizes and errors in the disk_*
// and *_error arrays between setup() and config(). The driver's units outlive a test, so a test
// that configures one must unconfigure it before it ends.
extern const struct bdevsw ccd_bdevsw;
extern const struct cdevsw ccd_cdevsw;
void ccdattach(int);
void mutex_obj_init(void);

// Bufq: a FIFO of up to 16 beside each queue record.
struct bufq_state queues[4];
struct fifo {
	struct buf *q[16];
	int head, n;
} fifos[4];

struct fifo *
fifo_of(struct bufq_state *bq)
{
	// The position of bq within queues picks the fifo, so bq must be one that bufq_alloc handed
	// out.
	return &fifos[bq - queues];
}

namespace {

constexpr int NDISK = 4, DISKBLKS = 128;
struct vnode disks[NDISK];
const char *const disk_names[NDISK] = {"/dev/wd0d", "/dev/wd1d", "/dev/wd2d", "/dev/wd3d"};
uint64_t disk_nsec[NDISK];
unsigned disk_secsize[NDISK];
int disk_error[NDISK], getattr_error[NDISK], size_error[NDISK], sync_error[NDISK];
int opens[NDISK], closes[NDISK], syncs[NDISK], outputs, labels_read;
alignas(8) char media[NDISK][DISKBLKS * DEV_BSIZE];

// One child request as it reached a component. The offset is taken against parent_data, which must
// therefore point at the parent's buffer before the strategy call.
struct io {
	int disk;
	daddr_t blkno;
	int blks;
	long off;	// into the parent's data
	dev_t dev;
};
struct io ios[32];
int nios;
char *parent_data;

kmutex_t objlock;

// Turns a vnode back into its component number by address. The -1 for a foreign vnode is tested
// only in VOP_IOCTL; the other callers use the result as an index directly and so depend on
// getting one of disks.
int
disk_of(struct vnode *vp)
{
	for (int i = 0; i < NDISK; i++)
		if (vp == &disks[i])
			return i;
	return -1;
}

// The path is kept beside the pathbuf that points to it, so both stay valid after pathbuf_copyin
// returns.
struct pb {
	struct pathbuf pb;
	char path[64];
} pbs[8];
int npbs;

// queues_live goes up on bufq_alloc and down on bufq_free, so zero after an unconfigure or a
// refused configuration means each queue was given back. nqueues only grows, and its remainder
// picks the next slot.
int nqueues, queues_live;

struct disk_state {
	struct disklabel label;
	struct cpu_disklabel cpulabel;
} dstate[2];
// Both are balances, not totals: attach less detach, and busy less unbusy. reset() leaves them
// alone, so an imbalance left by one test would show in a later one.
int disks_attached, busy;


// Sizes go back to zero, so a test has to give a size to each component it expects to configure.
// The table of failures also calls this between its cases to make the open and close counts start
// afresh.
void
reset(void)
{
	for (int i = 0; i < NDISK; i++) {
		disk_nsec[i] = 0;
		disk_secsize[i] = 512;
		disk_error[i] = getattr_error[i] = size_error[i] = sync_error[i] = 0;
		opens[i] = closes[i] = syncs[i] = 0;
	}
	outputs = labels_read = nios = 0;
	memset(media, 0, sizeof(media));
}

// Guards the set-up that must happen once per run: ccdattach and the mutex initialisation are
// skipped from the second test on, while the memory fixture is set up anew for each.
bool attached;

void
setup(void)
{
	mem_fixture_init();
	if (!attached) {
		mutex_init(&objlock, MUTEX_DEFAULT, IPL_NONE);
		mutex_obj_init();
		ccdattach(2);
		attached = true;
	}
	reset();
}

// Minor numbers run MAXPARTITIONS to a unit, so the raw partition of unit 1 is MAXPARTITIONS +
// RAW_PART. ccdattach(2) makes units 0 and 1; raw(2) names one that is not there.
dev_t
raw(int unit)
{
	return makedev(3, (uint32_t)(unit * MAXPARTITIONS + RAW_PART));
}

// Configures unit with the components named, as the control program does;
// returns the error and the size.
uint32_t paths[NDISK + 1];
struct ccd_ioctl ccio;

int
config(int unit, int ndisk, const int *which, uint32_t ileave, uint32_t flags, int fflag = FWRITE)
{
	// The ioctl structure carries user addresses as 32-bit values, so paths and the names it
	// points to must lie where a 32-bit address reaches them. Being static, paths also stays valid
	// for callers that change it and issue the ioctl again themselves.
	for (int i = 0; i < ndisk; i++)
		paths[i] = (uint32_t)(uintptr_t)disk_names[which[i]];
	memset(&ccio, 0, sizeof(ccio));
	ccio.ccio_disks = (uint32_t)(uintptr_t)paths;
	ccio.ccio_ndisks = (uint32_t)ndisk;
	ccio.ccio_ileave = ileave;
	ccio.ccio_flags = flags;
	return ccd_cdevsw.d_ioctl(raw(unit), CCDIOCCONFIG, &ccio, fflag, curlwp);
}

int
unconfig(int unit)
{
	return ccd_cdevsw.d_ioctl(raw(unit), CCDIOCUNCONFIG, &ccio, FWRITE, curlwp);
}

// A raw request of blks blocks at blkno through the unit's strategy.
alignas(8) char data[64 * DEV_BSIZE];
struct buf req;
int req_done;

void
io(int unit, daddr_t blkno, int blks, bool read)
{
	// The log and the completion count are cleared per request, so a later check sees this request
	// alone. Clearing req as well leaves b_iodone null, which is how biodone tells the parent from
	// a child.
	nios = 0;
	req_done = 0;
	memset(&req, 0, sizeof(req));
	req.b_dev = raw(unit);
	req.b_blkno = blkno;
	req.b_bcount = blks * DEV_BSIZE;
	req.b_data = data;
	req.b_flags = read ? B_READ : B_WRITE;
	parent_data = data;
	ccd_bdevsw.d_strategy(&req);
}

struct want {
	int disk;
	daddr_t blkno;
	int blks;
};

// Compares the log with the wanted children in order. The wanted offsets are not listed but
// summed: for {0, 95, 5}, {1, 0, 5} the second child must start 5 * DEV_BSIZE into the parent's
// data. This proves the children cover the buffer without gap or overlap. It also demands a
// single, complete and error-free finish, so it suits successful requests only.
void
expect_ios(const char *what, const struct want *w, int n)
{
	if (nios != n)
		ktest_fail_values(__FILE__, __LINE__, what, nios, n);
	long off = 0;
	for (int i = 0; i < n && i < nios; i++) {
		if (ios[i].disk != w[i].disk || ios[i].blkno != w[i].blkno ||
		    ios[i].blks != w[i].blks || ios[i].off != off)
			ktest_fail_values(__FILE__, __LINE__, what, i,
			    ios[i].disk * 1000000 + ios[i].blkno * 100 + ios[i].blks);
		off += (long)w[i].blks * DEV_BSIZE;
	}
	KT_EXPECT_EQ(req_done, 1);
	KT_EXPECT_EQ(req.b_resid, 0);
	KT_EXPECT_EQ(req.b_error, 0);
}

} // namespace

// The kernel around the driver, as far as it reaches.

struct uvmexp uvmexp = {};
int hz = 100;

// User and kernel share one address space here, so a plain copy does and no address faults.
int
copyin(const void *uaddr, void *kaddr, size_t len)
{
	memcpy(kaddr, uaddr, len);
	return 0;
}

int
copyinstr(const void *uaddr, void *kaddr, size_t len, size_t *done)
{
	// The length counts the terminating zero, both against the limit and in what is handed back
	// through done.
	size_t n = strlen((const char *)uaddr) + 1;
	if (n > len)
		return ENAMETOOLONG;
	memcpy(kaddr, uaddr, n);
	if (done != nullptr)
		*done = n;
	return 0;
}

int
pathbuf_copyin(const char *path, struct pathbuf **pbp)
{
	// Eight slots are used in turn and pathbuf_destroy frees nothing, so a path stays readable
	// until the eighth call after its own.
	struct pb *p = &pbs[npbs++ % 8];
	strlcpy(p->path, path, sizeof(p->path));
	p->pb.pb_path = p->path;
	*pbp = &p->pb;
	return 0;
}

void
pathbuf_destroy(struct pathbuf *)
{
}

// Opening is counted only on a match. A name outside disk_names gives ENXIO and leaves the counts
// as they were, which lets a test check that exactly the components opened are closed again.
int
dk_lookup(struct pathbuf *pb, struct lwp *, struct vnode **vpp)
{
	for (int i = 0; i < NDISK; i++)
		if (strcmp(pb->pb_path, disk_names[i]) == 0) {
			opens[i]++;
			*vpp = &disks[i];
			return 0;
		}
	return ENXIO;
}

int
vn_close(struct vnode *vp, int flags, kauth_cred_t)
{
	// Components must be closed with the same read and write flags, whatever flags the unit itself
	// was opened with.
	KT_EXPECT_EQ(flags, FREAD | FWRITE);
	closes[disk_of(vp)]++;
	return 0;
}

int
vn_lock(struct vnode *, int)
{
	return 0;
}

int
VOP_UNLOCK(struct vnode *)
{
	return 0;
}

int
VOP_GETATTR(struct vnode *vp, struct vattr *va, kauth_cred_t)
{
	int i = disk_of(vp);
	// Gives each component a device number of its own: disk 1 becomes minor 11 and disk 2 minor
	// 19, the values the concatenation test looks for in the children.
	va->va_rdev = makedev(0, (uint32_t)(8 * i + 3));
	return getattr_error[i];
}

int
getdisksize(struct vnode *vp, uint64_t *nsec, unsigned *secsize)
{
	int i = disk_of(vp);
	*nsec = disk_nsec[i];
	*secsize = disk_secsize[i];
	return size_error[i];
}

int
VOP_IOCTL(struct vnode *vp, u_long cmd, void *, int, kauth_cred_t)
{
	int i = disk_of(vp);
	KT_EXPECT_EQ(cmd, DIOCSYNCCACHE);
	// Only the unit's own components.
	KT_EXPECT(i >= 0);
	if (i < 0)
		return ENODEV;
	syncs[i]++;
	return sync_error[i];
}

kmutex_t *
vn_bufobjlock(struct vnode *)
{
	return &objlock;
}

void
vn_output_start(struct vnode *)
{
	outputs++;
}

// Called for children and parent alike. A child has b_iodone set, so control goes back into the
// driver, which in turn finishes the parent with another call here; only then does req_done rise.
// More than one finish of the same parent would show as a count above 1.
void
biodone(struct buf *bp)
{
	if (bp->b_iodone != nullptr)
		bp->b_iodone(bp);
	else if (bp == &req)
		req_done++;
}

int
VOP_STRATEGY(struct vnode *vp, struct buf *bp)
{
	int i = disk_of(vp);
	// Children beyond the 32nd are still carried out but not logged.
	if (nios < 32)
		ios[nios++] = {i, bp->b_blkno, bp->b_bcount / DEV_BSIZE,
		    (long)((char *)bp->b_data - parent_data), bp->b_dev};
	// A child may not run past the end of its component's memory. This bounds the media array, not
	// the size given in disk_nsec, which the expected maps check.
	KT_EXPECT_LE((bp->b_blkno + bp->b_bcount / DEV_BSIZE), (daddr_t)DISKBLKS);
	if (disk_error[i] != 0)
		bp->b_error = disk_error[i];
	else if (bp->b_flags & B_READ)
		memcpy(bp->b_data, media[i] + bp->b_blkno * DEV_BSIZE, (size_t)bp->b_bcount);
	else
		memcpy(media[i] + bp->b_blkno * DEV_BSIZE, bp->b_data, (size_t)bp->b_bcount);
	// The residue is zero even when the component fails, so the error alone tells the driver that
	// the child did not succeed.
	bp->b_resid = 0;
	biodone(bp);
	return 0;
}

void buf_init(struct buf *) {}
void buf_destroy(struct buf *) {}

int
kthread_create(pri_t, int, struct cpu_info *, void (*)(void *), void *, struct lwp **lp,
    const char *, ...)
{
	// No thread: every request starts at once while memory is plenty.
	*lp = nullptr;
	return 0;
}

void
kthread_exit(int)
{
	panic("kthread_exit");
}

int
bufq_alloc(struct bufq_state **bq, const char *, int)
{
	*bq = &queues[nqueues++ % 4];
	memset(fifo_of(*bq), 0, sizeof(struct fifo));
	queues_live++;
	return 0;
}

void
bufq_free(struct bufq_state *)
{
	queues_live--;
}

void
bufq_put(struct bufq_state *bq, struct buf *bp)
{
	struct fifo *q = fifo_of(bq);
	// The tail is head plus count, wrapped at 16: with head 14 and three queued, the next goes to
	// slot 1. Nothing counts the free slots, so at most 16 may be waiting.
	q->q[(q->head + q->n++) % 16] = bp;
}

struct buf *
bufq_get(struct bufq_state *bq)
{
	struct fifo *q = fifo_of(bq);
	if (q->n == 0)
		return nullptr;
	struct buf *bp = q->q[q->head];
	q->head = (q->head + 1) % 16;
	q->n--;
	return bp;
}

struct buf *
bufq_peek(struct bufq_state *bq)
{
	struct fifo *q = fifo_of(bq);
	return q->n == 0 ? nullptr : q->q[q->head];
}

void
disk_init(struct disk *dk, const char *, const struct dkdriver *)
{
	// Two label records are handed out in turn, so the third call gets the first record again and
	// at most two disks can be in use together.
	static int n;
	memset(dk, 0, sizeof(*dk));
	dk->dk_label = &dstate[n].label;
	dk->dk_cpulabel = &dstate[n].cpulabel;
	n = (n + 1) % 2;
}

void disk_attach(struct disk *) { disks_attached++; }
void disk_detach(struct disk *) { disks_attached--; }
void disk_busy(struct disk *) { busy++; }
void disk_unbusy(struct disk *, long, int) { busy--; }
bool disk_isbusy(struct disk *) { return busy > 0; }

// Raw requests: within the medium, or at its end (nothing done), or past.
int
bounds_check_with_mediasize(struct buf *bp, int secsize, uint64_t size)
{
	// The block arithmetic below is in units of DEV_BSIZE, so the caller's sector size has to
	// agree with it.
	KT_EXPECT_EQ(secsize, DEV_BSIZE);
	uint64_t blks = (uint64_t)bp->b_bcount / DEV_BSIZE;
	// With a size of 180, one block at 179 ends exactly at 180 and passes; one at 180 returns 0,
	// nothing to do; two at 179 would end at 181 and fail with EINVAL.
	if ((uint64_t)bp->b_blkno + blks <= size)
		return 1;
	if ((uint64_t)bp->b_blkno == size)
		return 0;
	bp->b_error = EINVAL;
	return -1;
}

// last_wlabel starts at -1, a value that shows the label check has not been reached yet.
int last_wlabel = -1, labels_set, labels_written, physios, physio_flags;

// Lets each request through and only remembers the flag, so partition tests check what the driver
// passes down, not the bounds themselves.
int
bounds_check_with_label(struct disk *, struct buf *, int wlabel)
{
	last_wlabel = wlabel;
	return 1;
}

// A returned string means that no label was found, so each read sends the driver back to its
// default label. That is how the tests tell a label kept in memory from one read again: the
// partitions they set are gone after a read.
const char *
readdisklabel(dev_t, disk_strategy_t, struct disklabel *, struct cpu_disklabel *)
{
	labels_read++;
	return "no disk label";
}

// A label set is taken whole; one written is counted.
int
setdisklabel(struct disklabel *olp, struct disklabel *nlp, u_long, struct cpu_disklabel *)
{
	labels_set++;
	*olp = *nlp;
	return 0;
}

int
writedisklabel(dev_t dev, disk_strategy_t, struct disklabel *, struct cpu_disklabel *)
{
	labels_written++;
	// The label has to be written through the raw partition, whichever partition the ioctl came in
	// on.
	KT_EXPECT_EQ(minor(dev) % MAXPARTITIONS, (uint32_t)RAW_PART);
	return 0;
}

uint16_t
dkcksum(const struct disklabel *)
{
	return 0x1234;
}

// Moves no data and starts no request; it records that the driver got this far, and in which
// direction.
int
physio(void (*)(struct buf *), struct buf *, dev_t, int flags, void (*)(struct buf *), struct uio *)
{
	physios++;
	physio_flags = flags;
	return 0;
}

void minphys(struct buf *) {}

KTEST(ccd, concatenation_maps_blocks_across_component_edges)
{
	setup();
	// Components cover blocks 0..99, 100..149 and 150..179. The widest case, 52 blocks at 99,
	// takes the last block of the first, all 50 of the second and the first of the third.
	disk_nsec[0] = 100;
	disk_nsec[1] = 50;
	disk_nsec[2] = 30;
	const int which[] = {0, 1, 2};
	KT_ASSERT_EQ(config(0, 3, which, 0, 0), 0);
	KT_EXPECT_EQ(ccio.ccio_size, 180u);
	KT_EXPECT_EQ(ccio.ccio_unit, 0u);
	static const struct {
		daddr_t blkno;
		int blks, n;
		struct want w[3];
	} cases[] = {
		{0, 1, 1, {{0, 0, 1}}},
		{95, 10, 2, {{0, 95, 5}, {1, 0, 5}}},
		{99, 1, 1, {{0, 99, 1}}},
		{100, 1, 1, {{1, 0, 1}}},
		{149, 2, 2, {{1, 49, 1}, {2, 0, 1}}},
		{150, 30, 1, {{2, 0, 30}}},
		{179, 1, 1, {{2, 29, 1}}},
		{99, 52, 3, {{0, 99, 1}, {1, 0, 50}, {2, 0, 1}}},
	};
	for (const auto &c : cases) {
		io(0, c.blkno, c.blks, true);
		expect_ios("concatenated", c.w, c.n);
	}
	// Each child carries its component's device number.
	io(0, 149, 2, true);
	KT_EXPECT_EQ(ios[0].dev, makedev(0, 11));
	KT_EXPECT_EQ(ios[1].dev, makedev(0, 19));

	// At the end nothing is done; past it the request fails.
	io(0, 180, 1, true);
	KT_EXPECT_EQ(nios, 0);
	KT_EXPECT_EQ(req_done, 1);
	// Reaching the end is no error, but the residue equals the whole count, which tells the caller
	// that nothing was moved.
	KT_EXPECT_EQ(req.b_resid, DEV_BSIZE);
	io(0, 179, 2, true);
	KT_EXPECT_EQ(nios, 0);
	KT_EXPECT_EQ(req.b_error, EINVAL);
	KT_EXPECT_EQ(busy, 0);

	KT_EXPECT_EQ(unconfig(0), 0);
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(opens[i], 1);
		KT_EXPECT_EQ(closes[i], 1);
	}
	KT_EXPECT_EQ(disks_attached, 0);
	KT_EXPECT_EQ(queues_live, 0);
}

KTEST(ccd, interleave_maps_stripes_over_the_components_still_wide_enough)
{
	setup();
	// Trimmed to whole stripes of 4: 40, 40 and 24 blocks. Stripes 0..17
	// go round all three; from block 72 on, stripes 18..25 round the first
	// two, from their stripe 6.
	disk_nsec[0] = 41;
	disk_nsec[1] = 43;
	disk_nsec[2] = 26;
	const int which[] = {0, 1, 2};
	KT_ASSERT_EQ(config(0, 3, which, 4, 0), 0);
	KT_EXPECT_EQ(ccio.ccio_size, 104u);
	// Two of the blocks traced: 71 is in stripe 17, and 17 % 3 = 2 with 17 / 3 = 5 gives disk 2,
	// block 5 * 4 + 3 = 23. Block 103 is 31 past the edge at 72, in stripe 7 of the second region:
	// 7 % 2 = 1 gives disk 1, and 24 + 3 * 4 + 3 = 39.
	static const struct {
		daddr_t blkno;
		int blks, n;
		struct want w[4];
	} cases[] = {
		{0, 4, 1, {{0, 0, 4}}},
		{2, 4, 2, {{0, 2, 2}, {1, 0, 2}}},
		{8, 1, 1, {{2, 0, 1}}},
		{12, 1, 1, {{0, 4, 1}}},
		{3, 10, 4, {{0, 3, 1}, {1, 0, 4}, {2, 0, 4}, {0, 4, 1}}},
		{71, 1, 1, {{2, 23, 1}}},
		{70, 4, 2, {{2, 22, 2}, {0, 24, 2}}},
		{72, 1, 1, {{0, 24, 1}}},
		{76, 1, 1, {{1, 24, 1}}},
		{80, 1, 1, {{0, 28, 1}}},
		{103, 1, 1, {{1, 39, 1}}},
		{100, 4, 1, {{1, 36, 4}}},
	};
	for (const auto &c : cases) {
		io(0, c.blkno, c.blks, true);
		expect_ios("interleaved", c.w, c.n);
	}
	KT_EXPECT_EQ(unconfig(0), 0);
}

KTEST(ccd, a_region_of_one_component_and_an_interleave_of_one)
{
	setup();
	// Stripes of 4 over 8 and 16 blocks: stripes 0..3 round both, then
	// the second alone from its stripe 2.
	disk_nsec[0] = 8;
	disk_nsec[1] = 16;
	const int which[] = {0, 1};
	KT_ASSERT_EQ(config(1, 2, which, 4, 0), 0);
	KT_EXPECT_EQ(ccio.ccio_size, 24u);
	KT_EXPECT_EQ(ccio.ccio_unit, 1u);
	// The last case stays on disk 1 from block 6 to 13 without a break, yet three children are
	// wanted: a request is cut at each stripe edge and neighbours are not joined.
	static const struct {
		daddr_t blkno;
		int blks, n;
		struct want w[3];
	} cases[] = {
		{15, 1, 1, {{1, 7, 1}}},
		{16, 1, 1, {{1, 8, 1}}},
		{23, 1, 1, {{1, 15, 1}}},
		{14, 8, 3, {{1, 6, 2}, {1, 8, 4}, {1, 12, 2}}},
	};
	for (const auto &c : cases) {
		io(1, c.blkno, c.blks, true);
		expect_ios("one wide", c.w, c.n);
	}
	KT_EXPECT_EQ(unconfig(1), 0);

	// An interleave of one block: sizes are not trimmed.
	disk_nsec[0] = 9;
	disk_nsec[1] = 10;
	KT_ASSERT_EQ(config(1, 2, which, 1, 0), 0);
	KT_EXPECT_EQ(ccio.ccio_size, 19u);
	// With stripes of one block, 5 % 2 picks disk 1 and 5 / 2 its block 2. The two components
	// share 18 blocks, so block 18 is the first beyond them and falls on the last block of the
	// larger.
	static const struct want w5[] = {{1, 2, 1}};
	io(1, 5, 1, true);
	expect_ios("interleave 1", w5, 1);
	static const struct want w18[] = {{1, 9, 1}};
	io(1, 18, 1, true);
	expect_ios("interleave 1 end", w18, 1);
	static const struct want w17[] = {{1, 8, 1}, {1, 9, 1}};
	io(1, 17, 2, true);
	expect_ios("interleave 1 last two", w17, 2);
	KT_EXPECT_EQ(unconfig(1), 0);
}

KTEST(ccd, same_size_cuts_every_component_to_the_smallest)
{
	setup();
	disk_nsec[0] = 100;
	disk_nsec[1] = 50;
	disk_nsec[2] = 30;
	const int which[] = {0, 1, 2};
	KT_ASSERT_EQ(config(0, 3, which, 0, CCDF_SAMESIZE), 0);
	KT_EXPECT_EQ(ccio.ccio_size, 90u);
	// Each component counts as 30 blocks, so block 30 is already the second one's first, although
	// the first component has 100.
	static const struct want w[] = {{0, 29, 1}, {1, 0, 30}, {2, 0, 1}};
	io(0, 29, 32, true);
	expect_ios("same size", w, 3);
	static const struct want w2[] = {{2, 29, 1}};
	io(0, 89, 1, true);
	expect_ios("same size end", w2, 1);
	KT_EXPECT_EQ(unconfig(0), 0);
}

KTEST(ccd, written_data_lands_on_the_components_and_reads_back)
{
	setup();
	disk_nsec[0] = 16;
	disk_nsec[1] = 16;
	const int which[] = {1, 0};	// the first component is wd1
	KT_ASSERT_EQ(config(0, 2, which, 2, 0), 0);
	for (int i = 0; i < 8 * DEV_BSIZE; i++)
		data[i] = (char)(i / DEV_BSIZE + 1);
	io(0, 3, 8, false);
	// One output start is wanted for each child written, five here. The read further down must
	// leave the count at five.
	KT_EXPECT_EQ(outputs, 5);
	KT_EXPECT_EQ(req_done, 1);
	// Blocks 3..10 in stripes of two, the odd stripes on the second
	// component (wd0): 3 on wd0 1; 4,5 on wd1 2,3; 6,7 on wd0 2,3; 8,9 on
	// wd1 4,5; 10 on wd0 4.
	static const struct {
		int disk, blk;
		char v;
	} at[] = {{0, 1, 1}, {1, 2, 2}, {1, 3, 3}, {0, 2, 4}, {0, 3, 5}, {1, 4, 6}, {1, 5, 7},
		{0, 4, 8}, {0, 0, 0}, {1, 1, 0}, {0, 5, 0}};
	for (const auto &a : at) {
		KT_EXPECT_EQ(media[a.disk][a.blk * DEV_BSIZE], a.v);
		KT_EXPECT_EQ(media[a.disk][a.blk * DEV_BSIZE + DEV_BSIZE - 1], a.v);
	}
	memset(data, 0, sizeof(data));
	io(0, 3, 8, true);
	KT_EXPECT_EQ(outputs, 5);
	for (int i = 0; i < 8; i++)
		KT_EXPECT_EQ(data[i * DEV_BSIZE], (char)(i + 1));

	// A component's error fails the whole request.
	disk_error[0] = EIO;
	io(0, 3, 8, true);
	KT_EXPECT_EQ(req.b_error, EIO);
	KT_EXPECT_EQ(req.b_resid, 8 * DEV_BSIZE);
	KT_EXPECT_EQ(req_done, 1);
	KT_EXPECT_EQ(busy, 0);
	KT_EXPECT_EQ(unconfig(0), 0);
}

KTEST(ccd, configurations_refused_and_their_components_closed)
{
	setup();
	for (int i = 0; i < NDISK; i++)
		disk_nsec[i] = 64;
	const int which[] = {0, 1, 2, 3};
	KT_EXPECT_EQ(config(0, 0, which, 0, 0), EINVAL);
	KT_EXPECT_EQ(config(0, 2, which, 0, 0x1), EINVAL);
	KT_EXPECT_EQ(config(0, 2, which, 0, CCDF_CONFIGURED), EINVAL);
	KT_EXPECT_EQ(config(0, 2, which, 0, 0, FREAD), EBADF);
	// No component was opened, so the four refusals above all come before the paths are looked up.
	KT_EXPECT_EQ(opens[0], 0);
	// Over the limit of components, before any is looked at.
	ccio.ccio_ndisks = 65537;
	KT_EXPECT_EQ(ccd_cdevsw.d_ioctl(raw(0), CCDIOCCONFIG, &ccio, FWRITE, curlwp), EINVAL);
	KT_EXPECT_EQ(opens[0], 0);

	// A component not found: those opened before it are closed.
	paths[0] = (uint32_t)(uintptr_t)disk_names[0];
	paths[1] = (uint32_t)(uintptr_t)disk_names[1];
	paths[2] = (uint32_t)(uintptr_t)"/dev/none";
	ccio.ccio_disks = (uint32_t)(uintptr_t)paths;
	ccio.ccio_ndisks = 3;
	ccio.ccio_ileave = 0;
	ccio.ccio_flags = 0;
	KT_EXPECT_EQ(ccd_cdevsw.d_ioctl(raw(0), CCDIOCCONFIG, &ccio, FWRITE, curlwp), ENXIO);
	KT_EXPECT_EQ(closes[0], 1);
	KT_EXPECT_EQ(closes[1], 1);

	// Failures while sizing close every component, each once.
	struct {
		int getattr, size, nsec3, secsize3;
		uint32_t ileave;
		int error;
	} cases[] = {
		{EACCES, 0, 64, 512, 0, EACCES},
		{0, EIO, 64, 512, 0, EIO},
		{0, 0, 0, 512, 0, ENODEV},
		{0, 0, 3, 512, 4, ENODEV},
		{0, 0, 4, 512, 4, 0},
		{0, 0, 64, 2048, 3, EINVAL},
		{0, 0, 64, 2048, 4, 0},
		{0, 0, 64, 2048, 0, 0},
	};
	for (const auto &c : cases) {
		reset();
		for (int i = 0; i < NDISK; i++)
			disk_nsec[i] = 64;
		disk_nsec[3] = (uint64_t)c.nsec3;
		disk_secsize[3] = (unsigned)c.secsize3;
		getattr_error[3] = c.getattr;
		size_error[3] = c.size;
		int error = config(0, 4, which, c.ileave, 0);
		KT_EXPECT_EQ(error, c.error);
		// A case that succeeds is unconfigured first, so the same counts hold for both outcomes:
		// one open and one close of each component.
		if (error == 0)
			KT_EXPECT_EQ(unconfig(0), 0);
		for (int i = 0; i < NDISK; i++) {
			KT_EXPECT_EQ(opens[i], 1);
			KT_EXPECT_EQ(closes[i], 1);
		}
		KT_EXPECT_EQ(disks_attached, 0);
		KT_EXPECT_EQ(queues_live, 0);
	}
}

KTEST(ccd, a_configured_unit_answers_its_ioctls)
{
	setup();
	disk_nsec[0] = 4096;
	disk_nsec[1] = 2048;
	const int which[] = {0, 1};
	struct disklabel lab;
	KT_EXPECT_EQ(ccd_cdevsw.d_ioctl(raw(0), DIOCGDINFO, &lab, FREAD, curlwp), ENXIO);
	KT_EXPECT_EQ(ccd_cdevsw.d_ioctl(raw(2), DIOCGDINFO, &lab, FREAD, curlwp), ENXIO);
	KT_EXPECT_EQ(unconfig(0), ENXIO);
	KT_ASSERT_EQ(config(0, 2, which, 0, 0), 0);
	KT_EXPECT_EQ(labels_read, 1);
	// The refused second configuration must not touch the components: the open count stays at one.
	KT_EXPECT_EQ(config(0, 2, which, 0, 0), EBUSY);
	KT_EXPECT_EQ(opens[0], 1);

	// No label on the disk: the default one, its raw partition the whole.
	KT_ASSERT_EQ(ccd_cdevsw.d_ioctl(raw(0), DIOCGDINFO, &lab, FREAD, curlwp), 0);
	// The sizes add up to 4096 + 2048 = 6144 sectors; at 2048 sectors to a cylinder of one track,
	// that makes 3 cylinders.
	KT_EXPECT_EQ(lab.d_secperunit, 6144u);
	KT_EXPECT_EQ(lab.d_secsize, 512u);
	KT_EXPECT_EQ(lab.d_nsectors, 2048u);
	KT_EXPECT_EQ(lab.d_ntracks, 1u);
	KT_EXPECT_EQ(lab.d_ncylinders, 3u);
	KT_EXPECT_EQ(lab.d_secpercyl, 2048u);
	KT_EXPECT_EQ(lab.d_npartitions, RAW_PART + 1);
	KT_EXPECT_EQ(lab.d_partitions[RAW_PART].p_size, 6144u);
	KT_EXPECT_EQ(lab.d_partitions[RAW_PART].p_offset, 0u);
	KT_EXPECT_EQ(lab.d_partitions[RAW_PART].p_fstype, FS_FFS);
	KT_EXPECT_EQ(lab.d_magic, DISKMAGIC);
	KT_EXPECT_EQ(lab.d_magic2, DISKMAGIC);
	KT_EXPECT_EQ(lab.d_rpm, 3600);
	KT_EXPECT_EQ(lab.d_type, 11);
	KT_EXPECT_STREQ(lab.d_typename, "ccd");
	KT_EXPECT(strncmp(lab.d_packname, "default label", sizeof(lab.d_packname)) == 0);
	struct disklabel def;
	KT_ASSERT_EQ(ccd_cdevsw.d_ioctl(raw(0), DIOCGDEFAULTLABEL, &def, FREAD, curlwp), 0);
	// The default label as asked for differs from the one in use: its raw partition is unused and
	// its pack name is another, since these are changed only when the default takes the place of a
	// label that could not be read.
	KT_EXPECT_EQ(def.d_partitions[RAW_PART].p_fstype, FS_UNUSED);
	KT_EXPECT(strncmp(def.d_packname, "fictitious", sizeof(def.d_packname)) == 0);
	KT_EXPECT_EQ(def.d_checksum, 0x1234);

	// A sync reaches every component; the first error is the answer.
	int one = 1;
	sync_error[0] = EIO;
	sync_error[1] = ENODEV;
	KT_EXPECT_EQ(ccd_cdevsw.d_ioctl(raw(0), DIOCSYNCCACHE, &one, FWRITE, curlwp), EIO);
	// The second component is synced although the first has already failed.
	KT_EXPECT_EQ(syncs[0], 1);
	KT_EXPECT_EQ(syncs[1], 1);
	KT_EXPECT_EQ(ccd_cdevsw.d_ioctl(raw(0), DIOCSYNCCACHE, &one, FREAD, curlwp), EBADF);
	KT_EXPECT_EQ(ccd_cdevsw.d_ioctl(raw(0), 0x20006400, &one, FWRITE, curlwp), ENOTTY);

	// Not a swap partition: no dump size.
	KT_EXPECT_EQ(ccd_bdevsw.d_psize(raw(0)), -1);
	KT_EXPECT_EQ(ccd_bdevsw.d_psize(raw(1)), -1);
	// Open partitions other than the one unconfiguring keep the unit.
	// The last close forgot the label: the first open reads it again.
	KT_EXPECT_EQ(ccd_bdevsw.d_open(raw(0), FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(labels_read, 2);
	// Partition 0 is empty in the default label, so it cannot be opened even though the unit is
	// configured.
	KT_EXPECT_EQ(ccd_bdevsw.d_open(makedev(3, 0), FREAD, S_IFBLK, curlwp), ENXIO);
	KT_EXPECT_EQ(ccd_cdevsw.d_ioctl(makedev(3, 3), CCDIOCUNCONFIG, &ccio, FWRITE, curlwp),
	    EBUSY);
	KT_EXPECT_EQ(ccd_bdevsw.d_close(raw(0), FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(unconfig(0), 0);
	KT_EXPECT_EQ(unconfig(0), ENXIO);
	KT_EXPECT_EQ(closes[0], 1);
	KT_EXPECT_EQ(closes[1], 1);

	// Without a label read at all.
	labels_read = 0;
	KT_ASSERT_EQ(config(0, 2, which, 0, CCDF_NODISKLABEL), 0);
	KT_EXPECT_EQ(labels_read, 0);
	KT_EXPECT_EQ(unconfig(0), 0);

	// Requests to a unit not configured, or not there.
	io(0, 0, 1, true);
	KT_EXPECT_EQ(req.b_error, ENXIO);
	// A request refused outright is still finished, once, with its whole count left over;
	// otherwise its issuer would wait for ever.
	KT_EXPECT_EQ(req.b_resid, DEV_BSIZE);
	KT_EXPECT_EQ(req_done, 1);
	io(2, 0, 1, true);
	KT_EXPECT_EQ(req.b_error, ENXIO);
	KT_EXPECT_EQ(nios, 0);
}

// A label set and written places the partitions: requests to one start at
// its offset, its swap size is the dump size, and the label is read again
// after the last close unless it is to be kept.
KTEST(ccd, labels_set_kept_and_partitions_mapped)
{
	setup();
	disk_nsec[0] = 100;
	disk_nsec[1] = 60;
	const int which[] = {0, 1};
	const dev_t part_a = makedev(3, 0), part_b = makedev(3, 1), part_d = makedev(3, 3);
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	physios = 0;
	KT_EXPECT_EQ(ccd_cdevsw.d_read(raw(0), &uio, 0), ENXIO);
	KT_EXPECT_EQ(ccd_cdevsw.d_write(raw(0), &uio, 0), ENXIO);
	// The unit is checked before physio is entered, so neither refused call is counted.
	KT_EXPECT_EQ(physios, 0);
	KT_ASSERT_EQ(config(0, 2, which, 0, 0), 0);
	KT_EXPECT_EQ(ccd_cdevsw.d_read(raw(0), &uio, 0), 0);
	KT_EXPECT_EQ(physio_flags, B_READ);
	KT_EXPECT_EQ(ccd_cdevsw.d_write(raw(0), &uio, 0), 0);
	KT_EXPECT_EQ(physio_flags, B_WRITE);
	KT_EXPECT_EQ(physios, 2);

	struct disklabel lab;
	KT_ASSERT_EQ(ccd_cdevsw.d_ioctl(raw(0), DIOCGDINFO, &lab, FREAD, curlwp), 0);
	lab.d_npartitions = 3;
	// Partition 0 takes 20 blocks from block 90, so it spans the edge between the components at
	// 100; partition 1 is 10 blocks of swap.
	lab.d_partitions[0] = {20, 90, 0, FS_FFS, 0, 0};
	lab.d_partitions[1] = {10, 0, 0, FS_SWAP, 0, 0};
	// Past the count: never opened, whatever it holds.
	lab.d_partitions[3] = {5, 0, 0, FS_FFS, 0, 0};
	labels_set = labels_written = 0;
	KT_EXPECT_EQ(ccd_cdevsw.d_ioctl(raw(0), DIOCSDINFO, &lab, FREAD, curlwp), EBADF);
	KT_EXPECT_EQ(ccd_cdevsw.d_ioctl(raw(0), DIOCWDINFO, &lab, FREAD, curlwp), EBADF);
	KT_EXPECT_EQ(ccd_cdevsw.d_ioctl(raw(0), DIOCSDINFO, &lab, FWRITE, curlwp), 0);
	KT_EXPECT_EQ(labels_set, 1);
	KT_EXPECT_EQ(labels_written, 0);
	KT_EXPECT_EQ(ccd_cdevsw.d_ioctl(raw(0), DIOCWDINFO, &lab, FWRITE, curlwp), 0);
	KT_EXPECT_EQ(labels_set, 2);
	KT_EXPECT_EQ(labels_written, 1);

	// Partition a from block 90: across the edge of the two components.
	const int reads = labels_read;
	// This open is held until the label has been marked as kept. Without it a last close could
	// come in between, the label would be forgotten and the partitions set above would vanish.
	KT_ASSERT_EQ(ccd_bdevsw.d_open(part_a, FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(labels_read, reads);
	KT_EXPECT_EQ(ccd_bdevsw.d_open(part_d, FREAD, S_IFBLK, curlwp), ENXIO);
	nios = 0;
	req_done = 0;
	memset(&req, 0, sizeof(req));
	req.b_dev = part_a;
	// Block 5 of the partition is block 95 of the unit, so ten blocks give 95..99 on the first
	// component and 0..4 on the second.
	req.b_blkno = 5;
	req.b_bcount = 10 * DEV_BSIZE;
	req.b_data = data;
	req.b_flags = B_READ;
	parent_data = data;
	ccd_bdevsw.d_strategy(&req);
	static const struct want w[] = {{0, 95, 5}, {1, 0, 5}};
	expect_ios("partition a", w, 2);
	KT_EXPECT_EQ(last_wlabel, 0);
	{
		struct partinfo pi;
		KT_ASSERT_EQ(ccd_cdevsw.d_ioctl(part_a, DIOCGPARTREF, &pi, FREAD, curlwp), 0);
		KT_EXPECT(pi.part == &pi.disklab->d_partitions[0]);
		KT_EXPECT_EQ(pi.part->p_offset, 90u);
	}
	// Writing the label allowed: the bounds check is told so.
	int on = 1, off = 0;
	KT_EXPECT_EQ(ccd_cdevsw.d_ioctl(raw(0), DIOCWLABEL, &on, FREAD, curlwp), EBADF);
	KT_EXPECT_EQ(ccd_cdevsw.d_ioctl(raw(0), DIOCWLABEL, &on, FWRITE, curlwp), 0);
	// io() works on the raw partition, which is checked against the medium size and not the label.
	// It serves to fill req as a one-block write, which is then sent again on partition 0 to reach
	// the label check.
	io(0, 0, 1, false);
	req.b_dev = part_a;
	nios = 0;
	ccd_bdevsw.d_strategy(&req);
	KT_EXPECT(last_wlabel != 0);
	KT_EXPECT_EQ(ccd_cdevsw.d_ioctl(raw(0), DIOCWLABEL, &off, FWRITE, curlwp), 0);
	nios = 0;
	ccd_bdevsw.d_strategy(&req);
	KT_EXPECT_EQ(last_wlabel, 0);

	// The dump size of the swap partition only.
	KT_EXPECT_EQ(ccd_bdevsw.d_psize(part_b), 10);
	KT_EXPECT_EQ(ccd_bdevsw.d_psize(part_a), -1);

	// Kept: the last close does not forget the label.
	KT_EXPECT_EQ(ccd_cdevsw.d_ioctl(raw(0), DIOCKEEPLABEL, &on, FREAD, curlwp), EBADF);
	KT_EXPECT_EQ(ccd_cdevsw.d_ioctl(raw(0), DIOCKEEPLABEL, &on, FWRITE, curlwp), 0);
	KT_EXPECT_EQ(ccd_bdevsw.d_close(part_a, FREAD, S_IFBLK, curlwp), 0);
	KT_ASSERT_EQ(ccd_bdevsw.d_open(part_a, FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(labels_read, reads);
	KT_EXPECT_EQ(ccd_cdevsw.d_ioctl(raw(0), DIOCKEEPLABEL, &off, FWRITE, curlwp), 0);
	KT_EXPECT_EQ(ccd_bdevsw.d_close(part_a, FREAD, S_IFBLK, curlwp), 0);
	// Opened as a character device: closed the same way, the unit goes.
	KT_ASSERT_EQ(ccd_cdevsw.d_open(part_a, FREAD, S_IFCHR, curlwp), ENXIO);
	KT_EXPECT_EQ(labels_read, reads + 1);
	KT_ASSERT_EQ(ccd_cdevsw.d_open(raw(0), FREAD, S_IFCHR, curlwp), 0);
	KT_ASSERT_EQ(ccd_bdevsw.d_open(raw(0), FREAD, S_IFBLK, curlwp), 0);
	// The raw partition is open both as a block and as a character device. Unconfiguring through
	// that same partition is refused while both are held.
	KT_EXPECT_EQ(unconfig(0), EBUSY);
	KT_EXPECT_EQ(ccd_bdevsw.d_close(raw(0), FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(ccd_cdevsw.d_close(raw(0), FREAD, S_IFCHR, curlwp), 0);
	// That was the last close: the label is read on the next open.
	KT_ASSERT_EQ(ccd_bdevsw.d_open(raw(0), FREAD, S_IFBLK, curlwp), 0);
	// Only one read was added since the failed open, so the opens and closes between used the
	// label already in memory.
	KT_EXPECT_EQ(labels_read, reads + 2);
	KT_EXPECT_EQ(ccd_bdevsw.d_close(raw(0), FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(unconfig(0), 0);
}
