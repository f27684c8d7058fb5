// The Linux system-call entry on ARM: the call number comes from the
// software-interrupt immediate, the arguments are the saved registers in
// place, and a failed call answers the negated Linux error number in r0
// with no condition flag.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/syscallvar.h"
#include "machine/cpu.h"
#include "machine/trap.h"
#include "compat/linux/common/linux_emul.h"
#include "kern/kern_subr.h"

namespace {

// Translates one native error number to the positive Linux one. The two systems agree up to 34
// except for 11, which trades places with 35. The range 38 to 61 is shifted by 50, so 61 becomes
// 111.
constexpr int
map_range(int native)
{
	if (native <= 10 || (native >= 12 && native <= 34))
		return native;
	if (native == 11)
		return 35;
	if (native == 35)
		return 11;
	if (native == 36)
		return 115;
	if (native == 37)
		return 114;
	if (native >= 38 && native <= 61)
		return native + 50;
	switch (native) {
	case 62: return 40;
	case 63: return 36;
	case 64: return 112;
	case 65: return 113;
	case 66: return 39;
	case 67: return 38;
	case 68: return 87;
	case 69: return 122;
	case 70: return 116;
	case 71: return 66;
	case 77: return 37;
	case 82: return 43;
	case 83: return 42;
	default: break;
	}
	if ((native >= 72 && native <= 76) || (native >= 78 && native <= 81))
		return 38;
	if (native >= 84 && native <= 105)
		return native - 40;
	if (native >= 106 && native <= 125)
		return native - 39;
	return native - 9; // 126-130
}

// Built at compile time with the sign already reversed, so a lookup yields the value that goes
// into r0.
struct errno_table {
	int v[LINUX_NERRNO];
	constexpr errno_table() : v()
	{
		for (int i = 0; i < LINUX_NERRNO; i++)
			v[i] = -map_range(i);
	}
};

constexpr errno_table errnos;

static_assert(errnos.v[35] == -11 && errnos.v[62] == -40 && errnos.v[78] == -38);
static_assert(errnos.v[61] == -111 && errnos.v[105] == -65 && errnos.v[130] == -121);

int
linux_errno(int error)
{
	// A number outside the table, negative ones included, is answered as -38, the Linux "function
	// not implemented".
	return error >= 0 && error < LINUX_NERRNO ? native_to_linux_errno[error] : -38;
}

// Runs one call from table lookup to return. The handler reads its arguments directly from the
// trap frame, so r0 must not be overwritten until the handler has returned.
void
linux_syscall(struct trapframe *tf, struct lwp *l, uint32_t insn, bool traced)
{
	struct proc *const p = l->l_proc;
	const u_int code = linux_syscall_index(insn);
	const struct sysent *const callp = &p->p_emul->e_sysent[code];
	// r0-r5 lie one after the other in the frame.
	uint32_t *const args = &tf->tf_r0;
	register_t rval[2] = {0, 0};
	int error = 0;

	if (traced) {
		register_t targs[SYSCALL_MAXARGS];
		for (int i = 0; i < callp->sy_narg && i < SYSCALL_MAXARGS; i++)
			targs[i] = args[i];
		// An error from the tracer skips the call and is answered like a failure of the call
		// itself.
		error = trace_enter(code, targs, callp->sy_narg);
	}
	if (error == 0) {
		l->l_sysent = callp;
		error = (*callp->sy_call)(l, args, rval);
		l->l_sysent = nullptr;
	}
	switch (error) {
	case 0:
		tf->tf_r0 = (uint32_t)rval[0];
		break;
	case EJUSTRETURN:
		// The handler has already set up the frame, so r0 must stay as it is.
		break;
	case ERESTART:
		// Steps back over the 4-byte instruction so that the call is issued again; r0 still holds
		// the first argument.
		tf->tf_pc -= 4;
		break;
	default:
		error = linux_errno(error);
		tf->tf_r0 = (uint32_t)error;
		break;
	}
	if (traced)
		trace_exit(code, rval, error);
	// Comes last, when the result and program counter in the frame are final.
	userret(l);
}

} // namespace

// The table seen by other code, copied entry by entry from errnos.
const int native_to_linux_errno[LINUX_NERRNO] = {
#define E(n) errnos.v[n]
	E(0), E(1), E(2), E(3), E(4), E(5), E(6), E(7), E(8), E(9), E(10), E(11), E(12), E(13),
	E(14), E(15), E(16), E(17), E(18), E(19), E(20), E(21), E(22), E(23), E(24), E(25), E(26),
	E(27), E(28), E(29), E(30), E(31), E(32), E(33), E(34), E(35), E(36), E(37), E(38), E(39),
	E(40), E(41), E(42), E(43), E(44), E(45), E(46), E(47), E(48), E(49), E(50), E(51), E(52),
	E(53), E(54), E(55), E(56), E(57), E(58), E(59), E(60), E(61), E(62), E(63), E(64), E(65),
	E(66), E(67), E(68), E(69), E(70), E(71), E(72), E(73), E(74), E(75), E(76), E(77), E(78),
	E(79), E(80), E(81), E(82), E(83), E(84), E(85), E(86), E(87), E(88), E(89), E(90), E(91),
	E(92), E(93), E(94), E(95), E(96), E(97), E(98), E(99), E(100), E(101), E(102), E(103),
	E(104), E(105), E(106), E(107), E(108), E(109), E(110), E(111), E(112), E(113), E(114),
	E(115), E(116), E(117), E(118), E(119), E(120), E(121), E(122), E(123), E(124), E(125),
	E(126), E(127), E(128), E(129), E(130),
#undef E
};

// The result lies between 0 and 511, and linux_syscall uses it without a further check, so the
// call table needs 512 rows. Immediate 0x900004 gives row 4, and 0x9F0002 gives 2 + 384 = 386.
u_int
linux_syscall_index(uint32_t insn)
{
	uint32_t code = insn & 0x00FFFFFF;
	// The ARM-private calls 0x9F0001 and up follow row 384.
	if (code > 0x9F0000)
		code = code - 0x9F0000 + 384;
	return code & 0x1FF;
}

void
linux_syscall_plain(struct trapframe *tf, struct lwp *l, uint32_t insn)
{
	linux_syscall(tf, l, insn, false);
}

void
linux_syscall_fancy(struct trapframe *tf, struct lwp *l, uint32_t insn)
{
	linux_syscall(tf, l, insn, true);
}

// The choice is stored in the process, so a change in tracing takes effect only when this runs
// again.
void
linux_syscall_intern(struct proc *p)
{
	const bool traced = trace_is_enabled(p);
	p->p_md.md_syscall = traced ? linux_syscall_fancy : linux_syscall_plain;
}
