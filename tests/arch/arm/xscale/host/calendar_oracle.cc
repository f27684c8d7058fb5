// Hook "pxa_calendar_oracle" (argument: a struct calendar_cases pointer):
// fills each case's day and year registers from python's calendar.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "sim/machine/machine.h"
#include "tests/arch/arm/xscale/calendar_cases.h"
#include "tests/runner/host/runner.h"

namespace {

// Makes a round trip through a temporary file: one decimal time per line goes out, and one day and
// year pair per case comes back in the same order.
int64_t
oracle(int64_t arg)
{
	auto *cs = reinterpret_cast<struct calendar_cases *>(arg);
	char path[] = "/tmp/zorvex-calendar-XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0)
		return -1;
	FILE *f = fdopen(fd, "w");
	for (uint32_t i = 0; i < cs->n; i++)
		fprintf(f, "%lld\n", (long long)cs->c[i].secs);
	// Closing flushes the buffered lines, so the script finds the whole list.
	fclose(f);
	std::string cmd = std::string("python3 ") + ZORVEX_CALENDAR_ORACLE + " " + path;
	FILE *p = popen(cmd.c_str(), "r");
	uint32_t got = 0;
	for (; p != nullptr && got < cs->n; got++)
		if (fscanf(p, "%u %u", &cs->c[got].day, &cs->c[got].year) != 2)
			break;
	// pclose waits for the script to exit, so the file is removed only once nothing reads it.
	int st = p != nullptr ? pclose(p) : -1;
	unlink(path);
	return st == 0 && got == cs->n ? 0 : -1;
}

void
setup(sim::Machine &m)
{
	m.test_hooks["pxa_calendar_oracle"] = oracle;
}

ktest_host::TestSetup calendar_setup(setup);

} // namespace
