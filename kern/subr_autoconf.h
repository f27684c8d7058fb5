#ifndef _KERN_SUBR_AUTOCONF_H_
#define _KERN_SUBR_AUTOCONF_H_

// What the autoconfiguration files share among themselves.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/callout.h"

// A reader/writer section over alldevs: entering takes alldevs_mtx and
// unlinks logically deleted devices while no walk is active; leaving drops
// the lock and then frees them.
struct alldevs_foray {
	struct devicelist af_garbage;
};
void	config_alldevs_enter(struct alldevs_foray *);
void	config_alldevs_exit(struct alldevs_foray *);

struct cfattach *config_cfattach_lookup_cd(struct cfdriver *, const char *);

extern kmutex_t config_misc_lock;
extern kcondvar_t config_misc_cv;
extern callout_t config_twiddle_ch;

#endif
