// The hub driver, root hubs included: powers the ports, listens on the
// status-change pipe and, when the bus's explore thread asks, detaches
// what went away, resets and enumerates what arrived and recurses into
// child hubs.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/device.h"
#include "sys/pmf.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usb_event.h"

// Attach builds a port record, hangs it on the device as dev->hub and opens an interrupt pipe. Its
// callback, uhub_intr, copies the change bitmap and wakes the explore thread, which enters
// uhub_explore through hub->explore. The sc_explorepending flag keeps the callback from replacing
// the bitmap while it is being worked through, and sc_running keeps exploring out until attach has
// set up the ports. Detach, rescan and child removal reach the ports through the same record and
// take a null dev->hub to mean that attach did not complete.
int uhub_ubermatch;

namespace {

struct uhub_softc {
	device_t sc_dev;
	struct usb_device *sc_hub;
	int	sc_proto;		// transaction translators: 0 none, 1 single, more
	struct usb_pipe *sc_ipipe;
	// The pipe writes into sc_statusbuf at any time; uhub_explore reads only the copy in
	// sc_status. Both are sc_statuslen bytes, with bit 0 for the hub itself and bit n for port n.
	uint8_t	*sc_statusbuf;
	uint8_t	*sc_status;
	size_t	sc_statuslen;
	int	sc_explorepending;
	int	sc_isehciroothub;
	uint8_t	sc_running;
};

// False for an empty port, for a device that is no hub and for a hub whose attach gave up, so
// callers may recurse without further checks.
bool
uhub_is_hub(struct usb_device *dev)
{
	return dev != nullptr && dev->hub != nullptr && dev->hub->explore != nullptr;
}

// kmem_free needs the size that was allocated, so nports must be the count uhub_attach used.
// Clearing dev->hub turns later detach and rescan calls into no-ops.
void
uhub_free_rec(struct usb_device *dev, struct usb_hub *hub, int nports)
{
	// The ports follow the record; the first is inside it.
	kmem_free(hub, sizeof(*hub) + (size_t)(nports > 0 ? nports - 1 : 0) *
	    sizeof(struct usb_port));
	dev->hub = nullptr;
}

// Works through one bitmap, port by port. A port that fails is skipped with continue, so one bad
// device does not keep the others from being served.
usb_status
uhub_explore(struct usb_device *dev)
{
	struct usb_hub_descriptor *hd = &dev->hub->hubdesc;
	struct uhub_softc *sc = (struct uhub_softc *)dev->hub->hubsoftc;

	if (!sc->sc_running)
		return NOT_STARTED;
	if (dev->depth > USB_HUB_MAX_DEPTH)
		return TOO_DEEP;

	// Bit 0 of the first byte reports a change in the hub itself. Each change bit found set is
	// cleared in the hub, or it would go on being reported.
	if (sc->sc_status[0] & 1) {
		struct usb_hub_status hs;
		if (usbd_get_hub_status(dev, &hs) == NORMAL_COMPLETION) {
			const uint16_t change = UGETW(hs.wHubChange);
			if (change & UHS_LOCAL_POWER)
				usbd_clear_hub_feature(dev, UHF_C_HUB_LOCAL_POWER);
			if (change & UHS_OVER_CURRENT)
				usbd_clear_hub_feature(dev, UHF_C_HUB_OVER_CURRENT);
		}
	}

	for (int port = 1; port <= hd->bNbrPorts; port++) {
		struct usb_port *up = &dev->hub->ports[port - 1];
		// The reattach request is good for one pass: it is taken and cleared here, and then forces
		// the port through detach and enumeration even if the hub reports no change.
		const int reattach = up->reattach;
		up->reattach = 0;
		uint16_t status = 0, change = 0;
		// Port 10, for example, is bit 2 of byte 1. Ports with neither a bit nor a request cost no
		// transfer and keep status and change at 0.
		if ((sc->sc_status[port / 8] & (1 << (port % 8))) || reattach) {
			struct usb_port_status ps;
			if (usbd_get_port_status(dev, port, &ps) != NORMAL_COMPLETION)
				continue;
			status = UGETW(ps.wPortStatus);
			change = UGETW(ps.wPortChange);
			up->status = status;
			up->change = change;
		}
		if (!change && !reattach) {
			// A quiet port can still have a child hub with changes further down, so the walk has
			// to go on below it.
			if (uhub_is_hub(up->device))
				up->device->hub->explore(up->device);
			continue;
		}
		if (change & UPS_C_PORT_ENABLED) {
			usbd_clear_port_feature(dev, port, UHF_C_PORT_ENABLE);
			// An enable change without a connect change means the hub shut the port off by an
			// error. If the connection changed as well, the error is ignored and the connect
			// handling below takes over.
			if (!(change & UPS_C_CONNECT_STATUS)) {
				if (status & UPS_PORT_ENABLED) {
					aprint_error_dev(sc->sc_dev, "illegal enable change, port %d\n",
					    port);
					continue;
				}
				if (up->restart_count != 0)
					aprint_error_dev(sc->sc_dev, "port error, restarting port %d\n",
					    port);
				// Counts 0 to 4 lead to a restart and 5 gives up, so a port gets five restarts in
				// a row; the first goes unreported. A successful enumeration sets the count back
				// to 0.
				if (up->restart_count++ >= 5) {
					aprint_error_dev(sc->sc_dev, "port error, giving up port %d\n",
					    port);
					continue;
				}
				// The jump passes the connect-change test, which would skip this port. The old
				// device is detached and, if status still shows a connection, enumerated afresh.
				goto disco;
			}
		}
		if (!(change & UPS_C_CONNECT_STATUS) && !reattach)
			continue;
		if (change & UPS_C_CONNECT_STATUS)
			usbd_clear_port_feature(dev, port, UHF_C_PORT_CONNECTION);
	disco:
		// A connect change with a device on record means that it went away, even if something is
		// connected now. The old one must be gone before the port entry is used for a new one.
		if (up->device != nullptr) {
			usb_disconnect_port(up, sc->sc_dev, DETACH_FORCE);
			usbd_clear_port_feature(dev, port, UHF_C_PORT_CONNECTION);
		}
		if (!(status & UPS_CURRENT_CONNECT_STATUS))
			continue;
		if (!(status & UPS_PORT_POWER))
			aprint_normal_dev(sc->sc_dev, "strange, connected port %d has no power\n",
			    port);

		usbd_delay_ms(dev, 300);
		{
			struct usb_port_status ps;
			if (usbd_reset_port(dev, port, &ps) != NORMAL_COMPLETION) {
				aprint_error_dev(sc->sc_dev, "port %d reset failed\n", port);
				continue;
			}
			// Status is read again because the device may have left, or the port may have stayed
			// disabled, during the reset. The speed below is also taken from this reading.
			if (usbd_get_port_status(dev, port, &ps) != NORMAL_COMPLETION)
				continue;
			status = UGETW(ps.wPortStatus);
			change = UGETW(ps.wPortChange);
			up->status = status;
			up->change = change;
		}
		if (!(status & UPS_CURRENT_CONNECT_STATUS)) {
#ifdef DIAGNOSTIC
			aprint_debug("port %d, device disappeared after reset\n", port);
#endif
			continue;
		}
		if (!(status & UPS_PORT_ENABLED)) {
#ifdef DIAGNOSTIC
			printf("%s: port %d, device not enable\n", device_xname(sc->sc_dev), port);
#endif
			continue;
		}

		int speed;
		// Full speed has no bit of its own: it is what remains when neither the high-speed nor the
		// low-speed bit is set.
		if (status & UPS_HIGH_SPEED)
			speed = USB_SPEED_HIGH;
		else if (status & UPS_LOW_SPEED)
			speed = USB_SPEED_LOW;
		else
			speed = USB_SPEED_FULL;
		if (usbd_new_device(sc->sc_dev, dev->bus, dev->depth + 1, speed, port, up) !=
		    NORMAL_COMPLETION) {
			aprint_error_dev(sc->sc_dev, "device problem, disabling port %d\n", port);
			// A device that failed to enumerate may still answer at the default address 0, where
			// it would collide with the next new device, so its port is turned off.
			usbd_clear_port_feature(dev, port, UHF_PORT_ENABLE);
			continue;
		}
		up->restart_count = 0;
		// A hub that has just attached is explored at once, so a whole tree comes up in one pass.
		if (uhub_is_hub(up->device))
			up->device->hub->explore(up->device);
	}
	// An EHCI root hub reports every change again, so its copy is kept.
	if (!sc->sc_isehciroothub)
		memset(sc->sc_status, 0, sc->sc_statuslen);
	// Cleared last: from here uhub_intr may store a new bitmap, which the memset above would wipe
	// out if the order were reversed.
	sc->sc_explorepending = 0;
	return NORMAL_COMPLETION;
}

// Runs on completion of each status transfer. Any failure other than a stall is dropped without
// waking the thread.
void
uhub_intr(struct usb_xfer *, void *addr, usb_status status)
{
	struct uhub_softc *sc = (struct uhub_softc *)addr;
	if (status == STALLED) {
		// The asynchronous form is used because a transfer callback must not sleep.
		usbd_clear_endpoint_stall_async(sc->sc_ipipe);
		return;
	}
	if (status != NORMAL_COMPLETION)
		return;
	// While an explore is pending the new bitmap is not copied, so uhub_explore never sees it
	// change midway.
	if (!sc->sc_explorepending) {
		memcpy(sc->sc_status, sc->sc_statusbuf, sc->sc_statuslen);
		sc->sc_explorepending = 1;
		usb_needs_explore(sc->sc_hub);
	}
	// An EHCI root hub wakes the thread on every report, even when an explore was already pending.
	if (sc->sc_isehciroothub && sc->sc_explorepending)
		usb_needs_explore(sc->sc_hub);
}

int
uhub_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	if (uaa->class_ == UDCLASS_HUB)
		return uhub_ubermatch ? UMATCH_HIGHEST + 1 : UMATCH_DEVCLASS_DEVSUBCLASS;
	return UMATCH_NONE;
}

void
uhub_attach(device_t parent, device_t self, void *aux)
{
	struct uhub_softc *sc = (struct uhub_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	struct usb_device *dev = uaa->device;

	sc->sc_dev = self;
	sc->sc_hub = dev;
	sc->sc_proto = uaa->protocol;

	char *devinfo = usbd_devinfo_alloc(dev, 1);
	aprint_naive("\n");
	aprint_normal(": %s\n", devinfo);
	usbd_devinfo_free(devinfo);
	if (dev->depth > 0 && sc->sc_proto != 0)
		aprint_normal_dev(self, "%s transaction translator%s\n",
		    sc->sc_proto == 1 ? "single" : "multiple", sc->sc_proto == 1 ? "" : "s");

	if (usbd_set_config_index(dev, 0, 1) != NORMAL_COMPLETION)
		return;
	if (dev->depth > USB_HUB_MAX_DEPTH) {
		aprint_error_dev(self, "hub depth (%d) exceeded, hub ignored\n",
		    USB_HUB_MAX_DEPTH);
		return;
	}

	struct usb_hub_descriptor hubdesc;
	memset(&hubdesc, 0, sizeof(hubdesc));
	struct usb_device_request req;
	req.bmRequestType = UT_READ_CLASS_DEVICE;
	req.bRequest = UR_GET_DESCRIPTOR;
	USETW2(req.wValue, UDESC_HUB, 0);
	USETW(req.wIndex, 0);
	USETW(req.wLength, USB_HUB_DESCRIPTOR_SIZE);
	usb_status err = usbd_do_request(dev, &req, &hubdesc);
	int nports = hubdesc.bNbrPorts;
	// The bitmap in the basic length covers bits 0 to 7, and bit 0 is no port, so 7 ports fit.
	// With 8 ports the descriptor is read again with one byte more, and the count is taken from
	// that second answer.
	if (err == NORMAL_COMPLETION && nports > 7) {
		USETW(req.wLength, (uint16_t)uhub_hubdesc_len(nports));
		err = usbd_do_request(dev, &req, &hubdesc);
		nports = hubdesc.bNbrPorts;
	}
	if (err != NORMAL_COMPLETION)
		return;

	const int removable = uhub_removable_ports(&hubdesc);
	aprint_verbose_dev(self, "%d port%s with %d removable, %s powered\n", nports,
	    nports != 1 ? "s" : "", removable, dev->self_powered ? "self" : "bus");
	if (nports == 0) {
		aprint_debug_dev(self, "no ports, hub ignored\n");
		return;
	}

	// One port is already inside struct usb_hub, hence nports - 1; the zero-port return above
	// keeps this from wrapping.
	const size_t hubsize = sizeof(struct usb_hub) + (size_t)(nports - 1) *
	    sizeof(struct usb_port);
	struct usb_hub *hub = (struct usb_hub *)kmem_zalloc(hubsize, KM_NOSLEEP);
	if (hub == nullptr)
		return;
	hub->explore = uhub_explore;
	hub->hubsoftc = sc;
	hub->hubdesc = hubdesc;
	dev->hub = hub;

	struct usb_interface *iface;
	struct usb_endpoint_descriptor *ed;
	const bool selfpowered = dev->self_powered != 0;
	if (usbd_device2interface_handle(dev, 0, &iface) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "no interface handle\n");
		goto bad;
	}
	// Alternate setting 1 selects one translator per port. It must be chosen before the endpoint
	// is looked up, since endpoints belong to the setting. Failure is only logged and the hub
	// carries on.
	if (sc->sc_proto > 1 && usbd_set_interface(iface, 1) != NORMAL_COMPLETION)
		aprint_error_dev(self, "can't enable multiple TTs\n");
	ed = usbd_interface2endpoint_descriptor(iface, 0);
	if (ed == nullptr) {
		aprint_error_dev(self, "no endpoint descriptor\n");
		goto bad;
	}
	if ((ed->bmAttributes & UE_XFERTYPE) != UE_INTERRUPT) {
		aprint_error_dev(self, "bad interrupt endpoint\n");
		goto bad;
	}

	// One bit per port plus bit 0, rounded up to bytes: 7 ports give 15 / 8 = 1, 8 ports give 16 /
	// 8 = 2.
	sc->sc_statuslen = (size_t)(nports + 1 + 7) / 8;
	sc->sc_statusbuf = (uint8_t *)kmem_alloc(sc->sc_statuslen, KM_SLEEP);
	sc->sc_status = (uint8_t *)kmem_alloc(sc->sc_statuslen, KM_SLEEP);
	// A root hub's grandparent is the host controller; a hub plugged into another hub has a
	// different device there.
	if (device_is_a(device_parent(device_parent(self)), "ehci"))
		sc->sc_isehciroothub = 1;
	// Every port counts as changed for the first explore.
	memset(sc->sc_status, 0xff, sc->sc_statuslen);
	// Set before the pipe opens, so that an early interrupt cannot overwrite the all-ones bitmap.
	sc->sc_explorepending = 1;

	err = usbd_open_pipe_intr(iface, ed->bEndpointAddress, XFER_SHORT_OK, &sc->sc_ipipe, sc,
	    sc->sc_statusbuf, (uint32_t)sc->sc_statuslen, uhub_intr, USB_INTERVAL_DEFAULT);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "cannot open interrupt pipe\n");
		goto bad;
	}
	usbd_delay_ms(dev, 200);
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, dev, self);

	for (int p = 0; p < nports; p++) {
		struct usb_port *up = &hub->ports[p];
		up->device = nullptr;
		up->parent = dev;
		up->number = (uint8_t)(p + 1);
		// Milliamperes a port can supply; uipad_attach compares this value with 500.
		up->power = selfpowered ? 500 : 100;
		up->restart_count = 0;
		up->reattach = 0;
	}
	for (int port = 1; port <= nports; port++) {
		err = usbd_set_port_feature(dev, port, UHF_PORT_POWER);
		if (err != NORMAL_COMPLETION)
			aprint_error_dev(self, "port %d power on failed, %s\n", port,
			    usbd_errstr(err));
	}
	// Only a hub that itself hangs on a port waits here. The descriptor counts in units of 2 ms,
	// so a value of 50 gives 2 * 50 + 20 = 120 ms.
	if (dev->power_port->parent != nullptr)
		usbd_delay_ms(dev, 2u * hubdesc.bPwrOn2PwrGood + 20);

	sc->sc_running = 1;
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
	return;

// Reached both before and after the buffers are allocated, hence the null tests.
bad:
	if (sc->sc_status != nullptr)
		kmem_free(sc->sc_status, sc->sc_statuslen);
	if (sc->sc_statusbuf != nullptr)
		kmem_free(sc->sc_statusbuf, sc->sc_statuslen);
	sc->sc_status = sc->sc_statusbuf = nullptr;
	uhub_free_rec(dev, hub, nports);
}

int
uhub_detach(device_t self, int flags)
{
	struct uhub_softc *sc = (struct uhub_softc *)device_private(self);
	struct usb_hub *hub = sc->sc_hub->hub;
	if (hub == nullptr)
		return 0;
	const int nports = hub->hubdesc.bNbrPorts;
	for (int p = 0; p < nports; p++) {
		struct usb_port *up = &hub->ports[p];
		if (up->device == nullptr)
			continue;
		usb_status err = usb_disconnect_port(up, self, flags);
		// A port that refuses ends the detach early, with pipe, buffers and record still in place
		// for the hub to go on working.
		if (err != NORMAL_COMPLETION)
			return (int)err;
	}
	pmf_device_deregister(self);
	if (sc->sc_ipipe != nullptr) {
		// The pipe has to be closed before the buffers are freed, because transfers write into
		// sc_statusbuf and uhub_intr copies from it.
		usbd_abort_pipe(sc->sc_ipipe);
		usbd_close_pipe(sc->sc_ipipe);
	}
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_hub, self);
	uhub_free_rec(sc->sc_hub, hub, nports);
	if (sc->sc_status != nullptr)
		kmem_free(sc->sc_status, sc->sc_statuslen);
	if (sc->sc_statusbuf != nullptr)
		kmem_free(sc->sc_statusbuf, sc->sc_statuslen);
	return 0;
}

// Offers what no driver holds on every port again, as the locators allow.
int
uhub_rescan(device_t self, const char *, const int *locators)
{
	struct uhub_softc *sc = (struct uhub_softc *)device_private(self);
	struct usb_hub *hub = sc->sc_hub->hub;
	if (hub == nullptr)
		return 0;
	for (int p = 0; p < hub->hubdesc.bNbrPorts; p++) {
		struct usb_port *up = &hub->ports[p];
		if (up->device != nullptr)
			(void)usbd_reattach_device(self, up->device, up->number, locators);
	}
	return 0;
}

void
uhub_childdet(device_t self, device_t child)
{
	struct uhub_softc *sc = (struct uhub_softc *)device_private(self);
	struct usb_hub *hub = sc->sc_hub->hub;
	// Children are found through the port record, so one cannot exist without it.
	if (hub == nullptr)
		panic("hub not fully initialised, but child deleted?");
	for (int p = 0; p < hub->hubdesc.bNbrPorts; p++) {
		struct usb_device *dev = hub->ports[p].device;
		if (dev == nullptr || dev->subdevs == nullptr)
			continue;
		// The loop does not stop at the first match: a child may fill several slots, and each one
		// counts in nifaces_claimed. The array is freed once no claim is left.
		for (int i = 0; i < dev->n_subdevs; i++) {
			if (dev->subdevs[i] != child)
				continue;
			dev->subdevs[i] = nullptr;
			dev->nifaces_claimed--;
		}
		if (dev->nifaces_claimed == 0) {
			kmem_free(dev->subdevs, (size_t)dev->n_subdevs * sizeof(device_t));
			dev->subdevs = nullptr;
			dev->n_subdevs = 0;
		}
	}
}

} // namespace

// Adds the bitmap bytes beyond the basic length: 8 ports add 1, 255 ports add 32 before the cap
// applies.
int
uhub_hubdesc_len(int nports)
{
	// The copy holds 40 bytes, whatever the port count asks for.
	const int len = USB_HUB_DESCRIPTOR_SIZE + (nports + 1) / 8;
	return len > (int)sizeof(struct usb_hub_descriptor) ? (int)sizeof(struct usb_hub_descriptor) :
	    len;
}

// A set bit marks a port whose device is fixed. With 4 ports and a first byte of 0x02, port 1 is
// fixed and the result is 3. Ports beyond the stored bitmap are not counted.
int
uhub_removable_ports(const struct usb_hub_descriptor *hd)
{
	int removable = 0;
	for (int port = 1; port <= hd->bNbrPorts; port++)
		if (port / 8 < (int)sizeof(hd->DeviceRemovable) &&
		    !(hd->DeviceRemovable[port / 8] & (1 << (port % 8))))
			removable++;
	return removable;
}

struct cfattach uhub_ca = {
	"uhub", {nullptr, nullptr}, sizeof(struct uhub_softc), DEV_PRIV_SEPARATE,
	uhub_match, uhub_attach, uhub_detach, nullptr, uhub_rescan, uhub_childdet,
};

// Shares all functions and the softc layout with uhub_ca, so a change to one table normally
// belongs in the other too.
struct cfattach uroothub_ca = {
	"uroothub", {nullptr, nullptr}, sizeof(struct uhub_softc), DEV_PRIV_SEPARATE,
	uhub_match, uhub_attach, uhub_detach, nullptr, uhub_rescan, uhub_childdet,
};
