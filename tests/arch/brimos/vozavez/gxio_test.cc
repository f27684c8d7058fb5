// The module's pins and its expansion boards' set-ups, each pin's
// function and each wait recorded in order against the pins the boards'
// schematics give, on a PXA255 and on a PXA270 module (pins past the
// CPU's last left alone); the name matched in any case; the CF socket's
// lines and reset pin, the Ethernet chip's interrupt pin in the
// configuration; the station address from the serial number; and a
// chip's match on the expansion bus.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/brimos/vozavez/vozavezvar.h"
#include "tests/runner/ktest.h"

extern uint32_t system_serial_high, system_serial_low;

namespace {

uint32_t cpu_gen = CPU_GEN_PXA25X;
u_int funcs[128];
char trace[2048];

void
note(const char *fmt, u_int a, u_int b)
{
	char s[32];
	snprintf(s, sizeof(s), fmt, a, b);
	strlcat(trace, s, sizeof(trace));
}

} // namespace

uint32_t
vozavez_cpu_gen(void)
{
	return cpu_gen;
}

u_int
pxa2x0_gpio_set_function(u_int gpio, u_int fn)
{
	KT_EXPECT(gpio < 128);
	if (gpio >= 128)
		return 0;
	const u_int old = funcs[gpio];
	funcs[gpio] = fn;
	note("%u=%02x ", gpio, fn);
	return old;
}

u_int
pxa2x0_gpio_get_function(u_int gpio)
{
	KT_EXPECT(gpio < 128);
	return gpio < 128 ? funcs[gpio] : 0;
}

void
delay(unsigned int us)
{
	note("D%u ", us, 0);
	hw_delay_ns((uint64_t)us * 1000);
}

namespace {

// The Ethernet chip's configuration entry, its pin left to the set-up;
// another driver's at the same place is not it.
int sm_loc[2] = {0x04000300, -1};
int other_loc[2] = {0x04000300, -1};
int sm_elsewhere_loc[2] = {0x08000300, -1};

} // namespace

struct cfdata cfdata[] = {
	{"smsh", "sm_gxio", 0, 0, other_loc, 0, nullptr},
	{"sm", "sm_gxio", 0, 0, sm_elsewhere_loc, 0, nullptr},
	{"sm", "sm_gxio", 1, 0, sm_loc, 0, nullptr},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

namespace {

void
fresh(uint32_t gen)
{
	cpu_gen = gen;
	memset(funcs, 0, sizeof(funcs));
	trace[0] = '\0';
	sm_loc[1] = other_loc[1] = sm_elsewhere_loc[1] = -1;
	gxpcic_slot_irqs[0] = {0, -1, -1};
	gxpcic_slot_irqs[1] = {0, -1, -1};
	gxpcic_gpio_reset = -1;
}

const char *
expansion(uint32_t gen, const char *name)
{
	fresh(gen);
	static char buf[32];
	strlcpy(buf, name, sizeof(buf));
	gxio_config_expansion(buf);
	return trace;
}

constexpr uint32_t P25 = CPU_GEN_PXA25X, P27 = CPU_GEN_PXA27X;

// The pieces the boards share, as each CPU has them.
#define ETHER25 "49=12 15=12 80=30 D1 80=10 D50000 "
#define ETHER27 "49=12 15=12 32=30 D1 32=10 D50000 "
#define BASIX "8=11 53=11 "
#define CF25 "4=00 48=12 49=12 50=12 51=12 52=12 53=12 54=12 55=12 56=01 57=01 "
#define CF27 "111=00 48=12 49=12 50=12 51=12 102=11 105=11 79=11 55=12 56=01 57=01 "
#define MICROSD25 "49=12 15=12 D50 D50000 "
#define MICROSD27 "49=12 15=12 107=10 D50 107=30 D50000 "
#define DUO "78=12 52=30 D1 52=10 D50000 "

} // namespace

KTEST(gxio, the_module_pins_are_set_by_cpu_generation)
{
	fresh(P25);
	gxio_config_pin();
	KT_EXPECT_STREQ(trace,
	    "7=10 D100 34=01 39=12 46=02 47=11 42=03 43=13 44=03 45=13 28=01 29=01 30=12 31=12 "
	    "7=30 12=11 29=01 35=01 41=12 42=03 43=13 44=03 45=13 ");
	fresh(P27);
	gxio_config_pin();
	KT_EXPECT_STREQ(trace,
	    "7=10 D100 34=01 39=12 46=02 47=11 42=01 43=12 44=01 45=12 117=01 118=01 "
	    "28=01 29=01 30=12 31=12 32=12 92=01 109=01 110=01 111=01 112=01 88=01 89=12 "
	    "9=13 12=30 17=00 34=01 39=12 42=01 43=12 44=01 45=12 29=01 ");
}

KTEST(gxio, each_expansion_board_sets_its_pins_in_order)
{
	static const struct {
		uint32_t gen;
		const char *name, *pins;
	} cases[] = {
		{P25, "basix", BASIX},
		{P27, "basix", BASIX},
		{P25, "etherstix", ETHER25},
		{P27, "etherstix", ETHER27},
		{P25, "netmmc", ETHER25 BASIX},
		{P27, "netmmc", ETHER27 BASIX},
		{P25, "netduo", ETHER25 DUO},
		{P27, "netduo", ETHER27 DUO},
		{P25, "netduo-mmc", ETHER25 DUO BASIX},
		{P27, "netduo-mmc", ETHER27 DUO BASIX},
		{P25, "netmicrosd", MICROSD25},
		{P27, "netmicrosd", MICROSD27},
		{P27, "netmicrosd-vx", MICROSD27},
		{P25, "cfstix", CF25},
		{P27, "cfstix", CF27},
		{P25, "wifistix", CF25 "80=30 "},
		{P27, "wifistix", CF27 "80=30 "},
		{P25, "wifistix-cf", "18=00 " CF25 "80=30 "},
		{P27, "wifistix-cf", "18=00 " CF27 "80=30 "},
		{P25, "netwifimicrosd", MICROSD25 CF25 "80=30 "},
		{P27, "netwifimicrosd", MICROSD27 CF27 "111=01 80=30 "},
		{P27, "netpro-vx", MICROSD27 CF27 "111=01 80=30 "},
		{P25, "netcf", ETHER25 CF25},
		{P27, "netcf", ETHER27 CF27},
		{P25, "netcf-vx", "27=00 " ETHER25 CF25},
		{P27, "netcf-vx", "27=00 107=10 118=01 " ETHER27 CF27},
		// Any case; unknown names and prefixes set nothing.
		{P25, "NetMMC", ETHER25 BASIX},
		{P27, "BASIX", BASIX},
		{P25, "netcfx", ""},
		{P25, "net", ""},
		{P25, "", ""},
	};
	for (const auto &c : cases) {
		const char *got = expansion(c.gen, c.name);
		if (strcmp(got, c.pins) != 0) {
			printf("%s on %x: %s\n", c.name, c.gen, got);
			KT_EXPECT_STREQ(got, c.pins);
		}
	}
	fresh(P25);
	gxio_config_expansion(nullptr);
	KT_EXPECT_STREQ(trace, "");
}

// The first CF pin keeps the level the socket's pins had (their set bit,
// from pins 48 to 53 only).
KTEST(gxio, the_cf_sockets_first_pin_keeps_the_level_of_its_group)
{
	static const struct {
		u_int pin, fn;
		u_int first;
	} cases[] = {
		{48, GPIO_SET, 0x32}, {53, GPIO_SET | 0x12, 0x32}, {50, 0x10, 0x12},
		{47, GPIO_SET, 0x12}, {54, GPIO_SET, 0x12}, {51, 0x0f, 0x12},
	};
	for (const auto &c : cases) {
		fresh(P25);
		funcs[c.pin] = c.fn;
		char name[] = "cfstix";
		gxio_config_expansion(name);
		KT_EXPECT_EQ(funcs[48], c.first);
	}
}

KTEST(gxio, the_cf_socket_lines_and_the_ethernet_pin_go_to_the_configuration)
{
	(void)expansion(P25, "cfstix");
	KT_EXPECT_EQ(gxpcic_slot_irqs[0].valid, 1);
	KT_EXPECT_EQ(gxpcic_slot_irqs[0].cd, 11);
	KT_EXPECT_EQ(gxpcic_slot_irqs[0].prdy, 26);
	KT_EXPECT_EQ(gxpcic_slot_irqs[1].valid, 0);
	KT_EXPECT_EQ(gxpcic_gpio_reset, 8);
	KT_EXPECT_EQ(sm_loc[1], -1);

	(void)expansion(P27, "cfstix");
	KT_EXPECT_EQ(gxpcic_slot_irqs[0].cd, 104);
	KT_EXPECT_EQ(gxpcic_slot_irqs[0].prdy, 96);
	KT_EXPECT_EQ(gxpcic_gpio_reset, 97);

	(void)expansion(P25, "wifistix-cf");
	KT_EXPECT_EQ(gxpcic_slot_irqs[1].valid, 1);
	KT_EXPECT_EQ(gxpcic_slot_irqs[1].cd, 36);
	KT_EXPECT_EQ(gxpcic_slot_irqs[1].prdy, 27);

	(void)expansion(P25, "netcf-vx");
	KT_EXPECT_EQ(gxpcic_slot_irqs[0].cd, 11);
	KT_EXPECT_EQ(gxpcic_slot_irqs[0].prdy, 26);
	KT_EXPECT_EQ(gxpcic_gpio_reset, 8);
	KT_EXPECT_EQ(sm_loc[1], 36);
	(void)expansion(P27, "netcf-vx");
	KT_EXPECT_EQ(gxpcic_slot_irqs[0].valid, 1);
	KT_EXPECT_EQ(gxpcic_slot_irqs[0].cd, 104);
	KT_EXPECT_EQ(gxpcic_slot_irqs[0].prdy, 109);
	KT_EXPECT_EQ(gxpcic_gpio_reset, 110);
	KT_EXPECT_EQ(sm_loc[1], 99);

	// Only the sm driver's entry at the chip's place takes the pin.
	(void)expansion(P25, "etherstix");
	KT_EXPECT_EQ(sm_loc[1], 36);
	KT_EXPECT_EQ(other_loc[1], -1);
	KT_EXPECT_EQ(sm_elsewhere_loc[1], -1);
	// An entry already given a pin keeps it.
	fresh(P27);
	sm_loc[1] = 5;
	char name[] = "etherstix";
	gxio_config_expansion(name);
	KT_EXPECT_EQ(sm_loc[1], 5);
}

KTEST(gxio, the_station_address_is_local_unicast_from_the_serial_and_unit)
{
	static const struct {
		uint32_t high, low;
		int unit;
		uint8_t want[6];
	} cases[] = {
		{0x00a1b2c3, 0xd4e5f607, 0, {0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x10}},
		{0x00a1b2c3, 0xd4e5f607, 1, {0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x11}},
		{0xffffffff, 0xffffffff, 0x1f, {0xfe, 0xff, 0xff, 0xff, 0xff, 0xdf}},
		{0x00000103, 0x00000040, 15, {0x02, 0x03, 0x00, 0x00, 0x00, 0x5f}},
		{0x12345678, 0x9abcde80, 2, {0x56, 0x78, 0x9a, 0xbc, 0xde, 0x92}},
	};
	for (const auto &c : cases) {
		system_serial_high = c.high;
		system_serial_low = c.low;
		uint8_t ea[6];
		gxio_station_address(c.unit, ea);
		KT_EXPECT_EQ(memcmp(ea, c.want, 6), 0);
		for (int i = 0; i < 6; i++)
			KT_EXPECT_EQ(ea[i], c.want[i]);
	}
}

namespace {

int maps, unmaps, map_error;
bus_addr_t mapped_at;
bus_size_t mapped_size, unmapped_size;
bool probe_answer;

int
t_map(void *, bus_addr_t a, bus_size_t s, int flags, bus_space_handle_t *h)
{
	// Device registers: mapped plain, never cacheable or prefetchable.
	KT_EXPECT_EQ(flags, 0);
	maps++;
	mapped_at = a;
	mapped_size = s;
	*h = 0x1234;
	return map_error;
}

void
t_unmap(void *, bus_space_handle_t h, bus_size_t s)
{
	KT_EXPECT_EQ(h, 0x1234u);
	unmaps++;
	unmapped_size = s;
}

bool
probe(bus_space_tag_t, bus_space_handle_t h)
{
	KT_EXPECT_EQ(h, 0x1234u);
	return probe_answer;
}

} // namespace

KTEST(gxio, a_chip_matches_with_an_address_a_pin_a_unit_left_and_its_probe)
{
	static struct bus_space tag;
	tag.bs_map = t_map;
	tag.bs_unmap = t_unmap;
	static const struct {
		bus_addr_t addr;
		int pin, units, max, map_error;
		bool probe;
		int want, maps;
	} cases[] = {
		{0x04000300, 36, 0, 1, 0, true, 1, 1},
		{0x04000300, 36, 0, 1, 0, false, 0, 1},
		{0x04000300, 36, 1, 2, 0, true, 1, 1},
		{0x04000300, 36, 1, 1, 0, true, 0, 0},
		{0x04000300, 36, 2, 1, 0, true, 0, 0},
		{(bus_addr_t)(u_int)-1, 36, 0, 1, 0, true, 0, 0},
		{0x04000300, -1, 0, 1, 0, true, 0, 0},
		{0x04000300, 0, 0, 1, 0, true, 1, 1},
		{0, 36, 0, 1, 0, true, 1, 1},
		{0x04000300, 36, 0, 1, 5, true, 0, 1},
	};
	for (const auto &c : cases) {
		maps = unmaps = 0;
		mapped_at = 0;
		map_error = c.map_error;
		probe_answer = c.probe;
		struct gxio_attach_args gxa = {};
		gxa.gxa_iot = &tag;
		gxa.gxa_addr = c.addr;
		gxa.gxa_gpirq = c.pin;
		KT_EXPECT_EQ(gxio_match_window(&gxa, 0x10, c.units, c.max, probe), c.want);
		KT_EXPECT_EQ(maps, c.maps);
		// Mapped, always given back with its size.
		KT_EXPECT_EQ(unmaps, c.maps == 1 && c.map_error == 0 ? 1 : 0);
		if (c.maps == 1) {
			KT_EXPECT_EQ(mapped_at, c.addr);
			KT_EXPECT_EQ(mapped_size, 0x10u);
			if (c.map_error == 0)
				KT_EXPECT_EQ(unmapped_size, 0x10u);
		}
	}
}
