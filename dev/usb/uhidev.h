#ifndef _DEV_USB_UHIDEV_H_
#define _DEV_USB_UHIDEV_H_

// The HID report multiplexer: one interface, one child per report id,
// each child seeing only its own reports.

#include "sys/types.h"
#include "sys/device.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/hid.h"
#include "sys/rnd.h"

struct uhidev_softc;

// The first member of every child's record.
struct uhidev_child {
	device_t sc_dev;
	struct uhidev_softc *sc_parent;
	uint8_t	sc_report_id;
	uint8_t	sc_state;	// UHIDEV_OPEN
	int	sc_isize;
	void	(*sc_intr)(struct uhidev_child *, void *, u_int);
	krndsource_t sc_rndsource;	// registered by the parent under the child's name
};
enum : uint8_t { UHIDEV_OPEN = 0x01 };

struct uhidev_child_args {
	struct usb_interface_attach_args *uiaa;
	struct uhidev_softc *parent;
	int	reportid;
};

struct uhidev_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	int	sc_iep_addr;
	int	sc_isize;
	struct usb_pipe *sc_ipipe;
	uint8_t	*sc_ibuf;
	int	sc_oep_addr;
	struct usb_pipe *sc_opipe;
	struct usb_xfer *sc_oxfer;
	void	*sc_repdesc;
	int	sc_repdesc_size;
	int	sc_nrepid;
	device_t *sc_subdevs;
	int	sc_refcnt;	// children open
	uint8_t	sc_dying;
};

// HID report types.
enum : int { UHID_INPUT_REPORT = 1, UHID_OUTPUT_REPORT = 2, UHID_FEATURE_REPORT = 3 };

int	uhidev_open(struct uhidev_child *);
void	uhidev_close(struct uhidev_child *);
void	uhidev_get_report_desc(struct uhidev_softc *, void **, int *);
usb_status uhidev_set_report(struct uhidev_child *, int, void *, int);
void	uhidev_set_report_async(struct uhidev_child *, int, void *, int);
usb_status uhidev_get_report(struct uhidev_child *, int, void *, int);
usb_status uhidev_write(struct uhidev_softc *, void *, int);
// A field of a received report of len bytes: bits past its end read as 0.
uint32_t uhidev_get_udata(const void *, u_int, const struct hid_field_location *);
int32_t	uhidev_get_data(const void *, u_int, const struct hid_field_location *);
// A pointer axis of a report id's input: 0 none, -1 neither absolute nor
// relative (its item flags in *flags), 1 found (*abs set when absolute).
int	uhidev_locate_axis(const void *, int, uint32_t, uint8_t, struct hid_field_location *,
	    uint32_t *flags, bool *abs);
int	uhidevprint(void *, const char *);

#endif
