// The modules built into the kernel, started at boot where a module system
// would start its built-in modules: the executable formats and the
// file-system types, in the order of the built-in module list (a module
// after those it requires). The root search takes the most recently
// attached type first, so it meets them in the reverse order. A module
// whose code is not in this kernel is skipped.

#include "sys/types.h"
#include "sys/exec_elf.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mount.h"

// The exec switch's records (sys/exec.h, whose names the VFS's collide
// with); absent in kernels without the formats' code.
struct execsw;
int	exec_add(const struct execsw *, int);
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
}
