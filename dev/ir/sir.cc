// Asynchronous SIR framing: flags, byte stuffing and the 16-bit frame
// check sequence of HDLC-like framing (reflected 0x1021, initial 0xffff,
// complemented, low byte first).

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/uio.h"
#include "dev/ir/irframevar.h"

namespace {

// BOF, EOF and CE have meaning on the line, so put_stuffed escapes them inside a frame. A data
// byte of 0xc0 goes out as 0x7d 0xe0, and 0x7d as 0x7d 0x5d.
constexpr uint8_t SIR_BOF = 0xc0, SIR_EOF = 0xc1, SIR_CE = 0x7d, SIR_EXTRA_BOF = 0xff;
constexpr uint8_t SIR_ESC_BIT = 0x20;
constexpr size_t SIR_CHUNK = 512;

struct fcs_table {
	uint16_t v[256];
	constexpr fcs_table() : v()
	{
		// Each entry is the remainder after shifting one byte value through eight bits, low bit
		// first, computed at compile time. Entry 1 ends at 0x1189, which the assertion below
		// checks.
		for (unsigned b = 0; b < 256; b++) {
			unsigned c = b;
			for (int k = 0; k < 8; k++)
				c = (c & 1) != 0 ? (c >> 1) ^ 0x8408 : c >> 1;
			v[b] = (uint16_t)c;
		}
	}
};
constexpr fcs_table fcstab;
static_assert(fcstab.v[1] == 0x1189 && fcstab.v[255] == 0x0f78, "frame check table");

inline uint16_t
fcs_update(uint16_t fcs, uint8_t c)
{
	// The low byte picks the table entry and the high byte moves down. From 0xffff, a data byte of
	// 0x00 selects entry 255: 0x00ff ^ 0x0f78 = 0x0f87.
	return (uint16_t)((fcs >> 8) ^ fcstab.v[(fcs ^ c) & 0xff]);
}

// Writes what fits; the position counts every byte of the frame.
struct sir_out {
	uint8_t *buf;
	size_t size;
	size_t pos;
	void put(uint8_t c)
	{
		if (pos < size)
			buf[pos] = c;
		pos++;
	}
	void put_stuffed(uint8_t c)
	{
		if (c == SIR_CE || c == SIR_BOF || c == SIR_EOF) {
			put(SIR_CE);
			put((uint8_t)(c ^ SIR_ESC_BIT));
		} else
			put(c);
	}
};

} // namespace

extern const uint16_t *const irda_fcstab = fcstab.v;

int
irda_sir_frame(uint8_t *buf, size_t bufsize, struct uio *uio, int ebofs)
{
	sir_out o = {buf, bufsize, 0};
	for (int i = 0; i < ebofs; i++)
		o.put(SIR_EXTRA_BOF);
	o.put(SIR_BOF);
	// The check covers the data before stuffing. For the single byte 0x00 it ends as 0x0f87,
	// complemented 0xf078, so with no extra flags the frame is c0 00 78 f0 c1.
	uint16_t fcs = 0xffff;
	uint8_t chunk[SIR_CHUNK];
	while (uio->uio_resid > 0) {
		const size_t n = MIN((size_t)uio->uio_resid, sizeof(chunk));
		const int error = uiomove(chunk, n, uio);
		if (error != 0)
			return -error;
		for (size_t i = 0; i < n; i++) {
			fcs = fcs_update(fcs, chunk[i]);
			o.put_stuffed(chunk[i]);
		}
	}
	fcs = (uint16_t)~fcs;
	// The check bytes are stuffed like data, because either may equal a flag.
	o.put_stuffed((uint8_t)(fcs & 0xff));
	o.put_stuffed((uint8_t)(fcs >> 8));
	o.put(SIR_EOF);
	// The position keeps counting past the end of the buffer, so an overlong frame is noticed
	// here, after all the data has been consumed. The five-byte frame above needs a bufsize of at
	// least 6.
	if (o.pos >= bufsize)
		return -EINVAL;
	return (int)o.pos;
}
