// The FAT volume: the mount-argument record programs pass, the option
// bits, and the per-volume record built from the boot sector.
#ifndef _FS_MSDOSFS_MSDOSFSMOUNT_H_
#define _FS_MSDOSFS_MSDOSFSMOUNT_H_

#include "sys/types.h"

// The argument record as programs lay it out (32-bit words).
struct msdosfs_mount_args {
	uint32_t fa_fspec;
	uint8_t fa_export[108];
	uint32_t fa_uid;
	uint32_t fa_gid;
	uint32_t fa_mask;
	uint32_t fa_flags;
	uint32_t fa_version;
	uint32_t fa_dirmask;
	int32_t fa_gmtoff;
};
static_assert(sizeof(struct msdosfs_mount_args) == 140);
static_assert(offsetof(struct msdosfs_mount_args, fa_uid) == 112);
static_assert(offsetof(struct msdosfs_mount_args, fa_gmtoff) == 136);

#define MSDOSFSMNT_VERSION	3

#define FATMNT_SHORTNAMES	0x1
#define FATMNT_LONGNAMES	0x2
#define FATMNT_NOWIN95		0x4
#define FATMNT_GEMDOS		0x8
#define FATMNT_VERSIONED	0x10
#define FATMNT_MNTOPT		0x1f	// the bits a caller may give
#define FATMNT_MIRROR		0x20000000
#define FATMNT_SYNCFAT		0x40000000
#define FATMNT_RDONLY		0x80000000

#define FAT12_MASK	0x00000fff
#define FAT16_MASK	0x0000ffff
#define FAT32_MASK	0x0fffffff

struct mount;
struct vnode;

struct msdosfsmount {
	struct mount *pm_mountp;
	struct vnode *pm_devvp;
	dev_t pm_dev;
	uid_t pm_uid;
	gid_t pm_gid;
	mode_t pm_mask;
	mode_t pm_dirmask;
	int pm_gmtoff;

	// The parameter block as read (after GEMDOS rescaling).
	uint32_t pm_bytes_per_sector;
	uint32_t pm_sectors_per_cluster;
	uint32_t pm_reserved_sectors;
	uint8_t pm_fat_count;
	uint16_t pm_root_entries;
	uint8_t pm_media_byte;
	uint16_t pm_sectors_per_track;
	uint16_t pm_head_count;
	uint32_t pm_hidden_sectors;
	uint32_t pm_total_sectors;

	uint32_t pm_fat_sectors;
	uint32_t pm_fat_start;
	uint32_t pm_rootdir_start;
	uint32_t pm_rootdir_sectors;
	uint32_t pm_data_start;
	uint32_t pm_cluster_count;
	uint32_t pm_max_cluster;
	uint32_t pm_free_clusters;
	uint32_t pm_cluster_shift;
	uint32_t pm_cluster_offmask;
	uint32_t pm_sector_shift;
	uint32_t pm_cluster_bytes;
	int pm_dirty;
	uint32_t pm_fatblock_bytes;
	uint32_t pm_fatblock_sectors;
	uint32_t pm_fat_bytes;
	uint32_t pm_fat_mask;
	uint32_t pm_fsinfo_sector;
	uint32_t pm_next_free;
	uint32_t pm_fat_mult;
	uint32_t pm_fat_div;
	uint32_t pm_active_fat;
	uint32_t *pm_inuse_map;
	uint32_t pm_flags;
};

#define FAT12(pmp)	((pmp)->pm_fat_mask == FAT12_MASK)
#define FAT16(pmp)	((pmp)->pm_fat_mask == FAT16_MASK)
#define FAT32(pmp)	((pmp)->pm_fat_mask == FAT32_MASK)

// Checks a boot sector and fills the geometry of the volume record: the
// sector holds devsecsize bytes; devsectors is the device's size in its
// sectors, 0 when unknown.
// The module command: init attaches the file system, fini detaches it.
int	msdosfs_modcmd(int, void *);
// Mounts the volume on devvp (opened by the caller) at mp.
struct msdosfs_mount_args;
int	msdosfs_mountfs(struct vnode *, struct mount *, const struct msdosfs_mount_args *);
int	msdosfs_bpb_check(struct msdosfsmount *, const uint8_t *, u_int, uint64_t);
// Takes the FSInfo sector (whole, bytes per sector long) or drops it.
void	msdosfs_fsinfo_check(struct msdosfsmount *, const uint8_t *);

#endif
