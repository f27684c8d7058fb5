// The paths through the indirect blocks and the sequential test.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "tests/runner/ktest.h"

namespace {

struct ufs_mountdata ump;
struct inode ino;
struct vnode vn;

// Every call refills the same static objects, so a vnode from an earlier call takes on the new
// geometry.
struct vnode *
fake(int ptrshift)
{
	memset(&ump, 0, sizeof(ump));
	ump.um_ptrshift = ptrshift;
	ump.um_ptrsperblk = 1u << ptrshift;
	ump.um_seqstep = 1;
	ino.i_ump = &ump;
	vn.v_data = &ino;
	return &vn;
}

} // namespace

KTEST(ufs_bmap, indirect_paths_name_the_blocks_on_the_way)
{
	// The first step is the slot in the inode, then one step per indirect block. With 2048
	// pointers, block 2060 (12 + 2048) is the first under the double indirect block: slot 1, entry
	// 0 of block -2061, entry 0 of block -2060. An indirect block is named by the negated first
	// data block it maps, less one for each level above single.
	struct {
		int shift;
		daddr_t bn;
		int n;
		struct ufs_indirstep want[4];
	} cases[] = {
		{11, 12, 2, {{-12, 0, 0}, {-12, 0, 0}}},
		{11, -12, 1, {{-12, 0, 0}}},
		{11, 2059, 2, {{-12, 0, 0}, {-12, 2047, 0}}},
		{11, 2060, 3, {{-2061, 1, 0}, {-2061, 0, 0}, {-2060, 0, 0}}},
		{11, 4108, 3, {{-2061, 1, 0}, {-2061, 1, 0}, {-4108, 0, 0}}},
		// 1 KiB ext2 blocks: 256 pointers.
		{8, 12 + 256, 3, {{-269, 1, 0}, {-269, 0, 0}, {-268, 0, 0}}},
		{8, 12 + 256 + 65536, 4,
		    {{-(12 + 256 + 65536 + 2), 2, 0}, {-(12 + 256 + 65536 + 2), 0, 0},
		     {-(12 + 256 + 65536 + 1), 0, 0}, {-(12 + 256 + 65536), 0, 0}}},
	};
	for (auto &c : cases) {
		struct ufs_indirstep got[4];
		int n = -1;
		// Filled with a pattern so that a step left unwritten cannot match.
		memset(got, 0x55, sizeof(got));
		KT_EXPECT_EQ(ufs_getlbns(fake(c.shift), c.bn, got, &n), 0);
		KT_EXPECT_EQ(n, c.n);
		for (int i = 0; i < c.n && i < n; i++) {
			KT_EXPECT_EQ(got[i].is_lbn, c.want[i].is_lbn);
			KT_EXPECT_EQ(got[i].is_index, c.want[i].is_index);
		}
	}
	// Past the triple indirect range.
	struct ufs_indirstep got[4];
	int n;
	// The sum of the direct, single, double and triple ranges, so it is the first block out of
	// reach and past - 1 the last within.
	daddr_t past = 12 + 256 + 65536 + 16777216;
	KT_EXPECT_EQ(ufs_getlbns(fake(8), past, got, &n), EFBIG);
	KT_EXPECT_EQ(ufs_getlbns(fake(8), past - 1, got, &n), 0);
}

KTEST(ufs_bmap, the_sequential_test_needs_a_first_pointer)
{
	// Called for its effect on ump: with a step of 1 the next block must be exactly one higher,
	// and address 0 is a hole that nothing follows.
	fake(11);
	KT_EXPECT(!ufs_issequential(&ump, 0, 1));
	KT_EXPECT(ufs_issequential(&ump, 5, 6));
	KT_EXPECT(!ufs_issequential(&ump, 5, 7));
}
