// The console's UART in the image's own kernel, booted to the root
// question on the SMDK2800 machine: the question reads the console by
// polling, so a key typed then waits in the UART for that read, and once
// the read ends keys are the receive interrupt's again. A kernel line on
// the console comes after what a program has queued on its terminal.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/conf.h"
#include "sys/lwp.h"
#include "sys/uio.h"
#include "sys/tty.h"
#include "sys/sched.h"
#include "lib/libkern/libkern.h"
#include "dev/cons.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/sscomvar.h"
#include "tests/runner/ktest.h"

#include "tests/arch/brimos/smdk2800/smdk2800_boot.h"

namespace {

void
wait_ms(int ms)
{
	for (int i = 0; i < ms; i++)
		delay(1000);
}

bool
key_waits_in_the_uart(struct sscom_softc *sc)
{
	return (bus_space_read_2(sc->sc_iot, sc->sc_ioh, SSCOM_UTRSTAT) & UTRSTAT_RXREADY) != 0;
}

// A received error (a break) raises the error source.
uint16_t
error_interrupt(struct sscom_softc *sc)
{
	return bus_space_read_2(sc->sc_iot, sc->sc_ioh, SSCOM_UCON) & UCON_ERRINT;
}

} // namespace

KTEST(sscom, a_key_typed_at_the_root_question_waits_for_its_polled_read)
{
	KT_ASSERT(boot());
	device_t dv = device_find_by_xname("sscom0");
	KT_ASSERT(dv != nullptr);
	struct sscom_softc *sc = (struct sscom_softc *)device_private(dv);
	(void)spl0();
	// The soft interrupt held off: what the hard one takes stays counted.
	const int s = splsoftserial();
	hw_test_console_inject("x", 1);
	wait_ms(10);
	const bool waits = key_waits_in_the_uart(sc);
	const uint16_t polled_errint = error_interrupt(sc);
	const u_int polled = sc->sc_rbavail;
	// Taken by the interrupt, the keys would leave the read waiting for ever.
	KT_ASSERT_EQ(polled, sscom_rbuf_size);
	KT_EXPECT(waits);
	KT_EXPECT_EQ(polled_errint, 0u);
	KT_EXPECT_EQ(cngetc(), '\n');	// the line the boot left for the question
	KT_EXPECT_EQ(cngetc(), 'x');

	cnpollc(0);
	KT_EXPECT_EQ(error_interrupt(sc), (uint16_t)UCON_ERRINT);
	hw_test_console_inject("y", 1);
	wait_ms(10);
	KT_EXPECT(!key_waits_in_the_uart(sc));
	KT_EXPECT_EQ(sc->sc_rbavail, sscom_rbuf_size - 1);
	splx(s);
}

// A kernel line on the console while a program's output runs: it goes out
// after what the program has queued, not inside its line; while the
// terminal lock is held it can go after the run under way only.
KTEST(sscom, a_kernel_line_waits_for_the_output_a_program_queued)
{
	static const struct {
		bool lock_held;
		const char *want;
	} cases[] = {
		{false, "a line from a program, longer than the FIFO\nand its next\nkernel line\n"},
		{true, "a line from a program, longer than the FIFO\nkernel line\nand its next\n"},
	};
	KT_ASSERT(boot());
	device_t dv = device_find_by_xname("sscom0");
	KT_ASSERT(dv != nullptr);
	struct sscom_softc *sc = (struct sscom_softc *)device_private(dv);
	cnpollc(0);
	(void)spl0();
	printf("\n");	// ends the question's line
	wait_ms(10);
	(void)console_text();
	const dev_t d = makedev((uint32_t)cdevsw_lookup_major(&sscom_cdevsw), 0);
	for (const auto &c : cases) {
		KT_ASSERT_EQ((*sscom_cdevsw.d_open)(d, TTY_FREAD | TTY_FWRITE, 0, curlwp), 0);
		struct tty *tp = sc->sc_tty;
		// The first write starts the run; the second waits behind it.
		const char *lines[] = {"a line from a program, longer than the FIFO\n",
			"and its next\n"};
		const int s = splsoftserial();
		for (const char *l : lines) {
			struct iovec iov = {(void *)l, strlen(l)};
			struct uio uio = {};
			uio.uio_iov = &iov;
			uio.uio_iovcnt = 1;
			uio.uio_resid = (ssize_t)strlen(l);
			uio.uio_rw = UIO_WRITE;
			uio_setup_sysspace(&uio);
			KT_EXPECT_EQ((*sscom_cdevsw.d_write)(d, &uio, 0), 0);
		}
		KT_EXPECT(tp->t_state & TTYS_BUSY);
		if (c.lock_held)
			mutex_spin_enter(&tty_lock);
		printf("kernel line\n");
		if (c.lock_held)
			mutex_spin_exit(&tty_lock);
		splx(s);
		// The soft interrupt that ends the run is a thread of its own.
		for (int i = 0; i < 20; i++) {
			wait_ms(1);
			yield();
		}
		KT_EXPECT_STREQ(console_text(), c.want);
		KT_EXPECT_EQ(tp->t_outq.cl_count, 0);
		KT_EXPECT(!(tp->t_state & TTYS_BUSY));
		KT_EXPECT_EQ((*sscom_cdevsw.d_close)(d, 0, 0, curlwp), 0);
	}
}
