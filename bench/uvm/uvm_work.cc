// Kernel-world side of the anonymous-memory benchmark: a 1 GiB private
// anonymous mapping touched at random pages, and what its anonymous
// layer (map entries, amaps, anons, page records) costs.

#include "sys/param.h"
#include "sys/systm.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_page.h"
#include "tests/uvm/uvm_env.h"

struct uvm_bench_result {
	long entries;
	long amaps;
	long anons;
	long bytes;
};

void
uvm_bench_setup(void)
{
	uvm_env_boot();
}

// Maps 1 GiB, writes one byte into each of npages distinct random pages,
// and measures the anonymous layer; then frees the address space.
struct uvm_bench_result
uvm_bench_touch(int npages, unsigned long seed)
{
	constexpr vsize_t SIZE = 1UL << 30;
	struct uvm_bench_result r = {};
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	vaddr_t va = 0x10000000;
	if (uvm_map(map, &va, SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(UVM_PROT_RW, UVM_PROT_ALL, UVM_INH_COPY, UVM_ADV_RANDOM,
	    UVM_FLAG_COW)) != 0)
		return r;
	const unsigned total = (unsigned)(SIZE / PAGE_SIZE);
	for (int done = 0; done < npages;) {
		seed ^= seed >> 12;
		seed ^= seed << 25;
		seed ^= seed >> 27;
		vaddr_t page = va + (vaddr_t)((seed * 2685821657736338717ULL) % total) * PAGE_SIZE;
		struct vm_map_entry *e;
		uvm_map_lookup_entry(map, page, &e);
		if (e->aref.ar_amap != nullptr &&
		    amap_lookup(&e->aref, page - e->start) != nullptr)
			continue;	// already touched
		if (uvm_env_write(map, page, 1) != 0)
			break;
		done++;
	}
	for (struct vm_map_entry *e = map->header.next; e != &map->header; e = e->next) {
		r.entries++;
		r.bytes += sizeof(*e);
		struct vm_amap *am = e->aref.ar_amap;
		if (am == nullptr || e->aref.ar_pageoff != 0)
			continue;	// count each amap once, at its first entry
		r.amaps++;
		r.bytes += sizeof(*am) + (long)am->am_maxslot *
		    (long)(2 * sizeof(int) + sizeof(struct vm_anon *));
		if (am->am_ppref != nullptr && am->am_ppref != PPREF_NONE)
			r.bytes += (long)am->am_maxslot * (long)sizeof(int);
		r.anons += am->am_nused;
	}
	r.bytes += r.anons * (long)(sizeof(struct vm_anon) + sizeof(struct vm_page));
	uvmspace_free(vm);
	return r;
}
