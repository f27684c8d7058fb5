// Reading ISO 9660 volumes xorriso made: plain, Joliet and Rock Ridge
// trees walk back as their source; names, versions and associated files;
// Rock Ridge attributes, links and relocated directories; the bounds on
// damaged System Use areas; dates; mount refusals and the read-only
// operations.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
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
#include "tests/support/tsup_fs.h"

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

// The image writer marks its relocation directory relocated too, with a
// four-byte entry and nothing after it that the test needs: the root
// neither lists it nor finds it by name, while the moved directory is
// found where it belongs.
KTEST(cd9660, the_relocation_directory_is_hidden_from_listings_and_lookups)
{
	iso_env_boot();
	KT_ASSERT_NE(iso_env_mkimage("rr", "-R -rr_reloc_dir rr_moved", nullptr), 0u);
	struct mount *mp;
	KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
	static char names[4096];
	names_of(mp, "/", names, sizeof(names));
	KT_EXPECT(strstr(names, "\nd0\n") != nullptr);
	struct vnode *vp = nullptr;
	// Neither its name nor the plain identifier it would fall back to.
	static const char *const hidden[] = {"rr_moved", "RR_MOVED"};
	for (const char *name : hidden) {
		KT_EXPECT(strstr(names, name) == nullptr);
		char path[16] = "/";
		strlcat(path, name, sizeof(path));
		KT_EXPECT_EQ(iso_env_namei(mp, path, &vp), ENOENT);
		if (vp != nullptr)
			vput(vp);
		vp = nullptr;
	}
	KT_EXPECT_EQ(iso_env_namei(mp, "/d0/d1/d2/d3/d4/d5/d6/d7/d8/d9/leaf", &vp), 0);
	if (vp != nullptr)
		vput(vp);
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);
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

// A lookup ends at the first record past its name's run, an associated
// file's as well as another name's: in a directory out of order, a later
// record of the same name is not taken.
KTEST(cd9660, a_lookup_ends_after_its_names_run_in_an_unsorted_directory)
{
	iso_env_boot();
	static const bool assocs[] = {false, true};
	for (const bool assoc : assocs) {
		KT_ASSERT_NE(iso_env_mkimage("names", "-iso-level 1", nullptr), 0u);
		patch_name("DATB.;1", "DATB.;1", assoc);
		patch_name("DATC.;1", "DATA.;1", false);
		struct mount *mp;
		KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
		char buf[64];
		KT_EXPECT_EQ(read_named(mp, "/data", buf, sizeof(buf)), 2);
		KT_EXPECT_EQ(memcmp(buf, "d1", 2), 0);
		KT_EXPECT_EQ(iso_env_unmount(mp), 0);
	}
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
		// Rock Ridge names run to 255 characters.
		register_t pc = 0;
		KT_EXPECT_EQ(VOP_PATHCONF(vp, 4, &pc), 0);
		KT_EXPECT_EQ(pc, 255);
		vput(vp);
	}
	char buf[64];
	KT_EXPECT_EQ(read_named(mp, "/abs", buf, sizeof(buf)), 8);
	KT_EXPECT_EQ(memcmp(buf, "/usr/bin", 8), 0);
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);
}

namespace {

constexpr size_t PRISTINE = 2 * 1024 * 1024;
uint8_t pristine[PRISTINE];

void
put733(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++) {
		p[i] = (uint8_t)(v >> (8 * i));
		p[7 - i] = (uint8_t)(v >> (8 * i));
	}
}

// Where hello.txt's entries are: its NM entry and its PX entry.
long
nm_of_hello(void)
{
	static const char nm[] = "NM\x0e\x01\x00hello.txt";
	return iso_env_find(nm, sizeof(nm) - 1, 16 * 2048);
}

long
px_before(long nm)
{
	for (long p = nm - 4; p > nm - 120; p--)
		if (iso_env_disk[p] == 'P' && iso_env_disk[p + 1] == 'X' && iso_env_disk[p + 3] == 1)
			return p;
	return -1;
}

// The PX entry replaced by a CE naming (block, offset, length) and a
// filler entry of the rest.
void
ce_over_px(long px, uint32_t block, uint32_t off, uint32_t len)
{
	uint8_t *p = iso_env_disk + px;
	const int pxlen = p[2];
	p[0] = 'C';
	p[1] = 'E';
	p[2] = 28;
	p[3] = 1;
	put733(p + 4, block);
	put733(p + 12, off);
	put733(p + 20, len);
	p[28] = 'Z';
	p[29] = 'Z';
	p[30] = (uint8_t)(pxlen - 28);
	p[31] = 1;
}

} // namespace

// Damaged System Use areas degrade to the plain attributes and names and
// never loop or read outside their record.
KTEST(cd9660, damaged_system_use_entries_fall_back_without_looping_or_overrunning)
{
	iso_env_boot();
	KT_ASSERT_NE(iso_env_mkimage("rr", "-R", nullptr), 0u);
	memcpy(pristine, iso_env_disk, PRISTINE);
	const long nm = nm_of_hello(), px = px_before(nm);
	KT_ASSERT(nm > 0 && px > 0);
	static const char sl[] = "SL";
	long slp = -1;
	for (long p = iso_env_find(sl, 2, 16 * 2048); p >= 0; p = iso_env_find(sl, 2, p + 1))
		if (iso_env_disk[p + 3] == 1 && iso_env_disk[p + 5] == 0x08) {
			slp = p;
			break;
		}
	KT_ASSERT(slp > 0);
	enum { SELF_CE, CE_PAST_BLOCK, NM_SHORT, NM_PAST_AREA, SL_PAST_ENTRY, NCASES };
	for (int c = 0; c < NCASES; c++) {
		memcpy(iso_env_disk, pristine, PRISTINE);
		const char *name = "hello.txt";
		uint32_t mode = 0100640;
		switch (c) {
		case SELF_CE:
			ce_over_px(px, (uint32_t)(px / 2048), (uint32_t)(px % 2048), 28);
			mode = 0100555;
			break;
		case CE_PAST_BLOCK:
			ce_over_px(px, (uint32_t)(px / 2048), 2040, 100);
			mode = 0100555;
			break;
		case NM_SHORT:
			iso_env_disk[nm + 2] = 4;
			name = "HELLO.TXT;1";
			break;
		case NM_PAST_AREA:
			iso_env_disk[nm + 2] = 250;
			name = "HELLO.TXT;1";
			break;
		case SL_PAST_ENTRY:
			// The component after the root one claims 200 bytes.
			iso_env_disk[slp + 7] = 200;
			break;
		}
		struct mount *mp;
		KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
		struct vnode *vp;
		char path[32];
		snprintf(path, sizeof(path), "/%s", name);
		KT_EXPECT_EQ(iso_env_namei(mp, path, &vp), 0);
		if (vp != nullptr) {
			struct vattr va;
			KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
			KT_EXPECT_EQ((uint32_t)(vttoif_tab[va.va_type] | va.va_mode), mode);
			vput(vp);
		}
		char buf[64];
		KT_EXPECT_EQ(read_named(mp, "/abs", buf, sizeof(buf)), c == SL_PAST_ENTRY ? -EINVAL : 8);
		KT_EXPECT_EQ(iso_env_unmount(mp), 0);
	}
}

// A continuation area may end exactly at the end of its block and its
// last entry exactly at the end of the area; one byte further is refused.
// Owner and group differ, so one read for the other shows; a name one
// character longer or shorter than a Rock Ridge name is absent.
KTEST(cd9660, a_continuation_area_ending_at_its_block_end_is_read_and_one_byte_past_is_not)
{
	iso_env_boot();
	KT_ASSERT_NE(iso_env_mkimage("rr", "-R", nullptr), 0u);
	const long nm = nm_of_hello(), px = px_before(nm);
	KT_ASSERT(nm > 0 && px > 0);
	const int pxlen = iso_env_disk[px + 2];
	KT_ASSERT(pxlen >= 36);
	put733(iso_env_disk + px + 20, 1234);
	put733(iso_env_disk + px + 28, 5678);
	uint8_t pxcopy[64];
	memcpy(pxcopy, iso_env_disk + px, (size_t)pxlen);
	memcpy(pristine, iso_env_disk, PRISTINE);
	struct ce_case {
		int in_record;		// the PX left in the record
		int past_end;		// bytes the area runs past its block
		uint32_t mode, uid, gid;
	} cases[] = {
		{1, 0, 0100640, 1234, 5678},
		{0, 0, 0100640, 1234, 5678},
		{0, 1, 0100555, 0, 0},
	};
	for (const ce_case &c : cases) {
		memcpy(iso_env_disk, pristine, PRISTINE);
		if (!c.in_record) {
			// Block 1 is in the unused system area.
			const uint32_t off = (uint32_t)(2048 - pxlen + c.past_end);
			memcpy(iso_env_disk + 2048 + off, pxcopy, (size_t)(pxlen - c.past_end));
			ce_over_px(px, 1, off, (uint32_t)pxlen);
		}
		struct mount *mp;
		KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
		struct vnode *vp;
		KT_EXPECT_EQ(iso_env_namei(mp, "/hello.txt", &vp), 0);
		if (vp != nullptr) {
			struct vattr va;
			KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
			KT_EXPECT_EQ((uint32_t)(vttoif_tab[va.va_type] | va.va_mode), c.mode);
			if (c.uid != 0) {
				KT_EXPECT_EQ(va.va_uid, c.uid);
				KT_EXPECT_EQ(va.va_gid, c.gid);
			}
			vput(vp);
		}
		char buf[64];
		KT_EXPECT_EQ(read_named(mp, "/hello.txt", buf, sizeof(buf)), 11);
		KT_EXPECT_EQ(read_named(mp, "/hello.txtx", buf, sizeof(buf)), -ENOENT);
		KT_EXPECT_EQ(read_named(mp, "/hello.tx", buf, sizeof(buf)), -ENOENT);
		KT_EXPECT_EQ(iso_env_unmount(mp), 0);
	}
}

KTEST(cd9660, dates_convert_with_their_offsets_and_the_1970_floor)
{
	struct {
		uint8_t d7[7];
		int64_t want;
		int ok;
	} c7[] = {
		{{69, 12, 31, 23, 59, 59, 0}, 0, 0},
		{{80, 1, 1, 0, 0, 0, 4}, 315532800 - 3600, 1},
		{{80, 1, 1, 0, 0, 0, 0xfc}, 315532800 + 3600, 1},
		{{70, 1, 1, 0, 0, 0, 0}, 0, 1},
	};
	for (auto &c : c7) {
		struct timespec ts;
		memset(&ts, 0xff, sizeof(ts));
		KT_EXPECT_EQ(cd9660_tstamp_conv7(c.d7, &ts), c.ok);
		KT_EXPECT_EQ(ts.tv_sec, c.want);
		KT_EXPECT_EQ(ts.tv_nsec, 0);
	}
	uint8_t d17[17];
	memcpy(d17, "1999123123595900", 16);
	d17[16] = 0;
	struct timespec ts;
	KT_EXPECT_EQ(cd9660_tstamp_conv17(d17, &ts), 1);
	KT_EXPECT_EQ(ts.tv_sec, 946684799);
}

KTEST(cd9660, plain_volumes_are_read_only_with_default_attributes)
{
	iso_env_boot();
	KT_ASSERT_NE(iso_env_mkimage("plain", "", nullptr), 0u);
	struct mount *mp;
	KT_EXPECT_EQ(iso_env_mount(0, &mp, false), EROFS);
	KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
	struct vnode *root, *vp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_ASSERT_EQ(iso_env_lookup(root, "hello.txt", &vp), 0);
	struct vattr va;
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
	KT_EXPECT_EQ(va.va_mode, 0555u);
	KT_EXPECT_EQ(va.va_uid, 0u);
	KT_EXPECT_EQ(va.va_gid, 0u);
	// Truncation is refused; so are writes.
	vattr_null(&va);
	va.va_size = 0;
	KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), EOPNOTSUPP);
	KT_EXPECT_EQ(VOP_ACCESS(vp, VWRITE, curlwp->l_cred), EROFS);
	// Plain names run to 37 characters (query 4, the longest name); an
	// unknown query is refused.
	register_t pc = 0;
	KT_EXPECT_EQ(VOP_PATHCONF(vp, 4, &pc), 0);
	KT_EXPECT_EQ(pc, 37);
	KT_EXPECT_EQ(VOP_PATHCONF(vp, 99, &pc), EINVAL);

	// File handles: a round trip, and a handle of the wrong length.
	uint8_t fh[16];
	size_t fhlen = sizeof(fh);
	KT_EXPECT_EQ(cd9660_vfsops.vfs_vptofh(vp, fh, &fhlen), 0);
	KT_EXPECT_EQ(fhlen, 12u);
	struct vnode *fvp;
	VOP_UNLOCK(vp);
	KT_EXPECT_EQ(cd9660_vfsops.vfs_fhtovp(mp, fh, &fvp), 0);
	KT_EXPECT(fvp == vp);
	if (fvp != nullptr)
		vput(fvp);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	fh[0] = 16;
	KT_EXPECT_EQ(cd9660_vfsops.vfs_fhtovp(mp, fh, &fvp), EINVAL);

	// Link and symlink: EROFS, the directory released.
	struct componentname cn;
	memset(&cn, 0, sizeof(cn));
	cn.cn_nameiop = CREATE;
	cn.cn_flags = ISLASTCN | LOCKPARENT;
	cn.cn_cred = curlwp->l_cred;
	cn.cn_nameptr = "new";
	cn.cn_namelen = 3;
	vref(root);
	KT_EXPECT_EQ(VOP_LINK(root, vp, &cn), EROFS);
	vn_lock(root, LK_EXCLUSIVE | LK_RETRY);
	vref(root);
	struct vnode *nvp = nullptr;
	vattr_null(&va);
	KT_EXPECT_EQ(VOP_SYMLINK(root, &nvp, &cn, &va, (char *)"x"), EROFS);
	vn_lock(root, LK_EXCLUSIVE | LK_RETRY);
	vput(vp);

	// A 20-byte listing holds "." alone and is not the end.
	char buf[20];
	struct iovec iov = {buf, sizeof(buf)};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = sizeof(buf);
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	int eof = 1;
	KT_EXPECT_EQ(VOP_READDIR(root, &uio, curlwp->l_cred, &eof, nullptr, nullptr), 0);
	KT_EXPECT_EQ(uio.uio_resid, 4);
	KT_EXPECT_EQ(eof, 0);
	KT_EXPECT_STREQ(((struct dirent *)buf)->d_name, ".");
	vput(root);
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);
}

KTEST(cd9660, damaged_descriptors_are_refused)
{
	iso_env_boot();
	KT_ASSERT_NE(iso_env_mkimage("plain", "", nullptr), 0u);
	memcpy(pristine, iso_env_disk, PRISTINE);
	uint8_t *pvd = iso_env_disk + 16 * 2048;
	struct {
		int off;
		uint8_t val;
	} cases[] = {
		{ISO_VD_ID, 'X'},			// no "CD001"
		{ISO_VD_TYPE, 3},			// no primary descriptor
		{ISO_VD_BLKSIZE + 1, 3},		// 768-byte blocks
	};
	for (auto &c : cases) {
		memcpy(iso_env_disk, pristine, PRISTINE);
		pvd[c.off] = c.val;
		if (c.off == ISO_VD_BLKSIZE + 1)
			pvd[ISO_VD_BLKSIZE] = 0;
		struct mount *mp;
		KT_EXPECT_EQ(iso_env_mount(0, &mp), EINVAL);
	}
}

KTEST(cd9660, a_later_session_is_found_from_the_label_or_the_drive)
{
	iso_env_boot();
	constexpr uint32_t SESSION = 11700;
	KT_ASSERT_NE(iso_env_mkimage("plain", "-C 0,11700", want, SESSION), 0u);
	const uint32_t volspace = isonum_731(iso_env_disk + (SESSION + 16) * 2048 + ISO_VD_VOLSPACE);
	for (int how = 0; how < 2; how++) {
		iso_env_label_session = how == 0 ? (int64_t)SESSION : -1;
		iso_env_cd_session = how == 1 ? (int64_t)SESSION : -1;
		struct mount *mp;
		KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
		struct statvfs sv;
		KT_EXPECT_EQ(cd9660_statvfs(mp, &sv), 0);
		KT_EXPECT_EQ(sv.f_blocks, (uint64_t)volspace + SESSION);
		KT_EXPECT_EQ(sv.f_bsize, 2048u);
		struct vnode *root;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		KT_EXPECT_EQ(iso_env_listing(root, got, sizeof(got)), 0);
		KT_EXPECT_STREQ(got, want);
		vput(root);
		KT_EXPECT_EQ(iso_env_unmount(mp), 0);
	}
	// Without a session offset the start of the disk holds nothing.
	iso_env_label_session = 0;
	struct mount *mp;
	KT_EXPECT_NE(iso_env_mount(0, &mp), 0);
}

namespace {

// A directory record at p: extent and size in logical blocks and bytes.
int
put_record(uint8_t *p, uint32_t extent, uint32_t size, uint8_t flags, const char *name,
    size_t namelen)
{
	const int len = (int)((ISO_DR_NAME + namelen + 1) & ~1u);
	memset(p, 0, (size_t)len);
	p[ISO_DR_LENGTH] = (uint8_t)len;
	put733(p + ISO_DR_EXTENT, extent);
	put733(p + ISO_DR_SIZE, size);
	p[ISO_DR_DATE] = 100;
	p[ISO_DR_DATE + 1] = 1;
	p[ISO_DR_DATE + 2] = 1;
	p[ISO_DR_FLAGS] = flags;
	p[ISO_DR_NAMELEN] = (uint8_t)namelen;
	memcpy(p + ISO_DR_NAME, name, namelen);
	return len;
}

// A volume of the given logical block size: root directory at block 40
// with one file, A.TXT, at block 41.
void
craft_volume(uint32_t bsize)
{
	memset(iso_env_disk, 0, 64 * 2048);
	uint8_t *pvd = iso_env_disk + 16 * 2048;
	pvd[ISO_VD_TYPE] = ISO_VD_PRIMARY;
	memcpy(pvd + ISO_VD_ID, "CD001", 5);
	pvd[6] = 1;
	put733(pvd + ISO_VD_VOLSPACE, 64);
	pvd[ISO_VD_BLKSIZE] = (uint8_t)bsize;
	pvd[ISO_VD_BLKSIZE + 1] = (uint8_t)(bsize >> 8);
	put_record(pvd + ISO_VD_ROOT, 40, bsize, ISO_FILE_DIR, "\0", 1);
	uint8_t *term = iso_env_disk + 17 * 2048;
	term[ISO_VD_TYPE] = ISO_VD_END;
	memcpy(term + ISO_VD_ID, "CD001", 5);
	uint8_t *dir = iso_env_disk + 40 * bsize;
	dir += put_record(dir, 40, bsize, ISO_FILE_DIR, "\0", 1);
	dir += put_record(dir, 40, bsize, ISO_FILE_DIR, "\1", 1);
	put_record(dir, 41, 5, 0, "A.TXT;1", 7);
	memcpy(iso_env_disk + 41 * bsize, "hello", 5);
}

} // namespace

KTEST(cd9660, a_1024_byte_logical_block_mounts_and_768_is_refused)
{
	iso_env_boot();
	craft_volume(1024);
	struct mount *mp;
	KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
	KT_EXPECT_EQ(VFSTOISOFS(mp)->im_blksize, 1024u);
	KT_EXPECT_EQ(VFSTOISOFS(mp)->im_nametype, ISONAME_DEFAULT);
	char buf[16];
	KT_EXPECT_EQ(read_named(mp, "/a.txt", buf, sizeof(buf)), 5);
	KT_EXPECT_EQ(memcmp(buf, "hello", 5), 0);
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);
	craft_volume(768);
	KT_EXPECT_EQ(iso_env_mount(0, &mp), EINVAL);
}

namespace {

uint8_t *
put_entry(uint8_t *p, const char *sig, int len)
{
	p[0] = (uint8_t)sig[0];
	p[1] = (uint8_t)sig[1];
	p[2] = (uint8_t)len;
	p[3] = 1;
	return p + len;
}

// A Rock Ridge record: the identifier, then the System Use bytes given.
int
put_rr_record(uint8_t *p, uint32_t extent, uint32_t size, uint8_t flags, const char *name,
    size_t namelen, const uint8_t *su, int sulen)
{
	int len = put_record(p, extent, size, flags, name, namelen);
	memcpy(p + len, su, (size_t)sulen);
	len = (len + sulen + 1) & ~1;
	p[ISO_DR_LENGTH] = (uint8_t)len;
	return len;
}

int
px(uint8_t *p, uint32_t mode)
{
	memset(p, 0, 36);
	put_entry(p, "PX", 36);
	put733(p + 4, mode);
	put733(p + 12, 1);
	return 36;
}

} // namespace

// Names split over entries and carried on in a continuation area; a name
// past 255 bytes falls back to the identifier with its version.
KTEST(cd9660, rock_ridge_names_join_across_entries_and_overlong_ones_fall_back)
{
	iso_env_boot();
	craft_volume(2048);
	uint8_t su[256], *q;
	uint8_t *dir = iso_env_disk + 40 * 2048;
	// The root's ".": SP, then the ER of the extension.
	q = su;
	q = put_entry(q, "SP", 7);
	su[4] = 0xbe;
	su[5] = 0xef;
	su[6] = 0;
	uint8_t *er = q;
	q = put_entry(q, "ER", 18);
	er[4] = 10;
	er[5] = er[6] = 0;
	er[7] = 1;
	memcpy(er + 8, "RRIP_1991A", 10);
	dir += put_rr_record(dir, 40, 2048, ISO_FILE_DIR, "\0", 1, su, (int)(q - su));
	dir += put_rr_record(dir, 40, 2048, ISO_FILE_DIR, "\1", 1, su, px(su, 040555));
	// A.TXT: "abc" + "def" in two NM entries.
	q = su + px(su, 0100444);
	uint8_t *nm = q;
	q = put_entry(q, "NM", 8);
	nm[4] = 1;
	memcpy(nm + 5, "abc", 3);
	nm = q;
	q = put_entry(q, "NM", 8);
	nm[4] = 0;
	memcpy(nm + 5, "def", 3);
	dir += put_rr_record(dir, 41, 5, 0, "A.TXT;1", 7, su, (int)(q - su));
	// B.TXT: 250 + 6 bytes of name in a continuation area at block 42.
	q = su + px(su, 0100444);
	uint8_t *ce = q;
	q = put_entry(q, "CE", 28);
	put733(ce + 4, 42);
	put733(ce + 12, 0);
	put733(ce + 20, 255 + 11);
	dir += put_rr_record(dir, 41, 5, 0, "B.TXT;1", 7, su, (int)(q - su));
	uint8_t *area = iso_env_disk + 42 * 2048;
	nm = area;
	put_entry(nm, "NM", 255);
	nm[4] = 1;
	memset(nm + 5, 'n', 250);
	nm += 255;
	put_entry(nm, "NM", 11);
	nm[4] = 0;
	memset(nm + 5, 'n', 6);

	struct mount *mp;
	KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
	KT_EXPECT_EQ(VFSTOISOFS(mp)->im_nametype, ISONAME_RR);
	static char names[4096];
	names_of(mp, "/", names, sizeof(names));
	KT_EXPECT_STREQ(names, ".\n..\nabcdef\nB.TXT;1\n");
	char buf[16];
	KT_EXPECT_EQ(read_named(mp, "/abcdef", buf, sizeof(buf)), 5);
	KT_EXPECT_EQ(read_named(mp, "/B.TXT;1", buf, sizeof(buf)), 5);
	KT_EXPECT_EQ(read_named(mp, "/a.txt", buf, sizeof(buf)), -ENOENT);
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);
}

// A name piece with flags outside the defined values, or one that takes
// the name past 255 bytes, leaves the plain identifier: later pieces do
// not make a fragment of a name.
KTEST(cd9660, rock_ridge_names_with_bad_flags_or_overlong_pieces_keep_the_identifier)
{
	struct nm_piece {
		uint8_t flags;
		int textlen;
	};
	struct nm_case {
		const char *ident;	// 7 bytes
		nm_piece pieces[3];
		bool in_cont;		// the pieces sit in a continuation area
		const char *name;
	};
	static const nm_case cases[] = {
		{"C.TXT;1", {{0x03, 1}, {0, 1}}, false, "C.TXT;1"},
		{"D.TXT;1", {{0x21, 0}, {0, 1}}, false, "D.TXT;1"},
		{"E.TXT;1", {{0x05, 0}, {0, 1}}, false, "E.TXT;1"},
		{"F.TXT;1", {{0x01, 200}, {0x01, 100}, {0, 1}}, true, "F.TXT;1"},
		{"G.TXT;1", {{0x01, 2}, {0, 1}}, false, "xxx"},
	};
	iso_env_boot();
	craft_volume(2048);
	uint8_t su[256], *q;
	uint8_t *dir = iso_env_disk + 40 * 2048;
	q = su;
	q = put_entry(q, "SP", 7);
	su[4] = 0xbe;
	su[5] = 0xef;
	su[6] = 0;
	uint8_t *er = q;
	q = put_entry(q, "ER", 18);
	er[4] = 10;
	er[5] = er[6] = 0;
	er[7] = 1;
	memcpy(er + 8, "RRIP_1991A", 10);
	dir += put_rr_record(dir, 40, 2048, ISO_FILE_DIR, "\0", 1, su, (int)(q - su));
	dir += put_rr_record(dir, 40, 2048, ISO_FILE_DIR, "\1", 1, su, px(su, 040555));
	uint8_t *area = iso_env_disk + 42 * 2048;
	for (const nm_case &c : cases) {
		q = su + px(su, 0100444);
		uint8_t *nm = c.in_cont ? area : q;
		for (const nm_piece &pc : c.pieces) {
			if (pc.flags == 0 && pc.textlen == 0)
				break;
			uint8_t *e = nm;
			nm = put_entry(nm, "NM", 5 + pc.textlen);
			e[4] = pc.flags;
			memset(e + 5, 'x', (size_t)pc.textlen);
		}
		if (c.in_cont) {
			uint8_t *ce = q;
			q = put_entry(q, "CE", 28);
			put733(ce + 4, 42);
			put733(ce + 12, 0);
			put733(ce + 20, (uint32_t)(nm - area));
		} else
			q = nm;
		dir += put_rr_record(dir, 41, 5, 0, c.ident, 7, su, (int)(q - su));
	}

	struct mount *mp;
	KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
	KT_EXPECT_EQ(VFSTOISOFS(mp)->im_nametype, ISONAME_RR);
	static char names[4096];
	names_of(mp, "/", names, sizeof(names));
	KT_EXPECT_STREQ(names, ".\n..\nC.TXT;1\nD.TXT;1\nE.TXT;1\nF.TXT;1\nxxx\n");
	char buf[16], path[16];
	for (const nm_case &c : cases) {
		snprintf(path, sizeof(path), "/%s", c.name);
		KT_EXPECT_EQ(read_named(mp, path, buf, sizeof(buf)), 5);
	}
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);
}

// Rock Ridge is used only when the extension record names one of its
// three identifiers whole, at version 1, within the entry.
KTEST(cd9660, the_extension_record_must_name_an_identifier_whole_at_version_one)
{
	static const struct {
		const char *id;
		int idlen, version, entlen;
		bool rr;
	} cases[] = {
		{"RRIP_1991A", 10, 1, 18, true}, {"IEEE_1282", 9, 1, 17, true},
		{"IEEE_P1282", 10, 1, 18, true}, {"RRIP_1991", 9, 1, 17, false},
		{"IEEE_12820", 10, 1, 18, false}, {"RRIP_1991A", 10, 2, 18, false},
		{"RRIP_1991A", 10, 0, 18, false}, {"RRIP_1991A", 10, 1, 17, false},
	};
	iso_env_boot();
	for (const auto &c : cases) {
		craft_volume(2048);
		uint8_t su[256], *q;
		uint8_t *dir = iso_env_disk + 40 * 2048;
		q = su;
		q = put_entry(q, "SP", 7);
		su[4] = 0xbe;
		su[5] = 0xef;
		su[6] = 0;
		uint8_t *er = q;
		memset(er, 0, 20);
		q = put_entry(q, "ER", c.entlen);
		er[4] = (uint8_t)c.idlen;
		er[7] = (uint8_t)c.version;
		memcpy(er + 8, c.id, (size_t)MIN(c.idlen, c.entlen - 8));
		dir += put_rr_record(dir, 40, 2048, ISO_FILE_DIR, "\0", 1, su, (int)(q - su));
		dir += put_rr_record(dir, 40, 2048, ISO_FILE_DIR, "\1", 1, su, px(su, 040555));
		struct mount *mp;
		KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
		KT_EXPECT_EQ(VFSTOISOFS(mp)->im_nametype == ISONAME_RR, c.rr);
		KT_EXPECT_EQ(iso_env_unmount(mp), 0);
	}
}

// User names against identifiers: versions compare as numbers, plain
// and Joliet alike (Joliet digits are two bytes).
KTEST(cd9660, names_compare_with_identifiers_and_their_versions)
{
	struct cmp_case {
		const char *user;
		const char *ident;
		size_t identlen;
		int joliet;
		bool match;
	};
	static const cmp_case cases[] = {
		{"readme", "README;1", 8, 0, true},
		{"README;1", "README;1", 8, 0, true},
		{"README;01", "README;1", 8, 0, true},
		{"README;2", "README;1", 8, 0, false},
		{"README;x", "README;1", 8, 0, false},
		{"a", "A.;1", 4, 0, true},
		{"A", "a;1", 3, 0, false},
		{"ab", "A;1", 3, 0, false},
		{"ab;1", "\0a\0b\0;\0\x31", 10, 3, true},
		{"ab;2", "\0a\0b\0;\0\x31", 10, 3, false},
		{"ab;12", "\0a\0b\0;\0\x31\0\x32", 12, 3, true},
		{"ab", "\0a\0b\0;\0\x31", 10, 3, true},
	};
	for (const cmp_case &c : cases) {
		int r = isofncmp((const uint8_t *)c.user, strlen(c.user), (const uint8_t *)c.ident,
		    c.identlen, c.joliet);
		KT_EXPECT_EQ(r == 0, c.match);
	}
}

// Nodes come from their own pool and all go back at the unmount; a node
// held while the table is sized for another vnode limit is found again.
KTEST(cd9660, nodes_return_to_their_pool_and_outlive_a_table_resize)
{
	iso_env_boot();
	KT_ASSERT_NE(iso_env_mkimage("plain", "", nullptr), 0u);
	KT_EXPECT_STREQ(cd9660_node_pool.pr_wchan, "cd9660nopl");
	const unsigned before = cd9660_node_pool.pr_nout;
	struct mount *mp;
	KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
	struct vnode *root, *vp, *again;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_ASSERT_EQ(iso_env_lookup(root, "hello.txt", &vp), 0);
	KT_EXPECT(cd9660_node_pool.pr_nout >= before + 2);
	VOP_UNLOCK(vp);
	const int old = desiredvnodes;
	const int limits[] = {old * 8, 16, old};
	for (int limit : limits) {
		desiredvnodes = limit;
		cd9660_reinit();
		KT_ASSERT_EQ(cd9660_vget(mp, (ino_t)VTOI_ISO(vp)->i_number, &again), 0);
		KT_EXPECT(again == vp);
		vput(again);
	}
	vrele(vp);
	vput(root);
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);
	KT_EXPECT_EQ(cd9660_node_pool.pr_nout, before);
}

// An extended attribute record (one block before the data, as its length
// in the directory record says) gives owner, group, the permissions whose
// bits are clear, and four-digit-year times with their offsets; only with
// the mount's option, and only at record version 1.
KTEST(cd9660, extended_attribute_records_give_owners_modes_and_times)
{
	iso_env_boot();
	KT_ASSERT_NE(iso_env_mkimage("plain", "", nullptr), 0u);
	const long name = iso_env_find("HELLO.TXT;1", 11);
	KT_ASSERT(name > ISO_DR_NAME);
	uint8_t *rec = iso_env_disk + name - ISO_DR_NAME;
	KT_ASSERT_EQ(rec[ISO_DR_NAMELEN], 11);
	rec[ISO_DR_EXTATTR] = 1;
	const uint32_t extent = (uint32_t)rec[ISO_DR_EXTENT] | (uint32_t)rec[ISO_DR_EXTENT + 1] << 8 |
	    (uint32_t)rec[ISO_DR_EXTENT + 2] << 16 | (uint32_t)rec[ISO_DR_EXTENT + 3] << 24;
	uint8_t *ea = iso_env_disk + (uint64_t)extent * 2048;
	memset(ea, 0, 2048);
	ea[0] = 1234 & 0xFF, ea[1] = 1234 >> 8, ea[2] = 1234 >> 8, ea[3] = 1234 & 0xFF;
	ea[4] = 77, ea[7] = 77;
	ea[8] = 0x04 | 0x10 | 0x40;	// group search, other read and search denied
	ea[9] = 0x40;			// owner search denied
	memcpy(ea + 10, "2001091409464000", 16);	// created
	ea[26] = 0;
	memcpy(ea + 27, "2005031812000000", 16);	// modified, at +1 hour
	ea[43] = 4;
	memcpy(ea + 61, "2010010100000000", 16);	// effective
	ea[77] = (uint8_t)-8;			// at -2 hours
	ea[180] = 1;
	static const struct {
		uint32_t opts;
		uint8_t version;
		mode_t mode;
		uid_t uid;
		gid_t gid;
		time_t ctime, mtime, atime;
	} cases[] = {
	    {CD9660MNT_EXTATTR, 1, 0440, 1234, 77, 1000460800, 1111143600, 1262311200},
	    {CD9660MNT_EXTATTR, 2, 0555, 0, 0, 0, 0, 0},
	    {0, 1, 0555, 0, 0, 0, 0, 0},
	};
	for (const auto &c : cases) {
		ea[180] = c.version;
		struct mount *mp;
		KT_ASSERT_EQ(iso_env_mount(c.opts, &mp), 0);
		struct vnode *root, *vp;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		KT_ASSERT_EQ(iso_env_lookup(root, "hello.txt", &vp), 0);
		struct vattr va;
		KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
		const bool fromea = c.uid != 0;
		if (va.va_mode != c.mode || va.va_uid != c.uid || va.va_gid != c.gid ||
		    (fromea && (va.va_ctime.tv_sec != c.ctime || va.va_mtime.tv_sec != c.mtime ||
		    va.va_atime.tv_sec != c.atime)) ||
		    (!fromea && (va.va_ctime.tv_sec != va.va_mtime.tv_sec ||
		    va.va_atime.tv_sec != va.va_mtime.tv_sec || va.va_mtime.tv_sec < 1600000000)))
			ktest_fail_values(__FILE__, __LINE__, "case, mode", (long)(&c - cases),
			    (long)va.va_mode);
		if (fromea) {
			KT_EXPECT_EQ(va.va_ctime.tv_sec, c.ctime);
			KT_EXPECT_EQ(va.va_mtime.tv_sec, c.mtime);
			KT_EXPECT_EQ(va.va_atime.tv_sec, c.atime);
		}
		// The data starts after the record's block.
		KT_EXPECT_EQ(VTOI_ISO(vp)->i_start, extent + 1);
		vput(vp);
		vput(root);
		KT_EXPECT_EQ(iso_env_unmount(mp), 0);
	}
}

// A node by its number (a handle's way in): the record's block inside the
// volume and the record inside its block, each at its edge.
KTEST(cd9660, nodes_by_number_stay_inside_the_volume_and_their_block)
{
	iso_env_boot();
	KT_ASSERT_NE(iso_env_mkimage("plain", "", nullptr), 0u);
	struct mount *mp;
	KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
	struct cd9660_mnt *imp = VFSTOISOFS(mp);
	const uint64_t root = (uint64_t)imp->im_rootextent << 11;
	// The root directory's block is padded with zeros after its records;
	// one byte is a record's length where it is read.
	uint8_t *rb = iso_env_disk + root;
	KT_ASSERT_EQ(rb[2013], 0);
	static const struct {
		uint64_t ino;
		uint8_t len;	// the length byte put at the record
		int error;
	} cases[] = {
	    {(uint64_t)imp->im_volblocks << 11, 0, ESTALE},
	    {((uint64_t)imp->im_volblocks - 1) << 11, 0, 0},
	    {root + 2016, 0, ESTALE},
	    {root + 2015, 33, 0},
	    {root + 2014, 35, ESTALE},
	    {root + 2013, 35, 0},
	};
	for (const auto &c : cases) {
		if ((c.ino >> 11) == imp->im_rootextent)
			rb[c.ino & 2047] = c.len;
		// The block is read again from the disk.
		vn_lock(imp->im_devvnode, LK_EXCLUSIVE | LK_RETRY);
		KT_EXPECT_EQ(vinvalbuf(imp->im_devvnode, 0, curlwp->l_cred, curlwp, false, 0), 0);
		VOP_UNLOCK(imp->im_devvnode);
		struct vnode *vp = nullptr;
		const int error = cd9660_vfsops.vfs_vget(mp, (ino_t)c.ino, &vp);
		if (error != c.error)
			ktest_fail_values(__FILE__, __LINE__, "node, error", (long)(&c - cases), error);
		if (error == 0 && vp != nullptr)
			vput(vp);
		if ((c.ino >> 11) == imp->im_rootextent)
			rb[c.ino & 2047] = 0;
	}
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);
}

// Directory cookies: each one resumes the listing right after its entry;
// a buffer of one entry's length takes that entry and one byte less takes
// none.
KTEST(cd9660, listing_cookies_resume_after_their_entry_and_buffers_end_at_an_entry)
{
	iso_env_boot();
	KT_ASSERT_NE(iso_env_mkimage("rr", "-R", nullptr), 0u);
	struct mount *mp;
	KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
	struct vnode *root;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	static char buf[8192];
	off_t off = 0;
	size_t got = 0;
	int eof = 0, ncookies = 0;
	off_t *cookies = nullptr;
	KT_ASSERT_EQ(tsup_readdir(root, buf, sizeof(buf), &off, &got, &eof, &cookies, &ncookies), 0);
	KT_EXPECT_EQ(eof, 1);
	static char names[32][MAXNAMLEN + 1];
	static uint16_t reclens[32];
	int n = 0;
	for (size_t at = 0; at < got && n < 32; n++) {
		const struct dirent *d = (const struct dirent *)(buf + at);
		strlcpy(names[n], d->d_name, sizeof(names[n]));
		reclens[n] = d->d_reclen;
		at += d->d_reclen;
	}
	KT_EXPECT_EQ(n, ncookies);
	KT_ASSERT(n >= 4);
	for (int i = 0; i + 1 < n && i < ncookies; i++) {
		off_t o = cookies[i];
		size_t g = 0;
		int e = 0;
		KT_EXPECT_EQ(tsup_readdir(root, buf, sizeof(buf), &o, &g, &e), 0);
		const struct dirent *d = (const struct dirent *)buf;
		if (g == 0 || strcmp(d->d_name, names[i + 1]) != 0)
			ktest_fail_values(__FILE__, __LINE__, names[i + 1], i, (long)g);
	}
	if (cookies != nullptr)
		kmem_free(cookies, (size_t)ncookies * sizeof(off_t));
	off_t o = 0;
	size_t g = 0;
	int e = 0;
	KT_EXPECT_EQ(tsup_readdir(root, buf, reclens[0], &o, &g, &e), 0);
	KT_EXPECT_EQ(g, (size_t)reclens[0]);
	KT_EXPECT_EQ(e, 0);
	o = 0;
	KT_EXPECT_EQ(tsup_readdir(root, buf, reclens[0] - 1u, &o, &g, &e), 0);
	KT_EXPECT_EQ(g, 0u);
	vput(root);
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);
}
