// Numbers: 64-bit signed or unsigned integers, shared system-wide through
// a red-black tree so that equal values are one object.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/rbtree.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/prop_object_impl.h"

namespace {

// Keeps one shared object per distinct number, found by value in a red-black tree under a single
// mutex. The create functions and the XML reader build a value and pass it to _prop_number_alloc,
// which returns an existing object with one more reference or inserts a new one. The generic
// release takes the same mutex through pot_lock before it drops a count, so a lookup cannot retain
// an object that is being freed. Signedness is part of the identity: signed 5 and unsigned 5 are
// two objects, though they compare equal.
struct _prop_number_value {
	union {
		int64_t pnu_signed;
		uint64_t pnu_unsigned;
	} pnv_un;
	bool pnv_is_unsigned;
};
#define pnv_signed pnv_un.pnu_signed
#define pnv_unsigned pnv_un.pnu_unsigned

} // namespace

struct _prop_number {
	struct _prop_object pn_obj;
	struct rb_node pn_link;
	struct _prop_number_value pn_value;
};

namespace {

_prop_object_free_rv_t _prop_number_free(prop_stack_t, prop_object_t *);
_prop_object_extern_rv_t _prop_number_externalize(prop_extctx_t, prop_object_t,
    uintptr_t *, prop_object_t *);
_prop_object_equals_rv_t _prop_number_equals(prop_object_t, prop_object_t,
    void **, void **, prop_object_t *, prop_object_t *);
void _prop_number_lock(void);
void _prop_number_unlock(void);

} // namespace

_PROP_POOL_INIT(_prop_number_pool, sizeof(struct _prop_number), "propnmbr");

// A number holds no other objects, so the finish and emergency hooks stay null: pot_free,
// pot_extern and pot_equals settle it in one call.
const struct _prop_object_type _prop_object_type_number = {
	.pot_type = PROP_TYPE_NUMBER,
	.pot_free = _prop_number_free,
	.pot_emergency_free = nullptr,
	.pot_extern = _prop_number_externalize,
	.pot_equals = _prop_number_equals,
	.pot_equals_finish = nullptr,
	.pot_lock = _prop_number_lock,
	.pot_unlock = _prop_number_unlock,
	.pot_extern_finish = nullptr,
};

namespace {

// Guards the number tree; after any collection's lock.
kmutex_t _prop_number_tree_mutex;
rb_tree_t _prop_number_tree;
struct _prop_once _prop_number_init_once;

inline bool
prop_object_is_number(const void *x)
{
	return prop_object_is_type(x, &_prop_object_type_number);
}

// Signed numbers sort before unsigned ones.
int
_prop_number_compare_values(const struct _prop_number_value *pnv1,
    const struct _prop_number_value *pnv2)
{
	// Compared before the values, because one bit pattern can mean two numbers: signed -1 and
	// unsigned 0xffffffffffffffff share all 64 bits.
	if (pnv1->pnv_is_unsigned != pnv2->pnv_is_unsigned)
		return pnv1->pnv_is_unsigned ? 1 : -1;
	if (pnv1->pnv_is_unsigned) {
		if (pnv1->pnv_unsigned < pnv2->pnv_unsigned)
			return -1;
		return pnv1->pnv_unsigned > pnv2->pnv_unsigned ? 1 : 0;
	}
	if (pnv1->pnv_signed < pnv2->pnv_signed)
		return -1;
	return pnv1->pnv_signed > pnv2->pnv_signed ? 1 : 0;
}

int
_prop_number_rb_compare_nodes(void *ctx, const void *n1, const void *n2)
{
	return _prop_number_compare_values(&((const struct _prop_number *)n1)->pn_value,
	    &((const struct _prop_number *)n2)->pn_value);
}

int
_prop_number_rb_compare_key(void *ctx, const void *n, const void *v)
{
	return _prop_number_compare_values(&((const struct _prop_number *)n)->pn_value,
	    (const struct _prop_number_value *)v);
}

const rb_tree_ops_t _prop_number_rb_tree_ops = {
	.rbto_compare_nodes = _prop_number_rb_compare_nodes,
	.rbto_compare_key = _prop_number_rb_compare_key,
	.rbto_node_offset = offsetof(struct _prop_number, pn_link),
	.rbto_context = nullptr,
};

void
_prop_number_init(void)
{
	mutex_init(&_prop_number_tree_mutex, MUTEX_DEFAULT, IPL_NONE);
	rb_tree_init(&_prop_number_tree, &_prop_number_rb_tree_ops);
}

void
_prop_number_lock(void)
{
	_prop_once_run(&_prop_number_init_once, _prop_number_init);
	mutex_enter(&_prop_number_tree_mutex);
}

void
_prop_number_unlock(void)
{
	mutex_exit(&_prop_number_tree_mutex);
}

_prop_object_free_rv_t
_prop_number_free(prop_stack_t stack, prop_object_t *obj)
{
	prop_number_t pn = (prop_number_t)*obj;
	// The last reference was dropped under this mutex, so no lookup can find the node between the
	// count reaching zero and its removal.
	KASSERT(mutex_owned(&_prop_number_tree_mutex));
	rb_tree_remove_node(&_prop_number_tree, pn);
	_prop_object_fini(&pn->pn_obj);
	pool_put(&_prop_number_pool, pn);
	return _PROP_OBJECT_FREE_DONE;
}

_prop_object_extern_rv_t
_prop_number_externalize(prop_extctx_t ctx, prop_object_t v, uintptr_t *pos,
    prop_object_t *next)
{
	prop_number_t pn = (prop_number_t)v;
	char tmpstr[32];
	// The two formats keep signedness across a round trip, since the reader takes a leading 0x for
	// unsigned: unsigned 255 is written as 0xff, signed 255 as 255.
	if (pn->pn_value.pnv_is_unsigned)
		snprintf(tmpstr, sizeof(tmpstr), "0x%llx",
		    (unsigned long long)pn->pn_value.pnv_unsigned);
	else
		snprintf(tmpstr, sizeof(tmpstr), "%lli",
		    (long long)pn->pn_value.pnv_signed);
	if (_prop_object_externalize_start_tag(ctx, "integer") &&
	    _prop_object_externalize_append_cstring(ctx, tmpstr) &&
	    _prop_object_externalize_end_tag(ctx, "integer"))
		return _PROP_OBJECT_EXTERN_DONE;
	return _PROP_OBJECT_EXTERN_FAILED;
}

_prop_object_equals_rv_t
_prop_number_equals(prop_object_t v1, prop_object_t v2, void **stored1,
    void **stored2, prop_object_t *next1, prop_object_t *next2)
{
	prop_number_t n1 = (prop_number_t)v1, n2 = (prop_number_t)v2;
	if (n1 == n2)
		return _PROP_OBJECT_EQUALS_TRUE;
	// Equal values of one signedness are one object.
	if (n1->pn_value.pnv_is_unsigned == n2->pn_value.pnv_is_unsigned)
		return _PROP_OBJECT_EQUALS_FALSE;
	// With unlike signedness, a set top bit means that the signed number is negative or the
	// unsigned one exceeds INT64_MAX, so the two cannot match. Below that, the bits agree exactly
	// when the numbers do.
	if ((n1->pn_value.pnv_unsigned >> 63) != 0 ||
	    (n2->pn_value.pnv_unsigned >> 63) != 0)
		return _PROP_OBJECT_EQUALS_FALSE;
	return n1->pn_value.pnv_unsigned == n2->pn_value.pnv_unsigned ?
	    _PROP_OBJECT_EQUALS_TRUE : _PROP_OBJECT_EQUALS_FALSE;
}

// Returns a referenced object for the value. The tree is searched twice because the mutex is
// dropped while pool_get may sleep; another thread can insert the same value meanwhile, and then
// the unused new object goes back to the pool.
prop_number_t
_prop_number_alloc(const struct _prop_number_value *pnv)
{
	_prop_once_run(&_prop_number_init_once, _prop_number_init);

	mutex_enter(&_prop_number_tree_mutex);
	auto opn = (prop_number_t)rb_tree_find_node(&_prop_number_tree, pnv);
	if (opn != nullptr) {
		prop_object_retain(opn);
		mutex_exit(&_prop_number_tree_mutex);
		return opn;
	}
	mutex_exit(&_prop_number_tree_mutex);

	auto pn = (prop_number_t)pool_get(&_prop_number_pool, PR_WAITOK);
	if (pn == nullptr)
		return nullptr;
	_prop_object_init(&pn->pn_obj, &_prop_object_type_number);
	pn->pn_value = *pnv;

	mutex_enter(&_prop_number_tree_mutex);
	opn = (prop_number_t)rb_tree_find_node(&_prop_number_tree, pnv);
	if (opn != nullptr) {
		prop_object_retain(opn);
		mutex_exit(&_prop_number_tree_mutex);
		pool_put(&_prop_number_pool, pn);
		return opn;
	}
	// The initial reference belongs to the caller and the tree holds none, so the caller's side
	// alone decides when the entry is removed.
	rb_tree_insert_node(&_prop_number_tree, pn);
	mutex_exit(&_prop_number_tree_mutex);
	return pn;
}

} // namespace

prop_number_t
prop_number_create_integer(int64_t val)
{
	struct _prop_number_value pnv = {};
	pnv.pnv_signed = val;
	pnv.pnv_is_unsigned = false;
	return _prop_number_alloc(&pnv);
}

prop_number_t
prop_number_create_unsigned_integer(uint64_t val)
{
	struct _prop_number_value pnv = {};
	pnv.pnv_unsigned = val;
	pnv.pnv_is_unsigned = true;
	return _prop_number_alloc(&pnv);
}

prop_number_t
prop_number_copy(prop_number_t opn)
{
	if (!prop_object_is_number(opn))
		return nullptr;
	prop_object_retain(opn);
	return opn;
}

bool
prop_number_unsigned(prop_number_t pn)
{
	return prop_object_is_number(pn) && pn->pn_value.pnv_is_unsigned;
}

// Smallest width, from 8 to 64 bits, that holds the value in its own signedness: unsigned 200
// gives 8, but signed 200 exceeds INT8_MAX and gives 16. Anything but a number gives 0.
int
prop_number_size(prop_number_t pn)
{
	if (!prop_object_is_number(pn))
		return 0;
	const struct _prop_number_value *pnv = &pn->pn_value;
	if (pnv->pnv_is_unsigned) {
		if (pnv->pnv_unsigned > 0xffffffffULL)
			return 64;
		if (pnv->pnv_unsigned > 0xffff)
			return 32;
		if (pnv->pnv_unsigned > 0xff)
			return 16;
		return 8;
	}
	int64_t v = pnv->pnv_signed;
	if (v > INT32_MAX || v < INT32_MIN)
		return 64;
	if (v > INT16_MAX || v < INT16_MIN)
		return 32;
	if (v > INT8_MAX || v < INT8_MIN)
		return 16;
	return 8;
}

// Returns the stored bits as signed, without a range check: unsigned 0xffffffffffffffff comes out
// as -1. Zero also stands for an object that is not a number.
int64_t
prop_number_integer_value(prop_number_t pn)
{
	if (!prop_object_is_number(pn))
		return 0;
	return pn->pn_value.pnv_signed;
}

uint64_t
prop_number_unsigned_integer_value(prop_number_t pn)
{
	if (!prop_object_is_number(pn))
		return 0;
	return pn->pn_value.pnv_unsigned;
}

bool
prop_number_equals(prop_number_t n1, prop_number_t n2)
{
	if (!prop_object_is_number(n1) || !prop_object_is_number(n2))
		return false;
	return prop_object_equals(n1, n2);
}

bool
prop_number_equals_integer(prop_number_t pn, int64_t val)
{
	if (!prop_object_is_number(pn))
		return false;
	// Rejects pairs whose bits match though the numbers differ, such as unsigned 2^63 and
	// INT64_MIN.
	if (pn->pn_value.pnv_is_unsigned &&
	    (val < 0 || (pn->pn_value.pnv_unsigned >> 63) != 0))
		return false;
	return pn->pn_value.pnv_signed == val;
}

bool
prop_number_equals_unsigned_integer(prop_number_t pn, uint64_t val)
{
	if (!prop_object_is_number(pn))
		return false;
	if (!pn->pn_value.pnv_is_unsigned &&
	    ((pn->pn_value.pnv_unsigned >> 63) != 0 || (val >> 63) != 0))
		return false;
	return pn->pn_value.pnv_unsigned == val;
}

// Conversion in base 0 as strtoull does: optional sign, "0x" or "0X" for
// hexadecimal, a leading 0 for octal. *overflow is set when the magnitude
// does not fit 64 bits; *endp is where the conversion stopped.
uint64_t
_prop_strtou64(const char *cp, const char **endp, bool *overflow)
{
	const char *s = cp;
	unsigned int base = 10;
	uint64_t v = 0;
	bool any = false;

	*overflow = false;
	while (isspace((unsigned char)*s))
		s++;
	// The sign is only stepped over: the result is the magnitude, and the caller applies the sign.
	if (*s == '+' || *s == '-')
		s++;
	// Hexadecimal needs a digit after the x; 0xg falls to octal, yields 0 and stops at the x.
	if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && isxdigit((unsigned char)s[2])) {
		base = 16;
		s += 2;
	} else if (s[0] == '0') {
		base = 8;
	}
	for (;; s++) {
		unsigned int d;
		char c = *s;
		if (c >= '0' && c <= '9')
			d = (unsigned int)(c - '0');
		else if (c >= 'a' && c <= 'f')
			d = (unsigned int)(c - 'a' + 10);
		else if (c >= 'A' && c <= 'F')
			d = (unsigned int)(c - 'A' + 10);
		else
			break;
		if (d >= base)
			break;
		// Tests whether v * base + d exceeds UINT64_MAX without computing it. In base 10 with v at
		// 1844674407370955161, the digit 5 still fits and the digit 6 sets the flag.
		if (v > (UINT64_MAX - d) / base)
			*overflow = true;
		v = v * base + d;
		any = true;
	}
	*endp = any ? s : cp;
	return v;
}

bool
_prop_number_internalize(prop_stack_t stack, prop_object_t *obj, prop_intctx_t ctx)
{
	struct _prop_number_value pnv = {};
	const char *cp = ctx->poic_cp, *end;
	bool overflow;

	// Failures return true with *obj left null: true tells the driver that nothing waits on the
	// stack for this element, null that no number was made.
	if (ctx->poic_tagattr != nullptr || ctx->poic_is_empty_element)
		return true;
	// No digits convert to 0, as strtoll does; the end tag must follow.
	uint64_t mag = _prop_strtou64(cp, &end, &overflow);
	// Only a lowercase 0x at the very start means unsigned; 0X10, -0x10 and 0x10 after a space are
	// read as signed.
	if (cp[0] == '0' && cp[1] == 'x') {
		// An out-of-range value is refused rather than clamped.
		if (overflow)
			return true;
		pnv.pnv_unsigned = mag;
		pnv.pnv_is_unsigned = true;
	} else {
		const char *sp = cp;
		while (isspace((unsigned char)*sp))
			sp++;
		bool neg = *sp == '-';
		// A negative magnitude may be one larger: 9223372036854775808 with a minus is INT64_MIN,
		// which 0 - mag reaches in unsigned arithmetic, without signed overflow.
		if (overflow || (neg ? mag > (uint64_t)INT64_MAX + 1 : mag > (uint64_t)INT64_MAX))
			return true;
		pnv.pnv_signed = neg ? (int64_t)(0 - mag) : (int64_t)mag;
		pnv.pnv_is_unsigned = false;
	}
	ctx->poic_cp = end;
	if (!_prop_object_internalize_find_tag(ctx, "integer", _PROP_TAG_TYPE_END))
		return true;
	*obj = _prop_number_alloc(&pnv);
	return true;
}
