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
#define EXTEND_CLEAR	0x1
int	extendfile(struct denode *, uint32_t, struct buf **, uint32_t *, int);

#endif
