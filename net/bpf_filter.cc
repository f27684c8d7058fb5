// The filter machine and its program validator. Packets are read in place,
// a contiguous buffer or an mbuf chain, never copied.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/mbuf.h"
#include "net/bpf.h"

namespace {

// Fetches n (1, 2 or 4) bytes big-endian at offset k of a chain. A value may
// continue into the next buffer but no further.
bool
chain_load(const struct mbuf *m, uint32_t k, int n, uint32_t *out)
{
	while (m != nullptr && k >= (uint32_t)m->m_len) {
		k -= (uint32_t)m->m_len;
		m = m->m_next;
	}
	if (m == nullptr)
		return false;
	const u_char *p = (const u_char *)mtod(m, char *) + k;
	uint32_t here = (uint32_t)m->m_len - k;
	uint32_t v = 0;
	if (here >= (uint32_t)n) {
		for (int i = 0; i < n; i++)
			v = v << 8 | p[i];
		*out = v;
		return true;
	}
	const struct mbuf *m2 = m->m_next;
	if (m2 == nullptr || (uint32_t)m2->m_len < (uint32_t)n - here)
		return false;
	const u_char *q = mtod(m2, const u_char *);
	for (uint32_t i = 0; i < here; i++)
		v = v << 8 | p[i];
	for (uint32_t i = 0; i < (uint32_t)n - here; i++)
		v = v << 8 | q[i];
	*out = v;
	return true;
}

// Flat buffers are the common case (every capture of a contiguous frame),
// so their loads are written out per size.
inline bool
load(const u_char *pkt, u_int buflen, uint32_t k, int n, uint32_t *out)
{
	if (__builtin_expect(buflen == 0, 0))
		return chain_load((const struct mbuf *)pkt, k, n, out);
	if (k > buflen || (uint32_t)n > buflen - k)
		return false;
	const u_char *p = pkt + k;
	switch (n) {
	case 4:
		*out = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
		break;
	case 2:
		*out = (uint32_t)p[0] << 8 | p[1];
		break;
	default:
		*out = p[0];
		break;
	}
	return true;
}

int
size_bytes(uint16_t code)
{
	switch (BPF_SIZE(code)) {
	case BPF_W:
		return 4;
	case BPF_H:
		return 2;
	default:
		return 1;
	}
}

uint32_t
shift_left(uint32_t a, uint32_t s)
{
	s &= 0xff;
	return s >= 32 ? 0 : a << s;
}

uint32_t
shift_right(uint32_t a, uint32_t s)
{
	s &= 0xff;
	return s >= 32 ? 0 : a >> s;
}

} // namespace

u_int
bpf_filter(const struct bpf_insn *pc, const u_char *pkt, u_int wirelen, u_int buflen)
{
	uint32_t A = 0, X = 0, v;
	uint32_t mem[BPF_MEMWORDS];

	if (pc == nullptr)
		return 0xffffffffu;
	for (;; pc++) {
		const uint32_t k = pc->k;
		switch (pc->code) {
		case BPF_LD | BPF_IMM:
			A = k;
			break;
		case BPF_LDX | BPF_IMM:
			X = k;
			break;
		case BPF_ST:
			mem[k & 15] = A;
			break;
		case BPF_STX:
			mem[k & 15] = X;
			break;
		case BPF_LD | BPF_MEM:
			A = mem[k & 15];
			break;
		case BPF_LDX | BPF_MEM:
			X = mem[k & 15];
			break;
		case BPF_LD | BPF_W | BPF_ABS:
		case BPF_LD | BPF_H | BPF_ABS:
		case BPF_LD | BPF_B | BPF_ABS:
			if (!load(pkt, buflen, k, size_bytes(pc->code), &A))
				return 0;
			break;
		case BPF_LD | BPF_W | BPF_IND:
		case BPF_LD | BPF_H | BPF_IND:
		case BPF_LD | BPF_B | BPF_IND:
			if (X + k < X || !load(pkt, buflen, X + k, size_bytes(pc->code), &A))
				return 0;
			break;
		case BPF_LDX | BPF_MSH | BPF_B:
			if (!load(pkt, buflen, k, 1, &v))
				return 0;
			X = (v & 0xf) << 2;
			break;
		case BPF_LD | BPF_W | BPF_LEN:
			A = wirelen;
			break;
		case BPF_LDX | BPF_W | BPF_LEN:
			X = wirelen;
			break;
		case BPF_ALU | BPF_ADD | BPF_K:
			A += k;
			break;
		case BPF_ALU | BPF_ADD | BPF_X:
			A += X;
			break;
		case BPF_ALU | BPF_SUB | BPF_K:
			A -= k;
			break;
		case BPF_ALU | BPF_SUB | BPF_X:
			A -= X;
			break;
		case BPF_ALU | BPF_MUL | BPF_K:
			A *= k;
			break;
		case BPF_ALU | BPF_MUL | BPF_X:
			A *= X;
			break;
		case BPF_ALU | BPF_DIV | BPF_K:
			// The validator refuses a constant 0; an unvalidated program rejects.
			if (k == 0)
				return 0;
			A /= k;
			break;
		case BPF_ALU | BPF_DIV | BPF_X:
			if (X == 0)
				return 0;
			A /= X;
			break;
		case BPF_ALU | BPF_OR | BPF_K:
			A |= k;
			break;
		case BPF_ALU | BPF_OR | BPF_X:
			A |= X;
			break;
		case BPF_ALU | BPF_AND | BPF_K:
			A &= k;
			break;
		case BPF_ALU | BPF_AND | BPF_X:
			A &= X;
			break;
		case BPF_ALU | BPF_LSH | BPF_K:
			A = shift_left(A, k);
			break;
		case BPF_ALU | BPF_LSH | BPF_X:
			A = shift_left(A, X);
			break;
		case BPF_ALU | BPF_RSH | BPF_K:
			A = shift_right(A, k);
			break;
		case BPF_ALU | BPF_RSH | BPF_X:
			A = shift_right(A, X);
			break;
		case BPF_ALU | BPF_NEG:
			A = 0u - A;
			break;
		case BPF_JMP | BPF_JA:
			pc += k;
			break;
		case BPF_JMP | BPF_JEQ | BPF_K:
			pc += (A == k) ? pc->jt : pc->jf;
			break;
		case BPF_JMP | BPF_JEQ | BPF_X:
			pc += (A == X) ? pc->jt : pc->jf;
			break;
		case BPF_JMP | BPF_JGT | BPF_K:
			pc += (A > k) ? pc->jt : pc->jf;
			break;
		case BPF_JMP | BPF_JGT | BPF_X:
			pc += (A > X) ? pc->jt : pc->jf;
			break;
		case BPF_JMP | BPF_JGE | BPF_K:
			pc += (A >= k) ? pc->jt : pc->jf;
			break;
		case BPF_JMP | BPF_JGE | BPF_X:
			pc += (A >= X) ? pc->jt : pc->jf;
			break;
		case BPF_JMP | BPF_JSET | BPF_K:
			pc += (A & k) ? pc->jt : pc->jf;
			break;
		case BPF_JMP | BPF_JSET | BPF_X:
			pc += (A & X) ? pc->jt : pc->jf;
			break;
		case BPF_RET | BPF_K:
			return k;
		case BPF_RET | BPF_A:
			return A;
		case BPF_MISC | BPF_TAX:
			X = A;
			break;
		case BPF_MISC | BPF_TXA:
			A = X;
			break;
		default:
			return 0;
		}
	}
}

int
bpf_validate(const struct bpf_insn *f, int len)
{
	if (len < 1 || len > BPF_MAXINSNS)
		return 0;
	if (BPF_CLASS(f[len - 1].code) != BPF_RET)
		return 0;

	// Scratch words not yet known written, per jump target and current.
	uint16_t pending[BPF_MAXINSNS] = {};
	uint16_t invalid = 0xffff;

	for (int i = 0; i < len; i++) {
		const struct bpf_insn *p = &f[i];
		invalid |= pending[i];
		const uint16_t code = p->code;
		switch (BPF_CLASS(code)) {
		case BPF_LD:
		case BPF_LDX:
			switch (BPF_MODE(code)) {
			case BPF_IMM:
			case BPF_ABS:
			case BPF_IND:
			case BPF_LEN:
			case BPF_MSH:
				break;
			case BPF_MEM:
				if (p->k >= BPF_MEMWORDS)
					return 0;
				if (invalid & (1u << p->k))
					return 0;
				break;
			default:
				return 0;
			}
			break;
		case BPF_ST:
		case BPF_STX:
			if (p->k >= BPF_MEMWORDS)
				return 0;
			invalid &= (uint16_t)~(1u << p->k);
			break;
		case BPF_ALU:
			switch (BPF_OP(code)) {
			case BPF_ADD:
			case BPF_SUB:
			case BPF_MUL:
			case BPF_OR:
			case BPF_AND:
			case BPF_LSH:
			case BPF_RSH:
			case BPF_NEG:
				break;
			case BPF_DIV:
				if (BPF_SRC(code) == BPF_K && p->k == 0)
					return 0;
				break;
			default:
				return 0;
			}
			break;
		case BPF_JMP: {
			const uint32_t next = (uint32_t)i + 1;
			switch (BPF_OP(code)) {
			case BPF_JA:
				if (p->k >= (uint32_t)len - next)
					return 0;
				pending[next + p->k] |= invalid;
				break;
			case BPF_JEQ:
			case BPF_JGT:
			case BPF_JGE:
			case BPF_JSET:
				if (next + p->jt >= (uint32_t)len || next + p->jf >= (uint32_t)len)
					return 0;
				pending[next + p->jt] |= invalid;
				pending[next + p->jf] |= invalid;
				break;
			default:
				return 0;
			}
			invalid = 0;
			break;
		}
		case BPF_RET:
		case BPF_MISC:
			break;
		}
	}
	return 1;
}
