// The IQ80310 family's RAID component-label reader. A disk with small
// sectors is still read a whole label area at a time, so the transfer
// never ends inside the label.

#include "arch/brimos/iq80310/iq80310_raid.h"
#include "dev/raidframe/rf_raid.h"
#include "sys/param.h"
#include "sys/systm.h"

int
raidread_component_label(unsigned secsize, dev_t dev, struct vnode *vp,
    struct ComponentLabel *clabel)
{
	KASSERT(secsize);
	return raidread_component_area(dev, vp, clabel, sizeof(ComponentLabel),
	    RF_COMPONENT_INFO_OFFSET, (size_t)rf_component_info_size(secsize));
}
