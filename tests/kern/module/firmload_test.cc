// The firmware loader over the VFS tests' file system: the candidate
// directories in order, what stops the search, the search list's checks
// and reads of an image.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/sysctl.h"
#include "sys/firmload.h"
#include "sys/namei.h"
#include "sys/mount.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/vfs/vfs_env.h"
#include "tests/kern/vfs/testfs.h"

namespace {

// The directory at path (each component made when missing).
struct tnode *
dir(const char *path)
{
	// Descends from the root one component a round and reuses a child that exists, so after
	// /usr/pkg/libdata/drv a call for /usr/pkg/libdata/firmware/drv makes just firmware and the
	// drv below it.
	struct tnode *d = vfs_rootnode();
	char comp[64];
	while (*path != '\0') {
		while (*path == '/')
			path++;
		// The length is 0 at the end of the string alone, as slashes were skipped above; a
		// trailing slash therefore makes no unnamed node.
		size_t n = strcspn(path, "/");
		if (n == 0)
			break;
		memcpy(comp, path, n);
		comp[n] = '\0';
		path += n;
		struct tnode *next = nullptr;
		for (int i = 0; i < TESTFS_MAXENT; i++)
			if (d->tn_ents[i] != nullptr && strcmp(d->tn_names[i], comp) == 0)
				next = d->tn_ents[i];
		d = next != nullptr ? next : testfs_mknode(d, comp, VDIR, nullptr);
	}
	return d;
}

// The image's contents, or the error.
int
load(const char *drv, const char *img, char *out, size_t len)
{
	firmware_handle_t fh;
	int error = firmware_open(drv, img, &fh);
	if (error != 0)
		return error;
	size_t size = (size_t)firmware_get_size(fh);
	// Strictly less, since the terminator goes to out[size]: a 64-byte buffer takes an image of 63
	// bytes.
	KT_EXPECT(size < len);
	// The read's error is kept until the handle is closed, so a failed read gives its handle back
	// too.
	error = firmware_read(fh, 0, out, size);
	out[size] = '\0';
	KT_EXPECT_EQ(firmware_close(fh), 0);
	return error;
}

// Finds a sysctl node's number by name: CTL_QUERY appended to the parent's name lists its children
// in nodes. Gives -1 when the query fails or no child has the name.
int
child_num(const int *parent, u_int plen, const char *name)
{
	int q[CTL_MAXNAME];
	memcpy(q, parent, plen * sizeof(int));
	q[plen] = CTL_QUERY;
	static struct sysctlnode nodes[64];
	size_t len = sizeof(nodes);
	struct sysctlnode want;
	memset(&want, 0, sizeof(want));
	want.sysctl_flags = SYSCTL_VERSION;
	if (old_sysctl(q, plen + 1, nodes, &len, &want, sizeof(want), nullptr) != 0)
		return -1;
	for (size_t i = 0; i < len / sizeof(nodes[0]); i++)
		if (strcmp(nodes[i].sysctl_name, name) == 0)
			return nodes[i].sysctl_num;
	return -1;
}

} // namespace

KTEST(firmload, the_default_directories_are_tried_in_order)
{
	char buf[64];
	// Before the root is mounted.
	KT_EXPECT_EQ(firmware_open("drv", "img", nullptr), ENOENT);
	vfs_boot(0);
	KT_EXPECT_EQ(load("drv", "img", buf, sizeof(buf)), ENOENT);
	const char *const dirs[] = {"/usr/pkg/libdata/drv", "/usr/pkg/libdata/firmware/drv",
	    "/usr/libdata/firmware/drv", "/libdata/firmware/drv"};
	// Filled from the directory searched last to the one searched first, with the older images
	// left in place, so each new copy must win over them. The image holds its directory's path,
	// which tells the copies apart.
	for (const char *d : dirs) {
		testfs_mknode(dir(d), "img", VREG, d);
		// Made outside any lookup: the names looked up before are stale.
		cache_purgevfs(vfs_rootmount);
		KT_EXPECT_EQ(load("drv", "img", buf, sizeof(buf)), 0);
		KT_EXPECT_STREQ(buf, d);
	}
	KT_EXPECT_EQ(load(nullptr, "img", buf, sizeof(buf)), EINVAL);
	// A directory is not an image.
	testfs_mknode(dir("/libdata/firmware/drv"), "sub", VDIR, nullptr);
	KT_EXPECT_EQ(load("drv", "sub", buf, sizeof(buf)), EINVAL);
	// Names that leave no room for a directory.
	char longname[1022];
	memset(longname, 'x', sizeof(longname) - 1);
	longname[sizeof(longname) - 1] = '\0';
	KT_EXPECT_EQ(load("d", longname, buf, sizeof(buf)), ENOENT);
}

KTEST(firmload, a_permission_error_stops_the_search)
{
	vfs_boot(1000);
	struct tnode *locked = testfs_mknode(dir("/libdata/firmware/drv"), "img", VREG, "first");
	locked->tn_mode = 0;
	locked->tn_uid = 0;
	// The search comes here after /libdata/firmware, so "second" would be read if EACCES were
	// passed over as ENOENT is.
	testfs_mknode(dir("/usr/libdata/firmware/drv"), "img", VREG, "second");
	char buf[64];
	KT_EXPECT_EQ(load("drv", "img", buf, sizeof(buf)), EACCES);
}

KTEST(firmload, reads_must_deliver_every_byte)
{
	vfs_boot(0);
	char data[201];
	memset(data, 'f', 200);
	data[200] = '\0';
	testfs_mknode(dir("/libdata/firmware/drv"), "img", VREG, data);
	firmware_handle_t fh;
	KT_ASSERT_EQ(firmware_open("drv", "img", &fh), 0);
	KT_EXPECT_EQ(firmware_get_size(fh), 200u);
	char *buf = (char *)firmware_malloc(100);
	KT_EXPECT_EQ(firmware_read(fh, 100, buf, 100), 0);
	// Bytes 150 to 249 are asked for and the image ends at 199: the 50 that exist are not accepted
	// as a short read.
	KT_EXPECT_EQ(firmware_read(fh, 150, buf, 100), EIO);
	firmware_free(buf, 100);
	KT_EXPECT_EQ(firmware_close(fh), 0);
}

KTEST(firmload, the_search_list_takes_absolute_directories_only)
{
	vfs_boot(0);
	int name[3] = {CTL_HW, 0, 0};
	// The number of hw.firmware must be in name[1] before path can be looked up below it.
	name[1] = child_num(name, 1, "firmware");
	KT_ASSERT(name[1] >= 0);
	name[2] = child_num(name, 2, "path");
	KT_ASSERT(name[2] >= 0);
	// The accepted list stands last, because after a refused one firmware_paths must still hold
	// the default, and the steps after the loop use /a:/b.
	const struct {
		const char *value;
		int error;
	} cases[] = {
	    {"lib/fw", EINVAL}, {"/a::/b", EINVAL}, {"/a:", EINVAL}, {"", EINVAL}, {"/a:/b", 0},
	};
	for (const auto &c : cases) {
		int error = old_sysctl(name, 3, nullptr, nullptr, __UNCONST(c.value),
		    strlen(c.value) + 1, nullptr);
		KT_EXPECT_EQ(error, c.error);
		KT_EXPECT_STREQ(firmware_paths, c.error == 0 ? c.value
		    : "/libdata/firmware:/usr/libdata/firmware:/usr/pkg/libdata/firmware:"
		      "/usr/pkg/libdata");
	}
	char got[FIRMWARE_PATHS_SIZE];
	size_t len = sizeof(got);
	KT_EXPECT_EQ(old_sysctl(name, 3, got, &len, nullptr, 0, nullptr), 0);
	KT_EXPECT_STREQ(got, "/a:/b");
	// The new list is searched.
	testfs_mknode(dir("/b/drv"), "img", VREG, "from b");
	// /a was not made, so the search has to pass over it to reach /b.
	char buf[64];
	KT_EXPECT_EQ(load("drv", "img", buf, sizeof(buf)), 0);
	KT_EXPECT_STREQ(buf, "from b");
}
