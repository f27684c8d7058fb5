// The filter machine and its validator with hand-assembled programs whose
// answers are worked out by hand, and a bounded fuzz run that holds every
// accepted program to the same answer on a flat buffer and on a chain.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/mbuf.h"
#include "net/bpf.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/net/net_env.h"

namespace {

constexpr bpf_insn
I(uint16_t code, uint32_t k, uint8_t jt = 0, uint8_t jf = 0)
{
	return bpf_insn{code, jt, jf, k};
}

// Copies buf into a chain of mbufs of the given lengths.
struct chain {
	struct mbuf *head = nullptr;
	explicit chain(const u_char *buf, const int *lens, int n)
	{
		struct mbuf *last = nullptr;
		int off = 0;
		for (int i = 0; i < n; i++) {
			struct mbuf *m = m_get(M_WAIT, MT_DATA);
			memcpy(mtod(m, char *), buf + off, (size_t)lens[i]);
			m->m_len = lens[i];
			if (last == nullptr)
				head = m;
			else
				last->m_next = m;
			last = m;
			off += lens[i];
		}
	}
	~chain() { m_freem(head); }
	const u_char *pkt() const { return (const u_char *)head; }
};

// An Ethernet/IPv4/UDP frame to port 53, IHL 6 (an option word).
void
udp_frame(u_char *f, int len)
{
	memset(f, 0, (size_t)len);
	f[12] = 0x08;
	f[13] = 0x00;
	f[14] = 0x46;
	f[23] = 17;
	f[14 + 24 + 2] = 0;
	f[14 + 24 + 3] = 53;
}

} // namespace

KTEST(bpf, returns_loads_and_arithmetic_by_hand)
{
	net_boot();
	u_char f[80];
	udp_frame(f, sizeof(f));
	const bpf_insn all[] = {I(BPF_RET | BPF_K, 0xffffffff)};
	const bpf_insn none[] = {I(BPF_RET | BPF_K, 0)};
	// ip and udp and dst port 53: 96 bytes, else 0.
	const bpf_insn dns[] = {
	    I(BPF_LD | BPF_H | BPF_ABS, 12),
	    I(BPF_JMP | BPF_JEQ | BPF_K, 0x800, 0, 6),
	    I(BPF_LD | BPF_B | BPF_ABS, 23),
	    I(BPF_JMP | BPF_JEQ | BPF_K, 17, 0, 4),
	    I(BPF_LDX | BPF_MSH | BPF_B, 14),
	    I(BPF_LD | BPF_H | BPF_IND, 16),
	    I(BPF_JMP | BPF_JEQ | BPF_K, 53, 0, 1),
	    I(BPF_RET | BPF_K, 96),
	    I(BPF_RET | BPF_K, 0),
	};
	// 40-bit shift, negate, divide, scratch round trip: returns
	// ((len << 40) + -(-7)) / 7 * 3 via memory = 3.
	const bpf_insn arith[] = {
	    I(BPF_LD | BPF_W | BPF_LEN, 0),
	    I(BPF_ALU | BPF_LSH | BPF_K, 40),
	    I(BPF_ST, 3),
	    I(BPF_LD | BPF_IMM, 7),
	    I(BPF_ALU | BPF_NEG, 0),
	    I(BPF_ALU | BPF_NEG, 0),
	    I(BPF_ALU | BPF_DIV | BPF_K, 7),
	    I(BPF_ALU | BPF_MUL | BPF_K, 3),
	    I(BPF_LDX | BPF_MEM, 3),
	    I(BPF_ALU | BPF_ADD | BPF_X, 0),
	    I(BPF_RET | BPF_A, 0),
	};
	// Shift by X = 33 (low 8 bits of 0x121) gives 0 too; divide by X = 0 rejects.
	const bpf_insn shx[] = {
	    I(BPF_LD | BPF_IMM, 0xffffffff), I(BPF_LDX | BPF_IMM, 0x121),
	    I(BPF_ALU | BPF_RSH | BPF_X, 0), I(BPF_ALU | BPF_ADD | BPF_K, 5),
	    I(BPF_RET | BPF_A, 0)};
	const bpf_insn divx0[] = {
	    I(BPF_LD | BPF_IMM, 10), I(BPF_ALU | BPF_DIV | BPF_X, 0), I(BPF_RET | BPF_K, 1)};
	// A load one byte past the end rejects; one ending at the end passes.
	const bpf_insn edge_ok[] = {I(BPF_LD | BPF_W | BPF_ABS, 76), I(BPF_RET | BPF_K, 9)};
	const bpf_insn edge_bad[] = {I(BPF_LD | BPF_W | BPF_ABS, 77), I(BPF_RET | BPF_K, 9)};
	const bpf_insn bad_op[] = {I(0xe4, 0), I(BPF_RET | BPF_K, 9)};

	struct {
		const bpf_insn *p;
		int n;
		u_int want;
	} cases[] = {
	    {all, 1, 0xffffffff}, {none, 1, 0}, {dns, 9, 96}, {arith, 11, 3},
	    {shx, 5, 5}, {divx0, 3, 0}, {edge_ok, 2, 9}, {edge_bad, 2, 0}, {bad_op, 2, 0},
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(bpf_filter(c.p, f, sizeof(f), sizeof(f)), c.want);
		const int lens[] = {10, 20, 50};
		chain ch(f, lens, 3);
		KT_EXPECT_EQ(bpf_filter(c.p, ch.pkt(), sizeof(f), 0), c.want);
	}
	KT_EXPECT_EQ(bpf_filter(nullptr, f, 1, 1), 0xffffffffu);
	f[37] = 1; // the DNS port check now fails
	f[14 + 24 + 3] = 54;
	KT_EXPECT_EQ(bpf_filter(dns, f, sizeof(f), sizeof(f)), 0u);
}

KTEST(bpf, chain_loads_span_two_buffers_not_three)
{
	net_boot();
	u_char b[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
	const bpf_insn w2[] = {I(BPF_LD | BPF_W | BPF_ABS, 2), I(BPF_RET | BPF_A, 0)};
	const bpf_insn h3[] = {I(BPF_LD | BPF_H | BPF_ABS, 3), I(BPF_RET | BPF_A, 0)};
	const int two[] = {3, 5};
	chain c2(b, two, 2);
	KT_EXPECT_EQ(bpf_filter(w2, c2.pkt(), 8, 0), 0x33445566u);
	KT_EXPECT_EQ(bpf_filter(h3, c2.pkt(), 8, 0), 0x4455u);
	const int three[] = {3, 1, 4};
	chain c3(b, three, 3);
	KT_EXPECT_EQ(bpf_filter(w2, c3.pkt(), 8, 0), 0u);
	// Off the end of the chain rejects.
	const bpf_insn w6[] = {I(BPF_LD | BPF_W | BPF_ABS, 6), I(BPF_RET | BPF_K, 1)};
	KT_EXPECT_EQ(bpf_filter(w6, c2.pkt(), 8, 0), 0u);
}

KTEST(bpf, validator_refusals_and_acceptances)
{
	const bpf_insn ok_both[] = {
	    I(BPF_LD | BPF_W | BPF_LEN, 0),
	    I(BPF_JMP | BPF_JGT | BPF_K, 10, 0, 2),
	    I(BPF_ST, 3), I(BPF_JMP | BPF_JA, 1),
	    I(BPF_ST, 3),
	    I(BPF_LD | BPF_MEM, 3), I(BPF_RET | BPF_A, 0)};
	const bpf_insn one_branch[] = {
	    I(BPF_LD | BPF_W | BPF_LEN, 0),
	    I(BPF_JMP | BPF_JGT | BPF_K, 10, 0, 1),
	    I(BPF_ST, 3),
	    I(BPF_LD | BPF_MEM, 3), I(BPF_RET | BPF_A, 0)};
	const bpf_insn before_store[] = {I(BPF_LD | BPF_MEM, 3), I(BPF_ST, 3), I(BPF_RET | BPF_A, 0)};
	const bpf_insn other_word[] = {I(BPF_ST, 2), I(BPF_LDX | BPF_MEM, 3), I(BPF_RET | BPF_A, 0)};
	const bpf_insn div0[] = {I(BPF_ALU | BPF_DIV | BPF_K, 0), I(BPF_RET | BPF_A, 0)};
	const bpf_insn divx[] = {I(BPF_ALU | BPF_DIV | BPF_X, 0), I(BPF_RET | BPF_A, 0)};
	const bpf_insn no_ret[] = {I(BPF_RET | BPF_K, 1), I(BPF_LD | BPF_IMM, 1)};
	const bpf_insn ja_out[] = {I(BPF_JMP | BPF_JA, 1), I(BPF_RET | BPF_K, 1)};
	const bpf_insn ja_wrap[] = {I(BPF_JMP | BPF_JA, 0xffffffff), I(BPF_RET | BPF_K, 1)};
	const bpf_insn jt_out[] = {I(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0), I(BPF_RET | BPF_K, 1)};
	const bpf_insn mem_k[] = {I(BPF_ST, 16), I(BPF_RET | BPF_K, 1)};
	const bpf_insn xor_op[] = {I(0xa4, 1), I(BPF_RET | BPF_K, 1)};
	const bpf_insn mod_op[] = {I(0x94, 1), I(BPF_RET | BPF_K, 1)};
	const bpf_insn bad_mode[] = {I(0xc0, 0), I(BPF_RET | BPF_K, 1)};
	const bpf_insn bad_jmp[] = {I(0x55, 0), I(BPF_RET | BPF_K, 1)};
	struct {
		const bpf_insn *p;
		int n;
		int want;
	} cases[] = {
	    {ok_both, 7, 1}, {divx, 2, 1}, {one_branch, 5, 0}, {before_store, 3, 0},
	    {other_word, 3, 0}, {div0, 2, 0}, {no_ret, 2, 0}, {ja_out, 2, 0},
	    {ja_wrap, 2, 0}, {jt_out, 2, 0}, {mem_k, 2, 0}, {xor_op, 2, 0},
	    {mod_op, 2, 0}, {bad_mode, 2, 0}, {bad_jmp, 2, 0}, {ok_both, 0, 0},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(bpf_validate(c.p, c.n), c.want);

	static bpf_insn big[BPF_MAXINSNS + 1];
	for (auto &i : big)
		i = I(BPF_RET | BPF_K, 1);
	KT_EXPECT_EQ(bpf_validate(big, BPF_MAXINSNS), 1);
	KT_EXPECT_EQ(bpf_validate(big, BPF_MAXINSNS + 1), 0);
}

// Random programs over random packets: every program the validator accepts
// stops, never looks at a byte past the packet (two copies followed by
// different bytes give one answer) and gives the same answer on a chain.
KTEST(bpf, fuzz_validated_programs_agree_flat_and_chained)
{
	net_boot();
	uint32_t seed = 0x2545f491;
	auto rnd = [&seed]() {
		seed ^= seed << 13;
		seed ^= seed >> 17;
		seed ^= seed << 5;
		return seed;
	};
	static const uint16_t codes[] = {
	    0x00, 0x01, 0x02, 0x03, 0x60, 0x61, 0x20, 0x28, 0x30, 0x40, 0x48, 0x50,
	    0xb1, 0x80, 0x81, 0x04, 0x0c, 0x14, 0x1c, 0x24, 0x2c, 0x34, 0x3c, 0x44,
	    0x4c, 0x54, 0x5c, 0x64, 0x6c, 0x74, 0x7c, 0x84, 0x05, 0x15, 0x1d, 0x25,
	    0x2d, 0x35, 0x3d, 0x45, 0x4d, 0x06, 0x16, 0x07, 0x87};
	int accepted = 0;
	for (int round = 0; round < 20000; round++) {
		bpf_insn prog[12];
		const int n = 1 + (int)(rnd() % 12);
		for (int i = 0; i < n; i++) {
			const uint32_t r = rnd();
			prog[i].code = (r & 7) == 0 ? (uint16_t)rnd() : codes[r % (sizeof(codes) / 2)];
			prog[i].jt = (uint8_t)(rnd() % 4);
			prog[i].jf = (uint8_t)(rnd() % 4);
			const uint32_t kr = rnd();
			prog[i].k = (kr & 3) == 0 ? kr : kr % 40;
		}
		if ((rnd() & 1) != 0)
			prog[n - 1] = I(BPF_RET | BPF_A, 0);
		if (!bpf_validate(prog, n))
			continue;
		accepted++;
		const u_int len = 1 + rnd() % 40;
		u_char pkt[64], other[64];
		for (u_int i = 0; i < sizeof(pkt); i++)
			pkt[i] = (u_char)rnd();
		memcpy(other, pkt, len);
		for (u_int i = len; i < sizeof(other); i++)
			other[i] = (u_char)~pkt[i];
		const u_int flat = bpf_filter(prog, pkt, len, len);
		KT_EXPECT_EQ(bpf_filter(prog, other, len, len), flat);
		int lens[8], parts = 0;
		u_int left = len;
		while (left > 0 && parts < 7) {
			const u_int l = parts == 6 ? left : 1 + rnd() % left;
			lens[parts++] = (int)l;
			left -= l;
		}
		if (left > 0)
			lens[parts++] = (int)left;
		chain ch(pkt, lens, parts);
		const u_int chained = bpf_filter(prog, ch.pkt(), len, 0);
		// A chain may reject a load that needs a third buffer; otherwise equal.
		if (chained != flat)
			KT_EXPECT_EQ(chained, 0u);
	}
	KT_EXPECT_GT(accepted, 1000);
}

// Every load size ending exactly at the captured length passes and one
// byte further rejects, on a flat buffer and on a chain; the length loads
// give the length on the wire, not the captured one; an indexed load whose
// offset wraps rejects.
KTEST(bpf, loads_at_the_captured_length_and_the_wire_length)
{
	net_boot();
	u_char f[61];
	for (int i = 0; i < (int)sizeof(f); i++)
		f[i] = (u_char)(0x80 + i);
	const u_int cap = sizeof(f), wire = 1514;
	static const struct {
		const char *what;
		bpf_insn p[4];
		int n;
		u_int want;
	} cases[] = {
	    {"word at the end", {I(BPF_LD | BPF_W | BPF_ABS, 57), I(BPF_RET | BPF_A, 0)}, 2,
		0xb9babbbc},
	    {"word one past", {I(BPF_LD | BPF_W | BPF_ABS, 58), I(BPF_RET | BPF_K, 1)}, 2, 0},
	    {"half at the end", {I(BPF_LD | BPF_H | BPF_ABS, 59), I(BPF_RET | BPF_A, 0)}, 2, 0xbbbc},
	    {"half one past", {I(BPF_LD | BPF_H | BPF_ABS, 60), I(BPF_RET | BPF_K, 1)}, 2, 0},
	    {"byte at the end", {I(BPF_LD | BPF_B | BPF_ABS, 60), I(BPF_RET | BPF_A, 0)}, 2, 0xbc},
	    {"byte one past", {I(BPF_LD | BPF_B | BPF_ABS, 61), I(BPF_RET | BPF_K, 1)}, 2, 0},
	    {"indexed word at the end",
		{I(BPF_LDX | BPF_IMM, 50), I(BPF_LD | BPF_W | BPF_IND, 7), I(BPF_RET | BPF_A, 0)}, 3,
		0xb9babbbc},
	    {"indexed word one past",
		{I(BPF_LDX | BPF_IMM, 50), I(BPF_LD | BPF_W | BPF_IND, 8), I(BPF_RET | BPF_K, 1)}, 3, 0},
	    {"indexed offset wraps",
		{I(BPF_LDX | BPF_IMM, 0xfffffffe), I(BPF_LD | BPF_B | BPF_IND, 4),
		    I(BPF_RET | BPF_K, 1)}, 3, 0},
	    {"header length of the last byte",
		{I(BPF_LDX | BPF_MSH | BPF_B, 60), I(BPF_MISC | BPF_TXA, 0), I(BPF_RET | BPF_A, 0)}, 3,
		0x30},
	    {"header length one past",
		{I(BPF_LDX | BPF_MSH | BPF_B, 61), I(BPF_RET | BPF_K, 1)}, 2, 0},
	    {"length into A", {I(BPF_LD | BPF_W | BPF_LEN, 0), I(BPF_RET | BPF_A, 0)}, 2, wire},
	    {"length into X",
		{I(BPF_LDX | BPF_W | BPF_LEN, 0), I(BPF_MISC | BPF_TXA, 0), I(BPF_RET | BPF_A, 0)}, 3,
		wire},
	};
	for (const auto &c : cases) {
		const bool failed = ktest_failed();
		KT_EXPECT_EQ(bpf_validate(c.p, c.n), 1);
		KT_EXPECT_EQ(bpf_filter(c.p, f, wire, cap), c.want);
		const int lens[] = {20, 39, 2};
		chain ch(f, lens, 3);
		KT_EXPECT_EQ(bpf_filter(c.p, ch.pkt(), wire, 0), c.want);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, c.what);
	}
}

// The validator's bounds just inside: a jump of either kind to the last
// instruction and the last scratch word are accepted; one further is not.
KTEST(bpf, validator_bounds_just_inside_and_just_outside)
{
	static const struct {
		const char *what;
		bpf_insn p[4];
		int n;
		int want;
	} cases[] = {
	    {"always to the last",
		{I(BPF_JMP | BPF_JA, 1), I(BPF_RET | BPF_K, 2), I(BPF_RET | BPF_K, 1)}, 3, 1},
	    {"always past the last",
		{I(BPF_JMP | BPF_JA, 2), I(BPF_RET | BPF_K, 2), I(BPF_RET | BPF_K, 1)}, 3, 0},
	    {"true to the last",
		{I(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0), I(BPF_RET | BPF_K, 2), I(BPF_RET | BPF_K, 1)},
		3, 1},
	    {"true past the last",
		{I(BPF_JMP | BPF_JEQ | BPF_K, 0, 2, 0), I(BPF_RET | BPF_K, 2), I(BPF_RET | BPF_K, 1)},
		3, 0},
	    {"false to the last",
		{I(BPF_JMP | BPF_JGT | BPF_K, 0, 0, 1), I(BPF_RET | BPF_K, 2), I(BPF_RET | BPF_K, 1)},
		3, 1},
	    {"false past the last",
		{I(BPF_JMP | BPF_JGT | BPF_K, 0, 0, 2), I(BPF_RET | BPF_K, 2), I(BPF_RET | BPF_K, 1)},
		3, 0},
	    {"last scratch word",
		{I(BPF_ST, BPF_MEMWORDS - 1), I(BPF_LDX | BPF_MEM, BPF_MEMWORDS - 1),
		    I(BPF_RET | BPF_A, 0)}, 3, 1},
	    {"store past the scratch words",
		{I(BPF_STX, BPF_MEMWORDS), I(BPF_RET | BPF_A, 0)}, 2, 0},
	    {"load past the scratch words",
		{I(BPF_ST, 0), I(BPF_LD | BPF_MEM, BPF_MEMWORDS), I(BPF_RET | BPF_A, 0)}, 3, 0},
	    {"one return alone", {I(BPF_RET | BPF_K, 1)}, 1, 1},
	};
	for (const auto &c : cases) {
		const bool failed = ktest_failed();
		KT_EXPECT_EQ(bpf_validate(c.p, c.n), c.want);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, c.what);
	}
	// A jump as far as the largest program allows.
	static bpf_insn big[BPF_MAXINSNS];
	for (auto &i : big)
		i = I(BPF_RET | BPF_K, 1);
	big[0] = I(BPF_JMP | BPF_JA, BPF_MAXINSNS - 2);
	KT_EXPECT_EQ(bpf_validate(big, BPF_MAXINSNS), 1);
	big[0] = I(BPF_JMP | BPF_JA, BPF_MAXINSNS - 1);
	KT_EXPECT_EQ(bpf_validate(big, BPF_MAXINSNS), 0);
}

// Every arithmetic and jump instruction with its constant and its X
// operand, worked by hand: A op= operand for the ALU, and for each jump
// the branch taken below, at and above its operand (returning 1 when
// taken, 2 when not); the register moves, scratch words at both ends,
// length loads and the unconditional jump.
KTEST(bpf, every_instruction_by_hand_with_both_operands)
{
	net_boot();
	u_char pkt[64];
	for (int i = 0; i < 64; i++)
		pkt[i] = (uint8_t)(0xa0 + i);
	const struct {
		uint16_t op;
		uint32_t a, operand, want;
	} alu[] = {
		{BPF_ADD, 0xfffffff0, 0x20, 0x10},
		{BPF_SUB, 5, 7, 0xfffffffe},
		{BPF_MUL, 0x10001, 0x10001, 0x20001},
		{BPF_DIV, 100, 7, 14},
		{BPF_DIV, 0xffffffff, 0x10000, 0xffff},
		{BPF_OR, 0xf0f0, 0x0ff0, 0xfff0},
		{BPF_AND, 0xf0f0, 0x0ff0, 0x00f0},
		{BPF_LSH, 1, 31, 0x80000000},
		{BPF_LSH, 3, 32, 0},
		{BPF_LSH, 3, 0x101, 6},
		{BPF_RSH, 0x80000000, 31, 1},
		{BPF_RSH, 0x80000000, 32, 0},
		{BPF_RSH, 0x80000000, 0x204, 0x08000000},
	};
	for (const auto &c : alu) {
		const bpf_insn k[] = {I(BPF_LD | BPF_IMM, c.a), I(BPF_ALU | c.op | BPF_K, c.operand),
		    I(BPF_RET | BPF_A, 0)};
		const bpf_insn x[] = {I(BPF_LD | BPF_IMM, c.a), I(BPF_LDX | BPF_IMM, c.operand),
		    I(BPF_ALU | c.op | BPF_X, 0), I(BPF_RET | BPF_A, 0)};
		KT_EXPECT_EQ(bpf_filter(k, pkt, 64, 64), c.want);
		KT_EXPECT_EQ(bpf_filter(x, pkt, 64, 64), c.want);
		KT_EXPECT_EQ(bpf_validate(k, 3), 1);
		KT_EXPECT_EQ(bpf_validate(x, 4), 1);
	}
	const bpf_insn neg[] = {I(BPF_LD | BPF_IMM, 5), I(BPF_ALU | BPF_NEG, 0), I(BPF_RET | BPF_A, 0)};
	KT_EXPECT_EQ(bpf_filter(neg, pkt, 64, 64), 0xfffffffbu);

	const struct {
		uint16_t op;
		uint32_t a, operand;
		u_int want;
	} jumps[] = {
		{BPF_JEQ, 7, 7, 1}, {BPF_JEQ, 6, 7, 2}, {BPF_JEQ, 8, 7, 2},
		{BPF_JGT, 6, 7, 2}, {BPF_JGT, 7, 7, 2}, {BPF_JGT, 8, 7, 1},
		{BPF_JGT, 0x80000000, 7, 1},
		{BPF_JGE, 6, 7, 2}, {BPF_JGE, 7, 7, 1}, {BPF_JGE, 8, 7, 1},
		{BPF_JGE, 7, 0x80000000, 2},
		{BPF_JSET, 0x10, 0x30, 1}, {BPF_JSET, 0x40, 0x30, 2}, {BPF_JSET, 0x80000000, 0x80000000, 1},
	};
	for (const auto &c : jumps) {
		const bpf_insn k[] = {I(BPF_LD | BPF_IMM, c.a), I(BPF_JMP | c.op | BPF_K, c.operand, 0, 1),
		    I(BPF_RET | BPF_K, 1), I(BPF_RET | BPF_K, 2)};
		const bpf_insn x[] = {I(BPF_LD | BPF_IMM, c.a), I(BPF_LDX | BPF_IMM, c.operand),
		    I(BPF_JMP | c.op | BPF_X, 0, 0, 1), I(BPF_RET | BPF_K, 1), I(BPF_RET | BPF_K, 2)};
		KT_EXPECT_EQ(bpf_filter(k, pkt, 64, 64), c.want);
		KT_EXPECT_EQ(bpf_filter(x, pkt, 64, 64), c.want);
		KT_EXPECT_EQ(bpf_validate(k, 4), 1);
		KT_EXPECT_EQ(bpf_validate(x, 5), 1);
	}

	const bpf_insn tax[] = {I(BPF_LD | BPF_IMM, 9), I(BPF_MISC | BPF_TAX, 0),
	    I(BPF_LD | BPF_IMM, 0), I(BPF_MISC | BPF_TXA, 0), I(BPF_RET | BPF_A, 0)};
	const bpf_insn mem[] = {I(BPF_LD | BPF_IMM, 0x11), I(BPF_ST, 0), I(BPF_LDX | BPF_IMM, 0x22),
	    I(BPF_STX, 15), I(BPF_LD | BPF_MEM, 15), I(BPF_LDX | BPF_MEM, 0),
	    I(BPF_ALU | BPF_LSH | BPF_K, 8), I(BPF_ALU | BPF_OR | BPF_X, 0), I(BPF_RET | BPF_A, 0)};
	const bpf_insn lens[] = {I(BPF_LDX | BPF_W | BPF_LEN, 0), I(BPF_LD | BPF_W | BPF_LEN, 0),
	    I(BPF_ALU | BPF_LSH | BPF_K, 16), I(BPF_ALU | BPF_ADD | BPF_X, 0), I(BPF_RET | BPF_A, 0)};
	const bpf_insn ja[] = {I(BPF_JMP | BPF_JA, 1), I(BPF_RET | BPF_K, 1), I(BPF_RET | BPF_K, 2)};
	KT_EXPECT_EQ(bpf_filter(tax, pkt, 64, 64), 9u);
	KT_EXPECT_EQ(bpf_filter(mem, pkt, 64, 64), 0x2211u);
	KT_EXPECT_EQ(bpf_validate(mem, 9), 1);
	KT_EXPECT_EQ(bpf_filter(lens, pkt, 1000, 64), (1000u << 16) + 1000u);
	KT_EXPECT_EQ(bpf_filter(ja, pkt, 64, 64), 2u);

	// Loads by size and mode, the last bytes of the buffer and one past.
	const struct {
		uint16_t code;
		uint32_t k, x;
		u_int want;
	} ld[] = {
		{BPF_LD | BPF_B | BPF_ABS, 63, 0, 0xdf},
		{BPF_LD | BPF_B | BPF_ABS, 64, 0, 0},
		{BPF_LD | BPF_H | BPF_ABS, 62, 0, 0xdedf},
		{BPF_LD | BPF_H | BPF_ABS, 63, 0, 0},
		{BPF_LD | BPF_W | BPF_ABS, 60, 0, 0xdcdddedf},
		{BPF_LD | BPF_W | BPF_ABS, 61, 0, 0},
		{BPF_LD | BPF_B | BPF_IND, 3, 60, 0xdf},
		{BPF_LD | BPF_B | BPF_IND, 4, 60, 0},
		{BPF_LD | BPF_H | BPF_IND, 2, 60, 0xdedf},
		{BPF_LD | BPF_W | BPF_IND, 0, 60, 0xdcdddedf},
		{BPF_LD | BPF_W | BPF_IND, 1, 60, 0},
		{BPF_LD | BPF_W | BPF_IND, 0xffffffff, 2, 0},
	};
	for (const auto &c : ld) {
		const bpf_insn p[] = {I(BPF_LDX | BPF_IMM, c.x), I(c.code, c.k),
		    I(BPF_ALU | BPF_ADD | BPF_K, 0), I(BPF_RET | BPF_A, 0)};
		KT_EXPECT_EQ(bpf_filter(p, pkt, 64, 64), c.want);
		const int cut[] = {30, 34};
		chain ch(pkt, cut, 2);
		KT_EXPECT_EQ(bpf_filter(p, ch.pkt(), 64, 0), c.want);
	}
	// The IP header length from its first byte's low nibble, in words.
	const bpf_insn msh[] = {I(BPF_LDX | BPF_MSH | BPF_B, 5), I(BPF_MISC | BPF_TXA, 0),
	    I(BPF_RET | BPF_A, 0)};
	KT_EXPECT_EQ(bpf_filter(msh, pkt, 64, 64), (0xa5u & 0xf) << 2);
	const bpf_insn msh_past[] = {I(BPF_LDX | BPF_MSH | BPF_B, 64), I(BPF_RET | BPF_K, 3)};
	KT_EXPECT_EQ(bpf_filter(msh_past, pkt, 64, 64), 0u);
}

// The validator follows scratch words along every path: a word stored on
// one branch only may not be loaded where the branches meet; stored on
// both it may, and a word stored before a jump stays known on both
// sides.
KTEST(bpf, validator_tracks_scratch_words_along_each_path)
{
	const bpf_insn one_side[] = {
		I(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
		I(BPF_ST, 4),
		I(BPF_LD | BPF_MEM, 4),
		I(BPF_RET | BPF_A, 0)};
	const bpf_insn both_sides[] = {
		I(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2),
		I(BPF_ST, 4),
		I(BPF_JMP | BPF_JA, 1),
		I(BPF_STX, 4),
		I(BPF_LD | BPF_MEM, 4),
		I(BPF_RET | BPF_A, 0)};
	const bpf_insn before_jump[] = {
		I(BPF_ST, 9),
		I(BPF_JMP | BPF_JGT | BPF_K, 3, 1, 0),
		I(BPF_RET | BPF_K, 0),
		I(BPF_LDX | BPF_MEM, 9),
		I(BPF_RET | BPF_A, 0)};
	const bpf_insn other_word[] = {
		I(BPF_ST, 9),
		I(BPF_LD | BPF_MEM, 8),
		I(BPF_RET | BPF_A, 0)};
	const bpf_insn never[] = {I(BPF_LDX | BPF_MEM, 0), I(BPF_RET | BPF_A, 0)};
	const bpf_insn not_ret[] = {I(BPF_LD | BPF_IMM, 1), I(BPF_MISC | BPF_TAX, 0)};
	KT_EXPECT_EQ(bpf_validate(one_side, 4), 0);
	KT_EXPECT_EQ(bpf_validate(both_sides, 6), 1);
	KT_EXPECT_EQ(bpf_validate(before_jump, 5), 1);
	KT_EXPECT_EQ(bpf_validate(other_word, 3), 0);
	KT_EXPECT_EQ(bpf_validate(never, 2), 0);
	KT_EXPECT_EQ(bpf_validate(not_ret, 2), 0);
	KT_EXPECT_EQ(bpf_validate(not_ret, 0), 0);
	// Division by a constant 0 is refused, by X is not (it rejects at run time).
	const bpf_insn divk0[] = {I(BPF_ALU | BPF_DIV | BPF_K, 0), I(BPF_RET | BPF_A, 0)};
	const bpf_insn divk1[] = {I(BPF_ALU | BPF_DIV | BPF_K, 1), I(BPF_RET | BPF_A, 0)};
	KT_EXPECT_EQ(bpf_validate(divk0, 2), 0);
	KT_EXPECT_EQ(bpf_validate(divk1, 2), 1);
}
