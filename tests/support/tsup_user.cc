/*
 * Writes ARM first- and second-level descriptors that show kernel pages at user addresses;
 * tsup_user_flush then drops stale translations.
 */
#include "sys/types.h"
#include "sys/hw.h"
#include "tests/support/tsup_user.h"

namespace {

enum : uint32_t {
	L1_COARSE = 0x11,
	L2_SMALL = 0x2,
	L2_AP_RW = 0xff0,	// user read/write, every subpage
};

paddr_t
l1_entry(vaddr_t uva)
{
	// TTBR0's 16 KB aligned table, four bytes per megabyte: 0x00300000 is at offset 12.
	return (hw_cp15_read(2, 0, 0, 0) & 0xffffc000u) + (paddr_t)(uva >> 20) * 4;
}

} // namespace

void
tsup_user_table(vaddr_t uva, paddr_t l2pa, uint32_t dom)
{
	const uint32_t d = (uint32_t)l2pa | L1_COARSE | (dom << 5);
	hw_phys_write(l1_entry(uva), &d, 4);
}

void
tsup_user_page(uint32_t *l2, vaddr_t uva, paddr_t pa)
{
	// Address bits 12 to 19 pick the slot: 0x00305000 takes slot 5.
	l2[(uva >> 12) & 0xff] = (uint32_t)pa | L2_AP_RW | L2_SMALL;
}

void
tsup_user_unmap(vaddr_t uva)
{
	const uint32_t none = 0;
	hw_phys_write(l1_entry(uva), &none, 4);
}

void
tsup_user_flush(void)
{
	hw_cp15_write(8, 0, 7, 0, 0);
}
