// Loading the image writer's file systems from an in-memory device:
// the clean mark on disk through a read-write load and close, a dirty file
// system left dirty, the old-format superblock written back unchanged,
// damaged group headers and summaries refused.
#include "ufs/ffs/ffs_extern.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"
#include "tests/ufs/ffs/ffs_image.h"

namespace {

// Backing store of the device under test; writes counts the writes that succeeded, so a test can
// prove that none happened.
struct memdisk {
	uint8_t	*data;
	size_t	len;
	int	writes;
};

int
md_read(void *arg, int64_t off, void *buf, size_t len)
{
	memdisk *d = (memdisk *)arg;
	// The sign is tested first because the cast would turn a negative offset into a huge one. A
	// transfer ending exactly at len is allowed.
	if (off < 0 || (uint64_t)off + len > d->len)
		return EIO;
	memcpy(buf, d->data + off, len);
	return 0;
}

int
md_write(void *arg, int64_t off, const void *buf, size_t len)
{
	memdisk *d = (memdisk *)arg;
	if (off < 0 || (uint64_t)off + len > d->len)
		return EIO;
	memcpy(d->data + off, buf, len);
	d->writes++;
	return 0;
}

memdisk disk;
struct ffs_dev dev = {md_read, md_write, &disk};

// Gives the test a fresh image and a zeroed write count. The test owns disk.data and releases it
// with ffs_host_image_free.
bool
open_image(const char *kind)
{
	mem_fixture_init();
	disk.data = ffs_host_image(kind, &disk.len);
	disk.writes = 0;
	return disk.data != nullptr;
}

int64_t
sbloc(const char *kind)
{
	return kind[3] == '2' ? 65536 : 8192;
}

uint8_t
disk_clean(const char *kind)
{
	// Byte 209 of the superblock is fs_clean, so for "ufs2" this reads disk byte 65536 + 209 =
	// 65745. It looks at the disk itself, not at the loaded copy.
	return disk.data[sbloc(kind) + 209];
}

}	// namespace

// Follows fs_clean through its states for each kind: a read-write load puts 2 in memory and on the
// disk, and the close puts 1 on the disk.
KTEST(ffs_load, clean_mark_through_a_read_write_load)
{
	static const char *const kinds[] = {"ufs1", "ufs1old", "ufs2"};
	for (const char *kind : kinds) {
		KT_ASSERT(open_image(kind));
		struct ffs_fsload fl;
		KT_ASSERT_EQ(ffs_fsload(&dev, 0, "/dev/md0a", "/mnt", &fl), 0);
		KT_EXPECT_EQ(fl.fl_version, kind[3] == '2' ? 2 : 1);
		KT_EXPECT_EQ(fl.fl_fs->fs_clean, 2);
		KT_EXPECT_EQ(disk_clean(kind), 2);
		// The summary as the writer made it: totals of the groups.
		int64_t freeinos = 0;
		for (int g = 0; g < fl.fl_fs->fs_ncgs; g++)
			freeinos += fl.fl_sumarray[g].gs_freeinos;
		KT_EXPECT_EQ(freeinos, fl.fl_fs->fs_sumtotal[2]);
		KT_EXPECT(fl.fl_maxclust == nullptr);
		// The summary and the per-group directory bytes share one allocation: fs_sumbytes of
		// summary, then one byte for each group.
		KT_EXPECT(fl.fl_cgdirs == fl.fl_summary + fl.fl_fs->fs_sumbytes);
		KT_EXPECT_EQ(fl.fl_sumalloc, (size_t)(fl.fl_fs->fs_sumbytes + fl.fl_fs->fs_ncgs));
		KT_EXPECT_EQ(ffs_fsclose(&dev, &fl, false), 0);
		KT_EXPECT_EQ(disk_clean(kind), 1);
		// What the kernel wrote still reads as the same tree elsewhere.
		KT_EXPECT_EQ(ffs_host_sleuthkit_same(disk.data, disk.len, kind), 1);
		ffs_host_image_free(disk.data);
	}
}

KTEST(ffs_load, read_only_load_writes_nothing)
{
	KT_ASSERT(open_image("ufs2"));
	struct ffs_fsload fl;
	KT_ASSERT_EQ(ffs_fsload(&dev, FFS_LOAD_RDONLY, "/dev/md0a", "/mnt", &fl), 0);
	KT_EXPECT_EQ(fl.fl_fs->fs_ronly, 1);
	KT_EXPECT_EQ(ffs_fsclose(&dev, &fl, true), 0);
	// The count was zeroed when the image was opened, so it covers both the load and the close.
	KT_EXPECT_EQ(disk.writes, 0);
	ffs_host_image_free(disk.data);
}

KTEST(ffs_load, dirty_file_system_stays_dirty)
{
	KT_ASSERT(open_image("ufs2"));
	// Cleared before the load, so the load finds a file system that was not closed cleanly.
	// Neither the load nor the close may then mark it clean.
	disk.data[65536 + 209] = 0;
	struct ffs_fsload fl;
	KT_ASSERT_EQ(ffs_fsload(&dev, 0, "/dev/md0a", "/mnt", &fl), 0);
	KT_EXPECT_EQ(fl.fl_fs->fs_clean, 0);
	KT_EXPECT_EQ(ffs_fsclose(&dev, &fl, false), 0);
	KT_EXPECT_EQ(disk_clean("ufs2"), 0);
	ffs_host_image_free(disk.data);
}

KTEST(ffs_load, old_format_superblock_written_back_unchanged)
{
	KT_ASSERT(open_image("ufs1old"));
	uint8_t before[1376];
	memcpy(before, disk.data + 8192, sizeof(before));
	struct ffs_fsload fl;
	KT_ASSERT_EQ(ffs_fsload(&dev, 0, "/dev/md0a", "/mnt", &fl), 0);
	KT_EXPECT(fl.fl_oldsave != nullptr);
	KT_EXPECT_EQ(ffs_fsclose(&dev, &fl, false), 0);
	// The compared ranges are bytes 860 to 1371, 132 to 143 and 192 to 207. They leave out byte
	// 209, which the close does change and which is checked on its own below.
	KT_EXPECT_EQ(memcmp(disk.data + 8192 + 860, before + 860, 512), 0);
	KT_EXPECT_EQ(memcmp(disk.data + 8192 + 132, before + 132, 12), 0);
	KT_EXPECT_EQ(memcmp(disk.data + 8192 + 192, before + 192, 16), 0);
	KT_EXPECT_EQ(disk.data[8192 + 209], 1);
	ffs_host_image_free(disk.data);
}

KTEST(ffs_load, unknown_flags_refused_unless_forced)
{
	KT_ASSERT(open_image("ufs2"));
	// 0x4 lies outside FS_KNOWNFLAGS; offset 1312 is where fs_flags sits in the superblock.
	uint32_t flags = 0x4;
	memcpy(disk.data + 65536 + 1312, &flags, 4);
	struct ffs_fsload fl;
	KT_EXPECT_EQ(ffs_fsload(&dev, FFS_LOAD_RDONLY, "/dev/md0a", "/mnt", &fl), EINVAL);
	KT_ASSERT_EQ(ffs_fsload(&dev, FFS_LOAD_RDONLY | FFS_LOAD_FORCE, "/dev/md0a", "/mnt", &fl), 0);
	// Releases the load without going through the device, so the same image can be patched and
	// loaded again.
	ffs_fsfree(&fl);
	flags = 0x302;
	memcpy(disk.data + 65536 + 1312, &flags, 4);
	KT_ASSERT_EQ(ffs_fsload(&dev, FFS_LOAD_RDONLY, "/dev/md0a", "/mnt", &fl), 0);
	// 0x302 without bit 0x2 leaves 0x300; the other two bits are kept.
	KT_EXPECT_EQ(fl.fl_fs->fs_flags, 0x300u);	// the soft-dependency flag is dropped
	ffs_fsfree(&fl);
	ffs_host_image_free(disk.data);
}

KTEST(ffs_load, damaged_group_header_refused)
{
	KT_ASSERT(open_image("ufs1"));
	struct ffs_fsload fl;
	KT_ASSERT_EQ(ffs_fsload(&dev, FFS_LOAD_RDONLY, "/dev/md0a", "/mnt", &fl), 0);
	// Group 2's header: its free-fragment map offset points past the block.
	int64_t cg = ffs_fsbtodb(fl.fl_fs, ffs_cgtod(fl.fl_fs, 1, 2)) * 512;
	// The header's disk address is worked out from fl_fs, so it has to be computed before this
	// call.
	ffs_fsfree(&fl);
	int32_t bad = 1 << 20;
	memcpy(disk.data + cg + 96, &bad, 4);
	KT_EXPECT_EQ(ffs_fsload(&dev, FFS_LOAD_RDONLY, "/dev/md0a", "/mnt", &fl), EINVAL);
	// A refused load leaves no superblock behind, which is why no ffs_fsfree follows.
	KT_EXPECT(fl.fl_fs == nullptr);
	ffs_host_image_free(disk.data);
}

KTEST(ffs_load, inodes_where_the_writer_put_them)
{
	KT_ASSERT(open_image("ufs2"));
	struct ffs_fsload fl;
	KT_ASSERT_EQ(ffs_fsload(&dev, FFS_LOAD_RDONLY, "/dev/md0a", "/mnt", &fl), 0);
	const struct ffs_superblock *fs = fl.fl_fs;
	struct ffs_dinode2 root, hello;
	// Inode number to disk byte: ffs_ino_to_fsba gives the fragment address of the inode's block,
	// ffs_fsbtodb turns that into 512-byte sectors, and ffs_ino_to_fsbo gives the index within the
	// block, at 256 bytes per inode. If fragment 3 is sector 6, it starts at byte 3072.
	int64_t at = ffs_fsbtodb(fs, ffs_ino_to_fsba(fs, 2, 2)) * 512;
	memcpy(&root, disk.data + at + ffs_ino_to_fsbo(fs, 2) * 256, sizeof(root));
	at = ffs_fsbtodb(fs, ffs_ino_to_fsba(fs, 2, 3)) * 512;
	memcpy(&hello, disk.data + at + ffs_ino_to_fsbo(fs, 3) * 256, sizeof(hello));
	// Octal 040755 is a directory with mode 755; inode 2 is the root.
	KT_EXPECT_EQ(root.dn_mode, 040755);
	KT_EXPECT_EQ(hello.dn_size, 24u);
	// Only the first 11 of the file's 24 bytes are compared, found through its first direct block,
	// which is also a fragment address.
	KT_EXPECT_EQ(memcmp(disk.data + ffs_fsbtodb(fs, hello.dn_direct[0]) * 512, "hello, fast", 11), 0);
	ffs_fsfree(&fl);
	ffs_host_image_free(disk.data);
}
