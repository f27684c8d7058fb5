#ifndef _SYS_DISK_H_
#define _SYS_DISK_H_

// The disk record every disk driver embeds, and the wedge records of the
// user-space interface.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/device.h"

struct buf;
struct disklabel;
struct cpu_disklabel;
struct io_stats;
struct lwp;
struct vnode;
struct dkwedge_unit;

struct dkdriver {
	void	(*d_strategy)(struct buf *);
	void	(*d_minphys)(struct buf *);
};

struct disk {
	TAILQ_ENTRY(disk) dk_link;
	const char *dk_name;
	prop_dictionary_t dk_info;
	int	dk_bopenmask;
	int	dk_copenmask;
	int	dk_openmask;
	int	dk_state;
	int	dk_blkshift;
	int	dk_byteshift;
	struct io_stats *dk_stats;
	const struct dkdriver *dk_driver;
	kmutex_t dk_rawlock;
	u_int	dk_rawopens;
	struct vnode *dk_rawvp;
	kmutex_t dk_openlock;
	u_int	dk_nwedges;
	LIST_HEAD(, dkwedge_unit) dk_wedges;
	daddr_t	dk_labelsector;
	struct disklabel *dk_label;
	struct cpu_disklabel *dk_cpulabel;
};

// The wedge description of the wedge ioctls (user layout).
struct dkwedge_desc {
	char	dkw_devname[16];
	uint8_t	dkw_wname[128];
	char	dkw_parent[16];
	int64_t	dkw_offset;
	uint64_t dkw_size;
	char	dkw_ptype[32];
};
static_assert(sizeof(struct dkwedge_desc) == 208);
static_assert(offsetof(struct dkwedge_desc, dkw_parent) == 144);
static_assert(offsetof(struct dkwedge_desc, dkw_offset) == 160);
static_assert(offsetof(struct dkwedge_desc, dkw_ptype) == 176);

struct dkwedge_listreq {
	uint32_t dkwl_buf;	// user address of the descriptions
	uint32_t dkwl_bufsize;
	uint32_t dkwl_nwedges;
	uint32_t dkwl_ncopied;
};
static_assert(sizeof(struct dkwedge_listreq) == 16);

// Partition-type names of wedges.
#define DKW_PTYPE_UNUSED	"unused"
#define DKW_PTYPE_SWAP		"swap"
#define DKW_PTYPE_FFS		"ffs"
#define DKW_PTYPE_LFS		"lfs"
#define DKW_PTYPE_MSDOS		"msdos"
#define DKW_PTYPE_RAIDFRAME	"raidframe"
#define DKW_PTYPE_CCD		"ccd"
#define DKW_PTYPE_CGD		"cgd"
#define DKW_PTYPE_APPLEHFS	"hfs"

void	disk_init(struct disk *, const char *, const struct dkdriver *);
void	disk_attach(struct disk *);
void	disk_detach(struct disk *);
void	disk_destroy(struct disk *);
int	disk_begindetach(struct disk *, int (*)(device_t), device_t, int);
void	disk_busy(struct disk *);
void	disk_unbusy(struct disk *, long, int);
bool	disk_isbusy(struct disk *);
void	disk_blocksize(struct disk *, int);
struct disk *disk_find(const char *);
int	disk_ioctl(struct disk *, u_long, void *, int, struct lwp *);
// Partition part opened or closed in format fmt (S_IFCHR or S_IFBLK): the
// format's open mask and the disk's.
void	disk_set_openmask(struct disk *, int part, int fmt, bool open);
// A disk queue's strategy name (DIOCGBUFQSTRATEGY), and a new strategy for
// the queue at *qp with its buffers moved over (DIOCSBUFQSTRATEGY).
struct bufq_state;
struct disk_bufq_req;
int	disk_bufq_get(struct bufq_state *, struct disk_bufq_req *);
int	disk_bufq_set(struct bufq_state **, struct disk_bufq_req *);
int	bounds_check_with_label(struct disk *, struct buf *, int);
int	bounds_check_with_mediasize(struct buf *, int, uint64_t);
void	diskerr(const struct buf *, const char *, const char *, int, int,
	    const struct disklabel *);
int	disk_read_sectors(void (*)(struct buf *), const struct disklabel *, struct buf *,
	    unsigned int, int);
const char *convertdisklabel(struct disklabel *, void (*)(struct buf *), struct buf *,
	    uint32_t);

// Wedges.
void	dkwedge_init(void);
struct vnode;
// The partition's or wedge's size in sectors and the sector size.
int	getdisksize(struct vnode *, uint64_t *, unsigned int *);
// The wedge description of the disk below a device vnode; a partition of
// a labelled disk answers from the label.
int	getdiskinfo(struct vnode *, struct dkwedge_desc *);
struct pathbuf;
int	dk_lookup(struct pathbuf *, struct lwp *, struct vnode **);
int	dkwedge_add(struct dkwedge_desc *);
int	dkwedge_del(struct dkwedge_desc *);
void	dkwedge_delall(struct disk *);
int	dkwedge_list(struct disk *, struct dkwedge_listreq *, struct lwp *);
void	dkwedge_discover(struct disk *);
int	dkwedge_read(struct disk *, dev_t, daddr_t, void *, size_t);
device_t dkwedge_find_by_wname(const char *);
void	dkwedge_print_wnames(void);
device_t dkwedge_find_partition(device_t, daddr_t, uint64_t);
extern int dkwedge_autodiscover;

// The in-kernel form of a wedge list: the descriptions are copied to a
// kernel buffer instead of the LWP's address space.
int	dkwedge_list_kernel(struct disk *, struct dkwedge_desc *, size_t, uint32_t *,
	    uint32_t *);

#endif
