// Event counters for the tests, which link without the kernel's memory
// subsystem (where the counter list lives): attaching only names them.

#include "sys/types.h"
#include "sys/evcnt.h"

void
evcnt_attach_dynamic(struct evcnt *ev, int type, const struct evcnt *parent, const char *group,
    const char *name)
{
	ev->ev_count = 0;
	ev->ev_type = type;
	ev->ev_parent = parent;
	ev->ev_group = group;
	ev->ev_name = name;
}

void
evcnt_detach(struct evcnt *ev)
{
}
