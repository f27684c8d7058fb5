// The SDIO tests' bus on the SheevaPlug's SD host.
#pragma once
#include "sys/device.h"
#include "arch/arm/marvell/mvsdiovar.h"
#include "dev/sdmmc/sdmmcvar.h"

extern struct device hostdev, busdev;
extern struct mvsdio_softc host;
extern struct sdmmc_softc sc;

// The host attached and the bus record as its attachment leaves it.
void	bus_up(void);
// Then the card powered up and its functions created and initialised.
void	card_up(void);
// Function n's record, or null.
struct sdmmc_function *fn(int n);
// Runs what the host's interrupt queued; the number of tasks run.
int	run_tasks(void);
