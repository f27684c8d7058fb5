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
// The scripted device of tests/support/tsup_usbdev.h (the test links its
// host half) on port 1, its port reset, at addr, with the device record a
// hub would have made (one configuration, a 500 mA port); the bus polled.
struct usb_device *usbenv_scripted_device(int addr);
// What the console printed since the last call, carriage returns dropped.
const char *usbenv_console(void);
bool	usbenv_has_line(const char *text, const char *line);

#endif
