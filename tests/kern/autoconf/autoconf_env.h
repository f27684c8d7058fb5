// Autoconfiguration on the test scheduler: kernel memory, kernel threads
// and the DE2120 tables, plus a small family of test drivers that tests
// attach from candidate tables of their own.
#ifndef _TESTS_KERN_AUTOCONF_AUTOCONF_ENV_H_
#define _TESTS_KERN_AUTOCONF_AUTOCONF_ENV_H_

#include "sys/types.h"
#include "sys/device.h"

// The test body runs as lwp0; config_init has run.
void	autoconf_boot(void);

// "tbus": a bus with one locator "loc" (default -1), offered by tdev.
// tdev matches with the priority in its candidate's flags; tleaf likewise
// but offers nothing. Both record attach and detach in the log below.
struct tdev_softc {
	struct device	sc_dev;
	int		sc_detach_error;	// what detach returns
};
extern struct cfdriver tdev_cd, tleaf_cd;
extern struct cfattach tdev_ca, tleaf_ca;
extern const struct cfparent tbus_pspec;	// at tbus of any tdev

// A root tdev attached from entry cf (no parent).
device_t autoconf_root(cfdata_t cf);
// Offers a child at loc to parent; the found device or null.
device_t autoconf_offer(device_t parent, int loc);

// The names of what attached and detached, in order: "+tdev0 -tleaf1 ".
extern char autoconf_log[512];
void	autoconf_log_reset(void);

#endif
