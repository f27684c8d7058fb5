// Block I/O for devices whose 8- or 16-bit data register occupies the low
// part of a 32-bit bus word.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "arch/arm/arm32/bus_space_access.h"

namespace {

// Moves buffers through a data port with one bus access per value, in buffer order. The 16-bit
// routines use 32-bit port accesses through in16 and out16, and fall back from the block forms to
// insw or outsw when the count or alignment does not suit. Counts are in values, not bytes, and
// zero or negative counts transfer nothing.
inline bool aligned4(const void *p) { return ((uintptr_t)p & 3) == 0; }
inline uint16_t in16(vaddr_t port) { return (uint16_t)bs_reg_read(port, 4); }
// The value is put on both halves of the word: 0x1234 goes out as 0x12341234.
inline void out16(vaddr_t port, uint16_t v) { bs_reg_write(port, 4, (uint32_t)v << 16 | v); }

// One value into a buffer of any alignment, low byte first.
inline void
put16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

inline uint16_t
get16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

} // namespace

void
read_multi_1(vaddr_t port, uint8_t *buf, int count)
{
	// Single bytes until the buffer is word aligned, so that the loop below may store whole words.
	while (count > 0 && !aligned4(buf)) {
		*buf++ = (uint8_t)bs_reg_read(port, 1);
		count--;
	}
	// Still four separate port reads; only the memory store is combined, the first byte landing in
	// bits 0 to 7.
	for (; count >= 4; count -= 4, buf += 4) {
		uint32_t w = 0;
		for (int i = 0; i < 4; i++)
			w |= (bs_reg_read(port, 1) & 0xff) << (8 * i);
		*(uint32_t *)buf = w;
	}
	for (; count > 0; count--)
		*buf++ = (uint8_t)bs_reg_read(port, 1);
}

void
write_multi_1(vaddr_t port, const uint8_t *buf, int count)
{
	while (count > 0 && !aligned4(buf)) {
		bs_reg_write(port, 1, *buf++);
		count--;
	}
	for (; count >= 4; count -= 4, buf += 4) {
		const uint32_t w = *(const uint32_t *)buf;
		for (int i = 0; i < 4; i++)
			bs_reg_write(port, 1, (w >> (8 * i)) & 0xff);
	}
	for (; count > 0; count--)
		bs_reg_write(port, 1, *buf++);
}

void
insw(vaddr_t port, void *buf, int count)
{
	if (count <= 0)
		return;
	// Pairs fill whole words, so an odd count or an unaligned buffer takes the bytewise path.
	if ((count & 1) == 0 && aligned4(buf)) {
		uint32_t *w = (uint32_t *)buf;
		for (; count > 0; count -= 2) {
			// The first value is read in its own statement because C++ does not fix the order of
			// the two operands of |.
			const uint32_t lo = in16(port);
			*w++ = lo | (uint32_t)in16(port) << 16;
		}
		return;
	}
	uint8_t *p = (uint8_t *)buf;
	for (; count > 0; count--, p += 2)
		put16(p, in16(port));
}

void
outsw(vaddr_t port, const void *buf, int count)
{
	const uint8_t *p = (const uint8_t *)buf;
	for (; count > 0; count--, p += 2)
		out16(port, get16(p));
}

void
insw16(vaddr_t port, void *buf, int count)
{
	if (count <= 0)
		return;
	if ((count & 7) != 0 || !aligned4(buf)) {
		insw(port, buf, count);
		return;
	}
	uint32_t *w = (uint32_t *)buf;
	for (; count > 0; count -= 8)
		for (int i = 0; i < 4; i++) {
			const uint32_t lo = in16(port);
			*w++ = lo | (uint32_t)in16(port) << 16;
		}
}

void
outsw16(vaddr_t port, const void *buf, int count)
{
	if (count <= 0)
		return;
	if ((count & 7) != 0 || !aligned4(buf)) {
		outsw(port, buf, count);
		return;
	}
	const uint16_t *p = (const uint16_t *)buf;
	for (; count > 0; count -= 8)
		for (int i = 0; i < 8; i++)
			out16(port, *p++);
}

// Blocks of 8, 4, 2 and 1 values, each from consecutive words at the port.
void
inswm8(vaddr_t port, void *buf, int count)
{
	if (count <= 0)
		return;
	if (!aligned4(buf)) {
		insw(port, buf, count);
		return;
	}
	uint8_t *p = (uint8_t *)buf;
	// Each block starts again at the port itself. A count of 13 goes as 8, 4 and 1, reaching port
	// + 28, port + 12 and port.
	for (int block = 8; block > 0; block >>= 1)
		for (; count >= block; count -= block)
			for (int i = 0; i < block; i++, p += 2)
				put16(p, in16(port + 4 * (vaddr_t)i));
}

void
outswm8(vaddr_t port, const void *buf, int count)
{
	if (count <= 0)
		return;
	if (!aligned4(buf)) {
		outsw(port, buf, count);
		return;
	}
	const uint8_t *p = (const uint8_t *)buf;
	for (int block = 8; block > 0; block >>= 1)
		for (; count >= block; count -= block)
			for (int i = 0; i < block; i++, p += 2)
				out16(port + 4 * (vaddr_t)i, get16(p));
}
