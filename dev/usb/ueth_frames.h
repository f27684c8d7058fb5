#ifndef _DEV_USB_UETH_FRAMES_H_
#define _DEV_USB_UETH_FRAMES_H_

// The receive framing of each USB Ethernet chip, apart from the drivers
// so that the edge cases and a fuzzer reach the same code: each parser
// looks at a received transfer of n bytes and says where the next frame
// lies, never outside the n bytes.

#include "sys/types.h"

enum ueth_rx_verdict {
	UETH_RX_FRAME,		// a frame at off, len bytes
	UETH_RX_ERROR,		// an input error; nothing more in the transfer
	UETH_RX_COLLISION,	// a collision the chip reported; dropped
	UETH_RX_IGNORE,		// nothing to count
	UETH_RX_END,		// no more frames in the transfer
};

struct ueth_rx_frame {
	uint32_t off, len;
};

// One frame to a transfer.
enum ueth_rx_verdict aue_rx_parse(const uint8_t *, uint32_t n, struct ueth_rx_frame *);
enum ueth_rx_verdict cdce_rx_parse(const uint8_t *, uint32_t n, bool crc,
    struct ueth_rx_frame *);
enum ueth_rx_verdict cue_rx_parse(const uint8_t *, uint32_t n, struct ueth_rx_frame *);
enum ueth_rx_verdict kue_rx_parse(const uint8_t *, uint32_t n, struct ueth_rx_frame *);
enum ueth_rx_verdict udav_rx_parse(const uint8_t *, uint32_t n, struct ueth_rx_frame *);
enum ueth_rx_verdict url_rx_parse(const uint8_t *, uint32_t n, struct ueth_rx_frame *);

// Several frames to a transfer: the next one from *at, which moves past
// it. A frame the axe header says is longer than what is left comes
// whole-remainder (the chip's last, cut frame).
enum ueth_rx_verdict axe_rx_next(const uint8_t *, uint32_t n, uint32_t *at,
    struct ueth_rx_frame *);
enum ueth_rx_verdict smsc_rx_next(const uint8_t *, uint32_t n, uint32_t *at,
    struct ueth_rx_frame *);

// Why a Remote NDIS packet message was refused, for the driver's message.
enum urndis_rx_why {
	URNDIS_RX_SHORT_BUFFER, URNDIS_RX_BAD_TYPE, URNDIS_RX_SHORT_MSG, URNDIS_RX_LONG_MSG,
	URNDIS_RX_OUT_OF_MSG, URNDIS_RX_SHORT_FRAME,
};
struct urndis_rx_msg {
	enum urndis_rx_why why;
	uint32_t left, type, mlen, doff, dlen;
	uint64_t end;
};
enum ueth_rx_verdict urndis_rx_next(const uint8_t *, uint32_t n, uint32_t *at,
    struct ueth_rx_frame *, struct urndis_rx_msg *);
// A query completion's information field: true when offset and length
// (from byte 8) lie within the message's own length, counted in 64 bits.
bool	urndis_query_fits(uint32_t infooff, uint32_t infolen, uint32_t msglen, uint64_t *end);

#endif
