/*
 * Gives the driver one set of names for register offsets, register bits and descriptor fields,
 * with small helpers that pack and unpack those fields. The helpers work on values in host order;
 * descriptor words must be converted to or from the controller's byte order around them, as the
 * dump code does through its decoders. The SET helpers mask their argument and shift it into
 * place, so results can be ORed into one flags word, but an oversized value is cut silently. The
 * static assertions hold the layouts to the sizes the hardware expects.
 */
#ifndef _DEV_USB_OHCIREG_H_
#define _DEV_USB_OHCIREG_H_

// The OpenHCI register window, the descriptors the controller reads from
// memory and the communication area it shares with the driver.

#include "sys/types.h"

enum : uint32_t {
	OHCI_REVISION = 0x00,
	OHCI_CONTROL = 0x04,
	OHCI_COMMAND_STATUS = 0x08,
	OHCI_INTERRUPT_STATUS = 0x0c,
	OHCI_INTERRUPT_ENABLE = 0x10,
	OHCI_INTERRUPT_DISABLE = 0x14,
	OHCI_HCCA = 0x18,
	OHCI_CONTROL_HEAD_ED = 0x20,
	OHCI_BULK_HEAD_ED = 0x28,
	OHCI_DONE_HEAD = 0x30,
	OHCI_FM_INTERVAL = 0x34,
	OHCI_FM_NUMBER = 0x3c,
	OHCI_PERIODIC_START = 0x40,
	OHCI_RH_DESCRIPTOR_A = 0x48,
	OHCI_RH_DESCRIPTOR_B = 0x4c,
	OHCI_RH_STATUS = 0x50,
};
// Ports count from 1: port 1 is at 0x54 and port 2 at 0x58. Passing 0 wraps round to 0x50, which
// is OHCI_RH_STATUS.
constexpr uint32_t OHCI_RH_PORT_STATUS(int n) { return 0x54 + 4 * (uint32_t)(n - 1); }

inline constexpr uint32_t OHCI_REV_HI(uint32_t r) { return (r >> 4) & 0xf; }
inline constexpr uint32_t OHCI_REV_LO(uint32_t r) { return r & 0xf; }
inline constexpr bool OHCI_REV_LEGACY(uint32_t r) { return (r & 0x100) != 0; }

// Bits of several registers share this enum, so equal values can mean different things: OHCI_CLF
// and OHCI_WDH are both 0x02.
enum : uint32_t {
	OHCI_CBSR_MASK = 0x3, OHCI_RATIO_1_4 = 0x3,
	OHCI_PLE = 0x04, OHCI_IE = 0x08, OHCI_CLE = 0x10, OHCI_BLE = 0x20,
	// A two-bit field, to be compared after masking: suspend has both the resume and the
	// operational bit set, and reset is zero.
	OHCI_HCFS_MASK = 0xc0, OHCI_HCFS_RESET = 0x00, OHCI_HCFS_RESUME = 0x40,
	OHCI_HCFS_OPERATIONAL = 0x80, OHCI_HCFS_SUSPEND = 0xc0,
	OHCI_IR = 0x100, OHCI_RWC = 0x200,
	OHCI_HCR = 0x01, OHCI_CLF = 0x02, OHCI_BLF = 0x04, OHCI_OCR = 0x08,
	OHCI_SO = 0x01, OHCI_WDH = 0x02, OHCI_SF = 0x04, OHCI_RD = 0x08, OHCI_UE = 0x10,
	OHCI_FNO = 0x20, OHCI_RHSC = 0x40, OHCI_OC = 0x40000000, OHCI_MIE = 0x80000000u,
	OHCI_ALL_INTRS = 0x4000007f,
	// Comes to 0x5b. The master enable OHCI_MIE is not included and has to be added separately.
	OHCI_NORMAL_INTRS = OHCI_SO | OHCI_WDH | OHCI_RD | OHCI_UE | OHCI_RHSC,
	OHCI_FIT = 0x80000000u,
	OHCI_NOCP = 0x1000, OHCI_PSM = 0x100, OHCI_NPS = 0x200,
	OHCI_LPSC = 0x10000,
	UPS_C_MASK = 0xffff0000u,
};
inline constexpr uint32_t OHCI_GET_FI(uint32_t f) { return f & 0x3fff; }
// With fi = 11999 this is 11789 * 6 / 7 = 10104, shifted to 0x27780000. An fi below 210 would
// wrap, as the arithmetic is unsigned.
inline constexpr uint32_t OHCI_FSMPS(uint32_t fi) { return ((fi - 210) * 6 / 7) << 16; }
inline constexpr uint32_t OHCI_PERIODIC(uint32_t fi) { return fi * 9 / 10; }
inline constexpr int OHCI_GET_NDP(uint32_t a) { return (int)(a & 0xff); }
inline constexpr int OHCI_GET_POTPGT(uint32_t a) { return (int)(a >> 24); }

// Endpoint descriptor, 16 bytes.
struct ohci_ed {
	uint32_t ed_flags;
	uint32_t ed_tailp;
	uint32_t ed_headp;
	uint32_t ed_nexted;
};
static_assert(sizeof(struct ohci_ed) == 16);
enum : uint32_t {
	OHCI_ED_DIR_TD = 0x0000, OHCI_ED_DIR_OUT = 0x0800, OHCI_ED_DIR_IN = 0x1000,
	OHCI_ED_SPEED = 0x2000, OHCI_ED_SKIP = 0x4000, OHCI_ED_FORMAT_ISO = 0x8000,
	// These belong to ed_headp. Descriptors are aligned to at least 16 bytes, so the low address
	// bits are free for flags, and OHCI_HEADMASK must be applied before the word is used as an
	// address.
	OHCI_ED_HALTED = 0x1, OHCI_ED_TOGGLECARRY = 0x2, OHCI_HEADMASK = 0xfffffffcu,
};
inline constexpr uint32_t OHCI_ED_SET_FA(uint32_t a) { return a & 0x7f; }
inline constexpr uint32_t OHCI_ED_SET_EN(uint32_t e) { return (e & 0xf) << 7; }
inline constexpr uint32_t OHCI_ED_SET_MAXP(uint32_t p) { return (p & 0x7ff) << 16; }

// General transfer descriptor, 16 bytes.
struct ohci_td {
	uint32_t td_flags;
	uint32_t td_cbp;
	uint32_t td_nexttd;
	// Address of the last byte of the buffer, not one past it.
	uint32_t td_be;
};
static_assert(sizeof(struct ohci_td) == 16);
enum : uint32_t {
	OHCI_TD_R = 0x00040000, OHCI_TD_SETUP = 0x00000000, OHCI_TD_OUT = 0x00080000,
	OHCI_TD_IN = 0x00100000, OHCI_TD_NOINTR = 0x00e00000, OHCI_TD_DI_MASK = 0x00e00000,
	OHCI_TD_TOGGLE_CARRY = 0x00000000, OHCI_TD_TOGGLE_0 = 0x02000000,
	OHCI_TD_TOGGLE_1 = 0x03000000, OHCI_TD_TOGGLE_MASK = 0x03000000,
	OHCI_TD_NOCC = 0xf0000000u,
};
inline constexpr uint32_t OHCI_TD_SET_DI(uint32_t d) { return (d & 7) << 21; }
inline constexpr uint32_t OHCI_TD_GET_CC(uint32_t f) { return f >> 28; }

// Isochronous transfer descriptor, 32 bytes.
constexpr int OHCI_ITD_NOFFSET = 8;
struct ohci_itd {
	uint32_t itd_flags;
	uint32_t itd_bp0;
	uint32_t itd_nextitd;
	uint32_t itd_be;
	uint16_t itd_offset[OHCI_ITD_NOFFSET];
};
static_assert(sizeof(struct ohci_itd) == 32);
inline constexpr uint32_t OHCI_ITD_SET_SF(uint32_t f) { return f & 0xffff; }
inline constexpr uint32_t OHCI_ITD_SET_DI(uint32_t d) { return (d & 7) << 21; }
// Stores the count less one: 8 frames become 0x07000000 and OHCI_ITD_GET_FC returns 8. A count of
// 0 also reads back as 8.
inline constexpr uint32_t OHCI_ITD_SET_FC(uint32_t c) { return ((c - 1) & 7) << 24; }
inline constexpr uint32_t OHCI_ITD_GET_FC(uint32_t f) { return ((f >> 24) & 7) + 1; }
inline constexpr uint32_t OHCI_ITD_GET_CC(uint32_t f) { return f >> 28; }
inline constexpr uint32_t OHCI_ITD_PAGE_SELECT = 0x1000;
// Bit 12 of the offset selects the second page and overlaps the condition code: 0x0123 gives
// 0xe123, but 0x1123 gives 0xf123. An entry not yet written back therefore reads as code 0xe or
// 0xf.
inline constexpr uint16_t OHCI_ITD_MK_OFFS(uint32_t o) { return (uint16_t)(0xe000 | (o & 0x1fff)); }
inline constexpr uint32_t OHCI_ITD_PSW_LENGTH(uint32_t w) { return w & 0xfff; }
inline constexpr uint32_t OHCI_ITD_PSW_GET_CC(uint32_t w) { return w >> 12; }
constexpr uint32_t OHCI_CC_NOT_ACCESSED = 0xe;

// Host controller communication area, 256 bytes.
constexpr int OHCI_NO_INTRS = 32;
constexpr size_t OHCI_HCCA_SIZE_BYTES = 256;
struct ohci_hcca {
	uint32_t hcca_interrupt_table[OHCI_NO_INTRS];
	uint32_t hcca_frame_number;
	uint32_t hcca_done_head;
	uint8_t	hcca_reserved[120];
};
static_assert(sizeof(struct ohci_hcca) == 256);
// Carried in bit 0 of hcca_done_head, so it must be stripped before that word is used as a TD
// address.
constexpr uint32_t OHCI_DONE_INTRS = 1;

enum : uint32_t { OHCI_CC_NO_ERROR = 0, OHCI_CC_STALL = 4 };

#endif
