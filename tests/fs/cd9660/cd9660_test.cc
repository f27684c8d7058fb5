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
#include "sys/device.h"
#include "sys/kauth.h"
#include "sys/fcntl.h"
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

	// The supplementary descriptor's escape names the level: "%/@" 1,
	// "%/C" 2, "%/E" 3, anything else none (the plain names then);
	// volume-flags bit 0 set and it is ignored.
	uint8_t *svd = iso_env_disk + 17 * 2048;
	KT_ASSERT_EQ(svd[0], 2);
	static const struct {
		char esc[4];
		uint32_t level;
	} escapes[] = {{"%/@", 1}, {"%/C", 2}, {"%/E", 3}, {"%/D", 0}, {"%/F", 0}, {"%.E", 0},
	    {"$/E", 0}};
	for (const auto &c : escapes) {
		memcpy(svd + ISO_VD_ESCAPE, c.esc, 3);
		KT_ASSERT_EQ(iso_env_mount(CD9660MNT_NORR, &mp), 0);
		if (VFSTOISOFS(mp)->im_joliet != c.level)
			ktest_fail_values(__FILE__, __LINE__, c.esc, c.level,
			    VFSTOISOFS(mp)->im_joliet);
		names_of(mp, "/", names, sizeof(names));
		const bool joliet = strstr(names, "\ncaf\xc3\xa9\n") != nullptr;
		if (joliet != (c.level != 0) || (!joliet && strstr(names, "\nhello.txt\n") == nullptr))
			ktest_fail_strings(__FILE__, __LINE__, c.esc, names, "");
		KT_EXPECT_EQ(iso_env_unmount(mp), 0);
	}
	memcpy(svd + ISO_VD_ESCAPE, "%/@", 3);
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
		// The root's attributes come from its own "." record.
		{"/", 040751, -1, -1, 2048},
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
		// Offsets of quarter hours from -48 to 52; past them the time
		// is taken as it stands.
		{{80, 1, 1, 0, 0, 0, 52}, 315532800 - 52 * 900, 1},
		{{80, 1, 1, 0, 0, 0, 53}, 315532800, 1},
		{{80, 1, 1, 0, 0, 0, 0xd0}, 315532800 + 48 * 900, 1},
		{{80, 1, 1, 0, 0, 0, 0xcf}, 315532800, 1},
		// Months and days as they fall: the day before 1 March of a
		// leap year, the last second of 1999, 2000's leap day.
		{{96, 2, 29, 12, 0, 0, 0}, 825595200, 1},
		{{99, 12, 31, 23, 59, 59, 0}, 946684799, 1},
		{{100, 2, 29, 0, 0, 1, 0}, 951782401, 1},
		{{100, 3, 1, 0, 0, 0, 0}, 951868800, 1},
	};
	for (auto &c : c7) {
		struct timespec ts;
		memset(&ts, 0xff, sizeof(ts));
		KT_EXPECT_EQ(cd9660_tstamp_conv7(c.d7, &ts), c.ok);
		KT_EXPECT_EQ(ts.tv_sec, c.want);
		KT_EXPECT_EQ(ts.tv_nsec, 0);
	}
	static const struct {
		const char *digits;
		uint8_t tz;
		int64_t want;
		int ok;
	} c17[] = {
		{"1999123123595900", 0, 946684799, 1},
		{"2000022900000199", 0, 951782401, 1},
		{"1980010100000000", 4, 315532800 - 3600, 1},
		{"1980010100000000", 0xfc, 315532800 + 3600, 1},
		{"1970010100000100", 0, 1, 1},
		{"1969123123595900", 0, 0, 0},
		{"0000000000000000", 0, 0, 0},
	};
	for (const auto &c : c17) {
		uint8_t d17[17];
		memcpy(d17, c.digits, 16);
		d17[16] = c.tz;
		struct timespec ts;
		memset(&ts, 0xff, sizeof(ts));
		const int ok = cd9660_tstamp_conv17(d17, &ts);
		if (ok != c.ok || ts.tv_sec != c.want || ts.tv_nsec != 0)
			ktest_fail_values(__FILE__, __LINE__, c.digits, (long)c.want, (long)ts.tv_sec);
	}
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
	// The handle: its length, a pad, the node's number and its data's
	// first block, little-endian here.
	const struct cd9660_node *ip = VTOI_ISO(vp);
	uint8_t wantfh[12] = {12, 0, 0, 0};
	for (int i = 0; i < 4; i++) {
		wantfh[4 + i] = (uint8_t)((uint32_t)ip->i_number >> (8 * i));
		wantfh[8 + i] = (uint8_t)(ip->i_start >> (8 * i));
	}
	KT_EXPECT_EQ(memcmp(fh, wantfh, 12), 0);
	// Room for 12 bytes is enough; for 11 the call asks for 12.
	static const struct {
		size_t room;
		int error;
	} rooms[] = {{12, 0}, {11, E2BIG}, {0, E2BIG}};
	for (const auto &c : rooms) {
		uint8_t h[16];
		memset(h, 0xee, sizeof(h));
		size_t len = c.room;
		const int error = cd9660_vfsops.vfs_vptofh(vp, h, &len);
		if (error != c.error || len != 12u || (error == 0 && memcmp(h, wantfh, 12) != 0) ||
		    (error != 0 && h[0] != 0xee))
			ktest_fail_values(__FILE__, __LINE__, "room, error", (long)c.room, error);
	}
	fh[0] = 16;
	KT_EXPECT_EQ(cd9660_vfsops.vfs_fhtovp(mp, fh, &fvp), EINVAL);
	fh[0] = 11;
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

	// Each permission alone (granted when its bit is clear; the write
	// bits between them count for nothing); unrecorded dates (all
	// digits zero) fall back to the creation date.
	ea[180] = 1;
	memset(ea + 61, '0', 16);
	ea[77] = 0;
	memset(ea + 27, '0', 16);
	ea[43] = 0;
	static const struct {
		uint8_t owner, other;
		mode_t mode;
	} perms[] = {{0, 0, 0555}, {0x10, 0, 0155}, {0x40, 0, 0455}, {0, 0x01, 0515},
	    {0, 0x04, 0545}, {0, 0x10, 0551}, {0, 0x40, 0554}, {0xaf, 0xaa, 0555},
	    {0x50, 0x55, 0}};
	for (const auto &c : perms) {
		ea[9] = c.owner;
		ea[8] = c.other;
		struct mount *mp;
		KT_ASSERT_EQ(iso_env_mount(CD9660MNT_EXTATTR, &mp), 0);
		struct vnode *vp;
		KT_ASSERT_EQ(iso_env_namei(mp, "/hello.txt", &vp), 0);
		struct vattr va;
		KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
		if (va.va_mode != c.mode || va.va_atime.tv_sec != 1000460800 ||
		    va.va_mtime.tv_sec != 1000460800 || va.va_ctime.tv_sec != 1000460800)
			ktest_fail_values(__FILE__, __LINE__, "permissions, mode",
			    (long)(c.owner << 8 | c.other), (long)va.va_mode);
		vput(vp);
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

namespace {

// A System Use area laid by hand: entries appended one after another.
struct su_area {
	uint8_t b[2048];
	int n;
};

void
su_raw(su_area *a, const char *sig, int len, const uint8_t *body, int bodylen,
    uint8_t version = 1)
{
	uint8_t *p = a->b + a->n;
	p[0] = (uint8_t)sig[0];
	p[1] = (uint8_t)sig[1];
	p[2] = (uint8_t)len;
	p[3] = version;
	memcpy(p + 4, body, (size_t)bodylen);
	a->n += len;
}

void
su_add(su_area *a, const char *sig, const uint8_t *body, int bodylen)
{
	su_raw(a, sig, 4 + bodylen, body, bodylen);
}

// PX: mode, links, uid, gid, each both-endian; len cuts the entry.
void
su_px(su_area *a, uint32_t mode, uint32_t links, uint32_t uid, uint32_t gid, int len = 36)
{
	uint8_t body[40] = {};
	put733(body, mode);
	put733(body + 8, links);
	put733(body + 16, uid);
	put733(body + 24, gid);
	su_raw(a, "PX", len, body, len - 4);
}

void
su_nm(su_area *a, uint8_t flags, const char *name)
{
	uint8_t body[256];
	body[0] = flags;
	const int n = (int)strlen(name);
	memcpy(body + 1, name, (size_t)n);
	su_add(a, "NM", body, 1 + n);
}

void
su_ce(uint8_t *p, uint32_t block, uint32_t off, uint32_t len, int entlen = 28)
{
	p[0] = 'C';
	p[1] = 'E';
	p[2] = (uint8_t)entlen;
	p[3] = 1;
	put733(p + 4, block);
	put733(p + 12, off);
	put733(p + 20, len);
}

// hello.txt's record, its System Use area replaced by a CE naming block 1
// (in the unused system area) where the hand-laid entries go; its
// record date 2000-01-02 03:04:05.
void
lay_hello(const su_area *a, bool link)
{
	memcpy(iso_env_disk, pristine, PRISTINE);
	static const char id[] = "\x0bHELLO.TXT;1";
	const long at = iso_env_find(id, sizeof(id) - 1, 16 * 2048);
	KT_ASSERT(at > ISO_DR_NAMELEN);
	uint8_t *rec = iso_env_disk + at - ISO_DR_NAMELEN;
	static const uint8_t date[7] = {100, 1, 2, 3, 4, 5, 0};
	memcpy(rec + ISO_DR_DATE, date, 7);
	// A link's record has no data: its size is the target's.
	if (link)
		put733(rec + ISO_DR_SIZE, 0);
	uint8_t *area = rec + ISO_DR_NAME + 11;
	const int room = rec[ISO_DR_LENGTH] - (ISO_DR_NAME + 11);
	KT_ASSERT(room >= 32);
	su_ce(area, 1, 0, (uint32_t)a->n);
	area[28] = 'Z';
	area[29] = 'Z';
	area[30] = (uint8_t)(room - 28);
	area[31] = 1;
	memcpy(iso_env_disk + 2048, a->b, sizeof(a->b));
}

constexpr int64_t REC_TIME = 946782245;	// the record's date
constexpr int64_t T1 = 981173106, T2 = 1015218367, T3 = 1049522828;
const uint8_t ts1[7] = {101, 2, 3, 4, 5, 6, 0}, ts2[7] = {102, 3, 4, 5, 6, 7, 0},
    ts3[7] = {103, 4, 5, 6, 7, 8, 0};
const char lts1[] = "2001020304050600", lts2[] = "2002030405060700",
    lts3[] = "2003040506070800";

void
su_tf(su_area *a, uint8_t flags, int cut = 0)
{
	uint8_t body[80];
	int n = 0;
	body[n++] = flags;
	const bool lng = flags & 0x80;
	const int sz = lng ? 17 : 7;
	// Creation first (skipped by the reader), then modify, access, change.
	const void *stamps[4] = {lng ? (const void *)lts3 : ts3, lng ? (const void *)lts1 : ts1,
	    lng ? (const void *)lts2 : ts2, lng ? (const void *)lts3 : ts3};
	for (int i = 0; i < 4; i++)
		if (flags & (1 << i)) {
			memcpy(body + n, stamps[i], (size_t)sz);
			if (lng)
				body[n + 16] = 0;
			n += sz;
		}
	su_raw(a, "TF", 4 + n - cut, body, n - cut);
}

void
su_sl(su_area *a, uint8_t flags, const uint8_t *comps, int len)
{
	uint8_t body[256];
	body[0] = flags;
	memcpy(body + 1, comps, (size_t)len);
	su_add(a, "SL", body, 1 + len);
}

// One failed case, its values in the message.
void
case_fail(int line, const char *fmt, ...)
{
	char m[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(m, sizeof(m), fmt, ap);
	va_end(ap);
	ktest_fail(__FILE__, line, m);
}

enum rr_kind {
	RR_BASE, RR_PX_32, RR_PX_31, RR_PN_16, RR_PN_15, RR_PN_HIGH0, RR_TF_ALL, RR_TF_SHORT1,
	RR_TF_CREATE, RR_TF_MODIFY, RR_TF_NOMODIFY, RR_TF_LONG, RR_TF_LONG_SHORT1, RR_NM_4,
	RR_NM_PIECES, RR_NM_BADFLAG, RR_NM_255, RR_NM_256, RR_CE_24, RR_CE_23, RR_CE_EMPTY,
	RR_ST, RR_VERSION2, RR_RR_NOPX, RR_RR_PX, RR_RR_RE, RR_RE_LAST, RR_LEN3, RR_LEN_PAST,
	RR_CL_7, RR_PL_7, RR_SL_ROOT, RR_SL_MOUNT, RR_SL_DOTS, RR_SL_CONT, RR_SL_ENTRIES, RR_SL_COMP_AT_END, RR_SL_COMP_PAST,
	RR_SL_HDR_PAST, RR_SL_1024, RR_SL_1025, RR_SL_BADFLAG, RR_SL_4, RR_SL_5, RR_NKINDS
};

struct rr_want {
	const char *name;	// as found and listed; null: neither
	uint32_t mode, links, uid, gid, rdev;
	int64_t mtime, atime, ctime;
	long target;		// the link's length (-1: no link, -EINVAL: refused)
	const char *tstart;	// the target's first bytes
};

// The hand-laid area for one case, and what the node must show.
void
rr_case(int k, su_area *a, rr_want *w)
{
	static const char hello[] = "hello.txt";
	static const char plain[] = "HELLO.TXT;1";
	memset(a, 0, sizeof(*a));
	*w = rr_want{hello, 0100604, 3, 1001, 2002, 0, REC_TIME, REC_TIME, REC_TIME, -1, ""};
	uint8_t body[256] = {};
	const bool link = k >= RR_SL_ROOT;
	const uint32_t mode = link ? 0120777 : 0100604;
	if (link)
		w->mode = 0120777;
	switch (k) {
	case RR_PX_31:
		su_px(a, mode, 3, 1001, 2002, 31);
		*w = rr_want{plain, 0100555, 1, 0, 0, 0, REC_TIME, REC_TIME, REC_TIME, -1, ""};
		break;
	case RR_PX_32:
		su_px(a, mode, 3, 1001, 2002, 32);
		break;
	case RR_ST:
		su_add(a, "ST", body, 0);
		su_px(a, mode, 3, 1001, 2002);
		*w = rr_want{plain, 0100555, 1, 0, 0, 0, REC_TIME, REC_TIME, REC_TIME, -1, ""};
		break;
	case RR_VERSION2: {
		uint8_t px[32] = {};
		put733(px, mode);
		su_raw(a, "PX", 36, px, 32, 2);
		su_nm(a, 0, hello);
		w->mode = 0100555;
		w->links = 1;
		w->uid = w->gid = 0;
		break;
	}
	case RR_RR_NOPX:
	case RR_RR_PX:
		// The walk for attributes ends once what RR announced is found.
		body[0] = k == RR_RR_PX ? 0x89 : 0x09;
		su_add(a, "RR", body, 1);
		su_px(a, mode, 3, 1001, 2002);
		su_tf(a, 0x0e);
		su_nm(a, 0, hello);
		if (k == RR_RR_PX)
			w->mtime = T1, w->atime = T2, w->ctime = T3;
		break;
	case RR_RR_RE:
		body[0] = 0x40;
		su_add(a, "RR", body, 1);
		su_px(a, mode, 3, 1001, 2002);
		su_nm(a, 0, hello);
		w->name = nullptr;
		break;
	case RR_RE_LAST:
		// A four-byte entry that ends its area is read.
		su_px(a, mode, 3, 1001, 2002);
		su_nm(a, 0, hello);
		su_add(a, "RE", body, 0);
		w->name = nullptr;
		break;
	case RR_LEN3:
	case RR_LEN_PAST:
		// An entry shorter than its header or longer than its area ends
		// the walk: nothing after it is read.
		if (k == RR_LEN3)
			su_raw(a, "ZZ", 3, body, 0);
		su_px(a, mode, 3, 1001, 2002);
		su_nm(a, 0, hello);
		if (k == RR_LEN_PAST)
			a->b[2] = (uint8_t)(a->n + 1);
		*w = rr_want{plain, 0100555, 1, 0, 0, 0, REC_TIME, REC_TIME, REC_TIME, -1, ""};
		break;
	case RR_CL_7:
	case RR_PL_7:
		// A directory link one byte short of its block number ends the
		// walk for the name (the attributes' walk passes it by).
		body[0] = 4, body[1] = 3, body[2] = 2;
		su_raw(a, k == RR_CL_7 ? "CL" : "PL", 7, body, 3);
		su_px(a, mode, 3, 1001, 2002);
		su_nm(a, 0, hello);
		w->name = plain;
		break;
	default:
		su_px(a, mode, 3, 1001, 2002);
		break;
	}
	switch (k) {
	case RR_PN_16:
	case RR_PN_15:
	case RR_PN_HIGH0: {
		uint8_t pn[16] = {};
		put733(pn, k == RR_PN_HIGH0 ? 0 : 0x12);
		put733(pn + 8, 0x00345679);
		su_raw(a, "PN", k == RR_PN_15 ? 15 : 16, pn, 12);
		w->rdev = k == RR_PN_16 ? 0x00301279 : k == RR_PN_HIGH0 ? 0x00345679 : 0;
		break;
	}
	case RR_TF_ALL:
		su_tf(a, 0x0e);
		w->mtime = T1, w->atime = T2, w->ctime = T3;
		break;
	case RR_TF_SHORT1:
		su_tf(a, 0x0e, 1);
		break;
	case RR_TF_CREATE:
		su_tf(a, 0x0f);
		w->mtime = T1, w->atime = T2, w->ctime = T3;
		break;
	case RR_TF_MODIFY:
		su_tf(a, 0x02);
		w->mtime = w->atime = w->ctime = T1;
		break;
	case RR_TF_NOMODIFY:
		su_tf(a, 0x0c);
		w->mtime = 0, w->atime = T2, w->ctime = T3;
		break;
	case RR_TF_LONG:
		su_tf(a, 0x8e);
		w->mtime = T1, w->atime = T2, w->ctime = T3;
		break;
	case RR_TF_LONG_SHORT1:
		su_tf(a, 0x8e, 1);
		break;
	}
	switch (k) {
	case RR_NM_4:
		su_raw(a, "NM", 4, body, 0);
		w->name = plain;
		break;
	case RR_NM_PIECES:
		su_nm(a, 1, "hel");
		su_nm(a, 1, "lo.t");
		su_nm(a, 0, "xt");
		break;
	case RR_NM_BADFLAG:
		su_nm(a, 0x40, hello);
		w->name = plain;
		break;
	case RR_NM_255:
	case RR_NM_256: {
		static char n1[251], n2[7];
		memset(n1, 'a', 250);
		memset(n2, 'b', 6);
		n2[k == RR_NM_255 ? 5 : 6] = 0;
		su_nm(a, 1, n1);
		su_nm(a, 0, n2);
		static char longname[260];
		snprintf(longname, sizeof(longname), "%s%s", n1, n2);
		w->name = k == RR_NM_255 ? longname : plain;
		break;
	}
	case RR_CE_24:
	case RR_CE_23:
	case RR_CE_EMPTY: {
		// A second area at offset 1024 of the same block holds the name.
		su_ce(a->b + a->n, 1, 1024, k == RR_CE_EMPTY ? 0 : 14, k == RR_CE_23 ? 23 : 24);
		a->n += k == RR_CE_23 ? 23 : 24;
		su_area tail = {};
		su_nm(&tail, 0, hello);
		memcpy(a->b + 1024, tail.b, (size_t)tail.n);
		if (k != RR_CE_24)
			w->name = plain;
		break;
	}
	case RR_PX_31:
	case RR_ST:
	case RR_VERSION2:
	case RR_RR_NOPX:
	case RR_RR_PX:
	case RR_RR_RE:
	case RR_RE_LAST:
	case RR_LEN3:
	case RR_LEN_PAST:
	case RR_CL_7:
	case RR_PL_7:
		break;
	default:
		su_nm(a, 0, hello);
		break;
	}
	switch (k) {
	case RR_SL_ROOT: {
		static const uint8_t c[] = {0x08, 0, 0, 3, 'u', 's', 'r', 0, 3, 'b', 'i', 'n'};
		su_sl(a, 0, c, sizeof(c));
		w->target = 8;
		w->tstart = "/usr/bin";
		break;
	}
	case RR_SL_MOUNT: {
		static const uint8_t c[] = {0x10, 0, 0, 1, 'x'};
		su_sl(a, 0, c, sizeof(c));
		w->target = 6;
		w->tstart = "/mnt/x";
		break;
	}
	case RR_SL_DOTS: {
		static const uint8_t c[] = {0x02, 0, 0x04, 0, 0, 1, 'x'};
		su_sl(a, 0, c, sizeof(c));
		w->target = 6;
		w->tstart = "./../x";
		break;
	}
	case RR_SL_CONT: {
		static const uint8_t c[] = {0x01, 2, 'a', 'b', 0, 2, 'c', 'd', 0, 1, 'e'};
		su_sl(a, 0, c, sizeof(c));
		w->target = 6;
		w->tstart = "abcd/e";
		break;
	}
	case RR_SL_ENTRIES: {
		static const uint8_t c1[] = {0, 1, 'a'}, c2[] = {0, 1, 'b'};
		su_sl(a, 1, c1, sizeof(c1));
		su_sl(a, 0, c2, sizeof(c2));
		w->target = 3;
		w->tstart = "a/b";
		break;
	}
	case RR_SL_COMP_AT_END:
	case RR_SL_COMP_PAST:
	case RR_SL_HDR_PAST: {
		static const uint8_t c[] = {0, 2, 'a', 'b'};
		su_sl(a, 0, c, sizeof(c));
		uint8_t *e = a->b + a->n - 9;
		if (k == RR_SL_COMP_PAST)
			e[6] = 3;	// the component claims one byte past its entry
		if (k == RR_SL_HDR_PAST) {
			e[2] = 10;	// one byte left: a component header needs two
			a->b[a->n++] = 0;
		}
		w->target = k == RR_SL_COMP_AT_END ? 2 : -EINVAL;
		w->tstart = "ab";
		break;
	}
	case RR_SL_1024:
	case RR_SL_1025: {
		// Five components of 200 bytes and a sixth of 19 (or 20): with
		// the slashes, 1024 (or 1025) bytes.
		uint8_t c[202];
		c[0] = 0;
		c[1] = 200;
		memset(c + 2, 'q', 200);
		for (int i = 0; i < 5; i++)
			su_sl(a, 1, c, sizeof(c));
		c[1] = k == RR_SL_1024 ? 19 : 20;
		su_sl(a, 0, c, 2 + c[1]);
		w->target = k == RR_SL_1024 ? 1024 : -EINVAL;
		w->tstart = "qqqq";
		break;
	}
	case RR_SL_BADFLAG: {
		static const uint8_t c[] = {0x40, 1, 'a'};
		su_sl(a, 0, c, sizeof(c));
		w->target = -EINVAL;
		break;
	}
	case RR_SL_4:
	case RR_SL_5:
		// An entry without its flags byte is refused; one with no
		// component is an empty target.
		su_raw(a, "SL", k == RR_SL_4 ? 4 : 5, body, k == RR_SL_4 ? 0 : 1);
		w->target = k == RR_SL_4 ? -EINVAL : 0;
		break;
	}
}

} // namespace

// Each Rock Ridge entry at the bounds of its length and with each of its
// flags, in an area laid by hand behind a continuation entry: what the
// node shows (attributes, device number, the three times, the name found
// and listed, the link target), or the plain attributes and identifier
// once an entry ends the walk.
KTEST(cd9660, rock_ridge_entries_at_their_length_bounds_and_flags_give_what_they_say)
{
	iso_env_boot();
	KT_ASSERT_NE(iso_env_mkimage("rr", "-R", nullptr), 0u);
	memcpy(pristine, iso_env_disk, PRISTINE);
	static su_area a;
	static char names[8192], path[300], buf[1100];
	for (int k = 0; k < RR_NKINDS; k++) {
		rr_want w;
		rr_case(k, &a, &w);
		lay_hello(&a, k >= RR_SL_ROOT);
		struct mount *mp;
		KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
		names_of(mp, "/", names, sizeof(names));
		KT_EXPECT(strstr(names, "\nhello.txt\n") == nullptr || (w.name != nullptr &&
		    strcmp(w.name, "hello.txt") == 0));
		KT_EXPECT(strstr(names, "HELLO") == nullptr || (w.name != nullptr &&
		    strcmp(w.name, "HELLO.TXT;1") == 0));
		if (w.name == nullptr) {
			struct vnode *vp = nullptr;
			KT_EXPECT_EQ(iso_env_namei(mp, "/hello.txt", &vp), ENOENT);
			if (vp != nullptr)
				vput(vp);
			KT_EXPECT_EQ(iso_env_unmount(mp), 0);
			continue;
		}
		char line[300];
		snprintf(line, sizeof(line), "\n%s\n", w.name);
		if (strstr(names, line) == nullptr)
			case_fail(__LINE__, "case %d: %s not listed", k, w.name);
		snprintf(path, sizeof(path), "/%s", w.name);
		struct vnode *vp = nullptr;
		KT_EXPECT_EQ(iso_env_namei(mp, path, &vp), 0);
		if (vp == nullptr) {
			case_fail(__LINE__, "case %d: %s not found", k, w.name);
			KT_EXPECT_EQ(iso_env_unmount(mp), 0);
			continue;
		}
		struct vattr va;
		KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
		const uint32_t mode = (uint32_t)(vttoif_tab[va.va_type] | va.va_mode);
		if (mode != w.mode || va.va_nlink != w.links || va.va_uid != w.uid ||
		    va.va_gid != w.gid || va.va_rdev != w.rdev)
			case_fail(__LINE__, "case %d: mode %o links %u uid %u gid %u rdev %#llx", k, mode,
			    (unsigned)va.va_nlink, (unsigned)va.va_uid, (unsigned)va.va_gid,
			    (unsigned long long)va.va_rdev);
		if (va.va_mtime.tv_sec != w.mtime || va.va_atime.tv_sec != w.atime ||
		    va.va_ctime.tv_sec != w.ctime)
			case_fail(__LINE__, "case %d: times %lld %lld %lld", k, (long long)va.va_mtime.tv_sec,
			    (long long)va.va_atime.tv_sec, (long long)va.va_ctime.tv_sec);
		if (w.target != -1) {
			const long n = iso_env_readall(vp, buf, sizeof(buf));
			if (n != w.target || (n > 0 && memcmp(buf, w.tstart, strlen(w.tstart)) != 0))
				case_fail(__LINE__, "case %d: target of %ld bytes", k, n);
			KT_EXPECT_EQ(va.va_size, w.target > 0 ? (uint64_t)w.target : 0u);
		}
		vput(vp);
		KT_EXPECT_EQ(iso_env_unmount(mp), 0);
	}
}

namespace {

uint64_t
fileid_of(struct vnode *vp)
{
	struct vattr va;
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
	return va.va_fileid;
}

// Every entry of a directory: its length is its name's, "." and ".."
// come first and once each with the numbers of the directory and its
// parent (0: the parent's not checked), and every other name leads to a
// node of the number listed.
const char *entries_mode = "";

void
expect_entries(struct mount *mp, const char *path, uint64_t parent)
{
	struct vnode *dvp;
	KT_ASSERT_EQ(iso_env_namei(mp, path, &dvp), 0);
	const uint64_t self = fileid_of(dvp);
	static char dbuf[4096];
	off_t off = 0;
	size_t got;
	int eof = 0, n = 0;
	KT_EXPECT_EQ(tsup_readdir(dvp, dbuf, sizeof(dbuf), &off, &got, &eof), 0);
	KT_EXPECT_EQ(eof, 1);
	for (size_t p = 0; p < got; n++) {
		const struct dirent *d = (const struct dirent *)(dbuf + p);
		p += d->d_reclen;
		if (d->d_namlen != strlen(d->d_name))
			case_fail(__LINE__, "%s: %s of length %u", path, d->d_name, d->d_namlen);
		const bool dot = strcmp(d->d_name, ".") == 0, dotdot = strcmp(d->d_name, "..") == 0;
		if (dot != (n == 0) || dotdot != (n == 1))
			case_fail(__LINE__, "%s: %s at %d", path, d->d_name, n);
		if (dot || dotdot) {
			if ((dot || parent != 0) && d->d_fileno != (dot ? self : parent))
				case_fail(__LINE__, "%s %s: %s numbered %llu, not %llu", entries_mode, path,
				    d->d_name, (unsigned long long)d->d_fileno,
				    (unsigned long long)(dot ? self : parent));
			continue;
		}
		struct vnode *vp = nullptr;
		KT_EXPECT_EQ(iso_env_lookup(dvp, d->d_name, &vp), 0);
		if (vp == nullptr)
			continue;
		if (fileid_of(vp) != d->d_fileno)
			case_fail(__LINE__, "%s: %s numbered %llu", path, d->d_name,
			    (unsigned long long)d->d_fileno);
		vput(vp);
	}
	KT_EXPECT(n > 2);
	// Again one entry a call, each with its one cookie: where the next
	// call starts.
	off_t at = 0;
	for (size_t p = 0; p < got;) {
		const struct dirent *d = (const struct dirent *)(dbuf + p);
		static char one[512];
		off_t o = at, *cookies = nullptr;
		size_t g = 0;
		int e = 0, nc = 0;
		KT_EXPECT_EQ(tsup_readdir(dvp, one, d->d_reclen, &o, &g, &e, &cookies, &nc), 0);
		const struct dirent *o1 = (const struct dirent *)one;
		if (g != d->d_reclen || o1->d_fileno != d->d_fileno || o1->d_namlen != d->d_namlen ||
		    strcmp(o1->d_name, d->d_name) != 0 || nc != 1 || cookies == nullptr ||
		    (cookies != nullptr && cookies[0] != o) || e != (p + g == got))
			case_fail(__LINE__, "%s %s: %s read alone at %lld: %zu bytes, %d cookies, got %s, cookie %lld, next %lld, end %d",
			    entries_mode, path, d->d_name, (long long)at, g, nc, g ? o1->d_name : "-", cookies ? (long long)cookies[0] : -1LL, (long long)o, e);
		if (cookies != nullptr)
			kmem_free(cookies, (size_t)nc * sizeof(off_t));
		if (g == 0)
			break;
		p += g;
		at = o;
	}
	vput(dvp);
}

} // namespace

// In each of the name modes the listing's "." and ".." are the
// directory and its parent, every entry's length is its name's and its
// number is that of the node its name leads to.
KTEST(cd9660, listed_entries_carry_their_lengths_and_the_numbers_of_their_nodes)
{
	iso_env_boot();
	struct mode_case {
		const char *kind, *opts;
		uint32_t flags;
		bool assoc;	// "DATA" associated, "DATB" made its file
	} cases[] = {
		{"names", "-iso-level 1", 0, false},
		{"names", "-iso-level 1", 0, true},
		{"names", "-iso-level 1", CD9660MNT_VERSIONS, false},
		{"joliet", "-J", 0, false},
		{"joliet", "-J -b hello.txt -no-emul-boot", CD9660MNT_NORR, false},
		{"rr", "-R", 0, false},
	};
	for (const mode_case &c : cases) {
		entries_mode = c.opts;
		KT_ASSERT_NE(iso_env_mkimage(c.kind, c.opts, nullptr), 0u);
		if (c.assoc) {
			// The associated record first, as the records sort.
			patch_name("DATA.;1", "DATA.;1", true);
			patch_name("DATB.;1", "DATA.;1", false);
		}
		struct mount *mp;
		KT_ASSERT_EQ(iso_env_mount(c.flags, &mp), 0);
		// A boot record before the Joliet descriptor does not hide it.
		if (strcmp(c.kind, "joliet") == 0)
			KT_EXPECT_EQ(VFSTOISOFS(mp)->im_joliet, 3u);
		struct vnode *root;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		const uint64_t rootid = fileid_of(root);
		vput(root);
		// xorriso gives the ".." records of its Joliet tree the extent of
		// their own directory.
		const bool joliet = strcmp(c.kind, "joliet") == 0;
		expect_entries(mp, "/", rootid);
		expect_entries(mp, "/dir", joliet ? 0 : rootid);
		struct vnode *dir;
		KT_ASSERT_EQ(iso_env_namei(mp, "/dir", &dir), 0);
		const uint64_t dirid = fileid_of(dir);
		vput(dir);
		expect_entries(mp, "/dir/sub", joliet ? 0 : dirid);
		KT_EXPECT_EQ(iso_env_unmount(mp), 0);
	}
}

// Names typed at a plain volume: case, versions, a trailing dot, dots
// that are not "." or "..", one character more or less; a name with a
// 'Z' lists in lower case and is found in either.
KTEST(cd9660, plain_lookups_take_case_versions_and_dots_as_listings_show_them)
{
	iso_env_boot();
	KT_ASSERT_NE(iso_env_mkimage("names", "-iso-level 1", nullptr), 0u);
	patch_name("DATC.;1", "DATZ.;1", false);
	struct mount *mp;
	KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
	static char names[4096];
	names_of(mp, "/", names, sizeof(names));
	KT_EXPECT(strstr(names, "\ndatz\n") != nullptr);
	struct lookup_case {
		const char *path;
		long got;	// bytes read, or the error negated
	} cases[] = {
		{"/hello.txt", 11}, {"/HELLO.TXT", 11}, {"/Hello.Txt", 11}, {"/hello.txt;1", 11},
		{"/hello.txt;01", 11}, {"/hello.txt;2", -ENOENT}, {"/hello.txt;", -ENOENT},
		{"/hello.txt;x", -ENOENT}, {"/hello.tx", -ENOENT}, {"/hello.txtx", -ENOENT},
		{"/hello.txt.", -ENOENT}, {"/empty", 0}, {"/empty.", 0}, {"/empty.;1", 0}, {"/empty;1", -ENOENT},
		{"/empt", -ENOENT}, {"/datz", 2}, {"/DATZ", 2}, {"/datz.;1", 2}, {"/.a", -ENOENT},
		{"/x.", -ENOENT}, {"/.", -EISDIR}, {"/..", -EISDIR}, {"/dir/.", -EISDIR},
		{"/dir/sub/deep.dat", 5000}, {"/dir/sub/../sub/deep.dat", 5000},
		{"/dir/./sub/./deep.dat", 5000},
	};
	static char buf[8192];
	for (const lookup_case &c : cases) {
		struct vnode *vp = nullptr;
		int error = iso_env_namei(mp, c.path, &vp);
		long got = -error;
		if (error == 0) {
			got = vp->v_type == VDIR ? -EISDIR : iso_env_readall(vp, buf, sizeof(buf));
			if (c.got == 2 && memcmp(buf, "d3", 2) != 0)
				case_fail(__LINE__, "%s: wrong file", c.path);
			vput(vp);
		}
		if (got != c.got)
			case_fail(__LINE__, "%s: %ld, not %ld", c.path, got, c.got);
	}
	// "." is the directory itself, ".." its parent.
	struct vnode *root, *dir, *vp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	const uint64_t rootid = fileid_of(root);
	KT_EXPECT_EQ(iso_env_lookup(root, ".", &vp), 0);
	KT_EXPECT(vp == root);
	if (vp != nullptr)
		vrele(vp);
	KT_EXPECT_EQ(iso_env_lookup(root, "..", &vp), 0);
	KT_EXPECT(vp == root);
	if (vp != nullptr)
		vrele(vp);
	vput(root);
	KT_ASSERT_EQ(iso_env_namei(mp, "/dir/sub", &dir), 0);
	KT_EXPECT_EQ(iso_env_lookup(dir, ".", &vp), 0);
	KT_EXPECT(vp == dir);
	if (vp != nullptr)
		vrele(vp);
	KT_EXPECT_EQ(iso_env_lookup(dir, "..", &vp), 0);
	vput(dir);
	if (vp != nullptr) {
		const uint64_t up = fileid_of(vp);
		vput(vp);
		KT_ASSERT_EQ(iso_env_namei(mp, "/dir", &dir), 0);
		KT_EXPECT_EQ(up, fileid_of(dir));
		KT_EXPECT(up != rootid);
		vput(dir);
	}
	// A plain volume has no links to read.
	struct vnode *f;
	KT_ASSERT_EQ(iso_env_namei(mp, "/hello.txt", &f), 0);
	struct iovec iov = {buf, sizeof(buf)};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = sizeof(buf);
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	KT_EXPECT_EQ(VOP_READLINK(f, &uio, curlwp->l_cred), EINVAL);
	vput(f);
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);
}

extern device_t root_device;

// The root file system from the root disk: refused without a disk
// chosen; mounted read-only on "/" from "root_device" with Rock Ridge;
// a disk holding no volume leaves the vnode with the caller.
KTEST(cd9660, the_root_mounts_from_the_root_disk_and_a_disk_without_a_volume_is_refused)
{
	iso_env_boot();
	KT_ASSERT_NE(iso_env_mkimage("rr", "-R", nullptr), 0u);
	device_t saved = root_device;
	root_device = nullptr;
	KT_EXPECT_EQ(cd9660_vfsops.vfs_mountroot(), ENODEV);
	static struct device disk;
	disk.dv_class = DV_TAPE;
	root_device = &disk;
	rootvp = iso_env_devvp();
	KT_EXPECT_EQ(cd9660_vfsops.vfs_mountroot(), ENODEV);
	disk.dv_class = DV_DISK;
	rootvp = nullptr;
	KT_EXPECT_EQ(cd9660_vfsops.vfs_mountroot(), ENODEV);
	rootvp = iso_env_devvp();
	vn_lock(rootvp, LK_EXCLUSIVE | LK_RETRY);
	KT_ASSERT_EQ(VOP_OPEN(rootvp, FREAD, FSCRED), 0);
	VOP_UNLOCK(rootvp);
	KT_ASSERT_EQ(cd9660_vfsops.vfs_mountroot(), 0);
	struct mount *mp = TAILQ_LAST(&mountlist, mntlist);
	KT_ASSERT(mp != nullptr && mp->mnt_op == &cd9660_vfsops);
	KT_EXPECT((mp->mnt_flag & MNT_RDONLY) != 0);
	KT_EXPECT_STREQ(mp->mnt_stat.f_mntonname, "/");
	KT_EXPECT_STREQ(mp->mnt_stat.f_mntfromname, "root_device");
	KT_EXPECT_STREQ(mp->mnt_stat.f_fstypename, "cd9660");
	KT_EXPECT(mp->mnt_stat.f_blocks > 0);
	KT_EXPECT_EQ(VFSTOISOFS(mp)->im_nametype, (int)ISONAME_RR);
	struct vnode *vp;
	KT_EXPECT_EQ(iso_env_namei(mp, "/hello.txt", &vp), 0);
	if (vp != nullptr) {
		struct vattr va;
		KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
		KT_EXPECT_EQ(va.va_mode, 0640u);
		vput(vp);
	}
	mutex_enter(&mountlist_lock);
	TAILQ_REMOVE(&mountlist, mp, mnt_list);
	mutex_exit(&mountlist_lock);
	vref(rootvp);
	KT_ASSERT_EQ(vfs_busy(mp, nullptr), 0);
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);
	memset(iso_env_disk, 0, 64 * 2048);
	KT_EXPECT_EQ(cd9660_vfsops.vfs_mountroot(), EINVAL);
	KT_EXPECT(rootvp->v_usecount > 0);
	rootvp = nullptr;
	root_device = saved;
}

namespace {

uint32_t
start_of(struct mount *mp, const char *path)
{
	struct vnode *vp;
	if (iso_env_namei(mp, path, &vp) != 0)
		return 0;
	const uint32_t s = VTOI_ISO(vp)->i_start;
	vput(vp);
	return s;
}

} // namespace

// A block that cannot be read fails what needs it with the error and
// nothing else: the mount (a volume descriptor), a lookup or a listing (a
// directory's block), a read (a data block: the blocks before it still
// read).
KTEST(cd9660, read_errors_fail_the_mount_lookups_listings_and_reads_that_need_the_block)
{
	iso_env_boot();
	KT_ASSERT_NE(iso_env_mkimage("rr", "-R", nullptr), 0u);
	struct mount *mp;
	KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
	const uint32_t dirblk = start_of(mp, "/dir"), hello = start_of(mp, "/hello.txt"),
	    bigblk = start_of(mp, "/dir/big.dat");
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);
	KT_ASSERT(dirblk > 17 && hello > 17 && bigblk > 17);
	static const int64_t descs[] = {16, 17};
	for (const int64_t b : descs) {
		iso_env_bad_block = b;
		mp = nullptr;
		KT_EXPECT_EQ(iso_env_mount(0, &mp), EIO);
	}
	iso_env_bad_block = dirblk;
	KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
	struct vnode *vp = nullptr;
	KT_EXPECT_EQ(iso_env_namei(mp, "/dir/big.dat", &vp), EIO);
	KT_EXPECT_EQ(iso_env_namei(mp, "/dir", &vp), 0);
	if (vp != nullptr) {
		static char dbuf[2048];
		off_t off = 0;
		size_t got = 0;
		KT_EXPECT_EQ(tsup_readdir(vp, dbuf, sizeof(dbuf), &off, &got, nullptr), EIO);
		vput(vp);
	}
	static char buf[300 * 1024];
	KT_EXPECT_EQ(read_named(mp, "/hello.txt", buf, sizeof(buf)), 11);
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);

	iso_env_bad_block = hello;
	KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
	KT_EXPECT_EQ(read_named(mp, "/hello.txt", buf, sizeof(buf)), -EIO);
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);

	// The 31st block of the file: the 30 before it read.
	iso_env_bad_block = bigblk + 30;
	KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
	KT_EXPECT_EQ(read_named(mp, "/dir/big.dat", buf, sizeof(buf)), -EIO);
	KT_EXPECT_EQ(read_named(mp, "/dir/big.dat", buf, 30 * 2048), 30 * 2048);
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);
	iso_env_bad_block = -1;
}

namespace {

// A read of len bytes at off through the vnode; the bytes read or -error.
long
pread_vp(struct vnode *vp, off_t off, char *buf, size_t len)
{
	struct iovec iov = {buf, len};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	uio.uio_resid = len;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	const int error = VOP_READ(vp, &uio, 0, curlwp->l_cred);
	return error != 0 ? -error : (long)(len - uio.uio_resid);
}

} // namespace

// A block maps to its place in the extent, its run to the whole blocks
// after it up to 64 KiB; reads of one byte and across the end give what
// the source holds; every attribute change but a device's size is
// refused.
KTEST(cd9660, blocks_map_into_the_extent_reads_of_a_byte_land_and_changes_are_refused)
{
	iso_env_boot();
	KT_ASSERT_NE(iso_env_mkimage("rr", "-R", nullptr), 0u);
	struct mount *mp;
	KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(iso_env_namei(mp, "/dir/big.dat", &vp), 0);
	const uint32_t start = VTOI_ISO(vp)->i_start;
	// 300 KiB: 150 blocks of 2048 bytes.
	static const struct {
		daddr_t lbn;
		int run;
	} runs[] = {{0, 31}, {117, 31}, {118, 31}, {119, 30}, {148, 1}, {149, 0}};
	for (const auto &c : runs) {
		struct vnode *dvp = nullptr;
		daddr_t bn = -1;
		int run = -1;
		KT_EXPECT_EQ(VOP_BMAP(vp, c.lbn, &dvp, &bn, &run), 0);
		if (dvp != iso_env_devvp() || bn != ((daddr_t)start + c.lbn) * 4 || run != c.run)
			ktest_fail_values(__FILE__, __LINE__, "block, run", (long)c.lbn, run);
	}
	// The byte the source holds at each offset.
	static const off_t offs[] = {0, 1, 2047, 2048, 300 * 1024 - 1};
	for (const off_t o : offs) {
		char c = 0;
		const long n = pread_vp(vp, o, &c, 1);
		const uint8_t want = (uint8_t)((o * 7 + o / 2048) % 251);
		if (n != 1 || (uint8_t)c != want)
			ktest_fail_values(__FILE__, __LINE__, "byte at", (long)o, n);
	}
	char two[2] = {0, 0};
	KT_EXPECT_EQ(pread_vp(vp, 300 * 1024 - 1, two, 2), 1);
	KT_EXPECT_EQ(pread_vp(vp, 300 * 1024, two, 2), 0);
	KT_EXPECT_EQ(pread_vp(vp, -1, two, 1), -EINVAL);
	KT_EXPECT_EQ(pread_vp(vp, 0, two, 0), 0);

	static const struct {
		const char *what;
		int field;
	} changes[] = {{"flags", 0}, {"owner", 1}, {"group", 2}, {"atime", 3}, {"mtime", 4},
	    {"mode", 5}, {"size", 6}};
	for (const auto &c : changes) {
		struct vattr va;
		vattr_null(&va);
		switch (c.field) {
		case 0: va.va_flags = 0; break;
		case 1: va.va_uid = 5; break;
		case 2: va.va_gid = 5; break;
		case 3: va.va_atime.tv_sec = 5; break;
		case 4: va.va_mtime.tv_sec = 5; break;
		case 5: va.va_mode = 0600; break;
		case 6: va.va_size = 0; break;
		}
		const int error = VOP_SETATTR(vp, &va, curlwp->l_cred);
		if (error != EOPNOTSUPP)
			ktest_fail_values(__FILE__, __LINE__, c.what, EOPNOTSUPP, error);
	}
	struct vattr va;
	vattr_null(&va);
	KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), 0);
	vput(vp);

	// A file shorter than a block runs nothing.
	KT_ASSERT_EQ(iso_env_namei(mp, "/hello.txt", &vp), 0);
	daddr_t bn = -1;
	int run = -1;
	KT_EXPECT_EQ(VOP_BMAP(vp, 0, nullptr, &bn, &run), 0);
	KT_EXPECT_EQ(bn, (daddr_t)VTOI_ISO(vp)->i_start * 4);
	KT_EXPECT_EQ(run, 0);
	char c = 0;
	KT_EXPECT_EQ(pread_vp(vp, 10, &c, 1), 1);
	KT_EXPECT_EQ(c, '\n');
	vput(vp);
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);
}

// A node's last release keeps it cached: the next lookup finds the same
// vnode, still this volume's.
KTEST(cd9660, a_released_node_stays_cached_for_the_next_lookup)
{
	iso_env_boot();
	KT_ASSERT_NE(iso_env_mkimage("rr", "-R", nullptr), 0u);
	struct mount *mp;
	KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
	static const char *const paths[] = {"/hello.txt", "/dir", "/dir/rel"};
	for (const char *path : paths) {
		struct vnode *vp = nullptr;
		KT_ASSERT_EQ(iso_env_namei(mp, path, &vp), 0);
		mutex_enter(vp->v_interlock);
		vholdl(vp);
		mutex_exit(vp->v_interlock);
		vput(vp);
		if (vp->v_data == nullptr)
			ktest_fail(__FILE__, __LINE__, path);
		struct vnode *again = nullptr;
		KT_EXPECT_EQ(iso_env_namei(mp, path, &again), 0);
		if (again != vp)
			ktest_fail(__FILE__, __LINE__, path);
		if (again != nullptr)
			vput(again);
		mutex_enter(vp->v_interlock);
		holdrelel(vp);
		mutex_exit(vp->v_interlock);
	}
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);
}

// The module: a second load is refused and so is a second unload; after
// an unload and a new load the volume mounts.
KTEST(cd9660, the_module_loads_once_and_unloads_once)
{
	iso_env_boot();
	KT_ASSERT_NE(iso_env_mkimage("plain", "", nullptr), 0u);
	KT_EXPECT_NE(cd9660_modcmd(0, nullptr), 0);
	KT_EXPECT_EQ(cd9660_modcmd(7, nullptr), ENOTTY);
	KT_EXPECT_EQ(cd9660_modcmd(1, nullptr), 0);
	KT_EXPECT_NE(cd9660_modcmd(1, nullptr), 0);
	KT_ASSERT_EQ(cd9660_modcmd(0, nullptr), 0);
	struct mount *mp;
	KT_ASSERT_EQ(iso_env_mount(0, &mp), 0);
	KT_EXPECT_EQ(iso_env_unmount(mp), 0);
}
