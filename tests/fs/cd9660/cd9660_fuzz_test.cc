// A bounded fuzz run: random damage to the volume descriptors, the
// directory records and their System Use areas of a small Rock Ridge and
// Joliet image; every mount either fails with an error or mounts, walks
// and unmounts, and nothing crashes or hangs.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "fs/cd9660/cd9660.h"
#include "tests/runner/ktest.h"
#include "tests/fs/cd9660/iso_img.h"
#include "tests/fs/cd9660/cd9660_env.h"

namespace {

constexpr int ITERATIONS = 800;
constexpr size_t PRISTINE = 2 * 1024 * 1024;
uint8_t pristine[PRISTINE];
char listing[ISO_IMG_LISTMAX];

uint32_t rng = 0x9e3779b9;

uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

} // namespace

KTEST(cd9660_fuzz, damaged_descriptors_records_and_system_use_areas_never_crash)
{
	rng = ktest_seed(rng);
	iso_env_boot();
	KT_ASSERT_NE(iso_env_mkimage("rr", "-R -J -rr_reloc_dir rr_moved", nullptr), 0u);
	memcpy(pristine, iso_env_disk, PRISTINE);
	// The metadata: descriptors, path tables and directories come before
	// the first file's data, which xorriso puts after the directories.
	const uint32_t root = isonum_731(iso_env_disk + 16 * 2048 + ISO_VD_ROOT + ISO_DR_EXTENT);
	const uint32_t meta_end = (root + 48) * 2048;
	int mounted = 0;
	for (int it = 0; it < ITERATIONS; it++) {
		memcpy(iso_env_disk, pristine, PRISTINE);
		const int hits = 1 + (int)(next() % 8);
		for (int h = 0; h < hits; h++) {
			uint32_t off;
			if (next() % 4 == 0)
				off = 16 * 2048 + next() % (3 * 2048);	// a descriptor
			else
				off = root * 2048 + next() % (meta_end - root * 2048);
			iso_env_disk[off] = (uint8_t)next();
		}
		struct mount *mp;
		const uint32_t flags = next() % 2 ? 0 : CD9660MNT_NORR;
		if (iso_env_mount(flags, &mp) != 0)
			continue;
		mounted++;
		struct vnode *rootvp;
		if (VFS_ROOT(mp, &rootvp) == 0) {
			(void)iso_env_listing(rootvp, listing, sizeof(listing));
			vput(rootvp);
		}
		KT_EXPECT_EQ(iso_env_unmount(mp), 0);
	}
	KT_EXPECT_GT(mounted, ITERATIONS / 4);
}
