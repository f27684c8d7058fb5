// The VFPv2 unit of cores that have one (coprocessors 10 and 11): user-mode
// data processing, transfers to and from the core's registers, loads and
// stores, on host floating point under the status register's rounding
// mode, flush-to-zero and default-NaN modes. With FPEXC.EN clear every
// instruction of the two coprocessors is undefined, which is what lets the
// kernel load an LWP's registers lazily. Short vectors (FPSCR LEN) are not
// modelled: every operation is scalar.

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>

#include "sim/arm/exec.h"
#include "sim/arm/exec_vfp.h"

namespace sim::arm {

namespace {

constexpr uint32_t FPEXC_EX = 1u << 31;
constexpr uint32_t FPEXC_EN = 1u << 30;
constexpr uint32_t FPSCR_IOC = 0x01;
constexpr uint32_t FPSCR_DZC = 0x02;
constexpr uint32_t FPSCR_OFC = 0x04;
constexpr uint32_t FPSCR_UFC = 0x08;
constexpr uint32_t FPSCR_IXC = 0x10;
constexpr uint32_t FPSCR_IDC = 0x80;
constexpr uint32_t FPSCR_FZ = 1u << 24;
constexpr uint32_t FPSCR_DN = 1u << 25;
constexpr uint32_t FPSCR_WRITABLE = 0xf3ff9f9fu;	// what FMXR can set
constexpr uint32_t F32_DEFAULT_NAN = 0x7fc00000u;
constexpr uint64_t F64_DEFAULT_NAN = 0x7ff8000000000000ull;

// Singles overlay the doubles two to a register, the even one in the low half: s5 is the upper 32
// bits of d2.
uint32_t
sreg(const Core &c, uint32_t n)
{
	return (uint32_t)(c.vfp.d[n >> 1] >> ((n & 1) * 32));
}

void
set_sreg(Core &c, uint32_t n, uint32_t v)
{
	uint64_t &d = c.vfp.d[n >> 1];
	const uint32_t sh = (n & 1) * 32;
	d = (d & ~(0xffffffffull << sh)) | ((uint64_t)v << sh);
}

// One format's bits and host type.
struct F32 {
	using T = float;
	using U = uint32_t;
	static constexpr U kSign = 0x80000000u, kQuiet = 0x00400000u, kDefault = F32_DEFAULT_NAN;
	static constexpr U kExp = 0x7f800000u, kFrac = 0x007fffffu;
};
struct F64 {
	using T = double;
	using U = uint64_t;
	static constexpr U kSign = 1ull << 63, kQuiet = 1ull << 51, kDefault = F64_DEFAULT_NAN;
	static constexpr U kExp = 0x7ff0000000000000ull, kFrac = 0x000fffffffffffffull;
};

template <class F>
bool
is_nan(typename F::U v)
{
	return (v & F::kExp) == F::kExp && (v & F::kFrac) != 0;
}

// A clear top fraction bit marks a signalling NaN: 0x7f800001 is one, 0x7fc00000 is quiet.
template <class F>
bool
is_snan(typename F::U v)
{
	return is_nan<F>(v) && (v & F::kQuiet) == 0;
}

template <class F>
bool
is_denormal(typename F::U v)
{
	return (v & F::kExp) == 0 && (v & F::kFrac) != 0;
}

template <class F>
typename F::T
to_host(typename F::U v)
{
	typename F::T t;
	memcpy(&t, &v, sizeof t);
	return t;
}

template <class F>
typename F::U
from_host(typename F::T t)
{
	typename F::U v;
	memcpy(&v, &t, sizeof v);
	return v;
}

// The status register's modes for one operation, and the flags it raised.
struct Env {
	Core &c;
	uint32_t flags = 0;

	// Rounding mode and exception flags are state of the host thread, so an Env must exist before
	// the host computes. Clearing old exceptions here means host_flags later sees only those of
	// this operation.
	explicit Env(Core &core) : c(core)
	{
		static const int modes[4] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
		fesetround(modes[(c.vfp.fpscr >> 22) & 3]);
		feclearexcept(FE_ALL_EXCEPT);
	}
	~Env()
	{
		// Sets nearest rather than the mode found on entry. The flags are ORed in because they are
		// cumulative: they stay set until FPSCR is written.
		fesetround(FE_TONEAREST);
		c.vfp.fpscr |= flags;
	}
	bool fz() const { return c.vfp.fpscr & FPSCR_FZ; }
	bool dn() const { return c.vfp.fpscr & FPSCR_DN; }
	void host_flags()
	{
		const int e = fetestexcept(FE_ALL_EXCEPT);
		flags |= (e & FE_INVALID ? FPSCR_IOC : 0) | (e & FE_DIVBYZERO ? FPSCR_DZC : 0) |
		    (e & FE_OVERFLOW ? FPSCR_OFC : 0) | (e & FE_UNDERFLOW ? FPSCR_UFC : 0) |
		    (e & FE_INEXACT ? FPSCR_IXC : 0);
		feclearexcept(FE_ALL_EXCEPT);
	}
	template <class F>
	typename F::U in(typename F::U v)
	{
		// A denormal operand becomes a zero of the same sign: 0x80000001 turns into 0x80000000 and
		// IDC is raised.
		if (fz() && is_denormal<F>(v)) {
			flags |= FPSCR_IDC;
			return v & F::kSign;
		}
		return v;
	}
	template <class F>
	typename F::U out(typename F::U v)
	{
		if (fz() && is_denormal<F>(v)) {
			// Flushed: an underflow, not an inexact result.
			flags = (flags & ~FPSCR_IXC) | FPSCR_UFC;
			return v & F::kSign;
		}
		return v;
	}
	// The NaN a two-operand operation returns, if any: signalling ones
	// first, then the first operand's.
	template <class F>
	bool nan2(typename F::U a, typename F::U b, typename F::U *r)
	{
		const bool sa = is_snan<F>(a), sb = is_snan<F>(b);
		if (!sa && !sb && !is_nan<F>(a) && !is_nan<F>(b))
			return false;
		if (sa || sb)
			flags |= FPSCR_IOC;
		// With a = 0x7fc00001 and b = 0x7f800002 the signalling b wins and, made quiet, returns as
		// 0x7fc00002 unless default-NaN mode is on.
		typename F::U v = sa ? a : sb ? b : is_nan<F>(a) ? a : b;
		*r = dn() ? F::kDefault : (v | F::kQuiet);
		return true;
	}
	// An invalid operation's NaN is the default one whatever the mode.
	template <class F>
	typename F::U result(typename F::U v)
	{
		host_flags();
		// The callers settle NaN operands first, so a NaN here comes from the operation itself,
		// such as infinity minus infinity. The host's own NaN may differ in sign or payload from
		// ARM's default.
		if (is_nan<F>(v))
			return F::kDefault;
		return out<F>(v);
	}
};

enum class Op { Add, Sub, Mul, Div };

template <class F>
typename F::U
arith(Env &e, Op op, typename F::U a, typename F::U b)
{
	a = e.in<F>(a);
	b = e.in<F>(b);
	typename F::U r;
	if (e.nan2<F>(a, b, &r))
		return r;
	// volatile keeps the compiler from folding the operation or moving it across the calls that
	// set the rounding mode and read the exceptions.
	volatile typename F::T x = to_host<F>(a), y = to_host<F>(b);
	volatile typename F::T z;
	switch (op) {
	case Op::Add: z = x + y; break;
	case Op::Sub: z = x - y; break;
	case Op::Mul: z = x * y; break;
	default: z = x / y; break;
	}
	return e.result<F>(from_host<F>(z));
}

template <class F>
typename F::U
neg(typename F::U v)
{
	return v ^ F::kSign;
}

template <class F>
typename F::U
fsqrt(Env &e, typename F::U a)
{
	a = e.in<F>(a);
	if (is_nan<F>(a)) {
		if (is_snan<F>(a))
			e.flags |= FPSCR_IOC;
		return e.dn() ? F::kDefault : (a | F::kQuiet);
	}
	volatile typename F::T x = to_host<F>(a);
	// The cast picks the overload of F's own type, so a single is not computed as a double. A
	// negative operand other than -0 is invalid.
	volatile typename F::T z = std::sqrt((typename F::T)x);
	return e.result<F>(from_host<F>(z));
}

// Compare: the flags N Z C V of the result.
template <class F>
uint32_t
fcmp(Env &e, typename F::U a, typename F::U b, bool signal_qnan)
{
	a = e.in<F>(a);
	b = e.in<F>(b);
	if (is_nan<F>(a) || is_nan<F>(b)) {
		if (signal_qnan || is_snan<F>(a) || is_snan<F>(b))
			e.flags |= FPSCR_IOC;
		// Unordered is C and V; below, equal is Z and C, less is N and greater is C alone.
		return 0x30000000u;
	}
	const typename F::T x = to_host<F>(a), y = to_host<F>(b);
	if (x == y)
		return 0x60000000u;
	return x < y ? 0x80000000u : 0x20000000u;
}

// To a 32-bit integer, rounding as the mode says or towards zero.
template <class F>
uint32_t
to_int(Env &e, typename F::U a, bool is_signed, bool round_zero)
{
	a = e.in<F>(a);
	if (is_nan<F>(a)) {
		e.flags |= FPSCR_IOC;
		return 0;
	}
	const typename F::T x = to_host<F>(a);
	double r;
	if (round_zero) {
		r = std::trunc((double)x);
	} else {
		volatile double v = (double)x;
		r = std::nearbyint((double)v);
	}
	const double lo = is_signed ? -2147483648.0 : 0.0;
	const double hi = is_signed ? 2147483647.0 : 4294967295.0;
	feclearexcept(FE_ALL_EXCEPT);
	// The range is tested after rounding. Unsigned -0.5 towards zero is thus an inexact 0, while
	// signed 2147483647.5 to nearest becomes 2147483648, which is too large and gives 0x7fffffff
	// with IOC. Double holds both limits exactly, which a single could not.
	if (r < lo || r > hi) {
		e.flags |= FPSCR_IOC;
		if (is_signed)
			return r < lo ? 0x80000000u : 0x7fffffffu;
		return r < lo ? 0 : 0xffffffffu;
	}
	if (r != (double)x)
		e.flags |= FPSCR_IXC;
	return is_signed ? (uint32_t)(int32_t)r : (uint32_t)r;
}

template <class F>
typename F::U
from_int(Env &e, uint32_t v, bool is_signed)
{
	volatile typename F::T z;
	if (is_signed)
		z = (typename F::T)(int32_t)v;
	else
		z = (typename F::T)v;
	// Matters for singles, which have 24 significant bits: 16777217 rounds to 16777216 in nearest
	// mode and raises IXC.
	e.host_flags();
	return from_host<F>(z);
}

uint64_t
cvt_s_to_d(Env &e, uint32_t a)
{
	a = e.in<F32>(a);
	if (is_nan<F32>(a)) {
		if (is_snan<F32>(a))
			e.flags |= FPSCR_IOC;
		if (e.dn())
			return F64_DEFAULT_NAN;
		// Sign and payload are kept, the payload moved up 29 bits to the top of the wider
		// fraction: 0x7f800001 becomes 0x7ff8000020000000.
		return ((uint64_t)(a & F32::kSign) << 32) | 0x7ff8000000000000ull |
		    ((uint64_t)(a & 0x003fffffu) << 29);
	}
	return from_host<F64>((double)to_host<F32>(a));
}

uint32_t
cvt_d_to_s(Env &e, uint64_t a)
{
	a = e.in<F64>(a);
	if (is_nan<F64>(a)) {
		if (is_snan<F64>(a))
			e.flags |= FPSCR_IOC;
		if (e.dn())
			return F32_DEFAULT_NAN;
		// The low 29 payload bits are lost. The constant sets the quiet bit, so the result is a
		// NaN even if nothing else remains.
		return (uint32_t)((a & F64::kSign) >> 32) | 0x7fc00000u |
		    (uint32_t)((a >> 29) & 0x003fffffu);
	}
	volatile double x = to_host<F64>(a);
	volatile float z = (float)x;
	e.host_flags();
	return e.out<F32>(from_host<F32>(z));
}

// Data processing: cond 1110 pDqr Fn Fd 101z NsM0 Fm.
template <class F>
void
dp(Core &c, uint32_t i)
{
	const bool dbl = std::is_same_v<F, F64>;
	const uint32_t D = (i >> 22) & 1, N = (i >> 7) & 1, M = (i >> 5) & 1;
	// A single's number is the 4-bit field with the extra bit below it, a double's the field
	// alone: field 2 with D set is s5, or d2 as a double.
	const uint32_t fd = dbl ? (i >> 12) & 15 : ((i >> 11) & 0x1e) | D;
	const uint32_t fn = dbl ? (i >> 16) & 15 : ((i >> 15) & 0x1e) | N;
	const uint32_t fm = dbl ? i & 15 : ((i & 15) << 1) | M;
	auto get = [&](uint32_t r) -> typename F::U {
		if constexpr (dbl)
			return c.vfp.d[r];
		else
			return sreg(c, r);
	};
	auto put = [&](uint32_t r, typename F::U v) {
		if constexpr (dbl)
			c.vfp.d[r] = v;
		else
			set_sreg(c, r, v);
	};
	// Packs p, q, r and s (bits 23, 21, 20 and 6) into one number. 0xee300a00 has q and r set and
	// gives 6, an addition; with bit 6 it gives 7, a subtraction.
	const uint32_t opc = ((i >> 20) & 8) | ((i >> 19) & 4) | ((i >> 19) & 2) | ((i >> 6) & 1);
	Env e(c);
	switch (opc) {
	case 0x0:	// FMAC
	case 0x1:	// FNMAC
	case 0x2:	// FMSC
	case 0x3: {	// FNMSC
		// Product and sum are rounded separately, not fused. Bit 0 of opc negates the product and
		// bit 1 the accumulator, so FNMSC yields -fd - fn * fm.
		typename F::U p = arith<F>(e, Op::Mul, get(fn), get(fm));
		typename F::U acc = get(fd);
		if (opc & 1)
			p = neg<F>(p);
		if (opc & 2)
			acc = neg<F>(acc);
		put(fd, arith<F>(e, Op::Add, acc, p));
		return;
	}
	case 0x4:
		put(fd, arith<F>(e, Op::Mul, get(fn), get(fm)));
		return;
	case 0x5:
		put(fd, neg<F>(arith<F>(e, Op::Mul, get(fn), get(fm))));
		return;
	case 0x6:
		put(fd, arith<F>(e, Op::Add, get(fn), get(fm)));
		return;
	case 0x7:
		put(fd, arith<F>(e, Op::Sub, get(fn), get(fm)));
		return;
	case 0x8:
		put(fd, arith<F>(e, Op::Div, get(fn), get(fm)));
		return;
	case 0xf:
		break;
	default:
		raise_undef(c, i);
		return;
	}
	// Extension operations, by Fn and N.
	const uint32_t ext = (((i >> 16) & 15) << 1) | N;
	const uint32_t sd = ((i >> 11) & 0x1e) | D, sm = ((i & 15) << 1) | M;
	switch (ext) {
	// This and the next two cases touch only bits: they flush nothing, leave a signalling NaN
	// signalling and raise no flag.
	case 0x00:
		put(fd, get(fm));
		return;
	case 0x01:
		put(fd, get(fm) & ~F::kSign);
		return;
	case 0x02:
		put(fd, get(fm) ^ F::kSign);
		return;
	case 0x03:
		put(fd, fsqrt<F>(e, get(fm)));
		return;
	case 0x08:
	case 0x09:
	case 0x0a:
	case 0x0b: {
		const typename F::U b = (ext & 2) ? 0 : get(fm);
		const uint32_t nzcv = fcmp<F>(e, get(fd), b, ext & 1);
		// The destructor of e ORs the exception flags in after this assignment, so they are not
		// lost.
		c.vfp.fpscr = (c.vfp.fpscr & 0x0fffffffu) | nzcv;
		return;
	}
	case 0x0f:
		// The result has the other format, so its register number is decoded by that format's rule
		// instead of using fd.
		if constexpr (dbl)
			set_sreg(c, sd, cvt_d_to_s(e, get(fm)));
		else
			c.vfp.d[(i >> 12) & 15] = cvt_s_to_d(e, get(fm));
		return;
	case 0x10:
	case 0x11:
		put(fd, from_int<F>(e, sreg(c, sm), ext & 1));
		return;
	case 0x18:
	case 0x19:
	case 0x1a:
	case 0x1b:
		// An integer result goes to a single register whatever F is. Bit 1 of ext means signed,
		// bit 0 rounding towards zero.
		set_sreg(c, sd, to_int<F>(e, get(fm), ext & 2, ext & 1));
		return;
	default:
		raise_undef(c, i);
	}
}

// System registers as FMRX and FMXR number them.
enum : uint32_t { SYS_FPSID = 0, SYS_FPSCR = 1, SYS_FPEXC = 8, SYS_FPINST = 9, SYS_FPINST2 = 10 };

void
reg_transfer(Core &c, uint32_t i)
{
	const bool dbl = ((i >> 8) & 15) == 11;
	const bool load = i & (1u << 20);	// to the core
	const uint32_t rd = (i >> 12) & 15, opc1 = (i >> 21) & 7;
	const uint32_t fn = (i >> 16) & 15, N = (i >> 7) & 1;
	if (!dbl && opc1 == 0) {	// FMSR, FMRS
		const uint32_t sn = (fn << 1) | N;
		if (rd == 15) {
			raise_undef(c, i);
			return;
		}
		if (load)
			c.r[rd] = sreg(c, sn);
		else
			set_sreg(c, sn, c.r[rd]);
		return;
	}
	if (!dbl && opc1 == 7) {	// FMRX, FMXR: user mode reaches FPSID and FPSCR
		if (fn == SYS_FPSID && load && rd != 15) {
			c.r[rd] = c.vfp.fpsid;
			return;
		}
		if (fn != SYS_FPSCR) {
			raise_undef(c, i);
			return;
		}
		if (!load)
			c.vfp.fpscr = (rd == 15 ? 0 : c.r[rd]) & FPSCR_WRITABLE;
		else if (rd == 15)
			c.nzcv = c.vfp.fpscr & 0xf0000000u;	// FMSTAT
		else
			c.r[rd] = c.vfp.fpscr;
		return;
	}
	if (dbl && (opc1 == 0 || opc1 == 1) && rd != 15 && N == 0) {	// FMDLR/FMDHR, FMRDL/FMRDH
		uint64_t &d = c.vfp.d[fn];
		const uint32_t sh = opc1 * 32;
		if (load)
			c.r[rd] = (uint32_t)(d >> sh);
		else
			d = (d & ~(0xffffffffull << sh)) | ((uint64_t)c.r[rd] << sh);
		return;
	}
	raise_undef(c, i);
}

// MCRR and MRRC: two core registers with two singles or one double.
void
two_reg_transfer(Core &c, uint32_t i)
{
	const bool dbl = ((i >> 8) & 15) == 11;
	const bool load = i & (1u << 20);
	const uint32_t rd = (i >> 12) & 15, rn = (i >> 16) & 15;
	if ((i & 0xd0) != 0x10 || rd == 15 || rn == 15 || (load && rd == rn)) {
		raise_undef(c, i);
		return;
	}
	if (dbl) {
		if (i & 0x20) {
			raise_undef(c, i);
			return;
		}
		uint64_t &d = c.vfp.d[i & 15];
		if (load) {
			c.r[rd] = (uint32_t)d;
			c.r[rn] = (uint32_t)(d >> 32);
		} else {
			d = ((uint64_t)c.r[rn] << 32) | c.r[rd];
		}
		return;
	}
	const uint32_t sm = ((i & 15) << 1) | ((i >> 5) & 1);
	// s31 has no successor: sm + 1 would be 32 and index d[16].
	if (sm == 31) {
		raise_undef(c, i);
		return;
	}
	if (load) {
		c.r[rd] = sreg(c, sm);
		c.r[rn] = sreg(c, sm + 1);
	} else {
		set_sreg(c, sm, c.r[rd]);
		set_sreg(c, sm + 1, c.r[rn]);
	}
}

// FLDS/FSTS, FLDD/FSTD and the multiple forms.
void
load_store(Core &c, uint32_t i)
{
	const bool dbl = ((i >> 8) & 15) == 11;
	const bool load = i & (1u << 20), wb = i & (1u << 21), up = i & (1u << 23),
		   pre = i & (1u << 24);
	const uint32_t rn = (i >> 16) & 15, imm = i & 0xff, off = imm * 4;
	const uint32_t first = dbl ? (i >> 12) & 15 : (((i >> 12) & 15) << 1) | ((i >> 22) & 1);
	const uint32_t base = rn == 15 ? c.r[15] & ~3u : c.r[rn];
	uint32_t addr, words;
	// P without W is one register at an offset. The multiple forms go up from the base, with or
	// without writeback, or down with writeback; other combinations are undefined.
	if (pre && !wb) {
		addr = up ? base + off : base - off;
		words = dbl ? 2 : 1;
	} else if ((!pre && up) || (pre && !up && wb)) {
		if ((wb && rn == 15) || imm == 0) {
			raise_undef(c, i);
			return;
		}
		addr = up ? base : base - off;
		// An odd word count with doubles is the FLDMX and FSTMX form: 5 transfers two doubles, yet
		// off moves the base by the full 20 bytes.
		words = dbl ? imm & ~1u : imm;
	} else {
		raise_undef(c, i);
		return;
	}
	const uint32_t nregs = dbl ? words / 2 : words;
	// Also bounds vals, since 16 doubles or 32 singles fill its 32 words. A double count of one
	// word leaves no register and is refused.
	if (first + nregs > (dbl ? 16u : 32u) || nregs == 0) {
		raise_undef(c, i);
		return;
	}
	if (addr & 3) {
		raise_dabt(c, FSR_ALIGN, addr);
		return;
	}
	uint32_t vals[32];
	if (load) {
		// Registers change only after the last read succeeds, so a fault leaves them and the base
		// as they were, and the instruction can be restarted.
		for (uint32_t w = 0; w < words; w++)
			if (!rd32(c, addr + 4 * w, &vals[w]))
				return;
		for (uint32_t r = 0; r < nregs; r++) {
			if (dbl)
				c.vfp.d[first + r] = ((uint64_t)vals[2 * r + 1] << 32) | vals[2 * r];
			else
				set_sreg(c, first + r, vals[r]);
		}
	} else {
		for (uint32_t r = 0; r < nregs; r++) {
			if (dbl) {
				vals[2 * r] = (uint32_t)c.vfp.d[first + r];
				vals[2 * r + 1] = (uint32_t)(c.vfp.d[first + r] >> 32);
			} else {
				vals[r] = sreg(c, first + r);
			}
		}
		for (uint32_t w = 0; w < words; w++)
			if (!wr32(c, addr + 4 * w, vals[w]))
				return;
	}
	if (wb && !(pre && !wb))
		c.r[rn] = up ? base + off : base - off;
}

} // namespace

bool
vfp_coproc(uint32_t i)
{
	const uint32_t cp = (i >> 8) & 15;
	// Condition 0xf is the unconditional instruction space, which does not belong to VFP here.
	return (i >> 28) != 0xf && (cp == 10 || cp == 11);
}

void
vfp_insn(Core &c, uint32_t i)
{
	// Disabled or exceptional, every instruction of the unit traps.
	if (c.cfg.fpsid == 0 || (c.vfp.fpexc & (FPEXC_EN | FPEXC_EX)) != FPEXC_EN) {
		raise_undef(c, i);
		return;
	}
	const uint32_t major = (i >> 24) & 15;
	if (major == 14) {
		// Bit 4 separates register transfers from data processing, where the coprocessor number
		// gives the precision.
		if (i & 0x10)
			reg_transfer(c, i);
		else if (((i >> 8) & 15) == 11)
			dp<F64>(c, i);
		else
			dp<F32>(c, i);
		return;
	}
	// Tested before load_store, which would see P, U and W all clear here and raise undefined.
	if ((i & 0x0fe00000u) == 0x0c400000u) {
		two_reg_transfer(c, i);
		return;
	}
	load_store(c, i);
}

} // namespace sim::arm

using sim::arm::Core;
using sim::arm::core_current;

// Serves the current core and does not look at FPEXC.EN, so state can be read while the unit is
// disabled. Without a core or a VFP unit, or for an unknown register, it returns -1 and leaves
// *val alone.
extern "C" int
hw_vfp_read(uint32_t reg, uint32_t *val)
{
	Core *c = core_current();
	if (c == nullptr || c->cfg.fpsid == 0)
		return -1;
	switch (reg) {
	case HW_VFP_FPSID: *val = c->vfp.fpsid; return 0;
	case HW_VFP_FPSCR: *val = c->vfp.fpscr; return 0;
	case HW_VFP_FPEXC: *val = c->vfp.fpexc; return 0;
	case HW_VFP_FPINST: *val = c->vfp.fpinst; return 0;
	case HW_VFP_FPINST2: *val = c->vfp.fpinst2; return 0;
	default: return -1;
	}
}

extern "C" int
hw_vfp_write(uint32_t reg, uint32_t val)
{
	Core *c = core_current();
	if (c == nullptr || c->cfg.fpsid == 0)
		return -1;
	switch (reg) {
	case HW_VFP_FPSCR: c->vfp.fpscr = val & sim::arm::FPSCR_WRITABLE; return 0;
	// Only EX and EN are stored. FPSID has no case, so writing it fails.
	case HW_VFP_FPEXC: c->vfp.fpexc = val & 0xc0000000u; return 0;
	case HW_VFP_FPINST: c->vfp.fpinst = val; return 0;
	case HW_VFP_FPINST2: c->vfp.fpinst2 = val; return 0;
	default: return -1;
	}
}

extern "C" int
hw_vfp_read_d(uint32_t n, uint64_t *val)
{
	Core *c = core_current();
	if (c == nullptr || c->cfg.fpsid == 0 || n >= 16)
		return -1;
	*val = c->vfp.d[n];
	return 0;
}

// Stores the raw bits with no flush or NaN handling, so a value from hw_vfp_read_d goes back
// exactly.
extern "C" int
hw_vfp_write_d(uint32_t n, uint64_t val)
{
	Core *c = core_current();
	if (c == nullptr || c->cfg.fpsid == 0 || n >= 16)
		return -1;
	c->vfp.d[n] = val;
	return 0;
}
