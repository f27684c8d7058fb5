// The S3C2xx0 tests' kernel side: the SoC bus's soft state over the
// model's registers by physical address (no pmap), and a register's value
// as the model holds it.
#ifndef _TESTS_ARCH_ARM_S3C2XX0_S3C2XX0_ENV_H_
#define _TESTS_ARCH_ARM_S3C2XX0_S3C2XX0_ENV_H_

#include "sys/types.h"

// The soft state with the core blocks' handles, the controller
// initialised, the CPU at level 0 with IRQs on.
void	s3c_env_attach(void);
uint32_t s3c_env_reg(uint32_t pa);
// The panic message of fn(arg), or null when it returned.
const char *s3c_env_panic(void (*fn)(void *), void *arg);

// The soft interrupts established; one scheduled is pending until it runs,
// however often it was scheduled.
struct s3c_env_softint {
	void	(*fn)(void *);
	void	*arg;
	bool	pending;
};
extern struct s3c_env_softint s3c_env_softints[8];
extern int s3c_env_nsoftints;
// Runs the pending ones, each once.
void	s3c_env_run_softints(void);

#endif
