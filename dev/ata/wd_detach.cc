// The ATA disk driver's departure: detaching a disk with its wedges,
// nodes and queued requests.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/conf.h"
#include "sys/param.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/disk.h"
#include "sys/disklabel.h"
#include "sys/pmf.h"
#include "sys/vnode.h"
#include "dev/ata/atavar.h"
#include "dev/ata/wdvar.h"
#include "sys/rnd.h"

// Takes a disk away in order of dependence: stop if disk_begindetach refuses, revoke the nodes and
// wedges, empty the request queue, cancel what the bus still holds, then release the kernel
// records.
int
wddetach(device_t self, int flags)
{
	struct wd_softc *wd = (struct wd_softc *)device_private(self);
	int error = disk_begindetach(&wd->sc_dk, wdlastclose, self, flags);
	if (error != 0)
		return error;
	const int bmaj = bdevsw_lookup_major(&wd_bdevsw);
	const int cmaj = cdevsw_lookup_major(&wd_cdevsw);
	// Unit 1 with eight partitions covers minors 8 to 15.
	const int first = device_unit(self) * MAXPARTITIONS;
	vdevgone(bmaj, first, first + MAXPARTITIONS - 1, VBLK);
	vdevgone(cmaj, first, first + MAXPARTITIONS - 1, VCHR);
	dkwedge_delall(&wd->sc_dk);
	// At splbio no disk interrupt can see the queue between its draining and the null store.
	int s = splbio();
	bufq_drain(wd->sc_q);
	bufq_free(wd->sc_q);
	wd->sc_q = nullptr;
	splx(s);
	wd->atabus->ata_killpending(wd->drvp);
	rnd_detach_source(&wd->rnd_source);
	disk_detach(&wd->sc_dk);
	disk_destroy(&wd->sc_dk);
	pmf_device_deregister(self);
	callout_destroy(&wd->sc_restart_ch);
	wd->drvp->drv_flags = 0;
	return 0;
}
