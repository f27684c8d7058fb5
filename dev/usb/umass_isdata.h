#ifndef _DEV_USB_UMASS_ISDATA_H_
#define _DEV_USB_UMASS_ISDATA_H_

// The ISD-200 bridge's record (the mass-storage device's `bus`): one ATA
// drive and the block request on the wire.

#include "sys/types.h"
#include "sys/device.h"
#include "dev/ata/atavar.h"
#include "dev/usb/umassvar.h"

struct uisdata_softc {
	device_t sc_child;
	struct ata_drive sc_drv;
	uint8_t	sc_isd_config[8];	// bytes 4 and 5: the command signature
	struct ata_bio *sc_ata_bio;	// the pending request
	int	sc_skip;		// bytes of it already moved
	int	sc_nblks, sc_nbytes;	// the piece on the wire
	uint8_t	sc_ata_cmd[16];
	uint8_t	sc_polling;
	struct umass_softc *sc_umass;
};

int	umass_isdata_attach(struct umass_softc *);
int	umass_isdata_detach(struct umass_softc *, int);

#endif
