// Fusion-MPT I/O controllers: the register window, the message frames the
// driver builds and reads, the adapter and request records, and the
// routines of the chip core (mpt), its printers (mpt_debug) and its kernel
// glue (mpt_zorvex).
#ifndef _DEV_IC_MPTVAR_H_
#define _DEV_IC_MPTVAR_H_

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/device.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/pci/pcivar.h"

// Register window.
constexpr bus_size_t MPT_OFFSET_DOORBELL = 0x00, MPT_OFFSET_SEQUENCE = 0x04,
	MPT_OFFSET_DIAGNOSTIC = 0x08, MPT_OFFSET_INTR_STATUS = 0x30, MPT_OFFSET_INTR_MASK = 0x34,
	MPT_OFFSET_REQUEST_Q = 0x40, MPT_OFFSET_REPLY_Q = 0x44;

// The state is the top four bits of the doorbell register, kept in place so values compare
// directly after masking.
constexpr uint32_t MPT_DB_STATE_MASK = 0xf0000000, MPT_DB_STATE_RESET = 0x00000000,
	MPT_DB_STATE_READY = 0x10000000, MPT_DB_STATE_RUNNING = 0x20000000,
	MPT_DB_STATE_FAULT = 0x40000000, MPT_DB_INUSE = 0x08000000;
// For a doorbell of 0x24000000 this gives 4, the host driver, while MPT_DB_STATE gives 0x20000000,
// the running state.
constexpr uint32_t MPT_DB_WHOINIT(uint32_t db) { return (db >> 24) & 7; }
constexpr uint32_t MPT_DB_STATE(uint32_t db) { return db & MPT_DB_STATE_MASK; }

// Bits of the interrupt status register. mpt_intr tests the reply bit before it touches the reply
// queue.
constexpr uint32_t MPT_INTR_DB_READY = 0x1, MPT_INTR_REPLY_READY = 0x8,
	MPT_INTR_DB_BUSY = 0x80000000;
// These have the same bit positions as the matching status bits, but belong to the mask register.
constexpr uint32_t MPT_INTR_DB_MASK = 0x1, MPT_INTR_REPLY_MASK = 0x8;
// Popped when the reply queue is empty. The value has bit 31 set like an address reply, so it must
// be tested before a descriptor is decoded.
constexpr uint32_t MPT_REPLY_EMPTY = 0xffffffff;
constexpr uint32_t MPT_DIAG_RESET_IOC = 0x04;

constexpr uint32_t MPT_FUNC_HANDSHAKE = 0x42, MPT_FUNC_IOC_MESSAGE_UNIT_RESET = 0x40;
// These codes go into byte 3 of a frame. The SCSI I/O code is zero, so a cleared frame already
// looks like an I/O request until its Function is set.
constexpr uint8_t MPI_FUNCTION_SCSI_IO_REQUEST = 0x00, MPI_FUNCTION_SCSI_TASK_MGMT = 0x01,
	MPI_FUNCTION_IOC_INIT = 0x02, MPI_FUNCTION_IOC_FACTS = 0x03, MPI_FUNCTION_CONFIG = 0x04,
	MPI_FUNCTION_PORT_FACTS = 0x05, MPI_FUNCTION_PORT_ENABLE = 0x06,
	MPI_FUNCTION_EVENT_NOTIFICATION = 0x07, MPI_FUNCTION_EVENT_ACK = 0x08;

constexpr uint8_t MPI_WHOINIT_HOST_DRIVER = 4, MPI_WHOINIT_PCI_PEER = 3;
constexpr uint8_t MPI_PORTTYPE_SCSI = 0x01, MPI_PORTTYPE_FC = 0x10, MPI_PORTTYPE_SAS = 0x30;
constexpr uint16_t MPI_PORTFACTS_PROTOCOL_INITIATOR = 0x08;
// Set in a reply when more replies to the same request will follow; done then keeps the request
// allocated.
constexpr uint8_t MPI_MSGFLAGS_CONTINUATION_REPLY = 0x80;

// Status codes.
constexpr uint16_t MPI_IOCSTATUS_MASK = 0x7fff, MPI_IOCSTATUS_SUCCESS = 0x0000,
	MPI_IOCSTATUS_BUSY = 0x0002, MPI_IOCSTATUS_INSUFFICIENT_RESOURCES = 0x0006,
	MPI_IOCSTATUS_SCSI_RECOVERED_ERROR = 0x0040, MPI_IOCSTATUS_SCSI_INVALID_BUS = 0x0041,
	MPI_IOCSTATUS_SCSI_INVALID_TARGETID = 0x0042, MPI_IOCSTATUS_SCSI_DEVICE_NOT_THERE = 0x0043,
	MPI_IOCSTATUS_SCSI_DATA_UNDERRUN = 0x0045, MPI_IOCSTATUS_SCSI_TASK_TERMINATED = 0x0048;
// Separate bits, so they are tested one by one and not compared as a whole.
constexpr uint8_t MPI_SCSI_STATE_AUTOSENSE_VALID = 0x01, MPI_SCSI_STATE_AUTOSENSE_FAILED = 0x02,
	MPI_SCSI_STATE_NO_SCSI_STATUS = 0x04;

// Scatter/gather element flags.
constexpr uint32_t MPI_SGE_FLAGS_END_OF_LIST = 0x01, MPI_SGE_FLAGS_64_BIT = 0x02,
	MPI_SGE_FLAGS_HOST_TO_IOC = 0x04, MPI_SGE_FLAGS_LOCAL = 0x08,
	MPI_SGE_FLAGS_TYPE_MASK = 0x30, MPI_SGE_FLAGS_TRANSACTION = 0x00,
	MPI_SGE_FLAGS_SIMPLE = 0x10, MPI_SGE_FLAGS_CHAIN = 0x30,
	MPI_SGE_FLAGS_END_OF_BUFFER = 0x40, MPI_SGE_FLAGS_LAST_ELEMENT = 0x80;
// A simple element of length zero with the last-element, end-of-buffer and end-of-list flags: 0x10
// | 0x80 | 0x40 | 0x01 = 0xD1 in the top byte.
constexpr uint32_t MPI_SGE_NO_DATA = 0xD1000000;

// Configuration pages.
constexpr uint8_t MPI_CONFIG_ACTION_PAGE_HEADER = 0, MPI_CONFIG_ACTION_PAGE_READ_CURRENT = 1,
	MPI_CONFIG_ACTION_PAGE_WRITE_CURRENT = 2;
// One byte holds both parts, so the type must be masked out before it is compared.
constexpr uint8_t MPI_CONFIG_PAGETYPE_SCSI_PORT = 3, MPI_CONFIG_PAGETYPE_SCSI_DEVICE = 4,
	MPI_CONFIG_PAGEATTR_MASK = 0xf0, MPI_CONFIG_PAGETYPE_MASK = 0x0f;

// Comes first in each page structure below, so a pointer to the header is also a pointer to the
// page. The page read and write calls are given such a pointer.
struct mpt_cfg_header {
	uint8_t	PageVersion;
	uint8_t	PageLength;	// 32-bit words
	uint8_t	PageNumber;
	uint8_t	PageType;	// type in bits 0-3, attribute in 4-7
};
static_assert(sizeof(struct mpt_cfg_header) == 4);

struct mpt_spi_port0 {
	struct mpt_cfg_header Header;
	// set_xfer_mode takes the period factor from bits 8-15 and the offset from bits 16-23, and
	// requests those same values for a target.
	uint32_t Capabilities;
	uint32_t PhysicalInterface;
};
struct mpt_spi_port1 {
	struct mpt_cfg_header Header;
	uint32_t Configuration;
	uint32_t OnBusTimerValue;
};
struct mpt_spi_port2_device {
	uint8_t	Timeout;
	uint8_t	SyncFactor;
	uint16_t DeviceFlags;
};
struct mpt_spi_port2 {
	struct mpt_cfg_header Header;
	uint32_t PortFlags;
	uint32_t PortSettings;
	// One entry per target, indexed by target number: 16 entries of 4 bytes after a 12-byte start
	// make the 76 bytes asserted below.
	struct mpt_spi_port2_device DeviceSettings[16];
};
// The settings in force for a target. mpt_get_xfer_mode decodes them with the same bit positions
// that page 1 uses for requests.
struct mpt_spi_dev0 {
	struct mpt_cfg_header Header;
	uint32_t NegotiatedParameters;
	uint32_t Information;
};
// The settings the host asks for. set_xfer_mode edits RequestedParameters and reads the page back
// after writing it.
struct mpt_spi_dev1 {
	struct mpt_cfg_header Header;
	uint32_t RequestedParameters;
	uint32_t Reserved;
	uint32_t Configuration;
};
// The pages are exchanged with the chip as raw bytes, so padding added by the compiler would shift
// fields; these checks stop the build if that happens.
static_assert(sizeof(struct mpt_spi_port0) == 12 && sizeof(struct mpt_spi_port1) == 12);
static_assert(sizeof(struct mpt_spi_port2) == 76 && sizeof(struct mpt_spi_dev0) == 12);
static_assert(sizeof(struct mpt_spi_dev1) == 16);

// Parameter-word bits.
constexpr uint32_t MPI_SCSIDEVPAGE1_RP_IU = 0x1, MPI_SCSIDEVPAGE1_RP_DT = 0x2,
	MPI_SCSIDEVPAGE1_RP_QAS = 0x4, MPI_SCSIDEVPAGE1_RP_WIDE = 0x20000000;

// Request and reply frames (little-endian; the CPU is too).
struct mpt_msg_facts_reply {
	uint16_t MsgVersion;
	uint8_t	MsgLength;
	uint8_t	Function;
	uint16_t HeaderVersion;
	uint8_t	IOCNumber;
	uint8_t	MsgFlags;
	uint32_t MsgContext;
	uint16_t Reserved2;
	uint16_t IOCStatus;
	uint32_t IOCLogInfo;
	uint8_t	MaxChainDepth;
	uint8_t	WhoInit;
	uint8_t	BlockSize;
	uint8_t	Flags;
	uint16_t ReplyQueueDepth;
	uint16_t RequestFrameSize;
	uint16_t Reserved_0101_FWVersion;
	uint16_t ProductID;
	uint32_t CurrentHostMfaHighAddr;
	// A limit on outstanding requests; the adapter offers two fewer than the smaller of the credit
	// count and the request pool.
	uint16_t GlobalCredits;
	uint8_t	NumberOfPorts;
	uint8_t	EventState;
	uint32_t CurrentSenseBufferHighAddr;
	uint16_t CurReplyFrameSize;
	uint8_t	MaxDevices;
	uint8_t	MaxBuses;
	uint32_t FWImageSize;
	uint32_t IOCCapabilities;
	uint32_t FWVersion;
};
static_assert(sizeof(struct mpt_msg_facts_reply) == 60);

// Function, MsgFlags, MsgContext and IOCStatus are at the same offsets as in the common reply
// header, so the frame can be examined before its kind is known.
struct mpt_msg_port_facts_reply {
	uint16_t Reserved;
	uint8_t	MsgLength;
	uint8_t	Function;
	uint16_t Reserved1;
	uint8_t	PortNumber;
	uint8_t	MsgFlags;
	uint32_t MsgContext;
	uint16_t Reserved2;
	uint16_t IOCStatus;
	uint32_t IOCLogInfo;
	uint8_t	Reserved3;
	uint8_t	PortType;
	uint16_t MaxDevices;
	uint16_t PortSCSIID;
	uint16_t ProtocolFlags;
	uint8_t	Reserved4[12];
};
static_assert(sizeof(struct mpt_msg_port_facts_reply) == 40);

struct mpt_msg_ioc_init {
	uint8_t	WhoInit;
	uint8_t	Reserved;
	uint8_t	ChainOffset;
	uint8_t	Function;
	uint8_t	Flags;
	uint8_t	MaxDevices;
	uint8_t	MaxBuses;
	uint8_t	MsgFlags;
	uint32_t MsgContext;
	uint16_t ReplyFrameSize;
	uint16_t Reserved1;
	uint32_t HostMfaHighAddr;
	// Sense buffer addresses in I/O requests are 32 bits wide; the upper half is given here once
	// for the controller.
	uint32_t SenseBufferHighAddr;
};
static_assert(sizeof(struct mpt_msg_ioc_init) == 24);

// The common reply header.
struct mpt_reply_header {
	uint16_t Specific0;
	uint8_t	MsgLength;
	uint8_t	Function;
	uint8_t	Specific4[3];
	uint8_t	MsgFlags;
	// Echoed from the request. Bit 31 set means a control message handled by ctlop; otherwise the
	// value is the request's index.
	uint32_t MsgContext;
	uint16_t Specific12;
	uint16_t IOCStatus;
	uint32_t IOCLogInfo;
};
static_assert(sizeof(struct mpt_reply_header) == 20);

// Like the other request frames it has Function in byte 3, which lets done and ctlop read the
// function before they know the type.
struct mpt_config_request {
	uint8_t	Action;
	uint8_t	Reserved;
	uint8_t	ChainOffset;
	uint8_t	Function;
	uint8_t	Reserved1[3];
	uint8_t	MsgFlags;
	uint32_t MsgContext;
	uint8_t	Reserved2[8];
	struct mpt_cfg_header Header;
	uint32_t PageAddress;
	uint32_t FlagsLength;
	uint32_t Address;
};
static_assert(sizeof(struct mpt_config_request) == 36);

struct mpt_scsi_io_request {
	uint8_t	TargetID;
	uint8_t	Bus;
	// Counted in 32-bit words from the start of the frame; it stays zero when the whole
	// scatter/gather list fits in the frame.
	uint8_t	ChainOffset;
	uint8_t	Function;
	uint8_t	CDBLength;
	uint8_t	SenseBufferLength;
	uint8_t	Reserved;
	uint8_t	MsgFlags;
	uint32_t MsgContext;
	// run_xfer places the unit number in byte 1 and leaves the other bytes zero.
	uint8_t	LUN[8];
	uint32_t Control;
	uint8_t	CDB[16];
	// The whole transfer's length in bytes, which the elements of the list add up to.
	uint32_t DataLength;
	uint32_t SenseBufferLowAddr;
	// the scatter/gather list follows at 48
};
static_assert(sizeof(struct mpt_scsi_io_request) == 48);

constexpr uint32_t MPI_SCSIIO_CONTROL_NODATATRANSFER = 0x00000000,
	MPI_SCSIIO_CONTROL_WRITE = 0x01000000, MPI_SCSIIO_CONTROL_READ = 0x02000000,
	MPI_SCSIIO_CONTROL_SIMPLEQ = 0x000, MPI_SCSIIO_CONTROL_HEADOFQ = 0x100,
	MPI_SCSIIO_CONTROL_ORDEREDQ = 0x200, MPI_SCSIIO_CONTROL_UNTAGGED = 0x500,
	MPI_SCSIIO_CONTROL_NO_DISCONNECT = 0x700;

// Sent when an I/O needs more than a bare success. SCSIStatus is the target's verdict and
// IOCStatus the controller's, and done weighs both.
struct mpt_scsi_io_reply {
	uint8_t	TargetID;
	uint8_t	Bus;
	uint8_t	MsgLength;
	uint8_t	Function;
	uint8_t	CDBLength;
	uint8_t	SenseBufferLength;
	uint8_t	Reserved;
	uint8_t	MsgFlags;
	uint32_t MsgContext;
	uint8_t	SCSIStatus;
	uint8_t	SCSIState;
	uint16_t IOCStatus;
	uint32_t IOCLogInfo;
	// Bytes actually moved. done subtracts it from the requested length, after checking that it is
	// not larger.
	uint32_t TransferCount;
	uint32_t SenseCount;
	uint32_t ResponseInfo;
};
static_assert(sizeof(struct mpt_scsi_io_reply) == 32);

struct mpt_event_notify_reply {
	// The length of Data in 32-bit words, not bytes.
	uint16_t EventDataLength;
	uint8_t	MsgLength;
	uint8_t	Function;
	uint16_t Reserved1;
	uint8_t	AckRequired;
	uint8_t	MsgFlags;
	uint32_t MsgContext;
	uint16_t Reserved2;
	uint16_t IOCStatus;
	uint32_t IOCLogInfo;
	uint32_t Event;
	uint32_t EventContext;
	// The first word of a variable-length array that starts at byte 28; readers must stay within
	// the 128-byte reply frame.
	uint32_t Data[1];
};

struct mpt_event_ack {
	uint8_t	Reserved[2];
	uint8_t	ChainOffset;
	uint8_t	Function;
	uint8_t	Reserved1[3];
	uint8_t	MsgFlags;
	uint32_t MsgContext;
	uint32_t Event;
	// Copied unchanged from the event, together with Event, so the IOC can tell which event is
	// being acknowledged.
	uint32_t EventContext;
};
static_assert(sizeof(struct mpt_event_ack) == 20);

// Sizes of the pools and frames.
constexpr int MPT_MAX_REQUESTS = 256;
// A request slot is 512 bytes: the frame starts at 0, configuration data at 128 and sense data in
// the last 32 bytes from 480. That leaves 480 - 128 = 352 bytes for a page. Chain segments of an
// I/O also have to end below 480.
constexpr uint32_t MPT_REQUEST_AREA = 512, MPT_REPLY_SIZE = 128, MPT_SENSE_SIZE = 32,
	MPT_SENSE_OFFSET = 480, MPT_CFG_DATA_OFFSET = 128,
	MPT_CFG_PAGE_ROOM = MPT_SENSE_OFFSET - MPT_CFG_DATA_OFFSET;
// With 4 KB pages a transfer of 0x30000 bytes covers 48 pages, or 49 when it starts inside a page.
// Raising MPT_MAXPHYS therefore needs more elements and room for them in the slot.
constexpr int MPT_SGL_MAX = 49;
constexpr uint32_t MPT_MAXPHYS = 0x30000;
// Lies above the 16-bit range, so it cannot be mistaken for an IOCStatus value.
constexpr int MPT_FAIL = 0x10000;

// ctlop moves a waited-for control request from REQ_ON_CHIP to REQ_DONE, and done refuses replies
// for a request that is REQ_FREE.
enum mpt_req_state_t : uint32_t {
	REQ_FREE = 0, REQ_IN_PROGRESS = 1, REQ_TIMEOUT = 2, REQ_ON_CHIP = 3, REQ_DONE = 4,
};

struct mpt_request {
	// Equals the record's position in request_pool and is sent as the message context; done checks
	// that the two agree.
	uint16_t index;
	struct scsipi_xfer *xfer;
	// CPU address of the slot; req_pbuf is the bus address of the same memory. The two sense
	// pointers form a pair in the same way.
	void	*req_vbuf;
	void	*sense_vbuf;
	bus_addr_t req_pbuf;
	bus_addr_t sense_pbuf;
	// Maps the transfer's data buffer, not the frame. It is loaded only while a command with data
	// is outstanding.
	bus_dmamap_t dmap;
	struct mpt_request *next;	// free-list link
	uint32_t debug;			// state
	// mpt_timeout compares this before and after draining the queue to see whether the request was
	// reused meanwhile.
	uint32_t sequence;
	uint32_t reply_desc;		// a control message's reply, for its waiter
};
typedef struct mpt_request request_t;

struct mpt_softc {
	device_t sc_dev;
	// The verbosity level has three bits, so it runs from 0 to 7; the glue code tests for 1 and 2.
	// It is unrelated to the request's field of the same name, which holds a state.
	uint8_t	debug : 3, : 1, is_fc : 1, is_scsi : 1, is_sas : 1, bus : 1;
	uint16_t mpt_global_credits;
	uint16_t request_frame_size;
	uint8_t	mpt_max_devices;
	uint16_t mpt_ini_id;
	struct mpt_spi_port0 mpt_port_page0;
	struct mpt_spi_port1 mpt_port_page1;
	struct mpt_spi_port2 mpt_port_page2;
	struct mpt_spi_dev0 mpt_dev_page0[16];
	struct mpt_spi_dev1 mpt_dev_page1[16];
	// This and the next two masks have one bit per target, 0 to 15, so a target number must be
	// checked before it is used as a shift.
	uint16_t mpt_tag_enable;
	uint16_t mpt_disc_enable;
	// Targets whose negotiated mode is still to be reported: set by set_xfer_mode, cleared by
	// mpt_get_xfer_mode.
	uint16_t mpt_report_xfer_mode;
	bus_space_tag_t sc_st;
	bus_space_handle_t sc_sh;
	bus_dma_tag_t sc_dmat;
	bus_dmamap_t reply_dmap;
	uint8_t	*reply;
	bus_addr_t reply_phys;
	bus_dmamap_t request_dmap;
	uint8_t	*request;
	// Base of the request area; subtracting it from a request's bus address gives the offset used
	// to sync that slot.
	bus_addr_t request_phys;
	request_t *request_pool;
	request_t *request_free_list;
	struct scsipi_adapter sc_adapter;
	// Must stay embedded by value, because the driver finds the softc by subtracting this member's
	// offset from the channel pointer.
	struct scsipi_channel sc_channel;
	uint32_t sequence;
	pci_chipset_tag_t sc_pc;
	pci_tag sc_tag;
	void	*sc_ih;
	// The DMA memory behind the two areas.
	bus_dma_segment_t reply_seg, request_seg;
};
typedef struct mpt_softc mpt_softc_t;

inline uint32_t
mpt_read(struct mpt_softc *mpt, bus_size_t off)
{
	return bus_space_read_4(mpt->sc_st, mpt->sc_sh, off);
}

inline void
mpt_write(struct mpt_softc *mpt, bus_size_t off, uint32_t v)
{
	bus_space_write_4(mpt->sc_st, mpt->sc_sh, off, v);
}

// mpt: the message interface, queues and bring-up.
int	mpt_wait_state(struct mpt_softc *, uint32_t);
int	mpt_wait_db_int(struct mpt_softc *);
int	mpt_wait_db_ack(struct mpt_softc *);
void	mpt_check_doorbell(struct mpt_softc *);
int	mpt_send_handshake_cmd(struct mpt_softc *, size_t, void *);
int	mpt_recv_handshake_reply(struct mpt_softc *, size_t, void *);
int	mpt_soft_reset(struct mpt_softc *);
void	mpt_hard_reset(struct mpt_softc *);
int	mpt_reset(struct mpt_softc *);
int	mpt_hw_init(struct mpt_softc *);
void	mpt_enable_ints(struct mpt_softc *);
void	mpt_disable_ints(struct mpt_softc *);
// The attribute lets the compiler check the arguments against the format string, which is the
// second parameter.
void	mpt_prt(struct mpt_softc *, const char *, ...) __attribute__((format(printf, 2, 3)));
int	mpt_dma_mem_alloc(struct mpt_softc *);
// Returns null when no request is available. The caller then owns the request until it is freed.
request_t *mpt_get_request(struct mpt_softc *);
void	mpt_free_request(struct mpt_softc *, request_t *);
void	mpt_send_cmd(struct mpt_softc *, request_t *);
uint32_t mpt_pop_reply_queue(struct mpt_softc *);
// Takes the descriptor shifted left by one, not the descriptor as popped from the queue.
void	mpt_free_reply(struct mpt_softc *, uint32_t);
// The reply frame a descriptor names, or null when it names no frame of
// the reply area.
void	*mpt_reply_ptr(struct mpt_softc *, uint32_t);
int	mpt_read_cfg_header(struct mpt_softc *, int, int, int, struct mpt_cfg_header *);
int	mpt_read_cfg_page(struct mpt_softc *, int, struct mpt_cfg_header *);
int	mpt_write_cfg_page(struct mpt_softc *, int, struct mpt_cfg_header *);
void	mpt_build_free_list(struct mpt_softc *);
int	mpt_init(struct mpt_softc *, uint32_t);

// mpt_zorvex: the interrupt handler and the scsipi adapter.
int	mpt_intr(void *);
void	mpt_scsipi_attach(struct mpt_softc *);
void	mpt_minphys(struct buf *);
void	mpt_scsipi_request(struct scsipi_channel *, enum scsipi_adapter_req, void *);
void	mpt_get_xfer_mode(struct mpt_softc *, struct scsipi_periph *);
// The argument is the request, whereas mpt_intr takes the softc; both arrive as untyped pointers.
void	mpt_timeout(void *);
// Ticks for a time-out of ms milliseconds.
int	mpt_timeout_ticks(int ms);

// mpt_debug: names and frame printers.
const char *mpt_ioc_function(int);
const char *mpt_ioc_status(int);
const char *mpt_ioc_event(int);
const char *mpt_ioc_diag(uint32_t);
const char *mpt_req_state(uint32_t);
void	mpt_print_db(uint32_t);
void	mpt_print_request(void *);
void	mpt_print_reply(void *);
void	mpt_print_scsi_io_request(void *);

// mpt_pci: the PCI front end.
int	mpt_pci_match(device_t, cfdata_t, void *);
void	mpt_pci_attach(device_t, device_t, void *);

#endif
