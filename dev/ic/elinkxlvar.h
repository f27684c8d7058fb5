#ifndef _DEV_IC_ELINKXLVAR_H_
#define _DEV_IC_ELINKXLVAR_H_

// The 3Com EtherLink XL core's state, as its bus front end fills it.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/callout.h"
#include "sys/rnd.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"
#include "dev/ic/elinkxlreg.h"

constexpr int EX_NUPD = 128, EX_NDPD = 256;
constexpr bus_size_t EX_IP4CSUMTX_PADLEN = 36;

struct ex_rxdesc {
	struct ex_rxdesc *rx_next;
	struct mbuf	*rx_mbhead;
	bus_dmamap_t	rx_dmamap;
	struct ex_upd	*rx_upd;
};

struct ex_txdesc {
	struct ex_txdesc *tx_next;
	struct mbuf	*tx_mbhead;
	bus_dmamap_t	tx_dmamap;
	struct ex_dpd	*tx_dpd;
};

// Controller flags, per product from the front end.
enum : int {
	EX_CONF_MII = 0x001,
	EX_CONF_INTPHY = 0x002,		// only PHY 24 answers
	EX_CONF_90XB = 0x004,
	EX_CONF_INV_LED_POLARITY = 0x010,
	EX_CONF_PHY_POWER = 0x020,
	EX_CONF_EEPROM_OFF = 0x040,
	EX_CONF_EEPROM_8BIT = 0x080,
	EX_CONF_SWAP_PHYS = 0x100,	// a function status window
	EX_CONF_RESETHACK = 0x200,
	EX_CONF_NO_XCVR_PWR = 0x400,
};

enum : int { EX_FLAGS_ATTACHED = 0x1 };

// Everything below runs at IPL 5: the interrupt, the ioctls, the tick.
struct ex_softc {
	device_t	sc_dev;
	struct ethercom	sc_ethercom;
	bus_space_tag_t	sc_iot;
	bus_space_handle_t sc_ioh;
	bus_dma_tag_t	sc_dmat;

	bus_dma_segment_t sc_useg, sc_dseg;
	int		sc_urseg, sc_drseg;
	bus_dmamap_t	sc_upd_dmamap, sc_dpd_dmamap;
	struct ex_upd	*sc_upd;
	struct ex_dpd	*sc_dpd;
	void		*sc_pad;	// the zeroed pad after the DPDs

	struct ex_txdesc sc_txdescs[EX_NDPD];
	struct ex_txdesc *tx_free, *tx_ftail, *tx_head, *tx_tail;
	struct ex_rxdesc sc_rxdescs[EX_NUPD];
	struct ex_rxdesc *rx_head, *rx_tail;

	struct ifmedia	ex_media;
	struct mii_data	ex_mii;
	callout_t	ex_mii_callout;

	int		tx_start_thresh;
	int		tx_succ_ok;	// good completions since the last underrun (to 256)
	int		ex_conf;	// controller flags
	int		ex_connectors;	// media options of window 3
	bool		enabled;
	int		(*enable)(struct ex_softc *);
	void		(*disable)(struct ex_softc *);
	void		(*intr_ack)(struct ex_softc *);
	short		sc_if_flags;
	int		ex_flags;
	krndsource_t	rnd_source;
	struct device_suspensor sc_suspensor;
	pmf_qual_t	sc_qual;
};

void	ex_config(struct ex_softc *);
int	ex_intr(void *);
int	ex_init(struct ifnet *);
void	ex_start(struct ifnet *);
void	ex_stop(struct ifnet *, int);
int	ex_ioctl(struct ifnet *, u_long, void *);
void	ex_watchdog(struct ifnet *);
int	ex_media_chg(struct ifnet *);
void	ex_media_stat(struct ifnet *, struct ifmediareq *);
int	ex_ifflags_cb(struct ethercom *);
void	ex_tick(void *);
void	ex_getstats(struct ex_softc *);
void	ex_printstats(struct ex_softc *);
void	ex_reset(struct ex_softc *);
int	ex_enable(struct ex_softc *);
void	ex_disable(struct ex_softc *);
int	ex_activate(device_t, devact_t);
int	ex_detach(struct ex_softc *);
bool	ex_shutdown(device_t, int);
uint16_t ex_read_eeprom(struct ex_softc *, int);
int	ex_eeprom_busy(struct ex_softc *);
int	ex_add_rxbuf(struct ex_softc *, struct ex_rxdesc *);
void	ex_set_mc(struct ex_softc *);
void	ex_set_media(struct ex_softc *);
void	ex_set_xcvr(struct ex_softc *, uint16_t);
void	ex_probemedia(struct ex_softc *);
void	ex_setup_tx(struct ex_softc *);
int	ex_mii_readreg(device_t, int, int);
void	ex_mii_writereg(device_t, int, int, int);
void	ex_mii_statchg(device_t);

#endif
