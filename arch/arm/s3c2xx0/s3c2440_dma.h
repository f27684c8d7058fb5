#ifndef _ARM_S3C2XX0_S3C2440_DMA_H_
#define _ARM_S3C2XX0_S3C2440_DMA_H_

// The S3C2440's four-channel DMA controller: transfers between memory and
// the peripherals' request lines, queued per channel when every channel
// that can serve a peripheral is busy.

#include "sys/types.h"
#include "sys/bus_dma.h"

inline constexpr int DMAC_N_CHANNELS = 4;
inline constexpr int DMAC_N_PERIPH = 20;
inline constexpr uint8_t DMAC_NO_CHANNEL = 0xff;

enum : int {
	DMAC_PERIPH_NONE = 0,		// memory to memory
	DMAC_PERIPH_I2SSDO = 6,
	DMAC_PERIPH_I2SSDI = 7,
	DMAC_PERIPH_SDI = 8,
};

enum : int { DMAC_BUS_TYPE_SYSTEM = 0, DMAC_BUS_TYPE_PERIPHERAL = 1 };
enum : int { DMAC_SYNC_BUS_AUTO = 0, DMAC_SYNC_BUS_SYSTEM = 1, DMAC_SYNC_BUS_PERIPHERAL = 2 };
enum : int { DMAC_XFER_WIDTH_8BIT = 0, DMAC_XFER_WIDTH_16BIT = 1, DMAC_XFER_WIDTH_32BIT = 2 };
enum : int { DMAC_XFER_MODE_DEMAND = 0, DMAC_XFER_MODE_HANDSHAKE = 1 };
enum : int { DMAC_DESC_SRC = 0, DMAC_DESC_DST = 1 };

struct dmac_desc {
	int			xd_bus_type;
	int			xd_increment;
	u_int			xd_nsegs;
	bus_dma_segment_t	*xd_dma_segs;
};

struct dmac_xfer {
	void		(*dx_done)(struct dmac_xfer *, void *);
	void		*dx_cookie;
	int		dx_peripheral;
	struct dmac_desc dx_desc[2];
	int		dx_sync_bus;
	int		dx_xfer_width;
	int		dx_xfer_mode;

	// The controller's.
	struct dmac_xfer *dx_next;	// on a channel's queue
	uint8_t		dx_channel;
	u_int		dx_unit;	// bytes
	volatile bool	dx_complete;
	bus_dma_segment_t *dx_cur[2];
	u_int		dx_left[2];	// segments left on each side
	bus_size_t	dx_off[2];	// bytes of the current segment done
	bus_size_t	dx_len;		// bytes the programmed piece moves
	uint32_t	dx_dcon;
};

void	s3c2440_dma_init(void);
struct dmac_xfer *s3c2440_dmac_allocate_xfer(int flags);
void	s3c2440_dmac_free_xfer(struct dmac_xfer *dx);
int	s3c2440_dmac_start_xfer(struct dmac_xfer *dx);
int	s3c2440_dmac_wait_xfer(struct dmac_xfer *dx, int timeout);
void	s3c2440_dmac_abort_xfer(struct dmac_xfer *dx);
int	s3c2440_dma_intr(void *arg);

#endif
