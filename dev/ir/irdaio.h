#ifndef _DEV_IR_IRDAIO_H_
#define _DEV_IR_IRDAIO_H_

// What programs pass to /dev/irframe: the link parameters, the speed bits
// and the request words.

#include "sys/types.h"

struct irda_params {
	unsigned int speed;	// bits per second
	unsigned int ebofs;	// extra beginning-of-frame flags
	unsigned int maxsize;	// largest frame in bytes
};
static_assert(sizeof(struct irda_params) == 12, "IrDA parameter record is 12 bytes");

enum : int {
	IRDA_SPEED_2400 = 0x0001,
	IRDA_SPEED_9600 = 0x0002,
	IRDA_SPEED_19200 = 0x0004,
	IRDA_SPEED_38400 = 0x0008,
	IRDA_SPEED_57600 = 0x0010,
	IRDA_SPEED_115200 = 0x0020,
	IRDA_SPEED_576000 = 0x0040,
	IRDA_SPEED_1152000 = 0x0080,
	IRDA_SPEED_4000000 = 0x0100,
	IRDA_SPEED_16000000 = 0x0200,
	IRDA_SPEEDS_SIR = 0x003f,
	IRDA_SPEEDS_MIR = 0x00c0,
	IRDA_SPEEDS_FIR = 0x0100,
	IRDA_SPEEDS_VFIR = 0x0200,
};

constexpr unsigned int IRDA_DEFAULT_SPEED = 9600;
constexpr unsigned int IRDA_DEFAULT_EBOFS = 12;
constexpr unsigned int IRDA_DEFAULT_SIZE = 386;
constexpr unsigned int IRDA_MAX_FRAME_SIZE = 2048;
constexpr unsigned int IRDA_MAX_EBOFS = 64;

constexpr u_long IRDA_RESET_PARAMS = 0x20004901;
constexpr u_long IRDA_SET_PARAMS = 0x800c4902;
constexpr u_long IRDA_GET_SPEEDMASK = 0x40044903;
constexpr u_long IRDA_GET_TURNAROUNDMASK = 0x40044904;

#endif
