// The first Orion USB unit attached with a DMA tag over the test's kernel
// memory, and a root-hub device record on its bus for requests.
#ifndef _TESTS_DEV_USB_USB_TEST_ENV_H_
#define _TESTS_DEV_USB_USB_TEST_ENV_H_

#include "sys/types.h"
#include "dev/marvell/ehci_mvvar.h"
#include "dev/usb/usbdivar.h"

extern struct mvusb_softc usbenv_sc;

// Boots the SoC once, then attaches unit 0; ehci_init's result.
int	usbenv_attach(void);
// The unit's register (offset in the unit) and a hook of the unit's model.
int64_t	usbenv_reg(uint32_t off);
int64_t	usbenv_hook(const char *suffix, int64_t arg);
// A device record at the root hub's address with its default pipe open.
struct usb_device *usbenv_root_device(void);
// A control request on it: the status, the bytes in buf, their count.
usb_status usbenv_request(uint8_t type, uint8_t req, uint16_t value, uint16_t index,
    uint16_t len, void *buf, int *actlen);
// The record a hub makes of the high-speed device on root port 1: the port
// powered and reset, the model's hook addr_hook gives it addr (the hub
// driver's SET_ADDRESS), its default pipe opened, with
// transfers completed by the interrupt and the soft interrupt; its device
// descriptor and its whole configuration (into cd, at most cdlen bytes)
// read from the device. False when a step fails.
bool	usbenv_take_device(struct usb_device *dev, const char *addr_hook, int addr, uint8_t *cd,
	    uint16_t cdlen);
// A fresh unit with its root hub, a model plugged by plug_hook(plug_arg),
// taken as usbenv_take_device does, and configured with its own
// configuration: the first nifcs interfaces' records filled into ifcs.
bool	usbenv_take_model(struct usb_device *dev, const char *plug_hook, int64_t plug_arg,
	    const char *addr_hook, int addr, uint8_t *cd, uint16_t cdlen, struct usb_interface *ifcs,
	    int nifcs);
// The scripted device of tests/support/tsup_usbdev.h (the test links its
// host half) on port 1, its port reset, at addr, with the device record a
// hub would have made (one configuration, a 500 mA port); the bus polled.
struct usb_device *usbenv_scripted_device(int addr);
// What the console printed since the last call, carriage returns dropped.
const char *usbenv_console(void);
bool	usbenv_has_line(const char *text, const char *line);

#endif
