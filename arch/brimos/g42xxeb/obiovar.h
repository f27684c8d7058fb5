#ifndef _BRIMOS_G42XXEB_OBIOVAR_H_
#define _BRIMOS_G42XXEB_OBIOVAR_H_

// The G4250's on-board bus: the board FPGA's interrupt controller (ten
// sources on GPIO pin 0, acknowledged in the hard handler and served from
// a soft interrupt) and what it hands the board's devices.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"

enum : int {
	OBIOCF_ADDR = 0,
	OBIOCF_INTR = 1,
	G42XXEB_N_INTS = 10,
	// The board interrupt's level, and the pin it comes in on.
	G42XXEB_INTR_LEVEL = 6,
	G42XXEB_INTR_PIN = 0,
};

struct obio_handler {
	int	(*func)(void *);
	void	*arg;
	int	 level;
};

struct obio_softc {
	struct device	*sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_dma_tag_t	 sc_dmat;	// the SoC's, for the board's devices
	bus_space_handle_t sc_obioreg_ioh;
	bus_space_handle_t sc_memctl_ioh;
	void		*sc_ih;		// the GPIO pin's interrupt
	void		*sc_si;		// the soft interrupt
	uint16_t	 sc_intr_mask;	// masked by drivers or never established
	uint16_t	 sc_intr_pending;	// taken, not yet served
	int		 sc_ipl;
	struct obio_handler sc_handler[G42XXEB_N_INTS];
};

struct obio_attach_args {
	struct obio_softc *oba_sc;
	bus_space_tag_t	 oba_iot;
	bus_addr_t	 oba_addr;
	int		 oba_intr;	// -1: none
};

int	obio_print(void *aux, const char *name);
int	obio_intr(void *arg);
void	obio_softint(void *arg);
int	obio_spurious(void *arg);
void	*obio_intr_establish(struct obio_softc *sc, int irq, int ipl, int type,
	    int (*func)(void *), void *arg);
void	obio_intr_disestablish(struct obio_softc *sc, int irq, int (*func)(void *));
void	obio_intr_mask(struct obio_softc *sc, struct obio_handler *ih);
void	obio_intr_unmask(struct obio_softc *sc, struct obio_handler *ih);
void	obio_peripheral_reset(struct obio_softc *sc, int no, int onoff);

#endif
