// The G4250's start-up code: entered by the loader with the MMU off and
// the loader's own table (SDRAM and the FPGA one to one) in the
// table-base register. An image running from flash copies itself to its
// link address first; the kernel's sections join the loader's table, the
// MMU goes on and the kernel runs. In the hosted build the code runs
// natively: what moves is the image's copy, and the address the code runs
// at, which the board's code reads from its program counter, comes in the
// first register.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/vmparam.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/brimos/g42xxeb/g42xxebvar.h"

namespace {

// Coprocessor 15 as the start code drives it.
enum : uint32_t {
	CTRL_SYST = 0x100,
};

// The reserve from the link address up to 1 MiB below the kernel's
// virtual memory, as the kernel's tables map it.
constexpr uint32_t IMAGE_MAX = (uint32_t)(KERNEL_VM_BASE - 0x100000 -
    (KERNEL_BASE + (G42XXEB_IMAGE_PA - G42XXEB_SDRAM_BASE)));

} // namespace

extern "C" char __executable_start[], edata[];

// 64 MiB of SDRAM at the kernel's base: cacheable write-through, privileged
// read/write, domain 0.
const struct mmu_init_entry mmu_init_table2[] = {
	{64, 0x3000, 0xA000040Au},
	{0, 0, 0},
};

// The image word by word from flash to its link address; the copy runs on
// from its second entry.
void
g42xxeb_copy_image(uint32_t pc)
{
	if (pc > G42XXEB_FLASH_TOP)
		return;
	uint32_t len = (uint32_t)(edata - __executable_start);
	if (len > IMAGE_MAX)
		len = IMAGE_MAX;
	len = (len + 3) & ~3u;
	for (uint32_t off = 0; off < len; off += 4) {
		uint32_t w = 0;
		if (hw_reg_read(pc + off, 4, &w) != 0)
			panic("g42xxeb_start: flash read at 0x%x", pc + off);
		hw_phys_write(G42XXEB_IMAGE_PA + off, &w, 4);
	}
}

void
g42xxeb_mmu_init(void)
{
	const uint32_t l1 = hw_cp15_read(CP15_TTB, 0, 0, 0) & ~0x3FFFu;
	for (const struct mmu_init_entry *e = mmu_init_table2; e->count != 0; e++)
		for (uint32_t i = 0; i < e->count; i++) {
			const uint32_t desc = e->desc + (i << 20);
			hw_phys_write(l1 + e->offset + i * 4, &desc, 4);
		}
	hw_cp15_write(CP15_TTB, 0, 0, 0, hw_cp15_read(CP15_TTB, 0, 0, 0));
	hw_cp15_write(CP15_TLB, 0, 7, 0, 0);		// invalidate I and D TLBs
	hw_cp15_write(CP15_DACR, 0, 0, 0, 0x40000001);	// domains 15 and 0: clients
	// System protection with the MMU: the mini-data clean area is entered
	// with no access bits, readable by the kernel only so.
	hw_cp15_write(CP15_CTRL, 0, 0, 0, hw_cp15_read(CP15_CTRL, 0, 0, 0) | CTRL_SYST | CTRL_MMU);
	(void)hw_cp15_read(CP15_TTB, 0, 0, 0);		// the wait for CP15
}

void
g42xxeb_start(uint32_t pc)
{
	g42xxeb_copy_image(pc);
	g42xxeb_mmu_init();
	start();
}

// The image's entry point, where the loader jumps.
extern "C" void
hw_kernel_start(uint32_t r0, uint32_t, uint32_t, uint32_t)
{
	g42xxeb_start(r0);
}

const paddr_t arm32_image_off = G42XXEB_IMAGE_PA - G42XXEB_SDRAM_BASE;
