// The machine side of the boundary header: every hw_ call of the kernel
// lands here.

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "sim/machine/machine.h"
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
	} else {
		m.clock.run_due();
	}
	m.spin_wait = false;
	m.intr_point();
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
}

int
hw_reg_read(uint32_t pa, uint32_t width, uint32_t *val)
{
	Machine &m = M();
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

uint32_t
hw_cp15_read(uint32_t crn, uint32_t op1, uint32_t crm, uint32_t op2)
{
	Machine &m = M();
	uint32_t v = 0;
	if (m.core.cp15_read && m.core.cp15_read(crn, op1, crm, op2, &v))
		return v;
	sim::CpuState &c = m.cpu;
	switch (crn) {
	case 0:
		if (op2 == 1)
			return c.cache_type;
		if (op2 == 2)
			return c.tcm_status;
		return c.main_id;
	case 1:
		return c.ctrl;
	case 2:
		return c.ttb;
	case 3:
		return c.dacr;
	case 5:
		return op2 == 1 ? c.ifsr : c.fsr;
	case 6:
		return c.far;
	case 7:
		// Test-and-clean loops: report everything clean (Z flag set).
		return crm == 10 || crm == 14 ? 0x40000000u : 0;
	case 13:
		return op2 == 1 ? c.context_id : c.fcse_pid;
	default:
		return 0;
	}
}

void
hw_cp15_write(uint32_t crn, uint32_t op1, uint32_t crm, uint32_t op2, uint32_t val)
{
	Machine &m = M();
	if (m.core.cp15_write && m.core.cp15_write(crn, op1, crm, op2, val))
		return;
	sim::CpuState &c = m.cpu;
	switch (crn) {
	case 1:
		c.ctrl = (val & ~0x00000070u) | 0x00000070u;
		m.tlb_rights_changed();
		break;
	case 2:
		// The TLB keeps its entries across a table-base change.
		c.ttb = val & 0xffffc000u;
		break;
	case 3:
		c.dacr = val;
		m.tlb_rights_changed();
		break;
	case 5:
		if (op2 == 1)
			c.ifsr = val;
		else
			c.fsr = val;
		break;
	case 6:
		c.far = val;
		break;
	case 8:
		// TLB operations: op2 0 invalidates all, 1 a single entry.
		if (op2 == 1)
			m.tlb_flush_va(val);
		else
			m.tlb_flush_all();
		break;
	case 13:
		if (op2 == 1)
			c.context_id = val;
		else
			c.fcse_pid = val;
		break;
	default:
		break;
	}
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
	return m.core.user_run(regs);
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
	if (!pending && !m.clock.wait_next())
		m.fatal("idle with no event to wait for");
	m.intr_point();
}

void
hw_reset(uint32_t how)
{
	Machine &m = M();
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
