// A tree made by the file system calls, read back through getdents, stat,
// readlink and getcwd, with the errors of each call. The exit status is
// 0, or the number of the first check that failed.
#include "lib.h"

int fs_open(const char *, int, int);
int fs_close(int);
int fs_link(const char *, const char *);
int fs_unlink(const char *);
int fs_chdir(const char *);
int fs_symlink(const char *, const char *);
int fs_readlink(const char *, char *, int);
int fs_rename(const char *, const char *);
int fs_mkdir(const char *, int);
int fs_rmdir(const char *);
int fs_getcwd(char *, int);
int fs_getdents(int, char *, int);
int fs_stat(const char *, void *);

enum { O_RDONLY = 0, O_RDWR = 2, O_CREAT = 0x200, O_EXCL = 0x800 };
enum { EPERM = 1, ENOENT = 2, EEXIST = 17, ENOTDIR = 20, EISDIR = 21, EINVAL = 22,
	ENOTEMPTY = 66, ERANGE = 34 };

static int
streq(const char *a, const char *b)
{
	while (*a != 0 && *a == *b) {
		a++;
		b++;
	}
	return *a == *b;
}

// The names of a directory joined by spaces.
static void
names(const char *dir, char *out)
{
	static char buf[512];
	int fd = fs_open(dir, O_RDONLY, 0);
	*out = 0;
	if (fd < 0)
		return;
	int n;
	while ((n = fs_getdents(fd, buf, sizeof(buf))) > 0) {
		for (int off = 0; off < n;) {
			const char *rec = buf + off;
			unsigned short reclen = *(const unsigned short *)(rec + 8);
			char *e = out;
			while (*e != 0)
				e++;
			if (e != out)
				*e++ = ' ';
			for (const char *s = rec + 13; *s != 0;)
				*e++ = *s++;
			*e = 0;
			off += reclen;
		}
	}
	fs_close(fd);
}

int
main(void)
{
	static char got[256];
	static unsigned char st[124];
	int fd;

	if (fs_mkdir("/t", 0755) != 0) return 1;
	if ((fd = fs_open("/t/f", O_RDWR | O_CREAT, 0644)) < 0) return 2;
	fs_close(fd);
	if (fs_link("/t/f", "/t/g") != 0) return 3;
	if (fs_symlink("f", "/t/l") != 0) return 4;
	if (fs_mkdir("/t/d", 0755) != 0) return 5;
	if (fs_rename("/t/g", "/t/d/h") != 0) return 6;
	names("/t", got);
	if (!streq(got, ". .. f l d")) return 7;
	if (fs_stat("/t/f", st) != 0) return 8;
	if (*(unsigned *)(st + 20) != 2) return 9;		// st_nlink
	if (fs_readlink("/t/l", got, sizeof(got)) != 1 || got[0] != 'f') return 10;
	if (fs_chdir("/t/d") != 0) return 11;
	if (fs_getcwd(got, sizeof(got)) != 5 || !streq(got, "/t/d")) return 12;
	if (fs_getcwd(got, 4) != -ERANGE) return 13;
	if (fs_mkdir("/t/f", 0755) != -EEXIST) return 14;
	if (fs_open("/t/f", O_RDWR | O_CREAT | O_EXCL, 0644) != -EEXIST) return 15;
	if (fs_unlink("/t/none") != -ENOENT) return 16;
	if (fs_mkdir("/t/f/x", 0755) != -ENOTDIR) return 17;
	if (fs_rename("/t/f", "/t/d") != -EISDIR) return 18;
	if (fs_rmdir("/t") != -ENOTEMPTY) return 19;
	if (fs_rename("/t", "/t/d/z") != -EINVAL) return 20;
	if (fs_unlink("/t/d") != -EPERM) return 21;
	if (fs_unlink("/t/d/h") != 0 || fs_rmdir("/t/d") != 0) return 22;
	return 0;
}
