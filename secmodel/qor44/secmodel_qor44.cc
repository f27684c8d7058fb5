// The traditional model as a whole: superuser, securelevel and extensions,
// registered as one bundle after its three parts.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/sysctl.h"
#include "secmodel/secmodel.h"

#define SECMODEL_QOR44_ID "org.zorvex.secmodel.qor44"
#define SECMODEL_QOR44_NAME "Traditional Zorvex: 4.4Qor"

static secmodel_t qor44_sm;
static struct sysctllog *qor44_sysctl_log;

static void
sysctl_security_qor44_setup(struct sysctllog **clog)
{
	const struct sysctlnode *rnode;

	// rnode is both the parent passed in and the node handed back, so the calls walk down the
	// tree: security, then models, then qor44. Moving one of them would hang a node under the
	// wrong parent.
	sysctl_createv(clog, 0, nullptr, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "security",
	               nullptr, nullptr, 0, nullptr, 0, CTL_SECURITY, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "models", nullptr,
	               nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "qor44", nullptr,
	               nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING, "name", nullptr,
	               nullptr, 0, __UNCONST(SECMODEL_QOR44_NAME), 0, CTL_CREATE, CTL_EOL);
}

int
secmodel_qor44_modcmd(int cmd, void *)
{
	int error;

	switch (cmd) {
	case MODULE_CMD_INIT:
		// The bundle brings no evaluator, so secmodel_eval on this id returns ENOENT; is-root and
		// is-securelevel-above have to be asked of the parts' own ids.
		error = secmodel_register(&qor44_sm, SECMODEL_QOR44_ID, SECMODEL_QOR44_NAME, nullptr,
		                          nullptr, nullptr);
		if (error != 0)
			printf("secmodel_qor44_modcmd::init: secmodel_register returned %d\n", error);
		sysctl_security_qor44_setup(&qor44_sysctl_log);
		return 0;
	case MODULE_CMD_FINI:
		sysctl_teardown(&qor44_sysctl_log);
		error = secmodel_deregister(qor44_sm);
		if (error != 0)
			printf("secmodel_qor44_modcmd::fini: secmodel_deregister returned %d\n", error);
		qor44_sm = nullptr;
		return error;
	default:
		return ENOTTY;
	}
}

// Calls the module commands directly and drops their results, so an error from one part does not
// hold up the next.
void
secmodel_qor44_start(void)
{
	(void)suser_modcmd(MODULE_CMD_INIT, nullptr);
	(void)securelevel_modcmd(MODULE_CMD_INIT, nullptr);
	(void)extensions_modcmd(MODULE_CMD_INIT, nullptr);
	(void)secmodel_qor44_modcmd(MODULE_CMD_INIT, nullptr);
}

// The four as built-in modules, the bundle after the parts it requires.
namespace {

// The last field lists the required modules, separated by commas; the names must match those given
// in the three entries below.
const modinfo_t secmodel_qor44_modinfo = {__zorvex_version, MODULE_CLASS_SECMODEL,
    secmodel_qor44_modcmd, "secmodel_qor44", "suser,securelevel,extensions"};
const modinfo_t extensions_modinfo = {__zorvex_version, MODULE_CLASS_SECMODEL,
    extensions_modcmd, "extensions", nullptr};
const modinfo_t securelevel_modinfo = {__zorvex_version, MODULE_CLASS_SECMODEL,
    securelevel_modcmd, "securelevel", nullptr};
const modinfo_t suser_modinfo = {__zorvex_version, MODULE_CLASS_SECMODEL, suser_modcmd,
    "suser", nullptr};

// Nothing refers to this array by name, so the attributes keep the compiler and linker from
// dropping it. Pointer alignment lets the entries of several object files join into one section
// without gaps.
const modinfo_t *const secmodel_modules[] __section("link_set_modules") __used
    __attribute__((__retain__, __aligned__(sizeof(void *)))) = {
	&secmodel_qor44_modinfo, &extensions_modinfo, &securelevel_modinfo, &suser_modinfo,
};

} // namespace
