// The in-memory node of a FAT file or directory, keyed by the position
// of its directory entry, with the three-slot cluster cache that makes
// sequential mapping and appends cheap.
#ifndef _FS_MSDOSFS_DENODE_H_
#define _FS_MSDOSFS_DENODE_H_

#include "sys/types.h"
#include "miscfs/genfs/genfs_node.h"
#include "fs/msdosfs/msdosfsmount.h"

struct vnode;
struct buf;
struct lockf;

struct fatcache {
	uint32_t fc_index;	// cluster index within the file, FCE_EMPTY when unused
	uint32_t fc_cluster;
};

#define FC_LASTMAPPED	0
#define FC_LASTCLUSTER	1
#define FC_PREVLAST	2
#define FC_SIZE		3
#define FCE_EMPTY	0xffffffffu

#define DE_UPDATE	0x1
#define DE_CREATE	0x2
#define DE_ACCESS	0x4
#define DE_CHANGED	0x8
#define DE_INRENAME	0x10

#define MSDOSFSROOT_OFS	0x1fffffff

struct denode {
	struct genfs_node de_gnode;
	struct denode *de_hash_next;
	struct denode **de_hash_prevp;
	struct vnode *de_vnode;
	struct vnode *de_devvnode;
	uint32_t de_flag;
	uint64_t de_devno;
	uint32_t de_dirclust;
	uint32_t de_diroffset;
	uint32_t de_slot_offset;
	uint32_t de_slot_extra;
	int de_links;
	struct msdosfsmount *de_pmp;
	struct lockf *de_locks;
	uint8_t de_ShortName[11];
	uint8_t de_Attr;
	uint8_t de_CrtHundredths;
	uint16_t de_CrtTime;
	uint16_t de_CrtDate;
	uint16_t de_AccDate;
	uint16_t de_ModTime;
	uint16_t de_ModDate;
	uint32_t de_FirstCluster;
	uint32_t de_FileSize;
	struct fatcache de_fatcache[FC_SIZE];
};

inline void
fc_setcache(struct denode *dep, int slot, uint32_t frcn, uint32_t fsrcn)
{
	dep->de_fatcache[slot].fc_index = frcn;
	dep->de_fatcache[slot].fc_cluster = fsrcn;
}

void	fc_purge(struct denode *, uint32_t);
void	fc_lookup(struct denode *, uint32_t, uint32_t *, uint32_t *);
// The volume sector of the file's cluster index, the cluster number,
// its size; E2BIG past the chain with its length in the cluster output.
int	pcbmap(struct denode *, uint32_t, daddr_t *, uint32_t *, int *);

// How far mapping walks from the cache entry it starts at, and how often
// growing a file had to find its last cluster first. Only incremented.
#define LMMAX	20
extern u_long fc_bmapcalls;
extern u_long fc_lmdistance[LMMAX];
extern u_long fc_largedistance;
extern u_long fc_wherefrom, fc_whereto, fc_lastclust;
extern u_long fc_fileextends;
extern u_long fc_lfcempty;
#define EXTEND_CLEAR	0x1
int	extendfile(struct denode *, uint32_t, struct buf **, uint32_t *, int);

struct componentname;
struct direntry;
struct mount;
struct kauth_cred;
struct timespec;

inline struct denode *
VTODE(struct vnode *vp)
{
	return (struct denode *)vp->v_data;
}
#define DETOV(dep)	((dep)->de_vnode)

// Sectors to the 512-byte blocks of the buffer cache, clusters to sectors.
inline daddr_t
de_blk(const struct msdosfsmount *pmp, daddr_t sector)
{
	return sector << (pmp->pm_sector_shift - 9);
}
inline daddr_t
cntobn(const struct msdosfsmount *pmp, uint32_t cn)
{
	return pmp->pm_data_start +
	    ((daddr_t)(cn - 2) << (pmp->pm_cluster_shift - pmp->pm_sector_shift));
}
inline uint32_t
de_clcount(const struct msdosfsmount *pmp, uint64_t size)
{
	return (uint32_t)((size + pmp->pm_cluster_offmask) >> pmp->pm_cluster_shift);
}

// Nodes.
void	msdosfs_init(void);
void	msdosfs_reinit(void);
void	msdosfs_done(void);
int	deget(struct msdosfsmount *, uint32_t, uint32_t, struct denode **);
int	deupdat(struct denode *, int);
int	msdosfs_update(struct vnode *, const struct timespec *, const struct timespec *, int);
void	msdosfs_detimes(struct denode *, const struct timespec *, const struct timespec *,
	    const struct timespec *, int);
int	deextend(struct denode *, uint32_t, struct kauth_cred *);
int	detrunc(struct denode *, uint32_t, int, struct kauth_cred *);
void	reinsert(struct denode *);
void	msdosfs_setvsize(struct vnode *, uint32_t);
int	msdosfs_inactive(void *);
int	msdosfs_reclaim(void *);
extern const struct vnodeopv_desc msdosfs_vnodeop_opv_desc;
extern vop_t *msdosfs_vnodeop_p;

// Directories.
int	msdosfs_lookup(void *);
int	createde(struct denode *, struct denode *, struct denode **, struct componentname *);
int	removede(struct denode *, struct denode *);
int	uniqdosname(struct denode *, struct componentname *, u_char *);
int	dosdirempty(struct denode *);
int	doscheckpath(struct denode *, struct denode *);
int	readep(struct msdosfsmount *, uint32_t, uint32_t, struct buf **, struct direntry **);
int	readde(struct denode *, struct buf **, struct direntry **);
int	findwin95(struct denode *);
// A directory block written delayed on an asynchronous mount, else now.
int	msdosfs_dirwrite(struct denode *, struct buf *);
// The first cluster an entry names, the FAT32 root as 0.
uint32_t msdosfs_entry_cluster(const struct msdosfsmount *, const struct direntry *);
void	msdosfs_entry_setcluster(const struct msdosfsmount *, struct direntry *, uint32_t);
// An operation's stay in the mount's transaction (so that a suspension
// waits for it), ended on every path.
struct msdosfs_trans {
	struct mount *mt_mp;
	explicit msdosfs_trans(struct vnode *vp, bool lazy = false);
	~msdosfs_trans();
	msdosfs_trans(const msdosfs_trans &) = delete;
	msdosfs_trans &operator=(const msdosfs_trans &) = delete;
};

#define VFSTOMSDOS(mp)	((struct msdosfsmount *)(mp)->mnt_data)

#endif
