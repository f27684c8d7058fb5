// The S3C2440's SoC bus ssio: the register blocks mapped once (the DMA
// controller's too), the clocks from the S3C2440's PLL and divider
// rules, the DMA tag and controller, then the children from the
// configuration; the controller's S3C2440 flavour and the watchdog's
// soft reset.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/s3c2xx0/s3c2440reg.h"
#include "arch/arm/s3c2xx0/s3c2440_dma.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"

namespace {

int
s3c2440_match(device_t, cfdata_t, void *)
{
	return 1;
}

// The blocks after the controller, in the order they are mapped.
const struct s3c2xx0_block s3c2440_blocks[] = {
	{S3C2410_GPIO_BASE, S3C2440_GPIO_SIZE, &s3c2xx0_softc::sc_gpio_ioh, "GPIO"},
	{S3C2440_DMAC_BASE, S3C2440_DMAC_SIZE, &s3c2xx0_softc::sc_dmac_ioh, "DMAC"},
	{S3C2410_MEMCTL_BASE, S3C2410_MEMCTL_SIZE, &s3c2xx0_softc::sc_memctl_ioh, "MEMC"},
	{S3C2410_CLKMAN_BASE, S3C2440_CLKMAN_SIZE, &s3c2xx0_softc::sc_clkman_ioh, "CLK"},
	{S3C2410_TIMER_BASE, S3C2410_TIMER_SIZE, &s3c2xx0_softc::sc_timer_ioh, "TIMER"},
	{0, 0, nullptr, nullptr},
};

void
s3c2440_attach(device_t, device_t self, void *)
{
	s3c2xx0_soc_attach(self, s3c2440_intr_init, s3c2440_blocks, s3c2440_dma_init);
}

inline uint32_t
disable_irq(void)
{
	return hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
}

inline void
restore_interrupts(uint32_t old)
{
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, old & (HW_PSR_I | HW_PSR_F));
}

inline void
gpio_field(bus_size_t reg, u_int shift, uint32_t width_mask, uint32_t v)
{
	struct s3c2xx0_softc *sc = s3c2xx0_softc;
	uint32_t r = bus_space_read_4(sc->sc_iot, sc->sc_gpio_ioh, reg);
	r = (r & ~(width_mask << shift)) | (v << shift);
	bus_space_write_4(sc->sc_iot, sc->sc_gpio_ioh, reg, r);
}

} // namespace

// The PLL's numerator passes 2^31 for MDIV above 170: it is worked in 64
// bits.
void
s3c24x0_clock_freq2(vaddr_t clkman, int *fclk, int *hclk, int *pclk)
{
	const uint32_t pllcon = bus_space_read_4(&s3c2xx0_bs_tag, clkman, CLKMAN_MPLLCON);
	const uint64_t mdiv = (pllcon >> 12) & 0xff;
	const uint32_t pdiv = (pllcon >> 4) & 0x3f;
	const uint32_t sdiv = pllcon & 3;
	const uint64_t pll = (mdiv * (uint64_t)S3C2XX0_XTAL_CLK + 8 * (uint64_t)S3C2XX0_XTAL_CLK) /
	    ((uint64_t)(pdiv + 2) << sdiv);
	const int f = (int)(2 * pll);
	const uint32_t divn = bus_space_read_4(&s3c2xx0_bs_tag, clkman, CLKMAN_CLKDIVN);
	const uint32_t camdivn = bus_space_read_4(&s3c2xx0_bs_tag, clkman, CLKMAN_CAMDIVN);
	int h = f;
	switch ((divn & CLKDIVN_HDIVN_MASK) >> 1) {
	case 1:
		h = f / 2;
		break;
	case 2:
		h = (camdivn & CAMDIVN_HCLK4_HALF) ? f / 8 : f / 4;
		break;
	case 3:
		h = (camdivn & CAMDIVN_HCLK3_HALF) ? f / 6 : f / 3;
		break;
	}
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
s3c2440_softreset(void)
{
	(void)hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	(void)hw_reg_write(S3C2410_WDT_BASE + WDT_WTCON, 4, WTCON_RESET);
}

void
s3c2440_intr_init(struct s3c2xx0_softc *sc)
{
	s3c24x0_setup_extint = s3c2440_setup_extint;
	s3c2410_intr_init(sc);
}

void
s3c2440_irq_handler(struct trapframe *frame)
{
	s3c2410_irq_handler(frame);
}

void
s3c2440_mask_subinterrupts(uint32_t bits)
{
	s3c2410_mask_subinterrupts(bits);
}

void
s3c2440_unmask_subinterrupts(uint32_t bits)
{
	s3c2410_unmask_subinterrupts(bits);
}

// The trigger code, then the pin to its external-interrupt function:
// 0-7 on port F, 8 and up on port G.
void
s3c2440_setup_extint(int extint, int type)
{
	const uint32_t s = disable_irq();
	gpio_field(GPIO_EXTINT0 + 4 * (uint32_t)(extint / 8), 4 * (u_int)(extint % 8), 7,
	    s3c24x0_ist[type]);
	if (extint < 8)
		gpio_field(GPIO_PFCON, 2 * (u_int)extint, 3, 2);
	else
		gpio_field(GPIO_PGCON, 2 * (u_int)(extint - 8), 3, 2);
	restore_interrupts(s);
}

struct cfattach ssio_ca = {
	"ssio", {nullptr, nullptr}, sizeof(struct s3c2xx0_softc), DEV_PRIV_SEPARATE,
	s3c2440_match, s3c2440_attach, nullptr, nullptr, nullptr, nullptr,
};
