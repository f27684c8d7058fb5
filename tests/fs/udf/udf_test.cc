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
#include "sys/buf.h"
#include "sys/uio.h"
#include "sys/dirent.h"
#include "sys/pool.h"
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
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	KT_EXPECT(!(mp->mnt_flag & MNT_RDONLY));
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);

	// An open integrity descriptor: refused, read-only too.
	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	udf_wr32(lvid() + 28, 0);
	udf_validate_tag_and_crc_sums(lvid());
	udf_env_console_clear();
	KT_EXPECT_EQ(mount_ro(), EPERM);
	KT_EXPECT_NE(strstr(udf_env_console, "UDF mount: file system is not clean; please fsck(8)\n"),
	    nullptr);

	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	udf_wr32(vds(TAGID_LOGVOL) + 212, 1024);
	udf_validate_tag_and_crc_sums(vds(TAGID_LOGVOL));
	udf_env_console_clear();
	KT_EXPECT_EQ(mount_ro(), EINVAL);
	KT_EXPECT_NE(strstr(udf_env_console, "UDF mount: format violation, lb_size != sector size\n"),
	    nullptr);

	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	udf_wr32(vds(TAGID_LOGVOL) + 268, 6);
	udf_validate_tag_and_crc_sums(vds(TAGID_LOGVOL));
	udf_env_console_clear();
	KT_EXPECT_EQ(mount_ro(), EINVAL);
	KT_EXPECT_NE(strstr(udf_env_console, "UDF mount: too many mappings\n"), nullptr);

	// A main sequence of length 0: the reserve is read.
	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	const uint64_t n = udf_env_disksize / 512;
	const uint64_t anchors[] = {256, n - 257, n - 1};
	for (uint64_t a : anchors) {
		KT_ASSERT_EQ(udf_tagid(sec(a)), TAGID_ANCHOR);
		udf_wr32(sec(a) + 16, 0);
		udf_validate_tag_and_crc_sums(sec(a));
	}
	udf_env_console_clear();
	KT_EXPECT_EQ(mount_ro(), 0);
	KT_EXPECT_NE(strstr(udf_env_console, "UDF mount: reading in reserve VDS extent\n"), nullptr);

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
		udf_env_console_clear();
		KT_EXPECT_EQ(mount_ro(), ss == 2048 ? EINVAL : EIO);
		if (ss == 256)
			KT_EXPECT_NE(strstr(udf_env_console,
			    "UDF mount: hit Zorvex implementation fence on sector size\n"), nullptr);
	}
	udf_env_secsize = 512;

	// Unallocated space tables: read-only only.
	KT_ASSERT_NE(udf_env_mkimage("4194304 512 '--media-type=hd --udfrev=2.01 "
	    "--space=unalloctable' empty short"), 0u);
	KT_EXPECT_EQ(mount_ro(), 0);
	udf_env_console_clear();
	KT_EXPECT_EQ(udf_env_mount(&mp, false), EROFS);
	KT_EXPECT_NE(strstr(udf_env_console, "UDF mount: space tables not supported\n"), nullptr);
}

KTEST(udf, write_once_volumes_with_a_virtual_allocation_table_mount)
{
	udf_env_boot();
	udf_env_secsize = 2048;
	const char *const media[] = {"cdr --udfrev=2.01", "cdr --udfrev=1.50",
		"bdr --udfrev=2.50"};
	for (const char *m : media) {
		char args[200];
		snprintf(args, sizeof(args), "8388608 2048 '--media-type=%s' empty short", m);
		KT_ASSERT_NE(udf_env_mkimage(args), 0u);
		struct mount *mp;
		KT_ASSERT_EQ(udf_env_mount(&mp), 0);
		struct udf_mount *ump = VFSTOUDF(mp);
		KT_EXPECT_NE(ump->vat_node, nullptr);
		KT_EXPECT_EQ(ump->lvclose, UDF_WRITE_VAT);
		// Nothing is written in place: every transfer goes through the
		// sequential strategy's thread, the reads below included.
		KT_EXPECT(ump->strategy == &udf_strat_sequential);
		KT_EXPECT_NE(ump->strategy_private, nullptr);
		struct vnode *root;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		KT_EXPECT_EQ(root->v_type, VDIR);
		char list[1024];
		KT_EXPECT_EQ(udf_env_listing(root, list, sizeof(list)), 0);
		vput(root);
		KT_EXPECT_EQ(udf_env_unmount(mp), 0);
		// A plain disk tells no next writable address: a read-write mount
		// comes up read-only, and unmounting leaves the image as made.
		KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
		KT_EXPECT(mp->mnt_flag & MNT_RDONLY);
		KT_EXPECT(VFSTOUDF(mp)->strategy == &udf_strat_sequential);
		udf_env_nwrites = 0;
		KT_EXPECT_EQ(udf_env_unmount(mp), 0);
		KT_EXPECT_EQ(udf_env_nwrites, 0);
	}
	udf_env_secsize = 512;
}

namespace {

// The block a crafted entry of the manifest names ("#name lb").
uint32_t
crafted_lb(const char *name)
{
	char key[64];
	snprintf(key, sizeof(key), "#%s ", name);
	const char *p = strstr(want, key);
	if (p == nullptr)
		return 0;
	uint32_t v = 0;
	for (p += strlen(key); *p >= '0' && *p <= '9'; p++)
		v = v * 10 + (uint32_t)(*p - '0');
	return v;
}

int
readdir_all(struct vnode *vp)
{
	static char dbuf[2048];
	struct iovec iov = {dbuf, sizeof(dbuf)};
	struct uio uio;
	int eof = 0, error = 0;
	off_t off = 0;
	while (!eof && error == 0) {
		memset(&uio, 0, sizeof(uio));
		iov = {dbuf, sizeof(dbuf)};
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = off;
		uio.uio_resid = sizeof(dbuf);
		uio.uio_rw = UIO_READ;
		uio_setup_sysspace(&uio);
		error = VOP_READDIR(vp, &uio, curlwp->l_cred, &eof, nullptr, nullptr);
		if (uio.uio_offset == off && !eof && error == 0)
			return -1;
		off = uio.uio_offset;
	}
	return error;
}

// A buffer of n blocks of the node from block 0, read through the
// file-buffer reader; the device requests it made are in udf_env_log.
int
read_filebuf(struct vnode *vp, int nblocks, uint8_t *data)
{
	struct buf *bp = getiobuf(vp, true);
	bp->b_flags = B_READ;
	bp->b_cflags = BC_BUSY;
	bp->b_iodone = nullptr;
	bp->b_data = data;
	bp->b_bcount = bp->b_bufsize = nblocks * 512;
	bp->b_lblkno = bp->b_blkno = 0;
	udf_env_nlog = 0;
	udf_read_filebuf(VTOI_UDF(vp), bp);
	int error = biowait(bp);
	putiobuf(bp);
	return error;
}

} // namespace

KTEST(udf, crafted_entries_chains_and_directories_are_read_or_refused_without_harm)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage("16777216 512 '--media-type=hd --udfrev=2.01' crafted short",
	    want), 0u);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	struct vnode *vp;
	char got_data[64];

	// "..": the root's is the root; a subdirectory's is its parent.
	struct vnode *root, *up;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_EXPECT_EQ(udf_env_lookup(root, "..", &up), 0);
	KT_EXPECT_EQ(up, root);
	vrele(up);
	vput(root);
	KT_ASSERT_EQ(udf_env_namei(mp, "/dir/sub", &vp), 0);
	KT_ASSERT_EQ(udf_env_lookup(vp, "..", &up), 0);
	struct vattr va_up, va_dir;
	KT_EXPECT_EQ(VOP_GETATTR(up, &va_up, curlwp->l_cred), 0);
	vput(up);
	vput(vp);
	KT_ASSERT_EQ(udf_env_namei(mp, "/dir", &vp), 0);
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va_dir, curlwp->l_cred), 0);
	KT_EXPECT_EQ(va_up.va_fileid, va_dir.va_fileid);
	vput(vp);

	// Strategy 4096: entries in n and n + 1, n + 2 blank: the later
	// entry is the node, and it would be written back to n + 2.
	KT_ASSERT_EQ(udf_env_namei(mp, "/s4096.dat", &vp), 0);
	KT_EXPECT_EQ(udf_env_readall(vp, got_data, sizeof(got_data)), 8);
	KT_EXPECT_EQ(memcmp(got_data, "new data", 8), 0);
	KT_EXPECT_EQ(VTOI_UDF(vp)->write_loc.lb_num, crafted_lb("s4096.dat") + 2);
	KT_EXPECT_EQ(VTOI_UDF(vp)->needs_indirect, 1);
	vput(vp);

	// Blocks p, p + 1 and p + 200: two device requests.
	KT_ASSERT_EQ(udf_env_namei(mp, "/split3.dat", &vp), 0);
	static uint8_t data[129 * 512];
	KT_EXPECT_EQ(read_filebuf(vp, 3, data), 0);
	const int64_t start = udf_rw32(VFSTOUDF(mp)->partitions[0] + 188);
	const int64_t p = crafted_lb("split3.data");
	KT_ASSERT_EQ(udf_env_nlog, 2);
	KT_EXPECT_EQ(udf_env_log[0].blkno, start + p);
	KT_EXPECT_EQ(udf_env_log[0].bcount, 1024);
	KT_EXPECT_EQ(udf_env_log[1].blkno, start + p + 200);
	KT_EXPECT_EQ(udf_env_log[1].bcount, 512);
	KT_EXPECT_EQ(data[2 * 512 + 1], (uint8_t)(((2 * 512 + 1) * 3) % 256));
	// 129 blocks are past the translation array.
	udf_env_console_clear();
	KT_EXPECT_EQ(read_filebuf(vp, 129, data), EIO);
	KT_EXPECT_NE(strstr(udf_env_console, "udf_read_filebuf: implementation limit on bufsize\n"),
	    nullptr);
	vput(vp);

	// A File Entry without the file-times attribute: born when modified.
	struct vattr va;
	KT_ASSERT_EQ(udf_env_namei(mp, "/noea.dat", &vp), 0);
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
	KT_EXPECT_EQ((long long)va.va_birthtime.tv_sec, (long long)va.va_mtime.tv_sec);
	KT_EXPECT_EQ((long long)va.va_mtime.tv_sec, 1300000077LL);
	vput(vp);
	// Devices: the number from the device attribute; without it mode 0.
	KT_ASSERT_EQ(udf_env_namei(mp, "/cdev", &vp), 0);
	KT_EXPECT_EQ(vp->v_type, VCHR);
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
	KT_EXPECT_EQ(va.va_rdev, makedev(3, 7));
	KT_EXPECT_EQ((uint32_t)va.va_mode, 0755u);
	vput(vp);
	KT_ASSERT_EQ(udf_env_namei(mp, "/cdev_noea", &vp), 0);
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
	KT_EXPECT_EQ((uint32_t)va.va_mode, 0u);
	vput(vp);
	// An indirect entry in the file's place leads to its entry.
	KT_ASSERT_EQ(udf_env_namei(mp, "/indirect.dat", &vp), 0);
	KT_EXPECT_EQ(udf_env_readall(vp, got_data, sizeof(got_data)), 12);
	KT_EXPECT_EQ(memcmp(got_data, "via indirect", 12), 0);
	vput(vp);
	// An extent allocated but not recorded reads as zeros, whatever its
	// blocks hold; the extents around it as recorded.
	KT_ASSERT_EQ(udf_env_namei(mp, "/prealloc.dat", &vp), 0);
	static char pre[4 * 512];
	KT_EXPECT_EQ(udf_env_readall(vp, pre, sizeof(pre)), 4 * 512 - 100);
	int wrong = 0;
	for (int i = 0; i < 4 * 512 - 100; i++)
		wrong += (uint8_t)pre[i] != (i >= 512 && i < 3 * 512 ? 0 : (i * 5 + 1) % 251);
	KT_EXPECT_EQ(wrong, 0);
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
	KT_EXPECT_EQ((uint64_t)va.va_bytes, 4u * 512);
	vput(vp);
	// A 51st allocation extent descriptor is refused.
	KT_EXPECT_EQ(udf_env_namei(mp, "/aed51.dat", &vp), EINVAL);
	// A stream ending in 20 stray bytes, and an entry longer than the
	// stream: both EIO.
	KT_ASSERT_EQ(udf_env_namei(mp, "/stray20", &vp), 0);
	udf_env_console_clear();
	KT_EXPECT_EQ(readdir_all(vp), EIO);
	KT_EXPECT_EQ(strstr(udf_env_console, "BROKEN"), nullptr);
	vput(vp);
	KT_ASSERT_EQ(udf_env_namei(mp, "/longfid", &vp), 0);
	KT_EXPECT_EQ(readdir_all(vp), EIO);
	KT_EXPECT_NE(strstr(udf_env_console, "UDF: BROKEN DIRECTORY ENTRY\n"), nullptr);
	struct vnode *x;
	KT_EXPECT_EQ(udf_env_lookup(vp, "x", &x), EIO);
	vput(vp);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
}

namespace {

// Moves a volume made at sector 0 to sector s: its anchors' sequence
// extents, its partition start and its integrity extent are absolute.
void
relocate(const uint8_t *vol, uint64_t size, uint32_t s)
{
	const uint32_t ss = udf_env_secsize;
	uint8_t *base = udf_env_disk + (uint64_t)s * ss;
	memcpy(base, vol, size);
	const uint32_t n = (uint32_t)(size / ss);
	for (uint32_t a = 0; a < n; a++) {
		uint8_t *p = base + (uint64_t)a * ss;
		if (udf_check_tag(p) != 0)
			continue;
		switch (udf_tagid(p)) {
		case TAGID_ANCHOR:
			udf_wr32(p + 20, udf_rw32(p + 20) + s);
			udf_wr32(p + 28, udf_rw32(p + 28) + s);
			break;
		case TAGID_PARTITION:
			udf_wr32(p + 188, udf_rw32(p + 188) + s);
			break;
		case TAGID_LOGVOL:
			udf_wr32(p + 436, udf_rw32(p + 436) + s);
			break;
		default:
			continue;
		}
		udf_wr32(p + 12, udf_rw32(p + 12) + s);
		udf_validate_tag_and_crc_sums(p);
	}
}

struct udf_env_disc two_sessions;

void
script_two_sessions(uint32_t n, uint8_t last_state)
{
	memset(&two_sessions, 0, sizeof(two_sessions));
	struct mmc_disc_info *di = &two_sessions.di;
	di->mmc_profile = 0x1A;
	di->mmc_class = 2;
	di->disc_state = 1;
	di->last_session_state = last_state;
	di->mmc_cur = di->mmc_cap = MMC_CAP_RECORDABLE | MMC_CAP_REWRITABLE;
	di->last_possible_lba = 2 * n;
	di->sector_size = 2048;
	di->num_sessions = 2;
	di->num_tracks = 2;
	di->first_track = 1;
	di->first_track_last_session = di->last_track_last_session = 2;
	for (uint16_t t = 0; t < 2; t++) {
		struct mmc_track_info *ti = &two_sessions.tracks[t];
		ti->tracknr = (uint16_t)(t + 1);
		ti->sessionnr = (uint16_t)(t + 1);
		ti->flags = MMC_TRACKINFO_NWA_VALID | MMC_TRACKINFO_LRA_VALID;
		ti->track_start = t * n;
		ti->track_size = n;
		ti->packet_size = 32;
	}
	udf_env_mmc = &two_sessions;
}

// Whether the mounted session is the filled one: 1, 0, or -errno.
int
mounted_filled(int32_t session)
{
	struct udf_args a;
	udf_env_args(&a);
	a.session = session;
	struct mount *mp;
	int error = udf_env_mount(&mp, true, &a);
	if (error)
		return -error;
	struct vnode *vp;
	error = udf_env_namei(mp, "/hello.txt", &vp);
	if (error == 0)
		vput(vp);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	return error == 0 ? 1 : 0;
}

} // namespace

KTEST(udf, sessions_of_a_scripted_disc_are_chosen_by_the_session_argument)
{
	udf_env_boot();
	udf_env_secsize = 2048;
	static uint8_t second[4 << 20];
	const uint64_t size2 = udf_env_mkimage("4194304 2048 '--media-type=hd --udfrev=2.01' empty "
	    "short");
	KT_ASSERT_EQ(size2, 4u << 20);
	memcpy(second, udf_env_disk, size2);
	KT_ASSERT_EQ(udf_env_mkimage("4194304 2048 '--media-type=hd --udfrev=2.01' tree short"),
	    4u << 20);
	const uint32_t n = (uint32_t)(size2 / 2048);
	relocate(second, size2, n);
	udf_env_disksize = 2 * size2;
	script_two_sessions(n, 3);
	KT_EXPECT_EQ(mounted_filled(-1), 1);
	KT_EXPECT_EQ(mounted_filled(0), 0);
	KT_EXPECT_EQ(mounted_filled(1), 1);
	KT_EXPECT_EQ(mounted_filled(2), 0);
	// The writable tracks: data where the partition lies, metadata on the
	// last track that can be written; none writable is EROFS.
	{
		struct udf_args a;
		udf_env_args(&a);
		a.session = 1;
		struct mount *mp;
		KT_ASSERT_EQ(udf_env_mount(&mp, true, &a), 0);
		struct udf_mount *ump = VFSTOUDF(mp);
		KT_EXPECT_EQ(udf_search_writing_tracks(ump), 0);
		KT_EXPECT_EQ(ump->data_track.tracknr, 1);
		KT_EXPECT_EQ(ump->metadata_track.tracknr, 2);
		two_sessions.tracks[0].flags = 0;
		KT_EXPECT_EQ(udf_search_writing_tracks(ump), EROFS);
		KT_EXPECT_EQ(udf_env_unmount(mp), 0);
		script_two_sessions(n, 3);
	}
	// An empty last session: 0 means the one before.
	script_two_sessions(n, 0);
	KT_EXPECT_EQ(mounted_filled(0), 1);
	// A disc of 8192-byte sectors.
	script_two_sessions(n, 3);
	two_sessions.di.sector_size = 8192;
	KT_EXPECT_EQ(mounted_filled(0), -EIO);
	udf_env_mmc = nullptr;
	udf_env_secsize = 512;
}

KTEST(udf, modes_owners_and_times_map_to_and_from_the_entries)
{
	udf_env_boot();
	const char *const revs[] = {"1.50", "2.01"};
	for (const char *rev : revs) {
		char args[200];
		snprintf(args, sizeof(args), "16777216 512 '--media-type=hd --udfrev=%s' tree short",
		    rev);
		KT_ASSERT_NE(udf_env_mkimage(args, want), 0u);
		struct mount *mp;
		KT_ASSERT_EQ(udf_env_mount(&mp), 0);
		struct vnode *vp;
		KT_ASSERT_EQ(udf_env_namei(mp, "/hello.txt", &vp), 0);
		struct udf_node *node = VTOI_UDF(vp);
		uint8_t *d = udf_node_dscr(node);
		udf_setaccessmode(node, 0755);
		KT_EXPECT_EQ(udf_rw32(d + FE_PERM), 0x5CA5u);
		KT_EXPECT_EQ((uint32_t)udf_getaccessmode(node), 0100755u);
		udf_setaccessmode(node, 04755 | 01000);
		KT_EXPECT_EQ(udf_rw16(d + FE_ICBTAG + ICB_FLAGS) & 0x1C0, 0x140);
		KT_EXPECT_EQ((uint32_t)udf_getaccessmode(node), 0105755u);
		udf_setownership(node, 32767, 7);
		KT_EXPECT_EQ(udf_rw32(d + FE_UID), 0xFFFFFFFFu);
		uid_t uid;
		gid_t gid;
		udf_getownership(node, &uid, &gid);
		KT_EXPECT_EQ(uid, 4242u);
		KT_EXPECT_EQ(gid, 7u);

		// No pending flags: nothing changes.
		static uint8_t copy[512];
		memcpy(copy, d, 512);
		udf_itimes(node, nullptr, nullptr, nullptr);
		KT_EXPECT_EQ(memcmp(copy, d, 512), 0);
		// A modification time before the creation time moves it back.
		struct timespec mod;
		memset(&mod, 0, sizeof(mod));
		mod.tv_sec = 1000000000;
		node->i_flags |= NODE_MODIFY;
		KT_EXPECT_EQ(udf_update(vp, nullptr, &mod, nullptr, 0), 0);
		KT_EXPECT(node->i_flags & NODE_ACCESSED);
		KT_EXPECT(!(node->i_flags & NODE_MODIFY));
		struct vattr va;
		KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
		KT_EXPECT_EQ((long long)va.va_mtime.tv_sec, 1000000000LL);
		KT_EXPECT_EQ((long long)va.va_birthtime.tv_sec, 1000000000LL);
		// The entry is finalised: our implementation and good sums.
		const uint8_t *impl = d + (node->fe != nullptr ? 128 : 168);
		KT_EXPECT_EQ(memcmp(impl + 1, "*Zorvex kernel UDF", 18), 0);
		KT_EXPECT_EQ(udf_check_tag(d), 0);
		KT_EXPECT_EQ(udf_check_tag_payload(d, 512), 0);
		vput(vp);
		KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	}
}

namespace {

// The last file entry of unspecified type: a UDF 1.50 VAT's.
uint8_t *
vat150_entry(void)
{
	for (uint64_t s = udf_env_disksize / 2048; s-- > 0;) {
		uint8_t *p = udf_env_disk + s * 2048;
		if (udf_tagid(p) == TAGID_FENTRY && p[FE_ICBTAG + ICB_FILETYPE] == 0)
			return p;
	}
	return nullptr;
}

} // namespace

KTEST(udf, a_vat_extension_gives_the_counts_and_a_stale_one_is_freed)
{
	udf_env_boot();
	udf_env_secsize = 2048;
	const char *args = "8388608 2048 '--media-type=cdr --udfrev=1.50' empty short";
	KT_ASSERT_NE(udf_env_mkimage(args), 0u);
	uint8_t *fe = vat150_entry();
	KT_ASSERT_NE(fe, nullptr);
	uint8_t *ea = fe + FE_DATA + udf_rw32(fe + FE_DATA + 16);
	KT_ASSERT_EQ(memcmp(ea + 17, "*UDF VAT LVExtension", 20), 0);
	// The extension's file count is the one reported.
	udf_wr32(ea + 58, 7);
	udf_validate_tag_and_crc_sums(fe);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	struct statvfs sv;
	KT_EXPECT_EQ(VFS_STATVFS(mp, &sv), 0);
	KT_EXPECT_EQ((long)sv.f_files, 8);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	// Another unique ID than the node's: stale, renamed, counts not taken.
	for (int i = 0; i < 8; i++)
		ea[50 + i] = i == 0 ? 99 : 0;
	// The renamed identifier keeps its flags and suffix.
	ea[16] = 2;
	uint8_t suffix[8];
	memcpy(suffix, ea + 40, 8);
	KT_EXPECT_NE(suffix[0] | suffix[1], 0);
	udf_wr16(ea + 48, udf_ea_cksum(ea));
	udf_validate_tag_and_crc_sums(fe);
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	struct udf_mount *ump = VFSTOUDF(mp);
	uint32_t off, len;
	KT_EXPECT_EQ(udf_extattr_search_intern(ump->vat_node, 2048, "*UDF FreeEASpace", &off, &len),
	    0);
	{
		const uint8_t *d = udf_node_dscr(ump->vat_node);
		const uint8_t *freed = d + (udf_tagid(d) == TAGID_FENTRY ? FE_DATA : EFE_DATA) + off;
		KT_EXPECT_EQ(freed[16], 2);
		KT_EXPECT_EQ(memcmp(freed + 40, suffix, 8), 0);
		KT_EXPECT_EQ(udf_impl_extattr_check(freed), 0);
	}
	KT_EXPECT_EQ(udf_extattr_search_intern(ump->vat_node, 2048, "*UDF VAT LVExtension", &off,
	    &len), ENOENT);
	KT_EXPECT_EQ(VFS_STATVFS(mp, &sv), 0);
	KT_EXPECT_NE((long)sv.f_files, 8);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	udf_env_secsize = 512;
}

KTEST(udf, a_metadata_partition_volume_reads_through_the_metadata_file)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage("4194304 512 '--media-type=hd --udfrev=2.01' meta short", want),
	    0u);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	struct udf_mount *ump = VFSTOUDF(mp);
	KT_EXPECT_NE(ump->metadata_node, nullptr);
	KT_EXPECT_EQ(ump->vtop_tp[1], (uint32_t)MAP_META);
	KT_EXPECT_EQ(ump->node_part, 1u);
	struct vnode *vp;
	KT_ASSERT_EQ(udf_env_namei(mp, "/hello.txt", &vp), 0);
	KT_EXPECT_EQ(VTOI_UDF(vp)->loc.part_num, 1);
	char data[64];
	const long n = udf_env_readall(vp, data, sizeof(data));
	KT_ASSERT_EQ(n, 19);
	data[n] = 0;
	KT_EXPECT_STREQ(data, "metadata partition\n");
	vput(vp);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	// Without the metadata file (and no mirror) a read-only mount fails.
	const uint8_t *pm = vds(TAGID_LOGVOL) + 440 + 6;
	const uint32_t start = udf_rw32(vds(TAGID_PARTITION) + 188);
	memset(sec(start + udf_rw32(pm + 40)), 0, 512);
	KT_EXPECT_EQ(udf_env_mount(&mp), ENOENT);
}

KTEST(udf, readdir_starts_with_dot_and_resumes_at_its_offsets)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage("16777216 512 '--media-type=hd --udfrev=2.01' tree short", want),
	    0u);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	struct vnode *root;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	static char dbuf[4096];
	struct iovec iov;
	struct uio uio;
	int eof;
	auto call = [&](off_t off, size_t len) {
		iov = {dbuf, len};
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = off;
		uio.uio_resid = (int)len;
		uio.uio_rw = UIO_READ;
		uio_setup_sysspace(&uio);
		eof = 0;
		return VOP_READDIR(root, &uio, curlwp->l_cred, &eof, nullptr, nullptr);
	};
	// Too small for ".": part of it, the offset unmoved.
	memset(dbuf, 0x77, sizeof(dbuf));
	KT_EXPECT_EQ(call(0, 8), 0);
	KT_EXPECT_EQ(uio.uio_resid, 0);
	KT_EXPECT_EQ(uio.uio_offset, 0);
	KT_EXPECT_EQ(((struct dirent *)dbuf)->d_fileno, udf_get_node_id(&VTOI_UDF(root)->loc));
	// Room for "." only: offset 1.
	KT_EXPECT_EQ(call(0, 24), 0);
	struct dirent *d = (struct dirent *)dbuf;
	KT_EXPECT_STREQ(d->d_name, ".");
	KT_EXPECT_EQ(d->d_reclen, 16);
	KT_EXPECT_EQ(uio.uio_offset, 1);
	KT_EXPECT_EQ(eof, 0);
	// From 1: "..", then the names, to the end.
	KT_EXPECT_EQ(call(1, sizeof(dbuf)), 0);
	KT_EXPECT_STREQ(d->d_name, "..");
	KT_EXPECT_EQ(d->d_type, DT_DIR);
	KT_EXPECT_EQ(eof, 1);
	int names = 0;
	for (int p = 0; p < (int)sizeof(dbuf) - uio.uio_resid; p += ((struct dirent *)(dbuf + p))->d_reclen) {
		names++;
		// The name's terminator and the record's padding are zeros.
		const struct dirent *e = (const struct dirent *)(dbuf + p);
		KT_EXPECT_EQ(strlen(e->d_name), (size_t)e->d_namlen);
		const size_t from = offsetof(struct dirent, d_name) + e->d_namlen;
		for (size_t i = from; i < e->d_reclen; i++)
			KT_EXPECT_EQ(dbuf[p + i], 0);
	}
	KT_EXPECT_EQ(names, 14);
	vput(root);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
}

KTEST(udf, an_allocation_list_rebuilt_in_place_translates_as_before)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage("16777216 512 '--media-type=hd --udfrev=2.01' tree short", want),
	    0u);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(udf_env_namei(mp, "/aed.dat", &vp), 0);
	struct udf_node *node = VTOI_UDF(vp);
	KT_EXPECT_EQ(node->num_extensions, 5);
	static uint64_t before[60], after[60];
	KT_ASSERT_EQ(udf_translate_file_extent(node, 0, 60, before), 0);
	static struct long_ad ads[100];
	int n = 0;
	for (int slot = 0; n < 100; slot++) {
		int eof;
		udf_get_adslot(node, slot, &ads[n], &eof);
		if (eof)
			break;
		if ((ads[n].len >> 30) != UDF_EXT_REDIRECT)
			n++;
	}
	KT_EXPECT_EQ(n, 60);
	udf_wipe_adslots(node);
	KT_EXPECT(node->i_flags & NODE_REBUILD);
	struct long_ad first;
	int eof;
	udf_get_adslot(node, 0, &first, &eof);
	KT_EXPECT_EQ(eof, 1);
	int slot = 0;
	for (int i = 0; i < n; i++, slot++)
		KT_ASSERT_EQ(udf_append_adslot(node, &slot, &ads[i]), 0);
	// 36 in the entry and a continuation, the rest in the first extension.
	KT_EXPECT_EQ(slot, 61);
	KT_EXPECT_EQ(udf_rw32(node->efe + EFE_L_AD), 37u * 8);
	KT_EXPECT_EQ(udf_rw32(node->ext[0] + 20), 24u * 8);
	KT_EXPECT_EQ(udf_rw64(node->efe + EFE_LBREC), 60u);
	KT_ASSERT_EQ(udf_translate_file_extent(node, 0, 60, after), 0);
	KT_EXPECT_EQ(memcmp(before, after, sizeof(before)), 0);
	udf_count_alloc_exts(node);
	KT_EXPECT_EQ(node->num_extensions, 1);
	KT_ASSERT_EQ(udf_translate_file_extent(node, 0, 60, after), 0);
	KT_EXPECT_EQ(memcmp(before, after, sizeof(before)), 0);
	// Past the extensions there is no allocator yet: no new extension.
	for (int i = 0; i < 40; i++, slot++) {
		struct long_ad hole;
		memset(&hole, 0, sizeof(hole));
		hole.len = (uint32_t)UDF_EXT_FREE << 30 | 512;
		const int error = udf_append_adslot(node, &slot, &hole);
		if (error) {
			KT_EXPECT_EQ(error, EROFS);
			break;
		}
	}
	KT_EXPECT_EQ(node->num_extensions, 1);
	vput(vp);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
}

KTEST(udf, nodes_grow_with_holes_and_embedded_data_grows_in_place)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage("16777216 512 '--media-type=hd --udfrev=2.01' tree short", want),
	    0u);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	struct vnode *vp;
	uint64_t map[4];
	const uint64_t big = 100ull << 20;
	// An empty file grown to 100 MiB + 1: one hole.
	KT_ASSERT_EQ(udf_env_namei(mp, "/empty", &vp), 0);
	KT_EXPECT_EQ(udf_grow_node(VTOI_UDF(vp), big + 1), 0);
	KT_EXPECT_EQ(udf_node_inflen(VTOI_UDF(vp)), big + 1);
	KT_ASSERT_EQ(udf_translate_file_extent(VTOI_UDF(vp), (uint32_t)(big / 512), 1, map), 0);
	KT_EXPECT_EQ(map[0], UDF_MAP_ZEROS);
	KT_EXPECT_EQ(udf_rw64(VTOI_UDF(vp)->efe + EFE_LBREC), 0u);
	vput(vp);
	// A recorded file: its blocks stay, the growth is a hole after them.
	KT_ASSERT_EQ(udf_env_namei(mp, "/dir/big.dat", &vp), 0);
	uint64_t first;
	KT_ASSERT_EQ(udf_translate_file_extent(VTOI_UDF(vp), 0, 1, &first), 0);
	KT_EXPECT_EQ(udf_grow_node(VTOI_UDF(vp), big), 0);
	KT_ASSERT_EQ(udf_translate_file_extent(VTOI_UDF(vp), 0, 1, map), 0);
	KT_EXPECT_EQ(map[0], first);
	KT_ASSERT_EQ(udf_translate_file_extent(VTOI_UDF(vp), 599, 2, map), 0);
	KT_EXPECT_EQ(map[0], first + 599);
	KT_EXPECT_EQ(map[1], UDF_MAP_ZEROS);
	KT_EXPECT_EQ(udf_rw64(VTOI_UDF(vp)->efe + EFE_LBREC), 600u);
	vput(vp);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);

	KT_ASSERT_NE(udf_env_mkimage("16777216 512 '--media-type=hd --udfrev=2.01' tree inicb", want),
	    0u);
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	KT_ASSERT_EQ(udf_env_namei(mp, "/hello.txt", &vp), 0);
	struct udf_node *node = VTOI_UDF(vp);
	KT_ASSERT_EQ(udf_node_addr_type(node), UDF_ICB_INTERN_ALLOC);
	KT_EXPECT_EQ(udf_grow_node(node, 20), 0);
	KT_EXPECT_EQ(udf_rw32(node->efe + EFE_L_AD), 20u);
	KT_EXPECT_EQ(udf_node_inflen(node), 20u);
	KT_EXPECT_EQ(udf_node_addr_type(node), UDF_ICB_INTERN_ALLOC);
	// Out of the entry the data must be written back: not on this mount.
	KT_EXPECT_EQ(udf_grow_node(node, 2000), EROFS);
	vput(vp);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
}

KTEST(udf, nodes_shrink_keeping_their_first_blocks_and_empty_ones_hold_their_data)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage("16777216 512 '--media-type=hd --udfrev=2.01' tree short", want),
	    0u);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	struct vnode *vp;
	static uint64_t before[60], after[60];
	// 60 one-block extents cut to 10 blocks and 100 bytes: no extension left.
	KT_ASSERT_EQ(udf_env_namei(mp, "/aed.dat", &vp), 0);
	struct udf_node *node = VTOI_UDF(vp);
	KT_ASSERT_EQ(udf_translate_file_extent(node, 0, 60, before), 0);
	KT_EXPECT_EQ(udf_shrink_node(node, 10 * 512 + 100), 0);
	KT_EXPECT_EQ(udf_node_inflen(node), 10u * 512 + 100);
	KT_EXPECT_EQ(node->num_extensions, 0);
	KT_EXPECT_EQ(udf_rw64(node->efe + EFE_LBREC), 11u);
	KT_ASSERT_EQ(udf_translate_file_extent(node, 0, 11, after), 0);
	KT_EXPECT_EQ(memcmp(before, after, 11 * sizeof(uint64_t)), 0);
	KT_EXPECT_EQ(udf_translate_file_extent(node, 11, 1, after), EINVAL);
	vput(vp);
	// To 0: the data move into the entry.
	KT_ASSERT_EQ(udf_env_namei(mp, "/dir/big.dat", &vp), 0);
	node = VTOI_UDF(vp);
	KT_EXPECT_EQ(udf_shrink_node(node, 0), 0);
	KT_EXPECT_EQ(udf_node_addr_type(node), UDF_ICB_INTERN_ALLOC);
	KT_EXPECT_EQ(udf_node_inflen(node), 0u);
	KT_EXPECT_EQ(udf_rw32(node->efe + EFE_L_AD), 0u);
	vput(vp);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);

	KT_ASSERT_NE(udf_env_mkimage("16777216 512 '--media-type=hd --udfrev=2.01' tree inicb", want),
	    0u);
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	KT_ASSERT_EQ(udf_env_namei(mp, "/hello.txt", &vp), 0);
	node = VTOI_UDF(vp);
	KT_EXPECT_EQ(udf_shrink_node(node, 5), 0);
	KT_EXPECT_EQ(udf_rw32(node->efe + EFE_L_AD), 5u);
	const uint8_t *area = node->efe + EFE_DATA + udf_rw32(node->efe + EFE_L_EA);
	KT_EXPECT_EQ(memcmp(area, "hello\0\0\0\0\0\0", 11), 0);
	vput(vp);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
}

// In-core nodes come from their own pool and all go back to it at unmount.
KTEST(udf, nodes_come_from_their_pool_and_return_to_it_at_unmount)
{
	udf_env_boot();
	KT_EXPECT_STREQ(udf_node_pool.pr_wchan, "udf_node_pool");
	KT_ASSERT_NE(udf_env_mkimage("16777216 512 '--media-type=hd --udfrev=2.01' tree short"), 0u);
	const unsigned before = udf_node_pool.pr_nout;
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(udf_env_namei(mp, "/dir", &vp), 0);
	KT_EXPECT_GE(udf_node_pool.pr_nout, before + 2);	// the root and /dir at least
	KT_EXPECT_EQ(udf_node_pool.pr_nout, udf_node_pool.pr_nget - udf_node_pool.pr_nput);
	vput(vp);
	KT_ASSERT_EQ(udf_env_unmount(mp), 0);
	KT_EXPECT_EQ(udf_node_pool.pr_nout, before);
}

namespace {

// A change to the main logical volume descriptor: its map table length,
// map count, a byte at an offset (-1: none), its CRC length kept to its
// size.
struct lvd_change {
	int mt_l, n_pm;
	int off, value;
	int error;
	bool too_many;	// the mount says there are too many maps
};

void
lvd_cases(const char *image, const lvd_change *cases, size_t n)
{
	KT_ASSERT_NE(udf_env_mkimage(image), 0u);
	uint8_t *lvd = vds(TAGID_LOGVOL);
	KT_ASSERT_NE(lvd, nullptr);
	uint8_t saved[512];
	memcpy(saved, lvd, sizeof(saved));
	for (size_t i = 0; i < n; i++) {
		const lvd_change &c = cases[i];
		memcpy(lvd, saved, sizeof(saved));
		if (c.mt_l >= 0)
			udf_wr32(lvd + 264, (uint32_t)c.mt_l);
		if (c.n_pm >= 0)
			udf_wr32(lvd + 268, (uint32_t)c.n_pm);
		if (c.off >= 0)
			lvd[c.off] = (uint8_t)c.value;
		udf_wr16(lvd + 10, (uint16_t)(440 + udf_rw32(lvd + 264) - 16));
		udf_validate_tag_and_crc_sums(lvd);
		udf_env_console_clear();
		printf("case %zu\n", i);
		KT_EXPECT_EQ(mount_ro(), c.error);
		KT_EXPECT_EQ(strstr(udf_env_console, "UDF mount: too many mappings") != nullptr,
		    c.too_many);
	}
	memcpy(lvd, saved, sizeof(saved));
}

} // namespace

// The partition maps of the logical volume descriptor read to their exact
// bounds: each length, the table's length and the count one below, at and
// one above what they need, kinds and partition numbers that are not there.
KTEST(udf, mount_reads_partition_maps_to_their_exact_bounds)
{
	udf_env_boot();
	// A physical map: type 1, length 6, partition number at 4.
	static const lvd_change phys[] = {
		{-1, -1, -1, 0, 0, false},
		{-1, -1, 441, 5, EINVAL, false},
		{-1, -1, 441, 7, EINVAL, false},	// past the table
		{7, -1, 441, 7, 0, false},
		{5, -1, -1, 0, EINVAL, false},
		{-1, -1, 441, 0, EINVAL, false},
		{-1, -1, 440, 2, EINVAL, false},
		{-1, -1, 440, 3, EINVAL, false},
		{-1, -1, 444, 1, EINVAL, false},	// no partition 1
		{-1, -1, 445, 1, EINVAL, false},	// nor 256
		{-1, -1, 443, 1, 0, false},		// the volume sequence number is not read
		{-1, 0, -1, 0, EINVAL, false},
		{-1, 2, -1, 0, EINVAL, false},		// the second past the table
		{-1, UDF_PMAPS, -1, 0, EINVAL, false},
		{-1, UDF_PMAPS + 1, -1, 0, EINVAL, true},
		// The logical volume's domain.
		{-1, -1, 217, 'x', EINVAL, false},
		{-1, -1, 235, 'x', EINVAL, false},
		{-1, -1, 236, 1, EINVAL, false},
	};
	lvd_cases(EMPTY, phys, sizeof(phys) / sizeof(phys[0]));
	// A physical map, then a metadata map of 64 bytes: type 2, its
	// identifier at 5, at least 59 bytes.
	static const lvd_change meta[] = {
		{-1, -1, -1, 0, 0, false},
		{6 + 59, -1, 447, 59, 0, false},
		{6 + 59, -1, 447, 58, EINVAL, false},
		{6 + 58, -1, 447, 59, EINVAL, false},
		{-1, -1, 446, 1, EINVAL, false},
		{-1, -1, 452, 'm', EINVAL, false},	// "*UDF metadata Partition"
		{-1, -1, 442, 9, 0, false},		// the volume sequence number is not read
		{-1, -1, 483, 1, 0, false},
		{-1, -1, 484, 1, EINVAL, false},	// the metadata map's partition 1
	};
	lvd_cases("4194304 512 '--media-type=hd --udfrev=2.01' meta short", meta,
	    sizeof(meta) / sizeof(meta[0]));
}

// The mount entry's own checks before any device is looked up, the
// arguments given back, the operations the volume does not offer.
KTEST(udf, mount_arguments_are_checked_and_given_back)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	struct udf_args args;
	udf_env_args(&args);
	args.anon_uid = 777;
	args.utc_offset = -60;
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, true, &args), 0);
	struct udf_args got;
	size_t len = sizeof(got) - 1;
	KT_EXPECT_EQ(udf_vfsops.vfs_mount(mp, "/mnt", &got, &len), EINVAL);
	len = sizeof(got);
	KT_EXPECT_EQ(udf_vfsops.vfs_mount(mp, "/mnt", nullptr, &len), EINVAL);
	memset(&got, 0xa5, sizeof(got));
	len = sizeof(got) + 8;
	mp->mnt_flag |= MNT_GETARGS;
	KT_EXPECT_EQ(udf_vfsops.vfs_mount(mp, "/mnt", &got, &len), 0);
	mp->mnt_flag &= ~MNT_GETARGS;
	KT_EXPECT_EQ(len, sizeof(got));
	KT_EXPECT_EQ(memcmp(&got, &VFSTOUDF(mp)->mount_args, sizeof(got)), 0);
	KT_EXPECT_EQ(got.anon_uid, 777u);
	KT_EXPECT_EQ(got.utc_offset, -60);
	mp->mnt_flag |= MNT_UPDATE;
	KT_EXPECT_EQ(udf_vfsops.vfs_mount(mp, "/mnt", &got, &len), EOPNOTSUPP);
	mp->mnt_flag &= ~MNT_UPDATE;
	got.version = 2;
	udf_env_console_clear();
	KT_EXPECT_EQ(udf_vfsops.vfs_mount(mp, "/mnt", &got, &len), EINVAL);
	KT_EXPECT_NE(strstr(udf_env_console, "unrecognized argument structure version"), nullptr);
	KT_EXPECT_EQ(udf_vfsops.vfs_start(mp, 0), 0);
	struct vnode *vp = nullptr;
	KT_EXPECT_EQ(udf_vfsops.vfs_vget(mp, 2, &vp), EOPNOTSUPP);
	KT_EXPECT_EQ(udf_vfsops.vfs_fhtovp(mp, nullptr, &vp), EOPNOTSUPP);
	KT_EXPECT_EQ(vp, nullptr);
	KT_EXPECT_EQ(udf_modcmd(2, nullptr), ENOTTY);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	KT_EXPECT_EQ(mount_ro(), 0);
}
