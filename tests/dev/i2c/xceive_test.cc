// The Xceive tuner drivers against an I2C model that logs what they send:
// firmware files that gen_xceive_fw.py wrote in the chips' container
// layouts, with the transactions their uploads must produce, and tuning.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/firmload.h"
#include "sys/hw.h"
#include "sys/kmem.h"
#include "sys/module.h"
#include "lib/libkern/libkern.h"
#include "dev/dtv/dtvio.h"
#include "dev/i2c/i2cvar.h"
#include "dev/i2c/xc3028var.h"
#include "dev/i2c/xc5kvar.h"
#include "tests/runner/ktest.h"
#include "tests/dev/i2c/i2c_env.h"
#include "xceive_fw.h"

// Firmware files served from memory: the one set by the test, under its
// directory and name.
namespace {

// The one file on offer. Its address serves as the handle that firmware_open gives out, and the
// other calls ignore the handle they get, so a single file is served at a time.
struct fw_file {
	const char *dir, *name;
	const uint8_t *data;
	size_t len;
} fw;
char fw_asked[64];

} // namespace

int
firmware_open(const char *dir, const char *name, firmware_handle_t *fh)
{
	// The path is recorded before the match is tried, so a test can read which file a driver
	// wanted even when the open fails with ENOENT.
	snprintf(fw_asked, sizeof(fw_asked), "%s/%s", dir, name);
	// The data pointer is tested first because dir and name are still null until serve() has run,
	// and strcmp must not see them.
	if (fw.data == nullptr || strcmp(dir, fw.dir) != 0 || strcmp(name, fw.name) != 0)
		return ENOENT;
	*fh = (firmware_handle_t)&fw;
	return 0;
}

int
firmware_close(firmware_handle_t)
{
	return 0;
}

uint64_t
firmware_get_size(firmware_handle_t)
{
	return fw.len;
}

int
firmware_read(firmware_handle_t, uint64_t off, void *buf, size_t len)
{
	// A read is whole or fails: one that ends exactly at the file's end passes, one that runs past
	// it gets EIO and leaves the buffer untouched.
	if (off + len > fw.len)
		return EIO;
	memcpy(buf, fw.data + off, len);
	return 0;
}

void *
firmware_malloc(size_t n)
{
	return kmem_alloc(n, KM_SLEEP);
}

void
firmware_free(void *p, size_t n)
{
	kmem_free(p, n);
}

namespace {

struct device bridge;
// The reset callback counts its calls in resets and answers reset_error, so a test can both count
// resets and make them fail. boot() zeroes the two.
int resets, reset_error;

int
reset_cb(void *)
{
	resets++;
	return reset_error;
}

// Joins chip and hook name, so "xc3028" and "ntx" reach the model as "xc3028.ntx". The joined name
// must fit in 31 characters, or snprintf cuts it.
int64_t
hook(const char *chip, const char *what, int64_t v = 0)
{
	char name[32];
	snprintf(name, sizeof(name), "%s.%s", chip, what);
	return hw_test_hook(name, v);
}

// Brings up the bus and both driver modules for one test. The bus is acquired here for the whole
// test. A module command other than those the driver handles has to come back as ENOTTY.
void
boot()
{
	i2c_boot();
	strlcpy(bridge.dv_xname, "emdtv0", sizeof(bridge.dv_xname));
	KASSERT(iic_acquire_bus(&i2c_twsi.sc_i2c, 0) == 0);
	KASSERT(xc3028_modcmd(MODULE_CMD_INIT, nullptr) == 0);
	KASSERT(xc5k_modcmd(MODULE_CMD_INIT, nullptr) == 0);
	KASSERT(xc3028_modcmd(MODULE_CMD_STAT, nullptr) == ENOTTY);
	resets = reset_error = 0;
}

void
serve(const char *dir, const char *name, const uint8_t *data, size_t len)
{
	// Only the pointers are kept, so the name strings and the data must outlive each open that
	// uses them.
	fw = {dir, name, data, len};
}

// The chip's log from transaction first on equals the table.
template <size_t N>
bool
log_is(const char *chip, int first, const fw_tx (&want)[N])
{
	// Too short a log fails before any transaction is looked up. Extra transactions after the
	// table are accepted, so a caller that cares about the total checks ntx itself.
	if (hook(chip, "ntx") < first + (int64_t)N)
		return false;
	for (size_t i = 0; i < N; i++) {
		const int64_t t = first + (int64_t)i;
		if (hook(chip, "txlen", t) != want[i].len)
			return false;
		// The hook takes the transaction number above bit 16 and the byte's index below it: byte 2
		// of transaction 1 is asked for as 0x10002.
		for (int j = 0; j < want[i].len; j++)
			if (hook(chip, "txbyte", (t << 16) | j) != want[i].bytes[j])
				return false;
	}
	return true;
}

struct xc3028 *
xc3028_at(xc3028_type type = XC3028)
{
	return xc3028_open(&bridge, &i2c_twsi.sc_i2c, 0x62, reset_cb, nullptr, type);
}

} // namespace

KTEST(xc3028, firmware_images_uploaded_in_order)
{
	boot();
	serve("xc3028", "xc3028-v27.fw", fw_good, sizeof(fw_good));
	(void)hook("xc3028", "set", (4 << 16) | 0x1234);
	// The model's value 4 was preset to 0x1234 just above, index in the high half and value in the
	// low half. That is also the id expected of image 3 below.
	struct xc3028 *xc = xc3028_at();
	KT_ASSERT(xc != nullptr);
	KT_EXPECT_STREQ(fw_asked, "xc3028/xc3028-v27.fw");
	KT_EXPECT_EQ(xc->nfw, 5u);
	KT_EXPECT_EQ(xc->fw[3].id, 0x1234u);
	KT_EXPECT_EQ(xc->fw[4].int_freq, 6200);
	// One reset before the upload, one from the base image's program.
	KT_EXPECT_EQ(resets, 2);
	KT_EXPECT(log_is("xc3028", 0, xc3028_tx));
	// Then the version read: its two-byte address.
	KT_EXPECT_EQ(hook("xc3028", "ntx"), (int64_t)(sizeof(xc3028_tx) / sizeof(xc3028_tx[0])) + 1);
	xc3028_close(xc);
	// The L chip asks for its own file, which is not there.
	KT_EXPECT(xc3028_at(XC3028L) == nullptr);
	KT_EXPECT_STREQ(fw_asked, "xc3028/xc3028L-v36.fw");
}

KTEST(xc3028, broken_files_are_refused)
{
	boot();
	// Each file is tried twice: through the parser, where the exact error can be seen, and then
	// through the open, which only shows failure as a null pointer.
	struct {
		const uint8_t *data;
		size_t len;
		int error;
	} const cases[] = {
		{fw_good, 35, EINVAL},
		{fw_no_base, sizeof(fw_no_base), ENODEV},
		{fw_zero_size, sizeof(fw_zero_size), ENXIO},
		{fw_weird, sizeof(fw_weird), EINVAL},
	};
	for (const auto &c : cases) {
		struct xc3028 xc;
		memset(&xc, 0, sizeof(xc));
		xc.i2c = &i2c_twsi.sc_i2c;
		xc.i2c_addr = 0x62;
		xc.reset = reset_cb;
		int error = xc3028_parse_fw(&xc, c.data, c.len);
		// A file may parse and still be unusable, as one without a base image is, so its error has
		// to come from the steps after the parser.
		if (error == 0) {
			// What the open does next: find the images, run the base.
			bool base = false, std = false;
			for (unsigned i = 0; i < xc.nfw; i++) {
				base |= xc.fw[i].type == 1;
				std |= xc.fw[i].type == 0x10030;
			}
			error = !base || !std ? ENODEV : xc3028_upload_fw(&xc, &xc.fw[0]);
			// After a good parse the caller owns the images. Their data goes first, since the
			// pointers to it live in the array freed next, and each size must match what was
			// allocated.
			for (unsigned i = 0; i < xc.nfw; i++)
				kmem_free(xc.fw[i].data, xc.fw[i].data_size);
			kmem_free(xc.fw, xc.nfw * sizeof(*xc.fw));
		} else {
			// A failed parse must leave nothing behind, because the caller has no images to free
			// on this path.
			KT_EXPECT(xc.fw == nullptr && xc.nfw == 0);
		}
		KT_EXPECT_EQ(error, c.error);
		serve("xc3028", "xc3028-v27.fw", c.data, c.len);
		KT_EXPECT(xc3028_at() == nullptr);
	}
	// A failing reset stops the upload.
	serve("xc3028", "xc3028-v27.fw", fw_good, sizeof(fw_good));
	// Set only after the loop, whose cases need working resets to reach their own errors. The log
	// is cleared next, so the zero count below shows that the reset comes before the first byte
	// sent.
	reset_error = EIO;
	(void)hook("xc3028", "clear");
	KT_EXPECT(xc3028_at() == nullptr);
	KT_EXPECT_EQ(hook("xc3028", "ntx"), 0);
}

KTEST(xc3028, tuning_takes_8vsb_only)
{
	boot();
	serve("xc3028", "xc3028-v27.fw", fw_good, sizeof(fw_good));
	struct xc3028 *xc = xc3028_at();
	KT_ASSERT(xc != nullptr);
	(void)hook("xc3028", "clear");
	struct dvb_frontend_parameters p;
	memset(&p, 0, sizeof(p));
	p.frequency = 57000000;
	p.u.vsb.modulation = QAM_64;
	// The modulation is checked before the bus is used: a refused request leaves the log empty.
	KT_EXPECT_EQ(xc3028_tune_dtv(xc, &p), EINVAL);
	KT_EXPECT_EQ(hook("xc3028", "ntx"), 0);
	p.u.vsb.modulation = VSB_8;
	KT_EXPECT_EQ(xc3028_tune_dtv(xc, &p), 0);
	// (57000000 - 1742188) / 15625 = 3536
	static const uint8_t mode[] = {0x80, 0x02, 0x00, 0x00}, div[] = {0x00, 0x00, 0x0d, 0xd0};
	// The quotient is just under 3536.5 and is cut to 3536, or 0x0dd0, which goes out high byte
	// first as the last two of four bytes.
	static const fw_tx want[] = {{4, mode}, {4, div}};
	KT_EXPECT_EQ(hook("xc3028", "ntx"), 2);
	KT_EXPECT_EQ(hook("xc3028", "txlen", 0), 4);
	// These two bytes are also covered by log_is below, but that yields only true or false, while
	// a failure here shows the value that was sent.
	KT_EXPECT_EQ(hook("xc3028", "txbyte", (1 << 16) | 2), 0x0d);
	KT_EXPECT_EQ(hook("xc3028", "txbyte", (1 << 16) | 3), 0xd0);
	KT_EXPECT(log_is("xc3028", 0, want));
	xc3028_close(xc);
}

KTEST(xc5k, firmware_loaded_only_when_not_running)
{
	boot();
	serve("xc5k", "dvb-fe-xc5000-1.6.114.fw", fw_xc5k, sizeof(fw_xc5k));
	// The product value read from the chip decides: 0x2000 opens after an upload, 5000 opens with
	// the firmware already running, and 0x1234 is refused without an upload.
	struct {
		uint16_t product;
		bool opens, loads;
	} const cases[] = {
		{0x2000, true, true},
		{5000, true, false},
		{0x1234, false, false},
	};
	for (const auto &c : cases) {
		(void)hook("xc5k", "clear");
		(void)hook("xc5k", "set", (8 << 16) | c.product);
		resets = 0;
		struct xc5k *xc = xc5k_open(&bridge, &i2c_twsi.sc_i2c, 0x61, reset_cb, nullptr,
		    6000000, FE_ATSC);
		KT_EXPECT_EQ(xc != nullptr, c.opens);
		KT_EXPECT_EQ(resets, c.loads ? 1 : 0);
		// Product reads (two-byte writes) come first: the upload starts at 2.
		if (c.loads)
			KT_EXPECT(log_is("xc5k", 2, xc5k_tx));
		// The hook answers -1 for a register that was not written, which keeps it apart from the 0
		// expected of register 0 below.
		KT_EXPECT_EQ(hook("xc5k", "written", 0x0004), -1);	// nothing after the end
		if (xc != nullptr) {
			KT_EXPECT_EQ(hook("xc5k", "written", 0), 0);	// initialised
			xc5k_close(xc);
		}
	}
	// Without its file a chip that needs firmware is refused.
	serve("xc5k", "other.fw", fw_xc5k, sizeof(fw_xc5k));
	(void)hook("xc5k", "set", (8 << 16) | 0x2000);
	// The data is good but served under another name, so firmware_open answers ENOENT and the open
	// has to fail.
	KT_EXPECT(xc5k_open(&bridge, &i2c_twsi.sc_i2c, 0x61, reset_cb, nullptr, 6000000,
	    FE_ATSC) == nullptr);
}

KTEST(xc5k, digital_and_analog_tuning)
{
	boot();
	(void)hook("xc5k", "set", (8 << 16) | 5000);
	// Both handles drive the same chip model at one address. They differ in frontend type and
	// output frequency, and product 5000 spares both the upload.
	struct xc5k *atsc = xc5k_open(&bridge, &i2c_twsi.sc_i2c, 0x61, reset_cb, nullptr, 6000000,
	    FE_ATSC);
	struct xc5k *qam = xc5k_open(&bridge, &i2c_twsi.sc_i2c, 0x61, reset_cb, nullptr, 4000000,
	    FE_QAM);
	KT_ASSERT(atsc != nullptr && qam != nullptr);
	// The rf column is the frequency less an offset, in steps of 15625 Hz: 57000000 - 1750000
	// gives 3536 for ATSC, and 57000000 - 2750000 gives 3472 for QAM. The ifout column is the kHz
	// value times 1.024, so 6000 becomes 6144. At 2800000 the quotient 67.2 is cut to 67.
	struct {
		struct xc5k *xc;
		uint32_t frequency, modulation;
		int error;
		int source, mode, rf, ifout;
	} const cases[] = {
		{atsc, 57000000, QAM_256, 0, 1, 0x8002, 3536, 6144},
		{atsc, 57000000, VSB_8, 0, 0, 0x8002, 3536, 6144},
		{qam, 57000000, QAM_64, 0, 1, 0x801b, 3472, 4096},
		{qam, 57000000, VSB_8, EINVAL, 0, 0, 0, 0},
		{atsc, 57000000, 6, EINVAL, 0, 0, 0, 0},
		{atsc, 1500000, VSB_8, ERANGE, 0, 0, 0, 0},
		{atsc, 2800000, VSB_8, 0, 0, 0x8002, 67, 6144},
		{atsc, 1030000000, VSB_8, ERANGE, 0, 0, 0, 0},
	};
	for (const auto &c : cases) {
		(void)hook("xc5k", "clear");
		struct dvb_frontend_parameters p;
		memset(&p, 0, sizeof(p));
		p.frequency = c.frequency;
		// The parameters are a union, so the modulation has to go into the member that matches the
		// handle's frontend type.
		if (c.xc == atsc)
			p.u.vsb.modulation = c.modulation;
		else
			p.u.qam.modulation = c.modulation;
		KT_EXPECT_EQ(xc5k_tune_dtv(c.xc, &p), c.error);
		// A refused request must not have touched the chip, and there are then no registers to
		// compare.
		if (c.error != 0) {
			KT_EXPECT_EQ(hook("xc5k", "ntx"), 0);
			continue;
		}
		KT_EXPECT_EQ(hook("xc5k", "written", 13), c.source);
		KT_EXPECT_EQ(hook("xc5k", "written", 1), c.mode);
		KT_EXPECT_EQ(hook("xc5k", "written", 2), 0x00c0);
		KT_EXPECT_EQ(hook("xc5k", "written", 5), c.ifout);
		KT_EXPECT_EQ(hook("xc5k", "written", 11), 0x008a);
		KT_EXPECT_EQ(hook("xc5k", "written", 16), c.rf);
	}
	struct xc5k_params v = {0, 880, XC5K_STD_NTSC_M};	// 55 MHz
	(void)hook("xc5k", "clear");
	(void)hook("xc5k", "set", (4 << 16) | 1);
	KT_EXPECT_EQ(xc5k_tune_video(atsc, &v), 0);
	// The video frequency counts steps of 62500 Hz and the register steps of 15625 Hz, so 880
	// becomes 880 * 4 = 3520, with no offset taken off as in digital tuning.
	KT_EXPECT_EQ(hook("xc5k", "written", 16), 3520);
	KT_EXPECT_EQ(hook("xc5k", "written", 11), 0x0009);
	v.standard = 0x4000;
	KT_EXPECT_EQ(xc5k_tune_video(atsc, &v), EINVAL);
	// Bit 0 of the lock word brings 0x10. Status bit 0x01 joins it only while bit 1 is clear, so 1
	// gives 0x11, 3 gives 0x10 and 2 gives nothing.
	struct {
		uint16_t lock;
		uint32_t status;
	} const status[] = {{0, 0}, {2, 0}, {1, 0x11}, {3, 0x10}};
	for (const auto &s : status) {
		(void)hook("xc5k", "set", (4 << 16) | s.lock);
		KT_EXPECT_EQ(xc5k_get_status(atsc), s.status);
	}
	xc5k_close(atsc);
	xc5k_close(qam);
}
