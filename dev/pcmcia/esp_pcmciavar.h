// The ESP406 PC Card front end's state: the core's first, then the
// pseudo-DMA engine and the card's window.
#pragma once

#include "sys/bus.h"
#include "dev/ic/ncr53c9xvar.h"

struct pcmcia_function;

struct esp_pcmcia_softc {
	struct ncr53c9x_softc sc_ncr53c9x;
	int	sc_active;
	int	sc_tc;			// 0 or the terminal-count status bit
	int	sc_datain;
	size_t	sc_dmasize;
	uint8_t	**sc_dmaaddr;
	size_t	*sc_pdmalen;
	struct pcmcia_function *sc_pf;
	void	*sc_ih;
	bus_space_tag_t sc_iot;
	bus_space_handle_t sc_ioh;
	int	sc_state;
};

extern const struct ncr53c9x_glue esp_pcmcia_glue;
void	esp_pcmcia_init(struct esp_pcmcia_softc *);
