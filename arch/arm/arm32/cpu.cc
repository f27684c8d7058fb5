// The cpu device: identification of the ARM core and its report at
// autoconfiguration.

#include "sys/types.h"
#include "sys/systm.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/arm32/cpu_identify.h"
#include "sys/sched.h"
#include "arch/arm/include/cpufunc_arm11.h"
#include "arch/arm/include/cpufunc_fa526.h"
#include "arch/arm/include/cpufunc_armv5.h"
#include "arch/arm/include/cpufunc_arm9.h"
#include "arch/arm/include/cpufunc_sa1.h"
#include "arch/arm/include/vfp.h"

// The ARMv6 and ARM10 CPU functions and the VFP unit's support, in
// kernels for those cores.
#pragma weak arm11_setup
#pragma weak arm10_cpufuncs
#pragma weak arm9_setup
#pragma weak vfp_attach
// The FA526's, in kernels for that ARMv4 core.
#pragma weak fa526_setup
// The StrongARMs', in kernels for those cores.
#pragma weak sa110_setup
#pragma weak ixp12x0_setup

char cpu_model[256];

// Identifies the running ARM core, prints its model, control settings and caches, and posts
// reschedule requests. cpu_identify stores the ID in the cpu_info and calls identify_arm_cpu,
// which looks it up in a table, builds cpu_model and uses the core class to decide what to print
// and whether to warn that the kernel lacks support. The class numbers are both indexes into
// cpu_classes and an ordering tested by range, so their values matter.
enum : int {
	CPU_CLASS_NONE = 0,
	CPU_CLASS_ARM2 = 1,
	CPU_CLASS_ARM2AS = 2,
	CPU_CLASS_ARM3 = 3,
	CPU_CLASS_ARM6 = 4,
	CPU_CLASS_ARM7 = 5,
	CPU_CLASS_ARM7TDMI = 6,
	CPU_CLASS_ARM8 = 7,
	CPU_CLASS_ARM9TDMI = 8,
	CPU_CLASS_ARM9ES = 9,
	CPU_CLASS_ARM9EJS = 10,
	CPU_CLASS_ARM10E = 11,
	CPU_CLASS_ARM10EJ = 12,
	CPU_CLASS_SA1 = 13,
	CPU_CLASS_XSCALE = 14,
	CPU_CLASS_ARM11J = 15,
	CPU_CLASS_ARMV4 = 16,
	CPU_CLASS_CORTEX = 17,
};

// The option is the kernel configuration name suggested when support is absent; null means there
// is none to suggest.
struct cpu_classtab {
	const char	*class_name;
	const char	*class_option;
};

// Indexed by the CPU_CLASS_ values, so entries must stay in exactly that order: 13 must find
// "SA-1".
static constexpr struct cpu_classtab cpu_classes[] = {
	{"unknown", nullptr},
	{"ARM2", "CPU_ARM2"},
	{"ARM2as", "CPU_ARM250"},
	{"ARM3", "CPU_ARM3"},
	{"ARM6", "CPU_ARM6"},
	{"ARM7", "CPU_ARM7"},
	{"ARM7TDMI", "CPU_ARM7TDMI"},
	{"ARM8", "CPU_ARM8"},
	{"ARM9TDMI", nullptr},
	{"ARM9E-S", "CPU_ARM9E"},
	{"ARM9EJ-S", "CPU_ARM9E"},
	{"ARM10E", "CPU_ARM10"},
	{"ARM10EJ", "CPU_ARM10"},
	{"SA-1", "CPU_SA110"},
	{"XScale", "CPU_XSCALE_..."},
	{"ARM11J", "CPU_ARM11"},
	{"ARMv4", "CPU_ARMV4"},
	{"Cortex", "CPU_CORTEX"},
};

// Stepping names; null means "rev N".
typedef const char *const steppings_t[16];

// All sixteen entries are null, so every revision prints as "rev N".
static constexpr steppings_t generic_steppings = {};
static constexpr steppings_t sa110_steppings = {
	nullptr, nullptr, nullptr, nullptr, "step J", "step K", "step S", "step T",
};
// A leading star asks for the text to be joined to the name without a space; the star itself is
// not printed.
static constexpr steppings_t pN_steppings = {
	"*p0", "*p1", "*p2", "*p3", "*p4", "*p5", "*p6", "*p7",
	"*p8", "*p9", "*p10", "*p11", "*p12", "*p13", "*p14", "*p15",
};

// The ID is stored with its low four bits, the revision, as zero, since the lookup clears them
// before comparing.
struct cpuidtab {
	uint32_t	 cpuid;
	int		 cpu_class;
	const char	*cpu_name;
	const steppings_t *cpu_steppings;
};

// Searched from the top and the first match wins, so order matters among equal IDs. The last entry
// has null pointers and must not be matched.
static constexpr struct cpuidtab cpuids[] = {
	{0x41560200, CPU_CLASS_ARM2, "ARM2", &generic_steppings},
	{0x41560250, CPU_CLASS_ARM2AS, "ARM250", &generic_steppings},
	{0x41560300, CPU_CLASS_ARM3, "ARM3", &generic_steppings},
	{0x41560600, CPU_CLASS_ARM6, "ARM600", &generic_steppings},
	{0x41560610, CPU_CLASS_ARM6, "ARM610", &generic_steppings},
	{0x41056200, CPU_CLASS_ARM6, "ARM620", &generic_steppings},
	{0x41007000, CPU_CLASS_ARM7, "ARM700", &generic_steppings},
	{0x41007100, CPU_CLASS_ARM7, "ARM710", &generic_steppings},
	{0x41027100, CPU_CLASS_ARM7, "ARM7500", &generic_steppings},
	{0x41047100, CPU_CLASS_ARM7, "ARM710a", &generic_steppings},
	{0x41077100, CPU_CLASS_ARM7, "ARM7500FE", &generic_steppings},
	{0x41807100, CPU_CLASS_ARM7TDMI, "ARM710T", &generic_steppings},
	{0x41807200, CPU_CLASS_ARM7TDMI, "ARM720T", &generic_steppings},
	{0x41807400, CPU_CLASS_ARM7TDMI, "ARM740T (8 KB cache)", &generic_steppings},
	{0x41817400, CPU_CLASS_ARM7TDMI, "ARM740T (4 KB cache)", &generic_steppings},
	{0x41018100, CPU_CLASS_ARM8, "ARM810", &generic_steppings},
	{0x41129200, CPU_CLASS_ARM9TDMI, "ARM920T", &generic_steppings},
	{0x41029220, CPU_CLASS_ARM9TDMI, "ARM922T", &generic_steppings},
	{0x41069260, CPU_CLASS_ARM9EJS, "ARM926EJ-S", &generic_steppings},
	{0x41029400, CPU_CLASS_ARM9TDMI, "ARM940T", &generic_steppings},
	{0x41049460, CPU_CLASS_ARM9ES, "ARM946E-S", &generic_steppings},
	{0x41049660, CPU_CLASS_ARM9ES, "ARM966E-S", &generic_steppings},
	{0x41059660, CPU_CLASS_ARM9ES, "ARM966E-S", &generic_steppings},
	{0x54029250, CPU_CLASS_ARM9TDMI, "TI ARM925T", &generic_steppings},
	{0x56251310, CPU_CLASS_ARM9ES, "Sheeva 88SV131", &generic_steppings},
	{0x56155710, CPU_CLASS_ARM9ES, "Sheeva 88FR571-vd", &generic_steppings},
	{0x4115a200, CPU_CLASS_ARM10E, "ARM1020E", &generic_steppings},
	{0x4105a220, CPU_CLASS_ARM10E, "ARM1022E-S", &generic_steppings},
	{0x4106a260, CPU_CLASS_ARM10EJ, "ARM1026EJ-S", &generic_steppings},
	{0x4401a100, CPU_CLASS_SA1, "SA-110", &sa110_steppings},
	{0x4401a110, CPU_CLASS_SA1, "SA-1100", &generic_steppings},
	{0x6901b110, CPU_CLASS_SA1, "SA-1110", &generic_steppings},
	{0x6901c120, CPU_CLASS_SA1, "IXP1200", &generic_steppings},
	{0x69052000, CPU_CLASS_XSCALE, "i80200", &generic_steppings},
	{0x69052420, CPU_CLASS_XSCALE, "i80321 400MHz", &generic_steppings},
	{0x69052c20, CPU_CLASS_XSCALE, "i80321 400MHz", &generic_steppings},
	{0x69052430, CPU_CLASS_XSCALE, "i80321 600MHz", &generic_steppings},
	{0x69052c30, CPU_CLASS_XSCALE, "i80321 600MHz", &generic_steppings},
	{0x69052e20, CPU_CLASS_XSCALE, "i80219 400MHz", &generic_steppings},
	{0x69052e30, CPU_CLASS_XSCALE, "i80219 600MHz", &generic_steppings},
	{0x69054110, CPU_CLASS_XSCALE, "PXA27x", &generic_steppings},
	{0x69052100, CPU_CLASS_XSCALE, "PXA250", &generic_steppings},
	{0x69052900, CPU_CLASS_XSCALE, "PXA250", &generic_steppings},
	{0x69052120, CPU_CLASS_XSCALE, "PXA210", &generic_steppings},
	{0x69052920, CPU_CLASS_XSCALE, "PXA210", &generic_steppings},
	{0x69052d20, CPU_CLASS_XSCALE, "PXA210", &generic_steppings},
	{0x69052d00, CPU_CLASS_XSCALE, "PXA255/26x", &generic_steppings},
	{0x690541c0, CPU_CLASS_XSCALE, "IXP425 533MHz", &generic_steppings},
	{0x690541d0, CPU_CLASS_XSCALE, "IXP425 400MHz", &generic_steppings},
	{0x690541f0, CPU_CLASS_XSCALE, "IXP425 266MHz", &generic_steppings},
	{0x4107b360, CPU_CLASS_ARM11J, "ARM1136J-S r0", &pN_steppings},
	{0x4117b360, CPU_CLASS_ARM11J, "ARM1136J-S r1", &pN_steppings},
	{0x410fb760, CPU_CLASS_ARM11J, "ARM1176JZ-S r0", &pN_steppings},
	{0x410fb020, CPU_CLASS_ARM11J, "ARM11 MPCore", &pN_steppings},
	{0x411fc080, CPU_CLASS_CORTEX, "Cortex-A8 r1", &pN_steppings},
	{0x412fc080, CPU_CLASS_CORTEX, "Cortex-A8 r2", &pN_steppings},
	{0x413fc080, CPU_CLASS_CORTEX, "Cortex-A8 r3", &pN_steppings},
	{0x413fc080, CPU_CLASS_ARM11J, "Cortex-A8 r3", &pN_steppings},
	{0x411fc090, CPU_CLASS_CORTEX, "Cortex-A9 r1", &pN_steppings},
	{0x66015260, CPU_CLASS_ARMV4, "FA526", &generic_steppings},
	{0, CPU_CLASS_NONE, nullptr, nullptr},
};
static_assert(__arraycount(cpuids) == 61);

// Unlisted types are formatted into a static buffer that the next unlisted type overwrites, so use
// the result before calling again. The buffer just fits the longest int: 10 characters before, 11
// for the number, 2 after and the terminator make 24.
static const char *
wtnames(int type)
{
	static char unknown[24];
	switch (type) {
	case 0:
		return "write-through";
	case 1:
	case 2:
		return "write-back";
	case 5:
		return "write-back-locking";
	case 6:
		return "write-back-locking-A";
	case 7:
		return "write-back-locking-B";
	case 14:
		return "write-back-locking-C";
	}
	snprintf(unknown, sizeof(unknown), "**unknown %d**", type);
	return unknown;
}

static const char *
enabled(bool on)
{
	return on ? "enabled" : "disabled";
}

void
identify_arm_cpu(const char *xname, struct cpu_info *ci)
{
	const uint32_t cpuid = ci->ci_arm_cpuid;
	int cpu_class = CPU_CLASS_NONE;

	// Returns before cpu_model is written, leaving its previous contents.
	if (cpuid == 0) {
		aprint_error("Processor failed probe - no CPU ID\n");
		return;
	}

	const struct cpuidtab *id = nullptr;
	for (const struct cpuidtab &t : cpuids) {
		// The zero test keeps the terminator out: an ID such as 0x5 masks to 0 and would otherwise
		// select its null stepping table.
		if (t.cpuid != 0 && t.cpuid == (cpuid & ~0xfu)) {
			id = &t;
			break;
		}
	}
	if (id == nullptr) {
		// cpu_class stays CPU_CLASS_NONE here, so the class-specific cache lines are skipped and
		// the support warning at the end is reached.
		snprintf(cpu_model, sizeof(cpu_model), "unknown CPU (ID = 0x%x)", cpuid);
	} else {
		char rev[16];
		// The low four bits index the sixteen steppings. Tables list fewer names where they can,
		// the remaining entries being null.
		const char *step = (*id->cpu_steppings)[cpuid & 0xf];
		if (step == nullptr) {
			snprintf(rev, sizeof(rev), "rev %u", cpuid & 0xf);
			step = rev;
		}
		// ID 0x4117b362 finds "*p2" and gives "ARM1136J-S r1p2 (ARM11J core)"; 0x4401a104 finds
		// "step J" and gives "SA-110 step J (SA-1 core)".
		const bool glued = step[0] == '*';
		cpu_class = id->cpu_class;
		snprintf(cpu_model, sizeof(cpu_model), "%s%s%s (%s core)", id->cpu_name,
		    glued ? "" : " ", glued ? step + 1 : step,
		    cpu_classes[cpu_class].class_name);
	}

	aprint_naive(": %s\n", cpu_model);
	aprint_normal(": %s\n", cpu_model);
	aprint_normal("%s:", xname);

	// The control value comes from the cpu_info and is not read from the hardware here, so it must
	// be filled in before this call.
	const uint32_t ctrl = ci->ci_ctrl;
	// Classes 4 to 7 report a single combined cache bit, classes from 8 up report data and
	// instruction caches separately, and unknown or earlier classes report neither.
	if (cpu_class >= CPU_CLASS_ARM6 && cpu_class <= CPU_CLASS_ARM8)
		aprint_normal(" IDC %s", enabled(ctrl & CPU_CONTROL_DC_ENABLE));
	else if (cpu_class >= CPU_CLASS_ARM9TDMI) {
		aprint_normal(" DC %s", enabled(ctrl & CPU_CONTROL_DC_ENABLE));
		aprint_normal(" IC %s", enabled(ctrl & CPU_CONTROL_IC_ENABLE));
	}
	aprint_normal(" WB %s", enabled(ctrl & CPU_CONTROL_WBUF_ENABLE));
	aprint_normal(ctrl & CPU_CONTROL_LABT_ENABLE ? " LABT" : " EABT");
	if (ctrl & CPU_CONTROL_BPRD_ENABLE)
		aprint_normal(" branch prediction enabled");
	aprint_normal("\n");

	// With both line sizes zero there is no cache geometry to report.
	if (arm_picache_line_size != 0 || arm_pdcache_line_size != 0) {
		// A unified cache is described by the data-side variables alone.
		if (arm_pcache_unified) {
			aprint_normal("%s: %dKB/%dB %d-way %s unified cache\n", xname,
			    arm_pdcache_size / 1024, arm_pdcache_line_size,
			    arm_pdcache_ways, wtnames(arm_pcache_type));
		} else {
			aprint_normal("%s: %dKB/%dB %d-way Instruction cache\n", xname,
			    arm_picache_size / 1024, arm_picache_line_size,
			    arm_picache_ways);
			aprint_normal("%s: %dKB/%dB %d-way %s Data cache\n", xname,
			    arm_pdcache_size / 1024, arm_pdcache_line_size,
			    arm_pdcache_ways, wtnames(arm_pcache_type));
		}
	}

	// From here on, each return means the kernel has the functions for this class; falling through
	// prints the warning. These two classes need no test.
	if (cpu_class == CPU_CLASS_ARM9ES || cpu_class == CPU_CLASS_ARM9EJS)
		return;
	// The setup symbols are weak, so in a kernel linked without that support their address is
	// null.
	if (cpu_class == CPU_CLASS_ARM11J && arm11_setup != nullptr)
		return;
	// Being linked in is not enough for this class: the FA526 setup must also be the one selected
	// in cpufuncs.
	if (cpu_class == CPU_CLASS_ARMV4 && fa526_setup != nullptr &&
	    cpufuncs.cf_setup == fa526_setup)
		return;
	// arm10_cpufuncs is an object, not a function, so its address is taken explicitly. The ARM10EJ
	// class is not covered by this test.
	if (cpu_class == CPU_CLASS_ARM10E && &arm10_cpufuncs != nullptr)
		return;
	if (cpu_class == CPU_CLASS_ARM9TDMI && arm9_setup != nullptr)
		return;
	// Either StrongARM setup suffices for the whole class.
	if (cpu_class == CPU_CLASS_SA1 && (sa110_setup != nullptr || ixp12x0_setup != nullptr))
		return;
	// Every kernel carries the XScale CPU functions.
	if (cpu_class == CPU_CLASS_XSCALE)
		return;
	const struct cpu_classtab &c = cpu_classes[cpu_class];
	// Null for the unknown and ARM9TDMI classes, which get the message without a configuration
	// hint.
	if (c.class_option != nullptr) {
		aprint_error("%s: This kernel does not fully support this CPU.\n", xname);
		aprint_normal("%s: Recompile with \"options %s\" to correct this.\n", xname,
		    c.class_option);
	} else {
		aprint_error("%s: %s does not fully support this CPU.\n", xname, "Zorvex");
	}
}

void
cpu_identify(const char *xname, struct cpu_info *ci)
{
	// The ID fields are filled first because identify_arm_cpu reads the ID from ci. For 0x4401a102
	// the revision is 2 and the type 0x4401a100.
	ci->ci_arm_cpuid = cpu_id();
	ci->ci_arm_cpurev = ci->ci_arm_cpuid & 0xf;
	ci->ci_arm_cputype = ci->ci_arm_cpuid & ~0xfu;
	identify_arm_cpu(xname, ci);
	// Weak as well: null in a kernel without VFP support, where the call must be skipped.
	if (vfp_attach != nullptr)
		vfp_attach();
	// Matches SA-110 revisions 0 to 2 only; it prints a notice and changes nothing else.
	if (ci->ci_arm_cputype == 0x4401a100 && ci->ci_arm_cpurev <= 2)
		aprint_normal("%s: SA-110 with bugged STM^ instruction\n", xname);
}

// A reschedule request only posts an AST: the kernel is never preempted, so
// the current LWP gives way on its next return to user mode. Bit 0x4 (kernel
// preemption) needs nothing more for that reason.
void
cpu_need_resched(struct cpu_info *ci, int flags)
{
	// A request already pending is not posted twice, but RESCHED_USER goes on regardless, so the
	// AST is posted again.
	if (ci->ci_want_resched != 0 && (flags & RESCHED_USER) == 0)
		return;
	ci->ci_want_resched = 1;
	// The idle LWP does not return to user mode, where an AST is taken, so for it only
	// ci_want_resched is set.
	if (ci->ci_curlwp != ci->ci_data.cpu_idlelwp)
		ci->ci_astpending = 1;
}
