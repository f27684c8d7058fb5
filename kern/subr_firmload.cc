// The firmware loader: a driver's image is the file driver/image in the
// first directory of hw.firmware.path that has one.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/namei.h"
#include "sys/vnode.h"
#include "sys/uio.h"
#include "sys/sysctl.h"
#include "sys/firmload.h"
#include "lib/libkern/libkern.h"

// Finds, opens and reads firmware images for drivers. firmware_open tries the directories in
// firmware_paths in order and returns a handle on an open, unlocked vnode; firmware_get_size and
// firmware_read work on that handle until firmware_close frees it. The directory list can be
// replaced through a sysctl, whose handler checks a copy before it takes effect.
MALLOC_DEFINE(M_DEVFIRM, "devfirm", "device firmware buffers");

struct firmware_handle {
	struct vnode	*fh_vp;
	// Recorded once at open; later changes to the file do not show here.
	uint64_t	 fh_size;
};

char firmware_paths[FIRMWARE_PATHS_SIZE] =
    "/libdata/firmware:/usr/libdata/firmware:/usr/pkg/libdata/firmware:/usr/pkg/libdata";

namespace {

// The next candidate path into buf (MAXPATHLEN bytes), or null.
char *
firmware_path_next(const char *drvname, const char *imgname, char *buf, const char **cursor)
{
	const char *p = *cursor;
	if (p == nullptr || *p == '\0' || *p != '/')
		return nullptr;
	// The path's 1024 bytes less "/", "/" and the terminating NUL.
	long room = (long)MAXPATHLEN - 3 - (long)strlen(drvname) - (long)strlen(imgname);
	if (room < 0)
		return nullptr;
	long n = 0;
	while (p[n] != '\0' && p[n] != ':') {
		// A directory that is too long ends the whole search, since null also means that the list
		// is exhausted.
		if (n >= room)
			return nullptr;
		buf[n] = p[n];
		n++;
	}
	buf[n] = '\0';
	*cursor = p[n] == ':' ? p + n + 1 : p + n;
	snprintf(buf + n, (size_t)(MAXPATHLEN - n), "/%s/%s", drvname, imgname);
	return buf;
}

int
sysctl_hw_firmware_path(SYSCTLFN_ARGS)
{
	char newpath[FIRMWARE_PATHS_SIZE];
	struct sysctlnode node = *rnode;
	memcpy(newpath, firmware_paths, sizeof(newpath));
	// Points the lookup at the copy, so a rejected value leaves firmware_paths untouched.
	node.sysctl_data = newpath;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	// Every entry starts with "/": no empty list, entry or trailing ":".
	newpath[sizeof(newpath) - 1] = '\0';
	for (size_t i = 0; i == 0 || newpath[i - 1] != '\0'; i++) {
		// For "/a:" the check at i = 3 finds the NUL right after the colon and fails.
		if ((i == 0 || newpath[i - 1] == ':') && newpath[i] != '/')
			return EINVAL;
		if (newpath[i] == '\0')
			break;
	}
	memcpy(firmware_paths, newpath, sizeof(firmware_paths));
	return 0;
}

// Each call stores its new node in node, which the next call uses as parent.
SYSCTL_SETUP(sysctl_hw_firmware_setup, "hw.firmware")
{
	const struct sysctlnode *node = nullptr;
	sysctl_createv(clog, 0, nullptr, &node, CTLFLAG_PERMANENT, CTLTYPE_NODE, "hw", nullptr,
	    nullptr, 0, nullptr, 0, CTL_HW, CTL_EOL);
	sysctl_createv(clog, 0, &node, &node, CTLFLAG_PERMANENT, CTLTYPE_NODE, "firmware",
	    nullptr, nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &node, nullptr, CTLFLAG_READWRITE, CTLTYPE_STRING, "path",
	    nullptr, sysctl_hw_firmware_path, 0, firmware_paths, FIRMWARE_PATHS_SIZE, CTL_CREATE,
	    CTL_EOL);
}

} // namespace

// May sleep, so it is not for interrupt context.
void *
firmware_malloc(size_t size)
{
	return malloc(size, M_DEVFIRM, M_WAITOK);
}

void
firmware_free(void *v, size_t)
{
	free(v, M_DEVFIRM);
}

int
firmware_open(const char *drvname, const char *imgname, firmware_handle_t *fhp)
{
	if (drvname == nullptr || imgname == nullptr)
		return EINVAL;
	// Without a current directory for the first process, no path lookup can work yet.
	if (cwdi0.cwdi_cdir == nullptr) {
		printf("firmware_open(%s/%s) called too early.\n", drvname, imgname);
		return ENOENT;
	}

	char *pnbuf = (char *)malloc(MAXPATHLEN, M_TEMP, M_WAITOK);
	firmware_handle_t fh = (firmware_handle_t)malloc(sizeof(*fh), M_DEVFIRM, M_WAITOK | M_ZERO);
	const char *cursor = firmware_paths;
	struct nameidata nd;
	// Stays in force if the list yields no candidate at all.
	int error = ENOENT;
	char *path;
	while ((path = firmware_path_next(drvname, imgname, pnbuf, &cursor)) != nullptr) {
		struct pathbuf *pb = pathbuf_create(path);
		if (pb == nullptr) {
			error = ENOMEM;
			break;
		}
		NDINIT(&nd, LOOKUP, FOLLOW | NOCHROOT, pb);
		error = vn_open(&nd, FREAD, 0);
		pathbuf_destroy(pb);
		// Only a missing file moves on to the next directory; success or another error, such as
		// denied access, ends the search.
		if (error != ENOENT)
			break;
	}
	free(pnbuf, M_TEMP);
	if (error != 0) {
		free(fh, M_DEVFIRM);
		return error;
	}

	struct vnode *vp = nd.ni_vp;
	struct vattr va;
	error = VOP_GETATTR(vp, &va, kauth_cred_get());
	if (error == 0 && va.va_type != VREG)
		error = EINVAL;
	if (error != 0) {
		// vn_open returned the vnode locked, and vn_close expects it unlocked.
		VOP_UNLOCK(vp);
		(void)vn_close(vp, FREAD, kauth_cred_get());
		free(fh, M_DEVFIRM);
		return error;
	}
	fh->fh_vp = vp;
	fh->fh_size = va.va_size;
	VOP_UNLOCK(vp);
	*fhp = fh;
	return 0;
}

// The handle is freed even when the close reports an error, so it must not be used again.
int
firmware_close(firmware_handle_t fh)
{
	int error = vn_close(fh->fh_vp, FREAD, kauth_cred_get());
	free(fh, M_DEVFIRM);
	return error;
}

uint64_t
firmware_get_size(firmware_handle_t fh)
{
	return fh->fh_size;
}

// The handle holds no file position, so reads may come in any order; buf is a kernel address.
int
firmware_read(firmware_handle_t fh, uint64_t offset, void *buf, size_t len)
{
	return vn_rdwr(UIO_READ, fh->fh_vp, buf, (int)len, (off_t)offset, UIO_SYSSPACE, 0,
	    kauth_cred_get(), nullptr, curlwp);
}
