/*
 * Routines shared by the built-in functions: comparison, sequence bounds,
 * type conversion, the iteration forms, loading, string arguments,
 * pathname components, file probing and string output.
 */

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <stdlib.h>

#include "private.h"

#if defined(__arm__)
/* Built-ins call these routines with their arguments on the interpreter's value stack, where
   argument() reads them, or with objects passed in directly. Bad input ends in LispDestroy, which
   does not return, so the code after a check may rely on it. Comparison recurses through
   LispObjectCompare, and the loops run their bodies inside a block that a non-local return can
   leave early. Objects that must stay reachable while Lisp code runs go on the protect stack,
   whose old length is put back afterwards. The binding counters in lisp__data.env are shared state
   too, and the loops restore them on normal exit. */
_Static_assert(offsetof(LispCell, u.cons.car) == 4, "cell layout");
/* With 4-byte words the union starts at 4, after the type byte and three flag bytes; two words
   then put the next member at 4 + 8 = 12. A change to the cell that moves these members stops the
   ARM build here. */
_Static_assert(offsetof(LispCell, u.array.rank) == 12, "cell layout");
_Static_assert(offsetof(LispCell, u.array.kind) == 13, "cell layout");
_Static_assert(offsetof(LispCell, u.stream.kind) == 12, "cell layout");
_Static_assert(offsetof(LispCell, u.paired.integer) == 12, "cell layout");
_Static_assert(offsetof(LispAtom, flags) == 9, "atom layout");
#endif

#ifndef PATH_MAX
/* Only used where limits.h leaves the limit undefined; it sizes the path buffers in LispProbeFile. */
#define PATH_MAX 1024
#endif

/* Index 0 is the first argument of the current built-in, because the offset is taken from
   stack.base. An optional argument left out reads as UNSPEC, not NIL. */
static inline LispObj
argument(long i)
{
	return lisp__data.stack.values[lisp__data.stack.base + i];
}

static inline const char *
strfun(const LispBuiltin *builtin)
{
	return builtin->name;
}

static inline int
consp(LispObj o)
{
	return lisp_type(o) == LispCons_t;
}

static inline int
symbolp(LispObj o)
{
	return lisp_type(o) == LispAtom_t;
}

static inline int
stringp(LispObj o)
{
	return lisp_type(o) == LispString_t;
}

/* Valid only for a cons: the union is read without a check, and an immediate such as NIL is not a
   pointer. Callers test consp() first. */
static inline LispObj
car(LispObj o)
{
	return lisp_cell(o)->u.cons.car;
}

static inline LispObj
cdr(LispObj o)
{
	return lisp_cell(o)->u.cons.cdr;
}

/* Covers both the immediate fixnum and the numeric types held in cells, so it takes any object. */
static inline int
numberp(LispObj o)
{
	switch (lisp_type(o)) {
	case LispFixnum_t:
	case LispInteger_t:
	case LispDFloat_t:
	case LispRatio_t:
	case LispBignum_t:
	case LispBigratio_t:
	case LispComplex_t:
		return 1;
	default:
		return 0;
	}
}

/* The symbol must already have passed symbolp(), as NIL and T are immediates with no atom behind
   them. */
static inline int
constantp(LispObj symbol)
{
	return (lisp_cell(symbol)->u.atom.atom->flags & ATOM_CONSTANT) != 0;
}

static inline const char *
atom_name(LispObj symbol)
{
	return lisp_cell(symbol)->u.atom.atom->name;
}

/* Pushes onto a stack, growing it first when full. Each caller must later drop its entry, either
   by decrementing the length or by restoring a length saved earlier. */
static void
protect(LispObj object)
{
	if (lisp__data.protect.length >= lisp__data.protect.space)
		LispMoreProtects();
	lisp__data.protect.objects[lisp__data.protect.length++] = object;
}

static int
upcase(int c)
{
	/* The table has its first slot for EOF (-1), hence c + 1. Codes outside 0 to 255 would index
	   past it and come back unchanged. */
	return c >= 0 && c <= 255 ? _toupper_tab_[c + 1] : c;
}

/* Counts from 0 and gives NIL when the list is too short, so a missing element looks the same as
   one that is NIL. */
static LispObj
nth(LispObj list, int n)
{
	for (; n > 0 && consp(list); n--)
		list = cdr(list);
	return consp(list) ? car(list) : NIL;
}

/* EQUALP rules of the left object's type; -1 leaves the decision to EQUAL. */
static int
equalp_by_type(LispObj left, LispObj right)
{
	/* Either side may be an immediate here; the casts do no harm as the pointers are followed only
	   after the type has been checked. */
	LispCell *l = lisp_cell(left), *r = lisp_cell(right);
	LispObj llist, rlist;
	long i, j;

	if (numberp(left)) {
		if (!numberp(right))
			return 0;
		/* Numbers of different types may still match, so the decision goes to the numeric
		   comparison function instead of a test of equal type tags. */
		return LispApply2(Oequal_, left, right) != NIL;
	}

	switch (lisp_type(left)) {
	case LispSChar_t:
		if (lisp_type(right) != LispSChar_t)
			return 0;
		return upcase((int)lisp_fixnum_value(left)) ==
		    upcase((int)lisp_fixnum_value(right));

	case LispString_t:
		if (!stringp(right) || l->u.string.length != r->u.string.length)
			return 0;
		/* The cast keeps bytes from 128 to 255 positive; as negative values they would miss the
		   table in upcase(). */
		for (i = l->u.string.length - 1; i >= 0; i--)
			if (upcase((unsigned char)l->u.string.chars[i]) !=
			    upcase((unsigned char)r->u.string.chars[i]))
				return 0;
		return 1;

	case LispArray_t:
		/* Rank, element kind and dimensions must agree before any element is looked at. The kind
		   shares its byte with another bit, so only the low 7 bits are compared. */
		if (lisp_type(right) != LispArray_t ||
		    l->u.array.rank != r->u.array.rank ||
		    (l->u.array.kind & 0x7f) != (r->u.array.kind & 0x7f) ||
		    LispObjectCompare(l->u.array.dim, r->u.array.dim, FEQUAL) == NIL)
			return 0;
		llist = l->u.array.list;
		rlist = r->u.array.list;
		goto pairwise;

	case LispStruct_t:
		/* Structures match only when they share the very same definition object; equal-looking
		   definitions are not enough. */
		if (lisp_type(right) != LispStruct_t ||
		    l->u.structure.def != r->u.structure.def)
			return 0;
		llist = l->u.structure.fields;
		rlist = r->u.structure.fields;
		goto pairwise;

	case LispHashTable_t: {
		LispHashTable *lt, *rt;

		if (lisp_type(right) != LispHashTable_t)
			return 0;
		lt = l->u.hash.table;
		rt = r->u.hash.table;
		/* Equal bucket numbers matter for the loop below, which uses one index for both entry
		   arrays. */
		if (lt->count != rt->count || l->u.hash.test != r->u.hash.test ||
		    lt->num_entries != rt->num_entries)
			return 0;
		for (i = 0; i < lt->num_entries; i++) {
			LispHashEntry *le = &lt->entries[i], *re = &rt->entries[i];

			if (le->count != re->count)
				return 0;
			for (j = 0; j < le->count; j++) {
				/* Keys are compared by the table's own test function, values by EQUALP. */
				if (LispApply2(l->u.hash.test, le->keys[j],
				    re->keys[j]) == NIL)
					return 0;
				if (LispObjectCompare(le->values[j], re->values[j],
				    FEQUALP) == NIL)
					return 0;
			}
		}
		return 1;
	}

	default:
		/* Conses, quotes and pathnames end up here. LispObjectCompare then walks them with FEQUALP
		   still in force, so their parts come back through this function: (1 "A") against (1 "a")
		   fails as EQUAL but matches here. */
		return -1;
	}

pairwise:
	/* Equal dimensions or a shared definition were established above, so only a right list that
	   ends early is tested for. */
	for (; consp(llist); llist = cdr(llist), rlist = cdr(rlist)) {
		if (!consp(rlist))
			return 0;
		if (LispObjectCompare(car(llist), car(rlist), FEQUALP) == NIL)
			return 0;
	}
	return 1;
}

/* Returns T or NIL for the strictness given by function. The last part of a compound object is
   handled by looping rather than recursing, so a long list costs no stack depth; only nesting in
   the cars does. */
LispObj
LispObjectCompare(LispObj left, LispObj right, int function)
{
	for (;;) {
		LispCell *l, *r;
		int type;

		if (left == right)
			return T;
		if (function == FIDENTITY)
			return NIL;
		if (function == FEQUALP) {
			int res = equalp_by_type(left, right);

			if (res >= 0)
				return res ? T : NIL;
		}

		/* Outside the EQUALP rules, different types never match: fixnum 1 and the double 1.0 are
		   told apart here. */
		type = lisp_type(left);
		if (type != lisp_type(right))
			return NIL;
		l = lisp_cell(left);
		r = lisp_cell(right);

		switch (type) {
		case LispFixnum_t:
		case LispSChar_t:
			/* Equal values are identical words. */
			return NIL;
		case LispInteger_t:
			return l->u.integer.value == r->u.integer.value ? T : NIL;
		case LispDFloat_t:
			return lisp_dfloat_value(left) == lisp_dfloat_value(right) ?
			    T : NIL;
		case LispRatio_t:
			return l->u.ratio.numerator == r->u.ratio.numerator &&
			    l->u.ratio.denominator == r->u.ratio.denominator ?
			    T : NIL;
		case LispBignum_t:
			return mpi_cmp(l->u.bignum.integer, r->u.bignum.integer) == 0 ?
			    T : NIL;
		case LispBigratio_t:
			return mpr_cmp(l->u.bigratio.ratio, r->u.bigratio.ratio) == 0 ?
			    T : NIL;
		case LispComplex_t:
			/* The real parts recurse and the imaginary parts take another turn of the loop, each
			   under the caller's function. */
			if (LispObjectCompare(l->u.complex.real, r->u.complex.real,
			    function) == NIL)
				return NIL;
			left = l->u.complex.imag;
			right = r->u.complex.imag;
			continue;
		default:
			break;
		}

		/* Numbers and characters have been settled above. For everything else EQL means identity,
		   which already failed at the top of the loop. */
		if (function == FEQL)
			return NIL;

		switch (type) {
		case LispString_t:
			/* The length test comes first so that memcmp() cannot run past the shorter text.
			   Comparing by length also takes in any NUL bytes. */
			return l->u.string.length == r->u.string.length &&
			    memcmp(l->u.string.chars, r->u.string.chars,
			    (size_t)l->u.string.length) == 0 ? T : NIL;
		case LispOpaque_t:
			return l->u.opaque.data == r->u.opaque.data ? T : NIL;
		case LispCons_t:
			if (LispObjectCompare(l->u.cons.car, r->u.cons.car,
			    function) == NIL)
				return NIL;
			left = l->u.cons.cdr;
			right = r->u.cons.cdr;
			continue;
		case LispQuote_t:
		case LispBackquote_t:
		case LispFunctionQuote_t:
			left = l->u.component.value;
			right = r->u.component.value;
			continue;
		case LispPathname_t:
			left = l->u.pathname.list;
			right = r->u.pathname.list;
			continue;
		case LispPaired_t:
			/* The integer and the component must both match; the component goes round the loop. */
			if (l->u.paired.integer != r->u.paired.integer)
				return NIL;
			left = l->u.paired.component;
			right = r->u.paired.component;
			continue;
		default:
			return NIL;
		}
	}
}

/* Counts conses only, so the tail of a dotted list is left out: (1 2 . 3) gives 2. */
static long
list_length(LispObj list)
{
	long length = 0;

	for (; consp(list); list = cdr(list))
		length++;
	return length;
}

long
LispLength(LispObj sequence)
{
	switch (lisp_type(sequence)) {
	case LispConstant_t:
		/* T has the same immediate type as NIL but is no sequence, so it goes on to the error. */
		if (sequence == NIL)
			return 0;
		break;
	case LispCons_t:
		return list_length(sequence);
	case LispArray_t:
		/* Only a one-dimensional array is a sequence; its elements are kept as a plain list, so
		   this takes time in proportion to its length. */
		if (lisp_cell(sequence)->u.array.rank == 1)
			return list_length(lisp_cell(sequence)->u.array.list);
		break;
	case LispString_t:
		return lisp_cell(sequence)->u.string.length;
	default:
		break;
	}
	LispDestroy("LENGTH: %s is not a sequence", LispStrObj(sequence));
}

/* Zero is accepted despite the wording of the message. An integer held in a cell is refused
   whatever its value, since only the immediate type passes. */
static long
positive_fixnum(LispBuiltin *builtin, LispObj object)
{
	if (lisp_type(object) != LispFixnum_t || lisp_fixnum_value(object) < 0)
		LispDestroy("%s: %s is not a positive fixnum", strfun(builtin),
		    LispStrObj(object));
	return lisp_fixnum_value(object);
}

/* On return 0 <= *pstart <= *pend <= *plength holds. A bound that is absent or NIL takes the
   matching end of the sequence: for "abcd" with :START 2 alone the results are 2, 4 and 4. */
void
LispCheckSequenceStartEnd(LispBuiltin *builtin, LispObj sequence,
    LispObj start, LispObj end, long *pstart, long *pend, long *plength)
{
	long length = LispLength(sequence);
	long first, last;

	first = start == UNSPEC || start == NIL ? 0 : positive_fixnum(builtin, start);
	last = end == UNSPEC || end == NIL ? length : positive_fixnum(builtin, end);

	/* With no :END given, last is the length, so a start beyond the sequence is caught here: start
	   5 on a length of 4 fails as 5 > 4. */
	if (first > last)
		LispDestroy("%s: :START %ld is larger than :END %ld",
		    strfun(builtin), first, last);
	if (last > length)
		LispDestroy("%s: :END %ld is larger then sequence length %ld",
		    strfun(builtin), last, length);

	*pstart = first;
	*pend = last;
	*plength = length;
}

LispObj
LispCharacterCoerce(LispBuiltin *builtin, LispObj object)
{
	switch (lisp_type(object)) {
	case LispSChar_t:
		return object;
	case LispString_t:
		if (lisp_cell(object)->u.string.length == 1)
			return lisp_schar(
			    (unsigned char)lisp_cell(object)->u.string.chars[0]);
		break;
	case LispAtom_t: {
		const char *name = atom_name(object);

		/* Only a symbol with a one-character name converts. Testing name[0] first keeps an empty
		   name from being read past its end. */
		if (name[0] != '\0' && name[1] == '\0')
			return lisp_schar((unsigned char)name[0]);
		break;
	}
	case LispFixnum_t:
		if (lisp_fixnum_value(object) >= 0 && lisp_fixnum_value(object) <= 255)
			return lisp_schar(lisp_fixnum_value(object));
		break;
	default:
		/* T is an immediate constant, not a symbol with an atom, so the case above does not see
		   it. */
		if (object == T)
			return lisp_schar('T');
		break;
	}
	LispDestroy("%s: cannot convert %s to character", strfun(builtin),
	    LispStrObj(object));
}

LispObj
LispStringCoerce(LispBuiltin *builtin, LispObj object)
{
	char c;

	switch (lisp_type(object)) {
	case LispString_t:
		return object;
	case LispAtom_t:
		return LispSymbolName(object);
	case LispSChar_t:
		c = (char)lisp_fixnum_value(object);
		/* The text is a single byte with no terminator, so the explicit length of 1 is what bounds
		   it. */
		return LispNewString(&c, 1);
	default:
		/* NIL and T have no atom to take a name from, so their names are spelled out. */
		if (object == NIL)
			return LispNewString("NIL", 3);
		if (object == T)
			return LispNewString("T", 1);
		break;
	}
	LispDestroy("%s: cannot convert %s to string", strfun(builtin),
	    LispStrObj(object));
}

/* Exact rational of a double: machine integers when they fit. */
static LispObj
rational_of_double(double d)
{
	mpr *r = LispMalloc(sizeof *r);
	LispObj result;

	mpr_init(r);
	mpr_setd(r, d);
	/* When the parts do not fit machine integers, the new object takes over r, which is then not
	   freed here. Otherwise the two numbers are taken out and r is released. */
	if (!mpr_fiti(r))
		return LispNewBigratio(r);
	result = LispNewRatio(mpi_geti(&r->num), mpi_geti(&r->den));
	mpr_clear(r);
	LispFree(r);
	return result;
}

/* An integer of the same value as d; NIL when d is not integral. */
static LispObj
integer_of_double(double d)
{
	mpi *bigi;

	/* Converting an out-of-range double to int32 is undefined; skip it. */
	if (d > -2147483649.0 && d < 2147483648.0) {
		int32_t i = (int32_t)d;

		/* Converting back detects a lost fraction: 3.0 gives 3 and matches, while 3.5 gives 3,
		   differs, and fails the multiprecision test below as well. */
		if ((double)i == d)
			return LispNewInteger(i);
	}
	bigi = LispMalloc(sizeof *bigi);
	mpi_init(bigi);
	mpi_setd(bigi, d);
	/* On a match the bignum object takes over bigi; only the failing path clears and frees it. */
	if (mpi_getd(bigi) == d)
		return LispNewBignum(bigi);
	mpi_clear(bigi);
	LispFree(bigi);
	return NIL;
}

/* Maps the type symbol to one target type tag, then converts by target. An object that already
   satisfies the requested type comes back as it is, not copied, except that an opaque object gets
   a new cell. */
LispObj
LispCoerce(LispBuiltin *builtin, LispObj object, LispObj result_type)
{
	int target, type;

	if (result_type == NIL || result_type == Snil)
		LispDestroy("%s: cannot convert %s to NIL", strfun(builtin),
		    LispStrObj(object));
	if (result_type == T || result_type == St)
		return object;
	if (!symbolp(result_type))
		LispDestroy("%s: bad argument %s", strfun(builtin),
		    LispStrObj(result_type));

	/* ATOM has no type tag of its own: anything that is not a cons qualifies, so it is settled
	   before a target is chosen. */
	if (result_type == Satom) {
		if (consp(object))
			goto fail;
		return object;
	} else if (result_type == Sfloat)
		target = LispDFloat_t;
	else if (result_type == Sinteger)
		target = LispInteger_t;
	else if (result_type == Sstring)
		target = LispString_t;
	else if (result_type == Scharacter)
		target = LispSChar_t;
	else if (result_type == Scomplex)
		target = LispComplex_t;
	else if (result_type == Sopaque)
		target = LispOpaque_t;
	else if (result_type == Srational)
		target = LispRatio_t;
	else if (result_type == Spathname)
		target = LispPathname_t;
	else if (result_type == Scons || result_type == Slist) {
		/* NIL is the empty list but has a constant's type, so it would not match the cons tag
		   below. */
		if (object == NIL)
			return NIL;
		target = LispCons_t;
	} else if (result_type == Svector || result_type == Sarray)
		target = LispArray_t;
	else
		LispDestroy("%s: invalid type specification %s", strfun(builtin),
		    atom_name(result_type));

	type = lisp_type(object);

	/* Must come before the test for equal types: here the stored pointer itself is the value to
	   convert, and opaque to opaque makes a new cell with type 0. */
	if (type == LispOpaque_t) {
		void *data = lisp_cell(object)->u.opaque.data;

		switch (target) {
		case LispSChar_t:
			return lisp_schar((long)(intptr_t)data);
		case LispInteger_t:
			return LispNewInteger((long)(intptr_t)data);
		case LispDFloat_t:
			return LispNewDFloat((double)(intptr_t)data);
		case LispString_t:
			/* The pointer must lead to NUL-terminated text, as strlen() measures it. */
			return LispNewString(data, (long)strlen(data));
		case LispOpaque_t:
			return LispNewOpaque(data, 0);
		default:
			goto fail;
		}
	}

	if (type == target)
		return object;

	switch (target) {
	case LispSChar_t:
		return LispCharacterCoerce(builtin, object);
	case LispInteger_t:
		/* Fixnums and bignums are integers too, but carry tags other than the target's, so the
		   equality test above missed them. */
		if (type == LispFixnum_t || type == LispBignum_t)
			return object;
		if (type == LispDFloat_t) {
			LispObj result = integer_of_double(lisp_dfloat_value(object));

			if (result != NIL)
				return result;
		}
		break;
	case LispDFloat_t:
		return LispFloatCoerce(builtin, object);
	case LispString_t:
		/* The empty list becomes the empty string here, whereas LispStringCoerce alone would give
		   "NIL". */
		if (object == NIL)
			return LispNewString("", 0);
		return LispStringCoerce(builtin, object);
	case LispRatio_t:
		if (type == LispFixnum_t || type == LispInteger_t ||
		    type == LispBignum_t || type == LispBigratio_t)
			return object;
		if (type == LispDFloat_t)
			return rational_of_double(lisp_dfloat_value(object));
		break;
	case LispComplex_t:
		if (type == LispFixnum_t || type == LispInteger_t ||
		    type == LispDFloat_t || type == LispRatio_t ||
		    type == LispBignum_t || type == LispBigratio_t)
			return object;
		break;
	case LispCons_t:
		if (type == LispArray_t && lisp_cell(object)->u.array.rank == 1)
			return lisp_cell(object)->u.array.list;
		break;
	case LispArray_t:
		if (object == NIL || type == LispCons_t)
			return LispNewVector(object);
		break;
	case LispPathname_t:
		return LispApply1(Oparse_namestring, object);
	default:
		break;
	}

fail:
	/* The name can be read since result_type passed symbolp() near the top. */
	LispDestroy("%s: cannot convert %s to %s", strfun(builtin),
	    LispStrObj(object), atom_name(result_type));
}

/* DO and DO*, inside their block. */
static LispObj
do_loop(LispBuiltin *builtin, int refs)
{
	LispObj init = argument(0), test = argument(1), body = argument(2);
	LispObj list, spec, var, value, slots, slot, result;
	long lex, head, bindings, protects, count;

	if (!consp(test))
		LispDestroy("%s: end test condition must be a list, not %s",
		    strfun(builtin), LispStrObj(test));
	if (init != NIL && !consp(init))
		LispDestroy("%s: %s is not a list", strfun(builtin),
		    LispStrObj(init));

	lex = lisp__data.env.lex;
	head = lisp__data.env.head;
	bindings = lisp__data.env.count;
	protects = lisp__data.protect.length;

	/* DO steps in parallel: the new values wait in slots. */
	slots = NIL;
	if (!refs) {
		/* One cell per entry of init, including entries without a step form, so that slots and
		   init can be walked side by side. */
		for (count = list_length(init); count > 0; count--)
			slots = LispNewCons(NIL, slots);
		protect(slots);
	}

	for (list = init; consp(list); list = cdr(list)) {
		spec = car(list);
		if (symbolp(spec)) {
			var = spec;
			value = NIL;
			if (constantp(var))
				LispDestroy("%s: %s is a constant", strfun(builtin),
				    LispStrObj(var));
		} else if (consp(spec)) {
			var = car(spec);
			if (!symbolp(var))
				LispDestroy("%s: %s is not a symbol", strfun(builtin),
				    LispStrObj(var));
			/* The stepping code below takes cdr(cdr(spec)) unchecked and relies on this test
			   having passed. */
			if (!consp(cdr(spec)))
				LispDestroy("%s: %s is not of type cons",
				    strfun(builtin), LispStrObj(cdr(spec)));
			if (constantp(var))
				LispDestroy("%s: %s is a constant", strfun(builtin),
				    LispStrObj(var));
			value = LispEval(car(cdr(spec)));
		} else {
			LispDestroy("%s: %s is not of type cons", strfun(builtin),
			    LispStrObj(spec));
		}
		LispAddVar(var, value);
		/* Lookups see only the first env.length bindings. DO* reveals each at once; DO waits until
		   all are made. With ((a 1) (b a)), the second a is 1 in DO* but the outer a in DO. */
		if (refs)
			lisp__data.env.length = lisp__data.env.count;
	}
	lisp__data.env.length = lisp__data.env.count;

	for (;;) {
		/* The test runs before the first pass, so the body may not run at all. */
		if (LispEval(car(test)) != NIL)
			break;
		for (list = body; consp(list); list = cdr(list))
			LispEval(car(list));

		for (list = init, slot = slots; consp(list); list = cdr(list)) {
			spec = car(list);
			/* An entry that is a bare symbol or has no step form keeps its value between passes. */
			if (consp(spec) && consp(cdr(cdr(spec)))) {
				value = LispEval(car(cdr(cdr(spec))));
				if (refs)
					LispSetVar(car(spec), value);
				else
					lisp_cell(slot)->u.cons.car = value;
			}
			/* Moves on even when the entry had no step form, otherwise later values would land in
			   the wrong cell. */
			if (!refs)
				slot = cdr(slot);
		}
		/* Assignment waits until every step form has been evaluated. With ((a 1 b) (b 2 a)) the
		   slots hold 2 and 1, so DO swaps the values, while DO* would leave both at 2. */
		if (!refs) {
			for (list = init, slot = slots; consp(list);
			    list = cdr(list), slot = cdr(slot)) {
				spec = car(list);
				if (consp(spec) && consp(cdr(cdr(spec))))
					LispSetVar(car(spec), car(slot));
			}
		}
	}

	/* Evaluated before the bindings are dropped, so the result form can still use the loop
	   variables. */
	result = consp(cdr(test)) ? LispEval(car(cdr(test))) : NIL;

	lisp__data.env.lex = lex;
	lisp__data.env.head = head;
	lisp__data.env.length = lisp__data.env.count = bindings;
	lisp__data.protect.length = protects;
	return result;
}

LispObj
LispDo(LispBuiltin *builtin, int refs)
{
	LispBlock *block;
	/* Volatile because it is assigned after setjmp(), and an ordinary local changed there is
	   indeterminate after a longjmp(). */
	volatile LispObj result;

	block = LispBeginBlock(NIL, LispBlockTag);
	/* A non-local return arrives here as a nonzero setjmp() result with its value in block_value.
	   This frame must stay live until the block ends, which is why the loop itself runs in a
	   function called from here. */
	if (setjmp(block->jmp) == 0)
		result = do_loop(builtin, refs);
	else
		result = lisp__data.block_value;
	LispEndBlock(block);
	return result;
}

/* DOLIST and DOTIMES, inside their block. */
static LispObj
dolist_loop(LispBuiltin *builtin, int dotimes)
{
	LispObj spec = argument(0), body = argument(1);
	LispObj var, rest, value, list, form, result;
	long visible, bindings, protects, count, i;
	int has_result = 0;

	if (!consp(spec))
		LispDestroy("%s: %s is not of type cons", strfun(builtin),
		    LispStrObj(spec));
	var = car(spec);
	if (!symbolp(var))
		LispDestroy("%s: %s is not a symbol", strfun(builtin),
		    LispStrObj(var));

	form = NIL;
	rest = cdr(spec);
	if (rest == NIL) {
		if (dotimes)
			LispDestroy("%s: NIL is not a number", strfun(builtin));
		value = NIL;
	} else {
		if (!consp(rest))
			LispDestroy("%s: %s is not of type cons", strfun(builtin),
			    LispStrObj(rest));
		/* Evaluated before the variable is bound, so the form sees any outer variable of the same
		   name. */
		value = LispEval(car(rest));
		rest = cdr(rest);
		if (rest != NIL) {
			if (!consp(rest))
				LispDestroy("%s: %s is not of type cons",
				    strfun(builtin), LispStrObj(rest));
			form = car(rest);
			has_result = 1;
		}
	}

	/* Saved separately because the two can differ, for instance when this loop runs inside an init
	   form of DO, whose bindings are made but not yet visible. */
	visible = lisp__data.env.length;
	bindings = lisp__data.env.count;
	protects = lisp__data.protect.length;

	count = 0;
	list = NIL;
	if (dotimes) {
		count = positive_fixnum(builtin, value);
	} else {
		if (value != NIL && !consp(value))
			LispDestroy("%s: %s is not a list", strfun(builtin),
			    LispStrObj(value));
		list = value;
		/* Holding the head keeps the whole list reachable while the local pointer moves along it. */
		protect(list);
	}

	if (constantp(var))
		LispDestroy("%s: %s is a constant", strfun(builtin),
		    LispStrObj(var));

	/* With nothing to run, the variable goes straight to its final value, the count or NIL, for
	   the result form to see. */
	if (body == NIL) {
		LispAddVar(var, dotimes ? lisp_fixnum(count) : NIL);
		lisp__data.env.length = lisp__data.env.count;
	} else if (dotimes) {
		LispAddVar(var, lisp_fixnum(0));
		lisp__data.env.length = lisp__data.env.count;
		for (i = 0; i < count;) {
			for (rest = body; consp(rest); rest = cdr(rest))
				LispEval(car(rest));
			/* The local i drives the loop, so a body that assigns the variable does not change the
			   number of passes. For a count of 3 the body sees 0, 1 and 2, and the result form
			   sees 3. */
			LispSetVar(var, lisp_fixnum(++i));
		}
	} else {
		LispAddVar(var, consp(list) ? car(list) : NIL);
		lisp__data.env.length = lisp__data.env.count;
		while (consp(list)) {
			for (rest = body; consp(rest); rest = cdr(rest))
				LispEval(car(rest));
			list = cdr(list);
			if (!consp(list)) {
				/* The result form of DOLIST sees the variable as NIL, not as the last element. */
				LispSetVar(var, NIL);
				break;
			}
			LispSetVar(var, car(list));
		}
	}

	result = has_result ? LispEval(form) : NIL;

	lisp__data.env.length = visible;
	lisp__data.env.count = bindings;
	lisp__data.protect.length = protects;
	return result;
}

LispObj
LispDoListTimes(LispBuiltin *builtin, int dotimes)
{
	LispBlock *block;
	/* Volatile for the same reason as in LispDo. */
	volatile LispObj result;

	block = LispBeginBlock(NIL, LispBlockTag);
	if (setjmp(block->jmp) == 0)
		result = dolist_loop(builtin, dotimes);
	else
		result = lisp__data.block_value;
	LispEndBlock(block);
	return result;
}

/* Returns T once the file has been read to its end, or NIL when opening gives no stream; in that
   case no input has been pushed. */
LispObj
LispLoadFile(LispObj file, int verbose, int print, int ifdoesnotexist)
{
	LispObj stream, form, value, package;
	long protects, i;
	int ch, eof;

	if (verbose)
		LispMessage("; Loading %s", LispStrObj(file));

	if (ifdoesnotexist) {
		LispObj args = LispNewCons(file, LispNewCons(Kif_does_not_exist,
		    LispNewCons(Kerror, NIL)));

		protect(args);
		stream = LispFuncall(Oopen, args);
		lisp__data.protect.length--;
	} else {
		stream = LispApply1(Oopen, file);
	}
	if (stream == NIL)
		return NIL;

	/* From here LispGet and LispRead take their text from the file, until the matching pop below. */
	LispPushInput(stream);
	/* An interpreter line "#!..." at the top is not Lisp. */
	if ((ch = LispGet()) == '#') {
		int ch2 = LispGet();

		if (ch2 == '!') {
			while ((ch = LispGet()) != '\n' && ch != -1)
				;
		} else {
			/* The second character goes back first, so that the next reads give '#' and then ch2
			   in their original order. */
			if (ch2 != -1)
				LispUnget(ch2);
			LispUnget(ch);
		}
	} else if (ch != -1) {
		LispUnget(ch);
	}

	/* A file's IN-PACKAGE and the outer input's end flag stay its own. */
	eof = lisp__data.eof;
	package = *lisp__data.package;
	protects = lisp__data.protect.length;
	lisp__data.eof = 0;

	while (!lisp__data.eof) {
		/* Zero means no form was read and is distinct from the form NIL, whose word is 1. The loop
		   then looks at the end flag again. */
		if ((form = LispRead()) == 0)
			continue;
		value = LispEval(form);
		/* Dropping whatever the form left on the protect stack keeps it from growing with the
		   length of the file. */
		lisp__data.protect.length = protects;
		/* A count of -1 means the form returned no value, so nothing is printed. Otherwise nvalues
		   counts the extra values: with three in all it is 2, and returns[0] and returns[1] follow
		   the first. */
		if (print && lisp__data.nvalues >= 0) {
			LispPrint(value, NIL, 1);
			for (i = 0; i < lisp__data.nvalues; i++)
				LispPrint(lisp__data.returns[i], NIL, 1);
		}
	}

	LispPopInput(stream);
	lisp__data.eof = eof;
	*lisp__data.package = package;
	LispApply1(Oclose, stream);
	return T;
}

/* The returned pointers lead into the string objects themselves, and the bounds are offsets from
   the start of each text. When it returns, 0 <= start <= end <= length holds for both strings. */
void
LispGetStringArgs(LispBuiltin *builtin, char **string1, char **string2,
    long *start1, long *end1, long *start2, long *end2)
{
	LispObj s1 = argument(0), s2 = argument(1);
	LispObj os1 = argument(2), oe1 = argument(3);
	LispObj os2 = argument(4), oe2 = argument(5);
	long len1, len2;

	if (!stringp(s1))
		LispDestroy("%s: %s is not a string", strfun(builtin),
		    LispStrObj(s1));
	if (!stringp(s2))
		LispDestroy("%s: %s is not a string", strfun(builtin),
		    LispStrObj(s2));
	*string1 = lisp_cell(s1)->u.string.chars;
	len1 = lisp_cell(s1)->u.string.length;
	*string2 = lisp_cell(s2)->u.string.chars;
	len2 = lisp_cell(s2)->u.string.length;

	*start1 = os1 == UNSPEC ? 0 : positive_fixnum(builtin, os1);
	*end1 = oe1 == UNSPEC ? len1 : positive_fixnum(builtin, oe1);
	*start2 = os2 == UNSPEC ? 0 : positive_fixnum(builtin, os2);
	*end2 = oe2 == UNSPEC ? len2 : positive_fixnum(builtin, oe2);

	if (*start1 > *end1)
		LispDestroy("%s: :START1 %ld larger than :END1 %ld",
		    strfun(builtin), *start1, *end1);
	if (*start2 > *end2)
		LispDestroy("%s: :START2 %ld larger than :END2 %ld",
		    strfun(builtin), *start2, *end2);
	if (*end1 > len1)
		LispDestroy("%s: :END1 %ld larger than string length %ld",
		    strfun(builtin), *end1, len1);
	if (*end2 > len2)
		LispDestroy("%s: :END2 %ld larger than string length %ld",
		    strfun(builtin), *end2, len2);
}

/* Positions in a pathname's component list, as used with nth(); the last constant is instead the
   size of a text buffer. */
enum {
	PATH_NAMESTRING = 0,
	PATH_DIRECTORY = 3,
	PATH_NAME = 4,
	PATH_TYPE = 5,
	PATH_BUFSIZE = 1024
};

LispObj
LispPathnameField(int field, int string)
{
	LispObj pathname = argument(0), list, result, type;
	char data[PATH_BUFSIZE];
	long length, tlength;

	if (lisp_type(pathname) != LispPathname_t)
		pathname = LispApply1(Oparse_namestring, pathname);
	list = lisp_cell(pathname)->u.pathname.list;
	result = nth(list, field);
	/* Without string the raw component is returned, which may be NIL, a list or a keyword. */
	if (!string)
		return result;

	if (stringp(result)) {
		if (field != PATH_NAME)
			return result;
		type = nth(list, PATH_TYPE);
		if (!stringp(type))
			return result;
		/* Joins name and type with a dot: "foo" and "c" give lengths 3, then 4, then 5 for
		   "foo.c". Each copy is clipped to the room left, so a longer result is cut at 1024 bytes. */
		length = lisp_cell(result)->u.string.length;
		if (length > PATH_BUFSIZE)
			length = PATH_BUFSIZE;
		memcpy(data, lisp_cell(result)->u.string.chars, (size_t)length);
		if (length + 1 <= PATH_BUFSIZE) {
			data[length++] = '.';
			tlength = lisp_cell(type)->u.string.length;
			if (tlength > PATH_BUFSIZE - length)
				tlength = PATH_BUFSIZE - length;
			memcpy(data + length, lisp_cell(type)->u.string.chars,
			    (size_t)tlength);
			length += tlength;
		}
		return LispNewString(data, length);
	}
	if (result == NIL)
		return LispNewString("", 0);
	if (field == PATH_DIRECTORY) {
		LispObj namestring = nth(list, PATH_NAMESTRING);
		const char *text, *slash;

		length = 0;
		if (stringp(namestring)) {
			text = lisp_cell(namestring)->u.string.chars;
			tlength = lisp_cell(namestring)->u.string.length;
			/* Searches backwards for the last slash and keeps everything up to and including it:
			   in "/usr/lib/x" it is at index 8, so 9 bytes, "/usr/lib/", are returned. Without a
			   slash the result is empty. */
			for (slash = NULL; tlength > 0; tlength--)
				if (text[tlength - 1] == '/') {
					slash = text + tlength - 1;
					break;
				}
			if (slash != NULL) {
				length = slash - text + 1;
				if (length > PATH_BUFSIZE - 1)
					length = PATH_BUFSIZE - 1;
				memcpy(data, text, (size_t)length);
			}
		}
		return LispNewString(data, length);
	}
	return Kunspecific;
}

/*
 * NUL-terminated copy of a string object's text, at most size - 1 bytes.
 * A longer text is cut for the message only: resolving the cut text could
 * find some other file, so NULL tells the caller it does not fit.
 */
static const char *
string_text(LispObj string, char *buf, size_t size)
{
	size_t length = (size_t)lisp_cell(string)->u.string.length;
	/* One byte is reserved for the terminator: with a size of 1024, 1023 bytes fit and 1024 do
	   not. */
	int fits = length < size;

	if (!fits)
		length = size - 1;
	memcpy(buf, lisp_cell(string)->u.string.chars, length);
	buf[length] = '\0';
	if (!fits) {
		/* The caller reports errno, so this failure has to set it as a failing system call would. */
		errno = ENAMETOOLONG;
		return NULL;
	}
	return buf;
}

/* Resolves a string, pathname or file stream to the pathname of an existing file. On failure probe
   chooses between returning NIL and raising an error; an immediate object is an error either way. */
LispObj
LispProbeFile(LispBuiltin *builtin, int probe)
{
	LispObj pathname = argument(0), string, result, name = NIL;
	/* The extra byte leaves room for a trailing slash after the longest path that realpath() can
	   store. */
	char text[PATH_MAX], resolved[PATH_MAX + 1];
	struct stat st;
	size_t length;

	if (lisp_immediate(pathname))
		LispDestroy("%s: bad pathname %s", strfun(builtin),
		    LispStrObj(pathname));

	switch (lisp_type(pathname)) {
	case LispString_t:
		name = pathname;
		break;
	case LispPathname_t:
		name = nth(lisp_cell(pathname)->u.pathname.list, PATH_NAMESTRING);
		break;
	case LispStream_t:
		/* Only a file stream has its source read here, and the kind is in the low 6 bits. */
		if ((lisp_cell(pathname)->u.stream.kind & 0x3f) == LispFileStream) {
			LispObj p = lisp_cell(pathname)->u.stream.source->pathname;

			if (lisp_type(p) == LispPathname_t)
				name = nth(lisp_cell(p)->u.pathname.list,
				    PATH_NAMESTRING);
		}
		break;
	default:
		break;
	}

	/* No text to resolve fails as a missing file would. */
	if (!stringp(name) ||
	    string_text(name, text, sizeof text) == NULL ||
	    realpath(text, resolved) == NULL ||
	    stat(resolved, &st) != 0) {
		/* Saved at once, before later calls can change errno. With no name string none of the
		   calls above ran, so errno would mean nothing and ENOENT stands in. */
		int error = stringp(name) ? errno : ENOENT;

		if (probe)
			return NIL;
		LispDestroy("%s: realpath(\"%s\"): %s", strfun(builtin),
		    stringp(name) ? text : LispStrObj(pathname), strerror(error));
	}

	if (S_ISDIR(st.st_mode)) {
		length = strlen(resolved);
		/* The root directory already ends in a slash and is left alone; any other directory gets
		   one, so that it parses as a directory and not as a file name. */
		if ((length == 0 || resolved[length - 1] != '/') &&
		    length + 1 < sizeof resolved) {
			resolved[length] = '/';
			resolved[length + 1] = '\0';
		}
	}

	string = LispNewString(resolved, (long)strlen(resolved));
	/* Keeps the new string reachable while the parser runs; the entry is dropped straight after. */
	protect(string);
	result = LispApply1(Oparse_namestring, string);
	lisp__data.protect.length--;
	return result;
}

LispObj
LispWriteString_(LispBuiltin *builtin, int newline)
{
	LispObj string = argument(0), stream = argument(1);
	long start, end, length;

	if (!stringp(string))
		LispDestroy("%s: %s is not a string", strfun(builtin),
		    LispStrObj(string));
	LispCheckSequenceStartEnd(builtin, string, argument(2), argument(3),
	    &start, &end, &length);
	if (stream == UNSPEC)
		stream = NIL;
	/* An empty range writes no text, but the newline below is still written if asked for. With
	   "hello", start 1 and end 3, two characters, "el", go out. */
	if (end > start)
		LispWriteStr(stream, lisp_cell(string)->u.string.chars + start,
		    end - start);
	if (newline)
		LispWriteChar(stream, '\n');
	/* The whole string is returned, even when only part of it was written. */
	return string;
}
