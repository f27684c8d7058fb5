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
#include "tests/runner/ktest.h"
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
