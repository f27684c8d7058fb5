// The S3C2440's resistive touch screen, read through the SoC's ADC: the
// pen's down and up interrupts, five automatic X/Y conversions averaged
// into each reported position, repeated every 20 ms while the pen stays
// down, and presented as an absolute pointer with touch-panel calibration.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "sys/callout.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "dev/wscons/wsmousevar.h"
#include "dev/tpcalib/tpcalibvar.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "arch/arm/s3c2xx0/sstouchvar.h"

namespace {

// Turns pen interrupts and ADC conversions into pointer events for wsmouse. A pen-down interrupt
// sets next_stylus_intr to STYLUS_DOWN and starts a conversion; sstouch_adc_intr stores the result
// and starts the next until five are in, then averages, calibrates and reports them and schedules
// sstouch_callout for another round. A pen-up interrupt reports the release, and the changed state
// makes a pending callout return without converting. Attach maps the registers and sets up the
// handlers, but the ADC is programmed only through the enable hook.
enum : bus_size_t {
	ADC_BASE = 0x58000000,
	ADC_SIZE = 0x18,
	ADCCON = 0x00,
	ADCTSC = 0x04,
	ADCDLY = 0x08,
	ADCDAT0 = 0x0C,
	ADCDAT1 = 0x10,
	ADCUPDN = 0x14,
};

enum : uint32_t {
	ADCCON_ENABLE_START = 0x1,
	ADCCON_SETUP = 0x7FC0,		// prescaler on, 0xFF
	ADCTSC_WAIT = 0xD3,		// waiting for an up or down interrupt
	ADCTSC_AUTO_XY = 0xDC,		// pull-ups off, automatic X and Y
	ADCUPDN_DOWN = 0x1,
	ADCUPDN_UP = 0x2,
	ADC_DATA_MASK = 0x3FF,
	ADC_DELAY = 10000,
};

constexpr u_long WSMOUSEIO_GTYPE = 0x40045720;
constexpr int WSMOUSE_TYPE_TPANEL = 6;

// Raw coordinates until a program calibrates the panel.
const struct wsmouse_calibcoords default_calib = {0, 0, 0, 0, WSMOUSE_CALIBCOORDS_RESET, {}};

void
sstouch_initialize(struct sstouch_softc *sc)
{
	bus_space_write_4(sc->iot, sc->ioh, ADCCON, ADCCON_SETUP);
	// The pen state picks the edge to wait for: with the pen up the value is 0xD3, with it down
	// 0xD3 | 0x100 = 0x1D3, which selects the up interrupt.
	bus_space_write_4(sc->iot, sc->ioh, ADCTSC, (uint32_t)sc->next_stylus_intr | ADCTSC_WAIT);
	bus_space_write_4(sc->iot, sc->ioh, ADCUPDN, 0);
	bus_space_write_4(sc->iot, sc->ioh, ADCDLY, ADC_DELAY);
}

int
sstouch_enable(void *arg)
{
	sstouch_initialize((struct sstouch_softc *)arg);
	return 0;
}

void
sstouch_disable(void *arg)
{
	struct sstouch_softc *sc = (struct sstouch_softc *)arg;
	bus_space_write_4(sc->iot, sc->ioh, ADCCON, 0);
}

int
sstouch_ioctl(void *arg, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct sstouch_softc *sc = (struct sstouch_softc *)arg;
	printf("%s\n", "sstouch_ioctl");
	switch (cmd) {
	case WSMOUSEIO_GTYPE:
		*(u_int *)data = WSMOUSE_TYPE_TPANEL;
		return 0;
	case WSMOUSEIO_GCALIBCOORDS:
	case WSMOUSEIO_SCALIBCOORDS:
		return tpcalib_ioctl(&sc->tpcalib, cmd, data, flag, l);
	default:
		// Tells the caller that the command was not handled here.
		return EPASSTHROUGH;
	}
}

const struct wsmouse_accessops sstouch_accessops = {sstouch_enable, sstouch_ioctl,
	sstouch_disable};

void
sstouch_callout(void *arg)
{
	struct sstouch_softc *sc = (struct sstouch_softc *)arg;
	// Called from the timer as well as from both interrupt handlers. The pen may have lifted since
	// the callout was scheduled, and then no new conversion may start.
	if (sc->next_stylus_intr != STYLUS_DOWN)
		return;
	bus_space_write_4(sc->iot, sc->ioh, ADCTSC, ADCTSC_AUTO_XY);
	// Reading first keeps the prescaler setup while the start bit is added.
	bus_space_write_4(sc->iot, sc->ioh, ADCCON,
	    bus_space_read_4(sc->iot, sc->ioh, ADCCON) | ADCCON_ENABLE_START);
}

int
sstouch_tc_intr(void *arg)
{
	struct sstouch_softc *sc = (struct sstouch_softc *)arg;
	const uint32_t updn = bus_space_read_4(sc->iot, sc->ioh, ADCUPDN);
	// Cleared so that an edge already seen is not taken for a new one at the next interrupt.
	bus_space_write_4(sc->iot, sc->ioh, ADCUPDN, 0);
	if (sc->next_stylus_intr == STYLUS_UP && (updn & ADCUPDN_DOWN)) {
		// Must come before the call: sstouch_callout does nothing unless the state is already
		// STYLUS_DOWN.
		sc->next_stylus_intr = STYLUS_DOWN;
		sstouch_callout(sc);
	} else if (sc->next_stylus_intr == STYLUS_DOWN && (updn & ADCUPDN_UP)) {
		sc->next_stylus_intr = STYLUS_UP;
		if (sc->wsmousedev != nullptr)
			wsmouse_input(sc->wsmousedev, 0, 0, 0, 0, 0, 0);
		// Drops a partly collected set, so that positions from this touch are not averaged into
		// the next.
		sc->sample_count = 0;
		bus_space_write_4(sc->iot, sc->ioh, ADCTSC, ADCTSC_WAIT);
	}
	return 1;
}

int
sstouch_adc_intr(void *arg)
{
	struct sstouch_softc *sc = (struct sstouch_softc *)arg;
	// Stays between 0 and 4, because the count goes back to 0 when the fifth sample arrives.
	const int n = sc->sample_count;
	sc->samples_x[n] = (int)(bus_space_read_4(sc->iot, sc->ioh, ADCDAT1) & ADC_DATA_MASK);
	sc->samples_y[n] = (int)(bus_space_read_4(sc->iot, sc->ioh, ADCDAT0) & ADC_DATA_MASK);
	sc->sample_count = n + 1;
	if (sc->sample_count < SSTOUCH_REPORT_SAMPLES) {
		sstouch_callout(sc);
		return 1;
	}
	const int x = sstouch_filter_values(sc->samples_x, sc->sample_count);
	const int y = sstouch_filter_values(sc->samples_y, sc->sample_count);
	sc->sample_count = 0;
	int tx, ty;
	tpcalib_trans(&sc->tpcalib, x, y, &tx, &ty);
	if (sc->wsmousedev != nullptr)
		wsmouse_input(sc->wsmousedev, 1, tx, ty, 0, 0,
		    WSMOUSE_INPUT_ABSOLUTE_X | WSMOUSE_INPUT_ABSOLUTE_Y);
	// The next round of five, at hz 100 two ticks later; a lifted pen ends the cycle here.
	if (sc->next_stylus_intr == STYLUS_DOWN)
		callout_schedule(&sc->callout, hz / 50);
	// The conversions switched ADCTSC to automatic mode, so waiting for the pen has to be armed
	// again, for the edge that fits the current state.
	bus_space_write_4(sc->iot, sc->ioh, ADCTSC, (uint32_t)sc->next_stylus_intr | ADCTSC_WAIT);
	return 1;
}

int
sstouch_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
sstouch_attach(device_t, device_t self, void *aux)
{
	struct sstouch_softc *sc = (struct sstouch_softc *)device_private(self);
	const struct s3c2xx0_attach_args *sa = (const struct s3c2xx0_attach_args *)aux;
	sc->dev = self;
	sc->iot = sa->sa_iot;
	if (bus_space_map(sc->iot, ADC_BASE, ADC_SIZE, 0, &sc->ioh) != 0) {
		aprint_error(": failed to map registers");
		return;
	}
	// Set before the handlers are established, since both of them act on it.
	sc->next_stylus_intr = STYLUS_UP;
	(void)s3c24x0_intr_establish(S3C2410_INT_TC, IPL_VM, IST_EDGE_FALLING,
	    sstouch_tc_intr, sc);
	(void)s3c24x0_intr_establish(S3C2410_INT_ADC, IPL_VM, IST_EDGE_FALLING,
	    sstouch_adc_intr, sc);
	aprint_normal("\n");
	struct wsmousedev_attach_args a = {&sstouch_accessops, sc};
	sc->wsmousedev = config_found_ia(self, "wsmousedev", &a, wsmousedevprint);
	tpcalib_init(&sc->tpcalib);
	struct wsmouse_calibcoords c = default_calib;
	(void)tpcalib_ioctl(&sc->tpcalib, WSMOUSEIO_SCALIBCOORDS, &c, 0, nullptr);
	sc->sample_count = 0;
	callout_init(&sc->callout, 0);
	callout_setfunc(&sc->callout, sstouch_callout, sc);
}

} // namespace

int
sstouch_filter_values(const int *samples, int count)
{
	if (count < SSTOUCH_REPORT_SAMPLES)
		return -1;
	int sum = 0;
	for (int i = 0; i < count; i++)
		sum += samples[i];
	// Integer division drops the fraction: 510, 511, 511, 512 and 513 sum to 2557 and give 511.
	return sum / count;
}

struct cfattach sstouch_ca = {
	"sstouch", {nullptr, nullptr}, sizeof(struct sstouch_softc), DEV_PRIV_SEPARATE,
	sstouch_match, sstouch_attach, nullptr, nullptr, nullptr, nullptr,
};
