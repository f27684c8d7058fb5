// The ARM disassembler through its interface record: the words whose
// texts are fixed, one line for any word, and a corpus over every table
// entry for the comparison against objdump (tests/ddb/host).

#include "sys/types.h"
#include "sys/systm.h"
#include "arch/arm/arm/disassem.h"
#include "tests/runner/ktest.h"

// Feeds instruction words to the ARM disassembler and checks the text it gives back. The words sit
// in an array that the disassembler reads as its memory through callbacks, and what it prints
// collects in one buffer that has to be rewound before each instruction. One test compares fixed
// texts, one counts pseudo-random words whose output is not a single line, and one builds a
// corpus, times it and hands the listing to a dump function.
bool	ddb_disasm_dump(const char *);
uint64_t ddb_host_now_ns();
int	ddb_disasm_passes();

namespace {

uint32_t words[2048];
char out[1 << 18];
int out_len;

// The address is a byte offset into words, so it must stay below 0x2000 (2048 words of 4 bytes).
u_int
rd(u_int a)
{
	return words[a / 4];
}

void
pr(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void
pr(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(out + out_len, sizeof(out) - (size_t)out_len, fmt, ap);
	va_end(ap);
	if (n > 0)
		out_len += n;
	// vsnprintf returns the uncut length, so a long text could push out_len past the buffer. The
	// clamp leaves it on the terminator, and the next call still gets a size of at least 1.
	if (out_len > (int)sizeof(out) - 1)
		out_len = (int)sizeof(out) - 1;
}

void
paddr(u_int a)
{
	pr("0x%08x", a);
}

const struct disasm_interface di = {rd, paddr, pr};

// The result points into out and lasts only until the next call. The address also matters for
// pc-relative forms, whose targets are counted from it.
const char *
dis(uint32_t w, u_int at = 0)
{
	out_len = 0;
	out[0] = '\0';
	words[at / 4] = w;
	disasm(&di, at, 0);
	return out;
}

} // namespace

KTEST(ddb_disasm, fixed_words)
{
	// Targets assume address 0, where the pc reads as 8: 0xe59f0010 loads from 8 + 0x10 = 0x18,
	// 0xe51f0010 from 8 - 0x10 = 0xfffffff8, and 0xeafffffe branches by -2 words to 8 - 8 = 0. In
	// 0xfb000000 the low opcode bit adds a halfword, giving 0xa.
	static const struct {
		uint32_t word;
		const char *text;
	} cases[] = {
		{0xe1a00000, "mov\tr0, r0\n"},
		{0xe3a00001, "mov\tr0, #0x00000001\n"},
		{0x01a00000, "moveq\tr0, r0\n"},
		{0xe92d4010, "stmfd\tr13!, {r4, r14}\n"},
		{0xe8bd8010, "ldmfd\tr13!, {r4, r15}\n"},
		{0xe7ffffff, "und\t0xe7ffffff\n"},
		{0xe59f0010, "ldr\tr0, 0x00000018\n"},
		{0xe51f0010, "ldr\tr0, 0xfffffff8\n"},
		{0xe1600080, "und\t0xe1600080\n"},		// smulbb
		{0xe1000050, "und\t0xe1000050\n"},		// qadd
		{0xe0910002, "adds\tr0, r1, r2\n"},
		{0x10910002, "addnes\tr0, r1, r2\n"},
		{0xe1b00122, "movs\tr0, r2, lsr #2\n"},
		{0xe1a00351, "mov\tr0, r1, asr r3\n"},
		{0xe1a00061, "mov\tr0, r1, rrx\n"},
		{0xe4112004, "ldr\tr2, [r1], -#0x004\n"},
		{0xe5b12004, "ldr\tr2, [r1, #0x004]!\n"},
		{0xe5912000, "ldr\tr2, [r1]\n"},
		{0xe7912103, "ldr\tr2, [r1, r3, lsl #2]\n"},
		{0xe1d120b2, "ldrh\tr2, [r1, #0x02]\n"},
		{0xe8900003, "ldmia\tr0, {r0-r1}\n"},
		{0xe8a0400f, "stmia\tr0!, {r0-r3, r14}\n"},
		{0xe8d08000, "ldmia\tr0, {r15}^\n"},
		{0xeafffffe, "b\t0x00000000\n"},
		{0xebfffffe, "bl\t0x00000000\n"},
		{0xfa000000, "blx\t0x00000008\n"},
		{0xfb000000, "blx\t0x0000000a\n"},
		{0xe12fff1e, "bx\tr14\n"},
		{0xe10f0000, "mrs\tr0, cpsr\n"},
		{0xe169f000, "msr\tspsr_cf, r0\n"},
		{0xe16f0f11, "clz\tr0, r1\n"},
		{0xe1201273, "bkpt\t0x0123\n"},
		{0xef000011, "swi\t0x00000011\n"},
		{0xe1012092, "swp\tr2, r2, [r1]\n"},
		{0xee070f15, "mcr\tp15, 0, r0, c7, c5, 0\n"},
		{0xee110f10, "mrc\tp15, 0, r0, c1, c0, 0\n"},
		{0xe0010392, "mul\tr1, r2, r3\n"},
		{0xe0a10392, "umlal\tr0, r1, r2, r3\n"},
		{0xee000100, "adfs\tf0, f0, f0\n"},
		{0xee00010f, "adfs\tf0, f0, #10.0\n"},
		{0xed900100, "ldf\tf0, [r0, #0x000]\n"},
		{0xe1c020d0, "und\t0xe1c020d0\n"},		// ldrd
		{0xe1500001, "cmp\tr0, r1\n"},
		{0xe150f001, "cmpp\tr0, r1\n"},
	};
	for (const auto &c : cases)
		KT_EXPECT_STREQ(dis(c.word), c.text);
	out_len = 0;
	// An address with bit 1 set is taken as Thumb and advances by 2, an ARM one by 4. The return
	// value is the next address.
	KT_EXPECT_EQ(disasm(&di, 2, 0), 4u);
	KT_EXPECT_STREQ(out, "thumb insn\n");
	out_len = 0;
	KT_EXPECT_EQ(disasm(&di, 8, 0), 12u);
}

// Any word gives exactly one line and no unknown format letter.
KTEST(ddb_disasm, random_words_one_line)
{
	// The fixed seed makes every run try the same words, so a failure repeats.
	uint32_t seed = 99;
	int bad = 0;
	for (int i = 0; i < 20000; i++) {
		seed = seed * 1664525u + 1013904223u;
		const char *t = dis(seed);
		const char *nl = strchr(t, '\n');
		// The newline has to exist and be the last character, which rules out both an unfinished
		// line and a second one.
		bool ok = nl != nullptr && nl[1] == '\0' && strstr(t, "unknown]") == nullptr;
		// Every bad word is counted, but only the first three print their text, through a
		// comparison meant to fail.
		if (!ok && bad++ < 3)
			KT_EXPECT_STREQ(t, "one line");
	}
	KT_EXPECT_EQ(bad, 0);
}

// The corpus: for each table entry of the processor's instruction set,
// words with its fixed bits and random free bits, in every condition.
KTEST(ddb_disasm, corpus_dump)
{
	// The mask selects the bits an entry fixes and the pattern gives their values. Each entry
	// yields 16 words, so the words array has room for 128 entries.
	static const struct {
		uint32_t mask, pattern;
	} entries[] = {
#define E(m, p) {m, p}
		E(0x0f000000, 0x0f000000), E(0x0f000000, 0x0a000000), E(0x0f000000, 0x0b000000),
		E(0x0fe000f0, 0x00000090), E(0x0fe000f0, 0x00200090), E(0x0fe000f0, 0x00800090),
		E(0x0fe000f0, 0x00c00090), E(0x0fe000f0, 0x00a00090), E(0x0fe000f0, 0x00e00090),
		E(0x0d700000, 0x04200000), E(0x0d700000, 0x04300000), E(0x0d700000, 0x04600000),
		E(0x0d700000, 0x04700000), E(0x0c500000, 0x04000000), E(0x0c500000, 0x04100000),
		E(0x0c500000, 0x04400000), E(0x0c500000, 0x04500000), E(0x0e1f0000, 0x080d0000),
		E(0x0e1f0000, 0x081d0000), E(0x0e100000, 0x08000000), E(0x0e100000, 0x08100000),
		E(0x0e1000f0, 0x00100090), E(0x0e1000f0, 0x001000d0), E(0x0e1000f0, 0x001000b0),
		E(0x0e1000f0, 0x000000b0), E(0x0e1000f0, 0x001000f0), E(0x0ff00ff0, 0x01000090),
		E(0x0ff00ff0, 0x01400090), E(0x0fbf0fff, 0x010f0000), E(0x0fb0fff0, 0x0120f000),
		E(0x0fb0f000, 0x0320f000), E(0x0ffffff0, 0x012fff10), E(0x0fff0ff0, 0x016f0f10),
		E(0x0ffffff0, 0x012fff30), E(0xfff000f0, 0xe1200070), E(0x0de00000, 0x00000000),
		E(0x0de00000, 0x00200000), E(0x0de00000, 0x00400000), E(0x0de00000, 0x00600000),
		E(0x0de00000, 0x00800000), E(0x0de00000, 0x00a00000), E(0x0de00000, 0x00c00000),
		E(0x0de00000, 0x00e00000), E(0x0df00000, 0x01100000), E(0x0df00000, 0x01300000),
		E(0x0df00000, 0x01500000), E(0x0df00000, 0x01700000), E(0x0de00000, 0x01800000),
		E(0x0de00000, 0x01a00000), E(0x0de00000, 0x01c00000), E(0x0de00000, 0x01e00000),
		E(0x0f100010, 0x0e000010), E(0x0f100010, 0x0e100010), E(0x0f000010, 0x0e000000),
		E(0x0e100000, 0x0c100000), E(0x0e100000, 0x0c000000),
#undef E
	};
	uint32_t seed = 7;
	int n = 0;
	for (const auto &e : entries) {
		for (int k = 0; k < 16; k++) {
			seed = seed * 1664525u + 1013904223u;
			// With mask 0x0f000000 and pattern 0x0a000000, a seed of 0x12345678 gives 0x1a345678.
			// The condition is then replaced from k, so 0 to 14 each appear and k = 15 repeats
			// condition 0. An entry that fixes the top four bits keeps its own.
			uint32_t w = (seed & ~e.mask) | e.pattern;
			// Every condition but never (its space is another instruction set).
			if ((e.mask & 0xf0000000u) != 0xf0000000u)
				w = (w & 0x0fffffffu) | ((uint32_t)(k % 15) << 28);
			// Coprocessor forms on the system coprocessors, which objdump
			// reads in the generic syntax (it names others' own
			// instructions); coprocessor transfers pre-indexed.
			if ((e.pattern & 0x0e000000u) == 0x0e000000u ||
			    (e.pattern & 0x0e000000u) == 0x0c000000u)
				w = (w & ~0xf00u) | ((14u + (uint32_t)(k & 1)) << 8);
			// Bit 24 selects pre-indexing; left random, it would be clear in some words and make
			// them post-indexed or another form.
			if ((e.pattern & 0x0e000000u) == 0x0c000000u)
				w |= 1u << 24;
			words[n++] = w;
		}
	}
	static char text[1 << 19];
	// The rate over the whole corpus, for the benchmark.
	int passes = ddb_disasm_passes();
	// The loop calls disasm directly because dis would store its word at address 0 and overwrite
	// the corpus.
	uint64_t t0 = ddb_host_now_ns();
	for (int pass = 0; pass < passes; pass++)
		for (int i = 0; i < n; i++) {
			out_len = 0;
			disasm(&di, (u_int)(4 * i), 0);
		}
	uint64_t ns = ddb_host_now_ns() - t0;
	// Words per second: 10 passes over 800 words in 1000000 ns give 8000000. A clock that did not
	// advance gives 0 instead of a division by zero.
	int len = snprintf(text, sizeof(text), "#rate %llu\n",
	    (unsigned long long)(ns == 0 ? 0 : (uint64_t)passes * (uint64_t)n * 1000000000ull / ns));
	for (int i = 0; i < n; i++) {
		out_len = 0;
		disasm(&di, (u_int)(4 * i), 0);
		// The disassembled text brings its own newline, so the format adds none.
		len += snprintf(text + len, sizeof(text) - (size_t)len, "%08x\t%s", words[i], out);
	}
	KT_EXPECT(len < (int)sizeof(text) - 1);
	// Run by hand (or by the objdump comparison) this writes the corpus.
	ddb_disasm_dump(text);
}
