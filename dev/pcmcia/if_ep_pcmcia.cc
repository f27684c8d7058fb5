// EtherLink III PC Cards: the card found by its codes, one I/O window (the
// two-function 3c562 at a legacy address), the station address from the
// card's own CIS tuple where it keeps it there, else from the EEPROM. The
// card is powered only while the interface is up.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "dev/ic/elink3reg.h"
#include "dev/ic/elink3var.h"
#include "dev/pcmcia/pcmciavar.h"

namespace {

// Match and attach look the card up in one product table. Attach claims and maps an I/O window,
// powers the card just long enough for epconfig to set up the chip, then powers it down. After
// that the shared EtherLink III driver turns the card on and off through the two hooks stored in
// its softc. The interrupt handle lives in that shared softc and exists only between enable and
// disable, while sc_io_window tells detach whether attach got far enough to leave anything to
// undo.
enum : uint16_t {
	PCMCIA_VENDOR_3COM = 0x0101,
	PCMCIA_CISTPL_3COM_ENADDR = 0x88,
	PRODUCT_3C562 = 0x0562,
};

enum : uint8_t {
	EPP_ENADDR_TUPLE = 0x01,	// the address in tuple 0x88
	EPP_LEGACY_IO = 0x02,		// the window at 0x300-0x370
	EPP_COR_FIXUP = 0x04,		// bit 0x08 of the option register cleared
};

// sc_ep has to stay the first member, because enable and disable receive a pointer to it and cast
// that pointer back to this struct.
struct ep_pcmcia_softc {
	struct ep_softc sc_ep;
	struct pcmcia_io_handle sc_pcioh;
	int sc_io_window;		// -1: none mapped
	struct pcmcia_function *sc_pf;
};

// epp_product has to stay first: the lookup steps through the table by row size, treats each row
// as a plain pcmcia_product, and its result is cast back to the full row.
struct ep_pcmcia_product {
	struct pcmcia_product epp_product;
	uint16_t epp_chipset;
	uint32_t epp_flags;
	uint8_t epp_quirks;
};

const struct ep_pcmcia_product ep_pcmcia_products[] = {
	{{PCMCIA_VENDOR_3COM, 0x0562, {}}, ELINK_CHIPSET_3C509, 0,
	    EPP_ENADDR_TUPLE | EPP_LEGACY_IO | EPP_COR_FIXUP},
	{{PCMCIA_VENDOR_3COM, 0x0589, {}}, ELINK_CHIPSET_3C509, 0, 0},
	{{PCMCIA_VENDOR_3COM, 0x0035, {}}, ELINK_CHIPSET_3C509, 0, EPP_COR_FIXUP},
	{{PCMCIA_VENDOR_3COM, 0x003D, {}}, ELINK_CHIPSET_3C509, 0, EPP_COR_FIXUP},
	{{PCMCIA_VENDOR_3COM, 0x0574, {}}, ELINK_CHIPSET_ROADRUNNER, ELINK_FLAGS_MII,
	    EPP_ENADDR_TUPLE},
	{{PCMCIA_VENDOR_3COM, 0x0556, {}}, ELINK_CHIPSET_ROADRUNNER, ELINK_FLAGS_MII,
	    EPP_ENADDR_TUPLE},
	{{PCMCIA_VENDOR_3COM, 0x0CF1, {}}, ELINK_CHIPSET_3C509, 0, 0},
};

const struct ep_pcmcia_product *
ep_pcmcia_lookup(struct pcmcia_attach_args *pa)
{
	return (const struct ep_pcmcia_product *)pcmcia_product_lookup(pa, ep_pcmcia_products,
	    __arraycount(ep_pcmcia_products), sizeof(ep_pcmcia_products[0]), nullptr);
}

int
ep_pcmcia_match(device_t, cfdata_t, void *aux)
{
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;
	if (pa->pf->function != PCMCIA_FUNCTION_NETWORK)
		return 0;
	return ep_pcmcia_lookup(pa) != nullptr ? 1 : 0;
}

// The handler is hooked up before the card gets power, so an interrupt raised at once has
// somewhere to go. If power-up fails, the handler is removed and sc_ih returns to null, leaving
// nothing for the caller to undo.
int
ep_pcmcia_enable(struct ep_softc *sc)
{
	struct ep_pcmcia_softc *psc = (struct ep_pcmcia_softc *)sc;
	struct pcmcia_function *pf = psc->sc_pf;
	sc->sc_ih = pcmcia_intr_establish(pf, IPL_NET, epintr, sc);
	if (sc->sc_ih == nullptr)
		return EIO;
	const int error = pcmcia_function_enable(pf);
	if (error != 0) {
		pcmcia_intr_disestablish(pf, sc->sc_ih);
		sc->sc_ih = nullptr;
		return error;
	}
	const int32_t product = pf->sc->card.product;
	if (product == 0x0562 || product == 0x0035 || product == 0x003D) {
		// This runs at every enable, after power-up, since the card is off between uses. A value
		// of 0x49 is written back as 0x41; one with the bit already clear is left alone.
		const uint8_t cor = pcmcia_ccr_read(pf, PCMCIA_CCR_OPTION);
		if (cor & 0x08)
			pcmcia_ccr_write(pf, PCMCIA_CCR_OPTION, (uint8_t)(cor & ~0x08));
	}
	return 0;
}

// Undoes enable in reverse: power goes first, so the card can't interrupt once its handler is
// gone.
void
ep_pcmcia_disable(struct ep_softc *sc)
{
	struct ep_pcmcia_softc *psc = (struct ep_pcmcia_softc *)sc;
	pcmcia_function_disable(psc->sc_pf);
	pcmcia_intr_disestablish(psc->sc_pf, sc->sc_ih);
	sc->sc_ih = nullptr;
}

// The address as three words, each low byte first with the address's
// first byte in the high half.
int
ep_pcmcia_get_enaddr(struct pcmcia_tuple *tuple, void *arg)
{
	uint8_t *myla = (uint8_t *)arg;
	// Returning 0 passes over other tuples and ones too short for an address; 1 is the result
	// attach looks for.
	if (tuple->code != PCMCIA_CISTPL_3COM_ENADDR || tuple->length < ETHER_ADDR_LEN)
		return 0;
	for (int k = 0; k < ETHER_ADDR_LEN; k += 2) {
		// Each pair is swapped: tuple bytes 34 12 78 56 BC 9A give the address 12:34:56:78:9A:BC.
		myla[k] = pcmcia_tuple_read_1(tuple, (uint32_t)k + 1);
		myla[k + 1] = pcmcia_tuple_read_1(tuple, (uint32_t)k);
	}
	return 1;
}

void
ep_pcmcia_attach(device_t, device_t self, void *aux)
{
	struct ep_pcmcia_softc *psc = (struct ep_pcmcia_softc *)device_private(self);
	struct ep_softc *sc = &psc->sc_ep;
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;
	struct pcmcia_function *pf = pa->pf;

	aprint_naive("\n");
	aprint_normal("\n");
	sc->sc_dev = self;
	psc->sc_pf = pf;
	psc->sc_io_window = -1;

	struct pcmcia_config_entry *cfe, *found = nullptr;
	SIMPLEQ_FOREACH(cfe, &pf->cfe_head, cfe_list) {
		// Only entries with exactly one I/O range and no memory range will do, as a single window
		// is kept in the softc.
		if (cfe->num_memspace != 0 || cfe->num_iospace != 1)
			continue;
		const bus_size_t len = cfe->iospace[0].length;
		// The 3c562 tries eight bases, 0x300 to 0x370 in steps of 0x10, and takes the first that
		// is free; other cards ask for the base their entry names. The length doubles as the
		// alignment, so a 16-byte window starts on a multiple of 16.
		if (pa->product == PRODUCT_3C562) {
			// Its modem function decodes the legacy serial ports: the
			// Ethernet window goes where no COM port can be.
			for (bus_addr_t start = 0x300; start <= 0x370 && found == nullptr;
			    start += 0x10)
				if (pcmcia_io_alloc(pf, start, len, len, &psc->sc_pcioh) == 0)
					found = cfe;
		} else if (pcmcia_io_alloc(pf, cfe->iospace[0].start, len, len,
		    &psc->sc_pcioh) == 0) {
			found = cfe;
		}
		if (found != nullptr)
			break;
	}
	if (found == nullptr) {
		aprint_error_dev(self, "failed to allocate I/O space\n");
		return;
	}
	sc->sc_io_tag = psc->sc_pcioh.iot;
	sc->sc_io_handle = psc->sc_pcioh.ioh;
	pcmcia_function_init(pf, found);
	// Automatic width is used only if the entry says it can do 16-bit I/O; otherwise accesses are
	// held to 8 bits.
	const int width = (found->flags & PCMCIA_CFE_IO16) ? PCMCIA_WIDTH_AUTO : PCMCIA_WIDTH_IO8;
	int window;
	if (pcmcia_io_map(pf, width, &psc->sc_pcioh, &window) != 0) {
		aprint_error_dev(self, "can't map i/o space\n");
		pcmcia_io_free(pf, &psc->sc_pcioh);
		return;
	}
	// Enable cleans up after itself, so only the mapping and the allocation are released here, in
	// that order.
	if (ep_pcmcia_enable(sc) != 0) {
		pcmcia_io_unmap(pf, window);
		pcmcia_io_free(pf, &psc->sc_pcioh);
		return;
	}
	// Recorded only now, so that after any earlier return detach still sees -1 and releases
	// nothing twice.
	psc->sc_io_window = window;
	sc->sc_enabled = 1;

	const struct ep_pcmcia_product *epp = ep_pcmcia_lookup(pa);
	// Match accepted this card from the same table, so a failed lookup here means a broken kernel
	// rather than an unknown card.
	if (epp == nullptr)
		panic("ep_pcmcia_attach: impossible");
	uint8_t myla[ETHER_ADDR_LEN];
	const uint8_t *enaddr = nullptr;
	// enaddr stays null when the row has no tuple quirk or the scan finds no usable tuple, which
	// leaves the address to epconfig.
	if ((epp->epp_quirks & EPP_ENADDR_TUPLE) &&
	    pcmcia_scan_cis(device_parent(self), ep_pcmcia_get_enaddr, myla) == 1)
		enaddr = myla;
	sc->sc_bus_type = ELINK_BUS_PCMCIA;
	sc->sc_chip_flags = epp->epp_flags;
	sc->sc_enable = ep_pcmcia_enable;
	sc->sc_disable = ep_pcmcia_disable;
	if (epconfig(sc, epp->epp_chipset, enaddr) != 0)
		aprint_error_dev(self, "couldn't configure controller\n");
	sc->sc_enabled = 0;
	ep_pcmcia_disable(sc);
}

int
ep_pcmcia_detach(device_t self, int flags)
{
	struct ep_pcmcia_softc *psc = (struct ep_pcmcia_softc *)device_private(self);
	if (psc->sc_io_window == -1)
		return 0;
	// A refusal from the chip driver leaves the window mapped and sc_io_window set, so the device
	// keeps working and detach can be tried again.
	const int error = ep_detach(self, flags);
	if (error != 0)
		return error;
	pcmcia_io_unmap(psc->sc_pf, psc->sc_io_window);
	pcmcia_io_free(psc->sc_pf, &psc->sc_pcioh);
	psc->sc_io_window = -1;
	return 0;
}

} // namespace

struct cfattach ep_pcmcia_ca = {
	"ep_pcmcia", {nullptr, nullptr}, sizeof(struct ep_pcmcia_softc), DEV_PRIV_SEPARATE,
	ep_pcmcia_match, ep_pcmcia_attach, ep_pcmcia_detach, ep_activate, nullptr, nullptr,
};
