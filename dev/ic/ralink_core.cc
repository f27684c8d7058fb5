#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "net/bpf.h"
#include "net80211/ieee80211_node.h"
#include "dev/ic/ralink_core.h"

namespace {

void
eeprom_ctl(bus_space_tag_t st, bus_space_handle_t sh, bus_size_t reg, uint32_t v)
{
	bus_space_write_4(st, sh, reg, v);
	delay(1);
}

} // namespace

uint16_t
ral_eeprom_read(bus_space_tag_t st, bus_space_handle_t sh, bus_size_t reg, uint8_t addr)
{
	constexpr uint32_t S = 4, C = 2, D = 8;
	const uint32_t steps[] = {0, S, S | C, S, S | D, S | D | C, S | D, S | D | C, S, S | C};
	for (uint32_t v : steps)
		eeprom_ctl(st, sh, reg, v);
	const int nbits = (bus_space_read_4(st, sh, reg) & 0x20) ? 6 : 8;
	for (int n = nbits - 1; n >= 0; n--) {
		const uint32_t d = (uint32_t)((addr >> n) & 1) * D;
		eeprom_ctl(st, sh, reg, S | d);
		eeprom_ctl(st, sh, reg, S | d | C);
	}
	eeprom_ctl(st, sh, reg, S);
	uint16_t val = 0;
	for (int n = 15; n >= 0; n--) {
		eeprom_ctl(st, sh, reg, S | C);
		if (bus_space_read_4(st, sh, reg) & 0x10)
			val |= (uint16_t)(1u << n);
		eeprom_ctl(st, sh, reg, S);
	}
	const uint32_t tail[] = {0, S, 0, C};
	for (uint32_t v : tail)
		eeprom_ctl(st, sh, reg, v);
	return val;
}

struct mbuf *
ral_load_frame(bus_dma_tag_t dmat, bus_dmamap_t map, struct mbuf *m0, device_t dev)
{
	int error = bus_dmamap_load_mbuf(dmat, map, m0, BUS_DMA_NOWAIT);
	if (error == EFBIG) {
		struct mbuf *mnew = m_gethdr(M_DONTWAIT, MT_DATA);
		if (mnew == nullptr) {
			m_freem(m0);
			return nullptr;
		}
		m_copy_pkthdr(mnew, m0);
		if (m0->m_pkthdr.len > MHLEN &&
		    (m_clget(mnew, M_DONTWAIT) == nullptr || !(mnew->m_flags & M_EXT))) {
			m_freem(m0);
			m_freem(mnew);
			return nullptr;
		}
		m_copydata(m0, 0, m0->m_pkthdr.len, mtod(mnew, void *));
		m_freem(m0);
		mnew->m_len = mnew->m_pkthdr.len;
		m0 = mnew;
		error = bus_dmamap_load_mbuf(dmat, map, m0, BUS_DMA_NOWAIT);
	}
	if (error != 0) {
		aprint_error_dev(dev, "could not map mbuf (error %d)\n", error);
		m_freem(m0);
		return nullptr;
	}
	return m0;
}

void
ral_watchdog(struct ifnet *ifp, struct ieee80211com *ic, int *tx_timer, device_t dev)
{
	ifp->if_timer = 0;
	if (*tx_timer > 0) {
		if (--*tx_timer == 0) {
			aprint_error_dev(dev, "device timeout\n");
			ifp->if_oerrors++;
			(void)(*ifp->if_init)(ifp);
			return;
		}
		ifp->if_timer = 1;
	}
	ieee80211_watchdog(ic);
}

int
ral_media_change(struct ifnet *ifp)
{
	const int error = ieee80211_media_change(ifp);
	if (error != ENETRESET)
		return error;
	if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING))
		(void)(*ifp->if_init)(ifp);
	return 0;
}

int
ral_desc_alloc(bus_dma_tag_t dmat, bus_size_t size, bus_dmamap_t *mapp, bus_dma_segment_t *seg,
    void **kvap, bus_addr_t *physp, device_t dev)
{
	int nsegs;
	if (bus_dmamap_create(dmat, size, 1, size, 0, BUS_DMA_NOWAIT, mapp) != 0) {
		aprint_error_dev(dev, "could not create desc DMA map\n");
		return ENOMEM;
	}
	if (bus_dmamem_alloc(dmat, size, PAGE_SIZE, 0, seg, 1, &nsegs, BUS_DMA_NOWAIT) != 0) {
		aprint_error_dev(dev, "could not allocate DMA memory\n");
		return ENOMEM;
	}
	if (bus_dmamem_map(dmat, seg, nsegs, size, kvap, BUS_DMA_NOWAIT) != 0) {
		aprint_error_dev(dev, "could not map desc DMA memory\n");
		bus_dmamem_free(dmat, seg, 1);
		return ENOMEM;
	}
	if (bus_dmamap_load(dmat, *mapp, *kvap, size, nullptr, BUS_DMA_NOWAIT) != 0) {
		aprint_error_dev(dev, "could not load desc DMA map\n");
		return ENOMEM;
	}
	memset(*kvap, 0, size);
	*physp = (*mapp)->dm_segs[0].ds_addr;
	return 0;
}

void
ral_desc_free(bus_dma_tag_t dmat, bus_dmamap_t *mapp, bus_dma_segment_t *seg, void **kvap,
    size_t size)
{
	if (*kvap != nullptr) {
		bus_dmamap_unload(dmat, *mapp);
		bus_dmamem_unmap(dmat, *kvap, size);
		bus_dmamem_free(dmat, seg, 1);
		*kvap = nullptr;
	}
	if (*mapp != nullptr) {
		bus_dmamap_destroy(dmat, *mapp);
		*mapp = nullptr;
	}
}

void
ral_slot_release(bus_dma_tag_t dmat, bus_dmamap_t *mapp, struct mbuf **mp,
    struct ieee80211_node **nip, bool destroy)
{
	if (*mp != nullptr) {
		bus_dmamap_sync(dmat, *mapp, 0, (*mapp)->dm_mapsize, BUS_DMASYNC_POSTWRITE);
		bus_dmamap_unload(dmat, *mapp);
		m_freem(*mp);
		*mp = nullptr;
	}
	if (nip != nullptr && *nip != nullptr) {
		ieee80211_free_node(*nip);
		*nip = nullptr;
	}
	if (destroy && *mapp != nullptr) {
		bus_dmamap_destroy(dmat, *mapp);
		*mapp = nullptr;
	}
}

int
ral_rx_slot_fill(bus_dma_tag_t dmat, bus_dmamap_t *mapp, struct mbuf **mp, device_t dev)
{
	if (bus_dmamap_create(dmat, MCLBYTES, 1, MCLBYTES, 0, BUS_DMA_NOWAIT, mapp) != 0) {
		aprint_error_dev(dev, "could not create DMA map\n");
		return ENOMEM;
	}
	*mp = m_gethdr(M_DONTWAIT, MT_DATA);
	if (*mp == nullptr) {
		aprint_error_dev(dev, "could not allocate rx mbuf\n");
		return ENOMEM;
	}
	if (m_clget(*mp, M_DONTWAIT) == nullptr || !((*mp)->m_flags & M_EXT)) {
		aprint_error_dev(dev, "could not allocate rx mbuf cluster\n");
		m_freem(*mp);
		*mp = nullptr;
		return ENOMEM;
	}
	if (bus_dmamap_load(dmat, *mapp, mtod(*mp, void *), MCLBYTES, nullptr, BUS_DMA_NOWAIT) != 0) {
		aprint_error_dev(dev, "could not load rx buf DMA map");
		m_freem(*mp);
		*mp = nullptr;
		return ENOMEM;
	}
	return 0;
}

struct mbuf *
ral_rx_swap(bus_dma_tag_t dmat, bus_dmamap_t map, struct mbuf **mp, device_t dev)
{
	struct mbuf *mnew = m_gethdr(M_DONTWAIT, MT_DATA);
	if (mnew == nullptr)
		return nullptr;
	if (m_clget(mnew, M_DONTWAIT) == nullptr || !(mnew->m_flags & M_EXT)) {
		m_freem(mnew);
		return nullptr;
	}
	bus_dmamap_sync(dmat, map, 0, map->dm_mapsize, BUS_DMASYNC_POSTREAD);
	bus_dmamap_unload(dmat, map);
	if (bus_dmamap_load(dmat, map, mtod(mnew, void *), MCLBYTES, nullptr, BUS_DMA_NOWAIT) != 0) {
		m_freem(mnew);
		if (bus_dmamap_load(dmat, map, mtod(*mp, void *), MCLBYTES, nullptr, BUS_DMA_NOWAIT) != 0)
			panic("%s: could not load old rx mbuf", device_xname(dev));
		return nullptr;
	}
	struct mbuf *m = *mp;
	*mp = mnew;
	return m;
}

struct mbuf *
ral_mgt_dequeue(struct ieee80211com *ic, struct ieee80211_node **nip)
{
	struct mbuf *m = IF_DEQUEUE(&ic->ic_mgtq);
	*nip = (struct ieee80211_node *)(void *)m->m_pkthdr.rcvif;
	m->m_pkthdr.rcvif = nullptr;
	if (ic->ic_rawbpf != nullptr)
		bpf_mtap(ic->ic_rawbpf, m);
	return m;
}
