// The memory file system's argument record, the compiled-in root image's
// acceptance, and image I/O kept inside the image.
#include "ufs/mfs/mfsnode.h"
#include "ufs/ffs/fs.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

namespace {

// Aligned because make_image lays a superblock structure over it; the size is exactly 64 fragments
// of 1024 bytes.
alignas(8) uint8_t image[64 * 1024];

// Writes a superblock at byte 8192 with only the magic and the sizes set; everything else stays
// zero.
void
make_image(uint32_t magic, int32_t nfrags)
{
	memset(image, 0, sizeof(image));
	struct ffs_superblock *fs = (struct ffs_superblock *)(image + 8192);
	fs->fs_magicnum = magic;
	fs->fs_bsize = 8192;
	fs->fs_fragsize = 1024;
	fs->fs_old_nfrags = nfrags;
}

}	// namespace

KTEST(mfs, argument_record_size)
{
	struct mfs_mountargs args;
	memset(&args, 0, sizeof(args));
	KT_EXPECT_EQ(mfs_checkargs(&args, 119), EINVAL);
	KT_EXPECT_EQ(mfs_checkargs(nullptr, 120), EINVAL);
	KT_EXPECT_EQ(mfs_checkargs(&args, 120), 0);
}

KTEST(mfs, miniroot_needs_a_version_1_superblock)
{
	make_image(FFS_UFS2_MAGIC, 64);
	KT_EXPECT_EQ(mfs_initminiroot(image, sizeof(image)), 0u);
	KT_EXPECT(mfs_rootbase == nullptr);
	// A superblock claiming more than the image holds is not taken either.
	make_image(FFS_UFS1_MAGIC, 65);
	KT_EXPECT_EQ(mfs_initminiroot(image, sizeof(image)), 0u);
	// 64 fragments of 1024 bytes make 65536, the whole image; the 65 tried before would need
	// 66560.
	make_image(FFS_UFS1_MAGIC, 64);
	KT_EXPECT_EQ(mfs_initminiroot(image, sizeof(image)), 65536u);
	KT_EXPECT(mfs_rootbase == image);
	mfs_resetminiroot();
}

KTEST(mfs, image_io_stays_inside_the_image)
{
	uint8_t buf[1024];
	memset(image, 0x11, sizeof(image));
	// Blocks are 512 bytes: 126 starts at 64512 and 1024 more bytes end exactly at 65536, while
	// 127 would end at 66048. Block 128 is the end itself, allowed only for an empty transfer. 1
	// << 60 blocks would overflow a 64-bit byte offset.
	struct { int64_t blk; size_t count; int error; } cases[] = {
		{0, 1024, 0}, {126, 1024, 0}, {127, 1024, EINVAL}, {128, 0, 0},
		{129, 0, EINVAL}, {-1, 512, EINVAL}, {(int64_t)1 << 60, 512, EINVAL},
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(mfs_imageio(image, sizeof(image), c.blk, c.count, buf, true), c.error);
	// Block 2 is byte 1024, so the write covers 1024 to 1535 and byte 1536 must keep its old
	// value.
	memset(buf, 0x22, sizeof(buf));
	KT_EXPECT_EQ(mfs_imageio(image, sizeof(image), 2, 512, buf, false), 0);
	KT_EXPECT_EQ(image[1024], 0x22);
	KT_EXPECT_EQ(image[1536], 0x11);
}
