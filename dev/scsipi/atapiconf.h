// The ATAPI bus device and the ATAPI bus type.
#ifndef _DEV_SCSIPI_ATAPICONF_H_
#define _DEV_SCSIPI_ATAPICONF_H_

#include "dev/scsipi/scsipiconf.h"

struct atapibus_softc {
	device_t sc_dev;
	struct scsipi_channel *sc_channel;
};

// ATAPI capabilities in periph_caps, from IDENTIFY PACKET DEVICE word 0.
constexpr int CAP_DRQ_INTR = 0x20, CAP_DRQ_FAST = 0x40, CAP_PACKET16 = 0x800;

extern const struct periphsw atapi_probe_periphsw;

void	atapi_scsipi_cmd(struct scsipi_xfer *);
int	atapi_interpret_sense(struct scsipi_xfer *);
void	atapi_print_addr(struct scsipi_periph *);
int	atapibusmatch(device_t, cfdata_t, void *);
void	atapibusattach(device_t, device_t, void *);
int	atapibusdetach(device_t, int);
void	atapibuschilddet(device_t, device_t);
int	atapibussubmatch(device_t, cfdata_t, const int *, void *);
int	atapibusprint(void *, const char *);
int	atapiprint(void *, const char *);
device_t atapi_probe_device(struct atapibus_softc *, int, struct scsipi_periph *,
	    struct scsipi_attach_info *);

#endif
