#ifndef _DEV_IC_DM9000VAR_H_
#define _DEV_IC_DM9000VAR_H_

// The Davicom DM9000 core's state; board attachments fill the tag, the
// handle and the ports' offsets, then call dme_attach.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/callout.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"

struct mbuf;

struct dme_softc {
	device_t		 sc_dev;
	struct ethercom		 sc_ethercom;
	struct ifmedia		 sc_media;
	int			 sc_media_active;
	int			 sc_media_status;
	bus_space_tag_t		 sc_iot;
	bus_space_handle_t	 sc_ioh;
	bus_size_t		 dme_io;	// the index port
	bus_size_t		 dme_data;	// the data port
	uint16_t		 sc_vendor_id, sc_product_id;
	uint8_t			 sc_enaddr[ETHER_ADDR_LEN];
	int			 sc_data_width;
	int			(*sc_pkt_write)(struct dme_softc *, struct mbuf *);
	int			(*sc_pkt_read)(struct dme_softc *, struct ifnet *, struct mbuf **);
	bool			 txbusy, txready;
	int			 txready_length;
	int			 sc_rx_len;	// the last frame's, with its check sequence
	bool			 sc_phy_initialized;
	callout_t		 sc_link_callout;
};

// The longest wait for auto-negotiation in the media update, seconds.
enum : int { DME_ANEG_WAIT_S = 5 };

int	dme_attach(struct dme_softc *, const uint8_t *enaddr);
int	dme_intr(void *);
int	dme_init(struct ifnet *);
void	dme_stop(struct ifnet *, int);
void	dme_start_output(struct ifnet *);
int	dme_ioctl(struct ifnet *, u_long, void *);
int	dme_mediachange(struct ifnet *);
void	dme_mediastatus(struct ifnet *, struct ifmediareq *);
void	dme_reset(struct dme_softc *);
int	dme_pkt_write_2(struct dme_softc *, struct mbuf *);
int	dme_pkt_read_2(struct dme_softc *, struct ifnet *, struct mbuf **);
int	dme_phy_read(struct dme_softc *, int reg);
void	dme_phy_write(struct dme_softc *, int reg, int value);

#endif
