// PaX on a process of the tmpfs environment: which of the per-program
// notes and global switches turn each protection on, what write-or-execute
// leaves of a protection, and the randomised offsets' range and direction.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/exec.h"
#include "sys/mman.h"
#include "sys/pax.h"
#include "uvm/uvm_map.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

KTEST(pax, the_notes_and_switches_that_turn_each_protection_on)
{
	struct proc *p = tmpfs_env_boot(0);
	struct lwp *l = curlwp_get();
	// enabled, global, the program's note: on or not. Opt-in bits count
	// only without the global switch, opt-out bits only with it.
	static const struct {
		int enabled, global;
		uint32_t note;
		bool on;
	} mprotect[] = {
	    {0, 0, ELF_NOTE_PAX_MPROTECT, false}, {0, 1, 0, false},
	    {1, 0, 0, false},                     {1, 0, ELF_NOTE_PAX_MPROTECT, true},
	    {1, 0, ELF_NOTE_PAX_NOMPROTECT, false}, {1, 1, 0, true},
	    {1, 1, ELF_NOTE_PAX_NOMPROTECT, false}, {1, 1, ELF_NOTE_PAX_MPROTECT, true},
	    {1, 0, ELF_NOTE_PAX_ASLR, false},     {1, 1, ELF_NOTE_PAX_NOASLR, true},
	};
	for (const auto &c : mprotect) {
		pax_mprotect_enabled = c.enabled;
		pax_mprotect_global = c.global;
		p->p_pax = (int)c.note;
		vm_prot_t prot = VM_PROT_ALL, max = VM_PROT_ALL;
		pax_mprotect(l, &prot, &max);
		KT_EXPECT_EQ(prot, c.on ? (vm_prot_t)(VM_PROT_READ | VM_PROT_WRITE) : VM_PROT_ALL);
		KT_EXPECT_EQ(max, c.on ? (vm_prot_t)(VM_PROT_READ | VM_PROT_WRITE) : VM_PROT_ALL);
	}
	static const struct {
		int enabled, global;
		uint32_t note;
		bool on;
	} aslr[] = {
	    {0, 0, ELF_NOTE_PAX_ASLR, false}, {0, 1, 0, false},
	    {1, 0, 0, false},                 {1, 0, ELF_NOTE_PAX_ASLR, true},
	    {1, 0, ELF_NOTE_PAX_NOASLR, false}, {1, 1, 0, true},
	    {1, 1, ELF_NOTE_PAX_NOASLR, false}, {1, 1, ELF_NOTE_PAX_ASLR, true},
	    {1, 0, ELF_NOTE_PAX_MPROTECT, false}, {1, 1, ELF_NOTE_PAX_NOMPROTECT, true},
	};
	for (const auto &c : aslr) {
		pax_aslr_enabled = c.enabled;
		pax_aslr_global = c.global;
		p->p_pax = (int)c.note;
		KT_EXPECT_EQ(pax_aslr_active(l), c.on);
	}
}

KTEST(pax, write_or_execute_keeps_one_of_the_two)
{
	struct proc *p = tmpfs_env_boot(0);
	struct lwp *l = curlwp_get();
	pax_mprotect_enabled = 1;
	pax_mprotect_global = 0;
	p->p_pax = ELF_NOTE_PAX_MPROTECT;
	const vm_prot_t R = VM_PROT_READ, W = VM_PROT_WRITE, X = VM_PROT_EXECUTE;
	// Asked for, its greatest: what is left of each.
	static const struct {
		vm_prot_t prot, max, prot_after, max_after;
	} cases[] = {
	    {R | W | X, R | W | X, R | W, R | W},
	    {R | X, R | W | X, R | X, R | X},
	    {X, R | W | X, X, R | X},
	    {R | W, R | W | X, R | W, R | W},
	    {R, R | W | X, R, R | W},
	    {0, R | W | X, 0, R | W},
	};
	for (const auto &c : cases) {
		vm_prot_t prot = c.prot, max = c.max;
		pax_mprotect(l, &prot, &max);
		KT_EXPECT_EQ(prot, c.prot_after);
		KT_EXPECT_EQ(max, c.max_after);
	}
}

KTEST(pax, offsets_are_whole_pages_within_their_bits_and_follow_the_map)
{
	struct proc *p = tmpfs_env_boot(0);
	struct lwp *l = curlwp_get();
	struct vmspace *vm = p->p_vmspace;
	KT_ASSERT(vm != nullptr);
	pax_aslr_enabled = 1;
	pax_aslr_global = 1;
	p->p_pax = 0;
	// Of many draws every one in range, some in the upper half of it.
	const size_t mmap_top = ((size_t)1 << PAX_ASLR_DELTA_MMAP_LEN) * PAGE_SIZE;
	const vsize_t stack_top = ((vsize_t)1 << PAX_ASLR_DELTA_STACK_LEN) * PAGE_SIZE;
	bool upper_mmap = false, upper_stack = false;
	for (int i = 0; i < 256; i++) {
		vm->vm_aslr_delta_mmap = 1;
		pax_aslr_init(l, vm);
		KT_EXPECT_EQ(vm->vm_aslr_delta_mmap % PAGE_SIZE, 0u);
		KT_EXPECT_LT(vm->vm_aslr_delta_mmap, mmap_top);
		upper_mmap |= vm->vm_aslr_delta_mmap >= mmap_top / 2;
		struct exec_package epp;
		memset(&epp, 0, sizeof(epp));
		epp.ep_minsaddr = 0x80000000;
		epp.ep_ssize = 0x1000;
		vsize_t max = 0x2000000;
		pax_aslr_stack(l, &epp, &max);
		const vsize_t d = 0x80000000 - epp.ep_minsaddr;
		KT_EXPECT_EQ(d % PAGE_SIZE, 0u);
		KT_EXPECT_LT(d, stack_top);
		KT_EXPECT_EQ(max, 0x2000000 - d);
		KT_EXPECT_EQ(epp.ep_ssize, 0x1000u);
		upper_stack |= d >= stack_top / 2;
	}
	KT_EXPECT(upper_mmap);
	KT_EXPECT(upper_stack);
	// A stack asked for larger than what is left is cut to it.
	struct exec_package epp;
	memset(&epp, 0, sizeof(epp));
	epp.ep_minsaddr = 0x80000000;
	epp.ep_ssize = 0x2000000;
	vsize_t max = 0x2000000;
	pax_aslr_stack(l, &epp, &max);
	KT_EXPECT_EQ(epp.ep_ssize, max);

	// Placements: moved up, or down for a map that grows down; not for fixed
	// addresses nor anonymous memory asked for at an address.
	vm->vm_aslr_delta_mmap = 5 * PAGE_SIZE;
	static const struct {
		vaddr_t orig;
		int flags;
		bool moved;
	} places[] = {
	    {0, 0, true},         {0, MAP_ANON, true},         {0x5000, 0, true},
	    {0x5000, MAP_ANON, false}, {0, MAP_FIXED, false}, {0x5000, MAP_FIXED, false},
	};
	const int mapflags = vm->vm_map.flags;
	for (int down = 0; down <= 1; down++) {
		vm->vm_map.flags = down ? (mapflags | VM_MAP_DOWNWARD) : (mapflags & ~VM_MAP_DOWNWARD);
		for (const auto &c : places) {
			vaddr_t a = 0x100000;
			pax_aslr(l, &a, c.orig, c.flags);
			KT_EXPECT_EQ(a, !c.moved ? 0x100000u
			                : down ? 0x100000u - 5 * PAGE_SIZE : 0x100000u + 5 * PAGE_SIZE);
		}
	}
	vm->vm_map.flags = mapflags;
	// Off: nothing moves.
	pax_aslr_enabled = 0;
	vaddr_t a = 0x100000;
	pax_aslr(l, &a, 0, 0);
	KT_EXPECT_EQ(a, 0x100000u);
	vm->vm_aslr_delta_mmap = 7;
	pax_aslr_init(l, vm);
	KT_EXPECT_EQ(vm->vm_aslr_delta_mmap, 7u);
	epp.ep_minsaddr = 0x80000000;
	max = 0x2000000;
	pax_aslr_stack(l, &epp, &max);
	KT_EXPECT_EQ(epp.ep_minsaddr, 0x80000000u);
	KT_EXPECT_EQ(max, 0x2000000u);
	vm->vm_aslr_delta_mmap = 0;
}
