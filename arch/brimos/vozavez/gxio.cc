// The Vozavez module's pins and its expansion boards: the module's pin
// set-up by CPU generation, each known expansion board's own set-up by
// name, the expansion bus on which the boards' chips attach, and the
// station addresses the chips take from the module's serial number.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/brimos/vozavez/vozavezvar.h"

namespace {

enum : u_int {
	IN = 0x00, AF1_IN = 0x01, AF2_IN = 0x02, AF3_IN = 0x03,
	OUT_LOW = 0x10, OUT_HIGH = 0x30, AF1_OUT = 0x11, AF2_OUT = 0x12, AF3_OUT = 0x13,
};

// The SoC units' own pins.
const struct pxa2x0_gpioconf pxa25x_com_ffuart_gpioconf[] = {
	{34, AF1_IN}, {39, AF2_OUT}, {-1, 0},
};
const struct pxa2x0_gpioconf pxa25x_com_stuart_gpioconf[] = {
	{46, AF2_IN}, {47, AF1_OUT}, {-1, 0},
};
const struct pxa2x0_gpioconf pxa25x_com_hwuart_gpioconf[] = {
	{42, AF3_IN}, {43, AF3_OUT}, {44, AF3_IN}, {45, AF3_OUT}, {-1, 0},
};
// The PXA25x's I2C unit has pins of its own.
const struct pxa2x0_gpioconf pxa25x_i2c_gpioconf[] = {
	{-1, 0},
};
const struct pxa2x0_gpioconf pxa25x_pxaacu_gpioconf[] = {
	{28, AF1_IN}, {29, AF1_IN}, {30, AF2_OUT}, {31, AF2_OUT}, {-1, 0},
};
const struct pxa2x0_gpioconf pxa255dep_gpioconf[] = {
	{7, OUT_HIGH}, {12, AF1_OUT}, {29, AF1_IN}, {35, AF1_IN}, {41, AF2_OUT},
	{42, AF3_IN}, {43, AF3_OUT}, {44, AF3_IN}, {45, AF3_OUT}, {-1, 0},
};
const struct pxa2x0_gpioconf *const pxa25x_module_gpioconf[] = {
	pxa25x_com_ffuart_gpioconf, pxa25x_com_stuart_gpioconf, pxa25x_com_hwuart_gpioconf,
	pxa25x_i2c_gpioconf, pxa25x_pxaacu_gpioconf, pxa255dep_gpioconf, nullptr,
};

const struct pxa2x0_gpioconf pxa27x_com_ffuart_gpioconf[] = {
	{34, AF1_IN}, {39, AF2_OUT}, {-1, 0},
};
const struct pxa2x0_gpioconf pxa27x_com_stuart_gpioconf[] = {
	{46, AF2_IN}, {47, AF1_OUT}, {-1, 0},
};
const struct pxa2x0_gpioconf pxa27x_com_btuart_gpioconf[] = {
	{42, AF1_IN}, {43, AF2_OUT}, {44, AF1_IN}, {45, AF2_OUT}, {-1, 0},
};
const struct pxa2x0_gpioconf pxa27x_i2c_gpioconf[] = {
	{117, AF1_IN}, {118, AF1_IN}, {-1, 0},
};
const struct pxa2x0_gpioconf pxa27x_pxaacu_gpioconf[] = {
	{28, AF1_IN}, {29, AF1_IN}, {30, AF2_OUT}, {31, AF2_OUT}, {-1, 0},
};
const struct pxa2x0_gpioconf pxa27x_pxamci_gpioconf[] = {
	{32, AF2_OUT}, {92, AF1_IN}, {109, AF1_IN}, {110, AF1_IN}, {111, AF1_IN},
	{112, AF1_IN}, {-1, 0},
};
const struct pxa2x0_gpioconf pxa27x_ohci_gpioconf[] = {
	{88, AF1_IN}, {89, AF2_OUT}, {-1, 0},
};
const struct pxa2x0_gpioconf verdexdep_gpioconf[] = {
	{9, AF3_OUT}, {12, OUT_HIGH}, {17, IN}, {34, AF1_IN}, {39, AF2_OUT}, {42, AF1_IN},
	{43, AF2_OUT}, {44, AF1_IN}, {45, AF2_OUT}, {29, AF1_IN}, {-1, 0},
};
const struct pxa2x0_gpioconf *const pxa27x_module_gpioconf[] = {
	pxa27x_com_ffuart_gpioconf, pxa27x_com_stuart_gpioconf, pxa27x_com_btuart_gpioconf,
	pxa27x_i2c_gpioconf, pxa27x_pxaacu_gpioconf, pxa27x_pxamci_gpioconf,
	pxa27x_ohci_gpioconf, verdexdep_gpioconf, nullptr,
};

bool
pxa25x(void)
{
	return vozavez_cpu_gen() == CPU_GEN_PXA25X;
}

// The pins the CPU has; this runs before the GPIO unit attaches.
u_int
npins(void)
{
	return pxa25x() ? GPIO_NPINS : GPIO_NPINS_PXA27X;
}

void
pin(u_int p, u_int code)
{
	if (p < npins())
		(void)pxa2x0_gpio_set_function(p, code);
}

void
apply(const struct pxa2x0_gpioconf *const *confs)
{
	for (int i = 0; confs[i] != nullptr; i++)
		for (int j = 0; confs[i][j].pin != -1; j++)
			pin((u_int)confs[i][j].pin, confs[i][j].value);
}

// The reset pulse of a chip on the expansion board.
void
reset_pulse(u_int p)
{
	pin(p, OUT_HIGH);
	delay(1);
	pin(p, OUT_LOW);
	delay(50000);
}

void
basix_config(void)
{
	pin(8, AF1_OUT);
	pin(53, AF1_OUT);
}

// The Ethernet chip on chip select 1, its interrupt on the module's GPIO.
void
etherstix_config(void)
{
	pin(49, AF2_OUT);
	pin(15, AF2_OUT);
	reset_pulse(pxa25x() ? 80 : 32);
	for (struct cfdata *cf = cfdata; cf->cf_name != nullptr; cf++) {
		if (strcmp(cf->cf_name, "sm") != 0 || cf->cf_atname == nullptr ||
		    strcmp(cf->cf_atname, "sm_gxio") != 0)
			continue;
		if (cf->cf_loc[0] == 0x04000300 && cf->cf_loc[1] == -1) {
			cf->cf_loc[1] = pxa25x() ? 36 : 99;
			break;
		}
	}
}

void
netmmc_config(void)
{
	etherstix_config();
	basix_config();
}

void
netduo_config(void)
{
	etherstix_config();
	pin(78, AF2_OUT);
	reset_pulse(52);
}

void
netduommc_config(void)
{
	netduo_config();
	basix_config();
}

void
netmicrosd_config(void)
{
	pin(49, AF2_OUT);
	pin(15, AF2_OUT);
	pin(107, OUT_LOW);
	delay((unsigned)hz / 2);
	pin(107, OUT_HIGH);
	delay(50000);
}

// The CompactFlash socket on the expansion board.
void
cfstix_config(void)
{
	if (pxa25x()) {
		gxpcic_slot_irqs[0] = {1, 11, 26};
		gxpcic_gpio_reset = 8;
		pin(4, IN);
	} else {
		gxpcic_slot_irqs[0] = {1, 104, 96};
		gxpcic_gpio_reset = 97;
		pin(111, IN);
	}
	u_int level = 0;
	for (u_int p = 48; p <= 53; p++)
		level |= p < npins() ? pxa2x0_gpio_get_function(p) : 0;
	pin(48, AF2_OUT | (level & GPIO_SET));
	pin(49, AF2_OUT);
	pin(50, AF2_OUT);
	pin(51, AF2_OUT);
	if (pxa25x()) {
		pin(52, AF2_OUT);
		pin(53, AF2_OUT);
		pin(54, AF2_OUT);
	} else {
		pin(102, AF1_OUT);
		pin(105, AF1_OUT);
		pin(79, AF1_OUT);
	}
	pin(55, AF2_OUT);
	pin(56, AF1_IN);
	pin(57, AF1_IN);
}

void
wifistix_config(void)
{
	cfstix_config();
	pin(80, OUT_HIGH);
}

void
wifistix_cf_config(void)
{
	gxpcic_slot_irqs[1] = {1, 36, 27};
	pin(18, IN);
	wifistix_config();
}

void
netwifimicrosd_config(void)
{
	netmicrosd_config();
	cfstix_config();
	pin(111, AF1_IN);
	pin(80, OUT_HIGH);
}

void
netcf_config(void)
{
	etherstix_config();
	cfstix_config();
}

void
netcf_vx_config(void)
{
	pin(27, IN);
	pin(107, OUT_LOW);
	pin(118, AF1_IN);
	etherstix_config();
	cfstix_config();
	if (vozavez_cpu_gen() == CPU_GEN_PXA27X) {
		gxpcic_slot_irqs[0].cd = 104;
		gxpcic_slot_irqs[0].prdy = 109;
		gxpcic_gpio_reset = 110;
	}
}

const struct {
	const char *name;
	void (*config)(void);
} busheader_conf[] = {
	{"basix", basix_config},
	{"cfstix", cfstix_config},
	{"etherstix", etherstix_config},
	{"netcf", netcf_config},
	{"netcf-vx", netcf_vx_config},
	{"netduo-mmc", netduommc_config},
	{"netduo", netduo_config},
	{"netmicrosd", netmicrosd_config},
	{"netmicrosd-vx", netmicrosd_config},
	{"netwifimicrosd", netwifimicrosd_config},
	{"netmmc", netmmc_config},
	{"netpro-vx", netwifimicrosd_config},
	{"wifistix-cf", wifistix_cf_config},
	{"wifistix", wifistix_config},
};

} // namespace

struct gxpcic_slot gxpcic_slot_irqs[2] = {{0, -1, -1}, {0, -1, -1}};
int gxpcic_gpio_reset = -1;

void
gxio_config_pin(void)
{
	pin(7, OUT_LOW);
	delay(100);
	apply(pxa25x() ? pxa25x_module_gpioconf : pxa27x_module_gpioconf);
}

void
gxio_config_expansion(char *name)
{
	if (name == nullptr) {
		printf("not specified 'expansion=' in the boot args.\n");
		return;
	}
	for (char *p = name; *p != '\0'; p++)
		if (*p >= 'A' && *p <= 'Z')
			*p = (char)(*p - 'A' + 'a');
	for (const auto &b : busheader_conf)
		if (strcmp(name, b.name) == 0) {
			b.config();
			return;
		}
}

// A locally administered unicast address from the serial number, the
// unit's number in the low bits of the last byte.
void
gxio_station_address(int unit, uint8_t enaddr[6])
{
	enaddr[0] = (uint8_t)(((system_serial_high >> 8) & 0xFC) | 0x02);
	enaddr[1] = (uint8_t)system_serial_high;
	enaddr[2] = (uint8_t)(system_serial_low >> 24);
	enaddr[3] = (uint8_t)(system_serial_low >> 16);
	enaddr[4] = (uint8_t)(system_serial_low >> 8);
	enaddr[5] = (uint8_t)((system_serial_low & 0xC0) | 0x10 | (unit & 0x0F));
}

// A chip driver's match: an address and a pin in the configuration, a unit
// left, and its probe finding the chip in a window mapped for the test.
int
gxio_match_window(struct gxio_attach_args *gxa, bus_size_t size, int units, int max,
    bool (*probe)(bus_space_tag_t, bus_space_handle_t))
{
	if (gxa->gxa_addr == (bus_addr_t)(u_int)-1 || gxa->gxa_gpirq == -1 || units >= max)
		return 0;
	bus_space_handle_t ioh;
	if (bus_space_map(gxa->gxa_iot, gxa->gxa_addr, size, 0, &ioh) != 0)
		return 0;
	const bool found = probe(gxa->gxa_iot, ioh);
	bus_space_unmap(gxa->gxa_iot, ioh, size);
	return found;
}
