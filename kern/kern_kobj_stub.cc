// The kernel-linker operations of a kernel without a linker: loads fail,
// and the operations on an object, which only a load creates, are never
// reached.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/module.h"

int
kobj_load_vfs(kobj_t *, const char *, bool)
{
	return ENOSYS;
}

int
kobj_load_mem(kobj_t *, const char *, void *, ssize_t)
{
	return ENOSYS;
}

int
kobj_stat(kobj_t, vaddr_t *, size_t *)
{
	return ENOSYS;
}

int
kobj_affix(kobj_t, const char *)
{
	panic("not modular");
}

int
kobj_find_section(kobj_t, const char *, void **, size_t *)
{
	panic("not modular");
}

void
kobj_setname(kobj_t, const char *)
{
	panic("not modular");
}

void
kobj_unload(kobj_t)
{
	panic("not modular");
}
