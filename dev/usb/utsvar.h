#ifndef _DEV_USB_UTSVAR_H_
#define _DEV_USB_UTSVAR_H_

// The touch screens' records: the HID one and the eGalax panel.

#include "sys/types.h"
#include "dev/usb/hid.h"
#include "dev/usb/uhidev.h"
#include "dev/tpcalib/tpcalibvar.h"

enum : uint32_t { UTS_ABS = 0x1 };

struct uts_softc {
	struct uhidev_child sc_hdev;
	struct hid_field_location sc_loc_x, sc_loc_y, sc_loc_z, sc_loc_btn;
	int	sc_enabled;
	uint32_t flags;
	uint32_t sc_buttons;	// the last state
	device_t sc_wsmousedev;
	struct tpcalib_softc sc_tpcalib;
	struct wsmouse_calibcoords sc_calibcoords;
	uint8_t	sc_dying;
};

struct uep_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	int	sc_iface_number;
	int	sc_intr_number;	// the interrupt-in endpoint; -1: none
	struct usb_pipe *sc_intr_pipe;
	uint8_t	*sc_ibuf;
	int	sc_isize;
	device_t sc_wsmousedev;
	struct tpcalib_softc sc_tpcalib;
	int	sc_enabled;
	uint8_t	sc_dying;
};

extern struct cfattach uts_ca, uep_ca;
// What the next eGalax panel to attach starts from.
extern struct wsmouse_calibcoords uep_default_calib;

#endif
