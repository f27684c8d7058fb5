// Mustek flatbed scanners: the window in eighths of an inch, resolution
// and picture controls in the scanner's own mode block, START/STOP, and
// the image geometry the scanner reports checked against ours.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/param.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/callout.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/ssvar.h"

// Supplies the Mustek routines that the scanner driver calls through ss->special, which
// mustek_attach sets. mustek_set_params rounds and checks the caller's settings and stores them in
// ss->sio; mustek_trigger_scanner sends the window, mode and start commands in that order and
// waits until the scanner is ready. mustek_read then fetches whole lines and takes them off
// scan_lines and scan_window_size, so during a scan these two hold what is left and not the full
// image.
extern int hz;

namespace {

constexpr int MUSTEK_RETRIES = 4, MUSTEK_TIMEOUT = 5000, MUSTEK_READ_TIMEOUT = 10000;
constexpr int MUSTEK_UNIT = 150;	// 1/8 inch in 1/1200

// Pixels are rounded up to a multiple of 16 in the 1-bit modes and of 2 in the 8-bit ones, so a
// line fills whole bytes: 99 pixels become 112 (14 bytes) or 100 (100 bytes).
void
mustek_compute_sizes(struct ss_softc *ss)
{
	struct scan_io *sio = &ss->sio;
	uint32_t ppl = sio->scan_width * sio->scan_x_resolution / 1200;
	switch (sio->scan_image_mode) {
	case SIM_BINARY_MONOCHROME:
	case SIM_DITHERED_MONOCHROME:
		sio->scan_bits_per_pixel = 1;
		ppl = (ppl + 15) & ~15u;
		break;
	case SIM_GRAYSCALE:
	case SIM_RED:
	case SIM_GREEN:
	case SIM_BLUE:
		sio->scan_bits_per_pixel = 8;
		ppl = (ppl + 1) & ~1u;
		break;
	default:
		ppl = ppl == 1 ? 16 : (ppl + 1) & ~1u;
		break;
	}
	sio->scan_pixels_per_line = ppl;
	sio->scan_lines = sio->scan_height * sio->scan_y_resolution / 1200;
	sio->scan_window_size = sio->scan_pixels_per_line * sio->scan_bits_per_pixel / 8 *
	    sio->scan_lines;
}

int
mustek_cmd(struct ss_softc *ss, uint8_t op, uint8_t b4, void *data, int len, int flags)
{
	uint8_t cdb[6] = {op, 0, 0, 0, b4, 0};
	return scsipi_command(ss->sc_periph, cdb, 6, data, len, MUSTEK_RETRIES, MUSTEK_TIMEOUT,
	    nullptr, flags);
}

int
mustek_rewind_scanner(struct ss_softc *ss)
{
	if (ss->sio.scan_window_size == 0)
		return 0;
	return mustek_cmd(ss, 0x1b, 0x00, nullptr, 0, 0);
}

// Asks once a second while the first byte is not 0: 60 tries make at most 60 requests and 59
// waits. With check set, a differing geometry gives EIO even if the scanner is still busy.
int
mustek_get_status(struct ss_softc *ss, int tries, bool check)
{
	uint8_t st[6];
	int error;
	for (;;) {
		memset(st, 0, sizeof(st));
		if ((error = mustek_cmd(ss, 0x0f, 6, st, 6, XS_CTL_IN)) != 0)
			return error;
		if (st[0] == 0 || --tries <= 0)
			break;
		(void)kpause("mtkrdy", false, hz, nullptr);
	}
	if (check) {
		int bpl = st[1] | st[2] << 8;
		int lines = st[3] | st[4] << 8 | st[5] << 16;
		if ((uint32_t)lines != ss->sio.scan_lines) {
			printf("mustek: lines actual(%d) != computed(%ld)\n", lines,
			    (long)ss->sio.scan_lines);
			return EIO;
		}
		if ((uint32_t)(lines * bpl) != ss->sio.scan_window_size) {
			printf("mustek: win-size actual(%d) != computed(%ld)\n", lines * bpl,
			    (long)ss->sio.scan_window_size);
			return EIO;
		}
	}
	return st[0] != 0 ? EBUSY : 0;
}

// Rounds in place, so the caller's struct changes even when EINVAL comes back, but ss->sio is
// replaced only after the last check has passed.
int
mustek_set_params(struct ss_softc *ss, struct scan_io *sio)
{
	if (ss->flags & SSF_TRIGGERED) {
		int error = mustek_rewind_scanner(ss);
		if (error != 0)
			return error;
	}
	sio->scan_x_origin -= sio->scan_x_origin % MUSTEK_UNIT;
	sio->scan_y_origin -= sio->scan_y_origin % MUSTEK_UNIT;
	sio->scan_width -= sio->scan_width % MUSTEK_UNIT;
	sio->scan_height -= sio->scan_height % MUSTEK_UNIT;
	// Summed wide: a huge origin or extent must not wrap round onto the page.
	if (sio->scan_width == 0 || sio->scan_height == 0 ||
	    (uint64_t)sio->scan_x_origin + sio->scan_width > 10200 ||
	    (uint64_t)sio->scan_y_origin + sio->scan_height > 16800)
		return EINVAL;
	auto round_res = [](uint16_t r) -> uint16_t {
		// Steps of 3 up to 300 and of 30 above: 299 becomes 297 and 310 becomes 300. The range is
		// tested afterwards, so 605 passes as 600.
		return (uint16_t)(r > 300 ? r - r % 30 : r - r % 3);
	};
	sio->scan_x_resolution = round_res(sio->scan_x_resolution);
	sio->scan_y_resolution = round_res(sio->scan_y_resolution);
	if (sio->scan_x_resolution < 3 || sio->scan_x_resolution > 600 ||
	    sio->scan_x_resolution != sio->scan_y_resolution)
		return EINVAL;
	// Steps count from the lower limit: for 101, 37 / 3 is 12, and 64 + 36 gives 100.
	sio->scan_brightness = (uint8_t)(64 + 3 * ((sio->scan_brightness - 64) / 3));
	if (sio->scan_brightness < 64 || sio->scan_brightness > 136)
		return EINVAL;
	sio->scan_contrast = (uint8_t)(16 + 7 * ((sio->scan_contrast - 16) / 7));
	if (sio->scan_contrast < 16 || sio->scan_contrast > 184)
		return EINVAL;
	sio->scan_quality = (uint8_t)(sio->scan_quality - sio->scan_quality % 20);
	if (sio->scan_quality < 20 || sio->scan_quality > 100)
		return EINVAL;
	switch (sio->scan_image_mode) {
	case SIM_BINARY_MONOCHROME:
	case SIM_DITHERED_MONOCHROME:
	case SIM_GRAYSCALE:
	case SIM_RED:
	case SIM_GREEN:
	case SIM_BLUE:
		break;
	default:
		return EINVAL;
	}
	sio->scan_scanner_type = ss->sio.scan_scanner_type;
	ss->sio = *sio;
	mustek_compute_sizes(ss);
	return 0;
}

int
mustek_trigger_scanner(struct ss_softc *ss)
{
	struct scan_io *sio = &ss->sio;
	// Worked out anew for each scan, since reading uses up the line and byte counts and a
	// rewinding close sets the size to 0.
	mustek_compute_sizes(ss);
	uint8_t win[9];
	uint32_t x = sio->scan_x_origin / MUSTEK_UNIT, y = sio->scan_y_origin / MUSTEK_UNIT;
	// The far corner, not the extent: origin 0 and width 1200 give 0 and 8, both sent low byte
	// first.
	uint32_t x2 = x + sio->scan_width / MUSTEK_UNIT, y2 = y + sio->scan_height / MUSTEK_UNIT;
	const uint32_t v[4] = {x, y, x2, y2};
	win[0] = 0;
	for (int i = 0; i < 4; i++) {
		win[1 + 2 * i] = (uint8_t)v[i];
		win[2 + 2 * i] = (uint8_t)(v[i] >> 8);
	}
	int error = mustek_cmd(ss, 0x04, 9, win, 9, XS_CTL_OUT);
	if (error != 0)
		return error;
	int res = sio->scan_x_resolution;
	// Above 300 the resolution code repeats: 330 gives 30, as does 90, and the 0x80 bit of the
	// start command tells them apart. Taking 1 off before the remainder makes 600 come out as 100
	// and not 0.
	uint8_t mode[10] = {0x83,
		(uint8_t)(res <= 300 ? res / 3 : (res - 1) % 100 + 1),
		(uint8_t)((sio->scan_brightness - 64) / 3),
		(uint8_t)((sio->scan_contrast - 16) / 7),
		0, (uint8_t)(sio->scan_quality / 20 - 1), 0, 0, 0x70, 0};
	if ((error = mustek_cmd(ss, 0x15, 10, mode, 10, XS_CTL_OUT)) != 0)
		return error;
	uint8_t start = 0x01;
	if (res > 300)
		start |= 0x80;
	switch (sio->scan_image_mode) {
	case SIM_GRAYSCALE: start |= 0x40; break;
	case SIM_RED: start |= 0x48; break;
	case SIM_GREEN: start |= 0x50; break;
	case SIM_BLUE: start |= 0x58; break;
	default: break;
	}
	if ((error = mustek_cmd(ss, 0x1b, start, nullptr, 0, 0)) != 0)
		return error;
	return mustek_get_status(ss, 60, true);
}

int mustek_get_params(struct ss_softc *) { return 0; }

void
mustek_minphys(struct ss_softc *ss, struct buf *bp)
{
	uint32_t bpl = ss->sio.scan_pixels_per_line * ss->sio.scan_bits_per_pixel / 8;
	// Cuts to whole lines, as mustek_read asks for lines and not bytes; the test avoids dividing
	// by 0.
	if (bpl != 0)
		bp->b_bcount -= (int)((uint32_t)bp->b_bcount % bpl);
}

void
mustek_read(struct ss_softc *ss, struct buf *bp)
{
	struct scan_io *sio = &ss->sio;
	uint32_t bpl = sio->scan_pixels_per_line * sio->scan_bits_per_pixel / 8;
	uint32_t lines = bpl != 0 ? (uint32_t)bp->b_bcount / bpl : 0;
	struct scsipi_xfer *xs = scsipi_get_xs(ss->sc_periph, XS_CTL_NOWAIT | XS_CTL_ASYNC |
	    XS_CTL_IN);
	// The buffer stays at the head of the queue, which makes ssstart stop, and ssrestart tries
	// again after half a second. Taken off before a transfer record is in hand, it would be lost.
	if (xs == nullptr) {
		callout_reset(&ss->sc_callout, hz / 2, ssrestart, ss->sc_periph);
		return;
	}
	uint8_t cdb[6] = {0x08, 0, (uint8_t)(lines >> 16), (uint8_t)(lines >> 8), (uint8_t)lines, 0};
	memcpy(xs->xs_cdbbuf, cdb, 6);
	xs->xs_cdb = xs->xs_cdbbuf;
	xs->xs_cdblen = 6;
	xs->xs_databuf = (uint8_t *)bp->b_data;
	xs->xs_buflen = bp->b_bcount;
	xs->xs_tries_left = MUSTEK_RETRIES;
	xs->xs_time_ms = MUSTEK_READ_TIMEOUT;
	xs->xs_iobuf = bp;
	struct buf *got = bufq_get(ss->buf_queue);
	KASSERTMSG(got == bp, "ssstart(): dequeued wrong buf");
	// Charged when the command is issued, not when it completes, so ssstrategy cuts the next
	// request to what remains.
	sio->scan_lines -= lines;
	sio->scan_window_size -= (uint32_t)bp->b_bcount;
	int error = scsipi_execute_xs(xs);
	KASSERT(error == 0);
	(void)error;
}

const struct ss_model_ops mustek_special = {mustek_set_params, mustek_trigger_scanner,
	mustek_get_params, mustek_minphys, mustek_read, mustek_rewind_scanner, nullptr, nullptr};

}  // namespace

void
mustek_attach(struct ss_softc *ss, struct scsipi_attach_info *sa)
{
	const char *product = sa->sa_inqpat.sm_product;
	aprint_normal("\n%s: ", device_xname(ss->sc_dev));
	ss->sio.scan_scanner_type = 0;
	if (memcmp(product, "MFS-06000CX", 11) == 0) {
		aprint_normal("Mustek 6000CX Flatbed 3-pass color scanner, 3 - 600 dpi\n");
		ss->sio.scan_scanner_type = MUSTEK_06000;
	} else if (memcmp(product, "MFS-12000CX", 11) == 0) {
		aprint_normal("Mustek 12000CX Flatbed 3-pass color scanner, 6 - 1200 dpi\n");
		ss->sio.scan_scanner_type = MUSTEK_12000;
	}
	ss->special = &mustek_special;
	struct scan_io *sio = &ss->sio;
	// Valid settings from the start, so a read works without SS_SET_PARAMS: 100 bytes a line times
	// 99 lines make a window of 9900 bytes.
	sio->scan_width = sio->scan_height = 1200;
	sio->scan_x_origin = sio->scan_y_origin = 0;
	sio->scan_x_resolution = sio->scan_y_resolution = 99;
	sio->scan_brightness = sio->scan_contrast = sio->scan_quality = 100;
	sio->scan_image_mode = SIM_GRAYSCALE;
	mustek_compute_sizes(ss);
}
