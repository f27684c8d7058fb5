// Medium changers: the records a program exchanges with the 'c' ioctls of
// a changer unit. Elements are named by type and unit within the type.
#ifndef _SYS_CHIO_H_
#define _SYS_CHIO_H_

#include "sys/types.h"
#include "sys/ttycom.h"

// Numbering starts at 0, so a zero-filled request names picker 0 rather than no element.
inline constexpr int CHET_MT = 0;	// picker (medium transport)
inline constexpr int CHET_ST = 1;	// storage slot
inline constexpr int CHET_IE = 2;	// import/export portal
inline constexpr int CHET_DT = 3;	// drive (data transfer)

inline constexpr int CM_INVERT = 0x1;
inline constexpr int CE_INVERT1 = 0x1, CE_INVERT2 = 0x2;
inline constexpr int CP_INVERT = 0x1;
inline constexpr int CESR_VOLTAGS = 0x1;

// Fixed-width words keep the layout free of padding and independent of pointer size; these five
// make the 20 bytes that the move command's number also carries.
struct ch_move_req {
	int32_t cm_fromtype, cm_fromunit, cm_totype, cm_tounit, cm_flags;
};
static_assert(sizeof(struct ch_move_req) == 20);

struct ch_exchange_req {
	int32_t ce_srctype, ce_srcunit, ce_fdsttype, ce_fdstunit, ce_sdsttype, ce_sdstunit,
	    ce_flags;
};
static_assert(sizeof(struct ch_exchange_req) == 28);

struct ch_position_req {
	int32_t cp_type, cp_unit, cp_flags;
};
static_assert(sizeof(struct ch_position_req) == 12);

struct ch_params {
	int32_t cp_curpicker, cp_npickers, cp_nslots, cp_nportals, cp_ndrives;
};
static_assert(sizeof(struct ch_params) == 20);

struct ch_status_bytes_req {
	int32_t cesr_type;
	uint32_t cesr_data;	// user address: one byte per element
};
static_assert(sizeof(struct ch_status_bytes_req) == 8);

struct ch_status_req {
	int32_t cesr_type, cesr_unit, cesr_count, cesr_flags;
	// The buffer needs cesr_count times the 108 bytes of struct ch_element_status: three elements
	// take 324.
	uint32_t cesr_data;		// user address of cesr_count records
	uint32_t cesr_vendor_data;	// user address of cesr_count user addresses, or 0
};
static_assert(sizeof(struct ch_status_req) == 24);

struct ch_voltag {
	char	cv_tag[33];
	// Fills byte 33, so that cv_serial starts at the even offset 34 with no hidden padding.
	uint8_t	cv_pad;
	uint16_t cv_serial;
};
static_assert(sizeof(struct ch_voltag) == 36);

// The mode is a number in the low four bits, not a flag: mask with CSVR_MODE_MASK before
// comparing, since CSVR_MODE_SET is 0 and cannot be tested as a bit. CSVR_ALTERNATE lies above the
// mask, so 0x11 is replace plus alternate.
inline constexpr int CSVR_MODE_SET = 0, CSVR_MODE_REPLACE = 1, CSVR_MODE_CLEAR = 2,
	CSVR_MODE_MASK = 0xf, CSVR_ALTERNATE = 0x10;

struct ch_voltag_req {
	int32_t csvr_type, csvr_unit, csvr_flags;
	struct ch_voltag csvr_voltag;
};
static_assert(sizeof(struct ch_voltag_req) == 48);

struct ch_element_status {
	uint32_t ces_flags;
	char	ces_xname[16];
	int32_t	ces_from_type, ces_from_unit;
	struct ch_voltag ces_pvoltag, ces_avoltag;
	uint32_t ces_vendor_len;
	uint8_t	ces_asc, ces_ascq, ces_target, ces_lun;
};
static_assert(sizeof(struct ch_element_status) == 108);
// Four bytes of flags, 16 of name and two 4-byte words put the first tag at 28; two 36-byte tags
// then bring ces_vendor_len to 100.
static_assert(__builtin_offsetof(struct ch_element_status, ces_pvoltag) == 28);
static_assert(__builtin_offsetof(struct ch_element_status, ces_vendor_len) == 100);

inline constexpr uint32_t CESTATUS_FULL = 0x0001, CESTATUS_IMPEXP = 0x0002,
	CESTATUS_EXCEPT = 0x0004, CESTATUS_ACCESS = 0x0008, CESTATUS_EXENAB = 0x0010,
	CESTATUS_INENAB = 0x0020, CESTATUS_INVERTED = 0x0040, CESTATUS_NOTBUS = 0x0080,
	CESTATUS_STATUS_VALID = 0x0100, CESTATUS_XNAME_VALID = 0x0200,
	CESTATUS_FROM_VALID = 0x0400, CESTATUS_PVOL_VALID = 0x0800,
	CESTATUS_AVOL_VALID = 0x1000, CESTATUS_TARGET_VALID = 0x2000,
	CESTATUS_LUN_VALID = 0x4000;

// Pending events, read as one 32-bit word.
inline constexpr uint32_t CHEV_ELEMENT_STATUS_CHANGED = 0x1;

inline constexpr u_long CH_MOVE_MEDIUM = _IOW('c', 0x01, sizeof(struct ch_move_req));
inline constexpr u_long CH_EXCHANGE_MEDIUM = _IOW('c', 0x02, sizeof(struct ch_exchange_req));
inline constexpr u_long CH_POSITION = _IOW('c', 0x03, sizeof(struct ch_position_req));
inline constexpr u_long CH_GET_PICKER = _IOR('c', 0x04, 4);
inline constexpr u_long CH_SET_PICKER = _IOW('c', 0x05, 4);
inline constexpr u_long CH_GET_PARAMS = _IOR('c', 0x06, sizeof(struct ch_params));
inline constexpr u_long CH_INIT_STATUS = _IO('c', 0x07);
// Declared as input although it fetches: the record is copied in, and the results go out through
// the user address it holds. CH_GET_ELEMENT_STATUS works the same way.
inline constexpr u_long CH_GET_STATUS_BYTES = _IOW('c', 0x08, sizeof(struct ch_status_bytes_req));
inline constexpr u_long CH_GET_ELEMENT_STATUS = _IOW('c', 0x09, sizeof(struct ch_status_req));
inline constexpr u_long CH_SET_VOLUME_TAG = _IOW('c', 0x0a, sizeof(struct ch_voltag_req));
// A command number packs direction, record size, group and command: 0x80146301 is input, 0x14 = 20
// bytes, 0x63 = 'c', command 1. Resizing a record therefore changes its number and breaks programs
// already built, which these checks catch at compile time.
static_assert(CH_MOVE_MEDIUM == 0x80146301 && CH_EXCHANGE_MEDIUM == 0x801C6302);
static_assert(CH_POSITION == 0x800C6303 && CH_GET_PICKER == 0x40046304);
static_assert(CH_SET_PICKER == 0x80046305 && CH_GET_PARAMS == 0x40146306);
static_assert(CH_INIT_STATUS == 0x20006307 && CH_GET_STATUS_BYTES == 0x80086308);
static_assert(CH_GET_ELEMENT_STATUS == 0x80186309 && CH_SET_VOLUME_TAG == 0x8030630A);

#endif
