// The securelevel model: a system-wide level from -1 to 2 that takes
// privileges away as it rises, even from the superuser. Only init lowers it.

#include "sys/types.h"
#include "sys/timevar.h"
#include "miscfs/specfs/specdev.h"
#include "sys/mount.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/sysctl.h"
#include "lib/libkern/libkern.h"
#include "secmodel/secmodel.h"
#include "secmodel/securelevel/securelevel.h"

// The listeners read this afresh on each request, so a new level takes effect without registering
// anything again.
int securelevel;

static secmodel_t securelevel_sm;
static kauth_listener_t l_system, l_process, l_network, l_machdep, l_device, l_vnode;
static struct sysctllog *securelevel_sysctl_log;

// The bits an update request must carry on top of the mount's current flags to get past level 2.
enum : int {
	MNT_UPDATE_FORCED_RDONLY = 0xd0001,
};

// The level to compare with travels in the pointer value of arg, not behind it: at securelevel 1,
// an arg of 0 answers true and an arg of 1 answers false. secmodel_eval has already refused a null
// ret.
static int
secmodel_securelevel_eval(const char *what, void *arg, void *ret)
{
	if (strcasecmp(what, "is-securelevel-above") != 0)
		return -ENOENT;
	*(bool *)ret = securelevel > (int)(intptr_t)arg;
	return 0;
}

// The listeners below answer only DENY or DEFER. Granting is left to the other models, and in
// kauth one deny outweighs another listener's allow, which is how the level binds root too.
static int
deny_if(bool cond)
{
	return cond ? KAUTH_RESULT_DENY : KAUTH_RESULT_DEFER;
}

int
secmodel_securelevel_system_cb(kauth_cred_t, int action, void *, void *arg0, void *arg1,
                               void *arg2, void *arg3)
{
	const intptr_t req = (intptr_t)arg0;

	switch (action) {
	case KAUTH_SYSTEM_CHSYSFLAGS:
	case KAUTH_SYSTEM_SETIDCORE:
	case KAUTH_SYSTEM_MODULE:
		return deny_if(securelevel >= 1);
	case KAUTH_SYSTEM_DEBUG:
		return deny_if(req == KAUTH_REQ_SYSTEM_DEBUG_I386_IOPL && securelevel >= 1);
	case KAUTH_SYSTEM_MOUNT:
		if (req == KAUTH_REQ_SYSTEM_MOUNT_NEW)
			return deny_if(securelevel >= 2);
		if (req == KAUTH_REQ_SYSTEM_MOUNT_UPDATE && securelevel >= 2) {
			// Only a forced downgrade to read-only stays possible.
			const int want = (int)(intptr_t)arg2;
			const int cur = mount_getflags((struct mount *)arg1);
			// The match is exact: with current flags 0x1000, only a request of 0xd1001 is
			// deferred, and one bit more or less is denied.
			return deny_if(want != (cur | MNT_UPDATE_FORCED_RDONLY));
		}
		return KAUTH_RESULT_DEFER;
	case KAUTH_SYSTEM_SYSCTL:
		return deny_if((req == KAUTH_REQ_SYSTEM_SYSCTL_ADD ||
		                req == KAUTH_REQ_SYSTEM_SYSCTL_DELETE ||
		                req == KAUTH_REQ_SYSTEM_SYSCTL_DESC) &&
		               securelevel >= 1);
	case KAUTH_SYSTEM_TIME:
		if (req == KAUTH_REQ_SYSTEM_TIME_RTCOFFSET)
			return deny_if(securelevel >= 1);
		// Level 2 does not forbid setting the clock as such; only a change that time_wraps reports
		// is denied, and the rest is left to the other models.
		if (req == KAUTH_REQ_SYSTEM_TIME_SYSTEM && securelevel >= 2) {
			return deny_if(time_wraps((struct timespec *)arg1, (struct timespec *)arg2));
		}
		return KAUTH_RESULT_DEFER;
	default:
		return KAUTH_RESULT_DEFER;
	}
}

int
secmodel_securelevel_process_cb(kauth_cred_t, int action, void *, void *arg0, void *arg1, void *,
                                void *)
{
	struct proc *p = (struct proc *)arg0;
	const intptr_t req = (intptr_t)arg1;

	switch (action) {
	case KAUTH_PROCESS_CORENAME:
		return deny_if(securelevel >= 2);
	// Init is guarded from level 0 up, so only level -1 leaves these requests to the other models.
	// The null test keeps a missing process from matching an initproc that is itself still null.
	case KAUTH_PROCESS_PROCFS:
		return deny_if((req == KAUTH_REQ_PROCESS_PROCFS_RW ||
		                req == KAUTH_REQ_PROCESS_PROCFS_WRITE) &&
		               p != nullptr && p == initproc && securelevel >= 0);
	case KAUTH_PROCESS_PTRACE:
		return deny_if(p != nullptr && p == initproc && securelevel >= 0);
	default:
		return KAUTH_RESULT_DEFER;
	}
}

int
secmodel_securelevel_network_cb(kauth_cred_t, int action, void *, void *arg0, void *, void *,
                                void *)
{
	const intptr_t req = (intptr_t)arg0;

	switch (action) {
	case KAUTH_NETWORK_FIREWALL:
		// The superuser model's firewall case uses the same two literal request numbers, so a
		// change here has to be made there as well.
		return deny_if((req == 15 || req == 16) && securelevel >= 2);
	case KAUTH_NETWORK_FORWSRCRT:
		return deny_if(securelevel >= 1);
	default:
		return KAUTH_RESULT_DEFER;
	}
}

int
secmodel_securelevel_machdep_cb(kauth_cred_t, int action, void *, void *, void *, void *, void *)
{
	switch (action) {
	// The superuser listener allows root the actions 1 to 11. At level 1 this one takes away 4, 5
	// and 11, and at level 2 also action 2.
	case 2:
		return deny_if(securelevel >= 2);
	case 4:
	case 5:
	case 11:
		return deny_if(securelevel >= 1);
	default:
		return KAUTH_RESULT_DEFER;
	}
}

int
secmodel_securelevel_device_cb(kauth_cred_t, int action, void *, void *arg0, void *arg1, void *,
                               void *)
{
	switch (action) {
	case KAUTH_DEVICE_RAWIO_SPEC: {
		const intptr_t mode = (intptr_t)arg0;
		struct vnode *vp = (struct vnode *)arg1;
		// Requests without this bit are deferred at every level, so the checks that follow concern
		// only those that carry it.
		if ((mode & 2) == 0)
			return KAUTH_RESULT_DEFER;
		if (iskmemvp(vp))
			return deny_if(securelevel >= 1);
		// The result sorts the remaining devices: EINVAL defers at every level, another error
		// denies from level 1, and 0 denies from level 2. At level 1 a result of 0 is thus still
		// deferred.
		const int error = rawdev_mounted(vp, nullptr);
		if (error == EINVAL)
			return KAUTH_RESULT_DEFER;
		if (error != 0)
			return deny_if(securelevel >= 1);
		return deny_if(securelevel >= 2);
	}
	case KAUTH_DEVICE_RAWIO_PASSTHRU:
		// Only the exact value 0x4 escapes; 0x4 joined with another bit, such as 0x5, is denied
		// from level 1.
		return deny_if(securelevel >= 1 && (intptr_t)arg0 != 0x4);
	case KAUTH_DEVICE_RND_ADDDATA_ESTIMATE:
	case KAUTH_DEVICE_GPIO_PINSET:
		return deny_if(securelevel >= 1);
	default:
		return KAUTH_RESULT_DEFER;
	}
}

int
secmodel_securelevel_vnode_cb(kauth_cred_t, int action, void *, void *, void *, void *, void *)
{
	// In the vnode scope the action is a mask of bits, hence a test instead of a switch. Both bits
	// must be present: a request with just one of them is deferred at every level.
	const int both = KAUTH_VNODE_WRITE_SYSFLAGS | KAUTH_VNODE_HAS_SYSFLAGS;
	return deny_if((action & both) == both && securelevel >= 1);
}

int
secmodel_securelevel_sysctl(SYSCTLFN_ARGS)
{
	// The lookup works on a copy of the node that points at a local, so a value refused further
	// down never reaches securelevel.
	struct sysctlnode node = *rnode;
	int t = securelevel;

	node.sysctl_data = &t;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	// A plain read passes no new value and ends here, with the current level already copied out by
	// sysctl_lookup.
	if (error != 0 || newp == nullptr)
		return error;
	// Raising the level or writing the same one passes this test for any caller. From level 1, a
	// write of 2 succeeds, while a write of 0 gives EPERM unless init makes it; a call without an
	// lwp cannot lower the level either.
	if (t < securelevel && (l == nullptr || l->l_proc != initproc))
		return EPERM;
	securelevel = t;
	return 0;
}

static void
sysctl_security_securelevel_setup(struct sysctllog **clog)
{
	const struct sysctlnode *rnode, *rnode2;

	sysctl_createv(clog, 0, nullptr, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "security",
	               nullptr, nullptr, 0, nullptr, 0, CTL_SECURITY, CTL_EOL);
	// rnode has to stay at models for the securelevel node created further down, which is why the
	// qor44 branch gets its own rnode2.
	sysctl_createv(clog, 0, &rnode, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "models", nullptr,
	               nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	// The bundle's node shares the level.
	sysctl_createv(clog, 0, &rnode, &rnode2, CTLFLAG_PERMANENT, CTLTYPE_NODE, "qor44", nullptr,
	               nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode2, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	               CTLTYPE_INT, "securelevel", nullptr, secmodel_securelevel_sysctl, 0, nullptr,
	               0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "securelevel",
	               nullptr, nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING, "name", nullptr,
	               nullptr, 0, __UNCONST(SECMODEL_SECURELEVEL_NAME), 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	               CTLTYPE_INT, "securelevel", nullptr, secmodel_securelevel_sysctl, 0, nullptr,
	               0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern", nullptr,
	               nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	// Reached by fixed numbers from the root, so no parent is passed. The three securelevel leaves
	// share one handler, and the rule about lowering holds whichever name is used.
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	               CTLTYPE_INT, "securelevel", nullptr, secmodel_securelevel_sysctl, 0, nullptr,
	               0, CTL_KERN, KERN_SECURELVL, CTL_EOL);
}

static void
securelevel_start(void)
{
	l_system = kauth_listen_scope(KAUTH_SCOPE_SYSTEM, secmodel_securelevel_system_cb, nullptr);
	l_process = kauth_listen_scope(KAUTH_SCOPE_PROCESS, secmodel_securelevel_process_cb, nullptr);
	l_network = kauth_listen_scope(KAUTH_SCOPE_NETWORK, secmodel_securelevel_network_cb, nullptr);
	l_machdep = kauth_listen_scope(KAUTH_SCOPE_MACHDEP, secmodel_securelevel_machdep_cb, nullptr);
	l_device = kauth_listen_scope(KAUTH_SCOPE_DEVICE, secmodel_securelevel_device_cb, nullptr);
	l_vnode = kauth_listen_scope(KAUTH_SCOPE_VNODE, secmodel_securelevel_vnode_cb, nullptr);
}

static void
securelevel_stop(void)
{
	kauth_unlisten_scope(l_system);
	kauth_unlisten_scope(l_process);
	kauth_unlisten_scope(l_network);
	kauth_unlisten_scope(l_machdep);
	kauth_unlisten_scope(l_device);
	kauth_unlisten_scope(l_vnode);
	l_system = l_process = l_network = l_machdep = l_device = l_vnode = nullptr;
}

int
securelevel_modcmd(int cmd, void *)
{
	int error;

	switch (cmd) {
	case MODULE_CMD_INIT:
		// Set before the listeners are added, so the first request they see meets a defined level;
		// a later init also starts again from 0.
		securelevel = 0;
		error = secmodel_register(&securelevel_sm, SECMODEL_SECURELEVEL_ID,
		                          SECMODEL_SECURELEVEL_NAME, nullptr,
		                          secmodel_securelevel_eval, nullptr);
		if (error != 0)
			printf("securelevel_modcmd::init: secmodel_register returned %d\n", error);
		securelevel_start();
		sysctl_security_securelevel_setup(&securelevel_sysctl_log);
		return 0;
	case MODULE_CMD_FINI:
		// Undoes init in reverse: the nodes go first, so the level can no longer be set through
		// them while the listeners are being removed.
		sysctl_teardown(&securelevel_sysctl_log);
		securelevel_stop();
		error = secmodel_deregister(securelevel_sm);
		if (error != 0)
			printf("securelevel_modcmd::fini: secmodel_deregister returned %d\n", error);
		securelevel_sm = nullptr;
		return error;
	case MODULE_CMD_AUTOUNLOAD:
		// Unloading an idle module would remove the listeners and with them the restrictions of
		// the current level.
		return EPERM;
	default:
		return ENOTTY;
	}
}
