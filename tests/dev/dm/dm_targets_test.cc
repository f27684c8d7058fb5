// The device-mapper's records and its two targets, over four stand-in
// disks (/dev/sd0d../dev/sd3d) that log each request, open and close: the
// parsing of a target's words at its bounds, where a striped request lands
// on each disk at the chunk edges, and the use counts of devices, tables,
// target kinds and shared disks after repeated set-up and tear-down.

#include "dev/dm/dm.h"
#include "common/lib/libprop/proplib.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/disk.h"
#include "sys/dkio.h"
#include "sys/fcntl.h"
#include "sys/kmem.h"
#include "sys/namei.h"
#include "sys/vnode.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/lwp.h"
#include "tests/runner/ktest.h"
#include "tests/kern/mem/mem_fixture.h"
#include "lib/libkern/libkern.h"

namespace {

// The last two: names of 31 characters (a record holds them whole) and
// of 32, the first 31 the same.
constexpr int NDISK = 6;
// These vnodes are known by address only: disk_of turns one into its index, and that index selects
// the name, sector size, counters and forced errors in the arrays below.
struct vnode disks[NDISK];
const char *const disk_names[NDISK] = {"/dev/sd0d", "/dev/sd1d", "/dev/sd2d", "/dev/sd3d",
    "/dev/mapper/abcdefghijklmnopqrs", "/dev/mapper/abcdefghijklmnopqrst"};
// The sizes differ so that a rule taking the largest sector of several disks gives a result that
// can be told from the first disk's.
const unsigned disk_secsize[NDISK] = {512, 2048, 512, 4096, 512, 512};
// Opens and closes are counted per disk, locks and unlocks over all the disks together.
int opens[NDISK], closes[NDISK], locks, unlocks;
// A nonzero entry in the two error arrays makes that call fail for that disk until it is cleared;
// ioctls counts the calls, failed ones included.
int getattr_error[NDISK], ioctl_error[NDISK], ioctls[NDISK];
// Command, argument and flags are those of the latest VOP_IOCTL, whichever disk it went to.
u_long ioctl_cmd;
int ioctl_arg, ioctl_flags;
bool no_pathbuf;

// One request as it reached a disk. The data pointer is kept as it came, so a test can check which
// part of the caller's buffer a piece refers to.
struct io {
	int disk;
	daddr_t blkno;
	int bcount;
	char *data;
};
// Requests after the sixteenth are not logged, so a test that sends many sets nios back to 0
// between them.
struct io ios[16];
int nios;
// The pool behind getiobuf. Setting nbufs to 0 hands the same buffers out again, which is fine
// once the log has been read, since ios keeps its own values.
struct buf bufs[16];
int nbufs;

// Gives -1 for a vnode that is not one of the disks, which vn_lock checks for.
int
disk_of(struct vnode *vp)
{
	for (int i = 0; i < NDISK; i++)
		if (vp == &disks[i])
			return i;
	return -1;
}

// One path buffer serves all callers, so a second pathbuf_create overwrites the path of the first.
char pbname[64];
struct pathbuf the_pb;

// Clears the counters, the forced errors and the logs. The counters of the control ioctl tests
// further down are not touched.
void
reset(void)
{
	memset(opens, 0, sizeof(opens));
	memset(closes, 0, sizeof(closes));
	memset(getattr_error, 0, sizeof(getattr_error));
	memset(ioctl_error, 0, sizeof(ioctl_error));
	memset(ioctls, 0, sizeof(ioctls));
	locks = unlocks = nios = nbufs = 0;
	no_pathbuf = false;
}

// Memory comes first, then the property library, then the registries of devices, disks and kinds.
// The reset is last, so nothing done during set-up shows in the counts.
void
setup(void)
{
	mem_fixture_init();
	prop_kern_init();
	dm_dev_init();
	dm_pdev_init();
	dm_target_init();
	reset();
}

// The lookup adds a user, which is given back at once, so that a ref_cnt read through the result
// counts the mappings alone. The pointer is not held and is good only while the kind stays
// registered.
struct dm_target *
kind(const char *name)
{
	struct dm_target *t = dm_target_lookup(name);
	if (t != nullptr)
		dm_target_unbusy(t);
	return t;
}

// A mapping of the kind with its words; the kind stays busy while the
// mapping holds it, as the table loader leaves it.
int
map(struct dm_mapping *m, const char *kindname, const char *words)
{
	// Zeroed first, so that after a failed init nothing from an earlier mapping is left in
	// target_config.
	memset(m, 0, sizeof(*m));
	m->target = dm_target_lookup(kindname);
	// -1 is no errno value, so a kind that is not registered cannot pass for an expected error.
	if (m->target == nullptr)
		return -1;
	// init is given a writable copy, as words is constant; text beyond 255 characters would be
	// cut.
	char buf[256];
	strlcpy(buf, words, sizeof(buf));
	int error = m->target->init(nullptr, &m->target_config, buf);
	// A refused mapping never reaches destroy, which is where an accepted one gives its count
	// back, so the count is dropped here.
	if (error != 0)
		dm_target_unbusy(m->target);
	return error;
}

} // namespace

u_int module_gen = 1;

// Loads nothing and leaves module_gen as it is, so an unknown kind such as mirror stays unknown.
int
module_autoload(const char *, int)
{
	return ENOENT;
}

// With no_pathbuf set it fails before a disk is looked up, so opens must not change.
struct pathbuf *
pathbuf_create(const char *path)
{
	if (no_pathbuf)
		return nullptr;
	strlcpy(pbname, path, sizeof(pbname));
	the_pb.pb_path = pbname;
	return &the_pb;
}

void
pathbuf_destroy(struct pathbuf *pb)
{
	KT_EXPECT(pb == &the_pb);
}

// Counts an open only when the name matches in full. An unknown name gives ENXIO, yet the tests
// expect ENOENT from the targets, so this error is not passed through.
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

// Disk i has 1000 * (i + 1) sectors of its own size: 1000 of 512 bytes for sd0d, 4000 of 4096 for
// sd3d.
int
getdisksize(struct vnode *vp, uint64_t *numsec, unsigned *secsize)
{
	int i = disk_of(vp);
	*numsec = 1000u * (unsigned)(i + 1);
	*secsize = disk_secsize[i];
	return 0;
}

// Disks must be closed with the read and write flags together; the count per disk is what the leak
// checks compare with opens.
int
vn_close(struct vnode *vp, int flags, kauth_cred_t)
{
	int i = disk_of(vp);
	KT_EXPECT_EQ(flags, FREAD | FWRITE);
	closes[i]++;
	return 0;
}

int
vn_lock(struct vnode *vp, int)
{
	KT_EXPECT(disk_of(vp) >= 0);
	locks++;
	return 0;
}

int
VOP_UNLOCK(struct vnode *)
{
	unlocks++;
	return 0;
}

// The vnode must be locked here, that is, one lock more than unlocks so far. The check comes
// before the forced error, so it holds on the failing path too.
int
VOP_GETATTR(struct vnode *vp, struct vattr *va, kauth_cred_t)
{
	int i = disk_of(vp);
	KT_EXPECT_EQ(locks, unlocks + 1);
	if (getattr_error[i] != 0)
		return getattr_error[i];
	// The index is part of the device number, so the dependency lists show which disk each entry
	// came from.
	va->va_rdev = (dev_t)(0x1100 + i);
	return 0;
}

int
VOP_IOCTL(struct vnode *vp, u_long cmd, void *data, int flags, kauth_cred_t)
{
	int i = disk_of(vp);
	// Counted before the error is returned, so a disk that refuses still shows that it was asked.
	ioctls[i]++;
	ioctl_cmd = cmd;
	ioctl_arg = *(int *)data;
	ioctl_flags = flags;
	return ioctl_error[i];
}

// Logs the request and returns without completing it, so a biodone counted later comes from the
// driver itself.
int
VOP_STRATEGY(struct vnode *vp, struct buf *bp)
{
	if (nios < 16)
		ios[nios++] = {disk_of(vp), bp->b_blkno, bp->b_bcount, (char *)bp->b_data};
	return 0;
}

// Buffers come back zeroed. A seventeenth fails the check and starts again at the first, which
// keeps the index inside the array.
struct buf *
getiobuf(struct vnode *, bool)
{
	KT_EXPECT(nbufs < 16);
	if (nbufs == 16)
		nbufs = 0;
	memset(&bufs[nbufs], 0, sizeof(bufs[nbufs]));
	return &bufs[nbufs++];
}

// The piece points into the parent's data at off, with nothing copied. The block number is not set
// here and is left to the caller.
void
nestiobuf_setup(struct buf *mbp, struct buf *bp, int off, size_t size)
{
	bp->b_data = (char *)mbp->b_data + off;
	bp->b_bcount = (int)size;
	bp->b_resid = (int)size;
}

// The offset needs at least one leading digit: 12x is read as 12 and x1 is refused. Blanks and
// tabs around the words do not matter.
KTEST(dm_targets, linear_words_are_parsed_at_their_bounds)
{
	setup();
	struct {
		const char *words;
		int error;
		uint64_t offset;
	} cases[] = {
		{"/dev/sd0d 0", 0, 0},
		{"/dev/sd0d 4096", 0, 4096},
		{"  /dev/sd0d \t 17  ", 0, 17},
		{"/dev/sd0d 12x", 0, 12},
		{"/dev/sd0d", EINVAL, 0},
		{"/dev/sd0d x1", EINVAL, 0},
		{"", EINVAL, 0},
		{"/dev/nope 0", ENOENT, 0},
	};
	for (const auto &c : cases) {
		struct dm_mapping m;
		int error = map(&m, "linear", c.words);
		if (error != c.error)
			ktest_fail_strings(__FILE__, __LINE__, "linear words", c.words, "wrong error");
		if (error != 0)
			continue;
		// The status text is a 1024-byte allocation that the caller frees with that same size.
		char *st = m.target->status(m.target_config);
		char want[64];
		snprintf(want, sizeof(want), "/dev/sd0d %llu", (unsigned long long)c.offset);
		KT_EXPECT_STREQ(st, want);
		kmem_free(st, 1024);
		KT_EXPECT_EQ(m.target->destroy(&m), 0);
		KT_EXPECT(m.target_config == nullptr);
	}
	KT_EXPECT_EQ(kind("linear")->init(nullptr, nullptr, nullptr), EINVAL);
	// Every disk opened was closed again, and the kind is not held.
	KT_EXPECT_EQ(opens[0], 4);
	// Four cases are accepted, giving four opens. The refused ones that name sd0d therefore never
	// opened it.
	KT_EXPECT_EQ(closes[0], 4);
	KT_EXPECT_EQ(kind("linear")->ref_cnt, 0u);
}

// One mapping is taken through its whole life: request, flush, dependencies, teardown, and calls
// after the teardown.
KTEST(dm_targets, linear_moves_the_block_number_by_its_offset)
{
	setup();
	struct dm_mapping m;
	KT_ASSERT_EQ(map(&m, "linear", "/dev/sd1d 96"), 0);
	char data[1024];
	struct buf bp;
	memset(&bp, 0, sizeof(bp));
	bp.b_blkno = 7;
	bp.b_bcount = 1024;
	bp.b_data = data;
	KT_EXPECT_EQ(m.target->strategy(&m, &bp), 0);
	KT_ASSERT_EQ(nios, 1);
	KT_EXPECT_EQ(ios[0].disk, 1);
	// Block 7 plus the offset 96 is 103; the request goes on with the caller's own data.
	KT_EXPECT_EQ(ios[0].blkno, 103);
	KT_EXPECT(ios[0].data == data);
	unsigned secsize = 0;
	KT_EXPECT_EQ(m.target->secsize(&m, &secsize), 0);
	KT_EXPECT_EQ(secsize, 2048u);

	// Syncing asks the disk to flush its cache, for reading and writing.
	KT_EXPECT_EQ(m.target->sync(&m), 0);
	KT_EXPECT_EQ(ioctls[1], 1);
	KT_EXPECT_EQ(ioctl_cmd, DIOCSYNCCACHE);
	KT_EXPECT_EQ(ioctl_arg, 1);
	KT_EXPECT_EQ(ioctl_flags, FREAD | FWRITE);
	ioctl_error[1] = EIO;
	KT_EXPECT_EQ(m.target->sync(&m), EIO);

	// The dependencies: the disk's device number, or its error.
	prop_array_t deps = prop_array_create();
	KT_EXPECT_EQ(m.target->deps(&m, deps), 0);
	uint64_t rdev = 0;
	KT_EXPECT_EQ(prop_array_count(deps), 1u);
	KT_EXPECT(prop_array_get_uint64(deps, 0, &rdev));
	KT_EXPECT_EQ(rdev, 0x1101u);
	getattr_error[1] = EACCES;
	// On failure the array stays at one entry, and the equal lock counts below show that the vnode
	// is unlocked on this path as well.
	KT_EXPECT_EQ(m.target->deps(&m, deps), EACCES);
	KT_EXPECT_EQ(prop_array_count(deps), 1u);
	KT_EXPECT_EQ(locks, 2);
	KT_EXPECT_EQ(unlocks, 2);
	prop_object_release(deps);

	KT_EXPECT_EQ(kind("linear")->ref_cnt, 1u);
	KT_EXPECT_EQ(m.target->destroy(&m), 0);
	// destroy gave back the use that map took, and closed the disk with it.
	KT_EXPECT_EQ(kind("linear")->ref_cnt, 0u);
	KT_EXPECT_EQ(closes[1], 1);
	// A torn-down mapping has no size, dependencies or second teardown.
	secsize = 99;
	KT_EXPECT_EQ(kind("linear")->secsize(&m, &secsize), 0);
	KT_EXPECT_EQ(secsize, 0u);
	// target_config is null by now, so the array is not needed and may be null.
	KT_EXPECT_EQ(kind("linear")->deps(&m, nullptr), ENOENT);
	KT_EXPECT_EQ(kind("linear")->destroy(&m), 0);
	KT_EXPECT_EQ(closes[1], 1);
}

// The words are the number of disks, the chunk size in blocks, and then a disk and an offset for
// each. Neither number may be 0, and the pairs must be as many as the first word says: five
// announced with four given is refused.
KTEST(dm_targets, striped_words_are_parsed_at_their_bounds)
{
	setup();
	struct {
		const char *words;
		int error;
		const char *status;
	} cases[] = {
		{"1 8 /dev/sd0d 0", 0, "1 8 /dev/sd0d 0"},
		{"2 16 /dev/sd0d 5 /dev/sd1d 6", 0, "2 16 /dev/sd0d 5 /dev/sd1d 6"},
		{"4 1 /dev/sd0d 0 /dev/sd1d 1 /dev/sd2d 2 /dev/sd3d 3", 0,
		    "4 1 /dev/sd0d 0 /dev/sd1d 1 /dev/sd2d 2 /dev/sd3d 3"},
		{"5 1 /dev/sd0d 0 /dev/sd1d 1 /dev/sd2d 2 /dev/sd3d 3", EINVAL, nullptr},
		{"0 8", EINVAL, nullptr},
		{"2 0 /dev/sd0d 0 /dev/sd1d 0", EINVAL, nullptr},
		{"2 8 /dev/sd0d 0 /dev/sd1d", EINVAL, nullptr},
		{"2 8 /dev/sd0d 0 /dev/sd1d x", EINVAL, nullptr},
		{"2 8 /dev/sd0d x /dev/sd1d 0", EINVAL, nullptr},
		{"x 8 /dev/sd0d 0", EINVAL, nullptr},
		{"1 x /dev/sd0d 0", EINVAL, nullptr},
		{"1", EINVAL, nullptr},
		{"", EINVAL, nullptr},
		{"2 8 /dev/sd0d 0 /dev/nope 0", ENOENT, nullptr},
	};
	for (const auto &c : cases) {
		struct dm_mapping m;
		int error = map(&m, "striped", c.words);
		if (error != c.error)
			ktest_fail_strings(__FILE__, __LINE__, "striped words", c.words, "wrong error");
		if (error != 0)
			continue;
		// The text has the form of the input words, so it could be given to init again.
		char *st = m.target->status(m.target_config);
		KT_EXPECT_STREQ(st, c.status);
		kmem_free(st, 1024);
		KT_EXPECT_EQ(m.target->destroy(&m), 0);
	}
	KT_EXPECT_EQ(kind("striped")->init(nullptr, nullptr, nullptr), EINVAL);
	// The disk opened before the one missing was closed again.
	for (int i = 0; i < NDISK; i++)
		KT_EXPECT_EQ(opens[i], closes[i]);
	// Three accepted cases and the one with a missing second disk make four. The cases with
	// malformed words that name sd0d opened nothing, so the words are checked before any disk is
	// opened.
	KT_EXPECT_EQ(opens[0], 4);
	KT_EXPECT_EQ(kind("striped")->ref_cnt, 0u);
}

// With chunks of 8 on 3 disks, block b lies in chunk b / 8; the disk is chunk % 3, the row chunk /
// 3, and the place is the disk's offset plus row * 8 plus b % 8. Block 47 is in chunk 5, disk 2,
// row 1: 300 + 8 + 7 = 315. Block 48 opens chunk 6 on disk 0, row 2: 100 + 16 = 116.
KTEST(dm_targets, striped_requests_are_cut_at_chunk_edges_onto_each_disk)
{
	setup();
	struct dm_mapping m;
	KT_ASSERT_EQ(map(&m, "striped", "3 8 /dev/sd0d 100 /dev/sd1d 200 /dev/sd2d 300"), 0);
	static char data[64 * DEV_BSIZE];
	// A request and the pieces expected from it, in the order they are issued; blkno inside out is
	// the place on that disk.
	struct {
		daddr_t blkno;
		int blks;
		int n;
		struct {
			int disk;
			daddr_t blkno;
			int blks;
		} out[4];
	} cases[] = {
		// Chunk 2 from its middle, then chunks 3 and 4 (row 1).
		{20, 20, 3, {{2, 304, 4}, {0, 108, 8}, {1, 208, 8}}},
		{0, 8, 1, {{0, 100, 8}}},
		{0, 9, 2, {{0, 100, 8}, {1, 200, 1}}},
		{7, 1, 1, {{0, 107, 1}}},
		{7, 2, 2, {{0, 107, 1}, {1, 200, 1}}},
		{23, 1, 1, {{2, 307, 1}}},
		{24, 1, 1, {{0, 108, 1}}},
		{47, 2, 2, {{2, 315, 1}, {0, 116, 1}}},
	};
	for (const auto &c : cases) {
		// Each case starts with an empty log and the whole buffer pool, as eight cases together
		// would come close to the limit of 16.
		nios = nbufs = 0;
		struct buf bp;
		memset(&bp, 0, sizeof(bp));
		bp.b_blkno = c.blkno;
		bp.b_bcount = bp.b_resid = c.blks * DEV_BSIZE;
		bp.b_data = data;
		KT_EXPECT_EQ(m.target->strategy(&m, &bp), 0);
		KT_EXPECT_EQ(nios, c.n);
		int off = 0;
		for (int i = 0; i < c.n && i < nios; i++) {
			KT_EXPECT_EQ(ios[i].disk, c.out[i].disk);
			KT_EXPECT_EQ(ios[i].blkno, c.out[i].blkno);
			KT_EXPECT_EQ(ios[i].bcount, c.out[i].blks * DEV_BSIZE);
			// Each piece must start in the data where the one before it ended, so the pieces cover
			// the request without a gap or an overlap.
			KT_EXPECT_EQ(ios[i].data - data, off);
			off += c.out[i].blks * DEV_BSIZE;
		}
	}
	unsigned secsize = 0;
	KT_EXPECT_EQ(m.target->secsize(&m, &secsize), 0);
	// The largest of 512, 2048 and 512.
	KT_EXPECT_EQ(secsize, 2048u);

	// Syncing walks the disks in order and stops at the first failure.
	KT_EXPECT_EQ(m.target->sync(&m), 0);
	KT_EXPECT_EQ(ioctls[0] + ioctls[1] + ioctls[2], 3);
	ioctl_error[1] = ENODEV;
	KT_EXPECT_EQ(m.target->sync(&m), ENODEV);
	// The second walk reached disks 0 and 1 and stopped there, so disk 2 still has its one call
	// from the first.
	KT_EXPECT_EQ(ioctls[0], 2);
	KT_EXPECT_EQ(ioctls[1], 2);
	KT_EXPECT_EQ(ioctls[2], 1);

	prop_array_t deps = prop_array_create();
	KT_EXPECT_EQ(m.target->deps(&m, deps), 0);
	KT_ASSERT_EQ(prop_array_count(deps), 3u);
	for (unsigned i = 0; i < 3; i++) {
		uint64_t rdev = 0;
		KT_EXPECT(prop_array_get_uint64(deps, i, &rdev));
		KT_EXPECT_EQ(rdev, 0x1100u + i);
	}
	getattr_error[1] = EIO;
	KT_EXPECT_EQ(m.target->deps(&m, deps), EIO);
	// The disk before the failing one had been added already: three entries from the first call
	// and one from this. A caller that gets an error must not take the array as unchanged.
	KT_EXPECT_EQ(prop_array_count(deps), 4u);
	prop_object_release(deps);

	KT_EXPECT_EQ(m.target->destroy(&m), 0);
	KT_EXPECT_EQ(closes[0] + closes[1] + closes[2], 3);
	KT_EXPECT_EQ(kind("striped")->ref_cnt, 0u);
	secsize = 9;
	KT_EXPECT_EQ(kind("striped")->secsize(&m, &secsize), 0);
	KT_EXPECT_EQ(secsize, 0u);
	KT_EXPECT_EQ(kind("striped")->deps(&m, nullptr), ENOENT);
	// With its configuration gone the mapping takes a request as done without looking at the
	// buffer, so null is accepted.
	KT_EXPECT_EQ(kind("striped")->strategy(&m, nullptr), 0);
	KT_EXPECT_EQ(kind("striped")->destroy(&m), 0);
}

KTEST(dm_targets, kinds_are_registered_with_their_versions)
{
	setup();
	struct dm_target *l = kind("linear"), *s = kind("striped");
	KT_ASSERT(l != nullptr && s != nullptr);
	KT_EXPECT_EQ(l->version[0], 1u);
	KT_EXPECT_EQ(l->version[1], 0u);
	KT_EXPECT_EQ(l->version[2], 2u);
	KT_EXPECT_EQ(s->version[0], 1u);
	KT_EXPECT_EQ(s->version[1], 0u);
	KT_EXPECT_EQ(s->version[2], 3u);
	KT_EXPECT(l->upcall(nullptr, nullptr) == 0);
	// Both kinds share one upcall function, which accepts null arguments and returns 0.
	KT_EXPECT(s->upcall == l->upcall);
}

// dm_pdev_insert either opens a disk or adds a user to the record with that name, and dm_pdev_decr
// closes the disk when the last user goes. Opens and closes therefore follow the first and last
// user, not the number of calls.
KTEST(dm_core, shared_disks_are_counted_by_name_and_closed_with_the_last_user)
{
	setup();
	struct dm_physdisk *a = dm_pdev_insert("/dev/sd0d");
	KT_ASSERT(a != nullptr);
	KT_EXPECT_EQ(a->ref_cnt, 1);
	KT_EXPECT_EQ(a->pdev_numsec, 1000u);
	KT_EXPECT_EQ(a->pdev_secsize, 512u);
	KT_EXPECT(dm_pdev_insert("/dev/sd0d") == a);
	KT_EXPECT(dm_pdev_insert("/dev/sd0d") == a);
	// Three users, but the disk was opened once.
	KT_EXPECT_EQ(a->ref_cnt, 3);
	KT_EXPECT_EQ(opens[0], 1);
	struct dm_physdisk *b = dm_pdev_insert("/dev/sd3d");
	KT_ASSERT(b != nullptr && b != a);
	KT_EXPECT_EQ(b->pdev_numsec, 4000u);
	KT_EXPECT_EQ(b->pdev_secsize, 4096u);
	// A name that is only the beginning of a known one does not match.
	KT_EXPECT(dm_pdev_insert("/dev/sd0") == nullptr);
	no_pathbuf = true;
	KT_EXPECT(dm_pdev_insert("/dev/sd1d") == nullptr);
	no_pathbuf = false;
	KT_EXPECT_EQ(opens[1], 0);
	// Two of the three users leave, and the disk must stay open for the third.
	for (int i = 0; i < 2; i++) {
		KT_EXPECT_EQ(dm_pdev_decr(a), 0);
		KT_EXPECT_EQ(closes[0], 0);
	}
	KT_EXPECT_EQ(dm_pdev_decr(a), 0);
	KT_EXPECT_EQ(closes[0], 1);
	// Gone from the list: the next user opens the disk again.
	a = dm_pdev_insert("/dev/sd0d");
	KT_ASSERT(a != nullptr);
	KT_EXPECT_EQ(opens[0], 2);
	KT_EXPECT_EQ(a->ref_cnt, 1);
	KT_EXPECT_EQ(dm_pdev_decr(a), 0);
	KT_EXPECT_EQ(dm_pdev_decr(b), 0);
	KT_EXPECT_EQ(closes[0], 2);
	KT_EXPECT_EQ(closes[3], 1);

	// A name one longer than a record holds is not taken for the record
	// of its first 31 characters.
	KT_ASSERT_EQ(strlen(disk_names[4]), 31u);
	struct dm_physdisk *c = dm_pdev_insert(disk_names[4]);
	KT_ASSERT(c != nullptr);
	KT_EXPECT(dm_pdev_insert(disk_names[4]) == c);
	KT_EXPECT_EQ(c->ref_cnt, 2);
	struct dm_physdisk *e = dm_pdev_insert(disk_names[5]);
	// Cut to 31 characters this name would equal the one before it, so the full name has to be
	// compared. The separate opens and the unchanged count of the first record show that they were
	// kept apart.
	KT_EXPECT(e != nullptr && e != c);
	KT_EXPECT_EQ(opens[4], 1);
	KT_EXPECT_EQ(opens[5], 1);
	KT_EXPECT_EQ(c->ref_cnt, 2);
}

// Lookups add a user to the device found and dm_dev_unbusy takes it away; removal hands the device
// back to the caller, who frees it.
KTEST(dm_core, devices_are_found_by_minor_name_or_uuid_and_counted)
{
	setup();
	struct dm_dev *d[3];
	const char *names[3] = {"alpha", "beta", "gamma"};
	// The empty uuid of the second device means none: it must neither clash with another empty one
	// nor be found by an empty string.
	const char *uuids[3] = {"U-1", "", "U-3"};
	for (int i = 0; i < 3; i++) {
		d[i] = dm_dev_alloc();
		KT_ASSERT(d[i]->diskp != nullptr);
		strlcpy(d[i]->name, names[i], sizeof(d[i]->name));
		strlcpy(d[i]->uuid, uuids[i], sizeof(d[i]->uuid));
		d[i]->minor = (uint64_t)i + 1;
		// Small distinct values do as handles here, as dm_dev_detach below just has to find the
		// device that carries one.
		d[i]->devt = (device_t)(uintptr_t)(0x100 + i);
		// The locks and the condition variable are set up by the caller before the device is put
		// on the list.
		mutex_init(&d[i]->dev_mtx, MUTEX_DEFAULT, IPL_NONE);
		mutex_init(&d[i]->diskp_mtx, MUTEX_DEFAULT, IPL_NONE);
		cv_init(&d[i]->dev_cv, "dmdev");
		KT_EXPECT_EQ(dm_dev_insert(d[i]), 0);
	}
	// A clash of name, uuid or minor is refused; an empty uuid clashes not.
	struct dm_dev *x = dm_dev_alloc();
	mutex_init(&x->dev_mtx, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&x->diskp_mtx, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&x->dev_cv, "dmdev");
	struct {
		const char *name, *uuid;
		uint64_t minor;
		int error;
	} clashes[] = {
		{"beta", "U-9", 9, EEXIST},
		{"delta", "U-3", 9, EEXIST},
		{"delta", "U-9", 2, EEXIST},
		{"delta", "", 0, 0},
	};
	// The same record is tried again in each row, which works because a refused insert leaves it
	// off the list. The last row succeeds: a new name, an empty uuid and minor 0, which clashes
	// with nothing.
	for (const auto &c : clashes) {
		strlcpy(x->name, c.name, sizeof(x->name));
		strlcpy(x->uuid, c.uuid, sizeof(x->uuid));
		x->minor = c.minor;
		KT_EXPECT_EQ(dm_dev_insert(x), c.error);
	}
	// Minor 0 asks for no minor: the name decides.
	KT_EXPECT(dm_dev_lookup("gamma", nullptr, 0) == d[2]);
	dm_dev_unbusy(d[2]);
	KT_EXPECT(dm_dev_rem("delta", nullptr, 0) == x);
	dm_dev_free(x);

	KT_EXPECT(dm_dev_lookup(nullptr, nullptr, 2) == d[1]);
	KT_EXPECT(dm_dev_lookup("gamma", nullptr, 0) == d[2]);
	KT_EXPECT(dm_dev_lookup(nullptr, "U-1", 0) == d[0]);
	// The minor is tried first and wins over a name that belongs to another device. When no device
	// has the minor, as with 7, the name decides.
	KT_EXPECT(dm_dev_lookup("gamma", nullptr, 1) == d[0]);
	KT_EXPECT(dm_dev_lookup("gamma", nullptr, 7) == d[2]);
	KT_EXPECT(dm_dev_lookup("", "", 0) == nullptr);
	KT_EXPECT(dm_dev_lookup("gamm", nullptr, 0) == nullptr);
	KT_EXPECT(dm_dev_lookup(nullptr, nullptr, 0) == nullptr);
	// The first device was found by uuid and by minor, the third twice by name, the second once;
	// the failed lookups added nothing.
	KT_EXPECT_EQ(d[0]->ref_cnt, 2u);
	KT_EXPECT_EQ(d[1]->ref_cnt, 1u);
	KT_EXPECT_EQ(d[2]->ref_cnt, 2u);
	// One release for each successful lookup above, done before the devices are removed.
	dm_dev_unbusy(d[0]);
	dm_dev_unbusy(d[0]);
	dm_dev_unbusy(d[1]);
	dm_dev_unbusy(d[2]);
	dm_dev_unbusy(d[2]);

	prop_array_t list = dm_dev_prop_list();
	KT_ASSERT_EQ(prop_array_count(list), 3u);
	for (unsigned i = 0; i < 3; i++) {
		prop_dictionary_t e = (prop_dictionary_t)prop_array_get(list, i);
		const char *name = nullptr;
		uint32_t minor = 0;
		KT_EXPECT(prop_dictionary_get_cstring_nocopy(e, "name", &name));
		// The list keeps the order of insertion, and the key dev holds the minor number.
		KT_EXPECT_STREQ(name, names[i]);
		KT_EXPECT(prop_dictionary_get_uint32(e, "dev", &minor));
		KT_EXPECT_EQ(minor, i + 1);
	}
	prop_object_release(list);

	// No device carries this handle, so nothing is taken off the list.
	KT_EXPECT(dm_dev_detach((device_t)(uintptr_t)0x105) == nullptr);
	KT_EXPECT(dm_dev_detach((device_t)(uintptr_t)0x101) == d[1]);
	KT_EXPECT(dm_dev_lookup("beta", nullptr, 0) == nullptr);
	KT_EXPECT(dm_dev_rem(nullptr, "U-3", 0) == d[2]);
	KT_EXPECT(dm_dev_rem(nullptr, "U-3", 0) == nullptr);
	KT_EXPECT(dm_dev_rem(nullptr, nullptr, 1) == d[0]);
	list = dm_dev_prop_list();
	KT_EXPECT_EQ(prop_array_count(list), 0u);
	prop_object_release(list);
	// Removal and detach only unlinked the devices, so all three are still there to be freed.
	for (int i = 0; i < 3; i++)
		dm_dev_free(d[i]);
}

namespace {

// Counts the mappings whose kind was asked to tear them down.
int destroyed;

int
count_destroy(struct dm_mapping *)
{
	destroyed++;
	return 0;
}

unsigned fake_secsize[3];

// The mapping's start serves as an index here, so mappings using this function must start at 0, 1
// or 2.
int
fake_secsize_of(struct dm_mapping *m, unsigned *s)
{
	*s = fake_secsize[m->start];
	return 0;
}

} // namespace

// A head holds two tables and which of them is active. Getting a table by its role adds to that
// table's use count, and the release names the role again, so a switch between the two would
// release the other table.
KTEST(dm_core, table_pairs_switch_count_users_and_sum_their_lengths)
{
	setup();
	struct dm_tablepair head;
	dm_table_head_init(&head);
	struct dm_target k;
	memset(&k, 0, sizeof(k));
	k.destroy = count_destroy;
	k.secsize = fake_secsize_of;
	struct dm_table *act = dm_table_get_entry(&head, DM_TABLE_ACTIVE);
	struct dm_table *inact = dm_table_get_entry(&head, DM_TABLE_INACTIVE);
	KT_EXPECT(act == &head.tables[0]);
	KT_EXPECT(inact == &head.tables[1]);
	// One use for each of the two gets above. The pointers stay usable after the releases because
	// nothing else runs here.
	KT_EXPECT_EQ(dm_table_io_count(&head), 2u);
	dm_table_release(&head, DM_TABLE_ACTIVE);
	dm_table_release(&head, DM_TABLE_INACTIVE);
	KT_EXPECT_EQ(dm_table_io_count(&head), 0u);

	// Three mappings into the inactive table, one into the active one.
	uint64_t lengths[3] = {100, 28, 1};
	for (int i = 0; i < 3; i++) {
		// Allocated singly from the heap because the table takes them over; this test never frees
		// them itself.
		struct dm_mapping *m = (struct dm_mapping *)kmem_zalloc(sizeof(*m), KM_SLEEP);
		m->start = (uint64_t)i;
		m->length = lengths[i];
		m->target = &k;
		SLIST_INSERT_HEAD(inact, m, next);
	}
	struct dm_mapping *m = (struct dm_mapping *)kmem_zalloc(sizeof(*m), KM_SLEEP);
	m->length = 7;
	m->target = &k;
	SLIST_INSERT_HEAD(act, m, next);
	KT_EXPECT_EQ(dm_table_size(&head), 7u);
	// 100 + 28 + 1 = 129. The size and count functions take and drop their own use, which the zero
	// below confirms.
	KT_EXPECT_EQ(dm_inactive_table_size(&head), 129u);
	KT_EXPECT_EQ(dm_table_get_target_count(&head, DM_TABLE_ACTIVE), 1);
	KT_EXPECT_EQ(dm_table_get_target_count(&head, DM_TABLE_INACTIVE), 3);
	KT_EXPECT_EQ(dm_table_io_count(&head), 0u);

	dm_table_switch_tables(&head);
	// The switch exchanges the roles and moves no mappings, so from here on inact points to the
	// active table and act to the inactive one.
	KT_EXPECT(dm_table_get_entry(&head, DM_TABLE_ACTIVE) == inact);
	dm_table_release(&head, DM_TABLE_ACTIVE);
	KT_EXPECT_EQ(dm_table_size(&head), 129u);
	KT_EXPECT_EQ(dm_inactive_table_size(&head), 7u);

	// The size in the largest sector of the mappings: 129 blocks of 512
	// bytes are 32 sectors of 2048 (rounded down).
	struct {
		unsigned s0, s1, s2;
		uint64_t numsec;
		unsigned secsize;
	} sizes[] = {
		{512, 512, 512, 129, 512},
		{512, 2048, 1024, 32, 2048},
		{4096, 512, 0, 16, 4096},
		{0, 0, 0, 0, 0},
	};
	for (const auto &c : sizes) {
		fake_secsize[0] = c.s0;
		fake_secsize[1] = c.s1;
		fake_secsize[2] = c.s2;
		// Starting from 1 shows that the zeros expected in some cases are really written.
		uint64_t numsec = 1;
		unsigned secsize = 1;
		dm_table_disksize(&head, &numsec, &secsize);
		KT_EXPECT_EQ(numsec, c.numsec);
		KT_EXPECT_EQ(secsize, c.secsize);
	}
	// A kind without a secsize function counts as having no size, with the same result as three
	// zeros.
	k.secsize = nullptr;
	uint64_t numsec = 1;
	unsigned secsize = 1;
	dm_table_disksize(&head, &numsec, &secsize);
	KT_EXPECT_EQ(numsec, 0u);
	KT_EXPECT_EQ(secsize, 0u);
	KT_EXPECT_EQ(dm_table_io_count(&head), 0u);

	KT_EXPECT_EQ(dm_table_destroy(&head, DM_TABLE_INACTIVE), 0);
	// Just the single mapping of the table now inactive; the three of the active table are
	// untouched.
	KT_EXPECT_EQ(destroyed, 1);
	KT_EXPECT_EQ(dm_table_get_target_count(&head, DM_TABLE_INACTIVE), 0);
	KT_EXPECT_EQ(dm_table_get_target_count(&head, DM_TABLE_ACTIVE), 3);
	// The destroy function is optional: without one the three mappings are still dropped, and the
	// counter stays at 1.
	k.destroy = nullptr;
	KT_EXPECT_EQ(dm_table_destroy(&head, DM_TABLE_ACTIVE), 0);
	KT_EXPECT_EQ(destroyed, 1);
	KT_EXPECT_EQ(dm_table_size(&head), 0u);
	dm_table_head_destroy(&head);
}

// The commands of the control ioctl, each over its dictionary; the device
// attachment and the disk record are stand-ins that count their calls.

struct cfdriver dm_cd;
// The driver's own tables, through which the tests call its detach, strategy, size and ioctl
// entries directly.
extern struct cfattach dm_ca;
extern const struct bdevsw dm_bdevsw;
extern const struct cdevsw dm_cdevsw;

namespace {

struct device fake_devs[4];
// disk_live is attaches less detaches, so it gives the number of devices whose disk record is in
// place.
int nfake_devs, detached, disk_inits, disk_live;
bool no_attach;
device_t last_detached;

// Builds a command's dictionary. A null name or uuid leaves the key out, which differs from an
// empty string; the caller releases the result.
prop_dictionary_t
dict(const char *name, const char *uuid, uint32_t flags)
{
	prop_dictionary_t d = prop_dictionary_create();
	if (name != nullptr)
		prop_dictionary_set_cstring(d, "name", name);
	if (uuid != nullptr)
		prop_dictionary_set_cstring(d, "uuid", uuid);
	prop_dictionary_set_uint32(d, "flags", flags);
	return d;
}

uint32_t
u32(prop_dictionary_t d, const char *key)
{
	// An odd start value, so that a missing key is not mistaken for a flag word or count of 0.
	uint32_t v = 0xdeadbeef;
	(void)prop_dictionary_get_uint32(d, key, &v);
	return v;
}

// One entry of a table to load. A null type or params leaves the key out, which the refused loads
// use.
prop_dictionary_t
target(const char *type, uint64_t start, uint64_t length, const char *params)
{
	prop_dictionary_t t = prop_dictionary_create();
	if (type != nullptr)
		prop_dictionary_set_cstring(t, "type", type);
	prop_dictionary_set_uint64(t, "start", start);
	prop_dictionary_set_uint64(t, "length", length);
	if (params != nullptr)
		prop_dictionary_set_cstring(t, "params", params);
	return t;
}

// A load of the targets given into the device's inactive table.
int
load(const char *name, prop_dictionary_t *targets, int n, uint32_t *flags_out = nullptr)
{
	prop_dictionary_t d = dict(name, nullptr, 0);
	prop_array_t a = prop_array_create();
	for (int i = 0; i < n; i++) {
		prop_array_add(a, targets[i]);
		// The array holds its own reference, so the one passed in is given up here. The caller's
		// targets are used up by a load and must not be given to a second one.
		prop_object_release(targets[i]);
	}
	prop_dictionary_set(d, "cmd_data", a);
	prop_object_release(a);
	int error = dm_table_load_ioctl(d);
	// Read before the release, as the command writes its flags back into this same dictionary.
	if (flags_out != nullptr)
		*flags_out = u32(d, "flags");
	prop_object_release(d);
	return error;
}

} // namespace

// Devices are handed out in order, starting again after four. With no_attach set the create
// command must fail with ENOMEM.
device_t
config_attach_pseudo(cfdata_t cf)
{
	KT_EXPECT(cf == &dm_cfdata);
	if (no_attach)
		return nullptr;
	return &fake_devs[nfake_devs++ % 4];
}

// As autoconfiguration does: the driver's detach frees the device.
int
config_detach(device_t dev, int flags)
{
	detached++;
	last_detached = dev;
	return dm_ca.ca_detach(dev, flags);
}

int
config_cfattach_attach(const char *, struct cfattach *)
{
	return 0;
}

int blocksize, busy_disks, done_resid, done_error, biodones;

// Goes back to 0 when the driver pairs its busy and unbusy calls.
void disk_busy(struct disk *) { busy_disks++; }
void disk_unbusy(struct disk *, long, int) { busy_disks--; }
void disk_blocksize(struct disk *, int bs) { blocksize = bs; }

// Only records the result; the parent request is not completed from here.
void
nestiobuf_done(struct buf *, int resid, int error)
{
	done_resid = resid;
	done_error = error;
}

void
biodone(struct buf *)
{
	biodones++;
}

// Returns 1 when the request ends within size and 0 otherwise, without shortening it. At size 164,
// one block at 163 passes and one at 164 does not.
int
bounds_check_with_mediasize(struct buf *bp, int secsize, uint64_t size)
{
	KT_EXPECT_EQ(secsize, DEV_BSIZE);
	uint64_t blks = (uint64_t)bp->b_bcount / DEV_BSIZE;
	if ((uint64_t)bp->b_blkno + blks <= size)
		return 1;
	return 0;
}

// Raw transfers do nothing, so these tests reach the strategy entry by calling it directly.
int
physio(void (*)(struct buf *), struct buf *, dev_t, int, void (*)(struct buf *), struct uio *)
{
	return 0;
}

int
kauth_authorize_generic(kauth_cred_t, int, void *)
{
	return 0;
}

void disk_init(struct disk *, const char *, const struct dkdriver *d)
{
	KT_EXPECT(d == &dmdkdriver);
	disk_inits++;
}
void disk_attach(struct disk *) { disk_live++; }
void disk_detach(struct disk *) { disk_live--; }
void disk_destroy(struct disk *) {}


// Creates, finds, renames and removes devices through the commands, checking the flags each one
// writes back as well as its error.
KTEST(dm_ioctl, devices_are_created_once_found_and_renamed_within_the_name_length)
{
	setup();
	prop_dictionary_t d = dict("vol0", "U0", DM_READONLY_FLAG | DM_SUSPEND_FLAG);
	KT_ASSERT_EQ(dm_dev_create_ioctl(d), 0);
	KT_EXPECT_EQ(u32(d, "minor"), 1u);
	KT_EXPECT_EQ(u32(d, "flags"), DM_READONLY_FLAG | DM_SUSPEND_FLAG | DM_FOUND_FLAG);
	prop_object_release(d);
	// A minor of -1 matches no device here, so the name decides.
	struct dm_dev *v = dm_dev_lookup("vol0", nullptr, -1);
	KT_ASSERT(v != nullptr);
	// The suspend flag came back in the reply but is not stored in the device; read-only is.
	KT_EXPECT_EQ(v->flags, DM_READONLY_FLAG);
	KT_EXPECT(v->devt == &fake_devs[0]);
	KT_EXPECT_STREQ(v->uuid, "U0");
	dm_dev_unbusy(v);
	KT_EXPECT_EQ(disk_live, 1);

	// The same name, or the same uuid: found, not made again.
	d = dict("vol0", "", DM_INACTIVE_PRESENT_FLAG);
	// An existing device is an error that still sets the found flag, and the other flags of the
	// request stay as they were.
	KT_EXPECT_EQ(dm_dev_create_ioctl(d), EEXIST);
	KT_EXPECT_EQ(u32(d, "flags"), DM_INACTIVE_PRESENT_FLAG | DM_FOUND_FLAG);
	prop_object_release(d);
	d = dict("other", "U0", 0);
	KT_EXPECT_EQ(dm_dev_create_ioctl(d), EEXIST);
	prop_object_release(d);
	no_attach = true;
	d = dict("vol1", "U1", DM_INACTIVE_PRESENT_FLAG);
	KT_EXPECT_EQ(dm_dev_create_ioctl(d), ENOMEM);
	no_attach = false;
	KT_ASSERT_EQ(dm_dev_create_ioctl(d), 0);
	// The failed attach used up neither the name nor a minor: the same dictionary works at the
	// second try and gets 2.
	KT_EXPECT_EQ(u32(d, "minor"), 2u);
	KT_EXPECT_EQ(u32(d, "flags"), DM_FOUND_FLAG);
	prop_object_release(d);
	KT_EXPECT_EQ(disk_live, 2);
	KT_EXPECT_EQ(detached, 0);

	d = dict(nullptr, nullptr, 0);
	KT_EXPECT_EQ(dm_dev_list_ioctl(d), 0);
	prop_array_t list = (prop_array_t)prop_dictionary_get(d, "cmd_data");
	KT_EXPECT_EQ(prop_array_count(list), 2u);
	prop_object_release(d);

	// Renames: the new name in the command's array, shorter than 128.
	struct {
		const char *to;
		int len, error;
	} renames[] = {
		{nullptr, 0, EINVAL},
		{"vol1", 0, EEXIST},
		{nullptr, 128, EINVAL},
		{nullptr, 127, 0},
		{"vol9", 0, 0},
	};
	const char *cur = "vol0";
	// Room for the 128 characters of the refused name and its terminator.
	char longname[129];
	for (const auto &r : renames) {
		d = dict(cur, nullptr, 0);
		const char *to = r.to;
		if (r.len > 0) {
			memset(longname, 'n', (size_t)r.len);
			longname[r.len] = '\0';
			to = longname;
		}
		if (to != nullptr) {
			prop_array_t a = prop_array_create();
			prop_string_t s = prop_string_create_cstring(to);
			prop_array_add(a, s);
			prop_object_release(s);
			prop_dictionary_set(d, "cmd_data", a);
			prop_object_release(a);
		}
		KT_EXPECT_EQ(dm_dev_rename_ioctl(d), r.error);
		if (r.error == 0) {
			KT_EXPECT_EQ(u32(d, "minor"), 1u);
			KT_EXPECT(dm_dev_lookup(cur, nullptr, -1) == nullptr);
			struct dm_dev *n = dm_dev_lookup(to, nullptr, -1);
			// A rename changes the record in place, so pointers to the device stay good.
			KT_EXPECT(n == v);
			if (n != nullptr)
				dm_dev_unbusy(n);
			// After the long rename cur points into longname, so the row that follows must not
			// build another long name there.
			cur = to;
		}
		prop_object_release(d);
	}
	KT_EXPECT_STREQ(v->name, "vol9");
	d = dict("nosuch", nullptr, DM_FOUND_FLAG | DM_READONLY_FLAG);
	prop_array_t a = prop_array_create();
	prop_string_t s = prop_string_create_cstring("vol8");
	prop_array_add(a, s);
	prop_object_release(s);
	prop_dictionary_set(d, "cmd_data", a);
	prop_object_release(a);
	KT_EXPECT_EQ(dm_dev_rename_ioctl(d), ENOENT);
	// A failed lookup clears the found flag the caller passed in and leaves the others.
	KT_EXPECT_EQ(u32(d, "flags"), DM_READONLY_FLAG);
	prop_object_release(d);

	// Removal detaches the device found; a name not there is not found.
	d = dict("vol9", nullptr, 0);
	KT_EXPECT_EQ(dm_dev_remove_ioctl(d), 0);
	KT_EXPECT_EQ(detached, 1);
	KT_EXPECT(last_detached == &fake_devs[0]);
	KT_EXPECT(dm_dev_lookup("vol9", nullptr, -1) == nullptr);
	KT_EXPECT_EQ(disk_live, 1);
	prop_object_release(d);
	d = dict("gone", nullptr, DM_FOUND_FLAG);
	KT_EXPECT_EQ(dm_dev_remove_ioctl(d), ENOENT);
	KT_EXPECT_EQ(u32(d, "flags"), 0u);
	// The dictionary is reused for one command after another; each must look the name up itself
	// and report that it is not there.
	KT_EXPECT_EQ(dm_dev_status_ioctl(d), ENOENT);
	KT_EXPECT_EQ(dm_dev_suspend_ioctl(d), ENOENT);
	KT_EXPECT_EQ(dm_dev_resume_ioctl(d), ENOENT);
	KT_EXPECT_EQ(dm_table_clear_ioctl(d), ENOENT);
	KT_EXPECT_EQ(dm_table_deps_ioctl(d), ENOENT);
	KT_EXPECT_EQ(dm_table_load_ioctl(d), ENOENT);
	KT_EXPECT_EQ(dm_table_status_ioctl(d), ENOENT);
	KT_EXPECT_EQ(detached, 1);
	prop_object_release(d);
}

// One device goes through the whole sequence: refused loads, a good load, status, resume,
// requests, disk ioctls, suspend, replacing loads and a clear.
KTEST(dm_ioctl, tables_load_inactive_and_resume_into_the_active_one)
{
	setup();
	prop_dictionary_t d = dict("vol0", "", 0);
	KT_ASSERT_EQ(dm_dev_create_ioctl(d), 0);
	prop_object_release(d);
	struct dm_dev *v = dm_dev_lookup("vol0", nullptr, -1);
	KT_ASSERT(v != nullptr);
	// The use is dropped but v is kept to look inside the device, which works because this test
	// never removes it.
	dm_dev_unbusy(v);

	d = dict("vol0", nullptr, 0);
	KT_ASSERT_EQ(dm_dev_status_ioctl(d), 0);
	KT_EXPECT_EQ(u32(d, "flags"), 0u);
	KT_EXPECT_EQ(u32(d, "target_count"), 0u);
	KT_EXPECT_EQ(u32(d, "open_count"), 0u);
	prop_object_release(d);

	// Refused loads leave no table, no kind held and no disk open.
	prop_dictionary_t bad1[] = {target("linear", 0, 10, "/dev/sd0d 0"),
		target("mirror", 10, 10, "x")};
	// The first target is good and is already set up when the second kind turns out unknown, so
	// the load has to undo it. The next case does the same with malformed words.
	KT_EXPECT_EQ(load("vol0", bad1, 2), ENOENT);
	prop_dictionary_t bad2[] = {target("linear", 0, 10, "/dev/sd0d 0"),
		target("striped", 10, 16, "2 8 /dev/sd1d 0")};
	KT_EXPECT_EQ(load("vol0", bad2, 2), EINVAL);
	prop_dictionary_t bad3[] = {target(nullptr, 0, 10, "/dev/sd0d 0")};
	// A missing type is treated like an unknown kind, while missing words are an invalid argument.
	KT_EXPECT_EQ(load("vol0", bad3, 1), ENOENT);
	prop_dictionary_t bad4[] = {target("linear", 0, 10, nullptr)};
	KT_EXPECT_EQ(load("vol0", bad4, 1), EINVAL);
	KT_EXPECT_EQ(dm_table_get_target_count(&v->table_head, DM_TABLE_INACTIVE), 0);
	KT_EXPECT_EQ(v->flags & DM_INACTIVE_PRESENT_FLAG, 0u);
	KT_EXPECT_EQ(kind("linear")->ref_cnt, 0u);
	KT_EXPECT_EQ(kind("striped")->ref_cnt, 0u);
	for (int i = 0; i < NDISK; i++)
		KT_EXPECT_EQ(opens[i], closes[i]);

	uint32_t flags = 0;
	prop_dictionary_t good[] = {target("linear", 0, 100, "/dev/sd0d 10"),
		target("striped", 100, 64, "2 8 /dev/sd1d 0 /dev/sd2d 4")};
	// Blocks 0 to 99 are linear and 100 to 163 striped, 164 in all. Loading fills the inactive
	// table only.
	KT_ASSERT_EQ(load("vol0", good, 2, &flags), 0);
	KT_EXPECT_EQ(flags, DM_INACTIVE_PRESENT_FLAG);
	KT_EXPECT_EQ(kind("linear")->ref_cnt, 1u);
	KT_EXPECT_EQ(kind("striped")->ref_cnt, 1u);
	d = dict("vol0", nullptr, DM_ACTIVE_PRESENT_FLAG);
	KT_ASSERT_EQ(dm_dev_status_ioctl(d), 0);
	// The active flag passed in was wrong and is taken out, as the status flags describe the
	// device. The target count is that of the active table, still empty.
	KT_EXPECT_EQ(u32(d, "flags"), DM_INACTIVE_PRESENT_FLAG);
	KT_EXPECT_EQ(u32(d, "target_count"), 0u);
	prop_object_release(d);

	// The inactive table's entries, with their words.
	d = dict("vol0", nullptr, DM_INACTIVE_QUERY_FLAG | DM_STATUS_TABLE_FLAG);
	KT_ASSERT_EQ(dm_table_status_ioctl(d), 0);
	KT_EXPECT_EQ(u32(d, "flags"),
	    DM_INACTIVE_QUERY_FLAG | DM_STATUS_TABLE_FLAG | DM_INACTIVE_PRESENT_FLAG);
	prop_array_t a = (prop_array_t)prop_dictionary_get(d, "cmd_data");
	KT_ASSERT_EQ(prop_array_count(a), 2u);
	static const struct {
		uint64_t start, length;
		const char *type, *params;
	} want_t[] = {{0, 100, "linear", "/dev/sd0d 10"},
		{100, 64, "striped", "2 8 /dev/sd1d 0 /dev/sd2d 4"}};
	for (unsigned i = 0; i < 2; i++) {
		prop_dictionary_t t = (prop_dictionary_t)prop_array_get(a, i);
		uint64_t start = 9, length = 9;
		const char *type = nullptr, *params = nullptr;
		int32_t status = -1;
		KT_EXPECT(prop_dictionary_get_uint64(t, "start", &start));
		KT_EXPECT(prop_dictionary_get_uint64(t, "length", &length));
		KT_EXPECT(prop_dictionary_get_cstring_nocopy(t, "type", &type));
		KT_EXPECT(prop_dictionary_get_cstring_nocopy(t, "params", &params));
		KT_EXPECT(prop_dictionary_get_int32(t, "status", &status));
		// The entries come in the order they were loaded.
		KT_EXPECT_EQ(start, want_t[i].start);
		KT_EXPECT_EQ(length, want_t[i].length);
		KT_EXPECT_STREQ(type, want_t[i].type);
		KT_EXPECT_STREQ(params, want_t[i].params);
		KT_EXPECT_EQ(status, 0);
	}
	prop_object_release(d);
	// Without the table flag no words; the active table is empty.
	d = dict("vol0", nullptr, DM_INACTIVE_QUERY_FLAG);
	KT_ASSERT_EQ(dm_table_status_ioctl(d), 0);
	a = (prop_array_t)prop_dictionary_get(d, "cmd_data");
	const char *params = nullptr;
	// The key is missing altogether, not empty.
	KT_EXPECT(!prop_dictionary_get_cstring_nocopy((prop_dictionary_t)prop_array_get(a, 0),
	    "params", &params));
	prop_object_release(d);
	d = dict("vol0", nullptr, 0);
	KT_ASSERT_EQ(dm_table_status_ioctl(d), 0);
	KT_EXPECT_EQ(prop_array_count((prop_array_t)prop_dictionary_get(d, "cmd_data")), 0u);
	prop_object_release(d);

	// Resume: the loaded table goes active, the old one is dropped.
	d = dict("vol0", nullptr, 0);
	KT_ASSERT_EQ(dm_dev_resume_ioctl(d), 0);
	KT_EXPECT_EQ(u32(d, "flags"), DM_FOUND_FLAG);
	prop_object_release(d);
	// The disk's geometry: 164 blocks of 512 are 41 sectors of the largest
	// component sector, 2048 bytes.
	KT_EXPECT_EQ(blocksize, 2048);
	prop_dictionary_t geom = v->diskp->dk_info != nullptr ?
	    (prop_dictionary_t)prop_dictionary_get(v->diskp->dk_info, "geometry") : nullptr;
	KT_ASSERT(geom != nullptr);
	uint64_t spu = 0;
	KT_EXPECT(prop_dictionary_get_uint64(geom, "sectors-per-unit", &spu));
	KT_EXPECT_EQ(spu, 41u);
	KT_EXPECT_EQ(u32(geom, "sector-size"), 2048u);
	KT_EXPECT_EQ(u32(geom, "sectors-per-track"), 32u);
	KT_EXPECT_EQ(u32(geom, "tracks-per-cylinder"), 64u);
	// A cylinder is 32 * 64 = 2048 sectors, so 41 sectors are less than one and round down to 0.
	KT_EXPECT_EQ(u32(geom, "cylinders-per-unit"), 0u);

	// Requests cut where the table's segments meet: blocks 98 and 99 on
	// the linear disk at offset 10, 100 and 101 at the striped start.
	static char buf[8 * DEV_BSIZE];
	struct buf bp;
	memset(&bp, 0, sizeof(bp));
	// The minor selects the device: vol0 was the first created and has minor 1.
	bp.b_dev = makedev(9, 1);
	bp.b_blkno = 98;
	bp.b_bcount = 4 * DEV_BSIZE;
	bp.b_data = buf;
	nios = nbufs = 0;
	dm_bdevsw.d_strategy(&bp);
	KT_ASSERT_EQ(nios, 2);
	KT_EXPECT_EQ(ios[0].disk, 0);
	KT_EXPECT_EQ(ios[0].blkno, 108);
	KT_EXPECT_EQ(ios[0].bcount, 2 * DEV_BSIZE);
	KT_EXPECT(ios[0].data == buf);
	KT_EXPECT_EQ(ios[1].disk, 1);
	// The striped target sees block numbers from its own start: 100 becomes 0, which is chunk 0 on
	// its first disk at offset 0.
	KT_EXPECT_EQ(ios[1].blkno, 0);
	KT_EXPECT_EQ(ios[1].bcount, 2 * DEV_BSIZE);
	KT_EXPECT(ios[1].data == buf + 2 * DEV_BSIZE);
	KT_EXPECT_EQ(busy_disks, 0);
	// Accepted pieces complete through their buffers, so the driver must not finish the request
	// itself.
	KT_EXPECT_EQ(biodones, 0);
	// A request ending where the striped segment starts asks it nothing.
	bp.b_blkno = 96;
	nios = nbufs = 0;
	dm_bdevsw.d_strategy(&bp);
	KT_EXPECT_EQ(nios, 1);
	KT_EXPECT_EQ(ios[0].blkno, 106);
	KT_EXPECT_EQ(ios[0].bcount, 4 * DEV_BSIZE);
	// The last block, then one past the end: nothing issued, all left.
	bp.b_blkno = 163;
	bp.b_bcount = DEV_BSIZE;
	nios = nbufs = 0;
	dm_bdevsw.d_strategy(&bp);
	KT_ASSERT_EQ(nios, 1);
	KT_EXPECT_EQ(ios[0].disk, 2);
	// 163 - 100 = 63 lies in chunk 7 of 8 blocks: second disk, row 3, block 7 of the chunk, after
	// the disk's offset 4.
	KT_EXPECT_EQ(ios[0].blkno, 4 + 8 * 3 + 7);
	bp.b_blkno = 164;
	nios = 0;
	dm_bdevsw.d_strategy(&bp);
	KT_EXPECT_EQ(nios, 0);
	KT_EXPECT_EQ(biodones, 1);
	KT_EXPECT_EQ(bp.b_resid, DEV_BSIZE);
	bp.b_dev = makedev(9, 7);
	bp.b_blkno = 0;
	dm_bdevsw.d_strategy(&bp);
	// No device has minor 7: the request fails and is still completed once, so its caller is not
	// left waiting.
	KT_EXPECT_EQ(bp.b_error, EIO);
	KT_EXPECT_EQ(biodones, 2);
	// The size here is in blocks of 512 bytes, unlike the 41 sectors of the geometry and the wedge
	// information.
	KT_EXPECT_EQ(dm_bdevsw.d_psize(makedev(9, 1)), 164);
	KT_EXPECT_EQ(dm_bdevsw.d_psize(makedev(9, 7)), -2);

	// The disk ioctls of the device's node.
	struct dkwedge_desc dkw;
	KT_ASSERT_EQ(dm_cdevsw.d_ioctl(makedev(9, 1), DIOCGWEDGEINFO, &dkw, FREAD, curlwp), 0);
	KT_EXPECT_STREQ(dkw.dkw_devname, "vol0");
	KT_EXPECT_STREQ(dkw.dkw_parent, "vol0");
	KT_EXPECT_EQ(dkw.dkw_size, 41u);
	KT_EXPECT_EQ(dkw.dkw_offset, 0u);
	KT_EXPECT_STREQ(dkw.dkw_ptype, DKW_PTYPE_FFS);
	memset(ioctls, 0, sizeof(ioctls));
	int flush = 1;
	KT_EXPECT_EQ(dm_cdevsw.d_ioctl(makedev(9, 1), DIOCSYNCCACHE, &flush, FWRITE, curlwp), 0);
	// The flush reaches the disks of both segments, the linear one and the two striped ones.
	KT_EXPECT_EQ(ioctls[0], 1);
	KT_EXPECT_EQ(ioctls[1], 1);
	KT_EXPECT_EQ(ioctls[2], 1);
	KT_EXPECT_EQ(dm_cdevsw.d_ioctl(makedev(9, 7), DIOCSYNCCACHE, &flush, FWRITE, curlwp), ENODEV);
	KT_EXPECT_EQ(dm_cdevsw.d_ioctl(makedev(9, 0), DIOCSYNCCACHE, &flush, FWRITE, curlwp), ENOTTY);
	// Resume set the active flag and took the inactive one away, as the loaded table had changed
	// its role.
	KT_EXPECT_EQ(v->flags, DM_ACTIVE_PRESENT_FLAG);
	d = dict("vol0", nullptr, DM_INACTIVE_PRESENT_FLAG);
	KT_ASSERT_EQ(dm_dev_status_ioctl(d), 0);
	KT_EXPECT_EQ(u32(d, "flags"), DM_ACTIVE_PRESENT_FLAG);
	KT_EXPECT_EQ(u32(d, "target_count"), 2u);
	prop_object_release(d);
	d = dict("vol0", nullptr, 0);
	KT_ASSERT_EQ(dm_table_deps_ioctl(d), 0);
	a = (prop_array_t)prop_dictionary_get(d, "cmd_data");
	KT_ASSERT_EQ(prop_array_count(a), 3u);
	for (unsigned i = 0; i < 3; i++) {
		uint64_t rdev = 0;
		KT_EXPECT(prop_array_get_uint64(a, i, &rdev));
		// The linear disk comes first and the striped ones after it, following the order of the
		// table.
		KT_EXPECT_EQ(rdev, 0x1100u + i);
	}
	prop_object_release(d);
	d = dict("vol0", nullptr, DM_INACTIVE_QUERY_FLAG);
	KT_ASSERT_EQ(dm_table_deps_ioctl(d), 0);
	KT_EXPECT_EQ(prop_array_count((prop_array_t)prop_dictionary_get(d, "cmd_data")), 0u);
	prop_object_release(d);

	// Suspend shows in the status; a second load replaces the first and
	// a clear drops it.
	d = dict("vol0", nullptr, 0);
	KT_ASSERT_EQ(dm_dev_suspend_ioctl(d), 0);
	KT_EXPECT_EQ(u32(d, "flags"), DM_ACTIVE_PRESENT_FLAG | DM_SUSPEND_FLAG | DM_FOUND_FLAG);
	KT_ASSERT_EQ(dm_dev_status_ioctl(d), 0);
	KT_EXPECT_EQ(u32(d, "flags") & DM_SUSPEND_FLAG, DM_SUSPEND_FLAG);
	KT_ASSERT_EQ(dm_table_status_ioctl(d), 0);
	KT_EXPECT_EQ(u32(d, "flags") & DM_SUSPEND_FLAG, DM_SUSPEND_FLAG);
	prop_object_release(d);
	prop_dictionary_t one[] = {target("linear", 0, 5, "/dev/sd3d 0")};
	KT_ASSERT_EQ(load("vol0", one, 1), 0);
	prop_dictionary_t two[] = {target("linear", 0, 6, "/dev/sd3d 1")};
	KT_ASSERT_EQ(load("vol0", two, 1), 0);
	KT_EXPECT_EQ(dm_table_get_target_count(&v->table_head, DM_TABLE_INACTIVE), 1);
	KT_EXPECT_EQ(dm_inactive_table_size(&v->table_head), 6u);
	// The second open shows the order of a replacing load: the old table is torn down first. Had
	// the new one been built beside it, the two would have shared the record and one open.
	KT_EXPECT_EQ(opens[3], 2);
	KT_EXPECT_EQ(closes[3], 1);
	d = dict("vol0", nullptr, 0);
	KT_ASSERT_EQ(dm_table_clear_ioctl(d), 0);
	prop_object_release(d);
	KT_EXPECT_EQ(closes[3], 2);
	KT_EXPECT_EQ(v->flags & DM_INACTIVE_PRESENT_FLAG, 0u);
	// The clear left the active table alone, and the single use of linear below is that table's.
	KT_EXPECT_EQ(dm_table_size(&v->table_head), 164u);
	KT_EXPECT_EQ(kind("linear")->ref_cnt, 1u);

	// A second load before any resume replaces the first too.
	d = dict("vol1", "", 0);
	KT_ASSERT_EQ(dm_dev_create_ioctl(d), 0);
	prop_object_release(d);
	prop_dictionary_t three[] = {target("linear", 0, 5, "/dev/sd2d 0")};
	KT_ASSERT_EQ(load("vol1", three, 1), 0);
	prop_dictionary_t four[] = {target("linear", 0, 7, "/dev/sd3d 0")};
	KT_ASSERT_EQ(load("vol1", four, 1), 0);
	// sd2d is also in vol0's active striped segment. Dropping vol1's first table took away one
	// user, and the disk stays open for vol0.
	KT_EXPECT_EQ(closes[2], opens[2] - 1);
	struct dm_dev *v1 = dm_dev_lookup("vol1", nullptr, -1);
	KT_ASSERT(v1 != nullptr);
	KT_EXPECT_EQ(dm_inactive_table_size(&v1->table_head), 7u);
	dm_dev_unbusy(v1);

	d = dict(nullptr, nullptr, 0);
	KT_EXPECT_EQ(dm_list_versions_ioctl(d), 0);
	// The two kinds registered at set-up, linear and striped; the command needs neither name nor
	// uuid.
	KT_EXPECT_EQ(prop_array_count((prop_array_t)prop_dictionary_get(d, "cmd_data")), 2u);
	KT_EXPECT_EQ(dm_get_version_ioctl(d), 0);
	prop_object_release(d);
}
