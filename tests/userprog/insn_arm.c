// Instruction-class suite, ARM state: every case prints its results, and the
// run must match a reference ARM implementation byte for byte.
#include "lib.h"

// Each case sets the condition flags, runs one ARM instruction on chosen operands and prints what
// came back, so the output text itself is the test result. Data-processing and multiply
// instructions are wrapped in functions of one signature and listed in tables, which nested loops
// run over operand pairs and flag presets. The load and store cases start from a refilled memory
// array and print the loaded value or a hash of that memory, with the final base offset. Suites,
// table rows and loops run in a fixed order, so reordering any of them changes the output and the
// reference must change too.
void thumb_suite(void);
void ldm_suite(void);

// The values sit at the carry and sign boundaries. The last two also have a bottom half of -1,
// which the signed halfword multiplies tell apart from 65535.
static const uint32_t vals[] = {
	0, 1, 2, 0x7fffffff, 0x80000000, 0x80000001, 0xfffffffe, 0xffffffff,
	0x12345678, 0x0000ffff, 0x8000ffff,
};
#define NVALS (sizeof(vals) / sizeof(vals[0]))
// These go into the top byte of the CPSR: no flags, then N, Z, C and V together, then C alone. Q
// (bit 27) is clear in all three, so a Q in the output was set by the instruction under test.
static const uint32_t presets[] = {0x00000000, 0xf0000000, 0x20000000};
#define NPRESETS 3

// The wrapper returns the result register and stores N, Z, C, V and Q in bits 4 to 0 of *flags;
// carry alone gives 0x20000000 >> 27 = 4.
typedef uint32_t (*op3_t)(uint32_t a, uint32_t b, uint32_t psr, uint32_t *flags);

// Setting the flags, the tested text and reading the flags back share one asm statement, so the
// compiler cannot place a flag-changing instruction between them. The early-clobber outputs keep r
// and f out of the input registers, which c_all needs because it zeroes r before it compares a
// with b.
#define OP3(name, text)							\
static uint32_t name(uint32_t a, uint32_t b, uint32_t psr, uint32_t *flags) \
{									\
	uint32_t r, f;							\
	__asm__ volatile("msr cpsr_f, %[p]\n\t" text "\n\tmrs %[f], cpsr" \
	    : [r] "=&r"(r), [f] "=&r"(f) : [a] "r"(a), [b] "r"(b), [p] "r"(psr) : "cc"); \
	*flags = f >> 27;						\
	return r;							\
}

// Comparisons have no destination register, so this variant returns a constant 0 to fit op3_t and
// only the flags carry information.
#define OPC(name, text)							\
static uint32_t name(uint32_t a, uint32_t b, uint32_t psr, uint32_t *flags) \
{									\
	uint32_t f;							\
	__asm__ volatile("msr cpsr_f, %[p]\n\t" text "\n\tmrs %[f], cpsr" \
	    : [f] "=&r"(f) : [a] "r"(a), [b] "r"(b), [p] "r"(psr) : "cc"); \
	*flags = f >> 27;						\
	return 0;							\
}

// The carry preset is an operand here: adcs of 1 and 1 gives 2 with C clear and 3 with C set,
// while sbcs subtracts one more when C is clear. Forms without the s suffix must hand the preset
// flags back unchanged.
OP3(o_adds, "adds %[r], %[a], %[b]")
OP3(o_adcs, "adcs %[r], %[a], %[b]")
OP3(o_subs, "subs %[r], %[a], %[b]")
OP3(o_sbcs, "sbcs %[r], %[a], %[b]")
OP3(o_rsbs, "rsbs %[r], %[a], %[b]")
OP3(o_rscs, "rscs %[r], %[a], %[b]")
OP3(o_ands, "ands %[r], %[a], %[b]")
OP3(o_orrs, "orrs %[r], %[a], %[b]")
OP3(o_eors, "eors %[r], %[a], %[b]")
OP3(o_bics, "bics %[r], %[a], %[b]")
OP3(o_movs, "movs %[r], %[b]")
OP3(o_mvns, "mvns %[r], %[b]")
OP3(o_adc, "adc %[r], %[a], %[b]")
OP3(o_sbc, "sbc %[r], %[a], %[b]")
OP3(o_rsc, "rsc %[r], %[a], %[b]")
OPC(o_cmp, "cmp %[a], %[b]")
OPC(o_cmn, "cmn %[a], %[b]")
OPC(o_tst, "tst %[a], %[b]")
OPC(o_teq, "teq %[a], %[b]")
// Shifter operands: immediate amounts, register amounts, rotated immediates.
OP3(s_lsl0, "movs %[r], %[a], lsl #0")
OP3(s_lsl1, "movs %[r], %[a], lsl #1")
OP3(s_lsl31, "movs %[r], %[a], lsl #31")
OP3(s_lsr1, "movs %[r], %[a], lsr #1")
OP3(s_lsr31, "movs %[r], %[a], lsr #31")
OP3(s_lsr32, "movs %[r], %[a], lsr #32")
OP3(s_asr1, "movs %[r], %[a], asr #1")
OP3(s_asr31, "movs %[r], %[a], asr #31")
OP3(s_asr32, "movs %[r], %[a], asr #32")
OP3(s_ror1, "movs %[r], %[a], ror #1")
OP3(s_ror31, "movs %[r], %[a], ror #31")
OP3(s_rrx, "movs %[r], %[a], rrx")
OP3(s_lslr, "movs %[r], %[a], lsl %[b]")
OP3(s_lsrr, "movs %[r], %[a], lsr %[b]")
OP3(s_asrr, "movs %[r], %[a], asr %[b]")
OP3(s_rorr, "movs %[r], %[a], ror %[b]")
OP3(s_andsh, "ands %[r], %[a], %[b], ror #7")
OP3(s_addsh, "adds %[r], %[a], %[b], lsl #3")
OP3(s_subsh, "subs %[r], %[a], %[b], asr %[b]")
OP3(s_imm1, "movs %[r], #0xff000000")
OP3(s_imm2, "ands %[r], %[a], #0xf000000f")
OP3(s_imm3, "eors %[r], %[a], #0x3fc")
OP3(s_imm4, "adds %[r], %[a], #0x80000000")
OP3(s_tstimm, "tst %[a], #0xc0000000\n\tmov %[r], #0")
OP3(s_addpc, "add %[r], pc, %[a], lsl #0\n\tsub %[r], %[r], pc")
// Conditional execution of every condition code.
OP3(c_all, "mov %[r], #0\n\t"
    "cmp %[a], %[b]\n\t"
    "orreq %[r], %[r], #1\n\torrne %[r], %[r], #2\n\t"
    "orrcs %[r], %[r], #4\n\torrcc %[r], %[r], #8\n\t"
    "orrmi %[r], %[r], #16\n\torrpl %[r], %[r], #32\n\t"
    "orrvs %[r], %[r], #64\n\torrvc %[r], %[r], #128\n\t"
    "orrhi %[r], %[r], #256\n\torrls %[r], %[r], #512\n\t"
    "orrge %[r], %[r], #1024\n\torrlt %[r], %[r], #2048\n\t"
    "orrgt %[r], %[r], #4096\n\torrle %[r], %[r], #8192")
// Multiplies.
OP3(m_muls, "muls %[r], %[a], %[b]")
OP3(m_mla, "mla %[r], %[a], %[b], %[a]")
OP3(m_smulbb, "smulbb %[r], %[a], %[b]")
OP3(m_smulbt, "smulbt %[r], %[a], %[b]")
OP3(m_smultb, "smultb %[r], %[a], %[b]")
OP3(m_smultt, "smultt %[r], %[a], %[b]")
OP3(m_smulwb, "smulwb %[r], %[a], %[b]")
OP3(m_smulwt, "smulwt %[r], %[a], %[b]")
OP3(m_smlabb, "smlabb %[r], %[a], %[b], %[a]")
OP3(m_smlatt, "smlatt %[r], %[a], %[b], %[b]")
OP3(m_smlawb, "smlawb %[r], %[a], %[b], %[a]")
OP3(m_smlawt, "smlawt %[r], %[a], %[b], %[b]")
OP3(m_qadd, "qadd %[r], %[a], %[b]")
OP3(m_qsub, "qsub %[r], %[a], %[b]")
OP3(m_qdadd, "qdadd %[r], %[a], %[b]")
OP3(m_qdsub, "qdsub %[r], %[a], %[b]")
OP3(m_clz, "clz %[r], %[a]")

static const struct {
	// Printed as the heading of the operation's block. Shifts by a register amount are listed in
	// shifts instead, because they need amounts rather than vals as second operand.
	const char *name;
	op3_t fn;
} ops[] = {
	{"adds", o_adds}, {"adcs", o_adcs}, {"subs", o_subs}, {"sbcs", o_sbcs},
	{"rsbs", o_rsbs}, {"rscs", o_rscs}, {"ands", o_ands}, {"orrs", o_orrs},
	{"eors", o_eors}, {"bics", o_bics}, {"movs", o_movs}, {"mvns", o_mvns},
	{"adc", o_adc}, {"sbc", o_sbc}, {"rsc", o_rsc}, {"cmp", o_cmp},
	{"cmn", o_cmn}, {"tst", o_tst}, {"teq", o_teq},
	{"lsl0", s_lsl0}, {"lsl1", s_lsl1}, {"lsl31", s_lsl31}, {"lsr1", s_lsr1},
	{"lsr31", s_lsr31}, {"lsr32", s_lsr32}, {"asr1", s_asr1}, {"asr31", s_asr31},
	{"asr32", s_asr32}, {"ror1", s_ror1}, {"ror31", s_ror31}, {"rrx", s_rrx},
	{"andsh", s_andsh}, {"addsh", s_addsh}, {"subsh", s_subsh},
	{"imm1", s_imm1}, {"imm2", s_imm2}, {"imm3", s_imm3}, {"imm4", s_imm4},
	{"tstimm", s_tstimm}, {"addpc", s_addpc}, {"cond", c_all},
	{"muls", m_muls}, {"mla", m_mla}, {"smulbb", m_smulbb}, {"smulbt", m_smulbt},
	{"smultb", m_smultb}, {"smultt", m_smultt}, {"smulwb", m_smulwb},
	{"smulwt", m_smulwt}, {"smlabb", m_smlabb}, {"smlatt", m_smlatt},
	{"smlawb", m_smlawb}, {"smlawt", m_smlawt}, {"qadd", m_qadd}, {"qsub", m_qsub},
	{"qdadd", m_qdadd}, {"qdsub", m_qdsub}, {"clz", m_clz},
};

// A register shift uses only the bottom byte of the amount: 256 acts as 0, 0x101 as 1 and
// 0xffffffe0 as 224. The neighbours 31, 32 and 33 matter for the carry: lsl by 32 gives 0 with bit
// 0 in C, while lsl by 33 gives 0 with C clear.
static const uint32_t amounts[] = {0, 1, 4, 31, 32, 33, 64, 255, 256, 0x101, 0xffffffe0};
static const struct {
	const char *name;
	op3_t fn;
} shifts[] = {{"lslr", s_lslr}, {"lsrr", s_lsrr}, {"asrr", s_asrr}, {"rorr", s_rorr}};

// Each output line fixes the first operand and holds 11 second operands times 3 presets, so 33
// result and flag pairs. As a check on one row, "cond" with both operands 0 sets the bits for eq,
// cs, pl, vc, ls, ge and le, which add up to 0x26a5.
static void
dp_suite(void)
{
	for (unsigned o = 0; o < sizeof(ops) / sizeof(ops[0]); o++) {
		out_str(ops[o].name);
		out_nl();
		for (unsigned i = 0; i < NVALS; i++) {
			for (unsigned j = 0; j < NVALS; j++) {
				for (unsigned p = 0; p < NPRESETS; p++) {
					uint32_t f, r = ops[o].fn(vals[i], vals[j], presets[p], &f);
					out_hex(r);
					out_hex(f);
				}
			}
			out_nl();
		}
	}
	// The bound is the number of entries in shifts, so it has to change together with that table.
	for (unsigned s = 0; s < 4; s++) {
		out_str(shifts[s].name);
		out_nl();
		for (unsigned i = 0; i < NVALS; i++) {
			for (unsigned j = 0; j < sizeof(amounts) / sizeof(amounts[0]); j++) {
				for (unsigned p = 0; p < NPRESETS; p++) {
					uint32_t f, r = shifts[s].fn(vals[i], amounts[j], presets[p], &f);
					out_hex(r);
					out_hex(f);
				}
			}
			out_nl();
		}
	}
}

static void
long_mul_suite(void)
{
	out_str("long multiplies");
	out_nl();
	for (unsigned i = 0; i < NVALS; i++) {
		for (unsigned j = 0; j < NVALS; j++) {
			uint32_t a = vals[i], b = vals[j], lo, hi, f;
			// Flags start at zero, so any bit printed comes from the multiply, whose N and Z
			// describe the full 64-bit product. For 0xffffffff squared, the unsigned form gives hi
			// 0xfffffffe and lo 1; the signed form below gives hi 0 and lo 1.
			__asm__ volatile("msr cpsr_f, #0\n\tumulls %0, %1, %3, %4\n\tmrs %2, cpsr"
			    : "=&r"(lo), "=&r"(hi), "=&r"(f) : "r"(a), "r"(b) : "cc");
			out_hex(lo); out_hex(hi); out_hex(f >> 27);
			__asm__ volatile("msr cpsr_f, #0\n\tsmulls %0, %1, %3, %4\n\tmrs %2, cpsr"
			    : "=&r"(lo), "=&r"(hi), "=&r"(f) : "r"(a), "r"(b) : "cc");
			out_hex(lo); out_hex(hi); out_hex(f >> 27);
			// The accumulator starts as the 64-bit value a:b and is reloaded before each
			// instruction, since each one overwrites it. With both operands 0xffffffff, umlal
			// wraps to hi 0xfffffffe and lo 0, which exercises the carry between the halves.
			lo = b; hi = a;
			__asm__ volatile("umlal %0, %1, %2, %3" : "+r"(lo), "+r"(hi) : "r"(a), "r"(b));
			out_hex(lo); out_hex(hi);
			lo = b; hi = a;
			__asm__ volatile("smlal %0, %1, %2, %3" : "+r"(lo), "+r"(hi) : "r"(a), "r"(b));
			out_hex(lo); out_hex(hi);
			lo = b; hi = a;
			// The signed bottom half of a times the signed top half of b: for 0x0000ffff and
			// 0x8000ffff that is -1 * -32768, so 0x8000 is added to the accumulator.
			__asm__ volatile("smlalbt %0, %1, %2, %3" : "+r"(lo), "+r"(hi) : "r"(a), "r"(b));
			out_hex(lo); out_hex(hi);
			out_nl();
		}
	}
}

// The doubleword alignment is for ldrd and strd; the base used by the cases, mem[32], is at byte
// 128 and keeps it.
static uint32_t mem[64] __attribute__((aligned(8)));

// The four bytes of a word differ, so a load from the wrong byte lane shows. Each byte also has
// its top bit set, so sign-extending loads differ from zero-extending ones; mem[32] becomes
// 0x21212121 ^ 0x80c0e0f0 = 0xa1e1c1d1.
static void
mem_reset(void)
{
	for (unsigned i = 0; i < 64; i++)
		mem[i] = 0x01010101u * (i + 1) ^ 0x80c0e0f0u;
}

// Rotating before each xor makes the hash depend on a word's position as well as its value, and a
// change to any single word always changes it.
static void
mem_dump(void)
{
	uint32_t h = 0;
	for (unsigned i = 0; i < 64; i++)
		h = (h << 5 | h >> 27) ^ mem[i];
	out_hex(h);
}

// Loads: result, base after, for every addressing form.
#define LD(text)							\
	do {								\
		mem_reset();						\
		uint32_t *b = &mem[32], r, k = 4;			\
		__asm__ volatile(text : "=&r"(r), "+r"(b) : "r"(k) : "memory", "r2", "r3"); \
		out_hex(r);						\
		out_hex((uint32_t)((char *)b - (char *)mem));		\
		out_str(#text);						\
		out_nl();						\
	} while (0)

// Operand numbers differ from LD: here %0 is the base, %1 the value and %2 the offset 4. The base
// is printed relative to mem, so it is 0x80 without writeback and 0x7c after a writeback of -4.
// The memory clobber makes mem_reset's stores land before the asm and mem_dump read afterwards.
#define ST(text)							\
	do {								\
		mem_reset();						\
		uint32_t *b = &mem[32], v = 0xa5b6c7d8, k = 4;		\
		__asm__ volatile(text : "+r"(b) : "r"(v), "r"(k) : "memory", "r2", "r3"); \
		mem_dump();						\
		out_hex((uint32_t)((char *)b - (char *)mem));		\
		out_str(#text);						\
		out_nl();						\
	} while (0)

static void
addr_suite(void)
{
	out_str("addressing");
	out_nl();
	LD("ldr %0, [%1]");
	LD("ldr %0, [%1, #8]");
	LD("ldr %0, [%1, #-12]");
	LD("ldr %0, [%1, #8]!");
	LD("ldr %0, [%1, #-8]!");
	LD("ldr %0, [%1], #4");
	LD("ldr %0, [%1], #-20");
	// The index register holds 4, so lsl #2 reaches 16 bytes up, to mem[36].
	LD("ldr %0, [%1, %2, lsl #2]");
	LD("ldr %0, [%1, -%2, lsl #3]");
	LD("ldr %0, [%1, %2, lsl #2]!");
	LD("ldr %0, [%1], %2, lsl #4");
	LD("ldr %0, [%1], -%2, lsl #2");
	LD("ldrb %0, [%1, %2, lsr #1]");
	// asr #32 of 4 is 0, so this reads the base word itself; ror #30 in the next case turns 4 into
	// 16.
	LD("ldr %0, [%1, %2, asr #32]");
	LD("ldr %0, [%1, %2, ror #30]");
	LD("ldrb %0, [%1, #5]");
	LD("ldrb %0, [%1, #-3]!");
	LD("ldrb %0, [%1], #7");
	LD("ldrb %0, [%1, %2]");
	LD("ldrb %0, [%1, -%2]!");
	LD("ldrh %0, [%1, #6]");
	LD("ldrh %0, [%1, #-2]!");
	LD("ldrh %0, [%1], #10");
	LD("ldrh %0, [%1, %2]");
	LD("ldrsh %0, [%1, #2]");
	LD("ldrsh %0, [%1, #-14]");
	LD("ldrsh %0, [%1], -%2");
	LD("ldrsb %0, [%1, #3]");
	LD("ldrsb %0, [%1, #-1]!");
	LD("ldrsb %0, [%1, %2]");
	// The user-access forms exist only post-indexed, so the base moves in each of these cases.
	LD("ldrt %0, [%1], #4");
	LD("ldrbt %0, [%1], #-1");
	LD("ldrt %0, [%1], %2, lsl #2");
	// ldrd needs an even and odd register pair, fixed here as r2 and r3, and both words are folded
	// into the one printed result.
	LD("ldrd r2, r3, [%1, #8]\n\teor %0, r2, r3, ror #3");
	LD("ldrd r2, r3, [%1, #-16]!\n\tadd %0, r2, r3");
	LD("ldrd r2, r3, [%1], #24\n\tsub %0, r2, r3");
	LD("ldrd r2, r3, [%1, #-8]\n\tsub %0, r3, r2");
	ST("str %1, [%0, #4]");
	ST("str %1, [%0, #-4]!");
	ST("str %1, [%0], #12");
	ST("str %1, [%0, %2, lsl #2]!");
	ST("str %1, [%0], -%2, lsl #3");
	ST("strb %1, [%0, #1]");
	ST("strb %1, [%0, #-7]!");
	ST("strb %1, [%0], %2");
	ST("strh %1, [%0, #2]");
	ST("strh %1, [%0, #-6]!");
	ST("strh %1, [%0], #-2");
	ST("strh %1, [%0, -%2]");
	ST("strt %1, [%0], #4");
	ST("strbt %1, [%0], #5");
	ST("mov r2, %1\n\tmov r3, %2\n\tstrd r2, r3, [%0, #8]");
	ST("mov r2, %1\n\tmov r3, %2\n\tstrd r2, r3, [%0, #-8]!");
	ST("mov r2, %1\n\tmov r3, %2\n\tstrd r2, r3, [%0], #16");
	ST("mov r2, %1\n\tmov r3, %2\n\tstrd r2, r3, [%0, #-24]");
	ST("swp %1, %1, [%0]\n\tstr %1, [%0, #4]");
	ST("swpb %1, %1, [%0]\n\tstr %1, [%0, #4]");
}

// A store to r15-relative data and back: literal pools and pc reads.
static void
misc_suite(void)
{
	uint32_t r, f;
	out_str("misc");
	out_nl();
	// Q is sticky and goes away only by a write to the status register, so this sets all five
	// flags and then clears them; the two printed words should be 1f and 0.
	__asm__ volatile("msr cpsr_f, #0xf8000000\n\tmrs %0, cpsr\n\tmsr cpsr_f, #0\n\tmrs %1, cpsr"
	    : "=&r"(r), "=&r"(f) : : "cc");
	out_hex(r >> 27);
	out_hex(f >> 27);
	out_nl();
}

int
main(void)
{
	dp_suite();
	long_mul_suite();
	addr_suite();
	misc_suite();
	ldm_suite();
	thumb_suite();
	out_str("done");
	out_nl();
	out_flush();
	return 0;
}
