// The Bluetooth keyboard's record, for its tests.
#ifndef _DEV_BLUETOOTH_BTKBD_H_
#define _DEV_BLUETOOTH_BTKBD_H_

#include "sys/types.h"
#include "dev/usb/hid.h"
#include "dev/bluetooth/bthidev.h"

// Holds what the keyboard keeps between reports: where the descriptor put each field, the last and
// the current key state, and the links to its parent and its wskbd child.
constexpr int BTKBD_MAXMOD = 8, BTKBD_NKEYCODE = 6;

struct btkbd_data {
	uint32_t modifiers;
	uint8_t keycode[BTKBD_NKEYCODE];
};

struct btkbd_softc {
	// Must stay first, because btkbd_input casts the struct bthidev pointer it is handed to this
	// record.
	struct bthidev sc_hidev;
	device_t sc_wskbd;
	int sc_enabled;
	int (*sc_output)(struct bthidev *, uint8_t *, int);
	struct btkbd_data sc_odata, sc_ndata;
	int sc_nmod;
	struct hid_field_location sc_modloc[BTKBD_MAXMOD];
	struct {
		uint32_t mask;
		uint8_t key;
	} sc_mods[BTKBD_MAXMOD];
	int sc_nkeycode;
	struct hid_field_location sc_keycodeloc;
	struct hid_field_location sc_numloc, sc_capsloc, sc_scroloc;
	int sc_leds;
};

struct lwp;
int	btkbd_enable(void *, int);
void	btkbd_set_leds(void *, int);
int	btkbd_ioctl(void *, u_long, void *, int, struct lwp *);
extern struct cfattach btkbd_ca;

#endif
