// The Marvell SoC bus: which SoC this is, what it carries, and where its
// address-decode windows route the physical address space.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/bus.h"

#include "arch/arm/marvell/mvsocreg.h"
#include "arch/arm/marvell/mvsocvar.h"

// Identifies the running Marvell SoC from its PCI Express ID registers, reports how its address
// windows are programmed, and hands each peripheral in the model's table to a callback.
// mvsoc_bootstrap has to run first, because the register reads go through the bases it stores, and
// the identification and window functions assert on it. Attachment then goes from model and
// revision to a name row, the banner lines, interrupt set-up and last the peripheral table. The
// window lookup stands apart from that path and reads the hardware anew on each call, so its
// answers follow the current register contents.
vaddr_t regbase = ~0UL;
// Addresses of three units inside the register block: DRAM controller, window and clock-gating
// registers, and PCI Express. They stay zero until mvsoc_bootstrap derives them from the block's
// base.
vaddr_t dsc_base, mlmb_base, pex_base;
// nwindow bounds the scan in mvsoc_target and is also its answer for a known tag that no window
// serves. Windows numbered below nremap have remap registers, which the bus-space map code
// consults.
int nwindow, nremap;
// Rates in Hz. They have to be set before mvsoc_attach_common runs, or the clock line prints
// zeros.
int mvTclk, mvPclk, mvSysclk;
// Optional hook; when it is null, mvsoc_attach_common skips the interrupt set-up.
void (*mvsoc_intr_init)(void);

// Keyed by the exact pair of model and revision. A pair without a row makes mvsoc_attach_common
// panic, so support for a new stepping starts here. The revision can also change the model string:
// 88F5181 with revision 8 is named MV88F5181L, Rev. A0.
const struct mvsoc_name mvsoc_nametbl[] = {
	{MARVELL_ORION_1_88F1181, 0, "MV88F1181", nullptr, "Orion1"},
	{MARVELL_ORION_1_88F5082, 2, "MV88F5082", "A2", "Orion1"},
	{MARVELL_ORION_1_88F5180N, 3, "MV88F5180N", "B1", "Orion1"},
	{MARVELL_ORION_1_88F5181, 0, "MV88F5181", "A0", "Orion1"},
	{MARVELL_ORION_1_88F5181, 1, "MV88F5181", "A1", "Orion1"},
	{MARVELL_ORION_1_88F5181, 2, "MV88F5181", "B0", "Orion1"},
	{MARVELL_ORION_1_88F5181, 3, "MV88F5181", "B1", "Orion1"},
	{MARVELL_ORION_1_88F5181, 8, "MV88F5181L", "A0", "Orion1"},
	{MARVELL_ORION_1_88F5181, 9, "MV88F5181L", "A1", "Orion1"},
	{MARVELL_ORION_1_88F5182, 0, "MV88F5182", "A0", "Orion1"},
	{MARVELL_ORION_1_88F5182, 1, "MV88F5182", "A1", "Orion1"},
	{MARVELL_ORION_1_88F5182, 2, "MV88F5182", "A2", "Orion1"},
	{MARVELL_ORION_1_88F6082, 0, "MV88F6082", "A0", "Orion1"},
	{MARVELL_ORION_1_88F6082, 1, "MV88F6082", "A1", "Orion1"},
	{MARVELL_ORION_1_88F6183, 0, "MV88F6183", "A0", "Orion1"},
	{MARVELL_ORION_1_88F6183, 1, "MV88F6183", "Z0", "Orion1"},
	{MARVELL_ORION_1_88W8660, 0, "MV88W8660", "A0", "Orion1"},
	{MARVELL_ORION_1_88W8660, 1, "MV88W8660", "A1", "Orion1"},
	{MARVELL_ORION_2_88F1281, 0, "MV88F1281", "A0", "Orion2"},
	{MARVELL_ORION_2_88F5281, 0, "MV88F5281", "A0", "Orion2"},
	{MARVELL_ORION_2_88F5281, 1, "MV88F5281", "B0", "Orion2"},
	{MARVELL_ORION_2_88F5281, 2, "MV88F5281", "C0", "Orion2"},
	{MARVELL_ORION_2_88F5281, 3, "MV88F5281", "C1", "Orion2"},
	{MARVELL_ORION_2_88F5281, 4, "MV88F5281", "D0", "Orion2"},
	{MARVELL_KIRKWOOD_88F6180, 2, "MV88F6180", "A0", "Kirkwood"},
	{MARVELL_KIRKWOOD_88F6180, 3, "MV88F6180", "A1", "Kirkwood"},
	{MARVELL_KIRKWOOD_88F6192, 0, "MV88F6192", "Z0", "Kirkwood"},
	{MARVELL_KIRKWOOD_88F6192, 2, "MV88F6192", "A0", "Kirkwood"},
	{MARVELL_KIRKWOOD_88F6192, 3, "MV88F6192", "A1", "Kirkwood"},
	{MARVELL_KIRKWOOD_88F6281, 0, "MV88F6281", "Z0", "Kirkwood"},
	{MARVELL_KIRKWOOD_88F6281, 2, "MV88F6281", "A0", "Kirkwood"},
	{MARVELL_KIRKWOOD_88F6281, 3, "MV88F6281", "A1", "Kirkwood"},
};
const size_t mvsoc_nnametbl = sizeof(mvsoc_nametbl) / sizeof(mvsoc_nametbl[0]);
// Pins the number of rows, so adding or dropping one fails to compile until this count is changed
// too.
static_assert(sizeof(mvsoc_nametbl) / sizeof(mvsoc_nametbl[0]) == 32);

// Children of the bus, in attachment order within each model.
const struct mvsoc_periph mvsoc_periphs[] = {
	{MARVELL_ORION_1_88F1181, "mvsoctmr", 0, 0x20300, -1, 0},
	{MARVELL_ORION_1_88F1181, "mvsocgpp", 0, 0x10100, 6, 0},
	{MARVELL_ORION_1_88F1181, "com", 0, 0x12000, 3, 0},
	{MARVELL_ORION_1_88F1181, "com", 1, 0x12100, 4, 0},
	{MARVELL_ORION_1_88F1181, "gttwsi", 0, 0x11000, 5, 0},
	{MARVELL_ORION_1_88F1181, "mvpex", 0, 0x40000, 11, 0},
	{MARVELL_ORION_1_88F1181, "mvpex", 1, 0x30000, 13, 0},
	{MARVELL_ORION_1_88F5082, "mvsoctmr", 0, 0x20300, -1, 0},
	{MARVELL_ORION_1_88F5082, "mvsocgpp", 0, 0x10100, 6, 0},
	{MARVELL_ORION_1_88F5082, "com", 0, 0x12000, 3, 0},
	{MARVELL_ORION_1_88F5082, "com", 1, 0x12100, 4, 0},
	{MARVELL_ORION_1_88F5082, "ehci", 0, 0x50000, 17, 0},
	{MARVELL_ORION_1_88F5082, "ehci", 1, 0xA0000, 12, 0},
	{MARVELL_ORION_1_88F5082, "gttwsi", 0, 0x11000, 5, 0},
	{MARVELL_ORION_1_88F5082, "mvcesa", 0, 0x90000, 28, 0},
	{MARVELL_ORION_1_88F5082, "mvgbec", 0, 0x70000, -1, 0},
	{MARVELL_ORION_1_88F5082, "mvpex", 0, 0x40000, 11, 0},
	{MARVELL_ORION_1_88F5082, "mvsata", 0, 0x80000, 29, 0},
	{MARVELL_ORION_1_88F5180N, "mvsoctmr", 0, 0x20300, -1, 0},
	{MARVELL_ORION_1_88F5180N, "mvsocgpp", 0, 0x10100, 6, 0},
	{MARVELL_ORION_1_88F5180N, "com", 0, 0x12000, 3, 0},
	{MARVELL_ORION_1_88F5180N, "com", 1, 0x12100, 4, 0},
	{MARVELL_ORION_1_88F5180N, "ehci", 0, 0x50000, 17, 0},
	{MARVELL_ORION_1_88F5180N, "gtpci", 0, 0x30000, 11, 0},
	{MARVELL_ORION_1_88F5180N, "gttwsi", 0, 0x11000, 5, 0},
	{MARVELL_ORION_1_88F5180N, "mvgbec", 0, 0x70000, -1, 0},
	{MARVELL_ORION_1_88F5180N, "mvpex", 0, 0x40000, 11, 0},
	{MARVELL_ORION_1_88F5181, "mvsoctmr", 0, 0x20300, -1, 0},
	{MARVELL_ORION_1_88F5181, "mvsocgpp", 0, 0x10100, 6, 0},
	{MARVELL_ORION_1_88F5181, "com", 0, 0x12000, 3, 0},
	{MARVELL_ORION_1_88F5181, "com", 1, 0x12100, 4, 0},
	{MARVELL_ORION_1_88F5181, "ehci", 0, 0x50000, 17, 0},
	{MARVELL_ORION_1_88F5181, "gtpci", 0, 0x30000, 11, 0},
	{MARVELL_ORION_1_88F5181, "gttwsi", 0, 0x11000, 5, 0},
	{MARVELL_ORION_1_88F5181, "mvcesa", 0, 0x90000, 28, 0},
	{MARVELL_ORION_1_88F5181, "mvgbec", 0, 0x70000, -1, 0},
	{MARVELL_ORION_1_88F5181, "mvpex", 0, 0x40000, 11, 0},
	{MARVELL_ORION_1_88F5182, "mvsoctmr", 0, 0x20300, -1, 0},
	{MARVELL_ORION_1_88F5182, "mvsocgpp", 0, 0x10100, 6, 0},
	{MARVELL_ORION_1_88F5182, "com", 0, 0x12000, 3, 0},
	{MARVELL_ORION_1_88F5182, "com", 1, 0x12100, 4, 0},
	{MARVELL_ORION_1_88F5182, "ehci", 0, 0x50000, 17, 0},
	{MARVELL_ORION_1_88F5182, "ehci", 1, 0xA0000, 12, 0},
	{MARVELL_ORION_1_88F5182, "gtidmac", 0, 0x60000, 24, 0},
	{MARVELL_ORION_1_88F5182, "gtpci", 0, 0x30000, 11, 0},
	{MARVELL_ORION_1_88F5182, "gttwsi", 0, 0x11000, 5, 0},
	{MARVELL_ORION_1_88F5182, "mvgbec", 0, 0x70000, -1, 0},
	{MARVELL_ORION_1_88F5182, "mvsata", 0, 0x80000, 29, 0},
	{MARVELL_ORION_1_88F5182, "mvpex", 0, 0x40000, 11, 0},
	{MARVELL_ORION_1_88F6082, "mvsoctmr", 0, 0x20300, -1, 0},
	{MARVELL_ORION_1_88F6082, "mvsocgpp", 0, 0x10100, 6, 0},
	{MARVELL_ORION_1_88F6082, "com", 0, 0x12000, 3, 0},
	{MARVELL_ORION_1_88F6082, "com", 1, 0x12100, 4, 0},
	{MARVELL_ORION_1_88F6082, "ehci", 0, 0x50000, 17, 0},
	{MARVELL_ORION_1_88F6082, "gttwsi", 0, 0x11000, 5, 0},
	{MARVELL_ORION_1_88F6082, "mvcesa", 0, 0x90000, 28, 0},
	{MARVELL_ORION_1_88F6082, "mvgbec", 0, 0x70000, -1, 0},
	{MARVELL_ORION_1_88F6082, "mvsata", 0, 0x80000, 29, 0},
	{MARVELL_ORION_1_88F6082, "mvpex", 0, 0x40000, 11, 0},
	{MARVELL_ORION_1_88F6183, "mvsoctmr", 0, 0x20300, -1, 0},
	{MARVELL_ORION_1_88F6183, "mvsocgpp", 0, 0x10100, 6, 0},
	{MARVELL_ORION_1_88F6183, "gttwsi", 0, 0x11000, 5, 0},
	{MARVELL_ORION_1_88F6183, "mvpex", 0, 0x40000, 11, 0},
	{MARVELL_ORION_1_88W8660, "mvsoctmr", 0, 0x20300, -1, 0},
	{MARVELL_ORION_1_88W8660, "mvsocgpp", 0, 0x10100, 6, 0},
	{MARVELL_ORION_1_88W8660, "com", 0, 0x12000, 3, 0},
	{MARVELL_ORION_1_88W8660, "com", 1, 0x12100, 4, 0},
	{MARVELL_ORION_1_88W8660, "ehci", 0, 0x50000, 17, 0},
	{MARVELL_ORION_1_88W8660, "gtpci", 0, 0x30000, 11, 0},
	{MARVELL_ORION_1_88W8660, "gttwsi", 0, 0x11000, 5, 0},
	{MARVELL_ORION_1_88W8660, "mvgbec", 0, 0x70000, -1, 0},
	{MARVELL_ORION_1_88W8660, "mvpex", 0, 0x40000, 11, 0},
	{MARVELL_ORION_2_88F1281, "mvsoctmr", 0, 0x20300, -1, 0},
	{MARVELL_ORION_2_88F1281, "mvsocgpp", 0, 0x10100, 6, 0},
	{MARVELL_ORION_2_88F1281, "com", 0, 0x12000, 3, 0},
	{MARVELL_ORION_2_88F1281, "com", 1, 0x12100, 4, 0},
	{MARVELL_ORION_2_88F1281, "gttwsi", 0, 0x11000, 5, 0},
	{MARVELL_ORION_2_88F1281, "mvpex", 0, 0x40000, 11, 0},
	{MARVELL_ORION_2_88F1281, "mvpex", 1, 0x30000, 13, 0},
	{MARVELL_ORION_2_88F5281, "mvsoctmr", 0, 0x20300, -1, 0},
	{MARVELL_ORION_2_88F5281, "mvsocgpp", 0, 0x10100, 6, 0},
	{MARVELL_ORION_2_88F5281, "com", 0, 0x12000, 3, 0},
	{MARVELL_ORION_2_88F5281, "com", 1, 0x12100, 4, 0},
	{MARVELL_ORION_2_88F5281, "ehci", 0, 0x50000, 17, 0},
	{MARVELL_ORION_2_88F5281, "gtpci", 0, 0x30000, 11, 0},
	{MARVELL_ORION_2_88F5281, "gttwsi", 0, 0x11000, 5, 0},
	{MARVELL_ORION_2_88F5281, "mvgbec", 0, 0x70000, -1, 0},
	{MARVELL_ORION_2_88F5281, "mvpex", 0, 0x40000, 11, 0},
	// The Kirkwood's: its main sources above 31 are the second bank's;
	// units the loader may power down carry their clock-gating bit.
	{MARVELL_KIRKWOOD_88F6180, "mvsoctmr", 0, 0x20300, -1, 0},
	{MARVELL_KIRKWOOD_88F6180, "mvsocgpp", 0, 0x10100, 35, 0},
	{MARVELL_KIRKWOOD_88F6180, "com", 0, 0x12000, 33, 0},
	{MARVELL_KIRKWOOD_88F6180, "com", 1, 0x12100, 34, 0},
	{MARVELL_KIRKWOOD_88F6180, "ehci", 0, 0x50000, 19, 0},
	{MARVELL_KIRKWOOD_88F6180, "gttwsi", 0, 0x11000, 29, 0},
	{MARVELL_KIRKWOOD_88F6180, "mvgbec", 0, 0x70000, -1, 0},
	{MARVELL_KIRKWOOD_88F6180, "mvpex", 0, 0x40000, 9, 0},
	{MARVELL_KIRKWOOD_88F6180, "mvsdio", 0, 0x90000, 28, 0},
	{MARVELL_KIRKWOOD_88F6180, "mvsocrtc", 0, 0x10300, 53, 0},
	{MARVELL_KIRKWOOD_88F6192, "mvsoctmr", 0, 0x20300, -1, 0},
	{MARVELL_KIRKWOOD_88F6192, "mvsocgpp", 0, 0x10100, 35, 0},
	{MARVELL_KIRKWOOD_88F6192, "com", 0, 0x12000, 33, 0},
	{MARVELL_KIRKWOOD_88F6192, "com", 1, 0x12100, 34, 0},
	{MARVELL_KIRKWOOD_88F6192, "ehci", 0, 0x50000, 19, 0},
	{MARVELL_KIRKWOOD_88F6192, "gttwsi", 0, 0x11000, 29, 0},
	{MARVELL_KIRKWOOD_88F6192, "mvgbec", 0, 0x70000, -1, 0},
	{MARVELL_KIRKWOOD_88F6192, "mvgbec", 1, 0x74000, -1, 0x00080000},
	{MARVELL_KIRKWOOD_88F6192, "mvpex", 0, 0x40000, 9, 0},
	{MARVELL_KIRKWOOD_88F6192, "mvsata", 0, 0x80000, 21, 0x00004000},
	{MARVELL_KIRKWOOD_88F6192, "mvsdio", 0, 0x90000, 28, 0},
	{MARVELL_KIRKWOOD_88F6192, "mvsocrtc", 0, 0x10300, 53, 0},
	{MARVELL_KIRKWOOD_88F6281, "mvsoctmr", 0, 0x20300, -1, 0},
	{MARVELL_KIRKWOOD_88F6281, "mvsocgpp", 0, 0x10100, 35, 0},
	{MARVELL_KIRKWOOD_88F6281, "com", 0, 0x12000, 33, 0},
	{MARVELL_KIRKWOOD_88F6281, "com", 1, 0x12100, 34, 0},
	{MARVELL_KIRKWOOD_88F6281, "ehci", 0, 0x50000, 19, 0},
	{MARVELL_KIRKWOOD_88F6281, "gttwsi", 0, 0x11000, 29, 0},
	{MARVELL_KIRKWOOD_88F6281, "mvgbec", 0, 0x70000, -1, 0},
	{MARVELL_KIRKWOOD_88F6281, "mvgbec", 1, 0x74000, -1, 0x00080000},
	{MARVELL_KIRKWOOD_88F6281, "mvpex", 0, 0x40000, 9, 0},
	{MARVELL_KIRKWOOD_88F6281, "mvsata", 0, 0x80000, 21, 0x00004000},
	{MARVELL_KIRKWOOD_88F6281, "mvsdio", 0, 0x90000, 28, 0},
	{MARVELL_KIRKWOOD_88F6281, "mvsocrtc", 0, 0x10300, 53, 0},
};
const size_t mvsoc_nperiphs = sizeof(mvsoc_periphs) / sizeof(mvsoc_periphs[0]);
// Pins the table's length in the same way as the name table's, which catches a row lost or doubled
// in an edit.
static_assert(sizeof(mvsoc_periphs) / sizeof(mvsoc_periphs[0]) == 122);

// Window tags: what each one routes to. Target 0 is the DRAM controller.
static const struct {
	// The search key of mvsoc_target, which stops at the first row that has it.
	int	 tag;
	// For the rows with target 0 this also selects the DRAM chip select whose registers are read.
	uint32_t attr;
	// Second PCI Express port and PCI rows share target 3 and the same attributes, so a lookup by
	// either tag finds the same window. No model in the peripheral table lists both units.
	uint32_t target;
} mvsoc_tags[] = {
	{MARVELL_TAG_SDRAM_CS0, 0x0e, 0},
	{MARVELL_TAG_SDRAM_CS1, 0x0d, 0},
	{MARVELL_TAG_SDRAM_CS2, 0x0b, 0},
	{MARVELL_TAG_SDRAM_CS3, 0x07, 0},
	{ORION_TAG_PEX0_MEM, 0x59, 4},
	{ORION_TAG_PEX0_IO, 0x51, 4},
	{ORION_TAG_PEX1_MEM, 0x59, 3},
	{ORION_TAG_PEX1_IO, 0x51, 3},
	{ORION_TAG_PCI_MEM, 0x59, 3},
	{ORION_TAG_PCI_IO, 0x51, 3},
	{ORION_TAG_DEVICE_CS0, 0x1e, 1},
	{ORION_TAG_DEVICE_CS1, 0x1d, 1},
	{ORION_TAG_DEVICE_CS2, 0x1b, 1},
	{ORION_TAG_DEVICE_BOOTCS, 0x1b, 1},
	{ORION_TAG_FLASH_CS, 0x0f, 1},
	{ORION_TAG_CRYPT, 0x00, 9},
};

// The base is a plain address used as a bus-space handle, which works because the register block
// is mapped at its physical address.
static inline uint32_t
mvsoc_read(vaddr_t base, bus_size_t off)
{
	return bus_space_read_4(&mvsoc_bs_tag, base, off);
}

// Only stores addresses and touches no hardware. It must precede the model, revision and window
// lookups.
void
mvsoc_bootstrap(bus_addr_t iobase)
{
	regbase = iobase;
	dsc_base = iobase + MVSOC_DSC_BASE;
	mlmb_base = iobase + MVSOC_MLMB_BASE;
	pex_base = iobase + MVSOC_PEX_BASE;
}

// The upper half of the vendor and device register is the device ID, so a register value of
// 0x12345678 gives model 0x1234. The 5082 answers with the 5182's ID and is told apart by its
// strap bits, so callers should use this result and not the raw register.
uint16_t
mvsoc_model(void)
{
	// All ones marks a base that has not been set yet.
	KASSERT(regbase != ~0UL);
	uint16_t model = mvsoc_read(pex_base, PEX_DEVVENDOR) >> 16;
	// A 5182 strapped with both low bits clear is sold as the 5082.
	if (model == MARVELL_ORION_1_88F5182 &&
	    (mvsoc_read(regbase, MVSOC_SAR) & 0x3) == 0)
		model = MARVELL_ORION_1_88F5082;
	return model;
}

// The low byte of the class and revision register is the revision; the class code above it is
// masked off.
uint8_t
mvsoc_rev(void)
{
	KASSERT(regbase != ~0UL);
	return mvsoc_read(pex_base, PEX_CLASSREV) & 0xff;
}

// Looks up where a tag's window lies. It returns -1 for an unknown tag, 0 for the internal
// registers and for DRAM, and otherwise the window's index, or nwindow when none matches. Window 0
// therefore gives 0 as well, and only the tag tells these cases apart. Each output pointer may be
// null if the caller does not need that value.
int
mvsoc_target(int tag, uint32_t *target, uint32_t *attr, uint32_t *base, uint32_t *size)
{
	KASSERT(regbase != ~0UL);
	// The register block's tag has no row in mvsoc_tags. Its base comes from a register of its
	// own, and its size is reported as 0, so 0 does not mean unmapped here.
	if (tag == MARVELL_TAG_INTERNALREG) {
		if (target != nullptr)
			*target = 0;
		if (attr != nullptr)
			*attr = 0;
		if (base != nullptr)
			*base = mvsoc_read(mlmb_base, MVSOC_MLMB_IRBAR) &
			    MVSOC_MLMB_IRBAR_BASE_MASK;
		if (size != nullptr)
			*size = 0;
		return 0;
	}

	size_t i;
	for (i = 0; i < sizeof(mvsoc_tags) / sizeof(mvsoc_tags[0]); i++)
		if (mvsoc_tags[i].tag == tag)
			break;
	// An unknown tag leaves the caller's outputs untouched.
	if (i == sizeof(mvsoc_tags) / sizeof(mvsoc_tags[0]))
		return -1;
	uint32_t t = mvsoc_tags[i].target, a = mvsoc_tags[i].attr;
	if (target != nullptr)
		*target = t;
	if (attr != nullptr)
		*attr = a;

	// DRAM is decoded by chip-select registers in the DRAM controller, so these tags are answered
	// from there and the window scan below is skipped.
	if (t == 0) {
		int cs;
		// The chip select is the position of the clear bit among the low four: 0x0d is 1101 in
		// binary, with bit 1 clear, hence 1. The default case serves 0x0e, which has bit 0 clear.
		switch (a) {
		case 0x0d: cs = 1; break;
		case 0x0b: cs = 2; break;
		case 0x07: cs = 3; break;
		default: cs = 0; break;
		}
		uint32_t sr = mvsoc_read(dsc_base, MVSOC_DSC_CSSR(cs));
		uint32_t b = 0, s = 0;
		// A disabled chip select reports base 0 and size 0, yet the call still succeeds.
		if (sr & MVSOC_DSC_CSSR_WINEN) {
			b = mvsoc_read(dsc_base, MVSOC_DSC_CSBAR(cs)) &
			    MVSOC_DSC_CSBAR_BASEMASK;
			// The size field holds the size less one unit of 16 MB, so the unit is added back: a
			// field of 0x0f000000 gives 0x10000000, which is 256 MB.
			s = (sr & MVSOC_DSC_CSSR_SIZEMASK) + 0x1000000;
		}
		if (base != nullptr)
			*base = b;
		if (size != nullptr)
			*size = s;
		return 0;
	}

	// Cleared first, so that both a missing window and a disabled one read as empty.
	if (base != nullptr)
		*base = 0;
	if (size != nullptr)
		*size = 0;
	// Target and attribute are compared together, since several tags share a target and differ
	// only in the attribute.
	uint32_t want = MVSOC_MLMB_WCR_TARGATTR(t, a);
	for (int w = 0; w < nwindow; w++) {
		uint32_t ctrl = mvsoc_read(mlmb_base, MVSOC_MLMB_WCR(w));
		if ((ctrl & (MVSOC_MLMB_WCR_TARGET_MASK | MVSOC_MLMB_WCR_ATTR_MASK)) != want)
			continue;
		// The enable bit is not part of the match. A matching but disabled window still yields its
		// index, with base and size left at 0.
		if (ctrl & MVSOC_MLMB_WCR_WINEN) {
			if (base != nullptr)
				*base = mvsoc_read(mlmb_base, MVSOC_MLMB_WBR(w)) &
				    MVSOC_MLMB_WBR_BASE_MASK;
			// Here the unit is 64 KB: a field of 0x07ff0000 plus 0x10000 gives 0x08000000, which
			// is 128 MB.
			if (size != nullptr)
				*size = (ctrl & MVSOC_MLMB_WCR_SIZE_MASK) + 0x10000;
		}
		// The index matters to the bus-space map code, which compares it with nremap before
		// reading the window's remap register.
		return w;
	}
	// One past the last index: the tag is known, but no window is programmed for it.
	return nwindow;
}

// Wraps mvsoc_target for callers that want signed target and attribute values and a 64-bit base.
// The window index is dropped, so success is a plain 0. That also covers a tag without an enabled
// window, which shows only as size 0. The device argument is not used.
int
marvell_winparams_by_tag(struct device *dev, int tag, int *target, int *attr,
    uint64_t *base, uint32_t *size)
{
	// Locals are needed because the caller's pointers have other types than the ones mvsoc_target
	// writes through.
	uint32_t t, a, b, s;
	if (mvsoc_target(tag, &t, &a, &b, &s) == -1)
		return -1;
	if (target != nullptr)
		*target = (int)t;
	if (attr != nullptr)
		*attr = (int)a;
	if (base != nullptr)
		*base = b;
	if (size != nullptr)
		*size = s;
	return 0;
}

// Accepts a unit when the names agree and the offset is not the all-ones wildcard. On success it
// also stores the driver's register size in the attach arguments, where the print and attach steps
// find it; a refusal leaves them unchanged.
int
mvsoc_match_unit(const char *cf_name, struct mvsoc_attach_args *mva, bus_size_t size)
{
	if (strcmp(mva->mva_name, cf_name) != 0 || mva->mva_offset == (bus_size_t)-1)
		return 0;
	mva->mva_size = size;
	return 1;
}

// Returns a pointer into the static table, or null when the exact pair is absent; there is no
// fallback to a nearby revision.
const struct mvsoc_name *
mvsoc_lookup_name(uint16_t model, uint8_t rev)
{
	for (size_t i = 0; i < mvsoc_nnametbl; i++)
		if (mvsoc_nametbl[i].model == model && mvsoc_nametbl[i].rev == rev)
			return &mvsoc_nametbl[i];
	return nullptr;
}

// Returns what snprintf returns: the full length wanted, which can exceed len when the text was
// cut. The row must not be null.
int
mvsoc_idstr(char *buf, size_t len, const struct mvsoc_name *nm)
{
	// A null revision string drops the prefix along with it, so the 88F1181 row prints ": Marvell
	// MV88F1181  Orion1".
	return snprintf(buf, len, ": Marvell %s %s%s  %s\n", nm->modelstr,
	    nm->revstr != nullptr ? "Rev. " : "",
	    nm->revstr != nullptr ? nm->revstr : "", nm->typestr);
}

// Whole and thousandth MHz come from integer division, so digits are cut and not rounded:
// 166666667 Hz gives 166 and 666, printed as 166.666.
int
mvsoc_clkstr(char *buf, size_t len, const char *xname)
{
	return snprintf(buf, len,
	    "%s: CPU Clock %d.%03d MHz  SysClock %d.%03d MHz  TClock %d.%03d MHz\n",
	    xname, mvPclk / 1000000, (mvPclk / 1000) % 1000,
	    mvSysclk / 1000000, (mvSysclk / 1000) % 1000,
	    mvTclk / 1000000, (mvTclk / 1000) % 1000);
}

// Calls found once for each unit of this model that is not clock-gated, passing arg through. The
// attach arguments live on this function's stack, so the callback must copy whatever it wants to
// keep.
void
mvsoc_attach_common(const char *xname, bus_space_tag_t iot, bus_space_handle_t ioh,
    bus_addr_t addr, bus_dma_tag_t dmat,
    void (*found)(void *, struct mvsoc_attach_args *), void *arg)
{
	char line[128];
	uint16_t model = mvsoc_model();
	uint8_t rev = mvsoc_rev();
	const struct mvsoc_name *nm = mvsoc_lookup_name(model, rev);
	// Stops before any child is offered, since both the banner and the choice of peripherals
	// depend on knowing the chip.
	if (nm == nullptr)
		panic("unknown SoC: model 0x%04x, rev 0x%02x", model, rev);

	mvsoc_idstr(line, sizeof(line), nm);
	aprint_normal("%s", line);
	mvsoc_clkstr(line, sizeof(line), xname);
	aprint_normal("%s", line);
	aprint_naive("\n");

	// Runs before the loop, so that interrupt set-up is complete by the time a child's attach code
	// wants to hook its source.
	if (mvsoc_intr_init != nullptr)
		(*mvsoc_intr_init)();

	// Read once, so every unit below is judged by the same snapshot.
	uint32_t gating = mvsoc_read(mlmb_base, MVSOC_MLMB_CLKGATING);
	for (size_t i = 0; i < mvsoc_nperiphs; i++) {
		const struct mvsoc_periph *p = &mvsoc_periphs[i];
		if (p->model != model)
			continue;
		// A zero bit marks a unit without a gating check. Otherwise a clear bit means its clock is
		// off, and the unit is not offered. On an 88F6281 with 0x00080000 clear, mvgbec1 is
		// reported as disabled and skipped.
		if (p->clkpwr_bit != 0 && (gating & p->clkpwr_bit) == 0) {
			aprint_normal("%s: %s%d clock disabled\n", xname, p->name, p->unit);
			continue;
		}
		// A fresh record for each unit keeps a size stored while matching one child from showing
		// up in the next.
		struct mvsoc_attach_args mva = {};
		mva.mva_name = p->name;
		mva.mva_model = model;
		mva.mva_revision = rev;
		mva.mva_iot = iot;
		mva.mva_ioh = ioh;
		mva.mva_unit = p->unit;
		mva.mva_addr = addr;
		mva.mva_offset = p->offset;
		// Zero stands for not yet known; mvsoc_match_unit fills it in when a driver accepts the
		// unit.
		mva.mva_size = 0;
		mva.mva_dmat = dmat;
		// A value of -1 means the table names no interrupt for the unit.
		mva.mva_irq = p->irq;
		(*found)(arg, &mva);
	}
}
