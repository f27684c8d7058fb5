// The ARM disassembler: a first-match table of (mask, pattern, mnemonic,
// format); upper-case format letters are modifiers after the mnemonic,
// the others operands.

#include "sys/types.h"
#include "sys/systm.h"
#include "arch/arm/arm/disassem.h"

// Turns one ARM instruction word into a line of text. disasm() reads the word through the caller's
// interface, takes the first table row whose masked bits equal the pattern, and then walks the
// row's format string, where each letter prints one field or calls a helper for an addressing
// mode. Output and symbol printing go through the same interface, so the debugger and the plain
// disassemble() share all the decoding. The return value is the address of the next instruction,
// which lets a caller step through code.
struct arm32_insn {
	u_int mask;
	u_int pattern;
	const char *name;
	const char *format;
};

// Order matters, because narrow encodings must come before the broad ones that also cover them.
// The multiply 0xe0000291 would match the "and" row if "mul" did not come first, and 0xfa000000
// would read as "b" without the earlier "blx".
static const struct arm32_insn arm32_i[] = {
	{0x0fffffff, 0x0ff00000, "imb", "c"},
	{0x0fffffff, 0x0ff00001, "imbrange", "c"},
	{0x0f000000, 0x0f000000, "swi", "c"},
	{0xfe000000, 0xfa000000, "blx", "t"},
	{0x0f000000, 0x0a000000, "b", "b"},
	{0x0f000000, 0x0b000000, "bl", "b"},
	{0x0fe000f0, 0x00000090, "mul", "Snms"},
	{0x0fe000f0, 0x00200090, "mla", "Snmsd"},
	{0x0fe000f0, 0x00800090, "umull", "Sdnms"},
	{0x0fe000f0, 0x00c00090, "smull", "Sdnms"},
	{0x0fe000f0, 0x00a00090, "umlal", "Sdnms"},
	{0x0fe000f0, 0x00e00090, "smlal", "Sdnms"},
	// The undefined load/store space (bits 25 and 4 set), where the
	// breakpoint word lives: without it 0xe7ffffff reads as ldrb.
	{0x0e000010, 0x06000010, "und", "x"},
	// Bit 21 of the user-mode forms says "as user", not write-back: no
	// "!" for them.
	{0x0d700000, 0x04200000, "strt", "da"},
	{0x0d700000, 0x04300000, "ldrt", "da"},
	{0x0d700000, 0x04600000, "strbt", "da"},
	{0x0d700000, 0x04700000, "ldrbt", "da"},
	{0x0c500000, 0x04000000, "str", "daW"},
	{0x0c500000, 0x04100000, "ldr", "daW"},
	{0x0c500000, 0x04400000, "strb", "daW"},
	{0x0c500000, 0x04500000, "ldrb", "daW"},
	{0x0e1f0000, 0x080d0000, "stm", "YnWl"},
	{0x0e1f0000, 0x081d0000, "ldm", "YnWl"},
	{0x0e100000, 0x08000000, "stm", "XnWl"},
	{0x0e100000, 0x08100000, "ldm", "XnWl"},
	// The halfword and signed transfers write back too.
	{0x0e1000f0, 0x001000d0, "ldrsb", "deW"},
	{0x0e1000f0, 0x001000b0, "ldrh", "deW"},
	{0x0e1000f0, 0x000000b0, "strh", "deW"},
	{0x0e1000f0, 0x001000f0, "ldrsh", "deW"},
	{0x0f200090, 0x00200090, "und", "x"},
	{0x0e1000d0, 0x000000d0, "und", "x"},
	{0x0ff00ff0, 0x01000090, "swp", "dmo"},
	{0x0ff00ff0, 0x01400090, "swpb", "dmo"},
	// The rest of the multiply and swap space is undefined (it is no byte
	// transfer: those have bit 25 or 26 set).
	{0x0e0000f0, 0x00000090, "und", "x"},
	{0x0fbf0fff, 0x010f0000, "mrs", "dp"},
	{0x0fb0fff0, 0x0120f000, "msr", "pFm"},
	{0x0fb0f000, 0x0320f000, "msr", "pF2"},
	{0x0ffffff0, 0x012fff10, "bx", "m"},
	{0x0fff0ff0, 0x016f0f10, "clz", "dm"},
	{0x0ffffff0, 0x012fff30, "blx", "m"},
	{0xfff000f0, 0xe1200070, "bkpt", "k"},
	// The ARMv5TE multiplies and saturating adds, which would otherwise
	// print as the compares below.
	{0x0f900090, 0x01000080, "und", "x"},
	{0x0f9000f0, 0x01000050, "und", "x"},
	{0x0de00000, 0x00000000, "and", "Sdn2"},
	{0x0de00000, 0x00200000, "eor", "Sdn2"},
	{0x0de00000, 0x00400000, "sub", "Sdn2"},
	{0x0de00000, 0x00600000, "rsb", "Sdn2"},
	{0x0de00000, 0x00800000, "add", "Sdn2"},
	{0x0de00000, 0x00a00000, "adc", "Sdn2"},
	{0x0de00000, 0x00c00000, "sbc", "Sdn2"},
	{0x0de00000, 0x00e00000, "rsc", "Sdn2"},
	{0x0df00000, 0x01100000, "tst", "Dn2"},
	{0x0df00000, 0x01300000, "teq", "Dn2"},
	{0x0de00000, 0x01400000, "cmp", "Dn2"},
	{0x0de00000, 0x01600000, "cmn", "Dn2"},
	{0x0de00000, 0x01800000, "orr", "Sdn2"},
	{0x0de00000, 0x01a00000, "mov", "Sd2"},
	{0x0de00000, 0x01c00000, "bic", "Sdn2"},
	{0x0de00000, 0x01e00000, "mvn", "Sd2"},
	{0x0ff08f10, 0x0e000100, "adf", "PRfgh"},
	{0x0ff08f10, 0x0e100100, "muf", "PRfgh"},
	{0x0ff08f10, 0x0e200100, "suf", "PRfgh"},
	{0x0ff08f10, 0x0e300100, "rsf", "PRfgh"},
	{0x0ff08f10, 0x0e400100, "dvf", "PRfgh"},
	{0x0ff08f10, 0x0e500100, "rdf", "PRfgh"},
	{0x0ff08f10, 0x0e600100, "pow", "PRfgh"},
	{0x0ff08f10, 0x0e700100, "rpw", "PRfgh"},
	{0x0ff08f10, 0x0e800100, "rmf", "PRfgh"},
	{0x0ff08f10, 0x0e900100, "fml", "PRfgh"},
	{0x0ff08f10, 0x0ea00100, "fdv", "PRfgh"},
	{0x0ff08f10, 0x0eb00100, "frd", "PRfgh"},
	{0x0ff08f10, 0x0ec00100, "pol", "PRfgh"},
	{0x0f008f10, 0x0e000100, "fpbop", "PRfgh"},
	{0x0ff08f10, 0x0e008100, "mvf", "PRfh"},
	{0x0ff08f10, 0x0e108100, "mnf", "PRfh"},
	{0x0ff08f10, 0x0e208100, "abs", "PRfh"},
	{0x0ff08f10, 0x0e308100, "rnd", "PRfh"},
	{0x0ff08f10, 0x0e408100, "sqt", "PRfh"},
	{0x0ff08f10, 0x0e508100, "log", "PRfh"},
	{0x0ff08f10, 0x0e608100, "lgn", "PRfh"},
	{0x0ff08f10, 0x0e708100, "exp", "PRfh"},
	{0x0ff08f10, 0x0e808100, "sin", "PRfh"},
	{0x0ff08f10, 0x0e908100, "cos", "PRfh"},
	{0x0ff08f10, 0x0ea08100, "tan", "PRfh"},
	{0x0ff08f10, 0x0eb08100, "asn", "PRfh"},
	{0x0ff08f10, 0x0ec08100, "acs", "PRfh"},
	{0x0ff08f10, 0x0ed08100, "atn", "PRfh"},
	{0x0f008f10, 0x0e008100, "fpuop", "PRfh"},
	{0x0e100f00, 0x0c000100, "stf", "QLv"},
	{0x0e100f00, 0x0c100100, "ldf", "QLv"},
	{0x0ff00f10, 0x0e000110, "flt", "PRgd"},
	{0x0ff00f10, 0x0e100110, "fix", "PRdh"},
	{0x0ff00f10, 0x0e200110, "wfs", "d"},
	{0x0ff00f10, 0x0e300110, "rfs", "d"},
	{0x0ff00f10, 0x0e400110, "wfc", "d"},
	{0x0ff00f10, 0x0e500110, "rfc", "d"},
	{0x0ff0ff10, 0x0e90f110, "cmf", "PRgh"},
	{0x0ff0ff10, 0x0eb0f110, "cnf", "PRgh"},
	{0x0ff0ff10, 0x0ed0f110, "cmfe", "PRgh"},
	{0x0ff0ff10, 0x0ef0f110, "cnfe", "PRgh"},
	{0xff100010, 0xfe000010, "mcr2", "#z"},
	{0x0f100010, 0x0e000010, "mcr", "#z"},
	{0xff100010, 0xfe100010, "mrc2", "#z"},
	{0x0f100010, 0x0e100010, "mrc", "#z"},
	{0xff000010, 0xfe000000, "cdp2", "#y"},
	{0x0f000010, 0x0e000000, "cdp", "#y"},
	{0x0f100010, 0x0e000010, "mcr", "#z"},
	{0x0ff00000, 0x0c400000, "mcrr", "#&"},
	{0x0ff00000, 0x0c500000, "mrrc", "#&"},
	// Bits 4 and 7 are offset bits of a coprocessor transfer, not part of
	// its encoding.
	{0xfe100000, 0xfc100000, "ldc2", "L#v"},
	{0x0e100000, 0x0c100000, "ldc", "L#v"},
	{0xfe100000, 0xfc000000, "stc2", "L#v"},
	{0x0e100000, 0x0c000000, "stc", "L#v"},
	{0, 0, nullptr, nullptr},
};
// The count includes the terminating row, so adding or removing a row means adjusting it here.
static_assert(sizeof(arm32_i) / sizeof(arm32_i[0]) == 111 + 3 - 1 + 1);

// Indexed by the top four bits of the word. Entry 14, the always condition, is empty so that
// nothing is appended.
static const char *const insn_condition_codes[] = {
	"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
	"hi", "ls", "ge", "lt", "gt", "le", "", "nv",
};
static const char *const insn_shifts[] = {"lsl", "lsr", "asr", "ror"};
// Indexed by bits 24 and 23, before/after and up/down: 1 is increment after, 2 is decrement
// before.
static const char *const insn_block_transfers[] = {"da", "ia", "db", "ib"};
static const char *const insn_stack_block_transfers[] = {"ed", "ea", "fd", "fa"};
static const char *const op_shifts[] = {"lsl", "lsr", "asr", "ror"};
static const char *const insn_fpa_rounding[] = {"", "p", "m", "z"};
static const char *const insn_fpa_precision[] = {"s", "d", "e", "p"};
static const char *const insn_fpaconstants[] = {
	"0.0", "1.0", "2.0", "3.0", "4.0", "5.0", "0.5", "10.0",
};

static bool
is_upper(char c)
{
	return c >= 'A' && c <= 'Z';
}

// Prints the register operand held in the low 12 bits. A shift field of zero is a plain register,
// and a rotate right by zero encodes rrx. Otherwise bit 4 selects between a shift amount in a
// register and a constant one: 0x102 prints "r2, lsl #2".
static void
disasm_register_shift(const struct disasm_interface *di, u_int insn)
{
	di->di_printf("r%d", insn & 0x0f);
	if ((insn & 0x00000ff0) == 0)
		;
	else if ((insn & 0x00000ff0) == 0x00000060)
		di->di_printf(", rrx");
	else if (insn & 0x10)
		di->di_printf(", %s r%d", op_shifts[(insn >> 5) & 3], (insn >> 8) & 0x0f);
	else
		di->di_printf(", %s #%d", op_shifts[(insn >> 5) & 3], (insn >> 7) & 0x1f);
}

// Collapses neighbouring registers into ranges, so the mask 0x80f0 prints as {r4-r7, r15}.
static void
disasm_print_reglist(const struct disasm_interface *di, u_int insn)
{
	di->di_printf("{");
	bool first = true;
	for (int r = 0; r < 16; r++) {
		if (!(insn & (1u << r)))
			continue;
		int e = r;
		while (e + 1 < 16 && (insn & (1u << (e + 1))))
			e++;
		di->di_printf("%s", first ? "" : ", ");
		first = false;
		if (e == r)
			di->di_printf("r%d", r);
		else
			di->di_printf("r%d-r%d", r, e);
		// Continues behind the run just printed; the register after it is known to be absent.
		r = e;
	}
	di->di_printf("}");
	// Bit 22 asks for the user-mode registers or the restore of the saved status, which is written
	// as "^".
	if (insn & 0x00400000)
		di->di_printf("^");
}

static void
disasm_insn_ldrstr(const struct disasm_interface *di, u_int insn, u_int loc)
{
	// A pre-indexed constant offset from r15 without write-back names a fixed place, so the
	// address is printed instead of the operands. For 0xe59f0010 this is loc + 8 + 0x10, as r15
	// reads 8 bytes ahead.
	if ((insn & 0x032f0000) == 0x010f0000) {
		int off = (int)(insn & 0xfff);
		if (!(insn & 0x00800000))
			off = -off;
		di->di_printaddr(loc + 8 + (u_int)off);
		return;
	}
	di->di_printf("[r%d", (insn >> 16) & 0x0f);
	// Only a pre-indexed constant offset of zero is left out, giving "[r1]".
	if ((insn & 0x03000fff) != 0x01000000) {
		// Bit 24 decides where the bracket closes: "[r1, #0x004]" for pre-indexed and "[r1],
		// #0x004" for post-indexed.
		di->di_printf("%s, ", (insn & (1u << 24)) ? "" : "]");
		if (!(insn & 0x00800000))
			di->di_printf("-");
		if (insn & (1u << 25))
			disasm_register_shift(di, insn);
		else
			di->di_printf("#0x%03x", insn & 0xfff);
	}
	if (insn & (1u << 24))
		di->di_printf("]");
}

static void
disasm_insn_ldrhstrh(const struct disasm_interface *di, u_int insn, u_int loc)
{
	// The 8-bit offset is split over bits 11-8 and 3-0: 0xe1d101b4 gives 0x10 | 0x4 = 0x14. It has
	// a meaning only when bit 22 is set; otherwise the low four bits are a register number.
	int off = (int)(((insn >> 4) & 0xf0) | (insn & 0x0f));
	// Only the pre-indexed form without write-back names a place.
	if ((insn & 0x016f0000) == 0x014f0000) {
		if (!(insn & 0x00800000))
			off = -off;
		di->di_printaddr(loc + 8 + (u_int)off);
		return;
	}
	di->di_printf("[r%d", (insn >> 16) & 0x0f);
	// As for word transfers, a pre-indexed constant of zero prints just the base register.
	if ((insn & 0x01400f0f) != 0x01400000) {
		di->di_printf("%s, ", (insn & (1u << 24)) ? "" : "]");
		if (!(insn & 0x00800000))
			di->di_printf("-");
		if (insn & (1u << 22))
			di->di_printf("#0x%02x", off);
		else
			di->di_printf("r%d", insn & 0x0f);
	}
	if (insn & (1u << 24))
		di->di_printf("]");
}

static void
disasm_insn_ldcstc(const struct disasm_interface *di, u_int insn)
{
	// Coprocessor 1 is the floating-point unit, whose register number takes three bits; the others
	// use a four-bit c register.
	if (((insn >> 8) & 0xf) == 1)
		di->di_printf("f%d, ", (insn >> 12) & 0x07);
	else
		di->di_printf("c%d, ", (insn >> 12) & 0x0f);
	di->di_printf("[r%d", (insn >> 16) & 0x0f);
	di->di_printf("%s, ", (insn & (1u << 24)) ? "" : "]");
	if (!(insn & (1u << 23)))
		di->di_printf("-");
	// The offset is counted in words, so the largest value, 0xff, prints as 0x3fc.
	di->di_printf("#0x%03x", (insn & 0xff) << 2);
	if (insn & (1u << 24))
		di->di_printf("]");
	if (insn & (1u << 21))
		di->di_printf("!");
}

static int32_t
branch_offset(u_int insn)
{
	// Shifting left by 8 brings the sign of the 24-bit field to bit 31. The arithmetic shift back
	// by 6 leaves the offset multiplied by 4: 0xfffffe becomes -8.
	return (int32_t)(insn << 8) >> 6;
}

// Prints one line for the instruction at loc. The unnamed third argument has no influence on the
// output.
u_int
disasm(const struct disasm_interface *di, u_int loc, int)
{
	// An address off a word boundary cannot hold an ARM instruction. It is reported without
	// reading memory, and the caller advances by a halfword.
	if (loc & 3) {
		di->di_printf("thumb insn\n");
		return loc + 2;
	}
	u_int insn = di->di_readword(loc);
	const struct arm32_insn *i = arm32_i;
	// The name has to be tested first: the terminator's mask and pattern are both zero and would
	// match any word.
	while (i->name != nullptr && (insn & i->mask) != i->pattern)
		i++;
	if (i->name == nullptr) {
		di->di_printf("und%s\t%08x\n", insn_condition_codes[insn >> 28], insn);
		return loc + 4;
	}
	// A mask that covers the whole condition field belongs to an unconditional encoding, whose top
	// bits must not be printed as a condition.
	if ((i->mask & 0xf0000000) == 0xf0000000)
		di->di_printf("%s", i->name);
	else
		di->di_printf("%s%s", i->name, insn_condition_codes[insn >> 28]);

	const char *f = i->format;
	bool tabbed = false;
	// The tab goes out here when the format starts with an operand. After leading modifiers the
	// end of the loop prints it instead.
	if (*f != '\0' && !is_upper(*f)) {
		di->di_printf("\t");
		tabbed = true;
	}
	for (; *f != '\0'; f++) {
		switch (*f) {
		case '2':
			if (insn & 0x02000000) {
				// The four-bit rotation counts in steps of two, so shifting by 7 rather than 8
				// doubles it. The field 0x4ff has a rotation of 8 and the value 0xff, which gives
				// 0xff000000.
				int rot = (int)((insn >> 7) & 0x1e);
				u_int imm = insn & 0xff;
				// A zero rotation is handled apart because a shift by 32 is undefined in C++.
				di->di_printf("#0x%08x", rot == 0 ? imm :
				    (imm >> rot) | (imm << (32 - rot)));
			} else
				disasm_register_shift(di, insn);
			break;
		case 'd': di->di_printf("r%d", (insn >> 12) & 0x0f); break;
		// The compares have no destination; r15 in that field marks the form printed with a "p"
		// suffix.
		case 'D': if (((insn >> 12) & 0x0f) == 15) di->di_printf("p"); break;
		case 'n': di->di_printf("r%d", (insn >> 16) & 0x0f); break;
		case 's': di->di_printf("r%d", (insn >> 8) & 0x0f); break;
		case 'm': di->di_printf("r%d", insn & 0x0f); break;
		case 'o': di->di_printf("[r%d]", (insn >> 16) & 0x0f); break;
		case 'p': di->di_printf("%s", (insn & (1u << 22)) ? "spsr" : "cpsr"); break;
		case 'F':
			// The suffix joins the status register's name and lists the fields written: bits 16
			// and 19 give "_cf".
			di->di_printf("_");
			if (insn & (1u << 16)) di->di_printf("c");
			if (insn & (1u << 17)) di->di_printf("x");
			if (insn & (1u << 18)) di->di_printf("s");
			if (insn & (1u << 19)) di->di_printf("f");
			break;
		case 'S': if (insn & (1u << 20)) di->di_printf("s"); break;
		case 'B': if (insn & (1u << 22)) di->di_printf("b"); break;
		case 'L': if (insn & (1u << 22)) di->di_printf("l"); break;
		case 'W': if (insn & (1u << 21)) di->di_printf("!"); break;
		case 'l': disasm_print_reglist(di, insn); break;
		case 'c': di->di_printf("0x%08x", insn & 0x00ffffff); break;
		case 'x': di->di_printf("0x%08x", insn); break;
		case 'b':
			di->di_printaddr(loc + 8 + (u_int)branch_offset(insn));
			break;
		case 't':
			// This form switches to Thumb code, whose targets may lie on a halfword, so bit 24
			// adds 2 bytes.
			di->di_printaddr(loc + 8 + (u_int)branch_offset(insn) +
			    ((insn & (1u << 24)) ? 2 : 0));
			break;
		case 'k':
			// The constant is split around the opcode bits: 0xe1212374 yields 0x1230 | 0x4 =
			// 0x1234.
			di->di_printf("0x%04x", (insn & 0x0f) | ((insn >> 4) & 0xfff0));
			break;
		case 'a': disasm_insn_ldrstr(di, insn, loc); break;
		case 'e': disasm_insn_ldrhstrh(di, insn, loc); break;
		case 'X':
			di->di_printf("%s", insn_block_transfers[(insn >> 23) & 3]);
			break;
		case 'Y': {
			u_int idx = (insn >> 23) & 3;
			// Loads and stores name the same addressing mode oppositely, because a pop undoes a
			// push. Increment after has index 1, "ea" for a store; for a load it becomes 2, "fd".
			if (insn & (1u << 20))
				idx ^= 3;
			di->di_printf("%s", insn_stack_block_transfers[idx]);
			break;
		}
		case '#': di->di_printf("p%d", (insn >> 8) & 0x0f); break;
		case 'P': di->di_printf("%s", insn_fpa_precision[(insn >> 7) & 1]); break;
		case 'R': di->di_printf("%s", insn_fpa_rounding[(insn >> 5) & 3]); break;
		case 'Q': break;
		case 'f': di->di_printf("f%d", (insn >> 12) & 7); break;
		case 'g': di->di_printf("f%d", (insn >> 16) & 7); break;
		case 'h':
			// With bit 3 set the low three bits select one of eight built-in constants instead of
			// a register.
			if (insn & (1u << 3))
				di->di_printf("#%s", insn_fpaconstants[insn & 7]);
			else
				di->di_printf("f%d", insn & 7);
			break;
		case 'v': disasm_insn_ldcstc(di, insn); break;
		case 'y':
			di->di_printf("%d, ", (insn >> 20) & 0x0f);
			di->di_printf("c%d, c%d, c%d", (insn >> 12) & 0x0f,
			    (insn >> 16) & 0x0f, insn & 0x0f);
			di->di_printf(", %d", (insn >> 5) & 0x07);
			break;
		case 'z':
			di->di_printf("%d, ", (insn >> 21) & 0x07);
			di->di_printf("r%d, c%d, c%d, %d", (insn >> 12) & 0x0f,
			    (insn >> 16) & 0x0f, insn & 0x0f, (insn >> 5) & 0x07);
			break;
		case '&':
			di->di_printf("%d, r%d, r%d, c%d", (insn >> 4) & 0x0f,
			    (insn >> 12) & 0x0f, (insn >> 16) & 0x0f, insn & 0x0f);
			break;
		default:
			// Reached by a format letter that has no case here, so a mistake in the table shows up
			// in the output.
			di->di_printf("[%c - unknown]", *f);
			break;
		}
		// Separators are written ahead of the next operand, never ahead of a modifier. In "daW"
		// the "!" therefore sticks to the address, and "YnWl" prints as "r13!, {r4, r15}".
		if (f[1] != '\0' && !is_upper(f[1])) {
			di->di_printf("%s", tabbed ? ", " : "\t");
			tabbed = true;
		}
	}
	di->di_printf("\n");
	return loc + 4;
}

// Dereferences the address directly, so it must be mapped and readable. The debugger's own
// interface reads through db_get_value() instead.
static u_int
disassemble_readword(u_int a)
{
	return *reinterpret_cast<const uint32_t *>((uintptr_t)a);
}

static void
disassemble_printaddr(u_int a)
{
	printf("0x%08x", a);
}

static const struct disasm_interface disassemble_di = {
	disassemble_readword, disassemble_printaddr, printf,
};

// Prints to the console with plain hexadecimal addresses, without symbols, and returns the address
// of the next instruction.
u_int
disassemble(u_int loc)
{
	return disasm(&disassemble_di, loc, 0);
}
