// The Bluetooth controller on an SDIO function: its record, for the bus
// attachment and the tests.
#pragma once
#include "sys/types.h"
#include "sys/device.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "netbt/bluetooth.h"

struct sdmmc_function;
struct hci_unit;

enum : int {
	SBT_XMIT = 0x1,
	SBT_ENABLED = 0x2,
};

struct sbt_softc {
	device_t sc_dev;
	int	sc_flags;
	struct hci_unit *sc_unit;
	struct bt_stats sc_stats;
	struct sdmmc_function *sc_sf;
	int	sc_dying;
	void	*sc_ih;
	u_char	*sc_buf;
	int	sc_rxtry;
	struct mbufq sc_cmdq;
	struct mbufq sc_aclq;
	struct mbufq sc_scoq;
	// Detach waits on sc_xmit_cv for SBT_XMIT to clear; under sc_xmit_mtx.
	kmutex_t sc_xmit_mtx;
	kcondvar_t sc_xmit_cv;
};

int	sbt_match(device_t, cfdata_t, void *);
void	sbt_attach(device_t, device_t, void *);
int	sbt_detach(device_t, int);
int	sbt_intr(void *);
extern struct cfattach sbt_ca;
