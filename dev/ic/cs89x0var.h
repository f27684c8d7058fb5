#ifndef _DEV_IC_CS89X0VAR_H_
#define _DEV_IC_CS89X0VAR_H_

// The CS8900/CS8920 core: the soft state board attachments fill before
// cs_attach, and the core's entry points.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/rnd.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/ic/cs89x0reg.h"

// Configuration flags.
enum : int {
	CFGFLG_MEM_MODE = 0x0001,
	CFGFLG_USE_SA = 0x0002,
	CFGFLG_IOCHRDY = 0x0004,
	CFGFLG_DCDC_POL = 0x0008,
	CFGFLG_DMA_MODE = 0x0020,
	CFGFLG_ATTACHED = 0x0040,
	CFGFLG_CARDBUS_HACK = 0x0080,	// the data port read as two bytes
	CFGFLG_ENABLED = 0x0100,
	CFGFLG_PARSE_EEPROM = 0x0200,
	CFGFLG_NOT_EEPROM = 0x8000,
};

enum : int { TYPE_CS8900 = 0, TYPE_CS8920 = 1, TYPE_CS8920M = 2 };

// The early-transmit table's entries.
enum : int { CS_EARLY_TX_ENTRIES = 3 };

struct cs_softc {
	device_t	sc_dev;
	struct ethercom	sc_ethercom;
	struct ifmedia	sc_media;
	void		*sc_ih;
	bus_space_tag_t	sc_iot, sc_memt;
	bus_space_handle_t sc_ioh, sc_memh;
	int		sc_irq;
	int		sc_prodid;
	int		sc_prodrev;
	bus_addr_t	sc_pktpgaddr;
	int		sc_cfgflags;
	int		sc_memorymode;
	int		sc_txbusy;
	int		sc_resetting;
	int		sc_xe_ent;
	int		sc_xe_togo;
	int		sc_carrier;
	uint8_t		sc_enaddr[ETHER_ADDR_LEN];
	int		eeprom_size;
	uint16_t	*eeprom_data;
	krndsource_t	rnd_source;

	int	(*sc_enable)(struct cs_softc *);
	void	(*sc_disable)(struct cs_softc *);
	void	(*sc_dma_process_rx)(struct cs_softc *);
	void	(*sc_dma_chipinit)(struct cs_softc *);
	void	(*sc_dma_attach)(struct cs_softc *);
	uint8_t	(*sc_io_read_1)(struct cs_softc *, bus_size_t);
	uint16_t (*sc_io_read_2)(struct cs_softc *, bus_size_t);
	void	(*sc_io_read_multi_2)(struct cs_softc *, bus_size_t, uint16_t *, bus_size_t);
	void	(*sc_io_write_2)(struct cs_softc *, bus_size_t, uint16_t);
	void	(*sc_io_write_multi_2)(struct cs_softc *, bus_size_t, const uint16_t *,
		    bus_size_t);
	uint16_t (*sc_mem_read_2)(struct cs_softc *, bus_size_t);
	void	(*sc_mem_write_2)(struct cs_softc *, bus_size_t, uint16_t);
	void	(*sc_mem_write_multi_2)(struct cs_softc *, bus_size_t, const uint16_t *,
		    bus_size_t);

	// The image the EEPROM's parse gave (CFGFLG_PARSE_EEPROM): the values
	// it stores for BusCTL, SelfCTL and the individual address.
	int		sc_eeprom_busctl, sc_eeprom_selfctl;
	int		sc_eeprom_have_addr;
	uint16_t	sc_eeprom_addr[3];
	uint16_t	sc_eeprom_image[CS_EEPROM_MAX_WORDS];
};

int	cs_attach(struct cs_softc *sc, const uint8_t *enaddr, const int *media, int nmedia,
	    int defmedia);
int	cs_detach(struct cs_softc *sc);
int	cs_activate(device_t self, devact_t act);
int	cs_intr(void *arg);
int	cs_verify_eeprom(struct cs_softc *sc);
int	cs_read_eeprom(struct cs_softc *sc, int word, uint16_t *out);
int	cs_reset_chip(struct cs_softc *sc);
int	cs_init(struct ifnet *ifp);
void	cs_stop(struct ifnet *ifp, int disable);
int	cs_ioctl(struct ifnet *ifp, u_long cmd, void *data);
void	cs_start_output(struct ifnet *ifp);

// The early-transmit table, for tests: the TxCMD value, the better
// entry, the bids made before moving to it, and the worse entry.
struct cs_xmit_early {
	uint16_t	txcmd;
	int		better;
	int		better_count;
	int		worse;
};
extern const struct cs_xmit_early cs_xmit_early_table[CS_EARLY_TX_ENTRIES];

// PacketPage access in the mode the chip is in.
uint16_t	cs_read_packet_page(struct cs_softc *sc, int offset);
void		cs_write_packet_page(struct cs_softc *sc, int offset, uint16_t val);
uint16_t	_CS_READ_PACKET_PAGE_IO(struct cs_softc *sc, int offset);

#endif
