/*
 * Keeps the field locations found at attach beside the state that changes while the mouse is in
 * use.
 */
#ifndef _DEV_USB_UMSVAR_H_
#define _DEV_USB_UMSVAR_H_

// The USB mouse's record.

#include "sys/types.h"
#include "dev/usb/hid.h"
#include "dev/usb/uhidev.h"

constexpr int UMS_MAX_BUTTONS = 31;

enum : uint32_t {
	UMS_Z = 0x001, UMS_REVZ = 0x004, UMS_W = 0x008, UMS_ABS = 0x010,
	UMS_TIP_SWITCH = 0x020, UMS_SEC_TIP_SWITCH = 0x040, UMS_BARREL_SWITCH = 0x080,
	UMS_ERASER = 0x100,
};

struct ums_softc {
	// Must stay the first member: ums_intr casts the uhidev_child pointer straight to ums_softc.
	struct uhidev_child sc_hdev;
	struct hid_field_location sc_loc_x, sc_loc_y, sc_loc_z, sc_loc_w;
	struct hid_field_location sc_loc_btn[UMS_MAX_BUTTONS];
	int	sc_enabled;
	uint32_t flags;
	int	nbuttons;
	uint32_t sc_buttons;	// the last state
	device_t sc_wsmousedev;
	uint8_t	sc_dying;
};

extern struct cfattach ums_ca;

#endif
