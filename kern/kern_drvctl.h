#ifndef _KERN_KERN_DRVCTL_H_
#define _KERN_KERN_DRVCTL_H_

// The driver-control event queue as its own code and tests see it.

#include "sys/types.h"
#include "common/lib/libprop/proplib.h"

extern int drvctl_eventcnt;	// under drvctl_lock
// The oldest queued event's dictionary, or null (borrowed).
prop_dictionary_t drvctl_oldest_event(void);

#endif
