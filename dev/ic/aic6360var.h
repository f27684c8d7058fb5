// The AIC-6360 core's state: command records, per-target counters and the
// controller a card front end embeds at the start of its own.
#pragma once

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "dev/scsipi/scsipiconf.h"

struct aic_acb {
	uint8_t	scsipi_cmd[16];
	int	scsipi_cmd_length;
	uint8_t	*data_addr;
	int	data_length;
	uint8_t	target_stat;
	TAILQ_ENTRY(aic_acb) chain;
	struct scsipi_xfer *xs;
	int	flags;
	int	timeout;		// ms
};

enum : int {
	ACB_ALLOC = 0x01, ACB_NEXUS = 0x02, ACB_SENSE = 0x04, ACB_ABORT = 0x40, ACB_RESET = 0x80,
};

struct aic_tinfo {
	uint32_t cmds, dconns, touts, perrs, senses;
	uint16_t lubusy;
	uint8_t	flags;			// negotiation wishes: 0x01 sync, 0x02 wide
	uint8_t	period, offset, width;
};

enum : int {
	AIC_INIT = 0, AIC_IDLE = 1, AIC_SELECTING = 2, AIC_RESELECTED = 3, AIC_CONNECTED = 4,
	AIC_DISCONNECT = 5, AIC_CMDCOMPLETE = 6, AIC_CLEANING = 7,
};

enum : int { AIC_DROP_MSGIN = 0x01, AIC_ABORTING = 0x02 };

// Outgoing messages, lowest bit first.
enum : uint8_t {
	SEND_DEV_RESET = 0x01, SEND_PARITY_ERROR = 0x02, SEND_INIT_DET_ERR = 0x04,
	SEND_REJECT = 0x08, SEND_IDENTIFY = 0x10, SEND_ABORT = 0x20,
};

constexpr int AIC_NACB = 8;
constexpr int AIC_MAX_MSG_LEN = 8;

struct aic_softc {
	device_t sc_dev;
	bus_space_tag_t sc_iot;
	bus_space_handle_t sc_ioh;
	struct scsipi_adapter sc_adapter;
	struct scsipi_channel sc_channel;

	TAILQ_HEAD(, aic_acb) free_list, ready_list, nexus_list;
	struct aic_acb *sc_nexus;
	struct aic_acb sc_acb[AIC_NACB];
	struct aic_tinfo sc_tinfo[8];

	uint8_t	*sc_dp;			// current data pointer
	int	sc_dleft;
	uint8_t	*sc_cp;			// current command pointer
	int	sc_cleft;

	uint8_t	sc_phase, sc_prevphase;
	int	sc_state;
	int	sc_flags;
	uint8_t	sc_selid;
	device_t sc_child;

	uint8_t	sc_msgpriq, sc_msgoutq, sc_lastmsg, sc_currmsg;
	uint8_t	sc_omess[AIC_MAX_MSG_LEN];
	uint8_t	*sc_omp;
	int	sc_omlen;
	uint8_t	sc_imess[AIC_MAX_MSG_LEN + 1];
	uint8_t	*sc_imp;
	int	sc_imlen;

	int	sc_initiator;		// own SCSI id
	int	sc_freq;		// MHz
	int	sc_minsync, sc_maxsync;	// period factors, recorded only
	bool	sc_dying;
};

extern int aic_debug;

bool	aic_find(bus_space_tag_t, bus_space_handle_t);
void	aicattach(struct aic_softc *);
int	aic_detach(device_t, int);
int	aicintr(void *);
void	aic_init(struct aic_softc *, int);
void	aic_scsipi_request(struct scsipi_channel *, enum scsipi_adapter_req, void *);
void	aic_minphys(struct buf *);
void	aic_timeout(void *);
int	aic_poll(struct aic_softc *, struct scsipi_xfer *, int);
void	aic_dump6360(struct aic_softc *);
void	aic_dump_driver(struct aic_softc *);
void	aic_print_active_acb(struct aic_softc *);
