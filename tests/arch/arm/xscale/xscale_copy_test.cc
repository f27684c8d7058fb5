// The user and kernel copies on the XScale core: exact bytes at every
// small length and alignment, nothing touched for no length, the bytes
// before a fault kept, and user permissions for the user side.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/uaccess.h"
#include "tests/runner/ktest.h"
#include "tests/runner/kvm.h"

namespace {

// User pages 0x10000 and 0x11000 read/write, 0x12000 absent.
constexpr vaddr_t U0 = 0x10000, U1 = 0x11000, UNONE = 0x12000;

uint32_t *l2;
uint8_t *upage[2];

void
user_setup(void)
{
	static struct pcb pcb0;
	ktest_kvm_init();
	curcpu()->ci_curpcb = &pcb0;
	l2 = (uint32_t *)ktest_kvm_alloc(PAGE_SIZE);
	const uint32_t l1d = ((vaddr_t)l2 - KERNEL_BASE + hw_ram_base()) | 0x11;
	hw_phys_write(hw_cp15_read(2, 0, 0, 0) & 0xffffc000u, &l1d, 4);
	for (int i = 0; i < 2; i++) {
		upage[i] = (uint8_t *)ktest_kvm_alloc(PAGE_SIZE);
		l2[((U0 >> 12) + i) & 0xff] = ((vaddr_t)upage[i] - KERNEL_BASE + hw_ram_base()) |
		    0xff0 | 0x2;
	}
	hw_cp15_write(8, 0, 7, 0, 0);
}

uint8_t kbuf[64];

enum copy_kind { K_COPYIN, K_COPYOUT, K_KCOPY };

int
do_copy(enum copy_kind k, uint32_t soff, uint32_t doff, size_t len)
{
	switch (k) {
	case K_COPYIN:
		return copyin((const void *)(U0 + 0x100 + soff), kbuf + 8 + doff, len);
	case K_COPYOUT:
		return copyout(kbuf + 8 + soff, (void *)(U0 + 0x100 + doff), len);
	default:
		return kcopy(upage[1] + 0x100 + soff, kbuf + 8 + doff, len);
	}
}

// The source and destination bytes of a case as the kernel sees them.
const uint8_t *
src_of(enum copy_kind k)
{
	return k == K_COPYOUT ? kbuf + 8 : k == K_COPYIN ? upage[0] + 0x100 : upage[1] + 0x100;
}

uint8_t *
dst_of(enum copy_kind k)
{
	return k == K_COPYOUT ? upage[0] + 0x100 : kbuf + 8;
}

void
fill(enum copy_kind k)
{
	memset(kbuf, 0xee, sizeof kbuf);
	memset(upage[0] + 0xf0, 0xee, 64);
	memset(upage[1] + 0xf0, 0xee, 64);
	uint8_t *s = (uint8_t *)src_of(k);
	for (int i = 0; i < 16; i++)
		s[i] = (uint8_t)(0x31 + i * 5);
}

} // namespace

KTEST(xscale_copy, every_short_length_and_alignment_copies_exactly)
{
	user_setup();
	const enum copy_kind kinds[] = {K_COPYIN, K_COPYOUT, K_KCOPY};
	for (enum copy_kind k : kinds) {
		for (uint32_t soff = 0; soff < 4; soff++) {
			for (uint32_t doff = 0; doff < 4; doff++) {
				for (size_t len = 0; len <= 9; len++) {
					fill(k);
					KT_EXPECT_EQ(do_copy(k, soff, doff, len), 0);
					const uint8_t *s = src_of(k) + soff;
					const uint8_t *d = dst_of(k);
					for (int i = -8; i < 24; i++) {
						const int at = i - (int)doff;
						const uint8_t want = at >= 0 && at < (int)len ? s[at]
						    : 0xee;
						KT_EXPECT_EQ(d[i], want);
					}
				}
			}
		}
	}
	KT_EXPECT(curpcb->pcb_onfault == nullptr);
}

KTEST(xscale_copy, no_length_touches_nothing_and_a_negative_one_fails)
{
	user_setup();
	memset(kbuf, 0xee, sizeof kbuf);
	// Not even an absent page is reached for no bytes.
	KT_EXPECT_EQ(copyin((const void *)UNONE, kbuf, 0), 0);
	KT_EXPECT_EQ(copyout(kbuf, (void *)UNONE, 0), 0);
	KT_EXPECT_EQ(kcopy(nullptr, nullptr, 0), 0);
	// A negative int length is past the address space: refused whole.
	upage[0][0] = 0x42;
	KT_EXPECT_EQ(copyin((const void *)U0, kbuf, (size_t)(int)-1), EFAULT);
	KT_EXPECT_EQ(copyout(kbuf, (void *)U0, (size_t)(int)-4), EFAULT);
	KT_EXPECT_EQ(kbuf[0], 0xee);
	KT_EXPECT_EQ(upage[0][0], 0x42);
}

KTEST(xscale_copy, a_fault_keeps_the_bytes_before_it)
{
	user_setup();
	static uint8_t big[0x300];
	for (int i = 0; i < PAGE_SIZE; i++)
		upage[1][i] = (uint8_t)(i * 3 + 1);
	memset(big, 0xee, sizeof big);
	KT_EXPECT_EQ(copyin((const void *)(U1 + PAGE_SIZE - 0x100), big, sizeof big), EFAULT);
	for (int i = 0; i < 0x100; i++)
		KT_EXPECT_EQ(big[i], (uint8_t)((PAGE_SIZE - 0x100 + i) * 3 + 1));
	KT_EXPECT_EQ(big[0x100], 0xee);
	for (int i = 0; i < (int)sizeof big; i++)
		big[i] = (uint8_t)i;
	KT_EXPECT_EQ(copyout(big, (void *)(U1 + PAGE_SIZE - 0x80), sizeof big), EFAULT);
	for (int i = 0; i < 0x80; i++)
		KT_EXPECT_EQ(upage[1][PAGE_SIZE - 0x80 + i], (uint8_t)i);
	KT_EXPECT(curpcb->pcb_onfault == nullptr);
	// A kernel address as the user side faults as a user access would.
	KT_EXPECT_EQ(copyin(upage[0], big, 4), EFAULT);
	KT_EXPECT_EQ(copyout(big, upage[0], 4), EFAULT);
}
