// Scanners on a software adapter: a Mustek flatbed that takes its window
// and mode blocks and reports the geometry they give, and a ScanJet that
// parses the command strings, answers the inquiries and returns its image
// line by line; both images are a pattern of line and column.

#include "tests/kern/disk/disk_env.h"
#include "tests/runner/ktest.h"
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/device.h"
#include "sys/conf.h"
#include "sys/stat.h"
#include "sys/buf.h"
#include "sys/kmem.h"
#include "sys/uio.h"
#include "sys/scanio.h"
#include "sys/tty.h"
#include "lib/libkern/libkern.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/ssvar.h"
#include "tests/dev/scsipi/tscsi_env.h"

extern struct cfattach ss_ca;
extern const struct cdevsw ss_cdevsw;

namespace {

struct device self;
alignas(8) uint8_t softc[1024];
device_t units[1] = {&self};
const dev_t DEV = makedev(14, 0);		// unit 0, stopping the scan on close
const dev_t DEV_KEEP = makedev(14, 1);	// unit 0, leaving it running

uint8_t
pixel(uint32_t line, uint32_t col)
{
	return (uint8_t)(line * 7 + col);
}

// ---- the scanners ----

struct model {
	bool scanjet;
	// Mustek: the window and mode blocks as taken, START/STOP flags sent.
	uint8_t window[9], mode[10];
	int starts, stops;
	uint8_t start_flags;
	int busy;			// status answers "busy" this many times
	bool raw_status;		// answer status[], status_len long, instead
	uint8_t status[6];
	int status_len;
	// ScanJet: what the strings set, 1/300 inch and dots per inch.
	long width, height, xres, yres;
	char last[160];
	int answer;			// 0 none, 1 line length, 2 lines
	bool bad_answer;
	bool raw_answer;		// answer raw[] instead
	char raw[20];
	bool started;
	// Both: the image's geometry and where reading stands in it.
	uint32_t bpl, lines, at;
	int reads;
} md;

uint8_t inq[74];


// The image's next bytes.
int
image(struct scsipi_xfer *xs)
{
	md.reads++;
	int n = 0;
	for (; n < xs->xs_buflen && md.at < md.bpl * md.lines; n++, md.at++)
		xs->xs_databuf[n] = pixel(md.at / md.bpl, md.at % md.bpl);
	return n;
}

int
mustek(struct scsipi_xfer *xs)
{
	const uint8_t *cdb = xs->xs_cdb;
	switch (cdb[0]) {
	case 0x00:
		return 0;
	case 0x04:
		memcpy(md.window, xs->xs_databuf, 9);
		return 0;
	case 0x15:
		memcpy(md.mode, xs->xs_databuf, 10);
		return 0;
	case 0x1b:
		if (cdb[4] & 1) {
			md.starts++;
			md.start_flags = cdb[4];
			// Grey scale: one byte a pixel; resolution code = dpi / 3.
			uint32_t dpi = md.mode[1] * 3u;
			uint32_t w = (uint32_t)((md.window[5] | md.window[6] << 8) -
			    (md.window[1] | md.window[2] << 8)) * 150;
			uint32_t h = (uint32_t)((md.window[7] | md.window[8] << 8) -
			    (md.window[3] | md.window[4] << 8)) * 150;
			md.bpl = (w * dpi / 1200 + 1) & ~1u;
			md.lines = h * dpi / 1200;
			md.at = 0;
		} else {
			md.stops++;
		}
		return 0;
	case 0x0f: {
		uint8_t st[6] = {(uint8_t)(md.busy > 0), (uint8_t)md.bpl, (uint8_t)(md.bpl >> 8),
			(uint8_t)md.lines, (uint8_t)(md.lines >> 8), (uint8_t)(md.lines >> 16)};
		if (md.busy > 0)
			md.busy--;
		if (md.raw_status)
			return tscsi_reply(xs, md.status, md.status_len);
		return tscsi_reply(xs, st, 6);
	}
	case 0x08:
		return image(xs);
	default:
		tscsi_key = 5;
		tscsi_asc = 0x20;
		return -1;
	}
}

// The value of an escape sequence "ESC * <g> <number> <c>" in s, or -1.
long
scl(const char *s, int len, char g, char c)
{
	for (int i = 0; i + 3 < len; i++) {
		if (s[i] != 0x1b || s[i + 1] != '*' || s[i + 2] != g)
			continue;
		long v = 0;
		int j = i + 3;
		bool neg = j < len && s[j] == '-';
		if (neg)
			j++;
		while (j < len && s[j] >= '0' && s[j] <= '9')
			v = v * 10 + (s[j++] - '0');
		if (j < len && s[j] == c)
			return neg ? -v : v;
	}
	return -1;
}

int
scanjet(struct scsipi_xfer *xs)
{
	const uint8_t *cdb = xs->xs_cdb;
	switch (cdb[0]) {
	case 0x00:
		return 0;
	case 0x0a: {
		auto *s = (const char *)xs->xs_databuf;
		int len = xs->xs_buflen;
		memset(md.last, 0, sizeof(md.last));
		if (len > 0)
			memcpy(md.last, s, (size_t)(len < 159 ? len : 159));
		long v;
		if ((v = scl(s, len, 'f', 'P')) >= 0) md.width = v;
		if ((v = scl(s, len, 'f', 'Q')) >= 0) md.height = v;
		if ((v = scl(s, len, 'a', 'R')) >= 0) md.xres = v;
		if ((v = scl(s, len, 'a', 'S')) >= 0) md.yres = v;
		if (scl(s, len, 's', 'E') == 1024)
			md.answer = 1;
		if (scl(s, len, 's', 'E') == 1026)
			md.answer = 2;
		if (scl(s, len, 'f', 'S') == 0) {
			md.started = true;
			md.at = 0;
		}
		md.bpl = (uint32_t)(md.width * md.xres / 300);
		md.lines = (uint32_t)(md.height * md.yres / 300);
		return 0;
	}
	case 0x08: {
		if (md.answer != 0 && md.raw_answer) {
			md.answer = 0;
			return tscsi_reply(xs, md.raw, 20);
		}
		if (md.answer != 0) {
			char a[20];
			memset(a, 0, sizeof(a));
			long v = md.answer == 1 ? md.bpl : md.lines;
			snprintf(a, sizeof(a), "\033*s%d%c%ldV", md.answer == 1 ? 1024 : 1026,
			    md.bad_answer ? 'x' : 'd', v);
			md.answer = 0;
			return tscsi_reply(xs, a, 20);
		}
		if (!md.started)
			break;
		return image(xs);
	}
	default:
		break;
	}
	tscsi_key = 5;
	tscsi_asc = 0x20;
	return -1;
}

void
set_inq(uint8_t type, const char *vendor, const char *product)
{
	memset(inq, 0, sizeof(inq));
	inq[0] = type;
	memset(&inq[8], ' ', 24);
	memcpy(&inq[8], vendor, strlen(vendor));
	memcpy(&inq[16], product, strlen(product));
}

char vendor_pat[9], product_pat[17];

// Every command the driver sent, as the adapter saw it, then the model's
// answer.
struct {
	uint8_t cdb[6];
	int cdblen, buflen, tries, time_ms, ctl;
} cmds[256];
int ncmds;
int (*model)(struct scsipi_xfer *);

int
logged(struct scsipi_xfer *xs)
{
	if (ncmds < 256) {
		auto &r = cmds[ncmds++];
		memcpy(r.cdb, xs->xs_cdb, 6);
		r.cdblen = xs->xs_cdblen;
		r.buflen = xs->xs_buflen;
		r.tries = xs->xs_tries_left;
		r.time_ms = xs->xs_time_ms;
		r.ctl = xs->xs_ctl & (XS_CTL_IN | XS_CTL_OUT);
	}
	return model(xs);
}

// A scanner of vendor and product attached as ss0; its attach lines.
const char *
attach(uint8_t type, const char *vendor, const char *product, bool hp, int *prio = nullptr)
{
	memset(&md, 0, sizeof(md));
	md.scanjet = hp;
	model = hp ? scanjet : mustek;
	tscsi_command = logged;
	set_inq(type, vendor, product);
	memcpy(vendor_pat, &inq[8], 8);
	memcpy(product_pat, &inq[16], 16);
	int p;
	const char *out = tscsi_attach(&ss_ca, &self, softc, sizeof(softc), "ss0", inq, vendor_pat,
	    product_pat, "1.0 ", &p);
	if (prio != nullptr)
		*prio = p;
	return out;
}

struct ss_softc *
sc(void)
{
	return (struct ss_softc *)softc;
}

int
ioctl(u_long cmd, void *arg)
{
	return ss_cdevsw.d_ioctl(DEV, cmd, arg, FREAD | FWRITE, curlwp);
}

// Reads len bytes from the scan; what was moved in *got.
int
read_scan(dev_t dev, uint8_t *buf, int len, int *got)
{
	struct iovec iov = {buf, (size_t)len};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = len;
	uio.uio_rw = UIO_READ;
	uio.uio_vmspace = proc0.p_vmspace;
	int error = ss_cdevsw.d_read(dev, &uio, 0);
	*got = len - uio.uio_resid;
	return error;
}

// The whole scan read in pieces of chunk bytes equals the pattern.
void
expect_whole_scan(uint32_t bpl, uint32_t lines, int chunk)
{
	uint32_t total = bpl * lines;
	auto *buf = (uint8_t *)kmem_zalloc(total + 4096, KM_SLEEP);
	uint32_t have = 0;
	for (int i = 0; i < 10000; i++) {
		int got;
		KT_ASSERT_EQ(read_scan(DEV, buf + have, chunk, &got), 0);
		if (got == 0)
			break;
		have += (uint32_t)got;
	}
	KT_EXPECT_EQ(have, total);
	bool same = true;
	for (uint32_t i = 0; i < total && same; i++)
		same = buf[i] == pixel(i / bpl, i % bpl);
	KT_EXPECT(same);
	// Past the window: nothing, and no command.
	int reads = md.reads, got = -1;
	KT_EXPECT_EQ(read_scan(DEV, buf, chunk, &got), 0);
	KT_EXPECT_EQ(got, 0);
	KT_EXPECT_EQ(md.reads, reads);
	kmem_free(buf, total + 4096);
}

struct scan_io
params(uint32_t width, uint32_t height, uint16_t res, uint8_t mode, uint8_t brightness,
    uint8_t contrast)
{
	struct scan_io s;
	memset(&s, 0, sizeof(s));
	s.scan_width = width;
	s.scan_height = height;
	s.scan_x_resolution = s.scan_y_resolution = res;
	s.scan_image_mode = mode;
	s.scan_brightness = brightness;
	s.scan_contrast = contrast;
	s.scan_quality = 100;
	return s;
}

// The process given a controlling terminal, whose output queue then
// holds what uprintf wrote.
struct tty *
give_terminal(void)
{
	static struct session sess;
	static struct pgrp pg;
	static int fake_vnode;
	static struct tty *tp;
	if (tp == nullptr) {
		tp = tty_alloc();
		tp->t_state |= TTYS_CARRIER;
	}
	struct proc *p = curlwp->l_proc;
	if (p->p_pgrp == nullptr)
		p->p_pgrp = &pg;
	if (p->p_pgrp->pg_session == nullptr)
		p->p_pgrp->pg_session = &sess;
	p->p_lflag |= PL_CONTROLT;
	p->p_pgrp->pg_session->s_ttyvp = (struct vnode *)&fake_vnode;
	p->p_pgrp->pg_session->s_ttyp = tp;
	return tp;
}

const char *
tty_take(struct tty *tp)
{
	static char out[256];
	int n = q_to_b(&tp->t_outq, (u_char *)out, (int)sizeof(out) - 1);
	out[n] = 0;
	return out;
}

}  // namespace

struct cfdriver ss_cd = {{nullptr, nullptr}, {nullptr}, units, "ss", DV_DULL, 1, nullptr};

KTEST(ss, the_make_chooses_the_command_set)
{
	static const struct {
		uint8_t type;
		const char *vendor, *product;
		bool hp;
		const char *line;	// null: attached without one
		uint8_t scanner_type;
	} cases[] = {
		{6, "MUSTEK", "MFS-12000CX", false,
		    "ss0: Mustek 12000CX Flatbed 3-pass color scanner, 6 - 1200 dpi\n", 11},
		{6, "MUSTEK", "MFS-06000CX", false,
		    "ss0: Mustek 6000CX Flatbed 3-pass color scanner, 3 - 600 dpi\n", 10},
		{3, "HP", "C2520A", true, "ss0: HP ScanJet 4c\n", 3},
		{3, "HP", "C9999A", true, "ss0: HP ScanJet (unknown model)\n", 3},
		{6, "HP", "ScanJet 5300C", true, nullptr, 0},
		{6, "ZORVEX", "FLATBED", false, nullptr, 0},
	};
	for (const auto &c : cases) {
		int prio;
		const char *out = attach(c.type, c.vendor, c.product, c.hp, &prio);
		KT_ASSERT(prio > 0);
		struct scan_io s;
		memset(&s, 0, sizeof(s));
		if (c.line == nullptr) {
			KT_EXPECT(sc()->special == nullptr);
			KT_EXPECT_EQ(ioctl(SS_SET_PARAMS, &s), EOPNOTSUPP);
			KT_EXPECT_EQ(ioctl(SS_GET_PARAMS, &s), EOPNOTSUPP);
			continue;
		}
		KT_EXPECT(strstr(out, c.line) != nullptr);
		KT_ASSERT_EQ(ioctl(SS_GET_PARAMS, &s), 0);
		KT_EXPECT_EQ(s.scan_scanner_type, c.scanner_type);
		KT_EXPECT_EQ(s.scan_width, 1200u);
	}
	// Neither a disk nor an unknown processor is a scanner.
	int prio;
	(void)attach(0, "ZORVEX", "DISK", false, &prio);
	KT_EXPECT_EQ(prio, 0);
	(void)attach(3, "ZORVEX", "PROCESSOR", false, &prio);
	KT_EXPECT_EQ(prio, 0);
}

KTEST(ss, one_open_at_a_time)
{
	(void)attach(6, "MUSTEK", "MFS-12000CX", false);
	KT_ASSERT_EQ(ss_cdevsw.d_open(DEV, FREAD, S_IFCHR, curlwp), 0);
	(void)console_take();
	KT_EXPECT_EQ(ss_cdevsw.d_open(DEV, FREAD, S_IFCHR, curlwp), EBUSY);
	KT_EXPECT(strstr(console_take(), "ss0: already open\n") != nullptr);
	KT_EXPECT_EQ(ss_cdevsw.d_close(DEV, FREAD, S_IFCHR, curlwp), 0);
	KT_EXPECT_EQ(ss_cdevsw.d_open(makedev(14, 0x10), FREAD, S_IFCHR, curlwp), ENXIO);
}

KTEST(ss, mustek_parameters_are_rounded_then_checked)
{
	(void)attach(6, "MUSTEK", "MFS-12000CX", false);
	static const struct {
		uint32_t width;
		uint16_t xres, yres;
		uint8_t brightness;
		int error;
		uint32_t width_after;
		uint16_t xres_after;
		uint8_t brightness_after;
	} cases[] = {
		{1000, 300, 300, 100, 0, 900, 300, 100},
		{100, 300, 300, 100, EINVAL, 0, 300, 100},
		{1200, 310, 310, 100, 0, 1200, 300, 100},
		{1200, 299, 299, 100, 0, 1200, 297, 100},
		{1200, 300, 297, 100, EINVAL, 1200, 300, 100},
		{1200, 300, 300, 62, 0, 1200, 300, 64},
		{1200, 300, 300, 60, EINVAL, 1200, 300, 61},
	};
	for (const auto &c : cases) {
		struct scan_io s = params(c.width, 1200, c.xres, SIM_GRAYSCALE, c.brightness, 100);
		s.scan_y_resolution = c.yres;
		KT_EXPECT_EQ(ioctl(SS_SET_PARAMS, &s), c.error);
		KT_EXPECT_EQ(s.scan_width, c.width_after);
		KT_EXPECT_EQ(s.scan_x_resolution, c.xres_after);
		KT_EXPECT_EQ(s.scan_brightness, c.brightness_after);
	}
	struct scan_io s = params(1200, 1200, 300, 3, 100, 100);
	KT_EXPECT_EQ(ioctl(SS_SET_PARAMS, &s), EINVAL);

	// 300-byte lines: a 1000-byte transfer is cut to 900.
	s = params(1200, 1200, 300, SIM_GRAYSCALE, 100, 100);
	KT_ASSERT_EQ(ioctl(SS_SET_PARAMS, &s), 0);
	KT_EXPECT_EQ(sc()->sio.scan_pixels_per_line, 300u);
	struct buf b;
	memset(&b, 0, sizeof(b));
	b.b_bcount = 1000;
	sc()->special->minphys(sc(), &b);
	KT_EXPECT_EQ(b.b_bcount, 900);
}

// The window must lie on the page: origin + extent at most 10200 across
// and 16800 down, also where the 32-bit sum would wrap round to a small
// one. The values are multiples of 150 so the Mustek rounding keeps them.
KTEST(ss, a_window_off_the_page_is_refused_by_both_makes)
{
	const uint32_t top = 4294967250u;	// the largest multiple of 150 below 2^32
	static const struct {
		uint32_t x, width, y, height;
		int error;
	} cases[] = {
	    {0, 10200, 0, 1200, 0},
	    {150, 10200, 0, 1200, EINVAL},
	    {0, 1200, 0, 16800, 0},
	    {0, 1200, 150, 16800, EINVAL},
	    {top, 300, 0, 1200, EINVAL},
	    {150, top, 0, 1200, EINVAL},
	    {0, 1200, top, 300, EINVAL},
	    {0, 1200, 150, top, EINVAL},
	};
	for (int hp = 0; hp < 2; hp++) {
		(void)attach(hp ? 3 : 6, hp ? "HP" : "MUSTEK", hp ? "C2520A" : "MFS-12000CX", hp);
		for (const auto &c : cases) {
			struct scan_io s = params(c.width, c.height, 300, SIM_GRAYSCALE, 100, 100);
			s.scan_x_origin = c.x;
			s.scan_y_origin = c.y;
			const int error = ioctl(SS_SET_PARAMS, &s);
			if (error != c.error)
				printf("case: %s x %u+%u y %u+%u gave %d\n", hp ? "scanjet" : "mustek", c.x,
				    c.width, c.y, c.height, error);
			KT_EXPECT_EQ(error, c.error);
		}
	}
}

KTEST(ss, a_whole_mustek_scan_reads_as_the_scanners_image)
{
	(void)attach(6, "MUSTEK", "MFS-12000CX", false);
	KT_ASSERT_EQ(ss_cdevsw.d_open(DEV, FREAD, S_IFCHR, curlwp), 0);
	// One inch by half an inch at 150 dpi: 150-byte lines, 75 of them.
	struct scan_io s = params(1200, 600, 150, SIM_GRAYSCALE, 100, 100);
	KT_ASSERT_EQ(ioctl(SS_SET_PARAMS, &s), 0);
	KT_EXPECT_EQ(sc()->sio.scan_window_size, 150u * 75u);
	md.busy = 2;
	expect_whole_scan(150, 75, 1000);
	KT_EXPECT_EQ(md.starts, 1);
	KT_EXPECT_EQ(md.start_flags, 0x41);
	KT_EXPECT_EQ(md.mode[1], 50);		// 150 dpi / 3
	KT_EXPECT_EQ(md.mode[2], 12);		// (100 - 64) / 3
	KT_EXPECT_EQ(md.window[5], 8);		// 1200 / 150
	// All read: closing stops nothing.
	KT_EXPECT_EQ(ss_cdevsw.d_close(DEV, FREAD, S_IFCHR, curlwp), 0);
	KT_EXPECT_EQ(md.stops, 0);

	// Closed part-way in the keeping mode the scan goes on; in the
	// stopping mode it is stopped.
	KT_ASSERT_EQ(ss_cdevsw.d_open(DEV_KEEP, FREAD, S_IFCHR, curlwp), 0);
	KT_ASSERT_EQ(ioctl(SS_SET_PARAMS, &s), 0);
	static uint8_t part[300];
	int got;
	KT_ASSERT_EQ(read_scan(DEV_KEEP, part, 300, &got), 0);
	KT_EXPECT_EQ(got, 300);
	KT_EXPECT_EQ(ss_cdevsw.d_close(DEV_KEEP, FREAD, S_IFCHR, curlwp), 0);
	KT_EXPECT_EQ(md.stops, 0);
	KT_EXPECT(sc()->flags & SSF_TRIGGERED);
	KT_ASSERT_EQ(ss_cdevsw.d_open(DEV, FREAD, S_IFCHR, curlwp), 0);
	KT_EXPECT_EQ(ss_cdevsw.d_close(DEV, FREAD, S_IFCHR, curlwp), 0);
	KT_EXPECT_EQ(md.stops, 1);
	KT_EXPECT_EQ(sc()->flags & SSF_TRIGGERED, 0);
}

KTEST(ss, scanjet_strings_answers_and_a_whole_scan)
{
	(void)attach(3, "HP", "C2520A", true);
	KT_ASSERT_EQ(ss_cdevsw.d_open(DEV, FREAD, S_IFCHR, curlwp), 0);
	static const struct {
		uint16_t xres, yres;
		uint8_t mode;
		int error;
	} refused[] = {
		{99, 100, SIM_GRAYSCALE, EINVAL}, {401, 100, SIM_GRAYSCALE, EINVAL},
		{100, 401, SIM_GRAYSCALE, EINVAL}, {100, 100, 3, EINVAL},
	};
	for (const auto &c : refused) {
		struct scan_io s = params(1200, 1200, c.xres, c.mode, 128, 128);
		s.scan_y_resolution = c.yres;
		KT_EXPECT_EQ(ioctl(SS_SET_PARAMS, &s), c.error);
	}
	// 1201 goes as 300 three-hundredths, then the record rounds it up.
	struct scan_io s = params(1201, 600, 100, SIM_GRAYSCALE, 138, 118);
	KT_ASSERT_EQ(ioctl(SS_SET_PARAMS, &s), 0);
	KT_EXPECT_EQ(md.width, 300);
	KT_EXPECT_EQ(sc()->sio.scan_width, 1204u);
	KT_ASSERT_EQ(ioctl(SS_GET_PARAMS, &s), 0);
	KT_EXPECT_EQ(s.scan_pixels_per_line, 100u);
	KT_EXPECT_EQ(s.scan_lines, 50u);
	KT_EXPECT_EQ(s.scan_window_size, 5000u);
	KT_EXPECT_EQ(ioctl(SS_RESTART, nullptr), EOPNOTSUPP);

	md.bad_answer = true;
	struct tty *tp = give_terminal();
	KT_EXPECT_EQ(ioctl(SS_SET_PARAMS, &s), EIO);
	// On the caller's terminal, not the console.
	KT_EXPECT_STREQ(tty_take(tp), "ss0: bad data returned\r\nss0: compute_sizes failed\r\n");
	md.bad_answer = false;
	KT_ASSERT_EQ(ioctl(SS_SET_PARAMS, &s), 0);
	// The window string: brightness and contrast about 128.
	KT_EXPECT(strstr(md.last, "\033*s1026E") != nullptr);
	expect_whole_scan(100, 50, 512);
	KT_EXPECT(md.started);
	KT_EXPECT_EQ(ss_cdevsw.d_close(DEV, FREAD, S_IFCHR, curlwp), 0);
}

KTEST(ss, random_scanjet_answers_give_a_size_or_eio)
{
	(void)attach(3, "HP", "C2520A", true);
	uint32_t seed = 777;
	auto next = [&seed] {
		seed = seed * 1103515245u + 12345u;
		return seed >> 16;
	};
	for (int round = 0; round < 2000; round++) {
		md.raw_answer = true;
		for (char &c : md.raw)
			c = (char)(next() % 4 == 0 ? 'd' : (next() % 3 == 0 ? '0' + next() % 10 :
			    next() % 256));
		struct scan_io s = params(1200, 1200, 100, SIM_GRAYSCALE, 128, 128);
		int error = ioctl(SS_SET_PARAMS, &s);
		KT_EXPECT(error == 0 || error == EIO);
	}
}

KTEST(ss, random_mustek_status_answers_start_a_scan_or_fail)
{
	(void)attach(6, "MUSTEK", "MFS-12000CX", false);
	uint32_t seed = 991;
	auto next = [&seed] {
		seed = seed * 1103515245u + 12345u;
		return seed >> 16;
	};
	for (int round = 0; round < 2000; round++) {
		struct scan_io s = params(1200, 1200, 300, SIM_GRAYSCALE, 100, 100);
		KT_ASSERT_EQ(ioctl(SS_SET_PARAMS, &s), 0);
		md.raw_status = true;
		md.status_len = (int)(next() % 7);
		for (uint8_t &b : md.status)
			b = (uint8_t)next();
		md.status[0] = 0;		// ready: no waits
		// Now and then the geometry the scanner should report.
		if (round % 4 == 0) {
			const uint8_t ok[6] = {0, 0x2c, 0x01, 0x2c, 0x01, 0};
			memcpy(md.status, ok, 6);
			md.status_len = 6;
		}
		// What was not returned counts as zero: 300 lines of 300 bytes or
		// an error.
		uint8_t got[6] = {};
		memcpy(got, md.status, (size_t)md.status_len);
		const bool fits = (got[3] | got[4] << 8 | got[5] << 16) == 300 &&
		    (got[1] | got[2] << 8) == 300;
		KT_EXPECT_EQ(sc()->special->trigger_scanner(sc()), fits ? 0 : EIO);
		md.raw_status = false;
	}
}

// Every command of a whole scan of either make by its length, direction,
// tries and time limit, and its length field against the data length.
KTEST(ss, every_command_of_a_scan_has_its_length_direction_tries_and_time_limit)
{
	for (int hp = 0; hp < 2; hp++) {
		if (hp)
			(void)attach(3, "HP", "C2520A", true);
		else
			(void)attach(6, "MUSTEK", "MFS-12000CX", false);
		KT_ASSERT_EQ(ss_cdevsw.d_open(DEV, FREAD, S_IFCHR, curlwp), 0);
		ncmds = 0;
		struct scan_io s = hp ? params(1201, 600, 100, SIM_GRAYSCALE, 138, 118) :
		    params(1200, 600, 150, SIM_GRAYSCALE, 100, 100);
		KT_ASSERT_EQ(ioctl(SS_SET_PARAMS, &s), 0);
		if (hp)
			expect_whole_scan(100, 50, 512);
		else
			expect_whole_scan(150, 75, 1000);
		KT_EXPECT_EQ(ss_cdevsw.d_close(DEV, FREAD, S_IFCHR, curlwp), 0);
		KT_EXPECT_GT(ncmds, 2);
		int reads = 0;
		for (int i = 0; i < ncmds && i < 256; i++) {
			const auto &c = cmds[i];
			const uint64_t row = (uint64_t)(hp * 1000 + i + 1) << 40 | (uint64_t)c.cdb[0] << 32;
			KT_EXPECT_EQ(row | (uint32_t)c.cdblen, row | 6u);
			const uint32_t len = (uint32_t)(c.cdb[2] << 16 | c.cdb[3] << 8 | c.cdb[4]);
			if (hp) {
				// The strings go once, the image's reads four times.
				const bool image = c.cdb[0] == 0x08 && c.buflen != 20;
				KT_EXPECT_EQ(row | (uint32_t)c.tries, row | (image ? 4u : 0u));
				KT_EXPECT_EQ(row | (uint32_t)c.time_ms, row | 100000u);
				if (c.cdb[0] == 0x0a) {
					// WRITE of an escape string: the length in bytes 2-4.
					KT_EXPECT_EQ(row | len, row | (uint32_t)c.buflen);
					KT_EXPECT_EQ(row | (uint32_t)c.ctl, row | (uint32_t)(c.buflen ? XS_CTL_OUT : 0));
				} else if (c.cdb[0] == 0x08) {
					KT_EXPECT_EQ(row | len, row | (uint32_t)c.buflen);
					KT_EXPECT_EQ(row | (uint32_t)c.ctl, row | (uint32_t)XS_CTL_IN);
					reads++;
				}
			} else {
				KT_EXPECT_EQ(row | (uint32_t)c.tries, row | 4u);
				if (c.cdb[0] == 0x08) {
					// READ: lines of 150 bytes, ten seconds each.
					KT_EXPECT_EQ(row | (uint32_t)c.time_ms, row | 10000u);
					KT_EXPECT_EQ(row | len * 150, row | (uint32_t)c.buflen);
					KT_EXPECT_EQ(row | (uint32_t)c.ctl, row | (uint32_t)XS_CTL_IN);
					reads++;
				} else
					KT_EXPECT_EQ(row | (uint32_t)c.time_ms, row | 5000u);
			}
		}
		KT_EXPECT_GT(reads, 0);
	}
}
