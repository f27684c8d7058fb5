// Run as the first program of a root image: verified exec as a program
// sees it on the booted board. The test put load dictionaries (with
// fingerprints made on the host) in /vx; this program copies itself to
// /bin/good, /bin/bad and /bin/unlisted, loads the entries through
// /dev/veriexec and walks the strictness levels, one line per answer.
// Run again by exec (process id other than 1) it only exits with 7.
#include "lib.h"

// The function is naked so that no prologue moves sp: a to d are already in r0 to r3, and the
// kernel finds e and f on the stack. The kernel sets carry on failure with the error in r0, and
// rsbcs negates it only then, so ENOENT (2) comes back as -2.
#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_fork, 2)
CALL(u_read, 3)
CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_unlink, 10)
CALL(u_unmount, 22)
CALL(u_setuid, 23)
CALL(u_ioctl, 54)
CALL(u_execve, 59)
CALL(u_dup2, 90)
CALL(u_rename, 128)
CALL(u_mkdir, 136)
CALL(u_sysctl, 202)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_wait4, 449)

enum { O_RDONLY = 0, O_WRONLY = 1, O_RDWR = 2, O_CREAT = 0x200, O_TRUNC = 0x400, RB_HALT = 8 };
enum { CTL_KERN = 1, CTL_QUERY = -2, NODE_SIZE = 96 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define VERIEXEC_LOAD 0x80085801u
#define VERIEXEC_FLUSH 0x20005806u
#define VERIEXEC_QUERY 0xc0085804u
#define VERIEXEC_DUMP 0x40085805u

// LOAD hands the text in through this pair; after QUERY and DUMP the same pair is read back as the
// address and length of the answer.
struct xml_ref { uint32_t text, len; };

// Shared by copy_file, load and query_and_dump, each of which overwrites it, so nothing in it
// outlives the next call.
static uint8_t buf[65536];
static uint8_t qbuf[NODE_SIZE * 256];

// The value is worked out before the label is printed, and the console is drained each time. If
// the board stalls, the step at fault is the one after the last line seen.
static void
line(const char *label, int v)
{
	out_str(label);
	out_str(" ");
	out_dec(v);
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
}

static int
streq(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}

// Finds a sysctl node's number by name: CTL_QUERY after the n numbers of the prefix asks for all
// its children. The answer is -1 both for a failed query and for a missing name.
static int
child_num(const int *mib, int n, const char *name)
{
	int q[8];
	for (int i = 0; i < n; i++)
		q[i] = mib[i];
	q[n] = CTL_QUERY;
	static uint32_t qnode[NODE_SIZE / 4];
	qnode[0] = 0x01000000;
	// Goes in as the room in qbuf and comes out as the bytes filled, which bounds the loop below.
	uint32_t len = sizeof(qbuf);
	if (u_sysctl(U(q), U(n + 1), U(qbuf), U(&len), U(qnode), NODE_SIZE) != 0)
		return -1;
	for (uint32_t off = 0; off + NODE_SIZE <= len; off += NODE_SIZE)
		if (streq((const char *)qbuf + off + 8, name))
			return *(int32_t *)(qbuf + off + 4);
	return -1;
}

static int
set_strict(int v)
{
	int m[3] = {CTL_KERN, 0, 0};
	// The order matters: the second lookup uses m[1] as part of its prefix. -1000 keeps a failed
	// lookup apart from an error of the sysctl that sets the level.
	if ((m[1] = child_num(m, 1, "veriexec")) < 0 || (m[2] = child_num(m, 2, "strict")) < 0)
		return -1000;
	return u_sysctl(U(m), 3, 0, 0, U(&v), 4);
}

static int
copy_file(const char *from, const char *to)
{
	int in = u_open(U(from), O_RDONLY, 0, 0, 0, 0);
	int out = u_open(U(to), O_WRONLY | O_CREAT | O_TRUNC, 0755, 0, 0, 0);
	if (in < 0 || out < 0)
		return -1;
	int n;
	while ((n = u_read(U(in), U(buf), sizeof(buf), 0, 0, 0)) > 0)
		u_write(U(out), U(buf), U(n), 0, 0, 0);
	u_close(U(in), 0, 0, 0, 0, 0);
	u_close(U(out), 0, 0, 0, 0, 0);
	return 0;
}

static int
write_file(const char *path, const char *text)
{
	int fd = u_open(U(path), O_WRONLY | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	if (fd < 0)
		return fd;
	int n = 0;
	while (text[n])
		n++;
	int r = u_write(U(fd), U(text), U(n), 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	return r < 0 ? r : 0;
}

// Loads /vx/NAME.xml through the device.
static int
load(int vfd, const char *name)
{
	// With "/vx/", ".xml" and the final zero, 55 characters are left for the name.
	char path[64] = "/vx/";
	int k = 4;
	for (int i = 0; name[i]; i++)
		path[k++] = name[i];
	const char *ext = ".xml";
	for (int i = 0; ext[i]; i++)
		path[k++] = ext[i];
	path[k] = 0;
	int fd = u_open(U(path), O_RDONLY, 0, 0, 0, 0);
	// A missing dictionary gives -1002, which cannot be mistaken for a -2 from the ioctl.
	if (fd < 0)
		return -1000 + fd;
	int n = u_read(U(fd), U(buf), sizeof(buf) - 1, 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	buf[n] = 0;
	struct xml_ref ref = {U(buf), U(n)};
	return u_ioctl(U(vfd), VERIEXEC_LOAD, U(&ref), 0, 0, 0);
}

// Bounded by len, so the text needs no final zero; a match cut off by the end does not count.
static int
contains(const char *text, uint32_t len, const char *what)
{
	for (uint32_t i = 0; i < len; i++) {
		int k = 0;
		while (what[k] && i + k < len && text[i + k] == what[k])
			k++;
		if (what[k] == 0)
			return 1;
	}
	return 0;
}

// The query of /vx/good.xml's file: whether the answer names the file and
// its method; the dump: whether it lists a kept name.
static int
query_and_dump(int vfd)
{
	// Answers 0 when both checks hold, a negative error from the device, 1 when the query's answer
	// lacks a string and 2 when the dump does.
	int fd = u_open(U("/vx/good.xml"), O_RDONLY, 0, 0, 0, 0);
	int n = u_read(U(fd), U(buf), sizeof(buf) - 1, 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	struct xml_ref ref = {U(buf), U(n)};
	int r = u_ioctl(U(vfd), VERIEXEC_QUERY, U(&ref), 0, 0, 0);
	if (r != 0)
		return r;
	if (!contains((const char *)ref.text, ref.len, "/bin/good") ||
	    !contains((const char *)ref.text, ref.len, "SHA256"))
		return 1;
	struct xml_ref dump = {0, 0};
	r = u_ioctl(U(vfd), VERIEXEC_DUMP, U(&dump), 0, 0, 0);
	if (r != 0)
		return r;
	return contains((const char *)dump.text, dump.len, "/data/file") ? 0 : 2;
}

// Runs path in a child: 7 when it ran, 100 + the error when exec failed.
static int
run(const char *path)
{
	char *argv[] = {(char *)path, 0};
	int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		// execve returns only on failure, with r negative: EPERM (1) makes the exit code 101. A
		// copy that does start exits with 7, from the process id check in main.
		int r = u_execve(U(path), U(argv), 0, 0, 0, 0);
		sys_exit(100 - r);
	}
	int status = 0;
	u_wait4(U(pid), U(&status), 0, 0, 0, 0);
	return (status >> 8) & 0xff;
}

static int
open_close(const char *path, int flags)
{
	int fd = u_open(U(path), U(flags), 0644, 0, 0, 0);
	if (fd >= 0)
		u_close(U(fd), 0, 0, 0, 0, 0);
	return fd < 0 ? fd : 0;
}

int
main(void)
{
	// This has to come before any other work, or every copy started by run would repeat the whole
	// test.
	if (sys_getpid() != 1)
		return 7;
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t margs[32];
	// Makes the root writable; the directories and files below depend on it.
	u_mount(U("ext2fs"), U("/"), 0x10000, U(margs), 0, 0);
	u_mkdir(U("/bin"), 0755, 0, 0, 0, 0);
	u_mkdir(U("/data"), 0755, 0, 0, 0, 0);
	copy_file("/sbin/init", "/bin/good");
	copy_file("/sbin/init", "/bin/bad");
	copy_file("/sbin/init", "/bin/unlisted");
	// The fingerprints come from the host, so the text of a file that a dictionary covers must
	// stay the same byte for byte.
	write_file("/data/file", "a monitored file\n");
	write_file("/data/w", "written at level 2?\n");
	write_file("/data/rm", "removed at level 0\n");
	write_file("/data/ren", "renamed at level 0\n");
	write_file("/data/unlisted", "not in the tables\n");
	struct { int32_t version; uint32_t nm[2], sm[2], uid, gid, mode; } ta;
	memset(&ta, 0, sizeof(ta));
	ta.version = 1;
	ta.mode = 01777;
	u_mkdir(U("/mnt"), 0755, 0, 0, 0, 0);
	line("mount tmpfs", u_mount(U("tmpfs"), U("/mnt"), 0, U(&ta), sizeof(ta), 0));
	// A second mount, because an unmount that succeeds uses one up: /mnt2 serves level 1, /mnt
	// levels 2 and 3.
	u_mkdir(U("/mnt2"), 0755, 0, 0, 0, 0);
	line("mount tmpfs 2", u_mount(U("tmpfs"), U("/mnt2"), 0, U(&ta), sizeof(ta), 0));
	write_file("/mnt/x", "tmpfs file\n");
	write_file("/mnt2/x", "tmpfs file\n");

	line("level0 before load unlisted", run("/bin/unlisted"));
	int vfd = u_open(U("/dev/veriexec"), O_RDWR, 0, 0, 0, 0);
	line("open veriexec", vfd >= 0 ? 0 : vfd);
	line("open veriexec again", open_close("/dev/veriexec", O_RDWR));
	int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		// Done in a child because the parent must stay root. An open refused with EACCES (13)
		// exits with 113, which the parent turns back into -13; a successful open exits with 100
		// and prints 0.
		u_setuid(100, 0, 0, 0, 0, 0);
		sys_exit(100 - open_close("/dev/veriexec", O_RDWR));
	}
	int status = 0;
	u_wait4(U(pid), U(&status), 0, 0, 0, 0);
	line("open veriexec as uid 100", 100 - ((status >> 8) & 0xff));

	static const char *const loads[] = {"good", "bad", "file", "w", "rm", "ren", "good_same",
	    "good_diff", "dir", "badtype", "badlen", "len31", "len33",
	    "badflags", "mntx", "mnt2x", 0};
	for (int i = 0; loads[i]; i++) {
		// Waits in the output buffer while load runs, then line completes it, as in "load good 0".
		out_str("load ");
		line(loads[i], load(vfd, loads[i]));
	}

	line("query and dump", query_and_dump(vfd));
	line("level0 good", run("/bin/good"));
	line("level0 bad", run("/bin/bad"));
	line("level0 unlisted", run("/bin/unlisted"));
	line("level0 remove listed", u_unlink(U("/data/rm"), 0, 0, 0, 0, 0));
	line("level0 rename listed", u_rename(U("/data/ren"), U("/data/ren2"), 0, 0, 0, 0));

	line("strict 1", set_strict(1));
	// The answers labelled level1 below are about level 1 only if this attempt leaves the level
	// there.
	line("strict back to 0", set_strict(0));
	line("level1 good", run("/bin/good"));
	line("level1 bad", run("/bin/bad"));
	line("level1 unlisted", run("/bin/unlisted"));
	line("level1 open file", open_close("/data/file", O_RDONLY));
	int fd = u_open(U("/data/file"), O_WRONLY, 0, 0, 0, 0);
	line("level1 open file for writing", fd >= 0 ? 0 : fd);
	// Overwrites the first 8 bytes without truncating, giving "changed!red file": the size stays
	// the same and only the contents differ.
	line("level1 write", u_write(U(fd), U("changed!"), 8, 0, 0, 0));
	u_close(U(fd), 0, 0, 0, 0, 0);
	line("level1 open changed file", open_close("/data/file", O_RDONLY));
	// Had this removed the file, the level 2 run of /bin/good would answer 102, for ENOENT.
	line("level1 remove listed", u_unlink(U("/bin/good"), 0, 0, 0, 0, 0));
	line("level1 flush", u_ioctl(U(vfd), VERIEXEC_FLUSH, 0, 0, 0, 0));
	line("level1 unmount", u_unmount(U("/mnt2"), 0, 0, 0, 0, 0));

	line("strict 2", set_strict(2));
	line("level2 good", run("/bin/good"));
	line("level2 unlisted", run("/bin/unlisted"));
	line("level2 open unlisted", open_close("/data/unlisted", O_RDONLY));
	line("level2 open listed for writing", open_close("/data/w", O_WRONLY));
	line("level2 open listed", open_close("/data/w", O_RDONLY));
	line("level2 rename listed", u_rename(U("/bin/good"), U("/bin/good2"), 0, 0, 0, 0));
	line("level2 unmount", u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	// The level 3 steps open and remove /data/unl2, so they rely on this rename.
	line("level2 rename unlisted", u_rename(U("/data/unlisted"), U("/data/unl2"), 0, 0, 0, 0));

	line("strict 3", set_strict(3));
	line("level3 open unlisted", open_close("/data/unl2", O_RDONLY));
	line("level3 open listed", open_close("/data/w", O_RDONLY));
	line("level3 create", open_close("/data/new", O_WRONLY | O_CREAT));
	line("level3 rename", u_rename(U("/data/w"), U("/data/w2"), 0, 0, 0, 0));
	line("level3 remove unlisted", u_unlink(U("/data/unl2"), 0, 0, 0, 0, 0));
	line("level3 unmount", u_unmount(U("/mnt"), 0, 0, 0, 0, 0));

	out_str("veriexec: done");
	out_nl();
	out_flush();
	// Waits until the console has sent everything, since the halt that follows could cut off the
	// last lines.
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
