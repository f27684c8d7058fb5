// PC Card SCSI adapters on an ESP406: the NCR 53C9x core on the card's
// I/O window. The card has no DMA engine, so the core's transfer engine
// is programmed I/O through the chip's FIFO, a byte per bus request,
// inside the interrupt ("pseudo-DMA"). The card is powered while the SCSI
// layer holds a reference on the adapter.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "kern/kern_physio.h"
#include "dev/ic/ncr53c9xreg.h"
#include "dev/ic/ncr53c9xvar.h"
#include "dev/pcmcia/esp_pcmciavar.h"
#include "dev/pcmcia/pcmciavar.h"

namespace {

constexpr int32_t NONE = -1;

// A byte on an asynchronous bus takes microseconds; a chip silent this
// long behind a transfer command has a hung target behind it.
constexpr int ESP_PCMCIA_BYTE_WAIT_US = 100000;

const struct pcmcia_product esp_pcmcia_products[] = {
	{0x0032, 0x0304, {}},
	{0xC015, NONE, {"RATOC System Inc.", "SCSI2 CARD 37", nullptr, nullptr}},
};

struct esp_pcmcia_softc *
esp_sc(struct ncr53c9x_softc *sc)
{
	return (struct esp_pcmcia_softc *)sc;
}

uint8_t
esp_pcmcia_read_reg(struct ncr53c9x_softc *sc, int reg)
{
	struct esp_pcmcia_softc *esc = esp_sc(sc);
	return bus_space_read_1(esc->sc_iot, esc->sc_ioh, (bus_size_t)reg);
}

void
esp_pcmcia_write_reg(struct ncr53c9x_softc *sc, int reg, uint8_t v)
{
	struct esp_pcmcia_softc *esc = esp_sc(sc);
	// No DMA on the card: a data-phase transfer is the plain one.
	if (reg == NCR_CMD && v == (NCRCMD_TRANS | NCRCMD_DMA))
		v = NCRCMD_TRANS;
	bus_space_write_1(esc->sc_iot, esc->sc_ioh, (bus_size_t)reg, v);
}

int
esp_pcmcia_dma_isintr(struct ncr53c9x_softc *sc)
{
	return (NCR_READ_REG(sc, NCR_STAT) & NCRSTAT_INT) != 0;
}

void
esp_pcmcia_dma_reset(struct ncr53c9x_softc *sc)
{
	struct esp_pcmcia_softc *esc = esp_sc(sc);
	esc->sc_active = 0;
	esc->sc_tc = 0;
}

int
esp_pcmcia_dma_setup(struct ncr53c9x_softc *sc, uint8_t **addr, size_t *len, int datain,
    size_t *dmasize)
{
	struct esp_pcmcia_softc *esc = esp_sc(sc);
	esc->sc_dmaaddr = addr;
	esc->sc_pdmalen = len;
	esc->sc_datain = datain;
	esc->sc_dmasize = *dmasize;
	esc->sc_tc = 0;
	return 0;
}

void
esp_pcmcia_dma_go(struct ncr53c9x_softc *sc)
{
	esp_sc(sc)->sc_active = 1;
}

void
esp_pcmcia_dma_stop(struct ncr53c9x_softc *)
{
}

int
esp_pcmcia_dma_isactive(struct ncr53c9x_softc *sc)
{
	return esp_sc(sc)->sc_active;
}

int
esp_pcmcia_dma_intr(struct ncr53c9x_softc *sc)
{
	struct esp_pcmcia_softc *esc = esp_sc(sc);
	if (!esc->sc_active) {
		printf("%s: dma_intr--inactive DMA\n", device_xname(sc->sc_dev));
		return -1;
	}
	if (!(sc->sc_espintr & NCRINTR_BS)) {
		esc->sc_active = 0;
		return 0;
	}
	size_t cnt = *esc->sc_pdmalen;
	if (cnt == 0)
		printf("%s: data interrupt, but no count left\n", device_xname(sc->sc_dev));
	uint8_t *p = *esc->sc_dmaaddr;
	int espphase = sc->sc_phase;
	uint8_t espstat = sc->sc_espstat, espintr = sc->sc_espintr;
	do {
		// Never past the buffer: a target wanting more bytes than are
		// left gets the core's transfer pad instead.
		if (esc->sc_datain && cnt == 0) {
			esc->sc_active = 0;
		} else if (esc->sc_datain) {
			*p++ = NCR_READ_REG(sc, NCR_FIFO);
			cnt--;
			if (espphase == DATA_IN_PHASE && cnt > 0)
				NCR_WRITE_REG(sc, NCR_CMD, NCRCMD_TRANS);
			else
				esc->sc_active = 0;
		} else if ((espphase == DATA_OUT_PHASE || espphase == MESSAGE_OUT_PHASE) && cnt > 0) {
			NCR_WRITE_REG(sc, NCR_FIFO, *p++);
			cnt--;
			NCR_WRITE_REG(sc, NCR_CMD, NCRCMD_TRANS);
		} else {
			esc->sc_active = 0;
		}
		if (esc->sc_active) {
			int wait = ESP_PCMCIA_BYTE_WAIT_US;
			while (!(NCR_READ_REG(sc, NCR_STAT) & NCRSTAT_INT) && wait-- > 0)
				delay(1);
			if (wait < 0) {
				// The bytes moved stay counted; the core resets the
				// chip and the bus for the error.
				printf("%s: dma_intr--chip timed out\n", device_xname(sc->sc_dev));
				esc->sc_active = 0;
				*esc->sc_dmaaddr = p;
				*esc->sc_pdmalen = cnt;
				return -1;
			}
			espstat = NCR_READ_REG(sc, NCR_STAT);
			espintr = NCR_READ_REG(sc, NCR_INTR);
			espphase = (espintr & NCRINTR_DIS) ? BUSFREE_PHASE : (espstat & NCRSTAT_PHASE);
		}
	} while (esc->sc_active && espintr != 0);
	// A phase change in the middle, or the count used up: either way the
	// engine stops here for the core to take the next phase.
	esc->sc_active = 0;
	sc->sc_phase = espphase;
	sc->sc_espstat = espstat;
	sc->sc_espintr = espintr;
	*esc->sc_dmaaddr = p;
	*esc->sc_pdmalen = cnt;
	if (cnt == 0)
		esc->sc_tc = NCRSTAT_TC;
	sc->sc_espstat |= (uint8_t)esc->sc_tc;
	return 0;
}

} // namespace

const struct ncr53c9x_glue esp_pcmcia_glue = {
	esp_pcmcia_read_reg, esp_pcmcia_write_reg, esp_pcmcia_dma_isintr, esp_pcmcia_dma_reset,
	esp_pcmcia_dma_intr, esp_pcmcia_dma_setup, esp_pcmcia_dma_go, esp_pcmcia_dma_stop,
	esp_pcmcia_dma_isactive, nullptr,
};

void
esp_pcmcia_init(struct esp_pcmcia_softc *esc)
{
	struct ncr53c9x_softc *sc = &esc->sc_ncr53c9x;
	sc->sc_glue = &esp_pcmcia_glue;
	sc->sc_rev = NCR_VARIANT_ESP406;
	sc->sc_id = 7;
	sc->sc_freq = 40;
	sc->sc_cfg1 = (uint8_t)(sc->sc_id | 0x90);
	sc->sc_cfg2 = 0x08;
	sc->sc_cfg3 = 0xB4;
	sc->sc_cfg4 = 0x04;
	sc->sc_cfg5 = 0xB0;
	sc->sc_minsync = 0;
	sc->sc_maxxfer = 64 * 1024;
}

namespace {

int
esp_pcmcia_match(device_t, cfdata_t, void *aux)
{
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;
	return pcmcia_product_lookup(pa, esp_pcmcia_products, __arraycount(esp_pcmcia_products),
	    sizeof(esp_pcmcia_products[0]), nullptr) != nullptr ? 1 : 0;
}

int
esp_pcmcia_validate_config(struct pcmcia_config_entry *cfe)
{
	if (cfe->iftype != PCMCIA_IFTYPE_IO || cfe->num_memspace != 0 || cfe->num_iospace != 1)
		return EINVAL;
	return 0;
}

int
esp_pcmcia_enable(device_t self, int onoff)
{
	struct esp_pcmcia_softc *esc = (struct esp_pcmcia_softc *)device_private(self);
	struct ncr53c9x_softc *sc = &esc->sc_ncr53c9x;
	if (onoff) {
		if (sc->sc_dying)
			return ENXIO;
		esc->sc_ih = pcmcia_intr_establish(esc->sc_pf, IPL_BIO, ncr53c9x_intr, sc);
		if (esc->sc_ih == nullptr)
			return EIO;
		const int error = pcmcia_function_enable(esc->sc_pf);
		if (error) {
			pcmcia_intr_disestablish(esc->sc_pf, esc->sc_ih);
			esc->sc_ih = nullptr;
			return error;
		}
		mutex_enter(&sc->sc_lock);
		ncr53c9x_init(sc, 0);
		mutex_exit(&sc->sc_lock);
	} else if (esc->sc_ih != nullptr) {
		pcmcia_function_disable(esc->sc_pf);
		pcmcia_intr_disestablish(esc->sc_pf, esc->sc_ih);
		esc->sc_ih = nullptr;
	}
	return 0;
}

void
esp_pcmcia_attach(device_t, device_t self, void *aux)
{
	struct esp_pcmcia_softc *esc = (struct esp_pcmcia_softc *)device_private(self);
	struct ncr53c9x_softc *sc = &esc->sc_ncr53c9x;
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;

	sc->sc_dev = self;
	esc->sc_pf = pa->pf;
	const int error = pcmcia_function_configure(pa->pf, esp_pcmcia_validate_config);
	if (error) {
		aprint_error_dev(self, "configure failed, error=%d\n", error);
		return;
	}
	struct pcmcia_config_entry *cfe = pa->pf->cfe;
	esc->sc_iot = cfe->iospace[0].handle.iot;
	esc->sc_ioh = cfe->iospace[0].handle.ioh;
	esp_pcmcia_init(esc);
	aprint_normal("%s", device_xname(self));
	sc->sc_adapter.hba_minphys = minphys;
	sc->sc_adapter.hba_request = ncr53c9x_scsipi_request;
	sc->sc_adapter.hba_enable = esp_pcmcia_enable;
	ncr53c9x_attach(sc);
	aprint_normal_dev(self, "pseudo-DMA by programmed I/O\n");
	esc->sc_state = 3;
}

int
esp_pcmcia_detach(device_t self, int flags)
{
	struct esp_pcmcia_softc *esc = (struct esp_pcmcia_softc *)device_private(self);
	if (esc->sc_state != 3)
		return 0;
	const int error = ncr53c9x_detach(&esc->sc_ncr53c9x, flags);
	if (error == 0)
		pcmcia_function_unconfigure(esc->sc_pf);
	return error;
}

} // namespace

struct cfattach esp_pcmcia_ca = {
	"esp_pcmcia", {nullptr, nullptr}, sizeof(struct esp_pcmcia_softc), DEV_PRIV_SEPARATE,
	esp_pcmcia_match, esp_pcmcia_attach, esp_pcmcia_detach, nullptr, nullptr, nullptr,
};
