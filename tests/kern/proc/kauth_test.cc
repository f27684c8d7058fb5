// The authorisation framework and the traditional security models: how the
// listeners' answers combine, credentials and their groups, the superuser
// and securelevel tables.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/sysctl.h"
#include "sys/socketvar.h"
#include "lib/libkern/libkern.h"
#include "secmodel/secmodel.h"
#include "secmodel/suser/suser.h"
#include "secmodel/securelevel/securelevel.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"

namespace {

int calls;
// The listeners read these at each call, so a case changes the outcome by assigning them, without
// registering anything again.
int answer_a, answer_b;

int
listener_a(kauth_cred_t, int, void *, void *, void *, void *, void *)
{
	calls++;
	return answer_a;
}

int
listener_b(kauth_cred_t, int, void *, void *, void *, void *, void *)
{
	calls++;
	return answer_b;
}

// Real, effective and saved user ids are all set, so no check can find a leftover id in one of
// them. The caller holds the reference and ends with kauth_cred_free.
kauth_cred_t
cred_of(uid_t uid)
{
	kauth_cred_t c = kauth_cred_alloc();
	kauth_cred_setuid(c, uid);
	kauth_cred_seteuid(c, uid);
	kauth_cred_setsvuid(c, uid);
	return c;
}

secmodel_t dummy_model;

} // namespace

KTEST(kauth, deny_wins_allow_permits_and_defer_depends_on_models)
{
	proc_boot(false);
	kauth_scope_t s = kauth_register_scope("org.zorvex.test.scope", nullptr, nullptr);
	KT_ASSERT(s != nullptr);
	// The scope has to exist before anyone listens on it; the last check of this case gets null
	// for an identifier that was not registered.
	KT_ASSERT(kauth_listen_scope("org.zorvex.test.scope", listener_a, nullptr) != nullptr);
	KT_ASSERT(kauth_listen_scope("org.zorvex.test.scope", listener_b, nullptr) != nullptr);
	kauth_cred_t cred = cred_of(1000);

	// Rows without a model must stay ahead of those with one, because the model is not
	// deregistered between rows. Two deferrals show the difference: 0 with no model, EPERM with
	// one. A denial beats an allowance whichever listener gives it.
	const struct {
		int a, b;
		bool model;
		int want;
	} cases[] = {
	    {KAUTH_RESULT_ALLOW, KAUTH_RESULT_DENY, false, EPERM},
	    {KAUTH_RESULT_DEFER, KAUTH_RESULT_DEFER, false, 0},
	    {KAUTH_RESULT_DENY, KAUTH_RESULT_ALLOW, true, EPERM},
	    {KAUTH_RESULT_DEFER, KAUTH_RESULT_ALLOW, true, 0},
	    {KAUTH_RESULT_DEFER, KAUTH_RESULT_DEFER, true, EPERM},
	};
	for (const auto &c : cases) {
		// dummy_model doubles as the mark that registration is done, as a second one under the
		// same name would fail with EEXIST.
		if (c.model && dummy_model == nullptr)
			KT_ASSERT_EQ(secmodel_register(&dummy_model, "org.zorvex.secmodel.test", "test",
			                               nullptr, nullptr, nullptr),
			             0);
		answer_a = c.a;
		answer_b = c.b;
		calls = 0;
		KT_EXPECT_EQ(kauth_authorize_action(s, cred, 7, nullptr, nullptr, nullptr, nullptr),
		             c.want);
		KT_EXPECT_EQ(calls, 2); // nobody short-circuits
		// The reserved handles never reach a listener.
		calls = 0;
		// Both handles get 0 even in the rows where a listener is set to deny.
		KT_EXPECT_EQ(kauth_authorize_action(s, NOCRED, 7, nullptr, nullptr, nullptr, nullptr), 0);
		KT_EXPECT_EQ(kauth_authorize_action(s, FSCRED, 7, nullptr, nullptr, nullptr, nullptr), 0);
		KT_EXPECT_EQ(calls, 0);
	}
	// The same identifier twice gives no scope.
	KT_EXPECT(kauth_register_scope("org.zorvex.test.scope", listener_a, nullptr) == nullptr);
	KT_EXPECT(kauth_listen_scope("org.zorvex.test.none", listener_a, nullptr) == nullptr);
	kauth_cred_free(cred);
}

KTEST(kauth, vnode_scope_answers_eacces_or_the_file_systems_decision)
{
	proc_boot(false);
	kauth_listener_t lis = kauth_listen_scope(KAUTH_SCOPE_VNODE, listener_a, nullptr);
	kauth_cred_t cred = cred_of(1000);
	// A listener's answer overrides the file system's decision both ways: DENY turns 0 into
	// EACCES, and ALLOW turns EACCES into 0. With DEFER the file system's EACCES or 0 stands, and
	// -1 comes out as 0.
	const struct {
		int answer, fs, want;
	} cases[] = {
	    {KAUTH_RESULT_DENY, 0, EACCES},
	    {KAUTH_RESULT_ALLOW, EACCES, 0},
	    {KAUTH_RESULT_DEFER, EACCES, EACCES},
	    {KAUTH_RESULT_DEFER, 0, 0},
	    {KAUTH_RESULT_DEFER, -1, 0},
	};
	for (const auto &c : cases) {
		answer_a = c.answer;
		KT_EXPECT_EQ(kauth_authorize_vnode(cred, KAUTH_VNODE_READ_DATA, nullptr, nullptr, c.fs),
		             c.want);
	}
	// Left in place, listener_a would go on answering vnode questions with whatever answer_a last
	// held.
	kauth_unlisten_scope(lis);
	// The read, write and execute mode bits map onto action bits of the same value.
	KT_EXPECT_EQ(kauth_mode_to_action(7), 7);
	KT_EXPECT_EQ(kauth_mode_to_action(4), KAUTH_VNODE_READ_DATA);
	kauth_cred_free(cred);
}

KTEST(kauth, credential_groups_copies_and_matches)
{
	proc_boot(false);
	kauth_cred_t c = cred_of(5);
	// One more than the 16 groups a credential holds, to test the refusal. The ids run from 100 to
	// 116.
	gid_t g[17];
	for (int i = 0; i < 17; i++)
		g[i] = (gid_t)(100 + i);

	KT_EXPECT_EQ(kauth_cred_setgroups(c, g, 3, (uid_t)-1, UIO_SYSSPACE), 0);
	KT_EXPECT_EQ(kauth_cred_setgroups(c, g, 17, (uid_t)-1, UIO_SYSSPACE), EINVAL);
	// Still three: the refused call with 17 groups left the earlier list alone.
	KT_EXPECT_EQ(kauth_cred_ngroups(c), 3u);
	int member = -1;
	// The return value says whether the lookup worked, and the answer itself goes to member. 102
	// is the last of the three groups set; 103 is in g but lay beyond the count given.
	KT_EXPECT_EQ(kauth_cred_ismember_gid(c, 102, &member), 0);
	KT_EXPECT_EQ(member, 1);
	KT_EXPECT_EQ(kauth_cred_ismember_gid(c, 103, &member), 0);
	KT_EXPECT_EQ(member, 0);
	gid_t out[16];
	// Asking for four groups from a credential with three is an error, not a short copy.
	KT_EXPECT_EQ(kauth_cred_getgroups(c, out, 4, UIO_SYSSPACE), EINVAL);
	KT_EXPECT_EQ(kauth_cred_getgroups(c, out, 3, UIO_SYSSPACE), 0);
	KT_EXPECT_EQ(out[2], 102u);
	KT_EXPECT_EQ(kauth_cred_setgroups(c, g, 0, (uid_t)-1, UIO_SYSSPACE), 0);
	// Unused slots hold (gid_t)-1, so the old ids 100 to 102 must not linger after the list is
	// emptied.
	for (int i = 0; i < 16; i++)
		KT_EXPECT_EQ(c->cr_groups[i], 0xffffffffu);

	// An unshared credential is its own copy; a shared one is copied.
	KT_EXPECT(kauth_cred_copy(c) == c);
	// With a second reference, kauth_cred_copy has to make a new record, and it gives up one
	// reference to the old one. c is back at 1, so c and d each need one free at the end.
	kauth_cred_hold(c);
	kauth_cred_t d = kauth_cred_copy(c);
	KT_EXPECT(d != c);
	KT_EXPECT_EQ(kauth_cred_getrefcnt(c), 1u);
	KT_EXPECT_EQ(kauth_cred_getuid(d), 5u);

	kauth_cred_t e = cred_of(6);
	KT_EXPECT(!kauth_cred_uidmatch(c, e));
	// e keeps its real uid of 6; an effective uid equal to c's is enough for a match.
	kauth_cred_seteuid(e, 5);
	KT_EXPECT(kauth_cred_uidmatch(c, e));

	struct uucred uu = {};
	kauth_cred_to_uucred(&uu, c);
	// Works like a comparison function: 0 means equal, and 1 that something differs, here just the
	// group id.
	KT_EXPECT_EQ(kauth_cred_uucmp(c, &uu), 0);
	uu.cr_gid = 77;
	KT_EXPECT_EQ(kauth_cred_uucmp(c, &uu), 1);
	kauth_cred_free(c);
	kauth_cred_free(d);
	kauth_cred_free(e);
}

KTEST(secmodel, an_ordinary_user_is_denied_what_root_is_allowed)
{
	proc_boot(false);
	kauth_cred_t user = cred_of(1000), root = cred_of(0);
	// No model: a question nobody answers is allowed, and init must not run.
	KT_EXPECT(!secmodel_registered());
	KT_EXPECT_EQ(kauth_authorize_system(user, KAUTH_SYSTEM_MKNOD, 0, nullptr, nullptr, nullptr),
	             0);

	// The same MKNOD question is put to the user before and after this call, and goes from allowed
	// to EPERM.
	secmodel_qor44_start();
	KT_EXPECT(secmodel_registered());
	KT_EXPECT_EQ(secmodel_nsecmodels(), 4);
	KT_EXPECT_EQ(kauth_authorize_system(user, KAUTH_SYSTEM_MKNOD, 0, nullptr, nullptr, nullptr),
	             EPERM);
	KT_EXPECT_EQ(kauth_authorize_system(root, KAUTH_SYSTEM_MKNOD, 0, nullptr, nullptr, nullptr),
	             0);
	KT_EXPECT_EQ(kauth_authorize_generic(user, KAUTH_GENERIC_ISSUSER, nullptr), EPERM);
	KT_EXPECT_EQ(kauth_authorize_generic(root, KAUTH_GENERIC_ISSUSER, nullptr), 0);
	// The file system's refusal stands for the user, while root is allowed in spite of it.
	KT_EXPECT_EQ(kauth_authorize_vnode(user, KAUTH_VNODE_WRITE_DATA, nullptr, nullptr, EACCES),
	             EACCES);
	KT_EXPECT_EQ(kauth_authorize_vnode(root, KAUTH_VNODE_WRITE_DATA, nullptr, nullptr, EACCES), 0);

	// The models answer questions in any letter case.
	bool isroot = false;
	KT_EXPECT_EQ(secmodel_eval("ORG.ZORVEX.SECMODEL.SUSER", "IS-ROOT", root, &isroot), 0);
	KT_EXPECT(isroot);
	KT_EXPECT_EQ(secmodel_eval(SECMODEL_SUSER_ID, "is-root", user, &isroot), 0);
	KT_EXPECT(!isroot);
	// Each failure has its own code: ENOENT for an unknown question, EFAULT for a null result
	// pointer, EINVAL for an unknown model.
	KT_EXPECT_EQ(secmodel_eval(SECMODEL_SUSER_ID, "is-what", user, &isroot), ENOENT);
	KT_EXPECT_EQ(secmodel_eval(SECMODEL_SUSER_ID, "is-root", user, nullptr), EFAULT);
	KT_EXPECT_EQ(secmodel_eval("org.zorvex.secmodel.none", "is-root", user, &isroot), EINVAL);
	secmodel_t again;
	// Duplicates are found whatever the letter case. again is not initialised, so the null check
	// after this shows that a failed registration clears the handle.
	KT_EXPECT_EQ(secmodel_register(&again, "org.zorvex.secmodel.SUSER", "x", nullptr, nullptr,
	                               nullptr),
	             EEXIST);
	KT_EXPECT(again == nullptr);
	KT_EXPECT_EQ(secmodel_deregister(nullptr), EFAULT);
	KT_EXPECT_EQ(suser_modcmd(MODULE_CMD_AUTOUNLOAD, nullptr), EPERM);
	kauth_cred_free(user);
	kauth_cred_free(root);
}

KTEST(secmodel, securelevel_takes_privileges_from_root)
{
	proc_boot(true);
	kauth_cred_t root = cred_of(0);
	// The request travels as the first argument after the action, which is how the time, mount and
	// sysctl rows tell their sub-requests apart.
	auto sys = [root](int action, int req) {
		return kauth_authorize_system(root, action, req, nullptr, nullptr, nullptr);
	};
	// Root asks every question, so an EPERM comes from the level. The pairs mark the thresholds:
	// loading a module is refused from 1 on, a new mount is still allowed at 1 and refused at 2,
	// and -1 restricts neither.
	const struct {
		int level, action, req, want;
	} cases[] = {
	    {0, KAUTH_SYSTEM_MODULE, 0, 0},
	    {1, KAUTH_SYSTEM_MODULE, 0, EPERM},
	    {1, KAUTH_SYSTEM_CHSYSFLAGS, 0, EPERM},
	    {1, KAUTH_SYSTEM_TIME, KAUTH_REQ_SYSTEM_TIME_RTCOFFSET, EPERM},
	    {1, KAUTH_SYSTEM_TIME, KAUTH_REQ_SYSTEM_TIME_ADJTIME, 0},
	    {1, KAUTH_SYSTEM_MOUNT, KAUTH_REQ_SYSTEM_MOUNT_NEW, 0},
	    {2, KAUTH_SYSTEM_MOUNT, KAUTH_REQ_SYSTEM_MOUNT_NEW, EPERM},
	    {1, KAUTH_SYSTEM_SYSCTL, KAUTH_REQ_SYSTEM_SYSCTL_ADD, EPERM},
	    {1, KAUTH_SYSTEM_SYSCTL, KAUTH_REQ_SYSTEM_SYSCTL_MODIFY, 0},
	    {-1, KAUTH_SYSTEM_MODULE, 0, 0},
	};
	for (const auto &c : cases) {
		// Writing the global directly lets a row lower the level, as the last one does from 1 to
		// -1.
		securelevel = c.level;
		KT_EXPECT_EQ(sys(c.action, c.req), c.want);
	}
	securelevel = 1;
	// Reading a pass-through device's configuration is left to the others.
	KT_EXPECT_EQ(secmodel_securelevel_device_cb(root, KAUTH_DEVICE_RAWIO_PASSTHRU, nullptr,
	                                            KAUTH_ARG(0x4), nullptr, nullptr, nullptr),
	             KAUTH_RESULT_DEFER);
	// The callback is called directly because kauth_authorize_device would fold a DEFER into its
	// final answer, and the two results could not be told apart from those of other listeners.
	KT_EXPECT_EQ(secmodel_securelevel_device_cb(root, KAUTH_DEVICE_RAWIO_PASSTHRU, nullptr,
	                                            KAUTH_ARG(0x1), nullptr, nullptr, nullptr),
	             KAUTH_RESULT_DENY);
	KT_EXPECT_EQ(kauth_authorize_vnode(root, KAUTH_VNODE_WRITE_SYSFLAGS, nullptr, nullptr, 0), 0);
	// The same write is refused once the file already has system flags. The vnode scope reports
	// this as EACCES where the system scope gives EPERM.
	KT_EXPECT_EQ(kauth_authorize_vnode(root,
	                                   KAUTH_VNODE_WRITE_SYSFLAGS | KAUTH_VNODE_HAS_SYSFLAGS,
	                                   nullptr, nullptr, 0),
	             EACCES);
	// Tracing init is refused from securelevel 0 on.
	securelevel = 0;
	// The check goes by the process that initproc points to, so any process can play the part.
	// proc0, asked about next at the same level, may still be traced.
	initproc = proc_spawn(&proc0, 0, 0);
	KT_EXPECT_EQ(kauth_authorize_process(root, KAUTH_PROCESS_PTRACE, initproc, nullptr, nullptr,
	                                     nullptr),
	             EPERM);
	KT_EXPECT_EQ(kauth_authorize_process(root, KAUTH_PROCESS_PTRACE, &proc0, nullptr, nullptr,
	                                     nullptr),
	             0);
	kauth_cred_free(root);
}

// The curtain hides a socket only from those its credentials do not let
// see it; one without credentials is hidden from everyone, root included.
KTEST(secmodel, the_curtain_hides_sockets_by_their_credentials)
{
	proc_boot(true);
	kauth_cred_t owner = cred_of(1000), other = cred_of(2000), root = cred_of(0);
	// Static, so it starts out zeroed; so_cred is the one member this case fills in.
	static struct socket so;
	const int cansee = 25;
	auto see = [cansee](kauth_cred_t c) {
		return kauth_authorize_network(c, KAUTH_NETWORK_SOCKET, cansee, &so, nullptr, nullptr);
	};
	curtain = 1;
	so.so_cred = owner;
	KT_EXPECT_EQ(see(root), 0);
	KT_EXPECT(see(other) != 0);
	// The socket only borrowed the owner's credential, whose reference is still freed at the end.
	so.so_cred = nullptr;
	KT_EXPECT(see(root) != 0);
	// With the curtain down even the socket without credentials is visible. This also leaves the
	// global off for later cases.
	curtain = 0;
	KT_EXPECT_EQ(see(root), 0);
	kauth_cred_free(owner);
	kauth_cred_free(other);
	kauth_cred_free(root);
}
