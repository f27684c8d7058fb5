// MB86960-based PC Cards: the card found by its codes or its version
// strings, one I/O window for the chip, and the station address from
// where the product keeps it (attribute memory, vendor registers in the
// window, or the function extension's node identifier). The card is
// powered only while the interface is up.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "net/if_ether.h"
#include "dev/ic/mb86960reg.h"
#include "dev/ic/mb86960var.h"
#include "dev/pcmcia/pcmciavar.h"

namespace {

// Attach configures the card, gets the station address by one of three routes chosen from the
// product row, powers the card, and hands the chip to the shared MB86960 driver. That driver later
// switches the power through the enable and disable hooks. Two of the address routes run before
// power-up and the third, through the I/O window, only after it. sc_state is set at the very end
// of attach, and detach uses it to tell a complete attachment from a failed one.
enum : int { MBE_PCMCIA_ATTACHED = 3 };
// The MBH10302's vendor registers: a write to the first unlocks the
// station address in the six after it.
enum : bus_size_t { MBH_ENADDR_UNLOCK = 0x10, MBH_ENADDR = 0x1A };
enum : uint8_t { MBH_UNLOCK_VALUE = 0x1D };
// A row flag with two effects: it marks the chip type for the shared driver and, when the row has
// no memory offset, sends attach to the vendor registers for the address.
enum : uint32_t { MBE_CHIP_MB86960 = 0x1 };

// sc_mb86960 has to stay first, since the hooks get a pointer to it and cast it to this struct.
struct mbe_pcmcia_softc {
	struct mb86960_softc sc_mb86960;
	struct pcmcia_function *sc_pf;
	void	*sc_ih;
	int	 sc_state;
};

// mpp_product has to stay first, because the generic lookup sees each row as a pcmcia_product and
// its result is cast back.
struct mbe_pcmcia_product {
	struct pcmcia_product mpp_product;
	int32_t	 mpp_enet_maddr;	// attribute-memory offset of the address, or -1
	uint32_t mpp_flags;
};

// Rows with PCMCIA_PRODUCT_INVALID rely on the version strings. The revision string matters: the
// two FMV-J182 rows differ only there, yet their addresses lie at 0xF2C and 0x1CC.
const struct mbe_pcmcia_product mbe_pcmcia_products[] = {
	{{0x0105, 0x0200, {}}, -1, 0},
	{{0x0105, 0x0900, {}}, -1, 0},
	{{0xC001, 0x0000, {}}, -1, 0},
	{{0x0004, 0x2000, {}}, -1, 0},
	{{0x0004, PCMCIA_PRODUCT_INVALID, {"PCMCIA MBH10302", "01", nullptr, nullptr}}, -1,
	    MBE_CHIP_MB86960},
	{{0x0004, PCMCIA_PRODUCT_INVALID, {"FUJITSU", "LAN Card(FMV-J182)", "Ver.01", nullptr}},
	    0xF2C, 0},
	{{0x0004, PCMCIA_PRODUCT_INVALID, {"FUJITSU", "LAN Card(FMV-J182)", "Ver.02", nullptr}},
	    0x1CC, 0},
	{{0x0004, PCMCIA_PRODUCT_INVALID, {"FUJITSU", "LAN Card(ITCFJ182)", "Ver.01", nullptr}},
	    0x1CC, 0},
	{{0x0004, 0x1003, {}}, -1, 0},
	{{0xC015, PCMCIA_PRODUCT_INVALID, {"RATOC System Inc.", "10BASE_T CARD R280", nullptr,
	    nullptr}}, 0x1FC, 0},
};

const struct mbe_pcmcia_product *
lookup(struct pcmcia_attach_args *pa)
{
	return (const struct mbe_pcmcia_product *)pcmcia_product_lookup(pa, mbe_pcmcia_products,
	    __arraycount(mbe_pcmcia_products), sizeof(mbe_pcmcia_products[0]), nullptr);
}

int
mbe_pcmcia_match(device_t, cfdata_t, void *aux)
{
	return lookup((struct pcmcia_attach_args *)aux) != nullptr ? 1 : 0;
}

// At least one I/O range is required because attach takes the chip's registers from iospace[0];
// further ranges are accepted but not used.
int
mbe_pcmcia_validate_config(struct pcmcia_config_entry *cfe)
{
	if (cfe->iftype != PCMCIA_IFTYPE_IO || cfe->num_iospace < 1)
		return EINVAL;
	return 0;
}

// The handler is in place before power comes on. If power-up fails it is removed again and the
// error returned, so a caller has nothing to release.
int
mbe_pcmcia_enable(struct mb86960_softc *sc)
{
	struct mbe_pcmcia_softc *psc = (struct mbe_pcmcia_softc *)sc;
	psc->sc_ih = pcmcia_intr_establish(psc->sc_pf, IPL_NET, mb86960_intr, sc);
	if (psc->sc_ih == nullptr)
		return EIO;
	const int error = pcmcia_function_enable(psc->sc_pf);
	if (error) {
		pcmcia_intr_disestablish(psc->sc_pf, psc->sc_ih);
		psc->sc_ih = nullptr;
	}
	return error;
}

// Power goes off before the handler is removed, the reverse of enable.
void
mbe_pcmcia_disable(struct mb86960_softc *sc)
{
	struct mbe_pcmcia_softc *psc = (struct mbe_pcmcia_softc *)sc;
	pcmcia_function_disable(psc->sc_pf);
	pcmcia_intr_disestablish(psc->sc_pf, psc->sc_ih);
	psc->sc_ih = nullptr;
}

// Attribute memory holds one byte at each even address.
bool
mbe_pcmcia_get_enaddr_from_mem(struct mbe_pcmcia_softc *psc, int32_t offset,
    uint8_t ea[ETHER_ADDR_LEN])
{
	device_t self = psc->sc_mb86960.sc_dev;
	// A negative offset means the row names no place in attribute memory.
	if (offset < 0)
		return false;
	struct pcmcia_mem_handle pcmh;
	if (pcmcia_mem_alloc(psc->sc_pf, ETHER_ADDR_LEN * 2, &pcmh) != 0) {
		aprint_error_dev(self, "can't alloc mem for enet addr\n");
		return false;
	}
	bus_size_t off;
	int window;
	// off is where the requested address falls inside the mapped window, so the reads below have
	// to add it.
	if (pcmcia_mem_map(psc->sc_pf, PCMCIA_MEM_ATTR, (bus_addr_t)offset, ETHER_ADDR_LEN * 2,
	    &pcmh, &off, &window) != 0) {
		aprint_error_dev(self, "can't map mem for enet addr\n");
		pcmcia_mem_free(psc->sc_pf, &pcmh);
		return false;
	}
	// For offset 0xF2C the six bytes come from 0xF2C, 0xF2E and so on up to 0xF36, which is why
	// the window is twice the address length.
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		ea[i] = bus_space_read_1(pcmh.memt, pcmh.memh, off + (bus_size_t)(i * 2));
	pcmcia_mem_unmap(psc->sc_pf, window);
	pcmcia_mem_free(psc->sc_pf, &pcmh);
	return true;
}

// The unlocking write has to come before the six reads at 0x1A to 0x1F. The card must already be
// enabled when this is called.
void
mbe_pcmcia_get_enaddr_from_io(struct mb86960_softc *sc, uint8_t ea[ETHER_ADDR_LEN])
{
	bus_space_write_1(sc->sc_bst, sc->sc_bsh, MBH_ENADDR_UNLOCK, MBH_UNLOCK_VALUE);
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		ea[i] = bus_space_read_1(sc->sc_bst, sc->sc_bsh, MBH_ENADDR + (bus_size_t)i);
}

void
mbe_pcmcia_attach(device_t, device_t self, void *aux)
{
	struct mbe_pcmcia_softc *psc = (struct mbe_pcmcia_softc *)device_private(self);
	struct mb86960_softc *sc = &psc->sc_mb86960;
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;

	aprint_naive("\n");
	sc->sc_dev = self;
	psc->sc_pf = pa->pf;
	int error = pcmcia_function_configure(pa->pf, mbe_pcmcia_validate_config);
	if (error) {
		aprint_error_dev(self, "configure failed, error=%d\n", error);
		return;
	}
	struct pcmcia_config_entry *cfe = pa->pf->cfe;
	sc->sc_bst = cfe->iospace[0].handle.iot;
	sc->sc_bsh = cfe->iospace[0].handle.ioh;

	const struct mbe_pcmcia_product *mpp = lookup(pa);
	if (mpp == nullptr)
		panic("%s: impossible", "mbe_pcmcia_attach");

	// Filled on every path that reaches mb86960_attach: from memory if the offset is not negative,
	// from the CIS if the chip flag is clear too, and otherwise from the vendor registers after
	// power-up.
	uint8_t enaddr[ETHER_ADDR_LEN];
	if (mpp->mpp_enet_maddr >= 0) {
		if (!mbe_pcmcia_get_enaddr_from_mem(psc, mpp->mpp_enet_maddr, enaddr)) {
			aprint_error_dev(self, "couldn't get ethernet address from memory\n");
			goto fail;
		}
	} else if ((mpp->mpp_flags & MBE_CHIP_MB86960) == 0) {
		// The length is checked before the copy, so a missing or odd-sized node identifier ends
		// the attach instead of giving a partial address.
		if (pa->pf->pf_funce_lan_nidlen != ETHER_ADDR_LEN) {
			aprint_error_dev(self, "couldn't get ethernet address from CIS\n");
			goto fail;
		}
		memcpy(enaddr, pa->pf->pf_funce_lan_nid, ETHER_ADDR_LEN);
	}
	if (mpp->mpp_flags & MBE_CHIP_MB86960)
		sc->sc_flags |= FE_FLAGS_MB86960;

	sc->sc_enable = mbe_pcmcia_enable;
	sc->sc_disable = mbe_pcmcia_disable;
	if (mbe_pcmcia_enable(sc) != 0)
		goto fail;
	// The enable hook was called directly here, so the flag is set by hand to keep the shared
	// driver's record in step with the card's power.
	sc->sc_stat |= FE_STAT_ENABLED;
	// The vendor registers answer only once the card is configured.
	if (mpp->mpp_enet_maddr < 0 && (mpp->mpp_flags & MBE_CHIP_MB86960))
		mbe_pcmcia_get_enaddr_from_io(sc, enaddr);

	mb86960_attach(sc, enaddr);
	mb86960_config(sc, nullptr, 0, 0);
	mb86960_disable(sc);
	// Set last: a failed attach never reaches this value, and detach then returns at once.
	psc->sc_state = MBE_PCMCIA_ATTACHED;
	return;

// The jumps here come from before power-up or from an enable that has already undone itself, so
// only the configuration is left to release.
fail:
	pcmcia_function_unconfigure(pa->pf);
}

int
mbe_pcmcia_detach(device_t self, int)
{
	struct mbe_pcmcia_softc *psc = (struct mbe_pcmcia_softc *)device_private(self);
	if (psc->sc_state != MBE_PCMCIA_ATTACHED)
		return 0;
	const int error = mb86960_detach(&psc->sc_mb86960);
	// On an error the configuration and the state are kept, so a later detach starts from the same
	// point.
	if (error == 0) {
		pcmcia_function_unconfigure(psc->sc_pf);
		psc->sc_state = 0;
	}
	return error;
}

} // namespace

struct cfattach mbe_pcmcia_ca = {
	"mbe_pcmcia", {nullptr, nullptr}, sizeof(struct mbe_pcmcia_softc), DEV_PRIV_SEPARATE,
	mbe_pcmcia_match, mbe_pcmcia_attach, mbe_pcmcia_detach, mb86960_activate, nullptr, nullptr,
};
