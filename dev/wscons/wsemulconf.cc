// The emulation registry: the configuration's fixed list and those added
// at run time, which are counted while screens use them.

#include "dev/wscons/wsemul_vt100var.h"
#include "lib/libkern/libkern.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/queue.h"

namespace {

// The default emulation first.
const struct wsemul_ops *const wsemul_conf[] = {&wsemul_dumb_ops, &wsemul_vt100_ops, nullptr};

struct wsemulentry {
	const struct wsemul_ops *ops;
	int	usecnt;
	TAILQ_ENTRY(wsemulentry) next;
};

// Run-time emulations, newest first; changed at thread level only.
TAILQ_HEAD(, wsemulentry) wsemuls = TAILQ_HEAD_INITIALIZER(wsemuls);

struct wsemulentry *
find_entry(const struct wsemul_ops *ops)
{
	struct wsemulentry *e;
	TAILQ_FOREACH(e, &wsemuls, next)
		if (e->ops == ops)
			return e;
	return nullptr;
}

} // namespace

const struct wsemul_ops *
wsemul_pick(const char *name)
{
	if (name == nullptr)
		return wsemul_conf[0];
	struct wsemulentry *e;
	TAILQ_FOREACH(e, &wsemuls, next)
		if (strcmp(name, e->ops->name) == 0) {
			e->usecnt++;
			return e->ops;
		}
	for (const struct wsemul_ops *const *p = wsemul_conf; *p != nullptr; p++)
		if (strcmp(name, (*p)->name) == 0)
			return *p;
	return nullptr;
}

void
wsemul_drop(const struct wsemul_ops *ops)
{
	struct wsemulentry *e = find_entry(ops);
	if (e != nullptr && e->usecnt > 0)
		e->usecnt--;
}

int
wsemul_add(const struct wsemul_ops *ops)
{
	auto *e = (struct wsemulentry *)kmem_zalloc(sizeof(struct wsemulentry), KM_SLEEP);
	e->ops = ops;
	TAILQ_INSERT_HEAD(&wsemuls, e, next);
	return 0;
}

int
wsemul_remove(const struct wsemul_ops *ops)
{
	struct wsemulentry *e = find_entry(ops);
	if (e == nullptr)
		return ENOENT;
	if (e->usecnt != 0)
		return EBUSY;
	TAILQ_REMOVE(&wsemuls, e, next);
	kmem_free(e, sizeof(*e));
	return 0;
}
