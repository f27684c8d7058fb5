/*
 * Maps the CRn, CRm and opcode 2 of a coprocessor 15 access to one operation, keeping no state; a
 * CRn without a case gives None.
 */
#include "sim/arm/cp15.h"

namespace sim::arm {

Cp15
cp15_decode(uint32_t crn, uint32_t op1, uint32_t crm, uint32_t op2)
{
	(void)op1;
	switch (crn) {
	case 0:
		// Opcode 2 values other than 1 and 2 fall back to the main ID, so 0 and 5 both give
		// MainId.
		return op2 == 1 ? Cp15::CacheType : op2 == 2 ? Cp15::TcmStatus : Cp15::MainId;
	case 1:
		return Cp15::Control;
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
		case 5:
			return op2 == 1 ? Cp15::IcInvLine
			    : op2 == 0 || op2 == 2 ? Cp15::IcInvAll : Cp15::IcOther;
		case 6:
			return op2 == 1 ? Cp15::DcInvLine : Cp15::DcInvAll;
		case 7:
			return op2 == 0 ? Cp15::IdcInvAll : Cp15::None;
		case 10:
			return op2 == 1 ? Cp15::DcWbLine : op2 == 3 ? Cp15::DcTestClean
			    : op2 == 4 ? Cp15::DrainWb : Cp15::DcWbOther;
		case 14:
			return op2 == 1 ? Cp15::DcWbInvLine : op2 == 3 ? Cp15::DcTestCleanInv
			    : Cp15::DcWbInvOther;
		default:
			return Cp15::None;
		}
	case 8:
		// CRm is ignored here: c5, c6 and c7 with opcode 2 of 1 all give TlbInvVa.
		return op2 == 1 ? Cp15::TlbInvVa : Cp15::TlbInvAll;
	case 13:
		return op2 == 1 ? Cp15::ContextId : Cp15::FcsePid;
	default:
		return Cp15::None;
	}
}

} // namespace sim::arm
