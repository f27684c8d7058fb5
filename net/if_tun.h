#ifndef _NET_IF_TUN_H_
#define _NET_IF_TUN_H_

// The tun interface's device requests, seen by user programs.

#include "sys/types.h"

enum : u_long {
	TUN_SET_DEBUG = 0x8004745a,
	TUN_GET_DEBUG = 0x40047459,
	TUN_SET_IFMODE = 0x80047458,
	TUN_SET_LINKMODE = 0x80047457,
	TUN_SET_IFHEAD = 0x80047442,
	TUN_GET_IFHEAD = 0x40047441,
};

enum : int { TUNMTU = 1500, TUNMTU_MIN = 576, IFT_TUNNEL = 0x83 };

void	tunattach(int);

#endif
