/*
 * Fills a first-level table through physical writes, turns the MMU on, then hands out the mapped
 * RAM by moving g_next towards g_end. Allocation starts the mapping itself if needed.
 */
#include "sys/param.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/kvm.h"

namespace {

constexpr uint32_t kL1Pa = 0x4000;	// 16 KiB aligned, inside the first MiB
constexpr uint32_t kSectionRW = 0x2 | (1u << 10);	// section, AP=01, domain 0

bool g_ready;
vaddr_t g_next;
vaddr_t g_end;

} // namespace

void
ktest_kvm_init(void)
{
	if (g_ready)
		return;
	uint32_t base = hw_ram_base(), size = hw_ram_size();
	for (uint32_t mb = 0; mb < size >> 20; mb++) {
		uint32_t va = 0xC0000000u + (mb << 20);
		uint32_t desc = ((base + (mb << 20)) & 0xfff00000u) | kSectionRW;
		// Each MiB has one 4-byte entry: address 0xC0000000 is index 0xC00, stored at 0x4000 +
		// 0x3000 = 0x7000.
		hw_phys_write(kL1Pa + (va >> 20) * 4, &desc, 4);
	}
	hw_cp15_write(3, 0, 0, 0, 0x1);		// domain 0: client
	hw_cp15_write(2, 0, 0, 0, kL1Pa);
	uint32_t ctrl = hw_cp15_read(1, 0, 0, 0);
	hw_cp15_write(1, 0, 0, 0, ctrl | 1);	// MMU on
	g_next = ktest_kvm_ptov(base) + (1u << 20);
	g_end = ktest_kvm_ptov(base) + size;
	g_ready = true;
}

void
ktest_kvm_forget(void)
{
	g_ready = false;
}

void *
ktest_kvm_alloc(vsize_t size)
{
	ktest_kvm_init();
	size = round_page(size);
	// Comparing with what remains avoids an address sum that could wrap.
	if (size > g_end - g_next)
		return nullptr;
	void *p = (void *)g_next;
	g_next += size;
	memset(p, 0, size);
	return p;
}

void
ktest_kvm_free_range(vaddr_t *start, vsize_t *size)
{
	ktest_kvm_init();
	*start = g_next;
	*size = g_end - g_next;
	// Takes everything left, so later nonzero allocations return null.
	g_next = g_end;
}
