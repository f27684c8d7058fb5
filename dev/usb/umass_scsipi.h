#ifndef _DEV_USB_UMASS_SCSIPI_H_
#define _DEV_USB_UMASS_SCSIPI_H_

// The host-adapter record of a mass-storage device (its `bus`).

#include "dev/scsipi/scsipiconf.h"
#include "dev/usb/umassvar.h"

struct umass_scsipi_rec {
	device_t sc_child;
	struct scsipi_adapter sc_adapter;
	struct scsipi_channel sc_channel;
	uint8_t	sc_sense_cmd[16];
	int	sc_sync_status;		// a polled command's outcome (usb_status)
	int	sc_sync_residue;
	int	sc_sync_done;
};

struct umass_scsipi_rec *umass_scsipi_rec_of(struct umass_softc *);

#endif
