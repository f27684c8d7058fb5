#ifndef _DEV_IC_DP8390VAR_H_
#define _DEV_IC_DP8390VAR_H_

// The DP8390 core: the chip-independent half of the drivers for Ethernet
// chips with this register set. A front end fills the windows, the offset
// table, its bits, the buffer geometry, the address and the hooks it needs,
// then calls dp8390_config.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/rnd.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"
#include "dev/ic/dp8390reg.h"

struct mbuf;
struct ifmediareq;

enum : u_int {
	DP8390_ONE_TXBUF = 0x08,
	DP8390_ISR_REARM = 0x20,
	DP8390_CONFIGURED = 0x40,
	DP8390_NO_RDMA_WAIT = 0x80,
};

struct dp8390_softc {
	device_t	 dev;
	u_int		 flags;
	struct ethercom	 ec;
	struct mii_data	 mii;		// its first member is the media record

	bus_space_tag_t	 nic_tag;
	bus_space_handle_t nic_handle;
	bus_space_tag_t	 buf_tag;
	bus_space_handle_t buf_handle;
	bus_size_t	 reg_offset[16];
	int		 zero_reg9;
	uint8_t		 cmd_bits;	// ORed into every command write
	uint8_t		 rcr_bits;	// ORed into every receive configuration
	uint8_t		 dcr_value;

	int		 buf_start;
	int		 buf_end;
	int		 buf_size;
	int		 ring_start;

	u_short		 txbuf_count;
	u_short		 txbuf_busy;
	u_short		 txbuf_fill;
	u_short		 txbuf_send;
	u_short		 txbuf_len[ED_MAX_TXBUF];
	u_short		 tx_page;
	u_short		 rx_page_first;
	u_short		 rx_page_stop;
	u_short		 rx_page_next;
	u_int		 tx_resets;	// dp8390_init runs: each empties the transmit buffers
	bool		 tx_starting;	// dp8390_start is filling buffers

	uint8_t		 hwaddr[ETHER_ADDR_LEN];
	int		 enabled;
	krndsource_t	 rnd_source;

	int	(*test_mem)(struct dp8390_softc *);
	void	(*init_card)(struct dp8390_softc *);
	void	(*stop_card)(struct dp8390_softc *);
	void	(*read_hdr)(struct dp8390_softc *, int, struct dp8390_ring *);
	void	(*rint)(struct dp8390_softc *);
	int	(*ring_copy)(struct dp8390_softc *, int, void *, u_short);
	int	(*write_mbuf)(struct dp8390_softc *, struct mbuf *, int);
	int	(*enable)(struct dp8390_softc *);
	void	(*disable)(struct dp8390_softc *);
	void	(*media_init)(struct dp8390_softc *);
	void	(*media_fini)(struct dp8390_softc *);
	int	(*mediachange)(struct dp8390_softc *);
	void	(*mediastatus)(struct dp8390_softc *, struct ifmediareq *);
};

// Register n through the front end's table.
inline uint8_t
NIC_GET(struct dp8390_softc *sc, int reg)
{
	return bus_space_read_1(sc->nic_tag, sc->nic_handle, sc->reg_offset[reg]);
}

inline void
NIC_PUT(struct dp8390_softc *sc, int reg, uint8_t v)
{
	bus_space_write_1(sc->nic_tag, sc->nic_handle, sc->reg_offset[reg], v);
}

// A command write, with barriers on either side.
void	dp8390_cmd(struct dp8390_softc *sc, uint8_t v);

int	dp8390_config(struct dp8390_softc *sc);
int	dp8390_intr(void *arg);
void	dp8390_init(struct dp8390_softc *sc);
void	dp8390_stop(struct dp8390_softc *sc);
void	dp8390_reset(struct dp8390_softc *sc);
int	dp8390_enable(struct dp8390_softc *sc);
void	dp8390_disable(struct dp8390_softc *sc);
int	dp8390_activate(device_t self, int act);
int	dp8390_detach(struct dp8390_softc *sc, int flags);
void	dp8390_start(struct ifnet *ifp);
int	dp8390_ioctl(struct ifnet *ifp, u_long cmd, void *data);
void	dp8390_watchdog(struct ifnet *ifp);
void	dp8390_getmcaf(struct ethercom *ec, uint8_t af[8]);
void	dp8390_rint(struct dp8390_softc *sc);
void	dp8390_media_init(struct dp8390_softc *sc);
int	dp8390_mediachange(struct ifnet *ifp);
void	dp8390_mediastatus(struct ifnet *ifp, struct ifmediareq *req);
int	dp8390_test_mem(struct dp8390_softc *sc);
void	dp8390_read_hdr(struct dp8390_softc *sc, int buf, struct dp8390_ring *hdr);
int	dp8390_ring_copy(struct dp8390_softc *sc, int src, void *dst, u_short amount);
int	dp8390_write_mbuf(struct dp8390_softc *sc, struct mbuf *m, int buf);
// The length of a frame as its next-page pointer gives it, from its
// header and the page it starts at.
u_short	dp8390_frame_length(const struct dp8390_softc *sc, const struct dp8390_ring *hdr);

#endif
