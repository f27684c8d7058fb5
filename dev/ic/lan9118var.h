#ifndef _DEV_IC_LAN9118VAR_H_
#define _DEV_IC_LAN9118VAR_H_

// The SMSC LAN9118-family core's state. A bus attachment fills the
// device, the tag, the handle, the flags and (with LAN9118_FLAGS_NO_EEPROM)
// the station address, calls lan9118_attach and routes the chip's
// interrupt to lan9118_intr.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/callout.h"
#include "sys/rnd.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"

struct lan9118_softc {
	device_t		sc_dev;
	struct ethercom		sc_ec;
	struct mii_data		sc_mii;
	bus_space_tag_t		sc_iot;
	bus_space_handle_t	sc_ioh;
	uint16_t		sc_id;
	uint16_t		sc_rev;
	uint8_t			sc_enaddr[ETHER_ADDR_LEN];
	uint32_t		sc_afc_cfg;
	callout_t		sc_tick;
	uint32_t		sc_flags;
	krndsource_t		sc_rnd_source;
};

enum : uint32_t {
	LAN9118_FLAGS_SWAP = 0x1,
	LAN9118_FLAGS_NO_EEPROM = 0x2,
};

int	lan9118_attach(struct lan9118_softc *);
int	lan9118_intr(void *);
void	lan9118_start(struct ifnet *);
int	lan9118_ioctl(struct ifnet *, u_long, void *);
int	lan9118_init(struct ifnet *);
void	lan9118_stop(struct ifnet *, int);
void	lan9118_watchdog(struct ifnet *);

#endif
