// The VFP unit: each LWP has its own register context, loaded lazily.
// The unit stays disabled until an LWP executes a VFP instruction; the
// undefined-instruction trap then saves the previous owner's registers,
// loads the new owner's and enables the unit, and the instruction runs
// again. A context switch only disables the unit or enables it again for
// its owner. The kernel itself executes no VFP instruction: it reaches the
// registers through the machine's boundary.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/evcnt.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/proc.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/include/vfp.h"
#include "arch/arm/include/vfpreg.h"

struct evcnt vfpevent_use;
struct evcnt vfpevent_reuse;

enum : int { VFP_COPROC = 10, VFP_COPROC2 = 11 };

static uint32_t
vfp_read(uint32_t reg)
{
	uint32_t v = 0;
	if (hw_vfp_read(reg, &v) != 0)
		panic("vfp: register %u unreadable", reg);
	return v;
}

static void
vfp_write(uint32_t reg, uint32_t v)
{
	if (hw_vfp_write(reg, v) != 0)
		panic("vfp: register %u unwritable", reg);
}

static bool
vfp_recognised(uint32_t id)
{
	const uint32_t model = id & ~VFP_FPSID_REV_MASK;
	return model == FPU_VFP10_ARM10E || model == FPU_VFP11_ARM11;
}

// The cpu device's name: cpu and the CPU's number.
static const char *
vfp_xname(struct cpu_info *ci, char *buf, size_t len)
{
	snprintf(buf, len, "cpu%u", ci->ci_cpuid);
	return buf;
}

void
vfp_attach(void)
{
	struct cpu_info * const ci = curcpu();
	char namebuf[16];
	const char *const xname = vfp_xname(ci, namebuf, sizeof namebuf);

	// The identification read is the probe: without a unit it is an
	// undefined instruction, which the machine reports as a failed read.
	uint32_t fpsid;
	if (hw_vfp_read(HW_VFP_FPSID, &fpsid) != 0) {
		printf("%s: No VFP detected\n", xname);
		ci->ci_vfp.vfp_id = 0;
		return;
	}
	ci->ci_vfp.vfp_id = fpsid;
	const char *model;
	switch (fpsid & ~VFP_FPSID_REV_MASK) {
	case FPU_VFP10_ARM10E:
		model = "VFP10 R1";
		break;
	case FPU_VFP11_ARM11:
		model = "VFP11";
		break;
	default:
		printf("%s: unrecognized VFP version %x\n", xname, fpsid);
		return;
	}
	printf("vfp%u at %s: %s\n", ci->ci_cpuid, xname, model);
	evcnt_attach_dynamic(&vfpevent_use, EVCNT_TYPE_MISC, nullptr, "VFP", "proc use");
	evcnt_attach_dynamic(&vfpevent_reuse, EVCNT_TYPE_MISC, nullptr, "VFP", "proc re-use");
	install_coproc_handler(VFP_COPROC, vfp_handler);
	install_coproc_handler(VFP_COPROC2, vfp_handler);
}

static void
vfp_load_regs(struct cpu_info *ci, const struct vfpreg *fregs)
{
	const uint32_t fpexc = vfp_read(HW_VFP_FPEXC);
	KASSERT((fpexc & VFP_FPEXC_EX) == 0);
	vfp_write(HW_VFP_FPEXC, fpexc | VFP_FPEXC_EN);
	for (uint32_t i = 0; i < 16; i++)
		hw_vfp_write_d(i, fregs->vfp_regs[i]);
	vfp_write(HW_VFP_FPSCR, fregs->vfp_fpscr);
	if (fregs->vfp_fpexc & VFP_FPEXC_EX) {
		if (!vfp_recognised(ci->ci_vfp.vfp_id))
			panic("vfp_load_regs: Unsupported VFP");
		vfp_write(HW_VFP_FPINST2, fregs->vfp_fpinst2);
		vfp_write(HW_VFP_FPINST, fregs->vfp_fpinst);
	}
	vfp_write(HW_VFP_FPEXC, fregs->vfp_fpexc | VFP_FPEXC_EN);
}

int
vfp_handler(u_int addr, u_int insn, struct trapframe *tf, int code)
{
	struct cpu_info * const ci = curcpu();

	if (code != FAULT_USER)
		panic("VFP fault in non-user mode");
	if (ci->ci_vfp.vfp_id == 0)
		return 1;

	struct lwp * const l = curlwp;
	struct pcb * const pcb = lwp_getpcb(l);
	const bool used = (l->l_md.md_flags & MDLWP_VFPUSED) != 0;

	// The unit already holds this LWP's registers: a genuine exception of
	// the unit, which is not emulated.
	if (used && ci->ci_vfp.vfp_fpcurlwp == l) {
		printf("VFP bounce @%x (insn=%x) lwp=%p\n", addr, insn, l);
		if ((vfp_read(HW_VFP_FPEXC) & VFP_FPEXC_EN) == 0)
			printf("vfp not enabled\n");
		vfp_saveregs_lwp(l, 1);
		printf(" fpexc = 0x%08x  fpscr = 0x%08x\n", pcb->pcb_vfp.vfp_fpexc,
		    pcb->pcb_vfp.vfp_fpscr);
		printf(" fpinst = 0x%08x fpinst2 = 0x%08x\n", pcb->pcb_vfp.vfp_fpinst,
		    pcb->pcb_vfp.vfp_fpinst2);
		return 1;
	}

	if (ci->ci_vfp.vfp_fpcurlwp != nullptr)
		vfp_saveregs_cpu(ci, 1);
	KDASSERT(ci->ci_vfp.vfp_fpcurlwp == nullptr);
	KDASSERT(pcb->pcb_vfpcpu == nullptr);
	pcb->pcb_vfpcpu = ci;
	ci->ci_vfp.vfp_fpcurlwp = l;

	if (used) {
		vfpevent_reuse.ev_count++;
	} else {
		l->l_md.md_flags |= MDLWP_VFPUSED;
		vfpevent_use.ev_count++;
		pcb->pcb_vfp.vfp_fpscr = VFP_FPSCR_INIT;
	}
	vfp_load_regs(ci, &pcb->pcb_vfp);
	return 0;
}

void
vfp_saveregs_cpu(struct cpu_info *ci, int save)
{
	KDASSERT(ci == curcpu());
	struct lwp * const l = ci->ci_vfp.vfp_fpcurlwp;
	if (l == nullptr)
		return;
	struct pcb * const pcb = lwp_getpcb(l);
	struct vfpreg * const fregs = &pcb->pcb_vfp;

	const uint32_t fpexc = vfp_read(HW_VFP_FPEXC);
	if (save) {
		vfp_write(HW_VFP_FPEXC, (fpexc & ~(VFP_FPEXC_EX | VFP_FPEXC_EN)) | VFP_FPEXC_EN);
		fregs->vfp_fpexc = fpexc;
		if (fpexc & VFP_FPEXC_EX) {
			if (!vfp_recognised(ci->ci_vfp.vfp_id))
				panic("vfp_saveregs_cpu: Unsupported VFP");
			fregs->vfp_fpinst = vfp_read(HW_VFP_FPINST);
			fregs->vfp_fpinst2 = vfp_read(HW_VFP_FPINST2);
		}
		fregs->vfp_fpscr = vfp_read(HW_VFP_FPSCR);
		for (uint32_t i = 0; i < 16; i++)
			hw_vfp_read_d(i, &fregs->vfp_regs[i]);
	}
	vfp_write(HW_VFP_FPEXC, fpexc & ~VFP_FPEXC_EN);
	pcb->pcb_vfpcpu = nullptr;
	ci->ci_vfp.vfp_fpcurlwp = nullptr;
}

void
vfp_saveregs_lwp(struct lwp *l, int save)
{
	struct cpu_info * const ci = lwp_getpcb(l)->pcb_vfpcpu;
	if (ci == nullptr)
		return;
	KASSERT(ci->ci_vfp.vfp_fpcurlwp == l);
	vfp_saveregs_cpu(ci, save);
}

void
vfp_savecontext(void)
{
	struct cpu_info * const ci = curcpu();
	if (ci->ci_vfp.vfp_fpcurlwp == nullptr)
		return;
	vfp_write(HW_VFP_FPEXC, vfp_read(HW_VFP_FPEXC) & ~VFP_FPEXC_EN);
}

void
vfp_loadcontext(struct lwp *l)
{
	struct cpu_info * const ci = curcpu();
	if (ci->ci_vfp.vfp_fpcurlwp != l)
		return;
	vfp_write(HW_VFP_FPEXC, vfp_read(HW_VFP_FPEXC) | VFP_FPEXC_EN);
}
