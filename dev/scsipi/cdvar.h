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

// The table-of-contents entries request (8 bytes).
struct cd_toc_entries_req {
	uint8_t	address_format;	// 1 block address, 2 minute/second/frame
	uint8_t	starting_track;
	uint16_t data_len;	// 8 to 800
	uint32_t data;		// user address of the entries
};
static_assert(sizeof(struct cd_toc_entries_req) == 8);

inline constexpr u_long CD_PLAY_TRACKS = 0x80046301, CD_READ_TOC_HEADER = 0x40046304,
	CD_READ_TOC_ENTRIES = 0xc0086305, CD_READ_MSADDR = 0xc0046306,
	CD_ALLOW_REMOVAL = 0x20006319, CD_PREVENT_REMOVAL = 0x2000631a,
	CD_RESET = 0x20006315, CD_START = 0x20006316, CD_STOP = 0x20006317,
	CD_EJECT = 0x20006318, CD_CLOSE_TRAY = 0x2000631b, CD_LOAD_UNLOAD = 0x8002631a,
	SCSI_RESET_UNIT = 0x20005107, ODIOCEJECTMEDIA = 0x20006470,
	DIOCLOCKMEDIA = 0x80046471, DIOCTESTUNIT = 0x40046480;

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
