#ifndef _DEV_DTV_DTVVAR_H_
#define _DEV_DTV_DTVVAR_H_

// The framework's own records, shared by its files: the unit, its DVR ring
// and its demultiplexer filters.

#include "sys/types.h"
#include "sys/condvar.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/select.h"
#include "dev/dtv/dtvif.h"

struct lwp;
struct uio;

constexpr size_t DTV_SEGMENT = 128 * 1024;
constexpr size_t DTV_RING = 4 * 1024 * 1024;
constexpr int DTV_NSLOTS = 16;
constexpr size_t DTV_SECTION_MAX = 4096;

// Minor number: unit in bits 0-3, personality in bits 4-7.
enum dtv_minor : int { DTV_FRONTEND = 0, DTV_DEMUX = 1, DTV_DVR = 2 };
inline int dtv_unit_of(dev_t dev) { return (int)(minor(dev) & 0x0f); }
inline int dtv_kind_of(dev_t dev) { return (int)((minor(dev) >> 4) & 0x0f); }

struct dtv_buffer {
	size_t db_offset;		// into the scatter buffer
	size_t db_bytesused;
	size_t db_length;
	SIMPLEQ_ENTRY(dtv_buffer) db_entries;
};
SIMPLEQ_HEAD(dtv_bufq, dtv_buffer);

struct dtv_softc;

enum dtv_demux_mode : uint8_t { DTV_DEMUX_MODE_NONE = 0, DTV_DEMUX_MODE_SECTION = 1,
	DTV_DEMUX_MODE_PES = 2 };

struct dtv_demux_slot {
	uint8_t sec_data[DTV_SECTION_MAX];
	uint16_t sec_offset;		// bytes received
	uint16_t sec_length;		// expected total
};

struct dtv_demux {
	struct dtv_softc *dd_sc;
	struct selinfo dd_sel;
	kmutex_t dd_lock;		// the slots and counters; after demux_lock
	kcondvar_t dd_section_cv;
	bool dd_running;		// under the unit's lock
	dtv_demux_mode dd_mode;
	struct dmx_sct_filter_params dd_secfilt;
	struct dtv_demux_slot dd_slot[DTV_NSLOTS];
	int dd_rp, dd_wp, dd_nsections;
	TAILQ_ENTRY(dtv_demux) dd_entries;
};
TAILQ_HEAD(dtv_demux_list, dtv_demux);

struct dtv_stream {
	size_t ds_nbufs;
	struct dtv_buffer **ds_buf;
	struct dtv_scatter_buf ds_data;
	struct dtv_bufq ds_ingress, ds_egress;
	kmutex_t ds_ingress_lock;	// ds_ingress; never held with ds_egress_lock
	kmutex_t ds_egress_lock;	// ds_egress, ds_bytesread
	kcondvar_t ds_sample_cv;
	struct selinfo ds_sel;
	size_t ds_bytesread;		// of the head ready segment
	// The start of a packet the last submission cut off; only the
	// receiver's completion touches it, and setup while it is stopped.
	uint8_t ds_carry[TS_PKTLEN];
	size_t ds_carrylen;
};

struct dtv_softc {
	device_t sc_dev;
	const struct dtv_hw_if *sc_hw;
	void *sc_priv;
	bool sc_dying;			// the ring could not be had
	kmutex_t sc_lock;		// sc_open, sc_demux_runcnt, filters' running; first
	int sc_open;
	struct dtv_stream sc_stream;
	uint8_t sc_ts_pidfilter[TS_NPIDS];
	struct dtv_demux_list sc_demux_list;
	kmutex_t sc_demux_lock;		// sc_demux_list; before each filter's lock
	int sc_demux_runcnt;
	uint64_t sc_dropped;		// packets the full ring could not take
};

inline uint16_t
ts_pid(const uint8_t *pkt)
{
	return (uint16_t)(((pkt[1] & 0x1f) << 8) | pkt[2]);
}

extern struct cfdriver dtv_cd;
extern const struct cdevsw dtv_cdevsw;
extern struct cfattach dtv_ca;

int	dtv_buffer_realloc(struct dtv_softc *, size_t);
int	dtv_buffer_setup(struct dtv_softc *);
void	dtv_buffer_flush(struct dtv_softc *);
int	dtv_buffer_read(struct dtv_softc *, struct uio *, int);
int	dtv_buffer_poll(struct dtv_softc *, int, struct lwp *);

void	dtv_common_close(struct dtv_softc *);
int	dtv_demux_open(struct dtv_softc *, int, int, struct lwp *);
void	dtv_demux_write(struct dtv_softc *, const uint8_t *, size_t);
uint32_t dtv_crc32(const uint8_t *, size_t);
int	dtv_modcmd(int, void *);

#endif
