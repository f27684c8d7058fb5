/*
 * Defines the constants, ring layout and per-device state for a driver whose chip reads and writes
 * 16-byte descriptors in host memory. Offsets and bit masks come first, then the descriptor, then
 * the bookkeeping in re_list_data that ties the rings to their mbufs and DMA maps. re_softc embeds
 * the 8129/8139 core's rtk_softc beside that bookkeeping, so code of both layers works on one
 * device state. Transmit positions advance through RE_NEXT_TX_DESC, which needs re_tx_desc_cnt set
 * to a power of two beforehand.
 */
#ifndef _DEV_IC_RTL8169VAR_H_
#define _DEV_IC_RTL8169VAR_H_

// The Realtek 8169 family's descriptor-ring core (8169/8110, 8168/8111,
// 8100E/8101E/8102E and the 8139C+ in C+ mode): its registers, the
// descriptor layout, the soft state built on the 8129/8139 core's (whose
// multicast filter and EEPROM reader it uses) and the entry points the
// PCI front end calls.

#include "sys/types.h"
#include "sys/mbuf.h"
#include "dev/ic/rtl81x9var.h"

// Offset 0x58 appears twice, as RE_TIMERINT_8169 and RE_MEDIASTAT, so the meaning of an access
// there depends on the chip. In decimal, 0x58 and 0x6c are the 88 and 108 used below as PHY
// register numbers.
enum : bus_size_t {
	RE_IDR0 = 0x00, RE_IDR4 = 0x04, RE_TXLIST_LO = 0x20, RE_TXLIST_HI = 0x24,
	RE_COMMAND = 0x37, RE_GTXSTART = 0x38, RE_IMR = 0x3c, RE_ISR = 0x3e,
	RE_TXCFG = 0x40, RE_RXCFG = 0x44, RE_TIMERCNT = 0x48, RE_MISSEDPKT = 0x4c,
	RE_EECMD = 0x50, RE_CFG1 = 0x52, RE_TIMERINT = 0x54, RE_TIMERINT_8169 = 0x58,
	RE_MEDIASTAT = 0x58, RE_PHYAR = 0x60, RE_BMCR = 0x62, RE_GMEDIASTAT = 0x6c,
	RE_PMCH = 0x6f, RE_LDPS = 0x82, RE_TPPOLL = 0xd9, RE_MAXRXPKTLEN = 0xda,
	RE_CPLUS_CMD = 0xe0, RE_IM = 0xe2, RE_RXLIST_LO = 0xe4, RE_RXLIST_HI = 0xe8,
	RE_MTPS = 0xec,
};

enum : uint32_t {
	RE_CMD_RESET = 0x10, RE_CMD_TX_RX = 0x0c, RE_CMD_STOP_8C = 0x8c,
	RE_NPQ = 0x40,
	// 0xc07b covers receive, transmit error, link change, timeout and system error, but not
	// 0x0080, so RE_ISR_TX_DESC_UNAVAIL lies outside this mask.
	RE_INTRS = 0xc07b,
	RE_ISR_RX_OK = 0x0001, RE_ISR_RX_ERR = 0x0002, RE_ISR_TX_ERR = 0x0008,
	RE_ISR_LINKCHG = 0x0020, RE_ISR_TX_DESC_UNAVAIL = 0x0080, RE_ISR_TIMEOUT = 0x4000,
	RE_ISR_SYSTEM_ERR = 0x8000,
	RE_TXCFG_CONFIG = 0x03000700, RE_TXCFG_LOOPBACK = 0x00020000, RE_TXCFG_HWREV = 0x7cc00000,
	RE_RXCFG_CONFIG = 0xff00, RE_RXCFG_ALLPHYS = 0x01, RE_RXCFG_INDIV = 0x02,
	RE_RXCFG_BROAD = 0x08,
	RE_TIMER_8139 = 0x400, RE_TIMER_8169 = 0x800,
	RE_PHYAR_BUSY = 0x80000000u,
	RE_CPLUSCMD_BASE = 0x0008, RE_CPLUSCMD_PCI_DAC = 0x4000, RE_CPLUSCMD_VLANSTRIP = 0x40,
	RE_CPLUSCMD_RXCSUM = 0x20, RE_CPLUSCMD_RXTX = 0x03, RE_CPLUSCMD_RXTX_81 = 0x81,
};

// PHY register numbers the chip answers from its own registers.
enum : int { RE_MEDIASTAT_PHYREG = 88, RE_GMEDIASTAT_PHYREG = 108 };

// Controller flags.
enum : int {
	RTKQ_8139CPLUS = 0x002, RTKQ_8169NONS = 0x004, RTKQ_PCIE_FLAG = 0x008,
	RTKQ_MACLDPS = 0x010, RTKQ_DESCV2 = 0x020, RTKQ_NOJUMBO = 0x040,
	RTKQ_MACSTAT = 0x080, RTKQ_CMDSTOP = 0x100, RTKQ_CMDSTOP_8C = 0x200,
	RTKQ_PHYWAKE_PM = 0x400,
};
// rtk_setmulti tests RTKQ_PCIE to choose the layout of the hash registers. If the two values
// drifted apart, PCIe chips would get their multicast filter in the wrong order.
static_assert((int)RTKQ_PCIE_FLAG == (int)RTKQ_PCIE);

// The descriptor the chip reads and writes (little-endian, as the board).
struct re_desc {
	uint32_t re_cmdstat;
	uint32_t re_vlanctl;
	uint32_t re_bufaddr_lo;
	uint32_t re_bufaddr_hi;
};
// The chip steps through a ring 16 bytes at a time, so an added field or padding would misplace
// every descriptor after the first.
static_assert(sizeof(struct re_desc) == 16);

enum : uint32_t {
	RE_RDESC_CMD_OWN = 0x80000000u, RE_RDESC_CMD_EOR = 0x40000000u,
	RE_RDESC_CMD_SOF = 0x20000000u, RE_RDESC_CMD_EOF = 0x10000000u,
	RE_TDESC_CMD_OWN = 0x80000000u, RE_TDESC_CMD_EOR = 0x40000000u,
	RE_TDESC_CMD_SOF = 0x20000000u, RE_TDESC_CMD_EOF = 0x10000000u,
	// An MSS shifted left by 16 lands on the same bits as the checksum requests 0x10000 to 0x40000
	// below, so one command word can carry one or the other, not both.
	RE_TDESC_CMD_LGSEND = 0x08000000u, RE_TDESC_CMD_MSSVAL_SHIFT = 16,
	RE_TDESC_CMD_IPCSUM = 0x40000, RE_TDESC_CMD_TCPCSUM = 0x10000,
	RE_TDESC_CMD_UDPCSUM = 0x20000,
	RE_TDESC_VLANCTL_TAG = 0x20000, RE_TDESC_VLANCTL_IPCSUM = 0x20000000u,
	RE_TDESC_VLANCTL_TCPCSUM = 0x40000000u, RE_TDESC_VLANCTL_UDPCSUM = 0x80000000u,
	RE_TDESC_STAT_EXCESSCOL = 0x100000, RE_TDESC_STAT_COLCNT = 0x1f0000,
	RE_TDESC_STAT_TXERRSUM = 0x800000,
	RE_RDESC_STAT_RXERRSUM = 0x100000, RE_RDESC_STAT_PROTOID = 0x30000,
	// The protocol is a two-bit field: mask with RE_RDESC_STAT_PROTOID and compare, because a
	// value of 0x30000 would pass a plain bit test for both TCP and UDP.
	RE_PROTOID_TCP = 0x10000, RE_PROTOID_UDP = 0x20000,
	RE_RDESC_STAT_IPSUMBAD = 0x8000, RE_RDESC_STAT_TCPSUMBAD = 0x2000,
	RE_RDESC_STAT_UDPSUMBAD = 0x4000,
	RE_RDESC_VLANCTL_TAG = 0x10000, RE_RDESC_VLANCTL_IPV4 = 0x40000000u,
	RE_RXLENMASK_8139 = 0x1fff, RE_RXLENMASK = 0x3fff,
};

enum : int {
	RE_RX_DESC_CNT = 64,
	RE_TX_QLEN = 64,
	RE_TX_DESC_CNT_8139 = 64,
	RE_TX_DESC_CNT_8169 = 1024,
	RE_TX_DESC_MAX = 256,
	RE_RX_BUFLEN = MCLBYTES - 2,		// 2046
	RE_IP4CSUMTX_PADLEN = 42,
	// 64 descriptors of 16 bytes take 1024 bytes; the 42 pad bytes after them make 1066.
	RE_RX_LIST_SZ = RE_RX_DESC_CNT * (int)sizeof(struct re_desc) + RE_IP4CSUMTX_PADLEN,
	RE_TX_MAXSIZE = 65536,
	RE_RING_ALIGN = 256,
};

struct re_txq {
	struct mbuf	*txq_mbuf;
	bus_dmamap_t	txq_dmamap;
	int		txq_descidx;
	int		txq_nsegs;
};

// Packets and descriptors are counted apart, since one packet may take several descriptors: re_txq
// has 64 entries while the ring can have 1024.
struct re_list_data {
	struct re_txq	re_txq[RE_TX_QLEN];
	int		re_txq_considx;
	int		re_txq_prodidx;
	int		re_txq_free;

	bus_dmamap_t	re_tx_list_map;
	struct re_desc	*re_tx_list;
	int		re_tx_free;
	int		re_tx_nextfree;
	int		re_tx_desc_cnt;
	bus_dma_segment_t re_tx_listseg;
	int		re_tx_listnseg;

	struct {
		struct mbuf	*rxs_mbuf;
		bus_dmamap_t	rxs_dmamap;
	} re_rxsoft[RE_RX_DESC_CNT];
	bus_dmamap_t	re_rx_list_map;
	struct re_desc	*re_rx_list;
	int		re_rx_prodidx;
	bus_dma_segment_t re_rx_listseg;
	int		re_rx_listnseg;
};

struct re_softc {
	// As the first member it shares its address with the whole re_softc, so a pointer to one can
	// serve as a pointer to the other.
	struct rtk_softc sc_rtk;
	struct re_list_data re_ldata;
	struct mbuf	*re_head;	// a frame spanning several buffers
	struct mbuf	*re_tail;
	uint32_t	re_rxlenmask;
	int		re_testmode;
};

inline int
RE_TX_DESC_CNT(const struct re_softc *sc)
{
	return sc->re_ldata.re_tx_desc_cnt;
}
inline int
RE_NEXT_TX_DESC(const struct re_softc *sc, int x)
{
	// The mask replaces a division and is right only for a power of two: with 64 descriptors, 62
	// gives 63 and 63 gives 64 & 63 = 0.
	return (x + 1) & (RE_TX_DESC_CNT(sc) - 1);
}

void	re_attach(struct re_softc *);
int	re_detach(struct re_softc *);
int	re_activate(device_t, devact_t);
int	re_intr(void *);
int	re_init(struct ifnet *);
void	re_start(struct ifnet *);
void	re_stop(struct ifnet *, int);
int	re_ioctl(struct ifnet *, u_long, void *);
void	re_watchdog(struct ifnet *);
void	re_tick(void *);
void	re_reset(struct re_softc *);
int	re_newbuf(struct re_softc *, int, struct mbuf *);
void	re_rxeof(struct re_softc *);
void	re_txeof(struct re_softc *);
int	re_diag(struct re_softc *);
int	re_miibus_readreg(device_t, int, int);
void	re_miibus_writereg(device_t, int, int, int);
void	re_miibus_statchg(device_t);

#endif
