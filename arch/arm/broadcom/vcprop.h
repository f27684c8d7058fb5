/*
 * Describes the messages exchanged with the VideoCore firmware and tests its answers. A caller
 * lays out a buffer header, some tag structures and a closing null tag, and the firmware writes
 * its answers over the same memory. The caller then checks the buffer with
 * vcprop_buffer_success_p, each tag with vcprop_tag_success_p, and takes the answer's size from
 * vcprop_tag_resplen. The structures are the wire format, so their sizes and field order must not
 * change.
 */
#ifndef _ARM_BROADCOM_VCPROP_H_
#define _ARM_BROADCOM_VCPROP_H_

// The VideoCore firmware's property buffers: a header, tags one after the
// other, an end tag. Every word is little-endian 32 bits; the firmware
// sets bit 31 of the buffer's code and of each tag it answered.

#include "sys/types.h"

inline constexpr uint32_t VCPROP_PROCESS_REQUEST = 0;
inline constexpr uint32_t VCPROP_REQ_SUCCESS = 0x80000000u;
inline constexpr uint32_t VCPROPTAG_RESPONSE = 0x80000000u;
inline constexpr uint32_t VCPROPTAG_PROCESS_REQUEST_TAG = 0;

enum : uint32_t {
	VCPROPTAG_NULL = 0x00000000,
	VCPROPTAG_GET_FIRMWAREREV = 0x00000001,
	VCPROPTAG_GET_BOARDMODEL = 0x00010001,
	VCPROPTAG_GET_BOARDREVISION = 0x00010002,
	VCPROPTAG_GET_MACADDRESS = 0x00010003,
	VCPROPTAG_GET_BOARDSERIAL = 0x00010004,
	VCPROPTAG_GET_ARMMEMORY = 0x00010005,
	VCPROPTAG_GET_CMDLINE = 0x00050001,
	VCPROPTAG_GET_CLOCKRATE = 0x00030002,
	VCPROPTAG_GET_MAX_CLOCKRATE = 0x00030004,
	VCPROPTAG_GET_TEMPERATURE = 0x00030006,
	VCPROPTAG_GET_MIN_CLOCKRATE = 0x00030007,
	VCPROPTAG_GET_MAX_TEMPERATURE = 0x0003000A,
	// The setting twin of VCPROPTAG_GET_CLOCKRATE, with 0x8000 added to its number.
	VCPROPTAG_SET_CLOCKRATE = 0x00038002,
};

enum : uint32_t {
	VCPROP_CLK_EMMC = 1,
	VCPROP_CLK_UART = 2,
	VCPROP_CLK_ARM = 3,
};

struct vcprop_tag {
	uint32_t vpt_tag;
	// Leaves out this 12-byte header: a vcprop_tag_armmemory of 44 bytes has a value of 32.
	uint32_t vpt_len;	// value bytes
	uint32_t vpt_rcode;	// 0 asked; answered: bit 31 | bytes written
};
static_assert(sizeof(struct vcprop_tag) == 12, "tag header as the firmware reads it");

struct vcprop_buffer_hdr {
	// Bytes of the whole buffer, header and end tag included: 8 + 20 + 4 = 32 for one clock-rate
	// tag.
	uint32_t vpb_len;
	uint32_t vpb_rcode;
};
static_assert(sizeof(struct vcprop_buffer_hdr) == 8, "buffer header as the firmware reads it");

struct vcprop_tag_fwrev {
	struct vcprop_tag tag;
	uint32_t rev;
};
struct vcprop_tag_boardmodel {
	struct vcprop_tag tag;
	uint32_t model;
};
struct vcprop_tag_boardrev {
	struct vcprop_tag tag;
	uint32_t rev;
};
struct vcprop_tag_macaddr {
	struct vcprop_tag tag;
	// Two words hold the six address bytes, leaving the last two bytes over.
	uint32_t addr[2];
};
struct vcprop_memory {
	uint32_t base;
	uint32_t size;
};
enum { VCPROP_MAXMEMBLOCKS = 4 };
struct vcprop_tag_armmemory {
	struct vcprop_tag tag;
	struct vcprop_memory mem[VCPROP_MAXMEMBLOCKS];
};
struct vcprop_tag_boardserial {
	struct vcprop_tag tag;
	uint32_t sn[2];
};
enum { VCPROP_MAXCMDLINE = 256 };
struct vcprop_tag_cmdline {
	struct vcprop_tag tag;
	// An answer of 256 bytes fills the array and leaves no room for a terminating NUL, so bound
	// reads by the response length.
	uint8_t cmdline[VCPROP_MAXCMDLINE];
};
struct vcprop_tag_clockrate {
	struct vcprop_tag tag;
	uint32_t id;
	uint32_t rate;
};
struct vcprop_tag_temperature {
	struct vcprop_tag tag;
	uint32_t id;
	uint32_t value;
};
static_assert(sizeof(struct vcprop_tag_armmemory) == 44, "four pairs");
static_assert(sizeof(struct vcprop_tag_cmdline) == 268, "a 256-byte value");
static_assert(sizeof(struct vcprop_tag_clockrate) == 20, "id and rate");

inline bool
vcprop_buffer_success_p(const struct vcprop_buffer_hdr *vpbh)
{
	return (vpbh->vpb_rcode & VCPROP_REQ_SUCCESS) != 0;
}

inline bool
vcprop_tag_success_p(const struct vcprop_tag *vpt)
{
	return (vpt->vpt_rcode & VCPROPTAG_RESPONSE) != 0;
}

inline uint32_t
vcprop_tag_resplen(const struct vcprop_tag *vpt)
{
	// Drops the answered bit: 0x80000008 gives 8 bytes, one vcprop_memory pair. An unanswered tag
	// gives 0, as does an empty answer, so test vcprop_tag_success_p first.
	return vpt->vpt_rcode & ~VCPROPTAG_RESPONSE;
}

#endif
