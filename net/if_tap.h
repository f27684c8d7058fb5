#ifndef _NET_IF_TAP_H_
#define _NET_IF_TAP_H_

// The tap interface's device requests, seen by user programs.

#include "sys/types.h"

enum : u_long {
	TAPCTL_GETIFNAME = 0x40906500,	// an ifreq: the interface name in its first 16 bytes
	TAPCTL_GETIFNAME32 = 0x40206500,
};

// The cloning minor: each open makes a fresh interface that dies with the file.
enum : uint32_t { TAP_CLONER = 0xfffff };

void	tapattach(int);

#endif
