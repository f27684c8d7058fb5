// The Crystal CS8900/CS8920 Ethernet core: PacketPage access through the
// I/O window or the memory window, the EEPROM, reset, set-up, media and
// the address filter; one frame at a time to the chip after a buffer bid,
// received frames copied out into mbufs, and the interrupt status queue
// drained by one handler. Board attachments fill the tags, handles,
// interrupt, flags and hooks, then call cs_attach.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/pmf.h"
#include "sys/rnd.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "dev/mii/miivar.h"
#include "dev/ic/cs89x0reg.h"
#include "dev/ic/cs89x0var.h"

// Moves Ethernet frames between the interface's mbuf queues and the chip, with the softc carrying
// all state between calls. Register helpers choose I/O ports or mapped memory from sc_memorymode,
// which the reset clears and cs_init sets again once the chip has its memory base. Outgoing frames
// leave through cs_start_output one at a time: it sets sc_txbusy after a copy, and the transmit
// event read by cs_intr clears it and starts the next. Incoming frames are copied and handed up
// from inside cs_intr. cs_attach must succeed first, then cs_init switches the line and interrupts
// on, and cs_stop silences them.
const struct cs_xmit_early cs_xmit_early_table[CS_EARLY_TX_ENTRIES] = {
	{0x0080, 0, 0x7fffffff, 1},
	{0x0040, 0, 50000, 2},
	{0x00c0, 1, 5000, 2},
};

namespace {

// Polls of the reset and EEPROM waits.
constexpr int CS_BUSY_POLLS = 34952;
// Reads of the identification word before giving up on the chip.
constexpr int CS_ID_TRIES = 10000;
// Bids for a transmit buffer before the frame is dropped.
constexpr int CS_MAX_BIDS = 101;
// The longest frame taken: 1514 bytes and the frame check sequence.
constexpr int CS_MAX_FRAME = 1518;

// ---- the bus, through the board's hooks or the plain bus-space calls

uint8_t
io_read_1(struct cs_softc *sc, bus_size_t off)
{
	// A hook left null falls back to the plain bus-space call; one that is set replaces it
	// entirely. The six accessors below keep the same rule, each testing its own hook, so a board
	// may override just some of them.
	return sc->sc_io_read_1 != nullptr ? sc->sc_io_read_1(sc, off) :
	    bus_space_read_1(sc->sc_iot, sc->sc_ioh, off);
}

uint16_t
io_read_2(struct cs_softc *sc, bus_size_t off)
{
	return sc->sc_io_read_2 != nullptr ? sc->sc_io_read_2(sc, off) :
	    bus_space_read_2(sc->sc_iot, sc->sc_ioh, off);
}

void
io_read_multi_2(struct cs_softc *sc, bus_size_t off, uint16_t *buf, bus_size_t count)
{
	// The fallback goes through the tag's own function table with the tag's cookie. The count is
	// in 16-bit words, not bytes, and every word is read from the same port offset.
	if (sc->sc_io_read_multi_2 != nullptr)
		sc->sc_io_read_multi_2(sc, off, buf, count);
	else
		sc->sc_iot->bs_rm_2(sc->sc_iot->bs_cookie, sc->sc_ioh, off, buf, count);
}

void
io_write_2(struct cs_softc *sc, bus_size_t off, uint16_t v)
{
	if (sc->sc_io_write_2 != nullptr)
		sc->sc_io_write_2(sc, off, v);
	else
		bus_space_write_2(sc->sc_iot, sc->sc_ioh, off, v);
}

void
io_write_multi_2(struct cs_softc *sc, bus_size_t off, const uint16_t *buf, bus_size_t count)
{
	if (sc->sc_io_write_multi_2 != nullptr)
		sc->sc_io_write_multi_2(sc, off, buf, count);
	else
		sc->sc_iot->bs_wm_2(sc->sc_iot->bs_cookie, sc->sc_ioh, off, buf, count);
}

uint16_t
mem_read_2(struct cs_softc *sc, bus_size_t off)
{
	return sc->sc_mem_read_2 != nullptr ? sc->sc_mem_read_2(sc, off) :
	    bus_space_read_2(sc->sc_memt, sc->sc_memh, off);
}

void
mem_write_2(struct cs_softc *sc, bus_size_t off, uint16_t v)
{
	if (sc->sc_mem_write_2 != nullptr)
		sc->sc_mem_write_2(sc, off, v);
	else
		bus_space_write_2(sc->sc_memt, sc->sc_memh, off, v);
}

void
_CS_WRITE_PACKET_PAGE_IO(struct cs_softc *sc, int offset, uint16_t v)
{
	// The pointer port selects the register that the data port then reaches, so these two writes
	// belong together. Another packet page access between them would send the value to the wrong
	// register.
	io_write_2(sc, PORT_PKTPG_PTR, (uint16_t)offset);
	io_write_2(sc, PORT_PKTPG_DATA, v);
}

// ---- EEPROM

// The image's register values: each group a word with the count less one
// in bits 12-15 and the register in bits 0-11, then its values.
void
cs_parse_image(struct cs_softc *sc, const uint16_t *img, int words)
{
	// Starts at 1 because word 0 is the image header, already used by cs_scan_eeprom for the
	// length.
	for (int i = 1; i < words;) {
		// A group word of 0x2158 gives a count of 3 and register 0x158, so the next three words
		// belong to registers 0x158, 0x15a and 0x15c.
		const int count = ((img[i] >> 12) & 0xf) + 1;
		const int reg = img[i] & 0x0fff;
		i++;
		// The second test stops a group whose count runs past the end of the image; the values
		// present are still taken.
		for (int k = 0; k < count && i < words; k++, i++) {
			const int r = reg + 2 * k;
			if (r == PKTPG_BUS_CTL)
				sc->sc_eeprom_busctl = img[i];
			else if (r == PKTPG_SELF_CTL)
				sc->sc_eeprom_selfctl = img[i];
			else if (r >= (int)PKTPG_IND_ADDR && r < (int)PKTPG_IND_ADDR + 6) {
				sc->sc_eeprom_addr[(r - PKTPG_IND_ADDR) / 2] = img[i];
				// The address counts as present only when its third word arrives, so an image that
				// stops after one or two words leaves cs_get_enaddr to read the fixed EEPROM
				// locations.
				if (r == (int)PKTPG_IND_ADDR + 4)
					sc->sc_eeprom_have_addr = 1;
			}
		}
	}
}

int
cs_scan_eeprom(struct cs_softc *sc)
{
	if (cs_verify_eeprom(sc) < 0) {
		printf("%s: cs_scan_params: EEPROM missing or bad\n", device_xname(sc->sc_dev));
		return -1;
	}
	uint16_t hdr;
	// Only a header from 0xa000 to 0xbfff marks an image that can be parsed; anything else ends
	// the scan with no message from here.
	if (cs_read_eeprom(sc, 0, &hdr) < 0 || hdr < 0xa000 || hdr > 0xbfff)
		return -1;
	// The low byte counts the image's bytes after the header.
	const int bytes = (hdr & 0xff) + 2;
	// Rounds up for an odd length. A low byte of 0x0c gives 14 bytes and 7 words; 0x0d gives 15
	// bytes and 8 words, with the last word half used.
	const int words = (bytes + 1) / 2;
	// Keeps the loop below inside sc_eeprom_image.
	if (words > CS_EEPROM_MAX_WORDS)
		return -1;
	uint8_t sum = 0;
	for (int i = 0; i < words; i++) {
		if (cs_read_eeprom(sc, i, &sc->sc_eeprom_image[i]) < 0)
			return -1;
		sum = (uint8_t)(sum + (sc->sc_eeprom_image[i] & 0xff));
		// For an odd byte count the high byte of the last word lies outside the image and is left
		// out. With 15 bytes, i = 7 gives 15 < 15, which is false.
		if (2 * i + 1 < bytes)
			sum = (uint8_t)(sum + (sc->sc_eeprom_image[i] >> 8));
	}
	// The bytes, header included, must add up to zero modulo 256.
	if (sum != 0) {
		printf("%s: eeprom checksum failure\n", device_xname(sc->sc_dev));
		return -1;
	}
	// eeprom_data is set only after the checksum holds. cs_get_params and cs_get_enaddr test it to
	// choose between the parsed values and direct EEPROM reads, so it must stay null after a
	// failed scan.
	sc->eeprom_size = words;
	sc->eeprom_data = sc->sc_eeprom_image;
	cs_parse_image(sc, sc->sc_eeprom_image, words);
	return 0;
}

int
cs_get_params(struct cs_softc *sc)
{
	const char *name = device_xname(sc->sc_dev);
	if (cs_verify_eeprom(sc) < 0) {
		printf("%s: cs_get_params: EEPROM missing or bad\n", name);
		return -1;
	}
	int busctl, selfctl;
	uint16_t isa = 0, adptr = 0;
	bool image = sc->eeprom_data != nullptr;
	if (image) {
		// Minus one means the image had no value for that register. cs_attach sets both fields to
		// that before the scan, so a stored zero is still told apart from a missing value.
		busctl = sc->sc_eeprom_busctl >= 0 ? sc->sc_eeprom_busctl : 0x0017;
		selfctl = sc->sc_eeprom_selfctl >= 0 ? sc->sc_eeprom_selfctl : 0x0015;
	} else {
		if (cs_read_eeprom(sc, EEPROM_ISA_CFG, &isa) < 0 ||
		    cs_read_eeprom(sc, EEPROM_ADPTR_CFG, &adptr) < 0) {
			printf("%s: cs_get_params: unable to read from EEPROM\n", name);
			return -1;
		}
		busctl = selfctl = 0;
	}
	// Flags are only added here, never cleared, so what the board attachment set beforehand stays
	// in force.
	if (image ? (busctl & BUS_CTL_USE_SA) : (isa & ISA_CFG_USE_SA))
		sc->sc_cfgflags |= CFGFLG_USE_SA;
	if (image ? (busctl & BUS_CTL_IOCHRDY) : (isa & ISA_CFG_IOCHRDY))
		sc->sc_cfgflags |= CFGFLG_IOCHRDY;
	if (image ? (selfctl & 0x8000) : (adptr & ADPTR_CFG_DCDC_POL))
		sc->sc_cfgflags |= CFGFLG_DCDC_POL;
	return 0;
}

int
cs_get_enaddr(struct cs_softc *sc)
{
	const char *name = device_xname(sc->sc_dev);
	uint16_t w[3];
	// Without an EEPROM the address is taken from the chip's own address registers, so something
	// must have loaded them before attach.
	if (sc->sc_cfgflags & CFGFLG_NOT_EEPROM) {
		for (int i = 0; i < 3; i++)
			w[i] = cs_read_packet_page(sc, PKTPG_IND_ADDR + 2 * i);
	} else {
		if (cs_verify_eeprom(sc) < 0) {
			printf("%s: cs_get_enaddr: EEPROM missing or bad\n", name);
			return -1;
		}
		if (sc->eeprom_data != nullptr && sc->sc_eeprom_have_addr) {
			for (int i = 0; i < 3; i++)
				w[i] = sc->sc_eeprom_addr[i];
		} else {
			for (int i = 0; i < 3; i++)
				if (cs_read_eeprom(sc, EEPROM_IND_ADDR_H + i, &w[i]) < 0) {
					printf("%s: cs_get_enaddr: unable to read from EEPROM\n", name);
					return -1;
				}
		}
	}
	// Each word holds two address bytes, the low byte first: 0x1100 gives 00 then 11. cs_init
	// packs them the same way when it writes the address back.
	for (int i = 0; i < 3; i++) {
		sc->sc_enaddr[2 * i] = (uint8_t)w[i];
		sc->sc_enaddr[2 * i + 1] = (uint8_t)(w[i] >> 8);
	}
	return 0;
}

int
cs_get_default_media(struct cs_softc *sc)
{
	const char *name = device_xname(sc->sc_dev);
	uint16_t adptr, xmit;
	// Plain 10BASE-T is the answer whenever a read fails. The method never reports failure to its
	// caller; it prints a warning and returns this.
	int media = IFM_ETHER | IFM_10_T;
	if (cs_verify_eeprom(sc) < 0) {
		printf("%s: cs_get_default_media: EEPROM missing or bad\n", name);
		goto fail;
	}
	if (cs_read_eeprom(sc, EEPROM_ADPTR_CFG, &adptr) < 0) {
		printf("%s: unable to read adapter config from EEPROM\n", name);
		goto fail;
	}
	if (cs_read_eeprom(sc, EEPROM_XMIT_CTL, &xmit) < 0) {
		printf("%s: unable to read transmit control from EEPROM\n", name);
		goto fail;
	}
	switch (adptr & ADPTR_CFG_MEDIA) {
	case ADPTR_CFG_AUI: media = IFM_ETHER | IFM_10_5; break;
	case ADPTR_CFG_10BASE2: media = IFM_ETHER | IFM_10_2; break;
	default: media = IFM_ETHER | IFM_10_T; break;
	}
	if (xmit & XMIT_CTL_FDX)
		media |= IFM_FDX;
	return media;
fail:
	printf("%s: WARNING: default media setting may be inaccurate\n", name);
	return media;
}

// ---- the address filter

void
cs_set_ladr_filt(struct cs_softc *sc, struct ethercom *ec)
{
	struct ifnet *ifp = &ec->ec_if;
	uint16_t af[4] = {};
	if (ifp->if_flags & IFF_PROMISC) {
		// In promiscuous mode the hash registers are left as they are. Leaving the mode runs the
		// full path below, which writes all four again.
		cs_write_packet_page(sc, PKTPG_RX_CTL, RX_CTL_PROMISC);
		ifp->if_flags |= IFF_ALLMULTI;
		return;
	}
	cs_write_packet_page(sc, PKTPG_RX_CTL, RX_CTL_NORMAL);
	ifp->if_flags &= ~IFF_ALLMULTI;
	struct ether_multi *enm;
	LIST_FOREACH(enm, &ec->ec_multiaddrs, enm_list) {
		// A range of addresses can't be expressed in the hash, so one such entry opens all 64 bits
		// and ends the walk. IFF_ALLMULTI records that the filter now passes every multicast
		// frame.
		if (memcmp(enm->enm_addrlo, enm->enm_addrhi, ETHER_ADDR_LEN) != 0) {
			af[0] = af[1] = af[2] = af[3] = 0xffff;
			ifp->if_flags |= IFF_ALLMULTI;
			break;
		}
		const uint32_t crc = ether_crc32_le(enm->enm_addrlo, ETHER_ADDR_LEN);
		// The top six bits of the CRC pick one of 64 filter bits. A CRC of 0xd8000000 has top bits
		// 110110, or 54: word 3, bit 6. Two addresses may share a bit, so the hash can admit
		// frames nobody asked for.
		af[crc >> 30] |= (uint16_t)(1u << ((crc >> 26) & 0xf));
	}
	for (int i = 0; i < 4; i++)
		cs_write_packet_page(sc, PKTPG_LOG_ADDR + 2 * i, af[i]);
}

// ---- media

int
cs_mediachange(struct ifnet *ifp)
{
	(void)cs_init(ifp);
	// The new media takes effect through a full cs_init, which resets the chip and reads ifm_cur.
	// Its result is dropped, so the caller sees success in any case.
	return 0;
}

void
cs_mediastatus(struct ifnet *ifp, struct ifmediareq *req)
{
	struct cs_softc *sc = (struct cs_softc *)ifp->if_softc;
	req->ifm_active = sc->sc_media.ifm_cur != nullptr ? sc->sc_media.ifm_cur->ifm_media :
	    IFM_ETHER | IFM_NONE;
	req->ifm_status = 0;
	if (ifp->if_flags & IFF_UP) {
		req->ifm_status = IFM_AVALID;
		// sc_carrier is not read from the chip here. It is the last verdict of the event handlers:
		// set by a good frame in either direction, cleared by a transmit that lost carrier, and
		// taken as present after cs_init.
		if (sc->sc_carrier)
			req->ifm_status |= IFM_ACTIVE;
	}
}

bool
cs_shutdown(device_t self, int)
{
	struct cs_softc *sc = (struct cs_softc *)device_private(self);
	sc->sc_ethercom.ec_if.if_flags &= ~IFF_RUNNING;
	(void)cs_reset_chip(sc);
	return true;
}

const char *
media_name(int media)
{
	switch (IFM_SUBTYPE(media)) {
	case IFM_10_2: return "BNC";
	case IFM_10_5: return "AUI";
	case IFM_10_T: return (media & IFM_FDX) ? "UTP <full-duplex>" : "UTP";
	}
	// Only these three subtypes have a name, so a default media passed to cs_attach must be one of
	// them.
	panic("cs_attach: impossible");
}

// ---- transmit

void
cs_copy_tx_frame(struct cs_softc *sc, struct mbuf *m0)
{
	bus_size_t at = PKTPG_TX_FRAME;
	auto put = [&](uint16_t w) {
		// Memory mode has to step through the transmit area itself, while the I/O port takes
		// successive words at one address.
		if (sc->sc_memorymode) {
			mem_write_2(sc, at, w);
			at += 2;
		} else {
			io_write_2(sc, PORT_RXTX_DATA, w);
		}
	};
	// The chip takes 16-bit words but mbufs may end on an odd byte. With mbufs of 3 and 4 bytes,
	// the third byte waits here, pairs with the first of the next mbuf, and the final byte goes
	// out with a zero high half: four words for 7 bytes.
	int left = -1;	// the byte waiting for its partner, or -1
	for (struct mbuf *m = m0; m != nullptr; m = m->m_next) {
		if (m->m_len < 0)
			panic("cs_copy_tx_frame: negative len");
		const uint8_t *p = mtod(m, const uint8_t *);
		int len = m->m_len;
		if (len == 0)
			continue;
		if (left >= 0) {
			put((uint16_t)(left | p[0] << 8));
			p++;
			len--;
			left = -1;
		}
		const int words = len / 2;
		// The block write reads the data as 16-bit values, so it is used only from an even
		// address. After an odd byte has been paired, p is often odd and the bytes are joined one
		// pair at a time.
		if (words > 0 && !sc->sc_memorymode && ((uintptr_t)p & 1) == 0) {
			io_write_multi_2(sc, PORT_RXTX_DATA, (const uint16_t *)(const void *)p,
			    (bus_size_t)words);
		} else {
			for (int i = 0; i < words; i++)
				put((uint16_t)(p[2 * i] | p[2 * i + 1] << 8));
		}
		p += 2 * words;
		if (len & 1)
			left = p[0];
	}
	if (left >= 0)
		put((uint16_t)left);
}

// ---- receive

void
cs_ether_input(struct ifnet *ifp, struct mbuf *m)
{
	// Both receive paths end here. The mbuf belongs to if_input after the call, so the counter and
	// the bpf tap come first.
	ifp->if_ipackets++;
	if (ifp->if_bpf != nullptr)
		bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
	(*ifp->if_input)(ifp, m);
}

void
cs_skip_frame(struct cs_softc *sc)
{
	// The skip bit is added to the current configuration, so the receive interrupt enables in the
	// same register survive. It tells the chip to drop the rest of the frame it is presenting.
	cs_write_packet_page(sc, PKTPG_RX_CFG,
	    (uint16_t)(cs_read_packet_page(sc, PKTPG_RX_CFG) | RX_CFG_SKIP));
}

void
cs_print_rx_errors(struct cs_softc *sc, uint16_t event)
{
	const char *name = device_xname(sc->sc_dev);
	if (event & RX_EVENT_RUNT)
		printf("%s: runt\n", name);
	if (event & RX_EVENT_X_DATA)
		printf("%s: extra data\n", name);
	if (event & RX_EVENT_CRC_ERR)
		printf("%s: %s\n", name, (event & RX_EVENT_DRIBBLE) ? "alignment error" :
		    "CRC error");
	else if (event & RX_EVENT_DRIBBLE)
		printf("%s: dribble bits\n", name);
}

void
cs_process_receive(struct cs_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const char *name = device_xname(sc->sc_dev);
	int len;
	// Memory mode finds the length at a fixed offset. In I/O mode the port hands out status,
	// length and data in that order, so exactly two words must be read before the frame.
	if (sc->sc_memorymode) {
		len = mem_read_2(sc, PKTPG_RX_LENGTH);
	} else {
		(void)io_read_2(sc, PORT_RXTX_DATA);	// the status again
		len = io_read_2(sc, PORT_RXTX_DATA);
	}
	if (len > CS_MAX_FRAME) {
		printf("%s: invalid packet length %d\n", name, len);
		cs_skip_frame(sc);
		return;
	}
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr) {
		printf("%s: cs_process_receive: unable to allocate mbuf\n", name);
		ifp->if_ierrors++;
		cs_skip_frame(sc);
		return;
	}
	// Three extra bytes: two for the shift below and one for rounding an odd length up to a word.
	// A 61-byte frame is read as 31 words from offset 2 and so ends at byte 64, which is 61 + 3.
	if (len + 3 > MHLEN) {
		m_clget(m, M_DONTWAIT);
		if ((m->m_flags & M_EXT) == 0) {
			printf("%s: cs_process_receive: unable to allocate a cluster\n", name);
			m_freem(m);
			cs_skip_frame(sc);
			return;
		}
	}
	m->m_pkthdr.rcvif = ifp;
	// The length excludes the padding byte an odd frame brings in. The shift by two that follows
	// must come after m_clget, which points m_data at the cluster; with it, the 14-byte Ethernet
	// header ends at offset 16.
	m->m_pkthdr.len = m->m_len = len;
	// The IP header on a word boundary.
	m->m_data = mtod(m, char *) + 2;
	uint16_t *dst = mtod(m, uint16_t *);
	const int words = (len + 1) / 2;
	if (sc->sc_memorymode) {
		for (int i = 0; i < words; i++)
			dst[i] = mem_read_2(sc, PKTPG_RX_FRAME + 2 * (bus_size_t)i);
	} else if (words > 0) {
		io_read_multi_2(sc, PORT_RXTX_DATA, dst, (bus_size_t)words);
	}
	cs_ether_input(ifp, m);
}

void
cs_receive_event(struct cs_softc *sc, uint16_t event)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	if (event & RX_EVENT_RX_OK) {
		// A good frame proves the link is there, which undoes an earlier loss of carrier.
		sc->sc_carrier = 1;
		cs_process_receive(sc);
		return;
	}
	ifp->if_ierrors++;
	if ((ifp->if_flags & IFF_DEBUG) == 0)
		return;
	if (event == ISQ_RX_EVENT) {
		printf("%s: implied skip\n", device_xname(sc->sc_dev));
		return;
	}
	cs_print_rx_errors(sc, event);
	(void)cs_read_packet_page(sc, PKTPG_RX_LENGTH);
	cs_skip_frame(sc);
}

// Early receive (memory mode): the frame copied while it arrives.
void
cs_process_rx_early(struct cs_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const char *name = device_xname(sc->sc_dev);
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr) {
		printf("%s: cs_process_rx_early: unable to allocate mbuf\n", name);
		ifp->if_ierrors++;
		cs_skip_frame(sc);
		return;
	}
	// The final length isn't known when copying starts, so a cluster is taken at once instead of
	// being chosen by size.
	m_clget(m, M_DONTWAIT);
	if ((m->m_flags & M_EXT) == 0) {
		printf("%s: cs_process_rx_early: unable to allocate a cluster\n", name);
		m_freem(m);
		ifp->if_ierrors++;
		cs_skip_frame(sc);
		return;
	}
	m->m_pkthdr.rcvif = ifp;
	m->m_data = mtod(m, char *) + 2;
	uint16_t *dst = mtod(m, uint16_t *);
	// Bytes copied so far, always even. Each pass asks how many have arrived and copies only the
	// new ones: counts of 128 and then 300 copy offsets 0 to 126 and then 128 to 298.
	int have = 0;
	for (;;) {
		const int count = mem_read_2(sc, PKTPG_RX_BYTES);
		if (count < 1 || count > 2047)
			break;
		// Two bytes of the cluster are already used by the shift, which caps the copy at MCLBYTES
		// - 2. A larger count fills the cluster and ends the loop.
		const int upto = count > MCLBYTES - 2 ? MCLBYTES - 2 : count;
		for (; have < upto; have += 2)
			dst[have / 2] = mem_read_2(sc, PKTPG_RX_FRAME + (bus_size_t)have);
		if (upto < count)
			break;
	}
	// Whether the frame was good is known only after the copy, so the mbuf is handed up or freed
	// here.
	if (cs_read_packet_page(sc, PKTPG_RX_EVENT) & RX_EVENT_RX_OK) {
		(void)mem_read_2(sc, PKTPG_RX_STATUS);
		int len = mem_read_2(sc, PKTPG_RX_LENGTH);
		(void)cs_read_packet_page(sc, PKTPG_RX_EVENT);
		// Never claims more data than was copied. A frame cut short by the cluster limit is passed
		// up with the shorter length.
		if (len > have)
			len = have;
		m->m_pkthdr.len = m->m_len = len;
		cs_ether_input(ifp, m);
		return;
	}
	m_freem(m);
	ifp->if_ierrors++;
}

void
cs_transmit_event(struct cs_softc *sc, uint16_t event)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const char *name = device_xname(sc->sc_dev);
	if (event & TX_EVENT_ERRORS) {
		ifp->if_oerrors++;
		if (event & TX_EVENT_LOSS_CRS)
			sc->sc_carrier = 0;
		if (ifp->if_flags & IFF_DEBUG) {
			if (event & TX_EVENT_LOSS_CRS)
				printf("%s: lost carrier\n", name);
			if (event & TX_EVENT_SQE_ERR)
				printf("%s: SQE error\n", name);
			if (event & TX_EVENT_OUT_WIN)
				printf("%s: out-of-window collision\n", name);
			if (event & TX_EVENT_JABBER)
				printf("%s: jabber\n", name);
			if (event & TX_EVENT_16_COLL)
				printf("%s: 16 collisions\n", name);
		}
	} else {
		sc->sc_carrier = 1;
	}
	// Sixteen collisions have their own event bit; smaller counts sit in a field starting at bit
	// 11, where 0x1800 means 3.
	if (event & TX_EVENT_16_COLL)
		ifp->if_collisions += 16;
	else
		ifp->if_collisions += (event & TX_EVENT_COLL_MASK) >> 11;
	ifp->if_opackets++;
	// Must be cleared before cs_start_output, which returns at once while it is set. This is how a
	// queue of several frames keeps moving without a new call from above.
	sc->sc_txbusy = 0;
	if (ifp->if_snd.ifq_head != nullptr)
		cs_start_output(ifp);
}

void
cs_buffer_event(struct cs_softc *sc, uint16_t event)
{
	const char *name = device_xname(sc->sc_dev);
	if (event & (BUF_EVENT_RX_DEST | BUF_EVENT_RX_128)) {
		if (sc->sc_memorymode)
			cs_process_rx_early(sc);
	}
	if (event & BUF_EVENT_RX_DMA) {
		if (sc->sc_dma_process_rx != nullptr)
			sc->sc_dma_process_rx(sc);
		else
			printf("%s: unexpected DMA event\n", name);
	}
	// An underrun means the chip began sending before enough data had been copied, so the next,
	// more cautious table entry is used. Entry 0 moves to 1 and 1 to 2, while 2 stays at 2. The
	// countdown restarts with the new entry's own count.
	if (event & BUF_EVENT_TX_UNDR) {
		const int worse = cs_xmit_early_table[sc->sc_xe_ent].worse;
		sc->sc_xe_ent = worse;
		sc->sc_xe_togo = cs_xmit_early_table[worse].better_count;
		sc->sc_txbusy = 0;
	}
	if (event & BUF_EVENT_SW_INT)
		printf("%s: software initiated interrupt\n", name);
}

} // namespace

// ---- register access

uint16_t
_CS_READ_PACKET_PAGE_IO(struct cs_softc *sc, int offset)
{
	io_write_2(sc, PORT_PKTPG_PTR, (uint16_t)offset);
	// Builds the word from two byte reads for boards with this flag: 0x34 at the data port and
	// 0x12 one above it give 0x1234.
	if (sc->sc_cfgflags & CFGFLG_CARDBUS_HACK)
		return (uint16_t)(io_read_1(sc, PORT_PKTPG_DATA) |
		    io_read_1(sc, PORT_PKTPG_DATA + 1) << 8);
	return io_read_2(sc, PORT_PKTPG_DATA);
}

uint16_t
cs_read_packet_page(struct cs_softc *sc, int offset)
{
	if (sc->sc_memorymode)
		return mem_read_2(sc, (bus_size_t)offset);
	return _CS_READ_PACKET_PAGE_IO(sc, offset);
}

void
cs_write_packet_page(struct cs_softc *sc, int offset, uint16_t val)
{
	if (sc->sc_memorymode)
		mem_write_2(sc, (bus_size_t)offset, val);
	else
		_CS_WRITE_PACKET_PAGE_IO(sc, offset, val);
}

int
cs_verify_eeprom(struct cs_softc *sc)
{
	// Goes through the I/O ports even in memory mode. Both the present and the OK bit must be set;
	// callers test for a negative result.
	const uint16_t st = _CS_READ_PACKET_PAGE_IO(sc, PKTPG_SELF_ST);
	return (st & (SELF_ST_EEP_PRES | SELF_ST_EEP_OK)) ==
	    (SELF_ST_EEP_PRES | SELF_ST_EEP_OK) ? 1 : -1;
}

int
cs_read_eeprom(struct cs_softc *sc, int word, uint16_t *out)
{
	auto wait = [sc] {
		for (int i = 0; i < CS_BUSY_POLLS; i++)
			if ((cs_read_packet_page(sc, PKTPG_SELF_ST) & SELF_ST_SI_BUSY) == 0)
				return true;
		return false;
	};
	// The first wait lets an earlier EEPROM operation finish, the second waits for this one.
	// Either can run out after CS_BUSY_POLLS reads, and then *out is left untouched.
	if (!wait())
		return -1;
	cs_write_packet_page(sc, PKTPG_EEPROM_CMD, (uint16_t)(word | EEPROM_READ));
	if (!wait())
		return -1;
	*out = cs_read_packet_page(sc, PKTPG_EEPROM_DATA);
	return 1;
}

int
cs_reset_chip(struct cs_softc *sc)
{
	const int s = splnet();
	// Makes cs_intr turn interrupts away without reading the event queue while the chip is
	// starting up.
	sc->sc_resetting = 1;
	cs_write_packet_page(sc, PKTPG_SELF_CTL, SELF_CTL_RESET);
	// Changed only after the reset command has gone out by the current route. The chip leaves
	// reset in I/O mode, so the polls below must use the ports.
	sc->sc_memorymode = 0;
	sc->sc_txbusy = 0;
	splx(s);
	// The chip's signature: the pointer port's word, then its bytes.
	(void)io_read_2(sc, PORT_PKTPG_PTR);
	(void)io_read_1(sc, PORT_PKTPG_PTR + 1);
	(void)io_read_1(sc, PORT_PKTPG_PTR);
	(void)io_read_1(sc, PORT_PKTPG_PTR + 1);
	int i;
	for (i = 0; i < CS_BUSY_POLLS; i++)
		if ((cs_read_packet_page(sc, PKTPG_SELF_ST) & SELF_ST_SI_BUSY) == 0)
			break;
	if (i == CS_BUSY_POLLS)
		return -1;
	// A free EEPROM interface isn't enough; the chip must also report that its own initialisation
	// is done before registers are programmed.
	for (i = 0; i < CS_BUSY_POLLS; i++)
		if (cs_read_packet_page(sc, PKTPG_SELF_ST) & SELF_ST_INIT_DONE)
			break;
	if (i == CS_BUSY_POLLS)
		return -1;
	sc->sc_resetting = 0;
	return 1;
}

int
cs_attach(struct cs_softc *sc, const uint8_t *enaddr, const int *media, int nmedia,
    int defmedia)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const char *name = device_xname(sc->sc_dev);

	// Register reads choose their route from this field, so it must be settled before the first
	// one.
	sc->sc_memorymode = 0;
	uint16_t id = 0;
	for (int i = 0; i < CS_ID_TRIES; i++) {
		id = _CS_READ_PACKET_PAGE_IO(sc, PKTPG_EISA_NUM);
		if (id == EISA_NUM_CRYSTAL)
			break;
	}
	if (id != EISA_NUM_CRYSTAL) {
		printf("%s: wrong id(0x%x)\n", name, id);
		return 1;
	}
	const uint16_t rev = _CS_READ_PACKET_PAGE_IO(sc, PKTPG_PRODUCT_ID);
	// The revision is printed as a letter counted from A, so a value of 5 shows as F.
	sc->sc_prodrev = (rev & PROD_REV_MASK) >> 8;
	const char *chipname;
	switch (rev & PROD_ID_MASK) {
	case PROD_ID_CS8900: sc->sc_prodid = TYPE_CS8900; chipname = "CS8900"; break;
	case PROD_ID_CS8920: sc->sc_prodid = TYPE_CS8920; chipname = "CS8920"; break;
	case PROD_ID_CS8920M: sc->sc_prodid = TYPE_CS8920M; chipname = "CS8920M"; break;
	default: panic("cs_attach: impossible");
	}

	sc->sc_xe_ent = 0;
	sc->sc_xe_togo = cs_xmit_early_table[0].better_count;
	sc->sc_txbusy = 0;
	sc->sc_eeprom_busctl = sc->sc_eeprom_selfctl = -1;
	sc->sc_eeprom_have_addr = 0;
	sc->eeprom_size = 0;
	sc->eeprom_data = nullptr;

	strlcpy(ifp->if_xname, name, IFNAMSIZ);
	ifp->if_softc = sc;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_NOTRAILERS | IFF_MULTICAST;
	ifp->if_start = cs_start_output;
	ifp->if_init = cs_init;
	ifp->if_ioctl = cs_ioctl;
	ifp->if_stop = cs_stop;
	ifp->if_watchdog = nullptr;
	ifp->if_mtu = ETHERMTU;
	ifp->if_snd.ifq_maxlen = 50;

	ifmedia_init(&sc->sc_media, 0, cs_mediachange, cs_mediastatus);
	static const int cs_default_media[] = {
		IFM_ETHER | IFM_10_2, IFM_ETHER | IFM_10_5, IFM_ETHER | IFM_10_T,
		IFM_ETHER | IFM_10_T | IFM_FDX,
	};
	if (media == nullptr || nmedia == 0) {
		media = cs_default_media;
		nmedia = (int)(sizeof cs_default_media / sizeof cs_default_media[0]);
	}
	// The media words are added before ifmedia_set below, which looks for the default among them.
	for (int i = 0; i < nmedia; i++)
		ifmedia_add(&sc->sc_media, media[i], 0, nullptr);

	// A failed scan isn't fatal: the flag set here skips cs_get_params, and cs_get_enaddr then
	// uses the chip's registers.
	if (sc->sc_cfgflags & CFGFLG_PARSE_EEPROM) {
		if (cs_scan_eeprom(sc) < 0) {
			printf("%s: unable to scan EEPROM\n", name);
			sc->sc_cfgflags |= CFGFLG_NOT_EEPROM;
		}
	}
	if ((sc->sc_cfgflags & CFGFLG_NOT_EEPROM) == 0 && cs_get_params(sc) < 0) {
		printf("%s: unable to get settings from EEPROM\n", name);
		return 1;
	}
	if (defmedia == 0)
		defmedia = cs_get_default_media(sc);
	ifmedia_set(&sc->sc_media, defmedia);

	if (enaddr != nullptr) {
		memcpy(sc->sc_enaddr, enaddr, ETHER_ADDR_LEN);
	} else if (cs_get_enaddr(sc) < 0) {
		printf("%s: unable to read Ethernet address\n", name);
		return 1;
	}

	printf("%s: %s rev. %c, address %s, media %s\n", name, chipname,
	    'A' + sc->sc_prodrev, ether_sprintf(sc->sc_enaddr), media_name(defmedia));
	if (sc->sc_dma_attach != nullptr)
		sc->sc_dma_attach(sc);

	if_attach(ifp);
	ether_ifattach(ifp, sc->sc_enaddr);
	rnd_attach_source(&sc->rnd_source, name, RND_TYPE_NET, 0);
	// Tells cs_detach that the random source and the interface exist and must be undone. The error
	// returns above come before anything is attached, so they have nothing to unwind.
	sc->sc_cfgflags |= CFGFLG_ATTACHED;
	if (pmf_device_register1(sc->sc_dev, nullptr, nullptr, cs_shutdown))
		pmf_class_network_register(sc->sc_dev, ifp);
	else
		aprint_error_dev(sc->sc_dev, "couldn't establish power handler\n");

	if (cs_reset_chip(sc) < 0) {
		printf("%s: reset failed\n", name);
		cs_detach(sc);
		return 1;
	}
	return 0;
}

int
cs_detach(struct cs_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	if (sc->sc_cfgflags & CFGFLG_ATTACHED) {
		rnd_detach_source(&sc->rnd_source);
		ether_ifdetach(ifp);
		if_detach(ifp);
		sc->sc_cfgflags &= ~CFGFLG_ATTACHED;
	}
	pmf_device_deregister(sc->sc_dev);
	return 0;
}

int
cs_activate(device_t self, devact_t act)
{
	struct cs_softc *sc = (struct cs_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if_deactivate(&sc->sc_ethercom.ec_if);
	return 0;
}

int
cs_init(struct ifnet *ifp)
{
	struct cs_softc *sc = (struct cs_softc *)ifp->if_softc;
	const char *name = device_xname(sc->sc_dev);

	// The board's enable hook runs once until cs_stop is called with disable set; repeated cs_init
	// calls leave the power alone.
	if ((sc->sc_cfgflags & CFGFLG_ENABLED) == 0) {
		if (sc->sc_enable != nullptr && sc->sc_enable(sc) != 0)
			return 0;
		sc->sc_cfgflags |= CFGFLG_ENABLED;
	}
	// Called with disable 0, which quiets the chip but leaves the board enabled for the reset that
	// follows.
	cs_stop(ifp, 0);
	int s = splnet();
	const bool reset = cs_reset_chip(sc) > 0;
	if (!reset) {
		printf("%s: unable to reset chip\n", name);
		splx(s);
		return EIO;
	}

	// Receiver and transmitter stay off until the media, address and filter are loaded; the last
	// steps of this method turn them on.
	cs_write_packet_page(sc, PKTPG_LINE_CTL,
	    (uint16_t)(cs_read_packet_page(sc, PKTPG_LINE_CTL) & ~(LINE_CTL_RX_ON | LINE_CTL_TX_ON)));
	uint16_t bus = (uint16_t)(cs_read_packet_page(sc, PKTPG_BUS_CTL) & ~BUS_CTL_INT_ENBL);
	// The register bit works in the opposite sense to the flag: flag set, bit clear.
	if (sc->sc_cfgflags & CFGFLG_IOCHRDY)
		bus &= (uint16_t)~BUS_CTL_IOCHRDY;
	else
		bus |= BUS_CTL_IOCHRDY;
	cs_write_packet_page(sc, PKTPG_BUS_CTL, bus);

	const int media = sc->sc_media.ifm_cur != nullptr ? sc->sc_media.ifm_cur->ifm_media :
	    IFM_ETHER | IFM_10_T;
	const bool pol = (sc->sc_cfgflags & CFGFLG_DCDC_POL) != 0;
	cs_write_packet_page(sc, PKTPG_LINE_CTL,
	    IFM_SUBTYPE(media) == IFM_10_T ? (uint16_t)0 : (uint16_t)LINE_CTL_AUI_ONLY);
	// Bit 0x8000 drives the converter needed by 10BASE2, and the polarity flag inverts it. With
	// normal polarity 10BASE2 writes 0xa000 and other media 0x2000; with the flag set the two
	// swap.
	uint16_t self = pol ? 0xa000 : 0x2000;
	if (IFM_SUBTYPE(media) == IFM_10_2)
		self = pol ? 0x2000 : 0xa000;
	cs_write_packet_page(sc, PKTPG_SELF_CTL, self);
	if (sc->sc_prodid != TYPE_CS8900)
		cs_write_packet_page(sc, PKTPG_AUTONEG_CTL, AUTOCTL_8920);
	if (media & IFM_FDX)
		cs_write_packet_page(sc, PKTPG_TEST_CTL, TEST_CTL_FDX);

	cs_write_packet_page(sc, PKTPG_TX_CFG, TX_CFG_ALL_IE);
	cs_write_packet_page(sc, PKTPG_RX_CFG, RX_CFG_ALL_IE);
	cs_write_packet_page(sc, PKTPG_BUF_CFG, BUF_CFG_NORMAL);
	if (sc->sc_dma_chipinit != nullptr)
		sc->sc_dma_chipinit(sc);

	if (sc->sc_cfgflags & CFGFLG_MEM_MODE) {
		const uint32_t base = (uint32_t)sc->sc_pktpgaddr;
		// Passes on address bits 20 to 23, which a base below one megabyte leaves at zero: 0xd0000
		// gives 0x0400.
		if (cs_read_packet_page(sc, PKTPG_SELF_ST) & SELF_ST_EL_PRES)
			cs_write_packet_page(sc, PKTPG_EEPROM_CMD,
			    (uint16_t)(0x0400 | ((base >> 20) & 0xf)));
		cs_write_packet_page(sc, PKTPG_MEM_BASE, (uint16_t)base);
		cs_write_packet_page(sc, PKTPG_MEM_BASE + 2, (uint16_t)(base >> 16));
		bus = cs_read_packet_page(sc, PKTPG_BUS_CTL);
		bus |= (sc->sc_cfgflags & CFGFLG_USE_SA) ? BUS_CTL_MEM_MODE | BUS_CTL_USE_SA :
		    BUS_CTL_MEM_MODE;
		cs_write_packet_page(sc, PKTPG_BUS_CTL, bus);
		// Set only after the base and the mode bit have gone out through the I/O ports, and before
		// the identification read below, which must travel through the memory window to prove that
		// it works.
		sc->sc_memorymode = 1;
		// The 10 ms wait runs with network interrupts let through again instead of holding them
		// off for that long.
		splx(s);
		delay(10000);
		s = splnet();
		if (cs_read_packet_page(sc, PKTPG_EISA_NUM) == EISA_NUM_CRYSTAL) {
			if ((sc->sc_cfgflags & CFGFLG_DMA_MODE) == 0)
				cs_write_packet_page(sc, PKTPG_BUF_CFG, BUF_CFG_MEMORY);
		} else {
			// The driver carries on through the I/O ports, with the buffer events chosen earlier.
			printf("%s: failed to enable memory mode\n", name);
			sc->sc_memorymode = 0;
		}
	}

	for (int i = 0; i < 3; i++)
		cs_write_packet_page(sc, PKTPG_IND_ADDR + 2 * i,
		    (uint16_t)(sc->sc_enaddr[2 * i] | sc->sc_enaddr[2 * i + 1] << 8));
	// Minus one means that no interrupt line is programmed. The CS8900 numbers its lines itself:
	// IRQ 10, 11 and 12 become 0, 1 and 2, and IRQ 5 becomes 3. The others take the IRQ number as
	// it is.
	if (sc->sc_irq != -1) {
		if (sc->sc_prodid != TYPE_CS8900)
			cs_write_packet_page(sc, PKTPG_8920_INT_NUM, (uint16_t)sc->sc_irq);
		else
			cs_write_packet_page(sc, PKTPG_INT_NUM,
			    (uint16_t)(sc->sc_irq == 5 ? 3 : sc->sc_irq - 10));
	}

	cs_set_ladr_filt(sc, &sc->sc_ethercom);
	cs_write_packet_page(sc, PKTPG_LINE_CTL, (uint16_t)(cs_read_packet_page(sc,
	    PKTPG_LINE_CTL) | LINE_CTL_RX_ON | LINE_CTL_TX_ON));
	// Interrupts are enabled last, when the chip is fully set up.
	cs_write_packet_page(sc, PKTPG_BUS_CTL,
	    (uint16_t)(cs_read_packet_page(sc, PKTPG_BUS_CTL) | BUS_CTL_INT_ENBL));
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	sc->sc_carrier = 1;
	splx(s);
	return 0;
}

void
cs_stop(struct ifnet *ifp, int disable)
{
	struct cs_softc *sc = (struct cs_softc *)ifp->if_softc;
	const int s = splnet();
	// The registers are cleared before the disable hook runs, since the chip may not answer
	// afterwards.
	cs_write_packet_page(sc, PKTPG_RX_CFG, 0);
	cs_write_packet_page(sc, PKTPG_TX_CFG, 0);
	cs_write_packet_page(sc, PKTPG_BUF_CFG, 0);
	cs_write_packet_page(sc, PKTPG_BUS_CTL, 0);
	if (disable && (sc->sc_cfgflags & CFGFLG_ENABLED)) {
		if (sc->sc_disable != nullptr)
			sc->sc_disable(sc);
		sc->sc_cfgflags &= ~CFGFLG_ENABLED;
	}
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	splx(s);
}

int
cs_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct cs_softc *sc = (struct cs_softc *)ifp->if_softc;
	const int s = splnet();
	int error;
	switch (cmd) {
	case SIOCGIFMEDIA:
	case SIOCSIFMEDIA:
		error = ifmedia_ioctl(ifp, (struct ifreq *)data, &sc->sc_media, cmd);
		break;
	default:
		error = ether_ioctl(ifp, cmd, data);
		// ENETRESET means that the multicast list changed. A running chip only needs its filter
		// rewritten; a stopped one gets it from the next cs_init, so the error is cleared in both
		// cases.
		if (error == ENETRESET) {
			if (ifp->if_flags & IFF_RUNNING)
				cs_set_ladr_filt(sc, &sc->sc_ethercom);
			error = 0;
		}
		break;
	}
	splx(s);
	return error;
}

void
cs_start_output(struct ifnet *ifp)
{
	struct cs_softc *sc = (struct cs_softc *)ifp->if_softc;
	// One frame is in the chip at a time. While sc_txbusy is set, new frames wait in if_snd for
	// the transmit event.
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING || sc->sc_txbusy)
		return;
	const int s = splnet();
	for (;;) {
		struct mbuf *m = IF_DEQUEUE(&ifp->if_snd);
		if (m == nullptr)
			break;
		// The tap comes before the bid, so bpf also sees frames that are dropped below.
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
		uint16_t len = 0;
		for (struct mbuf *n = m; n != nullptr; n = n->m_next)
			len = (uint16_t)(len + n->m_len);
		bool next = false, sent = false;
		// Every pass issues the command and length again before looking at the bus status.
		for (int bid = 0; bid < CS_MAX_BIDS; bid++) {
			const struct cs_xmit_early *e = &cs_xmit_early_table[sc->sc_xe_ent];
			if (sc->sc_memorymode) {
				cs_write_packet_page(sc, PKTPG_TX_CMD, e->txcmd);
				cs_write_packet_page(sc, PKTPG_TX_LENGTH, len);
			} else {
				io_write_2(sc, PORT_TX_CMD, e->txcmd);
				io_write_2(sc, PORT_TX_LENGTH, len);
			}
			// Counts bids, not frames. After 5000 bids without an underrun entry 2 moves up to 1,
			// and after 50000 more to 0. Entry 0 names itself as better, so it stays there.
			if (--sc->sc_xe_togo <= 0) {
				sc->sc_xe_ent = e->better;
				sc->sc_xe_togo = cs_xmit_early_table[e->better].better_count;
			}
			const uint16_t st = cs_read_packet_page(sc, PKTPG_BUS_ST);
			// The chip refuses this length outright, so bidding again is useless. The frame is
			// dropped and the loop goes on to the next one.
			if (st & BUS_ST_TX_BID_ERR) {
				printf("%s: transmit bid error (too big)\n", device_xname(sc->sc_dev));
				m_freem(m);
				ifp->if_oerrors++;
				sent = true;
				next = !sc->sc_txbusy;
				break;
			}
			if (st & BUS_ST_RDY4TXNOW) {
				// The copy is complete when this returns, so the mbuf can be freed at once;
				// nothing refers to it while the chip sends.
				cs_copy_tx_frame(sc, m);
				m_freem(m);
				sc->sc_txbusy = 1;
				splx(s);
				return;
			}
		}
		if (next)
			continue;
		if (!sent) {
			// No buffer after every bid: the frame is dropped.
			m_freem(m);
			sc->sc_txbusy = 0;
			ifp->if_oerrors++;
		}
		// Reached when no buffer was offered; frames still in the queue stay there for a later
		// call.
		break;
	}
	splx(s);
}

int
cs_intr(void *arg)
{
	struct cs_softc *sc = (struct cs_softc *)arg;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	if (sc->sc_resetting) {
		printf("%s: cs_intr: reset in progress\n", device_xname(sc->sc_dev));
		return 1;
	}
	auto next = [sc]() -> uint16_t {
		return sc->sc_memorymode ? mem_read_2(sc, PKTPG_ISQ) : io_read_2(sc, PORT_ISQ);
	};
	uint16_t event = next();
	// Kept as the sample for the random source, since the loop overwrites event.
	const uint16_t first = event;
	bool handled = false;
	// Each read takes the next entry from the queue, and zero ends it. All ones is what a bus
	// returns when no device answers, so it also stops the loop.
	while ((event & ISQ_EVENT_MASK) != 0 && event != 0xffff) {
		handled = true;
		switch (event & ISQ_EVENT_MASK) {
		case ISQ_RX_EVENT:
			cs_receive_event(sc, event);
			break;
		case ISQ_TX_EVENT:
			cs_transmit_event(sc, event);
			break;
		case ISQ_BUFFER_EVENT:
			cs_buffer_event(sc, event);
			break;
		case ISQ_RX_MISS_EVENT:
			// The bits above the event number hold the count of missed frames: the shift by 6
			// turns 0x0140 in that part into 5.
			ifp->if_ierrors += event >> 6;
			break;
		case ISQ_TX_COL_EVENT:
			break;
		default:
			printf("%s: unknown interrupt event 0x%x\n", device_xname(sc->sc_dev), event);
			break;
		}
		event = next();
	}
	// Zero says that the interrupt wasn't from this chip, so another handler on the same line can
	// claim it.
	if (!handled)
		return 0;
	if ((sc->rnd_source.flags & RND_FLAG_NO_COLLECT) == 0)
		rnd_add_uint32(&sc->rnd_source, first);
	return 1;
}
