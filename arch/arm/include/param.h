#ifndef _ARM_PARAM_H_
#define _ARM_PARAM_H_

// Machine parameters of the ARM port.

#include "sys/param.h"

// The u-area: the PCB at its start, the kernel stack growing down from its
// top with the user trap frame there. The board's ARM code lives in two
// pages; host frames are several times larger than ARM ones, so a hosted
// kernel stack gets eight.
#define UPAGES		8
#define USPACE		(UPAGES * PAGE_SIZE)

#define VM_MAXUSER_ADDRESS	0xC0000000UL

#endif
