// The built-in modules' records: they join the module list in their
// places' order at the entry that stands for them, whatever order the
// linker put them in, and start with their requirements first.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/module.h"
#include "sys/time.h"
#include "common/lib/libprop/proplib.h"
#include "tests/kern/vfs/vfs_env.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

namespace {

char order[128];

#define FIXTURE(id)                                                          \
	int fx_##id##_modcmd(int cmd, void *)                                  \
	{                                                                      \
		if (cmd == MODULE_CMD_INIT) {                                  \
			strlcat(order, #id, sizeof(order));                    \
			strlcat(order, " ", sizeof(order));                    \
		}                                                              \
		return 0;                                                      \
	}

// Defined against their places' order.
FIXTURE(ext2fs)
BUILTIN_MODULE(ext2fs, MODULE_CLASS_VFS, "ext2fs", fx_ext2fs_modcmd, "ffs", nullptr, nullptr);
FIXTURE(ffs)
BUILTIN_MODULE(ffs, MODULE_CLASS_VFS, "ffs", fx_ffs_modcmd, nullptr, nullptr, nullptr);
FIXTURE(cd9660)
BUILTIN_MODULE(cd9660, MODULE_CLASS_VFS, "cd9660", fx_cd9660_modcmd, nullptr, nullptr, nullptr);

const modinfo_t place = {__zorvex_version, MODULE_CLASS_ANY, nullptr, MODULE_BUILTIN_PLACE,
    nullptr};
MODULE_LINK(place);

void
boot(void)
{
	vfs_boot(0);
	prop_kern_init();
	kernconfig_lock_init();
	module_init();
}

} // namespace

// The module system's clock, without the clock subsystem.
volatile time_t time_second = 1;

KTEST(builtin, records_join_the_list_in_their_places_order_requirements_first)
{
	boot();
	// The security models of the library come first: the fixture's
	// entry stands after them.
	const char *listed[3] = {};
	int n = 0;
	module_t *mod;
	TAILQ_FOREACH(mod, &module_builtins, mod_chain)
		if (mod->mod_info->mi_class == MODULE_CLASS_VFS && n < 3)
			listed[n++] = mod->mod_info->mi_name;
	KT_EXPECT_EQ(n, 3);
	KT_EXPECT_STREQ(listed[0], "cd9660");
	KT_EXPECT_STREQ(listed[1], "ext2fs");
	KT_EXPECT_STREQ(listed[2], "ffs");
	module_init_class(MODULE_CLASS_VFS);
	KT_EXPECT_STREQ(order, "cd9660 ffs ext2fs ");
}
