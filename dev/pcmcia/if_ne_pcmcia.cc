// NE2000-class PC Cards: the card found in a table by its codes or its
// first two version strings, the station address where the row says it
// lies (attribute memory, the DL10019's ASIC, or the address ROM), the
// clone chip told apart, and the card powered only while the interface
// is up.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "sys/pmf.h"
#include "dev/ic/dp8390reg.h"
#include "dev/ic/dp8390var.h"
#include "dev/ic/ne2000var.h"
#include "dev/ic/ne2000_media.h"
#include "dev/pcmcia/pcmciavar.h"
#include "dev/pcmcia/if_ne_pcmcia.h"

namespace {

// Attach configures one or two I/O ranges, powers the card, then walks the device table and takes
// the first matching row whose address and chip checks also pass. The row decides which media and
// card hooks go into the dp8390 softc before ne2000_attach takes over. The card is powered down at
// the end, and the generic driver brings it back through the enable and disable hooks. sc_state
// marks a finished attach for detach.
enum : int { NE_PCMCIA_ATTACHED = 3 };

// The hooks cast a dp8390_softc pointer straight to this struct, so sc_ne2000 has to stay first
// here and the dp8390 part first within it.
struct ne_pcmcia_softc {
	struct ne2000_softc sc_ne2000;
	struct pcmcia_function *sc_pf;
	void	*sc_ih;
	int	 sc_state;
};

// One range holds both NIC and ASIC registers, two hold them apart, and attach knows no other
// layout. Clearing num_memspace changes the entry itself, so the card is configured with I/O
// ranges alone.
int
ne_pcmcia_validate_config(struct pcmcia_config_entry *cfe)
{
	if (cfe->iftype != PCMCIA_IFTYPE_IO || cfe->num_iospace < 1 || cfe->num_iospace > 2)
		return EINVAL;
	cfe->num_memspace = 0;
	return 0;
}

// The handler is set before power-up and taken away again if power-up fails, so after an error
// sc_ih is null and the caller has no cleanup to do for it.
int
ne_pcmcia_enable(struct dp8390_softc *dsc)
{
	struct ne_pcmcia_softc *sc = (struct ne_pcmcia_softc *)dsc;
	sc->sc_ih = pcmcia_intr_establish(sc->sc_pf, IPL_NET, dp8390_intr, dsc);
	if (sc->sc_ih == nullptr)
		return EIO;
	const int error = pcmcia_function_enable(sc->sc_pf);
	if (error) {
		pcmcia_intr_disestablish(sc->sc_pf, sc->sc_ih);
		sc->sc_ih = nullptr;
	}
	return error;
}

// Cuts power first, so the card is quiet by the time its handler is removed.
void
ne_pcmcia_disable(struct dp8390_softc *dsc)
{
	struct ne_pcmcia_softc *sc = (struct ne_pcmcia_softc *)dsc;
	pcmcia_function_disable(sc->sc_pf);
	pcmcia_intr_disestablish(sc->sc_pf, sc->sc_ih);
	sc->sc_ih = nullptr;
}

// Attribute memory holds one byte at each even address.
bool
ne_pcmcia_get_enaddr(struct ne_pcmcia_softc *sc, int offset, uint8_t ea[ETHER_ADDR_LEN])
{
	device_t self = sc->sc_ne2000.sc_dp8390.dev;
	struct pcmcia_mem_handle pcmh;
	bus_size_t off;
	int window;

	if (pcmcia_mem_alloc(sc->sc_pf, ETHER_ADDR_LEN * 2, &pcmh) != 0) {
		aprint_error_dev(self, "can't alloc mem for enet addr\n");
		return false;
	}
	// off gives the position of the requested offset within the mapped window; a failure here
	// still has to free the handle allocated above.
	if (pcmcia_mem_map(sc->sc_pf, PCMCIA_MEM_ATTR, (bus_addr_t)offset, ETHER_ADDR_LEN * 2,
	    &pcmh, &off, &window) != 0) {
		aprint_error_dev(self, "can't map mem for enet addr\n");
		pcmcia_mem_free(sc->sc_pf, &pcmh);
		return false;
	}
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		ea[i] = bus_space_read_1(pcmh.memt, pcmh.memh, off + (bus_size_t)(i * 2));
	pcmcia_mem_unmap(sc->sc_pf, window);
	pcmcia_mem_free(sc->sc_pf, &pcmh);
	return true;
}

// Eight ASIC bytes, 0x04 to 0x0B, have to add up to 0xFF modulo 256, and the first six are the
// address. With 02 00 00 10 20 30 the six sum to 0x62, so the last two must add 0x9D. On a
// mismatch ea is left untouched.
bool
ne_pcmcia_dl10019_get_enaddr(struct ne_pcmcia_softc *sc, uint8_t ea[ETHER_ADDR_LEN])
{
	struct ne2000_softc *nsc = &sc->sc_ne2000;
	uint8_t sum = 0;
	for (bus_size_t i = 0x04; i < 0x0C; i++)
		sum = (uint8_t)(sum + bus_space_read_1(nsc->asic_tag, nsc->asic_handle, i));
	if (sum != 0xFF)
		return false;
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		ea[i] = bus_space_read_1(nsc->asic_tag, nsc->asic_handle, (bus_size_t)(0x04 + i));
	return true;
}

bool
ne_pcmcia_suspend(device_t self, const pmf_qual_t *)
{
	return ne2000_suspend(self);
}

bool
ne_pcmcia_resume(device_t self, const pmf_qual_t *)
{
	return ne2000_resume(self);
}

int
ne_pcmcia_match(device_t, cfdata_t, void *aux)
{
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;
	// One matching row is enough here; the checks that need a powered card wait for attach.
	for (int i = 0; i < NE2000_NDEVS; i++)
		if (ne2000_match(pa->card, pa->pf->number, i) != nullptr)
			return 1;
	return 0;
}

void
ne_pcmcia_attach(device_t, device_t self, void *aux)
{
	struct ne_pcmcia_softc *psc = (struct ne_pcmcia_softc *)device_private(self);
	struct ne2000_softc *nsc = &psc->sc_ne2000;
	struct dp8390_softc *dsc = &nsc->sc_dp8390;
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;

	aprint_naive("\n");
	dsc->dev = self;
	psc->sc_pf = pa->pf;
	int error = pcmcia_function_configure(pa->pf, ne_pcmcia_validate_config);
	if (error) {
		aprint_error_dev(self, "configure failed, error=%d\n", error);
		return;
	}
	struct pcmcia_config_entry *cfe = pa->pf->cfe;
	dsc->nic_tag = cfe->iospace[0].handle.iot;
	dsc->nic_handle = cfe->iospace[0].handle.ioh;
	// With a single range the ASIC registers are a slice of the NIC's own window; with two, the
	// second range is the ASIC.
	if (cfe->num_iospace == 1) {
		nsc->asic_tag = dsc->nic_tag;
		if (bus_space_subregion(dsc->nic_tag, dsc->nic_handle, NE2000_ASIC_OFFSET,
		    NE2000_ASIC_NPORTS, &nsc->asic_handle) != 0) {
			aprint_error_dev(self, "can't get subregion for asic\n");
			pcmcia_function_unconfigure(pa->pf);
			return;
		}
	} else {
		nsc->asic_tag = cfe->iospace[1].handle.iot;
		nsc->asic_handle = cfe->iospace[1].handle.ioh;
	}
	// Power is needed from here on, since the row checks below read the chip's registers.
	if (ne_pcmcia_enable(dsc) != 0) {
		pcmcia_function_unconfigure(pa->pf);
		return;
	}
	dsc->enable = ne_pcmcia_enable;
	dsc->disable = ne_pcmcia_disable;

	uint8_t ea[ETHER_ADDR_LEN];
	bool have_ea = false;
	const struct ne2000dev *taken = nullptr;
	// Several rows can match the same codes, so a row that fails a check is passed over and the
	// next one tried. Both have_ea and chip_type are reset for each row, or a rejected row would
	// leave its findings to a later one.
	for (int i = 0; i < NE2000_NDEVS && taken == nullptr; i++) {
		const struct ne2000dev *ne = ne2000_match(pa->card, pa->pf->number, i);
		if (ne == nullptr)
			continue;
		have_ea = false;
		nsc->chip_type = NE2000_TYPE_UNKNOWN;
		if (ne->enet_maddr >= 0) {
			if (!ne_pcmcia_get_enaddr(psc, ne->enet_maddr, ea))
				continue;
			have_ea = true;
		}
		// A good checksum replaces any address read from attribute memory. The byte at 0x0F then
		// splits the family: 0x91 or 0x99 means a DL10022, anything else a DL10019.
		if (ne->flags & NE2000DVF_DL10019) {
			if (!ne_pcmcia_dl10019_get_enaddr(psc, ea))
				continue;
			have_ea = true;
			const uint8_t id = bus_space_read_1(nsc->asic_tag, nsc->asic_handle, 0x0F);
			nsc->chip_type = (id == 0x91 || id == 0x99) ? NE2000_TYPE_DL10022 :
			    NE2000_TYPE_DL10019;
		}
		if (ne->flags & NE2000DVF_AX88190) {
			// The row is refused unless the function's register mask includes the first I/O base
			// register.
			if ((pa->pf->ccr_mask & (1u << PCMCIA_CCR_IOBASE0)) == 0)
				continue;
			nsc->chip_type = bus_space_read_1(dsc->nic_tag, dsc->nic_handle, 5) != 0 ?
			    NE2000_TYPE_AX88790 : NE2000_TYPE_AX88190;
		}
		// The vendor prefix is compared only if an address was found and the row's first vendor
		// byte isn't 0xFF, which stands for any vendor. A row with no address source therefore
		// passes without this test.
		if (have_ea && ne->enet_vendor[0] != 0xFF &&
		    (ea[0] != ne->enet_vendor[0] || ea[1] != ne->enet_vendor[1] ||
		    ea[2] != ne->enet_vendor[2]))
			continue;
		taken = ne;
	}
	// Card codes alone aren't enough: every matching row was turned down, so power and
	// configuration are released in the reverse of the order they were set up.
	if (taken == nullptr) {
		aprint_error_dev(self, "can't match ethernet vendor code\n");
		ne_pcmcia_disable(dsc);
		pcmcia_function_unconfigure(pa->pf);
		return;
	}
	// The hooks follow the row's flags rather than chip_type, so the DL10022 shares the DL10019
	// set and the AX88790 the AX88190 set. Other cards keep what the softc already holds.
	if (taken->flags & NE2000DVF_DL10019) {
		dsc->media_init = dl10019_media_init;
		dsc->media_fini = dl10019_media_fini;
		dsc->mediachange = dl10019_mediachange;
		dsc->mediastatus = dl10019_mediastatus;
		dsc->init_card = dl10019_init_card;
		dsc->stop_card = dl10019_stop_card;
	} else if (taken->flags & NE2000DVF_AX88190) {
		dsc->media_init = ax88190_media_init;
		dsc->media_fini = ax88190_media_fini;
		dsc->mediachange = ax88190_mediachange;
		dsc->mediastatus = ax88190_mediastatus;
		dsc->init_card = ax88190_init_card;
		dsc->stop_card = ax88190_stop_card;
	}
	if (nsc->chip_type == NE2000_TYPE_UNKNOWN) {
		// Stops the chip and selects register page 0, where an RTL8019 shows 0x50 and 0x70 at 0x0A
		// and 0x0B. Cards already identified above skip this probe, and a card with other values
		// stays unknown.
		bus_space_write_1(dsc->nic_tag, dsc->nic_handle, ED_P0_CR, ED_CR_RD2 | ED_CR_STP);
		if (bus_space_read_1(dsc->nic_tag, dsc->nic_handle, 0x0A) == 0x50 &&
		    bus_space_read_1(dsc->nic_tag, dsc->nic_handle, 0x0B) == 0x70)
			nsc->chip_type = NE2000_TYPE_RTL8019;
	}
	// A null address tells the generic driver that none was found here; ea itself would be
	// uninitialised in that case.
	if (ne2000_attach(nsc, have_ea ? ea : nullptr) != 0) {
		ne_pcmcia_disable(dsc);
		pcmcia_function_unconfigure(pa->pf);
		return;
	}
	// Failing to register the power handlers is only reported, and the interface still attaches.
	if (!pmf_device_register(self, ne_pcmcia_suspend, ne_pcmcia_resume))
		aprint_error_dev(self, "cannot set power mgmt handler\n");
	psc->sc_state = NE_PCMCIA_ATTACHED;
	// Powers down directly now that probing is over; the card comes on again when the enable hook
	// is called.
	ne_pcmcia_disable(dsc);
}

int
ne_pcmcia_activate(device_t self, devact_t act)
{
	return dp8390_activate(self, (int)act);
}

int
ne_pcmcia_detach(device_t self, int flags)
{
	struct ne_pcmcia_softc *psc = (struct ne_pcmcia_softc *)device_private(self);
	// Attach releases its own resources on failure, so a device that never reached the attached
	// state has nothing to undo.
	if (psc->sc_state != NE_PCMCIA_ATTACHED)
		return 0;
	pmf_device_deregister(self);
	const int error = ne2000_detach(&psc->sc_ne2000, flags);
	// The configuration is dropped only once the generic driver has let go of the registers; on an
	// error both it and sc_state are kept.
	if (error == 0) {
		pcmcia_function_unconfigure(psc->sc_pf);
		psc->sc_state = 0;
	}
	return error;
}

} // namespace

struct cfattach ne_pcmcia_ca = {
	"ne_pcmcia", {nullptr, nullptr}, sizeof(struct ne_pcmcia_softc), DEV_PRIV_SEPARATE,
	ne_pcmcia_match, ne_pcmcia_attach, ne_pcmcia_detach, ne_pcmcia_activate, nullptr, nullptr,
};
