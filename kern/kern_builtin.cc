// The modules built into the kernel: the executable formats and the
// file-system types, in the order of
// the built-in module list. With the module system they are its link-set
// entries (a module whose code is not in this kernel is left out);
// without it module_start_builtin starts the formats and file systems at
// their class's place (a module after those it requires). The root search
// takes the most recently attached type first, so it meets them in the
// reverse order.

#include "sys/types.h"
#include "sys/exec_elf.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mount.h"
#include "sys/errno.h"
#include "sys/module.h"
#include "sys/core.h"
#include "fs/cd9660/cd9660.h"
#include "fs/msdosfs/msdosfsmount.h"
#include "fs/udf/udf.h"
#include "miscfs/genfs/layer.h"
#include "miscfs/nullfs/null.h"
#include "ufs/lfs/lfs_extern.h"
#include "miscfs/umapfs/umap.h"
#include "fs/union/union.h"
#include "fs/ptyfs/ptyfs.h"
#include "miscfs/kernfs/kernfs.h"
#include "miscfs/fdesc/fdesc.h"
#include "miscfs/procfs/procfs.h"
#include "fs/ntfs/ntfs.h"
#include "nfs/nfs.h"

// The exec switch's records (sys/exec.h, whose names the VFS's collide
// with); absent in kernels without the formats' code.
struct execsw;
int	exec_add(const struct execsw *, int);
int	exec_remove(const struct execsw *, int);
#pragma weak exec_elf32_execsw
extern const struct execsw exec_script_execsw __attribute__((weak));

#define BUILTIN_VFS(name) extern struct vfsops name __attribute__((weak))
BUILTIN_VFS(cd9660_vfsops);
BUILTIN_VFS(coda_vfsops);
BUILTIN_VFS(ffs_vfsops);
BUILTIN_VFS(ext2fs_vfsops);
BUILTIN_VFS(fdesc_vfsops);
BUILTIN_VFS(hfs_vfsops);
BUILTIN_VFS(kernfs_vfsops);
BUILTIN_VFS(lfs_vfsops);
BUILTIN_VFS(mfs_vfsops);
BUILTIN_VFS(msdosfs_vfsops);
BUILTIN_VFS(nfs_vfsops);
BUILTIN_VFS(ntfs_vfsops);
BUILTIN_VFS(nullfs_vfsops);
BUILTIN_VFS(overlay_vfsops);
BUILTIN_VFS(procfs_vfsops);
BUILTIN_VFS(ptyfs_vfsops);
BUILTIN_VFS(puffs_vfsops);
BUILTIN_VFS(smbfs_vfsops);
BUILTIN_VFS(tmpfs_vfsops);
BUILTIN_VFS(udf_vfsops);
BUILTIN_VFS(umapfs_vfsops);
BUILTIN_VFS(union_vfsops);
#undef BUILTIN_VFS
// The core-dump module declares itself beside its code.
#pragma weak coredump_modcmd
// cd9660 makes its sysctl nodes in its own module command.
#pragma weak cd9660_modcmd
// So do the layered file systems and union.
#pragma weak layerfs_modcmd
#pragma weak nullfs_modcmd
#pragma weak overlay_modcmd
#pragma weak umapfs_modcmd
#pragma weak union_modcmd
// So does msdos.
#pragma weak msdosfs_modcmd
#pragma weak udf_modcmd
// So do the pseudo file systems.
#pragma weak ptyfs_modcmd
#pragma weak kernfs_modcmd
// Coda makes vfs.coda in its own.
int	coda_modcmd(int, void *);
#pragma weak coda_modcmd
#pragma weak fdesc_modcmd
#pragma weak procfs_modcmd
#pragma weak ntfs_modcmd
#pragma weak nfs_modcmd
// smbfs makes vfs.samba in its own module command.
int	smbfs_modcmd(int, void *);
#pragma weak smbfs_modcmd
// LFS binds its cleaner's calls in its own.
#pragma weak lfs_modcmd

namespace {

void
start_exec(const char *name, const struct execsw *esw)
{
	if (esw == nullptr)
		return;
	int error = exec_add(esw, 1);
	if (error != 0)
		printf("%s: cannot start, error %d\n", name, error);
}

void
start_vfs(struct vfsops *v)
{
	if (v == nullptr)
		return;
	int error = vfs_attach(v);
	if (error != 0)
		printf("%s: cannot start, error %d\n", v->vfs_name, error);
}

} // namespace

void
module_start_builtin(void)
{
	start_vfs(&cd9660_vfsops);
	start_vfs(&coda_vfsops);
	start_exec("exec_elf32", &exec_elf32_execsw);
	start_exec("exec_script", &exec_script_execsw);
	struct vfsops *const fs[] = {&ffs_vfsops, &ext2fs_vfsops, &fdesc_vfsops, &hfs_vfsops,
	    &kernfs_vfsops, &lfs_vfsops, &mfs_vfsops, &msdosfs_vfsops, &nfs_vfsops, &ntfs_vfsops, &nullfs_vfsops, &overlay_vfsops,
	    &procfs_vfsops, &ptyfs_vfsops, &puffs_vfsops, &smbfs_vfsops, &tmpfs_vfsops,
	    &udf_vfsops, &umapfs_vfsops, &union_vfsops};
	for (struct vfsops *v : fs)
		start_vfs(v);
	if (coredump_modcmd != nullptr)
		(void)coredump_modcmd(MODULE_CMD_INIT, nullptr);
}

// The module system's view of the same modules.

namespace {

int
vfs_modcmd(struct vfsops *v, int cmd)
{
	switch (cmd) {
	case MODULE_CMD_INIT:
		return vfs_attach(v);
	case MODULE_CMD_FINI:
		return vfs_detach(v);
	default:
		return ENOTTY;
	}
}

int
exec_modcmd(const struct execsw *esw, int cmd)
{
	switch (cmd) {
	case MODULE_CMD_INIT:
		return exec_add(esw, 1);
	case MODULE_CMD_FINI:
		return exec_remove(esw, 1);
	default:
		return ENOTTY;
	}
}

// The layer and the putter code come with the file systems that use them.
int
nothing_modcmd(int cmd, void *)
{
	return cmd == MODULE_CMD_INIT || cmd == MODULE_CMD_FINI ? 0 : ENOTTY;
}

#define VFS_MODULE(mod, ops, req)                                                        \
	int mod##_modcmd(int cmd, void *) { return vfs_modcmd(&ops, cmd); }             \
	const modinfo_t mod##_modinfo = {__zorvex_version, MODULE_CLASS_VFS, mod##_modcmd, \
	    #mod, req}
// A module whose code brings its own command (when it is in this kernel).
#define VFS_MODULE_OWN(mod, ops, req, own)                                              \
	int mod##_builtin_modcmd(int cmd, void *arg)                                    \
	    { return ::own != nullptr ? ::own(cmd, arg) : vfs_modcmd(&ops, cmd); }      \
	const modinfo_t mod##_modinfo = {__zorvex_version, MODULE_CLASS_VFS,            \
	    mod##_builtin_modcmd, #mod, req}

int
cd9660_builtin_modcmd(int cmd, void *arg)
{
	return ::cd9660_modcmd != nullptr ? ::cd9660_modcmd(cmd, arg) : vfs_modcmd(&cd9660_vfsops, cmd);
}
const modinfo_t cd9660_modinfo = {__zorvex_version, MODULE_CLASS_VFS, cd9660_builtin_modcmd,
    "cd9660", nullptr};
VFS_MODULE_OWN(coda, coda_vfsops, nullptr, coda_modcmd);
VFS_MODULE(ext2fs, ext2fs_vfsops, "ffs");
VFS_MODULE_OWN(fdesc, fdesc_vfsops, nullptr, fdesc_modcmd);
VFS_MODULE(ffs, ffs_vfsops, nullptr);
VFS_MODULE(hfs, hfs_vfsops, nullptr);
VFS_MODULE_OWN(kernfs, kernfs_vfsops, nullptr, kernfs_modcmd);
VFS_MODULE_OWN(lfs, lfs_vfsops, "ffs", lfs_modcmd);
VFS_MODULE(mfs, mfs_vfsops, "ffs");
int
msdos_builtin_modcmd(int cmd, void *arg)
{
	return ::msdosfs_modcmd != nullptr ? ::msdosfs_modcmd(cmd, arg) :
	    vfs_modcmd(&msdosfs_vfsops, cmd);
}
const modinfo_t msdos_modinfo = {__zorvex_version, MODULE_CLASS_VFS, msdos_builtin_modcmd,
    "msdos", nullptr};
VFS_MODULE_OWN(nfs, nfs_vfsops, nullptr, nfs_modcmd);
VFS_MODULE_OWN(ntfs, ntfs_vfsops, nullptr, ntfs_modcmd);
VFS_MODULE_OWN(null, nullfs_vfsops, "layerfs", nullfs_modcmd);
VFS_MODULE_OWN(overlay, overlay_vfsops, "layerfs", overlay_modcmd);
VFS_MODULE_OWN(procfs, procfs_vfsops, nullptr, procfs_modcmd);
VFS_MODULE_OWN(ptyfs, ptyfs_vfsops, nullptr, ptyfs_modcmd);
VFS_MODULE(puffs, puffs_vfsops, "putter");
VFS_MODULE_OWN(smbfs, smbfs_vfsops, nullptr, smbfs_modcmd);
VFS_MODULE(tmpfs, tmpfs_vfsops, nullptr);
VFS_MODULE_OWN(udf, udf_vfsops, nullptr, udf_modcmd);
VFS_MODULE_OWN(umap, umapfs_vfsops, "layerfs", umapfs_modcmd);
VFS_MODULE_OWN(union, union_vfsops, nullptr, union_modcmd);
#undef VFS_MODULE
#undef VFS_MODULE_OWN

int
exec_elf32_modcmd(int cmd, void *)
{
	return exec_modcmd(&exec_elf32_execsw, cmd);
}

int
exec_script_modcmd(int cmd, void *)
{
	return exec_modcmd(&exec_script_execsw, cmd);
}

const modinfo_t exec_elf32_modinfo = {__zorvex_version, MODULE_CLASS_MISC, exec_elf32_modcmd,
    "exec_elf32", nullptr};
const modinfo_t exec_script_modinfo = {__zorvex_version, MODULE_CLASS_MISC,
    exec_script_modcmd, "exec_script", nullptr};
int
layerfs_builtin_modcmd(int cmd, void *arg)
{
	return ::layerfs_modcmd != nullptr ? ::layerfs_modcmd(cmd, arg) : nothing_modcmd(cmd, arg);
}
const modinfo_t layerfs_modinfo = {__zorvex_version, MODULE_CLASS_MISC, layerfs_builtin_modcmd,
    "layerfs", nullptr};
const modinfo_t putter_modinfo = {__zorvex_version, MODULE_CLASS_DRIVER, nothing_modcmd,
    "putter", nullptr};

// One array, so the set holds them in this order; aligned as one entry, so
// no padding comes between it and the set's other entries.
const modinfo_t *const builtin_modules[] __section("link_set_modules") __used
    __attribute__((__retain__, __aligned__(sizeof(void *)))) = {
	&cd9660_modinfo, &coda_modinfo, &exec_elf32_modinfo, &exec_script_modinfo,
	&ext2fs_modinfo, &fdesc_modinfo, &ffs_modinfo, &hfs_modinfo, &kernfs_modinfo,
	&layerfs_modinfo, &lfs_modinfo, &mfs_modinfo, &msdos_modinfo, &nfs_modinfo,
	&ntfs_modinfo, &null_modinfo, &overlay_modinfo, &procfs_modinfo, &ptyfs_modinfo,
	&puffs_modinfo, &putter_modinfo, &smbfs_modinfo, &tmpfs_modinfo, &udf_modinfo,
	&umap_modinfo, &union_modinfo,
};

} // namespace

bool
module_builtin_absent(const modinfo_t *mi)
{
	struct presence {
		const modinfo_t *mi;
		bool present;
	};
	const presence table[] = {
	    {&cd9660_modinfo, &cd9660_vfsops != nullptr},
	    {&coda_modinfo, &coda_vfsops != nullptr},
	    {&exec_elf32_modinfo, &exec_elf32_execsw != nullptr},
	    {&exec_script_modinfo, &exec_script_execsw != nullptr},
	    {&ext2fs_modinfo, &ext2fs_vfsops != nullptr},
	    {&fdesc_modinfo, &fdesc_vfsops != nullptr},
	    {&ffs_modinfo, &ffs_vfsops != nullptr},
	    {&hfs_modinfo, &hfs_vfsops != nullptr},
	    {&kernfs_modinfo, &kernfs_vfsops != nullptr},
	    {&layerfs_modinfo, &nullfs_vfsops != nullptr || &overlay_vfsops != nullptr ||
	        &umapfs_vfsops != nullptr},
	    {&lfs_modinfo, &lfs_vfsops != nullptr},
	    {&mfs_modinfo, &mfs_vfsops != nullptr},
	    {&msdos_modinfo, &msdosfs_vfsops != nullptr},
	    {&nfs_modinfo, &nfs_vfsops != nullptr},
	    {&ntfs_modinfo, &ntfs_vfsops != nullptr},
	    {&null_modinfo, &nullfs_vfsops != nullptr},
	    {&overlay_modinfo, &overlay_vfsops != nullptr},
	    {&procfs_modinfo, &procfs_vfsops != nullptr},
	    {&ptyfs_modinfo, &ptyfs_vfsops != nullptr},
	    {&puffs_modinfo, &puffs_vfsops != nullptr},
	    {&putter_modinfo, &puffs_vfsops != nullptr},
	    {&smbfs_modinfo, &smbfs_vfsops != nullptr},
	    {&tmpfs_modinfo, &tmpfs_vfsops != nullptr},
	    {&udf_modinfo, &udf_vfsops != nullptr},
	    {&umap_modinfo, &umapfs_vfsops != nullptr},
	    {&union_modinfo, &union_vfsops != nullptr},
	};
	for (const presence &p : table)
		if (p.mi == mi)
			return !p.present;
	return false;
}
