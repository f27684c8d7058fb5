// The scanner device's record and the operations of a scanner make.
#pragma once

#include "sys/types.h"
#include "sys/callout.h"
#include "sys/scanio.h"

struct buf;
struct bufq_state;
struct scsipi_periph;
struct scsipi_attach_info;
struct ss_softc;

struct ss_model_ops {
	int	(*set_params)(struct ss_softc *, struct scan_io *);
	int	(*trigger_scanner)(struct ss_softc *);
	int	(*get_params)(struct ss_softc *);
	void	(*minphys)(struct ss_softc *, struct buf *);
	void	(*read)(struct ss_softc *, struct buf *);
	int	(*rewind_scanner)(struct ss_softc *);
	int	(*load_adf)(struct ss_softc *);
	int	(*unload_adf)(struct ss_softc *);
};

inline constexpr int SSF_TRIGGERED = 0x01, SSF_AUTOCONF = 0x04;
// The minor number: the open mode in bits 0-1, the unit from bit 4.
inline constexpr int SSMODE_REWIND = 0, SSMODE_NOREWIND = 1, SSMODE_CONTROL = 3;

struct ss_softc {
	device_t sc_dev;
	int	flags;
	struct scsipi_periph *sc_periph;
	struct scan_io sio;
	struct bufq_state *buf_queue;
	callout_t sc_callout;
	const struct ss_model_ops *special;
};

void	ssrestart(void *);
void	mustek_attach(struct ss_softc *, struct scsipi_attach_info *);
void	scanjet_attach(struct ss_softc *, struct scsipi_attach_info *);
