// The Topfield recorder's device on a scripted device with its two bulk
// endpoints: the packets it sends, byte for byte (CRCs from python3-crcmod's
// CRC-16/ARC), and what it makes of the recorder's answers.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/uio.h"
#include "sys/kmem.h"
#include "sys/endian.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/pte.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/utoppy.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/support/tsup_usbdev.h"
#include "tests/support/tsup_user.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "machine/intr.h"

extern struct cfattach utoppy_ca;
extern const struct cdevsw utoppy_cdevsw;

namespace {

struct device self;
alignas(8) uint8_t softc[512];
device_t units[1] = {&self};
const dev_t PVR = makedev(174, 0);
constexpr vaddr_t UBASE = 0x10000;
uint8_t *upage;
int64_t out_seen;

// CRC-16/ARC of the answers the test makes up; it gives crcmod's check
// value for "123456789" (below).
uint16_t
arc(const uint8_t *p, uint32_t n, uint16_t crc = 0)
{
	for (uint32_t i = 0; i < n; i++) {
		crc ^= p[i];
		for (int k = 0; k < 8; k++)
			crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0xa001) : (uint16_t)(crc >> 1);
	}
	return crc;
}

// An answer of the recorder: payload in composed order, sent swapped;
// crc_xor spoils its check.
void
answer(uint16_t code, const uint8_t *payload = nullptr, uint32_t n = 0, uint16_t crc_xor = 0)
{
	uint8_t pkt[256];
	const uint8_t head[4] = {0, 0, (uint8_t)(code >> 8), (uint8_t)code};
	const uint16_t crc = arc(payload, n, arc(head, 4)) ^ crc_xor;
	pkt[0] = (uint8_t)(8 + n);
	pkt[1] = (uint8_t)((8 + n) >> 8);
	pkt[2] = (uint8_t)crc;
	pkt[3] = (uint8_t)(crc >> 8);
	pkt[4] = pkt[5] = 0;
	pkt[6] = (uint8_t)code;
	pkt[7] = (uint8_t)(code >> 8);
	for (uint32_t i = 0; i < n; i += 2) {
		pkt[8 + i] = i + 1 < n ? payload[i + 1] : payload[i];
		pkt[8 + i + 1] = payload[i];
	}
	tsup_usbdev_in_bytes(0x81, pkt, 8 + ((n + 1) & ~1u));
}

void
success(int times = 1)
{
	for (int i = 0; i < times; i++)
		answer(0x0002);
}

// The OUT bytes since the last look: their count, the first max into p.
int64_t
sent(uint8_t *p, int max)
{
	const int64_t total = tsup_usbdev_out_len(0x02);
	for (int64_t i = out_seen; i < total && i - out_seen < max; i++)
		p[i - out_seen] = (uint8_t)tsup_usbdev_out_byte(0x02, (uint32_t)i);
	const int64_t n = total - out_seen;
	out_seen = total;
	return n;
}

// A user page at UBASE for the paths the ioctls take.
void
user_setup(void)
{
	static bool done;
	if (done)
		return;
	done = true;
	// Kernel memory sits in the section window at 0xC0000000 + physical.
	const vaddr_t mem = (vaddr_t)kmem_zalloc(3 * PAGE_SIZE, KM_SLEEP);
	const vaddr_t l2 = (mem + PAGE_SIZE - 1) & ~(vaddr_t)(PAGE_SIZE - 1);
	const vaddr_t pg = l2 + PAGE_SIZE;
	const paddr_t l2pa = l2 - 0xC0000000u, pgpa = pg - 0xC0000000u;
	// Domain 0: the one this environment's access control lets users through.
	tsup_user_table(UBASE, l2pa, 0);
	tsup_user_page((uint32_t *)l2, UBASE, pgpa);
	tsup_user_flush();
	upage = (uint8_t *)pg;
}

// The user address of the string s, placed at offset off of the page.
uint32_t
upath(const char *s, uint32_t off = 0)
{
	strlcpy((char *)upage + off, s, PAGE_SIZE - off);
	return (uint32_t)(UBASE + off);
}

int
pvr_ioctl(u_long cmd, void *data)
{
	const int s = splvm();
	const int error = utoppy_cdevsw.d_ioctl(PVR, cmd, data, FREAD | FWRITE, curlwp);
	splx(s);
	return error;
}

int
pvr_rw(bool rd, uint8_t *buf, uint32_t len)
{
	struct iovec iov = {buf, len};
	struct uio uio = {&iov, 1, 0, (int)len, rd ? UIO_READ : UIO_WRITE, proc0.p_vmspace};
	const int s = splvm();
	const int error = rd ? utoppy_cdevsw.d_read(PVR, &uio, 0) :
	    utoppy_cdevsw.d_write(PVR, &uio, 0);
	splx(s);
	return error;
}

// The recorder attached, its configuration changed by shape (when given),
// failnth the no-wait allocation of the attach to fail (0: none); the
// console's text.
const char *
attach_pvr(void (*shape)(void) = tsup_usbdev_bulk_only, u_int failnth = 0)
{
	struct usb_device *dev = usbenv_scripted_device(3);
	user_setup();
	if (shape != nullptr)
		shape();
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	KT_EXPECT(utoppy_ca.ca_devsize <= sizeof(softc));
	snprintf(self.dv_xname, sizeof(self.dv_xname), "utoppy0");
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.vendor = 0x11db;
	uaa.product = 0x1000;
	uaa.device = dev;
	(void)usbenv_console();
	int s = splvm();
	if (failnth != 0)
		ktest_allocfail_nth(failnth);
	utoppy_ca.ca_attach(nullptr, &self, &uaa);
	splx(s);
	units[0] = &self;
	out_seen = 0;
	return usbenv_console();
}

// The recorder attached and opened: cancel, turbo off and ready answered.
void
open_pvr(void)
{
	(void)attach_pvr();
	success(3);
	int s = splvm();
	KT_EXPECT_EQ(utoppy_cdevsw.d_open(PVR, FREAD | FWRITE, 0, curlwp), 0);
	splx(s);
}

void
expect_bytes(const uint8_t *got, const uint8_t *want, int n)
{
	for (int i = 0; i < n; i++)
		KT_EXPECT_EQ(got[i], want[i]);
}

} // namespace

struct cfdriver utoppy_cd = {{nullptr, nullptr}, {nullptr}, units, "utoppy", DV_DULL, 1,
	nullptr};

KTEST(utoppy, the_check_is_crc16_arc)
{
	KT_EXPECT_EQ(arc((const uint8_t *)"123456789", 9), 0xbb3d);
}

KTEST(utoppy, open_cancels_then_asks_whether_the_recorder_is_ready)
{
	open_pvr();
	uint8_t p[64];
	KT_ASSERT_EQ(sent(p, 64), 8 + 12 + 8);
	// No payload: 8 bytes, the CRC of 00 00 00 03 being 0x0140.
	static const uint8_t cancel[8] = {0x08, 0x00, 0x40, 0x01, 0x00, 0x00, 0x03, 0x00};
	static const uint8_t turbo_off[12] = {0x0c, 0x00, 0x78, 0x11, 0x00, 0x00, 0x02, 0x01, 0, 0,
		0, 0};
	static const uint8_t ready[8] = {0x08, 0x00, 0x01, 0x90, 0x00, 0x00, 0x00, 0x01};
	expect_bytes(p, cancel, 8);
	expect_bytes(p + 8, turbo_off, 12);
	expect_bytes(p + 20, ready, 8);
	KT_EXPECT_EQ(utoppy_cdevsw.d_open(PVR, FREAD | FWRITE, 0, curlwp), EBUSY);
	uint8_t b[4];
	KT_EXPECT_EQ(pvr_rw(true, b, 4), 0);
}

KTEST(utoppy, paths_go_out_with_backslashes_and_even_length)
{
	open_pvr();
	uint8_t p[80];
	(void)sent(p, 80);
	uint32_t path = upath("/a/b.rec");
	success();
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIODELETE, &path), 0);
	static const uint8_t del[18] = {0x12, 0x00, 0x20, 0xe7, 0x00, 0x00, 0x05, 0x10,
		0x61, 0x5c, 0x62, 0x5c, 0x72, 0x2e, 0x63, 0x65, 0x00, 0x00};
	KT_ASSERT_EQ(sent(p, 80), 18);
	expect_bytes(p, del, 18);
	// A 64-byte packet goes out as 66 bytes.
	char longp[60];
	memset(longp, 'x', sizeof(longp));
	longp[0] = '/';
	longp[53] = '\0';
	path = upath(longp);
	success();
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOMKDIR, &path), 0);
	KT_ASSERT_EQ(sent(p, 80), 66);
	static const uint8_t mk[10] = {0x40, 0x00, 0x65, 0x0c, 0x00, 0x00, 0x07, 0x10, 0x36, 0x00};
	expect_bytes(p, mk, 10);
	KT_EXPECT_EQ(p[10], 'x');
	KT_EXPECT_EQ(p[11], '\\');
	// An empty path is refused; the recorder is put back to idle.
	path = upath("");
	success(2);
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIODELETE, &path), EINVAL);
	KT_EXPECT_EQ(sent(p, 80), 8 + 12);
	KT_EXPECT_EQ(p[6], 0x03);
}

KTEST(utoppy, a_bad_check_is_answered_with_an_error_packet)
{
	open_pvr();
	uint8_t p[80];
	(void)sent(p, 80);
	static const uint8_t stats[8] = {0, 0, 0x10, 0, 0, 0, 0x08, 0};
	struct utoppy_stats us;
	answer(0x1001, stats, 8, 0x0100);
	success(2);
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOSTATS, &us), EBADMSG);
	KT_ASSERT_EQ(sent(p, 80), 8 + 8 + 8 + 12);
	static const uint8_t error_pkt[8] = {0x08, 0x00, 0xc1, 0xc0, 0x00, 0x00, 0x01, 0x00};
	expect_bytes(p + 8, error_pkt, 8);
	KT_EXPECT_EQ(p[16 + 6], 0x03);
	answer(0x1001, stats, 8);
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOSTATS, &us), 0);
	KT_EXPECT_EQ(us.us_hdd_size, 4096u * 1024);
	KT_EXPECT_EQ(us.us_hdd_free, 2048u * 1024);
}

KTEST(utoppy, a_file_write_runs_until_its_size_is_sent)
{
	open_pvr();
	uint8_t p[200];
	(void)sent(p, 200);
	struct utoppy_writefile uw;
	memset(&uw, 0, sizeof(uw));
	uw.uw_path = upath("/f.rec");
	uw.uw_size = 10;
	uw.uw_mtime = 86400 + 3600 + 120 + 3;
	success(3);
	KT_ASSERT_EQ(pvr_ioctl(UTOPPYIOWRITEFILE, &uw), 0);
	KT_ASSERT_EQ(sent(p, 200), 12 + 26 + 122);
	// The header: MJD 40588, 01:02:03, a file of 10 bytes named \f.rec.
	const uint8_t *h = p + 12 + 26 + 8;
	static const uint8_t head_swapped[14] = {0x8c, 0x9e, 0x02, 0x01, 0x02, 0x03, 0, 0, 0, 0,
		0, 0, 0x0a, 0};
	expect_bytes(h, head_swapped, 14);
	KT_EXPECT_EQ(h[14], 'f');
	KT_EXPECT_EQ(h[15], '\\');
	uint32_t path = upath("/g");
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOMKDIR, &path), EBUSY);
	uint8_t b[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
	KT_EXPECT_EQ(pvr_rw(true, b, 4), EBUSY);
	success();
	KT_EXPECT_EQ(pvr_rw(false, b, 4), 0);
	KT_EXPECT_EQ(sent(p, 200), 8 + 8 + 4);
	KT_EXPECT_EQ(p[6], 0x0a);
	success();
	KT_EXPECT_EQ(pvr_rw(false, b + 4, 6), 0);
	// The data packet (offset 4 and six bytes), then the end.
	KT_ASSERT_EQ(sent(p, 200), 8 + 8 + 6 + 8);
	KT_EXPECT_EQ(p[8 + 6], 4);
	KT_EXPECT_EQ(p[22 + 6], 0x0b);
	KT_EXPECT_EQ(p[22 + 7], 0x10);
	success();
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOMKDIR, &path), 0);
	// A file of an odd size: its last byte goes out twice to fill the
	// last pair.
	uw.uw_size = 3;
	success(3);
	KT_ASSERT_EQ(pvr_ioctl(UTOPPYIOWRITEFILE, &uw), 0);
	(void)sent(p, 200);
	success();
	const uint8_t abc[3] = {'a', 'b', 'c'};
	KT_EXPECT_EQ(pvr_rw(false, (uint8_t *)abc, 3), 0);
	KT_ASSERT_EQ(sent(p, 200), 20 + 8);
	KT_EXPECT_EQ(p[0], 19);
	static const uint8_t data[12] = {0, 0, 0, 0, 0, 0, 0, 0, 'b', 'a', 'c', 'c'};
	expect_bytes(p + 8, data, 12);
}

KTEST(utoppy, a_listing_decodes_entries_and_their_odd_dates)
{
	open_pvr();
	uint8_t p[240];
	(void)sent(p, 240);
	uint8_t data[228];
	memset(data, 0, sizeof(data));
	// Entry one: no date at all, a directory.
	static const uint8_t e1[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 1};
	memcpy(data, e1, 6);
	memcpy(data + 14, "DataFiles", 9);
	be32enc(data + 110, 0x12345678);
	// Entry two: a date before 1970, 01:00:00, a file of 4 GiB + 2 bytes.
	static const uint8_t e2[14] = {0x9c, 0x40, 1, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2};
	memcpy(data + 114, e2, 14);
	memcpy(data + 114 + 14, "a.rec", 5);
	uint32_t path = upath("/");
	answer(0x1003, data, sizeof(data));
	KT_ASSERT_EQ(pvr_ioctl(UTOPPYIOREADDIR, &path), 0);
	// The request, then the acknowledgement of the data.
	KT_EXPECT_EQ(sent(p, 240), 10 + 8);
	KT_EXPECT_EQ(p[8], 0x00);
	KT_EXPECT_EQ(p[9], '\\');
	KT_EXPECT_EQ(p[10 + 6], 0x02);
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOMKDIR, &path), EBUSY);
	answer(0x1004);
	struct utoppy_dirent ud[3];
	memset(ud, 0xee, sizeof(ud));
	struct iovec iov = {ud, sizeof(ud)};
	struct uio uio = {&iov, 1, 0, (int)sizeof(ud), UIO_READ, proc0.p_vmspace};
	const int s = splvm();
	KT_EXPECT_EQ(utoppy_cdevsw.d_read(PVR, &uio, 0), 0);
	splx(s);
	KT_EXPECT_EQ(sizeof(ud) - (size_t)uio.uio_resid, 2 * sizeof(struct utoppy_dirent));
	KT_EXPECT_EQ(strcmp(ud[0].ud_path, "DataFiles"), 0);
	KT_EXPECT_EQ(ud[0].ud_type, UTOPPY_FTYPE_DIR);
	KT_EXPECT_EQ(ud[0].ud_mtime, 0u);
	KT_EXPECT_EQ(ud[0].ud_attributes, 0x12345678u);
	KT_EXPECT_EQ(strcmp(ud[1].ud_path, "a.rec"), 0);
	KT_EXPECT_EQ(ud[1].ud_type, UTOPPY_FTYPE_FILE);
	KT_EXPECT_EQ(ud[1].ud_size, 0x100000002u);
	KT_EXPECT_EQ(ud[1].ud_mtime, 3600u);
	// The end of the listing was acknowledged; the recorder is idle again.
	KT_EXPECT_EQ(sent(p, 240), 8);
	success();
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOMKDIR, &path), 0);
}

KTEST(utoppy, crafted_answers_fail_the_call_without_harm)
{
	open_pvr();
	uint8_t p[80];
	struct utoppy_stats us;
	static const struct {
		const char *what;
		uint8_t bytes[12];
		uint32_t len;
	} cases[] = {
		{"shorter than a header", {0x08, 0x00, 0x81, 0xc1, 0x00}, 5},
		{"a header claiming more than came", {0xff, 0xff, 0x81, 0xc1, 0, 0, 0x01, 0x10}, 8},
		{"a length below the header", {0x04, 0x00, 0x81, 0xc1, 0, 0, 0x02, 0x00}, 8},
	};
	for (const auto &c : cases) {
		(void)sent(p, 80);
		tsup_usbdev_in_bytes(0x81, c.bytes, c.len);
		success(2);
		KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOSTATS, &us), EIO);
		// The request, then the cancel and turbo off.
		KT_EXPECT_EQ(sent(p, 80), 8 + 8 + 12);
		(void)c.what;
	}
	// Statistics answered with too short a payload: 4 and 7 bytes of the
	// 8 two sizes take; 8 are whole.
	static const uint8_t eight[8] = {0, 0, 0x10, 0, 0, 0, 0x08, 0};
	static const uint32_t shorts[2] = {4, 7};
	for (uint32_t n : shorts) {
		answer(0x1001, eight, n);
		success(2);
		KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOSTATS, &us), EIO);
	}
	answer(0x1001, eight, 8);
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOSTATS, &us), 0);
	KT_EXPECT_EQ(us.us_hdd_size, 0x1000ull * 1024);
	KT_EXPECT_EQ(us.us_hdd_free, 0x800ull * 1024);
}

KTEST(utoppy, a_file_read_acknowledges_each_data_packet_and_ends_idle)
{
	open_pvr();
	uint8_t p[120];
	(void)sent(p, 120);
	struct utoppy_readfile ur;
	ur.ur_path = upath("/r.rec");
	ur.ur_offset = 0;
	success();	// turbo as asked (off)
	answer(0x1009);
	KT_ASSERT_EQ(pvr_ioctl(UTOPPYIOREADFILE, &ur), 0);
	// Turbo, the request {1, path with length, offset}, the header's ack.
	KT_ASSERT_EQ(sent(p, 120), 12 + 26 + 8);
	KT_EXPECT_EQ(p[12 + 6], 0x08);
	KT_EXPECT_EQ(p[12 + 7], 0x10);
	uint8_t d[13] = {0, 0, 0, 0, 0, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
	answer(0x100a, d, sizeof(d));
	answer(0x100b);
	success();	// turbo off at the end
	uint8_t b[64];
	memset(b, 0, sizeof(b));
	KT_EXPECT_EQ(pvr_rw(true, b, sizeof(b)), 0);
	KT_EXPECT_EQ(memcmp(b, "hello", 6), 0);
	// The data's ack, the end's ack, turbo off.
	KT_EXPECT_EQ(sent(p, 120), 8 + 8 + 12);
	success();
	uint32_t path = upath("/g");
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOMKDIR, &path), 0);
}

// A bounded run of random answers, raw and well-checked, to the statistics
// and the listing: every call returns, the recorder ends idle or cancelled.
KTEST(utoppy, random_answers_are_survived)
{
	open_pvr();
	uint32_t seed = 0x5eed;
	auto rnd = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return (uint8_t)(seed >> 16);
	};
	uint8_t junk[240];
	struct utoppy_stats us;
	struct utoppy_dirent ud[2];
	uint8_t p[16];
	for (int round = 0; round < 60; round++) {
		const uint32_t n = rnd() % sizeof(junk);
		for (uint32_t i = 0; i < n; i++)
			junk[i] = rnd();
		if (round & 1) {
			// Checked data: the decoders see it.
			answer(0x1003, junk, n > 228 ? 228 : n);
			answer(0x1004);
			success(2);
			uint32_t path = upath("/");
			if (pvr_ioctl(UTOPPYIOREADDIR, &path) == 0) {
				struct iovec iov = {ud, sizeof(ud)};
				struct uio uio = {&iov, 1, 0, (int)sizeof(ud), UIO_READ, proc0.p_vmspace};
				const int s = splvm();
				(void)utoppy_cdevsw.d_read(PVR, &uio, 0);
				splx(s);
			}
		} else {
			if (n > 0)
				tsup_usbdev_in_bytes(0x81, junk, n);
			success(2);
			(void)pvr_ioctl(UTOPPYIOSTATS, &us);
		}
		(void)sent(p, 0);
	}
	const int s = splvm();
	KT_EXPECT_EQ(utoppy_cdevsw.d_close(PVR, FREAD | FWRITE, 0, curlwp), 0);
	splx(s);
	KT_EXPECT_EQ(utoppy_cdevsw.d_open(PVR, FREAD | FWRITE, 0, curlwp) != EBUSY, true);
}

namespace {

// The packet the driver should send for cmd and this payload in composed
// order: length, CRC-16/ARC, 0, cmd, then the payload swapped in pairs.
uint32_t
packet(uint8_t *pkt, uint16_t cmd, const uint8_t *payload = nullptr, uint32_t n = 0)
{
	const uint8_t head[4] = {0, 0, (uint8_t)(cmd >> 8), (uint8_t)cmd};
	const uint16_t crc = arc(payload, n, arc(head, 4));
	pkt[0] = (uint8_t)(8 + n);
	pkt[1] = (uint8_t)((8 + n) >> 8);
	pkt[2] = (uint8_t)crc;
	pkt[3] = (uint8_t)(crc >> 8);
	pkt[4] = pkt[5] = 0;
	pkt[6] = (uint8_t)cmd;
	pkt[7] = (uint8_t)(cmd >> 8);
	for (uint32_t i = 0; i < n; i += 2) {
		pkt[8 + i] = payload[i + 1];
		pkt[8 + i + 1] = payload[i];
	}
	return 8 + n;
}

int
pvr_read(void *buf, uint32_t len, uint32_t *got)
{
	struct iovec iov = {buf, len};
	struct uio uio = {&iov, 1, 0, (int)len, UIO_READ, proc0.p_vmspace};
	const int s = splvm();
	const int error = utoppy_cdevsw.d_read(PVR, &uio, 0);
	splx(s);
	*got = len - (uint32_t)uio.uio_resid;
	return error;
}

// The cancel and turbo off that put the recorder back to idle.
void
expect_cancelled(const uint8_t *p)
{
	uint8_t want[20];
	static const uint8_t zero4[4] = {0, 0, 0, 0};
	packet(want, 0x0003);
	packet(want + 8, 0x0102, zero4, 4);
	expect_bytes(p, want, 20);
}

} // namespace

KTEST(utoppy, only_the_topfield_recorder_is_matched)
{
	static const struct {
		uint16_t vendor, product;
		int match;
	} cases[] = {
		{0x11db, 0x1000, UMATCH_VENDOR_PRODUCT},
		{0x11db, 0x1001, UMATCH_NONE},
		{0x11db, 0x0fff, UMATCH_NONE},
		{0x11da, 0x1000, UMATCH_NONE},
		{0x11dc, 0x1000, UMATCH_NONE},
		{0x1000, 0x11db, UMATCH_NONE},
	};
	for (const auto &c : cases) {
		struct usb_device_attach_args uaa;
		memset(&uaa, 0, sizeof(uaa));
		uaa.vendor = c.vendor;
		uaa.product = c.product;
		KT_EXPECT_EQ(utoppy_ca.ca_match(nullptr, nullptr, &uaa), c.match);
	}
}

// Each command as it goes out, against a packet laid out by hand, and what
// a refusal from the recorder makes of it.
KTEST(utoppy, commands_go_out_byte_for_byte)
{
	open_pvr();
	uint8_t p[120], want[64];
	(void)sent(p, 120);
	// Reboot: no payload.
	success();
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOREBOOT, nullptr), 0);
	uint32_t n = packet(want, 0x0101);
	KT_ASSERT_EQ(sent(p, 120), (int64_t)n);
	expect_bytes(p, want, (int)n);
	// Rename /a to /bc: each path behind its length, the first padded to
	// keep the second even.
	struct utoppy_rename ur;
	ur.ur_old_path = upath("/a");
	ur.ur_new_path = upath("/bc", 64);
	static const uint8_t ren[12] = {0, 4, '\\', 'a', 0, 0, 0, 4, '\\', 'b', 'c', 0};
	success();
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIORENAME, &ur), 0);
	n = packet(want, 0x1006, ren, sizeof(ren));
	KT_ASSERT_EQ(sent(p, 120), (int64_t)n);
	expect_bytes(p, want, (int)n);
	// The shortest path there is: "/" and its NUL.
	uint32_t path = upath("/");
	static const uint8_t root[2] = {'\\', 0};
	success();
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIODELETE, &path), 0);
	n = packet(want, 0x1005, root, 2);
	KT_ASSERT_EQ(sent(p, 120), (int64_t)n);
	expect_bytes(p, want, (int)n);
	// An error answer fails the call, then the recorder is cancelled.
	answer(0x0001);
	success(2);
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOREBOOT, nullptr), EIO);
	KT_ASSERT_EQ(sent(p, 120), 8 + 8 + 12);
	expect_cancelled(p + 8);
	// A rename whose new path is empty is refused before anything goes out.
	ur.ur_new_path = upath("", 64);
	success(2);
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIORENAME, &ur), EINVAL);
	KT_ASSERT_EQ(sent(p, 120), 8 + 12);
	expect_cancelled(p);
	// Cancel asked for: the cancel and turbo off, nothing else.
	success(2);
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOCANCEL, nullptr), 0);
	KT_ASSERT_EQ(sent(p, 120), 8 + 12);
	expect_cancelled(p);
	// A cancel never answered gives up after three tries.
	answer(0x0001);
	answer(0x0001);
	answer(0x0001);
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOCANCEL, nullptr), ETIMEDOUT);
	KT_ASSERT_EQ(sent(p, 120), 3 * 8);
	packet(want, 0x0003);
	for (int i = 0; i < 3; i++)
		expect_bytes(p + 8 * i, want, 8);
}

// Turbo as asked is sent ahead of a file read: its 32-bit flag is 1.
KTEST(utoppy, turbo_mode_asked_goes_out_with_the_next_file_read)
{
	open_pvr();
	uint8_t p[120], want[64];
	(void)sent(p, 120);
	int32_t on = 7;
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOTURBO, &on), 0);
	KT_EXPECT_EQ(sent(p, 120), 0);
	struct utoppy_readfile rf;
	rf.ur_path = upath("/r");
	rf.ur_offset = 0x0102030405060708ull;
	success();
	answer(0x1009);
	KT_ASSERT_EQ(pvr_ioctl(UTOPPYIOREADFILE, &rf), 0);
	static const uint8_t one[4] = {0, 0, 0, 1};
	uint32_t n = packet(want, 0x0102, one, 4);
	KT_ASSERT_EQ(sent(p, 120), 12 + 22 + 8);
	expect_bytes(p, want, (int)n);
	// The request: read (1), the path behind its length, the offset.
	static const uint8_t req[14] = {1, 0, 3, '\\', 'r', 0, 1, 2, 3, 4, 5, 6, 7, 8};
	n = packet(want, 0x1008, req, sizeof(req));
	expect_bytes(p + 12, want, (int)n);
	KT_EXPECT_EQ(p[12 + 22], 8);
	KT_EXPECT_EQ(p[12 + 22 + 6], 0x02);
	// No other call while the file is being read.
	on = 0;
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOTURBO, &on), EBUSY);
}

// Turbo mode asked off after on: the next file read asks for it off.
KTEST(utoppy, turbo_mode_asked_off_goes_out_as_zero)
{
	open_pvr();
	uint8_t p[120], want[64];
	(void)sent(p, 120);
	int32_t on = 1;
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOTURBO, &on), 0);
	on = 0;
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOTURBO, &on), 0);
	struct utoppy_readfile rf;
	rf.ur_path = upath("/r");
	rf.ur_offset = 0;
	success();
	answer(0x1009);
	KT_ASSERT_EQ(pvr_ioctl(UTOPPYIOREADFILE, &rf), 0);
	static const uint8_t off[4] = {0, 0, 0, 0};
	const uint32_t n = packet(want, 0x0102, off, 4);
	KT_ASSERT(sent(p, 120) >= (int64_t)n);
	expect_bytes(p, want, (int)n);
}

// Answers out of order in a listing or a file read: the call fails and the
// recorder is left idle (cancelled where it was mid-transfer).
KTEST(utoppy, unexpected_answers_end_listings_and_file_reads)
{
	open_pvr();
	uint8_t p[160];
	(void)sent(p, 160);
	uint32_t path = upath("/");
	// A listing answered with a success.
	success();
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOREADDIR, &path), EIO);
	(void)sent(p, 160);
	success(2);
	path = upath("/d");
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOMKDIR, &path), 0);
	// A listing whose second answer is a statistics answer.
	path = upath("/");
	static const uint8_t none[2] = {0, 0};
	answer(0x1003, none, 2);
	KT_ASSERT_EQ(pvr_ioctl(UTOPPYIOREADDIR, &path), 0);
	(void)sent(p, 160);
	answer(0x1001, none, 2);
	struct utoppy_dirent ud[2];
	uint32_t got = 99;
	KT_EXPECT_EQ(pvr_read(ud, sizeof(ud), &got), EIO);
	KT_EXPECT_EQ(got, 0u);
	KT_EXPECT_EQ(sent(p, 160), 0);
	// Read with too little room for an entry: nothing is asked.
	answer(0x1003, none, 2);
	KT_ASSERT_EQ(pvr_ioctl(UTOPPYIOREADDIR, &path), 0);
	(void)sent(p, 160);
	KT_EXPECT_EQ(pvr_read(ud, sizeof(ud[0]) - 1, &got), 0);
	KT_EXPECT_EQ(got, 0u);
	KT_EXPECT_EQ(sent(p, 160), 0);
	// Its next answer spoiled: the error packet, then the cancel.
	answer(0x1004, nullptr, 0, 0x0001);
	success(2);
	KT_EXPECT_EQ(pvr_read(ud, sizeof(ud), &got), EBADMSG);
	KT_ASSERT_EQ(sent(p, 160), 8 + 8 + 12);
	uint8_t want[8];
	packet(want, 0x0001);
	expect_bytes(p, want, 8);
	expect_cancelled(p + 8);

	// File reads: a data answer without its offset, a listing's answer,
	// a spoiled answer; each fails with the cancel after it.
	static const struct {
		uint16_t code;
		uint32_t n;
		uint16_t crc_xor;
		int error;
		int acks;	// packets acknowledged before the cancel
	} cases[] = {
		{0x100a, 7, 0, EBADMSG, 1},
		{0x1004, 0, 0, EIO, 0},
		{0x100a, 10, 0x8000, EBADMSG, 1},
		{0x100b, 0, 0x0001, EBADMSG, 0},
	};
	for (const auto &c : cases) {
		struct utoppy_readfile rf;
		rf.ur_path = upath("/r");
		rf.ur_offset = 0;
		success();
		answer(0x1009);
		KT_ASSERT_EQ(pvr_ioctl(UTOPPYIOREADFILE, &rf), 0);
		(void)sent(p, 160);
		static const uint8_t d[10] = {0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'};
		answer(c.code, d, c.n, c.crc_xor);
		success(2);
		uint8_t b[16];
		KT_EXPECT_EQ(pvr_read(b, sizeof(b), &got), c.error);
		KT_EXPECT_EQ(got, 0u);
		KT_ASSERT_EQ(sent(p, 160), 8 * c.acks + 8 + 12);
		expect_cancelled(p + 8 * c.acks);
		path = upath("/d");
		success();
		KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOMKDIR, &path), 0);
		(void)sent(p, 160);
	}
}

// Detached while open: reads and ioctls fail, the unit can't be opened,
// and the close sends nothing to a recorder that is gone.
KTEST(utoppy, a_detached_recorder_refuses_everything)
{
	open_pvr();
	uint8_t p[64];
	(void)sent(p, 64);
	int s = splvm();
	KT_EXPECT_EQ(utoppy_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	splx(s);
	uint32_t path = upath("/d");
	KT_EXPECT_EQ(pvr_ioctl(UTOPPYIOMKDIR, &path), EIO);
	uint8_t b[4];
	uint32_t got;
	KT_EXPECT_EQ(pvr_read(b, 4, &got), EIO);
	KT_EXPECT_EQ(pvr_rw(false, b, 4), EIO);
	s = splvm();
	KT_EXPECT_EQ(utoppy_ca.ca_detach(&self, 0), 0);
	KT_EXPECT_EQ(utoppy_cdevsw.d_close(PVR, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(utoppy_cdevsw.d_open(PVR, FREAD | FWRITE, 0, curlwp), ENXIO);
	splx(s);
	KT_EXPECT_EQ(sent(p, 64), 0);
}

// Configurations without one bulk endpoint each way, or with other than two
// endpoints, and failed allocations of the attach: the recorder is not
// there (its node refuses to open) and the attach says why; a detach takes
// it.
KTEST(utoppy, an_attach_without_its_endpoints_or_memory_leaves_no_recorder)
{
	static const struct {
		void (*shape)(void);
		const char *line;
		int open;	// a half-attached recorder fails to open its pipes
	} shapes[] = {
		{nullptr, "utoppy0: Expected 2 endpoints, got 3", EIO},
		{[] { tsup_usbdev_bulk_only(); tsup_usbdev_config_set(21, 3); },
		    "utoppy0: could not find bulk in/out endpoints", ENXIO},
		{[] { tsup_usbdev_bulk_only(); tsup_usbdev_config_set(28, 3); },
		    "utoppy0: could not find bulk in/out endpoints", ENXIO},
		{[] { tsup_usbdev_bulk_only(); tsup_usbdev_config_set(27, 0x82); },
		    "utoppy0: could not find bulk in/out endpoints", ENXIO},
		{[] { tsup_usbdev_bulk_only(); tsup_usbdev_config_set(20, 0x01); },
		    "utoppy0: could not find bulk in/out endpoints", ENXIO},
		{[] { tsup_usbdev_bulk_only(); tsup_usbdev_config_set(13, 1); },
		    "utoppy0: Expected 2 endpoints, got 1", EIO},
	};
	auto refused = [](const char *out, const char *line, int open) {
		KT_EXPECT(usbenv_has_line(out, line));
		int s = splvm();
		KT_EXPECT_EQ(utoppy_cdevsw.d_open(PVR, FREAD | FWRITE, 0, curlwp), open);
		KT_EXPECT_EQ(utoppy_ca.ca_detach(&self, 0), 0);
		splx(s);
		uint8_t p[8];
		KT_EXPECT_EQ(sent(p, 8), 0);
	};
	for (const auto &c : shapes)
		refused(attach_pvr(c.shape), c.line, c.open);
	// The first no-wait allocation is the device's names, which it does
	// without; then the configuration's, then the transfers the controller
	// has no free one for (here none: earlier attaches left them).
	int configs = 0;
	u_int nth = 2;
	for (; nth < 32; nth++) {
		const char *out = attach_pvr(tsup_usbdev_bulk_only, nth);
		if (ktest_allocfail_off() == 0)
			break;
		if (strstr(out, "utoppy0: Configuration failed") != nullptr) {
			configs++;
			KT_EXPECT(strstr(out, "Expected") == nullptr);
			refused(out, "utoppy0: Configuration failed", ENXIO);
		} else if (strstr(out, "utoppy0: could not allocate bulk ") != nullptr) {
			refused(out, strstr(out, "utoppy0: could not"), ENXIO);
		} else {
			int s = splvm();
			KT_EXPECT_EQ(utoppy_ca.ca_detach(&self, 0), 0);
			splx(s);
		}
	}
	KT_EXPECT(configs > 0);
	KT_EXPECT(nth < 32);
	int s = splvm();
	KT_EXPECT_EQ(utoppy_ca.ca_detach(&self, 0), 0);
	splx(s);
}
