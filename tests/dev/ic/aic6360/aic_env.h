// The AIC-6360 core as its tests set it up: on a bus-space window of the
// test's choosing, named aic0 with initiator ID 7, its console kept in
// memory; not yet initialised.
#pragma once

#include "sys/bus.h"
#include "dev/ic/aic6360var.h"
#include "dev/scsipi/scsipiconf.h"

void aic_env_setup(struct aic_softc *sc, struct device *dev, bus_space_tag_t iot,
    bus_space_handle_t ioh, struct scsipi_periph *periph);
