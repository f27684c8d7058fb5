// The SCO audio device's request and what its tests look at.
#ifndef _DEV_BLUETOOTH_BTSCO_H_
#define _DEV_BLUETOOTH_BTSCO_H_

#include "sys/types.h"
#include "sys/ttycom.h"
#include "netbt/bluetooth.h"

// The device information request: the two addresses and the control
// connection's RFCOMM channel, then two fixed words, 0 and 1.
struct btsco_info {
	bdaddr_t laddr;
	bdaddr_t raddr;
	uint8_t channel;
	uint8_t pad[3];
	int32_t word0;
	int32_t word1;
};
static_assert(sizeof(struct btsco_info) == 24);
inline constexpr u_long BTSCO_GETINFO = _IOR('b', 16, sizeof(struct btsco_info));
static_assert(BTSCO_GETINFO == 0x40186210);

extern struct cfattach btsco_ca;

#endif
