// The RPI's OTG core attached on its model with a DMA tag over the test's
// kernel memory, the scripted device of tests/support/tsup_usbdev.h on
// its root port, and transfers through the USB core to it.
#ifndef _TESTS_DEV_USB_DOTG_TEST_ENV_H_
#define _TESTS_DEV_USB_DOTG_TEST_ENV_H_

#include "sys/types.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/dwc_otgvar.h"

extern struct dwc_otg_controller dotgenv_sc;

// Boots the thread services once, then starts the core; dwc_otg_init's
// result. The model's interrupt line is never taken: a test polls.
int	dotgenv_attach(void);
// The root hub's device record, its default pipe open.
struct usb_device *dotgenv_root(void);
// A fresh core with the scripted high-speed device on its port, the port
// powered and reset, the device at addr with its default pipe open and
// the bus polled; bulk IN 1 and OUT 2 of 512 bytes.
struct usb_device *dotgenv_device(int addr);
struct usb_pipe *dotgenv_open(struct usb_device *dev, uint8_t ep, uint8_t type, uint16_t mps,
	    uint8_t ival);
// One buffer of 64 KiB for every transfer.
struct usb_dma *dotgenv_buffer(void);
// A transfer over the buffer, polled: its status and length.
usb_status dotgenv_transfer(struct usb_pipe *pipe, uint32_t len, uint16_t flags,
	    uint32_t *actlen, uint32_t timeout);

#endif
