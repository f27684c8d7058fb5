// The debugger's examine, print, search and write commands.

#include "sys/types.h"
#include "sys/systm.h"
#include "ddb/ddb.h"

// Reads, searches, prints and changes memory for the operator. Each command gets its address from
// db_command or, for search, parses it itself, and goes through db_get_value and db_put_value for
// the access. They hand their position back in db_prev and db_next, from which db_command sets dot
// and the start of a repeat. The examine and print formats are kept between calls, so a command
// without a modifier uses the last one given.
static char db_examine_format[TOK_STRING_SIZE] = "x";
static char db_print_format = 'x';

// Bytes outside printable ASCII appear as three octal digits, so a newline shows as \012.
static void
db_print_char(int c)
{
	if (c >= ' ' && c <= '~')
		db_printf("%c", c);
	else
		db_printf("\\%03o", c & 0xff);
}

void
db_print_loc_and_inst(db_addr_t loc)
{
	db_printsym(loc, 0x81, db_printf);
	db_printf(":\t");
	db_disasm(loc, false);
}

// Applies the whole format string count times, each letter reading at addr and moving it on. The
// letters b, h and l read nothing but set the size for those after them, and the size returns to 4
// on each round: "bxhx" shows a byte, then a halfword. A count of zero or less reads nothing.
static void
db_examine(db_addr_t addr, const char *fmt, int count)
{
	char tbuf[24];
	while (--count >= 0) {
		int size = 4, width = 12;
		for (const char *fp = fmt; *fp != '\0'; fp++) {
			// Each output line opens with its address, and db_prev ends up as the start of the
			// last one.
			if (db_print_position() == 0) {
				db_printsym(addr, 0x81, db_printf);
				db_printf(":\t");
				db_prev = addr;
			}
			db_expr_t value;
			switch (*fp) {
			case 'b': size = 1; width = 4; break;
			case 'h': size = 2; width = 8; break;
			case 'l':
			case 'L': size = 4; width = 12; break;
			case 'a':
				db_printf("= 0x%lx\n", (u_long)addr);
				break;
			case 'r':
			case 'z':
				value = db_get_value(addr, (size_t)size, true);
				addr += (db_addr_t)size;
				if (*fp == 'r')
					db_format_radix(tbuf, sizeof(tbuf), value, 0);
				else
					db_format_hex(tbuf, sizeof(tbuf), value, 0);
				db_printf("%-*s", width, tbuf);
				break;
			case 'x':
				value = db_get_value(addr, (size_t)size, false);
				addr += (db_addr_t)size;
				// Going through uint32_t drops the sign bits, so -1 prints as ffffffff on a host
				// with 64-bit longs.
				db_printf("%-*lx", width, (u_long)(uint32_t)value);
				break;
			case 'd':
				value = db_get_value(addr, (size_t)size, true);
				addr += (db_addr_t)size;
				db_printf("%-*ld", width, (long)value);
				break;
			case 'u':
				value = db_get_value(addr, (size_t)size, false);
				addr += (db_addr_t)size;
				db_printf("%-*lu", width, (u_long)(uint32_t)value);
				break;
			case 'o':
				value = db_get_value(addr, (size_t)size, false);
				addr += (db_addr_t)size;
				db_printf("%-*lo", width, (u_long)(uint32_t)value);
				break;
			case 'c':
				value = db_get_value(addr, 1, false);
				addr += 1;
				db_print_char((int)value);
				break;
			case 's':
				// Stops only at a zero byte, and leaves addr just after it.
				for (;;) {
					value = db_get_value(addr, 1, false);
					addr += 1;
					if (value == 0)
						break;
					db_print_char((int)value);
				}
				break;
			case 'i':
			case 'I':
				// Instruction length is left to db_disasm, which returns the address to go on
				// from.
				addr = db_disasm(addr, *fp == 'I');
				break;
			// Dumps up to 16 bytes on a line and uses up the outer count as it goes: with size 4
			// and count 4, one pass takes all 16 bytes and leaves the count at 0, so the outer
			// loop ends.
			case 'm': {
				unsigned char bytes[16];
				int n = 0;
				for (;;) {
					for (int i = 0; i < size && n < 16; i++)
						bytes[n++] = (unsigned char)db_get_value(addr + (db_addr_t)i, 1,
						    false);
					addr += (db_addr_t)size;
					if (n >= 16 || count <= 0)
						break;
					count--;
				}
				for (int i = 0; i < n; i++) {
					db_printf("%02lx", (u_long)bytes[i]);
					if ((i & 3) == 3)
						db_printf(" ");
				}
				// Pads short lines so the text column lines up: 16 bytes get one tab, 4 bytes get
				// four.
				for (int i = n / 4; i < 5; i++)
					db_printf("\t");
				for (int i = 0; i < n; i++)
					db_printf("%c", bytes[i] >= ' ' && bytes[i] <= '~' ? bytes[i] : '.');
				db_printf("\n");
				break;
			}
			default:
				break;
			}
			if (db_print_position() != 0)
				db_end_line();
		}
	}
	db_next = addr;
}

void
db_examine_cmd(db_expr_t addr, bool, db_expr_t count, const char *modif)
{
	if (modif != nullptr && modif[0] != '\0')
		strlcpy(db_examine_format, modif, sizeof(db_examine_format));
	if (count == -1)
		count = 1;
	db_examine((db_addr_t)addr, db_examine_format, (int)count);
}

// Prints the value of the expression itself and reads no memory at it; with no expression that
// value is dot.
void
db_print_cmd(db_expr_t addr, bool, db_expr_t, const char *modif)
{
	if (modif != nullptr && modif[0] != '\0')
		db_print_format = modif[0];
	char tbuf[24];
	switch (db_print_format) {
	case 'a':
		db_printsym((db_addr_t)addr, 0x81, db_printf);
		break;
	case 'x': db_printf("%16lx", (u_long)(uint32_t)addr); break;
	case 'z':
		db_format_hex(tbuf, sizeof(tbuf), addr, 0);
		db_printf("%8s", tbuf);
		break;
	case 'r':
		db_format_radix(tbuf, sizeof(tbuf), addr, 0);
		db_printf("%11s", tbuf);
		break;
	case 'd': db_printf("%11ld", (long)addr); break;
	case 'u': db_printf("%11lu", (u_long)(uint32_t)addr); break;
	case 'o': db_printf("%15lo", (u_long)(uint32_t)addr); break;
	case 'c': db_print_char((int)(addr & 0xff)); break;
	default: break;
	}
	db_printf("\n");
}

void
db_search_cmd(db_expr_t, bool, db_expr_t, const char *)
{
	int size = 4;
	// A mask of -1 compares all bits.
	db_expr_t addr, value, mask = -1, count = -1;
	int t = db_read_token();
	if (t == tSLASH) {
		t = db_read_token();
		if (t != tIDENT) {
			db_printf("Bad modifier\n");
			db_flush_lex();
			return;
		}
		if (strcmp(db_tok_string, "b") == 0)
			size = 1;
		else if (strcmp(db_tok_string, "h") == 0)
			size = 2;
		else if (strcmp(db_tok_string, "l") == 0)
			size = 4;
		else {
			db_printf("Bad modifier\n");
			db_flush_lex();
			return;
		}
	} else
		db_unread_token(t);
	if (!db_expression(&addr)) {
		db_printf("Address missing\n");
		db_flush_lex();
		return;
	}
	if (!db_expression(&value)) {
		db_printf("Value missing\n");
		db_flush_lex();
		return;
	}
	if (!db_expression(&mask))
		mask = -1;
	t = db_read_token();
	if (t == tCOMMA) {
		if (!db_expression(&count)) {
			db_printf("Count missing\n");
			db_flush_lex();
			return;
		}
	} else
		db_unread_token(t);
	db_skip_to_eol();

	db_addr_t a = (db_addr_t)addr;
	// A count of -1 becomes 0xffffffff, in effect no limit, while 0 tests nothing. The mask
	// applies only to the memory side, so a value with bits outside the mask never matches. On a
	// match the break skips the step, so db_next is the matching address; otherwise it lies just
	// past the last one tested.
	for (uint32_t n = (uint32_t)count; n-- != 0; a += (db_addr_t)size) {
		db_prev = a;
		if ((db_get_value(a, (size_t)size, false) & mask) == value)
			break;
	}
	db_next = a;
}

// Writes each value on the line to successive addresses: "write/h 0x1000 1 2" stores at 0x1000 and
// 0x1002, leaving db_prev at 0x1002 and db_next at 0x1004. Capital size letters skip reading the
// old value, which matters where a read has side effects.
void
db_write_cmd(db_expr_t address, bool, db_expr_t, const char *modif)
{
	int size;
	bool verbose = true;
	switch (modif != nullptr ? modif[0] : '\0') {
	case 'B': verbose = false; [[fallthrough]];
	case 'b': size = 1; break;
	case 'H': verbose = false; [[fallthrough]];
	case 'h': size = 2; break;
	case 'L': verbose = false; [[fallthrough]];
	case 'l':
	case '\0': size = 4; break;
	default:
		// Does not return, so size is always set below.
		db_error("Unknown size\n");
	}
	db_addr_t addr = (db_addr_t)address;
	db_expr_t nv;
	bool wrote = false;
	while (db_expression(&nv)) {
		db_printsym(addr, 0x81, db_printf);
		if (verbose) {
			db_expr_t old = db_get_value(addr, (size_t)size, false);
			db_printf("\t\t%s = ", db_num_to_str(old));
			db_printf("%s\n", db_num_to_str(nv));
		} else
			db_printf("\t\t= %s\n", db_num_to_str(nv));
		db_put_value(addr, (size_t)size, nv);
		db_prev = addr;
		addr += (db_addr_t)size;
		wrote = true;
	}
	if (!wrote)
		db_printf("Nothing written.\n");
	db_next = addr;
	db_skip_to_eol();
}
