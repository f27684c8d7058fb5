// The CD driver's unit record and what its control requests share with it.
#ifndef _DEV_SCSIPI_CDVAR_H_
#define _DEV_SCSIPI_CDVAR_H_

#include "sys/types.h"
#include "sys/disk.h"
#include "sys/mutex.h"
#include "sys/callout.h"
#include "dev/scsipi/scsipiconf.h"

struct bufq_state;
struct disklabel;

struct cd_private {
	device_t sc_dev;
	struct disk sc_dk;
	kmutex_t sc_lock;		// opens and closes; a leaf
	int	flags;
	struct scsipi_periph *sc_periph;
	struct {
		uint32_t blksize;	// bytes
		uint32_t disksize;	// blocks
		uint32_t disksize512;	// 512-byte units
	} params;
	struct bufq_state *buf_queue;
	callout_t sc_callout;		// restarts cdstart
};

int	read_cd_capacity(struct scsipi_periph *, uint32_t *, uint32_t *);
void	cdgetdefaultlabel(struct cd_private *, struct disklabel *);
void	cdbounce(struct buf *);
void	cdstrategy(struct buf *);
int	cdopen(dev_t, int, int, struct lwp *);
int	cdclose(dev_t, int, int, struct lwp *);
int	cdread(dev_t, struct uio *, int);
int	cdwrite(dev_t, struct uio *, int);
int	cdioctl(dev_t, u_long, void *, int, struct lwp *);
int	cdsize(dev_t);
int	cddump(dev_t, daddr_t, void *, size_t);
int	cdmatch(device_t, cfdata_t, void *);
void	cdattach(device_t, device_t, void *);
int	cddetach(device_t, int);

#endif
