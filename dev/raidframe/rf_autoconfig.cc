// Boot-time configuration of RAID sets: every disk's RAID partitions (and
// "raidframe" wedges) with plausible labels are grouped by their labels,
// and each complete set marked for it is configured on its last unit.

#include "dev/raidframe/rf_raid.h"
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/disk.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/reboot.h"
#include "kern/kern_subr.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"

// Scans the disks once at boot, turns what it finds into a chain of candidates, has them sorted
// into sets and tries to bring up the sets that are complete and ask for it. Each candidate owns
// an open vnode and a label buffer; the vnode either moves to the running configuration through
// rf_autoconfig_take or is closed when its set is released. The two sides meet in
// rf_autoconfig_pending, which is set just around raid_configure_unit. Once the sets are up, those
// marked as root decide the boot device or the ask-name flag.
int raidautoconfig = 1;
static int raidautoconfigdone;

// Candidates offered to the configuration now running: a component named
// by one of them takes its open vnode instead of a path lookup.
AutoConfig *rf_autoconfig_pending;

namespace {

void
rf_close_auto_vnode(struct vnode *vp)
{
	// VOP_CLOSE wants the vnode locked, and vput drops both that lock and the reference, so the
	// vnode must arrive unlocked and must not be touched afterwards.
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	(void)VOP_CLOSE(vp, FREAD | FWRITE, NOCRED);
	vput(vp);
}

// Frees a chain together with its labels. A null vnode was taken or closed earlier and is passed
// over; an empty chain is allowed.
void
rf_free_candidates(AutoConfig *ac)
{
	while (ac != nullptr) {
		AutoConfig *n = ac->next;
		if (ac->vnode != nullptr)
			rf_close_auto_vnode(ac->vnode);
		kmem_free(ac->clabel, sizeof(ComponentLabel));
		kmem_free(ac, sizeof(*ac));
		ac = n;
	}
}

} // namespace

// Takes over vp whatever the outcome: it ends up in the new candidate or is closed here. The
// result is the new head and has to replace the caller's list. When memory runs out the candidates
// gathered so far are freed too and null comes back, so a scan that goes on starts again from an
// empty list.
AutoConfig *
rf_get_component(AutoConfig *list, dev_t dev, struct vnode *vp, const char *name, uint64_t size,
    uint64_t numsecs, unsigned secsize)
{
	auto *cl = (ComponentLabel *)kmem_zalloc(sizeof(ComponentLabel), KM_NOSLEEP);
	auto *ac = cl ? (AutoConfig *)kmem_zalloc(sizeof(AutoConfig), KM_NOSLEEP) : nullptr;
	if (ac == nullptr) {
		if (cl != nullptr)
			kmem_free(cl, sizeof(*cl));
		rf_close_auto_vnode(vp);
		rf_free_candidates(list);
		printf("RAID auto config: out of memory!\n");
		return nullptr;
	}
	int error = raidread_component_area(dev, vp, cl, sizeof(*cl), RF_COMPONENT_INFO_OFFSET,
	    (size_t)rf_component_info_size(secsize));
	uint64_t psize = (uint64_t)cl->partitionSize | ((uint64_t)cl->partitionSizeHi << 32);
	if (error != 0 || !rf_reasonable_label(cl, numsecs) || psize > size) {
		kmem_free(cl, sizeof(*cl));
		kmem_free(ac, sizeof(*ac));
		rf_close_auto_vnode(vp);
		return list;
	}
	strlcpy(ac->name, name, sizeof(ac->name));
	ac->dev = dev;
	ac->vnode = vp;
	ac->clabel = cl;
	ac->next = list;
	return ac;
}

namespace {

// On success the vnode is left open and unlocked, as rf_close_auto_vnode expects it. On failure
// the reference is already dropped and *vpp must not be used.
int
rf_open_part(dev_t dev, struct vnode **vpp)
{
	if (bdevvp(dev, vpp) != 0)
		panic("RAID can't alloc vnode");
	vn_lock(*vpp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_OPEN(*vpp, FREAD | FWRITE, NOCRED);
	VOP_UNLOCK(*vpp);
	if (error)
		vrele(*vpp);
	return error;
}

} // namespace

AutoConfig *
rf_find_raid_components(void)
{
	AutoConfig *list = nullptr;
	deviter_t di;
	for (device_t dv = deviter_first(&di, DEVITER_ROOT_FIRST); dv != nullptr;
	    dv = deviter_next(&di)) {
		if (device_class(dv) != DV_DISK)
			continue;
		if (device_is_a(dv, "fd") || device_is_a(dv, "cd") || device_is_a(dv, "md") ||
		    device_is_a(dv, "hdfd") || device_is_a(dv, "fdisa"))
			continue;
		const char *xname = device_xname(dv);
		int bmajor = devsw_name2blk(xname, nullptr, 0);
		if (bmajor < 0)
			continue;
		bool wedge = device_is_a(dv, "dk");
		int unit = device_unit(dv);
		dev_t dev = wedge ? makedev((uint32_t)bmajor, (uint32_t)unit) :
		    makedev((uint32_t)bmajor, (uint32_t)(unit * 8 + RAW_PART));
		// A disk whose wedges are open refuses a second block opener; its
		// wedges are looked at as devices of their own.
		struct vnode *vp;
		if (rf_open_part(dev, &vp) != 0)
			continue;
		uint64_t numsecs;
		unsigned secsize;
		if (getdisksize(vp, &numsecs, &secsize) != 0) {
			rf_close_auto_vnode(vp);
			continue;
		}
		if (wedge) {
			struct dkwedge_desc dkw;
			int error = VOP_IOCTL(vp, DIOCGWEDGEINFO, &dkw, FREAD, NOCRED);
			if (error) {
				printf("RAIDframe: can't get wedge info for dev %s (%d)\n", xname, error);
				rf_close_auto_vnode(vp);
				continue;
			}
			if (strcmp(dkw.dkw_ptype, "raidframe") != 0) {
				rf_close_auto_vnode(vp);
				continue;
			}
			// From here rf_get_component owns vp, so this path has no close of its own.
			list = rf_get_component(list, dev, vp, xname, dkw.dkw_size, numsecs, secsize);
			continue;
		}
		struct disklabel label;
		int error = VOP_IOCTL(vp, DIOCGDINFO, &label, FREAD, NOCRED);
		// ENOTTY just means that the device has no disklabel to give, which deserves no message;
		// the disk is skipped either way.
		if (error && error != ENOTTY)
			printf("RAIDframe: can't get label for dev %s (%d)\n", xname, error);
		// This open served only to read the size and the label. It ends before the partitions are
		// opened one by one, and the device is opened afresh below if no RAID partition turns up.
		rf_close_auto_vnode(vp);
		if (error)
			continue;
		bool found = false;
		for (int p = 0; p < label.d_npartitions && p < MAXPARTITIONS; p++) {
			if (label.d_partitions[p].p_fstype != FS_RAID)
				continue;
			found = true;
			dev_t pdev = makedev((uint32_t)bmajor, (uint32_t)(unit * 8 + p));
			struct vnode *pvp;
			if (rf_open_part(pdev, &pvp) != 0)
				continue;
			char name[56];
			// Name and device number are built from the same p: partition 4 of wd1 is "wd1e" with
			// minor 1 * 8 + 4 = 12.
			snprintf(name, sizeof(name), "%s%c", xname, 'a' + p);
			list = rf_get_component(list, pdev, pvp, name, label.d_partitions[p].p_size,
			    numsecs, secsize);
		}
		// With no RAID partition in the disklabel the whole device is offered, and the component
		// label decides. A RAID partition that failed to open still counts as found.
		if (!found) {
			struct vnode *pvp;
			if (rf_open_part(dev, &pvp) == 0) {
				char name[56];
				snprintf(name, sizeof(name), "%sc", xname);
				list = rf_get_component(list, dev, pvp, name, label.d_secperunit,
				    numsecs, secsize);
			}
		}
	}
	deviter_release(&di);
	return list;
}

// Takes the open vnode of the candidate named name ("/dev/wd0e"), if any.
struct vnode *
rf_autoconfig_take(const char *name, dev_t *devp)
{
	for (AutoConfig *ac = rf_autoconfig_pending; ac != nullptr; ac = ac->next) {
		if (ac->used || ac->vnode == nullptr || strncmp(name, "/dev/", 5) != 0 ||
		    strcmp(name + 5, ac->name) != 0)
			continue;
		// Marked used and stripped of its vnode, the candidate cannot be taken twice, and
		// rf_free_candidates will not close what the caller now owns.
		ac->used = 1;
		struct vnode *vp = ac->vnode;
		ac->vnode = nullptr;
		*devp = ac->dev;
		return vp;
	}
	return nullptr;
}

namespace {

// Nulls each pointer after the close, because rf_cleanup_config_set walks the same chain next and
// would close the vnode again.
void
rf_release_all_vps(ConfigSet *cs)
{
	for (AutoConfig *ac = cs->ac; ac != nullptr; ac = ac->next)
		if (ac->vnode != nullptr) {
			rf_close_auto_vnode(ac->vnode);
			ac->vnode = nullptr;
		}
}

void
rf_cleanup_config_set(ConfigSet *cs)
{
	rf_free_candidates(cs->ac);
	kmem_free(cs, sizeof(*cs));
}

} // namespace

// Returns 0 on success. An early failure leaves -1 in *unitp, while a failed raid_configure_unit
// still reports the unit that was tried.
int
rf_auto_config_set(ConfigSet *cs, int *unitp)
{
	*unitp = -1;
	auto *cfg = (RaidConfig *)kmem_zalloc(sizeof(RaidConfig), KM_NOSLEEP);
	if (cfg == nullptr) {
		printf("Out of mem!?!?\n");
		return 1;
	}
	int unit = cs->ac->clabel->lastUnit;
	// An impossible lastUnit falls back to the highest unit: with 16 units, 20 becomes 15. If the
	// wanted unit is taken, the search runs down from the top, so the low numbers are used up
	// last.
	if (unit < 0 || unit >= raid_num_units())
		unit = raid_num_units() - 1;
	if (raid_unit_valid(unit)) {
		for (unit = raid_num_units() - 1; unit >= 0 && raid_unit_valid(unit); unit--)
			;
		if (unit < 0) {
			printf("Unable to auto configure this set!\n");
			printf("(Out of RAID devs!)\n");
			kmem_free(cfg, sizeof(*cfg));
			return 1;
		}
	}
	rf_create_configuration(cs->ac, cfg);
	// Must be cleared again right after the call, since the chain it points to is freed soon
	// afterwards by rf_cleanup_config_set.
	rf_autoconfig_pending = cs->ac;
	int error = raid_configure_unit(unit, cfg);
	rf_autoconfig_pending = nullptr;
	if (error == 0) {
		RaidArray *r = raid_array(unit);
		r->autoconfigure = 1;
		if (cs->ac->clabel->rootPartition == 1) {
			cs->rootable = 1;
			r->root_partition = 1;
		}
	}
	kmem_free(cfg, sizeof(*cfg));
	*unitp = unit;
	return error;
}

// Consumes the list: each set is configured or released and then freed, which is why the next link
// is read first.
void
rf_buildroothack(ConfigSet *sets)
{
	int rootable = 0, rootunit = -1;
	while (sets != nullptr) {
		ConfigSet *next = sets->next;
		if (rf_have_enough_components(sets) && sets->ac->clabel->autoconfigure == 1) {
			int unit;
			int error = rf_auto_config_set(sets, &unit);
			if (error) {
				printf("Autoconfig failed with code %d for raid%d\n", error, unit);
				rf_release_all_vps(sets);
			} else {
				printf("raid%d: configured ok\n", unit);
				if (sets->rootable) {
					rootunit = unit;
					rootable++;
				}
			}
		} else
			rf_release_all_vps(sets);
		// After a success this also closes the vnodes that the configuration did not take.
		rf_cleanup_config_set(sets);
		sets = next;
	}
	// A root named in the kernel's configuration is not ours to change.
	if (rootable == 0 || rootspec != nullptr)
		return;
	if (rootable == 1) {
		device_t dv = raid_device(rootunit);
		if (dv != nullptr)
			booted_device = dv;
		return;
	}
	if (booted_device == nullptr)
		return;
	// Several: the one that holds the boot device, if exactly one does.
	const char *bname = device_xname(booted_device);
	size_t blen = strlen(bname);
	int matches = 0, unit = -1;
	for (int u = 0; u < raid_num_units(); u++) {
		RaidArray *r = raid_array(u);
		if (r == nullptr || !r->valid || !r->root_partition)
			continue;
		for (u_int c = 0; c < r->numColumns; c++) {
			const char *dn = r->Disks[c].devname;
			if (strncmp(dn, "/dev/", 5) == 0)
				dn += 5;
			if (strncmp(dn, bname, blen) == 0) {
				printf("raid%d includes boot device %s\n", u, dn);
				matches++;
				unit = u;
			}
		}
	}
	// Any count other than one leaves the choice to the operator.
	if (matches == 1 && raid_device(unit) != nullptr)
		booted_device = raid_device(unit);
	else
		boothowto |= RB_ASKNAME;
}

int
rf_autoconfig(device_t)
{
	if (!raidautoconfig || raidautoconfigdone)
		return 0;
	// Set before the search, so that a later call returns 0 however this one ends.
	raidautoconfigdone = 1;
	aprint_debug("Searching for RAID components...\n");
	AutoConfig *ac = rf_find_raid_components();
	ConfigSet *sets = rf_create_auto_sets(ac);
	rf_buildroothack(sets);
	return 1;
}
