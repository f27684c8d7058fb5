// The debugging build's allocation tracking and poisoning: an address
// handed out twice, freed twice or freed untracked, and a write into a
// freed object, are caught where they happen.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/atomic.h"
#include "sys/intr.h"
#include "sys/debug_check.h"
#include "dev/cons.h"
#include "uvm/uvm_extern.h"

// Tracks addresses handed out in lists of slots drawn from one fixed pool, and fills freed memory
// with a pattern that shows later writes. debug_init builds the pool, freecheck_out moves a slot
// from it to the caller's list, and freecheck_in moves it back. Both do nothing while
// debug_freecheck is zero. The poison functions are independent of the pool and need no lock.
int debug_freecheck;
freecheck_head_t kmem_freecheck;
struct uvm_kmguard kmem_guard;
u_int kmem_guard_depth;
size_t kmem_guard_size;

namespace {

// Guards freecheck_free and every tracked list; taken at IPL_VM.
volatile u_int freecheck_lock;
// Slots are linked by 32-bit addresses, with 0 as the end of a list.
uint32_t freecheck_free;
bool freecheck_warned;

inline struct freecheck *
slot(uint32_t a)
{
	return (struct freecheck *)(uintptr_t)a;
}

// The interrupt level is raised before spinning; otherwise a handler on this CPU could spin for a
// lock its own CPU holds.
int
freecheck_enter(void)
{
	const int s = splvm();
	while (atomic_swap_uint(&freecheck_lock, 1) != 0)
		continue;
	return s;
}

void
freecheck_exit(int s)
{
	atomic_swap_uint(&freecheck_lock, 0);
	splx(s);
}

constexpr uint32_t POISON_MULT = 0x9E3779B1;

// The pattern depends on each byte's own address: address 1 gives 0x9E, and address 2 gives 0x3C
// after the product wraps to 32 bits.
inline uint8_t
poison_byte(const void *p)
{
	return (uint8_t)(((uint32_t)(uintptr_t)p * POISON_MULT) >> 24);
}

} // namespace

void
debug_init(void)
{
	freecheck_lock = 0;
	freecheck_free = 0;
	freecheck_warned = false;
	if (debug_freecheck == 0)
		return;
	const vaddr_t va = uvm_km_alloc(kernel_map, FREECHECK_BYTES, 0,
	    UVM_KMF_WIRED | UVM_KMF_NOWAIT);
	if (va == 0) {
		printf("freecheck_init: unable to allocate memory\n");
		return;
	}
	struct freecheck *fc = (struct freecheck *)va;
	const size_t n = FREECHECK_BYTES / sizeof(*fc);
	for (size_t i = 0; i < n; i++) {
		fc[i].fc_addr = 0;
		fc[i].fc_next = i + 1 < n ? (uint32_t)(uintptr_t)&fc[i + 1] : 0;
	}
	// Until this store the pool is empty, and it stays so when the allocation fails.
	freecheck_free = (uint32_t)va;
}

void
freecheck_out(freecheck_head_t *head, const void *addr)
{
	if (debug_freecheck == 0)
		return;
	const uint32_t a = (uint32_t)(uintptr_t)addr;
	int s = freecheck_enter();
	for (uint32_t e = *head; e != 0; e = slot(e)->fc_next) {
		if (slot(e)->fc_addr == a) {
			// The lock and interrupt level are released before the panic, so its output does not
			// run under them.
			freecheck_exit(s);
			panic("freecheck_out: %p already out", addr);
		}
	}
	const uint32_t e = freecheck_free;
	// The address goes untracked, and only the first such case is printed.
	if (e == 0) {
		const bool first = !freecheck_warned;
		freecheck_warned = true;
		freecheck_exit(s);
		if (first)
			printf("freecheck_out: no more slots\n");
		return;
	}
	freecheck_free = slot(e)->fc_next;
	slot(e)->fc_addr = a;
	slot(e)->fc_next = *head;
	*head = e;
	freecheck_exit(s);
}

bool
freecheck_in(freecheck_head_t *head, const void *addr)
{
	if (debug_freecheck == 0)
		return true;
	const uint32_t a = (uint32_t)(uintptr_t)addr;
	int s = freecheck_enter();
	// link points at the word that leads to the current slot, so the head and a middle slot are
	// unlinked alike.
	for (uint32_t *link = head; *link != 0; link = &slot(*link)->fc_next) {
		const uint32_t e = *link;
		if (slot(e)->fc_addr != a)
			continue;
		*link = slot(e)->fc_next;
		slot(e)->fc_addr = 0;
		slot(e)->fc_next = freecheck_free;
		freecheck_free = e;
		freecheck_exit(s);
		return true;
	}
	freecheck_exit(s);
	printf("freecheck_in: %p not out\n", addr);
	cpu_Debugger();
	return false;
}

// arg carries the object size, not a pointer; kmem_poison_check must be given a size no larger.
int
kmem_poison_ctor(void *arg, void *obj, int)
{
	const size_t size = (size_t)(uintptr_t)arg;
	uint8_t *p = (uint8_t *)obj;
	for (size_t i = 0; i < size; i++)
		p[i] = poison_byte(&p[i]);
	return 0;
}

void
kmem_poison_check(const void *ptr, size_t size)
{
	const uint8_t *p = (const uint8_t *)ptr;
	for (size_t i = 0; i < size; i++) {
		const uint8_t want = poison_byte(&p[i]);
		if (p[i] != want)
			panic("%s: %p: 0x%02x != 0x%02x\n", "kmem_poison_check", &p[i], p[i], want);
	}
}

void
hexprint(const char *label, const void *bytes, int len)
{
	if (len < 0)
		panic("hexprint: called with len < 0");
	const uint8_t *p = (const uint8_t *)bytes;
	// No newline is printed, so the caller can continue the line.
	printf("%s: len=%06d 0x", label, len);
	for (int i = 0; i < len; i++)
		printf("%02x", p[i]);
}
