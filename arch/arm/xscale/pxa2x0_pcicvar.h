#ifndef _ARM_XSCALE_PXA2X0_PCICVAR_H_
#define _ARM_XSCALE_PXA2X0_PCICVAR_H_

// The PXA2x0's PC Card sockets: the SoC's fixed card windows, the socket
// operations over a board's back end (card detect, ready, power and reset
// on board pins), and one event thread per socket.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "dev/pcmcia/pcmciachip.h"

struct lwp;
struct pxapcic_socket;

// The back end's registers.
enum : u_int {
	PXAPCIC_CARD_STATUS = 0,	// 1: a card is there
	PXAPCIC_CARD_READY = 1,		// non-zero: ready
	PXAPCIC_CARD_POWER = 2,		// 0 off, 1 3.3 V, 2 5 V
	PXAPCIC_CARD_RESET = 3,		// 1 asserted, 0 released
};

enum : int {
	PXAPCIC_CARD_INVALID = 0,
	PXAPCIC_CARD_VALID = 1,
	PXAPCIC_POWER_OFF = 0,
	PXAPCIC_POWER_3V = 1,
	PXAPCIC_POWER_5V = 2,
	PXAPCIC_FLAG_CARDP = 0x1,	// socket flag: card attached
	PXAPCIC_FLAG_REVERSE = 0x1,	// controller flag: sockets in reverse order
	PXAPCIC_NSLOT = 2,
};

// The memory controller's expansion-memory configuration register.
inline constexpr bus_addr_t PXAPCIC_MEMCTL_BASE = 0x48000000u;
inline constexpr bus_size_t PXAPCIC_MEMCTL_SIZE = 0x84;
inline constexpr bus_size_t PXAPCIC_MECR = 0x14;
inline constexpr uint32_t PXAPCIC_MECR_NOS = 0x1;	// two sockets
inline constexpr uint32_t PXAPCIC_MECR_CIT = 0x2;	// a card is present

struct pxapcic_tag {
	int	(*read)(struct pxapcic_socket *, int);
	void	(*write)(struct pxapcic_socket *, int, int);
	void	(*set_power)(struct pxapcic_socket *, int);
	void	(*clear_intr)(struct pxapcic_socket *);
	void	*(*intr_establish)(struct pxapcic_socket *, int, int (*)(void *), void *);
	void	(*intr_disestablish)(struct pxapcic_socket *, void *);
};

struct pxapcic_softc;

struct pxapcic_socket {
	struct pxapcic_softc *sc;
	int		 socket;
	device_t	 pcmcia;
	struct lwp	*event_thread;
	int		 flags;
	int		 power_capability;	// bit 0: 3.3 V, bit 1: 5 V
	int		 irqpin;
	void		*irq;			// the card-detect interrupt
	void		*pcictag_cookie;
	const struct pxapcic_tag *pcictag;
	int		 event;			// card-detect edges not yet looked at
	struct pcmcia_mem_windows windows;	// so that each is unmapped whole
};

struct pxapcic_softc {
	device_t	 sc_dev;
	struct pxapcic_socket sc_socket[PXAPCIC_NSLOT];
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_memctl_ioh;
	void		*sc_reserved;
	int		 sc_shutdown;
	int		 sc_nslots;
	int		 sc_irqpin[PXAPCIC_NSLOT];
	int		 sc_irqcfpin[PXAPCIC_NSLOT];
	u_int		 sc_flags;
};

void	pxapcic_attach_common(struct pxapcic_softc *,
	    void (*socket_setup)(struct pxapcic_socket *));
int	pxapcic_intr(void *);

extern struct pcmcia_chip_functions pxapcic_pcmcia_functions;

#endif
