#ifndef _DEV_IC_ELINK3VAR_H_
#define _DEV_IC_ELINK3VAR_H_

// The EtherLink III core: the soft state a bus front end fills (window,
// bus type, chip flags, hooks) before epconfig, and the core's entries.
// The front end registers epintr as the chip's interrupt handler.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/callout.h"
#include "sys/rnd.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"

enum : int { EP_RX_SPARES = 8 };

enum : uint32_t {
	EP_FLAGS_CONFIGURED = 0x40000,
	ELINK_FLAGS_MII = 0x4000,
	ELINK_FLAGS_USEFIFOBUFFER = 0x8000,
	ELINK_FLAGS_USESHAREDMEM = 0x10000,
	ELINK_FLAGS_FORCENOWAIT = 0x20000,
};

enum : uint16_t {
	ELINK_CHIPSET_3C509 = 0,
	ELINK_CHIPSET_VORTEX = 1,
	ELINK_CHIPSET_BOOMERANG = 2,
	ELINK_CHIPSET_ROADRUNNER = 3,
	ELINK_CHIPSET_CORKSCREW = 4,
};

enum : uint8_t {
	ELINK_BUS_PCMCIA = 1,
	ELINK_BUS_32BIT = 0x02,
	ELINK_BUS_MCA = 2,
	ELINK_BUS_PCI = 3,
	ELINK_BUS_EISA = 6,
};

struct ep_softc {
	device_t		sc_dev;
	void			*sc_ih;		// set and cleared by the front end
	struct ethercom		sc_ethercom;
	struct mii_data		sc_mii;		// its first member is the media record
	callout_t		sc_tick_callout;
	callout_t		sc_fill_tick;
	bus_space_tag_t		sc_io_tag;
	bus_space_handle_t	sc_io_handle;
	uint32_t		sc_state_flags;
	struct mbuf		*sc_rx_spare[EP_RX_SPARES];
	uint32_t		sc_rx_spare_next;
	uint32_t		sc_rx_spare_last;
	// In 4-byte units beyond the frame's own length.
	uint32_t		sc_tx_start_threshold;
	// Transmissions since the last underrun, modulo 128.
	uint32_t		sc_tx_ok_count;
	uint32_t		sc_chip_flags;
	uint16_t		sc_chip_family;
	uint8_t			sc_bus_type;
	uint32_t		sc_tx_avail_shift;
	krndsource_t		sc_rnd_source;
	int			(*sc_enable)(struct ep_softc *);
	void			(*sc_disable)(struct ep_softc *);
	int			sc_enabled;
};

int	epconfig(struct ep_softc *sc, uint16_t chip_family, const uint8_t *enaddr);
int	epintr(void *arg);
void	epstart(struct ifnet *ifp);
int	epioctl(struct ifnet *ifp, u_long cmd, void *data);
void	epwatchdog(struct ifnet *ifp);
int	epinit(struct ifnet *ifp);
void	epstop(struct ifnet *ifp, int disable);
int	ep_detach(device_t self, int flags);
int	ep_activate(device_t self, devact_t act);
int	epenable(struct ep_softc *sc);
void	epdisable(struct ep_softc *sc);

#endif
