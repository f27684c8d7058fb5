// The ARM926's coprocessor 15, decoded once: what an MRC or MCR with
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
	AuxControl,	// c1 c0 1
	CpAccess,	// c1 c0 2, coprocessor access control
	WaitForInt,	// c7 c0 4: the machine's idle point
	PrefetchFlush,	// c7 c5 4
	DcWbAll,	// c10 0, clean the whole data cache
	DcWbInvAll,	// c14 0, clean and invalidate the whole data cache
};

// One access: what it names, and the fields it was encoded with.
struct Cp15Access {
	Cp15 op;
	uint8_t crn, op1, crm, op2;
};

inline Cp15
cp15_decode(uint32_t crn, uint32_t op1, uint32_t crm, uint32_t op2)
{
	(void)op1;
	switch (crn) {
	case 0:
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
cp15_access(uint32_t crn, uint32_t op1, uint32_t crm, uint32_t op2)
{
	return Cp15Access{cp15_decode(crn, op1, crm, op2), (uint8_t)crn, (uint8_t)op1,
	    (uint8_t)crm, (uint8_t)op2};
}

// Bits of the control register that read as one whatever is written.
constexpr uint32_t CTRL_SBO = 0x00000070u;

} // namespace sim::arm
