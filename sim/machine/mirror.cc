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

Mirror::Mirror(Machine &m) : m_(m), pages_(kPages, Entry{0, 0, 0, 0, 0})
{
}

Mirror::~Mirror()
{
	for (uint32_t i : live_)
		if (pages_[i].prot)
			mmap(page_addr(i), 4096, PROT_NONE, kMapFlags, -1, 0);
}

uint32_t
Mirror::lookup(uint32_t va, bool write, uint32_t *pa, int *prot, uint32_t *unit_size,
    uint32_t *domain)
{
	const CpuState &c = m_.cpu;
	if (!(c.ctrl & arm::CTRL_M))
		return arm::FSR_EXT_SECT;
	arm::Translation t;
	auto rd = [this](uint32_t a, uint32_t *v) { return m_.ram.read32(a, v); };
	uint32_t fsr = arm::walk(rd, c.ttb, va, &t);
	if (fsr)
		return fsr;
	if ((fsr = arm::check(t, c.dacr, c.ctrl, false, write)) != 0)
		return fsr;
	bool section = t.kind == arm::PageKind::Section;
	if (t.kind == arm::PageKind::Tiny || !m_.ram.contains(t.page_pa, 4096))
		return section ? arm::FSR_EXT_SECT : arm::FSR_EXT_PAGE;
	if (t.kind != arm::PageKind::Section) {
		// Host pages are 4 KiB: the subpages of one page must agree.
		arm::Translation s;
		for (uint32_t sub = 0; sub < 4; sub++) {
			arm::walk(rd, c.ttb, (va & ~0xfffu) | (sub << 10), &s);
			if (s.ap != t.ap)
				m_.fatal("kernel page 0x%08x has differing subpage permissions", va);
		}
	}
	*pa = t.page_pa;
	*unit_size = t.size;
	*domain = t.domain;
	*prot = PROT_READ | (arm::check(t, c.dacr, c.ctrl, false, true) == 0 ? PROT_WRITE : 0);
	return 0;
}

void
Mirror::map(uint32_t va, uint32_t pa, int prot, uint32_t unit_size, uint32_t domain)
{
	uint32_t i = page_index(va);
	void *p = mmap(page_addr(i), 4096, prot, MAP_FIXED | MAP_SHARED, m_.ram.fd(),
	    (off_t)(pa - m_.ram.base()));
	if (p == MAP_FAILED)
		m_.fatal("cannot mirror kernel page 0x%08x", va);
	if (pages_[i].prot == 0)
		live_.push_back(i);
	pages_[i] = Entry{pa, prot, va & ~(unit_size - 1), unit_size, domain};
}

void
Mirror::unmap(uint32_t va)
{
	uint32_t i = page_index(va);
	mmap(page_addr(i), 4096, PROT_NONE, kMapFlags, -1, 0);
	pages_[i].prot = 0;
}

uint32_t
Mirror::fill(uint32_t va, bool write)
{
	uint32_t i = page_index(va);
	if (pages_[i].prot != 0) {
		// Mirrored already: the TLB holds the entry and its permission
		// stands until the kernel flushes it.
		const Entry &e = pages_[i];
		bool section = e.unit_size == (1u << 20);
		return (section ? arm::FSR_PERM_SECT : arm::FSR_PERM_PAGE) | (e.domain << 4);
	}
	uint32_t pa, unit, dom;
	int prot;
	uint32_t fsr = lookup(va, write, &pa, &prot, &unit, &dom);
	if (fsr)
		return fsr;
	map(va & ~0xfffu, pa, prot, unit, dom);
	return 0;
}

bool
Mirror::writable(uint32_t va)
{
	const Entry &e = pages_[page_index(va)];
	if (e.prot != 0)
		return (e.prot & PROT_WRITE) != 0;
	return fill(va, true) == 0;
}

void
Mirror::revalidate(uint32_t i)
{
	if (pages_[i].prot == 0)
		return;
	uint32_t va = (uint32_t)(uintptr_t)page_addr(i);
	uint32_t pa, unit, dom;
	int prot;
	const Entry &e = pages_[i];
	if (lookup(va, false, &pa, &prot, &unit, &dom) != 0)
		unmap(va);
	else if (pa != e.pa || prot != e.prot || unit != e.unit_size || dom != e.domain)
		map(va, pa, prot, unit, dom);
}

void
Mirror::flush_all()
{
	std::vector<uint32_t> keep;
	keep.reserve(live_.size());
	for (uint32_t i : live_) {
		revalidate(i);
		if (pages_[i].prot)
			keep.push_back(i);
	}
	live_.swap(keep);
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
		if (e.prot != 0 && va - e.unit_va < e.unit_size)
			unmap((uint32_t)(uintptr_t)page_addr(i));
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
