// The ext2 superblock check, the values derived from it, and the size
// and owner rules of the on-disk inode.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/stat.h"
#include "sys/vnode.h"
#include "ufs/ufs/inode.h"
#include "ufs/ext2fs/ext2fs.h"

// Vets a superblock, derives the geometry from it, and reads and writes the inode fields whose
// meaning depends on revision or file type. The check works on the little-endian disk form and
// comes first; ext2fs_sbinit then relies on its block-size limit for the shifts. The inode
// locators divide by values that ext2fs_sbinit has set.
int
ext2fs_checksb(const struct ext2_superblock *sb, int ronly)
{
	if (le16toh(sb->e2sb_magic) != E2SB_MAGIC)
		return EINVAL;
	if (le32toh(sb->e2sb_revision) >= 2)
		return EINVAL;
	if (le32toh(sb->e2sb_log_block_size) > 2)
		return EINVAL;
	// Revision 0 has no feature words, so the tests below do not apply to it.
	if (le32toh(sb->e2sb_revision) == 0)
		return 0;
	if (le32toh(sb->e2sb_first_inode) != EXT2_FIRSTINO) {
		printf("Ext2 fs: unsupported first inode position\n");
		return EINVAL;
	}
	if (le32toh(sb->e2sb_features_incompat) & ~E2F_INCOMPAT_FILETYPE) {
		printf("Ext2 fs: unsupported optional feature\n");
		return EINVAL;
	}
	// An unknown feature of this class harms only writers, so a read-only mount is let through.
	if (!ronly && (le32toh(sb->e2sb_features_rocompat) &
	    ~(E2F_ROCOMPAT_SPARSE | E2F_ROCOMPAT_LARGEFILE)))
		return EROFS;
	return 0;
}

// The derived values of a checked superblock. The geometry a crafted
// volume could use to divide by zero or index past the maps is refused.
int
ext2fs_sbinit(struct ext2_fs *fs)
{
	const struct ext2_superblock *sb = &fs->e2_sb;
	// With a log of 2: shift 12, size 4096, and 3 more bits from file system block to 512-byte
	// disk block.
	fs->e2_bshift = 10 + sb->e2sb_log_block_size;
	fs->e2_bsize = 1024u << sb->e2sb_log_block_size;
	fs->e2_bmask = ~(fs->e2_bsize - 1);
	fs->e2_qbmask = fs->e2_bsize - 1;
	fs->e2_fsbtodb = sb->e2sb_log_block_size + 1;

	uint32_t isize = e2_inode_size(fs);
	if (sb->e2sb_blocks_per_group == 0 || sb->e2sb_frags_per_group == 0 ||
	    sb->e2sb_inodes_per_group == 0 || isize < EXT2_DINODE_SIZE ||
	    isize > fs->e2_bsize || (isize & (isize - 1)) != 0 ||
	    sb->e2sb_frags_per_group > 8 * fs->e2_bsize ||
	    sb->e2sb_block_count <= sb->e2sb_first_data_block)
		return EINVAL;
	// Rounds up so that a short last group counts: 16385 blocks after the first data block, at
	// 8192 per group, make 3 groups. The sum is 64-bit so it cannot wrap.
	fs->e2_ncg = (uint32_t)(((uint64_t)sb->e2sb_block_count - sb->e2sb_first_data_block +
	    sb->e2sb_blocks_per_group - 1) / sb->e2sb_blocks_per_group);
	uint32_t dpb = fs->e2_bsize / sizeof(struct ext2_groupdesc);
	fs->e2_ngdb = (fs->e2_ncg + dpb - 1) / dpb;
	fs->e2_ipb = fs->e2_bsize / isize;
	fs->e2_itpg = sb->e2sb_inodes_per_group / fs->e2_ipb;
	// One bitmap block must cover a group's inodes, 8192 of them for 1024-byte blocks, and the
	// groups together must hold the declared total.
	if (sb->e2sb_inodes_per_group > 8 * fs->e2_bsize ||
	    (uint64_t)fs->e2_ncg * sb->e2sb_inodes_per_group < sb->e2sb_inode_count)
		return EINVAL;
	return 0;
}

uint32_t
ext2_ino_to_fsba(struct ext2_fs *fs, ino_t ino)
{
	uint32_t ipg = fs->e2_sb.e2sb_inodes_per_group;
	// Inode numbers start at 1. With 2048 inodes per group and 8 per block, inode 12 is in group
	// 0, second table block; inode 2049 opens group 1.
	return e2_group(fs, (uint32_t)((ino - 1) / ipg))->gd_inode_table +
	    (uint32_t)(((ino - 1) % ipg) / fs->e2_ipb);
}

uint32_t
ext2_ino_to_fsbo(struct ext2_fs *fs, ino_t ino)
{
	// In that same layout with 128-byte inodes, inode 12 is at index 3 of its block, byte 384.
	return (uint32_t)(((ino - 1) % fs->e2_ipb) * e2_inode_size(fs));
}

uint64_t
ext2fs_size(const struct inode *ip)
{
	const struct ext2_disk_inode *di = ip->i_e2din;
	uint64_t size = le32toh(di->ei_size);
	// Only regular files use the high word: high 1 and low 0x40000000 give 5 GiB.
	if ((le16toh(di->ei_mode) & S_IFMT) == S_IFREG)
		size |= (uint64_t)le32toh(di->ei_size_high) << 32;
	return size;
}

int
ext2fs_setsize(struct inode *ip, uint64_t size)
{
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	struct ext2_disk_inode *di = ip->i_e2din;
	uint16_t mode = le16toh(di->ei_mode);

	if ((mode & S_IFMT) == S_IFREG || mode == 0) {
		// From 2 GiB up the volume must carry the large-file feature; the first such file sets it
		// and marks the superblock modified. A refusal leaves the stored size untouched.
		if (size >= 0x80000000ull) {
			if (fs->e2_sb.e2sb_revision == 0)
				return EFBIG;
			if (!(fs->e2_sb.e2sb_features_rocompat & E2F_ROCOMPAT_LARGEFILE)) {
				fs->e2_sb.e2sb_features_rocompat |= E2F_ROCOMPAT_LARGEFILE;
				fs->e2_fmod = 1;
			}
		}
		di->ei_size_high = htole32((uint32_t)(size >> 32));
	} else if (size >= 0x80000000ull)
		return EFBIG;
	di->ei_size = htole32((uint32_t)size);
	return 0;
}

void
ext2fs_set_inode_guid(struct inode *ip)
{
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	const struct ext2_disk_inode *di = ip->i_e2din;
	ip->i_owner = le16toh(di->ei_uid);
	ip->i_group = le16toh(di->ei_gid);
	// Later revisions split the ids: owner 100000 is stored as low 34464 and high 1.
	if (fs->e2_sb.e2sb_revision != 0) {
		ip->i_owner |= (uid_t)le16toh(di->ei_uid_high) << 16;
		ip->i_group |= (gid_t)le16toh(di->ei_gid_high) << 16;
	}
}

uint8_t
ext2fs_type_code(const struct ext2_fs *fs, mode_t mode)
{
	// Without the file-type feature the entry carries no type, and 0 says so.
	if (fs->e2_sb.e2sb_revision == 0 ||
	    !(fs->e2_sb.e2sb_features_incompat & E2F_INCOMPAT_FILETYPE))
		return 0;
	switch (mode & S_IFMT) {
	case S_IFIFO: return 5;
	case S_IFCHR: return 3;
	case S_IFDIR: return 2;
	case S_IFBLK: return 4;
	case S_IFREG: return 1;
	case S_IFLNK: return 7;
	case S_IFSOCK: return 6;
	default: return 0;
	}
}

// An entry that a scan must not follow: a record length that is not a
// multiple of 4, below the header and its name, or past its block.
bool
ext2fs_dirent_bad(const struct ext2_direntry *ep, uint32_t offinblk, uint32_t dirblksiz)
{
	uint32_t reclen = le16toh(ep->de_reclen);
	// The minimum of 12 also keeps a scan moving, as a zero length would not. At offset 1012 of a
	// 1024-byte block, length 12 just fits and 16 does not.
	return reclen < 12 || (reclen & 3) != 0 || offinblk + reclen > dirblksiz ||
	    (uint32_t)EXT2_ENTRY_SIZE(ep->de_namelen) > reclen;
}

// A symbolic link whose target lives in the inode's block pointers.
bool
ext2fs_shortlink(const struct inode *ip)
{
	const struct ext2_disk_inode *di = ip->i_e2din;
	// Where the limit is 0, size cannot decide, so a link with no blocks counts as short.
	return (di->ei_mode & S_IFMT) == S_IFLNK &&
	    (ext2fs_size(ip) < (uint64_t)ip->i_ump->um_shortlinkmax ||
	    (ip->i_ump->um_shortlinkmax == 0 && di->ei_nblock == 0));
}
