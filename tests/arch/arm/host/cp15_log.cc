// Records the kernel's coprocessor 15 writes for the CPU-function tests.
// Hooks: "arm_cp15_log_reset", "arm_cp15_log_count", "arm_cp15_log_op" (i:
// crn << 16 | crm << 8 | op2 of write i) and "arm_cp15_log_val" (i: its
// value).

#include <cstdint>
#include <vector>

#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

namespace {

struct Write {
	uint32_t op, val;
};

std::vector<Write> g_log;
bool (*g_next)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);

bool
logged_write(uint32_t crn, uint32_t op1, uint32_t crm, uint32_t op2, uint32_t val)
{
	g_log.push_back({crn << 16 | crm << 8 | op2, val});
	return g_next != nullptr && g_next(crn, op1, crm, op2, val);
}

void
setup(sim::Machine &m)
{
	g_log.clear();
	g_next = m.core.cp15_write;
	m.core.cp15_write = logged_write;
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
}

ktest_host::TestSetup cp15_setup(setup);

} // namespace
