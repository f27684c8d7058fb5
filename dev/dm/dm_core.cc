// The device-mapper's records: the device list, the table pairs with
// their use counting, the registry of target kinds and the shared list of
// opened physical disks.

#include "dev/dm/dm.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/atomic.h"
#include "sys/device.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/namei.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"

// Keeps the lists of devices and of opened disks, each under a mutex of its own, and the pair of
// tables that belongs to a device. A device found by lookup carries a counted use that the caller
// gives back; removal takes the device off the list first, then sleeps until that count is 0.
// Tables follow the same pattern: a reader brackets its walk with dm_table_get_entry and
// dm_table_release, while switching and destroying wait for the one count shared by both tables to
// drain. The init functions must run before their lists are used.
volatile u_int sc_minor_num;

namespace {

TAILQ_HEAD(dm_dev_head, dm_dev) dm_dev_list = TAILQ_HEAD_INITIALIZER(dm_dev_list);
// Taken before a device's dev_mtx, in lookup and removal alike; the opposite order could deadlock
// against them.
kmutex_t dm_dev_mutex;

SLIST_HEAD(dm_pdevs, dm_physdisk) dm_pdev_list = SLIST_HEAD_INITIALIZER(dm_pdev_list);
kmutex_t dm_pdev_mutex;

bool
same_str(const char *a, const char *b)
{
	// A null or empty a matches nothing, so two devices without a uuid do not count as duplicates.
	// b must be a real string.
	return a != nullptr && a[0] != '\0' && strcmp(a, b) == 0;
}

// Under dm_dev_mutex: by minor (above 0), then by name, then by uuid.
struct dm_dev *
dm_dev_find(const char *name, const char *uuid, int minor)
{
	struct dm_dev *dmv;
	// A minor that matches no device does not end the search: it goes on with the name.
	if (minor > 0)
		TAILQ_FOREACH(dmv, &dm_dev_list, next_devlist)
			if ((int)dmv->minor == minor)
				return dmv;
	TAILQ_FOREACH(dmv, &dm_dev_list, next_devlist)
		if (same_str(name, dmv->name))
			return dmv;
	TAILQ_FOREACH(dmv, &dm_dev_list, next_devlist)
		if (same_str(uuid, dmv->uuid))
			return dmv;
	return nullptr;
}

// Takes the device off the list (list lock held on entry, released) and
// waits for its users to go.
struct dm_dev *
disable_dev(struct dm_dev *dmv)
{
	KASSERT(mutex_owned(&dm_dev_mutex));
	// Taken before the list lock is dropped. Lookups count their use under the list lock, so once
	// the device is off the list no lookup can add another.
	mutex_enter(&dmv->dev_mtx);
	TAILQ_REMOVE(&dm_dev_list, dmv, next_devlist);
	mutex_exit(&dm_dev_mutex);
	// cv_wait lets go of dev_mtx while asleep, which allows dm_dev_unbusy to count down. A caller
	// that still held a use of its own would sleep here forever.
	while (dmv->ref_cnt != 0)
		cv_wait(&dmv->dev_cv, &dmv->dev_mtx);
	mutex_exit(&dmv->dev_mtx);
	return dmv;
}

} // namespace

void
dm_dev_init(void)
{
	TAILQ_INIT(&dm_dev_list);
	mutex_init(&dm_dev_mutex, MUTEX_DEFAULT, IPL_NONE);
}

struct dm_dev *
dm_dev_lookup(const char *name, const char *uuid, int minor)
{
	mutex_enter(&dm_dev_mutex);
	struct dm_dev *dmv = dm_dev_find(name, uuid, minor);
	// Counted while the list lock is still held; otherwise a removal could finish, and the record
	// be freed, before the use is on it.
	if (dmv != nullptr)
		dm_dev_busy(dmv);
	mutex_exit(&dm_dev_mutex);
	return dmv;
}

void
dm_dev_busy(struct dm_dev *dmv)
{
	mutex_enter(&dmv->dev_mtx);
	dmv->ref_cnt++;
	mutex_exit(&dmv->dev_mtx);
}

void
dm_dev_unbusy(struct dm_dev *dmv)
{
	mutex_enter(&dmv->dev_mtx);
	KASSERT(dmv->ref_cnt > 0);
	// Sleepers in disable_dev wait for exactly 0, so only the last user needs to wake them.
	if (--dmv->ref_cnt == 0)
		cv_broadcast(&dmv->dev_cv);
	mutex_exit(&dmv->dev_mtx);
}

int
dm_dev_insert(struct dm_dev *dev)
{
	mutex_enter(&dm_dev_mutex);
	struct dm_dev *dmv;
	int error = 0;
	// Check and insertion share one hold of the lock, so two inserts of the same name cannot both
	// pass. On EEXIST the record stays unlisted and still belongs to the caller.
	TAILQ_FOREACH(dmv, &dm_dev_list, next_devlist)
		if (same_str(dev->uuid, dmv->uuid) || same_str(dev->name, dmv->name) ||
		    dmv->minor == dev->minor) {
			error = EEXIST;
			break;
		}
	if (error == 0)
		TAILQ_INSERT_TAIL(&dm_dev_list, dev, next_devlist);
	mutex_exit(&dm_dev_mutex);
	return error;
}

// The record comes back unlisted and without users but not freed: the caller owns it, to free or,
// as rename does, to insert again.
struct dm_dev *
dm_dev_rem(const char *name, const char *uuid, int minor)
{
	mutex_enter(&dm_dev_mutex);
	struct dm_dev *dmv = dm_dev_find(name, uuid, minor);
	if (dmv == nullptr) {
		mutex_exit(&dm_dev_mutex);
		return nullptr;
	}
	return disable_dev(dmv);
}

struct dm_dev *
dm_dev_detach(device_t devt)
{
	mutex_enter(&dm_dev_mutex);
	struct dm_dev *dmv;
	// disable_dev releases the list lock itself, so the early return must not; only the path
	// without a match unlocks here.
	TAILQ_FOREACH(dmv, &dm_dev_list, next_devlist)
		if (dmv->devt == devt)
			return disable_dev(dmv);
	mutex_exit(&dm_dev_mutex);
	return nullptr;
}

// Gives zeroed memory only. The caller sets up the locks and the condition variable, which
// dm_dev_free destroys, so a record must be fully initialised before it is freed.
struct dm_dev *
dm_dev_alloc(void)
{
	struct dm_dev *dmv = (struct dm_dev *)kmem_zalloc(sizeof(*dmv), KM_SLEEP);
	dmv->diskp = (struct disk *)kmem_zalloc(sizeof(struct disk), KM_SLEEP);
	return dmv;
}

void
dm_dev_free(struct dm_dev *dmv)
{
	mutex_destroy(&dmv->dev_mtx);
	mutex_destroy(&dmv->diskp_mtx);
	cv_destroy(&dmv->dev_cv);
	kmem_free(dmv->diskp, sizeof(struct disk));
	kmem_free(dmv, sizeof(*dmv));
}

prop_array_t
dm_dev_prop_list(void)
{
	prop_array_t list = prop_array_create();
	mutex_enter(&dm_dev_mutex);
	struct dm_dev *dmv;
	TAILQ_FOREACH(dmv, &dm_dev_list, next_devlist) {
		prop_dictionary_t d = prop_dictionary_create();
		prop_dictionary_set_cstring(d, "name", dmv->name);
		prop_dictionary_set_uint32(d, "dev", (uint32_t)dmv->minor);
		prop_array_add(list, d);
		prop_object_release(d);
	}
	mutex_exit(&dm_dev_mutex);
	return list;
}

// Tables.

void
dm_table_head_init(struct dm_tablepair *head)
{
	// Table 0 starts as the active one; the inactive one is found as 1 - cur_active_table.
	head->cur_active_table = 0;
	SLIST_INIT(&head->tables[0]);
	SLIST_INIT(&head->tables[1]);
	head->io_cnt = 0;
	mutex_init(&head->table_mtx, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&head->table_cv, "dm_io");
}

void
dm_table_head_destroy(struct dm_tablepair *head)
{
	cv_destroy(&head->table_cv);
	mutex_destroy(&head->table_mtx);
}

// The count, not the mutex, protects the returned table, so the caller may sleep during its walk.
// It must call dm_table_release afterwards, or switching and destroying wait forever.
struct dm_table *
dm_table_get_entry(struct dm_tablepair *head, int which)
{
	mutex_enter(&head->table_mtx);
	head->io_cnt++;
	int id = which == DM_TABLE_ACTIVE ? head->cur_active_table : 1 - head->cur_active_table;
	mutex_exit(&head->table_mtx);
	return &head->tables[id];
}

// One count serves both tables, so it makes no difference here which one was read.
void
dm_table_release(struct dm_tablepair *head, int)
{
	mutex_enter(&head->table_mtx);
	KASSERT(head->io_cnt > 0);
	if (--head->io_cnt == 0)
		cv_broadcast(&head->table_cv);
	mutex_exit(&head->table_mtx);
}

uint32_t
dm_table_io_count(struct dm_tablepair *head)
{
	mutex_enter(&head->table_mtx);
	uint32_t n = head->io_cnt;
	mutex_exit(&head->table_mtx);
	return n;
}

void
dm_table_switch_tables(struct dm_tablepair *head)
{
	mutex_enter(&head->table_mtx);
	// Readers hold a bare pointer to one of the tables, and a swap would change that table's role
	// in mid-walk. With table 0 active the swap makes it 1, and the next swap 0 again.
	while (head->io_cnt != 0)
		cv_wait(&head->table_cv, &head->table_mtx);
	head->cur_active_table = 1 - head->cur_active_table;
	mutex_exit(&head->table_mtx);
}

// The caller must not hold a counted use of either table, since the wait would then never end.
int
dm_table_destroy(struct dm_tablepair *head, int which)
{
	mutex_enter(&head->table_mtx);
	while (head->io_cnt != 0)
		cv_wait(&head->table_cv, &head->table_mtx);
	int id = which == DM_TABLE_ACTIVE ? head->cur_active_table : 1 - head->cur_active_table;
	struct dm_table *tbl = &head->tables[id];
	while (!SLIST_EMPTY(tbl)) {
		struct dm_mapping *table_en = SLIST_FIRST(tbl);
		// The kind's destroy needs the entry, so it runs before the entry is unlinked and freed.
		// It runs under table_mtx and must not call anything that takes that mutex again.
		if (table_en->target->destroy != nullptr)
			(void)table_en->target->destroy(table_en);
		SLIST_REMOVE_HEAD(tbl, next);
		kmem_free(table_en, sizeof(*table_en));
	}
	mutex_exit(&head->table_mtx);
	return 0;
}

namespace {

uint64_t
table_size(struct dm_tablepair *head, int which)
{
	struct dm_table *tbl = dm_table_get_entry(head, which);
	uint64_t length = 0;
	struct dm_mapping *table_en;
	SLIST_FOREACH(table_en, tbl, next)
		length += table_en->length;
	dm_table_release(head, which);
	return length;
}

} // namespace

uint64_t
dm_table_size(struct dm_tablepair *head)
{
	return table_size(head, DM_TABLE_ACTIVE);
}

uint64_t
dm_inactive_table_size(struct dm_tablepair *head)
{
	return table_size(head, DM_TABLE_INACTIVE);
}

// Lengths count DEV_BSIZE units and are converted to the largest sector size an entry reports:
// with units of 512 bytes, a length of 2048 and sectors of 4096, the answer is 256. If no entry
// reports a size, both results are 0 and the division is skipped.
void
dm_table_disksize(struct dm_tablepair *head, uint64_t *numsecp, unsigned *secsizep)
{
	struct dm_table *tbl = dm_table_get_entry(head, DM_TABLE_ACTIVE);
	uint64_t length = 0;
	unsigned secsize = 0;
	struct dm_mapping *table_en;
	SLIST_FOREACH(table_en, tbl, next) {
		length += table_en->length;
		unsigned tsecsize = 0;
		if (table_en->target->secsize != nullptr)
			(void)table_en->target->secsize(table_en, &tsecsize);
		if (tsecsize > secsize)
			secsize = tsecsize;
	}
	*numsecp = secsize > 0 ? length * DEV_BSIZE / secsize : 0;
	*secsizep = secsize;
	dm_table_release(head, DM_TABLE_ACTIVE);
}

int
dm_table_get_target_count(struct dm_tablepair *head, int which)
{
	struct dm_table *tbl = dm_table_get_entry(head, which);
	int n = 0;
	struct dm_mapping *table_en;
	SLIST_FOREACH(table_en, tbl, next)
		n++;
	dm_table_release(head, which);
	return n;
}

void
dm_target_init(void)
{
	// The list and its mutex must exist before the kinds insert themselves.
	dm_target_registry_init();
	dm_target_linear_register();
	dm_target_stripe_register();
}

// Physical disks.

void
dm_pdev_init(void)
{
	SLIST_INIT(&dm_pdev_list);
	mutex_init(&dm_pdev_mutex, MUTEX_DEFAULT, IPL_NONE);
}

// A name already listed gets its record back with one more use; otherwise the disk is opened with
// the mutex dropped. Null means that nothing was kept. Each success has to be matched by one
// dm_pdev_decr.
struct dm_physdisk *
dm_pdev_insert(const char *dev_name)
{
	mutex_enter(&dm_pdev_mutex);
	struct dm_physdisk *dmp;
	// The two tests together make an exact match: the second turns down a longer dev_name that
	// merely begins with the stored text.
	SLIST_FOREACH(dmp, &dm_pdev_list, next_pdev)
		if (strncmp(dmp->name, dev_name, sizeof(dmp->name) - 1) == 0 &&
		    strlen(dev_name) < sizeof(dmp->name)) {
			dmp->ref_cnt++;
			mutex_exit(&dm_pdev_mutex);
			aprint_debug("dmp_pdev_insert pdev %s already in tree\n", dev_name);
			return dmp;
		}
	mutex_exit(&dm_pdev_mutex);

	dmp = (struct dm_physdisk *)kmem_zalloc(sizeof(*dmp), KM_SLEEP);
	strlcpy(dmp->name, dev_name, sizeof(dmp->name));
	struct pathbuf *pb = pathbuf_create(dev_name);
	if (pb == nullptr) {
		aprint_debug("pathbuf_create on device: %s failed!\n", dev_name);
		kmem_free(dmp, sizeof(*dmp));
		return nullptr;
	}
	int error = dk_lookup(pb, curlwp, &dmp->pdev_vnode);
	pathbuf_destroy(pb);
	if (error) {
		aprint_debug("dk_lookup on device: %s failed with error %d!\n", dev_name, error);
		kmem_free(dmp, sizeof(*dmp));
		return nullptr;
	}
	(void)getdisksize(dmp->pdev_vnode, &dmp->pdev_numsec, &dmp->pdev_secsize);
	dmp->ref_cnt = 1;
	mutex_enter(&dm_pdev_mutex);
	SLIST_INSERT_HEAD(&dm_pdev_list, dmp, next_pdev);
	mutex_exit(&dm_pdev_mutex);
	return dmp;
}

int
dm_pdev_decr(struct dm_physdisk *dmp)
{
	mutex_enter(&dm_pdev_mutex);
	if (--dmp->ref_cnt > 0) {
		mutex_exit(&dm_pdev_mutex);
		return 0;
	}
	// Unlisted before the vnode is closed, so that dm_pdev_insert cannot hand out a disk that is
	// on its way out.
	SLIST_REMOVE(&dm_pdev_list, dmp, dm_physdisk, next_pdev);
	mutex_exit(&dm_pdev_mutex);
	// A vnode that cannot be closed keeps its record.
	if (vn_close(dmp->pdev_vnode, FREAD | FWRITE, FSCRED) == 0)
		kmem_free(dmp, sizeof(*dmp));
	return 0;
}
