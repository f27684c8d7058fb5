#ifndef _DEV_IC_PLCOMVAR_H_
#define _DEV_IC_PLCOMVAR_H_

// The PrimeCell UART driver: a port's description, a unit's state and the
// entry points its board attachments and the console use.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/callout.h"
#include "sys/mutex.h"
#include "sys/conf.h"
#include "sys/termios.h"
#include "sys/timepps.h"
#include "dev/ic/plcomreg.h"


struct plcom_instance {
	int		 pi_type;	// PLCOM_TYPE_*
	int		 pi_flags;	// PLC_FLAG_*
	bus_addr_t	 pi_periphbase;
	bus_space_tag_t	 pi_iot;
	bus_space_handle_t pi_ioh;
	bus_addr_t	 pi_iobase;	// identifies the console
	bus_size_t	 pi_size;
};

// Hardware flags.
enum : int {
	PLCOM_HW_FIFO = 0x02,
	PLCOM_HW_DEV_OK = 0x20,
	PLCOM_HW_CONSOLE = 0x40,
	PLCOM_HW_KGDB = 0x80,
	PLCOM_HW_TXFIFO_DISABLE = 0x100,
};
// Receive flow flags.
enum : uint8_t {
	PLCOM_RX_TTY_BLOCKED = 0x01,
	PLCOM_RX_TTY_OVERFLOWED = 0x02,
	PLCOM_RX_IBUF_BLOCKED = 0x04,
	PLCOM_RX_IBUF_OVERFLOWED = 0x08,
};

inline constexpr u_int plcom_rbuf_size = 2048;
extern u_int plcom_rbuf_hiwat, plcom_rbuf_lowat;

struct tty;

struct plcom_softc {
	device_t	 sc_dev;
	struct tty	*sc_tty;
	void		*sc_si;
	callout_t	 sc_diag_callout;
	int		 sc_frequency;
	struct plcom_instance sc_pi;
	u_int		 sc_overflows, sc_floods, sc_errors;
	int		 sc_hwflags, sc_swflags;
	u_int		 sc_fifolen;
	u_int		 sc_r_hiwat, sc_r_lowat;
	uint8_t		*sc_rbget, *sc_rbput;
	u_int		 sc_rbavail;
	uint8_t		*sc_rbuf, *sc_ebuf;
	const uint8_t	*sc_tba;
	u_int		 sc_tbc, sc_heldtbc;
	uint8_t		 sc_rx_flags;
	bool		 sc_tx_busy, sc_tx_done, sc_tx_stopped, sc_st_check, sc_rx_ready;
	bool		 sc_heldchange;
	uint32_t	 sc_cr, sc_ratediv, sc_imsc;
	uint8_t		 sc_msr, sc_msr_delta, sc_msr_mask;
	uint8_t		 sc_mcr, sc_mcr_active, sc_lcr;
	uint8_t		 sc_mcr_dtr, sc_mcr_rts, sc_msr_cts, sc_msr_dcd;
	bool		 sc_fifo;
	void		(*sc_set_mcr)(void *, int, u_int);
	void		*sc_set_mcr_arg;
	int		(*enable)(struct plcom_softc *);
	void		(*disable)(struct plcom_softc *);
	bool		 enabled;
	kmutex_t	 sc_lock;
	bool		 sc_tx_flushed;
	struct pps_state sc_pps_state;	// carrier edges, under timecounter_lock
};

void	plcom_attach_subr(struct plcom_softc *sc);
int	plcomintr(void *arg);
int	plcomcnattach(struct plcom_instance *pi, int rate, int frequency, tcflag_t cflag,
	    int unit);
void	plcomcndetach(void);
// 1 when (iot, iobase) is the console's port and no unit has attached it
// yet (*ioh, when asked, the console's handle); else 0.
int	plcom_is_console(bus_space_tag_t iot, bus_addr_t iobase, bus_space_handle_t *ioh);
// The divisor a speed gives a PL011 clocked at frequency, as the
// integer and 6-bit fractional parts in one word; -1 when none fits.
int	pl011comspeed(long speed, long frequency);
struct plcom_softc *plcom_lookup(int unit);

extern const struct cdevsw plcom_cdevsw;
extern int plcomcnspeed;
extern tcflag_t plcomcnmode;
// The console port once attached: its receive interrupt is off while the
// console is polled (plcomcnpollc).
extern struct plcom_softc *plcom_console_softc;

#endif
