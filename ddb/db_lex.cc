// The debugger's lexer, expressions, variables and number formatting.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/sysctl.h"
#include "ddb/ddb.h"


// Turns a typed line into tokens, evaluates them as 32-bit expressions and keeps the debugger's
// named variables. db_read_line or db_set_line sets the text, db_lex cuts it up, and the
// expression functions, one per precedence level, call down from db_shift_expr to db_term. They
// share one character and one token of pushback, so a reader may look one step ahead and must hand
// back what it does not use. A command that parses its own arguments, such as db_set_cmd, goes on
// where the last token ended. Syntax errors leave through db_error.
char db_line[DB_LINE_SIZE];
char *db_lp, *db_endlp;
db_expr_t db_tok_number;
char db_tok_string[TOK_STRING_SIZE];

// Both the base for typed numbers without a prefix and the base db_num_to_str prints in.
int db_radix = 16;
int db_maxoff = 0x100000;
int db_max_width = 80;
int db_tab_stop_width = 8;
int db_max_line = 24;
char db_cmd_on_enter[DB_LINE_SIZE + 1];

// One slot of pushback each. 0 means empty, so a second unread before a read replaces the first.
static int db_look_char;
static int db_look_token;

void
db_set_line(const char *start, const char *end)
{
	db_lp = const_cast<char *>(start);
	db_endlp = const_cast<char *>(end);
	db_look_char = 0;
	db_look_token = 0;
}

int
db_read_line(void)
{
	int n = db_readline(db_line, DB_LINE_SIZE);
	if (n == 0)
		return 0;
	db_set_line(db_line, db_line + n);
	return n;
}

static int
db_read_char(void)
{
	int c;
	if (db_look_char != 0) {
		c = db_look_char;
		db_look_char = 0;
	} else if (db_lp >= db_endlp)
		c = -1;
	else
		c = (unsigned char)*db_lp++;
	return c;
}

static void
db_unread_char(int c)
{
	db_look_char = c;
}

void
db_unread_token(int t)
{
	db_look_token = t;
}

void
db_flush_lex(void)
{
	// With the reader at the end and nothing pushed back, the next token is tEOL: the rest of the
	// line is dropped.
	db_lp = db_endlp;
	db_look_char = 0;
	db_look_token = 0;
}

static bool
is_letter(int c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static bool
is_digit(int c)
{
	return c >= '0' && c <= '9';
}

static int
db_lex(void)
{
	int c = db_read_char();
	while (c != -1 && c != '\n' && (c <= ' ' || c > '~'))
		c = db_read_char();
	if (c == -1 || c == '\n')
		return tEOL;

	if (is_digit(c)) {
		int r;
		// 0o, 0t and 0x pick base 8, 10 and 16 whatever db_radix is. Without such a letter the
		// character after the 0 is pushed back and read again as a digit, so in base 16 "010"
		// gives 16 and "0t10" gives 10.
		if (c == '0') {
			c = db_read_char();
			if (c == 'O' || c == 'o')
				r = 8;
			else if (c == 'T' || c == 't')
				r = 10;
			else if (c == 'X' || c == 'x')
				r = 16;
			else {
				r = db_radix;
				db_unread_char(c);
			}
			c = db_read_char();
		} else
			r = db_radix;
		uint32_t v = 0;
		for (;;) {
			int d;
			if (c >= '0' && c <= ((r == 8) ? '7' : '9'))
				d = c - '0';
			else if (r == 16 && c >= 'a' && c <= 'f')
				d = c - 'a' + 10;
			else if (r == 16 && c >= 'A' && c <= 'F')
				d = c - 'A' + 10;
			else
				break;
			// Unsigned, so a number that is too long wraps modulo 2^32: 0x100000001 gives 1.
			v = v * (uint32_t)r + (uint32_t)d;
			c = db_read_char();
		}
		db_tok_number = (db_expr_t)v;
		// "12z" is refused as a whole and not read as 12 followed by a name.
		if (is_digit(c) || is_letter(c) || c == '_') {
			db_error("Bad character in number\n");
		}
		db_unread_char(c);
		return tNUMBER;
	}
	// A backslash is dropped and the character after it stored as it stands, so a name can hold
	// characters that would otherwise end it.
	if (is_letter(c) || c == '_' || c == '\\') {
		char *cp = db_tok_string;
		if (c == '\\') {
			c = db_read_char();
			if (c == '\n' || c == -1)
				db_error("Bad escape\n");
		}
		*cp++ = (char)c;
		for (;;) {
			c = db_read_char();
			if (!is_letter(c) && !is_digit(c) && c != '_' && c != '\\' &&
			    c != ':')
				break;
			if (c == '\\') {
				c = db_read_char();
				if (c == '\n' || c == -1)
					db_error("Bad escape\n");
			}
			*cp++ = (char)c;
			// Tested after the store, which keeps a byte for the NUL: the longest name has
			// sizeof(db_tok_string) - 1 characters.
			if (cp == db_tok_string + sizeof(db_tok_string)) {
				db_error("String too long\n");
			}
		}
		*cp = '\0';
		db_unread_char(c);
		return tIDENT;
	}
	switch (c) {
	case '+': return tPLUS;
	case '-': return tMINUS;
	case '.':
		c = db_read_char();
		if (c == '.')
			return tDOTDOT;
		db_unread_char(c);
		return tDOT;
	case '*': return tSTAR;
	case '/': return tSLASH;
	case '=': return tEQ;
	case '(': return tLPAREN;
	case ')': return tRPAREN;
	case '%': return tPCT;
	case '#': return tHASH;
	case ',': return tCOMMA;
	case '"': return tDITTO;
	case '$': return tDOLLAR;
	case '!': return tEXCL;
	// A single < or > is no token: it leaves the switch for the bad character path, which flushes
	// the line.
	case '<':
		c = db_read_char();
		if (c == '<')
			return tSHIFT_L;
		break;
	case '>':
		c = db_read_char();
		if (c == '>')
			return tSHIFT_R;
		break;
	}
	db_printf("Bad character\n");
	db_flush_lex();
	return tEOF;
}

int
db_read_token(void)
{
	int t = db_look_token;
	if (t != 0) {
		db_look_token = 0;
		return t;
	}
	return db_lex();
}

void
db_skip_to_eol(void)
{
	int t;
	do {
		t = db_read_token();
	} while (t != tEOL && t != tEOF);
}

// The result lives in one static buffer that the next call overwrites. The value prints as
// unsigned 32 bits, so -1 is ffffffff in base 16.
const char *
db_num_to_str(db_expr_t val)
{
	static char buf[25];
	if (db_radix == 16)
		snprintf(buf, sizeof(buf), "%lx", (unsigned long)(uint32_t)val);
	else if (db_radix == 8)
		snprintf(buf, sizeof(buf), "%lo", (unsigned long)(uint32_t)val);
	else
		snprintf(buf, sizeof(buf), "%lu", (unsigned long)(uint32_t)val);
	return buf;
}

static void
format_in(char *buf, size_t size, int64_t val, int alt, int radix)
{
	const char *sign = "";
	// The sign is kept apart from an unsigned magnitude, so the lowest int64_t, whose negation
	// does not fit, prints correctly too. In base 16 with alt set, -26 gives "-0x1a".
	uint64_t mag = (uint64_t)val;
	if (val < 0) {
		sign = "-";
		mag = 0 - mag;
	}
	const char *fmt;
	if (radix == 16)
		fmt = (alt && mag != 0) ? "%s%#llx" : "%s%llx";
	else if (radix == 8)
		fmt = (alt && mag != 0) ? "%s%#llo" : "%s%llo";
	else
		fmt = "%s%llu";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
	snprintf(buf, size, fmt, sign, (unsigned long long)mag);
#pragma GCC diagnostic pop
}

void
db_format_radix(char *buf, size_t size, int64_t val, int alt)
{
	format_in(buf, size, val, alt, db_radix);
}

void
db_format_hex(char *buf, size_t size, int64_t val, int alt)
{
	format_in(buf, size, val, alt, 16);
}

// Variables.

static int
db_banked_sp(const struct db_variable *, db_expr_t *valp, int op)
{
	// The banked stack pointers of the other modes are not kept by the
	// hosted board; reading gives 0 and setting does nothing.
	if (op == DB_VAR_GET)
		*valp = 0;
	return 0;
}

static const struct db_variable db_vars[] = {
	{"radix", &db_radix, nullptr, nullptr},
	{"maxoff", &db_maxoff, nullptr, nullptr},
	{"maxwidth", &db_max_width, nullptr, nullptr},
	{"tabstops", &db_tab_stop_width, nullptr, nullptr},
	{"lines", &db_max_line, nullptr, nullptr},
	{"onpanic", &db_onpanic, nullptr, nullptr},
	{"fromconsole", &db_fromconsole, nullptr, nullptr},
	{"tee_msgbuf", &db_tee_msgbuf, nullptr, nullptr},
};

#define REG(f) reinterpret_cast<db_expr_t *>(&ddb_regs.f)
// The pointers lead into ddb_regs itself, so setting $r0 changes the saved register and not a
// copy.
static const struct db_variable db_regs[] = {
	{"spsr", REG(tf_spsr), nullptr, nullptr},
	{"r0", REG(tf_r0), nullptr, nullptr},
	{"r1", REG(tf_r1), nullptr, nullptr},
	{"r2", REG(tf_r2), nullptr, nullptr},
	{"r3", REG(tf_r3), nullptr, nullptr},
	{"r4", REG(tf_r4), nullptr, nullptr},
	{"r5", REG(tf_r5), nullptr, nullptr},
	{"r6", REG(tf_r6), nullptr, nullptr},
	{"r7", REG(tf_r7), nullptr, nullptr},
	{"r8", REG(tf_r8), nullptr, nullptr},
	{"r9", REG(tf_r9), nullptr, nullptr},
	{"r10", REG(tf_r10), nullptr, nullptr},
	{"r11", REG(tf_r11), nullptr, nullptr},
	{"r12", REG(tf_r12), nullptr, nullptr},
	{"usr_sp", REG(tf_usr_sp), nullptr, nullptr},
	{"usr_lr", REG(tf_usr_lr), nullptr, nullptr},
	{"svc_sp", REG(tf_svc_sp), nullptr, nullptr},
	{"svc_lr", REG(tf_svc_lr), nullptr, nullptr},
	{"pc", REG(tf_pc), nullptr, nullptr},
	{"und_sp", nullptr, db_banked_sp, nullptr},
	{"abt_sp", nullptr, db_banked_sp, nullptr},
	{"irq_sp", nullptr, db_banked_sp, nullptr},
};
#undef REG

bool
db_find_variable(const struct db_variable **varp)
{
	if (db_read_token() == tIDENT) {
		for (const auto &v : db_vars)
			if (strcmp(v.name, db_tok_string) == 0) {
				*varp = &v;
				return true;
			}
		for (const auto &v : db_regs)
			if (strcmp(v.name, db_tok_string) == 0) {
				*varp = &v;
				return true;
			}
	}
	// No return value follows, so this counts on db_error not coming back; callers only ever see
	// true.
	db_error("Unknown variable\n");
}

void
db_read_variable(const struct db_variable *vp, db_expr_t *valp)
{
	if (vp->fcn == nullptr)
		*valp = *vp->valuep;
	else
		(*vp->fcn)(vp, valp, DB_VAR_GET);
}

void
db_write_variable(const struct db_variable *vp, db_expr_t *valp)
{
	if (vp->fcn == nullptr)
		*vp->valuep = *valp;
	else
		(*vp->fcn)(vp, valp, DB_VAR_SET);
}

bool
db_get_variable(db_expr_t *valp)
{
	const struct db_variable *vp;
	if (!db_find_variable(&vp))
		return false;
	db_read_variable(vp, valp);
	return true;
}

// Takes "$name = value", the = being optional. The whole line is parsed before the store, so an
// error leaves the variable as it was. The value is read in the current radix: in base 16, "$radix
// = 10" stores 16 again, and decimal needs "$radix = 0t10".
void
db_set_cmd(db_expr_t, bool, db_expr_t, const char *)
{
	const struct db_variable *vp;
	if (db_read_token() != tDOLLAR)
		db_error("Unknown variable\n");
	db_find_variable(&vp);
	int t = db_read_token();
	if (t != tEQ)
		db_unread_token(t);
	db_expr_t value;
	if (!db_expression(&value))
		db_error("No value\n");
	if (db_read_token() != tEOL)
		db_error("?\n");
	db_expr_t old;
	db_read_variable(vp, &old);
	// Two calls, since both numbers come from db_num_to_str's one buffer. The store comes last, so
	// a change of radix from 16 to 10 still prints both in base 16, as 10 and a.
	db_printf("$%s\t\t%s = ", vp->name, db_num_to_str(old));
	db_printf("%s\n", db_num_to_str(value));
	db_write_variable(vp, &value);
}

// Expressions.

// Until the kernel symbol lookup is wired in, an identifier is only a
// number in the current radix.

static bool
db_ident_value(const char *name, db_expr_t *valp)
{
	// A symbol wins over a number of the same spelling. The lexer makes a name of whatever starts
	// with a letter, so in base 16 "f1" comes here and, if no symbol has that name, gives 241,
	// while "1f" is already a tNUMBER.
	if (db_value_of_name(name, valp))
		return true;
	uint32_t v = 0;
	for (const char *cp = name; *cp != '\0'; cp++) {
		int c = (unsigned char)*cp, d;
		if (is_digit(c) && c - '0' < db_radix)
			d = c - '0';
		else if (db_radix == 16 && c >= 'a' && c <= 'f')
			d = c - 'a' + 10;
		else if (db_radix == 16 && c >= 'A' && c <= 'F')
			d = c - 'A' + 10;
		else
			db_error("Symbol not found\n");
		v = v * (uint32_t)db_radix + (uint32_t)d;
	}
	*valp = (db_expr_t)v;
	return true;
}

static bool db_shift_expr(db_expr_t *);

// False, with the token handed back, means that no operand starts here; a caller that has already
// taken an operator makes that a syntax error. In this position + is the address db_next and not
// an addition.
static bool
db_term(db_expr_t *valp)
{
	int t = db_read_token();
	switch (t) {
	case tIDENT:
		return db_ident_value(db_tok_string, valp);
	case tNUMBER:
		*valp = db_tok_number;
		return true;
	case tDOT:
		*valp = (db_expr_t)db_dot;
		return true;
	case tDOTDOT:
		*valp = (db_expr_t)db_prev;
		return true;
	case tPLUS:
		*valp = (db_expr_t)db_next;
		return true;
	case tDITTO:
		*valp = (db_expr_t)db_last_addr;
		return true;
	case tDOLLAR:
		return db_get_variable(valp);
	case tLPAREN:
		if (!db_shift_expr(valp))
			db_error("Syntax error\n");
		if (db_read_token() != tRPAREN)
			db_error("Syntax error\n");
		return true;
	}
	db_unread_token(t);
	return false;
}

// Prefix operators nest to the right: "-*100" loads the word at 100 and negates it. A star is a
// 4-byte load only before an operand; after one it multiplies.
static bool
db_unary(db_expr_t *valp)
{
	int t = db_read_token();
	if (t == tMINUS) {
		if (!db_unary(valp))
			db_error("Syntax error\n");
		*valp = (db_expr_t)(0u - (uint32_t)*valp);
		return true;
	}
	if (t == tSTAR) {
		if (!db_unary(valp))
			db_error("Syntax error\n");
		*valp = db_get_value((db_addr_t)*valp, 4, false);
		return true;
	}
	db_unread_token(t);
	return db_term(valp);
}

// Operators group from the left. The right operand comes from db_term, so a signed one needs
// parentheses, as in 6*(-2).
static bool
db_mult_expr(db_expr_t *valp)
{
	db_expr_t lhs, rhs;
	if (!db_unary(&lhs))
		return false;
	int t = db_read_token();
	while (t == tSTAR || t == tSLASH || t == tPCT || t == tHASH) {
		if (!db_term(&rhs))
			db_error("Syntax error\n");
		if (t == tSTAR)
			lhs = (db_expr_t)((uint32_t)lhs * (uint32_t)rhs);
		else {
			// The test serves /, % and #, which all divide. # rounds up to a multiple: 5#4 is (5 +
			// 3) / 4 * 4 = 8.
			if (rhs == 0)
				db_error("Divide by 0\n");
			// The one overflowing quotient wraps like the rest.
			if (rhs == -1)
				lhs = (t == tPCT) ? 0 : (db_expr_t)(0u - (uint32_t)lhs);
			else if (t == tSLASH)
				lhs /= rhs;
			else if (t == tPCT)
				lhs %= rhs;
			else
				lhs = (db_expr_t)((uint32_t)((lhs + rhs - 1) / rhs) *
				    (uint32_t)rhs);
		}
		t = db_read_token();
	}
	db_unread_token(t);
	*valp = lhs;
	return true;
}

static bool
db_add_expr(db_expr_t *valp)
{
	db_expr_t lhs, rhs;
	if (!db_mult_expr(&lhs))
		return false;
	int t = db_read_token();
	while (t == tPLUS || t == tMINUS) {
		if (!db_mult_expr(&rhs))
			db_error("Syntax error\n");
		if (t == tPLUS)
			lhs = (db_expr_t)((uint32_t)lhs + (uint32_t)rhs);
		else
			lhs = (db_expr_t)((uint32_t)lhs - (uint32_t)rhs);
		t = db_read_token();
	}
	db_unread_token(t);
	*valp = lhs;
	return true;
}

// Shifts bind loosest, so 1+2<<1 is 6. A right shift works on the unsigned value and brings in
// zeros: -1>>4 is 0x0fffffff.
static bool
db_shift_expr(db_expr_t *valp)
{
	db_expr_t lhs, rhs;
	if (!db_add_expr(&lhs))
		return false;
	int t = db_read_token();
	while (t == tSHIFT_L || t == tSHIFT_R) {
		if (!db_add_expr(&rhs))
			db_error("Syntax error\n");
		if (rhs < 0)
			db_error("Negative shift amount\n");
		// Like the machine's shifter: the low byte counts, 32 or more
		// gives 0.
		uint32_t n = (uint32_t)rhs & 0xff;
		uint32_t v = (uint32_t)lhs;
		if (n >= 32)
			v = 0;
		else if (t == tSHIFT_L)
			v <<= n;
		else
			v >>= n;
		lhs = (db_expr_t)v;
		t = db_read_token();
	}
	db_unread_token(t);
	*valp = lhs;
	return true;
}

bool
db_expression(db_expr_t *valp)
{
	return db_shift_expr(valp);
}

// The tunables as the "ddb" subtree. Images without the sysctl tree (the
// debugger's ktests) create nothing.
SYSCTL_SETUP(sysctl_ddb_setup, "the ddb nodes")
{
	// The data pointers lead to the live variables, so sysctl and db_set_cmd change the same ints.
	static const struct {
		const char *name;
		int num;
		int *data;
	} nodes[] = {
		{"radix", 1, &db_radix},
		{"maxoff", 2, &db_maxoff},
		{"maxwidth", 3, &db_max_width},
		{"lines", 4, &db_max_line},
		{"tabstops", 5, &db_tab_stop_width},
		{"onpanic", 6, &db_onpanic},
		{"fromconsole", 7, &db_fromconsole},
		{"tee_msgbuf", CTL_CREATE, &db_tee_msgbuf},
	};
	for (const auto &n : nodes)
		sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
		    CTLTYPE_INT, n.name, nullptr, nullptr, 0, n.data, 0, CTL_DDB, n.num, CTL_EOL);
	// The array is one byte longer than the size given here, so its last byte stays outside what
	// this node covers.
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_STRING, "commandonenter", nullptr, nullptr, 0, db_cmd_on_enter, DB_LINE_SIZE,
	    CTL_DDB, CTL_CREATE, CTL_EOL);
}
