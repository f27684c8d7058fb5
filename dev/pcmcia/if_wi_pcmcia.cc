// The wi core on a PC Card function: the card found by its codes or
// version strings, one I/O window of the controller's 64 bytes, power
// only while the interface is up, and for Spectrum24 CompactFlash cards
// the firmware download on every power-up.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "sys/pmf.h"
#include "dev/ic/wireg.h"
#include "dev/ic/wivar.h"
#include "dev/pcmcia/pcmciavar.h"
#include "dev/pcmcia/if_wi_pcmcia.h"

namespace {

enum : int { WI_PCMCIA_ATTACHED = 3 };

struct wi_pcmcia_softc {
	struct wi_softc sc_wi;
	bool sc_symbol_cf;
	struct pcmcia_function *sc_pf;
	int sc_state;
	void *sc_ih;
};

#define WI_BY_STRINGS(a, b) {PCMCIA_VENDOR_INVALID, PCMCIA_PRODUCT_INVALID, {a, b, nullptr, nullptr}}
#define WI_BY_CODES(v, p) {v, p, {nullptr, nullptr, nullptr, nullptr}}

const struct pcmcia_product wi_pcmcia_products[] = {
	WI_BY_STRINGS("SMC", "SMC2632W"),
	WI_BY_STRINGS("NANOSPEED", "HFA384x/IEEE"),
	WI_BY_STRINGS("NEC", "Wireless Card CMZ-RT-WP"),
	WI_BY_STRINGS("NTT-ME", "11Mbps Wireless LAN PC Card"),
	WI_BY_STRINGS("INTERSIL", "HFA384x/IEEE"),
	WI_BY_STRINGS("Intersil", "PRISM 2_5 PCMCIA ADAPTER"),
	WI_BY_STRINGS("PLANEX", "GW-NS11H Wireless LAN PC Card"),
	{0xC00F, PCMCIA_PRODUCT_INVALID, {"corega K.K.", "Wireless LAN PCC-11", nullptr, nullptr}},
	{0xC00F, PCMCIA_PRODUCT_INVALID, {"corega K.K.", "Wireless LAN PCCA-11", nullptr, nullptr}},
	{0xC00F, PCMCIA_PRODUCT_INVALID, {"corega_K.K.", "Wireless_LAN_PCCB-11", nullptr, nullptr}},
	{0xC00F, PCMCIA_PRODUCT_INVALID, {"corega", "WL PCCL-11", nullptr, nullptr}},
	{0xC00F, PCMCIA_PRODUCT_INVALID, {"corega", "WLCFL-11", nullptr, nullptr}},
	{0x0143, PCMCIA_PRODUCT_INVALID,
	    {"D-Link Corporation", "D-Link DWL-650H 11Mbps WLAN Adapter", nullptr, nullptr}},
	{0x0274, 0x1612, {"NANOSPEED", "HFA384x/IEEE", nullptr, nullptr}},
	WI_BY_CODES(0x0156, 0x0002), WI_BY_CODES(0x0156, 0x0003), WI_BY_CODES(0x0101, 0x0001),
	WI_BY_CODES(0x0268, 0x0001), WI_BY_CODES(0x0268, 0x0001), WI_BY_CODES(0x0089, 0x0001),
	WI_BY_CODES(0x0250, 0x0002), WI_BY_CODES(0xD601, 0x0002), WI_BY_CODES(0xD601, 0x0005),
	WI_BY_CODES(0xD601, 0x0004), WI_BY_CODES(0xD601, 0x0010), WI_BY_CODES(0x0138, 0x0002),
	WI_BY_CODES(0xC001, 0x0008), WI_BY_CODES(0x0105, 0x0000), WI_BY_CODES(0x028A, 0x0002),
	WI_BY_CODES(0x028A, 0x0673), WI_BY_CODES(0x026F, 0x0305), WI_BY_CODES(0x026F, 0x030B),
	WI_BY_CODES(0xC250, 0x0002), WI_BY_CODES(0x000B, 0x7100), WI_BY_CODES(0x000B, 0x7110),
	WI_BY_CODES(0x000B, 0x7300), WI_BY_CODES(0x014D, 0x0801), WI_BY_CODES(0x016B, 0x0001),
	WI_BY_CODES(0x026C, 0x0001), WI_BY_CODES(0x0274, 0x1613), WI_BY_CODES(0x0274, 0x3301),
	WI_BY_CODES(0x02D2, 0x0001), WI_BY_CODES(0x01EB, 0x080A), WI_BY_CODES(0x1668, 0x0101),
	WI_BY_CODES(0x0004, 0x2003), WI_BY_CODES(0x02AA, 0x0002), WI_BY_CODES(0x0126, 0x8000),
	WI_BY_CODES(0x02AC, 0x0002),
};
static_assert(__arraycount(wi_pcmcia_products) == 48, "the card table has 48 rows");

// The Spectrum24 images are the card maker's and not part of the tree:
// such a card fails its power-up until they are linked in.
const uint8_t *const spectrum24t_primsym = nullptr;
const size_t spectrum24t_primsym_len = 0;
const uint8_t *const spectrum24t_secsym = nullptr;
const size_t spectrum24t_secsym_len = 0;

int
wi_pcmcia_match(device_t, cfdata_t, void *aux)
{
	struct pcmcia_attach_args *pa = static_cast<struct pcmcia_attach_args *>(aux);
	return pcmcia_product_lookup(pa, wi_pcmcia_products, __arraycount(wi_pcmcia_products),
	    sizeof(wi_pcmcia_products[0]), nullptr) != nullptr ? 1 : 0;
}

int
wi_pcmcia_enable(device_t self, int onoff)
{
	struct wi_pcmcia_softc *psc = static_cast<struct wi_pcmcia_softc *>(device_private(self));
	struct wi_softc *sc = &psc->sc_wi;
	if (!onoff) {
		pcmcia_function_disable(psc->sc_pf);
		if (psc->sc_ih != nullptr) {
			pcmcia_intr_disestablish(psc->sc_pf, psc->sc_ih);
			psc->sc_ih = nullptr;
		}
		return 0;
	}
	psc->sc_ih = pcmcia_intr_establish(psc->sc_pf, IPL_NET, wi_intr, sc);
	if (psc->sc_ih == nullptr)
		return EIO;
	if (pcmcia_function_enable(psc->sc_pf) != 0) {
		pcmcia_intr_disestablish(psc->sc_pf, psc->sc_ih);
		psc->sc_ih = nullptr;
		return EIO;
	}
	if (!psc->sc_symbol_cf) {
		delay(1000);
		return 0;
	}
	if (wi_pcmcia_load_firm(sc, spectrum24t_primsym, spectrum24t_primsym_len,
		spectrum24t_secsym, spectrum24t_secsym_len) != 0) {
		(void)wi_pcmcia_enable(self, 0);
		return EIO;
	}
	return 0;
}

void
wi_pcmcia_attach(device_t, device_t self, void *aux)
{
	struct wi_pcmcia_softc *psc = static_cast<struct wi_pcmcia_softc *>(device_private(self));
	struct wi_softc *sc = &psc->sc_wi;
	struct pcmcia_attach_args *pa = static_cast<struct pcmcia_attach_args *>(aux);

	aprint_naive("\n");
	sc->sc_dev = self;
	psc->sc_pf = pa->pf;
	const int error = pcmcia_function_configure(pa->pf, wi_pcmcia_validate_config);
	if (error) {
		aprint_error_dev(self, "configure failed, error=%d\n", error);
		return;
	}
	struct pcmcia_config_entry *cfe = pa->pf->cfe;
	sc->sc_iot = cfe->iospace[0].handle.iot;
	sc->sc_ioh = cfe->iospace[0].handle.ioh;
	psc->sc_symbol_cf = wi_pcmcia_symbol_cf(pa->manufacturer, pa->product,
	    bus_space_read_2(sc->sc_iot, sc->sc_ioh, WI_PCMCIA_COR));

	if (wi_pcmcia_enable(self, 1) != 0) {
		pcmcia_function_unconfigure(pa->pf);
		return;
	}
	sc->sc_pci = 0;
	sc->sc_enable = wi_pcmcia_enable;
	printf("%s:", device_xname(self));
	const uint8_t *mac = pa->pf->pf_funce_lan_nidlen == 6 ? pa->pf->pf_funce_lan_nid : nullptr;
	if (wi_attach(sc, mac) != 0) {
		aprint_error_dev(self, "failed to attach controller\n");
		(void)wi_pcmcia_enable(self, 0);
		pcmcia_function_unconfigure(pa->pf);
		return;
	}
	if (pmf_device_register(self, nullptr, nullptr))
		pmf_class_network_register(self, &sc->sc_ec.ec_if);
	else
		aprint_error_dev(self, "couldn't establish power handler\n");
	(void)wi_pcmcia_enable(self, 0);
	psc->sc_state = WI_PCMCIA_ATTACHED;
}

int
wi_pcmcia_detach(device_t self, int)
{
	struct wi_pcmcia_softc *psc = static_cast<struct wi_pcmcia_softc *>(device_private(self));
	if (psc->sc_state != WI_PCMCIA_ATTACHED)
		return 0;
	const int error = wi_detach(&psc->sc_wi);
	if (error)
		return error;
	if (psc->sc_ih != nullptr) {
		pcmcia_intr_disestablish(psc->sc_pf, psc->sc_ih);
		psc->sc_ih = nullptr;
	}
	pcmcia_function_unconfigure(psc->sc_pf);
	psc->sc_state = 0;
	return 0;
}

} // namespace

struct cfattach wi_pcmcia_ca = {
	"wi_pcmcia", {nullptr, nullptr}, sizeof(struct wi_pcmcia_softc), DEV_PRIV_SEPARATE,
	wi_pcmcia_match, wi_pcmcia_attach, wi_pcmcia_detach, wi_activate, nullptr, nullptr,
};
