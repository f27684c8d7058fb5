/*
 * The interpreter's objects, global record and core operations, as the
 * shared helpers of the built-in functions use them.
 */
#ifndef USERLAND_LISP_PRIVATE_H
#define USERLAND_LISP_PRIVATE_H

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One machine word: an immediate (bit 0 set) or a pointer to a cell. */
typedef uintptr_t LispObj;

enum {
	NIL = 0x01,
	T = 0x11,
	UNSPEC = 0x51		/* an argument that was not given */
};

typedef enum LispType {
	LispConstant_t = 1,
	LispFixnum_t = 3,
	LispSChar_t = 5,
	LispInteger_t = 16,
	LispDFloat_t = 17,
	LispString_t = 18,
	LispRatio_t = 19,
	LispOpaque_t = 20,
	LispBignum_t = 21,
	LispBigratio_t = 22,
	LispAtom_t = 23,
	LispQuote_t = 26,
	LispComplex_t = 27,
	LispCons_t = 28,
	LispBackquote_t = 29,
	LispArray_t = 30,
	LispStruct_t = 31,
	LispStream_t = 32,
	LispFunctionQuote_t = 33,
	LispPathname_t = 35,
	LispPaired_t = 37,
	LispHashTable_t = 39
} LispType;

enum {
	LispFileStream = 1	/* stream kind of a file stream */
};

enum {
	ATOM_CONSTANT = 0x08	/* in LispAtom.flags */
};

enum {
	LispBlockTag = 1	/* a BLOCK named by its tag */
};

/* Multiprecision integers and rationals of the number library. */
typedef struct mpi {
	long size;
	long alloc;
	int sign;
	unsigned long *digs;
} mpi;

typedef struct mpr {
	mpi num;
	mpi den;
} mpr;

typedef struct LispAtom {
	const char *name;
	LispObj property;
	unsigned char mark;
	unsigned char flags;
} LispAtom;

typedef struct LispHashEntry {
	LispObj *keys;
	LispObj *values;
	long count;
} LispHashEntry;

typedef struct LispHashTable {
	LispHashEntry *entries;
	long num_entries;	/* buckets */
	long count;		/* entries in all buckets */
} LispHashTable;

typedef struct LispFileSource {
	LispObj handle;
	LispObj pathname;
} LispFileSource;

typedef struct LispCell {
	unsigned char type;	/* low 6 bits */
	unsigned char flags[3];
	union {
		struct { LispObj car, cdr; } cons;
		struct { long value; } integer;
		struct { LispObj words[2]; } dfloat;	/* IEEE double */
		struct { char *chars; long length; } string;
		struct { long numerator, denominator; } ratio;
		struct { void *data; long type; } opaque;
		struct { mpi *integer; } bignum;
		struct { mpr *ratio; } bigratio;
		struct { LispAtom *atom; } atom;
		struct { LispObj value; } component;	/* 26, 29, 33 */
		struct { LispObj real, imag; } complex;
		struct {
			LispObj list;
			LispObj dim;
			unsigned char rank;
			unsigned char kind;	/* low 7 bits */
		} array;
		struct { LispObj fields, def; } structure;
		struct {
			LispObj handle;
			LispFileSource *source;
			unsigned char kind;	/* low 6 bits */
		} stream;
		struct { LispObj list; } pathname;
		struct { LispObj unused, component; long integer; } paired;
		struct { LispHashTable *table; LispObj test; } hash;
	} u;
} LispCell;

typedef struct LispBuiltin {
	const char *name;	/* leads the error messages */
} LispBuiltin;

typedef struct LispBlock {
	LispObj tag;
	int type;
	jmp_buf jmp;
} LispBlock;

/* The global record shared with the interpreter core. */
typedef struct LispMac {
	struct {
		LispObj *values;	/* arguments of the current built-in */
		long base;		/* index of its first argument */
	} stack;
	struct {
		long lex;
		long head;
		long length;		/* bindings that lookups see */
		long count;		/* bindings made */
	} env;
	LispObj *returns;		/* values beyond the first */
	long nvalues;			/* -1: the form returned no value */
	struct {
		LispObj *objects;
		long length;
		long space;
	} protect;
	LispObj block_value;		/* carried by a non-local return */
	int eof;			/* the current input is exhausted */
	LispObj *package;		/* the current package's value cell */
} LispMac;

extern LispMac lisp__data;

/* Core operations. */
void LispDestroy(const char *fmt, ...) __attribute__((noreturn, format(printf, 1, 2)));
const char *LispStrObj(LispObj object);
LispObj LispEval(LispObj form);
LispObj LispApply1(LispObj function, LispObj arg);
LispObj LispApply2(LispObj function, LispObj arg1, LispObj arg2);
LispObj LispFuncall(LispObj function, LispObj arguments);
LispObj LispNewCons(LispObj car, LispObj cdr);
LispObj LispNewString(const char *chars, long length);
LispObj LispNewInteger(long value);
LispObj LispNewDFloat(double value);
LispObj LispNewRatio(long numerator, long denominator);
LispObj LispNewBignum(mpi *integer);
LispObj LispNewBigratio(mpr *ratio);
LispObj LispNewVector(LispObj list);
LispObj LispNewOpaque(void *data, int type);
LispObj LispNewAtom(const char *name, int intern);
LispObj LispSymbolName(LispObj symbol);
LispObj LispFloatCoerce(LispBuiltin *builtin, LispObj object);
void *LispMalloc(size_t size);
void LispFree(void *pointer);
LispBlock *LispBeginBlock(LispObj tag, int type);
void LispEndBlock(LispBlock *block);
void LispAddVar(LispObj atom, LispObj value);
LispObj LispSetVar(LispObj atom, LispObj value);
void LispMoreProtects(void);
void LispPushInput(LispObj stream);
void LispPopInput(LispObj stream);
int LispGet(void);
void LispUnget(int ch);
LispObj LispRead(void);
void LispPrint(LispObj object, LispObj stream, int newline);
void LispMessage(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int LispWriteStr(LispObj stream, const char *chars, long length);
int LispWriteChar(LispObj stream, int ch);

int mpi_cmp(mpi *a, mpi *b);
void mpi_init(mpi *op);
void mpi_setd(mpi *rop, double d);
double mpi_getd(mpi *op);
long mpi_geti(mpi *op);
void mpi_clear(mpi *op);
int mpr_cmp(mpr *a, mpr *b);
void mpr_init(mpr *op);
void mpr_setd(mpr *rop, double d);
int mpr_fiti(mpr *op);
void mpr_clear(mpr *op);

extern LispObj Oequal_, Oopen, Oclose, Oparse_namestring;
extern LispObj Kif_does_not_exist, Kerror, Kunspecific;
extern LispObj St, Snil, Satom, Sfloat, Sinteger, Scons, Slist, Sstring,
    Scharacter, Scomplex, Svector, Sarray, Sopaque, Srational, Spathname;

/* The C library's upper-case table, indexed by character code + 1. */
extern const short *_toupper_tab_;

/* The shared helpers. */
enum {
	FIDENTITY = 1,
	FEQL = 2,
	FEQUAL = 3,
	FEQUALP = 4
};

LispObj LispObjectCompare(LispObj left, LispObj right, int function);
long LispLength(LispObj sequence);
void LispCheckSequenceStartEnd(LispBuiltin *builtin, LispObj sequence,
    LispObj start, LispObj end, long *pstart, long *pend, long *plength);
LispObj LispCharacterCoerce(LispBuiltin *builtin, LispObj object);
LispObj LispStringCoerce(LispBuiltin *builtin, LispObj object);
LispObj LispCoerce(LispBuiltin *builtin, LispObj object, LispObj result_type);
LispObj LispDo(LispBuiltin *builtin, int refs);
LispObj LispDoListTimes(LispBuiltin *builtin, int dotimes);
LispObj LispLoadFile(LispObj file, int verbose, int print, int ifdoesnotexist);
void LispGetStringArgs(LispBuiltin *builtin, char **string1, char **string2,
    long *start1, long *end1, long *start2, long *end2);
LispObj LispPathnameField(int field, int string);
LispObj LispProbeFile(LispBuiltin *builtin, int probe);
LispObj LispWriteString_(LispBuiltin *builtin, int newline);

/* Object access. */
static inline int
lisp_immediate(LispObj o)
{
	return (o & 1) != 0;
}

static inline LispCell *
lisp_cell(LispObj o)
{
	return (LispCell *)o;
}

static inline int
lisp_type(LispObj o)
{
	return lisp_immediate(o) ? (int)(o & 0xf) : (lisp_cell(o)->type & 0x3f);
}

static inline LispObj
lisp_fixnum(long n)
{
	return ((LispObj)n << 4) | LispFixnum_t;
}

static inline long
lisp_fixnum_value(LispObj o)
{
	return (long)((intptr_t)o >> 4);
}

static inline LispObj
lisp_schar(long c)
{
	return ((LispObj)c << 4) | LispSChar_t;
}

static inline double
lisp_dfloat_value(LispObj o)
{
	double d;

	__builtin_memcpy(&d, lisp_cell(o)->u.dfloat.words, sizeof d);
	return d;
}

#ifdef __cplusplus
}
#endif

#endif
