// The Kirkwood SoC's main interrupt controller (64 sources in two banks,
// the bridge's controller cascaded on main source 1) and the clocks the
// sample-at-reset word selects.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/bus.h"

#include "arch/arm/include/cpu.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/pic/picvar.h"
#include "arch/arm/marvell/mvsocreg.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "arch/arm/marvell/mvsocgppvar.h"

namespace {

// Bootstrap masks every source and hooks in the init routine, which registers the main controller
// and the bridge's and installs the finder of pending interrupts. The finder combines cause and
// mask registers and marks the enabled sources pending with the pic code, which calls back through
// the ops table to mask, unmask and name them. Apart from that, the clock routine turns the
// sample-at-reset word into the three clock globals.
const char *const sources[64] = {
	"MainHighSum(0)", "Bridge(1)", "Host2CPU DB(2)", "CPU2Host DB(3)",
	"Reserved_4(4)", "Xor0Chan0(5)", "Xor0Chan1(6)", "Xor1Chan0(7)",
	"Xor1Chan1(8)", "PEX0INT(9)", "Reserved(10)", "GbE0Sum(11)",
	"GbE0Rx(12)", "GbE0Tx(13)", "GbE0Misc(14)", "GbE1Sum(15)",
	"GbE1Rx(16)", "GbE1Tx(17)", "GbE1Misc(18)", "USB0Cnt(19)",
	"Reserved(20)", "Sata(21)", "SecurityInt(22)", "SPIInt(23)",
	"AudioINT(24)", "Reserved(25)", "TS0Int(26)", "Reserved(27)",
	"SDIOInt(28)", "TWSI(29)", "AVBInt(30)", "TDMInt(31)",
	"Reserved(32)", "Uart0Int(33)", "Uart1Int(34)", "GPIOLo7_0(35)",
	"GPIOLo8_15(36)", "GPIOLo16_23(37)", "GPIOLo24_31(38)", "GPIOHi7_0(39)",
	"GPIOHi8_15(40)", "GPIOHi16_23(41)", "XOR0Err(42)", "XOR1Err(43)",
	"PEX0Err(44)", "Reserved(45)", "GbE0Err(46)", "GbE1Err(47)",
	"USBErr(48)", "SecurityErr(49)", "AudioErr(50)", "Reserved(51)",
	"Reserved(52)", "RTCInt(53)", "Reserved(54)", "Reserved(55)",
	"Reserved(56)", "Reserved(57)", "Reserved(58)", "Reserved(59)",
	"Reserved(60)", "Reserved(61)", "Reserved(62)", "Reserved(63)",
};
static_assert(sizeof(sources) / sizeof(sources[0]) == 64);

// The mask register of the bank whose first source is irqbase.
bus_size_t
bank_mask(size_t irqbase)
{
	KASSERT(irqbase < 64);
	return irqbase < 32 ? (bus_size_t)MVSOC_MLMB_MIRQIMR : (bus_size_t)KIRKWOOD_MLMB_MIRQIMRH;
}

const struct pic_ops kirkwood_picops = {
	kirkwood_pic_unblock_irqs,
	kirkwood_pic_block_irqs,
	nullptr,
	kirkwood_pic_establish_irq,
	kirkwood_pic_source_name,
};

} // namespace

struct pic_softc kirkwood_pic = {
	.pic_ops = &kirkwood_picops,
	.pic_sources = nullptr,
	.pic_pending_irqs = {},
	.pic_blocked_irqs = {},
	.pic_pending_ipls = 0,
	.pic_maxsources = 64,
	.pic_id = 0,
	.pic_irqbase = 0,
	.pic_name = "kirkwood",
};

void
kirkwood_pic_unblock_irqs(struct pic_softc *, size_t irqbase, uint32_t mask)
{
	bus_size_t r = bank_mask(irqbase);
	// A set mask bit lets its source through; the read keeps the bank's other sources as they
	// were.
	mvsoc_mlmb_write(r, mvsoc_mlmb_read(r) | mask);
}

void
kirkwood_pic_block_irqs(struct pic_softc *, size_t irqbase, uint32_t mask)
{
	bus_size_t r = bank_mask(irqbase);
	mvsoc_mlmb_write(r, mvsoc_mlmb_read(r) & ~mask);
}

void
kirkwood_pic_establish_irq(struct pic_softc *, struct intrsource *)
{
}

void
kirkwood_pic_source_name(struct pic_softc *pic, int irq, char *buf, size_t len)
{
	// The sum must stay below 64, the length of the table.
	strlcpy(buf, sources[pic->pic_irqbase + irq], len);
}

bool
kirkwood_model(uint16_t model)
{
	return model == MARVELL_KIRKWOOD_88F6180 || model == MARVELL_KIRKWOOD_88F6192 ||
	    model == MARVELL_KIRKWOOD_88F6281;
}

void
kirkwood_intr_bootstrap(void)
{
	// The GPIO unit's pins, cascaded above the bridge's sources.
	gpp_npins = 50;
	// Main sources take 0-63 and the bridge's start at 64, so 96 leaves the bridge 32 numbers.
	gpp_irqbase = 96;
	mvsoc_mlmb_write(MVSOC_MLMB_MIRQIMR, 0);
	mvsoc_mlmb_write(KIRKWOOD_MLMB_MIRQIMRH, 0);
	mvsoc_mlmb_write(MVSOC_MLMB_MLMBIMR, 0);
	mvsoc_intr_init = kirkwood_intr_init;
}

void
kirkwood_intr_init(void)
{
	pic_add(&kirkwood_pic, 0);
	pic_add(&mvsoc_bridge_pic, 64);
	// The bridge's interrupt is itself a source of the main controller, so that one is registered
	// first. The bridge's pic goes along as the argument for pic_handle_intr to dispatch.
	void *ih = intr_establish(KIRKWOOD_IRQ_BRIDGE, IPL_HIGH, IST_LEVEL_HIGH, pic_handle_intr,
	    &mvsoc_bridge_pic);
	KASSERT(ih != nullptr);
	find_pending_irqs = kirkwood_find_pending_irqs;
}

int
kirkwood_find_pending_irqs(void)
{
	uint32_t cause = mvsoc_mlmb_read(MVSOC_MLMB_MICR);
	uint32_t low = cause & mvsoc_mlmb_read(MVSOC_MLMB_MIRQIMR);
	uint32_t ipls = 0;
	if (low != 0)
		ipls |= pic_mark_pending_sources(&kirkwood_pic, 0, low);
	// The summary bit is tested in the raw cause, not in low, so the high bank is served even
	// while that bit is masked.
	if (cause & KIRKWOOD_MICR_HIGHSUM) {
		uint32_t high = mvsoc_mlmb_read(KIRKWOOD_MLMB_MICRH) & mvsoc_mlmb_read(KIRKWOOD_MLMB_MIRQIMRH);
		if (high != 0)
			ipls |= pic_mark_pending_sources(&kirkwood_pic, 32, high);
	}
	return (int)ipls;
}

void
kirkwood_getclks(bus_addr_t iobase)
{
	uint16_t model = mvsoc_model();
	uint32_t sar = bus_space_read_4(&mvsoc_bs_tag, iobase, KIRKWOOD_SAR);

	mvTclk = model == MARVELL_KIRKWOOD_88F6281 ? 200000000 : 166666667;
	// This model has its own decoding, bits 2-4 alone, and a fixed system clock, so it returns
	// before the ratio is looked at.
	if (model == MARVELL_KIRKWOOD_88F6180) {
		switch (sar & 0x1c) {
		case 0x14: mvPclk = 600000000; break;
		case 0x18: mvPclk = 800000000; break;
		default: panic("unknown mvPclk\n");
		}
		mvSysclk = 200000000;
		return;
	}
	// The CPU clock is chosen by bits 1, 3, 4 and 22, compared in place: 0x400008 means bits 22
	// and 3 are set, for 800 MHz.
	switch (sar & 0x40001a) {
	case 0x2:
	case 0x12:
	case 0x18: mvPclk = 1200000000; break;
	case 0x8: mvPclk = 600000000; break;
	case 0x400008: mvPclk = 800000000; break;
	case 0x40000a: mvPclk = 1000000000; break;
	default: panic("unknown mvPclk\n");
	}
	switch (sar & 0x1e0) {
	case 0x80: mvSysclk = mvPclk / 3; break;
	case 0xc0: mvSysclk = mvPclk / 4; break;
	// The product is formed in 64 bits because 1200000000 * 2 exceeds a signed 32-bit int; the
	// result there is 480 MHz.
	case 0x60: mvSysclk = (int)((int64_t)mvPclk * 2 / 5); break;
	default: panic("unknown mvSysclk\n");
	}
}
