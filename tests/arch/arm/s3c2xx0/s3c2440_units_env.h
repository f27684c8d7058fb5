// The S3C2440 unit tests' kernel side beside s3c2xx0_env: a unit's
// attachment on the SoC bus by physical address, the pointer and
// callout calls it makes recorded, virtual time passed with the
// interrupts it brings taken.
#ifndef _TESTS_ARCH_ARM_S3C2XX0_S3C2440_UNITS_ENV_H_
#define _TESTS_ARCH_ARM_S3C2XX0_S3C2440_UNITS_ENV_H_

#include "sys/types.h"
#include "sys/device.h"

struct wsmousedev_attach_args;
struct sdmmcbus_attach_args;

// Attaches ca's unit as xname, its soft state in priv; before, when
// given, runs first on the fresh SoC state (another unit the unit needs).
device_t units_attach(struct cfattach *ca, void *priv, size_t size, const char *xname,
    void (*before)(void) = nullptr);
// us microseconds pass; the interrupts they raise are taken.
void	units_wait(uint64_t us);

// What the unit handed its pointer or SD/MMC bus child (the child is the
// same stand-in device), and each input it reported.
extern struct wsmousedev_attach_args units_wsmouse_args;
extern struct sdmmcbus_attach_args units_sdmmc_args;
struct units_input {
	u_int	buttons;
	int	x, y;
	u_int	flags;
};
extern struct units_input units_inputs[32];
extern int units_ninputs;
// The unit's callout: its routine, and the ticks of its last schedule
// (-1: none since it last ran).
extern void (*units_callout_fn)(void *);
extern void *units_callout_arg;
extern int units_callout_ticks;
// Runs the callout when it is scheduled.
void	units_run_callout(void);

#endif
