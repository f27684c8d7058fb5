// The recording stand-ins of the sysctl calls the Linux exec test needs in
// place of the kernel libraries' own: linked first, they are the
// definitions the program takes.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/sysctl.h"
#include "lib/libkern/libkern.h"
#include "tests/compat/linux/linux_exec_standins.h"

extern struct sysctlnode linux_sysctl_root;

struct created created_nodes[16];
int ncreated, sysctl_teardowns, sysctl_frees;

int
sysctl_createv(struct sysctllog **, int, const struct sysctlnode **rnode,
               const struct sysctlnode **cnode, int flags, int type, const char *name,
               const char *, sysctlfn, uint64_t, void *data, size_t size, ...)
{
	struct created *c = &created_nodes[ncreated < 16 ? ncreated++ : 15];
	memset(c, 0, sizeof(*c));
	strlcpy(c->name, name, sizeof(c->name));
	c->type = type;
	c->flags = flags;
	c->data = data;
	c->size = size;
	va_list ap;
	va_start(ap, size);
	int n;
	while ((n = va_arg(ap, int)) != CTL_EOL && c->depth < 6)
		c->path[c->depth++] = n;
	va_end(ap);
	(void)rnode;
	if (cnode != nullptr)
		*cnode = &linux_sysctl_root;
	return 0;
}
void
sysctl_teardown(struct sysctllog **)
{
	sysctl_teardowns++;
}
void
sysctl_free(struct sysctlnode *)
{
	sysctl_frees++;
}
