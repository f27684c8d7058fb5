// Reading ISO 9660 volumes xorriso made: plain, Joliet and Rock Ridge
// trees walk back as their source; names, versions and associated files;
// Rock Ridge attributes, links and relocated directories; the bounds on
// damaged System Use areas; dates; mount refusals and the read-only
// operations.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/dirent.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "fs/cd9660/cd9660.h"
#include "tests/runner/ktest.h"
#include "tests/fs/cd9660/iso_img.h"
#include "tests/fs/cd9660/cd9660_env.h"

namespace {

char want[ISO_IMG_LISTMAX], got[ISO_IMG_LISTMAX];

void
expect_tree(const char *kind, const char *opts, uint32_t flags)
{
	KT_ASSERT_NE(iso_env_mkimage(kind, opts, want), 0u);
	struct mount *mp;
	KT_ASSERT_EQ(iso_env_mount(flags, &mp), 0);
	struct vnode *root;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_EXPECT(root->v_vflag & VV_ROOT);
	KT_EXPECT_EQ(iso_env_listing(root, got, sizeof(got)), 0);
	KT_EXPECT_STREQ(got, want);
	vput(root);
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);
}

// The names of a directory of the mounted volume, one per line.
void
names_of(struct mount *mp, const char *path, char *out, size_t len)
{
	struct vnode *vp;
	out[0] = 0;
	KT_ASSERT_EQ(iso_env_namei(mp, path, &vp), 0);
	KT_EXPECT_EQ(iso_env_names(vp, out, len), 0);
	vput(vp);
}

} // namespace

KTEST(cd9660, plain_joliet_and_rock_ridge_images_walk_as_their_source_tree)
{
	iso_env_boot();
	expect_tree("plain", "-iso-level 1", 0);
	expect_tree("plain", "-J", CD9660MNT_NOJOLIET);
	expect_tree("plain", "-iso-level 3", 0);
	expect_tree("rr", "-R", 0);
	expect_tree("rr", "-R -J", 0);
	// Deep directories relocated: the copy hidden, the placeholder leading
	// to it, ".." of the moved directory its real parent.
	expect_tree("rr", "-R -rr_reloc_dir rr_moved", 0);
}

namespace {

// Renames an identifier in the image in place (same length), and sets
// the associated-file flag when asked.
void
patch_name(const char *from, const char *to, bool assoc)
{
	const size_t n = strlen(from);
	uint8_t pat[64];
	pat[0] = (uint8_t)n;
	memcpy(pat + 1, from, n);
	long at = iso_env_find(pat, n + 1, 16 * 2048);
	KT_ASSERT(at >= 0);
	memcpy(iso_env_disk + at + 1, to, n);
	if (assoc)
		iso_env_disk[at - ISO_DR_NAMELEN + ISO_DR_FLAGS] |= ISO_FILE_ASSOC;
}

long
read_named(struct mount *mp, const char *path, char *buf, size_t len)
{
	struct vnode *vp;
	int error = iso_env_namei(mp, path, &vp);
	if (error)
		return -error;
	long n = iso_env_readall(vp, buf, len);
	vput(vp);
	return n;
}

} // namespace

KTEST(cd9660, plain_names_hide_versions_merge_them_and_list_associated_files_first)
{
	iso_env_boot();
	KT_ASSERT_NE(iso_env_mkimage("names", "-iso-level 1", nullptr), 0u);
	patch_name("FILF.TXT;1", "FILE.TXT;2", false);
	patch_name("DATB.;1", "DATA.;1", true);
	patch_name("DATC.;1", "DATA.;2", false);
	struct mount *mp;
	KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
	static char names[4096];
	names_of(mp, "/", names, sizeof(names));
	KT_EXPECT_STREQ(names, ".\n..\n=data\ndata\ndir\nempty\nfile.txt\nhello.txt\nreadme\n"
	    "readme.txt\n");
	char buf[64];
	KT_EXPECT_EQ(read_named(mp, "/readme.txt;1", buf, sizeof(buf)), 2);
	KT_EXPECT_EQ(read_named(mp, "/readme.txt;2", buf, sizeof(buf)), -ENOENT);
	KT_EXPECT_EQ(read_named(mp, "/README.TXT", buf, sizeof(buf)), 2);
	// The last of the versions.
	KT_EXPECT_EQ(read_named(mp, "/file.txt", buf, sizeof(buf)), 3);
	KT_EXPECT_EQ(memcmp(buf, "two", 3), 0);
	KT_EXPECT_EQ(read_named(mp, "/=data", buf, sizeof(buf)), 2);
	KT_EXPECT_EQ(memcmp(buf, "d2", 2), 0);
	KT_EXPECT_EQ(read_named(mp, "/data", buf, sizeof(buf)), 2);
	KT_EXPECT_EQ(memcmp(buf, "d3", 2), 0);
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);

	KT_ASSERT_EQ(iso_env_mount(CD9660MNT_VERSIONS, &mp), 0);
	names_of(mp, "/", names, sizeof(names));
	KT_EXPECT(strstr(names, "\nreadme.txt;1\n") != nullptr);
	KT_EXPECT(strstr(names, "\nreadme.;1\n") != nullptr);
	KT_EXPECT(strstr(names, "\nfile.txt;1\nfile.txt;2\n") != nullptr);
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);
}

KTEST(cd9660, joliet_names_follow_the_utf8_switch_and_rock_ridge_wins_over_them)
{
	iso_env_boot();
	KT_ASSERT_NE(iso_env_mkimage("joliet", "-R -J", nullptr), 0u);
	static char names[4096];
	struct mount *mp;
	// Rock Ridge first; then Joliet; then the plain names.
	KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
	names_of(mp, "/", names, sizeof(names));
	KT_EXPECT(strstr(names, "\ncaf\xc3\xa9\n") != nullptr);
	KT_EXPECT_EQ(VFSTOISOFS(mp)->im_joliet, 0u);
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);

	KT_ASSERT_EQ(iso_env_mount(CD9660MNT_NORR, &mp), 0);
	KT_EXPECT_EQ(VFSTOISOFS(mp)->im_joliet, 3u);
	cd9660_utf8_joliet = 1;
	names_of(mp, "/", names, sizeof(names));
	KT_EXPECT(strstr(names, "\ncaf\xc3\xa9\n") != nullptr);
	KT_EXPECT(strstr(names, "\n\xe4\xb8\xad\n") != nullptr);
	struct vnode *vp;
	KT_EXPECT_EQ(iso_env_namei(mp, "/caf\xc3\xa9", &vp), 0);
	if (vp != nullptr)
		vput(vp);
	cd9660_utf8_joliet = 0;
	names_of(mp, "/", names, sizeof(names));
	KT_EXPECT(strstr(names, "\ncaf\xe9\n") != nullptr);
	KT_EXPECT(strstr(names, "\n?\n") != nullptr);
	cd9660_utf8_joliet = 1;
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);

	KT_ASSERT_EQ(iso_env_mount(CD9660MNT_NORR | CD9660MNT_NOJOLIET, &mp), 0);
	KT_EXPECT_EQ(VFSTOISOFS(mp)->im_joliet, 0u);
	names_of(mp, "/", names, sizeof(names));
	KT_EXPECT(strstr(names, "\nhello.txt\n") != nullptr);
	KT_EXPECT(strstr(names, "caf\xc3\xa9") == nullptr);
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);

	// The supplementary descriptor: "%/@" is level 1; volume-flags bit 0
	// set and it is ignored.
	uint8_t *svd = iso_env_disk + 17 * 2048;
	KT_ASSERT_EQ(svd[0], 2);
	svd[ISO_VD_ESCAPE + 2] = '@';
	KT_ASSERT_EQ(iso_env_mount(CD9660MNT_NORR, &mp), 0);
	KT_EXPECT_EQ(VFSTOISOFS(mp)->im_joliet, 1u);
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);
	svd[ISO_VD_FLAGS] |= 1;
	KT_ASSERT_EQ(iso_env_mount(CD9660MNT_NORR, &mp), 0);
	KT_EXPECT_EQ(VFSTOISOFS(mp)->im_joliet, 0u);
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);
}

namespace {

struct attr_case {
	const char *path;
	uint32_t mode;
	int64_t mtime, atime;	// -1: not checked
	uint64_t size;
};

} // namespace

KTEST(cd9660, rock_ridge_gives_modes_times_and_link_targets_of_the_source)
{
	iso_env_boot();
	KT_ASSERT_NE(iso_env_mkimage("rr", "-R", nullptr), 0u);
	struct mount *mp;
	KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
	static const attr_case cases[] = {
		{"/hello.txt", 0100640, 1100000000, 1000000000, 11},
		{"/abs", 0120777, -1, -1, 8},
		{"/dir/rel", 0120777, -1, -1, 6},
		{"/dir/sub", 040750, -1, -1, 2048},
	};
	for (const attr_case &c : cases) {
		struct vnode *vp;
		KT_ASSERT_EQ(iso_env_namei(mp, c.path, &vp), 0);
		struct vattr va;
		KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
		KT_EXPECT_EQ((uint32_t)(vttoif_tab[va.va_type] | va.va_mode), c.mode);
		if (c.mtime >= 0) {
			KT_EXPECT_EQ(va.va_mtime.tv_sec, c.mtime);
			KT_EXPECT_EQ(va.va_atime.tv_sec, c.atime);
		}
		KT_EXPECT_EQ(va.va_size, c.size);
		vput(vp);
	}
	char buf[64];
	KT_EXPECT_EQ(read_named(mp, "/abs", buf, sizeof(buf)), 8);
	KT_EXPECT_EQ(memcmp(buf, "/usr/bin", 8), 0);
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);
}
