#ifndef _DEV_IR_CIRIO_H_
#define _DEV_IR_CIRIO_H_

// What programs pass to /dev/cir: one parameter word and its requests.

#include "sys/types.h"

struct cir_params {
	uint32_t raw;	// the USB receiver: 1 raw packets, 0 decoded codes
};
static_assert(sizeof(struct cir_params) == 4, "consumer IR parameter record is one word");

constexpr u_long CIR_GET_PARAMS = 0x400449c9;
constexpr u_long CIR_SET_PARAMS = 0x800449ca;

#endif
