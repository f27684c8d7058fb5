#ifndef _DEV_PCI_USB_PCI_H_
#define _DEV_PCI_USB_PCI_H_

// The USB 1.x PCI functions attached so far, from which a USB 2.0
// function of the same device claims its companions.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/device.h"
#include "dev/pci/pcivar.h"

struct usb_pci {
	TAILQ_ENTRY(usb_pci) next;
	int	bus;
	int	device;
	int	function;
	device_t usb;
	int	claimed;
};
TAILQ_HEAD(usb_pci_alldevs_head, usb_pci);
extern struct usb_pci_alldevs_head ehci_pci_alldevs;

void	usb_pci_add(struct usb_pci *, const struct pci_attach_record *, device_t);
void	usb_pci_rem(struct usb_pci *);

// What both attachments do alike: the interrupt established with its
// lines, and the root hub's vendor string from the PCI vendor.
void	*usb_pci_intr_establish(device_t, pci_chipset_tag_t, pci_intr_handle,
	    int (*)(void *), void *);
void	usb_pci_vendor_name(const struct pci_attach_record *, char *, size_t);

#endif
