// Requests of the Bluetooth device hub: the data word refers to a peer
// dictionary in the caller's memory.
#ifndef _DEV_BLUETOOTH_BTDEV_H_
#define _DEV_BLUETOOTH_BTDEV_H_

#include "sys/ttycom.h"
#include "sys/device.h"
#include "common/lib/libprop/proplib.h"
#include "netbt/bluetooth.h"

inline constexpr u_long BTHUB_IOC_ATTACH = _IOW('b', 14, sizeof(struct prop_xml_ref));
inline constexpr u_long BTHUB_IOC_DETACH = _IOW('b', 15, sizeof(struct prop_xml_ref));
static_assert(BTHUB_IOC_ATTACH == 0x8008620E);
static_assert(BTHUB_IOC_DETACH == 0x8008620F);

// The keys every peer dictionary carries.
#define BTDEVladdr	"local-bdaddr"
#define BTDEVraddr	"remote-bdaddr"
#define BTDEVservice	"service-name"
#define BTDEVtype	"device-type"

// What the hub's peer drivers share: addresses and the link mode from
// the peer dictionary, socket addresses, and the check of a changed link
// mode against the one wanted (btdev.cc).
bool	btdev_dict_addr(prop_dictionary_t, const char *, bdaddr_t *);
// The "link-mode" entry as L2CAP link-mode bits (0 when absent); false,
// after printing why, for a value not known.
bool	btdev_dict_linkmode(prop_dictionary_t, int *);
struct sockaddr_bt btdev_sockaddr(const bdaddr_t *, uint16_t psm);
// True, after saying which, when newmode lacks a bit of want.
bool	btdev_linkmode_lost(device_t, int want, int newmode);

#endif
