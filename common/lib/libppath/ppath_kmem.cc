// Memory for paths and components: kernel memory that never sleeps, as
// paths are built in contexts that must not wait.

#include "sys/kmem.h"
#include "common/lib/libppath/ppath.h"

__attribute__((weak)) void *
ppath_alloc(size_t size)
{
	return kmem_zalloc(size, KM_NOSLEEP);
}

__attribute__((weak)) void
ppath_free(void *ptr, size_t size)
{
	kmem_free(ptr, size);
}
