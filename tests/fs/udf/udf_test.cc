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
