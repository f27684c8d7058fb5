// Coprocessor 15, decoded once (the ARM926's, and the XScale's additions): what an MRC or MCR with
// given CRn, opcode 1, CRm and opcode 2 names. The machine keeps the
// registers and the kernel-range mirror; the core model its TLB and
// decoded-instruction cache; both act on the same decoded operation.
#pragma once

#include <cstdint>

namespace sim::arm {

enum class Cp15 : uint8_t {
	None,		// nothing: reads as zero, writes do nothing
	MainId,
	CacheType,
	TcmStatus,
	Control,
	Ttb,
	Dacr,
	Fsr,
	Ifsr,
	Far,
	// Cache maintenance (c7). Without a cache model only the instruction
	// side has an effect (on decoded instructions); the rest is counted.
	IcInvAll,	// c5 0, and c5 2 (by set and way) taken as all
	IcInvLine,	// c5 1
	IcOther,	// other c5 (prefetch buffer, branch targets)
	DcInvAll,	// c6 0
	DcInvLine,	// c6 1
	IdcInvAll,	// c7 0
	DcWbLine,	// c10 1
	DcTestClean,	// c10 3, read: the test-and-clean loop
	DrainWb,	// c10 4
	DcWbOther,	// other c10
	DcWbInvLine,	// c14 1
	DcTestCleanInv,	// c14 3, read
	DcWbInvOther,	// other c14
	// TLB maintenance (c8): the ARM926's TLB is unified, so the I, D and
	// unified forms reach the same entries.
	TlbInvAll,
	TlbInvVa,
	FcsePid,
	ContextId,
	// ARMv6 (ARM1176) additions.
	CpAccess,	// c1 c0 2, coprocessor access control
	WaitForInt,	// c7 c0 4: the machine's idle point
	PrefetchFlush,	// c7 c5 4
	DcWbAll,	// c10 0, clean the whole data cache
	DcWbInvAll,	// c14 0, clean and invalidate the whole data cache
	// The XScale's own (decoded with CP15_EXT_XSCALE).
	AuxControl,	// c1 op2 1
	DcAllocLine,	// c7 c2 5: a line allocated without reading memory
	BtbInv,		// c7 c5 6: the branch target buffer
	// Other cores' own (decoded with their CP15_EXT_ flag).
	ExtControl,	// FA526 c1 c1 0, Sheeva's extra features (op1 1, c15 c1 0)
	RangeStart,	// Sheeva op1 5, c15 cN 0: a data-cache range's first address
	RangeEnd,	// Sheeva op1 5, c15 cN 1: its last; N 13 clean, 14 inv, 15 both
	PmControl,	// ARM1136 c15 c12 0: performance-monitor control
	CycleCount,	// ARM1136 c15 c12 1: the cycle counter
	CacheSizeId,	// op1 1, c0 c0 0: the selected cache's geometry
	CacheSizeSel,	// op1 2, c0 c0 0: which cache the geometry is of
};

// Decoder extensions by core (CpuState::cp15_ext).
enum : uint32_t {
	// The XScale's registers and operations; its TLB is split, so c8's CRm
	// (5 instruction, 6 data, 7 both) tells the side.
	CP15_EXT_XSCALE = 1u << 0,
	// The FA526's extension control register, its wait for interrupt at
	// c7 c5 5 and its branch target buffer flush at c7 c5 6.
	CP15_EXT_FA526 = 1u << 1,
	// The Sheeva's extra-features register and its range operations.
	CP15_EXT_SHEEVA = 1u << 2,
	// The ARM1136's performance monitor in c15.
	CP15_EXT_ARM1136 = 1u << 3,
};

// One access: what it names, and the fields it was encoded with.
struct Cp15Access {
	Cp15 op;
	uint8_t crn, op1, crm, op2;
};

inline Cp15
cp15_decode(uint32_t crn, uint32_t op1, uint32_t crm, uint32_t op2, uint32_t ext = 0)
{
	if (ext & CP15_EXT_FA526) {
		if (crn == 1 && crm == 1 && op2 == 0)
			return Cp15::ExtControl;
		if (crn == 7 && crm == 5 && op2 == 5)
			return Cp15::WaitForInt;
		if (crn == 7 && crm == 5 && op2 == 6)
			return Cp15::BtbInv;
	}
	if ((ext & CP15_EXT_SHEEVA) && crn == 15) {
		if (op1 == 1 && crm == 1 && op2 == 0)
			return Cp15::ExtControl;
		if (op1 == 5 && crm >= 13 && op2 <= 1)
			return op2 == 0 ? Cp15::RangeStart : Cp15::RangeEnd;
	}
	if ((ext & CP15_EXT_ARM1136) && crn == 15 && op1 == 0 && crm == 12 && op2 <= 1)
		return op2 == 0 ? Cp15::PmControl : Cp15::CycleCount;
	if (ext & CP15_EXT_XSCALE) {
		if (crn == 1 && op2 == 1)
			return Cp15::AuxControl;
		if (crn == 7 && crm == 2 && op2 == 5)
			return Cp15::DcAllocLine;
		if (crn == 7 && crm == 5 && op2 == 6)
			return Cp15::BtbInv;
	}
	switch (crn) {
	case 0:
		if (op1 == 1 && crm == 0 && op2 == 0)
			return Cp15::CacheSizeId;
		if (op1 == 2 && crm == 0 && op2 == 0)
			return Cp15::CacheSizeSel;
		return op2 == 1 ? Cp15::CacheType : op2 == 2 ? Cp15::TcmStatus : Cp15::MainId;
	case 1:
		return op2 == 1 ? Cp15::AuxControl : op2 == 2 ? Cp15::CpAccess : Cp15::Control;
	case 2:
		return Cp15::Ttb;
	case 3:
		return Cp15::Dacr;
	case 5:
		return op2 == 1 ? Cp15::Ifsr : Cp15::Fsr;
	case 6:
		return Cp15::Far;
	case 7:
		switch (crm) {
		case 0:
			return op2 == 4 ? Cp15::WaitForInt : Cp15::None;
		case 5:
			if (op2 == 4)
				return Cp15::PrefetchFlush;
			return op2 == 1 ? Cp15::IcInvLine
			    : op2 == 0 || op2 == 2 ? Cp15::IcInvAll : Cp15::IcOther;
		case 6:
			return op2 == 1 ? Cp15::DcInvLine : Cp15::DcInvAll;
		case 7:
			return op2 == 0 ? Cp15::IdcInvAll : Cp15::None;
		case 10:
			if (op2 == 0)
				return Cp15::DcWbAll;
			return op2 == 1 ? Cp15::DcWbLine : op2 == 3 ? Cp15::DcTestClean
			    : op2 == 4 ? Cp15::DrainWb : Cp15::DcWbOther;
		case 14:
			if (op2 == 0)
				return Cp15::DcWbInvAll;
			return op2 == 1 ? Cp15::DcWbInvLine : op2 == 3 ? Cp15::DcTestCleanInv
			    : Cp15::DcWbInvOther;
		default:
			return Cp15::None;
		}
	case 8:
		return op2 == 1 ? Cp15::TlbInvVa : Cp15::TlbInvAll;
	case 13:
		return op2 == 1 ? Cp15::ContextId : Cp15::FcsePid;
	default:
		return Cp15::None;
	}
}


inline Cp15Access
cp15_access(uint32_t crn, uint32_t op1, uint32_t crm, uint32_t op2, uint32_t ext = 0)
{
	return Cp15Access{cp15_decode(crn, op1, crm, op2, ext), (uint8_t)crn, (uint8_t)op1,
	    (uint8_t)crm, (uint8_t)op2};
}

// An access to another coprocessor: its number and fields. What answers
// it is the core's or the board's handler for that number
// (Machine::coproc); the decoders of each such coprocessor sit below.
struct CpAccess {
	uint8_t cp, crn, op1, crm, op2;
};

inline CpAccess
cp_access(uint32_t cp, uint32_t crn, uint32_t op1, uint32_t crm, uint32_t op2)
{
	return CpAccess{(uint8_t)cp, (uint8_t)crn, (uint8_t)op1, (uint8_t)crm, (uint8_t)op2};
}

// The XScale's coprocessor 14: performance monitor, clock and power.
enum class Cp14 : uint8_t {
	None,
	Pmnc,		// c0: performance-monitor control
	Ccnt,		// c1: clock counter
	Pmn0,		// c2, c3: event counters
	Pmn1,
	Cclkcfg,	// c6: core clock configuration
	Pwrmode,	// c7: power mode (1 idle)
};

inline Cp14
cp14_decode(const CpAccess &a)
{
	if (a.op1 != 0 || a.crm != 0 || a.op2 != 0)
		return Cp14::None;
	switch (a.crn) {
	case 0:
		return Cp14::Pmnc;
	case 1:
		return Cp14::Ccnt;
	case 2:
		return Cp14::Pmn0;
	case 3:
		return Cp14::Pmn1;
	case 6:
		return Cp14::Cclkcfg;
	case 7:
		return Cp14::Pwrmode;
	default:
		return Cp14::None;
	}
}

// The i80200's coprocessor 13: the interrupt control unit.
enum class Cp13 : uint8_t {
	None,
	Intctl,		// c0: enables (0x2 external IRQ, 0x4 performance monitor)
	Intsrc,		// c4: the active sources, read only
	Intstr,		// c8: steering (a set bit sends the source to FIQ)
};

inline Cp13
cp13_decode(const CpAccess &a)
{
	if (a.op1 != 0 || a.crm != 0 || a.op2 != 0)
		return Cp13::None;
	switch (a.crn) {
	case 0:
		return Cp13::Intctl;
	case 4:
		return Cp13::Intsrc;
	case 8:
		return Cp13::Intstr;
	default:
		return Cp13::None;
	}
}

enum : uint32_t {
	ICU_EXTIRQ = 0x2,	// INTCTL and INTSTR: the external IRQ
	ICU_PMU = 0x4,		// ... the performance monitor
	ICU_MASK = 0xf,
	INTSRC_PMU = 0x10000000u,
	INTSRC_EXTIRQ = 0x40000000u,
};

// Performance-monitor control bits.
enum : uint32_t {
	PMNC_E = 1u << 0,	// counters enabled
	PMNC_P = 1u << 1,	// reset the event counters (reads 0)
	PMNC_C = 1u << 2,	// reset the clock counter (reads 0)
	PMNC_D = 1u << 3,	// the clock counter counts every 64th cycle
	PMNC_FLAGS = 0x700u,	// overflow flags; a one written clears
	PMNC_CCNT_OVERFLOW = 1u << 10,
};

// Bits of the control register that read as one whatever is written.
constexpr uint32_t CTRL_SBO = 0x00000070u;

} // namespace sim::arm
