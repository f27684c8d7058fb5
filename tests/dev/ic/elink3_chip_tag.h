#ifndef _TESTS_DEV_IC_ELINK3_CHIP_TAG_H_
#define _TESTS_DEV_IC_ELINK3_CHIP_TAG_H_

// A bus-space tag whose accesses reach the EtherLink III tests' chip
// model through its hooks (tests/dev/ic/host/elink3_chip.cc).

#include "sys/bus.h"

extern struct bus_space elink3_chip_tag;

#endif
