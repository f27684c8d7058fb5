// The multi-touch mouse's record, for its tests.
#ifndef _DEV_BLUETOOTH_BTMAGIC_H_
#define _DEV_BLUETOOTH_BTMAGIC_H_

#include "sys/types.h"
#include "sys/device.h"
#include "sys/callout.h"
#include "sys/socketvar.h"
#include "netbt/bluetooth.h"

enum : uint16_t {
	BTMAGIC_CLOSED = 0,
	BTMAGIC_WAIT_CTL = 1,
	BTMAGIC_WAIT_INT = 2,
	BTMAGIC_OPEN = 3,
};

enum : uint16_t {
	BTMAGIC_CONNECTING = 0x1,
	BTMAGIC_ENABLED = 0x2,
};

struct l2cap_channel;
struct sysctllog;

struct btmagic_softc {
	bdaddr_t sc_laddr;
	bdaddr_t sc_raddr;
	struct sockopt sc_mode;
	device_t sc_dev;
	uint16_t sc_state;
	uint16_t sc_flags;
	callout_t sc_timeout;
	struct l2cap_channel *sc_ctl;
	struct l2cap_channel *sc_ctl_l;
	struct l2cap_channel *sc_int;
	struct l2cap_channel *sc_int_l;
	device_t sc_wsmouse;
	int sc_enabled;
	int sc_resolution;
	int sc_firm;
	int sc_dist;
	int sc_scale;
	struct sysctllog *sc_log;
	int sc_rx, sc_ry, sc_rz, sc_rw;
	int sc_smask;
	int sc_ay[16];
	int sc_ax[16];
	uint32_t sc_mb;
	int sc_lm;		// the link mode sc_mode carries
	bool sc_inited;
};

extern struct cfattach btmagic_ca;

#endif
