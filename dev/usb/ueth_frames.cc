// The chips' receive framing; see ueth_frames.h.

#include "sys/types.h"
#include "dev/usb/ueth_frames.h"

namespace {

// Finds Ethernet frames inside a received transfer, reading the buffer in place and copying
// nothing. The single-frame parsers judge the whole transfer in one call; the _next parsers are
// called again with the same cursor until they answer UETH_RX_END. When a _next parser refuses
// input it puts the cursor at n, so the following call ends the loop.
constexpr uint32_t ETHER_HDR = 14, ETHER_CRC = 4;

inline uint32_t
le16(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}

inline uint32_t
le32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

} // namespace

enum ueth_rx_verdict
aue_rx_parse(const uint8_t *b, uint32_t n, struct ueth_rx_frame *f)
{
	// The frame, its CRC, then {length, status, 0}.
	if (n <= 4 + ETHER_CRC)
		return UETH_RX_ERROR;
	// The status is the third of the four trailer bytes, hence n - 2; the length beside it is not
	// read.
	if (b[n - 2] & 0x1e)
		return UETH_RX_ERROR;
	f->off = 0;
	f->len = n - 4 - ETHER_CRC;
	return UETH_RX_FRAME;
}

enum ueth_rx_verdict
cdce_rx_parse(const uint8_t *, uint32_t n, bool crc, struct ueth_rx_frame *f)
{
	// Signed, so a transfer shorter than its CRC goes negative and is ignored: 3 bytes with a CRC
	// give -1.
	const int len = (int)n - (crc ? (int)ETHER_CRC : 0);
	if (len <= 1)
		return UETH_RX_IGNORE;
	if (len < (int)ETHER_HDR)
		return UETH_RX_ERROR;
	f->off = 0;
	f->len = (uint32_t)len;
	return UETH_RX_FRAME;
}

enum ueth_rx_verdict
cue_rx_parse(const uint8_t *b, uint32_t n, struct ueth_rx_frame *f)
{
	if (n < 2)
		return UETH_RX_ERROR;
	const uint32_t len = le16(b);
	if (len < ETHER_HDR || len > n - 2)
		return UETH_RX_ERROR;
	f->off = 2;
	f->len = len;
	return UETH_RX_FRAME;
}

enum ueth_rx_verdict
kue_rx_parse(const uint8_t *b, uint32_t n, struct ueth_rx_frame *f)
{
	if (n <= 1)
		return UETH_RX_IGNORE;
	uint32_t len = le16(b);
	// A cut transfer is clamped, not refused: a header of 100 with 62 bytes received leaves 60,
	// which still passes.
	if (n < len + 2)
		len = n - 2;
	if (len < 60 || len > 2046)
		return UETH_RX_ERROR;
	f->off = 2;
	f->len = len;
	return UETH_RX_FRAME;
}

enum ueth_rx_verdict
udav_rx_parse(const uint8_t *b, uint32_t n, struct ueth_rx_frame *f)
{
	// {status, length with the CRC}, then the frame and its CRC.
	if (n < 3)
		return UETH_RX_ERROR;
	const uint32_t len = le16(b + 1);
	if (b[0] & 0x20)
		return UETH_RX_COLLISION;
	// Bit 0x40 alone is no error. The minimum of 14 also keeps the CRC subtraction from wrapping.
	if (len < ETHER_HDR || (b[0] & 0xbf) || len > n - 3)
		return UETH_RX_ERROR;
	f->off = 3;
	f->len = len - ETHER_CRC;
	return UETH_RX_FRAME;
}

enum ueth_rx_verdict
url_rx_parse(const uint8_t *b, uint32_t n, struct ueth_rx_frame *f)
{
	// The frame, then a trailer whose first word says it is whole.
	if (n <= 4)
		return UETH_RX_ERROR;
	if (!(le16(b + n - 4) & 0x1000))
		return UETH_RX_ERROR;
	f->off = 0;
	f->len = n - 4;
	return UETH_RX_FRAME;
}

enum ueth_rx_verdict
axe_rx_next(const uint8_t *b, uint32_t n, uint32_t *at, struct ueth_rx_frame *f)
{
	if (*at >= n)
		return UETH_RX_END;
	const uint32_t left = n - *at;
	if (left < 4) {
		*at = n;
		return UETH_RX_ERROR;
	}
	const uint8_t *h = b + *at;
	const uint32_t len = le16(h), ilen = le16(h + 2);
	// The second word must be the first one's complement: 0x003c goes with 0xffc3.
	if ((len ^ ilen) != 0xffff) {
		*at = n;
		return UETH_RX_ERROR;
	}
	f->off = *at + 4;
	if (left - 4 < len) {
		f->len = left - 4;
		*at = n;
		return UETH_RX_FRAME;
	}
	f->len = len;
	// Frames are padded to an even length: 61 bytes step the cursor by 4 + 62 = 66. The last pad
	// byte may be absent, so the cursor stops at n.
	const uint32_t step = 4 + ((len + 1) & ~1u);
	*at = step > left ? n : *at + step;
	return UETH_RX_FRAME;
}

enum ueth_rx_verdict
smsc_rx_next(const uint8_t *b, uint32_t n, uint32_t *at, struct ueth_rx_frame *f)
{
	if (*at >= n)
		return UETH_RX_END;
	const uint32_t left = n - *at;
	if (left < 4) {
		*at = n;
		return UETH_RX_ERROR;
	}
	const uint32_t st = le32(b + *at);
	// The error summary: the frame and the rest of the transfer are dropped.
	if (st & 0x8000) {
		*at = n;
		return UETH_RX_ERROR;
	}
	const uint32_t len = (st >> 16) & 0x3fff;
	// Unlike the axe parser, this one refuses a cut frame.
	if (len > left - 4 || len < ETHER_CRC) {
		*at = n;
		return UETH_RX_ERROR;
	}
	f->off = *at + 4;
	f->len = len - ETHER_CRC;
	*at += 4 + len;
	return UETH_RX_FRAME;
}

// In 32 bits an offset of 0xfffffff8 plus 8 would wrap to 0 and seem to fit.
bool
urndis_query_fits(uint32_t infooff, uint32_t infolen, uint32_t msglen, uint64_t *end)
{
	*end = (uint64_t)infooff + infolen + 8;
	return *end <= msglen;
}

enum ueth_rx_verdict
urndis_rx_next(const uint8_t *b, uint32_t n, uint32_t *at, struct ueth_rx_frame *f,
    struct urndis_rx_msg *why)
{
	if (*at >= n)
		return UETH_RX_END;
	const uint32_t left = n - *at;
	// The cursor moves to the end first, so a refusal below drops the rest; a good message sets it
	// back to its own end.
	why->left = left;
	*at = n;
	if (left < 44) {
		why->why = URNDIS_RX_SHORT_BUFFER;
		return UETH_RX_IGNORE;
	}
	const uint8_t *m = b + (n - left);
	why->type = le32(m);
	why->mlen = le32(m + 4);
	why->doff = le32(m + 8);
	why->dlen = le32(m + 12);
	if (why->type != 1) {
		why->why = URNDIS_RX_BAD_TYPE;
		return UETH_RX_IGNORE;
	}
	if (why->mlen < 44) {
		why->why = URNDIS_RX_SHORT_MSG;
		return UETH_RX_IGNORE;
	}
	if (why->mlen > left) {
		why->why = URNDIS_RX_LONG_MSG;
		return UETH_RX_IGNORE;
	}
	// Offset 36 and length 60 end at 104, which a 104-byte message just holds.
	if (!urndis_query_fits(why->doff, why->dlen, why->mlen, &why->end)) {
		why->why = URNDIS_RX_OUT_OF_MSG;
		return UETH_RX_IGNORE;
	}
	if (why->dlen < ETHER_HDR) {
		why->why = URNDIS_RX_SHORT_FRAME;
		return UETH_RX_ERROR;
	}
	f->off = (n - left) + 8 + why->doff;
	f->len = why->dlen;
	*at = (n - left) + why->mlen;
	return UETH_RX_FRAME;
}
