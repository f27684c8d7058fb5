#ifndef _ARM_IXP12X0_IXPCOMVAR_H_
#define _ARM_IXP12X0_IXPCOMVAR_H_

// The IXP12x0's UART as a terminal and the console: the softc its
// attachment fills and the routines the attachment and tests call.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/termios.h"

struct tty;

// Hardware flags.
enum : int {
	IXPCOM_HW_DEV_OK = 0x20,
	IXPCOM_HW_CONSOLE = 0x40,
};

// Software flags (TIOCGFLAGS).
enum : int {
	IXPCOM_SW_SOFTCAR = 0x01,
	IXPCOM_SW_CLOCAL = 0x02,
	IXPCOM_SW_CRTSCTS = 0x04,
	IXPCOM_SW_MDMBUF = 0x08,
};

struct ixpcom_softc {
	device_t	sc_dev;
	bus_space_tag_t	sc_iot;
	bus_space_handle_t sc_ioh;
	bus_addr_t	sc_baseaddr;
	struct tty	*sc_tty;
	void		*sc_si;
	// The receive ring: {byte, error bits} pairs.
	uint8_t		*sc_rbuf, *sc_ebuf;
	uint8_t		*sc_rbget, *sc_rbput;
	u_int		sc_rbavail;
	// The transmit window and the one saved while a control-register
	// change waits for the next transmit interrupt.
	uint8_t		*sc_tba;
	u_int		sc_tbc, sc_heldtbc;
	// A control-register change waiting for the transmit interrupt (its
	// interrupt enables are the driver's at that time).
	bool		sc_heldchange;
	uint32_t	sc_heldcr;
	bool		sc_tx_busy, sc_tx_done, sc_tx_stopped, sc_rx_ready;
	bool		sc_tx_flushed;		// the queue's head is no longer the run
	uint8_t		sc_rx_flags;
	uint32_t	sc_ie;			// the interrupt enables the driver wants
	int		sc_hwflags, sc_swflags;
	int		(*enable)(struct ixpcom_softc *);
	void		(*disable)(struct ixpcom_softc *);
	bool		enabled;
};

enum : u_int { IXPCOM_RING_SIZE = 2048 };

void	ixpcom_attach_subr(struct ixpcom_softc *sc);
int	ixpcomintr(void *arg);
uint32_t cflag2cr(tcflag_t cflag);
// The control register's divisor field for a speed; 0 (a hang-up) has
// none.
uint32_t ixpcom_speed_bits(int speed);
int	ixpcomcnprobe(void);
extern const struct cdevsw ixpcom_cdevsw;

#endif
