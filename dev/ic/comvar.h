#ifndef _DEV_IC_COMVAR_H_
#define _DEV_IC_COMVAR_H_

// The 16550-family UART driver: its register description, port state and
// the entry points its front-ends and the console use.

#include "sys/types.h"
#include "sys/timepps.h"
#include "sys/bus.h"
#include "dev/ic/comreg.h"
#include "sys/callout.h"
#include "sys/device.h"

// Terminal control flags the console set-up takes (termios c_cflag).
typedef unsigned int tcflag_t;
#ifndef CSIZE
#define CSIZE	0x00000300
#define CS5	0x00000000
#define CS6	0x00000100
#define CS7	0x00000200
#define CS8	0x00000300
#define CSTOPB	0x00000400
#define CREAD	0x00000800
#define PARENB	0x00001000
#define PARODD	0x00002000
#define HUPCL	0x00004000
#define CLOCAL	0x00008000
#endif

// Chip types.
enum : int {
	COM_TYPE_NORMAL = 0,
	COM_TYPE_HAYESP = 1,	// identification skipped, FIFO control 0x89
	COM_TYPE_PXA2x0 = 2,	// IER carries the unit enable
	COM_TYPE_AU1x00 = 3,	// one 16-bit divisor register
	COM_TYPE_OMAP = 4,
	COM_TYPE_16650 = 5,	// no enhanced-register access
};

// Hardware flags.
enum : int {
	COM_HW_NOIEN = 0x01,
	COM_HW_FIFO = 0x02,
	COM_HW_FLOW = 0x08,
	COM_HW_DEV_OK = 0x20,
	COM_HW_CONSOLE = 0x40,
	COM_HW_KGDB = 0x80,
	COM_HW_TXFIFO_DISABLE = 0x100,
	COM_HW_NO_TXPRELOAD = 0x200,
};

// Software flags (the flag ioctl).
enum : int {
	TIOCFLAG_SOFTCAR = 0x01,
	TIOCFLAG_CLOCAL = 0x02,
	TIOCFLAG_CRTSCTS = 0x04,
	TIOCFLAG_MDMBUF = 0x08,
};

// Where a port's registers are: the tag, the handle, the bus address and
// the offset of each register of the map.
struct com_regs {
	bus_space_tag_t	 cr_iot;
	bus_space_handle_t cr_ioh;
	bus_addr_t	 cr_iobase;
	bus_size_t	 cr_nports;
	bus_size_t	 cr_map[COM_REG_NMAP];
};

inline uint8_t
CSR_READ_1(const struct com_regs *r, int reg)
{
	return bus_space_read_1(r->cr_iot, r->cr_ioh, r->cr_map[reg]);
}

inline void
CSR_WRITE_1(const struct com_regs *r, int reg, uint8_t v)
{
	bus_space_write_1(r->cr_iot, r->cr_ioh, r->cr_map[reg], v);
}

inline void
COM_BARRIER(const struct com_regs *r, int flags)
{
	bus_space_barrier(r->cr_iot, r->cr_ioh, 0, r->cr_nports, flags);
}

// Fills a description with the standard map scaled by a register stride.
inline void
com_init_regs_stride(struct com_regs *r, bus_space_tag_t iot, bus_space_handle_t ioh,
    bus_addr_t iobase, bus_size_t stride)
{
	r->cr_iot = iot;
	r->cr_ioh = ioh;
	r->cr_iobase = iobase;
	r->cr_nports = COM_NPORTS * stride;
	for (int i = 0; i < COM_REG_NMAP; i++)
		r->cr_map[i] = com_std_map[i] * stride;
}

// Receive ring: character and line status per slot.
inline constexpr u_int com_rbuf_size = 2048;
inline constexpr u_int com_rbuf_hiwat = 512;
inline constexpr u_int com_rbuf_lowat = 1536;

// Receive flow states.
enum : int {
	RX_TTY_BLOCKED = 0x1,
	RX_TTY_OVERFLOWED = 0x2,
	RX_IBUF_BLOCKED = 0x4,
	RX_IBUF_OVERFLOWED = 0x8,
	RX_ANY_BLOCK = 0x5,
};

struct tty;

// One port. The terminal side (tty, soft interrupt, callout, lock) is
// filled in by com_attach_subr once the terminal layer exists.
struct com_softc {
	const char	*sc_xname;
	struct tty	*sc_tty;
	struct com_regs	 sc_regs;
	int		 sc_frequency;
	int		 sc_type;
	int		 sc_hwflags, sc_swflags;
	u_int		 sc_fifolen;
	bool		 sc_enabled;
	dev_t		 sc_dev;		// the port's device number
	int		 sc_unit;

	uint8_t		*sc_rbuf, *sc_ebuf;	// the ring, com_rbuf_size slots
	uint8_t		*sc_rbget, *sc_rbput;
	u_int		 sc_rbavail;
	u_int		 sc_r_hiwat, sc_r_lowat;
	int		 sc_rx_flags;
	bool		 sc_rx_ready, sc_st_check, sc_tx_busy, sc_tx_done, sc_tx_stopped;
	bool		 sc_heldchange;
	const uint8_t	*sc_tba;		// transmit run
	int		 sc_tbc, sc_heldtbc;

	uint8_t		 sc_ier, sc_lcr, sc_mcr, sc_mcr_active;
	uint8_t		 sc_dlbl, sc_dlbh, sc_fifo, sc_efr;
	uint8_t		 sc_mcr_dtr, sc_mcr_rts;
	uint8_t		 sc_msr_dcd, sc_msr_cts, sc_msr_mask, sc_msr, sc_msr_delta;
	struct pps_state sc_pps_state;	// carrier-edge capture, under timecounter_lock
	u_int		 sc_overflows, sc_floods, sc_errors;

	// The terminal side.
	void		*sc_si;			// comsoft
	callout_t	 sc_diag_callout;
	bool		 sc_tx_flushed;		// output flushed during a run
	int		 sc_ispeed, sc_ospeed;	// the loaded rates, 0 none yet
	tcflag_t	 sc_cflag;
	uint8_t		 sc_mcr_rts_flow;	// the RTS bit flow control drives

	// A port that is powered only while open (a card): called on the
	// first open and after the last close.
	int	(*enable)(struct com_softc *);
	void	(*disable)(struct com_softc *);
	void		*sc_port_dev;		// the port's device, for the hooks
};

int	comintr(void *);
void	com_attach_subr(struct com_softc *);
// Register loading and the RTS side of receive flow control (port at
// splserial).
void	com_loadchannelregs(struct com_softc *);
void	com_hwiflow(struct com_softc *);
// The terminal side of an attached port: tty, ring, soft interrupt.
void	com_tty_attach(struct com_softc *);
struct com_softc *com_lookup(int unit);
// The port is gone (its card removed): opens fail, an open line hangs up.
int	com_detach(struct com_softc *, int);
// Power hooks of a front end whose device's private record starts with
// the UART's.
bool	com_suspend(device_t, const pmf_qual_t *);
bool	com_resume(device_t, const pmf_qual_t *);
bool	com_cleanup(device_t, int);
void	comsoft(void *);
int	comopen(dev_t, int, int, struct lwp *);
int	comclose(dev_t, int, int, struct lwp *);
int	comread(dev_t, struct uio *, int);
int	comwrite(dev_t, struct uio *, int);
int	comioctl(dev_t, u_long, void *, int, struct lwp *);
int	compoll(dev_t, int, struct lwp *);
void	comstop(struct tty *, int);
struct tty *comtty(dev_t);
int	comhwiflow(struct tty *, int);
int	comparam(struct tty *, struct termios *);
void	comstart(struct tty *);
extern const struct cdevsw com_cdevsw;

// The console's description and line parameters.
struct comcons_info {
	struct com_regs	regs;
	int		rate;
	int		frequency;
	int		type;
	tcflag_t	cflag;
};

extern struct comcons_info comcons_info;
extern int comconsattached;

int	comcnattach(bus_space_tag_t, bus_addr_t, int, int, int, tcflag_t);
int	comcnattach1(struct com_regs *, int, int, int, tcflag_t);
int	cominit(struct com_regs *, int, int, int, tcflag_t);
int	comcngetc(dev_t);
int	com_common_getc(dev_t, struct com_regs *);
void	comcnputc(dev_t, int);
void	com_polled_putc(struct com_regs *, int);
void	comcnpollc(dev_t, int);
int	com_is_console(bus_space_tag_t, bus_addr_t, bus_space_handle_t *);
int	com_probe_subr(struct com_regs *);
int	comprobe1(bus_space_tag_t, bus_space_handle_t);
int	comspeed(long, long, int);
uint8_t	cflag2lcr(tcflag_t);
// The console's magic-sequence state, shared with the receive interrupt.
struct cnm_state *com_console_magic(void);
// The console port once attached: its receive interrupt is off while the
// console is polled (comcnpollc).
extern struct com_softc *com_console_softc;
// The console's device record.
struct consdev *com_console_dev(void);

#endif
