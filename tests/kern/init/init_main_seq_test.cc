// kernel_main's whole order with a step of every group present, the steps
// that take arguments among them; the cache-size rule and the banner.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/cpu.h"
#include "sys/sched.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "sys/msgbuf.h"
#include "sys/sleepq.h"
#include "uvm/uvm_map.h"
#include "kern/init_main.h"
#include "tests/runner/ktest.h"

namespace {

char trace_buf[2048];
size_t trace_len;
void *main_jb[5];
int mountroot_calls;

void
trace(const char *name)
{
	size_t n = strlen(name);
	// The 2 covers the separating space and the final NUL. A name that does not fit is dropped
	// whole, so the text stays terminated.
	if (trace_len + n + 2 < sizeof(trace_buf)) {
		memcpy(trace_buf + trace_len, name, n);
		trace_len += n;
		trace_buf[trace_len++] = ' ';
		trace_buf[trace_len] = '\0';
	}
}

void
tracef(const char *fmt, int v)
{
	char b[64];
	snprintf(b, sizeof(b), fmt, v);
	trace(b);
}

} // namespace

int physmem;
struct vm_map *kernel_map;
struct device;
struct work;
struct device *root_device;
dev_t rootdev = NODEV;

void consinit(void) { trace("consinit"); }
void uvm_init(void) { trace("uvm_init"); }
void cpu_startup(void) { trace("cpu_startup"); }
void callout_startup(void) { trace("callout_startup"); }
void module_init_class(int c) { tracef("module_init_class(%d)", c); }
void procinit(void) { trace("procinit"); }
int chgproccnt(uid_t uid, int n) { tracef("chgproccnt(0,%d)", n); return 0; }
void sched_init(void) { trace("sched_init"); }
sleeptab_t sleeptab;
// Logs 1 when it is handed the global table, so a wrong pointer would change the trace;
// mi_cpu_attach below does the same with the CPU record.
void sleeptab_init(sleeptab_t *st) { tracef("sleeptab_init(%d)", st == &sleeptab); }
int mi_cpu_attach(struct cpu_info *ci) { tracef("mi_cpu_attach(%d)", ci == &cpu_info_store); return 0; }
void vfsinit(void) { trace("vfsinit"); }
// The returned 1 is a mark and not a usable pointer. The test looks for it in kern_cprng to see
// that the result was stored.
struct cprng_strong *
cprng_strong_create(const char *name, int ipl, int flags)
{
	tracef("cprng_strong_create(ipl %d)", ipl);
	return (struct cprng_strong *)1;
}
void config_init_mi(void) { trace("config_init_mi"); }
void cpu_configure(void) { tracef("cpu_configure(cold %d)", cold); }
void initclocks(void) { trace("initclocks"); }
void uvm_cpu_attach(struct cpu_info *ci)
{
	tracef("uvm_cpu_attach(running %d)", (ci->ci_schedstate.spc_flags & SPCF_CPU_RUNNING) != 0);
}
void config_twiddle_fn(void *) { trace("config_twiddle_fn"); }
void yield(void) { tracef("yield(mp_online %d)", mp_online); }
void exec_init(int n) { tracef("exec_init(%d)", n); }
void ifinit(void) { tracef("ifinit(ipl %d)", curcpu()->ci_cpl); }
void domaininit(bool b) { tracef("domaininit(%d)", b); }
int machdep_init(void) { trace("machdep_init"); return 0; }
void cpu_rootconf(void) { trace("cpu_rootconf"); }
void cpu_dumpconf(void) { trace("cpu_dumpconf"); }
void domountroothook(struct device *) { trace("domountroothook"); }
// This kernel has a root to mount.
extern const bool vfs_root_mountable = true;
// Returns 22 on the first call and 0 on the second, so the trace holds two domountroothook entries
// with setroot between them.
int
vfs_mountroot(void)
{
	// The first try fails: the operator is asked for another root.
	return mountroot_calls++ == 0 ? 22 : 0;
}
// Logs whether RB_ASKNAME was set in boothowto before the retry.
void setroot(struct device *, int part) { tracef("setroot(ask %d)", (boothowto & RB_ASKNAME) != 0); }
void mountroothook_destroy(void) { trace("mountroothook_destroy"); }
void inittodr(int64_t) { trace("inittodr"); }
void uvm_swap_init(void) { trace("uvm_swap_init"); }
void
uvm_scheduler(void)
{
	tracef("uvm_scheduler(start_init_exec %d)", start_init_exec);
	// kernel_main does not get control back from the scheduler, so the jump is the way out;
	// __builtin_setjmp then returns 1 and the test goes on to its checks.
	__builtin_longjmp(main_jb, 1);
}

KTEST(init_main, every_group_in_order_ending_in_the_scheduler)
{
	(void)spl0();
	if (__builtin_setjmp(main_jb) == 0)
		kernel_main();
	// The trailing space belongs to the text, since trace puts one after each name.
	KT_EXPECT_STREQ(trace_buf,
	    "consinit uvm_init cpu_startup callout_startup module_init_class(5) "
	    "procinit chgproccnt(0,1) sleeptab_init(1) sched_init mi_cpu_attach(1) vfsinit cprng_strong_create(ipl 5) "
	    "config_init_mi cpu_configure(cold 1) initclocks uvm_cpu_attach(running 1) "
	    "config_twiddle_fn yield(mp_online 1) exec_init(1) ifinit(ipl 5) domaininit(1) "
	    "machdep_init module_init_class(0) cpu_rootconf cpu_dumpconf domountroothook "
	    "setroot(ask 1) domountroothook mountroothook_destroy yield(mp_online 1) inittodr "
	    "uvm_swap_init "
	    "uvm_scheduler(start_init_exec 1) ");
	KT_EXPECT_EQ(mountroot_calls, 2);
	KT_EXPECT_EQ(cold, 0);
	KT_EXPECT(kern_cprng == (struct cprng_strong *)1);
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_NONE);	// the levels were restored
}

KTEST(init_main, cache_size_rule)
{
	// 10% of 16384 pages is 1638 after rounding down, and 1638 * 4096 = 6709248. 20% of a 1 GiB
	// map is far more, so memory decides. With a 16 MiB map, 75% is 12582912 bytes against 48 MiB
	// of memory, and the map decides.
	physmem = 16384;	// 64 MiB
	// Against a 1 GiB kernel map the memory bound is the smaller.
	KT_EXPECT_EQ(calc_cache_size_span(true, 1u << 30, 10, 20), 6709248u);
	// 6709248 / 2048 = 3276: the same size counted in 2 KiB units.
	KT_EXPECT_EQ(calc_cache_size_span(true, 1u << 30, 10, 20) >> 11, 3276u);
	KT_EXPECT_EQ(calc_cache_size_span(false, 0, 10, 20), 6709248u);
	// A small map bounds it instead.
	KT_EXPECT_EQ(calc_cache_size_span(true, 16u << 20, 75, 75), 12582912u);
	// With no map there is no address-space bound, and 100% gives all 64 MiB.
	KT_EXPECT_EQ(calc_cache_size(nullptr, 100, 0), 64u << 20);
	// The same through a map record of 1 GiB.
	static struct vm_map map;
	vm_map_setmin(&map, 0xC0000000UL);
	vm_map_setmax(&map, 0xC0000000UL + (1ul << 30));
	KT_EXPECT_EQ(calc_cache_size(&map, 10, 20), 6709248u);
	vm_map_setmax(&map, 0xC0000000UL + (16ul << 20));
	KT_EXPECT_EQ(calc_cache_size(&map, 75, 75), 12582912u);
}

// Fixes the free memory that banner prints: 126000 pages of 4096 bytes are 492.19 MiB, shown as
// 492 MB.
u_int
banner_free_pages(void)
{
	return 126000;
}

KTEST(init_main, banner_notice_version_and_memory)
{
	// Room for the header and a 1024-byte ring, more than the banner needs, so the text starts at
	// index 0 and does not wrap.
	alignas(8) static char area[MSGBUF_HDRSIZE + 1024];
	initmsgbuf(area, sizeof(area));
	physmem = 131072;	// 512 MiB
	banner();
	struct kern_msgbuf *mbp = msgbufp;
	// The ring carries no terminator of its own; one is put at the write position so that it
	// compares as a string.
	mbp->msg_bufc[mbp->msg_bufx] = '\0';
	char want[256];
	snprintf(want, sizeof(want), "%s%s", copyright, "Zorvex 6.1.5 (DE2120)\n"
	    "total memory = 512 MB\navail memory = 492 MB\n");
	KT_EXPECT_STREQ(mbp->msg_bufc, want);
	KT_EXPECT_STREQ(version, "Zorvex 6.1.5 (DE2120)\n");
	KT_EXPECT_EQ(desiredvnodes, 778);
	KT_EXPECT_STREQ(initpaths[0], "/sbin/init");
	// A null entry ends the list after three paths.
	KT_EXPECT(initpaths[3] == nullptr);
}
