#ifndef _ARM_SA11X0_SA11X0_PCICVAR_H_
#define _ARM_SA11X0_SA11X0_PCICVAR_H_

// The PC Card socket layer of the SA-11x0 and PXA2x0: their built-in
// card windows, the socket operations over a board's small back end, and
// one event thread per socket.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "dev/pcmcia/pcmciachip.h"

struct lwp;

// The back end's registers.
enum : int {
	SAPCIC_STATUS_CARD = 0,
	SAPCIC_STATUS_VS1 = 1,
	SAPCIC_STATUS_VS2 = 2,
	SAPCIC_STATUS_READY = 3,
	SAPCIC_CONTROL_RESET = 8,
	SAPCIC_CONTROL_LINEENABLE = 9,
	SAPCIC_CONTROL_WAITENABLE = 10,
	SAPCIC_CONTROL_POWERSELECT = 11,
	SAPCIC_CARD_INVALID = 0,
	SAPCIC_CARD_VALID = 1,
	SAPCIC_POWER_OFF = 0,
	SAPCIC_POWER_3V = 1,
	SAPCIC_POWER_5V = 2,
	// The card windows of socket s.
	SAPCIC_IO_BASE = 0x20000000,
	SAPCIC_ATTR_BASE = 0x28000000,
	SAPCIC_COMMON_BASE = 0x2C000000,
	SAPCIC_SOCKET_STRIDE = 0x10000000,
	SAPCIC_SPACE_SIZE = 0x04000000,	// each of the three spaces
	SAPCIC_PAGE = 4096,
};

struct sapcic_softc;

struct sapcic_tag {
	int	(*read)(struct sapcic_socket *, int);
	void	(*write)(struct sapcic_socket *, int, int);
	void	(*set_power)(struct sapcic_socket *, int);
	void	(*clear_intr)(int);
	void	*(*intr_establish)(struct sapcic_socket *, int, int (*)(void *), void *);
	void	(*intr_disestablish)(struct sapcic_socket *, void *);
};

struct sapcic_socket {
	struct sapcic_softc *sc;
	int		 socket;
	device_t	 pcmcia;
	const struct sapcic_tag *pcictag;
	struct lwp	*event_thread;
	int		 event;
	int		 laststatus;
	int		 shutdown;
	int		 power_capability;	// bit 1: level 2 available
	void		*pcictag_cookie;
	// The pages each card-memory window was mapped with, so that its
	// unmap gives all of them back (an unknown window: one page).
	struct pcmcia_mem_windows windows;
};

struct sapcic_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	int		 sc_lock;		// event processing busy (all sockets)
};

extern struct pcmcia_chip_functions sa11x0_pcmcia_functions;

void	sapcic_kthread_create(void *);
int	sapcic_intr(void *);
void	sapcic_delay(int, const char *);

#endif
