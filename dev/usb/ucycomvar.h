#ifndef _DEV_USB_UCYCOMVAR_H_
#define _DEV_USB_UCYCOMVAR_H_

// The Cypress HID serial adapter's record and its line and modem bits.

#include "sys/types.h"
#include "sys/conf.h"
#include "dev/usb/uhidev.h"

struct tty;

// The line configuration byte.
enum : uint8_t { UCYCOM_STOPB = 0x08, UCYCOM_PAREN = 0x10, UCYCOM_PARODD = 0x20 };
// Modem control, sent; modem status, received.
enum : uint8_t { UCYCOM_RTS = 0x10, UCYCOM_DTR = 0x20 };
enum : uint8_t { UCYCOM_CTS = 0x10, UCYCOM_DSR = 0x20, UCYCOM_DCD = 0x40, UCYCOM_RI = 0x80 };
// The line-settings report is built in a buffer of this size.
constexpr int UCYCOM_MAX_FEATURE = 64;

struct ucycom_softc {
	struct uhidev_child sc_hdev;
	struct tty *sc_tty;
	int	sc_flen, sc_ilen, sc_olen;
	uint8_t	*sc_obuf;
	int	sc_wlen;	// characters in the write in flight
	uint32_t sc_baud;
	uint8_t	sc_cfg;
	uint8_t	sc_mcr;
	uint8_t	sc_msr;
	int	sc_swflags;
	int	sc_refcnt;	// threads in the entry points
	uint8_t	sc_dying;
};

extern struct cfattach ucycom_ca;
extern const struct cdevsw ucycom_cdevsw;

#endif
