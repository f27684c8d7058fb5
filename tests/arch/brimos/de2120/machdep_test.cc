// The ARM port's small services: the vector page and the physical-memory
// check.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/machdep.h"
#include "arch/brimos/de2120/de2120var.h"
#include "tests/runner/ktest.h"
#include "tests/runner/kvm.h"

// The vector page image the exception code would provide; the test fills it.
static uint32_t page0[1024];



KTEST(arm32_machdep, vector_init_installs_only_the_masked_vectors)
{
	ktest_kvm_init();
	set_cpufuncs();
	for (int i = 0; i < 8; i++)
		page0[i] = 0xe59ff018;
	page0[6] = 0xe59ff0aa;
	page0[0x11C / 4 + 6] = 0x1234;
	uint32_t *page = (uint32_t *)ktest_kvm_alloc(PAGE_SIZE);
	for (int i = 0; i < 1024; i++)
		page[i] = 0xAAAAAAAA;
	arm32_vector_image = page0;
	arm32_vector_init((vaddr_t)page, ARM_VEC_IRQ);
	arm32_vector_image = nullptr;
	for (int i = 0; i < 1024; i++) {
		uint32_t want = i == 6 ? 0xe59ff0aa : i == 0x11C / 4 + 6 ? 0x1234 : 0xAAAAAAAA;
		if (page[i] != want)
			KT_EXPECT_EQ(page[i], want);
	}
	KT_EXPECT_EQ(vector_page, (vaddr_t)page);
	KT_EXPECT_EQ(cpu_get_control() & CPU_CONTROL_VECRELOC, 0u);	// low page: no high vectors
}

KTEST(arm32_machdep, physical_memory_check)
{
	physmem = 32768;
	KT_EXPECT_EQ(mm_md_physacc(0, 1), 0);
	KT_EXPECT_EQ(mm_md_physacc((128ul << 20) - 1, 1), 0);
	KT_EXPECT_EQ(mm_md_physacc(128ul << 20, 1), EFAULT);
}
