// Xircom cards: Ethernet alone, or a modem and Ethernet behind one
// function. The parent claims the I/O spaces, owns the card's interrupt
// and power, and attaches the modem as a com port and the Ethernet
// controller as xi.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "dev/pcmcia/if_xivar.h"
#include "dev/pcmcia/xircvar.h"

namespace {

// Three stages for each half: I/O space allocated, mapped, and enabled. Attach sets a bit as a
// stage succeeds, so xirc_detach can undo just what was done, even after an attach that stopped
// midway.
enum : int {
	XIRC_MODEM_MAPPED = 0x01,
	XIRC_ETHERNET_MAPPED = 0x02,
	XIRC_MODEM_ENABLED = 0x04,
	XIRC_ETHERNET_ENABLED = 0x08,
	XIRC_MODEM_ALLOCED = 0x10,
	XIRC_ETHERNET_ALLOCED = 0x20,
};

// Media bits of the identifier's high byte, and of the Mako mask.
enum : int { XIMEDIA_ETHER = 0x01, XIMEDIA_MODEM = 0x10 };
constexpr bus_size_t XIRC_MAKO_INTR_MASK = 0x10;

struct xirc_softc {
	device_t	 sc_dev;
	struct pcmcia_function *sc_pf;
	void		*sc_ih;
	uint16_t	 sc_id;
	// Copy of the last value meant for the interrupt mask register, so one medium's bit can change
	// without disturbing the rest.
	uint8_t		 sc_mako_intmask;
	int		 sc_chipset;
	device_t	 sc_modem;
	struct pcmcia_io_handle sc_modem_pcioh;
	int		 sc_modem_io_window;
	device_t	 sc_ethernet;
	struct pcmcia_io_handle sc_ethernet_pcioh;
	int		 sc_ethernet_io_window;
	int		 sc_flags;
};

// Bit 0x1000 of the identifier is XIMEDIA_MODEM in its high byte; the Ethernet test below uses
// 0x0100 in the same way.
bool
has_modem(const struct xirc_softc *sc)
{
	return (sc->sc_id & 0x1000) != 0;
}

bool
has_ethernet(const struct xirc_softc *sc)
{
	return (sc->sc_id & 0x0100) != 0;
}

// True for the cards whose interrupt mask must be maintained. Their mask register is reached
// through the Ethernet handle.
bool
mako_with_modem(const struct xirc_softc *sc)
{
	return has_modem(sc) && sc->sc_chipset != XI_CHIPVER_DINGO;
}

int
xirc_match(device_t, cfdata_t, void *aux)
{
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;
	if ((pa->manufacturer == 0x0089 || pa->manufacturer == 0x0183) && pa->product == 0x010a)
		return 1;
	if (pa->manufacturer == 0x0105 && (pa->product & 0x0100))
		return 2;
	return 0;
}

// A half is asked when its device exists and its enabled bit is set. Both tests count: during
// attach the bits are set before the devices are recorded, and later a device may be present but
// closed.
int
xirc_intr(void *arg)
{
	struct xirc_softc *sc = (struct xirc_softc *)arg;
	int rv = 0;
	if (sc->sc_modem != nullptr && (sc->sc_flags & XIRC_MODEM_ENABLED))
		rv |= comintr(device_private(sc->sc_modem));
	if (sc->sc_ethernet != nullptr && (sc->sc_flags & XIRC_ETHERNET_ENABLED))
		rv |= xi_intr(device_private(sc->sc_ethernet));
	return rv;
}

// The Mako's mask passes one medium's interrupts per bit: each child's
// enable opens its own, the first's or not.
void
xirc_mako_mask_open(struct xirc_softc *sc, int media)
{
	if (!mako_with_modem(sc))
		return;
	sc->sc_mako_intmask |= (uint8_t)media;
	bus_space_write_1(sc->sc_ethernet_pcioh.iot, sc->sc_ethernet_pcioh.ioh,
	    XIRC_MAKO_INTR_MASK, sc->sc_mako_intmask);
}

// The first half to come up installs the handler and powers the function; the second just adds its
// bit and opens its mask. The early return needs all bits of flag to be set, so attach can ask for
// both halves at once. On failure sc_flags is unchanged.
int
xirc_enable(struct xirc_softc *sc, int flag, int media)
{
	if ((sc->sc_flags & flag) == flag) {
		printf("%s: already enabled\n", device_xname(sc->sc_dev));
		return 0;
	}
	if (sc->sc_flags & (XIRC_MODEM_ENABLED | XIRC_ETHERNET_ENABLED)) {
		sc->sc_flags |= flag;
		xirc_mako_mask_open(sc, media);
		return 0;
	}
	sc->sc_ih = pcmcia_intr_establish(sc->sc_pf, IPL_NET, xirc_intr, sc);
	if (sc->sc_ih == nullptr)
		return EIO;
	const int error = pcmcia_function_enable(sc->sc_pf);
	if (error) {
		pcmcia_intr_disestablish(sc->sc_pf, sc->sc_ih);
		sc->sc_ih = nullptr;
		return error;
	}
	sc->sc_flags |= flag;
	// Comes after the power-up because the mask is a register on the card.
	xirc_mako_mask_open(sc, media);
	return 0;
}

void
xirc_disable(struct xirc_softc *sc, int flag, int media)
{
	if ((sc->sc_flags & flag) == 0) {
		printf("%s: already disabled\n", device_xname(sc->sc_dev));
		return;
	}
	// The mask is closed while the card still has power; after pcmcia_function_disable the
	// register could not be written.
	if (mako_with_modem(sc)) {
		sc->sc_mako_intmask &= (uint8_t)~media;
		bus_space_write_1(sc->sc_ethernet_pcioh.iot, sc->sc_ethernet_pcioh.ioh,
		    XIRC_MAKO_INTR_MASK, sc->sc_mako_intmask);
	}
	sc->sc_flags &= ~flag;
	// The other half is still in use, so power and handler stay.
	if (sc->sc_flags & (XIRC_MODEM_ENABLED | XIRC_ETHERNET_ENABLED))
		return;
	pcmcia_function_disable(sc->sc_pf);
	pcmcia_intr_disestablish(sc->sc_pf, sc->sc_ih);
	sc->sc_ih = nullptr;
}

// Builds the identifier from body bytes 3 and 4, high byte first, unlike pcmcia_tuple_read_2; that
// takes at least 5 bytes. Bytes 0x11, 0x05 give 0x1105. Returning 1 reports the find, and 0 passes
// over the tuple.
int
xirc_manfid_ciscallback(struct pcmcia_tuple *tuple, void *arg)
{
	uint16_t *id = (uint16_t *)arg;
	if (tuple->code != PCMCIA_CISTPL_MANFID || tuple->length < 5)
		return 0;
	*id = (uint16_t)(pcmcia_tuple_read_1(tuple, 3) << 8 | pcmcia_tuple_read_1(tuple, 4));
	return 1;
}

// Looks at the modem bit and the low four bits; the Ethernet bit plays no part. For 0x1105 the
// masked value is 0x1005, which selects XI_CHIPVER_1. An unlisted value gives -1 and ends the
// attach.
int
chipset_of(uint16_t id)
{
	switch (id & 0x100f) {
	case 0x0001: case 0x0002: case 0x1001: case 0x1002: case 0x1003: case 0x1004:
		return XI_CHIPVER_0;
	case 0x0003: case 0x1005:
		return XI_CHIPVER_1;
	case 0x1006: case 0x1007:
		return XI_CHIPVER_DINGO;
	default:
		return -1;
	}
}

bool
alloc_ethernet(struct xirc_softc *sc)
{
	if (!xirc_alloc_ethernet_space(sc->sc_pf, &sc->sc_ethernet_pcioh))
		return false;
	sc->sc_flags |= XIRC_ETHERNET_ALLOCED;
	return true;
}

// With mako set, one call claims both the modem's and the Ethernet's space, so both allocated bits
// are recorded together.
struct pcmcia_config_entry *
alloc_modem(struct xirc_softc *sc, bool mako)
{
	struct pcmcia_config_entry *cfe = xirc_alloc_modem_space(sc->sc_pf, mako,
	    &sc->sc_modem_pcioh, &sc->sc_ethernet_pcioh);
	if (cfe != nullptr)
		sc->sc_flags |= XIRC_MODEM_ALLOCED | (mako ? XIRC_ETHERNET_ALLOCED : 0);
	return cfe;
}

int
xirc_print(void *aux, const char *pnp)
{
	const char *name = (const char *)aux;
	if (pnp)
		aprint_normal("%s at %s(*)", name, pnp);
	return UNCONF;
}

void
xirc_attach(device_t parent, device_t self, void *aux)
{
	struct xirc_softc *sc = (struct xirc_softc *)device_private(self);
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;

	sc->sc_dev = self;
	sc->sc_pf = pa->pf;
	// The CIS is read from the card itself, so the socket is switched on around the scan and off
	// again before the result is judged.
	pcmcia_socket_enable(parent);
	const int found = pcmcia_scan_cis(parent, xirc_manfid_ciscallback, &sc->sc_id);
	pcmcia_socket_disable(parent);
	if (found != 1) {
		aprint_error_dev(self, "failed to find ID\n");
		return;
	}
	sc->sc_chipset = chipset_of(sc->sc_id);
	if (sc->sc_chipset < 0) {
		aprint_error_dev(self, "unknown ID %04x\n", sc->sc_id);
		return;
	}
	aprint_normal_dev(self, "id=%04x\n", sc->sc_id);

	struct pcmcia_config_entry *cfe = nullptr;
	// Without a modem, the Ethernet space is claimed and the function's first entry used. A modem
	// card that is not a Dingo gets both spaces in one step. On a Dingo the two are claimed
	// separately, the modem's choosing the entry.
	if (!has_modem(sc)) {
		if (alloc_ethernet(sc))
			cfe = SIMPLEQ_FIRST(&pa->pf->cfe_head);
	} else if (sc->sc_chipset != XI_CHIPVER_DINGO) {
		cfe = alloc_modem(sc, true);
	} else {
		cfe = alloc_modem(sc, false);
		// If the Ethernet space cannot be had, the modem's is given back and its bit cleared,
		// which keeps xirc_detach from freeing it again.
		if (cfe != nullptr && has_ethernet(sc) && !alloc_ethernet(sc)) {
			pcmcia_io_free(sc->sc_pf, &sc->sc_modem_pcioh);
			sc->sc_flags &= ~XIRC_MODEM_ALLOCED;
			cfe = nullptr;
		}
	}
	if (cfe == nullptr) {
		aprint_error_dev(self, "failed to allocate I/O space\n");
		return;
	}

	pcmcia_function_init(pa->pf, cfe);
	if (has_modem(sc)) {
		if (pcmcia_io_map(pa->pf, PCMCIA_WIDTH_IO8, &sc->sc_modem_pcioh,
		    &sc->sc_modem_io_window) != 0) {
			aprint_error_dev(self, "unable to map I/O space\n");
			return;
		}
		sc->sc_flags |= XIRC_MODEM_MAPPED;
	}
	if (has_ethernet(sc)) {
		if (pcmcia_io_map(pa->pf, PCMCIA_WIDTH_AUTO, &sc->sc_ethernet_pcioh,
		    &sc->sc_ethernet_io_window) != 0) {
			aprint_error_dev(self, "unable to map I/O space\n");
			return;
		}
		sc->sc_flags |= XIRC_ETHERNET_MAPPED;
	}
	const int media = (sc->sc_id >> 8) & (XIMEDIA_ETHER | XIMEDIA_MODEM);
	// Both enabled bits are set even on a card with one medium, and the matching xirc_disable
	// clears both. In between, the children attach with the card powered.
	if (xirc_enable(sc, XIRC_MODEM_ENABLED | XIRC_ETHERNET_ENABLED, media) != 0)
		return;
	// Both media bits are clear in 0xee, so the xirc_disable below writes 0xee on a masked card.
	// Opening the modem later makes it 0xfe, and the Ethernet on top of that 0xff.
	sc->sc_mako_intmask = 0xee;
	if (has_modem(sc))
		sc->sc_modem = config_found_ia(self, "xirc", const_cast<char *>("com"), xirc_print);
	if (has_ethernet(sc))
		sc->sc_ethernet = config_found_ia(self, "xirc", const_cast<char *>("xi"), xirc_print);
	xirc_disable(sc, XIRC_MODEM_ENABLED | XIRC_ETHERNET_ENABLED, media);
}

// Children go first, since they use the spaces released below. If one refuses, nothing is
// unmapped, and a child already gone has a null pointer, so the call can be repeated. Mappings are
// undone before the allocations under them.
int
xirc_detach(device_t self, int flags)
{
	struct xirc_softc *sc = (struct xirc_softc *)device_private(self);
	device_t *const children[] = {&sc->sc_ethernet, &sc->sc_modem};
	for (device_t *child : children) {
		if (*child == nullptr)
			continue;
		const int error = config_detach(*child, flags);
		if (error != 0)
			return error;
		*child = nullptr;
	}
	if (sc->sc_flags & XIRC_ETHERNET_MAPPED)
		pcmcia_io_unmap(sc->sc_pf, sc->sc_ethernet_io_window);
	if (sc->sc_flags & XIRC_MODEM_MAPPED)
		pcmcia_io_unmap(sc->sc_pf, sc->sc_modem_io_window);
	if (sc->sc_flags & XIRC_MODEM_ALLOCED)
		pcmcia_io_free(sc->sc_pf, &sc->sc_modem_pcioh);
	if (sc->sc_flags & XIRC_ETHERNET_ALLOCED)
		pcmcia_io_free(sc->sc_pf, &sc->sc_ethernet_pcioh);
	sc->sc_flags = 0;
	return 0;
}

// Drops the pointer to a child that has gone, so that xirc_intr stops calling into it.
void
xirc_childdet(device_t self, device_t child)
{
	struct xirc_softc *sc = (struct xirc_softc *)device_private(self);
	if (sc->sc_modem == child)
		sc->sc_modem = nullptr;
	if (sc->sc_ethernet == child)
		sc->sc_ethernet = nullptr;
}

// The modem half.
int
com_xirc_enable(struct com_softc *csc)
{
	device_t self = (device_t)csc->sc_port_dev;
	return xirc_enable((struct xirc_softc *)device_private(device_parent(self)),
	    XIRC_MODEM_ENABLED, XIMEDIA_MODEM);
}

void
com_xirc_disable(struct com_softc *csc)
{
	device_t self = (device_t)csc->sc_port_dev;
	xirc_disable((struct xirc_softc *)device_private(device_parent(self)),
	    XIRC_MODEM_ENABLED, XIMEDIA_MODEM);
}

// The attach argument is the plain name string xirc_attach passed, which separates the modem child
// from the Ethernet one.
int
com_xirc_match(device_t, cfdata_t, void *aux)
{
	return strcmp((const char *)aux, "com") == 0;
}

void
com_xirc_attach(device_t parent, device_t self, void *)
{
	struct com_softc *sc = (struct com_softc *)device_private(self);
	struct xirc_softc *msc = (struct xirc_softc *)device_private(parent);

	aprint_normal("\n");
	sc->sc_xname = device_xname(self);
	sc->sc_unit = device_unit(self);
	sc->sc_port_dev = self;
	com_init_regs_stride(&sc->sc_regs, msc->sc_modem_pcioh.iot, msc->sc_modem_pcioh.ioh,
	    (bus_addr_t)-1, 1);
	sc->sc_frequency = 1843200;
	sc->sc_type = COM_TYPE_NORMAL;
	sc->enable = com_xirc_enable;
	sc->disable = com_xirc_disable;
	// The parent has the card on during this attach, so com_attach_subr runs with the port marked
	// enabled. The mark is dropped afterwards so that the first open calls com_xirc_enable.
	sc->sc_enabled = true;
	aprint_normal("%s", device_xname(self));
	com_attach_subr(sc);
	sc->sc_enabled = false;
}

int
com_xirc_detach(device_t self, int flags)
{
	return com_detach((struct com_softc *)device_private(self), flags);
}

// The Ethernet half.
int
xi_xirc_enable(struct xi_softc *xsc)
{
	return xirc_enable((struct xirc_softc *)device_private(device_parent(xsc->sc_dev)),
	    XIRC_ETHERNET_ENABLED, XIMEDIA_ETHER);
}

void
xi_xirc_disable(struct xi_softc *xsc)
{
	xirc_disable((struct xirc_softc *)device_private(device_parent(xsc->sc_dev)),
	    XIRC_ETHERNET_ENABLED, XIMEDIA_ETHER);
}

int
xi_xirc_match(device_t, cfdata_t, void *aux)
{
	return strcmp((const char *)aux, "xi") == 0;
}

// Finds the station address in one of three tuple layouts. The byte just before the address must
// be 6, its length. With the address at offset 3 the body needs 3 + 6 = 9 bytes, and at offset 2
// it needs 8. Length is tested before the bytes are read, and myla is written on a match alone.
int
xi_xirc_lan_nid_ciscallback(struct pcmcia_tuple *tuple, void *arg)
{
	uint8_t *myla = (uint8_t *)arg;
	if (tuple->length < 2)
		return 0;
	int from = -1;
	if (tuple->code == PCMCIA_CISTPL_FUNCE) {
		if (tuple->length >= 9 && pcmcia_tuple_read_1(tuple, 0) == 0x02 &&
		    pcmcia_tuple_read_1(tuple, 1) == 0x01 && pcmcia_tuple_read_1(tuple, 2) == 6)
			from = 3;
		else if (tuple->length >= 8 && pcmcia_tuple_read_1(tuple, 0) == 0x04 &&
		    pcmcia_tuple_read_1(tuple, 1) == 6)
			from = 2;
	} else if (tuple->code == 0x89 && tuple->length >= 8 &&
	    pcmcia_tuple_read_1(tuple, 0) == 0x04 && pcmcia_tuple_read_1(tuple, 1) == 6) {
		from = 2;
	}
	if (from < 0)
		return 0;
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		myla[i] = pcmcia_tuple_read_1(tuple, (uint32_t)(from + i));
	return 1;
}

void
xi_xirc_attach(device_t parent, device_t self, void *)
{
	struct xi_softc *sc = (struct xi_softc *)device_private(self);
	struct xirc_softc *msc = (struct xirc_softc *)device_private(parent);

	aprint_normal("\n");
	sc->sc_dev = self;
	sc->sc_bst = msc->sc_ethernet_pcioh.iot;
	sc->sc_bsh = msc->sc_ethernet_pcioh.ioh;
	sc->sc_chipset = msc->sc_chipset;
	sc->sc_enable = xi_xirc_enable;
	sc->sc_disable = xi_xirc_disable;
	uint8_t myla[ETHER_ADDR_LEN];
	// The scan wants the bus, which is this device's grandparent. Without an address xi_attach is
	// not called.
	if (pcmcia_scan_cis(device_parent(parent), xi_xirc_lan_nid_ciscallback, myla) != 1) {
		aprint_error_dev(self, "can't find MAC address\n");
		return;
	}
	xi_attach(sc, myla);
}

int
xi_xirc_detach(device_t self, int flags)
{
	struct xi_softc *sc = (struct xi_softc *)device_private(self);
	// Null when attach stopped before xi_attach, in which case there is no interface to take down.
	if (sc->sc_ethercom.ec_if.if_softc == nullptr)
		return 0;
	return xi_detach(self, flags);
}

} // namespace

struct cfattach xirc_ca = {
	"xirc", {nullptr, nullptr}, sizeof(struct xirc_softc), DEV_PRIV_SEPARATE, xirc_match,
	xirc_attach, xirc_detach, nullptr, nullptr, xirc_childdet,
};

struct cfattach com_xirc_ca = {
	"com_xirc", {nullptr, nullptr}, sizeof(struct com_softc), DEV_PRIV_SEPARATE,
	com_xirc_match, com_xirc_attach, com_xirc_detach, nullptr, nullptr, nullptr,
};

struct cfattach xi_xirc_ca = {
	"xi_xirc", {nullptr, nullptr}, sizeof(struct xi_softc), DEV_PRIV_SEPARATE,
	xi_xirc_match, xi_xirc_attach, xi_xirc_detach, nullptr, nullptr, nullptr,
};
