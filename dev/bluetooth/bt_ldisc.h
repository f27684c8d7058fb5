// What the serial Bluetooth transports share: their line discipline
// registered with its pseudo-device's attachment, and the device made
// for each line that takes the discipline.
#ifndef _DEV_BLUETOOTH_BT_LDISC_H_
#define _DEV_BLUETOOTH_BT_LDISC_H_

#include "sys/device.h"

struct ttyldisc;

void	bt_ldisc_register(struct ttyldisc *, struct cfdriver *, struct cfattach *);
// The lowest unit number of the driver not in use.
int	bt_ldisc_unit(struct cfdriver *);
// Attaches that unit; null when it cannot.
device_t bt_ldisc_attach(struct cfdriver *, int);
// Detaches a device bt_ldisc_attach made and frees its entry.
void	bt_ldisc_detach(device_t);

#endif
