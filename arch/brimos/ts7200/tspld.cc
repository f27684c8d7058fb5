// The TS-7200's board PLD: the board's identity, options and jumpers as
// read-only hw.<device> variables, the board temperature from the sensor
// on the SoC's synchronous serial port sampled four times a second, the
// board watchdog for the system monitor; once interrupts run, the PC/104
// bus and the devices of the PLD's own bus.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/sysctl.h"
#include "sys/timevar.h"
#include "sys/callout.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/ep93xx/ep93xxreg.h"
#include "arch/arm/ep93xx/ep93xxvar.h"
#include "arch/brimos/ts7200/ts7200var.h"
#include "arch/brimos/ts7200/ts7200_isa.h"

namespace {

enum : uint32_t {
	SSP_CR0 = 0x00,
	SSP_CR1 = 0x04,
	SSP_DATA = 0x08,
	SSP_CPSR = 0x10,
	SSP_CR1_SSE = 0x10,
	GPIO_PFDR = 0x30,
	GPIO_PFDDR = 0x34,
};

uint16_t
pld_read_2(bus_space_tag_t iot, uint32_t pa)
{
	bus_space_handle_t ioh;
	(void)bus_space_map(iot, pa, 2, 0, &ioh);
	const uint16_t v = bus_space_read_2(iot, ioh, 0);
	bus_space_unmap(iot, ioh, 2);
	return v;
}

uint8_t
pld_read_1(bus_space_tag_t iot, uint32_t pa)
{
	bus_space_handle_t ioh;
	(void)bus_space_map(iot, pa, 1, 0, &ioh);
	const uint8_t v = bus_space_read_1(iot, ioh, 0);
	bus_space_unmap(iot, ioh, 1);
	return v;
}

void
boardtemp_poll(void *arg)
{
	struct tspld_softc *sc = (struct tspld_softc *)arg;
	bus_space_write_4(sc->sc_iot, sc->sc_gpioh, GPIO_PFDDR, 0);
	const int t = tspld_temp_from_word(bus_space_read_4(sc->sc_iot, sc->sc_ssph, SSP_DATA));
	sc->sc_board_temp = t;
	sc->sc_board_temp_5s = sc->sc_board_temp_5s / 20 * 19 + t / 20;
	sc->sc_board_temp_30s = sc->sc_board_temp_30s / 120 * 119 + t / 120;
	callout_schedule(&sc->sc_boardtemp_callout, hz / 4);
	// Selected again, the next 16-bit transfer starts.
	bus_space_write_4(sc->sc_iot, sc->sc_gpioh, GPIO_PFDDR, 4);
	bus_space_write_4(sc->sc_iot, sc->sc_ssph, SSP_DATA, 0x8000);
}

int
tspld_search(device_t parent, cfdata_t cf, const int *, void *aux)
{
	if (config_match(parent, cf, aux) > 0)
		config_attach(parent, cf, aux, nullptr);
	return 0;
}

void
tspld_callback(device_t self)
{
	struct tspld_softc *sc = (struct tspld_softc *)device_private(self);
	tspld_attach_isa(self);
	bus_space_tag_t iot = sc->sc_iot;
	config_search_ia(tspld_search, self, "tspldbus", &iot);
}

int
tspldmatch(device_t, cfdata_t, void *)
{
	return 1;
}

// A read-only variable under the device's node; false when it could not
// be made.
bool
leaf(struct tspld_softc *sc, const struct sysctlnode *node, int type, const char *name,
    void *data)
{
	return sysctl_createv(&sc->sc_log, 0, &node, nullptr, CTLFLAG_READONLY, type, name,
	    nullptr, nullptr, 0, data, 0, CTL_CREATE, CTL_EOL) == 0;
}

void
tspldattach(device_t, device_t self, void *)
{
	struct tspld_softc *sc = (struct tspld_softc *)device_private(self);
	const struct sysctlnode *hw = nullptr, *node = nullptr;

	sc->sc_dev = self;
	sc->sc_iot = &ep93xx_bs_tag;
	bus_space_tag_t iot = sc->sc_iot;
	if (sysctl_createv(&sc->sc_log, 0, nullptr, &hw, CTLFLAG_PERMANENT, CTLTYPE_NODE, "hw",
	    nullptr, nullptr, 0, nullptr, 0, CTL_HW, CTL_EOL) != 0 ||
	    sysctl_createv(&sc->sc_log, 0, &hw, &node, 0, CTLTYPE_NODE, device_xname(self),
		nullptr, nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL) != 0) {
		printf("%s: could not create sysctl\n", device_xname(self));
		return;
	}
	sc->sc_model = (pld_read_2(iot, TS7200_MODEL) & 7) != 0 ? "TS-7250" : "TS-7200";
	sc->sc_pldrev[0] = (char)(0x40 + (pld_read_2(iot, TS7200_PLDREV) & 7));
	sc->sc_pldrev[1] = '\0';
	if (!leaf(sc, node, CTLTYPE_STRING, "boardmodel", (void *)sc->sc_model) ||
	    !leaf(sc, node, CTLTYPE_STRING, "pldrev", sc->sc_pldrev))
		goto fail;
	{
		const u_int features = pld_read_2(iot, TS7200_FEATURES) & 7;
		const uint8_t jumpers = pld_read_1(iot, TS7200_JUMPERS);
		if (!leaf(sc, node, CTLTYPE_INT, "blaster_present", &sc->sc_blaster_present) ||
		    !leaf(sc, node, CTLTYPE_INT, "blaster_boot", &sc->sc_blaster_boot))
			goto fail;
		const uint16_t options = pld_read_2(iot, TS7200_OPTIONS);
		sc->sc_blaster_boot = (options >> 1) & 1;
		sc->sc_blaster_present = (options >> 2) & 1;
		sc->sc_com2mode = "rs232";
		if (!leaf(sc, node, CTLTYPE_INT, "rs485_avail", &sc->sc_rs485) ||
		    !leaf(sc, node, CTLTYPE_STRING, "com2_mode", (void *)sc->sc_com2mode) ||
		    !leaf(sc, node, CTLTYPE_INT, "max197adc_avail", &sc->sc_adc))
			goto fail;
		printf(": Technologic Systems %s rev %c, features 0x%x", sc->sc_model,
		    sc->sc_pldrev[0], features);
		switch (features) {
		case 1:
			printf("<MAX197-ADC>");
			sc->sc_adc = 1;
			break;
		case 2:
			printf("<RS485>");
			sc->sc_rs485 = 1;
			break;
		case 3:
			printf("<MAX197-ADC,RS485>");
			sc->sc_adc = sc->sc_rs485 = 1;
			break;
		}
		printf("\n");

		static const char *const jpnames[6] = {"jp1", "jp2", "jp3", "jp4", "jp5", "jp6"};
		for (int i = 0; i < 6; i++)
			if (!leaf(sc, node, CTLTYPE_INT, jpnames[i], &sc->sc_jp[i]))
				goto fail;
		const u_int j = tspld_jumpers(jumpers, options);
		printf("%s: jumpers 0x%x", device_xname(self), j);
		if (j != 0) {
			printf("<");
			for (int i = 0; i < 5; i++) {
				if (!(j & (1u << i)))
					continue;
				sc->sc_jp[i + 1] = 1;
				printf("JP%d", i + 2);
				if (j >> (i + 1))
					printf(",");
			}
			printf(">");
		}
		printf("\n");
	}

	// The sensor: the serial port set up for 16-bit transfers, port F's
	// data low.
	(void)bus_space_map(iot, EP93XX_SSP_BASE, 0x18, 0, &sc->sc_ssph);
	(void)bus_space_map(iot, EP93XX_GPIO_BASE, 0xD0, 0, &sc->sc_gpioh);
	bus_space_write_4(iot, sc->sc_ssph, SSP_CR1,
	    bus_space_read_4(iot, sc->sc_ssph, SSP_CR1) | SSP_CR1_SSE);
	bus_space_write_4(iot, sc->sc_ssph, SSP_CR0, 0x0F);
	bus_space_write_4(iot, sc->sc_ssph, SSP_CPSR, 0xFE);
	bus_space_write_4(iot, sc->sc_ssph, SSP_CR1,
	    bus_space_read_4(iot, sc->sc_ssph, SSP_CR1) & ~SSP_CR1_SSE);
	bus_space_write_4(iot, sc->sc_ssph, SSP_CR1,
	    bus_space_read_4(iot, sc->sc_ssph, SSP_CR1) | SSP_CR1_SSE);
	bus_space_write_4(iot, sc->sc_gpioh, GPIO_PFDR, 0);
	callout_init(&sc->sc_boardtemp_callout, 0);
	callout_setfunc(&sc->sc_boardtemp_callout, boardtemp_poll, sc);
	boardtemp_poll(sc);
	delay(1000);
	boardtemp_poll(sc);
	sc->sc_board_temp_5s = sc->sc_board_temp_30s = sc->sc_board_temp;
	{
		// A reading below zero prints its sign once, the parts without.
		const int t = sc->sc_board_temp;
		const int f = t * 9 / 5 + 32000000;
		const char *ts = t < 0 ? "-" : "", *fs = f < 0 ? "-" : "";
		printf("%s: board temperature %s%d.%02d degC (%s%d.%02d degF)\n", device_xname(self),
		    ts, abs(t / 1000000), abs((t / 10000) % 100), fs, abs(f / 1000000),
		    abs((f / 10000) % 100));
	}
	if (!leaf(sc, node, CTLTYPE_INT, "board_temp", &sc->sc_board_temp) ||
	    !leaf(sc, node, CTLTYPE_INT, "board_temp_5s", &sc->sc_board_temp_5s) ||
	    !leaf(sc, node, CTLTYPE_INT, "board_temp_30s", &sc->sc_board_temp_30s))
		goto fail;

	(void)bus_space_map(iot, TS7200_WDOG_CTRL, 2, 0, &sc->sc_wdogctrl_ioh);
	(void)bus_space_map(iot, TS7200_WDOG_FEED, 2, 0, &sc->sc_wdogfeed_ioh);
	sc->sc_wdog.smw_name = device_xname(self);
	sc->sc_wdog.smw_cookie = sc;
	sc->sc_wdog.smw_setmode = tspld_wdog_setmode;
	sc->sc_wdog.smw_tickle = tspld_wdog_tickle;
	sc->sc_wdog.smw_period = 8;
	sysmon_wdog_register(&sc->sc_wdog);
	(void)tspld_wdog_setmode(&sc->sc_wdog);

	config_defer(self, tspld_callback);
	return;
fail:
	printf("%s: could not create sysctl\n", device_xname(self));
}

} // namespace

int
tspld_wdog_setmode(struct sysmon_wdog *smw)
{
	struct tspld_softc *sc = (struct tspld_softc *)smw->smw_cookie;
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	int error = 0;
	if ((smw->smw_mode & WDOG_MODE_MASK) != SMW_MODE_DISARMED) {
		if (smw->smw_period == WDOG_PERIOD_DEFAULT)
			smw->smw_period = 8;
		uint16_t code = 0;
		switch (smw->smw_period) {
		case 1: code = 3; break;
		case 2: code = 5; break;
		case 4: code = 6; break;
		case 8: code = 7; break;
		default: error = EINVAL; break;
		}
		if (error == 0) {
			bus_space_write_2(sc->sc_iot, sc->sc_wdogfeed_ioh, 0, TS7200_WDOG_FEED_MAGIC);
			bus_space_write_2(sc->sc_iot, sc->sc_wdogctrl_ioh, 0, code);
		}
	} else {
		bus_space_write_2(sc->sc_iot, sc->sc_wdogfeed_ioh, 0, TS7200_WDOG_FEED_MAGIC);
		bus_space_write_2(sc->sc_iot, sc->sc_wdogctrl_ioh, 0, 0);
	}
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s);
	return error;
}

int
tspld_wdog_tickle(struct sysmon_wdog *smw)
{
	struct tspld_softc *sc = (struct tspld_softc *)smw->smw_cookie;
	bus_space_write_2(sc->sc_iot, sc->sc_wdogfeed_ioh, 0, TS7200_WDOG_FEED_MAGIC);
	return 0;
}

struct cfattach tspld_ca = {
	"tspld", {nullptr, nullptr}, sizeof(struct tspld_softc), DEV_PRIV_SEPARATE, tspldmatch,
	tspldattach, nullptr, nullptr, nullptr, nullptr,
};
