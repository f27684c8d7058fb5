/*
 * Simulates a scanner that produces a computed test image. Window and mode blocks arrive as data
 * out and are stored by finish(); a later START turns them into a line length and line count, and
 * reads then walk through the image from there.
 */
#include "sim/dev/scsi/scanner.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace sim::scsi {

void
MustekScanner::start(Exchange &x)
{
	commands++;
	x.status = GOOD;
	x.ended = false;
	const uint8_t *c = x.cdb.data();
	if (x.cdb.size() < 6) {
		check_condition(*this, x, ILLEGAL_REQUEST, 0x20);
		return;
	}
	switch (c[0]) {
	case 0x00:
		return;
	case 0x03:
		request_sense(*this, x, c[4]);
		return;
	case 0x12:
		data_in(x, inquiry_data(0x06, false, "MUSTEK", product, "1.00"), c[4]);
		return;
	case 0x04:	// the window
	case 0x15:	// the mode
		x.dir = Dir::Out;
		x.want = c[4];
		return;
	case 0x1b:
		if (c[4] & 1) {
			starts++;
			// One byte a pixel; the resolution code is dpi / 3, the
			// window in 1/8 inch.
			const uint32_t dpi = mode[1] * 3u;
			// Eighths of an inch times 150 are 1200ths. A width of 68 gives 10200; at 75 dpi that
			// is 637 pixels, rounded up to an even 638.
			const uint32_t w = (uint32_t)((window[5] | window[6] << 8) -
			    (window[1] | window[2] << 8)) * 150;
			const uint32_t h = (uint32_t)((window[7] | window[8] << 8) -
			    (window[3] | window[4] << 8)) * 150;
			bpl = (w * dpi / 1200 + 1) & ~1u;
			lines = h * dpi / 1200;
			at = 0;
		} else {
			stops++;
		}
		return;
	case 0x0f: {
		std::vector<uint8_t> st = {(uint8_t)(busy > 0), (uint8_t)bpl, (uint8_t)(bpl >> 8),
			(uint8_t)lines, (uint8_t)(lines >> 8), (uint8_t)(lines >> 16)};
		if (busy > 0)
			busy--;
		data_in(x, st, c[4]);
		return;
	}
	case 0x08: {
		const uint32_t want = (uint32_t)c[2] << 16 | (uint32_t)c[3] << 8 | c[4];
		std::vector<uint8_t> d;
		// Reads continue where the last one stopped and come up short at the end of the image.
		// With bpl at 0 the loop is not entered, so pixel() meets no division by zero.
		for (uint32_t n = 0; n < want * bpl && at < bpl * lines; n++, at++)
			d.push_back(pixel(at / bpl, at % bpl));
		data_in(x, d, (uint32_t)d.size());
		return;
	}
	default:
		check_condition(*this, x, ILLEGAL_REQUEST, 0x20);
		return;
	}
}

void
MustekScanner::finish(Exchange &x)
{
	if (x.ended || x.dir != Dir::Out || x.cdb.empty())
		return;
	// A short block replaces just the leading bytes; a long one is cut to the array.
	if (x.cdb[0] == 0x04)
		memcpy(window, x.out.data(), std::min<size_t>(sizeof(window), x.out.size()));
	else if (x.cdb[0] == 0x15)
		memcpy(mode, x.out.data(), std::min<size_t>(sizeof(mode), x.out.size()));
}

MustekScanner *
add_scanner(Bus &b, unsigned id, const std::string &spec, std::string *err)
{
	if (spec != "scanner") {
		*err = spec + ": scanner";
		return nullptr;
	}
	Target *t = b.targets[id] ? b.targets[id].get() : b.add(id);
	auto s = std::make_unique<MustekScanner>();
	MustekScanner *p = s.get();
	t->luns[0] = std::move(s);
	return p;
}

} // namespace sim::scsi
