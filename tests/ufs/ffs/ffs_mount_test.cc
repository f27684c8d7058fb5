// Mounting the image writer's file systems: every file, directory and
// long link read by inode number as The Sleuth Kit's icat reads it, the
// clean state on disk through a read-write mount, file handles,
// statistics and the argument query.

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
#include "ufs/ufs/inode.h"
#include "ufs/ffs/ffs_extern.h"
#include "tests/runner/ktest.h"
#include "tests/ufs/ffs/ffs_env.h"
#include "tests/ufs/ffs/ffs_image.h"

namespace {

const char *const kinds[] = {"ufs1", "ufs1old", "ufs2"};

constexpr size_t BIG = 8 << 20;
char listing[16384];
char *mine;
uint8_t *theirs;

// One line of `fls -r -p`: "r/r 5:<TAB>path".
struct entry {
	char	type;
	uint64_t ino;
	char	path[256];
};

int
parse_fls(const char *text, struct entry *out, int max)
{
	int n = 0;
	for (const char *p = text; *p != 0 && n < max;) {
		const char *eol = strchr(p, '\n');
		if (eol == nullptr)
			eol = p + strlen(p);
		const char *tab = (const char *)memchr(p, '\t', (size_t)(eol - p));
		if (tab != nullptr && p[1] == '/' && p[3] == ' ' && p[4] != '*') {
			struct entry *e = &out[n];
			e->type = p[2];
			e->ino = 0;
			for (const char *q = p + 4; *q >= '0' && *q <= '9'; q++)
				e->ino = e->ino * 10 + (uint64_t)(*q - '0');
			size_t len = MIN((size_t)(eol - tab - 1), sizeof(e->path) - 1);
			memcpy(e->path, tab + 1, len);
			e->path[len] = 0;
			if (strncmp(e->path, "$Orphan", 7) != 0)
				n++;
		}
		p = *eol != 0 ? eol + 1 : eol;
	}
	return n;
}

enum vtype
type_of(char c)
{
	switch (c) {
	case 'r': return VREG;
	case 'd': return VDIR;
	case 'l': return VLNK;
	default: return VNON;
	}
}

int
vget_ino(struct mount *mp, ino_t ino, struct vnode **vpp)
{
	return mp->mnt_op->vfs_vget(mp, ino, vpp);
}

} // namespace

KTEST(ffs_mount, read_only_mounts_read_every_file_as_icat_does)
{
	ffs_env_boot();
	static struct entry entries[128];
	if (mine == nullptr) {
		mine = (char *)ffs_host_alloc(BIG);
		theirs = (uint8_t *)ffs_host_alloc(BIG);
	}
	for (const char *kind : kinds) {
		KT_ASSERT(ffs_env_load(kind));
		long n = ffs_host_fls(kind, listing, sizeof(listing));
		KT_ASSERT(n > 0);
		int count = parse_fls(listing, entries, 128);
		KT_EXPECT_EQ(count, 48);
		struct mount *mp;
		KT_ASSERT_EQ(ffs_env_mount(false, &mp), 0);
		int writes = ffs_env_writes;

		struct vnode *root;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		KT_EXPECT_EQ(root->v_type, VDIR);
		KT_EXPECT((root->v_vflag & VV_ROOT) != 0);
		long got = ffs_env_readall(root, mine, BIG);
		long want = ffs_host_icat(kind, UFS_ROOT_INUMBER, theirs, BIG);
		KT_EXPECT_EQ(got, want);
		KT_EXPECT(got > 0 && memcmp(mine, theirs, (size_t)got) == 0);
		vput(root);

		int shortlinks = 0;
		for (int i = 0; i < count; i++) {
			struct entry *e = &entries[i];
			struct vnode *vp;
			KT_ASSERT_EQ(vget_ino(mp, e->ino, &vp), 0);
			KT_EXPECT_EQ(vp->v_type, type_of(e->type));
			struct inode *ip = VTOI(vp);
			if (vp->v_type == VLNK && (int64_t)ip->i_size < ip->i_ump->um_shortlinkmax) {
				// Kept in the inode; icat does not read those.
				const char *t = ufs_is_ufs2(ip) ? (const char *)ufs_din2(ip)->dn_direct :
				    (const char *)ufs_din1(ip)->dn_direct;
				KT_EXPECT_EQ(ip->i_size, 9u);
				KT_EXPECT(memcmp(t, "hello.txt", 9) == 0);
				KT_EXPECT_EQ(ffs_env_readall(vp, mine, BIG), -EINVAL);
				shortlinks++;
			} else {
				got = ffs_env_readall(vp, mine, BIG);
				want = ffs_host_icat(kind, e->ino, theirs, BIG);
				KT_EXPECT_EQ(got, want);
				KT_EXPECT_EQ(got, (long)ip->i_size);
				if (got != want || got < 0 || memcmp(mine, theirs, (size_t)got) != 0)
					ktest_fail_strings(__FILE__, __LINE__, "contents of", kind, e->path);
			}
			// Reads at and past the end give nothing.
			KT_EXPECT_EQ(ffs_env_read(vp, (off_t)ip->i_size, mine, 10),
			    vp->v_type == VLNK && shortlinks > 0 && ip->i_size == 9 ? -EINVAL : 0);
			vput(vp);
		}
		KT_EXPECT_EQ(shortlinks, 1);
		// A read-only mount writes nothing.
		KT_EXPECT_EQ(ffs_env_writes, writes);
		KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
		KT_EXPECT_EQ(ffs_env_writes, writes);
	}
}

KTEST(ffs_mount, a_read_write_mount_keeps_the_clean_state_on_disk)
{
	ffs_env_boot();
	for (const char *kind : kinds) {
		KT_ASSERT(ffs_env_load(kind));
		struct mount *mp;
		KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
		KT_EXPECT_EQ(ffs_env_sb(kind)->fs_clean, 2);
		KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
		KT_EXPECT_EQ(ffs_env_sb(kind)->fs_clean, 1);
		KT_EXPECT_EQ(ffs_host_sleuthkit_same(ffs_env_disk, ffs_env_disklen, kind), 1);

		// Not clean: mounted with the warnings, left unclean.
		ffs_env_sb(kind)->fs_clean = 0;
		KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
		KT_EXPECT_EQ(ffs_env_sb(kind)->fs_clean, 0);
		KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
		KT_EXPECT_EQ(ffs_env_sb(kind)->fs_clean, 0);
	}
}

KTEST(ffs_mount, a_device_shorter_than_the_file_system_is_refused_read_write)
{
	ffs_env_boot();
	KT_ASSERT(ffs_env_load("ufs2"));
	ffs_env_disklen -= 1024;
	struct mount *mp;
	KT_EXPECT_EQ(ffs_env_mount(true, &mp), EINVAL);
	// Nothing was left marked in use.
	KT_EXPECT_EQ(ffs_env_sb("ufs2")->fs_clean, 1);
	KT_ASSERT_EQ(ffs_env_mount(false, &mp), 0);
	KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
}

KTEST(ffs_mount, file_handles_name_inodes_by_number_and_generation)
{
	ffs_env_boot();
	KT_ASSERT(ffs_env_load("ufs1"));
	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(false, &mp), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(vget_ino(mp, 3, &vp), 0);
	uint8_t fh[64];
	size_t len = 11;
	KT_EXPECT_EQ(ffs_vptofh(vp, fh, &len), E2BIG);
	KT_EXPECT_EQ(len, 12u);
	len = sizeof(fh);
	KT_EXPECT_EQ(ffs_vptofh(vp, fh, &len), 0);
	KT_EXPECT_EQ(len, 12u);
	struct ffs_fhandle h;
	memcpy(&h, fh, sizeof(h));
	KT_EXPECT_EQ(h.fh_len, 12);
	KT_EXPECT_EQ(h.fh_ino, 3u);
	KT_EXPECT_EQ(h.fh_gen, 21);		// the writer's generation: 7 × inode
	vput(vp);

	struct vnode *nvp;
	KT_EXPECT_EQ(ffs_fhtovp(mp, &h, &nvp), 0);
	KT_EXPECT_EQ(VTOI(nvp)->i_number, 3u);
	vput(nvp);
	struct ffs_fhandle bad = h;
	bad.fh_gen++;
	KT_EXPECT_EQ(ffs_fhtovp(mp, &bad, &nvp), ESTALE);
	bad = h;
	bad.fh_len = 10;
	KT_EXPECT_EQ(ffs_fhtovp(mp, &bad, &nvp), EINVAL);
	static const uint32_t stale[] = {0, 1, 3 * 64};
	for (uint32_t ino : stale) {
		bad = h;
		bad.fh_ino = ino;
		KT_EXPECT_EQ(ffs_fhtovp(mp, &bad, &nvp), ESTALE);
	}
	// The last inode of the last group is looked at: it is free.
	bad = h;
	bad.fh_ino = 3 * 64 - 1;
	KT_EXPECT_EQ(ffs_fhtovp(mp, &bad, &nvp), ESTALE);
	KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
}

KTEST(ffs_mount, statistics_and_the_argument_query)
{
	ffs_env_boot();
	for (const char *kind : kinds) {
		KT_ASSERT(ffs_env_load(kind));
		struct mount *mp;
		KT_ASSERT_EQ(ffs_env_mount(false, &mp), 0);
		struct statvfs sv;
		KT_EXPECT_EQ(ffs_statvfs(mp, &sv), 0);
		const struct ffs_superblock *fs = (const struct ffs_superblock *)VFSTOUFS(mp)->um_fs;
		KT_EXPECT_EQ(sv.f_bsize, 4096u);
		KT_EXPECT_EQ(sv.f_files, 3u * 64u - 2u);
		KT_EXPECT_EQ(sv.f_ffree, (uint64_t)fs->fs_sumtotal[2]);
		KT_EXPECT_EQ(sv.f_blocks, (uint64_t)fs->fs_ndfrags);
		uint64_t bfree = (uint64_t)fs->fs_sumtotal[1] * 4 + (uint64_t)fs->fs_sumtotal[3];
		KT_EXPECT_EQ(sv.f_bfree, bfree);
		KT_EXPECT_EQ(sv.f_bavail, bfree - (uint64_t)fs->fs_ndfrags * 5 / 100);
		KT_EXPECT(strcmp(sv.f_mntonname, "/mnt") == 0);
		KT_EXPECT(strcmp(fs->fs_mountpath, "/mnt") == 0);

		struct ffs_mountargs args = {0x1234};
		size_t len = 3;
		KT_EXPECT_EQ(ffs_mount(mp, "/mnt", &args, &len), EINVAL);
		len = 100;
		mp->mnt_flag |= MNT_GETARGS;
		KT_EXPECT_EQ(ffs_mount(mp, "/mnt", &args, &len), 0);
		mp->mnt_flag &= ~MNT_GETARGS;
		KT_EXPECT_EQ(len, 4u);
		KT_EXPECT_EQ(args.ma_devpath, 0u);
		KT_EXPECT_EQ(ffs_env_unmount(mp), 0);
	}
}
