// The NTFS file system: it reads everything and overwrites bytes only
// inside clusters a file already owns. On-disk offsets, the in-memory
// records (ntnode per file record, ntvattr per attribute header, fnode
// per attribute with a vnode), the volume, and the routines shared by
// its files.
#ifndef _FS_NTFS_NTFS_H_
#define _FS_NTFS_NTFS_H_

#include "sys/types.h"
#include "sys/time.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "miscfs/genfs/genfs_node.h"

// Lays out how an attribute of a file is reached in memory. A vnode's v_data points to an fnode,
// which names one attribute by type and name and points to the ntnode of its file record. The
// ntnode chains the decoded attribute headers, and each of these holds either the value itself or
// the cluster runs where it lies. A read or write picks the header covering the wanted virtual
// cluster and then goes through its value or runs. All of them hang off one ntfs_volume, which
// supplies the cluster geometry and the name conversion routines.
struct uio;
struct componentname;

// Attribute types.
constexpr uint32_t NTFS_A_ATTRLIST = 0x20, NTFS_A_NAME = 0x30, NTFS_A_DATA = 0x80,
    NTFS_A_INDXROOT = 0x90, NTFS_A_INDX = 0xA0, NTFS_A_INDXBITMAP = 0xB0,
    NTFS_A_END = 0xFFFFFFFF;
// System records.
constexpr uint64_t NTFS_MFTINO = 0, NTFS_ATTRDEFINO = 4, NTFS_ROOTINO = 5,
    NTFS_BITMAPINO = 6, NTFS_BOOTINO = 7, NTFS_UPCASEINO = 10, NTFS_SYSNODESNUM = 11;
// These are the on-disk letters read as little-endian words: 'F' 'I' 'L' 'E' is 46 49 4C 45,
// giving 0x454C4946, and "INDX" gives 0x58444E49 in the same way.
constexpr uint32_t NTFS_FILEMAGIC = 0x454C4946, NTFS_INDXMAGIC = 0x58444E49;
// A directory is marked in two places with different bits: this one belongs to the file record
// header, the next to the flags kept with a file name. They can't be interchanged.
constexpr uint16_t NTFS_FRFLAG_DIR = 0x0002;
constexpr uint32_t NTFS_FFLAG_DIR = 0x10000000;
// The bits combine: the last entry in an index node carries no name but can still point to a
// subnode, giving 0x3, so test the subnode bit before stopping at the last entry.
constexpr uint8_t NTFS_IEFLAG_SUBNODE = 0x1, NTFS_IEFLAG_LAST = 0x2;
constexpr int NTFS_DIRENT_LEN = 528;
// One entry for each possible 16-bit unit, so a uint16_t index can't run past the table, which
// takes 128 KiB.
constexpr size_t NTFS_UPCASE_UNITS = 65536;
// Compression works on groups of this many clusters; with 4096-byte clusters a unit is 65536
// bytes.
constexpr uint32_t NTFS_COMPUNIT_CL = 16;
// The last two bytes of each stride on disk hold a check value, and the real bytes are kept in the
// record's header. A 1024-byte record therefore has two places to restore before its contents can
// be parsed.
constexpr uint32_t NTFS_FIXUP_STRIDE = 512;
// Beyond any volume: 2^40 clusters of at most 64 KiB stay inside an off_t.
constexpr int64_t NTFS_MAXVCN = (int64_t)1 << 40;

// Mount flags.
constexpr uint32_t NTFS_MOUNT_CASE_INSENSITIVE = 0x1, NTFS_MOUNT_ALL_NAMES = 0x2;

// What programs pass to mount: 32-bit words, 128 bytes.
struct ntfs_mount_args {
	uint32_t ma_fspec;	// user address of the block-device path
	uint8_t	ma_export[108];
	uint32_t ma_uid;
	uint32_t ma_gid;
	uint32_t ma_mode;
	uint32_t ma_flags;
};
// The layout is shared with user programs: 4 + 108 puts ma_uid at 112, three more words put
// ma_flags at 124, and the total is 128. Changing a field breaks existing callers.
static_assert(sizeof(struct ntfs_mount_args) == 128);
static_assert(offsetof(struct ntfs_mount_args, ma_uid) == 112);
static_assert(offsetof(struct ntfs_mount_args, ma_flags) == 124);

// The file handle.
struct ntfs_fid {
	uint16_t ntfid_len;
	uint16_t ntfid_pad;
	// The 64-bit record number is split into halves so that the structure needs only 4-byte
	// alignment and stays at 16 bytes without hidden padding.
	uint32_t ntfid_ino_lo;	// record number, 4-aligned as user records are
	uint32_t ntfid_ino_hi;
	uint8_t	ntfid_attr;
	uint8_t	ntfid_pad2[3];
};
static_assert(sizeof(struct ntfs_fid) == 16);

// Boot-sector offsets.
constexpr int NTFS_BS_ID = 3, NTFS_BS_BPS = 11, NTFS_BS_SPC = 13, NTFS_BS_NSECT = 40,
    NTFS_BS_MFTCN = 48, NTFS_BS_MFTRECSZ = 64, NTFS_BS_KEEP = 73;

struct ntfs_attrdef_entry {
	char	de_name[64];
	int	de_namelen;
	uint32_t de_type;
};

struct ntfs_volume {
	struct mount *nv_mount;
	uint8_t	nv_boot[NTFS_BS_KEEP];
	dev_t	nv_dev;
	struct vnode *nv_devvp;
	// Indexed by system record number, 0 to 10, so NTFS_UPCASEINO takes the last slot.
	struct vnode *nv_sysvn[NTFS_SYSNODESNUM];
	uint32_t nv_secs_per_rec;
	uint32_t nv_uid, nv_gid, nv_mode, nv_flags;
	uint64_t nv_freeclusters;
	struct ntfs_attrdef_entry *nv_attrdefs;
	uint32_t nv_nattrdefs;
	// These three match the signatures of ntfs_utf8_wget, ntfs_utf8_wput and ntfs_utf8_wcmp; being
	// held per volume, the conversion can differ between mounts.
	uint16_t (*nv_wget)(const char **, size_t *);
	int	(*nv_wput)(char *, size_t, uint16_t);
	int	(*nv_wcmp)(uint16_t, uint16_t);
	// Derived from the boot sector.
	uint32_t nv_bps;	// bytes per sector
	uint32_t nv_spc;	// sectors per cluster
	uint32_t nv_cpsize;	// cluster size in bytes
	uint64_t nv_mftcn;
	uint64_t nv_nsect;
	int	nv_devmode;	// the device's open mode
};

struct ntnode;

// A large attribute can be spread over several headers, each covering the virtual clusters from
// va_vcnstart to va_vcnend, so type and name alone don't identify the right one.
struct ntvattr {
	struct ntvattr *va_next;
	struct ntnode *va_nt;
	uint32_t va_flags;	// bit 0 non-resident
	uint32_t va_type;
	uint8_t	va_namelen;
	// A name of 255 characters fills the array and leaves no room for a terminator, so va_namelen
	// has to bound every use.
	char	va_name[255];
	uint32_t va_compressed;
	uint32_t va_compunit;
	uint64_t va_datalen, va_allocated;
	int64_t	va_vcnstart, va_vcnend;
	uint16_t va_index;
	// Parallel arrays of va_runcount entries: start cluster and length of the same run share an
	// index. With lengths 4 and 8, the first run covers relative clusters 0 to 3 and the second 4
	// to 11.
	uint64_t *va_runcn, *va_runcl;
	uint64_t va_runcount;
	uint8_t	*va_data;	// resident value
};
// Tested against va_flags to choose between the run arrays, when set, and va_data, when clear.
constexpr uint32_t NTFS_AF_INRUN = 0x1;

struct fnode;

struct ntnode {
	struct vnode *nt_devvp;
	dev_t	nt_dev;
	struct ntnode *nt_hnext;
	struct ntfs_volume *nt_vol;
	uint64_t nt_ino;
	uint32_t nt_flags;
	kcondvar_t nt_cv;
	kmutex_t nt_interlock;
	int	nt_usecount;
	int	nt_busy;
	// One record can have several fnodes, one for each attribute in use, linked through fnd_next.
	struct fnode *nt_fnodes;
	struct ntvattr *nt_attrs;
	uint16_t nt_nlink;
	uint64_t nt_baserec;
	uint32_t nt_recflags;
};
constexpr uint32_t NTFS_NT_HASHED = 0x0800, NTFS_NT_LOADED = 0x8000;

struct fnode {
	// Must stay the first member: genfs treats v_data as a pointer to its own node, while VTOF
	// treats the same pointer as the fnode.
	struct genfs_node fnd_gnode;
	struct fnode *fnd_next;
	struct vnode *fnd_vp;
	struct ntnode *fnd_nt;
	uint32_t fnd_flags;
	uint64_t fnd_times[4];	// creation, last write, record change, last access
	uint64_t fnd_parent;
	uint32_t fnd_fileflags;
	uint64_t fnd_size, fnd_allocated;
	uint32_t fnd_attrtype;
	char	*fnd_attrname;
	// Index entries vary in length, so an entry number can't be turned into an offset directly; a
	// remembered position lets a sequential listing continue without counting from the start.
	uint32_t fnd_lastattr, fnd_lastblock, fnd_lastoff, fnd_lastnum;
	uint8_t	*fnd_dirbuf;
	uint32_t fnd_dirbufsize;
	uint32_t fnd_dirbufalloc;
};
constexpr uint32_t FN_PRELOADED = 0x1, FN_VALID = 0x2, FN_AATTRNAME = 0x4;
// ntfs_vgetex options.
constexpr int VG_DONTLOADIN = 0x1, VG_DONTVALIDFN = 0x2, VG_EXT = 0x4;

inline struct fnode *
VTOF(struct vnode *vp)
{
	return (struct fnode *)vp->v_data;
}

// Follows the fnode without a check, so the vnode must already have one attached; VTOF alone would
// merely return null.
inline struct ntnode *
VTONT(struct vnode *vp)
{
	return VTOF(vp)->fnd_nt;
}

inline struct ntfs_volume *
VFSTONTFS(struct mount *mp)
{
	return (struct ntfs_volume *)mp->mnt_data;
}

// Reads byte by byte, so p needs no alignment and the host's byte order doesn't matter: 34 12
// gives 0x1234.
inline uint16_t
ntfs_le16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

inline uint32_t
ntfs_le32(const uint8_t *p)
{
	// The casts come before the shifts because a uint8_t promotes to signed int, where a top byte
	// of 0x80 shifted by 24 would not fit.
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
	    (uint32_t)p[3] << 24;
}

inline uint64_t
ntfs_le64(const uint8_t *p)
{
	return (uint64_t)ntfs_le32(p) | (uint64_t)ntfs_le32(p + 4) << 32;
}

extern struct vfsops ntfs_vfsops;
extern vop_t *ntfs_vnodeop_p;
extern const struct vnodeopv_desc ntfs_vnodeop_opv_desc;
extern const struct genfsops ntfs_genfsops;
// One table for the whole file system, not one per volume, which is why mounts pair
// ntfs_toupper_use with ntfs_toupper_unuse.
extern uint16_t *ntfs_toupper_tab;

// Records and nodes.
void	ntfs_nthashinit(void);
void	ntfs_nthashreinit(void);
void	ntfs_nthashdone(void);
int	ntfs_ntlookup(struct ntfs_volume *, uint64_t, struct ntnode **);
int	ntfs_ntget(struct ntnode *);
void	ntfs_ntput(struct ntnode *);
void	ntfs_ntref(struct ntnode *);
void	ntfs_ntrele(struct ntnode *);
void	ntfs_ntvattrrele(struct ntvattr *);
int	ntfs_loadntnode(struct ntfs_volume *, struct ntnode *);
// Has to run on a freshly read record or index buffer before its fields are decoded, since the
// stride ends still hold check values until then.
int	ntfs_procfixups(struct ntfs_volume *, uint32_t magic, uint8_t *buf, size_t len);
int	ntfs_runtovrun(uint64_t **cn, uint64_t **cl, uint64_t *cnt, const uint8_t *run,
	    size_t len);
int	ntfs_attrtontvattr(struct ntfs_volume *, struct ntvattr **, const uint8_t *hdr,
	    size_t room);
void	ntfs_freentvattr(struct ntvattr *);
int	ntfs_findvattr(struct ntfs_volume *, struct ntnode *, struct ntvattr **lalist,
	    struct ntvattr **vap, uint32_t type, const char *name, size_t namelen, int64_t vcn);
int	ntfs_fget(struct ntfs_volume *, struct ntnode *, uint32_t type, char *name,
	    struct fnode **);
void	ntfs_frele(struct fnode *);

// Attribute reading and writing.
int	ntfs_ntvattrget(struct ntfs_volume *, struct ntnode *, uint32_t type, const char *name,
	    int64_t vcn, struct ntvattr **);
int	ntfs_readntvattr_plain(struct ntfs_volume *, struct ntnode *, struct ntvattr *,
	    off_t off, size_t len, void *buf, size_t *init, struct uio *);
int	ntfs_readattr_plain(struct ntfs_volume *, struct ntnode *, uint32_t type,
	    const char *name, off_t off, size_t len, void *buf, size_t *init, struct uio *);
int	ntfs_readattr(struct ntfs_volume *, struct ntnode *, uint32_t type, const char *name,
	    off_t off, size_t len, void *buf, struct uio *);
int	ntfs_uncompunit(struct ntfs_volume *, uint8_t *out, const uint8_t *in, size_t inlen);
size_t	ntfs_uncompblock(uint8_t *out, const uint8_t *in, size_t inlen);
int	ntfs_writentvattr_plain(struct ntfs_volume *, struct ntnode *, struct ntvattr *,
	    off_t off, size_t len, void *buf, size_t *written, struct uio *);
int	ntfs_writeattr_plain(struct ntfs_volume *, struct ntnode *, uint32_t type,
	    const char *name, off_t off, size_t len, void *buf, size_t *written, struct uio *);
int	ntfs_filesize(struct ntfs_volume *, struct fnode *, uint64_t *size, uint64_t *alloc);
int	ntfs_times(struct ntfs_volume *, struct ntnode *, uint64_t times[4]);

// Directories and names.
uint16_t ntfs_utf8_wget(const char **, size_t *);
int	ntfs_utf8_wput(char *, size_t, uint16_t);
int	ntfs_utf8_wcmp(uint16_t, uint16_t);
// The lengths use different units: ustrlen counts 16-bit units, while astrlen counts bytes, so a
// non-ASCII name can be equal with unequal lengths.
int	ntfs_uastrcmp(struct ntfs_volume *, const uint16_t *ustr, size_t ustrlen,
	    const char *astr, size_t astrlen);
int	ntfs_uastricmp(struct ntfs_volume *, const uint16_t *ustr, size_t ustrlen,
	    const char *astr, size_t astrlen);
int	ntfs_isnamepermitted(struct ntfs_volume *, const uint8_t *iep);
int	ntfs_ntlookupfile(struct ntfs_volume *, struct vnode *, struct componentname *,
	    struct vnode **);
int	ntfs_ntreaddir(struct ntfs_volume *, struct fnode *, uint32_t num, uint8_t **riep);
int	ntfs_readdir(void *);
void	ntfs_toupper_init(void);
int	ntfs_toupper_use(struct mount *, struct ntfs_volume *);
void	ntfs_toupper_unuse(void);
// NTFS counts 100-nanosecond steps from 1601, so 116444736000000000 corresponds to the Unix epoch.
struct timespec ntfs_nttimetounix(uint64_t);

// Mount and vnodes.
int	ntfs_vgetex(struct mount *, uint64_t ino, uint32_t attrtype, char *attrname,
	    u_long lkflags, u_long flags, struct vnode **);
// Takes only a record number, so a caller needing a particular attribute or load option has to use
// ntfs_vgetex.
int	ntfs_vget(struct mount *, ino_t, struct vnode **);
int	ntfs_mountfs(struct vnode *devvp, struct mount *, struct ntfs_mount_args *);
int	ntfs_modcmd(int cmd, void *arg);

#endif
