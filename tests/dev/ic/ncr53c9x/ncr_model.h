// The NCR 53C9x harness's chip model: where its window lies and what the
// host hook "ncr_model" is asked (the operation in bits 32-39, its value
// below).
#pragma once

#include <stdint.h>

constexpr uint32_t NCR_MODEL_BASE = 0x7f100000;

enum : int64_t {
	NCR_MODEL_DISK = 1,		// a disk at target 0
	NCR_MODEL_MAX_OFFSET = 2,	// the largest offset the target takes
	NCR_MODEL_REJECT_SDTR = 3,	// it answers SDTR with MESSAGE REJECT
	NCR_MODEL_PERIOD_REG = 4,
	NCR_MODEL_OFFSET_REG = 5,
	NCR_MODEL_BUS_RESETS = 6,
	NCR_MODEL_RESET_BY_OTHER = 7,	// another initiator resets the bus
	NCR_MODEL_STATUS_ALONE = 8,	// COMMAND COMPLETE after the status, apart
};

inline int64_t
ncr_model_op(int64_t op, uint32_t v)
{
	return op << 32 | v;
}
