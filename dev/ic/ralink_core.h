// What the RT2560 and RT2661 chip cores share: the serial EEPROM walk on
// one register, frame loading with a copy for chains the map cannot
// take, and the interface hooks both run the same way.
#ifndef _DEV_IC_RALINK_CORE_H_
#define _DEV_IC_RALINK_CORE_H_

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/device.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net80211/ieee80211_var.h"

// Word addr of a 93Cx6 wired to register reg (chip select bit 2, clock
// bit 1, data in bit 3, data out bit 4, bit 5 set for 6 address bits).
uint16_t ral_eeprom_read(bus_space_tag_t st, bus_space_handle_t sh, bus_size_t reg, uint8_t addr);

// Loads m0 into map; a chain of more pieces than the map takes is copied
// into one packet first. Null (m0 freed, the failure printed for dev)
// when that fails.
struct mbuf *ral_load_frame(bus_dma_tag_t dmat, bus_dmamap_t map, struct mbuf *m0, device_t dev);

// A descriptor block of size bytes in one page-aligned segment, mapped,
// loaded and cleared (the failure printed for dev); ENOMEM.
int	ral_desc_alloc(bus_dma_tag_t dmat, bus_size_t size, bus_dmamap_t *mapp, bus_dma_segment_t *seg,
	    void **kvap, bus_addr_t *physp, device_t dev);
void	ral_desc_free(bus_dma_tag_t dmat, bus_dmamap_t *mapp, bus_dma_segment_t *seg, void **kvap,
	    size_t size);

// A slot's frame unloaded and freed and its node released (either may be
// absent); with destroy also its map.
void	ral_slot_release(bus_dma_tag_t dmat, bus_dmamap_t *mapp, struct mbuf **mp,
	    struct ieee80211_node **nip, bool destroy);

// A receive slot: its map and a cluster loaded into it; ENOMEM.
int	ral_rx_slot_fill(bus_dma_tag_t dmat, bus_dmamap_t *mapp, struct mbuf **mp, device_t dev);

// The slot's filled cluster taken for input and a fresh one loaded in its
// place; null (the old one loaded again) when no cluster or mapping is to
// be had. Losing the old mapping too is fatal.
struct mbuf *ral_rx_swap(bus_dma_tag_t dmat, bus_dmamap_t map, struct mbuf **mp, device_t dev);

// The next management frame with the node stored with it, tapped raw.
struct mbuf *ral_mgt_dequeue(struct ieee80211com *ic, struct ieee80211_node **nip);

// Once a second: a transmit timer that runs out is a device timeout (an
// output error) and the chip is initialised again; otherwise the 802.11
// layer's timers tick.
void	ral_watchdog(struct ifnet *ifp, struct ieee80211com *ic, int *tx_timer, device_t dev);

// Media change: the 802.11 layer's, with a new initialisation where it
// asks for one while the interface runs.
int	ral_media_change(struct ifnet *ifp);

#endif
