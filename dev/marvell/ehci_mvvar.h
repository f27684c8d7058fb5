#ifndef _DEV_MARVELL_EHCI_MVVAR_H_
#define _DEV_MARVELL_EHCI_MVVAR_H_

// The Orion USB 2.0 units: an EHCI host controller behind a Marvell block
// (bridge, PHY and bus-interface settings, four DMA decode windows).

#include "sys/types.h"
#include "sys/bus.h"
#include "dev/usb/ehcivar.h"

enum : bus_size_t {
	MVUSB_SIZE = 0x2000,
	MVUSB_EHCI_OFFSET = 0x100,	// capability registers; the EHCI window is 4096 bytes
	MVUSB_EHCI_SIZE = 0x1000,
	MVUSB_BCR0 = 0x310, MVUSB_BCR1 = 0x314,
	MVUSB_WCR0 = 0x320,		// window i control at 0x320 + 16 i
	MVUSB_WBR0 = 0x324,		// window i base
	MVUSB_PHY = 0x360,
	MVUSB_IPCR = 0x400, MVUSB_PPCR = 0x420, MVUSB_RXCR = 0x430, MVUSB_TXCR = 0x440,
	MVUSB_IVREG = 0x450,
	EHCI_CMD = 0x00,		// operational: command, bit 1 reset
	EHCI_INTR = 0x08,		// operational: interrupt enable
	EHCI_USBMODE = 0x68,		// operational: controller mode
};
constexpr int MVUSB_NWINDOW = 4;
inline bus_size_t MVUSB_WCR(int i) { return MVUSB_WCR0 + 16 * (bus_size_t)i; }
inline bus_size_t MVUSB_WBR(int i) { return MVUSB_WBR0 + 16 * (bus_size_t)i; }

struct mvusb_softc {
	struct ehci_controller sc;		// first: the EHCI code's record
	int	sc_model;
	int	sc_rev;
	bus_space_tag_t sc_iot;
	bus_space_handle_t sc_ioh;
};

// The attachment once the unit's window is mapped: programs the block,
// fills the EHCI record and hands it to ehci_init; the usb bus is then
// attached by the caller. Returns ehci_init's result, or -1 before it.
int	mvusb_attach_common(struct mvusb_softc *, device_t, bus_space_tag_t,
	    bus_space_handle_t, bus_dma_tag_t, int irq);
void	mvusb_vendor_init(struct ehci_controller *);
int	mvusb_vendor_port_status(struct ehci_controller *, uint32_t, int);

#endif
