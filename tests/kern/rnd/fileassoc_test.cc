// File associations on a tmpfs root: a hook's data per file, the table's
// growth from 128 to 256 buckets at its 128th entry with every entry still
// found, clearing and removal.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/syscallargs.h"
#include "sys/fileassoc.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

namespace {

// Files are created through the open and close system calls on a freshly booted tmpfs root, then
// looked up by name for the vnodes that the associations hang on. Each test boots the environment,
// registers its hooks, adds data per vnode and checks lookups, the bucket count and the return
// codes. Cleanup and visit callbacks report only through file-wide counters, so a test that reads
// a counter depends on its value beforehand.
long u_open(const char *p, int flags, uint32_t mode = 0644)
	{ return usys(sys_open, sys_open_args{ustr(p), flags, mode}); }
long u_close(int fd) { return usys(sys_close, sys_close_args{fd}); }

// Returns the vnode with the reference taken by the name lookup, which the caller must drop with
// vrele; nullptr if the open or the lookup fails. The descriptor is closed first, so it isn't what
// keeps the vnode held.
struct vnode *
mkfile(int i)
{
	char p[32];
	snprintf(p, sizeof(p), "/f%d", i);
	long fd = u_open(p, O_WRONLY | O_CREAT);
	if (fd < 0)
		return nullptr;
	u_close((int)fd);
	struct vnode *vp = nullptr;
	if (namei_simple_kernel(p, NSM_NOFOLLOW_NOEMULROOT, &vp) != 0)
		return nullptr;
	return vp;
}

int cleaned;
// The data are static ints, so there is nothing to free and counting the calls is enough.
void cleanup(void *) { cleaned++; }

} // namespace

KTEST(fileassoc, a_table_doubles_at_its_128th_entry)
{
	tmpfs_env_boot(0);
	fileassoc_t hook;
	KT_ASSERT_EQ(fileassoc_register("test", cleanup, &hook), 0);
	static struct vnode *vps[130];
	static int data[130];
	for (int i = 0; i < 130; i++) {
		vps[i] = mkfile(i);
		KT_ASSERT(vps[i] != nullptr);
		KT_ASSERT_EQ(fileassoc_add(vps[i], hook, &data[i]), 0);
		// The check follows the add, so i = 126 is the 127th entry, still with 128 buckets, and i
		// = 127 is the 128th, which brings 256.
		KT_EXPECT_EQ(fileassoc_table_nslots(vps[i]->v_mount), i < 127 ? 128u : 256u);
	}
	// Runs after the growth, so entries added under 128 buckets must be found under 256.
	for (int i = 0; i < 130; i++)
		KT_EXPECT_EQ(fileassoc_lookup(vps[i], hook), (void *)&data[i]);
	// A second add for the same file and hook is refused, even with different data.
	KT_EXPECT_EQ(fileassoc_add(vps[5], hook, &data[6]), EEXIST);
	KT_EXPECT_EQ(fileassoc_clear(vps[5], hook), 0);
	KT_EXPECT_EQ(cleaned, 1);
	KT_EXPECT(fileassoc_lookup(vps[5], hook) == nullptr);
	KT_EXPECT_EQ(fileassoc_file_delete(vps[6]), 0);
	KT_EXPECT_EQ(cleaned, 2);
	KT_EXPECT_EQ(fileassoc_file_delete(vps[6]), ENOENT);
	// Read the mount while the vnodes are still referenced; the table is deleted through it after
	// they are released.
	struct mount *mp = vps[0]->v_mount;
	for (int i = 0; i < 130; i++)
		vrele(vps[i]);
	KT_EXPECT_EQ(fileassoc_table_delete(mp), 0);
	// Files 5 and 6 have already had their cleanup, leaving 130 - 2 = 128 for the table's
	// deletion.
	KT_EXPECT_EQ(cleaned, 2 + 128);
	KT_EXPECT_EQ(fileassoc_table_delete(mp), EEXIST);
}

namespace {

int visited, visited_sum, cleaned_a, cleaned_b;
// The data must point to an int, and so must the cookie, which counts calls separately from the
// global counter.
void visit(void *data, void *cookie)
{
	visited++;
	visited_sum += *(int *)data;
	*(int *)cookie += 1;
}
void cleanup_a(void *) { cleaned_a++; }
void cleanup_b(void *) { cleaned_b++; }

} // namespace

KTEST(fileassoc, two_hooks_on_a_file_keep_their_data_apart)
{
	tmpfs_env_boot(0);
	fileassoc_t a, b;
	KT_ASSERT_EQ(fileassoc_register("a", cleanup_a, &a), 0);
	KT_ASSERT_EQ(fileassoc_register("b", cleanup_b, &b), 0);
	static struct vnode *vps[4];
	static int da[4] = {1, 2, 3, 4}, db[4] = {10, 20, 30, 40};
	for (int i = 0; i < 4; i++) {
		vps[i] = mkfile(i);
		KT_ASSERT(vps[i] != nullptr);
	}
	struct mount *mp = vps[0]->v_mount;
	// No table yet: nothing to run over or clear.
	int calls = 0;
	KT_EXPECT_EQ(fileassoc_table_run(mp, a, visit, &calls), EEXIST);
	KT_EXPECT_EQ(fileassoc_table_clear(mp, a), EEXIST);
	KT_EXPECT_EQ(fileassoc_table_nslots(mp), 0u);
	for (int i = 0; i < 4; i++)
		KT_ASSERT_EQ(fileassoc_add(vps[i], a, &da[i]), 0);
	for (int i = 0; i < 2; i++)
		KT_ASSERT_EQ(fileassoc_add(vps[i], b, &db[i]), 0);
	KT_EXPECT_EQ(fileassoc_lookup(vps[1], a), (void *)&da[1]);
	KT_EXPECT_EQ(fileassoc_lookup(vps[1], b), (void *)&db[1]);
	KT_EXPECT(fileassoc_lookup(vps[3], b) == nullptr);
	// A run visits one hook's data alone.
	visited = visited_sum = calls = 0;
	KT_EXPECT_EQ(fileassoc_table_run(mp, b, visit, &calls), 0);
	KT_EXPECT_EQ(visited, 2);
	// Only files 0 and 1 carry data for b: 10 + 20.
	KT_EXPECT_EQ(visited_sum, 30);
	KT_EXPECT_EQ(calls, 2);
	visited = visited_sum = 0;
	KT_EXPECT_EQ(fileassoc_table_run(mp, a, visit, &calls), 0);
	KT_EXPECT_EQ(visited, 4);
	KT_EXPECT_EQ(visited_sum, 10);
	// Clearing one hook's entry of a file leaves the other's.
	KT_EXPECT_EQ(fileassoc_clear(vps[0], a), 0);
	KT_EXPECT_EQ(cleaned_a, 1);
	KT_EXPECT_EQ(cleaned_b, 0);
	KT_EXPECT(fileassoc_lookup(vps[0], a) == nullptr);
	KT_EXPECT_EQ(fileassoc_lookup(vps[0], b), (void *)&db[0]);
	// Clearing a hook over the table: its cleanup for each of its entries.
	KT_EXPECT_EQ(fileassoc_table_clear(mp, a), 0);
	// One from clearing file 0 above, then files 1, 2 and 3.
	KT_EXPECT_EQ(cleaned_a, 1 + 3);
	KT_EXPECT_EQ(cleaned_b, 0);
	KT_EXPECT(fileassoc_lookup(vps[2], a) == nullptr);
	KT_EXPECT_EQ(fileassoc_lookup(vps[1], b), (void *)&db[1]);
	// A file's record goes with all its hooks' data.
	KT_EXPECT_EQ(fileassoc_file_delete(vps[1]), 0);
	// File 1 lost its data for a in the table-wide clear, so only b's cleanup runs here.
	KT_EXPECT_EQ(cleaned_b, 1);
	KT_EXPECT(fileassoc_lookup(vps[1], b) == nullptr);
	KT_EXPECT_EQ(fileassoc_deregister(a), 0);
	KT_EXPECT_EQ(fileassoc_table_delete(mp), 0);
	// The last data left is b's on file 0.
	KT_EXPECT_EQ(cleaned_b, 2);
	KT_EXPECT_EQ(fileassoc_table_nslots(mp), 0u);
	for (int i = 0; i < 4; i++)
		vrele(vps[i]);
}

KTEST(fileassoc, the_table_doubles_again_at_its_256th_entry)
{
	tmpfs_env_boot(0);
	fileassoc_t hook;
	KT_ASSERT_EQ(fileassoc_register("test", cleanup, &hook), 0);
	static int data[260];
	struct mount *mp = nullptr;
	for (int i = 0; i < 260; i++) {
		struct vnode *vp = mkfile(i);
		KT_ASSERT(vp != nullptr);
		KT_ASSERT_EQ(fileassoc_add(vp, hook, &data[i]), 0);
		mp = vp->v_mount;
		// The 128th entry (i = 127) gives 256 buckets and the 256th (i = 255) gives 512.
		KT_EXPECT_EQ(fileassoc_table_nslots(mp), i < 127 ? 128u : i < 255 ? 256u : 512u);
		// The reference is dropped at once, yet the run below must still visit this file's entry.
		vrele(vp);
	}
	int calls = 0;
	// The counter is shared with the two-hook test, so it is reset before the run.
	visited = 0;
	KT_EXPECT_EQ(fileassoc_table_run(mp, hook, visit, &calls), 0);
	KT_EXPECT_EQ(visited, 260);
}
