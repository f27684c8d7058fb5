// Hook lists: routines called at fixed points of the kernel's life
// (shutdown, root mount, exec, exit, fork, critical polls, the old power
// transitions), newest first unless said.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/queue.h"
#include "sys/rwlock.h"
#include "sys/device.h"
#include "sys/hook.h"

// Keeps lists of callbacks and runs them when the kernel reaches the matching event. Six lists
// share this record and the helpers below: the public functions pick the list and cast callbacks
// to the stored type, and the run functions cast them back before the call. Establishing returns
// the record as an opaque handle, which is passed back once to remove the hook. Power hooks have
// their own record and a tail queue, because they run in opposite orders for suspend and resume.
struct hook_desc {
	LIST_ENTRY(hook_desc) hk_list;
	void	(*hk_fn)(void *);
	void	*hk_arg;
};
typedef LIST_HEAD(, hook_desc) hook_list_t;

// Each list is changed at attach time or from one thread; the exit list
// alone is guarded by exec_lock.
static hook_list_t shutdownhook_list = LIST_HEAD_INITIALIZER(shutdownhook_list);
static hook_list_t mountroothook_list = LIST_HEAD_INITIALIZER(mountroothook_list);
static hook_list_t exechook_list = LIST_HEAD_INITIALIZER(exechook_list);
static hook_list_t exithook_list = LIST_HEAD_INITIALIZER(exithook_list);
static hook_list_t forkhook_list = LIST_HEAD_INITIALIZER(forkhook_list);
static hook_list_t critpollhook_list = LIST_HEAD_INITIALIZER(critpollhook_list);

// The process code's lock around exec and exit hooks.
extern krwlock_t exec_lock;

// M_NOWAIT means this does not sleep but can return null, which callers must check. Inserting at
// the head makes later hooks run first.
static void *
hook_establish(hook_list_t *list, void (*fn)(void *), void *arg)
{
	struct hook_desc *hd = (struct hook_desc *)malloc(sizeof(*hd), M_DEVBUF, M_NOWAIT);

	if (hd == nullptr)
		return nullptr;
	hd->hk_fn = fn;
	hd->hk_arg = arg;
	LIST_INSERT_HEAD(list, hd, hk_list);
	return hd;
}

// Unlinks the record through its own links without searching, so vhook must be a handle that is
// still established.
static void
hook_disestablish(hook_list_t *list, void *vhook)
{
	(void)list;
	struct hook_desc *hd = (struct hook_desc *)vhook;
	LIST_REMOVE(hd, hk_list);
	free(hd, M_DEVBUF);
}

static void
hook_destroy(hook_list_t *list)
{
	struct hook_desc *hd;

	while ((hd = LIST_FIRST(list)) != nullptr) {
		LIST_REMOVE(hd, hk_list);
		free(hd, M_DEVBUF);
	}
}

// The walk reads hd again after the hook returns, so a hook must not disestablish itself from
// here.
static void
hook_proc_run(hook_list_t *list, struct proc *p)
{
	struct hook_desc *hd;

	LIST_FOREACH(hd, list, hk_list)
		((void (*)(struct proc *, void *))(void *)hd->hk_fn)(p, hd->hk_arg);
}

void *
shutdownhook_establish(void (*fn)(void *), void *arg)
{
	return hook_establish(&shutdownhook_list, fn, arg);
}

void
shutdownhook_disestablish(void *vhook)
{
	hook_disestablish(&shutdownhook_list, vhook);
}

void
doshutdownhooks(void)
{
	struct hook_desc *dp;

	// Each runs once; the records stay, the system is going down.
	while ((dp = LIST_FIRST(&shutdownhook_list)) != nullptr) {
		// Unlinked before the call, so if the hook leads back into shutdown, the new pass starts
		// with the next hook. A hook that has run must not be disestablished afterwards.
		LIST_REMOVE(dp, hk_list);
		(*dp->hk_fn)(dp->hk_arg);
	}
}

// The device is both the argument and the key that domountroothook matches.
void *
mountroothook_establish(void (*fn)(device_t), device_t dev)
{
	return hook_establish(&mountroothook_list, (void (*)(void *))(void *)fn, dev);
}

void
mountroothook_disestablish(void *vhook)
{
	hook_disestablish(&mountroothook_list, vhook);
}

void
mountroothook_destroy(void)
{
	hook_destroy(&mountroothook_list);
}
INIT_STEP(mountroothook_destroy);

// Runs only the newest hook for the root device. It returns without reading hd again, so that hook
// may remove itself.
void
domountroothook(device_t therootdev)
{
	struct hook_desc *hd;

	LIST_FOREACH(hd, &mountroothook_list, hk_list) {
		if (hd->hk_arg == therootdev) {
			(*hd->hk_fn)(hd->hk_arg);
			return;
		}
	}
}

void *
exechook_establish(void (*fn)(struct proc *, void *), void *arg)
{
	return hook_establish(&exechook_list, (void (*)(void *))(void *)fn, arg);
}

void
exechook_disestablish(void *vhook)
{
	hook_disestablish(&exechook_list, vhook);
}

void
doexechooks(struct proc *p)
{
	hook_proc_run(&exechook_list, p);
}

void *
exithook_establish(void (*fn)(struct proc *, void *), void *arg)
{
	// Keeps the list still for walks made under exec_lock.
	rw_enter(&exec_lock, RW_WRITER);
	void *rv = hook_establish(&exithook_list, (void (*)(void *))(void *)fn, arg);
	rw_exit(&exec_lock);
	return rv;
}

void
exithook_disestablish(void *vhook)
{
	rw_enter(&exec_lock, RW_WRITER);
	hook_disestablish(&exithook_list, vhook);
	rw_exit(&exec_lock);
}

// Takes no lock itself, so the caller must hold exec_lock.
void
doexithooks(struct proc *p)
{
	hook_proc_run(&exithook_list, p);
}

void *
forkhook_establish(void (*fn)(struct proc *, struct proc *))
{
	return hook_establish(&forkhook_list, (void (*)(void *))(void *)fn, nullptr);
}

void
forkhook_disestablish(void *vhook)
{
	hook_disestablish(&forkhook_list, vhook);
}

// The child is passed first, then the parent. fork1 calls this before linking the child into the
// process lists.
void
doforkhooks(struct proc *p2, struct proc *p1)
{
	struct hook_desc *hd;

	LIST_FOREACH(hd, &forkhook_list, hk_list)
		((void (*)(struct proc *, struct proc *))(void *)hd->hk_fn)(p2, p1);
}

void *
critpollhook_establish(void (*fn)(void *), void *arg)
{
	return hook_establish(&critpollhook_list, fn, arg);
}

void
critpollhook_disestablish(void *vhook)
{
	hook_disestablish(&critpollhook_list, vhook);
}

void
docritpollhooks(void)
{
	struct hook_desc *hd;

	LIST_FOREACH(hd, &critpollhook_list, hk_list)
		(*hd->hk_fn)(hd->hk_arg);
}

// Power hooks, for old drivers.

struct powerhook_desc {
	TAILQ_ENTRY(powerhook_desc) sfd_list;
	void	(*sfd_fn)(int, void *);
	void	*sfd_arg;
	// Room for 15 characters and the terminator; strlcpy cuts longer names.
	char	sfd_name[16];
};
static TAILQ_HEAD(powerhook_head, powerhook_desc) powerhook_list =
    TAILQ_HEAD_INITIALIZER(powerhook_list);
int powerhook_debug;

// Indexed by the PWR_ value, so the order must follow those constants.
static const char *const pwr_names[] = {
	"resume", "suspend", "standby", "softresume", "softsuspend", "softstandby",
};

static const char *
pwr_name(int why)
{
	return why >= 0 && why < (int)__arraycount(pwr_names) ? pwr_names[why] : "???";
}

void *
powerhook_establish(const char *name, void (*fn)(int, void *), void *arg)
{
	struct powerhook_desc *ndp =
	    (struct powerhook_desc *)malloc(sizeof(*ndp), M_DEVBUF, M_NOWAIT);

	if (ndp == nullptr)
		return nullptr;
	ndp->sfd_fn = fn;
	ndp->sfd_arg = arg;
	strlcpy(ndp->sfd_name, name, sizeof(ndp->sfd_name));
	TAILQ_INSERT_HEAD(&powerhook_list, ndp, sfd_list);
	aprint_error("%s: WARNING: powerhook_establish is deprecated\n", name);
	return ndp;
}

// Searches for the handle, so an unknown one panics instead of damaging the queue. Returning right
// after free avoids stepping on from the freed record.
void
powerhook_disestablish(void *vhook)
{
	struct powerhook_desc *dp;

	TAILQ_FOREACH(dp, &powerhook_list, sfd_list) {
		if (dp == vhook) {
			TAILQ_REMOVE(&powerhook_list, dp, sfd_list);
			free(dp, M_DEVBUF);
			return;
		}
	}
	panic("powerhook_disestablish: hook %p not established", vhook);
}

void
dopowerhooks(int why)
{
	struct powerhook_desc *dp;
	const char *why_name = pwr_name(why);

	// Resume runs oldest first. With A established before B, suspend calls B then A, and resume
	// calls A then B.
	if (why == PWR_RESUME || why == PWR_SOFTRESUME) {
		TAILQ_FOREACH_REVERSE(dp, &powerhook_list, powerhook_head, sfd_list) {
			if (powerhook_debug)
				printf("dopowerhooks %s: %s (%p)\n", why_name, dp->sfd_name, dp);
			(*dp->sfd_fn)(why, dp->sfd_arg);
		}
	} else {
		TAILQ_FOREACH(dp, &powerhook_list, sfd_list) {
			if (powerhook_debug)
				printf("dopowerhooks %s: %s (%p)\n", why_name, dp->sfd_name, dp);
			(*dp->sfd_fn)(why, dp->sfd_arg);
		}
	}
	if (powerhook_debug)
		printf("dopowerhooks: %s done\n", why_name);
}
