// An ext2 volume mounted by the mount call with ext2's argument record,
// read and changed through the file system calls, and unmounted. The
// exit status is 0, or the number of the first check that failed.
#include "lib.h"

int e2_read(int, void *, int);
int e2_write(int, const void *, int);
int e2_open(const char *, int, int);
int e2_close(int);
int e2_unlink(const char *);
int e2_unmount(const char *, int);
int e2_rename(const char *, const char *);
int e2_mkdir(const char *, int);
int e2_rmdir(const char *);
int e2_mount(const char *, const char *, int, void *, int);

enum { O_RDONLY = 0, O_WRONLY = 1, O_RDWR = 2, O_CREAT = 0x200, O_TRUNC = 0x400 };
enum { MNT_RDONLY = 1, MNT_UPDATE = 0x10000 };
enum { ENOENT = 2, EBUSY = 16, EINVAL = 22, EROFS = 30 };

// ext2's mount record: the address of the device's path.
struct ext2fs_args {
	const char *fspec;
};

static int
same(const char *a, const char *b, int n)
{
	for (int i = 0; i < n; i++)
		if (a[i] != b[i])
			return 0;
	return 1;
}

int
main(void)
{
	static char buf[4096];
	static const char text[] = "written by an ARM program\n";
	struct ext2fs_args args = {"/e2d0"};
	int fd;

	if (e2_mkdir("/mnt", 0755) != 0) return 1;
	// A short record is refused; read-only first, where writing is EROFS.
	if (e2_mount("ext2fs", "/mnt", MNT_RDONLY, &args, 2) != -EINVAL) return 2;
	if (e2_mount("ext2fs", "/mnt", MNT_RDONLY, &args, sizeof(args)) != 0) return 3;
	if ((fd = e2_open("/mnt/hello.txt", O_RDONLY, 0)) < 0) return 4;
	if (e2_read(fd, buf, sizeof(buf)) != 12 || !same(buf, "hello, ext2\n", 12)) return 5;
	e2_close(fd);
	if (e2_open("/mnt/new", O_RDWR | O_CREAT, 0644) != -EROFS) return 6;
	if (e2_unmount("/mnt", 0) != 0) return 7;

	// Read-write: create, write, rename, a directory made and removed.
	if (e2_mount("ext2fs", "/mnt", 0, &args, sizeof(args)) != 0) return 8;
	if ((fd = e2_open("/mnt/new", O_RDWR | O_CREAT, 0644)) < 0) return 9;
	for (int i = 0; i < 200; i++)
		if (e2_write(fd, text, sizeof(text) - 1) != sizeof(text) - 1) return 10;
	e2_close(fd);
	if (e2_mkdir("/mnt/armdir", 0700) != 0) return 11;
	if (e2_mkdir("/mnt/gone", 0700) != 0 || e2_rmdir("/mnt/gone") != 0) return 12;
	if (e2_rename("/mnt/new", "/mnt/armdir/moved") != 0) return 13;
	if (e2_open("/mnt/new", O_RDONLY, 0) != -ENOENT) return 14;
	if ((fd = e2_open("/mnt/armdir/moved", O_RDONLY, 0)) < 0) return 15;
	if (e2_read(fd, buf, sizeof(text) - 1) != sizeof(text) - 1 ||
	    !same(buf, text, sizeof(text) - 1)) return 16;
	// A file in use keeps the volume mounted.
	if (e2_unmount("/mnt", 0) != -EBUSY) return 17;
	e2_close(fd);
	// Down to read-only and up again by updates of the mount.
	struct ext2fs_args none = {0};
	if (e2_mount("ext2fs", "/mnt", MNT_UPDATE | MNT_RDONLY, &none, sizeof(none)) != 0) return 18;
	if (e2_open("/mnt/late", O_RDWR | O_CREAT, 0644) != -EROFS) return 19;
	if (e2_mount("ext2fs", "/mnt", MNT_UPDATE, &none, sizeof(none)) != 0) return 20;
	if ((fd = e2_open("/mnt/late", O_RDWR | O_CREAT, 0644)) < 0) return 21;
	if (e2_write(fd, "late\n", 5) != 5) return 22;
	e2_close(fd);
	if (e2_unmount("/mnt", 0) != 0) return 23;
	return 0;
}
