// The tape driver's unit record and what its bus front-ends share with it.
#ifndef _DEV_SCSIPI_STVAR_H_
#define _DEV_SCSIPI_STVAR_H_

#include "sys/types.h"
#include "sys/callout.h"
#include "sys/rnd.h"
#include "sys/mtio.h"
#include "dev/scsipi/scsipiconf.h"

struct bufq_state;

// Drive operations of the bus front-ends.
enum { TAPEOP_LIMITS = 0, TAPEOP_SENSE = 1, TAPEOP_SELECT = 2, TAPEOP_COMP_ON = 3,
	TAPEOP_COMP_OFF = 4 };

struct st_mode {
	int	quirks;
	uint32_t blksize;
	uint8_t	density;
};

struct st_private {
	device_t sc_dev;
	int	(*ops)(struct st_private *, int, int);
	int	flags;
	int	quirks;			// the drive's and the current mode's
	uint32_t blksize;		// 0: variable
	uint8_t	density;
	int	page_0_size;
	int	last_dsty;
	uint16_t sense_info, sense_key;
	uint8_t	asc, ascq;
	int64_t	fileno, blkno;		// -1: unknown
	int32_t	last_io_resid, last_ctl_resid;
	struct scsipi_periph *sc_periph;
	uint32_t blkmin, blkmax;	// 0: no limit
	uint32_t numblks, media_blksize;
	uint8_t	media_density;
	int	drive_quirks;
	struct st_mode modes[4];
	uint8_t	modeflags[4];
	uint8_t	sense_data[64];		// vendor mode page 0
	struct bufq_state *buf_queue;
	callout_t sc_callout;		// restarts ststart
	bool	onstream_failed;	// the identification failed: opens ENXIO
	krndsource_t rnd_source;	// block numbers for the entropy pool
	struct io_stats *stats;		// transfer statistics (tape kind)
};

void	stattach(device_t, struct scsipi_attach_info *);
int	stdetach(device_t, int);
int	stopen(dev_t, int, int, struct lwp *);
int	stclose(dev_t, int, int, struct lwp *);
void	ststrategy(struct buf *);
int	stread(dev_t, struct uio *, int);
int	stwrite(dev_t, struct uio *, int);
int	stioctl(dev_t, u_long, void *, int, struct lwp *);
int	stdump(dev_t, daddr_t, void *, size_t);
int	st_write_filemarks(struct st_private *, int, int);
int	st_check_eod(struct st_private *, bool, int *, int);
int	st_space(struct st_private *, int, int, int);
int	st_rewind(struct st_private *, int);
int	st_load(struct st_private *, int, int);
void	st_unmount(struct st_private *, bool);
int	st_mode_select(struct st_private *, int);
int	st_rdpos(struct st_private *, bool, uint32_t *);
int	st_setpos(struct st_private *, bool, uint32_t *);
int	st_scsibus_ops(struct st_private *, int, int);
int	st_atapibus_ops(struct st_private *, int, int);
int	st_scsibus_match(device_t, cfdata_t, void *);
void	st_scsibus_attach(device_t, device_t, void *);
int	st_atapibus_match(device_t, cfdata_t, void *);
void	st_atapibus_attach(device_t, device_t, void *);

#endif
