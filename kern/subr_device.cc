// The device accessors, so that nothing outside autoconfiguration touches
// the device record's layout, and the messages about a device.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "kern/subr_prf.h"
#if __has_include("net/if.h")
#include "net/if.h"
#define DEVICE_HAVE_IFNET 1
#endif

// Reads fields and flags of a device record for callers that do not know its layout, and prints
// messages prefixed with the device's name. The state tests differ only in which suspension bits
// they count beside DVF_ACTIVE. Apart from device_private, the accessors dereference the device
// without a null test.
devclass_t
device_class(device_t dev)
{
	return dev->dv_class;
}

cfdata_t
device_cfdata(device_t dev)
{
	return dev->dv_cfdata;
}

cfdriver_t
device_cfdriver(device_t dev)
{
	return dev->dv_cfdriver;
}

cfattach_t
device_cfattach(device_t dev)
{
	return dev->dv_cfattach;
}

int
device_unit(device_t dev)
{
	return dev->dv_unit;
}

const char *
device_xname(device_t dev)
{
	return dev->dv_xname;
}

device_t
device_parent(device_t dev)
{
	return dev->dv_parent;
}

int
device_locator(device_t dev, u_int locnum)
{
	// Only the array's presence is asserted; locnum must be an index valid for this device's
	// attachment.
	KASSERT(dev->dv_locators != nullptr);
	return dev->dv_locators[locnum];
}

void *
device_private(device_t dev)
{
	return dev == nullptr ? nullptr : dev->dv_private;
}

prop_dictionary_t
device_properties(device_t dev)
{
	return dev->dv_properties;
}

// The driver's name is compared, not the unit's, so a device called wd0 matches "wd".
bool
device_is_a(device_t dev, const char *dname)
{
	return strcmp(dev->dv_cfdriver->cd_name, dname) == 0;
}

bool
device_is_enabled(device_t dev)
{
	return (dev->dv_flags & DVF_ACTIVE) != 0;
}

bool
device_is_active(device_t dev)
{
	constexpr int active_flags =
	    DVF_ACTIVE | DVF_CLASS_SUSPENDED | DVF_DRIVER_SUSPENDED | DVF_BUS_SUSPENDED;
	return (dev->dv_flags & active_flags) == DVF_ACTIVE;
}

// Class and driver suspension do not count here: a device suspended by its driver is inactive yet
// still has power while its bus is up.
bool
device_has_power(device_t dev)
{
	constexpr int active_flags = DVF_ACTIVE | DVF_BUS_SUSPENDED;
	return (dev->dv_flags & active_flags) == DVF_ACTIVE;
}

bool
device_activation(device_t dev, devact_level_t level)
{
	int active_flags = DVF_ACTIVE;

	// Each level also includes those below it. With only DVF_ACTIVE and DVF_DRIVER_SUSPENDED set,
	// the class and driver levels give false and the bus level true.
	switch (level) {
	case PMF_LEVEL_CLASS:
		active_flags |= DVF_CLASS_SUSPENDED;
		[[fallthrough]];
	case PMF_LEVEL_DRIVER:
		active_flags |= DVF_DRIVER_SUSPENDED;
		[[fallthrough]];
	case PMF_LEVEL_BUS:
		active_flags |= DVF_BUS_SUSPENDED;
		break;
	// Any other level tests DVF_ACTIVE alone.
	default:
		break;
	}
	return (dev->dv_flags & active_flags) == DVF_ACTIVE;
}

// Messages.

void
device_printf(device_t dev, const char *fmt, ...)
{
	va_list ap;

	// The prefix and the message are separate prints, so other output can fall between them.
	printf("%s: ", device_xname(dev));
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
}

#define APRINT_DEV(name, level)                                               \
	void name(device_t dev, const char *fmt, ...)                         \
	{                                                                     \
		va_list ap;                                                   \
		va_start(ap, fmt);                                            \
		aprint_level(level, device_xname(dev), fmt, ap);              \
		va_end(ap);                                                   \
	}
// Each function differs only in the level it passes on with the device's name.
APRINT_DEV(aprint_normal_dev, APRINT_NORMAL)
APRINT_DEV(aprint_error_dev, APRINT_ERROR)
APRINT_DEV(aprint_verbose_dev, APRINT_VERBOSE)
APRINT_DEV(aprint_naive_dev, APRINT_NAIVE)
APRINT_DEV(aprint_debug_dev, APRINT_DEBUG)
#undef APRINT_DEV

#ifdef DEVICE_HAVE_IFNET
#define APRINT_IFNET(name, level)                                             \
	void name(struct ifnet *ifp, const char *fmt, ...)                    \
	{                                                                     \
		va_list ap;                                                   \
		va_start(ap, fmt);                                            \
		aprint_level(level, ifp->if_xname, fmt, ap);                  \
		va_end(ap);                                                   \
	}
APRINT_IFNET(aprint_normal_ifnet, APRINT_NORMAL)
APRINT_IFNET(aprint_error_ifnet, APRINT_ERROR)
APRINT_IFNET(aprint_verbose_ifnet, APRINT_VERBOSE)
APRINT_IFNET(aprint_naive_ifnet, APRINT_NAIVE)
APRINT_IFNET(aprint_debug_ifnet, APRINT_DEBUG)
#undef APRINT_IFNET
#endif
