#ifndef _DEV_USB_UMASSVAR_H_
#define _DEV_USB_UMASSVAR_H_

// The mass-storage driver's record, shared by its wire protocols
// (umass.cc) and the upper halves that hand it commands (umass_scsipi.cc).

#include "sys/types.h"
#include "sys/device.h"
#include "dev/usb/usbdi.h"

struct umass_softc;

// What the upper half learns of a command.
enum : int { STATUS_CMD_OK = 0, STATUS_CMD_UNKNOWN = 1, STATUS_CMD_FAILED = 2, STATUS_WIRE_FAILED = 3 };
enum : int { DIR_NONE = 0, DIR_IN = 1, DIR_OUT = 2 };
enum : uint8_t { UMASS_WPROTO_BBB = 1, UMASS_WPROTO_CBI = 2, UMASS_WPROTO_CBI_I = 3 };
enum : uint8_t {
	UMASS_CPROTO_SCSI = 1, UMASS_CPROTO_ATAPI = 2, UMASS_CPROTO_UFI = 3, UMASS_CPROTO_RBC = 4,
	UMASS_CPROTO_ISD_ATA = 5,
};
// Driver quirks.
enum : uint32_t {
	WRONG_CSWSIG = 0x01, IGNORE_CSWTAG = 0x02, RBC_PAD_TO_12 = 0x04, NO_GET_MAX_LUN = 0x08,
	IGNORE_RESIDUE = 0x10,
};

typedef void (*umass_callback)(struct umass_softc *, void *, int, int);

struct umass_wire_methods {
	void	(*wire_xfer)(struct umass_softc *, int, void *, int, void *, int, int, uint32_t,
	    umass_callback, void *);
	void	(*wire_reset)(struct umass_softc *, int);
	void	(*wire_state)(struct usb_xfer *, void *, usb_status);
};
extern const struct umass_wire_methods umass_bbb_methods, umass_cbi_methods;

constexpr uint32_t CBWSIGNATURE = 0x43425355, CSWSIGNATURE = 0x53425355,
	CSWSIGNATURE_OLYMPUS_C1 = 0x55425355;
constexpr int UMASS_BBB_CBW_SIZE = 31, UMASS_BBB_CSW_SIZE = 13;
constexpr int UMASS_MAX_TRANSFER_SIZE = 65536;
constexpr uint32_t UMASS_TIMEOUT = 5000;

// The Bulk-Only wrappers as they cross the wire.
struct umass_bbb_cbw {
	uint8_t	dCBWSignature[4];
	uint8_t	dCBWTag[4];
	uint8_t	dCBWDataTransferLength[4];
	uint8_t	bCBWFlags;
	uint8_t	bCBWLUN;
	uint8_t	bCDBLength;
	uint8_t	CBWCDB[16];
};
static_assert(sizeof(struct umass_bbb_cbw) == UMASS_BBB_CBW_SIZE);
static_assert(__builtin_offsetof(struct umass_bbb_cbw, CBWCDB) == 15);

struct umass_bbb_csw {
	uint8_t	dCSWSignature[4];
	uint8_t	dCSWTag[4];
	uint8_t	dCSWDataResidue[4];
	uint8_t	bCSWStatus;
};
static_assert(sizeof(struct umass_bbb_csw) == UMASS_BBB_CSW_SIZE);
static_assert(__builtin_offsetof(struct umass_bbb_csw, bCSWStatus) == 12);

constexpr uint8_t CSWSTATUS_GOOD = 0, CSWSTATUS_FAILED = 1, CSWSTATUS_PHASE = 2;

// Transfer slots, one per protocol step.
enum : int {
	XFER_BBB_CBW = 0, XFER_BBB_DATA = 1, XFER_BBB_DCLEAR = 2, XFER_BBB_CSW1 = 3,
	XFER_BBB_CSW2 = 4, XFER_BBB_SCLEAR = 5, XFER_BBB_RESET1 = 6, XFER_BBB_RESET2 = 7,
	XFER_BBB_RESET3 = 8,
	XFER_CBI_CB = 0, XFER_CBI_DATA = 1, XFER_CBI_STATUS = 2, XFER_CBI_DCLEAR = 3,
	XFER_CBI_SCLEAR = 4, XFER_CBI_RESET1 = 5, XFER_CBI_RESET2 = 6, XFER_CBI_RESET3 = 7,
	XFER_NR = 9,
};

// Wire states: 0 idle, 1-9 Bulk-Only, 10-17 CBI.
enum : int {
	TSTATE_IDLE = 0, TSTATE_BBB_COMMAND = 1, TSTATE_BBB_DATA = 2, TSTATE_BBB_DCLEAR = 3,
	TSTATE_BBB_STATUS1 = 4, TSTATE_BBB_SCLEAR = 5, TSTATE_BBB_STATUS2 = 6,
	TSTATE_BBB_RESET1 = 7, TSTATE_BBB_RESET2 = 8, TSTATE_BBB_RESET3 = 9,
	TSTATE_CBI_COMMAND = 10, TSTATE_CBI_DATA = 11, TSTATE_CBI_STATUS = 12,
	TSTATE_CBI_DCLEAR = 13, TSTATE_CBI_SCLEAR = 14, TSTATE_CBI_RESET1 = 15,
	TSTATE_CBI_RESET2 = 16, TSTATE_CBI_RESET3 = 17,
};

enum : int { UMASS_BULKIN = 0, UMASS_BULKOUT = 1, UMASS_INTRIN = 2, UMASS_NEP = 3 };

struct umass_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	uint8_t	sc_ifaceno;
	uint8_t	sc_epaddr[UMASS_NEP];
	struct usb_pipe *sc_pipe[UMASS_NEP];
	struct usb_device_request sc_req;
	const struct umass_wire_methods *sc_methods;
	uint8_t	sc_wire;
	uint8_t	sc_cmd;
	uint32_t sc_quirks;
	uint32_t sc_busquirks;
	struct umass_bbb_cbw cbw;
	struct umass_bbb_csw csw;
	uint8_t	cbl[12];	// the CBI command-block reset
	uint8_t	sbl[2];		// the CBI interrupt data block
	struct usb_xfer *transfer_xfer[XFER_NR];
	void	*datain_buffer;	// the 64 KiB bounce buffer of the data slot
	int	transfer_dir;
	void	*transfer_data;
	int	transfer_datalen;
	int	transfer_actlen;
	umass_callback transfer_cb;
	void	*transfer_priv;
	int	transfer_status;
	int	transfer_state;
	uint32_t timeout;
	uint8_t	maxlun;
	uint16_t sc_xfer_flags;
	uint8_t	sc_dying;
	int	sc_refcnt;
	int	sc_sense;
	void	*bus;		// the upper half's record
};

int	umass_scsi_attach(struct umass_softc *);
int	umass_atapi_attach(struct umass_softc *);
int	umass_scsipi_detach(struct umass_softc *, int);

// The shared tag counter, for tests that check the next wrapper.
extern uint32_t umass_next_tag;

#endif
