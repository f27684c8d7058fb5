// Names of USB vendors and products by their numbers; built in as the
// "usbverbose" module, loaded on the first lookup. Names a device gives
// in its own strings come first; these fill in for devices without.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/module.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"

namespace {

// Lookups go through two function pointers, get_usb_vendor and get_usb_product. They start at
// stubs that load the name tables and then call again through the same pointer, which by then
// leads to the table search. The module's start and stop swap the pointers, with
// usb_verbose_loaded telling which state holds. A number without an entry leaves the caller's
// buffer as it was.
struct usb_vendor {
	uint16_t vendor;
	const char *name;
};

struct usb_product {
	uint16_t vendor, product;
	const char *name;
};

const struct usb_vendor usb_vendors[] = {
	{0x0123, "eGalax, Inc."},
	{0x03eb, "Atmel"},
	{0x0403, "Future Technology Devices"},
	{0x0409, "NEC"},
	{0x0424, "Standard Microsystems"},
	{0x045e, "Microsoft"},
	{0x046d, "Logitech"},
	{0x04b4, "Cypress Semiconductor"},
	{0x04bb, "I-O Data"},
	{0x0506, "3Com"},
	{0x0547, "Anchor Chips"},
	{0x054c, "Sony"},
	{0x056a, "Wacom"},
	{0x05ac, "Apple Computer"},
	{0x067b, "Prolific Technology"},
	{0x0781, "SanDisk"},
	{0x0930, "Toshiba"},
	{0x0af0, "Option"},
	{0x0bda, "Realtek"},
	{0x0eef, "eGalax"},
	{0x0fca, "Research In Motion"},
	{0x10c4, "Silicon Labs"},
	{0x17e9, "DisplayLink"},
	{0x1a86, "QinHeng Electronics"},
};

// Searched from the top down, so the entries need no order. A vendor may appear more than once, as
// 0x0547 does, because vendor and product must both match.
const struct usb_product usb_products[] = {
	{0x0409, 0x005a, "HighSpeed Hub"},
	{0x0424, 0x2514, "USB 2.0 Hub"},
	{0x0506, 0x00a0, "Bluetooth USB Adapter"},
	{0x04b4, 0x1002, "FM Radio"},
	{0x0547, 0x2131, "EZ-USB"},
	{0x0547, 0x2235, "AN2135 EZ-USB"},
	{0x05ac, 0x129a, "iPad"},
	{0x067b, 0x2303, "PL2303 Serial"},
	{0x0403, 0x6001, "FT232R Serial"},
	{0x10c4, 0xea60, "CP210x Serial"},
	{0x1a86, 0x7523, "CH340 Serial"},
};

// These hold the pointers in force before the start, for the stop to put back; they mean something
// only while usb_verbose_loaded is 1.
void (*saved_vendor)(char *, size_t, uint16_t);
void (*saved_product)(char *, size_t, uint16_t, uint16_t);

void
get_usb_vendor_real(char *v, size_t vl, uint16_t vendor)
{
	for (const auto &e : usb_vendors)
		if (e.vendor == vendor) {
			// A name too long for the buffer is cut to fit vl bytes, the terminating null
			// included.
			strlcpy(v, e.name, vl);
			return;
		}
}

void
get_usb_product_real(char *p, size_t pl, uint16_t vendor, uint16_t product)
{
	for (const auto &e : usb_products)
		if (e.vendor == vendor && e.product == product) {
			strlcpy(p, e.name, pl);
			return;
		}
}

} // namespace

const int usb_nproducts = sizeof(usb_products) / sizeof(usb_products[0]);
int usb_verbose_loaded;

void
get_usb_vendor_stub(char *v, size_t vl, uint16_t vendor)
{
	usb_load_verbose();
	// Without this test a failed load would leave the pointer at this stub, and the call would
	// recurse without end.
	if (usb_verbose_loaded)
		get_usb_vendor(v, vl, vendor);
}

void
get_usb_product_stub(char *p, size_t pl, uint16_t vendor, uint16_t product)
{
	usb_load_verbose();
	if (usb_verbose_loaded)
		get_usb_product(p, pl, vendor, product);
}

void (*get_usb_vendor)(char *, size_t, uint16_t) = get_usb_vendor_stub;
void (*get_usb_product)(char *, size_t, uint16_t, uint16_t) = get_usb_product_stub;

void
usb_load_verbose(void)
{
	// The module is built in: without a loader entry its own start runs.
	if (usb_verbose_loaded == 0 && module_autoload("usbverbose", MODULE_CLASS_MISC) != 0)
		(void)usbverbose_modcmd(0, nullptr);
}

int
usbverbose_modcmd(int cmd, void *)
{
	switch (cmd) {
	case 0:
		// A second start must not save again: it would save the table functions themselves, and a
		// later stop could not restore the stubs.
		if (usb_verbose_loaded)
			return 0;
		saved_vendor = get_usb_vendor;
		saved_product = get_usb_product;
		get_usb_vendor = get_usb_vendor_real;
		get_usb_product = get_usb_product_real;
		usb_verbose_loaded = 1;
		return 0;
	case 1:
		if (!usb_verbose_loaded)
			return 0;
		get_usb_vendor = saved_vendor;
		get_usb_product = saved_product;
		usb_verbose_loaded = 0;
		return 0;
	default:
		return ENOTTY;
	}
}
