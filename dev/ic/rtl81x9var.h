#ifndef _DEV_IC_RTL81X9VAR_H_
#define _DEV_IC_RTL81X9VAR_H_

// The Realtek 8129/8139 core's soft state (its first part common with the
// 8169 family's driver, which borrows the filter and the EEPROM reader)
// and the entry points bus front ends call.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/callout.h"
#include "sys/queue.h"
#include "sys/rnd.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"
#include "dev/ic/rtl81x9reg.h"

// The transmit slots: one contiguous buffer each.
struct rtk_tx_desc {
	SIMPLEQ_ENTRY(rtk_tx_desc) txd_q;
	struct mbuf	*txd_mbuf;
	bus_dmamap_t	txd_dmamap;
	bus_addr_t	txd_txaddr;
	bus_addr_t	txd_txstat;
};

enum : int {
	RTKQ_8129 = 0x001,		// external MII PHY, bit-banged
	RTKQ_PCIE = 0x008,		// the PCI Express hash layout
	RTK_ENABLED = 0x1,
	RTK_ATTACHED = 0x2,
};

struct rtk_softc {
	device_t	sc_dev;
	struct ethercom	sc_ethercom;
	bus_space_tag_t	rtk_btag;
	bus_space_handle_t rtk_bhandle;
	bus_size_t	rtk_bsize;
	bus_dma_tag_t	sc_dmat;
	int		sc_quirk;
	int		sc_flags;
	int		(*sc_enable)(struct rtk_softc *);
	void		(*sc_disable)(struct rtk_softc *);
	struct mii_data	mii;
	callout_t	rtk_tick_ch;

	// The 8129/8139's own part.
	bus_dma_segment_t sc_dmaseg;
	int		sc_dmanseg;
	bus_dmamap_t	recv_dmamap;
	uint8_t		*rtk_rx_buf;
	struct rtk_tx_desc rtk_tx_descs[RTK_TX_LIST_CNT];
	SIMPLEQ_HEAD(, rtk_tx_desc) rtk_tx_free;
	SIMPLEQ_HEAD(, rtk_tx_desc) rtk_tx_dirty;
	int		sc_txthresh;
	krndsource_t	rnd_source;
};

inline uint8_t
CSR_READ_1(struct rtk_softc *sc, bus_size_t r)
{
	return bus_space_read_1(sc->rtk_btag, sc->rtk_bhandle, r);
}
inline uint16_t
CSR_READ_2(struct rtk_softc *sc, bus_size_t r)
{
	return bus_space_read_2(sc->rtk_btag, sc->rtk_bhandle, r);
}
inline uint32_t
CSR_READ_4(struct rtk_softc *sc, bus_size_t r)
{
	return bus_space_read_4(sc->rtk_btag, sc->rtk_bhandle, r);
}
inline void
CSR_WRITE_1(struct rtk_softc *sc, bus_size_t r, uint8_t v)
{
	bus_space_write_1(sc->rtk_btag, sc->rtk_bhandle, r, v);
}
inline void
CSR_WRITE_2(struct rtk_softc *sc, bus_size_t r, uint16_t v)
{
	bus_space_write_2(sc->rtk_btag, sc->rtk_bhandle, r, v);
}
inline void
CSR_WRITE_4(struct rtk_softc *sc, bus_size_t r, uint32_t v)
{
	bus_space_write_4(sc->rtk_btag, sc->rtk_bhandle, r, v);
}

void	rtk_attach(struct rtk_softc *);
int	rtk_detach(struct rtk_softc *);
int	rtk_activate(device_t, devact_t);
int	rtk_intr(void *);
void	rtk_setmulti(struct rtk_softc *);
uint16_t rtk_read_eeprom(struct rtk_softc *, int word, int addr_len);
void	rtk_reset(struct rtk_softc *);
void	rtk_rxeof(struct rtk_softc *);
void	rtk_txeof(struct rtk_softc *);
int	rtk_init(struct ifnet *);
void	rtk_start(struct ifnet *);
void	rtk_stop(struct ifnet *, int);
int	rtk_ioctl(struct ifnet *, u_long, void *);
void	rtk_watchdog(struct ifnet *);
void	rtk_tick(void *);
int	rtk_phy_readreg(device_t, int, int);
void	rtk_phy_writereg(device_t, int, int, int);
void	rtk_phy_statchg(device_t);

#endif
