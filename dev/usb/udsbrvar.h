#ifndef _DEV_USB_UDSBRVAR_H_
#define _DEV_USB_UDSBRVAR_H_

// The USB FM tuner's state.

#include "sys/types.h"
#include "sys/device.h"

struct usb_device;
struct radio_hw_if;

struct udsbr_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	int sc_mute;
	int sc_vol;		// sound on when the requested volume is not 0
	uint32_t sc_freq;	// kHz
	device_t sc_child;
	char sc_dying;
};

extern struct cfattach udsbr_ca;
extern const struct radio_hw_if *const udsbr_methods;

#endif
