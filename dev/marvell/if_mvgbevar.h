#ifndef _DEV_MARVELL_IF_MVGBEVAR_H_
#define _DEV_MARVELL_IF_MVGBEVAR_H_

// The Marvell gigabit Ethernet unit: the controller (SMI, unit interrupts,
// DRAM windows) and its ports (rings of descriptors in DMA memory, a pool
// of 9 KiB receive buffers, the address filter, the link through the PHY
// bus).

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/callout.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/rnd.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "dev/mii/miivar.h"

enum : int {
	MVGBE_TX_RING_CNT = 256, MVGBE_RX_RING_CNT = 256, MVGBE_JSLOTS = 384,
	MVGBE_JLEN = 9024, MVGBE_NTXSEG = 30,
	MVGBE_RING_SIZE = 16384, MVGBE_JMEM = 0x34F000,
};

// Unit registers.
enum : bus_size_t {
	MVGBE_PHYADDR = 0x2000, MVGBE_SMI = 0x2004, MVGBE_EUIC = 0x2080, MVGBE_EUIM = 0x2084,
	MVGBE_BASEADDR0 = 0x2200, MVGBE_HA0 = 0x2280, MVGBE_BARE = 0x2290, MVGBE_EPAP = 0x2294,
	MVGBE_PORT0 = 0x2400, MVGBE_FILTER0 = 0x3400,
};
constexpr uint32_t MVGBE_SMI_READ = 0x04000000, MVGBE_SMI_READVALID = 0x08000000,
	MVGBE_SMI_BUSY = 0x10000000;

// Port registers.
enum : bus_size_t {
	MVGBE_PXC = 0x000, MVGBE_PXCX = 0x004, MVGBE_MACAL = 0x014, MVGBE_MACAH = 0x018,
	MVGBE_SDC = 0x01C, MVGBE_PSC = 0x03C, MVGBE_PS = 0x044, MVGBE_TQC = 0x048,
	MVGBE_PSC1 = 0x04C, MVGBE_MTU = 0x058, MVGBE_IC = 0x060, MVGBE_ICE = 0x064,
	MVGBE_PIM = 0x068, MVGBE_PEIM = 0x06C, MVGBE_PXTFUT = 0x074, MVGBE_TQFPC = 0x0DC,
	MVGBE_CRDP0 = 0x20C, MVGBE_RQC = 0x280, MVGBE_TCQDP = 0x2C0,
	MVGBE_TQTBCOUNT0 = 0x300, MVGBE_TQTBCONFIG0 = 0x304, MVGBE_TQAC0 = 0x308,
};

struct mvgbe_tx_desc {
	uint32_t cmdsts;
	uint16_t l4ichk;
	uint16_t bytecnt;
	uint32_t bufptr;
	uint32_t nextdescptr;
	uint32_t _pad[4];
};
static_assert(sizeof(struct mvgbe_tx_desc) == 32);

struct mvgbe_rx_desc {
	uint32_t cmdsts;
	uint16_t bufsize;
	uint16_t bytecnt;
	uint32_t bufptr;
	uint32_t nextdescptr;
	uint32_t _pad[4];
};
static_assert(sizeof(struct mvgbe_rx_desc) == 32);

struct mvgbec_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	kmutex_t	 sc_mtx;
	int		 sc_flags;
};

struct mvgbe_chain {
	void		*mvgbe_desc;
	struct mbuf	*mvgbe_mbuf;
	struct mvgbe_chain *mvgbe_next;
};

struct mvgbe_txmap_entry {
	bus_dmamap_t	 dmamap;
	SIMPLEQ_ENTRY(mvgbe_txmap_entry) link;
};

struct mvgbe_jpool_entry {
	int		 slot;
	LIST_ENTRY(mvgbe_jpool_entry) jpool_entries;
};

struct mvgbe_ring_data {
	struct mvgbe_tx_desc mvgbe_tx_ring[MVGBE_TX_RING_CNT];
	struct mvgbe_rx_desc mvgbe_rx_ring[MVGBE_RX_RING_CNT];
};
static_assert(sizeof(struct mvgbe_ring_data) == MVGBE_RING_SIZE);

struct mvgbe_softc {
	device_t	 sc_dev;
	int		 sc_port;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	bus_space_handle_t sc_dafh;
	bus_dma_tag_t	 sc_dmat;
	struct ethercom	 sc_ethercom;
	struct mii_data	 sc_mii;
	callout_t	 sc_tick_ch;
	uint8_t		 sc_enaddr[ETHER_ADDR_LEN];

	bus_dmamap_t	 sc_tx_map[MVGBE_TX_RING_CNT];
	struct mvgbe_chain sc_tx_chain[MVGBE_TX_RING_CNT];
	int		 sc_tx_prod, sc_tx_cons, sc_tx_cnt;
	struct mvgbe_txmap_entry *sc_tx_entry[MVGBE_TX_RING_CNT];

	struct mvgbe_chain sc_rx_chain[MVGBE_RX_RING_CNT];
	int		 sc_rx_prod;

	bus_dmamap_t	 sc_rx_jumbo_map;
	void		*sc_jslots[MVGBE_JSLOTS];
	void		*sc_jumbo_buf;
	LIST_HEAD(, mvgbe_jpool_entry) sc_jfree_listhead;
	LIST_HEAD(, mvgbe_jpool_entry) sc_jinuse_listhead;

	struct mvgbe_ring_data *sc_rdata;
	bus_dmamap_t	 sc_ring_map;

	short		 sc_if_flags;
	int		 sc_wdogsoft;
	SIMPLEQ_HEAD(, mvgbe_txmap_entry) sc_txmap_head;
	krndsource_t	 sc_rnd_source;
};

extern device_t mvgbec0;
extern int mvgbe_rximt, mvgbe_tximt;

int	mvgbec_miibus_readreg(device_t, int, int);
void	mvgbec_miibus_writereg(device_t, int, int, int);
void	mvgbec_miibus_statchg(device_t);
int	mvgbe_intr(void *);
void	mvgbe_filter_setup(struct mvgbe_softc *);
uint8_t	mvgbe_crc8(const uint8_t *, size_t);

#endif
