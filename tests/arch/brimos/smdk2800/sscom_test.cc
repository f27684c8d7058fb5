// The console's UART in the image's own kernel, booted to the root
// question on the SMDK2800 machine: the question reads the console by
// polling, so a key typed then waits in the UART for that read, and once
// the read ends keys are the receive interrupt's again.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/intr.h"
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
