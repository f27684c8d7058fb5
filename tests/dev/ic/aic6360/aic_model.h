// The test's chip model: where its window lies and what the host hook
// "aic_model" is asked (the operation in bits 32-39, its value below).
#pragma once

#include <stdint.h>

constexpr uint32_t AIC_MODEL_BASE = 0x7f000000;
constexpr uint32_t AIC_MODEL_BLOCKS = 128;	// of 512 bytes on the disk

enum : int64_t {
	AIC_MODEL_DISK = 1,		// a disk at target 0, byte i of it (i * 7 + 3) & 0xff
	AIC_MODEL_DISCONNECT_AT = 2,	// the target disconnects once, after N data bytes
	AIC_MODEL_SDTR = 3,		// it offers a synchronous transfer after IDENTIFY
	AIC_MODEL_NOIDENT = 4,		// its reselections start without IDENTIFY
	AIC_MODEL_RESELECTIONS = 5,
	AIC_MODEL_REJECTS = 6,		// message-out phases of one MESSAGE REJECT
	AIC_MODEL_RATE = 7,		// the rate register as last written
	AIC_MODEL_DEV_RESETS = 8,	// DEVICE RESET messages seen
	AIC_MODEL_MSGOUT_BYTE = 9,	// byte N of every message-out phase's bytes in turn (-1 past)
	AIC_MODEL_MSGOUTS = 10,		// message-out phases seen
	AIC_MODEL_MSGIN_CLEAR = 11,	// nothing more after IDENTIFY
	AIC_MODEL_MSGIN_ADD = 12,	// one more byte sent after IDENTIFY
	AIC_MODEL_TWO_BITS = 13,	// its reselection ID carries one more target bit
	AIC_MODEL_SEL_TIMEOUTS = 14,
	AIC_MODEL_BUS_RESETS = 15,
};

inline int64_t
aic_model_op(int64_t op, uint32_t v)
{
	return op << 32 | v;
}
