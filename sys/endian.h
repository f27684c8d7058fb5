/*
 * Converts 16-, 32- and 64-bit integers to and from big- and little-endian bytes with shifts, so
 * the host's own byte order does not matter. The 64-bit routines are built from two 32-bit ones.
 * No length is checked: the buffer must hold 2, 4 or 8 bytes.
 */
#ifndef _SYS_ENDIAN_H_
#define _SYS_ENDIAN_H_

// Byte-order encoding at any alignment: stores and loads byte by byte.

#include "sys/types.h"

inline void be16enc(void *buf, uint16_t u)
{
	uint8_t *p = (uint8_t *)buf;
	p[0] = (uint8_t)(u >> 8);
	p[1] = (uint8_t)u;
}

inline void le16enc(void *buf, uint16_t u)
{
	uint8_t *p = (uint8_t *)buf;
	p[0] = (uint8_t)u;
	p[1] = (uint8_t)(u >> 8);
}

// 0x12345678 is stored as 12 34 56 78; le32enc stores 78 56 34 12.
inline void be32enc(void *buf, uint32_t u)
{
	uint8_t *p = (uint8_t *)buf;
	p[0] = (uint8_t)(u >> 24);
	p[1] = (uint8_t)(u >> 16);
	p[2] = (uint8_t)(u >> 8);
	p[3] = (uint8_t)u;
}

inline void le32enc(void *buf, uint32_t u)
{
	uint8_t *p = (uint8_t *)buf;
	p[0] = (uint8_t)u;
	p[1] = (uint8_t)(u >> 8);
	p[2] = (uint8_t)(u >> 16);
	p[3] = (uint8_t)(u >> 24);
}

inline void be64enc(void *buf, uint64_t u)
{
	uint8_t *p = (uint8_t *)buf;
	be32enc(p, (uint32_t)(u >> 32));
	be32enc(p + 4, (uint32_t)u);
}

inline void le64enc(void *buf, uint64_t u)
{
	uint8_t *p = (uint8_t *)buf;
	le32enc(p, (uint32_t)u);
	le32enc(p + 4, (uint32_t)(u >> 32));
}

inline uint16_t be16dec(const void *buf)
{
	const uint8_t *p = (const uint8_t *)buf;
	return (uint16_t)((p[0] << 8) | p[1]);
}

inline uint16_t le16dec(const void *buf)
{
	const uint8_t *p = (const uint8_t *)buf;
	return (uint16_t)(p[0] | (p[1] << 8));
}

inline uint32_t be32dec(const void *buf)
{
	const uint8_t *p = (const uint8_t *)buf;
	// Without the cast the byte would be shifted as a signed int, and 0x80 or more would reach the
	// sign bit.
	return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) |
	    ((uint32_t)p[2] << 8) | p[3];
}

inline uint32_t le32dec(const void *buf)
{
	const uint8_t *p = (const uint8_t *)buf;
	return ((uint32_t)p[3] << 24) | ((uint32_t)p[2] << 16) |
	    ((uint32_t)p[1] << 8) | p[0];
}

inline uint64_t be64dec(const void *buf)
{
	const uint8_t *p = (const uint8_t *)buf;
	return ((uint64_t)be32dec(p) << 32) | be32dec(p + 4);
}

inline uint64_t le64dec(const void *buf)
{
	const uint8_t *p = (const uint8_t *)buf;
	// Widened before the shift, as shifting a 32-bit value by 32 is undefined.
	return ((uint64_t)le32dec(p + 4) << 32) | le32dec(p);
}

#endif
