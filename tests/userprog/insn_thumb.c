// Instruction-class suite, Thumb state: flags of every data-processing
// form, shifts, loads and stores of every width, stack and block transfers,
// interworking calls back into ARM code, and the Thumb system call.
#include "lib.h"

// Each Thumb data-processing form is wrapped in a function that sets the carry, runs the
// instruction and gathers the four flags into a small word; a table drives these over all operand
// pairs with carry clear and set. Plain C functions, kept out of line, then exercise loads and
// stores of each width, deep calls with stack arguments, and structure copies. Results are printed
// in a fixed order, and the run ends with two direct write calls after a flush.
static const uint32_t tvals[] = {
	0, 1, 7, 0x7fffffff, 0x80000000, 0xffffffff, 0x12345678, 0x0000ff00, 31, 32, 33, 255,
};
#define NT (sizeof(tvals) / sizeof(tvals[0]))

// cin must be 0 or 1: comparing it with 1 sets C only for 1, and also leaves Z set for 1 or N set
// for 0. The flag word has N as 8, Z as 4, C as 2 and V as 1, unlike the ARM suite's layout.
typedef uint32_t (*top_t)(uint32_t a, uint32_t b, uint32_t cin, uint32_t *flags);

// Flags come out through conditional branches and high-register adds,
// which leave the flags alone. The compiler hands Thumb inline assembly
// over in divided syntax.
#define TOP(name, text)							\
static uint32_t name(uint32_t a, uint32_t b, uint32_t cin, uint32_t *flags) \
{									\
	uint32_t one = 1, two = 2, four = 4, eight = 8, zero = 0, f;	\
	__asm__ volatile(						\
	    ".syntax unified\n\t"					\
	    "mov r8, %[zero]\n\t"					\
	    "cmp %[cin], #1\n\t"					\
	    text "\n\t"							\
	    "bcc 1f\n\tadd r8, %[two]\n1:\n\t"				\
	    "bvc 2f\n\tadd r8, %[one]\n2:\n\t"				\
	    "bne 3f\n\tadd r8, %[four]\n3:\n\t"				\
	    "bpl 4f\n\tadd r8, %[eight]\n4:\n\t"			\
	    "mov %[f], r8\n\t"					\
	    ".syntax divided"						\
	    : [a] "+l"(a), [f] "=r"(f)					\
	    : [b] "l"(b), [cin] "l"(cin), [one] "r"(one), [two] "r"(two), \
	      [four] "r"(four), [eight] "r"(eight), [zero] "r"(zero)	\
	    : "cc", "r8");						\
	*flags = f;							\
	return a;							\
}

// Adding 1 to 0x7fffffff returns 0x80000000 with flags 9, N and V. Compare forms return a
// unchanged. The last two forms borrow r8 for b and must zero it again, because the flag word is
// built up there; t_hiadd leaves the flags alone, so it reports 8 or 6 from the carry setup.
TOP(t_adds, "adds %[a], %[a], %[b]")
TOP(t_adds3, "adds %[a], %[a], #5")
TOP(t_adds8, "adds %[a], #200")
TOP(t_subs, "subs %[a], %[a], %[b]")
TOP(t_subs3, "subs %[a], %[a], #3")
TOP(t_subs8, "subs %[a], #129")
TOP(t_adcs, "adcs %[a], %[b]")
TOP(t_sbcs, "sbcs %[a], %[b]")
TOP(t_negs, "negs %[a], %[b]")
TOP(t_cmp, "cmp %[a], %[b]")
TOP(t_cmp8, "cmp %[a], #128")
TOP(t_cmn, "cmn %[a], %[b]")
TOP(t_tst, "tst %[a], %[b]")
TOP(t_ands, "ands %[a], %[b]")
TOP(t_eors, "eors %[a], %[b]")
TOP(t_orrs, "orrs %[a], %[b]")
TOP(t_bics, "bics %[a], %[b]")
TOP(t_mvns, "mvns %[a], %[b]")
TOP(t_muls, "muls %[a], %[b], %[a]")
TOP(t_lslr, "lsls %[a], %[b]")
TOP(t_lsrr, "lsrs %[a], %[b]")
TOP(t_asrr, "asrs %[a], %[b]")
TOP(t_rorr, "rors %[a], %[b]")
TOP(t_lsl0, "lsls %[a], %[b], #0")
TOP(t_lsl5, "lsls %[a], %[b], #5")
TOP(t_lsr1, "lsrs %[a], %[b], #1")
TOP(t_lsr32, "lsrs %[a], %[b], #32")
TOP(t_asr31, "asrs %[a], %[b], #31")
TOP(t_asr32, "asrs %[a], %[b], #32")
TOP(t_movs, "movs %[a], #77")
TOP(t_hiadd, "mov r8, %[b]\n\tadd %[a], r8\n\tmov r8, %[zero]")
TOP(t_hicmp, "mov r8, %[b]\n\tcmp %[a], r8\n\tmov r8, %[zero]")

static const struct {
	const char *name;
	top_t fn;
} tops[] = {
	{"t_adds", t_adds}, {"t_adds3", t_adds3}, {"t_adds8", t_adds8}, {"t_subs", t_subs},
	{"t_subs3", t_subs3}, {"t_subs8", t_subs8}, {"t_adcs", t_adcs}, {"t_sbcs", t_sbcs},
	{"t_negs", t_negs}, {"t_cmp", t_cmp}, {"t_cmp8", t_cmp8}, {"t_cmn", t_cmn},
	{"t_tst", t_tst}, {"t_ands", t_ands}, {"t_eors", t_eors}, {"t_orrs", t_orrs},
	{"t_bics", t_bics}, {"t_mvns", t_mvns}, {"t_muls", t_muls}, {"t_lslr", t_lslr},
	{"t_lsrr", t_lsrr}, {"t_asrr", t_asrr}, {"t_rorr", t_rorr}, {"t_lsl0", t_lsl0},
	{"t_lsl5", t_lsl5}, {"t_lsr1", t_lsr1}, {"t_lsr32", t_lsr32}, {"t_asr31", t_asr31},
	{"t_asr32", t_asr32}, {"t_movs", t_movs}, {"t_hiadd", t_hiadd}, {"t_hicmp", t_hicmp},
};

struct rec {
	uint8_t b;
	int8_t sb;
	uint16_t h;
	int16_t sh;
	uint32_t w;
};

// Static storage starts as zero, which keeps the padding inside each record predictable when
// mem_mix reads it by raw offset.
static struct rec recs[16];

// Volatile access forces each store and load to happen instead of letting the compiler reuse the
// stored values. Storage is rewritten on each call, so calls do not depend on one another.
__attribute__((noinline)) static uint32_t
mem_mix(volatile struct rec *r, unsigned n, int idx)
{
	uint32_t acc = 0;
	for (unsigned i = 0; i < n; i++) {
		// The narrowing casts wrap on purpose of the arithmetic: for i = 2, 274 is stored as 18
		// here and 68198 as 2662 in h.
		r[i].b = (uint8_t)(i * 37 + 200);
		r[i].sb = (int8_t)(i * 29 - 100);
		r[i].h = (uint16_t)(i * 4099 + 60000);
		r[i].sh = (int16_t)(i * 3001 - 20000);
		r[i].w = i * 0x01020304u + 0xf0000000u;
	}
	for (unsigned i = 0; i < n; i++) {
		acc = acc * 31 + r[i].b;
		// The signed field is sign-extended before it is added, so -100 contributes 0xffffff9c.
		acc = acc * 31 + (uint32_t)r[i].sb;
		acc = acc * 31 + r[i].h;
		acc = acc * 31 + (uint32_t)r[i].sh;
		acc ^= r[i].w >> (i & 7);
	}
	volatile uint8_t *bytes = (volatile uint8_t *)r;
	volatile int16_t *halves = (volatile int16_t *)r;
	// The same idx is a byte offset for bytes and a halfword index for halves: idx 3 reads byte 3,
	// the padding at bytes 6 and 7, and byte 6.
	acc += bytes[idx] + (uint32_t)halves[idx] + ((volatile int8_t *)r)[idx + 3];
	return acc;
}

// Six arguments exceed the four argument registers, so the last two travel on the stack. The
// arguments are permuted at each level, so a misplaced one alters the result: recurse(1, 0, 2, 3,
// 4, 5) calls recurse(0, 3, 9, 4, 3, 1), whose xor is 12, and returns 13.
__attribute__((noinline)) static uint32_t
recurse(uint32_t n, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e)
{
	if (n == 0)
		return a ^ b ^ c ^ d ^ e;
	return recurse(n - 1, b + 1, c * 3, d ^ a, e - b, a + n) + n;
}

// Structure copies become block transfers.
struct blk {
	uint32_t w[7];
};

// Being out of line keeps this a real copy through pointers rather than one folded into the
// caller.
__attribute__((noinline)) static void
copy_blk(struct blk *d, const struct blk *s)
{
	*d = *s;
}

static const char thumb_msg[] = "thumb swi\n";
static const char thumb_msg12[] = "thumb swi r12\n";

void
thumb_suite(void)
{
	out_str("thumb");
	out_nl();
	for (unsigned o = 0; o < sizeof(tops) / sizeof(tops[0]); o++) {
		out_str(tops[o].name);
		out_nl();
		// One line per first operand, holding 12 second operands times 2 carry values.
		for (unsigned i = 0; i < NT; i++) {
			for (unsigned j = 0; j < NT; j++) {
				for (unsigned cin = 0; cin < 2; cin++) {
					uint32_t f, r = tops[o].fn(tvals[i], tvals[j], cin, &f);
					out_hex(r);
					out_hex(f);
				}
			}
			out_nl();
		}
	}
	out_str("thumb memory");
	out_nl();
	// The step of 3 alternates even and odd byte offsets, and the largest, 18, stays well inside
	// the 16 records.
	for (int idx = 0; idx < 20; idx += 3) {
		out_hex(mem_mix(recs, 16, idx));
		out_hex(recurse(12 + idx, idx, 2, 3, 4, 5));
	}
	struct blk a, b;
	for (unsigned i = 0; i < 7; i++)
		a.w[i] = i * 0x11111111u;
	copy_blk(&b, &a);
	for (unsigned i = 0; i < 7; i++)
		out_hex(b.w[i]);
	out_nl();
	// The calls below write directly, so buffered text has to go out first to keep the output in
	// order.
	out_flush();
	sys_write_thumb(1, thumb_msg, sizeof(thumb_msg) - 1);
	sys_write_thumb_r12(1, thumb_msg12, sizeof(thumb_msg12) - 1);
}
