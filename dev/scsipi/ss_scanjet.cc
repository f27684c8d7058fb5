// HP ScanJet scanners: processor devices driven by escape-sequence
// command strings written to them; the image geometry is asked of the
// scanner and read back as text.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/param.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/callout.h"
#include "lib/libkern/libkern.h"
#include "kern/subr_prf.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/ssvar.h"

// Drives a scanner through short text commands carried by SCSI WRITE, with answers fetched by SCSI
// READ. Attach puts a default geometry into ss->sio, sends it, and sets the operation table that
// callers reach through ss->special. Setting parameters or triggering a scan sends the window
// first and then asks the scanner for its line width and line count, since those answers depend on
// the window. The product is scan_window_size, the image's byte count, which the read path counts
// down as requests start.
extern int hz;

namespace {

// In milliseconds, as xs_time_ms takes it: 100 seconds for a command, image reads included.
constexpr int SCANJET_TIMEOUT = 100000;

int
scanjet_flags(struct ss_softc *ss)
{
	return (ss->flags & SSF_AUTOCONF) ? XS_CTL_QUIET | XS_CTL_OK_MEDIACHG : 0;
}

// Sends len bytes as one 6-byte WRITE. The length goes high byte first into bytes 2 to 4, so 300
// is stored as 0, 1, 44. An empty write has no data phase and therefore no direction flag.
int
scanjet_ctl_write(struct ss_softc *ss, const char *buf, int len)
{
	uint8_t cdb[6] = {0x0a, 0, (uint8_t)(len >> 16), (uint8_t)(len >> 8), (uint8_t)len, 0};
	return scsipi_command(ss->sc_periph, cdb, 6, (void *)buf, len, 0, SCANJET_TIMEOUT,
	    nullptr, scanjet_flags(ss) | (len != 0 ? XS_CTL_OUT : 0));
}

int
scanjet_ctl_read(struct ss_softc *ss, char *buf)
{
	uint8_t cdb[6] = {0x08, 0, 0, 0, 20, 0};
	return scsipi_command(ss->sc_periph, cdb, 6, buf, 20, 0, SCANJET_TIMEOUT, nullptr,
	    scanjet_flags(ss) | XS_CTL_IN);
}

// Builds one command string from ss->sio and sends it in a single write. Positions and extents go
// out divided by 4, so a width of 1200 is sent as 300, while resolutions go unscaled. It also
// derives scan_bits_per_pixel from the image mode, which scanjet_compute_sizes needs afterwards.
int
scanjet_set_window(struct ss_softc *ss)
{
	struct scan_io *sio = &ss->sio;
	char buf[128];
	int n = snprintf(buf, sizeof(buf), "\033*f%ldP\033*f%ldQ\033*f%ldX\033*f%ldY\033*a%dR\033*a%dS",
	    (long)(sio->scan_width / 4), (long)(sio->scan_height / 4),
	    (long)(sio->scan_x_origin / 4), (long)(sio->scan_y_origin / 4),
	    sio->scan_x_resolution, sio->scan_y_resolution);
	const char *mode = "";
	switch (sio->scan_image_mode) {
	case SIM_BINARY_MONOCHROME:
		sio->scan_bits_per_pixel = 1;
		mode = "\033*a0T\033*a0I";
		break;
	case SIM_DITHERED_MONOCHROME:
		sio->scan_bits_per_pixel = 1;
		mode = "\033*a3T\033*a0I";
		break;
	case SIM_GRAYSCALE:
		sio->scan_bits_per_pixel = 8;
		mode = "\033*a4T\033*a1I";
		break;
	case SIM_COLOR:
		sio->scan_bits_per_pixel = 24;
		mode = "\033*a5T\033*a1I\033*u2T";
		break;
	default:
		break;
	}
	// Brightness and contrast are stored around 128 and sent as signed offsets: 128 becomes 0, 100
	// becomes -28.
	n += snprintf(buf + n, sizeof(buf) - (size_t)n, "%s\033*a%dG\033*a%dL\033*a%dK", mode,
	    sio->scan_bits_per_pixel, sio->scan_brightness - 128, sio->scan_contrast - 128);
	if (n >= (int)sizeof(buf))
		n = (int)sizeof(buf) - 1;
	return scanjet_ctl_write(ss, buf, n);
}

// The number after the first 'd' of an answer; false without one.
bool
scanjet_number(const char *buf, int len, long *v)
{
	// An answer such as *s1025d150W gives 150. A 'd' with no digit after it gives 0 and still
	// counts as found.
	const char *d = (const char *)memchr(buf, 'd', (size_t)len);
	if (d == nullptr)
		return false;
	long n = 0;
	// No scanner has a billion lines: more digits are not taken.
	for (const char *p = d + 1; p < buf + len && *p >= '0' && *p <= '9' && n < 100000000;
	    p++)
		n = n * 10 + (*p - '0');
	*v = n;
	return true;
}

// Writes the query q, reads the reply and leaves its number in v. On an error v is not set, so
// callers must test the result first.
int
scanjet_inquire(struct ss_softc *ss, const char *q, long *v)
{
	int error = scanjet_ctl_write(ss, q, (int)strlen(q));
	if (error != 0) {
		uprintf("%s: interrogate write failed\n", device_xname(ss->sc_dev));
		return error;
	}
	// One byte more than the read asks for, zeroed first, so a short answer is followed by zeros
	// and not by stale stack bytes.
	char buf[21];
	memset(buf, 0, sizeof(buf));
	if ((error = scanjet_ctl_read(ss, buf)) != 0) {
		uprintf("%s: interrogate read failed\n", device_xname(ss->sc_dev));
		return error;
	}
	if (!scanjet_number(buf, 20, v)) {
		uprintf("%s: bad data returned\n", device_xname(ss->sc_dev));
		return EIO;
	}
	return 0;
}

int
scanjet_compute_sizes(struct ss_softc *ss)
{
	struct scan_io *sio = &ss->sio;
	sio->scan_width = (sio->scan_width + 3) & ~3u;
	sio->scan_height = (sio->scan_height + 3) & ~3u;
	const char *q;
	switch (sio->scan_image_mode) {
	case SIM_BINARY_MONOCHROME:
	case SIM_DITHERED_MONOCHROME:
		q = "\033*s1025E";
		break;
	case SIM_GRAYSCALE:
	case SIM_COLOR:
		q = "\033*s1024E";
		break;
	default:
		q = "";
		break;
	}
	long v;
	int error = scanjet_inquire(ss, q, &v);
	if (error != 0)
		return error;
	// In the one-bit modes the answer counts bytes of eight pixels: 150 becomes 1200 pixels. In
	// the others it is taken as pixels.
	if (sio->scan_image_mode == SIM_BINARY_MONOCHROME ||
	    sio->scan_image_mode == SIM_DITHERED_MONOCHROME)
		sio->scan_pixels_per_line = (uint32_t)(v * 8);
	else
		sio->scan_pixels_per_line = (uint32_t)v;
	if ((error = scanjet_inquire(ss, "\033*s1026E", &v)) != 0)
		return error;
	sio->scan_lines = (uint32_t)v;
	// Bytes per line times lines: 400 grey pixels at 8 bits and 400 lines give 160000.
	sio->scan_window_size = sio->scan_lines *
	    (sio->scan_bits_per_pixel * sio->scan_pixels_per_line / 8);
	return 0;
}

int
scanjet_window_and_sizes(struct ss_softc *ss)
{
	int error = scanjet_set_window(ss);
	if (error != 0) {
		uprintf("%s: set_window failed\n", device_xname(ss->sc_dev));
		return error;
	}
	if ((error = scanjet_compute_sizes(ss)) != 0)
		uprintf("%s: compute_sizes failed\n", device_xname(ss->sc_dev));
	return error;
}

// Checks the whole request before ss->sio changes, so EINVAL leaves the old settings in place.
int
scanjet_set_params(struct ss_softc *ss, struct scan_io *sio)
{
	// Summed wide: a huge origin or extent must not wrap round onto the page.
	if (sio->scan_width == 0 || sio->scan_height == 0 ||
	    (uint64_t)sio->scan_x_origin + sio->scan_width > 10200 ||
	    (uint64_t)sio->scan_y_origin + sio->scan_height > 16800)
		return EINVAL;
	if (sio->scan_x_resolution < 100 || sio->scan_x_resolution > 400 ||
	    sio->scan_y_resolution < 100 || sio->scan_y_resolution > 400)
		return EINVAL;
	switch (sio->scan_image_mode) {
	case SIM_BINARY_MONOCHROME:
	case SIM_DITHERED_MONOCHROME:
	case SIM_GRAYSCALE:
	case SIM_COLOR:
		break;
	default:
		return EINVAL;
	}
	// The type belongs to the driver; it is put into the request before the copy so that a caller
	// cannot change it.
	sio->scan_scanner_type = ss->sio.scan_scanner_type;
	ss->sio = *sio;
	return scanjet_window_and_sizes(ss);
}

// Sending the window again also recomputes scan_window_size, which scanjet_read has counted down
// during an earlier scan.
int
scanjet_trigger_scanner(struct ss_softc *ss)
{
	int error = scanjet_window_and_sizes(ss);
	if (error != 0)
		return error;
	static const char start[] = "\033*f0S";
	// sizeof counts the ending NUL, which must not go to the scanner.
	if ((error = scanjet_ctl_write(ss, start, (int)sizeof(start) - 1)) != 0)
		uprintf("%s: trigger_scanner failed\n", device_xname(ss->sc_dev));
	return error;
}

int scanjet_get_params(struct ss_softc *) { return 0; }

// Starts one READ for bp, which must still be at the head of the queue. The transfer is obtained
// before the buffer is dequeued, so when none is free the buffer keeps its place and ssrestart
// tries again in half a second.
void
scanjet_read(struct ss_softc *ss, struct buf *bp)
{
	struct scsipi_xfer *xs = scsipi_get_xs(ss->sc_periph, XS_CTL_NOWAIT | XS_CTL_ASYNC |
	    XS_CTL_IN);
	if (xs == nullptr) {
		callout_reset(&ss->sc_callout, hz / 2, ssrestart, ss->sc_periph);
		return;
	}
	uint32_t n = (uint32_t)bp->b_bcount;
	uint8_t cdb[6] = {0x08, 0, (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n, 0};
	memcpy(xs->xs_cdbbuf, cdb, 6);
	xs->xs_cdb = xs->xs_cdbbuf;
	xs->xs_cdblen = 6;
	xs->xs_databuf = (uint8_t *)bp->b_data;
	xs->xs_buflen = bp->b_bcount;
	xs->xs_tries_left = 4;
	xs->xs_time_ms = SCANJET_TIMEOUT;
	xs->xs_iobuf = bp;
	struct buf *got = bufq_get(ss->buf_queue);
	KASSERTMSG(got == bp, "ssstart(): dequeued wrong buf");
	ss->sio.scan_window_size -= n;
	int error = scsipi_execute_xs(xs);
	KASSERT(error == 0);
	(void)error;
}

const struct ss_model_ops scanjet_special = {scanjet_set_params, scanjet_trigger_scanner,
	scanjet_get_params, nullptr, scanjet_read, nullptr, nullptr, nullptr};

const struct {
	const char *product, *name;
} scanjet_models[] = {
	{"C1750A", "HP ScanJet IIc"}, {"C2500A", "HP ScanJet IIcx"}, {"C2520A", "HP ScanJet 4c"},
	{"C1130A", "HP ScanJet 4p"}, {"C5110A", "HP ScanJet 5p"},
};

}  // namespace

void
scanjet_attach(struct ss_softc *ss, struct scsipi_attach_info *sa)
{
	const char *name = "HP ScanJet (unknown model)";
	for (const auto &m : scanjet_models)
		if (memcmp(sa->sa_inqpat.sm_product, m.product, 6) == 0)
			name = m.name;
	aprint_normal("%s: %s", device_xname(ss->sc_dev), name);
	ss->sio.scan_scanner_type = HP_SCANJET_IIC;
	ss->special = &scanjet_special;
	struct scan_io *sio = &ss->sio;
	sio->scan_width = sio->scan_height = 1200;
	sio->scan_x_origin = sio->scan_y_origin = 0;
	sio->scan_x_resolution = sio->scan_y_resolution = 100;
	sio->scan_brightness = sio->scan_contrast = 128;
	sio->scan_quality = 100;
	sio->scan_image_mode = SIM_GRAYSCALE;
	// A failure is printed and nothing more: special is already set, so the scanner stays attached
	// and parameters can be set later.
	if (scanjet_set_window(ss) != 0)
		aprint_normal(" set_window failed\n");
	else if (scanjet_compute_sizes(ss) != 0)
		aprint_normal(" compute_sizes failed\n");
	else
		aprint_normal("\n");
}
