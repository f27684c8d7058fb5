// Reading UDF volumes mkudffs made and the test writer filled: trees walk
// back as their manifest on every revision and allocation kind; statistics
// agree with udfinfo; the mount refusals.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/stat.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "fs/udf/udf.h"
#include "tests/runner/ktest.h"
#include "tests/fs/udf/udf_img.h"
#include "tests/fs/udf/udf_env.h"

namespace {

char want[UDF_IMG_LISTMAX], got[UDF_IMG_LISTMAX], info[4096];

// Line by line, so a difference shows where it is.
void
expect_lines(const char *g, const char *w)
{
	while (*g != 0 || *w != 0) {
		const char *ge = strchr(g, '\n'), *we = strchr(w, '\n');
		const size_t gl = ge != nullptr ? (size_t)(ge - g) : strlen(g);
		const size_t wl = we != nullptr ? (size_t)(we - w) : strlen(w);
		char gb[300], wb[300];
		strlcpy(gb, g, MIN(gl + 1, sizeof(gb)));
		strlcpy(wb, w, MIN(wl + 1, sizeof(wb)));
		KT_EXPECT_STREQ(gb, wb);
		if (strcmp(gb, wb) != 0)
			return;
		g += gl + (ge != nullptr);
		w += wl + (we != nullptr);
	}
}

void
expect_tree(const char *args)
{
	KT_ASSERT_NE(udf_env_mkimage(args, want, info), 0u);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	struct vnode *root;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_EXPECT(root->v_vflag & VV_ROOT);
	KT_EXPECT_EQ(udf_env_listing(root, got, sizeof(got)), 0);
	expect_lines(got, want);
	vput(root);
	struct statvfs sv;
	KT_EXPECT_EQ(VFS_STATVFS(mp, &sv), 0);
	KT_EXPECT_EQ((long)sv.f_bfree, udf_env_info(info, "freeblocks") - 128);
	KT_EXPECT_EQ((long)sv.f_bavail, 0);
	KT_EXPECT_EQ((long)sv.f_files, udf_env_info(info, "numfiles") + udf_env_info(info, "numdirs"));
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
}

} // namespace

KTEST(udf, filled_volumes_of_every_revision_and_allocation_kind_walk_as_their_manifest)
{
	udf_env_boot();
	const char *const cases[] = {
		"16777216 512 '--media-type=hd --udfrev=2.01' tree short",
		"16777216 512 '--media-type=hd --udfrev=2.01' tree long",
		"16777216 512 '--media-type=hd --udfrev=2.01' tree inicb",
		"16777216 512 '--media-type=hd --udfrev=1.50' tree short",
		"16777216 512 '--media-type=hd --udfrev=1.02' tree long",
		"16777216 512 '--media-type=hd --udfrev=1.02' tree inicb",
		"16777216 512 '--media-type=hd --udfrev=2.01 --strategy=4096' tree short",
	};
	for (const char *c : cases) {
		printf("case %s\n", c);
		expect_tree(c);
	}
}

namespace {

uint8_t *
sec(uint64_t n)
{
	return udf_env_disk + n * udf_env_secsize;
}

// The descriptor of a tag in the main volume descriptor sequence.
uint8_t *
vds(uint16_t tagid)
{
	const uint8_t *a = sec(256);
	const uint32_t len = udf_rw32(a + 16), loc = udf_rw32(a + 20);
	for (uint32_t i = 0; i < len / udf_env_secsize; i++)
		if (udf_tagid(sec(loc + i)) == tagid)
			return sec(loc + i);
	return nullptr;
}

uint8_t *
lvid(void)
{
	return sec(udf_rw32(vds(TAGID_LOGVOL) + 436));
}

uint8_t *
fsd(void)
{
	const uint32_t start = udf_rw32(vds(TAGID_PARTITION) + 188);
	return sec(start + udf_rw32(vds(TAGID_LOGVOL) + 252));
}

int
mount_ro(void)
{
	struct mount *mp;
	int error = udf_env_mount(&mp);
	if (error == 0) {
		struct vnode *root;
		KT_EXPECT_EQ(VFS_ROOT(mp, &root), 0);
		if (root != nullptr)
			vput(root);
		KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	}
	return error;
}

constexpr const char *EMPTY = "4194304 512 '--media-type=hd --udfrev=2.01' empty short";

} // namespace

KTEST(udf, mount_refuses_damaged_and_unsupported_volumes_and_reads_the_rest)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	KT_EXPECT_EQ(mount_ro(), 0);
	// Read-write: opened for writing only with the allocator; read-only until then.
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	KT_EXPECT(mp->mnt_flag & MNT_RDONLY);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);

	// An open integrity descriptor: refused, read-only too.
	udf_wr32(lvid() + 28, 0);
	udf_validate_tag_and_crc_sums(lvid());
	KT_EXPECT_EQ(mount_ro(), EPERM);

	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	udf_wr32(vds(TAGID_LOGVOL) + 212, 1024);
	udf_validate_tag_and_crc_sums(vds(TAGID_LOGVOL));
	KT_EXPECT_EQ(mount_ro(), EINVAL);

	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	udf_wr32(vds(TAGID_LOGVOL) + 268, 6);
	udf_validate_tag_and_crc_sums(vds(TAGID_LOGVOL));
	KT_EXPECT_EQ(mount_ro(), EINVAL);

	// A main sequence of length 0: the reserve is read.
	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	const uint64_t n = udf_env_disksize / 512;
	const uint64_t anchors[] = {256, n - 257, n - 1};
	for (uint64_t a : anchors) {
		KT_ASSERT_EQ(udf_tagid(sec(a)), TAGID_ANCHOR);
		udf_wr32(sec(a) + 16, 0);
		udf_validate_tag_and_crc_sums(sec(a));
	}
	KT_EXPECT_EQ(mount_ro(), 0);

	// One anchor at 256 is enough; none is EINVAL.
	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	memset(sec(n - 257), 0, 512);
	memset(sec(n - 1), 0, 512);
	KT_EXPECT_EQ(mount_ro(), 0);
	memset(sec(256), 0, 512);
	KT_EXPECT_EQ(mount_ro(), EINVAL);

	// File set and integrity sequences that point at themselves end.
	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	uint8_t *f = fsd();
	const uint32_t fsd_lb = udf_rw32(vds(TAGID_LOGVOL) + 252);
	udf_wr32(f + 448, 512);
	udf_wr32(f + 452, fsd_lb);
	udf_validate_tag_and_crc_sums(f);
	KT_EXPECT_EQ(mount_ro(), EINVAL);
	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	const uint32_t lvid_loc = udf_rw32(vds(TAGID_LOGVOL) + 436);
	udf_wr32(lvid() + 32, 512);
	udf_wr32(lvid() + 36, lvid_loc);
	udf_validate_tag_and_crc_sums(lvid());
	KT_EXPECT_EQ(mount_ro(), EINVAL);

	// Sector sizes: 8192 past the limit, 256 below the fence, 2048 not the
	// volume's block size.
	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	const uint32_t sizes[] = {8192, 256, 2048};
	for (uint32_t ss : sizes) {
		udf_env_secsize = ss;
		KT_EXPECT_EQ(mount_ro(), ss == 2048 ? EINVAL : EIO);
	}
	udf_env_secsize = 512;

	// Unallocated space tables: read-only only.
	KT_ASSERT_NE(udf_env_mkimage("4194304 512 '--media-type=hd --udfrev=2.01 "
	    "--space=unalloctable' empty short"), 0u);
	KT_EXPECT_EQ(mount_ro(), 0);
	KT_EXPECT_EQ(udf_env_mount(&mp, false), EROFS);
}

KTEST(udf, write_once_volumes_with_a_virtual_allocation_table_mount)
{
	udf_env_boot();
	udf_env_secsize = 2048;
	const char *const revs[] = {"2.01", "1.50"};
	for (const char *rev : revs) {
		char args[200];
		snprintf(args, sizeof(args), "8388608 2048 '--media-type=cdr --udfrev=%s' empty short",
		    rev);
		KT_ASSERT_NE(udf_env_mkimage(args), 0u);
		struct mount *mp;
		KT_ASSERT_EQ(udf_env_mount(&mp), 0);
		struct udf_mount *ump = VFSTOUDF(mp);
		KT_EXPECT_NE(ump->vat_node, nullptr);
		KT_EXPECT_EQ(ump->lvclose, UDF_WRITE_VAT);
		struct vnode *root;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		KT_EXPECT_EQ(root->v_type, VDIR);
		vput(root);
		KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	}
	udf_env_secsize = 512;
}
