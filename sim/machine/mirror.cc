#include "sim/machine/mirror.h"

#include <algorithm>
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
constexpr greg_t kTrapFlag = 0x100;
greg_t g_step_rip;	// the store a table page is open for
// The watched store last reported to the kernel's debugger.
greg_t g_watch_rip;
uint64_t g_watch_addr;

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
	uint64_t host_addr;	// the whole address
	bool wild;		// outside the kernel range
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

// The plain stores compilers make of a descriptor assignment (mov to
// memory from a register or an immediate, 1 to 8 bytes): their length,
// the bytes they store and where, or 0 for anything else.
uint32_t
decode_store(const uint8_t *p, const greg_t *g, uint64_t *val, uint32_t *size, uint64_t *addr)
{
	static const int kReg[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP,
	    REG_RSI, REG_RDI, REG_R8, REG_R9, REG_R10, REG_R11, REG_R12, REG_R13, REG_R14,
	    REG_R15};
	uint32_t i = 0;
	bool o16 = false;
	uint8_t rex = 0;
	if (p[i] == 0x66) {
		o16 = true;
		i++;
	}
	if ((p[i] & 0xf0) == 0x40)
		rex = p[i++];
	uint8_t op = p[i++];
	bool imm;
	uint32_t sz;
	switch (op) {
	case 0x88:
	case 0xc6:
		sz = 1;
		imm = op == 0xc6;
		break;
	case 0x89:
	case 0xc7:
		sz = (rex & 8) ? 8 : o16 ? 2 : 4;
		imm = op == 0xc7;
		break;
	default:
		return 0;
	}
	uint8_t modrm = p[i++];
	uint32_t mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
	if (mod == 3 || (imm && reg != 0))
		return 0;
	// The address stored to, so that a store reaching into the page from
	// the one before is not taken for one that begins there.
	uint64_t ea = 0;
	bool rip_rel = false;
	if (rm == 4) {
		uint8_t sib = p[i++];
		uint32_t base = (sib & 7) | ((rex & 1) ? 8 : 0);
		uint32_t index = ((sib >> 3) & 7) | ((rex & 2) ? 8 : 0);
		if (index != 4)
			ea += (uint64_t)g[kReg[index]] << (sib >> 6);
		if (mod == 0 && (sib & 7) == 5) {
			int32_t d;
			memcpy(&d, p + i, 4);
			ea += (uint64_t)(int64_t)d;
			i += 4;
		} else {
			ea += (uint64_t)g[kReg[base]];
		}
	} else if (mod == 0 && rm == 5) {
		int32_t d;
		memcpy(&d, p + i, 4);
		ea = (uint64_t)(int64_t)d;
		rip_rel = true;
		i += 4;
	} else {
		ea = (uint64_t)g[kReg[rm | ((rex & 1) ? 8 : 0)]];
	}
	if (mod == 1) {
		ea += (uint64_t)(int64_t)(int8_t)p[i];
		i += 1;
	} else if (mod == 2) {
		int32_t d;
		memcpy(&d, p + i, 4);
		ea += (uint64_t)(int64_t)d;
		i += 4;
	}
	if (imm) {
		if (sz == 1) {
			*val = p[i];
			i += 1;
		} else if (sz == 2) {
			uint16_t v;
			memcpy(&v, p + i, 2);
			*val = v;
			i += 2;
		} else {
			int32_t v;
			memcpy(&v, p + i, 4);
			*val = (uint64_t)(int64_t)v;
			i += 4;
		}
	} else {
		uint32_t r = reg | ((rex & 4) ? 8 : 0);
		if (sz == 1 && rex == 0 && r >= 4)
			*val = (uint64_t)g[kReg[r - 4]] >> 8;	// ah, ch, dh, bh
		else
			*val = (uint64_t)g[kReg[r]];
	}
	if (rip_rel)
		ea += (uint64_t)g[REG_RIP] + i;
	*size = sz;
	*addr = ea;
	return i;
}

void
on_fault(int sig, siginfo_t *si, void *ctx)
{
	auto *uc = (ucontext_t *)ctx;
	uint64_t addr = (uint64_t)si->si_addr;
	Machine *m = Machine::current();

	const bool wild = addr < kKernelBase || addr >= kKernelEnd;
	if (m == nullptr || (wild && m->cpu.kabort == nullptr)) {
		// A fault of the host program itself, or before the kernel has
		// an abort handler: let it crash as usual.
		signal(sig, SIG_DFL);
		return;
	}
	bool is_write = uc->uc_mcontext.gregs[REG_ERR] & 2;
	// An address outside the kernel range (a null pointer, a host
	// pointer) is no memory of the board: the access reached nothing, an
	// external abort, which no page fault can resolve.
	uint32_t fsr = wild ? arm::FSR_EXT_SECT : m->mirror().fill((uint32_t)addr, is_write);
	if (fsr == 0)
		return;
	if (fsr == Mirror::kStep && is_write && m->cpu.kabort != nullptr &&
	    m->mirror().debug_watched_va((uint32_t)addr)) {
		// A store the debugger watches: reported as a debug event
		// first; when the same store comes back it is made.
		const greg_t rip = uc->uc_mcontext.gregs[REG_RIP];
		if (rip != g_watch_rip || addr != g_watch_addr) {
			g_watch_rip = rip;
			g_watch_addr = addr;
			fsr = arm::FSR_DEBUG;
		} else {
			g_watch_rip = 0;
			g_watch_addr = 0;
		}
	}
	if (fsr == Mirror::kStep) {
		// A store into a page-table page: made here when it is a plain
		// one, else the one instruction runs with the page open; then
		// the mirror sees what it changed.
		greg_t *g = uc->uc_mcontext.gregs;
		uint64_t val;
		uint32_t size;
		uint64_t ea;
		uint32_t len = decode_store((const uint8_t *)g[REG_RIP], g, &val, &size, &ea);
		if (len != 0 && ea == addr && (addr & 0xfff) + size <= 4096) {
			m->mirror().store((uint32_t)addr, &val, size);
			g[REG_RIP] += len;
			return;
		}
		m->mirror().open((uint32_t)addr);
		g_step_rip = g[REG_RIP];
		g[REG_EFL] |= kTrapFlag;
		return;
	}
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
	k->host_addr = addr;
	k->wild = wild;
	m->cpu.fsr = k->fsr;
	m->cpu.far = k->far;
	uc->uc_mcontext.gregs[REG_RIP] = (greg_t)(uintptr_t)&sim_kfault_trampoline;
	uc->uc_mcontext.gregs[REG_RSP] = (greg_t)rec;
	uc->uc_mcontext.gregs[REG_RDI] = (greg_t)rec;
}

void
on_step(int sig, siginfo_t *, void *ctx)
{
	auto *uc = (ucontext_t *)ctx;
	Machine *m = Machine::current();
	if (m == nullptr || !m->mirror().stepping()) {
		signal(sig, SIG_DFL);
		raise(sig);
		return;
	}
	uc->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
	m->mirror().step_done(uc->uc_mcontext.gregs[REG_RIP] == g_step_rip);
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
	// Mapped, not static: the board's loader counts the executable's whole
	// span as the kernel image, and the simulator's own stack is no part
	// of what the kernel takes from the board's memory.
	constexpr size_t kAltStack = 256 * 1024;
	void *altstack = mmap(nullptr, kAltStack, PROT_READ | PROT_WRITE,
	    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (altstack == MAP_FAILED) {
		perror("zorvex: cannot map the fault handler's stack");
		abort();
	}
	stack_t ss{};
	ss.ss_sp = altstack;
	ss.ss_size = kAltStack;
	sigaltstack(&ss, nullptr);
	struct sigaction sa{};
	sa.sa_sigaction = on_fault;
	sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGSEGV, &sa, nullptr);
	sigaction(SIGBUS, &sa, nullptr);
	struct sigaction st{};
	st.sa_sigaction = on_step;
	st.sa_flags = SA_SIGINFO | SA_ONSTACK;
	sigemptyset(&st.sa_mask);
	sigaction(SIGTRAP, &st, nullptr);
	g_reserved = true;
}

Mirror::Mirror(Machine &m)
	: m_(m), slot_of_(kPages, kNone), ghost_pa_(kPages, kNone), in_ring_(kPages, 0),
	  ghosts_(kGhosts, kNone),
	  slots_(kEntries),
	  ahead_(m.ram.size() / 4096, kNone), whead_(m.ram.size() / 4096, kNone),
	  open_flag_(m.ram.size() / 4096, 0), debug_flag_(m.ram.size() / 4096, 0),
	  wcount_(m.ram.size() / 4096, 0),
	  useless_(m.ram.size() / 4096, 0),
	  hhead_(kDescHash, kNone)
{
	for (uint32_t s = 0; s < kEntries; s++) {
		slots_[s].valid = false;
		slots_[s].newer = s + 1 < kEntries ? s + 1 : kNone;
	}
	free_ = 0;
	held_.reserve(kEntries);
	closing_.reserve(kEntries);
	for (uint32_t &h : dhead_)
		h = kNone;
	l1_frame_ = frame(m_.cpu.ttb | 0x3000);
}

Mirror::~Mirror()
{
	for (uint32_t s = oldest_; s != kNone; s = slots_[s].newer)
		mmap(page_addr(slots_[s].page), 4096, PROT_NONE, kMapFlags, -1, 0);
	for (uint32_t page : ghosts_)
		if (page != kNone)
			unghost(page);
}

// A dropped page's mapping is closed rather than removed: closing costs
// less than mapping the reserved range back, and a fill that finds the
// same frame only opens it again. The oldest closed page past kGhosts
// goes back to the reserved range, so they stay bounded. A page closed
// again keeps the one place it has: a window used over and over would
// otherwise fill the ring with copies of itself and have each copy's
// turn put it back to the reserved range, a host call per use.
void
Mirror::ghost(uint32_t page, uint32_t pa)
{
	ghost_pa_[page] = pa;
	if (in_ring_[page])
		return;
	uint32_t &old = ghosts_[ghost_next_];
	if (old != kNone) {
		unghost(old);
		in_ring_[old] = 0;
	}
	old = page;
	in_ring_[page] = 1;
	ghost_next_ = (ghost_next_ + 1) % kGhosts;
}

void
Mirror::unghost(uint32_t page)
{
	if (ghost_pa_[page] == kNone)
		return;
	mmap(page_addr(page), 4096, PROT_NONE, kMapFlags, -1, 0);
	host_calls_++;
	ghost_pa_[page] = kNone;
}

uint32_t
Mirror::held() const
{
	uint32_t n = 0;
	for (uint32_t s = oldest_; s != kNone; s = slots_[s].newer)
		n += slots_[s].held;
	return n;
}

// The mirror walks on every fill and every kernel copy: its reader reads
// RAM in place.
uint32_t
mirror_walk(const PhysMem &ram, uint32_t ttb, uint32_t va, arm::Translation *t, bool ext_small)
{
	auto read = [&ram](uint32_t pa, uint32_t *v) {
		if ((pa & 3) || !ram.contains(pa, 4))
			return false;
		memcpy(v, ram.host(pa), 4);
		return true;
	};
	return arm::walk_with(read, ttb, va, t, ext_small);
}

// The translation of va from the tables now in force, or the status of a
// fault that leaves nothing in the TLB.
uint32_t
Mirror::walk(uint32_t va, Entry *e)
{
	const CpuState &c = m_.cpu;
	arm::Translation t;
	const bool ext = c.cp15_ext & arm::CP15_EXT_XSCALE;
	uint32_t fsr = mirror_walk(m_.ram, c.ttb, va, &t, ext);
	if (fsr)
		return fsr;
	bool section = t.kind == arm::PageKind::Section;
	if (t.kind == arm::PageKind::Tiny || !m_.ram.contains(t.page_pa, 4096))
		return (section ? arm::FSR_EXT_SECT : arm::FSR_EXT_PAGE) | (t.domain << 4);
	// Host pages are 4 KiB: the subpages of one page must agree. In a
	// coarse table they share one descriptor, whose four AP fields are
	// one for a large page; a fine table holds one per subpage.
	bool differ = false;
	if ((t.l1desc & 3) == 3) {
		arm::Translation s;
		for (uint32_t sub = 0; sub < 4; sub++) {
			mirror_walk(m_.ram, c.ttb, (va & ~0xfffu) | (sub << 10), &s, ext);
			differ |= s.ap != t.ap;
		}
	} else if (t.kind == arm::PageKind::Small && !t.extended) {
		differ = ((t.l2desc >> 4) & 0xff) != t.ap * 0x55u;
	}
	if (differ)
		m_.fatal("kernel page 0x%08x has differing subpage permissions", va);
	*e = Entry{};
	e->page = page_index(va);
	e->pa = t.page_pa;
	e->unit_va = va & ~(t.size - 1);
	e->l1 = t.l1desc;
	e->l2pa = section ? kNone : t.l2pa;
	e->l2 = section ? 0 : t.l2desc;
	e->unit_shift = (uint8_t)__builtin_ctz(t.size);
	e->domain = (uint8_t)t.domain;
	e->ap = (uint8_t)t.ap;
	e->valid = true;
	return 0;
}

// The supervisor access check of an entry under the present domain and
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

uint32_t
Mirror::frame(uint32_t pa) const
{
	return m_.ram.contains(pa, 4) ? (pa - m_.ram.base()) >> 12 : kNone;
}

// A frame holding descriptors that latent entries came from: stores to it
// are seen, one instruction at a time.
bool
Mirror::watched(uint32_t f) const
{
	if (f == kNone || open_flag_[f])
		return false;
	return whead_[f] != kNone || (f == l1_frame_ && l1_latent_total_ != 0) || debug_flag_[f];
}

void
Mirror::debug_watch(uint32_t pa, bool on)
{
	uint32_t f = frame(pa);
	if (f == kNone)
		return;
	debug_flag_[f] = on ? 1 : 0;
	protect_frame(f);
}

bool
Mirror::debug_watched_va(uint32_t va) const
{
	uint32_t s = slot_of_[page_index(va)];
	if (s == kNone)
		return false;
	uint32_t f = frame(slots_[s].pa);
	return f != kNone && debug_flag_[f] && !open_flag_[f];
}

void
Mirror::protect(uint32_t s)
{
	Entry &e = slots_[s];
	uint8_t prot = rights(e);
	if (watched(frame(e.pa)))
		prot &= (uint8_t)~PROT_WRITE;
	if (counted(frame(e.pa)))
		prot = PROT_NONE;
	if (prot != e.prot) {
		mprotect(page_addr(e.page), 4096, prot);
		host_calls_++;
		e.prot = prot;
	}
}

void
Mirror::protect_frame(uint32_t f)
{
	if (f == kNone)
		return;
	for (uint32_t s = ahead_[f]; s != kNone; s = slots_[s].anext)
		protect(s);
}

// A new held entry for a page that has none, in the oldest entry's slot
// when all are taken.
uint32_t
Mirror::install(const Entry &ne)
{
	if (free_ == kNone)
		drop(oldest_);
	uint32_t s = free_;
	free_ = slots_[s].newer;
	Entry &e = slots_[s];
	bool listed = e.listed;
	e = ne;
	e.listed = listed;
	e.held = true;
	e.older = newest_;
	e.newer = kNone;
	if (newest_ != kNone)
		slots_[newest_].newer = s;
	else
		oldest_ = s;
	newest_ = s;
	e.dprev = kNone;
	e.dnext = dhead_[e.domain];
	if (e.dnext != kNone)
		slots_[e.dnext].dprev = s;
	dhead_[e.domain] = s;
	uint32_t f = frame(e.pa);
	e.aprev = kNone;
	e.anext = ahead_[f];
	if (e.anext != kNone)
		slots_[e.anext].aprev = s;
	ahead_[f] = s;
	e.wprev = e.wnext = kNone;
	e.hprev = e.hnext = kNone;
	count_++;
	if (e.unit_shift > 12)
		wide_[e.page >> 8]++;
	slot_of_[e.page] = s;
	list_held(s);

	uint8_t prot = rights(e);
	if (watched(f))
		prot &= (uint8_t)~PROT_WRITE;
	if (counted(f))
		prot = PROT_NONE;
	e.prot = prot;
	uint32_t &gpa = ghost_pa_[e.page];
	if (gpa == e.pa) {
		gpa = kNone;
		if (prot == PROT_NONE)
			return s;
		host_calls_++;
		if (mprotect(page_addr(e.page), 4096, prot) == 0)
			return s;
	}
	gpa = kNone;
	// Populated at once: the access that faulted would fault again only
	// to have the host fill in the page.
	int flags = MAP_FIXED | MAP_SHARED | (prot != PROT_NONE ? MAP_POPULATE : 0);
	host_calls_++;
	void *p = mmap(page_addr(e.page), 4096, prot, flags, m_.ram.fd(),
	    (off_t)(e.pa - m_.ram.base()));
	if (p == MAP_FAILED)
		m_.fatal("cannot mirror kernel page 0x%08x", (uint32_t)(uintptr_t)page_addr(e.page));
	return s;
}

// A latent entry stops depending on its descriptors staying put.
void
Mirror::unwatch(uint32_t s)
{
	Entry &e = slots_[s];
	if (e.held)
		return;
	uint32_t mib = e.page >> 8;
	if (--l1_latent_[mib] == 0)
		l1_latent_bits_[mib / 64] &= ~(1ull << (mib % 64));
	if (--l1_latent_total_ == 0)
		protect_frame(l1_frame_);
	if (e.l2pa != kNone) {
		uint32_t f = frame(e.l2pa);
		wcount_[f]--;
		if (e.wprev != kNone)
			slots_[e.wprev].wnext = e.wnext;
		else
			whead_[f] = e.wnext;
		if (e.wnext != kNone)
			slots_[e.wnext].wprev = e.wprev;
		e.wprev = e.wnext = kNone;
		if (e.hprev != kNone)
			slots_[e.hprev].hnext = e.hnext;
		else
			hhead_[desc_hash(e.l2pa)] = e.hnext;
		if (e.hnext != kNone)
			slots_[e.hnext].hprev = e.hprev;
		e.hprev = e.hnext = kNone;
		if (whead_[f] == kNone)
			protect_frame(f);
	}
	e.held = true;
}

void
Mirror::make_held(uint32_t s)
{
	if (slots_[s].held)
		return;
	unwatch(s);
	list_held(s);
}

void
Mirror::list_held(uint32_t s)
{
	if (!slots_[s].listed) {
		slots_[s].listed = true;
		held_.push_back(s);
	}
}

// What a whole invalidate leaves of an entry whose descriptors still give
// what it holds.
void
Mirror::make_latent(uint32_t s)
{
	Entry &e = slots_[s];
	e.held = false;
	uint32_t mib = e.page >> 8;
	if (l1_latent_[mib]++ == 0)
		l1_latent_bits_[mib / 64] |= 1ull << (mib % 64);
	l1_shadow_[mib] = e.l1;
	if (l1_latent_total_++ == 0)
		protect_frame(l1_frame_);
	if (e.l2pa != kNone) {
		uint32_t f = frame(e.l2pa);
		bool first = whead_[f] == kNone;
		wcount_[f]++;
		e.wprev = kNone;
		e.wnext = whead_[f];
		if (e.wnext != kNone)
			slots_[e.wnext].wprev = s;
		whead_[f] = s;
		uint32_t h = desc_hash(e.l2pa);
		e.hprev = kNone;
		e.hnext = hhead_[h];
		if (e.hnext != kNone)
			slots_[e.hnext].hprev = s;
		hhead_[h] = s;
		if (first)
			protect_frame(f);
	}
}

void
Mirror::drop(uint32_t s, bool close)
{
	unwatch(s);
	Entry &e = slots_[s];
	if (e.older != kNone)
		slots_[e.older].newer = e.newer;
	else
		oldest_ = e.newer;
	if (e.newer != kNone)
		slots_[e.newer].older = e.older;
	else
		newest_ = e.older;
	if (e.dprev != kNone)
		slots_[e.dprev].dnext = e.dnext;
	else
		dhead_[e.domain] = e.dnext;
	if (e.dnext != kNone)
		slots_[e.dnext].dprev = e.dprev;
	uint32_t f = frame(e.pa);
	if (e.aprev != kNone)
		slots_[e.aprev].anext = e.anext;
	else
		ahead_[f] = e.anext;
	if (e.anext != kNone)
		slots_[e.anext].aprev = e.aprev;
	if (close && e.prot != PROT_NONE) {
		mprotect(page_addr(e.page), 4096, PROT_NONE);
		host_calls_++;
	}
	ghost(e.page, e.pa);
	if (e.unit_shift > 12)
		wide_[e.page >> 8]--;
	slot_of_[e.page] = kNone;
	e.valid = false;
	e.newer = free_;
	free_ = s;
	count_--;
}

void
Mirror::drop_latent_mib(uint32_t mib)
{
	for (uint32_t p = mib << 8; l1_latent_[mib] != 0 && p < (mib + 1) << 8; p++) {
		uint32_t s = slot_of_[p];
		if (s != kNone && !slots_[s].held)
			drop(s);
	}
}

// Latent entries whose second-level descriptor in frame f changed go.
void
Mirror::recheck_frame(uint32_t f)
{
	for (uint32_t s = whead_[f]; s != kNone;) {
		const Entry &e = slots_[s];
		uint32_t next = e.wnext;
		uint32_t v;
		if (!m_.ram.read32(e.l2pa, &v) || v != e.l2)
			drop(s);
		s = next;
	}
}

// Latent entries whose first-level descriptor in the current table
// differs from the one they came from go. Only the megabytes holding
// latent entries are compared: the tables of every process agree on the
// kernel part, but each is a page of its own, and reading all of it at
// every switch cost more than the switch.
void
Mirror::recheck_l1()
{
	uint32_t kpart = (m_.cpu.ttb & 0xffffc000u) | 0x3000;
	if (!m_.ram.contains(kpart, 4096)) {
		for (uint32_t mib = 0; mib < 1024 && l1_latent_total_ != 0; mib++)
			drop_latent_mib(mib);
		return;
	}
	const uint8_t *t = m_.ram.host(kpart);
	for (uint32_t w = 0; w < 1024 / 64; w++) {
		for (uint64_t bits = l1_latent_bits_[w]; bits != 0; bits &= bits - 1) {
			uint32_t mib = w * 64 + (uint32_t)__builtin_ctzll(bits);
			uint32_t v;
			memcpy(&v, t + mib * 4, 4);
			if (v == l1_shadow_[mib])
				continue;
			drop_latent_mib(mib);
			l1_shadow_[mib] = v;
		}
	}
}

uint32_t
Mirror::fill(uint32_t va, bool write)
{
	uint32_t i = page_index(va);
	uint32_t s = slot_of_[i];
	if (s != kNone) {
		// Mirrored already: its rights stand until the kernel
		// invalidates the entry.
		uint32_t fsr = check(slots_[s], write);
		if (fsr != 0) {
			// The TLB keeps what it walked even when the access is
			// refused, and a latent entry is what a walk gives.
			make_held(s);
			return fsr;
		}
		if (counted(frame(slots_[s].pa))) {
			reads_counted_++;
			return kStep;
		}
		if (write && watched(frame(slots_[s].pa)))
			return kStep;
		protect(s);
		return 0;
	}
	if (!(m_.cpu.ctrl & arm::CTRL_M))
		return arm::FSR_EXT_SECT;
	Entry e;
	uint32_t fsr = walk(va, &e);
	if (fsr)
		return fsr;
	s = install(e);
	fsr = check(slots_[s], write);
	if (fsr == 0 && ((write && watched(frame(e.pa))) || counted(frame(e.pa))))
		return fill(va, write);
	return fsr;
}

void
Mirror::count_reads(uint32_t pa)
{
	const uint32_t old = counted_frame_;
	counted_frame_ = pa == kNone ? kNone : frame(pa);
	reads_counted_ = 0;
	protect_frame(old);
	protect_frame(counted_frame_);
}

void
Mirror::open(uint32_t va)
{
	uint32_t f = frame(slots_[slot_of_[page_index(va)]].pa);
	if (nopen_ == sizeof open_ / sizeof open_[0])
		m_.fatal("one store into more table pages than the mirror follows");
	open_flag_[f] = 1;
	open_[nopen_++] = f;
	protect_frame(f);
}

void
Mirror::store(uint32_t va, const void *src, uint32_t len)
{
	uint32_t f = frame(slots_[slot_of_[page_index(va)]].pa);
	uint32_t pa = m_.ram.base() + (f << 12) + (va & 0xfff);
	memcpy(m_.ram.host(pa), src, len);
	// Only the descriptors the store reached can have changed.
	bool reached = false;
	for (uint32_t d = pa & ~3u; d < pa + len; d += 4) {
		for (uint32_t s = hhead_[desc_hash(d)]; s != kNone;) {
			const Entry &e = slots_[s];
			uint32_t next = e.hnext;
			uint32_t v;
			if (e.l2pa == d) {
				reached = true;
				useless_[f] = 0;
				if (!m_.ram.read32(d, &v) || v != e.l2)
					drop(s);
			}
			s = next;
		}
	}
	if (f == l1_frame_) {
		recheck_l1();
	} else if (!reached && ++useless_[f] > 2u * wcount_[f] + 2) {
		// Stores beside the latent entries' descriptors: the page holds
		// tables being changed (the page cache's and the pager's
		// windows), and the latent entries the last whole invalidate
		// left on it make each such store a host fault. Once those
		// faults have cost about what dropping the entries and filling
		// them again would, they go, and their pages are walked again
		// on their next access. The count stands until a store reaches
		// a latent descriptor there: the windows' tables are changed
		// again after every whole invalidate, and the entries it
		// leaves latent on such a page go at its first useless store,
		// not after as many faults again.
		// Closed together: such pages lie side by side (kernel stacks,
		// pool pages), and one host call closes a run of them.
		closing_.clear();
		while (whead_[f] != kNone) {
			closing_.push_back(slots_[whead_[f]].page);
			drop(whead_[f], false);
		}
		close_runs();
	}
}

// Closes the pages in closing_ that drop left open, a run of adjacent
// ones at a time.
void
Mirror::close_runs()
{
	std::sort(closing_.begin(), closing_.end());
	for (size_t i = 0; i < closing_.size();) {
		size_t j = i + 1;
		while (j < closing_.size() && closing_[j] == closing_[j - 1] + 1)
			j++;
		mprotect(page_addr(closing_[i]), (j - i) << 12, PROT_NONE);
		host_calls_++;
		i = j;
	}
}

void
Mirror::step_done(bool unfinished)
{
	uint32_t frames[sizeof open_ / sizeof open_[0]];
	uint32_t n = nopen_;
	memcpy(frames, open_, sizeof frames);
	nopen_ = 0;
	for (uint32_t k = 0; k < n; k++)
		open_flag_[frames[k]] = 0;
	for (uint32_t k = 0; k < n; k++) {
		uint32_t f = frames[k];
		if (unfinished) {
			// A repeated store still running over the page: nothing
			// is known of what it will change, so nothing latent
			// may stay on it.
			while (whead_[f] != kNone)
				drop(whead_[f]);
			if (f == l1_frame_)
				for (uint32_t mib = 0; mib < 1024 && l1_latent_total_ != 0; mib++)
					drop_latent_mib(mib);
		} else {
			recheck_frame(f);
			if (f == l1_frame_)
				recheck_l1();
		}
		protect_frame(f);
	}
}

bool
Mirror::writable(uint32_t va)
{
	uint32_t s = slot_of_[page_index(va)];
	if (s != kNone)
		return (rights(slots_[s]) & PROT_WRITE) != 0;
	return fill(va, true) == 0;
}

// Machine code that moves data for the kernel (the user-memory copies)
// reaches kernel buffers through this rather than through the host
// mapping: the page cache's windows change their pages all the time, and
// mapping each new page in the host costs far more than the walk. Nothing
// is filled, so a page reached only so never becomes a host mapping; a
// walk is what the TLB would do on a miss.
uint8_t *
Mirror::kernel_host(uint32_t va, bool write, uint32_t *fsr)
{
	uint32_t s = slot_of_[page_index(va)];
	uint32_t pa;
	if (s != kNone) {
		*fsr = check(slots_[s], write);
		if (*fsr != 0) {
			make_held(s);
			return nullptr;
		}
		pa = slots_[s].pa;
	} else {
		if (!(m_.cpu.ctrl & arm::CTRL_M)) {
			*fsr = arm::FSR_EXT_SECT;
			return nullptr;
		}
		Entry e;
		*fsr = walk(va, &e);
		if (*fsr == 0)
			*fsr = check(e, write);
		if (*fsr != 0)
			return nullptr;
		pa = e.pa;
	}
	pa += va & 0xfff;
	if (write) {
		uint32_t f = frame(pa);
		if (watched(f)) {
			// A table page: the store must be seen as one.
			*fsr = kStep;
			return nullptr;
		}
	}
	return m_.ram.host(pa);
}

uint8_t *
Mirror::kernel_reach(uint32_t va, bool write)
{
	uint32_t st;
	uint8_t *h = kernel_host(va, write, &st);
	if (h == nullptr && st != kStep && m_.cpu.kabort != nullptr &&
	    (st & 0xf) != arm::FSR_EXT_SECT && (st & 0xf) != arm::FSR_EXT_PAGE) {
		uint32_t fsr = st | (write ? arm::FSR_WNR : 0);
		m_.cpu.fsr = fsr;
		m_.cpu.far = va;
		if (m_.cpu.kabort(fsr, va, 0) != 0)
			m_.fatal("unresolved kernel data abort at 0x%08x, status 0x%x", va, fsr);
		h = kernel_host(va, write, &st);
	}
	return h != nullptr ? h : (uint8_t *)(uintptr_t)va;
}

void
Mirror::phys_written(uint32_t pa, uint32_t len)
{
	if (len == 0 || !m_.ram.contains(pa, len))
		return;
	uint32_t first = frame(pa), last = frame(pa + len - 1);
	for (uint32_t f = first; f <= last; f++) {
		if (!watched(f))
			continue;
		recheck_frame(f);
		if (f == l1_frame_)
			recheck_l1();
		protect_frame(f);
	}
}

// Held entries were filled since the last whole invalidate: only they can
// disagree with the tables, so only they are walked again; what still
// agrees stays mapped as latent, the rest goes. Latent entries agree
// already.
void
Mirror::flush_all()
{
	bool mmu = m_.cpu.ctrl & arm::CTRL_M;
	for (uint32_t s : held_) {
		Entry &e = slots_[s];
		e.listed = false;
		if (!e.valid || !e.held)
			continue;
		Entry w;
		if (mmu && walk((uint32_t)(uintptr_t)page_addr(e.page), &w) == 0 &&
		    w.pa == e.pa && w.unit_shift == e.unit_shift && w.domain == e.domain &&
		    w.ap == e.ap && w.l1 == e.l1 && w.l2pa == e.l2pa && w.l2 == e.l2)
			make_latent(s);
		else
			drop(s);
	}
	held_.clear();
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
	// table store after the invalidate is seen. (Mapping what the tables
	// give at the invalidate, as latent, costs more than it saves: most
	// such pages are not touched again before their entry changes.)
	uint32_t first = page_index(va & 0xfff00000u);
	if (wide_[first >> 8] == 0) {
		uint32_t s = slot_of_[page_index(va)];
		if (s != kNone)
			drop(s);
		return;
	}
	for (uint32_t i = first; i < first + 256; i++) {
		uint32_t s = slot_of_[i];
		if (s != kNone && va - slots_[s].unit_va < (1u << slots_[s].unit_shift))
			drop(s);
	}
}

void
Mirror::ttb_changed(uint32_t old_ttb)
{
	if ((old_ttb & 0xffffc000u) == (m_.cpu.ttb & 0xffffc000u))
		return;
	// Latent entries follow the table now in force: those whose
	// first-level descriptor differs in it go. Kernel descriptors are
	// the same in every table, so that is rarely any.
	// The old table's page keeps its protection: every table holds the
	// same kernel descriptors, so stores to it are rare (a store then
	// faults once and reopens it), while re-protecting both pages made
	// each process switch two host calls.
	uint32_t f = frame((m_.cpu.ttb & 0xffffc000u) | 0x3000);
	if (f != l1_frame_) {
		l1_frame_ = f;
		if (l1_latent_total_ != 0)
			protect_frame(f);
	}
	if (l1_latent_total_ != 0)
		recheck_l1();
}

void
Mirror::rights_changed(uint32_t old_dacr, uint32_t old_ctrl)
{
	constexpr uint32_t kRightsBits = arm::CTRL_M | arm::CTRL_S | arm::CTRL_R;
	if ((old_ctrl ^ m_.cpu.ctrl) & kRightsBits) {
		for (uint32_t s = oldest_; s != kNone; s = slots_[s].newer)
			protect(s);
		return;
	}
	uint32_t diff = old_dacr ^ m_.cpu.dacr;
	for (uint32_t d = 0; d < 16; d++)
		if ((diff >> (2 * d)) & 3)
			for (uint32_t s = dhead_[d]; s != kNone; s = slots_[s].dnext)
				protect(s);
}

} // namespace sim

extern "C" void
sim_kfault_dispatch(sim::KFault *k)
{
	sim::Machine *m = sim::Machine::current();
	uint32_t pc = (uint32_t)k->gregs[REG_RIP];
	if (m->cpu.kabort(k->fsr, k->far, pc) != 0)
		m->fatal("unresolved kernel data abort at 0x%08x, status 0x%x", k->far, k->fsr);
	// Retried, it would fault again at once.
	if (k->wild)
		m->fatal("kernel data abort at host address 0x%llx (pc 0x%llx) taken as resolved",
		    (unsigned long long)k->host_addr, (unsigned long long)k->gregs[REG_RIP]);
}
