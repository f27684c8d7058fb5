// The start-up spine calls its steps in their fixed order, and
// the message buffer outlives a warm reset.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/msgbuf.h"
#include "sys/hw.h"
#include "kern/init_main.h"
#include "tests/runner/ktest.h"
#include "tests/runner/kvm.h"

namespace {
const char *order[32];
int norder;
int cold_at_configure = -1, cold_at_scheduler = -1;
void *main_jb[5];

void
trace(const char *name)
{
	if (norder < 32)
		order[norder++] = name;
}
} // namespace

// A few subsystems of a larger image.
void consinit(void) {}
void uvm_init(void) {}
void cpu_startup(void) {}
void cpu_configure(void) { cold_at_configure = cold; }
void initclocks(void) {}
void vfsinit(void) {}
void uvm_scheduler(void)
{
	cold_at_scheduler = cold;
	__builtin_longjmp(main_jb, 1);
}

KTEST(prf_kernel_main, calls_present_routines_in_order)
{
	kernel_main_trace = trace;
	if (__builtin_setjmp(main_jb) == 0)
		kernel_main();
	// kernel_main's own steps run on the absent answers of the stub
	// library; of the registered ones, those this executable holds.
	static const char *const want[] = {
		"consinit", "uvm_init", "kprintf_init", "cpu_startup", "module_init_class",
		"kpreempt_disable", "chgproccnt", "sleeptab_init", "mi_cpu_attach", "loginit",
		"vfsinit", "cprng_strong_create", "device_register_post_config", "cpu_configure",
		"initclocks", "uvm_cpu_attach", "config_twiddle_fn", "yield", "kpreempt_enable",
		"domaininit", "machdep_init", "module_start_builtin", "inittodr", "uvm_scheduler",
	};
	KT_ASSERT_EQ(norder, (int)__arraycount(want));
	for (int i = 0; i < norder; i++)
		KT_EXPECT_STREQ(order[i], want[i]);
	KT_EXPECT_EQ(cold_at_configure, 1);
	KT_EXPECT_EQ(cold_at_scheduler, 0);
}

KTEST(prf_msgbuf, survives_warm_reset_in_physical_memory)
{
	constexpr size_t len = 32 * 1024;
	ktest_kvm_init();
	void *area = ktest_kvm_alloc(len);
	paddr_t pa = (vaddr_t)area - 0xC0000000UL;
	initmsgbuf(area, len);
	KT_EXPECT_EQ(msgbufp->msg_bufs, 32752);
	printf("boot 1: line %d\n", 1);
	printf("boot 1: line %d\n", 2);

	// What the next boot finds is in RAM, not in the kernel's variables.
	uint32_t hdr[4];
	hw_phys_read((uint32_t)pa, hdr, sizeof(hdr));
	KT_EXPECT_EQ(hdr[0], (uint32_t)MSG_MAGIC);
	KT_EXPECT_EQ(hdr[1], 30u);
	msgbufp = nullptr;
	msgbufenabled = msgbufmapped = 0;

	initmsgbuf(area, len);
	printf("boot 2\n");
	char text[64] = {};
	int n = msgbufp->msg_bufx - msgbufp->msg_bufr;
	KT_ASSERT_EQ(n, 37);
	memcpy(text, msgbufp->msg_bufc, (size_t)n);
	KT_EXPECT_STREQ(text, "boot 1: line 1\nboot 1: line 2\nboot 2\n");

	// An area of another length, or with wild indexes, starts afresh.
	initmsgbuf(area, len - 4096);
	KT_EXPECT_EQ(msgbufp->msg_bufx, 0);
	KT_EXPECT_EQ(msgbufp->msg_bufc[0], 0);
	msgbufp->msg_bufx = 1 << 20;
	initmsgbuf(area, len - 4096);
	KT_EXPECT_EQ(msgbufp->msg_bufx, 0);
	// Indexes run 0 to size - 1: a read index of size - 1 is kept, one
	// of exactly size is not.
	int size = msgbufp->msg_bufs;
	struct { int bufr; int kept; } rows[] = {{size - 1, size - 1}, {size, 0}};
	for (auto &r : rows) {
		msgbufp->msg_bufx = 5;
		msgbufp->msg_bufr = r.bufr;
		initmsgbuf(area, len - 4096);
		KT_EXPECT_EQ(msgbufp->msg_bufr, r.kept);
		KT_EXPECT_EQ(msgbufp->msg_bufx, r.kept != 0 ? 5 : 0);
	}
	// Too small for a record: ignored.
	msgbufp = nullptr;
	initmsgbuf(area, 19);
	KT_EXPECT(msgbufp == nullptr);
}
