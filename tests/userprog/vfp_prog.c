// VFP arithmetic for the core model against qemu-arm: built for the VFP
// unit (-mfpu=vfp -mfloat-abi=softfp), it prints, under each rounding and
// flush-to-zero/default-NaN mode, the bits of single and double results,
// comparisons, conversions and the status register's cumulative flags;
// then a double-precision loop's result and the registers through the
// multiple loads and stores.
#include "lib.h"

static uint32_t
get_fpscr(void)
{
	uint32_t v;
	__asm__ volatile("fmrx %0, fpscr" : "=r"(v));
	return v;
}

static void
set_fpscr(uint32_t v)
{
	__asm__ volatile("fmxr fpscr, %0" : : "r"(v));
}

static uint32_t
fbits(float f)
{
	uint32_t v;
	memcpy(&v, &f, 4);
	return v;
}

static void
out_d(double d)
{
	uint32_t v[2];
	memcpy(v, &d, 8);
	out_hex(v[1]);
	out_hex(v[0]);
}

static float
f_of(uint32_t v)
{
	float f;
	memcpy(&f, &v, 4);
	return f;
}

static double
d_of(uint32_t hi, uint32_t lo)
{
	uint32_t v[2] = {lo, hi};
	double d;
	memcpy(&d, v, 8);
	return d;
}

// Operands kept out of the compiler's reach, so each operation runs.
static volatile float fs[] = {1.0f, -2.5f, 3.0f, 1e30f, -1e-30f, 0.0f, -0.0f, 0.1f, 7.0f, 1e-40f};
static volatile uint32_t fspecial[] = {0x7f800000u, 0xff800000u, 0x7fc00001u, 0x7f800001u};
static volatile double ds[] = {1.0, -2.5, 3.0, 1e300, -1e-300, 0.0, 0.1, 7.0, 1e-310, 123456789.123};
static volatile int32_t is[] = {0, 1, -1, 2147483647, -2147483647 - 1, 16777217, 123456789};

static void
singles(float a, float b)
{
	volatile float acc = 0.75f;
	out_hex(fbits(a + b));
	out_hex(fbits(a - b));
	out_hex(fbits(a * b));
	out_hex(fbits(a / b));
	out_hex(fbits(acc + a * b));
	out_hex(fbits(acc - a * b));
	out_hex(fbits(-(a * b)));
	out_hex(fbits(__builtin_sqrtf(a)));
	out_hex(fbits(__builtin_fabsf(a)));
	out_hex(fbits(-b));
	out_hex((uint32_t)(a < b) | (uint32_t)(a == b) << 1 | (uint32_t)(a > b) << 2 |
	    (uint32_t)__builtin_isunordered(a, b) << 3);
	out_hex((uint32_t)(int32_t)a);
	out_hex((uint32_t)a);
	out_d((double)a);
	out_hex(get_fpscr());
	out_nl();
}

static void
doubles(double a, double b)
{
	volatile double acc = 0.75;
	out_d(a + b);
	out_d(a - b);
	out_d(a * b);
	out_d(a / b);
	out_d(acc + a * b);
	out_d(acc - a * b);
	out_d(__builtin_sqrt(a));
	out_d(-b);
	out_hex((uint32_t)(a < b) | (uint32_t)(a == b) << 1 | (uint32_t)(a > b) << 2 |
	    (uint32_t)__builtin_isunordered(a, b) << 3);
	out_hex((uint32_t)(int32_t)a);
	out_hex((uint32_t)a);
	out_hex(fbits((float)a));
	out_hex(get_fpscr());
	out_nl();
}

// The forms the compiler does not choose: the multiply-accumulates, the
// negated multiply, conversions under the rounding mode and comparisons
// with zero, each with its flags.
#define S3(op, a, b, acc)						\
	({								\
		float r_ = (acc);					\
		__asm__ volatile(op " %[r], %[x], %[y]"			\
		    : [r] "+t"(r_) : [x] "t"(a), [y] "t"(b));		\
		fbits(r_);						\
	})
#define D3(op, a, b, acc)						\
	({								\
		double r_ = (acc);					\
		__asm__ volatile(op " %P[r], %P[x], %P[y]"		\
		    : [r] "+w"(r_) : [x] "w"(a), [y] "w"(b));		\
		r_;							\
	})

static void
forms(float a, float b, double x, double y)
{
	out_hex(S3("fmacs", a, b, 0.5f));
	out_hex(S3("fnmacs", a, b, 0.5f));
	out_hex(S3("fmscs", a, b, 0.5f));
	out_hex(S3("fnmscs", a, b, 0.5f));
	out_hex(S3("fnmuls", a, b, 0.5f));
	out_d(D3("fmacd", x, y, 0.5));
	out_d(D3("fnmacd", x, y, 0.5));
	out_d(D3("fmscd", x, y, 0.5));
	out_d(D3("fnmscd", x, y, 0.5));
	out_d(D3("fnmuld", x, y, 0.5));
	float r;
	__asm__ volatile("ftosis %[r], %[a]" : [r] "=t"(r) : [a] "t"(a));
	out_hex(fbits(r));
	__asm__ volatile("ftouis %[r], %[a]" : [r] "=t"(r) : [a] "t"(a));
	out_hex(fbits(r));
	__asm__ volatile("ftosid %[r], %P[a]" : [r] "=t"(r) : [a] "w"(x));
	out_hex(fbits(r));
	__asm__ volatile("ftouid %[r], %P[a]" : [r] "=t"(r) : [a] "w"(x));
	out_hex(fbits(r));
	uint32_t flags;
	__asm__ volatile("fcmpzs %[a]\n\tfmstat\n\tmrs %[f], cpsr" : [f] "=r"(flags) : [a] "t"(a) : "cc");
	out_hex(flags >> 28);
	__asm__ volatile("fcmpezd %P[a]\n\tfmstat\n\tmrs %[f], cpsr" : [f] "=r"(flags) : [a] "w"(y) : "cc");
	out_hex(flags >> 28);
	out_hex(get_fpscr());
	out_nl();
}

// Transfers: two core registers to a double and back, two singles, one
// half of a double, and single loads and stores at negative offsets.
static void
transfers(void)
{
	static uint32_t mem[4] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
	uint32_t a, b, c, d, e;
	__asm__ volatile(
	    "fmdrr d3, %[x], %[y]\n\t"
	    "fmrrd %[a], %[b], d3\n\t"
	    "fmsrr {s10, s11}, %[y], %[x]\n\t"
	    "fmrrs %[c], %[d], {s10, s11}\n\t"
	    "fmdhr d3, %[c]\n\t"
	    "fmrdl %[e], d3\n\t"
	    : [a] "=&r"(a), [b] "=&r"(b), [c] "=&r"(c), [d] "=&r"(d), [e] "=&r"(e)
	    : [x] "r"(0xdeadbeefu), [y] "r"(0x01234567u)
	    : "s6", "s7", "s10", "s11");
	out_hex(a);
	out_hex(b);
	out_hex(c);
	out_hex(d);
	out_hex(e);
	uint32_t *p = mem + 4;
	uint32_t v;
	__asm__ volatile(
	    "flds s12, [%[p], #-4]\n\t"
	    "fsts s12, [%[p], #-16]\n\t"
	    "fldmdbs %[p]!, {s12}\n\t"
	    "fmrs %[v], s12\n\t"
	    : [p] "+r"(p), [v] "=r"(v)
	    : : "s12", "memory");
	out_hex(mem[0]);
	out_hex(v);
	out_hex((uint32_t)(p - mem));
	out_nl();
}

// Two double-precision loops whose results depend on every step.
static double
series(int n)
{
	volatile double s = 0.0, x = 1.0;
	for (int i = 1; i <= n; i++) {
		x = x * 0.999 + 1.0 / (double)i;
		s = s + x / (double)(i + 3);
	}
	return s;
}

static void
multiple(void)
{
	static uint32_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	static uint32_t out[8];
	uint32_t *p = in, *q = out + 8;
	uint32_t lo, hi;
	__asm__ volatile(
	    "fldmiad %[p]!, {d4-d7}\n\t"
	    "fstmdbd %[q]!, {d4-d7}\n\t"
	    "fmrrd %[lo], %[hi], d5\n\t"
	    : [p] "+r"(p), [q] "+r"(q), [lo] "=r"(lo), [hi] "=r"(hi)
	    :
	    : "memory");
	for (int i = 0; i < 8; i++)
		out_hex(out[i]);
	out_hex(lo);
	out_hex(hi);
	out_hex((uint32_t)(p - in));
	out_hex((uint32_t)(q - out));
	out_nl();
}

int
main(void)
{
	static const uint32_t modes[] = {0x00000000u, 0x00400000u, 0x00800000u, 0x00c00000u,
	    0x03000000u};
	uint32_t fpsid;
	__asm__ volatile("fmrx %0, fpsid" : "=r"(fpsid));
	out_str("fpsid ");
	out_hex(fpsid);
	out_nl();
	for (unsigned m = 0; m < sizeof modes / sizeof modes[0]; m++) {
		out_str("mode ");
		out_hex(modes[m]);
		out_nl();
		const unsigned nf = sizeof fs / sizeof fs[0], nd = sizeof ds / sizeof ds[0];
		for (unsigned i = 0; i < nf; i++) {
			for (unsigned j = 0; j < nf; j += 3) {
				set_fpscr(modes[m]);
				singles(fs[i], fs[j]);
			}
		}
		for (unsigned i = 0; i < 4; i++) {
			set_fpscr(modes[m]);
			singles(f_of(fspecial[i]), fs[i]);
			set_fpscr(modes[m]);
			singles(fs[i + 3], f_of(fspecial[i]));
		}
		for (unsigned i = 0; i < nd; i++) {
			for (unsigned j = 0; j < nd; j += 3) {
				set_fpscr(modes[m]);
				doubles(ds[i], ds[j]);
			}
		}
		set_fpscr(modes[m]);
		doubles(d_of(0x7ff00000u, 0), d_of(0xfff00000u, 0));
		set_fpscr(modes[m]);
		doubles(d_of(0x7ff00000u, 1), 2.0);
		for (unsigned i = 0; i < nf; i++) {
			set_fpscr(modes[m]);
			forms(fs[i], fs[(i + 4) % nf], ds[i], ds[(i + 2) % nd]);
		}
		for (unsigned i = 0; i < sizeof is / sizeof is[0]; i++) {
			set_fpscr(modes[m]);
			out_hex(fbits((float)is[i]));
			out_d((double)is[i]);
			out_hex(fbits((float)(uint32_t)is[i]));
			out_d((double)(uint32_t)is[i]);
			out_hex(get_fpscr());
			out_nl();
		}
	}
	set_fpscr(0);
	out_str("series ");
	out_d(series(20000));
	out_nl();
	multiple();
	transfers();
	out_str("done\n");
	out_flush();
	return 0;
}
