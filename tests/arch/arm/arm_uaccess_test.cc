// User-memory access through the core model's MMU, with user-mode
// permission checks, and the fault-recovery protocol.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/uaccess.h"
#include "tests/runner/ktest.h"
#include "tests/runner/kvm.h"

// User pages: 0x10000 and 0x11000 read/write, 0x12000 absent, 0x13000
// read-only, 0x14000 absent (until a test's fault handler maps it).
constexpr vaddr_t U_RW0 = 0x10000, U_RW1 = 0x11000, U_NONE = 0x12000, U_RO = 0x13000,
    U_LATE = 0x14000;

enum : uint32_t {
	L2_SMALL = 0x2,
	L2_AP_RW = 0xff0,	// user read/write, every subpage
	L2_AP_RO = 0xaa0,	// user read-only
	L1_COARSE = 0x11,	// coarse table, domain 0
};

static uint32_t *l2;		// the second-level table of user MiB 0
static uint8_t *upage[5];	// kernel views of the user pages

static void
map_user(vaddr_t uva, uint8_t *kva, uint32_t ap)
{
	l2[(uva >> 12) & 0xff] = ((vaddr_t)kva - KERNEL_BASE + hw_ram_base()) | ap | L2_SMALL;
	hw_cp15_write(8, 0, 7, 0, 0);
}

static void
user_setup(void)
{
	static struct pcb pcb0;

	ktest_kvm_init();
	curcpu()->ci_curpcb = &pcb0;
	l2 = (uint32_t *)ktest_kvm_alloc(PAGE_SIZE);
	const uint32_t l2pa = (vaddr_t)l2 - KERNEL_BASE + hw_ram_base();
	const uint32_t l1d = l2pa | L1_COARSE;
	const uint32_t ttb = hw_cp15_read(2, 0, 0, 0) & 0xffffc000u;
	hw_phys_write(ttb, &l1d, 4);
	for (int i = 0; i < 5; i++)
		upage[i] = (uint8_t *)ktest_kvm_alloc(PAGE_SIZE);
	map_user(U_RW0, upage[0], L2_AP_RW);
	map_user(U_RW1, upage[1], L2_AP_RW);
	map_user(U_RO, upage[3], L2_AP_RO);
	for (int i = 0; i < PAGE_SIZE; i++)
		upage[1][i] = (uint8_t)(i * 7 + 1);
}

KTEST(arm_uaccess, copyin_across_unmapped_page_returns_efault)
{
	user_setup();
	static uint8_t buf[0x200];
	memset(buf, 0xee, sizeof(buf));

	KT_EXPECT_EQ(copyin((void *)(U_RW1 + 0xf00), buf, 0x200), EFAULT);
	// The bytes of the mapped page were copied, nothing after them.
	for (int i = 0; i < 0x100; i++)
		KT_EXPECT_EQ(buf[i], (uint8_t)((0xf00 + i) * 7 + 1));
	for (int i = 0x100; i < 0x200; i++)
		KT_EXPECT_EQ(buf[i], 0xee);
	KT_EXPECT(curpcb->pcb_onfault == nullptr);

	// Across two mapped pages, and nothing at all for no bytes.
	upage[0][PAGE_SIZE - 1] = 0x5a;
	KT_EXPECT_EQ(copyin((void *)(U_RW1 - 1), buf, 3), 0);
	KT_EXPECT_EQ(buf[0], 0x5a);
	KT_EXPECT_EQ(buf[1], 1);
	KT_EXPECT_EQ(buf[2], 8);
	KT_EXPECT_EQ(copyin((void *)U_NONE, nullptr, 0), 0);
	// Kernel memory is not readable with user permissions.
	KT_EXPECT_EQ(copyin(upage[1], buf, 4), EFAULT);
}

KTEST(arm_uaccess, copyout_checks_user_write_permission)
{
	user_setup();
	static const char msg[] = "hello";
	KT_EXPECT_EQ(copyout(msg, (void *)(U_RW0 + 10), sizeof(msg)), 0);
	KT_EXPECT_STREQ((const char *)&upage[0][10], "hello");
	KT_EXPECT_EQ(copyout(msg, (void *)U_RO, sizeof(msg)), EFAULT);
	KT_EXPECT_EQ(upage[3][0], 0);
	KT_EXPECT_EQ(copyout(msg, upage[0], sizeof(msg)), EFAULT);
	KT_EXPECT_EQ(copyout(msg, (void *)0xfffffffeUL, sizeof(msg)), EFAULT);
}

KTEST(arm_uaccess, copyinstr_lengths_and_errors)
{
	user_setup();
	struct strcase {
		const char	*user;		// placed to end at the page end, NUL included
		size_t		 max;
		int		 error;
		size_t		 done;
	};
	static const struct strcase cases[] = {
		{"abcd", 5, 0, 5},
		{"abcde", 5, ENAMETOOLONG, 5},
		{"abcde", 6, 0, 6},
		{"", 1, 0, 1},
		{"abc", 0, ENAMETOOLONG, 0},
	};
	for (const struct strcase &c : cases) {
		const size_t n = strlen(c.user) + 1;
		// In user memory: the string straddles the two read/write pages.
		memcpy(&upage[0][PAGE_SIZE - 2], c.user, n < 2 ? n : 2);
		if (n > 2)
			memcpy(&upage[1][0], c.user + 2, n - 2);
		char buf[16];
		size_t done = 99;
		memset(buf, 'x', sizeof(buf));
		KT_EXPECT_EQ(copyinstr((void *)(U_RW1 - 2), buf, c.max, &done), c.error);
		KT_EXPECT_EQ(done, c.done);
		KT_EXPECT_EQ(memcmp(buf, c.user, c.done), 0);
		KT_EXPECT_EQ(buf[c.done], 'x');

		done = 99;
		memset(buf, 'x', sizeof(buf));
		KT_EXPECT_EQ(copystr(c.user, buf, c.max, &done), c.error);
		KT_EXPECT_EQ(done, c.done);
		KT_EXPECT_EQ(buf[c.done], 'x');
	}
	// Running into the absent page before a NUL.
	memset(&upage[1][PAGE_SIZE - 4], 'a', 4);
	char buf[16];
	size_t done = 99;
	KT_EXPECT_EQ(copyinstr((void *)(U_NONE - 4), buf, sizeof(buf), &done), EFAULT);
	KT_EXPECT_EQ(done, 99u);
	KT_EXPECT(curpcb->pcb_onfault == nullptr);
	// And copyoutstr writes up to the NUL only.
	KT_EXPECT_EQ(copyoutstr("ab", (void *)(U_RW0 + 100), 8, &done), 0);
	KT_EXPECT_EQ(done, 3u);
	KT_EXPECT_STREQ((const char *)&upage[0][100], "ab");
}

KTEST(arm_uaccess, ucas_32_swaps_only_on_match)
{
	user_setup();
	volatile uint32_t *uw = (volatile uint32_t *)(U_RW0 + 0x10);
	uint32_t *kw = (uint32_t *)&upage[0][0x10];
	*kw = 5;
	uint32_t old = 0;
	KT_EXPECT_EQ(ucas_32(uw, 5, 9, &old), 0);
	KT_EXPECT_EQ(old, 5u);
	KT_EXPECT_EQ(*kw, 9u);
	KT_EXPECT_EQ(ucas_32(uw, 5, 7, &old), 0);
	KT_EXPECT_EQ(old, 9u);
	KT_EXPECT_EQ(*kw, 9u);
	KT_EXPECT_EQ(ucas_32((volatile uint32_t *)U_NONE, 0, 1, &old), EFAULT);
	*(uint32_t *)upage[3] = 1;
	KT_EXPECT_EQ(ucas_32((volatile uint32_t *)U_RO, 1, 2, &old), EFAULT);
	KT_EXPECT_EQ(*(uint32_t *)upage[3], 1u);
	KT_EXPECT(curpcb->pcb_onfault == nullptr);
}

KTEST(arm_uaccess, fetch_and_store_words)
{
	user_setup();
	upage[0][0x21] = 0x34;
	upage[0][0x22] = 0x12;
	KT_EXPECT_EQ(fusword((void *)(U_RW0 + 0x21)), 0x1234);
	KT_EXPECT_EQ(fuswintr((void *)(U_RW0 + 0x21)), 0x1234);
	KT_EXPECT_EQ(fubyte((void *)(U_RW0 + 0x22)), 0x12);
	KT_EXPECT_EQ(suword((void *)(U_RW0 + 0x40), 0x89abcdefL), 0);
	KT_EXPECT_EQ(*(uint32_t *)&upage[0][0x40], 0x89abcdefu);
	KT_EXPECT_EQ(fuword((void *)(U_RW0 + 0x40)), (long)(int32_t)0x89abcdef);
	KT_EXPECT_EQ(susword((void *)(U_RW1 - 1), 0x4321), 0);
	KT_EXPECT_EQ(upage[0][PAGE_SIZE - 1], 0x21);
	KT_EXPECT_EQ(upage[1][0], 0x43);
	KT_EXPECT_EQ(subyte((void *)U_RO, 1), -1);
	KT_EXPECT_EQ(fuword((void *)U_NONE), -1);
	KT_EXPECT_EQ(fubyte((void *)U_NONE), -1);
	KT_EXPECT_EQ(suswintr((void *)U_NONE, 1), -1);
	block_userspace_access = 1;
	KT_EXPECT_EQ(fuswintr((void *)(U_RW0 + 0x21)), -1);
	KT_EXPECT_EQ(suswintr((void *)(U_RW0 + 0x21), 1), -1);
	block_userspace_access = 0;
}

static int late_faults;

// Stands in for the VM system: the absent page U_LATE is mapped on demand;
// the interrupt-safe accessors never get here.
static int
late_fault(struct onfault *of, uint32_t fsr, uint32_t far)
{
	late_faults++;
	if ((far & ~0xfffu) != U_LATE)
		return EFAULT;
	map_user(U_LATE, upage[4], L2_AP_RW);
	return 0;
}

KTEST(arm_uaccess, resolved_fault_is_retried)
{
	user_setup();
	onfault_user_fault = late_fault;
	KT_EXPECT_EQ(fuswintr((void *)U_LATE), -1);
	KT_EXPECT_EQ(late_faults, 0);

	upage[4][0] = 'z';
	char buf[4] = {};
	KT_EXPECT_EQ(copyin((void *)U_LATE, buf, 2), 0);
	KT_EXPECT_EQ(late_faults, 1);
	KT_EXPECT_EQ(buf[0], 'z');
	KT_EXPECT_EQ(copyout("y", (void *)(U_LATE + 1), 1), 0);
	KT_EXPECT_EQ(upage[4][1], 'y');
	KT_EXPECT_EQ(late_faults, 1);
	uint32_t old;
	KT_EXPECT_EQ(ucas_32((volatile uint32_t *)(U_NONE + 4), 0, 1, &old), EFAULT);
	KT_EXPECT_EQ(late_faults, 2);
}

// Stands in for the abort handler: a kernel fault under a recovery record
// ends the guarded routine with EFAULT.
static int
test_kabort(uint32_t fsr, uint32_t far, uint32_t pc)
{
	struct pcb *pcb = curpcb;
	if (pcb == nullptr || pcb->pcb_onfault == nullptr)
		return 1;
	onfault_resume(pcb->pcb_onfault, EFAULT);
}

KTEST(arm_uaccess, kcopy_returns_efault_on_bad_kernel_address)
{
	user_setup();
	hw_set_kernel_abort(test_kabort);
	static char buf[64];
	const vaddr_t unmapped = KERNEL_BASE + hw_ram_size() + 0x100000;
	KT_EXPECT_EQ(kcopy((void *)unmapped, buf, 16), EFAULT);
	KT_EXPECT(curpcb->pcb_onfault == nullptr);
	KT_EXPECT_EQ(kcopy("abc", buf, 4), 0);
	KT_EXPECT_STREQ(buf, "abc");
	KT_EXPECT_EQ(kcopy((void *)unmapped, nullptr, 0), 0);
}
