// An image booted with its start-up traced: as the scheduler loop starts,
// the console gets every step kernel_main ran and every start-up routine
// the image holds, one line each (start_steps_test.py compares them).

#include "sys/types.h"
#include "sys/systm.h"
#include "kern/init_main.h"

namespace {

const char *ran[512];
size_t nran;
char line[8192];

void
put_line(const char *what, const char *const *names, size_t n)
{
	size_t len = (size_t)snprintf(line, sizeof(line), "%s:", what);
	for (size_t i = 0; i < n && len < sizeof(line); i++)
		len += (size_t)snprintf(line + len, sizeof(line) - len, " %s", names[i]);
	printf("%s\n", line);
}

void
record(const char *name)
{
	if (nran < __arraycount(ran))
		ran[nran++] = name;
	if (strcmp(name, "uvm_scheduler") != 0)
		return;
	put_line("start-up steps run", ran, nran);
	static const char *held[512];
	size_t nheld = 0;
	const struct init_step *const *it;
	__link_set_foreach(it, init_steps) {
		if (nheld < __arraycount(held))
			held[nheld++] = (*it)->is_name;
	}
	put_line("start-up routines held", held, nheld);
}

// Before the board's start-up code runs.
__attribute__((constructor)) void
hook(void)
{
	kernel_main_trace = record;
}

} // namespace
