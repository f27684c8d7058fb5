// Marks the moment process 1's exec of its first program succeeds: the next
// step is that program's first instruction.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/syscallargs.h"
#include "kern/init_main.h"

int	sys_execve(struct lwp *, const struct sys_execve_args *, register_t *);

namespace {
void (*probe_reached)(const char *);

int
probe_execve(struct lwp *l, const struct sys_execve_args *uap, register_t *retval)
{
	int error = sys_execve(l, uap, retval);
	if (error == 0 || error == EJUSTRETURN)
		probe_reached("init's first instruction");
	return error;
}
} // namespace

void
boot_probe_install(void (*reached)(const char *))
{
	probe_reached = reached;
	start_init_execve = probe_execve;
}
