// The Fusion-MPT tests' IOC: an adapter record on the IOC model's register
// window (tests/dev/ic/mpt/host) with the test's DMA tag, the midlayer's
// entries the driver calls as the tests stand them in, and the console.
#ifndef _TESTS_DEV_IC_MPT_MPT_ENV_H_
#define _TESTS_DEV_IC_MPT_MPT_ENV_H_

#include "sys/types.h"
#include "dev/ic/mptvar.h"

// The model's register window sits here.
constexpr bus_addr_t MPT_ENV_BASE = 0xE8000000;

// A fresh model made with cfg ("mpt.make"): the tag of its registers.
struct bus_space *mpt_env_model(int64_t cfg = 0);
// A zeroed adapter on a fresh model made with cfg ("mpt.make"), with its
// DMA memory; bring-up is the test's.
void	mpt_env_softc(struct mpt_softc *, int64_t cfg = 0);
// The same, brought up (mpt_init with the host driver's WhoInit): 0 or
// its error.
int	mpt_env_up(struct mpt_softc *, int64_t cfg = 0);
int64_t	mpt_env_hook(const char *name, int64_t arg);

extern struct scsipi_xfer *mpt_env_done[16];
extern int mpt_env_ndone, mpt_env_reports, mpt_env_callout_ticks, mpt_env_callout_resets;
extern struct scsipi_mode_report mpt_env_last_report;
extern void *mpt_env_callout_arg;
extern struct scsipi_channel *mpt_env_bus;
extern int64_t mpt_env_delays;	// microseconds of busy wait

void	mpt_env_console_start(void);
const char *mpt_env_console(void);
bool	mpt_env_console_has(const char *);

#endif
