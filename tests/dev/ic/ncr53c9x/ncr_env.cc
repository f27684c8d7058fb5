/*
 * Gives a test a freshly attached controller: clears the caller's structures, fills in the softc,
 * attaches the core and ties the periph to its channel.
 */
#include "tests/dev/ic/ncr53c9x/ncr_env.h"

#include "sys/types.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/ncr53c9xvar.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest_console.h"

void
ncr_env_attach(struct esp_pcmcia_softc *esc, struct device *dev, bus_space_tag_t iot,
    bus_space_handle_t ioh, int minsync, struct scsipi_periph *periph)
{
	struct ncr53c9x_softc *sc = &esc->sc_ncr53c9x;
	mem_fixture_init();
	ktest_console_capture();
	memset(esc, 0, sizeof(*esc));
	memset(dev, 0, sizeof(*dev));
	strlcpy(dev->dv_xname, "esp0", sizeof(dev->dv_xname));
	dev->dv_private = esc;
	dev->dv_flags = DVF_ACTIVE;
	esp_pcmcia_init(esc);
	// The core is handed only sc, so these fields must be set before ncr53c9x_attach.
	sc->sc_dev = dev;
	sc->sc_minsync = minsync;
	esc->sc_iot = iot;
	esc->sc_ioh = ioh;
	sc->sc_adapter.hba_request = ncr53c9x_scsipi_request;
	ncr53c9x_attach(sc);
	memset(periph, 0, sizeof(*periph));
	// This points into esc, which must outlive periph; the other fields stay zero.
	periph->periph_bus = &sc->sc_channel;
}
