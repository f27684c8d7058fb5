/*
 * Gathers what the S3C2xx0 serial code shares between its attachments, its interrupt handlers and
 * the console. One softc per port carries the bus handle, shadows of the line registers, the
 * receive and transmit cursors and the flags. Rows of sscom_uart_info describe a port by unit,
 * three interrupt numbers and base address, and are passed by pointer to the attach and console
 * functions. Modem lines are reached through two function pointers in the softc, so they can
 * differ between ports that share the other fields.
 */
#ifndef _ARM_S3C2XX0_SSCOMVAR_H_
#define _ARM_S3C2XX0_SSCOMVAR_H_

// The Samsung S3C2xx0 UARTs as terminals and the console: the per-port
// record a SoC's attachment fills, and the console's entry points.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/callout.h"
#include "sys/termios.h"

// A forward declaration is enough, since the softc holds just a pointer to it.
struct tty;

// Hardware flags.
enum : int {
	// Each flag has a bit of its own, so they combine by OR: SSCOM_HW_DEV_OK with SSCOM_HW_CONSOLE
	// is 0x0c.
	SSCOM_HW_DEV_OK = 0x04,
	SSCOM_HW_CONSOLE = 0x08,
	SSCOM_HW_KGDB = 0x10,
	SSCOM_HW_TXINT = 0x20,
	SSCOM_HW_RXINT = 0x40,
};

// Receive-block state.
enum : uint8_t {
	// The TTY and IBUF conditions have separate bits, so one can be cleared while the other still
	// holds: 0x05 without 0x01 leaves 0x04.
	SSCOM_RX_TTY_BLOCKED = 0x01,
	SSCOM_RX_TTY_OVERFLOWED = 0x02,
	SSCOM_RX_IBUF_BLOCKED = 0x04,
	SSCOM_RX_IBUF_OVERFLOWED = 0x08,
};

// Modem-control shadow (DTR is software's only) and modem status.
inline constexpr uint8_t UMCON_DTR = 0x10;
inline constexpr uint8_t MSTS_CTS = 0x01;
inline constexpr uint8_t MSTS_DCD = 0x02;
inline constexpr uint8_t MSTS_DSR = 0x04;

struct sscom_softc {
	device_t	sc_dev;
	void		*sc_si;
	struct tty	*sc_tty;
	callout_t	sc_diag_callout;
	int		sc_unit;
	int		sc_frequency;
	bus_space_tag_t	sc_iot;
	bus_space_handle_t sc_ioh;
	u_int		sc_overflows, sc_floods, sc_errors;
	int		sc_hwflags, sc_swflags;
	u_int		sc_r_hiwat, sc_r_lowat;
	uint8_t		*sc_rbget, *sc_rbput;
	u_int		sc_rbavail;
	uint8_t		*sc_rbuf, *sc_ebuf;
	uint8_t		*sc_tba;
	u_int		sc_tbc, sc_heldtbc;
	uint8_t		sc_rx_flags;
	bool		sc_tx_busy, sc_tx_done, sc_tx_flushed, sc_tx_stopped, sc_st_check, sc_rx_ready;
	uint16_t	sc_ucon;
	uint16_t	sc_ubrdiv;
	uint8_t		sc_ulcon;
	bool		sc_heldchange;
	uint8_t		sc_umcon;		// modem-control shadow
	uint8_t		sc_msts;		// last modem status
	uint8_t		sc_msr_dcd, sc_mcr_dtr, sc_mcr_rts, sc_msr_cts, sc_msr_mask;
	uint8_t		sc_mcr_active;
	uint8_t		sc_msr_delta;
	int		sc_rx_irqno, sc_tx_irqno;	// sub-source slots
	void		(*sc_set_modem_control)(struct sscom_softc *);
	int		(*sc_read_modem_status)(struct sscom_softc *);
};

// A port of the SoC's table.
struct sscom_uart_info {
	int		unit;
	int		tx_int, rx_int, err_int;
	bus_addr_t	iobase;
};
// The bound of three is part of the type, so a definition that sees this header must have the same
// size.
extern const struct sscom_uart_info s3c2410_uart_config[3];
extern const struct sscom_uart_info s3c2440_uart_config[3];

// The values live with the definitions, so code that sees just this header can't use them as
// constant expressions.
extern const u_int sscom_rbuf_size, sscom_rbuf_hiwat, sscom_rbuf_lowat;

void	sscom_attach_subr(struct sscom_softc *sc);
int	sscomtxintr(void *arg);
int	sscomrxintr(void *arg);
int	sscomspeed(long speed, long frequency);
uint8_t	cflag2lcr(tcflag_t cflag);
int	sscom_cnattach(bus_space_tag_t iot, const struct sscom_uart_info *config, int rate,
	    int frequency, tcflag_t cflag);
int	s3c2410_sscom_cnattach(bus_space_tag_t iot, int unit, int rate, int frequency,
	    tcflag_t cflag);
int	s3c2800_sscom_cnattach(bus_space_tag_t iot, int unit, int rate, int frequency,
	    tcflag_t cflag);
int	s3c2440_sscom_cnattach(bus_space_tag_t iot, int unit, int rate, int frequency,
	    tcflag_t cflag);
void	sscom_cndetach(void);
int	sscom_is_console(bus_space_tag_t iot, int unit, bus_space_handle_t *ioh);
void	sscom_ssio_attach(struct sscom_softc *sc, const struct sscom_uart_info *info);
// Both attachments' detach and activation.
int	sscom_detach(device_t self, int flags);
int	sscom_activate(device_t self, devact_t act);
// The UARTs' sub-source masks in the controller.
void	sscom_mask_rx(struct sscom_softc *sc);
void	sscom_unmask_rx(struct sscom_softc *sc);
void	sscom_mask_tx(struct sscom_softc *sc);
void	sscom_unmask_tx(struct sscom_softc *sc);

extern const struct cdevsw sscom_cdevsw;
extern int comcnspeed;
extern tcflag_t comcnmode;

#endif
