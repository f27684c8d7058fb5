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
#include "tests/runner/ktest.h"
#include "tests/kern/mem/mem_fixture.h"
#include "lib/libkern/libkern.h"

namespace {

// The last two: names of 31 characters (a record holds them whole) and
// of 32, the first 31 the same.
constexpr int NDISK = 6;
struct vnode disks[NDISK];
const char *const disk_names[NDISK] = {"/dev/sd0d", "/dev/sd1d", "/dev/sd2d", "/dev/sd3d",
    "/dev/mapper/abcdefghijklmnopqrs", "/dev/mapper/abcdefghijklmnopqrst"};
const unsigned disk_secsize[NDISK] = {512, 2048, 512, 4096, 512, 512};
int opens[NDISK], closes[NDISK], locks, unlocks;
int getattr_error[NDISK], ioctl_error[NDISK], ioctls[NDISK];
u_long ioctl_cmd;
int ioctl_arg, ioctl_flags;
bool no_pathbuf;

struct io {
	int disk;
	daddr_t blkno;
	int bcount;
	char *data;
};
struct io ios[16];
int nios;
struct buf bufs[16];
int nbufs;

int
disk_of(struct vnode *vp)
{
	for (int i = 0; i < NDISK; i++)
		if (vp == &disks[i])
			return i;
	return -1;
}

char pbname[64];
struct pathbuf the_pb;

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
	memset(m, 0, sizeof(*m));
	m->target = dm_target_lookup(kindname);
	if (m->target == nullptr)
		return -1;
	char buf[256];
	strlcpy(buf, words, sizeof(buf));
	int error = m->target->init(nullptr, &m->target_config, buf);
	if (error != 0)
		dm_target_unbusy(m->target);
	return error;
}

} // namespace

u_int module_gen = 1;

int
module_autoload(const char *, int)
{
	return ENOENT;
}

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
getdisksize(struct vnode *vp, uint64_t *numsec, unsigned *secsize)
{
	int i = disk_of(vp);
	*numsec = 1000u * (unsigned)(i + 1);
	*secsize = disk_secsize[i];
	return 0;
}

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

int
VOP_GETATTR(struct vnode *vp, struct vattr *va, kauth_cred_t)
{
	int i = disk_of(vp);
	KT_EXPECT_EQ(locks, unlocks + 1);
	if (getattr_error[i] != 0)
		return getattr_error[i];
	va->va_rdev = (dev_t)(0x1100 + i);
	return 0;
}

int
VOP_IOCTL(struct vnode *vp, u_long cmd, void *data, int flags, kauth_cred_t)
{
	int i = disk_of(vp);
	ioctls[i]++;
	ioctl_cmd = cmd;
	ioctl_arg = *(int *)data;
	ioctl_flags = flags;
	return ioctl_error[i];
}

int
VOP_STRATEGY(struct vnode *vp, struct buf *bp)
{
	if (nios < 16)
		ios[nios++] = {disk_of(vp), bp->b_blkno, bp->b_bcount, (char *)bp->b_data};
	return 0;
}

struct buf *
getiobuf(struct vnode *, bool)
{
	KT_EXPECT(nbufs < 16);
	if (nbufs == 16)
		nbufs = 0;
	memset(&bufs[nbufs], 0, sizeof(bufs[nbufs]));
	return &bufs[nbufs++];
}

void
nestiobuf_setup(struct buf *mbp, struct buf *bp, int off, size_t size)
{
	bp->b_data = (char *)mbp->b_data + off;
	bp->b_bcount = (int)size;
	bp->b_resid = (int)size;
}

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
	KT_EXPECT_EQ(closes[0], 4);
	KT_EXPECT_EQ(kind("linear")->ref_cnt, 0u);
}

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
	KT_EXPECT_EQ(m.target->deps(&m, deps), EACCES);
	KT_EXPECT_EQ(prop_array_count(deps), 1u);
	KT_EXPECT_EQ(locks, 2);
	KT_EXPECT_EQ(unlocks, 2);
	prop_object_release(deps);

	KT_EXPECT_EQ(kind("linear")->ref_cnt, 1u);
	KT_EXPECT_EQ(m.target->destroy(&m), 0);
	KT_EXPECT_EQ(kind("linear")->ref_cnt, 0u);
	KT_EXPECT_EQ(closes[1], 1);
	// A torn-down mapping has no size, dependencies or second teardown.
	secsize = 99;
	KT_EXPECT_EQ(kind("linear")->secsize(&m, &secsize), 0);
	KT_EXPECT_EQ(secsize, 0u);
	KT_EXPECT_EQ(kind("linear")->deps(&m, nullptr), ENOENT);
	KT_EXPECT_EQ(kind("linear")->destroy(&m), 0);
	KT_EXPECT_EQ(closes[1], 1);
}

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
		char *st = m.target->status(m.target_config);
		KT_EXPECT_STREQ(st, c.status);
		kmem_free(st, 1024);
		KT_EXPECT_EQ(m.target->destroy(&m), 0);
	}
	KT_EXPECT_EQ(kind("striped")->init(nullptr, nullptr, nullptr), EINVAL);
	// The disk opened before the one missing was closed again.
	for (int i = 0; i < NDISK; i++)
		KT_EXPECT_EQ(opens[i], closes[i]);
	KT_EXPECT_EQ(opens[0], 4);
	KT_EXPECT_EQ(kind("striped")->ref_cnt, 0u);
}

KTEST(dm_targets, striped_requests_are_cut_at_chunk_edges_onto_each_disk)
{
	setup();
	struct dm_mapping m;
	KT_ASSERT_EQ(map(&m, "striped", "3 8 /dev/sd0d 100 /dev/sd1d 200 /dev/sd2d 300"), 0);
	static char data[64 * DEV_BSIZE];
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
			KT_EXPECT_EQ(ios[i].data - data, off);
			off += c.out[i].blks * DEV_BSIZE;
		}
	}
	unsigned secsize = 0;
	KT_EXPECT_EQ(m.target->secsize(&m, &secsize), 0);
	KT_EXPECT_EQ(secsize, 2048u);

	// Syncing walks the disks in order and stops at the first failure.
	KT_EXPECT_EQ(m.target->sync(&m), 0);
	KT_EXPECT_EQ(ioctls[0] + ioctls[1] + ioctls[2], 3);
	ioctl_error[1] = ENODEV;
	KT_EXPECT_EQ(m.target->sync(&m), ENODEV);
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
	KT_EXPECT_EQ(prop_array_count(deps), 4u);
	prop_object_release(deps);

	KT_EXPECT_EQ(m.target->destroy(&m), 0);
	KT_EXPECT_EQ(closes[0] + closes[1] + closes[2], 3);
	KT_EXPECT_EQ(kind("striped")->ref_cnt, 0u);
	secsize = 9;
	KT_EXPECT_EQ(kind("striped")->secsize(&m, &secsize), 0);
	KT_EXPECT_EQ(secsize, 0u);
	KT_EXPECT_EQ(kind("striped")->deps(&m, nullptr), ENOENT);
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
	KT_EXPECT(s->upcall == l->upcall);
}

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
	KT_EXPECT_EQ(a->ref_cnt, 3);
	KT_EXPECT_EQ(opens[0], 1);
	struct dm_physdisk *b = dm_pdev_insert("/dev/sd3d");
	KT_ASSERT(b != nullptr && b != a);
	KT_EXPECT_EQ(b->pdev_numsec, 4000u);
	KT_EXPECT_EQ(b->pdev_secsize, 4096u);
	KT_EXPECT(dm_pdev_insert("/dev/sd0") == nullptr);
	no_pathbuf = true;
	KT_EXPECT(dm_pdev_insert("/dev/sd1d") == nullptr);
	no_pathbuf = false;
	KT_EXPECT_EQ(opens[1], 0);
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
	KT_EXPECT(e != nullptr && e != c);
	KT_EXPECT_EQ(opens[4], 1);
	KT_EXPECT_EQ(opens[5], 1);
	KT_EXPECT_EQ(c->ref_cnt, 2);
}

KTEST(dm_core, devices_are_found_by_minor_name_or_uuid_and_counted)
{
	setup();
	struct dm_dev *d[3];
	const char *names[3] = {"alpha", "beta", "gamma"};
	const char *uuids[3] = {"U-1", "", "U-3"};
	for (int i = 0; i < 3; i++) {
		d[i] = dm_dev_alloc();
		KT_ASSERT(d[i]->diskp != nullptr);
		strlcpy(d[i]->name, names[i], sizeof(d[i]->name));
		strlcpy(d[i]->uuid, uuids[i], sizeof(d[i]->uuid));
		d[i]->minor = (uint64_t)i + 1;
		d[i]->devt = (device_t)(uintptr_t)(0x100 + i);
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
	KT_EXPECT(dm_dev_lookup("gamma", nullptr, 1) == d[0]);
	KT_EXPECT(dm_dev_lookup("gamma", nullptr, 7) == d[2]);
	KT_EXPECT(dm_dev_lookup("", "", 0) == nullptr);
	KT_EXPECT(dm_dev_lookup("gamm", nullptr, 0) == nullptr);
	KT_EXPECT(dm_dev_lookup(nullptr, nullptr, 0) == nullptr);
	KT_EXPECT_EQ(d[0]->ref_cnt, 2u);
	KT_EXPECT_EQ(d[1]->ref_cnt, 1u);
	KT_EXPECT_EQ(d[2]->ref_cnt, 2u);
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
		KT_EXPECT_STREQ(name, names[i]);
		KT_EXPECT(prop_dictionary_get_uint32(e, "dev", &minor));
		KT_EXPECT_EQ(minor, i + 1);
	}
	prop_object_release(list);

	KT_EXPECT(dm_dev_detach((device_t)(uintptr_t)0x105) == nullptr);
	KT_EXPECT(dm_dev_detach((device_t)(uintptr_t)0x101) == d[1]);
	KT_EXPECT(dm_dev_lookup("beta", nullptr, 0) == nullptr);
	KT_EXPECT(dm_dev_rem(nullptr, "U-3", 0) == d[2]);
	KT_EXPECT(dm_dev_rem(nullptr, "U-3", 0) == nullptr);
	KT_EXPECT(dm_dev_rem(nullptr, nullptr, 1) == d[0]);
	list = dm_dev_prop_list();
	KT_EXPECT_EQ(prop_array_count(list), 0u);
	prop_object_release(list);
	for (int i = 0; i < 3; i++)
		dm_dev_free(d[i]);
}

namespace {

int destroyed;

int
count_destroy(struct dm_mapping *)
{
	destroyed++;
	return 0;
}

unsigned fake_secsize[3];

int
fake_secsize_of(struct dm_mapping *m, unsigned *s)
{
	*s = fake_secsize[m->start];
	return 0;
}

} // namespace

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
	KT_EXPECT_EQ(dm_table_io_count(&head), 2u);
	dm_table_release(&head, DM_TABLE_ACTIVE);
	dm_table_release(&head, DM_TABLE_INACTIVE);
	KT_EXPECT_EQ(dm_table_io_count(&head), 0u);

	// Three mappings into the inactive table, one into the active one.
	uint64_t lengths[3] = {100, 28, 1};
	for (int i = 0; i < 3; i++) {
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
	KT_EXPECT_EQ(dm_inactive_table_size(&head), 129u);
	KT_EXPECT_EQ(dm_table_get_target_count(&head, DM_TABLE_ACTIVE), 1);
	KT_EXPECT_EQ(dm_table_get_target_count(&head, DM_TABLE_INACTIVE), 3);
	KT_EXPECT_EQ(dm_table_io_count(&head), 0u);

	dm_table_switch_tables(&head);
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
		uint64_t numsec = 1;
		unsigned secsize = 1;
		dm_table_disksize(&head, &numsec, &secsize);
		KT_EXPECT_EQ(numsec, c.numsec);
		KT_EXPECT_EQ(secsize, c.secsize);
	}
	k.secsize = nullptr;
	uint64_t numsec = 1;
	unsigned secsize = 1;
	dm_table_disksize(&head, &numsec, &secsize);
	KT_EXPECT_EQ(numsec, 0u);
	KT_EXPECT_EQ(secsize, 0u);
	KT_EXPECT_EQ(dm_table_io_count(&head), 0u);

	KT_EXPECT_EQ(dm_table_destroy(&head, DM_TABLE_INACTIVE), 0);
	KT_EXPECT_EQ(destroyed, 1);
	KT_EXPECT_EQ(dm_table_get_target_count(&head, DM_TABLE_INACTIVE), 0);
	KT_EXPECT_EQ(dm_table_get_target_count(&head, DM_TABLE_ACTIVE), 3);
	k.destroy = nullptr;
	KT_EXPECT_EQ(dm_table_destroy(&head, DM_TABLE_ACTIVE), 0);
	KT_EXPECT_EQ(destroyed, 1);
	KT_EXPECT_EQ(dm_table_size(&head), 0u);
	dm_table_head_destroy(&head);
}
