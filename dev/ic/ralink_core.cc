#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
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
