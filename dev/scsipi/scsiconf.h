// The SCSI bus device: its private record, the SCSI bus types and what
// adapters and tests call of it.
#ifndef _DEV_SCSIPI_SCSICONF_H_
#define _DEV_SCSIPI_SCSICONF_H_

#include "dev/scsipi/scsipiconf.h"

// Declares the SCSI bus layer on top of a scsipi channel: a record tying an autoconf device to its
// channel, plus the autoconf, probe and character-device entry points. An incomplete cdevsw is
// enough here, as the table is only declared.
struct cdevsw;

struct scsibus_softc {
	device_t sc_dev;
	struct scsipi_channel *sc_channel;
	int	sc_flags;
};

// The midlayer calls a channel's bus type through chn_btype to set up commands, print addresses,
// interpret sense and kill pending transfers.
extern const struct scsipi_bustype scsi_bustype, scsi_fc_bustype, scsi_sas_bustype,
	scsi_usb_bustype;
extern const struct periphsw scsi_probe_dev;

void	scsi_scsipi_cmd(struct scsipi_xfer *);
void	scsi_print_addr(struct scsipi_periph *);
void	scsi_kill_pending(struct scsipi_periph *);
int	scsi_change_def(struct scsipi_periph *, int);
int	scsibusmatch(device_t, cfdata_t, void *);
void	scsibusattach(device_t, device_t, void *);
int	scsibusdetach(device_t, int);
int	scsibusrescan(device_t, const char *, const int *);
void	scsidevdetached(device_t, device_t);
void	scsibus_config(struct scsipi_channel *, void *);
int	scsi_probe_bus(struct scsibus_softc *, int, int);
int	scsibusprint(void *, const char *);
int	scsiprint(void *, const char *);
int	scsibusopen(dev_t, int, int, struct lwp *);
int	scsibusclose(dev_t, int, int, struct lwp *);
int	scsibusioctl(dev_t, u_long, void *, int, struct lwp *);
extern const struct cdevsw scsibus_cdevsw;

#endif
