// The aic7xxx tests' chip: a bus-space tag on the chip model's registers
// (tests/dev/ic/aic7xxx/host) that can log each access, an adapter record
// set up as the PCI front end would leave it, and the model's hooks.
#ifndef _TESTS_DEV_IC_AIC7XXX_AHC_ENV_H_
#define _TESTS_DEV_IC_AIC7XXX_AHC_ENV_H_

#include "sys/types.h"
#include "sys/bus.h"
#include "dev/ic/aic7xxxvar.h"
#include "dev/scsipi/scsipiconf.h"

constexpr bus_addr_t AHC_ENV_BASE = 0xE8000000;

extern struct bus_space ahc_env_bs;

struct ahc_env_access {
	uint8_t	width;
	bool	write;
	uint32_t off;
	uint32_t val;
};
// Accesses since the last reset (the first 4096 kept).
extern struct ahc_env_access ahc_env_log[4096];
extern int ahc_env_nlog;
void	ahc_env_log_reset(void);

// A zeroed adapter on the model as an aic7890/91 (ultra2) or an aic7880.
void	ahc_env_softc(struct ahc_softc *, bool ultra2 = true);

int64_t	ahc_env_hook(const char *name, int64_t arg);

// Transfer-mode events the driver reported to the midlayer (the tests'
// stand-in for its event entry): how many, and the last.
extern int ahc_env_reports;
extern struct scsipi_mode_report ahc_env_last_report;

// The midlayer's completion entries as the tests stand them in: requests
// completed (the last 16) and periph thaws.
extern struct scsipi_xfer *ahc_env_done[16];
extern int ahc_env_ndone, ahc_env_thaws, ahc_env_callout_stops;

// The last time-out the driver armed: its handler, argument and ticks,
// and how many were armed; channel and periph freezes.
extern void (*ahc_env_callout_func)(void *);
extern void *ahc_env_callout_arg;
extern int ahc_env_callout_ticks, ahc_env_callout_resets;
extern int ahc_env_chan_freezes, ahc_env_chan_thaws, ahc_env_periph_freezes;

// The channels the attachment offered to a SCSI bus, and power handlers
// registered.
extern struct scsipi_channel *ahc_env_buses[2];
extern int ahc_env_nbuses, ahc_env_pmf_registered;
// Detaches of the children asked for, and what they answer.
extern int ahc_env_detaches, ahc_env_detach_answer;

// The kernel console captured from now on (carriage returns dropped).
void	ahc_env_console_start(void);
const char *ahc_env_console(void);
// The console line that starts with prefix, up to its newline, or null.
const char *ahc_env_console_line(const char *prefix, char *buf, size_t len);

#endif
