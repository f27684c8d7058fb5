// Enclosure services: every monitored thing of an enclosure is an object
// with a 4-byte status in the element-status format; the 'S' ioctls take a
// program's address as their argument.
#ifndef _SYS_SESIO_H_
#define _SYS_SESIO_H_

#include "sys/types.h"
#include "sys/ttycom.h"

// The group sits where other ioctls keep their size.
inline constexpr u_long
_SESIOC(int n)
{
	return IOC_VOID | ((u_long)'S' << 16) | (u_long)n;
}
inline constexpr u_long SES_OBJECT_COUNT = _SESIOC(1);
inline constexpr u_long SES_OBJECT_MAP = _SESIOC(2);
inline constexpr u_long SES_ENCLOSURE_STATUS_GET = _SESIOC(3);
inline constexpr u_long SES_ENCLOSURE_STATUS_SET = _SESIOC(4);
inline constexpr u_long SES_OBJECT_STATUS_GET = _SESIOC(5);
inline constexpr u_long SES_OBJECT_STATUS_SET = _SESIOC(6);
inline constexpr u_long SES_INIT_ENCLOSURE = _SESIOC(8);
static_assert(SES_OBJECT_COUNT == 0x20530001 && SES_INIT_ENCLOSURE == 0x20530008);

// Element types.
inline constexpr uint8_t SESTYP_DEVICE = 0x01, SESTYP_POWER = 0x02, SESTYP_FAN = 0x03,
	SESTYP_THERM = 0x04, SESTYP_DOORLOCK = 0x05, SESTYP_ALARM = 0x06;

// Status codes (byte 0 bits 0-3) and byte 0's flags.
inline constexpr uint8_t SES_OBJSTAT_UNSUPPORTED = 0, SES_OBJSTAT_OK = 1,
	SES_OBJSTAT_CRIT = 2, SES_OBJSTAT_NONCRIT = 3, SES_OBJSTAT_UNRECOV = 4,
	SES_OBJSTAT_NOTINSTALLED = 5, SES_OBJSTAT_UNKNOWN = 6, SES_OBJSTAT_NOTAVAIL = 7;
inline constexpr uint8_t SESCTL_CSEL = 0x80, SESCTL_PRDFAIL = 0x40, SESCTL_DISABLE = 0x20,
	SESCTL_RSTSWAP = 0x10;

// Enclosure status bits.
inline constexpr uint8_t SES_ENCSTAT_UNRECOV = 0x01, SES_ENCSTAT_CRITICAL = 0x02,
	SES_ENCSTAT_NONCRITICAL = 0x04, SES_ENCSTAT_INFO = 0x08;

struct ses_object {
	uint32_t obj_id;
	uint8_t	subencid;
	uint8_t	object_type;
	uint8_t	pad[2];
};
static_assert(sizeof(struct ses_object) == 8);

struct ses_objstat {
	uint32_t obj_id;
	uint8_t	cstat[4];
};
static_assert(sizeof(struct ses_objstat) == 8);

#endif
