// The Bluetooth HID device and what its children (keyboard, mouse) see of
// it: the report record each child's private record begins with, and the
// attach arguments it is offered on "bthidbus".
#ifndef _DEV_BLUETOOTH_BTHIDEV_H_
#define _DEV_BLUETOOTH_BTHIDEV_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/device.h"

enum : int { BTHIDBUSCF_REPORTID = 0, BTHIDBUSCF_NLOCS = 1 };
constexpr int BTHIDBUSCF_REPORTID_DEFAULT = -1;

// The largest output report: header and report fit one packet-header
// buffer.
constexpr int BTHIDEV_MAX_OUTPUT = 198;

struct bthidev {
	device_t sc_dev;
	device_t sc_parent;
	int sc_id;
	void (*sc_input)(struct bthidev *, uint8_t *, int);
	void (*sc_feature)(struct bthidev *, uint8_t *, int);
	LIST_ENTRY(bthidev) sc_next;
};

struct bthidev_attach_args {
	int ba_vendor;
	int ba_product;
	const void *ba_desc;
	int ba_dlen;
	int ba_id;
	void (*ba_input)(struct bthidev *, uint8_t *, int);
	void (*ba_feature)(struct bthidev *, uint8_t *, int);
	int (*ba_output)(struct bthidev *, uint8_t *, int);
};

#endif
