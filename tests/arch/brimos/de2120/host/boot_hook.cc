// The whole boot ends back in the test body: ten virtual seconds after
// the scheduler loop starts, or when a halt waits for a key that cannot
// come.
#include "tests/runner/host/runner.h"
#include "sys/hw.h"

void	boot_test_escape(const char *why);
uint64_t boot_test_scheduler_ns(void);	// 0 until the scheduler loop starts

namespace {

void
watch(sim::Machine *m)
{
	m->clock.schedule(m->clock.now() + 100000000ull, [m] {
		uint64_t t = boot_test_scheduler_ns();
		if (t != 0 && m->clock.now() >= t + 10000000000ull)
			boot_test_escape("later");
		if (t == 0 && m->clock.now() >= 60000000000ull)
			boot_test_escape("stuck before the scheduler loop");
		watch(m);
	});
}

ktest_host::TestSetup setup([](sim::Machine &m) {
	m.console_input_ended = true;
	m.on_console_wait_at_end = [] { boot_test_escape("halt"); };
	m.on_reset = [](uint32_t) { boot_test_escape("reset"); };
	watch(&m);
});

} // namespace
