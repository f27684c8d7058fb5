// The SCSI disk driver's unit record.
#ifndef _DEV_SCSIPI_SDVAR_H_
#define _DEV_SCSIPI_SDVAR_H_

#include "sys/types.h"
#include "sys/disk.h"
#include "sys/callout.h"
#include "sys/rnd.h"
#include "sys/pmf.h"
#include "dev/scsipi/scsipiconf.h"

// Holds the state a SCSI disk driver keeps for one unit and declares the functions that work on
// it. struct sd_private joins the device handle, the generic disk record, the scsipi peripheral,
// the geometry and the buffer queue, while sd_get_parms takes a separate sd_geometry to work on.
// bufq_state and disklabel appear only through pointers, so forward declarations are enough.
struct bufq_state;
struct disklabel;

struct sd_geometry {
	uint32_t heads, cyls, sectors;
	uint32_t blksize;	// bytes
	uint32_t rot_rate;	// rpm
	uint64_t disksize;	// blocks
	// The same capacity as disksize in a fixed unit: 1000 blocks of 4096 bytes are 8000 here.
	uint64_t disksize512;	// 512-byte units
};

struct sd_private {
	device_t sc_dev;
	struct disk sc_dk;
	int	flags;
	struct scsipi_periph *sc_periph;
	struct sd_geometry params;
	struct bufq_state *buf_queue;
	callout_t sc_callout;		// restarts sdstart
	uint8_t	type;
	char	name[16];
	krndsource_t rnd_source;	// block numbers for the entropy pool
	uint32_t seed;			// a strong random value taken at attach
};

uint64_t sd_read_capacity(struct scsipi_periph *, uint32_t *, int);
bool	sd_validate_blksize(struct scsipi_periph *, uint32_t);
int	sd_get_parms(struct sd_private *, struct sd_geometry *, int);
int	sd_build_rw(struct scsipi_periph *, bool, uint64_t, uint32_t, uint8_t *);
void	sdgetdefaultlabel(struct sd_private *, struct disklabel *);
int	sdmatch(device_t, cfdata_t, void *);
void	sdattach(device_t, device_t, void *);
int	sddetach(device_t, int);
bool	sd_shutdown(device_t, int);
bool	sd_suspend(device_t, const pmf_qual_t *);
int	sdopen(dev_t, int, int, struct lwp *);
int	sdclose(dev_t, int, int, struct lwp *);
void	sdstrategy(struct buf *);
void	sdminphys(struct buf *);
int	sdread(dev_t, struct uio *, int);
int	sdwrite(dev_t, struct uio *, int);
int	sdioctl(dev_t, u_long, void *, int, struct lwp *);
int	sdsize(dev_t);
int	sddump(dev_t, daddr_t, void *, size_t);

#endif
