// The ESP406 card's core as the core's tests attach it: on a bus-space
// window of the test's choosing, named esp0, its console kept in memory.
#pragma once

#include "sys/bus.h"
#include "dev/pcmcia/esp_pcmciavar.h"
#include "dev/scsipi/scsipiconf.h"

void ncr_env_attach(struct esp_pcmcia_softc *esc, struct device *dev, bus_space_tag_t iot,
    bus_space_handle_t ioh, int minsync, struct scsipi_periph *periph);
