#ifndef _DEV_DTV_DTVIF_H_
#define _DEV_DTV_DTVIF_H_

// What a digital-TV receiver driver gives the framework (its method table
// at "dtvbus") and what the framework gives back: the transport-stream
// callback and the scatter buffers drivers may share.

#include "sys/types.h"
#include "sys/pool.h"
#include "dev/dtv/dtvio.h"

struct uio;

constexpr size_t TS_PKTLEN = 188;
constexpr uint8_t TS_SYNC = 0x47;
constexpr uint16_t TS_NPIDS = 8192;	// PID 8192 in a request means all of them

// Transport-stream bytes as the receiver's transfer held them; a packet
// may begin in one payload and end in a later one.
struct dtv_payload {
	const uint8_t *data;
	size_t size;
};

typedef void (*dtv_submit_fn)(void *, const struct dtv_payload *);

// Every slot must be filled: the framework calls them unchecked.
struct dtv_hw_if {
	void	(*get_devinfo)(void *, struct dvb_frontend_info *);
	int	(*open)(void *, int);
	void	(*close)(void *);
	int	(*set_tuner)(void *, const struct dvb_frontend_parameters *);
	uint32_t (*get_status)(void *);
	uint16_t (*get_signal_strength)(void *);
	uint16_t (*get_snr)(void *);
	int	(*start_transfer)(void *, dtv_submit_fn, void *);
	int	(*stop_transfer)(void *);
};

struct dtv_attach_args {
	const struct dtv_hw_if *hw;
	void *priv;
};

// Hands packets to the unit given as the argument of start_transfer.
void	dtv_buffer_submit(void *, const struct dtv_payload *);

// Pages of 4096 bytes from a pool, addressed as one buffer.
struct dtv_scatter_buf {
	pool_cache_t sb_pool;
	size_t sb_size;
	size_t sb_npages;
	uint8_t **sb_page;
};

struct dtv_scatter_io {
	struct dtv_scatter_buf *sio_buf;
	off_t sio_offset;
	size_t sio_resid;
};

constexpr size_t DTV_SCATTER_PAGE = 4096;

void	dtv_scatter_buf_init(struct dtv_scatter_buf *);
int	dtv_scatter_buf_set_size(struct dtv_scatter_buf *, size_t);
void	dtv_scatter_buf_destroy(struct dtv_scatter_buf *);
paddr_t	dtv_scatter_buf_map(struct dtv_scatter_buf *, off_t);
bool	dtv_scatter_io_init(struct dtv_scatter_buf *, off_t, size_t, struct dtv_scatter_io *);
bool	dtv_scatter_io_next(struct dtv_scatter_io *, void **, size_t *);
void	dtv_scatter_io_undo(struct dtv_scatter_io *, size_t);
void	dtv_scatter_io_copyin(struct dtv_scatter_io *, const void *);
int	dtv_scatter_io_uiomove(struct dtv_scatter_io *, struct uio *);

#endif
