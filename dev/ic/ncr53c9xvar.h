// The NCR 53C9x core: the controller state a front end embeds at the
// start of its own, the front end's glue table, the command blocks and
// the per-target and per-LUN bookkeeping.
#pragma once

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/callout.h"
#include "sys/device.h"
#include "sys/evcnt.h"
#include "dev/scsipi/scsipiconf.h"

struct ncr53c9x_softc;

struct ncr53c9x_glue {
	uint8_t	(*gl_read_reg)(struct ncr53c9x_softc *, int);
	void	(*gl_write_reg)(struct ncr53c9x_softc *, int, uint8_t);
	int	(*gl_dma_isintr)(struct ncr53c9x_softc *);
	void	(*gl_dma_reset)(struct ncr53c9x_softc *);
	int	(*gl_dma_intr)(struct ncr53c9x_softc *);
	int	(*gl_dma_setup)(struct ncr53c9x_softc *, uint8_t **, size_t *, int, size_t *);
	void	(*gl_dma_go)(struct ncr53c9x_softc *);
	void	(*gl_dma_stop)(struct ncr53c9x_softc *);
	int	(*gl_dma_isactive)(struct ncr53c9x_softc *);
	void	(*gl_clear_latched_intr)(struct ncr53c9x_softc *);
};

struct ncr53c9x_ecb {
	TAILQ_ENTRY(ncr53c9x_ecb) chain;
	struct scsipi_xfer *xs;
	int	flags;
	int	timeout;		// ms
	struct {
		uint8_t	msg[3];
		uint8_t	cmd[16];
	} cmd;
	uint8_t	*daddr;			// saved data pointer
	int	clen;
	int	dleft;
	uint8_t	stat;
	uint8_t	tag[2];			// type, id
};
enum : int {
	ECB_ALLOC = 0x01, ECB_READY = 0x02, ECB_SENSE = 0x04, ECB_ABORT = 0x40, ECB_RESET = 0x80,
	ECB_TENTATIVE_DONE = 0x100,
};

struct ncr53c9x_linfo {
	int64_t	lun;
	LIST_ENTRY(ncr53c9x_linfo) link;
	int64_t	last_used;		// seconds of uptime
	uint8_t	used;			// tagged commands outstanding
	uint8_t	busy;			// 1 untagged on the bus, 2 sense pending
	struct ncr53c9x_ecb *untagged;
	struct ncr53c9x_ecb *queued[256];
};
enum : uint8_t { LUN_FREE = 0, LUN_UNTAGGED = 1, LUN_SENSE = 2 };

struct ncr53c9x_tinfo {
	int	cmds, dconns, senses;
	uint8_t	flags;
	uint8_t	period, offset;
	uint8_t	cfg3;
	uint8_t	width;
	LIST_HEAD(lun_list, ncr53c9x_linfo) luns;
	struct ncr53c9x_linfo *lun[8];
};
enum : uint8_t {
	T_NEGOTIATE = 0x02, T_WDTRSENT = 0x04, T_SYNCMODE = 0x08, T_SYNCHOFF = 0x10,
	T_RSELECTOFF = 0x20, T_TAG = 0x40, T_WIDE = 0x80,
};

TAILQ_HEAD(ncr53c9x_ecb_list, ncr53c9x_ecb);

struct ncr53c9x_softc {
	device_t sc_dev;
	struct evcnt sc_intrcnt;
	struct scsipi_adapter sc_adapter;
	struct scsipi_channel sc_channel;
	device_t sc_child;
	callout_t sc_watchdog;
	const struct ncr53c9x_glue *sc_glue;
	int	sc_cfflags;
	uint8_t	sc_cfg1, sc_cfg2, sc_cfg3, sc_cfg3_fscsi, sc_cfg4, sc_cfg5;
	uint8_t	sc_ccf, sc_timeout;
	uint8_t	sc_espstat, sc_espintr, sc_espstep, sc_espstat2;
	struct ncr53c9x_ecb_list ready_list;
	struct ncr53c9x_ecb *sc_nexus;
	int	sc_ntarg;
	struct ncr53c9x_tinfo *sc_tinfo;
	uint8_t	*sc_dp;
	ssize_t	sc_dleft;
	int	sc_phase, sc_prevphase;
	uint8_t	sc_state;
	uint8_t	sc_flags;
	uint8_t	sc_selid;
	uint8_t	sc_lastcmd;
	uint16_t sc_msgify;
	uint16_t sc_msgout, sc_msgpriq, sc_msgoutq;
	uint8_t	*sc_omess, *sc_omp;
	size_t	sc_omlen;
	uint8_t	*sc_imess;
	size_t	sc_imlen;
	uint8_t	*sc_cmdp;
	size_t	sc_cmdlen;
	int	sc_freq;		// MHz
	int	sc_id;
	int	sc_rev;
	int	sc_features;
	int	sc_minsync;		// 4 ns units; 0 async only
	int	sc_maxxfer;
	kmutex_t sc_lock;
	bool	sc_omess_self, sc_imess_self;
	bool	sc_dying;		// detaching: no new work
};

// States, flags, message bits, features, variants.
enum : uint8_t {
	NCR_UNINIT = 0, NCR_IDLE = 1, NCR_SELECTING = 2, NCR_RESELECTED = 3, NCR_IDENTIFIED = 4,
	NCR_CONNECTED = 5, NCR_DISCONNECT = 6, NCR_CMDCOMPLETE = 7, NCR_CLEANING = 8,
	NCR_SBR = 9,
};
enum : uint8_t {
	NCR_DROP_MSGI = 0x01, NCR_ABORTING = 0x02, NCR_SYNCHNEGO = 0x08, NCR_ICCS = 0x10,
	NCR_WAITI = 0x20, NCR_ATN = 0x40, NCR_EXPECT_ILLCMD = 0x80,
};
enum : uint16_t {
	SEND_DEV_RESET = 0x001, SEND_PARITY_ERROR = 0x002, SEND_INIT_DET_ERR = 0x004,
	SEND_REJECT = 0x008, SEND_IDENTIFY = 0x010, SEND_ABORT = 0x020, SEND_WDTR = 0x040,
	SEND_SDTR = 0x080, SEND_TAG = 0x100,
};
enum : int {
	NCR_F_HASCFG3 = 0x01, NCR_F_FASTSCSI = 0x02, NCR_F_DMASELECT = 0x04,
	NCR_F_SELATN3 = 0x08,
};
enum : int {
	NCR_VARIANT_ESP100 = 0, NCR_VARIANT_ESP100A = 1, NCR_VARIANT_ESP200 = 2,
	NCR_VARIANT_NCR53C94 = 3, NCR_VARIANT_NCR53C96 = 4, NCR_VARIANT_ESP406 = 5,
	NCR_VARIANT_FAS408 = 6, NCR_VARIANT_FAS216 = 7, NCR_VARIANT_AM53C974 = 8,
	NCR_VARIANT_FAS366 = 9, NCR_VARIANT_NCR53C90_86C01 = 10, NCR_VARIANT_MAX = 11,
};

extern const char *const ncr53c9x_variant_names[NCR_VARIANT_MAX];

void	ncr53c9x_attach(struct ncr53c9x_softc *);
int	ncr53c9x_detach(struct ncr53c9x_softc *, int);
void	ncr53c9x_init(struct ncr53c9x_softc *, int);
void	ncr53c9x_reset(struct ncr53c9x_softc *);
void	ncr53c9x_scsipi_request(struct scsipi_channel *, enum scsipi_adapter_req, void *);
int	ncr53c9x_intr(void *);
// The message-in buffer holds a whole message (its first len bytes).
bool	ncr53c9x_msg_complete(const uint8_t *, size_t);
// The period register's value (clock cycles) for a period in 4 ns units.
int	ncr53c9x_stp2cpb(const struct ncr53c9x_softc *, int);
// The clock conversion factor (as the chip takes it) and the selection
// timeout register's value for a clock in MHz.
void	ncr53c9x_clock_factors(int, uint8_t *, uint8_t *);
// The sweeper's pass with the uptime given (seconds).
void	ncr53c9x_sweep(struct ncr53c9x_softc *, int64_t);

inline uint8_t
NCR_READ_REG(struct ncr53c9x_softc *sc, int r)
{
	return sc->sc_glue->gl_read_reg(sc, r);
}

inline void
NCR_WRITE_REG(struct ncr53c9x_softc *sc, int r, uint8_t v)
{
	sc->sc_glue->gl_write_reg(sc, r, v);
}
