// The HDL-G's start-up code: entered by the loader wherever it placed the
// image, with the MMU on or off, it moves the image to its link address,
// builds the temporary first-level table, turns the MMU on and runs the
// kernel. In the hosted build the code runs natively; what moves is the
// image's copy in the board's RAM, and the address it runs at, which the
// board's code reads from its program counter, comes in the first
// register.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/vmparam.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/brimos/hdlg/hdlgvar.h"

namespace {

// Coprocessor 15 as the start code drives it.
enum : uint32_t {
	CTRL_SYST = 0x100,
};

inline uint32_t
sdram(uint32_t a)
{
	return (a & 0x00FFFFFFu) | HDLG_SDRAM_BASE;
}

// The reserve from the link address up to 1 MiB below the kernel's
// virtual memory, as the kernel's tables map it.
constexpr uint32_t IMAGE_MAX = (uint32_t)(KERNEL_VM_BASE - 0x100000 -
    (KERNEL_BASE + (HDLG_IMAGE_PA - HDLG_SDRAM_BASE)));

} // namespace

extern "C" char __executable_start[], etext[], edata[], end[];

uint32_t
hdlg_image_length(void)
{
	const uint32_t len = (uint32_t)(edata - __executable_start);
	return len < IMAGE_MAX ? len : IMAGE_MAX;
}

// An overlapping move in either direction: downwards from the end when the
// source lies below, upwards otherwise; a chunk is read whole before it is
// written, so each byte is copied before the copy overwrites it.
void
hdlg_move_image(uint32_t src)
{
	const uint32_t dst = HDLG_IMAGE_PA;
	uint32_t len = hdlg_image_length();
	char buf[4096];

	src = sdram(src);
	if (src == dst)
		return;
	if (src < dst) {
		while (len != 0) {
			const uint32_t n = len < sizeof(buf) ? len : (uint32_t)sizeof(buf);
			len -= n;
			hw_phys_read(src + len, buf, n);
			hw_phys_write(dst + len, buf, n);
		}
		return;
	}
	for (uint32_t off = 0; off < len;) {
		const uint32_t n = len - off < sizeof(buf) ? len - off : (uint32_t)sizeof(buf);
		hw_phys_read(src + off, buf, n);
		hw_phys_write(dst + off, buf, n);
		off += n;
	}
}

// Every 1 MiB section identity-mapped, privileged read/write, uncached,
// domain 0; then 0xC0000000-0xC7FFFFFF onto SDRAM.
void
hdlg_mmu_init(void)
{
	for (uint32_t i = 0; i < 4096; i++) {
		const uint32_t desc = (i << 20) | 0x402;
		hw_phys_write(HDLG_STARTUP_L1 + i * 4, &desc, 4);
	}
	for (uint32_t i = 0; i < 128; i++) {
		const uint32_t desc = (HDLG_SDRAM_BASE + (i << 20)) | 0x402;
		hw_phys_write(HDLG_STARTUP_L1 + ((KERNEL_BASE >> 20) + i) * 4, &desc, 4);
	}
	hw_cp15_write(CP15_TTB, 0, 0, 0, HDLG_STARTUP_L1);
	hw_cp15_write(CP15_TLB, 0, 7, 0, 0);		// invalidate I and D TLBs
	hw_cp15_write(CP15_DACR, 0, 0, 0, 1);		// domain 0: client
	// System protection with the MMU: the mini-data clean area is entered
	// with no access bits, readable by the kernel only so, and is read
	// before the CPU's own set-up.
	hw_cp15_write(CP15_CTRL, 0, 0, 0, hw_cp15_read(CP15_CTRL, 0, 0, 0) | CTRL_SYST | CTRL_MMU);
	(void)hw_cp15_read(CP15_TTB, 0, 0, 0);		// the wait for CP15
}

void
hdlg_start(uint32_t pc)
{
	// Run from SDRAM with the MMU off: the next stage's physical address
	// is the current one with its top byte forced.
	hw_cp15_write(CP15_CTRL, 0, 0, 0, hw_cp15_read(CP15_CTRL, 0, 0, 0) & ~CTRL_MMU);
	hdlg_move_image(pc);
	hdlg_mmu_init();
	start();
}

// The image's entry point, where the loader jumps.
extern "C" void
hw_kernel_start(uint32_t r0, uint32_t, uint32_t, uint32_t)
{
	hdlg_start(r0);
}

const paddr_t arm32_image_off = HDLG_IMAGE_PA - HDLG_SDRAM_BASE;
