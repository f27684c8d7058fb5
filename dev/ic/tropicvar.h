#ifndef _DEV_IC_TROPICVAR_H_
#define _DEV_IC_TROPICVAR_H_
// The TROPIC core: the soft state an attachment fills (windows, sizes,
// hooks) before tr_reset and tr_attach, and the core's entries. The
// attachment registers tr_intr at the network level.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/callout.h"
#include "net/if.h"
#include "net/if_media.h"

struct tr_softc {
	device_t	sc_dev;
	void		*sc_ih;
	struct ifnet	sc_ethercom;	// the interface; token type
	struct ifmedia	sc_media;
	uint8_t		sc_xmit_correlator;
	int		sc_xmit_buffers;	// free fast-path buffers
	int		sc_minbuf;		// free before a frame starts
	int		sc_nbuf;		// fast-path buffers in all
	bus_size_t	sc_txca;
	bus_space_tag_t	sc_piot;
	bus_space_handle_t sc_pioh;
	bus_space_tag_t	sc_memt;
	bus_space_handle_t sc_sramh;
	bus_space_handle_t sc_mmioh;
	callout_t	sc_init_callout;	// reopen after an open error
	callout_t	sc_reinit_callout;	// re-initialise after signal loss
	int		(*sc_mediachange)(struct tr_softc *);
	void		(*sc_mediastatus)(struct tr_softc *, struct ifmediareq *);
	// Receive copy state.
	bus_size_t	rbuf, rbufnext, rbufdata;
	int		rbufleft;
	uint32_t	rbufhops;	// buffers taken up for this frame
	bus_size_t	sc_aca;
	bus_size_t	sc_ssb, sc_arb, sc_srb, sc_asb;
	u_int		sc_srb_valid;		// the SRB offset is known
	uint32_t	sc_srb_responses;	// SRB responses the handler took
	u_int		sc_init_status;
	uint32_t	sc_memwinsz;
	uint32_t	sc_memsize;
	uint32_t	sc_memreserved;
	uint32_t	sc_maddr;
	int		sc_dhb4maxsz;
	int		sc_dhb16maxsz;
	int		sc_maxmtu;
	uint16_t	exsap_station;
	void		*sc_sdhook;
	int		(*sc_enable)(struct tr_softc *);
	void		(*sc_disable)(struct tr_softc *);
	int		sc_enabled;
	// Counts for tests: frames the fast path sent, the buffers the
	// last one took.
	uint64_t	sc_fp_frames;
	int		sc_fp_lastbufs;
};

enum : u_int {
	INIT_STATUS_16 = 0x01,	// ring speed 16 Mbit/s
	FAST_PATH_TRANSMIT = 0x20,
};

int	tr_reset(struct tr_softc *);
int	tr_config(struct tr_softc *);
int	tr_attach(struct tr_softc *);
int	tr_intr(void *);
void	tr_init(void *);
void	tr_stop(struct tr_softc *);
int	tr_setspeed(struct tr_softc *, uint8_t);
void	tr_sleep(struct tr_softc *);
int	tr_enable(struct tr_softc *);
void	tr_disable(struct tr_softc *);
int	tr_activate(device_t, devact_t);
int	tr_detach(device_t, int);
int	tropic_mediachange(struct tr_softc *);
void	tropic_mediastatus(struct tr_softc *, struct ifmediareq *);
// The media lists the identification bytes offer (for tests): the
// words in order, their count, and the default's index (-1 none).
int	tr_media_list(uint8_t media_type, uint8_t rates, uint8_t default_media, bool at16,
	    int words[4], int *default_index);
// Data-hold buffers of a classic adapter for a buffer length.
int	tr_dhb_count(uint32_t memsize, uint32_t reserved, int dhb_len);

#endif
