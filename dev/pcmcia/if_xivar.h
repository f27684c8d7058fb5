#ifndef _DEV_PCMCIA_IF_XIVAR_H_
#define _DEV_PCMCIA_IF_XIVAR_H_
// The Xircom CE Ethernet controller: the soft state its parent fills
// (register window, chip variant, hooks) before xi_attach, and the
// register file of the 16-byte window. Registers 0-7 answer on every
// page; 8-15 belong to the page written to register 1.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/rnd.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"

enum : bus_size_t {
	XI_CR = 0,		// command (write), status on page 0 (read)
	XI_PR = 1,		// page select
	XI_EDP = 4,		// FIFO data port, 16 bits
	XI_ISR = 6,		// interrupt status
	// Page 0.
	XI_TSO = 8,		// free transmit space, bits 0-14
	XI_TRS = 10,		// length of the packet to come, plus 2
	XI_RSR = 12,		// receive status (read)
	XI_DO = 12,		// receive pointer command (write)
	XI_RBC = 14,		// byte count of the waiting packet
	// Page 1.
	XI_IMR0 = 12, XI_IMR1 = 13,
	// Page 2.
	XI_RBS = 8, XI_LED = 10, XI_LED3 = 11, XI_MSR = 12, XI_GPR2 = 13,
	// Page 4.
	XI_GPR0 = 8, XI_GPR1 = 9, XI_BV = 10,
	// Page 0x40.
	XI_CMD0 = 8, XI_RXST0 = 9, XI_TXST0 = 11, XI_TXST1 = 12,
	XI_RX0MSK = 13, XI_TX0MSK = 14, XI_TX1MSK = 15,
	// Page 0x42.
	XI_SWC0 = 8, XI_SWC1 = 9,
	// Pages 0x50-0x57: the address table.
	XI_IA = 8,
};

enum : uint8_t {
	XI_TRANSMIT = 0x01, XI_SOFT_RESET = 0x02, XI_ENABLE_INT = 0x04,
	XI_CLR_RX_OVERRUN = 0x20, XI_RESTART_TX = 0x40,
	XI_RSR_RX_OK = 0x80, XI_RSR_TOO_LONG = 0x04, XI_RSR_CRC = 0x20, XI_RSR_ALIGN = 0x10,
	XI_ESR_FULL_PACKET = 0x01,
	XI_RX_OVERRUN = 0x10,
	XI_CMD0_ONLINE = 0x04, XI_CMD0_ENABLE_RX = 0x20, XI_CMD0_OFFLINE = 0x80,
	XI_SWC1_IND_ADDR = 0x01, XI_SWC1_ALLMULTI = 0x02, XI_SWC1_PROMISC = 0x04,
	XI_SWC1_AUTO_MEDIA = 0x80,
	XI_MDIO_CLK = 0x01, XI_MDIO_OUT = 0x02, XI_MDIO_DRIVE = 0x08, XI_MDIO_ALWAYS = 0x04,
	XI_MDIO_IN = 0x20,
};

enum : uint16_t {
	XI_DO_SKIP_RX_PACKET = 0x8000, XI_DO_CHAIN = 0x2000,
	XI_TX_EXCESS_COLL = 0x0002, XI_TX_ABORT = 0x0040,
};

// Chip variants the parent tells from the card's identifier.
enum { XI_CHIPVER_0 = 0, XI_CHIPVER_1 = 1, XI_CHIPVER_DINGO = 2 };

// Receive work per interrupt: past this many bytes further packets are
// dropped in the chip.
constexpr int XI_MAX_RX_BYTES = 12000;
extern int xidebug;
// Packets per interrupt, a bound of its own: a chip that keeps showing a
// packet of no bytes cannot hold the interrupt.
constexpr int XI_MAX_RX_PACKETS = 64;
constexpr int XI_MAX_ADDRS = 10;

struct xi_softc {
	device_t		sc_dev;
	struct ethercom		sc_ethercom;
	struct mii_data		sc_mii;
	bus_space_tag_t		sc_bst;
	bus_space_handle_t	sc_bsh;
	int			(*sc_enable)(struct xi_softc *);
	void			(*sc_disable)(struct xi_softc *);
	int			sc_enabled;
	int			sc_chipset;
	int			sc_rev;
	krndsource_t		sc_rnd_source;
};

void	xi_attach(struct xi_softc *sc, const uint8_t *myea);
int	xi_detach(device_t self, int flags);
int	xi_intr(void *arg);
void	xi_start(struct ifnet *ifp);
int	xi_ioctl(struct ifnet *ifp, u_long cmd, void *data);
int	xi_mdi_read(device_t self, int phy, int reg);
void	xi_mdi_write(device_t self, int phy, int reg, int value);
// The address table as it is written to the chip (60 bytes) and the
// filter mode, for the running interface's memberships.
void	xi_set_address(struct xi_softc *sc);
int	xi_enable(struct xi_softc *sc);
void	xi_disable(struct xi_softc *sc);
void	xi_init(struct xi_softc *sc);
void	xi_stop(struct xi_softc *sc);

#endif
