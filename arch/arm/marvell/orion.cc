// The Orion SoC's interrupt controllers (the main controller and the Mbus
// bridge's, cascaded on main source 0), the IRQ dispatcher, and the clocks
// the reset straps select.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/hw.h"

#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/pic/picvar.h"
#include "arch/arm/marvell/mvsocreg.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "arch/arm/marvell/mvsocgppvar.h"

namespace {

const char *const orion_pic_names[32] = {
	"Bridge(0)", "Host2CPU DB(1)", "CPU2Host DB(2)", "UART0(3)",
	"UART1(4)", "TWSI(5)", "GPIO7_0(6)", "GPIO15_8(7)",
	"GPIO23_16(8)", "GPIO31_24(9)", "PEX0Err(10)", "PEX0INT(11)",
	"PEX1Err/USBCnt1", "PEX1INT(13)", "DEVErr(14)", "PCIErr(15)",
	"USBBr(16)", "USBCnt0(17)", "GbERx(18)", "GbETx(19)",
	"GbEMisc(20)", "GbESum(21)", "GbEErr(22)", "DMAErr(23)",
	"IDMA0(24)", "IDMA1(25)", "IDMA2(26)", "IDMA3(27)",
	"SecIntr(28)", "SataIntr(29)", "XOR0(30)", "XOR1(31)",
};

const char *const mvsoc_bridge_pic_names[MVSOC_MLMB_MLMBI_NIRQ] = {
	"CPUSelfInt", "CPUTimer0IntReq", "CPUTimer1IntReq",
	"CPUWDTimerIntReq", "AccessErr", "Bit64Err",
};

// ---- main controller ----

// What MIRQIMR holds: only these routines write it, and the controller
// never changes it, so an interrupt reads the cause alone.
uint32_t orion_pic_mask;

void
orion_pic_unblock_irqs(struct pic_softc *, size_t, uint32_t mask)
{
	orion_pic_mask |= mask;
	mvsoc_mlmb_write(MVSOC_MLMB_MIRQIMR, orion_pic_mask);
}

void
orion_pic_block_irqs(struct pic_softc *, size_t, uint32_t mask)
{
	orion_pic_mask &= ~mask;
	mvsoc_mlmb_write(MVSOC_MLMB_MIRQIMR, orion_pic_mask);
}

void
orion_pic_establish_irq(struct pic_softc *, struct intrsource *)
{
}

void
orion_pic_source_name(struct pic_softc *pic, int irq, char *buf, size_t len)
{
	strlcpy(buf, orion_pic_names[irq + pic->pic_irqbase], len);
}

const struct pic_ops orion_picops = {
	orion_pic_unblock_irqs,
	orion_pic_block_irqs,
	nullptr,
	orion_pic_establish_irq,
	orion_pic_source_name,
};

// ---- bridge controller ----

void
mvsoc_bridge_pic_unblock_irqs(struct pic_softc *, size_t, uint32_t mask)
{
	// A cause is latched; clear what was handled before listening again.
	mvsoc_mlmb_write(MVSOC_MLMB_MLMBICR, mvsoc_mlmb_read(MVSOC_MLMB_MLMBICR) & ~mask);
	mvsoc_mlmb_write(MVSOC_MLMB_MLMBIMR, mvsoc_mlmb_read(MVSOC_MLMB_MLMBIMR) | mask);
}

void
mvsoc_bridge_pic_block_irqs(struct pic_softc *, size_t, uint32_t mask)
{
	mvsoc_mlmb_write(MVSOC_MLMB_MLMBIMR, mvsoc_mlmb_read(MVSOC_MLMB_MLMBIMR) & ~mask);
}

int
mvsoc_bridge_pic_find_pending_irqs(struct pic_softc *pic)
{
	uint32_t pending = mvsoc_mlmb_read(MVSOC_MLMB_MLMBICR) & mvsoc_mlmb_read(MVSOC_MLMB_MLMBIMR);
	if (pending == 0)
		return 0;
	return (int)pic_mark_pending_sources(pic, 0, pending);
}

void
mvsoc_bridge_pic_establish_irq(struct pic_softc *, struct intrsource *)
{
}

void
mvsoc_bridge_pic_source_name(struct pic_softc *, int irq, char *buf, size_t len)
{
	strlcpy(buf, mvsoc_bridge_pic_names[irq], len);
}

const struct pic_ops mvsoc_bridge_picops = {
	mvsoc_bridge_pic_unblock_irqs,
	mvsoc_bridge_pic_block_irqs,
	mvsoc_bridge_pic_find_pending_irqs,
	mvsoc_bridge_pic_establish_irq,
	mvsoc_bridge_pic_source_name,
};

// ---- clocks ----

const struct {
	uint32_t strap;
	int	 pclk;
	int	 sysclk;
} sysclktbl[] = {
	{0, 333000000, 166666667},
	{1, 400000000, 200000000},
	{2, 400000000, 133333334},
	{3, 500000000, 166666667},
	{4, 533000000, 133333334},
	{5, 600000000, 200000000},
	{6, 667000000, 166666667},
	{7, 800000000, 200000000},
	{12, 480000000, 160000000},
	{13, 550000000, 183333334},
	{14, 525000000, 175000000},
	{17, 466000000, 233000000},
	{18, 500000000, 250000000},
	{19, 533000000, 266000000},
	{20, 600000000, 300000000},
	{21, 450000000, 150000000},
	{22, 533000000, 178000000},
	{23, 575000000, 192000000},
	{24, 700000000, 175000000},
	{25, 733000000, 183333334},
	{26, 750000000, 187000000},
	{27, 775000000, 194000000},
	{28, 500000000, 125000000},
	{29, 500000000, 100000000},
	{30, 600000000, 150000000},
};
static_assert(sizeof(sysclktbl) / sizeof(sysclktbl[0]) == 25);

const int tclktbl[4] = {133333333, 150000000, 166666667, 100000000};

} // namespace

struct pic_softc orion_pic = {
	.pic_ops = &orion_picops,
	.pic_sources = nullptr,
	.pic_pending_irqs = {},
	.pic_blocked_irqs = {},
	.pic_pending_ipls = 0,
	.pic_maxsources = 32,
	.pic_id = 0,
	.pic_irqbase = 0,
	.pic_name = "orion_pic",
};

struct pic_softc mvsoc_bridge_pic = {
	.pic_ops = &mvsoc_bridge_picops,
	.pic_sources = nullptr,
	.pic_pending_irqs = {},
	.pic_blocked_irqs = {},
	.pic_pending_ipls = 0,
	.pic_maxsources = MVSOC_MLMB_MLMBI_NIRQ,
	.pic_id = 0,
	.pic_irqbase = 0,
	.pic_name = "mvsoc_bridge",
};

int gpp_npins, gpp_irqbase;

void
orion_intr_bootstrap(void)
{
	// The GPIO unit's 32 pins, cascaded from global IRQ 64.
	gpp_npins = 32;
	gpp_irqbase = 64;
	orion_pic_mask = 0;
	mvsoc_mlmb_write(MVSOC_MLMB_MIRQIMR, 0);
	mvsoc_mlmb_write(MVSOC_MLMB_MLMBIMR, 0);
	mvsoc_intr_init = orion_intr_init;
}

void
orion_intr_init(void)
{
	pic_add(&orion_pic, 0);
	pic_add(&mvsoc_bridge_pic, 32);
	void *ih = intr_establish(0, IPL_HIGH, IST_LEVEL_HIGH, pic_handle_intr,
	    &mvsoc_bridge_pic);
	KASSERT(ih != nullptr);
	find_pending_irqs = orion_find_pending_irqs;
}

int
orion_find_pending_irqs(void)
{
	uint32_t pending = mvsoc_mlmb_read(MVSOC_MLMB_MICR) & orion_pic_mask;
	if (pending == 0)
		return 0;
	return (int)pic_mark_pending_sources(&orion_pic, 0, pending);
}

void *
mvsoc_bridge_intr_establish(int irq, int ipl, int (*func)(void *), void *arg)
{
	return intr_establish(irq + mvsoc_bridge_pic.pic_irqbase, ipl, 0, func, arg);
}

// Called by the IRQ exception entry with IRQs disabled.
void
mvsoc_irq_handler(struct trapframe *frame)
{
	struct cpu_info *const ci = curcpu();
	const int oldipl = ci->ci_cpl;
	const uint32_t oldiplmask = 1u << oldipl;

	ci->ci_data.cpu_nintr++;
	uint32_t ipls = (uint32_t)(*find_pending_irqs)();
	// Leave them pending unless something arrived above the current level.
	// The handlers run with IRQs enabled, as the interrupted code had
	// them, so that a higher level nests inside a lower one.
	if ((ipls & ~oldiplmask) > oldiplmask)
		pic_do_pending_ints(hw_cpsr_read() & ~HW_PSR_I, oldipl, frame);
}

void
orion_getclks(bus_addr_t iobase)
{
	uint16_t model = mvsoc_model();
	uint32_t sar = bus_space_read_4(&mvsoc_bs_tag, iobase, MVSOC_SAR);
	uint32_t cpustrap, tclkstrap;

	if (model == MARVELL_ORION_1_88F1181 || model == MARVELL_ORION_2_88F1281) {
		cpustrap = (sar >> 6) & 0xf;
		tclkstrap = (sar >> 10) & 0x3;
	} else {
		cpustrap = (sar >> 4) & 0xf;
		tclkstrap = (sar >> 8) & 0x3;
	}
	if (model == MARVELL_ORION_2_88F5281 && (sar & (1u << 23)))
		cpustrap += 16;

	for (const auto &row : sysclktbl) {
		if (row.strap == cpustrap) {
			mvPclk = row.pclk;
			mvSysclk = row.sysclk;
			break;
		}
	}
	mvTclk = tclktbl[tclkstrap];
}
