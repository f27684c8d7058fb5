// Mapping a raw transfer's user pages into kernel space: the driver sees
// the process's bytes through the kernel address, writes land in the
// process's pages, and unmapping gives back the address and the space.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/buf.h"
#include "sys/proc.h"
#include "kern/kern_physio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"
#include "tests/runner/ktest.h"
#include "tests/uvm/uvm_env.h"
#include "tests/arch/arm/panic_catch.h"

// The image makes it at start-up; these tests make their own.
struct vm_map *phys_map;

namespace {

void
boot_phys_map(void)
{
	uvm_env_boot();
	if (phys_map != nullptr)
		return;
	vaddr_t minaddr = 0, maxaddr;
	phys_map = uvm_km_suballoc(kernel_map, &minaddr, &maxaddr, 16 * PAGE_SIZE, 0, false,
	    nullptr);
}

void
map_plain_buffer(void *arg)
{
	vmapbuf((struct buf *)arg, 16);
}

} // namespace

KTEST(vmapbuf, user_buffer_across_two_pages_read_and_written_through_kernel)
{
	boot_phys_map();
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	vaddr_t uva = 0x100000;
	KT_ASSERT(uvm_map(map, &uva, 2 * PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(VM_PROT_DEFAULT, VM_PROT_ALL, MAP_INHERIT_COPY, UVM_ADV_NORMAL,
	    UVM_FLAG_COW)) == 0);

	// 200 bytes straddling the page boundary.
	const vaddr_t start = uva + PAGE_SIZE - 100;
	const vsize_t len = 200;
	for (vsize_t i = 0; i < len; i++)
		KT_ASSERT(uvm_env_write(map, start + i, (uint8_t)(i * 7 + 1)) == 0);

	struct proc p = {};
	p.p_vmspace = vm;
	struct buf b = {};
	b.b_flags = B_PHYS | B_READ;
	b.b_proc = &p;
	b.b_data = (void *)start;
	KT_ASSERT(vmapbuf(&b, len) == 0);

	KT_EXPECT_EQ(b.b_saveaddr, (void *)start);
	const vaddr_t kva = (vaddr_t)b.b_data;
	KT_EXPECT(kva >= vm_map_min(phys_map) && kva + len <= vm_map_max(phys_map));
	KT_EXPECT_EQ(kva & PAGE_MASK, start & PAGE_MASK);
	KT_EXPECT_EQ(uvm_env_pa(kernel_map, kva),
	    uvm_env_pa(map, start));
	KT_EXPECT_EQ(uvm_env_pa(kernel_map, kva + 150), uvm_env_pa(map, start + 150));

	volatile uint8_t *k = (volatile uint8_t *)b.b_data;
	bool same = true;
	for (vsize_t i = 0; i < len; i++)
		same = same && k[i] == (uint8_t)(i * 7 + 1);
	KT_EXPECT(same);
	// What a device reads in through the kernel address is the process's.
	k[0] = 0xa5;
	k[len - 1] = 0x5a;
	uint8_t v;
	KT_ASSERT(uvm_env_read(map, start, &v) == 0);
	KT_EXPECT_EQ(v, 0xa5);
	KT_ASSERT(uvm_env_read(map, start + len - 1, &v) == 0);
	KT_EXPECT_EQ(v, 0x5a);

	vunmapbuf(&b, len);
	KT_EXPECT_EQ(b.b_data, (void *)start);
	KT_EXPECT_EQ(b.b_saveaddr, (void *)nullptr);
	paddr_t pa;
	KT_EXPECT(!pmap_extract(pmap_kernel(), trunc_page(kva), &pa));
	KT_EXPECT(!pmap_extract(pmap_kernel(), trunc_page(kva) + PAGE_SIZE, &pa));

	// The space went back: the whole submap can be taken again.
	vaddr_t all = uvm_km_alloc(phys_map, 16 * PAGE_SIZE, 0,
	    UVM_KMF_VAONLY | UVM_KMF_NOWAIT);
	KT_EXPECT(all != 0);
	if (all != 0)
		uvm_km_free(phys_map, all, 16 * PAGE_SIZE, UVM_KMF_VAONLY);
	uvmspace_free(vm);

	// Only a raw-I/O buffer may be mapped. Last: a panic leaves the
	// system as a panic does.
	struct buf plain = {};
	plain.b_data = (void *)start;
	const char *msg = panic_catch(map_plain_buffer, &plain);
	KT_ASSERT(msg != nullptr);
	KT_EXPECT_EQ(strcmp(msg, "vmapbuf"), 0);
}
