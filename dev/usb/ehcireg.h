/*
 * Gives driver code the offsets, bit masks and field extractors for the controller's registers,
 * and the memory layouts it shares with the controller. Capability offsets count from the start of
 * the window, while operational offsets count from the length read at EHCI_CAPLENGTH, so the two
 * sets need different bases. Transfers are described by qTDs hung from queue heads or by iTDs,
 * chained through link words that hold bus addresses.
 */
#ifndef _DEV_USB_EHCIREG_H_
#define _DEV_USB_EHCIREG_H_

// The EHCI controller's registers and its in-memory schedule records.

#include "sys/types.h"

// Capability registers, from the start of the window.
enum : uint32_t {
	EHCI_CAPLENGTH = 0x00,		// 8-bit
	EHCI_HCIVERSION = 0x02,		// 16-bit
	EHCI_HCSPARAMS = 0x04,
	EHCI_HCCPARAMS = 0x08,
	EHCI_MODE = 0xa8,		// host mode, embedded translators only
};

inline uint32_t EHCI_HCS_N_PORTS(uint32_t v) { return v & 0xf; }
inline uint32_t EHCI_HCS_PPC(uint32_t v) { return (v >> 4) & 1; }
inline uint32_t EHCI_HCS_N_PCC(uint32_t v) { return (v >> 8) & 0xf; }
inline uint32_t EHCI_HCS_N_CC(uint32_t v) { return (v >> 12) & 0xf; }
constexpr uint32_t EHCI_HCC_64BIT = 0x1;

// Operational registers, from CAPLENGTH.
enum : uint32_t {
	EHCI_USBCMD = 0x00,
	EHCI_USBSTS = 0x04,
	EHCI_USBINTR = 0x08,
	EHCI_FRINDEX = 0x0c,
	EHCI_CTRLDSSEGMENT = 0x10,
	EHCI_PERIODICLISTBASE = 0x14,
	EHCI_ASYNCLISTADDR = 0x18,
	EHCI_CONFIGFLAG = 0x40,
};
// Ports count from 1: port 1 is at 0x44, while 0 would land on EHCI_CONFIGFLAG at 0x40.
inline uint32_t EHCI_PORTSC(int n) { return 0x40 + 4 * (uint32_t)n; }

enum : uint32_t {
	EHCI_CMD_RS = 0x1, EHCI_CMD_HCRESET = 0x2, EHCI_CMD_FLS_M = 0xc, EHCI_CMD_PSE = 0x10,
	EHCI_CMD_ASE = 0x20, EHCI_CMD_IAAD = 0x40, EHCI_CMD_ITC_2 = 0x20000,
};
inline uint32_t EHCI_CMD_FLS(uint32_t v) { return (v >> 2) & 3; }

// The six low bits are events, acknowledged by writing 1 to them; HCH, PSS and ASS only report
// state.
enum : uint32_t {
	EHCI_STS_INT = 0x1, EHCI_STS_ERRINT = 0x2, EHCI_STS_PCD = 0x4, EHCI_STS_FLR = 0x8,
	EHCI_STS_HSE = 0x10, EHCI_STS_IAA = 0x20, EHCI_STS_INTRS_M = 0x3f,
	EHCI_STS_HCH = 0x1000, EHCI_STS_PSS = 0x4000, EHCI_STS_ASS = 0x8000,
};
// Comes to 0x37: the frame list rollover bit, 0x8, is left out.
constexpr uint32_t EHCI_NORMAL_INTRS = EHCI_STS_IAA | EHCI_STS_HSE | EHCI_STS_PCD |
    EHCI_STS_ERRINT | EHCI_STS_INT;

// The CLEAR bits are reset by writing 1, so a read-modify-write must mask them out or it loses
// pending changes.
enum : uint32_t {
	EHCI_PS_CS = 0x1, EHCI_PS_CSC = 0x2, EHCI_PS_PE = 0x4, EHCI_PS_PEC = 0x8,
	EHCI_PS_OCA = 0x10, EHCI_PS_OCC = 0x20, EHCI_PS_FPR = 0x40, EHCI_PS_SUSP = 0x80,
	EHCI_PS_PR = 0x100, EHCI_PS_LS_M = 0xc00, EHCI_PS_PP = 0x1000, EHCI_PS_PO = 0x2000,
	EHCI_PS_PIC_M = 0xc000, EHCI_PS_CLEAR = EHCI_PS_OCC | EHCI_PS_PEC | EHCI_PS_CSC,
};
inline uint32_t EHCI_PS_LS(uint32_t v) { return (v >> 10) & 3; }
constexpr uint32_t EHCI_PS_LS_K = 1;

// Link words.
enum : uint32_t {
	EHCI_LINK_TERMINATE = 0x1, EHCI_LINK_ITD = 0x0, EHCI_LINK_QH = 0x2,
	EHCI_NULL = EHCI_LINK_TERMINATE,
};

// A qTD as the controller reads it, with the upper buffer-pointer words.
struct ehci_qtd {
	uint32_t qtd_next;
	uint32_t qtd_altnext;
	uint32_t qtd_status;
	uint32_t qtd_buffer[5];
	uint32_t qtd_buffer_hi[5];
};
static_assert(sizeof(struct ehci_qtd) == 52);

enum : uint32_t {
	EHCI_QTD_PINGSTATE = 0x01, EHCI_QTD_MISSEDMICRO = 0x04, EHCI_QTD_XACTERR = 0x08,
	EHCI_QTD_BABBLE = 0x10, EHCI_QTD_BUFERR = 0x20, EHCI_QTD_HALTED = 0x40,
	EHCI_QTD_ACTIVE = 0x80, EHCI_QTD_IOC = 0x8000, EHCI_QTD_TOGGLE_MASK = 0x80000000u,
};

// A queue head, its overlay in qTD format.
struct ehci_qh {
	uint32_t qh_link;
	uint32_t qh_endp;
	uint32_t qh_endphub;
	uint32_t qh_curqtd;
	struct ehci_qtd qh_qtd;
};
// Four words plus the 52-byte overlay; the controller reads by offset, so padding or reordering
// would break it.
static_assert(sizeof(struct ehci_qh) == 68);

enum : uint32_t {
	EHCI_QH_SPEED_FULL = 0, EHCI_QH_SPEED_LOW = 1, EHCI_QH_SPEED_HIGH = 2,
	EHCI_QH_DTC = 0x4000, EHCI_QH_HRECL = 0x8000, EHCI_QH_CTL = 0x08000000,
	EHCI_QH_MULT_1 = 0x40000000,
};

// An isochronous transfer descriptor: one transaction word a microframe.
struct ehci_itd {
	uint32_t itd_next;
	uint32_t itd_ctl[8];
	uint32_t itd_bufr[7];
	uint32_t itd_bufr_hi[7];
};
static_assert(sizeof(struct ehci_itd) == 92);

enum : uint32_t {
	EHCI_ITD_ACTIVE = 0x80000000u, EHCI_ITD_BUF_ERR = 0x40000000, EHCI_ITD_BABBLE = 0x20000000,
	EHCI_ITD_ERROR = 0x10000000, EHCI_ITD_STATUS = 0xf0000000u, EHCI_ITD_IOC = 0x8000,
};
inline uint32_t EHCI_ITD_GET_LEN(uint32_t w) { return (w >> 16) & 0xfff; }

constexpr int EHCI_MAX_POLLRATE = 128;	// leaves of the interrupt tree
// A full binary tree over 128 leaves: 128 + 64 + ... + 1 = 255.
constexpr int EHCI_INTRQHS = 255;
constexpr int EHCI_FRAMELIST_MAXCOUNT = 1024;

#endif
