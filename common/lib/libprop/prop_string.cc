// Strings: owned or borrowed NUL-terminated text.

#include "sys/param.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/prop_object_impl.h"

// Keeps text in a counted object whose buffer is either malloc'd and owned, or borrowed from the
// caller and marked PS_F_NOCOPY. That flag decides whether freeing the object also frees the text
// and whether text may be appended. The type record connects freeing, writing and comparing to the
// library's generic object code. Creators, copies and the XML reader all start from
// _prop_string_alloc, which yields an empty mutable string, and then attach a buffer and its
// length. The public routines taking a string check its type before they touch a field.
struct _prop_string {
	struct _prop_object ps_obj;
	union {
		char *psu_mutable;
		const char *psu_immutable;
	} ps_un;
	size_t ps_size;		// not counting the NUL
	int ps_flags;
};
// Both names reach the same pointer, so text stored through one is read through the other; the
// const view lets borrowed text be held without a cast.
#define ps_mutable ps_un.psu_mutable
#define ps_immutable ps_un.psu_immutable

namespace {

constexpr int PS_F_NOCOPY = 0x01;
const char _prop_string_empty[] = "";

_prop_object_free_rv_t _prop_string_free(prop_stack_t, prop_object_t *);
_prop_object_extern_rv_t _prop_string_externalize(prop_extctx_t, prop_object_t,
    uintptr_t *, prop_object_t *);
_prop_object_equals_rv_t _prop_string_equals(prop_object_t, prop_object_t,
    void **, void **, prop_object_t *, prop_object_t *);

} // namespace

_PROP_POOL_INIT(_prop_string_pool, sizeof(struct _prop_string), "propstng");

// A string has no children and needs no lock, so the hooks for those stay null.
const struct _prop_object_type _prop_object_type_string = {
	.pot_type = PROP_TYPE_STRING,
	.pot_free = _prop_string_free,
	.pot_emergency_free = nullptr,
	.pot_extern = _prop_string_externalize,
	.pot_equals = _prop_string_equals,
	.pot_equals_finish = nullptr,
	.pot_lock = nullptr,
	.pot_unlock = nullptr,
	.pot_extern_finish = nullptr,
};

namespace {

inline bool
prop_object_is_string(const void *x)
{
	return prop_object_is_type(x, &_prop_object_type_string);
}

inline const char *
prop_string_contents(prop_string_t ps)
{
	// A string from prop_string_create has a null buffer. Substituting "" gives strcmp and the
	// size + 1 copies a NUL to read.
	return ps->ps_immutable != nullptr ? ps->ps_immutable : _prop_string_empty;
}

_prop_object_free_rv_t
_prop_string_free(prop_stack_t stack, prop_object_t *obj)
{
	prop_string_t ps = (prop_string_t)*obj;
	// Borrowed text belongs to whoever supplied it, so only the record goes back to the pool.
	if ((ps->ps_flags & PS_F_NOCOPY) == 0 && ps->ps_mutable != nullptr)
		free(ps->ps_mutable, M_PROP_STRING);
	_prop_object_fini(&ps->ps_obj);
	pool_put(&_prop_string_pool, ps);
	return _PROP_OBJECT_FREE_DONE;
}

_prop_object_extern_rv_t
_prop_string_externalize(prop_extctx_t ctx, prop_object_t v, uintptr_t *pos,
    prop_object_t *next)
{
	prop_string_t ps = (prop_string_t)v;
	bool ok;
	// Testing the size first also keeps the null buffer of an empty string away from the encoder.
	if (ps->ps_size == 0)
		ok = _prop_object_externalize_empty_tag(ctx, "string");
	else
		ok = _prop_object_externalize_start_tag(ctx, "string") &&
		    _prop_object_externalize_append_encoded_cstring(ctx, ps->ps_immutable) &&
		    _prop_object_externalize_end_tag(ctx, "string");
	return ok ? _PROP_OBJECT_EXTERN_DONE : _PROP_OBJECT_EXTERN_FAILED;
}

_prop_object_equals_rv_t
_prop_string_equals(prop_object_t v1, prop_object_t v2, void **stored1,
    void **stored2, prop_object_t *next1, prop_object_t *next2)
{
	prop_string_t s1 = (prop_string_t)v1, s2 = (prop_string_t)v2;
	if (s1 == s2)
		return _PROP_OBJECT_EQUALS_TRUE;
	// Comparing lengths first settles most mismatches without reading the text.
	if (s1->ps_size != s2->ps_size)
		return _PROP_OBJECT_EQUALS_FALSE;
	return strcmp(prop_string_contents(s1), prop_string_contents(s2)) == 0 ?
	    _PROP_OBJECT_EQUALS_TRUE : _PROP_OBJECT_EQUALS_FALSE;
}

prop_string_t
_prop_string_alloc(void)
{
	auto ps = (prop_string_t)pool_get(&_prop_string_pool, PR_WAITOK);
	if (ps == nullptr)
		return nullptr;
	_prop_object_init(&ps->ps_obj, &_prop_object_type_string);
	ps->ps_mutable = nullptr;
	ps->ps_size = 0;
	ps->ps_flags = 0;
	return ps;
}

// A new string owning a copy of len bytes of text.
prop_string_t
prop_string_create_copy(const char *text, size_t len)
{
	// The text is allocated before the record, so a failure here has nothing to undo and a later
	// one only has to free cp.
	char *cp = (char *)malloc(len + 1, M_PROP_STRING, M_WAITOK);
	if (cp == nullptr)
		return nullptr;
	memcpy(cp, text, len);
	cp[len] = '\0';
	prop_string_t ps = _prop_string_alloc();
	if (ps == nullptr) {
		free(cp, M_PROP_STRING);
		return nullptr;
	}
	// From here the record owns cp, and _prop_string_free releases it with the same malloc type.
	ps->ps_mutable = cp;
	ps->ps_size = len;
	return ps;
}

bool
prop_string_append_text(prop_string_t dst, const char *text, size_t len)
{
	// Text is added only to owned buffers; a borrowed one is not ours to replace or free.
	if (!prop_object_is_string(dst) || (dst->ps_flags & PS_F_NOCOPY) != 0)
		return false;
	size_t size = dst->ps_size + len;
	char *cp = (char *)malloc(size + 1, M_PROP_STRING, M_WAITOK);
	if (cp == nullptr)
		return false;
	if (dst->ps_size != 0)
		memcpy(cp, dst->ps_immutable, dst->ps_size);
	memcpy(cp + dst->ps_size, text, len);
	cp[size] = '\0';
	// The old buffer is freed last because text may lie inside it: appending "ab" to itself copies
	// 2 + 2 bytes into a new 5-byte buffer before the old one goes. A failed malloc above leaves
	// dst unchanged.
	char *ocp = dst->ps_mutable;
	dst->ps_mutable = cp;
	dst->ps_size = size;
	if (ocp != nullptr)
		free(ocp, M_PROP_STRING);
	return true;
}

} // namespace

prop_string_t
prop_string_create(void)
{
	return _prop_string_alloc();
}

prop_string_t
prop_string_create_cstring(const char *str)
{
	if (str == nullptr)
		return nullptr;
	return prop_string_create_copy(str, strlen(str));
}

prop_string_t
prop_string_create_cstring_nocopy(const char *str)
{
	if (str == nullptr)
		return nullptr;
	prop_string_t ps = _prop_string_alloc();
	if (ps == nullptr)
		return nullptr;
	// Only the pointer is kept, so the caller's text must stay in place and unchanged while this
	// string or a copy sharing it exists.
	ps->ps_immutable = str;
	ps->ps_size = strlen(str);
	ps->ps_flags = PS_F_NOCOPY;
	return ps;
}

prop_string_t
prop_string_copy(prop_string_t ops)
{
	if (!prop_object_is_string(ops))
		return nullptr;
	// A copy of a borrowed string borrows the same text and is immutable too; an owned string gets
	// a buffer of its own.
	if ((ops->ps_flags & PS_F_NOCOPY) != 0) {
		prop_string_t ps = _prop_string_alloc();
		if (ps == nullptr)
			return nullptr;
		ps->ps_immutable = ops->ps_immutable;
		ps->ps_size = ops->ps_size;
		ps->ps_flags = PS_F_NOCOPY;
		return ps;
	}
	return prop_string_create_copy(prop_string_contents(ops), ops->ps_size);
}

prop_string_t
prop_string_copy_mutable(prop_string_t ops)
{
	if (!prop_object_is_string(ops))
		return nullptr;
	return prop_string_create_copy(prop_string_contents(ops), ops->ps_size);
}

size_t
prop_string_size(prop_string_t ps)
{
	if (!prop_object_is_string(ps))
		return 0;
	return ps->ps_size;
}

bool
prop_string_mutable(prop_string_t ps)
{
	if (!prop_object_is_string(ps))
		return false;
	return (ps->ps_flags & PS_F_NOCOPY) == 0;
}

char *
prop_string_cstring(prop_string_t ps)
{
	if (!prop_object_is_string(ps))
		return nullptr;
	// The result is M_TEMP, not M_PROP_STRING, and the caller has to free it with that type.
	char *cp = (char *)malloc(ps->ps_size + 1, M_TEMP, M_WAITOK);
	if (cp == nullptr)
		return nullptr;
	memcpy(cp, prop_string_contents(ps), ps->ps_size + 1);
	return cp;
}

const char *
prop_string_cstring_nocopy(prop_string_t ps)
{
	if (!prop_object_is_string(ps))
		return nullptr;
	return prop_string_contents(ps);
}

bool
prop_string_append(prop_string_t dst, prop_string_t src)
{
	if (!prop_object_is_string(src))
		return false;
	return prop_string_append_text(dst, prop_string_contents(src), src->ps_size);
}

bool
prop_string_append_cstring(prop_string_t dst, const char *src)
{
	if (src == nullptr)
		return false;
	return prop_string_append_text(dst, src, strlen(src));
}

bool
prop_string_equals(prop_string_t s1, prop_string_t s2)
{
	if (!prop_object_is_string(s1) || !prop_object_is_string(s2))
		return false;
	return prop_object_equals(s1, s2);
}

bool
prop_string_equals_cstring(prop_string_t ps, const char *cp)
{
	if (!prop_object_is_string(ps) || cp == nullptr)
		return false;
	return strcmp(prop_string_contents(ps), cp) == 0;
}

// Returns true on every path because a string has no child element to push. The early failure
// returns leave *obj as it came, so the caller must have set it to null beforehand.
bool
_prop_string_internalize(prop_stack_t stack, prop_object_t *obj, prop_intctx_t ctx)
{
	size_t len;
	if (ctx->poic_tagattr != nullptr)
		return true;
	if (ctx->poic_is_empty_element) {
		*obj = prop_string_create();
		return true;
	}
	// The first pass has no buffer and only measures the decoded length; the second fills a buffer
	// of that size.
	if (!_prop_object_internalize_decode_string(ctx, nullptr, 0, &len, nullptr))
		return true;
	char *str = (char *)malloc(len + 1, M_PROP_STRING, M_WAITOK);
	if (str == nullptr)
		return true;
	// The second pass moves poic_cp past the text, which is where the search for the closing tag
	// has to begin.
	if (!_prop_object_internalize_decode_string(ctx, str, len, &len, &ctx->poic_cp) ||
	    !_prop_object_internalize_find_tag(ctx, "string", _PROP_TAG_TYPE_END)) {
		free(str, M_PROP_STRING);
		return true;
	}
	// The decoder was offered len bytes, so the extra byte allocated above is still free for the
	// terminator.
	str[len] = '\0';
	prop_string_t ps = _prop_string_alloc();
	if (ps == nullptr) {
		free(str, M_PROP_STRING);
		return true;
	}
	ps->ps_mutable = str;
	ps->ps_size = len;
	*obj = ps;
	return true;
}
