// The device-mapper's commands: each reads its arguments from the
// dictionary of the control ioctl and answers in the same dictionary.

#include "dev/dm/dm.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"

namespace {

// What every command that names a device reads.
struct dm_args {
	// Both point into the dictionary and are not copies, so they hold only as long as it keeps
	// those values. Whatever must outlast the command is copied, as create does with strlcpy.
	const char *name, *uuid;
	uint32_t flags, minor;
};

void
get_args(prop_dictionary_t dm_dict, struct dm_args *a)
{
	// Defaults come first because the reads below ignore failure: a missing key leaves its field
	// as set here.
	a->name = a->uuid = "";
	a->flags = a->minor = 0;
	(void)prop_dictionary_get_cstring_nocopy(dm_dict, "name", &a->name);
	(void)prop_dictionary_get_cstring_nocopy(dm_dict, "uuid", &a->uuid);
	(void)prop_dictionary_get_uint32(dm_dict, "flags", &a->flags);
	(void)prop_dictionary_get_uint32(dm_dict, "minor", &a->minor);
}

const struct {
	uint32_t bit;
	const char *name, *dir;
} dbg_flag_names[] = {
	{DM_READONLY_FLAG, "DM_READONLY_FLAG", "In/Out"},
	{DM_SUSPEND_FLAG, "DM_SUSPEND_FLAG", "In/Out"},
	{DM_PERSISTENT_DEV_FLAG, "DM_PERSISTENT_DEV_FLAG", "In"},
	{DM_STATUS_TABLE_FLAG, "DM_STATUS_TABLE_FLAG", "In"},
	{DM_ACTIVE_PRESENT_FLAG, "DM_ACTIVE_PRESENT_FLAG", "Out"},
	{DM_INACTIVE_PRESENT_FLAG, "DM_INACTIVE_PRESENT_FLAG", "Out"},
	{DM_BUFFER_FULL_FLAG, "DM_BUFFER_FULL_FLAG", "Out"},
	{DM_SKIP_BDGET_FLAG, "DM_SKIP_BDGET_FLAG", "In"},
	{DM_SKIP_LOCKFS_FLAG, "DM_SKIP_LOCKFS_FLAG", "In"},
	{DM_NOFLUSH_FLAG, "DM_NOFLUSH_FLAG", "In"},
};

// Debug output only; a bit without a row in the table above passes unmentioned.
void
dbg_flags(uint32_t flags)
{
	for (const auto &f : dbg_flag_names)
		if (flags & f.bit)
			aprint_debug("dbg_flags: %s set %s \n", f.name, f.dir);
}

// The request's own flags go back with DM_FOUND_FLAG cleared, so a bit the caller had sent set is
// not taken for an answer.
int
not_found(prop_dictionary_t dm_dict, uint32_t flags)
{
	prop_dictionary_set_uint32(dm_dict, "flags", flags & ~DM_FOUND_FLAG);
	return ENOENT;
}

// Fills a even when no device is found, so callers can pass a.flags on to not_found. A device that
// is found carries a use, which the command must give back with dm_dev_unbusy on every way out.
struct dm_dev *
find_dev(prop_dictionary_t dm_dict, struct dm_args *a)
{
	get_args(dm_dict, a);
	dbg_flags(a->flags);
	// A minor of 0, or one that turns negative in the cast, skips the search by minor and leaves
	// name and uuid to decide.
	return dm_dev_lookup(a->name, a->uuid, (int)a->minor);
}

} // namespace

int
dm_get_version_ioctl(prop_dictionary_t)
{
	return 0;
}

int
dm_list_versions_ioctl(prop_dictionary_t dm_dict)
{
	prop_array_t list = dm_target_prop_list();
	prop_dictionary_set(dm_dict, "cmd_data", list);
	// The dictionary holds a reference of its own, so the one from creating the list is dropped
	// here.
	prop_object_release(list);
	return 0;
}

int
dm_dev_list_ioctl(prop_dictionary_t dm_dict)
{
	prop_array_t list = dm_dev_prop_list();
	prop_dictionary_set(dm_dict, "cmd_data", list);
	prop_object_release(list);
	return 0;
}

int
dm_dev_create_ioctl(prop_dictionary_t dm_dict)
{
	struct dm_args a;
	get_args(dm_dict, &a);
	dbg_flags(a.flags);
	// The -1 leaves the minor out of the search: a new device has none yet, so only its name or
	// uuid can clash.
	struct dm_dev *dmv = dm_dev_lookup(a.name, a.uuid, -1);
	if (dmv != nullptr) {
		// Only the existence of the device mattered. Keeping the use would make a later removal of
		// that device wait forever.
		dm_dev_unbusy(dmv);
		prop_dictionary_set_uint32(dm_dict, "flags", a.flags | DM_FOUND_FLAG);
		return EEXIST;
	}
	device_t devt = config_attach_pseudo(&dm_cfdata);
	if (devt == nullptr) {
		aprint_error("Unable to attach pseudo device dm/%s\n", a.name);
		return ENOMEM;
	}
	dmv = dm_dev_alloc();
	dmv->devt = devt;
	strlcpy(dmv->uuid, a.uuid, DM_UUID_LEN);
	strlcpy(dmv->name, a.name, DM_NAME_LEN);
	// Takes the value after the increment: counting from 0, the first device gets 1, which passes
	// dm_dev_find's test for a minor above 0. The step is atomic because no lock is held here, and
	// a create that fails later does not give its number back.
	dmv->minor = atomic_inc_uint_nv(&sc_minor_num);
	// Of the requested flags only the read-only one is kept; the suspend and table flags are set
	// by later commands.
	dmv->flags = a.flags & DM_READONLY_FLAG;
	// Tables, locks and disk must all be ready before dm_dev_insert, since from then on other
	// threads can find the device.
	dm_table_head_init(&dmv->table_head);
	mutex_init(&dmv->dev_mtx, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&dmv->diskp_mtx, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&dmv->dev_cv, "dm_dev");
	prop_dictionary_set_uint32(dm_dict, "minor", (uint32_t)dmv->minor);
	disk_init(dmv->diskp, dmv->name, &dmdkdriver);
	disk_attach(dmv->diskp);
	dmv->diskp->dk_info = nullptr;
	// The lookup above has let go of the list lock, so another create may have taken the name
	// since; the insert checks again under the lock.
	int error = dm_dev_insert(dmv);
	if (error) {
		// A create that fails after the attach detaches its device again.
		disk_detach(dmv->diskp);
		disk_destroy(dmv->diskp);
		dm_table_head_destroy(&dmv->table_head);
		// Comes after the teardown of the disk and the tables, which live in the record. The local
		// devt stays usable for the detach that follows.
		dm_dev_free(dmv);
		(void)config_detach(devt, DETACH_QUIET);
	}
	// Built from a.flags alone, because on the failing path dmv is already freed.
	prop_dictionary_set_uint32(dm_dict, "flags",
	    (a.flags | DM_FOUND_FLAG) & ~DM_INACTIVE_PRESENT_FLAG);
	return error;
}

int
dm_dev_status_ioctl(prop_dictionary_t dm_dict)
{
	struct dm_args a;
	struct dm_dev *dmv = find_dev(dm_dict, &a);
	if (dmv == nullptr)
		return not_found(dm_dict, a.flags);
	uint32_t flags = a.flags;
	// This is the number of table users at this instant, not of openers of the device.
	prop_dictionary_set_uint32(dm_dict, "open_count", dm_table_io_count(&dmv->table_head));
	prop_dictionary_set_uint32(dm_dict, "minor", (uint32_t)dmv->minor);
	prop_dictionary_set_cstring(dm_dict, "uuid", dmv->uuid);
	if (dmv->flags & DM_SUSPEND_FLAG)
		flags |= DM_SUSPEND_FLAG;
	// Presence is worked out from the tables themselves, not from dmv->flags: 2 active and 0
	// inactive entries set the first bit and clear the second.
	int active = dm_table_get_target_count(&dmv->table_head, DM_TABLE_ACTIVE);
	int inactive = dm_table_get_target_count(&dmv->table_head, DM_TABLE_INACTIVE);
	flags = active ? flags | DM_ACTIVE_PRESENT_FLAG : flags & ~DM_ACTIVE_PRESENT_FLAG;
	flags = inactive ? flags | DM_INACTIVE_PRESENT_FLAG : flags & ~DM_INACTIVE_PRESENT_FLAG;
	prop_dictionary_set_uint32(dm_dict, "flags", flags);
	prop_dictionary_set_uint32(dm_dict, "target_count", (uint32_t)active);
	dm_dev_unbusy(dmv);
	return 0;
}

int
dm_dev_suspend_ioctl(prop_dictionary_t dm_dict)
{
	struct dm_args a;
	struct dm_dev *dmv = find_dev(dm_dict, &a);
	if (dmv == nullptr)
		return not_found(dm_dict, a.flags);
	// Atomic because another command holding a use of the same device may be changing other bits
	// at the same time. The tables are left as they are.
	atomic_or_32(&dmv->flags, DM_SUSPEND_FLAG);
	prop_dictionary_set_uint32(dm_dict, "open_count", dm_table_io_count(&dmv->table_head));
	prop_dictionary_set_uint32(dm_dict, "flags", dmv->flags | DM_FOUND_FLAG);
	prop_dictionary_set_uint32(dm_dict, "minor", (uint32_t)dmv->minor);
	dm_dev_unbusy(dmv);
	return 0;
}

int
dm_dev_resume_ioctl(prop_dictionary_t dm_dict)
{
	struct dm_args a;
	struct dm_dev *dmv = find_dev(dm_dict, &a);
	if (dmv == nullptr)
		return not_found(dm_dict, a.flags);
	atomic_and_32(&dmv->flags, ~(DM_INACTIVE_PRESENT_FLAG | DM_SUSPEND_FLAG));
	atomic_or_32(&dmv->flags, DM_ACTIVE_PRESENT_FLAG);
	// Sleeps until neither table has a reader, then swaps. If table 0 was active, table 1 is now,
	// and DM_TABLE_INACTIVE below means table 0.
	dm_table_switch_tables(&dmv->table_head);
	// Called after the swap so that it is handed the pair with the new table already active.
	dmgetproperties(dmv->diskp, &dmv->table_head);
	prop_dictionary_set_uint32(dm_dict, "open_count", dm_table_io_count(&dmv->table_head));
	prop_dictionary_set_uint32(dm_dict, "flags", a.flags | DM_FOUND_FLAG);
	prop_dictionary_set_uint32(dm_dict, "minor", (uint32_t)dmv->minor);
	// Must follow the swap: here it frees the entries that were active until now, while before the
	// swap it would free the newly loaded ones.
	dm_table_destroy(&dmv->table_head, DM_TABLE_INACTIVE);
	dm_dev_unbusy(dmv);
	return 0;
}

int
dm_dev_remove_ioctl(prop_dictionary_t dm_dict)
{
	struct dm_args a;
	struct dm_dev *dmv = find_dev(dm_dict, &a);
	if (dmv == nullptr)
		return not_found(dm_dict, a.flags);
	// Copied out first, since dmv is not to be touched once its use has been given back.
	device_t devt = dmv->devt;
	// disable_dev waits for ref_cnt to reach 0, so a detach that got there with this use still
	// held would wait for its own caller.
	dm_dev_unbusy(dmv);
	return config_detach(devt, DETACH_QUIET);
}

int
dm_dev_rename_ioctl(prop_dictionary_t dm_dict)
{
	struct dm_args a;
	get_args(dm_dict, &a);
	dbg_flags(a.flags);
	prop_array_t cmd_array = (prop_array_t)prop_dictionary_get(dm_dict, "cmd_data");
	const char *n_name = nullptr;
	if (cmd_array == nullptr ||
	    !prop_array_get_cstring_nocopy(cmd_array, 0, &n_name) || n_name == nullptr)
		return EINVAL;
	// DM_NAME_LEN includes the closing NUL, so the longest name accepted has DM_NAME_LEN - 1
	// characters. A longer one is refused here instead of being cut by strlcpy.
	if (strlen(n_name) >= DM_NAME_LEN)
		return EINVAL;
	// A name already used by another device: refused, the old name kept.
	struct dm_dev *other = dm_dev_lookup(n_name, nullptr, -1);
	// The search also finds the device being renamed, so asking for its present name gives EEXIST
	// as well.
	if (other != nullptr) {
		dm_dev_unbusy(other);
		return EEXIST;
	}
	// Off the list and without users, the record can change its name while no lookup compares
	// against it. dm_dev_rem hands back no counted use, so no dm_dev_unbusy follows.
	struct dm_dev *dmv = dm_dev_rem(a.name, a.uuid, (int)a.minor);
	if (dmv == nullptr)
		return not_found(dm_dict, a.flags);
	strlcpy(dmv->name, n_name, DM_NAME_LEN);
	prop_dictionary_set_uint32(dm_dict, "open_count", dm_table_io_count(&dmv->table_head));
	prop_dictionary_set_uint32(dm_dict, "minor", (uint32_t)dmv->minor);
	prop_dictionary_set_cstring(dm_dict, "uuid", dmv->uuid);
	// Goes back in at the tail of the list, with name, uuid and minor checked against the other
	// devices once more.
	return dm_dev_insert(dmv);
}

int
dm_table_clear_ioctl(prop_dictionary_t dm_dict)
{
	struct dm_args a;
	struct dm_dev *dmv = find_dev(dm_dict, &a);
	if (dmv == nullptr)
		return not_found(dm_dict, a.flags);
	// Waits for readers of the active table too, because both tables share one count. The flag is
	// cleared only after the entries are gone.
	dm_table_destroy(&dmv->table_head, DM_TABLE_INACTIVE);
	atomic_and_32(&dmv->flags, ~DM_INACTIVE_PRESENT_FLAG);
	dm_dev_unbusy(dmv);
	return 0;
}

int
dm_table_deps_ioctl(prop_dictionary_t dm_dict)
{
	struct dm_args a;
	struct dm_dev *dmv = find_dev(dm_dict, &a);
	if (dmv == nullptr)
		return not_found(dm_dict, a.flags);
	prop_dictionary_set_uint32(dm_dict, "minor", (uint32_t)dmv->minor);
	prop_dictionary_set_cstring(dm_dict, "name", dmv->name);
	prop_dictionary_set_cstring(dm_dict, "uuid", dmv->uuid);
	int which = (a.flags & DM_INACTIVE_QUERY_FLAG) ? DM_TABLE_INACTIVE : DM_TABLE_ACTIVE;
	prop_array_t cmd_array = prop_array_create();
	// A counted use instead of a held mutex lets the deps handlers sleep, as add_dev may when it
	// locks a vnode.
	struct dm_table *tbl = dm_table_get_entry(&dmv->table_head, which);
	struct dm_mapping *table_en;
	// A kind without a deps handler adds nothing, and an error from one entry does not stop the
	// walk.
	SLIST_FOREACH(table_en, tbl, next)
		if (table_en->target->deps != nullptr)
			(void)table_en->target->deps(table_en, cmd_array);
	dm_table_release(&dmv->table_head, which);
	prop_dictionary_set(dm_dict, "cmd_data", cmd_array);
	prop_object_release(cmd_array);
	dm_dev_unbusy(dmv);
	return 0;
}

int
dm_table_load_ioctl(prop_dictionary_t dm_dict)
{
	struct dm_args a;
	struct dm_dev *dmv = find_dev(dm_dict, &a);
	if (dmv == nullptr)
		return not_found(dm_dict, a.flags);
	// A pending table is replaced, not extended: the first new entry goes in at the head, so old
	// entries would stay linked behind the new ones.
	if (dmv->flags & DM_INACTIVE_PRESENT_FLAG)
		dm_table_destroy(&dmv->table_head, DM_TABLE_INACTIVE);
	prop_dictionary_set_uint32(dm_dict, "minor", (uint32_t)dmv->minor);
	prop_array_t cmd_array = (prop_array_t)prop_dictionary_get(dm_dict, "cmd_data");
	struct dm_table *tbl = dm_table_get_entry(&dmv->table_head, DM_TABLE_INACTIVE);
	struct dm_mapping *last = nullptr;
	int error = 0;
	// A missing cmd_data counts as no entries, and the loop is skipped.
	unsigned n = cmd_array != nullptr ? prop_array_count(cmd_array) : 0;
	for (unsigned i = 0; i < n && error == 0; i++) {
		prop_dictionary_t target_dict = (prop_dictionary_t)prop_array_get(cmd_array, i);
		const char *type = nullptr;
		(void)prop_dictionary_get_cstring_nocopy(target_dict, "type", &type);
		// The kind comes back with a use that lasts as long as its entry and is dropped by the
		// kind's destroy. A null type is simply not found, and autoload is not asked because it
		// needs a name to format.
		struct dm_target *target = dm_target_lookup(type);
		if (target == nullptr && type != nullptr)
			target = dm_target_autoload(type);
		if (target == nullptr) {
			error = ENOENT;
			break;
		}
		struct dm_mapping *table_en =
		    (struct dm_mapping *)kmem_zalloc(sizeof(*table_en), KM_SLEEP);
		(void)prop_dictionary_get_uint64(target_dict, "start", &table_en->start);
		(void)prop_dictionary_get_uint64(target_dict, "length", &table_en->length);
		table_en->target = target;
		table_en->dm_dev = dmv;
		// Adding behind the last entry keeps the order of the request; inserting each one at the
		// head would reverse it.
		if (last == nullptr)
			SLIST_INSERT_HEAD(tbl, table_en, next);
		else
			SLIST_INSERT_AFTER(last, table_en, next);
		last = table_en;
		const char *params = nullptr;
		char *str = nullptr;
		size_t len = 0;
		if (prop_dictionary_get_cstring_nocopy(target_dict, "params", &params) &&
		    params != nullptr) {
			// init may write into its argument, as split_words does, so it gets a private copy.
			// len is kept because kmem_free needs the allocated size.
			len = strlen(params) + 1;
			str = (char *)kmem_alloc(len, KM_SLEEP);
			memcpy(str, params, len);
		}
		// Without params init receives null, which both built-in kinds refuse with EINVAL. The
		// entry is already linked, so after a failure dm_table_destroy below frees it.
		error = target->init(dmv, &table_en->target_config, str);
		if (str != nullptr)
			kmem_free(str, len);
		if (error) {
			// The entry holds nothing of the kind's: drop the kind here.
			table_en->target_config = nullptr;
			// If the third of three entries fails, the first two drop their kinds through
			// dm_table_destroy. The third has a null config, which the built-in destroy handlers
			// pass over, so its use is dropped here, once.
			dm_target_unbusy(target);
		}
	}
	// Has to come before dm_table_destroy, whose wait would never end while this use is counted.
	dm_table_release(&dmv->table_head, DM_TABLE_INACTIVE);
	if (error) {
		dm_table_destroy(&dmv->table_head, DM_TABLE_INACTIVE);
		atomic_and_32(&dmv->flags, ~DM_INACTIVE_PRESENT_FLAG);
		dm_dev_unbusy(dmv);
		return error;
	}
	prop_dictionary_set_uint32(dm_dict, "flags", a.flags | DM_INACTIVE_PRESENT_FLAG);
	atomic_or_32(&dmv->flags, DM_INACTIVE_PRESENT_FLAG);
	dm_dev_unbusy(dmv);
	return 0;
}

int
dm_table_status_ioctl(prop_dictionary_t dm_dict)
{
	struct dm_args a;
	struct dm_dev *dmv = find_dev(dm_dict, &a);
	if (dmv == nullptr)
		return not_found(dm_dict, a.flags);
	uint32_t flags = a.flags;
	if (dm_table_get_target_count(&dmv->table_head, DM_TABLE_ACTIVE))
		flags |= DM_ACTIVE_PRESENT_FLAG;
	else {
		flags &= ~DM_ACTIVE_PRESENT_FLAG;
		if (dm_table_get_target_count(&dmv->table_head, DM_TABLE_INACTIVE))
			flags |= DM_INACTIVE_PRESENT_FLAG;
		else
			flags &= ~DM_INACTIVE_PRESENT_FLAG;
	}
	if (dmv->flags & DM_SUSPEND_FLAG)
		flags |= DM_SUSPEND_FLAG;
	prop_dictionary_set_uint32(dm_dict, "minor", (uint32_t)dmv->minor);
	int which = (flags & DM_INACTIVE_QUERY_FLAG) ? DM_TABLE_INACTIVE : DM_TABLE_ACTIVE;
	prop_array_t cmd_array = prop_array_create();
	struct dm_table *tbl = dm_table_get_entry(&dmv->table_head, which);
	struct dm_mapping *table_en;
	SLIST_FOREACH(table_en, tbl, next) {
		prop_dictionary_t target_dict = prop_dictionary_create();
		prop_dictionary_set_uint64(target_dict, "start", table_en->start);
		prop_dictionary_set_uint64(target_dict, "length", table_en->length);
		prop_dictionary_set_cstring(target_dict, "type", table_en->target->name);
		// The index of the active table, 0 or 1, and so not a state of the single entry.
		prop_dictionary_set_int32(target_dict, "status", dmv->table_head.cur_active_table);
		// The built-in status handlers follow target_config without testing it, and an entry is
		// linked before its init has run, so a null config must be kept away from them.
		if ((flags & DM_STATUS_TABLE_FLAG) && table_en->target->status != nullptr &&
		    table_en->target_config != nullptr) {
			char *params = table_en->target->status(table_en->target_config);
			if (params != nullptr) {
				prop_dictionary_set_cstring(target_dict, "params", params);
				// The size must equal what the status handler allocated; the built-in kinds use
				// DM_STATUS_LEN, which is also 1024.
				kmem_free(params, 1024);
			}
		}
		prop_array_add(cmd_array, target_dict);
		prop_object_release(target_dict);
	}
	dm_table_release(&dmv->table_head, which);
	prop_dictionary_set(dm_dict, "cmd_data", cmd_array);
	prop_object_release(cmd_array);
	prop_dictionary_set_uint32(dm_dict, "flags", flags);
	dm_dev_unbusy(dmv);
	return 0;
}
