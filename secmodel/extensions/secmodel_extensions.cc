// The extensions model: a curtain that hides other users' processes, and
// ordinary users setting the CPU affinity of their own processes.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/sysctl.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/socketvar.h"
#include "secmodel/secmodel.h"
#include "secmodel/suser/suser.h"
#include "secmodel/securelevel/securelevel.h"

// Registers a security model with kauth listeners on the system, process and network scopes,
// steered by integer switches that sysctl handlers set. A listener with no opinion defers to the
// other models; the curtain only adds denials, while the CPU affinity and user mount switches only
// add permissions. The handlers guard the two kinds in opposite directions: once the securelevel
// is reported above 0, the curtain can't be lowered and the permissions can't be turned on.
// Unloading undoes the set-up, sysctl nodes first.
#define SECMODEL_EXTENSIONS_ID "org.zorvex.secmodel.extensions"
#define SECMODEL_EXTENSIONS_NAME "Traditional Zorvex: Extensions"

int curtain;
int user_set_cpu_affinity;
int dovfsusermount;

static secmodel_t extensions_sm;
static kauth_listener_t l_system, l_process, l_network;
static struct sysctllog *extensions_sysctl_log;

// Defer when the two share a user id or the caller is root; deny otherwise.
static int
curtain_check(kauth_cred_t cred, kauth_cred_t target)
{
	if (kauth_cred_uidmatch(cred, target))
		return KAUTH_RESULT_DEFER;
	bool isroot = false;
	// A failed lookup also defers: denial needs a definite answer that the caller isn't root.
	if (secmodel_eval(SECMODEL_SUSER_ID, "is-root", cred, &isroot) != 0 || isroot)
		return KAUTH_RESULT_DEFER;
	return KAUTH_RESULT_DENY;
}

static int
secmodel_extensions_process_cb(kauth_cred_t cred, int action, void *, void *arg0, void *arg1,
                               void *, void *)
{
	struct proc *p = (struct proc *)arg0;
	const intptr_t req = (intptr_t)arg1;

	switch (action) {
	case KAUTH_PROCESS_CANSEE:
		// Requests for the environment are left to other listeners even with the curtain up, and a
		// missing process defers, whereas the network listener denies a missing socket.
		if (!curtain || req == KAUTH_REQ_PROCESS_CANSEE_ENV || p == nullptr)
			return KAUTH_RESULT_DEFER;
		return curtain_check(cred, p->p_cred);
	case KAUTH_PROCESS_SCHEDULER_SETAFFINITY:
		// Allows own processes alone; with the switch off or another user's process the answer
		// stays defer, so another model can still grant it.
		if (user_set_cpu_affinity && p != nullptr && kauth_cred_uidmatch(cred, p->p_cred))
			return KAUTH_RESULT_ALLOW;
		return KAUTH_RESULT_DEFER;
	default:
		return KAUTH_RESULT_DEFER;
	}
}

static int
secmodel_extensions_network_cb(kauth_cred_t cred, int action, void *, void *arg0, void *arg1,
                               void *, void *)
{
	if (!curtain || action != KAUTH_NETWORK_SOCKET || (intptr_t)arg0 != 25)
		return KAUTH_RESULT_DEFER;
	// With the curtain up, a socket that can't be tied to a credential is denied, since there is
	// no owner to compare.
	if (arg1 == nullptr)
		return KAUTH_RESULT_DENY;
	kauth_cred_t sc = ((struct socket *)arg1)->so_cred;
	if (sc == nullptr)
		return KAUTH_RESULT_DENY;
	return curtain_check(cred, sc);
}

// Turns the policy's zero-for-accepted result into a yes or no; on a refusal the callers defer,
// not deny, so another listener may still allow the mount.
static int
usermount_ok(struct mount *mp, u_long flags)
{
	return usermount_common_policy(mp, flags) == 0;
}

// With user mounts on: a new mount the mount layer's policy accepts for
// the file system being covered; unmounting and updating one's own.
static int
secmodel_extensions_system_cb(kauth_cred_t cred, int action, void *, void *arg0, void *arg1,
                              void *arg2, void *)
{
	if (action != KAUTH_SYSTEM_MOUNT || !dovfsusermount)
		return KAUTH_RESULT_DEFER;
	switch ((intptr_t)arg0) {
	case KAUTH_REQ_SYSTEM_MOUNT_NEW: {
		struct vnode *vp = (struct vnode *)arg1;
		if (vp == nullptr)
			return KAUTH_RESULT_DEFER;
		// The policy judges the mount that holds the covered vnode, with the requested flags
		// unpacked from the pointer argument.
		return usermount_ok(vp->v_mount, (u_long)(uintptr_t)arg2) ? KAUTH_RESULT_ALLOW
		                                                          : KAUTH_RESULT_DEFER;
	}
	case KAUTH_REQ_SYSTEM_MOUNT_UNMOUNT: {
		struct mount *mp = (struct mount *)arg1;
		return mp != nullptr && mp->mnt_stat.f_owner == kauth_cred_geteuid(cred)
		           ? KAUTH_RESULT_ALLOW
		           : KAUTH_RESULT_DEFER;
	}
	case KAUTH_REQ_SYSTEM_MOUNT_UPDATE: {
		struct mount *mp = (struct mount *)arg1;
		if (mp == nullptr || mp->mnt_stat.f_owner != kauth_cred_geteuid(cred))
			return KAUTH_RESULT_DEFER;
		return usermount_ok(mp, (u_long)(uintptr_t)arg2) ? KAUTH_RESULT_ALLOW
		                                                 : KAUTH_RESULT_DEFER;
	}
	default:
		return KAUTH_RESULT_DEFER;
	}
}

static int
sysctl_extensions_curtain_handler(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int val = *(int *)rnode->sysctl_data;

	// Pointing a copy of the node at val makes the lookup write there, so a refused value never
	// reaches the live setting.
	node.sysctl_data = &val;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (val == *(int *)rnode->sysctl_data)
		return 0;
	// Zero is the guarded direction: at securelevel 1 a write from 1 to 0 gets EPERM, while 0 to 1
	// passes. An error from the securelevel query also lets the change through.
	if (!val) {
		bool above = false;
		if (secmodel_eval(SECMODEL_SECURELEVEL_ID, "is-securelevel-above", (void *)0, &above) ==
		        0 &&
		    above)
			return EPERM;
	}
	*(int *)rnode->sysctl_data = val;
	return 0;
}

static int
sysctl_extensions_user_handler(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int val = *(int *)rnode->sysctl_data;

	node.sysctl_data = &val;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	// Guards the reverse of the curtain's direction: at securelevel 1 a write from 0 to 1 gets
	// EPERM, and so does 1 to 2, while a write of 0 passes at any level.
	if (val && val != *(int *)rnode->sysctl_data) {
		bool above = false;
		if (secmodel_eval(SECMODEL_SECURELEVEL_ID, "is-securelevel-above", (void *)0, &above) ==
		        0 &&
		    above)
			return EPERM;
	}
	*(int *)rnode->sysctl_data = val;
	return 0;
}

static void
sysctl_security_extensions_setup(struct sysctllog **clog)
{
	const struct sysctlnode *rnode, *rnode2;
	const int rw = CTLFLAG_PERMANENT | CTLFLAG_READWRITE;

	// rnode serves as a cursor: a null parent starts at the root, and passing &rnode as both
	// parent and result steps down a level.
	sysctl_createv(clog, 0, nullptr, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "security",
	               nullptr, nullptr, 0, nullptr, 0, CTL_SECURITY, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "models", nullptr,
	               nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	// Goes into rnode2 so that rnode stays on models and the extensions node below becomes a
	// sibling, not a child.
	sysctl_createv(clog, 0, &rnode, &rnode2, CTLFLAG_PERMANENT, CTLTYPE_NODE, "qor44", nullptr,
	               nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode2, nullptr, rw, CTLTYPE_INT, "curtain", nullptr,
	               sysctl_extensions_curtain_handler, 0, &curtain, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "extensions",
	               nullptr, nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING, "name", nullptr,
	               nullptr, 0, __UNCONST(SECMODEL_EXTENSIONS_NAME), 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, nullptr, rw, CTLTYPE_INT, "usermount", nullptr,
	               sysctl_extensions_user_handler, 0, &dovfsusermount, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, nullptr, rw, CTLTYPE_INT, "curtain", nullptr,
	               sysctl_extensions_curtain_handler, 0, &curtain, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, nullptr, rw, CTLTYPE_INT, "user_set_cpu_affinity", nullptr,
	               sysctl_extensions_user_handler, 0, &user_set_cpu_affinity, 0, CTL_CREATE,
	               CTL_EOL);
	sysctl_createv(clog, 0, nullptr, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "vfs", nullptr,
	               nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "generic", nullptr,
	               nullptr, 0, nullptr, 0, 0, CTL_EOL);
	// Same variable as security.models.extensions.usermount, under the fixed number 3 where that
	// node lets CTL_CREATE pick one.
	sysctl_createv(clog, 0, &rnode, nullptr, rw, CTLTYPE_INT, "usermount", nullptr,
	               sysctl_extensions_user_handler, 0, &dovfsusermount, 0, 3, CTL_EOL);
	// Back to the top for security.curtain, the third name for the one curtain variable.
	sysctl_createv(clog, 0, nullptr, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "security",
	               nullptr, nullptr, 0, nullptr, 0, CTL_SECURITY, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, nullptr, rw, CTLTYPE_INT, "curtain", nullptr,
	               sysctl_extensions_curtain_handler, 0, &curtain, 0, CTL_CREATE, CTL_EOL);
}

int
extensions_modcmd(int cmd, void *)
{
	int error;

	switch (cmd) {
	case MODULE_CMD_INIT:
		curtain = 0;
		user_set_cpu_affinity = 0;
		error = secmodel_register(&extensions_sm, SECMODEL_EXTENSIONS_ID,
		                          SECMODEL_EXTENSIONS_NAME, nullptr, nullptr, nullptr);
		if (error != 0)
			printf("extensions_modcmd::init: secmodel_register returned %d\n", error);
		l_system = kauth_listen_scope(KAUTH_SCOPE_SYSTEM, secmodel_extensions_system_cb, nullptr);
		l_process =
		    kauth_listen_scope(KAUTH_SCOPE_PROCESS, secmodel_extensions_process_cb, nullptr);
		l_network =
		    kauth_listen_scope(KAUTH_SCOPE_NETWORK, secmodel_extensions_network_cb, nullptr);
		sysctl_security_extensions_setup(&extensions_sysctl_log);
		return 0;
	case MODULE_CMD_FINI:
		// Nodes go first, so no write can run a handler while the listeners that read the switches
		// are being removed.
		sysctl_teardown(&extensions_sysctl_log);
		kauth_unlisten_scope(l_system);
		kauth_unlisten_scope(l_process);
		kauth_unlisten_scope(l_network);
		l_system = l_process = l_network = nullptr;
		error = secmodel_deregister(extensions_sm);
		if (error != 0)
			printf("extensions_modcmd::fini: secmodel_deregister returned %d\n", error);
		extensions_sm = nullptr;
		return error;
	case MODULE_CMD_AUTOUNLOAD:
		// Refuses automatic unloading, which would take the curtain and the permissions with it.
		return EPERM;
	default:
		return ENOTTY;
	}
}
