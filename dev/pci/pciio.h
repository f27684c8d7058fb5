// The records and commands of the PCI user device (/dev/pciN).
#ifndef _DEV_PCI_PCIIO_H_
#define _DEV_PCI_PCIIO_H_

#include "sys/types.h"

// Fixes the binary layout of the requests exchanged with user programs, and the command values
// that go with them. The size and offset assertions stop the build if a field change would break
// that interface.
struct pci_bus_info_req {
	uint32_t bus_number;
	uint32_t max_devices;
};
static_assert(sizeof(struct pci_bus_info_req) == 8);
static_assert(__builtin_offsetof(struct pci_bus_info_req, max_devices) == 4);

struct pci_bdf_conf_req {
	uint32_t bus;
	uint32_t device;
	uint32_t function;
	uint32_t offset;
	uint32_t value;
};
static_assert(sizeof(struct pci_bdf_conf_req) == 20);
static_assert(__builtin_offsetof(struct pci_bdf_conf_req, offset) == 12);
static_assert(__builtin_offsetof(struct pci_bdf_conf_req, value) == 16);

struct pci_conf_req {
	uint32_t offset;
	uint32_t value;
};
static_assert(sizeof(struct pci_conf_req) == 8);

// The command embeds the record's size: 0xc0085000 carries 0x08 and 0xc0145002 carries 0x14, or
// 20, matching the assertions above. Resizing a record therefore means a new command value.
inline constexpr u_long PCI_IOCTL_CONF_READ = 0xc0085000;
inline constexpr u_long PCI_IOCTL_CONF_WRITE = 0x80085001;
inline constexpr u_long PCI_IOCTL_BDF_CONF_READ = 0xc0145002;
inline constexpr u_long PCI_IOCTL_BDF_CONF_WRITE = 0x80145003;
inline constexpr u_long PCI_IOCTL_BUS_INFO = 0x40085004;

#endif
