#ifndef _DEV_IC_MB86960VAR_H_
#define _DEV_IC_MB86960VAR_H_

// The MB86960/MB86965 core: the soft state a front end fills (register
// window, flags, hooks) before mb86960_attach and mb86960_config, and the
// core's entries. The front end registers mb86960_intr as the chip's
// interrupt handler.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/rnd.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"

enum : uint32_t {
	FE_FLAGS_MB86960 = 0x01,	// an MB86960, not an MB86965
	FE_FLAGS_SBW_BYTE = 0x02,	// the host bus is 8 bits wide
	FE_FLAGS_SRAM_150ns = 0x04,	// slow buffer memory
};

enum : uint32_t {
	FE_STAT_ENABLED = 0x1,		// the card is powered
	FE_STAT_ATTACHED = 0x2,
};

struct mb86960_softc {
	device_t		 sc_dev;
	struct ethercom		 sc_ec;
	struct ifmedia		 sc_media;
	bus_space_tag_t		 sc_bst;
	bus_space_handle_t	 sc_bsh;
	uint32_t		 sc_flags;
	// Prototypes of the control registers.
	uint8_t			 proto_dlcr4, proto_dlcr5, proto_dlcr6, proto_dlcr7;
	uint8_t			 proto_bmpr13;
	void			(*init_card)(struct mb86960_softc *);
	void			(*stop_card)(struct mb86960_softc *);
	int			 txb_size;	// one transmit buffer: 2048, 4096 or 8192
	int			 txb_free;	// bytes left in the buffer being filled
	int			 txb_count;	// frames in the buffer being filled
	int			 txb_sched;	// frames handed to the transmitter
	// A new hash waits for the transmitter and receiver to go idle: it
	// can be loaded only with the controller stopped.
	int			 filter_pending;
	uint8_t			 filter[8];
	uint8_t			 sc_enaddr[ETHER_ADDR_LEN];
	krndsource_t		 rnd_source;
	uint32_t		 sc_stat;
	int			(*sc_enable)(struct mb86960_softc *);
	void			(*sc_disable)(struct mb86960_softc *);
	int			(*sc_mediachange)(struct mb86960_softc *);
	void			(*sc_mediastatus)(struct mb86960_softc *, struct ifmediareq *);
};

void	mb86960_attach(struct mb86960_softc *, const uint8_t *enaddr);
void	mb86960_config(struct mb86960_softc *, int *media, int nmedia, int defmedia);
int	mb86960_intr(void *);
void	mb86960_init(struct mb86960_softc *);
void	mb86960_stop(struct mb86960_softc *);
void	mb86960_reset(struct mb86960_softc *);
void	mb86960_start(struct ifnet *);
int	mb86960_ioctl(struct ifnet *, u_long, void *);
void	mb86960_watchdog(struct ifnet *);
int	mb86960_enable(struct mb86960_softc *);
void	mb86960_disable(struct mb86960_softc *);
int	mb86960_activate(device_t, devact_t);
int	mb86960_detach(struct mb86960_softc *);
void	mb86960_setmode(struct mb86960_softc *);
void	mb86960_getmcaf(struct ethercom *, uint8_t af[8]);
int	mb86960_mediachange(struct ifnet *);
void	mb86960_mediastatus(struct ifnet *, struct ifmediareq *);
void	mb86965_read_eeprom(bus_space_tag_t, bus_space_handle_t, uint8_t data[32]);

#endif
