#ifndef _BRIMOS_IQ80310_IQ80310_RAID_H_
#define _BRIMOS_IQ80310_IQ80310_RAID_H_

#include "sys/types.h"

struct vnode;
struct ComponentLabel;

// Reads a component's label from the disk at dev (through vp) in one
// transfer of the label area: the disk's sector size, at least 1024.
int	raidread_component_label(unsigned secsize, dev_t dev, struct vnode *vp,
	    struct ComponentLabel *clabel);

#endif
