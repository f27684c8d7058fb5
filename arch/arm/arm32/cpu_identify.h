#ifndef _ARM_ARM32_CPU_IDENTIFY_H_
#define _ARM_ARM32_CPU_IDENTIFY_H_

#include "sys/types.h"

struct cpu_info;

// The identification text printed at attach, also hw.model.
extern char cpu_model[256];

// Prints what the CPU record's main ID and control value say about the
// core, under the device name xname.
void	identify_arm_cpu(const char *xname, struct cpu_info *ci);

// cpu_attach's work once the device exists: records the identity in the
// CPU record, then identifies it.
void	cpu_identify(const char *xname, struct cpu_info *ci);

// The cpu device's attachment: records the device and the identity.
struct device;
void	cpu_attach(struct device *dv);

#endif
