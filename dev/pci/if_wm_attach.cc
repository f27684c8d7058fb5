// The Intel gigabit Ethernet driver's attachment: what the chip is, where
// its registers are, what bus it sits on, its descriptor memory and maps,
// its NVM and the address and configuration words read from it; the
// interface made from it, and its detachment.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/callout.h"
#include "sys/mbuf.h"
#include "sys/intr.h"
#include "sys/rnd.h"
#include "machine/intr.h"
#include "common/lib/libprop/proplib.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/if_wmreg.h"
#include "dev/pci/if_wmvar.h"

namespace {

// Brings an adapter from a matched PCI record to a network interface, and takes it apart again.
// wm_attach runs wm_attach_chip first and goes on to wm_attach_ifnet only if that succeeds. The
// steps hand their results on through the softc: sc_chip steers most choices, and sc_flags
// collects what was found. Order matters, since the registers must be mapped before any CSR
// access, and the NVM geometry is settled before the address and configuration words are read.
// wm_detach stops the interface before it releases the maps, the interrupt and the register
// windows.
constexpr bus_size_t WM_MAXTXDMA = 131072;
constexpr int WM_NTXSEGS = 256;
constexpr bus_size_t WM_CDATA_SIZE = 69632;	// 4096 + 256 descriptors of 16 bytes
// Used for chips ordered before WM_CHIP_82544: (256 + 256) * 16 is 8192 bytes.
constexpr bus_size_t WM_CDATA_SIZE_OLD = 8192;	// 256 + 256

pcireg_t
conf_read(struct wm_softc *sc, int reg)
{
	return sc->sc_pc->conf_read(sc->sc_pc->conf_cookie, sc->sc_pcitag, reg);
}

void
conf_write(struct wm_softc *sc, int reg, pcireg_t v)
{
	sc->sc_pc->conf_write(sc->sc_pc->conf_cookie, sc->sc_pcitag, reg, v);
}

// A property the board may set: its object when it has the type asked for.
// A mistyped one counts as absent (after the assertion in kernels that
// check).
prop_object_t
board_prop(struct wm_softc *sc, const char *name, prop_type_t type)
{
	prop_object_t o = prop_dictionary_get(device_properties(sc->sc_dev), name);
	if (o == nullptr)
		return nullptr;
	KASSERT(prop_object_type(o) == type);
	if (prop_object_type(o) != type)
		return nullptr;
	return o;
}

// A configuration word from the board's number property or the NVM.
int
config_word(struct wm_softc *sc, const char *prop, int word, uint16_t *v)
{
	// The board's value wins and the NVM is then not read at all. The number is cut to 16 bits, so
	// 0x12345 would arrive as 0x2345.
	if (prop_object_t o = board_prop(sc, prop, PROP_TYPE_NUMBER); o != nullptr) {
		*v = (uint16_t)prop_number_integer_value((prop_number_t)o);
		return 0;
	}
	return wm_read_eeprom(sc, word, 1, v);
}

// A word whose read is not checked: zero when it fails.
uint16_t
nvm_word_or_zero(struct wm_softc *sc, int word)
{
	uint16_t v;
	// v is used only after a successful read. Callers test bits in the result, so a failed read
	// looks the same as those bits being clear.
	return wm_read_eeprom(sc, word, 1, &v) == 0 ? v : 0;
}

// Works out whether management firmware is active on the port. WM_FLAG_HAS_MANAGE needs firmware
// to be present, both MANC receive bits to be set, and then one of two proofs, chosen by
// WM_FLAG_ARC_SUBSYS_VALID. It reads device registers, so it must run after they are mapped.
void
management_discovery(struct wm_softc *sc)
{
	const int c = sc->sc_chip;
	// Stays zero for ICH parts, which skip the FWSM read. They do not get the ARC flag here
	// either, so the MANC test decides for them.
	uint32_t fwsm = 0;
	switch (c) {
	case WM_CHIP_82573:
	case WM_CHIP_82583:
		sc->sc_flags |= WM_FLAG_HAS_AMT;
		[[fallthrough]];
	case WM_CHIP_82541:
	case WM_CHIP_82547:
	case WM_CHIP_82571:
	case WM_CHIP_82572:
	case WM_CHIP_82574:
	case WM_CHIP_82575:
	case WM_CHIP_82576:
	case WM_CHIP_80003:
		fwsm = CSR_READ(sc, WMREG_FWSM);
		if (fwsm & FWSM_MODE_MASK)
			sc->sc_flags |= WM_FLAG_ARC_SUBSYS_VALID;
		sc->sc_flags |= WM_FLAG_ASF_FW_PRESENT;
		break;
	default:
		if (wm_is_ich(c))
			sc->sc_flags |= WM_FLAG_ASF_FW_PRESENT | WM_FLAG_HAS_AMT;
		break;
	}
	if (!(sc->sc_flags & WM_FLAG_ASF_FW_PRESENT))
		return;
	const uint32_t manc = CSR_READ(sc, WMREG_MANC);
	if ((manc & MANC_RECV_TCO_EN) == 0 || (manc & MANC_EN_MAC_ADDR_FILTER) == 0)
		return;
	if (sc->sc_flags & WM_FLAG_ARC_SUBSYS_VALID) {
		const uint32_t factps = CSR_READ(sc, WMREG_FACTPS);
		// A nonzero mode sets the ARC flag, but only mode 2 counts as managed. Mode 1 therefore
		// ends without WM_FLAG_HAS_MANAGE and does not fall back to the MANC test.
		if ((factps & FACTPS_MNGCG) == 0 &&
		    ((fwsm & FWSM_MODE_MASK) >> FWSM_MODE_SHIFT) == 2)
			sc->sc_flags |= WM_FLAG_HAS_MANAGE;
	} else if ((manc & 0x3) == 0x1)
		sc->sc_flags |= WM_FLAG_HAS_MANAGE;
}

// Maps the first I/O BAR it meets and then stops, whatever the outcome. Failure is only a warning,
// and WM_FLAG_IOH_VALID later tells wm_detach whether there is a window to unmap.
void
map_io_window(struct wm_softc *sc, const struct pci_attach_record *pa)
{
	for (int i = PCI_MAPREG_START; i < PCI_MAPREG_END; i += 4) {
		const pcireg_t type = (pcireg_t)pci_mapreg_type(sc->sc_pc, sc->sc_pcitag, i);
		if (PCI_MAPREG_TYPE(type) == PCI_MAPREG_TYPE_MEM) {
			// A 64-bit memory BAR fills two registers, and the second holds address bits that must
			// not be read as a BAR type. From 0x10 this step gives 0x14, and the loop's own step
			// then gives 0x18.
			if (PCI_MAPREG_MEM_TYPE(type) == PCI_MAPREG_MEM_TYPE_64BIT)
				i += 4;
			continue;
		}
		// The bottom of an I/O BAR holds flag bits, so one without an address reads as a small
		// value such as 1 rather than zero.
		if (conf_read(sc, i) < 16) {
			aprint_error_dev(sc->sc_dev, "WARNING: I/O BAR at zero.\n");
		} else if (pci_mapreg_map(pa, i, PCI_MAPREG_TYPE_IO, 0, &sc->sc_iot, &sc->sc_ioh,
		    nullptr, &sc->sc_ios) == 0) {
			sc->sc_flags |= WM_FLAG_IOH_VALID;
		} else {
			aprint_error_dev(sc->sc_dev, "WARNING: unable to map I/O space\n");
		}
		return;
	}
}

void
classify_pcix(struct wm_softc *sc, uint32_t status)
{
	sc->sc_flags |= WM_FLAG_PCIX;
	if (!pci_get_capability(sc->sc_pc, sc->sc_pcitag, PCI_CAP_PCIX, &sc->sc_bus_capoff,
	    nullptr)) {
		aprint_error_dev(sc->sc_dev, "unable to find PCIX capability\n");
	} else if (sc->sc_chip != WM_CHIP_82545_3 && sc->sc_chip != WM_CHIP_82546_3) {
		const pcireg_t cmd = conf_read(sc, sc->sc_bus_capoff);
		const pcireg_t st = conf_read(sc, sc->sc_bus_capoff + 4);
		// The PCI-X command register is the upper half of the capability's first word, which puts
		// its read size field at bit 18. The device's own limit is at bit 21 of the status word.
		// Code n means 512 << n bytes, so requested 3 with allowed 2 is lowered from 4096 to 2048.
		const int requested = (int)(cmd >> 18 & 3), allowed = (int)(st >> 21 & 3);
		if (requested > allowed) {
			aprint_verbose_dev(sc->sc_dev, "resetting PCI-X MMRBC: %d -> %d\n",
			    512 << requested, 512 << allowed);
			conf_write(sc, sc->sc_bus_capoff,
			    (cmd & ~(3u << 18)) | (pcireg_t)allowed << 18);
		}
	}
	switch (status & STATUS_PCIXSPD_MASK) {
	case STATUS_PCIXSPD_66: sc->sc_bus_speed = 66; break;
	case STATUS_PCIXSPD_100: sc->sc_bus_speed = 100; break;
	case STATUS_PCIXSPD_133: sc->sc_bus_speed = 133; break;
	default:
		aprint_error_dev(sc->sc_dev, "unknown PCIXSPD %d; assuming 66MHz\n",
		    (int)(status & STATUS_PCIXSPD_MASK));
		sc->sc_bus_speed = 66;
		break;
	}
}

// Settles the bus type and speed by chip first and reads STATUS only for those that can sit on
// either PCI or PCI-X. Tests such as c < WM_CHIP_82571 rely on the numeric order of the chip
// constants, so a new constant has to be placed with these comparisons in mind.
void
classify_bus(struct wm_softc *sc)
{
	const int c = sc->sc_chip;
	if (c == WM_CHIP_82542_2_0 || c == WM_CHIP_82542_2_1) {
		sc->sc_bus_speed = 33;
	} else if (c == WM_CHIP_82547 || c == WM_CHIP_82547_2) {
		sc->sc_bus_speed = 66;
		sc->sc_flags |= WM_FLAG_CSA;
		aprint_verbose_dev(sc->sc_dev, "Communication Streaming Architecture\n");
		if (c == WM_CHIP_82547) {
			// This callout is set up for WM_CHIP_82547 alone. Code that schedules or stops it
			// needs the same chip test, as for other chips it is not initialised here.
			callout_init(&sc->sc_fifo_ch, 0);
			callout_setfunc(&sc->sc_fifo_ch, wm_82547_txfifo_stall, sc);
			aprint_verbose_dev(sc->sc_dev, "using 82547 Tx FIFO stall work-around\n");
		}
	} else if (c < WM_CHIP_82571) {
		const uint32_t status = CSR_READ(sc, WMREG_STATUS);
		if (status & STATUS_BUS64)
			sc->sc_flags |= WM_FLAG_BUS64;
		if (status & STATUS_PCIX_MODE) {
			classify_pcix(sc, status);
			// This product overrides the speed decoded from STATUS: 120 in PCI-X mode and 66 in
			// plain PCI mode.
			if (sc->sc_product->wmp_product == 0x101d)
				sc->sc_bus_speed = 120;
		} else {
			sc->sc_bus_speed = (status & STATUS_PCI66) ? 66 : 33;
			if (sc->sc_product->wmp_product == 0x101d)
				sc->sc_bus_speed = 66;
		}
		aprint_normal_dev(sc->sc_dev, "%d-bit %dMHz %s bus\n",
		    (sc->sc_flags & WM_FLAG_BUS64) ? 64 : 32, sc->sc_bus_speed,
		    (sc->sc_flags & WM_FLAG_PCIX) ? "PCIX" : "PCI");
	} else {
		sc->sc_flags |= WM_FLAG_PCIE;
		if (!wm_is_ich(c)) {
			sc->sc_flags |= WM_FLAG_EEPROM_SEMAPHORE;
			if (!pci_get_capability(sc->sc_pc, sc->sc_pcitag, PCI_CAP_PCIEXPRESS,
			    &sc->sc_bus_capoff, nullptr))
				aprint_error_dev(sc->sc_dev, "unable to find PCIe capability\n");
		}
		aprint_normal_dev(sc->sc_dev, "PCI-Express bus\n");
	}
}

// Undoes alloc_control_data in reverse order. stage is the number of steps that succeeded: 1
// allocated, 2 mapped, 3 DMA map created, 4 loaded. Stage 2 thus unmaps and frees the memory but
// leaves the DMA map alone, because it was never created.
void
free_control_data(struct wm_softc *sc, int stage)
{
	if (stage >= 4)
		bus_dmamap_unload(sc->sc_dmat, sc->sc_ring_map);
	if (stage >= 3)
		bus_dmamap_destroy(sc->sc_dmat, sc->sc_ring_map);
	if (stage >= 2)
		bus_dmamem_unmap(sc->sc_dmat, sc->sc_ring_mem, sc->sc_ring_size);
	if (stage >= 1)
		bus_dmamem_free(sc->sc_dmat, &sc->sc_ring_seg, sc->sc_ring_nseg);
	sc->sc_ring_mem = nullptr;
	sc->sc_ring_map = nullptr;
}

int
alloc_control_data(struct wm_softc *sc)
{
	device_t dev = sc->sc_dev;
	// Set before anything is allocated, because the later steps and free_control_data must all use
	// the same size.
	sc->sc_ring_size = sc->sc_chip < WM_CHIP_82544 ? WM_CDATA_SIZE_OLD : WM_CDATA_SIZE;
	// Asking for a single segment makes the rings physically contiguous, and 4096 is their
	// alignment.
	int error = bus_dmamem_alloc(sc->sc_dmat, sc->sc_ring_size, 4096, 0, &sc->sc_ring_seg, 1,
	    &sc->sc_ring_nseg, 0);
	if (error != 0) {
		aprint_error_dev(dev, "unable to allocate control data, error = %d\n", error);
		return error;
	}
	error = bus_dmamem_map(sc->sc_dmat, &sc->sc_ring_seg, sc->sc_ring_nseg, sc->sc_ring_size,
	    &sc->sc_ring_mem, BUS_DMA_COHERENT);
	if (error != 0) {
		aprint_error_dev(dev, "unable to map control data, error = %d\n", error);
		free_control_data(sc, 1);
		return error;
	}
	error = bus_dmamap_create(sc->sc_dmat, sc->sc_ring_size, 1, sc->sc_ring_size, 0, 0,
	    &sc->sc_ring_map);
	if (error != 0) {
		aprint_error_dev(dev, "unable to create control data DMA map, error = %d\n", error);
		free_control_data(sc, 2);
		return error;
	}
	error = bus_dmamap_load(sc->sc_dmat, sc->sc_ring_map, sc->sc_ring_mem, sc->sc_ring_size,
	    nullptr, 0);
	if (error != 0) {
		aprint_error_dev(dev, "unable to load control data DMA map, error = %d\n", error);
		free_control_data(sc, 3);
		return error;
	}
	return 0;
}

// ntx and nrx count the maps that exist from the front of each array, so this serves a partial
// failure in create_maps as well as the full set in wm_detach. It also frees the control data at
// stage 4, so it may run only once after alloc_control_data succeeded. It neither unloads the
// packet maps nor frees mbufs.
void
destroy_maps(struct wm_softc *sc, int ntx, int nrx)
{
	for (int i = 0; i < nrx; i++) {
		bus_dmamap_destroy(sc->sc_dmat, sc->sc_rxslots[i].rxs_map);
		sc->sc_rxslots[i].rxs_map = nullptr;
	}
	for (int i = 0; i < ntx; i++) {
		bus_dmamap_destroy(sc->sc_dmat, sc->sc_txjobs[i].txj_map);
		sc->sc_txjobs[i].txj_map = nullptr;
	}
	free_control_data(sc, 4);
}

int
create_maps(struct wm_softc *sc)
{
	// Kept in the softc because wm_detach must later destroy exactly as many transmit maps as were
	// created here.
	sc->sc_txjob_count = (sc->sc_chip == WM_CHIP_82547 || sc->sc_chip == WM_CHIP_82547_2)
	    ? WM_NTXJOBS_82547 : WM_NTXJOBS;
	for (int i = 0; i < sc->sc_txjob_count; i++) {
		// A transmit map accepts a packet of up to 131072 bytes in at most 256 pieces of at most
		// 4096 bytes each. A receive map below takes one mbuf cluster in one piece.
		const int error = bus_dmamap_create(sc->sc_dmat, WM_MAXTXDMA, WM_NTXSEGS, 4096, 0,
		    0, &sc->sc_txjobs[i].txj_map);
		if (error != 0) {
			aprint_error_dev(sc->sc_dev, "unable to create Tx DMA map %d, error = %d\n",
			    i, error);
			// Map i is the one that failed, so i is also the number of good ones: a failure at 3
			// destroys maps 0, 1 and 2.
			destroy_maps(sc, i, 0);
			return error;
		}
	}
	for (int i = 0; i < WM_NRXSLOTS; i++) {
		const int error = bus_dmamap_create(sc->sc_dmat, MCLBYTES, 1, MCLBYTES, 0, 0,
		    &sc->sc_rxslots[i].rxs_map);
		if (error != 0) {
			aprint_error_dev(sc->sc_dev, "unable to create Rx DMA map %d error = %d\n",
			    i, error);
			// By now the transmit maps all exist, so their full count goes with the i receive maps
			// made so far.
			destroy_maps(sc, sc->sc_txjob_count, i);
			return error;
		}
		sc->sc_rxslots[i].rxs_mbuf = nullptr;
	}
	return 0;
}

// The PHY of a PCH part without valid firmware may be powered off; a
// toggle of the LANPHYPC value wakes it.
void
lanphypc_toggle(struct wm_softc *sc)
{
	if ((sc->sc_chip != WM_CHIP_PCH && sc->sc_chip != WM_CHIP_PCH2) ||
	    (CSR_READ(sc, WMREG_FWSM) & FWSM_FW_VALID) || wm_check_reset_block(sc) != 0)
		return;
	uint32_t ctrl = CSR_READ(sc, WMREG_CTRL);
	// Setting the override with the value bit clear forces the line low. The delays are in
	// microseconds, so it is held for 10 and released, and the PHY then has 50 ms to come up
	// before wm_attach_chip goes on to wm_reset.
	ctrl = (ctrl | CTRL_LANPHYPC_OVERRIDE) & ~CTRL_LANPHYPC_VALUE;
	CSR_WRITE(sc, WMREG_CTRL, ctrl);
	delay(10);
	CSR_WRITE(sc, WMREG_CTRL, ctrl & ~CTRL_LANPHYPC_OVERRIDE);
	delay(50000);
	if (sc->sc_chip == WM_CHIP_PCH2)
		CSR_WRITE(sc, WMREG_EXTCNF_CTRL,
		    CSR_READ(sc, WMREG_EXTCNF_CTRL) | EXTCNF_CTRL_GATE_PHY_CFG);
}

// Records how wide NVM addresses are and which access and locking flags apply. It must run before
// the checksum is validated and the address and configuration words are read. The one failure is a
// flash window that cannot be mapped.
int
nvm_geometry(struct wm_softc *sc, const struct pci_attach_record *pa)
{
	const uint32_t eecd = CSR_READ(sc, WMREG_EECD);
	switch (sc->sc_chip) {
	case WM_CHIP_82542_2_0:
	case WM_CHIP_82542_2_1:
	case WM_CHIP_82543:
	case WM_CHIP_82544:
		sc->sc_nvm_addrbits = 6;
		break;
	case WM_CHIP_82540:
	case WM_CHIP_82545:
	case WM_CHIP_82545_3:
	case WM_CHIP_82546:
	case WM_CHIP_82546_3:
		// The width also gives the size that is printed at attach: 8 bits address 256 words, 6
		// bits address 64.
		sc->sc_nvm_addrbits = (eecd & EECD_EE_SIZE) ? 8 : 6;
		sc->sc_flags |= WM_FLAG_EEPROM_HANDSHAKE;
		break;
	case WM_CHIP_82541:
	case WM_CHIP_82541_2:
	case WM_CHIP_82547:
	case WM_CHIP_82547_2:
		if (eecd & EECD_EE_TYPE)
			wm_set_spiaddrbits(sc);
		else
			sc->sc_nvm_addrbits = (eecd & EECD_EE_ABITS) ? 8 : 6;
		sc->sc_flags |= WM_FLAG_EEPROM_HANDSHAKE;
		break;
	case WM_CHIP_82571:
	case WM_CHIP_82572:
		wm_set_spiaddrbits(sc);
		sc->sc_flags |= WM_FLAG_EEPROM_HANDSHAKE;
		break;
	case WM_CHIP_82573:
	case WM_CHIP_82574:
	case WM_CHIP_82583:
		// The whole mask has to match before the NVM is taken to be flash. A partial match is
		// handled as an SPI part.
		if ((eecd & EECD_EE_FLASH_MASK) == EECD_EE_FLASH_MASK)
			sc->sc_flags |= WM_FLAG_EEPROM_FLASH;
		else
			wm_set_spiaddrbits(sc);
		sc->sc_flags |= WM_FLAG_EEPROM_EERD;
		break;
	case WM_CHIP_82575:
	case WM_CHIP_82576:
	case WM_CHIP_82580:
	case WM_CHIP_82580ER:
	case WM_CHIP_I350:
	case WM_CHIP_80003:
		wm_set_spiaddrbits(sc);
		sc->sc_flags |= WM_FLAG_SWFW_SYNC | WM_FLAG_EEPROM_EERD;
		break;
	default: {
		// ICH/PCH: the NVM is a region of the flash behind BAR 0x14.
		sc->sc_flags |= WM_FLAG_SWFWHW_SYNC | WM_FLAG_EEPROM_FLASH;
		const pcireg_t type = (pcireg_t)pci_mapreg_type(sc->sc_pc, sc->sc_pcitag, 0x14);
		bus_size_t size;
		if (pci_mapreg_map(pa, 0x14, type, 0, &sc->sc_flasht, &sc->sc_flashh, nullptr,
		    &size) != 0) {
			aprint_error_dev(sc->sc_dev, "can't map FLASH registers\n");
			return 1;
		}
		const uint32_t gfpreg = bus_space_read_4(sc->sc_flasht, sc->sc_flashh,
		    ICH_FLASH_GFPREG);
		// Both are 4096-byte sector numbers, and last is inclusive. With first 1 and last 2, the
		// base is byte 4096 and the region 8192 bytes, so each bank has 4096 bytes, or 2048 words.
		const uint32_t first = gfpreg & 0x1fff, last = gfpreg >> 16 & 0x1fff;
		sc->sc_flash_base = (int)(first * 4096);
		// Two banks share the region; each bank's size in 16-bit words.
		sc->sc_flash_bank_words = (int)((last - first + 1) * 4096 / 2 / 2);
		break;
	}
	}
	return 0;
}

// A board property of exactly six bytes comes first and avoids the NVM. Otherwise the ports of one
// adapter either have their own words in the NVM, or the odd functions derive an address from the
// shared one by flipping its last bit.
int
read_mac_address(struct wm_softc *sc)
{
	if (prop_object_t o = board_prop(sc, "mac-address", PROP_TYPE_DATA); o != nullptr) {
		KASSERT(prop_data_size((prop_data_t)o) == ETHER_ADDR_LEN);
		if (prop_data_size((prop_data_t)o) == ETHER_ADDR_LEN) {
			memcpy(sc->sc_enaddr, prop_data_data_nocopy((prop_data_t)o), ETHER_ADDR_LEN);
			return 0;
		}
	}
	const int fn = sc->sc_lan_function;
	int word = EEPROM_OFF_MACADDR;
	bool invert = (fn & 1) != 0;
	switch (sc->sc_chip) {
	case WM_CHIP_82580:
	case WM_CHIP_82580ER:
	case WM_CHIP_I350: {
		// Indexed by PCI function, so function 2 reads its address at word 0xc0. Each port has its
		// own copy, hence no flip.
		static const int at[4] = {0x00, 0x80, 0xc0, 0x100};
		word = at[fn & 3];
		invert = false;
		break;
	}
	case WM_CHIP_82571:
	case WM_CHIP_82575:
	case WM_CHIP_82576:
	case WM_CHIP_80003: {
		uint16_t ptr, w;
		// The alternate address is taken only if the pointer can be read, is not 0xffff, and leads
		// to a word with bit 0 clear. That bit is the multicast bit of the first octet, which a
		// station address must not have. If a test fails, the default word and the flip stay in
		// force.
		if (wm_read_eeprom(sc, EEPROM_ALT_MAC_ADDR_PTR, 1, &ptr) == 0 && ptr != 0xffff &&
		    wm_read_eeprom(sc, ptr, 1, &w) == 0 && (w & 1) == 0) {
			// An address fills three words, so function 1 reads three words beyond the pointer.
			word = ptr + 3 * (fn & 3);
			invert = false;
		}
		break;
	}
	default:
		break;
	}
	uint16_t w[3];
	if (wm_read_eeprom(sc, word, 3, w) != 0)
		return 1;
	for (int i = 0; i < 3; i++) {
		// The low byte of each word comes first: 0x1b00 gives octets 0x00 and 0x1b.
		sc->sc_enaddr[2 * i] = (uint8_t)w[i];
		sc->sc_enaddr[2 * i + 1] = (uint8_t)(w[i] >> 8);
	}
	// A shared address ending in 0x10 becomes 0x11 on function 1, which keeps the two ports
	// distinct.
	if (invert)
		sc->sc_enaddr[ETHER_ADDR_LEN - 1] ^= 1;
	return 0;
}

// The source of the answer depends on the chip: the WUC register, a bit of CFG2, or an NVM word
// chosen by port. For that last group a failed read counts as wake-up being off.
bool
wake_on_lan(struct wm_softc *sc, uint16_t cfg2)
{
	const int c = sc->sc_chip;
	if (wm_is_82575_family(c) || wm_is_ich(c))
		return (CSR_READ(sc, WMREG_WUC) & WUC_APME) != 0;
	if (c == WM_CHIP_82544)
		return (cfg2 & 0x4) != 0;
	if (wm_is_old(c))
		return false;
	const int word = sc->sc_lan_function == 1 ? EEPROM_OFF_WOL1 : EEPROM_OFF_WOL;
	return (nvm_word_or_zero(sc, word) & 0x400) != 0;
}

// The media path: the fiber parts' own, or the PHYs through the MII.
void
attach_media(struct wm_softc *sc)
{
	const int c = sc->sc_chip;
	const int product = sc->sc_product->wmp_product;
	// The order of these tests matters. This group goes to GMII without a look at STATUS, TBIMODE
	// then picks out the TBI parts, and only the 82575 family gets as far as the link mode in
	// CTRL_EXT.
	if (c == WM_CHIP_82573 || c == WM_CHIP_82574 || c == WM_CHIP_82583 || wm_is_ich(c)) {
		wm_gmii_mediainit(sc, product);
		return;
	}
	if (c == WM_CHIP_82542_2_0 || c == WM_CHIP_82542_2_1 ||
	    (CSR_READ(sc, WMREG_STATUS) & STATUS_TBIMODE)) {
		wm_tbi_mediainit(sc);
		return;
	}
	if (!wm_is_82575_family(c)) {
		if (sc->sc_product->wmp_flags == WMP_F_FIBER)
			aprint_error_dev(sc->sc_dev,
			    "WARNING: TBIMODE clear on 1000BASE-X product!\n");
		wm_gmii_mediainit(sc, product);
		return;
	}
	uint32_t ext = CSR_READ(sc, WMREG_CTRL_EXT);
	switch (ext & CTRL_EXT_LINK_MODE_MASK) {
	case CTRL_EXT_LINK_MODE_SGMII:
		aprint_verbose_dev(sc->sc_dev, "SGMII\n");
		sc->sc_flags |= WM_FLAG_SGMII;
		ext |= CTRL_EXT_I2C_ENA;
		break;
	case CTRL_EXT_LINK_MODE_1000KX:
	case CTRL_EXT_LINK_MODE_SERDES:
		aprint_verbose_dev(sc->sc_dev, "1000KX or SERDES\n");
		CSR_WRITE(sc, WMREG_CTRL_EXT, ext | CTRL_EXT_I2C_ENA);
		panic("not supported yet\n");
	default:
		ext &= ~CTRL_EXT_I2C_ENA;
		break;
	}
	CSR_WRITE(sc, WMREG_CTRL_EXT, ext);
	wm_gmii_mediainit(sc, product);
}

// What the interface may offload and carry, by chip.
void
attach_capabilities(struct wm_softc *sc)
{
	struct ethercom *ec = &sc->sc_ethercom;
	struct ifnet *ifp = &ec->ec_if;
	const int c = sc->sc_chip;
	bool jumbo = c != WM_CHIP_82542_2_0 && c != WM_CHIP_82542_2_1 && c != WM_CHIP_82583 &&
	    c != WM_CHIP_ICH8;
	if (c == WM_CHIP_82573)
		jumbo = (nvm_word_or_zero(sc, EEPROM_OFF_INIT_3GIO_3) & 0xc) != 0;
	if (jumbo)
		ec->ec_capabilities |= ETHERCAP_JUMBO_MTU;
	// Offloads build up by generation through these ordered comparisons, so a later chip also
	// receives what the earlier thresholds grant.
	if (c >= WM_CHIP_82543) {
		ec->ec_capabilities |= ETHERCAP_VLAN_MTU | ETHERCAP_VLAN_HWTAGGING;
		ifp->if_capabilities |= IFCAP_CSUM_IPv4_Tx | IFCAP_CSUM_IPv4_Rx |
		    IFCAP_CSUM_TCPv4_Tx | IFCAP_CSUM_TCPv4_Rx | IFCAP_CSUM_UDPv4_Tx |
		    IFCAP_CSUM_UDPv4_Rx | IFCAP_CSUM_TCPv6_Tx | IFCAP_CSUM_UDPv6_Tx;
	}
	if (c >= WM_CHIP_82571)
		ifp->if_capabilities |= IFCAP_CSUM_TCPv6_Rx | IFCAP_CSUM_UDPv6_Rx;
	// The exclusion names WM_CHIP_82547 alone and does not extend to WM_CHIP_82547_2.
	if (c >= WM_CHIP_82544 && c != WM_CHIP_82547)
		ifp->if_capabilities |= IFCAP_TSOv4;
	if (c >= WM_CHIP_82571)
		ifp->if_capabilities |= IFCAP_TSOv6;
}

} // namespace

// Returns 0 on success and 1 after logging the reason. The caller must have set sc_dev, which is
// used from the start for properties and messages.
int
wm_attach_chip(struct wm_softc *sc, const struct pci_attach_record *pa)
{
	device_t dev = sc->sc_dev;
	callout_init(&sc->sc_tick, 0);
	const struct wm_product *wmp = wm_lookup(pa->id);
	// wm_match accepts devices through the same lookup, so a miss here means that attachment was
	// reached without a match.
	if (wmp == nullptr)
		panic("wm_attach: impossible");
	sc->sc_product = wmp;
	sc->sc_pc = pa->pc;
	sc->sc_pcitag = pa->tag;
	sc->sc_dmat = pci_dma64_available(pa) ? pa->dmat64 : pa->dmat;

	sc->sc_revision = (int)PCI_REVISION(conf_read(sc, PCI_CLASS_REG));
	pci_aprint_devinfo_fancy(pa, "Ethernet controller", wmp->wmp_name, 1);

	sc->sc_chip = wmp->wmp_type;
	// The table lists this product only as WM_CHIP_82542_2_1, and the revision refines it: 1 is
	// refused, 2 becomes WM_CHIP_82542_2_0, and 3 stays as listed. This must come before the first
	// use of sc_chip to choose a setting.
	if (sc->sc_chip == WM_CHIP_82542_2_1) {
		if (sc->sc_revision < 2) {
			aprint_error_dev(dev, "i82542 must be at least rev. 2\n");
			return 1;
		}
		if (sc->sc_revision == 2)
			sc->sc_chip = WM_CHIP_82542_2_0;
	}
	if (wm_is_82575_family(sc->sc_chip))
		sc->sc_flags |= WM_FLAG_NEWQUEUE;
	prop_dictionary_set_uint32(device_properties(dev), "mactype", (uint32_t)sc->sc_chip);

	const pcireg_t memtype = (pcireg_t)pci_mapreg_type(sc->sc_pc, sc->sc_pcitag,
	    PCI_MAPREG_START);
	if (PCI_MAPREG_TYPE(memtype) != PCI_MAPREG_TYPE_MEM ||
	    (PCI_MAPREG_MEM_TYPE(memtype) != PCI_MAPREG_MEM_TYPE_32BIT &&
	     PCI_MAPREG_MEM_TYPE(memtype) != PCI_MAPREG_MEM_TYPE_64BIT) ||
	    pci_mapreg_map(pa, PCI_MAPREG_START, memtype, 0, &sc->sc_st, &sc->sc_sh, nullptr,
	    &sc->sc_ss) != 0) {
		aprint_error_dev(dev, "unable to map device registers\n");
		return 1;
	}

	management_discovery(sc);
	if (sc->sc_chip >= WM_CHIP_82544)
		map_io_window(sc, pa);

	pcireg_t csr = conf_read(sc, PCI_COMMAND_STATUS_REG) | PCI_COMMAND_MASTER_ENABLE;
	if (sc->sc_chip == WM_CHIP_82542_2_0)
		csr &= ~(pcireg_t)0x10;
	conf_write(sc, PCI_COMMAND_STATUS_REG, csr);

	// EOPNOTSUPP is not treated as a failure, so a device whose power state cannot be managed
	// still attaches.
	if (int error = pci_activate(sc->sc_pc, sc->sc_pcitag, dev, nullptr);
	    error != 0 && error != EOPNOTSUPP) {
		aprint_error_dev(dev, "cannot activate %d\n", error);
		return 1;
	}

	if (sc->sc_pc->intr_map(pa, &sc->sc_intr_handle) != 0) {
		aprint_error_dev(dev, "unable to map interrupt\n");
		return 1;
	}
	const char *intrstr = sc->sc_pc->intr_string(sc->sc_pc->intr_cookie, sc->sc_intr_handle);
	sc->sc_ih = sc->sc_pc->intr_establish(sc->sc_pc->intr_cookie, sc->sc_intr_handle, IPL_NET,
	    wm_intr, sc);
	if (sc->sc_ih == nullptr) {
		aprint_error_dev(dev, "unable to establish interrupt");
		if (intrstr != nullptr)
			aprint_error(" at %s", intrstr);
		aprint_error("\n");
		return 1;
	}
	aprint_normal_dev(dev, "interrupting at %s\n", intrstr);

	switch (sc->sc_chip) {
	case WM_CHIP_82546:
	case WM_CHIP_82546_3:
	case WM_CHIP_82571:
	case WM_CHIP_82575:
	case WM_CHIP_82576:
	case WM_CHIP_82580:
	case WM_CHIP_82580ER:
	case WM_CHIP_I350:
	case WM_CHIP_80003:
		sc->sc_lan_function = (int)((CSR_READ(sc, WMREG_STATUS) & STATUS_FUNCID_MASK) >>
		    STATUS_FUNCID_SHIFT);
		break;
	// Function 0 makes these chips use the first port's settings, with no flip of the address and
	// the first wake-up word.
	default:
		sc->sc_lan_function = 0;
		break;
	}

	classify_bus(sc);

	sc->sc_txdesc_count = sc->sc_chip < WM_CHIP_82544 ? WM_NTXDESC_OLD : WM_NTXDESC;
	// The second call runs only if the first succeeded. Each releases the control data when it
	// fails itself, so it must not be freed again here.
	if (alloc_control_data(sc) != 0 || create_maps(sc) != 0)
		return 1;

	(void)CSR_READ(sc, WMREG_COLC);
	(void)CSR_READ(sc, WMREG_RXERRC);

	lanphypc_toggle(sc);
	wm_reset(sc);

	switch (sc->sc_chip) {
	case WM_CHIP_82571:
	case WM_CHIP_82572:
	case WM_CHIP_82573:
	case WM_CHIP_82574:
	case WM_CHIP_82583:
	case WM_CHIP_80003:
		if (wm_check_mng_mode(sc))
			wm_get_hw_control(sc);
		break;
	default:
		if (wm_is_ich(sc->sc_chip) && wm_check_mng_mode(sc))
			wm_get_hw_control(sc);
		break;
	}

	if (nvm_geometry(sc, pa) != 0)
		return 1;
	// A failed check is tried once more, and the NVM is marked invalid only if both attempts fail.
	// Attachment continues even then, since the board may supply the address and configuration
	// words as properties.
	if (wm_validate_eeprom_checksum(sc) != 0 && wm_validate_eeprom_checksum(sc) != 0)
		sc->sc_flags |= WM_FLAG_EEPROM_INVALID;
	prop_dictionary_set_uint32(device_properties(dev), "macflags", sc->sc_flags);
	if (sc->sc_flags & WM_FLAG_EEPROM_INVALID)
		aprint_verbose_dev(dev, "No EEPROM\n");
	else if (sc->sc_flags & WM_FLAG_EEPROM_FLASH)
		aprint_verbose_dev(dev, "FLASH\n");
	else
		aprint_verbose_dev(dev, "%u word (%d address bits) %s EEPROM\n",
		    1u << sc->sc_nvm_addrbits, sc->sc_nvm_addrbits,
		    (sc->sc_flags & WM_FLAG_EEPROM_SPI) ? "SPI" : "MicroWire");

	if (read_mac_address(sc) != 0) {
		aprint_error_dev(dev, "unable to read Ethernet address\n");
		return 1;
	}
	aprint_normal_dev(dev, "Ethernet address %s\n", ether_sprintf(sc->sc_enaddr));

	uint16_t cfg1, cfg2, swdpin = 0;
	if (config_word(sc, "i82543-cfg1", EEPROM_OFF_CFG1, &cfg1) != 0) {
		aprint_error_dev(dev, "unable to read CFG1\n");
		return 1;
	}
	if (config_word(sc, "i82543-cfg2", EEPROM_OFF_CFG2, &cfg2) != 0) {
		aprint_error_dev(dev, "unable to read CFG2\n");
		return 1;
	}
	if (wake_on_lan(sc, cfg2))
		sc->sc_flags |= WM_FLAG_WOL;
	// Older chips skip this word, so swdpin keeps its zero and the pin directions come from CFG1
	// instead.
	if (sc->sc_chip >= WM_CHIP_82544 &&
	    config_word(sc, "i82543-swdpin", EEPROM_OFF_SWDPIN, &swdpin) != 0) {
		aprint_error_dev(dev, "unable to read SWDPIN\n");
		return 1;
	}

	sc->sc_ctrl = 0;
	if (cfg1 & 0x10)
		sc->sc_ctrl |= CTRL_ILOS;
	// For an older chip, cfg1 of 0x0060 gives direction bits 3. For a newer one, swdpin of 0x0503
	// gives pin values 3 from the low four bits and directions 5 from bits 8 to 11.
	if (sc->sc_chip < WM_CHIP_82544)
		sc->sc_ctrl |= (uint32_t)(cfg1 >> 5 & 0xf) << CTRL_SWDPIO_SHIFT;
	else
		sc->sc_ctrl |= (uint32_t)(swdpin & 0xf) << CTRL_SWDPIN_SHIFT |
		    (uint32_t)(swdpin >> 8 & 0xf) << CTRL_SWDPIO_SHIFT;
	CSR_WRITE(sc, WMREG_CTRL, sc->sc_ctrl);

	// The 82542 has its tail registers at other offsets. Storing the offsets here spares later
	// code the chip test.
	if (sc->sc_chip == WM_CHIP_82542_2_0 || sc->sc_chip == WM_CHIP_82542_2_1) {
		sc->sc_rx_tail_reg = WMREG_OLD_RDT0;
		sc->sc_tx_tail_reg = WMREG_OLD_TDT;
	} else {
		sc->sc_rx_tail_reg = WMREG_RDT;
		sc->sc_tx_tail_reg = WMREG_TDT;
	}
	if (sc->sc_chip == WM_CHIP_PCH)
		sc->sc_k1_enable = nvm_word_or_zero(sc, EEPROM_OFF_K1_CONFIG) & 1;

	// wm_attach_ifnet sets this too, but it runs only after attach_media, so the pointer has to be
	// in place now.
	sc->sc_ethercom.ec_if.if_softc = sc;
	attach_media(sc);
	attach_capabilities(sc);
	return 0;
}


// Publishes the interface, so it comes after the chip is fully set up. The handlers and flags are
// filled in before if_attach, and ether_ifattach must follow if_attach because it builds on the
// attached ifnet.
void
wm_attach_ifnet(struct wm_softc *sc)
{
	device_t dev = sc->sc_dev;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	strlcpy(ifp->if_xname, device_xname(dev), IFNAMSIZ);
	ifp->if_softc = sc;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_ioctl = wm_ioctl;
	// Chips marked WM_FLAG_NEWQUEUE need their own transmit start routine. The flag was set from
	// the chip family early in wm_attach_chip.
	ifp->if_start = (sc->sc_flags & WM_FLAG_NEWQUEUE) ? wm_nq_start : wm_start;
	ifp->if_watchdog = wm_watchdog;
	ifp->if_init = wm_init;
	ifp->if_stop = wm_stop;
	ifp->if_mtu = ETHERMTU;
	ifp->if_snd.ifq_maxlen = 256;
	if_attach(ifp);
	ether_ifattach(ifp, sc->sc_enaddr);
	ether_set_ifflags_cb(&sc->sc_ethercom, wm_ifflags_cb);
	rnd_attach_source(&sc->sc_rnd_source, device_xname(dev), RND_TYPE_NET, 0);
	// Without a power handler the interface still works, so this is logged and not treated as an
	// error.
	if (pmf_device_register(dev, wm_suspend, wm_resume))
		pmf_class_network_register(dev, ifp);
	else
		aprint_error_dev(dev, "couldn't establish power handler\n");
}

void
wm_attach(device_t parent, device_t self, void *aux)
{
	struct wm_softc *sc = (struct wm_softc *)device_private(self);
	sc->sc_dev = self;
	if (wm_attach_chip(sc, (const struct pci_attach_record *)aux) != 0)
		return;
	wm_attach_ifnet(sc);
}

int
wm_detach(device_t self, int flags)
{
	struct wm_softc *sc = (struct wm_softc *)device_private(self);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	// wm_intr was established at IPL_NET, so raising to splnet keeps it from running while the
	// interface is being stopped.
	const int s = splnet();
	wm_stop(ifp, 1);
	splx(s);
	pmf_device_deregister(self);
	(void)wm_suspend(self, nullptr);
	mii_detach(&sc->sc_mii, -1, -1);
	ifmedia_delete_instance(&sc->sc_mii.mii_media, IFM_INST_ANY);
	rnd_detach_source(&sc->sc_rnd_source);
	ether_ifdetach(ifp);
	if_detach(ifp);
	// The stored count is used because the 82547 chips are given a different number of transmit
	// jobs.
	destroy_maps(sc, sc->sc_txjob_count, WM_NRXSLOTS);
	if (sc->sc_ih != nullptr) {
		sc->sc_pc->intr_disestablish(sc->sc_pc->intr_cookie, sc->sc_ih);
		sc->sc_ih = nullptr;
	}
	// The register window goes near the end, as the earlier steps, wm_stop among them, work on the
	// device.
	bus_space_unmap(sc->sc_st, sc->sc_sh, sc->sc_ss);
	if (sc->sc_flags & WM_FLAG_IOH_VALID)
		bus_space_unmap(sc->sc_iot, sc->sc_ioh, sc->sc_ios);
	return 0;
}

// Autoconfiguration allocates the softc from the size given here, and DVF_DETACH_SHUTDOWN has it
// call wm_detach at system shutdown as well as on removal.
struct cfattach wm_ca = {
	"wm", {nullptr, nullptr}, sizeof(struct wm_softc), DVF_PRIV_ALLOC | DVF_DETACH_SHUTDOWN,
	wm_match, wm_attach, wm_detach,
	nullptr, nullptr, nullptr,
};
