// The read-only ISO 9660 file system: the mount record, the node, the
// on-disk offsets it reads, and the routines its files share.
#ifndef _FS_CD9660_CD9660_H_
#define _FS_CD9660_CD9660_H_

#include "sys/types.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "miscfs/genfs/genfs_node.h"
#include "sys/malloc.h"
#include "sys/pool.h"

struct mount;
struct buf;
struct statvfs;

// Mount options (also the mount record's im_opts).
constexpr uint32_t CD9660MNT_NORR = 0x1, CD9660MNT_VERSIONS = 0x2, CD9660MNT_EXTATTR = 0x4,
    CD9660MNT_NOJOLIET = 0x8, CD9660MNT_NOCASE = 0x10, CD9660MNT_RRCASEINS = 0x20;

// What programs pass to mount: 32-bit words, 116 bytes.
struct cd9660_mount_args {
	// Held as a 32-bit word rather than a pointer, so the record keeps its size whatever the
	// kernel's own pointer width is.
	uint32_t ca_fspec;	// user address of the block-device path
	uint8_t	ca_pad[108];
	uint32_t ca_flags;
};
// 4 bytes of address, 108 of padding and 4 of flags make 116. Resizing the padding would move
// ca_flags away from the offset programs write it at, and these checks stop the build if that
// happens.
static_assert(sizeof(struct cd9660_mount_args) == 116);
static_assert(offsetof(struct cd9660_mount_args, ca_flags) == 112);

enum { ISONAME_RAW = 0, ISONAME_DEFAULT = 1, ISONAME_RR = 2 };

// Descriptor and directory-record byte offsets (both-endian fields are
// read at their little-endian half).
constexpr int ISO_SECTOR = 2048;
// Offsets from the start of a volume descriptor. The root directory's record is embedded whole at
// 156, so the ISO_DR offsets apply again from there.
constexpr int ISO_VD_TYPE = 0, ISO_VD_ID = 1, ISO_VD_FLAGS = 7, ISO_VD_VOLSPACE = 80,
    ISO_VD_ESCAPE = 88, ISO_VD_BLKSIZE = 128, ISO_VD_ROOT = 156;
// The descriptor set is a run of sectors ended by type 255. A Joliet tree is announced by a
// supplementary descriptor whose escape sequence lies at ISO_VD_ESCAPE.
constexpr int ISO_VD_PRIMARY = 1, ISO_VD_SUPPLEMENTARY = 2, ISO_VD_END = 255;
// A both-endian 32-bit field takes eight bytes, little-endian half first: the extent is read at 2
// to 5, its big-endian twin fills 6 to 9, and the size follows at 10.
constexpr int ISO_DR_LENGTH = 0, ISO_DR_EXTATTR = 1, ISO_DR_EXTENT = 2, ISO_DR_SIZE = 10,
    ISO_DR_DATE = 18, ISO_DR_FLAGS = 25, ISO_DR_NAMELEN = 32, ISO_DR_NAME = 33;
// The fixed part of a record, bytes 0 to 32, ends with the name length; a shorter record cannot
// even say how long its name is.
constexpr int ISO_DR_MIN = 33;
// Bits of the byte at ISO_DR_FLAGS, to be tested by mask since several may be set together.
constexpr uint8_t ISO_FILE_DIR = 0x02, ISO_FILE_ASSOC = 0x04;

// Builds the value byte by byte, so p needs no alignment and the host's byte order does not
// matter. Each byte is widened before its shift, keeping a high p[3] out of the sign bit of an
// int. Bytes 00 08 00 00 give 2048.
inline uint32_t
isonum_731(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The shift is done in int and cannot exceed 65535, so the narrowing cast loses nothing.
inline uint16_t
isonum_721(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

struct cd9660_mnt {
	uint32_t im_opts;
	uint32_t im_joliet;
	struct mount *im_mp;
	dev_t	im_devno;
	struct vnode *im_devvnode;
	uint32_t im_blksize;
	uint32_t im_blkshift;
	uint32_t im_volblocks;
	uint32_t im_rootextent;
	uint32_t im_rootsize;
	// 34 bytes hold the 33-byte fixed part and the root's one-byte name.
	uint8_t	im_rootrec[34];
	int	im_nametype;
	int	im_suspskip;
	int	im_suspskip_root;
	bool	im_badname_told;	// the console heard of an unusable name
};

struct cd9660_node {
	// Must stay first: genfs reaches its own node through the same v_data pointer that VTOI_ISO
	// casts.
	struct genfs_node i_gnode;
	// i_hprevp addresses the pointer that leads to this node, so unlinking needs no walk from the
	// chain's head.
	struct cd9660_node *i_hnext, **i_hprevp;
	struct vnode *i_vnode;
	struct vnode *i_devvnode;
	dev_t	i_devno;
	uint64_t i_number;
	struct cd9660_mnt *i_mnt;
	uint32_t i_diroff;
	uint32_t i_offset;
	uint64_t i_ino;
	uint32_t i_extent;
	uint32_t i_size;
	uint32_t i_start;
	struct timespec i_atime, i_mtime, i_ctime;
	uint32_t i_mode;
	uint32_t i_uid, i_gid;
	uint32_t i_links;
	dev_t	i_rdev;
};

// An unchecked cast, valid only for a vnode of this file system whose v_data is still set.
inline struct cd9660_node *
VTOI_ISO(struct vnode *vp)
{
	return (struct cd9660_node *)vp->v_data;
}

inline struct cd9660_mnt *
VFSTOISOFS(struct mount *mp)
{
	return (struct cd9660_mnt *)mp->mnt_data;
}

extern struct vfsops cd9660_vfsops;
extern vop_t *cd9660_vnodeop_p, *cd9660_specop_p, *cd9660_fifoop_p;
extern const struct vnodeopv_desc cd9660_vnodeop_opv_desc, cd9660_specop_opv_desc,
    cd9660_fifoop_opv_desc;
extern int cd9660_utf8_joliet;

// Mount.
int	iso_mountfs(struct vnode *devvp, struct mount *mp, uint32_t flags);
int	iso_makemp(struct cd9660_mnt *imp, const uint8_t *vd, int *ea_len);
int	cd9660_mount(struct mount *, const char *, void *, size_t *);
int	cd9660_unmount(struct mount *, int);
int	cd9660_root(struct mount *, struct vnode **);
int	cd9660_statvfs(struct mount *, struct statvfs *);
int	cd9660_vget(struct mount *, ino_t, struct vnode **);
int	cd9660_modcmd(int cmd, void *arg);

// Nodes.
int	cd9660_vget_internal(struct mount *, uint64_t ino, struct vnode **, int relocated,
	    const uint8_t *isodir);
void	cd9660_defattr(const uint8_t *isodir, struct cd9660_node *, const uint8_t *ea);
void	cd9660_deftstamp(const uint8_t *isodir, struct cd9660_node *, const uint8_t *ea);
// Reads seven bytes: from ISO_DR_DATE at 18 they end just before the flags at 25.
int	cd9660_tstamp_conv7(const uint8_t *pi, struct timespec *);
int	cd9660_tstamp_conv17(const uint8_t *pi, struct timespec *);
uint32_t cd9660_chars2ui(const uint8_t *, int);
uint64_t isodirino(const uint8_t *isodir, const struct cd9660_mnt *);
int	cd9660_blkatoff(struct vnode *, off_t, char **, struct buf **);
int	cd9660_bmap(void *);
int	cd9660_lookup(void *);
int	cd9660_inactive(void *);
int	cd9660_reclaim(void *);
void	cd9660_init(void);
// Nodes come from here; the mount records are of type M_ISOFSMNT.
extern struct pool cd9660_node_pool;
MALLOC_DECLARE(M_ISOFSMNT);
void	cd9660_reinit(void);
void	cd9660_done(void);

// Rock Ridge.
int	cd9660_rrip_offset(const uint8_t *isodir, struct cd9660_mnt *);
int	cd9660_rrip_analyze(const uint8_t *isodir, struct cd9660_node *, struct cd9660_mnt *);
int	cd9660_rrip_getname(const uint8_t *isodir, char *outbuf, uint16_t *outlen,
	    uint64_t *inump, struct cd9660_mnt *);
int	cd9660_rrip_getsymname(const uint8_t *isodir, char *outbuf, uint16_t *outlen,
	    struct cd9660_mnt *);

// Names.
int	isochar(const uint8_t *isofn, const uint8_t *isoend, int joliet_level, uint16_t *c);
int	isofncmp(const uint8_t *fn, size_t fnlen, const uint8_t *isofn, size_t isolen,
	    int joliet_level);
void	isofntrans(const uint8_t *infn, int infnlen, char *outfn, uint16_t *outfnlen,
	    int original, int casetrans, int assoc, int joliet_level);
bool	cd9660_dotrec(const uint8_t *isodir, uint32_t diroff, const uint8_t *block);
bool	cd9660_name_usable(struct cd9660_mnt *, const uint8_t *isodir, const char *name,
	    size_t len, bool dotrec);

#endif
