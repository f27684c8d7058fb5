#ifndef _DEV_IC_NE2000VAR_H_
#define _DEV_IC_NE2000VAR_H_

// The NE2000 layer: a DP8390 behind the card's "ASIC", whose private
// memory only remote DMA reaches, through one data port.

#include "sys/types.h"
#include "sys/bus.h"
#include "dev/ic/dp8390var.h"

enum : int {
	NE2000_TYPE_UNKNOWN = 0,
	NE2000_TYPE_NE1000 = 1,
	NE2000_TYPE_NE2000 = 2,
	NE2000_TYPE_DL10019 = 3,
	NE2000_TYPE_DL10022 = 4,
	NE2000_TYPE_AX88190 = 5,
	NE2000_TYPE_AX88790 = 6,
	NE2000_TYPE_RTL8019 = 7,
};

// The ASIC window's ports.
enum : bus_size_t {
	NE2000_ASIC_DATA = 0x00,
	NE2000_ASIC_RESET = 0x0F,
	NE2000_NPORTS = 0x20,
	NE2000_ASIC_OFFSET = 0x10,
	NE2000_ASIC_NPORTS = 0x10,
};

struct ne2000_softc {
	struct dp8390_softc sc_dp8390;
	bus_space_tag_t	 asic_tag;
	bus_space_handle_t asic_handle;
	int		 chip_type;
	int		 use_word;
	int		 quirks;
};

int	ne2000_detect(bus_space_tag_t nict, bus_space_handle_t nich, bus_space_tag_t asict,
	    bus_space_handle_t asich);
int	ne2000_attach(struct ne2000_softc *nsc, const uint8_t *myea);
int	ne2000_detach(struct ne2000_softc *nsc, int flags);
bool	ne2000_suspend(device_t self);
bool	ne2000_resume(device_t self);
// Remote DMA: count bytes from the card's address src (an odd count moves
// one byte more, which dst must have room for), or a frame to dst.
void	ne2000_readmem(bus_space_tag_t nict, bus_space_handle_t nich, bus_space_tag_t asict,
	    bus_space_handle_t asich, int src, uint8_t *dst, size_t amount, int useword);
void	ne2000_writemem(bus_space_tag_t nict, bus_space_handle_t nich, bus_space_tag_t asict,
	    bus_space_handle_t asich, const uint8_t *src, int dst, size_t len, int useword,
	    int quiet);
int	ne2000_test_mem(struct dp8390_softc *sc);
int	ne2000_ring_copy(struct dp8390_softc *sc, int src, void *dst, u_short amount);
void	ne2000_read_hdr(struct dp8390_softc *sc, int buf, struct dp8390_ring *hdr);
int	ne2000_write_mbuf(struct dp8390_softc *sc, struct mbuf *m, int buf);

#endif
