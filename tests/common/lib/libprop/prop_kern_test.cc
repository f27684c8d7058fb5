// Property lists across the kernel boundary: copy-in limits and errors,
// copy-out into a user mapping.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/malloc.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "tests/runner/ktest.h"
#include "tests/runner/kvm.h"
#include "tests/common/lib/libprop/prop_fixture.h"

namespace {

// One user section, read/write for user mode, and its kernel alias.
constexpr uint32_t USER_VA = 0x00100000;
// setup() installs no mapping here, so a user copy to or from this address gives EFAULT.
constexpr uint32_t UNMAPPED_VA = 0x00500000;
constexpr uint32_t L1_PA = 0x4000;	// the test runner's table
char *user_alias;

void
setup(void)
{
	prop_fixture_boot();
	// Twice the section size, so that an aligned 1 MiB section fits wherever the block starts: raw
	// 0xC0123000 rounds up to 0xC0200000, and that section ends at 0xC0300000, before the block's
	// end at 0xC0323000.
	auto raw = (vaddr_t)ktest_kvm_alloc(2u << 20);
	vaddr_t va = (raw + 0xfffff) & ~(vaddr_t)0xfffff;
	// Kernel addresses map RAM linearly from 0xC0000000, so the offset from there gives the
	// physical address.
	uint32_t pa = hw_ram_base() + (uint32_t)(va - 0xC0000000UL);
	// An ARM first-level section descriptor: the base in the top 12 bits, 0x2 for the section
	// type, and access bits 3 for read and write in both modes.
	uint32_t desc = (pa & 0xfff00000u) | 0x2 | (3u << 10);
	// One 4-byte entry per MiB: USER_VA is in MiB 1, so the entry lies at 0x4004.
	hw_phys_write(L1_PA + (USER_VA >> 20) * 4, &desc, 4);
	hw_cp15_write(8, 0, 7, 0, 0);	// whole TLB
	user_alias = (char *)va;
	prop_fixture_init();
}

// Both direction bits; the tests pass one of them alone to see the ioctl calls refuse it.
constexpr u_long IOC_INOUT = 0xC0000000UL;

vaddr_t map_result;
int unmaps;
vaddr_t unmapped_va;
vsize_t unmapped_size;

// Always succeeds and hands out map_result, so a test chooses whether the copy that follows lands
// in mapped memory or faults.
int
test_map(vsize_t size, vaddr_t *uva)
{
	*uva = map_result;
	return 0;
}

void
test_unmap(vaddr_t uva, vsize_t size)
{
	unmaps++;
	unmapped_va = uva;
	unmapped_size = size;
}

} // namespace

KTEST(prop_kern, copyin_refuses_oversized_text_before_touching_user_memory)
{
	setup();
	prop_dictionary_t d = nullptr;
	// The address is unmapped: a copy would fault.
	struct prop_xml_ref big = {UNMAPPED_VA, 70000};
	KT_EXPECT_EQ(prop_dictionary_copyin(&big, &d), E2BIG);
	// Small enough to pass the length check, so this one does reach the copy and faults.
	struct prop_xml_ref small = {UNMAPPED_VA, 1000};
	KT_EXPECT_EQ(prop_dictionary_copyin(&small, &d), EFAULT);
	KT_EXPECT_EQ(prop_dictionary_copyin_ioctl(&small, 0x40000000UL, &d), EFAULT);
	KT_EXPECT(d == nullptr);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

KTEST(prop_kern, copyin_reads_a_text_and_a_bad_root_gives_eio)
{
	setup();
	prop_dictionary_t src = prop_dictionary_create();
	prop_dictionary_set_cstring(src, "driver", "wd");
	// Pad the text to exactly 1000 bytes.
	prop_dictionary_set_cstring(src, "pad", "");
	char *text = prop_dictionary_externalize(src);
	KT_ASSERT(text != nullptr);
	size_t base = strlen(text);
	free(text, M_TEMP);
	char pad[1000];
	// The filled string element is 8 bytes longer than the empty one.
	memset(pad, 'p', 1000 - 8 - base);
	// One byte per p: with base 300, 692 of them are written, and 300 + 8 + 692 makes 1000.
	pad[1000 - 8 - base] = '\0';
	prop_dictionary_set_cstring(src, "pad", pad);
	text = prop_dictionary_externalize(src);
	KT_ASSERT(text != nullptr);
	size_t len = strlen(text);
	KT_EXPECT_EQ(len, 1000u);
	// The NUL is left behind, so the length in the reference alone marks the end of the text.
	memcpy(user_alias, text, len);
	free(text, M_TEMP);

	struct prop_xml_ref ref = {USER_VA, (uint32_t)len};
	prop_dictionary_t d = nullptr;
	KT_ASSERT_EQ(prop_dictionary_copyin_ioctl(&ref, IOC_INOUT, &d), 0);
	KT_EXPECT(prop_dictionary_equals(src, d));
	prop_array_t a = nullptr;
	// The same valid text, but its root is a dictionary; the output pointer must stay null.
	KT_EXPECT_EQ(prop_array_copyin(&ref, &a), EIO);
	KT_EXPECT(a == nullptr);
	prop_object_release(d);
	prop_object_release(src);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

KTEST(prop_kern, copyout_fills_the_reference_and_unmaps_when_the_copy_fails)
{
	setup();
	prop_copyout_vmops.pcv_map = test_map;
	prop_copyout_vmops.pcv_unmap = test_unmap;
	prop_dictionary_t src = prop_dictionary_create();
	prop_dictionary_set_uint32(src, "unit", 3);

	struct prop_xml_ref ref = {0, 0};
	KT_EXPECT_EQ(prop_dictionary_copyout_ioctl(&ref, 0x80000000UL, src), EFAULT);
	prop_string_t str = prop_string_create_cstring("not a collection");
	// The cast gets a string past the compiler, so the refusal has to come from the object's
	// run-time type.
	KT_EXPECT_EQ(prop_array_copyout(&ref, (prop_array_t)(void *)str), ENOTSUP);
	prop_object_release(str);

	map_result = USER_VA;
	KT_ASSERT_EQ(prop_dictionary_copyout_ioctl(&ref, IOC_INOUT, src), 0);
	KT_EXPECT_EQ(ref.pxr_text, USER_VA);
	// On the way out the length includes the NUL, unlike the length given to copyin above.
	KT_EXPECT_EQ(ref.pxr_length, strlen(user_alias) + 1);
	prop_dictionary_t back = prop_dictionary_internalize(user_alias);
	KT_EXPECT(prop_dictionary_equals(src, back));
	KT_EXPECT_EQ(unmaps, 0);

	// Mapping succeeds but the copy faults, so the mapping must be undone once, with the
	// page-rounded size and not the text length, and the reference left unfilled.
	map_result = UNMAPPED_VA;
	struct prop_xml_ref ref2 = {0, 0};
	KT_EXPECT_EQ(prop_dictionary_copyout(&ref2, src), EFAULT);
	KT_EXPECT_EQ(unmaps, 1);
	KT_EXPECT_EQ(unmapped_va, UNMAPPED_VA);
	KT_EXPECT_EQ(unmapped_size, PAGE_SIZE);
	KT_EXPECT_EQ(ref2.pxr_text, 0u);
	prop_object_release(back);
	prop_object_release(src);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}
