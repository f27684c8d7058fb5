// The general kern, hw and machdep nodes on the booted DE2120 kernel: read
// and set through the tree's own dispatch as the scheduler loop starts,
// with every subsystem of the image in place.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/sched.h"
#include "uvm/uvm_extern.h"
#include "sys/conf.h"
#include "sys/resource.h"
#include "sys/timevar.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "dev/cons.h"
#include "sys/msgbuf.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/include/pmap.h"
#include "arch/brimos/de2120/de2120var.h"
#include "kern/init_main.h"
#include "kern/init_sysctl_base.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

namespace {

// Boots the kernel inside a test and queries its sysctl tree once start-up is complete. The trace
// hook sees each start-up step; at uvm_scheduler it runs the check functions, which go through get
// and leave their findings in failures by way of note. It then jumps through boot_jb back to the
// test body, which reports them. boot_jb therefore has to be filled by __builtin_setjmp before
// hw_kernel_start is called. The checks run on the live kernel, so most globals they change are
// put back before the next check.
void *boot_jb[5];
// Says how the boot was left, and is set before each jump. Anything other than "checked" means
// that the checks did not run to their end.
const char *volatile boot_end = "";
// Taken before the checks begin, so their own time is not in it. It stays 0 if the scheduler step
// is not reached.
uint64_t ns_at_scheduler;

// What the checks saw, reported by the test body once the boot is left.
struct failure {
	int line;
	char what[96];
};
// Keeps the first 64 failures; later ones are dropped, but nfailures is then well above 0 and the
// test fails all the same.
failure failures[64];
int nfailures;

// Declared apart from its body because GCC does not take an attribute after the parameter list of
// a definition. With it, the compiler checks the arguments against the format.
void
note(bool ok, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

void
note(bool ok, int line, const char *fmt, ...)
{
	if (ok || nfailures == (int)__arraycount(failures))
		return;
	failures[nfailures].line = line;
	va_list ap;
	va_start(ap, fmt);
	// Text longer than the 96-byte field is cut and still terminated.
	vsnprintf(failures[nfailures].what, sizeof(failures[nfailures].what), fmt, ap);
	va_end(ap);
	nfailures++;
}

// Each side is evaluated once: several have effects.
#define CHECK_EQ(a, b)                                                                   \
	do {                                                                             \
		const long long a_ = (long long)(a), b_ = (long long)(b);                \
		note(a_ == b_, __LINE__, "%s: %lld != %lld", #a, a_, b_);                \
	} while (0)
// Holds the pointer in a local because get_str makes a new request each time it is called.
#define CHECK_STR(a, b)                                                                  \
	do {                                                                             \
		const char *a_ = (a);                                                    \
		note(strcmp(a_, (b)) == 0, __LINE__, "%s: \"%s\"", #a, a_);              \
	} while (0)

// A request as the kernel makes it of itself: buffers in kernel memory.
int
get(const int *name, u_int namelen, void *old, size_t *oldlen, const void *nw = nullptr,
    size_t newlen = 0)
{
	// The casts just fit the old signature, which takes plain pointers. The null at the end stands
	// where a calling LWP would be given.
	return old_sysctl(const_cast<int *>(name), namelen, old, oldlen, const_cast<void *>(nw),
	    newlen, nullptr);
}

// Returns the error and leaves the value to v. Callers preset v to something that cannot match, so
// a failed read is not taken for a good one.
int
get_int(int top, int num, int *v)
{
	const int path[] = {top, num};
	size_t len = sizeof(*v);
	return get(path, 2, v, &len);
}

// Passes no old buffer, which makes it a pure write.
int
set_int(int top, int num, int v)
{
	const int path[] = {top, num};
	return get(path, 2, nullptr, nullptr, &v, sizeof(v));
}

// The result sits in one static buffer and lasts until the next call. A failed read gives
// "(error)", which none of the expected strings equals.
const char *
get_str(int top, int num)
{
	static char buf[256];
	const int path[] = {top, num};
	size_t len = sizeof(buf);
	memset(buf, 0, sizeof(buf));
	if (get(path, 2, buf, &len) != 0)
		return "(error)";
	return buf;
}

void
check_identity(void)
{
	CHECK_STR(get_str(CTL_KERN, KERN_OSTYPE), "Zorvex");
	CHECK_STR(get_str(CTL_KERN, KERN_OSRELEASE), "6.1.5");
	CHECK_STR(get_str(CTL_KERN, KERN_VERSION), "Zorvex 6.1.5 (DE2120)\n");
	CHECK_STR(get_str(CTL_HW, HW_MACHINE), "brimos");
	CHECK_STR(get_str(CTL_HW, HW_MACHINE_ARCH), "arm");
	// The revision packs the release number: 6 * 100000000 + 1 * 1000000 + 5 * 100 = 601000500 for
	// 6.1.5.
	static const struct {
		int top, num, want;
	} ints[] = {
		{CTL_KERN, KERN_OSREV, 601000500},
		{CTL_KERN, KERN_ARGMAX, 262144},
		{CTL_KERN, KERN_NGROUPS, 16},
		{CTL_KERN, KERN_IOV_MAX, 1024},
		{CTL_KERN, KERN_FSCALE, 2048},
		{CTL_KERN, KERN_CCPU, 1948},
		{CTL_KERN, KERN_MAXPHYS, 65536},
		{CTL_KERN, KERN_LOGIN_NAME_MAX, 17},
		{CTL_HW, HW_PAGESIZE, 4096},
		{CTL_HW, HW_BYTEORDER, 1234},
		{CTL_HW, HW_ALIGNBYTES, 3},
		{CTL_HW, HW_NCPU, 1},
	};
	for (const auto &t : ints) {
		int v = -1;
		const int error = get_int(t.top, t.num, &v);
		// All rows share this source line, so the message carries the node's numbers to tell which
		// row failed.
		note(error == 0 && v == t.want, __LINE__, "node %d.%d: error %d value %d", t.top, t.num,
		    error, v);
	}
	int mem = 0;
	CHECK_EQ(get_int(CTL_HW, HW_PHYSMEM, &mem), 0);
	// Compared as unsigned, because a byte count of 2 GiB or more would be negative in an int.
	CHECK_EQ((uint32_t)mem, (uint32_t)physmem * 4096u);
	uint64_t mem64 = 0;
	size_t len = sizeof(mem64);
	const int path64[] = {CTL_HW, HW_PHYSMEM64};
	CHECK_EQ(get(path64, 2, &mem64, &len), 0);
	CHECK_EQ(mem64, (uint64_t)physmem * 4096u);
	const int usermem[] = {CTL_HW, HW_USERMEM};
	len = sizeof(mem);
	CHECK_EQ(get(usermem, 2, &mem, &len), 0);
	note(mem > 0 && (uint32_t)mem <= (uint32_t)physmem * 4096u, __LINE__, "usermem %d", mem);
	// The memory not wired, in bytes; saturated at 0x100000 pages.
	{
		// The kernel goes on using both variables, so they are saved here and put back after the
		// loop.
		const int saved_physmem = physmem, saved_wired = uvmexp.wired;
		const int usermem64[] = {CTL_HW, HW_USERMEM64};
		// Row two leaves 0xFFFFF pages, or 0xFFFFF000 bytes, the largest page count that fits 32
		// bits. One page more is exactly 4 GiB, so the 32-bit node sticks at 0xFFFFFFFF while the
		// 64-bit node keeps the true value.
		const struct {
			int physmem, wired;
			uint32_t want;
			uint64_t want64;
		} um[] = {
		    {32768, 100, (32768u - 100u) * 4096u, (32768ull - 100) * 4096},
		    {0x100000 + 7, 8, 0xFFFFF000u, 0xFFFFFull * 4096},
		    {0x100000 + 8, 8, 0xFFFFFFFFu, 0x100000ull * 4096},
		    {0x200000, 0, 0xFFFFFFFFu, 0x200000ull * 4096},
		};
		for (const auto &c : um) {
			physmem = c.physmem;
			uvmexp.wired = c.wired;
			uint32_t m32 = 0;
			// The call overwrites len with the length it returned, so it is set again before each
			// request.
			len = sizeof(m32);
			CHECK_EQ(get(usermem, 2, &m32, &len), 0);
			CHECK_EQ(m32, c.want);
			uint64_t m64 = 0;
			len = sizeof(m64);
			CHECK_EQ(get(usermem64, 2, &m64, &len), 0);
			CHECK_EQ(m64, c.want64);
		}
		physmem = saved_physmem;
		uvmexp.wired = saved_wired;
	}

	struct clockinfo32 ci;
	len = sizeof(ci);
	const int clock[] = {CTL_KERN, KERN_CLOCKRATE};
	CHECK_EQ(get(clock, 2, &ci, &len), 0);
	CHECK_EQ(len, 20u);
	CHECK_EQ(ci.hz, hz);
	// A stathz of 0 means there is no separate statistics clock, and the node then reports hz.
	CHECK_EQ(ci.stathz, stathz != 0 ? stathz : hz);
	struct boottime32 bt;
	len = sizeof(bt);
	const int boot[] = {CTL_KERN, KERN_BOOTTIME};
	CHECK_EQ(get(boot, 2, &bt, &len), 0);
	CHECK_EQ(len, 12u);
	CHECK_EQ(bt.tv_sec, boottime.tv_sec);
}

// The number of the node name under kern, -1 when there is none.
int
kern_child(const char *name)
{
	static struct sysctlnode nodes[128];
	// CTL_QUERY asks for the descriptions of the nodes below kern, which come back as an array of
	// sysctlnode.
	const int path[] = {CTL_KERN, CTL_QUERY};
	size_t len = sizeof(nodes);
	struct sysctlnode q;
	memset(&q, 0, sizeof(q));
	// The query record has to name the structure version, or the request is refused.
	q.sysctl_flags = SYSCTL_VERSION;
	// A failed query also gives -1, so callers cannot tell it from a missing name.
	if (get(path, 2, nodes, &len, &q, sizeof(q)) != 0)
		return -1;
	// len now holds the bytes returned, so the loop stays within the filled entries.
	for (size_t i = 0; i < len / sizeof(nodes[0]); i++)
		if (strcmp(nodes[i].sysctl_name, name) == 0)
			return nodes[i].sysctl_num;
	return -1;
}

// kern.ccpu shows the scheduler's variable; kern.panic_now reads 0 and
// takes a 0 (a non-zero value panics).
void
check_sched_and_panic_nodes(void)
{
	const fixpt_t saved = ccpu;
	// A value the scheduler would not have by itself shows that the node reads the variable and
	// not a copy made at boot.
	ccpu = 1000;
	int v = -1;
	CHECK_EQ(get_int(CTL_KERN, KERN_CCPU, &v), 0);
	CHECK_EQ(v, 1000);
	ccpu = saved;
	const int pn = kern_child("panic_now");
	note(pn >= 0, __LINE__, "no panic_now");
	// Without the node there is no number to address, so the remaining checks are skipped.
	if (pn < 0)
		return;
	v = -1;
	CHECK_EQ(get_int(CTL_KERN, pn, &v), 0);
	CHECK_EQ(v, 0);
	CHECK_EQ(set_int(CTL_KERN, pn, 0), 0);
}

void
check_limits(void)
{
	const int saved = maxproc;
	// The limit is exclusive: 30000 is refused and leaves maxproc alone, 29999 is taken.
	CHECK_EQ(set_int(CTL_KERN, KERN_MAXPROC, 30000), EINVAL);
	CHECK_EQ(maxproc, saved);
	CHECK_EQ(set_int(CTL_KERN, KERN_MAXPROC, 29999), 0);
	CHECK_EQ(maxproc, 29999);
	CHECK_EQ(set_int(CTL_KERN, KERN_MAXPROC, -1), EINVAL);
	// Written straight to the variable, so restoring does not depend on the node under test.
	maxproc = saved;

	const int fsleep = forkfsleep;
	CHECK_EQ(set_int(CTL_KERN, KERN_FORKFSLEEP, 20001), EINVAL);
	// The node speaks in milliseconds and the variable in ticks. 1 ms is rounded up to one tick
	// and reads back as a whole tick: with hz at 100 that would be 10 ms.
	CHECK_EQ(set_int(CTL_KERN, KERN_FORKFSLEEP, 1), 0);
	CHECK_EQ(forkfsleep, 1);
	int ms = -1;
	CHECK_EQ(get_int(CTL_KERN, KERN_FORKFSLEEP, &ms), 0);
	CHECK_EQ(ms, 1000 / hz);
	forkfsleep = fsleep;

	// A read-only node refuses a write in the generic code.
	CHECK_EQ(set_int(CTL_KERN, KERN_OSREV, 1), EPERM);
	CHECK_EQ(set_int(CTL_KERN, KERN_MAXPTYS, 1), EPERM);

	// The host name and its length.
	const char name[] = "board7";
	const int host[] = {CTL_KERN, KERN_HOSTNAME};
	// The size sent counts the NUL, 7 bytes in all, while hostnamelen counts the 6 letters.
	CHECK_EQ(get(host, 2, nullptr, nullptr, name, sizeof(name)), 0);
	CHECK_STR(get_str(CTL_KERN, KERN_HOSTNAME), "board7");
	CHECK_EQ(hostnamelen, 6);

	// An empty core-name pattern is refused and the old one kept.
	char old[64];
	strlcpy(old, defcorename, sizeof(old));
	const int core[] = {CTL_KERN, KERN_DEFCORENAME};
	// Length 1 is the NUL alone, so this is an empty string and not an absent value.
	CHECK_EQ(get(core, 2, nullptr, nullptr, "", 1), EINVAL);
	CHECK_STR(defcorename, old);
	// Ten characters and the NUL make 11.
	CHECK_EQ(get(core, 2, nullptr, nullptr, "%n.%p.core", 11), 0);
	CHECK_STR(defcorename, "%n.%p.core");
	strlcpy(defcorename, old, MAXPATHLEN);
}

void
check_records(void)
{
	// kern.arandom: too long, nothing asked, 16 bytes; kern.urandom: one word.
	char buf[512];
	const int arnd[] = {CTL_KERN, KERN_ARND};
	size_t len = 300;
	CHECK_EQ(get(arnd, 2, buf, &len), E2BIG);
	len = 0;
	CHECK_EQ(get(arnd, 2, buf, &len), 0);
	CHECK_EQ(len, 0u);
	len = 16;
	// Cleared first, so that non-zero bytes can only come from the call. Sixteen random bytes that
	// are all zero are too unlikely to matter.
	memset(buf, 0, 32);
	CHECK_EQ(get(arnd, 2, buf, &len), 0);
	CHECK_EQ(len, 16u);
	int nonzero = 0;
	for (int i = 0; i < 16; i++)
		nonzero += buf[i] != 0;
	CHECK_EQ(nonzero > 0, true);
	int r;
	// Any word is a valid answer, so the error alone is checked.
	CHECK_EQ(get_int(CTL_KERN, KERN_URND, &r), 0);

	// kern.cp_time: 40 bytes give the sum, 80 one record per CPU.
	uint64_t cp[10];
	const int cpt[] = {CTL_KERN, KERN_CP_TIME};
	// One record is five 64-bit counters, 40 bytes; cp has room for two.
	len = 40;
	CHECK_EQ(get(cpt, 2, cp, &len), 0);
	CHECK_EQ(len, 40u);
	// Slot 4 is the idle counter, which has moved by the time the scheduler starts.
	note(cp[4] > 0, __LINE__, "idle ticks %llu", (unsigned long long)cp[4]);
	// There is room for two records, but one CPU yields one, so the length comes back as 40.
	len = 80;
	CHECK_EQ(get(cpt, 2, cp, &len), 0);
	CHECK_EQ(len, 40u);
	// The third component picks a CPU by index, and with a single CPU index 1 does not exist.
	const int cpt1[] = {CTL_KERN, KERN_CP_TIME, 1};
	len = 40;
	CHECK_EQ(get(cpt1, 3, cp, &len), ENOENT);
	const int cpid[] = {CTL_KERN, KERN_CP_ID};
	len = sizeof(cp);
	CHECK_EQ(get(cpid, 2, cp, &len), 0);
	CHECK_EQ(len, 8u);
	CHECK_EQ(cp[0], 0u);

	// kern.consdev: 4 or 8 bytes only.
	const int cons[] = {CTL_KERN, KERN_CONSDEV};
	// Neither accepted size. Below, 8 bytes give the full device number and 4 its low half.
	len = 6;
	CHECK_EQ(get(cons, 2, buf, &len), EINVAL);
	dev_t dev = 0;
	len = 8;
	CHECK_EQ(get(cons, 2, &dev, &len), 0);
	CHECK_EQ(dev, cn_tab->cn_dev);
	uint32_t dev32 = 0;
	len = 4;
	CHECK_EQ(get(cons, 2, &dev32, &len), 0);
	CHECK_EQ(dev32, (uint32_t)cn_tab->cn_dev);

	// kern.drivers: 32 bytes a slot without a buffer, the named ones with.
	const int drv[] = {CTL_KERN, KERN_DRIVERS};
	// With no buffer the answer is an upper bound over all slots of the table, so it can exceed
	// what the real read returns.
	len = 0;
	CHECK_EQ(get(drv, 2, nullptr, &len), 0);
	CHECK_EQ(len, (size_t)max_devsw_convs * 32);
	static struct kinfo_drivers kd[256];
	len = sizeof(kd);
	CHECK_EQ(get(drv, 2, kd, &len), 0);
	bool wd = false;
	for (size_t i = 0; i < len / sizeof(kd[0]); i++)
		if (strcmp(kd[i].d_name, "wd") == 0)
			wd = kd[i].d_bmajor == 16 && kd[i].d_cmajor == 16;
	note(wd, __LINE__, "wd's majors in kern.drivers (%zu records)", len / sizeof(kd[0]));
	// 40 bytes hold one 32-byte record and part of a second. The whole one is delivered and len
	// says so, although the call fails.
	len = 40;
	CHECK_EQ(get(drv, 2, kd, &len), ENOMEM);
	CHECK_EQ(len, 32u);

	// kern.msgbuf: the banner is in it; writing it is refused.
	const int mbs[] = {CTL_KERN, KERN_MSGBUFSIZE};
	int size = 0;
	len = sizeof(size);
	CHECK_EQ(get(mbs, 2, &size, &len), 0);
	CHECK_EQ(size, msgbufp->msg_bufs);
	const int mb[] = {CTL_KERN, KERN_MSGBUF};
	static char ring[65536];
	// Leaves a byte for the terminator stored after the read.
	len = sizeof(ring) - 1;
	CHECK_EQ(get(mb, 2, ring, &len), 0);
	ring[size < (int)sizeof(ring) ? size : (int)sizeof(ring) - 1] = '\0';
	bool banner = false;
	// Compares bytes at each position, since a string search would stop at a NUL in the ring. 12
	// is the length of the text looked for.
	for (int i = 0; i + 12 < size && !banner; i++)
		banner = memcmp(ring + i, "Zorvex 6.1.5", 12) == 0;
	note(banner, __LINE__, "the banner in kern.msgbuf");
	CHECK_EQ(get(mb, 2, nullptr, nullptr, "x", 1), EPERM);
}

void
check_lwps(void)
{
	// Every LWP of the system: one record fits, the rest is ENOMEM.
	const int all[] = {CTL_KERN, KERN_LWP, -1, 128, 1000};
	size_t len = 0;
	CHECK_EQ(get(all, 5, nullptr, &len), 0);
	// The probe adds 640 bytes to the real need, five records of 128, as slack for LWPs created
	// before the next call.
	const size_t needed = len - 640;
	note(needed >= 128 && needed % 128 == 0, __LINE__, "needed %zu", needed);
	static struct kinfo_lwp kl[64];
	len = 128;
	const int error = get(all, 5, kl, &len);
	// If the system held a single LWP, one record would be enough and the call would succeed, so
	// the error is required just when more are needed.
	if (needed > 128)
		CHECK_EQ(error, ENOMEM);
	CHECK_EQ(len, 128u);
	len = sizeof(kl);
	CHECK_EQ(get(all, 5, kl, &len), 0);
	CHECK_EQ(len, needed);
	bool self = false;
	for (size_t i = 0; i < len / 128; i++)
		if (kl[i].l_laddr == (uint64_t)(uintptr_t)curlwp)
			self = kl[i].l_pid == 0 && kl[i].l_stat == LSONPROC && kl[i].l_lid == curlwp->l_lid;
	note(self, __LINE__, "the running LWP in kern.lwp");
	// Process 0 alone; a missing one; wrong component counts.
	const int p0[] = {CTL_KERN, KERN_LWP, 0, 128, 64};
	len = sizeof(kl);
	CHECK_EQ(get(p0, 5, kl, &len), 0);
	note(len >= 128, __LINE__, "process 0's LWPs %zu bytes", len);
	const int none[] = {CTL_KERN, KERN_LWP, 4242, 128, 1};
	len = sizeof(kl);
	CHECK_EQ(get(none, 5, kl, &len), ESRCH);
	len = sizeof(kl);
	// The same path with its last component left off: four instead of five.
	CHECK_EQ(get(all, 4, kl, &len), EINVAL);
}

void
check_machdep(void)
{
	// The refused 2 must leave the node as it was, which the read after it confirms.
	CHECK_EQ(set_int(CTL_MACHDEP, 5, 2), EINVAL);
	int v = -1;
	CHECK_EQ(get_int(CTL_MACHDEP, 5, &v), 0);
	CHECK_EQ(v, 0);
	char buf[64];
	size_t len = sizeof(buf);
	const int bk[] = {CTL_MACHDEP, 3};
	CHECK_EQ(get(bk, 2, buf, &len), EOPNOTSUPP);
	const int bd[] = {CTL_MACHDEP, 2};
	len = sizeof(buf);
	CHECK_EQ(get(bd, 2, buf, &len), EOPNOTSUPP);	// the boot device is never known
	dev_t dev = 0;
	len = sizeof(dev);
	const int cd[] = {CTL_MACHDEP, 4};
	CHECK_EQ(get(cd, 2, &dev, &len), 0);
	CHECK_EQ(dev, cn_tab->cn_dev);
	// Node 1 is backed by kernel_debug, which is reset directly once the write has been seen
	// there.
	CHECK_EQ(set_int(CTL_MACHDEP, 1, 3), 0);
	CHECK_EQ(kernel_debug, 3);
	kernel_debug = 0;
}

// kern.file and kern.file2 over one file held by two descriptors.
void
check_files(void)
{
	// Just the close routine is filled in, for the last fd_close at the end. The table's address
	// also serves as the mark by which the file is found in kern.file, and it is static because
	// the file keeps a pointer to it.
	static const struct fileops ops = {
		nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
		[](struct file *) { return 0; }, nullptr, nullptr, nullptr, nullptr,
	};
	struct file *fp;
	int fd, fd2;
	CHECK_EQ(fd_allocfile(&fp, &fd), 0);
	fp->f_type = DTYPE_MISC;
	fp->f_flag = FREAD;
	fp->f_ops = &ops;
	// The file becomes visible through the descriptor here, so its type, flags and operations are
	// set first.
	fd_affix(curproc, fp, (unsigned)fd);
	// The last argument marks the new descriptor close-on-exec, which the per-process listing has
	// to show for fd2 later on.
	CHECK_EQ(fd_dup(fp, 0, &fd2, true), 0);

	// kern.file: the list head's address, then each file once, 64 bytes.
	const int kf[] = {CTL_KERN, 15};
	size_t len = 0;
	CHECK_EQ(get(kf, 2, nullptr, &len), 0);
	// 4 bytes for the list head and 64 for each file, with ten files to spare: one open file would
	// give 4 + 64 * 11 = 708.
	CHECK_EQ(len, 4 + 64 * ((size_t)nfiles + 10));
	static uint8_t buf[64 * 64];
	len = sizeof(buf);
	CHECK_EQ(get(kf, 2, buf, &len), 0);
	note((len - 4) % 64 == 0 && len >= 68, __LINE__, "kern.file length %zu", len);
	CHECK_EQ(*(uint32_t *)buf, (uint32_t)(uintptr_t)&filehead);
	int seen = 0;
	for (size_t off = 4; off + 64 <= len; off += 64)
		seen += *(uint32_t *)(buf + off + 12) == (uint32_t)(uintptr_t)&ops;
	CHECK_EQ(seen, 1);
	// One byte short of the first record: the head's 4 bytes are delivered and nothing of the
	// file.
	len = 4 + 64 - 1;
	CHECK_EQ(get(kf, 2, buf, &len), ENOMEM);
	CHECK_EQ(len, 4u);

	// kern.file2 by file: once; by process: once per descriptor.
	int byfile[] = {CTL_KERN, 77, 1, 0, 120, 64};
	static uint8_t recs[120 * 64];
	len = sizeof(recs);
	CHECK_EQ(get(byfile, 6, recs, &len), 0);
	int n = 0;
	for (size_t off = 0; off + 120 <= len; off += 120)
		n += *(uint64_t *)(recs + off) == (uint64_t)(uintptr_t)fp;
	CHECK_EQ(n, 1);
	int bypid[] = {CTL_KERN, 77, 2, 0, 120, 64};
	len = sizeof(recs);
	CHECK_EQ(get(bypid, 6, recs, &len), 0);
	int fds = 0, cloexec = -1;
	for (size_t off = 0; off + 120 <= len; off += 120) {
		if (*(uint64_t *)(recs + off) != (uint64_t)(uintptr_t)fp)
			continue;
		// Read by byte offset: 108 is the descriptor, 112 its close-on-exec flag, 16 the file type
		// and 20 the count of descriptors.
		const int32_t d = *(int32_t *)(recs + off + 108);
		fds |= 1 << d;
		if (d == fd2)
			cloexec = *(int32_t *)(recs + off + 112);
		CHECK_EQ(*(uint32_t *)(recs + off + 16), DTYPE_MISC);
		CHECK_EQ(*(uint32_t *)(recs + off + 20), 2u);	// two descriptors hold it
	}
	// fds has one bit for each descriptor seen, so equality means that both were listed and no
	// other one points to this file.
	CHECK_EQ(fds, (1 << fd) | (1 << fd2));
	CHECK_EQ(cloexec, 1);
	// Needed length without a buffer: ten elements more; bad requests.
	len = 0;
	CHECK_EQ(get(bypid, 6, nullptr, &len), 0);
	// At least the two descriptors and the ten spare records, 12 * 120 bytes.
	note(len >= 12 * 120 && len % 120 == 0, __LINE__, "file2 estimate %zu", len);
	// Three refusals: a listing by file with a non-zero argument, an unknown kind 3 and process
	// number -2.
	int bad[] = {CTL_KERN, 77, 1, 5, 120, 64};
	len = sizeof(recs);
	CHECK_EQ(get(bad, 6, recs, &len), EINVAL);
	int bad2[] = {CTL_KERN, 77, 3, 0, 120, 64};
	CHECK_EQ(get(bad2, 6, recs, &len), EINVAL);
	int bad3[] = {CTL_KERN, 77, 2, -2, 120, 64};
	CHECK_EQ(get(bad3, 6, recs, &len), EINVAL);
	// A smaller element size cuts each record.
	int small[] = {CTL_KERN, 77, 2, 0, 16, 64};
	len = sizeof(recs);
	CHECK_EQ(get(small, 6, recs, &len), 0);
	// Two descriptors at 16 bytes each give at least 32.
	note(len % 16 == 0 && len >= 32, __LINE__, "16-byte elements %zu", len);

	// fd_close consumes the reference fd_getfile takes.
	CHECK_EQ(fd_getfile((unsigned)fd2) == fp, true);
	CHECK_EQ(fd_close((unsigned)fd2), 0);
	// Still the same file: closing one descriptor left the other's hold on it. The close that
	// follows drops the last one.
	CHECK_EQ(fd_getfile((unsigned)fd) == fp, true);
	CHECK_EQ(fd_close((unsigned)fd), 0);
}

// Set by the run that writes kern.panic_now, which must end in its panic.
bool panic_run;

// Called with the name of each start-up step and does nothing until the scheduler's. From there it
// does not return: each path leaves the boot through boot_jb.
void
trace(const char *name)
{
	if (strcmp(name, "uvm_scheduler") != 0)
		return;
	ns_at_scheduler = hw_clock_ns();
	if (panic_run) {
		// Sends the console to the host first, so that the panic's message can be seen in the
		// output of the run.
		ktest_console_to_host();
		const int pn = kern_child("panic_now");
		if (pn >= 0)
			(void)set_int(CTL_KERN, pn, 1);
		// Reached when the write came back or the node was not found, and either one fails the
		// run.
		boot_end = "no panic";
		__builtin_longjmp(boot_jb, 1);
	}
	check_identity();
	check_sched_and_panic_nodes();
	check_limits();
	check_records();
	check_lwps();
	check_machdep();
	check_files();
	// Set after the last check, so a boot that ends earlier by boot_test_escape is not mistaken
	// for a finished one.
	boot_end = "checked";
	__builtin_longjmp(boot_jb, 1);
}

} // namespace

// Lets other code of the image read the time at which start-up reached the scheduler; 0 means that
// it has not.
uint64_t
boot_test_scheduler_ns(void)
{
	return ns_at_scheduler;
}

// Ends the boot early with a reason for the report. The pointer is kept and not copied, so the
// text has to outlive the jump, and boot_jb must already be filled. It does not return.
void
boot_test_escape(const char *why)
{
	boot_end = why;
	__builtin_longjmp(boot_jb, 1);
}

KTEST(sysctl_base, kern_hw_and_machdep_nodes_on_the_booted_kernel)
{
	kernel_main_trace = trace;
	// 0 on the direct call, which starts the boot; the later jump arrives here with 1 and falls
	// through to the report.
	if (__builtin_setjmp(boot_jb) == 0)
		hw_kernel_start(0, 0, 0, 0);
	if (strcmp(boot_end, "checked") != 0) {
		// After an unfinished boot the console text is the best clue, so it goes into the failure
		// message. One byte is held back for the NUL.
		static char con[32768];
		uint32_t n = hw_test_console_read(con, sizeof(con) - 1);
		con[n] = '\0';
		ktest_fail_strings(__FILE__, __LINE__, "the boot ended in", boot_end, con);
		return;
	}
	// Reported with the line noted at the time of the check, so a failure points to the check and
	// not to this loop.
	for (int i = 0; i < nfailures; i++)
		ktest_fail_strings(__FILE__, failures[i].line, "check failed", failures[i].what, "");
	KT_EXPECT_EQ(nfailures, 0);
}

// Run alone (init.cmake): the run fails with the panic's message.
KTEST(sysctl_base, DISABLED_writing_panic_now_panics)
{
	// Has to be set before the boot, since trace looks at it on reaching the scheduler.
	panic_run = true;
	kernel_main_trace = trace;
	if (__builtin_setjmp(boot_jb) == 0)
		hw_kernel_start(0, 0, 0, 0);
	// The panic should end the run before this, so getting here is itself the failure.
	ktest_fail_strings(__FILE__, __LINE__, "the boot ended in", boot_end, "");
}
