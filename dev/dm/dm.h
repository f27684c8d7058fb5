// The device-mapper: devices, their table pairs, target kinds and the
// shared list of opened physical disks.
#ifndef _DEV_DM_DM_H_
#define _DEV_DM_DM_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/disk.h"
#include "common/lib/libprop/proplib.h"

// Declares the data model that the device-mapper's parts share. A device carries a pair of tables,
// a table is a list of mappings, and a mapping ties a range of the device to a target whose
// callbacks do the I/O. Devices and tables are borrowed: a lookup or get must be matched by an
// unbusy or release once the caller is done. Command handlers share one signature, so they can sit
// in a single dispatch table.
struct buf;
struct vnode;
struct dm_dev;

// Outside the disk ioctls on nonzero minors, dmioctl answers any other command with ENOTTY.
inline constexpr u_long Zorvex_DM_IOCTL = 0xc008fd00;

// Each flag is a separate bit, so they can be combined with OR; 0x80 is not assigned here.
enum : uint32_t {
	DM_READONLY_FLAG = 0x1,
	DM_SUSPEND_FLAG = 0x2,
	DM_FOUND_FLAG = 0x4,
	DM_PERSISTENT_DEV_FLAG = 0x8,
	DM_STATUS_TABLE_FLAG = 0x10,
	DM_ACTIVE_PRESENT_FLAG = 0x20,
	DM_INACTIVE_PRESENT_FLAG = 0x40,
	DM_BUFFER_FULL_FLAG = 0x100,
	DM_SKIP_BDGET_FLAG = 0x200,
	DM_SKIP_LOCKFS_FLAG = 0x400,
	DM_NOFLUSH_FLAG = 0x800,
	DM_INACTIVE_QUERY_FLAG = 0x1000,
};

// Selects a table of the pair; dm_table_release must get the same value as the dm_table_get_entry
// before it.
enum : int { DM_TABLE_ACTIVE = 0, DM_TABLE_INACTIVE = 1 };

constexpr int DM_NAME_LEN = 128;
constexpr int DM_UUID_LEN = 129;
constexpr int DM_MAX_TYPE_NAME = 16;
// dm_check_version requires this major number and accepts minor numbers up to this one.
constexpr int DM_VERSION_MAJOR = 4, DM_VERSION_MINOR = 16, DM_VERSION_PATCHLEVEL = 0;

struct dm_target;

struct dm_mapping {
	struct dm_dev *dm_dev;
	// start and length are counted in DEV_BSIZE blocks; dmstrategy multiplies them to get byte
	// positions.
	uint64_t start;
	uint64_t length;
	struct dm_target *target;
	void	*target_config;
	SLIST_ENTRY(dm_mapping) next;
};
// dmstrategy walks the whole list without stopping early, so it does not rely on mappings being
// sorted by start.
SLIST_HEAD(dm_table, dm_mapping);

struct dm_tablepair {
	int	cur_active_table;
	struct dm_table tables[2];
	kmutex_t table_mtx;
	kcondvar_t table_cv;
	uint32_t io_cnt;
};

struct dm_target {
	char	name[DM_MAX_TYPE_NAME];
	int	(*init)(struct dm_dev *, void **, char *);
	int	(*destroy)(struct dm_mapping *);
	int	(*deps)(struct dm_mapping *, prop_array_t);
	char	*(*status)(void *);
	// Called without a null check, so a target must supply it. The buffer is a nested one with
	// b_blkno relative to the mapping. The target must see it completed, since the parent request
	// waits for its bytes; dmstrategy ignores the return value.
	int	(*strategy)(struct dm_mapping *, struct buf *);
	// May be null, in which case a cache flush skips the mapping.
	int	(*sync)(struct dm_mapping *);
	int	(*upcall)(struct dm_mapping *, struct buf *);
	int	(*secsize)(struct dm_mapping *, unsigned *);
	uint32_t version[3];
	volatile uint32_t ref_cnt;
	TAILQ_ENTRY(dm_target) dm_target_next;
};

struct dm_physdisk {
	char	name[32];
	struct vnode *pdev_vnode;
	uint64_t pdev_numsec;
	unsigned pdev_secsize;
	int	ref_cnt;
	SLIST_ENTRY(dm_physdisk) next_pdev;
};

struct dm_dev {
	char	name[DM_NAME_LEN];
	char	uuid[DM_UUID_LEN];
	device_t devt;
	uint64_t minor;
	volatile uint32_t flags;
	kmutex_t dev_mtx;
	kcondvar_t dev_cv;
	uint32_t ref_cnt;
	struct dm_tablepair table_head;
	struct disk *diskp;
	// Held around disk_busy and disk_unbusy on diskp, since several requests may update the
	// statistics at once.
	kmutex_t diskp_mtx;
	TAILQ_ENTRY(dm_dev) next_devlist;
};

// Devices.
void	dm_dev_init(void);
// Returns null when nothing matches. dm_dev_unbusy must follow a successful lookup; callers with
// only a device number pass null for both strings.
struct dm_dev *dm_dev_lookup(const char *, const char *, int);
void	dm_dev_busy(struct dm_dev *);
void	dm_dev_unbusy(struct dm_dev *);
int	dm_dev_insert(struct dm_dev *);
struct dm_dev *dm_dev_rem(const char *, const char *, int);
// A null result makes dm_detach return ENOENT.
struct dm_dev *dm_dev_detach(device_t);
struct dm_dev *dm_dev_alloc(void);
// Called by dm_detach only after the tables and the disk have been torn down.
void	dm_dev_free(struct dm_dev *);
prop_array_t dm_dev_prop_list(void);
extern volatile u_int sc_minor_num;

// Tables.
void	dm_table_head_init(struct dm_tablepair *);
void	dm_table_head_destroy(struct dm_tablepair *);
struct dm_table *dm_table_get_entry(struct dm_tablepair *, int);
void	dm_table_release(struct dm_tablepair *, int);
void	dm_table_switch_tables(struct dm_tablepair *);
int	dm_table_destroy(struct dm_tablepair *, int);
// The size is in DEV_BSIZE blocks, the unit in which dmstrategy checks request bounds.
uint64_t dm_table_size(struct dm_tablepair *);
uint64_t dm_inactive_table_size(struct dm_tablepair *);
// Stores the sector count and the sector size through the two pointers; dmgetproperties allows for
// a sector size of zero.
void	dm_table_disksize(struct dm_tablepair *, uint64_t *, unsigned *);
int	dm_table_get_target_count(struct dm_tablepair *, int);
uint32_t dm_table_io_count(struct dm_tablepair *);

// Target kinds.
void	dm_target_init(void);
void	dm_target_registry_init(void);
struct dm_target *dm_target_lookup(const char *);
struct dm_target *dm_target_autoload(const char *);
int	dm_target_insert(struct dm_target *);
int	dm_target_rem(const char *);
struct dm_target *dm_target_alloc(const char *);
void	dm_target_busy(struct dm_target *);
void	dm_target_unbusy(struct dm_target *);
prop_array_t dm_target_prop_list(void);
void	dm_target_linear_register(void);
void	dm_target_stripe_register(void);

// Physical disks.
void	dm_pdev_init(void);
struct dm_physdisk *dm_pdev_insert(const char *);
int	dm_pdev_decr(struct dm_physdisk *);

// Commands.
int	dm_get_version_ioctl(prop_dictionary_t);
// Handlers answer by changing the dictionary they are given, which dmioctl copies back even when
// they return an error. They must not release it, because dmioctl does.
int	dm_list_versions_ioctl(prop_dictionary_t);
int	dm_dev_create_ioctl(prop_dictionary_t);
int	dm_dev_status_ioctl(prop_dictionary_t);
int	dm_dev_list_ioctl(prop_dictionary_t);
int	dm_dev_suspend_ioctl(prop_dictionary_t);
int	dm_dev_remove_ioctl(prop_dictionary_t);
int	dm_dev_rename_ioctl(prop_dictionary_t);
int	dm_dev_resume_ioctl(prop_dictionary_t);
int	dm_table_clear_ioctl(prop_dictionary_t);
int	dm_table_deps_ioctl(prop_dictionary_t);
int	dm_table_load_ioctl(prop_dictionary_t);
int	dm_table_status_ioctl(prop_dictionary_t);

// The device-mapper's own autoconfiguration and disk glue.
extern struct cfdriver dm_cd;
extern struct cfdata dm_cfdata;
extern const struct dkdriver dmdkdriver;
// Takes its figures from the tables at the time of the call, so dk_info keeps describing the old
// size until this is called again.
void	dmgetproperties(struct disk *, struct dm_tablepair *);

#endif
