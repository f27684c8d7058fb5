#ifndef _TESTS_ARCH_ARM_XSCALE_I80321_ENV_H_
#define _TESTS_ARCH_ARM_XSCALE_I80321_ENV_H_

// The next kern_malloc returns null.
extern bool i80321_env_fail_next;

#endif
