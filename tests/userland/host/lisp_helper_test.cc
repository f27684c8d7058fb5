// The interpreter's shared helpers against a small fixture core: the
// standard behaviour of EQL/EQUAL/EQUALP, LENGTH, :START/:END, COERCE,
// DO/DO*/DOTIMES/DOLIST, string arguments, pathnames and PROBE-FILE.

#include <ctype.h>
#include <limits.h>
#include <math.h>
#include <setjmp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "userland/lisp/private.h"

namespace {

// Tests the interpreter's helper functions by linking them against a miniature core: allocation,
// evaluation, bindings, blocks, output and multiprecision numbers are replaced by small versions
// here. Each test builds Lisp objects with the short builders, calls a helper directly or through
// lisp__data.stack.values, and compares the returned object, its printed form or the error text.
// Errors travel from LispDestroy by longjmp to error_of, so a call expected to fail has to run
// inside error_of. Cells, atoms and symbols persist across tests, while SetUp resets the bindings,
// blocks and recorded values.
std::deque<LispCell> cells;
std::deque<LispAtom> atoms;
// Atom names and string cells point into these strings. A deque never moves existing elements when
// it grows at the end, so those pointers, and the cell addresses used as LispObj values, stay
// valid.
std::deque<std::string> texts;
std::map<std::string, LispObj> obarray;
// Binding stack as two parallel vectors. Entries below env.length are visible to lookup; entries
// from there up to env.count are bound but still hidden.
std::vector<LispObj> bind_var, bind_val;
std::vector<LispBlock *> blocks;
// Starts with four slots; LispMoreProtects doubles it on demand.
std::vector<LispObj> protects(4);
std::vector<LispObj> args(8);
// Values passed to the RECORD operator, in evaluation order, which shows which forms ran and how
// often.
std::vector<LispObj> record;
std::string output;
std::string error_text;
// Armed by error_of and jumped to by LispDestroy.
jmp_buf error_jmp;
// LispMalloc calls minus LispFree calls. SetUp does not reset it, so coerce_to_types sets it back
// to zero itself after results that keep their storage.
long live_allocations;
// Entry c + 1 holds the uppercase of c, which leaves slot 0 for -1.
short upper[257];
LispObj Oeql, Sreturn, Splus, Squote, Srecord, Sge;

// The cell is zeroed before its type is set, so fields a builder does not fill in read as zero.
// Its address serves as the object, so two calls never give identical objects.
LispObj cell(int type) {
  cells.emplace_back();
  LispCell &c = cells.back();
  memset(&c, 0, sizeof c);
  c.type = (unsigned char)type;
  return reinterpret_cast<LispObj>(&c);
}
LispCell *C(LispObj o) { return lisp_cell(o); }

// Interns by name, so equal names give the same object and symbols can be compared by address. The
// constant flag counts only when the name is first created; a later call returns the existing
// symbol unchanged.
LispObj sym(const std::string &name, bool constant = false) {
  auto it = obarray.find(name);
  if (it != obarray.end())
    return it->second;
  texts.push_back(name);
  atoms.push_back(LispAtom{texts.back().c_str(), NIL, 0, (unsigned char)(constant ? ATOM_CONSTANT : 0)});
  LispObj o = cell(LispAtom_t);
  C(o)->u.atom.atom = &atoms.back();
  obarray[name] = o;
  return o;
}

LispObj fx(long n) { return lisp_fixnum(n); }
LispObj ch(int c) { return lisp_schar(c); }
LispObj str(const std::string &s) { return LispNewString(s.data(), (long)s.size()); }
LispObj dfl(double d) { return LispNewDFloat(d); }
// Builds from the last item backwards, so each new cons already has its finished tail. No items
// gives NIL.
LispObj list(std::initializer_list<LispObj> items) {
  LispObj l = NIL;
  for (auto it = items.end(); it != items.begin();)
    l = LispNewCons(*--it, l);
  return l;
}
LispObj car(LispObj o) { return C(o)->u.cons.car; }
LispObj cdr(LispObj o) { return C(o)->u.cons.cdr; }
bool consp(LispObj o) { return lisp_type(o) == LispCons_t; }

// A non-number becomes NaN, which compares unequal even to itself, so the "=" case in LispApply2
// answers NIL for it.
double number(LispObj o) {
  switch (lisp_type(o)) {
    case LispFixnum_t: return (double)lisp_fixnum_value(o);
    case LispInteger_t: return (double)C(o)->u.integer.value;
    case LispDFloat_t: return lisp_dfloat_value(o);
    case LispRatio_t: return (double)C(o)->u.ratio.numerator / (double)C(o)->u.ratio.denominator;
    default: return NAN;
  }
}

// The digs pointer of these numbers really addresses one double, as set up by mpi_init.
double mpi_value(const mpi *m) { return *reinterpret_cast<double *>(m->digs); }

// Supplies the object text in error messages and expected results. Strings are quoted without
// escaping, and a list stops at the first cdr that is not a cons, so (1 2 . 3) prints as (1 2).
std::string print(LispObj o) {
  if (o == NIL) return "NIL";
  if (o == T) return "T";
  switch (lisp_type(o)) {
    case LispFixnum_t: return std::to_string(lisp_fixnum_value(o));
    case LispSChar_t: return std::string("#\\") + (char)lisp_fixnum_value(o);
    case LispInteger_t: return std::to_string(C(o)->u.integer.value);
    case LispDFloat_t: {
      char b[64];
      snprintf(b, sizeof b, "%g", lisp_dfloat_value(o));
      return b;
    }
    case LispString_t: return "\"" + std::string(C(o)->u.string.chars, C(o)->u.string.length) + "\"";
    case LispAtom_t: return C(o)->u.atom.atom->name;
    case LispCons_t: {
      std::string s = "(";
      for (; consp(o); o = cdr(o))
        s += print(car(o)) + (consp(cdr(o)) ? " " : "");
      return s + ")";
    }
    case LispArray_t: return "#<ARRAY>";
    default: return "#<OBJECT>";
  }
}

// Searches downwards from env.length, so the newest visible binding shadows older ones. Returns -1
// when there is none.
long lookup_index(LispObj var) {
  for (long i = lisp__data.env.length - 1; i >= 0; i--)
    if (bind_var[i] == var)
      return i;
  return -1;
}

}  // namespace

extern "C" {

LispMac lisp__data;
// The table pointer the helpers link against; the contents are filled in by SetUp.
const short *_toupper_tab_ = upper;
LispObj Oequal_, Oopen, Oclose, Oparse_namestring;
LispObj Kif_does_not_exist, Kerror, Kunspecific;
LispObj St, Snil, Satom, Sfloat, Sinteger, Scons, Slist, Sstring, Scharacter,
    Scomplex, Svector, Sarray, Sopaque, Srational, Spathname;

// Never returns. The message is copied to error_text before the jump because buf dies with this
// frame; text beyond 1023 characters is cut.
void LispDestroy(const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  error_text = buf;
  longjmp(error_jmp, 1);
}

// The text is kept in texts, so the returned pointer outlives the call and one message can use
// several of them.
const char *LispStrObj(LispObj o) {
  texts.push_back(print(o));
  return texts.back().c_str();
}

// A tiny evaluator with just the operators the loop tests need. Symbols are looked up, other
// objects that are not conses evaluate to themselves, and an unknown operator is an error.
LispObj LispEval(LispObj form) {
  if (lisp_type(form) == LispAtom_t) {
    long i = lookup_index(form);
    if (i < 0)
      LispDestroy("EVAL: the variable %s is unbound", LispStrObj(form));
    return bind_val[i];
  }
  if (!consp(form))
    return form;
  LispObj op = car(form);
  if (op == Squote)
    return car(cdr(form));
  if (op == Splus) {
    long sum = 0;
    for (LispObj a = cdr(form); consp(a); a = cdr(a))
      sum += lisp_fixnum_value(LispEval(car(a)));
    return fx(sum);
  }
  if (op == Sge)
    return lisp_fixnum_value(LispEval(car(cdr(form)))) >= lisp_fixnum_value(LispEval(car(cdr(cdr(form))))) ? (LispObj)T : (LispObj)NIL;
  if (op == Srecord) {
    LispObj v = LispEval(car(cdr(form)));
    record.push_back(v);
    return v;
  }
  if (op == Sreturn) {
    // The value has to be stored before the jump, since longjmp itself carries only the integer 1.
    // The innermost block is the target; removing it from the stack is left to the code that set
    // it up.
    lisp__data.block_value = LispEval(car(cdr(form)));
    longjmp(blocks.back()->jmp, 1);
  }
  LispDestroy("EVAL: unknown operator %s", LispStrObj(op));
}

// Stands in for PARSE-NAMESTRING by splitting at the last slash and then at the last dot:
// "/a/b/file.txt" gives directory "/a/b/", name "file" and type "txt".
LispObj LispApply1(LispObj function, LispObj arg) {
  if (function == Oparse_namestring) {
    std::string text(C(arg)->u.string.chars, C(arg)->u.string.length);
    size_t slash = text.rfind('/');
    std::string dir = slash == std::string::npos ? "" : text.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? text : text.substr(slash + 1);
    size_t dot = file.rfind('.');
    LispObj name = NIL, type = NIL;
    // A dot in first position does not start a type, so ".rc" is a name with no type.
    if (dot != std::string::npos && dot > 0) {
      name = str(file.substr(0, dot));
      type = str(file.substr(dot + 1));
    } else if (!file.empty()) {
      name = str(file);
    }
    LispObj p = cell(LispPathname_t);
    // The position in this list is the field number that LispPathnameField takes: 3 is the
    // directory, 4 the name and 5 the type.
    C(p)->u.pathname.list = list({str(text), NIL, NIL, dir.empty() ? (LispObj)NIL : list({str(dir)}), name, type});
    return p;
  }
  LispDestroy("APPLY: unknown function");
}

// "=" compares as doubles, which makes 1 and 1.0 equal under EQUALP. EQL goes back into the tested
// comparison, the route for the test function stored by hash().
LispObj LispApply2(LispObj function, LispObj a, LispObj b) {
  if (function == Oequal_)
    return number(a) == number(b) ? (LispObj)T : (LispObj)NIL;
  if (function == Oeql)
    return LispObjectCompare(a, b, FEQL);
  LispDestroy("APPLY: unknown function");
}

LispObj LispFuncall(LispObj, LispObj) { LispDestroy("FUNCALL: not in this fixture"); }

LispObj LispNewCons(LispObj a, LispObj d) {
  LispObj o = cell(LispCons_t);
  C(o)->u.cons.car = a;
  C(o)->u.cons.cdr = d;
  return o;
}
// Copies the characters, so the caller's buffer may go away. The length is stored separately and
// is what print uses.
LispObj LispNewString(const char *chars, long length) {
  texts.emplace_back(chars, length);
  LispObj o = cell(LispString_t);
  C(o)->u.string.chars = const_cast<char *>(texts.back().data());
  C(o)->u.string.length = length;
  return o;
}
// Gives a boxed integer even for values that would fit a fixnum, so two calls with 7 are EQL but
// not EQ.
LispObj LispNewInteger(long value) {
  LispObj o = cell(LispInteger_t);
  C(o)->u.integer.value = value;
  return o;
}
LispObj LispNewDFloat(double value) {
  LispObj o = cell(LispDFloat_t);
  memcpy(C(o)->u.dfloat.words, &value, sizeof value);
  return o;
}
LispObj LispNewRatio(long n, long d) {
  LispObj o = cell(LispRatio_t);
  C(o)->u.ratio.numerator = n;
  C(o)->u.ratio.denominator = d;
  return o;
}
LispObj LispNewBignum(mpi *m) {
  LispObj o = cell(LispBignum_t);
  C(o)->u.bignum.integer = m;
  return o;
}
LispObj LispNewBigratio(mpr *r) {
  LispObj o = cell(LispBigratio_t);
  C(o)->u.bigratio.ratio = r;
  return o;
}
// Keeps the given list as the element storage instead of copying it; coerce_to_types relies on
// getting that same list back.
LispObj LispNewVector(LispObj l) {
  LispObj o = cell(LispArray_t);
  long n = 0;
  for (LispObj x = l; consp(x); x = cdr(x))
    n++;
  C(o)->u.array.list = l;
  C(o)->u.array.dim = list({fx(n)});
  C(o)->u.array.rank = 1;
  return o;
}
LispObj LispNewOpaque(void *data, int type) {
  LispObj o = cell(LispOpaque_t);
  C(o)->u.opaque.data = data;
  C(o)->u.opaque.type = type;
  return o;
}
LispObj LispNewAtom(const char *name, int) { return sym(name); }
LispObj LispSymbolName(LispObj s) { return str(C(s)->u.atom.atom->name); }
LispObj LispFloatCoerce(LispBuiltin *, LispObj o) { return dfl(number(o)); }
void *LispMalloc(size_t size) {
  live_allocations++;
  return malloc(size);
}
void LispFree(void *p) {
  live_allocations--;
  free(p);
}
LispBlock *LispBeginBlock(LispObj tag, int type) {
  LispBlock *b = new LispBlock;
  b->tag = tag;
  b->type = type;
  blocks.push_back(b);
  return b;
}
// Blocks must be closed in the reverse order of opening; the check catches a helper that closes
// the wrong one.
void LispEndBlock(LispBlock *block) {
  EXPECT_EQ(blocks.back(), block);
  blocks.pop_back();
  delete block;
}
// Truncating to env.count first discards bindings that a caller dropped by lowering the count.
// Only the count grows here: the variable stays hidden from lookup until the caller raises
// env.length, which is how DO can evaluate all its initial forms in the outer scope.
void LispAddVar(LispObj atom, LispObj value) {
  bind_var.resize(lisp__data.env.count);
  bind_val.resize(lisp__data.env.count);
  bind_var.push_back(atom);
  bind_val.push_back(value);
  lisp__data.env.count++;
}
LispObj LispSetVar(LispObj atom, LispObj value) {
  long i = lookup_index(atom);
  if (i < 0)
    LispDestroy("SETQ: the variable %s is unbound", LispStrObj(atom));
  return bind_val[i] = value;
}
// Resizing may move the storage, so the pointer has to be published again along with the new size.
void LispMoreProtects(void) {
  protects.resize(protects.size() * 2);
  lisp__data.protect.objects = protects.data();
  lisp__data.protect.space = (long)protects.size();
}
void LispPushInput(LispObj) {}
void LispPopInput(LispObj) {}
int LispGet(void) { return -1; }
void LispUnget(int) {}
// Input is empty in this fixture: each read reports end of file and returns a null object.
LispObj LispRead(void) {
  lisp__data.eof = 1;
  return 0;
}
void LispPrint(LispObj, LispObj, int) {}
void LispMessage(const char *, ...) {}
int LispWriteStr(LispObj, const char *chars, long length) {
  output.append(chars, length);
  return (int)length;
}
int LispWriteChar(LispObj, int c) {
  output.push_back((char)c);
  return 1;
}

// Multiprecision numbers held as doubles: exact for the values tested.
void mpi_init(mpi *op) {
  // Clears the struct, then hangs a heap double on digs; mpi_clear frees it again.
  memset(op, 0, sizeof *op);
  op->digs = reinterpret_cast<unsigned long *>(new double(0));
}
// Truncates toward zero, so 2.5 is stored as 2 and no longer matches the float it came from.
void mpi_setd(mpi *rop, double d) { *reinterpret_cast<double *>(rop->digs) = trunc(d); }
double mpi_getd(mpi *op) { return mpi_value(op); }
long mpi_geti(mpi *op) { return (long)mpi_value(op); }
int mpi_cmp(mpi *a, mpi *b) { return mpi_value(a) < mpi_value(b) ? -1 : mpi_value(a) > mpi_value(b); }
void mpi_clear(mpi *op) { delete reinterpret_cast<double *>(op->digs); }
void mpr_init(mpr *op) {
  mpi_init(&op->num);
  mpi_init(&op->den);
}
// Turns a double into an exact fraction in lowest terms. For 0.75, frexp gives 0.75 with exponent
// 0, so n is 3 * 2^51 and e is -53; 51 halvings leave n = 3 and e = -2, which is 3/4.
void mpr_setd(mpr *rop, double d) {
  int e;
  double m = frexp(d, &e);
  double n = ldexp(m, 53);
  e -= 53;
  // Stops at an odd numerator or when no power of two is left in the denominator. Zero halves to
  // zero until e reaches 0 and ends as 0/1.
  while (e < 0 && fmod(n, 2.0) == 0) {
    n /= 2;
    e++;
  }
  *reinterpret_cast<double *>(rop->num.digs) = e > 0 ? ldexp(n, e) : n;
  *reinterpret_cast<double *>(rop->den.digs) = e < 0 ? ldexp(1.0, -e) : 1.0;
}
// Both parts must fit a 32-bit signed range. 3/4 fits, while 1/2^40 does not because of its
// denominator.
int mpr_fiti(mpr *op) {
  return fabs(mpi_value(&op->num)) <= 2147483647.0 && mpi_value(&op->den) <= 2147483647.0;
}
// Zero needs equal numerators and equal denominators, which is the same as equal value because
// mpr_setd leaves lowest terms.
int mpr_cmp(mpr *a, mpr *b) {
  return mpi_cmp(&a->num, &b->num) != 0 ? mpi_cmp(&a->num, &b->num) : mpi_cmp(&a->den, &b->den);
}
void mpr_clear(mpr *op) {
  mpi_clear(&op->num);
  mpi_clear(&op->den);
}

}  // extern "C"

namespace {

LispBuiltin fn_coerce = {"COERCE"};

// Runs f; returns the error message it raised, or "" when it returned.
template <class F>
std::string error_of(F f) {
  // The direct return of setjmp is 0 and runs f; a jump from LispDestroy arrives here a second
  // time with 1 and falls through to the message.
  if (setjmp(error_jmp) == 0) {
    f();
    return "";
  }
  return error_text;
}

// Gives each test empty bindings, blocks and output. The argument and protect slots keep their old
// contents, so a test has to set every argument its helper reads.
class userland_lisp : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&lisp__data, 0, sizeof lisp__data);
    bind_var.clear();
    bind_val.clear();
    blocks.clear();
    record.clear();
    output.clear();
    lisp__data.stack.values = args.data();
    lisp__data.protect.objects = protects.data();
    // An earlier test may have enlarged protects, so its pointer and size are taken afresh.
    lisp__data.protect.space = (long)protects.size();
    // Starts at -1, which maps to itself in slot 0; the cast of c - 1 steps is why the table has
    // 257 entries.
    for (int c = -1; c < 256; c++)
      upper[c + 1] = (short)(c < 0 ? c : toupper(c));
    Oequal_ = sym("=");
    Oparse_namestring = sym("PARSE-NAMESTRING");
    Oeql = sym("EQL");
    Kunspecific = sym(":UNSPECIFIC");
    St = sym("T", true);
    Snil = sym("NIL", true);
    Satom = sym("ATOM");
    Sfloat = sym("FLOAT");
    Sinteger = sym("INTEGER");
    Scons = sym("CONS");
    Slist = sym("LIST");
    Sstring = sym("STRING");
    Scharacter = sym("CHARACTER");
    Scomplex = sym("COMPLEX");
    Svector = sym("VECTOR");
    Sarray = sym("ARRAY");
    Sopaque = sym("OPAQUE");
    Srational = sym("RATIONAL");
    Spathname = sym("PATHNAME");
    Splus = sym("+");
    Squote = sym("QUOTE");
    Srecord = sym("RECORD");
    Sreturn = sym("RETURN");
    Sge = sym(">=");
  }
  // Overwrites only the leading slots, and the vector does not grow, so at most eight arguments
  // fit.
  void set_args(std::initializer_list<LispObj> a) {
    std::copy(a.begin(), a.end(), args.begin());
  }
};

// Each call gives a new 2 by 2 array with its elements in one flat list, so two results have equal
// contents but different identity.
LispObj array2d() {
  LispObj a = cell(LispArray_t);
  C(a)->u.array.list = list({fx(1), fx(2), fx(3), fx(4)});
  C(a)->u.array.dim = list({fx(2), fx(2)});
  C(a)->u.array.rank = 2;
  return a;
}

// Places the entries in exactly the buckets given, without hashing, so a test decides the layout.
// num_entries is the number of buckets; count is the number of keys.
LispObj hash(std::vector<std::vector<std::pair<LispObj, LispObj>>> buckets) {
  auto *t = new LispHashTable;
  t->num_entries = (long)buckets.size();
  t->entries = new LispHashEntry[buckets.size()];
  t->count = 0;
  for (size_t i = 0; i < buckets.size(); i++) {
    LispHashEntry &e = t->entries[i];
    e.count = (long)buckets[i].size();
    // The extra slot gives even an empty bucket an array; e.count leaves it out.
    e.keys = new LispObj[buckets[i].size() + 1];
    e.values = new LispObj[buckets[i].size() + 1];
    for (size_t j = 0; j < buckets[i].size(); j++) {
      e.keys[j] = buckets[i][j].first;
      e.values[j] = buckets[i][j].second;
    }
    t->count += e.count;
  }
  LispObj h = cell(LispHashTable_t);
  C(h)->u.hash.table = t;
  C(h)->u.hash.test = Oeql;
  return h;
}

// Each row lists the expected answer for identity, EQL, EQUAL and EQUALP, from strictest to
// loosest. Hash tables match only bucket by bucket and in the same order: the same pairs in
// another bucket or sequence compare as different. Values inside them follow EQUALP, so "a"
// matches "A".
TEST_F(userland_lisp, comparison_in_four_modes) {
  LispObj abc = str("abc");
  struct Case {
    const char *what;
    LispObj a, b;
    LispObj eq, eql, equal, equalp;
  } cases[] = {
      {"same object", abc, abc, T, T, T, T},
      {"fixnums", fx(1), fx(1), T, T, T, T},
      {"1 and 1.0", fx(1), dfl(1.0), NIL, NIL, NIL, T},
      {"floats", dfl(2.5), dfl(2.5), NIL, T, T, T},
      {"integers", LispNewInteger(7), LispNewInteger(7), NIL, T, T, T},
      {"ratios", LispNewRatio(1, 3), LispNewRatio(1, 3), NIL, T, T, T},
      {"chars by case", ch('a'), ch('A'), NIL, NIL, NIL, T},
      {"strings", str("abc"), str("abc"), NIL, NIL, T, T},
      {"strings by case", str("abc"), str("ABC"), NIL, NIL, NIL, T},
      {"empty strings", str(""), str(""), NIL, NIL, T, T},
      {"string and symbol", str("X"), sym("X"), NIL, NIL, NIL, NIL},
      {"lists", list({fx(1), str("a")}), list({fx(1), str("a")}), NIL, NIL, T, T},
      {"lists by case", list({str("a")}), list({str("A")}), NIL, NIL, NIL, T},
      {"number and string", fx(1), str("1"), NIL, NIL, NIL, NIL},
      {"arrays", array2d(), array2d(), NIL, NIL, NIL, T},
      {"equal hash tables", hash({{{fx(1), str("a")}}, {}}), hash({{{fx(1), str("A")}}, {}}),
       NIL, NIL, NIL, T},
      {"hash tables, other buckets", hash({{{fx(1), fx(2)}}, {}}), hash({{}, {{fx(1), fx(2)}}}),
       NIL, NIL, NIL, NIL},
      {"hash tables, other order", hash({{{fx(1), fx(2)}, {fx(3), fx(4)}}}),
       hash({{{fx(3), fx(4)}, {fx(1), fx(2)}}}), NIL, NIL, NIL, NIL},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(LispObjectCompare(c.a, c.b, FIDENTITY), c.eq) << c.what;
    EXPECT_EQ(LispObjectCompare(c.a, c.b, FEQL), c.eql) << c.what;
    EXPECT_EQ(LispObjectCompare(c.a, c.b, FEQUAL), c.equal) << c.what;
    EXPECT_EQ(LispObjectCompare(c.a, c.b, FEQUALP), c.equalp) << c.what;
  }
}

TEST_F(userland_lisp, length_of_sequences) {
  // The list (1 2 . 3): two conses, so its length is 2 and the final 3 does not count.
  LispObj dotted = LispNewCons(fx(1), LispNewCons(fx(2), fx(3)));
  EXPECT_EQ(LispLength(NIL), 0);
  EXPECT_EQ(LispLength(str("abc")), 3);
  EXPECT_EQ(LispLength(list({fx(1), fx(2)})), 2);
  EXPECT_EQ(LispLength(dotted), 2);
  EXPECT_EQ(LispLength(LispNewVector(list({fx(1), fx(2), fx(3), fx(4)}))), 4);
  // A two-dimensional array is refused, although the one-dimensional vector above has a length.
  EXPECT_EQ(error_of([] { LispLength(array2d()); }), "LENGTH: #<ARRAY> is not a sequence");
  EXPECT_EQ(error_of([] { LispLength(fx(5)); }), "LENGTH: 5 is not a sequence");
}

// UNSPEC and NIL both select the default, 0 for the start and the length for the end. A start
// equal to the length is accepted and gives the empty range 5 to 5.
TEST_F(userland_lisp, start_and_end_of_a_sequence) {
  LispBuiltin fn = {"SUBSEQ"};
  struct Case {
    LispObj start, end;
    long s, e;
    const char *error;
  } cases[] = {
      {UNSPEC, UNSPEC, 0, 5, ""},
      {NIL, NIL, 0, 5, ""},
      {fx(1), fx(3), 1, 3, ""},
      {fx(5), NIL, 5, 5, ""},
      {fx(-1), NIL, 0, 0, "SUBSEQ: -1 is not a positive fixnum"},
      {str("x"), NIL, 0, 0, "SUBSEQ: \"x\" is not a positive fixnum"},
      {fx(4), fx(2), 0, 0, "SUBSEQ: :START 4 is larger than :END 2"},
      {NIL, fx(6), 0, 0, "SUBSEQ: :END 6 is larger then sequence length 5"},
  };
  for (const Case &c : cases) {
    // Preset to -1, so a helper that leaves a result unwritten fails the checks below.
    long s = -1, e = -1, len = -1;
    std::string err = error_of([&] {
      LispCheckSequenceStartEnd(&fn, str("hello"), c.start, c.end, &s, &e, &len);
    });
    EXPECT_EQ(err, c.error);
    // After an error only the message matters; the three results are not looked at.
    if (*c.error == '\0') {
      EXPECT_EQ(s, c.s);
      EXPECT_EQ(e, c.e);
      EXPECT_EQ(len, 5);
    }
  }
}

TEST_F(userland_lisp, string_arguments_refuse_nil_bounds) {
  LispBuiltin fn = {"STRING="};
  char *s1, *s2;
  long a, b, c, d;
  // The order is both strings, then start and end of the first, then start and end of the second.
  // The lone 1 is therefore the second start, giving ranges 0 to 3 and 1 to 2.
  set_args({str("abc"), str("de"), UNSPEC, UNSPEC, fx(1), UNSPEC});
  EXPECT_EQ(error_of([&] { LispGetStringArgs(&fn, &s1, &s2, &a, &b, &c, &d); }), "");
  EXPECT_EQ(std::string(s1, 3), "abc");
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 3);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(d, 2);
  // Unlike the sequence bounds above, an explicit NIL is rejected here; only UNSPEC means the
  // default. Each row breaks one argument, and start and end errors name the string they belong
  // to.
  const struct {
    std::vector<LispObj> args;
    const char *error;
  } cases[] = {
      {{str("abc"), str("de"), NIL, UNSPEC, UNSPEC, UNSPEC}, "STRING=: NIL is not a positive fixnum"},
      {{fx(1), str("de"), UNSPEC, UNSPEC, UNSPEC, UNSPEC}, "STRING=: 1 is not a string"},
      {{str("abc"), str("de"), fx(2), fx(1), UNSPEC, UNSPEC}, "STRING=: :START1 2 larger than :END1 1"},
      {{str("abc"), str("de"), UNSPEC, UNSPEC, fx(2), fx(1)}, "STRING=: :START2 2 larger than :END2 1"},
      {{str("abc"), str("de"), UNSPEC, fx(4), UNSPEC, UNSPEC}, "STRING=: :END1 4 larger than string length 3"},
      {{str("abc"), str("de"), UNSPEC, UNSPEC, UNSPEC, fx(3)}, "STRING=: :END2 3 larger than string length 2"},
  };
  for (const auto &k : cases) {
    std::copy(k.args.begin(), k.args.end(), args.begin());
    EXPECT_EQ(error_of([&] { LispGetStringArgs(&fn, &s1, &s2, &a, &b, &c, &d); }), k.error);
  }
}

// A character can come from a string or symbol of exactly one character or from a code up to 255;
// 256 is the first code refused.
TEST_F(userland_lisp, character_and_string_coercion) {
  LispBuiltin fn = {"CHARACTER"};
  EXPECT_EQ(LispCharacterCoerce(&fn, ch('x')), ch('x'));
  EXPECT_EQ(LispCharacterCoerce(&fn, str("q")), ch('q'));
  EXPECT_EQ(LispCharacterCoerce(&fn, sym("Z")), ch('Z'));
  EXPECT_EQ(LispCharacterCoerce(&fn, fx(65)), ch('A'));
  EXPECT_EQ(LispCharacterCoerce(&fn, fx(255)), ch(255));
  EXPECT_EQ(LispCharacterCoerce(&fn, T), ch('T'));
  EXPECT_EQ(error_of([&] { LispCharacterCoerce(&fn, fx(256)); }),
            "CHARACTER: cannot convert 256 to character");
  EXPECT_EQ(error_of([&] { LispCharacterCoerce(&fn, str("ab")); }),
            "CHARACTER: cannot convert \"ab\" to character");

  LispBuiltin sfn = {"STRING"};
  LispObj s = str("keep");
  // An argument that is already a string comes back as the same object, not as a copy.
  EXPECT_EQ(LispStringCoerce(&sfn, s), s);
  EXPECT_EQ(print(LispStringCoerce(&sfn, sym("FOO"))), "\"FOO\"");
  EXPECT_EQ(print(LispStringCoerce(&sfn, ch('c'))), "\"c\"");
  EXPECT_EQ(print(LispStringCoerce(&sfn, NIL)), "\"NIL\"");
  EXPECT_EQ(print(LispStringCoerce(&sfn, T)), "\"T\"");
  EXPECT_EQ(error_of([&] { LispStringCoerce(&sfn, fx(1)); }), "STRING: cannot convert 1 to string");
}

TEST_F(userland_lisp, coerce_to_types) {
  LispBuiltin *fn = &fn_coerce;
  LispObj three = LispCoerce(fn, dfl(3.0), Sinteger);
  EXPECT_EQ(lisp_type(three), LispInteger_t);
  EXPECT_EQ(C(three)->u.integer.value, 3);
  EXPECT_EQ(error_of([&] { LispCoerce(fn, dfl(2.5), Sinteger); }),
            "COERCE: cannot convert 2.5 to INTEGER");
  // Number cells come from the cells deque, not LispMalloc, so this counter sees just the helper's
  // own allocations: it must release them on success and before raising the error.
  EXPECT_EQ(live_allocations, 0) << "the failed temporary is freed";
  // 3e10 exceeds 2147483647, so the result is a bignum. Its cell holds on to the number, hence the
  // counter reset that follows.
  LispObj big = LispCoerce(fn, dfl(3e10), Sinteger);
  ASSERT_EQ(lisp_type(big), LispBignum_t);
  EXPECT_EQ(mpi_value(C(big)->u.bignum.integer), 3e10);
  live_allocations = 0;

  // A fraction whose parts fit becomes a plain ratio, and the multiprecision temporary has to be
  // freed.
  LispObj half = LispCoerce(fn, dfl(0.75), Srational);
  ASSERT_EQ(lisp_type(half), LispRatio_t);
  EXPECT_EQ(C(half)->u.ratio.numerator, 3);
  EXPECT_EQ(C(half)->u.ratio.denominator, 4);
  EXPECT_EQ(live_allocations, 0);
  // 2^-40 has the denominator 2^40, which mpr_fiti refuses, so the result stays a big ratio and
  // keeps its storage.
  LispObj tiny = LispCoerce(fn, dfl(ldexp(1.0, -40)), Srational);
  EXPECT_EQ(lisp_type(tiny), LispBigratio_t);
  live_allocations = 0;

  LispObj l = list({fx(1), fx(2)});
  LispObj v = LispCoerce(fn, l, Svector);
  EXPECT_EQ(lisp_type(v), LispArray_t);
  EXPECT_EQ(LispCoerce(fn, v, Slist), l) << "the element list itself";
  EXPECT_EQ(LispCoerce(fn, NIL, Slist), NIL);
  EXPECT_EQ(print(LispCoerce(fn, NIL, Sstring)), "\"\"");
  EXPECT_EQ(LispCoerce(fn, fx(65), Scharacter), ch('A'));
  // A real number already satisfies COMPLEX, T and ATOM, so it comes back unchanged.
  EXPECT_EQ(LispCoerce(fn, fx(5), Scomplex), fx(5));
  EXPECT_EQ(LispCoerce(fn, fx(5), T), fx(5));
  EXPECT_EQ(LispCoerce(fn, fx(5), Satom), fx(5));
  EXPECT_EQ(lisp_type(LispCoerce(fn, fx(5), Sfloat)), LispDFloat_t);

  const char text[] = "opaque text";
  LispObj op = LispNewOpaque(const_cast<char *>(text), 3);
  EXPECT_EQ(print(LispCoerce(fn, op, Sstring)), "\"opaque text\"");
  // Coercing to OPAQUE makes a new object with the same data pointer but type 0 in place of 3.
  LispObj op2 = LispCoerce(fn, op, Sopaque);
  EXPECT_NE(op2, op);
  EXPECT_EQ(C(op2)->u.opaque.data, text);
  EXPECT_EQ(C(op2)->u.opaque.type, 0);

  // Separate messages for a type that admits nothing (NIL), a type argument that is no symbol, an
  // unknown type name, and an object that does not fit a known type.
  const struct {
    LispObj object, type;
    const char *error;
  } errors[] = {
      {fx(1), NIL, "COERCE: cannot convert 1 to NIL"},
      {fx(1), fx(2), "COERCE: bad argument 2"},
      {fx(1), sym("WIDGET"), "COERCE: invalid type specification WIDGET"},
      {list({fx(1)}), Satom, "COERCE: cannot convert (1) to ATOM"},
      {str("x"), Scons, "COERCE: cannot convert \"x\" to CONS"},
      {str("x"), Scomplex, "COERCE: cannot convert \"x\" to COMPLEX"},
  };
  for (const auto &e : errors)
    EXPECT_EQ(error_of([&] { LispCoerce(fn, e.object, e.type); }), e.error);
}

// LispDo takes its three arguments unevaluated from the first stack slots. A star of 0 selects DO
// and 1 selects DO*; errors say DO in both cases.
LispObj run_do(int star, LispObj specs, LispObj end, LispObj body) {
  static LispBuiltin fn_do = {"DO"};
  lisp__data.stack.values[0] = specs;
  lisp__data.stack.values[1] = end;
  lisp__data.stack.values[2] = body;
  return LispDo(&fn_do, star);
}

// A nonzero times selects DOTIMES, both for the loop and for the name in error messages.
LispObj run_dolist(int times, LispObj spec, LispObj body) {
  static LispBuiltin fn_dolist = {"DOLIST"}, fn_dotimes = {"DOTIMES"};
  lisp__data.stack.values[0] = spec;
  lisp__data.stack.values[1] = body;
  return LispDoListTimes(times ? &fn_dotimes : &fn_dolist, times);
}

// A value that is not a fixnum shows up as -1.
std::vector<long> recorded() {
  std::vector<long> v;
  for (LispObj o : record)
    v.push_back(lisp_type(o) == LispFixnum_t ? lisp_fixnum_value(o) : -1);
  return v;
}

TEST_F(userland_lisp, do_initial_forms_see_outer_or_new_bindings) {
  LispObj x = sym("X"), y = sym("Y");
  LispAddVar(x, fx(100));
  // Raising the length makes the outer X visible, so an initial form can find it before the loop
  // binds its own X.
  lisp__data.env.length = lisp__data.env.count;
  // (do ((x 0 (+ x 1)) (y x)) ((>= x 3) y (record 99)) (record x))
  LispObj specs = list({list({x, fx(0), list({Splus, x, fx(1)})}), list({y, x})});
  LispObj end = list({list({Sge, x, fx(3)}), y, list({Srecord, fx(99)})});
  LispObj body = list({list({Srecord, x})});
  // In DO, Y starts from the outer X, 100; in DO*, from the new X, 0. Y has no step form and keeps
  // that value to the end.
  const struct {
    int star;
    long y;
  } cases[] = {{0, 100}, {1, 0}};
  for (const auto &c : cases) {
    record.clear();
    LispObj r = run_do(c.star, specs, end, body);
    EXPECT_EQ(r, fx(c.y)) << c.star;
    EXPECT_EQ(recorded(), (std::vector<long>{0, 1, 2})) << "only the first result form runs";
    // The outer binding alone is left, so the loop has removed its own variables, protected
    // objects and block.
    EXPECT_EQ(lisp__data.env.count, 1);
    EXPECT_EQ(lisp__data.env.length, 1);
    EXPECT_EQ(lisp__data.protect.length, 0);
    EXPECT_TRUE(blocks.empty());
  }
}

TEST_F(userland_lisp, do_steps_in_parallel_do_star_in_order) {
  LispObj a = sym("A"), b = sym("B");
  // (do ((a 1 b) (b 2 a)) ((>= a 2) b))
  LispObj specs = list({list({a, fx(1), b}), list({b, fx(2), a})});
  LispObj end = list({list({Sge, a, fx(2)}), b});
  // DO steps from (1, 2) to (2, 1), since both step forms see the old values, and returns B = 1.
  // DO* sets A to 2 first, then copies that new A into B and returns 2.
  EXPECT_EQ(run_do(0, specs, end, NIL), fx(1));
  EXPECT_EQ(run_do(1, specs, end, NIL), fx(2));
  EXPECT_EQ(run_do(0, specs, list({T}), NIL), NIL) << "no result form";
}

TEST_F(userland_lisp, do_errors) {
  LispObj x = sym("X");
  // Covers a bad end clause, a bad variable list, a variable that is no symbol, a spec without an
  // initial value, and an attempt to bind a constant.
  const struct {
    LispObj specs, end;
    const char *error;
  } cases[] = {
      {NIL, fx(5), "DO: end test condition must be a list, not 5"},
      {fx(1), list({T}), "DO: 1 is not a list"},
      {list({list({fx(1), fx(2)})}), list({T}), "DO: 1 is not a symbol"},
      {list({list({x})}), list({T}), "DO: NIL is not of type cons"},
      {list({fx(3)}), list({T}), "DO: 3 is not of type cons"},
      {list({sym("PI", true)}), list({T}), "DO: PI is a constant"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(error_of([&] { run_do(0, c.specs, c.end, NIL); }), c.error);
}

TEST_F(userland_lisp, dotimes_and_dolist) {
  LispObj i = sym("I");
  // (dotimes (i 0 (record i)) (record 55)): nothing runs, I is 0.
  EXPECT_EQ(run_dolist(1, list({i, fx(0), list({Srecord, i})}), list({list({Srecord, fx(55)})})), fx(0));
  EXPECT_EQ(recorded(), std::vector<long>{0});
  record.clear();
  // The result form sees the variable equal to the count, 3, after the last iteration.
  EXPECT_EQ(run_dolist(1, list({i, fx(3), i}), NIL), fx(3)) << "empty body binds the count";
  EXPECT_EQ(run_dolist(1, list({i, fx(3)}), list({list({Srecord, i})})), NIL);
  EXPECT_EQ(recorded(), (std::vector<long>{0, 1, 2}));
  record.clear();
  LispObj items = list({Squote, list({fx(4), fx(5)})});
  // The result form is the variable itself, and it reads NIL once the list is used up.
  EXPECT_EQ(run_dolist(0, list({i, items, i}), list({list({Srecord, i})})), NIL);
  EXPECT_EQ(recorded(), (std::vector<long>{4, 5}));
  // Without a list form the loop runs over NIL, so the body records nothing.
  EXPECT_EQ(run_dolist(0, list({i}), list({list({Srecord, i})})), NIL);
  EXPECT_EQ(lisp__data.env.count, 0);
  EXPECT_EQ(lisp__data.protect.length, 0);
  // A RETURN leaves through the block.
  EXPECT_EQ(run_dolist(0, list({i, items}), list({list({Sreturn, fx(7)})})), fx(7));
  EXPECT_TRUE(blocks.empty());

  const struct {
    int times;
    LispObj spec;
    const char *error;
  } errors[] = {
      {1, list({i}), "DOTIMES: NIL is not a number"},
      {1, fx(1), "DOTIMES: 1 is not of type cons"},
      {1, list({fx(1), fx(2)}), "DOTIMES: 1 is not a symbol"},
      {1, list({i, fx(-1)}), "DOTIMES: -1 is not a positive fixnum"},
      {0, list({i, fx(2)}), "DOLIST: 2 is not a list"},
      {1, list({sym("PI", true), fx(2)}), "DOTIMES: PI is a constant"},
  };
  for (const auto &e : errors) {
    // An error jumps past LispEndBlock, so a block opened by the failed call could remain on the
    // stack for the next case.
    blocks.clear();
    EXPECT_EQ(error_of([&] { run_dolist(e.times, e.spec, NIL); }), e.error);
  }
  blocks.clear();
}

TEST_F(userland_lisp, pathname_fields) {
  LispObj p = str("/a/b/file.txt");
  set_args({p});
  // With the second argument set, field 4 gives name and type joined by a dot; with 0, just the
  // name. A missing field likewise becomes "" or NIL.
  EXPECT_EQ(print(LispPathnameField(4, 1)), "\"file.txt\"");
  EXPECT_EQ(print(LispPathnameField(4, 0)), "\"file\"");
  EXPECT_EQ(print(LispPathnameField(5, 1)), "\"txt\"");
  EXPECT_EQ(print(LispPathnameField(3, 1)), "\"/a/b/\"");
  EXPECT_EQ(print(LispPathnameField(1, 1)), "\"\"");
  EXPECT_EQ(LispPathnameField(1, 0), NIL);
  set_args({str("plain")});
  EXPECT_EQ(print(LispPathnameField(4, 1)), "\"plain\"");

  // A name that fills the 1024-byte buffer leaves no room for the dot and
  // the type; a longer one is cut there.
  for (size_t n : {1024u, 1030u}) {
    std::string name(n, 'n');
    set_args({str("/d/" + name + ".txt")});
    EXPECT_EQ(print(LispPathnameField(4, 1)), "\"" + std::string(1024, 'n') + "\"") << n;
  }
}

TEST_F(userland_lisp, probe_file) {
  LispBuiltin fn = {"PROBE-FILE"};
  // mkdtemp writes the final name into this array, so it cannot be a string literal.
  char tmpl[] = "/tmp/userland_lisp.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  char real[PATH_MAX];
  // The temporary directory may be reached through a symbolic link, so the expected name is
  // resolved the same way.
  ASSERT_NE(realpath(tmpl, real), nullptr);
  set_args({str(tmpl)});
  LispObj r = LispProbeFile(&fn, 1);
  ASSERT_EQ(lisp_type(r), LispPathname_t);
  // A directory comes back with a slash at the end; passing that pathname in again must not add a
  // second one.
  EXPECT_EQ(print(car(C(r)->u.pathname.list)), "\"" + std::string(real) + "/\"");
  set_args({r});
  EXPECT_EQ(print(car(C(LispProbeFile(&fn, 1))->u.pathname.list)), "\"" + std::string(real) + "/\"");
  rmdir(tmpl);
  set_args({str(tmpl)});
  // With 1 a missing file yields NIL; with 0 the same path raises an error.
  EXPECT_EQ(LispProbeFile(&fn, 1), NIL);
  EXPECT_EQ(error_of([&] { LispProbeFile(&fn, 0); }),
            "PROBE-FILE: realpath(\"" + std::string(tmpl) + "\"): No such file or directory");
  set_args({fx(3)});
  EXPECT_EQ(error_of([&] { LispProbeFile(&fn, 1); }), "PROBE-FILE: bad pathname 3");
  EXPECT_EQ(lisp__data.protect.length, 0);
}

// A name longer than the path limit is not cut down to a prefix that exists.
TEST_F(userland_lisp, probe_file_of_an_overlong_name_fails) {
  LispBuiltin fn = {"PROBE-FILE"};
  char tmpl[] = "/tmp/userland_lisp.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string name = std::string(tmpl) + "/";
  // Each "./" leaves the meaning of the path unchanged, so any cut just after one would name the
  // existing directory and wrongly succeed.
  while (name.size() < PATH_MAX + 16)
    name += "./";
  name += "missing";
  set_args({str(name)});
  EXPECT_EQ(LispProbeFile(&fn, 1), NIL);
  std::string e = error_of([&] { LispProbeFile(&fn, 0); });
  // LispDestroy cuts this long message, so only the first 22 characters, up to the opening quote,
  // are compared.
  EXPECT_EQ(e.compare(0, 22, "PROBE-FILE: realpath(\""), 0) << e;
  rmdir(tmpl);
}

TEST_F(userland_lisp, write_string_bounds_and_newline) {
  LispBuiltin fn = {"WRITE-LINE"};
  LispObj s = str("hello");
  // The arguments are string, stream, start and end. Characters 1 up to but not including 3 of
  // "hello" are "el", and the flag 1 adds the newline.
  set_args({s, UNSPEC, fx(1), fx(3)});
  EXPECT_EQ(LispWriteString_(&fn, 1), s);
  EXPECT_EQ(output, "el\n");
  output.clear();
  // Equal bounds select nothing, and without the newline flag no output appears at all.
  set_args({s, NIL, fx(2), fx(2)});
  LispWriteString_(&fn, 0);
  EXPECT_EQ(output, "");
  set_args({fx(1), NIL, UNSPEC, UNSPEC});
  EXPECT_EQ(error_of([&] { LispWriteString_(&fn, 0); }), "WRITE-LINE: 1 is not a string");
}

}  // namespace
