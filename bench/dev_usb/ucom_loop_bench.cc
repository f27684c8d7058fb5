// Kernel side of the serial loopback benchmark: the whole DE2120 boot,
// then the host's total for the phase (100 MB) written to ucom0 (the FTDI
// model sends it back) and read again in 4 KiB pieces through the
// terminal, and the ugen phase's total (200 MB) through ugen's bulk
// loopback in 64 KiB pieces, each phase bracketed by the host's
// clock through test hooks. Every piece read is compared with the one
// written. The copies on the way are counted (sys/copycount.h) and
// handed back per phase.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kthread.h"
#include "sys/uio.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/termios.h"
#include "sys/copycount.h"
#include "sys/ttycom.h"
#include "kern/init_main.h"

extern int hz;
extern const struct cdevsw ugen_cdevsw, ucom_cdevsw;

namespace {

void *bench_jb[5];
const char *volatile bench_end = "";
int64_t bench_errors;
uint64_t bench_total[2];	// bytes asked of each phase, in whole pieces
uint64_t phase_payload[2];
constexpr uint32_t kTtyChunk = 4096, kUgenChunk = 65536;
uint64_t phase_copies[2][COPY_SITES];

void
phase_mark(const char *hook, int phase)
{
	uint64_t now[COPY_SITES];
	copy_counts(now);
	for (int i = 0; i < COPY_SITES; i++)
		phase_copies[phase][i] = now[i] - phase_copies[phase][i];
	hw_test_hook(hook, phase);
}

void
bench_escape(const char *why)
{
	bench_end = why;
	__builtin_longjmp(bench_jb, 1);
}

// One transfer of len bytes at buf through the device's read or write.
int
bench_io(const struct cdevsw *sw, dev_t dev, void *buf, uint32_t len, enum uio_rw rw,
    uint32_t *moved)
{
	struct iovec iov = {buf, len};
	struct uio uio;
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = 0;
	uio.uio_resid = (int)len;
	uio.uio_rw = rw;
	uio_setup_sysspace(&uio);
	const int error = rw == UIO_READ ? sw->d_read(dev, &uio, 0) : sw->d_write(dev, &uio, 0);
	*moved = len - (uint32_t)uio.uio_resid;
	return error;
}

void
fill(uint8_t *p, uint32_t len, uint64_t at)
{
	for (uint32_t i = 0; i < len; i++)
		p[i] = (uint8_t)((at + i) * 7 + ((at + i) >> 8));
}

void
ucom_phase(uint8_t *out, uint8_t *in)
{
	const dev_t tty = makedev(74, 0);
	struct lwp *l = curlwp;
	if (ucom_cdevsw.d_open(tty, FREAD | FWRITE, S_IFCHR, l) != 0)
		bench_escape("open of ttyU0 failed");
	struct termios t;
	if (ucom_cdevsw.d_ioctl(tty, TIOCGETA, &t, FREAD, l) != 0)
		bench_escape("TIOCGETA failed");
	// Raw, at the chip's top rate, the input held back by flow control
	// rather than overflowing.
	t.c_iflag = t.c_oflag = t.c_lflag = 0;
	t.c_cflag = CREAD | CS8 | CLOCAL | CRTSCTS;
	t.c_ispeed = t.c_ospeed = 921600;
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	if (ucom_cdevsw.d_ioctl(tty, TIOCSETA, &t, FWRITE, l) != 0)
		bench_escape("TIOCSETA failed");
	phase_mark("bench_start", 0);
	for (uint64_t done = 0; done < bench_total[0]; done += kTtyChunk) {
		fill(out, kTtyChunk, done);
		uint32_t n;
		if (bench_io(&ucom_cdevsw, tty, out, kTtyChunk, UIO_WRITE, &n) != 0 ||
		    n != kTtyChunk)
			bench_escape("write to ttyU0 failed");
		for (uint32_t got = 0; got < kTtyChunk; got += n)
			if (bench_io(&ucom_cdevsw, tty, in + got, kTtyChunk - got, UIO_READ, &n) != 0 ||
			    n == 0)
				bench_escape("read of ttyU0 failed");
		if (memcmp(in, out, kTtyChunk) != 0)
			bench_errors++;
		phase_payload[0] += kTtyChunk;
	}
	phase_mark("bench_stop", 0);
	ucom_cdevsw.d_close(tty, FREAD | FWRITE, S_IFCHR, l);
}

void
ugen_phase(uint8_t *out, uint8_t *in)
{
	// ugen0's endpoints: OUT 2 sent back on IN 1.
	const dev_t ep_out = makedev(72, 2), ep_in = makedev(72, 1);
	if (ugen_cdevsw.d_open(ep_out, FWRITE, S_IFCHR, nullptr) != 0 ||
	    ugen_cdevsw.d_open(ep_in, FREAD, S_IFCHR, nullptr) != 0)
		bench_escape("open of ugen0's endpoints failed");
	phase_mark("bench_start", 1);
	for (uint64_t done = 0; done < bench_total[1]; done += kUgenChunk) {
		fill(out, kUgenChunk, done);
		uint32_t n;
		if (bench_io(&ugen_cdevsw, ep_out, out, kUgenChunk, UIO_WRITE, &n) != 0 ||
		    n != kUgenChunk)
			bench_escape("write to ugen0.02 failed");
		for (uint32_t got = 0; got < kUgenChunk; got += n)
			if (bench_io(&ugen_cdevsw, ep_in, in + got, kUgenChunk - got, UIO_READ, &n) != 0 ||
			    n == 0)
				bench_escape("read of ugen0.01 failed");
		if (memcmp(in, out, kUgenChunk) != 0)
			bench_errors++;
		phase_payload[1] += kUgenChunk;
	}
	phase_mark("bench_stop", 1);
	ugen_cdevsw.d_close(ep_in, FREAD, S_IFCHR, nullptr);
	ugen_cdevsw.d_close(ep_out, FWRITE, S_IFCHR, nullptr);
}

void
bench_thread(void *)
{
	bool ucom = false, ugen = false;
	for (int i = 0; i < 60 * hz && (!ucom || !ugen || config_pending != 0); i++) {
		ucom = device_find_by_xname("ucom0") != nullptr;
		ugen = device_find_by_xname("ugen0") != nullptr;
		if (!ucom || !ugen || config_pending != 0)
			tsleep(&ucom, 0, "benchwait", 1);
	}
	if (!ucom || !ugen)
		bench_escape("no ucom0 or ugen0");
	uint8_t *out = (uint8_t *)kmem_alloc(kUgenChunk, KM_SLEEP);
	uint8_t *in = (uint8_t *)kmem_alloc(kUgenChunk, KM_SLEEP);
	ucom_phase(out, in);
	ugen_phase(out, in);
	kmem_free(in, kUgenChunk);
	kmem_free(out, kUgenChunk);
	bench_escape("done");
}

void
trace(const char *name)
{
	if (strcmp(name, "uvm_scheduler") == 0)
		kthread_create(PRI_NONE, 0, nullptr, bench_thread, nullptr, nullptr, "ucombench");
}

} // namespace

// Boots the image and runs both phases; "done" or how it ended otherwise.
// TOTAL[W] bytes each way in phase W (0 ucom, 1 ugen); PAYLOAD gets the
// bytes each phase moved, COPIES its bytes copied, SITES to a phase in
// copy_site's order.
const char *
ucom_bench_run(const uint64_t *total, int64_t *errors, uint64_t *payload, uint64_t *copies,
    int sites)
{
	if (sites != COPY_SITES)
		return "the host counts other copy sites";
	bench_total[0] = total[0];
	bench_total[1] = total[1];
	kernel_main_trace = trace;
	static const char args[] = "";
	hw_phys_write(0x00f00000, args, sizeof(args));
	if (__builtin_setjmp(bench_jb) == 0)
		hw_kernel_start(0, 0, 0, 0x00f00000);
	*errors = bench_errors;
	memcpy(copies, phase_copies, sizeof(phase_copies));
	memcpy(payload, phase_payload, sizeof(phase_payload));
	return bench_end;
}
