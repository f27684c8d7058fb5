/*
 * Declares how drivers, buses and device classes attach power handlers to a device, and how
 * transitions and events reach them. Each layer registers its own suspend and resume functions;
 * the pmf_device and pmf_system calls then run transitions, passing along a pmf_qual_t that
 * carries the suspensor and depth. Events take a separate path, from pmf_event_register to
 * pmf_event_inject.
 */
#ifndef _SYS_PMF_H_
#define _SYS_PMF_H_

// Power management of devices: handlers per layer (class, driver, bus),
// suspensors, tree-ordered transitions and power events.

#include "sys/types.h"
#include "sys/device.h"

struct ifnet;

// Zero is a real event, PMFE_DISPLAY_ON, so it cannot serve as a "no event" mark.
enum pmf_generic_event : int {
	PMFE_DISPLAY_ON = 0,
	PMFE_DISPLAY_REDUCED = 1,
	PMFE_DISPLAY_STANDBY = 2,
	PMFE_DISPLAY_SUSPEND = 3,
	PMFE_DISPLAY_OFF = 4,
	PMFE_DISPLAY_BRIGHTNESS_UP = 5,
	PMFE_DISPLAY_BRIGHTNESS_DOWN = 6,
	PMFE_AUDIO_VOLUME_UP = 7,
	PMFE_AUDIO_VOLUME_DOWN = 8,
	PMFE_AUDIO_VOLUME_TOGGLE = 9,
	PMFE_CHASSIS_LID_CLOSE = 10,
	PMFE_CHASSIS_LID_OPEN = 11,
};
typedef int pmf_generic_event_t;

extern const struct device_suspensor *device_suspensor_self;
extern const struct device_suspensor *device_suspensor_system;
extern const struct device_suspensor *device_suspensor_drvctl;
extern const pmf_qual_t *const PMF_Q_NONE;
extern const pmf_qual_t *const PMF_Q_SELF;
extern const pmf_qual_t *const PMF_Q_DRVCTL;
extern int pmf_debug_transition, pmf_debug_suspend, pmf_debug_suspensor, pmf_debug_event,
    pmf_debug_idle;

void	pmf_init(void);

bool	pmf_device_register1(device_t, bool (*)(device_t, const pmf_qual_t *),
	    bool (*)(device_t, const pmf_qual_t *), bool (*)(device_t, int));
// Suspend comes before resume; both have the same type, so the compiler accepts them swapped. The
// null is the shutdown handler, the one taking an int.
#define pmf_device_register(d, s, r) pmf_device_register1((d), (s), (r), nullptr)
void	pmf_device_deregister(device_t);

bool	device_pmf_driver_register(device_t, bool (*)(device_t, const pmf_qual_t *),
	    bool (*)(device_t, const pmf_qual_t *), bool (*)(device_t, int));
void	device_pmf_driver_deregister(device_t);
bool	device_pmf_driver_child_register(device_t);
void	device_pmf_driver_set_child_register(device_t, bool (*)(device_t));
// Unlike the class form below, this also takes a shutdown handler. The void pointer is the layer's
// private data, read back with device_pmf_bus_private.
void	device_pmf_bus_register(device_t, void *, bool (*)(device_t, const pmf_qual_t *),
	    bool (*)(device_t, const pmf_qual_t *), bool (*)(device_t, int),
	    void (*)(device_t));
void	device_pmf_bus_deregister(device_t);
void	device_pmf_class_register(device_t, void *, bool (*)(device_t, const pmf_qual_t *),
	    bool (*)(device_t, const pmf_qual_t *), void (*)(device_t));
void	device_pmf_class_deregister(device_t);
bool	device_pmf_is_registered(device_t);
void	*device_pmf_bus_private(device_t);
void	*device_pmf_class_private(device_t);
device_lock_t device_getlock(device_t);
// Check the result, and call device_pmf_unlock only after true.
bool	device_pmf_lock(device_t);
void	device_pmf_unlock(device_t);

bool	pmf_class_network_register(device_t, struct ifnet *);
bool	pmf_class_input_register(device_t);
bool	pmf_class_display_register(device_t);

bool	pmf_device_suspend(device_t, const pmf_qual_t *);
bool	pmf_device_resume(device_t, const pmf_qual_t *);
bool	pmf_device_recursive_suspend(device_t, const pmf_qual_t *);
bool	pmf_device_recursive_resume(device_t, const pmf_qual_t *);
bool	pmf_device_subtree_resume(device_t, const pmf_qual_t *);
bool	pmf_device_subtree_release(device_t, const pmf_qual_t *);
bool	pmf_device_descendants_resume(device_t, const pmf_qual_t *);
bool	pmf_device_descendants_release(device_t, const pmf_qual_t *);

bool	pmf_system_suspend(const pmf_qual_t *);
bool	pmf_system_resume(const pmf_qual_t *);
bool	pmf_system_bus_resume(const pmf_qual_t *);
// Returns nothing, so a caller cannot learn of a failure here as it can from pmf_system_suspend.
void	pmf_system_shutdown(int);
bool	pmf_check_system_drivers(void);

// The caller supplies storage for both records; keep the suspensor alive as long as the qualifier
// is used, since pmf_qual_suspension returns a pointer to it.
void	pmf_self_suspensor_init(device_t, struct device_suspensor *, pmf_qual_t *);
const struct device_suspensor *pmf_qual_suspension(const pmf_qual_t *);
devact_level_t pmf_qual_depth(const pmf_qual_t *);
bool	pmf_qual_descend_ok(const pmf_qual_t *);

bool	pmf_event_register(device_t, pmf_generic_event_t, void (*)(device_t), bool);
// Registration returns no handle, so pass the same device, event, handler and bool again to name
// the entry to remove.
void	pmf_event_deregister(device_t, pmf_generic_event_t, void (*)(device_t), bool);
bool	pmf_event_inject(device_t, pmf_generic_event_t);

// Key first, then value; both are strings, so a swap compiles. pmf_get_platform looks up by the
// key.
bool	pmf_set_platform(const char *, const char *);
const char *pmf_get_platform(const char *);

#endif
