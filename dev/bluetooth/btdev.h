// Requests of the Bluetooth device hub: the data word refers to a peer
// dictionary in the caller's memory.
#ifndef _DEV_BLUETOOTH_BTDEV_H_
#define _DEV_BLUETOOTH_BTDEV_H_

#include "sys/ttycom.h"
#include "common/lib/libprop/proplib.h"

inline constexpr u_long BTHUB_IOC_ATTACH = _IOW('b', 14, sizeof(struct prop_xml_ref));
inline constexpr u_long BTHUB_IOC_DETACH = _IOW('b', 15, sizeof(struct prop_xml_ref));
static_assert(BTHUB_IOC_ATTACH == 0x8008620E);
static_assert(BTHUB_IOC_DETACH == 0x8008620F);

// The keys every peer dictionary carries.
#define BTDEVladdr	"local-bdaddr"
#define BTDEVraddr	"remote-bdaddr"
#define BTDEVservice	"service-name"
#define BTDEVtype	"device-type"

#endif
