// The pseudo file systems through the system calls of a process: what
// procfs and kernfs list and what their files read, against the kernel's
// own values for the same things.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/dirent.h"
#include "sys/stat.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/syscallargs.h"
#include "kern/vfs_syscalls.h"
#include "kern/init_main.h"
#include "kern/init_sysctl_base.h"
#include "sys/sched.h"
#include "sys/cpu.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "sys/resource.h"
#include "lib/libkern/libkern.h"
#include "miscfs/procfs/procfs.h"
#include "miscfs/kernfs/kernfs.h"
#include "miscfs/fdesc/fdesc.h"
#include "sys/conf.h"
#include "sys/kauth.h"
#include "sys/tty.h"
#include "sys/msgbuf.h"
#include "sys/sysctl.h"
#include "sys/module.h"
#include "machine/vmparam.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_proc.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

namespace {

constexpr vaddr_t UARGS = UBUF + 0x3000;

long u_mkdir(const char *p) { return usys(sys_mkdir, sys_mkdir_args{ustr(p), 0755}); }

long
u_mount(const char *type, const char *at, const void *args, size_t len)
{
	memcpy(ukva(UARGS), args, len);
	return usys(sys___mount50, sys___mount50_args{ustr(type), ustr(at), 0, (uint32_t)UARGS,
	    (uint32_t)len});
}

// The whole file: its length, or minus the error.
long
readall(const char *path, char *out, size_t outlen)
{
	long fd = usys(sys_open, sys_open_args{ustr(path), O_RDONLY, 0});
	if (fd < 0)
		return fd;
	long total = 0;
	for (;;) {
		long n = usys(sys_read, sys_read_args{(int)fd, (uint32_t)UBUF, 4096});
		if (n <= 0) {
			if (n < 0)
				total = n;
			break;
		}
		if ((size_t)(total + n) < outlen)
			memcpy(out + total, ukva(UBUF), (size_t)n);
		total += n;
	}
	usys(sys_close, sys_close_args{(int)fd});
	if (total >= 0 && (size_t)total < outlen)
		out[total] = '\0';
	return total;
}

void
listdir(const char *path, char *out, size_t outlen)
{
	long fd = usys(sys_open, sys_open_args{ustr(path), O_RDONLY, 0});
	out[0] = '\0';
	if (fd < 0)
		return;
	for (;;) {
		long n = usys(sys___getdents30, sys___getdents30_args{(int)fd, (uint32_t)UBUF, 4096});
		if (n <= 0)
			break;
		const char *p = (const char *)ukva(UBUF);
		for (long off = 0; off < n;) {
			const struct dirent *d = (const struct dirent *)(p + off);
			strlcat(out, d->d_name, outlen);
			strlcat(out, " ", outlen);
			off += d->d_reclen;
		}
	}
	usys(sys_close, sys_close_args{(int)fd});
}

long
u_pread(const char *path, off_t off, char *out, size_t outlen)
{
	long fd = usys(sys_open, sys_open_args{ustr(path), O_RDONLY, 0});
	if (fd < 0)
		return fd;
	long n = usys(sys_pread, sys_pread_args{(int)fd, (uint32_t)UBUF, (uint32_t)outlen - 1, 0,
	    (uint32_t)(uint64_t)off, (uint32_t)((uint64_t)off >> 32)});
	if (n >= 0) {
		memcpy(out, ukva(UBUF), (size_t)n);
		out[n] = '\0';
	}
	usys(sys_close, sys_close_args{(int)fd});
	return n;
}

long
u_writefile(const char *path, const char *data, size_t len)
{
	long fd = usys(sys_open, sys_open_args{ustr(path), O_WRONLY, 0});
	if (fd < 0)
		return fd;
	memcpy(ukva(UBUF), data, len);
	long n = usys(sys_write, sys_write_args{(int)fd, (uint32_t)UBUF, (uint32_t)len});
	usys(sys_close, sys_close_args{(int)fd});
	return n;
}

uint32_t
u_mode(const char *path)
{
	if (usys(sys___stat50, sys___stat50_args{ustr(path), (uint32_t)UBUF}) != 0)
		return 0;
	return ((const struct stat *)ukva(UBUF))->st_mode;
}

void
boot(void)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(procfs_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(kernfs_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(u_mkdir("/proc"), 0);
	KT_ASSERT_EQ(u_mkdir("/kern"), 0);
	struct procfs_mount_args pa = {PROCFS_MOUNT_ARGS_VERSION, PROCFS_MNT_LINUX};
	KT_ASSERT_EQ(u_mount("procfs", "/proc", &pa, sizeof(pa)), 0);
	KT_ASSERT_EQ(u_mount("kernfs", "/kern", "", 1), 0);
}

} // namespace


// The root of procfs lists the processes and, mounted for Linux
// programs, its files; a process directory lists what applies to it.
KTEST(procfs, the_directories_list_their_entries_in_order)
{
	boot();
	static char b[4096];
	listdir("/proc", b, sizeof(b));
	KT_EXPECT_STREQ(b, ". .. curproc self 1 0 meminfo cpuinfo uptime mounts devices stat "
	    "loadavg version ");
	listdir("/proc/0", b, sizeof(b));
	KT_EXPECT_STREQ(b, ". .. fd mem ctl status note notepg cmdline cwd root emul ");
	KT_EXPECT_EQ(u_mode("/proc"), (uint32_t)(S_IFDIR | 0555));
	KT_EXPECT_EQ(u_mode("/proc/0") & S_IFMT, (uint32_t)S_IFDIR);
	KT_EXPECT_EQ(u_mode("/proc/meminfo") & S_IFMT, (uint32_t)S_IFREG);
	KT_EXPECT_EQ(readall("/proc/nosuch", b, sizeof(b)), -ENOENT);
	KT_EXPECT_EQ(readall("/proc/99999/status", b, sizeof(b)), -ENOENT);
	KT_EXPECT_EQ(readall("/proc/0/nosuch", b, sizeof(b)), -ENOENT);
	KT_EXPECT_EQ(readall("/proc/cpuinfo", b, sizeof(b)), 0);
}

// The Linux-format files from values the test sets: memory and swap in
// bytes and kilobytes, the load averages in hundredths, the CPU times,
// the counters and the boot time, the idle time of the uptime.
KTEST(procfs, the_linux_files_print_the_kernels_counters)
{
	boot();
	static char b[4096], want[1024];
	uvmexp.npages = 1000;
	uvmexp.free = 300;
	uvmexp.filepages = 50;
	uvmexp.anonpages = 20;
	uvmexp.execpages = 5;
	uvmexp.swpages = 64;
	uvmexp.swpginuse = 16;
	KT_EXPECT_EQ(readall("/proc/meminfo", b, sizeof(b)), (long)strlen(b));
	// The free count moves with the read's own allocations: used and free
	// add up to the total, and the kilobytes are the bytes'.
	const char *head = "        total:    used:    free:  shared: buffers: cached:\nMem: ";
	KT_ASSERT(strncmp(b, head, strlen(head)) == 0);
	unsigned long mem[6];
	const char *q = b + strlen(head);
	for (int i = 0; i < 6; i++) {
		while (*q == ' ')
			q++;
		mem[i] = 0;
		while (*q >= '0' && *q <= '9')
			mem[i] = mem[i] * 10 + (unsigned long)(*q++ - '0');
	}
	KT_EXPECT_EQ(mem[0], 4096000ul);
	KT_EXPECT_EQ(mem[1] + mem[2], 4096000ul);
	KT_EXPECT_EQ(mem[3], 0ul);
	KT_EXPECT_EQ(mem[4], 204800ul);
	KT_EXPECT_EQ(mem[5], 307200ul);
	const char *mid = "\nSwap:   262144    65536   196608\nMemTotal:      4000 kB\nMemFree:   ";
	KT_EXPECT(strncmp(q, mid, strlen(mid)) == 0);
	q = strstr(b, "MemFree:");
	KT_ASSERT(q != nullptr);
	q += 8;
	while (*q == ' ')
		q++;
	unsigned long kfree = 0;
	while (*q >= '0' && *q <= '9')
		kfree = kfree * 10 + (unsigned long)(*q++ - '0');
	KT_EXPECT_EQ(kfree * 1024, mem[2]);
	KT_EXPECT_STREQ(q, " kB\n"
	    "MemShared:        0 kB\n"
	    "Buffers:        200 kB\n"
	    "Cached:         300 kB\n"
	    "SwapTotal:      256 kB\n"
	    "SwapFree:       192 kB\n");
	// From an offset: the rest of the text.
	KT_EXPECT_EQ(u_pread("/proc/meminfo", 59, b, 16), 15);
	KT_EXPECT_STREQ(b, "Mem:   4096000 ");

	averunnable.ldavg[0] = 3072;
	averunnable.ldavg[1] = 0;
	averunnable.ldavg[2] = 6348;
	KT_EXPECT(readall("/proc/loadavg", b, sizeof(b)) > 0);
	snprintf(want, sizeof(want), "1.50 0.00 3.09 1/%d 30000\n", (int)nprocs);
	KT_EXPECT_STREQ(b, want);

	uint64_t *t = curcpu()->ci_schedstate.spc_cp_time;
	t[0] = 7;
	t[1] = 8;
	t[2] = 9;
	t[3] = 10;
	t[4] = 257;
	uvmexp.pdpageouts = 3;
	uvmexp.swapins = 4;
	uvmexp.pgswapout = 5;
	curcpu()->ci_data.cpu_nintr = 12;
	curcpu()->ci_data.cpu_nswtch = 13;
	boottime.tv_sec = 1000;
	KT_EXPECT(readall("/proc/stat", b, sizeof(b)) > 0);
	KT_EXPECT_STREQ(b, "cpu 7 8 9 257\ncpu0 7 8 9 257\ndisk 0 0 0 0\npage 0 3\nswap 4 5\n"
	    "intr 12\nctxt 13\nbtime 1000\n");
	KT_EXPECT(readall("/proc/uptime", b, sizeof(b)) > 0);
	const size_t n = strlen(b);
	KT_EXPECT(n > 6 && strcmp(b + n - 6, " 2.57\n") == 0);

	KT_EXPECT(readall("/proc/mounts", b, sizeof(b)) > 0);
	KT_EXPECT_STREQ(b, "tmpfs / tmpfs rw 0 0\nprocfs /proc proc rw 0 0\n"
	    "kernfs /kern kernfs rw 0 0\n");
	KT_EXPECT(readall("/proc/devices", b, sizeof(b)) > 0);
	KT_EXPECT_STREQ(b, "Character devices:\n\nBlock devices:\n");
	KT_EXPECT(readall("/proc/version", b, sizeof(b)) > 0);
	KT_EXPECT(strstr(b, "Zorvex version ") == b);
}

// A process's status line: its name, ids, session flags and wait, and
// its credentials.
KTEST(procfs, a_status_line_names_the_process_and_its_ids)
{
	boot();
	static char b[1024];
	KT_ASSERT(readall("/proc/0/status", b, sizeof(b)) > 0);
	KT_EXPECT(strncmp(b, "system 0 0 0 0 -1,-1 sldr ", 26) == 0);
	const size_t n = strlen(b);
	KT_EXPECT(n > 12 && strcmp(b + n - 12, " nochan 0 0\n") == 0);
}

// kernfs lists its table (the root device only when there is one), its
// numbers are the kernel's, its strings its own, read from any offset.
KTEST(kernfs, the_files_read_the_kernels_values_from_any_offset)
{
	boot();
	static char b[4096], want[256];
	listdir("/kern", b, sizeof(b));
	KT_EXPECT_STREQ(b, ". .. boottime copyright hostname hz loadavg pagesize physmem time "
	    "version ");
	boottime.tv_sec = 4321;
	struct {
		const char *path;
		long v;
	} const ints[] = {
		{"/kern/hz", hz}, {"/kern/physmem", physmem}, {"/kern/pagesize", uvmexp.pagesize},
		{"/kern/boottime", 4321},
	};
	for (const auto &c : ints) {
		KT_EXPECT(readall(c.path, b, sizeof(b)) > 0);
		snprintf(want, sizeof(want), "%ld\n", c.v);
		KT_EXPECT_STREQ(b, want);
		KT_EXPECT_EQ(u_mode(c.path), (uint32_t)(S_IFREG | 0444));
	}
	KT_EXPECT_EQ(u_mode("/kern"), (uint32_t)(S_IFDIR | 0555));
	KT_EXPECT_EQ(u_mode("/kern/hostname"), (uint32_t)(S_IFREG | 0644));
	KT_EXPECT(readall("/kern/copyright", b, sizeof(b)) > 0);
	KT_EXPECT_STREQ(b, copyright);
	KT_EXPECT(readall("/kern/version", b, sizeof(b)) > 0);
	KT_EXPECT_STREQ(b, version);
	averunnable.ldavg[0] = 1;
	averunnable.ldavg[1] = 2;
	averunnable.ldavg[2] = 3;
	KT_EXPECT(readall("/kern/loadavg", b, sizeof(b)) > 0);
	KT_EXPECT_STREQ(b, "1 2 3 2048\n");
	// Offsets: inside, at the end, past it, for a number and a string.
	snprintf(want, sizeof(want), "%d\n", hz);
	const long hl = (long)strlen(want);
	KT_EXPECT_EQ(u_pread("/kern/hz", 1, b, sizeof(b)), hl - 1);
	KT_EXPECT_STREQ(b, want + 1);
	KT_EXPECT_EQ(u_pread("/kern/hz", hl, b, sizeof(b)), 0);
	KT_EXPECT_EQ(u_pread("/kern/hz", hl + 1, b, sizeof(b)), 0);
	const long vl = (long)strlen(version);
	KT_EXPECT_EQ(u_pread("/kern/version", 3, b, sizeof(b)), vl - 3);
	KT_EXPECT_STREQ(b, version + 3);
	KT_EXPECT_EQ(u_pread("/kern/version", vl, b, sizeof(b)), 0);
	KT_EXPECT_EQ(u_pread("/kern/version", vl + 5, b, sizeof(b)), 0);
	KT_EXPECT_EQ(readall("/kern/nosuch", b, sizeof(b)), -ENOENT);
	KT_EXPECT_EQ(readall("/kern/rootdev", b, sizeof(b)), -ENOENT);
}

// The host name is written through its file, a trailing newline dropped,
// up to 253 bytes (what a read can give back with its newline).
KTEST(kernfs, the_host_name_is_written_without_its_newline_up_to_its_limit)
{
	boot();
	static char b[1024], name[300];
	KT_EXPECT_EQ(u_writefile("/kern/hostname", "board-7\n", 8), 8);
	KT_EXPECT_STREQ(hostname, "board-7");
	KT_EXPECT_EQ(hostnamelen, 7);
	KT_EXPECT(readall("/kern/hostname", b, sizeof(b)) > 0);
	KT_EXPECT_STREQ(b, "board-7\n");
	KT_EXPECT_EQ(u_writefile("/kern/hostname", "ab", 2), 2);
	KT_EXPECT_STREQ(hostname, "ab");
	KT_EXPECT_EQ(hostnamelen, 2);
	memset(name, 'h', sizeof(name));
	KT_EXPECT_EQ(u_writefile("/kern/hostname", name, 253), 253);
	KT_EXPECT_EQ(hostnamelen, 253);
	KT_EXPECT_EQ(readall("/kern/hostname", b, sizeof(b)), 254);
	KT_EXPECT_EQ(b[252], 'h');
	KT_EXPECT_EQ(b[253], '\n');
	name[253] = '\n';
	KT_EXPECT_EQ(u_writefile("/kern/hostname", name, 254), 254);
	KT_EXPECT_EQ(hostnamelen, 253);
	name[253] = 'h';
	KT_EXPECT_EQ(u_writefile("/kern/hostname", name, 254), -EINVAL);
	KT_EXPECT_EQ(hostnamelen, 253);
	KT_EXPECT_EQ(u_writefile("/kern/hostname", "\n", 1), 1);
	KT_EXPECT_EQ(hostnamelen, 0);
	KT_EXPECT(readall("/kern/hostname", b, sizeof(b)) > 0);
	KT_EXPECT_STREQ(b, "\n");
}

KTEST(fdesc, the_directories_list_the_open_descriptors_and_their_files)
{
	boot();
	KT_ASSERT_EQ(fdesc_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(u_mkdir("/fd"), 0);
	KT_ASSERT_EQ(u_mount("fdesc", "/fd", "", 1), 0);
	static char b[4096];
	// The listing's own descriptor is the only one open: stdin alone.
	listdir("/fd", b, sizeof(b));
	KT_EXPECT_STREQ(b, "fd stdin ");
	const long v = usys(sys_open, sys_open_args{ustr("/kern/version"), O_RDONLY, 0});
	KT_ASSERT_EQ(v, 0);
	listdir("/fd", b, sizeof(b));
	KT_EXPECT_STREQ(b, "fd stdin stdout ");
	const long h = usys(sys_open, sys_open_args{ustr("/kern/hz"), O_RDONLY, 0});
	KT_ASSERT_EQ(h, 1);
	listdir("/fd/fd", b, sizeof(b));
	KT_EXPECT_STREQ(b, ". .. 0 1 2 ");
	usys(sys_close, sys_close_args{0});
	listdir("/fd/fd", b, sizeof(b));
	KT_EXPECT_STREQ(b, ". .. 0 1 ");
	listdir("/fd", b, sizeof(b));
	KT_EXPECT_STREQ(b, "fd stdin stdout ");
	KT_EXPECT_EQ(u_mode("/fd"), (uint32_t)(S_IFDIR | 0555));
	KT_EXPECT_EQ(u_mode("/fd/fd") & S_IFMT, (uint32_t)S_IFDIR);
	KT_EXPECT_EQ(u_mode("/fd/fd/1"), (uint32_t)(S_IFREG | 0444));
	KT_EXPECT_EQ(u_mode("/fd/fd/7"), 0u);
	KT_EXPECT_EQ(readall("/fd/fd/7", b, sizeof(b)), -EBADF);
	KT_EXPECT_EQ(readall("/fd/fd/x", b, sizeof(b)), -ENOENT);
	KT_EXPECT_EQ(readall("/fd/nosuch", b, sizeof(b)), -ENOENT);
	// Opening a descriptor's file is a duplicate of it.
	snprintf(b, sizeof(b), "%d\n", hz);
	static char got[64];
	KT_EXPECT_EQ(readall("/fd/fd/1", got, sizeof(got)), (long)strlen(b));
	KT_EXPECT_STREQ(got, b);
	usys(sys_close, sys_close_args{1});
}

namespace {

long
u_readlink(const char *path, char *out, size_t outlen)
{
	long n = usys(sys_readlink, sys_readlink_args{ustr(path), (uint32_t)UBUF,
	    (uint32_t)outlen - 1});
	if (n >= 0) {
		memcpy(out, ukva(UBUF), (size_t)n);
		out[n] = '\0';
	}
	return n;
}

// Mode, links and size of a name not followed.
bool
u_lstat(const char *path, uint32_t *mode, uint32_t *nlink, int64_t *size)
{
	if (usys(sys___lstat50, sys___lstat50_args{ustr(path), (uint32_t)UBUF}) != 0)
		return false;
	const struct stat *st = (const struct stat *)ukva(UBUF);
	*mode = st->st_mode;
	*nlink = st->st_nlink;
	*size = st->st_size;
	return true;
}

} // namespace

// The links and the attributes of a process's nodes: curproc names the
// caller's number, self names curproc, the working and root directories
// are paths; the kernel's own process (which has no emulation) has an
// empty emulation file, which a stat must not trip over; the node types'
// modes, links and sizes.
KTEST(procfs, links_and_attributes_of_the_process_nodes)
{
	boot();
	static char b[256];
	snprintf(b, sizeof(b), "%d", (int)curproc->p_pid);
	static char got[256];
	KT_EXPECT_EQ(u_readlink("/proc/curproc", got, sizeof(got)), (long)strlen(b));
	KT_EXPECT_STREQ(got, b);
	KT_EXPECT_EQ(u_readlink("/proc/self", got, sizeof(got)), 7);
	KT_EXPECT_STREQ(got, "curproc");
	KT_EXPECT_EQ(u_readlink("/proc/0/cwd", got, sizeof(got)), 1);
	KT_EXPECT_STREQ(got, "/");
	KT_EXPECT_EQ(u_readlink("/proc/0/root", got, sizeof(got)), 1);
	KT_EXPECT_STREQ(got, "/");
	KT_EXPECT_EQ(u_readlink("/proc/0/emul", got, sizeof(got)), -EINVAL);
	KT_EXPECT_EQ(u_readlink("/proc/0/mem", got, sizeof(got)), -EINVAL);
	struct {
		const char	*path;
		uint32_t	mode, nlink;
		int64_t		size;
	} const nodes[] = {
		{"/proc/curproc", S_IFLNK | 0555, 1, (int64_t)strlen(b)},
		{"/proc/self", S_IFLNK | 0555, 1, 1},
		{"/proc/0/cwd", S_IFLNK | 0555, 1, 1},
		{"/proc/0/emul", S_IFREG | 0444, 1, 0},
		{"/proc/0/fd", S_IFDIR | 0500, 2, 512},
		{"/proc/0/mem", S_IFREG | 0600, 1, 0},
	};
	for (const auto &n : nodes) {
		uint32_t mode = 0, nlink = 0;
		int64_t size = -1;
		KT_EXPECT(u_lstat(n.path, &mode, &nlink, &size));
		if (mode != n.mode || nlink != n.nlink || size != n.size)
			ktest_fail_strings(__FILE__, __LINE__, "attributes", n.path, "");
	}
	KT_EXPECT_EQ(readall("/proc/0/emul", got, sizeof(got)), 0);
	KT_EXPECT_EQ(readall("/proc/0/cmdline", got, sizeof(got)), 9);
	KT_EXPECT_STREQ(got, "(system)");
	KT_EXPECT_EQ(readall("/proc/0/ctl", got, sizeof(got)), -EOPNOTSUPP);
	KT_EXPECT_EQ(readall("/proc/0/note", got, sizeof(got)), -EINVAL);
	listdir("/proc/0/fd", got, sizeof(got));
	KT_EXPECT_STREQ(got, ". .. ");
}

namespace {

// Field k (from 0) of a line of fields split at single spaces.
void
field(const char *line, int k, char *out, size_t outlen)
{
	const char *p = line;
	for (int i = 0; i < k && p != nullptr; i++) {
		p = strchr(p, ' ');
		if (p != nullptr)
			p++;
	}
	out[0] = '\0';
	if (p == nullptr)
		return;
	size_t n = 0;
	while (p[n] != '\0' && p[n] != ' ' && p[n] != '\n' && n + 1 < outlen)
		n++;
	memcpy(out, p, n);
	out[n] = '\0';
}

} // namespace

// With an executable, a process lists its Linux files and its file link;
// its stat and statm lines carry the sizes, faults, times, nice value
// and exit signal the test gives it, each in its own field.
KTEST(procfs, the_stat_lines_of_a_process_carry_its_values_in_their_fields)
{
	boot();
	long fd = usys(sys_open, sys_open_args{ustr("/prog"), O_WRONLY | O_CREAT, 0755});
	KT_ASSERT(fd >= 0);
	usys(sys_close, sys_close_args{(int)fd});
	struct vnode *tv = nullptr;
	KT_ASSERT_EQ(namei_simple_kernel("/prog", NSM_NOFOLLOW_NOEMULROOT, &tv), 0);
	struct proc *p = &proc0;
	p->p_textvp = tv;
	static char b[2048];
	listdir("/proc/0", b, sizeof(b));
	KT_EXPECT_STREQ(b, ". .. fd file mem ctl stat status note notepg cmdline exe cwd root "
	    "emul statm ");

	struct vmspace *vm = p->p_vmspace;
	KT_ASSERT(vm != nullptr);
	const struct vmspace saved = *vm;
	vm->vm_tsize = 3;
	vm->vm_dsize = 5;
	vm->vm_ssize = 7;
	vm->vm_rssize = 11;
	struct rusage *ru = &p->p_stats->p_ru, *cru = &p->p_stats->p_cru;
	const struct rusage sru = *ru, scru = *cru;
	ru->ru_ixrss = 13;
	ru->ru_minflt = 21;
	cru->ru_minflt = 22;
	ru->ru_majflt = 23;
	cru->ru_majflt = 24;
	ru->ru_utime.tv_sec = 1;
	ru->ru_utime.tv_usec = 250000;
	ru->ru_stime.tv_sec = 2;
	ru->ru_stime.tv_usec = 9999;
	cru->ru_utime.tv_sec = 0;
	cru->ru_utime.tv_usec = 990000;
	cru->ru_stime.tv_sec = 4;
	cru->ru_stime.tv_usec = 0;
	const int nice = p->p_nice, exitsig = p->p_exitsig;
	p->p_nice = 25;
	p->p_exitsig = 17;

	KT_EXPECT(readall("/proc/0/statm", b, sizeof(b)) > 0);
	KT_EXPECT_STREQ(b, "15 11 13 3 5 7 0\n");
	KT_EXPECT(readall("/proc/0/stat", b, sizeof(b)) > 0);
	struct {
		int		k;
		const char	*want;
	} const fields[] = {
		{0, "0"}, {1, "(system)"}, {3, "0"}, {9, "21"}, {10, "22"}, {11, "23"}, {12, "24"},
		{13, "125"}, {14, "200"}, {15, "99"}, {16, "400"}, {18, "5"}, {19, "0"}, {22, "15"},
		{23, "11"}, {27, "3221221376"}, {28, "0"}, {37, "17"}, {38, "0"},
	};
	static char f[64];
	for (const auto &c : fields) {
		field(b, c.k, f, sizeof(f));
		if (strcmp(f, c.want) != 0)
			ktest_fail_strings(__FILE__, __LINE__, "stat field", c.want, f);
	}
	field(b, 39, f, sizeof(f));
	KT_EXPECT_STREQ(f, "");
	KT_EXPECT(b[strlen(b) - 1] == '\n');

	*vm = saved;
	*ru = sru;
	*cru = scru;
	p->p_nice = nice;
	p->p_exitsig = exitsig;
	p->p_textvp = nullptr;
	vrele(tv);
}

namespace {

char greet_written[64];
size_t greet_len;

int
greet_xread(const struct kernfs_node *, char **bufp, size_t len)
{
	strlcpy(*bufp, "hello, kernfs\n", len);
	return 0;
}

int
greet_xwrite(const struct kernfs_node *, char *bf, size_t len)
{
	greet_len = MIN(len, sizeof(greet_written) - 1);
	memcpy(greet_written, bf, greet_len);
	greet_written[greet_len] = '\0';
	return 0;
}

int answer = 42;

} // namespace

// Entries a driver adds: a number at the root, a directory below it with
// a file of a type of its own whose reads and writes go to the driver's
// routines; each listed where it was added and read as its type says.
KTEST(kernfs, added_entries_are_listed_where_added_and_read_through_their_type)
{
	boot();
	const struct kernfs_fileop ops[] = {
		{0, KFILEOP_XREAD, (kfsgenop_t)(void *)greet_xread},
		{0, KFILEOP_XWRITE, (kfsgenop_t)(void *)greet_xwrite},
	};
	const int type = kernfs_alloctype(2, ops);
	KT_ASSERT(type > KT_LASTSTATIC);
	static struct dyn_kern_target num, dir, file;
	num.dkt_kt = {DT_REG, 6, "answer", &answer, KT_INT, VREG, 0444};
	dir.dkt_kt = {DT_DIR, 3, "sub", nullptr, KT_SUBDIR, VDIR, 0555};
	file.dkt_kt = {DT_REG, 5, "greet", nullptr, type, VREG, 0644};
	KT_EXPECT_EQ(kernfs_addentry(nullptr, &num), 0);
	KT_EXPECT_EQ(kernfs_addentry(nullptr, &dir), 0);
	KT_EXPECT_EQ(kernfs_addentry(&dir.dkt_kt, &file), 0);
	static char b[4096];
	listdir("/kern", b, sizeof(b));
	KT_EXPECT_STREQ(b, ". .. boottime copyright hostname hz loadavg pagesize physmem time "
	    "version answer sub ");
	listdir("/kern/sub", b, sizeof(b));
	KT_EXPECT_STREQ(b, ". .. greet ");
	KT_EXPECT_EQ(u_mode("/kern/sub"), (uint32_t)(S_IFDIR | 0555));
	KT_EXPECT_EQ(u_mode("/kern/sub/greet"), (uint32_t)(S_IFREG | 0644));
	KT_EXPECT(readall("/kern/answer", b, sizeof(b)) > 0);
	KT_EXPECT_STREQ(b, "42\n");
	KT_EXPECT(readall("/kern/sub/greet", b, sizeof(b)) > 0);
	KT_EXPECT_STREQ(b, "hello, kernfs\n");
	KT_EXPECT_EQ(u_pread("/kern/sub/greet", 7, b, sizeof(b)), 7);
	KT_EXPECT_STREQ(b, "kernfs\n");
	KT_EXPECT_EQ(u_writefile("/kern/sub/greet", "poke", 4), 4);
	KT_EXPECT_STREQ(greet_written, "poke");
	KT_EXPECT_EQ(readall("/kern/sub/nosuch", b, sizeof(b)), -ENOENT);
	KT_EXPECT_EQ(readall("/kern/sub/../answer", b, sizeof(b)), 3);
	// A number file has no write routine, even for the superuser.
	KT_EXPECT_EQ(u_writefile("/kern/answer", "1", 1), -EIO);
}

namespace {

long
u_pwrite(const char *path, off_t off, const char *data, size_t len)
{
	long fd = usys(sys_open, sys_open_args{ustr(path), O_WRONLY, 0});
	if (fd < 0)
		return fd;
	memcpy(ukva(UBUF), data, len);
	long n = usys(sys_pwrite, sys_pwrite_args{(int)fd, (uint32_t)UBUF, (uint32_t)len, 0,
	    (uint32_t)(uint64_t)off, (uint32_t)((uint64_t)off >> 32)});
	usys(sys_close, sys_close_args{(int)fd});
	return n;
}

} // namespace

// Every node type's attributes by table: the type and mode bits, links,
// owner, size and the block size a reader is told to use; no flags, and
// one time for access, change and modification.
KTEST(procfs, the_attributes_of_each_node_type)
{
	boot();
	struct {
		const char	*path;
		uint32_t	mode, nlink;
		int64_t		size;
		int32_t		blksize;
	} const nodes[] = {
		{"/proc", S_IFDIR | 0555, 1, 512, 4096},
		{"/proc/0", S_IFDIR | 0555, 2, 512, 4096},
		{"/proc/0/fd", S_IFDIR | 0500, 2, 512, 4096},
		{"/proc/meminfo", S_IFREG | 0444, 1, 0, 4096},
		{"/proc/version", S_IFREG | 0444, 1, 0, 4096},
		{"/proc/0/ctl", S_IFREG | 0200, 1, 0, 4096},
		{"/proc/0/status", S_IFREG | 0444, 1, 0, 4096},
		{"/proc/0/note", S_IFREG | 0200, 1, 0, 4096},
		{"/proc/0/notepg", S_IFREG | 0200, 1, 0, 4096},
		{"/proc/0/cmdline", S_IFREG | 0444, 1, 0, 4096},
		{"/proc/0/root", S_IFLNK | 0555, 1, 1, 4096},
	};
	for (const auto &n : nodes) {
		KT_ASSERT_EQ(usys(sys___lstat50, sys___lstat50_args{ustr(n.path), (uint32_t)UBUF}), 0);
		const struct stat st = *(const struct stat *)ukva(UBUF);
		KT_EXPECT_EQ((uint32_t)st.st_mode, n.mode);
		KT_EXPECT_EQ((uint32_t)st.st_nlink, n.nlink);
		KT_EXPECT_EQ((int64_t)st.st_size, n.size);
		KT_EXPECT_EQ((int32_t)st.st_blksize, n.blksize);
		KT_EXPECT_EQ((uint32_t)st.st_uid, 0u);
		KT_EXPECT_EQ((uint32_t)st.st_gid, 0u);
		KT_EXPECT_EQ((uint32_t)st.st_flags, 0u);
		KT_EXPECT_EQ(st.st_atimespec.tv_sec, st.st_ctimespec.tv_sec);
		KT_EXPECT_EQ(st.st_atimespec.tv_nsec, st.st_ctimespec.tv_nsec);
		KT_EXPECT_EQ(st.st_mtimespec.tv_sec, st.st_ctimespec.tv_sec);
		KT_EXPECT_EQ(st.st_mtimespec.tv_nsec, st.st_ctimespec.tv_nsec);
	}
}

// The control and note files take one word written whole at offset 0:
// up to 8 bytes for a command and 64 for a note, a trailing newline
// dropped; a command on a process nobody traces is refused, an unknown
// word is not supported.
KTEST(procfs, control_words_are_bounded_and_checked_before_they_act)
{
	boot();
	static const struct { const char *path, *word; long want; } cases[] = {
		{"/proc/0/ctl", "nosuch", -EOPNOTSUPP},
		{"/proc/0/ctl", "abcdefgh", -EOPNOTSUPP},
		{"/proc/0/ctl", "abcdefghi", -EMSGSIZE},
		{"/proc/0/ctl", "detach", -EPERM},
		{"/proc/0/ctl", "detach\n", -EPERM},
		{"/proc/0/ctl", "run", -EPERM},
		{"/proc/0/ctl", "step", -EPERM},
		{"/proc/0/ctl", "wait", -EPERM},
		{"/proc/0/ctl", "detach\n\n", -EOPNOTSUPP},
		{"/proc/0/note",
		    "0123456789012345678901234567890123456789012345678901234567890123", -EOPNOTSUPP},
		{"/proc/0/note",
		    "01234567890123456789012345678901234567890123456789012345678901234", -EMSGSIZE},
	};
	for (const auto &c : cases) {
		const long got = u_pwrite(c.path, 0, c.word, strlen(c.word));
		if (got != c.want)
			printf("%s \"%s\": %ld, want %ld\n", c.path, c.word, got, c.want);
		KT_EXPECT_EQ(got, c.want);
	}
	KT_EXPECT_EQ(u_pwrite("/proc/0/ctl", 1, "detach", 6), -EINVAL);
	KT_EXPECT_EQ(u_pwrite("/proc/0/note", 1, "x", 1), -EINVAL);
	KT_EXPECT_EQ(proc0.p_slflag & PSL_TRACED, 0);
}

namespace {

void
mount_fdesc(void)
{
	KT_ASSERT_EQ(fdesc_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(u_mkdir("/fd"), 0);
	KT_ASSERT_EQ(u_mount("fdesc", "/fd", "", 1), 0);
}

} // namespace

// The fdesc nodes of its own: the directories and the three links, each
// owned by root, dated at boot, with 512-byte blocks and no flags; a
// link reads the descriptor's path. Other changes than a descriptor's
// are refused, and the limits are the fixed ones by name.
KTEST(fdesc, its_own_nodes_have_fixed_attributes_and_limits)
{
	boot();
	mount_fdesc();
	struct {
		const char	*path;
		uint32_t	mode, nlink;
		int64_t		size;
	} const nodes[] = {
		{"/fd", S_IFDIR | 0555, 2, 512},
		{"/fd/fd", S_IFDIR | 0555, 2, 512},
		{"/fd/stdin", S_IFLNK | 0555, 1, 4},
		{"/fd/stdout", S_IFLNK | 0555, 1, 4},
		{"/fd/stderr", S_IFLNK | 0555, 1, 4},
	};
	for (const auto &n : nodes) {
		KT_ASSERT_EQ(usys(sys___lstat50, sys___lstat50_args{ustr(n.path), (uint32_t)UBUF}), 0);
		const struct stat st = *(const struct stat *)ukva(UBUF);
		KT_EXPECT_EQ((uint32_t)st.st_mode, n.mode);
		KT_EXPECT_EQ((uint32_t)st.st_nlink, n.nlink);
		KT_EXPECT_EQ((int64_t)st.st_size, n.size);
		KT_EXPECT_EQ((uint32_t)st.st_blksize, 512u);
		KT_EXPECT_EQ((uint32_t)st.st_uid, 0u);
		KT_EXPECT_EQ((uint32_t)st.st_gid, 0u);
		KT_EXPECT_EQ((uint32_t)st.st_flags, 0u);
		KT_EXPECT_EQ((uint64_t)st.st_rdev, 0u);
		KT_EXPECT_EQ((int64_t)st.st_atimespec.tv_sec, (int64_t)boottime.tv_sec);
		KT_EXPECT_EQ((int64_t)st.st_atimespec.tv_nsec, 0);
		KT_EXPECT_EQ((int64_t)st.st_mtimespec.tv_sec, (int64_t)boottime.tv_sec);
		KT_EXPECT_EQ((int64_t)st.st_ctimespec.tv_sec, (int64_t)boottime.tv_sec);
	}
	static const struct { const char *path, *target; } links[] = {
		{"/fd/stdin", "fd/0"}, {"/fd/stdout", "fd/1"}, {"/fd/stderr", "fd/2"},
	};
	static char got[64];
	for (const auto &l : links) {
		KT_EXPECT_EQ(u_readlink(l.path, got, sizeof(got)), 4);
		KT_EXPECT_STREQ(got, l.target);
	}
	// Limits by name; an unknown name is refused.
	static const struct { int name; long want; } limits[] = {
		{1, 32767}, {2, 255}, {3, 255}, {9, 255}, {6, 512}, {7, 1}, {10, 1},
		{0, -EINVAL}, {4, -EINVAL}, {5, -EINVAL}, {8, -EINVAL}, {11, -EINVAL},
	};
	for (const auto &l : limits) {
		const long v = usys(sys_pathconf, sys_pathconf_args{ustr("/fd"), l.name});
		if (v != l.want)
			printf("pathconf %d: %ld\n", l.name, v);
		KT_EXPECT_EQ(v, l.want);
	}
	// A mode change of its own nodes is refused, a descriptor's passes.
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/fd"), 0700}), -EACCES);
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/fd/fd"), 0700}), -EACCES);
	const long v = usys(sys_open, sys_open_args{ustr("/kern/version"), O_RDONLY, 0});
	KT_ASSERT_EQ(v, 0);
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/fd/fd/0"), 0700}), 0);
	// The directory reads, ioctls and polls as a directory of no device.
	const long d = usys(sys_open, sys_open_args{ustr("/fd"), O_RDONLY, 0});
	KT_ASSERT_EQ(d, 1);
	KT_EXPECT_EQ(usys(sys_read, sys_read_args{(int)d, (uint32_t)UBUF, 16}), -EOPNOTSUPP);
	KT_EXPECT_EQ(usys(sys_ioctl, sys_ioctl_args{(int)d, 0x20007478, (uint32_t)UBUF}),
	    -EOPNOTSUPP);
	struct file *fp = fd_getfile((unsigned)d);
	KT_ASSERT(fp != nullptr);
	KT_EXPECT_EQ(fp->f_ops->fo_poll(fp, POLLIN | POLLOUT | POLLPRI), POLLIN | POLLOUT);
	fd_putfile((unsigned)d);
	usys(sys_close, sys_close_args{(int)d});
	usys(sys_close, sys_close_args{0});
}

// A descriptor's node shows its file's attributes, a directory's without
// its search bits; a closed descriptor's is EBADF.
KTEST(fdesc, a_descriptors_node_shows_its_files_attributes)
{
	boot();
	mount_fdesc();
	const long dir = usys(sys_open, sys_open_args{ustr("/kern"), O_RDONLY, 0});
	KT_ASSERT_EQ(dir, 0);
	const long f = usys(sys_open, sys_open_args{ustr("/kern/version"), O_RDONLY, 0});
	KT_ASSERT_EQ(f, 1);
	KT_ASSERT_EQ(usys(sys___stat50, sys___stat50_args{ustr("/kern"), (uint32_t)UBUF}), 0);
	const struct stat kd = *(const struct stat *)ukva(UBUF);
	KT_ASSERT_EQ(usys(sys___stat50, sys___stat50_args{ustr("/fd/fd/0"), (uint32_t)UBUF}), 0);
	const struct stat fd0 = *(const struct stat *)ukva(UBUF);
	KT_EXPECT_EQ((uint32_t)fd0.st_mode, (uint32_t)(kd.st_mode & ~0111u));
	KT_EXPECT_EQ(fd0.st_ino, kd.st_ino);
	KT_EXPECT_EQ(fd0.st_nlink, kd.st_nlink);
	KT_ASSERT_EQ(usys(sys___stat50, sys___stat50_args{ustr("/kern/version"), (uint32_t)UBUF}),
	    0);
	const struct stat kv = *(const struct stat *)ukva(UBUF);
	KT_ASSERT_EQ(usys(sys___stat50, sys___stat50_args{ustr("/fd/fd/1"), (uint32_t)UBUF}), 0);
	const struct stat fd1 = *(const struct stat *)ukva(UBUF);
	KT_EXPECT_EQ((uint32_t)fd1.st_mode, (uint32_t)kv.st_mode);
	KT_EXPECT_EQ(fd1.st_size, kv.st_size);
	KT_EXPECT_EQ(fd1.st_ino, kv.st_ino);
	usys(sys_close, sys_close_args{1});
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/fd/fd/1"), 0700}), -EBADF);
	usys(sys_close, sys_close_args{0});
}

// A host name longer than a read can give back with its newline (set by
// other means) is not read at all.
KTEST(kernfs, a_host_name_past_the_files_limit_is_not_read)
{
	boot();
	static char b[1024];
	memset(hostname, 'n', 254);
	hostname[254] = '\0';
	hostnamelen = 254;
	KT_EXPECT_EQ(readall("/kern/hostname", b, sizeof(b)), -EINVAL);
	hostname[253] = '\0';
	hostnamelen = 253;
	KT_EXPECT_EQ(readall("/kern/hostname", b, sizeof(b)), 254);
	hostname[0] = '\0';
	hostnamelen = 0;
}

// A descriptor's name is its number in decimal digits only, read no
// further than the table's size: a longer number is no name at all, a
// number in range that is not open is EBADF.
KTEST(fdesc, a_descriptor_name_is_read_up_to_the_table_size)
{
	boot();
	mount_fdesc();
	const unsigned nfiles = curproc->p_fd->fd_dt->dt_nfiles;
	KT_ASSERT(nfiles >= 10);
	const long v = usys(sys_open, sys_open_args{ustr("/kern/version"), O_RDONLY, 0});
	KT_ASSERT_EQ(v, 0);
	static char path[64], b[256];
	struct { unsigned fd; const char *suffix; long want; } const cases[] = {
		{0, "", 0},
		{nfiles - 1, "", -EBADF},
		{nfiles, "", -EBADF},
		{nfiles, "0", -ENOENT},
		{nfiles / 10, "", -EBADF},
	};
	for (const auto &c : cases) {
		snprintf(path, sizeof(path), "/fd/fd/%u%s", c.fd, c.suffix);
		const long got = usys(sys___stat50, sys___stat50_args{ustr(path), (uint32_t)UBUF});
		if (got != c.want)
			printf("%s: %ld, want %ld\n", path, got, c.want);
		KT_EXPECT_EQ(got, c.want);
	}
	KT_EXPECT_EQ(readall("/fd/fd/00", b, sizeof(b)), (long)strlen(version));
	KT_EXPECT_EQ(readall("/fd/fd/0x", b, sizeof(b)), -ENOENT);
	KT_EXPECT_EQ(readall("/fd/fd/-0", b, sizeof(b)), -ENOENT);
	usys(sys_close, sys_close_args{0});
}

// The limits of procfs and kernfs nodes by name, the same on every node
// (an unknown name refused); no links or symbolic links made in either;
// a mode change passes and changes nothing.
KTEST(procfs, the_limits_by_name_and_no_new_links_in_procfs_or_kernfs)
{
	boot();
	static const struct { int name; long want; } limits[] = {
		{1, 32767}, {2, 255}, {3, 255}, {9, 255}, {6, 512}, {7, 1}, {10, 1},
		{0, -EINVAL}, {4, -EINVAL}, {5, -EINVAL}, {8, -EINVAL}, {11, -EINVAL},
	};
	static const char *const paths[] = {"/proc", "/proc/0/status", "/kern", "/kern/hz"};
	for (const char *p : paths) {
		for (const auto &l : limits) {
			const long v = usys(sys_pathconf, sys_pathconf_args{ustr(p), l.name});
			if (v != l.want)
				printf("pathconf %s %d: %ld\n", p, l.name, v);
			KT_EXPECT_EQ(v, l.want);
		}
	}
	KT_EXPECT_EQ(usys(sys_symlink, sys_symlink_args{ustr("x"), ustr("/proc/newlink")}), -EROFS);
	KT_EXPECT_EQ(usys(sys_symlink, sys_symlink_args{ustr("x"), ustr("/kern/newlink")}), -EROFS);
	KT_EXPECT_EQ(usys(sys_link, sys_link_args{ustr("/kern/hz"), ustr("/kern/hz2")}), -EROFS);
	KT_EXPECT_EQ(usys(sys_link, sys_link_args{ustr("/proc/meminfo"), ustr("/proc/m2")}),
	    -EROFS);
	KT_EXPECT_EQ(u_mode("/kern/hz2"), 0u);
	KT_EXPECT_EQ(u_mode("/proc/m2"), 0u);
	const uint32_t hzmode = u_mode("/kern/hz");
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/kern/hz"), 0777}), 0);
	KT_EXPECT_EQ(u_mode("/kern/hz"), hzmode);
	const uint32_t memmode = u_mode("/proc/meminfo");
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/proc/meminfo"), 0777}), 0);
	KT_EXPECT_EQ(u_mode("/proc/meminfo"), memmode);
}

// The attributes of kernfs nodes: owned by root, no flags and no device,
// 512-byte blocks, one time for access, change and modification (the
// boot time for the boot time's file), directories of 512 bytes and
// files as long as what they read.
KTEST(kernfs, the_attributes_of_its_nodes_by_kind)
{
	boot();
	boottime.tv_sec = 1234;
	boottime.tv_nsec = 5678;
	static const char *const paths[] = {"/kern", "/kern/hz", "/kern/version", "/kern/boottime",
		"/kern/hostname", "/kern/pagesize", "/kern/copyright"};
	static char b[8192];
	for (const char *p : paths) {
		KT_ASSERT_EQ(usys(sys___stat50, sys___stat50_args{ustr(p), (uint32_t)UBUF}), 0);
		const struct stat st = *(const struct stat *)ukva(UBUF);
		const bool dir = strcmp(p, "/kern") == 0;
		KT_EXPECT_EQ((uint32_t)st.st_uid, 0u);
		KT_EXPECT_EQ((uint32_t)st.st_gid, 0u);
		KT_EXPECT_EQ((uint32_t)st.st_flags, 0u);
		KT_EXPECT_EQ((uint64_t)st.st_rdev, 0u);
		KT_EXPECT_EQ((uint32_t)st.st_blksize, 512u);
		KT_EXPECT_EQ((uint32_t)st.st_mode & S_IFMT, dir ? (uint32_t)S_IFDIR : (uint32_t)S_IFREG);
		KT_EXPECT_EQ(st.st_atimespec.tv_sec, st.st_ctimespec.tv_sec);
		KT_EXPECT_EQ(st.st_atimespec.tv_nsec, st.st_ctimespec.tv_nsec);
		KT_EXPECT_EQ(st.st_mtimespec.tv_sec, st.st_ctimespec.tv_sec);
		KT_EXPECT_EQ(st.st_mtimespec.tv_nsec, st.st_ctimespec.tv_nsec);
		if (strcmp(p, "/kern/boottime") == 0) {
			KT_EXPECT_EQ((int64_t)st.st_ctimespec.tv_sec, 1234);
			KT_EXPECT_EQ((int64_t)st.st_ctimespec.tv_nsec, 5678);
		}
		if (dir) {
			KT_EXPECT_EQ((int64_t)st.st_size, 512);
			KT_EXPECT_GE((uint32_t)st.st_nlink, 2u);
			continue;
		}
		KT_EXPECT_EQ((uint32_t)st.st_nlink, 1u);
		const long n = readall(p, b, sizeof(b));
		if (n != (long)st.st_size)
			printf("%s: size %lld, reads %ld\n", p, (long long)st.st_size, n);
		KT_EXPECT_EQ((int64_t)st.st_size, (int64_t)n);
		KT_EXPECT_GT(n, 0);
	}
}

// The status line of process 0 field by field as its session, start
// time and credentials are set: the terminal's numbers split as the
// device number packs them, the session flags in each combination, the
// effective ids and every group.
KTEST(procfs, a_status_line_carries_the_terminal_session_flags_and_groups)
{
	boot();
	struct proc *p = &proc0;
	struct session *sess = p->p_pgrp->pg_session;
	KT_ASSERT(sess != nullptr);
	const struct session saved = *sess;
	const int lflag = p->p_lflag;
	const struct timeval start = p->p_stats->p_start;
	kauth_cred_t cred = p->p_cred;
	kauth_cred_t nc = kauth_cred_dup(cred);
	kauth_cred_seteuid(nc, 5);
	kauth_cred_setegid(nc, 6);
	static const gid_t groups[] = {7, 8, 1000};
	KT_ASSERT_EQ(kauth_cred_setgroups(nc, groups, 3, (uid_t)-1, UIO_SYSSPACE), 0);
	p->p_cred = nc;
	p->p_stats->p_start.tv_sec = 77;
	p->p_stats->p_start.tv_usec = 88;
	static struct tty tty;
	tty.t_dev = (dev_t)0x12345678;
	static struct vnode *const some = (struct vnode *)&tty;
	struct {
		bool ctty, leader, controlt;
		const char *dev, *flags;
	} const cases[] = {
		{false, false, false, "-1,-1", "noflags"},
		{true, false, false, "-1,-1", "ctty"},
		{false, true, false, "-1,-1", "sldr"},
		{true, true, false, "-1,-1", "ctty,sldr"},
		{true, true, true, "1110,74616", "ctty,sldr"},
		{false, false, true, "1110,74616", "noflags"},
	};
	static char b[1024], f[64];
	for (const auto &c : cases) {
		sess->s_ttyvp = c.ctty ? some : nullptr;
		sess->s_leader = c.leader ? p : nullptr;
		sess->s_ttyp = &tty;
		p->p_lflag = c.controlt ? (lflag | PL_CONTROLT) : (lflag & ~PL_CONTROLT);
		KT_ASSERT(readall("/proc/0/status", b, sizeof(b)) > 0);
		struct { int k; const char *want; } const fields[] = {
			{0, "system"}, {1, "0"}, {2, "0"}, {3, "0"}, {4, "0"}, {5, c.dev},
			{6, c.flags}, {7, "77,88"}, {10, "nochan"}, {11, "5"}, {12, "6,7,8,1000"},
		};
		for (const auto &w : fields) {
			field(b, w.k, f, sizeof(f));
			if (strcmp(f, w.want) != 0)
				printf("status \"%s\": field %d \"%s\", want \"%s\"\n", b, w.k, f, w.want);
			KT_EXPECT_STREQ(f, w.want);
		}
		// The two times are seconds,microseconds.
		for (int k = 8; k <= 9; k++) {
			field(b, k, f, sizeof(f));
			KT_EXPECT(strchr(f, ',') != nullptr);
		}
		field(b, 13, f, sizeof(f));
		KT_EXPECT_STREQ(f, "");
		KT_EXPECT_EQ(b[strlen(b) - 1], '\n');
	}
	*sess = saved;
	p->p_lflag = lflag;
	p->p_stats->p_start = start;
	p->p_cred = cred;
	kauth_cred_free(nc);
}

// The devices file lists each driver by its character major and then by
// its block major, in the order they were attached; one without a block
// side is only in the first list. The load averages' hundredths are
// rounded down, 0.99 and 100.00 among them, and the reader's scale is set
// to 2048.
KTEST(procfs, the_devices_and_load_files_by_value)
{
	boot();
	static const struct bdevsw bsw = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
	static const struct cdevsw csw = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
		nullptr, nullptr, nullptr, nullptr, 0};
	static const struct cdevsw csw2 = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
		nullptr, nullptr, nullptr, nullptr, 0};
	int ab = -1, ac = -1, bb = -1, bc = -1;
	KT_ASSERT_EQ(devsw_attach("alpha", &bsw, &ab, &csw, &ac), 0);
	KT_ASSERT_EQ(devsw_attach("beta", nullptr, &bb, &csw2, &bc), 0);
	KT_ASSERT(ab >= 0 && ac >= 0 && bc >= 0);
	KT_EXPECT_EQ(bb, -1);
	static char b[4096], want[512];
	snprintf(want, sizeof(want), "Character devices:\n%3d alpha\n%3d beta\n\nBlock devices:\n"
	    "%3d alpha\n", ac, bc, ab);
	KT_EXPECT(readall("/proc/devices", b, sizeof(b)) > 0);
	KT_EXPECT_STREQ(b, want);

	averunnable.fscale = 0;
	averunnable.ldavg[0] = 2047;
	averunnable.ldavg[1] = 2048 + 1024 + 20;
	averunnable.ldavg[2] = 100 * 2048;
	KT_EXPECT(readall("/proc/loadavg", b, sizeof(b)) > 0);
	snprintf(want, sizeof(want), "0.99 1.50 100.00 1/%d 30000\n", (int)nprocs);
	KT_EXPECT_STREQ(b, want);
	KT_EXPECT_EQ((int)averunnable.fscale, 2048);
	// The idle time's hundredths of the uptime file.
	curcpu()->ci_schedstate.spc_cp_time[4] = (uint64_t)hz + (uint64_t)hz * 99 / 100;
	KT_EXPECT(readall("/proc/uptime", b, sizeof(b)) > 0);
	const size_t n = strlen(b);
	KT_EXPECT(n > 6 && strcmp(b + n - 6, " 1.99\n") == 0);
}

namespace {

// A thread for a process made by the test, enough for procfs to take it
// as the process's representative.
struct lwp fake_lwp;

// This test links no vnode pager: a stand-in that takes and drops
// nothing, for the vnode the map names while procfs reads it.
void pager_nothing(struct uvm_object *) {}
const struct uvm_pagerops stand_in_vnodeops = {nullptr, pager_nothing, pager_nothing, nullptr,
	nullptr, nullptr};

struct vm_map_entry *
entry_at(struct vm_map *map, vaddr_t va)
{
	struct vm_map_entry *e = nullptr;
	return uvm_map_lookup_entry(map, va, &e) ? e : nullptr;
}

} // namespace

// A process's map in both forms, line by line from entries whose
// protections, copy flags, inheritance and advice the test sets: the
// native form with the most allowed protection and the flags by name,
// the Linux form with addresses and offset in eight digits and, for a
// file, its device, file number and path.
KTEST(procfs, a_process_map_in_both_forms_line_by_line)
{
	boot();
	KT_ASSERT_EQ(u_mkdir("/bin"), 0);
	long fd = usys(sys_open, sys_open_args{ustr("/bin/prog"), O_WRONLY | O_CREAT, 0755});
	KT_ASSERT(fd >= 0);
	usys(sys_close, sys_close_args{(int)fd});
	KT_ASSERT_EQ(usys(sys___stat50, sys___stat50_args{ustr("/bin/prog"), (uint32_t)UBUF}), 0);
	const struct stat st = *(const struct stat *)ukva(UBUF);
	struct vnode *tv = nullptr;
	KT_ASSERT_EQ(namei_simple_kernel("/bin/prog", NSM_NOFOLLOW_NOEMULROOT, &tv), 0);

	struct proc *p = tsup_proc_spawn(&proc0, 0, 0, "mapper");
	p->p_cwdi = cwdinit();
	struct vmspace *vm = uvmspace_alloc(PAGE_SIZE, VM_MAXUSER_ADDRESS, false);
	struct vm_map *map = &vm->vm_map;
	vaddr_t a = 0x10000, bva = 0x20000, cva = 0x30000;
	KT_ASSERT_EQ(uvm_map(map, &a, 2 * PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(7, 7, 1, 0, UVM_FLAG_FIXED)), 0);
	KT_ASSERT_EQ(uvm_map(map, &bva, PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(7, 7, 1, 0, UVM_FLAG_FIXED)), 0);
	const struct uvm_pagerops *const vnodeops = uvm_vnodeops_p, *const tvops = tv->v_uobj.pgops;
	uvm_vnodeops_p = &stand_in_vnodeops;
	tv->v_uobj.pgops = &stand_in_vnodeops;
	KT_ASSERT_EQ(uvm_map(map, &cva, PAGE_SIZE, &tv->v_uobj, 0x3000, 0,
	    UVM_MAPFLAG(7, 7, 1, 0, UVM_FLAG_FIXED)), 0);
	struct vm_map_entry *ea = entry_at(map, a), *eb = entry_at(map, bva), *ec = entry_at(map, cva);
	KT_ASSERT(ea != nullptr && eb != nullptr && ec != nullptr);
	const struct vm_map_entry sa = *ea, sb = *eb, sc = *ec;
	ea->protection = 1;
	ea->max_protection = 7;
	ea->etype = (ea->etype & UVM_ET_OBJ) | UVM_ET_COPYONWRITE | UVM_ET_NEEDSCOPY;
	ea->inheritance = 1;
	ea->advice = 0;
	eb->protection = 6;
	eb->max_protection = 2;
	eb->etype = eb->etype & UVM_ET_OBJ;
	eb->inheritance = 2;
	eb->advice = 2;
	ec->protection = 5;
	ec->max_protection = 4;
	ec->etype = UVM_ET_OBJ | UVM_ET_COPYONWRITE;
	ec->inheritance = 0;
	ec->advice = 1;
	p->p_vmspace = vm;
	memset(&fake_lwp, 0, sizeof(fake_lwp));
	fake_lwp.l_proc = p;
	fake_lwp.l_stat = LSRUN;
	fake_lwp.l_refcnt = 1;
	mutex_enter(&p->p_lock);
	LIST_INSERT_HEAD(&p->p_lwps, &fake_lwp, l_sibling);
	mutex_exit(&p->p_lock);

	static char path[64], b[4096], want[1024];
	snprintf(path, sizeof(path), "/proc/%d/map", (int)p->p_pid);
	KT_EXPECT(readall(path, b, sizeof(b)) > 0);
	KT_EXPECT_STREQ(b, "0x10000 0x12000 r-- rwx COW NC 1 0 0\n"
	    "0x20000 0x21000 -wx -w- NCOW NNC 2 0 2\n"
	    "0x30000 0x31000 r-x --x COW NNC 0 0 1\n");
	// Read from past its start it is empty.
	KT_EXPECT_EQ(u_pread(path, 3, b, sizeof(b)), 0);
	snprintf(path, sizeof(path), "/proc/%d/maps", (int)p->p_pid);
	KT_EXPECT(readall(path, b, sizeof(b)) > 0);
	snprintf(want, sizeof(want), "0x010000-0x012000 r--p 00000000 0:0 0     \n"
	    "0x020000-0x021000 -wxs 00000000 0:0 0     \n"
	    "0x030000-0x031000 r-xp 00003000 %llx:%llx %lu     /bin/prog\n",
	    (unsigned long long)major(st.st_dev), (unsigned long long)minor(st.st_dev),
	    (unsigned long)st.st_ino);
	KT_EXPECT_STREQ(b, want);

	mutex_enter(&p->p_lock);
	LIST_REMOVE(&fake_lwp, l_sibling);
	mutex_exit(&p->p_lock);
	p->p_vmspace = nullptr;
	*ea = sa;
	*eb = sb;
	*ec = sc;
	// The file's object is no real pager's: the entry drops it before the
	// space goes.
	ec->object.uvm_obj = nullptr;
	ec->etype &= ~UVM_ET_OBJ;
	uvmspace_free(vm);
	tv->v_uobj.pgops = tvops;
	uvm_vnodeops_p = vnodeops;
	vrele(tv);
}

namespace {

// A message buffer of the test's own: 32 bytes of ring.
struct {
	struct kern_msgbuf mb;
	char	rest[64];
} ring;

} // namespace

// The message buffer reads its ring from the oldest byte (the write
// index) round to the newest, from any offset, nothing at or past its
// size; it is listed only while enabled, and a read that finds a wrong
// magic disables it.
KTEST(kernfs, the_message_buffer_reads_its_ring_oldest_first_from_any_offset)
{
	boot();
	memset(&ring, 0, sizeof(ring));
	ring.mb.msg_magic = MSG_MAGIC;
	ring.mb.msg_bufs = 32;
	ring.mb.msg_bufx = 10;
	char *const bufc = (char *)&ring + MSGBUF_HDRSIZE;
	for (int i = 0; i < 32; i++)
		bufc[i] = (char)('A' + i);
	// In reading order: the bytes from the write index to the end of the
	// ring, then the ones before it.
	static char logical[33];
	for (int i = 0; i < 32; i++)
		logical[i] = (char)('A' + (10 + i) % 32);
	logical[32] = '\0';
	struct kern_msgbuf *const saved = msgbufp;
	const int enabled = msgbufenabled;
	msgbufp = &ring.mb;
	msgbufenabled = 1;
	static char b[4096];
	listdir("/kern", b, sizeof(b));
	KT_EXPECT_STREQ(b, ". .. boottime copyright hostname hz loadavg msgbuf pagesize physmem "
	    "time version ");
	KT_EXPECT_EQ(readall("/kern/msgbuf", b, sizeof(b)), 32);
	KT_EXPECT_STREQ(b, logical);
	KT_ASSERT_EQ(usys(sys___stat50, sys___stat50_args{ustr("/kern/msgbuf"), (uint32_t)UBUF}),
	    0);
	KT_EXPECT_EQ((int64_t)((const struct stat *)ukva(UBUF))->st_size, 32);
	// One read stops at the physical end of the ring.
	struct { off_t off; long n; } const reads[] = {
		{0, 22}, {1, 21}, {21, 1}, {22, 10}, {25, 7}, {31, 1}, {32, 0}, {33, 0}, {100, 0},
	};
	for (const auto &r : reads) {
		const long n = u_pread("/kern/msgbuf", r.off, b, 64);
		if (n != r.n)
			printf("msgbuf at %lld: %ld bytes, want %ld\n", (long long)r.off, n, r.n);
		KT_EXPECT_EQ(n, r.n);
		if (n > 0)
			KT_EXPECT_EQ(memcmp(b, logical + r.off, (size_t)n), 0);
	}
	// A ring whose write index is 0 reads in one piece.
	ring.mb.msg_bufx = 0;
	KT_EXPECT_EQ(u_pread("/kern/msgbuf", 0, b, 64), 32);
	KT_EXPECT_EQ(memcmp(b, bufc, 32), 0);
	// A wrong magic: the read fails and the buffer is off from then on.
	ring.mb.msg_magic = MSG_MAGIC + 1;
	KT_EXPECT_EQ(readall("/kern/msgbuf", b, sizeof(b)), -ENXIO);
	KT_EXPECT_EQ(msgbufenabled, 0);
	ring.mb.msg_magic = MSG_MAGIC;
	listdir("/kern", b, sizeof(b));
	KT_EXPECT_STREQ(b, ". .. boottime copyright hostname hz loadavg pagesize physmem time "
	    "version ");
	msgbufp = saved;
	msgbufenabled = enabled;
}

// The static files' numbers are 2 and up in table order, in a listing
// and in their attributes alike; an added entry's number keeps its type
// in the low six bits above its node's cookie.
KTEST(kernfs, file_numbers_of_the_table_and_of_added_entries)
{
	boot();
	static const struct { const char *name; uint64_t ino; } nos[] = {
		{"boottime", 4}, {"copyright", 5}, {"hostname", 6}, {"hz", 7}, {"loadavg", 8},
		{"pagesize", 10}, {"physmem", 11}, {"time", 14}, {"version", 15},
	};
	static char path[64];
	long fd = usys(sys_open, sys_open_args{ustr("/kern"), O_RDONLY, 0});
	KT_ASSERT(fd >= 0);
	long n = usys(sys___getdents30, sys___getdents30_args{(int)fd, (uint32_t)UBUF, 4096});
	usys(sys_close, sys_close_args{(int)fd});
	KT_ASSERT(n > 0);
	static struct { char name[32]; uint64_t ino; } listed[32];
	int nl = 0;
	const char *p = (const char *)ukva(UBUF);
	for (long off = 0; off < n && nl < 32;) {
		const struct dirent *d = (const struct dirent *)(p + off);
		strlcpy(listed[nl].name, d->d_name, sizeof(listed[nl].name));
		listed[nl].ino = d->d_fileno;
		nl++;
		off += d->d_reclen;
	}
	for (const auto &e : nos) {
		snprintf(path, sizeof(path), "/kern/%s", e.name);
		KT_ASSERT_EQ(usys(sys___stat50, sys___stat50_args{ustr(path), (uint32_t)UBUF}), 0);
		const uint64_t ino = ((const struct stat *)ukva(UBUF))->st_ino;
		if (ino != e.ino)
			printf("%s: file number %llu, want %llu\n", e.name, (unsigned long long)ino,
			    (unsigned long long)e.ino);
		KT_EXPECT_EQ(ino, e.ino);
		bool found = false;
		for (int i = 0; i < nl; i++)
			if (strcmp(listed[i].name, e.name) == 0) {
				found = true;
				KT_EXPECT_EQ(listed[i].ino, e.ino);
			}
		KT_EXPECT(found);
	}
	KT_ASSERT_EQ(usys(sys___stat50, sys___stat50_args{ustr("/kern"), (uint32_t)UBUF}), 0);
	KT_EXPECT_EQ((uint64_t)((const struct stat *)ukva(UBUF))->st_ino, 2u);
	KT_EXPECT_STREQ(listed[0].name, ".");
	KT_EXPECT_EQ(listed[0].ino, 2u);
	KT_EXPECT_STREQ(listed[1].name, "..");

	static struct dyn_kern_target one, two;
	one.dkt_kt = {DT_REG, 3, "one", &answer, KT_INT, VREG, 0444};
	two.dkt_kt = {DT_REG, 3, "two", &answer, KT_INT, VREG, 0444};
	KT_EXPECT_EQ(kernfs_addentry(nullptr, &one), 0);
	KT_EXPECT_EQ(kernfs_addentry(nullptr, &two), 0);
	uint64_t ino[2];
	static const char *const added[] = {"/kern/one", "/kern/two"};
	for (int i = 0; i < 2; i++) {
		KT_ASSERT_EQ(usys(sys___stat50, sys___stat50_args{ustr(added[i]), (uint32_t)UBUF}), 0);
		ino[i] = ((const struct stat *)ukva(UBUF))->st_ino;
		KT_EXPECT_EQ(ino[i] & 63, (uint64_t)KT_INT);
		KT_EXPECT(ino[i] >= 64);
	}
	KT_EXPECT(ino[0] != ino[1]);
}

namespace {

int opens_seen, closes_seen, ioctls_seen;
u_long ioctl_cmd_seen;

int
rec_open(void *)
{
	opens_seen++;
	return 0;
}

int
rec_close(void *)
{
	closes_seen++;
	return 0;
}

int
rec_ioctl(void *v)
{
	ioctls_seen++;
	ioctl_cmd_seen = ((struct vop_ioctl_args *)v)->a_command;
	return 0;
}

} // namespace

// An added type's open, close and ioctl routines are called for its
// files, and its files without a getattr routine of their own show one
// link and no bytes; the static files answer an ioctl as not theirs.
// Names are never removed, renamed or created in kernfs.
KTEST(kernfs, an_added_types_routines_are_called_and_names_never_change)
{
	boot();
	const struct kernfs_fileop ops[] = {
		{0, KFILEOP_OPEN, rec_open},
		{0, KFILEOP_CLOSE, rec_close},
		{0, KFILEOP_IOCTL, rec_ioctl},
	};
	const int type = kernfs_alloctype(3, ops);
	KT_ASSERT(type > KT_LASTSTATIC);
	static struct dyn_kern_target file;
	file.dkt_kt = {DT_REG, 4, "dyn0", nullptr, type, VREG, 0640};
	KT_EXPECT_EQ(kernfs_addentry(nullptr, &file), 0);
	KT_ASSERT_EQ(usys(sys___stat50, sys___stat50_args{ustr("/kern/dyn0"), (uint32_t)UBUF}), 0);
	const struct stat st = *(const struct stat *)ukva(UBUF);
	KT_EXPECT_EQ((uint32_t)st.st_mode, (uint32_t)(S_IFREG | 0640));
	KT_EXPECT_EQ((uint32_t)st.st_nlink, 1u);
	KT_EXPECT_EQ((int64_t)st.st_size, 0);
	const long fd = usys(sys_open, sys_open_args{ustr("/kern/dyn0"), O_RDONLY, 0});
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(opens_seen, 1);
	KT_EXPECT_EQ(usys(sys_ioctl, sys_ioctl_args{(int)fd, 0x20007a05, (uint32_t)UBUF}), 0);
	KT_EXPECT_EQ(ioctls_seen, 1);
	KT_EXPECT_EQ(ioctl_cmd_seen, 0x20007a05ul);
	KT_EXPECT_EQ(closes_seen, 0);
	usys(sys_close, sys_close_args{(int)fd});
	KT_EXPECT_EQ(closes_seen, 1);
	// A static file's ioctl is not its own.
	const long hz = usys(sys_open, sys_open_args{ustr("/kern/hz"), O_RDONLY, 0});
	KT_ASSERT(hz >= 0);
	KT_EXPECT(usys(sys_ioctl, sys_ioctl_args{(int)hz, 0x20007a05, (uint32_t)UBUF}) < 0);
	KT_EXPECT_EQ(ioctls_seen, 1);
	usys(sys_close, sys_close_args{(int)hz});
	KT_EXPECT_EQ(opens_seen, 1);

	KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr("/kern/hz")}), -EROFS);
	KT_EXPECT_EQ(usys(sys_rename, sys_rename_args{ustr("/kern/hz"), ustr("/kern/hz2")}),
	    -EROFS);
	KT_EXPECT_EQ(usys(sys_open, sys_open_args{ustr("/kern/newfile"), O_WRONLY | O_CREAT, 0644}),
	    -EROFS);
	KT_EXPECT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/kern/newdir"), 0755}), -EROFS);
	KT_EXPECT_EQ(u_mode("/kern/hz") & S_IFMT, (uint32_t)S_IFREG);
	KT_EXPECT_EQ(u_mode("/kern/newfile"), 0u);
}

namespace {

// A descriptor of no vnode whose status the test chooses, every field
// apart.
int
fake_stat(struct file *, struct stat *st)
{
	st->st_mode = 0604;
	st->st_nlink = 7;
	st->st_uid = 11;
	st->st_gid = 13;
	st->st_dev = 17;
	st->st_ino = 19;
	st->st_size = 23;
	st->st_blksize = 1024;
	st->st_atimespec = {29, 31};
	st->st_mtimespec = {37, 41};
	st->st_ctimespec = {43, 47};
	st->st_flags = 0x59;
	st->st_rdev = 61;
	st->st_blocks = 3;
	return 0;
}

int
fake_close(struct file *)
{
	return 0;
}

const struct fileops fake_fileops = {nullptr, nullptr, nullptr, nullptr, nullptr, fake_stat,
	fake_close, nullptr, nullptr, nullptr, nullptr};

} // namespace

// The node of a descriptor that is no vnode (a pipe here) shows the
// file's own status field by field, its blocks as bytes of its block
// size, its type from the descriptor's kind.
KTEST(fdesc, a_descriptor_of_no_vnode_shows_its_files_status_field_by_field)
{
	boot();
	mount_fdesc();
	struct file *fp;
	int fd;
	KT_ASSERT_EQ(fd_allocfile(&fp, &fd), 0);
	fp->f_type = DTYPE_PIPE;
	fp->f_ops = &fake_fileops;
	fp->f_data = nullptr;
	fd_affix(curproc, fp, (unsigned)fd);
	static char path[32];
	snprintf(path, sizeof(path), "/fd/fd/%d", fd);
	KT_ASSERT_EQ(usys(sys___stat50, sys___stat50_args{ustr(path), (uint32_t)UBUF}), 0);
	const struct stat st = *(const struct stat *)ukva(UBUF);
	KT_EXPECT_EQ((uint32_t)st.st_mode, (uint32_t)(S_IFIFO | 0604));
	KT_EXPECT_EQ((uint32_t)st.st_nlink, 7u);
	KT_EXPECT_EQ((uint32_t)st.st_uid, 11u);
	KT_EXPECT_EQ((uint32_t)st.st_gid, 13u);
	KT_EXPECT_EQ((uint64_t)st.st_dev, 17u);
	KT_EXPECT_EQ((uint64_t)st.st_ino, 19u);
	KT_EXPECT_EQ((int64_t)st.st_size, 23);
	KT_EXPECT_EQ((uint32_t)st.st_blksize, 1024u);
	KT_EXPECT_EQ((int64_t)st.st_atimespec.tv_sec, 29);
	KT_EXPECT_EQ((int64_t)st.st_atimespec.tv_nsec, 31);
	KT_EXPECT_EQ((int64_t)st.st_mtimespec.tv_sec, 37);
	KT_EXPECT_EQ((int64_t)st.st_mtimespec.tv_nsec, 41);
	KT_EXPECT_EQ((int64_t)st.st_ctimespec.tv_sec, 43);
	KT_EXPECT_EQ((int64_t)st.st_ctimespec.tv_nsec, 47);
	KT_EXPECT_EQ((uint32_t)st.st_flags, 0x59u);
	KT_EXPECT_EQ((uint64_t)st.st_rdev, 61u);
	KT_EXPECT_EQ((int64_t)st.st_blocks, 6);
	usys(sys_close, sys_close_args{fd});
	KT_EXPECT_EQ(usys(sys___stat50, sys___stat50_args{ustr(path), (uint32_t)UBUF}), -EBADF);
}

namespace {

// The names and file numbers of one directory listing, read in pieces
// of `chunk` bytes.
int
list_numbers(const char *path, long chunk, char names[][16], uint64_t *nos, int max)
{
	long fd = usys(sys_open, sys_open_args{ustr(path), O_RDONLY, 0});
	if (fd < 0)
		return -1;
	int n = 0;
	for (;;) {
		long got = usys(sys___getdents30, sys___getdents30_args{(int)fd, (uint32_t)UBUF,
		    (uint32_t)chunk});
		if (got <= 0)
			break;
		const char *p = (const char *)ukva(UBUF);
		for (long off = 0; off < got && n < max;) {
			const struct dirent *d = (const struct dirent *)(p + off);
			strlcpy(names[n], d->d_name, 16);
			nos[n++] = d->d_fileno;
			off += d->d_reclen;
		}
	}
	usys(sys_close, sys_close_args{(int)fd});
	return n;
}

} // namespace

// The controlling terminal's node is there only for a process with one:
// listed last at the root, a character device of the terminal's number,
// readable and writable by all. Every node's file number, in the listing
// and in its attributes; a listing read one entry at a time is the same,
// and room for less than one entry is refused.
KTEST(fdesc, the_terminal_node_and_every_file_number)
{
	boot();
	mount_fdesc();
	static char names[16][16];
	static uint64_t nos[16];
	KT_EXPECT_EQ(usys(sys___stat50, sys___stat50_args{ustr("/fd/tty"), (uint32_t)UBUF}), -ENXIO);
	for (int i = 0; i < 3; i++)
		KT_ASSERT_EQ(usys(sys_open, sys_open_args{ustr("/kern/version"), O_RDONLY, 0}), i);
	struct proc *p = curproc;
	struct session *sess = p->p_pgrp->pg_session;
	struct vnode *const saved_tty = sess->s_ttyvp;
	const int lflag = p->p_lflag;
	static struct vnode *const some = (struct vnode *)&names;
	sess->s_ttyvp = some;
	// Not the controlling terminal's process: none.
	KT_EXPECT_EQ(usys(sys___stat50, sys___stat50_args{ustr("/fd/tty"), (uint32_t)UBUF}), -ENXIO);
	p->p_lflag |= PL_CONTROLT;
	KT_ASSERT_EQ(usys(sys___stat50, sys___stat50_args{ustr("/fd/tty"), (uint32_t)UBUF}), 0);
	const struct stat st = *(const struct stat *)ukva(UBUF);
	KT_EXPECT_EQ((uint32_t)st.st_mode, (uint32_t)(S_IFCHR | 0666));
	KT_EXPECT_EQ((uint32_t)st.st_nlink, 1u);
	KT_EXPECT_EQ((int64_t)st.st_size, 0);
	KT_EXPECT_EQ((uint64_t)st.st_rdev, (uint64_t)devctty);
	KT_EXPECT_EQ((uint64_t)st.st_ino, (uint64_t)FD_CTTY);
	static const char *const want_root[] = {"fd", "stdin", "stdout", "stderr", "tty"};
	static const uint64_t root_nos[] = {3, 4, 5, 6, 7};
	static const long chunks[] = {4096, 32};
	for (long chunk : chunks) {
		KT_ASSERT_EQ(list_numbers("/fd", chunk, names, nos, 16), 5);
		for (int i = 0; i < 5; i++) {
			KT_EXPECT_STREQ(names[i], want_root[i]);
			KT_EXPECT_EQ(nos[i], root_nos[i]);
		}
		KT_ASSERT_EQ(list_numbers("/fd/fd", chunk, names, nos, 16), 6);
		static const char *const want_fd[] = {".", "..", "0", "1", "2", "3"};
		static const uint64_t fd_nos[] = {2, 2, 4, 5, 6, 7};
		for (int i = 0; i < 6; i++) {
			KT_EXPECT_STREQ(names[i], want_fd[i]);
			KT_EXPECT_EQ(nos[i], fd_nos[i]);
		}
	}
	// One entry's room is the least a listing takes.
	const long d = usys(sys_open, sys_open_args{ustr("/fd"), O_RDONLY, 0});
	KT_ASSERT(d >= 0);
	KT_EXPECT_EQ(usys(sys___getdents30, sys___getdents30_args{(int)d, (uint32_t)UBUF, 23}),
	    -EINVAL);
	KT_EXPECT(usys(sys___getdents30, sys___getdents30_args{(int)d, (uint32_t)UBUF, 24}) > 0);
	usys(sys_close, sys_close_args{(int)d});
	static const struct { const char *path; uint64_t ino; } own[] = {
		{"/fd", 2}, {"/fd/fd", 3}, {"/fd/stdin", 4}, {"/fd/stdout", 5}, {"/fd/stderr", 6},
	};
	for (const auto &o : own) {
		KT_ASSERT_EQ(usys(sys___lstat50, sys___lstat50_args{ustr(o.path), (uint32_t)UBUF}), 0);
		KT_EXPECT_EQ((uint64_t)((const struct stat *)ukva(UBUF))->st_ino, o.ino);
	}
	sess->s_ttyvp = saved_tty;
	p->p_lflag = lflag;
	for (int i = 0; i < 3; i++)
		usys(sys_close, sys_close_args{i});
}

// A process's descriptor directory, seen by the process itself (not the
// superuser): it lists each open descriptor with the number its node
// has; a file's descriptor is the file's own vnode, a directory's a link
// of procfs with the opener's ids, one link and the directory's size;
// ".." is the process's directory; numbers not open, past the limit or
// not numbers are absent. Its working and root directories read "/".
KTEST(procfs, a_process_fd_directory_lists_and_shows_its_descriptors)
{
	boot();
	KT_ASSERT_EQ(u_mkdir("/home"), 0);
	KT_ASSERT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/home"), 0777}), 0);
	const long hf = usys(sys_open, sys_open_args{ustr("/home/a-name"), O_WRONLY | O_CREAT, 0644});
	KT_ASSERT(hf >= 0);
	usys(sys_close, sys_close_args{(int)hf});
	struct proc *p = tmpfs_env_become(1234, 567);
	const long d = usys(sys_open, sys_open_args{ustr("/home"), O_RDONLY, 0});
	KT_ASSERT_EQ(d, 0);
	const long f = usys(sys_open, sys_open_args{ustr("/kern/version"), O_RDONLY, 0});
	KT_ASSERT_EQ(f, 1);
	static char dir[64], path[96], b[256];
	snprintf(dir, sizeof(dir), "/proc/%d/fd", (int)p->p_pid);
	// The test's thread is no thread of the process's own: one for
	// procfs to find below the process's directory.
	memset(&fake_lwp, 0, sizeof(fake_lwp));
	fake_lwp.l_proc = p;
	fake_lwp.l_stat = LSRUN;
	fake_lwp.l_refcnt = 1;
	mutex_enter(&p->p_lock);
	LIST_INSERT_HEAD(&p->p_lwps, &fake_lwp, l_sibling);
	mutex_exit(&p->p_lock);
	listdir(dir, b, sizeof(b));
	// The listing's own descriptor is 2.
	KT_EXPECT_STREQ(b, ". .. 0 1 2 ");
	static char names[16][16];
	static uint64_t nos[16];
	KT_ASSERT_EQ(list_numbers(dir, 4096, names, nos, 16), 5);

	KT_ASSERT_EQ(usys(sys___stat50, sys___stat50_args{ustr("/kern/version"), (uint32_t)UBUF}), 0);
	const struct stat kv = *(const struct stat *)ukva(UBUF);
	snprintf(path, sizeof(path), "%s/1", dir);
	KT_ASSERT_EQ(usys(sys___stat50, sys___stat50_args{ustr(path), (uint32_t)UBUF}), 0);
	const struct stat s1 = *(const struct stat *)ukva(UBUF);
	KT_EXPECT_EQ(s1.st_ino, kv.st_ino);
	KT_EXPECT_EQ((uint32_t)s1.st_mode, (uint32_t)kv.st_mode);
	KT_EXPECT_EQ(s1.st_size, kv.st_size);

	KT_ASSERT_EQ(usys(sys___stat50, sys___stat50_args{ustr("/home"), (uint32_t)UBUF}), 0);
	const struct stat hs = *(const struct stat *)ukva(UBUF);
	snprintf(path, sizeof(path), "%s/0", dir);
	KT_ASSERT_EQ(usys(sys___lstat50, sys___lstat50_args{ustr(path), (uint32_t)UBUF}), 0);
	const struct stat s0 = *(const struct stat *)ukva(UBUF);
	KT_EXPECT_EQ((uint32_t)s0.st_mode, (uint32_t)(S_IFLNK | 0555));
	KT_EXPECT_EQ((uint32_t)s0.st_nlink, 1u);
	KT_EXPECT_EQ((uint32_t)s0.st_uid, 1234u);
	KT_EXPECT_EQ((uint32_t)s0.st_gid, 567u);
	KT_EXPECT_EQ(s0.st_size, hs.st_size);
	KT_EXPECT(s0.st_size > 0);
	KT_EXPECT(s0.st_ino != hs.st_ino);
	KT_EXPECT_STREQ(names[2], "0");
	KT_EXPECT_EQ(nos[2], (uint64_t)s0.st_ino);

	snprintf(path, sizeof(path), "/proc/%d", (int)p->p_pid);
	KT_ASSERT_EQ(usys(sys___stat50, sys___stat50_args{ustr(path), (uint32_t)UBUF}), 0);
	const struct stat ps = *(const struct stat *)ukva(UBUF);
	KT_EXPECT_EQ((uint32_t)ps.st_uid, 1234u);
	KT_EXPECT_EQ((uint32_t)ps.st_gid, 567u);
	snprintf(path, sizeof(path), "%s/..", dir);
	KT_ASSERT_EQ(usys(sys___stat50, sys___stat50_args{ustr(path), (uint32_t)UBUF}), 0);
	KT_EXPECT_EQ(((const struct stat *)ukva(UBUF))->st_ino, ps.st_ino);
	static const char *const absent[] = {"5", "2147483647", "2147483648", "x", "1x"};
	for (const char *a : absent) {
		snprintf(path, sizeof(path), "%s/%s", dir, a);
		const long e = usys(sys___stat50, sys___stat50_args{ustr(path), (uint32_t)UBUF});
		if (e != -ENOENT)
			printf("%s: %ld\n", path, e);
		KT_EXPECT_EQ(e, -ENOENT);
	}
	static const char *const links[] = {"cwd", "root"};
	for (const char *l : links) {
		snprintf(path, sizeof(path), "/proc/%d/%s", (int)p->p_pid, l);
		KT_EXPECT_EQ(u_readlink(path, b, sizeof(b)), 1);
		KT_EXPECT_STREQ(b, "/");
	}
	snprintf(path, sizeof(path), "%d", (int)p->p_pid);
	KT_EXPECT_EQ(u_readlink("/proc/curproc", b, sizeof(b)), (long)strlen(path));
	KT_EXPECT_STREQ(b, path);
	usys(sys_close, sys_close_args{0});
	usys(sys_close, sys_close_args{1});
	snprintf(path, sizeof(path), "%s/1", dir);
	KT_EXPECT_EQ(usys(sys___stat50, sys___stat50_args{ustr(path), (uint32_t)UBUF}), -ENOENT);
	mutex_enter(&p->p_lock);
	LIST_REMOVE(&fake_lwp, l_sibling);
	mutex_exit(&p->p_lock);
}

namespace {

struct mount *
mount_of(const char *path)
{
	struct vnode *vp = nullptr;
	if (namei_simple_kernel(path, NSM_NOFOLLOW_NOEMULROOT, &vp) != 0)
		return nullptr;
	struct mount *mp = vp->v_mount;
	vrele(vp);
	return mp;
}

} // namespace

// procfs's mount call: its arguments given back whole (a buffer short of
// them refused), no update; a second mount takes its version checked and
// its flags, or none without a whole record (then no Linux files); its
// statistics are fixed but for the process slots left; an unmount with a
// node in use is EBUSY, without one it goes.
KTEST(procfs, the_mount_arguments_statistics_and_unmount)
{
	boot();
	struct mount *mp = mount_of("/proc");
	KT_ASSERT(mp != nullptr);
	struct procfs_mount_args got = {0x55, 0x66};
	size_t len = sizeof(got) - 1;
	mp->mnt_flag |= MNT_GETARGS;
	KT_EXPECT_EQ(mp->mnt_op->vfs_mount(mp, nullptr, &got, &len), EINVAL);
	len = sizeof(got);
	KT_EXPECT_EQ(mp->mnt_op->vfs_mount(mp, nullptr, &got, &len), 0);
	len = sizeof(got) + 4;
	KT_EXPECT_EQ(mp->mnt_op->vfs_mount(mp, nullptr, &got, &len), 0);
	mp->mnt_flag &= ~MNT_GETARGS;
	KT_EXPECT_EQ(len, sizeof(got));
	KT_EXPECT_EQ(got.pma_version, PROCFS_MOUNT_ARGS_VERSION);
	KT_EXPECT_EQ(got.pma_flags, PROCFS_MNT_LINUX);
	mp->mnt_flag |= MNT_UPDATE;
	KT_EXPECT_EQ(mp->mnt_op->vfs_mount(mp, nullptr, &got, &len), EOPNOTSUPP);
	mp->mnt_flag &= ~MNT_UPDATE;
	KT_EXPECT_EQ(mp->mnt_op->vfs_mount(mp, nullptr, nullptr, &len), EINVAL);

	static struct statvfs st;
	KT_ASSERT_EQ(VFS_STATVFS(mp, &st), 0);
	KT_EXPECT_EQ(st.f_bsize, 4096ul);
	KT_EXPECT_EQ(st.f_frsize, 4096ul);
	KT_EXPECT_EQ(st.f_iosize, 4096ul);
	KT_EXPECT_EQ(st.f_blocks, 1u);
	KT_EXPECT_EQ(st.f_files, (uint64_t)maxproc);
	KT_EXPECT_EQ(st.f_ffree, (uint64_t)(maxproc - (int)nprocs));
	KT_EXPECT_EQ(st.f_favail, (uint64_t)(maxproc - (int)nprocs));
	KT_EXPECT_EQ(st.f_fresvd, 0u);

	KT_ASSERT_EQ(u_mkdir("/p2"), 0);
	KT_ASSERT_EQ(u_mkdir("/p3"), 0);
	const struct procfs_mount_args bad = {PROCFS_MOUNT_ARGS_VERSION + 1, PROCFS_MNT_LINUX};
	KT_EXPECT_EQ(u_mount("procfs", "/p2", &bad, sizeof(bad)), -EINVAL);
	// Short of a whole record: no flags.
	KT_EXPECT_EQ(u_mount("procfs", "/p2", &bad, sizeof(bad) - 1), 0);
	static char b[1024];
	listdir("/p2", b, sizeof(b));
	KT_EXPECT(strstr(b, "meminfo") == nullptr);
	KT_EXPECT(strstr(b, "curproc") != nullptr);
	const struct procfs_mount_args lin = {PROCFS_MOUNT_ARGS_VERSION, PROCFS_MNT_LINUX};
	KT_EXPECT_EQ(u_mount("procfs", "/p3", &lin, sizeof(lin)), 0);
	listdir("/p3", b, sizeof(b));
	KT_EXPECT(strstr(b, "meminfo") != nullptr);
	struct mount *m3 = mount_of("/p3");
	KT_ASSERT(m3 != nullptr && m3 != mp);
	KT_EXPECT_STREQ(m3->mnt_stat.f_fstypename, "procfs");
	KT_EXPECT_EQ((int)m3->mnt_stat.f_namemax, 255);
	KT_EXPECT((m3->mnt_flag & MNT_LOCAL) != 0);
	// A node in use keeps it mounted.
	const long fd = usys(sys_open, sys_open_args{ustr("/p3/meminfo"), O_RDONLY, 0});
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/p3"), 0}), -EBUSY);
	usys(sys_close, sys_close_args{(int)fd});
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/p3"), 0}), 0);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/p2"), 0}), 0);
	KT_EXPECT_EQ(readall("/p3/meminfo", b, sizeof(b)), -ENOENT);
}

namespace {

struct kread {
	int n;
	char names[8][16];
	uint64_t nos[8];
	off_t cookies[8];
	int ncookies;
	off_t next;
};

// One directory read of `room` bytes from offset `off`, with cookies.
int
read_with_cookies(struct vnode *dvp, off_t off, size_t room, struct kread *r)
{
	static char buf[1024];
	struct iovec iov = {buf, room};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	uio.uio_resid = (int)room;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	off_t *cookies = nullptr;
	int ncookies = 0;
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	const int error = VOP_READDIR(dvp, &uio, FSCRED, nullptr, &cookies, &ncookies);
	VOP_UNLOCK(dvp);
	memset(r, 0, sizeof(*r));
	if (error)
		return error;
	for (size_t at = 0; at < room - (size_t)uio.uio_resid && r->n < 8;) {
		const struct dirent *d = (const struct dirent *)(buf + at);
		strlcpy(r->names[r->n], d->d_name, 16);
		r->nos[r->n++] = d->d_fileno;
		at += d->d_reclen;
	}
	r->ncookies = ncookies;
	for (int i = 0; i < ncookies && i < 8; i++)
		r->cookies[i] = cookies[i];
	r->next = uio.uio_offset;
	return 0;
}

} // namespace

// A listing read in pieces with cookies (as the file server reads it):
// each entry's cookie is the offset after it, entries not shown (the
// message buffer while off, a root device there is none of) take no
// cookie and no room, a piece ends where its room does, and the next
// offset is where the walk stopped; a subdirectory's ".." is the root.
KTEST(kernfs, a_listing_in_pieces_carries_a_cookie_per_entry)
{
	boot();
	struct vnode *root;
	KT_ASSERT_EQ(namei_simple_kernel("/kern", NSM_NOFOLLOW_NOEMULROOT, &root), 0);
	struct {
		off_t off;
		int n;
		const char *names[4];
		uint64_t nos[4];
		off_t cookies[4];
		off_t next;
	} const pieces[] = {
		{0, 4, {".", "..", "boottime", "copyright"}, {2, 2, 4, 5}, {1, 2, 3, 4}, 4},
		{5, 4, {"hz", "loadavg", "pagesize", "physmem"}, {7, 8, 10, 11}, {6, 7, 9, 10}, 10},
		{10, 2, {"time", "version"}, {14, 15}, {13, 14}, 14},
	};
	static struct kread r;
	for (const auto &p : pieces) {
		KT_ASSERT_EQ(read_with_cookies(root, p.off, 4 * 32, &r), 0);
		KT_EXPECT_EQ(r.n, p.n);
		KT_EXPECT_EQ(r.ncookies, p.n);
		for (int i = 0; i < p.n; i++) {
			KT_EXPECT_STREQ(r.names[i], p.names[i]);
			KT_EXPECT_EQ(r.nos[i], p.nos[i]);
			KT_EXPECT_EQ(r.cookies[i], p.cookies[i]);
		}
		KT_EXPECT_EQ(r.next, p.next);
	}
	// Room for less than one entry, a negative offset: refused.
	KT_EXPECT_EQ(read_with_cookies(root, 0, 31, &r), EINVAL);
	KT_EXPECT_EQ(read_with_cookies(root, -1, 64, &r), EINVAL);
	KT_ASSERT_EQ(read_with_cookies(root, 0, 32, &r), 0);
	KT_EXPECT_EQ(r.n, 1);
	KT_EXPECT_EQ(r.next, 1);
	vrele(root);

	static struct dyn_kern_target dir, file;
	dir.dkt_kt = {DT_DIR, 3, "sub", nullptr, KT_SUBDIR, VDIR, 0555};
	file.dkt_kt = {DT_REG, 5, "greet", &answer, KT_INT, VREG, 0444};
	KT_EXPECT_EQ(kernfs_addentry(nullptr, &dir), 0);
	KT_EXPECT_EQ(kernfs_addentry(&dir.dkt_kt, &file), 0);
	struct vnode *sub;
	KT_ASSERT_EQ(namei_simple_kernel("/kern/sub", NSM_NOFOLLOW_NOEMULROOT, &sub), 0);
	KT_ASSERT_EQ(read_with_cookies(sub, 0, 8 * 32, &r), 0);
	KT_EXPECT_EQ(r.n, 3);
	KT_EXPECT_STREQ(r.names[1], "..");
	KT_EXPECT_EQ(r.nos[1], 2u);
	KT_EXPECT_STREQ(r.names[2], "greet");
	KT_EXPECT_EQ(r.cookies[2], 3);
	KT_EXPECT_EQ(r.next, 3);
	KT_ASSERT_EQ(usys(sys___stat50, sys___stat50_args{ustr("/kern/sub"), (uint32_t)UBUF}), 0);
	KT_EXPECT_EQ(r.nos[0], (uint64_t)((const struct stat *)ukva(UBUF))->st_ino);
	KT_ASSERT_EQ(usys(sys___stat50, sys___stat50_args{ustr("/kern/sub/greet"), (uint32_t)UBUF}), 0);
	KT_EXPECT_EQ(r.nos[2], (uint64_t)((const struct stat *)ukva(UBUF))->st_ino);
	KT_EXPECT_EQ((uint32_t)((const struct stat *)ukva(UBUF))->st_nlink, 1u);
	KT_ASSERT_EQ(usys(sys___stat50, sys___stat50_args{ustr("/kern/sub"), (uint32_t)UBUF}), 0);
	KT_EXPECT_EQ((uint32_t)((const struct stat *)ukva(UBUF))->st_nlink, 2u);
	vrele(sub);
}

namespace {

// Each directory read again from each entry's cookie, two entries' room
// at a time: the entries after it, with the same numbers and cookies as
// the whole listing's, and the next offset the last one's cookie.
void
expect_resumable(const char *path, size_t reclen)
{
	struct vnode *dvp;
	KT_ASSERT_EQ(namei_simple_kernel(path, NSM_NOFOLLOW_NOEMULROOT, &dvp), 0);
	static struct kread all, piece;
	KT_ASSERT_EQ(read_with_cookies(dvp, 0, 8 * reclen, &all), 0);
	KT_ASSERT(all.n >= 3);
	KT_EXPECT_EQ(all.ncookies, all.n);
	for (int k = 1; k < all.n; k++)
		KT_EXPECT(all.cookies[k] > all.cookies[k - 1]);
	for (int k = 0; k + 1 < all.n; k++) {
		const off_t from = k == 0 ? 0 : all.cookies[k - 1];
		KT_ASSERT_EQ(read_with_cookies(dvp, from, 2 * reclen, &piece), 0);
		const int want = all.n - k >= 2 ? 2 : 1;
		if (piece.n != want || strcmp(piece.names[0], all.names[k]) != 0)
			ktest_fail_strings(__FILE__, __LINE__, path, all.names[k], piece.names[0]);
		KT_EXPECT_EQ(piece.n, want);
		KT_EXPECT_EQ(piece.ncookies, want);
		for (int i = 0; i < piece.n && k + i < all.n; i++) {
			KT_EXPECT_STREQ(piece.names[i], all.names[k + i]);
			KT_EXPECT_EQ(piece.nos[i], all.nos[k + i]);
			KT_EXPECT_EQ(piece.cookies[i], all.cookies[k + i]);
		}
		KT_EXPECT_EQ(piece.next, piece.cookies[piece.n - 1]);
	}
	vrele(dvp);
}

} // namespace

// Listings resumed at every cookie, as the file server reads them, in
// procfs (its fixed entries, the processes, the system files, a
// process's files), kernfs and fdesc; procfs numbers its entries as its
// nodes do.
KTEST(procfs, listings_resume_at_every_cookie)
{
	boot();
	mount_fdesc();
	KT_ASSERT_EQ(usys(sys_open, sys_open_args{ustr("/kern/version"), O_RDONLY, 0}), 0);
	KT_ASSERT_EQ(usys(sys_open, sys_open_args{ustr("/kern/hz"), O_RDONLY, 0}), 1);
	expect_resumable("/proc", 32);
	expect_resumable("/proc/0", 32);
	expect_resumable("/kern", 32);
	expect_resumable("/fd", 24);
	expect_resumable("/fd/fd", 24);
	struct vnode *dvp;
	KT_ASSERT_EQ(namei_simple_kernel("/proc", NSM_NOFOLLOW_NOEMULROOT, &dvp), 0);
	static struct kread all;
	KT_ASSERT_EQ(read_with_cookies(dvp, 0, 8 * 32, &all), 0);
	vrele(dvp);
	KT_ASSERT(all.n == 8);
	static const char *const want[] = {".", "..", "curproc", "self", "1", "0", "meminfo",
		"cpuinfo"};
	static const char *const paths[] = {"/proc", "/proc", "/proc/curproc", "/proc/self",
		"/proc/1", "/proc/0", "/proc/meminfo", "/proc/cpuinfo"};
	for (int i = 0; i < 8; i++) {
		KT_EXPECT_STREQ(all.names[i], want[i]);
		KT_EXPECT_EQ(all.cookies[i], i + 1);
		KT_ASSERT_EQ(usys(sys___lstat50, sys___lstat50_args{ustr(paths[i]), (uint32_t)UBUF}),
		    0);
		if (i != 1)
			KT_EXPECT_EQ(all.nos[i], (uint64_t)((const struct stat *)ukva(UBUF))->st_ino);
	}
	usys(sys_close, sys_close_args{0});
	usys(sys_close, sys_close_args{1});
}

namespace {

// The number of vfs's child node of that name, or -1.
int
vfs_node(const char *name)
{
	static struct sysctlnode nodes[64];
	size_t len = sizeof(nodes);
	int qname[2] = {CTL_VFS, CTL_QUERY};
	struct sysctlnode q;
	memset(&q, 0, sizeof(q));
	q.sysctl_flags = SYSCTL_VERSION;
	if (old_sysctl(qname, 2, nodes, &len, &q, sizeof(q), nullptr) != 0)
		return -1;
	for (size_t i = 0; i < len / sizeof(nodes[0]); i++)
		if (strcmp(nodes[i].sysctl_name, name) == 0)
			return nodes[i].sysctl_num;
	return -1;
}

} // namespace

// The module commands of kernfs and procfs: each has its node under vfs
// (11 and 12); finishing is refused while mounted and keeps the node,
// after the unmount it takes the node away, starting again brings it
// back; any other command is not theirs.
KTEST(kernfs, the_module_commands_and_their_vfs_nodes)
{
	boot();
	struct {
		const char *name, *at;
		int (*modcmd)(int, void *);
		int num;
	} const fss[] = {
		{"kernfs", "/kern", kernfs_modcmd, 11},
		{"procfs", "/proc", procfs_modcmd, 12},
	};
	for (const auto &f : fss) {
		KT_EXPECT_EQ(vfs_node(f.name), f.num);
		KT_EXPECT_EQ(f.modcmd(MODULE_CMD_FINI, nullptr), EBUSY);
		KT_EXPECT_EQ(vfs_node(f.name), f.num);
		KT_EXPECT_EQ(f.modcmd(5, nullptr), ENOTTY);
		KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr(f.at), 0}), 0);
		KT_EXPECT_EQ(f.modcmd(MODULE_CMD_FINI, nullptr), 0);
		KT_EXPECT_EQ(vfs_node(f.name), -1);
		KT_EXPECT_EQ(f.modcmd(MODULE_CMD_INIT, nullptr), 0);
		KT_EXPECT_EQ(vfs_node(f.name), f.num);
	}
}
