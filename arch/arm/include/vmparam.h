#ifndef _ARM_VMPARAM_H_
#define _ARM_VMPARAM_H_

// The ARM address-space layout: user space below 0xC0000000, the kernel
// above; the kernel image's megabytes first, then the range the VM system
// hands out.

#include "sys/types.h"
#include "arch/arm/include/param.h"

#define VM_MIN_ADDRESS		0x00000000UL
#define VM_MAX_ADDRESS		VM_MAXUSER_ADDRESS
#ifndef VM_MIN_KERNEL_ADDRESS
#define VM_MIN_KERNEL_ADDRESS	0xC0000000UL
#endif
#define VM_MAX_KERNEL_ADDRESS	0xFFFFFFFFUL
#ifndef KERNEL_BASE
#define KERNEL_BASE		0xC0000000UL
#endif

// The kernel's allocatable virtual range.
#define KERNEL_VM_BASE		0xC1000000UL
#define KERNEL_VM_SIZE		0x0C000000UL

#define USRSTACK		VM_MAXUSER_ADDRESS

// The exception vectors at the top of the address space.
#define ARM_VECTORS_HIGH	0xFFFF0000UL

#endif
