// The root choice the board's cpu_rootconf hands over to: the booted
// device, narrowed to the wedge that covers the booted partition when one
// does, goes to setroot.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/disk.h"
#include "sys/disklabel.h"
#include "kern/kern_subr.h"
#include "kern/init_main.h"

namespace {

// Where the booted partition lies, from the booted disk's label.
bool
booted_partition_range(daddr_t *start, uint64_t *size)
{
	struct disk *dk = disk_find(device_xname(booted_device));
	if (dk == nullptr || dk->dk_label == nullptr || booted_partition < 0 ||
	    booted_partition >= dk->dk_label->d_npartitions)
		return false;
	const struct partition *pp = &dk->dk_label->d_partitions[booted_partition];
	*start = pp->p_offset;
	*size = pp->p_size;
	return true;
}

} // namespace

void
rootconf(void)
{
	if (booted_device != nullptr) {
		daddr_t start = booted_startblk;
		uint64_t size = booted_nblks;
		if (size != 0 || booted_partition_range(&start, &size)) {
			device_t wedge = dkwedge_find_partition(booted_device, start, size);
			if (wedge != nullptr) {
				booted_device = wedge;
				booted_partition = 0;
			}
		}
	}
	setroot(booted_device, booted_partition);
}

