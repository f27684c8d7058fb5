// The IrDA frame device and the consumer-IR class on a test driver "tir"
// that offers either child at "irbus"; SIR framing against frames written
// by an independent encoder (gen_sir_cases.py).

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/fcntl.h"
#include "sys/lwp.h"
#include "sys/poll.h"
#include "sys/ttycom.h"
#include "sys/uio.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"
#include "dev/ir/ir.h"
#include "dev/ir/irframevar.h"
#include "dev/ir/cirvar.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "sir_cases.h"

// The generated tables' records of the classes, here the test's.
struct cfdriver irframe_cd = {{}, {}, nullptr, "irframe", DV_DULL, 0, nullptr};
struct cfdriver cir_cd = {{}, {}, nullptr, "cir", DV_DULL, 0, nullptr};

namespace {

// One record serves every stub below: they ignore their first argument and work on `t`, so only
// one test device can exist at a time. The counters show whether a class call reached the driver.
struct tir {
	device_t dev, child;
	int speeds;
	int set_error;
	struct irda_params last;
	int set_calls, reads, writes, cir_opens;
	struct cir_params cirp;
} t;

int
t_get_speeds(void *, int *m)
{
	*m = t.speeds;
	return 0;
}

int
t_get_turnarounds(void *, int *m)
{
	*m = 0x5;
	return 0;
}

int
t_set_params(void *, struct irda_params *p)
{
	// Counted before the error check, so a call the driver refuses still shows in set_calls, while
	// `last` holds only parameters that were accepted.
	t.set_calls++;
	if (t.set_error != 0)
		return t.set_error;
	t.last = *p;
	return 0;
}

int
t_read(void *, struct uio *, int)
{
	// The uio is left untouched, so a successful read moves no data and uio_resid keeps its value;
	// the tests look only at the result and the count.
	t.reads++;
	return 0;
}

int
t_write(void *, struct uio *, int)
{
	t.writes++;
	return 0;
}

int
t_poll(void *, int events, struct lwp *)
{
	// POLLIN is never reported, which lets a test tell the driver's answer from an echo of the
	// requested events.
	return events & POLLOUT;
}

// The first two slots stay null, yet the tests expect irframeopen and irframeclose to return 0.
const struct irframe_methods t_irf = {nullptr, nullptr, t_read, t_write, t_poll, nullptr,
	t_set_params, t_get_speeds, t_get_turnarounds};

int
t_cir_open(void *, int, int, struct lwp *)
{
	t.cir_opens++;
	return 0;
}

int
t_cir_setparams(void *, struct cir_params *p)
{
	// Accepts 0 and 1 only. The refusal of 2 that the cir test sees comes from here.
	return p->raw > 1 ? EINVAL : 0;
}

const struct cir_methods t_cir = {t_cir_open, nullptr, t_read, t_write, t_cir_setparams};

const struct cfiattrdata irbus_iattr = {"irbus", 0, nullptr};
const struct cfiattrdata *const tir_attrs[] = {&irbus_iattr, nullptr};
struct cfdriver tir_cd = {{}, {}, nullptr, "tir", DV_DULL, 0, tir_attrs};

int
t_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
t_attach(device_t, device_t self, void *)
{
	t.dev = self;
}

// The private area is a mere int that no code here reads, because the driver's state lives in `t`.
struct cfattach tir_ca = {"tir", {}, sizeof(int), DEV_PRIV_SEPARATE, t_match, t_attach, nullptr,
	nullptr, nullptr, nullptr};
// Unit -1 is the wildcard: a child may attach at any tir unit.
const struct cfparent irbus_pspec = {"irbus", "tir", -1};
// t_boot passes entry 0 to config_attach_pseudo, so the parent must stay first. The children are
// starred, so their units are made on demand, and the null entry ends the table.
struct cfdata t_cfdata[] = {
	{"tir", "tir", 0, FSTATE_NOTFOUND, nullptr, 0, nullptr},
	{"irframe", "irframe", 0, FSTATE_STARRED, nullptr, 0, &irbus_pspec},
	{"cir", "cir", 0, FSTATE_STARRED, nullptr, 0, &irbus_pspec},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

const dev_t IRF0 = makedev(95, 0);
const dev_t CIR0 = makedev(96, 0);

// The parent and one child of the given kind; the console is kept.
void
t_boot(int type, int speeds = IRDA_SPEEDS_SIR)
{
	// Zeroing has to come before the parent attaches, since t_attach stores t.dev, which the
	// child's attachment needs.
	memset(&t, 0, sizeof(t));
	t.speeds = speeds;
	proc_boot(false);
	prop_kern_init();
	config_init();
	// Drivers are registered before their attachments, because config_cfattach_attach looks the
	// driver up by name.
	KASSERT(config_cfdriver_attach(&tir_cd) == 0);
	KASSERT(config_cfdriver_attach(&irframe_cd) == 0);
	KASSERT(config_cfdriver_attach(&cir_cd) == 0);
	KASSERT(config_cfattach_attach("tir", &tir_ca) == 0);
	KASSERT(config_cfattach_attach("irframe", &irframe_ca) == 0);
	KASSERT(config_cfattach_attach("cir", &cir_ca) == 0);
	KASSERT(config_cfdata_attach(t_cfdata, 0) == 0);
	KASSERT(config_attach_pseudo(&t_cfdata[0]) != nullptr);
	// Capture starts after the parent has attached, so the text begins with the child's own line
	// and can be compared whole.
	ktest_console_capture();
	// The methods table must fit the type, as it travels as an untyped pointer. Any type other
	// than IR_TYPE_IRFRAME gets the consumer-IR table.
	struct ir_attach_args ia = {type,
		type == IR_TYPE_IRFRAME ? (const void *)&t_irf : (const void *)&t_cir, nullptr};
	t.child = config_found_ia(t.dev, "irbus", &ia, ir_print);
	KASSERT(t.child != nullptr);
}

// A one-segment uio over a caller's buffer, which must outlive it. uio_iov points at this object's
// own iov, so a copy would still refer to the original; build it in place and do not copy it.
struct kuio {
	struct iovec iov;
	struct uio uio;
	kuio(void *b, size_t n, enum uio_rw rw)
	{
		iov = {b, n};
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = (int)n;
		uio.uio_rw = rw;
	}
};

int
set_params(unsigned speed, unsigned ebofs, unsigned maxsize)
{
	struct irda_params p = {speed, ebofs, maxsize};
	return irframeioctl(IRF0, IRDA_SET_PARAMS, &p, FREAD | FWRITE, curlwp);
}

} // namespace

KTEST(irframe, attach_names_the_speed_classes_and_open_resets_the_parameters)
{
	t_boot(IR_TYPE_IRFRAME, IRDA_SPEEDS_SIR | IRDA_SPEED_1152000 | IRDA_SPEED_4000000);
	KT_EXPECT_STREQ(ktest_console_captured(), "irframe0 at tir0: SIR, MIR, FIR\n");
	// Not open: nothing usable.
	KT_EXPECT_EQ(irframeioctl(IRF0, IRDA_RESET_PARAMS, nullptr, 0, curlwp), EIO);
	KT_EXPECT_EQ(irframepoll(IRF0, POLLOUT, curlwp), POLLHUP);
	KT_EXPECT_EQ(irframekqfilter(IRF0, nullptr), EPERM);
	// Minor 1 names a unit that was never attached, hence ENXIO rather than the EIO of a unit that
	// exists but is not usable.
	KT_EXPECT_EQ(irframeopen(makedev(95, 1), FREAD, 0, curlwp), ENXIO);
	KT_ASSERT_EQ(irframeopen(IRF0, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(irframeopen(IRF0, FREAD | FWRITE, 0, curlwp), EBUSY);
	// The test has set nothing yet: these values reached t_set_params through irframeopen itself.
	KT_EXPECT_EQ(t.last.speed, 9600u);
	KT_EXPECT_EQ(t.last.ebofs, 12u);
	KT_EXPECT_EQ(t.last.maxsize, 386u);
	int mask = 0;
	KT_EXPECT_EQ(irframeioctl(IRF0, IRDA_GET_SPEEDMASK, &mask, 0, curlwp), 0);
	KT_EXPECT_EQ(mask, t.speeds);
	KT_EXPECT_EQ(irframeioctl(IRF0, IRDA_GET_TURNAROUNDMASK, &mask, 0, curlwp), 0);
	KT_EXPECT_EQ(mask, 5);
	int on = 1;
	KT_EXPECT_EQ(irframeioctl(IRF0, FIONBIO, &on, 0, curlwp), 0);
	KT_EXPECT_EQ(irframeioctl(IRF0, 0x40044999, &on, 0, curlwp), EINVAL);
	KT_EXPECT_EQ(irframepoll(IRF0, POLLIN | POLLOUT, curlwp), POLLOUT);
	KT_EXPECT_EQ(set_params(4000000, 0, 2048), 0);
	// Closing keeps the parameters; the next open sets the defaults again.
	KT_EXPECT_EQ(irframeclose(IRF0, 0, 0, curlwp), 0);
	KT_EXPECT_EQ(t.last.speed, 4000000u);
	KT_ASSERT_EQ(irframeopen(IRF0, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(t.last.speed, 9600u);
	// A device going away is not usable, open or not.
	KT_EXPECT_EQ(config_deactivate(t.child), 0);
	KT_EXPECT_EQ(irframeioctl(IRF0, IRDA_RESET_PARAMS, nullptr, 0, curlwp), EIO);
	KT_EXPECT_EQ(irframeclose(IRF0, 0, 0, curlwp), 0);
	// A deactivated unit is still found, so open gives EIO; only after the detach below does it
	// become ENXIO.
	KT_EXPECT_EQ(irframeopen(IRF0, FREAD, 0, curlwp), EIO);
	// Detached, the unit is gone.
	KT_EXPECT_EQ(config_detach(t.child, 0), 0);
	KT_EXPECT_EQ(irframeopen(IRF0, FREAD, 0, curlwp), ENXIO);
	KT_EXPECT_EQ(irframepoll(IRF0, POLLIN, curlwp), POLLHUP);
}

KTEST(irframe, parameter_checks)
{
	struct row {
		int speeds;
		unsigned speed, ebofs, maxsize;
		int want;
	};
	// The limits come in pairs: maxsize 2048 passes and 2049 fails, ebofs 64 passes and 65 fails.
	// 9601 is refused even with the widest mask used here, and the last row shows that zero ebofs
	// and maxsize are accepted.
	const row rows[] = {
		{IRDA_SPEEDS_SIR & ~IRDA_SPEED_115200, 115200, 12, 386, EINVAL},
		{IRDA_SPEEDS_SIR, 115200, 12, 386, 0},
		{IRDA_SPEEDS_SIR, 4000000, 12, 386, EINVAL},
		{IRDA_SPEEDS_SIR | IRDA_SPEEDS_FIR, 4000000, 12, 386, 0},
		{IRDA_SPEEDS_SIR, 9600, 12, 2048, 0},
		{IRDA_SPEEDS_SIR, 9600, 12, 2049, EINVAL},
		{IRDA_SPEEDS_SIR, 9600, 64, 386, 0},
		{IRDA_SPEEDS_SIR, 9600, 65, 386, EINVAL},
		{0x3ff, 9601, 12, 386, EINVAL},
		{0x3ff, 16000000, 0, 0, 0},
	};
	t_boot(IR_TYPE_IRFRAME);
	KT_ASSERT_EQ(irframeopen(IRF0, FREAD | FWRITE, 0, curlwp), 0);
	irframe_softc *sc = (irframe_softc *)device_private(t.child);
	for (const row &r : rows) {
		// The mask as a driver with these speeds would have given it at attach.
		sc->sc_speedmask = (unsigned)r.speeds;
		// Taken afresh for each row, because the open and earlier accepted rows have already
		// raised the count.
		const int calls = t.set_calls;
		KT_EXPECT_EQ(set_params(r.speed, r.ebofs, r.maxsize), r.want);
		// Refused values never reach the driver.
		KT_EXPECT_EQ(t.set_calls, calls + (r.want == 0 ? 1 : 0));
	}
	// The driver's refusal keeps the old parameters: a 100-byte read still fails.
	sc->sc_speedmask = IRDA_SPEEDS_SIR;
	KT_EXPECT_EQ(irframeioctl(IRF0, IRDA_RESET_PARAMS, nullptr, 0, curlwp), 0);
	t.set_error = ENXIO;
	// Had the refused maxsize of 64 been stored, the 100-byte read below would be large enough.
	// EINVAL there shows that 386 is still in force.
	KT_EXPECT_EQ(set_params(19200, 0, 64), ENXIO);
	uint8_t buf[400];
	kuio r(buf, 100, UIO_READ);
	KT_EXPECT_EQ(irframeread(IRF0, &r.uio, 0), EINVAL);
	t.set_error = 0;
	KT_EXPECT_EQ(irframeioctl(IRF0, IRDA_RESET_PARAMS, nullptr, 0, curlwp), 0);
}

KTEST(irframe, reads_and_writes_are_checked_against_the_largest_frame)
{
	t_boot(IR_TYPE_IRFRAME);
	uint8_t buf[400];
	kuio early(buf, 386, UIO_READ);
	KT_EXPECT_EQ(irframeread(IRF0, &early.uio, 0), EIO);
	KT_ASSERT_EQ(irframeopen(IRF0, FREAD | FWRITE, 0, curlwp), 0);
	// The two directions are bounded oppositely: a read buffer must hold at least the largest
	// frame, 386 bytes, while a write may carry at most that many.
	struct {
		size_t n;
		enum uio_rw rw;
		int want;
	} const rows[] = {
		{100, UIO_READ, EINVAL}, {385, UIO_READ, EINVAL}, {386, UIO_READ, 0},
		{400, UIO_READ, 0}, {387, UIO_WRITE, EINVAL}, {386, UIO_WRITE, 0}, {1, UIO_WRITE, 0},
	};
	for (const auto &row : rows) {
		kuio u(buf, row.n, row.rw);
		KT_EXPECT_EQ(row.rw == UIO_READ ? irframeread(IRF0, &u.uio, 0) :
		    irframewrite(IRF0, &u.uio, 0), row.want);
	}
	// Only the reads of 386 and 400 and the writes of 386 and 1 arrive; refused calls, and the
	// read before open, stop in the class.
	KT_EXPECT_EQ(t.reads, 2);
	KT_EXPECT_EQ(t.writes, 2);
}

KTEST(sir, frames_match_the_independent_encoder)
{
	proc_boot(false);
	static uint8_t out[4096];
	for (const sir_case &c : sir_cases) {
		uint8_t in[1100];
		memcpy(in, c.in, c.inlen);
		kuio u(in, c.inlen, UIO_WRITE);
		// The fill makes an overrun visible: out[c.outlen] must still be 0xee after framing.
		memset(out, 0xee, sizeof(out));
		KT_ASSERT_EQ(irda_sir_frame(out, sizeof(out), &u.uio, c.ebofs), (int)c.outlen);
		KT_EXPECT_EQ(memcmp(out, c.out, c.outlen), 0);
		KT_EXPECT_EQ(out[c.outlen], 0xee);
		KT_EXPECT_EQ(u.uio.uio_resid, 0);
	}
	// 0x7d 0x41 is stuffed: 0xc0 0x7d 0x5d 0x41, the check sequence, 0xc1.
	KT_EXPECT_EQ(sir_cases[0].out[1], 0x7d);
	KT_EXPECT_EQ(sir_cases[0].out[2], 0x5d);
}

KTEST(sir, a_buffer_the_frame_fills_is_refused)
{
	proc_boot(false);
	for (const sir_case &c : sir_cases) {
		// The buffer must be strictly larger than the frame: a size of outlen is refused and
		// outlen + 1 succeeds. The guard on outlen - 3 keeps the unsigned size from wrapping or
		// reaching zero.
		struct {
			size_t size;
			int want;
		} const rows[] = {
			{c.outlen, -EINVAL}, {c.outlen + 1, (int)c.outlen}, {c.outlen - 1, -EINVAL},
			{c.outlen > 3 ? c.outlen - 3 : 1, -EINVAL}, {1, -EINVAL},
		};
		for (const auto &r : rows) {
			uint8_t in[1100];
			memcpy(in, c.in, c.inlen);
			// Built anew for each row, since framing consumes the uio and a used one would have no
			// data left.
			kuio u(in, c.inlen, UIO_WRITE);
			static uint8_t out[4096];
			memset(out, 0xee, sizeof(out));
			KT_EXPECT_EQ(irda_sir_frame(out, r.size, &u.uio, c.ebofs), r.want);
			// Nothing is written past the buffer.
			KT_EXPECT_EQ(out[r.size], 0xee);
		}
	}
}

KTEST(cir, exclusive_open_parameters_and_poll)
{
	t_boot(IR_TYPE_CIR);
	KT_EXPECT_STREQ(ktest_console_captured(), "cir0 at tir0\n");
	KT_EXPECT_EQ(ciropen(makedev(96, 3), FREAD, 0, curlwp), ENXIO);
	KT_ASSERT_EQ(ciropen(CIR0, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(ciropen(CIR0, FREAD, 0, curlwp), EBUSY);
	// The EBUSY open was turned away before the driver's open method was called.
	KT_EXPECT_EQ(t.cir_opens, 1);
	struct cir_params p = {2};
	KT_EXPECT_EQ(cirioctl(CIR0, CIR_SET_PARAMS, &p, FWRITE, curlwp), EINVAL);
	p.raw = 1;
	KT_EXPECT_EQ(cirioctl(CIR0, CIR_SET_PARAMS, &p, FWRITE, curlwp), 0);
	// A value the driver would refuse, so that reading back 1 proves CIR_GET_PARAMS wrote the
	// structure.
	p.raw = 7;
	KT_EXPECT_EQ(cirioctl(CIR0, CIR_GET_PARAMS, &p, FREAD, curlwp), 0);
	KT_EXPECT_EQ(p.raw, 1u);
	int on = 1;
	KT_EXPECT_EQ(cirioctl(CIR0, FIONBIO, &on, 0, curlwp), 0);
	KT_EXPECT_EQ(cirioctl(CIR0, 0x20004901, nullptr, 0, curlwp), EINVAL);
	// Readable only while the driver counts an item waiting.
	KT_EXPECT_EQ(cirpoll(CIR0, POLLIN | POLLOUT, curlwp), 0);
	cir_softc *sc = (cir_softc *)device_private(t.child);
	sc->sc_rdframes = 1;
	// Both read events come back together, and POLLOUT is dropped although it was asked for.
	KT_EXPECT_EQ(cirpoll(CIR0, POLLIN | POLLRDNORM | POLLOUT, curlwp), POLLIN | POLLRDNORM);
	KT_EXPECT_EQ(cirpoll(CIR0, POLLOUT, curlwp), 0);
	uint8_t b[4];
	kuio u(b, 4, UIO_READ);
	KT_EXPECT_EQ(cirread(CIR0, &u.uio, 0), 0);
	KT_EXPECT_EQ(t.reads, 1);
	// The parameters survive a close; the count starts again at open.
	KT_EXPECT_EQ(circlose(CIR0, 0, 0, curlwp), 0);
	KT_ASSERT_EQ(ciropen(CIR0, FREAD, 0, curlwp), 0);
	// `sc` is still valid here because close and open leave the device attached; it must not be
	// used after config_detach.
	KT_EXPECT_EQ(sc->sc_rdframes, 0);
	KT_EXPECT_EQ(cirioctl(CIR0, CIR_GET_PARAMS, &p, FREAD, curlwp), 0);
	KT_EXPECT_EQ(p.raw, 1u);
	KT_EXPECT_EQ(config_deactivate(t.child), 0);
	// This class reports an unusable unit as POLLERR, where irframepoll gives POLLHUP.
	KT_EXPECT_EQ(cirpoll(CIR0, POLLIN, curlwp), POLLERR);
	KT_EXPECT_EQ(cirread(CIR0, &u.uio, 0), EIO);
	KT_EXPECT_EQ(circlose(CIR0, 0, 0, curlwp), 0);
	KT_EXPECT_EQ(config_detach(t.child, 0), 0);
	KT_EXPECT_EQ(ciropen(CIR0, FREAD, 0, curlwp), ENXIO);
	KT_EXPECT_EQ(cirpoll(CIR0, POLLIN, curlwp), POLLERR);
}

KTEST(cir, each_class_takes_only_its_own_kind)
{
	t_boot(IR_TYPE_IRFRAME);
	KT_EXPECT_EQ(ciropen(CIR0, FREAD, 0, curlwp), ENXIO);
	// Kind 5 belongs to neither class, so no child matches: config_found_ia returns null and
	// ir_print supplies the message checked below.
	struct ir_attach_args ia = {5, &t_cir, nullptr};
	KT_EXPECT_EQ(config_found_ia(t.dev, "irbus", &ia, ir_print), nullptr);
	KT_EXPECT(strstr(ktest_console_captured(), " at tir0 not configured") != nullptr);
}


// A bounded fuzz run: random data, flag counts and buffer sizes; every
// frame that fits unstuffs back to the data with a good check remainder.
namespace {

// A fixed seed, so each run draws the same sequence and a failing round can be repeated.
uint32_t fuzz_state = 0x1662u;

uint32_t
fuzz_next()
{
	fuzz_state = fuzz_state * 1103515245u + 12345u;
	// The low bits of a generator modulo a power of two repeat quickly, so the lowest eight are
	// dropped and 24 bits remain.
	return fuzz_state >> 8;
}

// The 16-bit check sequence computed bit by bit, low bit first, from 0xffff and without the final
// inversion. Empty input returns 0xffff.
uint16_t
fcs_bitwise(const uint8_t *p, size_t n)
{
	uint16_t f = 0xffff;
	for (size_t i = 0; i < n; i++) {
		f ^= p[i];
		for (int k = 0; k < 8; k++)
			f = (f & 1) != 0 ? (uint16_t)((f >> 1) ^ 0x8408) : (uint16_t)(f >> 1);
	}
	return f;
}

} // namespace

KTEST(sir, fuzz_frames_unstuff_to_their_data)
{
	proc_boot(false);
	// Room for the worst case: 1399 data bytes and 2 check bytes, all stuffed, make 2802; with 64
	// leading flags and the two frame marks that is 2868, below 3200.
	static uint8_t in[1500], keep[1500], out[3200], body[3200];
	for (int round = 0; round < 400; round++) {
		const size_t n = fuzz_next() % 1400;
		for (size_t i = 0; i < n; i++) {
			const uint32_t r = fuzz_next();
			// A quarter of the bytes are 0xc0 or 0xc1 and an eighth are 0x7d, the values that need
			// stuffing, so escapes are far more common than in uniform data.
			in[i] = (r & 3) == 0 ? (uint8_t)(0xc0 + (r >> 2) % 2) : (r & 7) == 1 ? 0x7d :
			    (uint8_t)(r >> 4);
		}
		memcpy(keep, in, n);
		const int ebofs = (int)(fuzz_next() % 65);
		// At most 3199, so out[size] is always a valid guard byte. Small sizes, zero included,
		// exercise the refusal path.
		const size_t size = fuzz_next() % 3200;
		kuio u(in, n, UIO_WRITE);
		memset(out, 0xee, sizeof(out));
		const int len = irda_sir_frame(out, size, &u.uio, ebofs);
		if (size < sizeof(out))
			KT_ASSERT_EQ(out[size], 0xee);
		if (len < 0) {
			KT_ASSERT_EQ(len, -EINVAL);
			continue;
		}
		KT_ASSERT((size_t)len < size);
		for (int i = 0; i < ebofs; i++)
			KT_ASSERT_EQ(out[i], 0xff);
		KT_ASSERT_EQ(out[ebofs], 0xc0);
		KT_ASSERT_EQ(out[len - 1], 0xc1);
		size_t m = 0;
		for (int i = ebofs + 1; i < len - 1; i++) {
			KT_ASSERT(out[i] != 0xc0 && out[i] != 0xc1);
			// Undoes the stuffing: 0x7d is dropped and the byte after it is XORed with 0x20, so
			// 0x7d 0x5d gives 0x7d and 0x7d 0xe0 gives 0xc0. The inner ++i steps over the second
			// byte of the pair.
			body[m++] = out[i] == 0x7d ? (uint8_t)(out[++i] ^ 0x20) : out[i];
		}
		// The two extra bytes are the check sequence, which is stuffed like the data.
		KT_ASSERT_EQ(m, n + 2);
		KT_ASSERT_EQ(memcmp(body, keep, n), 0);
		// Running the check over the data and its transmitted, inverted check sequence leaves the
		// constant 0xf0b8 for any intact frame, whatever its content.
		KT_ASSERT_EQ(fcs_bitwise(body, m), 0xf0b8);
	}
}
