// The device-mapper pseudo-device "dm": its device entry points, the
// control ioctl that carries a property-list dictionary naming a command,
// and the I/O path that maps requests through the active table.

#include "dev/dm/dm.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "kern/kern_physio.h"
#include "lib/libkern/libkern.h"

// Implements the device switch entries of the device-mapper and the autoconfiguration hooks behind
// them. Control requests arrive in dmioctl as a dictionary, are dispatched by name through cmd_fn,
// and go back to the caller in the same dictionary. Reads and writes reach dmstrategy, directly or
// through physio, where a request is cut into nested buffers along the mappings of the active
// table. Code that looks a device up by minor number must give it back with dm_dev_unbusy, and a
// table taken with dm_table_get_entry must be given back with dm_table_release. dmattach has to
// run first, since it sets up the targets, devices and physical disks.
extern const struct bdevsw dm_bdevsw;
// A const object at namespace scope has internal linkage in C++ unless it was declared extern
// before, so these declarations are what make the definitions near the end visible to other files.
extern const struct cdevsw dm_cdevsw;

namespace {

// Declared early because dmdkdriver takes its address ahead of the definition.
void dmstrategy(struct buf *);

void
dmminphys(struct buf *bp)
{
	// Caps one physio transfer at 64 KiB; physio issues a longer request in several pieces.
	if (bp->b_bcount > 65536)
		bp->b_bcount = 65536;
}

int
dm_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
dm_attach(device_t, device_t, void *)
{
}

int
dm_detach(device_t self, int)
{
	// The device is looked up by its autoconfiguration handle; the teardown below runs only if one
	// was found.
	struct dm_dev *dmv = dm_dev_detach(self);
	if (dmv == nullptr)
		return ENOENT;
	// Both tables go before the head that holds them, and dm_dev_free comes last because every
	// earlier step still reaches through dmv.
	dm_table_destroy(&dmv->table_head, DM_TABLE_ACTIVE);
	dm_table_destroy(&dmv->table_head, DM_TABLE_INACTIVE);
	dm_table_head_destroy(&dmv->table_head);
	disk_detach(dmv->diskp);
	disk_destroy(dmv->diskp);
	if (dmv->diskp->dk_info != nullptr)
		prop_object_release(dmv->diskp->dk_info);
	dm_dev_free(dmv);
	return 0;
}

} // namespace

const struct dkdriver dmdkdriver = {dmstrategy, nullptr};

struct cfattach dm_ca = {"dm", {}, 0, 0x82, dm_match, dm_attach, dm_detach, nullptr, nullptr,
	nullptr};
struct cfdata dm_cfdata = {"dm", "dm", 0, FSTATE_STARRED, nullptr, 0, nullptr};

namespace {

// A zero in allowed means that the caller must pass the superuser check in dm_cmd_to_fun. Two
// pairs of names, info with mknodes and status with table, share a handler.
const struct cmd_function {
	const char *cmd;
	int	(*fn)(prop_dictionary_t);
	int	allowed;
} cmd_fn[] = {
	{"version", dm_get_version_ioctl, 1},
	{"targets", dm_list_versions_ioctl, 1},
	{"create", dm_dev_create_ioctl, 0},
	{"info", dm_dev_status_ioctl, 1},
	{"mknodes", dm_dev_status_ioctl, 1},
	{"names", dm_dev_list_ioctl, 1},
	{"suspend", dm_dev_suspend_ioctl, 0},
	{"remove", dm_dev_remove_ioctl, 0},
	{"rename", dm_dev_rename_ioctl, 0},
	{"resume", dm_dev_resume_ioctl, 0},
	{"clear", dm_table_clear_ioctl, 0},
	{"deps", dm_table_deps_ioctl, 1},
	{"reload", dm_table_load_ioctl, 0},
	{"status", dm_table_status_ioctl, 1},
	{"table", dm_table_status_ioctl, 1},
};

// A version of this interface from 4.0 to 4.16 is answered as 4.16.0.
int
dm_check_version(prop_dictionary_t dm_dict)
{
	prop_array_t ver = (prop_array_t)prop_dictionary_get(dm_dict, "version");
	// Missing elements count as zero, so a dictionary without a version array fails the major
	// number test and ver is not null below it. 4.1.0 is accepted; 4.17.0 and 5.0.0 are refused.
	uint32_t v[3] = {0, 0, 0};
	for (unsigned i = 0; ver != nullptr && i < 3 && i < prop_array_count(ver); i++)
		(void)prop_array_get_uint32(ver, i, &v[i]);
	if (v[0] != DM_VERSION_MAJOR || v[1] > DM_VERSION_MINOR) {
		aprint_debug("dm: interface version %u.%u.%u not supported\n", v[0], v[1], v[2]);
		return EINVAL;
	}
	prop_array_set_uint32(ver, 0, DM_VERSION_MAJOR);
	prop_array_set_uint32(ver, 1, DM_VERSION_MINOR);
	prop_array_set_uint32(ver, 2, DM_VERSION_PATCHLEVEL);
	return 0;
}

int
dm_cmd_to_fun(prop_dictionary_t dm_dict, struct lwp *l)
{
	const char *command = nullptr;
	// A missing command returns 0, just as an unknown one does at the end of the function.
	if (!prop_dictionary_get_cstring_nocopy(dm_dict, "command", &command))
		return 0;
	for (const auto &c : cmd_fn) {
		if (strcmp(c.cmd, command) != 0)
			continue;
		// Without an lwp there are no credentials to check, so a restricted command is refused.
		if (!c.allowed && (l == nullptr ||
		    kauth_authorize_generic(l->l_cred, KAUTH_GENERIC_ISSUSER, nullptr) != 0))
			return EPERM;
		return c.fn(dm_dict);
	}
	return 0;
}

// The three disk ioctls of a created device's node.
int
disk_ioctl_switch(dev_t dev, u_long cmd, void *data)
{
	// From here on each path must reach dm_dev_unbusy, which is why the cases break instead of
	// returning.
	struct dm_dev *dmv = dm_dev_lookup(nullptr, nullptr, (int)minor(dev));
	if (dmv == nullptr)
		return ENODEV;
	int error = 0;
	switch (cmd) {
	case DIOCGWEDGEINFO: {
		struct dkwedge_desc *dkw = (struct dkwedge_desc *)data;
		uint64_t numsec;
		unsigned secsize;
		memset(dkw, 0, sizeof(*dkw));
		strlcpy(dkw->dkw_devname, dmv->name, sizeof(dkw->dkw_devname));
		strlcpy((char *)dkw->dkw_wname, dmv->name, sizeof(dkw->dkw_wname));
		strlcpy(dkw->dkw_parent, dmv->name, sizeof(dkw->dkw_parent));
		dm_table_disksize(&dmv->table_head, &numsec, &secsize);
		dkw->dkw_offset = 0;
		dkw->dkw_size = numsec;
		strlcpy(dkw->dkw_ptype, DKW_PTYPE_FFS, sizeof(dkw->dkw_ptype));
		break;
	}
	case DIOCSYNCCACHE: {
		struct dm_table *tbl = dm_table_get_entry(&dmv->table_head, DM_TABLE_ACTIVE);
		struct dm_mapping *table_en;
		// Targets without a sync callback are skipped, and results are dropped so that one failure
		// does not keep later mappings from being flushed.
		SLIST_FOREACH(table_en, tbl, next)
			if (table_en->target->sync != nullptr)
				(void)table_en->target->sync(table_en);
		dm_table_release(&dmv->table_head, DM_TABLE_ACTIVE);
		break;
	}
	// dmioctl lets only three commands in, so this case is DIOCGDISKINFO. It answers from the
	// dictionary that dmgetproperties stored in dk_info.
	default:
		if (dmv->diskp->dk_info == nullptr)
			error = ENOTSUP;
		else
			error = prop_dictionary_copyout_ioctl((struct prop_xml_ref *)data, cmd,
			    dmv->diskp->dk_info);
	}
	dm_dev_unbusy(dmv);
	return error;
}

int
dmopen(dev_t, int, int, struct lwp *)
{
	return 0;
}

int
dmclose(dev_t, int, int, struct lwp *)
{
	return 0;
}

int
dmioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	(void)flag;
	// On minor 0 the disk ioctls are not served and fall through to ENOTTY. The control ioctl is
	// taken on any minor.
	if (minor(dev) != 0 &&
	    (cmd == DIOCGWEDGEINFO || cmd == DIOCSYNCCACHE || cmd == DIOCGDISKINFO))
		return disk_ioctl_switch(dev, cmd, data);
	if (cmd != Zorvex_DM_IOCTL)
		return ENOTTY;
	prop_dictionary_t dm_dict;
	int error = prop_dictionary_copyin_ioctl((const struct prop_xml_ref *)data, cmd, &dm_dict);
	if (error)
		return error;
	// A version outside the interface's or an unknown command runs
	// nothing and is no error of a command.
	int cmd_error = 0;
	if (dm_check_version(dm_dict) == 0)
		cmd_error = dm_cmd_to_fun(dm_dict, l);
	// The dictionary goes back in every case; the command's own error (or
	// EPERM for a refused privilege) is the result.
	error = prop_dictionary_copyout_ioctl((struct prop_xml_ref *)data, cmd, dm_dict);
	prop_object_release(dm_dict);
	// A copyout failure is reported only when the command itself succeeded.
	return cmd_error != 0 ? cmd_error : error;
}

int
dmread(dev_t dev, struct uio *uio, int)
{
	return physio(dmstrategy, nullptr, dev, B_READ, dmminphys, uio);
}

int
dmwrite(dev_t dev, struct uio *uio, int)
{
	return physio(dmstrategy, nullptr, dev, B_WRITE, dmminphys, uio);
}

int
dmsize(dev_t dev)
{
	struct dm_dev *dmv = dm_dev_lookup(nullptr, nullptr, (int)minor(dev));
	if (dmv == nullptr)
		return -2;
	uint64_t size = dm_table_size(&dmv->table_head);
	dm_dev_unbusy(dmv);
	return (int)size;
}

int
dmdump(dev_t, daddr_t, void *, size_t)
{
	return ENODEV;
}

int
dmpoll(dev_t, int events, struct lwp *)
{
	return events;
}

void
dmstrategy(struct buf *bp)
{
	struct dm_dev *dmv = dm_dev_lookup(nullptr, nullptr, (int)minor(bp->b_dev));
	if (dmv == nullptr) {
		bp->b_error = EIO;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	struct dm_tablepair *head = &dmv->table_head;
	// This check may shorten b_bcount at the end of the device, so the byte range is worked out
	// after it. A result of zero or less finishes the request here, before disk_busy, so there is
	// no disk_unbusy to pair.
	if (bounds_check_with_mediasize(bp, DEV_BSIZE, dm_table_size(head)) <= 0) {
		dm_dev_unbusy(dmv);
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	mutex_enter(&dmv->diskp_mtx);
	disk_busy(dmv->diskp);
	mutex_exit(&dmv->diskp_mtx);
	struct dm_table *tbl = dm_table_get_entry(head, DM_TABLE_ACTIVE);
	// Nested completions subtract their bytes from b_resid and finish bp when it reaches zero, so
	// the full count must be in place before the first piece is issued.
	bp->b_resid = bp->b_bcount;
	const uint64_t buf_start = (uint64_t)bp->b_blkno * DEV_BSIZE;
	const uint64_t buf_end = buf_start + (uint64_t)bp->b_bcount;
	const int bcount = bp->b_bcount;
	uint64_t issued = 0;
	struct dm_mapping *table_en;
	// Takes the overlap of request and mapping in bytes. With mappings over sectors 0-99 and
	// 100-299, an 8-sector request at block 96 gives 2048 bytes at block 96 of the first and 2048
	// bytes at block 0 of the second.
	SLIST_FOREACH(table_en, tbl, next) {
		uint64_t table_start = table_en->start * DEV_BSIZE;
		uint64_t table_end = table_start + table_en->length * DEV_BSIZE;
		uint64_t start = buf_start > table_start ? buf_start : table_start;
		uint64_t end = buf_end < table_end ? buf_end : table_end;
		if (start >= end)
			continue;
		struct buf *nestbuf = getiobuf(nullptr, true);
		nestiobuf_setup(bp, nestbuf, (int)(start - buf_start), (size_t)(end - start));
		issued += end - start;
		// Targets see block numbers relative to the start of their mapping, not of the device.
		nestbuf->b_blkno = (daddr_t)((start - table_start) / DEV_BSIZE);
		table_en->target->strategy(table_en, nestbuf);
	}
	// Bytes that no mapping covers are accounted for with EINVAL; otherwise b_resid would never
	// reach zero and the request would not complete.
	if (issued < (uint64_t)bcount)
		nestiobuf_done(bp, (int)((uint64_t)bcount - issued), EINVAL);
	mutex_enter(&dmv->diskp_mtx);
	disk_unbusy(dmv->diskp, bcount, bp->b_flags & B_READ);
	mutex_exit(&dmv->diskp_mtx);
	dm_table_release(head, DM_TABLE_ACTIVE);
	dm_dev_unbusy(dmv);
}

} // namespace

void
dmgetproperties(struct disk *disk, struct dm_tablepair *head)
{
	uint64_t numsec;
	unsigned secsize;
	dm_table_disksize(head, &numsec, &secsize);
	prop_dictionary_t disk_info = prop_dictionary_create();
	prop_dictionary_t geom = prop_dictionary_create();
	prop_dictionary_set_cstring_nocopy(disk_info, "type", "ESDI");
	prop_dictionary_set_uint64(geom, "sectors-per-unit", numsec);
	prop_dictionary_set_uint32(geom, "sector-size", secsize);
	prop_dictionary_set_uint32(geom, "sectors-per-track", 32);
	prop_dictionary_set_uint32(geom, "tracks-per-cylinder", 64);
	// The geometry is made up: 32 sectors by 64 tracks is 2048 sectors per cylinder, so 2097152
	// sectors give 1024 cylinders. A remainder is dropped.
	prop_dictionary_set_uint32(geom, "cylinders-per-unit", (uint32_t)(numsec / 2048));
	prop_dictionary_set(disk_info, "geometry", geom);
	// disk_info holds its own reference to geom, so the local one is released.
	prop_object_release(geom);
	prop_dictionary_t odisk_info = disk->dk_info;
	// The new dictionary is stored before the old one is released, so dk_info does not point at a
	// released object in between.
	disk->dk_info = disk_info;
	if (odisk_info != nullptr)
		prop_object_release(odisk_info);
	// A sector size of zero leaves the disk's block size as it was.
	if (secsize != 0)
		disk_blocksize(disk, (int)secsize);
}

const struct bdevsw dm_bdevsw = {dmopen, dmclose, dmstrategy, dmioctl, dmdump, dmsize,
	D_DISK | D_MPSAFE};
const struct cdevsw dm_cdevsw = {dmopen, dmclose, dmread, dmwrite, dmioctl, nullptr, nullptr,
	dmpoll, nullptr, nullptr, D_DISK | D_MPSAFE};
DEVSW_RECORD(dm, &dm_bdevsw, &dm_cdevsw);

void
dmattach(int)
{
	// If registration fails, none of the initialisers below run.
	if (config_cfattach_attach(dm_cd.cd_name, &dm_ca) != 0) {
		aprint_error("%s: unable to register cfattach\n", dm_cd.cd_name);
		return;
	}
	dm_target_init();
	dm_dev_init();
	dm_pdev_init();
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(dm);
