// The VFP unit's support on the model's ARM1176: the probe, and the lazy
// load and save of LWPs' registers as their first VFP instructions trap,
// through the machine's VFP registers.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/signalvar.h"
#include "kern/subr_prf.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/proc.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/include/vfp.h"
#include "tests/arch/arm/panic_catch.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"

void	cpu_lwp_fork(struct lwp *, struct lwp *, void *, size_t, void (*)(void *), void *);

// No signal is delivered here: the trap code only needs the names.
void
sendsig_reset(struct lwp *, int)
{
	KT_EXPECT(false);
}

void
sigexit(struct lwp *, int)
{
	panic("sigexit");
}

void
sigdelivery_get(struct lwp *, int, struct sigdelivery *)
{
	KT_EXPECT(false);
}

namespace {

char console[256];
size_t console_len;

void
capture(int c)
{
	if (console_len < sizeof console - 1)
		console[console_len++] = (char)c;
	console[console_len] = '\0';
}

alignas(16) uint8_t uareas[3][USPACE];
struct lwp lwps[3];

struct lwp *
lwp_n(int i)
{
	struct lwp *l = &lwps[i];
	memset(uareas[i], 0, USPACE);
	memset(l, 0, sizeof *l);
	l->l_addr = (struct pcb *)uareas[i];
	return l;
}

uint32_t
fpexc(void)
{
	uint32_t v = 0;
	KT_EXPECT_EQ(hw_vfp_read(HW_VFP_FPEXC, &v), 0);
	return v;
}

uint32_t
fpscr(void)
{
	uint32_t v = 0;
	KT_EXPECT_EQ(hw_vfp_read(HW_VFP_FPSCR, &v), 0);
	return v;
}

uint64_t
d0(void)
{
	uint64_t v = 0;
	KT_EXPECT_EQ(hw_vfp_read_d(0, &v), 0);
	return v;
}

// The first VFP instruction of the current LWP traps.
int
trap_for(struct lwp *l)
{
	curcpu()->ci_curlwp = l;
	struct trapframe tf = {};
	return vfp_handler(0x8000, 0xee300b01, &tf, FAULT_USER);
}

void
switch_to(struct lwp *l)
{
	vfp_savecontext();
	vfp_loadcontext(l);
	curcpu()->ci_curlwp = l;
}

void
attach(void)
{
	mem_fixture_init();	// the handlers' records come from kernel memory
	console_len = 0;
	console[0] = '\0';
	void (*old)(int) = v_putc;
	v_putc = capture;
	vfp_attach();
	v_putc = old;
}

} // namespace

KTEST(arm_vfp, attach_names_the_unit)
{
	attach();
	KT_EXPECT_STREQ(console, "vfp0 at cpu0: VFP11\n");
	KT_EXPECT_EQ(curcpu()->ci_vfp.vfp_id, 0x410120B5u);
	KT_EXPECT_EQ(fpexc() & VFP_FPEXC_EN, 0u);
}

KTEST(arm_vfp, attach_without_a_unit)
{
	hw_test_hook("arm_core_arm926", 0);
	attach();
	KT_EXPECT_STREQ(console, "cpu0: No VFP detected\n");
	KT_EXPECT_EQ(curcpu()->ci_vfp.vfp_id, 0u);
	struct lwp *a = lwp_n(0);
	struct lwp *saved = curlwp;
	KT_EXPECT_EQ(trap_for(a), 1);	// not handled: an illegal instruction
	curcpu()->ci_curlwp = saved;
}

KTEST(arm_vfp, lwps_alternating_keep_their_registers)
{
	attach();
	struct cpu_info *ci = curcpu();
	struct lwp *saved = curlwp;
	struct lwp *a = lwp_n(0), *b = lwp_n(1);
	const uint64_t uses = vfpevent_use.ev_count, reuses = vfpevent_reuse.ev_count;

	// A's first use: the unit enabled, its status register initial.
	KT_EXPECT_EQ(trap_for(a), 0);
	KT_EXPECT_EQ(fpexc() & VFP_FPEXC_EN, VFP_FPEXC_EN);
	KT_EXPECT_EQ(fpscr(), 0x03000000u);
	KT_EXPECT((a->l_md.md_flags & MDLWP_VFPUSED) != 0);
	KT_EXPECT(ci->ci_vfp.vfp_fpcurlwp == a);
	KT_EXPECT(lwp_getpcb(a)->pcb_vfpcpu == ci);
	hw_vfp_write_d(0, 0x4000000000000000ull);	// A computes
	hw_vfp_write(HW_VFP_FPSCR, 0x00c00000);

	// Switched to B: disabled; B's first instruction saves A's registers.
	switch_to(b);
	KT_EXPECT_EQ(fpexc() & VFP_FPEXC_EN, 0u);
	KT_EXPECT_EQ(trap_for(b), 0);
	KT_EXPECT_EQ(lwp_getpcb(a)->pcb_vfp.vfp_regs[0], 0x4000000000000000ull);
	KT_EXPECT_EQ(lwp_getpcb(a)->pcb_vfp.vfp_fpscr, 0x00c00000u);
	KT_EXPECT(lwp_getpcb(a)->pcb_vfpcpu == nullptr);
	KT_EXPECT_EQ(fpscr(), 0x03000000u);
	KT_EXPECT_EQ(d0(), 0u);
	hw_vfp_write_d(0, 0x3ff0000000000000ull);	// B computes

	// Back to A: still disabled (the unit holds B); A's trap reloads it.
	switch_to(a);
	KT_EXPECT_EQ(fpexc() & VFP_FPEXC_EN, 0u);
	KT_EXPECT_EQ(trap_for(a), 0);
	KT_EXPECT_EQ(d0(), 0x4000000000000000ull);
	KT_EXPECT_EQ(fpscr(), 0x00c00000u);
	KT_EXPECT_EQ(lwp_getpcb(b)->pcb_vfp.vfp_regs[0], 0x3ff0000000000000ull);
	KT_EXPECT_EQ(vfpevent_use.ev_count - uses, 2u);
	KT_EXPECT_EQ(vfpevent_reuse.ev_count - reuses, 1u);

	// A switch away and back without B using the unit: enabled again
	// for its owner, with no trap.
	switch_to(b);
	KT_EXPECT_EQ(fpexc() & VFP_FPEXC_EN, 0u);
	switch_to(a);
	KT_EXPECT_EQ(fpexc() & VFP_FPEXC_EN, VFP_FPEXC_EN);

	// A trap while the unit holds A's registers is the unit's own
	// exception: saved, reported, not handled.
	console_len = 0;
	void (*old)(int) = v_putc;
	v_putc = capture;
	KT_EXPECT_EQ(trap_for(a), 1);
	v_putc = old;
	KT_EXPECT(strncmp(console, "VFP bounce @8000 (insn=ee300b01)", 32) == 0);
	KT_EXPECT(ci->ci_vfp.vfp_fpcurlwp == nullptr);
	KT_EXPECT_EQ(lwp_getpcb(a)->pcb_vfp.vfp_regs[0], 0x4000000000000000ull);

	// Discarded at exec: the next use is a first one again.
	KT_EXPECT_EQ(trap_for(a), 0);
	vfp_saveregs_lwp(a, 0);
	a->l_md.md_flags &= ~MDLWP_VFPUSED;
	KT_EXPECT(ci->ci_vfp.vfp_fpcurlwp == nullptr);
	KT_EXPECT_EQ(fpexc() & VFP_FPEXC_EN, 0u);
	hw_vfp_write(HW_VFP_FPSCR, 0);
	KT_EXPECT_EQ(trap_for(a), 0);
	KT_EXPECT_EQ(fpscr(), 0x03000000u);
	vfp_saveregs_lwp(a, 0);
	curcpu()->ci_curlwp = saved;
}

KTEST(arm_vfp, fork_copies_the_parents_registers)
{
	attach();
	struct lwp *saved = curlwp;
	struct lwp *p = lwp_n(0), *c = lwp_n(2);
	KT_EXPECT_EQ(trap_for(p), 0);
	hw_vfp_write_d(7, 0x400921fb54442d18ull);
	hw_vfp_write(HW_VFP_FPSCR, 0x00400000);
	cpu_lwp_fork(p, c, nullptr, 0, [](void *) {}, nullptr);
	struct pcb *cp = lwp_getpcb(c);
	KT_EXPECT_EQ(cp->pcb_vfp.vfp_regs[7], 0x400921fb54442d18ull);
	KT_EXPECT_EQ(cp->pcb_vfp.vfp_fpscr, 0x00400000u);
	KT_EXPECT(cp->pcb_vfpcpu == nullptr);
	KT_EXPECT((c->l_md.md_flags & MDLWP_VFPUSED) != 0);
	KT_EXPECT(curcpu()->ci_vfp.vfp_fpcurlwp == nullptr);
	// The child's first instruction loads the copy, not a fresh context.
	KT_EXPECT_EQ(trap_for(c), 0);
	KT_EXPECT_EQ(fpscr(), 0x00400000u);
	uint64_t v = 0;
	hw_vfp_read_d(7, &v);
	KT_EXPECT_EQ(v, 0x400921fb54442d18ull);
	vfp_saveregs_lwp(c, 0);
	curcpu()->ci_curlwp = saved;
}

KTEST(arm_vfp, a_trap_from_kernel_mode_panics)
{
	attach();
	const char *msg = panic_catch(
	    [](void *) {
		    struct trapframe tf = {};
		    vfp_handler(0xc0008000, 0xee300b01, &tf, 0);
	    },
	    nullptr);
	KT_ASSERT(msg != nullptr);
	KT_EXPECT_STREQ(msg, "VFP fault in non-user mode");
}
