// The TS-7200's pieces that need no device tree: the PLD's jumper value
// and the sensor's word, the watchdog's periods, the GPIO block's pin
// interrupts and claims, the PC/104 bus space (byte cycles 64 MiB below
// the others) and interrupt routing, and the clock chip's years.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/intr.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "dev/isa/isavar.h"
#include "dev/ic/mc146818var.h"
#include "dev/clock_subr.h"
#include "tests/runner/ktest_console.h"
#include "sys/gpio.h"
#include "sys/device.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/ep93xx/ep93xxvar.h"
#include "arch/arm/ep93xx/epgpiovar.h"
#include "arch/brimos/ts7200/ts7200var.h"
#include "arch/brimos/ts7200/ts7200_isa.h"
#include "tests/runner/ktest.h"

KTEST(ts7200_pld, jumper_values)
{
	// {jumper register, options, J}
	static const uint32_t rows[][3] = {
		{0x18, 0x0, 0x0},	// the board's usual setting: J = 0
		{0x18, 0x6, 0x60},	// the options' bits, never a jp variable
		{0x00, 0x0, 0xC},
		{0x1B, 0x0, 0x3},
		{0x10, 0x2, 0x24},
	};
	for (const auto &r : rows)
		KT_EXPECT_EQ(tspld_jumpers((uint8_t)r[0], (uint16_t)r[1]), r[2]);
}

KTEST(ts7200_pld, sensor_words_as_millionths_of_a_degree)
{
	// {word, millionths}: 13 bits of sixteenths in bits 3-15.
	static const struct {
		uint32_t w;
		int t;
	} rows[] = {
		{408u << 3, 25500000}, {0, 0}, {(0x1FFFu << 3), -62500}, {(0x1000u << 3), -256000000},
		{0xFFFF0000u | (16u << 3), 1000000},	// the high half ignored
	};
	for (const auto &r : rows)
		KT_EXPECT_EQ(tspld_temp_from_word(r.w), r.t);
}

namespace {

bool isa_ready;

void
isa_setup(void)
{
	if (!isa_ready)
		isa_tsarm_init(0xF6100000, 0xF5D00000);
	isa_ready = true;
}

} // namespace

KTEST(ts7200_isa, byte_cycles_go_64_mib_below_halfwords_and_words)
{
	isa_setup();
	bus_space_handle_t h;
	KT_ASSERT_EQ(bus_space_map(&isa_io_bs_tag, 0x3F8, 8, 0, &h), 0);
	KT_EXPECT_EQ(h, 0xF6100000u + 0x3F8);
	// {width, physical address reached}
	static const uint32_t rows[][2] = {
		{1, 0x11E00000u + 0x3F8}, {2, 0x21E00000u + 0x3F8}, {4, 0x21E00000u + 0x3F8},
	};
	for (const auto &r : rows) {
		switch (r[0]) {
		case 1: (void)bus_space_read_1(&isa_io_bs_tag, h, 0); break;
		case 2: (void)bus_space_read_2(&isa_io_bs_tag, h, 0); break;
		default: (void)bus_space_read_4(&isa_io_bs_tag, h, 0); break;
		}
		KT_EXPECT_EQ((uint32_t)hw_test_hook("ep93xx_last_pa", 0), r[1]);
		KT_EXPECT_EQ((uint32_t)hw_test_hook("ep93xx_last_width", 0), r[0]);
	}
	// A range that overlaps a mapped one is refused.
	bus_space_handle_t h2;
	KT_EXPECT_NE(bus_space_map(&isa_io_bs_tag, 0x3FC, 8, 0, &h2), 0);
	bus_space_unmap(&isa_io_bs_tag, h, 8);
	KT_EXPECT_EQ(bus_space_map(&isa_io_bs_tag, 0x3FC, 8, 0, &h2), 0);
	bus_space_unmap(&isa_io_bs_tag, h2, 8);
}

KTEST(ts7200_isa, interrupt_allocation_and_routing)
{
	// {mask, result, irq}
	static const int rows[][3] = {
		{0xE0, 0, 5}, {0xC0, 0, 6}, {0x80, 0, 7}, {0x1F, 1, -1}, {0xFF1F, 1, -1},
	};
	for (const auto &r : rows) {
		int irq = -1;
		KT_EXPECT_EQ(isa_intr_alloc(nullptr, r[0], IST_EDGE, &irq), r[1]);
		KT_EXPECT_EQ(irq, r[2]);
	}
	// IRQ 9 (what a configured 2 is probed as) has no line on the board.
	KT_EXPECT_EQ(isa_intr_establish(nullptr, 9, IST_EDGE, IPL_VM, nullptr, nullptr), nullptr);
	KT_EXPECT_STREQ(isa_intr_typename(IST_LEVEL), "level-triggered");
	KT_EXPECT_STREQ(isa_intr_typename(IST_PULSE), "pulsed");
}

namespace {

// A clock chip's registers in memory.
uint8_t chip[64];

u_int
chip_read(struct mc146818_softc *, u_int reg)
{
	return chip[reg];
}

void
chip_write(struct mc146818_softc *, u_int reg, u_int v)
{
	chip[reg] = (uint8_t)v;
}

} // namespace

KTEST(mc146818, stored_years_under_each_base)
{
	// {base year, flags, stored year (binary), full year}
	static const struct {
		u_int year0, flag, stored, year;
	} rows[] = {
		{1900, 0, 69, 2069}, {1900, 0, 70, 1970}, {1900, 0, 99, 1999},
		{1900, MC146818_NO_CENT_ADJUST, 69, 1969},
		{2000, MC146818_BCD, 0x00, 2000}, {2000, MC146818_BCD, 0x69, 2069},
		{2000, MC146818_BCD, 0x99, 2099},
	};
	for (const auto &r : rows) {
		struct mc146818_softc sc = {};
		sc.sc_year0 = r.year0;
		sc.sc_flag = r.flag;
		sc.sc_mcread = chip_read;
		sc.sc_mcwrite = chip_write;
		sc.sc_handle.cookie = &sc;
		memset(chip, 0, sizeof(chip));
		chip[MC_YEAR] = (uint8_t)r.stored;
		chip[MC_MONTH] = 1;
		chip[MC_DOM] = 1;
		struct clock_ymdhms dt = {};
		KT_ASSERT_EQ(mc146818_gettime_ymdhms(&sc.sc_handle, &dt), 0);
		KT_EXPECT_EQ(dt.dt_year, r.year);
		// Written back, the chip holds what it held.
		chip[MC_YEAR] = 0xEE;
		KT_ASSERT_EQ(mc146818_settime_ymdhms(&sc.sc_handle, &dt), 0);
		KT_EXPECT_EQ(chip[MC_YEAR], r.stored);
		KT_EXPECT_EQ(chip[MC_REGB] & MC_REGB_SET, 0);
	}
}

// For the host's calendar (mc146818_dates_test.py): each stored date as
// the chip layer reads it and its seconds, then the chip's registers once
// those seconds are written back.
KTEST(mc146818, DISABLED_stored_dates_for_the_host)
{
	ktest_console_to_host();
	// {base year, flags, stored year, month, day, hour, minute, second}
	static const u_int rows[][8] = {
		{1900, 0, 69, 1, 1, 0, 0, 0},
		{1900, 0, 70, 1, 1, 0, 0, 0},
		{1900, 0, 99, 12, 31, 23, 59, 59},
		{1900, 0, 0, 2, 29, 12, 30, 15},
		{1900, 0, 68, 12, 31, 23, 59, 59},
		{1900, MC146818_NO_CENT_ADJUST, 70, 3, 1, 0, 0, 1},
		{2000, MC146818_BCD, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00},
		{2000, MC146818_BCD, 0x38, 0x01, 0x19, 0x03, 0x14, 0x08},
		{2000, MC146818_BCD, 0x69, 0x07, 0x20, 0x20, 0x17, 0x40},
		{2000, MC146818_BCD, 0x99, 0x12, 0x31, 0x23, 0x59, 0x59},
		{2000, MC146818_BCD, 0x24, 0x02, 0x29, 0x00, 0x00, 0x00},
	};
	for (const auto &r : rows) {
		struct mc146818_softc sc = {};
		sc.sc_year0 = r[0];
		sc.sc_flag = r[1];
		sc.sc_mcread = chip_read;
		sc.sc_mcwrite = chip_write;
		sc.sc_handle.cookie = &sc;
		memset(chip, 0, sizeof(chip));
		chip[MC_YEAR] = (uint8_t)r[2];
		chip[MC_MONTH] = (uint8_t)r[3];
		chip[MC_DOM] = (uint8_t)r[4];
		chip[MC_HOUR] = (uint8_t)r[5];
		chip[MC_MIN] = (uint8_t)r[6];
		chip[MC_SEC] = (uint8_t)r[7];
		struct clock_ymdhms dt = {};
		KT_ASSERT_EQ(mc146818_gettime_ymdhms(&sc.sc_handle, &dt), 0);
		const int64_t secs = clock_ymdhms_to_secs(&dt);
		printf("mc146818: base %u flags %u stored %02x %02x %02x %02x %02x %02x read "
		    "%04u-%02u-%02u %02u:%02u:%02u secs %lld",
		    r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], dt.dt_year, dt.dt_mon, dt.dt_day,
		    dt.dt_hour, dt.dt_min, dt.dt_sec, (long long)secs);
		memset(chip, 0, sizeof(chip));
		struct clock_ymdhms back = {};
		clock_secs_to_ymdhms(secs, &back);
		KT_ASSERT_EQ(mc146818_settime_ymdhms(&sc.sc_handle, &back), 0);
		printf(" written %02x %02x %02x %02x %02x %02x\n", chip[MC_YEAR], chip[MC_MONTH],
		    chip[MC_DOM], chip[MC_HOUR], chip[MC_MIN], chip[MC_SEC]);
	}
}

KTEST(mc146818, an_update_that_never_ends_is_busy)
{
	struct mc146818_softc sc = {};
	sc.sc_year0 = 2000;
	sc.sc_mcread = chip_read;
	sc.sc_mcwrite = chip_write;
	sc.sc_handle.cookie = &sc;
	memset(chip, 0, sizeof(chip));
	chip[MC_REGA] = MC_REGA_UIP;
	struct clock_ymdhms dt = {};
	KT_EXPECT_EQ(mc146818_gettime_ymdhms(&sc.sc_handle, &dt), EBUSY);
}

KTEST(ts7200_pld, watchdog_periods)
{
	struct tspld_softc sc = {};
	sc.sc_iot = &ep93xx_bs_tag;
	KT_ASSERT_EQ(bus_space_map(sc.sc_iot, TS7200_WDOG_CTRL, 2, 0, &sc.sc_wdogctrl_ioh), 0);
	KT_ASSERT_EQ(bus_space_map(sc.sc_iot, TS7200_WDOG_FEED, 2, 0, &sc.sc_wdogfeed_ioh), 0);
	sc.sc_wdog.smw_cookie = &sc;
	// {mode, period asked, result, control code, period after}
	static const struct {
		int mode;
		u_int period;
		int error;
		int code;
		u_int after;
	} rows[] = {
		{SMW_MODE_KTICKLE, WDOG_PERIOD_DEFAULT, 0, 7, 8},
		{SMW_MODE_KTICKLE, 1, 0, 3, 1},
		{SMW_MODE_UTICKLE, 2, 0, 5, 2},
		{SMW_MODE_KTICKLE, 4, 0, 6, 4},
		{SMW_MODE_KTICKLE, 3, EINVAL, 6, 3},	// refused: the control as it was
		{SMW_MODE_DISARMED, 8, 0, 0, 8},
	};
	for (const auto &r : rows) {
		sc.sc_wdog.smw_mode = r.mode;
		sc.sc_wdog.smw_period = r.period;
		KT_EXPECT_EQ(tspld_wdog_setmode(&sc.sc_wdog), r.error);
		KT_EXPECT_EQ(hw_test_hook("ts7200_wdog", 0), r.code);
		KT_EXPECT_EQ(sc.sc_wdog.smw_period, r.after);
	}
	const int64_t feeds = hw_test_hook("ts7200_wdog", 1);
	KT_EXPECT_EQ(tspld_wdog_tickle(&sc.sc_wdog), 0);
	KT_EXPECT_EQ(hw_test_hook("ts7200_wdog", 1), feeds + 1);
}

namespace {

int
gpio_client(void *)
{
	return 1;
}

// The GPIO block attached over the board's model, as the SoC bus
// attaches it.
struct epgpio_softc *
gpio_attached(void)
{
	static struct epgpio_softc sc;
	static struct device dev;
	memset(&sc, 0, sizeof(sc));
	dev.dv_private = &sc;
	struct epsoc_attach_args sa = {};
	sa.sa_iot = &ep93xx_bs_tag;
	sa.sa_addr = 0x80840000;
	sa.sa_size = 0xCC;
	sa.sa_intr = 59;
	epgpio_ca.ca_attach(nullptr, &dev, &sa);
	return &sc;
}

} // namespace

KTEST(ep93xx_gpio, one_client_for_ports_a_and_b_none_for_c_to_e_g_h)
{
	curcpu()->ci_cpl = IPL_NONE;
	ep93xx_intr_init();
	struct epgpio_softc *sc = gpio_attached();
	// {port, pin, established}, in order.
	static const struct {
		int port, pin;
		bool ok;
	} rows[] = {
		{EPGPIO_PORT_A, 0, true}, {EPGPIO_PORT_B, 3, false}, {EPGPIO_PORT_A, 5, false},
		{EPGPIO_PORT_C, 0, false}, {EPGPIO_PORT_H, 3, false}, {EPGPIO_PORT_F, 1, true},
		{EPGPIO_PORT_F, 7, true}, {EPGPIO_PORT_F, 8, false}, {EPGPIO_PORT_F, -1, false},
		{EPGPIO_PORT_F, 1, false},
	};
	for (const auto &r : rows)
		KT_EXPECT_EQ(epgpio_intr_establish(sc, r.port, r.pin, EDGE_TRIGGER, IPL_VM, gpio_client,
		    nullptr) != nullptr, r.ok);
	// Once the A client is gone, a B pin may have the combined source.
	epgpio_intr_disestablish(sc, EPGPIO_PORT_A, 0);
	KT_EXPECT_NE(epgpio_intr_establish(sc, EPGPIO_PORT_B, 3, 0, IPL_VM, gpio_client, nullptr),
	    nullptr);
	epgpio_intr_disestablish(sc, EPGPIO_PORT_B, 3);
	epgpio_intr_disestablish(sc, EPGPIO_PORT_F, 1);
	epgpio_intr_disestablish(sc, EPGPIO_PORT_F, 7);
}

namespace {

int f_runs[8];

// Port F's lines in pin order; the handler drops them all, so a pin
// dispatched to another pin's client still ends its interrupt.
const int f_lines[8] = {19, 20, 21, 22, 47, 48, 49, 50};

int
f_client(void *arg)
{
	f_runs[(int)(uintptr_t)arg]++;
	for (int irq : f_lines)
		hw_test_hook("ep93xx_line", irq);
	return 1;
}

} // namespace

// Each port F pin has its own line and its own client: a pin's line runs
// that pin's client only, and every pin, the last included, can be given
// back and taken again.
KTEST(ep93xx_gpio, each_port_f_line_runs_its_own_pins_client)
{
	curcpu()->ci_cpl = IPL_NONE;
	ep93xx_intr_init();
	hw_test_hook("ep93xx_line", 35);
	struct epgpio_softc *sc = gpio_attached();
	for (int pin = 0; pin < 8; pin++)
		KT_ASSERT_NE(epgpio_intr_establish(sc, EPGPIO_PORT_F, pin, EDGE_TRIGGER, IPL_VM,
		    f_client, (void *)(uintptr_t)pin), nullptr);
	for (int pin = 0; pin < 8; pin++) {
		memset(f_runs, 0, sizeof(f_runs));
		hw_test_hook("ep93xx_line", f_lines[pin] | 1 << 8);
		hw_intr_point();
		for (int other = 0; other < 8; other++)
			KT_EXPECT_EQ(f_runs[other], other == pin ? 1 : 0);
	}
	for (int pin = 0; pin < 8; pin++) {
		epgpio_intr_disestablish(sc, EPGPIO_PORT_F, pin);
		void *again = epgpio_intr_establish(sc, EPGPIO_PORT_F, pin, EDGE_TRIGGER, IPL_VM,
		    f_client, (void *)(uintptr_t)pin);
		KT_EXPECT_NE(again, nullptr);
		epgpio_intr_disestablish(sc, EPGPIO_PORT_F, pin);
	}
}

KTEST(ep93xx_gpio, a_claimed_pin_leaves_the_framework)
{
	struct epgpio_softc *sc = gpio_attached();
	struct gpio_pin_controller *gc = &sc->sc_port[EPGPIO_PORT_A].gpio_chipset;
	gc->gp_pin_ctl(gc->gp_cookie, 2, GPIO_PIN_OUTPUT);
	gc->gp_pin_write(gc->gp_cookie, 2, 1);
	KT_EXPECT_EQ(gc->gp_pin_read(gc->gp_cookie, 2), 1);
	// Claimed by a driver and driven low: the framework reads 0 and its
	// writes do nothing.
	epgpio_out(sc, EPGPIO_PORT_A, 2);
	epgpio_clear(sc, EPGPIO_PORT_A, 2);
	gc->gp_pin_write(gc->gp_cookie, 2, 1);
	KT_EXPECT_EQ(gc->gp_pin_read(gc->gp_cookie, 2), 0);
	KT_EXPECT_EQ(epgpio_read(sc, EPGPIO_PORT_A, 2), 0);
	// Port H's table holds its pins 3, 4 and 5; claiming pin 4 takes
	// entry 1.
	struct gpio_pin_controller *gh = &sc->sc_port[EPGPIO_PORT_H].gpio_chipset;
	KT_EXPECT_EQ(sc->sc_port[EPGPIO_PORT_H].pins[1].pin_num, 4);
	epgpio_set(sc, EPGPIO_PORT_H, 4);
	KT_EXPECT_EQ(sc->sc_port[EPGPIO_PORT_H].pins[1].pin_caps, 0);
	KT_EXPECT_EQ(gh->gp_pin_read(gh->gp_cookie, 1), 0);
	KT_EXPECT_NE(sc->sc_port[EPGPIO_PORT_H].pins[0].pin_caps, 0);
}

extern const char *ep93xx_env_search_ia;
extern cfdata_t ep93xx_env_search_cf;
extern int ep93xx_env_search_ncf;
extern int ep93xx_env_match;

// The drivers configured on the block: each entry's port and bits reach
// the driver and its attachment line names those set.
KTEST(ep93xx_gpio, its_own_entries_are_given_their_port_and_bits)
{
	int locs[][3] = {{1, 3, -1}, {-1, -1, 5}, {7, 0, 2}};
	struct cfdata cf[3] = {};
	for (int i = 0; i < 3; i++) {
		cf[i].cf_name = "gpioclient";
		cf[i].cf_loc = locs[i];
	}
	ep93xx_env_search_ia = "epgpio";
	ep93xx_env_search_cf = cf;
	ep93xx_env_search_ncf = 3;
	ep93xx_env_match = 1;
	void (*saved)(int) = v_putc;
	ktest_console_capture();
	(void)gpio_attached();
	v_putc = saved;
	ep93xx_env_search_ia = nullptr;
	ep93xx_env_match = 0;
	KT_EXPECT_STREQ(ktest_console_captured(),
	    "\n: port B bit1 3\n: bit2 5\n: port H bit1 0 bit2 2\n");
}

extern struct gpiobus_attach_args ep93xx_env_gpiobus[8];
extern cfprint_t ep93xx_env_gpiobus_print[8];
extern int ep93xx_env_gpiobus_n;

namespace {

constexpr uint32_t GPIO_PA = 0x80840000;

uint32_t
gpio_reg(uint32_t off)
{
	uint32_t v = 0xDEAD;
	KT_EXPECT_EQ(hw_reg_read(GPIO_PA + off, 4, &v), 0);
	return v;
}

void
gpio_reg_set(uint32_t off, uint32_t v)
{
	KT_EXPECT_EQ(hw_reg_write(GPIO_PA + off, 4, v), 0);
}

// The data, direction and interrupt registers of the ports with pin
// interrupts, from the chip's register map.
struct port_regs {
	int port;
	uint32_t dr, ddr, type1, type2, eoi, inten, db;
};
const port_regs irq_ports[] = {
	{EPGPIO_PORT_A, 0x00, 0x10, 0x90, 0x94, 0x98, 0x9C, 0xA8},
	{EPGPIO_PORT_B, 0x04, 0x14, 0xAC, 0xB0, 0xB4, 0xB8, 0xC4},
	{EPGPIO_PORT_F, 0x30, 0x34, 0x4C, 0x50, 0x54, 0x58, 0x64},
};

const port_regs &
regs_of(int port)
{
	for (const auto &r : irq_ports)
		if (r.port == port)
			return r;
	return irq_ports[0];
}

} // namespace

// Attach offers ports A and B whole, F's pin 1 and H's pins 3-5, each
// pin's direction and level as the registers held them; it masks every
// pin interrupt and leaves the data alone.
KTEST(ep93xx_gpio, attach_offers_each_ports_free_pins_as_they_stand)
{
	// {data, direction} preset for A, B, F, H.
	gpio_reg_set(0x00, 0x05);
	gpio_reg_set(0x10, 0x0F);
	gpio_reg_set(0x04, 0x80);
	gpio_reg_set(0x14, 0x01);
	gpio_reg_set(0x30, 0xFD);
	gpio_reg_set(0x34, 0x02);
	gpio_reg_set(0x40, 0x10);
	gpio_reg_set(0x44, 0x28);
	for (const auto &r : irq_ports)
		gpio_reg_set(r.inten, 0xFF);
	ep93xx_env_gpiobus_n = 0;
	struct epgpio_softc *sc = gpio_attached();
	for (const auto &r : irq_ports)
		KT_EXPECT_EQ(gpio_reg(r.inten), 0u);
	KT_EXPECT_EQ(gpio_reg(0x00), 0x05u);
	KT_EXPECT_EQ(gpio_reg(0x10), 0x0Fu);
	static const struct {
		int port, npins;
		const char *line;
		int nums[8], flags[8], states[8];
	} buses[] = {
		{EPGPIO_PORT_A, 8, ": port A", {0, 1, 2, 3, 4, 5, 6, 7},
		    {GPIO_PIN_OUTPUT, GPIO_PIN_OUTPUT, GPIO_PIN_OUTPUT, GPIO_PIN_OUTPUT,
			GPIO_PIN_INPUT, GPIO_PIN_INPUT, GPIO_PIN_INPUT, GPIO_PIN_INPUT},
		    {1, 0, 1, 0, 0, 0, 0, 0}},
		{EPGPIO_PORT_B, 8, ": port B", {0, 1, 2, 3, 4, 5, 6, 7},
		    {GPIO_PIN_OUTPUT, GPIO_PIN_INPUT, GPIO_PIN_INPUT, GPIO_PIN_INPUT,
			GPIO_PIN_INPUT, GPIO_PIN_INPUT, GPIO_PIN_INPUT, GPIO_PIN_INPUT},
		    {0, 0, 0, 0, 0, 0, 0, 1}},
		{EPGPIO_PORT_F, 1, ": port F", {1}, {GPIO_PIN_OUTPUT}, {0}},
		{EPGPIO_PORT_H, 3, ": port H", {3, 4, 5},
		    {GPIO_PIN_OUTPUT, GPIO_PIN_INPUT, GPIO_PIN_OUTPUT}, {0, 1, 0}},
	};
	KT_ASSERT_EQ(ep93xx_env_gpiobus_n, 4);
	for (int b = 0; b < 4; b++) {
		const auto &want = buses[b];
		const struct gpiobus_attach_args &got = ep93xx_env_gpiobus[b];
		KT_EXPECT(got.gba_gc == &sc->sc_port[want.port].gpio_chipset);
		KT_EXPECT(got.gba_gc->gp_cookie == &sc->sc_port[want.port]);
		KT_EXPECT(got.gba_pins == sc->sc_port[want.port].pins);
		KT_ASSERT_EQ(got.gba_npins, want.npins);
		for (int i = 0; i < want.npins; i++) {
			KT_EXPECT_EQ(got.gba_pins[i].pin_num, want.nums[i]);
			KT_EXPECT_EQ(got.gba_pins[i].pin_caps, GPIO_PIN_INPUT | GPIO_PIN_OUTPUT);
			KT_EXPECT_EQ(got.gba_pins[i].pin_flags, want.flags[i]);
			KT_EXPECT_EQ(got.gba_pins[i].pin_state, want.states[i]);
		}
		void (*saved)(int) = v_putc;
		ktest_console_capture();
		KT_EXPECT_EQ((*ep93xx_env_gpiobus_print[b])((void *)&got, nullptr), UNCONF);
		v_putc = saved;
		KT_EXPECT_STREQ(ktest_console_captured(), want.line);
	}
	ep93xx_env_gpiobus_n = 0;
}

// The framework's pin operations reach the bit of the entry's pin,
// leave every other bit of the register, and do nothing for an entry
// out of range or one a driver took.
KTEST(ep93xx_gpio, the_frameworks_pin_operations_move_only_their_bit)
{
	struct epgpio_softc *sc = gpio_attached();
	struct gpio_pin_controller *gh = &sc->sc_port[EPGPIO_PORT_H].gpio_chipset;
	gpio_reg_set(0x40, 0x81);
	gpio_reg_set(0x44, 0x41);
	// Entry 2 is pin 5, entry 0 pin 3.
	gh->gp_pin_write(gh->gp_cookie, 2, 1);
	KT_EXPECT_EQ(gpio_reg(0x40), 0xA1u);
	KT_EXPECT_EQ(gh->gp_pin_read(gh->gp_cookie, 2), 1);
	KT_EXPECT_EQ(gh->gp_pin_read(gh->gp_cookie, 0), 0);
	gh->gp_pin_write(gh->gp_cookie, 0, 1);
	KT_EXPECT_EQ(gpio_reg(0x40), 0xA9u);
	gh->gp_pin_write(gh->gp_cookie, 2, 0);
	KT_EXPECT_EQ(gpio_reg(0x40), 0x89u);
	KT_EXPECT_EQ(gh->gp_pin_read(gh->gp_cookie, 0), 1);
	gh->gp_pin_ctl(gh->gp_cookie, 1, GPIO_PIN_OUTPUT);
	KT_EXPECT_EQ(gpio_reg(0x44), 0x51u);
	gh->gp_pin_ctl(gh->gp_cookie, 1, GPIO_PIN_INPUT);
	KT_EXPECT_EQ(gpio_reg(0x44), 0x41u);
	gh->gp_pin_ctl(gh->gp_cookie, 2, GPIO_PIN_OUTPUT);
	KT_EXPECT_EQ(gpio_reg(0x44), 0x61u);
	gh->gp_pin_ctl(gh->gp_cookie, 2, 0);
	KT_EXPECT_EQ(gpio_reg(0x44), 0x61u);
	// Port A's pin 0 and 7 at the register's ends.
	struct gpio_pin_controller *ga = &sc->sc_port[EPGPIO_PORT_A].gpio_chipset;
	gpio_reg_set(0x00, 0x7E);
	gpio_reg_set(0x10, 0x00);
	ga->gp_pin_write(ga->gp_cookie, 0, 1);
	ga->gp_pin_write(ga->gp_cookie, 7, 1);
	KT_EXPECT_EQ(gpio_reg(0x00), 0xFFu);
	ga->gp_pin_write(ga->gp_cookie, 7, 0);
	KT_EXPECT_EQ(gpio_reg(0x00), 0x7Fu);
	KT_EXPECT_EQ(ga->gp_pin_read(ga->gp_cookie, 7), 0);
	KT_EXPECT_EQ(ga->gp_pin_read(ga->gp_cookie, 6), 1);
	ga->gp_pin_ctl(ga->gp_cookie, 7, GPIO_PIN_OUTPUT | GPIO_PIN_INPUT);
	KT_EXPECT_EQ(gpio_reg(0x10), 0x00u);
	// Entries out of range and taken entries: no access at all.
	gpio_reg_set(0x00, 0x5A);
	gpio_reg_set(0x10, 0xA5);
	const int bad[] = {-1, 8, 9};
	for (int pin : bad) {
		KT_EXPECT_EQ(ga->gp_pin_read(ga->gp_cookie, pin), 0);
		ga->gp_pin_write(ga->gp_cookie, pin, 1);
		ga->gp_pin_ctl(ga->gp_cookie, pin, GPIO_PIN_OUTPUT);
	}
	// H has three entries; its fourth is empty.
	KT_EXPECT_EQ(gh->gp_pin_read(gh->gp_cookie, 3), 0);
	gh->gp_pin_write(gh->gp_cookie, 3, 1);
	gh->gp_pin_ctl(gh->gp_cookie, 3, GPIO_PIN_OUTPUT);
	KT_EXPECT_EQ(gpio_reg(0x00), 0x5Au);
	KT_EXPECT_EQ(gpio_reg(0x10), 0xA5u);
	epgpio_in(sc, EPGPIO_PORT_A, 3);
	KT_EXPECT_EQ(gpio_reg(0x10), 0xA5u);
	KT_EXPECT_EQ(ga->gp_pin_read(ga->gp_cookie, 3), 0);
	ga->gp_pin_write(ga->gp_cookie, 3, 0);
	ga->gp_pin_ctl(ga->gp_cookie, 3, GPIO_PIN_OUTPUT);
	KT_EXPECT_EQ(gpio_reg(0x00), 0x5Au);
	KT_EXPECT_EQ(gpio_reg(0x10), 0xA5u);
	// A driver's own access sets and clears the bit whatever the
	// framework's entries say.
	epgpio_out(sc, EPGPIO_PORT_A, 6);
	KT_EXPECT_EQ(gpio_reg(0x10), 0xE5u);
	epgpio_set(sc, EPGPIO_PORT_A, 0);
	KT_EXPECT_EQ(gpio_reg(0x00), 0x5Bu);
	epgpio_clear(sc, EPGPIO_PORT_A, 3);
	KT_EXPECT_EQ(gpio_reg(0x00), 0x53u);
	KT_EXPECT_EQ(epgpio_read(sc, EPGPIO_PORT_A, 4), 1);
	KT_EXPECT_EQ(epgpio_read(sc, EPGPIO_PORT_A, 5), 0);
}

// A pin interrupt's trigger: type 1 the edge, type 2 the rising edge or
// high level, the debounce bit; the pin made an input, its pending
// interrupt ended and then enabled, every other pin's bits kept. Giving
// it back masks its bit only.
KTEST(ep93xx_gpio, a_pin_interrupt_sets_its_trigger_bits_alone)
{
	curcpu()->ci_cpl = IPL_NONE;
	ep93xx_intr_init();
	struct epgpio_softc *sc = gpio_attached();
	static const struct {
		int port, pin, flag;
	} rows[] = {
		{EPGPIO_PORT_A, 0, EDGE_TRIGGER},
		{EPGPIO_PORT_A, 7, EDGE_TRIGGER | RISING_EDGE | DEBOUNCE},
		{EPGPIO_PORT_B, 5, 0},
		{EPGPIO_PORT_B, 2, RISING_EDGE},
		{EPGPIO_PORT_F, 3, DEBOUNCE},
		{EPGPIO_PORT_F, 6, EDGE_TRIGGER | RISING_EDGE},
		{EPGPIO_PORT_F, 0, EDGE_TRIGGER | DEBOUNCE},
	};
	for (const auto &r : rows) {
		const port_regs &pr = regs_of(r.port);
		const uint32_t bit = 1u << r.pin;
		// Every other pin's bits set one way, this pin's the other.
		const uint32_t other = 0xA5u & ~bit;
		gpio_reg_set(pr.type1, other | ((r.flag & EDGE_TRIGGER) ? 0 : bit));
		gpio_reg_set(pr.type2, other | ((r.flag & RISING_EDGE) ? 0 : bit));
		gpio_reg_set(pr.db, other | ((r.flag & DEBOUNCE) ? 0 : bit));
		gpio_reg_set(pr.ddr, 0xFF);
		gpio_reg_set(pr.inten, other);
		gpio_reg_set(pr.eoi, 0);
		KT_ASSERT_NE(epgpio_intr_establish(sc, r.port, r.pin, r.flag, IPL_VM, gpio_client,
		    nullptr), nullptr);
		KT_EXPECT_EQ(gpio_reg(pr.type1), other | ((r.flag & EDGE_TRIGGER) ? bit : 0));
		KT_EXPECT_EQ(gpio_reg(pr.type2), other | ((r.flag & RISING_EDGE) ? bit : 0));
		KT_EXPECT_EQ(gpio_reg(pr.db), other | ((r.flag & DEBOUNCE) ? bit : 0));
		KT_EXPECT_EQ(gpio_reg(pr.ddr), 0xFFu & ~bit);
		KT_EXPECT_EQ(gpio_reg(pr.eoi), bit);
		KT_EXPECT_EQ(gpio_reg(pr.inten), other | bit);
		epgpio_intr_disestablish(sc, r.port, r.pin);
		KT_EXPECT_EQ(gpio_reg(pr.inten), other);
		KT_EXPECT_EQ(gpio_reg(pr.type1), other | ((r.flag & EDGE_TRIGGER) ? bit : 0));
		// Given back twice or out of range: nothing more.
		gpio_reg_set(pr.inten, 0xFF);
		epgpio_intr_disestablish(sc, r.port, r.pin);
		epgpio_intr_disestablish(sc, r.port, 8);
		epgpio_intr_disestablish(sc, r.port, -1);
		KT_EXPECT_EQ(gpio_reg(pr.inten), 0xFFu);
	}
	// Ports without interrupts give nothing and touch nothing.
	gpio_reg_set(0x18, 0x3C);
	KT_EXPECT_EQ(epgpio_intr_establish(sc, EPGPIO_PORT_C, 2, EDGE_TRIGGER, IPL_VM, gpio_client,
	    nullptr), nullptr);
	epgpio_intr_disestablish(sc, EPGPIO_PORT_C, 2);
	KT_EXPECT_EQ(gpio_reg(0x18), 0x3Cu);
}

namespace {

int combined_runs;

int
combined_client(void *arg)
{
	combined_runs++;
	KT_EXPECT_EQ((uintptr_t)arg, 0x5Au);
	hw_test_hook("ep93xx_line", 59);
	return 1;
}

} // namespace

// An interrupt's end: a port F pin's dispatcher ends its own pin's
// interrupt, keeping what the end register held; the combined line of
// ports A and B ends all eight of the port it was taken for.
KTEST(ep93xx_gpio, each_dispatcher_ends_its_pins_interrupt)
{
	curcpu()->ci_cpl = IPL_NONE;
	ep93xx_intr_init();
	struct epgpio_softc *sc = gpio_attached();
	for (int pin = 0; pin < 8; pin++) {
		KT_ASSERT_NE(epgpio_intr_establish(sc, EPGPIO_PORT_F, pin, EDGE_TRIGGER, IPL_VM,
		    f_client, (void *)(uintptr_t)pin), nullptr);
		gpio_reg_set(0x54, 0x00);
		hw_test_hook("ep93xx_line", f_lines[pin] | 1 << 8);
		hw_intr_point();
		KT_EXPECT_EQ(gpio_reg(0x54), 1u << pin);
		gpio_reg_set(0x54, 0x81);
		hw_test_hook("ep93xx_line", f_lines[pin] | 1 << 8);
		hw_intr_point();
		KT_EXPECT_EQ(gpio_reg(0x54), 0x81u | 1u << pin);
		epgpio_intr_disestablish(sc, EPGPIO_PORT_F, pin);
	}
	combined_runs = 0;
	KT_ASSERT_NE(epgpio_intr_establish(sc, EPGPIO_PORT_B, 4, EDGE_TRIGGER, IPL_VM,
	    combined_client, (void *)0x5A), nullptr);
	gpio_reg_set(0xB4, 0x00);
	gpio_reg_set(0x98, 0x00);
	hw_test_hook("ep93xx_line", 59 | 1 << 8);
	hw_intr_point();
	KT_EXPECT_EQ(combined_runs, 1);
	KT_EXPECT_EQ(gpio_reg(0xB4), 0xFFu);
	KT_EXPECT_EQ(gpio_reg(0x98), 0x00u);
	epgpio_intr_disestablish(sc, EPGPIO_PORT_B, 4);
}
