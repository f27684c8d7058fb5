/*
 * Keeps one event on the machine's clock that queues itself again each virtual second and compares
 * the time with a limit the hook can change mid-run.
 */
#include "tests/support/host/tsup_boot_watch.h"

#include <cstdint>
#include <string>

#include "sim/machine/machine.h"

namespace {

struct Watch {
	sim::Machine *m;
	void (*escape)(const char *why);
	uint64_t limit_s = 600;
	// Kept here, not in the callback, so the pointer handed to escape outlives it.
	std::string why;
};

void
tick(Watch *w)
{
	w->m->clock.schedule(w->m->clock.now() + 1000000000ull, [w] {
		if (w->m->clock.now() >= w->limit_s * 1000000000ull) {
			w->why = "no end after " + std::to_string(w->limit_s) + " s";
			w->escape(w->why.c_str());
		}
		tick(w);
	});
}

} // namespace

void
tsup_boot_watch(sim::Machine &m, void (*escape)(const char *why), uint64_t limit_s)
{
	// Lives as long as the machine: one per process.
	auto *w = new Watch{&m, escape, limit_s, {}};
	m.test_hooks["boot.limit"] = [w](int64_t s) -> int64_t {
		w->limit_s = (uint64_t)s;
		return 0;
	};
	tick(w);
}
