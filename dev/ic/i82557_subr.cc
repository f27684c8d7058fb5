// The i8255x's serial EEPROM (its width found by the answer's timing,
// reads, writes and the checksum repair), the two media back ends (an MII
// PHY through the MDI register, or the Seeq 80c24 AutoDUPLEX interface)
// and the receive-bundling microcode download.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"
#include "dev/ic/i82557reg.h"
#include "dev/ic/i82557var.h"

// Drives the chip's serial EEPROM one wire change at a time, sets up one of two media back ends
// and downloads the receive-bundling microcode. The EEPROM's address width is found first, because
// each later read and write shifts out that many address bits. What is read there yields the
// Ethernet address and the PHY type, whose values the table below pairs with a media setup
// function. The microcode load goes through the control data shared with the chip by DMA and polls
// for completion.
int fxp_int_delay = 1000;
int fxp_bundle_max = 6;

// The -1 entry can't equal a type read from the EEPROM, since fxp_get_info masks that to 0..63; it
// marks the end and carries the MII setup.
const struct fxp_phytype fxp_phytype_table[] = {
	{FXP_PHY_80C24, fxp_80c24_initmedia},
	{-1, fxp_mii_initmedia},
};

namespace {

// Each write sets all the EEPROM lines at once, so a line left out of v goes low. The delay holds
// every level long enough for the serial part to see it.
void
ee_lines(struct fxp_softc *sc, uint16_t v)
{
	CSR_WRITE_2(sc, FXP_CSR_EECONTROL, v);
	delay(40);
}

bool
ee_dout(struct fxp_softc *sc)
{
	return (CSR_READ_2(sc, FXP_CSR_EECONTROL) & FXP_EEPROM_EEDO) != 0;
}

// One 16-bit word clocked out, most significant bit first.
uint16_t
ee_read_word(struct fxp_softc *sc)
{
	uint16_t v = 0;
	for (int x = 16; x > 0; x--) {
		ee_lines(sc, FXP_EEPROM_EECS | FXP_EEPROM_EESK);
		// Sampled while the clock is high, before the next write lowers it.
		if (ee_dout(sc))
			v = (uint16_t)(v | 1u << (x - 1));
		ee_lines(sc, FXP_EEPROM_EECS);
	}
	return v;
}

} // namespace

// Sends the low len bits of data, highest first: opcode 6 with len 3 goes out as 1, 1, 0. Chip
// select stays high throughout, so successive calls build up one command.
void
fxp_eeprom_shiftin(struct fxp_softc *sc, int data, int len)
{
	for (int x = 1 << (len - 1); x != 0; x >>= 1) {
		const uint16_t reg = (uint16_t)(FXP_EEPROM_EECS | ((data & x) ? FXP_EEPROM_EEDI : 0));
		// The data bit is set up before the clock rises and held until after it falls.
		ee_lines(sc, reg);
		ee_lines(sc, (uint16_t)(reg | FXP_EEPROM_EESK));
		ee_lines(sc, reg);
	}
	delay(40);
}

// Starts a read and clocks in zero address bits until data out drops. A drop after the sixth bit
// leaves x at 6; with no answer x ends at 9 and the size becomes 0, which the caller must replace
// before any read.
void
fxp_autosize_eeprom(struct fxp_softc *sc)
{
	ee_lines(sc, FXP_EEPROM_EECS);
	fxp_eeprom_shiftin(sc, FXP_EEPROM_OPC_READ, 3);
	int x;
	// The EEPROM answers with a 0 once it has all its address bits.
	for (x = 1; x <= 8; x++) {
		ee_lines(sc, FXP_EEPROM_EECS);
		ee_lines(sc, FXP_EEPROM_EECS | FXP_EEPROM_EESK);
		ee_lines(sc, FXP_EEPROM_EECS);
		if (!ee_dout(sc))
			break;
	}
	ee_lines(sc, 0);
	if (x == 6 || x == 8)
		sc->sc_eeprom_size = x;
	else
		sc->sc_eeprom_size = 0;
}

// Needs sc_eeprom_size set, as it gives the number of address bits. Every word is a complete
// command of its own, ended by dropping chip select.
void
fxp_read_eeprom(struct fxp_softc *sc, uint16_t *data, int offset, int words)
{
	for (int i = 0; i < words; i++) {
		ee_lines(sc, FXP_EEPROM_EECS);
		fxp_eeprom_shiftin(sc, FXP_EEPROM_OPC_READ, 3);
		fxp_eeprom_shiftin(sc, offset + i, sc->sc_eeprom_size);
		data[i] = ee_read_word(sc);
		ee_lines(sc, 0);
	}
}

void
fxp_write_eeprom(struct fxp_softc *sc, const uint16_t *data, int offset, int words)
{
	const int w = sc->sc_eeprom_size;
	for (int i = 0; i < words; i++) {
		ee_lines(sc, FXP_EEPROM_EECS);
		fxp_eeprom_shiftin(sc, FXP_EEPROM_OPC_ERASE_WRITE, 3);
		// Writes are enabled by an address whose top two bits are ones: 0x30 for 6 bits, 0xC0 for
		// 8. The same opcode with address 0 disables them again after the word.
		fxp_eeprom_shiftin(sc, 3 << (w - 2), w);
		CSR_WRITE_2(sc, FXP_CSR_EECONTROL, 0);
		delay(4);

		ee_lines(sc, FXP_EEPROM_EECS);
		fxp_eeprom_shiftin(sc, FXP_EEPROM_OPC_WRITE, 3);
		fxp_eeprom_shiftin(sc, offset + i, w);
		fxp_eeprom_shiftin(sc, data[i], 16);
		CSR_WRITE_2(sc, FXP_CSR_EECONTROL, 0);
		delay(4);

		// Data out goes high once the word is written.
		ee_lines(sc, FXP_EEPROM_EECS);
		// Waits at least 50 ms for a word that doesn't report completion, then goes on.
		for (int j = 0; j < 1000; j++) {
			if (ee_dout(sc))
				break;
			delay(50);
		}
		ee_lines(sc, 0);

		ee_lines(sc, FXP_EEPROM_EECS);
		fxp_eeprom_shiftin(sc, FXP_EEPROM_OPC_ERASE_WRITE, 3);
		fxp_eeprom_shiftin(sc, 0, w);
		ee_lines(sc, 0);
	}
}

// Makes all words add up to 0xBABA modulo 65536, the last word being the checksum. With 6 address
// bits, words 0 to 62 are summed and word 63 is written; a sum of 0x1234 gives 0xA886.
void
fxp_eeprom_update_cksum(struct fxp_softc *sc)
{
	const int last = (1 << sc->sc_eeprom_size) - 1;
	uint16_t sum = 0, data;
	for (int i = 0; i < last; i++) {
		fxp_read_eeprom(sc, &data, i, 1);
		sum = (uint16_t)(sum + data);
	}
	const uint16_t cksum = (uint16_t)(FXP_EEPROM_CHECKSUM - sum);
	uint16_t old;
	fxp_read_eeprom(sc, &old, last, 1);
	fxp_write_eeprom(sc, &cksum, last, 1);
	log(LOG_INFO, "%s: EEPROM checksum @ 0x%x: 0x%04x -> 0x%04x\n", device_xname(sc->sc_dev),
	    last, old, cksum);
}

void
fxp_get_info(struct fxp_softc *sc, uint8_t *enaddr)
{
	device_t dev = sc->sc_dev;
	uint16_t data, myea[ETHER_ADDR_LEN / 2];

	CSR_WRITE_4(sc, FXP_CSR_PORT, FXP_PORT_SELECTIVE_RESET);
	delay(100);
	fxp_autosize_eeprom(sc);
	if (sc->sc_eeprom_size == 0) {
		aprint_error_dev(dev, "failed to detect EEPROM size\n");
		// Fall back to the smaller width so that the reads below have a usable address length.
		sc->sc_eeprom_size = 6;
	}

	fxp_read_eeprom(sc, &data, 6, 1);
	sc->sc_phytype = (data >> 8) & 0x3F;
	fxp_read_eeprom(sc, myea, 0, 3);
	for (int i = 0; i < 3; i++) {
		// Each word holds two address bytes, low byte first: 0x2211 gives 0x11, then 0x22.
		enaddr[2 * i] = (uint8_t)myea[i];
		enaddr[2 * i + 1] = (uint8_t)(myea[i] >> 8);
	}

	if (sc->sc_flags & FXPF_HAS_RESUME_BUG) {
		fxp_read_eeprom(sc, &data, 10, 1);
		if (data & 0x02) {
			aprint_normal_dev(dev, "WARNING: Disabling dynamic standby mode in EEPROM "
			    "to work around a\n");
			aprint_normal_dev(dev, "WARNING: hardware bug.  You must reset the system "
			    "before using this\n");
			aprint_normal_dev(dev, "WARNING: interface.\n");
			data = (uint16_t)(data & ~0x02);
			fxp_write_eeprom(sc, &data, 10, 1);
			aprint_normal_dev(dev, "new EEPROM ID: 0x%04x\n", data);
			// Word 10 has changed, so the stored sum must follow. On the next attach the bit is
			// already clear and nothing is written.
			fxp_eeprom_update_cksum(sc);
		}
	}

	fxp_read_eeprom(sc, &data, 3, 1);
	if ((data & 0x03) != 0x03)
		aprint_verbose_dev(dev, "May need receiver lock-up workaround\n");
}

int
fxp_mdi_read(device_t self, int phy, int reg)
{
	struct fxp_softc *sc = (struct fxp_softc *)device_private(self);
	// Opcode, PHY and register share one word: reading register 1 of PHY 1 writes 0x08210000. The
	// ready bit is written as 0 and polled until the chip sets it, for about 100 ms.
	CSR_WRITE_4(sc, FXP_CSR_MDICONTROL, (FXP_MDI_READ << 26) | ((uint32_t)reg << 16) |
	    ((uint32_t)phy << 21));
	int count = 10000;
	uint32_t value;
	while (!((value = CSR_READ_4(sc, FXP_CSR_MDICONTROL)) & FXP_MDI_READY) && count--)
		delay(10);
	if (count <= 0)
		log(LOG_WARNING, "%s: fxp_mdi_read: timed out\n", device_xname(self));
	return (int)(value & 0xFFFF);
}

void
fxp_mdi_write(device_t self, int phy, int reg, int value)
{
	struct fxp_softc *sc = (struct fxp_softc *)device_private(self);
	CSR_WRITE_4(sc, FXP_CSR_MDICONTROL, (FXP_MDI_WRITE << 26) | ((uint32_t)reg << 16) |
	    ((uint32_t)phy << 21) | ((uint32_t)value & 0xFFFF));
	int count = 10000;
	while (!(CSR_READ_4(sc, FXP_CSR_MDICONTROL) & FXP_MDI_READY) && count--)
		delay(10);
	if (count <= 0)
		log(LOG_WARNING, "%s: fxp_mdi_write: timed out\n", device_xname(self));
}

void
fxp_statchg(device_t)
{
	// The chip follows the PHY by itself.
}

void
fxp_mii_initmedia(struct fxp_softc *sc)
{
	struct mii_data *mii = &sc->sc_mii;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	sc->sc_flags |= FXPF_MII;
	mii->mii_ifp = ifp;
	// The access functions and the media list must be in place before mii_attach, which probes for
	// PHYs through them.
	mii->mii_readreg = fxp_mdi_read;
	mii->mii_writereg = fxp_mdi_write;
	mii->mii_statchg = fxp_statchg;
	sc->sc_ethercom.ec_mii = mii;
	ifmedia_init(&mii->mii_media, 0, ether_mediachange, fxp_mii_mediastatus);
	mii_attach(sc->sc_dev, mii, (int)0xFFFFFFFF, -1, -1,
	    (sc->sc_flags & FXPF_FC) ? 0x502 : 0x2);
	if (LIST_FIRST(&mii->mii_phys) == nullptr) {
		// With no PHY found the list is empty, so an entry is added for ifmedia_set to select.
		ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_NONE, 0, nullptr);
		ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_NONE);
	} else {
		ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_AUTO);
	}
}

void
fxp_mii_mediastatus(struct ifnet *ifp, struct ifmediareq *ifmr)
{
	struct fxp_softc *sc = (struct fxp_softc *)ifp->if_softc;
	// A disabled interface is answered here, without going on to the PHY.
	if (sc->sc_enabled == 0) {
		ifmr->ifm_active = IFM_ETHER | IFM_NONE;
		ifmr->ifm_status = 0;
		return;
	}
	ether_mediastatus(ifp, ifmr);
}

void
fxp_80c24_initmedia(struct fxp_softc *sc)
{
	aprint_normal_dev(sc->sc_dev, "Seeq 80c24 AutoDUPLEX media interface present\n");
	ifmedia_init(&sc->sc_mii.mii_media, 0, fxp_80c24_mediachange, fxp_80c24_mediastatus);
	ifmedia_add(&sc->sc_mii.mii_media, IFM_ETHER | IFM_MANUAL, 0, nullptr);
	ifmedia_set(&sc->sc_mii.mii_media, IFM_ETHER | IFM_MANUAL);
}

int
fxp_80c24_mediachange(struct ifnet *)
{
	return 0;
}

void
fxp_80c24_mediastatus(struct ifnet *ifp, struct ifmediareq *ifmr)
{
	struct fxp_softc *sc = (struct fxp_softc *)ifp->if_softc;
	// Reports the selected medium, so the init function must have run. The zero status leaves
	// IFM_AVALID clear: no link state is claimed.
	ifmr->ifm_active = sc->sc_mii.mii_media.ifm_cur->ifm_media;
	ifmr->ifm_status = 0;
}

// Runs once per load: the flag set at the end makes later calls return early. Without IFF_LINK0
// the flag stays clear, so a call after the option is turned on still loads the image.
void
fxp_load_ucode(struct fxp_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	if (sc->sc_flags & FXPF_UCODE_LOADED)
		return;
	if (!(ifp->if_flags & IFF_LINK0)) {
		sc->sc_int_delay = 0;
		sc->sc_bundle_max = 0;
		return;
	}
	const struct ucode *uc;
	for (uc = ucode_table; uc->ucode != nullptr; uc++)
		if ((int)uc->revision == sc->sc_rev)
			break;
	if (uc->ucode == nullptr)
		return;

	struct fxp_cb_ucode *cbp = &sc->sc_control_data->fcd_ucode;
	// Completion is detected by a bit in this word, so it must be cleared before the chip gets the
	// block.
	cbp->cb_hdr.cb_status = 0;
	cbp->cb_hdr.cb_command = FXP_CB_COMMAND_UCODE | FXP_CB_COMMAND_EL;
	cbp->cb_hdr.link_addr = 0xFFFFFFFFu;
	for (int i = 0; i < uc->length; i++)
		cbp->ucode[i] = uc->ucode[i];
	// Offset 0 means the image has no such word. Only the low half is replaced: a delay of 1000 is
	// stored as 1500, and values above 43690 would no longer fit in 16 bits.
	if (uc->int_delay_offset)
		cbp->ucode[uc->int_delay_offset] = (cbp->ucode[uc->int_delay_offset] & 0xFFFF0000u) |
		    (uint16_t)(fxp_int_delay + fxp_int_delay / 2);
	if (uc->bundle_max_offset)
		cbp->ucode[uc->bundle_max_offset] =
		    (cbp->ucode[uc->bundle_max_offset] & 0xFFFF0000u) | (uint16_t)fxp_bundle_max;

	const size_t off = FXP_CDOFF(fcd_ucode);
	bus_dmamap_sync(sc->sc_dmat, sc->sc_dmamap, off, sizeof(*cbp),
	    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	// The command unit must have accepted any earlier command before the general pointer is
	// overwritten.
	fxp_scb_wait(sc);
	CSR_WRITE_4(sc, FXP_CSR_SCB_GENERAL, FXP_CDADDR(sc) + (uint32_t)off);
	fxp_scb_cmd(sc, FXP_SCB_COMMAND_CU_START);
	int i;
	for (i = 0; i < 10000; i++) {
		bus_dmamap_sync(sc->sc_dmat, sc->sc_dmamap, off, sizeof(*cbp),
		    BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
		if (cbp->cb_hdr.cb_status & FXP_CB_STATUS_C)
			break;
		// Hands the block back to the device before the next look, so that a later status write
		// becomes visible.
		bus_dmamap_sync(sc->sc_dmat, sc->sc_dmamap, off, sizeof(*cbp), BUS_DMASYNC_PREREAD);
		delay(2);
	}
	int delay_us = fxp_int_delay, bundle = uc->bundle_max_offset ? fxp_bundle_max : 0;
	if (i == 10000) {
		delay_us = bundle = 0;
		log(LOG_WARNING, "%s: timeout loading microcode\n", device_xname(sc->sc_dev));
	}
	// Stores and logs the settings only when they differ from those in effect, so that repeated
	// loads stay quiet.
	if (delay_us != sc->sc_int_delay || bundle != sc->sc_bundle_max) {
		sc->sc_int_delay = delay_us;
		sc->sc_bundle_max = bundle;
		log(LOG_INFO, "%s: Microcode loaded: int delay: %d usec, max bundle: %d\n",
		    device_xname(sc->sc_dev), sc->sc_int_delay, sc->sc_bundle_max);
	}
	sc->sc_flags |= FXPF_UCODE_LOADED;
}
