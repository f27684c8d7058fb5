// The superuser model: effective user id 0 is allowed the privileged
// actions; everybody else is deferred to the other models.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/sysctl.h"
#include "lib/libkern/libkern.h"
#include "secmodel/secmodel.h"
#include "secmodel/suser/suser.h"

static secmodel_t suser_sm;
static kauth_listener_t l_generic, l_system, l_process, l_network, l_machdep, l_device, l_vnode;
static struct sysctllog *suser_sysctl_log;

// The effective id decides: a set-user-id program running with effective id 0 counts as root,
// while a process whose real id is 0 but whose effective id is not does not.
static bool
isroot(kauth_cred_t cred)
{
	return kauth_cred_geteuid(cred) == 0;
}

// Everyone but root gets DEFER, not DENY, so that another model can still grant the action. ALLOW
// is not final either, since a deny from the securelevel model overrides it.
static int
root_only(kauth_cred_t cred)
{
	return isroot(cred) ? KAUTH_RESULT_ALLOW : KAUTH_RESULT_DEFER;
}

// arg is the credential itself, and ret must point to a bool. Any question other than is-root
// gives -ENOENT, which secmodel_eval turns into ENOENT.
static int
secmodel_suser_eval(const char *what, void *arg, void *ret)
{
	if (strcasecmp(what, "is-root") != 0)
		return -ENOENT;
	*(bool *)ret = isroot((kauth_cred_t)arg);
	return 0;
}

int
secmodel_suser_generic_cb(kauth_cred_t cred, int action, void *, void *, void *, void *, void *)
{
	return action == KAUTH_GENERIC_ISSUSER ? root_only(cred) : KAUTH_RESULT_DEFER;
}

int
secmodel_suser_system_cb(kauth_cred_t cred, int action, void *, void *arg0, void *, void *,
                         void *)
{
	// arg0 holds the request number in the pointer value itself and is not to be dereferenced.
	intptr_t req = (intptr_t)arg0;

	switch (action) {
	case KAUTH_SYSTEM_ACCOUNTING:
	case KAUTH_SYSTEM_CHROOT:
	case KAUTH_SYSTEM_CHSYSFLAGS:
	case KAUTH_SYSTEM_FILEHANDLE:
	case KAUTH_SYSTEM_MKNOD:
	case KAUTH_SYSTEM_REBOOT:
	case KAUTH_SYSTEM_SETIDCORE:
	case KAUTH_SYSTEM_SWAPCTL:
	case KAUTH_SYSTEM_MODULE:
	case KAUTH_SYSTEM_FS_RESERVEDSPACE:
		// Granted whatever the request is. MODULE and SETIDCORE show the two models together: root
		// is allowed here at every level, yet is refused from securelevel 1 because the other
		// listener denies.
		return root_only(cred);
	case KAUTH_SYSTEM_CPU:
		return req == KAUTH_REQ_SYSTEM_CPU_SETSTATE ? root_only(cred) : KAUTH_RESULT_DEFER;
	case KAUTH_SYSTEM_DEBUG:
		return req == KAUTH_REQ_SYSTEM_DEBUG_I386_IOPL ? root_only(cred) : KAUTH_RESULT_DEFER;
	case KAUTH_SYSTEM_MOUNT:
		// The range test relies on the order of the request constants: one inserted between GET
		// and UPDATE would be granted to root without a change here. The same goes for the other
		// ranges in this switch.
		return req >= KAUTH_REQ_SYSTEM_MOUNT_GET && req <= KAUTH_REQ_SYSTEM_MOUNT_UPDATE
		           ? root_only(cred)
		           : KAUTH_RESULT_DEFER;
	case KAUTH_SYSTEM_PSET:
		return req >= KAUTH_REQ_SYSTEM_PSET_ASSIGN && req <= KAUTH_REQ_SYSTEM_PSET_DESTROY
		           ? root_only(cred)
		           : KAUTH_RESULT_DEFER;
	case KAUTH_SYSTEM_SYSCTL:
		return req >= KAUTH_REQ_SYSTEM_SYSCTL_ADD && req <= KAUTH_REQ_SYSTEM_SYSCTL_PRVT
		           ? root_only(cred)
		           : KAUTH_RESULT_DEFER;
	case KAUTH_SYSTEM_TIME:
		return req >= KAUTH_REQ_SYSTEM_TIME_ADJTIME && req <= KAUTH_REQ_SYSTEM_TIME_TIMECOUNTERS
		           ? root_only(cred)
		           : KAUTH_RESULT_DEFER;
	case KAUTH_SYSTEM_FS_QUOTA:
		return req >= KAUTH_REQ_SYSTEM_FS_QUOTA_GET && req <= KAUTH_REQ_SYSTEM_FS_QUOTA_ONOFF
		           ? root_only(cred)
		           : KAUTH_RESULT_DEFER;
	default:
		return KAUTH_RESULT_DEFER;
	}
}

int
secmodel_suser_process_cb(kauth_cred_t cred, int action, void *, void *, void *arg1, void *,
                          void *)
{
	// In the process scope the request is in arg1, not in arg0 as in the system, network and
	// device listeners; the securelevel listener reads the process from arg0.
	intptr_t req = (intptr_t)arg1;

	switch (action) {
	case KAUTH_PROCESS_CORENAME:
	case KAUTH_PROCESS_FORK:
	case KAUTH_PROCESS_KEVENT_FILTER:
	case KAUTH_PROCESS_KTRACE:
	case KAUTH_PROCESS_NICE:
	case KAUTH_PROCESS_PROCFS:
	case KAUTH_PROCESS_PTRACE:
	case KAUTH_PROCESS_SCHEDULER_GETAFFINITY:
	case KAUTH_PROCESS_SCHEDULER_SETAFFINITY:
	case KAUTH_PROCESS_SCHEDULER_GETPARAM:
	case KAUTH_PROCESS_SCHEDULER_SETPARAM:
	case KAUTH_PROCESS_SETID:
	case KAUTH_PROCESS_SIGNAL:
	case KAUTH_PROCESS_STOPFLAG:
		return root_only(cred);
	case KAUTH_PROCESS_RLIMIT:
		// A request other than these two is deferred even for root.
		return req == KAUTH_REQ_PROCESS_RLIMIT_GET || req == KAUTH_REQ_PROCESS_RLIMIT_SET
		           ? root_only(cred)
		           : KAUTH_RESULT_DEFER;
	case KAUTH_PROCESS_CANSEE:
		return req >= KAUTH_REQ_PROCESS_CANSEE_ARGS && req <= KAUTH_REQ_PROCESS_CANSEE_OPENFILES
		           ? root_only(cred)
		           : KAUTH_RESULT_DEFER;
	default:
		return KAUTH_RESULT_DEFER;
	}
}

int
secmodel_suser_network_cb(kauth_cred_t cred, int action, void *, void *arg0, void *, void *,
                          void *)
{
	intptr_t req = (intptr_t)arg0;
	// Both ends are included. The ranges below do not overlap, so a number under the wrong action
	// is deferred even for root: 12 passes for ALTQ, while 13 passes only for BIND.
	auto in = [req](intptr_t lo, intptr_t hi) { return req >= lo && req <= hi; };

	switch (action) {
	case KAUTH_NETWORK_ALTQ:
		return in(1, 12) ? root_only(cred) : KAUTH_RESULT_DEFER;
	case KAUTH_NETWORK_BIND:
		return in(13, 14) ? root_only(cred) : KAUTH_RESULT_DEFER;
	case KAUTH_NETWORK_FIREWALL:
		return in(15, 16) ? root_only(cred) : KAUTH_RESULT_DEFER;
	case KAUTH_NETWORK_INTERFACE:
		return in(17, 20) ? root_only(cred) : KAUTH_RESULT_DEFER;
	// The request is not looked at for these two. For FORWSRCRT the securelevel model still denies
	// from level 1.
	case KAUTH_NETWORK_FORWSRCRT:
	case KAUTH_NETWORK_ROUTE:
		return root_only(cred);
	case KAUTH_NETWORK_NFS:
		return in(21, 22) ? root_only(cred) : KAUTH_RESULT_DEFER;
	case KAUTH_NETWORK_SOCKET:
		return in(23, 27) ? root_only(cred) : KAUTH_RESULT_DEFER;
	case KAUTH_NETWORK_INTERFACE_PPP:
		return req == 28 ? root_only(cred) : KAUTH_RESULT_DEFER;
	case KAUTH_NETWORK_INTERFACE_SLIP:
		return req == 29 ? root_only(cred) : KAUTH_RESULT_DEFER;
	case KAUTH_NETWORK_INTERFACE_STRIP:
		return req == 30 ? root_only(cred) : KAUTH_RESULT_DEFER;
	case KAUTH_NETWORK_INTERFACE_TUN:
		return req == 31 ? root_only(cred) : KAUTH_RESULT_DEFER;
	default:
		return KAUTH_RESULT_DEFER;
	}
}

int
secmodel_suser_machdep_cb(kauth_cred_t cred, int action, void *, void *, void *, void *, void *)
{
	// Here the action itself is checked, not a request: root is allowed 11, while 12 is deferred.
	// A new action past the end needs a higher bound.
	return action >= 1 && action <= 11 ? root_only(cred) : KAUTH_RESULT_DEFER;
}

int
secmodel_suser_device_cb(kauth_cred_t cred, int action, void *, void *arg0, void *, void *,
                         void *)
{
	intptr_t req = (intptr_t)arg0;

	switch (action) {
	case KAUTH_DEVICE_TTY_OPEN:
	case KAUTH_DEVICE_TTY_PRIVSET:
	case KAUTH_DEVICE_TTY_STI:
	case KAUTH_DEVICE_BLUETOOTH_SETPRIV:
	case KAUTH_DEVICE_RND_ADDDATA:
	case KAUTH_DEVICE_RND_ADDDATA_ESTIMATE:
	case KAUTH_DEVICE_RND_GETPRIV:
	case KAUTH_DEVICE_RND_SETPRIV:
	case KAUTH_DEVICE_GPIO_PINSET:
	case KAUTH_DEVICE_BLUETOOTH_SEND:
	case KAUTH_DEVICE_BLUETOOTH_RECV:
	case KAUTH_DEVICE_RAWIO_PASSTHRU:
		return root_only(cred);
	case KAUTH_DEVICE_BLUETOOTH_BCSP:
	case KAUTH_DEVICE_BLUETOOTH_BTUART:
		// Only these two requests are granted for both actions; a request of 3, for example, is
		// deferred even for root.
		return req == 4 || req == 5 ? root_only(cred) : KAUTH_RESULT_DEFER;
	default:
		return KAUTH_RESULT_DEFER;
	}
}

int
secmodel_suser_vnode_cb(kauth_cred_t cred, int, void *, void *, void *, void *, void *)
{
	// The action is ignored, so root is allowed anything in the vnode scope, and a new kind of
	// access needs no change here. The securelevel listener can still deny changes involving
	// system flags.
	return root_only(cred);
}

static void
sysctl_security_suser_setup(struct sysctllog **clog)
{
	const struct sysctlnode *rnode;

	sysctl_createv(clog, 0, nullptr, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "security",
	               nullptr, nullptr, 0, nullptr, 0, CTL_SECURITY, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "models", nullptr,
	               nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "suser", nullptr,
	               nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	// By now rnode is the suser node, so this leaf becomes security.models.suser.name. It takes no
	// handler and no write flag, which leaves a fixed string that can only be read.
	sysctl_createv(clog, 0, &rnode, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING, "name", nullptr,
	               nullptr, 0, __UNCONST(SECMODEL_SUSER_NAME), 0, CTL_CREATE, CTL_EOL);
}

static void
suser_start(void)
{
	// Each handle is kept because suser_stop needs it to remove that listener. The null cookie is
	// enough, as the callbacks do not use theirs.
	l_generic = kauth_listen_scope(KAUTH_SCOPE_GENERIC, secmodel_suser_generic_cb, nullptr);
	l_system = kauth_listen_scope(KAUTH_SCOPE_SYSTEM, secmodel_suser_system_cb, nullptr);
	l_process = kauth_listen_scope(KAUTH_SCOPE_PROCESS, secmodel_suser_process_cb, nullptr);
	l_network = kauth_listen_scope(KAUTH_SCOPE_NETWORK, secmodel_suser_network_cb, nullptr);
	l_machdep = kauth_listen_scope(KAUTH_SCOPE_MACHDEP, secmodel_suser_machdep_cb, nullptr);
	l_device = kauth_listen_scope(KAUTH_SCOPE_DEVICE, secmodel_suser_device_cb, nullptr);
	l_vnode = kauth_listen_scope(KAUTH_SCOPE_VNODE, secmodel_suser_vnode_cb, nullptr);
}

static void
suser_stop(void)
{
	kauth_unlisten_scope(l_generic);
	kauth_unlisten_scope(l_system);
	kauth_unlisten_scope(l_process);
	kauth_unlisten_scope(l_network);
	kauth_unlisten_scope(l_machdep);
	kauth_unlisten_scope(l_device);
	kauth_unlisten_scope(l_vnode);
	// Cleared so that no stale handle is left behind; suser_start fills them all again on a later
	// init.
	l_generic = l_system = l_process = l_network = l_machdep = l_device = l_vnode = nullptr;
}

int
suser_modcmd(int cmd, void *)
{
	int error;

	switch (cmd) {
	case MODULE_CMD_INIT:
		error = secmodel_register(&suser_sm, SECMODEL_SUSER_ID, SECMODEL_SUSER_NAME, nullptr,
		                          secmodel_suser_eval, nullptr);
		if (error != 0)
			printf("suser_modcmd::init: secmodel_register returned %d\n", error);
		// Root gets its ALLOW from these listeners, not from the entry in the registry, which
		// serves secmodel_eval and the count of models.
		suser_start();
		sysctl_security_suser_setup(&suser_sysctl_log);
		return 0;
	case MODULE_CMD_FINI:
		sysctl_teardown(&suser_sysctl_log);
		// The listeners go before the descriptor, so the model stays registered for as long as it
		// still answers requests.
		suser_stop();
		error = secmodel_deregister(suser_sm);
		if (error != 0)
			printf("suser_modcmd::fini: secmodel_deregister returned %d\n", error);
		suser_sm = nullptr;
		return error;
	case MODULE_CMD_AUTOUNLOAD:
		// Unloading the model for being idle would take away the listeners that grant root its
		// privileges.
		return EPERM;
	default:
		return ENOTTY;
	}
}
