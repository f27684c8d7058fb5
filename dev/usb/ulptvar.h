#ifndef _DEV_USB_ULPTVAR_H_
#define _DEV_USB_ULPTVAR_H_

// The USB printer's state.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/callout.h"

struct usb_device;
struct usb_interface;
struct usb_pipe;
struct usb_xfer;
struct cdevsw;

struct ulpt_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	int sc_ifaceno;
	int sc_out;
	struct usb_pipe *sc_out_pipe;
	struct usb_xfer *sc_out_xfer;
	uint8_t *sc_out_buf;
	int sc_in;		// -1: none, or not used
	struct usb_pipe *sc_in_pipe;
	struct usb_xfer *sc_in_xfer;
	uint8_t *sc_in_buf;
	callout_t sc_read_callout;	// drains the back channel
	uint8_t sc_has_callout;
	uint8_t sc_callout_init;
	int sc_state;		// 0 closed, 4 opening, 1 open
	uint32_t sc_flags;	// minor bits 5-7 of the open
	uint8_t sc_laststatus;	// problem bits of the last report
	int sc_refcnt;
	char sc_dying;
};

extern struct cfattach ulpt_ca;
extern const struct cdevsw ulpt_cdevsw;
extern int ulptusein;

#endif
