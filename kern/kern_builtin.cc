// The modules built into the kernel: the executable formats and the
// file-system types, whose records their owners add to the link set
// builtin_modules. With the module system they join the module list, in
// their places' order, where this file's entry stands in the set
// "modules"; without it module_start_builtin starts the formats and file
// systems at their class's place (a module after those it requires). The
// root search takes the most recently attached type first, so it meets
// them in the reverse order.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mount.h"
#include "sys/errno.h"
#include "sys/exec.h"
#include "sys/module.h"
#include "lib/libkern/libkern.h"

namespace {

// Where the module system lists the records (kern_module.cc knows it by name).
const modinfo_t builtin_place = {__zorvex_version, MODULE_CLASS_ANY, nullptr,
    MODULE_BUILTIN_PLACE, nullptr};
MODULE_LINK(builtin_place);

void
start_record(const struct builtin_module *bm)
{
	int error = 0;
	if (bm->bm_vfsops != nullptr)
		error = vfs_attach(bm->bm_vfsops);
	else if (bm->bm_execsw != nullptr)
		error = exec_add(bm->bm_execsw, 1);
	if (error != 0)
		printf("%s: cannot start, error %d\n", bm->bm_info->mi_name, error);
}

// Starts a record once, after the records its required list names.
void
start_with_required(const struct builtin_module *const *tab, bool *started, int i)
{
	if (started[i])
		return;
	started[i] = true;
	const char *req = tab[i]->bm_info->mi_required;
	while (req != nullptr && *req != '\0') {
		const char *end = strchr(req, ',');
		const size_t len = end != nullptr ? (size_t)(end - req) : strlen(req);
		for (int j = 0; j < (int)builtin_order::count_; j++) {
			const char *name = tab[j] != nullptr ? tab[j]->bm_info->mi_name : nullptr;
			if (name != nullptr && strncmp(name, req, len) == 0 && name[len] == '\0')
				start_with_required(tab, started, j);
		}
		req = end != nullptr ? end + 1 : nullptr;
	}
	start_record(tab[i]);
}

} // namespace

void
module_start_builtin(void)
{
	const struct builtin_module *tab[(int)builtin_order::count_];
	const char *taken = builtin_modules_by_place(tab);
	if (taken != nullptr)
		printf("built-in module %s: its place is taken\n", taken);
	bool started[(int)builtin_order::count_] = {};
	for (int i = 0; i < (int)builtin_order::count_; i++)
		if (tab[i] != nullptr)
			start_with_required(tab, started, i);
	// The other built-in modules (the security models start at their own
	// place) run their commands.
	const modinfo_t *const *mip;
	__link_set_foreach(mip, modules) {
		const modinfo_t *mi = *mip;
		if (mi == nullptr || mi->mi_modcmd == nullptr || mi->mi_class == MODULE_CLASS_SECMODEL)
			continue;
		(void)mi->mi_modcmd(MODULE_CMD_INIT, nullptr);
	}
}
