#ifndef _DEV_IC_WDC_TASKFILE_H_
#define _DEV_IC_WDC_TASKFILE_H_

// A plain task-file controller of one channel (the test boards'): its
// command block and control register on a bus that spaces them by the
// tag's own stride, drive 0 the disk, PIO only.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "dev/ata/atavar.h"
#include "dev/ic/wdcvar.h"

struct wdc_taskfile_softc {
	struct wdc_ctlr	 sc_wdc;
	struct wdc_regset sc_regs;
	struct ata_channel sc_chan;
	struct ata_channel *sc_chans[1];
	struct ata_xferq sc_queue;
};

// Maps the registers at addr, establishes irq at IPL_BIO and attaches the
// channel; what names the controller on its attach line.
void	wdc_taskfile_attach(device_t self, struct wdc_taskfile_softc *sc, bus_space_tag_t iot,
	    bus_addr_t addr, int irq, const char *what);

#endif
