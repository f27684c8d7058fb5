// UUID text form and byte encodings.

#include "sys/uuid.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"

// Writes a UUID as 36 characters of text and moves it to and from a 16-byte buffer. The le and be
// pairs differ only in the byte order of the three time fields; the clock sequence and node are
// copied byte by byte in both. Encoders and decoders must agree on the offsets, 0, 4, 6, 8, 9 and
// 10.
static char *
put_hex(char *p, uint32_t v, int digits)
{
	// Highest digit first, leading zeros kept: 0x1f with 4 digits gives 001f.
	for (int i = digits - 1; i >= 0; i--)
		*p++ = "0123456789abcdef"[(v >> (4 * i)) & 0xf];
	return p;
}

// "%08x-%04x-%04x-%04x-%04x%04x%04x", clock sequence and node read as
// big-endian 16-bit values.
int
uuid_snprintf(char *buf, size_t sz, const struct uuid *uuid)
{
	char text[37];
	char *p = text;
	p = put_hex(p, uuid->time_low, 8);
	*p++ = '-';
	p = put_hex(p, uuid->time_mid, 4);
	*p++ = '-';
	p = put_hex(p, uuid->time_hi_and_version, 4);
	*p++ = '-';
	// Reads two adjacent bytes, so clock_seq_low must directly follow this field in struct uuid.
	p = put_hex(p, be16dec(&uuid->clock_seq_hi_and_reserved), 4);
	*p++ = '-';
	for (size_t i = 0; i < UUID_NODE_LEN; i += 2)
		p = put_hex(p, be16dec(&uuid->node[i]), 4);
	*p = '\0';
	// With sz of 0, buf is not touched; the result is 36 however much was cut off.
	if (sz > 0)
		strlcpy(buf, text, sz);
	return (int)(p - text);
}

void
uuid_enc_le(void *buf, const struct uuid *uuid)
{
	uint8_t *p = (uint8_t *)buf;
	// A time_low of 0x12345678 is stored as 78 56 34 12.
	le32enc(p, uuid->time_low);
	le16enc(p + 4, uuid->time_mid);
	le16enc(p + 6, uuid->time_hi_and_version);
	p[8] = uuid->clock_seq_hi_and_reserved;
	p[9] = uuid->clock_seq_low;
	memcpy(p + 10, uuid->node, UUID_NODE_LEN);
}

void
uuid_dec_le(const void *buf, struct uuid *uuid)
{
	const uint8_t *p = (const uint8_t *)buf;
	uuid->time_low = le32dec(p);
	uuid->time_mid = le16dec(p + 4);
	uuid->time_hi_and_version = le16dec(p + 6);
	uuid->clock_seq_hi_and_reserved = p[8];
	uuid->clock_seq_low = p[9];
	memcpy(uuid->node, p + 10, UUID_NODE_LEN);
}

void
uuid_enc_be(void *buf, const struct uuid *uuid)
{
	uint8_t *p = (uint8_t *)buf;
	be32enc(p, uuid->time_low);
	be16enc(p + 4, uuid->time_mid);
	be16enc(p + 6, uuid->time_hi_and_version);
	p[8] = uuid->clock_seq_hi_and_reserved;
	p[9] = uuid->clock_seq_low;
	memcpy(p + 10, uuid->node, UUID_NODE_LEN);
}

void
uuid_dec_be(const void *buf, struct uuid *uuid)
{
	const uint8_t *p = (const uint8_t *)buf;
	uuid->time_low = be32dec(p);
	uuid->time_mid = be16dec(p + 4);
	uuid->time_hi_and_version = be16dec(p + 6);
	uuid->clock_seq_hi_and_reserved = p[8];
	uuid->clock_seq_low = p[9];
	memcpy(uuid->node, p + 10, UUID_NODE_LEN);
}
