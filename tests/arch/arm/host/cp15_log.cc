// Records the kernel's coprocessor 15 writes for the CPU-function tests.
// Hooks: "arm_cp15_log_reset", "arm_cp15_log_count", "arm_cp15_log_op" (i:
// crn << 16 | crm << 8 | op2 of write i) and "arm_cp15_log_val" (i: its
// value), "arm_cp15_log_psr" (i: the status register when it was made).

#include <cstdint>
#include <vector>

#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

namespace {

struct Write {
	uint32_t op, val, psr;
};

sim::Machine *g_machine;

std::vector<Write> g_log;
void (*g_next)(const sim::arm::Cp15Access &, uint32_t, bool);
void (*g_next_lines)(const sim::arm::Cp15Access &, uint32_t, uint32_t, uint32_t);

void
logged_op(const sim::arm::Cp15Access &a, uint32_t val, bool write)
{
	if (write)
		g_log.push_back({(uint32_t)a.crn << 16 | (uint32_t)a.crm << 8 | a.op2, val,
		    g_machine->cpu.cpsr});
	if (g_next != nullptr)
		g_next(a, val, write);
}

// A batch of line operations is logged as the writes it stands for.
void
logged_lines(const sim::arm::Cp15Access &a, uint32_t va, uint32_t n, uint32_t line)
{
	for (uint32_t i = 0; i < n; i++)
		g_log.push_back({(uint32_t)a.crn << 16 | (uint32_t)a.crm << 8 | a.op2, va + i * line,
		    g_machine->cpu.cpsr});
	if (g_next_lines != nullptr)
		g_next_lines(a, va, n, line);
}

void
setup(sim::Machine &m)
{
	g_log.clear();
	g_machine = &m;
	g_next = m.core.cp15_op;
	m.core.cp15_op = logged_op;
	g_next_lines = m.core.cp15_lines;
	m.core.cp15_lines = logged_lines;
	m.test_hooks["arm_cp15_log_reset"] = [](int64_t) -> int64_t {
		g_log.clear();
		return 0;
	};
	m.test_hooks["arm_cp15_log_count"] = [](int64_t) -> int64_t { return g_log.size(); };
	m.test_hooks["arm_cp15_log_op"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < g_log.size() ? g_log[i].op : -1;
	};
	m.test_hooks["arm_cp15_log_val"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < g_log.size() ? g_log[i].val : -1;
	};
	m.test_hooks["arm_cp15_log_psr"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < g_log.size() ? g_log[i].psr : -1;
	};
}

ktest_host::TestSetup cp15_setup(setup);

} // namespace
