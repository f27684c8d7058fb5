// The S3C2410's SoC bus ssio: the core register blocks mapped once, the
// clock frequencies, the DMA tag, then the children from the
// configuration; and the watchdog's soft reset.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/reboot.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"

namespace {

int
s3c2410_match(device_t, cfdata_t, void *)
{
	return 1;
}

// The blocks after the controller, in the order they are mapped.
const struct s3c2xx0_block s3c2410_blocks[] = {
	{S3C2410_GPIO_BASE, S3C2410_GPIO_SIZE, &s3c2xx0_softc::sc_gpio_ioh, "GPIO"},
	{S3C2410_MEMCTL_BASE, S3C2410_MEMCTL_SIZE, &s3c2xx0_softc::sc_memctl_ioh, "MEMC"},
	{S3C2410_CLKMAN_BASE, S3C2410_CLKMAN_SIZE, &s3c2xx0_softc::sc_clkman_ioh, "CLK"},
	{S3C2410_TIMER_BASE, S3C2410_TIMER_SIZE, &s3c2xx0_softc::sc_timer_ioh, "TIMER"},
	{0, 0, nullptr, nullptr},
};

void
s3c2410_attach(device_t, device_t self, void *)
{
	s3c2xx0_soc_attach(self, s3c2410_intr_init, s3c2410_blocks, nullptr);
}

} // namespace

// FCLK from the PLL over the crystal, HCLK and PCLK by the divider bits.
// The PLL's numerator passes 2^31 for MDIV above 170 (a 208 MHz setting
// among them): it is worked in 64 bits; the quotient always fits.
void
s3c24x0_clock_freq2(vaddr_t clkman, int *fclk, int *hclk, int *pclk)
{
	const uint32_t pllcon = bus_space_read_4(&s3c2xx0_bs_tag, clkman, CLKMAN_MPLLCON);
	const uint64_t mdiv = (pllcon >> 12) & 0xff;
	const uint32_t pdiv = (pllcon >> 4) & 0x3f;
	const uint32_t sdiv = pllcon & 3;
	const int f = (int)((mdiv + 8) * (uint64_t)S3C2XX0_XTAL_CLK / ((uint64_t)(pdiv + 2) << sdiv));
	const uint32_t divn = bus_space_read_4(&s3c2xx0_bs_tag, clkman, CLKMAN_CLKDIVN);
	const int h = (divn & CLKDIVN_HDIVN) ? f / 2 : f;
	const int p = (divn & CLKDIVN_PDIVN) ? h / 2 : h;
	if (fclk != nullptr)
		*fclk = f;
	if (hclk != nullptr)
		*hclk = h;
	if (pclk != nullptr)
		*pclk = p;
}

// The chip resets when the watchdog's count runs out.
void
s3c2410_softreset(void)
{
	(void)hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	(void)hw_reg_write(S3C2410_WDT_BASE + WDT_WTCON, 4, WTCON_RESET);
}

struct cfattach ssio_ca = {
	"ssio", {nullptr, nullptr}, sizeof(struct s3c2xx0_softc), DEV_PRIV_SEPARATE,
	s3c2410_match, s3c2410_attach, nullptr, nullptr, nullptr, nullptr,
};
