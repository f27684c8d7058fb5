// tmpfs accounting: the byte limit against the system's free memory, the
// node cap, name size classes.

#include "sys/param.h"
#include "sys/systm.h"
#include "uvm/uvm_extern.h"
#include "fs/tmpfs/tmpfs.h"
#include "tests/runner/ktest.h"
#include "tests/uvm/uvm_env.h"

namespace {

struct tmpfs_mnt tmnt;	// mutexes want 32-bit addresses

// Wipes the shared record, so a test that calls this twice destroys the first setup before the
// second.
void
mnt_setup(uint64_t limit, uint32_t nodes)
{
	uvm_env_boot();
	tmpfs_pools_init();
	memset(&tmnt, 0, sizeof(tmnt));
	tmnt.tm_node_limit = nodes;
	tmpfs_mntmem_init(&tmnt, limit);
}

} // namespace

KTEST(tmpfs_mem, byte_limit_refuses_reaching_it_exactly)
{
	mnt_setup(8192, 100);
	KT_EXPECT(tmpfs_mem_incr(&tmnt, 8191));
	KT_EXPECT(!tmpfs_mem_incr(&tmnt, 1));	// would make 8192
	KT_EXPECT_EQ(tmnt.tm_bytes_used, 8191u);
	// Back to zero, so that the next request reaches the limit by itself.
	tmpfs_mem_decr(&tmnt, 8191);
	KT_EXPECT(!tmpfs_mem_incr(&tmnt, 8192));
	KT_EXPECT(!tmpfs_mem_incr(&tmnt, ~(size_t)0));	// no wrap-around
	// The two figures below are read with the accounting lock held.
	mutex_enter(&tmnt.tm_mem_lock);
	KT_EXPECT_EQ(tmpfs_bytes_max(&tmnt), 8192u);
	KT_EXPECT_EQ(tmpfs_pages_avail(&tmnt), 2u);
	mutex_exit(&tmnt.tm_mem_lock);
	tmpfs_mntmem_destroy(&tmnt);
}

KTEST(tmpfs_mem, with_only_the_reserve_free_a_mount_fills_its_own_page)
{
	mnt_setup(TMPFS_NO_BYTE_LIMIT, 100);
	// These counters belong to the whole VM system, so they are saved here and put back before the
	// test ends.
	int free = uvmexp.free, files = uvmexp.filepages, wired = uvmexp.wired;
	uvmexp.free = 1024;
	uvmexp.filepages = 0;
	uvmexp.wired = 0;
	KT_EXPECT_EQ(tmpfs_mem_info(false), 1024u);
	struct tmpfs_node *root = tmpfs_node_get(&tmnt);
	KT_EXPECT(root == nullptr);	// nothing held yet: the maximum is 0
	KT_EXPECT_EQ(tmnt.tm_node_count, 0u);	// and the count is back
	// Once something is held, the rest of its page may be used.
	tmnt.tm_bytes_used = 100;
	// 100 + 3995 = 4095, one byte short of the page; one more would reach 4096 and is refused.
	KT_EXPECT(tmpfs_mem_incr(&tmnt, 3995));
	KT_EXPECT(!tmpfs_mem_incr(&tmnt, 1));
	// The 100 bytes were set by hand, and nothing allocated will give them back.
	tmnt.tm_bytes_used = 0;
	uvmexp.free = free;
	uvmexp.filepages = files;
	uvmexp.wired = wired;
	KT_EXPECT(tmpfs_mem_info(false) > 1024);
	tmpfs_mntmem_destroy(&tmnt);
}

KTEST(tmpfs_mem, node_cap_of_four_holds_three_nodes)
{
	mnt_setup(TMPFS_NO_BYTE_LIMIT, 4);
	struct tmpfs_node *n[4];
	for (int i = 0; i < 3; i++) {
		n[i] = tmpfs_node_get(&tmnt);
		KT_ASSERT(n[i] != nullptr);
	}
	// The cap works like the byte limit: reaching it is already refused, and the failed attempt
	// must leave both counts at three nodes.
	n[3] = tmpfs_node_get(&tmnt);
	KT_EXPECT(n[3] == nullptr);
	KT_EXPECT_EQ(tmnt.tm_node_count, 3u);
	KT_EXPECT_EQ(tmnt.tm_bytes_used, 3 * sizeof(struct tmpfs_node));
	for (int i = 0; i < 3; i++)
		tmpfs_node_put(&tmnt, n[i]);
	KT_EXPECT_EQ(tmnt.tm_node_count, 0u);
	KT_EXPECT_EQ(tmnt.tm_bytes_used, 0u);
	tmpfs_mntmem_destroy(&tmnt);
}

KTEST(tmpfs_mem, names_are_charged_in_32_byte_classes)
{
	mnt_setup(TMPFS_NO_BYTE_LIMIT, 100);
	struct {
		size_t len, charge;
	} cases[] = {{1, 32}, {32, 32}, {33, 64}, {255, 256}, {1000, 1024}, {1024, 1024}};
	for (auto &c : cases) {
		char *s = tmpfs_strname_alloc(&tmnt, c.len);
		KT_ASSERT(s != nullptr);
		KT_EXPECT_EQ(tmnt.tm_bytes_used, c.charge);
		memset(s, 'x', c.charge);	// the whole class is ours
		// The length must be the one used for the allocation, as the charge to give back follows
		// from it.
		tmpfs_strname_free(&tmnt, s, c.len);
		KT_EXPECT_EQ(tmnt.tm_bytes_used, 0u);
	}
	// A refused charge takes nothing.
	tmpfs_mntmem_destroy(&tmnt);
	mnt_setup(4096, 100);
	// This leaves 40 bytes. A 33-byte name would fit by its length, but its class of 64 does not,
	// so the refusal shows that the rounded size is what counts.
	KT_EXPECT(tmpfs_mem_incr(&tmnt, 4096 - 40));
	KT_EXPECT(tmpfs_strname_alloc(&tmnt, 33) == nullptr);
	KT_EXPECT_EQ(tmnt.tm_bytes_used, 4096u - 40);
	tmpfs_mem_decr(&tmnt, 4096 - 40);
	tmpfs_mntmem_destroy(&tmnt);
}

KTEST(tmpfs_mem, entry_records_and_name_comparison)
{
	mnt_setup(TMPFS_NO_BYTE_LIMIT, 100);
	struct tmpfs_dirent *de = tmpfs_dirent_get(&tmnt);
	KT_ASSERT(de != nullptr);
	KT_EXPECT_EQ(tmnt.tm_bytes_used, sizeof(struct tmpfs_dirent));
	tmpfs_dirent_put(&tmnt, de);
	KT_EXPECT_EQ(tmnt.tm_bytes_used, 0u);
	// The result is true when the names differ, in their bytes or only in length.
	KT_EXPECT(!tmpfs_strname_neqlen("abc", 3, "abc", 3));
	KT_EXPECT(tmpfs_strname_neqlen("abc", 3, "abd", 3));
	KT_EXPECT(tmpfs_strname_neqlen("abc", 3, "abcd", 4));
	tmpfs_mntmem_destroy(&tmnt);
}
