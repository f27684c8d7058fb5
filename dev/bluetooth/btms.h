// The Bluetooth mouse's record, for its tests.
#ifndef _DEV_BLUETOOTH_BTMS_H_
#define _DEV_BLUETOOTH_BTMS_H_

#include "sys/types.h"
#include "dev/usb/hid.h"
#include "dev/bluetooth/bthidev.h"

constexpr int BTMS_MAX_BUTTONS = 31;
enum : uint16_t { BTMS_REVZ = 0x1, BTMS_HASZ = 0x2, BTMS_HASW = 0x4 };

struct btms_softc {
	struct bthidev sc_hidev;
	device_t sc_wsmouse;
	int sc_enabled;
	uint16_t sc_flags;
	struct hid_field_location sc_loc_x, sc_loc_y, sc_loc_z, sc_loc_w;
	struct hid_field_location sc_loc_button[BTMS_MAX_BUTTONS];
	int sc_num_buttons;
	uint32_t sc_buttons;
};

struct lwp;
int	btms_wsmouse_enable(void *);
void	btms_wsmouse_disable(void *);
int	btms_wsmouse_ioctl(void *, u_long, void *, int, struct lwp *);
extern struct cfattach btms_ca;

#endif
