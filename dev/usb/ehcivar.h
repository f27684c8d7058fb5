#ifndef _DEV_USB_EHCIVAR_H_
#define _DEV_USB_EHCIVAR_H_

// The part of the EHCI controller record that a bus attachment fills
// before it hands over to the generic EHCI code, and that code's entry
// points. Until the USB stack lands, ehci_standin.cc records what it is
// handed instead.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"

constexpr int USBREV_2_0 = 4;
constexpr size_t EHCI_COMPANION_MAX = 8;

struct ehci_softc {
	device_t sc_dev;
	bus_space_tag_t iot;
	bus_space_handle_t ioh;
	bus_size_t sc_size;
	bus_dma_tag_t sc_dmatag;
	uint32_t sc_offs;		// capability length: operational registers
	int	sc_usbrev;
	int	sc_ncomp;
	device_t sc_comps[EHCI_COMPANION_MAX];
	char	sc_vendor[32];
	void	(*sc_vendor_init)(struct ehci_softc *);
	int	(*sc_vendor_port_status)(struct ehci_softc *, uint32_t, int);
	device_t sc_child;		// the usb bus
	void	*sc_ih;
};

int	ehci_init(struct ehci_softc *);
int	ehci_intr(void *);
int	ehci_activate(device_t, devact_t);
void	ehci_childdet(device_t, device_t);
int	usbctlprint(void *, const char *);

// The port status word bits a vendor hook fixes up (USB 2.0 hub status).
constexpr int UPS_LOW_SPEED = 0x0200, UPS_HIGH_SPEED = 0x0400;

// The stand-in's record of the last ehci_init call and its answer.
struct ehci_standin_record {
	int	calls;
	struct ehci_softc sc;
};
extern struct ehci_standin_record ehci_standin_last;
extern int ehci_standin_result;

#endif
