// The machine side of the boundary header: every hw_ call of the kernel
// lands here.

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "sim/arm/cp15.h"
#include "sim/machine/machine.h"
#include "sim/machine/mirror.h"
#include "sys/hw.h"

using sim::Machine;

namespace {

inline Machine &
M()
{
	Machine *m = Machine::current();
	if (m == nullptr) {
		fprintf(stderr, "zorvex: kernel reached the machine before it was created\n");
		abort();
	}
	return *m;
}

// Register accesses cost virtual time and are delivery points.
void
after_access(Machine &m)
{
	if (m.clock.mode() == sim::Clock::Mode::Deterministic) {
		uint64_t dt = m.reg_cost_ns;
		if (m.spin_wait) {
			uint64_t now = m.clock.now(), next = m.clock.next_event();
			if (next != UINT64_MAX && next > now + dt)
				dt = next - now;
		}
		m.clock.advance(dt);
	} else if (!m.quiet_read || ++m.quiet_reads % Machine::kQuietRunEvery == 0) {
		m.clock.run_due_access();
	}
	m.spin_wait = false;
	m.quiet_read = false;
	m.intr_point();
}

// A TLB operation that names only the instruction side of a split TLB.
bool
itlb_only(const sim::CpuState &c, const sim::arm::Cp15Access &a)
{
	return (c.cp15_ext & sim::arm::CP15_EXT_XSCALE) && a.crm == 5;
}

} // namespace

extern "C" {

volatile uint32_t hw_intr_pending;

uint32_t
hw_ram_base(void)
{
	return M().ram.base();
}

uint32_t
hw_ram_size(void)
{
	return M().ram.size();
}

void
hw_phys_read(uint32_t pa, void *buf, uint32_t len)
{
	Machine &m = M();
	if (!m.ram.contains(pa, len))
		m.fatal("physical read outside memory: 0x%08x+%u", pa, len);
	memcpy(buf, m.ram.host(pa), len);
}

void
hw_phys_write(uint32_t pa, const void *buf, uint32_t len)
{
	Machine &m = M();
	if (!m.ram.contains(pa, len))
		m.fatal("physical write outside memory: 0x%08x+%u", pa, len);
	memcpy(m.ram.host(pa), buf, len);
	m.mirror().phys_written(pa, len);
}

void
hw_phys_zero(uint32_t pa, uint32_t len)
{
	Machine &m = M();
	if (!m.ram.contains(pa, len))
		m.fatal("physical write outside memory: 0x%08x+%u", pa, len);
	memset(m.ram.host(pa), 0, len);
	m.mirror().phys_written(pa, len);
}

int
hw_reg_read(uint32_t pa, uint32_t width, uint32_t *val)
{
	Machine &m = M();
	m.quiet_read = false;
	int r = m.bus.read(pa, width, val);
	after_access(m);
	return r;
}

int
hw_reg_write(uint32_t pa, uint32_t width, uint32_t val)
{
	Machine &m = M();
	int r = m.bus.write(pa, width, val);
	after_access(m);
	return r;
}

// An interrupt line wakes the core whether or not the status register
// masks it; a masked one is taken later, when unmasked.
static void
wait_for_interrupt(Machine &m)
{
	m.note_progress();
	m.waiting_host.store(true, std::memory_order_relaxed);
	if (!m.cpu.irq_line && !m.cpu.fiq_line && !m.clock.wait_next())
		m.fatal("wait for interrupt with no event to wait for");
	m.waiting_host.store(false, std::memory_order_relaxed);
	m.intr_point();
}

uint32_t
hw_cp15_read(uint32_t crn, uint32_t op1, uint32_t crm, uint32_t op2)
{
	using sim::arm::Cp15;
	Machine &m = M();
	const sim::CpuState &c = m.cpu;
	sim::arm::Cp15Access a = sim::arm::cp15_access(crn, op1, crm, op2, m.cpu.cp15_ext);
	if (m.core.cp15_op)
		m.core.cp15_op(a, 0, false);
	Cp15 op = a.op;
	switch (op) {
	case Cp15::MainId:
		return c.main_id;
	case Cp15::CacheType:
		return c.cache_type;
	case Cp15::TcmStatus:
		return c.tcm_status;
	case Cp15::CacheSizeId:
		return c.csselr < 3 ? c.ccsidr[c.csselr] : 0;
	case Cp15::CacheSizeSel:
		return c.csselr;
	case Cp15::Control:
		return c.ctrl;
	case Cp15::Ttb:
		return c.ttb;
	case Cp15::Dacr:
		return c.dacr;
	case Cp15::Fsr:
		return c.fsr;
	case Cp15::Ifsr:
		return c.ifsr;
	case Cp15::Far:
		return c.far;
	case Cp15::DcWbLine:
	case Cp15::DcTestClean:
	case Cp15::DrainWb:
	case Cp15::DcWbOther:
	case Cp15::DcWbInvLine:
	case Cp15::DcTestCleanInv:
	case Cp15::DcWbInvOther:
		// Test-and-clean loops: report everything clean (Z flag set),
		// after the dirty reads a test asked for.
		if (m.cpu.dirty_reads != 0) {
			m.cpu.dirty_reads--;
			return 0;
		}
		return 0x40000000u;
	case Cp15::FcsePid:
		return c.fcse_pid;
	case Cp15::ContextId:
		return c.context_id;
	case Cp15::AuxControl:
		return c.aux_ctrl;
	case Cp15::CpAccess:
		return c.cp_access;
	case Cp15::ExtControl:
		return c.ext_ctrl;
	case Cp15::PmControl:
	case Cp15::CycleCount: {
		uint32_t v = 0;
		if (m.core.cp15_reg)
			m.core.cp15_reg(a, v, false);
		return v;
	}
	default:
		return 0;
	}
}

void
hw_cp15_write(uint32_t crn, uint32_t op1, uint32_t crm, uint32_t op2, uint32_t val)
{
	using sim::arm::Cp15;
	Machine &m = M();
	sim::CpuState &c = m.cpu;
	sim::arm::Cp15Access a = sim::arm::cp15_access(crn, op1, crm, op2, m.cpu.cp15_ext);
	switch (a.op) {
	case Cp15::CacheSizeSel:
		c.csselr = val & 0xf;
		break;
	case Cp15::Control: {
		uint32_t old = c.ctrl;
		c.ctrl = val | sim::arm::CTRL_SBO;
		m.tlb_rights_changed(c.dacr, old);
		break;
	}
	case Cp15::Ttb: {
		// The TLB keeps its entries across a table-base change; the
		// CPU-function table invalidates it explicitly.
		uint32_t old = c.ttb;
		c.ttb = val & 0xffffc000u;
		m.tlb_ttb_changed(old);
		break;
	}
	case Cp15::Dacr: {
		uint32_t old = c.dacr;
		c.dacr = val;
		m.tlb_rights_changed(old, c.ctrl);
		break;
	}
	case Cp15::Fsr:
		c.fsr = val;
		break;
	case Cp15::Ifsr:
		c.ifsr = val;
		break;
	case Cp15::Far:
		c.far = val;
		break;
	// The mirror stands for the data side's TLB: an instruction-TLB
	// invalidate of a split TLB leaves it.
	case Cp15::TlbInvAll:
		if (!itlb_only(c, a))
			m.tlb_flush_all();
		break;
	case Cp15::TlbInvVa:
		if (!itlb_only(c, a))
			m.tlb_flush_va(val);
		break;
	case Cp15::AuxControl:
		c.aux_ctrl = val;
		break;
	case Cp15::FcsePid:
		c.fcse_pid = val;
		break;
	case Cp15::ContextId:
		c.context_id = val;
		break;
	case Cp15::CpAccess:
		c.cp_access = val;
		break;
	case Cp15::ExtControl:
		c.ext_ctrl = val;
		break;
	case Cp15::RangeStart:
		c.range_start = val;
		c.range_open = true;
		break;
	case Cp15::RangeEnd:
		if (!c.range_open || val < c.range_start)
			m.fatal("cache range end 0x%08x without its start (or below 0x%08x)", val,
			    c.range_start);
		c.range_open = false;
		break;
	case Cp15::PmControl:
	case Cp15::CycleCount:
		if (m.core.cp15_reg)
			m.core.cp15_reg(a, val, true);
		break;
	default:
		break;
	}
	if (m.core.cp15_op)
		m.core.cp15_op(a, val, true);
	if (a.op == Cp15::WaitForInt)
		wait_for_interrupt(m);
}

void
hw_cp15_write_lines(uint32_t crn, uint32_t op1, uint32_t crm, uint32_t op2, uint32_t va,
    uint32_t n, uint32_t line)
{
	using sim::arm::Cp15;
	Machine &m = M();
	sim::arm::Cp15Access a = sim::arm::cp15_access(crn, op1, crm, op2, m.cpu.cp15_ext);
	switch (a.op) {
	case Cp15::DcWbLine:
	case Cp15::DcWbInvLine:
	case Cp15::DcInvLine:
	case Cp15::IcInvLine:
	case Cp15::DcAllocLine:
		// The machine keeps no state for these: the core takes them all.
		if (m.core.cp15_lines) {
			m.core.cp15_lines(a, va, n, line);
			return;
		}
		break;
	default:
		break;
	}
	for (uint32_t i = 0; i < n; i++)
		hw_cp15_write(crn, op1, crm, op2, va + i * line);
}

namespace {

int
coproc_access(uint32_t cp, uint32_t crn, uint32_t op1, uint32_t crm, uint32_t op2,
    uint32_t &val, bool write)
{
	Machine &m = M();
	if (cp > 14 || !m.coproc[cp])
		return HW_CP_UNDEF;
	const sim::arm::CpAccess a = sim::arm::cp_access(cp, crn, op1, crm, op2);
	if (!m.coproc[cp](a, val, write))
		return HW_CP_UNDEF;
	if (m.core.cp_op)
		m.core.cp_op(a, val, write);
	// A write may unmask an interrupt, as a register write may.
	if (write)
		m.intr_point();
	return 0;
}

} // namespace

int
hw_cp_read(uint32_t cp, uint32_t crn, uint32_t op1, uint32_t crm, uint32_t op2, uint32_t *val)
{
	if (cp == 15) {
		*val = hw_cp15_read(crn, op1, crm, op2);
		return 0;
	}
	uint32_t v = 0;
	int r = coproc_access(cp, crn, op1, crm, op2, v, false);
	*val = v;
	return r;
}

int
hw_cp_write(uint32_t cp, uint32_t crn, uint32_t op1, uint32_t crm, uint32_t op2, uint32_t val)
{
	if (cp == 15) {
		hw_cp15_write(crn, op1, crm, op2, val);
		return 0;
	}
	return coproc_access(cp, crn, op1, crm, op2, val, true);
}

uint32_t
hw_cpsr_read(void)
{
	return M().cpu.cpsr;
}

uint32_t
hw_cpsr_set_if(uint32_t mask, uint32_t bits)
{
	Machine &m = M();
	uint32_t old = m.cpu.cpsr;
	mask &= HW_PSR_I | HW_PSR_F;
	m.cpu.cpsr = (old & ~mask) | (bits & mask);
	if ((old & ~m.cpu.cpsr) & (HW_PSR_I | HW_PSR_F))
		m.intr_point();
	return old;
}

void
hw_set_entry(uint32_t exc, hw_entry_t fn)
{
	if (exc < 8)
		M().cpu.entries[exc] = fn;
}

void
hw_set_kernel_abort(hw_kabort_t fn)
{
	M().cpu.kabort = fn;
}

void
hw_debug_watch(uint32_t pa, int on)
{
	M().mirror().debug_watch(pa, on != 0);
}

void
hw_set_where(hw_where_t fn)
{
	M().where = fn;
}

void
hw_intr_point(void)
{
	M().intr_point();
}

uint32_t
hw_user_run(struct hw_uregs *regs)
{
	Machine &m = M();
	if (m.core.user_run == nullptr)
		m.fatal("this machine has no core model to run user mode");
	m.note_progress();
	return m.core.user_run(regs);
}

namespace {

// The host address at which machine code reaches kernel address p for a
// piece of at most len bytes that stays within one page; *piece gets its
// length. Addresses outside the kernel range are host memory.
uint8_t *
kernel_piece(uint8_t *p, uint32_t len, bool write, uint32_t *piece)
{
	uintptr_t a = (uintptr_t)p;
	if (a < sim::kKernelBase || a >= sim::kKernelEnd) {
		*piece = len;
		return p;
	}
	uint32_t room = 4096 - (uint32_t)(a & 0xfff);
	*piece = len < room ? len : room;
	return M().mirror().kernel_reach((uint32_t)a, write);
}

} // namespace

void
hw_kernel_zero(void *dst, uint32_t len)
{
	uint8_t *d = (uint8_t *)dst;
	while (len > 0) {
		uint32_t n;
		uint8_t *h = kernel_piece(d, len, true, &n);
		memset(h, 0, n);
		d += n;
		len -= n;
	}
}

void
hw_kernel_copy(void *dst, const void *src, uint32_t len)
{
	uint8_t *d = (uint8_t *)dst;
	uint8_t *s = (uint8_t *)src;
	while (len > 0) {
		uint32_t ns, nd;
		const uint8_t *hs = kernel_piece(s, len, false, &ns);
		uint8_t *hd = kernel_piece(d, ns, true, &nd);
		memcpy(hd, hs, nd);
		d += nd;
		s += nd;
		len -= nd;
	}
}

uint32_t
hw_user_access(uint32_t uva, void *kbuf, uint32_t len, uint32_t flags, uint32_t *done,
    uint32_t *fsr, uint32_t *far)
{
	Machine &m = M();
	if (m.core.user_access == nullptr)
		m.fatal("this machine has no core model for user memory");
	return m.core.user_access(uva, kbuf, len, flags, done, fsr, far);
}

uint32_t
hw_user_cas32(uint32_t uva, uint32_t expect, uint32_t nval, uint32_t *actual, uint32_t *fsr,
    uint32_t *far)
{
	Machine &m = M();
	if (m.core.user_cas32 == nullptr)
		m.fatal("this machine has no core model for user memory");
	return m.core.user_cas32(uva, expect, nval, actual, fsr, far);
}

void sim_ctx_start();

void
hw_ctx_init(void *ctx, void *stack, uint32_t stacksize, void (*entry)(void *), void *arg)
{
	// Lay out what hw_ctx_switch pops: control words, r15..r12, rbx, rbp,
	// then the start routine as return address. The start routine is
	// entered with a 16-byte aligned stack, as after a call.
	uint64_t top = ((uint64_t)(uintptr_t)stack + stacksize) & ~(uint64_t)15;
	uint64_t *sp = (uint64_t *)(top - 16);
	*--sp = (uint64_t)(uintptr_t)&sim_ctx_start;
	*--sp = 0;			// rbp
	*--sp = 0;			// rbx
	*--sp = (uint64_t)(uintptr_t)entry;	// r12
	*--sp = (uint64_t)(uintptr_t)arg;	// r13
	*--sp = 0;			// r14
	*--sp = 0;			// r15
	*--sp = 0x1f80;			// mxcsr
	*--sp = 0x037f;			// x87 control word
	((uint64_t *)ctx)[0] = (uint64_t)(uintptr_t)sp;
	((uint64_t *)ctx)[1] = 0;
}

uint64_t
hw_clock_ns(void)
{
	return M().clock.now();
}

void
hw_delay_ns(uint64_t ns)
{
	Machine &m = M();
	m.clock.advance(ns);
	m.intr_point();
}

void
hw_idle(void)
{
	Machine &m = M();
	bool pending = (m.cpu.irq_line && !(m.cpu.cpsr & HW_PSR_I)) ||
	    (m.cpu.fiq_line && !(m.cpu.cpsr & HW_PSR_F));
	m.idling = true;
	m.note_progress();
	m.waiting_host.store(true, std::memory_order_relaxed);
	if (!pending && !m.clock.wait_next())
		m.fatal("idle with no event to wait for");
	m.waiting_host.store(false, std::memory_order_relaxed);
	m.idling = false;
	m.intr_point();
}

void
hw_reset(uint32_t how)
{
	Machine &m = M();
	// The transmitter shifts out what it holds while the core restarts.
	if (m.console_tx_drain)
		m.console_tx_drain();
	if (m.on_reset)
		m.on_reset(how);
	fflush(stdout);
	exit(how == HW_RESET_WARM ? 3 : 0);
}

void
hw_test_note(const char *msg)
{
	fprintf(stderr, "%s\n", msg);
}

uint32_t
hw_test_console_read(char *buf, uint32_t max)
{
	Machine &m = M();
	uint32_t n = (uint32_t)std::min<size_t>(max, m.console_out.size());
	memcpy(buf, m.console_out.data(), n);
	m.console_out.erase(0, n);
	return n;
}

void
hw_test_console_inject(const char *buf, uint32_t len)
{
	Machine &m = M();
	m.console_in.insert(m.console_in.end(), buf, buf + len);
	if (m.console_in_ready)
		m.console_in_ready();
}

int64_t
hw_test_hook(const char *name, int64_t arg)
{
	Machine &m = M();
	auto it = m.test_hooks.find(name);
	if (it == m.test_hooks.end())
		m.fatal("no test hook named \"%s\"", name);
	return it->second(arg);
}

} // extern "C"

// Kernel images report failed test assertions as a fatal machine error; the
// test runner supplies its own.
extern "C" __attribute__((weak)) void
hw_test_fail(const char *file, uint32_t line, const char *msg)
{
	fprintf(stderr, "%s:%u: test failure: %s\n", file, line, msg);
	abort();
}
