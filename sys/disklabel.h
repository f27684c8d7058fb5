#ifndef _SYS_DISKLABEL_H_
#define _SYS_DISKLABEL_H_

// The native disk label, on disk and in core (CPU byte order), and the
// routines that read, check and write it.

#include "sys/types.h"

struct buf;

inline constexpr uint32_t DISKMAGIC = 0x82564557;
inline constexpr int MAXPARTITIONS = 8;
inline constexpr int RAW_PART = 2;
inline constexpr int LABELSECTOR = 1;
inline constexpr int LABELOFFSET = 0;

// File-system types of a partition.
enum : uint8_t {
	FS_UNUSED = 0, FS_SWAP = 1, FS_V6 = 2, FS_V7 = 3, FS_SYSV = 4,
	FS_V71K = 5, FS_V8 = 6, FS_FFS = 7, FS_MSDOS = 8, FS_LFS = 9,
	FS_OTHER = 10, FS_HPFS = 11, FS_ISO9660 = 12, FS_BOOT = 13,
	FS_ADOS = 14, FS_HFS = 15, FS_FILECORE = 16, FS_EX2FS = 17,
	FS_NTFS = 18, FS_RAID = 19, FS_CCD = 20, FS_JFS2 = 21, FS_APPLEUFS = 22,
	FS_VINUM = 23, FS_UDF = 24, FS_SYSVBFS = 25, FS_EFS = 26, FS_NILFS = 27,
	FS_CGD = 28,
};

// Label flags.
inline constexpr uint32_t D_BADSECT = 0x04;

struct partition {
	uint32_t p_size;	// sectors
	uint32_t p_offset;	// first sector
	uint32_t p_fsize;	// fragment size
	uint8_t	p_fstype;
	uint8_t	p_frag;		// fragments per block
	uint16_t p_cpg;		// cylinders per group
};
static_assert(sizeof(struct partition) == 16);

struct disklabel {
	uint32_t d_magic;
	uint16_t d_type;
	uint16_t d_subtype;
	char	d_typename[16];
	char	d_packname[16];
	uint32_t d_secsize;
	uint32_t d_nsectors;	// sectors per track
	uint32_t d_ntracks;	// tracks per cylinder
	uint32_t d_ncylinders;
	uint32_t d_secpercyl;
	uint32_t d_secperunit;
	uint16_t d_sparespertrack;
	uint16_t d_sparespercyl;
	uint32_t d_acylinders;
	uint16_t d_rpm;
	uint16_t d_interleave;
	uint16_t d_trackskew;
	uint16_t d_cylskew;
	uint32_t d_headswitch;
	uint32_t d_trkseek;
	uint32_t d_flags;
	uint32_t d_drivedata[5];
	uint32_t d_spare[5];
	uint32_t d_magic2;
	uint16_t d_checksum;
	uint16_t d_npartitions;
	uint32_t d_bbsize;
	uint32_t d_sbsize;
	struct partition d_partitions[MAXPARTITIONS];
};
static_assert(sizeof(struct disklabel) == 276);
static_assert(offsetof(struct disklabel, d_secsize) == 40);
static_assert(offsetof(struct disklabel, d_secpercyl) == 56);
static_assert(offsetof(struct disklabel, d_flags) == 88);
static_assert(offsetof(struct disklabel, d_magic2) == 132);
static_assert(offsetof(struct disklabel, d_checksum) == 136);
static_assert(offsetof(struct disklabel, d_npartitions) == 138);
static_assert(offsetof(struct disklabel, d_partitions) == 148);

// A master boot record's partition entry (sector 0, offset 446).
struct mbr_partition {
	uint8_t	mbrp_flag;
	uint8_t	mbrp_shd;
	uint8_t	mbrp_ssect;	// cylinder bits 8-9 in the top two bits
	uint8_t	mbrp_scyl;
	uint8_t	mbrp_type;
	uint8_t	mbrp_ehd;
	uint8_t	mbrp_esect;
	uint8_t	mbrp_ecyl;
	uint8_t	mbrp_start[4];	// little-endian
	uint8_t	mbrp_size[4];
};
static_assert(sizeof(struct mbr_partition) == 16);
inline constexpr int MBR_PART_OFFSET = 446;
inline constexpr int MBR_MAGIC_OFFSET = 510;
inline constexpr int MBR_PART_COUNT = 4;
inline constexpr uint8_t MBR_PTYPE_ZORVEX = 0xA9;

// The bad-sector table at the end of a disk.
struct dkbad {
	uint32_t bt_csn;
	uint16_t bt_mbz;
	uint16_t bt_flag;
	struct { uint16_t bt_cyl, bt_trksec; } bt_bad[126];
};
static_assert(sizeof(struct dkbad) == 512);
inline constexpr uint16_t DKBAD_MAGIC = 0x4321;

// The machine-dependent label extension: the master boot record's entries
// and the bad-sector table.
struct cpu_disklabel {
	struct mbr_partition mbrparts[MBR_PART_COUNT];
	struct dkbad bad;
};
static_assert(sizeof(struct cpu_disklabel) == 576);

typedef void (*disk_strategy_t)(struct buf *);

uint16_t dkcksum(const struct disklabel *);
uint16_t dkcksum_sized(const struct disklabel *, size_t);

const char *readdisklabel(dev_t, disk_strategy_t, struct disklabel *, struct cpu_disklabel *);
int	setdisklabel(struct disklabel *, struct disklabel *, u_long, struct cpu_disklabel *);
int	writedisklabel(dev_t, disk_strategy_t, struct disklabel *, struct cpu_disklabel *);
uint32_t filecore_checksum(const uint8_t *);
int	filecore_label_read(dev_t, disk_strategy_t, struct disklabel *, struct cpu_disklabel *,
	    const char **, int *, int *);
int	mbr_label_read(dev_t, disk_strategy_t, struct disklabel *, struct cpu_disklabel *,
	    const char **, int *, int *);
int	filecore_label_locate(dev_t, disk_strategy_t, struct disklabel *, struct cpu_disklabel *,
	    int *, int *);
int	mbr_label_locate(dev_t, disk_strategy_t, struct disklabel *, struct cpu_disklabel *,
	    int *, int *);

#endif
