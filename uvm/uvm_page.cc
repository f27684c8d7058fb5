// Physical pages: the segment table the board registers, boot-time
// stealing, the page records, the free pool (by free list, colour and
// zeroed state, with a global and a per-CPU view of every free page), the
// page allocator and object membership.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mutex.h"
#include "sys/atomic.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_pdpolicy.h"
#include "uvm/uvm_anon.h"
#include "sys/cpu.h"
#include "uvm/uvm_map_debug.h"

// Without the entropy pool the CPU has no source.

struct uvmexp uvmexp;
struct uvm uvm;
// The first vm_nphysseg entries are in use, sorted by start frame. vm_physseg_find searches them
// by halves, so insertion and removal must both keep the order.
struct vm_physseg vm_physmem[VM_PHYSSEG_MAX];
int vm_nphysseg;
int physmem;
kmutex_t uvm_pageqlock;		// paging queues, wire counts; before uvm_fpageqlock
kmutex_t uvm_fpageqlock;	// spin, IPL_VM: the free pool and its counters
int vm_page_reserve_kernel = 5;
bool vm_page_zero_enable = false;
// End of the kernel address range that pmap_growkernel has prepared so far; uvm_pageboot_alloc
// raises it before mapping beyond it.
vaddr_t uvm_maxkaddr;

static struct uvm_cpu boot_uvm_cpu;
struct uvm_cpu *uvm_curcpu;

// What is left of kernel virtual space during start-up. The range is asked for once, then the
// start moves up with each boot allocation, and uvm_page_init reports the rest to its caller.
static vaddr_t virtual_space_start, virtual_space_end;
static bool virtual_space_known;

// Orders two pages of an object by offset. It compares instead of subtracting, since a difference
// of offsets squeezed into an int could lose its sign.
static int
uvm_page_compare_nodes(void *, const void *a, const void *b)
{
	const struct vm_page *pa = (const struct vm_page *)a;
	const struct vm_page *pb = (const struct vm_page *)b;
	if (pa->offset < pb->offset)
		return -1;
	return pa->offset > pb->offset ? 1 : 0;
}

// Same order as the node comparison, but against a bare offset. The two must agree, or lookups
// would walk down the wrong side of the tree.
static int
uvm_page_compare_key(void *, const void *n, const void *k)
{
	const struct vm_page *pg = (const struct vm_page *)n;
	voff_t off = *(const voff_t *)k;
	if (pg->offset < off)
		return -1;
	return pg->offset > off ? 1 : 0;
}

// A const object at file scope has internal linkage in C++; this declaration makes the table
// visible to uvm_obj_init in the other file.
extern const rb_tree_ops_t uvm_page_tree_ops;
const rb_tree_ops_t uvm_page_tree_ops = {
	uvm_page_compare_nodes, uvm_page_compare_key,
	offsetof(struct vm_page, rb_node), nullptr,
};

void
uvm_setpagesize(void)
{
	if (uvmexp.pagesize == 0)
		uvmexp.pagesize = PAGE_SIZE;
	uvmexp.pagemask = uvmexp.pagesize - 1;
	// A power of two shares no bit with itself minus one: 4096 & 4095 is 0, while 6144 & 6143 is
	// 4096 and panics. The shift loop below relies on this, as it ends only on an exact match;
	// 4096 gives 12.
	if ((uvmexp.pagemask & uvmexp.pagesize) != 0)
		panic("uvm_setpagesize: page size %u (%#x) not a power of two",
		    uvmexp.pagesize, uvmexp.pagesize);
	for (uvmexp.pageshift = 0;; uvmexp.pageshift++)
		if ((1 << uvmexp.pageshift) == uvmexp.pagesize)
			break;
}

// Registers a range of RAM during start-up. All four bounds are frame numbers, not byte addresses,
// and the ends are exclusive. The avail range is the part that may be handed out; frames outside
// it still belong to the segment.
void
uvm_page_physload(paddr_t start, paddr_t end, paddr_t avail_start,
    paddr_t avail_end, int free_list)
{
	if (uvmexp.pagesize == 0)
		panic("uvm_page_physload: page size not set!");
	if ((unsigned)free_list >= VM_NFREELIST)
		panic("uvm_page_physload: bad free list %d", free_list);
	if (start >= end)
		panic("uvm_page_physload: start >= end");
	if (vm_nphysseg == VM_PHYSSEG_MAX) {
		printf("uvm_page_physload: unable to load physical memory segment\n");
		printf("\t%d segments allocated, ignoring 0x%llx -> 0x%llx\n",
		    VM_PHYSSEG_MAX, (unsigned long long)start,
		    (unsigned long long)end);
		printf("\tincrease VM_PHYSSEG_MAX\n");
		return;
	}
	// Once a segment has page records the record array has been sized and divided up, so a later
	// segment would have none.
	for (int i = 0; i < vm_nphysseg; i++)
		if (vm_physmem[i].pgs != nullptr)
			panic("uvm_page_physload: tried to add RAM after vm_mem_init");
	// Finds the slot that keeps the table sorted. With segments starting at 0x100 and 0x300, one
	// starting at 0x200 gets slot 1 and the other moves to slot 2.
	int at = 0;
	while (at < vm_nphysseg && vm_physmem[at].start <= start)
		at++;
	for (int i = vm_nphysseg; i > at; i--)
		vm_physmem[i] = vm_physmem[i - 1];
	struct vm_physseg *ps = &vm_physmem[at];
	*ps = {};
	ps->start = start;
	ps->end = end;
	ps->avail_start = avail_start;
	ps->avail_end = avail_end;
	ps->free_list = free_list;
	vm_nphysseg++;
}

// Closes the gap by moving later segments down, which keeps the order. Afterwards slot i holds
// another segment, so callers return at once and don't touch their pointer again. The last segment
// can't go: using up its final frame panics.
static void
physseg_remove(int i)
{
	if (vm_nphysseg == 1)
		panic("uvm_page_physget: out of memory!");
	vm_nphysseg--;
	for (int j = i; j < vm_nphysseg; j++)
		vm_physmem[j] = vm_physmem[j + 1];
}

static bool
uvm_page_physget_freelist(paddr_t *pap, int freelist)
{
	// After start-up each available frame has a page record and sits in the free pool, so taking
	// one from the segment table would hand it out twice.
	if (uvm.page_init_done)
		panic("uvm_page_physget: called _after_ bootstrap");

	// Pass 1: a frame from an end of a segment, shrinking it.
	for (int i = 0; i < vm_nphysseg; i++) {
		struct vm_physseg *ps = &vm_physmem[i];
		if (ps->free_list != freelist)
			continue;
		// The start of the segment moves along with the available start, so a stolen frame gets no
		// page record. From a segment [100, 200) that is wholly available, the first call yields
		// frame 100 and leaves [101, 200).
		if (ps->avail_start == ps->start && ps->avail_start < ps->avail_end) {
			*pap = ptoa(ps->avail_start);
			ps->avail_start++;
			ps->start++;
			if (ps->avail_start == ps->end)
				physseg_remove(i);
			return true;
		}
		if (ps->avail_end == ps->end && ps->avail_start < ps->avail_end) {
			*pap = ptoa(ps->avail_end - 1);
			ps->avail_end--;
			ps->end--;
			if (ps->avail_end == ps->start)
				physseg_remove(i);
			return true;
		}
	}
	// Pass 2: the first available frame anywhere.
	for (int i = 0; i < vm_nphysseg; i++) {
		struct vm_physseg *ps = &vm_physmem[i];
		if (ps->avail_start >= ps->avail_end)
			continue;
		*pap = ptoa(ps->avail_start);
		ps->avail_start++;
		// Frames below the available start leave the segment as well. With [100, 200) and
		// available [120, 150), frame 120 is handed out and the segment becomes [121, 200).
		ps->start = ps->avail_start;
		if (ps->avail_start == ps->end)
			physseg_remove(i);
		return true;
	}
	return false;
}

// Tries the free lists in index order and stores a byte address, not a frame number. False means
// that no segment has an available frame left.
bool
uvm_page_physget(paddr_t *pap)
{
	for (int fl = 0; fl < VM_NFREELIST; fl++)
		if (uvm_page_physget_freelist(pap, fl))
			return true;
	return false;
}

// Allocates kernel memory before the page allocator works. The addresses are contiguous but the
// frames behind them need not be, since each is stolen singly. The size is rounded up to whole
// pages, the contents are not cleared, and failure panics, so callers need no check.
vaddr_t
uvm_pageboot_alloc(vsize_t size)
{
	if (!virtual_space_known) {
		pmap_virtual_space(&virtual_space_start, &virtual_space_end);
		virtual_space_start = round_page(virtual_space_start);
		virtual_space_end = trunc_page(virtual_space_end);
		virtual_space_known = true;
	}
	size = round_page(size);
	// Comparing the size with the space left, rather than adding it to the start, keeps a huge
	// size from wrapping round.
	if (virtual_space_start >= virtual_space_end ||
	    size > virtual_space_end - virtual_space_start)
		panic("uvm_pageboot_alloc: out of virtual space");
	vaddr_t addr = virtual_space_start;
	// The kernel's page tables must reach the end of the new range before pmap_kenter_pa enters
	// mappings there.
	if (addr + size > uvm_maxkaddr) {
		uvm_maxkaddr = pmap_growkernel(addr + size);
		if (uvm_maxkaddr < addr + size)
			panic("uvm_pageboot_alloc: pmap_growkernel() failed");
	}
	virtual_space_start += size;
	for (vaddr_t va = addr; va < addr + size; va += PAGE_SIZE) {
		paddr_t pa;
		if (!uvm_page_physget(&pa))
			panic("uvm_pageboot_alloc: out of memory");
		pmap_kenter_pa(va, pa, VM_PROT_READ | VM_PROT_WRITE, 0);
	}
	pmap_update(pmap_kernel());
	return addr;
}

static inline struct pgflist *
pgfl_queue(struct pgfreelist *pgfl, int color, int q)
{
	return &pgfl->pgfl_buckets[color].pgfl_queues[q];
}

void
uvm_page_init(vaddr_t *kvm_startp, vaddr_t *kvm_endp)
{
	// The CPU record and both locks come first because uvm_pagefree, called below for each
	// available frame, uses uvm_curcpu and uvm_fpageqlock.
	uvm.cpus[0] = &boot_uvm_cpu;
	uvm_curcpu = &boot_uvm_cpu;
	uvmpdpol_init();
	mutex_init(&uvm_pageqlock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&uvm_fpageqlock, MUTEX_SPIN, IPL_VM);

	if (vm_nphysseg == 0)
		panic("uvm_page_bootstrap: no memory pre-allocated");

	paddr_t freepages = 0;
	for (int i = 0; i < vm_nphysseg; i++)
		freepages += vm_physmem[i].end - vm_physmem[i].start;
	// The board's start-up normally sets physmem; without it, the RAM
	// registered here is all there is.
	if (physmem == 0)
		physmem = (int)freepages;
	if (uvmexp.ncolors == 0)
		uvmexp.ncolors = 1;
	// The mask wraps colour numbers round, which works only for a power of two: with 4 colours it
	// is 3, and (3 + 1) & 3 is 0 again.
	uvmexp.colormask = uvmexp.ncolors - 1;

	// Each usable frame costs a page plus its record, so the RAM is divided by their sum. If a
	// record took 96 bytes and a page 4096, 1000 frames would give 1001 * 4096 / 4192 = 978
	// records.
	size_t pagecount = ((freepages + 1) * PAGE_SIZE) /
	    (PAGE_SIZE + sizeof(struct vm_page));
	// The factor of two covers the global and the per-CPU set of buckets, which share one
	// allocation with the page records behind them.
	size_t bucketbytes = sizeof(struct pgflbucket) * uvmexp.ncolors *
	    VM_NFREELIST * 2;
	vaddr_t area = uvm_pageboot_alloc(bucketbytes +
	    pagecount * sizeof(struct vm_page));
	struct pgflbucket *bucketarray = (struct pgflbucket *)area;
	struct vm_page *pagearray = (struct vm_page *)(area + bucketbytes);
	memset((void *)area, 0, bucketbytes + pagecount * sizeof(struct vm_page));

	for (int lcv = 0; lcv < VM_NFREELIST; lcv++) {
		// The global sets fill the first half of the bucket array and the CPU's the second. With
		// two free lists and four colours, the global ones start at 0 and 4, the CPU's at 8 and
		// 12.
		uvm.page_free[lcv].pgfl_buckets = bucketarray + lcv * uvmexp.ncolors;
		boot_uvm_cpu.page_free[lcv].pgfl_buckets = bucketarray +
		    (VM_NFREELIST + lcv) * uvmexp.ncolors;
		for (int c = 0; c < uvmexp.ncolors; c++)
			for (int q = 0; q < 2; q++) {
				TAILQ_INIT(pgfl_queue(&uvm.page_free[lcv], c, q));
				TAILQ_INIT(pgfl_queue(&boot_uvm_cpu.page_free[lcv], c, q));
			}
	}

	// Page records, segment by segment; free frames go to the pool. The
	// record count is an estimate made before the array took its frames,
	// so the last segment may get fewer records than frames.
	size_t used = 0;
	for (int i = 0; i < vm_nphysseg; i++) {
		struct vm_physseg *ps = &vm_physmem[i];
		// Counted again here, since the boot allocation above took its frames out of the segments.
		size_t n = ps->end - ps->start;
		if (n > pagecount - used) {
			printf("uvm_page_init: lost %zu page(s) in init\n",
			    n - (pagecount - used));
			n = pagecount - used;
			// The segment is cut to the frames that have a record, so that vm_physseg_find can't
			// return an offset past the end of its records.
			ps->end = ps->start + n;
			if (ps->avail_end > ps->end)
				ps->avail_end = ps->end;
			if (ps->avail_start > ps->end)
				ps->avail_start = ps->end;
		}
		ps->pgs = pagearray + used;
		ps->lastpg = ps->pgs + n;
		used += n;
		for (size_t j = 0; j < n; j++) {
			struct vm_page *pg = &ps->pgs[j];
			// The address has to be set before uvm_pagefree, which finds the page's free list
			// through it.
			pg->phys_addr = ptoa(ps->start + j);
			VM_MDPAGE_INIT(&pg->mdpage);
			paddr_t frame = ps->start + j;
			// Frames outside the available range keep a record, so they count as managed, but they
			// never enter the pool here.
			if (frame >= ps->avail_start && frame < ps->avail_end) {
				uvmexp.npages++;
				uvm_pagefree(pg);
			}
		}
	}

	*kvm_startp = round_page(virtual_space_start);
	*kvm_endp = trunc_page(virtual_space_end);
	uvmexp.reserve_kernel = vm_page_reserve_kernel;
	uvmexp.reserve_pagedaemon = 1;
	boot_uvm_cpu.page_idle_zero = vm_page_zero_enable;
	// From here on uvm_page_physget panics, and uvm_pagefree starts taking pages off the paging
	// queues, which the boot-time frees above skipped.
	uvm.page_init_done = true;
}

void
uvm_cpu_attach(struct cpu_info *ci)
{
	// One CPU: its record is the static boot record.
	rnd_attach_source(&boot_uvm_cpu.rs, cpu_name(ci), RND_TYPE_VM, 0);
}

// Binary search for the segment holding a frame; returns its index, or -1 for a frame in no
// segment. With [100, 200) and [300, 400), frame 350 gives index 1 and offset 50, while 250 gives
// -1. The offset is written only on success.
int
vm_physseg_find(paddr_t frame, int *offp)
{
	int lo = 0, hi = vm_nphysseg - 1;
	while (lo <= hi) {
		int mid = (lo + hi) / 2;
		struct vm_physseg *ps = &vm_physmem[mid];
		if (frame < ps->start)
			hi = mid - 1;
		else if (frame >= ps->end)
			lo = mid + 1;
		else {
			if (offp != nullptr)
				*offp = (int)(frame - ps->start);
			return mid;
		}
	}
	return -1;
}

struct vm_page *
uvm_phys_to_vm_page(paddr_t pa)
{
	int off;
	int seg = vm_physseg_find(atop(pa), &off);
	// A segment has no records until uvm_page_init fills them in, so even a registered address
	// gives null before that.
	if (seg == -1 || vm_physmem[seg].pgs == nullptr)
		return nullptr;
	return &vm_physmem[seg].pgs[off];
}

// Asks only whether the address lies in a registered segment, so it can be true before page
// records exist.
bool
uvm_pageismanaged(paddr_t pa)
{
	return vm_physseg_find(atop(pa), nullptr) != -1;
}

int
uvm_page_lookup_freelist(struct vm_page *pg)
{
	int seg = vm_physseg_find(atop(pg->phys_addr), nullptr);
	KASSERT(seg != -1);
	return vm_physmem[seg].free_list;
}

// Finds the object's page at an offset, or null. It may move the hint even though it only looks
// things up, so the object's lock is needed here too. With the hint at 0x3000 and the next page at
// 0x5000, 0x5000 is found in one step and 0x4000 is known to be absent; 0x2000 needs the walk down
// the tree.
struct vm_page *
uvm_pagelookup(struct uvm_object *uobj, voff_t off)
{
	struct vm_page *h = uobj->uo_hint;
	if (h != nullptr) {
		if (h->offset == off)
			return h;
		if (h->offset < off) {
			// No page lies between the hint and the one after it.
			struct vm_page *next =
			    (struct vm_page *)rb_tree_iterate(&uobj->rb_tree, h, RB_DIR_RIGHT);
			if (next == nullptr || next->offset > off)
				return nullptr;
			if (next->offset == off) {
				uobj->uo_hint = next;
				return next;
			}
		}
	}
	struct vm_page *pg = (struct vm_page *)rb_tree_find_node(&uobj->rb_tree, &off);
	if (pg != nullptr)
		uobj->uo_hint = pg;
	return pg;
}

// One free list, going round the colours from *colorp. Called with
// uvm_fpageqlock held.
static struct vm_page *
uvm_pagealloc_pgfl(struct uvm_cpu *ucpu, int flist, int try1, int try2,
    int *colorp)
{
	// The start colour stays in *colorp, which ends the loop after one full round. It is
	// overwritten only just before a return, to tell the caller which colour was used.
	int color = *colorp;
	do {
		const int tries[2] = {try1, try2};
		// Both zero states of a colour are tried before the next colour, so a matching colour
		// counts for more than the wanted zero state.
		for (int t = 0; t < 2; t++) {
			int q = tries[t];
			struct pgflist *local = pgfl_queue(&ucpu->page_free[flist], color, q);
			struct pgflist *global = pgfl_queue(&uvm.page_free[flist], color, q);
			struct vm_page *pg = TAILQ_FIRST(local);
			if (pg != nullptr)
				uvmexp.cpuhit++;
			else if ((pg = TAILQ_FIRST(global)) != nullptr)
				uvmexp.cpumiss++;
			if (pg == nullptr)
				continue;
			// While a page is free its offset field holds the CPU record whose list it is on. The
			// page must leave both views at once: the global list through pageq and the owner's
			// through listq.
			struct uvm_cpu *owner = (struct uvm_cpu *)(uintptr_t)pg->offset;
			TAILQ_REMOVE(global, pg, pageq);
			TAILQ_REMOVE(pgfl_queue(&owner->page_free[flist], color, q),
			    pg, listq);
			owner->pages[q]--;
			uvmexp.free--;
			// PG_ZERO stays set on the page, so that uvm_pagealloc_strat can still tell whether it
			// has to clear it.
			if (pg->flags & PG_ZERO)
				uvmexp.zeropages--;
			if (color == *colorp)
				uvmexp.colorhit++;
			else {
				uvmexp.colormiss++;
				*colorp = color;
			}
			return pg;
		}
		color = (color + 1) & uvmexp.colormask;
	} while (color != *colorp);
	return nullptr;
}

static bool
uvm_curlwp_is_pagedaemon(void)
{
	// Before the daemon exists its pointer is null, and the check keeps a null curlwp from passing
	// for it.
	return uvm.pagedaemon_lwp != nullptr && curlwp == uvm.pagedaemon_lwp;
}

// Allocates one page for an object, an anon or neither, and returns it busy, or null when the
// reserves or the lists run out. It doesn't wait for memory. The offset must be page aligned, and
// with an object the caller must hold its lock for the insertion.
struct vm_page *
uvm_pagealloc_strat(struct uvm_object *obj, voff_t off, struct vm_anon *anon,
    int flags, int strat, int free_list)
{
	KASSERT(obj == nullptr || anon == nullptr);
	KASSERT((off & PAGE_MASK) == 0);
	struct uvm_cpu *ucpu = uvm_curcpu;

	mutex_spin_enter(&uvm_fpageqlock);
	// Colour matching takes the colour from the offset: with 4 KB pages and 4 colours, offset
	// 0x5000 is page 5 and colour 1. Otherwise allocations rotate through the colours.
	int color = (flags & UVM_FLAG_COLORMATCH) ?
	    (int)((off >> PAGE_SHIFT) & uvmexp.colormask) :
	    ucpu->page_free_nextcolor;

	// Comes before the reserve test, so the daemon is considered even when this allocation fails.
	uvm_kick_pdaemon();

	struct lwp *l = curlwp;
	if (l != nullptr && lwp_eprio(l) >= PRI_KTHREAD)
		flags |= UVM_PGA_USERESERVE;

	// With a kernel reserve of 5 and a daemon reserve of 1, ordinary callers fail once 5 pages are
	// free. Those allowed to use the reserve go on until one is left, and that one is kept for the
	// page daemon.
	if ((uvmexp.free <= uvmexp.reserve_kernel && !(flags & UVM_PGA_USERESERVE)) ||
	    (uvmexp.free <= uvmexp.reserve_pagedaemon && !uvm_curlwp_is_pagedaemon())) {
		mutex_spin_exit(&uvm_fpageqlock);
		return nullptr;
	}

	int try1, try2;
	if (flags & UVM_PGA_ZERO) {
		try1 = PGFL_ZEROS;
		try2 = PGFL_UNKNOWN;
	} else {
		try1 = PGFL_UNKNOWN;
		try2 = PGFL_ZEROS;
	}

	struct vm_page *pg = nullptr;
	switch (strat) {
	case UVM_PGA_STRAT_NORMAL:
		for (int lcv = 0; lcv < VM_NFREELIST && pg == nullptr; lcv++)
			pg = uvm_pagealloc_pgfl(ucpu, lcv, try1, try2, &color);
		break;
	case UVM_PGA_STRAT_ONLY:
	case UVM_PGA_STRAT_FALLBACK:
		KASSERT(free_list >= 0 && free_list < VM_NFREELIST);
		pg = uvm_pagealloc_pgfl(ucpu, free_list, try1, try2, &color);
		// The fallback goes through the lists from the first, including the one that just failed.
		if (pg == nullptr && strat == UVM_PGA_STRAT_FALLBACK)
			for (int lcv = 0; lcv < VM_NFREELIST && pg == nullptr; lcv++)
				pg = uvm_pagealloc_pgfl(ucpu, lcv, try1, try2, &color);
		break;
	default:
		panic("uvm_pagealloc_strat: bad strat %d", strat);
	}
	if (pg == nullptr) {
		mutex_spin_exit(&uvm_fpageqlock);
		return nullptr;
	}

	ucpu->page_free_nextcolor = (color + 1) & uvmexp.colormask;

	bool zeroit = false;
	if (flags & UVM_PGA_ZERO) {
		// This has to be read before the flags are overwritten below, which also drops PG_ZERO.
		if (pg->flags & PG_ZERO)
			uvmexp.pga_zerohit++;
		else {
			uvmexp.pga_zeromiss++;
			zeroit = true;
		}
		if (ucpu->pages[PGFL_ZEROS] < ucpu->pages[PGFL_UNKNOWN])
			ucpu->page_idle_zero = vm_page_zero_enable;
	}
	pg->offset = off;
	pg->uobject = obj;
	pg->uanon = anon;
	pg->flags = PG_BUSY | PG_CLEAN | PG_FAKE;
	pg->pqflags = 0;
	if (anon != nullptr) {
		anon->an_page = pg;
		pg->pqflags = PQ_ANON;
		// Atomic because inserting and removing object pages changes the same counter without
		// holding uvm_fpageqlock.
		atomic_inc_uint((volatile u_int *)&uvmexp.anonpages);
	}
	mutex_spin_exit(&uvm_fpageqlock);

	// Inserting and zeroing wait until the spin lock is released. The page is off the free lists
	// and marked busy by then.
	if (obj != nullptr)
		uvm_pageinsert(obj, pg);
	if (flags & UVM_PGA_ZERO) {
		pg->flags &= ~PG_CLEAN;
		if (zeroit)
			pmap_zero_page(pg->phys_addr);
	}
	return pg;
}

// Gives a page back to the free pool, detaching it from its object or anon first. A page still on
// loan is only detached and stays allocated until a later call finds no loans left. The owner's
// lock protects the links cut here, and uvm_pageqlock the queue and wire state.
void
uvm_pagefree(struct vm_page *pg)
{
	KASSERT((pg->pqflags & PQ_FREE) == 0);
	KASSERT((pg->flags & PG_PAGEOUT) == 0);

	if (pg->loan_count != 0) {
		if (pg->uobject != nullptr) {
			uvm_pageremove(pg->uobject, pg);
			pg->flags &= ~PG_CLEAN;
		} else if (pg->uanon != nullptr) {
			// Without PQ_ANON the anon was only borrowing the page, so letting go ends one loan.
			// With it the anon owned the page, and the loans to others remain.
			if ((pg->pqflags & PQ_ANON) == 0)
				pg->loan_count--;
			else {
				pg->pqflags &= ~PQ_ANON;
				atomic_add_int((volatile u_int *)&uvmexp.anonpages, -1);
			}
			pg->uanon->an_page = nullptr;
			pg->uanon = nullptr;
		}
		if (pg->flags & PG_WANTED)
			wakeup(pg);
		pg->flags &= ~(PG_WANTED | PG_BUSY | PG_RELEASED | PG_PAGER1);
		if (pg->loan_count != 0) {
			// A loaned page that still has an anon stays on the paging queues; one with no anon
			// left is taken off.
			if (pg->uanon == nullptr)
				uvm_pagedequeue(pg);
			return;
		}
	}

	if (pg->uobject != nullptr)
		uvm_pageremove(pg->uobject, pg);
	else if (pg->uanon != nullptr) {
		pg->uanon->an_page = nullptr;
		pg->uanon = nullptr;
		if (pg->pqflags & PQ_ANON)
			atomic_add_int((volatile u_int *)&uvmexp.anonpages, -1);
	}

	// The pageq link is shared between the paging queues and the global free list, so the page
	// must leave the first before joining the second.
	if (uvm.page_init_done)
		uvm_pagedequeue(pg);
	if (pg->wire_count != 0) {
		pg->wire_count = 0;
		// The counter holds wired pages, not wirings, so it drops by one however high wire_count
		// was.
		uvmexp.wired--;
	}

	struct uvm_cpu *ucpu = uvm_curcpu;
	int flist = uvm_page_lookup_freelist(pg);
	int color = uvm_page_color(pg);
	int q = (pg->flags & PG_ZERO) ? PGFL_ZEROS : PGFL_UNKNOWN;

	mutex_spin_enter(&uvm_fpageqlock);
	if (q == PGFL_ZEROS)
		uvm_page_zero_check(pg);
	pg->pqflags = PQ_FREE;
	// Keeps PG_ZERO alone, as it must match the queue the page goes on; later removals choose the
	// queue from this flag.
	pg->flags &= PG_ZERO;
	pg->uobject = nullptr;
	pg->uanon = nullptr;
	TAILQ_INSERT_HEAD(pgfl_queue(&uvm.page_free[flist], color, q), pg, pageq);
	uvmexp.free++;
	if (q == PGFL_ZEROS)
		uvmexp.zeropages++;
	// The offset is no longer needed by an owner, so it records whose per-CPU list holds the page.
	pg->offset = (voff_t)(uintptr_t)ucpu;
	TAILQ_INSERT_HEAD(pgfl_queue(&ucpu->page_free[flist], color, q), pg, listq);
	ucpu->pages[q]++;
	if (ucpu->pages[PGFL_ZEROS] < ucpu->pages[PGFL_UNKNOWN])
		ucpu->page_idle_zero = vm_page_zero_enable;
	mutex_spin_exit(&uvm_fpageqlock);
}

// Ends the busy state of a batch, skipping empty and PGO_DONTCARE slots. A page marked PG_RELEASED
// while busy is freed here, so callers need the locks uvm_pagefree relies on and must not use such
// a page afterwards.
void
uvm_page_unbusy(struct vm_page **pgs, int npgs)
{
	for (int i = 0; i < npgs; i++) {
		struct vm_page *pg = pgs[i];
		if (pg == nullptr || pg == PGO_DONTCARE)
			continue;
		KASSERT(pg->flags & PG_BUSY);
		if (pg->flags & PG_WANTED)
			wakeup(pg);
		if (pg->flags & PG_RELEASED) {
			pg->flags &= ~PG_RELEASED;
			uvm_pagefree(pg);
		} else
			pg->flags &= ~(PG_WANTED | PG_BUSY);
	}
}

void
uvm_pagezero(struct vm_page *pg)
{
	pg->flags &= ~PG_CLEAN;
	pmap_zero_page(pg->phys_addr);
}

void
uvm_pagecopy(struct vm_page *src, struct vm_page *dst)
{
	dst->flags &= ~PG_CLEAN;
	pmap_copy_page(src->phys_addr, dst->phys_addr);
}

// Keeps the global page totals in step with object membership. Pages of objects that are neither
// anonymous nor vnodes are not counted.
static void
uvm_pageinsert_count(struct uvm_object *uobj, int delta)
{
	if (UVM_OBJ_IS_AOBJ(uobj))
		atomic_add_int((volatile u_int *)&uvmexp.anonpages, delta);
	else if (UVM_OBJ_IS_VNODE(uobj))
		atomic_add_int((volatile u_int *)&uvmexp.filepages, delta);
}

// Enters a page in the object's tree and list. Its offset must already be set, since it is the
// tree key, and no other page may have that offset: the insertion would return the other page and
// trip the assertion.
void
uvm_pageinsert(struct uvm_object *uobj, struct vm_page *pg)
{
	KASSERT((pg->flags & PG_TABLED) == 0);
	pg->uobject = uobj;
	// A page entered after the last one found goes in next to it.
	struct vm_page *other = (struct vm_page *)rb_tree_insert_node_after(&uobj->rb_tree, pg,
	    uobj->uo_hint);
	KASSERT(other == pg);
	(void)other;
	uvm_pageinsert_count(uobj, 1);
	TAILQ_INSERT_TAIL(&uobj->memq, pg, listq);
	pg->flags |= PG_TABLED;
	uobj->uo_npages++;
	uobj->uo_hint = pg;
}

void
uvm_pageremove(struct uvm_object *uobj, struct vm_page *pg)
{
	KASSERT(pg->flags & PG_TABLED);
	rb_tree_remove_node(&uobj->rb_tree, pg);
	// A hint left on the removed page would make uvm_pagelookup return it or step through the tree
	// from a node that is no longer in it.
	if (uobj->uo_hint == pg)
		uobj->uo_hint = nullptr;
	uvm_pageinsert_count(uobj, -1);
	uobj->uo_npages--;
	TAILQ_REMOVE(&uobj->memq, pg, listq);
	pg->flags &= ~PG_TABLED;
	pg->uobject = nullptr;
}

// Puts a new page in the place of an old one, at the same offset and list position. The object's
// page count and the global totals stay as they are, since one page goes and one comes.
void
uvm_pagereplace(struct vm_page *oldpg, struct vm_page *newpg)
{
	struct uvm_object *uobj = oldpg->uobject;
	newpg->uobject = uobj;
	newpg->offset = oldpg->offset;
	// The old page leaves the tree first, because both have the same offset and the tree holds one
	// page per offset.
	rb_tree_remove_node(&uobj->rb_tree, oldpg);
	rb_tree_insert_node(&uobj->rb_tree, newpg);
	if (uobj->uo_hint == oldpg)
		uobj->uo_hint = newpg;
	TAILQ_INSERT_AFTER(&uobj->memq, oldpg, newpg, listq);
	newpg->flags |= PG_TABLED;
	TAILQ_REMOVE(&uobj->memq, oldpg, listq);
	oldpg->flags &= ~PG_TABLED;
	oldpg->uobject = nullptr;
}

void
uvm_pagerealloc(struct vm_page *pg, struct uvm_object *newobj, voff_t newoff)
{
	// Removal comes before the offset changes, because the tree is ordered by it. With a null
	// newobj the page just ends up in no object.
	if (pg->uobject != nullptr)
		uvm_pageremove(pg->uobject, pg);
	if (newobj != nullptr) {
		pg->offset = newoff;
		uvm_pageinsert(newobj, pg);
	}
}

// Wirings nest: the first takes the page off the paging queues and counts it, later ones only
// raise wire_count. Each needs its own uvm_pageunwire, and uvm_pageqlock guards the count.
void
uvm_pagewire(struct vm_page *pg)
{
	if (pg->wire_count == 0) {
		uvm_pagedequeue(pg);
		uvmexp.wired++;
	}
	pg->wire_count++;
}

void
uvm_pageunwire(struct vm_page *pg)
{
	KASSERT(pg->wire_count != 0);
	pg->wire_count--;
	// The count must already be zero here, as uvm_pageactivate ignores wired pages. The page thus
	// returns to the paging queues with its last unwiring.
	if (pg->wire_count == 0) {
		uvm_pageactivate(pg);
		uvmexp.wired--;
	}
}

void
uvm_pageactivate(struct vm_page *pg)
{
	if (pg->wire_count == 0)
		uvmpdpol_pageactivate(pg);
}

void
uvm_pagedeactivate(struct vm_page *pg)
{
	if (pg->wire_count == 0)
		uvmpdpol_pagedeactivate(pg);
}

void
uvm_pageenqueue(struct vm_page *pg)
{
	if (pg->wire_count == 0 && !uvmpdpol_pageisqueued_p(pg))
		uvmpdpol_pageenqueue(pg);
}

void
uvm_pagedequeue(struct vm_page *pg)
{
	if (uvmpdpol_pageisqueued_p(pg))
		uvmpdpol_pagedequeue(pg);
}

// Tells whether the lock of the page's owner is held; the object comes first if there is also an
// anon. A page with no owner has no lock to check and counts as locked.
bool
uvm_page_locked_p(struct vm_page *pg)
{
	if (pg->uobject != nullptr)
		return mutex_owned(pg->uobject->vmobjlock);
	if (pg->uanon != nullptr)
		return mutex_owned(pg->uanon->an_lock);
	return true;
}

void
uvm_page_recolor(int newncolors)
{
	// No caller changes the colouring after start-up on these boards;
	// before it, the count is only recorded.
	if (newncolors <= uvmexp.ncolors)
		return;
	// uvm_page_init sizes the bucket arrays by this count, so it can't grow once they exist.
	if (!uvm.page_init_done)
		uvmexp.ncolors = newncolors;
}

// Clears free pages while the CPU is idle, so that later requests for zeroed pages find them
// ready. It gives up as soon as something else can run.
void
uvm_pageidlezero(void)
{
	struct uvm_cpu *ucpu = uvm_curcpu;
	if (ucpu == nullptr)
		return;
	// With fewer uncleared pages than colours the work is switched off; uvm_pagefree and zeroed
	// allocations switch it on again when zeroed pages are the minority.
	if (!ucpu->page_idle_zero || ucpu->pages[PGFL_UNKNOWN] < uvmexp.ncolors) {
		ucpu->page_idle_zero = false;
		return;
	}
	if (!mutex_tryenter(&uvm_fpageqlock))
		return;
	int firstbucket = ucpu->page_free_nextcolor;
	int nextbucket = firstbucket;
	do {
		for (int fl = 0; fl < VM_NFREELIST; fl++) {
			if (sched_curcpu_runnable_p())
				goto quit;
			struct pgflist *lq = pgfl_queue(&ucpu->page_free[fl], nextbucket, PGFL_UNKNOWN);
			struct vm_page *pg;
			while ((pg = TAILQ_FIRST(lq)) != nullptr) {
				if (sched_curcpu_runnable_p())
					goto quit;
				struct pgflist *gq = pgfl_queue(&uvm.page_free[fl], nextbucket, PGFL_UNKNOWN);
				TAILQ_REMOVE(gq, pg, pageq);
				TAILQ_REMOVE(lq, pg, listq);
				ucpu->pages[PGFL_UNKNOWN]--;
				uvmexp.free--;
				// The page is off both lists while the lock is dropped for clearing. With PQ_FREE
				// unset, uvm_page_take_free refuses it in the meantime.
				pg->pqflags = 0;
				mutex_spin_exit(&uvm_fpageqlock);
				bool done = pmap_pageidlezero(pg->phys_addr);
				mutex_spin_enter(&uvm_fpageqlock);
				int q = PGFL_UNKNOWN;
				if (done) {
					pg->flags |= PG_ZERO;
					q = PGFL_ZEROS;
					uvmexp.zeropages++;
				} else
					uvmexp.zeroaborts++;
				pg->pqflags = PQ_FREE;
				TAILQ_INSERT_HEAD(pgfl_queue(&uvm.page_free[fl], nextbucket, q), pg, pageq);
				TAILQ_INSERT_HEAD(pgfl_queue(&ucpu->page_free[fl], nextbucket, q), pg, listq);
				ucpu->pages[q]++;
				uvmexp.free++;
				// An interrupted page went back to the head of the uncleared queue, so going on
				// would pick the same one again.
				if (!done)
					goto quit;
			}
		}
		if (ucpu->pages[PGFL_UNKNOWN] < uvmexp.ncolors)
			break;
		nextbucket = (nextbucket + 1) & uvmexp.colormask;
	} while (nextbucket != firstbucket);
	// Reached after a full round or when few uncleared pages remain. The early exits jump past it
	// and leave the flag set, so the next idle spell carries on.
	ucpu->page_idle_zero = false;
quit:
	mutex_spin_exit(&uvm_fpageqlock);
}

void
uvm_page_printit(struct vm_page *pg, bool full, void (*pr)(const char *, ...))
{
	char fbuf[128], qbuf[128];
	snprintb(fbuf, sizeof(fbuf), UVM_PGFLAGBITS, pg->flags);
	snprintb(qbuf, sizeof(qbuf), UVM_PQFLAGBITS, pg->pqflags);
	(*pr)("PAGE %p:\n", pg);
	(*pr)("  flags=%s, pqflags=%s, wire_count=%d, pa=0x%lx\n", fbuf, qbuf,
	    pg->wire_count, (unsigned long)pg->phys_addr);
	(*pr)("  uobject=%p, uanon=%p, offset=0x%llx loan_count=%d\n",
	    pg->uobject, pg->uanon, (unsigned long long)pg->offset, pg->loan_count);
	(*pr)("  [page ownership tracking disabled]\n");
	if (!full)
		return;
	// The owner checks are for allocated pages; a free page is looked up on the global free queue
	// its colour and zero state select.
	if ((pg->pqflags & PQ_FREE) == 0 && pg->uanon != nullptr) {
		if (pg->uanon->an_page == pg)
			(*pr)("  anon backpointer is OK\n");
		else
			(*pr)("  >>> ANON DOES NOT POINT HERE <<< (%p)\n", pg->uanon->an_page);
	} else if ((pg->pqflags & PQ_FREE) == 0 && pg->uobject != nullptr) {
		(*pr)("  checking object list\n");
		struct vm_page *tpg;
		TAILQ_FOREACH(tpg, &pg->uobject->memq, listq)
			if (tpg == pg)
				break;
		if (tpg != nullptr)
			(*pr)("  page found on object list\n");
		else
			(*pr)("  >>> PAGE NOT FOUND ON OBJECT LIST! <<<\n");
	}
	if (pg->pqflags & PQ_FREE) {
		int fl = uvm_page_lookup_freelist(pg);
		int color = uvm_page_color(pg);
		struct pgflist *pgl = pgfl_queue(&uvm.page_free[fl], color,
		    (pg->flags & PG_ZERO) ? PGFL_ZEROS : PGFL_UNKNOWN);
		(*pr)("  checking pageq list\n");
		struct vm_page *tpg;
		TAILQ_FOREACH(tpg, pgl, pageq)
			if (tpg == pg)
				break;
		if (tpg != nullptr)
			(*pr)("  page found on pageq list\n");
		else
			(*pr)("  >>> PAGE NOT FOUND ON PAGEQ LIST! <<<\n");
	}
}

void
uvm_page_printall(void (*pr)(const char *, ...))
{
	(*pr)("%18s %4s %4s %18s %18s\n", "PAGE", "FLAG", "PQ", "UOBJECT", "UANON");
	// Before uvm_page_init both record pointers of a segment are null, so the inner loop prints
	// nothing.
	for (int i = 0; i < vm_nphysseg; i++)
		for (struct vm_page *pg = vm_physmem[i].pgs; pg < vm_physmem[i].lastpg; pg++)
			(*pr)("%18p %04x %04x %18p %18p\n", pg, pg->flags, pg->pqflags,
			    pg->uobject, pg->uanon);
}

// Takes one particular free page off the free pool (for the physical
// list allocator). Called with uvm_fpageqlock held.
bool
uvm_page_take_free(struct vm_page *pg)
{
	KASSERT(mutex_owned(&uvm_fpageqlock));
	// False tells the caller that the page is in use, or just being cleared by the idle loop, and
	// nothing has been changed.
	if ((pg->pqflags & PQ_FREE) == 0)
		return false;
	int flist = uvm_page_lookup_freelist(pg);
	int color = uvm_page_color(pg);
	int q = (pg->flags & PG_ZERO) ? PGFL_ZEROS : PGFL_UNKNOWN;
	struct uvm_cpu *owner = (struct uvm_cpu *)(uintptr_t)pg->offset;
	TAILQ_REMOVE(pgfl_queue(&uvm.page_free[flist], color, q), pg, pageq);
	TAILQ_REMOVE(pgfl_queue(&owner->page_free[flist], color, q), pg, listq);
	owner->pages[q]--;
	uvmexp.free--;
	if (q == PGFL_ZEROS)
		uvmexp.zeropages--;
	pg->pqflags = 0;
	pg->offset = 0;
	pg->uobject = nullptr;
	pg->uanon = nullptr;
	// Clears PG_ZERO too, so the queue and the zeroed-page count had to be settled from it above.
	// The page leaves with no owner and without the busy flag.
	pg->flags = PG_CLEAN;
	return true;
}
