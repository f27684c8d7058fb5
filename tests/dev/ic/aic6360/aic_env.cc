/*
 * Fills in the softc, device and periph records by hand and links them, so that driver code can
 * run without autoconfiguration having attached anything.
 */
#include "tests/dev/ic/aic6360/aic_env.h"

#include "sys/types.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "dev/scsipi/scsiconf.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest_console.h"

void
aic_env_setup(struct aic_softc *sc, struct device *dev, bus_space_tag_t iot,
    bus_space_handle_t ioh, struct scsipi_periph *periph)
{
	mem_fixture_init();
	ktest_console_capture();
	memset(sc, 0, sizeof(*sc));
	memset(dev, 0, sizeof(*dev));
	strlcpy(dev->dv_xname, "aic0", sizeof(dev->dv_xname));
	dev->dv_private = sc;
	dev->dv_flags = DVF_ACTIVE;
	sc->sc_dev = dev;
	sc->sc_iot = iot;
	sc->sc_ioh = ioh;
	sc->sc_initiator = 7;
	sc->sc_state = AIC_INIT;
	sc->sc_adapter.hba_dev = dev;
	sc->sc_adapter.hba_slots = AIC_NACB;
	// These links lead from the periph to the channel and on to the adapter; both lie inside sc,
	// which must outlive the periph's use.
	sc->sc_channel.chn_hba = &sc->sc_adapter;
	sc->sc_channel.chn_btype = &scsi_bustype;
	memset(periph, 0, sizeof(*periph));
	periph->periph_bus = &sc->sc_channel;
}
