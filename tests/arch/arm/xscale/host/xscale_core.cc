// Every test's machine gets an XScale core (an i80219, as the HDL-G has)
// and a log of the kernel's coprocessor writes. Hooks: "arm_cp15_log_reset",
// "arm_cp15_log_count", "arm_cp15_log_op" (i: crn << 16 | crm << 8 | op2 of
// coprocessor 15 write i), "arm_cp15_log_val" (i: its value), and for the
// other coprocessors "xscale_cp_log_count" and "xscale_cp_log" (i: cp << 40
// | crn << 32 | value of write i).

#include <cstdint>
#include <vector>

#include "sim/arm/core.h"
#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

namespace {

struct Write {
	uint32_t op, val;
};

std::vector<Write> g_log;
std::vector<int64_t> g_cp_log;
void (*g_next)(const sim::arm::Cp15Access &, uint32_t, bool);
void (*g_next_lines)(const sim::arm::Cp15Access &, uint32_t, uint32_t, uint32_t);
void (*g_next_cp)(const sim::arm::CpAccess &, uint32_t, bool);

uint32_t
code(const sim::arm::Cp15Access &a)
{
	return (uint32_t)a.crn << 16 | (uint32_t)a.crm << 8 | a.op2;
}

void
logged_op(const sim::arm::Cp15Access &a, uint32_t val, bool write)
{
	if (write)
		g_log.push_back({code(a), val});
	g_next(a, val, write);
}

void
logged_lines(const sim::arm::Cp15Access &a, uint32_t va, uint32_t n, uint32_t line)
{
	for (uint32_t i = 0; i < n; i++)
		g_log.push_back({code(a), va + i * line});
	g_next_lines(a, va, n, line);
}

void
logged_cp(const sim::arm::CpAccess &a, uint32_t val, bool write)
{
	if (write)
		g_cp_log.push_back((int64_t)a.cp << 40 | (int64_t)a.crn << 32 | val);
	g_next_cp(a, val, write);
}

void
setup(sim::Machine &m)
{
	sim::arm::core_install(m, sim::arm::xscale_config(0x69052e22));
	g_log.clear();
	g_cp_log.clear();
	g_next = m.core.cp15_op;
	m.core.cp15_op = logged_op;
	g_next_lines = m.core.cp15_lines;
	m.core.cp15_lines = logged_lines;
	g_next_cp = m.core.cp_op;
	m.core.cp_op = logged_cp;
	m.test_hooks["arm_cp15_log_reset"] = [](int64_t) -> int64_t {
		g_log.clear();
		g_cp_log.clear();
		return 0;
	};
	m.test_hooks["arm_cp15_log_count"] = [](int64_t) -> int64_t { return g_log.size(); };
	m.test_hooks["arm_cp15_log_op"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < g_log.size() ? g_log[i].op : -1;
	};
	m.test_hooks["arm_cp15_log_val"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < g_log.size() ? g_log[i].val : -1;
	};
	// The i80200 in place of the i80219, the logs kept wrapped round it.
	m.test_hooks["xscale_core_i80200"] = [&m](int64_t) -> int64_t {
		const sim::CoreOps wrapped = m.core;
		sim::arm::core_install(m, sim::arm::kI80200);
		m.core.cp15_op = wrapped.cp15_op;
		m.core.cp15_lines = wrapped.cp15_lines;
		m.core.cp_op = wrapped.cp_op;
		return 0;
	};
	m.test_hooks["xscale_cp_log_count"] = [](int64_t) -> int64_t { return g_cp_log.size(); };
	m.test_hooks["xscale_cp_log"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < g_cp_log.size() ? g_cp_log[i] : -1;
	};
}

ktest_host::TestSetup xscale_setup(setup);

} // namespace
