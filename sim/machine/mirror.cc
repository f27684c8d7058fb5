#include "sim/machine/mirror.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include "sim/arm/mmu.h"
#include "sim/machine/machine.h"

namespace sim {

namespace {

constexpr uint32_t kPages = (uint32_t)((kKernelEnd - kKernelBase) >> 12);
constexpr int kMapFlags = MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

bool g_reserved;

inline uint32_t
page_index(uint32_t va)
{
	return (va - (uint32_t)kKernelBase) >> 12;
}

inline void *
page_addr(uint32_t index)
{
	return (void *)(kKernelBase + ((uint64_t)index << 12));
}

} // namespace

// The saved host state of a kernel data abort, kept on the faulting stack
// below its red zone while the kernel's abort handler runs.
struct KFault {
	uint64_t gregs[NGREG];
	uint32_t fsr;
	uint32_t far;
	alignas(16) uint8_t fp[512];
};
static_assert(NGREG == 23);
static_assert(offsetof(KFault, fp) == 192);

} // namespace sim

extern "C" {
void sim_kfault_trampoline();
void sim_kfault_dispatch(sim::KFault *k);
uint64_t sim_resume_rip;
}

namespace sim {

namespace {

void
on_fault(int sig, siginfo_t *si, void *ctx)
{
	auto *uc = (ucontext_t *)ctx;
	uint64_t addr = (uint64_t)si->si_addr;
	Machine *m = Machine::current();

	if (m == nullptr || addr < kKernelBase || addr >= kKernelEnd) {
		// A fault of the host program itself: let it crash as usual.
		signal(sig, SIG_DFL);
		return;
	}
	bool is_write = uc->uc_mcontext.gregs[REG_ERR] & 2;
	uint32_t fsr = m->mirror().fill((uint32_t)addr, is_write);
	if (fsr == 0)
		return;
	if (m->cpu.kabort == nullptr) {
		char buf[128];
		int n = snprintf(buf, sizeof buf,
		    "zorvex machine: kernel data abort at 0x%08x (status 0x%x) with no handler\n",
		    (uint32_t)addr, fsr);
		(void)!::write(2, buf, (size_t)n);
		abort();
	}

	// Deliver the abort on the faulting stack, below its red zone, so the
	// handler may sleep; the trampoline resumes the access afterwards.
	uint64_t rsp = uc->uc_mcontext.gregs[REG_RSP];
	uint64_t rec = (rsp - 128 - sizeof(KFault)) & ~(uint64_t)63;
	for (uint64_t p = rec & ~0xfffull; p < rsp; p += 4096) {
		if (p >= kKernelBase && p < kKernelEnd && !m->mirror().writable((uint32_t)p)) {
			const char msg[] = "zorvex machine: kernel stack unusable for abort\n";
			(void)!::write(2, msg, sizeof msg - 1);
			abort();
		}
	}
	auto *k = (KFault *)rec;
	memcpy(k->gregs, uc->uc_mcontext.gregs, sizeof k->gregs);
	memcpy(k->fp, uc->uc_mcontext.fpregs, sizeof k->fp);
	k->fsr = fsr | (is_write ? arm::FSR_WNR : 0);
	k->far = (uint32_t)addr;
	m->cpu.fsr = k->fsr;
	m->cpu.far = k->far;
	uc->uc_mcontext.gregs[REG_RIP] = (greg_t)(uintptr_t)&sim_kfault_trampoline;
	uc->uc_mcontext.gregs[REG_RSP] = (greg_t)rec;
	uc->uc_mcontext.gregs[REG_RDI] = (greg_t)rec;
}

} // namespace

void
mirror_reserve()
{
	if (g_reserved)
		return;
	void *p = mmap((void *)kKernelBase, kKernelEnd - kKernelBase, PROT_NONE,
	    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
	if (p != (void *)kKernelBase) {
		perror("zorvex: cannot reserve the kernel address range");
		abort();
	}
	static char altstack[256 * 1024];
	stack_t ss{};
	ss.ss_sp = altstack;
	ss.ss_size = sizeof altstack;
	sigaltstack(&ss, nullptr);
	struct sigaction sa{};
	sa.sa_sigaction = on_fault;
	sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGSEGV, &sa, nullptr);
	sigaction(SIGBUS, &sa, nullptr);
	g_reserved = true;
}

Mirror::Mirror(Machine &m) : m_(m), pages_(kPages, Entry{0, 0, kNone, kNone, 0, 0, 0, 0, false})
{
}

Mirror::~Mirror()
{
	for (uint32_t i = oldest_; i != kNone; i = pages_[i].newer)
		mmap(page_addr(i), 4096, PROT_NONE, kMapFlags, -1, 0);
}

// The translation of va from the tables now in force, or the status of a
// fault that leaves nothing in the TLB.
uint32_t
Mirror::walk(uint32_t va, Entry *e)
{
	const CpuState &c = m_.cpu;
	arm::Translation t;
	auto rd = [this](uint32_t a, uint32_t *v) { return m_.ram.read32(a, v); };
	uint32_t fsr = arm::walk(rd, c.ttb, va, &t);
	if (fsr)
		return fsr;
	bool section = t.kind == arm::PageKind::Section;
	if (t.kind == arm::PageKind::Tiny || !m_.ram.contains(t.page_pa, 4096))
		return (section ? arm::FSR_EXT_SECT : arm::FSR_EXT_PAGE) | (t.domain << 4);
	if (!section) {
		// Host pages are 4 KiB: the subpages of one page must agree.
		arm::Translation s;
		for (uint32_t sub = 0; sub < 4; sub++) {
			arm::walk(rd, c.ttb, (va & ~0xfffu) | (sub << 10), &s);
			if (s.ap != t.ap)
				m_.fatal("kernel page 0x%08x has differing subpage permissions", va);
		}
	}
	uint8_t shift = (uint8_t)__builtin_ctz(t.size);
	*e = Entry{t.page_pa, va & ~(t.size - 1), kNone, kNone, shift, (uint8_t)t.domain,
	    (uint8_t)t.ap, 0, true};
	return 0;
}

// The supervisor access check of a held entry under the present domain and
// control registers.
uint32_t
Mirror::check(const Entry &e, bool write) const
{
	const CpuState &c = m_.cpu;
	if (!(c.ctrl & arm::CTRL_M))
		return arm::FSR_EXT_SECT;
	arm::Translation t;
	t.kind = e.unit_shift == 20 ? arm::PageKind::Section : arm::PageKind::Small;
	t.ap = e.ap;
	t.domain = e.domain;
	return arm::check(t, c.dacr, c.ctrl, false, write);
}

uint8_t
Mirror::rights(const Entry &e) const
{
	if (check(e, false) != 0)
		return PROT_NONE;
	return PROT_READ | (check(e, true) == 0 ? PROT_WRITE : 0);
}

// Holds e for page i, taking a new slot (the oldest entry's when all are
// taken) unless page i already has one.
void
Mirror::install(uint32_t i, const Entry &e)
{
	Entry &cur = pages_[i];
	uint8_t prot = rights(e);
	bool same = cur.valid && cur.pa == e.pa;
	if (!cur.valid) {
		if (count_ == kEntries)
			drop(oldest_);
		cur.older = newest_;
		cur.newer = kNone;
		if (newest_ != kNone)
			pages_[newest_].newer = i;
		else
			oldest_ = i;
		newest_ = i;
		count_++;
	}
	if (!same) {
		void *p = mmap(page_addr(i), 4096, prot, MAP_FIXED | MAP_SHARED, m_.ram.fd(),
		    (off_t)(e.pa - m_.ram.base()));
		if (p == MAP_FAILED)
			m_.fatal("cannot mirror kernel page 0x%08x", (uint32_t)(uintptr_t)page_addr(i));
	} else if (prot != cur.prot) {
		mprotect(page_addr(i), 4096, prot);
	}
	uint32_t older = cur.older, newer = cur.newer;
	cur = e;
	cur.older = older;
	cur.newer = newer;
	cur.prot = prot;
	cur.valid = true;
}

void
Mirror::drop(uint32_t i)
{
	Entry &e = pages_[i];
	if (e.older != kNone)
		pages_[e.older].newer = e.newer;
	else
		oldest_ = e.newer;
	if (e.newer != kNone)
		pages_[e.newer].older = e.older;
	else
		newest_ = e.older;
	mmap(page_addr(i), 4096, PROT_NONE, kMapFlags, -1, 0);
	e.valid = false;
	e.prot = 0;
	count_--;
}

uint32_t
Mirror::fill(uint32_t va, bool write)
{
	uint32_t i = page_index(va);
	if (pages_[i].valid) {
		// Held already: its rights stand until the kernel invalidates
		// the entry.
		uint32_t fsr = check(pages_[i], write);
		if (fsr != 0)
			return fsr;
		const Entry &e = pages_[i];
		return (e.unit_shift == 20 ? arm::FSR_PERM_SECT : arm::FSR_PERM_PAGE) | (e.domain << 4);
	}
	if (!(m_.cpu.ctrl & arm::CTRL_M))
		return arm::FSR_EXT_SECT;
	Entry e;
	uint32_t fsr = walk(va, &e);
	if (fsr)
		return fsr;
	// The TLB keeps what it walked even when the access is refused.
	install(i, e);
	return check(pages_[i], write);
}

bool
Mirror::writable(uint32_t va)
{
	const Entry &e = pages_[page_index(va)];
	if (e.valid)
		return (e.prot & PROT_WRITE) != 0;
	return fill(va, true) == 0;
}

// An invalidated entry is walked again at once, which costs nothing where
// the tables did not change.
void
Mirror::revalidate(uint32_t i)
{
	Entry e;
	if (!(m_.cpu.ctrl & arm::CTRL_M) || walk((uint32_t)(uintptr_t)page_addr(i), &e) != 0)
		drop(i);
	else
		install(i, e);
}

void
Mirror::flush_all()
{
	for (uint32_t i = oldest_; i != kNone;) {
		uint32_t next = pages_[i].newer;
		revalidate(i);
		i = next;
	}
}

void
Mirror::flush_va(uint32_t va)
{
	if (va < kKernelBase)
		return;
	// One TLB entry may cover a whole section: drop the mirrored pages of
	// its 1 MiB that came from the entry holding va, and no others, whose
	// stale translations stand. Dropped, not re-walked: the next access
	// walks the tables as they are then, as a TLB refill would, so a
	// table store after the invalidate is seen.
	uint32_t first = page_index(va & 0xfff00000u);
	for (uint32_t i = first; i < first + 256; i++) {
		const Entry &e = pages_[i];
		if (e.valid && va - e.unit_va < (1u << e.unit_shift))
			drop(i);
	}
}

void
Mirror::rights_changed()
{
	for (uint32_t i = oldest_; i != kNone; i = pages_[i].newer) {
		Entry &e = pages_[i];
		uint8_t prot = rights(e);
		if (prot != e.prot) {
			mprotect(page_addr(i), 4096, prot);
			e.prot = prot;
		}
	}
}

} // namespace sim

extern "C" void
sim_kfault_dispatch(sim::KFault *k)
{
	sim::Machine *m = sim::Machine::current();
	uint32_t pc = (uint32_t)k->gregs[REG_RIP];
	if (m->cpu.kabort(k->fsr, k->far, pc) != 0)
		m->fatal("unresolved kernel data abort at 0x%08x, status 0x%x", k->far, k->fsr);
}
