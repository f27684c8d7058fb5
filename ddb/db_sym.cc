// The debugger's symbols, through the kernel symbol table service: name
// to value, value to the nearest name, the symbol-plus-offset form, and
// the sifting command.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/ksyms.h"
#include "sys/errno.h"
#include "ddb/ddb.h"

// Without the symbol service (a test environment) addresses print as
// numbers and names are not found.

bool
db_value_of_name(const char *name, db_expr_t *valp)
{
	char buf[128];
	strlcpy(buf, name, sizeof(buf));
	const char *mod = nullptr, *sym = buf;
	char *colon = strchr(buf, ':');
	if (colon != nullptr) {
		*colon = '\0';
		mod = buf;
		sym = colon + 1;
	}
	unsigned long v;
	if (ksyms_getval_unlocked(mod, sym, &v, KSYMS_EXTERN) != 0 &&
	    ksyms_getval_unlocked(mod, sym, &v, KSYMS_ANY) != 0)
		return false;
	*valp = (db_expr_t)(uint32_t)v;
	return true;
}

// The nearest symbol at or below the address: its value, its module and
// name.
static db_addr_t
db_search(db_addr_t a, int strategy, const char **modp, const char **namep)
{
	const char *mod, *name;
	if (ksyms_getname(&mod, &name, a, strategy) != 0)
		return 0;
	unsigned long v;
	if (ksyms_getval_unlocked(mod, name, &v, KSYMS_ANY) != 0)
		return 0;
	if (modp != nullptr)
		*modp = mod;
	if (namep != nullptr)
		*namep = name;
	return (db_addr_t)v;
}

db_addr_t
db_search_symbol(db_addr_t a, int strategy, db_expr_t *offp)
{
	db_addr_t v = db_search(a, strategy, nullptr, nullptr);
	*offp = v == 0 ? 0 : (db_expr_t)(a - v);
	return v;
}

void
db_symbol_values(db_addr_t sym, const char **namep, db_expr_t *valp)
{
	const char *name = nullptr;
	if (sym != 0 && db_search(sym, KSYMS_ANY | KSYMS_EXACT, nullptr, &name) == 0)
		name = nullptr;
	if (namep != nullptr)
		*namep = name;
	if (valp != nullptr)
		*valp = (db_expr_t)sym;
}

void
db_symstr(char *buf, size_t size, db_addr_t a, int strategy)
{
	const char *mod, *name;
	db_addr_t v = db_search(a, strategy | KSYMS_CLOSEST, &mod, &name);
	if (v != 0 && a - v < (db_addr_t)db_maxoff) {
		int n = snprintf(buf, size, "%s:%s", mod, name);
		if (a != v && n >= 0 && (size_t)n + 1 < size) {
			buf[n] = '+';
			db_format_radix(buf + n + 1, size - (size_t)n - 1, (int64_t)(a - v), 1);
		}
		return;
	}
	strlcpy(buf, db_num_to_str((db_expr_t)a), size);
}

void
db_printsym(db_addr_t a, int strategy, void (*pr)(const char *, ...))
{
	const char *mod, *name;
	db_addr_t v = db_search(a, strategy | KSYMS_CLOSEST, &mod, &name);
	if (v != 0 && a - v < (db_addr_t)db_maxoff) {
		pr("%s:%s", mod, name);
		if (a != v) {
			char off[40];
			db_format_radix(off, sizeof(off), (int64_t)(a - v), 1);
			pr("+%s", off);
		}
		return;
	}
	pr("%s", db_num_to_str((db_expr_t)a));
}

bool
db_sym_numargs(db_addr_t, int *, char **)
{
	return false;
}

bool
db_eqname(const char *a, const char *b, int c)
{
	if (strcmp(a, b) == 0)
		return true;
	return a[0] == c && strcmp(a + 1, b) == 0;
}

void
db_sifting(char *s, int mode)
{
	char buf[128];
	strlcpy(buf, s, sizeof(buf));
	char *mod = nullptr, *pat = buf;
	char *colon = strchr(buf, ':');
	if (colon != nullptr) {
		*colon = '\0';
		mod = buf;
		pat = colon + 1;
	}
	// The service lists what it finds and cannot tell a missing module
	// apart: the module is checked first.
	if (mod != nullptr && ksyms_get_mod(mod) == nullptr)
		db_error("invalid symbol table name");
	ksyms_sift(mod, pat, mode);
}

void
db_sifting_cmd(db_expr_t, bool, db_expr_t, const char *)
{
	int mode = 0;
	int t = db_read_token();
	if (t == tSLASH) {
		t = db_read_token();
		if (t != tIDENT || strcmp(db_tok_string, "F") != 0) {
			db_printf("Bad modifier\n");
			db_flush_lex();
			return;
		}
		mode = 'F';
		t = db_read_token();
	}
	if (t != tIDENT) {
		db_printf("Bad argument (non-string)\n");
		db_flush_lex();
		return;
	}
	char s[TOK_STRING_SIZE];
	strlcpy(s, db_tok_string, sizeof(s));
	db_skip_to_eol();
	db_sifting(s, mode);
}
