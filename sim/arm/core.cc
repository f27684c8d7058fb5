// Core state, coprocessor 15, the TLB, user-memory access and the run loop.

#include "sim/arm/core.h"

#include <cstring>

#include "sim/arm/exec.h"
#include "sim/arm/mix.h"
#include "sim/machine/machine.h"
#include "sys/hw.h"

namespace sim::arm {

namespace {

std::unique_ptr<Core> g_core;

inline TlbEntry &
slot(Core &c, uint32_t va)
{
	return c.tlb[(va >> 10) & (TLB_ENTRIES - 1)];
}

// A unit now held, for the bounds a single-entry invalidate checks first.
inline void
note_held(Core &c, uint32_t unit_va, uint32_t size)
{
	c.held_lo = std::min(c.held_lo, unit_va);
	c.held_hi = std::max(c.held_hi, unit_va + (size - 1));
}

// The translation of va from what a user copy holds, if it holds va's
// page.
bool
copy_held(const Core &c, uint32_t va, Translation *t)
{
	const Core::CopyEntry &h = c.copy_tlb[(va >> 12) & (Core::COPY_ENTRIES - 1)];
	if (h.tag != ((va & ~0xfffu) | 1))
		return false;
	*t = h.t;
	uint32_t size = h.t.size;
	t->pa = (h.t.pa & ~(size - 1)) | (va & (size - 1));
	t->page_pa = t->pa & ~0xfffu;
	if (t->kind == PageKind::Small && !t->extended)
		t->ap = (t->l2desc >> (4 + 2 * ((va >> 10) & 3))) & 3;
	else if (t->kind == PageKind::Large)
		t->ap = (t->l2desc >> (4 + 2 * ((va >> 14) & 3))) & 3;
	return true;
}

void
fast_hosts(TlbEntry &e)
{
	e.rhost = e.rfault ? nullptr : e.host;
	e.whost = e.wfault ? nullptr : e.host;
	uint32_t va = e.tag & ~0x3ffu;
	e.rtag = e.rhost != nullptr ? va : TLB_TAG_NONE;
	e.wtag = e.whost != nullptr ? va : TLB_TAG_NONE;
	e.rbias = e.rhost != nullptr ? (uintptr_t)e.rhost - va : 0;
	e.wbias = e.whost != nullptr ? (uintptr_t)e.whost - va : 0;
}

void
tlb_empty(TlbEntry &e)
{
	e.tag = 0;
	e.rtag = e.wtag = TLB_TAG_NONE;
}

// The rights of held entries in the domains whose bits differ in dmask,
// from each entry's own bits.
void
recompute_access(Core &c, uint32_t dmask)
{
	const CpuState &s = c.m->cpu;
	for (uint32_t k = 0; k < c.tlb_nused; k++) {
		TlbEntry &e = c.tlb[c.tlb_used[k]];
		if (!(e.tag & 1) || !((dmask >> (2 * e.t.domain)) & 3))
			continue;
		e.rfault = check(e.t, s.dacr, s.ctrl, true, false);
		e.wfault = check(e.t, s.dacr, s.ctrl, true, true);
		fast_hosts(e);
	}
}

void
control_changed(Core &c)
{
	c.align_check = c.m->cpu.ctrl & CTRL_A;
	c.mmu_on = c.m->cpu.ctrl & CTRL_M;
	recompute_access(c, ~0u);
	c.code_tag_arm = c.code_tag_thumb = 1;
}

// External abort on the access itself: linefetch when the line would have
// been fetched into an enabled cache.
uint32_t
external_status(const Core &c, const TlbEntry *e, bool ifetch)
{
	bool section = e != nullptr && e->t.kind == PageKind::Section;
	uint32_t cache_bit = ifetch ? (1u << 12) : (1u << 2);
	bool line = e != nullptr && e->t.cacheable && (c.m->cpu.ctrl & cache_bit);
	uint32_t dom = e != nullptr ? e->t.domain << 4 : 0;
	if (line)
		return (section ? FSR_EXT_LINE_SECT : FSR_EXT_LINE_PAGE) | dom;
	return (section ? FSR_EXT_SECT : FSR_EXT_PAGE) | dom;
}

// Physical address and host pointer of a user access; 0 or a fault status.
uint32_t
resolve(Core &c, uint32_t va, bool write, uint32_t *pa, uint8_t **host, const TlbEntry **ent)
{
	*ent = nullptr;
	if (!c.mmu_on) {
		*pa = va;
		*host = c.m->ram.contains(va, 1) ? c.m->ram.host(va) : nullptr;
		return 0;
	}
	const TlbEntry *e;
	uint32_t fsr = tlb_lookup(c, va, write, &e);
	if (fsr)
		return fsr;
	*ent = e;
	*pa = e->pa | (va & 0x3ff);
	*host = e->host ? e->host + (va & 0x3ff) : nullptr;
	return 0;
}

uint32_t
device_access(Core &c, uint32_t pa, uint32_t size, bool write, uint32_t *val)
{
	Machine &m = *c.m;
	int r = write ? m.bus.write(pa, size, *val) : m.bus.read(pa, size, val);
	return r == 0 ? 0 : 1;
}

// One naturally aligned access of up to 4 bytes; 0 or the fault status.
uint32_t
access(Core &c, uint32_t va, uint32_t size, bool write, uint32_t *val)
{
	uint32_t pa;
	uint8_t *host = nullptr;
	const TlbEntry *e;
	uint32_t fsr = resolve(c, va, write, &pa, &host, &e);
	if (fsr)
		return fsr;
	if (host != nullptr) {
		if (write) {
			memcpy(host, val, size);
		} else {
			*val = 0;
			memcpy(val, host, size);
		}
		return 0;
	}
	if (device_access(c, pa, size, write, val) != 0)
		return external_status(c, e, false);
	return 0;
}

} // namespace

namespace {

// The table walker's reader of descriptors: a word of RAM, or none for an
// unaligned address or one outside RAM.
struct RamWords {
	Machine &m;
	bool operator()(uint32_t a, uint32_t *v) const
	{
		if ((a & 3) || !m.ram.contains(a, 4))
			return false;
		memcpy(v, m.ram.host(a), 4);
		return true;
	}
};

uint8_t *
code_host(Core &c, uint32_t pc, uint32_t *pa)
{
	uint8_t *host = nullptr;
	const TlbEntry *e;
	resolve(c, pc, false, pa, &host, &e);
	return host;
}

// The steps of a core counting its instruction mix: each instruction on
// its own, then back to the run loop.
void
mix_step_arm(Core &c, Decoded *d, uint32_t pc, uint32_t left)
{
	c.mix[arm_insn_class(d->insn)]++;
	if (d->insn < 0xe0000000u)
		c.mix[IC_CONDITIONAL]++;
	decode_arm(d->insn, c.cfg.arch)(c, d, pc, 1);
	c.chain_left = left - 1;
}

void
mix_step_thumb(Core &c, Decoded *d, uint32_t pc, uint32_t left)
{
	c.mix[IC_THUMB]++;
	decode_thumb((uint16_t)d->insn, c.cfg.arch)(c, d, pc, 1);
	c.chain_left = left - 1;
}

// Undecoded entries run these: decode from memory, then run on.
void
decode_stub_arm(Core &c, Decoded *d, uint32_t pc, uint32_t left)
{
	uint32_t i, pa = 0;
	const uint8_t *code = code_host(c, pc, &pa);
	memcpy(&i, code, 4);
	code_seen(c, pa, &i, 4);
	Step jit = c.mix ? nullptr : jit_translate(c, d, pc, pa, code, 256 - ((pc >> 2) & 0xff));
	arm_fields(d, i);
	d->fn = jit ? jit : c.mix ? mix_step_arm : decode_arm(i, c.cfg.arch);
	d->fn(c, d, pc, left);
}

void
decode_stub_thumb(Core &c, Decoded *d, uint32_t pc, uint32_t left)
{
	uint16_t h;
	uint32_t pa = 0;
	memcpy(&h, code_host(c, pc, &pa), 2);
	code_seen(c, pa, &h, 2);
	d->insn = h;
	d->fn = c.mix ? mix_step_thumb : decode_thumb(h, c.cfg.arch);
	d->fn(c, d, pc, left);
}

void
dpage_clear(DecodedPage &p)
{
	for (Decoded &d : p.arm)
		d = {decode_stub_arm, 0, 0, 0, 0, 0};
	for (Decoded &d : p.thumb)
		d = {decode_stub_thumb, 0, 0, 0, 0, 0};
	p.seen = 0;
}

// Whether the bytes the page's entries were decoded from are memory's now.
bool
dpage_same(const DecodedPage &p, const uint8_t *now)
{
	for (uint64_t left = p.seen; left != 0; left &= left - 1) {
		uint32_t off = (uint32_t)__builtin_ctzll(left) * 64;
		if (memcmp(p.code + off, now + off, 64) != 0)
			return false;
	}
	return true;
}

} // namespace

Core *
core_current()
{
	return g_core && g_core->m == Machine::current() ? g_core.get() : nullptr;
}

uint32_t
tlb_lookup(Core &c, uint32_t va, bool write, const TlbEntry **out)
{
	TlbEntry &e = slot(c, va);
	if (e.tag != ((va & ~0x3ffu) | 1)) {
		Machine &m = *c.m;
		Translation t;
		if (!copy_held(c, va, &t)) {
			uint32_t fsr = walk_with(RamWords{m}, m.cpu.ttb, va, &t,
			    m.cpu.cp15_ext & CP15_EXT_XSCALE);
			if (fsr)
				return fsr;
		}
		e.t = t;
		e.tag = (va & ~0x3ffu) | 1;
		e.pa = t.pa & ~0x3ffu;
		e.host = m.ram.contains(e.pa, 1024) ? m.ram.host(e.pa) : nullptr;
		e.unit_size = t.size;
		e.unit_va = va & ~(t.size - 1);
		c.tlb_maxunit = std::max(c.tlb_maxunit, t.size);
		note_held(c, e.unit_va, t.size);
		uint32_t i = (uint32_t)(&e - c.tlb);
		if (!c.tlb_listed[i]) {
			c.tlb_listed[i] = true;
			c.tlb_used[c.tlb_nused++] = (uint16_t)i;
		}
		e.rfault = check(t, m.cpu.dacr, m.cpu.ctrl, true, false);
		e.wfault = check(t, m.cpu.dacr, m.cpu.ctrl, true, true);
		fast_hosts(e);
	}
	*out = &e;
	return write ? e.wfault : e.rfault;
}

void
tlb_flush_all(Core &c)
{
	for (uint32_t k = 0; k < c.tlb_nused; k++) {
		tlb_empty(c.tlb[c.tlb_used[k]]);
		c.tlb_listed[c.tlb_used[k]] = false;
	}
	c.tlb_nused = 0;
	c.tlb_maxunit = 0;
	for (uint32_t k = 0; k < c.copy_nused; k++) {
		c.copy_tlb[c.copy_used[k]].tag = 0;
		c.copy_tlb[c.copy_used[k]].listed = false;
	}
	c.copy_nused = 0;
	c.copy_maxunit = 0;
	c.held_lo = UINT32_MAX;
	c.held_hi = 0;
	c.code_tag_arm = c.code_tag_thumb = 1;
}

void
tlb_flush_va(Core &c, uint32_t va)
{
	c.code_tag_arm = c.code_tag_thumb = 1;
	if (va < c.held_lo || va > c.held_hi)
		return;
	// An entry covering va lies in the slots of its own aligned unit, which
	// the largest aligned unit around va contains.
	const uint32_t span = std::max(c.tlb_maxunit, 1024u) >> 10;
	if (span >= TLB_ENTRIES) {
		for (TlbEntry &e : c.tlb)
			if ((e.tag & 1) && va - e.unit_va < e.unit_size)
				tlb_empty(e);
	} else {
		const uint32_t first = (va & ~((span << 10) - 1)) >> 10;
		for (uint32_t i = 0; i < span; i++) {
			TlbEntry &e = c.tlb[(first + i) & (TLB_ENTRIES - 1)];
			if ((e.tag & 1) && va - e.unit_va < e.unit_size)
				tlb_empty(e);
		}
	}
	// The same for what copies hold, a slot per 4 KiB page.
	const uint32_t pages = std::max(c.copy_maxunit, 4096u) >> 12;
	const uint32_t n = std::min(pages, Core::COPY_ENTRIES);
	const uint32_t first = pages >= Core::COPY_ENTRIES ? 0 : (va & ~((pages << 12) - 1)) >> 12;
	for (uint32_t i = 0; i < n; i++) {
		Core::CopyEntry &h = c.copy_tlb[(first + i) & (Core::COPY_ENTRIES - 1)];
		if ((h.tag & 1) && va - h.unit_va < h.t.size)
			h.tag = 0;
	}
}

// A whole invalidate, as a process switch makes one: what a page's entries
// were decoded from is compared with its code at the page's next fetch,
// and only pages whose code changed decode afresh (that fetch would read
// those bytes). Comparing every page here made each switch cost as much
// as all the code ever run; most pages are not fetched before the next
// invalidate. The pages kept stay bounded.
void
icache_flush_all(Core &c)
{
	constexpr size_t kKeptPages = 512;
	if (c.dpages_used.size() > kKeptPages) {
		for (uint32_t i : c.dpages_used)
			c.dpages[i].reset();
		c.dpages_used.clear();
		c.jit_used = 0;
	} else {
		for (uint32_t i : c.dpages_used)
			c.dpages[i]->unchecked = true;
	}
	c.code_tag_arm = c.code_tag_thumb = 1;
}

void
icache_flush_decoded(Core &c)
{
	for (uint32_t i : c.dpages_used)
		dpage_clear(*c.dpages[i]);
}

void
code_seen(Core &c, uint32_t pa, const void *bytes, uint32_t len)
{
	uint32_t i = (pa - c.m->ram.base()) >> 12;
	DecodedPage *p = c.dpages[i].get();
	if (p == nullptr)
		return;
	uint32_t off = pa & 0xfff;
	// A chunk seen for the first time takes memory's bytes around the
	// decoded ones; later decodes in it record just their own bytes.
	for (uint32_t k = off >> 6; k <= (off + len - 1) >> 6; k++)
		if ((p->seen & (1ull << k)) == 0) {
			p->seen |= 1ull << k;
			memcpy(p->code + k * 64, c.m->ram.host(c.m->ram.base() + (i << 12) + k * 64), 64);
		}
	memcpy(p->code + off, bytes, len);
}

void
icache_flush_va(Core &c, uint32_t va)
{
	// Only a translation the TLB already holds names the line; without one
	// there is nothing the operation could reach cheaply, so drop it all.
	TlbEntry &e = slot(c, va);
	uint32_t pa = va;
	if (c.mmu_on) {
		if (e.tag != ((va & ~0x3ffu) | 1)) {
			icache_flush_all(c);
			return;
		}
		pa = e.pa | (va & 0x3ff);
	}
	if (!c.m->ram.contains(pa, 1))
		return;
	uint32_t i = (pa - c.m->ram.base()) >> 12;
	if (c.dpages[i])
		dpage_clear(*c.dpages[i]);
	c.code_tag_arm = c.code_tag_thumb = 1;
}

bool
mem_read_slow(Core &c, uint32_t va, uint32_t size, uint32_t *val)
{
	uint32_t mis = va & (size - 1);
	if (mis && c.align_check) {
		raise_dabt(c, FSR_ALIGN, va);
		return false;
	}
	uint32_t fsr = access(c, va - mis, size, false, val);
	if (fsr) {
		raise_dabt(c, fsr, va);
		return false;
	}
	// An unaligned word load rotates the aligned word.
	if (mis && size == 4)
		*val = (*val >> (8 * mis)) | (*val << (32 - 8 * mis));
	return true;
}

bool
mem_write_slow(Core &c, uint32_t va, uint32_t size, uint32_t val)
{
	uint32_t mis = va & (size - 1);
	if (mis && c.align_check) {
		raise_dabt(c, FSR_ALIGN, va);
		return false;
	}
	uint32_t fsr = access(c, va - mis, size, true, &val);
	if (fsr) {
		raise_dabt(c, fsr, va);
		return false;
	}
	return true;
}

namespace {

DecodedPage *
dpage(Core &c, uint32_t pa)
{
	uint32_t i = (pa - c.m->ram.base()) >> 12;
	const uint8_t *now = c.m->ram.host(c.m->ram.base() + (i << 12));
	if (!c.dpages[i]) {
		c.dpages[i] = std::make_unique<DecodedPage>();
		dpage_clear(*c.dpages[i]);
		c.dpages_used.push_back(i);
	} else if (c.dpages[i]->unchecked) {
		DecodedPage &p = *c.dpages[i];
		p.unchecked = false;
		if (!dpage_same(p, now))
			dpage_clear(p);
	}
	return c.dpages[i].get();
}

// Makes the 1 KiB block holding pc the current code block, or raises the
// prefetch abort.
bool
fetch_block(Core &c, uint32_t pc, bool thumb)
{
	uint32_t pa;
	uint8_t *host = nullptr;
	const TlbEntry *e;
	uint32_t fsr = resolve(c, pc, false, &pa, &host, &e);
	if (fsr == 0 && host == nullptr)
		fsr = external_status(c, e, true);
	if (fsr) {
		c.exc_fsr = fsr;
		c.exc_far = pc;
		raise(c, HW_EXC_PABT, pc + 4);
		return false;
	}
	DecodedPage *d = dpage(c, pa);
	uint32_t off = pa & 0xc00;
	if (thumb) {
		c.code_thumb = &d->thumb[off >> 1];
		c.code_tag_thumb = pc & ~0x3ffu;
	} else {
		c.code_arm = &d->arm[off >> 2];
		c.code_tag_arm = pc & ~0x3ffu;
	}
	return true;
}

// The most a run's host code is handed at once: its loops go round
// without coming back here every block's worth of instructions.
constexpr uint32_t kRunAllowance = 1u << 16;

// A run hands a block's steps their allowance; they come back here when
// execution leaves the sequence (branch, exception, state change) or the
// block.
uint64_t
run_arm(Core &c, uint64_t budget)
{
	uint64_t n = 0;
	while (n < budget) {
		uint32_t pc = c.pc;
		if ((pc & ~0x3ffu) != c.code_tag_arm && !fetch_block(c, pc, false))
			break;
		uint32_t idx = (pc >> 2) & 0xff;
		uint32_t most = jit_step(c, c.code_arm[idx].fn) ? kRunAllowance : 256 - idx;
		uint32_t left = budget - n < most ? (uint32_t)(budget - n) : most;
		c.code_arm[idx].fn(c, &c.code_arm[idx], pc, left);
		n += left - c.chain_left - c.withheld;
		c.withheld = 0;
		if (c.stop)
			break;
	}
	return n;
}

uint64_t
run_thumb(Core &c, uint64_t budget)
{
	uint64_t n = 0;
	while (n < budget) {
		uint32_t pc = c.pc;
		if ((pc & ~0x3ffu) != c.code_tag_thumb && !fetch_block(c, pc, true))
			break;
		uint32_t idx = (pc >> 1) & 0x1ff;
		uint32_t left = budget - n < 512 - idx ? (uint32_t)(budget - n) : 512 - idx;
		c.code_thumb[idx].fn(c, &c.code_thumb[idx], pc, left);
		n += left - c.chain_left;
		if (c.stop)
			break;
	}
	return n;
}

} // namespace

uint64_t
core_run(Core &c, uint64_t budget)
{
	uint64_t n = 0;
	while (n < budget) {
		c.stop = false;
		n += c.thumb() ? run_thumb(c, budget - n) : run_arm(c, budget - n);
		if (c.exc)
			break;
	}
	c.retired += n;
	return n;
}

namespace {

constexpr uint64_t kMaxBatch = 1u << 20;

bool
intr_pending(const Core &c, uint32_t *exc)
{
	const CpuState &s = c.m->cpu;
	if (s.fiq_line && !(c.psr_rest & PSR_F)) {
		*exc = HW_EXC_FIQ;
		return true;
	}
	if (s.irq_line && !(c.psr_rest & PSR_I)) {
		*exc = HW_EXC_IRQ;
		return true;
	}
	return false;
}

// Instructions retire at the board's CPU clock, one cycle each. In
// real-time mode the host's clock has moved on: what it made due runs.
void
advance_time(Core &c, uint64_t n)
{
	Machine &m = *c.m;
	if (m.clock.mode() != Clock::Mode::Deterministic) {
		m.clock.run_due();
		return;
	}
	uint64_t hz = m.board.cpu_hz;
	uint64_t total = n * 1000000000ull + c.time_rem;
	c.time_rem = total % hz;
	m.clock.advance(total / hz);
}

uint64_t
budget_to_next_event(Core &c)
{
	Machine &m = *c.m;
	if (m.clock.mode() != Clock::Mode::Deterministic)
		return 100000;
	uint64_t next = m.clock.next_event(), now = m.clock.now();
	if (next == UINT64_MAX)
		return kMaxBatch;
	if (next <= now)
		return 1;
	uint64_t hz = m.board.cpu_hz;
	uint64_t left = (next - now) * hz;
	uint64_t insns = left > c.time_rem ? (left - c.time_rem + 999999999ull) / 1000000000ull : 1;
	return insns < kMaxBatch ? (insns ? insns : 1) : kMaxBatch;
}

BankIndex
bank_for(uint32_t exc)
{
	switch (exc) {
	case HW_EXC_SWI:
		return BANK_SVC;
	case HW_EXC_UNDEF:
		return BANK_UND;
	case HW_EXC_PABT:
	case HW_EXC_DABT:
		return BANK_ABT;
	case HW_EXC_FIQ:
		return BANK_FIQ;
	default:
		return BANK_IRQ;
	}
}

// Takes the exception as the core would: banked lr and SPSR of the
// exception's mode, fault registers, interrupts masked. The kernel runs in
// supervisor mode, so the machine's status register says SVC afterwards.
uint32_t
take_exception(Core &c, hw_uregs *u)
{
	Machine &m = *c.m;
	advance_time(c, kExceptionEntryCycles);
	c.excl_open = false;
	uint32_t user = c.cpsr();
	for (int i = 0; i < 15; i++)
		u->r[i] = c.r[i];
	u->r[15] = c.exc_lr;
	u->cpsr = user;
	Bank &b = c.bank[bank_for(c.exc)];
	b.lr = c.exc_lr;
	b.spsr = user;
	switch (c.exc) {
	case HW_EXC_DABT:
		m.cpu.fsr = c.exc_fsr;
		m.cpu.far = c.exc_far;
		u->fsr = c.exc_fsr;
		u->far = c.exc_far;
		break;
	case HW_EXC_PABT:
		// The core keeps the prefetch status in the instruction FSR and
		// leaves the FAR alone; the record still names the address.
		m.cpu.ifsr = c.exc_fsr;
		u->fsr = c.exc_fsr;
		u->far = c.exc_far;
		break;
	case HW_EXC_SWI:
	case HW_EXC_UNDEF:
		u->insn = c.exc_insn;
		break;
	default:
		break;
	}
	uint32_t f = (user & PSR_F) | (c.exc == HW_EXC_FIQ ? PSR_F : 0);
	m.cpu.cpsr = (m.cpu.cpsr & 0xf0000000u) | MODE_SVC | PSR_I | f;
	uint32_t exc = c.exc;
	c.exc = 0;
	return exc;
}

uint32_t
user_run(void *regs)
{
	Core &c = *g_core;
	Machine &m = *c.m;
	hw_uregs *u = (hw_uregs *)regs;
	for (int i = 0; i < 15; i++)
		c.r[i] = u->r[i];
	// Only user mode runs here; the mode bits cannot say otherwise.
	c.set_cpsr((u->cpsr & ~PSR_MODE) | MODE_USR);
	c.pc = u->r[15] & (c.thumb() ? ~1u : ~3u);
	c.exc = 0;
	m.cpu.cpsr = c.cpsr();
	// The interrupts the return's time made due are taken before the
	// first instruction.
	advance_time(c, kExceptionReturnCycles);
	for (;;) {
		uint32_t exc;
		if (intr_pending(c, &exc)) {
			c.exc = exc;
			c.exc_lr = c.pc + 4;
			return take_exception(c, u);
		}
		uint64_t n = core_run(c, budget_to_next_event(c));
		advance_time(c, n);
		if (c.exc)
			return take_exception(c, u);
	}
}

// A user copy's translation of va: a held entry if the TLB has one, else
// what an earlier copy walked since the last invalidate, else the walk of
// the tables as they are, held for the next copy. Filling the TLB's own
// entries and re-checking each at every domain change cost more than the
// copy's walks: a socket's 64 KiB transfer filled 64 entries after each
// process switch, and only the copy used them. Faults and device memory
// take resolve, so a refused access leaves what it did before. *span is
// how far from va the same translation and rights reach: the rest of the
// page, up to a KiB the TLB holds or whose subpage rights differ, since
// the copy would resolve each of those KiBs the same way.
uint32_t
copy_resolve(Core &c, uint32_t va, bool write, uint32_t *pa, uint8_t **host,
    const TlbEntry **ent, uint32_t *span)
{
	*span = 1024 - (va & 0x3ff);
	if (!c.mmu_on || slot(c, va).tag == ((va & ~0x3ffu) | 1))
		return resolve(c, va, write, pa, host, ent);
	Machine &m = *c.m;
	Translation t;
	if (!copy_held(c, va, &t)) {
		if (walk_with(RamWords{m}, m.cpu.ttb, va, &t, m.cpu.cp15_ext & CP15_EXT_XSCALE) != 0 ||
		    t.kind == PageKind::Tiny)
			return resolve(c, va, write, pa, host, ent);
		uint32_t i = (va >> 12) & (Core::COPY_ENTRIES - 1);
		Core::CopyEntry &h = c.copy_tlb[i];
		if (!h.listed) {
			h.listed = true;
			c.copy_used[c.copy_nused++] = (uint16_t)i;
		}
		h.tag = (va & ~0xfffu) | 1;
		h.unit_va = va & ~(t.size - 1);
		h.t = t;
		c.copy_maxunit = std::max(c.copy_maxunit, t.size);
		note_held(c, h.unit_va, t.size);
	}
	uint32_t block = t.pa & ~0x3ffu;
	if (check(t, m.cpu.dacr, m.cpu.ctrl, true, write) != 0 || !m.ram.contains(block, 1024))
		return resolve(c, va, write, pa, host, ent);
	*ent = nullptr;
	*pa = t.pa;
	*host = m.ram.host(block) + (va & 0x3ff);
	const bool subpages = t.kind == PageKind::Small && !t.extended;
	for (uint32_t next = (va & ~0x3ffu) + 1024; (next & 0xfff) != 0; next += 1024) {
		if (slot(c, next).tag == (next | 1) ||
		    !m.ram.contains(block + (next - (va & ~0x3ffu)), 1024) ||
		    (subpages && ((t.l2desc >> (4 + 2 * ((next >> 10) & 3))) & 3) != t.ap))
			break;
		*span += 1024;
	}
	return 0;
}

uint32_t
user_access(uint32_t uva, void *kbuf, uint32_t len, uint32_t flags, uint32_t *done,
    uint32_t *fsr, uint32_t *far)
{
	Core &c = *g_core;
	bool write = flags & HW_UA_WRITE;
	uint8_t *k = (uint8_t *)kbuf;
	uint32_t moved = 0;
	// Pieces whose host memory follows on are copied in one call: a 64 KiB
	// transfer was 64 copies of 1 KiB, each through the kernel windows.
	uint8_t *run = nullptr;
	uint32_t run_at = 0, run_len = 0;
	auto flush = [&] {
		if (run_len == 0)
			return;
		if (write)
			hw_kernel_copy(run, k + run_at, run_len);
		else
			hw_kernel_copy(k + run_at, run, run_len);
		run_len = 0;
	};
	while (moved < len) {
		uint32_t va = uva + moved;
		uint32_t n = 1024 - (va & 0x3ff);
		if (n > len - moved)
			n = len - moved;
		uint32_t pa = 0;
		uint8_t *host;
		const TlbEntry *e;
		uint32_t span;
		uint32_t st = copy_resolve(c, va, write, &pa, &host, &e, &span);
		if (st == 0 && host != nullptr && span > n)
			n = std::min(span, len - moved);
		if (st != 0 || host == nullptr)
			flush();
		if (st == 0 && host == nullptr) {
			// Device memory: byte by byte through the bus.
			for (uint32_t i = 0; i < n && st == 0; i++) {
				uint32_t v = k[moved + i];
				if (device_access(c, pa + i, 1, write, &v) != 0)
					st = external_status(c, e, false);
				else if (!write)
					k[moved + i] = (uint8_t)v;
				if (st)
					va += i;
			}
		} else if (st == 0) {
			// The kernel side as the kernel's own access reaches it, so
			// a page-cache window copied into needs no host mapping.
			if (run_len != 0 && run + run_len != host)
				flush();
			if (run_len == 0) {
				run = host;
				run_at = moved;
			}
			run_len += n;
		}
		if (st) {
			c.m->cpu.fsr = *fsr = st;
			c.m->cpu.far = *far = va;
			*done = va - uva;
			return 1;
		}
		moved += n;
	}
	flush();
	*done = moved;
	return 0;
}

uint32_t
user_cas32(uint32_t uva, uint32_t expect, uint32_t nval, uint32_t *actual, uint32_t *fsr,
    uint32_t *far)
{
	Core &c = *g_core;
	uint32_t st = 0, old = 0;
	if (uva & 3)
		st = FSR_ALIGN;
	if (st == 0)
		st = access(c, uva, 4, false, &old);
	// A swap-like access: the write permission is checked even when the
	// values differ, as SWP would.
	if (st == 0) {
		uint32_t v = old == expect ? nval : old;
		st = access(c, uva, 4, true, &v);
	}
	if (st) {
		c.m->cpu.fsr = *fsr = st;
		c.m->cpu.far = *far = uva;
		return 1;
	}
	*actual = old;
	return 0;
}

// The core's part of a coprocessor 15 access: its TLB, its decoded
// instructions, and the counts tests read.
void
cp15_op(const Cp15Access &a, uint32_t val, bool write)
{
	Core &c = *g_core;
	const Cp15 op = a.op;
	if (!write) {
		if (op == Cp15::DcTestClean)
			c.ops[OP_DC_WB_ALL]++;
		else if (op == Cp15::DcTestCleanInv)
			c.ops[OP_DC_WBINV_ALL]++;
		return;
	}
	switch (op) {
	case Cp15::Control:
		control_changed(c);
		break;
	case Cp15::Ttb:
		c.ops[OP_TTB]++;
		break;
	case Cp15::Dacr:
		c.ops[OP_DACR]++;
		// Rewritten with the value it holds (each process switch): no
		// entry's rights change.
		if (val == c.dacr_seen)
			break;
		recompute_access(c, val ^ c.dacr_seen);
		c.dacr_seen = val;
		c.code_tag_arm = c.code_tag_thumb = 1;
		break;
	case Cp15::IcInvAll:
		c.ops[OP_IC_INV_ALL]++;
		icache_flush_all(c);
		break;
	case Cp15::IcOther:
		c.ops[OP_IC_INV_ALL]++;
		break;
	case Cp15::IcInvLine:
		c.ops[OP_IC_INV_LINE]++;
		icache_flush_va(c, val);
		break;
	case Cp15::DcInvAll:
		c.ops[OP_DC_INV_ALL]++;
		break;
	case Cp15::DcInvLine:
		c.ops[OP_DC_INV_LINE]++;
		break;
	case Cp15::IdcInvAll:
		c.ops[OP_DC_INV_ALL]++;
		c.ops[OP_IC_INV_ALL]++;
		icache_flush_all(c);
		break;
	case Cp15::DcWbLine:
		c.ops[OP_DC_WB_LINE]++;
		break;
	case Cp15::DrainWb:
		c.ops[OP_DRAIN_WB]++;
		break;
	case Cp15::DcWbInvLine:
		c.ops[OP_DC_WBINV_LINE]++;
		break;
	// One TLB serves both sides here, so either side's invalidate drops
	// what it holds; a split TLB's operations are counted by side.
	case Cp15::TlbInvAll:
		c.ops[OP_TLB_ALL]++;
		if (!c.cfg.unified_tlb) {
			if (a.crm != 6)
				c.ops[OP_ITLB_ALL]++;
			if (a.crm != 5)
				c.ops[OP_DTLB_ALL]++;
		}
		tlb_flush_all(c);
		break;
	case Cp15::TlbInvVa:
		c.ops[OP_TLB_SE]++;
		if (!c.cfg.unified_tlb)
			c.ops[a.crm == 5 ? OP_ITLB_SE : OP_DTLB_SE]++;
		tlb_flush_va(c, val);
		break;
	case Cp15::DcAllocLine:
		c.ops[OP_DC_ALLOC_LINE]++;
		break;
	case Cp15::BtbInv:
		c.ops[OP_BTB_INV]++;
		break;
	case Cp15::AuxControl:
		c.ops[OP_AUX_CTRL]++;
		break;
	case Cp15::DcWbAll:
		c.ops[OP_DC_WB_ALL]++;
		break;
	case Cp15::DcWbInvAll:
		c.ops[OP_DC_WBINV_ALL]++;
		break;
	case Cp15::PrefetchFlush:
		c.ops[OP_PREFETCH_FLUSH]++;
		break;
	case Cp15::WaitForInt:
		c.ops[OP_WFI]++;
		break;
	case Cp15::RangeEnd: {
		// Counted as the lines the range covers, as that many line
		// operations would be.
		const uint32_t line = 1u << (((c.cfg.cache_type >> 12) & 3) + 3);
		const uint32_t n = ((val & ~(line - 1)) - (c.m->cpu.range_start & ~(line - 1))) / line + 1;
		c.ops[a.crm == 13 ? OP_DC_WB_LINE : a.crm == 14 ? OP_DC_INV_LINE : OP_DC_WBINV_LINE] += n;
		break;
	}
	case Cp15::FcsePid:
		// The StrongARM's process ID relocates every address below
		// 32 MiB, which the MMU model does not do.
		if (c.cfg.variant == Variant::StrongARM && val != 0)
			c.m->fatal("StrongARM process ID 0x%08x written: only 0 is supported", val);
		break;
	default:
		break;
	}
}

// Line operations in a batch: counted per line; an instruction line drops
// the decoded entries of its page, so each page is reached once.
void
cp15_lines(const Cp15Access &a, uint32_t va, uint32_t n, uint32_t line)
{
	Core &c = *g_core;
	switch (a.op) {
	case Cp15::DcWbLine:
		c.ops[OP_DC_WB_LINE] += n;
		break;
	case Cp15::DcWbInvLine:
		c.ops[OP_DC_WBINV_LINE] += n;
		break;
	case Cp15::DcInvLine:
		c.ops[OP_DC_INV_LINE] += n;
		break;
	case Cp15::DcAllocLine:
		c.ops[OP_DC_ALLOC_LINE] += n;
		break;
	case Cp15::IcInvLine: {
		c.ops[OP_IC_INV_LINE] += n;
		if (n == 0)
			break;
		uint32_t end = va + (n - 1) * line;
		for (uint32_t p = va; ; p = (p & ~0xfffu) + 0x1000) {
			icache_flush_va(c, p);
			if ((p & ~0xfffu) == (end & ~0xfffu))
				break;
		}
		break;
	}
	default:
		for (uint32_t i = 0; i < n; i++)
			cp15_op(a, va + i * line, true);
		break;
	}
}

// Cycles of the board's clock in the first ns virtual nanoseconds.
uint64_t
cycles_at(const Machine &m, uint64_t ns)
{
	return (uint64_t)((unsigned __int128)ns * m.board.cpu_hz / 1000000000u);
}

// The clock counter's count now, overflowed past 32 bits or not.
uint64_t
ccnt_now(const Core &c)
{
	if (!(c.pmnc & PMNC_E))
		return c.ccnt_at;
	const uint64_t now = c.m->clock.now();
	uint64_t from = cycles_at(*c.m, c.ccnt_ref_ns), to = cycles_at(*c.m, now);
	if (c.pmnc & PMNC_D) {
		from /= 64;
		to /= 64;
	}
	return c.ccnt_at + (to - from);
}

// The count restarted from v at the present time.
void
ccnt_set(Core &c, uint64_t v)
{
	c.ccnt_at = v;
	c.ccnt_ref_ns = c.m->clock.now();
}

bool pmu_interrupting(const Core &c);

// The interrupt line after a change, and the clock counter's next
// overflow as an event while its interrupt is enabled.
void
pmu_changed(Core &c)
{
	if (!c.pmu_irq)
		return;
	Machine &m = *c.m;
	if (c.pmu_event != 0) {
		m.clock.cancel(c.pmu_event);
		c.pmu_event = 0;
	}
	constexpr uint32_t CC_IE = 1u << 6;
	if ((c.pmnc & PMNC_E) && (c.pmnc & CC_IE) && m.board.cpu_hz != 0) {
		const uint64_t n = ccnt_now(c);
		const uint64_t left = n >> 32 ? 0 : (1ull << 32) - n;
		const uint64_t cycles = left * ((c.pmnc & PMNC_D) ? 64 : 1);
		const uint64_t ns = (uint64_t)(((unsigned __int128)cycles * 1000000000u +
		    m.board.cpu_hz - 1) / m.board.cpu_hz);
		Core *cp = &c;
		c.pmu_event = m.clock.schedule(m.clock.now() + ns, [cp] {
			cp->pmu_event = 0;
			const uint64_t v = ccnt_now(*cp);
			cp->pmnc |= PMNC_CCNT_OVERFLOW;
			ccnt_set(*cp, v & 0xffffffffu);
			pmu_changed(*cp);
		});
	}
	c.pmu_irq(pmu_interrupting(c));
}

bool
xscale_cp14(const CpAccess &a, uint32_t &val, bool write)
{
	Core &c = *g_core;
	switch (cp14_decode(a)) {
	case Cp14::Pmnc:
		if (!write) {
			val = c.pmnc;
			return true;
		}
		// The count so far stands before the enable or divider changes.
		ccnt_set(c, ccnt_now(c));
		c.pmnc = (val & ~(PMNC_P | PMNC_C | PMNC_FLAGS)) |
		    (c.pmnc & PMNC_FLAGS & ~(val & PMNC_FLAGS));
		if (val & PMNC_P)
			c.pmn[0] = c.pmn[1] = 0;
		if (val & PMNC_C)
			ccnt_set(c, 0);
		pmu_changed(c);
		return true;
	case Cp14::Ccnt:
		if (write) {
			ccnt_set(c, val);
			pmu_changed(c);
			return true;
		}
		{
			uint64_t n = ccnt_now(c);
			if (n >> 32) {
				c.pmnc |= PMNC_CCNT_OVERFLOW;
				ccnt_set(c, n & 0xffffffffu);
			}
			val = (uint32_t)n;
		}
		return true;
	case Cp14::Pmn0:
	case Cp14::Pmn1: {
		// No events are modelled: the counters hold what was written.
		uint32_t &r = c.pmn[a.crn - 2];
		if (write)
			r = val;
		else
			val = r;
		return true;
	}
	case Cp14::Cclkcfg:
		if (write)
			c.cclkcfg = val;
		else
			val = c.cclkcfg;
		return true;
	case Cp14::Pwrmode:
		if (!write) {
			val = c.pwrmode;
			return true;
		}
		c.pwrmode = val & 3;
		// Idle until the next interrupt; the core is active again after.
		if (c.pwrmode == 1) {
			c.ops[OP_IDLE]++;
			hw_idle();
			c.pwrmode = 0;
		}
		return true;
	default:
		return false;
	}
}

// The ARM1136's performance monitor: its control register has the
// XScale's layout where the cycle counter is concerned (enable, reset,
// divider, the overflow flag at bit 10). Each access costs what a register
// access does, so that a loop polling the counter moves virtual time.
bool
arm1136_cp15_reg(const Cp15Access &a, uint32_t &val, bool write)
{
	Core &c = *g_core;
	Machine &m = *c.m;
	if (m.clock.mode() == Clock::Mode::Deterministic)
		m.clock.advance(m.reg_cost_ns);
	else
		m.clock.run_due();
	// Past 32 bits the count wraps and raises the overflow flag once.
	const uint64_t n = ccnt_now(c);
	if (n >> 32) {
		c.pmnc |= PMNC_CCNT_OVERFLOW;
		ccnt_set(c, n & 0xffffffffu);
	}
	if (a.op == Cp15::CycleCount) {
		if (write)
			ccnt_set(c, val);
		else
			val = (uint32_t)ccnt_now(c);
		return true;
	}
	if (!write) {
		val = c.pmnc;
		return true;
	}
	ccnt_set(c, ccnt_now(c));
	c.pmnc = (val & ~(PMNC_P | PMNC_C | PMNC_FLAGS)) | (c.pmnc & PMNC_FLAGS & ~(val & PMNC_FLAGS));
	if (val & PMNC_C)
		ccnt_set(c, 0);
	return true;
}

// The performance monitor interrupts when a counter it enables overflowed
// (the XScale's enables at bits 4-6, its flags at 8-10).
bool
pmu_interrupting(const Core &c)
{
	return ((c.pmnc >> 4) & (c.pmnc >> 8) & 7) != 0;
}

// The active sources of the i80200's interrupt unit: asserted and enabled.
uint32_t
icu_sources(const Core &c)
{
	uint32_t src = 0;
	if (c.extirq_in && (c.intctl & ICU_EXTIRQ))
		src |= INTSRC_EXTIRQ;
	if (pmu_interrupting(c) && (c.intctl & ICU_PMU))
		src |= INTSRC_PMU;
	return src;
}

// Drives the core's lines from the interrupt unit, each source to the
// line its steering bit names.
void
icu_drive(Core &c)
{
	const uint32_t src = icu_sources(c);
	bool irq = false, fiq = false;
	if (src & INTSRC_EXTIRQ)
		(c.intstr & ICU_EXTIRQ ? fiq : irq) = true;
	if (src & INTSRC_PMU)
		(c.intstr & ICU_PMU ? fiq : irq) = true;
	if (irq != c.m->cpu.irq_line)
		c.m->set_irq(irq);
	if (fiq != c.m->cpu.fiq_line)
		c.m->set_fiq(fiq);
}

bool
i80200_cp13(const CpAccess &a, uint32_t &val, bool write)
{
	Core &c = *g_core;
	switch (cp13_decode(a)) {
	case Cp13::Intctl:
		if (!write) {
			val = c.intctl;
			return true;
		}
		c.intctl = val & ICU_MASK;
		icu_drive(c);
		return true;
	case Cp13::Intsrc:
		if (write)
			return false;
		val = icu_sources(c);
		return true;
	case Cp13::Intstr:
		if (!write) {
			val = c.intstr;
			return true;
		}
		c.intstr = val & ICU_MASK;
		icu_drive(c);
		return true;
	default:
		return false;
	}
}

// The core's part of another coprocessor's access: the counts tests read.
void
cp_op(const CpAccess &a, uint32_t val, bool write)
{
	(void)val;
	Core &c = *g_core;
	if (write && a.cp == 14 && cp14_decode(a) == Cp14::Pmnc && c.cfg.variant == Variant::XScale)
		c.ops[OP_PMNC]++;
	// The monitor's interrupt goes through the interrupt unit.
	if (a.cp == 14 && c.cfg.cp13_icu)
		icu_drive(c);
}

} // namespace

void
i80200_extirq(Machine &m, bool level)
{
	Core *c = g_core.get();
	if (c == nullptr || c->m != &m || !c->cfg.cp13_icu)
		m.fatal("i80200 external IRQ on a core without its interrupt unit");
	c->extirq_in = level;
	icu_drive(*c);
}

Core *
core_install(Machine &m, const CoreConfig &cfg)
{
	g_core = std::make_unique<Core>();
	Core &c = *g_core;
	c.m = &m;
	c.cfg = cfg;
	c.dpages.resize((m.ram.size() + 4095) / 4096);
	m.cpu.main_id = cfg.main_id;
	m.cpu.cache_type = cfg.cache_type;
	m.cpu.aux_ctrl = cfg.aux_ctrl;
	c.vfp.fpsid = cfg.fpsid;
	c.dacr_seen = m.cpu.dacr;
	control_changed(c);
	m.core.user_run = user_run;
	m.core.user_access = user_access;
	m.core.user_cas32 = user_cas32;
	m.core.cp15_op = cp15_op;
	m.core.cp15_lines = cp15_lines;
	m.core.cp_op = cp_op;
	m.cpu.cp15_ext &= ~(CP15_EXT_XSCALE | CP15_EXT_FA526 | CP15_EXT_SHEEVA | CP15_EXT_ARM1136);
	m.coproc[13] = nullptr;
	m.coproc[14] = nullptr;
	m.core.cp15_reg = nullptr;
	switch (cfg.variant) {
	case Variant::XScale:
		m.cpu.cp15_ext |= CP15_EXT_XSCALE;
		m.coproc[14] = xscale_cp14;
		if (cfg.cp13_icu)
			m.coproc[13] = i80200_cp13;
		break;
	case Variant::FA526:
		m.cpu.cp15_ext |= CP15_EXT_FA526;
		break;
	case Variant::Sheeva:
		m.cpu.cp15_ext |= CP15_EXT_SHEEVA;
		break;
	case Variant::ARM1136JS:
		m.cpu.cp15_ext |= CP15_EXT_ARM1136;
		m.core.cp15_reg = arm1136_cp15_reg;
		break;
	default:
		break;
	}
	m.test_hooks["cp15_ops"] = [](int64_t which) -> int64_t {
		Core &k = *g_core;
		if (which < 0) {
			std::memset(k.ops, 0, sizeof k.ops);
			return 0;
		}
		return which < NOPS ? (int64_t)k.ops[which] : -1;
	};
	return &c;
}

} // namespace sim::arm
