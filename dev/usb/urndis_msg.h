#ifndef _DEV_USB_URNDIS_MSG_H_
#define _DEV_USB_URNDIS_MSG_H_

// Remote NDIS messages as they cross the wire: 32-bit little-endian
// words, offsets counted from byte 8 of a message.

#include "sys/types.h"

enum : uint32_t {
	REMOTE_NDIS_PACKET_MSG = 0x00000001,
	REMOTE_NDIS_INITIALIZE_MSG = 0x00000002,
	REMOTE_NDIS_QUERY_MSG = 0x00000004,
	REMOTE_NDIS_SET_MSG = 0x00000005,
	REMOTE_NDIS_INITIALIZE_CMPLT = 0x80000002,
	REMOTE_NDIS_QUERY_CMPLT = 0x80000004,
	REMOTE_NDIS_SET_CMPLT = 0x80000005,
	REMOTE_NDIS_RESET_CMPLT = 0x80000006,
	REMOTE_NDIS_KEEPALIVE_CMPLT = 0x80000008,
};
enum : uint32_t {
	RNDIS_STATUS_SUCCESS = 0x00000000,
	RNDIS_STATUS_FAILURE = 0xc0000001,
	RNDIS_MAJOR_VERSION = 1, RNDIS_MINOR_VERSION = 1,
	RNDIS_DF_CONNECTIONLESS = 0x00000001,
	RNDIS_MEDIUM_802_3 = 0x00000000,
	OID_802_3_PERMANENT_ADDRESS = 0x01010101,
	OID_GEN_CURRENT_PACKET_FILTER = 0x0001010e,
	RNDIS_PACKET_TYPE_ALL_MULTICAST = 0x00000004,
	RNDIS_PACKET_TYPE_BROADCAST = 0x00000008,
};
// The class requests that carry them.
enum : uint8_t { URNDIS_SEND_ENCAPSULATED_COMMAND = 0x00, URNDIS_GET_ENCAPSULATED_RESPONSE = 0x01 };
enum : uint8_t { UICLASS_WIRELESS = 0xe0, UISUBCLASS_RF = 0x01, UIPROTO_RNDIS = 0x03 };

// Where offsets count from, and the sizes of what the driver builds.
constexpr uint32_t URNDIS_HDR_BASE = 8;
constexpr uint32_t URNDIS_INIT_LEN = 24, URNDIS_QUERY_LEN = 28, URNDIS_SET_LEN = 32;
constexpr uint32_t URNDIS_PACKET_HDR_LEN = 44;

// Field offsets of the completions.
constexpr uint32_t URNDIS_INIT_COMP_STATUS = 12, URNDIS_INIT_COMP_DEVFLAGS = 24,
	URNDIS_INIT_COMP_MEDIUM = 28;
constexpr uint32_t URNDIS_QUERY_COMP_STATUS = 12, URNDIS_QUERY_COMP_INFOLEN = 16,
	URNDIS_QUERY_COMP_INFOOFF = 20;

// The packet message's header, before each frame.
struct urndis_packet_msg {
	uint32_t rm_type, rm_len, rm_dataoffset, rm_datalen;
	uint32_t rm_oobdataoffset, rm_oobdatalen, rm_oobdataelements;
	uint32_t rm_pktinfooffset, rm_pktinfolen, rm_vchandle, rm_reserved;
};
static_assert(sizeof(struct urndis_packet_msg) == URNDIS_PACKET_HDR_LEN);

#endif
