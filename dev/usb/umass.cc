// The USB mass-storage driver: attachment, the device quirks and the two
// wire protocols (Bulk-Only and Control/Bulk/Interrupt), each a state
// machine advanced by the completion of the one transfer it has out.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/pmf.h"
#include "sys/proc.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/umassvar.h"
#include "dev/usb/umass_isdata.h"
#include "sys/timevar.h"
#include "dev/scsipi/scsipiconf.h"

uint32_t umass_next_tag = 42;

namespace {

inline void
USETDW(uint8_t *w, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		w[i] = (uint8_t)(v >> (8 * i));
}

struct umass_quirk {
	uint16_t vendor, product;
	uint8_t	wire, cmd;
	uint32_t quirks, busquirks;
	int	match;
	usb_status (*init)(struct umass_softc *);
	void	(*fixup)(struct umass_softc *);
};

usb_status
umass_init_insystem(struct umass_softc *sc)
{
	usb_status err = usbd_set_interface(sc->sc_iface, 1);
	if (err != NORMAL_COMPLETION)
		aprint_error_dev(sc->sc_dev, "could not switch to Alt Interface 1\n");
	return err;
}

usb_status
umass_init_shuttle(struct umass_softc *sc)
{
	struct usb_device_request req;
	uint8_t status[2];
	req.bmRequestType = UT_READ | UT_VENDOR | UT_DEVICE;
	req.bRequest = 1;
	USETW(req.wValue, 0);
	USETW(req.wIndex, sc->sc_ifaceno);
	USETW(req.wLength, sizeof(status));
	return usbd_do_request(sc->sc_udev, &req, status);
}

void
umass_fixup_sony(struct umass_softc *sc)
{
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_iface);
	if (id != nullptr && id->bInterfaceSubClass == 0xff)
		sc->sc_cmd = UMASS_CPROTO_RBC;
}

constexpr uint8_t BBB = UMASS_WPROTO_BBB, CBI = UMASS_WPROTO_CBI, CBI_I = UMASS_WPROTO_CBI_I;
constexpr uint8_t ATAPI = UMASS_CPROTO_ATAPI, ISD = UMASS_CPROTO_ISD_ATA;

const struct umass_quirk umass_quirks[] = {
	{0x05ab, 0x5701, BBB, ISD, 0, 0, 13, nullptr, nullptr},
	{0x05ab, 0x0031, BBB, ISD, 0, 0, 13, nullptr, nullptr},
	{0x05ab, 0x0351, BBB, ISD, 0, 0, 13, nullptr, nullptr},
	{0x05ab, 0x081a, CBI, ATAPI, 0, 0, 13, umass_init_insystem, nullptr},
	{0x04e6, 0x0001, CBI_I, ATAPI, 0, 0, 13, umass_init_shuttle, nullptr},
	{0x07b4, 0x0102, 0, 0, WRONG_CSWSIG, 0, 11, nullptr, nullptr},
	{0x04ce, 0x0002, 0, 0, IGNORE_CSWTAG, 0, 11, nullptr, nullptr},
	{0x04e6, 0x0325, 0, 0, IGNORE_CSWTAG, 0, 11, nullptr, nullptr},
	{0x054c, 0x0010, 0, 0, RBC_PAD_TO_12, 0, 11, nullptr, umass_fixup_sony},
	{0x054c, 0x006d, 0, 3, 0, 0, 11, nullptr, nullptr},
	{0x054c, 0x0298, 1, 0, NO_GET_MAX_LUN, 0, 11, nullptr, nullptr},
	{0x08ec, 0x0010, 0, 0, 0, 0x40000, 11, nullptr, nullptr},
	{0x08ec, 0x0011, 0, 0, 0, 0x40000, 11, nullptr, nullptr},
	{0x08ec, 0x0012, 0, 0, 0, 0x40000, 11, nullptr, nullptr},
	{0x066f, 0x8134, 0, 0, 0, 0x2100, 13, nullptr, nullptr},
	{0x066f, 0x8008, 0, 0, 0, 0x2100, 13, nullptr, nullptr},
	{0x066f, 0x8009, 0, 0, 0, 0x2100, 13, nullptr, nullptr},
	{0x0471, 0x016a, 0, 0, 0, 0x2100, 13, nullptr, nullptr},
	{0x041e, 0x4106, 0, 0, 0, 0x2100, 13, nullptr, nullptr},
	{0x4102, 0x1101, 0, 0, 0, 0x2000, 13, nullptr, nullptr},
	{0x4102, 0x1103, 0, 0, 0, 0x2000, 13, nullptr, nullptr},
	{0x4102, 0x1105, 0, 0, 0, 0x2000, 13, nullptr, nullptr},
	{0x0492, 0x0140, 0, 0, 0, 0x0100, 13, nullptr, nullptr},
	{0x0781, 0x7433, 0, 0, 0, 0x0100, 13, nullptr, nullptr},
	{0x0951, 0x1625, 0, 0, 0, 0x2000, 13, nullptr, nullptr},
	{0x0951, 0x1642, 0, 0, 0, 0x2000, 13, nullptr, nullptr},
	{0x0951, 0x1624, 0, 0, 0, 0x2000, 13, nullptr, nullptr},
	{0x0951, 0x162c, 0, 0, 0, 0x2000, 13, nullptr, nullptr},
	{0x0930, 0x6544, 0, 0, 0, 0x2000, 13, nullptr, nullptr},
	{0x03f0, 0x3307, 0, 0, 0, 0x2000, 13, nullptr, nullptr},
	{0x14cd, 0x6600, 0, 0, 0x10, 0, 13, nullptr, nullptr},
};

const struct umass_quirk *
umass_lookup(uint16_t vendor, uint16_t product)
{
	for (const auto &q : umass_quirks)
		if (q.vendor == vendor && q.product == product)
			return &q;
	return nullptr;
}

const char *
wire_name(int w)
{
	switch (w) {
	case UMASS_WPROTO_BBB: return "Bulk-Only";
	case UMASS_WPROTO_CBI: return "CBI";
	case UMASS_WPROTO_CBI_I: return "CBI with CCI";
	default: return "unknown";
	}
}

const char *
cmd_name(int c)
{
	static const char *const names[] = {"unknown", "SCSI", "ATAPI", "UFI", "RBC", "ISD-ATA"};
	return c >= 1 && c <= 5 ? names[c] : names[0];
}

const char *
dir_name(int dir)
{
	return dir == DIR_IN ? "in" : "out";
}

// Every transfer the protocol starts calls its state routine with sc.
usb_status
umass_setup_transfer(struct umass_softc *sc, struct usb_pipe *pipe, void *buffer, int len,
    uint16_t flags, struct usb_xfer *xfer)
{
	if (sc->sc_dying)
		return IOERROR;
	usbd_setup_xfer(xfer, pipe, sc, buffer, (uint32_t)len, flags | sc->sc_xfer_flags,
	    sc->timeout, sc->sc_methods->wire_state);
	usb_status err = usbd_transfer(xfer);
	if (err != NORMAL_COMPLETION && err != IN_PROGRESS)
		return err;
	return NORMAL_COMPLETION;
}

usb_status
umass_setup_ctrl_transfer(struct umass_softc *sc, struct usb_device_request *req, void *buffer,
    int len, uint16_t flags, struct usb_xfer *xfer)
{
	if (sc->sc_dying)
		return IOERROR;
	usbd_setup_default_xfer(xfer, sc->sc_udev, sc, sc->timeout, req, buffer, (uint32_t)len,
	    flags | sc->sc_xfer_flags, sc->sc_methods->wire_state);
	usb_status err = usbd_transfer(xfer);
	if (err != NORMAL_COMPLETION && err != IN_PROGRESS)
		return err;
	return NORMAL_COMPLETION;
}

void
umass_clear_endpoint_stall(struct umass_softc *sc, int endpt, struct usb_xfer *xfer)
{
	usbd_clear_endpoint_toggle(sc->sc_pipe[endpt]);
	sc->sc_req.bmRequestType = UT_WRITE_ENDPOINT;
	sc->sc_req.bRequest = UR_CLEAR_FEATURE;
	USETW(sc->sc_req.wValue, UF_ENDPOINT_HALT);
	USETW(sc->sc_req.wIndex, sc->sc_epaddr[endpt]);
	USETW(sc->sc_req.wLength, 0);
	if (umass_setup_ctrl_transfer(sc, &sc->sc_req, nullptr, 0, 0, xfer) != NORMAL_COMPLETION)
		sc->sc_methods->wire_reset(sc, STATUS_WIRE_FAILED);
}

void
umass_finish(struct umass_softc *sc, int residue, int status)
{
	sc->transfer_state = TSTATE_IDLE;
	if (sc->transfer_cb != nullptr)
		sc->transfer_cb(sc, sc->transfer_priv, residue, status);
}

// The data stage, from the bounce buffer (or straight on to what follows).
bool
umass_start_data(struct umass_softc *sc, int slot)
{
	struct usb_xfer *x = sc->transfer_xfer[slot];
	if (sc->transfer_dir == DIR_IN) {
		if (umass_setup_transfer(sc, sc->sc_pipe[UMASS_BULKIN], sc->datain_buffer,
		    sc->transfer_datalen, XFER_SHORT_OK | XFER_NO_COPY, x) != NORMAL_COMPLETION)
			sc->sc_methods->wire_reset(sc, STATUS_WIRE_FAILED);
		return true;
	}
	if (sc->transfer_dir == DIR_OUT) {
		memcpy(sc->datain_buffer, sc->transfer_data, (size_t)sc->transfer_datalen);
		if (umass_setup_transfer(sc, sc->sc_pipe[UMASS_BULKOUT], sc->datain_buffer,
		    sc->transfer_datalen, XFER_NO_COPY, x) != NORMAL_COMPLETION)
			sc->sc_methods->wire_reset(sc, STATUS_WIRE_FAILED);
		return true;
	}
	return false;
}

void
umass_copy_in(struct umass_softc *sc)
{
	if (sc->transfer_dir == DIR_IN && sc->transfer_actlen > 0)
		memcpy(sc->transfer_data, sc->datain_buffer, (size_t)sc->transfer_actlen);
}

// Bulk-Only.

void
umass_bbb_reset(struct umass_softc *sc, int status)
{
	if (sc->sc_dying)
		return;
	sc->transfer_status = status;
	sc->transfer_state = TSTATE_BBB_RESET1;
	sc->sc_req.bmRequestType = UT_WRITE_CLASS_INTERFACE;
	sc->sc_req.bRequest = 0xff;
	USETW(sc->sc_req.wValue, 0);
	USETW(sc->sc_req.wIndex, sc->sc_ifaceno);
	USETW(sc->sc_req.wLength, 0);
	(void)umass_setup_ctrl_transfer(sc, &sc->sc_req, nullptr, 0, 0,
	    sc->transfer_xfer[XFER_BBB_RESET1]);
}

void
umass_bbb_transfer(struct umass_softc *sc, int lun, void *cmd, int cmdlen, void *data,
    int datalen, int dir, uint32_t timeout, umass_callback cb, void *priv)
{
	if (sc->sc_dying)
		return;
	sc->timeout = timeout + UMASS_TIMEOUT;
	memset(&sc->cbw, 0, sizeof(sc->cbw));
	USETDW(sc->cbw.dCBWSignature, CBWSIGNATURE);
	USETDW(sc->cbw.dCBWTag, umass_next_tag);
	umass_next_tag++;
	USETDW(sc->cbw.dCBWDataTransferLength, (uint32_t)datalen);
	sc->cbw.bCBWFlags = dir == DIR_IN ? 0x80 : 0;
	sc->cbw.bCBWLUN = (uint8_t)lun;
	if (cmdlen > (int)sizeof(sc->cbw.CBWCDB))
		cmdlen = (int)sizeof(sc->cbw.CBWCDB);
	sc->cbw.bCDBLength = (uint8_t)cmdlen;
	memcpy(sc->cbw.CBWCDB, cmd, (size_t)cmdlen);
	sc->transfer_dir = dir;
	sc->transfer_data = data;
	sc->transfer_datalen = datalen;
	sc->transfer_actlen = 0;
	sc->transfer_cb = cb;
	sc->transfer_priv = priv;
	sc->transfer_status = STATUS_CMD_OK;
	sc->transfer_state = TSTATE_BBB_COMMAND;
	if (umass_setup_transfer(sc, sc->sc_pipe[UMASS_BULKOUT], &sc->cbw, UMASS_BBB_CBW_SIZE, 0,
	    sc->transfer_xfer[XFER_BBB_CBW]) != NORMAL_COMPLETION)
		umass_bbb_reset(sc, STATUS_WIRE_FAILED);
}

void
umass_bbb_read_csw(struct umass_softc *sc, int state, int slot)
{
	sc->transfer_state = state;
	if (umass_setup_transfer(sc, sc->sc_pipe[UMASS_BULKIN], &sc->csw, UMASS_BBB_CSW_SIZE, 0,
	    sc->transfer_xfer[slot]) != NORMAL_COMPLETION)
		umass_bbb_reset(sc, STATUS_WIRE_FAILED);
}

void
umass_bbb_check_csw(struct umass_softc *sc)
{
	int residue = (sc->sc_quirks & IGNORE_RESIDUE)
	    ? sc->transfer_datalen - sc->transfer_actlen
	    : (int)UGETDW(sc->csw.dCSWDataResidue);
	if ((sc->sc_quirks & WRONG_CSWSIG) &&
	    UGETDW(sc->csw.dCSWSignature) == CSWSIGNATURE_OLYMPUS_C1)
		USETDW(sc->csw.dCSWSignature, CSWSIGNATURE);
	if (sc->sc_quirks & IGNORE_CSWTAG)
		memcpy(sc->csw.dCSWTag, sc->cbw.dCBWTag, 4);
	const uint32_t sig = UGETDW(sc->csw.dCSWSignature);
	if (sig != CSWSIGNATURE) {
		printf("%s: Invalid CSW: sig 0x%08x should be 0x%08x\n", device_xname(sc->sc_dev),
		    sig, CSWSIGNATURE);
		umass_bbb_reset(sc, STATUS_WIRE_FAILED);
		return;
	}
	if (UGETDW(sc->csw.dCSWTag) != UGETDW(sc->cbw.dCBWTag)) {
		printf("%s: Invalid CSW: tag %d should be %d\n", device_xname(sc->sc_dev),
		    (int)UGETDW(sc->csw.dCSWTag), (int)UGETDW(sc->cbw.dCBWTag));
		umass_bbb_reset(sc, STATUS_WIRE_FAILED);
		return;
	}
	if (sc->csw.bCSWStatus > CSWSTATUS_PHASE) {
		printf("%s: Invalid CSW: status %d > %d\n", device_xname(sc->sc_dev),
		    sc->csw.bCSWStatus, CSWSTATUS_PHASE);
		umass_bbb_reset(sc, STATUS_WIRE_FAILED);
		return;
	}
	if (sc->csw.bCSWStatus == CSWSTATUS_PHASE) {
		printf("%s: Phase Error, residue = %d\n", device_xname(sc->sc_dev), residue);
		umass_bbb_reset(sc, STATUS_WIRE_FAILED);
		return;
	}
	if (sc->transfer_actlen > sc->transfer_datalen)
		panic("%s: transferred %d bytes instead of %d bytes", device_xname(sc->sc_dev),
		    sc->transfer_actlen, sc->transfer_datalen);
	// A residue past the length asked is the device's fault, not ours.
	if (residue < 0 || residue > sc->transfer_datalen)
		residue = sc->transfer_datalen - sc->transfer_actlen;
	umass_finish(sc, residue,
	    sc->csw.bCSWStatus == CSWSTATUS_GOOD ? STATUS_CMD_OK : STATUS_CMD_FAILED);
}

void
umass_bbb_state(struct usb_xfer *xfer, void *priv, usb_status err)
{
	struct umass_softc *sc = (struct umass_softc *)priv;
	if (sc->sc_dying)
		return;
	const char *name = device_xname(sc->sc_dev);
	switch (sc->transfer_state) {
	case TSTATE_BBB_COMMAND:
		if (err != NORMAL_COMPLETION) {
			umass_bbb_reset(sc, STATUS_WIRE_FAILED);
			return;
		}
		sc->transfer_state = TSTATE_BBB_DATA;
		if (umass_start_data(sc, XFER_BBB_DATA))
			return;
		umass_bbb_read_csw(sc, TSTATE_BBB_STATUS1, XFER_BBB_CSW1);
		return;
	case TSTATE_BBB_DATA:
		if (sc->transfer_dir != DIR_NONE) {
			usbd_get_xfer_status(xfer, nullptr, nullptr, (uint32_t *)&sc->transfer_actlen,
			    nullptr);
			if (err == STALLED) {
				sc->transfer_state = TSTATE_BBB_DCLEAR;
				umass_clear_endpoint_stall(sc, sc->transfer_dir == DIR_IN
				    ? UMASS_BULKIN : UMASS_BULKOUT, sc->transfer_xfer[XFER_BBB_DCLEAR]);
				return;
			}
			if (err != NORMAL_COMPLETION) {
				umass_bbb_reset(sc, STATUS_WIRE_FAILED);
				return;
			}
		}
		umass_copy_in(sc);
		umass_bbb_read_csw(sc, TSTATE_BBB_STATUS1, XFER_BBB_CSW1);
		return;
	case TSTATE_BBB_DCLEAR:
		umass_copy_in(sc);
		if (err != NORMAL_COMPLETION) {
			printf("%s: BBB bulk-%s stall clear failed, %s\n", name,
			    dir_name(sc->transfer_dir), usbd_errstr(err));
			umass_bbb_reset(sc, STATUS_WIRE_FAILED);
			return;
		}
		umass_bbb_read_csw(sc, TSTATE_BBB_STATUS1, XFER_BBB_CSW1);
		return;
	case TSTATE_BBB_STATUS1:
		if (err != NORMAL_COMPLETION) {
			sc->transfer_state = TSTATE_BBB_SCLEAR;
			umass_clear_endpoint_stall(sc, UMASS_BULKIN, sc->transfer_xfer[XFER_BBB_SCLEAR]);
			return;
		}
		umass_bbb_check_csw(sc);
		return;
	case TSTATE_BBB_SCLEAR:
		if (err != NORMAL_COMPLETION) {
			printf("%s: BBB bulk-%s stall clear failed, %s\n", name,
			    dir_name(sc->transfer_dir), usbd_errstr(err));
			umass_bbb_reset(sc, STATUS_WIRE_FAILED);
			return;
		}
		umass_bbb_read_csw(sc, TSTATE_BBB_STATUS2, XFER_BBB_CSW2);
		return;
	case TSTATE_BBB_STATUS2:
		if (err != NORMAL_COMPLETION) {
			umass_bbb_reset(sc, STATUS_WIRE_FAILED);
			return;
		}
		umass_bbb_check_csw(sc);
		return;
	case TSTATE_BBB_RESET1:
		if (err != NORMAL_COMPLETION)
			printf("%s: BBB reset failed, %s\n", name, usbd_errstr(err));
		sc->transfer_state = TSTATE_BBB_RESET2;
		umass_clear_endpoint_stall(sc, UMASS_BULKIN, sc->transfer_xfer[XFER_BBB_RESET2]);
		return;
	case TSTATE_BBB_RESET2:
		if (err != NORMAL_COMPLETION)
			printf("%s: BBB bulk-in clear stall failed, %s\n", name, usbd_errstr(err));
		sc->transfer_state = TSTATE_BBB_RESET3;
		umass_clear_endpoint_stall(sc, UMASS_BULKOUT, sc->transfer_xfer[XFER_BBB_RESET3]);
		return;
	case TSTATE_BBB_RESET3:
		if (err != NORMAL_COMPLETION)
			printf("%s: BBB bulk-out clear stall failed, %s\n", name, usbd_errstr(err));
		umass_finish(sc, sc->transfer_datalen, sc->transfer_status);
		return;
	default:
		panic("%s: Unknown state %d", name, sc->transfer_state);
	}
}

usb_status
umass_bbb_get_max_lun(struct umass_softc *sc, uint8_t *maxlun)
{
	struct usb_device_request req;
	*maxlun = 0;
	req.bmRequestType = UT_READ_CLASS_INTERFACE;
	req.bRequest = 0xfe;
	USETW(req.wValue, 0);
	USETW(req.wIndex, sc->sc_ifaceno);
	USETW(req.wLength, 1);
	usb_status err = usbd_do_request_flags(sc->sc_udev, &req, maxlun, XFER_SHORT_OK, nullptr,
	    USBD_DEFAULT_TIMEOUT);
	switch (err) {
	case NORMAL_COMPLETION:
	case SHORT_XFER:
	case STALLED:
		return NORMAL_COMPLETION;
	default:
		printf("%s: Get Max Lun failed: %s\n", device_xname(sc->sc_dev), usbd_errstr(err));
		return err;
	}
}

// CBI.

void
umass_cbi_adsc(struct umass_softc *sc, void *buffer, int len, int slot)
{
	sc->sc_req.bmRequestType = UT_WRITE_CLASS_INTERFACE;
	sc->sc_req.bRequest = 0;
	USETW(sc->sc_req.wValue, 0);
	USETW(sc->sc_req.wIndex, sc->sc_ifaceno);
	USETW(sc->sc_req.wLength, (uint16_t)len);
	if (umass_setup_ctrl_transfer(sc, &sc->sc_req, buffer, len, 0, sc->transfer_xfer[slot]) !=
	    NORMAL_COMPLETION)
		sc->sc_methods->wire_reset(sc, STATUS_WIRE_FAILED);
}

void
umass_cbi_reset(struct umass_softc *sc, int status)
{
	if (sc->sc_dying)
		return;
	sc->transfer_state = TSTATE_CBI_RESET1;
	sc->transfer_status = status;
	sc->cbl[0] = 0x1d;
	sc->cbl[1] = 0x04;
	for (int i = 2; i < 12; i++)
		sc->cbl[i] = 0xff;
	sc->sc_req.bmRequestType = UT_WRITE_CLASS_INTERFACE;
	sc->sc_req.bRequest = 0;
	USETW(sc->sc_req.wValue, 0);
	USETW(sc->sc_req.wIndex, sc->sc_ifaceno);
	USETW(sc->sc_req.wLength, sizeof(sc->cbl));
	(void)umass_setup_ctrl_transfer(sc, &sc->sc_req, sc->cbl, sizeof(sc->cbl), 0,
	    sc->transfer_xfer[XFER_CBI_RESET1]);
}

void
umass_cbi_transfer(struct umass_softc *sc, int, void *cmd, int cmdlen, void *data, int datalen,
    int dir, uint32_t timeout, umass_callback cb, void *priv)
{
	if (sc->sc_dying)
		return;
	sc->timeout = timeout + UMASS_TIMEOUT;
	sc->transfer_dir = dir;
	sc->transfer_data = data;
	sc->transfer_datalen = datalen;
	sc->transfer_actlen = 0;
	sc->transfer_cb = cb;
	sc->transfer_priv = priv;
	sc->transfer_status = STATUS_CMD_OK;
	sc->transfer_state = TSTATE_CBI_COMMAND;
	// The command block lives in the wrapper's command field.
	if (cmdlen > (int)sizeof(sc->cbw.CBWCDB))
		cmdlen = (int)sizeof(sc->cbw.CBWCDB);
	memset(sc->cbw.CBWCDB, 0, sizeof(sc->cbw.CBWCDB));
	memcpy(sc->cbw.CBWCDB, cmd, (size_t)cmdlen);
	if (sc->sc_cmd == UMASS_CPROTO_RBC && (sc->sc_quirks & RBC_PAD_TO_12) && cmdlen < 12)
		cmdlen = 12;
	umass_cbi_adsc(sc, sc->cbw.CBWCDB, cmdlen, XFER_CBI_CB);
}

void
umass_cbi_state(struct usb_xfer *xfer, void *priv, usb_status err)
{
	struct umass_softc *sc = (struct umass_softc *)priv;
	if (sc->sc_dying)
		return;
	const char *name = device_xname(sc->sc_dev);
	switch (sc->transfer_state) {
	case TSTATE_CBI_COMMAND:
		if (err == STALLED) {
			umass_finish(sc, sc->transfer_datalen, STATUS_CMD_FAILED);
			return;
		}
		if (err != NORMAL_COMPLETION) {
			umass_cbi_reset(sc, STATUS_WIRE_FAILED);
			return;
		}
		sc->transfer_state = TSTATE_CBI_DATA;
		if (umass_start_data(sc, XFER_CBI_DATA))
			return;
		break;
	case TSTATE_CBI_DATA:
		if (sc->transfer_dir != DIR_NONE) {
			usbd_get_xfer_status(xfer, nullptr, nullptr, (uint32_t *)&sc->transfer_actlen,
			    nullptr);
			if (err == STALLED) {
				sc->transfer_state = TSTATE_CBI_DCLEAR;
				umass_clear_endpoint_stall(sc, sc->transfer_dir == DIR_IN
				    ? UMASS_BULKIN : UMASS_BULKOUT, sc->transfer_xfer[XFER_CBI_DCLEAR]);
				return;
			}
			if (err != NORMAL_COMPLETION) {
				umass_cbi_reset(sc, STATUS_WIRE_FAILED);
				return;
			}
		}
		umass_copy_in(sc);
		break;
	case TSTATE_CBI_STATUS: {
		if (err == STALLED) {
			sc->transfer_state = TSTATE_CBI_SCLEAR;
			umass_clear_endpoint_stall(sc, UMASS_INTRIN, sc->transfer_xfer[XFER_CBI_SCLEAR]);
			return;
		}
		if (err != NORMAL_COMPLETION) {
			umass_cbi_reset(sc, STATUS_WIRE_FAILED);
			return;
		}
		uint32_t n = 0;
		usbd_get_xfer_status(xfer, nullptr, nullptr, &n, nullptr);
		if (n != sizeof(sc->sbl))
			return;
		const int residue = sc->transfer_datalen - sc->transfer_actlen;
		if (sc->sc_cmd == UMASS_CPROTO_UFI) {
			const int status = (sc->sbl[0] == 0 && sc->sbl[1] == 0) || sc->sc_sense
			    ? STATUS_CMD_OK : STATUS_CMD_FAILED;
			umass_finish(sc, residue, status);
			return;
		}
		if (sc->sbl[0] != 0)
			return;
		static const int verdict[4] = {STATUS_CMD_OK, STATUS_CMD_FAILED, STATUS_WIRE_FAILED,
		    STATUS_CMD_FAILED};
		umass_finish(sc, residue, verdict[sc->sbl[1] & 3]);
		return;
	}
	case TSTATE_CBI_DCLEAR:
	case TSTATE_CBI_SCLEAR:
		if (err != NORMAL_COMPLETION) {
			if (sc->transfer_state == TSTATE_CBI_DCLEAR)
				printf("%s: CBI bulk-%s stall clear failed, %s\n", name,
				    dir_name(sc->transfer_dir), usbd_errstr(err));
			else
				printf("%s: CBI intr-in stall clear failed, %s\n", name,
				    usbd_errstr(err));
			umass_cbi_reset(sc, STATUS_WIRE_FAILED);
			return;
		}
		umass_finish(sc, sc->transfer_datalen, STATUS_CMD_FAILED);
		return;
	case TSTATE_CBI_RESET1:
		if (err != NORMAL_COMPLETION)
			printf("%s: CBI reset failed, %s\n", name, usbd_errstr(err));
		sc->transfer_state = TSTATE_CBI_RESET2;
		umass_clear_endpoint_stall(sc, UMASS_BULKIN, sc->transfer_xfer[XFER_CBI_RESET2]);
		return;
	case TSTATE_CBI_RESET2:
		if (err != NORMAL_COMPLETION)
			printf("%s: CBI bulk-in stall clear failed, %s\n", name, usbd_errstr(err));
		sc->transfer_state = TSTATE_CBI_RESET3;
		umass_clear_endpoint_stall(sc, UMASS_BULKOUT, sc->transfer_xfer[XFER_CBI_RESET3]);
		return;
	case TSTATE_CBI_RESET3:
		if (err != NORMAL_COMPLETION)
			printf("%s: CBI bulk-out stall clear failed, %s\n", name, usbd_errstr(err));
		umass_finish(sc, sc->transfer_datalen, sc->transfer_status);
		return;
	default:
		panic("%s: Unknown state %d", name, sc->transfer_state);
	}
	// After the data stage.
	if (sc->sc_wire == UMASS_WPROTO_CBI_I) {
		sc->transfer_state = TSTATE_CBI_STATUS;
		memset(sc->sbl, 0, sizeof(sc->sbl));
		if (umass_setup_transfer(sc, sc->sc_pipe[UMASS_INTRIN], sc->sbl, sizeof(sc->sbl),
		    XFER_SHORT_OK, sc->transfer_xfer[XFER_CBI_STATUS]) != NORMAL_COMPLETION)
			umass_cbi_reset(sc, STATUS_WIRE_FAILED);
		return;
	}
	umass_finish(sc, sc->transfer_datalen - sc->transfer_actlen, STATUS_CMD_UNKNOWN);
}

void
umass_disco(struct umass_softc *sc)
{
	for (int i = 0; i < UMASS_NEP; i++)
		if (sc->sc_pipe[i] != nullptr) {
			usbd_abort_pipe(sc->sc_pipe[i]);
			usbd_close_pipe(sc->sc_pipe[i]);
			sc->sc_pipe[i] = nullptr;
		}
	usbd_abort_default_pipe(sc->sc_udev);
	for (int i = 0; i < XFER_NR; i++)
		if (sc->transfer_xfer[i] != nullptr) {
			usbd_free_xfer(sc->transfer_xfer[i]);
			sc->transfer_xfer[i] = nullptr;
		}
	sc->datain_buffer = nullptr;
}

int
umass_match(device_t, cfdata_t, void *aux)
{
	struct usb_interface_attach_args *uaa = (struct usb_interface_attach_args *)aux;
	const struct umass_quirk *q = umass_lookup((uint16_t)uaa->vendor, (uint16_t)uaa->product);
	if (q != nullptr && q->match != -1)
		return q->match;
	if (uaa->class_ != 8)
		return UMATCH_NONE;
	if (uaa->subclass < 1 || uaa->subclass > 6)
		return 3;
	switch (uaa->protocol) {
	case 0: case 1: case 2: case 0x50:
		return 5;
	default:
		return 4;
	}
}

void
umass_attach(device_t parent, device_t self, void *aux)
{
	struct umass_softc *sc = (struct umass_softc *)device_private(self);
	struct usb_interface_attach_args *uaa = (struct usb_interface_attach_args *)aux;
	(void)parent;
	sc->sc_dev = self;
	sc->sc_refcnt = -1;
	char *devinfo = usbd_devinfo_alloc(uaa->device, 0);
	aprint_naive("\n");
	aprint_normal(": %s\n", devinfo);
	usbd_devinfo_free(devinfo);
	sc->sc_udev = uaa->device;
	sc->sc_iface = uaa->interface;
	sc->sc_ifaceno = (uint8_t)uaa->ifaceno;

	const struct umass_quirk *q = umass_lookup((uint16_t)uaa->vendor, (uint16_t)uaa->product);
	if (q != nullptr) {
		sc->sc_wire = q->wire;
		sc->sc_cmd = q->cmd;
		sc->sc_quirks = q->quirks;
		sc->sc_busquirks = q->busquirks;
		if (q->fixup != nullptr)
			q->fixup(sc);
	}
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_iface);
	if (id == nullptr)
		return;
	if (sc->sc_wire == 0) {
		switch (id->bInterfaceProtocol) {
		case 0: sc->sc_wire = UMASS_WPROTO_CBI_I; break;
		case 1: sc->sc_wire = UMASS_WPROTO_CBI; break;
		case 2: case 0x50: sc->sc_wire = UMASS_WPROTO_BBB; break;
		default: return;
		}
	}
	if (sc->sc_cmd == 0) {
		switch (id->bInterfaceSubClass) {
		case 1: sc->sc_cmd = UMASS_CPROTO_RBC; break;
		case 2: case 3: case 5: sc->sc_cmd = UMASS_CPROTO_ATAPI; break;
		case 4: sc->sc_cmd = UMASS_CPROTO_UFI; break;
		case 6: sc->sc_cmd = UMASS_CPROTO_SCSI; break;
		default: return;
		}
	}
	aprint_verbose_dev(self, "using %s over %s\n", cmd_name(sc->sc_cmd), wire_name(sc->sc_wire));
	if (q != nullptr && q->init != nullptr && q->init(sc) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "quirk init failed\n");
		return;
	}
	id = usbd_get_interface_descriptor(sc->sc_iface);
	for (int i = 0; i < id->bNumEndpoints; i++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "could not read endpoint descriptor\n");
			return;
		}
		const uint8_t a = ed->bEndpointAddress, t = ed->bmAttributes & UE_XFERTYPE;
		if (UE_GET_DIR(a) == UE_DIR_IN && t == UE_BULK)
			sc->sc_epaddr[UMASS_BULKIN] = a;
		else if (UE_GET_DIR(a) != UE_DIR_IN && t == UE_BULK)
			sc->sc_epaddr[UMASS_BULKOUT] = a;
		else if (sc->sc_wire == UMASS_WPROTO_CBI_I && UE_GET_DIR(a) == UE_DIR_IN &&
		    t == UE_INTERRUPT)
			sc->sc_epaddr[UMASS_INTRIN] = a;
	}
	if (sc->sc_epaddr[UMASS_BULKIN] == 0 || sc->sc_epaddr[UMASS_BULKOUT] == 0 ||
	    (sc->sc_wire == UMASS_WPROTO_CBI_I && sc->sc_epaddr[UMASS_INTRIN] == 0)) {
		aprint_error_dev(self, "endpoint not found %u/%u/%u\n", sc->sc_epaddr[UMASS_BULKIN],
		    sc->sc_epaddr[UMASS_BULKOUT], sc->sc_epaddr[UMASS_INTRIN]);
		return;
	}
	sc->maxlun = 0;
	if (sc->sc_wire == UMASS_WPROTO_BBB && !(sc->sc_quirks & NO_GET_MAX_LUN)) {
		usb_status err = umass_bbb_get_max_lun(sc, &sc->maxlun);
		if (err != NORMAL_COMPLETION) {
			aprint_error_dev(self, "unable to get Max Lun: %s\n", usbd_errstr(err));
			return;
		}
		if (sc->maxlun > 0)
			sc->sc_busquirks |= QUIRK_ALL_LUNS;
	}
	if (usbd_open_pipe(sc->sc_iface, sc->sc_epaddr[UMASS_BULKOUT], OPEN_EXCLUSIVE,
	    &sc->sc_pipe[UMASS_BULKOUT]) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "cannot open %u-out pipe (bulk)\n", sc->sc_epaddr[UMASS_BULKOUT]);
		umass_disco(sc);
		return;
	}
	if (usbd_open_pipe(sc->sc_iface, sc->sc_epaddr[UMASS_BULKIN], OPEN_EXCLUSIVE,
	    &sc->sc_pipe[UMASS_BULKIN]) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "could not open %u-in pipe (bulk)\n", sc->sc_epaddr[UMASS_BULKIN]);
		umass_disco(sc);
		return;
	}
	if (sc->sc_wire == UMASS_WPROTO_CBI_I &&
	    usbd_open_pipe(sc->sc_iface, sc->sc_epaddr[UMASS_INTRIN], OPEN_EXCLUSIVE,
	    &sc->sc_pipe[UMASS_INTRIN]) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "couldn't open %u-in (intr)\n", sc->sc_epaddr[UMASS_INTRIN]);
		umass_disco(sc);
		return;
	}
	sc->transfer_state = TSTATE_IDLE;
	for (int i = 0; i < XFER_NR; i++) {
		sc->transfer_xfer[i] = usbd_alloc_xfer(sc->sc_udev);
		if (sc->transfer_xfer[i] == nullptr) {
			aprint_error_dev(self, "Out of memory\n");
			umass_disco(sc);
			return;
		}
	}
	sc->datain_buffer = usbd_alloc_buffer(sc->transfer_xfer[XFER_BBB_DATA],
	    UMASS_MAX_TRANSFER_SIZE);
	if (sc->datain_buffer == nullptr) {
		aprint_error_dev(self, "no buffer memory\n");
		umass_disco(sc);
		return;
	}
	sc->sc_methods = sc->sc_wire == UMASS_WPROTO_BBB ? &umass_bbb_methods : &umass_cbi_methods;

	int error;
	switch (sc->sc_cmd) {
	case UMASS_CPROTO_SCSI:
	case UMASS_CPROTO_RBC:
		error = umass_scsi_attach(sc);
		break;
	case UMASS_CPROTO_ATAPI:
	case UMASS_CPROTO_UFI:
		error = umass_atapi_attach(sc);
		break;
	case UMASS_CPROTO_ISD_ATA:
		error = umass_isdata_attach(sc);
		break;
	default:
		aprint_error_dev(self, "command protocol=0x%x not supported\n", sc->sc_cmd);
		umass_disco(sc);
		return;
	}
	if (error != 0) {
		aprint_error_dev(self, "bus attach failed\n");
		umass_disco(sc);
		return;
	}
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
}

int
umass_activate(device_t self, enum devact_t act)
{
	struct umass_softc *sc = (struct umass_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

int
umass_detach(device_t self, int flags)
{
	struct umass_softc *sc = (struct umass_softc *)device_private(self);
	pmf_device_deregister(self);
	for (int i = 0; i < UMASS_NEP; i++)
		if (sc->sc_pipe[i] != nullptr)
			usbd_abort_pipe(sc->sc_pipe[i]);
	int s = splsoftnet();
	if (--sc->sc_refcnt >= 0) {
#ifdef DIAGNOSTIC
		printf("waiting for refcnt\n");
#endif
		(void)tsleep(&sc->sc_refcnt, 22, "umassdet", 60 * hz);
	}
	splx(s);
	if (sc->bus != nullptr) {
		const int error = sc->sc_cmd == UMASS_CPROTO_ISD_ATA ? umass_isdata_detach(sc, flags) :
		    umass_scsipi_detach(sc, flags);
		if (error != 0)
			return error;
	}
	umass_disco(sc);
	if (sc->sc_udev != nullptr)
		usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return 0;
}

void
umass_childdet(device_t self, device_t child)
{
	(void)self;
	(void)child;
}

} // namespace

const struct umass_wire_methods umass_bbb_methods = {umass_bbb_transfer, umass_bbb_reset,
	umass_bbb_state};
const struct umass_wire_methods umass_cbi_methods = {umass_cbi_transfer, umass_cbi_reset,
	umass_cbi_state};

struct cfattach umass_ca = {
	"umass", {nullptr, nullptr}, sizeof(struct umass_softc), DEV_PRIV_SEPARATE,
	umass_match, umass_attach, umass_detach, umass_activate, nullptr, umass_childdet,
};
