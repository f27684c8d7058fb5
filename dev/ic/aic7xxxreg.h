// The aic7xxx chip's registers and sequencer scratch locations as the
// driver uses them, and the host-memory formats the sequencer reads and
// writes: the 64-byte hardware SCB and the scatter/gather element.
#ifndef _DEV_IC_AIC7XXXREG_H_
#define _DEV_IC_AIC7XXXREG_H_

#include "sys/types.h"

// Chip registers (byte offsets in the register window).
enum : uint32_t {
	SCSISEQ = 0x00,
	SXFRCTL0 = 0x01,
	SXFRCTL1 = 0x02,
	SCSISIGI = 0x03,
	SCSISIGO = 0x03,
	SCSIRATE = 0x04,
	SCSIID = 0x05,
	SCSIOFFSET = 0x05,	// Ultra2
	SCSIDATL = 0x06,
	STCNT = 0x08,
	OPTIONMODE = 0x08,	// alternate page (DT chips)
	SSTAT0 = 0x0b,
	CLRSINT0 = 0x0b,
	SSTAT1 = 0x0c,
	CLRSINT1 = 0x0c,
	SSTAT2 = 0x0d,
	SSTAT3 = 0x0e,
	SCSIID_ULTRA2 = 0x0f,
	SIMODE0 = 0x10,
	SIMODE1 = 0x11,
	SCSIBUSL = 0x12,
	SELTIMER = 0x18,
	SEECTL_2840 = 0x1b,
	TARGID = 0x1b,
	TARGID_HI = 0x1c,
	BRDCTL = 0x1d,
	SEECTL = 0x1e,
	SBLKCTL = 0x1f,
	SEQCTL = 0x60,
	SEQRAM = 0x61,
	SEQADDR0 = 0x62,
	SEQADDR1 = 0x63,
	ACCUM = 0x64,
	SINDEX = 0x65,
	DINDEX = 0x66,
	STACK = 0x6f,
	TARG_OFFSET = 0x70,	// Ultra2: per-target offset
	DSCOMMAND0 = 0x84,
	DSCOMMAND1 = 0x85,
	DSPCISTATUS = 0x86,
	HCNTRL = 0x87,
	HADDR = 0x88,
	HCNT = 0x8c,
	SCBPTR = 0x90,
	INTSTAT = 0x91,
	CLRINT = 0x92,
	ERROR = 0x92,
	DFCNTRL = 0x93,
	DFSTATUS = 0x94,
	CRCCONTROL1 = 0x9d,
	SCSIPHASE = 0x9e,
	SFUNCT = 0x9f,
	CCSCBCTL = 0xeb,
	CCSGCTL = 0xee,
	CCSCBCNT = 0xef,
	SCBBADDR = 0xf0,
	HNSCB_QOFF = 0xf4,
	SNSCB_QOFF = 0xf6,
	SDSCB_QOFF = 0xf8,
	QOFF_CTLSTA = 0xfa,
	DFF_THRSH = 0xfb,
};

// Sequencer scratch RAM.
enum : uint32_t {
	SRAM_BASE = 0x20,
	BUSY_TARGETS = 0x20,
	ULTRA_ENB = 0x30,
	DISC_DSB = 0x32,
	CMDSIZE_TABLE = 0x30,
	SCRATCH_38 = 0x38,
	NEXT_QUEUED_SCB = 0x39,
	MSG_OUT = 0x3a,
	SEQ_FLAGS = 0x3c,
	SAVED_SCSIID = 0x3d,
	SAVED_LUN = 0x3e,
	LASTPHASE = 0x3f,
	WAITING_SCBH = 0x40,
	DISCONNECTED_SCBH = 0x41,
	FREE_SCBH = 0x42,
	HSCB_ADDR = 0x44,
	SHARED_DATA_ADDR = 0x48,
	KERNEL_QINPOS = 0x4c,
	QINPOS = 0x4d,
	QOUTPOS = 0x4e,
	KERNEL_TQINPOS = 0x4f,
	TQINPOS = 0x50,
	ARG_1 = 0x51,
	ARG_2 = 0x52,
	LAST_MSG = 0x53,
	SCSISEQ_TEMPLATE = 0x54,
	DATA_COUNT_ODD = 0x55,
	SEQ_FLAGS2 = 0x57,
	SCSICONF = 0x5a,
};

// SCB window (the slot SCBPTR selects).
enum : uint32_t {
	SCB_BASE = 0xa0,
	SCB_RESIDUAL_DATACNT = 0xa0,
	SCB_RESIDUAL_SGPTR = 0xa4,
	SCB_CONTROL = 0xb8,
	SCB_SCSIID = 0xb9,
	SCB_LUN = 0xba,
	SCB_TAG = 0xbb,
	SCB_SCSIRATE = 0xbd,
	SCB_SCSIOFFSET = 0xbe,
	SCB_NEXT = 0xbf,
	SCB_64_BTT = 0xd0,
};

// Host control.
enum : uint8_t {
	CHIPRST = 0x01,
	CHIPRSTACK = 0x01,
	INTEN = 0x02,
	PAUSE = 0x04,
	IRQMS = 0x08,
	POWRDN = 0x40,
};

// Sequencer control.
enum : uint8_t {
	LOADRAM = 0x01,
	STEP = 0x04,
	FASTMODE = 0x10,
	PERRORDIS = 0x80,
	FAILDIS = 0x20,
};

// Interrupt status and clear.
enum : uint8_t {
	SEQINT = 0x01,
	CMDCMPLT = 0x02,
	SCSIINT = 0x04,
	BRKADRINT = 0x08,
	INT_PEND = SEQINT | SCSIINT | BRKADRINT,
	CLRSEQINT = 0x01,
	CLRCMDINT = 0x02,
	CLRSCSIINT = 0x04,
	CLRBRKADRINT = 0x08,
	CLRPARERR = 0x10,
	SEQINT_MASK = 0xf1,
};

// Block control, transfer control 1, simode1, clear register 1.
enum : uint8_t {
	SELBUSB = 0x08,
	ALT_MODE = 0x80,	// SFUNCT: the alternate register page
	SELWIDE = 0x02,
	STPWEN = 0x01,
	BITBUCKET = 0x80,
	ENSCSIRST = 0x20,
	ENBUSFREE = 0x08,
	CLRBUSFREE = 0x08,
	CLRSCSIINT_1 = 0x04,
	ENSELO = 0x40,
	ENSELI = 0x20,
	ENRSELI = 0x10,
	ENAUTOATNP = 0x02,
};

// SEEPROM control.
enum : uint8_t {
	SEEMS = 0x20,
	SEERDY = 0x10,
	SEECS = 0x08,
	SEECK = 0x04,
	SEEDO = 0x02,
	SEEDI = 0x01,
};

// Hardware SCB control byte.
enum : uint8_t {
	SCB_DISCONNECTED = 0x04,
	SCB_ULTRAENB = 0x08,
	SCB_MK_MESSAGE = 0x10,
	SCB_TAG_TYPE = 0x03,
	SCB_TAG_ENB = 0x20,
	SCB_DISCENB = 0x40,
	SCB_STATUS_RCVD = 0x80,
};

// S/G pointer low bits.
enum : uint32_t {
	SG_LIST_NULL = 0x01,
	SG_FULL_RESID = 0x02,
	SG_RESID_VALID = 0x04,
	SG_PTR_MASK = 0xfffffff8,
	AHC_SG_LEN_MASK = 0x00ffffff,
	AHC_SG_HIGH_ADDR_MASK = 0x7f000000,
	AHC_DMA_LAST_SEG = 0x80000000,
};

constexpr uint8_t SCB_LIST_NULL = 0xff;

// The hardware SCB (little-endian words, fetched by the sequencer).
struct hardware_scb {
	union {
		uint8_t	cdb[12];
		uint32_t cdb_ptr;
		struct {
			uint32_t residual_datacnt;
			uint32_t residual_sgptr;
			uint8_t	scsi_status;
		} status;
	} shared_data;
	uint32_t dataptr;
	uint32_t datacnt;
	uint32_t sgptr;
	uint8_t	control;
	uint8_t	scsiid;
	uint8_t	lun;
	uint8_t	tag;
	uint8_t	cdb_len;
	uint8_t	scsirate;
	uint8_t	scsioffset;
	uint8_t	next;
	uint8_t	cdb32[32];
};
static_assert(sizeof(struct hardware_scb) == 64);
static_assert(__builtin_offsetof(struct hardware_scb, dataptr) == 12);
static_assert(__builtin_offsetof(struct hardware_scb, sgptr) == 20);
static_assert(__builtin_offsetof(struct hardware_scb, control) == 24);
static_assert(__builtin_offsetof(struct hardware_scb, tag) == 27);
static_assert(__builtin_offsetof(struct hardware_scb, next) == 31);
static_assert(__builtin_offsetof(struct hardware_scb, cdb32) == 32);

struct ahc_dma_seg {
	uint32_t addr;
	uint32_t len;
};
static_assert(sizeof(struct ahc_dma_seg) == 8);

// The shared data area: completion queue, then input queue.
constexpr int AHC_QUEUE_SIZE = 256;
constexpr int AHC_SHARED_SIZE = 2 * AHC_QUEUE_SIZE;

#endif
